/*
 * Lays out a paragraph into quads, lines and span segments, or only measures it. PrepareGlyphs
 * turns the text into one list of glyphs in logical order, BreakLines cuts that list by index, and
 * RunPlain truncates, sizes, reorders and places the lines. Measuring leaves the same pass once
 * the sizes are known, so both answers agree. The working data lives in one scratch per thread,
 * which the next call on that thread overwrites; references into it must not outlive the call. The
 * widest word needs the prepared glyphs only, not the lines.
 */
#include "Ui/TextLayout/PlainLayout.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Text/Bidi.h"
#include "Ui/Text/CaseMap.h"
#include "Ui/Text/LineBreak.h"
#include "Ui/TextLayout/FontRun.h"
#include "Ui/TextLayout/Paragraph.h"
#include "Ui/TextStore/UiTextLayout.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

// Glyphs [first, end) stand on the line and `next` starts the following one. What lies between
// them, hanging spaces or a line feed, is on neither line.
struct PlainLine {
    uint32_t first = 0, end = 0, next = 0;
    float width = 0;
};

// Pixel distances from the baseline, with descent counted positive downwards.
struct LineMetrics {
    float ascent = 0, descent = 0, gap = 0;
};

// The vectors keep their capacity from one paragraph to the next. Whoever refills one ends its
// earlier contents, as VisualLine does with `visual` for every reordered line.
struct Scratch {
    std::vector<FontRun> runs;
    std::vector<SpanRange> ranges;
    std::vector<DecodedCodePoint> decoded;
    std::vector<PlainGlyph> glyphs;
    std::vector<PlainLine> lines;
    // Copies, so that truncation can edit a line while `glyphs` stays whole for the line metrics,
    // which still look up the line feeds there.
    std::vector<std::vector<PlainGlyph>> lineGlyphs;
    // Code points after case mapping, with the run of each at the same index. They may differ in
    // number from the decoded ones.
    std::vector<uint32_t> codePoints, codePointRuns, order;
    std::vector<ShapingStretch> stretches;
    std::vector<ShapedRunGlyph> shaped;
    std::vector<uint8_t> levels, cpLevels;
    std::vector<PlainGlyph> visual;
    std::vector<uint32_t> glyphSource;  // each glyph's code point; the count for none
    std::vector<uint8_t> opportunities;  // per code point, then 0 for the "none" index
};

Scratch& S() {
    thread_local Scratch s;
    return s;
}

// Shaped glyphs get none here, since the shaper was told about kerning and its advances already
// hold it. Glyphs without a record and pairs from unlike runs get none either.
float KerningBetween(const std::vector<FontRun>& runs, const PlainGlyph& before, const PlainGlyph& g) {
    if (before.glyph < 0 || g.glyph < 0 || before.shaped || g.shaped) return 0;
    const FontRun& a = runs[before.run];
    const FontRun& b = runs[g.run];
    return Kernable(a, b) ? b.Kerning(before.codePoint, g.codePoint) : 0;
}

LineMetrics PlainLayoutRunMetrics(const FontRun& r) {
    // The face's descent is negative below the baseline: -10 at scale 0.5 becomes 5.
    return {r.scale * r.face->ascent, -r.scale * r.face->descent, r.scale * r.face->lineGap};
}

// Greedy: a line ends at its last break opportunity before the glyph that overflows, the
// spaces before the opportunity hanging past its end; a line without one is cut before that
// glyph. At least one glyph stands on every line.
void BreakLines(const std::vector<PlainGlyph>& g, float a, bool kerning, std::vector<PlainLine>& lines) {
    lines.clear();
    const uint32_t n = uint32_t(g.size());
    uint32_t start = 0;
    while (start < n) {
        // `sum` is the pen with all spaces, `c` the pen after the last glyph that is not a
        // breakable space. Line widths come from `c`, so hanging spaces never widen a line.
        float sum = 0, c = 0, breakWidth = 0;
        bool seen = false;
        int64_t breakAt = -1;
        uint32_t contentEnd = start, breakEnd = start;
        PlainLine line{start, n, n, 0};
        for (uint32_t i = start;; ++i) {
            if (i == n || g[i].lineFeed) {
                // The line feed is left out of the line but skipped by `next`, so it starts no
                // line itself.
                line = {start, i, i == n ? n : i + 1, c};
                break;
            }
            // Noted before glyph i is added, so the saved width and end belong to the text ahead
            // of it. Opportunities before the first non-space glyph are ignored; taking one would
            // give a line without visible content.
            if (a > 0 && seen && g[i].breakBefore) {
                breakAt = i;
                breakEnd = contentEnd;
                breakWidth = c;
            }
            // The first glyph's kerning belongs to a pair whose other half is on the line before,
            // so it is not counted.
            if (kerning && i != start) sum += g[i].kerning;
            sum += g[i].advance;
            // Breakable spaces may pass the limit freely. With 10 px glyphs and a limit of 45, "ab
            // cde" overflows at d (50): the break noted before c gives a line of 2 glyphs, 20 px
            // wide, and the next starts at glyph 3.
            if (a > 0 && seen && !g[i].breakableSpace && sum > a) {
                if (breakAt < 0) {
                    // `seen` guarantees a glyph before i, so this cut always moves forward.
                    line = {start, i, i, c};
                } else {
                    uint32_t next = uint32_t(breakAt);
                    while (next < n && g[next].breakableSpace) ++next;
                    line = {start, breakEnd, next, breakWidth};
                }
                break;
            }
            if (!g[i].breakableSpace) {
                seen = true;
                c = sum;
                contentEnd = i + 1;
            }
        }
        lines.push_back(line);
        // Stops the loop should a line not advance.
        if (line.next <= start) break;
        start = line.next;
    }
    // A text that ends in a line feed has one more, empty line: "a" and a line feed give two
    // lines. Its indices equal the glyph count, so readers must check them before using the glyph
    // there.
    if (n > 0 && g[n - 1].lineFeed) lines.push_back({n, n, n, 0});
}

// Pen after the glyphs, with kerning between them.
float Pen(const std::vector<PlainGlyph>& g, size_t count, bool kerning) {
    float x = 0;
    for (size_t i = 0; i < count; ++i) x += (kerning && i ? g[i].kerning : 0) + g[i].advance;
    return x;
}

// A line's glyphs in the order they are drawn; the logical line itself when every glyph is at
// level 0. Kerning stays with the glyph pair it was measured for, so a reordered glyph that
// now follows another is not kerned.
const std::vector<PlainGlyph>& VisualLine(const std::vector<PlainGlyph>& g, bool kerning) {
    // The result is either the argument itself or the scratch's `visual`, which the next reordered
    // line overwrites.
    Scratch& s = S();
    bool any = false;
    for (const PlainGlyph& x : g) any = any || x.level != 0;
    if (!any) return g;
    s.levels.resize(g.size());
    for (size_t i = 0; i < g.size(); ++i) s.levels[i] = g[i].level;
    Bidi::VisualOrder(s.levels.data(), uint32_t(g.size()), s.order);
    s.visual.clear();
    for (size_t k = 0; k < g.size(); ++k) {
        PlainGlyph v = g[s.order[k]];
        // Kerning survives only where the logical predecessor is still drawn just before. Levels 0
        // 0 1 1 give the order 0 1 3 2, and glyph 1 alone keeps its kerning.
        if (kerning && v.kerning != 0 && !(k > 0 && s.order[k - 1] + 1 == s.order[k])) v.kerning = 0;
        s.visual.push_back(v);
    }
    return s.visual;
}

// Runs, span ranges, glyph records and kerning in the scratch, and with `breaks` each glyph's
// break opportunity; false when the face or the scale cannot lay anything out.
bool PrepareGlyphs(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                   const SpanStyle* spans, uint32_t spanCount, bool breaks, uint32_t& missing) {
    missing = 0;
    const float D = face.bakePx;
    const float scale = (params.fontSize > 0 ? params.fontSize : D) / D;
    Scratch& s = S();
    // Emptied ahead of the checks, so a failed call leaves no glyphs of the previous paragraph
    // behind.
    s.glyphs.clear();
    s.glyphSource.clear();
    // Comparing this way also rejects the NaN scale that a bake size of 0 can give in the division
    // above.
    if (!(D > 0) || !(scale > 0)) return false;
    BuildRuns(face, scale, params, spans, spanCount, s.runs);
    BuildSpanRanges(text, spans, spanCount, s.ranges);
    DecodeParagraph(text, s.decoded);
    s.codePoints.clear();
    s.codePointRuns.clear();
    size_t rangeAt = 0;
    for (size_t k = 0; k < s.decoded.size(); ++k) {
        const DecodedCodePoint& d = s.decoded[k];
        // The run is chosen by the byte in the source text, before case mapping changes the number
        // of code points.
        const uint32_t run = RunOfByte(s.ranges, d.byte, rangeAt);
        if (params.textCase != 0) {
            // The context comes from the unmapped neighbours, with 0 standing for none at either
            // end of the text.
            CaseContext ctx;
            ctx.previous = k > 0 ? s.decoded[k - 1].codePoint : 0;
            ctx.beforePrevious = k > 1 ? s.decoded[k - 2].codePoint : 0;
            ctx.next = k + 1 < s.decoded.size() ? s.decoded[k + 1].codePoint : 0;
            const CaseResult r = CaseVariants(params.textCase, d.codePoint, ctx);
            // Each code point a mapping gives takes the run of its source, which keeps the two
            // vectors equally long.
            for (uint8_t j = 0; j < r.count; ++j) {
                s.codePoints.push_back(r.codePoints[j]);
                s.codePointRuns.push_back(run);
            }
        } else {
            s.codePoints.push_back(d.codePoint);
            s.codePointRuns.push_back(run);
        }
    }
    const bool kerning = params.kerning != 0;
    const uint32_t n = uint32_t(s.codePoints.size());
    // Levels before shaping: each stretch is shaped in its level's direction.
    ParagraphLevels(s.codePoints.data(), n, params.direction, s.cpLevels);
    const uint8_t* levels = s.cpLevels.empty() ? nullptr : s.cpLevels.data();
    FindShapingStretches(s.codePoints.data(), s.codePointRuns.data(), levels, n, s.stretches);
    size_t next = 0;
    for (uint32_t i = 0; i < n;) {
        // Stretches are ascending and disjoint, so comparing with the next one is enough. When
        // shaping fails, `next` has already moved on and `i` has not: the stretch's code points
        // then go through the loop below one by one, without a second try.
        if (next < s.stretches.size() && s.stretches[next].begin == i) {
            const ShapingStretch st = s.stretches[next++];
            // One run serves the whole stretch, because stretches are cut where the run changes.
            const uint32_t run = s.codePointRuns[i];
            if (ShapeStretch(s.runs[run], s.codePoints.data() + st.begin, st.end - st.begin, st, kerning, s.shaped)) {
                for (size_t k = 0; k < s.shaped.size(); ++k) {
                    const ShapedRunGlyph& h = s.shaped[k];
                    PlainGlyph g;
                    g.codePoint = h.codePoint;
                    g.glyph = h.glyph;
                    g.run = run;
                    g.advance = h.advance;
                    g.visible = h.visible;
                    g.shaped = 1;
                    g.level = st.level;
                    g.dx = h.dx;
                    g.dy = h.dy;
                    // A space may hang at a line's end only if its cluster is a single glyph. In a
                    // cluster of several glyphs it is treated as ordinary content.
                    const bool alone = (k == 0 || s.shaped[k - 1].cluster != h.cluster) &&
                                       (k + 1 == s.shaped.size() || s.shaped[k + 1].cluster != h.cluster);
                    if (alone && s.codePoints[st.begin + h.cluster] == 0x20) {
                        g.breakableSpace = 1;
                        g.visible = 0;
                    }
                    s.glyphs.push_back(g);
                    // Only a cluster's first glyph takes its code point's opportunity.
                    const bool first = k == 0 || s.shaped[k - 1].cluster != h.cluster;
                    // Clusters count from the stretch's start: cluster 3 of a stretch at 10 is
                    // code point 13. The other glyphs of a cluster point at index n, whose
                    // opportunity is 0, so no line breaks between a base and its mark.
                    s.glyphSource.push_back(first ? st.begin + h.cluster : n);
                }
                i = st.end;
                continue;
            }
        }
        const uint32_t run = s.codePointRuns[i];
        const uint8_t level = levels ? levels[i] : 0;
        // Rule L4: a mirrored character at an odd level draws its mirror image.
        s.runs[run].PushGlyph(run, level & 1 ? Bidi::Mirrored(s.codePoints[i]) : s.codePoints[i], missing, s.glyphs);
        s.glyphs.back().level = level;
        // One source per glyph: `glyphSource` must stay parallel to `glyphs`, which relies on
        // PushGlyph appending one glyph for each code point.
        s.glyphSource.push_back(i);
        ++i;
    }
    // Needs the full list, since the pair may span a shaped stretch and single glyphs. Each glyph
    // holds the kerning towards the one before it.
    for (size_t i = 1; i < s.glyphs.size(); ++i)
        s.glyphs[i].kerning = kerning ? KerningBetween(s.runs, s.glyphs[i - 1], s.glyphs[i]) : 0;
    if (breaks) {
        // Opportunities are found on code points, then carried over to glyphs through
        // `glyphSource`, because a ligature or a mark makes the two counts differ.
        LineBreak::Opportunities(s.codePoints.data(), n, BreakRules(params), s.opportunities, params.breakMemo);
        // This is entry n, the one that glyphs without an opportunity of their own look up.
        s.opportunities.push_back(0);
        for (size_t k = 0; k < s.glyphs.size(); ++k) s.glyphs[k].breakBefore = s.opportunities[s.glyphSource[k]];
    }
    return true;
}

// The plain path; with result null only the sizes are computed (no quads, segments,
// decorations or glyph requests).
void RunPlain(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
              const SpanStyle* spans, uint32_t spanCount, TextLayout* result, TextMeasureResult* measure) {
    // Both outputs are reset before the first early return, so empty text or an unusable face
    // gives an empty layout and zero sizes.
    if (result) result->Clear();
    if (measure) *measure = {};
    uint32_t missing = 0;
    // Break opportunities are only looked for when lines can wrap; otherwise BreakLines gets width
    // 0 and ends lines at line feeds alone.
    const bool wraps = params.wrap == 1 && params.width > 0;
    if (!PrepareGlyphs(face, text, params, spans, spanCount, wraps, missing)) return;
    if (result) result->missingGlyphs = missing;
    Scratch& s = S();
    if (s.glyphs.empty()) return;
    const float scale = (params.fontSize > 0 ? params.fontSize : face.bakePx) / face.bakePx;
    const bool kerning = params.kerning != 0;

    BreakLines(s.glyphs, params.wrap == 1 ? params.width : 0, kerning, s.lines);

    // Each line's glyphs, truncated with an ellipsis when asked.
    s.lineGlyphs.resize(s.lines.size());
    for (size_t l = 0; l < s.lines.size(); ++l)
        s.lineGlyphs[l].assign(s.glyphs.begin() + s.lines[l].first, s.glyphs.begin() + s.lines[l].end);
    if (params.wrap == 2 && params.width > 0) {
        std::vector<PlainGlyph> ellipsis;
        // A throwaway counter, so the ellipsis adds nothing to the layout's missing glyphs.
        uint32_t none = 0;
        PlainGlyph e;
        // Falls back from the ellipsis character to three full stops, and to no ellipsis at all
        // when the face has neither; lines are then simply cut. `e` only receives the lookup's
        // result.
        if (s.runs[0].FindGlyphRecord(0x2026, e)) {
            s.runs[0].PushGlyph(0, 0x2026, none, ellipsis);
        } else if (s.runs[0].FindGlyphRecord('.', e)) {
            for (int i = 0; i < 3; ++i) s.runs[0].PushGlyph(0, '.', none, ellipsis);
        }
        for (size_t i = 1; i < ellipsis.size(); ++i)
            ellipsis[i].kerning = kerning ? KerningBetween(s.runs, ellipsis[i - 1], ellipsis[i]) : 0;
        const float ellipsisWidth = Pen(ellipsis, ellipsis.size(), kerning);
        const float limit = params.width;
        for (size_t l = 0; l < s.lines.size(); ++l) {
            std::vector<PlainGlyph>& g = s.lineGlyphs[l];
            if (limit >= s.lines[l].width) continue;
            int64_t plainCut = -1, ellipsisCut = -1;
            float plainWidth = 0, ellipsisPen = 0;
            float pen = 0;
            if (!ellipsis.empty() && ellipsisWidth <= limit) {
                // The ellipsis fits by itself, so a cut at 0 glyphs is possible and leaves the
                // ellipsis alone on the line.
                ellipsisCut = 0;
            }
            // Remembers the longest prefix that fits, once bare and once with the ellipsis after
            // it. Six 10 px glyphs with a limit of 50 and a 12 px ellipsis give a bare cut at 5
            // and an ellipsis cut at 3, which is 42 px wide; the ellipsis cut is preferred.
            for (size_t i = 0; i < g.size(); ++i) {
                pen += (kerning && i ? g[i].kerning : 0) + g[i].advance;
                if (!g[i].breakableSpace && pen <= limit) {
                    plainCut = int64_t(i) + 1;
                    plainWidth = pen;
                }
                if (!ellipsis.empty()) {
                    const float k = kerning ? KerningBetween(s.runs, g[i], ellipsis[0]) : 0;
                    if (pen + k + ellipsisWidth <= limit) {
                        ellipsisCut = int64_t(i) + 1;
                        ellipsisPen = pen;
                    }
                }
            }
            if (ellipsisCut >= 0) {
                g.resize(size_t(ellipsisCut));
                float width = ellipsisPen;
                for (size_t j = 0; j < ellipsis.size(); ++j) {
                    PlainGlyph c = ellipsis[j];
                    // The first ellipsis glyph now follows a text glyph, so its kerning is
                    // measured again. On an emptied line it has none.
                    c.kerning = g.empty() ? 0 : (kerning ? KerningBetween(s.runs, g.back(), c) : 0);
                    width += (g.empty() ? 0 : c.kerning) + c.advance;
                    g.push_back(c);
                }
                s.lines[l].width = width;
            } else {
                g.resize(size_t(std::max<int64_t>(plainCut, 0)));
                // When not even the first glyph fits, the line stays in place, empty and with
                // width 0.
                s.lines[l].width = plainCut > 0 ? plainWidth : 0;
            }
        }
    }

    // Line metrics: the largest of run 0 and the runs on the line (and its ending line feed).
    const LineMetrics base = PlainLayoutRunMetrics(s.runs[0]);
    std::vector<LineMetrics> metrics(s.lines.size(), base);
    bool uniform = true;
    for (size_t l = 0; l < s.lines.size(); ++l) {
        LineMetrics& m = metrics[l];
        auto take = [&](const PlainGlyph& g) {
            const LineMetrics r = PlainLayoutRunMetrics(s.runs[g.run]);
            m.ascent = std::max(m.ascent, r.ascent);
            m.descent = std::max(m.descent, r.descent);
            m.gap = std::max(m.gap, r.gap);
        };
        for (const PlainGlyph& g : s.lineGlyphs[l]) take(g);
        // The line feed is not among the line's glyphs, yet its run counts: an otherwise empty
        // line inside a larger span is as tall as that span's text.
        if (s.lines[l].end < s.glyphs.size() && s.glyphs[s.lines[l].end].lineFeed) take(s.glyphs[s.lines[l].end]);
        if (m.ascent != base.ascent || m.descent != base.descent || m.gap != base.gap) uniform = false;
    }
    // Taken after truncation, so it measures what is drawn.
    float widest = 0;
    for (const PlainLine& l : s.lines) widest = std::max(widest, l.width);
    const float W = params.width > 0 ? params.width : widest;
    const float lineAdvance = (face.ascent - face.descent + face.lineGap) * scale + params.lineSpacing;
    float height = 0;
    if (uniform) {
        // The last line adds neither gap nor spacing. At scale 1 with ascent 10, descent -3, gap 1
        // and no extra spacing, two lines are 13 + 14 = 27 px high. There is at least one line
        // here, as empty glyph lists returned earlier.
        height = (face.ascent - face.descent) * scale + float(s.lines.size() - 1) * lineAdvance;
    } else {
        float sum = 0;
        for (size_t l = 0; l + 1 < s.lines.size(); ++l)
            sum += metrics[l].ascent + metrics[l].descent + metrics[l].gap + params.lineSpacing;
        height = sum + metrics.back().ascent + metrics.back().descent;
    }
    if (measure) *measure = {W, widest, height};
    if (!result) return;
    TextLayout& out = *result;
    out.layoutWidth = W;
    float sum = 0;
    for (size_t l = 0; l < s.lines.size(); ++l) {
        // With mixed metrics the baseline is the sum of the lines above plus this line's own
        // ascent, so a tall line pushes down only itself and those below.
        const float baseline = uniform ? float(l) * lineAdvance + scale * face.ascent : sum + metrics[l].ascent;
        sum += metrics[l].ascent + metrics[l].descent + metrics[l].gap + params.lineSpacing;
        const float slack = W - s.lines[l].width;
        float x = 0;
        // A line of 60 px in 100 px starts at 20 when centred and at 40 when end-aligned. A line
        // wider than the layout has negative slack and starts at 0 under every alignment.
        if (slack > 0) x = params.align == 1 ? slack * 0.5f : params.align == 2 ? slack : 0;
        TextLine line;
        line.firstQuad = uint32_t(out.quads.size());
        line.width = s.lines[l].width;
        line.baseline = baseline;
        // Lines were broken and truncated in logical order; only here do the glyphs take their
        // drawing order.
        const std::vector<PlainGlyph>& g = VisualLine(s.lineGlyphs[l], kerning);
        SpanSegment segment;
        bool open = false;
        for (size_t i = 0; i < g.size(); ++i) {
            if (kerning && i) x += g[i].kerning;
            const FontRun& run = s.runs[g[i].run];
            if (g[i].visible && g[i].glyph >= 0)
                out.quads.push_back(
                    MakeGlyphQuad(run, g[i].glyph, g[i].codePoint, g[i].run, uint32_t(l), x, baseline, g[i].dx, g[i].dy));
            // Segments follow the drawn order, so a span that reordering splits gets several on
            // one line.
            if (open && segment.span + 1 != g[i].run) {
                out.spanSegments.push_back(segment);
                open = false;
            }
            if (g[i].run >= 1 && !open) {
                // The box uses the run's own ascent and descent, not the line's. EmitDecorations
                // depends on that to find the baseline again from the top.
                segment = SpanSegment{g[i].run - 1, uint32_t(l), x, baseline - run.scale * run.face->ascent, x,
                                      baseline - run.scale * run.face->descent};
                open = true;
            }
            x += g[i].advance;
            // Grows with invisible glyphs too, so an underline continues beneath spaces.
            if (open) segment.x1 = x;
        }
        if (open) out.spanSegments.push_back(segment);
        line.quadCount = uint32_t(out.quads.size()) - line.firstQuad;
        out.lines.push_back(line);
    }
    // Runs after all segments are closed. Its quads come behind those of the last line, so no
    // line's firstQuad and quadCount cover them.
    EmitDecorations(s.runs, spans, spanCount, out);
    out.widestLine = widest;
    out.height = height;
    RunHints(s.runs, out);
}

}  // namespace

void LayoutPlain(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                 const SpanStyle* spans, uint32_t spanCount, TextLayout& result) {
    RunPlain(face, text, params, spans, spanCount, &result, nullptr);
}

TextMeasureResult MeasurePlain(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                               const SpanStyle* spans, uint32_t spanCount) {
    TextMeasureResult m;
    RunPlain(face, text, params, spans, spanCount, nullptr, &m);
    return m;
}

// Always asks for break opportunities, whatever the wrap mode. Returns 0 when the face or scale is
// unusable and for empty text.
float PlainWidestWord(const FontFaceView& face, std::string_view text, const TextLayoutParams& params,
                      const SpanStyle* spans, uint32_t spanCount) {
    uint32_t missing = 0;
    if (!PrepareGlyphs(face, text, params, spans, spanCount, true, missing)) return 0;
    const std::vector<PlainGlyph>& g = S().glyphs;
    // Each stretch between two break opportunities (or line feeds), without the spaces that
    // hang at its end, with the kerning inside it.
    float widest = 0, pen = 0;
    bool first = true;
    for (const PlainGlyph& x : g) {
        // A new word starts at its own first glyph, while a line feed adds nothing. With 10 px
        // glyphs "ab cde" reaches 20, then starts again at c and gives 30.
        if (x.lineFeed || x.breakBefore) {
            pen = 0;
            first = true;
            if (x.lineFeed) continue;
        }
        // A word's first glyph drops its kerning, as the first glyph of a line does in BreakLines,
        // so a line as wide as the result holds the word.
        pen += (!first && params.kerning ? x.kerning : 0) + x.advance;
        first = false;
        // A space moves the pen but is counted only once a glyph follows it without a break in
        // between.
        if (!x.breakableSpace) widest = std::max(widest, pen);
    }
    return widest;
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
