// Inline runs: the inline-level children of each container grouped into text runs, with
// CSS white-space processing applied to every member's text, line breaks turned into
// text, blank runs removed and line clamps placed on the single run of a clamped box.
// Inline boxes nest as deep as the page does, so their walks keep their own stacks.
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Used as the text of a wbr, and by MakeBreakOnlyRun to give each line of a run made only of
// breaks something to hold.
constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";

struct InlineRunsIds {
    std::uint16_t wrapMode = PropertyId("text-wrap-mode"), clear = PropertyId("clear"),
                  display = PropertyId("display"), lineClamp = PropertyId("line-clamp");
    std::uint16_t nowrap = KeywordId("nowrap");
    std::uint8_t wbr = Html::ElementNames::Lookup(1, "wbr").value_or(0),
                 br = Html::ElementNames::Lookup(1, "br").value_or(0),
                 img = Html::ElementNames::Lookup(1, "img").value_or(0);
    std::uint16_t alt = Html::AttributeNames::Id("alt").value_or(0);
};
const InlineRunsIds& InlineRunsId() {
    static const InlineRunsIds ids;
    return ids;
}

// Text is tested byte by byte. That works for UTF-8, because every byte of a multi-byte character
// lies outside ASCII and can't equal one of these five.
bool Collapsible(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }



}  // namespace

// Tells whether child k joins a text run of container c. In this code box class 2 is an inline
// box, 3 an atomic one, 4 text and 5 a line break or wbr. Inside a container with inner layout 1
// or 2 only text and breaks qualify, since other children are items of their own. Containers with
// any other nonzero inner layout have no runs.
bool Translator::IsInlineLevelFor(std::uint32_t c, std::uint32_t k) const {
    const std::uint8_t b = _boxClass[k];
    if (_innerLayout[c] == 1 || _innerLayout[c] == 2) return b == 4 || b == 5;
    return _innerLayout[c] == 0 && b >= 2 && b <= 5;
}

// True for an out-of-flow box that was inline-level and has both insets auto (kind 1) on at least
// one axis, so its place depends on the text around it. With left set to 0 and top and bottom auto
// it still qualifies, through the vertical axis.
bool Translator::HasStaticAnchor(std::uint32_t e) const {
    if (!OutOfFlow(_position[e])) return false;
    const Length* v = _insets[e].v;
    const bool horizontal = v[0].kind == 1 && v[2].kind == 1, vertical = v[1].kind == 1 && v[3].kind == 1;
    return (horizontal || vertical) && OuterDisplay(e) == 1;
}

// Goes by the display value and not by the box class. The results, 1 for inline-level and 2 for
// the rest, are also what MarkStaticAnchors stores, where 0 means no anchor.
std::uint8_t Translator::OuterDisplay(std::uint32_t e) const {
    return ParseDisplay(Value(e, InlineRunsId().display)).inlineLevel ? 1 : 2;
}

// Splits the children of each container into stretches that share lines and hands every stretch to
// BuildRun. It must run before ApplyLineClamps, which reads the run numbers assigned here.
void Translator::BuildInlineRuns() {
    const std::uint32_t n = Count();
    for (std::uint32_t e = 0; e < n; ++e) {
        if (Namespace(e) == 0 || _innerLayout[e] == 3 || _innerLayout[e] == 4) continue;
        // An inline box starts no runs of its own: its content is collected into the run of the
        // container around it. Class 0 has no box at all.
        if (_boxClass[e] == 0 || _boxClass[e] == 2) continue;
        const auto kids = Children(e);
        const bool flexOrGrid = _innerLayout[e] == 1 || _innerLayout[e] == 2;
        std::size_t i = 0;
        while (i < kids.size()) {
            if (!IsInlineLevelFor(e, kids[i])) {
                ++i;
                continue;
            }
            // Holds the last child known to belong to the run, while j may look further ahead. For
            // text, an out-of-flow box without an anchor, then text, it ends at the second text.
            // If a block follows instead, it stays at the first text and the out-of-flow box
            // remains outside.
            std::size_t last = i;
            for (std::size_t j = i + 1; j < kids.size(); ++j) {
                const std::uint32_t k = kids[j];
                if (flexOrGrid) {
                    if (_boxClass[k] != 4 && _boxClass[k] != 5) break;
                    last = j;
                    continue;
                }
                if (IsInlineLevelFor(e, k)) {
                    last = j;
                    // The clearing break itself still belongs to this run, but the content after
                    // it has to start a new one.
                    if (IsClearingBreak(k)) break;
                    continue;
                }
                // Such a float does not interrupt the text. It is kept inside the stretch so that
                // BuildRun can give it the run's number.
                if (_floatSide[k] & 8) {
                    last = j;
                    continue;
                }
                if (OutOfFlow(_position[k])) {
                    if (HasStaticAnchor(k)) last = j;
                    continue;
                }
                break;
            }
            BuildRun(e, i, last);
            // Resumes right after the last member and not at j, so children that were only looked
            // at get their own turn.
            i = last + 1;
        }
    }
}

// The last collapsed space may sit in an earlier element than the last text, so its owner is
// remembered in lastSpace. Resetting that to -1 keeps a second call from removing another space.
void Translator::RemoveTrailingSpace(RunState& s) {
    if (s.lastSpace < 0) return;
    ScratchText& t = _collapsedText[std::size_t(s.lastSpace)];
    if (!t.empty() && t.back() == ' ') t.pop_back();
    s.lastSpace = -1;
}

// Processes the children from firstAt to lastAt, both included, and then decides the run's fate:
// kept if it has content, kept bare for some boxes, dropped if blank, or rebuilt from its line
// breaks alone.
void Translator::BuildRun(std::uint32_t c, std::size_t firstAt, std::size_t lastAt) {
    const auto kids = Children(c);
    RunState s(&_arena);
    bool hasContent = false, hasBreak = false;
    // This is the index the record will get if it is pushed. The members are stamped with it
    // before anyone knows whether the run survives, so DropInline has to take it back for a blank
    // run.
    const std::uint32_t r = std::uint32_t(_runs.size());
    std::uint32_t items = 0;
    bool holdsInlineBox = false;
    for (std::size_t i = firstAt; i <= lastAt; ++i) {
        const std::uint32_t k = kids[i];
        if (IsInlineLevelFor(c, k)) {
            ++items;
            holdsInlineBox = holdsInlineBox || _boxClass[k] == 2;
            CollectInline(k, r, s, hasContent, hasBreak);
        } else if (HasStaticAnchor(k)) {
            // Remembers that a positioned box sits between the texts. The next line break then
            // gets a text of its own instead of being joined to the text before the box.
            s.pendingAnchor = true;
        } else if (_floatSide[k] & 8) {
            _run[k] = r;
        }
    }
    // A collapsible space at the end of the run is not shown, so it goes. A suppressed space was
    // never written, and there is nothing to remove for it.
    if (s.afterSpace && !s.spaceSuppressed) RemoveTrailingSpace(s);
    // A single break at the very end finishes the last line and does not open another, so "a"
    // followed by one break becomes "a" again.
    if (s.trailingBreaks == 1 && s.lastText >= 0) {
        ScratchText& t = _collapsedText[std::size_t(s.lastText)];
        if (!t.empty() && t.back() == '\n') t.pop_back();
    }
    const std::uint32_t first = kids[firstAt], last = kids[lastAt];
    if (hasContent) {
        // Out-of-flow boxes and floats are not counted in items, so textOnly can hold while the
        // stretch has several children. The single flag below also requires that the first and
        // last child are the same.
        const bool textOnly = Namespace(first) == 0 && _decorations[first] == 0 && items == 1;
        RunRecord rec;
        rec.container = c;
        rec.first = first;
        rec.last = last;
        rec.single = first == last && textOnly ? 1 : 0;
        rec.keepBreaks = hasBreak ? 1 : 0;
        rec.only = -1;
        rec.textOnly = textOnly ? 1 : 0;
        _runs.push_back(rec);
        // Anchors are marked only for a run that is kept for its content. The length adds 1
        // because lastAt is included.
        MarkStaticAnchors(kids.subspan(firstAt, lastAt - firstAt + 1), 0);
        return;
    }
    // A blank run that holds an inline box is kept when the container has flag 0x40, and its
    // members keep their run number. A line break rules this out and leads to the break-only run
    // below.
    if (!hasBreak && holdsInlineBox && (_flags[c] & 0x40)) {
        RunRecord rec;
        rec.container = c;
        rec.first = first;
        rec.last = last;
        _runs.push_back(rec);
        return;
    }
    for (std::size_t i = firstAt; i <= lastAt; ++i) {
        const std::uint32_t k = kids[i];
        if (!IsInlineLevelFor(c, k) || _boxClass[k] == 3) continue;
        DropInline(k);
    }
    // Has to follow the loop above: DropInline clears the run numbers, and MakeBreakOnlyRun then
    // sets them again for the first child and for the break that carries the text.
    if (hasBreak && s.firstBr >= 0) MakeBreakOnlyRun(c, first, last, std::uint32_t(s.firstBr), s.brCount);
}

// Walks one child and its inline descendants in document order. The state s is shared by all calls
// for a run, so spaces collapse across element borders: "a " followed by " b" in another element
// yields "a " and "b".
void Translator::CollectInline(std::uint32_t e, std::uint32_t r, RunState& s, bool& hasContent, bool& hasBreak) {
    const InlineRunsIds& id = InlineRunsId();
    // Visits one element; true when its children are to be walked.
    auto visit = [&](std::uint32_t x) -> bool {
        _run[x] = r;
        switch (_boxClass[x]) {
        case 2: {
            const Sides& pad = _paddings[x];
            const Sides& mar = _margins[x];
            const auto& bor = _borders[x];
            // Horizontal borders, paddings or margins make even an empty inline box count as
            // content, because they take up room on the line. Auto margins count as zero, and the
            // vertical sides are not looked at.
            if (bor[0] != 0 || bor[2] != 0 || !ZeroLength(pad.v[0]) || !ZeroLength(pad.v[2]) ||
                (mar.v[0].kind != 1 && !ZeroLength(mar.v[0])) || (mar.v[2].kind != 1 && !ZeroLength(mar.v[2])))
                hasContent = true;
            return true;
        }
        case 3:
            // An atomic box counts like a visible character: a space after it is kept. Clearing
            // lastText stops a later break from being appended to the text in front of the box.
            hasContent = true;
            s.trailingBreaks = 0;
            s.afterSpace = false;
            s.atLineStart = false;
            s.lastText = -1;
            return false;
        case 5:
            if (IsHtml(x, id.wbr)) {
                // The inserted character would end the collapsing, so both flags are put back
                // afterwards. In "a ", wbr, " b" the space after the wbr is therefore still
                // dropped, just as if the wbr were not there.
                const bool lineStart = s.atLineStart, afterSpace = s.afterSpace;
                CollapseText(x, kZeroWidthSpace, s, hasContent);
                s.atLineStart = lineStart;
                s.afterSpace = afterSpace;
                const std::uint32_t p = _parent[x];
                if (p != kNoIndex && Value(p, id.wrapMode).kind == CssValueKind::Keyword &&
                    Value(p, id.wrapMode).a == id.nowrap)
                    ReportUntranslated(5, x, id.wrapMode, Value(p, id.wrapMode));
                return false;
            }
            hasBreak = true;
            // Spaces before a line break are not shown: "a " and a break give "a" and a newline.
            if (s.afterSpace && !s.spaceSuppressed) RemoveTrailingSpace(s);
            s.afterSpace = false;
            ++s.brCount;
            ++s.trailingBreaks;
            if (s.firstBr < 0) s.firstBr = x;
            // With no text to attach to, at the start of the run or after an atomic box, the
            // newline waits in pendingText. The next CollapseText call picks it up.
            if (s.lastText < 0) {
                s.pendingText.push_back('\n');
                s.pending = x;
            } else {
                const std::uint32_t last = std::uint32_t(s.lastText);
                const std::uint32_t owner = _boxClass[last] == 2 ? last : _parent[last];
                // The newline may join the previous text only if both have the same parent and no
                // positioned box lies between them. Otherwise the break becomes a text of its own,
                // with the decorations of its own ancestors.
                if (s.pendingAnchor || owner != _parent[x]) {
                    // Not = "\n": GCC 12 takes that assignment's inlined copy here for one of 2^63
                    // bytes or more (a false -Wstringop-overflow).
                    _collapsedText[x].assign(1, '\n');
                    _decorations[x] = InheritedDecorations(x);
                    s.lastText = x;
                } else {
                    _collapsedText[last].push_back('\n');
                }
            }
            // Makes the next text drop its leading spaces, since it begins a new line.
            s.atLineStart = true;
            s.pendingAnchor = false;
            // BuildInlineRuns sees only the direct children of the container, so a clearing break
            // nested in an inline box can't end the run. It is reported instead.
            if (IsClearingBreak(x) && _parent[x] != kNoIndex && _boxClass[_parent[x]] == 2)
                ReportUnsupportedValue(x, id.clear, Value(x, id.clear));
            return false;
        default:
            CollapseText(x, TextOf(x), s, hasContent);
            return false;
        }
    };
    // The alternative text of an image shown as an inline box follows its children.
    auto finish = [&](std::uint32_t x) {
        if (!IsHtml(x, id.img) || id.alt == 0) return;
        const Html::DomStorage* doc = _page->document.get();
        const std::uint32_t row = _node[x];
        if (!doc || _nodes->pseudo[row] != 0) return;
        const Html::AttributeLookup a = doc->FindAttribute(_nodes->node[row], id.alt, {});
        if (!a.found) return;
        // CollapseText overwrites the decorations with the inherited ones, so the image's own bits
        // are saved here and added back after the call.
        const std::uint8_t own = _decorations[x];
        CollapseText(x, doc->AttributeValue(a.index), s, hasContent);
        _decorations[x] |= own;
    };
    struct Frame {
        std::uint32_t e, next;
    };
    Column<Frame> stack(&_arena);
    if (visit(e)) stack.push_back({e, 0});
    while (!stack.empty()) {
        const std::uint32_t at = stack.back().e;
        const auto kids = Children(at);
        if (stack.back().next < kids.size()) {
            // The child index is advanced before the push, because the push may move the stack's
            // storage and leave a reference to the old top invalid.
            const std::uint32_t k = kids[stack.back().next++];
            // An anchored box adds no text to the run. It only leaves the mark that keeps the
            // texts before and after it apart.
            if (OutOfFlow(_position[k]) && (HasStaticAnchor(k) || InlineRelativeHolder(k))) {
                s.pendingAnchor = true;
                continue;
            }
            if (visit(k)) stack.push_back({k, 0});
        } else {
            finish(at);
            stack.pop_back();
        }
    }
}

// Applies the white-space rules to one text, continuing from the state the previous texts left. At
// the start of a line, "  a \n b " in a collapsing mode gives "a b ", and the last space goes
// later if the run ends there.
void Translator::CollapseText(std::uint32_t e, std::string_view text, RunState& s, bool& hasContent) {
    _decorations[e] = InheritedDecorations(e);
    // The style comes from the parent for a text or break, and from the element itself for an
    // inline box, which is the case of an image's alternative text.
    const std::uint32_t owner = _boxClass[e] == 2 || _parent[e] == kNoIndex ? e : _parent[e];
    const std::uint8_t mode = _textStyle[owner].whiteSpace;
    // Modes 2 and 3 keep every character. Mode 4 collapses spaces but keeps newlines, which the
    // loop below handles first.
    const bool collapse = mode != 2 && mode != 3;
    const bool zero = _zeroFontSize[owner] != 0;
    ScratchText out(&_arena);
    if (!s.pendingText.empty()) {
        const std::uint32_t p = std::uint32_t(s.pending);
        // Waiting newlines go in front of this text if the break has the same parent. Otherwise
        // they become the text of the break itself, so that they keep its style and decorations.
        if (s.pending >= 0 && _parent[p] != owner) {
            _collapsedText[p] = s.pendingText;
            _decorations[p] = InheritedDecorations(p);
            s.lastText = p;
        } else {
            out = s.pendingText;
        }
        s.pendingText.clear();
        s.pending = -1;
    }
    for (char b : text) {
        if (mode == 4 && b == '\n') {
            // A kept newline replaces the collapsed space before it, so "a \nb" becomes "a\nb"
            // with no space at the line's end.
            if (!out.empty() && out.back() == ' ') out.back() = '\n';
            else out.push_back('\n');
            s.atLineStart = true;
            s.afterSpace = false;
            ++s.trailingBreaks;
        } else if (!collapse || !Collapsible(b)) {
            out.push_back(b);
            s.afterSpace = false;
            s.atLineStart = b == '\n';
            s.trailingBreaks = b == '\n' ? s.trailingBreaks + 1 : 0;
        } else if (!s.atLineStart && !s.afterSpace) {
            // At font size zero the space is not written, but the state moves on as if it were, so
            // a following space of normal size is dropped too. The flag tells the callers of
            // RemoveTrailingSpace that there is nothing to strip.
            s.spaceSuppressed = zero;
            if (!zero) out.push_back(' ');
            s.lastSpace = e;
            s.afterSpace = true;
        }
    }
    // A text that collapsed to nothing leaves lastText alone, so a later break still attaches to
    // the text before it. Spaces and newlines by themselves do not count as content.
    if (!out.empty()) {
        s.lastText = e;
        s.pendingAnchor = false;
        for (char b : out) hasContent = hasContent || (b != ' ' && b != '\n');
    }
    _collapsedText[e] = std::move(out);
}

// Gives break t a text of n zero-width spaces with newlines between them, so n breaks make n
// lines: two breaks give one newline with a zero-width space on each side. The record's only field
// names t as the carrier of that text.
void Translator::MakeBreakOnlyRun(std::uint32_t c, std::uint32_t first, std::uint32_t last, std::uint32_t t,
                                  std::uint32_t n) {
    ScratchText text(&_arena);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i) text.push_back('\n');
        text.append(kZeroWidthSpace);
    }
    _collapsedText[t] = std::move(text);
    const std::uint32_t index = std::uint32_t(_runs.size());
    _run[first] = index;
    _run[t] = index;
    RunRecord rec;
    rec.container = c;
    rec.first = first;
    rec.last = last;
    rec.keepBreaks = 1;
    rec.only = std::int32_t(t);
    _runs.push_back(rec);
}

// Also goes into inline boxes, to a depth of 64. Unlike HasStaticAnchor it accepts block-level
// boxes as well, and stores 2 for them and 1 for inline-level ones.
void Translator::MarkStaticAnchors(std::span<const std::uint32_t> children, std::uint32_t depth) {
    for (std::uint32_t k : children) {
        if (OutOfFlow(_position[k])) {
            const Length* v = _insets[k].v;
            const bool autoAxis = (v[0].kind == 1 && v[2].kind == 1) || (v[1].kind == 1 && v[3].kind == 1);
            _anchorKind[k] = autoAxis || InlineRelativeHolder(k) ? OuterDisplay(k) : 0;
        } else if (_boxClass[k] == 2 && depth < 64) {
            MarkStaticAnchors(Children(k), depth + 1);
        }
    }
}

// Undoes what CollectInline stamped on a blank run. Texts, breaks and inline boxes lose their box,
// while any other box met on the way loses only its run number and its children are not visited.
void Translator::DropInline(std::uint32_t e) {
    Column<std::uint32_t> stack(&_arena);
    stack.push_back(e);
    while (!stack.empty()) {
        const std::uint32_t x = stack.back();
        stack.pop_back();
        _run[x] = kNoIndex;
        const std::uint8_t b = _boxClass[x];
        if (b == 4 || b == 5) {
            _boxClass[x] = 0;
        } else if (b == 2) {
            _boxClass[x] = 0;
            for (std::uint32_t k : Children(x)) stack.push_back(k);
        }
    }
}

// True when the nearest positioned ancestor of a box with position 3 has position 1 and is reached
// through inline boxes or boxless elements only. Any other kind of box on the way up ends the
// search with false.
bool Translator::InlineRelativeHolder(std::uint32_t e) const {
    if (_position[e] != 3) return false;
    for (std::uint32_t a = _parent[e]; a != kNoIndex; a = _parent[a]) {
        if (_boxClass[a] != 0 && _boxClass[a] != 2) return false;
        if (_position[a] != 0) return _position[a] == 1;
    }
    return false;
}

std::uint8_t Translator::InheritedDecorations(std::uint32_t e) const {
    std::uint8_t bits = 0;
    for (std::uint32_t a = _parent[e]; a != kNoIndex; a = _parent[a]) {
        // The bits are added before the stop is tested, so the atomic or out-of-flow ancestor
        // still passes on its own decorations. Those of its ancestors do not reach inside it.
        bits |= _decorations[a];
        if (_boxClass[a] == 3 || OutOfFlow(_position[a])) break;
    }
    return bits;
}

// Places each requested clamp on a run, which works only if the element holds exactly one. With
// several runs the request is reported and no run is changed.
void Translator::ApplyLineClamps() {
    const InlineRunsIds& id = InlineRunsId();
    for (const LineClampRequest& req : _lineClamps) {
        ClampState s;
        FindClampRun(req.element, s, 0);
        const CssValue lines = CssValue::Integer(std::int32_t(std::min<std::uint32_t>(req.lines, INT32_MAX)));
        if (s.multiple) {
            ReportUntranslated(1, req.element, id.lineClamp, lines);
        } else if (s.found && s.lastRun < _runs.size()) {
            ReportUntranslated(12, req.element, id.lineClamp, lines);
            // The clamp is stored in one byte, so a request for 300 lines becomes 255.
            _runs[s.lastRun].clamp = std::uint8_t(std::min<std::uint32_t>(req.lines, 255));
            if (!s.clean) ReportUntranslated(5, req.element, id.lineClamp, lines);
        }
    }
}

void Translator::FindClampRun(std::uint32_t e, ClampState& s, std::uint32_t depth) {
    for (std::uint32_t k : Children(e)) {
        if (OutOfFlow(_position[k]) || _boxClass[k] == 0) continue;
        if (IsInlineLevelFor(e, k)) {
            const std::uint32_t g = _run[k];
            const bool continues = s.found && g == s.lastRun;
            // The search stays clean only while the members carry no float bits in the low two and
            // all belong to the first run found.
            s.clean = s.clean && (_floatSide[k] & 3) == 0 && (continues || !s.found);
            if (!continues && g != kNoIndex) {
                if (s.found) s.multiple = true;
                s.lastRun = g;
                s.found = true;
            }
            continue;
        }
        // Boxes with an inner layout of their own or with flag 0x1 are not searched, and the depth
        // limit bounds the recursion.
        if (_innerLayout[k] != 0 || (_flags[k] & 0x1) || depth >= 63) continue;
        const std::uint32_t before = s.lastRun;
        FindClampRun(k, s, depth + 1);
        // A changed lastRun shows that the clamped text lies inside this child. Its bottom margin
        // must then be zero or auto for the result to count as clean.
        if (s.lastRun != before) {
            const Length& m = _margins[k].v[3];
            s.clean = s.clean && (m.kind == 1 || ZeroLength(m));
        }
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
