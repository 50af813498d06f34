#pragma once
// A small scene for the culler on the real store: DoDB started as the engine starts it,
// the manifest's static Renderable table, meshes made here (kept alive for the whole
// process, so that no later mesh reuses an address the culler's mesh cache remembers),
// their batches, GPU instance slots (CPU mirror only) and rows with bounds and tags.
// Slots need the render device (lavapipe here) because the instance table keeps its GPU
// buffers in step with the mirror the culler reads. The job scheduler has 4 workers.
// The camera sits at the origin and looks down +z.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Ecs/TestSupport.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/LodChainTable.h"
#include "Rendering/Occlusion/OcclusionCuller.h"
#include "Rendering/Occlusion/OcclusionServices.h"
#include "Rendering/Occlusion/OcclusionTestMath.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Support/EngineTestSupport.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

namespace occlusiontest {

using namespace Oskeldar::Quorvane;

inline constexpr uint64_t kDrawn = 1u << 1, kAuto = 1u << 10, kOccluder = 1u << 12;
inline constexpr uint64_t kExplicit = kDrawn | kOccluder, kAutoRow = kDrawn | kAuto;

inline int32_t RunStatement(std::string_view sql, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(sql.data(), sql.size(), out.data(), out.size());
    return rc >= 0 ? 0 : int32_t(rc < INT32_MIN ? INT32_MIN : rc);
}

inline std::vector<std::unique_ptr<Graphics::Mesh>>& KeptMeshes() {
    static auto* meshes = new std::vector<std::unique_ptr<Graphics::Mesh>>();
    return *meshes;
}

// A zigzag strip of n triangles inside [-h, h]^3 (the mesh's bounds), or without bounds.
inline Graphics::Mesh* StripMesh(uint32_t triangles, float h, bool withBounds = true) {
    auto m = std::make_unique<Graphics::Mesh>();
    const uint32_t vertices = triangles + 2;
    for (uint32_t v = 0; v < vertices; ++v) {
        m->cpuX.push_back(-h + 2 * h * float(v / 2) / float(vertices / 2 + 1));
        m->cpuY.push_back(v % 2 ? h : -h);
        m->cpuZ.push_back(0);
    }
    for (uint32_t t = 0; t < triangles; ++t) m->cpuIndices.insert(m->cpuIndices.end(), {t, t + 1, t + 2});
    if (withBounds)
        for (int a = 0; a < 3; ++a) m->bounds.min[a] = -h, m->bounds.max[a] = h;
    KeptMeshes().push_back(std::move(m));
    return KeptMeshes().back().get();
}

struct RowSpec {
    uint64_t entity;
    Graphics::Mesh* mesh;
    float pos[3];
    uint64_t tags = kExplicit;
    float scale = 1;
    float queryRadius = -1;  // the row's own bounds for the frustum query; -1: the mesh's
    uint32_t sortKey = 0xFFFFFFFFu;  // set: use this key instead of the mesh's batch
    uint32_t slot = 0xFFFFFFFEu;     // set: use this slot instead of a new one
};

class OcclusionScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QvGfxTest::DeviceSuite::Start(4, QV_GRAPHICS_SHADER_ROOT);
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        static bool booted = false;
        if (!booted) {
            InstallTableSqlExecutor({[] { return dodb_is_ready(); }, &RunStatement});
            const auto result = ApplyManifestAtBoot(1, 0x01);
            ASSERT_TRUE(result.applied) << result.error;
            DeferredTables::CreateOnFirstUse("Renderable");
            booted = true;
        }
        ASSERT_TRUE(Ecs::DoDB::TableHandle("Renderable", 10).Found());
    }
    static void TearDownTestSuite() {
        OcclusionCuller::WaitAndPublish();
        QvGfxTest::DeviceSuite::Stop([] { Rendering::GpuInstanceTable::ReleaseAll(); });
    }
    void SetUp() override {
        ASSERT_GE(dodb_table_clear("Renderable", 10), 0);
        for (const char* extra : {"OcclExtra", "OcclVector", "OcclBare"}) dodb_table_drop(extra, std::strlen(extra));
        Rendering::GpuInstanceTable::ClearAll();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        Rendering::LodChainTable::Reset();
        RenderTableRegistry::Entries().clear();
        SetOcclusionSwitchForTesting(1);
        cam = OcclusionTest::Perspective(1.0f, 16.0f / 9, 0.5f, 500);
    }
    void TearDown() override {
        OcclusionCuller::WaitAndPublish();
        SetOcclusionSwitchForTesting(0);
    }

    OcclusionCamera Camera(uint32_t rw = 0, uint32_t rh = 0) const {
        OcclusionCamera c{};
        std::memcpy(c.matrix, cam.m, sizeof(c.matrix));
        c.nearThreshold = 2;
        c.profile = 0;
        c.handles[0] = 11;
        c.handles[1] = 22;
        c.requestedWidth = rw;
        c.requestedHeight = rh;
        return c;
    }

    uint32_t SortKeyOf(Graphics::Mesh* mesh) {
        const uint32_t id = Rendering::MeshRegistry::IdOf(mesh);
        return Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 1), id);
    }

    uint32_t SlotFor(uint64_t entity, const float pos[3], float scale) {
        const Rendering::GpuInstance record{
            {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, pos[0], pos[1], pos[2], 1}, uint32_t(entity)};
        return Rendering::GpuInstanceTable::AllocateSlot(1, &record);
    }

    // Appends the rows to a table of the Renderable shape; dist_sq from the camera at 0.
    void AddRows(const char* table, const std::vector<RowSpec>& rows) {
        const uint64_t n = std::strlen(table);
        const Ecs::DoDB::TableHandle handle(table, n);
        const uint64_t first = handle.RowCount();
        ASSERT_GE(dodb_table_grow(table, n, rows.size()), 0);
        auto column = [&](const char* name) -> uint8_t* {
            void* data = nullptr;
            dodb_rows_epoch re{};
            if (dodb_column_get(table, n, name, std::strlen(name), &data, &re) < 0) return nullptr;
            return static_cast<uint8_t*>(data);
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            const RowSpec& r = rows[i];
            const uint64_t row = first + i;
            const uint32_t key = r.sortKey != 0xFFFFFFFFu ? r.sortKey : SortKeyOf(r.mesh);
            const uint32_t slot = r.slot != 0xFFFFFFFEu ? r.slot : SlotFor(r.entity, r.pos, r.scale);
            const float radius = r.queryRadius >= 0 ? r.queryRadius
                                                    : (r.mesh ? Graphics::BoundingSphereFromAabb(r.mesh->bounds).radius : 1) * r.scale;
            const float d2 = r.pos[0] * r.pos[0] + r.pos[1] * r.pos[1] + r.pos[2] * r.pos[2];
            auto put = [&](const char* name, const void* v, size_t width) {
                if (uint8_t* c = column(name)) std::memcpy(c + row * width, v, width);
            };
            const uint16_t key16 = uint16_t(key), rad = Graphics::FloatToHalf(radius), ext = rad, zero = 0,
                           inf = 0x7C00;
            put("entity_id", &r.entity, 8);
            put("sort_key", &key16, 2);
            put("gpu_slot", &slot, 4);
            put("bsx", &r.pos[0], 4);
            put("bsy", &r.pos[1], 4);
            put("bsz", &r.pos[2], 4);
            put("bsr", &rad, 2);
            put("bex", &ext, 2);
            put("bey", &ext, 2);
            put("bez", &ext, 2);
            put("lod_min", &zero, 2);
            put("lod_max", &inf, 2);
            put("dist_sq", &d2, 4);
            put("tags", &r.tags, 8);
        }
        ASSERT_GE(dodb_table_commit_rows(table, n, rows.size()), 0);  // after the cells: zone maps see them
    }

    static std::vector<uint64_t> Entities(const OcclusionView& v) {
        std::vector<uint64_t> out;
        for (const OccluderCandidate& c : v.candidates) out.push_back(c.entityId);
        return out;
    }

    OcclusionTest::Camera cam{};
};

inline const char* kRenderableShape =
    "(entity_id UINT64, static ZEROSIZE, sort_key UINT16, gpu_slot UINT32, bsx FLOAT32, bsy FLOAT32, bsz FLOAT32, "
    "bsr FLOAT16, bex FLOAT16, bey FLOAT16, bez FLOAT16, lod_min FLOAT16, lod_max FLOAT16, dist_sq FLOAT32, "
    "tags UINT64);";

}  // namespace occlusiontest
