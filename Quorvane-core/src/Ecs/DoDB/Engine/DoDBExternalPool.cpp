#include "Ecs/DoDB/Engine/DoDBExternalPool.h"

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/DoDbWorkerPool.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane {

namespace {
bool g_inWait = false;  // driven by one thread at a time, like the pending list
}

void DoDBChunkJob::Execute() {
    if (function_) function_(argument_, second_);
}

std::vector<JobHandle>& DoDBExternalPool::Pending() {
    static std::vector<JobHandle> pending;
    return pending;
}

void DoDBExternalPool::Register() {
    if (!Ecs::DoDB::RuntimeReady()) return;
    unsigned workers = JobScheduler::WorkerCount();
    if (workers == 0) return;
    Pending().reserve(64);
    dodb_set_worker_pool(&DoDBExternalPool::Dispatch, &DoDBExternalPool::WaitAll, nullptr);
    LogLine::BeginInfo() << "[Jobs] DoDB external pool registered (" << workers << " workers)";
}

void DoDBExternalPool::Unregister() {
    if (!Ecs::DoDB::RuntimeReady()) return;
    dodb_set_worker_pool(nullptr, nullptr, nullptr);
}

void DoDBExternalPool::Dispatch(void*, DoDBChunkJob::Function function, void* argument, void* second) {
    JobHandle h = JobScheduler::SubmitJobImpl(DoDBChunkJob(function, argument, second), {}, AccessDecl{}, JobLane::Frame);
    Pending().push_back(std::move(h));
}

void DoDBExternalPool::WaitAll(void*) {
    if (g_inWait)
        LogError("[Jobs] DoDB pool wait() re-entered -- a help-drained job dispatched into DoDB. The outer barrier is "
                 "releasing early; kernels may still be running on columns DoDB is about to read.");
    bool old = g_inWait;
    g_inWait = true;
    std::vector<JobHandle>& pending = Pending();
    // Read afresh at every step: a nested wait run while helping may already have waited
    // for and removed these handles.
    // A nested wait runs inside one of the dispatched chunks, whose handle is still in the
    // list: waiting for the job this thread is running could never return, so it is skipped.
    JobNode* self = Detail::RunningNode();
    for (size_t i = 0; i < pending.size(); ++i) {
        JobHandle h = pending[i];
        if (h.get() == self) continue;
        JobScheduler::Wait(h);
    }
    pending.clear();
    g_inWait = old;
}

}  // namespace Oskeldar::Quorvane
