/*
 * Runs the client side of one HTTP/2 connection in memory: peer bytes enter through Feed, outgoing
 * frames gather in out_, and results reach the owner through callbacks. Handlers return a failed
 * Status when the whole connection must end; a fault in one stream goes through ResetStream and
 * returns Ok. Streams sit in fixed slots where id 0 means free and state is 1 awaiting the
 * response head, 2 receiving the body, 3 cancelled but still open at the peer. Start must succeed
 * first, because it provides the buffers. Callbacks may change a stream, so code that continues
 * with it afterwards checks the slot again.
 */
#include "Net/Http2/Http2Connection.h"

#include <algorithm>
#include <cstring>

#include "Core/ArenaRegions.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Core::Status;

// Frame types and flags (RFC 9113 section 6).
enum : uint8_t {
    kData = 0,
    kHeaders = 1,
    kPriority = 2,
    kRstStream = 3,
    kSettings = 4,
    kPushPromise = 5,
    kPing = 6,
    kGoAway = 7,
    kWindowUpdate = 8,
    kContinuation = 9,
    kPriorityUpdate = 16,
};
constexpr uint8_t kFlagEndStream = 0x1;
constexpr uint8_t kFlagAck = 0x1;
constexpr uint8_t kFlagEndHeaders = 0x4;
constexpr uint8_t kFlagPadded = 0x8;
constexpr uint8_t kFlagPriority = 0x20;

// Error codes (RFC 9113 section 7).
enum : uint32_t {
    kNoError = 0,
    kProtocolError = 1,
    kInternalError = 2,
    kFlowControlError = 3,
    kFrameSizeError = 6,
    kRefusedStream = 7,
    kCancel = 8,
    kCompressionError = 9,
    kEnhanceYourCalm = 11,
};

// Start announces no SETTINGS_MAX_FRAME_SIZE, so the protocol default of 16384 is the largest
// payload the peer may send. frameBuf_ is sized from this, so HandleHeader must refuse larger
// frames before any payload is copied.
constexpr uint32_t kMaxFramePayload = 16384;
constexpr uint32_t kFrameBufferSize = 9 + kMaxFramePayload;
constexpr uint32_t kSubmitEntries = 128;
// Four less than kSubmitEntries, because Submit puts four pseudo-header fields in front of the
// caller's fields.
constexpr uint32_t kMaxRequestFields = 124;
// Largest legal flow-control window, 2^31 - 1. It also serves as the upper bound for stream ids,
// which have 31 bits too.
constexpr int64_t kMaxWindow = 0x7FFFFFFF;
// Indexed by urgency, which Submit first clamps to 7. A lower urgency number is more urgent and
// gets the larger weight byte.
constexpr uint8_t kWeightByUrgency[8] = {255, 219, 182, 146, 109, 73, 36, 0};
constexpr char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Writes the fixed 9-byte frame header in network byte order. The length takes 24 bits, so 16384
// becomes 00 40 00, and the reserved top bit of the stream id is cleared.
void PutHeader(uint8_t* p, uint32_t length, uint8_t type, uint8_t flags, uint32_t stream) {
    p[0] = uint8_t(length >> 16);
    p[1] = uint8_t(length >> 8);
    p[2] = uint8_t(length);
    p[3] = type;
    p[4] = flags;
    Put32(p + 5, stream & 0x7FFFFFFFu);
}

// Returns the smallest power of two above maximum / 32. HPACK charges at least 32 bytes for each
// table entry, so a 4096-byte table holds at most 128 entries and gets a ring of 256; a maximum
// below 32 still gets one place.
uint32_t RingFor(uint32_t maximum) {
    uint32_t n = 1;
    while (n <= maximum / 32) n *= 2;
    return n;
}

}  // namespace

// Chooses the code sent in GOAWAY for an internal error. HPACK decoding errors become
// COMPRESSION_ERROR, and an error without a case of its own is reported as PROTOCOL_ERROR.
uint32_t Http2ErrorCodeFor(Error e) {
    switch (e) {
        case Error::Truncated:
        case Error::HpackInvalidIndex:
        case Error::HpackInvalidInteger:
        case Error::HpackInvalidHuffman:
        case Error::HpackInvalidTableSize:
            return kCompressionError;
        case Error::ArenaFull:
            return kInternalError;
        case Error::HpackHeaderListTooLarge:
        case Error::Http2EnhanceYourCalm:
            return kEnhanceYourCalm;
        case Error::Http2FrameSizeError:
            return kFrameSizeError;
        case Error::Http2FlowControlError:
            return kFlowControlError;
        default:
            return kProtocolError;
    }
}

Http2Connection::~Http2Connection() {
    if (arena_) Quorvane::Arena::Release(arena_);
}

// Prepares the object for a new connection and queues the client preface, SETTINGS and, if needed,
// a window update. It may be called again on a used object: the arena is kept when the sizes
// match, while the protocol state is reset each time without calling on_done for streams that were
// still open.
Status Http2Connection::Start(const Http2Settings& s, const Http2Callbacks& callbacks, uint64_t now,
                              const Quorvane::ArenaBackend* backend) {
    // Ids and windows are limited to 31 bits. The connection window can't start below 65535,
    // because the protocol fixes that starting value and WINDOW_UPDATE can only raise it.
    if (s.max_concurrent_streams == 0 || s.max_header_list_size < 32 || s.output_buffer_size < 32768 ||
        s.initial_window_size > uint32_t(kMaxWindow) || s.connection_window_size < 65535 ||
        s.connection_window_size > uint32_t(kMaxWindow) || s.encode_buffer_size == 0 || s.max_stream_id == 0 ||
        s.max_stream_id > uint32_t(kMaxWindow) || s.header_table_size == 0 || s.encoder_table_size == 0)
        return Status::Fail(Error::CountOverBudget);

    // Compares just the settings that determine buffer sizes. Windows, rate limits and similar
    // values may change without a new arena; a new setting that sizes a region must be added here,
    // or a restart would run with buffers of the old size.
    const bool sameSizes = haveSizes_ && arena_ && s.header_table_size == settings_.header_table_size &&
                           s.encoder_table_size == settings_.encoder_table_size &&
                           s.max_header_list_size == settings_.max_header_list_size &&
                           s.output_buffer_size == settings_.output_buffer_size &&
                           s.encode_buffer_size == settings_.encode_buffer_size &&
                           s.max_concurrent_streams == settings_.max_concurrent_streams;
    const uint32_t decRing = RingFor(s.header_table_size), encRing = RingFor(s.encoder_table_size);
    const uint32_t listEntries = std::max<uint32_t>(1, s.max_header_list_size / 32);
    void* decBytes = nullptr;
    void* decRingMem = nullptr;
    void* encBytes = nullptr;
    void* encRingMem = nullptr;
    void* entries = nullptr;
    void* ids = nullptr;
    void* kinds = nullptr;
    void* codes = nullptr;
    void* store = nullptr;
    void* block = nullptr;
    void* frame = nullptr;
    void* out = nullptr;
    void* enc = nullptr;
    void* names = nullptr;
    void* submit = nullptr;
    void* lines = nullptr;
    void* lineIds = nullptr;
    void* streamIds = nullptr;
    void* streams = nullptr;
    // Sizes are in bytes. The ids, kinds and lineIds regions get one byte per entry, so a wider
    // element type would need its size multiplied in here.
    const Core::FixedRegion regions[] = {
        {uint64_t(s.header_table_size) * 2, &decBytes},
        {uint64_t(decRing) * sizeof(HpackEntry), &decRingMem},
        {uint64_t(s.encoder_table_size) * 2, &encBytes},
        {uint64_t(encRing) * sizeof(HpackEntry), &encRingMem},
        {uint64_t(listEntries) * sizeof(DecodedSlice), &entries},
        {listEntries, &ids},
        {listEntries, &kinds},
        {uint64_t(listEntries) * 2, &codes},
        {s.max_header_list_size, &store},
        {uint64_t(s.max_header_list_size) + 16384, &block},
        {kFrameBufferSize, &frame},
        {s.output_buffer_size, &out},
        {s.encode_buffer_size, &enc},
        {s.encode_buffer_size, &names},
        {kSubmitEntries * sizeof(EncoderField), &submit},
        {uint64_t(listEntries) * sizeof(FieldLine), &lines},
        {listEntries, &lineIds},
        {uint64_t(s.max_concurrent_streams) * 4, &streamIds},
        {uint64_t(s.max_concurrent_streams) * sizeof(Http2Stream), &streams},
    };
    if (!sameSizes) {
        if (arena_) Quorvane::Arena::Release(arena_);
        arena_ = nullptr;
        // Cleared before carving, so that a failed carve leaves no claim to valid buffers and the
        // next Start carves again.
        haveSizes_ = false;
        const Status carved = Core::CarveFixedRegions(arena_, regions, backend, Quorvane::ArenaHttp);
        if (!carved) return carved;
        decoderBytes_ = static_cast<uint8_t*>(decBytes);
        decoderRing_ = static_cast<HpackEntry*>(decRingMem);
        encoderBytes_ = static_cast<uint8_t*>(encBytes);
        encoderRing_ = static_cast<HpackEntry*>(encRingMem);
        list_.entries = static_cast<DecodedSlice*>(entries);
        list_.ids = static_cast<FieldId*>(ids);
        list_.kinds = static_cast<uint8_t*>(kinds);
        list_.codes = static_cast<uint16_t*>(codes);
        // One entry per 32 bytes of list budget, matching the 32 bytes that HTTP/2 adds to the
        // size of each field; a budget of 8192 gives 256 entries.
        list_.entryCapacity = listEntries;
        list_.store = static_cast<char*>(store);
        list_.storeCapacity = s.max_header_list_size;
        block_ = static_cast<uint8_t*>(block);
        // Must equal the size carved for block_ above, since the header handlers check against
        // this value before they copy. The 16384 extra bytes leave room for one full frame beyond
        // the list limit.
        blockCapacity_ = uint64_t(s.max_header_list_size) + 16384;
        frameBuf_ = static_cast<uint8_t*>(frame);
        out_ = static_cast<uint8_t*>(out);
        encodeBuf_ = static_cast<uint8_t*>(enc);
        nameBuf_ = static_cast<char*>(names);
        submit_ = static_cast<EncoderField*>(submit);
        lines_ = static_cast<FieldLine*>(lines);
        lineIds_ = static_cast<FieldId*>(lineIds);
        streamIds_ = static_cast<uint32_t*>(streamIds);
        streams_ = static_cast<Http2Stream*>(streams);
        haveSizes_ = true;
    }

    settings_ = s;
    callbacks_ = callbacks;
    decoder_.Init({decoderBytes_, size_t(s.header_table_size) * 2}, {decoderRing_, decRing}, s.header_table_size);
    encoder_.Init({encoderBytes_, size_t(s.encoder_table_size) * 2}, {encoderRing_, encRing}, s.encoder_table_size);
    // With id 0 in each slot, SlotOf finds nothing and Submit can take any slot. This also drops
    // streams left over from an earlier run.
    for (uint32_t i = 0; i < s.max_concurrent_streams; ++i) {
        streamIds_[i] = 0;
        streams_[i] = Http2Stream{};
    }
    list_.Clear();
    readState_ = 0;
    collected_ = 0;
    frame_ = Frame{};
    dataSlot_ = -1;
    dataLeft_ = padLength_ = 0;
    padRead_ = 0;
    blockStream_ = continuations_ = 0;
    blockEndStream_ = 0;
    blockUsed_ = 0;
    state_ = Http2State::Open;
    failure_ = Error::NoError;
    nextId_ = 1;
    highestOpened_ = 0;
    goAwayLast_ = uint32_t(kMaxWindow);
    activeStreams_ = 0;
    peerSettingsSeen_ = 0;
    // All bits set stands for no limit until the peer announces one. The other peer values start
    // at the protocol defaults, which apply before its SETTINGS arrive.
    peerMaxConcurrent_ = 0xFFFFFFFFu;
    peerInitialWindow_ = 65535;
    peerMaxFrame_ = 16384;
    peerMaxHeaderList_ = 0xFFFFFFFFu;
    peerNoPriorities_ = 0;
    connSendWindow_ = 65535;
    // Already counts the full configured window, because the WINDOW_UPDATE that grants the part
    // above 65535 is queued at the end of this method.
    connReceiveLeft_ = s.connection_window_size;
    connTarget_ = s.connection_window_size;
    connConsumed_ = 0;
    connUpdatedAt_ = now;
    settingsSentAt_ = now;
    // Stands for the SETTINGS frame queued below. OnSettings takes the time until its ACK as the
    // round-trip time.
    acksOutstanding_ = 1;
    rtt_ = 0;
    controlFrames_ = 0;
    cancelTokens_ = s.reset_burst;
    lastRefill_ = now;
    cancelsSent_ = 0;
    outRead_ = outWrite_ = 0;
    now_ = now;

    uint8_t* p = Reserve(24);
    if (!p) return Status::Fail(Error::ArenaFull);
    // The preface must be the first thing on the wire. It is 24 bytes without the terminating
    // zero, hence the explicit length.
    std::memcpy(p, kPreface, 24);
    uint8_t settings[24];
    // Pairs of setting id and value: header table size, push disabled, initial stream window and
    // header list limit. Since push is turned off here, HandleFrame can treat PUSH_PROMISE as a
    // protocol error. Each pair takes 6 bytes on the wire, so four of them fill the 24-byte array.
    const uint32_t values[4][2] = {
        {1, s.header_table_size}, {2, 0}, {4, s.initial_window_size}, {6, s.max_header_list_size}};
    for (int i = 0; i < 4; ++i) {
        settings[i * 6] = 0;
        settings[i * 6 + 1] = uint8_t(values[i][0]);
        Put32(settings + i * 6 + 2, values[i][1]);
    }
    if (!QueueFrame(24, kSettings, 0, 0, settings, 24)) return Status::Fail(Error::ArenaFull);
    // SETTINGS can't change the connection window, so the part above 65535 needs a WINDOW_UPDATE
    // on stream 0. A target of 1048576 sends an increment of 983041.
    if (s.connection_window_size != 65535 && !QueueWindowUpdate(0, s.connection_window_size - 65535))
        return Status::Fail(Error::ArenaFull);
    return Status::Ok();
}

// Applies the smaller of our limit and the peer's. Cancelled streams in state 3 still count, since
// they hold a slot and are open for the peer.
bool Http2Connection::CanOpenStream() const {
    return state_ == Http2State::Open && activeStreams_ < std::min(settings_.max_concurrent_streams, peerMaxConcurrent_);
}

const Http2Stream* Http2Connection::StreamById(uint32_t id) const {
    const int32_t slot = SlotOf(id);
    return slot < 0 ? nullptr : &streams_[slot];
}

int32_t Http2Connection::SlotOf(uint32_t streamId) const {
    // Id 0 marks free slots and would match one of them, so it is refused. Before Start there is
    // no slot array to search.
    if (streamId == 0 || state_ == Http2State::NotStarted) return -1;
    for (uint32_t i = 0; i < settings_.max_concurrent_streams; ++i)
        if (streamIds_[i] == streamId) return int32_t(i);
    return -1;
}

// ---- output ----------------------------------------------------------------------------

uint8_t* Http2Connection::Reserve(uint64_t n) {
    const uint64_t unread = outWrite_ - outRead_;
    if (settings_.output_buffer_size - unread < n) return nullptr;
    if (settings_.output_buffer_size - outWrite_ < n) {
        std::memmove(out_, out_ + outRead_, unread);
        outRead_ = 0;
        outWrite_ = unread;
    }
    uint8_t* p = out_ + outWrite_;
    outWrite_ += n;
    return p;
}

// Drops bytes the owner has sent. A count larger than the unread amount is clamped, and an emptied
// buffer starts again at offset 0, which saves a later move.
void Http2Connection::ConsumeOutput(uint64_t n) {
    outRead_ += std::min(n, outWrite_ - outRead_);
    if (outRead_ == outWrite_) outRead_ = outWrite_ = 0;
}

// length goes into the frame header and payloadLength is the number of bytes copied, so the two
// must agree or the peer loses the frame boundaries. Nothing is written when the frame doesn't fit
// as a whole, and payload may be null when payloadLength is 0.
bool Http2Connection::QueueFrame(uint32_t length, uint8_t type, uint8_t flags, uint32_t stream,
                                 const uint8_t* payload, uint32_t payloadLength) {
    uint8_t* p = Reserve(9 + uint64_t(payloadLength));
    if (!p) return false;
    PutHeader(p, length, type, flags, stream);
    if (payloadLength) std::memcpy(p + 9, payload, payloadLength);
    return true;
}

bool Http2Connection::QueueWindowUpdate(uint32_t stream, uint32_t increment) {
    uint8_t b[4];
    Put32(b, increment & 0x7FFFFFFFu);
    return QueueFrame(4, kWindowUpdate, 0, stream, b, 4);
}

bool Http2Connection::QueueRst(uint32_t stream, uint32_t code) {
    uint8_t b[4];
    Put32(b, code);
    return QueueFrame(4, kRstStream, 0, stream, b, 4);
}

bool Http2Connection::QueueGoAway(uint32_t code) {
    uint8_t b[8];
    // The last-stream field refers to streams opened by the peer. Push is disabled, so there are
    // none and the value is 0.
    Put32(b, 0);
    Put32(b + 4, code);
    return QueueFrame(8, kGoAway, 0, 0, b, 8);
}

// ---- stream ends -----------------------------------------------------------------------

void Http2Connection::FreeSlot(uint32_t slot) {
    // Makes a second call on the same slot harmless; otherwise activeStreams_ would be decremented
    // twice. The count must equal the number of non-zero ids, because Submit relies on that to
    // find a free slot.
    if (streamIds_[slot] == 0) return;
    streamIds_[slot] = 0;
    streams_[slot].state = 0;
    --activeStreams_;
}

// Draining ends when the last slot is free. Cancelled streams in state 3 therefore hold the
// connection in Draining until the peer ends them or the connection fails.
void Http2Connection::MaybeClose() {
    if (state_ == Http2State::Draining && activeStreams_ == 0) state_ = Http2State::Closed;
}

// Reports the end of a stream to its owner. The request id is copied and the slot freed before
// on_done runs, so the callback sees the stream as gone and may submit a new request that reuses
// this slot. The caller must not assume afterwards that the slot still holds the old stream.
void Http2Connection::EndStream(uint32_t slot, const StreamEndRecord& end) {
    const uint64_t request = streams_[slot].request;
    FreeSlot(slot);
    if (callbacks_.on_done) callbacks_.on_done(callbacks_.user, request, end);
    MaybeClose();
}

// Ends one stream because of a fault found on our side, leaving the connection usable. RST_STREAM
// is queued first, while the slot still holds the id. A stream in state 3 was already given up by
// CancelStream, so it is freed without on_done.
void Http2Connection::ResetStream(uint32_t slot, uint32_t h2code, Error e) {
    QueueRst(streamIds_[slot], h2code);
    if (streams_[slot].state == 3) {
        FreeSlot(slot);
        MaybeClose();
        return;
    }
    // Tells the owner whether the response head had already been accepted.
    const uint8_t started = streams_[slot].state == 2;
    EndStream(slot, StreamEndRecord{uint32_t(e), h2code, 0, started});
}

// Ends each stream with an id above aboveId; 0 means all of them. Callers first move state_ away
// from Open, so that an on_done that calls Submit is refused and can't fill slots this loop is
// still visiting.
void Http2Connection::EndAll(Error e, uint32_t protocolCode, bool refused, uint32_t aboveId) {
    for (uint32_t i = 0; i < settings_.max_concurrent_streams; ++i) {
        if (streamIds_[i] == 0 || streamIds_[i] <= aboveId) continue;
        if (streams_[i].state == 3) {
            FreeSlot(i);
            continue;
        }
        const uint8_t started = streams_[i].state == 2;
        const uint64_t request = streams_[i].request;
        FreeSlot(i);
        if (callbacks_.on_done)
            callbacks_.on_done(callbacks_.user, request,
                               StreamEndRecord{uint32_t(e), protocolCode, uint8_t(refused ? 1 : 0), started});
    }
}

// Fails the connection for a protocol or internal reason and tells the peer with GOAWAY. state_ is
// set before EndAll, so a callback that causes another failure returns at the first line and the
// first error stays in failure_.
void Http2Connection::ConnectionError(Error e) {
    if (state_ == Http2State::Failed) return;
    const uint32_t code = Http2ErrorCodeFor(e);
    QueueGoAway(code);
    state_ = Http2State::Failed;
    failure_ = e;
    EndAll(e, code, false, 0);
}

// Fails the connection without queueing a GOAWAY; the streams are reported with protocol code 0.
void Http2Connection::Fail(Error e) {
    if (state_ == Http2State::Failed || state_ == Http2State::NotStarted) return;
    state_ = Http2State::Failed;
    failure_ = e;
    EndAll(e, 0, false, 0);
}

// Starts an orderly shutdown: no new requests, while open streams run to their end. With no open
// streams the connection is Closed at once.
void Http2Connection::GoAway() {
    if (state_ != Http2State::Open) return;
    QueueGoAway(kNoError);
    state_ = Http2State::Draining;
    MaybeClose();
}

// Limits how many frames the peer may send without making progress. The counter goes back to 0
// when body bytes or a header block arrive for a live stream, so a limit of 100 fails at the 101st
// such frame in a row.
Status Http2Connection::CountControl() {
    if (++controlFrames_ > settings_.max_control_frames) return Status::Fail(Error::Http2EnhanceYourCalm);
    return Status::Ok();
}

// ---- frame reader ----------------------------------------------------------------------

Status Http2Connection::Feed(std::span<const uint8_t> bytes, uint64_t now) {
    if (state_ == Http2State::Failed) return Status::Fail(failure_);
    if (state_ == Http2State::NotStarted) return Status::Fail(Error::ConnectionClosed);
    now_ = now;
    uint64_t pos = 0;
    while (pos < bytes.size() && state_ != Http2State::Failed) {
        const uint64_t avail = bytes.size() - pos;
        Status s = Status::Ok();
        if (readState_ == 0) {
            const uint32_t take = uint32_t(std::min<uint64_t>(9 - collected_, avail));
            std::memcpy(header_ + collected_, bytes.data() + pos, take);
            collected_ += take;
            pos += take;
            if (collected_ < 9) break;
            // collected_ is shared by the header and payload steps, so it must be 0 again before
            // the payload step starts.
            collected_ = 0;
            frame_.length = uint32_t(header_[0]) << 16 | uint32_t(header_[1]) << 8 | header_[2];
            frame_.type = header_[3];
            frame_.flags = header_[4];
            frame_.stream = Get32(header_ + 5) & 0x7FFFFFFFu;
            s = HandleHeader();
        } else if (readState_ == 1) {
            // A payload that lies completely in the input is handled in place without a copy. Once
            // part of it has been buffered, the rest must follow into the buffer: of a 100-byte
            // payload with 60 bytes at hand, 60 are copied now and 40 on a later call.
            if (collected_ == 0 && avail >= frame_.length) {
                readState_ = 0;
                std::span<const uint8_t> payload = bytes.subspan(pos, frame_.length);
                pos += frame_.length;
                s = HandleFrame(payload);
            } else {
                const uint32_t take = uint32_t(std::min<uint64_t>(frame_.length - collected_, avail));
                std::memcpy(frameBuf_ + 9 + collected_, bytes.data() + pos, take);
                collected_ += take;
                pos += take;
                if (collected_ == frame_.length) {
                    collected_ = 0;
                    readState_ = 0;
                    s = HandleFrame({frameBuf_ + 9, frame_.length});
                }
            }
        } else {
            // DATA is passed on in pieces as it arrives, so the body isn't held back until the
            // frame is complete.
            uint64_t used = 0;
            s = StreamData(bytes.subspan(pos), used);
            pos += used;
        }
        if (!s) {
            ConnectionError(s.code);
            return s;
        }
    }
    if (state_ == Http2State::Failed) return Status::Fail(failure_);
    return Status::Ok();
}

// Checks that need just the 9 header bytes, made before any payload is read. DATA is prepared for
// StreamData; other types go to the buffered payload step.
Status Http2Connection::HandleHeader() {
    if (frame_.length > kMaxFramePayload) return Status::Fail(Error::Http2FrameSizeError);
    // The server's first frame must be SETTINGS, and an ACK doesn't count as that.
    if (!peerSettingsSeen_ && !(frame_.type == kSettings && !(frame_.flags & kFlagAck)))
        return Status::Fail(Error::Http2ProtocolError);
    // While a header block is open, nothing but CONTINUATION on the same stream may follow,
    // because the HPACK data must arrive in one unbroken run.
    if (blockStream_ != 0 && !(frame_.type == kContinuation && frame_.stream == blockStream_))
        return Status::Fail(Error::Http2ProtocolError);
    if (frame_.type == kData) {
        if (!ValidClientStream(frame_.stream) || ((frame_.flags & kFlagPadded) && frame_.length == 0))
            return Status::Fail(Error::Http2ProtocolError);
        const int32_t slot = SlotOf(frame_.stream);
        // Flow control covers the whole payload including padding, so the full length is charged
        // before its bytes arrive. The connection window is charged for unknown streams as well,
        // since the peer counted those bytes too.
        if (frame_.length > connReceiveLeft_) return Status::Fail(Error::Http2FlowControlError);
        if (slot >= 0 && int64_t(frame_.length) > streams_[slot].receiveLeft)
            return Status::Fail(Error::Http2FlowControlError);
        connReceiveLeft_ -= frame_.length;
        if (slot >= 0) streams_[slot].receiveLeft -= frame_.length;
        dataSlot_ = slot;
        // DATA before the response head is malformed. The stream is reset, but the payload still
        // has to be read past; slot -1 makes StreamData discard it.
        if (slot >= 0 && streams_[slot].state == 1) {
            ResetStream(uint32_t(slot), kProtocolError, Error::Http2MalformedMessage);
            dataSlot_ = -1;
        }
        dataLeft_ = frame_.length;
        padLength_ = 0;
        // Without the padding flag there is no pad-length byte, so that step is marked as done.
        padRead_ = (frame_.flags & kFlagPadded) ? 0 : 1;
        // Empty frames are completed here, as is done for the other types below. Feed stops when
        // its input is used up, so waiting for a payload step would delay them until more bytes
        // come.
        if (frame_.length == 0) return EndData();
        readState_ = 2;
        return Status::Ok();
    }
    if (frame_.length == 0) return HandleFrame({});
    readState_ = 1;
    collected_ = 0;
    return Status::Ok();
}

// Handles one piece of a DATA payload and reports in used how much it took. Feed calls it with at
// least one byte, which the pad-length read relies on. For a 10-byte padded payload with pad
// length 3, the first byte leaves dataLeft_ at 9, the next 6 bytes are body and the last 3 are
// skipped.
Status Http2Connection::StreamData(std::span<const uint8_t> bytes, uint64_t& used) {
    uint64_t p = 0;
    if (!padRead_) {
        padLength_ = bytes[p++];
        --dataLeft_;
        padRead_ = 1;
        // The padding may fill the rest of the payload, but not more.
        if (padLength_ > dataLeft_) return Status::Fail(Error::Http2ProtocolError);
    }
    const uint64_t dataBytes = dataLeft_ - padLength_;
    const uint64_t n = std::min<uint64_t>(bytes.size() - p, dataBytes);
    if (n > 0) {
        const int32_t slot = dataSlot_;
        // The slot may have been freed and taken by another request since the frame began, so its
        // id is compared again. Bytes for a cancelled stream are dropped but still count in
        // dataLeft_.
        if (slot >= 0 && streamIds_[slot] == frame_.stream && streams_[slot].state == 2) {
            Http2Stream& st = streams_[slot];
            st.bodyReceived += n;
            controlFrames_ = 0;
            // A response that may not have a body, or one that exceeds its content-length, is
            // reset before the extra bytes reach on_data.
            if (st.noBody || (st.hasContentLength && st.bodyReceived > st.contentLength)) {
                ResetStream(uint32_t(slot), kProtocolError, Error::Http2MalformedMessage);
                dataSlot_ = -1;
            } else if (callbacks_.on_data) {
                Status s = callbacks_.on_data(callbacks_.user, st.request, bytes.subspan(p, n));
                // A failing callback means the owner doesn't want the rest, so the stream is
                // cancelled with its error code. The check comes first because the callback may
                // have ended the stream itself.
                if (!s && streamIds_[slot] == frame_.stream && streams_[slot].state == 2) {
                    ResetStream(uint32_t(slot), kCancel, s.code);
                    dataSlot_ = -1;
                }
            }
        }
        p += n;
        dataLeft_ -= uint32_t(n);
    }
    // Both counters shrink together while padding is skipped, so if the input ends within the
    // padding, the next call again computes zero body bytes and continues skipping.
    if (dataLeft_ == padLength_ && padLength_ > 0) {
        const uint64_t skip = std::min<uint64_t>(bytes.size() - p, padLength_);
        p += skip;
        dataLeft_ -= uint32_t(skip);
        padLength_ -= uint32_t(skip);
    }
    used = p;
    if (dataLeft_ == 0) {
        readState_ = 0;
        return EndData();
    }
    return Status::Ok();
}

// Finishes a DATA frame once its payload has been read. The slot is looked up again, because the
// stream may have ended while the body was being delivered.
Status Http2Connection::EndData() {
    const int32_t slot = SlotOf(frame_.stream);
    const bool endStream = frame_.flags & kFlagEndStream;
    // Frames for streams no longer held, and empty frames that don't end the stream, bring no
    // progress and count towards the limit.
    if (slot < 0 || (frame_.length == 0 && !endStream)) {
        Status s = CountControl();
        if (!s) return s;
    }
    if (slot >= 0) {
        Http2Stream& st = streams_[slot];
        if (endStream) {
            if (st.state == 3) {
                FreeSlot(uint32_t(slot));
                MaybeClose();
            } else if (!st.hasContentLength || st.bodyReceived == st.contentLength || st.noBody) {
                EndStream(uint32_t(slot), StreamEndRecord{0, 0, 0, 1});
            } else {
                ResetStream(uint32_t(slot), kProtocolError, Error::Http2MalformedMessage);
            }
        } else {
            // The stream window is refilled just while more data can follow. Streams in state 3
            // are included, so that the peer can finish sending and release the slot.
            Status s = Replenish(uint32_t(slot), frame_.length);
            if (!s) return s;
        }
    }
    // The connection window is refilled even for discarded frames; otherwise they would use it up
    // bit by bit and stall the other streams.
    return Replenish(UINT32_MAX, frame_.length);
}

// Gives window back to the peer once at least half the target has been consumed, and doubles the
// target if that happened within two round trips. With target 65535, 40000 bytes consumed and a
// large cap, the target becomes 131070 and the increment 40000 + 131070 - 65535 = 105535; the
// 25535 bytes still open then add up to the new target. UINT32_MAX as slot selects the connection
// window.
Status Http2Connection::Replenish(uint32_t slot, uint64_t frameLength) {
    const bool conn = slot == UINT32_MAX;
    uint64_t& consumed = conn ? connConsumed_ : streams_[slot].consumed;
    uint32_t& target = conn ? connTarget_ : streams_[slot].windowTarget;
    uint64_t& updatedAt = conn ? connUpdatedAt_ : streams_[slot].updatedAt;
    const uint32_t cap = conn ? settings_.max_connection_window_size : settings_.max_stream_window_size;
    consumed += frameLength;
    if (consumed < target / 2) return Status::Ok();
    const uint32_t old = target;
    // rtt_ is 0 until our SETTINGS have been acknowledged, and targets don't grow before that. A
    // target already at or above the cap stays as it is.
    if (rtt_ != 0 && now_ - updatedAt < 2 * rtt_ && target < cap)
        target = uint32_t(std::min<uint64_t>(uint64_t(target) * 2, cap));
    const uint64_t increment = consumed + target - old;
    if (!QueueWindowUpdate(conn ? 0 : streamIds_[slot], uint32_t(increment)))
        return Status::Fail(Error::Http2EnhanceYourCalm);
    if (conn)
        connReceiveLeft_ += increment;
    else
        streams_[slot].receiveLeft += int64_t(increment);
    consumed = 0;
    updatedAt = now_;
    return Status::Ok();
}

Status Http2Connection::HandleFrame(std::span<const uint8_t> p) {
    switch (frame_.type) {
        case kHeaders:
            return OnHeaders(p);
        case kPriority: {
            if (frame_.stream == 0) return Status::Fail(Error::Http2ProtocolError);
            const int32_t slot = SlotOf(frame_.stream);
            // A PRIORITY frame of the wrong size is an error of its stream alone. Correct ones are
            // counted and otherwise ignored.
            if (p.size() != 5 && slot >= 0) ResetStream(uint32_t(slot), kFrameSizeError, Error::Http2FrameSizeError);
            return CountControl();
        }
        case kRstStream:
            return OnRstStream(p);
        case kSettings:
            return OnSettings(p);
        // Push was disabled in our SETTINGS, and PRIORITY_UPDATE is a frame that just clients may
        // send.
        case kPushPromise:
        case kPriorityUpdate:
            return Status::Fail(Error::Http2ProtocolError);
        case kPing:
            return OnPing(p);
        case kGoAway:
            return OnGoAway(p);
        case kWindowUpdate:
            return OnWindowUpdate(p);
        case kContinuation:
            return OnContinuation(p);
        // HTTP/2 requires unknown frame types to be ignored; they are still counted.
        default:
            return CountControl();
    }
}

// Strips padding and priority data and leaves the HPACK fragment. A 20-byte payload with pad
// length 4 and priority data gives 20 - 1 - 5 - 4 = 10 bytes. The padding is compared with what
// remains after both prefixes are removed, so it can't reach into them.
Status Http2Connection::OnHeaders(std::span<const uint8_t> p) {
    if (!ValidClientStream(frame_.stream)) return Status::Fail(Error::Http2ProtocolError);
    uint32_t pad = 0;
    if (frame_.flags & kFlagPadded) {
        if (p.empty()) return Status::Fail(Error::Http2ProtocolError);
        pad = p[0];
        p = p.subspan(1);
    }
    if (frame_.flags & kFlagPriority) {
        if (p.size() < 5) return Status::Fail(Error::Http2FrameSizeError);
        p = p.subspan(5);
    }
    if (pad > p.size()) return Status::Fail(Error::Http2ProtocolError);
    p = p.first(p.size() - pad);
    blockStream_ = frame_.stream;
    continuations_ = 0;
    // Kept for later because CONTINUATION frames have no END_STREAM flag of their own.
    blockEndStream_ = (frame_.flags & kFlagEndStream) ? 1 : 0;
    blockUsed_ = 0;
    // A block that fits in one frame is decoded directly from the payload; just split blocks are
    // copied to block_.
    if (frame_.flags & kFlagEndHeaders) return DecodeHeaderBlock(p);
    if (p.size() > blockCapacity_) return Status::Fail(Error::Http2EnhanceYourCalm);
    // An empty fragment has no bytes to copy and may have no address.
    if (!p.empty()) std::memcpy(block_, p.data(), p.size());
    blockUsed_ = p.size();
    return Status::Ok();
}

Status Http2Connection::OnContinuation(std::span<const uint8_t> p) {
    // HandleHeader checks the stream while a block is open; this also catches a CONTINUATION that
    // arrives with no block open.
    if (blockStream_ == 0 || frame_.stream != blockStream_) return Status::Fail(Error::Http2ProtocolError);
    // Counted per header block, in addition to the byte limit below, because many tiny frames
    // could stay under that limit.
    if (++continuations_ > settings_.max_continuation_frames) return Status::Fail(Error::Http2EnhanceYourCalm);
    const bool end = frame_.flags & kFlagEndHeaders;
    if (p.empty() && !end) return CountControl();
    if (blockUsed_ + p.size() > blockCapacity_) return Status::Fail(Error::Http2EnhanceYourCalm);
    if (!p.empty()) std::memcpy(block_ + blockUsed_, p.data(), p.size());
    blockUsed_ += p.size();
    if (end) return DecodeHeaderBlock({block_, size_t(blockUsed_)});
    return Status::Ok();
}

// Decodes a complete block and passes it on as a response head or as trailers. Faulty field
// content resets the stream, whereas a decoding error returns a failure and ends the connection,
// since the HPACK table shared by all streams can no longer be relied on.
Status Http2Connection::DecodeHeaderBlock(std::span<const uint8_t> block) {
    const uint32_t streamId = blockStream_;
    const bool endStream = blockEndStream_ != 0;
    // Closes the block before anything can return, so that HandleHeader accepts other frames
    // again.
    blockStream_ = 0;
    blockUsed_ = 0;
    auto r = decoder_.DecodeBlock(block, list_, settings_.max_header_list_size);
    if (!r) return Status::Fail(r.error());
    // The stream is looked up after decoding. Blocks for streams that are gone must be decoded
    // too, because they can change the dynamic table that later blocks refer to.
    const int32_t slot = SlotOf(streamId);
    if (slot < 0) return CountControl();
    Http2Stream& st = streams_[slot];
    if (st.state == 3) {
        if (endStream) {
            FreeSlot(uint32_t(slot));
            MaybeClose();
        }
        return Status::Ok();
    }
    controlFrames_ = 0;
    uint32_t pseudo = 0;
    bool regularSeen = false;
    for (uint32_t i = 0; i < list_.count; ++i) {
        const DecodedSlice& e = list_.entries[i];
        if (list_.kinds[i] != kPseudoNone) {
            // Pseudo-header fields must come before all regular ones. OnResponseHead relies on
            // this and examines just the leading entries.
            if (regularSeen) {
                ResetStream(uint32_t(slot), kProtocolError, Error::Http2MalformedMessage);
                return Status::Ok();
            }
            ++pseudo;
            continue;
        }
        regularSeen = true;
        // Trimming changes the entry that e refers to, so it must come before the value is
        // checked.
        TrimReceivedValue(list_.entries[i]);
        if (!IsLowercaseFieldName(e.Name()) || !IsValidFieldValue(e.Value()) ||
            IsConnectionSpecificLine(list_.ids[i], e.Name(), e.Value())) {
            ResetStream(uint32_t(slot), kProtocolError, Error::Http2MalformedMessage);
            return Status::Ok();
        }
    }
    if (st.state == 1) return OnResponseHead(uint32_t(slot), endStream);
    // Trailers.
    if (!endStream || pseudo != 0 || (st.hasContentLength && !st.noBody && st.bodyReceived != st.contentLength)) {
        ResetStream(uint32_t(slot), kProtocolError, Error::Http2MalformedMessage);
        return Status::Ok();
    }
    for (uint32_t i = 0; i < list_.count; ++i) {
        lines_[i] = FieldLine{list_.entries[i].Name(), list_.entries[i].Value()};
        lineIds_[i] = list_.ids[i];
    }
    // lines_ and lineIds_ are overwritten by the next block, so a callback that needs the fields
    // later has to copy them.
    if (callbacks_.on_trailers)
        callbacks_.on_trailers(callbacks_.user, st.request, {lines_, list_.count}, {lineIds_, list_.count});
    // The callback may have cancelled the stream, and its slot may already hold another request.
    if (streamIds_[slot] == streamId && streams_[slot].state == 2)
        EndStream(uint32_t(slot), StreamEndRecord{0, 0, 0, 1});
    return Status::Ok();
}

// Accepts a response head from the fields DecodeHeaderBlock has checked. Faults reset the stream
// and return Ok, so the connection goes on. Interim responses leave the stream in state 1, waiting
// for the final head.
Status Http2Connection::OnResponseHead(uint32_t slot, bool endStream) {
    Http2Stream& st = streams_[slot];
    uint32_t pseudo = 0;
    for (uint32_t i = 0; i < list_.count && list_.kinds[i] != kPseudoNone; ++i) ++pseudo;
    if (pseudo != 1 || list_.kinds[0] != kPseudoStatus) {
        ResetStream(slot, kProtocolError, Error::Http2MalformedMessage);
        return Status::Ok();
    }
    // A non-zero code was already supplied by the decoder; 0 means that the text of the field must
    // be parsed.
    uint16_t status = list_.codes[0];
    if (status == 0) {
        auto parsed = ParseStatusCode(list_.entries[0].Value());
        if (!parsed) {
            ResetStream(slot, kProtocolError, Error::Http2MalformedMessage);
            return Status::Ok();
        }
        status = *parsed;
    }
    if (status < 200) {
        // HTTP/2 doesn't allow 101, and an interim response can't end the stream because a final
        // one must follow.
        if (status == 101 || endStream) ResetStream(slot, kProtocolError, Error::Http2MalformedMessage);
        return Status::Ok();
    }
    bool haveLength = false;
    uint64_t length = 0;
    for (uint32_t i = 1; i < list_.count; ++i) {
        if (list_.ids[i] != kFieldContentLength) continue;
        auto n = ParseContentLength(list_.entries[i].Value());
        // Repeated content-length fields are accepted when they agree: 5 and 5 pass, 5 and 6 reset
        // the stream.
        if (!n || (haveLength && *n != length)) {
            ResetStream(slot, kProtocolError, Error::Http2MalformedMessage);
            return Status::Ok();
        }
        haveLength = true;
        length = *n;
    }
    st.hasContentLength = haveLength ? 1 : 0;
    st.contentLength = length;
    st.noBody = (st.head || status == 204 || status == 304) ? 1 : 0;
    // Set before on_head, so a stream that ends inside the callback is reported as started.
    st.state = 2;
    const uint32_t streamId = streamIds_[slot];
    // The first entry is the status, which is passed as a number, so it is left out of the field
    // list.
    const uint32_t n = list_.count - 1;
    for (uint32_t i = 0; i < n; ++i) {
        lines_[i] = FieldLine{list_.entries[i + 1].Name(), list_.entries[i + 1].Value()};
        lineIds_[i] = list_.ids[i + 1];
    }
    if (callbacks_.on_head) callbacks_.on_head(callbacks_.user, st.request, status, {lines_, n}, {lineIds_, n});
    if (!endStream || streamIds_[slot] != streamId || streams_[slot].state != 2) return Status::Ok();
    // The head also ended the stream, so an announced length above 0 means that the body is
    // missing, unless the response may not have one.
    if (st.hasContentLength && st.contentLength > 0 && !st.noBody)
        ResetStream(slot, kProtocolError, Error::Http2MalformedMessage);
    else
        EndStream(slot, StreamEndRecord{0, 0, 0, 1});
    return Status::Ok();
}

// Handles both the ACK of our own SETTINGS and the peer's settings. The peer's values are applied
// in order, so a later entry with the same id wins, and the ACK is queued after all have taken
// effect.
Status Http2Connection::OnSettings(std::span<const uint8_t> p) {
    if (frame_.stream != 0) return Status::Fail(Error::Http2ProtocolError);
    if (frame_.flags & kFlagAck) {
        if (!p.empty()) return Status::Fail(Error::Http2FrameSizeError);
        if (acksOutstanding_ == 0) return CountControl();
        --acksOutstanding_;
        // At least 1, because 0 means that no round trip has been measured yet.
        rtt_ = std::max<uint64_t>(1, now_ - settingsSentAt_);
        // The peer's HPACK encoder starts with the default table of 4096 bytes. With a smaller
        // table announced, HPACK has it signal the reduction in its next header block.
        if (settings_.header_table_size < 4096) decoder_.RequireSizeUpdate();
        return Status::Ok();
    }
    if (p.size() % 6 != 0) return Status::Fail(Error::Http2FrameSizeError);
    if (p.size() / 6 > settings_.max_settings_per_frame) return Status::Fail(Error::Http2EnhanceYourCalm);
    peerSettingsSeen_ = 1;
    for (size_t at = 0; at < p.size(); at += 6) {
        const uint16_t id = uint16_t(p[at] << 8 | p[at + 1]);
        const uint32_t value = Get32(p.data() + at + 2);
        switch (id) {
            case 1:
                encoder_.SetPeerMaxSize(value);
                break;
            case 2:
                if (value != 0) return Status::Fail(Error::Http2ProtocolError);
                break;
            case 3:
                // A limit below the number of open streams closes none of them; it just holds back
                // new ones.
                peerMaxConcurrent_ = value;
                break;
            case 4: {
                if (value > uint32_t(kMaxWindow)) return Status::Fail(Error::Http2FlowControlError);
                // The change applies to open streams as well and may make a window negative: after
                // 60000 bytes were sent from 65535, a new value of 16384 takes the window from
                // 5535 to -43616. SendData then waits until updates bring it above 0. The
                // connection window isn't affected.
                const int64_t delta = int64_t(value) - int64_t(peerInitialWindow_);
                for (uint32_t i = 0; i < settings_.max_concurrent_streams; ++i) {
                    if (streamIds_[i] == 0) continue;
                    streams_[i].sendWindow += delta;
                    if (streams_[i].sendWindow > kMaxWindow) return Status::Fail(Error::Http2FlowControlError);
                }
                peerInitialWindow_ = value;
                break;
            }
            case 5:
                if (value < 16384 || value > 16777215) return Status::Fail(Error::Http2ProtocolError);
                peerMaxFrame_ = value;
                break;
            case 6:
                peerMaxHeaderList_ = value;
                break;
            case 8:
                if (value > 1) return Status::Fail(Error::Http2ProtocolError);
                break;
            case 9:
                if (value > 1) return Status::Fail(Error::Http2ProtocolError);
                // A value of 1 makes Submit leave the priority data out of HEADERS.
                peerNoPriorities_ = uint8_t(value);
                break;
            default:
                break;
        }
    }
    // No room for the ACK means that the peer causes replies faster than they are being sent, so
    // the connection is ended instead of growing a queue. OnPing does the same.
    if (!QueueFrame(0, kSettings, kFlagAck, 0, nullptr, 0)) return Status::Fail(Error::Http2EnhanceYourCalm);
    return CountControl();
}

Status Http2Connection::OnPing(std::span<const uint8_t> p) {
    if (frame_.stream != 0) return Status::Fail(Error::Http2ProtocolError);
    if (p.size() != 8) return Status::Fail(Error::Http2FrameSizeError);
    // Echoes the peer's 8 bytes. An incoming ACK gets no reply, or the two sides would answer each
    // other endlessly.
    if (!(frame_.flags & kFlagAck) && !QueueFrame(8, kPing, kFlagAck, 0, p.data(), 8))
        return Status::Fail(Error::Http2EnhanceYourCalm);
    return CountControl();
}

Status Http2Connection::OnGoAway(std::span<const uint8_t> p) {
    if (frame_.stream != 0) return Status::Fail(Error::Http2ProtocolError);
    if (p.size() < 8) return Status::Fail(Error::Http2FrameSizeError);
    const uint32_t last = Get32(p.data()) & 0x7FFFFFFFu;
    const uint32_t code = Get32(p.data() + 4);
    // A later GOAWAY may lower the last id but not raise it again.
    goAwayLast_ = std::min(goAwayLast_, last);
    if (state_ == Http2State::Open) state_ = Http2State::Draining;
    // Streams above the last id weren't processed by the peer, so they are reported as refused.
    // With streams 1, 3 and 5 open and a last id of 3, stream 5 ends here while 1 and 3 run on.
    // state_ has already left Open, which stops a callback from submitting again on this
    // connection.
    EndAll(Error::Http2GoAway, code, true, goAwayLast_);
    MaybeClose();
    return Status::Ok();
}

Status Http2Connection::OnRstStream(std::span<const uint8_t> p) {
    if (!ValidClientStream(frame_.stream)) return Status::Fail(Error::Http2ProtocolError);
    if (p.size() != 4) return Status::Fail(Error::Http2FrameSizeError);
    const int32_t slot = SlotOf(frame_.stream);
    if (slot < 0) return CountControl();
    // The owner has already given this stream up, so the slot is freed without on_done.
    if (streams_[slot].state == 3) {
        FreeSlot(uint32_t(slot));
        MaybeClose();
        return Status::Ok();
    }
    const uint32_t code = Get32(p.data());
    // REFUSED_STREAM means that the server did no work on the request, which is passed on in the
    // refused field.
    EndStream(uint32_t(slot), StreamEndRecord{uint32_t(Error::Http2StreamReset), code,
                                              uint8_t(code == kRefusedStream ? 1 : 0),
                                              uint8_t(streams_[slot].state == 2 ? 1 : 0)});
    return Status::Ok();
}

Status Http2Connection::OnWindowUpdate(std::span<const uint8_t> p) {
    if (p.size() != 4) return Status::Fail(Error::Http2FrameSizeError);
    const uint32_t increment = Get32(p.data()) & 0x7FFFFFFFu;
    if (frame_.stream == 0) {
        // A zero increment is an error of the connection for stream 0, but of one stream
        // otherwise.
        if (increment == 0) return Status::Fail(Error::Http2ProtocolError);
        connSendWindow_ += increment;
        // The counter can go past the 31-bit limit without wrapping, so the sum is made first and
        // compared afterwards.
        if (connSendWindow_ > kMaxWindow) return Status::Fail(Error::Http2FlowControlError);
        return Status::Ok();
    }
    if (!ValidClientStream(frame_.stream)) return Status::Fail(Error::Http2ProtocolError);
    const int32_t slot = SlotOf(frame_.stream);
    if (slot < 0) return CountControl();
    if (increment == 0) {
        ResetStream(uint32_t(slot), kProtocolError, Error::Http2ProtocolError);
        return Status::Ok();
    }
    streams_[slot].sendWindow += increment;
    if (streams_[slot].sendWindow > kMaxWindow)
        ResetStream(uint32_t(slot), kFlowControlError, Error::Http2FlowControlError);
    return Status::Ok();
}

// ---- requests --------------------------------------------------------------------------

Core::Result<uint32_t> Http2Connection::Submit(const Http2Request& rq, uint64_t requestId, uint64_t now) {
    if (state_ != Http2State::Open ||
        activeStreams_ >= std::min(settings_.max_concurrent_streams, peerMaxConcurrent_) ||
        rq.fields.size() > kMaxRequestFields)
        return Core::Fail(Error::CountOverBudget);
    now_ = now;
    const uint32_t n = uint32_t(rq.fields.size()) + 4;
    submit_[0] = {":method", rq.method, kEncodeWithoutIndexing};
    submit_[1] = {":authority", rq.authority, kEncodeIncremental};
    submit_[2] = {":scheme", rq.scheme, kEncodeWithoutIndexing};
    submit_[3] = {":path", rq.path, kEncodeWithoutIndexing};
    uint64_t nameUsed = 0;
    uint64_t textBytes = 0;
    for (uint32_t i = 0; i < 4; ++i) textBytes += submit_[i].name.size() + submit_[i].value.size();
    for (uint32_t i = 0; i < rq.fields.size(); ++i) {
        const OutgoingField& f = rq.fields[i];
        // Lowercase names are gathered one after another in nameBuf_. The entries in submit_ point
        // into it and into the caller's strings, which must stay unchanged until EncodeBlock
        // returns.
        if (settings_.encode_buffer_size - nameUsed < f.name.size()) return Core::Fail(Error::LengthOverBudget);
        char* lower = nameBuf_ + nameUsed;
        for (size_t k = 0; k < f.name.size(); ++k) {
            const char c = f.name[k];
            lower[k] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        }
        nameUsed += f.name.size();
        const std::string_view name(lower, f.name.size());
        const FieldId id = FieldIdByLowercaseName(name);
        if (!IsLowercaseFieldName(name) || !IsValidFieldValue(f.value) || IsConnectionSpecificLine(id, name, f.value))
            return Core::Fail(Error::InvalidFieldName);
        FieldEncodeMode mode = kEncodeIncremental;
        // Credentials are marked never-indexed, which keeps them out of compression tables, also
        // at intermediaries. Cookies count as such when shorter than 20 bytes.
        if (id == kFieldAuthorization || id == kFieldProxyAuthorization || (id == kFieldCookie && f.value.size() < 20))
            mode = kEncodeNeverIndexed;
        submit_[4 + i] = {name, f.value, mode};
        textBytes += name.size() + f.value.size();
    }
    // Size allowed for the encoded block. With 300 bytes of text and 10 fields it is 300 + 80 +
    // 160 = 540.
    const uint64_t estimate = textBytes + 20 * 4 + 16 * uint64_t(rq.fields.size());
    if (estimate > settings_.encode_buffer_size) return Core::Fail(Error::LengthOverBudget);
    // The peer's limit counts names and values plus 32 bytes for each field, before compression.
    if (textBytes + 32 * uint64_t(n) > peerMaxHeaderList_) return Core::Fail(Error::HeaderBlockTooLarge);
    const uint64_t frames = std::max<uint64_t>(1, (estimate + peerMaxFrame_ - 1) / peerMaxFrame_);
    // Adds a 9-byte header for each frame and 23 further bytes. For the estimate of 540 in one
    // frame this gives 572.
    const uint64_t worst = estimate + 9 * frames + 23;
    // The first check refuses a request too large even for an empty buffer, so waiting doesn't
    // help. The second, with CountOverBudget, can pass once output has been consumed.
    if (worst > settings_.output_buffer_size) return Core::Fail(Error::LengthOverBudget);
    if (worst > settings_.output_buffer_size - (outWrite_ - outRead_)) return Core::Fail(Error::CountOverBudget);

    TextWriter w{encodeBuf_, settings_.encode_buffer_size, 0};
    Status s = encoder_.EncodeBlock({submit_, n}, w);
    if (!s) {
        ConnectionError(s.code);
        return Core::Fail(s.code);
    }

    const uint32_t id = nextId_;
    // Streams opened by a client have odd ids, and an id isn't used twice on a connection.
    nextId_ += 2;
    highestOpened_ = id;
    const uint8_t urgency = rq.urgency > 7 ? 7 : rq.urgency;
    const bool priorities = peerNoPriorities_ == 0;
    uint32_t dependency = 0;
    if (priorities) {
        for (uint32_t i = 0; i < settings_.max_concurrent_streams; ++i)
            if (streamIds_[i] != 0 && streams_[i].state != 3 && streams_[i].urgency <= urgency)
                dependency = std::max(dependency, streamIds_[i]);
    }
    const uint32_t prioBytes = priorities ? 5 : 0;
    uint64_t left = w.used;
    const uint8_t* src = encodeBuf_;
    // The priority data shares the first frame. A 20000-byte block with a 16384-byte frame limit
    // puts 16379 bytes in HEADERS and 3621 in one CONTINUATION. END_HEADERS goes on the last
    // frame, but END_STREAM belongs on HEADERS even if more frames follow.
    uint64_t first = std::min<uint64_t>(left, peerMaxFrame_ - prioBytes);
    uint8_t flags = uint8_t((priorities ? kFlagPriority : 0) | (first == left ? kFlagEndHeaders : 0) |
                            (rq.noBody ? kFlagEndStream : 0));
    uint8_t* p = Reserve(9 + prioBytes + first);
    if (!p) {
        // The encoder's table has already advanced, so a dropped block would leave the peer out of
        // step. The new stream has no slot yet, so its owner learns of this from the return value
        // and not from on_done.
        ConnectionError(Error::ArenaFull);
        return Core::Fail(Error::ArenaFull);
    }
    PutHeader(p, uint32_t(prioBytes + first), kHeaders, flags, id);
    if (priorities) {
        // The top bit makes the dependency exclusive, so the new stream is placed between its
        // parent and the parent's other children.
        Put32(p + 9, dependency | 0x80000000u);
        p[13] = kWeightByUrgency[urgency];
    }
    std::memcpy(p + 9 + prioBytes, src, first);
    src += first;
    left -= first;
    while (left > 0) {
        const uint64_t chunk = std::min<uint64_t>(left, peerMaxFrame_);
        uint8_t* c = Reserve(9 + chunk);
        if (!c) {
            ConnectionError(Error::ArenaFull);
            return Core::Fail(Error::ArenaFull);
        }
        PutHeader(c, uint32_t(chunk), kContinuation, chunk == left ? kFlagEndHeaders : 0, id);
        std::memcpy(c + 9, src, chunk);
        src += chunk;
        left -= chunk;
    }

    uint32_t slot = 0;
    while (streamIds_[slot] != 0) ++slot;
    streamIds_[slot] = id;
    Http2Stream& st = streams_[slot];
    // Clears what the previous stream left behind, since FreeSlot resets just the id and the
    // state.
    st = Http2Stream{};
    st.request = requestId;
    st.sendWindow = peerInitialWindow_;
    st.receiveLeft = settings_.initial_window_size;
    st.windowTarget = settings_.initial_window_size;
    st.updatedAt = now;
    st.urgency = urgency;
    st.endStreamSent = rq.noBody ? 1 : 0;
    st.head = rq.method == "HEAD" ? 1 : 0;
    st.state = 1;
    ++activeStreams_;
    // Stops opening streams when ids run out. With max_stream_id 5, the ids are 1, 3 and 5; after
    // 5, nextId_ is 7 and the connection drains while the streams already open finish.
    if (nextId_ > settings_.max_stream_id && state_ == Http2State::Open) {
        QueueGoAway(kNoError);
        state_ = Http2State::Draining;
    }
    return id;
}

// Queues as much of the body as windows and output room allow and returns the number of bytes
// taken. The caller must offer the rest again, with endOfBody still set. With 40000 bytes, a
// stream window of 30000 and 16384-byte frames, it queues 16384 and 13616 and returns 30000.
Core::Result<uint64_t> Http2Connection::SendData(uint32_t streamId, std::span<const uint8_t> body, bool endOfBody) {
    const int32_t slot = SlotOf(streamId);
    if (slot < 0 || streams_[slot].endStreamSent || streams_[slot].state == 3 ||
        state_ == Http2State::Failed)
        return Core::Fail(Error::IndexOutOfTable);
    Http2Stream& st = streams_[slot];
    uint64_t taken = 0;
    for (;;) {
        const uint64_t left = body.size() - taken;
        // A stream window can be negative after the peer lowers its initial size; it counts as 0
        // here.
        const int64_t window = std::max<int64_t>(0, std::min(st.sendWindow, connSendWindow_));
        const uint64_t unread = outWrite_ - outRead_;
        const uint64_t room = settings_.output_buffer_size - unread;
        // Must come before room - 9 below, which would wrap around for smaller values.
        if (room < 9) break;
        const uint64_t n = std::min({left, uint64_t(window), uint64_t(peerMaxFrame_), room - 9});
        const bool end = endOfBody && n == left;
        // An empty frame is allowed only to end the stream. It uses no window, so it can be sent
        // even when the window is 0.
        if (n == 0 && !end) break;
        uint8_t* p = Reserve(9 + n);
        PutHeader(p, uint32_t(n), kData, end ? kFlagEndStream : 0, streamId);
        if (n) std::memcpy(p + 9, body.data() + taken, n);
        st.sendWindow -= int64_t(n);
        connSendWindow_ -= int64_t(n);
        taken += n;
        if (end) {
            st.endStreamSent = 1;
            break;
        }
    }
    return taken;
}

// Gives a stream up on the owner's request, without calling on_done. RST_STREAM is rate limited by
// tokens; when none is left or the output is full, the stream goes to state 3, where its input is
// discarded and the slot stays taken until the peer ends it.
void Http2Connection::CancelStream(uint32_t streamId, uint64_t now) {
    const int32_t slot = SlotOf(streamId);
    if (slot < 0 || streams_[slot].state == 3) return;
    if (settings_.resets_per_second != 0 && now > lastRefill_) {
        const uint64_t add = uint64_t(settings_.resets_per_second) * (now - lastRefill_) / 1000000;
        if (add > 0) {
            cancelTokens_ = uint32_t(std::min<uint64_t>(settings_.reset_burst, cancelTokens_ + add));
            // Advances by the time the whole tokens stand for, not to now, so the remainder isn't
            // lost. At 10 per second, 250000 elapsed units give 2 tokens and move lastRefill_ by
            // 200000, keeping 50000 for the next call.
            lastRefill_ += add * 1000000 / settings_.resets_per_second;
        }
    }
    // The token is spent only if the frame was really queued, and the slot is free for reuse at
    // once.
    if (cancelTokens_ > 0 && QueueRst(streamId, kCancel)) {
        --cancelTokens_;
        ++cancelsSent_;
        FreeSlot(uint32_t(slot));
    } else {
        streams_[slot].state = 3;
    }
    MaybeClose();
}

}  // namespace Oskeldar::Brevanta::Http
