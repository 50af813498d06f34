// Cooked copies against the work they save: a 4096 x 4096 PNG cooked (decode, mip chain,
// write) and its cooked file loaded (read and checked) against decoding the PNG again;
// the meshlet builder on 1,000,000 triangles against bare meshopt_buildMeshlets; and
// QvMesh::Read with the index scan of a 1,000,000-vertex image against a copy of its
// bytes. Each checks its result before it times anything.
#include "Assets/Repository/Cooking.h"
#include "Host/FileUtils.h"
#include "Jobs/JobScheduler.h"
#include "graphics/Cooked/QvMesh.h"
#include "graphics/Cooked/QvTex.h"
#include "graphics/Mesh/MeshTypes.h"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path dir;
    Folder() {
        char pattern[] = "/tmp/qvbench-cooking-XXXXXX";
        if (::mkdtemp(pattern)) dir = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

constexpr uint32_t kSide = 4096;

// The PNG once, its cooked copy once, and level 0 checked against a fresh decode.
struct Picture {
    Folder folder;
    std::string png, cooked;
    bool ok = false;
    Picture() {
        png = (folder.dir / "big.png").string();
        cooked = (folder.dir / "big.qvtex").string();
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
        std::mt19937 rng(3);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 4 % kSide) + (i / 4 / kSide) * 3 + (rng() & 7));
        if (!stbi_write_png(png.c_str(), int(kSide), int(kSide), 4, px.data(), int(kSide * 4))) return;
        if (!writeCookedQvtex(png, cooked, true)) return;
        std::vector<uint8_t> bytes;
        std::string error;
        QvTex tex;
        if (!ReadWholeFileChecked(cooked, bytes, error) || !QvTex::Read(bytes.data(), bytes.size(), tex, error)) return;
        int w = 0, h = 0, n = 0;
        uint8_t* decoded = stbi_load(png.c_str(), &w, &h, &n, 4);
        ok = decoded && tex.mips.size() == 13 && std::memcmp(decoded, tex.mips[0].data, px.size()) == 0;
        stbi_image_free(decoded);
    }
};

Picture& ThePicture() {
    static Picture p;
    return p;
}

void BM_TextureCook(benchmark::State& state) {
    Picture& p = ThePicture();
    if (!p.ok) return state.SkipWithError("the cooked copy does not match the decode");
    for (auto _ : state) benchmark::DoNotOptimize(writeCookedQvtex(p.png, p.cooked, true));
}
void BM_TextureCookedLoad(benchmark::State& state) {
    Picture& p = ThePicture();
    if (!p.ok) return state.SkipWithError("the cooked copy does not match the decode");
    for (auto _ : state) {
        std::vector<uint8_t> bytes;
        std::string error;
        QvTex tex;
        benchmark::DoNotOptimize(ReadWholeFileChecked(p.cooked, bytes, error) &&
                                 QvTex::Read(bytes.data(), bytes.size(), tex, error));
    }
}
void BM_TexturePngDecode(benchmark::State& state) {
    Picture& p = ThePicture();
    if (!p.ok) return state.SkipWithError("the cooked copy does not match the decode");
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        uint8_t* decoded = stbi_load(p.png.c_str(), &w, &h, &n, 4);
        benchmark::DoNotOptimize(decoded);
        stbi_image_free(decoded);
    }
}

// 1,000,000 triangles of a 708 x 708 vertex grid on a wavy surface.
struct Grid {
    std::vector<float> pos;
    std::vector<uint32_t> idx;
    Grid() {
        const uint32_t n = 708;
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x)
                pos.insert(pos.end(), {float(x), float(y), std::sin(x * 0.05f) * std::cos(y * 0.07f) * 4});
        for (uint32_t y = 0; y + 1 < n && idx.size() < 3000000; ++y)
            for (uint32_t x = 0; x + 1 < n && idx.size() < 3000000; ++x) {
                const uint32_t a = y * n + x;
                idx.insert(idx.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
            }
        idx.resize(3000000);
    }
};
Grid& TheGrid() {
    static Grid g;
    return g;
}

void BM_MeshletBuilder(benchmark::State& state) {
    Grid& g = TheGrid();
    Graphics::MeshletSet set;
    if (!Graphics::MeshletBuilder::Build(g.pos.data(), 12, uint32_t(g.pos.size() / 3), g.idx.data(),
                                         uint32_t(g.idx.size()), set) ||
        set.triangles.size() != g.idx.size())
        return state.SkipWithError("the builder did not cover every triangle");
    for (auto _ : state)
        benchmark::DoNotOptimize(Graphics::MeshletBuilder::Build(g.pos.data(), 12, uint32_t(g.pos.size() / 3),
                                                                 g.idx.data(), uint32_t(g.idx.size()), set));
}
void BM_MeshoptimizerAlone(benchmark::State& state) {
    Grid& g = TheGrid();
    for (auto _ : state) {
        const size_t bound = meshopt_buildMeshletsBound(g.idx.size(), 64, 124);
        std::vector<meshopt_Meshlet> m(bound);
        std::vector<unsigned int> v(bound * 64);
        std::vector<unsigned char> t(bound * 124 * 3);
        benchmark::DoNotOptimize(meshopt_buildMeshlets(m.data(), v.data(), t.data(), g.idx.data(), g.idx.size(),
                                                       g.pos.data(), g.pos.size() / 3, 12, 64, 124, 0.25f));
    }
}

// A 1,000,000-vertex image: Float32 x 3 positions, 3,000,000 32-bit indices, no meshlets.
struct MeshImage {
    std::vector<uint8_t> bytes;
    bool ok = false;
    MeshImage() {
        const uint32_t vertices = 1000000;
        std::vector<float> pos(size_t(vertices) * 3, 0.5f);
        std::vector<uint32_t> idx(3000000);
        std::mt19937 rng(5);
        for (uint32_t& i : idx) i = rng() % vertices;
        QvMesh m;
        m.attributes = {Graphics::VertexAttribute{0, 0, 3, 0, 0}};
        m.vertexCount = vertices;
        m.indexCount = uint32_t(idx.size());
        m.indexFormat = 3;
        m.vertexBytes = reinterpret_cast<const uint8_t*>(pos.data());
        m.vbBytes = uint32_t(pos.size() * 4);
        m.indexBytes = reinterpret_cast<const uint8_t*>(idx.data());
        m.ibBytes = uint32_t(idx.size() * 4);
        bytes = QvMesh::Serialize(m);
        QvMesh view;
        std::string error;
        ok = QvMesh::Read(bytes.data(), bytes.size(), view, error) && QvMesh::CheckIndices(view, error) &&
             std::memcmp(view.indexBytes, idx.data(), m.ibBytes) == 0;
    }
};
MeshImage& TheImage() {
    static MeshImage i;
    return i;
}

void BM_QvMeshReadAndIndexScan(benchmark::State& state) {
    MeshImage& im = TheImage();
    if (!im.ok) return state.SkipWithError("the image does not read back");
    for (auto _ : state) {
        QvMesh view;
        std::string error;
        benchmark::DoNotOptimize(QvMesh::Read(im.bytes.data(), im.bytes.size(), view, error) &&
                                 QvMesh::CheckIndices(view, error));
    }
}
void BM_CopyOfTheImage(benchmark::State& state) {
    MeshImage& im = TheImage();
    for (auto _ : state) {
        std::vector<uint8_t> copy(im.bytes);
        benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

BENCHMARK(BM_TextureCook)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureCookedLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturePngDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshletBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeshoptimizerAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvMeshReadAndIndexScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOfTheImage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    JobScheduler::Init(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    JobScheduler::Shutdown();
    return 0;
}
