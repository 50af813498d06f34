#pragma once
// From HTML bytes, or a page parsed before, to a compiled page for one viewport: the
// effective viewport, the style context with the user-agent and author sheets, the base
// URL, picture choices, every element's style, the node table, what was not carried over,
// and the page's images and models. Loader thread only.
#include <span>
#include <stdexcept>
#include <string_view>

#include "Compile/CompiledPage.h"
#include "Core/Status.h"

namespace Oskeldar::Brevanta::Compile {

// Raised when the backend cannot supply memory for what ordinary input always needs (the
// user-agent sheet, the default text styles): a program fault, not a compile error.
class CompileFault : public std::runtime_error {
public:
    explicit CompileFault(Core::Error error);
    Core::Error code;
};

// On a failure `component`, when given, names the first full table of a cascade failure
// (or the parse's component); the page and its memory are destroyed.
Core::Result<CompiledPage> ParseAndCompile(std::span<const unsigned char> html, const PageSource& source, CompileMemory&& memory,
                                           std::string_view* component = nullptr);
// Compiles a page again with its document, view and memory; everything else is rebuilt.
Core::Result<CompiledPage> CompileParsed(CompiledPage&& page, const PageSource& source, std::string_view* component = nullptr);
Core::Result<CompiledPage> CompilePage(CompiledPage&& page, const PageSource& source, std::string_view* component = nullptr);

// Style reports and document notes as untranslated records.
Untranslated ReportRecordOf(std::uint8_t kind, std::uint32_t sheet, std::uint32_t offset, std::uint32_t value,
                            std::uint64_t text, const std::vector<std::int32_t>& sheetOwners);

}  // namespace Oskeldar::Brevanta::Compile
