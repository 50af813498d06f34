#pragma once
// The registry of HTTP field names the browser knows: a one-byte FieldId per name, its
// canonical spelling, its generic value kind, and for some fields a codec that moves the
// value between field-line text, the compact block form and typed record members.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"

namespace Oskeldar::Brevanta::Http {

class SfValueStore;
struct RequestRecord;
struct ResponseRecord;

using FieldId = uint8_t;

inline constexpr FieldId kFieldNone = 0;     // block end mark; a dropped line
inline constexpr FieldId kFieldNamed = 1;    // an unregistered field
inline constexpr FieldId kFieldGeneric = 2;  // block escape: registered id, generic value
inline constexpr FieldId kFirstFieldId = 3;
inline constexpr FieldId kLastFieldId = 216;
inline constexpr FieldId kFieldReserved = 255;
inline constexpr unsigned kFieldNameCount = 214;

inline constexpr FieldId kFieldAccept = 4;
inline constexpr FieldId kFieldAcceptEncoding = 8;
inline constexpr FieldId kFieldAcceptLanguage = 10;
inline constexpr FieldId kFieldAltSvc = 28;
inline constexpr FieldId kFieldConnection = 61;
inline constexpr FieldId kFieldDate = 80;
inline constexpr FieldId kFieldHost = 98;
inline constexpr FieldId kFieldKeepAlive = 110;
inline constexpr FieldId kFieldPermissionsPolicy = 135;
inline constexpr FieldId kFieldPriority = 141;
inline constexpr FieldId kFieldSecFetchDest = 164;
inline constexpr FieldId kFieldSetCookie = 181;
inline constexpr FieldId kFieldTransferEncoding = 200;
inline constexpr FieldId kFieldUpgrade = 203;
inline constexpr FieldId kFieldUpgradeInsecureRequests = 204;
inline constexpr FieldId kFieldUserAgent = 207;

// How the generic path turns a value into a stored value.
enum class FieldKind : uint8_t {
    Unstructured = 0,  // tried as an Item, else text
    Item = 1,
    List = 2,
    Dictionary = 3,
    UriReference = 4,  // a String item holding the raw text
    HttpDate = 5,      // a Date item
};

// What Decode and Serialize work on: exactly one of the two records, plus the message
// date (Decode) or the instance of a repeatable field (Serialize).
struct MessageTarget {
    ResponseRecord* response = nullptr;
    RequestRecord* request = nullptr;
    uint8_t hasDate = 0;
    int64_t date = 0;
    uint32_t instance = 0;
};

struct ParseContext {
    SfValueStore* scratch = nullptr;
    uint8_t hasDate = 0;
    int64_t date = 0;
};

struct FieldCodec {
    // Compact value at the reader -> typed members of the target record.
    Core::Status (*decode)(CompactReader& reader, MessageTarget& target) = nullptr;
    // Field-line value text -> compact value. SchemaCannotRepresent: no compact form.
    Core::Status (*parse)(std::string_view value, ParseContext& context, TextWriter& out) = nullptr;
    // Typed members -> field-line value text.
    Core::Status (*serialize)(const MessageTarget& target, TextWriter& out) = nullptr;
};

enum : uint8_t { kCodecRequest = 1, kCodecResponse = 2, kCodecBoth = 3 };

struct FieldCodecRow {
    uint64_t id = 0;
    FieldCodec codec;
    uint8_t sides = kCodecBoth;  // the blocks the encoder stores it typed in
};

struct FieldRegistry {
    // Case-insensitive exact match; NotInTable otherwise.
    static Core::Result<FieldId> Find(std::string_view name);
    // 3..216; IndexOutOfTable otherwise.
    static Core::Result<std::string_view> Name(FieldId id);
    static Core::Result<FieldKind> Kind(FieldId id);
    // NotInTable when the field has no codec (or one without Decode or Parse).
    static Core::Result<const FieldCodec*> Codec(FieldId id);
    // Whether the block encoder stores the field typed on that side; the other side keeps
    // it generic, so every block it writes decodes and writes back.
    static bool CodecServes(FieldId id, bool request);
};

// connection, keep-alive, proxy-connection, transfer-encoding, upgrade (any case).
Core::Result<bool> IsConnectionSpecific(std::string_view name);

// The codec of the Accept field: a request's Accept is implied by its destination.
extern const FieldCodec kAcceptCodec;

}  // namespace Oskeldar::Brevanta::Http
