// The spatial tree's parallel root build on the job scheduler: the same boxes give the
// same bytes with four workers as on one thread, and job workers really built subtrees.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"
#include "Ecs/DoDB/Engine/DoDBExternalPool.h"
#include "Ecs/DoDB/Engine/Runtime.h"

using namespace Oskeldar::Quorvane;

namespace {

// Each dispatched task is wrapped so the test sees which thread ran it.
struct Wrapped {
    dodb_chunk_fn f;
    void* a;
    void* b;
    std::thread::id ranOn;
};
Wrapped g_tasks[64];
std::atomic<int> g_dispatched{0};
void RunWrapped(void* w, void*) {
    auto* t = static_cast<Wrapped*>(w);
    t->ranOn = std::this_thread::get_id();
    t->f(t->a, t->b);
}
void CountingDispatch(void* user, dodb_chunk_fn f, void* a, void* b) {
    int i = g_dispatched.fetch_add(1);
    ASSERT_LT(i, 64);
    g_tasks[i] = Wrapped{f, a, b, {}};
    DoDBExternalPool::Dispatch(user, RunWrapped, &g_tasks[i], nullptr);
}

struct Boxes {
    std::vector<float> lo[3], hi[3];
    explicit Boxes(size_t n) {
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> u(-1000, 1000), e(0, 3);
        for (int k = 0; k < 3; ++k) {
            lo[k].resize(n);
            hi[k].resize(n);
        }
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k][i] = u(rng);
                hi[k][i] = lo[k][i] + e(rng);
            }
    }
    std::vector<uint8_t> Build() const {
        dodb_vec3_arrays a{lo[0].data(), lo[1].data(), lo[2].data()}, b{hi[0].data(), hi[1].data(), hi[2].data()};
        std::vector<uint8_t> buf(dodb_spatial_bytes_bare(lo[0].size()));
        EXPECT_EQ(dodb_spatial_build(buf.data(), buf.size(), &a, &b, lo[0].size()), 0);
        return buf;
    }
};

// Item array plus every node reachable from the root, in walk order.
std::vector<uint8_t> Reachable(const std::vector<uint8_t>& buf, size_t n) {
    const size_t R = (4 * n + 255) / 256 * 256;
    std::vector<uint8_t> out(buf.begin(), buf.begin() + 4 * n);
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const uint8_t* node = buf.data() + R + 256ull * stack.back();
        stack.pop_back();
        out.insert(out.end(), node, node + 256);
        for (int s = 0; s < 8; ++s) {
            int32_t c;
            std::memcpy(&c, node + 192 + 4 * s, 4);
            if (((node[232] >> s) & 1) && c >= 0) stack.push_back(uint32_t(c));
        }
    }
    return out;
}

class SpatialPool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()); }
    void TearDown() override {
        DoDBExternalPool::Unregister();
        JobScheduler::Shutdown();
        dodb_set_worker_pool(nullptr, nullptr, nullptr);
    }
};

TEST_F(SpatialPool, FourWorkersBuildTheSameTree) {
    const size_t n = 200000;
    Boxes boxes(n);
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
    const std::vector<uint8_t> alone = boxes.Build();
    JobScheduler::Init(4);
    ASSERT_EQ(dodb_set_worker_pool(CountingDispatch, &DoDBExternalPool::WaitAll, nullptr), 0);
    g_dispatched = 0;
    const std::vector<uint8_t> pooled = boxes.Build();
    EXPECT_GT(g_dispatched.load(), 1) << "the root's subtrees went to the pool";
    int onWorkers = 0;
    for (int i = 0; i < g_dispatched.load(); ++i) onWorkers += g_tasks[i].ranOn != std::this_thread::get_id();
    EXPECT_GE(onWorkers, 1) << "a subtree was built on a job worker";
    EXPECT_TRUE(Reachable(alone, n) == Reachable(pooled, n));
    // small builds stay on the calling thread
    g_dispatched = 0;
    Boxes few(4000);
    few.Build();
    EXPECT_EQ(g_dispatched.load(), 0);
}

}  // namespace
