// ObjLoader::Load of a ~110 MB OBJ grid (3,000,000 quad corners, distinct corner triples
// with distinct values) against assimp's import of the same file and against a plain line
// split of its text; FbxLoader::Load of a 500,000-triangle binary FBX against assimp's
// ReadFile of it alone (the loader's own cost on top); SampleClips of a 100-joint, 60 s take
// at 30 Hz. Vertex, face, joint and key counts are checked against assimp's before timing.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Host/Log.h"
#include "Import/Model/FbxLoader.h"
#include "Import/Model/FbxTestWriter.h"
#include "Import/Model/ObjLoader.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;
namespace fs = std::filesystem;

namespace {

// The side counts points, so there are 868 x 868 = 753,424 vertices.
constexpr int kObjSide = 868;  // 867 x 867 quads: 3,006,756 corners
constexpr int kFbxSide = 501;  // 500 x 500 quads as two triangles each

// Writes three models to a temporary directory and checks each against assimp as soon as it is
// written. Each has its own flag, so a failure with one model skips the benchmarks that use it and
// leaves the others running.
struct Files {
    fs::path dir, obj, fbx, anim;
    std::string why;
    bool objOk = false, fbxOk = false, animOk = false;

    Files() {
        char pattern[] = "/tmp/qvbench-import-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir = pattern;
        SetLogFilePath("");
        SetLogInfoToConsole(false);
        obj = dir / "grid.obj";
        fbx = dir / "grid.fbx";
        anim = dir / "take.fbx";
        WriteObj();
        WriteFbxGrid();
        WriteTake();
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Positions, uvs and normals are written as three lists of equal length and order, so one
    // number addresses all three for a grid point.
    void WriteObj() {
        std::ofstream out(obj, std::ios::binary);
        const int n = kObjSide;
        char line[128];
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // For x = 5, y = 3 this prints "v 0.0500 0.0300 0.0006". The grid step of 0.01
                // survives four decimals, so no two points print alike.
                std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", x * 0.01, y * 0.01, (x ^ y) * 1e-4);
                out << line;
            }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                std::snprintf(line, sizeof line, "vt %.6f %.6f\n", double(x) / n, double(y) / n);
                out << line;
            }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // With four decimals, runs of about a hundred neighbouring normals print the same
                // value. The corners still differ through their position and uv, so the vertex
                // join does not merge grid points.
                std::snprintf(line, sizeof line, "vn 0 %.4f 1\n", (x + y * n) * 1e-6);
                out << line;
            }
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x) {
                // OBJ counts from 1, hence the + 1. The first quad is a = 1, b = 2, c = 870, d =
                // 869, listed around its edge as the format requires.
                const int a = y * n + x + 1, b = a + 1, c = a + n + 1, d = a + n;
                std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c,
                              d, d, d);
                out << line;
            }
        // The loader opens the file by path while out is still in scope, so the buffered tail has
        // to reach the disk here.
        out.close();
        ImportedModel model;
        if (!ObjLoader::Load(obj.c_str(), model)) {
            why = "the OBJ did not load";
            return;
        }
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(obj.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        size_t vertices = 0, faces = 0;
        // Assimp may divide a file among several meshes, so the counts are summed. A null scene
        // ends the loop at once and is rejected below.
        for (unsigned i = 0; scene && i < scene->mNumMeshes; ++i)
            vertices += scene->mMeshes[i]->mNumVertices, faces += scene->mMeshes[i]->mNumFaces;
        // Besides agreeing with each other, the vertex counts must equal the number of grid
        // points. This catches both importers splitting or merging corners in the same way.
        if (!scene || vertices != model.VertexCount() || faces != model.TriangleCount() ||
            model.VertexCount() != size_t(n) * n) {
            why = "the OBJ's vertex or face count differs from assimp's";
            return;
        }
        objOk = true;
    }

    void WriteFbxGrid() {
        FbxTest::FbxSpec s;
        FbxTest::FbxMeshSpec m;
        m.model = "Grid";
        const int n = kFbxSide;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) m.vertices.insert(m.vertices.end(), {x * 0.01, y * 0.01, (x ^ y) * 1e-4});
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x) {
                const int a = y * n + x, b = a + 1, c = a + n + 1, d = a + n;
                // FBX marks the last corner of a polygon by storing -index - 1. The first quad has
                // a = 0, b = 1, c = 502, d = 501 and becomes 0, 1, -503 and 0, 502, -502.
                m.polygons.insert(m.polygons.end(), {a, b, -c - 1, a, c, -d - 1});
            }
        // One uv per polygon corner, not per point. The pattern repeats after 35 corners and
        // ignores the grid, so corners that meet at a point can carry different uvs.
        for (size_t k = 0; k < m.polygons.size(); ++k) m.uvs.insert(m.uvs.end(), {double(k % 7) / 7, double(k % 5) / 5});
        s.meshes = {m};
        // The temporary stream closes with this statement, which completes the file before it is
        // loaded.
        std::ofstream(fbx, std::ios::binary) << FbxTest::WriteFbx(s, FbxTest::Encoding::Binary);
        ImportedModel model;
        if (!FbxLoader::Load(fbx.c_str(), model, 0)) {
            why = "the FBX did not load";
            return;
        }
        Assimp::Importer importer;
        // Identical vertices are not joined here, so the check compares faces and not vertices: 2
        // x 500 x 500 = 500,000.
        const aiScene* scene = importer.ReadFile(fbx.string(), aiProcess_Triangulate | aiProcess_GenSmoothNormals);
        if (!scene || scene->mNumMeshes != 1 || scene->mMeshes[0]->mNumFaces != model.TriangleCount() ||
            model.TriangleCount() != size_t(2) * (n - 1) * (n - 1)) {
            why = "the FBX's face count differs from assimp's";
            return;
        }
        fbxOk = true;
    }

    // 100 joints in a chain, each with translation and rotation keys every second of a 60 s take.
    void WriteTake() {
        FbxTest::FbxSpec s;
        FbxTest::FbxMeshSpec m;
        m.model = "Body";
        m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        // A single triangle is enough to carry the skin; -3 closes it at vertex 2.
        m.polygons = {0, 1, -3};
        FbxTest::FbxTakeSpec take{"Long", 0, 60, {}};
        for (int j = 0; j < 100; ++j) {
            // The parent is the previous joint, and j - 1 gives the first one -1, the mark of a
            // root.
            s.bones.push_back({"J" + std::to_string(j), j - 1, true, {0, 1, 0}, {0, 0, 0}});
            // Joint j influences vertex j % 3, so joint 7 holds vertex 1. Every joint thus has a
            // weight, and the check below can expect 100 bones on the mesh.
            m.clusters.push_back({j, {j % 3}, {0.5}});
            FbxTest::FbxCurveSpec t{j, 'T', 0, {}, {}}, r{j, 'R', 2, {}, {}};
            // Both ends are included, which makes 61 keys a curve. Adding j shifts the phase, so
            // the joints do not all move alike.
            for (int k = 0; k <= 60; ++k) {
                t.times.push_back(k), t.values.push_back(std::sin(k + j));
                r.times.push_back(k), r.values.push_back(10.0 * std::cos(k * 0.5 + j));
            }
            take.curves.push_back(t);
            take.curves.push_back(r);
        }
        // The braces copy m, so its clusters must be complete by now; the same goes for take and
        // its curves.
        s.meshes = {m};
        s.takes = {take};
        std::ofstream(anim, std::ios::binary) << FbxTest::WriteFbx(s, FbxTest::Encoding::Binary);
        ImportedModel model;
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(anim.string(), aiProcess_Triangulate);
        // The order matters: scene is tested for null before its members are read. The frame count
        // includes both ends of the take, 60 x 30 + 1 = 1801.
        if (!FbxLoader::Load(anim.c_str(), model, 0) || !scene || model.skeleton.parents.size() != 100 ||
            scene->mMeshes[0]->mNumBones != 100 || model.clips.size() != 1 || scene->mNumAnimations != 1 ||
            model.clips[0].frameCount != 1801) {
            why = "the take's joints or clip differ from assimp's";
            return;
        }
        animOk = true;
    }
};

// All three files are written and checked at the first call, whichever benchmark makes it, and
// then kept until the process ends.
Files& TheFiles() {
    static Files files;
    return files;
}

void BM_ObjLoaderLoad(benchmark::State& state) {
    Files& f = TheFiles();
    if (!f.objOk) return state.SkipWithError(f.why.c_str());
    for (auto _ : state) {
        ImportedModel model;
        benchmark::DoNotOptimize(ObjLoader::Load(f.obj.c_str(), model));
    }
    // The OBJ benchmarks all report the file size as bytes processed, so their throughputs compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.obj)));
}
// Wall-clock time is used for the iteration count and the rates, so waiting for the disk and work
// on other threads count as well.
BENCHMARK(BM_ObjLoaderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssimpObjImport(benchmark::State& state) {
    Files& f = TheFiles();
    if (!f.objOk) return state.SkipWithError(f.why.c_str());
    for (auto _ : state) {
        Assimp::Importer importer;
        benchmark::DoNotOptimize(importer.ReadFile(f.obj.string(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.obj)));
}
BENCHMARK(BM_AssimpObjImport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: read the file and find every line.
void BM_ObjLineSplit(benchmark::State& state) {
    Files& f = TheFiles();
    if (!f.objOk) return state.SkipWithError(f.why.c_str());
    for (auto _ : state) {
        std::ifstream in(f.obj, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        size_t lines = 0;
        // The step past each hit keeps find from returning the same newline again. For "a\nb\n"
        // the hits are at 1 and 3, the search from 4 finds nothing, and lines is 2.
        for (size_t at = 0; (at = s.find('\n', at)) != std::string::npos; ++at) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.obj)));
}
BENCHMARK(BM_ObjLineSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FbxLoaderLoad(benchmark::State& state) {
    Files& f = TheFiles();
    if (!f.fbxOk) return state.SkipWithError(f.why.c_str());
    for (auto _ : state) {
        ImportedModel model;
        benchmark::DoNotOptimize(FbxLoader::Load(f.fbx.c_str(), model, 0));
    }
}
BENCHMARK(BM_FbxLoaderLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssimpFbxReadFileAlone(benchmark::State& state) {
    Files& f = TheFiles();
    if (!f.fbxOk) return state.SkipWithError(f.why.c_str());
    for (auto _ : state) {
        Assimp::Importer importer;
        benchmark::DoNotOptimize(importer.ReadFile(f.fbx.string(), aiProcess_Triangulate | aiProcess_GenSmoothNormals));
    }
}
BENCHMARK(BM_AssimpFbxReadFileAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleClips(benchmark::State& state) {
    Files& f = TheFiles();
    if (!f.animOk) return state.SkipWithError(f.why.c_str());
    // The importer stays alive through the loop because it owns the scene, and joints points at
    // nodes inside it. Reading the file and the skin happens before the loop, so sampling alone is
    // timed.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(f.anim.string(), aiProcess_Triangulate);
    ImportedSkeleton skeleton;
    std::vector<const aiNode*> joints;
    FbxLoader::JointMap map;
    // The null test comes first because ReadSkin is handed the dereferenced scene.
    if (!scene || !FbxLoader::ReadSkin(*scene, "take.fbx", 1.0f, skeleton, joints, map))
        return state.SkipWithError("the take's skeleton did not read");
    for (auto _ : state) {
        // A fresh vector keeps clips from piling up across iterations.
        std::vector<ImportedClip> clips;
        FbxLoader::SampleClips(*scene, joints, 1.0f, clips, nullptr);
        benchmark::DoNotOptimize(clips.data());
    }
    // An item is one joint at one frame, 180,100 per iteration. WriteTake has confirmed both
    // factors before animOk is set.
    state.SetItemsProcessed(int64_t(state.iterations()) * 1801 * 100);
}
BENCHMARK(BM_SampleClips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
