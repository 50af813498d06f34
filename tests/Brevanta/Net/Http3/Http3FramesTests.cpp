#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Net/Http3/Http3Frames.h"
#include "Support/HexBytes.h"

namespace Oskeldar::Brevanta::Http {
namespace {

using Core::Error;
using Oskeldar::TestSupport::FromHex;

struct Frame {
    uint64_t type;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

// Feeds the bytes in deliveries of the given size and gathers whole frames.
std::vector<Frame> ReadFrames(const std::vector<uint8_t>& bytes, size_t delivery, bool& idleAtEnd) {
    Http3FrameReader reader;
    std::vector<Frame> frames;
    std::string payload;
    for (size_t at = 0; at < bytes.size(); at += delivery) {
        const uint8_t* p = bytes.data() + at;
        const uint8_t* end = bytes.data() + std::min(bytes.size(), at + delivery);
        Http3FramePiece piece;
        while (reader.Next(p, end, piece)) {
            if (piece.frameStart) payload.clear();
            payload.append(reinterpret_cast<const char*>(piece.data), size_t(piece.size));
            if (piece.complete) frames.push_back({piece.type, payload});
        }
        EXPECT_EQ(p, end);
    }
    idleAtEnd = reader.Idle();
    return frames;
}

TEST(Http3FrameReader, SplitsFramesWhateverTheDeliveries) {
    // DATA "abc", an empty SETTINGS, a reserved type with a 2-byte type varint and a
    // 2-byte length, HEADERS of one byte.
    std::vector<uint8_t> bytes = FromHex("0003616263" "0400" "4021" "4005" "7878787878" "0101d1");
    const std::vector<Frame> want = {{0x00, "abc"}, {0x04, ""}, {0x21, "xxxxx"}, {0x01, "\xd1"}};
    for (size_t delivery : {1u, 2u, 3u, 7u, 64u}) {
        bool idle = false;
        EXPECT_EQ(ReadFrames(bytes, delivery, idle), want) << delivery;
        EXPECT_TRUE(idle);
    }
    // Cut inside the length varint, then inside a payload: not idle.
    for (size_t cut : {6u, 8u, 12u}) {
        bool idle = true;
        ReadFrames(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), 1, idle);
        EXPECT_FALSE(idle) << cut;
    }
}

TEST(Http3Frames, ControlStreamStartsWithTheSettings) {
    uint8_t buf[64];
    TextWriter w{buf, sizeof buf, 0};
    ASSERT_TRUE(WriteControlStreamStart(w, Http3LocalSettings{}).IsOk());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + w.used), FromHex("000409010007000680010000"));
    uint8_t small[8];
    TextWriter tiny{small, sizeof small, 0};
    EXPECT_EQ(WriteControlStreamStart(tiny, Http3LocalSettings{}).code, Error::BufferTooSmall);
    EXPECT_EQ(tiny.used, 0u);
}

TEST(Http3Frames, SettingsPayloads) {
    auto ok = ParseH3Settings({}, 16);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->qpackMaxTableCapacity, 0u);
    EXPECT_EQ(ok->maxFieldSectionSize, ~uint64_t(0));
    const auto good = FromHex("0140640680010000" "21" "05" "0700" "0801" "3301");
    ok = ParseH3Settings(good, 16);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->qpackMaxTableCapacity, 100u);
    EXPECT_EQ(ok->maxFieldSectionSize, 65536u);
    struct Case {
        const char* hex;
        const char* why;
    };
    for (const Case& c : {Case{"0200", "HTTP/2 id 0x02"}, Case{"0000", "id 0x00"}, Case{"0500", "id 0x05"},
                          Case{"01000101", "repeated id"}, Case{"01", "no value"}, Case{"0140", "cut value"},
                          Case{"3300340135013600", "more pairs than allowed"}}) {
        auto r = ParseH3Settings(FromHex(c.hex), 3);
        ASSERT_FALSE(r.has_value()) << c.why;
        EXPECT_EQ(r.error(), Error::Http3SettingsError) << c.why;
    }
}

TEST(Http3Frames, GoAwayPayloads) {
    uint64_t code = 0;
    auto r = ParseH3GoAway(FromHex("08"), nullptr, code);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 8u);
    const uint64_t eight = 8;
    r = ParseH3GoAway(FromHex("04"), &eight, code);
    ASSERT_TRUE(r.has_value());
    struct Case {
        const char* hex;
        const uint64_t* previous;
        uint64_t h3;
        const char* why;
    };
    for (const Case& c : {Case{"05", nullptr, kH3IdError, "not a multiple of 4"},
                          Case{"0c", &eight, kH3IdError, "greater than the previous"},
                          Case{"", nullptr, kH3FrameError, "empty"}, Case{"0800", nullptr, kH3FrameError, "extra byte"},
                          Case{"40", nullptr, kH3FrameError, "cut varint"}}) {
        r = ParseH3GoAway(FromHex(c.hex), c.previous, code);
        ASSERT_FALSE(r.has_value()) << c.why;
        EXPECT_EQ(r.error(), Error::Http3FrameError) << c.why;
        EXPECT_EQ(code, c.h3) << c.why;
    }
    EXPECT_TRUE(IsReservedH3Type(0x21));
    EXPECT_TRUE(IsReservedH3Type(0x21 + 0x1F * 7));
    EXPECT_FALSE(IsReservedH3Type(0x22));
    EXPECT_FALSE(IsReservedH3Type(0x07));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Http
