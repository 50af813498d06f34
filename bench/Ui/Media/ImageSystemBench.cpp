// The UI image system's costs: (a) 1,000 small decodes as stage jobs on every worker
// against ImageDecoder::RunAll on one thread (scheduler overhead per unit); (b) 100
// distinct 1920x1080 JPEGs shown at 320x180 through UiImageState until all are Ready,
// against vipsthumbnail making the same thumbnails with the same number of threads; (c) the
// idle tick of 10,000 image elements over 100 files against the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/EntityIds.h"
#include "Ecs/ManifestTables.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Media/Decode/DecodeStages.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Rows/UiStore.h"

#include "../UiBenchTables.h"
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string& SetupError() {
    static const std::string error = [] {
        ClaimMainThread();
        if (std::string why = QvBench::StartUiTables(); !why.empty()) return why;
        JobScheduler::Init(0);
        return std::string();
    }();
    return error;
}

const std::string& Folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/qv-image-bench-XXXXXX";
        return std::string(::mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return dir;
}

Bytes Pattern(int w, int h, int seed) {
    Bytes p(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p[(size_t(y) * w + x) * 3 + c] =
                    uint8_t(128 + 100 * std::sin(x * 0.01 * (c + 1) + seed) * std::cos(y * 0.013 + seed * 0.5));
    return p;
}

Bytes Jpeg(const Bytes& rgb, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &buf, &size, TJSAMP_420, 85, 0);
    Bytes out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

// A 24-bit BMP, bottom-up.
Bytes Bmp(int w, int h, int seed) {
    const Bytes rgb = Pattern(w, h, seed);
    const uint32_t pitch = uint32_t(w * 3 + 3) / 4 * 4;
    Bytes b(54 + size_t(pitch) * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) b[54 + size_t(h - 1 - y) * pitch + x * 3 + c] = rgb[(size_t(y) * w + x) * 3 + 2 - c];
    return b;
}

std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = Folder() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// ---- (a) stage jobs against RunAll ----

struct SmallDecode {
    Bytes file;
    ImageProbeInfo info;
    Bytes out, scratch;
};

std::vector<SmallDecode>& SmallDecodes() {
    static std::vector<SmallDecode> d = [] {
        std::vector<SmallDecode> v(1000);
        for (int i = 0; i < 1000; ++i) {
            v[size_t(i)].file = Bmp(64, 64, i);
            std::string err;
            ImageDecoder::Probe({v[size_t(i)].file.data(), v[size_t(i)].file.size()}, {}, {16, 16}, v[size_t(i)].info, err);
            v[size_t(i)].out.resize(v[size_t(i)].info.OutputBytes + 256);
            v[size_t(i)].scratch.resize(v[size_t(i)].info.ScratchBytes + 64);
        }
        return v;
    }();
    return d;
}

uint8_t* Align(Bytes& b, uint64_t to) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(b.data());
    return reinterpret_cast<uint8_t*>((p + to - 1) / to * to);
}

uint64_t RunStaged(std::vector<std::shared_ptr<UiImageDecodeTask>>& tasks, std::vector<DecodeStageHandles>& handles) {
    std::vector<SmallDecode>& d = SmallDecodes();
    uint64_t units = 0;
    std::string err;
    for (size_t i = 0; i < d.size(); ++i) {
        tasks[i] = std::make_shared<UiImageDecodeTask>();
        ImageDecoder::Plan({d[i].file.data(), d[i].file.size()}, d[i].info, Align(d[i].out, 256), Align(d[i].scratch, 64),
                           d[i].info.ScratchBytes, tasks[i]->Plan, err);
        for (uint32_t s = 0; s < tasks[i]->Plan.StageCount; ++s) units += tasks[i]->Plan.Stages[s].Units;
        UiImageDecodeTask::SubmitStages(tasks[i], handles[i]);
    }
    for (auto& h : handles) h.WaitAll();
    return units;
}

void RunSerial() {
    std::vector<SmallDecode>& d = SmallDecodes();
    std::string err;
    for (SmallDecode& s : d) {
        DecodePlan plan;
        ImageDecoder::Plan({s.file.data(), s.file.size()}, s.info, Align(s.out, 256), Align(s.scratch, 64),
                           s.info.ScratchBytes, plan, err);
        ImageDecoder::RunAll(plan, err);
    }
}

void BM_StageJobs1000(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    std::vector<SmallDecode>& d = SmallDecodes();
    std::vector<std::shared_ptr<UiImageDecodeTask>> tasks(d.size());
    std::vector<DecodeStageHandles> handles(d.size());
    // Result first: the staged pixels equal the serial ones.
    RunSerial();
    std::vector<Bytes> serial;
    for (SmallDecode& s : d) serial.emplace_back(Align(s.out, 256), Align(s.out, 256) + s.info.OutputBytes);
    RunStaged(tasks, handles);
    for (size_t i = 0; i < d.size(); ++i) {
        if (tasks[i]->Failed || std::memcmp(serial[i].data(), Align(d[i].out, 256), d[i].info.OutputBytes) != 0)
            return state.SkipWithError("stage jobs decoded other pixels than RunAll");
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) RunSerial();
    const double serialUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 5;
    uint64_t units = 0;
    double stagedUs = 0;
    for (auto _ : state) {
        const auto s0 = std::chrono::steady_clock::now();
        units = RunStaged(tasks, handles);
        stagedUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s0).count();
    }
    stagedUs /= double(state.iterations());
    const double workers = JobScheduler::WorkerCount();
    state.counters["units"] = double(units);
    state.counters["workers"] = workers;
    state.counters["staged_us"] = stagedUs;
    state.counters["serial_one_thread_us"] = serialUs;
    // What a unit costs beyond a perfect split of the serial work over the workers.
    state.counters["overhead_us_per_unit"] = (stagedUs - serialUs / workers) / double(units);
    state.SetLabel("1000 x 64x64 BMP");
}

// ---- UI tables ----

uint64_t g_canvas = 0;

using QvBench::AppendRows;

void ClearTables() {
    for (const char* t : {"UiCanvas", "UiElement", "UiImage", "UiBox"}) dodb_table_clear(t, std::strlen(t));
    UiImageState::Instance().ReleaseAll();
    g_canvas = AllocateEntityId1();
    AppendRows("UiCanvas", {g_canvas});
    const uint16_t ch = 1080;
    const uint8_t space = 0;
    UiStore::WriteCell(UiTables::kCanvas, g_canvas, "ui_ch", &ch, 2);
    UiStore::WriteCell(UiTables::kCanvas, g_canvas, "ui_space", &space, 1);
}

std::vector<uint64_t> Elements(size_t n, float w, float h) {
    std::vector<uint64_t> es;
    for (size_t i = 0; i < n; ++i) es.push_back(AllocateEntityId1());
    AppendRows("UiElement", es);
    AppendRows("UiImage", es);
    const float fifty = 50;
    for (uint64_t e : es) {
        UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &g_canvas, 8);
        UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &w, 4);
        UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &h, 4);
        UiStore::WriteCell(UiTables::kImage, e, "ui_img_oxp", &fifty, 4);
        UiStore::WriteCell(UiTables::kImage, e, "ui_img_oyp", &fifty, 4);
    }
    return es;
}

uint8_t Status(uint64_t e) {
    uint8_t s = 255;
    UiStore::ReadCell(UiTables::kImage, e, "ui_img_st", &s, 1);
    return s;
}

bool TickUntilReady(const std::vector<uint64_t>& es) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        UiImageState::Instance().Update();
        bool all = true;
        for (uint64_t e : es) all = all && Status(e) == 1;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Textures of the stub hook: pixels copied out, tight RGBA.
struct Thumb {
    uint32_t w = 0, h = 0;
    Bytes rgba;
};
std::vector<Thumb> g_thumbs;
bool g_keepPixels = false;

uint32_t KeepTexture(const UiImageGpuRequest& r, void*& data) {
    Thumb t;
    t.w = r.Info->TargetWidth;
    t.h = r.Info->TargetHeight;
    if (g_keepPixels && r.Info->PlaneCount == 1) {
        const PlaneLayout& p = r.Info->Planes[0];
        for (uint32_t y = 0; y < p.Rows; ++y)
            t.rgba.insert(t.rgba.end(), r.Pixels->Pointer + p.Offset + uint64_t(y) * p.Pitch,
                          r.Pixels->Pointer + p.Offset + uint64_t(y) * p.Pitch + p.RowBytes);
    }
    g_thumbs.push_back(std::move(t));
    data = nullptr;
    return uint32_t(g_thumbs.size());
}

// ---- (b) thumbnails against vipsthumbnail ----

const std::vector<std::string>& BigJpegs() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 100; ++i) v.push_back(WriteFile("photo" + std::to_string(i) + ".jpg", Jpeg(Pattern(1920, 1080, i), 1920, 1080)));
        return v;
    }();
    return files;
}

bool ReadJpegRgba(const std::string& path, Thumb& out) {
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    bool ok = !b.empty() && tjDecompressHeader3(tj, b.data(), b.size(), &w, &h, &ss, &cs) == 0;
    if (ok) {
        out.w = uint32_t(w), out.h = uint32_t(h);
        out.rgba.resize(size_t(w) * h * 4);
        ok = tjDecompress2(tj, b.data(), b.size(), out.rgba.data(), w, 0, h, TJPF_RGBA, 0) == 0;
    }
    tjDestroy(tj);
    return ok;
}

std::string VipsCommand(uint32_t threads) {
    std::string cmd = "VIPS_CONCURRENCY=" + std::to_string(threads) + " vipsthumbnail --size 320x180 -o '" + Folder() +
                      "/vips/%s.jpg[Q=95]'";
    for (const std::string& f : BigJpegs()) cmd += " '" + f + "'";
    return cmd + " 2>/dev/null";
}

std::vector<uint64_t> g_thumbElements;

double ShowThumbnails() {
    ClearTables();
    g_thumbs.clear();
    const std::vector<uint64_t> es = Elements(100, 320, 180);
    g_thumbElements = es;
    for (size_t i = 0; i < es.size(); ++i) UiImageState::Instance().SetSource(es[i], BigJpegs()[i]);
    const auto t0 = std::chrono::steady_clock::now();
    if (!TickUntilReady(es)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Thumbnails100(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    if (std::system("command -v vipsthumbnail >/dev/null 2>&1") != 0)
        return state.SkipWithError("vipsthumbnail is not installed (Debian's libvips-tools)");
    // The decode threads: the background lane's cap for probes, every worker for stages.
    const uint32_t threads = JobScheduler::WorkerCount();
    UiImageGpuHooks hooks;
    hooks.CreateTexture = &KeepTexture;
    UiImageState::Instance().Configure(hooks);
    std::filesystem::create_directories(Folder() + "/vips");
    g_keepPixels = true;
    if (ShowThumbnails() < 0) return state.SkipWithError("the images did not become Ready");
    g_keepPixels = false;
    if (std::system(VipsCommand(threads).c_str()) != 0) return state.SkipWithError("vipsthumbnail failed");
    // Result first: same sizes, and close pixels (both are box-like downscales of one file).
    double diff = 0, count = 0;
    std::vector<Thumb> ours = g_thumbs;
    if (ours.size() != 100) return state.SkipWithError("not one texture per file");
    for (int i = 0; i < 100; ++i) {
        Thumb v;
        if (!ReadJpegRgba(Folder() + "/vips/photo" + std::to_string(i) + ".jpg", v)) return state.SkipWithError("no vips output");
        if (v.w != 320 || v.h != 180) return state.SkipWithError("vipsthumbnail made another size");
    }
    for (const Thumb& t : ours) {
        if (t.w != 320 || t.h != 180) return state.SkipWithError("a texture of another size than 320x180");
    }
    // Element i shows photo i; its sprite names the texture.
    for (int i = 0; i < 100; i += 10) {
        Thumb v;
        ReadJpegRgba(Folder() + "/vips/photo" + std::to_string(i) + ".jpg", v);
        uint32_t sprite = 0;
        UiStore::ReadCell(UiTables::kElement, g_thumbElements[size_t(i)], "ui_sprite", &sprite, 4);
        if (sprite == 0 || sprite > ours.size()) return state.SkipWithError("an element without its texture");
        const Bytes& o = ours[sprite - 1].rgba;
        if (o.size() != v.rgba.size()) return state.SkipWithError("a texture that is not tight RGBA8");
        double d = 0;
        for (size_t k = 0; k < o.size(); k += 4)
            for (int c = 0; c < 3; ++c) d += std::abs(int(v.rgba[k + c]) - int(o[k + c]));
        diff += d / (320.0 * 180 * 3);
        count += 1;
    }
    const double meanDiff = count ? diff / count : 0;
    if (meanDiff > 6) return state.SkipWithError("our thumbnails differ from vipsthumbnail's by more than 6 levels");
    double vipsSeconds = 0;
    double oursSeconds = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::system(VipsCommand(threads).c_str());
        vipsSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double s = ShowThumbnails();
        oursSeconds += s;
        ++runs;
        state.SetIterationTime(s);
    }
    state.counters["threads"] = threads;
    state.counters["ours_ms"] = oursSeconds / runs * 1000;
    state.counters["vips_ms"] = vipsSeconds / runs * 1000;
    state.counters["ours_per_vips"] = oursSeconds / vipsSeconds;
    state.counters["mean_level_diff"] = meanDiff;
}

// ---- (c) the idle tick ----

void BM_IdleTick10000(benchmark::State& state) {
    if (!SetupError().empty()) return state.SkipWithError(SetupError().c_str());
    UiImageGpuHooks hooks;
    hooks.CreateTexture = &KeepTexture;
    UiImageState::Instance().Configure(hooks);
    ClearTables();
    g_thumbs.clear();
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i) files.push_back(WriteFile("small" + std::to_string(i) + ".bmp", Bmp(128, 96, i)));
    // Drawn below their own size, so every element is watched: the dearest idle case.
    const std::vector<uint64_t> es = Elements(10000, 64, 48);
    for (size_t i = 0; i < es.size(); ++i) UiImageState::Instance().SetSource(es[i], files[i % files.size()]);
    if (!TickUntilReady(es)) return state.SkipWithError("the images did not become Ready");
    UiImageState::Instance().Update();
    const UiImageWorkCounters before = UiImageState::Instance().Counters();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        UiImageState::Instance().Update();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const UiImageWorkCounters& after = UiImageState::Instance().Counters();
    if (after.RowsWalked != before.RowsWalked || after.ElementsPlaced != before.ElementsPlaced)
        return state.SkipWithError("an idle tick walked rows");
    // One tick's time over the 16.7 ms frame.
    state.counters["tick_us"] = seconds / double(state.iterations()) * 1e6;
    state.counters["frame_share"] = seconds / double(state.iterations()) / 0.0167;
}

}  // namespace

BENCHMARK(BM_StageJobs1000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Thumbnails100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IdleTick10000)->Unit(benchmark::kMicrosecond);
