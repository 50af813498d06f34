#include "Loading/InternalPages.h"

#include <charconv>
#include <cmath>

#include "Host/BuildInfo.h"
#include "Loading/Address/Address.h"
#include "Net/Url/HttpUrl.h"

namespace Oskeldar::Brevanta::Browser {
namespace {

constexpr std::string_view kDarkStyle =
    "<style>html{background:#202124;color:#e8eaed;font-family:'Segoe UI',Arial,sans-serif}body{margin:0;padding:"
    "64px 72px}h1{font-size:28px;font-weight:600;margin:0 0 16px}p{font-size:15px;line-height:1.5;color:#bdc1c6;"
    "margin:0 0 12px;max-width:720px}code{font-family:Consolas,monospace;color:#8ab4f8}small{font-size:12px;color:#9aa0a6}</style>";

constexpr std::string_view kBlankPage = "<!DOCTYPE html><html><head><title></title></head><body></body></html>";

constexpr std::string_view kSearchPrefix = "brevanta:search?q=";

std::string AboutBody(std::string_view profile_folder) {
    std::string body = "<h1>Brevanta</h1><p>Version ";
    body += EscapeHtml(Quorvane::BuildVersionString());
    body += "</p><p>HTML and CSS compiled into data and rendered by Quorvane's UI.</p><p>";
    body += "Brevanta does not run JavaScript: pages render as a mainstream browser renders them with "
            "JavaScript turned off.";
    body += "</p><p>Profile: <code>";
    body += EscapeHtml(profile_folder);
    body += "</code></p><p>Keys: Ctrl+T new tab, Ctrl+W close, Ctrl+Tab next tab, Alt+Left and Alt+Right history, "
            "F5 reload, Ctrl+L address, Escape stop, F11 full screen, Ctrl+Shift+C element picker, Ctrl+Shift+M "
            "device.</p>";
    return body;
}

// "host:port" of a web address (the scheme's port when none is written), else the address.
std::string ServerOf(std::string_view address) {
    const Core::Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl(address);
    if (!parts) return std::string(address);
    return std::string(parts->host) + ":" + std::to_string(parts->port);
}

std::string HostOf(std::string_view address) {
    const Core::Result<Fetch::HttpUrlParts> parts = Fetch::SplitHttpUrl(address);
    return parts ? std::string(parts->host) : std::string(address);
}

std::string SchemeOf(std::string_view address) {
    const size_t colon = address.find(':');
    std::string scheme(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return scheme;
}

bool IsTlsFailure(Core::Error e) {
    const auto n = static_cast<std::uint8_t>(e);
    return n >= static_cast<std::uint8_t>(Core::Error::TlsWrongMode) &&
           n <= static_cast<std::uint8_t>(Core::Error::TlsLibraryFailure);
}

bool IsCharsetByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

}  // namespace

std::optional<FailureWords> WordsForFailure(std::string_view address, const FetchFailure& failure) {
    if (!failure.code) return std::nullopt;
    using E = Core::Error;
    const std::string server = ServerOf(address);
    switch (*failure.code) {
        case E::ConnectionRefused:
            return FailureWords{"The server at " + server + " refused the connection",
                                "Nothing there accepts connections on that port. Check that the server is running "
                                "and that the address and port are right, then reload the page."};
        case E::InvalidStructure:
        case E::InvalidStatusCode:
        case E::ResponseIncomplete:
            // Before the request went out, the address itself was not one the engine can use.
            if (failure.before_request) break;
            return FailureWords{"This address does not answer with HTTP",
                                *failure.code == E::ResponseIncomplete
                                    ? "The program at " + server +
                                          " closed the connection before it sent a whole web page answer. The "
                                          "port may belong to a program that is not a web server: check the address "
                                          "and the port number."
                                    : "The program at " + server +
                                          " answered with something that is not a web page answer. The port may "
                                          "belong to a program that is not a web server: check the address and the "
                                          "port number."};
        case E::TooManyRedirects:
            return FailureWords{"This page redirects too many times",
                                "The server at " + server +
                                    " keeps sending the browser on to other addresses without ever giving a page. "
                                    "Clearing the cache and cookies may help when a stored cookie causes the loop; "
                                    "otherwise the site has to be fixed."};
        case E::InvalidRedirect:
            return FailureWords{"This page redirects to an address that cannot be opened",
                                "The server at " + server + " sent the browser on to an address that is not valid."};
        case E::TimedOut:
            return FailureWords{"The server at " + server + " took too long to answer",
                                "The page did not arrive before the time for it ran out. The server may be busy, "
                                "stuck or out of reach: try again later."};
        case E::NameNotResolved:
            return FailureWords{"The name " + HostOf(address) + " could not be found",
                                "Check the spelling of the address. If it is right, the name may not exist, or the "
                                "network's name service may not be answering."};
        case E::ConnectionReset:
        case E::ConnectionClosed:
            return FailureWords{"The connection to " + server + " was cut",
                                "The server or something on the way ended the connection before the page arrived. "
                                "Reload the page to try again."};
        case E::NetworkUnreachable:
            return FailureWords{"The network of " + server + " cannot be reached",
                                "Check this computer's network connection, then reload the page."};
        case E::UnsupportedScheme: {
            const std::string scheme = SchemeOf(address);
            if (scheme == "javascript")
                return FailureWords{"Brevanta does not run scripts",
                                    "A javascript: address runs script code, and Brevanta shows pages without "
                                    "running any scripts. Open the page the link belongs to instead."};
            if (scheme == "file")
                return FailureWords{"Brevanta does not open files from this computer",
                                    "Only web addresses that start with http:// or https:// can be opened. Serve "
                                    "the file from a local web server to see it here."};
            return FailureWords{"Brevanta cannot open " + (scheme.empty() ? std::string("this kind of") : scheme + ":") +
                                    " addresses",
                                "Only web addresses that start with http:// or https:// can be opened."};
        }
        default:
            if (IsTlsFailure(*failure.code))
                return FailureWords{"A secure connection to " + server + " could not be made",
                                    "The server's certificate or its secure connection was not accepted, so the page "
                                    "was not loaded. Check the address; if it is right, the site has to fix its "
                                    "certificate."};
            break;
    }
    return std::nullopt;
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string FormatByteSize(std::uint64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    std::string_view d(digits, static_cast<size_t>(end - digits));
    std::string out;
    for (size_t i = 0; i < d.size(); ++i) {
        if (i != 0 && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    out += n == 1 ? " byte" : " bytes";
    if (n >= 1024) {
        static constexpr std::string_view kUnits[] = {"KB", "MB", "GB"};
        double x = static_cast<double>(n) / 1024.0;
        size_t unit = 0;
        while (unit + 1 < std::size(kUnits) && std::round(x * 10.0) >= 10240.0) {
            x /= 1024.0;
            ++unit;
        }
        char num[64];
        auto r = std::to_chars(num, num + sizeof num, x, std::chars_format::fixed, 1);
        out += " (";
        out.append(num, r.ptr);
        out += ' ';
        out += kUnits[unit];
        out += ')';
    }
    return out;
}

std::string FileNameFromUrl(std::string_view address) {
    std::string_view cut = address.substr(0, address.find_first_of("?#"));
    size_t scheme = cut.size() >= 3 ? cut.find("://") : std::string_view::npos;
    size_t last = cut.rfind('/');
    if (scheme == std::string_view::npos || last == std::string_view::npos || last == scheme + 1 ||
        last == scheme + 2)
        return std::string(address);
    std::string_view name = cut.substr(last + 1);
    if (name.empty()) return std::string(address);
    return std::string(name);
}

std::string FileKindName(std::string_view type) {
    struct Entry {
        std::string_view type, name;
    };
    static constexpr Entry kExact[] = {
        {"application/pdf", "a PDF document"},
        {"application/zip", "a ZIP archive"},
        {"application/x-zip-compressed", "a ZIP archive"},
        {"application/x-gzip", "a gzip archive"},
        {"application/gzip", "a gzip archive"},
        {"application/x-bzip2", "a bzip2 archive"},
        {"application/x-tar", "a tar archive"},
        {"application/vnd.rar", "a RAR archive"},
        {"application/x-rar-compressed", "a RAR archive"},
        {"application/x-7z-compressed", "a 7-Zip archive"},
        {"application/json", "JSON data"},
        {"application/xml", "an XML document"},
        {"text/xml", "an XML document"},
    };
    static constexpr Entry kPrefixes[] = {
        {"image/", "an image"}, {"video/", "a video"}, {"audio/", "a sound file"},
        {"font/", "a font"},    {"text/", "a text file"},
    };
    for (const Entry& e : kExact)
        if (type == e.type) return std::string(e.name);
    for (const Entry& e : kPrefixes)
        if (type.substr(0, e.type.size()) == e.type) return std::string(e.name);
    return "a file";
}

std::string DarkPage(std::string_view title, std::string_view body) {
    std::string out = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
    out += title;
    out += "</title>";
    out += kDarkStyle;
    out += "</head><body>";
    out += body;
    out += "</body></html>";
    return out;
}

std::string ErrorPage(std::string_view address, const FetchFailure& failure) {
    const std::optional<FailureWords> words = failure.code ? WordsForFailure(address, failure) : std::nullopt;
    std::string body = "<h1>";
    body += words ? EscapeHtml(words->headline) : std::string("This page can't be opened");
    body += "</h1><p><code>";
    body += EscapeHtml(address);
    body += "</code></p><p>";
    body += EscapeHtml(words ? words->advice : failure.text);
    body += "</p>";
    if (failure.code) {
        // For reports: the one name that says exactly which failure this was.
        body += "<p><small>Error code: ";
        body += Core::ErrorName(*failure.code);
        body += "</small></p>";
    }
    return DarkPage("Can't open this page", body);
}

std::string DownloadPage(std::string_view address, std::string_view type, ByteSize size, std::uint64_t received,
                         ByteSize compressed) {
    std::string name = FileNameFromUrl(address);
    std::string size_text;
    if (size.known) {
        size_text = FormatByteSize(size.value);
    } else {
        size_text = received != 0 ? "at least " + FormatByteSize(received)
                                  : std::string("not known before the file is downloaded");
        if (compressed.known) size_text += "; " + FormatByteSize(compressed.value) + " sent compressed";
    }
    std::string body = "<h1>" + EscapeHtml(name) + "</h1><p>This is " + FileKindName(type) +
                       ", not a web page, and Brevanta shows only web pages. Saving files is not available "
                       "yet.</p><p>Type: <code>" +
                       EscapeHtml(type) + "</code></p><p>Size: " + size_text + "</p><p><code>" + EscapeHtml(address) +
                       "</code></p>";
    return DarkPage(EscapeHtml(name), body);
}

std::string TextPreviewPage(std::string_view address, std::string_view text, std::string_view charset, bool cut,
                            ByteSize size) {
    bool charset_ok = !charset.empty();
    for (char c : charset)
        if (!IsCharsetByte(c)) charset_ok = false;
    // The text's bytes are copied in as they came, so the page declares their charset; a
    // text that names none is read as UTF-8.
    std::string out = "<!DOCTYPE html><html><head><meta charset=\"";
    out += charset_ok ? charset : std::string_view("utf-8");
    out += "\">";
    out += "<title>";
    out += EscapeHtml(FileNameFromUrl(address));
    out += "</title></head><body>";
    if (cut) {
        out += "<p>Brevanta shows the first " + FormatByteSize(text.size()) + " of this file";
        if (size.known) out += ", which has " + FormatByteSize(size.value);
        out += ".</p>";
    }
    out += "<pre style=\"word-wrap:break-word;white-space:pre-wrap\">";
    // A long text goes in blocks of lines, so a frame lays out and draws the blocks in
    // view and not the whole file; each block ends after a line break, which adds no line.
    std::size_t lines = 0, start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\n' || ++lines % kPreviewBlockLines != 0) continue;
        out += "<div>" + EscapeHtml(text.substr(start, at + 1 - start)) + "</div>";
        start = at + 1;
    }
    if (start == 0) out += EscapeHtml(text);
    else if (start < text.size()) out += "<div>" + EscapeHtml(text.substr(start)) + "</div>";
    out += "</pre></body></html>";
    return out;
}

Core::TextResult<std::string> InternalPage(std::string_view address, std::string_view profile_folder) {
    if (EqualsIgnoreAsciiCase(address, "brevanta:newtab")) return DarkPage("New tab", "");
    if (EqualsIgnoreAsciiCase(address, "about:blank")) return std::string(kBlankPage);
    if (EqualsIgnoreAsciiCase(address, "brevanta:about")) return DarkPage("About Brevanta", AboutBody(profile_folder));
    if (StartsWithIgnoreAsciiCase(address, kSearchPrefix)) {
        std::string text = "Searching is not available yet. \"";
        text += DecodeSearchQuery(address);
        text += "\" is not a web address; type one such as https://example.com/.";
        return Core::Unexpected(std::move(text));
    }
    std::string text = "Brevanta has no page called ";
    text += address;
    text += '.';
    return Core::Unexpected(std::move(text));
}

}  // namespace Oskeldar::Brevanta::Browser
