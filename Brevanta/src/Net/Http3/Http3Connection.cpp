/*
 * Runs requests over one QUIC connection as an HTTP/3 client and turns its stream events into
 * head, data, trailers and done callbacks. Init carves one arena into a table of request rows plus
 * shared scratch buffers, then opens three local unidirectional streams; the other calls rely on
 * it having succeeded. SubmitRequest and SendBody frame outgoing bytes into the row's send buffer,
 * while OnQuicEvents routes incoming bytes either to a request row or to a peer's unidirectional
 * stream. An error in one response ends only that row through MessageError, whereas a protocol
 * error goes through Fail, which latches the first error and completes every active row. Callbacks
 * run in the middle of parsing and may submit or cancel, so row state is settled before them and
 * checked again after on_data.
 */
#include "Net/Http3/Http3Connection.h"

#include <cstring>

#include "Core/ArenaRegions.h"
#include "Net/Http/ContentLength.h"
#include "Net/Http3/Qpack.h"
#include "Net/Quic/QuicConnTable.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;
using Core::Status;

namespace {

// Holds the 4 pseudo fields and the 92 fields that kH3RequestFields allows in a request: 4 + 92 =
// 96. The same number caps the lines decoded from one received section.
constexpr uint32_t kFieldEntries = 96;
constexpr uint64_t kStartBuffer = 256;
// Written once on each QPACK stream and referenced until acknowledged.
constexpr uint8_t kEncoderStreamType[] = {0x02};
constexpr uint8_t kDecoderStreamType[] = {0x03};

// Bit 0x2 of a QUIC stream id gives its direction: 0 and 4 are bidirectional, 2 and 3 are
// unidirectional.
bool IsUni(int64_t id) { return (id & 0x2) != 0; }

}  // namespace

Http3Connection::~Http3Connection() { Release(); }

// Frees the arena and with it every row and buffer, so spans from SentFrames end here. Active
// requests get no on_done. Clearing haveSizes_ makes the next Init carve new memory.
void Http3Connection::Release() {
    if (arena_) Quorvane::Arena::Release(arena_);
    arena_ = nullptr;
    haveSizes_ = false;
    state_ = Http3State::NotStarted;
    active_ = 0;
}

// Adapts the table to the plain function pointers of Http3StreamOps. The lambdas capture nothing,
// which is what lets them convert; the table travels as context, so it has to outlive every
// connection that uses the result.
Http3StreamOps QuicTableStreamOps(Net::QuicConnTable& table) {
    using T = Net::QuicConnTable;
    Http3StreamOps ops;
    ops.context = &table;
    ops.open = [](void* t, uint32_t c, bool bidi) { return static_cast<T*>(t)->OpenStream(c, bidi); };
    ops.write = [](void* t, uint32_t c, int64_t id, std::span<const uint8_t> b, bool fin) {
        return static_cast<T*>(t)->WriteStream(c, id, b, fin);
    };
    ops.shutdown = [](void* t, uint32_t c, int64_t id, uint64_t code) {
        return static_cast<T*>(t)->ShutdownStream(c, id, code);
    };
    ops.credit = [](void* t, uint32_t c, int64_t id, uint64_t n) { static_cast<T*>(t)->ReturnCredit(c, id, n); };
    ops.unacked = [](void* t, uint32_t c, int64_t id) { return static_cast<const T*>(t)->UnackedBytes(c, id); };
    return ops;
}

Status Http3Connection::Init(Net::QuicConnTable& table, uint32_t connection, const Http3Settings& s,
                             const Http3Callbacks& callbacks, const Quorvane::ArenaBackend* backend) {
    return Init(QuicTableStreamOps(table), connection, s, callbacks, backend);
}

// Starts the connection or starts it over. The arena is kept when the four sizes that shape it are
// unchanged, and all protocol state is reset in either case. Requests still active from an earlier
// run are dropped without on_done.
Status Http3Connection::Init(const Http3StreamOps& ops, uint32_t connection, const Http3Settings& s,
                             const Http3Callbacks& callbacks, const Quorvane::ArenaBackend* backend) {
    if (!ops.open || !ops.write || !ops.shutdown || !ops.credit || !ops.unacked) return Status::Fail(Error::NotImplemented);
    if (s.max_requests == 0 || s.max_requests > 16 || s.send_buffer_size < 64 || s.header_buffer_size == 0 ||
        s.max_settings == 0)
        return Status::Fail(Error::CountOverBudget);
    // Only settings that decide a region's size are compared. Others, such as the QPACK limits or
    // max_ignored_frames, can change without a new arena.
    const bool sameSizes = haveSizes_ && arena_ && s.max_requests == settings_.max_requests &&
                           s.send_buffer_size == settings_.send_buffer_size &&
                           s.header_buffer_size == settings_.header_buffer_size &&
                           s.max_settings == settings_.max_settings;
    if (!sameSizes) {
        Release();
        void *rows = nullptr, *send = nullptr, *headers = nullptr, *fields = nullptr, *names = nullptr,
             *qpack = nullptr, *entries = nullptr, *ids = nullptr, *kinds = nullptr, *codes = nullptr,
             *store = nullptr, *lines = nullptr, *lineIds = nullptr, *control = nullptr, *start = nullptr;
        const uint64_t n = s.max_requests;
        // Rows, send buffers and header buffers are arrays indexed by row; the rest is scratch
        // shared by all requests. Control payloads get 16 bytes per setting because a setting is
        // two varints of at most 8 bytes each, so 32 settings need 512 bytes.
        const Core::FixedRegion regions[] = {
            {n * sizeof(Http3RequestRow), &rows},
            {n * s.send_buffer_size, &send},
            {n * s.header_buffer_size, &headers},
            {kFieldEntries * sizeof(EncoderField), &fields},
            {s.send_buffer_size, &names},
            {s.send_buffer_size, &qpack},
            {kFieldEntries * sizeof(DecodedSlice), &entries},
            {kFieldEntries * sizeof(FieldId), &ids},
            {kFieldEntries, &kinds},
            {kFieldEntries * 2, &codes},
            {s.header_buffer_size, &store},
            {kFieldEntries * sizeof(FieldLine), &lines},
            {kFieldEntries * sizeof(FieldId), &lineIds},
            {uint64_t(16) * s.max_settings, &control},
            {kStartBuffer, &start},
        };
        // On failure haveSizes_ is still false after Release, so a later Init tries the carving
        // again instead of using the old pointers.
        const Status carved = Core::CarveFixedRegions(arena_, regions, backend, Quorvane::ArenaHttp);
        if (!carved) return carved;
        rows_ = static_cast<Http3RequestRow*>(rows);
        sendBuffers_ = static_cast<uint8_t*>(send);
        headerBuffers_ = static_cast<uint8_t*>(headers);
        fields_ = static_cast<EncoderField*>(fields);
        names_ = static_cast<char*>(names);
        qpackOut_ = static_cast<uint8_t*>(qpack);
        list_.entries = static_cast<DecodedSlice*>(entries);
        list_.ids = static_cast<FieldId*>(ids);
        list_.kinds = static_cast<uint8_t*>(kinds);
        list_.codes = static_cast<uint16_t*>(codes);
        list_.entryCapacity = kFieldEntries;
        list_.store = static_cast<char*>(store);
        list_.storeCapacity = s.header_buffer_size;
        lines_ = static_cast<FieldLine*>(lines);
        lineIds_ = static_cast<FieldId*>(lineIds);
        control_ = static_cast<uint8_t*>(control);
        controlCapacity_ = uint64_t(16) * s.max_settings;
        start_ = static_cast<uint8_t*>(start);
        haveSizes_ = true;
    }
    ops_ = ops;
    conn_ = connection;
    settings_ = s;
    callbacks_ = callbacks;
    state_ = Http3State::Open;
    failure_ = Error::NoError;
    h3Code_ = kH3NoError;
    goAway_ = false;
    goAwayId_ = ~uint64_t(0);
    peer_ = Http3PeerSettings{};
    active_ = 0;
    ignored_ = 0;
    settingsReceived_ = peerControlSeen_ = peerEncoderSeen_ = peerDecoderSeen_ = false;
    localControl_ = localEncoder_ = localDecoder_ = -1;
    for (Http3PeerStream& p : peers_) p = Http3PeerStream{};
    for (int64_t& id : ignoredIds_) id = -1;
    ignoredNext_ = 0;
    // Needed for fresh and reused memory alike: a row left from an earlier run would otherwise
    // look active and hold a stale stream id.
    for (uint32_t i = 0; i < s.max_requests; ++i) rows_[i] = Http3RequestRow{};
    list_.Clear();
    return OpenControlStreams();
}

// Opens the control, QPACK encoder and QPACK decoder streams and writes the first bytes of each.
// The SETTINGS bytes are built in start_ rather than on the stack because QUIC refers to written
// bytes until they are acknowledged.
Status Http3Connection::OpenControlStreams() {
    TextWriter w{start_, kStartBuffer, 0};
    Http3LocalSettings local;
    local.qpackMaxTableCapacity = settings_.qpack_max_table_capacity;
    local.qpackBlockedStreams = settings_.qpack_blocked_streams;
    local.maxFieldSectionSize = settings_.max_field_section_size;
    Status s = WriteControlStreamStart(w, local);
    if (!s) return s;
    struct Open {
        int64_t* id;
        std::span<const uint8_t> bytes;
    } const opens[] = {
        {&localControl_, {start_, size_t(w.used)}},
        {&localEncoder_, kEncoderStreamType},
        {&localDecoder_, kDecoderStreamType},
    };
    for (const Open& o : opens) {
        auto id = ops_.open(ops_.context, conn_, false);
        if (!id) return Status::Fail(id.error());
        *o.id = *id;
        s = ops_.write(ops_.context, conn_, *id, o.bytes, false);
        if (!s) return s;
    }
    return Status::Ok();
}

bool Http3Connection::CanAcceptRequest() const {
    return state_ == Http3State::Open && active_ < settings_.max_requests;
}

// Finds the active row of a stream by a linear scan, which is short because Init allows at most 16
// rows. Free rows are skipped, so a finished or cancelled stream yields null, and callers treat
// that as a request that is gone.
Http3RequestRow* Http3Connection::FindRow(int64_t id) {
    if (!rows_ || id < 0) return nullptr;
    for (uint32_t i = 0; i < settings_.max_requests; ++i)
        if (rows_[i].active != 0 && rows_[i].streamId == id) return &rows_[i];
    return nullptr;
}

const Http3RequestRow* Http3Connection::RowByStream(int64_t id) const {
    return const_cast<Http3Connection*>(this)->FindRow(id);
}

// The span covers the HEADERS frame and each DATA frame header added so far, not the body bytes,
// which stay with the caller. It is empty for an unknown stream.
std::span<const uint8_t> Http3Connection::SentFrames(int64_t id) const {
    const Http3RequestRow* row = RowByStream(id);
    if (!row) return {};
    return {sendBuffers_ + uint64_t(row - rows_) * settings_.send_buffer_size, size_t(row->sendUsed)};
}

// Validates and encodes the whole request before opening a stream, so a bad field or an oversized
// section costs no stream id. The row is filled in only once QUIC has accepted the HEADERS frame;
// until then a failure leaves the table as it was.
Core::Result<int64_t> Http3Connection::SubmitRequest(const Http3Request& r, uint64_t requestId) {
    if (state_ != Http3State::Open || active_ >= settings_.max_requests || r.fields.size() > kH3RequestFields)
        return Core::Fail(Error::CountOverBudget);
    const std::string_view pseudo[4][2] = {
        {":method", r.method}, {":scheme", r.scheme}, {":authority", r.authority}, {":path", r.path}};
    // HTTP/3 counts a field as name plus value plus 32 bytes, and 128 is that overhead for the
    // four pseudo fields. GET, https, example.com and / give 128 + 29 + 20 = 177.
    uint64_t sectionSize = 128;
    for (uint32_t i = 0; i < 4; ++i) {
        fields_[i] = EncoderField{pseudo[i][0], pseudo[i][1], kEncodeWithoutIndexing};
        sectionSize += pseudo[i][0].size() + pseudo[i][1].size();
    }
    uint64_t namesUsed = 0;
    for (size_t i = 0; i < r.fields.size(); ++i) {
        const OutgoingField& f = r.fields[i];
        // namesUsed stays within the buffer size, so the subtraction can't wrap, as adding the two
        // lengths might.
        if (f.name.size() > settings_.send_buffer_size - namesUsed) return Core::Fail(Error::LengthOverBudget);
        char* lower = names_ + namesUsed;
        for (size_t k = 0; k < f.name.size(); ++k) {
            const char c = f.name[k];
            // HTTP/3 requires lowercase names. Only ASCII letters are changed, into names_,
            // because the caller's view is read-only; other characters are left for the check
            // below to judge.
            lower[k] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        namesUsed += f.name.size();
        const std::string_view name(lower, f.name.size());
        const FieldId id = FieldIdByLowercaseName(name);
        if (!IsLowercaseFieldName(name) || !IsValidFieldValue(f.value) || IsConnectionSpecificLine(id, name, f.value))
            return Core::Fail(Error::InvalidFieldName);
        // Credentials are marked never-indexed, which tells intermediaries that re-encode the
        // field to keep it out of their compression tables too.
        const bool secret = id == kFieldCookie || id == kFieldAuthorization || name == "cookie" ||
                            name == "authorization";
        fields_[4 + i] = EncoderField{name, f.value, secret ? kEncodeNeverIndexed : kEncodeWithoutIndexing};
        sectionSize += name.size() + f.value.size() + 32;
    }
    // Uses the peer's announced limit; until its SETTINGS arrive, the defaults of
    // Http3PeerSettings apply.
    if (sectionSize > peer_.maxFieldSectionSize) return Core::Fail(Error::HeaderBlockTooLarge);
    // The section is encoded into scratch first because the frame header before it carries its
    // length, and the width of that varint depends on the length.
    TextWriter section{qpackOut_, settings_.send_buffer_size, 0};
    Status s = QpackEncoder::EncodeSection(std::span<const EncoderField>(fields_, 4 + r.fields.size()), section);
    if (!s) return Core::Fail(s.code);

    Http3RequestRow* row = nullptr;
    uint32_t index = 0;
    for (; index < settings_.max_requests; ++index)
        if (rows_[index].active == 0) {
            row = &rows_[index];
            break;
        }
    if (!row) return Core::Fail(Error::CountOverBudget);
    // The row's index also selects its send buffer. QUIC reads the frame from there after this
    // call returns, whereas names_, fields_ and qpackOut_ are free for the next request.
    uint8_t* buffer = sendBuffers_ + uint64_t(index) * settings_.send_buffer_size;
    TextWriter frame{buffer, settings_.send_buffer_size, 0};
    s = Net::WriteFrameHeader(frame, kH3FrameHeaders, section.used);
    if (!s) return Core::Fail(s.code);
    // Header and section must fit together: in a 64-byte buffer a 2-byte header leaves room for a
    // section of 62 bytes, and 63 fails.
    if (frame.Free() < section.used) return Core::Fail(Error::BufferTooSmall);
    std::memcpy(buffer + frame.used, qpackOut_, section.used);
    frame.used += section.used;

    auto stream = ops_.open(ops_.context, conn_, true);
    if (!stream) return Core::Fail(stream.error());
    // A request without a body carries FIN on the HEADERS frame itself, so no SendBody call is
    // needed to end it.
    s = ops_.write(ops_.context, conn_, *stream, std::span<const uint8_t>(buffer, frame.used), r.noBody != 0);
    // The stream exists by now but has no row, so nothing else would end it.
    if (!s) {
        (void)ops_.shutdown(ops_.context, conn_, *stream, kH3RequestCancelled);
        return Core::Fail(s.code);
    }
    *row = Http3RequestRow{};
    row->request = requestId;
    row->streamId = *stream;
    row->sendUsed = frame.used;
    row->active = 1;
    // This noBody is about the response, unlike the one in the request. A HEAD response may
    // announce a Content-Length but must carry no DATA.
    row->noBody = r.method == "HEAD" ? 1 : 0;
    ++active_;
    return *stream;
}

// Sends one DATA frame in two writes: its header from the row's send buffer, then the caller's
// bytes in place. Each call uses up a little more of that buffer, and once no header fits it fails
// with CountOverBudget, so few large calls go further than many small ones.
Core::Result<uint64_t> Http3Connection::SendBody(int64_t id, std::span<const uint8_t> bytes, bool end) {
    Http3RequestRow* row = FindRow(id);
    if (!row) return Core::Fail(Error::NotInTable);
    // An empty span sends a bare FIN and no DATA frame; end is not read on this path.
    if (bytes.empty()) {
        Status s = ops_.write(ops_.context, conn_, id, {}, true);
        if (!s) return Core::Fail(s.code);
        return uint64_t(0);
    }
    const uint64_t index = uint64_t(row - rows_);
    uint8_t* buffer = sendBuffers_ + index * settings_.send_buffer_size;
    // Writing starts behind the frame bytes already handed to QUIC, which may still have to resend
    // them. With sendUsed at 100, a 3-byte header occupies bytes 100 to 102 and sendUsed becomes
    // 103.
    TextWriter header{buffer, settings_.send_buffer_size, row->sendUsed};
    if (!Net::WriteFrameHeader(header, kH3FrameData, bytes.size())) return Core::Fail(Error::CountOverBudget);
    Status s = ops_.write(ops_.context, conn_, id, std::span<const uint8_t>(buffer + row->sendUsed, header.used - row->sendUsed),
                                   false);
    if (!s) return Core::Fail(s.code);
    row->sendUsed = header.used;
    s = ops_.write(ops_.context, conn_, id, bytes, end);
    if (!s) return Core::Fail(s.code);
    return uint64_t(bytes.size());
}

// Ends a request at the owner's wish: the row is free on return and on_done is not called. An id
// without an active row is ignored, so cancelling after completion does nothing.
void Http3Connection::CancelRequest(int64_t id) {
    Http3RequestRow* row = FindRow(id);
    if (!row) return;
    (void)ops_.shutdown(ops_.context, conn_, id, kH3RequestCancelled);
    *row = Http3RequestRow{};
    --active_;
}

// Stops new requests while the active ones run on. Only Open changes, so a failed connection stays
// failed.
void Http3Connection::MarkGoingAway() {
    if (state_ == Http3State::Open) state_ = Http3State::GoingAway;
}

// Completes all active requests with the given code and leaves the connection Failed. After an
// earlier failure it changes nothing, and the first code stays.
void Http3Connection::Close(Error code) { (void)Fail(code, kH3NoError); }

// Stops a stream on which QUIC still refers to our bytes, since the row's send buffer may go to
// another request as soon as the row is free. It has to run before Complete, which clears the
// stream id.
void Http3Connection::StopIfUnacked(const Http3RequestRow& row) {
    if (ops_.unacked(ops_.context, conn_, row.streamId) > 0)
        (void)ops_.shutdown(ops_.context, conn_, row.streamId, kH3RequestCancelled);
}

// The row is freed before the callback, which may submit or cancel at once.
void Http3Connection::Complete(Http3RequestRow& row, Error code, uint8_t retryable) {
    // A row that is already free is left alone, so active_ can't be decremented twice for one
    // request.
    if (row.active == 0 || row.done) return;
    Http3DoneEvent done;
    done.code = code == Error::NoError ? 0 : uint32_t(code);
    done.retryable = retryable;
    done.headDelivered = row.head;
    const uint64_t request = row.request;
    row = Http3RequestRow{};
    --active_;
    if (callbacks_.on_done) callbacks_.on_done(callbacks_.user, request, done);
}

// Moves the connection to Failed, completes every active row with the same error and returns that
// error. Later calls return the first failure and leave its codes untouched.
Status Http3Connection::Fail(Error e, uint64_t h3Code) {
    if (state_ == Http3State::Failed) return Status::Fail(failure_);
    // Set before the loop because on_done may call back in: SubmitRequest is then refused and a
    // nested Close returns at once.
    state_ = Http3State::Failed;
    failure_ = e;
    h3Code_ = h3Code;
    for (uint32_t i = 0; rows_ && i < settings_.max_requests; ++i) {
        // Checked anew for each row, as a callback for an earlier one may have cancelled this one.
        if (rows_[i].active == 0) continue;
        StopIfUnacked(rows_[i]);
        Complete(rows_[i], e, 0);
    }
    return Status::Fail(failure_);
}

// Ends one malformed response and leaves the connection running. The row is free afterwards, so
// callers must stop using it; those that return a Status return Ok.
void Http3Connection::MessageError(Http3RequestRow& row) {
    (void)ops_.shutdown(ops_.context, conn_, row.streamId, kH3MessageError);
    Complete(row, Error::Http3MessageError, 0);
}

// Limits frames that cost work but carry nothing. The counter is shared by the control stream and
// all requests, and a HEADERS or DATA frame on a request sets it back to 0. With a limit of 100,
// the 101st ignored frame in a run fails the connection.
Status Http3Connection::CountIgnored() {
    if (++ignored_ > settings_.max_ignored_frames) return Fail(Error::Http3ExcessiveLoad, kH3ExcessiveLoad);
    return Status::Ok();
}

// Handles events in order and drops the rest once the connection has failed. The handlers' results
// can be discarded because Fail records the error in state_ and failure_, from which the return
// value is made.
Status Http3Connection::OnQuicEvents(std::span<const Net::QuicEvent> events) {
    for (const Net::QuicEvent& e : events) {
        if (state_ == Http3State::Failed) break;
        switch (e.kind) {
            case Net::QuicEventStreamData: {
                const uint8_t* p = e.data;
                const uint8_t* end = e.data + e.length;
                if (IsUni(e.streamId)) {
                    (void)OnPeerStream(e.streamId, p, end, false);
                } else if (Http3RequestRow* row = FindRow(e.streamId)) {
                    (void)OnRequestData(*row, p, end);
                } else {
                    // Bytes for a cancelled or finished request still count against flow control,
                    // so their credit is returned although nobody reads them.
                    ops_.credit(ops_.context, conn_, e.streamId, e.length);
                }
                break;
            }
            case Net::QuicEventStreamFin:
            case Net::QuicEventStreamReset:
            case Net::QuicEventStreamClosed: {
                if (IsUni(e.streamId)) {
                    (void)OnPeerStream(e.streamId, nullptr, nullptr, true);
                    break;
                }
                Http3RequestRow* row = FindRow(e.streamId);
                // Usual after a cancel, or when a close follows the FIN that already completed the
                // row.
                if (!row) break;
                // Only a FIN after a whole head and whole frames ends a response well; a
                // reset or a close before the FIN leaves the body cut.
                const bool whole = e.kind == Net::QuicEventStreamFin && row->head && row->reader.Idle();
                // With Content-Length 500 and 480 bytes received, the response is malformed even
                // though its last frame was whole. Responses that may not have a body are exempt,
                // since a HEAD or 304 response can state a length it doesn't send.
                if (whole && row->hasContentLength && !row->noBody && row->bodyReceived != row->contentLength) {
                    MessageError(*row);
                    break;
                }
                StopIfUnacked(*row);
                Complete(*row, whole ? Error::NoError : Error::ResponseIncomplete, 0);
                break;
            }
            case Net::QuicEventConnectionFailed:
                (void)Fail(Error::ConnectionClosed, kH3NoError);
                break;
            default:
                break;
        }
    }
    return state_ == Http3State::Failed ? Status::Fail(failure_) : Status::Ok();
}

// Follows one unidirectional stream of the peer: finds or assigns its entry, reads the type that
// opens it, then hands the remaining bytes to the reader for that type. An ended call carries no
// bytes and only settles the entry.
Status Http3Connection::OnPeerStream(int64_t id, const uint8_t* p, const uint8_t* end, bool ended) {
    // Credit is returned at once because this call consumes all the bytes; what must outlast it is
    // kept in the entry or in control_.
    if (p != end) ops_.credit(ops_.context, conn_, id, uint64_t(end - p));
    Http3PeerStream* entry = nullptr;
    for (Http3PeerStream& s : peers_)
        if (s.streamId == id) entry = &s;
    if (ended) {
        // The peer stopped our control stream: it can never carry SETTINGS or GOAWAY again.
        if (id == localControl_) return Fail(Error::Http3ClosedCriticalStream, kH3ClosedCriticalStream);
        if (!entry) return Status::Ok();
        if (entry->kind == kH3PeerControl) return Fail(Error::Http3ClosedCriticalStream, kH3ClosedCriticalStream);
        // These streams hold nothing worth keeping, so the entry becomes free for another stream.
        if (entry->kind == kH3PeerIgnored || entry->kind == kH3PeerUnread) *entry = Http3PeerStream{};
        return Status::Ok();
    }
    if (!entry) {
        for (int64_t ignored : ignoredIds_)
            if (ignored == id) return Status::Ok();
        for (Http3PeerStream& s : peers_)
            if (s.streamId < 0) {
                entry = &s;
                break;
            }
        if (!entry) {
            // Every entry is taken: an ignored stream gives its entry up, its later bytes
            // dropped by id.
            for (Http3PeerStream& s : peers_)
                if (s.kind == kH3PeerIgnored) {
                    // The ids form a ring of 16: the 17th replaces the first, and from then on
                    // that oldest stream is no longer recognised as ignored.
                    ignoredIds_[ignoredNext_++ % 16] = s.streamId;
                    entry = &s;
                    break;
                }
        }
        if (!entry) {
            // Read only for its type; the known types all need an entry of their own.
            Net::QuicVarintAccumulator acc;
            uint64_t type = 0;
            const bool whole = acc.Take(p, end, type);
            // Types 0 to 3 are the ones HTTP/3 and QPACK define. With no entry left to follow such
            // a stream the connection can't go on, while an unknown type can be refused by itself.
            if (whole && type <= 0x03) return Fail(Error::Http3StreamCreationError, kH3StreamCreationError);
            ignoredIds_[ignoredNext_++ % 16] = id;
            (void)ops_.shutdown(ops_.context, conn_, id, kH3StreamCreationError);
            return Status::Ok();
        }
        *entry = Http3PeerStream{};
        entry->streamId = id;
    }
    if (entry->kind == kH3PeerUnread) {
        uint64_t type = 0;
        // The type is a varint that may be split over several events. The accumulator in the entry
        // keeps the part received, and the entry stays unread until the rest arrives.
        if (!entry->type.Take(p, end, type)) return Status::Ok();
        switch (type) {
            case 0x00:
                // Only one stream of this type may exist. The flag belongs to the connection
                // rather than to the entry, so it also outlasts the entry.
                if (peerControlSeen_) return Fail(Error::Http3StreamCreationError, kH3StreamCreationError);
                peerControlSeen_ = true;
                entry->kind = kH3PeerControl;
                break;
            // Type 1 is a server push stream, which this client does not accept.
            case 0x01:
                return Fail(Error::Http3StreamCreationError, kH3StreamCreationError);
            case 0x02:
                if (peerEncoderSeen_) return Fail(Error::Http3StreamCreationError, kH3StreamCreationError);
                peerEncoderSeen_ = true;
                entry->kind = kH3PeerEncoder;
                break;
            case 0x03:
                if (peerDecoderSeen_) return Fail(Error::Http3StreamCreationError, kH3StreamCreationError);
                peerDecoderSeen_ = true;
                entry->kind = kH3PeerDecoder;
                break;
            default:
                // Unknown types are legal and are not an error. The peer is asked to stop, and
                // bytes already on their way end in the default case below.
                entry->kind = kH3PeerIgnored;
                (void)ops_.shutdown(ops_.context, conn_, id, kH3StreamCreationError);
                return Status::Ok();
        }
    }
    // Take has moved p past the type, so bytes that came in the same event are handled now.
    const std::span<const uint8_t> rest(p, size_t(end - p));
    switch (entry->kind) {
        case kH3PeerEncoder:
            // Without a dynamic table there is nothing to store from this stream; its bytes are
            // only checked.
            if (!CheckQpackEncoderStream(rest)) return Fail(Error::QpackEncoderStreamError, kQpackEncoderStreamError);
            return Status::Ok();
        case kH3PeerDecoder:
            if (!entry->decoder.Feed(rest)) return Fail(Error::QpackDecoderStreamError, kQpackDecoderStreamError);
            return Status::Ok();
        case kH3PeerControl:
            break;
        default:
            return Status::Ok();
    }
    Http3FramePiece piece;
    // A frame may arrive in several pieces: frameStart marks the first, complete the last, and a
    // short frame can have both on one piece. The state is tested each time because a control
    // frame can run callbacks.
    while (state_ != Http3State::Failed && entry->reader.Next(p, end, piece)) {
        if (piece.frameStart) {
            entry->collecting = piece.type == kH3FrameSettings || piece.type == kH3FrameGoAway;
            entry->collected = 0;
            // The announced length is checked once, at the start, so that the copies below stay
            // within control_.
            if (entry->collecting && piece.length > controlCapacity_)
                return piece.type == kH3FrameSettings ? Fail(Error::Http3SettingsError, kH3SettingsError)
                                                      : Fail(Error::Http3FrameError, kH3FrameError);
            // Frames that are wrong here fail at their start rather than after their payload.
            if (!settingsReceived_ && piece.type != kH3FrameSettings && !IsReservedH3Type(piece.type))
                return Fail(Error::Http3FrameUnexpected, kH3MissingSettings);
            if (settingsReceived_ && (piece.type == kH3FrameData || piece.type == kH3FrameHeaders ||
                                      piece.type == kH3FrameSettings))
                return Fail(Error::Http3FrameUnexpected, kH3FrameUnexpected);
        }
        if (entry->collecting && piece.size) {
            // One buffer is enough for all peers because a second control stream is refused.
            std::memcpy(control_ + entry->collected, piece.data, piece.size);
            entry->collected += piece.size;
        }
        if (piece.complete) {
            // Frames whose payload wasn't collected are passed on with an empty span; only their
            // type matters.
            Status s = OnControlFrame(piece.type, std::span<const uint8_t>(control_, entry->collecting ? entry->collected : 0));
            if (!s) return s;
        }
    }
    return state_ == Http3State::Failed ? Status::Fail(failure_) : Status::Ok();
}

// Handles one complete control frame. SETTINGS must come first, with only reserved types tolerated
// before it, and once they have been read the switch below takes over.
Status Http3Connection::OnControlFrame(uint64_t type, std::span<const uint8_t> payload) {
    if (!settingsReceived_) {
        if (type == kH3FrameSettings) {
            auto parsed = ParseH3Settings(payload, settings_.max_settings);
            if (!parsed) return Fail(Error::Http3SettingsError, kH3SettingsError);
            // From here on SubmitRequest measures its sections against the peer's real limit.
            peer_ = *parsed;
            settingsReceived_ = true;
            return Status::Ok();
        }
        if (IsReservedH3Type(type)) return CountIgnored();
        return Fail(Error::Http3FrameUnexpected, kH3MissingSettings);
    }
    switch (type) {
        case kH3FrameData:
        case kH3FrameHeaders:
        case kH3FrameSettings:
            return Fail(Error::Http3FrameUnexpected, kH3FrameUnexpected);
        case kH3FrameCancelPush:
        case kH3FrameMaxPushId:
            return Status::Ok();
        case kH3FrameGoAway: {
            uint64_t code = kH3NoError;
            // From the second GOAWAY on, the earlier id goes along, because HTTP/3 doesn't let the
            // id grow from one GOAWAY to the next.
            auto id = ParseH3GoAway(payload, goAway_ ? &goAwayId_ : nullptr, code);
            if (!id) return Fail(id.error(), code);
            goAway_ = true;
            goAwayId_ = *id;
            // Changed before the loop, so an on_done callback that submits again at once is
            // refused here and has to use another connection.
            if (state_ == Http3State::Open) state_ = Http3State::GoingAway;
            for (uint32_t i = 0; i < settings_.max_requests; ++i) {
                Http3RequestRow& row = rows_[i];
                // The id is the first request the server will not process. For id 8, streams 0 and
                // 4 run on, while 8 and 12 complete as retryable.
                if (row.active == 0 || uint64_t(row.streamId) < *id) continue;
                StopIfUnacked(row);
                Complete(row, Error::Http3GoAway, 1);
            }
            return Status::Ok();
        }
        default:
            return CountIgnored();
    }
}

// Parses the frames of one response. The row can be freed by a callback, or freed and given to a
// new request, so its stream and request ids are copied first and Valid compares them before each
// further piece.
Status Http3Connection::OnRequestData(Http3RequestRow& row, const uint8_t* p, const uint8_t* end) {
    ops_.credit(ops_.context, conn_, row.streamId, uint64_t(end - p));
    const int64_t id = row.streamId;
    const uint64_t request = row.request;
    const uint64_t index = uint64_t(&row - rows_);
    uint8_t* headerBuffer = headerBuffers_ + index * settings_.header_buffer_size;
    Http3FramePiece piece;
    while (state_ != Http3State::Failed && Valid(row, id, request) && row.reader.Next(p, end, piece)) {
        const uint64_t type = piece.type;
        if (piece.frameStart) {
            // The announced length is checked before anything is copied, so the collected pieces
            // fit the row's header buffer.
            if (type == kH3FrameHeaders && piece.length > settings_.header_buffer_size)
                return Fail(Error::Http3ExcessiveLoad, kH3ExcessiveLoad);
            // Trailers end the message: after them no more HEADERS or DATA may follow.
            if ((type == kH3FrameHeaders || type == kH3FrameData) && row.trailers)
                return Fail(Error::Http3FrameUnexpected, kH3FrameUnexpected);
            if (type == kH3FrameHeaders || type == kH3FrameData) ignored_ = 0;
            if (type == kH3FrameHeaders) row.headerCollected = 0;
            // An interim 1xx response doesn't set head, so DATA straight after one fails here too.
            if (type == kH3FrameData && !row.head) return Fail(Error::Http3FrameUnexpected, kH3FrameUnexpected);
        }
        if (type == kH3FrameHeaders) {
            // The section is gathered whole because DecodeSection takes one contiguous span.
            std::memcpy(headerBuffer + row.headerCollected, piece.data, piece.size);
            row.headerCollected += piece.size;
            if (piece.complete) {
                Status s = OnFieldSection(row, std::span<const uint8_t>(headerBuffer, row.headerCollected));
                if (!s) return s;
            }
        } else if (type == kH3FrameData) {
            if (piece.size == 0) continue;
            row.bodyReceived += piece.size;
            // Checked before on_data, so the owner doesn't see the excess. With Content-Length 10
            // and two pieces of 6 bytes, the second brings the total to 12 and ends the request.
            if (row.noBody || (row.hasContentLength && row.bodyReceived > row.contentLength)) {
                MessageError(row);
                break;
            }
            if (callbacks_.on_data) {
                const Status s = callbacks_.on_data(callbacks_.user, request, std::span<const uint8_t>(piece.data, piece.size));
                // The callback may have cancelled the request itself before returning an error;
                // the row may then be free or in use by another request and must not be completed
                // here.
                if (!s && Valid(row, id, request)) {
                    (void)ops_.shutdown(ops_.context, conn_, id, kH3RequestCancelled);
                    Complete(row, s.code, 0);
                    break;
                }
            }
        } else if (type == kH3FrameCancelPush || type == kH3FrameSettings || type == kH3FramePushPromise ||
                   type == kH3FrameGoAway || type == kH3FrameMaxPushId) {
            if (piece.complete) return Fail(Error::Http3FrameUnexpected, kH3FrameUnexpected);
        } else if (piece.complete) {
            // An unknown frame is skipped and counted once, at its end, however many pieces it
            // came in.
            Status s = CountIgnored();
            if (!s) return s;
        }
    }
    return state_ == Http3State::Failed ? Status::Fail(failure_) : Status::Ok();
}

// Decodes one HEADERS payload and treats it as an interim response, the head or the trailers. The
// lines given to callbacks point into buffers that the next section overwrites, on any stream, so
// they are good only during the callback. A malformed message ends the request yet returns Ok,
// since the connection itself is intact.
Status Http3Connection::OnFieldSection(Http3RequestRow& row, std::span<const uint8_t> section) {
    auto decoded = QpackDecoder::DecodeSection(section, uint32_t(settings_.qpack_max_table_capacity), list_,
                                               settings_.max_field_section_size);
    if (!decoded) {
        if (decoded.error() == Error::HpackHeaderListTooLarge) return Fail(Error::Http3ExcessiveLoad, kH3ExcessiveLoad);
        // A section that can't be decoded fails the whole connection, as QPACK treats this as a
        // connection error and not a fault of one message.
        return Fail(decoded.error(), kQpackDecompressionFailed);
    }
    uint32_t pseudoCount = 0, regular = 0;
    int32_t status = -1;
    bool badPseudo = false;
    for (uint32_t i = 0; i < list_.count; ++i) {
        const DecodedSlice& f = list_.entries[i];
        if (list_.kinds[i] != kPseudoNone) {
            // Pseudo fields must come before all regular ones.
            if (regular > 0) return MessageError(row), Status::Ok();
            ++pseudoCount;
            if (list_.kinds[i] != kPseudoStatus) badPseudo = true;
            else status = int32_t(i);
            continue;
        }
        // Trims in place; f refers to the same entry, so the checks and the copy below see the
        // trimmed value.
        TrimReceivedValue(list_.entries[i]);
        if (!IsLowercaseFieldName(f.Name()) || !IsValidFieldValue(f.Value()) ||
            IsConnectionSpecificLine(list_.ids[i], f.Name(), f.Value()))
            return MessageError(row), Status::Ok();
        lines_[regular] = FieldLine{f.Name(), f.Value()};
        lineIds_[regular] = list_.ids[i];
        ++regular;
    }
    const std::span<const FieldLine> lines(lines_, regular);
    const std::span<const FieldId> ids(lineIds_, regular);
    // Once the final head has arrived, a further section can only be trailers. They end the body,
    // so a stated length must have been reached by now, and they may not contain pseudo fields.
    if (row.head) {
        const bool lengthOk = !row.hasContentLength || row.noBody || row.bodyReceived == row.contentLength;
        if (pseudoCount != 0 || !lengthOk) return MessageError(row), Status::Ok();
        row.trailers = 1;
        if (callbacks_.on_trailers) callbacks_.on_trailers(callbacks_.user, row.request, lines, ids);
        return Status::Ok();
    }
    // Exactly one pseudo field is allowed and it must be the status; a repeated one makes the
    // count 2 and is refused.
    if (pseudoCount != 1 || badPseudo || status < 0) return MessageError(row), Status::Ok();
    auto code = ParseStatusCode(list_.entries[status].Value());
    // HTTP/3 has no protocol switch by status 101.
    if (!code || *code == 101) return MessageError(row), Status::Ok();
    // Interim responses are dropped without a callback. head stays 0, so after a 103 the next
    // section, say a 200, is read as the head.
    if (*code < 200) return Status::Ok();
    for (uint32_t i = 0; i < regular; ++i) {
        if (lineIds_[i] != kFieldContentLength) continue;
        auto length = ParseContentLength(lines_[i].value);
        // Repeated Content-Length lines are accepted if they agree: 5 and 5 pass, 5 and 6 end the
        // request.
        if (!length || (row.hasContentLength && *length != row.contentLength)) return MessageError(row), Status::Ok();
        row.contentLength = *length;
        row.hasContentLength = 1;
    }
    // These statuses have no body whatever the fields say, so any DATA that follows is an error.
    if (*code == 204 || *code == 304) row.noBody = 1;
    // The row is brought up to date before on_head, because the callback may cancel the request
    // and free the row; writing to it afterwards would mark a free row as active.
    row.head = 1;
    row.active = 2;
    if (callbacks_.on_head) callbacks_.on_head(callbacks_.user, row.request, *code, lines, ids);
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Http
