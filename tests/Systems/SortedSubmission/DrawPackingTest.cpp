// Packing as a table over fixed route answers: the state words and texture-slot words of
// routes A, B and C, the material-id clamp and its one WARN, merging by route bit, the
// indexed-indirect records of meshes in the arena, the cost counts against a naive count,
// and the packets built from runs through the batch, mesh and material registries.
#include "Systems/SortedSubmission/CameraPass.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Rendering;
using namespace Oskeldar::Quorvane::Rendering::Systems;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The fixed answers handed to packing.
struct Answers {
    // Cases set these fields with designated initializers, which C++ accepts only in declaration
    // order, so reordering the fields breaks the tables below. The same holds for Spec.
    bool bindless = false, bindlessAccepts = true, merge = false, texArray = false, texArrayAccepts = true;
    bool instanced = true;
    const char* notInstancedShader = nullptr;  // a shader name whose packets have no instanced pipeline
};
// The lambdas in Fixed() capture nothing and read this variable when they are called, so a test
// changes the routes by assigning to it before it packs.
Answers g;

PackRoutes Fixed() {
    PackRoutes r;
    r.useBindless = [] { return g.bindless; };
    r.bindlessAccepts = [](Graphics::Mesh*, const RunMaterial&, uint8_t) { return g.bindlessAccepts; };
    r.bindlessMergeAllowed = [] { return g.merge; };
    r.useTexArray = [] { return g.texArray; };
    r.texArrayAccepts = [](Graphics::Mesh*, const RunMaterial&, uint8_t) { return g.texArrayAccepts; };
    // The refusal by shader name comes first, so a single pass can mix packets with and without an
    // instanced pipeline while `instanced` stays true. A null shader never matches the name.
    r.hasInstanced = [](Graphics::Mesh*, const RunMaterial& m, uint8_t) {
        if (g.notInstancedShader && m.shader && std::string(m.shader) == g.notInstancedShader) return false;
        return g.instanced;
    };
    return r;
}

struct Spec {
    const char* shader = "PBRStandard";
    bool arrayTexture = false;
    uint32_t materialId = 1;
    uint8_t cls = 0;
    uint32_t bindlessSlot = 0;
    uint32_t texArrayRef = 0;
    uint32_t extras[4] = {0, 0, 0, 0};
};

// A distinct view address; packing only tells an array material by it, never reads it.
Graphics::ITextureView* FakeArray() {
    static char marker;
    return reinterpret_cast<Graphics::ITextureView*>(&marker);
}

// Builds a packet in the state RoutePackets takes it, without going through the registries. The
// caller chooses first and count, so it also decides whether neighbouring packets touch.
DrawPacket Packet(const Spec& s, Graphics::Mesh* mesh, uint32_t first, uint32_t count) {
    DrawPacket p;
    p.mesh = mesh;
    p.material.shader = s.shader;
    p.material.arrayView = s.arrayTexture ? FakeArray() : nullptr;
    p.material.materialId = s.materialId;
    p.materialClass = s.cls;
    // A missing or empty shader name counts as plain, as do the two named shaders. An array
    // texture takes away eligibility even then.
    const bool plain = !s.shader || !*s.shader || std::string(s.shader) == "PBRStandard" ||
                       std::string(s.shader) == "AlbedoTexture";
    p.pbrWordEligible = plain && !s.arrayTexture;
    p.firstSlot = first;
    p.slotCount = count;
    p.materialKey = MaterialKey(s.cls, s.materialId);
    // The state word starts out as the material key. Routes A and B replace it, so a packet that
    // neither takes is expected to end with the key unchanged.
    p.stateWord = p.materialKey;
    p.bindlessSlot = s.bindlessSlot;
    p.texArrayRef = s.texArrayRef;
    for (int i = 0; i < 4; ++i) p.extraArrayRefs[i] = s.extras[i];
    return p;
}

// Each slot begins with a stale texture word, so an expected 0 in a slot no packet covers proves
// that routing cleared it.
CameraPass PassOf(std::vector<DrawPacket> packets, uint32_t visible) {
    CameraPass pass;
    pass.visibleSlots.assign(visible, 0);
    pass.visibleCount = visible;
    pass.texSlotWords.assign(visible, 0xDEADBEEFu);  // stale words of an earlier frame
    pass.packets = std::move(packets);
    return pass;
}

std::unique_ptr<Graphics::Mesh> MeshOf(uint32_t indices, uint32_t vertices, bool placed) {
    auto m = std::make_unique<Graphics::Mesh>();
    m->indexCount = indices;
    m->vertexCount = vertices;
    // The offsets below are filled in for unplaced meshes too, so only this flag can tell whether
    // a mesh gets an indirect record.
    m->arenaPlacement.placed = placed ? 1 : 0;
    m->arenaPlacement.firstIndex = 300;
    m->arenaPlacement.baseVertex = 40;
    return m;
}

class DrawPacking : public ::testing::Test {
protected:
    // `g` outlives a test, so without this reset the answers of one test would steer the next.
    void SetUp() override { g = Answers{}; }
};

// The routes are tried in the order A, B, C. A needs a non-zero bindless slot and B a non-zero
// layer in the reference; a packet without these falls through to the next route, as "slot 0:
// route C" and "no layer reference: route C" show.
TEST_F(DrawPacking, RouteWordsAndStateWordsOverFixedAnswers) {
    auto meshBox = MeshOf(36, 24, false);
    Graphics::Mesh& mesh = *meshBox;
    struct Case {
        const char* what;
        Answers answers;
        Spec spec;
        // Route A sets bit 24 and route B bit 25; bit 26 is added when the word carries a material
        // id. The class sits at bit 28. Route B puts the array number in the low bits and each
        // extra reference's array plus one at bit 4 + 5 * i: extra 0 in array 1 gives 2 << 4,
        // extra 3 in array 4 gives 5 << 19. An extra with layer 0 adds nothing.
        uint32_t stateWord;
        // An eligible packet's word is the material id, at most 16383, shifted by 12, plus the low
        // 12 bits of the slot or layer. Id 7 with slot 0x1005 gives 7 << 12 | 5. A packet that is
        // not eligible carries the slot or layer unmasked, so 0x1005 stays 0x1005.
        uint32_t word;
        // At most one of the three is 1, as each case has one packet. Two cases expect 0 for all
        // of them, and then the texture word is 0 as well.
        uint32_t routeA, routeB, routeC;
    } cases[] = {
        {"route A, PBR word, id past the limit",
         {.bindless = true},
         {.materialId = 20000, .cls = 1, .bindlessSlot = 5},
         1u << 28 | 1u << 24 | 1u << 26,
         16383u << 12 | 5,
         1, 0, 0},
        {"route A, slot index kept to 12 bits",
         {.bindless = true},
         {.materialId = 7, .cls = 0, .bindlessSlot = 0x1005},
         1u << 24 | 1u << 26,
         7u << 12 | 5,
         1, 0, 0},
        {"route A, not PBR-word eligible: the raw slot",
         {.bindless = true},
         {.shader = "TriplanarLit", .materialId = 9, .cls = 2, .bindlessSlot = 0x1005},
         2u << 28 | 1u << 24,
         0x1005,
         1, 0, 0},
        {"route A refused, slot 0: route C",
         {.bindless = true},
         {.materialId = 3, .cls = 1, .bindlessSlot = 0},
         MaterialKey(1, 3),
         3u << 12,
         0, 0, 1},
        {"route A not accepted, then route B takes it",
         {.bindless = true, .bindlessAccepts = false, .texArray = true},
         {.materialId = 4, .cls = 0, .bindlessSlot = 6, .texArrayRef = 3u << 16 | 0x1007},
         3u | 1u << 25 | 1u << 26,
         4u << 12 | 7,
         0, 1, 0},
        {"route B with two extra references",
         {.texArray = true},
         {.materialId = 11, .cls = 3, .texArrayRef = 2u << 16 | 7, .extras = {1u << 16 | 3, 0, 0, 4u << 16 | 1}},
         3u << 28 | 2u | (2u << 4) | (5u << 19) | 1u << 25 | 1u << 26,
         11u << 12 | 7,
         0, 1, 0},
        {"route B, references without a layer add no field",
         {.texArray = true},
         {.materialId = 12, .cls = 0, .texArrayRef = 1u << 16 | 2, .extras = {0, 5u << 16, 2u << 16 | 9, 0}},
         1u | (3u << 14) | 1u << 25 | 1u << 26,
         12u << 12 | 2,
         0, 1, 0},
        {"route B, an array texture: not eligible, the reference",
         {.texArray = true},
         {.shader = "BlockArray", .arrayTexture = true, .materialId = 13, .cls = 0, .texArrayRef = 9u << 16 | 0x1234},
         9u | 1u << 25,
         0x1234,
         0, 1, 0},
        {"route B, no layer reference: route C",
         {.texArray = true},
         {.materialId = 14, .cls = 0, .texArrayRef = 9u << 16},
         MaterialKey(0, 14),
         14u << 12,
         0, 0, 1},
        {"route C needs an instanced pipeline",
         {.instanced = false},
         {.materialId = 15, .cls = 0},
         MaterialKey(0, 15),
         0,
         0, 0, 0},
        {"route C needs PBR-word eligibility",
         {},
         {.shader = "TriplanarLit", .materialId = 16, .cls = 0},
         MaterialKey(0, 16),
         0,
         0, 0, 0},
        {"AlbedoTexture and no shader are eligible",
         {},
         {.shader = "AlbedoTexture", .materialId = 17, .cls = 0},
         MaterialKey(0, 17),
         17u << 12,
         0, 0, 1},
        {"no shader",
         {},
         {.shader = nullptr, .materialId = 18, .cls = 0},
         MaterialKey(0, 18),
         18u << 12,
         0, 0, 1},
    };
    // The clamp warning is given once and then stays silent, so it has to be armed again here in
    // case an earlier pack used it up. The first case, with id 20000, then triggers it.
    Systems::Detail::RearmSlotWordWarningForTesting();
    CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g = c.answers;
        // The packet covers slots 2..4 of 6; the others stay 0.
        CameraPass pass = PassOf({Packet(c.spec, &mesh, 2, 3)}, 6);
        RoutePackets(pass, false, Fixed());
        ASSERT_EQ(pass.packets.size(), 1u);
        EXPECT_EQ(pass.packets[0].stateWord, c.stateWord) << std::hex << pass.packets[0].stateWord;
        // Slots 0, 1 and 5 lie outside the packet and must read 0, not the stale value PassOf put
        // there.
        const std::vector<uint32_t> words = {0, 0, c.word, c.word, c.word, 0};
        EXPECT_EQ(pass.texSlotWords, words);
        EXPECT_EQ(pass.routeA, c.routeA);
        EXPECT_EQ(pass.routeB, c.routeB);
        EXPECT_EQ(pass.routeC, c.routeC);
    }
    // One more clamped id: no second warning.
    g = Answers{.bindless = true};
    // Id 30000 is past the limit as well, so its word must be clamped to 16383 just like the
    // first, only without a log line.
    CameraPass pass = PassOf({Packet({.materialId = 30000, .bindlessSlot = 2}, &mesh, 0, 1)}, 1);
    RoutePackets(pass, false, Fixed());
    EXPECT_EQ(pass.texSlotWords[0], 16383u << 12 | 2);
    const std::string log = GetCapturedStderr();
    // This checks presence and uniqueness at once. "[WARN] " is 7 characters long, so the full
    // line's first position equals the last position of its text minus 7 only if the message
    // occurs once. If it is absent, npos differs from npos - 7 and the check fails.
    EXPECT_EQ(log.find("[WARN] [SortedSubmissionRS] material id 20000 is past the texture-slot word's limit of "
                       "16383: it and every later material are drawn with the parameters of material 16383\n"),
              log.rfind("[SortedSubmissionRS] material id") - 7)
        << log;
    EXPECT_EQ(log.find("30000"), std::string::npos) << log;
}

// A merge needs the same mesh, equal state words and touching slot ranges. Slots 0-1, 2-4 and 5
// become one packet {0, 6}, while 0-1 followed by 3-5 stays as two because slot 2 lies between
// them.
TEST_F(DrawPacking, TouchingRunsOfOneMeshAndStateMerge) {
    auto ma = MeshOf(36, 24, false), mb = MeshOf(36, 24, false);
    Graphics::Mesh &a = *ma, &b = *mb;
    // `s` and `other` differ only in the material id. Route A keeps the id in the per-slot texture
    // word and not in the state word, so packets of both can share one draw and still use their
    // own parameters.
    const Spec s{.materialId = 2, .bindlessSlot = 5};
    const Spec other{.materialId = 3, .bindlessSlot = 5};
    struct Case {
        const char* what;
        // Route A asks bindlessMergeAllowed before it merges; route B merges even while that
        // answer is false. The TriplanarLit packet stays apart because it is not eligible and so
        // lacks bit 26 in its state word.
        Answers answers;
        std::vector<DrawPacket> packets;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // first, count after packing
    } cases[] = {
        {"same mesh and state, touching", {.bindless = true, .merge = true},
         {Packet(s, &a, 0, 2), Packet(s, &a, 2, 3), Packet(s, &a, 5, 1)}, {{0, 6}}},
        {"another mesh", {.bindless = true, .merge = true}, {Packet(s, &a, 0, 2), Packet(s, &b, 2, 3)},
         {{0, 2}, {2, 3}}},
        {"another state word (material id in the word, not in the state)", {.bindless = true, .merge = true},
         {Packet(s, &a, 0, 2), Packet({.shader = "TriplanarLit", .materialId = 2, .bindlessSlot = 5}, &a, 2, 3)},
         {{0, 2}, {2, 3}}},
        {"equal state, different materials", {.bindless = true, .merge = true},
         {Packet(s, &a, 0, 2), Packet(other, &a, 2, 3)}, {{0, 5}}},
        {"a gap", {.bindless = true, .merge = true}, {Packet(s, &a, 0, 2), Packet(s, &a, 3, 3)}, {{0, 2}, {3, 3}}},
        {"merging not allowed", {.bindless = true, .merge = false}, {Packet(s, &a, 0, 2), Packet(s, &a, 2, 3)},
         {{0, 2}, {2, 3}}},
        {"route C never merges", {}, {Packet(s, &a, 0, 2), Packet(s, &a, 2, 3)}, {{0, 2}, {2, 3}}},
        {"route B merges without asking", {.merge = false, .texArray = true},
         {Packet({.materialId = 2, .texArrayRef = 1u << 16 | 4}, &a, 0, 2),
          Packet({.materialId = 2, .texArrayRef = 1u << 16 | 4}, &a, 2, 3)},
         {{0, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g = c.answers;
        CameraPass pass = PassOf(c.packets, 8);
        RoutePackets(pass, false, Fixed());
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const DrawPacket& p : pass.packets) got.push_back({p.firstSlot, p.slotCount});
        // Comparing the ranges also proves that no slot is lost in a merge, because the counts
        // have to add up.
        EXPECT_EQ(got, c.ranges);
    }
}

// Of the four packets, the second fails because its mesh is not in the arena and the third because
// its shader has no instanced pipeline.
TEST_F(DrawPacking, IndirectRecordsOnlyForArenaMeshesWithAnInstancedPipeline) {
    auto mp = MeshOf(36, 24, true), ml = MeshOf(36, 24, false);
    Graphics::Mesh &placed = *mp, &loose = *ml;
    g.notInstancedShader = "Single";
    std::vector<DrawPacket> packets = {Packet({.materialId = 1}, &placed, 0, 2),
                                       Packet({.materialId = 2}, &loose, 2, 1),
                                       Packet({.shader = "Single", .materialId = 3}, &placed, 3, 1),
                                       Packet({.materialId = 4}, &placed, 4, 3)};
    CameraPass pass = PassOf(packets, 8);
    RoutePackets(pass, true, Fixed());
    ASSERT_EQ(pass.packets.size(), 4u);
    EXPECT_EQ(pass.packets[0].indirectIndex, 0u);
    EXPECT_EQ(pass.packets[1].indirectIndex, kNoIndirectRecord);
    EXPECT_EQ(pass.packets[2].indirectIndex, kNoIndirectRecord);
    // Record numbers are dense: the fourth packet gets record 1, as the two refused packets take
    // up no number.
    EXPECT_EQ(pass.packets[3].indirectIndex, 1u);
    // Each record holds the index count, instance count, first index, base vertex and first
    // instance. The last value is the packet's first slot, 0 and 4 here, so each draw starts at
    // its own part of the instance stream.
    const std::vector<uint32_t> records = {36, 2, 300, 40, 0, 36, 3, 300, 40, 4};
    EXPECT_EQ(pass.indirect, records);
    static_assert(kIndirectCommandBytes == 5 * 4);

    // A second pass is built because RoutePackets writes into the packets it is given. PassOf
    // takes its vector by value, so `packets` is still as it was.
    CameraPass off = PassOf(packets, 8);
    RoutePackets(off, false, Fixed());
    EXPECT_TRUE(off.indirect.empty());
    for (const DrawPacket& p : off.packets) EXPECT_EQ(p.indirectIndex, kNoIndirectRecord);
}

TEST_F(DrawPacking, CostCountsEqualANaiveCountOfThePackets) {
    std::mt19937 rng(11);
    std::vector<std::unique_ptr<Graphics::Mesh>> meshes;
    // The index counts are 30, 61, 92 and 123, most of them not divisible by 3, so it shows
    // whether the division rounds down per mesh before the slots are multiplied in.
    for (int i = 0; i < 4; ++i) meshes.push_back(MeshOf(uint32_t(3 * (i + 1) * 10 + i), uint32_t(17 + i), false));
    g.notInstancedShader = "Single";
    for (int round = 0; round < 50; ++round) {
        std::vector<DrawPacket> packets;
        uint32_t first = 0;
        const int n = 1 + int(rng() % 12);
        for (int i = 0; i < n; ++i) {
            Spec s;
            s.shader = rng() % 3 == 0 ? "Single" : "PBRStandard";
            s.materialId = 1 + rng() % 3;
            s.cls = uint8_t(rng() % 4);
            const uint32_t count = 1 + rng() % 5;
            packets.push_back(Packet(s, meshes[rng() % 4].get(), first, count));
            // The packets follow each other without a gap, and `first` ends as the total number of
            // slots, which becomes the pass's visible count.
            first += count;
        }
        CameraPass pass = PassOf(packets, first);
        RoutePackets(pass, false, Fixed());
        uint32_t draws = 0, changes = 0, triangles = 0, vertices = 0;
        const DrawPacket* previous = nullptr;
        for (const DrawPacket& p : pass.packets) {
            const bool instanced = std::string(p.material.shader) != "Single";
            // Without an instanced pipeline each slot is a draw call of its own, so a "Single"
            // packet of 5 slots counts 5 and an instanced one counts 1.
            draws += instanced ? 1 : p.slotCount;
            const bool previousInstanced = previous && std::string(previous->material.shader) != "Single";
            // A packet without an instanced pipeline always counts as a change, and so does the
            // instanced packet after it, even if the state word is the same. Instanced K,
            // instanced K, Single, instanced K makes 1 + 0 + 1 + 1 = 3 changes.
            if (!instanced || !previousInstanced || previous->stateWord != p.stateWord) ++changes;
            // Dividing first matters: 92 indices over 5 slots give 30 * 5 = 150 triangles, while
            // 92 * 5 / 3 would give 153.
            triangles += p.mesh->indexCount / 3 * p.slotCount;
            vertices += p.mesh->vertexCount * p.slotCount;
            previous = &p;
        }
        EXPECT_EQ(pass.drawCalls, draws);
        EXPECT_EQ(pass.stateChanges, changes);
        EXPECT_EQ(pass.triangles, triangles);
        EXPECT_EQ(pass.vertices, vertices);
    }
}

TEST_F(DrawPacking, PacketsComeFromRunsWithAMeshAndADrawableMaterial) {
    BatchRegistry::Clear();
    MeshRegistry::Reset();
    // Ids and keys depend on what was registered earlier, so all three registries are emptied
    // before the test reads any.
    Rendering::Detail::ResetMaterialRegistryForTesting();
    auto meshBox = MeshOf(36, 24, false);
    Graphics::Mesh& mesh = *meshBox;
    Graphics::Texture albedo;
    const uint32_t meshId = MeshRegistry::IdOf(&mesh);
    const uint32_t material = MaterialRegistry::Intern(nullptr, &albedo, nullptr, 0.5f, 0.25f, 1, 1, nullptr, nullptr,
                                                       nullptr, nullptr);
    // Id 0 is used below for the batch that has nothing to draw with, so the real material must
    // have another id.
    ASSERT_GT(material, 0u);
    // Keys move when a smaller pair arrives: interning again after all of them reads each one.
    auto keyOf = [](uint32_t materialKey, uint32_t mesh) { return BatchRegistry::Intern(materialKey, mesh); };
    for (int pass = 0; pass < 2; ++pass) {
        keyOf(MaterialKey(2, material), meshId);
        keyOf(MaterialKey(0, material), 0);
        keyOf(MaterialKey(0, material), meshId + 5);
        keyOf(MaterialKey(0, 0), meshId);
    }
    const uint32_t drawn = keyOf(MaterialKey(2, material), meshId);
    const uint32_t noMesh = keyOf(MaterialKey(0, material), 0);
    const uint32_t unregistered = keyOf(MaterialKey(0, material), meshId + 5);
    const uint32_t white = keyOf(MaterialKey(0, 0), meshId);  // nothing to draw with
    // Interning the same pair again must not add a batch: the four pairs were each interned three
    // times.
    ASSERT_EQ(BatchRegistry::Count(), 4u);
    CameraPass pass;
    pass.visibleSlots.assign(20, 0);
    pass.visibleCount = 20;
    // The six runs cover slots 0 to 19 completely, so each skipped run leaves a hole in the packed
    // result: slots 0-3, 7-8, 9-13 and 14.
    pass.runs = {RunRecord{noMesh, 0, 4}, RunRecord{drawn, 4, 3}, RunRecord{unregistered, 7, 2},
                 RunRecord{white, 9, 5}, RunRecord{4000, 14, 1} /* no such batch */, RunRecord{drawn, 15, 5}};
    pass.runCount = 6;
    // PackCamera turns each run's key into a batch, then into a mesh and a material, and then
    // routes the packets. It also has to size texSlotWords, which this test never sets but reads
    // for all 20 slots.
    PackCamera(pass, false, Fixed());
    ASSERT_EQ(pass.packets.size(), 2u);
    // The count covers drawn runs only: 3 + 5 = 8 of the 20 visible slots.
    EXPECT_EQ(pass.packedInstances, 8u);
    const DrawPacket& p = pass.packets[0];
    EXPECT_EQ(p.mesh, &mesh);
    EXPECT_EQ(p.material.albedo, &albedo);
    EXPECT_EQ(p.material.materialId, material);
    EXPECT_EQ(p.material.colour[0], 0.5f);
    EXPECT_EQ(p.material.colour[1], 0.25f);
    EXPECT_EQ(p.materialClass, 2);
    EXPECT_EQ(p.materialKey, MaterialKey(2, material));
    EXPECT_EQ(p.firstSlot, 4u);
    EXPECT_EQ(p.slotCount, 3u);
    EXPECT_TRUE(p.pbrWordEligible);
    // Skipped runs do not move later packets: firstSlot stays the run's own offset into the
    // visible slots.
    EXPECT_EQ(pass.packets[1].firstSlot, 15u);
    // Route C wrote the material id over both packets' slots only.
    for (uint32_t k = 0; k < 20; ++k)
        EXPECT_EQ(pass.texSlotWords[k], (k >= 4 && k < 7) || k >= 15 ? material << 12 : 0u) << k;
}

}  // namespace
