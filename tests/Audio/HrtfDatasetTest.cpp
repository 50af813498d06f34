// "QVHRTF01" images written here, parsed into data sets: the table of accepted and rejected
// shapes with the set checked after each, the stored layout, delay clamping, half widening,
// and every cut of an image parsed at the end of a guarded page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Audio/HrtfDataset.h"
#include "Audio/HrtfImage.h"

using namespace Oskeldar::Quorvane::Audio;
using namespace QvAudioTest;

namespace {

// Copies the bytes out so that floats compare by pattern. Plain == would call -0 equal to +0 and
// no NaN equal to itself, and the table of half values below has rows for both.
uint32_t HrtfDatasetBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The state a rejected parse has to leave behind. The elevation step goes back to 1, not 0, while
// both counts and the start are zero and both arrays are empty.
void ExpectEmpty(const HrtfDataset& d) {
    EXPECT_EQ(d.directionCount, 0);
    EXPECT_TRUE(d.taps.empty());
    EXPECT_TRUE(d.delays.empty());
    EXPECT_EQ(d.azimuthCount, 0u);
    EXPECT_EQ(d.elevationCount, 0u);
    EXPECT_EQ(d.elevationStart, 0.0f);
    EXPECT_EQ(d.elevationStep, 1.0f);
}

// Passing false leaves out the delays and taps, so only the 40 header bytes remain. That is enough
// for a row whose fault the parser finds before it checks the length.
std::vector<uint8_t> Header40(HrtfImageSpec s) { return MakeHrtfImage(s, false); }

TEST(HrtfDatasetParse, TableOfImages) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        HrtfLoadResult code;
        int32_t directions;
    };
    // Starts from the default spec and applies one change, so a table row names only the fields
    // that matter to it.
    auto spec = [](auto&& change) {
        HrtfImageSpec s;
        change(s);
        return s;
    };
    // Works on its own copy. The drop must not exceed the image's size, or the unsigned
    // subtraction wraps to a huge resize.
    auto cut = [](std::vector<uint8_t> v, size_t drop) {
        v.resize(v.size() - drop);
        return v;
    };
    // The added bytes are 0xAB, not zero, so the tail can't pass for silent taps or zero delays.
    auto grow = [](std::vector<uint8_t> v, size_t add) {
        v.resize(v.size() + add, 0xAB);
        return v;
    };
    // The untouched defaults stand for one azimuth, one elevation and float taps, as the rows
    // using this spec state.
    const HrtfImageSpec one;
    const HrtfImageSpec half = spec([](HrtfImageSpec& s) { s.format = 1; });
    const HrtfImageSpec three = spec([](HrtfImageSpec& s) { s.azimuths = 3; });
    const HrtfImageSpec threeHalf = spec([](HrtfImageSpec& s) { s.azimuths = 3; s.format = 1; });
    // A direction takes 4 bytes of delay plus 256 taps: 1028 bytes as floats, 516 as halves. Three
    // directions thus need 40 + 3084 = 3124 bytes or 40 + 1548 = 1588. Rows with two faults fix
    // the order of the checks: magic before rate, rate before taps, format before length. A bad
    // grid also wins over the missing body. 128 x 64 = 8192 directions is accepted and 8193
    // refused, and 65536 x 65536 would wrap to 0 in 32 bits.
    std::vector<Case> cases = {
        {"no bytes", {}, HrtfLoadResult::Empty, 0},
        {"39 bytes", cut(Header40(one), 1), HrtfLoadResult::Truncated, 0},
        {"header only, A = E = 1", Header40(one), HrtfLoadResult::Truncated, 0},
        {"float, 1 direction", MakeHrtfImage(one), HrtfLoadResult::Ok, 1},
        {"float, 3 directions, 40 + 1028N", MakeHrtfImage(three), HrtfLoadResult::Ok, 3},
        {"float, one byte short", cut(MakeHrtfImage(three), 1), HrtfLoadResult::Truncated, 0},
        {"half, 3 directions, 40 + 516N", MakeHrtfImage(threeHalf), HrtfLoadResult::Ok, 3},
        {"half, one byte short", cut(MakeHrtfImage(threeHalf), 1), HrtfLoadResult::Truncated, 0},
        {"half, trailing bytes", grow(MakeHrtfImage(half), 37), HrtfLoadResult::Ok, 1},
        {"A = 128, E = 64", MakeHrtfImage(spec([](HrtfImageSpec& s) { s.azimuths = 128; s.elevations = 64; s.format = 1; })),
         HrtfLoadResult::Ok, 8192},
        {"A = 8193, E = 1", Header40(spec([](HrtfImageSpec& s) { s.azimuths = 8193; })), HrtfLoadResult::BadGrid, 0},
        {"A x E overflows 32 bits", Header40(spec([](HrtfImageSpec& s) { s.azimuths = 65536; s.elevations = 65536; })),
         HrtfLoadResult::BadGrid, 0},
        {"A = 0", Header40(spec([](HrtfImageSpec& s) { s.azimuths = 0; })), HrtfLoadResult::BadGrid, 0},
        {"E = 0", Header40(spec([](HrtfImageSpec& s) { s.elevations = 0; })), HrtfLoadResult::BadGrid, 0},
        {"step 0", Header40(spec([](HrtfImageSpec& s) { s.elevationStep = 0; })), HrtfLoadResult::BadGrid, 0},
        {"step -1", Header40(spec([](HrtfImageSpec& s) { s.elevationStep = -1; })), HrtfLoadResult::BadGrid, 0},
        {"step NaN", Header40(spec([nan](HrtfImageSpec& s) { s.elevationStep = nan; })), HrtfLoadResult::BadGrid, 0},
        {"negative start", MakeHrtfImage(spec([](HrtfImageSpec& s) { s.elevationStart = -40; })), HrtfLoadResult::Ok, 1},
        {"wrong magic and rate", Header40(spec([](HrtfImageSpec& s) { std::memcpy(s.magic, "QVHRTF02", 8); s.rate = 44100; })),
         HrtfLoadResult::BadMagic, 0},
        {"wrong rate and taps", Header40(spec([](HrtfImageSpec& s) { s.rate = 44100; s.tapsPerEar = 64; })),
         HrtfLoadResult::BadSampleRate, 0},
        {"wrong taps", Header40(spec([](HrtfImageSpec& s) { s.tapsPerEar = 256; })), HrtfLoadResult::BadTaps, 0},
        {"format 2", Header40(spec([](HrtfImageSpec& s) { s.format = 2; })), HrtfLoadResult::BadFormat, 0},
        {"format 2 beats a short image", Header40(spec([](HrtfImageSpec& s) { s.format = 2; s.azimuths = 9; })),
         HrtfLoadResult::BadFormat, 0},
    };
    HrtfDataset d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row parses over a good set, so a rejection must also empty it.
        ASSERT_EQ(d.Parse(MakeHrtfImage(three).data(), MakeHrtfImage(three).size()), HrtfLoadResult::Ok);
        ASSERT_EQ(d.directionCount, 3);
        // The row without bytes passes a null pointer with size 0; the check after the loop passes
        // a real pointer with size 0.
        EXPECT_EQ(d.Parse(c.image.empty() ? nullptr : c.image.data(), c.image.size()), c.code);
        if (c.code != HrtfLoadResult::Ok) {
            ExpectEmpty(d);
            continue;
        }
        EXPECT_EQ(d.directionCount, c.directions);
        // 256 is two ears of 128 taps for each direction.
        EXPECT_EQ(d.taps.size(), size_t(c.directions) * 256);
        EXPECT_EQ(d.delays.size(), size_t(c.directions));
        EXPECT_EQ(int64_t(d.azimuthCount) * d.elevationCount, c.directions);
    }
    const uint8_t byte = 0;
    EXPECT_EQ(d.Parse(&byte, 0), HrtfLoadResult::Empty);
    ExpectEmpty(d);
}

TEST(HrtfDatasetParse, HeaderFieldsAndTapLayout) {
    HrtfImageSpec s;
    s.azimuths = 4;
    s.elevations = 3;
    s.elevationStart = -30;
    s.elevationStep = 15;
    // Tap k of direction d, ear e carries a value naming all three.
    s.tap = [](uint32_t d, uint32_t e, uint32_t k) { return float(d * 1000 + e * 500 + k); };
    const auto image = MakeHrtfImage(s);
    HrtfDataset d;
    ASSERT_EQ(d.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    EXPECT_EQ(d.azimuthCount, 4u);
    EXPECT_EQ(d.elevationCount, 3u);
    EXPECT_EQ(d.elevationStart, -30.0f);
    EXPECT_EQ(d.elevationStep, 15.0f);
    EXPECT_EQ(d.name, "unnamed");
    // Each ear's taps are stored last to first. Direction 5, ear 1, tap 3 lands at 11 * 128 + 124
    // = 1532 and holds 5503.
    for (uint32_t dir = 0; dir < 12; ++dir)
        for (uint32_t e = 0; e < 2; ++e)
            for (uint32_t k = 0; k < 128; ++k)
                ASSERT_EQ(d.taps[(2 * dir + e) * 128 + 127 - k], float(dir * 1000 + e * 500 + k))
                    << "direction " << dir << " ear " << e << " tap " << k;
    EXPECT_EQ(d.Taps(5, 1), d.taps.data() + 11 * 128);
}

TEST(HrtfDatasetParse, DelaysAreClamped) {
    // Input and expected output pair up by index. Values beyond 63 either way stop at the limit,
    // infinities included, and NaN becomes -63, so no stored delay is unordered. Fractions such as
    // 62.5 pass through without rounding.
    const float in[] = {100, -100, std::numeric_limits<float>::quiet_NaN(), 63, -63, 62.5f, -0.25f,
                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    const float want[] = {63, -63, -63, 63, -63, 62.5f, -0.25f, 63, -63};
    HrtfImageSpec s;
    // One direction for each entry of the input array, which keeps the callback's index in range.
    s.azimuths = 9;
    s.delay = [&](uint32_t d) { return in[d]; };
    const auto image = MakeHrtfImage(s);
    HrtfDataset d;
    ASSERT_EQ(d.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(d.delays[i], want[i]) << "delay " << in[i];
}

// A normal half gains 112 on its exponent (bias 15 to 127) and its mantissa moves up 13 bits:
// 0x3C00 has exponent 15, which becomes 127, giving 0x3F800000. Subnormals need normalising
// instead: 0x0001 is 2^-24, so its float exponent is 103 and the bits are 0x33800000.
TEST(HrtfDatasetParse, HalfTapsWidenExactly) {
    struct Case {
        uint16_t half;
        uint32_t bits;
    } cases[] = {
        {0x3C00, 0x3F800000},  // 1.0
        {0x8001, 0xB3800000},  // -2^-24, the smallest subnormal
        {0x0001, 0x33800000},
        {0x03FF, HrtfDatasetBits(1023.0f * std::ldexp(1.0f, -24))},  // largest subnormal
        {0x0400, HrtfDatasetBits(std::ldexp(1.0f, -14))},           // smallest normal
        {0x7BFF, HrtfDatasetBits(65504.0f)},
        {0xC000, HrtfDatasetBits(-2.0f)},
        {0x3555, HrtfDatasetBits(float(0x155 + 1024) * std::ldexp(1.0f, -12))},  // exponent 13, mantissa 0x155
        {0x0000, 0x00000000},
        {0x8000, 0x80000000},
        {0x7C00, 0x7F800000},  // infinity
        {0xFC00, 0xFF800000},
        {0x7E01, 0x7FC02000},  // NaN, mantissa kept
        {0x7C01, 0x7F802000},  // signalling NaN payload kept
    };
    HrtfImageSpec s;
    s.format = 1;
    s.azimuths = uint32_t(std::size(cases));
    // Each direction carries its case in a single tap, ear 1, tap 3, with zeros elsewhere.
    s.halfTap = [&](uint32_t d, uint32_t e, uint32_t k) { return k == 3 && e == 1 ? cases[d].half : uint16_t(0); };
    const auto image = MakeHrtfImage(s);
    HrtfDataset d;
    ASSERT_EQ(d.Parse(image.data(), image.size()), HrtfLoadResult::Ok);
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        // Reads the case back from its reversed place, index 124 of ear 1. The next line converts
        // the same half directly, so the parser's path and the function must agree bit for bit.
        EXPECT_EQ(HrtfDatasetBits(d.taps[(2 * i + 1) * 128 + 127 - 3]), cases[i].bits) << std::hex << cases[i].half;
        EXPECT_EQ(HrtfDatasetBits(HalfToFloat(cases[i].half)), cases[i].bits) << std::hex << cases[i].half;
    }
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E01)));
}

// The array's order fixes the numeric codes 0 to 7. 8 is the first value past the end and 255 the
// largest a byte holds.
TEST(HrtfDatasetParse, ErrorNames) {
    const char* names[] = {"ok", "empty", "bad-magic", "bad-sample-rate", "bad-taps", "bad-grid", "bad-format", "truncated"};
    for (uint8_t c = 0; c < 8; ++c) EXPECT_STREQ(HrtfDataset::ErrorName(c), names[c]);
    EXPECT_STREQ(HrtfDataset::ErrorName(8), "unknown");
    EXPECT_STREQ(HrtfDataset::ErrorName(9), "unknown");
    EXPECT_STREQ(HrtfDataset::ErrorName(255), "unknown");
    EXPECT_STREQ(HrtfDataset::ErrorName(HrtfLoadResult::Truncated), "truncated");
}

// The second check holds only while nothing else in the process has parsed into the shared set.
TEST(HrtfDatasetParse, InstanceIsOneEmptySet) {
    EXPECT_EQ(&HrtfDataset::Instance(), &HrtfDataset::Instance());
    EXPECT_EQ(HrtfDataset::Instance().directionCount, 0);
}

// Each image and every prefix of it sits flush against an unreadable page: a read past the
// given size faults.
TEST(HrtfDatasetParse, NeverReadsPastTheGivenSize) {
    // Asked for at run time because mprotect works on whole pages.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    HrtfImageSpec a, b;
    a.azimuths = 2;
    a.tap = [](uint32_t d, uint32_t e, uint32_t k) { return float(k) - 3.0f * float(d + e); };
    b = a;
    b.format = 1;
    // 0x3C00 + k reaches 0x3C7F at most, so every half stays finite and normal.
    b.halfTap = [](uint32_t, uint32_t, uint32_t k) { return uint16_t(0x3C00 + k); };
    for (const auto& image : {MakeHrtfImage(a), MakeHrtfImage(b)}) {
        // Rounds up to whole pages; with 4096-byte pages the float image of 40 + 2 * 1028 = 2096
        // bytes takes one. The extra page mapped behind it becomes the guard.
        const size_t span = ((image.size() + page - 1) / page) * page;
        void* map = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        uint8_t* base = static_cast<uint8_t*>(map);
        ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
        HrtfDataset d;
        // The bound is inclusive, so the last pass parses the complete image and is the only one
        // expected to succeed.
        for (size_t size = 0; size <= image.size(); ++size) {
            // The start moves back as the size grows, keeping the last byte next to the guard. At
            // size 0 it points at the guard itself, so reading even one byte faults. The start
            // also takes odd addresses, so the parser can't count on alignment.
            uint8_t* at = base + span - size;
            std::memcpy(at, image.data(), size);
            const HrtfLoadResult r = d.Parse(at, size);
            // Any non-empty prefix is Truncated, even one that ends inside the magic.
            EXPECT_EQ(r, size == 0 ? HrtfLoadResult::Empty : size == image.size() ? HrtfLoadResult::Ok : HrtfLoadResult::Truncated)
                << "size " << size;
        }
        munmap(map, span + page);
    }
}

}  // namespace
