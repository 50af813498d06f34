#pragma once
// Typed message heads: a request record (method, authority, target and typed request
// members) and a response record (status and typed response members), each with a field
// set that keeps every field without a typed form as a generic entry. All storage is
// given by the record's owner; a record never grows.
#include <array>
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/FieldRegistry.h"
#include "Net/Http/StructuredFields.h"

namespace Oskeldar::Brevanta::Http {

// One field line as the HTTP/1 parsers produce it: views into the parsed input.
struct FieldLine {
    std::string_view name;
    std::string_view value;
};

// Offset and length in a record's text storage.
struct TextRef {
    uint32_t offset = 0;
    uint32_t length = 0;
};

enum : uint8_t { kGenericText = 0, kGenericItem = 1, kGenericList = 2, kGenericDictionary = 3 };

struct GenericFieldValue {
    uint8_t form = kGenericText;
    std::string_view text;  // form 0; points into the decoded block
    SfItem item;            // form 1
    SfRef members;          // form 2 (list members) or 3 (dictionary members)
};

struct FieldEntry {
    FieldId id = kFieldNone;  // 0 for an unregistered field
    uint32_t name = 0;        // string-table index from 1, unregistered fields only
    GenericFieldValue value;
};

// One Accept-Language item: two-letter codes numbered 1..676 ("aa" 1, "zz" 676), region 0
// when none; weight in thousandths (1000 is q=1).
struct LanguageRange {
    uint16_t language = 0;
    uint16_t region = 0;
    uint16_t weight = 1000;
};

// One Set-Cookie line. Members whose flag bit is clear are unspecified.
struct CookieEntry {
    uint8_t flags = 0;
    TextRef name;
    TextRef value;
    int64_t expires = 0;
    int32_t maxAge = 0;
    uint32_t domain = 0;  // string-table index from 1
    TextRef path;
};

// One Alt-Svc line: alpn 0 is "clear"; otherwise a same-host alternative.
struct AltSvcValue {
    uint8_t alpn = 0;  // AlpnIds
    uint16_t port = 0;
    uint32_t maxAge = 86400;
};

enum : uint8_t { kAllowNone = 0, kAllowSelf = 1, kAllowAll = 2 };
struct PermissionsEntry {
    uint8_t feature = 0;  // Permissions-Policy feature number
    uint8_t kind = kAllowNone;
};

inline constexpr uint32_t kMaxNamedFields = 32;
inline constexpr uint32_t kStringTableMaxLength = 65536;

struct FieldSet {
    std::array<uint64_t, 4> presence{};

    uint8_t* text = nullptr;
    uint64_t textCapacity = 0;
    uint32_t textUsed = 0;

    TextRef* strings = nullptr;
    uint64_t stringCapacity = 0;
    uint32_t stringCount = 0;
    uint32_t stringTotal = 0;

    FieldEntry* entries = nullptr;
    uint64_t entryCapacity = 0;
    uint16_t entryCount = 0;
    uint16_t namedCount = 0;

    // Typed lists of repeatable or list-valued fields, each with its own capacity.
    LanguageRange* languages = nullptr;
    uint64_t languageCapacity = 0;
    uint32_t languageCount = 0;
    FieldId* vary = nullptr;
    uint64_t varyCapacity = 0;
    uint32_t varyCount = 0;
    CookieEntry* cookies = nullptr;
    uint64_t cookieCapacity = 0;
    uint32_t cookieCount = 0;
    AltSvcValue* altSvc = nullptr;
    uint64_t altSvcCapacity = 0;
    uint32_t altSvcCount = 0;
    PermissionsEntry* permissions = nullptr;
    uint64_t permissionsCapacity = 0;
    uint32_t permissionsCount = 0;

    SfValueStore values;

    bool Has(FieldId id) const { return (presence[id >> 6] >> (id & 63)) & 1; }
    void Mark(FieldId id) { presence[id >> 6] |= uint64_t(1) << (id & 63); }

    // Empty when the reference reaches past the used text.
    std::string_view TextAt(TextRef r) const;
    Core::Result<TextRef> CopyText(std::string_view s);
    // Index from 1 of an entry with these bytes, added when there is none.
    Core::Result<uint32_t> Intern(std::string_view s);
    // Interns the last `length` bytes of the used text, which the caller wrote there;
    // they are given back when an equal entry exists or on failure.
    Core::Result<uint32_t> InternTail(uint32_t length);
    Core::Result<std::string_view> StringAt(uint32_t index) const;

    // Counts back to zero; the memory stays with the owner.
    void Clear();
};

struct RequestRecord {
    uint8_t method = 0;  // method table number; 0 none or not in the table
    TextRef authority;
    TextRef target;
    uint8_t destination = 0;  // RequestDestination
    uint8_t hasAcceptEncoding = 0;
    uint16_t acceptEncoding = 0;  // content codings, coding n at bit n-1
    uint8_t fetchMode = 0;
    uint8_t fetchSite = 0;
    uint8_t priority = 3;  // urgency in bits 0-2, incremental in bit 3
    uint32_t ifNoneMatch = 0;  // string-table index from 1, 0 none
    uint32_t ifMatch = 0;
    FieldSet fields;
};

struct CacheControl {
    uint16_t directives = 0;  // Cache-Control directive bits
    uint32_t maxAge = 0;
    uint32_t sMaxAge = 0;
};

struct ContentType {
    uint16_t mediaType = 0;  // media type number from 1
    uint8_t encoding = 0;    // character encoding number, 0 without a charset
};

struct ResponseRecord {
    uint16_t status = 0;
    uint8_t hasDate = 0;
    int64_t date = 0;  // seconds since 1970, set by the Date codec
    int64_t expires = 0;
    int64_t lastModified = 0;
    uint64_t contentLength = 0;
    uint32_t accessControlMaxAge = 0;
    CacheControl cacheControl;
    ContentType contentType;
    uint8_t contentEncoding = 0;  // content coding number
    uint32_t etag = 0;            // string-table index from 1, 0 none
    uint8_t priority = 3;
    uint64_t hsts = 0;  // max-age << 2 | preload << 1 | includeSubDomains
    uint8_t frameOption = 0;
    uint8_t referrerPolicy = 0;
    uint8_t openerPolicy = 0;
    uint8_t noSniff = 0;
    uint8_t allowCredentials = 0;
    FieldSet fields;
};

struct MethodTable {
    static Core::Result<uint8_t> Find(std::string_view name);  // exact, case-sensitive
    static Core::Result<std::string_view> Name(uint8_t number);
};

struct StatusCodeTable {
    static Core::Result<uint8_t> Find(uint16_t code);
    static Core::Result<uint16_t> Code(uint8_t number);
};

inline constexpr uint8_t kMethodCount = 40;
inline constexpr uint8_t kStatusCodeCount = 62;

// Response fields left out of blocks kept in the cache and page store.
std::span<const std::string_view> UnkeptResponseFields();

}  // namespace Oskeldar::Brevanta::Http
