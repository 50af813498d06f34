#pragma once
// The job scheduler as DoDB's external worker pool: every chunk a DoDB kernel dispatches
// becomes one DoDBChunkJob on the frame lane, and the kernel's wait is a barrier over the
// handles dispatched since the last wait. One thread at a time drives the pool.
#include <vector>

#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane {

class DoDBChunkJob : public Jobs::Job {
public:
    using Function = void (*)(void* argument, void* second);
    DoDBChunkJob(Function function, void* argument, void* second)
        : function_(function), argument_(argument), second_(second) {}
    ~DoDBChunkJob() override = default;
    void Execute() override;

private:
    Function function_;
    void* argument_;
    void* second_;
};

class DoDBExternalPool {
public:
    // At boot, once DoDB runs and the scheduler has workers; logs the registration line.
    static void Register();
    // At shutdown, before the scheduler stops.
    static void Unregister();

    static void Dispatch(void* user, DoDBChunkJob::Function function, void* argument, void* second);
    static void WaitAll(void* user);

    static std::vector<JobHandle>& Pending();
};

}  // namespace Oskeldar::Quorvane
