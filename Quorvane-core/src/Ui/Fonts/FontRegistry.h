#pragma once
// The process-wide table of UI font faces. Ids are what the one-byte ui_font column holds:
// 1..255, handed out once and never reused; 0 names the default face (the first face that
// became ready). Faces are held by pointer so their addresses survive growth; a pending or
// failed face resolves to the default face. Main thread only, except the want flags.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Ui/Fonts/QvFont.h"

namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Ui {

enum class FaceState : uint8_t { Ready = 0, Pending = 1, Failed = 2 };

// Styles text asks for that its face lacks, drawn from the face's own outlines.
inline constexpr uint8_t kSynthesisBold = 1;
inline constexpr uint8_t kSynthesisOblique = 2;

// Code points from here on name glyph (cp - base) of a face: glyphs only ligatures reach.
inline constexpr uint32_t kSyntheticCodepointBase = 0x100000;

struct FontGlyph {
    uint32_t codepoint = 0;
    float advance = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;          // plane box against pen and baseline, y down
    float uMin = 0, vMin = 0, uMax = 0, vMax = 0;  // atlas cell, 0..1
};

struct FontKernPair {
    uint32_t first = 0;
    uint32_t second = 0;
    float adjust = 0;
};

struct FontLigature {
    uint32_t components[4] = {};
    uint32_t count = 0;
    uint32_t glyph = 0;  // synthetic code point
};

struct TextGlyphWants {
    std::unique_ptr<uint8_t[]> flags;  // one per glyph index; set with atomic exchanges
    uint32_t count = 0;
    uint8_t any = 0;
};

struct FontFaceView;
struct ShapingFace;

struct FontFace {
    std::vector<FontGlyph> glyphs;       // by codepoint, non-decreasing
    std::vector<FontKernPair> kerning;   // by (first, second)
    std::vector<FontLigature> ligatures; // stable by first component, at most 4096
    float ascent = 0, descent = 0, lineGap = 0, bakePx = 0;
    float xHeight = 0;
    int16_t weight = 0;
    float unitsPerEm = 0;
    const int8_t* hintRows = nullptr;
    uint16_t hintFirstPx = 0;
    uint16_t hintRowCount = 0;
    float hintUnitsPerEm = 0;
    uint16_t hintXHeight = 0, hintCapHeight = 0, hintAscender = 0;
    uint16_t gaspMaxPpem[8] = {};
    uint16_t gaspBehavior[8] = {};
    uint8_t gaspRangeCount = 0;
    uint16_t gaspVersion = 0;
    uint8_t cffOutlines = 0;
    uint8_t unhinted = 0;
    uint16_t atlasWidth = 0, atlasHeight = 0;
    float distanceRange = 0;
    uint8_t fieldMode = 0;
    uint32_t charsetKeyHash = 0;
    std::string charsetKey;
    Graphics::Texture* atlas = nullptr;  // not owned
    std::string family;
    std::string sourceKey;
    uint8_t italic = 0;
    // kSynthesisOblique: the face stands for an italic its family lacks and is drawn slanted.
    uint8_t synthesis = 0;
    uint8_t state = uint8_t(FaceState::Ready);
    // 1 while a build of this face with a wider charset is on its way: a code point it lacks
    // may still come with it.
    uint8_t widening = 0;
    std::shared_ptr<TextGlyphWants> wants;
    std::shared_ptr<const ShapingFace> shaping;  // null for cooked faces

    // Advances and boxes of the cooked 8.8 records / 256, atlas rectangles / 65535.
    static FontFace FromQvFont(const QvFont& font, Graphics::Texture* atlas);
    static FontFaceView View(const FontFace& face);
    // Glyph index by binary search, or 0xFFFFFFFF.
    static uint32_t FindGlyph(const FontFaceView& view, uint32_t codepoint);
};

// Borrowed until the face is next fulfilled or replaced.
struct FontFaceView {
    float ascent = 0, descent = 0, lineGap = 0, bakePx = 0, xHeight = 0;
    int16_t weight = 0;
    float unitsPerEm = 0;
    const int8_t* hintRows = nullptr;
    uint16_t hintFirstPx = 0, hintRowCount = 0;
    float hintUnitsPerEm = 0;
    uint16_t hintXHeight = 0, hintCapHeight = 0, hintAscender = 0;
    const uint16_t* gaspMaxPpem = nullptr;
    const uint16_t* gaspBehavior = nullptr;
    uint8_t gaspRangeCount = 0;
    uint16_t gaspVersion = 0;
    uint8_t cffOutlines = 0, unhinted = 0;
    const FontGlyph* glyphs = nullptr;
    uint32_t glyphCount = 0;
    const FontKernPair* kerning = nullptr;
    uint32_t kerningCount = 0;
    float distanceRange = 0;
    const FontLigature* ligatures = nullptr;
    uint32_t ligatureCount = 0;
    TextGlyphWants* wants = nullptr;
    const ShapingFace* shaping = nullptr;
    // The face stands in for one still loading or is being built with more code points: what
    // it lacks is not yet known to be missing (text is laid out again when it settles).
    uint8_t provisional = 0;
    uint8_t italic = 0;
    uint8_t synthesis = 0;  // kSynthesis* bits the text drawn with this view asks for
};

namespace FontRegistry {

inline constexpr uint32_t kMaxFaces = 255;

uint32_t Register(const QvFont& font, Graphics::Texture* atlas);
uint32_t Reserve(FontFace face);
bool Fulfil(uint32_t id, FontFace face);
void MarkFailed(uint32_t id);
bool Replace(uint32_t id, FontFace face);
// Drops a ready or failed face's glyphs, kerning and shaping copy for good: its id stays
// taken, Failed and keyless. The caller knows no layout of the current revision draws with
// it (the revision is not moved, so text is not laid out again for it) and deletes its
// atlas. False for a pending face and the default face.
bool Release(uint32_t id);
bool IsPending(uint32_t id);
// Pending, or a Ready face marked widening: the glyph set text sees is not the face's last.
bool IsProvisional(uint32_t id);
// Marks a Ready face as being built again with a wider charset (or not); Replace clears it.
void SetWidening(uint32_t id, bool widening);
const FontFace* Find(uint32_t id);
Graphics::Texture* FindAtlas(uint32_t id);
// Faces whose atlas is `atlas` lose it (still shaped, no longer drawn); the owner is
// about to delete it.
void ForgetAtlas(const Graphics::Texture* atlas);
const FontFace* Get(uint32_t id);
uint32_t DefaultId();
uint32_t NextId();
uint32_t Revision();
// Sorted glyphs, sorted kerning, at least one glyph; the first failure is logged at ERROR.
bool ValidateFace(const FontFace& face);

// Empties the registry: for tests, which stand for separate processes.
void ResetForTesting();

}  // namespace FontRegistry
}  // namespace Oskeldar::Quorvane::Ui
