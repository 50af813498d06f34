#include "Ui/TextLayout/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/Text/Utf8.h"
#include "Ui/TextLayout/Paragraph.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/Loc/UiLocTable.h"
#include "Ui/TextLayout/RichLayout.h"
#include "Ui/TextLayout/TextMeasure.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::UiTextLayout {
namespace {

// The paragraph's span styles and run draw records, with the face views the styles point
// to. Views are reserved before they are taken so the pointers stay put.
// A code point its face lacks: bytes, the run it is in, its code point word.
struct FallbackRecord {
    uint32_t begin = 0, end = 0, run = 0, word = 0;
    uint8_t italic = 0;  // the run asks for an italic
};

struct Prepared {
    FontFaceView element;
    std::deque<FontFaceView> views;  // the spans' faces; a deque keeps them in place
    std::vector<FallbackRecord> missing;
    std::vector<uint32_t> words;
    uint32_t languageBits = 0;  // the entry's language, in the words the fallback chains read
    std::vector<SpanRange> ranges;
    std::vector<DecodedCodePoint> decoded;
    std::vector<SpanStyle> spans;
    std::vector<RunDrawInfo> draw;
    std::vector<InlineBoxItem> boxes;
    std::vector<InlineAtomicItem> objects;
    std::vector<InlineAnchorItem> anchors;
    std::vector<uint64_t> boxEntities;
    InlineLists lists;
};

Prepared& TextLayoutP() {
    thread_local Prepared p;
    return p;
}

// A written size wins when it is within 1/512 px of the stored pixels and fraction.
float ChooseSize(float written, uint16_t px, uint8_t fraction) {
    const float stored = float(px) + float(fraction) / 256.0f;
    return written > 0 && std::fabs(written - stored) <= 1.0f / 512.0f ? written : stored;
}

uint32_t FontId(uint32_t font) { return font == 0 ? FontRegistry::DefaultId() : font; }

void BuildInlineLists(const UiTextEntry& entry, Prepared& p);

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Whether text drawn with the view asks for an italic: the face is one, or stands for one.
bool WantsItalic(const FontFaceView& view) { return view.italic != 0 || (view.synthesis & kSynthesisOblique) != 0; }

// The code points whose run's face lacks them, with the words the fallback chains want and
// whether each is asked for in italic.
void FindMissingGlyphs(std::string_view text, Prepared& p) {
    p.missing.clear();
    p.words.clear();
    BuildSpanRanges(text, p.spans.data(), uint32_t(p.spans.size()), p.ranges);
    DecodeParagraph(text, p.decoded);
    size_t at = 0;
    for (size_t k = 0; k < p.decoded.size(); ++k) {
        const DecodedCodePoint& d = p.decoded[k];
        if (IsControl(d.codePoint) || !FontFallback::CanFallBack(d.codePoint)) continue;
        const uint32_t run = RunOfByte(p.ranges, d.byte, at);
        const FontFaceView* face = run > 0 && p.spans[run - 1].face ? p.spans[run - 1].face : &p.element;
        const bool lacks = FontFace::FindGlyph(*face, d.codePoint) == 0xFFFFFFFFu ||
                           (d.codePoint > 0xFFFFF && face->ligatureCount > 0);
        // A face that is still settling may yet have it; the layout after it settles decides,
        // so what the fallback faces bake does not hang on which frame text was laid out in.
        if (!lacks || face->provisional) continue;
        // The following code point in the text, variation selectors included.
        uint32_t next = 0;
        const size_t after = size_t(d.byte) + d.length;
        if (after < text.size()) next = Utf8CodePoint(DecodeUtf8(text, after));
        const uint32_t word = MarkPresentation(d.codePoint, next) | p.languageBits;
        p.missing.push_back({d.byte, uint32_t(after), run, word, uint8_t(WantsItalic(*face) ? 1 : 0)});
        p.words.push_back(word);
    }
}

// Moves the code points the fallback faces have onto runs of their own, parented by the
// run each replaces. True when the text has any.
bool AddFallbackRuns(std::string_view text, const TextLayoutKey& key, Prepared& p) {
    // The faces are fontconfig's for the code point whatever the weight and slant, as
    // Chromium's are: what they lack of either is synthesised where the text allows it.
    FindMissingGlyphs(text, p);
    if (p.missing.empty()) return false;
    FontFallback::NoteMissingGlyphs(p.words.data(), p.words.size());
    struct Run {
        uint32_t begin, end, run, font;
        uint8_t italic;
    };
    std::vector<Run> runs;
    for (const FallbackRecord& r : p.missing) {
        const int32_t id = FontFallback::FallbackFontId(r.word);
        if (id <= 0 || !FontRegistry::Find(uint32_t(id))) continue;
        if (!runs.empty() && runs.back().end == r.begin && runs.back().run == r.run && runs.back().font == uint32_t(id) &&
            runs.back().italic == r.italic)
            runs.back().end = r.end;
        else
            runs.push_back({r.begin, r.end, r.run, uint32_t(id), r.italic});
    }
    const size_t spanCount = p.spans.size();
    for (const Run& r : runs) {
        const FontFace* face = FontRegistry::Find(r.font);
        SpanStyle s;
        if (r.run > 0 && r.run - 1 < spanCount) {
            s = p.spans[r.run - 1];
        } else {
            s.fontSize = key.fontSize;
            s.letterSpacing = key.letterSpacing;
            s.weight = key.weight;
            s.noSynthesis = key.noSynthesis;
        }
        p.views.push_back(FontFace::View(*face));
        // An italic the fallback face lacks is drawn slanted, as the text's own face would be.
        if (r.italic && face->italic == 0 && !(s.noSynthesis & kNoStyleSynthesis))
            p.views.back().synthesis |= kSynthesisOblique;
        // A bold it lacks, where bold is not synthesised, is the face's own weight.
        const uint16_t own = face->weight > 0 ? uint16_t(face->weight) : uint16_t(400);
        if ((s.noSynthesis & kNoWeightSynthesis) && s.weight >= 600 && own < 600) s.weight = own;
        s.face = &p.views.back();
        s.byteBegin = r.begin;
        s.byteEnd = r.end;
        s.parent = int32_t(r.run);
        p.spans.push_back(s);
        RunDrawInfo d;
        if (r.run > 0 && r.run - 1 < spanCount) {
            d = p.draw[r.run - 1];
        } else {
            d.tint = 0xFFFFFFFFu;
            d.tintInherited = 1;
        }
        d.font = r.font;
        d.atlas = FontRegistry::FindAtlas(r.font) ? r.font + 1 : 0;
        p.draw.push_back(d);
    }
    return !runs.empty();
}

void Prepare(const FontFace& face, const UiTextEntry& entry, const TextLayoutKey& key, Prepared& p) {
    p.element = FontFace::View(face);
    p.element.provisional = uint8_t(FontRegistry::IsProvisional(FontId(key.font)));
    p.languageBits = LanguageBits(entry.language);
    const uint32_t n = uint32_t(entry.spanRuns.size());
    p.views.clear();
    p.spans.clear();
    p.draw.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const UiTextSpanRun& r = entry.spanRuns[i];
        const FontFace* own = (r.overrides & 1) ? FontRegistry::Find(r.font) : nullptr;
        SpanStyle s;
        if (own) {
            p.views.push_back(FontFace::View(*own));
            p.views.back().provisional = uint8_t(FontRegistry::IsProvisional(r.font));
            s.face = &p.views.back();
        }
        s.fontSize = (r.overrides & 2) ? ChooseSize(r.sizeWritten, r.sizePx, r.sizeFraction) : key.fontSize;
        s.letterSpacing = (r.overrides & 8) ? float(r.letterSpacing) / 256.0f : key.letterSpacing;
        s.byteBegin = r.at;
        s.byteEnd = r.len > 0xFFFFFFFFu - r.at ? 0xFFFFFFFFu : r.at + r.len;
        s.decoration = r.decoration;
        s.weight = (r.overrides & 16) ? NormaliseFontWeight(r.weight) : key.weight;
        s.noSynthesis = (r.overrides & 32) ? NoSynthesisOfCell(r.weight) : key.noSynthesis;
        s.verticalAlign = r.verticalAlign < 9 ? r.verticalAlign : 0;
        s.shift = float(r.verticalShift) / 64.0f;
        s.parent = -1;
        p.spans.push_back(s);
        RunDrawInfo d;
        d.font = FontId(own ? r.font : key.font);
        d.atlas = FontRegistry::FindAtlas(d.font) ? d.font + 1 : 0;
        d.tint = r.tint;
        d.tintInherited = (r.overrides & 4) ? 0 : 1;
        p.draw.push_back(d);
    }
    BuildInlineLists(entry, p);
}

// The entry's inline items as the rich path reads them; lengths are stored in 1/64 px.
void BuildInlineLists(const UiTextEntry& entry, Prepared& p) {
    p.boxes.clear();
    p.objects.clear();
    p.anchors.clear();
    p.boxEntities.clear();
    uint32_t atomic = 0;
    for (const UiInlineRow& r : entry.inlineItems) {
        if (r.kind == 0 || r.kind > 3) {
            InlineBoxItem b;
            b.begin = r.at;
            b.end = r.len > 0xFFFFFFFFu - r.at ? 0xFFFFFFFFu : r.at + r.len;
            b.marginStart = float(r.marginStart) / 64;
            b.marginEnd = float(r.marginEnd) / 64;
            b.edgeStart = float(r.edgeStart) / 64;
            b.edgeEnd = float(r.edgeEnd) / 64;
            b.blockStart = float(r.blockStart) / 64;
            b.blockEnd = float(r.blockEnd) / 64;
            b.verticalAlign = r.verticalAlign < 9 ? r.verticalAlign : 0;
            b.shift = float(r.verticalShift) / 64;
            b.whiteSpace = r.whiteSpace < 3 ? r.whiteSpace : 0;
            b.lineHeightMode = r.lineHeightMode <= 3 ? r.lineHeightMode : 0;
            b.lineHeight = b.lineHeightMode == 2 ? float(r.lineHeight) / 1000 : b.lineHeightMode == 3 ? float(r.lineHeight) / 64 : 0;
            b.offsetX = float(r.offsetX) / 64;
            b.offsetY = float(r.offsetY) / 64;
            b.textCase = r.textCase < 5 ? r.textCase : 0;
            b.faceFlag = r.face < 2 ? r.face : 0;
            p.boxes.push_back(b);
            p.boxEntities.push_back(r.entity);
        } else if (r.kind == 1) {
            InlineAtomicItem o;
            const bool measured = atomic < entry.inlineBoxes.size();
            const UiInlineBoxSize size = measured ? entry.inlineBoxes[atomic] : UiInlineBoxSize{{0, 0, -1}};
            ++atomic;
            o.width = size.v[0];
            o.height = size.v[1];
            o.marginStart = float(r.marginStart) / 64;
            o.marginEnd = float(r.marginEnd) / 64;
            o.blockStart = float(r.blockStart) / 64;
            o.blockEnd = float(r.blockEnd) / 64;
            o.baseline = r.baseline == -32768 ? size.v[2] : r.baseline == -32767 ? -2.0f : float(r.baseline) / 64;
            o.verticalAlign = r.verticalAlign < 9 ? r.verticalAlign : 0;
            o.shift = float(r.verticalShift) / 64;
            p.objects.push_back(o);
        }
    }
    for (const UiInlineRow& r : entry.inlineItems) {
        if (r.kind != 2 && r.kind != 3) continue;
        InlineAnchorItem a;
        a.byte = r.at;
        a.block = r.kind == 3 ? 1 : 0;
        for (size_t b = 0; b < p.boxEntities.size(); ++b)
            if (r.link != 0 && p.boxEntities[b] == r.link) {
                a.parent = int32_t(b);
                break;
            }
        p.anchors.push_back(a);
    }
    p.lists = {p.boxes.data(), uint32_t(p.boxes.size()), p.objects.data(), uint32_t(p.objects.size()),
               p.anchors.data(), uint32_t(p.anchors.size())};
}

template <class T>
T Cell(const UiTextColumns& c, uint32_t col, uint64_t row) {
    return static_cast<const T*>(c.cols[col])[row];
}

}  // namespace

bool ReadRow(const UiTextColumns& c, uint64_t row, UiTextRowValues& v) {
    if (row >= c.rows) return false;
    for (uint32_t k = 0; k < UiTextCol::kCount; ++k)
        if (!c.cols[k]) return false;
    v.entity = Cell<uint64_t>(c, UiTextCol::kEntityId, row);
    v.font = Cell<uint8_t>(c, UiTextCol::kFont, row);
    v.sizePx = Cell<uint16_t>(c, UiTextCol::kFpx, row);
    v.align = Cell<uint8_t>(c, UiTextCol::kTalign, row);
    v.wrap = Cell<uint8_t>(c, UiTextCol::kTwrap, row);
    v.letterSpacing = Cell<int16_t>(c, UiTextCol::kTspace, row);
    v.lineSpacing = Cell<int16_t>(c, UiTextCol::kLspace, row);
    v.weight = Cell<uint8_t>(c, UiTextCol::kFweight, row);
    v.revision = Cell<uint32_t>(c, UiTextCol::kTextRev, row);
    v.sizeFraction = Cell<uint8_t>(c, UiTextCol::kFpxf, row);
    v.sizeWritten = Cell<float>(c, UiTextCol::kFsz, row);
    v.lineHeightMode = Cell<uint8_t>(c, UiTextCol::kLhm, row);
    v.lineHeight = Cell<uint16_t>(c, UiTextCol::kLh, row);
    v.whiteSpace = Cell<uint8_t>(c, UiTextCol::kTwhite, row);
    v.textCase = Cell<uint8_t>(c, UiTextCol::kTcase, row);
    v.wordBreak = Cell<uint8_t>(c, UiTextCol::kTwbrk, row);
    v.wordSpacing = Cell<int16_t>(c, UiTextCol::kWspace, row);
    v.indent = Cell<float>(c, UiTextCol::kTindent, row);
    v.clamp = Cell<uint8_t>(c, UiTextCol::kTclamp, row);
    v.direction = Cell<uint8_t>(c, UiTextCol::kTdir, row);
    return true;
}

TextLayoutKey BuildKey(const UiTextRowValues& row, const UiTextEntry* entry, float width) {
    // A width that is not a number would never equal itself and defeat the cache.
    if (!(width == width)) width = 0;
    TextLayoutKey k;
    k.textRevision = row.revision;
    k.font = row.font;
    k.fontRegistryRevision = FontRegistry::Revision();
    k.locRevision = UiLocTable::Instance().Revision();
    k.spanRevision = entry ? entry->spanRevision : 0;
    k.inlineBoxRevision = entry ? entry->inlineBoxRevision : 0;
    k.rectRevision = entry && width > 0 ? entry->rectRevision : 0;
    k.fontSize = ChooseSize(row.sizeWritten, row.sizePx, row.sizeFraction);
    k.wrap = row.wrap == 1 || row.wrap == 2 ? row.wrap : 0;
    k.width = k.wrap == 0 ? 0 : width;
    k.letterSpacing = float(row.letterSpacing) / 256.0f;
    k.lineSpacing = float(row.lineSpacing) / 256.0f;
    k.align = row.align & 3u;
    k.kerning = 1;
    k.weight = NormaliseFontWeight(row.weight);
    k.noSynthesis = NoSynthesisOfCell(row.weight);
    k.lineHeightMode = row.lineHeightMode < 4 ? row.lineHeightMode : 0;
    k.lineHeight = k.lineHeightMode == 2 ? float(row.lineHeight) / 1000.0f
                   : k.lineHeightMode == 3 ? float(row.lineHeight) / 64.0f
                                           : 0.0f;
    k.whiteSpace = row.whiteSpace < 6 ? row.whiteSpace : 0;
    k.textCase = row.textCase < 4 ? row.textCase : 0;
    const uint8_t word = row.wordBreak & 7, overflow = (row.wordBreak >> 3) & 3, line = row.wordBreak >> 5;
    k.wordBreak = word < 5 ? word : 0;
    k.overflowWrap = (k.wordBreak == 1 || k.wordBreak == 2) && overflow < 3 ? overflow : 0;
    k.lineBreak = line < 5 ? line : 0;
    k.wordSpacing = float(row.wordSpacing) / 256.0f;
    k.indent = row.indent == row.indent ? row.indent : 0.0f;
    k.clamp = row.clamp;
    k.direction = row.direction == 1 ? 1 : 0;
    return k;
}

TextLayoutParams ParamsFromKey(const TextLayoutKey& key, const UiTextEntry* entry) {
    TextLayoutParams p;
    p.fontSize = key.fontSize;
    p.width = key.width;
    p.align = key.align;
    p.letterSpacing = key.letterSpacing;
    p.lineSpacing = key.lineSpacing;
    p.kerning = key.kerning;
    p.wrap = key.wrap;
    p.weight = key.weight;
    p.textCase = key.textCase;
    p.wordSpacing = key.wordSpacing;
    p.lineHeightMode = key.lineHeightMode;
    p.lineHeight = key.lineHeight;
    p.whiteSpace = key.whiteSpace;
    p.wordBreak = key.wordBreak;
    p.overflowWrap = key.overflowWrap;
    p.lineBreak = key.lineBreak;
    if (entry) p.language = entry->language;
    p.indent = key.indent;
    p.clamp = key.clamp;
    p.direction = key.direction;
    if (entry && key.width > 0 && !entry->rects.empty()) {
        p.exclusions = entry->rects.data();
        p.exclusionCount = uint32_t(entry->rects.size());
    }
    return p;
}

bool NeedsRich(const TextLayoutKey& key, const UiTextEntry* entry) {
    return key.lineHeightMode != 0 || key.whiteSpace != 0 || key.indent != 0 || key.clamp != 0 ||
           (entry && !entry->inlineItems.empty()) || (entry && key.width > 0 && !entry->rects.empty());
}

void Layout(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key, TextLayout& result) {
    TextLayoutParams params = ParamsFromKey(key, &entry);
    params.breakMemo = &entry.breakMemo;
    const std::string_view text = entry.Text();
    Prepared& p = TextLayoutP();
    Prepare(face, entry, key, p);
    // Both paths draw the code points the faces lack from fallback faces.
    AddFallbackRuns(text, key, p);
    if (NeedsRich(key, &entry)) {
        LayoutRich(p.element, text, params, p.spans.data(), uint32_t(p.spans.size()), p.lists, result);
    } else {
        LayoutPlain(p.element, text, params, p.spans.data(), uint32_t(p.spans.size()), result);
    }
    result.runDrawInfo = p.draw;
    result.spanFonts.clear();
    for (const RunDrawInfo& d : p.draw) result.spanFonts.push_back(d.font);
    GlyphMasks::ResolveRuns(FontId(key.font), result, true);
    GlyphMasks::NoteLaidOut(entry.entity);
}

const TextLayout& LayoutCached(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key, bool* laidOut) {
    if (const TextLayout* cached = entry.CachedLayout(key)) {
        if (laidOut) *laidOut = false;
        return *cached;
    }
    Layout(face, entry, key, *entry.MutableLayout());
    entry.SetLayoutKey(key);
    if (laidOut) *laidOut = true;
    return entry.layout;
}

TextMeasureResult Measure(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key) {
    TextLayoutParams params = ParamsFromKey(key, &entry);
    params.breakMemo = &entry.breakMemo;
    Prepared& p = TextLayoutP();
    Prepare(face, entry, key, p);
    AddFallbackRuns(entry.Text(), key, p);
    if (NeedsRich(key, &entry))
        return MeasureRich(p.element, entry.Text(), params, p.spans.data(), uint32_t(p.spans.size()), p.lists);
    return MeasurePlain(p.element, entry.Text(), params, p.spans.data(), uint32_t(p.spans.size()));
}

float MinContent(const FontFace& face, UiTextEntry& entry, const TextLayoutKey& key, float maxContent,
                 bool* measured) {
    if (measured) *measured = false;
    if (key.wrap != 1) return maxContent;
    // The narrow measure below sees the float exclusions, which a width-0 key leaves out.
    TextLayoutKey cacheKey = key;
    cacheKey.rectRevision = entry.rectRevision;
    float word = 0;
    if (entry.CachedMinContent(cacheKey, word)) return std::min(maxContent, word);
    if (measured) *measured = true;
    if (key.lineHeightMode != 0 || key.whiteSpace != 0 || !entry.inlineItems.empty()) {
        // Every break opportunity taken; break-word does not lower min-content, anywhere does.
        TextLayoutKey narrow = key;
        narrow.width = 1.0f / 64;
        if (narrow.wordBreak == 4) narrow.wordBreak = 0;
        if (narrow.overflowWrap == 2) narrow.overflowWrap = 0;
        word = Measure(face, entry, narrow).widestLine;
    } else {
        TextLayoutParams params = ParamsFromKey(key, &entry);
        params.breakMemo = &entry.breakMemo;
        Prepared& p = TextLayoutP();
        Prepare(face, entry, key, p);
        AddFallbackRuns(entry.Text(), key, p);
        word = PlainWidestWord(p.element, entry.Text(), params, p.spans.data(), uint32_t(p.spans.size()));
    }
    entry.SetCachedMinContent(cacheKey, word);
    return std::min(maxContent, word);
}

bool ShapeRow(const UiTextColumns& columns, uint64_t row, float width) {
    UiTextRowValues v;
    if (!ReadRow(columns, row, v)) return false;
    uint16_t w = 0, h = 0;
    UiTextEntry* entry = UiTextStore::FindByEntity(v.entity);
    const FontFace* face = entry ? FontRegistry::Find(v.font) : nullptr;
    if (entry && face) {
        const TextLayout& l = LayoutCached(*face, *entry, BuildKey(v, entry, width));
        w = EncodeMeasured(l.widestLine);
        h = EncodeMeasured(l.height);
    }
    uint16_t* tmw = static_cast<uint16_t*>(columns.cols[UiTextCol::kTmw]) + row;
    uint16_t* tmh = static_cast<uint16_t*>(columns.cols[UiTextCol::kTmh]) + row;
    const bool changed = *tmw != w || *tmh != h;
    *tmw = w;
    *tmh = h;
    return changed;
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
