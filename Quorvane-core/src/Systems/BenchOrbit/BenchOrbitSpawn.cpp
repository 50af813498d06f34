#include "Systems/BenchOrbit/BenchOrbitSpawn.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Scene/SceneRecords.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshTypes.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("BenchOrbitSpawnSystem", &MakeSystemOf<BenchOrbitSpawnSystem>);

constexpr const char* kTable = "RenderableDynamic";
constexpr uint32_t kChunk = 16384;
constexpr uint64_t kTagMask = 0x803;
constexpr float kTwoPi = 6.2831855f;

int64_t (*g_commit)(const char*, uint64_t) = nullptr;

using Clock = std::chrono::steady_clock;

// The record's fields under their meanings (the scene record keeps positional names).
struct Ring {
    uint32_t count, meshes, materials, classes, classBase;
    uint64_t seed;
    float inner, outer, thickness, mu, centreScale, spin, centre[3], scale, lodMin, lodMax;
    bool centreBody;
    const std::string *meshUuid, *texturePath;
};
Ring RingOf(const BenchOrbitParams& p) {
    return {p.instanceCount, p.meshVariantCount ? p.meshVariantCount : 1, p.countA ? p.countA : 1,
            p.countB ? p.countB : 1, p.parameterU, p.seed, p.parameterA, p.parameterB, p.parameterC, p.parameterD,
            p.parameterE, p.parameterF, {std::bit_cast<float>(p.rawA), std::bit_cast<float>(p.rawB), p.parameterG},
            p.scale, p.lodFrom, p.lodTo, p.mainRing != 0, &p.mesh, &p.secondAsset};
}

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Unit cube, faces +X, -X, +Y, -Y, +Z, -Z, four vertices each.
void InlineCube(std::vector<float>& pos, std::vector<float>& nrm, std::vector<float>& uv, std::vector<uint32_t>& idx) {
    static const float kCorners[6][4][3] = {
        {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}},
        {{-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}},
        {{-0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}},
        {{0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}}};
    static const float kNormals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const float kUv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (uint32_t f = 0; f < 6; ++f) {
        for (int v = 0; v < 4; ++v) {
            pos.insert(pos.end(), kCorners[f][v], kCorners[f][v] + 3);
            nrm.insert(nrm.end(), kNormals[f], kNormals[f] + 3);
            uv.insert(uv.end(), kUv[v], kUv[v] + 2);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(4 * f + i);
    }
}

// Writable cells of one column of the table; null when the column is missing.
template <typename T>
T* Column(const char* name) {
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch epoch{};
    if (dodb_column_get_dirty(kTable, std::strlen(kTable), name, std::strlen(name), &data, &dirty, &epoch) < 0)
        return nullptr;
    return static_cast<T*>(data);
}

struct Columns {
    uint64_t* entity;
    float *pos[3], *rot[4], *vel[3];
    uint16_t *sclh[3], *avh[3];
    uint8_t* face;
    uint64_t *tags, *parent;
    uint32_t* depth;
    uint16_t* sortKey;
    uint32_t* gpuSlot;
    uint16_t *lodMin, *lodMax;
    float* distSq;
    uint16_t *bsr, *bex, *bey, *bez;

    // Every lane the fill writes, so that no write goes through a missing column.
    bool Capture() {
        static const char* const kPos[3] = {"pos_0", "pos_1", "pos_2"};
        static const char* const kRot[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};
        static const char* const kVel[3] = {"vel_0", "vel_1", "vel_2"};
        static const char* const kScl[3] = {"sclh_0", "sclh_1", "sclh_2"};
        static const char* const kAvh[3] = {"avh_0", "avh_1", "avh_2"};
        bool ok = (entity = Column<uint64_t>("entity_id")) != nullptr;
        for (int k = 0; k < 3; ++k) ok = (pos[k] = Column<float>(kPos[k])) && ok;
        for (int k = 0; k < 4; ++k) ok = (rot[k] = Column<float>(kRot[k])) && ok;
        for (int k = 0; k < 3; ++k) ok = (vel[k] = Column<float>(kVel[k])) && ok;
        for (int k = 0; k < 3; ++k) ok = (sclh[k] = Column<uint16_t>(kScl[k])) && ok;
        for (int k = 0; k < 3; ++k) ok = (avh[k] = Column<uint16_t>(kAvh[k])) && ok;
        ok = (face = Column<uint8_t>("face_idx")) && ok;
        ok = (tags = Column<uint64_t>("tags")) && ok;
        ok = (parent = Column<uint64_t>("parent")) && ok;
        ok = (depth = Column<uint32_t>("depth")) && ok;
        ok = (sortKey = Column<uint16_t>("sort_key")) && ok;
        ok = (gpuSlot = Column<uint32_t>("gpu_slot")) && ok;
        ok = (lodMin = Column<uint16_t>("lod_min")) && ok;
        ok = (lodMax = Column<uint16_t>("lod_max")) && ok;
        ok = (distSq = Column<float>("dist_sq")) && ok;
        ok = (bsr = Column<uint16_t>("bsr")) && ok;
        ok = (bex = Column<uint16_t>("bex")) && ok;
        ok = (bey = Column<uint16_t>("bey")) && ok;
        ok = (bez = Column<uint16_t>("bez")) && ok;
        return ok;
    }
};

double Ms(Clock::duration d) { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1e6; }

}  // namespace

uint32_t BenchOrbitHash(uint64_t seed, uint64_t j, uint32_t k) {
    const uint32_t s = uint32_t(seed >> 32) ^ uint32_t(seed);
    return Mix(s ^ uint32_t(16 * j + k));
}

BenchOrbitInstance BenchOrbitInstanceOf(const BenchOrbitParams& params, uint64_t j) {
    const Ring r = RingOf(params);
    float u[12];
    for (uint32_t k = 0; k < 12; ++k) u[k] = float(BenchOrbitHash(r.seed, j, k) >> 8) * 0x1p-24f;
    BenchOrbitInstance o;
    const float a = kTwoPi * u[1], b = kTwoPi * u[2];
    o.rot[0] = std::sqrt(1 - u[0]) * std::sin(a);
    o.rot[1] = std::sqrt(1 - u[0]) * std::cos(a);
    o.rot[2] = std::sqrt(u[0]) * std::sin(b);
    o.rot[3] = std::sqrt(u[0]) * std::cos(b);
    const float radius = std::sqrt(r.inner * r.inner + u[3] * (r.outer * r.outer - r.inner * r.inner));
    const float phi = kTwoPi * u[4];
    o.pos[0] = r.centre[0] + radius * std::cos(phi);
    o.pos[1] = r.centre[1] + (2 * u[5] - 1) * r.thickness / 2;
    o.pos[2] = r.centre[2] + radius * std::sin(phi);
    const float speed = std::sqrt(r.mu / radius);
    o.vel[0] = -speed * std::sin(phi);
    o.vel[1] = 0;
    o.vel[2] = speed * std::cos(phi);
    for (int k = 0; k < 3; ++k) o.avh[k] = r.spin != 0 ? Graphics::FloatToHalf((2 * u[9 + k] - 1) * r.spin) : 0;
    o.meshIndex = BenchOrbitHash(r.seed, j, 6) % r.meshes;
    o.materialIndex = BenchOrbitHash(r.seed, j, 7) % r.materials;
    o.classIndex = std::min(BenchOrbitHash(r.seed, j, 8) % r.classes, r.classes - 1);
    return o;
}

namespace {
std::map<std::string, std::unique_ptr<Graphics::Texture>>& TextureCache() {
    static std::map<std::string, std::unique_ptr<Graphics::Texture>> cache;
    return cache;
}
}  // namespace

Graphics::Texture* BenchTextureCache::Get(const std::string& path) {
    auto& cache = TextureCache();
    // The textures go before the device does, not at process exit after it.
    if (cache.empty()) Graphics::PipelineStateCache::AddTextureHolderRelease([] { TextureCache().clear(); });
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(path, std::make_unique<Graphics::Texture>(path)).first;
    return it->second.get();
}

void Detail::SetBenchOrbitCommitForTesting(int64_t (*commit)(const char*, uint64_t)) { g_commit = commit; }

uint32_t SpawnBenchOrbitBulk(const BenchOrbitParams& params) {
    const Clock::time_point start = Clock::now();
    const Ring r = RingOf(params);
    const uint32_t n = r.count;
    if (n == 0) return 0;
    // Meshes: the loaded one M times, or M cubes of their own.
    std::vector<uint32_t> meshIds;
    if (!r.meshUuid->empty()) {
        Graphics::Mesh* loaded = nullptr;
        if (const auto& load = InstalledSceneMeshServices().meshByUuid) loaded = load(ParseHexU64(*r.meshUuid));
        if (loaded == nullptr)
            LogError("[BenchOrbitBulk] mesh uuid '" + *r.meshUuid + "' did not load -- falling back to the inline cube");
        else if (const uint32_t id = Rendering::MeshRegistry::IdOf(loaded); id != 0)
            meshIds.assign(r.meshes, id);
    }
    if (meshIds.empty()) {
        std::vector<float> pos, nrm, uv;
        std::vector<uint32_t> idx;
        InlineCube(pos, nrm, uv, idx);
        for (uint32_t m = 0; m < r.meshes; ++m) {
            Graphics::Mesh* cube = Assets::AssetsRepository::CreateRuntimeMesh();
            cube->SetSplitStreams(pos, uv, idx, nrm);
            meshIds.push_back(Rendering::MeshRegistry::IdOf(cube));
        }
    }
    const std::string texture = r.texturePath->empty() ? "Assets/Textures/foliage_cutout.png" : *r.texturePath;
    std::vector<uint32_t> materialIds(r.materials);
    for (uint32_t& id : materialIds)
        id = Rendering::MaterialRegistry::Intern(nullptr, BenchTextureCache::Get(texture), nullptr, 1, 1, 1, 1, nullptr,
                                                 nullptr, nullptr, nullptr);
    std::vector<Graphics::BoundingSphere> spheres;
    for (uint32_t id : meshIds) {
        const Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(id);
        spheres.push_back(mesh ? Graphics::BoundingSphereFromAabb(mesh->bounds) : Graphics::BoundingSphere{});
    }
    std::vector<uint16_t> batches(size_t(r.classes) * r.materials * r.meshes);
    for (uint32_t c = 0; c < r.classes; ++c)
        for (uint32_t k = 0; k < r.materials; ++k)
            for (uint32_t m = 0; m < r.meshes; ++m) {
                const uint32_t key = uint32_t(uint8_t(c + r.classBase)) << 28 | (materialIds[k] & 0xFFFFFFu);
                int32_t shift = -1;
                const size_t at = (size_t(c) * r.materials + k) * r.meshes + m;
                const uint16_t sortKey = uint16_t(Rendering::BatchRegistry::Intern(key, meshIds[m], &shift));
                if (shift >= 0) {
                    // Keys at or above the new pair's moved up by one: the stored rows', and
                    // the ones this table took earlier in the loop.
                    Ecs::DoDB::ShiftSortKeysFrom(uint32_t(shift));
                    for (size_t e = 0; e < at; ++e)
                        if (batches[e] >= uint32_t(shift)) ++batches[e];
                }
                batches[at] = sortKey;
            }

    const Clock::time_point reserveStart = Clock::now();
    const int64_t first = Ecs::DoDB::ReserveRows(kTable, n);
    if (first < 0) {
        LogError("[BenchOrbitBulk] ReserveRows failed rc=" + std::to_string(first));
        return 0;
    }
    const Clock::duration reserveTime = Clock::now() - reserveStart;
    uint64_t firstId = 0;
    if (!TryAllocateEntityIds(n, &firstId)) {
        LogError("[BenchOrbitBulk] no granted entity ids for " + std::to_string(n) + " rows -- spawning none");
        return 0;
    }
    Columns cols{};
    if (!cols.Capture()) {
        LogError("[BenchOrbitBulk] column capture failed -- aborting bulk spawn");
        return 0;
    }
    const uint16_t radius = Graphics::FloatToHalfUp(spheres[0].radius * r.scale);
    const uint16_t lodMin = r.lodMin > 0 ? Graphics::FloatToHalfUp(r.lodMin) : 0;
    const uint16_t lodMax = r.lodMax > 0 && r.lodMax < 65504 ? Graphics::FloatToHalfUp(r.lodMax) : 0x7C00;
    const uint16_t scale = Graphics::FloatToHalf(r.scale);

    const Clock::time_point fillStart = Clock::now();
    const uint64_t row0 = uint64_t(first);
    const uint32_t chunks = (n + kChunk - 1) / kChunk;
    const JobHandle fill = JobScheduler::ScheduleParallelForImpl(
        [&, row0](uint32_t chunk) {
            const uint32_t end = std::min<uint64_t>(uint64_t(chunk + 1) * kChunk, n);
            for (uint32_t j = chunk * kChunk; j < end; ++j) {
                const BenchOrbitInstance o = BenchOrbitInstanceOf(params, j);
                const uint64_t row = row0 + j;
                for (int k = 0; k < 3; ++k) cols.pos[k][row] = o.pos[k], cols.vel[k][row] = o.vel[k];
                for (int k = 0; k < 4; ++k) cols.rot[k][row] = o.rot[k];
                for (int k = 0; k < 3; ++k) cols.avh[k][row] = o.avh[k];
                cols.sortKey[row] = batches[(size_t(o.classIndex) * r.materials + o.materialIndex) * r.meshes + o.meshIndex];
            }
        },
        chunks, 1, {}, {}, JobLane::Frame);
    // The constant columns, on this thread while the workers fill the generated ones.
    auto fillRows = [&](auto* column, auto value) { std::fill(column + row0, column + row0 + n, value); };
    for (int k = 0; k < 3; ++k) fillRows(cols.sclh[k], scale);
    for (uint16_t* c : {cols.bsr, cols.bex, cols.bey, cols.bez}) fillRows(c, radius);
    fillRows(cols.lodMin, lodMin);
    fillRows(cols.lodMax, lodMax);
    fillRows(cols.tags, kTagMask);
    fillRows(cols.parent, uint64_t(0));
    fillRows(cols.depth, uint32_t(0));
    fillRows(cols.distSq, 0.0f);
    fillRows(cols.face, uint8_t(255));
    for (uint32_t j = 0; j < n; ++j) {
        cols.entity[row0 + j] = firstId + j;
        cols.gpuSlot[row0 + j] = uint32_t(row0 + j) | 0x80000000u;
    }
    JobScheduler::Wait(fill);
    const Clock::duration fillTime = Clock::now() - fillStart;

    const Clock::time_point commitStart = Clock::now();
    const int64_t committed = (g_commit ? g_commit : &Ecs::DoDB::CommitRowsNoZonemap)(kTable, n);
    if (committed < 0) {
        // No row became live: no centre, attractor or summary for rows that do not exist.
        LogError("[BenchOrbitBulk] CommitRowsNoZonemap failed rc=" + std::to_string(committed));
        return 0;
    }
    JobScheduler::Wait(JobScheduler::ScheduleParallelForImpl(
        [](uint32_t column) { Ecs::DoDB::RebuildColumnZonemap(kTable, column); }, 48, 1, {}, {}, JobLane::Frame));
    const Clock::duration commitTime = Clock::now() - commitStart;

    uint64_t centreId = 0;
    if (r.centreBody && TryAllocateEntityId(&centreId))
        SpawnRenderableEntity(centreId, {r.centre[0], r.centre[1], r.centre[2]}, {0, 0, 0, 1},
                              {r.centreScale, r.centreScale, r.centreScale}, meshIds[0], materialIds[0], 0, true, {}, 0,
                              1e30f, {});
    OrbitalMotionConfig& attractor = OrbitalMotionConfig::Current();
    std::copy(r.centre, r.centre + 3, attractor.centre);
    attractor.strength = r.mu;
    attractor.minRadius = std::max(r.centreScale, 4.0f);
    attractor.enabled = true;

    const double total =
        double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()) / 1000.0;
    const double rate = total > 0 ? double(n) / total : double(n);
    LogLine::BeginInfo()
        .AppendText("[BenchOrbitBulk] spawned ")
        .AppendString(std::to_string(n))
        .AppendText(" cubes in ")
        .AppendString(std::to_string(total))
        .AppendText(" ms (")
        .AppendString(std::to_string(rate))
        .AppendText(" k/s) -- reserve ")
        .AppendString(std::to_string(Ms(reserveTime)))
        .AppendText(" | fill ")
        .AppendString(std::to_string(Ms(fillTime)))
        .AppendText(" | commit ")
        .AppendString(std::to_string(Ms(commitTime)))
        .AppendText(" ms");
    return n;
}

void BenchOrbitSpawnSystem::Tick() {
    if (spawned) {
        enabled = false;
        return;
    }
    spawned = 1;
    for (size_t i = 0; i < BenchOrbitConfigs::Count(); ++i) {
        BenchOrbitParams p;
        if (const BenchOrbitParams* stored = BenchOrbitConfigs::Get(i)) p = *stored;
        else continue;
        if (p.instanceCount != 0) SpawnBenchOrbitBulk(p);
    }
    enabled = false;
}

}  // namespace Oskeldar::Quorvane::Systems
