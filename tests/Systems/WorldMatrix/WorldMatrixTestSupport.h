#pragma once
// Mover tables for the world matrix tests: real DoDB tables with the columns a test asks
// for, filled with random transforms, one mesh registered under one batch key, and GLM as
// the independent composition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/Hierarchy.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/WorldMatrix/WorldMatrixSystem.h"
#include "graphics/GpuTestFixture.h"
#include "graphics/Mesh/Mesh.h"

namespace wmtest {

using namespace Oskeldar::Quorvane;
namespace Git = Rendering::GpuInstanceTable;

struct Shape {
    bool tags = true;
    bool avh = true;
    bool vel = false;
    bool centres = false;
    bool parent = false;
    bool dirtyPos = true;
};

inline uint16_t Half(float f) {
    const _Float16 h = static_cast<_Float16>(f);
    uint16_t u;
    std::memcpy(&u, &h, 2);
    return u;
}
inline float FromHalf(uint16_t u) {
    _Float16 h;
    std::memcpy(&h, &u, 2);
    return float(h);
}
inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

template <typename T>
T* Col(dodb_table* t, const std::string& column) {
    for (uint32_t c = 0; c < t->columnCount; ++c)
        if (column == t->columns[c].name) return reinterpret_cast<T*>(t->columns[c].data);
    return nullptr;
}

// n rows, every cell 0 but entity ids (firstEntity + row), unit quaternions, unit scales
// and dynamic slots (firstSlot + row).
inline dodb_table* Movers(const std::string& name, uint64_t n, const Shape& s, uint64_t firstEntity = 1,
                          uint32_t firstSlot = 0) {
    using C = dodbtest::Col;
    std::vector<C> cols{{"entity_id", DODB_UINT64},
                        {"pos", DODB_FLOAT, s.dirtyPos ? uint32_t(DODB_COL_DIRTY) : 0u, 3},
                        {"rot", DODB_FLOAT, DODB_COL_DIRTY, 4},
                        {"sclh_0", DODB_FLOAT16},
                        {"sclh_1", DODB_FLOAT16},
                        {"sclh_2", DODB_FLOAT16}};
    if (s.avh)
        for (const char* a : {"avh_0", "avh_1", "avh_2"}) cols.push_back({a, DODB_FLOAT16});
    if (s.vel) cols.push_back({"vel", DODB_FLOAT, 0, 3});
    cols.push_back({"face_idx", DODB_UINT8});
    if (s.parent) cols.push_back({"parent", DODB_UINT64});
    cols.push_back({"sort_key", DODB_UINT16});
    cols.push_back({"gpu_slot", DODB_UINT32});
    if (s.centres)
        for (const char* a : {"bsx", "bsy", "bsz"}) cols.push_back({a, DODB_FLOAT});
    for (const char* a : {"bsr", "bex", "bey", "bez"}) cols.push_back({a, DODB_FLOAT16});
    if (s.tags) cols.push_back({"tags", DODB_UINT64});
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    // Cells are written before the commit, which indexes the entity ids.
    EXPECT_EQ(dodb_table_grow(name.c_str(), name.size(), n), 0);
    auto* id = Col<uint64_t>(t, "entity_id");
    auto* rw = Col<float>(t, "rot_3");
    auto* slot = Col<uint32_t>(t, "gpu_slot");
    for (uint64_t r = 0; r < n; ++r) {
        id[r] = firstEntity + r;
        rw[r] = 1.0f;
        slot[r] = Rendering::kDynamicSlotBit | uint32_t(firstSlot + r);
        for (const char* a : {"sclh_0", "sclh_1", "sclh_2"}) Col<uint16_t>(t, a)[r] = Half(1.0f);
    }
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), n), 0);
    return t;
}

// Random positions, unit rotations, scales in [0.5, 2] (negative on some rows) and, when
// the table has them, non-zero angular velocities.
inline void Randomise(dodb_table* t, uint64_t n, uint32_t seed, uint16_t key) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f), q(-1.0f, 1.0f), sc(0.5f, 2.0f);
    float* p[3] = {Col<float>(t, "pos_0"), Col<float>(t, "pos_1"), Col<float>(t, "pos_2")};
    float* r4[4] = {Col<float>(t, "rot_0"), Col<float>(t, "rot_1"), Col<float>(t, "rot_2"), Col<float>(t, "rot_3")};
    uint16_t* s[3] = {Col<uint16_t>(t, "sclh_0"), Col<uint16_t>(t, "sclh_1"), Col<uint16_t>(t, "sclh_2")};
    uint16_t* a[3] = {Col<uint16_t>(t, "avh_0"), Col<uint16_t>(t, "avh_1"), Col<uint16_t>(t, "avh_2")};
    auto* k = Col<uint16_t>(t, "sort_key");
    for (uint64_t i = 0; i < n; ++i) {
        for (int l = 0; l < 3; ++l) p[l][i] = u(rng);
        float v[4], len = 0;
        for (float& c : v) c = q(rng), len += c * c;
        len = std::sqrt(len);
        for (int l = 0; l < 4; ++l) r4[l][i] = v[l] / len;
        for (int l = 0; l < 3; ++l) s[l][i] = Half(i % 11 == 5 && l == 1 ? -sc(rng) : sc(rng));
        if (a[0])
            for (int l = 0; l < 3; ++l) a[l][i] = Half(0.25f + 0.5f * float(l));
        k[i] = key;
    }
}

// GLM's translate x rotate x scale of a row, column-major.
inline glm::mat4 GlmWorld(dodb_table* t, uint64_t r) {
    const glm::vec3 p(Col<float>(t, "pos_0")[r], Col<float>(t, "pos_1")[r], Col<float>(t, "pos_2")[r]);
    const glm::quat q(Col<float>(t, "rot_3")[r], Col<float>(t, "rot_0")[r], Col<float>(t, "rot_1")[r],
                      Col<float>(t, "rot_2")[r]);
    const glm::vec3 s(FromHalf(Col<uint16_t>(t, "sclh_0")[r]), FromHalf(Col<uint16_t>(t, "sclh_1")[r]),
                      FromHalf(Col<uint16_t>(t, "sclh_2")[r]));
    glm::mat4 m = glm::mat4_cast(q);
    for (int c = 0; c < 3; ++c) m[c] *= s[c];
    m[3] = glm::vec4(p, 1.0f);
    return m;
}

// The 12-float record of a dynamic slot in the CPU mirror.
inline std::vector<float> SlotRecord(uint32_t index) {
    Systems::WaitPendingRecompose();  // as every reader of the slots does
    float* records = nullptr;
    uint32_t capacity = 0;
    if (!Git::DynamicMirror(&records, nullptr, &capacity) || index >= capacity) return {};
    return std::vector<float>(records + size_t(index) * 12, records + size_t(index) * 12 + 12);
}

// Record element 4r + c is column c, row r of the world matrix.
inline ::testing::AssertionResult RecordNear(const std::vector<float>& rec, const glm::mat4& m, float rel) {
    if (rec.size() != 12) return ::testing::AssertionFailure() << "no record";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const float want = m[c][r], got = rec[4 * r + c];
            if (!(std::fabs(got - want) <= rel * std::max(1.0f, std::fabs(want))))
                return ::testing::AssertionFailure() << "element " << r << "," << c << ": " << got << " vs " << want;
        }
    return ::testing::AssertionSuccess();
}

class WorldMatrixFixture : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() { StartDevice([] { Git::ReleaseAll(); }); }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        QvGpuTest::GpuFixture::SetUp();
        // The runtime's first start empties the store, so it comes before the test's tables.
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        Reset();
        mesh_.bounds.min[0] = -1, mesh_.bounds.min[1] = 0, mesh_.bounds.min[2] = -2;
        mesh_.bounds.max[0] = 3, mesh_.bounds.max[1] = 2, mesh_.bounds.max[2] = 2;
        key_ = uint16_t(Rendering::BatchRegistry::Intern(Rendering::MaterialKey(0, 1),
                                                         Rendering::MeshRegistry::IdOf(&mesh_)));
    }
    void TearDown() override {
        Reset();
        Workers(1);  // the device suite's own
        QvGpuTest::GpuFixture::TearDown();
    }
    // Replaces the job scheduler with one of n workers (none for 0).
    static void Workers(uint32_t n) {
        Systems::WaitPendingRecompose();
        JobScheduler::Shutdown();
        if (n) JobScheduler::Init(n);
    }
    static void Env(const char* name, bool set) {
        if (set) setenv(name, "1", 1);
        else unsetenv(name);
        Systems::Detail::ForgetWorldMatrixSettingsForTesting();
    }

protected:
    void Reset() {
        Systems::WaitPendingRecompose();
        Git::ReleaseAll();
        Git::SetDirtySuppressed(false);
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        Ecs::Hierarchy::Clear();
        Systems::CameraFrustumList::Current() = {};
        Systems::FrameCullRecord::Current() = {};
        Systems::LiveShadowRenderingSystems() = 0;
        Systems::SetGpuComposeFunction(nullptr);
        Env("QV_WMS_NO_KERNEL", false);
        Env("QV_WMS_SYNC", false);
    }
    Graphics::Mesh mesh_;
    uint16_t key_ = 0;
};

}  // namespace wmtest
