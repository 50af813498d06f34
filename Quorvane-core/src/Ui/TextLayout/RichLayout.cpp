#include "Ui/TextLayout/RichLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Text/Bidi.h"
#include "Ui/Text/CaseMap.h"
#include "Ui/Text/LineBreak.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextLayout/Paragraph.h"
#include "Ui/TextStore/UiTextLayout.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

enum : uint8_t { kGlyph, kSpace, kTab, kBreak, kBoxStart, kBoxEnd, kObject, kAnchor };
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr float kNoLimit = 3.4028235e38f;
// Retries of one line beside floats before it is taken as it is.
constexpr int kMaxFloatTries = 256;

struct Item {
    uint32_t codePoint = 0;
    int32_t glyph = -1;
    uint32_t run = 0;
    uint32_t extra = kNone;
    int32_t prev = -1;
    uint32_t byte = 0;
    float advance = 0, kerning = 0;
    uint8_t type = kGlyph;
    uint8_t breakBefore = 0;
    uint8_t clusterStart = 0;  // starts a grapheme cluster (marked only under overflow-wrap)
    uint8_t visible = 0;
    uint8_t shaped = 0;    // placed by HarfBuzz: kerned already, no ligature records
    uint8_t level = 0;     // embedding level: odd levels are drawn right to left
    uint8_t replaced = 0;  // drawn as U+FFFD: the face has no record for `source`
    uint32_t source = 0;   // the code point before replacement
    float dx = 0, dy = 0;  // the shaper's offset, px, y down
};

struct RichLine {
    uint32_t first = 0, end = 0;
    float width = 0, top = 0, height = 0, baseline = 0, left = 0, avail = 0;
    uint8_t forced = 0, empty = 0, narrowed = 0;
    uint32_t openFirst = 0, openCount = 0;  // boxes open at the line's start, in Scratch::lineOpen
};

struct RichLayoutScratch {
    std::vector<FontRun> runs;
    std::vector<SpanRange> ranges;
    std::vector<DecodedCodePoint> decoded;
    std::vector<PlainGlyph> one;
    std::vector<Item> items, ligated;
    std::vector<uint32_t> boxOrder, open, lineOpen, marks;
    std::vector<uint8_t> anchorDone, present;
    std::vector<float> startX, endX, itemDx, itemDy, boxDx, boxDy, leftEdge, rightEdge;
    std::vector<uint8_t> edgeFlags;
    std::vector<float> contentLo, contentHi, rtlLeft, rtlRight;
    std::vector<uint32_t> boxStack;
    std::vector<uint32_t> shapeCodePoints, shapeRuns, shapeItems;
    std::vector<ShapingStretch> stretches;
    std::vector<ShapedRunGlyph> shaped;
    std::vector<uint8_t> levels, cpLevels, itemLevels;
    std::vector<uint32_t> order;
    std::vector<uint32_t> breakCodePoints, breakItems;
    std::vector<uint8_t> opportunities;
    std::vector<RichLine> lines;
    std::vector<InlineMetrics> runM, boxM, objM;
    std::vector<uint8_t> boxLhm;
    std::vector<float> boxLh;
    std::vector<int32_t> boxParent;
    std::vector<uint32_t> boxRun;
    InlineMetrics root;
};

RichLayoutScratch& RichLayoutStatics() {
    thread_local RichLayoutScratch s;
    return s;
}

// Snaps to 1/64 px toward zero, a thousandth past the value's sign.
float Q64(float x) { return std::trunc(x * 64.0f + (x < 0 ? -0.001f : 0.001f)) / 64.0f; }

bool IsText(uint8_t t) { return t == kGlyph || t == kSpace || t == kTab; }

struct Para {
    const FontFaceView& face;
    const TextLayoutParams& p;
    const SpanStyle* spans;
    uint32_t spanCount;
    const InlineLists& L;
    RichLayoutScratch& s;
    float scale = 1;
    bool collapse = false, keepLF = false, wrap = false, trim = false, nowrapBoxes = false;
    float avail = kNoLimit;
    uint32_t missing = 0;
    bool placed = false;
    uint8_t level = 0;  // the level new items take  // lines were placed around floats, tops and all

    Para(const FontFaceView& f, const TextLayoutParams& params, const SpanStyle* sp, uint32_t n, const InlineLists& l)
        : face(f), p(params), spans(sp), spanCount(n), L(l), s(RichLayoutStatics()) {}

    void Flags() {
        const bool requested = p.wrap == 1 && p.width > 0;
        switch (p.whiteSpace) {
            case 1: collapse = true, keepLF = false, wrap = requested, trim = true; break;
            case 2: collapse = true, keepLF = false, wrap = false, trim = true; break;
            case 3: collapse = false, keepLF = true, wrap = false, trim = false; break;
            case 5: collapse = true, keepLF = true, wrap = requested, trim = true; break;
            default: collapse = false, keepLF = true, wrap = requested, trim = true; break;
        }
        if (p.whiteSpace == 2 && requested)
            for (uint32_t b = 0; b < L.boxCount; ++b)
                if (L.boxes[b].whiteSpace == 1) wrap = nowrapBoxes = true;
        avail = wrap ? p.width : kNoLimit;
    }

    // The span run a run stands for: a fallback run counts as the run it replaces.
    uint32_t Effective(uint32_t run) const {
        for (int guard = 0; run > 0 && run - 1 < spanCount && guard < 8; ++guard) {
            const int32_t parent = spans[run - 1].parent;
            if (parent < 0 || uint32_t(parent) >= run) break;
            run = uint32_t(parent);
        }
        return run;
    }

    // --- Items ---------------------------------------------------------------------------

    bool Open(int32_t box) const {
        return box < 0 || std::find(s.open.begin(), s.open.end(), uint32_t(box)) != s.open.end();
    }
    void Push(uint8_t type, uint32_t extra, float advance, uint32_t byte) {
        Item it;
        it.type = type;
        it.extra = extra;
        it.advance = advance;
        it.byte = byte;
        it.level = level;
        s.items.push_back(it);
    }
    // which: >= 0 the anchors of that box; -1 those whose parent is open or none; -2 all.
    void Anchors(uint32_t pos, int64_t which) {
        for (uint32_t a = 0; a < L.anchorCount; ++a) {
            if (s.anchorDone[a]) continue;
            const InlineAnchorItem& an = L.anchors[a];
            const bool take = which == -2 || (an.byte <= pos && (which >= 0 ? an.parent == which : Open(an.parent)));
            if (!take) continue;
            s.anchorDone[a] = 1;
            Push(kAnchor, a, 0, an.byte);
        }
    }
    void CloseBox(uint32_t pos) {
        const uint32_t b = s.open.back();
        Anchors(pos, b);
        Push(kBoxEnd, b, L.boxes[b].marginEnd + L.boxes[b].edgeEnd, pos);
        s.open.pop_back();
    }
    void OpenBoxes(uint32_t pos, uint32_t& next) {
        while (next < s.boxOrder.size() && L.boxes[s.boxOrder[next]].begin <= pos) {
            const uint32_t b = s.boxOrder[next++];
            Anchors(pos, -1);
            Push(kBoxStart, b, L.boxes[b].marginStart + L.boxes[b].edgeStart, pos);
            s.open.push_back(b);
            if (!(L.boxes[b].end > pos)) CloseBox(pos);
        }
    }
    int32_t LastNonEdge() const {
        for (size_t i = s.items.size(); i-- > 0;) {
            const uint8_t t = s.items[i].type;
            if (t != kBoxStart && t != kBoxEnd && t != kAnchor) return int32_t(i);
        }
        return -1;
    }
    void TrimTrailingSpaces() {
        for (size_t i = s.items.size(); i-- > 0;) {
            const uint8_t t = s.items[i].type;
            if (t == kBoxStart || t == kBoxEnd || t == kAnchor) continue;
            if (t != kSpace) break;
            s.items.erase(s.items.begin() + i);
        }
    }

    void Itemise(std::string_view text) {
        s.items.clear();
        s.open.clear();
        s.anchorDone.assign(L.anchorCount, 0);
        s.boxOrder.resize(L.boxCount);
        for (uint32_t b = 0; b < L.boxCount; ++b) s.boxOrder[b] = b;
        std::sort(s.boxOrder.begin(), s.boxOrder.end(), [&](uint32_t a, uint32_t b) {
            const InlineBoxItem &x = L.boxes[a], &y = L.boxes[b];
            if (x.begin != y.begin) return x.begin < y.begin;
            if (x.end != y.end) return x.end > y.end;
            return a < b;
        });
        DecodeParagraph(text, s.decoded);
        s.shapeCodePoints.clear();
        for (const DecodedCodePoint& d : s.decoded) s.shapeCodePoints.push_back(d.codePoint);
        ParagraphLevels(s.shapeCodePoints.data(), uint32_t(s.shapeCodePoints.size()), p.direction, s.cpLevels);
        auto levelAt = [&](size_t k) -> uint8_t { return s.cpLevels.empty() ? 0 : s.cpLevels[k]; };
        level = s.cpLevels.empty() ? 0 : p.direction == 1 ? 1 : 0;
        uint32_t nextBox = 0, nextObject = 0;
        bool atLineStart = true;
        int32_t prevText = -1;
        size_t rangeAt = 0;
        for (size_t k = 0; k < s.decoded.size(); ++k) {
            const DecodedCodePoint& d = s.decoded[k];
            const uint32_t pos = d.byte;
            if (k > 0) level = levelAt(k - 1);  // a box ends at the level of its last character
            while (!s.open.empty() && L.boxes[s.open.back()].end <= pos) CloseBox(pos);
            level = levelAt(k);
            OpenBoxes(pos, nextBox);
            Anchors(pos, -1);
            uint8_t textCase = p.textCase;
            for (size_t o = s.open.size(); o-- > 0;)
                if (L.boxes[s.open[o]].textCase != 0) {
                    textCase = uint8_t(L.boxes[s.open[o]].textCase - 1);
                    break;
                }
            const uint32_t run = RunOfByte(s.ranges, pos, rangeAt);
            uint32_t cps[4] = {d.codePoint};
            uint32_t count = 1;
            if (textCase != 0 && textCase < 4) {
                CaseContext ctx;
                ctx.previous = k > 0 ? s.decoded[k - 1].codePoint : 0;
                ctx.beforePrevious = k > 1 ? s.decoded[k - 2].codePoint : 0;
                ctx.next = k + 1 < s.decoded.size() ? s.decoded[k + 1].codePoint : 0;
                const CaseResult r = CaseVariants(textCase, d.codePoint, ctx);
                count = std::min<uint32_t>(r.count, 4);
                for (uint32_t j = 0; j < count; ++j) cps[j] = r.codePoints[j];
            }
            for (uint32_t j = 0; j < count; ++j) CodePoint(cps[j], run, pos, atLineStart, prevText, nextObject);
        }
        const uint32_t end = uint32_t(std::min<size_t>(text.size(), 0xFFFFFFFFu));
        while (!s.open.empty() && L.boxes[s.open.back()].end <= end) CloseBox(end);
        OpenBoxes(end, nextBox);
        while (!s.open.empty()) CloseBox(end);
        // Boxes that begin past the text open and close at its end.
        while (nextBox < s.boxOrder.size()) {
            const uint32_t b = s.boxOrder[nextBox++];
            Push(kBoxStart, b, L.boxes[b].marginStart + L.boxes[b].edgeStart, end);
            s.open.push_back(b);
            CloseBox(end);
        }
        Anchors(end, -2);
        if (collapse) TrimTrailingSpaces();
    }

    void CodePoint(uint32_t cp, uint32_t run, uint32_t pos, bool& atLineStart, int32_t& prevText, uint32_t& nextObject) {
        const FontRun& r = s.runs[run];
        const float sl = r.spaceAdvance + r.letterSpacing;
        auto chain = [&](Item& it) {
            it.prev = prevText;
            prevText = int32_t(s.items.size());
            s.items.push_back(it);
        };
        Item it;
        it.run = run;
        it.byte = pos;
        it.codePoint = cp;
        it.level = level;
        if (cp == 0x09 && !collapse) {
            it.type = kTab;
            it.advance = sl;
            chain(it);
            atLineStart = false;
        } else if (cp == 0x0A && keepLF) {
            if (collapse) TrimTrailingSpaces();
            it.type = kBreak;
            s.items.push_back(it);
            atLineStart = true;
            prevText = -1;
        } else if (cp == 0x0A || cp == 0x20 || cp == 0x09) {
            if (collapse) {
                const int32_t last = LastNonEdge();
                if (atLineStart || (last >= 0 && s.items[size_t(last)].type == kSpace)) return;
            }
            it.type = kSpace;
            it.codePoint = 0x20;
            const uint32_t g = r.face ? FontFace::FindGlyph(*r.face, 0x20) : kNone;
            it.glyph = g == kNone ? -1 : int32_t(g);
            it.advance = sl + r.wordSpacing;
            chain(it);
        } else if (cp == 0xAD) {
            return;
        } else if (cp == 0xFFFC && L.objectCount > 0) {
            if (nextObject >= L.objectCount) return;
            const InlineAtomicItem& o = L.objects[nextObject];
            it.type = kObject;
            it.extra = nextObject++;
            it.advance = o.marginStart + o.width + o.marginEnd;
            s.items.push_back(it);
            atLineStart = false;
            prevText = -1;
        } else {
            s.one.clear();
            // Rule L4: a mirrored character at an odd level draws its mirror image (a shaped
            // stretch is mirrored by HarfBuzz from the source).
            const uint32_t drawn = level & 1 ? Bidi::Mirrored(cp) : cp;
            r.PushGlyph(run, drawn, missing, s.one);
            const PlainGlyph& g = s.one.front();
            it.type = kGlyph;
            it.source = cp;
            it.replaced = g.codePoint != drawn ? 1 : 0;
            it.codePoint = g.codePoint;
            it.glyph = g.glyph;
            it.advance = g.advance;
            it.visible = g.visible;
            chain(it);
            atLineStart = false;
        }
    }

    // Sequences of glyph items of one run that a ligature record of its face names become
    // the ligature's glyph; the chain of previous text items is then rebuilt.
    void ApplyLigatures() {
        bool any = false;
        for (const FontRun& r : s.runs) any = any || r.ligatures;
        if (!any) return;
        std::vector<Item>& out = s.ligated;
        out.clear();
        const size_t n = s.items.size();
        for (size_t i = 0; i < n;) {
            const Item& it = s.items[i];
            const FontRun& run = s.runs[it.run];
            bool replaced = false;
            if (it.type == kGlyph && !it.shaped && run.ligatures && run.face) {
                const FontFaceView& f = *run.face;
                const FontLigature* begin = f.ligatures;
                const FontLigature* end = begin + f.ligatureCount;
                const FontLigature* rec = std::lower_bound(
                    begin, end, it.codePoint, [](const FontLigature& l, uint32_t cp) { return l.components[0] < cp; });
                for (; rec != end && rec->components[0] == it.codePoint && !replaced; ++rec) {
                    const uint32_t count = rec->count;
                    if (count < 1 || count > 4 || i + count > n) continue;
                    bool match = true;
                    for (uint32_t j = 1; j < count && match; ++j) {
                        const Item& next = s.items[i + j];
                        // A ligature never hides a break opportunity between its letters.
                        match = next.type == kGlyph && next.run == it.run && next.codePoint == rec->components[j] &&
                                !next.breakBefore;
                    }
                    if (!match) continue;
                    const uint32_t g = FontFace::FindGlyph(f, rec->glyph);
                    if (g == kNone) continue;
                    const FontGlyph& fg = f.glyphs[g];
                    Item lig = it;
                    lig.codePoint = rec->glyph;
                    lig.glyph = int32_t(g);
                    lig.advance = run.Advance(fg);
                    lig.visible = fg.x1 > fg.x0 && fg.y1 > fg.y0 ? 1 : 0;
                    out.push_back(lig);
                    i += count;
                    replaced = true;
                }
            }
            if (!replaced) out.push_back(s.items[i++]);
        }
        s.items.swap(out);
        Rechain();
    }

    void Rechain() {
        int32_t prev = -1;
        for (size_t i = 0; i < s.items.size(); ++i) {
            Item& it = s.items[i];
            if (IsText(it.type)) {
                it.prev = prev;
                prev = int32_t(i);
            } else if (it.type == kBreak || it.type == kObject) {
                prev = -1;
            }
        }
    }

    // Stretches that need HarfBuzz (joined and reordering scripts, combining marks) become
    // the shaper's glyphs; a stretch the face cannot shape whole keeps its items.
    void Shape() {
        s.shapeCodePoints.clear();
        s.shapeRuns.clear();
        s.itemLevels.clear();
        bool any = false, leveled = false;
        for (const Item& it : s.items) {
            s.itemLevels.push_back(it.level);
            leveled = leveled || it.level != 0;
            const bool text = it.type == kGlyph || it.type == kSpace;
            const uint32_t cp = !text ? 0xFFFC : it.type == kSpace ? 0x20 : it.source ? it.source : it.codePoint;
            any = any || (text && cp >= 0x0300);
            s.shapeCodePoints.push_back(cp);
            s.shapeRuns.push_back(it.run);
        }
        if (!any) return;
        FindShapingStretches(s.shapeCodePoints.data(), s.shapeRuns.data(), leveled ? s.itemLevels.data() : nullptr,
                             uint32_t(s.items.size()), s.stretches);
        if (s.stretches.empty()) return;
        std::vector<Item>& out = s.ligated;
        out.clear();
        size_t next = 0;
        for (uint32_t i = 0; i < s.items.size();) {
            if (next < s.stretches.size() && s.stretches[next].begin == i) {
                const ShapingStretch st = s.stretches[next++];
                const Item& first = s.items[i];
                if (ShapeStretch(s.runs[first.run], s.shapeCodePoints.data() + st.begin, st.end - st.begin, st,
                                 p.kerning != 0, s.shaped)) {
                    for (uint32_t k = st.begin; k < st.end; ++k) missing -= s.items[k].replaced;
                    for (size_t k = 0; k < s.shaped.size(); ++k) {
                        const ShapedRunGlyph& h = s.shaped[k];
                        Item it = s.items[st.begin + h.cluster];
                        const bool alone = (k == 0 || s.shaped[k - 1].cluster != h.cluster) &&
                                           (k + 1 == s.shaped.size() || s.shaped[k + 1].cluster != h.cluster);
                        it.type = alone && it.type == kSpace ? kSpace : kGlyph;
                        // A cluster's later glyphs never start a line: its opportunities are
                        // those of its first code point.
                        if (k > 0 && s.shaped[k - 1].cluster == h.cluster) it.breakBefore = it.clusterStart = 0;
                        it.codePoint = h.codePoint;
                        it.glyph = h.glyph;
                        it.advance = h.advance;
                        it.kerning = 0;
                        it.visible = it.type == kSpace ? 0 : h.visible;
                        it.shaped = 1;
                        it.replaced = 0;
                        it.level = st.level;
                        it.dx = h.dx;
                        it.dy = h.dy;
                        out.push_back(it);
                    }
                    i = st.end;
                    continue;
                }
            }
            out.push_back(s.items[i++]);
        }
        s.items.swap(out);
        Rechain();
    }

    // Unicode's rule L2 on the line's pen positions: each stretch of items at a level or above
    // is mirrored within the room it takes, from the highest level down to the lowest odd one.
    void VisualPositions(uint32_t a, uint32_t end) {
        uint8_t highest = 0, lowestOdd = 0xFF;
        for (uint32_t i = a; i < end; ++i) {
            highest = std::max(highest, s.items[i].level);
            if (s.items[i].level & 1) lowestOdd = std::min(lowestOdd, s.items[i].level);
        }
        if (lowestOdd == 0xFF) return;
        for (uint32_t level = highest; level >= lowestOdd && level > 0; --level) {
            for (uint32_t i = a; i < end;) {
                if (s.items[i].level < level) {
                    ++i;
                    continue;
                }
                uint32_t j = i;
                float lo = s.startX[i], hi = s.endX[i];
                for (; j < end && s.items[j].level >= level; ++j) {
                    lo = std::min(lo, s.startX[j]);
                    hi = std::max(hi, s.endX[j]);
                }
                for (uint32_t k = i; k < j; ++k) {
                    const float x0 = lo + hi - s.endX[k], x1 = lo + hi - s.startX[k];
                    s.startX[k] = x0;
                    s.endX[k] = x1;
                }
                i = j;
            }
        }
    }

    void Kerning() {
        if (!p.kerning) return;
        for (Item& it : s.items) {
            if ((it.type != kGlyph && it.type != kSpace) || it.prev < 0 || it.glyph < 0 || it.shaped) continue;
            const Item& before = s.items[size_t(it.prev)];
            if ((before.type != kGlyph && before.type != kSpace) || before.glyph < 0 || before.shaped) continue;
            const FontRun& a = s.runs[before.run];
            const FontRun& b = s.runs[it.run];
            if (Kernable(a, b)) it.kerning = b.Kerning(before.codePoint, it.codePoint);
        }
    }

    // --- Break opportunities ---------------------------------------------------------------

    // The code point an item stands for in the paragraph's text, or none for the box edges and
    // anchors, which are transparent to line breaking.
    static bool BreakCodePoint(const Item& it, uint32_t& cp) {
        switch (it.type) {
            case kGlyph: cp = it.source ? it.source : it.codePoint; return true;
            case kSpace: cp = 0x20; return true;
            case kTab: cp = 0x09; return true;
            case kBreak: cp = 0x0A; return true;
            case kObject: cp = 0xFFFC; return true;  // an atomic inline breaks as U+FFFC does
            default: return false;
        }
    }

    // Sets the break-before flags on the items as itemised, before shaping and ligatures join
    // code points: after each forced break, and where the line break iterator finds an
    // opportunity in the whole paragraph's text. An opportunity before a character that box
    // edges precede goes on the first of them, so that a line ends after the edges that close
    // boxes (the breaking skips them) and starts before those that open one. With
    // overflow-wrap, each item that starts a grapheme cluster is marked for breaking inside
    // words.
    void FindBreaks() {
        const size_t n = s.items.size();
        for (size_t i = 0; i + 1 < n; ++i)
            if (s.items[i].type == kBreak) s.items[i + 1].breakBefore = 1;
        if (!wrap) return;
        s.breakCodePoints.clear();
        s.breakItems.clear();
        for (size_t i = 0; i < n; ++i) {
            uint32_t cp = 0;
            if (!BreakCodePoint(s.items[i], cp)) continue;
            s.breakCodePoints.push_back(cp);
            s.breakItems.push_back(uint32_t(i));
        }
        const uint32_t m = uint32_t(s.breakCodePoints.size());
        LineBreak::Opportunities(s.breakCodePoints.data(), m, BreakRules(p), s.opportunities, p.breakMemo);
        for (uint32_t k = 1; k < m; ++k) {
            if (!s.opportunities[k]) continue;
            uint32_t j = s.breakItems[k];
            while (j > s.breakItems[k - 1] + 1) --j;
            s.items[j].breakBefore = 1;
        }
        if (!BreaksInsideWords(p)) return;
        LineBreak::ClusterStarts(s.breakCodePoints.data(), m, s.opportunities);
        for (uint32_t k = 0; k < m; ++k) s.items[s.breakItems[k]].clusterStart = s.opportunities[k];
    }

    void ApplyNoWrapBoxes() {
        bool any = nowrapBoxes;
        for (uint32_t b = 0; b < L.boxCount && !any; ++b) any = L.boxes[b].whiteSpace == 2;
        if (!any) return;
        std::vector<uint32_t> open, before;
        int64_t lastText = -1;
        for (size_t i = 0; i < s.items.size(); ++i) {
            const Item& it = s.items[i];
            if (it.type == kBoxStart) open.push_back(it.extra);
            if (it.type == kBoxEnd) {
                auto at = std::find(open.rbegin(), open.rend(), it.extra);
                if (at != open.rend()) open.erase(std::next(at).base());
            }
            if (!IsText(it.type)) continue;
            if (lastText >= 0) {
                size_t common = 0;
                while (common < open.size() && common < before.size() && open[common] == before[common]) ++common;
                uint8_t governing = nowrapBoxes ? 2 : 0;
                for (size_t c = common; c-- > 0;)
                    if (L.boxes[open[c]].whiteSpace != 0) {
                        governing = L.boxes[open[c]].whiteSpace;
                        break;
                    }
                if (governing == 2)
                    for (size_t j = size_t(lastText) + 1; j <= i; ++j)
                        if (s.items[j - 1].type != kBreak) s.items[j].breakBefore = 0;
            }
            lastText = int64_t(i);
            before = open;
        }
    }

    // --- Measuring and breaking ------------------------------------------------------------

    int64_t LastVisible(uint32_t a, uint32_t end) const {
        for (uint32_t i = end; i-- > a;) {
            const uint8_t t = s.items[i].type;
            if (t == kBoxEnd || t == kAnchor) continue;
            if (trim && (t == kSpace || t == kTab)) continue;
            return i;
        }
        return -1;
    }

    float LineWidth(uint32_t a, uint32_t end, float extra) {
        if (s.startX.size() < s.items.size()) {
            s.startX.resize(s.items.size());
            s.endX.resize(s.items.size());
        }
        const int64_t lastVisible = LastVisible(a, end);
        float pen = 0, segStart = 0;
        bool inSeg = false;
        uint32_t segRun = 0;
        int64_t segLast = -1;
        auto close = [&](uint32_t next) {
            if (!inSeg) return;
            float w = pen - segStart;
            if (segLast >= 0 && segLast <= lastVisible) {
                uint32_t j = next;
                while (j < end && (s.items[j].type == kBoxStart || s.items[j].type == kBoxEnd || s.items[j].type == kAnchor))
                    ++j;
                if (j < end && int64_t(j) <= lastVisible && (s.items[j].type == kGlyph || s.items[j].type == kSpace) &&
                    s.items[j].prev == segLast)
                    w += s.items[j].kerning;
            }
            pen = segStart + std::ceil(w * 64.0f - 0.001f) / 64.0f;
            inSeg = false;
        };
        for (uint32_t i = a; i < end; ++i) {
            const Item& it = s.items[i];
            const bool trailing = int64_t(i) > lastVisible;
            if (it.type == kGlyph || it.type == kSpace) {
                if (trailing) {
                    close(i);
                    s.startX[i] = s.endX[i] = pen;
                    continue;
                }
                if (!inSeg || it.run != segRun) {
                    close(i);
                    inSeg = true;
                    segRun = it.run;
                    segStart = pen;
                } else if (it.prev == segLast) {
                    pen += it.kerning;
                }
                s.startX[i] = pen;
                pen += it.advance + (it.type == kSpace ? extra : 0);
                s.endX[i] = pen;
                segLast = i;
            } else if (it.type == kTab) {
                close(i);
                s.startX[i] = pen;
                const float step = 8 * it.advance;
                if (!trailing && it.advance > 0) pen = (std::floor(pen / step) + 1) * step;
                inSeg = true;
                segRun = it.run;
                segStart = s.startX[i];
                segLast = i;
                s.endX[i] = pen;
            } else {
                close(i);
                s.startX[i] = pen;
                if (it.type != kBreak && it.type != kAnchor) pen += it.advance;
                s.endX[i] = pen;
            }
        }
        close(end);
        return pen;
    }

    // Inside a word that fits no line: the last grapheme cluster start (or box start) that
    // fits, else the first cluster after the line's start.
    uint32_t FindWordBreak(uint32_t a, uint32_t end, float x) {
        auto text = [&](uint32_t k) {
            const Item& it = s.items[k];
            return (it.type == kGlyph || it.type == kSpace || it.type == kTab) && it.clusterStart;
        };
        auto allowed = [&](uint32_t k) { return text(k) || s.items[k].type == kBoxStart; };
        // Widths grow with k (kerning aside): search for the last k that fits.
        uint32_t lo = a + 1, hi = end;  // [lo, hi)
        int64_t best = -1;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (LineWidth(a, mid, 0) <= x) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        for (int64_t k = best; k > int64_t(a); --k)
            if (allowed(uint32_t(k))) return uint32_t(k);
        for (uint32_t k = a + 1; k < end; ++k)
            if (text(k)) return k;
        return end;
    }

    uint32_t BreakLine(uint32_t a, float x) {
        const uint32_t n = uint32_t(s.items.size());
        int64_t remembered = -1;
        const bool inside = BreaksInsideWords(p);
        for (uint32_t i = a + 1;; ++i) {
            if (i >= n || s.items[i - 1].type == kBreak) {
                uint32_t end = std::min(i, n);
                while (end < n && s.items[end].type == kBoxEnd) ++end;
                if (wrap && LineWidth(a, end, 0) > x) {
                    if (remembered >= 0) return uint32_t(remembered);
                    if (inside) {
                        const uint32_t k = FindWordBreak(a, end, x);
                        if (k < end) return k;
                    }
                }
                return end;
            }
            if (!wrap || !s.items[i].breakBefore) continue;
            uint32_t cand = i;
            while (cand < n && (s.items[cand].type == kBoxEnd || s.items[cand].type == kAnchor ||
                                (collapse && s.items[cand].type == kSpace)))
                ++cand;
            if (LineWidth(a, cand, 0) <= x) {
                remembered = cand;
                continue;
            }
            if (remembered >= 0) return uint32_t(remembered);
            if (inside) return FindWordBreak(a, cand, x);
            return cand;
        }
    }

    // --- Metrics and line boxes ------------------------------------------------------------

    int32_t InnermostBoxAt(uint32_t byte) const {
        int32_t found = -1;
        for (uint32_t b : s.boxOrder)
            if (L.boxes[b].begin <= byte && byte < L.boxes[b].end) found = int32_t(b);
        return found;
    }
    const InlineMetrics& ParentOf(int32_t parent) const { return parent < 0 ? s.root : s.boxM[size_t(parent)]; }
    void LineHeightOf(int32_t box, uint8_t& mode, float& value) const {
        if (box < 0) {
            mode = p.lineHeightMode;
            value = p.lineHeight;
        } else {
            mode = s.boxLhm[size_t(box)];
            value = s.boxLh[size_t(box)];
        }
    }

    void Metrics() {
        const FontRun& r0 = s.runs[0];
        s.root = RunMetrics(*r0.face, r0.scale, p.lineHeightMode, p.lineHeight);
        s.boxM.assign(L.boxCount, {});
        s.boxLhm.assign(L.boxCount, 0);
        s.boxLh.assign(L.boxCount, 0);
        s.boxParent.assign(L.boxCount, -1);
        s.boxRun.assign(L.boxCount, 0);
        for (size_t k = 0; k < s.boxOrder.size(); ++k) {
            const uint32_t b = s.boxOrder[k];
            const InlineBoxItem& box = L.boxes[b];
            int32_t parent = -1;
            for (size_t j = 0; j < k; ++j) {
                const InlineBoxItem& o = L.boxes[s.boxOrder[j]];
                if (o.begin <= box.begin && o.end >= box.end) parent = int32_t(s.boxOrder[j]);
            }
            s.boxParent[b] = parent;
            if (box.lineHeightMode != 0) {
                s.boxLhm[b] = box.lineHeightMode;
                s.boxLh[b] = box.lineHeight;
            } else {
                LineHeightOf(parent, s.boxLhm[b], s.boxLh[b]);
            }
            size_t at = 0;
            const uint32_t run = box.faceFlag ? (parent >= 0 ? s.boxRun[size_t(parent)] : 0)
                                              : Effective(RunOfByte(s.ranges, box.begin, at));
            s.boxRun[b] = run;
            const FontRun& r = s.runs[run];
            InlineMetrics m = RunMetrics(*r.face, r.scale, s.boxLhm[b], s.boxLh[b]);
            m.verticalAlign = box.verticalAlign;
            m.length = box.shift;
            m.parent = parent;
            VerticalAlignShift(ParentOf(parent), m);
            s.boxM[b] = m;
        }
        s.runM.assign(s.runs.size(), s.root);
        for (size_t n = 1; n < s.runs.size(); ++n) {
            const SpanStyle& sp = spans[n - 1];
            const int32_t parent = InnermostBoxAt(sp.byteBegin);
            uint8_t mode;
            float value;
            LineHeightOf(parent, mode, value);
            if (sp.parent >= 0 && uint32_t(sp.parent) < n) {
                // A fallback run: the metrics of the run it replaces, enlarged by a taller
                // fallback face under a normal line height.
                InlineMetrics m = s.runM[size_t(sp.parent)];
                if (mode != 2 && mode != 3) {
                    const InlineMetrics own = RunMetrics(*s.runs[n].face, s.runs[n].scale, mode, value);
                    m.above = std::max(m.above, own.above);
                    m.below = std::max(m.below, own.below);
                }
                s.runM[n] = m;
                continue;
            }
            InlineMetrics m = RunMetrics(*s.runs[n].face, s.runs[n].scale, mode, value);
            m.verticalAlign = sp.verticalAlign;
            m.length = sp.shift;
            m.parent = parent;
            VerticalAlignShift(ParentOf(parent), m);
            s.runM[n] = m;
        }
        s.objM.assign(L.objectCount, {});
        for (const Item& it : s.items) {
            if (it.type != kObject) continue;
            const InlineAtomicItem& o = L.objects[it.extra];
            InlineMetrics m;
            m.above = o.blockStart + (o.baseline >= 0 ? o.baseline : o.height + o.blockEnd);
            m.below = o.blockStart + o.height + o.blockEnd - m.above;
            m.ascent = m.above;
            m.descent = m.below;
            m.parent = InnermostBoxAt(it.byte);
            m.verticalAlign = o.verticalAlign;
            m.length = o.shift;
            VerticalAlignShift(ParentOf(m.parent), m);
            s.objM[it.extra] = m;
        }
    }

    static float PieceBaseline(const InlineMetrics& m, const RichLine& line) {
        if (m.verticalAlign == 2) return line.top + m.above;
        if (m.verticalAlign == 3) return line.top + line.height - m.below;
        return line.baseline + m.shift;
    }

    bool EdgeHasSize(uint32_t box) const {
        const InlineBoxItem& b = L.boxes[box];
        return b.marginStart != 0 || b.marginEnd != 0 || b.edgeStart != 0 || b.edgeEnd != 0;
    }
    bool IsContent(const Item& it) const {
        switch (it.type) {
            case kGlyph:
            case kObject: return true;
            case kBreak: return keepLF;
            case kSpace:
            case kTab: return !collapse;
            case kBoxStart:
            case kBoxEnd: return EdgeHasSize(it.extra);
            default: return false;
        }
    }

    // Height and baseline of line (top already set); the open list carries across lines.
    void LineBox(RichLine& line) {
        s.present.assign(L.boxCount, 0);
        for (uint32_t k = 0; k < line.openCount; ++k) s.present[s.lineOpen[line.openFirst + k]] = 1;
        bool content = false;
        for (uint32_t i = line.first; i < line.end; ++i) {
            const Item& it = s.items[i];
            if (it.type == kBoxStart || it.type == kBoxEnd) s.present[it.extra] = 1;
            content = content || IsContent(it);
        }
        line.empty = 0;
        if (!content && !(line.first == line.end && keepLF)) {
            line.height = 0;
            line.baseline = line.top;
            line.empty = 1;
            return;
        }
        float b = 0, c = 0;
        bool any = false;
        auto widen = [&](const InlineMetrics& m) {
            if (m.verticalAlign == 2 || m.verticalAlign == 3) return;
            const float lo = m.shift - m.above, hi = m.shift + m.below;
            if (!any) {
                b = lo, c = hi, any = true;
            } else {
                b = std::min(b, lo), c = std::max(c, hi);
            }
        };
        widen(s.root);
        for (uint32_t box = 0; box < L.boxCount; ++box)
            if (s.present[box]) widen(s.boxM[box]);
        s.marks.assign(s.runs.size(), 0);
        for (uint32_t i = line.first; i < line.end; ++i) {
            const Item& it = s.items[i];
            if (IsText(it.type) && !s.marks[it.run]) {
                s.marks[it.run] = 1;
                widen(s.runM[it.run]);
            } else if (it.type == kObject) {
                widen(s.objM[it.extra]);
            }
        }
        auto extend = [&](const InlineMetrics& m) {
            const float h = m.above + m.below;
            if (!(c - b < h)) return;
            if (m.verticalAlign == 2) c = b + h;
            else if (m.verticalAlign == 3) b = c - h;
        };
        for (uint32_t box = 0; box < L.boxCount; ++box)
            if (s.present[box] && (s.boxM[box].verticalAlign == 2 || s.boxM[box].verticalAlign == 3)) extend(s.boxM[box]);
        for (uint32_t i = line.first; i < line.end; ++i) {
            const Item& it = s.items[i];
            if (it.type == kObject && (s.objM[it.extra].verticalAlign == 2 || s.objM[it.extra].verticalAlign == 3))
                extend(s.objM[it.extra]);
        }
        line.height = c - b;
        line.baseline = line.top - b;
    }

    // Records the boxes open at the start of a new line [first, ...), walking edges of the
    // items before it.
    void OpenAt(RichLine& line, uint32_t from, std::vector<uint32_t>& open) {
        for (uint32_t i = from; i < line.first; ++i) {
            const Item& it = s.items[i];
            if (it.type == kBoxStart) open.push_back(it.extra);
            if (it.type == kBoxEnd) {
                auto at = std::find(open.rbegin(), open.rend(), it.extra);
                if (at != open.rend()) open.erase(std::next(at).base());
            }
        }
        line.openFirst = uint32_t(s.lineOpen.size());
        line.openCount = uint32_t(open.size());
        s.lineOpen.insert(s.lineOpen.end(), open.begin(), open.end());
    }

    bool IsForced(uint32_t a, uint32_t end) const {
        for (uint32_t i = end; i-- > a;) {
            if (s.items[i].type == kBoxEnd) continue;
            return s.items[i].type == kBreak;
        }
        return false;
    }

    uint32_t NextStart(uint32_t end) const {
        uint32_t next = end;
        if (collapse)
            while (next < s.items.size() && s.items[next].type == kSpace) ++next;
        return next;
    }

    // Band [top, top + height) of the exclusions: insets and the smallest bottom.
    bool Band(float top, float height, float& left, float& right, float& bottom) const {
        left = right = 0;
        bottom = kNoLimit;
        bool any = false;
        const float h = height > 0 ? height : 1.0f / 64;
        for (uint32_t k = 0; k < p.exclusionCount; ++k) {
            const float* e = p.exclusions[k].v;
            if (!(e[0] < top + h && e[1] > top)) continue;
            any = true;
            left = std::max(left, e[2]);
            right = std::max(right, e[3]);
            bottom = std::min(bottom, e[1]);
        }
        return any;
    }

    void BreakAll() {
        s.lines.clear();
        s.lineOpen.clear();
        const uint32_t n = uint32_t(s.items.size());
        std::vector<uint32_t> open;
        uint32_t a = 0, walked = 0;
        const bool floats = wrap && p.exclusions && p.exclusionCount > 0;
        placed = floats;
        float top = 0;
        while (a < n) {
            RichLine line;
            line.first = a;
            OpenAt(line, walked, open);
            walked = a;
            const float indent = s.lines.empty() ? p.indent : 0;
            if (!floats) {
                line.end = BreakLine(a, avail - indent);
            } else {
                const float strut = s.root.above + s.root.below;
                float l = top, m = strut;
                for (int tries = 0;; ++tries) {
                    float left, right, bottom;
                    const bool narrowed = Band(l, m, left, right, bottom);
                    const float width = narrowed ? p.width - left - right : p.width;
                    line.end = BreakLine(a, width - indent);
                    line.top = l;
                    LineBox(line);
                    const float v = line.height;
                    line.narrowed = narrowed ? 1 : 0;
                    line.left = narrowed ? left : 0;
                    line.avail = width;
                    if (tries >= kMaxFloatTries) break;
                    if (v > m) {
                        float l2, r2, b2;
                        Band(l, v, l2, r2, b2);
                        if (p.width - l2 - r2 < width) {
                            m = v;
                            continue;
                        }
                    }
                    if (narrowed && bottom < kNoLimit && bottom > l &&
                        LineWidth(a, line.end, 0) > width - indent) {
                        l = bottom;
                        m = strut;
                        continue;
                    }
                    break;
                }
                top = line.top + line.height;
            }
            if (line.end <= a) break;
            line.width = LineWidth(a, line.end, 0);
            line.forced = IsForced(a, line.end) ? 1 : 0;
            s.lines.push_back(line);
            a = NextStart(line.end);
        }
    }

    float LineTops() {
        if (placed) return s.lines.empty() ? 0 : s.lines.back().top + s.lines.back().height;
        float top = 0;
        for (RichLine& line : s.lines) {
            line.top = top;
            LineBox(line);
            top += line.height;
        }
        return top;
    }

    void RelativeOffsets() {
        const size_t n = s.items.size();
        s.itemDx.assign(n, 0);
        s.itemDy.assign(n, 0);
        s.boxDx.assign(L.boxCount, 0);
        s.boxDy.assign(L.boxCount, 0);
        bool any = false;
        for (uint32_t b = 0; b < L.boxCount; ++b) any = any || L.boxes[b].offsetX != 0 || L.boxes[b].offsetY != 0;
        if (!any) return;
        float x = 0, y = 0;
        for (size_t i = 0; i < n; ++i) {
            const Item& it = s.items[i];
            if (it.type == kBoxStart) {
                x += L.boxes[it.extra].offsetX;
                y += L.boxes[it.extra].offsetY;
                s.boxDx[it.extra] = x;
                s.boxDy[it.extra] = y;
            }
            s.itemDx[i] = x;
            s.itemDy[i] = y;
            if (it.type == kBoxEnd) {
                x -= L.boxes[it.extra].offsetX;
                y -= L.boxes[it.extra].offsetY;
            }
        }
    }

    bool Break(std::string_view text) {
        const float D = face.bakePx;
        scale = (p.fontSize > 0 ? p.fontSize : D) / D;
        if (!(D > 0) || !(scale > 0)) return false;
        Flags();
        BuildRuns(face, scale, p, spans, spanCount, s.runs);
        BuildSpanRanges(text, spans, spanCount, s.ranges);
        Itemise(text);
        FindBreaks();
        Shape();
        ApplyLigatures();
        Kerning();
        ApplyNoWrapBoxes();
        Metrics();
        BreakAll();
        RelativeOffsets();
        return true;
    }

    float Height(float stacked) const {
        const uint32_t c = p.clamp;
        if (c > 0 && c < s.lines.size()) return s.lines[c - 1].top + s.lines[c - 1].height;
        return stacked;
    }
    float Widest() const {
        float widest = 0;
        for (size_t k = 0; k < s.lines.size(); ++k)
            widest = std::max(widest, (k == 0 ? p.indent : 0) + s.lines[k].width);
        return widest;
    }

    // --- Emission --------------------------------------------------------------------------

    void EmitLine(uint32_t k, bool last, float layoutWidth, TextLayout& out) {
        const RichLine& line = s.lines[k];
        const float indent = k == 0 ? p.indent : 0;
        const float A = line.narrowed ? line.avail : avail;
        const int64_t lastVisible = LastVisible(line.first, line.end);
        float extra = 0;
        if (p.align == 3 && wrap && !last && !line.forced) {
            uint32_t spaces = 0;
            for (int64_t i = line.first; i < lastVisible; ++i) spaces += s.items[size_t(i)].type == kSpace;
            const float room = A - indent - line.width;
            if (spaces > 0 && room > 0) extra = room / float(spaces);
        }
        const float W = LineWidth(line.first, line.end, extra);
        VisualPositions(line.first, line.end);
        float offset = 0;
        if (extra == 0) {
            const float Ap = line.narrowed ? line.avail : layoutWidth;
            const float free = Ap - indent - W;
            if (free > 0) offset = p.align == 1 ? Q64(free * 0.5f) : p.align == 2 ? free : 0;
        }
        // A right-to-left paragraph's indent is at its start, on the right: the room it
        // takes is left out on that side.
        const float origin = (p.direction == 1 ? 0 : indent) + (line.narrowed ? line.left : 0) + offset;
        TextLine tl;
        tl.firstQuad = uint32_t(out.quads.size());
        tl.width = line.width;
        tl.baseline = line.baseline;
        tl.top = line.top;
        tl.height = line.height;
        const uint32_t c = p.clamp;
        const bool clamped = c > 0 && s.lines.size() > c;
        if (clamped && k >= c) {
            // Past the clamp: the line keeps its record and draws nothing.
            out.lines.push_back(tl);
            return;
        }
        uint32_t shownEnd = lastVisible < 0 ? line.first : uint32_t(lastVisible) + 1;
        if (clamped && k == c - 1) {
            shownEnd = EmitClamped(k, A - indent, origin, lastVisible, out);
        } else {
            // Quads go in the order they are drawn, as on the plain path.
            s.levels.clear();
            for (uint32_t i = line.first; i < shownEnd; ++i) s.levels.push_back(s.items[i].level);
            Bidi::VisualOrder(s.levels.data(), uint32_t(s.levels.size()), s.order);
            for (uint32_t v : s.order) {
                const uint32_t i = line.first + v;
                const Item& it = s.items[i];
                if (it.type != kGlyph || !it.visible || it.glyph < 0) continue;
                const float y = PieceBaseline(s.runM[it.run], line) + s.itemDy[i];
                out.quads.push_back(MakeGlyphQuad(s.runs[it.run], it.glyph, it.codePoint, it.run, k,
                                                  origin + s.startX[i] + s.itemDx[i], y, it.dx, it.dy));
            }
        }
        tl.quadCount = uint32_t(out.quads.size()) - tl.firstQuad;
        out.lines.push_back(tl);
        Segments(k, origin, shownEnd, out);
        const uint32_t limit = clamped && k == c - 1 ? shownEnd : line.end;
        Boxes(k, origin, limit, lastVisible, out);
        Objects(k, origin, limit, out);
    }

    // The clamped line: items while they leave room for the ellipsis, then the ellipsis on
    // run 0's baseline. Answers the end of the items shown.
    uint32_t EmitClamped(uint32_t k, float room, float origin, int64_t lastVisible, TextLayout& out) {
        const RichLine& line = s.lines[k];
        const FontRun& r0 = s.runs[0];
        uint32_t cp = 0x2026, count = 1;
        uint32_t g = FontFace::FindGlyph(*r0.face, 0x2026);
        if (g == kNone) {
            cp = '.';
            count = 3;
            g = FontFace::FindGlyph(*r0.face, '.');
            if (g == kNone) count = 0;
        }
        const float each = count ? r0.Advance(r0.face->glyphs[g]) : 0;
        const float limit = room - float(count) * each;
        float f = 0;
        uint32_t i = line.first;
        for (; int64_t(i) <= lastVisible; ++i) {
            if (s.endX[i] > limit) break;
            const Item& it = s.items[i];
            if (it.type == kGlyph && it.visible && it.glyph >= 0) {
                const float y = PieceBaseline(s.runM[it.run], line) + s.itemDy[i];
                out.quads.push_back(MakeGlyphQuad(s.runs[it.run], it.glyph, it.codePoint, it.run, k,
                                                  origin + s.startX[i] + s.itemDx[i], y, it.dx, it.dy));
            }
            f = s.endX[i];
        }
        const float y = PieceBaseline(s.runM[0], line);
        for (uint32_t j = 0; j < count; ++j)
            out.quads.push_back(MakeGlyphQuad(r0, int32_t(g), cp, 0, k, origin + f + float(j) * each, y));
        return i;
    }

    void Segments(uint32_t k, float origin, uint32_t shownEnd, TextLayout& out) {
        const RichLine& line = s.lines[k];
        bool open = false;
        SpanSegment seg;
        uint32_t segRun = 0;
        float dx = 0, dy = 0;
        auto flush = [&] {
            if (open) out.spanSegments.push_back(seg);
            open = false;
        };
        for (uint32_t i = line.first; i < shownEnd; ++i) {
            const Item& it = s.items[i];
            if (!IsText(it.type)) continue;
            const uint32_t run = Effective(it.run);
            if (open && (run != segRun || s.itemDx[i] != dx || s.itemDy[i] != dy)) flush();
            if (run == 0) continue;
            if (!open) {
                const InlineMetrics& m = s.runM[run];
                const float y = PieceBaseline(m, line);
                segRun = run;
                dx = s.itemDx[i];
                dy = s.itemDy[i];
                seg = SpanSegment{run - 1, k, origin + s.startX[i] + dx, y - m.ascent + dy, 0, y + m.descent + dy};
                open = true;
            }
            seg.x1 = origin + s.endX[i] + dx;
        }
        flush();
    }

    // Edges and rectangles of the boxes on line k, from the items before limit.
    void Boxes(uint32_t k, float origin, uint32_t limit, int64_t lastVisible, TextLayout& out) {
        if (L.boxCount == 0) return;
        const RichLine& line = s.lines[k];
        s.leftEdge.assign(L.boxCount, 0);
        s.rightEdge.assign(L.boxCount, 0);
        s.edgeFlags.assign(L.boxCount, 0);
        // Each box's content extent on the line, visual, for boxes drawn right to left: the
        // open boxes nest, so each closing box hands its extent to the one around it.
        const float far = 3.0e38f;
        s.contentLo.assign(L.boxCount, far);
        s.contentHi.assign(L.boxCount, -far);
        s.rtlLeft.assign(L.boxCount, 0);
        s.rtlRight.assign(L.boxCount, 0);
        s.boxStack.clear();
        const auto widen = [&](float lo, float hi) {
            if (s.boxStack.empty()) return;
            const uint32_t top = s.boxStack.back();
            s.contentLo[top] = std::min(s.contentLo[top], lo);
            s.contentHi[top] = std::max(s.contentHi[top], hi);
        };
        for (uint32_t j = 0; j < line.openCount; ++j) {
            const uint32_t b = s.lineOpen[line.openFirst + j];
            s.leftEdge[b] = origin;
            s.edgeFlags[b] |= 64;
            s.boxStack.push_back(b);
        }
        float lastEnd = origin;
        for (uint32_t i = line.first; i < limit; ++i) {
            const Item& it = s.items[i];
            const float x0 = origin + s.startX[i], x1 = origin + s.endX[i];
            if (it.type == kBoxStart) {
                s.leftEdge[it.extra] = x0 + L.boxes[it.extra].marginStart;
                s.edgeFlags[it.extra] |= 65 | (it.level & 1 ? 4 : 0);
                // Mirrored, the start margin is the item's right part.
                s.rtlRight[it.extra] = x1 - L.boxes[it.extra].marginStart;
                lastEnd = x1;
                widen(x0, x1);
                s.boxStack.push_back(it.extra);
            } else if (it.type == kBoxEnd) {
                s.rightEdge[it.extra] = x0 + L.boxes[it.extra].edgeEnd;
                s.edgeFlags[it.extra] |= 130 | (it.level & 1 ? 8 : 0);
                s.rtlLeft[it.extra] = x0 + L.boxes[it.extra].marginEnd;
                lastEnd = x1;
                if (!s.boxStack.empty() && s.boxStack.back() == it.extra) {
                    s.boxStack.pop_back();
                    widen(s.contentLo[it.extra], s.contentHi[it.extra]);
                }
                widen(x0, x1);
            } else if (int64_t(i) <= lastVisible && it.type != kAnchor) {
                lastEnd = x1;
                widen(x0, x1);
            }
        }
        while (!s.boxStack.empty()) {
            const uint32_t b = s.boxStack.back();
            s.boxStack.pop_back();
            widen(s.contentLo[b], s.contentHi[b]);
        }
        for (uint32_t b = 0; b < L.boxCount; ++b)
            if ((s.edgeFlags[b] & 64) && !(s.edgeFlags[b] & 128)) {
                s.rightEdge[b] = lastEnd;
                s.edgeFlags[b] |= 128;
            }
        for (uint32_t b = 0; b < L.boxCount; ++b) {
            if ((s.edgeFlags[b] & (64 | 128)) != (64 | 128)) continue;
            const InlineBoxItem& box = L.boxes[b];
            InlineBoxRect r;
            r.box = b;
            r.line = k;
            r.x0 = s.leftEdge[b];
            r.x1 = std::max(s.rightEdge[b], s.leftEdge[b]);
            // A box opened or closed at an odd level runs right to left: its start edge on the
            // right, its end edge on the left, and where it goes on past the line, its content.
            if (s.edgeFlags[b] & 12) {
                const bool opens = s.edgeFlags[b] & 1, closes = s.edgeFlags[b] & 2;
                const float lo = s.contentLo[b] <= s.contentHi[b] ? s.contentLo[b] : r.x0;
                const float hi = s.contentLo[b] <= s.contentHi[b] ? s.contentHi[b] : r.x1;
                r.x0 = closes ? s.rtlLeft[b] : lo;
                r.x1 = std::max(opens ? s.rtlRight[b] : hi, r.x0);
            }
            if (line.empty) {
                r.y0 = line.top - box.blockStart;
                r.y1 = line.top + box.blockEnd;
            } else {
                const InlineMetrics& m = s.boxM[b];
                const float y = PieceBaseline(m, line);
                r.y0 = y - m.ascent - box.blockStart;
                r.y1 = y + m.descent + box.blockEnd;
            }
            r.x0 += s.boxDx[b];
            r.x1 += s.boxDx[b];
            r.y0 += s.boxDy[b];
            r.y1 += s.boxDy[b];
            r.flags = uint8_t((s.edgeFlags[b] & 3) | (s.edgeFlags[b] & 12 ? 4 : 0));
            out.inlineBoxRects.push_back(r);
        }
    }

    // Object and anchor placements of line k, from the items before limit.
    void Objects(uint32_t k, float origin, uint32_t limit, TextLayout& out) {
        const RichLine& line = s.lines[k];
        bool contentBefore = false;
        for (uint32_t i = line.first; i < limit; ++i) {
            const Item& it = s.items[i];
            if (it.type == kObject) {
                const InlineAtomicItem& o = L.objects[it.extra];
                const InlineMetrics& m = s.objM[it.extra];
                InlineObjectPlacement pl;
                pl.object = it.extra;
                pl.line = k;
                pl.x = origin + s.startX[i] + o.marginStart + s.itemDx[i];
                pl.y = PieceBaseline(m, line) - (m.above - o.blockStart) + s.itemDy[i];
                out.inlineObjects.push_back(pl);
            } else if (it.type == kAnchor) {
                AnchorPlacement an;
                an.anchor = it.extra;
                an.line = k;
                an.block = L.anchors[it.extra].block;
                if (an.block) {
                    an.x = s.itemDx[i];
                    an.y = (contentBefore ? line.top + line.height : line.top) + s.itemDy[i];
                } else {
                    an.x = origin + s.startX[i] + s.itemDx[i];
                    an.y = line.top + s.itemDy[i];
                }
                out.anchors.push_back(an);
            }
            contentBefore = contentBefore || IsContent(it);
        }
    }
};

}  // namespace

InlineMetrics RunMetrics(const FontFaceView& face, float scale, uint8_t mode, float value) {
    InlineMetrics m;
    m.ascent = std::floor(scale * face.ascent + 0.5f);
    m.descent = std::floor(-scale * face.descent + 0.5f);
    if (mode == 2) {
        const float a = std::floor(scale * face.bakePx * 64.0f + 0.5f) / 64.0f * value;
        m.lineHeight = Q64(a);
    } else if (mode == 3) {
        m.lineHeight = std::floor(64.0f * value + 0.5f) / 64.0f;
    } else {
        m.lineHeight = std::floor(scale * face.lineGap + 0.5f) + m.ascent + m.descent;
    }
    const float leading = m.lineHeight - (m.ascent + m.descent);
    const float half = std::floor(Q64(leading * 0.5f));
    m.above = half + m.ascent;
    m.below = leading - half + m.descent;
    m.fontSize = scale * face.bakePx;
    m.xHeight = scale * face.xHeight;
    return m;
}

void VerticalAlignShift(const InlineMetrics& P, InlineMetrics& m) {
    float d = 0;
    switch (m.verticalAlign) {
        case 1: d = Q64((m.above - m.below) * 0.5f) - std::floor(P.xHeight * 0.5f * 64.0f + 0.5f) / 64.0f; break;
        case 4: d = Q64(P.fontSize / 5 + 1); break;
        case 5: d = -Q64(P.fontSize / 3 + 1); break;
        case 6: d = m.above - P.ascent; break;
        case 7: d = P.descent - m.below; break;
        case 8: d = -m.length; break;
        default: break;
    }
    m.shift = P.shift + d;
}

void LayoutRich(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                const SpanStyle* spans, uint32_t spanCount, const InlineLists& lists, TextLayout& result) {
    result.Clear();
    Para P(face, params, spans, spanCount, lists);
    const bool ok = P.Break(text);
    result.missingGlyphs = P.missing;
    if (!ok) return;
    RichLayoutScratch& s = P.s;
    result.height = P.Height(P.LineTops());
    result.widestLine = P.Widest();
    result.layoutWidth = params.width > 0 ? params.width : result.widestLine;
    for (uint32_t k = 0; k < s.lines.size(); ++k)
        P.EmitLine(k, k + 1 == s.lines.size(), result.layoutWidth, result);
    EmitDecorations(s.runs, spans, spanCount, result);
    RunHints(s.runs, result);
}

TextMeasureResult MeasureRich(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                              const SpanStyle* spans, uint32_t spanCount, const InlineLists& lists) {
    Para P(face, params, spans, spanCount, lists);
    if (!P.Break(text)) return {};
    TextMeasureResult m;
    m.height = P.Height(P.LineTops());
    m.widestLine = P.Widest();
    m.layoutWidth = params.width > 0 ? params.width : m.widestLine;
    return m;
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
