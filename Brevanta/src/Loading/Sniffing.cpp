#include "Loading/Sniffing.h"
#include "Host/AsciiText.h"

#include "Loading/Address/Address.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

// Byte classes and patterns of the MIME Sniffing Standard, section 7.1 ("identifying a
// resource with an unknown MIME type"), trimmed to the types the browser tells apart.
constexpr size_t kResourceHeader = 1445;

bool IsWhitespaceByte(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool IsBinaryByte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

constexpr std::string_view kUnknownTypes[] = {"unknown/unknown", "application/unknown", "*/*"};
constexpr std::string_view kHtmlTypes[] = {"text/html", "application/xhtml+xml"};
constexpr std::string_view kTextTypes[] = {"text/plain", "text/css", "text/javascript", "application/javascript",
                                           "application/json"};

constexpr std::string_view kHtmlPatterns[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                              "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                              "<B",             "<BODY", "<BR",   "<P"};

struct Signature {
    std::string_view bytes;
    std::string_view type;
};
using namespace std::string_view_literals;
constexpr Signature kSignatures[] = {
    {"<?xml"sv, "text/xml"sv},
    {"%PDF-"sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, "application/postscript"sv},
    {"\xFE\xFF"sv, "text/plain"sv},
    {"\xFF\xFE"sv, "text/plain"sv},
    {"\xEF\xBB\xBF"sv, "text/plain"sv},
    {"\x00\x00\x01\x00"sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, "image/x-icon"sv},
    {"BM"sv, "image/bmp"sv},
    {"GIF87a"sv, "image/gif"sv},
    {"GIF89a"sv, "image/gif"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    {"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    {"\x1F\x8B\x08"sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    {"7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"sv},
};

template <size_t N>
bool InList(const std::string_view (&list)[N], std::string_view s, bool ignore_case) {
    for (std::string_view m : list)
        if (ignore_case ? EqualsIgnoreAsciiCase(s, m) : s == m) return true;
    return false;
}

}  // namespace

std::string_view MimeEssence(std::string_view value) noexcept {
    std::string_view part = TrimBlanks(value.substr(0, value.find(';')));
    size_t slash = part.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= part.size()) return {};
    std::string_view sub = part.substr(slash + 1);
    if (sub.find_first_of(" \t/") != std::string_view::npos) return {};
    return part;
}

std::string_view ContentTypeCharset(std::string_view value) noexcept {
    size_t semi = value.find(';');
    if (semi == std::string_view::npos) return {};
    std::string_view rest = value.substr(semi + 1);
    while (true) {
        size_t next = rest.find(';');
        std::string_view param = TrimBlanks(rest.substr(0, next));
        if (param.size() >= 8 && StartsWithIgnoreAsciiCase(param, "charset=")) {
            std::string_view v = param.substr(8);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        if (next == std::string_view::npos) return {};
        rest = rest.substr(next + 1);
    }
}

std::string_view SniffUnknownType(std::string_view body) noexcept {
    std::string_view header = body.substr(0, kResourceHeader);
    std::string_view s = header;
    while (!s.empty() && IsWhitespaceByte(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    if (s.size() >= 4 && s.substr(0, 4) == "<!--") return "text/html";
    for (std::string_view p : kHtmlPatterns) {
        if (s.size() > p.size() && StartsWithIgnoreAsciiCase(s, p)) {
            char after = s[p.size()];
            if (after == ' ' || after == '>') return "text/html";
        }
    }
    for (const Signature& sig : kSignatures)
        if (header.size() >= sig.bytes.size() && header.substr(0, sig.bytes.size()) == sig.bytes) return sig.type;
    if (header.size() >= 14 && header.substr(0, 4) == "RIFF" && header.substr(8, 4) == "WEBP" &&
        header.substr(12, 2) == "VP")
        return "image/webp";
    for (char c : header)
        if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
    return "text/plain";
}

DocumentClass ClassifyDocument(std::string_view content_type, std::string_view body) {
    std::string essence(MimeEssence(content_type));
    for (char& c : essence) c = Quorvane::AsciiLower(c);
    DocumentClass out;
    if (essence.empty() || InList(kUnknownTypes, essence, false)) {
        out.type = std::string(SniffUnknownType(body));
        out.sniffed = true;
    } else {
        out.type = std::move(essence);
    }
    out.is_html = InList(kHtmlTypes, out.type, false);
    out.is_text = InList(kTextTypes, out.type, false);
    return out;
}

bool IsDocumentType(std::string_view content_type) noexcept {
    std::string_view essence = MimeEssence(content_type);
    return essence.empty() || InList(kUnknownTypes, essence, true) || InList(kHtmlTypes, essence, true) ||
           InList(kTextTypes, essence, true);
}

}  // namespace Oskeldar::Brevanta::Browser
