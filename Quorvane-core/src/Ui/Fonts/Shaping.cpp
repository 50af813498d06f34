#include "Ui/Fonts/Shaping.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <mutex>
#include <string_view>

namespace Oskeldar::Quorvane::Ui {

// One per distinct font file: the faces a file is built into again and again (a fallback
// chain's bakes, a face widened, its oblique) share the bytes and HarfBuzz's font.
struct ShapingFontFile {
    std::vector<uint8_t> bytes;
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    uint32_t unitsPerEm = 0;

    ~ShapingFontFile() {
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
        if (blob) hb_blob_destroy(blob);
    }
};

namespace {

struct ShapingFontFiles {
    struct Entry {
        size_t hash = 0;
        std::weak_ptr<const ShapingFontFile> file;
    };
    std::mutex lock;
    std::vector<Entry> entries;
};

ShapingFontFiles& FontFilesInUse() {
    static ShapingFontFiles f;
    return f;
}

// Null when HarfBuzz cannot read the bytes.
std::shared_ptr<const ShapingFontFile> SharedFontFile(const uint8_t* data, size_t size) {
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    const size_t hash = std::hash<std::string_view>{}(view);
    ShapingFontFiles& all = FontFilesInUse();
    std::lock_guard<std::mutex> hold(all.lock);
    std::erase_if(all.entries, [](const ShapingFontFiles::Entry& e) { return e.file.expired(); });
    for (const ShapingFontFiles::Entry& e : all.entries) {
        if (e.hash != hash) continue;
        std::shared_ptr<const ShapingFontFile> f = e.file.lock();
        if (f && f->bytes.size() == size && std::equal(f->bytes.begin(), f->bytes.end(), data)) return f;
    }
    auto f = std::make_shared<ShapingFontFile>();
    f->bytes.assign(data, data + size);
    f->blob = hb_blob_create(reinterpret_cast<const char*>(f->bytes.data()), unsigned(f->bytes.size()),
                             HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    f->face = hb_face_create(f->blob, 0);
    f->unitsPerEm = hb_face_get_upem(f->face);
    if (hb_face_get_glyph_count(f->face) == 0 || f->unitsPerEm == 0) return nullptr;
    f->font = hb_font_create(f->face);
    hb_font_make_immutable(f->font);
    all.entries.push_back({hash, f});
    return f;
}

}  // namespace

struct ShapingFace {
    std::shared_ptr<const ShapingFontFile> hb;
    std::vector<std::pair<uint32_t, uint32_t>> glyphCodePoints;  // by glyph id
};

namespace Shaping {
namespace {

struct Buffer {
    hb_buffer_t* buffer = hb_buffer_create();
    ~Buffer() { hb_buffer_destroy(buffer); }
};

hb_buffer_t* ThreadBuffer() {
    thread_local Buffer b;
    return b.buffer;
}

}  // namespace

std::shared_ptr<const ShapingFace> MakeFace(const uint8_t* data, size_t size,
                                            std::vector<std::pair<uint32_t, uint32_t>> glyphCodePoints) {
    if (!data || size == 0 || size > 0x7FFFFFFFu) return nullptr;
    auto f = std::make_shared<ShapingFace>();
    f->hb = SharedFontFile(data, size);
    if (!f->hb) return nullptr;
    std::sort(glyphCodePoints.begin(), glyphCodePoints.end());
    // One record per glyph: the lowest code point that reaches it.
    glyphCodePoints.erase(std::unique(glyphCodePoints.begin(), glyphCodePoints.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }),
                          glyphCodePoints.end());
    f->glyphCodePoints = std::move(glyphCodePoints);
    return f;
}

uint64_t FontFileBytesHeld() {
    ShapingFontFiles& all = FontFilesInUse();
    std::lock_guard<std::mutex> hold(all.lock);
    uint64_t bytes = 0;
    for (const ShapingFontFiles::Entry& e : all.entries)
        if (std::shared_ptr<const ShapingFontFile> f = e.file.lock()) bytes += f->bytes.size();
    return bytes;
}

uint32_t UnitsPerEm(const ShapingFace& face) { return face.hb->unitsPerEm; }

uint32_t CodePointOfGlyph(const ShapingFace& face, uint32_t glyphId) {
    auto it = std::lower_bound(face.glyphCodePoints.begin(), face.glyphCodePoints.end(),
                               std::pair<uint32_t, uint32_t>(glyphId, 0));
    return it != face.glyphCodePoints.end() && it->first == glyphId ? it->second : 0xFFFFFFFFu;
}

bool IsShapedScript(uint32_t cp) {
    if (cp < 0x0590) return false;  // the common case: Latin, Greek, Cyrillic
    switch (hb_unicode_script(hb_unicode_funcs_get_default(), cp)) {
        case HB_SCRIPT_ARABIC:
        case HB_SCRIPT_SYRIAC:
        case HB_SCRIPT_DEVANAGARI:
        case HB_SCRIPT_BENGALI:
        case HB_SCRIPT_GURMUKHI:
        case HB_SCRIPT_GUJARATI:
        case HB_SCRIPT_ORIYA:
        case HB_SCRIPT_TAMIL:
        case HB_SCRIPT_TELUGU:
        case HB_SCRIPT_KANNADA:
        case HB_SCRIPT_MALAYALAM:
        case HB_SCRIPT_SINHALA:
        case HB_SCRIPT_THAI:
        case HB_SCRIPT_LAO:
        case HB_SCRIPT_KHMER:
        case HB_SCRIPT_MYANMAR: return true;
        default: return false;
    }
}

bool IsMark(uint32_t cp) {
    if (cp < 0x0300) return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), cp)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK: return true;
        default: return false;
    }
}

uint32_t ScriptOf(uint32_t cp) { return uint32_t(hb_unicode_script(hb_unicode_funcs_get_default(), cp)); }

bool IsRightToLeftScript(uint32_t script) {
    return hb_script_get_horizontal_direction(hb_script_t(script)) == HB_DIRECTION_RTL;
}

uint32_t Mirror(uint32_t cp) { return hb_unicode_mirroring(hb_unicode_funcs_get_default(), cp); }

bool Shape(const ShapingFace& face, const uint32_t* cps, uint32_t count, uint32_t script, Direction direction,
           bool kerning,
           bool ligatures, std::vector<ShapedGlyph>& out, bool& rightToLeft) {
    out.clear();
    rightToLeft = false;
    if (count == 0) return true;
    hb_buffer_t* b = ThreadBuffer();
    hb_buffer_reset(b);
    hb_buffer_add_codepoints(b, cps, int(count), 0, int(count));
    if (script) hb_buffer_set_script(b, hb_script_t(script));
    if (direction == Direction::LeftToRight) hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    if (direction == Direction::RightToLeft) hb_buffer_set_direction(b, HB_DIRECTION_RTL);
    hb_buffer_guess_segment_properties(b);
    hb_feature_t features[3];
    unsigned n = 0;
    if (!kerning) hb_feature_from_string("kern=0", -1, &features[n++]);
    if (!ligatures) {
        hb_feature_from_string("liga=0", -1, &features[n++]);
        hb_feature_from_string("clig=0", -1, &features[n++]);
    }
    hb_shape(face.hb->font, b, features, n);
    unsigned glyphs = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &glyphs);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &glyphs);
    rightToLeft = hb_buffer_get_direction(b) == HB_DIRECTION_RTL;
    out.resize(glyphs);
    for (unsigned i = 0; i < glyphs; ++i) {
        if (info[i].codepoint == 0) {
            out.clear();
            return false;
        }
        out[i] = {info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset};
    }
    return true;
}

std::vector<uint32_t> SubstitutionClosure(const uint8_t* data, size_t size, const std::vector<uint32_t>& cps,
                                          uint32_t cap) {
    std::vector<uint32_t> result;
    if (cps.empty() || !data || size == 0 || size > 0x7FFFFFFFu) return result;
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), unsigned(size), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_set_t* start = hb_set_create();
    for (uint32_t cp : cps) {
        hb_codepoint_t g = 0;
        if (hb_font_get_nominal_glyph(font, cp, &g) && g) hb_set_add(start, g);
    }
    if (!hb_set_is_empty(start)) {
        hb_set_t* lookups = hb_set_create();
        hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, nullptr, nullptr, nullptr, lookups);
        hb_set_t* reach = hb_set_copy(start);
        hb_ot_layout_lookups_substitute_closure(face, lookups, reach);
        hb_set_subtract(reach, start);
        for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(reach, &g) && result.size() < cap;)
            result.push_back(g);
        hb_set_destroy(reach);
        hb_set_destroy(lookups);
    }
    hb_set_destroy(start);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return result;
}

}  // namespace Shaping
}  // namespace Oskeldar::Quorvane::Ui
