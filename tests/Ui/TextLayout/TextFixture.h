#pragma once
// A hand-made face registered in the font registry (2048 units per em, design size 32,
// advances on whole font units so hinting keeps them exact: space 10, 'w' 20, 'x' 30, with
// 'w' 'x' kerned by -2; a line is 32 px), text entries in the store, and UiText rows held
// in vectors behind the same column block the layout tables bind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ui/Fonts/FontRegistry.h"
#include "Ui/LayoutTables/LayoutTables.h"
#include "Ui/TextLayout/TextLayout.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui::TextTest {

inline FontGlyph Glyph(uint32_t cp, float advance, bool box = true) {
    FontGlyph g;
    g.codepoint = cp;
    g.advance = advance;
    if (box) {
        g.x0 = 1;
        g.y0 = -20;
        g.x1 = advance - 1;
        g.y1 = 0;
        g.uMin = 0.1f;
        g.uMax = 0.2f;
        g.vMin = 0.3f;
        g.vMax = 0.5f;
    }
    return g;
}

inline FontFace MakeFace(float wAdvance = 20) {
    FontFace f;
    f.bakePx = 32;
    f.unitsPerEm = 2048;
    f.ascent = 24;
    f.descent = -8;
    f.weight = 400;
    f.distanceRange = 4;
    f.glyphs = {Glyph(0x20, 10, false), Glyph('-', 8), Glyph('.', 5), Glyph('w', wAdvance), Glyph('x', 30),
                Glyph(0xFFFD, 16)};
    f.kerning = {{'w', 'x', -2}};
    return f;
}

inline uint32_t RegisterFace(FontFace face) {
    const uint32_t id = FontRegistry::Reserve(FontFace{});
    FontRegistry::Fulfil(id, std::move(face));
    return id;
}

// UiText rows in column vectors; Columns() points a column block at them.
struct TextRows {
    std::vector<uint64_t> entity;
    std::vector<uint8_t> font, align, wrap, weight, fpxf, lhm, twhite, tcase, twbrk, clamp, tdir;
    std::vector<uint16_t> fpx, lh, tmw, tmh;
    std::vector<int16_t> tspace, lspace, wspace;
    std::vector<uint32_t> rev;
    std::vector<float> fsz, indent;

    uint32_t Add(uint64_t e, uint8_t fontId, uint8_t wrapMode = 1) {
        entity.push_back(e);
        font.push_back(fontId);
        align.push_back(0);
        wrap.push_back(wrapMode);
        weight.push_back(0);
        fpxf.push_back(0);
        lhm.push_back(0);
        twhite.push_back(0);
        tcase.push_back(0);
        twbrk.push_back(0);
        clamp.push_back(0);
        tdir.push_back(0);
        fpx.push_back(32);
        lh.push_back(0);
        tmw.push_back(0);
        tmh.push_back(0);
        tspace.push_back(0);
        lspace.push_back(0);
        wspace.push_back(0);
        rev.push_back(1);
        fsz.push_back(0);
        indent.push_back(0);
        return uint32_t(entity.size() - 1);
    }
    UiTextColumns Columns() {
        UiTextColumns c;
        c.rows = entity.size();
        void* cols[UiTextCol::kCount] = {entity.data(), font.data(), fpx.data(),    align.data(),  wrap.data(),
                                         tspace.data(), lspace.data(), weight.data(), rev.data(),   fpxf.data(),
                                         fsz.data(),    lhm.data(),    lh.data(),     twhite.data(), tcase.data(),
                                         twbrk.data(),  wspace.data(), indent.data(), clamp.data(), tdir.data(),
                                         tmw.data(),    tmh.data()};
        for (uint32_t k = 0; k < UiTextCol::kCount; ++k) c.cols[k] = cols[k];
        return c;
    }
};

// An empty registry with the face as its default font, and an empty text store.
class RegisteredFace : public ::testing::Test {
protected:
    void SetUp() override {
        FontRegistry::ResetForTesting();
        UiTextStore::Clear();
        font = RegisterFace(MakeFace());
    }
    void TearDown() override {
        UiTextStore::Clear();
        FontRegistry::ResetForTesting();
    }
    uint32_t font = 0;
};

}  // namespace Oskeldar::Quorvane::Ui::TextTest
