// The rows of one declaration written onto one entity: which UI tables the declaration
// needs, with which values, and how an entity that already has rows is brought into line
// (rows the declaration needs are added or rewritten, rows it no longer needs removed,
// and the side stores follow). Writing the same declaration twice rewrites the same
// bytes and leaves media whose source did not change alone.
#include <cstring>
#include <iterator>

#include "Ecs/EntityRegistry.h"
#include "Ui/DocApply/DocValues.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocText/WantedCodePoints.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Layout/GridTrackTable.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiInline.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Tables/UiEncode.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

namespace {

UiDocStateSlots g_slots;

// Style mask bits of the text style keys.
namespace Style {
constexpr uint32_t kFont = 0x1, kSize = 0x2, kAlign = 0x4, kValign = 0x8, kWrap = 0x10, kTracking = 0x20,
                   kLeading = 0x40, kWeight = 0x80, kLineHeight = 0x100, kWs = 0x200, kFamily = 0x400,
                   kTcase = 0x800, kWbreak = 0x1000, kWspacing = 0x2000, kIndent = 0x4000, kClamp = 0x8000,
                   kSmooth = 0x10000, kTdir = 0x20000, kSynth = 0x40000;
}

bool IsText(const UiDocDecl& d) { return d.kind == static_cast<uint8_t>(UiElementKind::Text); }
bool IsInput(const UiDocDecl& d) { return d.kind == static_cast<uint8_t>(UiElementKind::Input) || d.is_input; }
bool IsVector(const UiDocDecl& d) { return d.kind == static_cast<uint8_t>(UiElementKind::Vector); }
bool IsModel(const UiDocDecl& d) { return d.kind == static_cast<uint8_t>(UiElementKind::Model); }

bool NeedsText(const UiDocDecl& d) { return !IsInput(d) && (IsText(d) || d.has_text || d.style_given); }
bool HasImage(const UiDocDecl& d) { return d.has_src && !IsVector(d) && !IsModel(d); }
bool HasModel(const UiDocDecl& d) { return IsModel(d) && d.has_model_src; }
bool HasVector(const UiDocDecl& d) { return IsVector(d) && d.is_vector; }
bool HasViewport(const UiDocDecl& d) { return d.is_viewport != 0; }

void EnsureWanted(uint8_t font) { FontLoad::EnsureGlyphsOrDefault(font); }

void ForgetImage(uint64_t e) { UiImageState::Instance().ForgetElement(e); }
void ForgetModel(uint64_t e) {
    if (g_slots.forgetModel) g_slots.forgetModel(e);
}
void ForgetVector(uint64_t e) {
    if (g_slots.forgetVector) g_slots.forgetVector(e);
}
void ForgetPaint(uint64_t e) {
    if (g_slots.forgetPaint) g_slots.forgetPaint(e);
}
void RemoveInput(uint64_t e) {
    if (g_slots.removeInput) g_slots.removeInput(e);
    UiStore::RemoveUiTextInput(e);
}

void WriteInlineRow(uint64_t e, const UiDocDecl& d, const UiDocFacts& facts, uint32_t index) {
    if (!d.is_inline) {
        if (UiStore::HasInline(e)) UiStore::RemoveInline(e);
        return;
    }
    UiInlineDesc desc = InlineDesc(d);
    desc.at = index < facts.offset.size() ? facts.offset[index] : 0;
    desc.len = index < facts.length.size() ? facts.length[index] : 0;
    if (UiStore::HasInline(e))
        UiStore::WriteInline(e, desc);
    else
        UiStore::SpawnInline(e, desc);
}

void WriteTextRows(uint64_t e, const UiDocDecl& d, const UiDocFacts& facts, uint32_t index,
                   std::vector<UiDocWarning>& warnings) {
    if (!NeedsText(d)) {
        if (UiStore::HasUiText(e)) {
            UiTextStore::Remove(e);
            UiStore::RemoveUiText(e);
        }
        return;
    }
    UiDocDecl current;
    uint8_t font = 0;
    if (!UiStore::HasUiText(e) || !UiStore::ReadTextRow(e, current)) {
        if (UiStore::HasUiText(e)) UiStore::RemoveUiText(e);
        UiTextValues values = TextValues(d);
        if (!d.family.empty()) ResolveFamily(d, d.weight, values.font, warnings);
        UiStore::AddUiText(e, values);
        font = values.font;
    } else if (d.style_mask != 0) {
        ApplyDeclaredTextStyle(d, current);
        if (!d.family.empty()) ResolveFamily(d, current.weight, current.font, warnings);
        UiStore::WriteTextRow(e, current);
        font = current.font;
    } else {
        font = current.font;
    }
    EnsureWanted(font);
    if (index < facts.hasParagraphText.size() && facts.hasParagraphText[index]) {
        UiTextStore::Upsert(e, 0, facts.paragraphText[index]);
    } else if (d.has_text) {
        const DecodedText t = DecodeTextValue(d.text);
        UiTextStore::Upsert(e, t.localized ? 1 : 0, t.text);
    }
    UiTextStore::SetLanguage(e, d.lang);
}

void WriteFlex(uint64_t e, const UiDocDecl& d) {
    if (!d.container_given) {
        if (UiStore::HasUiFlex(e)) UiStore::RemoveUiFlex(e);
        return;
    }
    if (UiStore::HasUiFlex(e))
        UiStore::WriteFlexRow(e, d.container);
    else
        UiStore::AddUiFlex(e, FlexValues(d.container));
}

void WriteBox(uint64_t e, const UiDocDecl& d) {
    if (!d.box_given) {
        if (UiStore::HasUiBox(e)) UiStore::RemoveUiBox(e);
        return;
    }
    if (UiStore::HasUiBox(e))
        UiStore::WriteBoxRow(e, d.box);
    else
        UiStore::AddUiBox(e, BoxValues(d.box));
}

void WriteViewport(uint64_t e, const UiDocDecl& d) {
    if (!HasViewport(d)) {
        if (UiStore::HasUiViewport(e)) UiStore::RemoveUiViewport(e);
        return;
    }
    const uint64_t camera = d.cam.empty() ? 0 : EntityRegistry::Instance().FindByName(d.cam);
    if (UiStore::HasUiViewport(e))
        UiStore::WriteViewportRow(e, camera, d.rate);
    else
        UiStore::AddUiViewport(e, UiViewportValues{camera, d.rate});
}

void WriteImage(uint64_t e, const UiDocDecl& d) {
    if (!HasImage(d)) {
        ForgetImage(e);
        if (UiStore::HasUiImage(e)) UiStore::RemoveUiImage(e);
        return;
    }
    if (UiStore::HasUiImage(e))
        UiStore::WriteImageRow(e, uint8_t(d.fit | (d.tile << 3)), d.fitpos);
    else
        UiStore::AddUiImage(e, ImageValues(d));
    UiImageState::Instance().SetTileSize(e, d.tilesize);
    UiImageState::Instance().SetSource(e, d.src);
}

void WriteModel(uint64_t e, const UiDocDecl& d) {
    if (!HasModel(d)) {
        ForgetModel(e);
        if (UiStore::HasUiModel(e)) UiStore::RemoveUiModel(e);
        return;
    }
    if (UiStore::HasUiModel(e))
        UiStore::WriteModelRow(e, d.stage, d.playback);
    else
        UiStore::AddUiModel(e, ModelValues(d));
    if (g_slots.setModelSource) g_slots.setModelSource(e, d.model_src);
}

void WritePaint(uint64_t e, const UiDocDecl& d) {
    if (!d.has_paint) {
        ForgetPaint(e);
        if (UiStore::HasUiPaint(e)) UiStore::RemoveUiPaint(e);
        return;
    }
    if (UiStore::HasUiPaint(e))
        UiStore::WritePaintRow(e, d.transform, d.origin);
    else
        UiStore::AddUiPaint(e, PaintValues(d));
    if (g_slots.setPaintData) g_slots.setPaintData(e, d.paint);
    WritePaintHas(e, d);
}

// The span row a declaration asks for.
UiTextSpanDesc SpanRowOf(const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                         std::vector<FamilyCacheEntry>* families, std::vector<UiDocWarning>& warnings) {
    const UiDocDecl& s = doc.declarations[index];
    UiTextSpanDesc desc = SpanDesc(s.span);
    desc.at = index < facts.offset.size() ? facts.offset[index] : 0;
    desc.len = index < facts.length.size() ? facts.length[index] : 0;
    uint16_t weight = 400;
    if (s.span.given & 0x10) {
        weight = s.span.weight;
    } else {
        const uint32_t p = ParagraphOf(doc, index);
        if (p != kNoParagraph) weight = doc.declarations[p].weight;
    }
    if (!s.family.empty() &&
        !(families ? ResolveFamilyCached(s, weight, desc.font, *families, warnings) : ResolveFamily(s, weight, desc.font, warnings)))
        desc.overrides &= uint8_t(~0x01);
    desc.target = s.span.target.empty() ? 0 : EntityRegistry::Instance().FindByName(s.span.target);
    return desc;
}

// Whether a text element's rows and text already are what WriteTextRows would leave.
// plainInPlace: a plain text's content may differ (its new content is shaped again and
// measures only its own node); a paragraph's may not, its inline items shape the records.
bool TextRowsHold(uint64_t e, const UiDocDecl& d, const UiDocFacts& facts, uint32_t index,
                  std::vector<FamilyCacheEntry>& families, std::vector<UiDocWarning>& warnings,
                  bool plainInPlace = false) {
    UiDocDecl current;
    if (!UiStore::ReadTextRow(e, current)) return false;
    if (d.style_mask != 0) {
        ApplyDeclaredTextStyle(d, current);
        if (!d.family.empty()) ResolveFamilyCached(d, current.weight, current.font, families, warnings);
        if (!UiStore::TextRowHolds(e, current)) return false;
    }
    const UiTextEntry* entry = UiTextStore::FindEntry(e);
    if (index < facts.hasParagraphText.size() && facts.hasParagraphText[index]) {
        if (!entry || entry->localized != 0 || entry->source != facts.paragraphText[index]) return false;
    } else if (d.has_text) {
        const DecodedText t = DecodeTextValue(d.text);
        if (!entry || entry->localized != (t.localized ? 1 : 0) || (!plainInPlace && entry->source != t.text))
            return false;
    }
    if (entry && entry->language != d.lang) return false;
    EnsureWanted(current.font);
    return true;
}

}  // namespace

void SetStateSlots(const UiDocStateSlots& slots) { g_slots = slots; }
const UiDocStateSlots& StateSlots() { return g_slots; }

int32_t PresetOfAnchors(const float anchorMin[2], const float anchorMax[2]) {
    return UiAnchorPreset::Find(anchorMin, anchorMax);
}

UiElementValues ElementValues(const UiDocDecl& d, uint64_t entity) {
    UiElementValues v = PlacementValues(d);
    if (IsModel(d) && g_slots.modelTexture) v.sprite = g_slots.modelTexture(entity);
    if (IsVector(d) && g_slots.vectorTexture) v.sprite = g_slots.vectorTexture(entity);
    if (HasImage(d)) v.sprite = UiImageState::Instance().SpriteForSource(d.src);
    return v;
}

void ApplyDeclaredTextStyle(const UiDocDecl& d, UiDocDecl& s) {
    const uint32_t m = d.style_mask;
    if (m & Style::kFont) s.font = d.font;
    if (m & Style::kSize) {
        s.size_px_int = d.size_px_int;
        s.size_px_frac = d.size_px_frac;
        s.size_px = d.size_px;
    }
    if (m & Style::kAlign) s.align = d.align;
    if (m & Style::kValign) s.valign = d.valign;
    if (m & Style::kWrap) s.wrap = d.wrap;
    if (m & Style::kTracking) s.tracking = d.tracking;
    if (m & Style::kLeading) s.leading = d.leading;
    if (m & Style::kWeight) s.weight = d.weight;
    if (m & Style::kSynth) s.no_synth = d.no_synth;
    if (m & Style::kLineHeight) {
        s.line_height_kind = d.line_height_kind;
        s.line_height = d.line_height;
    }
    if (m & Style::kWs) s.ws = d.ws;
    if (m & Style::kFamily) {
        s.family = d.family;
        s.italic = d.italic;
    }
    if (m & Style::kTcase) s.tcase = d.tcase;
    if (m & Style::kWbreak) s.wbreak = d.wbreak;
    if (m & Style::kWspacing) s.wspacing = d.wspacing;
    if (m & Style::kIndent) s.indent = d.indent;
    if (m & Style::kClamp) s.clamp = d.clamp;
    if (m & Style::kSmooth) s.smooth = d.smooth;
    if (m & Style::kTdir) s.tdir = d.tdir;
}

void WriteElement(uint64_t entity, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                  std::vector<UiDocWarning>& warnings) {
    if (index >= doc.declarations.size()) return;
    const UiDocDecl& d = doc.declarations[index];
    if (!d.is_span) {
        CheckViewportCamera(d, warnings);
        CheckImage(d, warnings);
        CheckModel(d, warnings);
    }
    WriteElementRows(entity, doc, index, facts, warnings);
}

void WriteElementRows(uint64_t e, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                      std::vector<UiDocWarning>& warnings) {
    if (index >= doc.declarations.size() || e == 0) return;
    const UiDocDecl& d = doc.declarations[index];
    if (d.is_span) {
        WriteSpanRows(e, doc, index, facts, warnings);
        return;
    }
    if (UiStore::HasTextSpan(e)) UiStore::RemoveTextSpan(e);
    WriteInlineRow(e, d, facts, index);
    WriteTextInput(e, d, warnings);
    WriteTextRows(e, d, facts, index, warnings);
    WriteFlex(e, d);
    WriteBox(e, d);
    WriteViewport(e, d);
    WriteImage(e, d);
    WriteVectorRows(e, d, warnings);
    WriteModel(e, d);
    WritePaint(e, d);
}

uint16_t KeptTablesOf(uint64_t e) {
    uint16_t mask = 0;
    for (uint32_t t = 0; t < std::size(kKeptTables); ++t) {
        uint64_t row = 0;
        if (UiStore::FindEntityRow(kKeptTables[t], e, row)) mask = uint16_t(mask | (1u << t));
    }
    return mask;
}

namespace {

enum : uint16_t { kKeptText = 1, kKeptFlex = 2, kKeptBox = 4, kKeptSpan = 8, kKeptInline = 16, kKeptOthers = 0x7E0 };

// The rows after the element row, compared with what the writers would leave. boxInPlace:
// a box row the element keeps counts as holding whatever it is rewritten to (the layout
// gathers a narrowly marked node's box again), and so does a plain text's content.
bool KeptRowsHold(uint64_t e, uint16_t tables, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                  std::vector<FamilyCacheEntry>& families, std::vector<UiDocWarning>& warnings,
                  bool boxInPlace = false) {
    const UiDocDecl& d = doc.declarations[index];
    if (d.is_span) {
        if ((tables & (kKeptText | kKeptFlex | kKeptBox | kKeptInline)) != 0) return false;
        return UiStore::TextSpanHolds(e, SpanRowOf(doc, index, facts, &families, warnings));
    }
    if ((tables & kKeptSpan) != 0) return false;
    if (d.is_inline) {
        UiInlineDesc desc = InlineDesc(d);
        desc.at = index < facts.offset.size() ? facts.offset[index] : 0;
        desc.len = index < facts.length.size() ? facts.length[index] : 0;
        if (!UiStore::InlineHolds(e, desc)) return false;
    } else if ((tables & kKeptInline) != 0) {
        return false;
    }
    if (d.container_given ? !UiStore::FlexRowHolds(e, d.container) : (tables & kKeptFlex) != 0) return false;
    if (d.box_given ? !(boxInPlace && (tables & kKeptBox) != 0) && !UiStore::BoxRowHolds(e, d.box)
                    : (tables & kKeptBox) != 0)
        return false;
    if (!NeedsText(d)) return (tables & kKeptText) == 0;
    return (tables & kKeptText) != 0 && TextRowsHold(e, d, facts, index, families, warnings, boxInPlace);
}

}  // namespace

bool KeptLayoutHolds(uint64_t e, uint64_t parent, uint16_t tables, const UiDocParse& doc, uint32_t index,
                     const UiDocFacts& facts, std::vector<FamilyCacheEntry>& families) {
    if (index >= doc.declarations.size() || e == 0 || parent == 0) return false;
    const UiDocDecl& d = doc.declarations[index];
    if (!UiStore::ElementLayoutCellsHold(e, parent, d)) return false;
    std::vector<UiDocWarning> unused;
    return KeptRowsHold(e, tables, doc, index, facts, families, unused, true);
}

bool KeptElementHolds(uint64_t e, uint64_t parent, uint16_t tables, const UiDocParse& doc, uint32_t index,
                      const UiDocFacts& facts, std::vector<FamilyCacheEntry>& families,
                      std::vector<UiDocWarning>& warnings) {
    if (index >= doc.declarations.size() || e == 0 || parent == 0) return false;
    const UiDocDecl& d = doc.declarations[index];
    // Media, paint, viewports and fields keep side stores that a write refreshes.
    if (HasViewport(d) || IsInput(d) || d.has_paint || d.has_src || d.has_model_src || d.is_vector || IsVector(d) ||
        IsModel(d) || (tables & kKeptOthers) != 0)
        return false;
    // Without media, the element's sprite is the declared one.
    if (!UiStore::ElementRowHolds(e, parent, d, d.sprite)) return false;
    return KeptRowsHold(e, tables, doc, index, facts, families, warnings);
}

void WriteSpanRows(uint64_t e, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                   std::vector<UiDocWarning>& warnings) {
    if (UiStore::HasUiText(e)) {
        UiTextStore::Remove(e);
        UiStore::RemoveUiText(e);
    }
    if (UiStore::HasUiFlex(e)) UiStore::RemoveUiFlex(e);
    if (UiStore::HasUiBox(e)) UiStore::RemoveUiBox(e);
    if (UiStore::HasUiViewport(e)) UiStore::RemoveUiViewport(e);
    if (UiStore::HasInline(e)) UiStore::RemoveInline(e);
    ForgetImage(e);
    if (UiStore::HasUiImage(e)) UiStore::RemoveUiImage(e);
    ForgetVector(e);
    if (UiStore::HasUiVector(e)) UiStore::RemoveUiVector(e);
    ForgetModel(e);
    if (UiStore::HasUiModel(e)) UiStore::RemoveUiModel(e);
    ForgetPaint(e);
    if (UiStore::HasUiPaint(e)) UiStore::RemoveUiPaint(e);
    RemoveInput(e);

    const UiTextSpanDesc desc = SpanRowOf(doc, index, facts, nullptr, warnings);
    if (UiStore::HasTextSpan(e))
        UiStore::WriteTextSpan(e, desc);
    else
        UiStore::SpawnTextSpan(e, desc);
}

void WriteTextInput(uint64_t e, const UiDocDecl& d, std::vector<UiDocWarning>& warnings) {
    if (!IsInput(d)) {
        RemoveInput(e);
        return;
    }
    UiDocDecl style;
    style.font = 0;
    style.size_px_int = 16;
    style.size_px_frac = 0;
    style.size_px = 0.0f;
    style.weight = 400;
    style.align = 0;
    style.valign = 1;
    style.wrap = 0;
    style.ws = 3;
    const bool wasInput = UiStore::HasUiTextInput(e);
    if (wasInput && g_slots.readInputStyle) {
        UiDocDecl read = style;
        if (g_slots.readInputStyle(e, read)) style = read;
    }
    ApplyDeclaredTextStyle(d, style);
    if (!d.family.empty()) ResolveFamily(d, style.weight, style.font, warnings);
    EnsureWanted(style.font);
    const UiTextInputValues values = TextInputValues(d);
    if (g_slots.configureInput) {
        g_slots.configureInput(e, values, style, d.value, d.placeholder);
    } else if (UiStore::HasUiElement(e)) {
        if (wasInput)
            UiStore::WriteTextInputRow(e, values.flags, values.textColour, values.placeholderColour);
        else
            UiStore::AddUiTextInput(e, values);
    }
    std::string stored;
    uint32_t capacity = 0;
    if (g_slots.findInput && g_slots.findInput(e, stored, capacity) && stored != d.value)
        warnings.push_back({d.line, d.name,
                            "value= keeps " + std::to_string(stored.size()) + " of " + std::to_string(d.value.size()) +
                                " bytes: a field holds " + std::to_string(capacity) + " at most, without controls"});
}

void WriteVectorRows(uint64_t e, const UiDocDecl& d, std::vector<UiDocWarning>& warnings) {
    if (!HasVector(d)) {
        ForgetVector(e);
        if (UiStore::HasUiVector(e)) UiStore::RemoveUiVector(e);
        return;
    }
    if (UiStore::HasUiVector(e))
        UiStore::WriteVectorRow(e, d.vfit);
    else
        UiStore::AddUiVector(e, UiVectorValues{UiEncode::VectorAspect(d.vfit)});
    std::shared_ptr<const UiVectorData> data;
    if (!d.vector_src.empty())
        data = LoadVectorFile(d, warnings);
    else
        data = d.vector;
    if (g_slots.setVectorData) g_slots.setVectorData(e, std::move(data), d.vector_src);
}

void WritePaintHas(uint64_t e, const UiDocDecl& d) {
    static const UiPaintData kEmpty;
    const UiPaintData& paint = d.paint ? *d.paint : kEmpty;
    const uint8_t has = paint.Flags(d.transform);
    UiStore::WriteCellIfChanged(UiTables::kPaint, e, "ui_paint_has", &has, 1);
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
