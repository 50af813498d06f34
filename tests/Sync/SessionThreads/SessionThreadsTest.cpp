// A test transport on its own thread pushing events, baseline images, deltas,
// acknowledgements, grants and settings in a random order while the main thread runs
// ten thousand session steps and then shuts the session down.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Ecs/EntityIds.h"
#include "Support/EngineTestSupport.h"
#include "Sync/BaselineWriter.h"
#include "Sync/CommitResults.h"
#include "Sync/Session/TestTransport.h"
#include "Sync/SyncFixture.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;

namespace {

// Runs the SyncSession singleton against a second thread and checks what the stepping thread sees.
// Input travels one way: a transport thread adds events, images, deltas and acks to the session
// under its mutex, and Step on the test's thread takes them in. Two tests place a single change at
// a chosen moment, while the last lets a random feeder run freely. The session, the id reserve and
// the drain latch are shared by the whole process, so the fixture resets all three after a test.
class Feeder final : public SyncTransport {
public:
    explicit Feeder(std::vector<uint8_t> image) : image_(std::move(image)) {}
    // Only raises a flag that Run polls. The caller already holds the session mutex here, so
    // locking it again would deadlock.
    void Stop() override { stop_.store(true); }  // under the session mutex
    void Start() {
        SyncSession& s = SyncSession::Instance();
        // Held until Start returns, so the new thread cannot queue anything before the welcome,
        // the transport pointer and the thread handle are all in place.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.events.push_back({kWelcome, SyncState::Connecting, 17, 3, "hi"});
        s.transport = this;
        // The session owns the thread but the feeder owns the code it runs, so Shutdown has to
        // join it before the feeder goes out of scope.
        s.transport_thread = std::thread([this] { Run(); });
    }
    std::atomic<uint64_t> pushed{0};

private:
    void Run() {
        std::mt19937 random(12345);
        SyncSession& s = SyncSession::Instance();
        uint64_t lsn = 100, grant = uint64_t(1) << 36;
        while (!stop_.load() && !s.stop_requested.load()) {
            const uint32_t pick = random() % 8;
            if (pick == 7) {
                // Called without the session mutex, so a grant can arrive while the main thread is
                // allocating. Each block of 16 starts where the last one ended.
                GrantedIdReserve::Instance().Grant(grant, grant + 16);
                grant += 16;
            } else {
                std::lock_guard<std::mutex> lock(s.mutex);
                switch (pick) {
                case 0: s.events.push_back({kStateChanged, SyncState::Live, 0, 0, "ok ?token=x"}); break;
                case 1:
                    if (s.baseline_stage != BaselineStage::Pending) {
                        s.baseline_image = image_;
                        s.baseline_lsn = ++lsn;
                        s.baseline_stage = BaselineStage::Pending;
                    }
                    break;
                case 2: s.incoming_cell_deltas.push_back({++lsn, {{"T", 1 + random() % 3, {{"hp", std::string(4, 'a')}}}}}); break;
                case 3: s.incoming_row_deltas.push_back({++lsn, {RowOp{1, {"T", 1 + random() % 3, {}}}}}); break;
                case 4: s.incoming_acks.push_back({random() % 5, uint8_t(random() % 11), lsn}); break;
                // The values 0 to 5 include 4, which the first test shows to switch allocation to
                // the reserve, so the source of ids can change from step to step.
                case 5: s.status.protocol_version = uint16_t(random() % 6); break;
                default:
                    s.intent_counter_level = uint16_t(random() % 4);
                    s.unsaved_work_policy = UnsavedWorkPolicy(random() % 3);
                    break;
                }
            }
            ++pushed;
            std::this_thread::yield();
        }
    }
    std::vector<uint8_t> image_;
    std::atomic<bool> stop_{false};
};

class SessionThreads : public synctest::SyncStore {
protected:
    // The latch goes first, so that no drain during Shutdown calls into a finished test. The
    // reserve is emptied so that unused ids do not reach the next test.
    void TearDown() override {
        SyncSession::drain_latch_for_tests = nullptr;
        SyncSession::Shutdown();
        GrantedIdReserve::Instance().Clear();
        SyncStore::TearDown();
    }
    // A member, so that TearDown stops and joins it before it is destroyed.
    synctest::TestTransport transport;
};

// Follows a version change made inside DrainEvents. The drain alone leaves allocation on the
// counter; the next Step takes up the version and turns to the granted ids.
TEST_F(SessionThreads, AVersionSetDuringADrainReachesTheNextStepsGrantMode) {
    SyncSession::Shutdown();
    // 2^37 lies far above what the counter hands out here, so the range of an id tells which
    // source it came from.
    const uint64_t first = uint64_t(1) << 37;
    GrantedIdReserve::Instance().Grant(first, first + 8);
    transport.Start();
    SyncSession& s = SyncSession::Instance();
    transport.Do([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.events.push_back({kWelcome, SyncState::Connecting, 17, 3, ""});
    });
    static synctest::TestTransport* latch_transport = nullptr;
    latch_transport = &transport;
    SyncSession::drain_latch_for_tests = [] {
        latch_transport->Do([] {
            SyncSession& session = SyncSession::Instance();
            std::lock_guard<std::mutex> lock(session.mutex);
            session.status.protocol_version = 4;
        });
    };
    QvTest::CaptureLog([] { SyncSession::DrainEvents(); });
    SyncSession::drain_latch_for_tests = nullptr;
    ASSERT_EQ(SyncSession::SnapshotStatus().protocol_version, 4u);
    const uint64_t counted = AllocateEntityId(1);
    EXPECT_FALSE(counted >= first && counted < first + 8) << "no grant mode before the step";
    QvTest::CaptureLog([] { SyncSession::Step(); });
    const uint64_t granted = AllocateEntityId(1);
    EXPECT_TRUE(granted >= first && granted < first + 8) << granted;
    EXPECT_EQ(transport.Stops(), 0) << "a Connecting session keeps its transport";
}

TEST_F(SessionThreads, ASessionGoingOfflineStopsItsTransportOnceUnderTheMutex) {
    SyncSession::Shutdown();
    SyncSession& s = SyncSession::Instance();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Shutdown leaves the state Offline, so Live is set by hand before a transport is
        // attached; the first step must find a session that keeps it.
        s.status.state = SyncState::Live;
    }
    bool held = false;
    transport.in_stop = [&] {
        // Another thread cannot take the session mutex while Stop() runs.
        std::thread probe([&] {
            // Tried from a second thread because try_lock on a std::mutex its own thread already
            // holds is undefined. Failure to get it is taken as held.
            held = !s.mutex.try_lock();
            if (!held) s.mutex.unlock();
        });
        probe.join();
    };
    transport.Start();
    QvTest::CaptureLog([] { SyncSession::Step(); });
    EXPECT_EQ(transport.Stops(), 0) << "a Live session keeps its transport";
    transport.Do([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.events.push_back({kStateChanged, SyncState::Offline, 0, 0, "closed"});
    });
    const std::string log = QvTest::CaptureLog([] { SyncSession::Step(); });
    EXPECT_EQ(transport.Stops(), 1) << log;
    EXPECT_TRUE(held) << "stop is called under the session mutex";
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        EXPECT_FALSE(s.transport_thread.joinable()) << "joined and taken out of the record";
        EXPECT_EQ(s.transport, nullptr);
    }
    EXPECT_EQ(SyncSession::SnapshotStatus().last_error, "closed");
    QvTest::CaptureLog([] { SyncSession::Step(); });
    EXPECT_EQ(transport.Stops(), 1) << "stopped once";
}

TEST_F(SessionThreads, TenThousandStepsAgainstAFeedingTransport) {
    synctest::MustSql("CREATE TABLE T (entity_id UINT64, hp INT)");
    for (uint64_t e : {1, 2, 3}) scenerowstest::Insert("T", e, 2);
    SnapshotTableSet set;
    ASSERT_TRUE(SnapshotTableSet::CaptureTables({"T"}, set).ok);
    SyncSession::Shutdown();
    Feeder feeder(synctest::WriteImage(set));
    feeder.Start();
    uint64_t created = 0;
    SyncStatus before;
    bool running = false;
    QvTest::CaptureLog([&] {
        // Ten thousand steps at least, and on until the feeder has been heard from: its
        // thread may start late on a loaded machine.
        auto fed = [&] {
            const SyncStatus st = SyncSession::SnapshotStatus();
            return feeder.pushed.load() >= 1000 && st.baseline_applied &&
                   st.cell_deltas_applied + st.row_deltas_applied > 0;
        };
        // fed() is evaluated only once i reaches 10000, because || stops at the first true
        // operand.
        for (int i = 0; i < 10000 || !fed(); ++i) {
            SyncSession::Step();
            if (AllocateEntityId(1) != 0) ++created;  // the counter or the reserve, as the step chose
        }
        // Taken before Shutdown, which resets the status: afterwards the version is 0 and the
        // state Offline.
        before = SyncSession::SnapshotStatus();
        {
            SyncSession& s = SyncSession::Instance();
            std::lock_guard<std::mutex> lock(s.mutex);
            running = s.transport_thread.joinable();
        }
        SyncSession::Shutdown();
    });
    EXPECT_TRUE(running) << "the session never dropped to Offline, so the transport ran throughout";
    EXPECT_TRUE(before.baseline_applied);
    EXPECT_GT(before.cell_deltas_applied + before.row_deltas_applied, 0u);
    EXPECT_GE(feeder.pushed.load(), 1000u);
    EXPECT_GT(created, 0u);
    const SyncStatus st = SyncSession::SnapshotStatus();
    EXPECT_EQ(st.state, SyncState::Offline);
    EXPECT_EQ(st.protocol_version, 0u);
    SyncSession& s = SyncSession::Instance();
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_FALSE(s.transport_thread.joinable());
    // The feeder may push right up to its join, so the queues have to be empty once its thread is
    // done.
    EXPECT_TRUE(s.events.empty() && s.incoming_cell_deltas.empty() && s.incoming_acks.empty());
    EXPECT_EQ(s.baseline_stage, BaselineStage::None);
}

}  // namespace
