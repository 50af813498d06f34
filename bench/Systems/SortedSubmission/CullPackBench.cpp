// One camera of the sorted-submission renderer at 1920 x 1080 over 100,000 and 1,000,000
// cubes in 64 batches (64 materials on one box mesh): the CPU time of its cull (block bounds,
// render query, runs by sort key) and pack (packets, texture-slot words, cost counts) per
// frame, against the per-row path a user compares a batched renderer with: every row's
// sphere tested against the frustum on its own and one draw packet made per visible row.
// Before timing, both must keep the same rows in the same order (key, then table order),
// and the packets must cover exactly those rows with each batch's mesh and material.
#include "Systems/SortedSubmission/CameraPass.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering;
using namespace Oskeldar::Quorvane::Rendering::Systems;
using Ecs::DoDB::RenderQuery;

namespace {

constexpr uint32_t kBatches = 64;
// The stored sphere radius and the slack in PerRow's plane test both come from this value; if they
// differed, the two culls could keep different rows.
constexpr float kRadius = 0.5f;

// Finds a column by name and returns its data, or null when no name matches. It also marks all of
// the table's rows valid, since callers write values straight into the array. T must have the
// column's element size, as the pointer is merely cast.
template <class T>
T* Column(dodb_table* t, const char* name) {
    for (uint32_t i = 0; i < t->columnCount; ++i)
        if (std::strcmp(t->columns[i].name, name) == 0) {
            for (uint64_t r = 0; r < t->rows; ++r) dodb_bit_set(t->columns[i].validity, r);
            return reinterpret_cast<T*>(t->columns[i].data);
        }
    return nullptr;
}

// Converts to half precision and returns the raw bits, since the column is written as uint16_t.
// 0.5 becomes 0x3800.
uint16_t Half(float v) {
    const _Float16 h = static_cast<_Float16>(v);
    uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
}

// What the lavapipe device answers: no bindless, no array textures, instancing everywhere.
PackRoutes LavapipeRoutes() {
    PackRoutes r;
    r.useBindless = [] { return false; };
    r.bindlessAccepts = [](Graphics::Mesh*, const RunMaterial&, uint8_t) { return false; };
    r.bindlessMergeAllowed = [] { return false; };
    r.useTexArray = [] { return false; };
    r.texArrayAccepts = [](Graphics::Mesh*, const RunMaterial&, uint8_t) { return false; };
    r.hasInstanced = [](Graphics::Mesh*, const RunMaterial&, uint8_t) { return true; };
    return r;
}

// Owns the table, the mesh and what a cull needs: query, budget and planes. The constructor sets
// ok as its last step, so any early return leaves it false. After that CullAndPack can be called
// repeatedly on the same rows.
struct Scene {
    uint64_t rows = 0;
    std::string name;
    dodb_table* table = nullptr;
    Graphics::Mesh box;
    Graphics::Texture albedo;
    std::vector<uint32_t> keyOfBatch;  // batch index -> sort key
    RenderQuery query;
    VisibleRowBudget budget;
    std::vector<CameraPass> passes{1};
    float planes[6][4] = {};
    bool ok = false;

    explicit Scene(uint64_t n) : rows(n), name("bench_cubes_" + std::to_string(n)) {
        if (!Ecs::DoDB::EnsureRuntime() || dodb_store_arenas_ensure() != 0) return;
        // The registries outlive a Scene, while box has a new address in each one, so batches and
        // meshes are registered afresh.
        BatchRegistry::Clear();
        MeshRegistry::Reset();
        box.indexCount = 36;
        box.vertexCount = 24;
        const uint32_t meshId = MeshRegistry::IdOf(&box);
        std::vector<uint32_t> materials;
        // The b / 64 value is the one argument that differs, which keeps the 64 materials
        // distinct; batch 16 gets 0.25.
        for (uint32_t b = 0; b < kBatches; ++b)
            materials.push_back(MaterialRegistry::Intern(nullptr, &albedo, nullptr, float(b) / kBatches, 0.5f, 1, 1,
                                                         nullptr, nullptr, nullptr, nullptr));
        // Keys move as smaller pairs arrive: read them after all are interned.
        for (uint32_t m : materials) BatchRegistry::Intern(MaterialKey(0, m), meshId);
        // Interning the same pairs a second time yields their settled keys, in batch order.
        for (uint32_t m : materials) keyOfBatch.push_back(BatchRegistry::Intern(MaterialKey(0, m), meshId));

        // pos is the one entry with 3 components, and the table stores it as pos_0, pos_1 and
        // pos_2, the names looked up below.
        const char* names[] = {"sort_key", "gpu_slot", "tags", "pos", "bsr", "bex", "bey", "bez"};
        const uint32_t kinds[] = {DODB_UINT16, DODB_UINT32, DODB_UINT64, DODB_FLOAT, DODB_FLOAT16,
                                  DODB_FLOAT16, DODB_FLOAT16, DODB_FLOAT16};
        std::vector<dodb_schema_column> spec;
        for (int i = 0; i < 8; ++i)
            spec.push_back({names[i], uint32_t(std::strlen(names[i])), kinds[i], 0, uint32_t(i == 3 ? 3 : 0)});
        if (dodb_create_table_expanded(name.c_str(), uint32_t(name.size()), spec.data(), uint32_t(spec.size()),
                                       &table) != 0)
            return;
        // The rows are committed before Column is called, because Column marks validity up to the
        // table's row count.
        if (dodb_table_grow(name.c_str(), name.size(), rows) < 0 ||
            dodb_table_commit_rows(name.c_str(), name.size(), rows) < 0)
            return;
        uint16_t* keys = Column<uint16_t>(table, "sort_key");
        uint32_t* slots = Column<uint32_t>(table, "gpu_slot");
        uint64_t* tags = Column<uint64_t>(table, "tags");
        float* x = Column<float>(table, "pos_0");
        float* y = Column<float>(table, "pos_1");
        float* z = Column<float>(table, "pos_2");
        for (const char* h : {"bsr", "bex", "bey", "bez"}) {
            uint16_t* c = Column<uint16_t>(table, h);
            // The second letter tells bsr, the radius, from the three half-extents. 0.577 is about
            // 1 / sqrt(3), so the box fits inside the sphere: 0.5 * 0.577 = 0.2885 per axis, with
            // a corner 0.4997 from the centre.
            const uint16_t v = Half(h[1] == 's' ? kRadius : kRadius * 0.577f);
            for (uint64_t r = 0; r < rows; ++r) c[r] = v;
        }
        // Runs of 3000 rows alternate in front of and behind the camera, so whole blocks are
        // culled as well as single rows; in front, every cube is well inside the view.
        for (uint64_t r = 0; r < rows; ++r) {
            keys[r] = uint16_t(keyOfBatch[r % kBatches]);
            slots[r] = uint32_t(r);
            tags[r] = 3;
            // Depth runs from 10 to 50. x stays within half the depth and y within a quarter,
            // while the view reaches 1.03 and 0.58 of the depth to each side, so front rows all
            // pass. Of 100,000 rows, 17 runs of 3000 lie in front, which makes 51,000 visible.
            const float depth = 10.0f + float(r % 41);
            const bool front = (r / 3000) % 2 == 0;
            z[r] = front ? depth : -depth;
            x[r] = (float((r * 7) % 101) / 100.0f - 0.5f) * depth;
            y[r] = (float((r * 13) % 97) / 96.0f - 0.5f) * depth * 0.5f;
        }
        // The block bounds are derived from the row data, so this has to follow the loops that
        // write positions and extents; moving a row later would leave them stale.
        Ecs::DoDB::FillBlockBoundsStores();
        if (BuildRenderQuery(query, {name}) < 0) return;
        budget.candidateRows = rows;
        UpdateVisibleRowBudget(budget, passes, 1);
        // The left-handed projection looks along +z, which is why the front rows have positive z.
        // There is no view matrix: the camera sits at the origin, and planes taken from the
        // projection alone are already in world space.
        const glm::mat4 proj = glm::perspectiveLH_NO(glm::radians(60.0f), 1920.0f / 1080.0f, 0.1f, 1000.0f);
        RenderQuery::ExtractFrustumPlanes(glm::value_ptr(proj), &planes[0][0]);
        ok = true;
    }
    // The name depends on the row count alone, so two benchmarks of equal size use the same one;
    // dropping the table frees it for the next Scene. table is null when the constructor stopped
    // before creating it.
    ~Scene() {
        if (table) dodb_drop_table_record(table);
    }

    void CullAndPack(uint32_t threads) {
        CameraPass& p = passes[0];
        p.viewportWidth = 1920;
        p.viewportHeight = 1080;
        std::memcpy(p.planes, planes, sizeof planes);
        const PackRoutes routes = LavapipeRoutes();
        CullAndPackCamera(budget, p, query, true, false, threads, &routes);
    }
};

// The per-row path: each row's sphere against the six planes, kept rows bucketed by key in
// table order, one packet per kept row with its batch's mesh and material.
struct PerRow {
    std::vector<std::vector<uint32_t>> byKey;
    std::vector<DrawPacket> packets;

    void Run(Scene& s) {
        const uint16_t* keys = Column<uint16_t>(s.table, "sort_key");
        const uint32_t* slots = Column<uint32_t>(s.table, "gpu_slot");
        const uint64_t* tags = Column<uint64_t>(s.table, "tags");
        const float* x = Column<float>(s.table, "pos_0");
        const float* y = Column<float>(s.table, "pos_1");
        const float* z = Column<float>(s.table, "pos_2");
        // Buckets are indexed by sort key, and the extra one gives a key equal to Count() a place.
        byKey.assign(BatchRegistry::Count() + 1, {});
        for (uint64_t r = 0; r < s.rows; ++r) {
            if (!(tags[r] & 2)) continue;
            bool in = true;
            // A row stays when its centre is at most kRadius outside every plane. This treats the
            // result as a distance, so the planes need unit normals.
            for (const auto& pl : s.planes) in = in && pl[0] * x[r] + pl[1] * y[r] + pl[2] * z[r] + pl[3] >= -kRadius;
            // Rows are visited in table order, so joining the buckets by rising key gives the
            // order Compare expects from the pass.
            if (in) byKey[keys[r]].push_back(slots[r]);
        }
        packets.clear();
        uint32_t first = 0;
        for (uint32_t key = 0; key < byKey.size(); ++key) {
            if (byKey[key].empty()) continue;
            uint32_t materialKey = 0, meshId = 0;
            if (!BatchRegistry::Decode(key, materialKey, meshId)) continue;
            const uint32_t materialId = materialKey & 0xFFFFFFu;
            const MaterialRecord m = MaterialRegistry::Get(materialId);
            for (size_t i = 0; i < byKey[key].size(); ++i) {
                DrawPacket d;
                d.mesh = MeshRegistry::Get(meshId);
                d.material.albedo = m.albedo;
                d.material.materialId = materialId;
                std::memcpy(d.material.colour, m.colour, sizeof d.material.colour);
                // first counts across all keys, so packet i has firstSlot i. Compare uses that to
                // look up a row's packet by its position in the visible list.
                d.firstSlot = first++;
                d.slotCount = 1;
                d.materialKey = materialKey;
                packets.push_back(d);
            }
        }
    }
};

// Empty when both paths agree.
std::string Compare(Scene& s, const PerRow& naive) {
    const CameraPass& p = s.passes[0];
    std::vector<uint32_t> expected;
    for (const auto& k : naive.byKey) expected.insert(expected.end(), k.begin(), k.end());
    // A scene where nothing or everything is visible would not exercise the cull, so both cases
    // count as faults.
    if (expected.empty()) return "the per-row cull keeps nothing";
    if (expected.size() == s.rows) return "the per-row cull keeps everything";
    if (p.truncated) return "the pass was truncated";
    if (p.visibleCount != expected.size())
        return "visible rows " + std::to_string(p.visibleCount) + " against " + std::to_string(expected.size());
    // This reads expected.size() entries from visibleSlots, which is why the count is compared
    // first.
    if (!std::equal(expected.begin(), expected.end(), p.visibleSlots.begin())) return "the visible slots differ";
    if (p.packets.size() != kBatches) return "packets " + std::to_string(p.packets.size()) + ", not one per batch";
    if (p.packedInstances != expected.size()) return "packed instances differ";
    uint32_t next = 0;
    for (const DrawPacket& d : p.packets) {
        // next is where the previous packet ended, so a gap, an overlap or a packet out of order
        // shows up here.
        if (d.firstSlot != next || d.mesh != &s.box || d.material.albedo != &s.albedo) return "a packet is wrong";
        for (uint32_t i = 0; i < d.slotCount; ++i) {
            const DrawPacket& one = naive.packets[d.firstSlot + i];
            if (one.material.materialId != d.material.materialId || one.mesh != d.mesh)
                return "a row's batch differs from its packet's";
        }
        next += d.slotCount;
    }
    if (next != expected.size()) return "the packets do not cover the visible rows";
    return {};
}

void BM_CullAndPack(benchmark::State& state) {
    Scene s(uint64_t(state.range(0)));
    if (!s.ok) return state.SkipWithError("the scene table could not be made");
    const uint32_t threads = uint32_t(state.range(1));
    // This untimed call fills the pass that Compare checks, and its first-time allocations stay
    // out of the measured loop.
    s.CullAndPack(threads);
    PerRow naive;
    naive.Run(s);
    const std::string fault = Compare(s, naive);
    if (!fault.empty()) return state.SkipWithError(fault.c_str());
    uint64_t cullNs = 0, packNs = 0;
    for (auto _ : state) {
        s.CullAndPack(threads);
        // The pass holds the times of its latest call, so they are added up per iteration and
        // averaged below.
        cullNs += s.passes[0].cullNs;
        packNs += s.passes[0].packNs;
        benchmark::DoNotOptimize(s.passes[0].packets.data());
    }
    state.counters["visible"] = double(s.passes[0].visibleCount);
    state.counters["draws"] = double(s.passes[0].drawCalls);
    state.counters["cull_ms"] = double(cullNs) / 1e6 / double(state.iterations());
    state.counters["pack_ms"] = double(packNs) / 1e6 / double(state.iterations());
}

void BM_PerRow(benchmark::State& state) {
    Scene s(uint64_t(state.range(0)));
    if (!s.ok) return state.SkipWithError("the scene table could not be made");
    // The pass is needed here for Compare alone; the timed loop runs just the per-row path.
    s.CullAndPack(0);
    PerRow naive;
    naive.Run(s);
    const std::string fault = Compare(s, naive);
    if (!fault.empty()) return state.SkipWithError(fault.c_str());
    for (auto _ : state) {
        naive.Run(s);
        benchmark::DoNotOptimize(naive.packets.data());
    }
    state.counters["draws"] = double(naive.packets.size());
}

}  // namespace

BENCHMARK(BM_CullAndPack)->Args({100000, 0})->Args({1000000, 0})->Args({1000000, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerRow)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
