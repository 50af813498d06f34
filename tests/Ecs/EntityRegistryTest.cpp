// Entity registry and entity handles: names, takeover, growth, the open-addressing
// index against a map model, batch binding with its undo paths, and handles.
#include "Ecs/EntityRegistry.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

using namespace Oskeldar::Quorvane;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { reg.Clear(); }
    void TearDown() override { reg.Clear(); }
    EntityRegistry& reg = EntityRegistry::Instance();
};

// Callers pass string literals, which outlive the batch (a std::string temporary would not).
NameBinding Bind(uint64_t id, std::string_view name) {
    return NameBinding{id, name.data(), name.size(), 0};
}

// Keys whose home slot in a 64-slot index is `home`.
std::vector<uint64_t> KeysWithHome(uint64_t home, size_t n) {
    std::vector<uint64_t> keys;
    for (uint64_t k = 1; keys.size() < n; ++k)
        if ((((k * 0x9E3779B97F4A7C15ull) >> 17) & 63) == home) keys.push_back(k);
    return keys;
}

TEST(RegistryIndexTest, AgreesWithAMapOnRandomInsertAndErase) {
    RegistryIndex index;
    std::unordered_map<uint64_t, uint32_t> model;
    std::mt19937_64 rng(77);
    for (int step = 0; step < 20000; ++step) {
        const uint64_t key = 1 + rng() % 500;
        const uint64_t slot = index.Find(key, [](uint32_t) { return true; });
        if (rng() % 3 == 0 && slot != RegistryIndex::kNoSlot) {
            index.EraseAt(slot);
            model.erase(key);
        } else if (slot == RegistryIndex::kNoSlot) {
            index.Insert(key, uint32_t(step));
            model[key] = uint32_t(step);
        }
        ASSERT_EQ(index.Count(), model.size());
        ASSERT_LE(index.Count() * 2, index.Capacity());
    }
    for (uint64_t key = 1; key <= 500; ++key) {
        const uint64_t slot = index.Find(key, [](uint32_t) { return true; });
        auto it = model.find(key);
        ASSERT_EQ(slot == RegistryIndex::kNoSlot, it == model.end()) << key;
        if (it != model.end()) {
            EXPECT_EQ(index.At(slot).value, it->second);
        }
    }
}

TEST(RegistryIndexTest, BackwardShiftAcrossTheWrap) {
    RegistryIndex index;
    const std::vector<uint64_t> tail = KeysWithHome(63, 3);
    const std::vector<uint64_t> head = KeysWithHome(0, 1);
    for (uint64_t k : tail) index.Insert(k, uint32_t(k));  // slots 63, 0, 1
    index.Insert(head[0], 7);                                // home 0, lands in 2
    ASSERT_EQ(index.Capacity(), 64u);
    EXPECT_EQ(index.At(0).key, tail[1]);
    index.EraseAt(63);
    for (size_t i = 1; i < tail.size(); ++i)
        EXPECT_NE(index.Find(tail[i], [](uint32_t) { return true; }), RegistryIndex::kNoSlot);
    const uint64_t h = index.Find(head[0], [](uint32_t) { return true; });
    ASSERT_NE(h, RegistryIndex::kNoSlot);
    EXPECT_EQ(index.At(h).value, 7u);
    EXPECT_EQ(index.At(63).key, tail[1]);  // shifted back into the freed slot
    EXPECT_EQ(index.Find(tail[0], [](uint32_t) { return true; }), RegistryIndex::kNoSlot);
}

TEST_F(Registry, NamesTakeoverAndLoss) {
    reg.SetName(0, "zero");
    EXPECT_EQ(reg.FindByName("zero"), 0u);
    EXPECT_EQ(reg.NameOf(42), "");
    reg.SetName(1, "n");
    reg.SetName(2, "n");
    EXPECT_EQ(reg.FindByName("n"), 2u);
    reg.SetName(1, "n");  // re-asserting takes it back
    EXPECT_EQ(reg.FindByName("n"), 1u);
    reg.SetName(2, "n");
    reg.Remove(2);  // the later holder goes: the name is lost
    EXPECT_EQ(reg.FindByName("n"), 0u);
    EXPECT_EQ(reg.NameOf(1), "n");
    reg.SetName(3, "");
    EXPECT_EQ(reg.FindByName(""), 0u);
    reg.SetName(1, "other");
    reg.SetName(1, "");
    EXPECT_EQ(reg.FindByName("other"), 0u);
    EXPECT_EQ(reg.NameOf(1), "");
    EXPECT_EQ(reg.FindByName("N"), 0u);  // case-sensitive
    EXPECT_EQ(EntityRegistry::HashName(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(EntityRegistry::HashName("a"), 0xAF63DC4C8601EC8Cull);
}

TEST_F(Registry, SlotsAreReusedAndSnapshotFollowsSlotOrder) {
    reg.SetName(10, "a");
    reg.SetName(11, "b");
    reg.SetName(12, "c");
    reg.Remove(10);
    reg.SetName(13, "d");
    const auto snap = reg.Snapshot();
    ASSERT_EQ(snap.size(), 3u);
    EXPECT_EQ(snap[0].entityId, 13u);
    EXPECT_EQ(snap[0].name, "d");
    EXPECT_EQ(snap[1].entityId, 11u);
    EXPECT_EQ(reg.EntryCount(), 3u);
}

TEST_F(Registry, GrowthPast32IdsKeepsEveryIdFindable) {
    for (uint64_t id = 1; id <= 32; ++id) reg.SetName(id * 977, "e" + std::to_string(id));
    EXPECT_EQ(reg.IdIndexCapacity(), 64u);
    reg.SetName(33 * 977, "e33");
    EXPECT_EQ(reg.IdIndexCapacity(), 128u);
    for (uint64_t id = 1; id <= 33; ++id) {
        EXPECT_EQ(reg.FindByName("e" + std::to_string(id)), id * 977);
        EXPECT_EQ(reg.NameOf(id * 977), "e" + std::to_string(id));
    }
    for (uint64_t id = 1; id <= 33; id += 2) reg.Remove(id * 977);
    for (uint64_t id = 2; id <= 33; id += 2) EXPECT_EQ(reg.FindByName("e" + std::to_string(id)), id * 977);
}

TEST_F(Registry, LookupsAcrossTheWrapOfTheIdIndex) {
    const std::vector<uint64_t> tail = KeysWithHome(63, 3);
    for (uint64_t id : tail) reg.SetName(id, "w" + std::to_string(id));
    ASSERT_EQ(reg.IdIndexCapacity(), 64u);
    reg.Remove(tail[0]);
    for (size_t i = 1; i < tail.size(); ++i) {
        EXPECT_EQ(reg.NameOf(tail[i]), "w" + std::to_string(tail[i]));
        EXPECT_EQ(reg.FindByName("w" + std::to_string(tail[i])), tail[i]);
    }
}

TEST_F(Registry, BatchClashUndoesAndReattaches) {
    reg.SetName(1, "old1");
    reg.SetName(2, "old2");
    DetachRecord record;
    reg.DetachMany({1, 2, 99}, record);
    EXPECT_EQ(record.slots.size(), 2u);
    EXPECT_EQ(reg.FindByName("old1"), 0u);
    EXPECT_EQ(reg.Snapshot().size(), 2u);  // detached entries still listed
    const std::vector<NameBinding> batch = {Bind(10, "x"), Bind(11, "x")};
    EXPECT_EQ(reg.RegisterBatch(batch, record), 10u);
    EXPECT_EQ(reg.NameOf(10), "");
    EXPECT_EQ(reg.FindByName("x"), 0u);
    EXPECT_EQ(reg.FindByName("old1"), 1u);
    EXPECT_EQ(reg.FindByName("old2"), 2u);
    EXPECT_TRUE(record.slots.empty());

    // an id still registered under the same name clashes with itself
    EXPECT_EQ(reg.RegisterBatch({Bind(1, "old1")}, record), 1u);
    EXPECT_EQ(reg.FindByName("old1"), 1u);
}

TEST_F(Registry, FailedBatchKeepsNamesOfEntitiesThatExistedBeforeIt) {
    reg.SetName(1, "keep");
    reg.SetName(2, "held");
    reg.SetName(3, "shared");
    reg.SetName(4, "shared");  // 4 holds the shared name, 3 still carries it
    DetachRecord record;
    const std::vector<NameBinding> batch = {Bind(1, "renamed"), Bind(3, "third"), Bind(5, "fresh"), Bind(6, "held")};
    EXPECT_EQ(reg.RegisterBatch(batch, record), 2u);
    EXPECT_EQ(reg.FindByName("keep"), 1u);
    EXPECT_EQ(reg.NameOf(1), "keep");
    EXPECT_EQ(reg.FindByName("renamed"), 0u);
    EXPECT_EQ(reg.NameOf(3), "shared");
    EXPECT_EQ(reg.FindByName("shared"), 4u);  // 3 did not hold it, so it does not take it back
    EXPECT_EQ(reg.FindByName("third"), 0u);
    EXPECT_EQ(reg.NameOf(5), "");
    EXPECT_EQ(reg.FindByName("fresh"), 0u);
    EXPECT_EQ(reg.Snapshot().size(), 4u);
}

TEST_F(Registry, CommitAndRollbackOfADocumentSwap) {
    reg.SetName(1, "button");
    reg.SetName(2, "label");
    reg.SetName(7, "outside");
    DetachRecord record;
    reg.DetachMany({1, 2}, record);
    const std::vector<NameBinding> next = {Bind(3, "button"), Bind(4, "label"), Bind(7, "moved")};
    ASSERT_EQ(reg.RegisterBatch(next, record), 0u);
    EXPECT_EQ(reg.FindByName("button"), 3u);
    reg.RollbackBatch(next, record);
    EXPECT_EQ(reg.FindByName("button"), 1u);
    EXPECT_EQ(reg.FindByName("label"), 2u);
    EXPECT_EQ(reg.NameOf(7), "outside");  // renamed by the refused document: name given back
    EXPECT_EQ(reg.FindByName("outside"), 7u);
    EXPECT_EQ(reg.NameOf(3), "");

    reg.DetachMany({1, 2}, record);
    ASSERT_EQ(reg.RegisterBatch({Bind(3, "button"), Bind(4, "label")}, record), 0u);
    reg.CommitDetached(record);
    EXPECT_EQ(reg.NameOf(1), "");
    EXPECT_EQ(reg.FindByName("label"), 4u);
    reg.SetName(8, "reuses");
    EXPECT_EQ(reg.Snapshot().size(), 4u);
    EXPECT_EQ(reg.EntryCount(), 5u);  // a committed slot was reused
}

TEST(EntityHandlesTest, HandlesAreStableRebindableAndNeverReused) {
    EntityHandles& h = EntityHandles::Instance();
    h.Clear();
    EXPECT_EQ(h.HandleOf(0), 0u);
    const uint64_t a = h.HandleOf(100);
    EXPECT_EQ(h.HandleOf(100), a);
    EXPECT_EQ(h.EntityOf(a), 100u);
    h.Clear();
    const uint64_t b = h.HandleOf(100);
    EXPECT_GT(b, a);
    EXPECT_EQ(h.EntityOf(a), 0u);

    h.Rebind(b, 0);  // release
    EXPECT_EQ(h.EntityOf(b), 0u);
    EXPECT_EQ(h.Count(), 1u);
    const uint64_t c = h.HandleOf(100);
    EXPECT_NE(c, b);

    const uint64_t d = h.HandleOf(200);
    h.Rebind(c, 200);
    EXPECT_EQ(h.EntityOf(c), 200u);
    EXPECT_EQ(h.EntityOf(d), 200u);
    EXPECT_EQ(h.HandleOf(200), c);
    h.ReleaseEntity(200);
    EXPECT_EQ(h.EntityOf(c), 0u);
    h.Rebind(0, 5);
    h.Rebind(9999, 300);  // an unknown handle is recorded
    EXPECT_EQ(h.EntityOf(9999), 300u);
    h.Clear();
}

}  // namespace
