/*
 * Carries the listener pose from the main thread to a shared record through a periodic thread.
 * Publish stamps a camera pose and stores it; ListenerLatch::Run samples the source every 4 ms,
 * settles the velocity and writes the target record while the latch owns the slot. That ownership
 * upholds the single-writer rule of SequencedRecord. The slot starts out owned by Main, so Main
 * has to release it before Start can succeed. Stop joins the thread before giving the slot up.
 */
#include "Audio/ListenerPose.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "Host/Log.h"
#include "Host/Profiler.h"

namespace Oskeldar::Quorvane::Audio {
namespace {
// Stays set until cleared, so each Start that reaches thread creation fails in the meantime.
std::atomic<bool> g_failThreadCreation{false};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

uint64_t PoseClockMicros() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

const char* PoseSlotOwnerName(uint8_t owner) {
    switch (owner) {
    case 1: return "Main";
    case 2: return "Latch";
    default: return "None";
    }
}

bool ListenerPoseSlot::TryClaim(ListenerPoseSlot& slot, PoseOwner claimant) {
    if (claimant == PoseOwner::None) return false;
    uint8_t expected = uint8_t(PoseOwner::None);
    // Ownership passes only through None; a claimant cannot take the slot from another owner. On
    // failure the exchange puts the current owner into expected, which the next test uses.
    if (slot.owner.compare_exchange_strong(expected, uint8_t(claimant), std::memory_order_acq_rel)) {
        slot.claims.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Claiming a slot already held succeeds without counting as a new claim.
    if (expected == uint8_t(claimant)) return true;
    slot.refusedClaims.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool ListenerPoseSlot::Release(ListenerPoseSlot& slot, PoseOwner releaser) {
    uint8_t expected = uint8_t(releaser);
    // A caller that is not the owner gets false and changes nothing, so a late release cannot
    // evict the next writer.
    return slot.owner.compare_exchange_strong(expected, uint8_t(PoseOwner::None), std::memory_order_acq_rel);
}

uint64_t CameraPoseSource::Publish(const float position[3], const float orientation[4], const float velocity[3]) {
    PoseSample s;
    std::copy(position, position + 3, s.position);
    std::copy(orientation, orientation + 4, s.orientation);
    std::copy(velocity, velocity + 3, s.velocity);
    s.velocityValid = 1;
    s.time = PoseClockMicros();
    latest.Write(s);
    // Set after the write, so a reader that sees true also finds a complete first pose rather than
    // the zeroed record.
    hasPose.store(true, std::memory_order_release);
    return s.time;
}

bool CameraPoseSource::Sample(PoseSample& out) {
    if (!hasPose.load(std::memory_order_acquire)) return false;
    // Can still be false when three attempts all collide with a write; the latch then skips that
    // tick. Between publishes it returns the same pose with the same time.
    return latest.Read(out);
}

CameraPoseSource& CameraPoseSource::Instance() {
    static CameraPoseSource source;
    return source;
}

uint64_t UpdateListenerFromCamera(const float position[3], const float orientation[4], const float velocity[3]) {
    return CameraPoseSource::Instance().Publish(position, orientation, velocity);
}

const float* VelocitySmoother::Update(const float p[3], uint64_t t) {
    if (!initialised) {
        std::copy(p, p + 3, lastPosition);
        lastTime = t;
        std::fill(velocity, velocity + 3, 0.0f);
        initialised = true;
        return velocity;
    }
    // The same sample seen again, as happens when the latch runs faster than the source. Returning
    // here also keeps dt above zero below.
    if (t == lastTime) return velocity;
    // Time running backwards or a gap over 250 ms restarts from zero velocity, so a long pause is
    // not read as movement. The order matters: the unsigned difference would wrap if t were
    // smaller.
    if (t < lastTime || t - lastTime > 250000) {
        std::copy(p, p + 3, lastPosition);
        lastTime = t;
        std::fill(velocity, velocity + 3, 0.0f);
        return velocity;
    }
    const float dt = float(double(t - lastTime) * 1e-6);
    // A low-pass with a 50 ms time constant that adapts to the interval. At dt = 0.05 alpha is
    // 0.5, so a move of 0.1 from rest has raw speed 2 and yields 1; at 4 ms alpha is about 0.074.
    const float alpha = std::clamp(dt / (dt + 0.05f), 0.0f, 1.0f);
    for (int i = 0; i < 3; ++i) velocity[i] += ((p[i] - lastPosition[i]) / dt - velocity[i]) * alpha;
    std::copy(p, p + 3, lastPosition);
    lastTime = t;
    return velocity;
}

// Takes the source's own velocity unsmoothed but stores the full state, so a later Update
// continues from this position and time.
const float* VelocitySmoother::Accept(const float p[3], uint64_t t, const float v[3]) {
    std::copy(p, p + 3, lastPosition);
    lastTime = t;
    std::copy(v, v + 3, velocity);
    initialised = true;
    return velocity;
}

void ListenerLatch::FailThreadCreationForTesting(bool fail) { g_failThreadCreation.store(fail); }

bool ListenerLatch::Start(IListenerPoseSource* source, SequencedRecord<ListenerPose>* target, ListenerPoseSlot* slot) {
    if (running_.load(std::memory_order_acquire)) {
        // The arguments are ignored while running: the first source, target and slot stay wired,
        // and this call just confirms or regains the claim.
        if (ListenerPoseSlot::TryClaim(*slot_, PoseOwner::Latch)) return true;
        LogError(std::string("[Audio] the listener latch is already running but could not hold the pose slot -- '") +
                 PoseSlotOwnerName(slot_->owner.load()) + "' owns it. The listener will not move.");
        return false;
    }
    // Claimed before any member changes, so a refusal leaves this object untouched. The three
    // pointers must outlive the thread, which uses them until Stop.
    if (!ListenerPoseSlot::TryClaim(*slot, PoseOwner::Latch)) {
        LogError(std::string("[Audio] the listener latch could not claim the pose slot -- '") +
                 PoseSlotOwnerName(slot->owner.load()) +
                 "' still owns it. Nothing was wired and the previous writer keeps publishing. This is a handoff-order "
                 "bug, not a transient.");
        return false;
    }
    source_ = source;
    target_ = target;
    slot_ = slot;
    smoother_.Reset();
    // Must precede the thread, whose loop would otherwise see false and exit at once.
    running_.store(true, std::memory_order_release);
    try {
        if (g_failThreadCreation.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& error) {
        // Undo everything, so a later Stop has nothing to join and another writer can claim.
        running_.store(false, std::memory_order_release);
        ListenerPoseSlot::Release(*slot_, PoseOwner::Latch);
        source_ = nullptr;
        target_ = nullptr;
        slot_ = nullptr;
        LogError(std::string("[Audio] the listener latch could not start its thread (") + error.what() +
                 ") -- the listener pose stays with its previous writer.");
        return false;
    }
    LogInfo(std::string("[Audio] listener late-latch started at ") + std::to_string(kRateHz) + " Hz over the '" +
            source->Name() + "' pose source.");
    return true;
}

void ListenerLatch::Stop() {
    // The exchange lets one caller do the shutdown; repeated calls, including the destructor's,
    // return here.
    if (!running_.exchange(false, std::memory_order_acq_rel)) return;
    // Run reads the pointers and writes the target, so it must have ended before the slot is
    // released and the pointers are cleared. The wait lasts for the rest of the current tick or
    // sleep.
    if (thread_.joinable()) thread_.join();
    if (slot_) ListenerPoseSlot::Release(*slot_, PoseOwner::Latch);
    source_ = nullptr;
    target_ = nullptr;
    slot_ = nullptr;
}

void ListenerLatch::Run() {
    Profiler::SetThreadName("AudioLatch");
    int64_t next = NowNs();
    while (running_.load(std::memory_order_acquire)) {
        if (source_ && target_ && slot_) {
            PoseSample sample;
            if (source_->Sample(sample)) {
                // Ownership is checked on each tick because the slot can change hands while the
                // thread runs. Without it the pose is counted as skipped and the smoother is not
                // fed.
                if (slot_->Owner() == PoseOwner::Latch) {
                    const float* v = sample.velocityValid ? smoother_.Accept(sample.position, sample.time, sample.velocity)
                                                          : smoother_.Update(sample.position, sample.time);
                    ListenerPose pose;
                    std::copy(sample.position, sample.position + 3, pose.position);
                    std::copy(sample.orientation, sample.orientation + 4, pose.orientation);
                    std::copy(v, v + 3, pose.velocity);
                    pose.time = sample.time;
                    target_->Write(pose);
                } else {
                    slot_->skippedWrites.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
        next += kPeriodNs;
        int64_t now = NowNs();
        // If next was due at 104 ms but it is already 106, the schedule restarts at 106 and the
        // next tick runs at once.
        if (next < now) {
            next = now;  // a late tick does not catch up
            continue;
        }
        while (running_.load(std::memory_order_acquire)) {
            now = NowNs();
            if (now >= next) break;
            // Rounds up so that a remainder below 1 ms does not become a zero sleep and spin: 3.2
            // ms sleeps for 4. The overshoot does not add up, since next advances from its own
            // value, not from the wake-up time.
            const int64_t ms = std::min<int64_t>((next - now + 999999) / 1000000, 86400000);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
}

}  // namespace Oskeldar::Quorvane::Audio
