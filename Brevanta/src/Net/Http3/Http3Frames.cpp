#include "Net/Http3/Http3Frames.h"

namespace Oskeldar::Brevanta::Http {

using Core::Error;

bool Http3FrameReader::Next(const uint8_t*& p, const uint8_t* end, Http3FramePiece& piece) {
    piece = Http3FramePiece{};
    if (!inPayload) {
        if (!typeRead) {
            if (!varint.Take(p, end, type)) return false;
            typeRead = true;
        }
        if (!varint.Take(p, end, length)) return false;
        typeRead = false;
        inPayload = true;
        remaining = length;
        piece.frameStart = true;
    }
    piece.type = type;
    piece.length = length;
    const uint64_t available = uint64_t(end - p);
    const uint64_t take = available < remaining ? available : remaining;
    if (take == 0 && remaining != 0 && !piece.frameStart) return false;
    piece.data = p;
    piece.size = take;
    p += take;
    remaining -= take;
    if (remaining == 0) {
        inPayload = false;
        piece.complete = true;
    }
    return true;
}

Core::Status WriteControlStreamStart(TextWriter& out, const Http3LocalSettings& s) {
    const uint64_t payload = 1 + Net::QuicVarintLength(s.qpackMaxTableCapacity) + 1 +
                             Net::QuicVarintLength(s.qpackBlockedStreams) + 1 +
                             Net::QuicVarintLength(s.maxFieldSectionSize);
    const uint64_t start = out.used;
    Core::Status st = Net::WriteQuicVarint(out, 0x00);
    if (st) st = Net::WriteFrameHeader(out, kH3FrameSettings, payload);
    const uint64_t pairs[3][2] = {{0x01, s.qpackMaxTableCapacity}, {0x07, s.qpackBlockedStreams},
                                  {0x06, s.maxFieldSectionSize}};
    for (const auto& pair : pairs) {
        if (st) st = Net::WriteQuicVarint(out, pair[0]);
        if (st) st = Net::WriteQuicVarint(out, pair[1]);
    }
    if (!st) out.used = start;
    return st;
}

Core::Result<Http3PeerSettings> ParseH3Settings(std::span<const uint8_t> payload, uint32_t maxSettings) {
    Http3PeerSettings out;
    CompactReader r{payload.data(), payload.size(), 0};
    // Ids seen so far, to refuse a repeat; maxSettings bounds the work.
    uint64_t seen[64];
    uint32_t count = 0;
    while (r.Remaining() > 0) {
        auto id = Net::ReadQuicVarint(r);
        if (!id) return Core::Fail(Error::Http3SettingsError);
        auto value = Net::ReadQuicVarint(r);
        if (!value) return Core::Fail(Error::Http3SettingsError);
        if (count >= maxSettings || count >= 64) return Core::Fail(Error::Http3SettingsError);
        for (uint32_t i = 0; i < count; ++i)
            if (seen[i] == *id) return Core::Fail(Error::Http3SettingsError);
        seen[count++] = *id;
        if (*id == 0x00 || (*id >= 0x02 && *id <= 0x05)) return Core::Fail(Error::Http3SettingsError);
        if (*id == 0x01) out.qpackMaxTableCapacity = *value;
        if (*id == 0x06) out.maxFieldSectionSize = *value;
    }
    return out;
}

Core::Result<uint64_t> ParseH3GoAway(std::span<const uint8_t> payload, const uint64_t* previous, uint64_t& h3Code) {
    CompactReader r{payload.data(), payload.size(), 0};
    auto id = Net::ReadQuicVarint(r);
    if (!id || r.Remaining() != 0) {
        h3Code = kH3FrameError;
        return Core::Fail(Error::Http3FrameError);
    }
    if (*id % 4 != 0 || (previous && *id > *previous)) {
        h3Code = kH3IdError;
        return Core::Fail(Error::Http3FrameError);
    }
    h3Code = kH3NoError;
    return *id;
}

}  // namespace Oskeldar::Brevanta::Http
