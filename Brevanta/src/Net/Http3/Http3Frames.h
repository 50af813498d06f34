#pragma once
// HTTP/3 framing (RFC 9114 section 7): the frame reader that splits stream bytes into
// frames whose type and length varints may arrive over several deliveries, the control
// stream's opening bytes, and the SETTINGS and GOAWAY payload parsers.
#include <cstdint>
#include <span>

#include "Core/Status.h"
#include "Net/Http/ByteBuffers.h"
#include "Net/Quic/QuicVarint.h"

namespace Oskeldar::Brevanta::Http {

// Application error codes of RFC 9114 section 8.1 and RFC 9204 section 6.
inline constexpr uint64_t kH3NoError = 0x100;
inline constexpr uint64_t kH3GeneralProtocolError = 0x101;
inline constexpr uint64_t kH3InternalError = 0x102;
inline constexpr uint64_t kH3StreamCreationError = 0x103;
inline constexpr uint64_t kH3ClosedCriticalStream = 0x104;
inline constexpr uint64_t kH3FrameUnexpected = 0x105;
inline constexpr uint64_t kH3FrameError = 0x106;
inline constexpr uint64_t kH3ExcessiveLoad = 0x107;
inline constexpr uint64_t kH3IdError = 0x108;
inline constexpr uint64_t kH3SettingsError = 0x109;
inline constexpr uint64_t kH3MissingSettings = 0x10A;
inline constexpr uint64_t kH3RequestRejected = 0x10B;
inline constexpr uint64_t kH3RequestCancelled = 0x10C;
inline constexpr uint64_t kH3RequestIncomplete = 0x10D;
inline constexpr uint64_t kH3MessageError = 0x10E;
inline constexpr uint64_t kH3ConnectError = 0x10F;
inline constexpr uint64_t kH3VersionFallback = 0x110;
inline constexpr uint64_t kQpackDecompressionFailed = 0x200;
inline constexpr uint64_t kQpackEncoderStreamError = 0x201;
inline constexpr uint64_t kQpackDecoderStreamError = 0x202;

// Frame types (RFC 9114 section 7.2).
inline constexpr uint64_t kH3FrameData = 0x00;
inline constexpr uint64_t kH3FrameHeaders = 0x01;
inline constexpr uint64_t kH3FrameCancelPush = 0x03;
inline constexpr uint64_t kH3FrameSettings = 0x04;
inline constexpr uint64_t kH3FramePushPromise = 0x05;
inline constexpr uint64_t kH3FrameGoAway = 0x07;
inline constexpr uint64_t kH3FrameMaxPushId = 0x0D;

// Reserved types 0x1F * N + 0x21 (frames, streams and settings alike) carry no meaning.
constexpr bool IsReservedH3Type(uint64_t type) { return type >= 0x21 && (type - 0x21) % 0x1F == 0; }

struct Http3FramePiece {
    bool frameStart = false;  // type and length were just read
    bool complete = false;    // the frame's last payload byte is in this piece
    uint64_t type = 0;
    uint64_t length = 0;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

struct Http3FrameReader {
    uint64_t type = 0;
    uint64_t length = 0;
    uint64_t remaining = 0;
    bool typeRead = false;
    bool inPayload = false;
    Net::QuicVarintAccumulator varint;

    // One step over [p, end): false when the bytes ran out before anything happened.
    // A frame with an empty payload comes back as one piece with frameStart and complete.
    bool Next(const uint8_t*& p, const uint8_t* end, Http3FramePiece& piece);
    // No frame is half read (between frames, with no varint byte pending).
    bool Idle() const { return !typeRead && !inPayload && varint.count == 0; }
    void Clear() { *this = Http3FrameReader{}; }
};

struct Http3LocalSettings {
    uint64_t qpackMaxTableCapacity = 0;
    uint64_t qpackBlockedStreams = 0;
    uint64_t maxFieldSectionSize = 65536;
};

// The control stream's type byte and SETTINGS frame.
Core::Status WriteControlStreamStart(TextWriter& out, const Http3LocalSettings& settings);

struct Http3PeerSettings {
    uint64_t qpackMaxTableCapacity = 0;
    uint64_t maxFieldSectionSize = ~uint64_t(0);
};

// Http3SettingsError for a repeated id, an HTTP/2 id (0x00, 0x02..0x05), an unreadable
// varint, more than maxSettings pairs or bytes left over; unknown ids are ignored.
Core::Result<Http3PeerSettings> ParseH3Settings(std::span<const uint8_t> payload, uint32_t maxSettings);

// previous: the last GOAWAY's id, or nullptr when none came yet.
Core::Result<uint64_t> ParseH3GoAway(std::span<const uint8_t> payload, const uint64_t* previous, uint64_t& h3Code);

}  // namespace Oskeldar::Brevanta::Http
