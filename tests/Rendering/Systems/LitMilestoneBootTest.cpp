// The lit 3D scene booted as a user boots it: sun with shadows, the procedural sky and the
// day/night clock, a floor, a cube and a sphere, drawn on lavapipe at 1280 x 720 with the
// validation layer on, under several post settings. Each picture is judged against exact
// CPU ray casts and coverages of the same scene.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "MilestoneSceneModel.h"
#include "Support/CarriedRunDirTest.h"
#include "Support/ChildProgram.h"
#include "Support/EngineTestSupport.h"
#include "Support/LitShadingModel.h"

namespace {

namespace M = QvTest::Milestone;

struct Shot {
    std::string log;
    std::vector<uint8_t> rgb;
    int frames = 0;
    int At(int x, int y, int k) const { return rgb[(size_t(y) * M::W + size_t(x)) * 3 + size_t(k)]; }
    double Lin(int x, int y) const {
        return (QvTest::DecodeSrgb(At(x, y, 0)) + QvTest::DecodeSrgb(At(x, y, 1)) + QvTest::DecodeSrgb(At(x, y, 2))) / 3;
    }
};

// What every pixel's centre sees, and whether anything but sky lies within `r` pixels.
struct SeenMap {
    std::vector<M::Seen> seen;
    std::vector<M::V3> at;
    SeenMap() : seen(size_t(M::W) * M::H), at(seen.size()) {
        for (int y = 0; y < M::H; ++y)
            for (int x = 0; x < M::W; ++x) {
                const size_t i = size_t(y) * M::W + size_t(x);
                seen[i] = M::Trace(x + 0.5, y + 0.5, &at[i]);
            }
    }
    M::Seen Of(int x, int y) const { return seen[size_t(y) * M::W + size_t(x)]; }
    // True when every pixel within r (a square) is inside the picture and shows `what`.
    bool AllWithin(int x, int y, int r, M::Seen what) const {
        for (int j = y - r; j <= y + r; ++j)
            for (int i = x - r; i <= x + r; ++i)
                if (i < 0 || j < 0 || i >= M::W || j >= M::H || Of(i, j) != what) return false;
        return true;
    }
};

const SeenMap& Seen() {
    static const SeenMap map;
    return map;
}

// Each case's folder starts with the pipelines and the face earlier boots left (CarriedRunDirTest).
class LitMilestoneBoot : public QvTest::CarriedRunDirTest {
protected:
    LitMilestoneBoot() : CarriedRunDirTest(QV_RUN_PROGRAM) {}
    void SetUp() override {
        QvTest::CarriedRunDirTest::SetUp();
        std::filesystem::create_directories("Assets/Textures");
        std::filesystem::create_directories("Assets/Scenes");
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        ASSERT_NE(stbi_write_png("Assets/Textures/white.png", 4, 4, 4, white.data(), 16), 0);
        QvTest::WriteWhole("Assets/Textures/white.png.mt", "uuid:A11CE\n");
    }

    // One boot per post setting and shadow switch, shared by the cases of this process and
    // kept over its repeats: each boot is a child process, so booting it again for a repeat
    // only draws the same picture a second time. The countdown's frames go undrawn but the
    // last two (--undrawn-countdown): the same picture, byte for byte, as all 61 drawn.
    const Shot& Boot(const std::string& post, bool shadows = true) {
        static std::map<std::string, Shot> runs;
        const std::string key = post + (shadows ? "" : "|noshadow");
        auto found = runs.find(key);
        if (found != runs.end()) return found->second;
        Shot& r = runs[key];
        const std::string name = "Run" + std::to_string(runs.size());
        QvTest::WriteWhole("Assets/Scenes/" + name + ".qvscene", M::SceneText(post, shadows));
        const std::string shot = (Dir() / (name + ".png")).string();
        ::setenv("QUORVANE_SCENE", ("Assets/Scenes/" + name + ".qvscene").c_str(), 1);
        ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        const QvTest::ChildResult c = QvTest::RunChild(
            {QV_RUN_PROGRAM, "--window", "1280x720", "--screenshot", shot, "--undrawn-countdown"}, 280000);
        ::unsetenv("QUORVANE_SCENE");
        ::unsetenv("VK_INSTANCE_LAYERS");
        r.log = c.out + c.err;
        EXPECT_TRUE(c.Ok()) << key << "\n" << r.log;
        const size_t at = r.log.find("quorvane-run: ");
        if (at != std::string::npos) r.frames = std::atoi(r.log.c_str() + at + 14);
        int w = 0, h = 0, ch = 0;
        unsigned char* data = stbi_load(shot.c_str(), &w, &h, &ch, 3);
        if (data && w == M::W && h == M::H) r.rgb.assign(data, data + size_t(w) * h * 3);
        stbi_image_free(data);
        EXPECT_FALSE(r.rgb.empty()) << key << ": no " << M::W << " x " << M::H << " screenshot\n" << r.log;
        EXPECT_EQ(r.log.find("Validation Error"), std::string::npos) << key << "\n" << r.log;
        return r;
    }
};

const std::string kMilestone = "tonemap=none,aa=smaa,ssao=high";

TEST_F(LitMilestoneBoot, TheLogNamesNoSkippedPassOrService) {
    const Shot& r = Boot(kMilestone);
    ASSERT_FALSE(r.rgb.empty());
    EXPECT_EQ(r.log.find("not part of this build"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("requested but skipped"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("no sky pipeline installed"), std::string::npos) << r.log;
    for (size_t at = r.log.find("[Host] no "); at != std::string::npos; at = r.log.find("[Host] no ", at + 1)) {
        std::string line = r.log.substr(at, r.log.find('\n', at) - at);
        for (char& ch : line) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (line.find("installed: skipped") == std::string::npos) continue;
        for (const char* what : {"shadow", "sky", "render"}) EXPECT_EQ(line.find(what), std::string::npos) << line;
    }
}

// Floor pixels away from the shadow's edge and from every outline: in the shadow the CPU
// ray cast towards the clock's sun finds, the pixel keeps under 85 % of its light in the
// same run without the shadow system (linear light); outside it, over 85 %.
TEST_F(LitMilestoneBoot, TheFloorsShadowAgreesWithTheRayCastTowardsTheSun) {
    const Shot& with = Boot(kMilestone);
    const Shot& without = Boot(kMilestone, false);
    ASSERT_FALSE(with.rgb.empty());
    ASSERT_FALSE(without.rgb.empty());
    ASSERT_GT(with.frames, 0) << with.log;
    const M::V3 suns[3] = {M::SunAfter(with.frames - 1), M::SunAfter(with.frames), M::SunAfter(with.frames + 1)};
    ASSERT_GT(suns[1][1], 0.1) << "the sun is up";
    const SeenMap& seen = Seen();
    int judged = 0, agree = 0, shadowed = 0, lit = 0, shadowAgree = 0;
    double minLit = 1e9, maxShadow = 0;
    for (int y = 0; y < M::H; ++y)
        for (int x = 0; x < M::W; ++x) {
            if (!seen.AllWithin(x, y, 3, M::Seen::Floor)) continue;
            const M::V3 p = seen.at[size_t(y) * M::W + size_t(x)];
            // Away from the edge: the same answer 0.08 units around, for the neighbouring frames' suns.
            int votes = 0, cast = 0;
            for (const M::V3& sun : suns)
                for (const auto& o : {std::array<double, 2>{0, 0}, {0.08, 0}, {-0.08, 0}, {0, 0.08}, {0, -0.08}}) {
                    ++cast;
                    votes += M::SunReaches({p[0] + o[0], 0, p[2] + o[1]}, sun) ? 1 : 0;
                }
            if (votes != 0 && votes != cast) continue;
            const double ratio = with.Lin(x, y) / std::max(without.Lin(x, y), 1e-6);
            const bool inShadow = votes == 0;
            ++judged;
            (inShadow ? shadowed : lit) += 1;
            agree += (ratio < 0.85) == inShadow ? 1 : 0;
            shadowAgree += inShadow && ratio < 0.85 ? 1 : 0;
            if (inShadow) maxShadow = std::max(maxShadow, ratio); else minLit = std::min(minLit, ratio);
        }
    EXPECT_GT(shadowed, 2000);
    EXPECT_GT(lit, 100000);
    EXPECT_GE(double(agree), 0.995 * judged) << agree << " of " << judged << " (" << shadowed << " in shadow)";
    // The shadow is a small share of the floor: it must agree on its own too.
    EXPECT_GE(double(shadowAgree), 0.995 * shadowed) << shadowAgree << " of " << shadowed
                                                     << " (darkest lit ratio " << minLit << ", brightest shadowed "
                                                     << maxShadow << ")";
}

TEST_F(LitMilestoneBoot, SkyFarFromGeometryIsUntouchedByAntiAliasingAndOcclusion) {
    const Shot& full = Boot(kMilestone);
    const Shot& plain = Boot("tonemap=none,aa=off,ssao=off");
    ASSERT_FALSE(full.rgb.empty());
    ASSERT_FALSE(plain.rgb.empty());
    ASSERT_EQ(full.frames, plain.frames) << "the two skies are of different clock times";
    const SeenMap& seen = Seen();
    int judged = 0, off = 0;
    for (int y = 0; y < M::H; ++y)
        for (int x = 0; x < M::W; ++x) {
            if (!seen.AllWithin(x, y, 3, M::Seen::Sky)) continue;
            ++judged;
            for (int k = 0; k < 3; ++k)
                if (std::abs(full.At(x, y, k) - plain.At(x, y, k)) > 1) {
                    if (++off < 10) ADD_FAILURE() << "sky pixel " << x << ", " << y << " channel " << k;
                    break;
                }
        }
    EXPECT_GT(judged, 300000);
    EXPECT_EQ(off, 0);
}

// The mean error of the cube's outline pixels against the sky, per channel, against each
// pixel's exact covered share blending the run's own cube colour (3 pixels inwards) and
// sky colour (3 pixels outwards).
double OutlineError(const Shot& r, int& pixels) {
    const SeenMap& seen = Seen();
    const auto outline = M::CubeOutline();
    double sum = 0;
    pixels = 0;
    for (int y = 4; y < M::H - 4; ++y)
        for (int x = 4; x < M::W - 4; ++x) {
            const double f = M::Coverage(outline, x, y);
            if (f <= 1e-3 || f >= 1 - 1e-3) continue;
            static const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : dirs) {
                const int ix = x + 3 * d[0], iy = y + 3 * d[1], ox = x - 3 * d[0], oy = y - 3 * d[1];
                if (M::Coverage(outline, ix, iy) < 1 - 1e-9 || M::Coverage(outline, ox, oy) > 1e-9) continue;
                if (!seen.AllWithin(ox, oy, 1, M::Seen::Sky)) continue;
                bool skyBehind = true;
                for (int t = -3; t <= 3; ++t) skyBehind = skyBehind && seen.Of(x - t * d[0], y - t * d[1]) != M::Seen::Floor;
                if (!skyBehind) continue;
                for (int k = 0; k < 3; ++k) {
                    const double want = f * r.At(ix, iy, k) + (1 - f) * r.At(ox, oy, k);
                    sum += std::abs(r.At(x, y, k) - want);
                }
                ++pixels;
                break;
            }
        }
    return pixels ? sum / (3.0 * pixels) : 0.0;
}

TEST_F(LitMilestoneBoot, PostAntiAliasingBringsTheCubesOutlineTowardsItsExactCoverage) {
    const Shot& plain = Boot("tonemap=none,aa=off,ssao=off");
    ASSERT_FALSE(plain.rgb.empty());
    int n = 0;
    const double aliased = OutlineError(plain, n);
    ASSERT_GT(n, 150) << "outline pixels against the sky";
    ASSERT_GT(aliased, 4.0) << "the aliased outline is already smooth";
    for (const char* aa : {"smaa", "cmaa2"}) {
        SCOPED_TRACE(aa);
        const Shot& r = Boot(std::string("tonemap=none,aa=") + aa + ",ssao=off");
        ASSERT_FALSE(r.rgb.empty());
        int m = 0;
        const double e = OutlineError(r, m);
        EXPECT_EQ(m, n);
        EXPECT_LE(e, 0.7 * aliased) << e << " against " << aliased << " aliased";
    }
}

// Floor pixels within 0.2 units of the cube's footprint (and seen past it) are darker with
// the occlusion pass than without; floor far from everything keeps its brightness.
TEST_F(LitMilestoneBoot, OcclusionDarkensTheFloorAtTheCubesBase) {
    const Shot& occluded = Boot(kMilestone);
    const Shot& open = Boot("tonemap=none,aa=smaa,ssao=off");
    ASSERT_FALSE(occluded.rgb.empty());
    ASSERT_FALSE(open.rgb.empty());
    const SeenMap& seen = Seen();
    double nearWith = 0, nearWithout = 0, farWith = 0, farWithout = 0;
    int nearCount = 0, farCount = 0;
    for (int y = 0; y < M::H; ++y)
        for (int x = 0; x < M::W; ++x) {
            if (seen.Of(x, y) != M::Seen::Floor) continue;
            const M::V3 p = seen.at[size_t(y) * M::W + size_t(x)];
            const M::V3 local = M::YawLocal(M::Add(p, M::kCube, -1));
            const double gap = std::max(std::abs(local[0]), std::abs(local[2])) - 0.5;
            const double ball = std::hypot(p[0] - M::kBall[0], p[2] - M::kBall[2]);
            if (gap <= 0.2 && seen.AllWithin(x, y, 1, M::Seen::Floor)) {
                nearWith += occluded.Lin(x, y), nearWithout += open.Lin(x, y), ++nearCount;
            } else if (gap > 1.5 && ball > 1.5 && seen.AllWithin(x, y, 3, M::Seen::Floor)) {
                farWith += occluded.Lin(x, y), farWithout += open.Lin(x, y), ++farCount;
            }
        }
    ASSERT_GT(nearCount, 200);
    ASSERT_GT(farCount, 10000);
    EXPECT_LT(nearWith, 0.95 * nearWithout) << nearWith / nearCount << " against " << nearWithout / nearCount;
    EXPECT_NEAR(farWith / farCount, farWithout / farCount, 0.01 * farWithout / farCount);
}

// The sun-lit floor far from the cube, the sphere and their shadows is one smooth slope of
// light: across a band of rows near the camera a pixel differs from its right-hand neighbour
// by under half a level on average. A depth test that lets the floor shadow itself paints
// moire stripes there, a dozen levels from one pixel to the next.
TEST_F(LitMilestoneBoot, TheSunLitFloorCarriesNoStripes) {
    const Shot& r = Boot(kMilestone);
    ASSERT_FALSE(r.rgb.empty());
    ASSERT_GT(r.frames, 0) << r.log;
    const M::V3 sun = M::SunAfter(r.frames);
    const SeenMap& seen = Seen();
    double sum = 0;
    int pairs = 0, worst = 0;
    for (int y = M::H * 3 / 4; y < M::H - 4; ++y)
        for (int x = 0; x + 1 < M::W; ++x) {
            if (!seen.AllWithin(x, y, 3, M::Seen::Floor) || !seen.AllWithin(x + 1, y, 3, M::Seen::Floor)) continue;
            const M::V3 p = seen.at[size_t(y) * M::W + size_t(x)];
            const M::V3 local = M::YawLocal(M::Add(p, M::kCube, -1));
            if (std::max(std::abs(local[0]), std::abs(local[2])) < 2.0 ||
                std::hypot(p[0] - M::kBall[0], p[2] - M::kBall[2]) < 2.0 || !M::SunReaches(p, sun))
                continue;
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(r.At(x + 1, y, k) - r.At(x, y, k));
                sum += d;
                worst = std::max(worst, d);
            }
            ++pairs;
        }
    ASSERT_GT(pairs, 100000);
    EXPECT_LT(sum / (3.0 * pairs), 0.5) << "mean neighbour difference over " << pairs << " pairs; worst " << worst;
}

}  // namespace
