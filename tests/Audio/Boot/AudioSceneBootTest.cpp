// Scenes booted as quorvane-run boots them, heard through the null device's capture and
// measured with sox: a reverb zone's tail after a click, a reload that stops the old scene's
// voices, a wall of voxel chunks muffling a noise, the scene's voice budget and the Doppler
// shift. Frames are paced by the audio thread's rendered samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/AcousticState.h"
#include "Audio/AudioEngine.h"
#include "Audio/AudioPropagation.h"
#include "Audio/AudioTables.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Engine/EngineHost.h"
#include "Engine/Scene.h"
#include "Terrain/Voxel/VoxelChunkTable.h"
#include "../PropagationReference.h"
#include "AudioBootFixture.h"

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

class AudioSceneBoot : public QvAudioTest::AudioBoot {
public:
    void SetUp() override {
        AudioBoot::SetUp();
        // A 30 ms burst of brown noise 50 ms into half a second, a 3 ms burst at the very start
        // of half a second, and a steady 1 kHz tone. The early burst is a 1 kHz square wave, not
        // noise: its every sample is at its peak, so what the start ramps leave of it is fixed.
        // A random burst that happens to be loud only in its first samples is heard over 20 dB
        // down through those ramps (about one run in a hundred).
        const std::string click = (Dir() / "Assets/Sounds/click.wav").string();
        ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + click +
                                     "' synth 0.03 brownnoise norm -1 pad 0.05 0.42"));
        QvTest::WriteWhole(click + ".mt", "uuid:c11c\n");
        const std::string early = (Dir() / "Assets/Sounds/early.wav").string();
        ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + early +
                                     "' synth 0.003 square 1000 norm -1 pad 0 0.497"));
        QvTest::WriteWhole(early + ".mt", "uuid:e5c1\nresidency:decompressonload\n");
        const std::string tone = (Dir() / "Assets/Sounds/khz.wav").string();
        ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + tone + "' synth 3 sine 1000 gain -12"));
        QvTest::WriteWhole(tone + ".mt", "uuid:1c00\nresidency:decompressonload\n");
    }
    static uint32_t* Flags() {
        return static_cast<uint32_t*>(Ecs::DoDB::TableHandle::FromName("AudioEmitter").ColumnForWriteData("aflags"));
    }
    // The capture's left channel as floats.
    std::vector<float> Left() {
        const std::vector<float> stereo =
            QvAudioTest::SoxF32("debug/audio_capture.wav", (Dir() / "capture.f32").string());
        std::vector<float> left(stereo.size() / 2);
        for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
        return left;
    }
    // sox's RMS level of `count` samples of the left channel from sample `at`.
    static double WindowDb(size_t at, size_t count, const std::string& filter = "") {
        return RmsDb("debug/audio_capture.wav",
                     "remix 1 " + filter + " trim " + std::to_string(at) + "s " + std::to_string(count) + "s");
    }

    // Boots a scene with a click 1 unit from the listener (and a reverb zone around it when
    // asked), lets the reverb settle, plays the click again and captures 3 s. Returns the
    // click's first sample in the capture.
    size_t ClickInScene(bool zone, const std::string& clip = "c11c") {
        std::string scene = "entities:\n  Click:\n    -Position:0,0,1\n    -AudioSource:" + clip + ",1,1,40\n";
        if (zone) scene += "  Room:\n    -Position:0,0,0\n    -ReverbZone:50,1.5,0.5,20\n";
        scene += "update:\n  -AudioSystem\n";
        QvTest::WriteWhole(Dir() / "click.qvscene", scene);
        ::setenv("QUORVANE_SCENE", (Dir() / "click.qvscene").c_str(), 1);
        EXPECT_TRUE(Boot());
        const uint64_t start = RenderedFrames();
        uint64_t f = 0;
        // With a zone, six seconds: the first click plays out and the smoothed reverb reaches
        // its target. Without one there is no reverb to wait for: only until the first click's
        // voice has come and gone (six seconds at most).
        bool heard = false;
        for (; f < 360; ++f) {
            EXPECT_TRUE(PacedFrame(start, f));
            if (zone) continue;
            Audio::EngineStats s{};
            Audio::Engine().GetStats(s);
            if (heard && s.activeVoices == 0) break;
            heard = heard || s.activeVoices != 0;
        }
        EXPECT_TRUE(zone || heard) << "the first click was never played";
        uint32_t* flags = Flags();
        EXPECT_NE(flags, nullptr);
        if (!flags) return 0;
        flags[0] &= ~Audio::kEmitterPlay;
        EXPECT_TRUE(PacedFrame(start, f++));
        Audio::Engine().ArmCapture(48000 * 3);
        Flags()[0] |= Audio::kEmitterPlay;  // played out, off for a frame, on again: from its start
        while (!(fs::exists("debug/audio_capture.wav") && !Audio::Engine().CaptureArmed()) && f < 2000)
            EXPECT_TRUE(PacedFrame(start, f++));
        const std::vector<float> left = Left();
        EXPECT_EQ(left.size(), size_t(48000) * 3);
        size_t onset = 0;
        while (onset < left.size() && std::fabs(left[onset]) < 0.05f) ++onset;
        EXPECT_LT(onset, size_t(48000)) << "the click was not heard";
        return onset;
    }
};

TEST_F(AudioSceneBoot, AReverbZoneLeavesATailThatFallsSixtyDecibelsInItsTime) {
    const size_t onset = ClickInScene(true);
    ASSERT_LT(onset, size_t(48000));
    // 50 ms windows from 0.1 s after the burst (past the 20 ms pre-delay) over one second,
    // fitted with a line in dB; the time the line takes to fall 60 dB is the tail's. The
    // zone's time is the low band's (the high band decays faster and is damped), so the
    // capture is measured below 400 Hz.
    std::vector<double> t, db;
    for (int w = 0; w < 20; ++w) {
        const size_t at = onset + 1440 + 4800 + size_t(w) * 2400;
        const double level = WindowDb(at, 2400, "sinc -400");
        ASSERT_FALSE(std::isnan(level)) << w;
        if (std::isinf(level) || level < -85) break;  // the 16-bit floor
        t.push_back(double(w) * 0.05);
        db.push_back(level);
    }
    ASSERT_GE(t.size(), 10u) << "the tail dies before 0.6 s";
    EXPECT_GT(db.front(), -60.0) << "a tail is heard after the click";
    double mt = 0, md = 0;
    for (size_t i = 0; i < t.size(); ++i) mt += t[i], md += db[i];
    mt /= double(t.size()), md /= double(t.size());
    double num = 0, den = 0;
    for (size_t i = 0; i < t.size(); ++i) num += (t[i] - mt) * (db[i] - md), den += (t[i] - mt) * (t[i] - mt);
    const double slope = num / den;  // dB per second
    ASSERT_LT(slope, 0.0);
    EXPECT_NEAR(-60.0 / slope, 1.5, 0.3) << "slope " << slope << " dB/s";
    EngineHost::Shutdown();
}

// A click in the first 3 ms of its clip is heard when the emitter starts: the first voice
// begins at the clip's first sample, not a frame (16.7 ms) into it. In front of the listener
// at distance 1 each channel carries the clip at 0.70710678 of its level once the new voice's
// gains have ramped in over its first block, so the burst peaks below that, not above it.
TEST_F(AudioSceneBoot, AStartedEmitterIsHeardFromItsClipsFirstSample) {
    const size_t onset = ClickInScene(false, "e5c1");
    ASSERT_LT(onset, size_t(48000));
    const std::vector<float> left = Left();
    float peak = 0;
    for (size_t i = onset; i < std::min(left.size(), onset + 480); ++i) peak = std::max(peak, std::fabs(left[i]));
    const std::vector<float> clip =
        QvAudioTest::SoxF32((Dir() / "Assets/Sounds/early.wav").string(), (Dir() / "early.f32").string());
    ASSERT_GE(clip.size(), 144u);
    float clipPeak = 0;
    for (size_t i = 0; i < 144; ++i) clipPeak = std::max(clipPeak, std::fabs(clip[i]));
    const double steady = 20 * std::log10(clipPeak * 0.70710678f);
    EXPECT_LT(20 * std::log10(peak), steady + 0.5) << peak << " " << clipPeak;
    // The start fade (240 frames) and the first block's placement ramp (256) leave the burst's
    // last sample, frame 143, at 0.34 of its level: 9.4 dB down. A voice begun 32 frames into
    // the clip is heard 13.8 dB down, one begun 64 frames in 19.6 dB.
    EXPECT_GT(20 * std::log10(peak), steady - 12) << peak << " " << clipPeak;
    const double after = WindowDb(onset + 480, 24000);
    EXPECT_TRUE(std::isinf(after) || after < -85) << "nothing after the burst: " << after;
    EngineHost::Shutdown();
}

TEST_F(AudioSceneBoot, WithoutAZoneTheClickLeavesNoTail) {
    const size_t onset = ClickInScene(false);
    ASSERT_LT(onset, size_t(48000));
    EXPECT_GT(WindowDb(onset, 480), -30.0) << "the burst itself";
    const double after = WindowDb(onset + 4800, 24000);
    EXPECT_TRUE(std::isinf(after) || after < -85) << after;
    EngineHost::Shutdown();
}

// Reloading the scene file, edited to hold no emitter, stops the playing tone within 5 ms of
// output once the audio thread took the stop, and leaves no emitter row of the old scene.
TEST_F(AudioSceneBoot, AReloadStopsEveryVoiceWithinFiveMilliseconds) {
    const fs::path path = Dir() / "tone.qvscene";
    QvTest::WriteWhole(path, "entities:\n  Speaker:\n    -Position:0,0,1\n    -AudioSource:1c00,1,1,40,loop\n"
                             "  Second:\n    -Position:3,0,0\n    -AudioSource:ab12,1,1,40,loop\n"
                             "update:\n  -AudioSystem\n");
    ::setenv("QUORVANE_SCENE", path.c_str(), 1);
    ASSERT_TRUE(Boot());
    const auto rows = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    ASSERT_EQ(rows.RowCount(), 2u);
    const uint64_t start = RenderedFrames();
    uint64_t f = 0;
    for (; f < 30; ++f) ASSERT_TRUE(PacedFrame(start, f));
    ASSERT_NE(rows.Cells<uint32_t>("voice_id")[0], 0u);
    Audio::Engine().ArmCapture(48000);
    const uint64_t captureStart = RenderedFrames();
    for (uint64_t k = 0; k < 20; ++k, ++f) ASSERT_TRUE(PacedFrame(start, f));
    QvTest::WriteWhole(path, "entities:\n  Quiet:\n    -Position:0,0,0\nupdate:\n  -AudioSystem\n");
    Scene::RequestSwitch(path.string());
    ASSERT_TRUE(PacedFrame(start, f++));
    const uint64_t switched = RenderedFrames();  // the stops are queued by now
    const auto after = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
    EXPECT_TRUE(!after.Found() || after.RowCount() == 0u) << "an emitter row of the old scene is left";
    while (!(fs::exists("debug/audio_capture.wav") && !Audio::Engine().CaptureArmed()) && f < 2000)
        ASSERT_TRUE(PacedFrame(start, f++));
    const std::vector<float> left = Left();
    ASSERT_EQ(left.size(), size_t(48000));
    const size_t queued = size_t(switched - captureStart);
    ASSERT_GT(queued, size_t(4800));
    ASSERT_LT(queued, left.size() - 4800);
    EXPECT_GT(WindowDb(2400, 2400), -30.0) << "the tones play before the reload";
    // The audio thread takes the stops at its next period (256 frames; one more for the
    // capture's start) and fades over 5 ms (240 frames).
    size_t last = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > 1e-4f) last = i;
    EXPECT_LE(last, queued + 2 * 256 + 240) << "queued at " << queued;
    const double tail = WindowDb(queued + 2 * 256 + 240, left.size() - (queued + 2 * 256 + 240));
    EXPECT_TRUE(std::isinf(tail) || tail < -90) << tail;
    EngineHost::Shutdown();
}

}  // namespace

namespace {

// A wall one voxel thick, written through the voxel terrain's chunk operations, between the
// listener and a noise emitter 24 units away: the occlusion's low-pass takes the high band.
// The cells are of type 6 (a tenth of the low band passes a voxel): a voxel of the default
// material passes a thousandth, which leaves nothing above a 16-bit capture's floor.
class WallBoot : public AudioSceneBoot {
public:
    struct Bands {
        double high = NAN, low = NAN;  // dB above 4 kHz and below 500 Hz, left channel
    };
    static constexpr int32_t kEdge = 16;
    // A chunk whose voxel at world voxel (x, y, z) is a solid cell of `type` where
    // solid(x, y, z) holds.
    template <class Solid>
    static void ShapedChunk(int32_t cx, int32_t cy, int32_t cz, uint8_t type, Solid solid) {
        namespace Voxel = Terrain::Voxel;
        const int64_t row = Voxel::VoxelTerrainChunkColumns::Declare(
            {float(cx * kEdge), float(cy * kEdge), float(cz * kEdge)}, 0);
        ASSERT_GE(row, 0);
        const Voxel::ChunkBlobSizes sz = Voxel::BlobSizesFor(kEdge);
        void *density = nullptr, *types = nullptr, *mask = nullptr;
        ASSERT_TRUE(Voxel::VoxelTerrainChunkColumns::BindBlobs(uint64_t(row), sz.densityBytes, sz.typeBytes,
                                                               sz.bitmaskBytes, &density, &types, &mask));
        std::memset(mask, 0, sz.bitmaskBytes);
        std::memset(types, 0, sz.typeBytes);
        const uint32_t m = sz.samplesPerEdge;
        for (uint32_t x = 0; x < uint32_t(kEdge); ++x)
            for (uint32_t y = 0; y < uint32_t(kEdge); ++y)
                for (uint32_t z = 0; z < uint32_t(kEdge); ++z) {
                    if (!solid(cx * kEdge + int32_t(x), cy * kEdge + int32_t(y), cz * kEdge + int32_t(z))) continue;
                    const uint32_t i = Voxel::SampleIndex(m, x, y, z);
                    static_cast<uint64_t*>(mask)[i / 64] |= 1ull << (i % 64);
                    static_cast<uint8_t*>(types)[i] = type;
                }
        Voxel::VoxelTerrainChunkView v;
        ASSERT_TRUE(Voxel::VoxelTerrainChunkColumns::Bind(v));
        v.tags[row] = Voxel::kDensityBuilt;
    }
    // A chunk whose first `thick` voxel planes along z are solid cells of `type`.
    static void WallChunk(int32_t cx, int32_t cy, int32_t cz, uint32_t thick, uint8_t type) {
        const int32_t z0 = cz * kEdge;
        ShapedChunk(cx, cy, cz, type, [&](int32_t, int32_t, int32_t z) { return z - z0 < int32_t(thick); });
    }
    void Hiss();
    // The child's side: 0 when the wall muffles as with propagation on. Its four levels go to
    // the file named by `kBandsFile` for the parent to set beside its own.
    static constexpr const char* kBandsFile = "QV_TEST_PROPAGATION_OFF_BANDS";
    int MuffledWithPropagationOff() {
        ::setenv("QUORVANE_AUDIO_PROPAGATION", "0", 1);
        if (Audio::AudioPropagation::Enabled()) return 2;
        Hiss();
        const Bands open = Noise(false);
        const Bands walled = Noise(true);
        const Heard opening = BehindTheOpening();
        const bool heard = !std::isinf(walled.high) && !std::isinf(walled.low) && open.high > -60;
        const double highLoss = open.high - walled.high, lowLoss = open.low - walled.low;
        std::fprintf(stderr, "high loss %.1f dB, low loss %.1f dB\n", highLoss, lowLoss);
        if (const char* path = std::getenv(kBandsFile))
            QvTest::WriteWhole(path, std::to_string(open.high) + " " + std::to_string(open.low) + " " +
                                         std::to_string(walled.high) + " " + std::to_string(walled.low) + " " +
                                         std::to_string(opening.level) + " " + std::to_string(opening.transmission) +
                                         "\n");
        return heard && highLoss >= 20 && lowLoss < highLoss && !opening.state.pathValid ? 0 : 1;
    }

    // Behind a wall with an opening, heard as a 150 Hz tone on the left channel, with the
    // emitter's acoustic state once it has settled.
    struct Heard {
        double level = NAN;
        float transmission = NAN;
        Audio::AcousticState state;
    };
    // World voxels of the opening scene. The listener stands at the origin at the mouth of a
    // corridor (cells x 0, y 0, z 0 to 3 of the propagation grid) that runs along +z to a wall
    // four voxels thick (z 16 to 19); the wall's only opening is the cell beside the corridor's
    // end (x 4 to 7); behind it a room (z 20 to 31) holds the emitter at z 24. The grid's cells
    // around the corridor are solid (239 of 255 and more), so the path leaves straight ahead
    // and arrives from the listener's front as the direct sound does. The occlusion rays run
    // within 0.75 of the line x = y = 0: on their way the corridor's voxels are empty (the
    // voxel column x -1, y 0 left out of the cells beside it, and y below 0 not in the grid)
    // and the wall is one voxel (z 16), so the direct sound passes a tenth.
    static bool OpeningSolid(int32_t x, int32_t y, int32_t z) {
        if ((x == -1 || x == 0) && (y == 0 || y == -1)) return z == 16;
        if (y < 0) return false;
        if (x >= 0 && x < 4 && y < 4 && z < 16) return false;
        if (x >= 4 && x < 8 && y < 4 && z >= 16 && z < 20) return false;
        if (x >= -4 && x < 12 && y < 4 && z >= 20) return false;
        return true;
    }
    // The chunks of the scene: the four the grid rasterises (cy 0) and, under them, the two
    // that hold the wall's voxels below the floor. Every other chunk is missing, so its cells
    // stay unrasterised: solid to the grid, air to the rays.
    static void OpeningChunks() {
        for (int32_t cx : {-1, 0}) {
            for (int32_t cz : {0, 1}) ShapedChunk(cx, 0, cz, 6, OpeningSolid);
            ShapedChunk(cx, -1, 1, 6, OpeningSolid);
        }
    }
    Heard BehindTheOpening() {
        const std::string hum = (Dir() / "Assets/Sounds/hum.wav").string();
        EXPECT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + hum + "' synth 3 sine 150 gain -6"));
        QvTest::WriteWhole(hum + ".mt", "uuid:0b15\nresidency:decompressonload\n");
        QvTest::WriteWhole(Dir() / "opening.qvscene",
                           "configs:\n  VoxelTerrainConfiguration:0,0,2,16,64\n"
                           "entities:\n  Hum:\n    -Position:0,0,24\n    -AudioSource:0b15,1,1,100,loop\n"
                           "update:\n  -AudioSystem\n");
        ::setenv("QUORVANE_SCENE", (Dir() / "opening.qvscene").c_str(), 1);
        Heard h;
        EXPECT_TRUE(Boot());
        OpeningChunks();
        const auto rows = Ecs::DoDB::TableHandle::FromName("AudioEmitter");
        const uint64_t* entity = rows.Cells<uint64_t>("entity_id");
        EXPECT_TRUE(entity && rows.RowCount() == 1);
        if (!entity || rows.RowCount() != 1) return h;
        // Until the rays' transmission holds and, with propagation on, the grid has filled
        // and the path is taken at its gain (the grid rasterises eight chunks a frame).
        const uint64_t start = RenderedFrames();
        const bool on = Audio::AudioPropagation::Enabled();
        uint64_t f = 0;
        auto settled = [&] {
            const int32_t slot = Audio::AcousticStateMap::Instance().Find(entity[0]);
            if (slot < 0) return false;
            const Audio::AcousticState& st = Audio::AcousticStateMap::Instance().Value(slot);
            return st.traced && st.transmissionLow == st.targetLow &&
                   (!on || (st.pathValid && st.propagationGain == st.propagationTarget));
        };
        while (!settled() && f < 1200) EXPECT_TRUE(PacedFrame(start, f++));
        EXPECT_TRUE(settled()) << "not settled in " << f << " frames";
        const uint64_t settledAt = f;
        h.state = Audio::AcousticStateMap::Instance().Value(Audio::AcousticStateMap::Instance().Find(entity[0]));
        h.transmission = h.state.transmissionLow;
        EXPECT_TRUE(MixerCaughtUp());
        fs::remove("debug/audio_capture.wav");
        Audio::Engine().ArmCapture(24000);
        while (!(fs::exists("debug/audio_capture.wav") && !Audio::Engine().CaptureArmed()) && f < 2400)
            EXPECT_TRUE(PacedFrame(start, f++));
        h.level = RmsDb("debug/audio_capture.wav", "remix 1");
        std::fprintf(stderr, "opening: propagation %s, settled in %llu frames\n", on ? "on" : "off",
                     static_cast<unsigned long long>(settledAt));
        EngineHost::Shutdown();
        return h;
    }
    Bands Noise(bool wall) {
        QvTest::WriteWhole(Dir() / "wall.qvscene",
                           "configs:\n  VoxelTerrainConfiguration:0,0,2,16,64\n"
                           "entities:\n  Hiss:\n    -Position:0,0,24\n    -AudioSource:0a15e,1,1,100,loop\n"
                           "update:\n  -AudioSystem\n");
        ::setenv("QUORVANE_SCENE", (Dir() / "wall.qvscene").c_str(), 1);
        Bands b;
        EXPECT_TRUE(Boot());
        if (wall)
            for (int32_t cx : {-1, 0})
                for (int32_t cy : {-1, 0}) WallChunk(cx, cy, 1, 1, 6);
        const uint64_t start = RenderedFrames();
        uint64_t f = 0;
        for (; f < 30; ++f) EXPECT_TRUE(PacedFrame(start, f));
        fs::remove("debug/audio_capture.wav");
        Audio::Engine().ArmCapture(48000);
        while (!(fs::exists("debug/audio_capture.wav") && !Audio::Engine().CaptureArmed()) && f < 2000)
            EXPECT_TRUE(PacedFrame(start, f++));
        b.high = RmsDb("debug/audio_capture.wav", "remix 1 sinc 4000");
        b.low = RmsDb("debug/audio_capture.wav", "remix 1 sinc -500");
        EngineHost::Shutdown();
        return b;
    }
};

// The same noise in every process (sox's repeatable seed): the child with propagation off
// is set beside the parent within half a decibel, and in a one-second capture two unseeded
// noises differ below 500 Hz by about 0.2 dB, now and then by over 0.5.
void WallBoot::Hiss() {
    fs::create_directories(Dir() / "Assets/Sounds");
    const std::string noise = (Dir() / "Assets/Sounds/hiss.wav").string();
    ASSERT_TRUE(QvAudioTest::Sox("-R -n -r 48000 -c 1 -b 16 '" + noise + "' synth 3 whitenoise gain -6"));
    QvTest::WriteWhole(noise + ".mt", "uuid:0a15e\nresidency:decompressonload\n");
}

TEST_F(WallBoot, AWallOfVoxelsMufflesTheHighBandMoreThanTheLow) {
    Hiss();
    const Bands open = Noise(false);
    const Bands walled = Noise(true);
    ASSERT_FALSE(std::isnan(open.high) || std::isnan(walled.high) || std::isnan(open.low) || std::isnan(walled.low));
    EXPECT_GT(open.high, -60.0) << "the open case is heard";
    ASSERT_FALSE(std::isinf(walled.high) || std::isinf(walled.low)) << "the wall muffles, it does not silence";
    const double highLoss = open.high - walled.high;
    const double lowLoss = open.low - walled.low;
    EXPECT_GE(highLoss, 20.0) << open.high << " -> " << walled.high;
    EXPECT_LT(lowLoss, highLoss) << open.low << " -> " << walled.low;
    std::printf("high band %.1f -> %.1f dB, low band %.1f -> %.1f dB\n", open.high, walled.high, open.low, walled.low);
}

// With the propagation switched off (read once, so in a fresh process) the wall still
// muffles: the occlusion comes from the rays, not from the propagated path. Set beside the
// same scenes heard here with propagation on, the switch changes the propagated path only:
// the open case is the same, and behind a wall with an opening the path through it raises
// the level by what the solve gives: worked out here on the scene's own cells with the
// naive flood, the gain of the longer path (0.75 dB a unit beyond the straight distance)
// times the occlusion of its detour, against the tenth the rays pass. The path arrives from
// straight ahead, so the pan and the head's filters are the direct sound's; the low-pass
// cutoffs (about 3.1 kHz for the direct sound, 21 kHz for the path) cost a 150 Hz tone under
// 0.02 dB and the rays' slanted chords through the wall under 0.05 dB.
TEST_F(WallBoot, WithPropagationOffOnlyThePropagatedPathChanges) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this body: it keeps the parent's file name.
    if (!std::getenv(kBandsFile)) ::setenv(kBandsFile, (Dir() / "off-bands.txt").c_str(), 1);
    const fs::path offFile = std::getenv(kBandsFile);
    EXPECT_EXIT(std::_Exit(MuffledWithPropagationOff()), ::testing::ExitedWithCode(0), "high loss");
    ::unsetenv(kBandsFile);
    Bands offOpen, offWalled;
    double offOpening = NAN, offTransmission = NAN;
    {
        const std::string text = QvTest::ReadWhole(offFile);
        ASSERT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf", &offOpen.high, &offOpen.low, &offWalled.high,
                              &offWalled.low, &offOpening, &offTransmission),
                  6)
            << "the child wrote no levels";
    }
    ASSERT_TRUE(Audio::AudioPropagation::Enabled()) << "this process hears with propagation on";
    Hiss();
    const Bands open = Noise(false);
    const Heard opening = BehindTheOpening();
    std::printf("open %.1f/%.1f dB on, %.1f/%.1f off (high/low); behind the opening %.2f dB on, %.2f off\n",
                open.high, open.low, offOpen.high, offOpen.low, opening.level, offOpening);
    EXPECT_NEAR(offOpen.high, open.high, 0.5);
    EXPECT_NEAR(offOpen.low, open.low, 0.5);

    // The grid as the scene's chunks fill it: the 4 x 4 x 4 voxels of a cell counted into
    // 0..255, and 255 for the cells of missing chunks.
    QvPropagationTest::RefGrid g;
    g.originX = g.originZ = -32;
    g.sizeX = g.sizeZ = 64;
    g.sizeY = 16;
    g.occupancy.assign(size_t(64) * 64 * 16, 255);
    for (int32_t x = -4; x < 4; ++x)
        for (int32_t z = 0; z < 8; ++z)
            for (int32_t y = 0; y < 4; ++y) {
                uint32_t count = 0;
                for (int32_t i = 0; i < 64; ++i) count += OpeningSolid(4 * x + i / 16, 4 * y + i / 4 % 4, 4 * z + i % 4);
                g.occupancy[g.At(x, y, z)] = uint8_t(std::min(255u, (count * 255 + 32) >> 6));
            }
    const std::vector<uint16_t> cost = QvPropagationTest::RefDijkstra(g, 0, 0, 0);
    const uint16_t d = cost[g.At(0, 0, 6)];  // the emitter's cell
    ASSERT_LT(d, 65535) << "no way through the opening";
    bool crossesSolid = false;  // the straight line of cells, all along z here
    for (int32_t z = 1; z <= 6; ++z) crossesSolid = crossesSolid || g.occupancy[g.At(0, 0, z)] >= 204;
    const double pathLength = d * 0.25, distance = 24, detour = (d - 16.0 * 6) * 0.25;
    const double occlusion = std::clamp((detour - 0.25) / 2.75, 0.0, 1.0);
    ASSERT_TRUE(crossesSolid);
    const double pathGain = std::pow(10.0, -0.75 * (pathLength - distance) / 20);
    const double direct = 0.1;  // one voxel of the wall's material
    const double raise = 20 * std::log10(std::max(direct, occlusion * pathGain) / direct);
    std::printf("path %.2f units (detour %.2f, occlusion %.2f), gain %.2f dB: %.2f dB over the direct sound\n",
                pathLength, detour, occlusion, 20 * std::log10(pathGain), raise);

    // The engine took that path, leaving straight ahead, and the rays the same tenth.
    EXPECT_TRUE(opening.state.pathValid);
    EXPECT_FLOAT_EQ(opening.state.pathLength, float(pathLength));
    EXPECT_NEAR(opening.state.pathDirection[2], 1.0f, 1e-6f);
    EXPECT_NEAR(20 * std::log10(offTransmission), 20 * std::log10(direct), 0.05);
    EXPECT_NEAR(20 * std::log10(double(opening.transmission)), 20 * std::log10(direct), 0.05);
    // Heard: the path raises the level by the solve's amount.
    ASSERT_FALSE(std::isnan(opening.level) || std::isnan(offOpening) || std::isinf(offOpening));
    EXPECT_NEAR(opening.level - offOpening, raise, 0.1) << opening.level << " against " << offOpening << " off";
}

}  // namespace

namespace {

// Two emitters, 440 Hz at distance 5 and 1 kHz at distance 20, under a scene budget of one
// or two audible voices; and the 1 kHz tone moving towards the listener.
class VoicesBoot : public AudioSceneBoot {
public:
    void Tones(const std::string& configs, const std::string& entities) {
        const std::string a4 = (Dir() / "Assets/Sounds/a4.wav").string();
        ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + a4 + "' synth 3 sine 440 gain -12"));
        QvTest::WriteWhole(a4 + ".mt", "uuid:0a40\nresidency:decompressonload\n");
        QvTest::WriteWhole(Dir() / "tones.qvscene", configs + "entities:\n" + entities + "update:\n  -AudioSystem\n");
        ::setenv("QUORVANE_SCENE", (Dir() / "tones.qvscene").c_str(), 1);
        ASSERT_TRUE(Boot());
    }
    // Frames until a capture of half a second was written.
    void Capture(uint64_t settle) {
        const uint64_t start = RenderedFrames();
        uint64_t f = 0;
        for (; f < settle; ++f) ASSERT_TRUE(PacedFrame(start, f));
        fs::remove("debug/audio_capture.wav");
        Audio::Engine().ArmCapture(24000);
        while (!(fs::exists("debug/audio_capture.wav") && !Audio::Engine().CaptureArmed()) && f < 2000)
            ASSERT_TRUE(PacedFrame(start, f++));
    }
    // Hann-windowed Goertzel power at one frequency over the left channel.
    static double Power(const std::vector<float>& x, double hz) {
        const double w = 2.0 * M_PI * hz / 48000.0, k = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(x.size() - 1));
            const double s0 = double(x[i]) * hann + k * s1 - s2;
            s2 = s1, s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    }
    static double Db(double power) { return power > 0 ? 10 * std::log10(power) : -1e9; }
};

constexpr const char* kTwoTones = "  Near:\n    -Position:0,0,5\n    -AudioSource:0a40,1,1,40,loop\n"
                                  "  Far:\n    -Position:0,0,20\n    -AudioSource:1c00,1,1,40,loop\n";

// With one audible voice the spectrum holds the near tone only (the far one at least 60 dB
// under it, where the two-voice case has it within 40 dB) and the near tone is unchanged.
TEST_F(VoicesBoot, TheScenesVoiceBudgetDecidesWhichTonesSound) {
    double a4[2], khz[2];
    for (int voices : {1, 2}) {
        SCOPED_TRACE(voices);
        Tones("configs:\n  AudioConfiguration:1," + std::to_string(voices) + "\n", kTwoTones);
        Capture(10);
        const std::vector<float> left = Left();
        ASSERT_EQ(left.size(), 24000u);
        a4[voices - 1] = Db(Power(left, 440)), khz[voices - 1] = Db(Power(left, 1000));
        EngineHost::Shutdown();
    }
    EXPECT_NEAR(a4[0], a4[1], 0.5);
    EXPECT_GT(khz[1], a4[1] - 40) << a4[1] << " " << khz[1];
    EXPECT_LT(khz[0], a4[0] - 60) << a4[0] << " " << khz[0];
}

// At -34.3 units/s towards the listener, with sound at 343 units/s: 1000 x 343 / 308.7.
TEST_F(VoicesBoot, AnApproachingEmitterIsHeardHigher) {
    Tones("", "  Far:\n    -Position:0,0,20\n    -AudioSource:1c00,1,1,40,loop\n");
    auto* vz = static_cast<float*>(Ecs::DoDB::TableHandle::FromName("AudioEmitter").ColumnForWriteData("vel_2"));
    ASSERT_NE(vz, nullptr);
    vz[0] = -34.3f;
    Capture(20);
    const std::vector<float> left = Left();
    ASSERT_EQ(left.size(), 24000u);
    // The strongest line between 900 and 1300 Hz at 1 Hz steps.
    double best = 0, bestHz = 0;
    for (double hz = 900; hz <= 1300; hz += 1)
        if (const double p = Power(left, hz); p > best) best = p, bestHz = hz;
    EXPECT_NEAR(bestHz, 1000.0 * 343.0 / (343.0 - 34.3), 5.0);
    EngineHost::Shutdown();
}

}  // namespace

