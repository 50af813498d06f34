#pragma once
// What a fetched document is: its declared type's essence and charset, a type sniffed
// from the first bytes when none is usable, and whether it is HTML, text or a file.
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Browser {

struct DocumentClass {
    std::string type;  // effective type, lower case
    bool sniffed = false;
    bool is_html = false;
    bool is_text = false;
};

// "type/subtype" of a Content-Type value, or empty when it has no such form.
std::string_view MimeEssence(std::string_view content_type) noexcept;
// The value of the first charset parameter, quotes removed; empty when none.
std::string_view ContentTypeCharset(std::string_view content_type) noexcept;
// The type the body's first 1445 bytes suggest.
std::string_view SniffUnknownType(std::string_view body) noexcept;
DocumentClass ClassifyDocument(std::string_view content_type, std::string_view body);
// Whether a response of this type is read as a document (HTML, text, or unknown).
bool IsDocumentType(std::string_view content_type) noexcept;

}  // namespace Oskeldar::Brevanta::Browser
