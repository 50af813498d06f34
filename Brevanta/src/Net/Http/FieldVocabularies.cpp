#include "Net/Http/FieldVocabularies.h"

#include "Net/Encodings/Encodings.h"
#include "Net/Http/ShortNames.h"
#include "Net/Http/WordTable.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Fail;
using Core::Result;
using namespace ShortNames;

// Content codings: the IANA "HTTP Content Coding Registry".
constexpr WordTable<13> kCodings({sv("aes128gcm"), "br", "compress", "dcb", "dcz", "deflate", "exi", "gzip",
                                  "identity", "pack200-gzip", "x-compress", "x-gzip", "zstd"},
                                 true);

// Cache-Control directives, by bit.
constexpr WordTable<16> kCacheDirectives({sv("immutable"), "max-age", "max-stale", "min-fresh", "must-revalidate",
                                          "must-understand", "no-cache", "no-store", "no-transform",
                                          "only-if-cached", "private", "proxy-revalidate", "public", "s-maxage",
                                          "stale-if-error", "stale-while-revalidate"},
                                         true);

constexpr std::array<sv, 2255> kMediaTypeNames = {
#include "Net/Http/MediaTypes.inc"
};
constexpr std::array<uint16_t, kMediaTypeNames.size()> kMediaTypeOrder = {
#include "Net/Http/MediaTypesSorted.inc"
};
constexpr WordTable<kMediaTypeNames.size()> kMediaTypes(kMediaTypeNames, kMediaTypeOrder, true);

// The JavaScript MIME type essence matches of the MIME Sniffing standard.
constexpr WordTable<16> kJavaScriptTypes(
    {sv("application/ecmascript"), "application/javascript", "application/x-ecmascript",
     "application/x-javascript", "text/ecmascript", "text/javascript", "text/javascript1.0", "text/javascript1.1",
     "text/javascript1.2", "text/javascript1.3", "text/javascript1.4", "text/javascript1.5", "text/jscript",
     "text/livescript", "text/x-ecmascript", "text/x-javascript"},
    true);

// Fetch standard: request destinations (position 0 is the empty destination).
constexpr WordTable<25> kDestinations({sv(""), "audio", "audioworklet", "document", "embed", "font", "frame",
                                       "iframe", "image", "json", "manifest", "object", "paintworklet", "report",
                                       "script", "serviceworker", "sharedworker", "style", "text", "track",
                                       "video", "webidentity", "worker", "xslt", "model"},
                                      false);

constexpr sv kAcceptDocument = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr std::array<sv, 25> kAcceptByDestination = [] {
    std::array<sv, 25> a{};
    for (auto& x : a) x = "*/*";
    a[3] = a[6] = a[7] = kAcceptDocument;
    a[8] = "image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5";
    a[9] = "application/json,*/*;q=0.5";
    a[17] = "text/css,*/*;q=0.1";
    a[18] = "text/plain,*/*;q=0.5";
    a[24] = "model/gltf-binary,model/gltf+json,*/*;q=0.5";
    return a;
}();

constexpr WordTable<6> kFetchModes({sv("same-origin"), "cors", "no-cors", "navigate", "websocket", "webtransport"},
                                   false);
constexpr WordTable<4> kFetchSites({sv("cross-site"), "same-origin", "same-site", "none"}, false);
constexpr WordTable<4> kOpenerPolicies(
    {sv("unsafe-none"), "same-origin-allow-popups", "same-origin", "noopener-allow-popups"}, false);
constexpr WordTable<2> kFrameOptions({sv("DENY"), "SAMEORIGIN"}, true);
constexpr WordTable<9> kReferrerPolicies({sv(""), "no-referrer", "no-referrer-when-downgrade", "same-origin",
                                          "origin", "strict-origin", "origin-when-cross-origin",
                                          "strict-origin-when-cross-origin", "unsafe-url"},
                                         false);

constexpr WordTable<78> kFeatures(
    {sv("accelerometer"), "ambient-light-sensor", "attribution-reporting", "autoplay", "battery", "bluetooth",
     "camera", "ch-ua", "ch-ua-arch", "ch-ua-bitness", "ch-ua-full-version", "ch-ua-full-version-list",
     "ch-ua-high-entropy-values", "ch-ua-mobile", "ch-ua-model", "ch-ua-platform", "ch-ua-platform-version",
     "ch-ua-wow64", "compute-pressure", "cross-origin-isolated", "direct-sockets", "display-capture",
     "encrypted-media", "execution-while-not-rendered", "execution-while-out-of-viewport", "fullscreen",
     "geolocation", "gyroscope", "hid", "identity-credentials-get", "idle-detection", "keyboard-map",
     "magnetometer", "mediasession", "microphone", "midi", "navigation-override", "otp-credentials", "payment",
     "picture-in-picture", "publickey-credentials-get", "screen-wake-lock", "serial", "sync-xhr",
     "storage-access", "tools", "usb", "web-share", "window-management", "xr-spatial-tracking", "autofill",
     "clipboard-read", "clipboard-write", "deferred-fetch", "gamepad", "language-detector", "language-model",
     "manual-text", "rewriter", "speaker-selection", "summarizer", "translator", "writer", "all-screens-capture",
     "browsing-topics", "captured-surface-control", "digital-credentials-create", "digital-credentials-get",
     "focus-without-user-activation", "join-ad-interest-group", "local-fonts", "monetization", "run-ad-auction",
     "smart-card", "sync-script", "trust-token-redemption", "unload", "vertical-scroll"},
    true);

static_assert(kCodings.Distinct() && kCacheDirectives.Distinct() &&
              kJavaScriptTypes.Distinct() && kDestinations.Distinct() && kFetchModes.Distinct() &&
              kFetchSites.Distinct() && kOpenerPolicies.Distinct() && kFrameOptions.Distinct() &&
              kReferrerPolicies.Distinct() && kFeatures.Distinct());

template <class T, size_t N>
Result<T> ByName(const WordTable<N>& table, sv name, unsigned base) {
    const int row = table.Find(name);
    if (row < 0) return Fail(Error::NotInTable);
    return T(row + base);
}

template <size_t N>
Result<sv> ByNumber(const WordTable<N>& table, uint64_t number, unsigned base) {
    if (number < base || number - base >= N) return Fail(Error::IndexOutOfTable);
    return table.rows[number - base];
}

}  // namespace

// The long media type index is too big to check at compile time everywhere.
bool MediaTypeIndexIsOrdered() { return kMediaTypes.Ordered() && kMediaTypes.Distinct(); }

const uint16_t kMediaTypeCount = uint16_t(kMediaTypeNames.size());

Result<uint8_t> ContentCodingByName(sv name) { return ByName<uint8_t>(kCodings, name, 1); }
Result<sv> ContentCodingName(uint8_t n) { return ByNumber(kCodings, n, 1); }

Result<uint8_t> CacheDirectiveByName(sv name) { return ByName<uint8_t>(kCacheDirectives, name, 0); }
Result<sv> CacheDirectiveName(uint8_t bit) { return ByNumber(kCacheDirectives, bit, 0); }

Result<uint16_t> MediaTypeByName(sv name) { return ByName<uint16_t>(kMediaTypes, name, 1); }
Result<sv> MediaTypeName(uint16_t n) { return ByNumber(kMediaTypes, n, 1); }
bool IsJavaScriptMediaType(sv name) { return kJavaScriptTypes.Find(name) >= 0; }

Result<uint8_t> CharacterEncodingByLabel(sv label) { return Encodings::LookupLabel(label); }
Result<sv> CharacterEncodingName(uint8_t n) { return Encodings::Name(n); }

Result<uint8_t> DestinationByName(sv name) { return ByName<uint8_t>(kDestinations, name, 0); }
Result<sv> DestinationName(uint8_t n) { return ByNumber(kDestinations, n, 0); }
Result<sv> AcceptForDestination(uint8_t d) {
    if (d >= kAcceptByDestination.size()) return Fail(Error::IndexOutOfTable);
    return kAcceptByDestination[d];
}

Result<uint8_t> FetchModeByName(sv name) { return ByName<uint8_t>(kFetchModes, name, 0); }
Result<sv> FetchModeName(uint8_t n) { return ByNumber(kFetchModes, n, 0); }
Result<uint8_t> FetchSiteByName(sv name) { return ByName<uint8_t>(kFetchSites, name, 0); }
Result<sv> FetchSiteName(uint8_t n) { return ByNumber(kFetchSites, n, 0); }
Result<uint8_t> OpenerPolicyByName(sv name) { return ByName<uint8_t>(kOpenerPolicies, name, 1); }
Result<sv> OpenerPolicyName(uint8_t n) { return ByNumber(kOpenerPolicies, n, 1); }
Result<uint8_t> FrameOptionByName(sv name) { return ByName<uint8_t>(kFrameOptions, name, 1); }
Result<sv> FrameOptionName(uint8_t n) { return ByNumber(kFrameOptions, n, 1); }
Result<uint8_t> ReferrerPolicyByName(sv name) { return ByName<uint8_t>(kReferrerPolicies, name, 0); }
Result<sv> ReferrerPolicyName(uint8_t n) { return ByNumber(kReferrerPolicies, n, 0); }
Result<uint8_t> PermissionsFeatureByName(sv name) { return ByName<uint8_t>(kFeatures, name, 1); }
Result<sv> PermissionsFeatureName(uint8_t n) { return ByNumber(kFeatures, n, 1); }

}  // namespace Oskeldar::Brevanta::Http
