#pragma once
// Typed field codecs: caching, lengths and content types, dates, negotiation lists,
// entity tags, Set-Cookie, HSTS and Alt-Svc, policies and fetch metadata. Each codec is the three operations of a FieldCodec; the
// codec table of the registry holds the installed ones. A failing Parse leaves the
// writer's used length as it was; a failing Decode leaves the reader and the record as
// they were.
#include <cstdint>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/FieldRegistry.h"

namespace Oskeldar::Brevanta::Http {

struct FieldSet;

#define BR_HTTP_DECLARE_CODEC(Name)                                                  \
    Core::Status Name##Decode(CompactReader& reader, MessageTarget& target);         \
    Core::Status Name##Parse(std::string_view value, ParseContext& context, TextWriter& out); \
    Core::Status Name##Serialize(const MessageTarget& target, TextWriter& out)

// Typed in responses; a request keeps them as generic entries.
BR_HTTP_DECLARE_CODEC(CacheControl);
BR_HTTP_DECLARE_CODEC(Age);  // never typed
BR_HTTP_DECLARE_CODEC(ContentLength);
BR_HTTP_DECLARE_CODEC(AccessControlMaxAge);
BR_HTTP_DECLARE_CODEC(ContentType);

// Date and the two conditional dates are stored absolute; Expires and Last-Modified as
// differences from the message's Date, which the block puts first.
BR_HTTP_DECLARE_CODEC(Date);
BR_HTTP_DECLARE_CODEC(Expires);
BR_HTTP_DECLARE_CODEC(LastModified);
BR_HTTP_DECLARE_CODEC(IfModifiedSince);
BR_HTTP_DECLARE_CODEC(IfUnmodifiedSince);

// Accept-Encoding is typed in requests, Content-Encoding and Vary in responses,
// Accept-Language on both sides (its Serialize writes the record's language ranges).
BR_HTTP_DECLARE_CODEC(AcceptEncoding);
BR_HTTP_DECLARE_CODEC(ContentEncoding);
BR_HTTP_DECLARE_CODEC(Vary);
BR_HTTP_DECLARE_CODEC(AcceptLanguage);

// One Set-Cookie line of a response: Decode appends a cookie entry, Serialize writes the
// entry that the target's instance names.
BR_HTTP_DECLARE_CODEC(SetCookie);

// Response only: the packed HSTS value (max-age << 2 | preload << 1 | includeSubDomains)
// and one same-host Alt-Svc alternative per line, or "clear".
BR_HTTP_DECLARE_CODEC(StrictTransportSecurity);
BR_HTTP_DECLARE_CODEC(AltSvc);

// Document policies of a response.
BR_HTTP_DECLARE_CODEC(PermissionsPolicy);
BR_HTTP_DECLARE_CODEC(ReferrerPolicy);
BR_HTTP_DECLARE_CODEC(XFrameOptions);
BR_HTTP_DECLARE_CODEC(CrossOriginOpenerPolicy);
BR_HTTP_DECLARE_CODEC(XContentTypeOptions);
BR_HTTP_DECLARE_CODEC(AccessControlAllowCredentials);

// Fetch metadata of a request; Priority on both sides.
BR_HTTP_DECLARE_CODEC(SecFetchDest);
BR_HTTP_DECLARE_CODEC(SecFetchMode);
BR_HTTP_DECLARE_CODEC(SecFetchSite);
BR_HTTP_DECLARE_CODEC(SecFetchUser);
BR_HTTP_DECLARE_CODEC(UpgradeInsecureRequests);
BR_HTTP_DECLARE_CODEC(Priority);

// Entity tags: ETag in responses, the two conditions in requests.
BR_HTTP_DECLARE_CODEC(ETag);
BR_HTTP_DECLARE_CODEC(IfMatch);
BR_HTTP_DECLARE_CODEC(IfNoneMatch);

// The table's Accept-Language Serialize: requests only.
Core::Status AcceptLanguageRowSerialize(const MessageTarget& target, TextWriter& out);

#undef BR_HTTP_DECLARE_CODEC

// One entity tag (ETag, If-Match, If-None-Match). A leading run of lower-case hex digits
// is stored as bytes. Decode answers the string-table index of the canonical tag text.
Core::Status ParseEntityTag(std::string_view value, TextWriter& out);
Core::Result<uint32_t> DecodeEntityTag(CompactReader& reader, FieldSet& fields);

// Cookie flag bits.
enum : uint8_t {
    kCookieExpires = 0x01,
    kCookieMaxAge = 0x02,
    kCookieDomain = 0x04,
    kCookiePath = 0x08,
    kCookieSecure = 0x10,
    kCookieHttpOnly = 0x20,
    kCookieSameSiteShift = 6,
};
inline constexpr uint32_t kCookieNameValueMax = 4096;
inline constexpr uint32_t kCookieAttributeMax = 1024;
inline constexpr int64_t kCookieExpiresMin = -11644473600;  // 1601-01-01T00:00:00Z
inline constexpr int64_t kCookieExpiresMax = 253402300799;  // 9999-12-31T23:59:59Z

}  // namespace Oskeldar::Brevanta::Http
