#pragma once
// One "UiDisplayLayer" texture (RGBA8 UNORM, the target's size) per frame buffer the
// screen UI draws into. Ensure clears and binds it for a frame, Bind binds it again for
// the text, Composite blends it onto the target inside a rectangle with the
// UiDisplayLayerComposite pipeline and consumes it, and Prune drops the layers no target
// asked for in the frame. The swap chain (no frame buffer) and multisampled targets get
// none; the renderer then draws into the target itself.
//
// Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
class ITexture;
template <typename T>
class RefCntAutoPtr;
}  // namespace Oskeldar::Quorvane::Graphics

namespace Oskeldar::Quorvane::Ui {

struct UiDisplayRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

namespace UiDisplayLayers {

inline constexpr uint64_t kNoFrame = ~uint64_t(0);

bool Supports(const Graphics::FrameBuffer* target);
bool Ensure(Graphics::FrameBuffer* target, uint64_t frame);
bool Bind(Graphics::FrameBuffer* target, uint64_t frame);
bool Composite(Graphics::FrameBuffer* target, uint64_t frame, const UiDisplayRect& rect);
void Prune(uint64_t frame);

// A layer texture held by the caller (RGBA8 UNORM, render target and shader resource), for
// a pass that draws in display space into a target of its own: the panel bake.
bool CreateTexture(uint32_t width, uint32_t height, Graphics::RefCntAutoPtr<Graphics::ITexture>& out);
void ReleaseBuffers();

// Read access for checks: the entries in list order.
struct EntryView {
    const Graphics::FrameBuffer* target = nullptr;
    Graphics::ITexture* texture = nullptr;
    uint32_t width = 0, height = 0;
    uint64_t pendingFrame = kNoFrame, ownerFrame = kNoFrame;
};
uint32_t Count();
EntryView Entry(uint32_t index);

// Fills the host's display-layer release and adds it to the render teardown.
void InstallServices();

}  // namespace UiDisplayLayers
}  // namespace Oskeldar::Quorvane::Ui
