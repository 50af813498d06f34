#pragma once
// A one-shot read-back of the next drawn frame, taken before its present: the picture
// the window shows once that frame is presented. Reading the swap chain after the present
// would give the image acquired for the frame after, which holds an older picture.
// Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

// The next frame drawn is read back as straight RGBA8 before its present.
void AskFrameCapture();
// True once, with the picture of the frame drawn since the ask; false while that frame is
// still owed, and when its read-back failed (the error is logged; ask again).
bool TakeFrameCapture(std::vector<std::uint8_t>& rgba, std::uint32_t& width, std::uint32_t& height);
// Whether an ask waits for its frame.
bool FrameCaptureAsked();

}  // namespace Oskeldar::Quorvane
