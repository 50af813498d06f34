// Drawing the caster list into the cascade slices on lavapipe with the validation layer
// on, run with 3 job workers (three deferred contexts: the serial path) and with 4 and 6
// (the parallel path), QV_SHADOW_WORKERS telling which. A floor and a cube under the sun:
// every slice read back against a CPU depth raster of the casters through that cascade's
// matrix; the contexts the cascades record on; casters outside every cascade and over all
// four; a cascade whose job finds no context; the map's state after a frame; slices kept
// while nothing they draw from changed, byte for byte what drawing them again gives.
#include "Rendering/Systems/ShadowTestSupport.h"

#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "Rendering/Systems/ShadowCascadeRecorder.h"
#include "graphics/GpuReadback.h"
#include "graphics/ShadowMap.h"
#include "graphics/SharedResources.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace QvShadowTest;
using namespace Oskeldar::Quorvane::Rendering;
using namespace Oskeldar::Quorvane::Rendering::Systems;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Sm = Oskeldar::Quorvane::Graphics::ShadowMap;
namespace Rec = Oskeldar::Quorvane::Rendering::Systems::ShadowCascadeRecorder;

namespace {

uint32_t Workers() {
    const char* w = std::getenv("QV_SHADOW_WORKERS");
    return w && *w ? uint32_t(std::atoi(w)) : 3;
}

constexpr uint32_t kSize = 256;

struct Caster {
    float world[16];  // row vectors, translation at 12..14
};

// Nearest light clip depth per texel centre of the cube's triangles, and which caster
// covers it (-1: none). Texel (x, y) with y the top row first sits at clip
// (2 (x + 0.5) / S - 1, 1 - 2 (y + 0.5) / S).
void Raster(const float m[16], const std::vector<Caster>& casters, std::vector<float>& depth, std::vector<int>& owner) {
    std::vector<float> pos;
    std::vector<uint32_t> idx;
    CubeStreams(pos, idx);
    depth.assign(kSize * kSize, 1.0f);
    owner.assign(kSize * kSize, -1);
    for (size_t k = 0; k < casters.size(); ++k) {
        const float* w = casters[k].world;
        std::vector<double> clip;
        for (size_t v = 0; v < pos.size() / 3; ++v) {
            double p[3];
            for (int a = 0; a < 3; ++a)
                p[a] = pos[v * 3] * w[a] + pos[v * 3 + 1] * w[4 + a] + pos[v * 3 + 2] * w[8 + a] + w[12 + a];
            for (int a = 0; a < 3; ++a) clip.push_back(p[0] * m[a] + p[1] * m[4 + a] + p[2] * m[8 + a] + m[12 + a]);
        }
        for (size_t t = 0; t < idx.size(); t += 3) {
            const double* A = &clip[idx[t] * 3];
            const double* B = &clip[idx[t + 1] * 3];
            const double* C = &clip[idx[t + 2] * 3];
            const double area = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
            if (std::fabs(area) < 1e-12) continue;  // edge-on
            for (uint32_t y = 0; y < kSize; ++y)
                for (uint32_t x = 0; x < kSize; ++x) {
                    const double px = 2.0 * (x + 0.5) / kSize - 1, py = 1 - 2.0 * (y + 0.5) / kSize;
                    const double w0 = ((B[0] - px) * (C[1] - py) - (B[1] - py) * (C[0] - px)) / area;
                    const double w1 = ((C[0] - px) * (A[1] - py) - (C[1] - py) * (A[0] - px)) / area;
                    const double w2 = 1 - w0 - w1;
                    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                    const double z = std::clamp(w0 * A[2] + w1 * B[2] + w2 * C[2], 0.0, 1.0);
                    float& d = depth[y * kSize + x];
                    if (z < d) {
                        d = float(z);
                        owner[y * kSize + x] = int(k);
                    }
                }
        }
    }
}

std::vector<float> ReadSlice(uint32_t slice) {
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), Sm::Texture(), "slice", 4, slice);
    EXPECT_EQ(r.error, nullptr);
    std::vector<float> out(r.bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), r.bytes.data(), r.bytes.size());
    return out;
}

class ShadowRecordTest : public QvGpuTest::GpuFixture {
public:
    static void SetUpTestSuite() {
        release = [] {
            Sm::Shutdown();
            ReleaseAll();
        };
        QvGfxTest::DeviceSuite::Start(Workers(), ProgramDir());
        InstallSceneFamilies();
        // The families are built once for the suite: the cases only record with the shadow
        // pipelines and their per-worker bindings.
        const uint64_t errors = GetDebugMessageStats().errors.load();
        SetRenderProfile(0);
        SetEngineRootDirectory(ProgramDir());
        Psc::Detail::ResetForTesting();
        Psc::CreateConstantBuffers();
        testing::internal::CaptureStdout();
        Psc::BuildFamilies(kFeatureLit3D);
        testing::internal::GetCapturedStdout();
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
        buildErrors_ = GetDebugMessageStats().errors.load() - errors;
    }
    static void TearDownTestSuite() {
        Psc::Detail::ResetForTesting();
        StopDevice();
    }
    void SetUp() override {
        GpuFixture::SetUp();
        ASSERT_EQ(DeferredContextCount(), Workers());
        ASSERT_EQ(buildErrors_, 0u) << "validation or layer errors in the suite's build";
        ASSERT_NE(Psc::GetPSO(PipelineType::ShadowDepth), nullptr);
        MeshRegistry::Reset();
        BatchRegistry::Clear();
        Sm::Initialize(kSize);
        ASSERT_NE(Sm::Texture(), nullptr);
        cube_ = SplitCube();
        cubeId_ = MeshRegistry::IdOf(cube_.get());
        const float sun[3] = {0, -1, 0};  // straight down
        Fit(sun);
        frame_.size = kSize;
    }
    // The cascades of the camera 6 up and 6 back, looking down at 45 degrees.
    void Fit(const float sun[3]) {
        const float s = std::sqrt(0.5f);
        const float pos[3] = {0, 6, -6}, fwd[3] = {0, -s, s}, right[3] = {1, 0, 0}, up[3] = {0, s, s};
        const float nears[4] = {0.01f, 15, 30, 60}, fars[4] = {15, 30, 60, 120};
        for (uint32_t c = 0; c < 4; ++c)
            frame_.matrices[c] =
                ShadowMath::FitCascade(pos, fwd, right, up, 1.0f, 0.5625f, sun, nears[c], fars[c], 50, kSize, frame_.records[c]);
    }
    void TearDown() override {
        Rec::Detail::SetMissingDeferredContextsForTesting(0);
        Rec::Detail::ForceSerialForTesting(false);
        Rec::Detail::AlwaysRedrawForTesting(false);
        Rec::ExecuteCascadeCommandLists();
        list_.clear();
        cache_.Clear();
        MeshRegistry::Reset();
        BatchRegistry::Clear();
        cube_.reset();
        Git::ReleaseAll();
        Sm::Shutdown();
        GpuFixture::TearDown();
    }
    // The caster list of cube rows at the given slots.
    void Casters(const std::vector<uint32_t>& slots) {
        const uint32_t key = BatchRegistry::Intern(MaterialKey(0, 1), cubeId_);
        const ShadowBatch batch{key, 0, 0, uint32_t(slots.size())};
        cache_.ResetOnNewGeneration();
        cache_.BuildCasterList(slots.data(), uint32_t(slots.size()), &batch, 1, list_);
        ASSERT_EQ(list_.size(), slots.size());
    }
    // One frame: record, then (parallel path) execute as the renderer would.
    void Frame() {
        Rec::Record(list_.data(), uint32_t(list_.size()), frame_);
        EXPECT_EQ(Rec::Pending(), Workers() >= 4);
        Rec::ExecuteCascadeCommandLists();
        EXPECT_FALSE(Rec::Pending());
    }
    std::unique_ptr<Mesh> cube_;
    uint32_t cubeId_ = 0;
    CascadeFrame frame_;
    ShadowCasterCache cache_;
    std::vector<ShadowDrawItem> list_;
    static inline uint64_t buildErrors_ = 0;
};

TEST_F(ShadowRecordTest, SlicesMatchACpuRasterOfTheCasters) {
    // The floor: a cube scaled to 20 x 0.1 x 20 with its top at 0; the cube 1 above it.
    const std::vector<Caster> casters = {{{20, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 20, 0, 0, -0.05f, 0, 1}},
                                         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1.5f, 3, 1}}};
    std::vector<uint32_t> slots;
    for (const Caster& c : casters) slots.push_back(SlotOf(c.world));
    Casters(slots);
    Frame();
    EXPECT_EQ(Sm::Texture()->GetState(), RESOURCE_STATE_DEPTH_READ);
    if (Workers() == 4 || Workers() == 6) {
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(Rec::Detail::LastWorkerOfCascade(c), int32_t(Workers() - 4 + c)) << c;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        size_t compared = 0, coveredTexels = 0;
        std::vector<float> want;
        std::vector<int> owner;
        Raster(frame_.matrices[c].m, casters, want, owner);
        const std::vector<float> got = ReadSlice(c);
        ASSERT_EQ(got.size(), want.size());
        size_t bad = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const size_t i = y * kSize + x;
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = int(x) + dx, ny = int(y) + dy;
                        if (nx < 0 || ny < 0 || nx >= int(kSize) || ny >= int(kSize)) continue;
                        edge |= owner[size_t(ny) * kSize + size_t(nx)] != owner[i];
                    }
                if (edge) continue;
                ++compared;
                if (owner[i] < 0) {
                    if (got[i] != 1.0f && bad++ < 5) ADD_FAILURE() << "texel " << x << "," << y << " uncovered but " << got[i];
                } else {
                    ++coveredTexels;
                    if (std::fabs(got[i] - want[i]) > 1e-5f && bad++ < 5)
                        ADD_FAILURE() << "texel " << x << "," << y << ": " << got[i] << " against " << want[i];
                }
            }
        EXPECT_EQ(bad, 0u);
        EXPECT_GT(coveredTexels, 40u) << "the casters show in every slice";
        EXPECT_GT(compared - coveredTexels, 40u) << "and so does empty map";
    }
}

TEST_F(ShadowRecordTest, SerialAndParallelPathsGiveTheSameSlices) {
    if (Workers() < 4) GTEST_SKIP() << "no parallel path with fewer than four deferred contexts";
    const float floor[16] = {20, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 20, 0, 0, -0.05f, 0, 1};
    const float cube[16] = {1, 0, 0, 0, 0.3f, 1, 0, 0, 0, 0, 1, 0, 2, 1.5f, 3, 1};  // sheared a little
    Casters({SlotOf(floor), SlotOf(cube)});
    std::vector<float> slices[2][4];
    for (int pass = 0; pass < 2; ++pass) {
        Rec::Detail::ForceSerialForTesting(pass == 0);
        Rec::Record(list_.data(), uint32_t(list_.size()), frame_);
        EXPECT_EQ(Rec::Pending(), pass == 1);
        Rec::ExecuteCascadeCommandLists();
        for (uint32_t c = 0; c < 4; ++c) slices[pass][c] = ReadSlice(c);
        // Scribble over the map so that the next pass has to draw everything again.
        for (uint32_t c = 0; c < 4; ++c) {
            ImmediateContext()->SetRenderTargets(0, nullptr, Sm::CascadeDsv(c), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            ImmediateContext()->ClearDepthStencil(Sm::CascadeDsv(c), CLEAR_DEPTH_FLAG, 0.25f, 0,
                                                  RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        Rec::ForgetKeptSlices();
    }
    Rec::Detail::ForceSerialForTesting(false);
    for (uint32_t c = 0; c < 4; ++c) {
        ASSERT_EQ(slices[0][c].size(), size_t(kSize) * kSize);
        EXPECT_EQ(std::memcmp(slices[0][c].data(), slices[1][c].data(), slices[0][c].size() * 4), 0) << "slice " << c;
        EXPECT_GT(std::count(slices[0][c].begin(), slices[0][c].end(), 1.0f), 0) << c;
    }
}

TEST_F(ShadowRecordTest, CastersOutsideEveryCascadeAndOverAllFour) {
    // Far off to the side: no cascade reaches it. Huge and central: every cascade does.
    const uint32_t far = SlotAt(5000, 0, 0);
    const uint32_t huge = ScaledSlotAt(400, 1, 400, 0, -10, 30);
    struct Case {
        const char* name;
        uint32_t slot;
        uint32_t draws;
    };
    for (const Case& c : {Case{"outside every cascade", far, 0}, Case{"over all four", huge, 1}}) {
        SCOPED_TRACE(c.name);
        Casters({c.slot});
        Frame();
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(Rec::Detail::LastDrawCount(k), c.draws) << k;
            const std::vector<float> got = ReadSlice(k);
            const size_t ones = size_t(std::count(got.begin(), got.end(), 1.0f));
            if (c.draws == 0) EXPECT_EQ(ones, got.size()) << k;
            else EXPECT_EQ(ones, 0u) << "the slab covers slice " << k;
        }
    }
}

TEST_F(ShadowRecordTest, ACascadeWithoutAContextIsClearedNotStale) {
    if (Workers() < 4) GTEST_SKIP() << "the serial path has no deferred contexts";
    Casters({ScaledSlotAt(400, 1, 400, 0, -10, 30)});
    Frame();
    for (uint32_t k = 0; k < 4; ++k) {
        const std::vector<float> got = ReadSlice(k);
        ASSERT_EQ(std::count(got.begin(), got.end(), 1.0f), 0) << k;
    }
    Rec::Detail::SetMissingDeferredContextsForTesting(1u << 1);
    Rec::ForgetKeptSlices();  // else the unchanged slices are kept and no job runs
    Rec::Record(list_.data(), uint32_t(list_.size()), frame_);
    Rec::ExecuteCascadeCommandLists();
    Rec::Detail::SetMissingDeferredContextsForTesting(0);
    EXPECT_EQ(Rec::Detail::LastWorkerOfCascade(1), -1);
    EXPECT_EQ(Sm::Texture()->GetState(), RESOURCE_STATE_DEPTH_READ);
    for (uint32_t k = 0; k < 4; ++k) {
        const std::vector<float> got = ReadSlice(k);
        const size_t ones = size_t(std::count(got.begin(), got.end(), 1.0f));
        if (k == 1) EXPECT_EQ(ones, got.size()) << "the unrecorded cascade casts nothing";
        else EXPECT_EQ(ones, 0u) << k;
    }
}

// A slice is drawn again only when something it draws from changed, and what it keeps is,
// byte for byte, what drawing it again gives.
TEST_F(ShadowRecordTest, UnchangedSlicesAreKeptAndChangedOnesDrawn) {
    const float floor[16] = {20, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 20, 0, 0, -0.05f, 0, 1};
    const uint32_t floorSlot = SlotOf(floor);
    uint32_t cubeSlot = SlotAt(0, 1.5f, 3), farSlot = SlotAt(0, 1, 90);
    enum Which { kAll, kCube, kFar };
    // Slices that the listed items (all, the near cube or the far one) reach under the
    // current matrices; the floor is the one scaled item.
    auto reached = [&](Which which) {
        uint32_t mask = 0;
        for (const ShadowDrawItem& item : list_) {
            const bool cube = item.world[0] == 1.0f, far = cube && item.world[14] > 50;
            if (which == kAll || (which == kCube && cube && !far) || (which == kFar && far))
                for (uint32_t c = 0; c < 4; ++c)
                    mask |= ShadowMath::CasterInCascade(frame_.records[c], item.centre, item.radius) ? 1u << c : 0u;
        }
        return mask;
    };
    // Moves one cube 0.5 along x; the slices it reached before or reaches after.
    auto move = [&](Which which, uint32_t& slot, float y, float z) {
        const uint32_t before = reached(which);
        slot = SlotAt(0.5f, y, z);
        Casters({floorSlot, cubeSlot, farSlot});
        return before | reached(which);
    };
    struct Step {
        const char* name;
        std::function<uint32_t()> change;  // the slices it must draw
    };
    const Step steps[] = {
        {"the first frame", [&] { return 15u; }},
        {"nothing changed", [&] { return 0u; }},
        {"the cube moved", [&] { return move(kCube, cubeSlot, 1.5f, 3); }},
        {"still again", [&] { return 0u; }},
        {"the far cube moved: the near slices keep theirs",
         [&] {
             const uint32_t want = move(kFar, farSlot, 1, 90);
             EXPECT_NE(want, 0u);
             EXPECT_EQ(want & 1u, 0u) << "the far cube lies outside the nearest slice";
             return want;
         }},
        {"the sun turned",
         [&] {
             const float sun[3] = {0.3f, -1, 0.2f};
             Fit(sun);
             return 15u;
         }},
        {"the mesh uploaded anew",
         [&] {
             std::vector<float> pos;
             std::vector<uint32_t> idx;
             CubeStreams(pos, idx);
             cube_->SetSplitStreams(pos, {}, idx, {});
             cube_->UpdateBounds();
             Casters({floorSlot, cubeSlot, farSlot});
             return reached(kAll);
         }},
        {"the map made anew",
         [&] {
             Sm::Initialize(kSize);
             return 15u;
         }},
        {"still at the end", [&] { return 0u; }},
        // Under the test seam every slice is drawn every time, unchanged or not.
        {"still, drawing always",
         [&] {
             Rec::Detail::AlwaysRedrawForTesting(true);
             return 15u;
         }},
        {"still again, drawing always", [&] { return 15u; }},
    };
    Casters({floorSlot, cubeSlot, farSlot});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const uint32_t want = step.change();
        SCOPED_TRACE(testing::Message() << "slices to draw: " << want);
        const uint64_t drawn0 = Rec::Detail::SlicesDrawn(), kept0 = Rec::Detail::SlicesKept();
        Rec::Record(list_.data(), uint32_t(list_.size()), frame_);
        Rec::ExecuteCascadeCommandLists();
        const uint32_t drawnSlices = uint32_t(std::popcount(want));
        EXPECT_EQ(Rec::Detail::SlicesDrawn() - drawn0, drawnSlices);
        EXPECT_EQ(Rec::Detail::SlicesKept() - kept0, 4u - drawnSlices);
        for (uint32_t c = 0; c < 4; ++c)
            if (!((want >> c) & 1)) {
                EXPECT_EQ(Rec::Detail::LastDrawCount(c), 0u) << "kept slice " << c;
            }
        EXPECT_EQ(Sm::Texture()->GetState(), RESOURCE_STATE_DEPTH_READ);
        std::vector<float> held[4];
        for (uint32_t c = 0; c < 4; ++c) held[c] = ReadSlice(c);
        // The reference: every slice drawn again from nothing.
        Rec::ForgetKeptSlices();
        Rec::Record(list_.data(), uint32_t(list_.size()), frame_);
        Rec::ExecuteCascadeCommandLists();
        for (uint32_t c = 0; c < 4; ++c) {
            const std::vector<float> drawn = ReadSlice(c);
            ASSERT_EQ(held[c].size(), size_t(kSize) * kSize) << c;
            ASSERT_EQ(drawn.size(), held[c].size()) << c;
            EXPECT_EQ(std::memcmp(held[c].data(), drawn.data(), drawn.size() * 4), 0) << "slice " << c;
            EXPECT_LT(std::count(drawn.begin(), drawn.end(), 1.0f), std::ptrdiff_t(drawn.size())) << "casters in " << c;
        }
    }
}

TEST_F(ShadowRecordTest, NothingPendingDoesNothing) {
    EXPECT_FALSE(Rec::Pending());
    Rec::ExecuteCascadeCommandLists();
    EXPECT_FALSE(Rec::Pending());
    Casters({SlotAt(0, 0, 3)});
    Rec::Record(list_.data(), uint32_t(list_.size()), frame_);
    EXPECT_EQ(Rec::Pending(), Workers() >= 4) << "the serial path leaves nothing pending";
    Rec::ExecuteCascadeCommandLists();
    EXPECT_FALSE(Rec::Pending());
}

}  // namespace
