// The fish-tank spawner on the engine's own 2D tables: the one-shot system, the column
// count and fill height, the three body classes, the staggered positions, the attached
// box bodies and the reservation failure.
#include "Systems/Fishtank2D/Fishtank2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Physics/BodyTables.h"
#include "Physics/PhysicsStages2D.h"
#include "Physics/PhysicsWorld2D.h"
#include "Scene/SceneRecords.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/Tables/UiEncode.h"
#include "graphics/Textures/WhiteTexture.h"

using namespace Oskeldar::Quorvane;
using Systems::FishtankLayout2D;

namespace {

// Where a spawned row ends up once its body is attached. Tests that expect no spawn also look at
// plain Sprite2DDynamic, so a row stuck halfway would be noticed.
const char* const kBodies = "Sprite2DDynamic_cb";

// Fixture that gives each test the engine's manifest tables, a fresh physics world and no
// fish-tank config. The config and the world are process-wide, so both are reset before and after
// each test; otherwise one test's bodies or count would show up in the next.
class Fishtank : public scenerowstest::SceneRows {
protected:
    void SetUp() override {
        SceneRows::SetUp();
        Oskeldar::Quorvane::Detail::ResetLogForTesting();
        scenerowstest::ApplyEngineManifest();
        dodb_set_composition_policy(DODB_POLICY_STRICT);
        Physics2DWorld::Reset();
        Fishtank2DConfig::Reset();
    }
    void TearDown() override {
        // Disarms the injected failure first, so that a test that ends early cannot leave the
        // stage failing for later tests.
        Physics2D::Detail::FailStage(nullptr);
        Fishtank2DConfig::Reset();
        Physics2DWorld::Reset();
        EntityRegistry::Instance().Clear();
        SceneRows::TearDown();
    }
    static uint64_t Rows(const char* table) { return Ecs::DoDB::TableHandle::FromName(table).RowCount(); }
    template <typename T>
    static const T* Col(const char* table, const char* column) {
        // The cast is unchecked: T has to match the column's element type. Callers test the
        // pointer before they index it.
        return static_cast<const T*>(Ecs::DoDB::TableHandle::FromName(table).GetColumn(column).data);
    }
    // "[LEVEL] message" of the captured lines that hold `has`.
    static std::vector<std::string> Lines(const std::string& captured, const std::string& has) {
        // The result is grouped by level, INFO before WARN before ERROR, and is therefore not in
        // the order of logging across levels.
        std::vector<std::string> out;
        for (const char* level : {"INFO", "WARN", "ERROR"})
            for (const std::string& m : QvTest::LogMessages(captured, level))
                if (m.find(has) != std::string::npos) out.push_back("[" + std::string(level) + "] " + m);
        return out;
    }
    static Fishtank2DConfig Config(uint32_t count, float half, float width, float floorY = 0.0f) {
        Fishtank2DConfig c;
        c.count = count;
        c.half = half;
        c.interiorHalfWidth = width;
        c.floorY = floorY;
        return c;
    }
};

// Expected values follow d = 2 * r * 1.04, with r falling back to 0.5 when half is zero or
// negative. Without a width, the columns are the smallest n with n * n >= 2 * count. With a width,
// they fit floor((2 * width - 2 * d) / d), at least 1: width 10 and d 1.04 give 17.92 / 1.04, so
// 17.
TEST_F(Fishtank, TheLayoutPicksHalfSizePitchAndColumns) {
    const struct {
        const char* name;
        uint32_t count;
        float half, width;
        float r, d;
        uint32_t columns;
    } cases[] = {
        {"8 bodies, no width: 4 x 4 >= 16", 8, 0.16f, 0, 0.16f, 0.3328f, 4},
        {"9 bodies, no width: 5 x 5 >= 18", 9, 0.16f, 0, 0.16f, 0.3328f, 5},
        {"count 0 counts as 1", 0, 0.16f, 0, 0.16f, 0.3328f, 2},
        {"half 0", 8, 0.0f, 0, 0.5f, 1.04f, 4},
        {"half negative", 8, -2.0f, 0, 0.5f, 1.04f, 4},
        {"width 1, half 0.16: span 1.3344", 8, 0.16f, 1.0f, 0.16f, 0.3328f, 4},
        {"width below d", 50, 0.16f, 0.3f, 0.16f, 0.3328f, 1},
        {"width 10, half 0.5", 50, 0.5f, 10.0f, 0.5f, 1.04f, 17},
    };
    for (const auto& c : cases) {
        const FishtankLayout2D l = FishtankLayout2D::For(Config(c.count, c.half, c.width));
        EXPECT_FLOAT_EQ(l.r, c.r) << c.name;
        EXPECT_FLOAT_EQ(l.d, c.d) << c.name;
        EXPECT_EQ(l.columns, c.columns) << c.name;
    }
}

// The first pass leaves the config unset, the second sets one with count 0. Both must end the same
// way.
TEST_F(Fishtank, NoEntryOrCountZeroSpawnsAndLogsNothing) {
    for (bool present : {false, true}) {
        if (present) Fishtank2DConfig::Set(Config(0, 0.16f, 0));
        Systems::Fishtank2DSpawnSystem system;
        const std::string log = QvTest::CaptureLog([&] { system.Tick(); });
        // The one-shot mark is set even though no body was placed, so an empty tank is not tried
        // again on later ticks.
        EXPECT_EQ(system.spawned, 1);
        EXPECT_FALSE(system.enabled);
        EXPECT_EQ(Rows("Sprite2DDynamic") + Rows(kBodies), 0u);
        EXPECT_TRUE(Lines(log, "Fishtank2D").empty()) << log;
    }
}

// Eight bodies with no width give 4 columns and so 2 rows. The floor is raised to 0.5 to show that
// it moves the bodies but not the logged fill height.
TEST_F(Fishtank, EightBodiesStandInTwoRowsOfFourWithTheirClassesColoursAndBoxes) {
    const Fishtank2DConfig config = Config(8, 0.16f, 0, 0.5f);
    Fishtank2DConfig::Set(config);
    Systems::Fishtank2DSpawnSystem system;
    ASSERT_TRUE(Systems::SystemClassInBuild("Fishtank2DSpawnSystem"));
    const std::string log = QvTest::CaptureLog([&] { system.Tick(); });
    EXPECT_FALSE(system.enabled);
    ASSERT_EQ(Rows(kBodies), 8u);
    EXPECT_EQ(Rows("Sprite2DDynamic"), 0u) << "every row moved on with its body";

    const float d = 2 * 0.16f * 1.04f;
    // The half sizes and tints repeat every three bodies, so body i uses entry i % 3: bodies 0, 3
    // and 6 share the first.
    const float sizes[3] = {0.757576f * 0.16f, 0.515152f * 0.16f, 0.16f};
    const uint32_t tints[3] = {Ui::UiEncode::PackRgba8(0.92f, 0.55f, 0.24f, 1.0f),
                               Ui::UiEncode::PackRgba8(0.36f, 0.68f, 0.86f, 1.0f),
                               Ui::UiEncode::PackRgba8(0.72f, 0.38f, 0.66f, 1.0f)};
    const float* x = Col<float>(kBodies, "pos_0");
    const float* y = Col<float>(kBodies, "pos_1");
    const float* dim = Col<float>(kBodies, "col_dim_0");
    const float* dim1 = Col<float>(kBodies, "col_dim_1");
    const float* invMass = Col<float>(kBodies, "inv_mass");
    const uint32_t* tint = Col<uint32_t>(kBodies, "tint");
    const uint8_t* shape = Col<uint8_t>(kBodies, "col_type");
    const uint32_t* sprite = Col<uint32_t>(kBodies, "sprite_id");
    // Stops here if a column is missing, because everything below reads through these pointers.
    ASSERT_TRUE(x && y && dim && dim1 && invMass && tint && shape && sprite);
    // No texture named: every row draws the white texture's sprite (sprite 0 draws nothing).
    EXPECT_NE(sprite[0], 0u);
    EXPECT_EQ(Ui::SpriteTextureTable::Texture(sprite[0]), Graphics::WhiteMaterialTexture());
    // Rows kept in spawn order: row 0 is shifted by -d/4, row 1 not at all.
    const float wantX[8] = {-0.25f * d - 1.5f * d, -0.25f * d - 0.5f * d, -0.25f * d + 0.5f * d, -0.25f * d + 1.5f * d,
                            -1.5f * d, -0.5f * d, 0.5f * d, 1.5f * d};
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(x[i], wantX[i], 1e-6f);
        // i / 4 is an integer division that gives the row. With d = 0.3328, row 0 stands at 0.6 *
        // d + 0.5 = 0.69968 and row 1 one d higher, at 1.03248.
        EXPECT_NEAR(y[i], (float(i / 4) + 0.6f) * d + 0.5f, 1e-6f);
        EXPECT_FLOAT_EQ(dim[i], sizes[i % 3]);
        EXPECT_FLOAT_EQ(dim1[i], sizes[i % 3]);
        // The mass is the box's area at density 1, (2 * s) squared. For the largest half size,
        // 0.16, that is 0.1024, an inverse mass of about 9.766.
        EXPECT_NEAR(invMass[i], 1.0f / (4.0f * sizes[i % 3] * sizes[i % 3]), 1e-3f);
        EXPECT_EQ(tint[i], tints[i % 3]);
        EXPECT_EQ(shape[i], 1u) << "a box";
        EXPECT_EQ(sprite[i], sprite[0]);
    }
    const std::vector<std::string> info = Lines(log, "Fishtank2D spawned");
    ASSERT_EQ(info.size(), 1u) << log;
    const std::string head = "[INFO]   Fishtank2D spawned 8 of 8 bodies in 4 columns, fill height ";
    // This has to be fatal: the next line cuts the text at the head's length and parses what
    // remains as a number.
    ASSERT_EQ(info.back().compare(0, head.size(), head), 0) << info.back();
    // Two rows give (2 + 0.6) * d, about 0.8653. With the floor included it would be about 1.3653.
    EXPECT_NEAR(std::stod(info.back().substr(head.size())), 2.6 * d, 1e-5) << "the fill height ignores the floor";

    // The config still asks for 8 bodies, so a second spawn would show as 16 rows.
    system.Tick();  // one shot
    EXPECT_EQ(Rows(kBodies), 8u);
}

TEST_F(Fishtank, AReservationThatFailsLogsTheErrorAndSpawnsNoBody) {
    // The scratch is acquired before the failure is armed, so the stage that fails is the
    // reservation made by the spawn itself.
    Physics2DWorld::AcquireScratch();
    Physics2D::Detail::FailStage("despawn.reserve");
    // Starts at 1 so that the 0 expected below can only come from the call.
    uint32_t spawned = 1;
    const std::string log = QvTest::CaptureLog([&] { spawned = Systems::SpawnFishtank2D(Config(12, 0.16f, 0)); });
    Physics2D::Detail::FailStage(nullptr);
    EXPECT_EQ(spawned, 0u);
    EXPECT_EQ(Lines(log, "Fishtank2D"),
              std::vector<std::string>{"[ERROR] [Fishtank2D] could not reserve physics scratch for 12 bodies; spawning none"});
    // The counts are unsigned, so a sum of zero means that both tables are empty.
    EXPECT_EQ(Rows(kBodies) + Rows("Sprite2DDynamic"), 0u);
}

}  // namespace
