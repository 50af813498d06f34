// HTML with style elements, style attributes and linked sheets through the parse, the
// sheet collection, the style resolution and the node walk. The input is the HTML, then,
// after each NUL byte, the text of the sheet "s<i>.css" (i from 0). Malformed markup or CSS
// must never fail a stage; only budget codes may, and an invalid encoding in a sheet.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "Cascade/CascadeMemory.h"
#include "Compile/Counters.h"
#include "Compile/NodeTable.h"
#include "Compile/ParseDocument.h"
#include "Compile/SheetCollection.h"
#include "Compile/StyleResolution.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

using namespace Oskeldar::Brevanta;
using namespace Oskeldar::Brevanta::Compile;

namespace {
bool Budget(Core::Error e) {
    return e == Core::Error::ArenaFull || e == Core::Error::CountOverBudget || e == Core::Error::LengthOverBudget ||
           e == Core::Error::AtomTableFull;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::size_t cut = all.find('\0');
    const std::string_view html = all.substr(0, cut);
    std::map<std::string, std::string> sheets;
    for (int i = 0; cut != std::string_view::npos; ++i) {
        const std::size_t next = all.find('\0', cut + 1);
        sheets["http://f/s" + std::to_string(i) + ".css"] =
            std::string(all.substr(cut + 1, next == std::string_view::npos ? std::string_view::npos : next - cut - 1));
        cut = next;
    }
    auto parsed = Html::ParseDocument(std::span<const unsigned char>(data, html.size()), CompileMemory());
    if (!parsed) {
        if (!Budget(parsed.error())) std::abort();
        return 0;
    }
    CompiledPage page = std::move(*parsed);
    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    if (!Css::ParseUserAgentSheet(context)) std::abort();
    PageSource source;
    source.url = "http://f/page.html";
    source.sheet = [&](std::string_view url) -> std::optional<LoadedSheet> {
        const auto it = sheets.find(std::string(url));
        if (it == sheets.end()) return std::nullopt;
        return LoadedSheet{it->second, it->first, {}};
    };
    SheetCollector collector(context, source, page);
    if (const Core::Status s = collector.Collect(*page.document, source.url); !s) {
        if (!Budget(s.Code()) && s.Code() != Core::Error::InvalidUtf8) std::abort();
        return 0;
    }
    const std::uint32_t n = page.view->ElementCount();
    Css::CascadeMemory memory;
    memory.Create(Css::CascadeLimits::ForDocument(n), Oskeldar::Quorvane::VirtualMemoryBackend());
    memory.ResetForDocument(n);
    const Css::StyleEnvironment environment{390, 844, 16.0f, nullptr, 0, 0};
    if (const Core::Status s = ResolveElementStyles(context, *page.view, memory, environment); !s) {
        if (!Budget(s.Code())) std::abort();
        return 0;
    }
    CounterScope counters(*page.view, memory.Output(), context);
    if (const Core::Status s = BuildCompiledNodes(page, context, memory.Output(), counters); !s && !Budget(s.Code()))
        std::abort();
    for (std::uint32_t r = 0; r < page.nodes.Size(); ++r) {
        if (page.nodes.parent[r] != Html::kNone && page.nodes.parent[r] >= r) std::abort();
        page.Text(r);
    }
    return 0;
}
