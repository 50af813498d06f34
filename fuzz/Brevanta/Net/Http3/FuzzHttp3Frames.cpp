// Control and request stream bytes from a peer. The first byte picks the delivery size;
// every complete SETTINGS and GOAWAY payload goes to its parser.
//  - the pieces of a frame add up to its length, in order, and never run past a delivery;
//  - the parsers answer only with their own codes;
//  - the same bytes, as a peer's QPACK streams, give only the QPACK stream codes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Net/Http3/Http3Frames.h"
#include "Net/Http3/Qpack.h"

using namespace Oskeldar::Brevanta::Http;
using Oskeldar::Brevanta::Core::Error;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t delivery = 1 + data[0] % 16;
    Http3FrameReader reader;
    std::string payload;
    uint64_t got = 0;
    uint64_t lastGoAway = 0;
    bool haveGoAway = false;
    QpackDecoderStreamReader qpackDecoderStream;
    bool decoderStreamOk = true;
    for (size_t at = 1; at < size; at += delivery) {
        const uint8_t* p = data + at;
        const uint8_t* end = data + std::min(size, at + delivery);
        Http3FramePiece piece;
        while (reader.Next(p, end, piece)) {
            if (p > end) std::abort();
            if (piece.frameStart) {
                payload.clear();
                got = 0;
            }
            got += piece.size;
            if (got > piece.length) std::abort();
            if (payload.size() < 4096) payload.append(reinterpret_cast<const char*>(piece.data), size_t(piece.size));
            if (!piece.complete) continue;
            if (got != piece.length) std::abort();
            const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
            if (piece.type == kH3FrameSettings) {
                auto s = ParseH3Settings(bytes, 16);
                if (!s && s.error() != Error::Http3SettingsError) std::abort();
            } else if (piece.type == kH3FrameGoAway) {
                uint64_t code = 0;
                auto g = ParseH3GoAway(bytes, haveGoAway ? &lastGoAway : nullptr, code);
                if (g) {
                    if (*g % 4 != 0 || (haveGoAway && *g > lastGoAway)) std::abort();
                    lastGoAway = *g;
                    haveGoAway = true;
                } else if (g.error() != Error::Http3FrameError || (code != kH3FrameError && code != kH3IdError)) {
                    std::abort();
                }
            }
        }
        if (p != end) std::abort();
        const std::span<const uint8_t> chunk(data + at, size_t(end - (data + at)));
        if (decoderStreamOk) {
            Oskeldar::Brevanta::Core::Status s = qpackDecoderStream.Feed(chunk);
            if (!s && s.code != Error::QpackDecoderStreamError) std::abort();
            decoderStreamOk = s.IsOk();
        }
        Oskeldar::Brevanta::Core::Status e = CheckQpackEncoderStream(chunk);
        if (!e && e.code != Error::QpackEncoderStreamError) std::abort();
    }
    return 0;
}
