// The engine booted as quorvane-run boots it (offscreen on lavapipe, validation on, frames of
// 1/64 s) with a scene whose update list runs ParticleUpdate and whose render list runs the
// sorted-submission renderer: the engine's own screenshot of two emitters, additive and then
// alpha-blended, against the same scene without them (the post chain adding nothing). The
// particles show around each emitter's projected position and nowhere far from both, and
// the centre pixels are what a CPU blend model of the read-back live particles says:
// additive layers adding up, alpha-blended ones in the live list's order with and without
// the depth sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Engine/EngineHost.h"
#include "Engine/ProgramServices/UiProgramServices.h"
#include "Engine/RenderFrame.h"
#include "Particles/ParticleEffects.h"
#include "Particles/ParticlePool.h"
#include "Support/EngineHostFixture.h"
#include "Support/PngRead.h"
#include "graphics/DebugMessages.h"
#include "graphics/GraphicsTestSupport.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t W = 320, H = 200;
constexpr double kFov = 60.0, kEye[3] = {0, 0, -5};
// Particles 0.5 wide in view space, each emitter's births all at its position.
constexpr double kSize = 0.5;

std::string Effect(const char* blend, const char* colour) {
    return std::string("//!qvparticle v1\n//! system name=Glow capacity=1024 blend=") + blend +
           " sort=0 mesh= texture=\n//! region spawn\n    //! module 1 SpawnPoint p=0,0,0\n"
           "    //! module 2 InitLife p=100,100\n    //! module 3 InitSize p=0.5,0.5,1\n"
           "    //! module 4 InitColour p=" + colour + "\n//! endregion\n//! region update\n"
           "    //! module 5 AgeAndKill\n//! endregion\n";
}

struct Emitter {
    double pos[3];
    const char* line = nullptr;  // the ParticleSystem values, else "1F, <rate>, 1024"
};
constexpr std::array<Emitter, 2> kEmitters = {{{{1.2, 0.6, 0.0}}, {{-1.5, -0.4, 1.0}}}};

// `rate` births a second per emitter, none for 0.
std::string SceneText(int rate, const std::vector<Emitter>& emitters) {
    std::string s =
        "update:\n  -ParticleUpdate\nrender:\n  -ViewMatrix\n  -SortedSubmissionRendering\n"
        // The picture as the scene colour holds it: no tone map, occlusion or edge filter.
        "configs:\n  PostProcess:hdr=0,tonemap=none,ssao=off,aa=off\n"
        "entities:\n  Eye:\n    PerspectiveCamera: 60, 0.1, 100\n    Position: 0, 0, -5\n    -PlayerTag\n";
    if (rate == 0) return s;
    for (size_t i = 0; i < emitters.size(); ++i) {
        const Emitter& e = emitters[i];
        s += "  Fire" + std::to_string(i) + ":\n    Position: " + std::to_string(e.pos[0]) + ", " +
             std::to_string(e.pos[1]) + ", " + std::to_string(e.pos[2]) + "\n    ParticleSystem: " +
             (e.line ? std::string(e.line) : "1F, " + std::to_string(rate) + ", 1024") + "\n";
    }
    return s;
}

// The engine camera's projection (left-handed, looking along +Z, +Y up) of a world point in
// pixels of the W x H picture, and the half width in pixels of a particle there.
struct Projected {
    double x, y, halfPixels;
};
Projected Project(const double p[3]) {
    const double c = 1.0 / std::tan(kFov * M_PI / 360.0);
    const double x = p[0] - kEye[0], y = p[1] - kEye[1], z = p[2] - kEye[2];
    return {(c * H / W * x / z * 0.5 + 0.5) * W, (0.5 - c * y / z * 0.5) * H, 0.5 * kSize * c / z * 0.5 * H};
}

class ParticleScreenBoot : public QvTest::EngineHostFixture {
protected:
    void SetUp() override {
        QvTest::EngineHostFixture::SetUp();
        fs::create_directories(Dir() / "Assets/Scenes");
        fs::create_directories(Dir() / "Assets/fx");
        errors_ = Graphics::GetDebugMessageStats().errors.load();
    }
    void TearDown() override {
        EXPECT_EQ(Graphics::GetDebugMessageStats().errors.load(), errors_) << "validation or layer errors";
        ::unsetenv("QUORVANE_SCENE");
        QvTest::EngineHostFixture::TearDown();
    }
    // One boot, stepped at 1/64 s until the engine's screenshot is written.
    std::vector<uint8_t> Run(const std::string& name, int rate, std::string& log,
                             const std::function<void()>& beforeShutdown = {}) {
        QvTest::WriteWhole(Dir() / ("Assets/Scenes/" + name + ".qvscene"), SceneText(rate, emitters_));
        ::setenv("QUORVANE_SCENE", ("Assets/Scenes/" + name + ".qvscene").c_str(), 1);
        const std::string path = (Dir() / (name + ".png")).string();
        ::setenv("QUORVANE_SCREENSHOT", path.c_str(), 1);
        Detail::ResetFrameRenderingForTesting();
        log = QvTest::CaptureLog([&] {
            Ui::InstallUiProgramServices();
            EngineHostConfig config;
            config.appName = "quorvane-run";
            config.enableAudio = false;
            config.probeXr = false;
            config.windowWidth = W;
            config.windowHeight = H;
            // Only the countdown's last two frames are drawn, the picture the same: the
            // particles' GPU step is an update system's, run on the undrawn frames too.
            config.undrawnScreenshotCountdown = true;
            const BootResult boot = EngineHost::Boot(config);
            ASSERT_TRUE(boot.ok) << boot.message;
            for (int i = 0; i < 2000 && Detail::ScreenshotCountdown() >= 0; ++i)
                if (!EngineHost::Frame(1.0 / 64.0)) break;
            pools_ = ParticleGpu::Detail::PoolTable().size();
            // The live count of each emitter's pool after the frame the screenshot drew, the
            // rows matched to the emitters by position (the row keeps the pool's slot + 1).
            live_.assign(emitters_.size(), 0);
            const resultdecode::Result r = resultdecode::Exec("SELECT pool_id, pos_0 FROM ParticleSystem");
            for (size_t i = 0; r.decoded && i < r.rows.size(); ++i) {
                const uint32_t id = uint32_t(r.at(i, 0).i);
                const ParticlePool* pool = id ? ParticleGpu::GetPool(id - 1) : nullptr;
                const std::vector<uint8_t> w = pool ? QvGfxTest::ReadBufferBytes(pool->Counters, 0, 4) : std::vector<uint8_t>{};
                uint32_t n = 0;
                if (w.size() == 4) std::memcpy(&n, w.data(), 4);
                for (size_t e = 0; e < emitters_.size(); ++e)
                    if (std::fabs(r.at(i, 1).d - emitters_[e].pos[0]) < 1e-4) live_[e] = n;
            }
            if (beforeShutdown) beforeShutdown();
        });
        EngineHost::Shutdown();
        ::unsetenv("QUORVANE_SCREENSHOT");
        Detail::ResetFrameRenderingForTesting();
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(QvTest::ReadPngRgba(path, rgba, w, h)) << path << "\n" << log;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        if (w != W || h != H) rgba.assign(size_t(W) * H * 4, 0);
        return rgba;
    }
    uint64_t errors_ = 0;
    size_t pools_ = 0;
    std::vector<Emitter> emitters_{kEmitters.begin(), kEmitters.end()};
    std::vector<uint32_t> live_;  // per emitter
};

// Additive light brightens the quads; opaque red alpha-blended births cover them in red over
// the blue sky. Away from the quads nothing changes at all.
TEST_F(ParticleScreenBoot, EmittersDrawAroundTheirProjectedPositionsOnly) {
    std::string plainLog;
    const std::vector<uint8_t> plain = Run("Plain", 0, plainLog);
    struct Case {
        const char* blend;
        const char* colour;
        bool additive;
    };
    for (const Case c : {Case{"Additive", "0.02,0.01,0.004,1", true}, Case{"AlphaBlend", "1,0,0,1", false}}) {
        SCOPED_TRACE(c.blend);
        QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle", Effect(c.blend, c.colour));
        QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle.mt", "uuid: 1F\n");
        std::string fireLog;
        const std::vector<uint8_t> fire = Run(std::string("Fire") + c.blend, 320, fireLog);
        EXPECT_EQ(pools_, kEmitters.size()) << fireLog;
        EXPECT_EQ(fireLog.find("Validation Error"), std::string::npos) << fireLog;
        EXPECT_EQ(fireLog.find("[WARN] [Particles]"), std::string::npos) << fireLog;

        std::array<Projected, kEmitters.size()> at{};
        for (size_t i = 0; i < kEmitters.size(); ++i) at[i] = Project(kEmitters[i].pos);
        std::array<uint32_t, kEmitters.size()> drawn{}, inside{};
        uint32_t stray = 0;
        std::string where;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t* a = plain.data() + 4 * (size_t(y) * W + x);
                const uint8_t* b = fire.data() + 4 * (size_t(y) * W + x);
                int added = 0;
                bool changed = false;
                for (int k = 0; k < 3; ++k) {
                    added += int(b[k]) - int(a[k]);
                    changed |= std::abs(int(b[k]) - int(a[k])) > 1;
                }
                const bool shows = c.additive ? added > 30 : b[0] > b[1] + 60 && b[0] > b[2] + 60;
                // Which emitter's quad (with a pixel of edge filtering) holds the pixel centre.
                int owner = -1;
                for (size_t i = 0; i < at.size(); ++i) {
                    const double dx = x + 0.5 - at[i].x, dy = y + 0.5 - at[i].y;
                    if (std::fabs(dx) <= at[i].halfPixels + 1.5 && std::fabs(dy) <= at[i].halfPixels + 1.5)
                        owner = int(i);
                    // The soft round falloff leaves the inner half of the radius well covered.
                    if (dx * dx + dy * dy <= 0.25 * at[i].halfPixels * at[i].halfPixels) ++inside[i], drawn[i] += shows;
                }
                if (owner < 0 && changed) {
                    ++stray;
                    if (where.size() < 200) where += "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
                }
            }
        EXPECT_EQ(stray, 0u) << "pixels changed far from every emitter: " << where;
        for (size_t i = 0; i < at.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_GT(inside[i], 20u) << "the emitter projects inside the picture";
            EXPECT_EQ(drawn[i], inside[i]) << "every pixel near the projected position shows the particles; centre "
                                           << at[i].x << ", " << at[i].y;
        }
    }
}

double DecodeSrgb(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double EncodeSrgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// With the scene colour presented as it is (blended in linear, shown sRGB-encoded), the pixel at
// each emitter's centre is the sky's plus one layer a live particle, each layer the birth
// colour times the quad's round falloff there: the CPU blend model of additive quads. One
// pipeline for both modes (premultiplied over) would leave about one layer's worth.
TEST_F(ParticleScreenBoot, AdditiveLayersAddAtTheEmittersCentresAsTheBlendModelSays) {
    constexpr int kLayer[3] = {6, 3, 0};  // the birth colour in 255ths
    QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle",
                       Effect("Additive", (std::to_string(kLayer[0] / 255.0) + "," + std::to_string(kLayer[1] / 255.0) +
                                           "," + std::to_string(kLayer[2] / 255.0) + ",1").c_str()));
    QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle.mt", "uuid: 1F\n");
    std::string plainLog, fireLog;
    const std::vector<uint8_t> plain = Run("Plain", 0, plainLog);
    // One birth every other frame of 1/64 s, none dying.
    const std::vector<uint8_t> fire = Run("Layers", 32, fireLog);
    ASSERT_EQ(live_.size(), kEmitters.size()) << fireLog;
    for (size_t i = 0; i < kEmitters.size(); ++i) {
        SCOPED_TRACE(i);
        const uint32_t n = live_[i];
        ASSERT_GE(n, 25u) << "about half of 60 frames' births";
        const Projected at = Project(kEmitters[i].pos);
        const uint32_t x = uint32_t(at.x), y = uint32_t(at.y);
        const double dx = (x + 0.5 - at.x) / at.halfPixels, dy = (y + 0.5 - at.y) / at.halfPixels;
        const double fade = std::clamp(1.0 - (dx * dx + dy * dy), 0.0, 1.0);
        const uint8_t* bg = plain.data() + 4 * (size_t(y) * W + x);
        const uint8_t* got = fire.data() + 4 * (size_t(y) * W + x);
        for (int k = 0; k < 3; ++k) {
            const double want = 255.0 * EncodeSrgb(DecodeSrgb(bg[k] / 255.0) + n * (kLayer[k] / 255.0) * fade);
            EXPECT_NEAR(double(got[k]), want, 2.0) << "channel " << k << " of " << n << " layers over " << int(bg[k]);
        }
    }
}

// One emitter at the origin firing along the camera's axis towards it, AlphaBlend, its
// colour ramping from blue to yellow at half alpha, drawn with the depth sort and without:
// the centre pixel equals the CPU blend (premultiplied over, in linear) of the read-back
// live particles in the live list's order, which is back to front with the sort and birth
// order (nearest first) without, and the two pictures differ there.
TEST_F(ParticleScreenBoot, TheDepthSortDecidesTheCentrePixelAsTheBlendModelSays) {
    emitters_ = {{{0.0, 0.0, 0.0}}};
    struct Centre {
        double want[3] = {0, 0, 0};
        int got[3] = {0, 0, 0};
        uint32_t live = 0;
        bool backToFront = true, birthOrder = true;
    };
    std::string plainLog;
    const std::vector<uint8_t> plain = Run("PlainAxis", 0, plainLog);
    const uint32_t cx = W / 2, cy = H / 2;  // the pixel right of and below the axis
    std::array<Centre, 2> centre{};
    for (int sorted = 0; sorted < 2; ++sorted) {
        SCOPED_TRACE(sorted ? "sorted" : "unsorted");
        QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle",
                           std::string("//!qvparticle v1\n//! system name=Axis capacity=1024 blend=AlphaBlend sort=") +
                               (sorted ? "1" : "0") +
                               " mesh= texture=\n//! region spawn\n    //! module 1 SpawnPoint p=0,0,0\n"
                               "    //! module 2 InitVelocityCone p=0,0,-1,0,1,1\n    //! module 3 InitLife p=4,4\n"
                               "    //! module 4 InitSize p=0.5,0.5,1\n//! endregion\n//! region update\n"
                               "    //! module 5 Integrate\n    //! module 6 AgeAndKill\n"
                               "    //! module 7 ColourOverLife p=0,0,1,0.5,1,1,0,0.5\n//! endregion\n");
        QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle.mt", "uuid: 1F\n");
        Centre& c = centre[size_t(sorted)];
        std::string log;
        const std::vector<uint8_t> shot = Run(sorted ? "Sorted" : "Unsorted", 320, log, [&] {
            const resultdecode::Result r = resultdecode::Exec("SELECT pool_id FROM ParticleSystem");
            ASSERT_TRUE(r.decoded && r.rows.size() == 1) << r.message;
            const ParticlePool* pool = ParticleGpu::GetPool(uint32_t(r.at(0, 0).i) - 1);
            ASSERT_NE(pool, nullptr);
            const auto words = [](IBuffer* b, uint64_t count) {
                const std::vector<uint8_t> raw = QvGfxTest::ReadBufferBytes(b, 0, count * 4);
                std::vector<uint32_t> w(raw.size() / 4);
                std::memcpy(w.data(), raw.data(), w.size() * 4);
                return w;
            };
            c.live = words(pool->Counters, 1).at(0);
            const std::vector<uint32_t> list = words(pool->Alive[pool->aliveParity & 1], c.live),
                                        pos = words(pool->StatePos, uint64_t(pool->capacity) * 3),
                                        misc = words(pool->StateMisc, uint64_t(pool->capacity) * 6);
            ASSERT_EQ(list.size(), c.live);
            for (int k = 0; k < 3; ++k) c.want[k] = DecodeSrgb(plain[4 * (size_t(cy) * W + cx) + k] / 255.0);
            double previousZ = 0, previousAge = -1;
            for (size_t j = 0; j < list.size(); ++j) {
                const uint32_t i = list[j];
                float p[3], size, age;
                std::memcpy(p, &pos[i * 3], 12);
                std::memcpy(&size, &misc[i * 6 + 2], 4);
                std::memcpy(&age, &misc[i * 6 + 1], 4);
                if (j > 0) c.backToFront &= p[2] <= previousZ, c.birthOrder &= age <= previousAge;
                previousZ = p[2], previousAge = age;
                const double world[3] = {p[0], p[1], p[2]};
                const Projected at = Project(world);
                const double half = size / kSize * at.halfPixels;
                const double dx = (cx + 0.5 - at.x) / half, dy = (cy + 0.5 - at.y) / half;
                const double fade = std::clamp(1.0 - (dx * dx + dy * dy), 0.0, 1.0);
                const uint32_t colour = misc[i * 6 + 4];
                const double a = double(colour >> 24) / 255.0 * fade;
                for (int k = 0; k < 3; ++k)
                    c.want[k] = double((colour >> (8 * k)) & 0xFF) / 255.0 * a + c.want[k] * (1.0 - a);
            }
        });
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        EXPECT_EQ(log.find("[WARN] [Particles]"), std::string::npos) << log;
        ASSERT_GT(c.live, 250u) << "about 60 frames of five births";
        EXPECT_TRUE(sorted ? c.backToFront : c.birthOrder) << "the live list's order";
        for (int k = 0; k < 3; ++k) {
            c.got[k] = shot[4 * (size_t(cy) * W + cx) + k];
            EXPECT_NEAR(double(c.got[k]), 255.0 * EncodeSrgb(c.want[k]), 2.0) << "channel " << k;
        }
    }
    int apart = 0;
    for (int k = 0; k < 3; ++k) apart += std::abs(centre[0].got[k] - centre[1].got[k]);
    EXPECT_GT(apart, 20) << "the sort changes what the centre shows";
}

// Lines that cannot make a pool beside ones that can: uuid 0 with a capacity of 0 and of
// 99999999 (stored clamped, never stepped), a rate of -5 (a pool that spawns nothing) and
// an uncatalogued effect (the default stack, told once, off to one side: its spray rises).
// The glowing emitter still draws around its position and the others as their lines say.
TEST_F(ParticleScreenBoot, BadLinesKeepNoOtherEmitterFromDrawing) {
    QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle", Effect("Additive", "0.02,0.01,0.004,1"));
    QvTest::WriteWhole(Dir() / "Assets/fx/glow.qvparticle.mt", "uuid: 1F\n");
    emitters_ = {{{1.2, 0.6, 0.0}, "1F, 320, 1024"},  {{-3.0, 2.5, 40.0}, "0, 50, 0"},
                 {{3.0, 2.5, 40.0}, "0, 50, 99999999"}, {{-1.5, -0.4, 1.0}, "1F, -5, 1024"},
                 {{2.5, -2.5, 6.0}, "2E, 320, 1024"}};
    std::string plainLog, log;
    const std::vector<uint8_t> plain = Run("PlainBad", 0, plainLog);
    const std::vector<uint8_t> shot = Run("Bad", 1, log);
    EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
    size_t noPath = 0;
    for (size_t at = log.find("[WARN] [Particles] no path for particle asset "); at != std::string::npos;
         at = log.find("[WARN] [Particles] no path for particle asset ", at + 1))
        ++noPath;
    EXPECT_EQ(noPath, 1u) << log;
    EXPECT_EQ(pools_, 3u) << "the glow, the silent glow and the default stack";
    EXPECT_GT(live_[0], 250u);
    EXPECT_EQ(live_[3], 0u) << "a negative rate spawns nothing";
    EXPECT_GT(live_[4], 0u) << "the uncatalogued effect steps the default stack";

    const resultdecode::Result r = resultdecode::Exec("SELECT pos_0, capacity, pool_id FROM ParticleSystem");
    ASSERT_TRUE(r.decoded) << r.message;
    ASSERT_EQ(r.rows.size(), emitters_.size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const double x = r.at(i, 0).d;
        if (std::fabs(x + 3.0) < 1e-4 || std::fabs(x - 3.0) < 1e-4) {
            EXPECT_EQ(r.at(i, 1).i, x < 0 ? 1024 : 4194304) << x;
            EXPECT_EQ(r.at(i, 2).i, 0) << "uuid 0 makes no pool";
        }
    }

    const auto changed = [&](uint32_t x, uint32_t y) {
        const uint8_t* a = plain.data() + 4 * (size_t(y) * W + x);
        const uint8_t* b = shot.data() + 4 * (size_t(y) * W + x);
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 3;
    };
    const auto changedNear = [&](const Emitter& e, double radius) {
        const Projected at = Project(e.pos);
        uint32_t n = 0, all = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                if (std::hypot(x + 0.5 - at.x, y + 0.5 - at.y) <= radius) ++all, n += changed(x, y);
        return std::pair<uint32_t, uint32_t>{n, all};
    };
    const Projected glow = Project(emitters_[0].pos);
    const auto [lit, inside] = changedNear(emitters_[0], 0.5 * glow.halfPixels);
    EXPECT_EQ(lit, inside) << "the glowing emitter draws";
    EXPECT_GT(inside, 20u);
    EXPECT_EQ(changedNear(emitters_[3], Project(emitters_[3].pos).halfPixels).first, 0u) << "rate -5 draws nothing";
    EXPECT_GT(changedNear(emitters_[4], 40.0).first, 0u) << "the default stack's particles draw";
}

}  // namespace
