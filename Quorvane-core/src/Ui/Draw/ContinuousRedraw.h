#pragma once
// The UI draw extraction's continuous-redraw state: one process-wide byte, 0 off, 1 the
// paint system asked for the display layer, 2 the draw extraction has the display layer in
// use. Any thread may read it; the paint system moves it from 0 to 1 by exchange.
#include <atomic>
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

enum : uint8_t { kContinuousRedrawOff = 0, kContinuousRedrawRequested = 1, kContinuousRedrawDisplayLayer = 2 };

std::atomic<uint8_t>& UiContinuousRedrawState();

}  // namespace Oskeldar::Quorvane::Ui
