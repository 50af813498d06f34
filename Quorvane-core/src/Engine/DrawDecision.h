#pragma once
// The host's draw decision over its scene record, and the render-feature masks of render
// system names. Main thread only; the requests and statistics are in Host/Redraw.h.
#include "Host/Redraw.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct Scene;

// Zeroes the statistics and the redraw word, invalidates the UI extraction, and in the
// engine-driven mode with a window installs the empty-window-event wake hook.
void ResetHostDrawState(bool engineDecides, bool hasWindow);

DrawDecision RedrawDecision(const Scene& scene, uint32_t bits);
// Nothing of the engine's own would change a picture its host says is unchanged: only the
// UI's render systems, no deferred UI item, no texture swap, no display-layer build.
bool ScreenshotFrameMayGoUndrawn(const Scene& scene);
// No deferred UI item, texture swap or display-layer build waits for a drawn frame.
bool NoPictureWorkWaitsForADrawnFrame();

// Render-feature mask of render-system names, and its names ("screen-ui, scene-output").
uint32_t RenderSystemMask(const std::vector<std::string>& names);
std::string RenderSystemMaskNames(uint32_t mask);

}  // namespace Oskeldar::Quorvane
