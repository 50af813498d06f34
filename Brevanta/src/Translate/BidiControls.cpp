// Bidirectional text: the `direction` and `unicode-bidi` of block containers and inline
// elements (with the `dir` attribute and bdi and bdo through the user-agent sheet) become the
// Unicode bidi controls CSS Writing Modes gives them, written into the run's text around the
// content they scope. The engine lays every paragraph out with a left-to-right base, so a
// right-to-left block embeds its whole content at level 1, which draws it as a right-to-left
// paragraph draws it.
#include "Compile/DomView.h"
#include "Css/CssVocabulary.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

struct BidiControlsIds {
    std::uint16_t direction = PropertyId("direction"), unicodeBidi = PropertyId("unicode-bidi");
    std::uint16_t rtl = KeywordId("rtl"), embed = KeywordId("embed"), isolate = KeywordId("isolate"),
                  bidiOverride = KeywordId("bidi-override"), isolateOverride = KeywordId("isolate-override"),
                  plaintext = KeywordId("plaintext");
    std::uint8_t bdi = Html::ElementNames::Lookup(1, "bdi").value_or(0);
    std::uint16_t dir = Html::AttributeNames::Id("dir").value_or(0);
};
const BidiControlsIds& BidiControlsId() {
    static const BidiControlsIds ids;
    return ids;
}

bool Keyword(const Css::CssValue& v, std::uint16_t k) { return k != 0 && v.kind == CssValueKind::Keyword && v.a == k; }

// The controls, in UTF-8.
constexpr std::string_view kLRE = "\u202A", kRLE = "\u202B", kPDF = "\u202C", kLRO = "\u202D", kRLO = "\u202E",
                           kLRI = "\u2066", kRLI = "\u2067", kFSI = "\u2068", kPDI = "\u2069";

struct Controls {
    std::string open, close;
};

}  // namespace

bool Translator::AutoDirection(std::uint32_t e) const {
    const BidiControlsIds& id = BidiControlsId();
    const Html::DomStorage* doc = _page->document.get();
    if (!doc || id.dir == 0 || _nodes->pseudo[_node[e]] != 0) return false;
    const std::uint32_t node = _nodes->node[_node[e]];
    const Html::AttributeLookup a = doc->FindAttribute(node, id.dir, {});
    if (!a.found) return id.bdi != 0 && IsHtml(e, id.bdi);
    // dir is an enumerated attribute: its value is kept as the keyword's index.
    const Html::AttributeValue& value = doc->views.attributeValue.data[a.index];
    if (value.kind != Html::AttributeValueKind::Keyword) return false;
    const auto d = Html::AttributeNames::ValueType(doc->views.elementId.data[node], doc->views.attributeId.data[a.index]);
    if (d.kind != Html::AttributeValueKind::Keyword || value.payload >= d.keywordCount) return false;
    return d.keywords[value.payload] == std::string_view("auto");
}

bool Translator::RightToLeft(std::uint32_t e) const { return Keyword(Value(e, BidiControlsId().direction), BidiControlsId().rtl); }

void Translator::ApplyBidiControls() {
    const BidiControlsIds& id = BidiControlsId();
    if (id.direction == 0 || id.unicodeBidi == 0) return;
    // Pages without a right-to-left element or a bidi scope keep their text byte for byte.
    bool any = false;
    for (std::uint32_t e = 0; e < Count() && !any; ++e)
        any = Namespace(e) != 0 && (RightToLeft(e) || (Value(e, id.unicodeBidi).kind == CssValueKind::Keyword &&
                                                           !Keyword(Value(e, id.unicodeBidi), KeywordId("normal"))));
    if (!any) return;
    auto inlineControls = [&](std::uint32_t e) {
        Controls c;
        const Css::CssValue ub = Value(e, id.unicodeBidi);
        const bool rtl = RightToLeft(e), autoDir = AutoDirection(e);
        if (Keyword(ub, id.embed)) {
            c.open = rtl ? kRLE : kLRE;
            c.close = kPDF;
        } else if (Keyword(ub, id.isolate)) {
            c.open = autoDir ? kFSI : rtl ? kRLI : kLRI;
            c.close = kPDI;
        } else if (Keyword(ub, id.bidiOverride)) {
            c.open = rtl ? kRLO : kLRO;
            c.close = kPDF;
        } else if (Keyword(ub, id.isolateOverride)) {
            c.open = std::string(rtl ? kRLI : kLRI) + std::string(rtl ? kRLO : kLRO);
            c.close = std::string(kPDF) + std::string(kPDI);
        } else if (Keyword(ub, id.plaintext)) {
            c.open = kFSI;
            c.close = kPDI;
        }
        return c;
    };
    for (std::uint32_t r = 0; r < _runs.size(); ++r) {
        const RunRecord& run = _runs[r];
        const std::uint32_t c = run.container;
        std::string pending;
        std::int64_t lastText = -1;
        // Appends a closing control after the last text written, or forgets its opening when
        // no text came since.
        auto close = [&](std::size_t mark, const std::string& control) {
            if (pending.size() > mark) pending.resize(mark);
            else if (lastText >= 0) _collapsedText[std::uint32_t(lastText)].append(control);
        };
        auto visit = [&](auto& self, std::uint32_t m, std::uint32_t depth) -> void {
            if (_run[m] != r) return;
            const std::uint8_t b = _boxClass[m];
            if (b == 4 || b == 5) {
                ScratchText& text = _collapsedText[m];
                if (text.empty()) return;
                if (!pending.empty()) text.insert(0, pending);
                pending.clear();
                lastText = m;
                return;
            }
            if (b != 2 || depth > 62) return;
            const Controls k = inlineControls(m);
            const std::size_t mark = pending.size();
            pending += k.open;
            for (std::uint32_t x : Children(m)) self(self, x, depth + 1);
            if (!k.open.empty()) close(mark, k.close);
        };
        Controls block;
        const Css::CssValue ub = Value(c, id.unicodeBidi);
        if (Keyword(ub, id.plaintext) || AutoDirection(c)) {
            block = {std::string(kFSI), std::string(kPDI)};
        } else if (RightToLeft(c)) {
            block = {std::string(kRLE), std::string(kPDF)};
        }
        if (Keyword(ub, id.bidiOverride) || Keyword(ub, id.isolateOverride)) {
            block.open += RightToLeft(c) ? kRLO : kLRO;
            block.close.insert(0, kPDF);
        }
        pending = block.open;
        for (std::uint32_t m : Children(c))
            if (m >= run.first && m <= run.last) visit(visit, m, 0);
        if (!block.open.empty()) close(0, block.close);
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
