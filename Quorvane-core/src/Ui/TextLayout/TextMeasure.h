#pragma once
// The width grid that solver widths are laid out on, so nearby widths share one cached
// layout, and the measured-size encoding of ui_tmw / ui_tmh. Any thread.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui::UiTextLayout {

// The width a paragraph is laid out at for a solver width, with reference width R (the
// canvas width): quantised on steps of 3R/65535, plus a margin; 0 (no wrapping) when the
// quantised width is not positive. Widths beyond 2R stay on the same grid rather than being
// cut to 2R, so text in a box wider than twice the canvas wraps at the box's width.
float QuantisedWidth(float width, float reference, bool rich);
// x <= 0 -> 0; x + 0.5 >= 65535 -> 65535; else trunc(x + 0.5).
uint16_t EncodeMeasured(float x);

}  // namespace Oskeldar::Quorvane::Ui::UiTextLayout
