#pragma once
// ContentDecoders undoes the content codings of a body (br, deflate, gzip, x-gzip, zstd)
// under output budgets, so that a small encoded body cannot grow into unbounded memory.
// One object serves every body of its owner, one at a time: the libraries' states, three
// heaps for them and two 64 KiB buffers between chained stages all live in one arena of
// the "decoders" category, reserved at creation; decoding never touches the process heap.
// The libraries' headers stay in the .cpp: this header is included by the fetch path.
//
// Not thread-safe: one thread (the loader thread) uses an object.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/Arena.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Fetch {

using Quorvane::Arena;
using Quorvane::ArenaBackend;

inline constexpr uint32_t kMaxContentCodings = 8;   // per response
inline constexpr uint32_t kMaxCodingToken = 32;     // bytes of one coding name
inline constexpr uint32_t kMaxDecoderStages = 3;    // one per library
inline constexpr uint64_t kDecoderBufferSize = 65536;

// Coding ids: 1-based positions in the content-coding table (2 br, 6 deflate, 8 gzip,
// 9 identity, 12 x-gzip, 13 zstd).
enum : uint8_t { kCodingBr = 2, kCodingDeflateId = 6, kCodingGzipId = 8, kCodingIdentityId = 9, kCodingXGzip = 12,
                 kCodingZstdId = 13 };

struct ContentCodingList {
    uint8_t ids[kMaxContentCodings] = {};  // header order
    uint8_t count = 0;                     // 0..8
    std::span<const uint8_t> Span() const { return {ids, count}; }
};

// Every "content-encoding" field in order; ContentCodingUnsupported for an unknown or
// over-long token, CountOverBudget for a ninth coding.
Core::Result<ContentCodingList> ParseContentEncoding(std::span<const Http::FieldLine> fields);

struct DecoderBudgets {
    uint64_t max_decoded = 16777216;  // decoded bytes of one body
    uint64_t ratio = 1024;            // decoded bytes per consumed encoded byte
    uint64_t grace = 1048576;         // up to this many decoded bytes the ratio is not tested
};

enum class DecoderOutputMode : uint8_t {
    Any = 0,         // any output span per call
    FixedBuffer = 1, // one buffer: each call passes its unfilled rest
    Continuous = 2,  // each call's span starts where the previous one's output ended
};

enum class DecoderKind : uint8_t { Zstd = 0, Brotli = 1, Zlib = 2 };

struct DecodeProgress {
    uint64_t consumed = 0;  // input bytes taken
    uint64_t produced = 0;  // bytes written at the start of the output span
    bool finished = false;  // every stage reached the end of its stream
};

// First-fit allocator over one arena region for one library. Blocks are a 64-byte header
// {payload size, previous block offset, free flag} and a payload that is a multiple of
// 64 bytes, so payloads stay 64-byte aligned. The region commits as the top rises.
struct DecoderHeap {
    static constexpr uint64_t kHeader = 64;
    static constexpr uint64_t kNone = ~uint64_t(0);

    Arena* arena = nullptr;
    uint8_t* base = nullptr;
    uint64_t capacity = 0;  // bytes of the region
    uint64_t top = 0;       // end of the last block
    uint64_t last = kNone;  // offset of the last block
    uint64_t allocations = 0;  // successful allocations since creation

    void* Allocate(uint64_t size);
    void Free(void* payload);

    static void* AllocateCallback(void* heap, size_t size);
    static void* AllocateItemsCallback(void* heap, unsigned items, unsigned size);
    static void FreeCallback(void* heap, void* payload);
};

class ContentDecoders;

// The owner: two pointers, movable; dropping it releases the arena and everything in it.
class ContentDecodersOwner {
public:
    ContentDecodersOwner() = default;
    ContentDecodersOwner(Arena* arena, ContentDecoders* decoders) : arena_(arena), decoders_(decoders) {}
    ContentDecodersOwner(ContentDecodersOwner&& o) noexcept : arena_(o.arena_), decoders_(o.decoders_) {
        o.arena_ = nullptr;
        o.decoders_ = nullptr;
    }
    ContentDecodersOwner& operator=(ContentDecodersOwner&& o) noexcept;
    ContentDecodersOwner(const ContentDecodersOwner&) = delete;
    ContentDecodersOwner& operator=(const ContentDecodersOwner&) = delete;
    ~ContentDecodersOwner() { Reset(); }

    void Reset();
    ContentDecoders* get() const { return decoders_; }
    ContentDecoders* operator->() const { return decoders_; }
    ContentDecoders& operator*() const { return *decoders_; }
    explicit operator bool() const { return decoders_ != nullptr; }
    Arena* arena() const { return arena_; }

private:
    Arena* arena_ = nullptr;
    ContentDecoders* decoders_ = nullptr;
};

class ContentDecoders {
public:
    static Core::Result<ContentDecodersOwner> Create(const ArenaBackend* backend);

    // Codings in header order; the last applied is decoded first. Discards the previous body.
    Core::Status Begin(std::span<const uint8_t> codings, DecoderOutputMode mode, const DecoderBudgets& budgets);
    Core::Result<DecodeProgress> Decode(std::span<const uint8_t> input, std::span<uint8_t> output);
    // After the whole encoded body: Truncated when a started stream did not end.
    Core::Status Finish();

    const DecoderHeap& Heap(DecoderKind kind) const { return heaps_[uint8_t(kind)]; }
    uint64_t DecodedTotal() const { return decoded_; }
    uint64_t EncodedTotal() const { return encoded_; }

    struct Stage {
        DecoderKind kind;
        bool started;
        bool finished;
        bool sniff;  // deflate: the zlib wrapper is decided from the first two bytes
        // zstd: the current frame's first bytes taken so far (its magic, up to four)
        uint8_t magicSeen = 0;
        uint8_t magic[4] = {};
    };
    struct Buffer {
        uint8_t* data;
        uint64_t capacity;
        uint64_t read;
        uint64_t write;
    };
    struct StageIo {
        uint64_t consumed;
        uint64_t produced;
    };

private:
    friend struct ContentDecodersAccess;
    ContentDecoders() = default;

    Core::Status FailWith(Core::Error e);
    Core::Status SetUpStage(uint32_t index, DecoderOutputMode mode);
    Core::Result<StageIo> RunStage(Stage& stage, const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t outSize,
                                   uint64_t outPos);
    Core::Result<StageIo> RunZstd(Stage& stage, const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t outSize,
                                  uint64_t outPos);
    Core::Result<StageIo> RunBrotli(Stage& stage, const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t outSize);
    Core::Result<StageIo> RunZlib(Stage& stage, const uint8_t* in, uint64_t inLength, uint8_t* out, uint64_t outSize);
    Core::Result<StageIo> Pump(const uint8_t* in, uint64_t inLength, uint8_t* window, uint64_t windowLength,
                               uint64_t startOffset);

    Arena* arena_ = nullptr;
    DecoderHeap heaps_[3];
    void* zstd_ = nullptr;     // decompression context
    void* brotli_ = nullptr;   // decoder state, made with the first brotli body
    bool zstdFixedOutput_ = false;
    uint32_t headerSeen_ = 2;  // deflate sniffing: 2 means none
    uint8_t header_[2] = {};
    uint32_t headerFed_ = 2;
    Stage stages_[kMaxDecoderStages] = {};
    uint32_t stageCount_ = 0;
    Buffer buffers_[2] = {};
    DecoderBudgets budgets_;
    DecoderOutputMode mode_ = DecoderOutputMode::Any;
    bool recorded_ = false;
    uint8_t* stableBase_ = nullptr;
    uint64_t stableWindow_ = 0;
    uint8_t* stableEnd_ = nullptr;
    uint64_t encoded_ = 0;
    uint64_t decoded_ = 0;
    bool failed_ = false;
    Core::Error error_ = Core::Error::NoError;
    alignas(16) uint8_t zstream_[128] = {};  // a z_stream (112 bytes on 64-bit)
};

// Certificate decompression (brotli): true only when the stream ends and fills the
// output exactly, the length the certificate message announced.
bool DecompressCertificate(ContentDecoders& decoders, std::span<const uint8_t> compressed, std::span<uint8_t> output);

}  // namespace Oskeldar::Brevanta::Fetch
