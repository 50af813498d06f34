// The audio system's frame step over real DoDB rows (tables from the shipped manifest) and the
// engine context driven on this thread: what each frame scans, ranks, starts, stops and
// publishes; impact one-shot rows; pooled one-shots mixed after frames ran ahead; the scene
// teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/AcousticDirtyChunks.h"
#include "Audio/AcousticEnvironment.h"
#include "Audio/AcousticState.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioTables.h"
#include "Audio/OneShotPool.h"
#include "Audio/VoiceBudget.h"
#include "AudioTableFixtures.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

// Twenty of these steps make one second, and the loop counts in the tests rely on that: 20 frames
// are 1 s and 100 frames are 5 s.
constexpr float kDt = 0.05f;

// The registry is given the addresses of these members, so an instance must stay in place for as
// long as its ids are in use. The fixture clears the registry in TearDown, before its members are
// destroyed.
struct Clips {
    AudioClip three, loop, empty, tenth;
    uint32_t threeId = 0, loopId = 0, emptyId = 0, tenthId = 0;
    void Make() {
        // A constant non-zero mono signal, so silence can be told from sound at any sample. At
        // 48000 frames per second the lengths below are 3 s, 1 s and 0.1 s.
        auto fill = [](AudioClip& c, uint32_t frames) {
            c.frames = frames;
            c.channels = 1;
            c.samples.assign(frames, 0.25f);
        };
        fill(three, 3 * 48000);
        fill(loop, 48000);
        fill(tenth, 4800);
        // This clip has no frames but is registered like the others, so a row can name a clip
        // whose voice cannot start.
        empty.frames = 0;
        threeId = AudioClipRegistry::IdFor(&three);
        loopId = AudioClipRegistry::IdFor(&loop);
        emptyId = AudioClipRegistry::IdFor(&empty);
        tenthId = AudioClipRegistry::IdFor(&tenth);
    }
};

class SystemFrames : public ::testing::Test {
protected:
    // The engine, budget, settings, registry and audio maps are process-wide, so each is put back
    // before a test. The registry is cleared before Make, because clearing it afterwards would
    // drop the ids just handed out.
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without the store's
        // runtime.
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        dodbtest::FreshStore();
        Engine().Reset();
        VoiceBudget::Instance() = VoiceBudget{};
        VoiceBudget::Instance().SetTier(GetPlatformProfile(0));
        SceneVoiceSettings::Storage() = {};
        AudioClipRegistry::Clear();
        clips.Make();
        AudioSystem::SceneTeardown();
        clock.Init();
    }
    // Runs after the test body's locals are gone but before the fixture's members are destroyed.
    // The registry is therefore emptied while the clips it points to still exist.
    void TearDown() override {
        Engine().Reset();
        AudioSystem::SceneTeardown();
        system.reset();
        AudioClipRegistry::Clear();
        Engine().Reset();
        dodbtest::FreshStore();
    }
    // Tests call this themselves, before the first Row. A test that leaves it out runs its frames
    // without the emitter table.
    void Table() { QvAudioTest::MakeFromManifest("AudioEmitter"); }
    // Inserts one emitter under a newly allocated entity id and returns that id. Rows are
    // addressed elsewhere by index in insertion order, so the first call after Table makes row 0,
    // the next row 1.
    uint64_t Row(EmitterRowValues v) {
        uint64_t e = 0;
        EXPECT_TRUE(TryAllocateEntityId(&e));
        EXPECT_GE(AudioSystem::InsertEmitterRow(e, v), 0);
        return e;
    }
    // Places the emitter on the z axis; with the listener at the origin the size of z is the
    // distance. Flag bits as the tests use them: 0x01 loop, 0x02 play, 0x04 paused, 0x08 no
    // occlusion, 0x80 one-shot. So 0x03 is a playing loop and 0x82 a playing one-shot.
    static EmitterRowValues At(float z, uint32_t clip, uint32_t flags) {
        EmitterRowValues v;
        v.position[2] = z;
        v.clipId = clip;
        v.aflags = flags;
        return v;
    }
    // The clock must tick before Update, which works with the step just set. No block is rendered
    // here, so cursors advance on frame time while the mixer stands still; a test that needs a
    // voice to reach its end has to render as well.
    void Frame(float dt = kDt) {
        clock.TickFixed(dt);
        system->Update();
        Engine().ProcessCommands();  // the audio thread's share: applies plays and stops
    }
    template <typename T>
    static T* Column(const char* name) {
        // The cast is unchecked, so T must match the column's type. The table is looked up again
        // on each call, and no pointer is held across a FreshStore that replaces the tables.
        return static_cast<T*>(Ecs::DoDB::TableHandle::FromName("AudioEmitter").ColumnForWriteData(name));
    }
    static uint32_t Voice(uint32_t row) { return Column<uint32_t>("voice_id")[row]; }
    // Returns the playback position in seconds of clip time, or -1 when the entity has no cursor.
    // The map stores the double's bit pattern in an integer of the same size, hence the bit_cast;
    // a numeric conversion would give a wrong value.
    static double Cursor(uint64_t e) {
        const int32_t s = PlaybackCursorMap::Instance().Find(e);
        return s < 0 ? -1.0 : std::bit_cast<double>(PlaybackCursorMap::Instance().Value(s));
    }
    // Searches by entity id because the records stand in the order the system chose, not in row
    // order.
    bool Published(uint64_t e) const {
        for (uint32_t k = 0; k < system->PublishedCount(); ++k)
            if (system->Published()[k].entityId == e) return true;
        return false;
    }
    // Renders until the engine frees every voice that ran to its end.
    static void RenderFrames(uint32_t frames) {
        // The output is interleaved stereo, so a block needs two floats per frame. The loop rounds
        // up to whole blocks and may render more frames than asked.
        std::vector<float> out(AudioEngine::kBlockFrames * 2);
        for (uint32_t done = 0; done < frames; done += AudioEngine::kBlockFrames)
            Engine().RenderCallback(out.data(), AudioEngine::kBlockFrames);
        // The end of a voice noted during rendering takes effect here; without this call a
        // finished voice would still count as alive.
        Engine().DrainNotes();
    }
    // Writes the column directly and takes a row index, not an entity id. The change is seen by
    // the next frame's scan.
    static void MoveRow(uint32_t row, float z) { Column<float>("pos_2")[row] = z; }
    static void SetFlags(uint32_t row, uint32_t f) { Column<uint32_t>("aflags")[row] = f; }

    Clips clips;
    FrameClock clock;
    std::unique_ptr<AudioSystem> system = std::make_unique<AudioSystem>();
};

TEST_F(SystemFrames, IsTheRegisteredClassWithItsName) {
    EXPECT_STREQ(system->GetName(), "AudioSystem");
    EXPECT_FALSE(system->IsUiSystem());
    // The factory hands over ownership of a raw pointer, which the unique_ptr takes.
    std::unique_ptr<Systems::ISystem> made(Systems::MakeSystemClass("AudioSystem"));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName(), "AudioSystem");
}

// A pooled one-shot does not depend on any row: it is published, gets a voice and counts in the
// snapshot while the emitter row count stays 0.
TEST_F(SystemFrames, WithoutEmitterTablePooledOneShotsPlayAndTheListenerIsPublished) {
    std::vector<float> pcm(48000, 0.1f);
    OneShotRecord r;
    r.pcm = pcm.data();
    r.frames = 48000;
    r.position[0] = 3;
    // Acquire returns the slot index, and an empty pool hands out slot 0; the voice lookup below
    // relies on that.
    ASSERT_EQ(OneShotPool::Instance().Acquire(r), 0);
    Frame();
    ASSERT_EQ(system->PublishedCount(), 1u);
    EXPECT_EQ(system->Published()[0].position[0], 3.0f);
    EXPECT_TRUE(Engine().IsVoiceAlive(OneShotPool::Instance().voice[0]));
    EXPECT_EQ(AudioStats::Instance().emitterRows, 0u);
    ListenerPose pose;
    ASSERT_TRUE(Engine().listenerPose.Read(pose));
    EXPECT_GT(pose.time, 0u);
    // Index 3 is not a frame number: the tests read the latest published snapshot there after one
    // frame and after many.
    EXPECT_EQ(Engine().snapshots[3].emitterCount, 1u);
    EXPECT_EQ(pose.orientation[3], 1.0f) << "no free-look angles: the identity";
}

// The free-look angles turn the published listener; without valid angles it faces ahead.
TEST_F(SystemFrames, ListenerOrientationFollowsTheFreeLookAngles) {
    // Each case has to turn the listener noticeably. The smallest is pitch 10 with yaw 0, whose w
    // is cos(5 degrees), about 0.996, still below the 0.9999 limit checked in the loop.
    const struct {
        float pitch, yaw;
    } cases[] = {{0, 90}, {30, -45}, {-89, 180}, {10, 0}};
    for (const auto& c : cases) {
        SetFreeLookAngles(c.pitch, c.yaw);
        Frame();
        const GMath::Quaternion want = OrientationFromPitchYaw(c.pitch, c.yaw);
        const float* got = Engine().snapshots[3].pose.orientation;
        EXPECT_FLOAT_EQ(got[0], want.x) << c.pitch << " " << c.yaw;
        EXPECT_FLOAT_EQ(got[1], want.y);
        EXPECT_FLOAT_EQ(got[2], want.z);
        EXPECT_FLOAT_EQ(got[3], want.w);
        // Guards the cases themselves: with an identity target the comparisons above would also
        // pass for a listener that ignores the angles.
        EXPECT_LT(want.w, 0.9999f) << "a case that turns";
    }
    // The angles are global, so clearing them both sets up the last check and keeps them out of
    // later tests.
    ResetFreeLookAngles();
    Frame();
    EXPECT_EQ(Engine().snapshots[3].pose.orientation[3], 1.0f);
}

// One row set per case, one frame each: the candidates, the cursors and the published records.
TEST_F(SystemFrames, ScanRulesOnSingleRows) {
    struct Case {
        const char* name;
        uint32_t clip;  // 1 = the looping clip, 0 = none
        uint32_t flags;
        // A cursor planted before the frame shows whether the scan removes it. The paused rows and
        // the row without the play bit lose theirs, so none of them keeps an old position for a
        // later start.
        bool cursorBefore;
        uint32_t candidates;
        bool cursorAfter;
        uint32_t published;
    };
    const Case cases[] = {
        {"no clip with the play bit", 0, 0x03, false, 0, false, 0},
        {"play and paused", 1, 0x07, true, 0, false, 0},
        {"paused only", 1, 0x05, true, 0, false, 0},
        {"play without loop starts", 2, 0x02, false, 1, true, 1},
        {"looping row", 1, 0x03, false, 1, true, 1},
        {"no play bit", 1, 0x01, true, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store has no tables, so each case makes its own again. The teardown empties the
        // cursor map, which lies outside the store and would otherwise carry positions from case
        // to case.
        dodbtest::FreshStore();
        AudioSystem::SceneTeardown();
        Table();
        const uint32_t clip = c.clip == 0 ? 0 : (c.clip == 1 ? clips.loopId : clips.threeId);
        const uint64_t e = Row(At(5, clip, c.flags));
        if (c.cursorBefore) PlaybackCursorMap::Instance().FindOrInsert(e);
        Frame();
        EXPECT_EQ(AudioStats::Instance().candidates, c.candidates);
        EXPECT_EQ(Cursor(e) >= 0, c.cursorAfter);
        EXPECT_EQ(system->PublishedCount(), c.published);
        // The voice id and the published record must agree: a row has a non-zero voice_id exactly
        // when it was published.
        EXPECT_EQ(Voice(0) != 0, c.published == 1);
    }
}

TEST_F(SystemFrames, EqualScoresRankTheLowerIndexFirst) {
    Table();
    // The values used here and below are an enabling flag, the voice limit, the speed of sound,
    // and a last value left at 1. This leaves room for a single voice.
    SceneVoiceSettings::Storage() = {true, 1, 343, 1};
    Row(At(5, clips.loopId, 0x03));
    const uint64_t second = Row(At(-5, clips.loopId, 0x03));
    // Three rows at distance 5 now tie, on either side of the listener. This handle belongs to row
    // 2, so it must lose; the winner is compared with the entity id read from row 0.
    const uint64_t first = Row(At(5, clips.loopId, 0x03));
    (void)second;
    Frame();
    ASSERT_EQ(system->PublishedCount(), 1u);
    EXPECT_NE(system->Published()[0].entityId, first);
    EXPECT_EQ(system->Published()[0].entityId, Column<uint64_t>("entity_id")[0]);
}

// An out-of-range non-looping row that has already started keeps its cursor moving without a
// voice, while one that has not started gets no cursor. On return the first is past its end and
// the second begins at 0.
TEST_F(SystemFrames, NonLoopingRowRunsSilentlyOutOfRangeWhileANewOneStartsAtTheBeginning) {
    Table();
    const uint64_t played = Row(At(5, clips.threeId, 0x02));
    const uint64_t fresh = Row(At(100, clips.threeId, 0x02));
    Frame();  // starts at the clip's start
    // The frame that starts a voice does not advance its cursor, so the 20 frames that follow give
    // exactly 1 s.
    EXPECT_NEAR(Cursor(played), 0.0, 1e-9);
    for (int f = 0; f < 20; ++f) Frame();  // 1 s in range
    EXPECT_NEAR(Cursor(played), 1.0, 1e-4);
    EXPECT_LT(Cursor(fresh), 0.0);
    MoveRow(0, 100);
    for (int f = 0; f < 100; ++f) Frame();  // 5 s out of range
    EXPECT_EQ(Voice(0), 0u) << "stopped when it left";
    // 1 s in range plus 5 s outside makes 6 s. The cursor runs on past the clip's 3 s and is not
    // dropped, which is how the system still knows that the row has played.
    EXPECT_NEAR(Cursor(played), 6.0, 1e-3);
    MoveRow(0, 5);
    MoveRow(1, 5);
    Frame();
    EXPECT_FALSE(Published(played)) << "played through on return";
    EXPECT_TRUE(Published(fresh));
    EXPECT_NEAR(Cursor(fresh), 0.0, 1e-9) << "from the beginning";
    for (int f = 0; f < 10; ++f) Frame();
    EXPECT_FALSE(Published(played));
}

// Unlike a non-looping row, a loop stands still while out of range and continues from the same
// place when it returns.
TEST_F(SystemFrames, LoopingCursorAdvancesOnlyInRange) {
    Table();
    const uint64_t e = Row(At(5, clips.loopId, 0x03));
    for (int f = 0; f < 4; ++f) Frame();  // the first frame starts it at 0
    // Four frames give three steps, 0.15 s, since the starting frame adds none.
    EXPECT_NEAR(Cursor(e), 3 * kDt, 1e-6);
    MoveRow(0, 60);
    for (int f = 0; f < 10; ++f) Frame();
    EXPECT_NEAR(Cursor(e), 3 * kDt, 1e-6);
    MoveRow(0, 5);
    Frame();
    // The returning frame adds its step at once, 0.15 + 0.05 = 0.2 s; coming back is a
    // continuation and not a new start at 0.
    EXPECT_NEAR(Cursor(e), 4 * kDt, 1e-6);
}

TEST_F(SystemFrames, OneShotRowAtPitchFourRunsAtTwiceRealTimeAndIsDeletedAtItsLength) {
    Table();
    EmitterRowValues v = At(5, clips.tenthId, 0x82);
    // The rate is limited to 2, so each second of frame time moves the cursor by two seconds of
    // clip.
    v.pitch = 4;
    const uint64_t e = Row(v);
    // The entity's other rows and its acoustic state go with it.
    QvAudioTest::MakeFromManifest("AudioReverbZone");
    ASSERT_GE(AudioSystem::InsertReverbZoneRow(e, ReverbZoneRowValues{}), 0);
    ASSERT_GE(AcousticStateMap::Instance().Insert(e), 0);
    Frame(0.01f);  // the row's first frame starts its voice at the clip's start
    EXPECT_NEAR(Cursor(e), 0.0, 1e-9);
    Frame(0.01f);
    EXPECT_NEAR(Cursor(e), 0.02, 1e-6);
    Frame(0.01f);
    EXPECT_NEAR(Cursor(e), 0.04, 1e-6);
    // Steps after the start now sum to 0.01 + 0.01 + 0.029 = 0.049 s, which at rate 2 is 0.098 s
    // of the clip's 0.1 s. The row must survive this frame.
    Frame(0.029f);
    EXPECT_EQ(Ecs::DoDB::TableHandle::FromName("AudioEmitter").RowCount(), 1u);
    EXPECT_NEAR(Cursor(e), 0.098, 1e-6);
    // The row counts as a one-shot because of its flag, although it was inserted directly and not
    // by StartImpactVoice.
    EXPECT_EQ(OneShotRowCount(), 1u);
    Frame(0.002f);  // 0.051 s: the clip's 0.1 s is played through at twice real time
    EXPECT_EQ(Ecs::DoDB::TableHandle::FromName("AudioEmitter").RowCount(), 0u);
    EXPECT_EQ(Ecs::DoDB::TableHandle::FromName("AudioReverbZone").RowCount(), 0u);
    EXPECT_LT(AcousticStateMap::Instance().Find(e), 0);
    EXPECT_EQ(OneShotRowCount(), 0u);
    EXPECT_LT(Cursor(e), 0.0);
}

// A voice that cannot start leaves voice_id at 0 and does not mark the row as tried. The second
// frame therefore counts the same candidate again instead of skipping it.
TEST_F(SystemFrames, AFailedStartIsNotPublishedAndIsACandidateAgain) {
    Table();
    Row(At(5, clips.emptyId, 0x03));
    for (int f = 0; f < 2; ++f) {
        Frame();
        EXPECT_EQ(AudioStats::Instance().candidates, 1u);
        EXPECT_EQ(system->PublishedCount(), 0u);
        EXPECT_EQ(Voice(0), 0u);
    }
}

// The first frame runs with default settings and starts at most 64 voices; the second applies the
// case's limit and stops the surplus. With 80 rows and a limit of 10 that makes 64 starts, 54
// stops and 70 rows over budget.
TEST_F(SystemFrames, BudgetLimitsAndStops) {
    struct Case {
        uint32_t rows, voices, published;
    };
    for (const Case c : {Case{3, 0, 0}, Case{70, 64, 64}, Case{5, 2, 2}, Case{80, 10, 10}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, budget " + std::to_string(c.voices));
        dodbtest::FreshStore();
        AudioSystem::SceneTeardown();
        Engine().Reset();
        Table();
        SceneVoiceSettings::Storage() = {};
        // Distances grow by 0.1 from 2.0 to at most 9.9, so every row is in range and no two rows
        // tie.
        for (uint32_t i = 0; i < c.rows; ++i) Row(At(2.0f + float(i) * 0.1f, clips.loopId, 0x03));
        Frame();
        const uint32_t first = std::min(c.rows, 64u);
        EXPECT_EQ(system->PublishedCount(), first);
        // With the override on, a limit of 0 is a real limit that silences every row, as the first
        // case shows; it does not mean unlimited.
        SceneVoiceSettings::Storage() = {true, c.voices, 343, 1};
        Frame();
        EXPECT_EQ(system->PublishedCount(), c.published);
        uint32_t playing = 0;
        for (uint32_t i = 0; i < c.rows; ++i) playing += Voice(i) != 0;
        EXPECT_EQ(playing, c.published);
        uint32_t sounding = 0;
        // A stopped voice can hold its slot while it fades, and no block is rendered here to
        // finish the fade. Slots marked as stopping are therefore left out.
        for (uint32_t v = 0; v < AudioEngine::kVoices; ++v) sounding += Engine().inUse[v] && !Engine().stopping[v];
        EXPECT_EQ(sounding, c.published);
        const AudioStats& st = AudioStats::Instance();
        EXPECT_EQ(st.emitterRows, c.rows);
        EXPECT_EQ(st.candidates, c.rows);
        EXPECT_EQ(st.publishedVoices, c.published);
        EXPECT_EQ(st.overBudget, c.rows - c.published);
        EXPECT_EQ(st.audibleVoiceLimit, c.voices);
        // The counters add up over both frames, so the starts of the first frame are still in
        // them. The teardown at the top of each case sets them back to zero.
        EXPECT_EQ(st.voiceStarts, first);
        EXPECT_EQ(st.voiceStops, first - c.published);
        EXPECT_EQ(st.voiceChurn, 0u) << "no frame both started and stopped";
    }
}

TEST_F(SystemFrames, OcclusionComesFromTheAcousticState) {
    Table();
    const uint64_t e = Row(At(5, clips.loopId, 0x03));
    // Flag 0x08 exempts this row from occlusion. Both entities get the same acoustic state below,
    // so any difference in the results comes from the flag alone.
    const uint64_t free = Row(At(6, clips.loopId, 0x0B));
    AcousticStateMap& states = AcousticStateMap::Instance();
    for (uint64_t id : {e, free}) {
        const int32_t s = states.Insert(id);
        ASSERT_GE(s, 0);
        AcousticState& a = states.Value(s);
        a.transmissionLow = a.targetLow = 0.25f;
        a.transmissionHigh = a.targetHigh = 0.1f;
        a.cutoffHz = 2000;
        // Traced already: the frame's own trace (open air here) only moves the targets, and
        // the bands slew towards them at 8 dB per second.
        a.traced = true;
    }
    Frame();
    const int32_t s = states.Find(e);
    ASSERT_GE(s, 0);
    const float low = states.Value(s).transmissionLow;
    // The trace finds nothing in the way and moves the target to full transmission, but the band
    // itself may rise by only 8 dB/s times 0.05 s = 0.4 dB.
    EXPECT_FLOAT_EQ(states.Value(s).targetLow, 1.0f);
    // That raises 0.25 by a factor of 10^0.02 to about 0.262, so the occlusion written to the row
    // is about 0.738.
    EXPECT_NEAR(low, 0.25f * std::pow(10.0f, 8.0f * kDt / 20.0f), 1e-4f);
    const float expected = 1.0f - low;
    EXPECT_FLOAT_EQ(Column<float>("occl")[0], expected);
    EXPECT_EQ(Column<float>("occl")[1], 0.0f) << "no-occlusion row";
    // The state's transmission scales and filters the occluded record only.
    const float cutoff = states.Value(s).cutoffHz;
    EXPECT_GT(cutoff, 0.0f);
    ASSERT_EQ(system->PublishedCount(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        const SpatialEmitter& r = system->Published()[k];
        // The records are matched by entity id, since their order does not have to follow the
        // rows.
        const bool occluded = r.entityId == e;
        EXPECT_FLOAT_EQ(r.gain, occluded ? low : 1.0f);
        EXPECT_EQ(r.extraCutoff, occluded ? cutoff : 0.0f);
        EXPECT_FLOAT_EQ(r.occlusion, occluded ? expected : 0.0f);
    }
}

// A row may forget its voice only once the stop has been queued. If it did so after a refusal, the
// voice would play on with nothing left to stop it.
TEST_F(SystemFrames, UnselectedVoiceIsStoppedAndARefusedStopIsRetried) {
    Table();
    const uint64_t near = Row(At(2, clips.loopId, 0x03));
    const uint64_t far = Row(At(8, clips.loopId, 0x03));
    Frame();
    const uint32_t farVoice = Voice(1);
    ASSERT_NE(farVoice, 0u);
    // Non-zero occlusion and an acoustic state are planted on the far row, so the checks at the
    // end can show that a successful stop clears both.
    Column<float>("occl")[1] = 0.4f;
    const int32_t st = AcousticStateMap::Instance().Insert(far);
    ASSERT_GE(st, 0);
    AcousticStateMap::Instance().Value(st).transmissionLow = 0.6f;
    SceneVoiceSettings::Storage() = {true, 1, 343, 1};
    // A full command ring refuses the stop: nothing changes this frame.
    while (Engine().SetBusMuteMask(0)) {
    }
    // Frame's steps are run by hand because the commands must stay in the ring: the first Update
    // has to meet it full, and after the second the test pops the stop itself.
    clock.TickFixed(kDt);
    system->Update();
    // The voice id and the acoustic state are unchanged after the refusal, which lets the next
    // frame try the same stop again.
    EXPECT_EQ(Voice(1), farVoice);
    EXPECT_GE(AcousticStateMap::Instance().Find(far), 0);
    EXPECT_TRUE(Published(near));
    Engine().ProcessCommands();
    clock.TickFixed(kDt);
    system->Update();
    VoiceCommand stop;
    bool found = false;
    while (Engine().commands.Pop(stop)) {
        // Kind 2 is the stop command. The low 16 bits of a voice id are the slot number, so they
        // are masked out before comparing with the command's slot.
        if (stop.kind != 2 || stop.slot != (farVoice & 0xFFFF)) continue;
        found = true;
        EXPECT_EQ(stop.fade, 0.005f);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Voice(1), 0u);
    EXPECT_EQ(Column<float>("occl")[1], 0.0f);
    EXPECT_LT(AcousticStateMap::Instance().Find(far), 0);
}

// A non-looping row that played out plays again from its start once its play bit has been
// cleared for a frame and set again; one that keeps the play bit stays silent.
TEST_F(SystemFrames, PlayedOutRowRestartsAfterThePlayBitReturns) {
    Table();
    const uint64_t toggled = Row(At(5, clips.tenthId, 0x02));
    // This row is the control: it plays the same clip but never loses its play bit, so it must
    // stay silent to the end.
    const uint64_t kept = Row(At(5, clips.tenthId, 0x02));
    Frame();
    ASSERT_TRUE(Published(toggled));
    ASSERT_TRUE(Published(kept));
    // 4800 clip frames plus 1024 spare ones take both voices past their ends.
    RenderFrames(48000 / 10 + 1024);
    EXPECT_FALSE(Engine().IsVoiceAlive(Voice(0)));
    for (int f = 0; f < 3; ++f) Frame();
    EXPECT_FALSE(Published(toggled));
    EXPECT_FALSE(Published(kept));
    // A row without the play bit loses its cursor in the scan. That erases the record of having
    // played out, so setting the bit again counts as a new start at 0.
    SetFlags(0, 0x00);
    Frame();
    EXPECT_EQ(Voice(0), 0u);
    SetFlags(0, 0x02);
    Frame();
    EXPECT_TRUE(Published(toggled));
    EXPECT_NEAR(Cursor(toggled), 0.0, 1e-9) << "from its start";
    EXPECT_FALSE(Published(kept));
}

TEST_F(SystemFrames, ImpactsBecomeRowsUpToTheCapThenPooledOneShots) {
    Table();
    ImpactVoiceRequest r;
    const float at[3] = {0, 0, 3};
    // This row uses up one of the 256 places for one-shot rows before any impact arrives.
    Row(At(5, clips.loopId, 0x82));  // a one-shot row still alive from an earlier frame
    Frame();
    EXPECT_EQ(OneShotRowCount(), 1u);
    uint32_t entities = 0;
    // StartImpactVoice returns an entity id when it made a row and 0 when it did not. One row
    // exists, so 255 calls make rows and the other 45 of the 300 go to the pool.
    for (int i = 0; i < 300; ++i) entities += StartImpactVoice(clips.tenthId, at, r) != 0;
    EXPECT_EQ(entities, 255u);
    EXPECT_EQ(ImpactFallbackCount(), 45u);
    EXPECT_EQ(OneShotPool::Instance().Count(), 45u);
    EXPECT_EQ(Ecs::DoDB::TableHandle::FromName("AudioEmitter").RowCount(), 256u);
    // The teardown also sets the two counters to zero; a stale count would take places from the
    // next scene's impacts.
    AudioSystem::SceneTeardown();
    EXPECT_EQ(OneShotRowCount(), 0u);
    EXPECT_EQ(ImpactFallbackCount(), 0u);
}

TEST_F(SystemFrames, ImpactRowValues) {
    Table();
    struct Case {
        float pitch;
        uint32_t flags;
        float rowPitch;
        uint32_t aflags;
    };
    // Pitch is limited to 0.5 through 2, and NaN comes out as 0.5. Of the requested flags only the
    // bits in 0x58 pass, and 0x82 is always added: 0xFF gives 0x58 | 0x82 = 0xDA, and 0x21 gives
    // plain 0x82. An impact can therefore ask neither to loop nor to start paused.
    const Case cases[] = {{3, 0, 2, 0x82},      {0.2f, 0xFF, 0.5f, 0xDA}, {NAN, 0x10, 0.5f, 0x92},
                          {1.5f, 0x21, 1.5f, 0x82}, {0.5f, 0x48, 0.5f, 0xCA}};
    const float at[3] = {1, 2, 3};
    uint32_t row = 0;
    for (const Case& c : cases) {
        ImpactVoiceRequest r;
        r.pitch = c.pitch;
        r.flags = c.flags;
        r.velocity[0] = 7;
        const uint64_t e = StartImpactVoice(clips.tenthId, at, r);
        ASSERT_NE(e, 0u);
        EXPECT_TRUE(IsOneShotEmitterRow(e));
        EXPECT_EQ(Column<float>("pitch")[row], c.rowPitch) << c.pitch;
        EXPECT_EQ(Column<uint32_t>("aflags")[row], c.aflags) << c.flags;
        EXPECT_EQ(Column<float>("vel_0")[row], 7.0f);
        EXPECT_EQ(Column<uint64_t>("tags")[row], 1u);
        ++row;
    }
    // The fallback pool receives the pitch unclamped.
    SetOneShotRowCount(256);
    ImpactVoiceRequest r;
    r.pitch = 3;
    EXPECT_EQ(StartImpactVoice(clips.tenthId, at, r), 0u);
    ASSERT_EQ(OneShotPool::Instance().Count(), 1u);
    EXPECT_EQ(OneShotPool::Instance().records[0].pitch, 3.0f);
    // Missing and empty clips are culled.
    const uint64_t culled = AudioStats::Instance().culledOneShots;
    EXPECT_EQ(StartImpactVoice(0, at, r), 0u);
    EXPECT_EQ(StartImpactVoice(clips.emptyId, at, r), 0u);
    EXPECT_EQ(AudioStats::Instance().culledOneShots, culled + 2);
    // Still 1 from the impact before: a culled clip is turned away without being counted as a
    // fallback, even while the row cap is reached.
    EXPECT_EQ(ImpactFallbackCount(), 1u);
}

// The removal looks at the row's current flags, not at how the row was made. A row that has lost
// the one-shot bit is left alone, and removing one that is already gone returns false.
TEST_F(SystemFrames, RemoveOneShotRowNeedsTheOneShotBit) {
    Table();
    const float at[3] = {0, 0, 3};
    const uint64_t e = StartImpactVoice(clips.tenthId, at, ImpactVoiceRequest{});
    ASSERT_NE(e, 0u);
    SetFlags(0, 0x02);
    EXPECT_FALSE(AudioSystem::RemoveOneShotRow(e));
    EXPECT_EQ(Ecs::DoDB::TableHandle::FromName("AudioEmitter").RowCount(), 1u);
    SetFlags(0, 0x82);
    EXPECT_TRUE(AudioSystem::RemoveOneShotRow(e));
    EXPECT_EQ(Ecs::DoDB::TableHandle::FromName("AudioEmitter").RowCount(), 0u);
    EXPECT_FALSE(AudioSystem::RemoveOneShotRow(e));
}

TEST_F(SystemFrames, TeardownReportsStopsTheFullRingRefused) {
    Table();
    for (int i = 0; i < 5; ++i) Row(At(3, clips.loopId, 0x03));
    Frame();
    // The number of live voices decides how many stops the teardown must queue, so the log check
    // below makes sense only if all five started.
    ASSERT_EQ(Engine().ActiveVoiceCount(), 5u);
    // Leave two free ring entries for five stops.
    while (Engine().SetBusMuteMask(0)) {
    }
    // Two free entries take two of the five stops, which leaves the three refused ones that the
    // message must report.
    for (int i = 0; i < 2; ++i) {
        VoiceCommand c;
        ASSERT_TRUE(Engine().commands.Pop(c));
    }
    // A cursor, a dirty chunk, a probe hit and an acoustic state are planted by hand. The zero
    // counts after the teardown then show that something was removed, not that nothing was there.
    PlaybackCursorMap::Instance().FindOrInsert(99);
    AcousticDirtyChunks::SetChunkSizeSource([]() -> int32_t { return 16; });
    const float origin[3] = {16, 0, 32};
    AcousticDirtyChunks::OnChunkChanged(origin);
    ASSERT_EQ(AcousticDirtyChunks::Count(), 1u);
    ProbeTable::Instance().Set(3, ProbeHit{});
    ASSERT_EQ(ProbeTable::Instance().PresentCount(), 1u);
    ASSERT_GE(AcousticStateMap::Instance().Insert(7), 0);
    const std::string log = QvTest::CaptureLog([] { AudioSystem::SceneTeardown(); });
    EXPECT_NE(log.find("[Audio] scene teardown could not queue 3 voice stop(s) -- the command ring was full, so those "
                       "slots are leaked for the process lifetime."),
              std::string::npos)
        << log;
    EXPECT_EQ(PlaybackCursorMap::Instance().Count(), 0u);
    EXPECT_EQ(OneShotPool::Instance().Count(), 0u);
    EXPECT_EQ(AcousticStateMap::Instance().Count(), 0u);
    EXPECT_EQ(AudioStats::Instance().voiceStarts, 0u);
    EXPECT_EQ(AcousticDirtyChunks::Count(), 0u);
    EXPECT_EQ(ProbeTable::Instance().PresentCount(), 0u);
    // The chunk size source is process-wide and is not left set for the tests that follow.
    AcousticDirtyChunks::SetChunkSizeSource(nullptr);
}


// Power of one frequency in the left channel of interleaved stereo (Goertzel), per sample.
double TonePower(const std::vector<float>& stereo, double hz) {
    // k is the recurrence's fixed coefficient, so the loop needs one multiplication per sample and
    // no table. The buffer must not be empty, because the result is divided by n squared.
    const double w = 2.0 * M_PI * hz / 48000.0, k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    const size_t n = stereo.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = stereo[2 * i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // A sine of amplitude A at this frequency gives about A * A / 4, whatever its phase: 0.5 gives
    // 0.0625. Dividing by n squared makes the result independent of the buffer's length.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(n * n);
}

AudioClip Sine(double hz) {
    AudioClip c;
    c.frames = 48000;  // whole cycles for the tones used, so the loop is seamless
    c.channels = 1;
    c.samples.resize(c.frames);
    for (uint32_t i = 0; i < c.frames; ++i) c.samples[i] = float(0.5 * std::sin(2.0 * M_PI * hz * i / 48000.0));
    return c;
}

// Frames catching up after a stall run faster than the output: however many of them pass
// before the mixer's next block, a pooled one-shot sounds whole and once, sample for sample
// as when the mixer keeps up, and its slot is freed once the mixer has ended it. A slot whose
// voice was stopped (no budget) still runs out on frame time.
TEST_F(SystemFrames, PooledOneShotSoundsWholeWhenFramesRunAheadOfTheMixer) {
    // 2400 frames are 0.05 s, or three steps of 1/60 s. Rendering twice that length leaves a
    // second half in which a repeated or late sound would show up.
    constexpr uint32_t kClipFrames = 2400, kRendered = 2 * kClipFrames;
    // Static, so the samples outlive the test body and still exist while TearDown stops what is
    // playing.
    static AudioClip knock;
    knock.frames = kClipFrames;
    knock.channels = 1;
    knock.samples.assign(kClipFrames, 0.25f);
    OneShotRequest request;
    request.position[2] = 2;
    // The teardown and the engine reset give every run the same empty pool and mixer, which the
    // sample-for-sample comparison needs.
    const auto start = [&] {
        AudioSystem::SceneTeardown();
        Engine().Reset();
        return PlayOneShot(knock, request) != 0;
    };
    // Unlike the fixture's Frame, this does not process commands: the start waits in the ring
    // until the next rendered block, as it would behind a stalled mixer.
    const auto frame = [&] {
        clock.TickFixed(1.0f / 60);
        system->Update();
    };
    const auto render = [] {
        std::vector<float> out, block(AudioEngine::kBlockFrames * 2);
        // Whole blocks are appended until the length is reached, so the result can be somewhat
        // longer than kRendered frames.
        while (out.size() < 2 * size_t(kRendered)) {
            Engine().RenderCallback(block.data(), AudioEngine::kBlockFrames);
            out.insert(out.end(), block.begin(), block.end());
        }
        return out;
    };
    std::vector<float> kept;  // what the mixer renders when it keeps up with the frames
    ASSERT_TRUE(start());
    frame();
    kept = render();
    // Past both start ramps the clip is heard to its last frame, and never again.
    for (uint32_t i = AudioEngine::kBlockFrames; i < kClipFrames; ++i) ASSERT_GT(std::abs(kept[2 * i]), 0.01f) << i;
    for (uint32_t i = kClipFrames; i < kRendered; ++i) ASSERT_EQ(kept[2 * i] + kept[2 * i + 1], 0.0f) << i;
    // Eight steps are 0.133 s, well past the clip's 0.05 s. If frame time decided, the slot would
    // be freed before the mixer had played anything.
    for (const int ahead : {2, 3, 4, 8}) {
        SCOPED_TRACE(ahead);
        ASSERT_TRUE(start());
        for (int f = 0; f < ahead; ++f) frame();
        EXPECT_EQ(OneShotPool::Instance().Count(), 1u) << "a playing voice keeps its slot";
        EXPECT_EQ(render(), kept);
        // The mixer's report of the ended voice has to be drained before the frame runs, because
        // that frame frees the slot on the strength of it.
        Engine().DrainNotes();
        frame();
        EXPECT_EQ(OneShotPool::Instance().Count(), 0u);
        EXPECT_EQ(Engine().ActiveVoiceCount(), 0u);
    }
    // A mixer that plays nothing for a second (no output device) does not keep the voice to
    // sound late once it plays again: the slot runs out on frame time and the voice is stopped.
    ASSERT_TRUE(start());
    for (int f = 0; f < 30; ++f) frame();
    EXPECT_EQ(OneShotPool::Instance().Count(), 1u) << "half a second without a block is a stall";
    // 30 + 32 steps make about 1.03 s without a block, just past the one-second limit; the 30
    // steps before were only half of it.
    for (int f = 0; f < 32; ++f) frame();
    EXPECT_EQ(OneShotPool::Instance().Count(), 0u) << "a second without a block is a silent mixer";
    {
        const std::vector<float> late = render();
        // The first block is left out of the check; from the second one on, every sample must be
        // exactly zero.
        EXPECT_TRUE(std::all_of(late.begin() + 2 * AudioEngine::kBlockFrames, late.end(), [](float v) { return v == 0; }))
            << "the stopped voice sounded once the mixer played again";
    }
    frame();
    // With a limit of 0 the one-shot loses its voice but keeps its slot. With no voice left to
    // report an end, the slot can only be released by frame time.
    SceneVoiceSettings::Storage() = {true, 0, 343, 1};
    ASSERT_TRUE(start());
    frame();
    EXPECT_EQ(OneShotPool::Instance().voice[0], 0u) << "no budget: the voice is stopped";
    EXPECT_EQ(OneShotPool::Instance().Count(), 1u);
    for (int f = 0; f < 3; ++f) frame();  // the clip's 0.05 s and a frame more
    EXPECT_EQ(OneShotPool::Instance().Count(), 0u);
}

// The frame's published records mixed on this thread: the voice budget decides which tones
// sound, the emitter's velocity and the scene's speed of sound shift the pitch.
TEST_F(SystemFrames, PublishedVoicesThroughTheMixer) {
    // Both clips are static because the registry refers to them by address, and the voices read
    // their samples until the fixture's TearDown.
    static AudioClip low = Sine(440), high = Sine(1000);
    const uint32_t lowId = AudioClipRegistry::IdFor(&low), highId = AudioClipRegistry::IdFor(&high);
    struct Case {
        const char* name;
        uint32_t voices;
        float speed;
        bool withLow;
        float velocity;  // of the 1 kHz emitter along z (the listener is at the origin)
        // A shiftedHz of 0 selects the present-or-absent checks; any other value selects the pitch
        // checks, and the two dB fields are then not read.
        double lowDb, highDb, shiftedHz;  // wanted: tone present (0) or absent (-1)
    };
    // A source moving at speed v towards the listener is heard at f * c / (c - v). With v = 34.3
    // the 1000 Hz tone becomes about 1111 Hz for c = 343 and about 1053 Hz for c = 686.
    const Case cases[] = {
        {"one voice: the nearer tone only", 1, 343, true, 0, 0, -1, 0},
        {"two voices: both", 2, 343, true, 0, 0, 0, 0},
        {"approaching at a tenth of c", 64, 343, false, -34.3f, -1, -1, 1000.0 * 343 / (343 - 34.3)},
        {"the scene's speed of sound", 64, 686, false, -34.3f, -1, -1, 1000.0 * 686 / (686 - 34.3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dodbtest::FreshStore();
        AudioSystem::SceneTeardown();
        Engine().Reset();
        Table();
        SceneVoiceSettings::Storage() = {true, c.voices, c.speed, 1};
        if (c.withLow) Row(At(5, lowId, 0x03));
        // Beside the low tone the high one stands at 20 against 5, so a limit of one voice must
        // choose the low tone. The negative velocity points from positive z towards the listener.
        EmitterRowValues hv = At(c.withLow ? 20 : 10, highId, 0x03);
        hv.velocity[2] = c.velocity;
        Row(hv);
        clock.TickFixed(kDt);
        // One update serves the whole rendering. The row's position does not change, so the pitch
        // shift stays constant over the measured window.
        system->Update();
        std::vector<float> warm(AudioEngine::kBlockFrames * 2), out;
        // The first 20 blocks are thrown away so that start ramps and settling do not blur the
        // spectrum.
        for (int b = 0; b < 20; ++b) Engine().RenderCallback(warm.data(), AudioEngine::kBlockFrames);
        for (int b = 0; b < 100; ++b) {
            Engine().RenderCallback(warm.data(), AudioEngine::kBlockFrames);
            out.insert(out.end(), warm.begin(), warm.end());
        }
        double total = 0;
        for (float v : out) total += double(v) * v;
        total /= double(out.size());
        // A silent output would make the ratios below meaningless, so it ends the test here.
        ASSERT_GT(total, 1e-6);
        // Level of one tone relative to the mean power of both channels. A pure tone equal in both
        // has A * A / 4 against A * A / 2, about -3 dB, which is why -6 counts as dominant. The
        // tiny addend keeps the logarithm finite for a tone that is not there.
        auto db = [&](double hz) { return 10 * std::log10(TonePower(out, hz) / total + 1e-30); };
        // A present tone carries a good share of the signal; an absent one is 50 dB down.
        auto check = [&](double hz, double want) {
            if (want == 0) EXPECT_GT(db(hz), -20) << hz;
            else EXPECT_LT(db(hz), -50) << hz;
        };
        if (c.shiftedHz == 0) {
            check(440, c.lowDb);
            check(1000, c.highDb);
        } else {
            EXPECT_GT(db(c.shiftedHz), -6) << c.shiftedHz;
            // The unshifted frequency must be gone: the tone is moved, not doubled.
            EXPECT_LT(db(1000), -30);
            EXPECT_LT(db(c.shiftedHz + 10), db(c.shiftedHz) - 10) << "the peak is within 5 Hz";
            EXPECT_LT(db(c.shiftedHz - 10), db(c.shiftedHz) - 10);
        }
    }
}

// Zones holding the listener set the reverb the snapshot carries, smoothed with a one-second
// time constant; the teardown brings the smoothed reverb back to zero.
TEST_F(SystemFrames, ReverbZonesSetThePublishedReverb) {
    struct Zone {
        float z, radius, rt60, wet, predelayMs;
    };
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        float decay, wet, preDelay;  // the target
    };
    // The nearest zone that holds the listener sets the target alone, without blending, and its
    // values are limited: 0.1 s, wet 2 and 500 ms become 0.2 s, 1 and 0.12 s. A zone of radius 0
    // holds nothing, even at its centre, and a wet level of 0.0005 counts as no reverb, which
    // zeroes the decay too.
    const Case cases[] = {
        {"no zone", {}, 0, 0, 0},
        {"around the listener", {{0, 50, 1.5f, 0.5f, 20}}, 1.5f, 0.5f, 0.02f},
        {"listener outside", {{60, 50, 1.5f, 0.5f, 20}}, 0, 0, 0},
        {"radius 0", {{0, 0, 1.5f, 0.5f, 20}}, 0, 0, 0},
        {"nearest wins", {{10, 50, 3, 0.4f, 0}, {2, 50, 0.1f, 2, 500}}, 0.2f, 1, 0.12f},
        {"equally near: the first", {{3, 50, 2, 0.3f, 0}, {-3, 50, 4, 0.6f, 0}}, 2, 0.3f, 0},
        {"too dry", {{0, 50, 1.5f, 0.0005f, 0}}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dodbtest::FreshStore();
        AudioSystem::SceneTeardown();
        QvAudioTest::MakeFromManifest("AudioReverbZone");
        // Zone rows need no emitter, so plain ids counted up from here are enough.
        uint64_t id = 500;
        for (const Zone& z : c.zones) {
            ReverbZoneRowValues v;
            v.position[2] = z.z;
            v.zoneRadius = z.radius;
            v.rt60 = z.rt60;
            v.wet = z.wet;
            v.predelayMs = z.predelayMs;
            ASSERT_GE(AudioSystem::InsertReverbZoneRow(++id, v), 0);
        }
        Frame(0.1f);
        // One frame's share of the way to the target: for 0.1 s it is 1 - e^-0.1, about 0.095, so
        // a wet target of 0.5 first shows as about 0.048. The step is read back from the clock and
        // so matches the one the system used.
        const float a = 1.0f - std::exp(-GetDeltaTime());
        const ReverbSettings& got = Engine().snapshots[3].reverb;
        // A smoothed wet level of 0.001 or less is published as no reverb at all, with the decay
        // zeroed along with it.
        if (c.wet * a <= 0.001f) {
            EXPECT_EQ(got.wet, 0.0f);
            EXPECT_EQ(got.decay, 0.0f);
        } else {
            EXPECT_NEAR(got.wet, c.wet * a, 1e-5);
            EXPECT_NEAR(got.decay, c.decay * a, 1e-5);
            // The high band's decay is 0.8 times the main one and the damping target is a fixed
            // 0.2; both are smoothed like the other values.
            EXPECT_NEAR(got.highDecay, c.decay * 0.8f * a, 1e-5);
            EXPECT_NEAR(got.preDelay, c.preDelay * a, 1e-6);
            EXPECT_NEAR(got.highDamping, 0.2f * a, 1e-6);
        }
        // Fifteen time constants leave about e^-15, or 3e-7, of the distance, far inside the
        // tolerance.
        for (int f = 0; f < 150; ++f) Frame(0.1f);  // 15 s: settled
        EXPECT_NEAR(Engine().snapshots[3].reverb.wet, c.wet, 1e-4);
        EXPECT_NEAR(Engine().snapshots[3].reverb.decay, c.decay, 1e-4);
    }
    // Settled in a wet zone, torn down: the next frame starts again from zero.
    dodbtest::FreshStore();
    QvAudioTest::MakeFromManifest("AudioReverbZone");
    ReverbZoneRowValues v;
    v.zoneRadius = 50, v.rt60 = 1.5f, v.wet = 0.5f;
    ASSERT_GE(AudioSystem::InsertReverbZoneRow(900, v), 0);
    for (int f = 0; f < 150; ++f) Frame(0.1f);
    ASSERT_NEAR(Engine().snapshots[3].reverb.wet, 0.5f, 1e-4);
    AudioSystem::SceneTeardown();
    Frame(0.1f);
    // The zone's row is still in the store, so the target is again 0.5. A reverb kept through the
    // teardown would read 0.5 here instead of about 0.048.
    EXPECT_NEAR(Engine().snapshots[3].reverb.wet, 0.5f * (1.0f - std::exp(-GetDeltaTime())), 1e-5);
}
}  // namespace
