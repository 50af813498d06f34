// DoDB's worker pool hooks and the job scheduler serving them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"
#include "Ecs/DoDB/Engine/DoDBExternalPool.h"

using namespace Oskeldar::Quorvane;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

void DispatchA(void*, dodb_chunk_fn, void*, void*) {}
void WaitA(void*) {}
void DispatchB(void*, dodb_chunk_fn, void*, void*) {}
void WaitB(void*) {}

struct Chunk {
    std::atomic<int>* done;
    std::thread::id ranOn;
    uint64_t sum;
    uint64_t from, to;
};

void RunChunk(void* arg, void*) {
    auto* c = static_cast<Chunk*>(arg);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t s = 0;
    for (uint64_t i = c->from; i < c->to; ++i) s += i;
    c->sum = s;
    c->ranOn = std::this_thread::get_id();
    c->done->fetch_add(1);
}

class Pool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Ecs::DoDB::EnsureRuntime()); }
    void TearDown() override {
        DoDBExternalPool::Unregister();
        JobScheduler::Shutdown();
        dodb_set_worker_pool(nullptr, nullptr, nullptr);
    }
};

TEST(PoolHooks, BothOrNeither) {
    ASSERT_EQ(dodb_set_worker_pool(DispatchA, WaitA, reinterpret_cast<void*>(7)), 0);
    EXPECT_EQ(dodb_set_worker_pool(DispatchB, nullptr, nullptr), -9);
    EXPECT_EQ(dodb_set_worker_pool(nullptr, WaitB, nullptr), -9);
    dodb_pool_dispatch_fn d = nullptr;
    dodb_pool_wait_fn w = nullptr;
    void* u = nullptr;
    dodb_get_worker_pool(&d, &w, &u);
    EXPECT_EQ(d, &DispatchA);
    EXPECT_EQ(w, &WaitA);
    EXPECT_EQ(u, reinterpret_cast<void*>(7));
    ASSERT_EQ(dodb_set_worker_pool(nullptr, nullptr, nullptr), 0);
    dodb_get_worker_pool(&d, &w, &u);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(w, nullptr);
}

TEST_F(Pool, ChunksRunOnJobWorkersAndWaitIsABarrier) {
    JobScheduler::Init(3);
    CaptureStdout();
    DoDBExternalPool::Register();
    std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("[INFO] [Jobs] DoDB external pool registered (3 workers)"), std::string::npos) << log;
    std::atomic<int> done{0};
    std::vector<Chunk> chunks(8);
    for (uint64_t i = 0; i < 8; ++i) chunks[i] = Chunk{&done, {}, 0, i * 1000, (i + 1) * 1000};
    dodb_pool_run_chunks(RunChunk, chunks.data(), sizeof(Chunk), chunks.size(), nullptr);
    EXPECT_EQ(done.load(), 8) << "the wait returns only after every chunk ran";
    EXPECT_TRUE(DoDBExternalPool::Pending().empty());
    std::set<std::thread::id> threads;
    uint64_t total = 0;
    for (const Chunk& c : chunks) {
        threads.insert(c.ranOn);
        total += c.sum;
    }
    EXPECT_EQ(total, 7999ull * 8000 / 2);
    threads.erase(std::this_thread::get_id());
    EXPECT_GE(threads.size(), 1u) << "at least one chunk ran on a job worker";

    // unregistered: everything runs on this thread
    DoDBExternalPool::Unregister();
    done = 0;
    dodb_pool_run_chunks(RunChunk, chunks.data(), sizeof(Chunk), chunks.size(), nullptr);
    EXPECT_EQ(done.load(), 8);
    for (const Chunk& c : chunks) EXPECT_EQ(c.ranOn, std::this_thread::get_id());
}

TEST_F(Pool, NoWorkersNoRegistration) {
    // without a scheduler there are no worker threads
    CaptureStdout();
    DoDBExternalPool::Register();
    std::string log = GetCapturedStdout();
    EXPECT_EQ(log.find("DoDB external pool registered"), std::string::npos);
    dodb_pool_dispatch_fn d = nullptr;
    dodb_get_worker_pool(&d, nullptr, nullptr);
    EXPECT_EQ(d, nullptr);
}

std::atomic<int> g_innerRuns{0};
std::atomic<bool> g_nestedOnMain{false};
std::thread::id g_mainThread;
void InnerChunk(void*, void*) { g_innerRuns.fetch_add(1); }
// A chunk that drives DoDB's pool itself, as a help-drained job dispatching into DoDB.
void NestingChunk(void*, void*) {
    g_nestedOnMain = std::this_thread::get_id() == g_mainThread;
    DoDBExternalPool::Dispatch(nullptr, InnerChunk, nullptr, nullptr);
    DoDBExternalPool::WaitAll(nullptr);
}

TEST_F(Pool, ReenteredWaitIsReportedOnceAndLeavesTheListEmpty) {
    g_innerRuns = 0;
    g_nestedOnMain = false;
    JobScheduler::Init(1);
    DoDBExternalPool::Register();
    // Keep the only worker busy so that the waiting main thread runs the chunk itself.
    std::atomic<bool> started{false}, release{false};
    JobHandle gate = JobScheduler::SubmitNode(
        [&] {
            started = true;
            while (!release) std::this_thread::yield();
        },
        {}, AccessDecl{}, 0, JobLane::Frame);
    while (!started) std::this_thread::yield();
    g_mainThread = std::this_thread::get_id();
    CaptureStderr();
    DoDBExternalPool::Dispatch(nullptr, NestingChunk, nullptr, nullptr);
    DoDBExternalPool::WaitAll(nullptr);
    std::string log = GetCapturedStderr();
    release = true;
    JobScheduler::Wait(gate);
    ASSERT_TRUE(g_nestedOnMain.load()) << "the chunk was expected to run while the main thread helped";
    EXPECT_EQ(g_innerRuns.load(), 1);
    EXPECT_TRUE(DoDBExternalPool::Pending().empty());
    const std::string line = "[Jobs] DoDB pool wait() re-entered -- a help-drained job dispatched into DoDB. The outer "
                             "barrier is releasing early; kernels may still be running on columns DoDB is about to read.";
    size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
    // a plain wait afterwards is not a re-entry
    CaptureStderr();
    DoDBExternalPool::Dispatch(nullptr, InnerChunk, nullptr, nullptr);
    DoDBExternalPool::WaitAll(nullptr);
    EXPECT_EQ(GetCapturedStderr().find("re-entered"), std::string::npos);
}

}  // namespace
