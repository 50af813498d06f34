// The bake manifest: every parser message with its line, the writer's value forms, the
// write/parse round trip, and load and save through the engine's file helpers.
#include "Ui/Bake/UiBake.h"

#include "Host/FileUtils.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
namespace fs = std::filesystem;

namespace {

// The parse tests compare these texts with the parser's message in full, so a change of wording in
// the parser has to be repeated here. The file tests further down spell the same texts out again
// behind a "line N: " prefix.
const std::string kHeaderMsg = "expected the header line 'uibake 1'";
const std::string kBoth = "a panel row needs both eid= and uuid=";
const std::string kHex = "uuid= is not a hex string";
const std::string kCr = "CR found; the manifest is LF-only";

// Lines count from 1, which leaves 0 free to mark success. The message is compared in that case
// too, so a succeeding case has to carry an empty one.
struct ParseCase {
    const char* name;
    std::string text;
    int32_t line;  // 0: the parse succeeds
    std::string message;
};

std::string Row(const std::string& rest) { return "uibake 1\npanel eid=1 uuid=a " + rest + "\n"; }

}  // namespace

// The cases also fix the order of the parser's checks. foo=5 reports an unknown key but foo=bar
// reports a bad integer, so the value is read as a number before the key is judged. A token splits
// at its first '=': foo=1=2 has the value 1=2, and =7 has an empty key. A CR gets its own message
// only at the end of a line; inside the header line it just makes the header wrong.
TEST(UiBakeManifestParse, MessagesAndLines) {
    // A uuid may have up to 64 hex digits of either case; the pair sits on both sides of that
    // limit.
    const std::string hex64(64, 'F'), hex65(65, 'f');
    // Numbers fail in two ways. Text that does not fit the 64-bit reader is "not an integer",
    // while a value that was read but is too large for its field is "out of range for its column".
    // The signed reader limits the magnitude to 9223372036854775807, so x=-9223372036854775808
    // falls in the first group. Length counts as well as value: the eid of 21 digits is just 1
    // with leading zeros and is still refused.
    const ParseCase cases[] = {
        {"empty file", "", 1, kHeaderMsg},
        {"blank lines only", "\n\n", 3, kHeaderMsg},
        {"spaces only", "   \n  ", 2, kHeaderMsg},
        {"header with trailing space", "uibake 1 \n", 1, kHeaderMsg},
        {"other version", "\nuibake 2\n", 2, kHeaderMsg},
        {"header tab", "uibake\t1\n", 1, kHeaderMsg},
        {"leading spaces and blank lines", "\n\n   uibake 1\n", 0, ""},
        {"header only", "uibake 1\n", 0, ""},
        {"header without LF", "uibake 1", 0, ""},
        {"eid without uuid", "uibake 1\npanel eid=5\n", 2, kBoth},
        {"uuid without eid", "uibake 1\n\npanel uuid=5\n", 3, kBoth},
        {"panel alone", "uibake 1\n\npanel\n", 3, kBoth},
        {"uuid with a non-hex character", Row("uuid=12g"), 2, kHex},
        {"empty uuid", Row("uuid="), 2, kHex},
        {"uuid of 65 digits", Row("uuid=" + hex65), 2, kHex},
        {"uuid of 64 digits", Row("uuid=" + hex64), 0, ""},
        {"uuid with a further =", Row("uuid=a=b"), 2, kHex},
        {"token without =", Row("junk"), 2, "expected key=value, got 'junk'"},
        {"unknown key, number", Row("foo=5"), 2, "unknown key 'foo'"},
        {"unknown key, not a number", Row("foo=bar"), 2, "not an unsigned integer: foo=bar"},
        {"unknown empty key", Row("=7"), 2, "unknown key ''"},
        {"unsigned value with a further =", Row("foo=1=2"), 2, "not an unsigned integer: foo=1=2"},
        {"x at the signed 32-bit minimum", Row("x=-2147483648"), 0, ""},
        {"x past the signed 32-bit maximum", Row("x=2147483648"), 2, "out of range for its column: x=2147483648"},
        {"y below the signed 32-bit minimum", Row("y=-2147483649"), 2, "out of range for its column: y=-2147483649"},
        {"z below the signed 16-bit minimum", Row("z=-32769"), 2, "out of range for its column: z=-32769"},
        {"z at the signed 16-bit minimum", Row("z=-32768"), 0, ""},
        {"z past the signed 16-bit maximum", Row("z=32768"), 2, "out of range for its column: z=32768"},
        {"w past 32 bits", Row("w=4294967296"), 2, "out of range for its column: w=4294967296"},
        {"w at the 32-bit maximum", Row("w=4294967295"), 0, ""},
        {"ss past 32 bits", Row("ss=4294967296"), 2, "out of range for its column: ss=4294967296"},
        {"aph past 32 bits", Row("aph=4294967296"), 2, "out of range for its column: aph=4294967296"},
        {"ox past the signed 32-bit range", Row("ox=2147483648"), 2, "out of range for its column: ox=2147483648"},
        {"plus sign on x", Row("x=+5"), 2, "not an integer: x=+5"},
        {"x without digits", Row("x=-"), 2, "not an integer: x=-"},
        {"empty x", Row("x="), 2, "not an integer: x="},
        {"x magnitude past the signed 64-bit maximum", Row("x=-9223372036854775808"), 2,
         "not an integer: x=-9223372036854775808"},
        {"x of 21 digits", Row("x=100000000000000000000"), 2, "not an integer: x=100000000000000000000"},
        {"x overflowing 64 bits", Row("x=99999999999999999999"), 2, "not an integer: x=99999999999999999999"},
        {"x at the signed 64-bit maximum", Row("x=9223372036854775807"), 2,
         "out of range for its column: x=9223372036854775807"},
        {"eid at the unsigned 64-bit maximum", "uibake 1\npanel uuid=a eid=18446744073709551615\n", 0, ""},
        {"eid one past it", "uibake 1\npanel uuid=a eid=18446744073709551616\n", 2,
         "not an unsigned integer: eid=18446744073709551616"},
        {"eid of 21 digits", "uibake 1\npanel uuid=a eid=000000000000000000001\n", 2,
         "not an unsigned integer: eid=000000000000000000001"},
        {"negative w", Row("w=-1"), 2, "not an unsigned integer: w=-1"},
        {"double spaces and a trailing space", "uibake 1\n  panel  eid=1   uuid=a  x=2 \n", 0, ""},
        {"tab is no separator", "uibake 1\npanel\teid=1 uuid=a\n", 2, "every manifest row starts with 'panel'"},
        {"row of another word", "uibake 1\nrow eid=1 uuid=a\n", 2, "every manifest row starts with 'panel'"},
        {"second header", "uibake 1\nuibake 1\n", 2, "every manifest row starts with 'panel'"},
        {"CR on the header", "uibake 1\r\n", 1, kCr},
        {"CR on a row", "uibake 1\npanel eid=1 uuid=a\r\n", 2, kCr},
        {"line of a CR alone before the header", "\r\nuibake 1\n", 1, kCr},
        {"CR at the end of the text", "uibake 1\npanel eid=1 uuid=a\n\r", 3, kCr},
        {"CR inside a line", "uibake 1\rpanel eid=1 uuid=a\n", 1, kHeaderMsg},
        {"the first error stops the parse", "uibake 1\npanel eid=1\npanel x=+1\n", 2, kBoth},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Three leftover entries go in, so the size check below also proves that a successful
        // parse empties the vector first.
        std::vector<UiBakeEntry> entries(3);
        const UiBakeParseResult r = UiBakeManifest::Parse(c.text, entries);
        EXPECT_EQ(r.ok, c.line == 0);
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.message, c.message);
        if (c.line == 0) {
            // The succeeding cases hold at most one panel row, so finding the word is enough to
            // know the count. A succeeding case with two rows would need another way of counting.
            const size_t rows = c.text.find("panel") == std::string::npos ? 0u : 1u;
            EXPECT_EQ(entries.size(), rows);
        }
    }
}

// The first row puts numeric fields at their limits, the second leaves most keys out, and the
// third repeats keys. Key order is free: canvas stands before uuid in the first row, and uuid
// before eid in the second.
TEST(UiBakeManifestParse, FieldsAndDefaults) {
    std::vector<UiBakeEntry> entries;
    const std::string text =
        "uibake 1\n"
        "panel eid=18446744073709551615 canvas=7 uuid=00fF3a x=-2147483648 y=2147483647 w=4294967295 h=30 qp=9 "
        "ox=2560 oy=-1 z=-32768 ss=2 token=12345678901234567890 stale=2\n"
        "panel uuid=b eid=3 pg=2\n"
        "panel eid=4 uuid=c x=1 x=5 uuid=D ax=1 ay=2 aw=3 ah=4 apw=5 aph=6 stale=0 pg=1\n";
    const UiBakeParseResult r = UiBakeManifest::Parse(text, entries);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.line, 0);
    EXPECT_EQ(r.message, "");
    ASSERT_EQ(entries.size(), 3u);
    const UiBakeEntry& a = entries[0];
    EXPECT_EQ(a.eid, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(a.canvas, 7u);
    // The uuid is kept as text with its mixed case and leading zeros, not turned into a number.
    EXPECT_EQ(a.uuid, "00fF3a");
    EXPECT_EQ(a.x, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(a.y, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(a.w, 4294967295u);
    EXPECT_EQ(a.h, 30u);
    EXPECT_EQ(a.qp, 9u);
    // Offsets are stored in units of 1/256: 2560 / 256 = 10, and -1 / 256 = -0.00390625 for oy.
    // Both are exact in a float, so plain equality works here.
    EXPECT_EQ(a.ox, 10.0f);
    EXPECT_EQ(a.oy, -0.00390625f);
    EXPECT_EQ(a.z, -32768);
    EXPECT_EQ(a.ss, 2u);
    EXPECT_EQ(a.token, 12345678901234567890ull);
    // The row says stale=2, so the parser accepts more than 0 and 1 and reads this as true. Write
    // gives a true flag back as 1.
    EXPECT_TRUE(a.stale);
    EXPECT_FALSE(a.block.paged);
    // Defaults, and a page index alone makes the entry paged with an all-zero rectangle.
    const UiBakeEntry& b = entries[1];
    EXPECT_EQ(b.eid, 3u);
    EXPECT_EQ(b.canvas, 0u);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.w, 0u);
    EXPECT_EQ(b.ox, 0.0f);
    // ss is the numeric field here whose default is 1 and not 0.
    EXPECT_EQ(b.ss, 1u);
    EXPECT_FALSE(b.stale);
    EXPECT_TRUE(b.block.paged);
    EXPECT_EQ(b.block.pg, 2u);
    EXPECT_EQ(b.block.ax + b.block.ay + b.block.aw + b.block.ah + b.block.apw + b.block.aph, 0u);
    // Repeated keys: the last one wins.
    const UiBakeEntry& c = entries[2];
    EXPECT_EQ(c.x, 5);
    EXPECT_EQ(c.uuid, "D");
    EXPECT_TRUE(c.block.paged);
    EXPECT_EQ(c.block.pg, 1u);
    EXPECT_EQ(c.block.ax, 1u);
    EXPECT_EQ(c.block.ay, 2u);
    EXPECT_EQ(c.block.aw, 3u);
    EXPECT_EQ(c.block.ah, 4u);
    EXPECT_EQ(c.block.apw, 5u);
    EXPECT_EQ(c.block.aph, 6u);
    EXPECT_FALSE(c.stale);
}

TEST(UiBakeManifestParse, RowsBeforeAnErrorStay) {
    std::vector<UiBakeEntry> entries;
    const UiBakeParseResult r = UiBakeManifest::Parse("uibake 1\npanel eid=1 uuid=a\npanel eid=2 uuid=b\npanel\n", entries);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, 4);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].eid, 2u);
}

// The expected strings fix the key order and show that Write puts out each key up to stale, while
// the atlas keys from pg to aph appear only for a paged block.
TEST(UiBakeManifestWrite, ValueForms) {
    EXPECT_EQ(UiBakeManifest::Write({}), "uibake 1\n");

    UiBakeEntry e;
    e.eid = 42;
    e.canvas = 7;
    e.x = -3;
    e.y = 4;
    e.w = 100;
    e.h = 30;
    e.qp = 5;
    e.ox = 10.0f;
    e.oy = -4.0f;
    e.z = -2;
    e.ss = 2;
    e.token = 18446744073709551615ull;
    e.stale = true;
    // The entry has no uuid yet, and Write puts 0 in its place, because the parser refuses an
    // empty uuid=. The offsets are multiplied by 256: 10 becomes 2560 and -4 becomes -1024.
    EXPECT_EQ(UiBakeManifest::Write({e}),
              "uibake 1\npanel eid=42 canvas=7 uuid=0 x=-3 y=4 w=100 h=30 qp=5 ox=2560 oy=-1024 z=-2 ss=2 "
              "token=18446744073709551615 stale=1\n");
    e.uuid = "aB09";
    e.stale = false;
    // The values are in field order: paged, pg, ax, ay, aw, ah, apw, aph.
    e.block = UiBakeAtlasBlock{true, 3, 1, 2, 100, 30, 256, 128};
    // The nine skipped characters are the header line with its LF. The same entry goes in twice
    // and comes out twice, so Write does not merge duplicates.
    EXPECT_EQ(UiBakeManifest::Write({e, e}).substr(9),
              std::string("panel eid=42 canvas=7 uuid=aB09 x=-3 y=4 w=100 h=30 qp=5 ox=2560 oy=-1024 z=-2 ss=2 "
                          "token=18446744073709551615 stale=0 pg=3 ax=1 ay=2 aw=100 ah=30 apw=256 aph=128\n") +
                  "panel eid=42 canvas=7 uuid=aB09 x=-3 y=4 w=100 h=30 qp=5 ox=2560 oy=-1024 z=-2 ss=2 "
                  "token=18446744073709551615 stale=0 pg=3 ax=1 ay=2 aw=100 ah=30 apw=256 aph=128\n");

    struct OffsetCase {
        float ox;
        const char* written;
    };
    // The limit 2147483520 is 2^31 - 128, the largest float below 2^31, so a clamped offset still
    // fits the signed 32-bit range that the parser demands. 8388607.5 * 256 lands exactly on it,
    // while 1e10 and infinity are clamped to it. 0.0019 * 256 is about 0.486 and rounds to 0, and
    // negative zero loses its sign. NaN would pass through a plain clamp, as it compares false
    // with both bounds, yet it must come out as 0.
    const OffsetCase offsets[] = {
        {10.0f, "2560"},
        {-0.001953125f, "-1"},  // 256 times it is -0.5: half away from zero
        {0.001953125f, "1"},
        {0.0019f, "0"},
        {-0.0f, "0"},
        {1e10f, "2147483520"},
        {-1e10f, "-2147483520"},
        {8388607.5f, "2147483520"},
        {std::numeric_limits<float>::infinity(), "2147483520"},
        {-std::numeric_limits<float>::infinity(), "-2147483520"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},
    };
    for (const OffsetCase& c : offsets) {
        UiBakeEntry o;
        o.eid = 1;
        o.uuid = "1";
        o.ox = c.ox;
        const std::string text = UiBakeManifest::Write({o});
        SCOPED_TRACE(text);
        // Searching up to and including " oy=0 " pins the end of the number; without it, an
        // expected 1 would also match 10.
        EXPECT_NE(text.find(std::string(" ox=") + c.written + " oy=0 "), std::string::npos);
    }
}

// The fixed seed makes a failure repeatable: the same build draws the same entries on each run,
// and the trace names the index. Adding or removing a draw shifts the values that follow it.
TEST(UiBakeManifestWrite, RoundTripOfRandomEntries) {
    std::mt19937_64 rng(20261217);
    auto u64 = [&] { return rng(); };
    auto u32 = [&] { return uint32_t(rng()); };
    // Case 0 gives values already on the 1/256 grid, up to about 39 either way. Case 1 scales a
    // fraction between -1 and 1 by 2^-10 to 2^29, which reaches from below half a grid step to far
    // past the clamp. Case 2 goes up to about 20.6 million, also past the clamp near 8388607.5.
    // The default is zero.
    auto offset = [&]() -> float {
        switch (rng() % 4) {
            case 0: return float(int32_t(rng() % 20001) - 10000) / 256.0f;
            case 1: return std::ldexp(float(int64_t(rng() % 2000001) - 1000000) / 1e6f, int(rng() % 40) - 10);
            case 2: return float(int64_t(rng() % 4000000001ull) - 2000000000) / 97.0f;
            default: return 0.0f;
        }
    };
    const char* hexDigits = "0123456789abcdefABCDEF";
    std::vector<UiBakeEntry> entries(10000);
    for (UiBakeEntry& e : entries) {
        e.eid = u64();
        e.canvas = u64();
        // The length runs from 0 to 64, the parser's limit. Length 0 leaves the uuid empty, which
        // the comparison below handles apart.
        const size_t n = rng() % 65;
        // 22 is the number of characters in hexDigits: ten digits and six letters in each case.
        for (size_t i = 0; i < n; ++i) e.uuid += hexDigits[rng() % 22];
        e.x = int32_t(u32());
        e.y = int32_t(u32());
        e.w = u32();
        e.h = u32();
        e.qp = u64();
        e.ox = offset();
        e.oy = offset();
        // Keeping the low 16 bits covers the whole signed range of z, so the value always fits its
        // column.
        e.z = int16_t(u32());
        e.ss = u32();
        e.token = u64();
        e.stale = rng() & 1;
        // An unpaged block has to keep its defaults, since its rectangle is not written and could
        // not come back.
        if (rng() & 1) e.block = UiBakeAtlasBlock{true, u32(), u32(), u32(), u32(), u32(), u32(), u32()};
        else e.block = UiBakeAtlasBlock{};
    }
    // The offsets come back on the 1/256 grid, rounded half away from zero, clamped below 2^31.
    auto grid = [](float f) {
        // This repeats the writer's rounding in double, where f * 256 is exact. For example,
        // -0.001953125 * 256 = -0.5 rounds to -1 and returns as -0.00390625. A small negative
        // offset may give -0 here while the parser gives 0, but the two compare equal.
        const double s = std::clamp(std::round(double(f) * 256.0), -2147483520.0, 2147483520.0);
        // The rounded value needs no more than the 24 significant bits of a float, so dividing by
        // 256 loses nothing and the comparisons below can be exact.
        return float(s / 256.0);
    };
    std::vector<UiBakeEntry> back;
    const UiBakeParseResult r = UiBakeManifest::Parse(UiBakeManifest::Write(entries), back);
    ASSERT_TRUE(r.ok) << r.line << ": " << r.message;
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // ASSERT is used so that the first mismatch ends the test; a systematic error would
        // otherwise be reported for thousands of entries.
        const UiBakeEntry &a = entries[i], &b = back[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(b.eid, a.eid);
        ASSERT_EQ(b.canvas, a.canvas);
        // An empty uuid is written as 0 and therefore does not come back empty.
        ASSERT_EQ(b.uuid, a.uuid.empty() ? std::string("0") : a.uuid);
        ASSERT_EQ(b.x, a.x);
        ASSERT_EQ(b.y, a.y);
        ASSERT_EQ(b.w, a.w);
        ASSERT_EQ(b.h, a.h);
        ASSERT_EQ(b.qp, a.qp);
        ASSERT_EQ(b.ox, grid(a.ox));
        ASSERT_EQ(b.oy, grid(a.oy));
        ASSERT_EQ(b.z, a.z);
        ASSERT_EQ(b.ss, a.ss);
        ASSERT_EQ(b.token, a.token);
        ASSERT_EQ(b.stale, a.stale);
        ASSERT_EQ(b.block.paged, a.block.paged);
        ASSERT_EQ(b.block.pg, a.block.pg);
        ASSERT_EQ(b.block.ax, a.block.ax);
        ASSERT_EQ(b.block.ay, a.block.ay);
        ASSERT_EQ(b.block.aw, a.block.aw);
        ASSERT_EQ(b.block.ah, a.block.ah);
        ASSERT_EQ(b.block.apw, a.block.apw);
        ASSERT_EQ(b.block.aph, a.block.aph);
    }
}

// Only the last extension is replaced, so Main.menu.qvscene keeps its .menu, and the dot in the
// folder a.b is not taken for an extension. A name without an extension gets .uibake added, and an
// empty scene path gives an empty manifest path.
TEST(UiBakeManifestPath, FromTheScenePath) {
    struct Case {
        const char* scene;
        const char* manifest;
    };
    const Case cases[] = {
        {"levels/Main.menu.qvscene", "levels/Main.menu.uibake"},
        {"Main.qvscene", "Main.uibake"},
        {"levels/Main", "levels/Main.uibake"},
        {"/abs/dir/a.b/Scene.qvscene", "/abs/dir/a.b/Scene.uibake"},
        {"", ""},
    };
    for (const Case& c : cases) {
        UiBakeState state;
        state.scenePath = c.scene;
        EXPECT_EQ(UiBakeManifest::PathFor(state), c.manifest) << c.scene;
    }
}

// The tests use relative paths, and the mirror test sets Dir()/src but reads it back as src/, so
// they rely on the fixture's folder being the working directory.
class UiBakeManifestFiles : public QvTest::TempDirTest {};

TEST_F(UiBakeManifestFiles, LoadMissingEmptyAndBroken) {
    // Both outputs start with leftovers, so the checks show that Load resets them even when there
    // is nothing to read.
    std::vector<UiBakeEntry> entries(2);
    std::string error = "stale";
    EXPECT_TRUE(UiBakeManifest::Load("", entries, error));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(error, "");

    // A missing file is no error: a scene without a manifest loads as one with no entries.
    entries.resize(2);
    error = "stale";
    EXPECT_TRUE(UiBakeManifest::Load("levels/none.uibake", entries, error));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(error, "");

    QvTest::WriteWhole("header.uibake", "uibake 1\n");
    entries.resize(2);
    EXPECT_TRUE(UiBakeManifest::Load("header.uibake", entries, error));
    EXPECT_TRUE(entries.empty());

    QvTest::WriteWhole("third.uibake", "uibake 1\npanel eid=1 uuid=1\npanel\n");
    EXPECT_FALSE(UiBakeManifest::Load("third.uibake", entries, error));
    EXPECT_EQ(error, "line 3: a panel row needs both eid= and uuid=");
    EXPECT_TRUE(entries.empty());

    // A manifest that exists but does not open reaches the parser as empty text.
    fs::create_directory("folder.uibake");
    // The path exists, so this is not the missing-file case above. The empty text fails the header
    // check, which keeps an unreadable manifest from passing as an empty one.
    const std::string log = QvTest::CaptureLog([&] {
        EXPECT_FALSE(UiBakeManifest::Load("folder.uibake", entries, error));
    });
    EXPECT_EQ(error, "line 1: expected the header line 'uibake 1'");
    EXPECT_NE(log.find("Failed to open file: folder.uibake"), std::string::npos);

    // The text ends at the first NUL byte, as readTextFile reads it.
    static const char kNul[] = "uibake 1\npanel eid=9 uuid=9\n\0panel\n";
    // The explicit length keeps the embedded NUL, and the - 1 drops just the literal's own
    // terminator. If the text behind the NUL were read, its bare panel row would make the load
    // fail.
    QvTest::WriteWhole("nul.uibake", std::string(kNul, sizeof kNul - 1));
    EXPECT_TRUE(UiBakeManifest::Load("nul.uibake", entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].eid, 9u);
}

TEST_F(UiBakeManifestFiles, CrLfLoadsAndALoneCrIsRefused) {
    // readTextFile on this platform reads CR LF as LF, as the text-mode read does elsewhere.
    QvTest::WriteWhole("crlf.uibake", "uibake 1\r\npanel eid=7 uuid=AB w=3\r\n\r\npanel eid=8 uuid=cd\r\n");
    EXPECT_EQ(readTextFile("crlf.uibake"), "uibake 1\npanel eid=7 uuid=AB w=3\n\npanel eid=8 uuid=cd\n");
    std::vector<UiBakeEntry> entries;
    std::string error;
    EXPECT_TRUE(UiBakeManifest::Load("crlf.uibake", entries, error)) << error;
    // The blank line between the rows is skipped.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].uuid, "AB");
    EXPECT_EQ(entries[0].w, 3u);
    EXPECT_EQ(entries[1].eid, 8u);

    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"CR before a CR LF", "uibake 1\npanel eid=7 uuid=AB\r\r\n", "line 2: CR found; the manifest is LF-only"},
        {"CR at the end of the file", "uibake 1\npanel eid=7 uuid=AB\n\r", "line 3: CR found; the manifest is LF-only"},
        {"CR alone as line end", "uibake 1\rpanel eid=7 uuid=AB\n", "line 1: expected the header line 'uibake 1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvTest::WriteWhole("cr.uibake", c.bytes);
        EXPECT_FALSE(UiBakeManifest::Load("cr.uibake", entries, error));
        EXPECT_EQ(error, c.error);
        // Two entries from the load above are still in the vector at the first case, so this also
        // shows that a failed Load clears them.
        EXPECT_TRUE(entries.empty());
    }
}

TEST_F(UiBakeManifestFiles, SaveWritesTheTextAndItsMirror) {
    UiBakeEntry e;
    e.eid = 42;
    e.uuid = "ff";
    e.block = UiBakeAtlasBlock{true, 0, 1, 1, 100, 30, 256, 128};
    const std::vector<UiBakeEntry> entries{e};

    // An empty path is refused here, whereas Load accepts it as having no manifest.
    EXPECT_FALSE(UiBakeManifest::Save("", entries));

    EXPECT_TRUE(UiBakeManifest::Save("levels/Main.uibake", entries));
    EXPECT_EQ(QvTest::ReadWhole("levels/Main.uibake"), UiBakeManifest::Write(entries));
    std::vector<UiBakeEntry> back;
    std::string error;
    EXPECT_TRUE(UiBakeManifest::Load("levels/Main.uibake", back, error)) << error;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].eid, 42u);

    // Rewriting replaces the file; the source-tree mirror gets the same bytes.
    ASSERT_EQ(::setenv("QUORVANE_SOURCE_ASSETS_DIR", (Dir() / "src").c_str(), 1), 0);
    // The result is kept and checked after the variable is unset, so no assertion can end the test
    // with it still in the environment. The mirror path takes what follows Assets/ in the target:
    // run/Assets/levels/Main.uibake also goes to src/levels/Main.uibake.
    const bool saved = UiBakeManifest::Save("run/Assets/levels/Main.uibake", {});
    ::unsetenv("QUORVANE_SOURCE_ASSETS_DIR");
    EXPECT_TRUE(saved);
    EXPECT_EQ(QvTest::ReadWhole("run/Assets/levels/Main.uibake"), "uibake 1\n");
    EXPECT_EQ(QvTest::ReadWhole("src/levels/Main.uibake"), "uibake 1\n");

    // A path under a plain file cannot be written.
    QvTest::WriteWhole("blocker", "x");
    // blocker is a file, so no folder of that name can be made. Save must report this by returning
    // false; the captured log is not examined.
    QvTest::CaptureLog([&] { EXPECT_FALSE(UiBakeManifest::Save("blocker/Main.uibake", entries)); });
}
