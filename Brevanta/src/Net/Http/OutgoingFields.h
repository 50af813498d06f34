#pragma once
// The one ordered list of field lines that every outgoing request carries, over any
// protocol: typed fields of the request record, the requester's extra fields and the
// pairs of its fields provider, validated, without hop-by-hop fields, and in one fixed
// order so that requests always look the same on the wire. Entries point into the
// caller's text; the list owns none.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Http {

inline constexpr uint32_t kOutgoingFieldMax = 64;
inline constexpr uint8_t kRankUnlisted = 21;
inline constexpr uint8_t kRankPriority = 22;

struct OutgoingField {
    std::string_view name;
    std::string_view value;
    uint8_t rank = kRankUnlisted;
};

struct OutgoingFieldList {
    OutgoingField* entries = nullptr;
    uint32_t capacity = 0;  // the table's size; at most 64 are used
    uint32_t count = 0;

    std::span<const OutgoingField> View() const { return {entries, count}; }
};

struct OutgoingRequestLine {
    std::string_view method;
    std::string_view authority;
    std::string_view path;
    uint64_t bodyLength = 0;
    uint8_t contentFieldsDropped = 0;
    uint8_t crossOrigin = 0;
};

// "POST", "PUT", "PATCH": always carry a content length.
bool MethodCarriesContent(std::string_view method);
// The rank of a name (ASCII case-insensitive) and the spelling HTTP/1.1 writes for it.
uint8_t OutgoingFieldRank(std::string_view name);
std::string_view Http1FieldSpelling(const OutgoingField& field);

Core::Status AddOutgoingField(OutgoingFieldList& list, const FieldLine& field, uint8_t contentFieldsDropped,
                              uint8_t crossOrigin);
// Writes the record's HTTP/1 head into the scratch buffer and adds its field lines.
Core::Status AddTypedFields(OutgoingFieldList& list, const RequestRecord& record, TextWriter& scratch,
                            uint8_t contentFieldsDropped, uint8_t crossOrigin);
// Checks of the method, authority and path shared by every protocol.
Core::Status CheckRequestLine(const OutgoingRequestLine& line);
// Validation and list building without the content-length entry (what HTTP/1.1 prints).
Core::Status BuildOutgoingFields(const OutgoingRequestLine& line, const RequestRecord* record,
                                 std::span<const FieldLine> extra, std::span<const FieldLine> provided,
                                 TextWriter& scratch, OutgoingFieldList& list);
// For HTTP/2 and HTTP/3: as above, with {"content-length", n} in front when the request
// has a body or its method carries content. The number is written into `number`.
Core::Status ComposeOutgoingFields(const OutgoingRequestLine& line, const RequestRecord* record,
                                   std::span<const FieldLine> extra, std::span<const FieldLine> provided,
                                   TextWriter& scratch, OutgoingFieldList& list, TextWriter& number);

}  // namespace Oskeldar::Brevanta::Http
