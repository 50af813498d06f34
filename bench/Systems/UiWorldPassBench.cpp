// The world-canvas passes' once-per-frame build over 64 world canvases of 500 solid
// elements each, 50 of them labels of 8 glyphs (GPU-free: the uploads find no device), and
// the per-camera canvas order of two cameras, in microseconds against the 16.7 ms frame.
// Before timing, each checks what it built: 32,000 instances in 64 canvas ranges, 25,600
// glyph quads in 64 label ranges, and an order that puts the farther canvas first.
// The last case starts a lavapipe device (the first two stay GPU-free: cases run in order)
// and times UiWorldPass::Draw in two camera passes of one frame, GPU work waited for; it
// first reads back one element's pixel.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

#include "../Ui/UiBenchTables.h"
#include "Host/FrameClock.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Systems/UiRendering/UiWorldPass.h"
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/QvFont.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/UiPipelines/UiPipelines.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

constexpr uint32_t kCanvases = 64, kElements = 500, kLabels = 50, kGlyphs = 8;

// Holds the tables' rows, the labels' layouts and the clock for all three cases. `ready` turns
// true only at the end of the constructor, so any early return makes each case skip with an error.
struct Page {
    bool ready = false;
    FrameClock clock;
    Graphics::Texture atlas;  // never uploaded: only its presence matters to the build

    Page() {
        if (!QvBench::UiTablesReady()) return;
        QvFont f;
        f.bakePx = 32;
        f.glyphs.push_back(QvFontGlyph{'A', 0, 0, 65535, 65535, 12 << 8, 0, -12 << 8, 10 << 8, 2 << 8, 0});
        const uint32_t font = FontRegistry::Register(f, &atlas);
        std::vector<uint64_t> canvases, elements;
        // Canvas ids run from 1000 to 1063 and element ids from 100000 to 131999, so the two
        // ranges never meet.
        for (uint32_t c = 0; c < kCanvases; ++c) canvases.push_back(1000 + c);
        for (uint32_t e = 0; e < kCanvases * kElements; ++e) elements.push_back(100000 + e);
        QvBench::AppendRows("UiCanvas", canvases);
        QvBench::AppendRows("UiElement", elements);
        // Columns are fetched after the rows are appended and are indexed from 0, so the fills
        // below count on row c being canvas 1000 + c.
        auto* space = QvBench::UiColumn<uint8_t>("UiCanvas", "ui_space");
        auto* sx = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_size_x");
        auto* sy = QvBench::UiColumn<uint16_t>("UiCanvas", "ui_size_y");
        auto* ppm = QvBench::UiColumn<float>("UiCanvas", "ui_ppm");
        auto* px = QvBench::UiColumn<float>("UiCanvas", "pos_0");
        auto* pz = QvBench::UiColumn<float>("UiCanvas", "pos_2");
        auto* rw = QvBench::UiColumn<float>("UiCanvas", "rot_3");
        auto* tint = QvBench::UiColumn<uint32_t>("UiCanvas", "ui_tint");
        auto* tags = QvBench::UiColumn<uint64_t>("UiCanvas", "tags");
        if (!space || !sx || !sy || !ppm || !px || !pz || !rw || !tint || !tags) return;
        for (uint32_t c = 0; c < kCanvases; ++c) {
            // The canvases form eight rows of eight, x from -4 to 3 and z from -2 to -9: canvas 4
            // is at x 0, z -2, and canvas 63 at x 3, z -9. At 400 by 300 pixels and 200 pixels per
            // metre each is 2 m by 1.5 m, so neighbours one metre apart overlap and the drawing
            // order matters.
            space[c] = 1, sx[c] = 400, sy[c] = 300, ppm[c] = 200, px[c] = float(c % 8) - 4, pz[c] = -2.0f - float(c / 8);
            rw[c] = 1, tint[c] = 0xFFFFFFFFu, tags[c] = 1;
        }
        auto* ec = QvBench::UiColumn<uint64_t>("UiElement", "ui_canvas");
        auto* et = QvBench::UiColumn<uint64_t>("UiElement", "tags");
        auto* tn = QvBench::UiColumn<uint32_t>("UiElement", "tint");
        auto* fl = QvBench::UiColumn<uint16_t>("UiElement", "ui_flags");
        auto* ex = QvBench::UiColumn<uint16_t>("UiElement", "ui_rx");
        auto* ey = QvBench::UiColumn<uint16_t>("UiElement", "ui_ry");
        auto* ew = QvBench::UiColumn<uint16_t>("UiElement", "ui_rw");
        auto* eh = QvBench::UiColumn<uint16_t>("UiElement", "ui_rh");
        auto* ez = QvBench::UiColumn<int16_t>("UiElement", "ui_z");
        if (!ec || !et || !tn || !fl || !ex || !ey || !ew || !eh || !ez) return;
        std::vector<uint64_t> labels;
        for (uint32_t i = 0; i < kCanvases * kElements; ++i) {
            const uint32_t c = i / kElements, k = i % kElements;
            // The multiplier is odd, so the low 24 bits differ for all 32,000 elements and a
            // pixel's colour identifies its element. BM_TwoCameraDraw repeats this formula, so the
            // two must change together.
            ec[i] = canvases[c], et[i] = 1, tn[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFFu), fl[i] = 2;
            // The 500 elements fill a grid of 25 columns and 20 rows. Element 262 lands in column
            // 12, row 10, at 0.48 across and 0.5 down.
            ex[i] = PackUiPosition(float(k % 25) / 25), ey[i] = PackUiPosition(float(k / 25) / 20);
            // Sizes of 0.03 and 0.04 stay below the grid's steps of 0.04 and 0.05, so elements of
            // one canvas do not cover each other. The z values cycle through 0 to 6, so they are
            // not in row order.
            ew[i] = PackUiPosition(0.03f), eh[i] = PackUiPosition(0.04f), ez[i] = int16_t(k % 7);
            // The labels are the first 50 elements, the top two grid rows, away from the row 10
            // element whose pixel is read back.
            if (k < kLabels) labels.push_back(elements[i]);
        }
        QvBench::AppendRows("UiText", labels);
        auto* tf = QvBench::UiColumn<uint8_t>("UiText", "ui_font");
        if (!tf) return;
        for (size_t t = 0; t < labels.size(); ++t) {
            tf[t] = uint8_t(font);
            if (!UiTextStore::Upsert(labels[t], 0, "AAAAAAAA")) return;
            UiTextEntry* e = UiTextStore::FindEntry(labels[t]);
            // The layout is written by hand in place of a computed one, so each label has exactly
            // `kGlyphs` quads and the totals checked later are known in advance.
            e->layout.Clear();
            for (uint32_t g = 0; g < kGlyphs; ++g) {
                GlyphQuad q;
                q.codePoint = 'A', q.glyph = 1;
                // Glyphs are 10 wide at a step of 12: glyph 3 spans 36 to 46, and eight of them
                // make the layout width of 96.
                q.x0 = 12.0f * g, q.x1 = q.x0 + 10, q.y0 = 0, q.y1 = 14, q.penX = q.x0, q.baseline = 12;
                e->layout.quads.push_back(q);
            }
            e->layout.runSizes.resize(1);
            e->layout.runSizes[0].pixelSize = 32;
            e->layout.layoutWidth = 12.0f * kGlyphs;
            e->layout.height = 14;
            // Set last, once the quads, run size and extents agree with each other.
            e->layoutValid = 1;
        }
        clock.Init();
        ready = true;
    }
    // One whole build: the clock advances by a fixed step, so wall time has no part in it, then
    // the canvas metrics are refreshed before the element and text passes run.
    void Frame() {
        clock.TickFixed(1.0f / 60);
        UiCanvasMetrics::Tick();
        UiWorldPass::Render();
        UiTextWorldPass::Render();
    }
};

// The page is made on the first call, outside any timed loop, and the later cases reuse its rows.
Page& ThePage() {
    static Page page;
    return page;
}

void BM_WorldPassBuild(benchmark::State& state) {
    Page& page = ThePage();
    if (!page.ready) return state.SkipWithError("the page could not be made");
    page.Frame();
    const UiWorldPassState& w = UiWorldPassState::Instance();
    const UiTextWorldPassState& t = UiTextWorldPassState::Instance();
    if (w.instances.size() != kCanvases * kElements || w.ranges.size() != kCanvases ||
        t.glyphs.size() != kCanvases * kLabels * kGlyphs || t.ranges.size() != kCanvases) {
        std::fprintf(stderr, "built %zu instances in %zu ranges, %zu glyphs in %zu ranges\n", w.instances.size(),
                     w.ranges.size(), t.glyphs.size(), t.ranges.size());
        return state.SkipWithError("the build is not the page's");
    }
    // The time covers the whole of Frame, including the clock and the canvas metrics, while the
    // item count below is elements only.
    for (auto _ : state) page.Frame();
    state.SetItemsProcessed(state.iterations() * int64_t(kCanvases * kElements));
}
BENCHMARK(BM_WorldPassBuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TwoCameraOrder(benchmark::State& state) {
    Page& page = ThePage();
    if (!page.ready) return state.SkipWithError("the page could not be made");
    page.Frame();
    const UiWorldPassState& w = UiWorldPassState::Instance();
    const UiTextWorldPassState& t = UiTextWorldPassState::Instance();
    // The first eye is in front of the rows and the second, at z -12, is behind the last one at z
    // -9. The farthest row is therefore z -9 for one and z -2 for the other, so the sort faces
    // opposite orders in turn.
    const float eyes[2][3] = {{0, 1, 0}, {0, 1, -12}};
    std::vector<UiWorldDrawOrder> order;
    UiWorldPass::OrderCanvases(w.canvases, w.ranges.data(), uint32_t(w.ranges.size()), t.ranges.data(),
                               uint32_t(t.ranges.size()), eyes[0], order);
    // From the first eye the last row of canvases (z -9) is the farthest and draws first.
    if (order.size() != kCanvases || w.canvases[order.front().canvas].centre[2] > -8.5f)
        return state.SkipWithError("the order is not back to front");
    // One iteration orders the canvases for both eyes, so the reported time is for the pair.
    // `order` keeps its storage between calls.
    for (auto _ : state)
        for (const auto& eye : eyes) {
            UiWorldPass::OrderCanvases(w.canvases, w.ranges.data(), uint32_t(w.ranges.size()), t.ranges.data(),
                                       uint32_t(t.ranges.size()), eye, order);
            benchmark::DoNotOptimize(order.data());
        }
}
BENCHMARK(BM_TwoCameraOrder)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr uint32_t kW = 1280, kH = 720;
using Mat = std::array<float, 16>;

// Row-vector perspective looking down -Z, clip depth -1 to 1.
Mat Perspective(float fovY, float aspect, float n, float f) {
    // A point at z = -n comes out at depth -1 and one at z = -f at 1, after division by w = -z.
    // For the 0.9 radian view used below, y is about 2.070 and, at 16:9, x is about 1.164.
    const float y = 1.0f / std::tan(fovY * 0.5f), x = y / aspect;
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
}
// A camera at `eye` looking down -Z.
Mat ViewFrom(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, -y, -z, 1}; }

// The lavapipe device, the world UI pipelines and a scene frame buffer, made on first use.
struct Gpu {
    bool ready = false;
    std::unique_ptr<Graphics::FrameBuffer> fb;
    Gpu() {
        char tmpl[] = "/tmp/qv-ui-world-pass-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        // Relative paths resolve inside the scratch folder from here on.
        std::filesystem::current_path(tmpl);
        ::setenv("QUORVANE_POST_HDR", "off", 1);
        JobScheduler::Init(1);
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        Graphics::ConfigureRenderStartup();
        // Without a device the constructor stops here with `ready` still false, and the case
        // skips.
        if (!Graphics::RenderDevice()) return;
        Graphics::InstallUiAndTwoDimensionalFamilies();
        Graphics::PipelineStateCache::CreateConstantBuffers();
        Graphics::PipelineStateCache::BuildFamilies(Graphics::kFeatureWorldUi);
        fb = std::make_unique<Graphics::FrameBuffer>();
        fb->Create(kW, kH, 1, true);
        ready = fb->sceneColorRtv && Graphics::PipelineStateCache::GetPSO(Graphics::PipelineType::UiWorld);
    }
};

// One frame's camera pass: the frame buffer's targets, the camera, the world canvases.
void CameraPass(Graphics::FrameBuffer& fb, const Mat& view, const Mat& proj) {
    // Targets are bound and the camera uploaded before the draw that uses them. The same view goes
    // to both calls, so the canvases are ordered for the camera they are drawn with.
    fb.BindSceneTargetsForUi();
    Rendering::CameraMatrices::Upload(view.data(), proj.data());
    UiWorldPass::Draw(&fb, view.data());
}

void BM_TwoCameraDraw(benchmark::State& state) {
    Page& page = ThePage();
    if (!page.ready) return state.SkipWithError("the page could not be made");
    // Local to this function so that no device exists while the first two cases run. It is static
    // because the library may call the function several times while it settles the iteration
    // count.
    static Gpu gpu;
    if (!gpu.ready) return state.SkipWithError("no lavapipe device or UiWorld pipeline");
    std::vector<uint8_t> field(64 * 64, 255);  // solid ink for the labels
    // The test on `view` makes the upload happen once, even when this function is called again.
    if (!page.atlas.view && !page.atlas.CreateR8(64, 64, field.data()))
        return state.SkipWithError("the glyph atlas could not be made");
    page.Frame();  // builds and uploads, now that a device exists
    const UiWorldPassState& w = UiWorldPassState::Instance();
    if (!w.uploaded || w.instances.size() != kCanvases * kElements || !UiTextWorldPassState::Instance().uploaded)
        return state.SkipWithError("the frame did not upload");
    const Mat proj = Perspective(0.9f, float(kW) / float(kH), 0.1f, 100.0f);
    const Mat views[2] = {ViewFrom(0, 0, 0), ViewFrom(0.5f, 0.3f, 1.0f)};
    const float clear[3] = {0, 0, 0};
    // Resetting the mark to a value no real frame reaches makes the clear below take effect on
    // repeated calls too, so the pixel check starts from black.
    gpu.fb->lastClearedFrame = ~0ull;
    gpu.fb->ClearOncePerFrame(clear);
    CameraPass(*gpu.fb, views[0], proj);
    // Canvas 4 stands centred 2 m ahead; element 262 of it (column 12, row 10) holds the
    // point 0.04 m below the centre, and that canvas is the nearest, so it draws last.
    std::vector<uint8_t> px;
    uint32_t rw = 0, rh = 0;
    // The size must match because the pixel offset below is computed from `kW` and `kH`.
    if (!Graphics::GpuReadback::ReadTexelRows(gpu.fb->sceneColor, 4, px, rw, rh) || rw != kW || rh != kH)
        return state.SkipWithError("the frame could not be read back");
    // Projects a point 0.04 m down at a distance of 2 m: -0.02 * 2.070 is about -0.041. The next
    // line flips y, giving (0.5 + 0.0207) * 720, which truncates to pixel row 374, at the middle
    // column 640.
    const float ndcY = -0.04f / 2.0f * proj[5];
    const size_t at = (size_t((0.5f - ndcY * 0.5f) * kH) * kW + kW / 2) * 4;
    const uint32_t tint = 0xFF000000u | ((4 * kElements + 262) * 2654435761u & 0xFFFFFFu);
    // Each colour channel may be off by 2 of 255, which leaves room for rounding; alpha is not
    // compared.
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(px[at + size_t(c)]) - int((tint >> (8 * c)) & 0xFF)) > 2) {
            std::fprintf(stderr, "pixel %d %d %d, element tint %06x\n", px[at], px[at + 1], px[at + 2], tint & 0xFFFFFFu);
            return state.SkipWithError("the element is not drawn where it stands");
        }
    // Taken before the loop so that the check after it can show that the cameras shared one build,
    // as `builds` must stay the same, and that draws were really issued.
    const uint32_t builds = w.builds, drawsBefore = w.drawCalls;
    for (auto _ : state) {
        for (const Mat& view : views) CameraPass(*gpu.fb, view, proj);
        // Waiting inside the timed loop puts the GPU's work for both passes into the measured
        // time.
        Graphics::FlushAndIdleGpu();
    }
    if (w.builds != builds || w.drawCalls == drawsBefore) state.SkipWithError("the passes rebuilt or drew nothing");
    // An item here is one camera pass, two per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TwoCameraDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

