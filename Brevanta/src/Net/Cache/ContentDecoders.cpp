/*
 * Undoes the Content-Encoding of a body with a chain of zstd, brotli and zlib stages whose memory
 * comes from one arena. ParseContentEncoding turns header fields into coding ids, Create sets up
 * the arena once, and Begin arranges the stages for one body. Decode then takes the body piece by
 * piece, and Finish reports whether it stopped midway. Within Decode, Pump carries bytes from
 * stage to stage through middle buffers, and RunStage hands each piece to its library. A failure
 * is recorded and repeated by later calls until the next Begin.
 */
#include "Net/Cache/ContentDecoders.h"

#include <algorithm>
#include <cstring>
#include <new>

#define ZSTD_STATIC_LINKING_ONLY  // custom allocator, stream size estimate, stable output
#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "Host/AsciiText.h"
#include "Net/Http/FieldVocabularies.h"

namespace Oskeldar::Brevanta::Fetch {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;

namespace {

// Must stay equal to 1 << kZstdWindowLog: the heap is sized from this value, while the decoder's
// limit is set from the log.
constexpr uint64_t kZstdWindow = 8388608;  // window log 23
constexpr int kZstdWindowLog = 23;
constexpr uint64_t kBrotliHeap = 67108864;
constexpr uint64_t kZlibHeap = 65536;
constexpr uint64_t kInflateChunk = 4294967295u;  // one inflate call takes 32-bit counts
// A decoder option of newer zstd releases; the library here refuses it, which is harmless.
constexpr int kZstdContinuousParam = 1006;
// A decoder option of newer brotli releases, refused by 1.0.9 likewise.
constexpr int kBrotliOutputParam = 2;

static_assert(sizeof(z_stream) <= 128, "the inflate stream lives inside the record");

// Valid once Create has constructed the z_stream in these bytes.
z_stream* Z(uint8_t* bytes) { return reinterpret_cast<z_stream*>(bytes); }

bool DecodersIsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the frame's first bytes, `seen` taken earlier and then those of `in`, begin the
// current format's magic (0xFD2FB528) or a skippable frame's (0x184D2A50..0x184D2A5F),
// both little-endian.
bool ZstdMagicPrefix(const uint8_t (&seen)[4], uint8_t count, const uint8_t* in, uint64_t inLength) {
    static constexpr uint8_t kFrame[4] = {0x28, 0xB5, 0x2F, 0xFD};
    static constexpr uint8_t kSkippable[4] = {0x50, 0x2A, 0x4D, 0x18};
    // Both candidates stay open until a byte rules them out, so a short prefix passes: a lone 0x28
    // is accepted, and the next piece must go on with B5 2F FD. 0x22 fails at once.
    bool frame = true, skippable = true;
    for (uint64_t i = 0; i < 4 && i < count + inLength; ++i) {
        const uint8_t b = i < count ? seen[i] : in[i - count];
        frame = frame && b == kFrame[i];
        // The low four bits of the first byte are free, which covers the sixteen skippable magics
        // 0x50 to 0x5F.
        skippable = skippable && (i == 0 ? (b & 0xF0) == kSkippable[0] : b == kSkippable[i]);
    }
    return frame || skippable;
}

}  // namespace

Result<ContentCodingList> ParseContentEncoding(std::span<const Http::FieldLine> fields) {
    // Ids collect across lines in header order, so "gzip" and "br" on two lines equal "gzip, br"
    // on one.
    ContentCodingList list;
    for (const Http::FieldLine& f : fields) {
        if (!Quorvane::EqualsIgnoreAsciiCase(f.name, "content-encoding") || f.value.empty()) continue;
        std::string_view v = f.value;
        size_t start = 0;
        // After the last item start becomes size + 1 and ends the loop. A trailing comma gives one
        // more, empty item, which is skipped.
        while (start <= v.size()) {
            size_t comma = v.find(',', start);
            if (comma == std::string_view::npos) comma = v.size();
            size_t b = start, e = comma;
            while (b < e && DecodersIsBlank(v[b])) ++b;
            while (e > b && DecodersIsBlank(v[e - 1])) --e;
            start = comma + 1;
            if (b == e) continue;
            // Checked before the copy, since the token goes into a fixed array of this size.
            if (e - b > kMaxCodingToken) return Fail(Error::ContentCodingUnsupported);
            char lower[kMaxCodingToken];
            for (size_t i = b; i < e; ++i) lower[i - b] = Quorvane::AsciiLower(v[i]);
            Result<uint8_t> id = Http::ContentCodingByName(std::string_view(lower, e - b));
            if (!id) return Fail(Error::ContentCodingUnsupported);
            if (list.count >= kMaxContentCodings) return Fail(Error::CountOverBudget);
            list.ids[list.count++] = *id;
        }
    }
    return list;
}

ContentDecodersOwner& ContentDecodersOwner::operator=(ContentDecodersOwner&& o) noexcept {
    // Without this test a self-move would release the arena it is about to keep.
    if (this != &o) {
        Reset();
        // The decoders live inside the arena, so the two pointers move together. Clearing the
        // source leaves one owner and one release.
        arena_ = o.arena_;
        decoders_ = o.decoders_;
        o.arena_ = nullptr;
        o.decoders_ = nullptr;
    }
    return *this;
}

void ContentDecodersOwner::Reset() {
    // The libraries' states live in the arena: releasing it frees them without their calls.
    if (arena_) Arena::Release(arena_);
    // Cleared so that a second Reset, or the destructor of a moved-from owner, finds nothing to
    // release.
    arena_ = nullptr;
    decoders_ = nullptr;
}

Result<ContentDecodersOwner> ContentDecoders::Create(const ArenaBackend* backend) {
    using Quorvane::RoundUpToPage;
    const uint64_t record = RoundUpToPage(sizeof(ContentDecoders));
    const uint64_t heapSizes[3] = {RoundUpToPage(ZSTD_estimateDStreamSize(kZstdWindow) + 512), RoundUpToPage(kBrotliHeap),
                                   RoundUpToPage(kZlibHeap)};
    const uint64_t buffer = RoundUpToPage(kDecoderBufferSize);
    // The size is the sum of the regions carved below: the record, three heaps and two buffers. A
    // further region needs its size added here.
    Arena* a = Arena::Create(record + heapSizes[0] + heapSizes[1] + heapSizes[2] + 2 * buffer, UINT64_MAX, backend,
                             Quorvane::ArenaDecoders);
    if (!a) return Fail(Error::ArenaFull);
    void* r = Arena::CarveRegion(a, record);
    // The record is the first region and must be committed before the object is constructed in it.
    if (!r || Arena::GrowRegion(a, r, record, 1, 1) == 0) {
        Arena::Release(a);
        return Fail(Error::ArenaFull);
    }
    auto* d = new (r) ContentDecoders();
    // From here on the owner releases the arena on an early return; the failures above had to do
    // so by hand.
    ContentDecodersOwner owner(a, d);
    d->arena_ = a;
    // The index fixes which library uses which heap: 0 zstd, 1 brotli, 2 zlib. The callback
    // arguments here and in SetUpStage rely on it.
    for (int i = 0; i < 3; ++i) {
        void* p = Arena::CarveRegion(a, heapSizes[i]);
        d->heaps_[i] = DecoderHeap{a, static_cast<uint8_t*>(p), p ? heapSizes[i] : 0, 0, DecoderHeap::kNone, 0};
    }
    // The buffers are only carved here. SetUpStage commits one when a chain has a stage after it,
    // so a single coding does not use them.
    for (Buffer& b : d->buffers_) {
        void* p = Arena::CarveRegion(a, buffer);
        b = Buffer{static_cast<uint8_t*>(p), p ? kDecoderBufferSize : 0, 0, 0};
    }
    // The library keeps this heap pointer. It stays good when the owner moves, because the record
    // itself stays where it is in the arena.
    ZSTD_customMem zmem{DecoderHeap::AllocateCallback, DecoderHeap::FreeCallback, &d->heaps_[0]};
    ZSTD_DCtx* dctx = ZSTD_createDCtx_advanced(zmem);
    if (!dctx) return Fail(Error::ArenaFull);
    d->zstd_ = dctx;
    // Limits the window a frame may ask for to what the heap was sized for; RunZstd reports a
    // larger one as ContentWindowTooLarge.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, kZstdWindowLog))) return Fail(Error::ArenaFull);
    // Starts zeroed because inflateInit2 reads next_in and avail_in as well as the allocator
    // fields.
    z_stream* z = new (d->zstream_) z_stream{};
    z->zalloc = DecoderHeap::AllocateItemsCallback;
    z->zfree = DecoderHeap::FreeCallback;
    z->opaque = &d->heaps_[2];
    // 31 is 15 + 16: a 32 KiB window and a gzip wrapper only. SetUpStage and RunZlib reset the
    // stream to other wrappers without a new init.
    if (inflateInit2(z, 31) != Z_OK) return Fail(Error::ArenaFull);
    return owner;
}

Status ContentDecoders::FailWith(Error e) {
    // Decode and Finish look at this first, so a stream that broke midway cannot be continued by
    // mistake.
    failed_ = true;
    error_ = e;
    return Status::Fail(e);
}

Status ContentDecoders::Begin(std::span<const uint8_t> codings, DecoderOutputMode mode, const DecoderBudgets& budgets) {
    mode_ = mode;
    budgets_ = budgets;
    stageCount_ = 0;
    recorded_ = false;
    stableBase_ = nullptr;
    stableWindow_ = 0;
    stableEnd_ = nullptr;
    encoded_ = 0;
    decoded_ = 0;
    failed_ = false;
    error_ = Error::NoError;
    zstdFixedOutput_ = false;
    // 2 means no header bytes are awaited; only a "deflate" stage sets these back to 0.
    headerSeen_ = 2;
    headerFed_ = 2;
    // The coding the sender applied last comes first off the wire.
    for (size_t i = codings.size(); i-- > 0;) {
        // For "gzip, br" the sender applied br last, so stage 0 is br and stage 1 is gzip.
        const uint8_t id = codings[i];
        if (id == 0 || id > Http::kContentCodingCount) return FailWith(Error::IndexOutOfTable);
        // Identity makes no stage. A list of nothing else leaves stageCount_ at 0, and Decode then
        // copies.
        if (id == kCodingIdentityId) continue;
        Stage s{DecoderKind::Zlib, false, false, false};
        switch (id) {
        case kCodingBr: s.kind = DecoderKind::Brotli; break;
        // What "deflate" really carries is decided from its first two bytes in RunZlib.
        case kCodingDeflateId: s.sniff = true; break;
        case kCodingGzipId:
        case kCodingXGzip: break;
        case kCodingZstdId: s.kind = DecoderKind::Zstd; break;
        default: return FailWith(Error::ContentCodingUnsupported);
        }
        // There is one state per library, so two stages of a kind would overwrite each other. This
        // refuses "gzip, deflate" as well as "gzip, gzip", since both use zlib.
        for (uint32_t k = 0; k < stageCount_; ++k)
            if (stages_[k].kind == s.kind) return FailWith(Error::CountOverBudget);
        stages_[stageCount_++] = s;
    }
    for (uint32_t i = 0; i < stageCount_; ++i) {
        // Only the last stage writes to the caller's memory, so only it gets the caller's mode.
        // The middle buffers are rewound and shifted by Pump, which a stable-output decoder could
        // not bear.
        Status st = SetUpStage(i, i + 1 == stageCount_ ? mode : DecoderOutputMode::Any);
        if (!st) return FailWith(st.code);
    }
    return Status::Ok();
}

Status ContentDecoders::SetUpStage(uint32_t index, DecoderOutputMode mode) {
    Stage& s = stages_[index];
    switch (s.kind) {
    case DecoderKind::Zstd: {
        auto* dctx = static_cast<ZSTD_DCtx*>(zstd_);
        // Resets the session only, so the window limit set in Create survives. The stable-output
        // setting survives too and is therefore written again for each body.
        if (ZSTD_isError(ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only))) return Status::Fail(Error::ArenaFull);
        if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_stableOutBuffer, mode == DecoderOutputMode::FixedBuffer)))
            return Status::Fail(Error::ArenaFull);
        (void)ZSTD_DCtx_setParameter(dctx, ZSTD_dParameter(kZstdContinuousParam), mode == DecoderOutputMode::Continuous);
        zstdFixedOutput_ = mode == DecoderOutputMode::FixedBuffer;
        break;
    }
    case DecoderKind::Brotli: {
        // This brotli release has no reset call: a new body gets a new state in the same heap.
        if (brotli_) BrotliDecoderDestroyInstance(static_cast<BrotliDecoderState*>(brotli_));
        brotli_ = BrotliDecoderCreateInstance(DecoderHeap::AllocateCallback, DecoderHeap::FreeCallback, &heaps_[1]);
        if (!brotli_) return Status::Fail(Error::ArenaFull);
        (void)BrotliDecoderSetParameter(static_cast<BrotliDecoderState*>(brotli_),
                                        BrotliDecoderParameter(kBrotliOutputParam), mode != DecoderOutputMode::Any);
        break;
    }
    case DecoderKind::Zlib:
        if (s.sniff) {
            // Holds back the inflate reset until the two header bytes are known.
            headerSeen_ = 0;
        } else {
            if (inflateReset2(Z(zstream_), 31) != Z_OK) return Status::Fail(Error::ArenaFull);
            headerSeen_ = 2;
        }
        headerFed_ = 2;
        break;
    }
    // Buffer i sits between stage i and stage i + 1, so the last stage has none.
    if (index + 1 < stageCount_) {
        Buffer& b = buffers_[index];
        if (b.capacity == 0 || Arena::GrowRegion(arena_, b.data, 1, b.capacity, b.capacity) == 0)
            return Status::Fail(Error::ArenaFull);
        b.read = 0;
        b.write = 0;
    }
    return Status::Ok();
}

Result<ContentDecoders::StageIo> ContentDecoders::RunStage(Stage& stage, const uint8_t* in, uint64_t inLength,
                                                           uint8_t* out, uint64_t outSize, uint64_t outPos) {
    switch (stage.kind) {
    // zstd gets the whole window and a position in it, because stable output needs an unchanged
    // start and size. The other two get only the free tail.
    case DecoderKind::Zstd: return RunZstd(stage, in, inLength, out, outSize, outPos);
    case DecoderKind::Brotli: return RunBrotli(stage, in, inLength, out + outPos, outSize - outPos);
    case DecoderKind::Zlib: return RunZlib(stage, in, inLength, out + outPos, outSize - outPos);
    }
    return Fail(Error::ContentCorrupt);
}

Result<ContentDecoders::StageIo> ContentDecoders::RunZstd(Stage& stage, const uint8_t* in, uint64_t inLength,
                                                          uint8_t* out, uint64_t outSize, uint64_t outPos) {
    // Between frames there is nothing to flush. Inside a frame an empty input still goes on to
    // zstd, which may hold output that found no room before.
    if (inLength == 0 && (stage.finished || !stage.started)) return StageIo{0, 0};
    // A new frame begins, so its magic is collected afresh.
    if (stage.finished || !stage.started) stage.magicSeen = 0;
    // A frame whose magic is not the current format's (or a skippable frame's) would send
    // zstd to its decoders of the pre-1.0 formats (magic 0xFD2FB522..0xFD2FB527), which
    // allocate from the process heap; zstd looks for those in each piece while a frame's
    // header is incomplete, so the magic is checked across pieces. The content coding names
    // the current format only.
    if (stage.magicSeen < 4 && !ZstdMagicPrefix(stage.magic, stage.magicSeen, in, inLength))
        return Fail(Error::ContentCorrupt);
    ZSTD_inBuffer ib{in, size_t(inLength), 0};
    // With the stable output buffer zstd wants the same {dst, size} every call, pos moving on.
    ZSTD_outBuffer ob{out, size_t(outSize), size_t(outPos)};
    const size_t rc = ZSTD_decompressStream(static_cast<ZSTD_DCtx*>(zstd_), &ob, &ib);
    if (ZSTD_isError(rc)) {
        switch (ZSTD_getErrorCode(rc)) {
        // Memory, window and room problems are kept apart from bad data, so the caller can tell a
        // limit from a corrupt body.
        case ZSTD_error_frameParameter_windowTooLarge: return Fail(Error::ContentWindowTooLarge);
        case ZSTD_error_memory_allocation: return Fail(Error::ArenaFull);
        case ZSTD_error_dstSize_tooSmall:
            return Fail(zstdFixedOutput_ ? Error::BufferTooSmall : Error::ContentCorrupt);
        default: return Fail(Error::ContentCorrupt);
        }
    }
    // Keeps only the bytes zstd took; the rest is offered again on the next call. With pieces 28
    // B5 and 2F FD the second call is checked as the whole magic.
    for (size_t i = 0; stage.magicSeen < 4 && i < ib.pos; ++i) stage.magic[stage.magicSeen++] = in[i];
    stage.started = true;
    // 0 ends a frame; more input begins the next one.
    stage.finished = rc == 0;
    // ob.pos counts from the window's start, so the starting position is taken off.
    return StageIo{ib.pos, ob.pos - size_t(outPos)};
}

Result<ContentDecoders::StageIo> ContentDecoders::RunBrotli(Stage& stage, const uint8_t* in, uint64_t inLength,
                                                            uint8_t* out, uint64_t outRoom) {
    // A brotli body is one stream: bytes after its end are an error, unlike further zstd frames or
    // gzip members.
    if (stage.finished) {
        if (inLength > 0) return Fail(Error::TrailingBytes);
        return StageIo{0, 0};
    }
    // Does not start the stream for an empty piece, so Finish accepts a body without any bytes.
    if (inLength == 0 && !stage.started) return StageIo{0, 0};
    size_t availIn = size_t(inLength);
    const uint8_t* nextIn = in;
    size_t availOut = size_t(outRoom);
    uint8_t* nextOut = out;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(static_cast<BrotliDecoderState*>(brotli_), &availIn,
                                                                &nextIn, &availOut, &nextOut, nullptr);
    if (r == BROTLI_DECODER_RESULT_ERROR) {
        switch (BrotliDecoderGetErrorCode(static_cast<BrotliDecoderState*>(brotli_))) {
        // These codes mean that the brotli heap ran out, not that the data is bad.
        case BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES:
        case BROTLI_DECODER_ERROR_ALLOC_TREE_GROUPS:
        case BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MAP:
        case BROTLI_DECODER_ERROR_ALLOC_RING_BUFFER_1:
        case BROTLI_DECODER_ERROR_ALLOC_RING_BUFFER_2:
        case BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES: return Fail(Error::ArenaFull);
        default: return Fail(Error::ContentCorrupt);
        }
    }
    stage.started = true;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
        stage.finished = true;
        if (availIn > 0) return Fail(Error::TrailingBytes);
    }
    // The library counts both numbers down, so the differences are what it took and wrote.
    return StageIo{inLength - availIn, outRoom - availOut};
}

Result<ContentDecoders::StageIo> ContentDecoders::RunZlib(Stage& stage, const uint8_t* in, uint64_t inLength,
                                                          uint8_t* out, uint64_t outRoom) {
    z_stream* z = Z(zstream_);
    uint64_t consumed = 0, produced = 0;
    if (stage.finished) {
        // A gzip body may hold several members, each its own header, data and trailer (the
        // file is their concatenation), and a member may be followed by zero padding. A byte
        // that begins a further member starts it; other bytes after the end are dropped, as
        // are any after a deflate stream.
        if (stage.sniff) return StageIo{inLength, 0};
        while (consumed < inLength && in[consumed] == 0) ++consumed;
        // 0x1f is the first byte of a gzip header. After an ended member, 00 00 1F 8B skips two
        // bytes of padding and starts a new member at 1F.
        if (consumed == inLength || in[consumed] != 0x1f) return StageIo{inLength, 0};
        // Keeps the gzip wrapper setting, and decoding goes on below from the byte just found.
        if (inflateReset(z) != Z_OK) return Fail(Error::ContentCorrupt);
        stage.finished = false;
    }
    if (stage.sniff && headerSeen_ < 2) {
        // The two bytes may come in separate pieces, so they are gathered in header_ over as many
        // calls as it takes.
        const uint64_t n = std::min<uint64_t>(2 - headerSeen_, inLength);
        if (n) std::memcpy(header_ + headerSeen_, in, n);
        headerSeen_ += uint32_t(n);
        consumed += n;
        if (n) stage.started = true;
        if (headerSeen_ < 2) return StageIo{consumed, 0};
        // "deflate" is meant to carry a zlib header, yet servers send raw deflate too.
        const unsigned b0 = header_[0], b1 = header_[1];
        // The zlib header test: method 8, a window of at most 32 KiB, and a 16-bit value divisible
        // by 31. For 78 9C that value is 30876 = 31 * 996, so it counts as wrapped.
        const bool wrapped = (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && (b0 * 256 + b1) % 31 == 0;
        // 15 expects a zlib header and checksum; -15 reads raw deflate with neither.
        if (inflateReset2(z, wrapped ? 15 : -15) != Z_OK) return Fail(Error::ContentCorrupt);
        // The two bytes have already been counted as consumed, so inflate must get them from
        // header_ before any more input.
        headerFed_ = 0;
    }
    auto run = [&](const uint8_t* src, uint64_t srcLength, uint64_t& taken) -> int {
        // zlib declares next_in without const, but inflate does not write through it.
        z->next_in = const_cast<Bytef*>(src);
        // A longer piece is cut to what the 32-bit field can hold; Pump's next round offers the
        // rest.
        z->avail_in = uInt(std::min(srcLength, kInflateChunk));
        const uint64_t room = std::min(outRoom - produced, kInflateChunk);
        z->next_out = out + produced;
        z->avail_out = uInt(room);
        const uInt availIn = z->avail_in;
        const int rc = inflate(z, Z_NO_FLUSH);
        taken = availIn - z->avail_in;
        produced += room - z->avail_out;
        return rc;
    };
    if (headerFed_ < 2) {
        uint64_t taken = 0;
        const int rc = run(header_ + headerFed_, 2 - headerFed_, taken);
        // Z_BUF_ERROR only says that no progress was possible with this input and room.
        // Z_NEED_DICT counts as corrupt, as there is no dictionary to give.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail(Error::ContentCorrupt);
        headerFed_ += uint32_t(taken);
        stage.started = true;
        // A raw stream can end within these two bytes: 03 00 is a complete empty one.
        if (rc == Z_STREAM_END) {
            stage.finished = true;
            return StageIo{inLength, produced};
        }
        // inflate stopped before taking both bytes, so the rest of the header goes first on the
        // next call.
        if (headerFed_ < 2) return StageIo{consumed, produced};
    }
    // A started stream is run even without input, because inflate may still hold output that found
    // no room.
    if (inLength > consumed || stage.started) {
        uint64_t taken = 0;
        const int rc = run(in + consumed, inLength - consumed, taken);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail(Error::ContentCorrupt);
        stage.started = true;
        consumed += taken;
        if (rc == Z_STREAM_END) {
            stage.finished = true;
            // What follows a gzip member is looked at on the next call (another member or padding).
            if (stage.sniff) consumed = inLength;
        }
    }
    return StageIo{consumed, produced};
}

Result<ContentDecoders::StageIo> ContentDecoders::Pump(const uint8_t* in, uint64_t inLength, uint8_t* window,
                                                       uint64_t windowLength, uint64_t startOffset) {
    uint64_t consumed = 0, pos = startOffset;
    // Goes round the chain until a whole pass neither takes nor yields a byte, which means that
    // the output is full or more input is needed. One pass is not enough: a later stage may free
    // the room an earlier one waits for.
    for (;;) {
        bool moved = false;
        for (uint32_t i = 0; i < stageCount_; ++i) {
            const uint8_t* src;
            uint64_t srcLength;
            // Stage 0 reads the caller's input, a later stage what its predecessor left in the
            // buffer between them.
            if (i == 0) {
                src = in + consumed;
                srcLength = inLength - consumed;
            } else {
                const Buffer& b = buffers_[i - 1];
                src = b.data + b.read;
                srcLength = b.write - b.read;
            }
            const bool last = i + 1 == stageCount_;
            uint8_t* dst;
            uint64_t dstSize, dstPos;
            if (last) {
                dst = window;
                dstSize = windowLength;
                dstPos = pos;
            } else {
                Buffer& b = buffers_[i];
                // An emptied buffer starts again at 0. A buffer written to its end but partly read
                // is shifted down, so the producing stage has room again. Unread bytes keep their
                // order.
                if (b.read == b.write) {
                    b.read = b.write = 0;
                } else if (b.write == b.capacity && b.read > 0) {
                    std::memmove(b.data, b.data + b.read, b.write - b.read);
                    b.write -= b.read;
                    b.read = 0;
                }
                dst = b.data;
                dstSize = b.capacity;
                dstPos = b.write;
            }
            Result<StageIo> r = RunStage(stages_[i], src, srcLength, dst, dstSize, dstPos);
            if (!r) return Fail(r.error());
            if (i == 0)
                consumed += r->consumed;
            else
                buffers_[i - 1].read += r->consumed;
            if (last)
                pos += r->produced;
            else
                buffers_[i].write += r->produced;
            // Taking input without output counts as progress too, as when a decoder reads a
            // header.
            if (r->consumed || r->produced) moved = true;
        }
        if (!moved) break;
    }
    // Consumed may be less than inLength when the output filled up; the caller sees this in
    // DecodeProgress and offers the rest again.
    return StageIo{consumed, pos - startOffset};
}

Result<DecodeProgress> ContentDecoders::Decode(std::span<const uint8_t> input, std::span<uint8_t> output) {
    if (failed_) return Fail(error_);
    // One byte past the budget is let through so that an over-long body is seen.
    const uint64_t left = budgets_.max_decoded - decoded_;
    // With a budget of 100 and 90 decoded the room is 11, so a 101st byte can appear and be
    // refused below. The test for UINT64_MAX keeps left + 1 from becoming 0.
    const uint64_t room = left == UINT64_MAX ? UINT64_MAX : left + 1;
    const auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    uint8_t* window = output.data();
    uint64_t windowLength = std::min<uint64_t>(output.size(), room);
    uint64_t startOffset = 0;
    if (mode_ == DecoderOutputMode::Continuous) {
        if (!recorded_) {
            recorded_ = true;
            stableBase_ = output.data();
        }
        // The output must go on exactly where the last call stopped, because the decoder may refer
        // back to its earlier output there.
        if (at(output.data()) != at(stableBase_) + decoded_) {
            FailWith(Error::StableOutputMoved);
            return Fail(Error::StableOutputMoved);
        }
    } else if (mode_ == DecoderOutputMode::FixedBuffer) {
        if (!recorded_) {
            recorded_ = true;
            stableBase_ = output.data();
            // The first call fixes the window, already cut to the budget, and later calls reuse
            // it, since zstd wants the same start and size each time.
            stableWindow_ = windowLength;
            stableEnd_ = output.data() + output.size();
        }
        // The start must have moved on by the bytes decoded and the end must not have moved: after
        // 1000 of 4096 bytes the caller passes the remaining 3096.
        if (at(output.data()) != at(stableBase_) + decoded_ || at(output.data()) + output.size() != at(stableEnd_)) {
            FailWith(Error::StableOutputMoved);
            return Fail(Error::StableOutputMoved);
        }
        window = stableBase_;
        windowLength = stableWindow_;
        startOffset = decoded_;
    }
    uint64_t consumed = 0, produced = 0;
    if (stageCount_ == 0) {
        // windowLength counts from the window's start, so the part already filled is taken off
        // first. Bytes that do not fit are left unconsumed.
        const uint64_t n = std::min<uint64_t>(windowLength - startOffset, input.size());
        if (n) std::memcpy(window + startOffset, input.data(), n);
        consumed = produced = n;
    } else {
        Result<StageIo> r = Pump(input.data(), input.size(), window, windowLength, startOffset);
        if (!r) {
            Error e = r.error();
            // If the budget, not the caller's buffer, made the window small, the error names the
            // budget. With a budget of 100 and a 4096-byte output the window is 101.
            if (e == Error::BufferTooSmall && mode_ == DecoderOutputMode::FixedBuffer &&
                stableWindow_ < uint64_t(at(stableEnd_) - at(stableBase_)))
                e = Error::DecodedContentOverBudget;
            FailWith(e);
            return Fail(e);
        }
        consumed = r->consumed;
        produced = r->produced;
    }
    encoded_ += consumed;
    decoded_ += produced;
    if (decoded_ > budgets_.max_decoded) {
        FailWith(Error::DecodedContentOverBudget);
        return Fail(Error::DecodedContentOverBudget);
    }
    // Small bodies are spared the ratio test, since a few repetitive bytes can expand greatly
    // without using much memory.
    if (decoded_ > budgets_.grace) {
        // If the product does not fit in 64 bits it exceeds any decoded count, so the test passes.
        // With ratio 100, 50 encoded bytes allow 5000 decoded ones. The test for 0 avoids a
        // division by zero.
        const bool overflows = budgets_.ratio != 0 && encoded_ > UINT64_MAX / budgets_.ratio;
        if (!overflows && decoded_ > encoded_ * budgets_.ratio) {
            FailWith(Error::ContentRatioOverBudget);
            return Fail(Error::ContentRatioOverBudget);
        }
    }
    // A body without stages has no end mark of its own, so finished stays false for it.
    DecodeProgress p{consumed, produced, stageCount_ > 0};
    for (uint32_t i = 0; i < stageCount_; ++i) p.finished = p.finished && stages_[i].finished;
    return p;
}

Status ContentDecoders::Finish() {
    if (failed_) return Status::Fail(error_);
    // A stage that got no bytes is not truncated, so an empty body passes. One that started must
    // have seen the end of its stream or frame.
    for (uint32_t i = 0; i < stageCount_; ++i)
        if (stages_[i].started && !stages_[i].finished) return FailWith(Error::Truncated);
    return Status::Ok();
}

bool DecompressCertificate(ContentDecoders& decoders, std::span<const uint8_t> compressed, std::span<uint8_t> output) {
    const uint8_t br[1] = {kCodingBr};
    // Begin drops whatever body these decoders were working on, so they must not be in use for
    // another one.
    if (!decoders.Begin(br, DecoderOutputMode::FixedBuffer, DecoderBudgets{})) return false;
    Result<DecodeProgress> r = decoders.Decode(compressed, output);
    // The output must be filled exactly: too short a result fails here, too long a one cannot
    // finish, and extra input after the stream already fails in RunBrotli.
    return r && r->finished && r->produced == output.size();
}

}  // namespace Oskeldar::Brevanta::Fetch
