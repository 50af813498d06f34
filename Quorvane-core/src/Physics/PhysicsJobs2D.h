#pragma once
// One dispatch for every 2D physics job type: the type's profiler zone registered once,
// the access lists moved into the submission, the job copied into the loop body, and the
// handle waited for at once and released, so that no job outlives the scratch it points
// into. Step thread; the bodies run on the workers and on the waiting thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <typeinfo>
#include <utility>

#include "Ecs/EngineComponents.h"
#include "Host/Profiler.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Gather2D.h"

namespace Oskeldar::Quorvane::Physics {

inline constexpr const char* kJobZonePath = "Quorvane-core/src/Physics/../Jobs/JobScheduler";

namespace Detail {
// How many times a job type's zone was registered (tests: exactly once).
template <typename Job>
std::atomic<uint32_t>& ZoneRegistrations() {
    static std::atomic<uint32_t> count{0};
    return count;
}
}  // namespace Detail

template <typename Job>
uint16_t JobZone() {
    static const uint16_t zone = [] {
        Detail::ZoneRegistrations<Job>().fetch_add(1, std::memory_order_relaxed);
        return Profiler::ZoneForTypeName(typeid(Job).name(), kJobZonePath);
    }();
    return zone;
}

template <typename Job>
void Dispatch(const Job& job, uint32_t count, uint32_t grain, AccessDecl& access) {
    static_assert(std::is_base_of_v<ParallelForJob, Job>, "physics jobs derive from ParallelForJob");
    (void)JobZone<Job>();
    AccessDecl moved;
    moved.reads = std::move(access.reads);
    moved.writes = std::move(access.writes);
    access.reads.clear();
    access.writes.clear();
    JobHandle handle = JobScheduler::ScheduleParallelForImpl(
        [copy = job](uint32_t index) mutable { copy.Execute(index); }, count, grain, moved, {}, JobLane::Frame);
    JobScheduler::Wait(handle);
    handle.reset();
}

template <typename Job>
void Dispatch(const Job& job, uint32_t count, uint32_t grain) {
    AccessDecl none;
    Dispatch(job, count, grain, none);
}

inline AccessDecl MakeBroadphaseAccess() {
    AccessDecl access;
    access.Read<Position2DComponent, Collider2DComponent>();
    return access;
}

inline AccessDecl MakeGatherAccess() {
    AccessDecl access;
    access.Read<Position2DComponent, Velocity2DComponent, Collider2DComponent, PhysicsBody2DComponent>();
    return access;
}

template <typename Body>
void ForEachWarmStartRange(uint32_t count, uint32_t grain, const Body& body) {
    struct RangeJob : ParallelForJob {
        const Body* body = nullptr;
        uint32_t count = 0;
        uint32_t grain = 0;
        void Execute(uint32_t i) override {
            const uint64_t begin = uint64_t(i) * grain;
            (*body)(uint32_t(begin), uint32_t(std::min<uint64_t>(begin + grain, count)));
        }
    };
    if (JobScheduler::WorkerCount() != 0 && count >= PhysicsTunables2D::ContactParallelMinItems() && count > grain &&
        grain > 0) {
        RangeJob job;
        job.body = &body;
        job.count = count;
        job.grain = grain;
        AccessDecl none;
        Dispatch(job, uint32_t((uint64_t(count) + grain - 1) / grain), 1, none);
        return;
    }
    body(0u, count);
}

}  // namespace Oskeldar::Quorvane::Physics
