#include "Host/Profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <typeinfo>
#include <unistd.h>

using namespace Oskeldar::Quorvane;

namespace {

// Plain FNV-1a, written out here for comparison.
uint32_t NaiveFnv32(const std::string& s) {
    uint32_t h = 0x811C9DC5u;
    for (unsigned char c : s) h = (h ^ c) * 0x01000193u;
    return h;
}

uint32_t ExpectedColor(const std::string& name) {
    uint32_t h = NaiveFnv32(name);
    uint32_t r = ((h >> 16) & 255) * 175 / 255 + 80;
    uint32_t g = ((h >> 8) & 255) * 175 / 255 + 80;
    uint32_t b = (h & 255) * 175 / 255 + 80;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

std::string ExpectedDefaultName(uint32_t tid) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 4; ++i) h = (h ^ ((tid >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    char hex[17];
    auto r = std::to_chars(hex, hex + 17, h, 16);
    return "Thread 0x" + std::string(hex, r.ptr);
}

ZoneInfo Info(uint16_t id) {
    ZoneInfo z;
    EXPECT_TRUE(Profiler::GetZoneInfo(id, z)) << id;
    return z;
}

// Unique names per test run so that tests do not depend on each other's registrations.
std::string Unique(const std::string& base) {
    static int n = 0;
    return base + "#" + std::to_string(++n);
}

}  // namespace

// Bodies of the tests that need a fresh process.
int FreshProfilerChild1() {
    int bad = 0;
    size_t start = Profiler::ZoneCount();
    if (start != 0) bad |= 1;
    for (size_t i = start; i < 65535; ++i) {
        std::string name = "zone" + std::to_string(i);
        if (Profiler::RegisterZone(name.c_str(), nullptr, false) != uint16_t(i)) bad |= 2;
    }
    if (Profiler::ZoneCount() != 65535) bad |= 4;
    if (Profiler::RegisterZone("one too many", nullptr, false) != 0) bad |= 8;
    if (Profiler::ZoneCount() != 65535) bad |= 16;
    if (Profiler::RegisterZone("zone65534", nullptr, false) != 65534) bad |= 32;
    ZoneInfo z;
    if (!Profiler::GetZoneInfo(0, z) || z.name != "zone0") bad |= 64;
    return bad;
}

int FreshProfilerChild2() {
    int bad = 0;
    if (Profiler::FrameCount() != 0) bad |= 1;
    if (Profiler::AddGpuZone(0, 0, 0, 1) != 1) bad |= 2;
    Profiler::BeginFrame(0);
    Profiler::EndFrame(nullptr);
    if (Profiler::AddGpuZone(0, 0, 0, 1) != 0) bad |= 4;
    if (Profiler::AddGpuZone(1, 0, 0, 1) != 1) bad |= 8;
    return bad;
}

namespace Sample::Deep {
struct MeasuredJob {};
template <typename T> struct Wrapped {};
}  // namespace Sample::Deep

TEST(ProfilerZones, VectorsOfFnv) {
    EXPECT_EQ(NaiveFnv32(""), 0x811C9DC5u);
    EXPECT_EQ(NaiveFnv32("a"), 0xE40C292Cu);
    EXPECT_EQ(NaiveFnv32("foobar"), 0xBF9CF968u);
}

TEST(ProfilerZones, TypeNamesAreCleaned) {
    struct Case {
        const char* typeName;
        const char* zone;
    } cases[] = {
        {"struct A::B::Job", "Job"},
        {"class Job", "Job"},
        {"enum E", "E"},
        {"A::B::", "A::B::"},
        {"Outer<struct A::B>", "B>"},
        {"struct class X", "class X"},  // only one keyword is dropped
        {"Plain", "Plain"},
        {"class Oskeldar::Quorvane::Jobs::Tick", "Tick"},
    };
    for (const Case& c : cases) {
        uint16_t id = Profiler::ZoneForTypeName(c.typeName, "/src/Jobs/JobScheduler.h");
        EXPECT_EQ(Info(id).name, c.zone) << c.typeName;
        EXPECT_EQ(Info(id).category, 8) << c.typeName;
    }
    EXPECT_EQ(Info(Profiler::ZoneForTypeName(nullptr, nullptr)).name, "");
    // What this compiler's type information gives is read like the other compilers' names.
    EXPECT_EQ(Info(Profiler::ZoneForTypeName(typeid(Sample::Deep::MeasuredJob).name(), nullptr)).name, "MeasuredJob");
    EXPECT_EQ(Info(Profiler::ZoneForTypeName(typeid(Sample::Deep::Wrapped<int>).name(), nullptr)).name, "Wrapped<int>");
}

TEST(ProfilerZones, SameNameSameId) {
    std::string a = Unique("Same"), b = Unique("Other");
    uint16_t first = Profiler::RegisterZone(a.c_str(), "/x/Rendering/y.cpp", false);
    uint16_t second = Profiler::RegisterZone(b.c_str(), nullptr, false);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Profiler::RegisterZone(a.c_str(), nullptr, true), first);  // first registration wins
    EXPECT_EQ(Info(first).category, 2);
    EXPECT_EQ(Profiler::ZoneCount(), size_t(second) + 1);
    ZoneInfo none;
    EXPECT_FALSE(Profiler::GetZoneInfo(uint16_t(second + 1), none));
}

TEST(ProfilerZones, NamesAreNormalised) {
    uint16_t cpu = Profiler::RegisterZone("GPU.Upload", nullptr, false);
    uint16_t gpu = Profiler::RegisterZone("GPU.Upload", nullptr, true);
    EXPECT_NE(cpu, gpu);
    EXPECT_EQ(Info(cpu).name, "cpu!GPU.Upload");
    EXPECT_EQ(Info(gpu).name, "GPU.Upload");
    EXPECT_EQ(Info(Profiler::RegisterZone("Oskeldar::Quorvane::Ui::Layout", nullptr, false)).name, "Ui::Layout");
    EXPECT_EQ(Info(Profiler::RegisterZone("Oskeldar::Brevanta::Fetch", nullptr, false)).name, "Brevanta::Fetch");
    EXPECT_EQ(Info(Profiler::RegisterZone(nullptr, nullptr, false)).name, "");
    EXPECT_EQ(Profiler::RegisterZone("Oskeldar::Quorvane::Ui::Layout", nullptr, false),
              Profiler::RegisterZone("Ui::Layout", nullptr, false));
}

TEST(ProfilerZones, ColorsFromTheName) {
    // Not "Job": the first registration of a name fixes its category, and the type-name test
    // registers "Job" from a Jobs path.
    for (const char* name : {"Color.A", "Color.B", "Idle", "Physics2D.Solve", "Oskeldar::Quorvane::Ui::Paint"}) {
        ZoneInfo z = Info(Profiler::RegisterZone(name, nullptr, false));
        EXPECT_EQ(z.color, ExpectedColor(z.name)) << name;
        for (int shift : {0, 8, 16}) {
            uint32_t channel = (z.color >> shift) & 0xFF;
            EXPECT_GE(channel, 80u);
            EXPECT_LE(channel, 255u);
        }
        EXPECT_EQ(z.color >> 24, 0xFFu);
    }
}

TEST(ProfilerZones, CategoryFromPath) {
    struct Case {
        const char* path;
        uint8_t category;
    } cases[] = {
        {"src/Profiler/a.cpp", 1},     {"src\\Profiler\\a.cpp", 1},  {"Quorvane-core/src/Rendering/Sky.cpp", 2},
        {"x/Editor/y", 3},             {"x/Physics/y", 12},          {"x/Components/y", 4},
        {"x/Systems/y", 4},            {"x\\Scene\\y", 4},           {"Quorvane-core/src/Ecs/DoDB/a.c", 4},
        {"x/graphics/y", 5},           {"x/AssetManagement/y", 6},   {"x/Terrain/Voxel/y", 7},
        {"x/Jobs/y", 8},               {"x/Debug/y", 9},             {"x/Input/y", 10},
        {"x/Graphics/y", 11},          {"x/rendering/y", 11},        {"Rendering/y", 11},
        {"", 11},                      {nullptr, 11},
        // The first row of the table that matches wins, wherever in the path it is.
        {"a/Jobs/b/Rendering/c", 2},   {"a/Input/b/Profiler/c", 1},  {"a/Systems/b/Physics/c", 12},
        {"a/Ecs/x/graphics/y", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(ZoneCategoryFromPath(c.path), c.category) << (c.path ? c.path : "null");
}

TEST(ProfilerZones, CategoryOfRegisteredZones) {
    EXPECT_EQ(Info(Profiler::RegisterZone(Unique("NoPath").c_str(), nullptr, false)).category, 0);
    EXPECT_EQ(Info(Profiler::RegisterZone(Unique("NoMarker").c_str(), "/somewhere/else.cpp", false)).category, 11);
    EXPECT_EQ(Info(Profiler::RegisterZone(Unique("Physics2D.Step").c_str(), nullptr, false)).category, 12);
    EXPECT_EQ(Info(Profiler::RegisterZone(Unique("Physics2D.Broad").c_str(), "/x/Rendering/y", false)).category, 12);
    EXPECT_EQ(Info(Profiler::RegisterZone(Unique("Shadow").c_str(),
                                          "Quorvane-core/src/Rendering/Systems/ShadowRenderingSystem", false))
                  .category,
              2);
}

// The registry holds 65535 zones; in a fresh process the ids run from 0 to 65534.
TEST(ProfilerZones, RegistryLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(FreshProfilerChild1()), ::testing::ExitedWithCode(0), "");
}

TEST(ProfilerThreads, DefaultAndGivenNames) {
    std::string defaultName, named, cleared, expected;
    std::thread t([&] {
        expected = ExpectedDefaultName(uint32_t(::gettid()));
        defaultName = Profiler::CurrentThreadName();
        Profiler::SetThreadName("Worker 3");
        named = Profiler::CurrentThreadName();
        Profiler::SetThreadName(nullptr);
        cleared = Profiler::CurrentThreadName();
    });
    t.join();
    EXPECT_EQ(defaultName, expected);
    EXPECT_EQ(defaultName.rfind("Thread 0x", 0), 0u);
    EXPECT_NE(defaultName[9], '0');  // no leading zeros
    EXPECT_EQ(named, "Worker 3");
    EXPECT_EQ(cleared, "");
}

// Frames: the records, the GPU additions and the callback.
class ProfilerFrames : public ::testing::Test {
protected:
    static void CountCall() { ++calls; }
    static inline std::atomic<int> calls{0};
};

TEST_F(ProfilerFrames, EndFrameRecordsTheFrame) {
    Profiler::SetThreadName("Main");
    uint64_t frame = Profiler::FrameCount();
    Profiler::BeginFrame(uint16_t(frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    calls = 0;
    Profiler::EndFrame(&CountCall);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Profiler::FrameCount(), frame + 1);
    ProfilerFrameRecord rec;
    ASSERT_TRUE(Profiler::CopyFrameRecord(frame, rec));
    EXPECT_EQ(rec.frameNumber, frame);
    EXPECT_GE(rec.duration, 3'000'000u);
    EXPECT_LT(rec.duration, 3'000'000'000u);
    EXPECT_NE(rec.start, 0);
    const ProfilerThreadRecord* main = rec.FindThread("Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->dropped, 0u);
    EXPECT_EQ(main->OccurrenceCount(), 0u);  // frame marks carry no zone
    EXPECT_FALSE(Profiler::CopyFrameRecord(frame + 1, rec));  // not ended
    Profiler::EndFrame(nullptr);                               // no callback: fine
}

TEST_F(ProfilerFrames, GpuZonesGoToEndedFrames) {
    Profiler::BeginFrame(1);
    Profiler::EndFrame(nullptr);
    uint64_t ended = Profiler::FrameCount() - 1;
    uint16_t zone = Profiler::RegisterZone("GPU.Shadow", nullptr, true);
    EXPECT_EQ(Profiler::AddGpuZone(ended + 1, zone, 0, 10), Profiler::kGpuFrameNotEnded);  // still running
    EXPECT_EQ(Profiler::AddGpuZone(ended + 50, zone, 0, 10), Profiler::kGpuFrameNotEnded);
    EXPECT_EQ(Profiler::AddGpuZone(ended, zone, 100, 250), Profiler::kGpuZoneAdded);
    EXPECT_EQ(Profiler::AddGpuZone(ended, zone, 4'294'967'000u, 1000), Profiler::kGpuZoneAdded);
    ProfilerFrameRecord rec;
    ASSERT_TRUE(Profiler::CopyFrameRecord(ended, rec));
    const ProfilerThreadRecord* gpu = rec.FindThread("GPU");
    ASSERT_NE(gpu, nullptr);
    ASSERT_EQ(gpu->OccurrenceCount(), 2u);
    EXPECT_EQ(gpu->zone[0], zone);
    EXPECT_EQ(gpu->depth[0], 0);
    EXPECT_EQ(gpu->parent[0], -1);
    EXPECT_EQ(gpu->start[0], 100u);
    EXPECT_EQ(gpu->end[0], 350u);
    EXPECT_EQ(gpu->flags[0], 512);
    EXPECT_EQ(gpu->end[1], 4'294'967'295u);  // did not fit
    EXPECT_EQ(gpu->flags[1], 1536);
}

TEST_F(ProfilerFrames, OldFramesLeaveTheRing) {
    Profiler::BeginFrame(0);
    Profiler::EndFrame(nullptr);
    uint64_t old = Profiler::FrameCount() - 1;
    for (int i = 0; i < 299; ++i) {
        Profiler::BeginFrame(uint16_t(i));
        Profiler::EndFrame(nullptr);
    }
    // 300 frames ended since `old` began: it is the oldest one kept.
    EXPECT_EQ(Profiler::AddGpuZone(old, 0, 0, 1), Profiler::kGpuZoneAdded);
    Profiler::BeginFrame(0);
    Profiler::EndFrame(nullptr);
    EXPECT_EQ(Profiler::AddGpuZone(old, 0, 0, 1), Profiler::kGpuFrameExpired);
    EXPECT_EQ(Profiler::AddGpuZone(old + 1, 0, 0, 1), Profiler::kGpuZoneAdded);
    ProfilerFrameRecord rec;
    EXPECT_FALSE(Profiler::CopyFrameRecord(old, rec));
    // A reused slot starts empty: no GPU zone of the frame that was there before.
    ASSERT_TRUE(Profiler::CopyFrameRecord(old + 300, rec));
    const ProfilerThreadRecord* gpu = rec.FindThread("GPU");
    EXPECT_TRUE(gpu == nullptr || gpu->OccurrenceCount() == 0);
}

namespace {
uint64_t g_hookSawFrames = 0;
int g_hookResult = -1;
void CollectHook() {
    g_hookSawFrames = Profiler::FrameCount();
    g_hookResult = Profiler::AddGpuZone(g_hookSawFrames - 1, 0, 5, 5);
}
}  // namespace

TEST_F(ProfilerFrames, FlushRunsTheInstalledCollection) {
    Profiler::Flush();  // nothing installed
    Profiler::SetGpuCollectHook(&CollectHook);
    EXPECT_EQ(Profiler::GpuCollectHook(), &CollectHook);
    Profiler::BeginFrame(7);
    uint64_t before = Profiler::FrameCount();
    Profiler::Flush();
    Profiler::SetGpuCollectHook(nullptr);
    // The collection runs after the frame has ended, so it can add to that frame.
    EXPECT_EQ(g_hookSawFrames, before + 1);
    EXPECT_EQ(g_hookResult, Profiler::kGpuZoneAdded);
}

TEST(ProfilerFreshProcess, NoFrameEndedYet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(FreshProfilerChild2()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ProfilerFrames, OverrunDropsTheOldestEvents) {
    constexpr uint64_t kExtra = 7;
    std::atomic<int> phase{0};
    uint32_t droppedAfterFirst = 0, droppedAfterSecond = 0;
    std::thread t([&] {
        Profiler::SetThreadName("Overrun");
        for (uint64_t i = 0; i < ProfilerEventBuffer::kCapacity + kExtra; ++i) Profiler::BeginFrame(uint16_t(i));
        phase = 1;
        while (phase != 2) std::this_thread::yield();
        droppedAfterFirst = Profiler::CurrentThreadDroppedEvents();
        for (int i = 0; i < 1000; ++i) Profiler::BeginFrame(uint16_t(i));  // within capacity
        phase = 3;
        while (phase != 4) std::this_thread::yield();
        droppedAfterSecond = Profiler::CurrentThreadDroppedEvents();
    });
    while (phase != 1) std::this_thread::yield();
    Profiler::EndFrame(nullptr);
    uint64_t first = Profiler::FrameCount() - 1;
    phase = 2;
    while (phase != 3) std::this_thread::yield();
    Profiler::EndFrame(nullptr);
    uint64_t second = Profiler::FrameCount() - 1;
    phase = 4;
    t.join();
    EXPECT_EQ(droppedAfterFirst, kExtra);
    EXPECT_EQ(droppedAfterSecond, kExtra);
    ProfilerFrameRecord rec;
    ASSERT_TRUE(Profiler::CopyFrameRecord(first, rec));
    ASSERT_NE(rec.FindThread("Overrun"), nullptr);
    EXPECT_EQ(rec.FindThread("Overrun")->dropped, kExtra);
    ASSERT_TRUE(Profiler::CopyFrameRecord(second, rec));
    EXPECT_EQ(rec.FindThread("Overrun")->dropped, 0u);
}

TEST_F(ProfilerFrames, ThreadRecordsAreReusedByName) {
    Profiler::SetThreadName("Main");
    for (int i = 0; i < 3; ++i) {
        Profiler::BeginFrame(uint16_t(i));
        Profiler::EndFrame(nullptr);
    }
    ProfilerFrameRecord a, b;
    ASSERT_TRUE(Profiler::CopyFrameRecord(Profiler::FrameCount() - 1, a));
    Profiler::BeginFrame(9);
    Profiler::EndFrame(nullptr);
    ASSERT_TRUE(Profiler::CopyFrameRecord(Profiler::FrameCount() - 1, b));
    size_t mains = 0;
    for (const ProfilerThreadRecord& t : b.threads) mains += t.name == "Main";
    EXPECT_EQ(mains, 1u);
}

// Several threads record frame marks while the main thread ends frames: nothing is lost
// below capacity and every recording thread appears in the records.
TEST_F(ProfilerFrames, ConcurrentWritersAndFrameEnds) {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> marks[3] = {0, 0, 0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            std::string name = "Writer " + std::to_string(w);
            Profiler::SetThreadName(name.c_str());
            while (!stop) {
                Profiler::BeginFrame(uint16_t(w));
                marks[w].fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    // Every writer runs before the frames are counted (a loaded machine may start one late).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((marks[0] < 1 || marks[1] < 1 || marks[2] < 1) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t first = Profiler::FrameCount();
    const uint32_t before[3] = {marks[0], marks[1], marks[2]};
    // Go on until each has written twice more, but never past what the ring holds.
    for (int i = 0; (i < 200 || marks[0] < before[0] + 2 || marks[1] < before[1] + 2 || marks[2] < before[2] + 2) &&
                    Profiler::FrameCount() - first + 2 < uint64_t(Profiler::kFrameRingSize);
         ++i) {
        Profiler::EndFrame(nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    for (auto& t : writers) t.join();
    Profiler::EndFrame(nullptr);
    const uint64_t last = Profiler::FrameCount();
    ASSERT_LE(last - first, uint64_t(Profiler::kFrameRingSize));  // every frame of the run is still held
    bool seen[3] = {false, false, false};
    for (uint64_t f = first; f < last; ++f) {
        ProfilerFrameRecord rec;
        ASSERT_TRUE(Profiler::CopyFrameRecord(f, rec)) << f;
        for (int w = 0; w < 3; ++w)
            if (const ProfilerThreadRecord* t = rec.FindThread("Writer " + std::to_string(w))) {
                seen[w] = true;
                EXPECT_EQ(t->dropped, 0u) << "frame " << f << " writer " << w;
            }
    }
    for (int w = 0; w < 3; ++w) EXPECT_TRUE(seen[w]) << w;
}
