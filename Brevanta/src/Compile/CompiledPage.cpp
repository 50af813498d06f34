#include "Compile/CompiledPage.h"

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Compile/DomView.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {

bool SameMeasurements(const std::vector<MeasuredSize>& a, const std::vector<MeasuredSize>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].element != b[i].element || !(a[i].inlineSize == b[i].inlineSize) ||
            !(a[i].blockSize == b[i].blockSize) || !(a[i].fontSize == b[i].fontSize))
            return false;
    return true;
}

CompileMemory::CompileMemory() : CompileMemory(Quorvane::VirtualMemoryBackend()) {}
CompileMemory::CompileMemory(const Quorvane::ArenaBackend* b) : backend(b) {}
CompileMemory::~CompileMemory() = default;

CompileMemory::CompileMemory(CompileMemory&& other) noexcept
    : backend(other.backend),
      documentStorage(std::move(other.documentStorage)),
      styleContext(std::move(other.styleContext)),
      cascade(std::move(other.cascade)) {}

void CompileMemory::Release() noexcept {
    // Each part's destructor returns its arena to the backend before the record goes.
    documentStorage.reset();
    styleContext.reset();
    cascade.reset();
}

CompileMemory& CompileMemory::operator=(CompileMemory&& other) noexcept {
    if (this == &other) return *this;
    Release();
    backend = other.backend;
    documentStorage = std::move(other.documentStorage);
    styleContext = std::move(other.styleContext);
    cascade = std::move(other.cascade);
    return *this;
}

CompiledPage::CompiledPage() = default;
CompiledPage::~CompiledPage() = default;
CompiledPage::CompiledPage(CompiledPage&&) noexcept = default;
CompiledPage& CompiledPage::operator=(CompiledPage&&) noexcept = default;

CompiledPage CompiledPage::ResetToParsed(CompiledPage&& page) {
    CompiledPage out;
    out.memory = std::move(page.memory);
    out.document = std::move(page.document);
    out.view = std::move(page.view);
    if (out.view) out.view->selectedSources.clear();  // chosen again by the next compile
    return out;
}

std::uint32_t CompiledPage::StyleIndex(std::uint32_t row) const noexcept {
    if (row >= nodes.Size() || nodes.pseudo[row] != 0 || !view) return 0;
    const std::uint32_t node = nodes.node[row];
    if (node >= view->elementOf.size() || view->elementOf[node] == kNoElement) return 0;
    return view->elementOf[node] + 1;
}

const Css::CascadeEntry* CompiledPage::CascadeEntry(std::uint32_t row) const noexcept {
    if (row >= nodes.Size() || !view || !memory.cascade) return nullptr;
    const std::uint32_t node = nodes.node[row];
    if (node >= view->elementOf.size()) return nullptr;
    const std::uint32_t element = view->elementOf[node];
    if (element == kNoElement) return nullptr;
    const Css::CascadeOutput& output = memory.cascade->Output();
    if (nodes.pseudo[row] != 0) return Css::FindEntry(output, element, nodes.pseudo[row]);
    if (element >= output.entries.count) return nullptr;
    return &output.entries.items[element];
}

std::uint16_t CompiledPage::SvgPresentationMask(std::uint32_t node) const noexcept {
    if (!view || !memory.cascade || node >= view->elementOf.size()) return 0;
    const std::uint32_t element = view->elementOf[node];
    const Css::CascadeOutput& output = memory.cascade->Output();
    if (element == kNoElement || element >= output.elementWords16.count) return 0;
    return static_cast<std::uint16_t>(output.elementWords16.items[element]);
}

std::string_view CompiledPage::Text(std::uint32_t row) const noexcept {
    if (row >= nodes.Size()) return {};
    const Html::TextRef r = nodes.text[row];
    if (nodes.pseudo[row] != 0) {
        const std::size_t offset = Html::TextOffset(r), length = Html::TextLength(r);
        if (offset > generatedText.size() || length > generatedText.size() - offset) return {};
        return std::string_view(generatedText).substr(offset, length);
    }
    if (!document) return {};
    const std::uint64_t end = std::uint64_t(Html::TextOffset(r)) + Html::TextLength(r);
    if (end > document->nodeTextUsed) return {};
    return document->NodeTextBuffer(r);
}

}  // namespace Oskeldar::Brevanta::Compile
