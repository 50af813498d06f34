#pragma once
// Chrome texts measured with the run-time system face that draws them, as the plain paragraph
// path lays them out. Main thread only (the run-time font lists are).
#include "Shell/Chrome/ChromeModel.h"

namespace Oskeldar::Brevanta::Browser {

// The family's regular face as the chrome document loaded it; -1 until that face is ready.
ChromeTextWidth SystemFaceTextWidth();

}  // namespace Oskeldar::Brevanta::Browser
