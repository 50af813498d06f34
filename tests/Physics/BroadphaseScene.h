#pragma once
// Random scenes over real DoDB tables for the broadphase tests, and the all-pairs
// reference: every pair of gathered slots whose bounds overlap (inclusive, false for a
// NaN) and of which at least one is awake.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "GatherFixture.h"
#include "Physics/Broadphase2D.h"

namespace broadphasetest {

using namespace Oskeldar::Quorvane;

struct SceneSpec {
    uint32_t awake = 0, sleeping = 0, statics = 0;
    float size = 100.0f;  // bodies in [0, size) on both axes
    uint32_t seed = 1;
};

class BroadphaseFixture : public gathertest::GatherFixture {
public:
    void SetUp() override {
        GatherFixture::SetUp();
        Broadphase2D::RearmMessagesForTesting();
        Physics2D::Detail::FailStage(nullptr);
        Tuning(true, true, true, 8192);
    }
    void TearDown() override {
        Physics2D::Detail::FailStage(nullptr);
        Tuning(true, true, true, 8192);
        GatherFixture::TearDown();
    }
    static void Tuning(bool chunked, bool packed, bool parallel, uint32_t parallelMin) {
        BroadphaseTuning2D::ChunkedAwakeQueryEnabled() = chunked;
        BroadphaseTuning2D::PackedBoundsFilterEnabled() = packed;
        BroadphaseTuning2D::ParallelPairFilterEnabled() = parallel;
        BroadphaseTuning2D::ParallelPairFilterMinPairs() = parallelMin;
    }

    // Positions and half sizes on a quarter grid, so many boxes touch exactly; a few
    // zero-size, huge and NaN bodies.
    void Scene(const SceneSpec& s) {
        std::mt19937 rng(s.seed);
        const auto quarter = [&](float hi) { return std::floor(std::uniform_real_distribution<float>(0, hi)(rng) * 4) / 4; };
        const auto fill = [&](const std::string& table, uint32_t rows, uint32_t firstRow) {
            for (uint32_t r = firstRow; r < firstRow + rows; ++r) {
                float x = quarter(s.size), y = quarter(s.size);
                float hx = 0.25f + quarter(1.5f), hy = 0.25f + quarter(1.5f);
                const uint32_t kind = rng() % 100;
                if (kind < 4) hx = hy = 0.0f;
                if (kind == 5) hx = hy = s.size / 3;
                if (kind == 6) x = std::numeric_limits<float>::quiet_NaN();
                Put(table, r, x, y);
                Col<float>(table, "col_dim_0")[r] = hx;
                Col<float>(table, "col_dim_1")[r] = hy;
            }
        };
        // The last scene's tables go; this scene's have names of their own.
        for (const std::string& old : tables_) dodb_table_drop(old.data(), old.size());
        tables_.clear();
        const uint32_t movers = s.awake + s.sleeping;
        movers_ = "Movers" + std::to_string(s.seed);
        walls_ = "Walls" + std::to_string(s.seed);
        if (movers) {
            Table(movers_, gathertest::kBodyColumns, movers);
            uint8_t* asleep = Col<uint8_t>(movers_, "asleep");
            for (uint32_t r = 0; r < movers; ++r) asleep[r] = r >= s.awake ? 1 : 0;
            fill(movers_, movers, 0);
            tables_.push_back(movers_);
        }
        if (s.statics) {
            Table(walls_, gathertest::kStaticColumns, s.statics);
            fill(walls_, s.statics, 0);
            tables_.push_back(walls_);
        }
        ASSERT_TRUE(gather.Reserve(Ceilings(std::max(s.awake, 1u), std::max(s.sleeping, 1u), std::max(s.statics, 1u))));
        gather.BuildUntracked();
        ASSERT_EQ(gather.report.awake, s.awake);
    }

    std::string movers_, walls_;
    std::vector<std::string> tables_;

    std::vector<BroadphasePair2D> Reference() const {
        struct Slot {
            uint32_t index;
            int tier;  // 0 awake, 1 sleeping, 2 static
        };
        std::vector<Slot> slots;
        const auto add = [&](const std::vector<GatherRange2D>& ranges, int tier) {
            for (const GatherRange2D& r : ranges)
                for (uint32_t i = r.first; i < r.first + r.count; ++i) slots.push_back({i, tier});
        };
        add(gather.awakeRanges, 0);
        add(gather.sleepingRanges, 1);
        add(gather.staticRanges, 2);
        // Each slot's bounds side by side in slot order: the 200 million tests of the largest
        // scene read four arrays straight through, not the scratch through the slot list.
        const BodyScratch2D& b = gather.scratch;
        const size_t n = slots.size();
        std::vector<float> minX(n), minY(n), maxX(n), maxY(n);
        std::vector<uint8_t> awake(n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t x = slots[i].index;
            minX[i] = b.aabbMinX[x], minY[i] = b.aabbMinY[x], maxX[i] = b.aabbMaxX[x], maxY[i] = b.aabbMaxY[x];
            awake[i] = slots[i].tier == 0;
        }
        std::vector<BroadphasePair2D> out;
        std::vector<uint32_t> hits(n);
        for (size_t i = 0; i < n; ++i) {
            // Without branches: every j is written, and kept by moving on past it.
            size_t k = 0;
            for (size_t j = i + 1; j < n; ++j) {
                const bool hit = (awake[i] | awake[j]) & (minX[i] <= maxX[j]) & (minY[i] <= maxY[j]) &
                                 (minX[j] <= maxX[i]) & (minY[j] <= maxY[i]);
                hits[k] = uint32_t(j);
                k += hit;
            }
            for (size_t q = 0; q < k; ++q) {
                const uint32_t x = slots[i].index, y = slots[hits[q]].index;
                out.push_back({std::min(x, y), std::max(x, y)});
            }
        }
        std::sort(out.begin(), out.end(), ComparePairs2D);
        return out;
    }

    PhysicsWorldCeilings2D GatherCeilings() const {
        return Ceilings(gather.awakeTier.ceiling, gather.sleepingTier.ceiling, gather.staticTier.ceiling);
    }
};

}  // namespace broadphasetest
