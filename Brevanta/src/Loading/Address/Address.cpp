#include "Loading/Address/Address.h"

#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

constexpr std::string_view kInternalPrefix = "brevanta:";
constexpr std::string_view kBlank = "about:blank";
constexpr std::string_view kSearchPrefix = "brevanta:search?q=";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Four decimal parts of 1-3 digits, each at most 255; one trailing dot is allowed.
bool IsDottedIpv4(std::string_view host) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        size_t j = i;
        unsigned v = 0;
        while (j < host.size() && IsDigit(host[j]) && j - i < 3) v = v * 10 + static_cast<unsigned>(host[j++] - '0');
        if (j == i || v > 255) return false;
        if (j < host.size() && IsDigit(host[j])) return false;  // a fourth digit
        if (part < 3) {
            if (j >= host.size() || host[j] != '.') return false;
            i = j + 1;
        } else {
            if (j == host.size()) return true;
            return host[j] == '.' && j + 1 == host.size();
        }
    }
    return false;
}

void AppendHex(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

int HexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool LooksLikeHostName(std::string_view host) noexcept {
    if (host.empty() || host.find('.') == std::string_view::npos) return false;
    size_t start = 0;
    std::string_view label;
    while (true) {
        size_t dot = host.find('.', start);
        label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty()) return false;
        for (char c : label)
            if (!IsAlpha(c) && !IsDigit(c) && c != '-') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (char c : label)
        if (!IsDigit(c)) return true;
    return false;
}

bool StartsWithPort(std::string_view text) noexcept {
    std::string_view run = text.substr(0, text.find_first_of("/?#"));
    if (run.empty() || run.size() > 5) return false;
    for (char c : run)
        if (!IsDigit(c)) return false;
    return true;
}

bool IsInternalPageUrl(std::string_view address) noexcept {
    return StartsWithIgnoreAsciiCase(address, kInternalPrefix) || EqualsIgnoreAsciiCase(address, kBlank);
}

std::string_view UrlFragment(std::string_view address) noexcept {
    size_t hash = address.find('#');
    return hash == std::string_view::npos ? std::string_view{} : address.substr(hash + 1);
}

std::string_view StripUrlFragment(std::string_view address) noexcept {
    return address.substr(0, address.find('#'));
}

std::string JoinUrlFragment(std::string_view address, std::string_view fragment) {
    std::string out(address);
    if (!fragment.empty()) {
        out += '#';
        out += fragment;
    }
    return out;
}

std::optional<std::string> ParseWebAddress(std::string_view text) {
    std::string buf(text.size() * 3 + 16, '\0');
    Fetch::OutBuffer out{buf.data(), buf.size(), 0};
    if (!Fetch::ParseHttpUrl(nullptr, text, out)) return std::nullopt;
    buf.resize(static_cast<size_t>(out.length));
    return buf;
}

NormalizedAddress ResolveWebAddress(std::string_view prefix, std::string_view text) {
    std::string candidate(prefix);
    candidate += text;
    std::optional<std::string> parsed = ParseWebAddress(candidate);
    if (!parsed) return {AddressKind::Search, std::string(text)};
    return {AddressKind::Web, JoinUrlFragment(*parsed, UrlFragment(text))};
}

NormalizedAddress NormalizeAddress(std::string_view typed) {
    std::string_view t = Trim(typed);
    if (t.empty()) return {AddressKind::Empty, {}};
    if (StartsWithIgnoreAsciiCase(t, kInternalPrefix)) {
        std::string text(kInternalPrefix);
        text += t.substr(kInternalPrefix.size());
        return {AddressKind::Internal, std::move(text)};
    }
    if (EqualsIgnoreAsciiCase(t, kBlank)) return {AddressKind::Internal, std::string(kBlank)};
    for (char c : t)
        if (IsSpace(c)) return {AddressKind::Search, std::string(t)};

    size_t colon = t.find(':');
    bool has_scheme = colon != std::string_view::npos && colon >= 1 && IsAlpha(t[0]);
    if (has_scheme) {
        for (size_t i = 0; i < colon; ++i) {
            char c = t[i];
            if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
                has_scheme = false;
                break;
            }
        }
    }
    if (has_scheme && !StartsWithPort(t.substr(colon + 1))) {
        std::string_view scheme = t.substr(0, colon);
        if (EqualsIgnoreAsciiCase(scheme, "http") || EqualsIgnoreAsciiCase(scheme, "https"))
            return ResolveWebAddress({}, t);
        return {AddressKind::OtherScheme, std::string(t)};
    }

    std::string_view s = t;
    if (s.size() >= 2 && s[0] == '/' && s[1] == '/') s.remove_prefix(2);
    std::string_view h = s.substr(0, s.find_first_of("/?#"));
    std::string_view host = h;
    size_t last_colon = h.rfind(':');
    if (last_colon != std::string_view::npos) {
        std::string_view port = h.substr(last_colon + 1);
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port)
            if (!IsDigit(c)) digits = false;
        if (digits) host = h.substr(0, last_colon);
    }
    if (!host.empty() && host[0] == '[') return ResolveWebAddress("http://", s);
    if (EqualsIgnoreAsciiCase(host, "localhost") ||
        (host.size() > 10 && EqualsIgnoreAsciiCase(host.substr(host.size() - 10), ".localhost")))
        return ResolveWebAddress("http://", s);
    if (IsDottedIpv4(host)) return ResolveWebAddress("http://", s);
    if (LooksLikeHostName(host)) return ResolveWebAddress("https://", s);
    return {AddressKind::Search, std::string(t)};
}

std::string SearchPageUrl(std::string_view query) {
    std::string out(kSearchPrefix);
    for (char ch : query) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~')
            out += ch;
        else if (ch == ' ')
            out += '+';
        else
            AppendHex(out, c);
    }
    return out;
}

std::string DecodeSearchQuery(std::string_view address) {
    if (StartsWithIgnoreAsciiCase(address, kSearchPrefix)) address.remove_prefix(kSearchPrefix.size());
    std::string out;
    out.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < address.size() && HexDigitValue(address[i + 1]) >= 0 &&
                   HexDigitValue(address[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(address[i + 1]) * 16 + HexDigitValue(address[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view AddressForDisplay(std::string_view address) noexcept {
    return address == "brevanta:newtab" ? std::string_view{} : address;
}

}  // namespace Oskeldar::Brevanta::Browser
