// Skeletal playback: clip time as a table, pose sampling of a two-joint skeleton against
// GLM (halfway keys, the short arc across hemispheres, the clamped last key), and the
// system over the manifest's AnimationPlayer table: palettes written, times advanced,
// the mismatch reported once, another table ignored, 0 and 4 workers alike.
#include "Systems/Animation/AnimationPlaybackSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Import/Model/ImportedModel.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BonePaletteTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/SceneRows/SceneRowsFixture.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using Systems::AdvanceClipTime;
using Import::ImportedClip;
using Import::ImportedQuat;
using Import::ImportedSkeleton;
using Import::ImportedVec3;

namespace {

// Looping wraps both ways: 1.9 + 0.2 = 2.1 becomes 0.1, and 0.1 - 0.2 = -0.1 becomes 1.9. Without
// looping the time stops at 0 or at the duration. A zero or negative duration gives 0, and a step
// longer than the clip wraps as often as needed: 4.5 over 2 s leaves 0.5.
TEST(AnimationClipTime, LoopsClampsAndStops) {
    struct Row {
        float time, dt, speed;
        bool loop;
        float duration, want;
    } rows[] = {
        {1.9f, 0.2f, 1, true, 2, 0.1f},   {0.1f, 0.2f, -1, true, 2, 1.9f}, {1.9f, 0.2f, 1, false, 2, 2.0f},
        {2.0f, 0.5f, 1, false, 2, 2.0f},  {0.1f, 0.2f, -1, false, 2, 0},   {0.5f, 0.1f, 2, false, 2, 0.7f},
        {1.0f, 0.1f, 1, true, 0, 0},      {1.0f, 0.1f, 1, false, -1, 0},   {0.0f, 4.5f, 1, true, 2, 0.5f},
    };
    // The tolerance absorbs float rounding, and the message prints the inputs to tell the rows
    // apart.
    for (const Row& r : rows)
        EXPECT_NEAR(AdvanceClipTime(r.time, r.dt, r.speed, r.loop, r.duration), r.want, 1e-5f)
            << r.time << " " << r.dt << " " << r.speed << " " << r.loop << " " << r.duration;
}

// A root and a child; three frames at 10 frames a second.
struct Rig {
    ImportedSkeleton skeleton;
    ImportedClip clip;
    Rig() {
        // The parent index -1 marks a root, and a parent stands before its child.
        skeleton.parents = {-1, 0};
        skeleton.jointNames = {"root", "child"};
        skeleton.inverseBindMatrices.resize(2);
        // The child's inverse bind moves it back by its rest offset.
        skeleton.inverseBindMatrices[1].m[13] = -1.0f;
        // Three keys span two intervals, so at 10 a second the clip lasts 0.2 s, not 0.3.
        clip.sampleRate = 10;
        clip.frameCount = 3;
        clip.duration = 0.2f;
        const glm::quat r0 = glm::angleAxis(0.0f, glm::vec3(0, 0, 1)), r1 = glm::angleAxis(1.0f, glm::vec3(0, 0, 1));
        // The third key of the child on the far hemisphere: -q is the same turn.
        const glm::quat r2 = -glm::angleAxis(1.2f, glm::vec3(0, 0, 1));
        // Keys are stored joint after joint: frame f of joint j is at j * 3 + f, so the child's
        // keys are 3 to 5. Swapping the two loops would mix the joints.
        for (int joint = 0; joint < 2; ++joint)
            for (int f = 0; f < 3; ++f) {
                // The root slides along x by one unit a frame; the child keeps the offset of 1 in
                // y that its inverse bind undoes.
                clip.translations.push_back({joint == 0 ? float(f) : 0.0f, joint == 0 ? 0.0f : 1.0f, 0});
                const glm::quat q = joint == 0 ? glm::quat(1, 0, 0, 0) : (f == 0 ? r0 : f == 1 ? r1 : r2);
                // Written out as x, y, z, w, while GLM's constructor takes w first.
                clip.rotations.push_back({q.x, q.y, q.z, q.w});
                // The root's y scale grows 1, 2, 3, so an error in how the child inherits its
                // parent's scale shows up.
                clip.scales.push_back({1, joint == 0 ? 1.0f + f : 1.0f, 1});
            }
    }
};

// Scale acts first, then the turn, then the move.
glm::mat4 Local(const ImportedVec3& t, const glm::quat& q, const ImportedVec3& s) {
    return glm::translate(glm::mat4(1), glm::vec3(t.x, t.y, t.z)) * glm::mat4_cast(q) *
           glm::scale(glm::mat4(1), glm::vec3(s.x, s.y, s.z));
}

// Each case names the two keys and the blend expected for a time: 0.15 s at 10 frames a second is
// frame 1.5, so keys 1 and 2 at 0.5. From 0.2 s on both keys are the last one, and a negative time
// holds the first.
TEST(AnimationPose, SamplesAgainstGlm) {
    Rig rig;
    struct Case {
        float time;
        int a, b;
        float f;
    } cases[] = {{0.05f, 0, 1, 0.5f}, {0.15f, 1, 2, 0.5f}, {0.2f, 2, 2, 0}, {0.7f, 2, 2, 0}, {-1.0f, 0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("time " + std::to_string(c.time));
        // Two matrices of 16 floats, filled with -7 so that an element left unwritten fails the
        // comparison.
        std::vector<float> palette(32, -7);
        Systems::PoseSampleEntry e;
        e.clip = &rig.clip;
        e.skeleton = &rig.skeleton;
        e.time = c.time;
        e.joints = 2;
        e.palette = palette.data();
        Systems::SamplePose(e);
        glm::mat4 model[2];
        for (int j = 0; j < 2; ++j) {
            const size_t ka = size_t(j) * 3 + c.a, kb = size_t(j) * 3 + c.b;
            const ImportedVec3 &ta = rig.clip.translations[ka], &tb = rig.clip.translations[kb];
            const ImportedVec3 &sa = rig.clip.scales[ka], &sb = rig.clip.scales[kb];
            const ImportedQuat &qa = rig.clip.rotations[ka], &qb = rig.clip.rotations[kb];
            const ImportedVec3 t{ta.x + (tb.x - ta.x) * c.f, ta.y + (tb.y - ta.y) * c.f, ta.z + (tb.z - ta.z) * c.f};
            const ImportedVec3 s{sa.x + (sb.x - sa.x) * c.f, sa.y + (sb.y - sa.y) * c.f, sa.z + (sb.z - sa.z) * c.f};
            // GLM's slerp takes the short arc too; nlerp and slerp agree at the ends and
            // within 1e-3 halfway for turns this small.
            const glm::quat q = glm::slerp(glm::quat(qa.w, qa.x, qa.y, qa.z), glm::quat(qb.w, qb.x, qb.y, qb.z), c.f);
            const glm::mat4 local = Local(t, q, s);
            // The child is multiplied onto model[0], which the loop has already filled.
            model[j] = j == 0 ? local : model[0] * local;
        }
        for (int j = 0; j < 2; ++j) {
            const glm::mat4 inv = glm::make_mat4(rig.skeleton.inverseBindMatrices[size_t(j)].m);
            // The inverse bind stands on the right: it takes a bind-pose vertex into the joint's
            // space before the animated pose places it.
            const glm::mat4 want = model[j] * inv;
            const float* w = glm::value_ptr(want);
            for (int k = 0; k < 16; ++k) EXPECT_NEAR(palette[16 * size_t(j) + k], w[k], 2e-3f) << "joint " << j << " " << k;
        }
    }
}

// Writable cells of a column of the table.
template <typename T>
T* Cells(const char* table, const char* column) {
    // The pointer leads into the store, so writes through it change the table. T is not checked
    // against the column's type, and a failed lookup gives null, which the callers here index
    // without testing.
    void* data = nullptr;
    dodb_rows_epoch epoch{};
    if (dodb_column_get(table, std::strlen(table), column, std::strlen(column), &data, &epoch) < 0) return nullptr;
    return static_cast<T*>(data);
}

// The parameter is the worker count; with 0 the job scheduler is not started at all.
class AnimationPlayback : public scenerowstest::SceneRows, public testing::WithParamInterface<uint32_t> {
protected:
    // The manifest creates the tables that the rows go into. The clock is ticked once by 0.05 s
    // and not again, so each system Tick in a test advances by that same step.
    void SetUp() override {
        SceneRows::SetUp();
        ASSERT_FALSE(scenerowstest::ApplyEngineManifest().archetypes.empty());
        Rendering::BonePaletteTable::Reset();
        if (GetParam()) JobScheduler::Init(GetParam());
        clock_.Init();
        clock_.TickFixed(0.05f);
    }
    // Undoes SetUp from the end: workers stop before the palettes and the store go, so no job can
    // still be using them.
    void TearDown() override {
        if (GetParam()) JobScheduler::Shutdown();
        Rendering::BonePaletteTable::Reset();
        ResetFrameClockGlobals();
        SceneRows::TearDown();
    }
    // A player row; its palette range of `matrices`.
    static uint32_t Player(const char* table, uint64_t entity, uint32_t clip, uint32_t skeleton, float time,
                           uint32_t matrices, bool loop) {
        scenerowstest::Insert(table, entity, 8);
        // Rows are found by arithmetic, not lookup: entity 102 is taken to be row 2. So entities
        // must be added to an empty table in order, starting at 100 with no gaps.
        const uint32_t row = uint32_t(entity - 100);
        const int32_t base = Rendering::BonePaletteTable::Allocate(matrices);
        // The function returns a value, so ASSERT, which returns void, can't be used here.
        EXPECT_GE(base, 0);
        Cells<uint64_t>(table, "entity_id")[row] = entity;
        Cells<uint32_t>(table, "anim_clip_id")[row] = clip;
        Cells<uint32_t>(table, "skeleton_id")[row] = skeleton;
        Cells<float>(table, "anim_time")[row] = time;
        Cells<float>(table, "anim_speed")[row] = 1;
        // Bit 0 of the flags makes the clip loop.
        Cells<uint32_t>(table, "anim_flags")[row] = loop ? 1 : 0;
        Cells<uint32_t>(table, "palette_base")[row] = uint32_t(base);
        return uint32_t(base);
    }
    FrameClock clock_;
};

TEST_P(AnimationPlayback, RowsAreSampledAdvancedAndMismatchesReportedOnce) {
    static Rig rig;  // the registries keep its address
    static ImportedSkeleton wide;
    // One joint more than the 30 matrices given to rows 102 and 103, which makes their palettes a
    // mismatch.
    wide.parents.assign(31, -1);
    const uint32_t clip = Rendering::AnimationClipRegistry::IdOf(&rig.clip);
    const uint32_t skeleton = Rendering::SkeletonRegistry::IdOf(&rig.skeleton);
    const uint32_t wideSkeleton = Rendering::SkeletonRegistry::IdOf(&wide);
    const uint32_t a = Player("AnimationPlayer", 100, clip, skeleton, 0.05f, 2, false);
    const uint32_t b = Player("AnimationPlayer", 101, clip, skeleton, 0.18f, 2, true);
    Player("AnimationPlayer", 102, clip, wideSkeleton, 0, 30, false);  // 30 matrices for 31 joints
    Player("AnimationPlayer", 103, clip, wideSkeleton, 0, 30, false);
    Player("AnimationPlayer", 104, 0, skeleton, 0.1f, 2, false);  // no clip: skipped silently
    // The factory is asked for the class name, while GetName gives the shorter name without
    // "System".
    std::unique_ptr<Systems::ISystem> s(Systems::MakeSystemClass("AnimationPlaybackSystem"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetName(), "AnimationPlayback");
    const std::string log = QvTest::CaptureLog([&] { s->Tick(); });
    // Of the five rows two are sampled: two have the wrong joint count and one has no clip.
    EXPECT_EQ(static_cast<Systems::AnimationPlaybackSystem*>(s.get())->LastSampled(), 2u);
    size_t warns = 0;
    // Counts the warnings; two rows mismatch, yet one line is expected. Searching on from at + 1
    // keeps a hit from being found twice.
    for (size_t at = log.find("AnimationPlayback: palette "); at != std::string::npos;
         at = log.find("AnimationPlayback: palette ", at + 1))
        ++warns;
    EXPECT_EQ(warns, 1u) << log;
    EXPECT_NE(log.find(" bone count 30 != skeleton joint count 31 -- row skipped (further mismatches silenced)."),
              std::string::npos)
        << log;
    // The palettes hold the pose at the time before the advance.
    for (auto [base, time] : {std::pair<uint32_t, float>{a, 0.05f}, {b, 0.18f}}) {
        // 32 floats are 128 bytes. The bytes are compared exactly, so the system must reach the
        // same result as a direct SamplePose call, with workers or without.
        std::vector<float> want(32);
        Systems::PoseSampleEntry e;
        e.clip = &rig.clip, e.skeleton = &rig.skeleton, e.time = time, e.joints = 2, e.palette = want.data();
        Systems::SamplePose(e);
        EXPECT_EQ(std::memcmp(Rendering::BonePaletteTable::PaletteAt(base), want.data(), 128), 0) << time;
    }
    const float* times = Cells<float>("AnimationPlayer", "anim_time");
    EXPECT_NEAR(times[0], 0.1f, 1e-6f);
    // 0.18 + 0.05 = 0.23 passes the 0.2 s end and wraps to 0.03.
    EXPECT_NEAR(times[1], std::fmod(0.18f + 0.05f, 0.2f), 1e-6f) << "looping";
    EXPECT_EQ(times[2], 0.0f) << "skipped rows keep their time";
    EXPECT_EQ(times[4], 0.1f);
    // The clock still holds the same step, so row 0 goes from 0.1 to 0.15. `times` is read again
    // without a new lookup, which relies on the column staying where it is during a Tick.
    s->Tick();
    EXPECT_NEAR(times[0], 0.15f, 1e-6f);
}

TEST_P(AnimationPlayback, AnotherTableWithTheColumnsIsIgnored) {
    static Rig rig;
    const uint32_t clip = Rendering::AnimationClipRegistry::IdOf(&rig.clip);
    const uint32_t skeleton = Rendering::SkeletonRegistry::IdOf(&rig.skeleton);
    // Puppets has the columns that Player fills, so a system choosing tables by their columns
    // would take it.
    const EngineManifest m = scenerowstest::ManifestFromText(
        "version: 1\narchetypes:\n  Puppets:\n    columns:\n      entity_id: UINT64\n      skeleton_id: UINT32\n"
        "      anim_clip_id: UINT32\n      anim_time: FLOAT32\n      anim_speed: FLOAT32\n      anim_flags: UINT32\n"
        "      palette_base: UINT32\n      tags: UINT64\n");
    ASSERT_EQ(DeferredTables::ApplyManifest(m, {}).failed, 0u);
    const uint32_t base = Player("Puppets", 100, clip, skeleton, 0.05f, 2, false);
    // A copy of the range as allocated, so the test needs no assumption about its first contents.
    const std::vector<float> before(Rendering::BonePaletteTable::PaletteAt(base),
                                    Rendering::BonePaletteTable::PaletteAt(base) + 32);
    Systems::AnimationPlaybackSystem s;
    s.Tick();
    EXPECT_EQ(s.LastSampled(), 0u);
    EXPECT_EQ(std::memcmp(Rendering::BonePaletteTable::PaletteAt(base), before.data(), 128), 0);
    // Exact equality is right here, as the cell must not have been written at all.
    EXPECT_EQ(Cells<float>("Puppets", "anim_time")[0], 0.05f);
}

// Each TEST_P above runs twice, once without the scheduler and once with four workers, against the
// same expectations.
INSTANTIATE_TEST_SUITE_P(Workers, AnimationPlayback, testing::Values(0u, 4u));

}  // namespace
