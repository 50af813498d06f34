#include "Ui/Media/Decode/DecodeStages.h"

#include "Host/ThreadFlags.h"

namespace Oskeldar::Quorvane::Ui {

void UiImageDecodeTask::RecordFailure(const std::string& message) {
    bool expected = false;
    if (ErrorClaimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) Error = message;
    Failed.store(true, std::memory_order_release);
}

void UiImageDecodeTask::SubmitStages(const std::shared_ptr<UiImageDecodeTask>& task, DecodeStageHandles& handles) {
    handles.Clear();
    if (!task) return;
    const uint8_t count = task->Plan.StageCount < 10 ? task->Plan.StageCount : 10;
    handles.Count = count;
    for (uint8_t i = 0; i < count; ++i) {
        const DecodeStage& stage = task->Plan.Stages[i];
        JobScheduler::ParallelForBuilder<UiImageDecodeStageJob> builder(UiImageDecodeStageJob(task, i), stage.Units);
        builder.Grain(stage.Sequential ? stage.Units : 0);
        if (stage.DependsOn < i && handles.Handles[stage.DependsOn] && !handles.Handles[stage.DependsOn]->IsDone())
            builder.DependsOn(handles.Handles[stage.DependsOn]);
        handles.Handles[i] = builder.Submit();
    }
}

bool DecodeStageHandles::AllDone() const {
    for (uint8_t i = 0; i < Count; ++i)
        if (Handles[i] && !Handles[i]->IsDone()) return false;
    return true;
}

void DecodeStageHandles::WaitAll() const {
    for (uint8_t i = 0; i < Count; ++i) JobScheduler::Wait(Handles[i]);
}

void DecodeStageHandles::Clear() {
    for (JobHandle& h : Handles) h.reset();
    Count = 0;
}

void UiImageDecodeStageJob::Execute(uint32_t unit) {
    CountMainThreadJobRun();
    if (task_->Failed.load(std::memory_order_acquire)) return;
    std::string message;
    if (!ImageDecoder::Run(task_->Plan, stage_, unit, message)) task_->RecordFailure(message);
}

}  // namespace Oskeldar::Quorvane::Ui
