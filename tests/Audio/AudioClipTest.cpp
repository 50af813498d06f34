// Clips: the sidecar reader, the residency decision over sox-made files with its log lines,
// the decode's gain and 600 s cut, and the clip registry with the scene loader's resolver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Assets/Sidecar.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioEngine.h"
#include "AudioFixtures.h"
#include "Scene/LoaderSupport.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;
using QvAudioTest::FixtureFolder;
using QvAudioTest::Sox;

namespace {

// Loads real audio files through their sidecar settings and checks which storage tier each one
// ends up in. The fixtures are made once and shared; a test parses a sidecar text into import
// settings, then LoadWithResidency picks the tier and fills either decoded samples, encoded bytes
// or just a path. The platform and the source size override are global inputs to that choice, so
// they are set before a load and put back after each test of the main fixture. Log lines are
// compared too, since a refused tier shows itself there. The last test covers the registry that
// numbers clips by address.
FixtureFolder& Files() {
    static FixtureFolder f;
    return f;
}

// Every fixture once per program: sox writes them, the unknown-length WAV is written here.
bool MakeFixtures() {
    // The static result is computed on the first call and kept, so a failure is remembered and
    // fails each later SetUp at once. Every step is chained with &&, so after one failure the
    // remaining sox runs are skipped.
    static const bool ok = [] {
        const FixtureFolder& f = Files();
        bool good = f.Ok();
        // 10 s at 48 kHz is 480000 frames, or 1,920,000 bytes as mono floats. The 6 dB cut leaves
        // a peak near 0.5.
        good = good && Sox("-n -r 48000 -c 1 -b 16 '" + f / "mono48.wav" + "' synth 10 sine 440 gain -6");
        // A 44.1 kHz source, so a loaded clip has 480000 frames rather than 441000 only if
        // decoding resamples to 48 kHz.
        good = good && Sox("-n -r 44100 -c 2 -b 16 '" + f / "stereo44.wav" + "' synth 10 sine 440 sine 660 gain -6");
        good = good && Sox("-n -r 48000 -c 2 -C 6 '" + f / "stereo.ogg" + "' synth 10 sine 440 sine 660 gain -6");
        good = good && Sox("-n -r 48000 -c 2 -C 0 '" + f / "stereo-q0.ogg" + "' synth 10 sine 440 sine 660 gain -6");
        // 0.4 s is 19200 frames, or 153,600 bytes as stereo floats: small enough for the decode
        // rings to outweigh the saving.
        good = good && Sox("-n -r 48000 -c 2 -C 3 '" + f / "short.ogg" + "' synth 0.4 sine 440 sine 660 gain -6");
        good = good && Sox("-n -r 48000 -c 1 -b 16 '" + f / "long30.wav" + "' synth 30 sine 440 gain -6");
        // 1200 s is twice the decode limit; the low sample rate keeps the file itself small.
        good = good && Sox("-n -r 8000 -c 1 -b 16 '" + f / "twenty.wav" + "' synth 1200 sine 300 gain -6");
        // RIFF and data sizes of 0xFFFFFFFF, as a recorder that never finished its header writes.
        std::vector<uint8_t> w;
        // Writes the lowest byte first whatever the host's byte order, as RIFF requires.
        auto u32 = [&w](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i))); };
        auto u16 = [&w](uint16_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
        auto tag = [&w](const char* t) { w.insert(w.end(), t, t + 4); };
        tag("RIFF"), u32(0xFFFFFFFFu), tag("WAVE"), tag("fmt "), u32(16), u16(1), u16(1), u32(48000), u32(96000),
            u16(2), u16(16), tag("data"), u32(0xFFFFFFFFu);
        // 48000 mono samples, so the file holds one second in spite of its header.
        for (int i = 0; i < 48000; ++i) u16(uint16_t(int16_t(8000 * std::sin(i * 0.05))));
        QvAudioTest::WriteBytes(f / "nolength.wav", w);
        // One repeated byte has no header that a decoder could recognise.
        QvAudioTest::WriteBytes(f / "garbage.wav", std::vector<uint8_t>(4000, 0x5a));
        return good;
    }();
    return ok;
}

// The "[Audio]" lines logged after the first `from` lines of the log.
std::vector<std::string> AudioLines(size_t from = 0) {
    std::vector<std::string> out;
    const std::vector<std::string> all = QvTest::LogMessages();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].find("[Audio]") != std::string::npos) out.push_back(all[i]);
    return out;
}

class Clip : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs on missing
        // files.
        ASSERT_TRUE(MakeFixtures());
        SetCurrentPlatform(0);
        SetClipSourceSizeOverrideForTesting(0);
    }
    void TearDown() override {
        // Both settings outlive the test object and would change the tier chosen in later tests.
        SetCurrentPlatform(0);
        SetClipSourceSizeOverrideForTesting(0);
        QvTest::TempDirTest::TearDown();
    }
    // Follows the order a load needs: the settings are parsed into the clip first, because the
    // tier choice and the decode read them. The outcome is passed out only if the caller asks for
    // it.
    static AudioClip Load(const std::string& file, const std::string& sidecar, bool* ok = nullptr) {
        AudioClip c;
        c.import = AudioClip::ReadSidecar(sidecar);
        const bool loaded = AudioClip::LoadWithResidency(c, Files() / file);
        if (ok) *ok = loaded;
        return c;
    }
};

TEST(ClipSidecar, SettingsAndWords) {
    // An absent or empty key keeps its default, and forceMono is the one switch that defaults to
    // true. A gain is read from the leading number, so "6dB" is 6 and "0x10" is 16, while text
    // without a number, overflow, inf and nan fall back to 0. Residency words ignore case and
    // surrounding blanks, including a carriage return. An unknown word means Auto, and keys nested
    // under another key are not read.
    struct Case {
        const char* text;
        bool forceMono, loop, stream;
        float gainDb;
        ClipResidency residency;
    } cases[] = {
        {"", true, false, false, 0, ClipResidency::Auto},
        {"forceMono:false\nloop:YES\nstream:1\n", false, true, true, 0, ClipResidency::Auto},
        {"forceMono:no\nloop:TRUE\nstream:on\n", false, true, false, 0, ClipResidency::Auto},
        {"forceMono:\ngainDb: 6dB\n", true, false, false, 6, ClipResidency::Auto},
        {"gainDb:-3.5e0\n", true, false, false, -3.5f, ClipResidency::Auto},
        {"gainDb:loud\n", true, false, false, 0, ClipResidency::Auto},
        {"gainDb:1e40\n", true, false, false, 0, ClipResidency::Auto},
        {"gainDb:0x10\n", true, false, false, 16, ClipResidency::Auto},
        {"gainDb:inf\n", true, false, false, 0, ClipResidency::Auto},
        {"gainDb:nan\n", true, false, false, 0, ClipResidency::Auto},
        {"residency:STREAMING\n", true, false, false, 0, ClipResidency::Streaming},
        {"residency:preload\n", true, false, false, 0, ClipResidency::DecompressOnLoad},
        {"residency:Default\n", true, false, false, 0, ClipResidency::Auto},
        {"residency:compressedinmemory\n", true, false, false, 0, ClipResidency::CompressedInMemory},
        {"residency:decompressOnLoad\n", true, false, false, 0, ClipResidency::DecompressOnLoad},
        {"residency:stream\n", true, false, false, 0, ClipResidency::Auto},
        {"residency: streaming \r\nloop:\ttrue\n", true, true, false, 0, ClipResidency::Streaming},
        {"residency:stream ing\n", true, false, false, 0, ClipResidency::Auto},
        {"loop:\nstream: \n", true, false, false, 0, ClipResidency::Auto},
        {"child:\n  residency:streaming\n", true, false, false, 0, ClipResidency::Auto},
    };
    for (const Case& c : cases) {
        const ClipImportSettings s = AudioClip::ReadSidecar(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(s.forceMono, c.forceMono);
        EXPECT_EQ(s.loop, c.loop);
        EXPECT_EQ(s.stream, c.stream);
        EXPECT_FLOAT_EQ(s.gainDb, c.gainDb);
        EXPECT_EQ(s.residency, c.residency);
    }
    for (const char* t : {"true", "True", "1", "yes", "YES"}) EXPECT_TRUE(ParseSidecarBool(t)) << t;
    // The parser itself does not trim, so "true " is false. The blanks around sidecar values, as
    // in "loop:\ttrue" above, are removed before it is called.
    for (const char* t : {"", "y", "on", "2", "true ", "no"}) EXPECT_FALSE(ParseSidecarBool(t)) << t;
}

// Only text is parsed here, so this fixture does without the audio files and sox.
class ClipWarn : public QvTest::TempDirTest {};

TEST_F(ClipWarn, UnknownResidencyWarnsOnce) {
    AudioClip::ReadSidecar("residency:stream\n");
    // A known word in any case must stay silent; the single line expected below comes from the
    // first call.
    AudioClip::ReadSidecar("residency:STREAMING\n");
    const std::string warn =
        "[WARN] [Audio] unknown residency 'stream' in a clip sidecar -- using the platform default. Expected one of "
        "auto | decompressOnLoad | compressedInMemory | streaming.";
    EXPECT_EQ(QvTest::LogCount(warn), 1);
    EXPECT_EQ(AudioLines().size(), 1u);
}

TEST_F(Clip, ResidencyTable) {
    const std::string refused1 = " refused -- the source file is already (near enough) raw PCM, so holding its bytes "
                                 "would cost a decode per play and save nothing worth having -- using Decompress On "
                                 "Load instead";
    // Decoded size is frames * channels * 4 at 48 kHz. An explicit residency wins over
    // stream:true, and automatic is 1 when the choice was left to the platform. Refusal 1 is a
    // source already close to raw PCM: mono48.wav saves only about half. Refusal 3 is a source
    // that costs more once 96,000 bytes of rings are added: 60,000 + 96,000 = 156,000 against
    // 153,600. With Auto, stereo.ogg is decoded on platform 0 but kept encoded on platform 1,
    // while 5,760,000 bytes stream on both.
    struct Case {
        const char* file;
        const char* sidecar;
        uint8_t platform;
        uint64_t sourceOverride;
        ClipTier tier;
        ClipResidency declared;
        uint8_t refusal, automatic, channels;
        uint64_t decodedBytes;
        const char* line;  // the one "[Audio]" line, with <p> for the path, <s> for the source size, <e> encoded
    } cases[] = {
        {"mono48.wav", "", 0, 0, ClipTier::DecompressOnLoad, ClipResidency::Auto, 0, 1, 1, 1920000, nullptr},
        {"mono48.wav", "residency: compressedInMemory", 0, 0, ClipTier::DecompressOnLoad,
         ClipResidency::CompressedInMemory, 1, 0, 1, 1920000, "refused1"},
        {"stereo44.wav", "forceMono:false", 0, 0, ClipTier::DecompressOnLoad, ClipResidency::Auto, 0, 1, 2, 3840000,
         nullptr},
        {"stereo.ogg", "forceMono:false\nresidency:compressedInMemory", 0, 0, ClipTier::CompressedInMemory,
         ClipResidency::CompressedInMemory, 0, 0, 2, 3840000,
         "[INFO] [Audio] compressed-in-memory clip (<e> encoded bytes vs 3840000 decoded): <p>"},
        {"stereo-q0.ogg", "forceMono:false\nresidency:compressedInMemory", 0, 0, ClipTier::CompressedInMemory,
         ClipResidency::CompressedInMemory, 0, 0, 2, 3840000,
         "[INFO] [Audio] compressed-in-memory clip (<e> encoded bytes vs 3840000 decoded): <p>"},
        // 153,600 decoded bytes against 60,000: ratio 2.56, but 60,000 + 96,000 is more.
        {"short.ogg", "forceMono:false\nresidency:compressedInMemory", 0, 60000, ClipTier::DecompressOnLoad,
         ClipResidency::CompressedInMemory, 3, 0, 2, 153600,
         "[WARN] [Audio] '<p>': Compressed In Memory refused -- the source bytes plus the per-voice decode rings this "
         "clip would need come to more than simply decoding it, so the tier would COST memory -- using Decompress On "
         "Load instead (decoded 153600 B vs source 60000 B)."},
        {"stereo.ogg", "forceMono:false", 1, 0, ClipTier::CompressedInMemory, ClipResidency::Auto, 0, 1, 2, 3840000,
         "[INFO] [Audio] compressed-in-memory clip (<e> encoded bytes vs 3840000 decoded): <p>"},
        {"stereo.ogg", "forceMono:false", 0, 0, ClipTier::DecompressOnLoad, ClipResidency::Auto, 0, 1, 2, 3840000,
         nullptr},
        {"long30.wav", "", 0, 0, ClipTier::Streaming, ClipResidency::Auto, 0, 1, 1, 5760000,
         "[INFO] [Audio] streaming clip (5760000 decoded bytes): <p>"},
        {"long30.wav", "", 1, 0, ClipTier::Streaming, ClipResidency::Auto, 0, 1, 1, 5760000,
         "[INFO] [Audio] streaming clip (5760000 decoded bytes): <p>"},
        {"mono48.wav", "stream:true\nresidency:decompressOnLoad", 0, 0, ClipTier::DecompressOnLoad,
         ClipResidency::DecompressOnLoad, 0, 0, 1, 1920000, nullptr},
        {"mono48.wav", "stream:true", 0, 0, ClipTier::Streaming, ClipResidency::Streaming, 0, 0, 1, 1920000,
         "[INFO] [Audio] streaming clip (1920000 decoded bytes): <p>"},
        {"mono48.wav", "residency:STREAMING", 0, 0, ClipTier::Streaming, ClipResidency::Streaming, 0, 0, 1, 1920000,
         "[INFO] [Audio] streaming clip (1920000 decoded bytes): <p>"},
        {"mono48.wav", "residency:stream", 0, 0, ClipTier::DecompressOnLoad, ClipResidency::Auto, 0, 1, 1, 1920000,
         "[WARN] [Audio] unknown residency 'stream' in a clip sidecar -- using the platform default. Expected one of "
         "auto | decompressOnLoad | compressedInMemory | streaming."},
        {"nolength.wav", "stream:true", 0, 0, ClipTier::Streaming, ClipResidency::Streaming, 0, 0, 1, 0,
         "[INFO] [Audio] streaming clip (0 decoded bytes): <p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.sidecar + " / platform " + std::to_string(c.platform));
        // The log keeps growing over the table, so only lines after this mark belong to the
        // current case.
        const size_t mark = QvTest::LogMessages().size();
        // Both must be set before Load, which reads them while it picks the tier.
        SetCurrentPlatform(c.platform);
        SetClipSourceSizeOverrideForTesting(c.sourceOverride);
        bool ok = false;
        const AudioClip clip = Load(c.file, c.sidecar, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(clip.tier, c.tier);
        EXPECT_EQ(clip.declared, c.declared);
        EXPECT_EQ(clip.refusal, c.refusal);
        EXPECT_EQ(clip.automatic, c.automatic);
        EXPECT_EQ(clip.channels, c.channels);
        EXPECT_EQ(clip.decodedBytes, c.decodedBytes);
        const std::string path = Files() / c.file;
        // An override of 0 means none, and the real file size is expected.
        const uint64_t size = c.sourceOverride ? c.sourceOverride : QvAudioTest::ReadBytes(path).size();
        EXPECT_EQ(clip.sourceBytes, size);
        EXPECT_EQ(clip.sourceSize, size);
        // Inverts the size formula: 3,840,000 / (4 * 2) = 480000 frames.
        const uint64_t frames = c.decodedBytes / (4 * c.channels);
        // Each tier holds only what it needs to play: samples without a path, encoded bytes with
        // the path, or the path alone. Anything else left filled would waste memory.
        switch (c.tier) {
            case ClipTier::DecompressOnLoad:
                EXPECT_EQ(clip.frames, frames);
                EXPECT_EQ(clip.samples.size(), size_t(frames) * c.channels);
                EXPECT_TRUE(clip.encoded.empty());
                EXPECT_TRUE(clip.path.empty());
                break;
            case ClipTier::CompressedInMemory:
                EXPECT_EQ(clip.frames, frames);
                EXPECT_TRUE(clip.samples.empty());
                EXPECT_EQ(clip.encoded, QvAudioTest::ReadBytes(path));
                EXPECT_EQ(clip.path, path);
                // The condition that allows this tier: source plus ring bytes must stay below the
                // decoded size.
                EXPECT_LT(clip.sourceBytes + 48000 * 2, clip.decodedBytes);
                break;
            case ClipTier::Streaming:
                // For nolength.wav the decoded size is 0, yet the frame count is still 48000, so
                // neither field can be derived from the other in this tier.
                EXPECT_EQ(clip.frames, c.decodedBytes ? frames : 48000u);
                EXPECT_TRUE(clip.samples.empty());
                EXPECT_TRUE(clip.encoded.empty());
                EXPECT_EQ(clip.path, path);
                break;
        }
        std::vector<std::string> want;
        // A null line leaves the list empty, which makes any log output of that case a failure.
        if (c.line) {
            std::string l = c.line;
            if (l == "refused1")
                l = "[WARN] [Audio] '<p>': Compressed In Memory" + refused1 + " (decoded 1920000 B vs source <s> B).";
            // The path and sizes are known only at run time, so they are put into the pattern
            // here. The inner loop repeats until the placeholder is gone, and it ends because no
            // inserted text contains the placeholder again.
            for (auto [key, value] : {std::pair<std::string, std::string>{"<p>", path}, {"<s>", std::to_string(size)},
                                      {"<e>", std::to_string(clip.encoded.size())}})
                for (size_t at; (at = l.find(key)) != std::string::npos;) l.replace(at, key.size(), value);
            want.push_back(l);
        }
        EXPECT_EQ(AudioLines(mark), want);
    }
}

TEST_F(Clip, GainScalesTheDecodedSamples) {
    const AudioClip plain = Load("stereo44.wav", "forceMono:false");
    const AudioClip loud = Load("stereo44.wav", "forceMono:false\ngainDb:6");
    ASSERT_EQ(plain.samples.size(), loud.samples.size());
    // Ten seconds at 48 kHz, although the file is 44.1 kHz.
    ASSERT_EQ(plain.frames, 480000u);
    const double gain = std::pow(10.0, 6.0 / 20.0);
    EXPECT_NEAR(gain, 1.995, 5e-4);
    // Mismatches are counted, not asserted one by one, so a wrong gain gives one failure instead
    // of up to 960000.
    size_t bad = 0;
    double peak = 0;
    for (size_t i = 0; i < plain.samples.size(); ++i) {
        const double want = plain.samples[i] * gain;
        // The tolerance is relative to the sample, with a tiny constant added so that samples at
        // zero can pass as well.
        if (std::fabs(loud.samples[i] - want) > 1e-6 * std::fabs(want) + 1e-12) ++bad;
        peak = std::max(peak, std::fabs(double(plain.samples[i])));
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(peak, 0.4);  // the fixture is not silence
}

TEST_F(Clip, TwentyMinutesAreCutAtSixHundredSeconds) {
    const AudioClip clip = Load("twenty.wav", "residency:decompressOnLoad");
    EXPECT_GE(clip.frames, 28800000u);
    // 600 s * 48000 is 28,800,000 frames. The cut may overshoot that by less than 8192 frames, so
    // an exact count would be too strict.
    EXPECT_LT(clip.frames, 28800000u + 8192u);
    // One sample per frame, since forceMono is on by default.
    EXPECT_EQ(clip.samples.size(), clip.frames);
    EXPECT_EQ(QvTest::LogCount("[WARN] [Audio] clip truncated at 600 s: " + Files() / "twenty.wav"), 1);
    EXPECT_EQ(AudioLines().size(), 1u);
}

TEST_F(Clip, UnreadableFilesLeaveNoFrames) {
    for (const char* file : {"garbage.wav", "missing.wav"}) {
        // Starts as true so that the false checked below must come from the load.
        bool ok = true;
        const AudioClip clip = Load(file, "");
        AudioClip again = clip;
        // Loading again over the failed clip must fail the same way and warn again, hence the
        // count of two per file.
        ok = AudioClip::LoadWithResidency(again, Files() / file);
        EXPECT_FALSE(ok) << file;
        EXPECT_EQ(again.frames, 0u);
        EXPECT_TRUE(again.samples.empty());
        EXPECT_EQ(QvTest::LogCount("[WARN] [Audio] cannot decode clip (unreadable or unsupported format): " +
                                   Files() / file),
                  2)
            << file;
    }
}

TEST_F(Clip, ReloadReplacesTheEarlierTier) {
    AudioClip clip;
    clip.import = AudioClip::ReadSidecar("forceMono:false\nresidency:compressedInMemory");
    ASSERT_TRUE(AudioClip::LoadWithResidency(clip, Files() / "stereo.ogg"));
    ASSERT_FALSE(clip.encoded.empty());
    // The same object is reused with new settings, so whatever the compressed tier filled has to
    // go when the decoded tier takes over.
    clip.import = AudioClip::ReadSidecar("");
    ASSERT_TRUE(AudioClip::LoadWithResidency(clip, Files() / "mono48.wav"));
    EXPECT_TRUE(clip.encoded.empty());
    // Clearing a vector keeps its buffer; a capacity of 0 shows that the encoded bytes were really
    // given back.
    EXPECT_EQ(clip.encoded.capacity(), 0u);
    EXPECT_TRUE(clip.path.empty());
    EXPECT_EQ(clip.frames, 480000u);
}

TEST(ClipRegistry, IdsGetAndClear) {
    // The registry is shared by the whole program, so the expected numbers hold only after a
    // clear.
    AudioClipRegistry::Clear();
    AudioClip a, b, c;
    // 0 stands for no clip: null maps to it, and Get(0) returns null in turn. Real ids start at 1
    // and follow the order of first request.
    EXPECT_EQ(AudioClipRegistry::IdFor(nullptr), 0u);
    EXPECT_EQ(AudioClipRegistry::IdFor(&a), 1u);
    EXPECT_EQ(AudioClipRegistry::IdFor(&b), 2u);
    // Asking again for a known clip returns its old id and does not use up a new one.
    EXPECT_EQ(AudioClipRegistry::IdFor(&a), 1u);
    EXPECT_EQ(AudioClipRegistry::Get(1), &a);
    EXPECT_EQ(AudioClipRegistry::Get(2), &b);
    EXPECT_EQ(AudioClipRegistry::Get(0), nullptr);
    EXPECT_EQ(AudioClipRegistry::Get(3), nullptr);
    // The scene loader's resolver numbers through the same registry.
    const auto byUuid = [&](uint64_t uuid) -> const void* { return uuid == 0xabc ? &c : uuid == 0xdef ? &a : nullptr; };
    // The text is read as a hexadecimal number and looked up by the callback. Clip c is new and
    // takes 3, a keeps 1, and an id the callback does not know gives 0 without being registered.
    EXPECT_EQ(ResolveAudioClipId("abc", byUuid), 3u);
    EXPECT_EQ(ResolveAudioClipId("def", byUuid), 1u);
    EXPECT_EQ(ResolveAudioClipId("123", byUuid), 0u);
    EXPECT_EQ(AudioClipRegistry::Get(3), &c);
    AudioClipRegistry::Clear();
    EXPECT_EQ(AudioClipRegistry::Get(1), nullptr);
    // Numbering starts over after a clear, so c now comes first. An id kept from before would name
    // a different clip.
    EXPECT_EQ(AudioClipRegistry::IdFor(&c), 1u);
    EXPECT_EQ(AudioClipRegistry::IdFor(&a), 2u);
    // The registry holds the addresses of these local clips and must let go of them before they
    // are destroyed.
    AudioClipRegistry::Clear();
}

}  // namespace
