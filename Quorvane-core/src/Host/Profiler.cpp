#include "Host/Profiler.h"
#include "Host/MonotonicClock.h"

#include <chrono>
#include <cstring>
#include <cxxabi.h>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_map>

namespace Oskeldar::Quorvane {

static_assert(sizeof(ProfilerEventBuffer) == (size_t(1) << 20) + 128);

namespace {


uint32_t Fnv1a32(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

uint64_t Fnv1a64(const unsigned char* bytes, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// ---- zone registry ----

struct ZoneRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, uint16_t> ids;
    std::vector<ZoneInfo> zones;
};

ZoneRegistry& Zones() {
    static ZoneRegistry* r = new ZoneRegistry;  // lives until exit; used from static objects
    return *r;
}

constexpr size_t kMaxZones = 65535;

uint32_t ZoneColor(std::string_view name) {
    uint32_t h = Fnv1a32(name);
    auto lift = [](uint32_t c) { return c * 175 / 255 + 80; };
    uint32_t r = lift((h >> 16) & 0xFF), g = lift((h >> 8) & 0xFF), b = lift(h & 0xFF);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// ---- threads ----

struct ThreadEntry {
    ProfilerEventBuffer* buffer = nullptr;
    std::string name;
    uint32_t osThreadId = 0;
};

struct ThreadList {
    std::mutex mutex;
    std::vector<ThreadEntry> entries;
};

ThreadList& Threads() {
    static ThreadList* t = new ThreadList;  // buffers stay readable after their thread ends
    return *t;
}

struct ThreadContext {
    ProfilerEventBuffer* buffer = nullptr;
    int index = -1;
};

thread_local ThreadContext t_context;

std::string DefaultThreadName(uint32_t tid) {
    unsigned char bytes[4] = {uint8_t(tid), uint8_t(tid >> 8), uint8_t(tid >> 16), uint8_t(tid >> 24)};
    char hex[17];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, Fnv1a64(bytes, 4), 16);
    (void)ec;
    return "Thread 0x" + std::string(hex, end);
}

int RegisterThread() {
    if (t_context.index >= 0) return t_context.index;
    uint32_t tid = uint32_t(::gettid());
    ThreadList& list = Threads();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.entries.push_back({nullptr, DefaultThreadName(tid), tid});
    t_context.index = int(list.entries.size() - 1);
    return t_context.index;
}

// ---- frame ring ----

struct FrameRing {
    std::mutex mutex;
    ProfilerFrameRecord records[Profiler::kFrameRingSize];
    size_t next = 0;
    uint64_t frameCounter = 0;
};

FrameRing& Ring() {
    static FrameRing* r = new FrameRing;
    return *r;
}

std::atomic<int64_t> g_frameStart{0};
std::atomic<Profiler::Callback> g_gpuCollect{nullptr};

ProfilerThreadRecord& FindOrAddThread(ProfilerFrameRecord& frame, const std::string& name) {
    for (ProfilerThreadRecord& t : frame.threads)
        if (t.name == name) return t;
    frame.threads.emplace_back();
    frame.threads.back().name = name;
    return frame.threads.back();
}

// The record of an ended frame still in the ring, or null. Ring lock held.
ProfilerFrameRecord* EndedFrame(FrameRing& ring, uint64_t frameNumber) {
    if (frameNumber >= ring.frameCounter || ring.frameCounter - frameNumber > Profiler::kFrameRingSize) return nullptr;
    ProfilerFrameRecord& rec = ring.records[frameNumber % Profiler::kFrameRingSize];
    return rec.frameNumber == frameNumber ? &rec : nullptr;
}

}  // namespace

namespace Profiler {
std::string ReadableTypeName(const char* typeName) {
    std::string_view s(typeName);
    if (s.empty() || s.find_first_of(" :<") != std::string_view::npos) return std::string(s);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(typeName, nullptr, nullptr, &status), std::free);
    if (status != 0 || !out) return std::string(s);
    return std::string(out.get());
}
}  // namespace Profiler

void ProfilerThreadRecord::Clear() {
    dropped = 0;
    zone.clear();
    depth.clear();
    parent.clear();
    start.clear();
    end.clear();
    flags.clear();
}

const ProfilerThreadRecord* ProfilerFrameRecord::FindThread(const std::string& name) const {
    for (const ProfilerThreadRecord& t : threads)
        if (t.name == name) return &t;
    return nullptr;
}

uint8_t ZoneCategoryFromPath(const char* path) {
    if (!path) return 11;
    struct Rule {
        const char* markers[8];
        uint8_t category;
    };
    static const Rule rules[] = {
        {{"/Profiler/", "\\Profiler\\"}, 1},
        {{"/Rendering/", "\\Rendering\\"}, 2},
        {{"/Editor/", "\\Editor\\"}, 3},
        {{"/Physics/", "\\Physics\\"}, 12},
        {{"/Components/", "\\Components\\", "/Systems/", "\\Systems\\", "/Scene/", "\\Scene\\", "/Ecs/", "\\Ecs\\"}, 4},
        {{"/graphics/", "\\graphics\\"}, 5},
        {{"/AssetManagement/", "\\AssetManagement\\"}, 6},
        {{"/Terrain/", "\\Terrain\\"}, 7},
        {{"/Jobs/", "\\Jobs\\"}, 8},
        {{"/Debug/", "\\Debug\\"}, 9},
        {{"/Input/", "\\Input\\"}, 10},
    };
    for (const Rule& rule : rules)
        for (const char* marker : rule.markers)
            if (marker && std::strstr(path, marker)) return rule.category;
    return 11;
}

namespace Profiler {

uint16_t RegisterZone(const char* name, const char* sourcePath, bool gpuZone) {
    std::string n = name ? name : "";
    // CPU-side zones never share a name with GPU zones.
    if (!gpuZone && StartsWith(n, "GPU.")) n = "cpu!" + n;
    if (StartsWith(n, "Oskeldar::Quorvane::"))
        n.erase(0, 20);
    else if (StartsWith(n, "Oskeldar::"))
        n.erase(0, 10);
    uint8_t category = StartsWith(n, "Physics2D.") ? 12 : ZoneCategoryFromPath(sourcePath);

    ZoneRegistry& r = Zones();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.ids.find(n);
    if (it != r.ids.end()) return it->second;
    if (r.zones.size() >= kMaxZones) return 0;
    uint16_t id = uint16_t(r.zones.size());
    if ((category == 11 || category == 0) && !sourcePath) category = 0;
    r.zones.push_back({n, ZoneColor(n), category});
    r.ids.emplace(std::move(n), id);
    return id;
}

uint16_t ZoneForTypeName(const char* typeName, const char* sourcePath) {
    if (!typeName) return RegisterZone("", sourcePath, false);
    std::string s = ReadableTypeName(typeName);
    for (const char* keyword : {"struct ", "class ", "enum "}) {
        if (StartsWith(s, keyword)) {
            s.erase(0, std::strlen(keyword));
            break;
        }
    }
    size_t last = s.rfind("::");
    if (last != std::string::npos && last + 2 < s.size()) s.erase(0, last + 2);
    return RegisterZone(s.c_str(), sourcePath, false);
}

void SetThreadName(const char* name) {
    int index = RegisterThread();
    ThreadList& list = Threads();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.entries[size_t(index)].name = name ? name : "";
}

void BeginFrame(uint16_t value) {
    g_frameStart.store(SteadyNowNs(), std::memory_order_relaxed);
    if (!t_context.buffer) {
        int index = RegisterThread();
        auto* buffer = new ProfilerEventBuffer();  // value-initialised: zeroed
        ThreadList& list = Threads();
        std::lock_guard<std::mutex> lock(list.mutex);
        delete list.entries[size_t(index)].buffer;
        list.entries[size_t(index)].buffer = buffer;
        t_context.buffer = buffer;
    }
    ProfilerEventBuffer& b = *t_context.buffer;
    uint64_t w = b.written.load(std::memory_order_relaxed);
    size_t i = size_t(w & (ProfilerEventBuffer::kCapacity - 1));
    b.values[i] = value;
    b.flags[i] = ProfilerEventBuffer::kFrameBeginFlag;
    b.data[i] = 0;
    b.written.store(w + 1, std::memory_order_release);
}

void EndFrame(Callback callback) {
    int64_t now = SteadyNowNs();
    int64_t elapsed = now - g_frameStart.load(std::memory_order_relaxed);
    uint32_t duration = elapsed <= 0 ? 0 : elapsed >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(elapsed);

    FrameRing& ring = Ring();
    ProfilerFrameRecord* frame;
    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        frame = &ring.records[ring.next];
        for (ProfilerThreadRecord& t : frame->threads) t.Clear();
        frame->start = g_frameStart.load(std::memory_order_relaxed);
        frame->duration = duration;
        frame->frameNumber = ring.frameCounter;
    }

    std::vector<std::pair<ProfilerEventBuffer*, std::string>> threads;
    {
        ThreadList& list = Threads();
        std::lock_guard<std::mutex> lock(list.mutex);
        threads.reserve(list.entries.size());
        for (const ThreadEntry& e : list.entries) threads.emplace_back(e.buffer, e.name);
    }
    // The slot being filled is not yet below the frame counter, so neither AddGpuZone nor
    // CopyFrameRecord touches it while it is filled without the ring lock.
    for (auto& [buffer, name] : threads) {
        if (!buffer) continue;
        ProfilerThreadRecord& rec = FindOrAddThread(*frame, name);
        uint64_t w = buffer->written.load(std::memory_order_acquire);
        uint64_t r = buffer->read.load(std::memory_order_relaxed);
        if (w - r > ProfilerEventBuffer::kCapacity) {
            uint64_t lost = w - r - ProfilerEventBuffer::kCapacity;
            buffer->dropped.fetch_add(uint32_t(lost), std::memory_order_relaxed);
            rec.dropped += uint32_t(lost);
        }
        // The only events recorded into these buffers are frame marks, which carry no
        // zone: nothing of them enters the record.
        buffer->read.store(w, std::memory_order_release);
    }

    {
        std::lock_guard<std::mutex> lock(ring.mutex);
        ring.next = (ring.next + 1) % kFrameRingSize;
        ++ring.frameCounter;
    }
    if (callback) callback();
}

void Flush() { EndFrame(g_gpuCollect.load(std::memory_order_acquire)); }

void SetGpuCollectHook(Callback hook) { g_gpuCollect.store(hook, std::memory_order_release); }
Callback GpuCollectHook() { return g_gpuCollect.load(std::memory_order_acquire); }

int AddGpuZone(uint64_t frameNumber, uint16_t zone, uint32_t start, uint32_t duration) {
    FrameRing& ring = Ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    if (ring.frameCounter == 0 || frameNumber >= ring.frameCounter) return kGpuFrameNotEnded;
    ProfilerFrameRecord* frame = EndedFrame(ring, frameNumber);
    if (!frame) return kGpuFrameExpired;
    ProfilerThreadRecord& gpu = FindOrAddThread(*frame, "GPU");
    uint64_t end = uint64_t(start) + duration;
    gpu.zone.push_back(zone);
    gpu.depth.push_back(0);
    gpu.parent.push_back(-1);
    gpu.start.push_back(start);
    if (end > UINT32_MAX) {
        gpu.end.push_back(UINT32_MAX);
        gpu.flags.push_back(kGpuZoneFlag | kGpuZoneClippedFlag);
    } else {
        gpu.end.push_back(uint32_t(end));
        gpu.flags.push_back(kGpuZoneFlag);
    }
    return kGpuZoneAdded;
}

uint32_t NanosecondsIntoFrame() {
    const int64_t start = g_frameStart.load(std::memory_order_relaxed);
    if (start == 0) return 0;
    const int64_t elapsed = SteadyNowNs() - start;
    return elapsed <= 0 ? 0 : elapsed >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(elapsed);
}

size_t ZoneCount() {
    ZoneRegistry& r = Zones();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.zones.size();
}

bool GetZoneInfo(uint16_t id, ZoneInfo& out) {
    ZoneRegistry& r = Zones();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (id >= r.zones.size()) return false;
    out = r.zones[id];
    return true;
}

std::string CurrentThreadName() {
    int index = RegisterThread();
    ThreadList& list = Threads();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.entries[size_t(index)].name;
}

uint32_t CurrentThreadDroppedEvents() {
    return t_context.buffer ? t_context.buffer->dropped.load(std::memory_order_relaxed) : 0;
}

uint64_t FrameCount() {
    FrameRing& ring = Ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    return ring.frameCounter;
}

bool CopyFrameRecord(uint64_t frameNumber, ProfilerFrameRecord& out) {
    FrameRing& ring = Ring();
    std::lock_guard<std::mutex> lock(ring.mutex);
    ProfilerFrameRecord* frame = EndedFrame(ring, frameNumber);
    if (!frame) return false;
    out = *frame;
    return true;
}

}  // namespace Profiler
}  // namespace Oskeldar::Quorvane
