#include <new>

#include "Css/PhaseTimer.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {
constexpr std::string_view kEmptyDocument = "canvas document space=screen blend=display\n";
}

Viewport EffectiveViewport(const Compile::CompiledPage& page, const Viewport& requested) noexcept {
    Viewport copy = requested;
    if (page.viewportChanged) {
        copy.width = page.viewport.width;
        copy.height = page.viewport.height;
    }
    return copy;
}

Core::Result<TranslationOutput> Translate(const Compile::CompiledPage& page, const Viewport& viewport,
                                          TranslateScratch& scratch, const Options& options,
                                          std::span<const FontFaceEntry> fontFaces, std::string buffer, bool full) {
    if (viewport.width == 0 || viewport.width > 65535 || viewport.height == 0 || viewport.height > 65535 ||
        !(viewport.font_size > 0)) {
        std::string().swap(buffer);
        return Core::Fail(Core::Error::LengthOverBudget);
    }
    TranslationOutput output;
    output.text = std::move(buffer);
    output.text.clear();

    const Compile::CompiledNodes& nodes = page.nodes;
    if (nodes.rendered.empty() || nodes.rendered[0] == 0 || nodes.rendered.size() != nodes.Size()) {
        output.text = kEmptyDocument;
        return output;
    }
    std::uint64_t kept = 0;
    for (std::uint8_t k : nodes.rendered) kept += k != 0;
    const TranslateScratch::Reserved block = scratch.Reserve((kept + 16) * 1024);

    const Viewport copy = EffectiveViewport(page, viewport);
    if (!scratch.nested) scratch.nested = std::make_unique<NestedCache>();

    // The translator sits at the block's start; its arena takes the rest.
    constexpr std::uint64_t kHead = (sizeof(Translator) + 63) / 64 * 64;
    Translator* t = nullptr;
    if (block.capacity >= kHead) {
        t = new (block.block) Translator(page, copy, options, fontFaces, output, block.block + kHead,
                                         block.capacity - kHead, scratch.nested.get());
    } else {
        t = new Translator(page, copy, options, fontFaces, output, nullptr, 0, scratch.nested.get());
    }
    struct Release {
        Translator* t;
        bool inBlock;
        ~Release() {
            if (inBlock)
                t->~Translator();
            else
                delete t;
        }
    } release{t, block.capacity >= kHead};

    Core::Status status = t->Analyze();
    if (status && full) {
        {
            Css::PhaseTimer timer(kTimingLineList);
            status = t->BuildLines();
            if (status) t->StackOrder();
        }
        if (status) {
            Css::PhaseTimer timer(kTimingEmission);
            UiDocEmitter(*t).EmitLines();
        }
    }
    output.elementsNotDrawn = t->_pastBudget;
    const std::uint64_t used = kHead + t->_arena.Used() + t->_arena.OverflowBytes();
    if (used > scratch.peak) scratch.peak = used;
    if (!status) return Core::Fail(status.Code());
    return output;
}

Core::Result<TranslationOutput> TranslateInto(const Compile::CompiledPage& page, const Viewport& viewport,
                                              const Options& options, std::span<const FontFaceEntry> fontFaces,
                                              std::string buffer) {
    return Translate(page, viewport, TranslateScratch::ForThread(), options, fontFaces, std::move(buffer), true);
}

Core::Result<std::vector<ContainerSize>> TranslatePage(const Compile::CompiledPage& page, const Viewport& viewport,
                                                       const Options& options,
                                                       std::span<const FontFaceEntry> fontFaces) {
    auto r = Translate(page, viewport, TranslateScratch::ForThread(), options, fontFaces, std::string(), false);
    if (!r) return Core::Fail(r.error());
    return std::move(r->containerSizes);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
