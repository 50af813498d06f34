// The module catalogue: lookup, blend and region names, snippet expansion, the table's
// invariants, and every HLSL snippet compiled by glslang inside a one-module stack.
#include <set>

#include <gtest/gtest.h>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticleStackText.h"
#include "ParticleFixture.h"

using namespace Oskeldar::Quorvane;

namespace {

// Pins the module table and the functions that read it, using tables of cases and loops over the
// entries. Several checks address modules by index, so reordering or inserting entries breaks them
// as well as changing a text. The tests build on each other in meaning: names lead to indices,
// entries obey size and region rules, snippets expand to parameter slots, and finally each module
// goes through ParticleStack into source that glslang has to accept. That last step starts an
// external glslangValidator process, so the tool must be on the path.
TEST(ParticleCatalog, FindIsExactAndCaseSensitive) {
    const struct {
        const char* name;
        uint16_t index;
    } cases[] = {
        {"SpawnPoint", 0},     {"Gravity", 9},           {"CentralGravity", 22}, {"FadeOverLife", 18},
        {"gravity", 0xFFFF},   {"Gravity ", 0xFFFF},     {" Gravity", 0xFFFF},   {"", 0xFFFF},
        {"Custom", 0xFFFF},    {"SpawnSpher", 0xFFFF},   {"GRAVITY", 0xFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(ParticleModuleCatalog::Find(c.name), c.index) << c.name;
    EXPECT_EQ(ParticleModuleCatalog::Count(), 23);
    // Looking up each name must lead back to its own index, which also fails if an earlier entry
    // has the same name.
    for (uint16_t i = 0; i < ParticleModuleCatalog::kCount; ++i)
        EXPECT_EQ(ParticleModuleCatalog::Find(ParticleModuleCatalog::Table()[i].name), i);
}

TEST(ParticleCatalog, TableKeepsItsInvariants) {
    // The region is compared with this separate list, so a new spawn module has to be added here
    // too; names not listed are expected in update.
    const char* spawn[] = {"SpawnPoint", "SpawnSphere", "SpawnBox", "InitVelocityCone", "InitVelocityRandom",
                           "InitLife", "InitSize", "InitColour", "InitRotationRandom", "SpawnOrbitRing"};
    std::set<std::string_view> spawnNames(std::begin(spawn), std::end(spawn));
    std::set<std::string_view> names;
    for (const ParticleModuleType& t : ParticleModuleCatalog::Table()) {
        EXPECT_TRUE(names.insert(t.name).second) << t.name;
        // Four parameters share one float4, rounded up: 6 or 7 parameters take 2, and none takes
        // 0.
        EXPECT_EQ(t.float4Count, (t.paramCount + 3) / 4) << t.name;
        EXPECT_LE(t.paramCount, 16);
        EXPECT_EQ(t.region, spawnNames.count(t.name) ? 0 : 1) << t.name;
        // Unused default slots must stay zero up to the sixteenth.
        for (uint16_t j = t.paramCount; j < 16; ++j) EXPECT_EQ(t.paramDefaults[j], 0.0f);
        for (uint16_t j = 0; j < t.paramCount; ++j) EXPECT_FALSE(t.paramNames[j].empty()) << t.name;
        // Update snippets have no random state; spawn snippets have no time step.
        if (t.region == 1) {
            EXPECT_EQ(t.hlsl.find("(rs"), std::string_view::npos) << t.name;
        }
        if (t.region == 0) {
            // This looks for the bare letters, so a spawn snippet cannot use a name such as width
            // either.
            EXPECT_EQ(t.hlsl.find("dt"), std::string_view::npos) << t.name;
        }
        // A snippet reaches no parameter slot beyond its own.
        for (size_t at = t.hlsl.find("$v"); at != std::string_view::npos; at = t.hlsl.find("$v", at + 1))
            EXPECT_LT(t.hlsl[at + 2] - '0', t.float4Count) << t.name;
        EXPECT_FALSE(t.description.empty());
    }
    // Parameter 3 is the w of the first float4, which is where the cone snippet reads its angle.
    const auto& cone = ParticleModuleCatalog::Table()[3];
    EXPECT_EQ(cone.paramCount, 6);
    EXPECT_FLOAT_EQ(cone.paramDefaults[3], 0.3f);
    EXPECT_EQ(cone.paramNames[3], "Angle (rad)");
    // Parameter 1 is the y of Gravity's vector, so the default pulls down the y axis.
    EXPECT_FLOAT_EQ(ParticleModuleCatalog::Table()[9].paramDefaults[1], -9.81f);
    EXPECT_EQ(ParticleModuleCatalog::Table()[21].paramCount, 7);
    EXPECT_EQ(ParticleModuleCatalog::Table()[8].float4Count, 0);
    // The entries that share one text for both languages.
    for (uint16_t i : {0, 7, 9, 10, 12, 14})
        EXPECT_EQ(ParticleModuleCatalog::Table()[i].wgsl, ParticleModuleCatalog::Table()[i].hlsl) << i;
    // These need a separate WGSL text. The two lists name 14 of the 23 entries; the others are not
    // pinned either way.
    for (uint16_t i : {1, 2, 3, 13, 15, 19, 21, 22})
        EXPECT_NE(ParticleModuleCatalog::Table()[i].wgsl, ParticleModuleCatalog::Table()[i].hlsl) << i;
}

TEST(ParticleCatalog, BlendAndRegionNames) {
    const struct {
        const char* text;
        bool found;
        uint8_t mode;
    } cases[] = {{"Additive", true, 0}, {"AlphaBlend", true, 1}, {"additive", false, 0}, {"", false, 0},
                 {"Alphablend", false, 0}, {"AlphaBlend ", false, 0}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so BlendFromName must write the flag on
        // success and on failure.
        bool found = !c.found;
        const uint8_t mode = ParticleModuleCatalog::BlendFromName(c.text, found);
        EXPECT_EQ(found, c.found) << c.text;
        // The mode returned for an unknown name is not checked; callers have to look at the flag.
        if (c.found) {
            EXPECT_EQ(mode, c.mode) << c.text;
        }
    }
    EXPECT_EQ(ParticleModuleCatalog::BlendName(0), "Additive");
    EXPECT_EQ(ParticleModuleCatalog::BlendName(1), "AlphaBlend");
    EXPECT_EQ(ParticleModuleCatalog::BlendName(2), "?");
    EXPECT_EQ(ParticleModuleCatalog::RegionName(0), "spawn");
    EXPECT_EQ(ParticleModuleCatalog::RegionName(1), "update");
    EXPECT_EQ(ParticleModuleCatalog::RegionName(7), "?");
}

// $id becomes the module id and $v with a number becomes that offset from the module's first slot:
// $v12 at slot 3 gives qv_param[15], and $v007 at slot 1 gives qv_param[8]. A dollar sign that
// starts neither stays as it is, so $$id with id 42 gives $42.
TEST(ParticleCatalog, ExpandSnippetReplacesPlaceholders) {
    const auto& table = ParticleModuleCatalog::Table();
    const std::string cone = ParticleModuleCatalog::ExpandSnippet(table[3].hlsl, 3, 1, 0);
    const struct {
        std::string_view snippet;
        uint32_t id, slot;
        // Flavour 0 names the parameter array directly; flavour 1 reaches it through
        // QvParticleParams.
        int flavour;
        std::string_view expected;
    } cases[] = {
        {table[9].hlsl, 7, 5, 0, "p.vel += qv_param[5].xyz * dt;"},
        {table[9].hlsl, 7, 5, 1, "p.vel += QvParticleParams.qv_param[5].xyz * dt;"},
        {"$v12.x", 1, 3, 0, "qv_param[15].x"},
        {"$v0$v1", 1, 30, 0, "qv_param[30]qv_param[31]"},
        {"a$x b$", 4, 0, 0, "a$x b$"},
        {"$i $v $vx $$id", 42, 0, 0, "$i $v $vx $42"},
        {"x$id$id", 9, 0, 0, "x99"},
        {"$v007", 2, 1, 0, "qv_param[8]"},
        {"", 1, 0, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParticleModuleCatalog::ExpandSnippet(c.snippet, c.id, c.slot, c.flavour), c.expected) << c.snippet;
    // The id in cd3 keeps the local variable distinct between instances, and the cone's two float4
    // land in slots 1 and 2.
    EXPECT_EQ(cone.substr(cone.find('\n') + 1), "p.vel = cd3 * QvRandRange(rs, qv_param[2].x, qv_param[2].y);");
    EXPECT_EQ(cone.substr(0, cone.find('\n')), "float3 cd3 = QvConeDir(rs, qv_param[1].xyz, qv_param[1].w);");
    // No placeholder survives an expansion of a table snippet.
    for (const ParticleModuleType& t : table)
        for (std::string_view text : {t.hlsl, t.wgsl})
            EXPECT_EQ(ParticleModuleCatalog::ExpandSnippet(text, 11, 4, 1).find('$'), std::string::npos) << t.name;
}

// Each catalogue type alone in a stack, in its own region, compiles in every entry point.
TEST(ParticleCatalog, EverySnippetCompilesThroughGlslang) {
    for (uint16_t type = 0; type < ParticleModuleCatalog::kCount; ++type) {
        ParticleStack stack;
        stack.Clear();
        stack.AddModule(type);
        stack.AddModule(type);  // two instances share a function body
        std::string source;
        // A stack that cannot generate source ends the whole test, while a failed compile below is
        // recorded and the loop goes on to the next entry point.
        ASSERT_TRUE(stack.GenerateHlsl(source).ok);
        for (const char* entry : {"CSParticleEmit", "CSParticleSimulate"}) {
            std::string log;
            // The compiler log and the full source are added to the failure, since the fixture
            // deletes its temporary file.
            EXPECT_TRUE(ParticleFixture::GlslangCompiles(source, entry, &log))
                << ParticleModuleCatalog::Table()[type].name << " " << entry << "\n" << log << "\n" << source;
        }
    }
}

}  // namespace
