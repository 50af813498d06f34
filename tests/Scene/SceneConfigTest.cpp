#include "Scene/SceneConfig.h"

#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Oskeldar::Quorvane {
namespace {

class AudioConfiguration : public QvTest::TempDirTest {};

TEST_F(AudioConfiguration, LineTable) {
    const struct {
        std::vector<std::string> values;
        float master, applied;
        int32_t voices;
        float c, doppler;
        const char* info;
    } cases[] = {
        {{"2", "100", "0"}, 2, 2, 64, 343, 1, "  AudioConfiguration: master 2, 64 audible voices, c=343"},
        {{"5"}, 5, 4, 64, 343, 1, "  AudioConfiguration: master 5, 64 audible voices, c=343"},
        {{"-1"}, 0, 0, 64, 343, 1, "  AudioConfiguration: master 0, 64 audible voices, c=343"},
        {{"loud", "12"}, 1, 1, 12, 343, 1, "  AudioConfiguration: master 1, 12 audible voices, c=343"},
        {{"0.5", "7.9", "340.5", "0"}, 0.5f, 0.5f, 7, 340.5f, 0, "  AudioConfiguration: master 0.5, 7 audible voices, c=340.5"},
        {{"nan", "-3", "-1", "-2"}, 0, 0, 0, 343, 1, "  AudioConfiguration: master 0, 0 audible voices, c=343"},
        {{"1", "inf", "1e3", "nan"}, 1, 1, 64, 1000, 1, "  AudioConfiguration: master 1, 64 audible voices, c=1000"},
        {{}, 1, 1, 64, 343, 1, "  AudioConfiguration: master 1, 64 audible voices, c=343"},
        {{"1.25", "", "x", "2.5"}, 1.25f, 1.25f, 64, 343, 2.5f, "  AudioConfiguration: master 1.25, 64 audible voices, c=343"},
    };
    for (const auto& c : cases) {
        QvTest::WriteWhole("quorvane.log", "");
        Detail::ResetLogForTesting();
        SceneAudioSettings::Reset();
        ASSERT_FALSE(SceneAudioSettings::Storage().setByScene);
        Scene::ParseAudioConfiguration(c.values);
        const SceneAudioSettings& s = SceneAudioSettings::Storage();
        EXPECT_EQ(s.masterGain, c.master) << c.info;
        EXPECT_EQ(Audio::AppliedSceneGain(), c.applied) << c.info;
        EXPECT_EQ(s.audibleVoices, c.voices) << c.info;
        EXPECT_EQ(s.speedOfSound, c.c) << c.info;
        EXPECT_EQ(s.dopplerFactor, c.doppler) << c.info;
        EXPECT_TRUE(s.setByScene);
        std::vector<std::string> infos;
        for (const std::string& m : QvTest::LogMessages())
            if (m.rfind("[INFO]   AudioConfiguration", 0) == 0) infos.push_back(m.substr(7));
        EXPECT_EQ(infos, std::vector<std::string>{c.info});
    }
    SceneAudioSettings::Reset();
    const SceneAudioSettings& s = SceneAudioSettings::Storage();
    EXPECT_EQ(s.masterGain, 1.0f);
    EXPECT_EQ(s.audibleVoices, 64);
    EXPECT_EQ(s.speedOfSound, 343.0f);
    EXPECT_EQ(s.dopplerFactor, 1.0f);
    EXPECT_FALSE(s.setByScene);
    EXPECT_EQ(Audio::AppliedSceneGain(), 1.0f);
}

TEST(FlatTerrainFloorTest, HeightIsKeptWithinTheFloorRange) {
    const struct { float in, stored; } cases[] = {{10, 66}, {5000, 4090}, {80, 80}, {66, 66}, {4090, 4090},
                                                  {-INFINITY, 66}, {INFINITY, 4090}, {NAN, 66}};
    for (const auto& c : cases) {
        FlatTerrain::SetFloor(1, c.in);
        EXPECT_EQ(FlatTerrain::Floor().height, c.stored) << c.in;
        EXPECT_EQ(FlatTerrain::Floor().enabled, 1);
    }
    FlatTerrain::SetFloor(0, 100);
    EXPECT_EQ(FlatTerrain::Floor().enabled, 0);
    EXPECT_EQ(FlatTerrain::Floor().height, 100.0f);
}

}  // namespace
}  // namespace Oskeldar::Quorvane
