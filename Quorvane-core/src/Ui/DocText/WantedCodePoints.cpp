#include "Ui/DocText/WantedCodePoints.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Ecs/EntityRegistry.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Text/CaseMap.h"
#include "Ui/Text/Utf8.h"

namespace Oskeldar::Quorvane::Ui {

void UiWantedSet::Clear() {
    std::memset(marks, 0, sizeof marks);
    list.clear();
}

namespace UiDoc {

namespace {

LocalizedTextLookup g_localized = nullptr;
LiveInputCaseLookup g_liveInputCase = nullptr;

constexpr uint32_t kTcaseGiven = 0x800;  // style mask bit of tcase=

bool IsInlineBox(const UiDocDecl& d) { return d.is_inline && d.inline_kind == 0; }

bool IsParagraph(const UiDocDecl& d) {
    return !d.is_canvas && !d.is_span && !d.is_input &&
           (d.kind == static_cast<uint8_t>(UiElementKind::Text) || d.style_given);
}

// Modes outside 0..3 (a foreign byte in a live row) transform nothing.
uint8_t Mode(uint8_t m) { return m <= 3 ? m : 0; }

void Append(UiWantedSet& set, const CaseResult& r) {
    for (uint8_t i = 0; i < r.count; ++i) set.list.push_back(r.codePoints[i]);
}

// Each paragraph's case once, however many spans it holds: its own tcase= or its live row.
class ParagraphCases {
public:
    explicit ParagraphCases(const UiDocParse& doc) : doc_(doc), modes_(doc.declarations.size(), kUnknown) {}
    uint8_t Of(uint32_t index) {
        if (index >= modes_.size()) return ParagraphCase(doc_, index);
        if (modes_[index] == kUnknown) modes_[index] = ParagraphCase(doc_, index);
        return modes_[index];
    }

private:
    static constexpr uint8_t kUnknown = 0xFF;
    const UiDocParse& doc_;
    std::vector<uint8_t> modes_;
};

uint8_t TextMode(const UiDocParse& doc, uint32_t index, ParagraphCases& cases) {
    const std::vector<UiDocDecl>& decls = doc.declarations;
    if (!decls[index].is_span) return cases.Of(index);
    // Parents come before their children, so the walk only moves to lower indices.
    for (uint32_t at = decls[index].parent, below = index; at < below && IsInlineBox(decls[at]);
         below = at, at = decls[at].parent)
        if (decls[at].itcase != 0) return Mode(uint8_t(decls[at].itcase - 1));
    return cases.Of(ParagraphOf(doc, index));
}

void AddText(UiWantedSet& set, std::string_view value, uint8_t mode) {
    const DecodedText decoded = DecodeTextValue(value);
    if (!decoded.localized) {
        AddWantedText(set, decoded.text, mode);
        return;
    }
    std::string localized;
    if (g_localized && g_localized(decoded.text, localized)) AddWantedText(set, localized, mode);
}

}  // namespace

DecodedText DecodeTextValue(std::string_view value) {
    SplitText split = SplitTextValue(value);
    return {split.is_key, std::move(split.text)};
}

void AddWantedText(UiWantedSet& set, std::string_view text, uint8_t mode) {
    mode = Mode(mode);
    const uint8_t bit = uint8_t(1u << mode);
    for (size_t p = 0; p < text.size();) {
        const uint64_t decoded = DecodeUtf8(text, p);
        p += Utf8Length(decoded);
        const uint32_t c = Utf8CodePoint(decoded);
        if (c <= 0xFFFF) {
            if (set.marks[c] & bit) continue;
            set.marks[c] |= bit;
        }
        set.list.push_back(c);
        if (mode == 0) continue;
        Append(set, CaseVariants(mode, c, CaseContext{}));
        if (mode == 2) Append(set, CaseVariants(mode, c, CaseContext{0x61, 0x61, 0}));
    }
}

uint32_t ParagraphOf(const UiDocParse& doc, uint32_t index) {
    const std::vector<UiDocDecl>& decls = doc.declarations;
    if (index >= decls.size()) return kNoParagraph;
    uint32_t at = decls[index].parent, below = index;
    while (at < below && IsInlineBox(decls[at])) {
        below = at;
        at = decls[at].parent;
    }
    return at < below && IsParagraph(decls[at]) ? at : kNoParagraph;
}

uint8_t ParagraphCase(const UiDocParse& doc, uint32_t index) {
    if (index >= doc.declarations.size()) return 0;
    const UiDocDecl& d = doc.declarations[index];
    if (d.style_mask & kTcaseGiven) return Mode(d.tcase);
    const uint64_t entity = EntityRegistry::Instance().FindByName(d.name);
    uint8_t mode = 0;
    if (entity != 0 && UiStore::ReadCell(UiTables::kText, entity, "ui_tcase", &mode, 1)) return Mode(mode);
    return 0;
}

std::vector<uint32_t> WantedCodePoints(const UiDocParse& doc) {
    auto set = std::make_unique<UiWantedSet>();
    ParagraphCases cases(doc);
    for (uint32_t i = 0; i < doc.declarations.size(); ++i) {
        const UiDocDecl& d = doc.declarations[i];
        if (d.has_text) AddText(*set, d.text, TextMode(doc, i, cases));
        if (d.is_input) {
            uint8_t mode = 0;
            if (d.style_mask & kTcaseGiven)
                mode = d.tcase;
            else if (!g_liveInputCase || !g_liveInputCase(d.name, mode))
                mode = 0;
            mode = Mode(mode);
            AddWantedText(*set, d.value, mode);
            AddWantedText(*set, d.placeholder, mode);
            // A masked input draws its text as bullets.
            if (d.input_bits & 2) AddWantedText(*set, "\u2022", 0);
        }
    }
    std::vector<uint32_t> out = std::move(set->list);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void SetLocalizedTextLookup(LocalizedTextLookup lookup) { g_localized = lookup; }
void SetLiveInputCaseLookup(LiveInputCaseLookup lookup) { g_liveInputCase = lookup; }

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
