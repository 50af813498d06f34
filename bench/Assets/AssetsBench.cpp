// The boot scan over 20,000 sidecars spread over the three roots (every one with a uuid,
// one in ten with an atlas, a vertex layout and an animImport block) against a plain
// recursive walk that reads the same files and nothing more; and QvLoc::Read of a
// 1,000,000-entry image against one pass over its bytes. The scan's tables and the
// image's strings are compared with what was written before anything is timed.
#include "Assets/Catalogue.h"
#include "Assets/QvLoc.h"
#include "Host/Log.h"
#include "Support/QvLocWriter.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr int kSidecars = 20000;

struct Tree {
    fs::path dir;
    bool ok = false;
    std::string why;

    Tree() {
        char pattern[] = "/tmp/qvbench-assets-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir = pattern;
        fs::current_path(dir);
        const char* roots[] = {"Assets", "CoreShaders", "core"};
        for (int i = 0; i < kSidecars; ++i) {
            const fs::path folder = fs::path(roots[i % 3]) / ("f" + std::to_string(i % 97));
            fs::create_directories(folder);
            std::ofstream out(folder / ("a" + std::to_string(i) + ".png.mt"), std::ios::binary);
            out << "uuid:" << std::hex << std::uppercase << (0x100000 + i) << std::dec << "\n";
            if (i % 10 == 0)
                out << "atlas:4,4,16,12\nvertexLayout:\n  -Position,Float32,3\n  -TexCoord0,Float16,2\n"
                       "animImport:\n  -resampleHz,60\n  -clip,run,0,10\n";
        }
        ok = Check();
    }
    ~Tree() {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(dir, ec);
    }
    // The tables against the files as they were written.
    bool Check() {
        AssetsRepository::ScanAssetRoots(true);
        const char* roots[] = {"Assets", "CoreShaders", "core"};
        for (int i = 0; i < kSidecars; ++i) {
            const uint64_t uuid = 0x100000 + uint64_t(i);
            const std::string want = std::string(roots[i % 3]) + "/f" + std::to_string(i % 97) + "/a" + std::to_string(i) + ".png";
            SpriteSheet sheet;
            const bool tenth = i % 10 == 0;
            const AnimImportSettings anim = AssetsRepository::AnimImportSettingsOf(uuid);
            if (AssetsRepository::CataloguePathOf(uuid) != want || AssetsRepository::SpriteSheetOf(uuid, sheet) != tenth ||
                (tenth && !(sheet == SpriteSheet{4, 4, 16, 12})) ||
                AssetsRepository::VertexLayoutOverrides().count(uuid) != (tenth ? 1u : 0u) ||
                (anim.resampleHz == 60.0f) != tenth || anim.clips.size() != (tenth ? 1u : 0u)) {
                why = "the scan's tables differ from the written sidecars at " + want;
                return false;
            }
        }
        return true;
    }
};

Tree& TheTree() {
    static Tree tree;
    return tree;
}

void BM_BootScan(benchmark::State& state) {
    Tree& tree = TheTree();
    if (!tree.ok) {
        state.SkipWithError(tree.why.c_str());
        return;
    }
    for (auto _ : state) AssetsRepository::ScanAssetRoots(true);
    state.SetItemsProcessed(state.iterations() * kSidecars);
}
BENCHMARK(BM_BootScan)->Unit(benchmark::kMillisecond);

void BM_PlainWalkReadingTheSameFiles(benchmark::State& state) {
    Tree& tree = TheTree();
    if (!tree.ok) {
        state.SkipWithError(tree.why.c_str());
        return;
    }
    for (auto _ : state) {
        size_t bytes = 0;
        for (const char* root : {"Assets", "CoreShaders", "core"})
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (!entry.is_regular_file() || entry.path().extension() != ".mt") continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                bytes += text.str().size();
            }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kSidecars);
}
BENCHMARK(BM_PlainWalkReadingTheSameFiles)->Unit(benchmark::kMillisecond);

struct BigImage {
    std::vector<uint8_t> bytes;
    QvTest::QvLocSource source;
    BigImage() {
        source = {"English", "en", {}, {}};
        for (int i = 0; i < 1000000; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "key.%07d", i);
            source.keys.push_back(key);
            source.texts.push_back("text " + std::to_string(i));
        }
        bytes = QvTest::WriteQvLoc(source);
    }
};

BigImage& TheImage() {
    static BigImage image;
    return image;
}

void BM_QvLocRead(benchmark::State& state) {
    BigImage& big = TheImage();
    QvLocImage image;
    std::string error;
    if (!QvLoc::Read(big.bytes.data(), big.bytes.size(), image, error) || image.keys != big.source.keys ||
        image.texts != big.source.texts) {
        state.SkipWithError(("the image did not read back: " + error).c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(QvLoc::Read(big.bytes.data(), big.bytes.size(), image, error));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(big.bytes.size()));
}
BENCHMARK(BM_QvLocRead)->Unit(benchmark::kMillisecond);

// One pass over the bytes: the floor any reader of the image stands on.
void BM_QvLocBytesAlone(benchmark::State& state) {
    BigImage& big = TheImage();
    for (auto _ : state) {
        uint32_t h = 0;
        for (const uint8_t b : big.bytes) h = (h ^ b) * 0x01000193u;
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(big.bytes.size()));
}
BENCHMARK(BM_QvLocBytesAlone)->Unit(benchmark::kMillisecond);

}  // namespace
