#pragma once
// The stream side of a multiplexed connection row: moving bytes between one byte stream
// and its Http2Connection. The client's row step calls FeedFromStream, then sends request
// bodies (Http2Connection::SendData), then WriteToStream.
#include <cstdint>

#include "Core/Status.h"
#include "Net/Http2/Http2Connection.h"
#include "Net/Transport/ByteStream.h"

namespace Oskeldar::Brevanta::Http {

struct Http2FeedResult {
    bool inputArrived = false;
    bool failed = false;  // the connection has failed; its GOAWAY (if any) is still pending
};

// Feeds every received byte while the connection has not failed, consuming them from the
// stream. A stream that is no longer open fails the connection: ConnectionClosed when the
// peer closed it, else the stream's error.
Http2FeedResult FeedFromStream(Http2Connection& conn, Net::ByteStream& stream, uint64_t now);

// Writes pending output as far as the stream's write space takes it, repeatedly. Answers
// the stream's write error.
Core::Status WriteToStream(Http2Connection& conn, Net::ByteStream& stream);

}  // namespace Oskeldar::Brevanta::Http
