/*
 * Drives the GPU water once per tick: gathers the 3D cameras, turns each into a culling frustum,
 * simulates once for all of them, then draws the water into each camera's target. Everything
 * outside goes through a table of function pointers, so each step can be replaced. Simulation must
 * come before the statistics, which decide whether drawing happens at all. Within the draw loop
 * the camera matrices and the target are set before the draw that uses them. Stopping or
 * destroying the system releases the GPU water.
 */
#include "Terrain/GpuWater/GpuWaterRenderingSystem.h"

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/ScreenPixels.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Systems/SortedSubmission/SortedSubmissionRenderingSystem.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"

namespace Oskeldar::Quorvane::Rendering::Systems {

namespace Cq = Ecs::DoDB::CameraQueries;
namespace Db = Ecs::DoDB;

namespace {
// Initialised for its side effect, which registers the system class by name at start-up; nothing
// reads the value.
[[maybe_unused]] const bool kProvided =
    Quorvane::Systems::ProvideSystemClass("GpuWaterRenderingSystem", &Quorvane::Systems::MakeSystemOf<GpuWaterRenderingSystem>);

// Reinterprets the bits and does not convert the number: 0x3F800000 becomes 1.0.
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The 3D cameras without the editor camera, as the sorted-submission renderer reads them.
void CollectCameras(std::vector<Cq::Camera3DRecord>& out) {
    static Db::ArchetypeQuery* query = nullptr;
    // The query is kept between frames and made again only once it no longer reports itself built.
    if (!query || !query->Built()) {
        delete query;
        const auto slots = Cq::Camera3DSlots(true);
        query = new Db::ArchetypeQuery(slots.data(), uint32_t(slots.size()));
    }
    Cq::Collect3DCameras(*query, out);
}

void ScreenSize(float& w, float& h) {
    w = ScreenPixelWidth();
    h = ScreenPixelHeight();
}

// A camera without a frame buffer draws to the swap chain's back buffer.
void BindTarget(Graphics::FrameBuffer* fb) {
    if (fb) {
        // Read-only depth: the water samples the scene depth it is tested against.
        fb->BindSceneTargetsReadOnlyDepth();
        return;
    }
    Graphics::ISwapChain* chain = Graphics::CurrentSwapChain();
    Graphics::IDeviceContext* ctx = Graphics::ImmediateContext();
    if (!chain || !ctx) return;
    Graphics::ITextureView* rtv = chain->GetCurrentBackBufferRTV();
    Graphics::ITextureView* dsv = chain->GetDepthBufferDSV();
    if (rtv) ctx->SetRenderTargets(1, &rtv, dsv, Graphics::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

void Projection(const Cq::Camera3DRecord& c, float w, float h, float out[16]) {
    CameraProjection(c.fov, FromBits(c.nearPlane), FromBits(c.farPlane), w, h, out);
}
}  // namespace

GpuWaterRenderingCalls GpuWaterRenderingCalls::Defaults() {
    return {&CollectCameras, &ScreenSize, &GW::Simulate, &GW::Stats, &CameraMatrices::Upload, &BindTarget, &GW::Draw,
            &GW::Release};
}
// Returns a reference to the one live table, so an entry replaced through it takes effect from the
// next call on.
GpuWaterRenderingCalls& GpuWaterRenderingCalls::Current() {
    static GpuWaterRenderingCalls calls = Defaults();
    return calls;
}

// Takes the planes from the columns of view * projection, for row vectors and clip depth from -w
// to w. The normals point outwards: a point is inside when no plane gives a positive value. Before
// normalising, clip x = 2 with w = 1 gives 2 - 1 = 1 on the right plane, which is outside.
void FrustumPlanes(const float view[16], const float projection[16], GW::Frustum& out) {
    // In double: the far plane is C2 - C3 with both columns nearly equal when far is much
    // larger than near, and float loses most of its digits to that difference.
    double m[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += double(view[r * 4 + k]) * double(projection[k * 4 + c]);
            m[r * 4 + c] = s;
        }
    auto col = [&](int c, double k, int d, double s, GW::Plane& p) {
        // p = k * C_c + s * C_d, normalised by its normal's length when that is not zero
        double v[4];
        for (int r = 0; r < 4; ++r) v[r] = k * m[r * 4 + c] + s * m[r * 4 + d];
        const double l2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // A unit normal makes the plane's value a distance in world units; a zero normal is left
        // unscaled to avoid dividing by zero.
        const double inv = l2 > 0.0 ? 1.0 / std::sqrt(l2) : 1.0;
        p = {float(v[0] * inv), float(v[1] * inv), float(v[2] * inv), float(v[3] * inv)};
    };
    col(3, -1, 0, -1, out.planes[0]);  // left   -(C3 + C0)
    col(0, 1, 3, -1, out.planes[1]);   // right  C0 - C3
    col(3, -1, 1, -1, out.planes[2]);  // bottom -(C3 + C1)
    col(1, 1, 3, -1, out.planes[3]);   // top    C1 - C3
    col(3, -1, 2, -1, out.planes[4]);  // near   -(C3 + C2)
    col(2, 1, 3, -1, out.planes[5]);   // far    C2 - C3
}

Graphics::ITextureView* WaterDepthView(Graphics::FrameBuffer* fb) {
    if (!fb) return nullptr;
    if (fb->samples > 1 && fb->sceneDepthCopySrv) return fb->sceneDepthCopySrv;
    return fb->depthSrv;
}

GpuWaterRenderingSystem::~GpuWaterRenderingSystem() { GpuWaterRenderingCalls::Current().release(); }

// The destructor releases as well, so a system that is stopped and then destroyed calls release
// twice.
void GpuWaterRenderingSystem::Stop() { GpuWaterRenderingCalls::Current().release(); }

void GpuWaterRenderingSystem::Tick() {
    const GpuWaterRenderingCalls& calls = GpuWaterRenderingCalls::Current();
    WaterFrusta frusta;
    // Gives entries past `count` a defined value; only the first `count` frusta describe cameras.
    for (GW::Frustum& f : frusta.cameras)
        for (GW::Plane& p : f.planes) p = {0, 1, 0, 0};
    // Static so the vector keeps its capacity between ticks; it is cleared first because the
    // collector receives it as an output.
    static std::vector<Cq::Camera3DRecord> cameras;
    cameras.clear();
    calls.collectCameras(cameras);
    float w = 0, h = 0;
    calls.screenSize(w, h);
    float projection[16];
    for (const Cq::Camera3DRecord& c : cameras) {
        // Keeps the index inside the fixed array of frusta.
        if (frusta.count >= WaterFrusta::kMaxCameras) break;
        Projection(c, w, h, projection);
        FrustumPlanes(c.view, projection, frusta.cameras[frusta.count++]);
    }
    calls.simulate(frusta.cameras, frusta.count);
    GW::GpuWaterStats stats;
    calls.stats(stats);
    if (!stats.anyActive) return;
    for (const Cq::Camera3DRecord& c : cameras) {
        // Computed again because the loop above left only the last camera's projection in the
        // array.
        Projection(c, w, h, projection);
        calls.upload(c.view, projection);
        auto* fb = static_cast<Graphics::FrameBuffer*>(c.frameBuffer);
        calls.bindTarget(fb);
        calls.draw(c.view, WaterDepthView(fb));
    }
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
