#include "Compile/UrlResolution.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool IsSchemeByte(unsigned char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void RemoveLastSegment(std::string& out) {
    const std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string CleanUrlReference(std::string_view reference) {
    std::size_t b = 0, e = reference.size();
    while (b < e && static_cast<unsigned char>(reference[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(reference[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (std::size_t i = b; i < e; ++i) {
        const char c = reference[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

UrlReferenceParts SplitUrlReference(std::string_view text) {
    UrlReferenceParts p;
    std::string_view rest = text;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon >= 1 && IsAsciiLetter(static_cast<unsigned char>(text[0]))) {
        bool ok = true;
        for (std::size_t i = 0; i < colon && ok; ++i) ok = IsSchemeByte(static_cast<unsigned char>(text[i]));
        if (ok) {
            p.scheme = text.substr(0, colon);
            rest = text.substr(colon + 1);
        }
    }
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        p.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (rest.empty()) {
        p.path = rest;
        return p;
    }
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        p.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        const std::size_t slash = rest.find('/', 2);
        if (slash == std::string_view::npos) {
            p.authority = rest.substr(2);
            rest = rest.substr(rest.size());
        } else {
            p.authority = rest.substr(2, slash - 2);
            rest = rest.substr(slash);
        }
    }
    p.path = rest;
    return p;
}

std::string MergeUrlPaths(const UrlReferenceParts& base, std::string_view referencePath) {
    if (base.authority && base.path.empty()) return "/" + std::string(referencePath);
    const std::size_t slash = base.path.rfind('/');
    if (slash == std::string_view::npos) return std::string(referencePath);
    std::string out(base.path.substr(0, slash + 1));
    out += referencePath;
    return out;
}

std::string RemoveDotSegments(std::string_view path) {
    // The input buffer is a view that only ever loses a prefix; rules that replace a
    // prefix by "/" keep that "/" as the new first byte, so a one-byte buffer carries it.
    std::string in(path);
    std::size_t at = 0;
    std::string out;
    out.reserve(path.size());
    auto input = [&] { return std::string_view(in).substr(at); };
    while (at < in.size()) {
        const std::string_view s = input();
        if (StartsWith(s, "../")) {
            at += 3;
        } else if (StartsWith(s, "./")) {
            at += 2;
        } else if (StartsWith(s, "/./")) {
            at += 2;  // leaves "/" at the front
        } else if (s == "/.") {
            in[at + 1] = '/';
            at += 1;
        } else if (StartsWith(s, "/../")) {
            at += 3;
            RemoveLastSegment(out);
        } else if (s == "/..") {
            in[at + 2] = '/';
            at += 2;
            RemoveLastSegment(out);
        } else if (s == "." || s == "..") {
            at = in.size();
        } else {
            std::size_t end = s[0] == '/' ? 1 : 0;
            const std::size_t next = s.find('/', end);
            end = next == std::string_view::npos ? s.size() : next;
            out.append(s.substr(0, end));
            at += end;
        }
    }
    return out;
}

std::string RecomposeUrl(const UrlReferenceParts& t) {
    std::string out;
    if (t.scheme) {
        for (char c : *t.scheme) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        out.push_back(':');
    }
    if (t.authority) {
        out += "//";
        out += *t.authority;
    }
    out += t.path;
    if (t.query) {
        out.push_back('?');
        out += *t.query;
    }
    if (t.fragment) {
        out.push_back('#');
        out += *t.fragment;
    }
    return out;
}

std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference) {
    const std::string cleaned = CleanUrlReference(reference);
    const UrlReferenceParts r = SplitUrlReference(cleaned);
    UrlReferenceParts t;
    std::string path;  // owns the target's path when it was rebuilt
    if (r.scheme) {
        path = RemoveDotSegments(r.path);
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.query = r.query;
    } else {
        const UrlReferenceParts b = SplitUrlReference(base);
        if (!b.scheme) return std::nullopt;
        t.scheme = b.scheme;
        if (r.authority) {
            t.authority = r.authority;
            path = RemoveDotSegments(r.path);
            t.query = r.query;
        } else if (!r.path.empty()) {
            t.authority = b.authority;
            path = RemoveDotSegments(r.path[0] == '/' ? std::string(r.path) : MergeUrlPaths(b, r.path));
            t.query = r.query;
        } else {
            t.authority = b.authority;
            path = std::string(b.path);
            t.query = r.query ? r.query : b.query;
        }
        t.fragment = r.fragment;
        t.path = path;
        return RecomposeUrl(t);
    }
    t.fragment = r.fragment;
    t.path = path;
    return RecomposeUrl(t);
}

std::string_view StripUrlFragment(std::string_view url) noexcept {
    const std::size_t hash = url.find('#');
    return hash == std::string_view::npos ? url : url.substr(0, hash);
}

}  // namespace Oskeldar::Brevanta::Compile
