/*
 * Tests a repair that turns a scalar uint entity id output into a uint2 and rewrites the
 * assignments to it. The repair finds the field through its SV_TARGET1 semantic, plans
 * replacements as offsets and lengths in the original text, and edits the string in place. A table
 * covers whole texts, a second test covers the helpers behind it, and the last one hands a
 * repaired shader to glslang.
 */
#include <gtest/gtest.h>

#include "ShaderGraph/PickingRepair.h"
#include "ShaderGraphFixture.h"

using namespace Oskeldar::Quorvane;

namespace {

// The expected rewrite of "o.entityId = input.id;". The low 16 bits go to x and the high 16 to y,
// so id 0x00050003 becomes (3, 5). The local constant means the value is evaluated once, and the
// braces keep its name from clashing when one function has several such assignments.
const std::string kPacked = "{ const uint qv_packEid = (input.id); o.entityId = uint2(qv_packEid & 0xFFFFu, qv_packEid >> 16); }";

TEST(PickingRepair, Cases) {
    const struct {
        const char* what;
        std::string text;
        // True as soon as the declaration is rewritten, even if no assignment could be, as in the
        // "no semicolon" and "skipped forms" rows.
        bool changed;
        std::string expected;  // empty: unchanged
    } cases[] = {
        {"no semantic", "uint entityId : SV_TARGET0;\no.entityId = input.id;\n", false, ""},
        {"already uint2", "uint2 entityId : SV_TARGET1;\no.entityId = input.id;\n", false, ""},
        {"one token", "entityId : SV_TARGET1;\n", false, ""},
        {"field not an identifier", "uint :SV_TARGET1;\n", false, ""},
        {"plain", "    uint entityId : SV_TARGET1;\no.entityId = input.id;\n", true,
         "    uint2 entityId : SV_TARGET1;\n" + kPacked + "\n"},
        {"mixed case alone", "\tuint entityId : SV_Target1;\no.entityId =   input.id;\n", true,
         "\tuint2 entityId : SV_Target1;\n" + kPacked + "\n"},
        // SV_TARGET1 decides; the SV_Target1 line above it is not looked at.
        {"upper case wins", "uint2 other : SV_Target1;\nuint entityId : SV_TARGET1;\no.entityId = input.id;\n", true,
         "uint2 other : SV_Target1;\nuint2 entityId : SV_TARGET1;\n" + kPacked + "\n"},
        {"comment first", "// uint entityId : SV_TARGET1\nuint entityId : SV_TARGET1;\no.entityId = input.id;\n", false,
         ""},
        {"skipped forms",
         "uint entityId : SV_TARGET1;\n// o.entityId = input.id;\nif (o.entityId == 3) x = 1;\n"
         "o.entityIdX = input.id;\no.entityId = PackEntityId(input.id);\n",
         true,
         "uint2 entityId : SV_TARGET1;\n// o.entityId = input.id;\nif (o.entityId == 3) x = 1;\n"
         "o.entityIdX = input.id;\no.entityId = PackEntityId(input.id);\n"},
        {"no semicolon", "uint entityId : SV_TARGET1;\no.entityId = input.id\n", true,
         "uint2 entityId : SV_TARGET1;\no.entityId = input.id\n"},
        {"nested target", "uint entityId : SV_TARGET1;\nout.data[2].entityId = id;\n", true,
         "uint2 entityId : SV_TARGET1;\n{ const uint qv_packEid = (id); out.data[2].entityId = "
         "uint2(qv_packEid & 0xFFFFu, qv_packEid >> 16); }\n"},
        {"several", "uint entityId : SV_TARGET1;\na.entityId = 1u;\nb.entityId = f(2) ;\n", true,
         "uint2 entityId : SV_TARGET1;\n{ const uint qv_packEid = (1u); a.entityId = uint2(qv_packEid & 0xFFFFu, "
         "qv_packEid >> 16); }\n{ const uint qv_packEid = (f(2) ); b.entityId = uint2(qv_packEid & 0xFFFFu, "
         "qv_packEid >> 16); }\n"},
        // Overlapping assignments: the one running over the declaration and the nested one stay.
        {"value over the declaration", "o.entityId = x\nuint entityId : SV_TARGET1;\n", true,
         "o.entityId = x\nuint2 entityId : SV_TARGET1;\n"},
        {"nested assignment", "uint entityId : SV_TARGET1;\na.entityId = b.entityId = 3u;\n", true,
         "uint2 entityId : SV_TARGET1;\n{ const uint qv_packEid = (b.entityId = 3u); a.entityId = "
         "uint2(qv_packEid & 0xFFFFu, qv_packEid >> 16); }\n"},
        // The colon glued to the name is not part of it.
        {"glued colon", "uint entityId: SV_TARGET1;\no.entityId = input.id;\n", true,
         "uint2 entityId: SV_TARGET1;\n" + kPacked + "\n"},
    };
    for (const auto& c : cases) {
        // The repair writes into its argument, so it gets a copy and c.text stays available for
        // the comparison.
        std::string text = c.text;
        EXPECT_EQ(PickingRepair::Apply(text), c.changed) << c.what;
        EXPECT_EQ(text, c.expected.empty() ? c.text : c.expected) << c.what;
    }
}

TEST(PickingRepair, Helpers) {
    EXPECT_EQ(TextLineStart("", 5), 0u);
    EXPECT_EQ(TextLineStart("ab\ncd", 4), 3u);
    // An offset past the end counts as the end of the text, which gives the start of the last
    // line.
    EXPECT_EQ(TextLineStart("ab\ncd", 99), 3u);
    EXPECT_EQ(TextLineStart("ab\ncd", 1), 0u);
    EXPECT_EQ(TextLineStart("ab\n", 2), 3u);  // an offset on the LF belongs to the line after it
    EXPECT_EQ(PickingRepair::PackExpression("x"), "uint2(x & 0xFFFFu, x >> 16)");
    const std::string text = "a\n \tuint  id : SV_TARGET1;";
    // Splits only the part of the line before the given offset, so "a" from the line above and the
    // semantic itself are absent. The tokens are views into text, which has to outlive them.
    const std::vector<std::string_view> tokens = PickingRepair::SplitTokens(text, text.find("SV_"));
    EXPECT_EQ(std::vector<std::string>(tokens.begin(), tokens.end()), (std::vector<std::string>{"uint", "id", ":"}));
    std::vector<PickingReplacement> planned;
    // The second statement has no blank before "=" and must still be found.
    PickingRepair::PlanAssignments("o.id = 1;\no.id= 2;", "id", planned);
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].offset, 0u);
    // The length takes in the semicolon: "o.id = 1;" is 9 bytes, the LF sits at 9, and the next
    // statement starts at 10 with 8 bytes. Offsets refer to the unedited text.
    EXPECT_EQ(planned[0].length, 9u);
    EXPECT_EQ(planned[1].offset, 10u);
    EXPECT_EQ(planned[1].length, 8u);
}

// A pixel shader writing its entity id to a scalar output compiles once repaired.
TEST(PickingRepair, RepairedShaderCompiles) {
    // The assigned value is an expression, not a plain name, so this also shows that "input.id +
    // 1u" is carried whole into the packed form.
    const std::string shader =
        "struct PSInput { float4 pos : SV_Position; nointerpolation uint id : TEXCOORD0; };\n"
        "struct PSOutput {\n    float4 color : SV_TARGET0;\n    uint entityId : SV_TARGET1;\n};\n"
        "PSOutput PSMain(PSInput input)\n{\n    PSOutput o;\n    o.color = float4(1, 0, 0, 1);\n"
        "    o.entityId = input.id + 1u;\n    return o;\n}\n";
    std::string repaired = shader;
    // Stops here if nothing was repaired, since the checks below would then only describe the
    // original shader.
    ASSERT_TRUE(PickingRepair::Apply(repaired));
    EXPECT_NE(repaired.find("uint2 entityId : SV_TARGET1;"), std::string::npos);
    EXPECT_NE(repaired.find("{ const uint qv_packEid = (input.id + 1u); o.entityId = uint2("), std::string::npos);
    std::string log;
    EXPECT_TRUE(ShaderGraphFixture::GlslangAccepts(repaired, &log)) << repaired << "\n" << log;
}

}  // namespace
