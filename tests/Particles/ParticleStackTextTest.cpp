// The ".qvparticle" text: the canonical document of the default stack, read-write round
// trips, the reader's rules and every message at its line, the two writer mends, and the
// kernel source (compiled by glslang).
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticleStackText.h"
#include "ParticleFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;

namespace {

std::string Doc(const std::string& spawn, const std::string& update, const std::string& system = "name=T") {
    return "//!qvparticle v1\n//! system " + system + "\n//! region spawn\n" + spawn + "//! endregion\n//! region update\n" +
           update + "//! endregion\n";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        out.push_back(text.substr(start, lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return out;
}

std::vector<float> Block(ParticleStack& s) {
    std::array<uint8_t, 3> flags{};
    std::vector<float> block;
    s.FillParamBlock(flags, block);
    return block;
}

bool SameTable(const ParticleStack& a, const ParticleStack& b) {
    if (a.ModuleCount() != b.ModuleCount()) return false;
    for (uint32_t i = 0; i < a.ModuleCount(); ++i) {
        if (a.ids[i] != b.ids[i] || a.types[i] != b.types[i] || a.flags[i] != b.flags[i] ||
            a.regions[i] != b.regions[i] || a.paramCounts[i] != b.paramCounts[i] ||
            a.Text(a.bodies[i]) != b.Text(b.bodies[i]))
            return false;
        for (uint32_t j = 0; j < a.paramCounts[i]; ++j)
            if (std::memcmp(&a.params[a.paramOffsets[i] + j], &b.params[b.paramOffsets[i] + j], 4) != 0) return false;
    }
    return a.name == b.name && a.capacity == b.capacity && a.blend == b.blend && a.sort == b.sort &&
           a.mesh == b.mesh && a.texture == b.texture && a.nextId == b.nextId;
}

TEST(ParticleStackText, DefaultStackDocument) {
    ParticleStack s;
    ASSERT_TRUE(s.diagnostics.empty());
    const std::vector<std::string> lines = Lines(s.canonicalText);
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "//!qvparticle v1");
    EXPECT_EQ(lines[1], "//! system name=Untitled capacity=4096 blend=Additive sort=0 mesh= texture=");
    EXPECT_EQ(lines[2], "//! region spawn");
    EXPECT_EQ(lines[3], "    //! module 1 SpawnSphere p=0.000000,0.000000,0.000000,1.000000");
    EXPECT_EQ(lines[4], "    float3 sdir1 = QvRandUnitSphere(rs);");
    EXPECT_EQ(lines[5], "    p.pos = qv_emitterPos + qv_param[0].xyz + sdir1 * qv_param[0].w;");
    EXPECT_NE(s.canonicalText.find("    //! module 6 Gravity p=0.000000,-9.810000,0.000000\n"
                                   "    p.vel += qv_param[5].xyz * dt;\n"),
              std::string::npos);
    EXPECT_NE(s.canonicalText.find("    //! module 5 InitRotationRandom\n    p.rot = QvRandBam(rs);\n"),
              std::string::npos);
    EXPECT_EQ(lines.back(), "//! endregion");

    ParticleStack back;
    ASSERT_TRUE(back.LoadText(s.canonicalText)) << (back.diagnostics.empty() ? "" : back.diagnostics[0].message);
    EXPECT_TRUE(SameTable(s, back));
    EXPECT_EQ(back.key, s.key);
    EXPECT_EQ(back.canonicalText, s.canonicalText);
    EXPECT_EQ(Block(back), Block(s));
}

// Stacks built through the object, written and read again: the same table, key, block
// and canonical text.
TEST(ParticleStackText, RoundTripsOverTablesOfStacks) {
    const struct {
        const char* what;
        void (*build)(ParticleStack&);
    } cases[] = {
        {"every type", [](ParticleStack& s) {
             s.Clear();
             for (uint8_t region : {0, 1})
                 for (uint16_t t = 0; t < 23; ++t)
                     if (ParticleModuleCatalog::Table()[t].region == region) s.AddModule(t);
         }},
        {"settings", [](ParticleStack& s) { s.name = "Sparks"; s.capacity = 0xFFFFFFFFu; s.blend = 1; s.sort = true; s.mesh = "quad.qvmesh"; s.texture = "a=b.png"; }},
        {"disabled catalogue", [](ParticleStack& s) { s.SetModuleEnabled(2, false); s.SetModuleEnabled(9, false); }},
        {"custom modules", [](ParticleStack& s) {
             s.Clear();
             const uint32_t off = s.AddCustomModule("p.size *= 2.0;", 0);
             s.AddModule(1);
             s.AddCustomModule("p.vel.y += 1.0;\nfloat k = 2.0;", 1);
             s.SetModuleEnabled(off, false);
             s.AddCustomModuleWithId(500, "", 1);
         }},
        {"notes", [](ParticleStack& s) { s.SetModuleNote(1, "// one\n// two"); }},
        {"exact values", [](ParticleStack& s) {
             const float v[6] = {1e-7f, 123456.789f, -0.0f, 3.4e38f, 1.0f / 3.0f, 16777217.0f};
             s.SetModuleParams(2, v, 6);
         }},
        {"sparse ids", [](ParticleStack& s) { s.Clear(); s.AddModuleWithId(1000000, 9); s.AddModuleWithId(7, 14); }},
    };
    for (const auto& c : cases) {
        ParticleStack s;
        c.build(s);
        s.Rebuild();
        ASSERT_TRUE(s.diagnostics.empty()) << c.what << ": " << s.diagnostics[0].message;
        ParticleStack back;
        ASSERT_TRUE(back.LoadText(s.canonicalText)) << c.what << ": " << back.diagnostics[0].message << "\n"
                                                    << s.canonicalText;
        EXPECT_TRUE(SameTable(s, back)) << c.what << "\n" << s.canonicalText;
        EXPECT_EQ(back.key, s.PermutationKey()) << c.what;
        EXPECT_EQ(back.canonicalText, s.canonicalText) << c.what;
        EXPECT_EQ(Block(back), Block(s)) << c.what;
    }
}

// The document groups modules by region: a spawn module added after update modules is
// read back before them (its parameter slot moves with it), and stays there.
TEST(ParticleStackText, DocumentOrdersRowsByRegion) {
    ParticleStack s;
    s.AddModule(0);
    s.Rebuild();
    ParticleStack back;
    ASSERT_TRUE(back.LoadText(s.canonicalText));
    EXPECT_EQ(back.ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 13, 6, 7, 8, 9, 10, 11, 12}));
    ParticleStack third;
    ASSERT_TRUE(third.LoadText(back.canonicalText));
    EXPECT_EQ(third.canonicalText, back.canonicalText);
    EXPECT_EQ(third.key, back.key);
}

TEST(ParticleStackText, ParameterTextIsSixDecimalsWhenExact) {
    const struct {
        float value;
        const char* text;
    } cases[] = {{0.0f, "0.000000"},   {1.0f, "1.000000"}, {-9.81f, "-9.810000"}, {0.3f, "0.300000"},
                 {1e-7f, "1e-07"},     {-0.0f, "-0.000000"}, {0.5f, "0.500000"}, {123456.789f, "123456.789062"}, {16777217.0f, "16777216.000000"}, {3e-6f, "0.000003"}, {3.3e-6f, "3.3e-06"},
                 {1.0f / 3.0f, "0.33333334"}};
    for (const auto& c : cases) EXPECT_EQ(ParticleStackText::FormatParam(c.value), c.text) << c.value;
    for (float special : {INFINITY, -INFINITY, NAN, -NAN, 1e-45f, -1e-40f, 1.17549435e-38f, 3.4028235e38f}) {
        std::vector<float> back;
        ASSERT_TRUE(ParticleStackText::ParseFloatList(ParticleStackText::FormatParam(special), back)) << special;
        EXPECT_EQ(std::isnan(back[0]), std::isnan(special));
        if (!std::isnan(special)) {
            EXPECT_EQ(back[0], special);
        }
    }
    // A drag of 1e-7 survives a save.
    ParticleStack s;
    const float tiny = 0.0000001f;
    s.SetModuleParams(7, &tiny, 1);
    s.Rebuild();
    ParticleStack back;
    ASSERT_TRUE(back.LoadText(s.canonicalText));
    EXPECT_EQ(back.params[back.paramOffsets[back.RowOf(7)]], tiny);
}

TEST(ParticleStackText, WriteRefusesBlanksInSystemValues) {
    const struct {
        const char* key;
        std::string ParticleStack::*field;
        const char* value;
    } cases[] = {{"name", &ParticleStack::name, "My Effect"},
                 {"mesh", &ParticleStack::mesh, "a\tb"},
                 {"texture", &ParticleStack::texture, "t\r"},
                 {"name", &ParticleStack::name, "x\ny"}};
    for (const auto& c : cases) {
        ParticleStack s;
        s.*c.field = c.value;
        const ParticleStackWriteResult w = ParticleStackText::Write(s, "", "", "");
        EXPECT_FALSE(w.ok) << c.key;
        EXPECT_TRUE(w.text.empty());
        EXPECT_EQ(w.error, std::string("system ") + c.key + " '" + c.value +
                               "' contains a blank and cannot be written on the system line");
        std::string source;
        EXPECT_TRUE(s.GenerateHlsl(source).ok) << c.key;
    }
    // The rebuild records the refusal and keeps the previous canonical text.
    ParticleStack s;
    const std::string before = s.canonicalText;
    s.name = "My Effect";
    s.Rebuild();
    ASSERT_EQ(s.diagnostics.size(), 1u);
    EXPECT_EQ(s.diagnostics[0].line, 0);
    EXPECT_EQ(s.canonicalText, before);
    // What the unmended writer would have produced fails to read back.
    ParticleStack reader;
    EXPECT_FALSE(reader.LoadText(Doc("", "", "name=My Effect")));
    EXPECT_EQ(reader.diagnostics[0].message, "system attribute 'Effect' is not key=value");
}

TEST(ParticleStackText, FirstLineAndLineEnds) {
    ParticleStack s;
    EXPECT_FALSE(s.LoadText("//!qvparticle v2\n//! system name=T\n"));
    ASSERT_EQ(s.diagnostics.size(), 1u);
    EXPECT_EQ(s.diagnostics[0], (ParticleStackDiagnostic{1, "first line must be '//!qvparticle v1'"}));
    const std::string doc = Doc("    //! module 1 SpawnPoint p=1,2,3\n", "    //! module 2 Integrate\n");
    ParticleStack plain;
    ASSERT_TRUE(plain.LoadText(doc));
    ParticleStack blanks;
    ASSERT_TRUE(blanks.LoadText(" \t" + doc.substr(0, 16) + " \t\r" + doc.substr(16)));
    EXPECT_TRUE(SameTable(plain, blanks));
    std::string crlf;
    for (char c : doc) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ParticleStack windows;
    ASSERT_TRUE(windows.LoadText(crlf));
    EXPECT_TRUE(SameTable(plain, windows));
    EXPECT_EQ(windows.canonicalText, plain.canonicalText);
    // No final line feed reads the same.
    ParticleStack cut;
    ASSERT_TRUE(cut.LoadText(doc.substr(0, doc.size() - 1)));
    EXPECT_TRUE(SameTable(plain, cut));
}

TEST(ParticleStackText, AttributeValues) {
    ParticleStack s;
    ASSERT_TRUE(s.LoadText(Doc("", "    //! module 1 Gravity enabled=false\n    //! module 2 Drag enabled=0\n"
                                   "    //! module 3 Integrate enabled=00 junk foo=bar\n",
                               "name=A sort=true blend=AlphaBlend  capacity=12   mesh=m texture=t other=x")));
    EXPECT_FALSE(s.sort);
    EXPECT_EQ(s.blend, 1);
    EXPECT_EQ(s.capacity, 12u);
    EXPECT_EQ(s.mesh, "m");
    EXPECT_EQ(s.texture, "t");
    EXPECT_TRUE(s.Enabled(0));
    EXPECT_FALSE(s.Enabled(1));
    EXPECT_TRUE(s.Enabled(2));
    ParticleStack later;
    ASSERT_TRUE(later.LoadText(Doc("", "", "name=A name=B sort=1")));
    EXPECT_EQ(later.name, "B");
    EXPECT_TRUE(later.sort);
    ParticleStack defaults;
    ASSERT_TRUE(defaults.LoadText(Doc("", "", "x=1")));
    EXPECT_EQ(defaults.name, "Untitled");
    EXPECT_EQ(defaults.capacity, 4096u);
    EXPECT_EQ(defaults.ModuleCount(), 0u);
}

TEST(ParticleStackText, ParseFloatList) {
    const struct {
        const char* text;
        bool ok;
        std::vector<float> values;
    } cases[] = {
        {"1e3", true, {1000}},   {"1, -2.5 ,3", true, {1, -2.5f, 3}}, {"0.0000001", true, {1e-7f}},
        {"1,,2", false, {}},     {"1,", false, {}},                   {"", false, {}},
        {",1", false, {}},       {"1x", false, {}},                   {"1 2", false, {}},
        {"abc", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<float> out{42};
        EXPECT_EQ(ParticleStackText::ParseFloatList(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.values) << c.text;
        }
    }
    for (const char* list : {"1,,2", "1,", ""}) {
        ParticleStack s;
        EXPECT_FALSE(s.LoadText(Doc("", std::string("    //! module 1 Gravity p=") + list + "\n")));
        ASSERT_EQ(s.diagnostics.size(), 1u);
        EXPECT_EQ(s.diagnostics[0], (ParticleStackDiagnostic{6, std::string("malformed p= list '") + list + "'"}));
    }
    ParticleStack s;
    ASSERT_TRUE(s.LoadText(Doc("", "    //! module 1 Drag p=1e3\n")));
    EXPECT_EQ(s.params[0], 1000.0f);
    // Fewer values than the type has keep the defaults for the rest.
    ASSERT_TRUE(s.LoadText(Doc("", "    //! module 1 Gravity p=2\n")));
    EXPECT_EQ(s.params, (std::vector<float>{2, -9.81f, 0}));
}

// Every message of the reader and of the rebuild, each from one small document.
TEST(ParticleStackText, EveryMessageAtItsLine) {
    std::string many;
    for (int i = 1; i <= 65; ++i) many += "    //! module " + std::to_string(i) + " Integrate\n";
    std::string wide;
    for (int i = 1; i <= 17; ++i) wide += "    //! module " + std::to_string(i) + " ColourOverLife\n";
    const struct {
        std::string text;
        int32_t line;
        std::string message;
        bool parses;
    } cases[] = {
        {"", 1, "first line must be '//!qvparticle v1'", false},
        {"//!qvparticle v1\n", 2, "second line must start with '//! system '", false},
        {"//!qvparticle v1\n//! system\n", 2, "second line must start with '//! system '", false},
        {Doc("", "", "name=A flag"), 2, "system attribute 'flag' is not key=value", false},
        {Doc("", "", "name="), 2, "system name is empty", false},
        {Doc("", "", "capacity=-1"), 2, "capacity '-1' is not an integer", false},
        {Doc("", "", "capacity=4294967296"), 2, "capacity '4294967296' is not an integer", false},
        {Doc("", "", "blend=additive"), 2, "unknown blend mode 'additive'", false},
        {"//!qvparticle v1\n//! system name=A\n", 0, "missing '//! region spawn'", false},
        {"//!qvparticle v1\n//! system name=A\n//! region spawn\n", 3, "spawn region has no '//! endregion'", false},
        {"//!qvparticle v1\n//! system name=A\n//! region spawn\n//! endregion\n", 0, "missing '//! region update'", false},
        {"//!qvparticle v1\n//! system name=A\n//! region spawn\n//! endregion\n//! region update\n", 5,
         "update region has no '//! endregion'", false},
        {"//!qvparticle v1\n//! system name=A\n//! region update\n//! region spawn\n//! endregion\n//! endregion\n", 3,
         "update region must come after the spawn region", false},
        {Doc("    //! module 7\n", ""), 4, "module annotation needs an id and a type name", false},
        {Doc("    //! module 0 SpawnPoint\n", ""), 4, "module id '0' is not a positive integer", false},
        {Doc("    //! module x1 SpawnPoint\n", ""), 4, "module id 'x1' is not a positive integer", false},
        {Doc("    //! module 1000001 SpawnPoint\n", ""), 4, "module id '1000001' exceeds the maximum (1000000)", false},
        {Doc("    //! module 99999999999999999999 SpawnPoint\n", ""), 4,
         "module id '99999999999999999999' exceeds the maximum (1000000)", false},
        {Doc("    //! module 1000000 SpawnPoint\n", "    //! off p.age += 1.0;\n"), 7,
         "module id '1000001' exceeds the maximum (1000000)", false},
        {Doc("    //! module 3 \v\n", ""), 4, "module annotation has no type name", false},
        {Doc("    //! module 1 SpawnPoint p=1;2\n", ""), 4, "malformed p= list '1;2'", false},
        {Doc("    //! module 1 Gravity\n", ""), 4, "module 'Gravity' is a update module but appears in the spawn region",
         false},
        {Doc("", "    //! module 1 InitLife\n"), 6, "module 'InitLife' is a spawn module but appears in the update region",
         false},
        {Doc("    //! module 2 SpawnPoint\n", "    //! module 2 Drag\n"), 7, "duplicate module id 2", false},
        {Doc("", many), 0, "stack has 65 modules, cap is 64", true},
        {Doc("", wide), 0,
         "module params need more than 32 float4s of param block; reduce the stack or raise kParamVec4s", true},
        {Doc("", "", "capacity=0"), 0, "system capacity is 0 -- nothing can ever spawn", true},
    };
    for (const auto& c : cases) {
        ParticleStackParseResult parsed;
        {
            ParticleStack target;
            parsed = ParticleStackText::Parse(c.text, target);
        }
        EXPECT_EQ(parsed.ok, c.parses) << c.message;
        ParticleStack s;
        const std::string before = s.canonicalText;
        EXPECT_EQ(s.LoadText(c.text), c.parses) << c.message;
        ASSERT_EQ(s.diagnostics.size(), 1u) << c.message;
        EXPECT_EQ(s.diagnostics[0], (ParticleStackDiagnostic{c.line, c.message}));
        if (!c.parses) {
            EXPECT_EQ(s.ModuleCount(), 12u) << "a failed load keeps the stack: " << c.message;
            EXPECT_EQ(s.canonicalText, before);
        } else {
            std::string source = "x";
            const ParticleStackWriteResult g = s.GenerateHlsl(source);
            EXPECT_FALSE(g.ok);
            EXPECT_EQ(g.error, c.message);
            EXPECT_TRUE(source.empty());
        }
    }
}

TEST(ParticleStackText, ReaderRulesForModules) {
    // Edited code under a catalogue annotation is regenerated from the catalogue.
    ParticleStack edited;
    ASSERT_TRUE(edited.LoadText(Doc("", "    //! module 4 Gravity p=0,-1,0\n    p.vel += 99.0;\n")));
    EXPECT_EQ(edited.Text(edited.bodies[0]), "");
    EXPECT_NE(edited.canonicalText.find("    p.vel += qv_param[0].xyz * dt;\n"), std::string::npos);
    EXPECT_EQ(edited.canonicalText.find("99.0"), std::string::npos);

    // A type name in the wrong case makes a custom module, written back as "Custom".
    ParticleStack wrongCase;
    ASSERT_TRUE(wrongCase.LoadText(Doc("", "    //! module 4 gravity\n    p.vel.y -= 1.0;\n")));
    EXPECT_EQ(wrongCase.types[0], kParticleCustomType);
    EXPECT_EQ(wrongCase.Text(wrongCase.bodies[0]), "p.vel.y -= 1.0;");
    EXPECT_NE(wrongCase.canonicalText.find("    //! module 4 Custom\n    p.vel.y -= 1.0;\n"), std::string::npos);

    // Code before the first annotation is custom module 1; a later id 1 is a duplicate.
    ParticleStack lead;
    ASSERT_TRUE(lead.LoadText(Doc("", "    p.age += 0.5;\n    //! module 2 Integrate\n")));
    EXPECT_EQ(lead.ids, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(lead.types[0], kParticleCustomType);
    EXPECT_FALSE(lead.LoadText(Doc("", "    p.age += 0.5;\n    //! module 1 Integrate\n")));
    EXPECT_EQ(lead.diagnostics[0], (ParticleStackDiagnostic{7, "duplicate module id 1"}));

    // A comment before the second annotation joins the first module's note and is written
    // before the first annotation from then on.
    ParticleStack notes;
    ASSERT_TRUE(notes.LoadText(Doc("", "    // lead\n    //! module 1 Drag\n    // before two\n    //! module 2 Integrate\n")));
    EXPECT_EQ(notes.Text(notes.notes[0]), "// lead\n// before two");
    EXPECT_EQ(notes.notes[1].length, 0u);
    EXPECT_NE(notes.canonicalText.find("//! region update\n    // lead\n    // before two\n    //! module 1 Drag"),
              std::string::npos);
    // Comments of a region with no module are dropped.
    ParticleStack lonely;
    ASSERT_TRUE(lonely.LoadText(Doc("    // nothing here\n", "")));
    EXPECT_EQ(lonely.ModuleCount(), 0u);
    EXPECT_EQ(lonely.canonicalText.find("nothing"), std::string::npos);

    // Off lines belong to the body; a disabled custom module writes them back as off lines.
    ParticleStack off;
    ASSERT_TRUE(off.LoadText(Doc("", "    //! module 3 Custom enabled=0\n    //! off p.age = 0.0;\n    //! off   x();\n")));
    EXPECT_EQ(off.Text(off.bodies[0]), "p.age = 0.0;\nx();");
    EXPECT_NE(off.canonicalText.find("    //! module 3 Custom enabled=0\n    //! off p.age = 0.0;\n    //! off x();\n"),
              std::string::npos);
    // A live body line that starts like a comment keeps its place in the body.
    ParticleStack live;
    ASSERT_TRUE(live.LoadText(Doc("", "    //! module 3 Custom\n    //! off // kept\n    a();\n")));
    EXPECT_EQ(live.Text(live.bodies[0]), "// kept\na();");
    ParticleStack again;
    ASSERT_TRUE(again.LoadText(live.canonicalText));
    EXPECT_EQ(again.Text(again.bodies[0]), "// kept\na();");
    EXPECT_EQ(again.key, live.key);
    // A carriage return after the off prefix is dropped like the blanks (found by the fuzzer:
    // written as code, the line read back as a note and the key changed).
    ParticleStack cr;
    ASSERT_TRUE(cr.LoadText(Doc("", "    p.a = 1.0;\n    //! off \t\r\t// kept\n    //! off \vb();\n")));
    EXPECT_EQ(cr.Text(cr.bodies[0]), "p.a = 1.0;\n// kept\n\vb();");
    ParticleStack crAgain;
    ASSERT_TRUE(crAgain.LoadText(cr.canonicalText));
    EXPECT_EQ(crAgain.Text(crAgain.bodies[0]), cr.Text(cr.bodies[0]));
    EXPECT_EQ(crAgain.key, cr.key);
    // Other marker lines inside a region are ordinary lines.
    ParticleStack markers;
    ASSERT_TRUE(markers.LoadText(Doc("    //! module 1 SpawnPoint\n    //! region spawn\n", "")));
    EXPECT_EQ(markers.Text(markers.notes[0]), "//! region spawn");
}

TEST(ParticleStackText, DocumentTextsAreKept) {
    const std::string doc =
        "//!qvparticle v1\n//! system name=T\nfloat Wobble(float x) { return sin(x); }\n  // keep\n"
        "//! region spawn\n    //! module 1 SpawnPoint\n//! endregion\nstatic const float kInterlude = 1.0;\n"
        "//! region update\n    //! module 2 Custom\n    p.vel.x += Wobble(p.age) * dt;\n//! endregion\n"
        "float Epilogue() { return 2.0; }\n";
    ParticleStack s;
    ASSERT_TRUE(s.LoadText(doc));
    EXPECT_EQ(s.prologue, "float Wobble(float x) { return sin(x); }\n  // keep");
    EXPECT_EQ(s.interlude, "static const float kInterlude = 1.0;");
    EXPECT_EQ(s.epilogue, "float Epilogue() { return 2.0; }");
    EXPECT_NE(s.canonicalText.find("//! system name=T capacity=4096 blend=Additive sort=0 mesh= texture=\n"
                                   "float Wobble(float x) { return sin(x); }\n  // keep\n//! region spawn\n"),
              std::string::npos);
    EXPECT_NE(s.canonicalText.find("//! endregion\nstatic const float kInterlude = 1.0;\n//! region update\n"),
              std::string::npos);
    const std::string tail = "//! endregion\nfloat Epilogue() { return 2.0; }\n";
    EXPECT_EQ(s.canonicalText.substr(s.canonicalText.size() - tail.size()), tail);
    ParticleStack back;
    ASSERT_TRUE(back.LoadText(s.canonicalText));
    EXPECT_EQ(back.canonicalText, s.canonicalText);

    std::string source;
    const ParticleStackWriteResult g = s.GenerateHlsl(source);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_NE(source.find("float Wobble(float x)"), std::string::npos);
    EXPECT_EQ(source.find("kInterlude"), std::string::npos);
    EXPECT_EQ(source.find("Epilogue"), std::string::npos);
    std::string log;
    EXPECT_TRUE(ParticleFixture::GlslangCompiles(source, "CSParticleSimulate", &log)) << log << source;
}

TEST(ParticleStackText, KernelSourceOfTheDefaultStack) {
    ParticleStack s;
    std::string source;
    const ParticleStackWriteResult g = s.GenerateHlsl(source);
    ASSERT_TRUE(g.ok);
    EXPECT_TRUE(g.text.empty());
    EXPECT_EQ(g.key, s.PermutationKey());
    EXPECT_EQ(g.layout, s.ComputeParamLayout());
    const std::vector<std::string> lines = Lines(source);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[0], "// GENERATED from a .qvparticle stack -- do not edit.");
    EXPECT_EQ(lines[1], "#include \"Particle.hlsli\"");
    EXPECT_EQ(lines[2], "#include \"ParticleCounterWords.hlsli\"");
    EXPECT_EQ(lines[3], "#include \"ParticleBindings.hlsli\"");
    EXPECT_EQ(lines[4], "void QvSpawnModules(inout QvParticle p, inout uint rs, float3 qv_emitterPos)");
    EXPECT_EQ(lines[5], "{");
    EXPECT_EQ(lines[6], "    //! module 1 SpawnSphere p=0.000000,0.000000,0.000000,1.000000");
    EXPECT_EQ(lines.back(), "#include \"ParticleEntry.hlsli\"");
    EXPECT_NE(source.find("}\nvoid QvUpdateModules(inout QvParticle p, float dt)\n{\n    //! module 6 Gravity"),
              std::string::npos);
    for (const char* entry : {"CSParticleEmit", "CSParticleEmitFixup", "CSParticleSimulate"}) {
        std::string log;
        EXPECT_TRUE(ParticleFixture::GlslangCompiles(source, entry, &log)) << entry << "\n" << log;
    }
    // A broken custom module is a compile error, so the judge is not blind.
    s.AddCustomModule("p.vel += undefinedThing;", 1);
    s.GenerateHlsl(source);
    EXPECT_FALSE(ParticleFixture::GlslangCompiles(source, "CSParticleSimulate", nullptr));
}

TEST(ParticleStackText, DisabledModulesInTheKernelSource) {
    ParticleStack s;
    const uint32_t off = s.AddCustomModule("p.vel += undefinedThing;\np.age = 0.0;", 1);
    s.SetModuleEnabled(off, false);
    s.SetModuleEnabled(6, false);
    std::string source;
    ASSERT_TRUE(s.GenerateHlsl(source).ok);
    EXPECT_NE(source.find("    //! module 13 Custom enabled=0\n    //! off p.vel += undefinedThing;\n"
                          "    //! off p.age = 0.0;\n"),
              std::string::npos);
    EXPECT_NE(source.find("    //! module 6 Gravity enabled=0 p=0.000000,-9.810000,0.000000\n    //! module 7 Drag"),
              std::string::npos);
    std::string log;
    EXPECT_TRUE(ParticleFixture::GlslangCompiles(source, "CSParticleSimulate", &log)) << log;
}

// A misspelt type still reads (as a Custom module) but its author is told once, by line;
// "Custom" and catalogue names are not told.
TEST(ParticleStackText, LoadFileNamesAMisspeltModuleType) {
    const std::string path = testing::TempDir() + "/qvparticle_typo_" + std::to_string(getpid()) + ".qvparticle";
    std::ofstream(path, std::ios::binary)
        << Doc("", "    //! module 4 Gravty\n    //! module 5 Custom\n    p.age += 1.0;\n    //! module 6 Drag\n");
    ParticleStack s;
    bool loaded = false;
    const std::string log = QvTest::CaptureLog([&] { loaded = s.LoadFile(path); });
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(s.types[0], kParticleCustomType);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"[Particles] " + path +
                                       ":6: module type 'Gravty' names no catalogue type; it is read as a Custom "
                                       "module of the code below it"});
    EXPECT_EQ(s.notices.size(), 1u);
    EXPECT_TRUE(s.LoadText(Doc("", "    //! module 5 Custom\n    p.age += 1.0;\n")));
    EXPECT_TRUE(s.notices.empty());
}

TEST(ParticleStackText, LoadFile) {
    const std::string path = testing::TempDir() + "/qvparticle_load_" + std::to_string(getpid()) + ".qvparticle";
    ParticleStack written;
    written.name = "FromFile";
    written.Rebuild();
    std::ofstream(path, std::ios::binary) << written.canonicalText;
    ParticleStack s;
    ASSERT_TRUE(s.LoadFile(path));
    EXPECT_EQ(s.name, "FromFile");
    EXPECT_EQ(s.filePath, path);
    EXPECT_EQ(s.fileText, written.canonicalText);
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.LoadFile(path));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.diagnostics[0], (ParticleStackDiagnostic{1, "first line must be '//!qvparticle v1'"}));
    EXPECT_EQ(s.name, "FromFile");
}

}  // namespace
