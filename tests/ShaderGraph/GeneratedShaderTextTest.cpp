/*
 * Checks the helpers that read generated shader source as plain text: they turn a class name into
 * a material class, trace compiler errors back to graph nodes, and pull property and texture names
 * out of annotations. The last two jobs depend on the "//! node" lines in the source, so a change
 * to that format shows up here. Three tests run tables of literal strings, while the glslang test
 * compiles a whole document so that the error format is a real one.
 */
#include <gtest/gtest.h>

#include "ShaderGraph/GeneratedShaderText.h"
#include "ShaderGraphFixture.h"

using namespace Oskeldar::Quorvane;
using namespace ShaderGraphFixture;
namespace GS = GeneratedShader;

namespace {

// Case and trailing blanks count, so "cutout" and "Blend " fall back to Default just as an unknown
// or empty name does.
TEST(GeneratedShaderText, MaterialClassByExactName) {
    const struct { const char* text; MaterialClass expected; } cases[] = {
        {"Cutout", MaterialClass::Cutout}, {"Emissive", MaterialClass::Emissive}, {"Blend", MaterialClass::Blend},
        {"cutout", MaterialClass::Default}, {"", MaterialClass::Default},       {"Blend ", MaterialClass::Default},
        {"Lit", MaterialClass::Default}};
    for (const auto& c : cases) EXPECT_EQ(GS::ClassFromName(c.text), c.expected) << c.text;
}

TEST(GeneratedShaderText, MessagesPointAtNodes) {
    const std::string source =
        "float4 a;\n"                          // 1
        "  //! node 4 Multiply pos=(0,0)\n"    // 2
        "    float4 n4_out = a * a;\n"         // 3
        "    // note\n"                        // 4
        "\t//! custom 17 pos=(0,0)\n"          // 5
        "    float4 n17_x = a;\n"              // 6
        "//! nodeX 9\n"                        // 7 not an annotation
        "float4 b;";                           // 8
    const struct { const char* message; std::vector<uint32_t> ids; } cases[] = {
        {"x:3:5: error", {4}},
        {"x(3,5): error", {4}},
        {"x:0: error", {}},
        {"no line here", {}},
        {"x:1: above the first annotation", {}},
        {"a:3: one\nb:4: two\n", {4}},
        {"a:8: x\nb:2: y\nc:6: z", {17, 4}},
        {"x:99: beyond the text", {17}},
        {"x:99999999999: far beyond", {17}},
        {"x:3:8: only the line, not the column", {4}},
    };
    for (const auto& c : cases) EXPECT_EQ(GS::AttributeErrorsToNodes(c.message, source), c.ids) << c.message;
    EXPECT_TRUE(GS::AttributeErrorsToNodes("x:3:", "").empty());
}

// glslang's own message for an error in a node's statement names that node.
TEST(GeneratedShaderText, GlslangMessageNamesTheNode) {
    const std::string body =
        "//! node 1 Property0 pos=(0,0) name=prop0\nfloat4 n1_v = qv_prop0;\n"
        "//! node 4 Multiply pos=(0,0)\nfloat4 n4_out = n1_v * undefinedThing;\n"
        "float4 qv_albedo = n4_out;\n";
    // The log counts lines of the full document, so the lookup below must get this text and not
    // the bare body.
    const std::string text = Document(body);
    std::string log;
    ASSERT_FALSE(GlslangAccepts(text, &log));
    ASSERT_NE(log.find("undefinedThing"), std::string::npos) << log;
    EXPECT_EQ(GS::AttributeErrorsToNodes(log, text), (std::vector<uint32_t>{4})) << log;
    // An error above the first annotation names none.
    std::string early = text;
    early.replace(early.find("float4 qv_prop1;"), 16, "float4 qv_prop1 = ;");
    ASSERT_FALSE(GlslangAccepts(early, &log));
    EXPECT_TRUE(GS::AttributeErrorsToNodes(log, early).empty()) << log;
}

TEST(GeneratedShaderText, PropertiesAndTexture) {
    // Shared by the cases on purpose: "glow" from the second must be back to "prop2" in the third,
    // which shows that each call resets the names.
    std::array<std::string, 4> names;
    // Bit i of the mask stands for Property i, so Property0 with Property3 gives 1 + 8 = 9, and
    // Property4 sets nothing. An empty name= keeps the default.
    const struct { const char* source; uint8_t mask; std::array<std::string, 4> names; } cases[] = {
        {"//! node 3 Property2 pos=(0,0)\n", 4, {"prop0", "prop1", "prop2", "prop3"}},
        {"  //! node 3 Property2 pos=(0,0) name=glow\r\n", 4, {"prop0", "prop1", "glow", "prop3"}},
        {"//! node 1 Property0 name=\n//! node 2 Property3 name=tint x\n//! node 5 Property4 name=no\n", 9,
         {"prop0", "prop1", "prop2", "tint"}},
        {"// //! node 1 Property0\n//! custom 2 Property1\n", 0, {"prop0", "prop1", "prop2", "prop3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GS::CollectPropertyNames(c.source, names), c.mask) << c.source;
        EXPECT_EQ(names, c.names) << c.source;
    }
    // The first TextureSample that has texture= wins; tex= does not count, and a blank, tab or
    // line end closes the value.
    const struct { const char* source; const char* texture; } textures[] = {
        {"//! node 3 TextureSample tex=a\n//! node 5 TextureSample tex=b texture=second\r\n"
         "//! node 6 TextureSample texture=third\n",
         "second"},
        {"//! node 3 Multiply texture=x\n", ""},
        {"  //! node 9 TextureSample texture=00ff\tx\n", "00ff"},
        {"", ""},
    };
    for (const auto& t : textures) EXPECT_EQ(GS::FindTextureReference(t.source), t.texture) << t.source;
}

}  // namespace
