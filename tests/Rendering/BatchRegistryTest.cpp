// The batch registry against a std::set model, its shift starts, class bounds, the
// ceiling message, the bounded count, the refusal past 65536 pairs and parallel decoding.
#include "Rendering/BatchRegistry.h"

#include "Support/EngineTestSupport.h"

#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane::Rendering;
namespace BR = Oskeldar::Quorvane::Rendering::BatchRegistry;
using QvTest::LogCount;

namespace {

class BatchRegistryTest : public QvTest::ScratchDirTest {
protected:
    void SetUp() override {
        QvTest::ScratchDirTest::SetUp();
        BR::Clear();
    }
    void TearDown() override {
        BR::Clear();
        QvTest::ScratchDirTest::TearDown();
    }
};

std::string Ceiling(uint32_t n) {
    return "[ERROR] [BatchRegistry] " + std::to_string(n) + " batch combos exceeds the UINT16 sort_key ceiling (32767)";
}

TEST_F(BatchRegistryTest, InsertionBeforeShiftsTheLaterKeys) {
    int32_t shift = 99;
    EXPECT_EQ(BR::Intern(MaterialKey(0, 5), 2, &shift), 0u);
    EXPECT_EQ(shift, -1);
    EXPECT_EQ(BR::Intern(MaterialKey(0, 5), 1, &shift), 0u);
    EXPECT_EQ(shift, 0);
    uint32_t mk = 0, mesh = 0;
    ASSERT_TRUE(BR::Decode(1, mk, mesh));
    EXPECT_EQ(mk, MaterialKey(0, 5));
    EXPECT_EQ(mesh, 2u);
    // Present already: same index, no shift, nothing changes.
    EXPECT_EQ(BR::Intern(MaterialKey(0, 5), 2, &shift), 1u);
    EXPECT_EQ(shift, -1);
    EXPECT_EQ(BR::Count(), 2u);
    // Appended at the end: no shift.
    EXPECT_EQ(BR::Intern(MaterialKey(1, 0), 0, &shift), 2u);
    EXPECT_EQ(shift, -1);
    // Decoding the count fails and leaves the outputs alone.
    mk = 7, mesh = 8;
    EXPECT_FALSE(BR::Decode(3, mk, mesh));
    EXPECT_EQ(mk, 7u);
    EXPECT_EQ(mesh, 8u);
    // The material id keeps its low 24 bits: (0, 5, 9) sorts after (0, 5, 2).
    EXPECT_EQ(BR::Intern(MaterialKey(0, 0x1000005), 9), 2u);
    BR::Clear();
    EXPECT_EQ(BR::Count(), 0u);
}

TEST_F(BatchRegistryTest, FirstOfClassCountsTheLowerClasses) {
    for (uint32_t m = 0; m < 3; ++m) BR::Intern(MaterialKey(0, m + 1), 4);
    for (uint32_t m = 0; m < 2; ++m) BR::Intern(MaterialKey(1, m), 1);
    for (uint32_t m = 0; m < 4; ++m) BR::Intern(MaterialKey(3, m), m);
    EXPECT_EQ(BR::FirstOfClass(0), 0u);
    EXPECT_EQ(BR::FirstOfClass(1), 3u);
    EXPECT_EQ(BR::FirstOfClass(2), 5u);
    EXPECT_EQ(BR::FirstOfClass(3), 5u);
    EXPECT_EQ(BR::FirstOfClass(4), 9u);
}

TEST_F(BatchRegistryTest, CeilingBoundedCountAndRefusal) {
    // Appending in ascending order keeps the test quick.
    for (uint32_t i = 0; i < 16384; ++i) BR::Intern(0, i);
    EXPECT_EQ(BR::BoundedCount(), 16384u);
    BR::Intern(0, 16384);
    EXPECT_EQ(BR::BoundedCount(), 0u);
    EXPECT_EQ(BR::Count(), 16385u);
    for (uint32_t i = 16385; i < 32767; ++i) BR::Intern(0, i);
    EXPECT_EQ(BR::Count(), 32767u);
    EXPECT_EQ(LogCount(Ceiling(32767)), 0);
    EXPECT_EQ(BR::Intern(0, 32767), 32767u);
    EXPECT_EQ(LogCount(Ceiling(32768)), 1);
    EXPECT_EQ(BR::Intern(0, 32768), 32768u);
    EXPECT_EQ(LogCount(Ceiling(32769)), 1);  // repeats on every insertion
    for (uint32_t i = 32769; i < 65536; ++i) BR::Intern(0, i);
    EXPECT_EQ(BR::Count(), 65536u);
    EXPECT_EQ(BR::Intern(0, 0), 0u);  // a present pair is still found
    int32_t shift = 5;
    EXPECT_EQ(BR::Intern(0, 70000, &shift), BR::kNoBatch);
    EXPECT_EQ(shift, -1);
    EXPECT_EQ(BR::Count(), 65536u);
    EXPECT_EQ(LogCount(Ceiling(65536)), 2);  // the last insertion and the refusal
    uint32_t mk = 0, mesh = 0;
    ASSERT_TRUE(BR::Decode(65535, mk, mesh));
    EXPECT_EQ(mesh, 65535u);
}

TEST_F(BatchRegistryTest, RandomInterningMatchesASetModel) {
    std::mt19937 rng(11);
    std::set<uint64_t> model;
    std::vector<uint32_t> keyOf;  // sort keys the test "stores", shifted as callers do
    std::vector<uint64_t> pairOf;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t mk = MaterialKey(uint8_t(rng() % 4), rng() % 40), mesh = rng() % 30;
        const uint64_t pair = uint64_t(mk) << 32 | mesh;
        int32_t shift = 0;
        const uint32_t key = BR::Intern(mk, mesh, &shift);
        const bool fresh = model.insert(pair).second;
        const uint32_t want = uint32_t(std::distance(model.begin(), model.find(pair)));
        ASSERT_EQ(key, want);
        ASSERT_EQ(shift, fresh && want + 1 < model.size() ? int32_t(want) : -1);
        if (shift >= 0)
            for (uint32_t& k : keyOf)
                if (k >= uint32_t(shift)) ++k;
        if (fresh) {
            keyOf.push_back(key);
            pairOf.push_back(pair);
        }
        ASSERT_EQ(BR::Count(), model.size());
    }
    // Every stored key, after the shifts, still decodes to its own pair.
    for (size_t i = 0; i < keyOf.size(); ++i) {
        uint32_t mk = 0, mesh = 0;
        ASSERT_TRUE(BR::Decode(keyOf[i], mk, mesh));
        ASSERT_EQ(uint64_t(mk) << 32 | mesh, pairOf[i]);
    }
    for (uint8_t c = 0; c < 5; ++c) {
        const uint32_t want = uint32_t(std::distance(model.begin(), model.lower_bound(uint64_t(c) << 60)));
        EXPECT_EQ(BR::FirstOfClass(c), want);
    }
}

TEST_F(BatchRegistryTest, DecodeFromSeveralThreads) {
    for (uint32_t i = 0; i < 1000; ++i) BR::Intern(MaterialKey(uint8_t(i % 4), i), i * 3);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &bad] {
            for (int round = 0; round < 50; ++round)
                for (uint32_t k = 0; k < 1000; ++k) {
                    uint32_t mk = 0, mesh = 0;
                    if (!BR::Decode(k, mk, mesh) || mesh != (mk & 0xFFFFFF) * 3) ++bad[t];
                }
        });
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
