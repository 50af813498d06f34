#pragma once
// The listener pose behind a sequence counter, the one-byte slot that says which writer
// (the main thread or the late-latch thread) may write it, the pose sources, the velocity
// smoother and the late-latch thread that re-samples a source at 250 Hz.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace Oskeldar::Quorvane::Audio {

struct ListenerPose {
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};  // x, y, z, w
    float velocity[3] = {0, 0, 0};
    uint64_t time = 0;  // steady-clock microseconds
};

struct PoseSample {
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};
    uint64_t time = 0;
    uint8_t velocityValid = 0;
    float velocity[3] = {0, 0, 0};
};

// One writer at a time, any number of readers that never block. The record is kept as
// atomic words (release stores, acquire loads) so a torn copy is always detected by the
// counter and no access is a data race.
template <typename T>
struct SequencedRecord {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr uint32_t kWords = (sizeof(T) + 7) / 8;
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint64_t> words[kWords] = {};

    void Write(const T& value) {
        const uint32_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        uint64_t buffer[kWords] = {};
        std::memcpy(buffer, &value, sizeof(T));
        for (uint32_t i = 0; i < kWords; ++i) words[i].store(buffer[i], std::memory_order_release);
        sequence.store(s + 2, std::memory_order_release);
    }
    // Up to three attempts; false when each found a write in progress or a torn copy.
    bool Read(T& out) const {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint32_t before = sequence.load(std::memory_order_acquire);
            if (before & 1u) continue;
            uint64_t buffer[kWords];
            for (uint32_t i = 0; i < kWords; ++i) buffer[i] = words[i].load(std::memory_order_acquire);
            if (sequence.load(std::memory_order_acquire) != before) continue;
            std::memcpy(&out, buffer, sizeof(T));
            return true;
        }
        return false;
    }
};

enum class PoseOwner : uint8_t { None = 0, Main = 1, Latch = 2 };
// "None", "Main", "Latch"; any other value reads "None".
const char* PoseSlotOwnerName(uint8_t owner);

struct ListenerPoseSlot {
    std::atomic<uint8_t> owner{uint8_t(PoseOwner::Main)};
    std::atomic<uint32_t> skippedWrites{0};
    std::atomic<uint32_t> refusedClaims{0};
    std::atomic<uint32_t> claims{0};

    static bool TryClaim(ListenerPoseSlot& slot, PoseOwner claimant);
    static bool Release(ListenerPoseSlot& slot, PoseOwner releaser);
    PoseOwner Owner() const { return PoseOwner(owner.load(std::memory_order_acquire)); }
};

class IListenerPoseSource {
public:
    virtual ~IListenerPoseSource() = default;
    virtual bool Sample(PoseSample& out) = 0;
    virtual const char* Name() const = 0;
};

// Fed by the main thread once per frame; sampled by the latch.
class CameraPoseSource final : public IListenerPoseSource {
public:
    // Returns the sample's time in microseconds.
    uint64_t Publish(const float position[3], const float orientation[4], const float velocity[3]);
    bool Sample(PoseSample& out) override;
    const char* Name() const override { return "Camera"; }
    static CameraPoseSource& Instance();

    SequencedRecord<PoseSample> latest;
    std::atomic<bool> hasPose{false};
};

// Publishes the camera pose into the process-wide camera source; returns its time.
uint64_t UpdateListenerFromCamera(const float position[3], const float orientation[4], const float velocity[3]);

// Steady-clock microseconds.
uint64_t PoseClockMicros();

struct VelocitySmoother {
    float lastPosition[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    uint64_t lastTime = 0;
    bool initialised = false;

    // Both return the velocity now held (three floats).
    const float* Update(const float position[3], uint64_t timeMicros);
    const float* Accept(const float position[3], uint64_t timeMicros, const float v[3]);
    void Reset() { *this = VelocitySmoother(); }
};

class ListenerLatch {
public:
    static constexpr uint32_t kRateHz = 250;
    static constexpr int64_t kPeriodNs = 4000000;

    ListenerLatch() = default;
    ~ListenerLatch() { Stop(); }
    ListenerLatch(const ListenerLatch&) = delete;
    ListenerLatch& operator=(const ListenerLatch&) = delete;

    bool Start(IListenerPoseSource* source, SequencedRecord<ListenerPose>* target, ListenerPoseSlot* slot);
    void Stop();
    bool Running() const { return running_.load(std::memory_order_acquire); }

    // Makes the next thread creation fail as the thread facility would (tests only).
    static void FailThreadCreationForTesting(bool fail);

private:
    void Run();

    IListenerPoseSource* source_ = nullptr;
    SequencedRecord<ListenerPose>* target_ = nullptr;
    ListenerPoseSlot* slot_ = nullptr;
    VelocitySmoother smoother_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace Oskeldar::Quorvane::Audio
