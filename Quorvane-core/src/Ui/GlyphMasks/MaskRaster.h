#pragma once
// The glyph coverage rasteriser behind glyph masks: font files held in memory become faces
// (one per file and container flag, failures remembered), and single glyphs render into
// subpixel or grey coverage masks at four quarter-pixel pen positions. The names are the Windows
// rasteriser's; here FreeType does the work behind them.
//
// Thread-safe: RasterizeGlyphs runs on job workers, several at once; every rasteriser call
// goes through one process-wide lock. FontBytes counts are atomic.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

class SourceBytes;

// The owner of one font file's bytes, counted like a COM object: it lives while a face
// made from it does.
class FontBytes {
public:
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kNoInterface = int32_t(0x80004002u);
    static constexpr int32_t kPointer = int32_t(0x80004003u);
    // The only interface this object answers to.
    static constexpr uint32_t kIidUnknown = 0;

    static FontBytes* Create();  // count 1
    int32_t QueryInterface(uint32_t iid, void** out);
    uint32_t AddRef();
    uint32_t Release();  // at 0 the bytes are released and the object destroyed

    // Opens `path` under the face budget, decoding a font container when asked; the view
    // points at the source or the decoded bytes.
    bool Load(const std::string& path, bool decodeContainer, std::string& error);
    const uint8_t* ViewData() const { return viewData_; }
    uint32_t ViewSize() const { return viewSize_; }

private:
    FontBytes();
    ~FontBytes();
    std::atomic<uint32_t> count_{1};
    SourceBytes* source_;
    std::vector<uint8_t> decoded_;
    const uint8_t* viewData_ = nullptr;
    uint32_t viewSize_ = 0;
};

struct FontSourceRef {
    std::string path;             // UTF-8
    uint8_t decodeContainer = 0;  // 1: the file may be WOFF or WOFF2
};

struct MaskRasterOptions {
    float sizePx = 0;       // em size in pixels
    uint8_t symmetric = 0;  // LCD masks: 1 symmetric rendering (light hinting here), else natural (unhinted)
    // 1: grey coverage (the three channels and alpha equal), hinted as `greyHinting` says
    // (a MaskRule::Hinting value); 0: LCD coverage.
    uint8_t grey = 0;
    uint8_t greyHinting = 1;
    // Styles the face lacks, made from its outlines as mainstream browsers make them: 1 in
    // `embolden` thickens every outline (the advance is left as it is), 1 in `oblique`
    // slants it by a quarter of its height above the baseline.
    uint8_t embolden = 0;
    uint8_t oblique = 0;
};

// The outline thickening of a synthesised bold at an em size in pixels: 1/24 of the size up
// to 9 px, 1/32 from 36 px, in between linearly (what Chromium's glyphs measure).
float SyntheticBoldStrength(float sizePx);
// The slant of a synthesised oblique: x moves right by this much per pixel above the baseline.
inline constexpr float kSyntheticObliqueSlant = 0.25f;

struct GlyphMask {
    int16_t left = 0;  // coverage box against the pen, pixels
    int16_t top = 0;   // against the baseline, y down
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t ok = 0;    // 1 when rendered, also for a glyph without pixels
    // width x height x 16 bytes: four cells side by side, cell i with the pen moved right by
    // i/4 px; RGBA texels, alpha the floor of the mean coverage (grey masks: all four equal).
    std::vector<uint8_t> texels;
};

namespace DirectWriteFonts {

struct Context;
struct Face;

// The process-wide rasteriser context, created on first use; a failure is final.
Context* Instance();
// A new face (the caller owns it; release with ReleaseFace), or null with the error.
Face* CreateFace(Context* context, const FontSourceRef& source, std::string& error);
void ReleaseFace(Face* face);
// The cached face (borrowed until ClearFaceCache), or null with the remembered error.
Face* FindOrCreateFace(Context* context, const FontSourceRef& source, std::string& error);
void ClearFaceCache();
// Exactly `count` masks out; false when the face is not available.
bool RasterizeGlyphs(const FontSourceRef& source, const MaskRasterOptions& options, const uint32_t* codepoints,
                     uint32_t count, std::vector<GlyphMask>& masks, std::string& error);

// Floor of the mean of three coverage bytes.
inline uint8_t MaskAlpha(uint8_t r, uint8_t g, uint8_t b) { return uint8_t((unsigned(r) + g + b) / 3); }
// Number of font files opened so far (tests check that failures are remembered).
uint32_t SourceOpenCountForTesting();

}  // namespace DirectWriteFonts
}  // namespace Oskeldar::Quorvane::Ui
