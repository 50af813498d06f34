// TilemapDocument::Parse of a 512 x 512 map with 32 layers against a plain whitespace
// split of the same text (the least any reader of it must do). Before timing, every cell
// the parse stores is checked against the value of the token written for it.
#include "Assets/Tilemap/TilemapDocument.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;

namespace {

// The cell value each written token stands for: tile in bits 0-15 (0xFFFF empty),
// quarter turns in 16-17, the mirror in 24.
constexpr uint32_t kTokenValues[] = {0xFFFF, 0xFFFF, 0, 1 | 1u << 24, 2, 3 | 2u << 16, 0 | 1u << 16 | 1u << 24};

std::vector<uint32_t>& WrittenCells() {
    static std::vector<uint32_t> cells;
    return cells;
}

const std::string& MapText() {
    static const std::string text = [] {
        std::mt19937 g(11);
        std::string t = "tilemap 1\nsize 512 512\ncell 1\ntileset 4\n0 A1 any\n1 A2 mirrorx\n2 A3 fixed\n3 A4 any\n";
        const char* tokens[] = {".", ".", "0", "1m", "2", "3r2", "0r1m"};
        for (int l = 0; l < 32; ++l) {
            t += "layer L" + std::to_string(l) + " " + std::to_string(l) + " 1\n";
            for (int r = 0; r < 512; ++r) {
                for (int c = 0; c < 512; ++c) {
                    if (c) t += ' ';
                    const uint32_t k = g() % 7;
                    t += tokens[k];
                    WrittenCells().push_back(kTokenValues[k]);
                }
                t += '\n';
            }
        }
        return t;
    }();
    return text;
}

size_t SplitCount(const std::string& text) {
    size_t tokens = 0;
    bool in = false;
    for (char ch : text) {
        const bool blank = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r';
        tokens += !blank && !in;
        in = !blank;
    }
    return tokens;
}

bool ParseTakesEveryCell() {
    TilemapDocument doc;
    std::string error;
    if (!TilemapDocument::Parse(MapText(), doc, error) || doc.layers.size() != 32) return false;
    const size_t header = 2 + 3 + 2 + 2 + 4 * 3 + 32 * 4;
    if (SplitCount(MapText()) != header + size_t(32) * 512 * 512) return false;
    const std::vector<uint32_t>& written = WrittenCells();
    size_t at = 0;
    for (const TilemapLayer& layer : doc.layers) {
        if (layer.cells.size() != size_t(512) * 512) return false;
        for (uint32_t cell : layer.cells)
            if (cell != written[at++]) return false;
    }
    return at == written.size();
}

void BM_TilemapParse(benchmark::State& state) {
    if (!ParseTakesEveryCell()) return state.SkipWithError("the parse does not take every cell");
    for (auto _ : state) {
        TilemapDocument doc;
        std::string error;
        benchmark::DoNotOptimize(TilemapDocument::Parse(MapText(), doc, error));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MapText().size()));
}

void BM_WhitespaceSplit(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SplitCount(MapText()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MapText().size()));
}

}  // namespace

BENCHMARK(BM_TilemapParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhitespaceSplit)->Unit(benchmark::kMillisecond);
