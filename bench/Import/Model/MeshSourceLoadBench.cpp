// A 1,000,000-triangle OBJ imported and uploaded as a GPU mesh through the three static
// paths: the split layout (no colours), the 36-byte interleaved vertex (with colours) and a
// recipe with component bindings; against assimp's import of the same file with its
// realtime-fast preset, the floor a user compares with. Before timing, each path's vertex
// count and the positions read back from its GPU stream 0 are checked equal to assimp's.
// Each benchmark reports the peak resident growth of one load, measured after the freed heap
// is handed back to the system. The device is lavapipe.
#include "../../Ui/PeakMemory.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/Mesh/VertexPacking.h"
#include "Jobs/JobScheduler.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kW = 1000, kH = 500;  // quads: 2 x 1000 x 500 triangles
constexpr unsigned kAssimpFlags = aiProcessPreset_TargetRealtime_Fast;
// The two decimal readers round some coordinates differently in the last place; positions
// are equal when no coordinate differs by more than two units of it.
constexpr float kUlp = 2 * FLT_EPSILON;
const std::string kPlain = "plain.obj", kColoured = "coloured.obj";

using Point = std::array<float, 3>;

// A waved grid with one uv per position and one normal; colours after the positions when asked.
void WriteModel(const std::string& path, bool colours) {
    std::ofstream o(path);
    for (uint32_t j = 0; j <= kH; ++j)
        for (uint32_t i = 0; i <= kW; ++i) {
            o << "v " << i * 0.01f << ' ' << 0.05f * float((i * 7 + j * 3) % 11) << ' ' << j * 0.01f;
            if (colours) o << ' ' << float(i % 5) / 4 << ' ' << float(j % 3) / 2 << " 0.5";
            o << '\n';
        }
    for (uint32_t j = 0; j <= kH; ++j)
        for (uint32_t i = 0; i <= kW; ++i) o << "vt " << float(i) / kW << ' ' << float(j) / kH << '\n';
    o << "vn 0 1 0\n";
    for (uint32_t j = 0; j < kH; ++j)
        for (uint32_t i = 0; i < kW; ++i) {
            const uint32_t a = j * (kW + 1) + i + 1, b = a + 1, c = a + kW + 2, d = a + kW + 1;
            o << "f " << a << '/' << a << "/1 " << d << '/' << d << "/1 " << c << '/' << c << "/1\n";
            o << "f " << a << '/' << a << "/1 " << c << '/' << c << "/1 " << b << '/' << b << "/1\n";
        }
}

ComponentBinding From(VertexSemantic semantic, uint8_t component) {
    ComponentBinding b;
    b.kind = 1;
    b.sourceSemantic = uint8_t(semantic);
    b.sourceComponent = component;
    return b;
}

// Position as read, colour as (b, g, r, 1): 16 bytes a vertex in stream 0.
VertexLayoutOverride Recipe() {
    constexpr uint8_t pos = uint8_t(VertexSemantic::Position), col = uint8_t(VertexSemantic::Color);
    VertexLayoutOverride r;
    r.attributes = {{pos, uint8_t(VertexFormat::Float32), 3, 0, 0}, {col, uint8_t(VertexFormat::UNorm8), 4, 0, 12}};
    ComponentBinding one;
    one.kind = 2;
    one.constant = 1;
    r.bindings = {From(VertexSemantic::Position, 0), From(VertexSemantic::Position, 1),
                  From(VertexSemantic::Position, 2), From(VertexSemantic::Color, 2),
                  From(VertexSemantic::Color, 1),    From(VertexSemantic::Color, 0),
                  one};
    return r;
}

enum class Path { Split, Interleaved, Recipe };

std::unique_ptr<Mesh> Load(Path p) {
    switch (p) {
    case Path::Split: return std::make_unique<Mesh>(kPlain, 0x5117, 0);
    case Path::Interleaved: return std::make_unique<Mesh>(kColoured, 0x1EAF, 0);
    case Path::Recipe: return std::make_unique<Mesh>(kColoured, 0x4EC1, Recipe());
    }
    return nullptr;
}

// Stream 0's positions as the GPU holds them, sorted.
std::vector<Point> GpuPositions(Mesh& m) {
    std::vector<Point> out;
    const auto& layout = m.Layout();
    const auto at = std::find_if(layout.begin(), layout.end(), [](const VertexAttribute& a) {
        return a.semantic == uint8_t(VertexSemantic::Position) && a.slot == 0 &&
               a.format == uint8_t(VertexFormat::Float32) && a.components >= 3;
    });
    // The split layout keeps no stride: its stream 0 holds the position alone.
    const bool alone = std::count_if(layout.begin(), layout.end(), [](const VertexAttribute& a) { return a.slot == 0; }) == 1;
    const uint64_t stride = m.stride0 ? m.stride0 : alone ? 12 : 0;
    if (at == layout.end() || stride == 0) return out;
    IBuffer* buffer = m.arenaPlacement.placed ? m.arenaPlacement.posBuffer : m.vertexBuffer0.RawPtr();
    const uint64_t base = m.arenaPlacement.placed ? uint64_t(m.arenaPlacement.baseVertex) * stride : 0;
    const std::vector<uint8_t> bytes = QvGfxTest::ReadBufferBytes(buffer, base, uint64_t(m.vertexCount) * stride);
    if (bytes.size() != uint64_t(m.vertexCount) * stride) return out;
    out.resize(m.vertexCount);
    for (uint32_t i = 0; i < m.vertexCount; ++i) std::memcpy(out[i].data(), bytes.data() + i * stride + at->offset, 12);
    std::sort(out.begin(), out.end());
    return out;
}

// The peer's OBJ positions with Z mirrored, as the engine's import converts them.
std::vector<Point> AssimpPositions(const std::string& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, kAssimpFlags);
    std::vector<Point> out;
    for (uint32_t m = 0; scene && m < scene->mNumMeshes; ++m)
        for (uint32_t v = 0; v < scene->mMeshes[m]->mNumVertices; ++v) {
            const aiVector3D& p = scene->mMeshes[m]->mVertices[v];
            out.push_back({p.x, p.y, -p.z});
        }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Text(float f) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(f));
    return b;
}

// The largest coordinate difference, relative to the coordinate (absolute below 1).
float Farthest(const std::vector<Point>& a, const std::vector<Point>& b) {
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(a[i][c] - b[i][c]) / std::max(1.0f, std::fabs(b[i][c])));
    return worst;
}

struct World {
    bool ok = false;
    std::string why;
    fs::path dir;
    ~World() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    World() {
        char pattern[] = "/tmp/qvbench-meshsource-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir = pattern;
        fs::current_path(dir);
        JobScheduler::Init(3);
        SetRenderProfile(0);
        SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        GraphicsDevice::BeginCreatingDevice();
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        JoinDeviceTask();
        if (!RenderDevice()) {
            why = "no device";
            return;
        }
        WriteModel(kPlain, false);
        WriteModel(kColoured, true);
        const std::vector<Point> plain = AssimpPositions(kPlain), coloured = AssimpPositions(kColoured);
        const std::pair<Path, const std::vector<Point>*> checks[] = {
            {Path::Split, &plain}, {Path::Interleaved, &coloured}, {Path::Recipe, &coloured}};
        for (const auto& [path, peer] : checks) {
            std::unique_ptr<Mesh> m = Load(path);
            const std::vector<Point> gpu = GpuPositions(*m);
            const float off = gpu.size() == peer->size() ? Farthest(gpu, *peer) : 1.0f;
            // The path asked for, not a fallback: no stride for the split layout, 36 or 16 bytes.
            const uint32_t stride = path == Path::Split ? 0 : path == Path::Interleaved ? 36 : 16;
            if (m->stride0 != stride || (path == Path::Split && m->Layout().size() != 3)) {
                why = "path " + std::to_string(int(path)) + " did not pack its own layout";
                return;
            }
            if (m->IndexCount() != 6 * kW * kH || off > kUlp) {
                why = "path " + std::to_string(int(path)) + ": " + std::to_string(m->VertexCount()) + " vertices, " +
                      std::to_string(m->IndexCount() / 3) + " triangles, positions off by " + Text(off) +
                      "; assimp has " + std::to_string(peer->size()) + " vertices";
                return;
            }
        }
        ok = true;
    }
};

World& TheWorld() {
    static World w;
    return w;
}

void BM_LoadAndUpload(benchmark::State& state, Path path) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError(w.why.c_str());
    ::malloc_trim(0);
    state.counters["peakMiB"] = QvBench::PeakMiB([&] { Load(path); });
    for (auto _ : state) {
        std::unique_ptr<Mesh> m = Load(path);
        benchmark::DoNotOptimize(m.get());
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = 2 * kW * kH;
}

void BM_AssimpImport(benchmark::State& state, const std::string& file) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError(w.why.c_str());
    ::malloc_trim(0);
    state.counters["peakMiB"] = QvBench::PeakMiB([&] {
        Assimp::Importer importer;
        importer.ReadFile(file, kAssimpFlags);
    });
    for (auto _ : state) {
        Assimp::Importer importer;
        benchmark::DoNotOptimize(importer.ReadFile(file, kAssimpFlags));
    }
}

BENCHMARK_CAPTURE(BM_LoadAndUpload, split, Path::Split)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadAndUpload, interleaved, Path::Interleaved)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadAndUpload, recipe, Path::Recipe)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_AssimpImport, plain, kPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_AssimpImport, coloured, kColoured)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
