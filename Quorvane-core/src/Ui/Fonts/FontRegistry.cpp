#include "Ui/Fonts/FontRegistry.h"

#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

struct RegistryState {
    std::vector<std::unique_ptr<FontFace>> faces;
    uint32_t defaultId = 0;
    uint32_t revision = 0;
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

FontFace* Slot(uint32_t id) {
    RegistryState& s = State();
    if (id == 0 || id > FontRegistry::kMaxFaces || id > s.faces.size()) return nullptr;
    return s.faces[id - 1].get();
}

FontFace* Resolve(uint32_t id) { return Slot(id == 0 ? State().defaultId : id); }

bool IsReady(const FontFace* f) { return f && f->state == uint8_t(FaceState::Ready); }

}  // namespace

FontFace FontFace::FromQvFont(const QvFont& font, Graphics::Texture* atlas) {
    FontFace face;
    face.glyphs.reserve(font.glyphs.size());
    for (const QvFontGlyph& g : font.glyphs) {
        FontGlyph out;
        out.codepoint = g.codepoint;
        out.advance = float(g.advance) / 256.0f;
        out.x0 = float(g.left) / 256.0f;
        out.y0 = float(g.top) / 256.0f;
        out.x1 = float(g.right) / 256.0f;
        out.y1 = float(g.bottom) / 256.0f;
        out.uMin = float(g.u0) / 65535.0f;
        out.vMin = float(g.v0) / 65535.0f;
        out.uMax = float(g.u1) / 65535.0f;
        out.vMax = float(g.v1) / 65535.0f;
        face.glyphs.push_back(out);
    }
    face.kerning.reserve(font.kerning.size());
    for (const QvFontKern& k : font.kerning) face.kerning.push_back({k.first, k.second, float(k.adjust) / 256.0f});
    face.ascent = font.ascent;
    face.descent = font.descent;
    face.lineGap = font.lineGap;
    face.bakePx = float(font.bakePx);
    face.fieldMode = uint8_t(font.fieldMode);
    face.atlasWidth = font.atlasWidth;
    face.atlasHeight = font.atlasHeight;
    face.distanceRange = font.distanceRange;
    face.charsetKeyHash = font.charsetKeyHash;
    face.charsetKey = font.charsetKey;
    face.atlas = atlas;
    return face;
}

FontFaceView FontFace::View(const FontFace& f) {
    FontFaceView v;
    v.ascent = f.ascent;
    v.descent = f.descent;
    v.lineGap = f.lineGap;
    v.bakePx = f.bakePx;
    v.xHeight = f.xHeight;
    v.weight = f.weight;
    v.unitsPerEm = f.unitsPerEm;
    v.hintRows = f.hintRows;
    v.hintFirstPx = f.hintFirstPx;
    v.hintRowCount = f.hintRowCount;
    v.hintUnitsPerEm = f.hintUnitsPerEm;
    v.hintXHeight = f.hintXHeight;
    v.hintCapHeight = f.hintCapHeight;
    v.hintAscender = f.hintAscender;
    v.gaspMaxPpem = f.gaspMaxPpem;
    v.gaspBehavior = f.gaspBehavior;
    v.gaspRangeCount = f.gaspRangeCount;
    v.gaspVersion = f.gaspVersion;
    v.cffOutlines = f.cffOutlines;
    v.unhinted = f.unhinted;
    v.glyphs = f.glyphs.data();
    v.glyphCount = uint32_t(f.glyphs.size());
    v.kerning = f.kerning.data();
    v.kerningCount = uint32_t(f.kerning.size());
    v.distanceRange = f.distanceRange;
    v.ligatures = f.ligatures.data();
    v.ligatureCount = uint32_t(f.ligatures.size());
    v.wants = f.wants.get();
    v.shaping = f.shaping.get();
    v.provisional = f.widening;
    v.italic = f.italic;
    v.synthesis = f.synthesis;
    return v;
}

uint32_t FontFace::FindGlyph(const FontFaceView& view, uint32_t codepoint) {
    // Text is mostly ASCII and a face's table usually holds it as one unbroken run: the
    // glyph then sits as far from the first as its code point does. Taken only when it is
    // the sole entry for the code point, so the answer is the search's own.
    if (view.glyphCount != 0 && codepoint >= view.glyphs[0].codepoint) {
        const uint32_t guess = codepoint - view.glyphs[0].codepoint;
        if (guess < view.glyphCount && view.glyphs[guess].codepoint == codepoint &&
            (guess == 0 || view.glyphs[guess - 1].codepoint != codepoint) &&
            (guess + 1 == view.glyphCount || view.glyphs[guess + 1].codepoint != codepoint))
            return guess;
    }
    uint32_t low = 0, high = view.glyphCount;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        const uint32_t c = view.glyphs[mid].codepoint;
        if (c == codepoint) return mid;
        if (c < codepoint) low = mid + 1;
        else high = mid;
    }
    return 0xFFFFFFFFu;
}

namespace FontRegistry {

bool ValidateFace(const FontFace& face) {
    for (size_t i = 1; i < face.glyphs.size(); ++i)
        if (face.glyphs[i].codepoint < face.glyphs[i - 1].codepoint) {
            LogError("FontRegistry::Register: glyph table is not sorted by codepoint -- the shaper binary-searches "
                     "it, so this would mis-resolve glyphs rather than fail.");
            return false;
        }
    for (size_t i = 1; i < face.kerning.size(); ++i) {
        const FontKernPair& a = face.kerning[i - 1];
        const FontKernPair& b = face.kerning[i];
        if (b.first < a.first || (b.first == a.first && b.second < a.second)) {
            LogError("FontRegistry::Register: kerning table is not sorted by (first, second) -- the shaper "
                     "binary-searches it.");
            return false;
        }
    }
    if (face.glyphs.empty()) {
        LogError("FontRegistry::Register: refusing a face with no glyphs -- it would shape every string to nothing.");
        return false;
    }
    return true;
}

uint32_t Register(const QvFont& font, Graphics::Texture* atlas) {
    auto face = std::make_unique<FontFace>(FontFace::FromQvFont(font, atlas));
    if (!ValidateFace(*face)) return 0;
    RegistryState& s = State();
    if (s.faces.size() >= kMaxFaces) {
        LogLine::BeginError() << "FontRegistry::Register: the id space is exhausted (" << kMaxFaces
                              << " fonts). ui_font is UINT8, so handing back a wrapped id would silently re-point "
                                 "every element carrying the old value -- refusing instead.";
        return 0;
    }
    face->state = uint8_t(FaceState::Ready);
    s.faces.push_back(std::move(face));
    const uint32_t id = uint32_t(s.faces.size());
    if (s.defaultId == 0) s.defaultId = id;
    ++s.revision;
    return id;
}

uint32_t Reserve(FontFace face) {
    RegistryState& s = State();
    if (s.faces.size() >= kMaxFaces) return 0;
    face.state = uint8_t(FaceState::Pending);
    s.faces.push_back(std::make_unique<FontFace>(std::move(face)));
    return uint32_t(s.faces.size());
}

bool Fulfil(uint32_t id, FontFace face) {
    FontFace* slot = Slot(id);
    if (!slot || slot->state != uint8_t(FaceState::Pending)) return false;
    if (!ValidateFace(face)) {
        slot->state = uint8_t(FaceState::Failed);
        return false;
    }
    face.state = uint8_t(FaceState::Ready);
    *slot = std::move(face);
    RegistryState& s = State();
    if (s.defaultId == 0) s.defaultId = id;
    ++s.revision;
    return true;
}

void MarkFailed(uint32_t id) {
    FontFace* slot = Slot(id);
    if (slot && slot->state == uint8_t(FaceState::Pending)) slot->state = uint8_t(FaceState::Failed);
}

bool Replace(uint32_t id, FontFace face) {
    if (id == 0) return false;
    FontFace* slot = Slot(id);
    if (!IsReady(slot) || !ValidateFace(face)) return false;
    face.state = uint8_t(FaceState::Ready);
    face.widening = 0;
    *slot = std::move(face);
    ++State().revision;
    return true;
}

bool Release(uint32_t id) {
    FontFace* slot = Slot(id);
    if (!slot || slot->state == uint8_t(FaceState::Pending) || id == State().defaultId) return false;
    *slot = FontFace{};
    slot->state = uint8_t(FaceState::Failed);
    return true;
}

bool IsPending(uint32_t id) {
    const FontFace* f = Resolve(id);
    return f && f->state == uint8_t(FaceState::Pending);
}

bool IsProvisional(uint32_t id) {
    const FontFace* f = Resolve(id);
    return f && (f->state == uint8_t(FaceState::Pending) || (IsReady(f) && f->widening));
}

void SetWidening(uint32_t id, bool widening) {
    FontFace* f = Slot(id);
    if (IsReady(f)) f->widening = uint8_t(widening);
}

const FontFace* Find(uint32_t id) {
    const FontFace* f = Resolve(id);
    if (!f) return nullptr;
    if (IsReady(f)) return f;
    const FontFace* fallback = Slot(State().defaultId);
    return fallback != f && IsReady(fallback) ? fallback : nullptr;
}

Graphics::Texture* FindAtlas(uint32_t id) {
    const FontFace* f = Find(id);
    return f ? f->atlas : nullptr;
}

void ForgetAtlas(const Graphics::Texture* atlas) {
    if (!atlas) return;
    bool changed = false;
    for (auto& face : State().faces)
        if (face && face->atlas == atlas) {
            face->atlas = nullptr;
            changed = true;
        }
    if (changed) ++State().revision;
}

const FontFace* Get(uint32_t id) { return Resolve(id); }
uint32_t DefaultId() { return State().defaultId; }
uint32_t NextId() { return uint32_t(State().faces.size()) + 1; }
uint32_t Revision() { return State().revision; }

void ResetForTesting() { State() = RegistryState{}; }

}  // namespace FontRegistry
}  // namespace Oskeldar::Quorvane::Ui
