// The TLS 1.3 record layer's read path on arbitrary bytes: records, partial records over
// many spans, overflow, alerts and handshake messages. A few valid records sealed by a
// peer layer with the same keys are mixed in so the fuzzer reaches past the tag check, and
// a record sealed from the input must open to the input again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Net/Transport/Tls/RecordLayer.h"

using namespace Oskeldar::Brevanta::Net;

namespace {
const uint8_t kSecretA[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kSecretB[32] = {9};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t spansWanted = uint8_t(1 + data[0] % 16);
    const size_t room = 1 + size_t(data[1]) * 97;
    const uint8_t mode = data[2];
    data += 3;
    size -= 3;
    TlsRecordLayer reader, writer;
    if (!reader.Setup(0x1303, kSecretA, kSecretB, 0, 0) || !writer.Setup(0x1303, kSecretB, kSecretA, 0, 0)) std::abort();
    {
        // What a peer seals opens to the same bytes, whole or spread over the input's spans.
        TlsRecordLayer sealer, opener;
        if (!sealer.Setup(0x1303, kSecretB, kSecretA, 0, 0) || !opener.Setup(0x1303, kSecretA, kSecretB, 0, 0))
            std::abort();
        const size_t payload = std::min<size_t>(size, 16384);
        std::vector<uint8_t> rec(payload + 64), opened(payload + 1), none(64);
        const uint64_t n = sealer.SealOne(23, {data, payload}, rec);
        if (n != payload + 22) std::abort();
        std::span<const uint8_t> parts[16];
        size_t count = 0, pos = 0;
        const size_t step = std::max<size_t>(1, size_t(n) / spansWanted + 1);
        while (pos < n && count < 16) {
            parts[count++] = {rec.data() + pos, std::min<size_t>(step, size_t(n) - pos)};
            pos += parts[count - 1].size();
        }
        RecordOutput back{none.data(), none.size(), 0};
        const RecordReadResult r = opener.Read({parts, count}, opened, back, nullptr, nullptr);
        if (r.failed || r.consumed != n || r.produced != payload || std::memcmp(opened.data(), data, payload) != 0)
            std::abort();
    }

    // Input: the fuzzer's bytes, optionally with sealed records of its bytes around them.
    std::vector<uint8_t> wire;
    if (mode & 1) {
        std::vector<uint8_t> rec(size + 64);
        uint64_t n = writer.SealOne(uint8_t(mode >> 1), {data, std::min<size_t>(size, 40)}, rec);
        wire.insert(wire.end(), rec.begin(), rec.begin() + n);
    }
    wire.insert(wire.end(), data, data + size);
    if (mode & 2) {
        std::vector<uint8_t> rec(size + 64);
        uint64_t n = writer.SealOne(22, {data, size}, rec);
        wire.insert(wire.end(), rec.begin(), rec.begin() + n);
    }

    std::vector<uint8_t> plain(room), back(4096);
    size_t at = 0;
    for (int turn = 0; turn < 64; ++turn) {
        std::span<const uint8_t> spans[16];
        size_t pos = at, count = 0;
        const size_t piece = std::max<size_t>(1, (wire.size() - at) / spansWanted + 1);
        while (count < spansWanted && pos < wire.size()) {
            size_t n = std::min(piece, wire.size() - pos);
            spans[count++] = {wire.data() + pos, n};
            pos += n;
        }
        RecordOutput out{back.data(), back.size(), 0};
        RecordReadResult r = reader.Read({spans, count}, plain, out, nullptr, nullptr);
        if (r.consumed > wire.size() - at || r.produced > plain.size() || r.sentBack > back.size()) std::abort();
        at += r.consumed;
        if (r.failed || r.closed) break;
        if (r.consumed == 0 && r.produced == 0 && reader.OverflowPending() == 0) break;
    }
    return 0;
}
