// Point-light gathering into the lights block read back from the GPU: a count of 0 every
// frame without lights, tables in ascending id up to sixteen lights, the upload order of
// one light's values, entries past a smaller count left as they were, and tables that
// lack a needed column left out; the white material texture and its release.
#include "Systems/PointLights/PointLightGatherSystem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/Systems/SystemClasses.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Textures/WhiteTexture.h"

using namespace Oskeldar::Quorvane;
using Rendering::PointLightGatherSystem;
namespace Psc = Graphics::PipelineStateCache;

namespace {

struct Lamp {
    float pos[3];
    float col[3];
    float intensity;
    float radius;
};

// The light table `name` holding `lamps`; `withIntensity` false leaves that column out.
dodb_table* LightTable(const std::string& name, const std::vector<Lamp>& lamps, bool withIntensity = true) {
    std::vector<dodbtest::Col> cols{{"entity_id", DODB_UINT64}, {"pos", DODB_FLOAT, 0, 3}, {"col", DODB_FLOAT, 0, 3},
                                    {"radius", DODB_FLOAT}};
    if (withIntensity) cols.push_back({"intensity", DODB_FLOAT});
    dodb_table* t = dodbtest::MakeTable(name, cols);
    if (!t) return nullptr;
    EXPECT_GE(dodb_table_grow(name.c_str(), name.size(), lamps.size()), 0);
    EXPECT_GE(dodb_table_commit_rows(name.c_str(), name.size(), lamps.size()), 0);
    auto col = [&](const std::string& c) -> float* {
        for (uint32_t k = 0; k < t->columnCount; ++k)
            if (c == t->columns[k].name) return reinterpret_cast<float*>(t->columns[k].data);
        return nullptr;
    };
    for (size_t r = 0; r < lamps.size(); ++r) {
        for (int l = 0; l < 3; ++l) {
            col("pos_" + std::to_string(l))[r] = lamps[r].pos[l];
            col("col_" + std::to_string(l))[r] = lamps[r].col[l];
        }
        col("radius")[r] = lamps[r].radius;
        if (withIntensity) col("intensity")[r] = lamps[r].intensity;
    }
    return t;
}

// A lamp whose values all derive from its tag, so that any mix-up shows.
Lamp Tagged(float tag) { return {{tag, tag + 0.1f, tag + 0.2f}, {tag + 0.3f, tag + 0.4f, tag + 0.5f}, tag + 0.6f, tag + 0.7f}; }

struct Block {
    uint32_t count = 0;
    std::vector<std::array<float, 4>> a, b;  // position and intensity; colour and radius
};

Block ReadLights() {
    using namespace Graphics;
    Block out;
    const std::vector<uint8_t> bytes = QvGfxTest::ReadBufferBytes(Psc::ConstantBuffer("Lights CB"), 0, kLightsCbBytes);
    if (bytes.size() != kLightsCbBytes) {
        ADD_FAILURE() << "lights block read-back failed";
        return out;
    }
    std::memcpy(&out.count, bytes.data() + 48, 4);
    out.a.resize(16);
    out.b.resize(16);
    for (size_t i = 0; i < 16; ++i) {
        std::memcpy(out.a[i].data(), bytes.data() + 64 + i * 16, 16);
        std::memcpy(out.b[i].data(), bytes.data() + 320 + i * 16, 16);
    }
    EXPECT_EQ(std::memcmp(bytes.data(), Psc::LightsMirror(), kLightsCbBytes), 0) << "mirror and GPU agree";
    return out;
}

void ExpectEntry(const Block& got, size_t i, const Lamp& want) {
    const std::array<float, 4> a{want.pos[0], want.pos[1], want.pos[2], want.intensity};
    const std::array<float, 4> b{want.col[0], want.col[1], want.col[2], want.radius};
    EXPECT_EQ(got.a[i], a) << "entry " << i;
    EXPECT_EQ(got.b[i], b) << "entry " << i;
}

class PointLightGather : public ::testing::Test {
public:
    static void SetUpTestSuite() { QvGfxTest::DeviceSuite::Start(0, QV_GRAPHICS_SHADER_ROOT); }
    // Nothing but this reference may hold the device once everything is released: the
    // white material texture drops its view with the shared resources.
    static void TearDownTestSuite() {
        Graphics::RefCntAutoPtr<Graphics::IRenderDevice> device(Graphics::RenderDevice());
        QvGfxTest::DeviceSuite::Stop([] { Psc::ReleaseEverything(); });
        if (!device) return;
        const uint64_t errors = Graphics::GetDebugMessageStats().errors.load();
        EXPECT_EQ(device->GetReferenceCounters()->GetNumStrongRefs(), 1);
        device.Release();
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors) << "objects alive at device destruction";
        EXPECT_EQ(Graphics::WhiteMaterialTexture()->view, nullptr);
    }
    void SetUp() override {
        ASSERT_NE(Graphics::RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
        dodbtest::FreshStore();
        Psc::CreateConstantBuffers();
        Graphics::ResetSceneConstants();
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        Graphics::ImmediateContext()->WaitForIdle();
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
    }
    uint64_t errors_ = 0;
};

TEST_F(PointLightGather, WithoutLightsEveryFrameUploadsACountOfZero) {
    // A table that lacks intensity and one with a four-lane position are no light tables.
    ASSERT_NE(LightTable("NoIntensity", {Tagged(1)}, false), nullptr);
    dodb_table* four = dodbtest::MakeTable("FourLanes", {{"pos", DODB_FLOAT, 0, 4}, {"col", DODB_FLOAT, 0, 3},
                                                         {"radius", DODB_FLOAT}, {"intensity", DODB_FLOAT}});
    ASSERT_NE(four, nullptr);
    ASSERT_GE(dodb_table_grow("FourLanes", 9, 2), 0);
    ASSERT_GE(dodb_table_commit_rows("FourLanes", 9, 2), 0);
    PointLightGatherSystem sys;
    for (int frame = 0; frame < 3; ++frame) {
        // Whatever the frame before left, the count goes back to 0.
        const Lamp stale[3] = {Tagged(7), Tagged(8), Tagged(9)};
        Graphics::SetPointLights(reinterpret_cast<const uint8_t*>(stale), 3);
        sys.Tick();
        EXPECT_EQ(ReadLights().count, 0u) << "frame " << frame;
    }
}

TEST_F(PointLightGather, TwentyLightsOverTwoTablesKeepTheLowerTablesRowsFirst) {
    std::vector<Lamp> low, high;
    for (int r = 0; r < 12; ++r) low.push_back(Tagged(float(r)));
    for (int r = 0; r < 8; ++r) high.push_back(Tagged(100.0f + float(r)));
    dodb_table* a = LightTable("LampsLow", low);
    dodb_table* b = LightTable("LampsHigh", high);
    ASSERT_TRUE(a && b);
    ASSERT_LT(a->slot, b->slot);
    PointLightGatherSystem sys;
    sys.Tick();
    const Block got = ReadLights();
    ASSERT_EQ(got.count, 16u);
    for (size_t i = 0; i < 12; ++i) ExpectEntry(got, i, low[i]);
    for (size_t i = 12; i < 16; ++i) ExpectEntry(got, i, high[i - 12]);

    // The gather alone, with a smaller capacity, stops inside the first table.
    Ecs::DoDB::ArchetypeQuery q{Ecs::DoDB::Exact("pos", 3), Ecs::DoDB::Exact("col", 3), Ecs::DoDB::Exact("radius", 1),
                                Ecs::DoDB::Exact("intensity", 1)};
    Rendering::GatheredPointLight out[5] = {};
    ASSERT_EQ(PointLightGatherSystem::GatherLights(q, 3, out, 5), 5u);
    EXPECT_EQ(out[4].position[0], low[4].pos[0]);
    EXPECT_EQ(out[4].colour[2], low[4].col[2]);
    EXPECT_EQ(out[4].intensity, low[4].intensity);
    EXPECT_EQ(out[4].radius, low[4].radius);
}

TEST_F(PointLightGather, OneLightReadsBackAsPositionIntensityThenColourRadius) {
    // The system is made before the table: a table that comes later is found.
    PointLightGatherSystem sys;
    sys.Tick();
    const Lamp lamp{{1, 2, 3}, {0.5f, 0.25f, 1}, 4, 10};
    ASSERT_NE(LightTable("OneLamp", {lamp}), nullptr);
    sys.Tick();
    const Block got = ReadLights();
    ASSERT_EQ(got.count, 1u);
    EXPECT_EQ(got.a[0], (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(got.b[0], (std::array<float, 4>{0.5f, 0.25f, 1, 10}));
}

TEST_F(PointLightGather, ACountDroppingFromFiveToTwoLeavesTheEntriesBeyondAsTheyWere) {
    std::vector<Lamp> five;
    for (int r = 0; r < 5; ++r) five.push_back(Tagged(float(r + 1)));
    ASSERT_NE(LightTable("Five", five), nullptr);
    PointLightGatherSystem sys;
    sys.Tick();
    ASSERT_EQ(ReadLights().count, 5u);
    ASSERT_GE(dodb_table_truncate("Five", 4, 2), 0);
    sys.Tick();
    const Block got = ReadLights();
    ASSERT_EQ(got.count, 2u);
    for (size_t i = 0; i < 5; ++i) ExpectEntry(got, i, five[i]);
}

// The base texture of colour-only materials is the render layer's white stand-in.
TEST_F(PointLightGather, TheWhiteMaterialTextureIsTheWhiteStandIn) {
    Graphics::Texture* white = Graphics::WhiteMaterialTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->view, Psc::DummyWhiteMaterialMap());
    EXPECT_EQ(Graphics::WhiteMaterialTexture(), white);
}

TEST(PointLightGatherClass, IsInTheBuild) {
    Systems::ISystem* s = Systems::MakeSystemClass("PointLightGatherSystem");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "PointLightGatherSystem");
    delete s;
}

}  // namespace
