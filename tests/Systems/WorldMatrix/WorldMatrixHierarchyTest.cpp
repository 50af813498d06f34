// The hierarchy pass: parents before children, changes flowing down in one frame, the
// 32-ancestor budget against a naive recursive model, static parents read back from the
// static instance table and missing parents as the identity; with any parent no block is
// culled, the kernel is off, nothing is offered to the GPU and nothing runs on workers.
#include "WorldMatrixTestSupport.h"

using namespace wmtest;
using Systems::WorldMatrixSystem;

namespace {

class WorldMatrixHierarchy : public WorldMatrixFixture {};

// Small transforms: each row steps +1 along x with a slight turn and scale near 1.
void Gentle(dodb_table* t, uint64_t n) {
    for (uint64_t r = 0; r < n; ++r) {
        Col<float>(t, "pos_0")[r] = 1.0f;
        Col<float>(t, "pos_1")[r] = 0.25f * float(r % 3);
        const float a = 0.02f * float(r % 5);
        Col<float>(t, "rot_2")[r] = std::sin(a);
        Col<float>(t, "rot_3")[r] = std::cos(a);
        Col<uint16_t>(t, "sclh_0")[r] = Half(r % 2 ? 1.0f : 1.0009765625f);
    }
}

// Naive model: the chain's product, parents beyond `depth` ancestors counted as identity.
glm::mat4 Chain(dodb_table* t, uint64_t row, uint32_t ancestors) {
    glm::mat4 m = GlmWorld(t, row);
    uint64_t parent = Col<uint64_t>(t, "parent")[row];
    for (uint32_t k = 0; k < ancestors && parent; ++k) {
        const uint64_t prow = parent - 1;  // entity ids are row + 1
        m = GlmWorld(t, prow) * m;
        parent = Col<uint64_t>(t, "parent")[prow];
    }
    return m;
}

TEST_F(WorldMatrixHierarchy, ChangesFlowFromParentsToChildrenInOneFrame) {
    Shape s;
    s.parent = true;
    s.avh = false;
    // Rows 0 parent, 1 child, 2 grandchild; ids are row + 1.
    dodb_table* t = Movers("Tree", 3, s);
    ASSERT_NE(t, nullptr);
    Gentle(t, 3);
    for (int r = 0; r < 3; ++r) Col<uint16_t>(t, "sort_key")[r] = key_;
    Col<uint64_t>(t, "parent")[1] = 1;
    Col<uint64_t>(t, "parent")[2] = 2;
    Ecs::Hierarchy::Remember(2, 1);
    Ecs::Hierarchy::Remember(3, 2);
    Workers(4);
    WorldMatrixSystem system;
    struct Frame {
        const char* name;
        int tagged;  // -1: none
        uint32_t hierarchyRecomposed;
    } frames[] = {{"the grandparent moves", 0, 2}, {"nothing moves", -1, 0}, {"the child moves", 1, 2}};
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        if (f.tagged >= 0) Col<uint64_t>(t, "tags")[f.tagged] = 0x800;
        // Row 2 changes without a tag: only a recompose of its chain picks it up.
        Col<float>(t, "pos_2")[2] += 1.0f;
        const std::vector<float> before = SlotRecord(2);
        system.Tick();
        EXPECT_EQ(system.LastTick().hierarchyRecomposed, f.hierarchyRecomposed);
        EXPECT_EQ(system.LastTick().kernelTables, 0u);
        EXPECT_EQ(system.LastTick().scheduledLoops, 0u);
        if (f.tagged < 0) {
            EXPECT_EQ(SlotRecord(2), before);
            continue;
        }
        for (uint64_t r = 0; r < 3; ++r) EXPECT_TRUE(RecordNear(SlotRecord(uint32_t(r)), Chain(t, r, 32), 1e-5f)) << r;
        for (uint64_t r = 0; r < 3; ++r) EXPECT_EQ(Col<uint64_t>(t, "tags")[r], 0u);
    }
}

TEST_F(WorldMatrixHierarchy, AnyParentTurnsOffCullingKernelGpuOfferAndWorkers) {
    Shape s;
    s.parent = true;
    dodb_table* big = Movers("Crowd", 5000, s);
    ASSERT_NE(big, nullptr);
    Randomise(big, 5000, 4, key_);
    Col<uint64_t>(big, "parent")[7] = 1;
    Ecs::Hierarchy::Remember(8, 1);
    Ecs::DoDB::FillBlockBoundsStores();
    Systems::CameraFrustumList& frusta = Systems::CameraFrustumList::Current();
    frusta.count = 1;
    for (int p = 0; p < 6; ++p) frusta.planes[0][p][3] = -1.0f;  // sees nothing
    int offers = 0;
    static int* counter;
    counter = &offers;
    Systems::SetGpuComposeFunction([](const Systems::GpuComposeOffer&) { return ++*counter, true; });
    Workers(4);
    WorldMatrixSystem system;
    system.Tick();
    EXPECT_EQ(system.LastTick().kernelTables, 0u);
    EXPECT_EQ(system.LastTick().scheduledLoops, 0u);
    EXPECT_EQ(offers, 0);
    EXPECT_EQ(Systems::FrameCullRecord::Current().culled, 0u);
    EXPECT_EQ(system.LastTick().listedRows, 4999u) << "the parented row waits for the pass";
    EXPECT_EQ(system.LastTick().hierarchyRecomposed, 1u);
    EXPECT_TRUE(RecordNear(SlotRecord(7), GlmWorld(big, 0) * GlmWorld(big, 7), 1e-5f));
}

TEST_F(WorldMatrixHierarchy, AChainOf40ComposesThe32NearestAncestors) {
    Shape s;
    s.parent = true;
    s.avh = false;
    const uint64_t n = 41;  // row 40 is the leaf; row k's parent is row k - 1
    dodb_table* t = Movers("Chain", n, s);
    ASSERT_NE(t, nullptr);
    Gentle(t, n);
    for (uint64_t r = 1; r < n; ++r) Col<uint64_t>(t, "parent")[r] = r;  // id of row r - 1
    for (uint64_t r = 1; r < n; ++r) Ecs::Hierarchy::Remember(r + 1, int32_t(r));
    WorldMatrixSystem system;
    system.Tick();  // nothing is tagged yet: nothing moves
    Col<uint64_t>(t, "tags")[40] = 0x800;
    system.Tick();
    EXPECT_EQ(system.LastTick().hierarchyRecomposed, 1u);
    const std::vector<float> rec = SlotRecord(40);
    EXPECT_TRUE(RecordNear(rec, Chain(t, 40, 32), 1e-4f));
    EXPECT_FALSE(RecordNear(rec, Chain(t, 40, 33), 1e-4f)) << "the 33rd ancestor counted";
}

TEST_F(WorldMatrixHierarchy, StaticAndMissingParents) {
    // A static prop with a slot of its own; the mover children hang from it or from nobody.
    dodb_table* props = dodbtest::MakeTable(
        "Props", {{"entity_id", DODB_UINT64}, {"static", DODB_UINT8}, {"gpu_slot", DODB_UINT32}});
    ASSERT_NE(props, nullptr);
    ASSERT_EQ(dodb_table_grow("Props", 5, 1), 0);
    const Rendering::GpuInstance prop{{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}, 77};
    const uint32_t slot = Git::AllocateSlot(1, &prop);
    ASSERT_NE(slot, Rendering::kNoGpuSlot);
    Col<uint64_t>(props, "entity_id")[0] = 77;
    Col<uint32_t>(props, "gpu_slot")[0] = slot;
    ASSERT_GE(dodb_table_commit_rows("Props", 5, 1), 0);

    Shape s;
    s.parent = true;
    s.avh = false;
    dodb_table* t = Movers("Hangers", 2, s);
    ASSERT_NE(t, nullptr);
    Randomise(t, 2, 8, key_);
    Col<uint64_t>(t, "parent")[0] = 77;
    Col<uint64_t>(t, "parent")[1] = 123456;  // names no row
    for (int r = 0; r < 2; ++r) Col<uint64_t>(t, "tags")[r] = 0x800;
    Ecs::Hierarchy::Remember(1, 1);
    Ecs::Hierarchy::Remember(2, 1);
    WorldMatrixSystem system;
    system.Tick();
    ASSERT_EQ(system.StaticTables().size(), 1u);
    glm::mat4 propWorld(1.0f);
    propWorld[0][0] = 2;
    propWorld[3] = glm::vec4(5, 6, 7, 1);
    EXPECT_TRUE(RecordNear(SlotRecord(0), propWorld * GlmWorld(t, 0), 1e-5f));
    EXPECT_TRUE(RecordNear(SlotRecord(1), GlmWorld(t, 1), 1e-6f));
}

}  // namespace
