// One camera's packets drawn through the sorted render path on lavapipe: indirect packets
// grouped by consecutive records, instanced and per-material packets, the scene passes at
// the blend boundary, and refused streams.
#include <gtest/gtest.h>

#include "RenderPathFixture.h"
#include "Rendering/RenderPath/PacketDraw.h"
#include "graphics/FrameBuffer.h"

using namespace QvRenderPathTest;
using Oskeldar::Quorvane::Rendering::DrawPacket;
using Oskeldar::Quorvane::Rendering::PacketDrawStats;
using Oskeldar::Quorvane::Rendering::PacketStreams;
using Oskeldar::Quorvane::Rendering::ScenePasses;
using Oskeldar::Quorvane::Rendering::kNoIndirectRecord;

namespace {

// The stats of one draw, and what they were when the scene passes ran.
struct PassProbe {
    // DrawPackets gets the address of this member and updates it as it goes, so the callback can
    // see how far the drawing has come.
    PacketDrawStats stats;
    PacketDrawStats seen;
    int calls = 0;
    // Static so that it fits a plain callback; the object comes back through user. The copy
    // freezes the counters at the moment the passes run, which is how a test proves what was drawn
    // before them.
    static void Draw(void* user) {
        auto* p = static_cast<PassProbe*>(user);
        p->seen = p->stats;
        ++p->calls;
    }
    // The result holds this, so the probe must outlive the DrawPackets call and stay in place.
    ScenePasses Passes() { return {&PassProbe::Draw, this}; }
};

// Leaves the target bound, since DrawPackets called without a PacketTarget draws into what is
// bound.
Target BoundTarget() {
    Target t = TargetFor(Psc::GetPSO(PipelineType::PBRStandardInstanced), RenderPathTest::W, RenderPathTest::H);
    BindTarget(t);
    return t;
}

}  // namespace

// Runs five opaque packets, plus a blend packet in two of the cases, and compares the final
// counters, the counters at the scene passes and the pixels. Records 4 and 5 join into one
// indirect call and 7 needs its own, which gives 2. The plain packet without a record is one
// instanced call, and the packet without an albedo takes 2 single draws for its two slots.
TEST_F(RenderPathTest, PacketDrawIssuesEachPacketByItsRouteAndTheScenePassesBeforeTheBlendClass) {
    auto a = BoxMesh(0.1f);
    auto b = BoxMesh(0.12f);
    ASSERT_TRUE(a->arenaPlacement.placed && b->arenaPlacement.placed);
    // Records 4 and 5 draw different meshes and are expected to share one call, so both meshes
    // have to lie on the same arena page.
    ASSERT_EQ(a->arenaPlacement.pageId, b->arenaPlacement.pageId);
    // Eight visible instances on a row, and a slot no packet names above them.
    const float xs[8] = {-1.4f, -1.0f, -0.6f, -0.2f, 0.2f, 0.6f, 1.0f, 1.4f};
    std::vector<uint32_t> visible;
    for (int i = 0; i < 8; ++i) visible.push_back(SlotAt(xs[i], 0, -4, uint32_t(i + 1)));
    const uint32_t decoy = SlotAt(0, 0.8f, -4, 99);
    (void)decoy;
    Git::UploadDirty();
    // One word for each visible slot, in the same order as visible.
    std::vector<uint32_t> words(visible.size(), 0);

    RunMaterial plain = Material();
    RunMaterial single = Material();
    single.albedo = nullptr;  // no instanced family without an albedo: drawn one by one
    // The class sits in the top four bits of the key: class 3 gives 0x30000000 and class 0 gives
    // 0, so blend packets come last in sorted order.
    auto packet = [](Mesh* m, const RunMaterial& mat, uint8_t cls, uint32_t first, uint32_t n, uint32_t indirect) {
        DrawPacket p;
        p.mesh = m;
        p.material = mat;
        p.materialClass = cls;
        p.firstSlot = first;
        p.slotCount = n;
        p.materialKey = uint32_t(cls) << 28;
        p.stateWord = p.materialKey;
        p.indirectIndex = indirect;
        return p;
    };
    // Records 4, 5 and 7: the first two are consecutive, 7 is not.
    std::vector<uint32_t> records(8 * 5, 0);
    // Fills the five words of an indexed indirect draw in Vulkan's order: index count, instance
    // count, first index, vertex offset, first instance. The last is a position in visible, so
    // record 5 starts at instance 2. Records that are not filled stay zero and would draw no
    // instances.
    auto record = [&](uint32_t r, const Mesh* m, uint32_t first, uint32_t n) {
        uint32_t* c = &records[r * 5];
        c[0] = m->indexCount;
        c[1] = n;
        c[2] = m->arenaPlacement.firstIndex;
        c[3] = m->arenaPlacement.baseVertex;
        c[4] = first;
    };
    record(4, a.get(), 0, 2);
    record(5, b.get(), 2, 1);
    record(7, a.get(), 3, 1);

    struct Case {
        const char* name;
        bool blend, indirectRefused;
        uint32_t indirectCalls, instancedCalls, singleDraws;
        uint32_t indirectBeforePasses, singleBeforePasses;
    } cases[] = {
        {"opaque only: the passes come last", false, false, 2, 1, 2, 2, 2},
        {"a blend packet: the passes come before it", true, false, 2, 2, 2, 2, 2},
        {"indirect records refused: drawn directly", true, true, 0, 5, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case because DrawPackets changes its input: with the records refused
        // it overwrites indirectIndex.
        std::vector<DrawPacket> packets = {
            packet(a.get(), plain, 0, 0, 2, 4), packet(b.get(), plain, 0, 2, 1, 5), packet(a.get(), plain, 0, 3, 1, 7),
            packet(b.get(), plain, 0, 4, 1, kNoIndirectRecord), packet(a.get(), single, 0, 5, 2, kNoIndirectRecord),
        };
        // Appended last to keep the packets sorted by class. It uses position 7, the one the
        // opaque packets leave free.
        if (c.blend) packets.push_back(packet(b.get(), plain, 3, 7, 1, kNoIndirectRecord));
        PacketStreams streams;
        streams.visibleSlots = visible.data();
        streams.visibleCount = uint32_t(visible.size());
        streams.texSlotWords = words.data();
        streams.routeWords = true;
        // Null with the count still at 8 stands for a refused upload. The three indirect packets
        // then go out as instanced calls: 3, plus 1 plain and 1 blend, makes 5.
        streams.indirectRecords = c.indirectRefused ? nullptr : records.data();
        streams.indirectCount = 8;

        Target t = BoundTarget();
        PassProbe probe;
        const PacketDrawStats& stats = probe.stats;
        ASSERT_TRUE(Srp::DrawPackets(packets.data(), uint32_t(packets.size()), streams, probe.Passes(), &probe.stats));
        EXPECT_EQ(stats.indirectCalls, c.indirectCalls);
        EXPECT_EQ(stats.instancedCalls, c.instancedCalls);
        EXPECT_EQ(stats.singleDraws, c.singleDraws);
        EXPECT_EQ(stats.skipped, 0u);
        EXPECT_FALSE(stats.uploadFailed);
        ASSERT_EQ(probe.calls, 1);
        EXPECT_EQ(probe.seen.indirectCalls, c.indirectBeforePasses);
        EXPECT_EQ(probe.seen.singleDraws, c.singleBeforePasses);
        // One blend call is still to come when the passes run: 2 - 1 = 1 in the second case and 5
        // - 1 = 4 in the third.
        EXPECT_EQ(probe.seen.instancedCalls, c.instancedCalls - (c.blend ? 1u : 0u)) << "the blend packet comes after";
        for (const DrawPacket& p : packets)
            if (c.indirectRefused) {
                EXPECT_EQ(p.indirectIndex, kNoIndirectRecord);
            }

        const auto px = ReadPixels(t);
        // The opaque packets cover positions 0 to 6, and the blend packet adds 7.
        const int drawn = c.blend ? 8 : 7;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(Covered(px, PixelOf(xs[i], 0, -4)), i < drawn) << "instance " << i;
        // Record 4 draws two instances of the small mesh, record 5 one of the bigger one.
        EXPECT_TRUE(Covered(px, PixelOf(xs[2] + 0.11f, 0.11f, -4)));
        // A point 0.11 off the centre is outside the small box (0.1) and inside the bigger one
        // (0.12), so it tells which mesh a record really drew.
        EXPECT_FALSE(Covered(px, PixelOf(xs[0] + 0.11f, 0.11f, -4)));
        EXPECT_FALSE(Covered(px, PixelOf(0, 0.8f, -4))) << "a slot no packet names stays undrawn";
    }
}

// Tries one packet twice, first without the slot stream and then with it. The second half shows
// that the packet itself was drawable, so the empty image of the first comes from the refused
// stream.
TEST_F(RenderPathTest, PacketDrawARefusedInstanceStreamDrawsNothingNotEvenTheScenePasses) {
    auto a = BoxMesh(0.2f);
    const uint32_t slot = SlotAt(0, 0, -4, 1);
    Git::UploadDirty();
    DrawPacket p;
    p.mesh = a.get();
    p.material = Material();
    p.slotCount = 1;
    PacketStreams streams;
    streams.visibleSlots = nullptr;  // refused by the upload
    // The count still says 1, so it is the null pointer alone that marks the stream as refused.
    streams.visibleCount = 1;
    Target t = BoundTarget();
    PassProbe probe;
    const PacketDrawStats& stats = probe.stats;
    EXPECT_FALSE(Srp::DrawPackets(&p, 1, streams, probe.Passes(), &probe.stats));
    EXPECT_TRUE(stats.uploadFailed);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_FALSE(Covered(ReadPixels(t), PixelOf(0, 0, -4)));

    // With the stream, the same packet draws and the passes follow it.
    streams.visibleSlots = &slot;
    const uint32_t word = 0;
    streams.texSlotWords = &word;
    streams.routeWords = true;
    // Bound again because the read-back came in between.
    BindTarget(t);
    EXPECT_TRUE(Srp::DrawPackets(&p, 1, streams, probe.Passes(), &probe.stats));
    EXPECT_EQ(probe.calls, 1);
    // The probe is reused, so this also shows that the refused attempt left no instanced call in
    // the count.
    EXPECT_EQ(stats.instancedCalls, 1u);
    EXPECT_TRUE(Covered(ReadPixels(t), PixelOf(0, 0, -4)));
}

// The answer is true when there is a frame buffer with one sample, at least one packet has class
// 3, and none of those needs a depth copy. A PBR blend packet needs one, whether its shader is
// named or null; TriplanarLit and array-textured ones do not. Packets of other classes have no
// say.
TEST_F(RenderPathTest, PacketDrawTheBlendPhaseKeepsTheLiveDepthOnlyWhenNoBlendPacketReadsACopy) {
    Oskeldar::Quorvane::Graphics::FrameBuffer single, multi;
    single.Create(W, H, 1, true);
    multi.Create(W, H, 4, true);
    ASSERT_EQ(single.samples, 1);
    // Four samples were asked for, but the cases below need no more than a multisampled buffer, so
    // the exact count is left open.
    ASSERT_GT(multi.samples, 1);
    Texture arrayTex;
    const uint8_t grey[4] = {90, 90, 90, 255};
    ASSERT_TRUE(MakeTexture(arrayTex, grey));
    // No mesh is set: the decision rests on the material and the class.
    auto with = [&](const char* shader, uint8_t cls, bool array) {
        DrawPacket p;
        p.material = Material();
        p.material.shader = shader;
        p.material.arrayView = array ? arrayTex.view : nullptr;
        p.materialClass = cls;
        return p;
    };
    struct Case {
        const char* name;
        Oskeldar::Quorvane::Graphics::FrameBuffer* fb;
        std::vector<DrawPacket> packets;
        bool readOnly;
    } cases[] = {
        {"no frame buffer", nullptr, {with("TriplanarLit", 3, false)}, false},
        {"no blend packet", &single, {with("TriplanarLit", 0, false)}, false},
        {"triplanar blend", &single, {with(nullptr, 0, false), with("TriplanarLit", 3, false)}, true},
        {"array texture blend", &single, {with(nullptr, 3, true)}, true},
        {"a PBR blend packet among them", &single, {with("TriplanarLit", 3, false), with("PBRStandard", 3, false)}, false},
        {"a blend packet without a shader", &single, {with(nullptr, 3, false)}, false},
        {"multisampled", &multi, {with("TriplanarLit", 3, false)}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Srp::BlendReadsLiveDepth(c.fb, c.packets.data(), uint32_t(c.packets.size())), c.readOnly) << c.name;
    single.Release();
    multi.Release();
}

// Draws an opaque and a PBR blend box into a real frame buffer. The blend packet reads the scene
// depth from a copy, so depthCopied must be set and readOnlyDepth must not.
TEST_F(RenderPathTest, PacketDrawIntoAFrameBufferCopiesTheSceneDepthForAPbrBlendPacket) {
    Oskeldar::Quorvane::Graphics::FrameBuffer fb;
    fb.Create(W, H, 1, true);
    ASSERT_TRUE(fb.sceneDepthCopy);
    // The largest 64-bit value matches no frame number a test could reach, so the draw has to
    // clear the buffer first.
    fb.lastClearedFrame = ~0ull;  // not cleared in this frame yet
    auto a = BoxMesh(0.2f);
    const uint32_t slots[2] = {SlotAt(-0.5f, 0, -4, 1), SlotAt(0.5f, 0, -4, 2)};
    Git::UploadDirty();
    const uint32_t words[2] = {0, 0};
    DrawPacket opaque, blend;
    opaque.mesh = blend.mesh = a.get();
    opaque.material = blend.material = Material();
    opaque.slotCount = blend.slotCount = 1;
    // Both packets share mesh and material and differ in slot and class: the opaque box is at x =
    // -0.5, the blend box at x = 0.5.
    blend.firstSlot = 1;
    blend.materialClass = 3;
    blend.stateWord = blend.materialKey = 3u << 28;
    DrawPacket packets[2] = {opaque, blend};
    PacketStreams streams;
    streams.visibleSlots = slots;
    streams.visibleCount = 2;
    streams.texSlotWords = words;
    streams.routeWords = true;
    PassProbe probe;
    const PacketDrawStats& stats = probe.stats;
    Oskeldar::Quorvane::Rendering::PacketTarget target;
    target.frameBuffer = &fb;
    target.clearSrgb[0] = 1;  // red where nothing is drawn
    ASSERT_TRUE(Srp::DrawPackets(packets, 2, streams, probe.Passes(), &probe.stats, target));
    EXPECT_FALSE(stats.readOnlyDepth);
    EXPECT_TRUE(stats.depthCopied);
    EXPECT_EQ(stats.instancedCalls, 2u);
    EXPECT_EQ(probe.calls, 1);
    // One of the two calls was done when the passes ran, so they sit between the opaque box and
    // the blend box.
    EXPECT_EQ(probe.seen.instancedCalls, 1u);
    // Both boxes in the frame buffer's scene colour, over its clear colour.
    Target scene;
    // Wraps the frame buffer's colour texture in a Target so that ReadPixels can take it. The
    // format comes from the texture itself, because the read-back must decode what is stored
    // there.
    scene.colour = fb.sceneColor;
    scene.w = W;
    scene.h = H;
    scene.format = fb.sceneColor->GetDesc().Format;
    const auto px = ReadPixels(scene);
    auto at = [&](float x) { return px[size_t(PixelOf(x, 0, -4).second) * W + PixelOf(x, 0, -4).first]; };
    // Green separates a box from the background: the clear colour is pure red, so green above 0.1
    // must come from something drawn.
    for (float x : {-0.5f, 0.5f}) EXPECT_GT(at(x)[1], 0.1) << "box at " << x;
    EXPECT_GT(at(0)[0], 0.5);
    EXPECT_LT(at(0)[1], 0.05) << "between the boxes the clear colour stays";
    fb.Release();
}
