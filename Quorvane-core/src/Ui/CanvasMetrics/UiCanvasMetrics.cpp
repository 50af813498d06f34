/*
 * Resolves the pixel size of each UiCanvas row and, for world canvases, where the top-left pixel
 * lies and how far one pixel reaches right and down. Tick reads the columns, calls ResolveSize for
 * each row and ComposeFrame for world rows, and marks a canvas dirty when its stored size changes.
 * The frames sit in one shared list that Tick clears and refills, so WorldFrames shows the latest
 * Tick, and references to its elements must not be kept past the next one.
 */
#include "Ui/CanvasMetrics/UiCanvasMetrics.h"

#include <cmath>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Rendering/Transforms/WorldTransforms.h"
#include "Host/ScreenPixels.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
bool Finite(V3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// False when the length is not above 1e-12 or not finite.
bool Normalise(V3& a) {
    const float l = Length(a);
    // Written as a negated comparison so that a NaN length fails too; the vector is left unscaled
    // on failure.
    if (!(l > 1e-12f) || !std::isfinite(l)) return false;
    a = a * (1.0f / l);
    return true;
}

// Rotates v by the quaternion (x, y, z, w) with two cross products instead of a matrix. The
// formula is a pure rotation only for a unit quaternion, and q is not normalised here.
V3 Rotate(const float q[4], V3 v) {
    const V3 u{q[0], q[1], q[2]};
    const V3 t = Cross(u, v) * 2.0f;
    return v + t * q[3] + Cross(u, t);
}

uint16_t RoundSide(double v) {
    // The negated test also turns NaN into 0. The upper clamp has to precede the cast, because
    // converting an out-of-range value to uint16_t is undefined.
    if (!(v > 0)) return 0;
    if (v >= 65535.0) return 65535;
    return uint16_t(std::round(v));
}

// Placement by the followed entity's world matrix: rows 0 to 2 its axes, row 3 its origin.
bool FollowPlacement(const UiWorldCanvasPlacement& in, V3& centre, V3& X, V3& Y) {
    GMath::f32m4x4 m;
    if (!Ecs::DoDB::TryReadEntityWorldTransform(in.follow, m)) return false;
    const V3 c[3] = {{m.at(0, 0), m.at(0, 1), m.at(0, 2)}, {m.at(1, 0), m.at(1, 1), m.at(1, 2)},
                     {m.at(2, 0), m.at(2, 1), m.at(2, 2)}};
    const V3 t{m.at(3, 0), m.at(3, 1), m.at(3, 2)};
    const V3 f{in.followOffset[0], in.followOffset[1], in.followOffset[2]};
    if (!Finite(t) || !Finite(f)) return false;
    V3 unit[3];
    for (int i = 0; i < 3; ++i) {
        unit[i] = c[i];
        if (!Finite(c[i]) || !Normalise(unit[i])) return false;
    }
    // The offset runs along the unit axes, so the entity's scale does not stretch it: an offset of
    // 2 stays 2 units even on an entity scaled by 3.
    centre = t + unit[0] * f.x + unit[1] * f.y + unit[2] * f.z;
    // Uses the unnormalised axes, so uneven scale turns the canvas directions. With scale (2, 1,
    // 1) and a 45 degree turn about z, X points along (2, 1, 0) and Y along (2, -1, 0), no longer
    // at right angles.
    auto apply = [&](V3 v) { return c[0] * v.x + c[1] * v.y + c[2] * v.z; };
    X = apply(Rotate(in.rotation, {1, 0, 0}));
    Y = apply(Rotate(in.rotation, {0, -1, 0}));
    if (!Normalise(X) || !Normalise(Y)) return false;
    // Removes the part of Y that lies along X, which keeps X and restores the right angle. In the
    // example above Y ends up along (1, -2, 0). Parallel axes leave nothing to normalise and the
    // placement fails.
    Y = Y - X * Dot(X, Y);
    return Normalise(Y);
}

std::vector<UiWorldCanvasFrame>& Frames() {
    static std::vector<UiWorldCanvasFrame> frames;
    return frames;
}

template <typename T>
const T* Read(const Ecs::DoDB::TableHandle& h, const char* c) {
    return static_cast<const T*>(h.ColumnData(c));
}

}  // namespace

UiCanvasSize UiCanvasMetrics::ResolveSize(uint8_t space, uint8_t scaleMode, uint16_t referenceHeight, uint16_t sizeX,
                                          uint16_t sizeY, float screenWidth, float screenHeight) {
    if (space == 1) return {sizeX, sizeY};
    if (scaleMode == 1) {
        // Without a positive screen height there is no aspect to compute, so the canvas becomes a
        // square of the reference height.
        if (!(screenHeight > 0)) return {referenceHeight, referenceHeight};
        // A 1920 by 1080 screen with reference height 720 gives 1280 by 720.
        return {RoundSide(double(screenWidth) / double(screenHeight) * referenceHeight), referenceHeight};
    }
    return {RoundSide(screenWidth), RoundSide(screenHeight)};
}

void UiCanvasMetrics::ComposeFrame(const UiWorldCanvasPlacement& in, float width, float height,
                                   UiWorldCanvasFrame& frame) {
    V3 centre{in.position[0], in.position[1], in.position[2]}, X, Y;
    bool placed = in.follow != 0 && FollowPlacement(in, centre, X, Y);
    frame.followed = placed ? 1 : 0;
    if (!placed) {
        // FollowPlacement may have overwritten centre before it failed, so the canvas's own
        // position is read again. The canvas then falls back to its own placement with followed at
        // 0.
        centre = {in.position[0], in.position[1], in.position[2]};
        if (Finite(centre)) {
            X = Rotate(in.rotation, {1, 0, 0});
            Y = Rotate(in.rotation, {0, -1, 0});
            placed = Normalise(X) && Normalise(Y);
        }
    }
    V3 origin, xStep{1, 0, 0}, yStep{0, -1, 0};
    // When valid stays 0 the origin is zero and the steps keep their unit defaults; these are
    // still copied out, so readers must test valid first.
    frame.valid = 0;
    if (placed && in.pixelsPerMetre > 0 && width > 0 && height > 0) {
        const float s = 1.0f / in.pixelsPerMetre;
        xStep = X * s;
        yStep = Y * s;
        // The placement gives the canvas centre, so half the size is stepped back. At 100 pixels
        // per metre a 200 pixel width has steps of 0.01 and starts 1 metre before the centre along
        // X.
        origin = centre - xStep * (width / 2) - yStep * (height / 2);
        frame.valid = 1;
    }
    const V3* vs[3] = {&origin, &xStep, &yStep};
    float* outs[3] = {frame.origin, frame.xStep, frame.yStep};
    for (int i = 0; i < 3; ++i) outs[i][0] = vs[i]->x, outs[i][1] = vs[i]->y, outs[i][2] = vs[i]->z;
    const float rows[15] = {origin.x, origin.y, origin.z, width,   xStep.x,  xStep.y,  xStep.z, height,
                            yStep.x,  yStep.y,  yStep.z,  0.0f,    centre.x, centre.y, centre.z};
    for (int i = 0; i < 15; ++i) frame.gpuRows[i] = rows[i];
}

uint32_t UiCanvasMetrics::Tick() {
    std::vector<UiWorldCanvasFrame>& frames = Frames();
    // Cleared before the early returns, so a missing or empty table does not leave the previous
    // frames listed.
    frames.clear();
    const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName("UiCanvas");
    if (!h.Found()) return 0;
    const uint64_t n = h.RowCount();
    if (n == 0) return 0;
    const uint64_t* ids = Read<uint64_t>(h, "entity_id");
    const uint8_t* space = Read<uint8_t>(h, "ui_space");
    const uint8_t* mode = Read<uint8_t>(h, "ui_scale_mode");
    const uint16_t* refH = Read<uint16_t>(h, "ui_ref_h");
    const uint16_t* sizeX = Read<uint16_t>(h, "ui_size_x");
    const uint16_t* sizeY = Read<uint16_t>(h, "ui_size_y");
    auto* cw = static_cast<uint16_t*>(h.ColumnForWriteData("ui_cw"));
    auto* ch = static_cast<uint16_t*>(h.ColumnForWriteData("ui_ch"));
    if (!ids || !space || !mode || !refH || !sizeX || !sizeY || !cw || !ch) return 0;
    const float* pos[3] = {Read<float>(h, "pos_0"), Read<float>(h, "pos_1"), Read<float>(h, "pos_2")};
    const float* rot[4] = {Read<float>(h, "rot_0"), Read<float>(h, "rot_1"), Read<float>(h, "rot_2"),
                           Read<float>(h, "rot_3")};
    const float* foff[3] = {Read<float>(h, "ui_foff_0"), Read<float>(h, "ui_foff_1"), Read<float>(h, "ui_foff_2")};
    const uint64_t* follow = Read<uint64_t>(h, "ui_follow");
    const int16_t* sortLayer = Read<int16_t>(h, "ui_sort_layer");
    const uint32_t* tint = Read<uint32_t>(h, "ui_tint");
    const float* ppm = Read<float>(h, "ui_ppm");
    const uint64_t* tags = Read<uint64_t>(h, "tags");
    // Missing placement columns only suppress the world frames; sizes are still resolved and
    // written.
    bool world = follow && sortLayer && tint && ppm && tags;
    for (const float* const* group : {pos, foff})
        for (int i = 0; i < 3; ++i) world = world && group[i];
    for (const float* r : rot) world = world && r;

    const float W = ScreenPixelWidth(), H = ScreenPixelHeight();
    uint32_t written = 0;
    for (uint64_t row = 0; row < n; ++row) {
        const UiCanvasSize size = ResolveSize(space[row], mode[row], refH[row], sizeX[row], sizeY[row], W, H);
        if (space[row] == 1 && world) {
            UiWorldCanvasPlacement p;
            for (int i = 0; i < 3; ++i) p.position[i] = pos[i][row], p.followOffset[i] = foff[i][row];
            for (int i = 0; i < 4; ++i) p.rotation[i] = rot[i][row];
            p.follow = follow[row];
            p.pixelsPerMetre = ppm[row];
            UiWorldCanvasFrame f;
            f.canvas = ids[row];
            f.sortLayer = sortLayer[row];
            f.width = size.width, f.height = size.height;
            f.tint = tint[row];
            f.active = uint8_t(tags[row] & 1u);
            ComposeFrame(p, f.width, f.height, f);
            // Frames are listed even when inactive or not valid, so readers have to check both
            // fields.
            frames.push_back(f);
        }
        if (cw[row] != size.width || ch[row] != size.height) {
            cw[row] = size.width;
            ch[row] = size.height;
            UiDirtyCanvases::Mark(ids[row]);
            ++written;
        }
    }
    return written;
}

const std::vector<UiWorldCanvasFrame>& UiCanvasMetrics::WorldFrames() { return Frames(); }

}  // namespace Oskeldar::Quorvane::Ui
