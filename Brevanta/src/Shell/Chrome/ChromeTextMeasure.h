#pragma once
// Chrome texts measured with the run-time system face that draws them, as the plain paragraph
// path lays them out. Main thread only (the run-time font lists are).
#include <cstdint>
#include <string_view>

#include "Shell/Chrome/ChromeModel.h"

namespace Oskeldar::Brevanta::Browser {

// The family's regular face as the chrome document loaded it; -1 until that face is ready.
ChromeTextWidth SystemFaceTextWidth();
// What SystemFaceTextWidth's widths for the family rest on: 0 while its face is not ready,
// else the face's id and glyph count (a grown face keeps its id).
std::uint64_t SystemFaceMeasureState(std::string_view family);

}  // namespace Oskeldar::Brevanta::Browser
