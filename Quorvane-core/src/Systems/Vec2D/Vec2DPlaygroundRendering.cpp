/*
 * Packs polylines, contours and triangle bands into 16-bit streams, copies them to GPU buffers and
 * issues fill, stroke and image draws from them. The first tick that finds the pipelines ready
 * runs BuildScene, which fills both layers through the Add methods and passes them to UploadLayer;
 * DrawCamera then works from the uploaded holders and the draw lists. Points and styles share one
 * numbering per layer, so they must grow together. The colour and width buffers serve both layers
 * and have two entries, matching the styles 0 and 1 in use.
 */
#include "Systems/Vec2D/Vec2DPlaygroundRendering.h"

#include <cmath>

#include "Ecs/CameraQueries.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Rendering::Systems {
namespace {

namespace Psc = Graphics::PipelineStateCache;

[[maybe_unused]] const bool kProvided = Quorvane::Systems::ProvideSystemClass(
    "Vec2DPlaygroundRenderingSystem", &Quorvane::Systems::MakeSystemOf<Vec2DPlaygroundRenderingSystem>);

// Flags for GpuDataHolder, which can be combined: the point stream is both, since fills bind it as
// a vertex buffer and strokes read it through a shader view.
constexpr uint32_t kVertex = 1, kIndex = 2, kShaderResource = 8;
constexpr const char* kHolderNames[7] = {"Vec2D playground pool_pos",       "Vec2D playground pool_feat",
                                         "Vec2D playground fill_idx",       "Vec2D playground seg_first",
                                         "Vec2D playground seg_dist",       "Vec2D playground cell_feat_slot",
                                         "Vec2D playground cell instance"};
constexpr uint32_t kHolderFlags[7] = {kVertex | kShaderResource, kShaderResource, kIndex, kShaderResource,
                                      kShaderResource, kShaderResource, kVertex};

// Halves round away from zero, so -2.5 becomes -3. The result must lie within -32768 to 32767 to
// survive the narrowing.
int16_t Round16(float v) { return int16_t(std::lround(v)); }

// A 16-bit stream padded to an even count, as 32-bit words.
template <typename T>
bool UploadHalves(GpuDataHolder& h, const std::vector<T>& v) {
    // The padding goes into a copy, so the layer's own counts stay true: the zigzag's 7 segment
    // starts upload as 8 values, while segmentCount remains 7.
    std::vector<T> padded = v;
    if (padded.size() % 2) padded.push_back(T{});
    return h.ReserveAndUpload(padded.data(), uint32_t(padded.size() * sizeof(T)));
}

}  // namespace

// Appends one segment per edge, numbered from `first`. Distances are appended just for dashed
// shapes, so the two streams match index by index only while a layer does not mix dashed and
// undashed shapes.
void Vec2DLayer::AddEdges(const Vec2DPoint* pts, uint32_t first, uint32_t edges, bool closed, const bool* flags,
                          std::optional<float> dashPeriod) {
    // Raising small periods to 1 keeps fmod away from a zero divisor.
    const float period = dashPeriod ? std::max(*dashPeriod, 1.0f) : 0.0f;
    float along = 0;
    for (uint32_t i = 0; i < edges; ++i) {
        // The flag takes bit 15, which leaves 15 bits for the index: segment starts in a layer
        // must stay below 32768.
        segmentStarts.push_back(uint16_t((first + i) | (flags && flags[i] ? 0x8000u : 0u)));
        const Vec2DPoint& a = pts[i];
        // The caller's array holds no closing point, so the last edge of a closed shape has to
        // wrap to pts[0] instead of reading past the end.
        const Vec2DPoint& b = pts[closed && i + 1 == edges ? 0 : i + 1];
        // Stored before this edge's length is added, so it is the distance at the segment's start.
        // With period 24 the zigzag's first edges, each about 108.17 long, give 0, 12 and 0.
        if (dashPeriod) segmentDistances.push_back(uint16_t(std::lround(std::fmod(along, period))));
        along += std::hypot(b.x - a.x, b.y - a.y);
    }
}

uint32_t Vec2DLayer::AddPolyline(const Vec2DPoint* pts, uint32_t count, int16_t style, std::optional<float> dash) {
    const uint32_t first = uint32_t(points.size());
    for (uint32_t i = 0; i < count; ++i) {
        points.push_back(PackVec2DPoint(Round16(pts[i].x), Round16(pts[i].y)));
        styles.push_back(style);
    }
    // A single point makes no segment, and the test also keeps count - 1 from wrapping round when
    // count is 0.
    if (count > 1) AddEdges(pts, first, count - 1, false, nullptr, dash);
    return first;
}

uint32_t Vec2DLayer::AddContour(const Vec2DPoint* pts, uint32_t count, int16_t style, const bool* flags,
                                std::optional<float> dash) {
    const uint32_t first = uint32_t(points.size());
    // Runs up to and including count, so each segment start has a stored successor: 12 points
    // store 13, and the star's second contour therefore begins at index 13. At least one point is
    // required, because pts[0] is read in any case.
    for (uint32_t i = 0; i <= count; ++i) {
        const Vec2DPoint& p = pts[i == count ? 0 : i];
        points.push_back(PackVec2DPoint(Round16(p.x), Round16(p.y)));
        styles.push_back(style);
    }
    AddEdges(pts, first, count, true, flags, dash);
    return first;
}

// Each step joins two neighbouring points of both contours with two triangles. For the star (a =
// 0, b = 13, count = 12) the first step gives 0 1 13 and 1 14 13; the last wraps to 11 0 24 and 0
// 13 24, without using the repeated closing points.
void Vec2DLayer::AddRing(uint32_t a, uint32_t b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t j = (i + 1) % count;
        for (uint32_t v : {a + i, a + j, b + i, a + j, b + j, b + i}) fillIndices.push_back(uint16_t(v));
    }
}

Vec2DPlaygroundRenderingSystem::Vec2DPlaygroundRenderingSystem() {
    for (Vec2DLayer& layer : layers_)
        for (int k = 0; k < 7; ++k) layer.holders[k] = std::make_unique<GpuDataHolder>(kHolderNames[k], kHolderFlags[k]);
    fillRgba_ = std::make_unique<GpuDataHolder>("Vec2D playground fill_rgba", kShaderResource);
    strokeRgba_ = std::make_unique<GpuDataHolder>("Vec2D playground stroke_rgba", kShaderResource);
    strokeW_ = std::make_unique<GpuDataHolder>("Vec2D playground stroke_w", kShaderResource);
}

// Defined here because the header merely forward-declares Texture, and unique_ptr needs the
// complete type to delete it.
Vec2DPlaygroundRenderingSystem::~Vec2DPlaygroundRenderingSystem() = default;

bool Vec2DPlaygroundRenderingSystem::UploadLayer(Vec2DLayer& layer) {
    layer.pointCount = uint32_t(layer.points.size());
    layer.fillIndexCount = uint32_t(layer.fillIndices.size());
    layer.segmentCount = uint32_t(layer.segmentStarts.size());
    // Both draws bind the cell feature list, which the playground leaves empty: one zero
    // word stands for it, so that its view exists.
    std::vector<uint32_t> slots = layer.cellFeatureSlots;
    if (slots.empty()) slots.push_back(0);
    bool ok = layer.holders[0]->ReserveAndUpload(layer.points.data(), uint32_t(layer.points.size() * 4));
    // The upload stands to the left of `&& ok` so that it runs even after an earlier one failed;
    // the other way round it would be skipped.
    ok = UploadHalves(*layer.holders[1], layer.styles) && ok;
    ok = UploadHalves(*layer.holders[2], layer.fillIndices) && ok;
    ok = UploadHalves(*layer.holders[3], layer.segmentStarts) && ok;
    ok = UploadHalves(*layer.holders[4], layer.segmentDistances) && ok;
    ok = layer.holders[5]->ReserveAndUpload(slots.data(), uint32_t(slots.size() * 4)) && ok;
    layer.fillDraws.clear();
    layer.segmentDraws.clear();
    // One item covers the whole layer. The zigzag has no triangles, so its list stays empty and
    // DrawCamera skips its fill.
    if (layer.fillIndexCount) layer.fillDraws.push_back({0, 0 * 4, 0, layer.fillIndexCount});
    if (layer.segmentCount) layer.segmentDraws.push_back({0, 0, layer.segmentCount});
    layer.uploaded = ok;
    return ok;
}

// The Add methods append, so a second run would double the geometry; Tick guards against that with
// built_.
bool Vec2DPlaygroundRenderingSystem::BuildScene() {
    constexpr float kPi = 3.14159265358979f;
    // Layer 1: a star ring around (-170, 0).
    Vec2DLayer& star = layers_[0];
    Vec2DPoint outer[12], inner[12];
    for (int i = 0; i < 12; ++i) {
        const float a = float(i) * 2 * kPi / 12;
        // Even points are tips and odd ones notches. Both inner radii are 0.4 times the outer ones
        // (120 to 48, 66 to 26.4), so matching points lie on nearly the same ray and the band
        // keeps its shape.
        const float ro = i % 2 == 0 ? 120.0f : 66.0f, ri = i % 2 == 0 ? 48.0f : 26.4f;
        outer[i] = {std::round(-170 + ro * std::cos(a)), std::round(ro * std::sin(a))};
        inner[i] = {std::round(-170 + ri * std::cos(a)), std::round(ri * std::sin(a))};
    }
    const uint32_t a = star.AddContour(outer, 12, 0, nullptr, std::nullopt);
    const uint32_t b = star.AddContour(inner, 12, 0, nullptr, std::nullopt);
    star.AddRing(a, b, 12);
    star.strokeWord = 768;
    // Layer 2: a dashed outline.
    Vec2DLayer& outline = layers_[1];
    const Vec2DPoint zigzag[8] = {{10, -110}, {70, -20}, {130, -110}, {190, -20},
                                  {250, -110}, {250, 60}, {130, 120}, {10, 60}};
    outline.AddPolyline(zigzag, 8, 1, 24.0f);
    // The shift binds before the or, giving 0x0A0E0A00. DrawCamera passes the word as a float,
    // which is exact here because the set bits span 19 places; a span above 24 would be rounded.
    outline.strokeWord = 2560u | 0x0A0Eu << 16;
    texture_ = std::make_unique<Graphics::Texture>("Assets/Textures/grass.png");
    bool ok = UploadLayer(star);
    ok = UploadLayer(outline) && ok;
    // One entry per style: the star uses 0 and the zigzag 1.
    const uint32_t fills[2] = {0xFF3C50DCu, 0}, strokes[2] = {0xFF102030u, 0xFFE0A030u};
    const uint16_t widths[2] = {0xFFFF, 0xFFFF};
    ok = fillRgba_->ReserveAndUpload(fills, sizeof fills) && ok;
    ok = strokeRgba_->ReserveAndUpload(strokes, sizeof strokes) && ok;
    ok = strokeW_->ReserveAndUpload(widths, sizeof widths) && ok;
    return ok;
}

Vec2DImageCBData PlaygroundImageBlock(uint32_t w, uint32_t h) {
    Vec2DImageCBData block;
    block.words[0] = float(w) / 2 + 130;
    block.words[1] = float(h) / 2 - 20;
    block.words[2] = 0.9f;
    block.words[3] = 0;
    const float c = std::cos(30 * 3.14159265f / 180), s = std::sin(30 * 3.14159265f / 180);
    const float corners[4][2] = {{-60, -60}, {60, -60}, {-60, 60}, {60, 60}};
    for (int k = 0; k < 4; ++k) {
        // Corners are kept relative to the centre in words 0 and 1: (-60, -60) turns into about
        // (-21.96, -81.96) and is stored as (-22, -82).
        block.words[4 + 2 * k] = std::round(corners[k][0] * c - corners[k][1] * s);
        block.words[5 + 2 * k] = std::round(corners[k][0] * s + corners[k][1] * c);
    }
    return block;
}

void Vec2DPlaygroundRenderingSystem::DrawCamera(const Ecs::Camera2DRecord& camera) {
    uint32_t w = 0, h = 0;
    UiTargetSize(Ui::UiDrawTarget{camera.framebufferHandle, 0, 0, 0}, w, h);
    if (w == 0 || h == 0) return;
    // With handle 0 this method neither binds nor clears a target.
    if (camera.framebufferHandle != 0) {
        // The post chain shows this frame buffer, so the drawing lands in it, on this
        // frame's clear colour.
        Graphics::FrameBuffer* fb = Graphics::FrameBuffer::FromHandle(camera.framebufferHandle);
        if (fb == nullptr) return;
        fb->BindSceneTargetsForUi();
        fb->ClearOncePerFrame(camera.clearColor);
    }
    SetFullViewport(w, h);
    // Half the target size moves the scene's origin to the middle: at 800 by 600 the star's centre
    // (-170, 0) lands at (230, 300).
    const Vec2DCellCBData cell{float(w) / 2, float(h) / 2, 0, 0};
    for (Vec2DLayer& layer : layers_) {
        if (!layer.uploaded) continue;
        const float draw[4] = {float(w), float(h), 1.0f, float(layer.strokeWord)};
        Psc::WriteVec2DDraw(draw);
        // If the cell upload fails just the fill is dropped; the strokes take the cell directly
        // and are still drawn.
        if (!layer.fillDraws.empty() && layer.holders[6]->ReserveAndUpload(&cell, sizeof cell)) {
            const Vec2DFillResources r{layer.holders[0]->buffer, layer.holders[2]->buffer, layer.holders[6]->buffer,
                                       layer.holders[1]->ShaderView(), layer.holders[5]->ShaderView(),
                                       fillRgba_->ShaderView()};
            lastDraws_ += Vec2DPlayground::DrawFills(r, layer.fillDraws.data(), uint32_t(layer.fillDraws.size()));
        }
        const Vec2DStrokeResources r{layer.holders[0]->ShaderView(), layer.holders[1]->ShaderView(),
                                     layer.holders[3]->ShaderView(), layer.holders[4]->ShaderView(),
                                     layer.holders[5]->ShaderView(), strokeRgba_->ShaderView(),
                                     strokeW_->ShaderView()};
        lastDraws_ += Vec2DPlayground::DrawStrokes(r, &cell, layer.segmentDraws.data(),
                                                   uint32_t(layer.segmentDraws.size()));
    }
    if (texture_ && texture_->view) {
        const float draw[4] = {float(w), float(h), 1.0f, 0.0f};
        Psc::WriteVec2DDraw(draw);
        lastDraws_ += Vec2DPlayground::DrawImage(texture_->view, PlaygroundImageBlock(w, h)) ? 1 : 0;
    }
}

void Vec2DPlaygroundRenderingSystem::Tick() {
    lastDraws_ = 0;
    if (!Vec2DPlayground::PipelinesReady()) return;
    if (!built_) {
        built_ = true;  // once in the system's life, whether or not it succeeds
        // After a failed build this tick draws nothing, but later ticks go on to the cameras and
        // draw the layers whose upload succeeded.
        if (!BuildScene()) return;
    }
    for (const Ecs::Camera2DRecord& camera : Ecs::CameraQueries::GameCameras2D())
        if (camera.tags & 1u) DrawCamera(camera);
}

}  // namespace Oskeldar::Quorvane::Rendering::Systems
