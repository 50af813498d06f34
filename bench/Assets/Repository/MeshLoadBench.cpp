// A catalogued 500,000-triangle OBJ with its MTL through Get<Mesh>: the first load (import,
// material import, cook) against the next process's load of the cooked copy, and the same
// file through assimp's import with its realtime-fast preset, the import a user compares the
// first load with. Before timing, the cooked load's GPU buffers are checked equal byte for
// byte to the first load's, and assimp's triangle count to the mesh's. The device is lavapipe.
#include "Assets/Catalogue.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/RepositoryMeshes.h"
#include "Host/Startup.h"
#include "Jobs/JobScheduler.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Mesh/Mesh.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
namespace Repo = Oskeldar::Quorvane::Assets::AssetsRepository;
namespace Catalogue = Oskeldar::Quorvane::AssetsRepository;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kUuid = 0xB0A7;
constexpr uint32_t kSide = 500;  // quads per side: 2 x 500 x 500 triangles
const std::string kObj = "Assets/Models/hull.obj";
const std::string kCooked = "lib/B0A7.qvmesh";

struct Buffers {
    std::vector<uint8_t> v0, v1, indices;
    bool operator==(const Buffers&) const = default;
};

Buffers ReadBack(const Graphics::Mesh& m) {
    auto whole = [](Graphics::IBuffer* b) {
        return b ? QvGfxTest::ReadBufferBytes(b, 0, b->GetDesc().Size) : std::vector<uint8_t>{};
    };
    if (m.arenaPlacement.posBuffer)
        return {whole(m.arenaPlacement.posBuffer), whole(m.arenaPlacement.attrBuffer), whole(m.arenaPlacement.indexBuffer)};
    return {whole(m.vertexBuffer0), whole(m.vertexBuffer1), whole(m.indexBuffer)};
}

// A gently waved grid with uvs and normals, one material.
void WriteModel() {
    fs::create_directories("Assets/Models");
    std::ofstream o(kObj);
    o << "mtllib hull.mtl\n";
    for (uint32_t j = 0; j <= kSide; ++j)
        for (uint32_t i = 0; i <= kSide; ++i)
            o << "v " << i * 0.01f << ' ' << 0.05f * float((i * 7 + j * 3) % 11) << ' ' << j * 0.01f << '\n';
    for (uint32_t j = 0; j <= kSide; ++j)
        for (uint32_t i = 0; i <= kSide; ++i) o << "vt " << float(i) / kSide << ' ' << float(j) / kSide << '\n';
    o << "vn 0 1 0\nusemtl hull\n";
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const uint32_t a = j * (kSide + 1) + i + 1, b = a + 1, c = a + kSide + 2, d = a + kSide + 1;
            o << "f " << a << '/' << a << "/1 " << d << '/' << d << "/1 " << c << '/' << c << "/1\n";
            o << "f " << a << '/' << a << "/1 " << c << '/' << c << "/1 " << b << '/' << b << "/1\n";
        }
    std::ofstream("Assets/Models/hull.mtl") << "newmtl hull\nKd 0.6 0.4 0.2\n";
    std::ofstream(kObj + ".mt") << "uuid:B0A7\n";
}

// A process's fresh start: the tables emptied and the catalogue walked again.
void NextProcess() {
    Repo::Deconstruct();
    Catalogue::ClearCatalogue();
    Catalogue::ScanAssetRoots(true);
}

struct World {
    bool ok = false;
    std::string why;
    uint32_t triangles = 0;
    fs::path dir;
    // The files only: the device and the tables go with the process.
    ~World() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    World() {
        char pattern[] = "/tmp/qvbench-meshload-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir = pattern;
        fs::current_path(dir);
        JobScheduler::Init(3);
        Graphics::SetRenderProfile(0);
        Graphics::SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
        Graphics::GraphicsDevice::BeginCreatingDevice();
        Graphics::GraphicsDevice::CreateSwapChainForWindow(Graphics::NativeWindow{}, 64, 64);
        Graphics::JoinDeviceTask();
        if (!Graphics::RenderDevice()) {
            why = "no device";
            return;
        }
        WriteModel();
        NextProcess();
        Graphics::Mesh* first = Repo::Get<Graphics::Mesh>(kUuid);
        if (!first || !fs::exists(kCooked)) {
            why = "the first load gave no mesh or no cooked copy";
            return;
        }
        triangles = first->IndexCount() / 3;
        const Buffers source = ReadBack(*first);
        NextProcess();
        Graphics::Mesh* cooked = Repo::Get<Graphics::Mesh>(kUuid);
        if (!cooked || source.v0.empty() || !(ReadBack(*cooked) == source)) {
            why = "the cooked load's buffers differ from the first load's";
            return;
        }
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(kObj, aiProcessPreset_TargetRealtime_Fast);
        uint32_t peer = 0;
        for (uint32_t m = 0; scene && m < scene->mNumMeshes; ++m) peer += scene->mMeshes[m]->mNumFaces;
        if (triangles != 2 * kSide * kSide || peer != triangles) {
            why = "triangle counts differ: " + std::to_string(triangles) + " against assimp's " + std::to_string(peer);
            return;
        }
        ok = true;
    }
};

World& TheWorld() {
    static World w;
    return w;
}

void BM_FirstLoadImportsAndCooks(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError(w.why.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(kCooked);
        NextProcess();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Repo::Get<Graphics::Mesh>(kUuid));
    }
    state.counters["triangles"] = w.triangles;
}

void BM_CookedLoad(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError(w.why.c_str());
    if (!fs::exists(kCooked)) {
        NextProcess();
        Repo::Get<Graphics::Mesh>(kUuid);
    }
    for (auto _ : state) {
        state.PauseTiming();
        NextProcess();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Repo::Get<Graphics::Mesh>(kUuid));
    }
}

void BM_AssimpImport(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.ok) return state.SkipWithError(w.why.c_str());
    for (auto _ : state) {
        Assimp::Importer importer;
        benchmark::DoNotOptimize(importer.ReadFile(kObj, aiProcessPreset_TargetRealtime_Fast));
    }
}

BENCHMARK(BM_FirstLoadImportsAndCooks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CookedLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
