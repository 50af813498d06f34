// The analysis phase: the fixed sequence of per-element passes that fills the element
// table before the line list is built. Steps whose analyses are not built yet keep
// their defaults from the pre-pass.
#include <algorithm>
#include <cmath>

#include "Cascade/CascadeDriver.h"
#include "Cascade/CascadeMemory.h"
#include "Compile/DomView.h"
#include "Css/CssVocabulary.h"
#include "Css/PhaseTimer.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Fills the element table in a fixed order: elements are built, styles resolved, boxes analysed
// and container sizes collected, and last come SVG roots and nested documents. The style pass
// walks the elements by index and copies font values from the parent's row, so a parent has to
// stand before its children. Later passes read the box classes, positions and sizes that earlier
// ones left in shared per-element columns. A style that cannot be carried over is reported and the
// walk goes on; only a failed element build ends the analysis early.
struct Ids {
    std::uint16_t width = PropertyId("width"), display = PropertyId("display"),
                  containerType = PropertyId("container-type");
    std::uint16_t fitContent = KeywordId("fit-content"), size = KeywordId("size"),
                  inlineSize = KeywordId("inline-size");
    std::uint8_t wbr = Html::ElementNames::Lookup(1, "wbr").value_or(0),
                 details = Html::ElementNames::Lookup(1, "details").value_or(0);
    std::uint16_t open = Html::AttributeNames::Id("open").value_or(0);
};
const Ids& Id() {
    static const Ids ids;
    return ids;
}

}  // namespace

Core::Status Translator::Analyze() {
    {
        Css::PhaseTimer timer(kTimingPrePass);
        const Core::Status built = BuildElements();
        if (!built) return built;
    }
    {
        Css::PhaseTimer timer(kTimingStyleResolution);
        ResolveStyles();
    }
    {
        Css::PhaseTimer timer(kTimingElementAnalysis);
        AnalyzeElements();
        CollectContainerSizes();
    }
    Css::PhaseTimer timer(kTimingNestedDocuments);
    TranslateSvgRoots();
    RunNestedDocuments();
    return Core::Status::Ok();
}

// Elements can share a cascade row, so a row is checked once per group, and its unhandled
// properties are reported on the first element that uses it. Row numbers past the end of the seen
// column are skipped.
void Translator::ReportUnhandledRows(std::uint32_t e, Column<std::uint8_t>* seen) {
    const Css::CascadeEntry* entry = _entry[e];
    if (!entry || !_cascade) return;
    for (std::uint32_t g = 1; g <= 3; ++g) {
        const std::uint32_t r = g == 1 ? entry->layoutRow : g == 2 ? entry->boxRow : entry->textRow;
        if (r >= seen[g - 1].size() || seen[g - 1][r]) continue;
        seen[g - 1][r] = 1;
        const Css::EntrySpan row = _cascade->Group(g).Row(r);
        for (std::uint32_t k = 0; k < row.count; ++k) {
            const std::uint16_t p = row.items[k].property;
            // The bound is tested first, so an id of 428 or more does not index the handled table
            // and counts as unhandled.
            if (p < 428 && _slotMap->handled[g - 1][p]) continue;
            ReportUntranslated(0, e, p, row.items[k].value, std::int32_t(r));
            // The group number is written into the last record of the list, so this has to follow
            // directly on the report.
            _out->untranslated.back().detail = std::uint8_t(g);
        }
    }
}

void Translator::ResolveStyles() {
    const Ids& id = Id();
    Column<std::uint8_t> seen[3] = {Column<std::uint8_t>(&_arena), Column<std::uint8_t>(&_arena),
                                    Column<std::uint8_t>(&_arena)};
    if (_cascade)
        for (std::uint32_t g = 1; g <= 3; ++g) seen[g - 1].assign(_cascade->Group(g).rows.count, 0);
    _rowSeen4.assign(_cascade ? _cascade->Group(3).rows.count : 0, 0);
    const std::uint32_t n = Count();
    const bool quirks = _page && _page->document && _page->document->quirks;
    ResetFontMemo(n);
    MarkInvisible();
    for (std::uint32_t e = 0; e < n; ++e) {
        const std::uint32_t parent = _parent[e];
        // These elements take the parent's computed font values and are then classified, with no
        // style work of their own. Without a parent the font columns keep what they held before.
        if (Namespace(e) == 0 || IsHtml(e, id.wbr)) {
            if (parent != kNoIndex) {
                _fontSize[e] = _fontSize[parent];
                _fontSizeMode[e] = _fontSizeMode[parent];
                _lineHeightPx[e] = _lineHeightPx[parent];
                _chPx[e] = _chPx[parent];
                _fontWeight[e] = _fontWeight[parent];
                _textStyle[e] = _textStyle[parent];
                // Only a wbr arrives here with a namespace other than 0. It drops the inherited
                // letter spacing, while namespace 0 keeps the parent's.
                if (Namespace(e) != 0) _textStyle[e].letterSpacing = 0;
            }
            _position[e] = 0;
            ClassifyBox(e);
            continue;
        }
        ReportUnhandledRows(e, seen);
        if (_entry[e] && _entry[e]->variantCount != 0) ReportUntranslated(3, e, 0, CssValue{});
        ComputeFontMetrics(e);
        ComputeTextStyle(e);
        ResolveTextAlign(e);
        // A placeholder needs the font and text values computed above, but leaves before the
        // position and box steps.
        if (_nodes->pseudo[_node[e]] == 3) {
            AnalysePlaceholder(e);
            continue;
        }
        _position[e] = parent == kNoIndex ? 0 : PositionKind(e);
        ClassifyBox(e);
        AnalyseBoxStyle(e);
        const std::uint8_t role = _tableRole[e];
        if (role == 8) {
            _boxClass[e] = 0;
            if (_width[e].kind != 1) ReportUnsupported(e, id.width);
        } else if (role >= 1 && role <= 3) {
            // An automatic width on a table shrinks to the content in CSS, so it becomes
            // fit-content unless a size keyword is already set.
            if (_width[e].kind == 1 && _sizeKeywords[e][0] == 0) _sizeKeywords[e][0] = id.fitContent;
            if (role == 1 && _boxClass[e] == 3) ReportUnsupported(e, id.display);
        } else if (role == 6) {
            Length& w = _width[e];
            // A mix of pixels and a percentage has no form in the engine's cell sizes.
            if (w.kind == 2 && w.px != 0 && w.fraction != 0) {
                ReportUnsupported(e, id.width);
                w = Length{1, 0, 0};
            }
            // The table cell height box sizing quirk: in quirks mode a cell's height is its
            // border box's, whatever its box-sizing.
            Length& h = _height[e];
            // Sides 1 and 3 are top and bottom. A content-box cell of height 100 with borders of 1
            // and paddings of 5 becomes 100 - 12 = 88. Percentage paddings are left out of the
            // sum, and the result stops at 0.
            if (quirks && !_borderBox[e] && h.kind == 2 && h.fraction == 0) {
                double extra = _borders[e][1] + _borders[e][3];
                for (int side : {1, 3})
                    if (PixelLength(_paddings[e].v[side])) extra += _paddings[e].v[side].px;
                h.px = std::max(0.0, h.px - extra);
            }
        }
        // CSS computes an automatic margin on a float as zero; kind 1 is automatic, kind 2 a
        // length.
        if ((_floatSide[e] & 3) != 0)
            for (Length& m : _margins[e].v)
                if (m.kind == 1) m = Length{2, 0, 0};
    }
    NumberListItems();
    PromoteBlockInInline();
    ResolveContainingBlocks();
    MarkClosedDetails();
    ResolveTableBorders();
}

// Needs the box classes and positions of the style loop, so it runs after it. A details element
// counts as closed unless its own node carries the open attribute. A closed one is flagged when it
// is a plain, suitably positioned box, and reported otherwise.
void Translator::MarkClosedDetails() {
    const Ids& id = Id();
    const Html::DomStorage* doc = _page->document.get();
    for (std::uint32_t e = 0; e < Count(); ++e) {
        if (id.details == 0 || !IsHtml(e, id.details)) continue;
        const std::uint32_t row = _node[e];
        if (doc && _nodes->pseudo[row] == 0 && id.open != 0 && doc->FindAttribute(_nodes->node[row], id.open, {}).found)
            continue;
        if (_innerLayout[e] == 0 && _boxClass[e] == 1 && _position[e] != 3 && _position[e] != 4)
            _detailsFlag[e] = 1;
        else
            ReportUnsupported(e, id.display);
    }
}

void Translator::AnalyzeElements() {
    // Sizing, replaced content, nested documents and margin collapsing come with their
    // own analyses; until then the pre-pass values stand.
    BuildInlineRuns();
    ApplyLineClamps();
    ApplyBidiControls();
    ResolveUsedSizes();
    for (std::uint32_t e = 0; e < Count(); ++e)
        if (_innerLayout[e] == 3 || _innerLayout[e] == 4) SizeReplaced(e);
    CollapseMargins();
}

void Translator::CollectContainerSizes() {
    const Ids& id = Id();
    if (id.containerType == 0 || !_present[id.containerType]) return;
    const bool queries = _cascade && (_cascade->passFlags & Css::kPassHasContainerConditions);
    const Compile::DomView* view = _page->view.get();
    for (std::uint32_t e = 0; e < Count(); ++e) {
        const std::uint32_t row = _node[e];
        if (Namespace(e) == 0 || _nodes->pseudo[row] != 0 || _boxClass[e] == 2) continue;
        const CssValue v = Value(e, id.containerType);
        if (v.kind != CssValueKind::Keyword || (v.a != id.size && v.a != id.inlineSize)) continue;
        const bool both = v.a == id.size;
        // NaN marks a used size that is not known. An inline-size container needs its width alone,
        // a size container both axes.
        if (std::isnan(_usedWidth[e]) || (both && std::isnan(_usedHeight[e]))) {
            auto [a, b] = ReportKey(id.containerType, v);
            // The extra bit sets this key apart from an ordinary report of the same property and
            // value, so that neither suppresses the other.
            if (_reported.Insert(a | (1ull << 56), b)) {
                ReportUntranslated(1, e, id.containerType, v);
                _out->untranslated.back().detail = 0;
            }
        }
        // The reports above are made either way; sizes are handed out only when the cascade holds
        // container conditions to test them.
        if (!queries) continue;
        const std::uint32_t node = _nodes->node[row];
        ContainerSize c;
        c.element = view && node < view->elementOf.size() ? view->elementOf[node] : Compile::kNoElement;
        c.inlineSize = std::isnan(_altWidth[e]) ? -1.0f : float(_altWidth[e]);
        // -1 stands for a size that queries cannot use. An inline-size container with a known
        // height of 200 still gives -1 here.
        c.blockSize = both && !std::isnan(_usedHeight[e]) ? float(_usedHeight[e]) : -1.0f;
        c.fontSize = float(_fontSize[e]);
        _out->containerSizes.push_back(c);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
