/*
 * Table-driven checks of the small readers that turn scene text into ids, numbers, textures and
 * list lookups. Most follow one contract: a reader returns whether the text was accepted and
 * leaves its output alone when it was not, which the tests prove by presetting the output to a
 * value no case expects. Position-based readers build on this, falling back to a default for
 * empty, missing or unreadable entries. Texture lookups go through a counting source, so a test
 * sees both the result and whether the source was asked at all.
 */
#include "Scene/SceneValues.h"

#include "Assets/ImportedMaterial.h"
#include "Assets/Sidecar.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Oskeldar::Quorvane {
namespace {

TEST(SceneNames, PhysicsMaterialsFoldAsciiCaseAndNeedEqualLength) {
    // In the last case the o-umlaut takes two bytes, so the name is five bytes long and can't
    // match "rock". The literal is split there because the hex escape would otherwise take the
    // following c as another digit.
    const struct { const char* name; bool ok; uint32_t id; } cases[] = {
        {"Rock", true, 1}, {"ROCK", true, 1}, {"rock", true, 1}, {"rocks", false, 0}, {"roc", false, 0},
        {"default", true, 0}, {"wood", true, 2}, {"Metal", true, 3}, {"rubber", true, 4}, {"ice", true, 5},
        {"glass", true, 6}, {"dirt", true, 7}, {"CLOTH", true, 8}, {"", false, 0}, {"r\xC3\xB6" "ck", false, 0},
    };
    for (const auto& c : cases) {
        // No material has id 99, so finding it afterwards shows that a refused name wrote nothing.
        uint32_t id = 99;
        EXPECT_EQ(Scene::PhysicsMaterialId(c.name, id), c.ok) << c.name;
        EXPECT_EQ(id, c.ok ? c.id : 99u) << c.name;
    }
}

TEST(SceneNames, CsgOperations) {
    // Whole words count: "sub" is a prefix of an operation and "adds" extends one, and both are
    // refused.
    const struct { const char* name; bool ok; uint8_t id; } cases[] = {
        {"add", true, 0}, {"Subtract", true, 1}, {"INTERSECT", true, 2}, {"sub", false, 0}, {"", false, 0},
        {"adds", false, 0},
    };
    for (const auto& c : cases) {
        uint8_t id = 99;
        EXPECT_EQ(Scene::ParseCsgOp(c.name, id), c.ok) << c.name;
        EXPECT_EQ(id, c.ok ? c.id : 99) << c.name;
    }
}

// Ids 0 to 7 belong to the built-in names and 8 to 63 to custom ones, which are stored in the
// config in order of first use. That leaves room for 56 custom sounds.
TEST(SceneNames, ImpactSoundsBuiltInThenCustomUntilTheIdSpaceEnds) {
    ImpactAudio2DBlock config;
    int16_t id = -1;
    const char* builtIn[] = {"thud", "knock", "clack", "clank", "shatter", "bounce", "thump", "Muffle"};
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(Scene::ImpactSoundId(builtIn[i], config, id));
        EXPECT_EQ(id, i);
    }
    // Resolving a built-in name must not use up a custom slot.
    EXPECT_TRUE(config.customSounds.empty());
    ASSERT_TRUE(Scene::ImpactSoundId("Boom", config, id));
    EXPECT_EQ(id, 8);
    ASSERT_TRUE(Scene::ImpactSoundId("Boom", config, id));
    EXPECT_EQ(id, 8);
    // Custom names fold case as well, so this finds the existing entry and the list keeps its one
    // spelling.
    ASSERT_TRUE(Scene::ImpactSoundId("boom", config, id));
    EXPECT_EQ(id, 8);
    ASSERT_EQ(config.customSounds, std::vector<std::string>{"Boom"});  // as first written
    // "Boom" already holds id 8, so s1 gets 9 and s55 gets 63, the last id there is.
    for (int n = 1; n < 56; ++n) {
        ASSERT_TRUE(Scene::ImpactSoundId("s" + std::to_string(n), config, id));
        EXPECT_EQ(id, 8 + n);
    }
    id = -1;
    EXPECT_FALSE(Scene::ImpactSoundId("fiftyseventh", config, id));
    EXPECT_EQ(id, -1);
    // The refused name was not stored either; the list still holds "Boom" and s1 to s55.
    EXPECT_EQ(config.customSounds.size(), 56u);
    // A full list blocks new names but not lookups: "S55" folds to s55 and gives 8 + 55 = 63.
    ASSERT_TRUE(Scene::ImpactSoundId("S55", config, id));  // known names still resolve
    EXPECT_EQ(id, 63);
    EXPECT_FALSE(Scene::ImpactSoundId("", config, id));
}

// Unlike the material, operation and sound names, these keys are compared byte for byte, so a
// capital or a trailing blank makes a different key.
TEST(SceneNames, TierDefaultAndPhysicsBodyKeysAreExact) {
    EXPECT_TRUE(Scene::IsTierDefault("tierdefault"));
    EXPECT_TRUE(Scene::IsTierDefault("default"));
    EXPECT_FALSE(Scene::IsTierDefault("Default"));
    EXPECT_FALSE(Scene::IsTierDefault("default "));
    for (const char* k : {"Collider2D", "PhysicsBody2D", "PhysicsMaterialOverride2D"}) EXPECT_TRUE(Scene::IsPhysicsBodyKey(k));
    for (const char* k : {"collider2D", "PhysicsBody", "", "Joint2D"}) EXPECT_FALSE(Scene::IsPhysicsBodyKey(k));
}

TEST(SceneReaders, ValueTable) {
    // A number is read from the front and the rest ignored: "2.5abc" gives 2.5, "1,5" stops at the
    // comma with 1, and "0x" without hex digits gives the 0 before the x. "1e99" overflows to
    // infinity, which ReadFloat accepts and ReadFiniteFloat refuses.
    const struct { const char* text; bool ok; bool finite; float value; } cases[] = {
        {"1e3", true, true, 1000.0f},   {"2.5abc", true, true, 2.5f}, {"0x1p3", true, true, 8.0f},
        {" \t-4.25", true, true, -4.25f}, {"+7", true, true, 7.0f},   {"inf", true, false, INFINITY},
        {"-Infinity", true, false, -INFINITY}, {"nan", true, false, NAN}, {"", false, false, 0},
        {"abc", false, false, 0},       {"-", false, false, 0},       {" ", false, false, 0},
        {".5", true, true, 0.5f},       {"1e99", true, false, INFINITY}, {"0x", true, true, 0.0f},
        {"--1", false, false, 0},       {"+-1", false, false, 0},     {"1,5", true, true, 1.0f},
    };
    for (const auto& c : cases) {
        // One output per reader, since for text such as "inf" one of them writes and the other
        // must not.
        float v = 123.0f, f = 123.0f;
        ASSERT_EQ(Scene::ReadFloat(c.text, v), c.ok) << c.text;
        EXPECT_EQ(Scene::ReadFiniteFloat(c.text, f), c.ok && c.finite) << c.text;
        // NaN never compares equal to itself, so it needs a branch of its own before the plain
        // comparison.
        if (!c.ok) EXPECT_EQ(v, 123.0f) << c.text;
        else if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(v)) << c.text;
        else EXPECT_EQ(v, c.value) << c.text;
        // Covers both ways to be refused: text that is no number, and a number that isn't finite.
        if (!(c.ok && c.finite)) EXPECT_EQ(f, 123.0f) << c.text;
        else EXPECT_EQ(f, c.value) << c.text;
    }
}

TEST(SceneReaders, UnsignedTable) {
    // Stricter than the float reader: digits only, with no sign, blank or trailing text. The limit
    // applies to the value and not to the length, so a long run of zeros before a 7 still reads as
    // 7, while 4294967296, one above the 32-bit maximum, fails.
    const struct { const char* text; bool ok; uint32_t value; } cases[] = {
        {"42", true, 42}, {"0042", true, 42}, {"+42", false, 0}, {" 42", false, 0}, {"42 ", false, 0},
        {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"", false, 0}, {"-1", false, 0},
        {"00000000000000000000007", true, 7}, {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 5;
        EXPECT_EQ(Scene::ReadUnsigned(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 5u) << c.text;
    }
}

TEST(SceneReaders, ListPositions) {
    // Six entries, so index 5 is the last one and index 6 the first that is missing.
    const Scene::ValueList values{"1.5", "", "x", "1e99", "inf", "2"};
    EXPECT_EQ(Scene::TextAt(values, 2), "x");
    EXPECT_EQ(Scene::TextAt(values, 9), "");
    Scene::FloatStatus s{};
    EXPECT_EQ(Scene::FloatAt(values, 0, 7.0f, &s), 1.5f);
    EXPECT_EQ(s, Scene::FloatStatus::Read);
    // An empty entry means the value was left out and reports Defaulted; text that can't be read
    // gives the same 7 but reports NotANumber, so a caller can tell the two apart.
    EXPECT_EQ(Scene::FloatAt(values, 1, 7.0f, &s), 7.0f);
    EXPECT_EQ(s, Scene::FloatStatus::Defaulted);
    EXPECT_EQ(Scene::FloatAt(values, 6, 7.0f, &s), 7.0f);
    EXPECT_EQ(s, Scene::FloatStatus::Defaulted);
    EXPECT_EQ(Scene::FloatAt(values, 2, 7.0f, &s), 7.0f);
    EXPECT_EQ(s, Scene::FloatStatus::NotANumber);
    EXPECT_EQ(Scene::FloatAt(values, 3, 7.0f, &s), 7.0f);  // beyond the float range
    EXPECT_EQ(s, Scene::FloatStatus::NotANumber);
    EXPECT_EQ(Scene::FloatAt(values, 4, 7.0f, &s), INFINITY);  // a spelled infinity is in range
    EXPECT_EQ(s, Scene::FloatStatus::Read);
    // Same rules without the status: a readable entry gives its value and everything else tried
    // here gives the fallback.
    EXPECT_EQ(Scene::FloatAtOr(values, 5, 7.0f), 2.0f);
    EXPECT_EQ(Scene::FloatAtOr(values, 2, 7.0f), 7.0f);
    EXPECT_EQ(Scene::FloatAtOr(values, 1, 7.0f), 7.0f);
    EXPECT_EQ(Scene::FloatAtOr(values, 60, 7.0f), 7.0f);
}

class SceneWarnReaders : public QvTest::TempDirTest {};

TEST_F(SceneWarnReaders, NotANumberKeepsTheDefaultWithOneWarning) {
    // "1e40" is a proper number but lies above the largest float, about 3.4e38, so it is warned
    // about like "x1".
    const Scene::ValueList values{"1.5", "x1", "", "1e40"};
    EXPECT_EQ(Scene::FloatAtOrWarn(values, 0, 7.0f, "Spin", "Crate"), 1.5f);
    EXPECT_EQ(Scene::FloatAtOrWarn(values, 1, 7.0f, "Spin", "Crate"), 7.0f);
    EXPECT_EQ(Scene::FloatAtOrWarn(values, 2, 7.0f, "Spin", "Crate"), 7.0f);  // empty: silent
    EXPECT_EQ(Scene::FloatAtOrWarn(values, 9, 7.0f, "Spin", "Crate"), 7.0f);  // missing: silent
    // With an empty object name the warning drops its "on '...'" part, as the second expected
    // message shows.
    EXPECT_EQ(Scene::FloatAtOrWarn(values, 3, 2.0f, "Physics2D", ""), 2.0f);
    std::vector<std::string> warns;
    // Other levels are skipped and the seven characters of "[WARN] " are cut off, so the
    // comparison covers the number, the order and the wording of the warnings.
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] ", 0) == 0) warns.push_back(m.substr(7));
    const std::vector<std::string> want = {"-Spin on 'Crate': 'x1' is not a number -- keeping the default",
                                           "-Physics2D: '1e40' is not a number -- keeping the default"};
    EXPECT_EQ(warns, want);
}

// A texture source that records how often it was asked and for which uuid.
struct CountingTextures : SceneTextureSource {
    int calls = 0;
    uint64_t last = 0;
    Texture* TextureByUuid(uint64_t uuid) override {
        ++calls;
        last = uuid;
        // The result merely has to be non-null. It points at this object's own field and is not a
        // real texture, so tests may compare it with null but must not dereference it.
        return reinterpret_cast<Texture*>(&last);
    }
};

TEST(SceneReaders, TextureValues) {
    CountingTextures source;
    // Entries are hexadecimal: "1f00a" reaches the source as 0x1f00a. "0", an empty entry and a
    // missing one give null without a call.
    const Scene::ValueList values{"0", "", "1f00a", "00"};
    EXPECT_EQ(Scene::TextureAt(values, 0, source), nullptr);
    EXPECT_EQ(Scene::TextureAt(values, 1, source), nullptr);
    EXPECT_EQ(Scene::TextureAt(values, 4, source), nullptr);
    EXPECT_EQ(source.calls, 0);
    EXPECT_NE(Scene::TextureAt(values, 2, source), nullptr);
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(source.last, 0x1f00aull);
    EXPECT_EQ(Scene::TextureAt(values, 3, source), nullptr);  // uuid 0 names no asset either
    EXPECT_EQ(source.calls, 1);
    EXPECT_NE(Scene::TextureAt({" 2a"}, 0, source), nullptr);  // blanks after the comma
    EXPECT_EQ(source.last, 0x2aull);
    EXPECT_EQ(Scene::TextureAt({"zz"}, 0, source), nullptr);
    // "zz" has no hex digit to read, so the count stays at the two calls made for 1f00a and 2a.
    EXPECT_EQ(source.calls, 2);
}

// Looks a parameter up by exact name and asks the source for its uuid. The first parameter of that
// name decides, even if it turns out to be unusable.
TEST(SceneReaders, MaterialTextureParameters) {
    ImportedMaterial material;
    material.shader = "Lit";
    auto add = [&](const char* name, uint32_t kind, uint64_t uuid) {
        ImportedMaterialParameter p;
        p.name = name;
        p.kind = kind;
        p.uuid = uuid;
        material.parameters.push_back(p);
    };
    add("baseColor", 1, 0x11);
    add("normalMap", kMaterialParameterTexture, 0xA1);
    add("normalMap", kMaterialParameterTexture, 0xA2);  // only the first of a name counts
    add("occlusionMap", 1, 0xB1);                      // not a texture
    // Never reached: the entry before it has the same name and isn't a texture, so "occlusionMap"
    // gives null instead of falling through to 0xB2.
    add("occlusionMap", kMaterialParameterTexture, 0xB2);
    add("emissiveMap", kMaterialParameterTexture, 0);  // no texture assigned
    add("metallicRoughnessMap", kMaterialParameterTexture, 0xC1);
    const struct {
        const char* name;
        uint64_t uuid;  // 0: none, and the source is not asked
    } cases[] = {{"normalMap", 0xA1}, {"metallicRoughnessMap", 0xC1}, {"occlusionMap", 0}, {"emissiveMap", 0},
                 {"NormalMap", 0},   {"normalMap ", 0},              {"baseColor", 0},    {"", 0}};
    for (const auto& c : cases) {
        // A new source for each case keeps the call count at 0 or 1.
        CountingTextures source;
        Texture* t = Scene::MaterialTextureParameter(material, c.name, source);
        EXPECT_EQ(t != nullptr, c.uuid != 0) << c.name;
        EXPECT_EQ(source.calls, c.uuid != 0 ? 1 : 0) << c.name;
        EXPECT_EQ(source.last, c.uuid) << c.name;  // a fresh source keeps 0 unless asked
    }
    CountingTextures source;
    EXPECT_EQ(Scene::MaterialTextureParameter(ImportedMaterial{}, "normalMap", source), nullptr);
    EXPECT_EQ(source.calls, 0);
}

TEST(SceneReaders, Unescape) {
    // Just %2C, in either case, and %25 are decoded; other percent signs stay as written, even in
    // "%41B". Decoding is a single pass, so "%252C" becomes "%2C" and is not decoded again to a
    // comma.
    const struct { const char* in; const char* out; } cases[] = {
        {"warm%2Cteal.png", "warm,teal.png"}, {"a%2c%25b", "a,%b"}, {"100%", "100%"}, {"50%x", "50%x"},
        {"%", "%"}, {"%2", "%2"}, {"%2C", ","}, {"%%2C", "%,"}, {"%41B", "%41B"}, {"", ""},
        {"%252C", "%2C"},
    };
    for (const auto& c : cases) EXPECT_EQ(Scene::UnescapeValue(c.in), c.out) << c.in;
}

// The tree is passed as mutable because looking up a key that isn't there inserts an empty node
// for it. Code that later iterates over the children will meet that node.
TEST(SceneTree, ListContainsAddsTheMissingChild) {
    SidecarTree root = Sidecar::Parse("tags:\n  -alpha\n  -beta\n");
    EXPECT_TRUE(Scene::ListContains(root, "tags", "beta"));
    // Items must match in full and in case; part of "beta" isn't enough.
    EXPECT_FALSE(Scene::ListContains(root, "tags", "bet"));
    EXPECT_FALSE(Scene::ListContains(root, "tags", "Beta"));
    ASSERT_EQ(root.children.count("missing"), 0u);
    EXPECT_FALSE(Scene::ListContains(root, "missing", "alpha"));
    ASSERT_EQ(root.children.count("missing"), 1u);
    const SidecarTree& added = root.children.at("missing");
    EXPECT_TRUE(added.children.empty());
    EXPECT_TRUE(added.items.empty());
    EXPECT_TRUE(added.value.empty());
}

}  // namespace
}  // namespace Oskeldar::Quorvane
