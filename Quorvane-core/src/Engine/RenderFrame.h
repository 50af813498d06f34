#pragma once
// The drawing half of the host's frame step: render systems between the start of a
// back-buffer frame and the present, render-mode changes, the screenshot countdown of
// QUORVANE_SCREENSHOT and the quick-present watch; and the boot pipelines with the later
// additions of missing pipeline families. Main thread only.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

class Application;
struct Scene;
namespace Graphics {
class Window;
}

void RenderFrame(Application& app, Graphics::Window& window, Scene& scene);
void BuildBootPipelines(int32_t mode, uint32_t mask);
void EnsurePipelineFeatures(uint32_t mask);
int32_t GetPipelineBootMode();
uint32_t GetPipelineFeatureMask();
bool HasScreenshotRequest();
// A countdown frame its host knows would draw the picture the last frame drew: counted
// without drawing. The last counted frame (it joins the display-layer build) and the
// capture are never skipped; false when this frame must be drawn.
bool CountScreenshotFrameUndrawn();
uint64_t PresentedFrameCount();
// On a frame that draws nothing: submits what its systems recorded (particle steps, matrix
// uploads), which would otherwise pile up in one command buffer until the next drawn frame,
// and releases what the GPU has finished. Waits only while the work of the undrawn frame two
// before is still running (nothing else paces frames that present nothing).
void SubmitUndrawnFrameWork();
// Lets go of what paces those frames (host teardown, before the device goes).
void ReleaseUndrawnFramePacing();

// Set by the boot when the device worker builds the boot pipelines; the worker stores
// the boot-timeline time at which it finished.
void SetPipelinesOnDeviceWorker(bool onWorker);
void SetWorkerPipelinesMs(double ms);
// Back to the state before the first boot (host shutdown).
void ResetPipelineBootState();

namespace Detail {
// Test seam: read QUORVANE_SCREENSHOT again on the next use, and forget the present watch.
void ResetFrameRenderingForTesting();
int32_t ScreenshotCountdown();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
