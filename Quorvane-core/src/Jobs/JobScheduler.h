#pragma once
// The engine's job scheduler: a fixed set of worker threads that run submitted jobs
// after the jobs they depend on. Two lanes exist. Frame work goes to per-worker queues
// (the owner takes the newest entry, thieves the oldest); background work (loading,
// decoding, rasterising) waits in one shared first-in first-out queue, of which at most
// half of the workers run at once, at lowered thread priority.
//
// Jobs may declare the component types they read and write. When such a job starts, its
// declaration is compared with those of the jobs running at that moment; a write that
// meets another job's read or write is a data race the submitter failed to order with a
// dependency, and the process is stopped with a RACE line in the log. A job lends its
// access to the jobs its body submits (and theirs, down the line): a writer of T that
// splits its work into a loop over T and waits for it does not race with its own chunks.
//
// A waiting thread runs queued frame work; a waiting worker also runs queued background
// work when the frame lane has nothing it can run, so a frame job that waits for a
// background job finishes even with a single worker.
//
// Thread rules: Init and Shutdown on the main thread; submitting, waiting and the
// queries from any thread.
//
// The scheduler is one process-wide object: JobScheduler::Init at boot and
// JobScheduler::Shutdown at the end, both from the main thread. Without a scheduler every
// submission runs at once on the calling thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Host/Profiler.h"

namespace Oskeldar::Quorvane {

enum class JobLane : uint8_t {
    Frame = 0,       // per-worker queues
    Background = 1,  // shared queue, capped concurrency, lowered priority, redraw when done
};

// The component types a job reads and writes, by their run-time type information.
struct AccessDecl {
    std::vector<const std::type_info*> reads;
    std::vector<const std::type_info*> writes;

    template <typename... Ts> AccessDecl& Read() {
        (reads.push_back(&typeid(Ts)), ...);
        return *this;
    }
    template <typename... Ts> AccessDecl& Write() {
        (writes.push_back(&typeid(Ts)), ...);
        return *this;
    }
    bool Empty() const { return reads.empty() && writes.empty(); }
};

struct JobNode;
// Shared ownership of one job's node; an empty handle designates no job. The node lives
// as long as any handle, queue entry or dependent list refers to it.
using JobHandle = std::shared_ptr<JobNode>;

struct JobNode : std::enable_shared_from_this<JobNode> {
    std::atomic<int32_t> pending{0};  // submitter's hold + unfinished dependencies
    std::atomic<bool> done{false};
    std::function<void()> body;
    std::vector<JobHandle> dependents;  // guarded by mutex
    std::mutex mutex;
    std::condition_variable doneCv;
    std::vector<const std::type_info*> reads;
    std::vector<const std::type_info*> writes;
    uint64_t group = 0;  // chunks of one parallel loop share a key; 0 is no group
    JobLane lane = JobLane::Frame;
    std::weak_ptr<JobNode> parent;  // the job whose body submitted this one, if any
    // A parallel loop's completion: nothing to run, so whoever releases it finishes it at
    // once rather than queueing it and waking a worker for an empty body.
    bool join = false;

    bool IsDone() const { return done.load(std::memory_order_acquire); }

    // Puts a node whose pending count reached 0 on its lane's queue.
    static void Enqueue(const JobHandle& node);
    // Marks the node finished, wakes its waiters and releases its dependents.
    static void Complete(const JobHandle& node);
};

namespace Jobs {
class Job {
public:
    virtual ~Job() = default;
    virtual void Execute() = 0;
};
}  // namespace Jobs

class ParallelForJob {
public:
    virtual ~ParallelForJob() = default;
    virtual void Execute(uint32_t index) = 0;
};

// The body of a parallel loop's completion job: it only joins the chunks.
struct ParallelForCompletion {
    void operator()() const {}
};

// True when some type of a equals some type of b.
bool TypeSetsIntersect(const std::vector<const std::type_info*>& a,
                       const std::vector<const std::type_info*>& b);
// The types' readable names (demangled as the profiler does), joined by ", ".
std::string FormatTypeList(const std::vector<const std::type_info*>& types);

// Lowers the calling thread's scheduling priority for background work and puts it back
// afterwards. Linux lets an unprivileged thread raise its nice value but not lower it
// again, and a thread that entered SCHED_IDLE cannot leave it, so the mechanism is chosen
// once per process by trying it on a throw-away thread: a nice value 10 above the
// thread's own when that can be undone (privileged processes, or a generous
// RLIMIT_NICE), otherwise the SCHED_BATCH policy, which every thread may enter and leave
// (it keeps the CPU share but stops background work from preempting frame work on
// wake-up). Leave restores exactly what Enter changed, and only if Enter succeeded.
class ScopedBackgroundPriority {
public:
    enum class Mechanism : uint8_t { None = 0, Nice = 1, Batch = 2 };

    ScopedBackgroundPriority() = default;
    ~ScopedBackgroundPriority() { Leave(); }
    ScopedBackgroundPriority(const ScopedBackgroundPriority&) = delete;
    ScopedBackgroundPriority& operator=(const ScopedBackgroundPriority&) = delete;

    // Lowers the calling thread when lower is true; remembers whether that worked.
    void Enter(bool lower);
    // Restores what Enter changed; nothing when Enter did not lower.
    void Leave();
    bool Lowered() const { return saved_ != kNotLowered; }

    // The mechanism of this process (probed on first use).
    static Mechanism ProcessMechanism();
    // The nice step used by the Nice mechanism.
    static constexpr int kNiceStep = 10;

private:
    static constexpr int8_t kNotLowered = INT8_MIN;
    // The nice value to restore (Nice), 0 (Batch), or kNotLowered.
    int8_t saved_ = kNotLowered;
};
static_assert(sizeof(ScopedBackgroundPriority) == 1);

class JobScheduler {
public:
    // Creates the scheduler with n workers (0: hardware threads minus one, at least 1).
    // A second call while it exists does nothing.
    static void Init(uint32_t workerCount);
    // Runs every queued job, stops and joins the workers and destroys the scheduler.
    static void Shutdown();
    static unsigned WorkerCount();
    // The most background jobs that workers start concurrently; 0 without a scheduler.
    static int32_t BackgroundCap();

    // The hook that asks the host for a redraw (redraw request bits); the scheduler calls
    // it with 0x4 whenever a background job finishes. Null (the default) calls nothing.
    using RedrawRequestHook = void (*)(uint32_t bits);
    static void SetRedrawRequestHook(RedrawRequestHook hook);
    // Whether background jobs run lowered (the default). A host whose window waits for its
    // background work before its first frame (fonts, glyphs, pipelines) turns it off until
    // then: on a busy machine a lowered job is what the whole window waits for. The queue,
    // its cap and the redraw when done stay; a job already running keeps its priority.
    static void SetBackgroundLowered(bool lowered);
    static bool BackgroundLowered();
    // Passes bits to the hook (nothing without one); any thread.
    static void RequestRedraw(uint32_t bits);
    static constexpr uint32_t kRedrawBackgroundDone = 0x04;

    static JobHandle SubmitNode(std::function<void()> body, const std::vector<JobHandle>& deps,
                                const AccessDecl& access, uint64_t group, JobLane lane);

    template <typename T>
    static JobHandle SubmitJobImpl(T job, const std::vector<JobHandle>& deps = {},
                                   const AccessDecl& access = {}, JobLane lane = JobLane::Frame) {
        static_assert(std::is_base_of_v<Jobs::Job, T>, "jobs derive from Jobs::Job");
        RegisterZoneOnce<T>();
        auto shared = std::make_shared<T>(std::move(job));
        return SubmitNode([shared] { shared->Execute(); }, deps, access, 0, lane);
    }

    // Returns when the job is done, running queued work meanwhile (see above).
    static void Wait(const JobHandle& handle);

    // Parallel loops: one job per chunk of grain items (0: automatic) and one completion
    // job that finishes after every chunk; the returned handle is the completion job's.
    static JobHandle ScheduleParallelForImpl(std::function<void(uint32_t)> body, uint32_t count,
                                             uint32_t grain, const AccessDecl& access,
                                             const std::vector<JobHandle>& deps, JobLane lane);
    static uint32_t AutoGrain(uint32_t count);

    // Logs the RACE line for a starting job that conflicts with a running one, then ends
    // the process.
    static void ReportRace(const JobNode& newJob, const JobNode& running);

    template <typename T>
    static JobHandle ScheduleParallelFor(const T& job, uint32_t count, uint32_t grain,
                                         const AccessDecl& access = {}) {
        static_assert(std::is_base_of_v<ParallelForJob, T>, "loop bodies derive from ParallelForJob");
        RegisterZoneOnce<T>();
        return ScheduleParallelForImpl(WrapLoopBody(job), count, grain, access, {}, JobLane::Frame);
    }

    template <typename T>
    class ParallelForBuilder {
    public:
        ParallelForBuilder(T job, uint32_t count) : job_(std::move(job)), count_(count) {}
        ParallelForBuilder& Grain(uint32_t grain) { grain_ = grain; return *this; }
        ParallelForBuilder& Access(AccessDecl access) { access_ = std::move(access); return *this; }
        template <typename... Ts> ParallelForBuilder& Reads() { access_.Read<Ts...>(); return *this; }
        template <typename... Ts> ParallelForBuilder& Writes() { access_.Write<Ts...>(); return *this; }
        ParallelForBuilder& DependsOn(JobHandle dep) { deps_.push_back(std::move(dep)); return *this; }
        ParallelForBuilder& DependsOn(const std::vector<JobHandle>& deps) {
            deps_.insert(deps_.end(), deps.begin(), deps.end());
            return *this;
        }
        ParallelForBuilder& Lane(JobLane lane) { lane_ = lane; return *this; }
        JobHandle Submit() {
            static_assert(std::is_base_of_v<ParallelForJob, T>, "loop bodies derive from ParallelForJob");
            RegisterZoneOnce<T>();
            return ScheduleParallelForImpl(WrapLoopBody(job_), count_, grain_, access_, deps_, lane_);
        }

    private:
        T job_;
        uint32_t count_;
        uint32_t grain_ = 0;
        AccessDecl access_;
        std::vector<JobHandle> deps_;
        JobLane lane_ = JobLane::Frame;
    };

private:
    // Each job type gets its profiler zone the first time it is submitted; the path is
    // this header's, which files the zone under the jobs category.
    template <typename T> static void RegisterZoneOnce() {
        static const uint16_t zone = Profiler::ZoneForTypeName(typeid(T).name(), __FILE__);
        (void)zone;
    }
    // A copy of the job shared by every chunk; Execute is called concurrently on distinct
    // indexes.
    template <typename T> static std::function<void(uint32_t)> WrapLoopBody(const T& job) {
        auto shared = std::make_shared<T>(job);
        return [shared](uint32_t index) { shared->Execute(index); };
    }
};

namespace Detail {
// Workers for Init(0) on a machine with the given number of hardware threads.
uint32_t WorkerCountForHardwareThreads(unsigned hardwareThreads);
// The background cap for n workers.
int32_t BackgroundCapForWorkers(uint32_t workers);
// The node whose body the calling thread is running, null outside jobs.
JobNode* RunningNode();
// Overrides the probed priority mechanism (a ScopedBackgroundPriority::Mechanism value);
// -1 returns to the probed one.
void ForceBackgroundPriorityMechanism(int mechanism);
// Nodes submitted since the process started (chunks, loop completions and single jobs;
// inline ones too), for tests that count a graph's jobs.
uint64_t SubmittedNodeCount();
// Nodes put on a queue since the process started (a loop's completion never is).
uint64_t QueuedNodeCount();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane
