#pragma once
// The engine's in-process profiler: a registry of named zones, display names of threads,
// per-thread single-writer event buffers, and a ring of the records of the last 300
// frames, folded from the buffers at every frame end. The GPU profiler adds its timings
// to frames that have ended. Nothing reads the records back but inspection code.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct ZoneInfo {
    std::string name;
    uint32_t color = 0;  // 0xAARRGGBB
    uint8_t category = 0;
};

// Category of a zone from its source path by the directory markers it contains; 11 for
// no marker or no path.
uint8_t ZoneCategoryFromPath(const char* path);

// One recording thread's events. Written only by its thread, read only by the frame end.
struct alignas(64) ProfilerEventBuffer {
    static constexpr uint64_t kCapacity = uint64_t(1) << 17;
    static constexpr uint16_t kFrameBeginFlag = 8;

    uint16_t values[kCapacity];
    uint16_t flags[kCapacity];
    int32_t data[kCapacity];
    std::atomic<uint64_t> written;  // events ever written; entry = written mod kCapacity
    alignas(64) std::atomic<uint64_t> read;
    std::atomic<uint32_t> dropped;  // events overwritten before they were consumed
};

struct ProfilerThreadRecord {
    std::string name;
    uint32_t dropped = 0;
    // One entry per zone occurrence, each field in its own list.
    std::vector<uint16_t> zone;
    std::vector<uint16_t> depth;
    std::vector<int32_t> parent;  // -1 for none
    std::vector<uint32_t> start;  // nanoseconds from the frame start
    std::vector<uint32_t> end;
    std::vector<uint16_t> flags;

    void Clear();
    size_t OccurrenceCount() const { return zone.size(); }
};

struct ProfilerFrameRecord {
    int64_t start = 0;       // steady-clock nanoseconds
    uint32_t duration = 0;   // nanoseconds, saturated
    uint64_t frameNumber = 0;
    std::vector<ProfilerThreadRecord> threads;  // reused from frame to frame, by name

    const ProfilerThreadRecord* FindThread(const std::string& name) const;
};

namespace Profiler {

using Callback = void (*)();

constexpr size_t kFrameRingSize = 300;
constexpr uint16_t kGpuZoneFlag = 512;
constexpr uint16_t kGpuZoneClippedFlag = 1024;

enum AddGpuZoneResult : int { kGpuZoneAdded = 0, kGpuFrameNotEnded = 1, kGpuFrameExpired = 2 };

uint16_t RegisterZone(const char* name, const char* sourcePath, bool gpuZone);
// What the run-time type information calls a type is its mangled name; this is the
// readable form ("ns::Position"), or the text itself when it is not a mangled name.
std::string ReadableTypeName(const char* typeName);
// The zone of a job type: the type's name (as run-time type information gives it) without
// its "struct "/"class "/"enum " and namespace qualification.
uint16_t ZoneForTypeName(const char* typeName, const char* sourcePath);
void SetThreadName(const char* name);
// The start of an engine frame on the calling thread; the event keeps `value`.
void BeginFrame(uint16_t value);
// Closes the frame into the ring, then calls `callback` (may be null). Main thread only.
void EndFrame(Callback callback);
// EndFrame with the installed GPU collection step.
void Flush();
// The GPU profiler's collection step, installed by the graphics layer (null removes it).
void SetGpuCollectHook(Callback hook);
Callback GpuCollectHook();
int AddGpuZone(uint64_t frameNumber, uint16_t zone, uint32_t start, uint32_t duration);
// Nanoseconds since the frame in progress began (0 before the first frame), the start a
// GPU zone opened now is recorded with.
uint32_t NanosecondsIntoFrame();

// Inspection.
size_t ZoneCount();
bool GetZoneInfo(uint16_t id, ZoneInfo& out);
std::string CurrentThreadName();
// Events of the calling thread overwritten before a frame end consumed them.
uint32_t CurrentThreadDroppedEvents();
// Number of frames ended.
uint64_t FrameCount();
// A copy of an ended frame's record that is still in the ring.
bool CopyFrameRecord(uint64_t frameNumber, ProfilerFrameRecord& out);

}  // namespace Profiler
}  // namespace Oskeldar::Quorvane
