#pragma once
// One image decode run as jobs: the shared task (the plan and its first failure) and one
// parallel loop per stage of the plan, each loop waiting for the stage it depends on.
// SubmitStages, AllDone and WaitAll are for the task's owner (the main thread); units run
// on workers, and a unit that fails stores its message only when it is the first.
#include "Ui/Media/Decode/ImageDecoder.h"

#include <atomic>
#include <memory>
#include <string>

#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Ui {

struct alignas(64) UiImageDecodeTask {
    DecodePlan Plan;
    std::atomic<bool> Failed{false};
    std::atomic<bool> ErrorClaimed{false};
    std::string Error;  // read only after every stage handle has finished

    void RecordFailure(const std::string& message);
    static void SubmitStages(const std::shared_ptr<UiImageDecodeTask>& task, struct DecodeStageHandles& handles);
};

struct DecodeStageHandles {
    JobHandle Handles[10];
    uint8_t Count = 0;

    bool AllDone() const;
    void WaitAll() const;
    void Clear();
};

class UiImageDecodeStageJob : public ParallelForJob {
public:
    UiImageDecodeStageJob(std::shared_ptr<UiImageDecodeTask> task, uint32_t stage)
        : task_(std::move(task)), stage_(stage) {}
    void Execute(uint32_t unit) override;

private:
    std::shared_ptr<UiImageDecodeTask> task_;
    uint32_t stage_ = 0;
};

}  // namespace Oskeldar::Quorvane::Ui
