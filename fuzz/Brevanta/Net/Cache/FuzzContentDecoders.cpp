// Arbitrary bytes through the content decoders: the first byte picks the coding chain
// and the output mode, the second the piece sizes. Output goes into a window followed
// by guard bytes that must never change, and no call may report more than it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Net/Cache/ContentDecoders.h"

using namespace Oskeldar::Brevanta::Fetch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ContentDecodersOwner decoders = [] {
        auto r = ContentDecoders::Create(Oskeldar::Quorvane::VirtualMemoryBackend());
        if (!r) __builtin_trap();
        return std::move(*r);
    }();
    if (size < 2) return 0;
    static const uint8_t chains[][3] = {{2}, {6}, {8}, {12}, {13}, {8, 2}, {13, 8}, {2, 13}, {6, 2, 13}, {9}, {}};
    static const uint8_t lengths[] = {1, 1, 1, 1, 1, 2, 2, 2, 3, 1, 0};
    const uint8_t pick = data[0] % 11;
    const auto mode = DecoderOutputMode((data[0] >> 4) % 3);
    const size_t piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    const DecoderBudgets budgets{1 << 20, 1024, 1 << 16};
    if (!decoders->Begin(std::span(chains[pick], lengths[pick]), mode, budgets)) __builtin_trap();
    constexpr size_t kWindow = 1 << 20, kGuard = 64;
    static std::vector<uint8_t> out(kWindow + 1 + kGuard);
    std::memset(out.data() + kWindow + 1, 0xA5, kGuard);
    size_t in = 0, produced = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        const size_t inLen = std::min(size - in, piece);
        size_t outLen = kWindow + 1 - produced;
        if (mode != DecoderOutputMode::FixedBuffer) outLen = std::min(outLen, piece * 37);
        auto r = decoders->Decode(std::span(data + in, inLen), std::span(out.data() + produced, outLen));
        if (!r) break;
        if (r->consumed > inLen || r->produced > outLen) __builtin_trap();
        in += r->consumed;
        produced += r->produced;
        if (r->consumed == 0 && r->produced == 0 && in == size) break;
        if (r->consumed == 0 && r->produced == 0 && outLen == 0) break;
    }
    for (size_t i = 0; i < kGuard; ++i)
        if (out[kWindow + 1 + i] != 0xA5) __builtin_trap();
    if (produced > budgets.max_decoded + 1) __builtin_trap();
    (void)decoders->Finish();
    return 0;
}
