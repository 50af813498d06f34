// Audio clips held by the assets repository: one object per uuid and per path text, the
// residency line, the clip's id registered, a fresh sidecar for a file without one, the
// clip ids starting again after teardown, records of another type refused, and the audio
// host's drop taking the clips out of the tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Repository/AssetsRepository.h"
#include "Audio/AudioClip.h"
#include "Audio/AudioFixtures.h"
#include "Audio/ClipLibrary.h"
#include "Host/Startup.h"
#include "Support/EngineTestSupport.h"

namespace {

using namespace Oskeldar::Quorvane;
namespace Repo = Assets::AssetsRepository;
namespace Catalogue = AssetsRepository;
namespace fs = std::filesystem;

class ClipRepositoryTest : public QvTest::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        Audio::AudioClipRegistry::Clear();  // ids other cases of the program took
        fs::create_directories("Assets/Sounds");
    }
    void TearDown() override {
        Repo::Deconstruct();
        Catalogue::ClearCatalogue();
        ScratchDirTest::TearDown();
    }
    static void Tone(const std::string& path, double seconds) {
        ASSERT_TRUE(QvAudioTest::Sox("-n -r 48000 -c 1 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                                     " sine 440"));
    }
};

TEST_F(ClipRepositoryTest, ClipsLoadOncePerUuidAndPath) {
    Tone("Assets/Sounds/a.wav", 0.5);
    QvTest::WriteWhole("Assets/Sounds/a.wav.mt", "uuid:A1\n");
    Catalogue::ScanAssetRoots(true);
    Audio::AudioClip* clip = nullptr;
    std::string log = QvTest::CaptureLog([&] { clip = Repo::Get<Audio::AudioClip>(0xA1); });
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->frames, 24000u);
    const std::string source = Catalogue::CataloguePathOf(0xA1);
    EXPECT_NE(log.find("Loading audio clip from source (this type has no library copy): " + source + " [A1]"),
              std::string::npos)
        << log;
    const Repo::AssetRecord& r = Repo::Records().at(0xA1);
    EXPECT_EQ(r.type, Repo::AssetType::AudioClip);
    EXPECT_EQ(r.object, clip);
    EXPECT_EQ(r.libraryPath, "");
    EXPECT_EQ(Audio::AudioClipRegistry::Get(1), clip) << "the first clip takes id 1";
    // Again, by uuid and by the engine's lookup: nothing logged, the same clip.
    log = QvTest::CaptureLog([&] {
        EXPECT_EQ(Repo::Get<Audio::AudioClip>(0xA1), clip);
        EXPECT_EQ(Audio::ClipByUuid(0xA1), clip);
    });
    EXPECT_EQ(log, "");
    // Another text for the file adopts the uuid's record.
    EXPECT_EQ(Repo::LoadAudioClipFromSource("./Assets/Sounds/a.wav"), clip);
    EXPECT_EQ(Repo::RecordsByPath().at("./Assets/Sounds/a.wav").object, clip);
    EXPECT_EQ(Audio::LoadedClipCount(), 1u);

    // A file without sidecar: a fresh uuid in the residency line and its new sidecar.
    Tone("Assets/Sounds/b.wav", 0.25);
    log = QvTest::CaptureLog([&] { EXPECT_NE(Audio::ClipByPath("Assets/Sounds/b.wav"), nullptr); });
    const Repo::AssetRecord& b = Repo::RecordsByPath().at("Assets/Sounds/b.wav");
    const std::string hex = FormatHex64(b.uuid);
    EXPECT_EQ(QvTest::ReadWhole("Assets/Sounds/b.wav.mt"), "uuid:" + hex + "\n");
    EXPECT_NE(log.find("Assets/Sounds/b.wav [" + hex + "]"), std::string::npos) << log;
    EXPECT_EQ(Audio::AudioClipRegistry::Get(2), b.object);

    // An uncatalogued uuid warns on every call; uuid 0 is the scene's "no clip".
    for (int i = 0; i < 2; ++i) {
        log = QvTest::CaptureLog([&] { EXPECT_EQ(Audio::ClipByUuid(0xBEEF), nullptr); });
        EXPECT_EQ(QvTest::LogMessages(log, "WARN"), std::vector<std::string>{"Invalid asset UUID BEEF"});
    }
    log = QvTest::CaptureLog([&] { EXPECT_EQ(Audio::ClipByUuid(0), nullptr); });
    EXPECT_EQ(log, "");

    // Teardown empties the tables and the clip ids start again at 1.
    Repo::Deconstruct();
    EXPECT_TRUE(Repo::Records().empty());
    EXPECT_EQ(Audio::AudioClipRegistry::Get(1), nullptr);
    Audio::AudioClip* again = Repo::Get<Audio::AudioClip>(0xA1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Audio::AudioClipRegistry::IdFor(again), 1u);
}

TEST_F(ClipRepositoryTest, TheHostsDropTakesOnlyTheClips) {
    Tone("Assets/Sounds/c.wav", 0.1);
    QvTest::WriteWhole("Assets/Sounds/c.wav.mt", "uuid:C1\n");
    QvTest::WriteWhole("Assets/m.mat", "shader:Unlit\n");
    QvTest::WriteWhole("Assets/m.mat.mt", "uuid:C1\n");
    ASSERT_NE(Repo::GetMaterialByPath("Assets/m.mat"), nullptr);
    // The uuid is a material's: the clip loader refuses it rather than hand it out.
    Audio::AudioClip* wrong = reinterpret_cast<Audio::AudioClip*>(1);
    std::string log = QvTest::CaptureLog([&] { wrong = Repo::LoadAudioClipFromSource("Assets/Sounds/c.wav"); });
    EXPECT_EQ(wrong, nullptr);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"AssetsRepository: asset C1 is registered as type 7, not 14; returning nothing"});

    Tone("Assets/Sounds/d.wav", 0.1);
    const Audio::AudioClip* d = Audio::ClipByPath("Assets/Sounds/d.wav");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Audio::LoadedClipCount(), 1u);
    Audio::DropLoadedClips();
    EXPECT_EQ(Audio::LoadedClipCount(), 0u);
    EXPECT_EQ(Repo::RecordsByPath().count("Assets/Sounds/d.wav"), 0u);
    EXPECT_EQ(Repo::Records().size(), 1u) << "the material stays";
    EXPECT_EQ(Repo::Records().at(0xC1).type, Repo::AssetType::MaterialFile);
    // Loading the path again makes a new clip under the same uuid.
    const Audio::AudioClip* d2 = Audio::ClipByPath("Assets/Sounds/d.wav");
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(Audio::LoadedClipCount(), 1u);
}

}  // namespace
