#pragma once
// <meta http-equiv="refresh" content="5; url=next.html">: the delay and the address a page
// asks to be replaced by, read as the HTML standard's shared declarative refresh steps
// read the content attribute. Only the first such meta of a document counts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Compile {

class CompiledPage;

struct DeclarativeRefresh {
    std::uint32_t seconds = 0;
    std::string url;  // absolute; the document's own address when the content names none
};

// Absent when the content is not a refresh the standard follows (no delay, a stray
// character before the address, an address that does not resolve).
std::optional<DeclarativeRefresh> ParseDeclarativeRefresh(std::string_view content, std::string_view documentUrl,
                                                          std::string_view baseUrl);

// The refresh of the document's first refresh meta that parses.
std::optional<DeclarativeRefresh> FindDeclarativeRefresh(CompiledPage& page, std::string_view documentUrl);

}  // namespace Oskeldar::Brevanta::Compile
