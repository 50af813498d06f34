#include "Compile/PageCompile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Cascade/CascadeDriver.h"
#include "Cascade/CascadeRun.h"

#include "Cascade/CascadeMemory.h"
#include "Compile/Counters.h"
#include "Compile/DomView.h"
#include "Compile/FragmentTarget.h"
#include "Compile/ImageCollection.h"
#include "Compile/NodeTable.h"
#include "Compile/ParseDocument.h"
#include "Compile/SheetCollection.h"
#include "Compile/StyleResolution.h"
#include "Compile/UrlResolution.h"
#include "Compile/ViewportMeta.h"
#include "Css/PhaseTimer.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {

using Core::Error;
using Core::Fail;

namespace {

constexpr std::uint32_t kStyleContextSlot = 4, kUserAgentSlot = 5, kAuthorSheetsSlot = 6, kCascadeSlot = 12,
                        kNodeWalkSlot = 24, kWholeCompileSlot = 33;

Untranslated NoteRecord(const Html::ParseNote& note) {
    Untranslated u;
    u.source = kFromDocument;
    u.code = note.code;
    u.node = note.node == Html::kNone ? -1 : static_cast<std::int32_t>(note.node);
    u.offset = note.offset;
    return u;
}

}  // namespace

CompileFault::CompileFault(Core::Error error)
    : std::runtime_error(std::string("page compile: ") + std::string(Core::ErrorName(error))), code(error) {}

Untranslated ReportRecordOf(std::uint8_t kind, std::uint32_t sheet, std::uint32_t offset, std::uint32_t value,
                            std::uint64_t text, const std::vector<std::int32_t>& sheetOwners) {
    Untranslated u;
    u.source = kFromStyle;
    u.code = kind;
    u.node = sheet < sheetOwners.size() ? sheetOwners[sheet] : -1;
    u.sheet = static_cast<std::int32_t>(sheet);
    u.offset = offset;
    u.text = text;
    switch (kind) {
        case 0:
        case 10: u.detail = static_cast<std::uint8_t>(value); break;
        case 1: case 6: case 7: case 8: case 9: case 14:
            u.index = value == 0 ? -1 : static_cast<std::int32_t>(value);
            break;
        case 2: case 3: case 4: case 5: case 11: u.property = static_cast<std::uint16_t>(value); break;
        case 12:
        case 13: u.index = static_cast<std::int32_t>(value); break;
        default: break;
    }
    return u;
}

Core::Result<CompiledPage> CompilePage(CompiledPage&& given, const PageSource& source, std::string_view* component) {
    CompiledPage page = std::move(given);
    if (!page.document || !page.view) return Fail(Error::InvalidStructure);  // a page without its parsed document
    const Html::DomStorage& document = *page.document;
    DomView& view = *page.view;
    const Quorvane::ArenaBackend* backend = page.memory.backend ? page.memory.backend : Quorvane::VirtualMemoryBackend();

    // 1. The effective viewport.
    page.viewport = ApplyViewportMeta(document, source.viewport);
    page.viewportChanged = page.viewport.width != source.viewport.width;

    // 2-3. The style context and the user-agent sheet.
    {
        Css::PhaseTimer timer(kStyleContextSlot);
        if (page.memory.styleContext) page.memory.styleContext->Reset();
        else page.memory.styleContext = std::make_unique<Css::StyleContext>(Css::StyleContext::Create(Css::StyleLimits::Defaults(), backend));
    }
    Css::StyleContext& context = *page.memory.styleContext;
    if (!context.HasStorage()) throw CompileFault(Error::ArenaFull);
    {
        Css::PhaseTimer timer(kUserAgentSlot);
        if (const Core::Status s = Css::ParseUserAgentSheet(context, document.quirks != 0); !s)
            throw CompileFault(s.Code());
        context.quirksMode = document.quirks != 0;
    }

    // 4. The base URL.
    page.baseUrl = source.url;
    if (document.hasBaseHref)
        if (auto resolved = ResolveUrl(source.url, document.AttributeTextBuffer(document.baseHref))) page.baseUrl = std::move(*resolved);

    // 5-6. Author sheets.
    {
        Css::PhaseTimer timer(kAuthorSheetsSlot);
        SheetCollector collector(context, source, page);
        if (const Core::Status s = collector.Collect(document, page.baseUrl); !s) return Fail(s.Code());
    }
    page.untranslatedSheetsEnd = static_cast<std::uint32_t>(page.untranslated.size());

    // 7. Picture choices, which the presentational hints read.
    view.selectedSources = SelectPictureSources(page, source, context);
    {
        const IndicatedPart part = FindIndicatedPart(view, source.fragment);
        view.target = part.kind == IndicatedKind::Element ? part.element : kNoElement;
    }

    // 8-10. The cascade.
    const std::uint32_t elements = view.ElementCount();
    {
        Css::PhaseTimer timer(kCascadeSlot);
        if (!page.memory.cascade) {
            page.memory.cascade = std::make_unique<Css::CascadeMemory>();
            page.memory.cascade->Create(Css::CascadeLimits::ForDocument(elements), backend);
        }
        page.memory.cascade->ResetForDocument(elements);
    }
    Css::CascadeMemory& cascade = *page.memory.cascade;
    // Measured containers sorted by element for the cascade's binary search; a later entry
    // for the same element wins.
    std::vector<Css::ContainerSize> containers;
    containers.reserve(source.measurements.size());
    for (const MeasuredSize& m : source.measurements) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &m.fontSize, 4);
        containers.push_back(Css::ContainerSize{m.element, m.inlineSize, m.blockSize, bits});
    }
    std::stable_sort(containers.begin(), containers.end(),
                     [](const Css::ContainerSize& a, const Css::ContainerSize& b) { return a.element < b.element; });
    for (std::size_t i = containers.size(); i-- > 1;)
        if (containers[i - 1].element == containers[i].element) containers.erase(containers.begin() + std::ptrdiff_t(i - 1));
    const std::uint8_t variantMode = source.variants ? static_cast<std::uint8_t>(source.variants()) : 0;
    const Css::StyleEnvironment environment{page.viewport.width, page.viewport.height, page.viewport.font_size,
                                            containers.data(), static_cast<std::uint32_t>(containers.size()),
                                            variantMode, source.customPropertyTextBudget,
                                            page.viewport.media_preferences};
    if (const Core::Status s = ResolveElementStyles(context, view, cascade, environment); !s) {
        if (component) {
            const std::string_view style = context.FirstFullTable();
            *component = !style.empty() ? style : cascade.OverflowName();
        }
        return Fail(s.Code());
    }
    {
        const Css::CascadeOutput& out = cascade.Output();
        page.asksMeasuringTranslation = (out.passFlags & Css::kPassNoMoreVariants) != 0;
        page.dependsOnMeasurements = (out.passFlags & Css::kPassHasContainerConditions) != 0;
        page.matchesTarget = false;
        for (std::uint32_t i = 0; i < context._compounds.count && !page.matchesTarget; ++i)
            page.matchesTarget = (context._compounds.items[i].flags & Css::kCompoundTarget) != 0;
        if (page.dependsOnMeasurements) {
            constexpr std::uint16_t kContainerType = 134, kSize = 351, kInlineSize = 168;
            const std::uint16_t sized[] = {kSize, kInlineSize};
            for (std::uint32_t e = 0; e < elements; ++e)
                if (Css::HasKeyword(out, e, kContainerType, sized, 2)) page.sizeDependent.push_back(e);
        }
    }

    // 11. Owners of the style attributes, notes, reports, then the node walk.
    {
        Css::PhaseTimer timer(kNodeWalkSlot);
        for (std::uint32_t e = 0; e < elements; ++e)
            if (view.styleAttribute[e] != kNoElement) page.sheetOwners.push_back(static_cast<std::int32_t>(view.elements[e]));
        for (std::uint32_t i = 0; i < document.noteCount; ++i) page.untranslated.push_back(NoteRecord(document.views.notes.data[i]));
        page.untranslatedNotesEnd = static_cast<std::uint32_t>(page.untranslated.size());
        for (const Css::ReportRecord& r : context._reports)
            page.untranslated.push_back(ReportRecordOf(r.kind, r.a, r.b, r.c, r.extra, page.sheetOwners));
        page.untranslatedReportsEnd = static_cast<std::uint32_t>(page.untranslated.size());
        CounterScope counters(view, cascade.Output(), context);
        if (const Core::Status s = BuildCompiledNodes(page, context, cascade.Output(), counters); !s) {
            if (s.Code() == Error::ArenaFull) throw CompileFault(Error::ArenaFull);
            return Fail(s.Code());
        }
    }

    // 13. Images and models.
    CollectImages(page, source);

    // 14. Keep what recent pages needed.
    context.TrimAfterPage();
    cascade.TrimAfterDocument();
    return page;
}

Core::Result<CompiledPage> ParseAndCompile(std::span<const unsigned char> html, const PageSource& source, CompileMemory&& memory,
                                           std::string_view* component) {
    Css::PhaseTimer timer(kWholeCompileSlot);
    auto parsed = Html::ParseDocument(html, std::move(memory), component, source.transportCharset);
    if (!parsed) return Fail(parsed.error());
    return CompilePage(std::move(*parsed), source, component);
}

Core::Result<CompiledPage> CompileParsed(CompiledPage&& page, const PageSource& source, std::string_view* component) {
    Css::PhaseTimer timer(kWholeCompileSlot);
    return CompilePage(CompiledPage::ResetToParsed(std::move(page)), source, component);
}

}  // namespace Oskeldar::Brevanta::Compile
