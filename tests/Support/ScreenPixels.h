#pragma once
// What a booted engine last drew, read back from its (offscreen) back buffer between frames,
// and the engine camera's geometry for CPU projections of a scene: tests compare where
// things are drawn against where the camera puts them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Engine/EngineHost.h"
#include "Host/Redraw.h"
#include "Support/EngineHostFixture.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"

namespace QvTest {

struct ScreenPixels {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::array<int, 3> At(int x, int y) const {
        const uint8_t* p = rgba.data() + 4 * (size_t(y) * w + size_t(x));
        return {p[0], p[1], p[2]};
    }
    // Whether every channel of (x, y) is within `tolerance` of `c`.
    bool Near(int x, int y, std::array<int, 3> c, int tolerance) const {
        const auto v = At(x, y);
        for (int k = 0; k < 3; ++k)
            if (std::abs(v[k] - c[k]) > tolerance) return false;
        return true;
    }
};

// The back buffer's pixels as straight RGBA; empty when there is none to read.
inline ScreenPixels ReadBackBuffer() {
    namespace G = Oskeldar::Quorvane::Graphics;
    ScreenPixels s;
    G::ISwapChain* chain = G::CurrentSwapChain();
    G::ITextureView* rtv = chain ? chain->GetCurrentBackBufferRTV() : nullptr;
    if (!rtv) return s;
    G::ReadbackResult r =
        G::GpuReadback::ToStraightRgba8(G::RenderDevice(), G::ImmediateContext(), rtv->GetTexture(), "test readback");
    if (r.error) return s;
    s.w = r.width, s.h = r.height, s.rgba = std::move(r.bytes);
    return s;
}

// The picture a screenshot run takes (its 60 counted frames and the one it is captured on),
// with every step but the last two undrawn: the first drawn one brings what the render
// systems keep (view matrices, instance uploads) up to date, the second is read back. With
// `settleGpu` the GPU drains after each undrawn step, as it has by the next step behind a
// drawn frame: work a step queues (a sky capture) has landed when the next one polls it.
inline ScreenPixels PictureAfterScreenshotFrames(int frames = 61, bool settleGpu = false) {
    namespace Q = Oskeldar::Quorvane;
    {
        UndrawnFrames undrawn;
        for (int i = 0; i + 2 < frames; ++i) {
            Q::EngineHost::Frame(1.0 / 60.0);
            if (settleGpu) Q::Graphics::FlushAndIdleGpu();
        }
    }
    for (int i = 0; i < 2 && i < frames; ++i) Q::EngineHost::Frame(1.0 / 60.0);
    return ReadBackBuffer();
}

// Steps the host until it has drawn `frames` more frames (an idle host may skip drawing);
// false when a frame fails or 600 steps pass first.
inline bool StepUntilDrawn(uint64_t frames, double step = 1.0 / 60.0) {
    namespace Q = Oskeldar::Quorvane;
    const uint64_t until = Q::GetHostDrawStats().framesDrawn + frames;
    for (int i = 0; i < 600; ++i) {
        if (Q::GetHostDrawStats().framesDrawn >= until) return true;
        if (!Q::EngineHost::Frame(step)) return false;
    }
    return Q::GetHostDrawStats().framesDrawn >= until;
}

// The engine's perspective camera at `eye` looking along +Z (left-handed, +Y up), with a
// vertical field of view in degrees, over a w x h picture.
struct PerspectiveView {
    double eye[3];
    double fovDeg;
    double w, h;
    double Focal() const { return 1.0 / std::tan(fovDeg * M_PI / 360.0); }
    // A world point's pixel coordinates (not rounded).
    std::array<double, 2> Project(const double p[3]) const {
        const double x = p[0] - eye[0], y = p[1] - eye[1], z = p[2] - eye[2];
        return {(Focal() * h / w * x / z * 0.5 + 0.5) * w, (0.5 - Focal() * y / z * 0.5) * h};
    }
    // The ray through picture point (px, py), not normalised, with dir z = 1.
    std::array<double, 3> Ray(double px, double py) const {
        const double nx = px / w * 2.0 - 1.0, ny = 1.0 - py / h * 2.0;
        return {nx * w / h / Focal(), ny / Focal(), 1.0};
    }
    // Where the ray through (px, py) is inside the axis-aligned box: [t0, t1] along Ray,
    // false when it misses or the box is behind the eye.
    bool BoxInterval(double px, double py, const double centre[3], const double half[3], double& t0,
                     double& t1) const {
        const auto d = Ray(px, py);
        t0 = -1e30, t1 = 1e30;
        for (int a = 0; a < 3; ++a) {
            const double lo = (centre[a] - half[a] - eye[a]) / d[a], hi = (centre[a] + half[a] - eye[a]) / d[a];
            t0 = std::max(t0, std::min(lo, hi));
            t1 = std::min(t1, std::max(lo, hi));
        }
        return t0 <= t1 && t0 > 0;
    }
};

}  // namespace QvTest
