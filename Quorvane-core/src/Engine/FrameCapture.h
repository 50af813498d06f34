#pragma once
// Read-backs of the frames drawn since an ask, each taken before its present: the latest
// is the picture the window shows. Reading the swap chain after the present would give the
// image acquired for the frame after, which holds an older picture. Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

// Each frame drawn from now until the take is read back as straight RGBA8, the latest kept.
void AskFrameCapture();
// The latest frame drawn since the ask, which the take ends: false when none was drawn, or
// when its read-back failed (the error is logged).
bool TakeFrameCapture(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height);
// Whether a frame was drawn since the ask.
bool FrameCaptureDrawn();

}  // namespace Oskeldar::Quorvane
