// QUIC packet protection: sealing and masking 1,452-byte short-header packets through
// the batch, 32 at a time, against the same packets flushed one at a time. Both forms
// must give the same bytes before anything is timed.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "Net/Quic/QuicKeys.h"

using namespace Oskeldar::Brevanta::Net;

namespace {

constexpr size_t kPacket = 1452, kHeader = 13, kPn = 4, kBatch = 32;

struct Fixture {
    AeadKey aead;
    HeaderProtectionKey hp;
    QuicKeyMaterial m{};
    std::vector<std::vector<uint8_t>> plain, work;

    explicit Fixture(uint32_t suite) {
        uint8_t secret[32];
        for (int i = 0; i < 32; ++i) secret[i] = uint8_t(i * 7 + 1);
        m = *QuicDeriveKeys(suite, secret);
        (void)aead.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.key, m.keyLength));
        (void)hp.Init(QuicAeadIdOf(suite), std::span<const uint8_t>(m.hp, m.keyLength));
        plain.assign(kBatch, std::vector<uint8_t>(kPacket, 0));
        for (size_t i = 0; i < kBatch; ++i) {
            plain[i][0] = 0x43;
            for (size_t j = 1; j + 16 < kPacket; ++j) plain[i][j] = uint8_t(i + j);
        }
        work = plain;
    }

    // One pass over the 32 packets, flushing after each when oneByOne is set.
    bool Protect(bool oneByOne, uint64_t firstPn) {
        QuicProtectionBatch batch;
        for (size_t i = 0; i < kBatch; ++i) {
            std::memcpy(work[i].data(), plain[i].data(), kPacket);
            std::array<uint8_t, 12> nonce;
            std::memcpy(nonce.data(), m.iv, 12);
            const uint64_t pn = firstPn + i;
            for (int b = 0; b < 8; ++b) nonce[11 - b] ^= uint8_t(pn >> (8 * b));
            if (!batch.Queue(nonce, work[i].data(), kHeader,
                             std::span<uint8_t>(work[i].data() + kHeader, kPacket - kHeader), &aead))
                return false;
            batch.SetMask(&hp, work[i].data() + kHeader - kPn + 4);
            if (oneByOne && !batch.Flush()) return false;
        }
        return static_cast<bool>(batch.Flush());
    }
};

void Run(benchmark::State& state, uint32_t suite, bool oneByOne) {
    Fixture f(suite), check(suite);
    if (!f.Protect(false, 0) || !check.Protect(true, 0) || f.work != check.work) {
        state.SkipWithError("batched and one-at-a-time packets differ");
        return;
    }
    uint64_t pn = 0;
    for (auto _ : state) {
        if (!f.Protect(oneByOne, pn)) {
            state.SkipWithError("protection failed");
            return;
        }
        pn += kBatch;
        benchmark::DoNotOptimize(f.work[kBatch - 1][kPacket - 1]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * kPacket);
}

void BM_QuicSealBatchedAes128(benchmark::State& s) { Run(s, 0x1301, false); }
void BM_QuicSealOneByOneAes128(benchmark::State& s) { Run(s, 0x1301, true); }
void BM_QuicSealBatchedChaCha20(benchmark::State& s) { Run(s, 0x1303, false); }
void BM_QuicSealOneByOneChaCha20(benchmark::State& s) { Run(s, 0x1303, true); }

}  // namespace

BENCHMARK(BM_QuicSealBatchedAes128);
BENCHMARK(BM_QuicSealOneByOneAes128);
BENCHMARK(BM_QuicSealBatchedChaCha20);
BENCHMARK(BM_QuicSealOneByOneChaCha20);
