#pragma once
// `Vec2DPlaygroundRenderingSystem` ("Vec2DPlaygroundRendering", render phase): the
// demonstration of the 2D vector pipelines. On its first tick with the Vec2D pipelines it
// builds a fixed scene once (a filled star ring with its outline, a dashed zigzag outline
// and a textured image), uploads it, and from then on draws it into every enabled 2D
// camera, centred on the target, whatever the camera's position and zoom. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Rendering/Vec2D/Vec2DPlayground.h"

namespace Oskeldar::Quorvane::Ecs {
struct Camera2DRecord;
}
namespace Oskeldar::Quorvane::Graphics {
struct Texture;
}

namespace Oskeldar::Quorvane::Rendering::Systems {

// Packed point: x in the low 16 bits, y in the high 16 bits.
inline uint32_t PackVec2DPoint(int16_t x, int16_t y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

struct Vec2DPoint {
    float x, y;
};

struct Vec2DLayer {
    std::vector<uint32_t> points;
    std::vector<int16_t> styles;
    std::vector<uint16_t> fillIndices;
    std::vector<uint16_t> segmentStarts;  // bit 15 flags a segment
    std::vector<uint16_t> segmentDistances;
    std::vector<uint32_t> cellFeatureSlots;
    uint32_t strokeWord = 0;
    std::vector<Vec2DFillItem> fillDraws;
    std::vector<Vec2DStrokeItem> segmentDraws;
    uint32_t pointCount = 0, fillIndexCount = 0, segmentCount = 0;
    bool uploaded = false;
    // Holders in stream order: points, styles, fill indices, segment starts, segment
    // distances, cell feature slots, cell instance.
    std::unique_ptr<GpuDataHolder> holders[7];

    // An open polyline of `count` points; the first point's index.
    uint32_t AddPolyline(const Vec2DPoint* pts, uint32_t count, int16_t style, std::optional<float> dashPeriod);
    // A closed contour: the first point repeated at the end, one segment per edge.
    uint32_t AddContour(const Vec2DPoint* pts, uint32_t count, int16_t style, const bool* segmentFlags,
                        std::optional<float> dashPeriod);
    // The band between two contours of `count` points as triangles.
    void AddRing(uint32_t firstA, uint32_t firstB, uint32_t count);

private:
    void AddEdges(const Vec2DPoint* pts, uint32_t first, uint32_t edges, bool closed, const bool* flags,
                  std::optional<float> dashPeriod);
};

class Vec2DPlaygroundRenderingSystem final : public Quorvane::Systems::ISystem {
public:
    Vec2DPlaygroundRenderingSystem();
    ~Vec2DPlaygroundRenderingSystem() override;
    void Tick() override;
    const char* GetName() const override { return "Vec2DPlaygroundRenderingSystem"; }

    bool BuildScene();
    bool UploadLayer(Vec2DLayer& layer);
    void DrawCamera(const Ecs::Camera2DRecord& camera);

    const Vec2DLayer& Layer(int i) const { return layers_[i]; }
    bool Built() const { return built_; }
    uint32_t LastDraws() const { return lastDraws_; }

private:
    Vec2DLayer layers_[2];
    std::unique_ptr<GpuDataHolder> fillRgba_, strokeRgba_, strokeW_;
    std::unique_ptr<Graphics::Texture> texture_;
    bool built_ = false;
    uint32_t lastDraws_ = 0;
};

// The image block of a target: centre (w / 2 + 130, h / 2 - 20), 0.9, 0, then the corners
// of the square of half size 60 turned by 30 degrees, rounded to whole pixels.
Vec2DImageCBData PlaygroundImageBlock(uint32_t width, uint32_t height);

}  // namespace Oskeldar::Quorvane::Rendering::Systems
