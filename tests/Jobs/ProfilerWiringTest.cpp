// What the scheduler hands the profiler: worker thread names and one zone per job type,
// filed under the jobs category by the scheduler header's path.
#include "JobsTestSupport.h"

#include "Host/Profiler.h"

#include <set>
#include <string>
#include <vector>

namespace {

using namespace QvJobsTest;
using namespace Oskeldar::Quorvane;

// Runs empty jobs through three ways of submitting typed work and looks up the zones the profiler
// then holds, and reads worker thread names from inside running jobs. Zones are found by scanning
// all ids and comparing names, so a type registered twice gives two entries and a missing one
// gives none. Ids for which no info is returned are passed over.
std::vector<ZoneInfo> ZonesNamed(const std::string& name) {
    std::vector<ZoneInfo> out;
    for (size_t id = 0; id < Profiler::ZoneCount(); ++id) {
        ZoneInfo info;
        if (Profiler::GetZoneInfo(static_cast<uint16_t>(id), info) && info.name == name) out.push_back(info);
    }
    return out;
}

struct ZonedSingleJob : Jobs::Job {
    void Execute() override {}
};
struct ZonedLoopJob : ParallelForJob {
    void Execute(uint32_t) override {}
};
struct ZonedBuilderJob : ParallelForJob {
    void Execute(uint32_t) override {}
};

TEST_F(SchedulerTest, EachJobTypeRegistersOneZoneInTheJobsCategory) {
    JobScheduler::Init(2);
    // Later rounds must reuse the zone of the first. Each way of submitting has a job type of its
    // own, so a wrong count points to one path.
    for (int i = 0; i < 3; ++i) {
        JobScheduler::Wait(JobScheduler::SubmitJobImpl(ZonedSingleJob{}));
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(ZonedLoopJob{}, 100, 0));
        JobScheduler::Wait(JobScheduler::ParallelForBuilder<ZonedBuilderJob>(ZonedBuilderJob{}, 10).Submit());
    }
    for (const char* name : {"ZonedSingleJob", "ZonedLoopJob", "ZonedBuilderJob"}) {
        std::vector<ZoneInfo> zones = ZonesNamed(name);
        ASSERT_EQ(zones.size(), 1u) << name;
        EXPECT_EQ(zones[0].category, 8) << name;
    }
}

TEST_F(SchedulerTest, WorkersAreNamedByTheirIndex) {
    JobScheduler::Init(3);
    std::mutex m;
    std::set<std::string> names;
    std::atomic<int> arrived{0};
    std::vector<JobHandle> handles;
    Gate hold;
    const ShutdownBeforeLocals stop([&] { hold.Open(); });
    for (int i = 0; i < 3; ++i) {
        handles.push_back(JobScheduler::SubmitNode(
            [&] {
                {
                    std::lock_guard<std::mutex> lock(m);
                    names.insert(Profiler::CurrentThreadName());
                }
                // Counted after the name is stored, so three arrivals mean that every job's name
                // is in. The job then holds its worker, since a free one could take a second job
                // and leave another worker's name out.
                arrived.fetch_add(1);
                hold.WaitFor(60000ms);
            },
            {}, AccessDecl{}, 0, JobLane::Frame));
    }
    // Watch without helping, so that the three workers take one job each.
    ASSERT_TRUE(PollUntil([&] { return arrived.load() == 3; }, 30000ms));
    hold.Open();
    for (const JobHandle& h : handles) JobScheduler::Wait(h);
    EXPECT_EQ(names, (std::set<std::string>{"Worker 0", "Worker 1", "Worker 2"}));
}

}  // namespace
