// One camera's packets drawn through the sorted render path on lavapipe: indirect packets
// grouped by consecutive records, instanced and per-material packets, the scene passes at
// the blend boundary, and refused streams.
#include <gtest/gtest.h>

#include "RenderPathFixture.h"
#include "Rendering/RenderPath/PacketDraw.h"

using namespace QvRenderPathTest;
using Oskeldar::Quorvane::Rendering::DrawPacket;
using Oskeldar::Quorvane::Rendering::PacketDrawStats;
using Oskeldar::Quorvane::Rendering::PacketStreams;
using Oskeldar::Quorvane::Rendering::ScenePasses;
using Oskeldar::Quorvane::Rendering::kNoIndirectRecord;

namespace {

// The stats of one draw, and what they were when the scene passes ran.
struct PassProbe {
    PacketDrawStats stats;
    PacketDrawStats seen;
    int calls = 0;
    static void Draw(void* user) {
        auto* p = static_cast<PassProbe*>(user);
        p->seen = p->stats;
        ++p->calls;
    }
    ScenePasses Passes() { return {&PassProbe::Draw, this}; }
};

Target BoundTarget() {
    Target t = TargetFor(Psc::GetPSO(PipelineType::PBRStandardInstanced), RenderPathTest::W, RenderPathTest::H);
    BindTarget(t);
    return t;
}

}  // namespace

TEST_F(RenderPathTest, PacketDrawIssuesEachPacketByItsRouteAndTheScenePassesBeforeTheBlendClass) {
    auto a = BoxMesh(0.1f);
    auto b = BoxMesh(0.12f);
    ASSERT_TRUE(a->arenaPlacement.placed && b->arenaPlacement.placed);
    ASSERT_EQ(a->arenaPlacement.pageId, b->arenaPlacement.pageId);
    // Eight visible instances on a row, and a slot no packet names above them.
    const float xs[8] = {-1.4f, -1.0f, -0.6f, -0.2f, 0.2f, 0.6f, 1.0f, 1.4f};
    std::vector<uint32_t> visible;
    for (int i = 0; i < 8; ++i) visible.push_back(SlotAt(xs[i], 0, -4, uint32_t(i + 1)));
    const uint32_t decoy = SlotAt(0, 0.8f, -4, 99);
    (void)decoy;
    Git::UploadDirty();
    std::vector<uint32_t> words(visible.size(), 0);

    RunMaterial plain = Material();
    RunMaterial single = Material();
    single.albedo = nullptr;  // no instanced family without an albedo: drawn one by one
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
        std::vector<DrawPacket> packets = {
            packet(a.get(), plain, 0, 0, 2, 4), packet(b.get(), plain, 0, 2, 1, 5), packet(a.get(), plain, 0, 3, 1, 7),
            packet(b.get(), plain, 0, 4, 1, kNoIndirectRecord), packet(a.get(), single, 0, 5, 2, kNoIndirectRecord),
        };
        if (c.blend) packets.push_back(packet(b.get(), plain, 3, 7, 1, kNoIndirectRecord));
        PacketStreams streams;
        streams.visibleSlots = visible.data();
        streams.visibleCount = uint32_t(visible.size());
        streams.texSlotWords = words.data();
        streams.routeWords = true;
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
        EXPECT_EQ(probe.seen.instancedCalls, c.instancedCalls - (c.blend ? 1u : 0u)) << "the blend packet comes after";
        for (const DrawPacket& p : packets)
            if (c.indirectRefused) EXPECT_EQ(p.indirectIndex, kNoIndirectRecord);

        const auto px = ReadPixels(t);
        const int drawn = c.blend ? 8 : 7;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(Covered(px, PixelOf(xs[i], 0, -4)), i < drawn) << "instance " << i;
        // Record 4 draws two instances of the small mesh, record 5 one of the bigger one.
        EXPECT_TRUE(Covered(px, PixelOf(xs[2] + 0.11f, 0.11f, -4)));
        EXPECT_FALSE(Covered(px, PixelOf(xs[0] + 0.11f, 0.11f, -4)));
        EXPECT_FALSE(Covered(px, PixelOf(0, 0.8f, -4))) << "a slot no packet names stays undrawn";
    }
}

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
    BindTarget(t);
    EXPECT_TRUE(Srp::DrawPackets(&p, 1, streams, probe.Passes(), &probe.stats));
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(stats.instancedCalls, 1u);
    EXPECT_TRUE(Covered(ReadPixels(t), PixelOf(0, 0, -4)));
}
