#pragma once
// A registered one-glyph face over a given atlas and distance range, for the text pass's
// test and benchmark.
#include <utility>

#include "Ui/Fonts/FontRegistry.h"

namespace UiRenderingTest {

inline uint32_t RegisterAtlasFace(Oskeldar::Quorvane::Graphics::Texture* atlas, float range) {
    using namespace Oskeldar::Quorvane::Ui;
    FontFace face;
    face.bakePx = 32;
    face.unitsPerEm = 2048;
    face.distanceRange = range;
    face.atlas = atlas;
    FontGlyph g;
    g.codepoint = 'A';
    g.advance = 10;
    face.glyphs = {g};
    const uint32_t id = FontRegistry::Reserve(FontFace{});
    return FontRegistry::Fulfil(id, std::move(face)) ? id : 0;
}

}  // namespace UiRenderingTest
