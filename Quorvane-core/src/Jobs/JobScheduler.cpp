/*
 * Runs jobs on a fixed set of worker threads, ordered by dependencies and split into a frame lane
 * and a capped background lane. SubmitNodeOf counts a node's unfinished dependencies; whichever
 * thread drops that count to zero calls EnqueueNode, which puts the node in a worker's queue or in
 * the shared background queue. Workers loop through TakeJob and RunJob, and CompleteNode then
 * releases the dependents, which closes the circle. A thread in Wait runs queued jobs instead of
 * just blocking. The queues and counters hang off g_state, set by Init and cleared by Shutdown;
 * while it is null, submitted jobs run inline.
 */
#include "Jobs/JobScheduler.h"

#include "Host/Log.h"
#include "Host/ThreadFlags.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Oskeldar::Quorvane {
namespace {

// One per worker, each allocated on its own and padded so that two queues never share a
// cache line.
struct alignas(64) WorkerQueue {
    std::mutex mutex;
    std::deque<JobHandle> entries;
};
static_assert(alignof(WorkerQueue) == 64 && sizeof(WorkerQueue) >= 128 && sizeof(WorkerQueue) % 64 == 0);

// The queued counters change only while the matching queue's mutex is held, so they never fall
// below zero. They are atomics so that WorkAvailable can read them without taking a queue lock.
struct alignas(64) SchedulerState {
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<WorkerQueue>> queues;
    std::unique_ptr<WorkerQueue> sharedQueue = std::make_unique<WorkerQueue>();
    std::atomic<int32_t> queuedShared{0};
    std::atomic<int32_t> runningShared{0};
    int32_t sharedCap = 1;
    std::atomic<int32_t> roundRobin{0};
    std::atomic<int32_t> queuedLocal{0};
    std::atomic<int32_t> runningFrame{0};
    std::atomic<int32_t> sleepers{0};
    std::mutex sleepMutex;
    std::condition_variable sleepCv;
    std::atomic<bool> stopping{false};
    // Jobs with declared accesses that passed the race check and have not finished.
    std::mutex accessMutex;
    // Raw pointers: RunJob removes its node before it lets go of the handle that keeps the node
    // alive.
    std::vector<JobNode*> runningAccess;
};

std::atomic<SchedulerState*> g_state{nullptr};
std::mutex g_lifecycleMutex;
std::atomic<JobScheduler::RedrawRequestHook> g_redrawHook{nullptr};
std::atomic<bool> g_lowerBackground{true};
std::atomic<uint64_t> g_groupCounter{0};
std::atomic<uint64_t> g_submittedNodes{0};
std::atomic<uint64_t> g_queuedNodes{0};
// Every reported race ends the process; nothing turns this off.
bool g_abortOnRace = true;

// Index into SchedulerState::queues on a worker thread, -1 on any other thread. Enqueueing,
// stealing and waiting all branch on it.
thread_local int32_t tlsWorkerIndex = -1;
thread_local bool tlsMaySpin = false;
thread_local JobNode* tlsRunningNode = nullptr;

constexpr int kSpinIterations = 4000;
constexpr int kSpinYieldEvery = 128;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Something a worker could take right now (or the scheduler is stopping).
bool WorkAvailable(const SchedulerState& s) {
    // Background work counts only while a slot under the cap is free, the same test TryPopShared
    // makes. Without it, a worker at the cap would be told of work it is then refused, and would
    // loop instead of sleeping.
    return s.queuedLocal.load() > 0 || s.stopping.load() ||
           (s.queuedShared.load() > 0 && s.runningShared.load() < s.sharedCap);
}

void WakeOne(SchedulerState& s) {
    // The caller has already raised a queued counter, and a sleeper raises sleepers before it
    // reads those counters. With both sequentially consistent, either this load sees the sleeper
    // or the sleeper sees the work, so skipping the lock loses no wake-up.
    if (s.sleepers.load() == 0) return;
    // Taking and dropping the lock orders this after a sleeper's check of the queues; the
    // notify after the unlock spares the woken worker blocking at once on the lock held here.
    { std::lock_guard<std::mutex> lock(s.sleepMutex); }
    s.sleepCv.notify_one();
}

void CompleteNode(SchedulerState& s, const JobHandle& node);

// Called once per node, by the thread that brought its pending count to zero.
void EnqueueNode(SchedulerState& s, const JobHandle& node) {
    // A join node has nothing to run: it completes on the spot and takes no queue slot. This can
    // recurse through CompleteNode when one join releases another.
    if (node->join) {
        CompleteNode(s, node);
        return;
    }
    g_queuedNodes.fetch_add(1, std::memory_order_relaxed);
    if (node->lane == JobLane::Background) {
        {
            std::lock_guard<std::mutex> lock(s.sharedQueue->mutex);
            s.sharedQueue->entries.push_back(node);
            s.queuedShared.fetch_add(1);
        }
        // At the cap nobody is woken, since a woken worker could not take the job. It is picked up
        // when a running background job ends.
        if (s.queuedShared.load() > 0 && s.runningShared.load() < s.sharedCap) WakeOne(s);
        return;
    }
    const uint32_t n = static_cast<uint32_t>(s.queues.size());
    uint32_t target;
    if (tlsWorkerIndex >= 0) {
        // A worker keeps what it releases in its own queue, where it takes the newest entry first;
        // idle workers steal from the other end.
        target = static_cast<uint32_t>(tlsWorkerIndex);
    } else {
        // The cast comes before the modulo, so a counter that has wrapped to negative still gives
        // a valid index.
        target = static_cast<uint32_t>(s.roundRobin.fetch_add(1)) % n;
    }
    WorkerQueue& q = *s.queues[target];
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.entries.push_back(node);
        s.queuedLocal.fetch_add(1);
    }
    WakeOne(s);
}

void CompleteNode(SchedulerState& s, const JobHandle& node) {
    std::vector<JobHandle> released;
    {
        // Setting done and emptying the list under one lock pairs with SubmitNodeOf, which tests
        // done and appends under the same lock. A new dependent is either in the list taken here
        // or sees done; it cannot fall between.
        std::lock_guard<std::mutex> lock(node->mutex);
        node->done.store(true, std::memory_order_release);
        released.swap(node->dependents);
    }
    node->doneCv.notify_all();
    for (const JobHandle& d : released) {
        // Only the thread that takes the count from 1 to 0 enqueues, so a node with several
        // dependencies finishing at once is still queued once.
        if (d->pending.fetch_sub(1) == 1) EnqueueNode(s, d);
    }
    if (node->lane == JobLane::Background) {
        // The slot is given back after the dependents are queued. With a cap of 1, a background
        // dependent queued above finds the cap still full and wakes nobody; the worker finishing
        // here then takes it in its own next pass. A thread that is not a worker has no such pass,
        // so it wakes one.
        s.runningShared.fetch_sub(1);
        if (tlsWorkerIndex < 0) WakeOne(s);
    }
}

JobHandle TakeFront(SchedulerState& s, WorkerQueue& q) {
    JobHandle h = std::move(q.entries.front());
    q.entries.pop_front();
    s.queuedLocal.fetch_sub(1);
    return h;
}

JobHandle TakeBack(SchedulerState& s, WorkerQueue& q) {
    JobHandle h = std::move(q.entries.back());
    q.entries.pop_back();
    s.queuedLocal.fetch_sub(1);
    return h;
}

// Never blocks: a busy queue counts as empty. Never looks at the shared queue.
JobHandle TryPopOrSteal(SchedulerState& s) {
    const uint32_t n = static_cast<uint32_t>(s.queues.size());
    const int32_t self = tlsWorkerIndex;
    if (self >= 0) {
        WorkerQueue& own = *s.queues[static_cast<uint32_t>(self)];
        std::unique_lock<std::mutex> lock(own.mutex, std::try_to_lock);
        if (lock.owns_lock() && !own.entries.empty()) return TakeBack(s, own);
    }
    const uint32_t start = self >= 0 ? static_cast<uint32_t>(self) : static_cast<uint32_t>(s.roundRobin.load());
    // Starts at the neighbour and ends at the starting queue: with 4 queues and self = 1 the order
    // is 2, 3, 0, 1. Different starting points keep thieves from all meeting at queue 0.
    for (uint32_t i = 1; i <= n; ++i) {
        WorkerQueue& victim = *s.queues[(start + i) % n];
        std::unique_lock<std::mutex> lock(victim.mutex, std::try_to_lock);
        if (lock.owns_lock() && !victim.entries.empty()) return TakeFront(s, victim);
    }
    return {};
}

// Moves a background job from queued to running; CompleteNode later gives the running slot back.
// Callers that pass respectCap = false can push runningShared above the cap, which is why the
// tests use >= and not ==.
JobHandle TryPopShared(SchedulerState& s, bool respectCap) {
    if (respectCap && (s.queuedShared.load() == 0 || s.runningShared.load() >= s.sharedCap)) return {};
    WorkerQueue& q = *s.sharedQueue;
    std::lock_guard<std::mutex> lock(q.mutex);
    // The cap is tested again under the lock. With a cap of 2 and one job running, two workers can
    // both pass the first test; the second to get the lock sees 2 running and backs off.
    if (q.entries.empty() || (respectCap && s.runningShared.load() >= s.sharedCap)) return {};
    JobHandle h = std::move(q.entries.front());
    q.entries.pop_front();
    s.queuedShared.fetch_sub(1);
    s.runningShared.fetch_add(1);
    return h;
}

// After stopping is set: every queued job is run before the workers end, background
// jobs without the cap.
JobHandle DrainForShutdown(SchedulerState& s) {
    for (auto& q : s.queues) {
        std::lock_guard<std::mutex> lock(q->mutex);
        if (!q->entries.empty()) return TakeBack(s, *q);
    }
    return TryPopShared(s, false);
}

// Worker threads only, since it indexes the queues by tlsWorkerIndex. Returns an empty handle only
// when the scheduler is stopping and nothing is left to drain, which ends the worker.
JobHandle TakeJob(SchedulerState& s) {
    WorkerQueue& own = *s.queues[static_cast<uint32_t>(tlsWorkerIndex)];
    for (;;) {
        {
            // A blocking lock, unlike in TryPopOrSteal, so a thief holding this queue for a moment
            // does not make the worker pass over its own work.
            std::lock_guard<std::mutex> lock(own.mutex);
            if (!own.entries.empty()) return TakeBack(s, own);
        }
        if (JobHandle h = TryPopOrSteal(s)) return h;
        if (JobHandle h = TryPopShared(s, true)) return h;
        if (s.stopping.load()) return DrainForShutdown(s);

        // Spin only right after frame work and only while some frame job still runs: it
        // may release dependents any moment, and a sleep and wake-up costs more.
        // The spin yields now and then: on a core another runnable thread wants, that thread
        // runs instead of this one's pauses; on an idle core the yield returns at once.
        int budget = tlsMaySpin ? kSpinIterations : 0;
        // One spin per finished frame job: a worker that finds nothing in this pass sleeps in the
        // next. A full spin is 4000 rounds, of which 31 yield.
        tlsMaySpin = false;
        bool retry = false;
        for (int k = 0; k < budget; ++k) {
            if (k % kSpinYieldEvery == kSpinYieldEvery - 1)
                std::this_thread::yield();
            else
                CpuPause();
            if (WorkAvailable(s)) {
                retry = true;
                break;
            }
            if (s.runningFrame.load() == 0) break;
        }
        if (retry) continue;

        std::unique_lock<std::mutex> lock(s.sleepMutex);
        // Raised before the queues are checked, as WakeOne relies on. If the steal pass failed
        // only because a queue was locked, queuedLocal is still above zero, so the wait is skipped
        // and the loop tries again.
        s.sleepers.fetch_add(1);
        while (!WorkAvailable(s)) s.sleepCv.wait(lock);
        s.sleepers.fetch_sub(1);
    }
}

// True when `candidate` submitted `node`, or submitted a job that did, and so on.
bool IsAncestor(const JobNode* candidate, const JobNode& node) {
    // Parents are held weakly, so the walk ends at the first ancestor that no longer exists. A
    // registered job is still running and alive, so it can be matched by address.
    for (std::shared_ptr<JobNode> p = node.parent.lock(); p; p = p->parent.lock())
        if (p.get() == candidate) return true;
    return false;
}

// Check and registration share one lock, so of two clashing jobs that start together, the later
// one finds the earlier. Two jobs that only read the same type do not clash.
void CheckAndRegisterAccess(SchedulerState& s, JobNode* node) {
    std::lock_guard<std::mutex> lock(s.accessMutex);
    for (JobNode* r : s.runningAccess) {
        // Chunks of one parallel loop declare the same accesses and carry the same group number,
        // so they are not compared with each other. Group 0 means no group.
        if (node->group != 0 && node->group == r->group) continue;
        // A job that waits for jobs it submitted is still registered while they run, and must not
        // be reported against them.
        if (IsAncestor(r, *node)) continue;
        if (TypeSetsIntersect(node->writes, r->writes) || TypeSetsIntersect(node->writes, r->reads) ||
            TypeSetsIntersect(node->reads, r->writes)) {
            JobScheduler::ReportRace(*node, *r);
        }
    }
    s.runningAccess.push_back(node);
}

void UnregisterAccess(SchedulerState& s, JobNode* node) {
    std::lock_guard<std::mutex> lock(s.accessMutex);
    auto& list = s.runningAccess;
    list.erase(std::remove(list.begin(), list.end(), node), list.end());
}

// Running and submitting job nodes count as nested work of the calling thread.
struct NestedWork {
    NestedWork() { ThreadLocalDepthEnter(); }
    ~NestedWork() { ThreadLocalDepthLeave(); }
};

void RunBodyCatching(JobNode& node) {
    NestedWork nested;
    // Wait can run another job inside this one's body, so the outer node is saved and put back.
    // Otherwise jobs submitted after the Wait would get the wrong parent.
    JobNode* outer = tlsRunningNode;
    tlsRunningNode = &node;
    try {
        node.body();
    } catch (const std::exception& e) {
        LogLine::BeginError() << "[JobScheduler] job threw std::exception: " << e.what()
                              << " -- completing its node to keep the scheduler live.";
    } catch (...) {
        LogLine::BeginError() << "[JobScheduler] job threw a non-std exception"
                              << " -- completing its node to keep the scheduler live.";
    }
    tlsRunningNode = outer;
}

void RunJob(SchedulerState& s, const JobHandle& h) {
    JobNode& node = *h;
    const bool background = node.lane == JobLane::Background;
    ScopedBackgroundPriority priority;
    priority.Enter(background && g_lowerBackground.load(std::memory_order_relaxed));
    if (!background) s.runningFrame.fetch_add(1);
    const bool checked = !node.reads.empty() || !node.writes.empty();
    if (checked) CheckAndRegisterAccess(s, &node);
    RunBodyCatching(node);
    // Must come before CompleteNode: a dependent may start on another worker at once and would be
    // reported as racing with this finished job.
    if (checked) UnregisterAccess(s, &node);
    tlsMaySpin = !background;
    CompleteNode(s, h);
    if (background) {
        if (JobScheduler::RedrawRequestHook hook = g_redrawHook.load()) hook(JobScheduler::kRedrawBackgroundDone);
    } else {
        // Lowered after CompleteNode, so that spinning workers do not give up before the released
        // dependents are in a queue.
        s.runningFrame.fetch_sub(1);
    }
    priority.Leave();
}

void WorkerMain(SchedulerState* s, uint32_t index) {
    // Set first, because TakeJob uses it to find this worker's queue.
    tlsWorkerIndex = static_cast<int32_t>(index);
    char name[32];
    std::snprintf(name, sizeof name, "Worker %u", index);
    Profiler::SetThreadName(name);
    for (;;) {
        JobHandle h = TakeJob(*s);
        if (!h) break;
        RunJob(*s, h);
    }
    tlsWorkerIndex = -1;
}

// Used when there is no scheduler. The body runs on the submitting thread without the access
// check; an exception is logged, and the caller still marks the node done.
void RunInline(JobNode& node) {
    NestedWork nested;
    JobNode* outer = tlsRunningNode;
    tlsRunningNode = &node;
    try {
        node.body();
    } catch (const std::exception& e) {
        LogLine::BeginError() << "[JobScheduler] inline job threw std::exception: " << e.what();
    } catch (...) {
        LogLine::BeginError() << "[JobScheduler] inline job threw a non-std exception.";
    }
    tlsRunningNode = outer;
}

// ---- thread priority ----

pid_t CurrentTid() { return static_cast<pid_t>(::gettid()); }

// The nice value of the calling thread, or INT32_MIN when it cannot be read.
int32_t CurrentNice() {
    // -1 is also a valid nice value, so errno is cleared first and decides whether the call
    // failed.
    errno = 0;
    int v = ::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()));
    if (v == -1 && errno != 0) return INT32_MIN;
    return v;
}

bool SetNice(int32_t v) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentTid()), v) == 0; }

bool SetPolicy(int policy) {
    sched_param p{};
    // SCHED_OTHER and SCHED_BATCH both require a static priority of 0.
    p.sched_priority = 0;
    return ::pthread_setschedparam(::pthread_self(), policy, &p) == 0;
}

int CurrentPolicy() {
    int policy = -1;
    sched_param p{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &p) != 0) return -1;
    return policy;
}

// Runs on a throw-away thread: a probe that cannot undo its change leaves no trace.
ScopedBackgroundPriority::Mechanism ProbeMechanism() {
    using M = ScopedBackgroundPriority::Mechanism;
    M result = M::None;
    try {
        std::thread probe([&result] {
            int32_t base = CurrentNice();
            if (base != INT32_MIN) {
                int32_t lowered = std::min<int32_t>(base + ScopedBackgroundPriority::kNiceStep, 19);
                if (lowered > base && SetNice(lowered)) {
                    // Being able to lower the priority is not enough: without the right to raise
                    // it again, a worker would stay slow after its first background job. Nice is
                    // chosen only if the old value really comes back; otherwise the batch policy
                    // gets the same test.
                    if (SetNice(base) && CurrentNice() == base) {
                        result = M::Nice;
                        return;
                    }
                }
            }
            if (CurrentPolicy() == SCHED_OTHER && SetPolicy(SCHED_BATCH)) {
                if (SetPolicy(SCHED_OTHER) && CurrentPolicy() == SCHED_OTHER) result = M::Batch;
            }
        });
        probe.join();
    } catch (const std::system_error&) {
        result = M::None;
    }
    return result;
}

std::atomic<int> g_mechanismOverride{-1};

// The sentinel stored for the Batch mechanism; never a nice value.
constexpr int8_t kSavedBatch = 127;

}  // namespace

// ---- free helpers ----

bool TypeSetsIntersect(const std::vector<const std::type_info*>& a, const std::vector<const std::type_info*>& b) {
    for (const std::type_info* x : a) {
        for (const std::type_info* y : b) {
            // Compared by value, not by address, since one type can have several type_info objects
            // across shared libraries.
            if (x && y && *x == *y) return true;
        }
    }
    return false;
}

std::string FormatTypeList(const std::vector<const std::type_info*>& types) {
    std::string out;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ", ";
        if (types[i]) out += Profiler::ReadableTypeName(types[i]->name());
    }
    return out;
}

// ---- ScopedBackgroundPriority ----

ScopedBackgroundPriority::Mechanism ScopedBackgroundPriority::ProcessMechanism() {
    int forced = g_mechanismOverride.load();
    if (forced >= 0) return static_cast<Mechanism>(forced);
    // Probed once, on first use; the static's initialization is thread-safe. A forced value
    // returns earlier and skips the probe.
    static const Mechanism probed = ProbeMechanism();
    return probed;
}

void ScopedBackgroundPriority::Enter(bool lower) {
    if (!lower || Lowered()) return;
    switch (ProcessMechanism()) {
    case Mechanism::Nice: {
        int32_t current = CurrentNice();
        if (current == INT32_MIN) return;
        int32_t lowered = std::min<int32_t>(current + kNiceStep, 19);
        // Saved only if the change succeeded, so Leave undoes nothing that did not happen. At nice
        // 19 the minimum gives 19 again, and the thread counts as not lowered.
        if (lowered > current && SetNice(lowered)) saved_ = static_cast<int8_t>(current);
        return;
    }
    case Mechanism::Batch:
        if (CurrentPolicy() == SCHED_OTHER && SetPolicy(SCHED_BATCH)) saved_ = kSavedBatch;
        return;
    case Mechanism::None:
        return;
    }
}

void ScopedBackgroundPriority::Leave() {
    if (!Lowered()) return;
    if (saved_ == kSavedBatch) {
        SetPolicy(SCHED_OTHER);
    } else {
        SetNice(saved_);
    }
    saved_ = kNotLowered;
}

// ---- JobNode ----

void JobNode::Enqueue(const JobHandle& node) {
    if (SchedulerState* s = g_state.load(std::memory_order_acquire)) EnqueueNode(*s, node);
}

void JobNode::Complete(const JobHandle& node) {
    if (SchedulerState* s = g_state.load(std::memory_order_acquire)) {
        CompleteNode(*s, node);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(node->mutex);
        node->done.store(true, std::memory_order_release);
    }
    node->doneCv.notify_all();
}

// ---- JobScheduler ----

void JobScheduler::Init(uint32_t workerCount) {
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    if (g_state.load()) return;
    uint32_t n = workerCount == 0 ? Detail::WorkerCountForHardwareThreads(std::thread::hardware_concurrency())
                                  : workerCount;
    auto* s = new SchedulerState();
    s->sharedCap = Detail::BackgroundCapForWorkers(n);
    s->queues.reserve(n);
    for (uint32_t i = 0; i < n; ++i) s->queues.push_back(std::make_unique<WorkerQueue>());
    // Probe the priority mechanism now rather than inside the first background job.
    (void)ScopedBackgroundPriority::ProcessMechanism();
    // The queues are complete before this point, because they are read without a lock from here
    // on. Publishing before the threads start means a job submitted meanwhile is queued rather
    // than run inline.
    g_state.store(s, std::memory_order_release);
    try {
        s->threads.reserve(n);
        for (uint32_t i = 0; i < n; ++i) s->threads.emplace_back(WorkerMain, s, i);
    } catch (...) {
        {
            // Holding sleepMutex keeps the flag from changing between a worker's check and its
            // wait, where the notify would be missed. The workers already started are joined
            // before the state they use is deleted.
            std::lock_guard<std::mutex> lock(s->sleepMutex);
            s->stopping.store(true);
        }
        s->sleepCv.notify_all();
        for (std::thread& t : s->threads) t.join();
        g_state.store(nullptr);
        delete s;
        throw;
    }
}

// Runs what is queued, then joins the workers. It must not be called from a job on a worker, since
// a thread cannot join itself, and other threads must be done with the scheduler, because they
// read g_state without this lock.
void JobScheduler::Shutdown() {
    std::lock_guard<std::mutex> lifecycle(g_lifecycleMutex);
    SchedulerState* s = g_state.load();
    if (!s) return;
    {
        std::lock_guard<std::mutex> lock(s->sleepMutex);
        s->stopping.store(true);
    }
    s->sleepCv.notify_all();
    for (std::thread& t : s->threads) t.join();
    // Cleared only after the join, so jobs run during the drain can still submit and release
    // others.
    g_state.store(nullptr, std::memory_order_release);
    delete s;
}

unsigned JobScheduler::WorkerCount() {
    SchedulerState* s = g_state.load(std::memory_order_acquire);
    return s ? static_cast<unsigned>(s->queues.size()) : 0u;
}

int32_t JobScheduler::BackgroundCap() {
    SchedulerState* s = g_state.load(std::memory_order_acquire);
    return s ? s->sharedCap : 0;
}

void JobScheduler::SetRedrawRequestHook(RedrawRequestHook hook) { g_redrawHook.store(hook); }
void JobScheduler::SetBackgroundLowered(bool lowered) { g_lowerBackground.store(lowered); }
bool JobScheduler::BackgroundLowered() { return g_lowerBackground.load(); }
void JobScheduler::RequestRedraw(uint32_t bits) {
    if (RedrawRequestHook hook = g_redrawHook.load()) hook(bits);
}

namespace {

JobHandle SubmitNodeOf(std::function<void()> body, const std::vector<JobHandle>& deps, const AccessDecl& access,
                       uint64_t group, JobLane lane, bool join) {
    g_submittedNodes.fetch_add(1, std::memory_order_relaxed);
    NestedWork nested;
    auto node = std::make_shared<JobNode>();
    node->join = join;
    node->body = std::move(body);
    node->reads = access.reads;
    node->writes = access.writes;
    node->group = group;
    node->lane = lane;
    // Records the submitting job for IsAncestor; the weak link does not keep that job alive.
    if (tlsRunningNode) node->parent = tlsRunningNode->weak_from_this();

    SchedulerState* s = g_state.load(std::memory_order_acquire);
    if (!s) {
        RunInline(*node);
        node->done.store(true, std::memory_order_release);
        return node;
    }
    // The extra count belongs to this function and holds the node back until all dependencies are
    // linked. With two unfinished ones the count reaches 3; even if both finish during the loop,
    // it stops at 1 and the fetch_sub below queues the node. A dependency listed twice is counted
    // twice and released twice.
    node->pending.store(1);
    for (const JobHandle& dep : deps) {
        if (!dep) continue;
        std::lock_guard<std::mutex> lock(dep->mutex);
        if (!dep->done.load(std::memory_order_acquire)) {
            dep->dependents.push_back(node);
            node->pending.fetch_add(1);
        }
    }
    if (node->pending.fetch_sub(1) == 1) EnqueueNode(*s, node);
    return node;
}

}  // namespace

JobHandle JobScheduler::SubmitNode(std::function<void()> body, const std::vector<JobHandle>& deps,
                                   const AccessDecl& access, uint64_t group, JobLane lane) {
    return SubmitNodeOf(std::move(body), deps, access, group, lane, false);
}

// Runs other queued jobs on the calling thread until the handle is done, so the caller must not
// hold a lock that such a job may take. An empty handle returns at once.
void JobScheduler::Wait(const JobHandle& handle) {
    if (!handle || handle->IsDone()) return;
    SchedulerState* s = g_state.load(std::memory_order_acquire);
    if (!s) return;
    const bool worker = tlsWorkerIndex >= 0;
    while (!handle->IsDone()) {
        if (JobHandle j = TryPopOrSteal(*s)) {
            RunJob(*s, j);
            continue;
        }
        // A waiting worker is lost to the frame lane anyway, so the background cap does not
        // hold it back: the job it waits for may be the background job nobody else is free
        // to run (one worker, or every worker waiting).
        if (worker) {
            if (JobHandle j = TryPopShared(*s, false)) {
                RunJob(*s, j);
                continue;
            }
        }
        if (s->queuedLocal.load() > 0 || s->stopping.load()) {
            CpuPause();  // queued work whose queue was busy: try again
            continue;
        }
        // Timed: work released while this thread sleeps (perhaps the very job it waits
        // for, queued once its own dependencies finish) is taken at the next pass.
        std::unique_lock<std::mutex> lock(handle->mutex);
        handle->doneCv.wait_for(lock, std::chrono::milliseconds(1), [&handle] { return handle->IsDone(); });
    }
}

// Aims at about four chunks per worker but at least 32 items each. With 7 workers, 1000 items give
// 1000 / 28 = 35 per chunk, while 10 items stay one chunk of 10. The result is at least 1, so the
// caller can divide by it.
uint32_t JobScheduler::AutoGrain(uint32_t count) {
    const uint64_t w = WorkerCount();
    const uint64_t q = count / std::max<uint64_t>(4 * w, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(count, 1), std::max<uint64_t>(q, 32)));
}

JobHandle JobScheduler::ScheduleParallelForImpl(std::function<void(uint32_t)> body, uint32_t count, uint32_t grain,
                                                const AccessDecl& access, const std::vector<JobHandle>& deps,
                                                JobLane lane) {
    // An empty loop returns a node that is already done and is not tied to deps.
    if (count == 0) {
        auto node = std::make_shared<JobNode>();
        node->done.store(true, std::memory_order_release);
        return node;
    }
    if (grain == 0) grain = AutoGrain(count);
    // 64-bit so that loops near 2^32 items cannot wrap.
    const uint64_t chunks = (uint64_t{count} + grain - 1) / grain;
    // Plus one, because the counter starts at 0 and 0 stands for no group.
    const uint64_t group = access.Empty() ? 0 : g_groupCounter.fetch_add(1) + 1;
    // The chunks share one body and may call it from several threads at once, so it has to allow
    // that.
    auto shared = std::make_shared<const std::function<void(uint32_t)>>(std::move(body));

    std::vector<JobHandle> handles;
    handles.reserve(static_cast<size_t>(chunks));
    for (uint64_t k = 0; k < chunks; ++k) {
        const uint64_t begin = k * grain;
        const uint64_t end = std::min<uint64_t>(count, begin + grain);
        handles.push_back(SubmitNode(
            [shared, begin, end] {
                for (uint64_t i = begin; i < end; ++i) (*shared)(static_cast<uint32_t>(i));
            },
            deps, access, group, lane));
    }
    // The join depends on every chunk, so its handle stands for the whole loop. It uses the frame
    // lane even for background chunks: CompleteNode gives back a background slot for background
    // nodes, and a join never took one.
    return SubmitNodeOf(ParallelForCompletion{}, handles, AccessDecl{}, 0, JobLane::Frame, true);
}

void JobScheduler::ReportRace(const JobNode& newJob, const JobNode& running) {
    LogLine::BeginError() << "[JobScheduler] RACE: new job (writes={" << FormatTypeList(newJob.writes)
                          << "}, reads={" << FormatTypeList(newJob.reads)
                          << "}) overlaps concurrently-running job (writes={" << FormatTypeList(running.writes)
                          << "}, reads={" << FormatTypeList(running.reads)
                          << "}). Add a DependsOn(...) so they sequence, or split the access set.";
    if (g_abortOnRace) std::abort();
}

// ---- test seams ----

namespace Detail {

// hardware_concurrency may report 0, which gives one worker, as does 1; 8 hardware threads give 7.
uint32_t WorkerCountForHardwareThreads(unsigned hardwareThreads) {
    return hardwareThreads > 1 ? hardwareThreads - 1 : 1;
}

// Half the workers, rounded down but at least 1: 7 workers allow 3 background jobs at once, and a
// single worker can still run one.
int32_t BackgroundCapForWorkers(uint32_t workers) {
    return workers < 2 ? 1 : static_cast<int32_t>(workers / 2);
}

JobNode* RunningNode() { return tlsRunningNode; }

// A negative value returns to the probed mechanism.
void ForceBackgroundPriorityMechanism(int mechanism) { g_mechanismOverride.store(mechanism); }

uint64_t SubmittedNodeCount() { return g_submittedNodes.load(std::memory_order_relaxed); }

// Leaves out join nodes and jobs run inline, which SubmittedNodeCount includes: a loop of 29
// chunks on a running scheduler adds 30 there and 29 here.
uint64_t QueuedNodeCount() { return g_queuedNodes.load(std::memory_order_relaxed); }

}  // namespace Detail

}  // namespace Oskeldar::Quorvane
