#include "Terrain/Voxel/VoxelEditInput.h"

#include <algorithm>
#include <cmath>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Scene/RuntimeResets.h"
#include "Scene/SceneConfig.h"
#include "Terrain/Voxel/VoxelEdits.h"
#include "Terrain/Voxel/VoxelWater.h"
#include "graphics/Input/Input.h"

namespace Oskeldar::Quorvane::Terrain::Voxel {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

bool EditInputBuilt(const VoxelTerrainChunkView& v, int64_t row) {
    return row >= 0 && uint64_t(row) < v.rows && v.tags && (v.tags[row] & kDensityBuilt);
}

}  // namespace

void FreeLookDirection(float pitchDegrees, float yawDegrees, float out[3]) {
    const float p = pitchDegrees * kDegreesToRadians, y = yawDegrees * kDegreesToRadians;
    out[0] = std::sin(y) * std::cos(p);
    out[1] = -std::sin(p);
    out[2] = std::cos(y) * std::cos(p);
    const float len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (len > 0)
        for (int a = 0; a < 3; ++a) out[a] /= len;
}

float SampleDensity(const VoxelTerrainChunkView& columns, const float position[3], int32_t n) {
    if (n <= 0 || !columns.bound) return -1.0f;
    int32_t chunk[3];
    for (int a = 0; a < 3; ++a) {
        // Far outside the i32 range there is no chunk.
        if (!(std::fabs(position[a]) < 1e9f)) return -1.0f;
        chunk[a] = FloorDivide(int32_t(std::floor(position[a])), n);
    }
    const float origin[3] = {float(chunk[0] * n), float(chunk[1] * n), float(chunk[2] * n)};
    const int64_t row = VoxelChunkIndex::Find({origin[0], origin[1], origin[2]});
    if (!EditInputBuilt(columns, row)) return -1.0f;
    // A blob of another length than a chunk of size n holds counts as absent.
    const uint16_t* d = ChunkDensities(columns, uint64_t(row), n);
    if (!d) return -1.0f;
    const uint32_t m = uint32_t(n) + 1;
    uint32_t i[3];
    float f[3];
    for (int a = 0; a < 3; ++a) {
        const float local = std::min(float(n), std::max(0.0f, position[a] - origin[a]));
        i[a] = std::min(uint32_t(local), uint32_t(n - 1));
        f[a] = local - float(i[a]);
    }
    auto at = [&](uint32_t dx, uint32_t dy, uint32_t dz) {
        return dodb_half_to_float(d[SampleIndex(m, i[0] + dx, i[1] + dy, i[2] + dz)]);
    };
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    const float x00 = lerp(at(0, 0, 0), at(1, 0, 0), f[0]), x10 = lerp(at(0, 1, 0), at(1, 1, 0), f[0]);
    const float x01 = lerp(at(0, 0, 1), at(1, 0, 1), f[0]), x11 = lerp(at(0, 1, 1), at(1, 1, 1), f[0]);
    return lerp(lerp(x00, x10, f[1]), lerp(x01, x11, f[1]), f[2]);
}

DensityRayHit RaycastDensity(const float origin[3], const float direction[3], float maxDistance, int32_t n) {
    DensityRayHit hit;
    const float len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (!(len >= 1e-6f)) return hit;
    const float dir[3] = {direction[0] / len, direction[1] / len, direction[2] / len};
    VoxelTerrainChunkView view;
    if (!VoxelTerrainChunkColumns::Bind(view)) return hit;
    auto density = [&](float t) {
        const float p[3] = {origin[0] + dir[0] * t, origin[1] + dir[1] * t, origin[2] + dir[2] * t};
        return SampleDensity(view, p, n);
    };
    float prev = density(0.0f), lo = 0.0f, t = 0.5f;
    bool crossed = false;
    for (; t <= maxDistance; t += 0.5f) {
        const float d = density(t);
        if (prev <= 0.0f && d > 0.0f) {
            crossed = true;
            break;
        }
        lo = t;
        prev = d;
    }
    if (!crossed) return hit;
    for (int k = 0; k < 12; ++k) {
        const float mid = (lo + t) * 0.5f;
        const float dm = density(mid);
        if ((dm <= 0.0f) == (prev <= 0.0f)) {
            lo = mid;
            prev = dm;
        } else {
            t = mid;
        }
    }
    hit.distance = (lo + t) * 0.5f;
    for (int a = 0; a < 3; ++a) hit.position[a] = origin[a] + dir[a] * hit.distance;
    hit.hit = true;
    return hit;
}

uint64_t PourVoxelWater(const float centre[3], float radius, uint8_t amount, const VoxelTerrainChunkView& columns,
                        int32_t n, std::unordered_set<uint64_t>& changed) {
    if (!(radius > 0.0f) || n <= 0) return 0;
    ChunkStore& store = ChunkStore::Instance();
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = int32_t(std::floor(centre[a] - radius));
        hi[a] = int32_t(std::ceil(centre[a] + radius));
    }
    // The terrain's own water comes in first, so that marking the chunks imported below does
    // not leave a chunk the flow had not reached yet without it.
    for (int32_t cx = FloorDivide(lo[0], n); cx <= FloorDivide(hi[0], n); ++cx)
        for (int32_t cy = FloorDivide(lo[1], n); cy <= FloorDivide(hi[1], n); ++cy)
            for (int32_t cz = FloorDivide(lo[2], n); cz <= FloorDivide(hi[2], n); ++cz) {
                const uint64_t key = ChunkKey::Pack(cx, cy, cz);
                if (store.seededChunks.count(key)) continue;
                const int64_t row = VoxelChunkIndex::Find({float(cx * n), float(cy * n), float(cz * n)});
                if (!EditInputBuilt(columns, row)) continue;
                SeedChunkWater(columns, uint64_t(row), n);
                store.seededChunks.insert(key);
            }

    FluidStepContext ctx(store, &columns, n, &changed);
    const uint64_t before = store.addedTotal;
    const float r2 = radius * radius;
    for (int32_t x = lo[0]; x <= hi[0]; ++x)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t z = lo[2]; z <= hi[2]; ++z) {
                const float dx = float(x) + 0.5f - centre[0], dy = float(y) + 0.5f - centre[1],
                            dz = float(z) + 0.5f - centre[2];
                if (dx * dx + dy * dy + dz * dz > r2) continue;
                const uint8_t cap = ctx.Capacity(x, y, z);
                if (cap == 0) continue;
                uint8_t& f = ctx.FillRef(x, y, z);
                ctx.MarkActive(BrickKeyOf(x, y, z), SubBlockIndex(x, y, z));
                if (f >= cap) continue;
                const uint8_t v = std::min<uint8_t>(amount, uint8_t(cap - f));
                f = uint8_t(f + v);
                store.addedTotal += v;
                ctx.ReportChunk(x, y, z);
            }
    for (int32_t cx = FloorDivide(lo[0], n); cx <= FloorDivide(hi[0], n); ++cx)
        for (int32_t cy = FloorDivide(lo[1], n); cy <= FloorDivide(hi[1], n); ++cy)
            for (int32_t cz = FloorDivide(lo[2], n); cz <= FloorDivide(hi[2], n); ++cz)
                store.seededChunks.insert(ChunkKey::Pack(cx, cy, cz));
    return store.addedTotal - before;
}

uint64_t PourSceneWaterSources(bool blocks, int32_t n) {
    const std::vector<SceneWaterSource>& sources = WaterSources::List();
    if (sources.empty() || n <= 0) return 0;
    uint64_t added = 0;
    for (const SceneWaterSource& s : sources) {
        if (blocks) {
            // One record a source at most: a pour deferred every frame would pile up copies.
            bool queued = false;
            for (const DeferredEdit& d : DeferredEditQueue())
                queued = queued || (d.mode == EditMode::PourWater && d.centre[0] == s.centre[0] &&
                                    d.centre[1] == s.centre[1] && d.centre[2] == s.centre[2]);
            if (queued) continue;
            // On first, so that the filled chunks join the flow's active set.
            BlockWaterFlowState::Enabled() = true;
            added += uint64_t(std::max(0, PourBlockWater(s.centre, s.radius, n)));
            continue;
        }
        VoxelTerrainChunkView view;
        if (!VoxelTerrainChunkColumns::Bind(view)) return added;
        std::unordered_set<uint64_t> changed;
        const uint64_t poured = PourVoxelWater(s.centre, s.radius, 255, view, n, changed);
        if (poured == 0) continue;
        if (!FluidSimulationEnabled()) FluidSimulationEnabled() = 1;
        WaterFlowState::SetC().insert(changed.begin(), changed.end());
        added += poured;
    }
    return added;
}

}  // namespace Oskeldar::Quorvane::Terrain::Voxel

namespace Oskeldar::Quorvane::System {

namespace {
[[maybe_unused]] const bool kEditInputProvided = Quorvane::Systems::ProvideSystemClass(
    "VoxelEditInputSystem", &Quorvane::Systems::MakeSystemOf<VoxelEditInputSystem>);
}

void VoxelEditInputSystem::Tick() {
    namespace V = Terrain::Voxel;
    const VoxelTerrainConfiguration* cfg = VoxelTerrainConfiguration::Active();
    if (!cfg) return;
    const int32_t n = cfg->chunkSize, height = cfg->terrainHeight;
    const bool left = Graphics::IsMouseButtonDown(0), right = Graphics::IsMouseButtonDown(1),
               middle = Graphics::IsMouseButtonDown(2);
    const bool leftPressed = left && !leftWasDown, rightPressed = right && !rightWasDown,
               middlePressed = middle && !middleWasDown;
    leftWasDown = left;
    rightWasDown = right;
    middleWasDown = middle;
    if (!leftPressed && !rightPressed && !middlePressed) return;

    float origin[3];
    if (!TryGetActiveCameraPosition(origin[0], origin[1], origin[2])) return;
    const FreeLookAngles angles = GetFreeLookAngles();
    if (!angles.valid) return;
    float dir[3];
    V::FreeLookDirection(angles.pitch, angles.yaw, dir);
    const V::DensityRayHit hit = V::RaycastDensity(origin, dir, kRayLength, n);
    if (!hit.hit) return;
    const bool blocks = cfg->textureArray != nullptr;

    if (middlePressed) {
        const float centre[3] = {hit.position[0], hit.position[1] + kPourLift, hit.position[2]};
        if (blocks) {
            V::PourBlockWater(centre, kPourRadius, n);
            V::BlockWaterFlowState::Enabled() = true;
            return;
        }
        if (!V::FluidSimulationEnabled()) V::FluidSimulationEnabled() = 1;
        V::VoxelTerrainChunkView view;
        if (!V::VoxelTerrainChunkColumns::Bind(view)) return;
        std::unordered_set<uint64_t> changed;
        V::PourVoxelWater(centre, kPourRadius, kVoxelWaterPerVoxel, view, n, changed);
        V::WaterFlowState::SetC().insert(changed.begin(), changed.end());
        return;
    }
    if (blocks)
        V::EditBlocks(hit.position, kEditRadius, rightPressed, kPlacedType, n, height);
    else
        V::SculptTerrain(hit.position, kEditRadius, leftPressed ? -kSculptStrength : kSculptStrength, n, height);
}

}  // namespace Oskeldar::Quorvane::System
