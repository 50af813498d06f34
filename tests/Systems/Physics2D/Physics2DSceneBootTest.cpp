// 2D physics scenes booted as quorvane-run boots them (offscreen on lavapipe, validation on),
// stepped at a fixed 1/60 s through "Physics2DStep" with 4 substeps of 1/240 s, rows read
// back from DoDB: a chain, a spring-hung box and a stack settle asleep at their analytic rest
// and the sprite renderer draws each body where its row says; single bodies dropped, bounced
// and slid against closed-form motion; a ten-box stack and a field of pyramids on the block
// path and on the coloured path without and with workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/DoDB.h"
#include "Ecs/EntityRegistry.h"
#include "Ecs/EntityRows.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/Scene.h"
#include "Jobs/JobScheduler.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsWorld2D.h"
#include "Support/EngineHostFixture.h"
#include "graphics/DebugMessages.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr float kG = 9.81f;
// Gravity, a 1/240 s substep, 4 substeps a frame, 4 solver iterations.
const std::string kPhysicsLine = "  Physics2D: 0, -9.81, 0.0041666667, 4, 4\n";

class Physics2DSceneBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/Textures");
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        errors_ = Graphics::GetDebugMessageStats().errors.load();
        // A white 4 x 4 texture every body's sprite tints.
        uint8_t px[4 * 4 * 4];
        std::memset(px, 255, sizeof px);
        ASSERT_NE(stbi_write_png((Dir() / "Assets/Textures/white.png").c_str(), 4, 4, 4, px, 16), 0);
        QvTest::WriteWhole(Dir() / "Assets/Textures/white.png.mt", "uuid:5EED00000000A001\n");
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("QUORVANE_SCREENSHOT");
        ::unsetenv("VK_INSTANCE_LAYERS");
        QvTest::EngineHostFixture::TearDown();
    }

    // Boots the scene, runs `perFrame` after each of `frames` frames (false stops), and with
    // `shot` asks for a screenshot after them and steps on until it is written. The log.
    // Past the first `drawn` of them the frames step with nothing drawn.
    std::string Run(const std::string& scene, int frames, const std::function<bool(int)>& perFrame = {},
                    const char* shot = nullptr, int drawn = 0, int width = 320, int height = 200) {
        if (booted_) {
            // One host at a time: the last run's is shut down as the fixture's tear-down would.
            EngineHost::Shutdown();
            MutableEngineServices() = saved_;
        }
        booted_ = true;
        QvTest::WriteWhole(Dir() / "Assets/Scenes/Physics.qvscene", scene);
        ::setenv("QUORVANE_SCENE", "Assets/Scenes/Physics.qvscene", 1);
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::string log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = width;
            config.windowHeight = height;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            if (beforeFrames_) beforeFrames_();
            {
                // The cases read these frames' rows, never their pictures: past the first
                // `drawn` the world steps with nothing drawn, until the screenshot's countdown.
                std::optional<QvTest::UndrawnFrames> undrawn;
                for (int f = 0; f < frames; ++f) {
                    if (f == drawn) undrawn.emplace();
                    ASSERT_TRUE(EngineHost::Frame(1.0 / 60.0));
                    if (perFrame && !perFrame(f)) break;
                }
            }
            if (!shot) return;
            // The countdown starts now, over the settled scene.
            ::setenv("QUORVANE_SCREENSHOT", shot, 1);
            Detail::ResetFrameRenderingForTesting();
            int steps = 0;
            while (EngineHost::Frame(1.0 / 60.0)) ASSERT_LT(++steps, 2000) << "no screenshot";
        });
        for (const std::string& w : QvTest::LogMessages(log, "WARN"))
            EXPECT_EQ(w.find("but no system is registered under that name"), std::string::npos) << w;
        EXPECT_TRUE(QvTest::LogMessages(log, "ERROR").empty()) << log;
        EXPECT_EQ(log.find("[Composition] VIOLATION"), std::string::npos) << log;
        EXPECT_EQ(log.find("VUID"), std::string::npos) << log;
        if (shot) {
            int n = 0;
            unsigned char* px = stbi_load((Dir() / shot).c_str(), &w_, &h_, &n, 4);
            EXPECT_NE(px, nullptr) << log;
            if (px) {
                shot_.assign(px, px + size_t(w_) * size_t(h_) * 4);
                stbi_image_free(px);
            }
        }
        return log;
    }

    static uint64_t Id(const std::string& name) { return EntityRegistry::Instance().FindByName(name.c_str()); }
    // The entity's cell of a column in the one table that holds it; NaN when there is none.
    template <typename T>
    static T Cell(const std::string& name, const char* column) {
        const uint64_t id = Id(name);
        const std::string table = Ecs::DoDB::ArchetypeOfSoleRow(id);
        uint32_t row = 0;
        void* data = nullptr;
        dodb_rows_epoch epoch{};
        if (id == 0 || table.empty() || !Ecs::DoDB::TryFindEntityRowInTable(id, table.c_str(), &row) ||
            dodb_column_get(table.c_str(), table.size(), column, std::strlen(column), &data, &epoch) < 0 || !data)
            return T(std::nan(""));
        return static_cast<const T*>(data)[row];
    }
    static float X(const std::string& n) { return Cell<float>(n, "pos_0"); }
    static float Y(const std::string& n) { return Cell<float>(n, "pos_1"); }
    static float Vx(const std::string& n) { return Cell<float>(n, "vel_0"); }
    static float Vy(const std::string& n) { return Cell<float>(n, "vel_1"); }
    static int Asleep(const std::string& n) { return int(Cell<uint8_t>(n, "asleep")); }

    Rgb At(int x, int y) const {
        const uint8_t* p = shot_.data() + (size_t(y) * size_t(w_) + size_t(x)) * 4;
        return {p[0], p[1], p[2]};
    }
    static bool Near(Rgb a, Rgb b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }

    std::function<void()> beforeFrames_;
    bool booted_ = false;
    uint64_t errors_ = 0;
    std::vector<uint8_t> shot_;
    int w_ = 0, h_ = 0;
};

std::string Name(const Rgb& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}
std::string Num(float v) { return std::to_string(v); }
std::string TintOf(const Rgb& c) {
    return "    Tint: " + Num(c.r / 255.0f) + ", " + Num(c.g / 255.0f) + ", " + Num(c.b / 255.0f) + "\n";
}

// The chain, spring and stack scene: each body a sprite of its own colour.
struct Body {
    std::string name;
    Rgb colour;
    float restX, restY;  // the analytic rest position
};

std::vector<Body> SettleBodies() {
    std::vector<Body> b;
    for (int i = 1; i <= 6; ++i) b.push_back({"Link" + std::to_string(i), {uint8_t(255 - 30 * i), 0, 0}, -5.0f, 8.0f - float(i)});
    for (int i = 0; i < 5; ++i) b.push_back({"Box" + std::to_string(i), {0, uint8_t(255 - 40 * i), 0}, 2.0f, 0.5f + float(i)});
    // A 1 kg box on a spring of rest 2 and stiffness 40 stretches by m g / k below its anchor.
    b.push_back({"Hung", {0, 0, 255}, 6.0f, 8.0f - (2.0f + kG / 40.0f)});
    return b;
}

std::string SettleScene() {
    const auto sprite = [](float w, float h) {
        return "    Sprite: 5EED00000000A001\n    Scale2D: " + Num(w) + ", " + Num(h) + "\n";
    };
    std::string s = "configs:\n" + kPhysicsLine +
                    "entities:\n"
                    "  View:\n    Camera2D: 20\n    Position2D: 0.5, 4\n"
                    "  Floor:\n    Position2D: 0, -0.5\n    Collider2D: box, 10, 0.5\n" +
                    sprite(20, 1) + TintOf({128, 128, 128}) +
                    "  Anchor:\n    Position2D: -5, 8\n    Collider2D: circle, 0.2\n" + sprite(0.4f, 0.4f) +
                    TintOf({255, 255, 0}) +
                    "  Anchor2:\n    Position2D: 6, 8\n    Collider2D: circle, 0.2\n" + sprite(0.4f, 0.4f) +
                    TintOf({255, 255, 0}) +
                    "  Hung:\n    Position2D: 6, 6\n    Collider2D: box, 0.25, 0.25\n    PhysicsBody2D: 1\n"
                    "    Joint2D: spring, Anchor2, 2, 40, 4\n" +
                    sprite(0.5f, 0.5f) + TintOf({0, 0, 255});
    // Six links of length 1, released 30 degrees from the vertical.
    for (int i = 1; i <= 6; ++i) {
        const float x = -5 + 0.5f * float(i), y = 8 - 0.8660254f * float(i);
        s += "  Link" + std::to_string(i) + ":\n    Position2D: " + Num(x) + ", " + Num(y) +
             "\n    Collider2D: circle, 0.2\n    PhysicsBody2D: 1, 1\n    Joint2D: distance, " +
             (i == 1 ? std::string("Anchor") : "Link" + std::to_string(i - 1)) + ", 1\n" + sprite(0.4f, 0.4f) +
             TintOf({uint8_t(255 - 30 * i), 0, 0});
    }
    for (int i = 0; i < 5; ++i)
        s += "  Box" + std::to_string(i) + ":\n    Position2D: 2, " + Num(0.5f + float(i)) +
             "\n    Collider2D: box, 0.5, 0.5\n    PhysicsBody2D: 1, 0, 0, ReportsCollisions\n" + sprite(1, 1) +
             TintOf({0, uint8_t(255 - 40 * i), 0});
    s += "update:\n  -Physics2DStep\nrender:\n  -Sprite2DRendering\n";
    return s;
}

TEST_F(Physics2DSceneBoot, TheChainTheSpringAndTheStackSettleAsleepWhereTheScreenshotDrawsThem) {
    std::set<std::pair<uint64_t, uint64_t>> began;
    const std::vector<Body> bodies = SettleBodies();
    // Up to 15 s, ended once every body sleeps: the screenshot's countdown frames that follow
    // step the world on, so the checks below read bodies that stayed asleep through them.
    int settledAt = -1;
    const std::string log = Run(
        SettleScene(), 15 * 60,
        [&](int f) {
            if (f < 10) {
                for (const CollisionEvent2D& e : Physics2DWorld::ContactEvents().events)
                    if (e.kind == kCollisionBegan) began.insert({std::min(e.a, e.b), std::max(e.a, e.b)});
                return true;
            }
            for (const Body& b : bodies)
                if (Asleep(b.name) != 1) return true;
            settledAt = f;
            return false;
        },
        "settled.png", 10);  // the sprites drawn as the bodies start to move, then undrawn until the screenshot
    EXPECT_GE(settledAt, 10) << "the bodies never all slept in 15 s";
    EXPECT_NE(log.find("  7 joint(s) attached"), std::string::npos) << log;
    const auto pair = [](const std::string& a, const std::string& b) {
        return std::make_pair(std::min(Id(a), Id(b)), std::max(Id(a), Id(b)));
    };
    EXPECT_TRUE(began.count(pair("Box0", "Floor")));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(began.count(pair("Box" + std::to_string(i), "Box" + std::to_string(i + 1)))) << i;

    for (const Body& b : bodies) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(Asleep(b.name), 1);
        EXPECT_NEAR(X(b.name), b.restX, 0.02f);
        EXPECT_NEAR(Y(b.name), b.restY, 0.02f);
    }
    // The camera is 20 units high over a 200-pixel window: 10 pixels a unit, x = 0.5 at
    // pixel 160 and y = 4 at pixel 100 (y up). Each body's colour is at its row's pixel.
    ASSERT_EQ(w_, 320);
    ASSERT_EQ(h_, 200);
    const auto pixel = [](float x, float y) {
        return std::make_pair(int(std::floor(160.0f + (x - 0.5f) * 10.0f)), int(std::floor(100.0f - (y - 4.0f) * 10.0f)));
    };
    for (const Body& b : bodies) {
        const auto [px, py] = pixel(X(b.name), Y(b.name));
        ASSERT_TRUE(px >= 0 && px < w_ && py >= 0 && py < h_) << b.name;
        EXPECT_TRUE(Near(At(px, py), b.colour, 2)) << b.name << " at " << px << "," << py << ": " << Name(At(px, py));
    }
    const auto [fx, fy] = pixel(-8.0f, -0.5f);
    EXPECT_TRUE(Near(At(fx, fy), Rgb{128, 128, 128}, 2)) << Name(At(fx, fy));
    // Where the chain was released nothing is drawn but the clear colour.
    const auto [rx, ry] = pixel(-3.5f, 5.4f);
    EXPECT_TRUE(Near(At(rx, ry), Rgb{26, 26, 26}, 2)) << Name(At(rx, ry));
}

// A field of 30 pyramids with bases of 20 unit boxes (6,300 boxes) and a reporting stack of
// ten unit boxes beside it, all on one static floor; the stack never sleeps.
constexpr int kPyramids = 30, kBase = 20, kStack = 10;
constexpr float kPitch = 1.05f;   // box centres along a row: a 0.05 gap between neighbours
constexpr float kSpacing = 25.0f; // pyramid centres
constexpr float kStackX = -20.0f;
constexpr float kRise = 1.02f;    // row centres: each row dropped 0.02 onto the one below

std::string FieldScene(bool coloured) {
    // Gravity, substep, count, iterations, then the tunings at their defaults, the coloured
    // switch, a count and the coloured minimum of 1,000 contacts.
    std::string s = "configs:\n  Physics2D: 0, -9.81, 0.0041666667, 4, 4, 0.2, 0.005, 0.01, 0.034906585, 0.5, 32, 0, 0, " +
                    std::string(coloured ? "1" : "0") + ", 8, 1000\n" +
                    "entities:\n  Floor:\n    Position2D: 350, -0.5\n    Collider2D: box, 400, 0.5\n";
    s.reserve(size_t(kPyramids) * 210 * 110);
    for (int p = 0; p < kPyramids; ++p)
        for (int r = 0; r < kBase; ++r)
            for (int i = 0; i < kBase - r; ++i) {
                const float x = float(p) * kSpacing + (float(i) - 0.5f * float(kBase - r - 1)) * kPitch;
                s += "  P" + std::to_string(p) + "_" + std::to_string(r) + "_" + std::to_string(i) +
                     ":\n    Position2D: " + Num(x) + ", " + Num(0.5f + kRise * float(r)) +
                     "\n    Collider2D: box, 0.5, 0.5\n    PhysicsBody2D: 1\n    Sprite: 5EED00000000A001\n";
            }
    for (int i = 0; i < kStack; ++i)
        s += "  S" + std::to_string(i) + ":\n    Position2D: " + Num(kStackX) + ", " + Num(0.5f + float(i)) +
             "\n    Collider2D: box, 0.5, 0.5\n    PhysicsBody2D: 1, 0, 0, ReportsCollisions|nosleep\n"
             "    Sprite: 5EED00000000A001\n";
    s += "update:\n  -Physics2DStep\n";
    return s;
}

struct FieldResult {
    std::vector<float> topY;       // each pyramid's top box
    std::vector<float> topDrift;   // its largest move over the last second
    float stackTopX = 0, stackTopY = 0;
    std::map<int, float> floorImpulse;  // frame -> the bottom stack box's impulse on the floor
    int colouredFrames = 0;        // frames whose last substep took the coloured path
    std::vector<uint8_t> colouredAt;
    uint32_t workers = 99;
    int asleep = 0;
};

class Physics2DFieldBoot : public Physics2DSceneBoot {
protected:
    FieldResult RunField(bool coloured, uint32_t workers, int frames) {
        FieldResult out;
        beforeFrames_ = [workers] {
            // No scheduler runs every job inline; Init(0) would start one per hardware thread.
            JobScheduler::Shutdown();
            if (workers != 0) JobScheduler::Init(workers);
            // Room for the field's bodies, and pairs enough that the chunked broadphase query
            // never falls back to the single tree.
            PhysicsWorldCeilings2D ceilings = PhysicsWorldCeilings2D::ForBodies(kPyramids * 210 + kStack + 64);
            ceilings.pairs = std::max(ceilings.pairs, 1u << 17);
            ASSERT_TRUE(Physics2DWorld::Reserve(Physics2DWorld::Instance(), ceilings));
        };
        std::vector<std::string> tops;
        for (int p = 0; p < kPyramids; ++p) tops.push_back("P" + std::to_string(p) + "_" + std::to_string(kBase - 1) + "_0");
        std::vector<float> lastSecondStart(kPyramids, 0.0f);
        out.topDrift.assign(kPyramids, 0.0f);
        Run(FieldScene(coloured), frames, [&](int f) {
            if (f == 0) out.workers = JobScheduler::WorkerCount();
            const uint8_t c = Physics2DWorld::Instance().report.contacts.coloured;
            out.colouredFrames += c;
            out.colouredAt.push_back(c);
            const uint64_t s0 = Id("S0"), fl = Id("Floor");
            for (const CollisionEvent2D& e : Physics2DWorld::ContactEvents().events)
                if ((e.a == s0 && e.b == fl) || (e.a == fl && e.b == s0)) out.floorImpulse[f] = e.totalImpulse;
            if (f == frames - 61)
                for (int p = 0; p < kPyramids; ++p) lastSecondStart[size_t(p)] = Y(tops[size_t(p)]);
            if (f > frames - 61)
                for (int p = 0; p < kPyramids; ++p)
                    out.topDrift[size_t(p)] = std::max(out.topDrift[size_t(p)],
                                                       std::abs(Y(tops[size_t(p)]) - lastSecondStart[size_t(p)]));
            return true;
        });
        beforeFrames_ = {};
        for (int p = 0; p < kPyramids; ++p) {
            out.topY.push_back(Y(tops[size_t(p)]));
            for (int r = 0; r < kBase; ++r)
                for (int i = 0; i < kBase - r; ++i)
                    out.asleep += Asleep("P" + std::to_string(p) + "_" + std::to_string(r) + "_" + std::to_string(i));
        }
        out.stackTopX = X("S" + std::to_string(kStack - 1));
        out.stackTopY = Y("S" + std::to_string(kStack - 1));
        JobScheduler::Shutdown();
        JobScheduler::Init(0);
        return out;
    }
};

TEST_F(Physics2DFieldBoot, TheColouredPathHoldsTheStackAndThePyramidsAsTheBlockPathDoes) {
    const int frames = 10 * 60;
    // The block path without workers is the reference the coloured runs are held to: the
    // same scene and frames give the same bits on every repeat, so it runs once a process.
    static std::map<int, FieldResult> references;
    if (!references.count(frames)) references.emplace(frames, RunField(false, 0, frames));
    const FieldResult& block = references.at(frames);
    const FieldResult coloured0 = RunField(true, 0, frames);
    const FieldResult coloured2 = RunField(true, 2, frames);
    const FieldResult coloured4 = RunField(true, 4, frames);
    // Without workers the coloured switch leaves the solve on the block path: same bits.
    EXPECT_EQ(block.colouredFrames, 0);
    EXPECT_EQ(coloured0.colouredFrames, 0);
    EXPECT_EQ(coloured0.topY, block.topY);
    EXPECT_EQ(coloured0.stackTopY, block.stackTopY);
    // Analytic bounds of a settled pyramid's top: 19.5 with the boxes touching, each of its
    // 20 layers of contacts sunk by at most the linear slop.
    const float touching = 0.5f + float(kBase - 1), slop = Physics2DConfiguration::Current().linearSlop;
    for (const auto& [name, r, workers] : {std::tuple{"block", &block, 0u}, {"coloured, no workers", &coloured0, 0u},
                                           {"coloured, 2 workers", &coloured2, 2u}, {"coloured, 4 workers", &coloured4, 4u}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r->workers, workers);
        EXPECT_EQ(r->asleep, kPyramids * 210) << "every pyramid box asleep";
        for (int p = 0; p < kPyramids; ++p) {
            SCOPED_TRACE(p);
            EXPECT_LE(r->topY[size_t(p)], touching + 1e-3f);
            EXPECT_GE(r->topY[size_t(p)], touching - float(kBase) * slop);
            EXPECT_NEAR(r->topY[size_t(p)], block.topY[size_t(p)], 0.05f);
            EXPECT_LE(r->topDrift[size_t(p)], 0.01f) << "moving in the last second";
        }
        // The never-sleeping ten-box stack stood the 10 s.
        EXPECT_NEAR(r->stackTopX, kStackX, 0.05f);
        EXPECT_NEAR(r->stackTopY, 0.5f + float(kStack - 1), float(kStack) * slop);
    }
    // With workers the field kept the solve on the coloured path while it settled, and the
    // result does not depend on how many workers ran it.
    for (const FieldResult* r : {&coloured2, &coloured4}) EXPECT_GE(r->colouredFrames, 60);
    EXPECT_EQ(coloured2.colouredAt, coloured4.colouredAt);
    EXPECT_EQ(coloured2.topY, coloured4.topY);
    EXPECT_EQ(coloured2.stackTopY, coloured4.stackTopY);
    // Warm starting in coloured order: once the stack rests (from 2 s), on every frame the
    // coloured path solved, the bottom box's impulse on the floor equals the block path's
    // within 1 %, and both carry the stack's weight over the frame, 10 m g / 60.
    const float weight = float(kStack) * kG / 60.0f;
    int compared = 0;
    for (int f = 120; f < frames; ++f) {
        if (!coloured4.colouredAt[size_t(f)]) continue;
        ASSERT_TRUE(block.floorImpulse.count(f) && coloured4.floorImpulse.count(f)) << f;
        EXPECT_NEAR(coloured4.floorImpulse.at(f), block.floorImpulse.at(f), 0.01f * block.floorImpulse.at(f)) << f;
        EXPECT_NEAR(block.floorImpulse.at(f), weight, 0.02f * weight) << f;
        ++compared;
    }
    EXPECT_GE(compared, 60);
}

// Single bodies in one booted scene, each far from the others: a box dropped on the floor,
// two circles bounced on it, boxes resting on 20 degree slopes of two frictions, and boxes
// shot at thin floors. Everything compared with closed-form motion.
constexpr float kSlopeDegrees = 20.0f;

std::string Slope(const std::string& name, float sx, float sy, float along, float friction) {
    const float th = kSlopeDegrees * 3.14159265f / 180.0f;
    const float cx = sx + std::cos(th) * along - std::sin(th) * 1.0f, cy = sy + std::sin(th) * along + std::cos(th) * 1.0f;
    const std::string ovr = "    PhysicsMaterialOverride2D: " + Num(friction) + ", -1\n";
    return "  " + name + "Ramp:\n    Position2D: " + Num(sx) + ", " + Num(sy) + "\n    Angle2D: " + Num(kSlopeDegrees) +
           "\n    Collider2D: box, 10, 0.5\n    Sprite: 5EED00000000A001\n" + ovr + "  " + name +
           ":\n    Position2D: " + Num(cx) + ", " + Num(cy) + "\n    Angle2D: " + Num(kSlopeDegrees) +
           "\n    Collider2D: box, 0.5, 0.5\n    PhysicsBody2D: 1\n    Sprite: 5EED00000000A001\n" + ovr;
}

std::string MotionScene() {
    const std::string sprite = "    Sprite: 5EED00000000A001\n";
    std::string s = "configs:\n" + kPhysicsLine + "entities:\n" +
                    "  Floor:\n    Position2D: 0, -0.5\n    Collider2D: box, 15, 0.5\n" + sprite +
                    "    PhysicsMaterialOverride2D: -1, 0\n" +
                    // A unit box dropped from 2 m.
                    "  Dropped:\n    Position2D: -10, 2.5\n    Collider2D: box, 0.5, 0.5\n    PhysicsBody2D: 1\n" +
                    sprite +
                    // Circles of radius 0.5 whose lowest point starts 5 m above the floor.
                    "  Bouncy:\n    Position2D: 0, 5.5\n    Collider2D: circle, 0.5\n    PhysicsBody2D: 1\n" + sprite +
                    "    PhysicsMaterialOverride2D: -1, 0.8\n" +
                    "  Elastic:\n    Position2D: 10, 5.5\n    Collider2D: circle, 0.5\n    PhysicsBody2D: 1\n" + sprite +
                    "    PhysicsMaterialOverride2D: -1, 1\n" + Slope("Held", 50, 5, 4, 0.6f) +
                    Slope("Sliding", 80, 5, 8, 0.2f);
    // Thin floors (0.1 thick, top at 0) with a box of half extents 0.25 starting 0.3 above.
    const struct {
        const char* name;
        float speed;
        const char* flags;
    } shots[] = {{"Fast", 300, "0"}, {"FastCcd", 300, "ccd"}, {"Slow", 10, "0"}};
    float x = 120;
    for (const auto& shot : shots) {
        s += "  " + std::string(shot.name) + "Floor:\n    Position2D: " + Num(x) + ", -0.05\n    Collider2D: box, 1, 0.05\n" +
             sprite + "  " + shot.name + ":\n    Position2D: " + Num(x) + ", 0.55\n    Velocity2D: 0, " +
             Num(-shot.speed) + "\n    Collider2D: box, 0.25, 0.25\n    PhysicsBody2D: 1, 0, 0, " + shot.flags + "\n" +
             sprite;
        x += 10;
    }
    s += "update:\n  -Physics2DStep\n";
    return s;
}

TEST_F(Physics2DSceneBoot, SingleBodiesDropBounceSlideAndTunnelAsTheirMotionSays) {
    const float slop = 0.005f;
    const float th = kSlopeDegrees * 3.14159265f / 180.0f;
    std::map<std::string, std::vector<float>> apexes;
    std::map<std::string, float> lastVy;
    float heldStartX = 0, heldStartY = 0, slideStartX = 0, slideStartY = 0;
    float heldMoved = -1, slid = -1, droppedY = 0, droppedSpeed = 0;
    float fastY = 0, fastCcdY = 0, slowY = 0;
    const std::string log = Run(MotionScene(), 4 * 60, [&](int f) {
        if (f == 0) {
            heldStartX = X("Held"), heldStartY = Y("Held"), slideStartX = X("Sliding"), slideStartY = Y("Sliding");
            fastY = Y("Fast"), fastCcdY = Y("FastCcd");
        }
        for (const char* ball : {"Bouncy", "Elastic"}) {
            const float vy = Vy(ball);
            if (lastVy.count(ball) && lastVy[ball] > 0 && vy <= 0) apexes[ball].push_back(Y(ball) - 0.5f);
            lastVy[ball] = vy;
        }
        if (f == 2 * 60 - 1) {
            droppedY = Y("Dropped");
            droppedSpeed = std::hypot(Vx("Dropped"), Vy("Dropped"));
            heldMoved = std::hypot(X("Held") - heldStartX, Y("Held") - heldStartY);
        }
        if (f == 60 - 1) {
            slid = std::hypot(X("Sliding") - slideStartX, Y("Sliding") - slideStartY);
            slowY = Y("Slow");
        }
        return true;
    });
    // The start positions were read after the first frame, which already moved the shots.
    EXPECT_LT(fastY, -0.1f - 0.25f) << "a 300 m/s box crosses a 0.1 m floor within one frame";
    EXPECT_LT(fastCcdY, -0.1f - 0.25f) << "and so does one with the ccd bit: there is no continuous collision";
    EXPECT_NEAR(slowY, 0.25f, slop + 1e-3f) << "a 10 m/s box stops on it";
    // Dropped: rests on the floor within 2 s, sunk at most the slop.
    EXPECT_LE(0.5f - droppedY, slop + 1e-3f);
    EXPECT_GE(0.5f - droppedY, -1e-3f);
    EXPECT_LT(droppedSpeed, 1e-3f);
    // Bounces: apex k of restitution e is e^(2k) of the 5 m drop.
    ASSERT_GE(apexes["Bouncy"].size(), 2u) << log;
    EXPECT_NEAR(apexes["Bouncy"][0], 5.0f * 0.64f, 0.05f * 5.0f * 0.64f);
    EXPECT_NEAR(apexes["Bouncy"][1], 5.0f * 0.4096f, 0.05f * 5.0f * 0.4096f);
    ASSERT_GE(apexes["Elastic"].size(), 1u);
    EXPECT_GE(apexes["Elastic"][0], 0.95f * 5.0f);
    // Slopes: friction 0.6 holds (tan 20 degrees is 0.36); 0.2 slides 1/2 g (sin - mu cos) t^2.
    EXPECT_GE(heldMoved, 0.0f);
    EXPECT_LT(heldMoved, 0.01f);
    const float expected = 0.5f * kG * (std::sin(th) - 0.2f * std::cos(th));
    EXPECT_NEAR(slid, expected, 0.05f * expected);
    std::printf("apexes %zu %zu: %.4f %.4f / %.4f; slid %.4f of %.4f; held %.5f; dropped %.5f %.6f\n",
                apexes["Bouncy"].size(), apexes["Elastic"].size(), apexes["Bouncy"].empty() ? 0.f : apexes["Bouncy"][0],
                apexes["Bouncy"].size() > 1 ? apexes["Bouncy"][1] : 0.f,
                apexes["Elastic"].empty() ? 0.f : apexes["Elastic"][0], slid, expected, heldMoved, droppedY,
                droppedSpeed);
}

}  // namespace
