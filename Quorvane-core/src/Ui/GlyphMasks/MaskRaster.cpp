// FreeType in place of the Windows rasteriser. The two rendering modes map to two documented
// FreeType hinting choices: natural symmetric -> light hinting (FT_LOAD_TARGET_LIGHT), natural
// -> no hinting (FT_LOAD_NO_HINTING). LCD masks are rendered with FT_RENDER_MODE_LCD (three
// coverage bytes per pixel) through the library's default LCD filter; grey masks with
// FT_RENDER_MODE_NORMAL, hinted as fontconfig asks (none, light, or the full hinter for
// medium and full), the one byte written to all three channels. The quarter-pixel pen
// phases are a 26.6 pen shift of i x 16 set with FT_Set_Transform. A synthesised oblique
// adds a shear to that transform; a synthesised bold widens the loaded outline with
// FT_Outline_Embolden, moved back by half the strength so that it grows on every side,
// before it is rendered.
#include "Ui/GlyphMasks/MaskRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Ui/Fonts/FontLoad.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Media/Decode/SourceBytes.h"

namespace Oskeldar::Quorvane::Ui {

FontBytes::FontBytes() : source_(new SourceBytes()) {}
FontBytes::~FontBytes() { delete source_; }

FontBytes* FontBytes::Create() { return new FontBytes(); }

int32_t FontBytes::QueryInterface(uint32_t iid, void** out) {
    if (!out) return kPointer;
    if (iid != kIidUnknown) {
        *out = nullptr;
        return kNoInterface;
    }
    AddRef();
    *out = this;
    return kOk;
}

uint32_t FontBytes::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t FontBytes::Release() {
    const uint32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

namespace {
std::atomic<uint32_t> g_opens{0};
}

bool FontBytes::Load(const std::string& path, bool decodeContainer, std::string& error) {
    g_opens.fetch_add(1, std::memory_order_relaxed);
    if (!source_->Open(path, FontLoad::kFaceBudget, error)) return false;
    viewData_ = source_->data();
    viewSize_ = uint32_t(source_->size());
    if (decodeContainer) {
        FontLoad::FaceView view;
        if (!FontLoad::DecodeContainer(source_->data(), size_t(source_->size()), decoded_, view, error)) return false;
        viewData_ = view.data;
        viewSize_ = uint32_t(view.size);
    }
    return true;
}

float SyntheticBoldStrength(float sizePx) {
    if (!(sizePx > 0)) return 0;
    const float t = std::clamp((sizePx - 9.0f) / 27.0f, 0.0f, 1.0f);
    return sizePx * (1.0f / 24.0f + t * (1.0f / 32.0f - 1.0f / 24.0f));
}

namespace DirectWriteFonts {

struct Context {
    FT_Library library = nullptr;
};

struct Face {
    FT_Face face = nullptr;
    FontBytes* bytes = nullptr;  // one reference, held while the face lives
};

namespace {

struct CacheEntry {
    std::string path;
    uint8_t decodeContainer = 0;
    Face* face = nullptr;
    std::string error;
};

struct Global {
    std::mutex lock;
    bool tried = false;
    Context context;
    bool ok = false;
    std::vector<CacheEntry> cache;
};

Global& G() {
    static Global* g = new Global();  // lives to the end of the process
    return *g;
}

Context* InstanceLocked() {
    Global& g = G();
    if (!g.tried) {
        g.tried = true;
        if (FT_Init_FreeType(&g.context.library) == 0) {
            // Without subpixel support compiled in, FreeType still renders three bytes per pixel.
            FT_Library_SetLcdFilter(g.context.library, FT_LCD_FILTER_DEFAULT);
            g.ok = true;
        } else {
            g.context.library = nullptr;
        }
    }
    return g.ok ? &g.context : nullptr;
}

Face* CreateFaceLocked(Context* context, const FontSourceRef& source, std::string& error) {
    FontBytes* bytes = FontBytes::Create();
    if (!bytes->Load(source.path, source.decodeContainer == 1, error)) {
        bytes->Release();
        return nullptr;
    }
    if (!bytes->ViewData() || bytes->ViewSize() == 0) {
        error = source.path + ": FreeType refused the font's bytes";
        bytes->Release();
        return nullptr;
    }
    // Analysis first (face index -1 only counts the faces), then the face itself.
    FT_Face probe = nullptr;
    const FT_Long size = FT_Long(bytes->ViewSize());
    if (FT_New_Memory_Face(context->library, bytes->ViewData(), size, -1, &probe) != 0 || !probe ||
        probe->num_faces <= 0) {
        if (probe) FT_Done_Face(probe);
        error = source.path + ": FreeType cannot read the font";
        bytes->Release();
        return nullptr;
    }
    FT_Done_Face(probe);
    FT_Face ftFace = nullptr;
    if (FT_New_Memory_Face(context->library, bytes->ViewData(), size, 0, &ftFace) != 0 || !ftFace ||
        !FT_IS_SCALABLE(ftFace)) {
        if (ftFace) FT_Done_Face(ftFace);
        error = source.path + ": FreeType could not create the face";
        bytes->Release();
        return nullptr;
    }
    Face* face = new Face();
    face->face = ftFace;
    face->bytes = bytes;  // the creation reference passes to the face
    return face;
}

void ReleaseFaceLocked(Face* face) {
    if (!face) return;
    FT_Done_Face(face->face);
    face->bytes->Release();
    delete face;
}

Face* FindOrCreateLocked(Context* context, const FontSourceRef& source, std::string& error) {
    Global& g = G();
    for (const CacheEntry& e : g.cache)
        if (e.path == source.path && e.decodeContainer == source.decodeContainer) {
            if (!e.face) error = e.error;
            return e.face;
        }
    CacheEntry entry;
    entry.path = source.path;
    entry.decodeContainer = source.decodeContainer;
    entry.face = CreateFaceLocked(context, source, entry.error);
    if (!entry.face) error = entry.error;
    g.cache.push_back(std::move(entry));
    return g.cache.back().face;
}

struct Box {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};

struct PhaseImage {
    Box box;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows of box width
};

bool RenderPhase(FT_Face face, uint32_t glyph, const MaskRasterOptions& options, int phase, PhaseImage& out) {
    FT_Vector delta{FT_Pos(phase * 16), 0};
    // y grows up in FreeType: x += slant * y leans the glyph to the right.
    FT_Matrix shear{0x10000, FT_Fixed(std::lround(kSyntheticObliqueSlant * 65536.0)), 0, 0x10000};
    FT_Set_Transform(face, options.oblique == 1 ? &shear : nullptr, &delta);
    const bool grey = options.grey == 1;
    FT_Int32 flags = options.symmetric == 1 ? FT_LOAD_TARGET_LIGHT : (FT_LOAD_NO_HINTING | FT_LOAD_TARGET_LCD);
    if (grey)
        flags = options.greyHinting == 0   ? FT_LOAD_NO_HINTING
                : options.greyHinting == 1 ? FT_LOAD_TARGET_LIGHT
                                           : FT_LOAD_TARGET_NORMAL;
    // A slanted outline has no pixel grid to be hinted to.
    if (options.oblique == 1) flags = FT_LOAD_NO_HINTING | (grey ? 0 : FT_LOAD_TARGET_LCD);
    if (FT_Load_Glyph(face, glyph, flags) != 0) return false;
    if (options.embolden == 1 && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        const FT_Pos strength = FT_Pos(std::lround(double(SyntheticBoldStrength(options.sizePx)) * 64.0));
        if (FT_Outline_Embolden(&face->glyph->outline, strength) != 0) return false;
        // FreeType keeps the left and bottom edges where they were; the stroke grows both ways.
        FT_Outline_Translate(&face->glyph->outline, -strength / 2, -strength / 2);
    }
    // A box beyond the mask limits fails anyway: refuse it before FreeType renders a bitmap
    // that hostile outlines can make gigabytes large. The slack covers the LCD filter's
    // padding, so no glyph that would fit is refused.
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        constexpr FT_Pos kLimit = (255 + 8) * 64;
        if (box.xMin < -kLimit || box.yMin < -kLimit || box.xMax > kLimit || box.yMax > kLimit ||
            box.xMax - box.xMin > kLimit || box.yMax - box.yMin > kLimit)
            return false;
    }
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(face->glyph, grey ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_LCD) != 0)
        return false;
    const FT_Bitmap& bm = face->glyph->bitmap;
    out.box = {};
    out.rgb.clear();
    if (bm.pixel_mode != (grey ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_LCD)) return bm.width == 0 || bm.rows == 0;
    const int32_t w = int32_t(grey ? bm.width : bm.width / 3), h = int32_t(bm.rows);
    if (w == 0 || h == 0) return true;
    out.box.left = face->glyph->bitmap_left;
    out.box.top = -face->glyph->bitmap_top;
    out.box.right = out.box.left + w;
    out.box.bottom = out.box.top + h;
    out.rgb.resize(size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        const unsigned char* row = bm.buffer + (bm.pitch >= 0 ? ptrdiff_t(y) * bm.pitch
                                                             : ptrdiff_t(h - 1 - y) * -bm.pitch);
        uint8_t* to = out.rgb.data() + ptrdiff_t(y) * w * 3;
        if (!grey)
            std::copy(row, row + size_t(w) * 3, to);
        else
            for (int32_t x = 0; x < w; ++x) to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = row[x];
    }
    return true;
}

bool RasterizeGlyph(Face* f, uint32_t glyph, const MaskRasterOptions& options, GlyphMask& mask) {
    PhaseImage phases[4];
    for (int i = 0; i < 4; ++i)
        if (!RenderPhase(f->face, glyph, options, i, phases[i])) return false;
    Box u;
    for (const PhaseImage& p : phases) {
        if (p.box.Empty()) continue;
        if (u.Empty()) {
            u = p.box;
        } else {
            u.left = std::min(u.left, p.box.left);
            u.top = std::min(u.top, p.box.top);
            u.right = std::max(u.right, p.box.right);
            u.bottom = std::max(u.bottom, p.box.bottom);
        }
    }
    if (u.Empty()) return true;
    const int32_t w = u.right - u.left, h = u.bottom - u.top;
    if (w > 255 || h > 255 || u.left < -255 || u.top < -255 || u.right > 255 || u.bottom > 255) return false;
    mask.left = int16_t(u.left);
    mask.top = int16_t(u.top);
    mask.width = uint16_t(w);
    mask.height = uint16_t(h);
    mask.texels.assign(size_t(w) * h * 16, 0);
    const size_t rowBytes = size_t(w) * 16;
    for (int i = 0; i < 4; ++i) {
        const PhaseImage& p = phases[i];
        if (p.box.Empty()) continue;
        const int32_t pw = p.box.right - p.box.left;
        for (int32_t y = p.box.top; y < p.box.bottom; ++y)
            for (int32_t x = p.box.left; x < p.box.right; ++x) {
                const uint8_t* s = &p.rgb[(size_t(y - p.box.top) * pw + (x - p.box.left)) * 3];
                uint8_t* d = &mask.texels[size_t(y - u.top) * rowBytes + (size_t(i) * w + (x - u.left)) * 4];
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = MaskAlpha(s[0], s[1], s[2]);
            }
    }
    return true;
}

}  // namespace

Context* Instance() {
    std::lock_guard<std::mutex> hold(G().lock);
    return InstanceLocked();
}

Face* CreateFace(Context* context, const FontSourceRef& source, std::string& error) {
    if (!context) {
        error = "FreeType has no in-memory font loader on this system";
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(G().lock);
    return CreateFaceLocked(context, source, error);
}

void ReleaseFace(Face* face) {
    std::lock_guard<std::mutex> hold(G().lock);
    ReleaseFaceLocked(face);
}

Face* FindOrCreateFace(Context* context, const FontSourceRef& source, std::string& error) {
    if (!context) {
        error = "FreeType has no in-memory font loader on this system";
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(G().lock);
    return FindOrCreateLocked(context, source, error);
}

void ClearFaceCache() {
    Global& g = G();
    std::lock_guard<std::mutex> hold(g.lock);
    for (CacheEntry& e : g.cache) ReleaseFaceLocked(e.face);
    g.cache.clear();
}

bool RasterizeGlyphs(const FontSourceRef& source, const MaskRasterOptions& options, const uint32_t* codepoints,
                     uint32_t count, std::vector<GlyphMask>& masks, std::string& error) {
    Global& g = G();
    std::lock_guard<std::mutex> hold(g.lock);
    masks.assign(count, GlyphMask{});
    Context* context = InstanceLocked();
    if (!context) {
        error = "FreeType has no in-memory font loader on this system";
        return false;
    }
    Face* f = FindOrCreateLocked(context, source, error);
    if (!f) return false;
    // A size FreeType refuses leaves every mask empty; the face itself was available.
    const float px = options.sizePx;
    if (!(px > 0) || !(px < 16384) ||
        FT_Set_Char_Size(f->face, 0, FT_F26Dot6(std::lround(double(px) * 64.0)), 72, 72) != 0)
        return true;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t c = codepoints[k];
        const uint32_t glyph = c < kSyntheticCodepointBase ? uint32_t(FT_Get_Char_Index(f->face, c)) : (c & 0xFFFFu);
        if (glyph == 0 || glyph >= uint32_t(f->face->num_glyphs)) continue;
        GlyphMask& m = masks[k];
        if (RasterizeGlyph(f, glyph, options, m)) {
            m.ok = 1;
        } else {
            m = GlyphMask{};
        }
    }
    FT_Set_Transform(f->face, nullptr, nullptr);
    return true;
}

uint32_t SourceOpenCountForTesting() { return g_opens.load(std::memory_order_relaxed); }

}  // namespace DirectWriteFonts
}  // namespace Oskeldar::Quorvane::Ui
