// Lays arbitrary UTF-8 out through the plain and the rich paragraph paths with spans, inline
// boxes, inline objects, anchors, float bands and the white-space, case, word-break, clamp,
// alignment and line-height settings all taken from the input. Every record must point
// inside the layout: quads inside their lines, lines inside the quads, placements inside
// the lists they name, and sizes that are numbers.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Ui/Fonts/FontRegistry.h"
#include "Ui/TextLayout/PlainLayout.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ui/TextStore/UiTextLayout.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

[[noreturn]] void Fail(int line) {
    std::fprintf(stderr, "text_layout_fuzz: check at line %d failed\n", line);
    std::abort();
}

struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    uint8_t U8() { return at < n ? p[at++] : 0; }
    int8_t I8() { return int8_t(U8()); }
};

const FontFace& Face(int which) {
    static const FontFace faces[2] = {[] {
        FontFace f;
        f.bakePx = 32;
        f.unitsPerEm = 2048;
        f.ascent = 24;
        f.descent = -8;
        f.lineGap = 2;
        f.xHeight = 14;
        f.distanceRange = 4;
        f.weight = 400;
        for (uint32_t cp : {0x20u, 0x2Du, 0x2Eu, 0x35u, 0x41u, 0x61u, 0x77u, 0xA0u, 0x2014u, 0x2026u, 0xFFFDu,
                            0x1F600u, 0x1F601u, 0x100001u}) {
            FontGlyph g;
            g.codepoint = cp;
            g.advance = cp == 0x20 ? 9.5f : 12.5f + float(cp % 7);
            g.x0 = 1;
            g.x1 = g.advance - 1;
            g.y0 = -20;
            f.glyphs.push_back(g);
        }
        f.kerning = {{0x41, 0x77, -2}, {0x77, 0x2E, -1.5f}};
        FontLigature l;
        l.components[0] = 0x41;
        l.components[1] = 0x61;
        l.count = 2;
        l.glyph = 0x100001;
        f.ligatures = {l};
        return f;
    }(),
                                      [] {
                                          FontFace f;
                                          f.bakePx = 16;
                                          f.unitsPerEm = 1000;
                                          f.ascent = 14;
                                          f.descent = -5;
                                          FontGlyph g;
                                          g.codepoint = 0x77;
                                          g.advance = 9;
                                          g.x1 = 8;
                                          g.y0 = -10;
                                          f.glyphs = {g};
                                          return f;
                                      }()};
    return faces[which & 1];
}

void Check(const TextLayout& l, const InlineLists& lists, uint32_t spanCount) {
    uint64_t quadsInLines = 0;
    for (size_t k = 0; k < l.lines.size(); ++k) {
        const TextLine& line = l.lines[k];
        if (uint64_t(line.firstQuad) + line.quadCount > l.quads.size()) Fail(__LINE__);
        for (uint32_t q = line.firstQuad; q < line.firstQuad + line.quadCount; ++q)
            if (l.quads[q].line != k) Fail(__LINE__);
        quadsInLines += line.quadCount;
        if (std::isnan(line.baseline) || std::isnan(line.width)) Fail(__LINE__);
    }
    if (quadsInLines > l.quads.size()) Fail(__LINE__);
    for (const GlyphQuad& q : l.quads)
        if (q.line >= l.lines.size()) Fail(__LINE__);
    for (const SpanSegment& s : l.spanSegments)
        if (s.span >= spanCount || s.line >= l.lines.size()) Fail(__LINE__);
    for (const InlineBoxRect& r : l.inlineBoxRects)
        if (r.box >= lists.boxCount || r.line >= l.lines.size()) Fail(__LINE__);
    for (const InlineObjectPlacement& o : l.inlineObjects)
        if (o.object >= lists.objectCount || o.line >= l.lines.size()) Fail(__LINE__);
    for (const AnchorPlacement& a : l.anchors)
        if (a.anchor >= lists.anchorCount || a.line >= l.lines.size()) Fail(__LINE__);
    if (std::isnan(l.height) || std::isnan(l.widestLine)) {
        std::fprintf(stderr, "height %g widest %g\n", l.height, l.widestLine);
        Fail(__LINE__);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    static const FontFaceView views[2] = {FontFace::View(Face(0)), FontFace::View(Face(1))};
    TextLayoutParams p;
    p.width = float(r.U8()) * 2;
    p.wrap = r.U8() % 3;
    p.whiteSpace = r.U8() % 6;
    p.textCase = r.U8() % 4;
    p.wordBreak = r.U8() % 5;
    p.clamp = r.U8() % 4;
    p.align = r.U8() % 4;
    p.lineHeightMode = r.U8() % 4;
    p.lineHeight = p.lineHeightMode == 2 ? float(r.U8()) / 64 : float(r.U8());
    p.indent = float(r.I8());
    p.fontSize = 4 + float(r.U8()) / 4;
    p.letterSpacing = float(r.I8()) / 32;
    p.wordSpacing = float(r.I8()) / 32;
    p.lineSpacing = float(r.I8()) / 16;
    p.weight = uint16_t(100 * (1 + r.U8() % 9));
    const uint32_t spanCount = r.U8() % 4, boxCount = r.U8() % 4, objectCount = r.U8() % 3,
                   anchorCount = r.U8() % 3, exclusionCount = r.U8() % 3;
    std::vector<SpanStyle> spans(spanCount);
    for (SpanStyle& s : spans) {
        s.face = (r.U8() & 1) ? &views[1] : nullptr;
        s.fontSize = float(r.U8()) / 4;
        s.byteBegin = r.U8();
        s.byteEnd = s.byteBegin + r.U8();
        s.decoration = r.U8() % 4;
        s.verticalAlign = r.U8() % 9;
        s.shift = float(r.I8());
    }
    std::vector<InlineBoxItem> boxes(boxCount);
    for (InlineBoxItem& b : boxes) {
        b.begin = r.U8();
        b.end = (r.U8() & 1) ? 0xFFFFFFFFu : b.begin + r.U8();
        b.marginStart = float(r.I8()) / 8;
        b.edgeEnd = float(r.U8()) / 8;
        b.blockStart = float(r.U8()) / 8;
        b.verticalAlign = r.U8() % 9;
        b.whiteSpace = r.U8() % 3;
        b.lineHeightMode = r.U8() % 4;
        b.lineHeight = float(r.U8()) / 32;
        b.offsetX = float(r.I8());
        b.textCase = r.U8() % 5;
        b.faceFlag = r.U8() % 2;
    }
    std::vector<InlineAtomicItem> objects(objectCount);
    for (InlineAtomicItem& o : objects) {
        o.width = float(r.U8());
        o.height = float(r.U8());
        o.baseline = float(r.I8());
        o.verticalAlign = r.U8() % 9;
        o.marginStart = float(r.I8()) / 4;
    }
    std::vector<InlineAnchorItem> anchors(anchorCount);
    for (InlineAnchorItem& a : anchors) {
        a.byte = r.U8();
        a.parent = int32_t(r.U8() % (boxCount + 1)) - 1;
        a.block = r.U8() & 1;
    }
    std::vector<UiTextRect> bands(exclusionCount);
    for (UiTextRect& e : bands) {
        e.v[0] = float(r.U8());
        e.v[1] = e.v[0] + float(r.U8());
        e.v[2] = float(r.U8());
        e.v[3] = float(r.U8());
    }
    p.exclusions = bands.data();
    p.exclusionCount = exclusionCount;
    const std::vector<uint8_t> bytes(data + std::min(r.at, size), data + size);  // exact size for ASan
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const InlineLists lists{boxes.data(), boxCount, objects.data(), objectCount, anchors.data(), anchorCount};
    const FontFaceView& face = views[0];
    TextLayout layout;
    UiTextLayout::LayoutRich(face, text, p, spans.data(), spanCount, lists, layout);
    Check(layout, lists, spanCount);
    const TextMeasureResult m = UiTextLayout::MeasureRich(face, text, p, spans.data(), spanCount, lists);
    if (m.height != layout.height || m.widestLine != layout.widestLine) Fail(__LINE__);
    UiTextLayout::LayoutPlain(face, text, p, spans.data(), spanCount, layout);
    Check(layout, {}, spanCount);
    const TextMeasureResult mp = UiTextLayout::MeasurePlain(face, text, p, spans.data(), spanCount);
    if (mp.height != layout.height || mp.widestLine != layout.widestLine) Fail(__LINE__);

    // The same text through a text entry: span rows, inline rows and their sizes as the
    // store holds them, the key from row values, and the path the key chooses.
    static const uint32_t fontId = [] {
        const uint32_t id = FontRegistry::Reserve(FontFace{});
        FontFace copy = Face(0);
        FontRegistry::Fulfil(id, std::move(copy));
        return id;
    }();
    UiTextEntry entry(1, 0, std::string(text));
    for (uint32_t k = 0; k < spanCount; ++k) {
        UiTextSpanRun run;
        run.at = spans[k].byteBegin;
        run.len = spans[k].byteEnd - spans[k].byteBegin;
        run.overrides = uint8_t(k * 11);
        run.font = uint8_t(k == 2 ? 200 : fontId);
        run.sizePx = uint16_t(spans[k].fontSize);
        run.decoration = spans[k].decoration;
        run.verticalAlign = uint8_t(spans[k].verticalAlign * 2);
        entry.spanRuns.push_back(run);
    }
    for (uint32_t k = 0; k < boxCount + objectCount + anchorCount; ++k) {
        UiInlineRow row;
        row.entity = 10 + k;
        row.kind = uint8_t(k < boxCount ? (k == 2 ? 9 : 0) : k < boxCount + objectCount ? 1 : 2 + k % 2);
        row.at = k < boxCount ? boxes[k].begin : uint32_t(k * 3);
        row.len = k < boxCount ? boxes[k].end - boxes[k].begin : 3;
        row.whiteSpace = uint8_t(k * 5);
        row.lineHeightMode = uint8_t(k);
        row.lineHeight = uint16_t(k * 700);
        row.baseline = int16_t(k == 1 ? -32768 : k == 2 ? -32767 : int(k) * 64);
        row.link = k == boxCount + objectCount ? 10 : 0;
        entry.inlineItems.push_back(row);
    }
    const UiInlineBoxSize measured{{12, 9, 7}};
    entry.inlineBoxes.assign(objectCount > 0 ? objectCount - 1 : 0, measured);
    entry.rects = bands;
    UiTextRowValues row;
    row.font = uint8_t(fontId);
    row.sizePx = uint16_t(p.fontSize);
    row.sizeFraction = uint8_t(r.U8());
    row.wrap = p.wrap;
    row.align = uint8_t(p.align | (r.U8() & 12));
    row.weight = uint8_t(r.U8() % 12);
    row.lineHeightMode = p.lineHeightMode;
    row.lineHeight = uint16_t(p.lineHeight * 64);
    row.whiteSpace = p.whiteSpace;
    row.textCase = p.textCase;
    row.wordBreak = p.wordBreak;
    row.clamp = p.clamp;
    row.indent = p.indent;
    const TextLayoutKey key = UiTextLayout::BuildKey(row, &entry, p.width);
    UiTextLayout::Layout(*FontRegistry::Find(fontId), entry, key, layout);
    if (layout.runDrawInfo.size() < spanCount) Fail(__LINE__);
    const TextMeasureResult me = UiTextLayout::Measure(*FontRegistry::Find(fontId), entry, key);
    if (me.height != layout.height || me.widestLine != layout.widestLine) Fail(__LINE__);
    UiTextLayout::MinContent(*FontRegistry::Find(fontId), entry, key, me.widestLine);
    return 0;
}
