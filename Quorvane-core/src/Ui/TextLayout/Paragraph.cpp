#include "Ui/TextLayout/Paragraph.h"

#include <algorithm>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

bool SameFace(const FontFaceView* a, const FontFaceView* b) {
    return a == b || (a && b && a->glyphs == b->glyphs && a->kerning == b->kerning && a->ligatures == b->ligatures);
}

}  // namespace

void BuildRuns(const FontFaceView& face, float scale, const TextLayoutParams& params, const SpanStyle* spans,
               uint32_t spanCount, std::vector<FontRun>& runs) {
    runs.clear();
    runs.push_back(FontRun::Make(&face, scale, params.letterSpacing, params.weight, params.wordSpacing));
    for (uint32_t i = 0; i < spanCount; ++i) {
        const SpanStyle& sp = spans[i];
        const FontFaceView* f = sp.face ? sp.face : &face;
        const float ds = f->bakePx;
        const float sc = (sp.fontSize > 0 ? sp.fontSize : ds) / ds;
        if (!(ds > 0) || !(sc > 0))
            runs.push_back(runs[0]);
        else
            runs.push_back(FontRun::Make(f, sc, sp.letterSpacing, sp.weight, params.wordSpacing));
    }
}

void BuildSpanRanges(std::string_view text, const SpanStyle* spans, uint32_t spanCount, std::vector<SpanRange>& out) {
    out.clear();
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < spanCount; ++i)
        if (spans[i].parent == -1) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return spans[a].byteBegin < spans[b].byteBegin; });
    uint32_t cursor = 0;
    for (uint32_t i : order) {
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
    for (uint32_t i = 0; i < spanCount; ++i) {
        if (spans[i].parent == -1) continue;
        const uint32_t b = spans[i].byteBegin;
        const uint32_t e = uint32_t(std::min<uint64_t>(spans[i].byteEnd, text.size()));
        if (!(b < e)) continue;
        merged.clear();
        bool placed = false;
        for (const SpanRange& r : out) {
            if (r.end <= b || r.begin >= e) {
                if (!placed && r.begin >= e) {
                    merged.push_back({b, e, i + 1});
                    placed = true;
                }
                merged.push_back(r);
                continue;
            }
            if (r.begin < b) merged.push_back({r.begin, b, r.run});
            if (!placed) {
                merged.push_back({b, e, i + 1});
                placed = true;
            }
            if (r.end > e) merged.push_back({e, r.end, r.run});
        }
        if (!placed) merged.push_back({b, e, i + 1});
        out.swap(merged);
    }
}

uint32_t RunOfByte(const std::vector<SpanRange>& ranges, uint32_t byte, size_t& at) {
    while (at < ranges.size() && ranges[at].end <= byte) ++at;
    return at < ranges.size() && ranges[at].begin <= byte ? ranges[at].run : 0;
}

bool Kernable(const FontRun& a, const FontRun& b) {
    return SameFace(a.face, b.face) && a.scale == b.scale && a.letterSpacing == b.letterSpacing &&
           a.wordSpacing == b.wordSpacing && a.embolden == b.embolden;
}

GlyphQuad MakeGlyphQuad(const FontRun& run, int32_t glyph, uint32_t codePoint, uint32_t runIndex, uint32_t line, float x,
                        float baseline) {
    const FontGlyph& fg = run.face->glyphs[glyph];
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
    q.u0 = fg.uMin;
    q.v0 = fg.vMin;
    q.u1 = fg.uMax;
    q.v1 = fg.vMax;
    q.embolden = run.emboldenFraction;
    q.baseline = baseline;
    q.penX = x;
    return q;
}

void EmitDecorations(const std::vector<FontRun>& runs, const SpanStyle* spans, uint32_t spanCount, TextLayout& out) {
    const size_t segments = out.spanSegments.size();
    for (size_t k = 0; k < segments; ++k) {
        const SpanSegment seg = out.spanSegments[k];
        if (!(seg.x1 > seg.x0) || seg.span >= spanCount || !spans[seg.span].decoration) continue;
        const FontRun& run = runs[seg.span + 1];
        uint32_t index = FontFace::FindGlyph(*run.face, '-');
        if (index == 0xFFFFFFFFu) index = FontFace::FindGlyph(*run.face, 'I');
        if (index == 0xFFFFFFFFu) continue;
        const FontGlyph& fg = run.face->glyphs[index];
        const float t = std::max(run.scale * run.face->bakePx * 0.0625f, 1.0f);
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
            q.u0 = q.u1 = (fg.uMin + fg.uMax) / 2;
            q.v0 = q.v1 = (fg.vMin + fg.vMax) / 2;
            q.baseline = d;
            q.penX = seg.x0;
            out.quads.push_back(q);
            if (fg.uMax <= fg.uMin && run.face->wants) UiFonts::WantGlyph(*run.face->wants, index);
        };
        if (spans[seg.span].decoration & 1) emit(d + t);
        if (spans[seg.span].decoration & 2) emit(d - 0.35f * run.scale * run.face->ascent - 0.5f * t);
    }
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
