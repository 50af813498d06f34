// The stack object: the default stack, id rules, the parameter layout over tables of
// stacks, the permutation key against an independent FNV-1a, and the parameter block.
#include <gtest/gtest.h>

#include "Particles/ParticleModuleCatalog.h"
#include "Particles/ParticleStack.h"
#include "Particles/ParticleStackText.h"

using namespace Oskeldar::Quorvane;

namespace {

// Marks a row without a slot in the expected tables: it has no parameters, is disabled, or did not
// fit.
constexpr uint16_t N = kParticleNoSlot;

// Reads bytes as unsigned char, so values above 0x7F are not sign-extended into the upper bits of
// the hash.
uint64_t Fnv(const std::string& text) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// A new stack already holds the twelve default modules, so it is cleared to let a test count rows
// from 0 and ids from 1.
ParticleStack Empty() {
    ParticleStack s;
    s.Clear();
    return s;
}

TEST(ParticleStack, NewStackIsTheDefaultStack) {
    ParticleStack s;
    ASSERT_EQ(s.ModuleCount(), 12u);
    // Indices into the catalogue table. The first five rows are spawn modules (region 0), the
    // other seven update modules (region 1).
    const uint16_t types[] = {1, 3, 5, 6, 8, 9, 10, 14, 15, 16, 17, 18};
    for (uint32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(s.ids[i], i + 1);
        EXPECT_EQ(s.types[i], types[i]);
        EXPECT_EQ(s.regions[i], i < 5 ? 0 : 1);
        EXPECT_TRUE(s.Enabled(i));
    }
    EXPECT_EQ(s.nextId, 13u);
    EXPECT_EQ(s.capacity, 4096u);
    EXPECT_EQ(s.name, "Untitled");
    EXPECT_EQ(s.blend, 0);
    EXPECT_FALSE(s.sort);
    // The constructor alone leaves the stack built; no Rebuild call comes before this.
    EXPECT_TRUE(s.built);
    EXPECT_TRUE(s.diagnostics.empty());
    const ParticleParamLayout layout = s.ComputeParamLayout();
    // A slot is one float4. InitVelocityCone takes slots 1 and 2 and ColourOverLife 8 and 9, which
    // is why the next rows start at 3 and 10; the three N rows have no parameters.
    const uint16_t slots[12] = {0, 1, 3, 4, N, 5, 6, N, N, 7, 8, 10};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(layout.slot[i], slots[i]) << i;
    EXPECT_EQ(layout.used, 11);
    EXPECT_EQ(layout.laidOut, 12);
    EXPECT_FALSE(layout.paramOverflow);
    EXPECT_FALSE(layout.tooManyModules);

    // The nines must be overwritten, which shows that the call sets all three flags.
    std::array<uint8_t, 3> flags{9, 9, 9};
    std::vector<float> block;
    s.FillParamBlock(flags, block);
    EXPECT_EQ(flags, (std::array<uint8_t, 3>{0, 0, 0}));
    ASSERT_EQ(block.size(), 128u);
    // Four slots, row by row: the sphere's centre and radius; the cone's direction and angle; its
    // speeds 4 to 6 with two words of padding; the life range 1 to 2. Padding reads as zero.
    const float start[16] = {0, 0, 0, 1, 0, 1, 0, 0.3f, 4, 6, 0, 0, 1, 2, 0, 0};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(block[i], start[i]) << i;
    // A word's index is slot * 4 + component, so 5 * 4 + 1 = 21 is Gravity's y.
    EXPECT_FLOAT_EQ(block[5 * 4 + 1], -9.81f);  // Gravity at slot 5
    EXPECT_FLOAT_EQ(block[8 * 4 + 1], 0.85f);   // ColourOverLife start green
    EXPECT_FLOAT_EQ(block[10 * 4 + 1], 0.25f);  // FadeOverLife fade out
    // Eleven slots use words 0 to 43; the rest of the block must be zero.
    for (int i = 11 * 4; i < 128; ++i) EXPECT_EQ(block[i], 0.0f) << i;
}

TEST(ParticleStack, DefaultKeyText) {
    ParticleStack s;
    const std::string text = s.PermutationKeyText();
    EXPECT_EQ(text,
              "blend=Additive;sort=0;detcompact=0;mesh=;SpawnSphere;InitVelocityCone;InitLife;InitSize;"
              "InitRotationRandom;Gravity;Drag;Integrate;AgeAndKill;SizeOverLife;ColourOverLife;FadeOverLife;");
    EXPECT_EQ(text.size(), 182u);
    EXPECT_EQ(s.PermutationKey(), 0x972076A1775689DDull);
    // The stored key must agree with the one computed on demand.
    EXPECT_EQ(s.key, 0x972076A1775689DDull);
}

TEST(ParticleStack, KeyFollowsTypesAndSettingsOnly) {
    const ParticleStack base;
    const uint64_t baseKey = base.PermutationKey();
    // The key changes with what shapes the generated kernel. Parameter values reach the kernel
    // through the block, so editing them must leave the key alone, as must the texture, capacity,
    // name and notes.
    const struct {
        const char* what;
        void (*change)(ParticleStack&);
        bool keyChanges;
    } cases[] = {
        {"blend", [](ParticleStack& s) { s.blend = 1; }, true},
        {"sort", [](ParticleStack& s) { s.sort = true; }, true},
        {"mesh", [](ParticleStack& s) { s.mesh = "quad"; }, true},
        {"disable", [](ParticleStack& s) { s.SetModuleEnabled(6, false); }, true},
        {"add", [](ParticleStack& s) { s.AddModule(12); }, true},
        {"custom", [](ParticleStack& s) { s.AddCustomModule("p.age += 1.0;", 1); }, true},
        {"param", [](ParticleStack& s) { const float v = 2; s.SetModuleParams(6, &v, 1); }, false},
        {"texture", [](ParticleStack& s) { s.texture = "spark.png"; }, false},
        {"capacity", [](ParticleStack& s) { s.capacity = 7; }, false},
        {"name", [](ParticleStack& s) { s.name = "Fire"; }, false},
        {"note", [](ParticleStack& s) { s.SetModuleNote(2, "// hot"); }, false},
    };
    for (const auto& c : cases) {
        // A fresh stack for each case keeps the changes from adding up.
        ParticleStack s;
        c.change(s);
        EXPECT_EQ(s.PermutationKey() != baseKey, c.keyChanges) << c.what;
        EXPECT_EQ(s.PermutationKey(), Fnv(s.PermutationKeyText())) << c.what;
    }
    ParticleStack alpha = Empty();
    alpha.blend = 1;
    alpha.sort = true;
    alpha.mesh = "m";
    // A custom body enters the key verbatim, line feed included. Type 40 lies outside the table
    // and appears as "Unknown", while the disabled Gravity row leaves no trace.
    alpha.AddCustomModule("a;\nb;", 0);
    alpha.AddModule(40);
    const uint32_t off = alpha.AddModule(9);
    alpha.SetModuleEnabled(off, false);
    EXPECT_EQ(alpha.PermutationKeyText(), "blend=AlphaBlend;sort=1;detcompact=1;mesh=m;custom{a;\nb;};Unknown;");
}

TEST(ParticleStack, DisablingGravityDropsItAndMovesLaterSlots) {
    ParticleStack s;
    // The argument is an id, not a row: id 6 is Gravity, in row 5.
    s.SetModuleEnabled(6, false);
    const std::string text = s.PermutationKeyText();
    EXPECT_EQ(text.find("Gravity;"), std::string::npos);
    // "Gravity;" has eight characters, and nothing else in the text may change.
    EXPECT_EQ(text.size(), 182u - 8u);
    const ParticleParamLayout layout = s.ComputeParamLayout();
    // Row 5 gives up its slot, so each later row with parameters moves down by one, for example
    // FadeOverLife from 10 to 9.
    const uint16_t slots[12] = {0, 1, 3, 4, N, N, 5, N, N, 6, 7, 9};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(layout.slot[i], slots[i]) << i;
    EXPECT_EQ(layout.used, 10);
    s.Rebuild();
    std::array<uint8_t, 3> flags{};
    std::vector<float> block;
    s.FillParamBlock(flags, block);
    EXPECT_FLOAT_EQ(block[5 * 4], 1.0f);  // Drag now in slot 5
}

TEST(ParticleStack, IdRules) {
    ParticleStack s;
    // Refused ids are 0, one already in use, and one above the maximum. A refused add must change
    // neither the module count nor the next id, as checked below.
    EXPECT_FALSE(s.AddModuleWithId(0, 9));
    EXPECT_FALSE(s.AddModuleWithId(3, 9));
    EXPECT_FALSE(s.AddCustomModuleWithId(0, "x;", 1));
    EXPECT_FALSE(s.AddCustomModuleWithId(12, "x;", 1));
    EXPECT_FALSE(s.AddModuleWithId(kParticleMaxModuleId + 1, 9));
    EXPECT_EQ(s.ModuleCount(), 12u);
    EXPECT_EQ(s.nextId, 13u);
    // An explicit id above the counter moves the counter past it, so the next automatic id is 101.
    EXPECT_TRUE(s.AddModuleWithId(100, 9));
    EXPECT_EQ(s.AddModule(10), 101u);
    EXPECT_EQ(s.RowOf(100), 12u);
    EXPECT_EQ(s.RowOf(101), 13u);
    EXPECT_EQ(s.RowOf(50), kParticleNoIndex);
    EXPECT_TRUE(s.AddCustomModuleWithId(60, "y;", 0));
    EXPECT_EQ(s.AddCustomModule("z;", 0), 102u);  // a lower explicit id leaves next id alone
    EXPECT_EQ(s.types[s.RowOf(60)], kParticleCustomType);
    EXPECT_EQ(s.Text(s.bodies[s.RowOf(60)]), "y;");
    // A type outside the table is kept, in the update region, without parameters.
    const uint32_t odd = s.AddModule(500);
    EXPECT_EQ(s.types[s.RowOf(odd)], 500);
    EXPECT_EQ(s.regions[s.RowOf(odd)], 1);
    EXPECT_EQ(s.paramOffsets[s.RowOf(odd)], kParticleNoIndex);
    // Setters ignore ids not in use.
    const float v[4] = {9, 9, 9, 9};
    // A snapshot taken before the setter calls, to compare the pools with afterwards.
    ParticleStack before;
    before.CopyFrom(s);
    s.SetModuleParams(77, v, 4);
    s.SetModuleEnabled(77, false);
    s.SetModuleNote(77, "// n");
    EXPECT_EQ(s.params, before.params);
    EXPECT_EQ(s.flags, before.flags);
    EXPECT_EQ(s.textPool, before.textPool);
    s.Clear();
    EXPECT_EQ(s.ModuleCount(), 0u);
    // Clearing also restarts the ids, so ids from before a Clear can be handed out again.
    EXPECT_EQ(s.nextId, 1u);
    EXPECT_TRUE(s.idMap.empty());
}

TEST(ParticleStack, LayoutOverTablesOfStacks) {
    struct Case {
        const char* what;
        std::vector<uint16_t> types;
        std::vector<uint32_t> disabledRows;
        std::vector<uint16_t> slots;  // first rows only
        uint16_t used;
        bool overflow, tooMany;
    };
    // Seventeen rows would need 34 slots of the 32, so the last one gets none.
    std::vector<uint16_t> seventeen(17, 3);  // InitVelocityCone: two float4s
    std::vector<uint16_t> sixtyFive(65, 10);
    std::vector<uint16_t> overflowThenSmall(16, 3);
    overflowThenSmall.push_back(3);
    overflowThenSmall.push_back(14);
    // The 31 Gravity rows fill slots 0 to 30. ColourOverLife needs two and finds one, so it is
    // skipped, and the Gravity after it takes slot 31. All 32 slots are then used, yet the
    // overflow flag stays set.
    std::vector<uint16_t> thirtyOneThenTwoThenOne(31, 9);
    thirtyOneThenTwoThenOne.push_back(17);
    thirtyOneThenTwoThenOne.push_back(9);
    std::vector<uint16_t> seventeenSlots;
    for (uint16_t i = 0; i < 16; ++i) seventeenSlots.push_back(i * 2);
    seventeenSlots.push_back(N);
    std::vector<uint16_t> tail(31);
    for (uint16_t i = 0; i < 31; ++i) tail[i] = i;
    tail.push_back(N);
    tail.push_back(31);
    const Case cases[] = {
        {"empty", {}, {}, {}, 0, false, false},
        {"no-param types", {8, 14, 15}, {}, {N, N, N}, 0, false, false},
        {"disabled skipped", {9, 9, 9}, {1}, {0, N, 1}, 2, false, false},
        {"seventeen twos", seventeen, {}, seventeenSlots, 32, true, false},
        {"a small module still fits", thirtyOneThenTwoThenOne, {}, tail, 32, true, false},
        {"overflow then none", overflowThenSmall, {}, seventeenSlots, 32, true, false},
    };
    for (const Case& c : cases) {
        ParticleStack s = Empty();
        for (uint16_t t : c.types) s.AddModule(t);
        // The table lists rows but the setter takes ids, hence the lookup.
        for (uint32_t row : c.disabledRows) s.SetModuleEnabled(s.ids[row], false);
        const ParticleParamLayout layout = s.ComputeParamLayout();
        for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(layout.slot[i], c.slots[i]) << c.what << " row " << i;
        EXPECT_EQ(layout.used, c.used) << c.what;
        EXPECT_EQ(layout.paramOverflow, c.overflow) << c.what;
        EXPECT_EQ(layout.tooManyModules, c.tooMany) << c.what;
    }
    // 65 one-slot rows: too many modules; the first 32 fill the block, the rest overflow,
    // and the 65th is never laid out.
    ParticleStack big = Empty();
    for (int i = 0; i < 65; ++i) big.AddModule(10);
    ParticleParamLayout layout = big.ComputeParamLayout();
    EXPECT_TRUE(layout.tooManyModules);
    EXPECT_EQ(layout.laidOut, 64);
    EXPECT_TRUE(layout.paramOverflow);
    // With only no-parameter rows before it there is room, yet row 65 is beyond the layout.
    ParticleStack room = Empty();
    for (int i = 0; i < 64; ++i) room.AddModule(14);
    room.AddModule(10);
    layout = room.ComputeParamLayout();
    EXPECT_TRUE(layout.tooManyModules);
    EXPECT_EQ(layout.used, 0);
    EXPECT_FALSE(layout.paramOverflow);
    // "Drag;" is five characters long, so its first occurrence must also be the very end of the
    // text.
    EXPECT_EQ(room.PermutationKeyText().find("Drag"), room.PermutationKeyText().size() - 5);  // keys cover all rows
}

TEST(ParticleStack, SetModuleParamsCopiesAtMostTheRowsCount) {
    ParticleStack s = Empty();
    const uint32_t id = s.AddModule(1);  // SpawnSphere, four values
    const float many[6] = {1, 2, 3, 4, 5, 6};
    s.SetModuleParams(id, many, 6);
    // Values 5 and 6 are dropped; the params array stays at the four values the row owns.
    EXPECT_EQ(std::vector<float>(s.params.begin(), s.params.end()), (std::vector<float>{1, 2, 3, 4}));
    const float few[2] = {7, 8};
    s.SetModuleParams(id, few, 2);
    // A shorter list overwrites only the front and keeps the old tail.
    EXPECT_EQ(s.params, (std::vector<float>{7, 8, 3, 4}));
    const uint32_t none = s.AddModule(14);
    // Type 14 has no parameters, so nothing is written and the shared array does not grow.
    s.SetModuleParams(none, many, 6);
    EXPECT_EQ(s.params.size(), 4u);
}

TEST(ParticleStack, ParameterChangeKeepsKeyAndChangesBlock) {
    ParticleStack s;
    std::array<uint8_t, 3> flags{};
    std::vector<float> before, after;
    s.FillParamBlock(flags, before);
    const uint64_t key = s.PermutationKey();
    const float drag = 0.25f;
    // Id 7 is Drag, which sits in slot 6 of the default layout, hence word 6 * 4 below.
    s.SetModuleParams(7, &drag, 1);
    s.FillParamBlock(flags, after);
    EXPECT_EQ(s.PermutationKey(), key);
    EXPECT_NE(before, after);
    EXPECT_FLOAT_EQ(after[6 * 4], 0.25f);
}

TEST(ParticleStack, FlagsOfTheBlock) {
    const struct {
        uint8_t blend;
        bool sort;
        std::array<uint8_t, 3> flags;
    } cases[] = {{0, false, {0, 0, 0}}, {0, true, {0, 0, 0}}, {1, false, {1, 1, 0}}, {1, true, {1, 1, 1}}};
    for (const auto& c : cases) {
        ParticleStack s;
        s.blend = c.blend;
        s.sort = c.sort;
        std::array<uint8_t, 3> flags{};
        std::vector<float> block;
        s.FillParamBlock(flags, block);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(ParticleStack, FillParamBlockRebuildsAnUnbuiltStack) {
    ParticleStack s = Empty();
    s.AddModule(14);
    s.AddModule(9);
    // Marks the stack stale by hand, so that FillParamBlock has to rebuild it before it can fill
    // the block.
    s.built = false;
    std::array<uint8_t, 3> flags{};
    std::vector<float> block;
    s.FillParamBlock(flags, block);
    EXPECT_TRUE(s.built);
    // Type 14 in front takes no slot, so Gravity starts the block and its y is word 1.
    EXPECT_FLOAT_EQ(block[1], -9.81f);  // Gravity in slot 0, from the fresh layout
}

TEST(ParticleStack, CopyFromCopiesTheTable) {
    ParticleStack a;
    a.name = "A";
    a.mesh = "m";
    a.AddCustomModule("q;", 0);
    a.SetModuleNote(1, "// first");
    ParticleStack b = Empty();
    b.CopyFrom(a);
    EXPECT_EQ(b.name, "A");
    EXPECT_EQ(b.mesh, "m");
    EXPECT_EQ(b.ids, a.ids);
    // The copied references are resolved against b's own text, so the text must have been copied
    // along with the rows.
    EXPECT_EQ(b.Text(b.notes[0]), "// first");
    // The custom module is the thirteenth row, after the twelve defaults.
    EXPECT_EQ(b.Text(b.bodies[12]), "q;");
    EXPECT_EQ(b.PermutationKey(), a.PermutationKey());
    // The id counter is copied too, so the copy continues numbering where the source would.
    EXPECT_EQ(b.AddModule(9), a.nextId);
}

}  // namespace
