#pragma once
// A real font file built into a runtime face that holds only the code points of some texts
// (a whole CJK face would be slow to build), with HarfBuzz's font over the same bytes at one
// unit a font unit, for the text layout's tests and benchmarks. Header only; the program links
// qv_ui_font_load, qv_ui_fonts and harfbuzz.
#include <hb.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FaceBuild.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Text/Utf8.h"

namespace QvTest {

inline std::vector<uint32_t> CodePointsOf(std::string_view text) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at < text.size();) {
        const uint64_t d = Oskeldar::Quorvane::Ui::DecodeUtf8(text, at);
        out.push_back(Oskeldar::Quorvane::Ui::Utf8CodePoint(d));
        at += Oskeldar::Quorvane::Ui::Utf8Length(d);
    }
    return out;
}

struct SubsetFace {
    std::vector<uint8_t> bytes;
    Oskeldar::Quorvane::Ui::FontFace face;
    Oskeldar::Quorvane::Ui::FontFaceView view;
    hb_blob_t* blob = nullptr;
    hb_face_t* hbFace = nullptr;
    hb_font_t* hbFont = nullptr;
    std::string error;  // empty when the face was built

    SubsetFace(const std::string& path, const std::vector<std::string>& texts) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (bytes.empty()) {
            error = "the font is missing: " + path;
            return;
        }
        std::set<uint32_t> used;
        for (const std::string& t : texts)
            for (uint32_t c : CodePointsOf(t)) used.insert(c);
        std::string charset = "ascii";
        char buf[16];
        for (uint32_t c : used)
            if (c >= 0x80) {
                std::snprintf(buf, sizeof buf, "+U+%04X", c);
                charset += buf;
            }
        std::vector<uint8_t> texels;
        Oskeldar::Quorvane::Ui::FontCharsetSpec spec;
        spec.charset = charset;
        spec.ligatures = 0;
        if (!Oskeldar::Quorvane::Ui::FontLoad::BuildFace(bytes.data(), bytes.size(), false, spec, face, texels, error))
            return;
        view = Oskeldar::Quorvane::Ui::FontFace::View(face);
        blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hbFace = hb_face_create(blob, 0);
        hbFont = hb_font_create(hbFace);
        const unsigned upem = hb_face_get_upem(hbFace);
        hb_font_set_scale(hbFont, int(upem), int(upem));
    }
    SubsetFace(const SubsetFace&) = delete;
    SubsetFace& operator=(const SubsetFace&) = delete;
    ~SubsetFace() {
        hb_font_destroy(hbFont);
        hb_face_destroy(hbFace);
        hb_blob_destroy(blob);
    }
};

}  // namespace QvTest
