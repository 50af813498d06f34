#pragma once
// One HTTP/1.1 request and its response on one connection: the request head writer and
// an incremental response parser with its body framing (length, chunked, until close).
// The parser answers one event per call and never copies body bytes: a data event is a
// slice of the caller's input. Only heads, trailers and split chunk-size lines are
// collected in the connection's buffer.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Http/OutgoingFields.h"

namespace Oskeldar::Brevanta::Http {

enum BodyFramingKind : uint8_t { FramingNone = 0, FramingLength = 1, FramingChunked = 2, FramingUntilClose = 3 };

struct BodyFraming {
    uint8_t kind = FramingNone;
    uint64_t length = 0;
    uint8_t keepAlive = 0;
};

enum Http1EventKind : uint8_t {
    Http1Nothing = 0,
    Http1Interim = 1,
    Http1Head = 2,
    Http1Data = 3,
    Http1Trailers = 4,
    Http1Complete = 5,
};

struct Http1Event {
    uint8_t kind = Http1Nothing;
    uint64_t consumed = 0;
    std::span<const uint8_t> data;  // Http1Data only
};

enum Http1ParserState : uint8_t {
    ParseHead = 0,
    ParseLengthBody = 1,
    ParseUntilClose = 2,
    ParseChunkSize = 3,
    ParseChunkData = 4,
    ParseChunkEnd = 5,
    ParseTrailers = 6,
    ParseDone = 7,
};

inline constexpr uint64_t kChunkSizeLineMax = 4096;

class Http1Exchange {
public:
    void Attach(uint8_t* buffer, uint64_t capacity, FieldLine* slots, uint64_t slotCapacity);
    void Reset(bool noBody);

    Core::Result<Http1Event> Feed(std::span<const uint8_t> input);
    Core::Result<Http1Event> EndOfInput();

    uint16_t Status() const { return status_; }
    uint8_t MinorVersion() const { return minor_; }
    const BodyFraming& Framing() const { return framing_; }
    std::span<const FieldLine> HeadFields() const { return {slots_, size_t(headCount_)}; }
    std::span<const FieldLine> Trailers() const { return {slots_ + headCount_, size_t(trailerCount_)}; }
    uint8_t State() const { return state_; }
    // Some byte of a response was taken in since the last reset.
    bool SawBytes() const { return sawBytes_ != 0; }

private:
    Core::Result<Http1Event> FeedHead(std::span<const uint8_t> input);
    Core::Result<Http1Event> FeedTrailers(std::span<const uint8_t> input);
    Core::Result<uint64_t> FeedChunkSize(std::span<const uint8_t> input);
    uint64_t BlockCapacity() const;
    // Offset just past the empty line that ends the collected block, or 0.
    uint64_t FindBlockEnd();

    uint8_t* buffer_ = nullptr;
    uint64_t capacity_ = 0;
    FieldLine* slots_ = nullptr;
    uint64_t slotCapacity_ = 0;
    uint16_t status_ = 0;
    uint8_t minor_ = 1;
    BodyFraming framing_;
    uint64_t headCount_ = 0;
    uint64_t blockStart_ = 0;
    uint64_t held_ = 0;
    uint64_t searchPosition_ = 0;
    uint64_t remaining_ = 0;
    uint32_t trailerCount_ = 0;
    uint8_t lineEnds_ = 0;
    uint8_t noBody_ = 0;
    uint8_t state_ = ParseHead;
    uint8_t sawBytes_ = 0;
};

// Keep-alive and framing of a final response head.
Core::Result<BodyFraming> DecideBodyFraming(uint16_t status, uint8_t minor, bool noBody,
                                            std::span<const FieldLine> fields);

// "GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE", byte for byte.
bool IsIdempotentMethod(std::string_view method);

// The request head: request line, Host, Connection, Content-Length when the request has
// a body or its method carries content, then the outgoing list with HTTP/1.1 spellings.
Core::Status WriteHttp1Request(const OutgoingRequestLine& line, const RequestRecord* record,
                               std::span<const FieldLine> extra, std::span<const FieldLine> provided,
                               TextWriter& scratch, OutgoingFieldList& list, TextWriter& head);

}  // namespace Oskeldar::Brevanta::Http
