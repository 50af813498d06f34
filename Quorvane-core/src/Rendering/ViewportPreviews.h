#pragma once
// The frame-buffer handles of the camera previews the UI viewports draw this frame: the UI
// fills the list, the post chain and the UI extraction read it. Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

std::vector<uint64_t>& UiViewportFrameBuffers();

}  // namespace Oskeldar::Quorvane::Ui
