#include "Net/Fetch/DataUrl.h"

#include "Host/AsciiText.h"
#include "Net/Http/Base64.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;

using Quorvane::AsciiLower;
using Quorvane::EqualsIgnoreAsciiCase;
using Quorvane::IsAsciiWhitespace;

// The URL parser's own trimming: leading and trailing C0 controls and spaces go, and so do
// tabs and newlines anywhere (a base64 body is often wrapped over lines in the markup).
std::string Trimmed(std::string_view url) {
    size_t b = 0, e = url.size();
    while (b < e && uint8_t(url[b]) <= 0x20) ++b;
    while (e > b && uint8_t(url[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out.push_back(url[i]);
    return out;
}

bool IsTokenChar(char c) {
    // https://mimesniff.spec.whatwg.org/#http-token-code-point
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!IsTokenChar(c)) return false;
    return true;
}

// The MIME type's essence checked and lowered, its parameters kept as written; an essence
// that is not type/subtype in token code points gives the standard's default.
std::string ParsedMimeType(std::string_view text) {
    const size_t semi = text.find(';');
    std::string_view essence = text.substr(0, semi);
    while (!essence.empty() && IsAsciiWhitespace(essence.back())) essence.remove_suffix(1);
    const size_t slash = essence.find('/');
    if (slash == std::string_view::npos || !IsToken(essence.substr(0, slash)) || !IsToken(essence.substr(slash + 1)))
        return "text/plain;charset=US-ASCII";
    std::string out;
    for (char c : essence) out.push_back(AsciiLower(c));
    if (semi != std::string_view::npos) out += text.substr(semi);
    return out;
}

}  // namespace

bool IsDataUrl(std::string_view url) {
    size_t b = 0;
    while (b < url.size() && uint8_t(url[b]) <= 0x20) ++b;
    return url.size() - b >= 5 && EqualsIgnoreAsciiCase(url.substr(b, 5), "data:");
}

Core::Result<DataUrlResponse> ProcessDataUrl(std::string_view url, uint64_t limit) {
    // https://fetch.spec.whatwg.org/#data-url-processor
    if (!IsDataUrl(url)) return Core::Fail(Error::InvalidStructure);
    const std::string whole = Trimmed(url);
    std::string_view input = std::string_view(whole).substr(5);
    input = input.substr(0, input.find('#'));  // the URL serialized without its fragment
    const size_t comma = input.find(',');
    if (comma == std::string_view::npos) return Core::Fail(Error::InvalidStructure);
    std::string_view mime = input.substr(0, comma);
    while (!mime.empty() && IsAsciiWhitespace(mime.front())) mime.remove_prefix(1);
    while (!mime.empty() && IsAsciiWhitespace(mime.back())) mime.remove_suffix(1);
    const std::string_view encoded = input.substr(comma + 1);
    // No body decodes to less than a quarter of its text ("%41" read as base64): a text past
    // four times the limit is refused before any of it is decoded.
    if (encoded.size() / 4 > limit) return Core::Fail(Error::DecodedContentOverBudget);
    DataUrlResponse r;
    const std::string decoded = PercentDecoded(encoded);
    r.body.assign(decoded.begin(), decoded.end());
    // ";base64" at the end, with spaces allowed before "base64" only.
    bool base64 = false;
    if (mime.size() >= 6 && EqualsIgnoreAsciiCase(mime.substr(mime.size() - 6), "base64")) {
        std::string_view rest = mime.substr(0, mime.size() - 6);
        while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
        if (!rest.empty() && rest.back() == ';') {
            base64 = true;
            mime = rest.substr(0, rest.size() - 1);
        }
    }
    if (base64) {
        std::vector<uint8_t> decoded;
        const std::string_view text(reinterpret_cast<const char*>(r.body.data()), r.body.size());
        if (const Core::Status st = Http::Base64DecodeForgiving(text, decoded); !st) return Core::Fail(st.code);
        r.body = std::move(decoded);
    }
    if (r.body.size() > limit) return Core::Fail(Error::DecodedContentOverBudget);
    std::string type(mime);
    if (!type.empty() && type.front() == ';') type = "text/plain" + type;
    r.mimeType = ParsedMimeType(type);
    return r;
}

}  // namespace Oskeldar::Brevanta::Fetch
