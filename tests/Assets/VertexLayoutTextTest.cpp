/*
 * Checks the text forms of vertex layouts and a few sidecar flags against hand-written expected
 * values. Names, comma lists, attribute entries and component sources are parsed from plain
 * strings. ReadVertexLayout and VertexLayoutOverride::Parse then receive whole sidecar trees built
 * by Tree, where offsets and bindings across several entries come into play. Outputs are mostly
 * filled with values that no case expects, so a field the parser leaves unwritten shows up as a
 * mismatch.
 */
#include "Assets/Sidecar.h"
#include "Assets/VertexLayoutText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane;
using Graphics::ComponentBinding;
using Graphics::VertexAttribute;
using Graphics::VertexFormat;
using Graphics::VertexSemantic;

namespace {

// The attribute structs and the parsers hold codes as plain bytes, so the scoped enums need a cast
// before they are compared.
uint8_t S(VertexSemantic s) { return uint8_t(s); }
uint8_t F(VertexFormat f) { return uint8_t(f); }

SidecarTree Tree(const std::string& text) { return Sidecar::Parse(text); }

// First in the program (this file is listed first), so one of the threads builds the name
// tables; run under ThreadSanitizer too.
TEST(VertexLayoutText, ConcurrentFirstUseGivesEveryThreadTheRightCodes) {
    // A starting gate: the threads wait until all eight have arrived, so their first calls overlap
    // as closely as possible.
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Must come before the wait, since the gate opens only when all eight have counted
            // themselves.
            ++ready;
            while (ready.load() < 8) {
            }
            // For t from 0 to 7 this gives 0, 5, 10, 1, 6, 11, 2 and 7, eight different codes, so
            // an answer meant for another thread would be noticed.
            const uint8_t want = uint8_t((t * 5) % 14);
            uint8_t code = 0xFF;
            // Goes from code to name and back, which needs both directions of the table to be
            // ready.
            if (!ParseVertexSemantic(VertexSemanticName(want), code) || code != want) ++wrong;
            if (!ParseVertexFormat("UNorm16", code) || code != F(VertexFormat::UNorm16)) ++wrong;
        });
    // The threads use the counters by reference, so they have to finish before wrong is read and
    // before the counters go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(VertexLayoutText, NamesBothWaysAndUnknownCodes) {
    EXPECT_EQ(VertexSemanticName(S(VertexSemantic::TexCoord7)), "TexCoord7");
    EXPECT_EQ(VertexSemanticName(S(VertexSemantic::BlendIndices)), "BlendIndices");
    // Semantics have the codes 0 to 13 and formats 0 to 11, so 14 here and 12 below are the first
    // past the end.
    EXPECT_EQ(VertexSemanticName(14), "Unknown Enum Value");
    EXPECT_EQ(VertexFormatName(F(VertexFormat::SInt32)), "SInt32");
    EXPECT_EQ(VertexFormatName(12), "Unknown Enum Value");
    for (uint8_t code = 0; code < 14; ++code) {
        uint8_t back = 99;
        ASSERT_TRUE(ParseVertexSemantic(VertexSemanticName(code), back));
        EXPECT_EQ(back, code);
    }
    for (uint8_t code = 0; code < 12; ++code) {
        uint8_t back = 99;
        ASSERT_TRUE(ParseVertexFormat(VertexFormatName(code), back));
        EXPECT_EQ(back, code);
    }
    uint8_t code = 77;
    // Names must match exactly in case and spacing, and the text returned for unknown codes must
    // not parse back into a code.
    for (const char* bad : {"position", " Position", "Position ", "", "Unknown Enum Value"}) {
        EXPECT_FALSE(ParseVertexSemantic(bad, code)) << bad;
        EXPECT_FALSE(ParseVertexFormat(bad, code)) << bad;
    }
    // None of the ten failed calls may write to the output.
    EXPECT_EQ(code, 77);
}

TEST(VertexLayoutText, CommaListPieces) {
    // Empty pieces are kept at the start and in the middle, but one after a final comma is
    // dropped, and an empty text gives no pieces at all. Blanks stay in the pieces, so trimming is
    // up to the caller.
    EXPECT_EQ(SplitCommaList("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitCommaList("a,"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitCommaList(""), (std::vector<std::string>{}));
    EXPECT_EQ(SplitCommaList(",x"), (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(SplitCommaList(" a , b"), (std::vector<std::string>{" a ", " b"}));
}

TEST(VertexLayoutText, AttributeEntries) {
    struct Case {
        const char* text;
        bool ok;
        VertexAttribute want;
    };
    // An entry is semantic, format, 1 to 4 components and an optional slot from 0 to 7, which
    // defaults to 0. Blanks are skipped before the semantic and before numbers but not before the
    // format, so "Normal, SNorm8, 4" fails. A number ends at the first character that does not
    // fit, so "4x" reads as 4.
    const Case cases[] = {
        {"Normal,SNorm8,4,1", true, {S(VertexSemantic::Normal), F(VertexFormat::SNorm8), 4, 1, 0}},
        {" \tNormal,SNorm8,4,1", true, {S(VertexSemantic::Normal), F(VertexFormat::SNorm8), 4, 1, 0}},
        {"Position,Float32,3", true, {S(VertexSemantic::Position), F(VertexFormat::Float32), 3, 0, 0}},
        {"Position,Float32, 3, 7", true, {S(VertexSemantic::Position), F(VertexFormat::Float32), 3, 7, 0}},
        {"Color,UNorm8,4x", true, {S(VertexSemantic::Color), F(VertexFormat::UNorm8), 4, 0, 0}},
        {"Normal, SNorm8, 4", false, {}},
        {"Color,UNorm8,5", false, {}},
        {"Color,UNorm8,0", false, {}},
        {"Color,UNorm8,4,8", false, {}},
        {"Color,UNorm8,4,-1", false, {}},
        {"Color,UNorm8,x", false, {}},
        {"Color,UNorm8,99999999999999999999", false, {}},
        {"Color,UNorm8", false, {}},
        {"Colour,UNorm8,4", false, {}},
    };
    for (const Case& c : cases) {
        VertexAttribute a{9, 9, 9, 9, 9};
        ASSERT_EQ(ParseVertexAttribute(c.text, a), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.semantic, c.want.semantic) << c.text;
        EXPECT_EQ(a.format, c.want.format) << c.text;
        EXPECT_EQ(a.components, c.want.components) << c.text;
        EXPECT_EQ(a.slot, c.want.slot) << c.text;
        // A single entry cannot know its place in the stream, so the offset is 0 until the whole
        // layout is read.
        EXPECT_EQ(a.offset, 0u) << c.text;
    }
}

TEST(VertexLayoutText, ComponentSources) {
    struct Case {
        const char* text;
        bool ok;
        ComponentBinding want;
    };
    const uint8_t tc0 = S(VertexSemantic::TexCoord0);
    // Kind 0 is the default, 1 a source component and 2 a constant. "TexCoord0.x*-0.5+0.5" gives
    // kind 1 with scale -0.5 and bias 0.5. Failures keep what was read up to the fault:
    // "TexCoord0.x*2+abc" leaves scale 2 and bias 0, and "=abc" leaves kind 2 with constant 0.
    const Case cases[] = {
        {"", true, {0, 0, 0, 0, 1, 0}},
        {"default", true, {0, 0, 0, 0, 1, 0}},
        {"  default", true, {0, 0, 0, 0, 1, 0}},
        {"=1", true, {2, 0, 0, 1, 1, 0}},
        {"= 2.5 trailing", true, {2, 0, 0, 2.5f, 1, 0}},
        {"=abc", false, {2, 0, 0, 0, 1, 0}},
        {"=1e99", false, {2, 0, 0, 0, 1, 0}},
        {"TexCoord0.y", true, {1, tc0, 1, 0, 1, 0}},
        {"Color.A", true, {1, S(VertexSemantic::Color), 3, 0, 1, 0}},
        {"Normal.b", true, {1, S(VertexSemantic::Normal), 2, 0, 1, 0}},
        {"TexCoord0.x*-0.5+0.5", true, {1, tc0, 0, 0, -0.5f, 0.5f}},
        {"TexCoord0.x*2", true, {1, tc0, 0, 0, 2, 0}},
        {"TexCoord0.x*2-1", true, {1, tc0, 0, 0, 2, -1}},
        {"TexCoord0.x rest ignored", true, {1, tc0, 0, 0, 1, 0}},
        {"TexCoord0.x*abc", false, {1, tc0, 0, 0, 1, 0}},
        {"TexCoord0.x*2+abc", false, {1, tc0, 0, 0, 2, 0}},
        {"Normal.q", false, {0, S(VertexSemantic::Normal), 0, 0, 1, 0}},
        {"Normal.", false, {0, 0, 0, 0, 1, 0}},
        {".x", false, {0, 0, 0, 0, 1, 0}},
        {"Normalx", false, {0, 0, 0, 0, 1, 0}},
        {"Nrm.x", false, {0, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        // Filled with 7 to show that kind, constant, scale and bias are set on failure too.
        ComponentBinding b{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(ParseComponentSource(c.text, b), c.ok) << c.text;
        EXPECT_EQ(b.kind, c.want.kind) << c.text;
        // The source fields have meaning for kind 1 alone, so the other kinds leave them
        // unchecked.
        if (c.want.kind == 1) {
            EXPECT_EQ(b.sourceSemantic, c.want.sourceSemantic) << c.text;
            EXPECT_EQ(b.sourceComponent, c.want.sourceComponent) << c.text;
        }
        EXPECT_FLOAT_EQ(b.constant, c.want.constant) << c.text;
        EXPECT_FLOAT_EQ(b.scale, c.want.scale) << c.text;
        EXPECT_FLOAT_EQ(b.bias, c.want.bias) << c.text;
    }
}

TEST(VertexLayoutText, LayoutOffsetsFollowEachStream) {
    // Two entries must be skipped without taking up space: Normal, for the blank before its
    // format, and the last Color, for its five components.
    const SidecarTree tree = Tree(
        "vertexLayout:\n"
        "  -Position,Float32,3\n"
        "  -Normal, SNorm8, 4\n"
        "  -TexCoord0,Float16,2\n"
        "  -Color,UNorm8,4,1\n"
        "  -Tangent,SNorm16,4,1\n"
        "  -Color,UNorm8,5\n");
    const std::vector<VertexAttribute> layout = ReadVertexLayout(tree);
    ASSERT_EQ(layout.size(), 4u);
    EXPECT_EQ(layout[0].offset, 0u);
    EXPECT_EQ(layout[1].semantic, S(VertexSemantic::TexCoord0));
    // Position takes 3 * 4 = 12 bytes in slot 0, and the skipped Normal adds nothing.
    EXPECT_EQ(layout[1].offset, 12u);
    EXPECT_EQ(layout[2].slot, 1u);
    // Slot 1 has its own running offset: Color starts at 0 and takes 4 bytes, so Tangent follows
    // at 4.
    EXPECT_EQ(layout[2].offset, 0u);
    EXPECT_EQ(layout[3].offset, 4u);
    EXPECT_TRUE(ReadVertexLayout(Tree("uuid:1\n")).empty());
}

TEST(VertexLayoutText, OverrideSourcesAndTheirMark) {
    const auto parse = [](const std::string& text) { return Graphics::VertexLayoutOverride::Parse(Tree(text)); };
    {
        // Pieces after the slot are component sources, one per component in order. Components
        // without one get the default binding.
        const auto o = parse("vertexLayout:\n  -Position,Float32,3\n  -TexCoord0,Float32,2,0,TexCoord0.y,=1\n");
        ASSERT_EQ(o.attributes.size(), 2u);
        EXPECT_EQ(o.attributes[1].offset, 12u);
        ASSERT_EQ(o.bindings.size(), 5u);  // three defaults of Position, then the two named
        EXPECT_EQ(o.bindings[0].kind, 0);
        EXPECT_EQ(o.bindings[3].kind, 1);
        EXPECT_EQ(o.bindings[3].sourceSemantic, S(VertexSemantic::TexCoord0));
        EXPECT_EQ(o.bindings[3].sourceComponent, 1);
        EXPECT_FLOAT_EQ(o.bindings[3].scale, 1);
        EXPECT_FLOAT_EQ(o.bindings[3].bias, 0);
        EXPECT_EQ(o.bindings[4].kind, 2);
        EXPECT_FLOAT_EQ(o.bindings[4].constant, 1);
        EXPECT_FALSE(o.normalizePositionToBounds);
    }
    {
        const auto o = parse("vertexLayout:\n  -Color,UNorm8,4,0,=abc\n");
        // A constant that cannot be read does not void the layout: it stays a constant of 0, and
        // the three components without a source are filled with defaults.
        ASSERT_EQ(o.bindings.size(), 4u);
        EXPECT_EQ(o.bindings[0].kind, 2);
        EXPECT_FLOAT_EQ(o.bindings[0].constant, 0);
    }
    {
        // An unknown component letter is treated more strictly than a bad constant: it empties the
        // whole binding list, Position's included, while both attributes stay.
        const auto o = parse("vertexLayout:\n  -Position,Float32,3\n  -Normal,Float32,3,0,default,Normal.q\n");
        EXPECT_EQ(o.attributes.size(), 2u);
        EXPECT_TRUE(o.bindings.empty());
    }
    // Leading blanks are skipped here, but case matters and a trailing blank makes the value
    // false.
    for (const char* v : {" true", "1", "\ttrue"})
        EXPECT_TRUE(parse(std::string("normalizePositionToBounds:") + v + "\n").normalizePositionToBounds) << v;
    for (const char* v : {"TRUE", "yes", "true "})
        EXPECT_FALSE(parse(std::string("normalizePositionToBounds:") + v + "\n").normalizePositionToBounds) << v;
}

TEST(VertexLayoutText, SidecarFlagsAndHexCheck) {
    struct Case {
        const char* text;
        bool include;
        bool linear;
    };
    // alwaysIncludeInBuild accepts TRUE, which normalizePositionToBounds refuses, but it does not
    // skip a leading blank. colorSpace has to be exactly "linear", with no blank and no capital.
    const Case cases[] = {
        {"alwaysIncludeInBuild: true\n", false, false}, {"alwaysIncludeInBuild:TRUE\n", true, false},
        {"alwaysIncludeInBuild:1\n", true, false},       {"alwaysIncludeInBuild:yes\n", false, false},
        {"colorSpace:linear\n", false, true},            {"colorSpace:Linear\n", false, false},
        {"colorSpace: linear\n", false, false},          {"uuid:1\n", false, false},
    };
    for (const Case& c : cases) {
        SidecarTree tree = Tree(c.text);
        // Looking up an absent key must not add it to the tree, as a map's operator[] would.
        const size_t before = tree.children.size();
        EXPECT_EQ(ReadAlwaysIncludeInBuild(tree), c.include) << c.text;
        EXPECT_EQ(IsLinearColorSpace(tree), c.linear) << c.text;
        EXPECT_EQ(tree.children.size(), before) << "a lookup inserted a key";
    }
    // Needs exactly 16 digits, with letters in lower case; the refusals below cover capitals, 15
    // and 17 characters, and a letter past f.
    EXPECT_TRUE(IsLowerHex16("0123456789abcdef"));
    EXPECT_FALSE(IsLowerHex16("0123456789ABCDEF"));
    EXPECT_FALSE(IsLowerHex16("0123456789abcde"));
    EXPECT_FALSE(IsLowerHex16("0123456789abcdeff"));
    EXPECT_FALSE(IsLowerHex16("0123456789abcdeg"));
}

}  // namespace
