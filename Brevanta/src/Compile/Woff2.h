#pragma once
// The WOFF2 decoder: turns a WOFF2 file (a single font or a collection) into the bytes of
// the equivalent sfnt font or TrueType collection, rebuilding the transformed glyf, loca
// and hmtx tables. Web fonts are outside bytes, so every field is checked and every
// write lands inside an output planned before the first table is written.
//
// All working memory is one arena of the "decoders" category, reserved from the limits
// (about 230 MiB of address space at the defaults) and committed only as far as a file
// needs; the brotli stream goes through ContentDecoders. A decoder is used by one thread
// at a time; Woff2DecodeCallback makes its own decoder per call, so it may be called from
// any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Core/Status.h"

namespace Oskeldar::Quorvane {
struct ArenaBackend;
}

namespace Oskeldar::Brevanta::Compile {

struct Woff2Limits {
    uint64_t maxInput = 31457280;   // bytes of the WOFF2 file, at most 30 MiB
    uint64_t maxOutput = 31457280;  // bytes of the decompressed stream and of the rebuilt font
    uint64_t maxRatio = 100;        // decompressed stream bytes per input byte
};

struct Woff2TableEntry {
    uint32_t tag = 0;
    uint32_t originalLength = 0;
    uint32_t streamLength = 0;  // the transform length of a transformed table
    uint32_t streamOffset = 0;  // sum of the stream lengths before it
    uint32_t outputOffset = 0;
    uint32_t outputLength = 0;
    uint32_t checksum = 0;
    uint32_t recordPosition = 0;  // of its (latest) table record in the output
    uint8_t transformed = 0;
    uint8_t sized = 0;  // counted once by the output plan
    uint8_t written = 0;
};

struct Woff2FontEntry {
    static constexpr uint32_t kAbsent = 0xFFFFFFFF;
    uint32_t flavor = 0;
    uint32_t firstIndex = 0;  // into the table index list
    uint32_t tableCount = 0;
    uint32_t outputOffset = 0;  // of its offset table
    uint32_t glyf = kAbsent, loca = kAbsent, head = kAbsent;
};

struct Woff2DecoderState;

class Woff2Decoder {
public:
    // Limits above the defaults are lowered to them. ArenaFull, or the error of
    // ContentDecoders::Create.
    static Core::Result<Woff2Decoder*> Create(const Woff2Limits& limits, const Quorvane::ArenaBackend* backend);
    // The rebuilt font, valid until the next Decode or Destroy; no output on failure.
    Core::Result<std::span<const uint8_t>> Decode(std::span<const uint8_t> input);
    static void Destroy(Woff2Decoder* decoder);

private:
    Woff2Decoder() = default;
    Woff2DecoderState* state_ = nullptr;
    friend struct Woff2DecoderState;
};

// The font loader's WOFF2 hook: true with the sfnt bytes in `out`; on failure `out` is
// empty and `error` is "WOFF2: " and the code's name. Any thread.
bool Woff2DecodeCallback(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);

}  // namespace Oskeldar::Brevanta::Compile
