// MeshImport::ImportToStreams of a 1,002,528-triangle GLB against tinygltf's parse of the
// same file alone and against assimp's import of it (with its vertex join, the user's
// comparison); the glTF loader in this process and in the import process; MeshImport::Weld of 3,000,000 per-corner vertices against
// meshopt_generateVertexRemap over the same bytes. Triangle counts, positions and the weld's
// vertex count are checked against the peers before anything is timed.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <unistd.h>

#include "Import/Gltf/GltfAccess.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Host/Log.h"
#include "Import/Model/GltfLoader.h"
#include "Import/Model/ImportProcess.h"
#include "Import/Model/MeshImport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;
namespace fs = std::filesystem;

namespace {

// The grid has 709 points a side, so 502,681 vertices; that is more than 16 bits can number, and
// the indices are built as uint32_t.
constexpr int kSide = 709;      // 708 x 708 quads, two triangles each
constexpr int kWeldQuads = 500000;  // six corners each

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reports success as a bool alone; the error and warning texts are dropped. The image callback
// accepts an image without decoding it, so time spent here goes to the JSON and the buffers. The
// size is narrowed to unsigned, which limits the input to under 4 GiB.
bool TinyParse(const std::string& bytes, tinygltf::Model& doc) {
    tinygltf::TinyGLTF parser;
    parser.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                             int, void*) { return true; }, nullptr);
    std::string err, warn;
    return parser.LoadBinaryFromMemory(&doc, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                       unsigned(bytes.size()), "");
}

// Owns the temporary directory and the GLB inside it for the life of the process. The benchmarks
// read ok before timing and skip with why when it is false; ok turns true only after Check has
// passed, so a failed mkdtemp also ends in a skip.
struct Glb {
    fs::path dir, path;
    std::string why;
    bool ok = false;

    Glb() {
        char pattern[] = "/tmp/qvbench-gltf-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir = pattern;
        path = dir / "grid.glb";
        SetLogFilePath("");
        SetLogInfoToConsole(false);
        GltfTest::GltfBuilder b;
        std::vector<float> pos, nrm, uv;
        std::vector<uint32_t> idx;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // The z term gives the flat grid a small relief of eight heights: x = 5, y = 3
                // gives 5 ^ 3 = 6, so z = 0.006.
                pos.insert(pos.end(), {x * 0.01f, y * 0.01f, float((x ^ y) & 7) * 1e-3f});
                nrm.insert(nrm.end(), {0, 0, 1});
                uv.insert(uv.end(), {float(x) / kSide, float(y) / kSide});
            }
        for (int y = 0; y + 1 < kSide; ++y)
            for (int x = 0; x + 1 < kSide; ++x) {
                // Corners of one quad: c is beside a, d one row on, e diagonal to a. For x = 2, y
                // = 1 they are a = 711, c = 712, d = 1420, e = 1421, giving triangles (711, 712,
                // 1421) and (711, 1421, 1420). Both wind counter-clockwise seen from +z, which
                // agrees with the normal (0, 0, 1).
                const uint32_t a = uint32_t(y * kSide + x), c = a + 1, d = a + kSide, e = d + 1;
                idx.insert(idx.end(), {a, c, e, a, e, d});
            }
        const int p = b.Floats(pos, "VEC3"), n = b.Floats(nrm, "VEC3"), t = b.Floats(uv, "VEC2");
        b.Mesh(GltfTest::GltfBuilder::Primitive(p, b.Indices(idx), -1, n, t));
        // A glTF mesh enters a scene through a node that refers to it, so the mesh needs this one.
        b.Node("\"mesh\":0");
        const auto bytes = b.Glb();
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // flushed before Check opens the file by its path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ok = Check();
    }
    ~Glb() {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Takes tinygltf's reading as the reference and holds the import, then assimp, against it.
    // Each failure assigns why and returns false through the comma operator.
    bool Check() {
        tinygltf::Model doc;
        if (!TinyParse(ReadAll(path), doc)) return why = "tinygltf cannot read the file", false;
        // Index 0 is valid because the constructor wrote one mesh with one primitive.
        const auto& prim = doc.meshes[0].primitives[0];
        const auto& ia = doc.accessors[size_t(prim.indices)];
        const auto& pa = doc.accessors[size_t(prim.attributes.at("POSITION"))];
        std::vector<uint32_t> src(ia.count);
        std::vector<float> sp(pa.count * 3);
        GltfAccess::ReadIndices(doc, ia, ia.count, src.data());
        GltfAccess::ReadFloats(doc, pa, 3, pa.count, sp.data());
        std::vector<float> positions, uvs, normals;
        std::vector<uint32_t> indices;
        if (!MeshImport::ImportToStreams(path.c_str(), positions, indices, uvs, normals, nullptr, 0, nullptr))
            return why = "the import failed", false;
        // This must come before the loop below, which walks both index lists with the bounds of
        // src.
        if (indices.size() != src.size()) return why = "triangle count differs from tinygltf's", false;
        // Each source triangle (i0, i1, i2) arrives as (i2, i1, i0): the loader's mirror with its corner swap.
        for (size_t t = 0; t < src.size(); t += 3) {
            // For the first quad the source triangle (0, 1, 710) is expected as (710, 1, 0).
            const uint32_t order[3] = {src[t + 2], src[t + 1], src[t]};
            for (int k = 0; k < 3; ++k) {
                // Both sides are looked up through their own indices, so the check holds even if
                // the import numbers its vertices differently.
                const float* ours = &positions[3 * size_t(indices[t + size_t(k)])];
                const float* theirs = &sp[3 * size_t(order[k])];
                // The comparison is exact, with z negated for the mirror. Points at z = 0 pass as
                // well, since 0 and -0 compare equal.
                if (ours[0] != theirs[0] || ours[1] != theirs[1] || ours[2] != -theirs[2])
                    return why = "positions differ from tinygltf's", false;
            }
        }
        // The importer owns the scene, so it has to live as long as scene is read.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        if (!scene || scene->mNumMeshes != 1 || scene->mMeshes[0]->mNumFaces * 3 != src.size())
            return why = "assimp's face count differs", false;
        return true;
    }
};

// Builds the file at the first call and keeps it. The library may call a benchmark function
// several times while it settles the iteration count, and the static spares those calls a rewrite
// and recheck. Callers fetch it before their loop, so the set-up is not timed.
Glb& File() {
    static Glb g;
    return g;
}

void BM_MeshImportToStreams(benchmark::State& state) {
    Glb& g = File();
    if (!g.ok) return state.SkipWithError(g.why.c_str());
    for (auto _ : state) {
        // Declared inside the loop, so an iteration starts from empty vectors and pays for their
        // growth and release.
        std::vector<float> positions, uvs, normals;
        std::vector<uint32_t> indices;
        MeshImport::ImportToStreams(g.path.c_str(), positions, indices, uvs, normals, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(BM_MeshImportToStreams)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The loader alone in this process: what the import process costs on top (its start, the
// reply through a pipe and its reading) is the difference to the import's first step.
void BM_GltfLoaderInThisProcess(benchmark::State& state) {
    Glb& g = File();
    if (!g.ok) return state.SkipWithError(g.why.c_str());
    for (auto _ : state) {
        ImportedModel model;
        GltfLoader::Load(g.path.c_str(), model, nullptr);
        benchmark::DoNotOptimize(model.indices.data());
    }
}
BENCHMARK(BM_GltfLoaderInThisProcess)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same load through the import process, as MeshImport runs it.
void BM_GltfLoaderInTheImportProcess(benchmark::State& state) {
    Glb& g = File();
    if (!g.ok) return state.SkipWithError(g.why.c_str());
    for (auto _ : state) {
        ImportedModel model;
        ImportProcess::Load(ModelFormat::glTF, g.path.c_str(), model, 0, nullptr);
        benchmark::DoNotOptimize(model.indices.data());
    }
}
BENCHMARK(BM_GltfLoaderInTheImportProcess)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_TinygltfParseAlone(benchmark::State& state) {
    Glb& g = File();
    if (!g.ok) return state.SkipWithError(g.why.c_str());
    for (auto _ : state) {
        tinygltf::Model doc;
        // ReadAll stays inside the loop so that reading the disk counts here too, as it does for
        // the importers that are given a path.
        TinyParse(ReadAll(g.path), doc);
        benchmark::DoNotOptimize(doc.buffers.data());
    }
}
BENCHMARK(BM_TinygltfParseAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_AssimpImport(benchmark::State& state) {
    Glb& g = File();
    if (!g.ok) return state.SkipWithError(g.why.c_str());
    for (auto _ : state) {
        // A new importer per iteration puts the freeing of the previous scene into the measured
        // time.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(g.path.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Per-corner vertices of a quad grid as an FBX loader delivers them.
struct Corners {
    ImportedModel model;
    std::vector<float> packed;
    size_t peer = 0;
    bool ok = false;

    Corners() {
        const int side = 708;
        for (int q = 0; q < kWeldQuads; ++q) {
            // Quads fill rows of 708: q = 709 lands at x = 1, y = 1. The last row is partial, with
            // 152 quads.
            const int x = q % side, y = q / side;
            const int corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                // Small whole numbers are exact in float, so neighbours produce identical bytes
                // for a shared corner: 4 + 1 and 5 + 0 both give 5.0f. Without that a bytewise
                // comparison would not merge them.
                const float px = float(x + c[0]), py = float(y + c[1]);
                model.positions.insert(model.positions.end(), {px, py, 0});
                model.normals.insert(model.normals.end(), {0, 0, 1});
                model.uvs.insert(model.uvs.end(), {px / side, py / side});
                // The size before the push is the new index, so the list runs 0, 1, 2 and no
                // corner is shared yet.
                model.indices.push_back(uint32_t(model.indices.size()));
            }
        }
        const size_t n = model.VertexCount();
        for (size_t v = 0; v < n; ++v) {
            packed.insert(packed.end(), model.positions.begin() + ptrdiff_t(3 * v), model.positions.begin() + ptrdiff_t(3 * v + 3));
            packed.insert(packed.end(), model.normals.begin() + ptrdiff_t(3 * v), model.normals.begin() + ptrdiff_t(3 * v + 3));
            packed.insert(packed.end(), model.uvs.begin() + ptrdiff_t(2 * v), model.uvs.begin() + ptrdiff_t(2 * v + 2));
        }
        std::vector<unsigned> remap(n);
        // n serves as index count and vertex count, which are equal because the indices are the
        // identity. A vertex is 32 bytes: 3 + 3 + 2 floats. The 3,000,000 corners come down to
        // 501,416 distinct ones, 707 full rows of 709 points and 153 from the partial row.
        peer = meshopt_generateVertexRemap(remap.data(), model.indices.data(), n, packed.data(), n, 32);
        // Weld gets a copy so that model keeps its unwelded corners for the timed runs.
        ImportedModel copy = model;
        ok = MeshImport::Weld(copy) == peer;
    }
};

Corners& Grid() {
    static Corners c;
    return c;
}

void BM_MeshImportWeld(benchmark::State& state) {
    Corners& c = Grid();
    if (!c.ok) return state.SkipWithError("the weld's vertex count differs from meshoptimizer's");
    for (auto _ : state) {
        // Each weld needs unwelded input, and copying 3,000,000 vertices would otherwise be
        // counted as part of it.
        state.PauseTiming();
        ImportedModel copy = c.model;
        state.ResumeTiming();
        benchmark::DoNotOptimize(MeshImport::Weld(copy));
    }
    state.counters["vertices"] = double(c.peer);
}
BENCHMARK(BM_MeshImportWeld)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_MeshoptVertexRemap(benchmark::State& state) {
    Corners& c = Grid();
    if (!c.ok) return state.SkipWithError("the weld's vertex count differs from meshoptimizer's");
    const size_t n = c.model.VertexCount();
    // One buffer serves all iterations: the call overwrites it and leaves its inputs unchanged, so
    // no copy or pause is needed here.
    std::vector<unsigned> remap(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(meshopt_generateVertexRemap(remap.data(), c.model.indices.data(), n, c.packed.data(), n, 32));
}
BENCHMARK(BM_MeshoptVertexRemap)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

// Expands to main, so a program that links several benchmark sources can hold it just once.
BENCHMARK_MAIN();
