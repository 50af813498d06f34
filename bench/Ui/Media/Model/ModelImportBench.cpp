// Loading and importing one large GLB (2,000,000 vertices, 6,000,000 indices, 16 JPEG
// textures of 2048 x 2048, exactly the default caps and texel budget), beside tinygltf's
// own parse of the same bytes, the floor under the loader. The counts of the import are
// checked against tinygltf's before anything is timed.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>  // the implementation is the loader's own

#include "Ui/Media/Model/GltfBuilder.h"
#include "Ui/Media/MediaTestSupport.h"
#include "Ui/Media/Model/UiModelData.h"
#include "Ui/PeakMemory.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace Oskeldar::Quorvane;

namespace {

constexpr uint32_t kPrimitives = 40, kVerticesEach = 50000, kIndicesEach = 150000, kTextures = 16;

const GltfTest::Bytes& File() {
    static const GltfTest::Bytes file = [] {
        GltfTest::GltfBuilder b;
        std::vector<float> pos(size_t(kVerticesEach) * 3), nrm(size_t(kVerticesEach) * 3), uv(size_t(kVerticesEach) * 2);
        std::vector<uint32_t> idx(kIndicesEach);
        std::string prims;
        for (uint32_t p = 0; p < kPrimitives; ++p) {
            for (uint32_t v = 0; v < kVerticesEach; ++v) {
                float x = float(v % 250), y = float(v / 250);
                pos[v * 3] = x + float(p) * 260, pos[v * 3 + 1] = y, pos[v * 3 + 2] = std::sin(x * 0.1f) * std::cos(y * 0.1f);
                nrm[v * 3] = 0, nrm[v * 3 + 1] = 0, nrm[v * 3 + 2] = 1;
                uv[v * 2] = x / 250, uv[v * 2 + 1] = y / 200;
            }
            for (uint32_t i = 0; i < kIndicesEach; ++i) idx[i] = (i * 7919u) % kVerticesEach;
            int a = b.Floats(pos, "VEC3"), n = b.Floats(nrm, "VEC3"), t = b.Floats(uv, "VEC2");
            int ix = b.Indices(idx, 5123);
            prims += (p ? "," : "") + GltfTest::GltfBuilder::Primitive(a, ix, int(p % 4), n, t);
        }
        b.Mesh(prims);
        b.Node("\"mesh\":0");
        for (uint32_t k = 0; k < kTextures; ++k) {
            QvMediaTest::Bytes rgb = QvMediaTest::MakeRgbPattern(2048, 2048);
            for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = uint8_t(rgb[i] + k * 13);
            QvMediaTest::Bytes jpeg = QvMediaTest::EncodeJpeg(rgb, 2048, 2048, 85, 2);
            int v = b.View(jpeg.data(), jpeg.size());
            b.Images.push_back("{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/jpeg\"}");
            b.Textures.push_back("{\"source\":" + std::to_string(k) + "}");
        }
        // Four materials, four texture slots each: 16 images, one colour use each.
        for (uint32_t m = 0; m < 4; ++m) {
            auto tex = [&](uint32_t s) { return "{\"index\":" + std::to_string(m * 4 + s) + "}"; };
            b.Materials.push_back("{\"pbrMetallicRoughness\":{\"baseColorTexture\":" + tex(0) +
                                  ",\"metallicRoughnessTexture\":" + tex(1) + "},\"normalTexture\":" + tex(2) +
                                  ",\"occlusionTexture\":" + tex(3) + "}");
        }
        return b.Glb();
    }();
    return file;
}

bool KeepBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    image->as_is = true;
    return true;
}

bool PeerParse(tinygltf::Model& model) {
    tinygltf::TinyGLTF parser;
    parser.SetImageLoader(&KeepBytes, nullptr);
    std::string err, warn;
    const auto& f = File();
    return parser.LoadBinaryFromMemory(&model, &err, &warn, f.data(), unsigned(f.size()), "");
}

// The import's counts against the peer's own reading of the same file.
bool Checked() {
    static const bool ok = [] {
        tinygltf::Model peer;
        if (!PeerParse(peer)) return false;
        size_t vertices = 0, indices = 0;
        for (const auto& p : peer.meshes[0].primitives) {
            vertices += peer.accessors[size_t(p.attributes.at("POSITION"))].count;
            indices += peer.accessors[size_t(p.indices)].count;
        }
        Ui::UiModelData model;
        std::string error;
        const auto& f = File();
        if (!Ui::UiModelImport::Import(f.data(), f.size(), {}, model, error)) {
            std::fprintf(stderr, "import failed: %s\n", error.c_str());
            return false;
        }
        bool same = model.VertexCount == vertices && model.IndexCount == indices &&
                    model.Textures.size() == peer.images.size() && model.FailedTextures == 0 &&
                    model.Primitives.size() == peer.meshes[0].primitives.size() && !model.Indices16.empty();
        if (!same) std::fprintf(stderr, "the import disagrees with tinygltf's reading of the file\n");
        return same;
    }();
    return ok;
}

void Report(benchmark::State& state, double peak) {
    state.counters["file_MiB"] = double(File().size()) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peak;
}

void BM_TinygltfParse(benchmark::State& state) {
    if (!Checked()) return state.SkipWithError("the import does not match the peer");
    double peak = QvBench::PeakMiB([] {
        tinygltf::Model m;
        PeerParse(m);
    });
    for (auto _ : state) {
        tinygltf::Model m;
        benchmark::DoNotOptimize(PeerParse(m));
    }
    Report(state, peak);
}

void BM_GltfModelLoad(benchmark::State& state) {
    if (!Checked()) return state.SkipWithError("the import does not match the peer");
    const auto& f = File();
    double peak = QvBench::PeakMiB([&] {
        Import::GltfModelResult r;
        std::string e;
        Import::GltfModelLoader::Load(f.data(), f.size(), {}, r, e);
    });
    for (auto _ : state) {
        Import::GltfModelResult r;
        std::string e;
        benchmark::DoNotOptimize(Import::GltfModelLoader::Load(f.data(), f.size(), {}, r, e));
    }
    Report(state, peak);
}

void BM_UiModelImport(benchmark::State& state) {
    if (!Checked()) return state.SkipWithError("the import does not match the peer");
    const auto& f = File();
    double peak = QvBench::PeakMiB([&] {
        Ui::UiModelData m;
        std::string e;
        Ui::UiModelImport::Import(f.data(), f.size(), {}, m, e);
    });
    for (auto _ : state) {
        Ui::UiModelData m;
        std::string e;
        benchmark::DoNotOptimize(Ui::UiModelImport::Import(f.data(), f.size(), {}, m, e));
    }
    Report(state, peak);
}

}  // namespace

BENCHMARK(BM_TinygltfParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GltfModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UiModelImport)->Unit(benchmark::kMillisecond)->Iterations(3);
