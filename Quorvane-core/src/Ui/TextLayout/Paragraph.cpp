/*
 * Turns a paragraph's spans and code points into what the layout paths work from: font runs, byte
 * ranges that pick a run, bidirectional levels and the stretches HarfBuzz shapes. One numbering
 * ties it together: run 0 is the element and run n is span n - 1, in ranges, quads and decorations
 * alike. Runs and ranges come first, then levels, then stretches, which are cut where the level
 * changes, then the shaping of each stretch. Quads are made once pens are known, and decorations
 * need the finished span segments. Results go into the caller's vectors; only a thread-local
 * shaping buffer outlives a call.
 */
#include "Ui/TextLayout/Paragraph.h"

#include <algorithm>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/Shaping.h"
#include "Ui/Text/Bidi.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

// Separate view objects still match when they share their glyph, kerning and ligature tables. Two
// null views match as well.
bool SameFace(const FontFaceView* a, const FontFaceView* b) {
    return a == b || (a && b && a->glyphs == b->glyphs && a->kerning == b->kerning && a->ligatures == b->ligatures);
}

}  // namespace

void BuildRuns(const FontFaceView& face, float scale, const TextLayoutParams& params, const SpanStyle* spans,
               uint32_t spanCount, std::vector<FontRun>& runs) {
    runs.clear();
    // Span i must land at index i + 1, so the element's run goes in first and the loop pushes one
    // run for every span, even an unusable one.
    runs.push_back(FontRun::Make(&face, scale, params.letterSpacing, params.weight, params.wordSpacing));
    for (uint32_t i = 0; i < spanCount; ++i) {
        const SpanStyle& sp = spans[i];
        const FontFaceView* f = sp.face ? sp.face : &face;
        const float ds = f->bakePx;
        // Scale is relative to the size the face was baked at: a 24 px span on a face baked at 48
        // px gets 0.5, and a span without a size gets 1.
        const float sc = (sp.fontSize > 0 ? sp.fontSize : ds) / ds;
        // The negated comparisons also catch NaN, which 0 / 0 gives when both the bake size and
        // the span's size are 0.
        if (!(ds > 0) || !(sc > 0))
            runs.push_back(runs[0]);
        else
            runs.push_back(FontRun::Make(f, sc, sp.letterSpacing, sp.weight, params.wordSpacing));
    }
}

// The ranges come out sorted and disjoint, which RunOfByte's forward walk relies on. Bytes in no
// range belong to run 0.
void BuildSpanRanges(std::string_view text, const SpanStyle* spans, uint32_t spanCount, std::vector<SpanRange>& out) {
    out.clear();
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < spanCount; ++i)
        if (spans[i].parent == -1) order.push_back(i);
    // Stability lets the span with the lower index keep the shared bytes when two begin at the
    // same byte.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return spans[a].byteBegin < spans[b].byteBegin; });
    uint32_t cursor = 0;
    for (uint32_t i : order) {
        // Spans [0, 5) and [3, 8) become [0, 5) and [5, 8). One that lies wholly inside an earlier
        // span ends up with b >= e and gets no range.
        const uint32_t b = std::max(spans[i].byteBegin, cursor);
        const uint32_t e = uint32_t(std::min<uint64_t>(spans[i].byteEnd, text.size()));
        if (b < e) {
            out.push_back({b, e, i + 1});
            cursor = e;
        }
    }
    // Runs with a parent (fallback runs) are laid over: they take their bytes out of the
    // ranges around them.
    std::vector<SpanRange> merged;
    // Taken in index order, so a later fallback run also cuts into an earlier one. With [0, 10) of
    // run 1, a fallback at [4, 6) from span 1 gives [0, 4) run 1, [4, 6) run 2 and [6, 10) run 1.
    for (uint32_t i = 0; i < spanCount; ++i) {
        if (spans[i].parent == -1) continue;
        const uint32_t b = spans[i].byteBegin;
        const uint32_t e = uint32_t(std::min<uint64_t>(spans[i].byteEnd, text.size()));
        if (!(b < e)) continue;
        merged.clear();
        bool placed = false;
        for (const SpanRange& r : out) {
            if (r.end <= b || r.begin >= e) {
                // The new range goes in ahead of the first range that starts at or after its end,
                // which keeps the list sorted when it falls in a gap.
                if (!placed && r.begin >= e) {
                    merged.push_back({b, e, i + 1});
                    placed = true;
                }
                merged.push_back(r);
                continue;
            }
            if (r.begin < b) merged.push_back({r.begin, b, r.run});
            // An overlay that covers several ranges is still written once; what it covers of the
            // later ones is dropped.
            if (!placed) {
                merged.push_back({b, e, i + 1});
                placed = true;
            }
            if (r.end > e) merged.push_back({e, r.end, r.run});
        }
        // Reached when the overlay lies past the last range or when there are no ranges yet.
        if (!placed) merged.push_back({b, e, i + 1});
        out.swap(merged);
    }
}

LineBreak::Rules BreakRules(const TextLayoutParams& p) {
    LineBreak::Rules r;
    // Values 3 and 4 are not the iterator's business and become 0 here; BreaksInsideWords answers
    // for them.
    r.wordBreak = p.wordBreak == 1 || p.wordBreak == 2 ? p.wordBreak : 0;
    r.lineBreak = p.lineBreak < 5 ? p.lineBreak : 0;
    r.language = p.language;
    return r;
}

bool BreaksInsideWords(const TextLayoutParams& p) {
    return p.wordBreak == 3 || p.wordBreak == 4 || p.overflowWrap == 1 || p.overflowWrap == 2;
}

// The caller starts `at` at 0 for a new paragraph. It never moves back, so a smaller byte than the
// last one could miss its range.
uint32_t RunOfByte(const std::vector<SpanRange>& ranges, uint32_t byte, size_t& at) {
    while (at < ranges.size() && ranges[at].end <= byte) ++at;
    return at < ranges.size() && ranges[at].begin <= byte ? ranges[at].run : 0;
}

namespace {

// HarfBuzz's tags of the Common, Inherited and Unknown scripts.
constexpr uint32_t Tag(char a, char b, char c, char d) {
    // Going through uint8_t keeps a negative char from spreading its sign over the higher bytes.
    // 'Z', 'y', 'y', 'y' gives 0x5A797979.
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
constexpr uint32_t kCommon = Tag('Z', 'y', 'y', 'y');
constexpr uint32_t kInherited = Tag('Z', 'i', 'n', 'h');
constexpr uint32_t kUnknown = Tag('Z', 'z', 'z', 'z');
constexpr uint32_t kLatin = Tag('L', 'a', 't', 'n');

bool Barrier(uint32_t cp) { return cp == 0x0A || cp == 0x09 || cp == 0x0D || cp == 0xFFFC; }

}  // namespace

void ParagraphLevels(const uint32_t* cps, uint32_t n, uint8_t direction, std::vector<uint8_t>& levels) {
    levels.clear();
    // Only a left-to-right paragraph may skip the work: in a right-to-left one even plain Latin
    // text has levels above 0.
    if (direction == 0 && !Bidi::MayNeedLevels(cps, n)) return;
    const Bidi::BaseDirection base = direction == 1   ? Bidi::BaseDirection::RightToLeft
                                     : direction == 2 ? Bidi::BaseDirection::FirstStrong
                                                      : Bidi::BaseDirection::LeftToRight;
    Bidi::ResolveText(cps, n, base, levels);
}

// Works in three steps: give each code point a script, cut where run, script or level changes,
// then keep the pieces that need the shaper. The stretches come out in ascending order without
// overlap.
void FindShapingStretches(const uint32_t* cps, const uint32_t* runs, const uint8_t* levels, uint32_t n,
                          std::vector<ShapingStretch>& out) {
    out.clear();
    bool any = false;
    for (uint32_t i = 0; i < n && !any; ++i) any = cps[i] >= 0x0300;
    if (!any) return;  // nothing below U+0300 is shaped: Latin paragraphs pay one scan
    std::vector<uint32_t> script(n, kCommon);
    uint32_t last = kCommon;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = cps[i];
        // ASCII is settled without a lookup: or-ing 0x20 folds upper case onto lower case, and
        // digits, spaces and punctuation stay Common.
        uint32_t sc = c >= 0x80                                      ? Shaping::ScriptOf(c)
                      : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? kLatin
                                                                     : kCommon;
        if (sc == kInherited || sc == kUnknown) sc = kCommon;
        // Taking the script before it keeps a combining mark in one stretch with its base, and a
        // space with the word it follows.
        if (sc == kCommon) sc = last;
        script[i] = last = sc;
    }
    // Leading Common code points take the first real script after them.
    for (uint32_t i = n; i-- > 0;)
        if (script[i] == kCommon && i + 1 < n) script[i] = script[i + 1];
    for (uint32_t i = 0; i < n;) {
        if (Barrier(cps[i])) {
            ++i;
            continue;
        }
        uint32_t j = i + 1;
        while (j < n && !Barrier(cps[j]) && runs[j] == runs[i] && script[j] == script[i] &&
               (!levels || levels[j] == levels[i]))
            ++j;
        const uint8_t level = levels ? levels[i] : 0;
        bool shapedScript = false, marked = false;
        for (uint32_t k = i; k < j; ++k) {
            shapedScript = shapedScript || Shaping::IsShapedScript(cps[k]);
            marked = marked || Shaping::IsMark(cps[k]);
        }
        if (shapedScript) {
            out.push_back({i, j, script[i], level});
        } else if (marked && Shaping::IsRightToLeftScript(script[i])) {
            out.push_back({i, j, script[i], level});  // pointed Hebrew: its words are drawn in one run's order
        } else if (marked) {
            // Only words with a mark go to the shaper. For a, space, e, U+0301, space, b the
            // stretch is [2, 4), and the other letters keep the face tables' path.
            for (uint32_t w = i; w < j;) {
                uint32_t e = w;
                bool mark = false;
                for (; e < j && cps[e] != 0x20; ++e) mark = mark || Shaping::IsMark(cps[e]);
                if (mark) out.push_back({w, e, script[i], level});
                w = e + 1;
            }
        }
        i = j;
    }
}

// `cps` points at the stretch's first code point and `n` is its length, so clusters count from the
// stretch's start, not the paragraph's.
bool ShapeStretch(const FontRun& run, const uint32_t* cps, uint32_t n, const ShapingStretch& stretch, bool kerning,
                  std::vector<ShapedRunGlyph>& out) {
    out.clear();
    if (!run.face || !run.face->shaping || n == 0) return false;
    const ShapingFace& sf = *run.face->shaping;
    thread_local std::vector<ShapedGlyph> shaped;
    bool rtl = false;
    const Shaping::Direction direction =
        stretch.level & 1 ? Shaping::Direction::RightToLeft : Shaping::Direction::LeftToRight;
    // The shaper reaches the face's own ligatures (an Arabic face's lam-alef in its liga
    // feature, say), fallback faces' included, whose bake holds no ligature table of its own.
    if (!Shaping::Shape(sf, cps, n, stretch.script, direction, kerning, run.letterSpacing == 0, shaped, rtl))
        return false;
    // Pixels per font unit: a face baked at 48 px, at scale 0.5 with 1000 units per em, gives
    // 0.024, so an advance of 600 units is 14.4 px.
    const double unit = double(run.face->bakePx) * double(run.scale) / double(Shaping::UnitsPerEm(sf));
    out.reserve(shaped.size());
    for (const ShapedGlyph& g : shaped) {
        ShapedRunGlyph r;
        uint32_t index = 0xFFFFFFFFu;
        const uint32_t cp = Shaping::CodePointOfGlyph(sf, g.glyphId);
        if (cp != 0xFFFFFFFFu) index = FontFace::FindGlyph(*run.face, cp);
        // Glyphs that no code point maps to, or whose code point has no record, are looked up
        // under a synthetic key made from their glyph id.
        if (index == 0xFFFFFFFFu) index = FontFace::FindGlyph(*run.face, kSyntheticCodepointBase + g.glyphId);
        if (index == 0xFFFFFFFFu) {
            // One glyph without a record fails the whole stretch, and the output is emptied so
            // that no half-shaped text is left in it.
            out.clear();
            return false;
        }
        const FontGlyph& fg = run.face->glyphs[index];
        r.codePoint = fg.codepoint;
        r.glyph = int32_t(index);
        r.cluster = g.cluster;
        r.advance = float(double(g.advance) * unit);
        r.dx = float(double(g.offsetX) * unit);
        // The shaper's y offsets point up and the layout's y points down, hence the sign.
        r.dy = -float(double(g.offsetY) * unit);
        // A glyph with an empty box, such as a space, moves the pen but gets no quad.
        r.visible = fg.x1 > fg.x0 && fg.y1 > fg.y0 ? 1 : 0;
        r.rightToLeft = rtl ? 1 : 0;
        out.push_back(r);
    }
    if (rtl) std::reverse(out.begin(), out.end());
    // Spacing goes once per cluster, on its first glyph in logical order.
    for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0 && out[i].cluster == out[i - 1].cluster) continue;
        // The advance grows by embolden on both sides, and MakeGlyphQuad shifts the quad right by
        // one embolden, which centres the glyph in its wider advance.
        out[i].advance += run.letterSpacing + 2 * run.embolden;
        const uint32_t c = cps[out[i].cluster];
        if (c == 0x20 || c == 0xA0) out[i].advance += run.wordSpacing;
    }
    return true;
}

// Everything that changes a run's metrics must match, because a pair's kerning is read from one of
// its two runs only.
bool Kernable(const FontRun& a, const FontRun& b) {
    return SameFace(a.face, b.face) && a.scale == b.scale && a.letterSpacing == b.letterSpacing &&
           a.wordSpacing == b.wordSpacing && a.embolden == b.embolden;
}

GlyphQuad MakeGlyphQuad(const FontRun& run, int32_t glyph, uint32_t codePoint, uint32_t runIndex, uint32_t line, float x,
                        float baseline, float dx, float dy) {
    const FontGlyph& fg = run.face->glyphs[glyph];
    // The quad is still returned with its full geometry, so a mask that arrives later does not
    // change the layout, only the texture rectangle.
    if (fg.uMax <= fg.uMin && run.face->wants) UiFonts::WantGlyph(*run.face->wants, uint32_t(glyph));
    GlyphQuad q;
    q.codePoint = codePoint;
    q.glyph = glyph;
    q.line = line;
    q.run = runIndex;
    q.x0 = x + run.embolden + run.scale * fg.x0;
    q.x1 = x + run.embolden + run.scale * fg.x1;
    q.y0 = baseline + run.scale * fg.y0;
    q.y1 = baseline + run.scale * fg.y1;
    if (dx != 0 || dy != 0) {
        q.x0 += dx, q.x1 += dx;
        q.y0 += dy, q.y1 += dy;
    }
    q.u0 = fg.uMin;
    q.v0 = fg.vMin;
    q.u1 = fg.uMax;
    q.v1 = fg.vMax;
    q.embolden = run.emboldenFraction;
    q.baseline = baseline;
    // The pen is kept without dx, so a shaped glyph's offset moves the quad but not its recorded
    // pen.
    q.penX = x;
    return q;
}

void EmitDecorations(const std::vector<FontRun>& runs, const SpanStyle* spans, uint32_t spanCount, TextLayout& out) {
    const size_t segments = out.spanSegments.size();
    for (size_t k = 0; k < segments; ++k) {
        const SpanSegment seg = out.spanSegments[k];
        if (!(seg.x1 > seg.x0) || seg.span >= spanCount || !spans[seg.span].decoration) continue;
        const FontRun& run = runs[seg.span + 1];
        // The bar is a stretched sample of an inked glyph, so the face needs a hyphen or, failing
        // that, a capital I. With neither, the segment stays undecorated.
        uint32_t index = FontFace::FindGlyph(*run.face, '-');
        if (index == 0xFFFFFFFFu) index = FontFace::FindGlyph(*run.face, 'I');
        if (index == 0xFFFFFFFFu) continue;
        const FontGlyph& fg = run.face->glyphs[index];
        // A sixteenth of the font size, but at least 1 px: 32 px text gets 2 px, and 12 px text
        // gets 1 px instead of 0.75.
        const float t = std::max(run.scale * run.face->bakePx * 0.0625f, 1.0f);
        // The segment's top was set one ascent of its own run above the baseline, so adding that
        // ascent gives the baseline back.
        const float d = seg.top + run.scale * run.face->ascent;
        auto emit = [&](float y0) {
            GlyphQuad q;
            q.decoration = 1;
            q.glyph = int32_t(index);
            q.line = seg.line;
            q.run = seg.span + 1;
            q.x0 = seg.x0;
            q.x1 = seg.x1;
            q.y0 = y0;
            q.y1 = y0 + t;
            // Both corners sample the glyph's centre, so the bar has one even coverage over its
            // whole length.
            q.u0 = q.u1 = (fg.uMin + fg.uMax) / 2;
            q.v0 = q.v1 = (fg.vMin + fg.vMax) / 2;
            q.baseline = d;
            q.penX = seg.x0;
            out.quads.push_back(q);
            if (fg.uMax <= fg.uMin && run.face->wants) UiFonts::WantGlyph(*run.face->wants, index);
        };
        // The two bits are independent and may give two quads. The underline starts one thickness
        // below the baseline.
        if (spans[seg.span].decoration & 1) emit(d + t);
        // Centred 0.35 of the ascent above the baseline: with a 20 px ascent and a 2 px bar it
        // runs from 8 px to 6 px above.
        if (spans[seg.span].decoration & 2) emit(d - 0.35f * run.scale * run.face->ascent - 0.5f * t);
    }
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
