/*
 * Feeds scene lines to the audio and voxel terrain parsers and compares the records they fill, the
 * log lines they write and the generator seed they set. The records are static and outlive a test,
 * so the audio rows reset theirs first, while the voxel rows rely on an accepted line rewriting
 * the record whole. The log is shared too: a test that expects an exact list of messages has to
 * clear it or count on from earlier lines. FakeAssets answers the asset lookups, and a further
 * test covers the limits of the flat terrain height.
 */
#include "Scene/SceneConfig.h"
#include "Scene/SceneValues.h"
#include "Audio/AudioTables.h"

#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace Oskeldar::Quorvane {
namespace {

class AudioConfiguration : public QvTest::TempDirTest {};

// The values are, in order, master gain, voices, speed of sound and Doppler factor, each judged
// alone, so a bad one does not spoil the rest. A word or empty text keeps the default. Voices drop
// their fraction (7.9 gives 7) and go to 0 when negative, but infinity keeps 64. A speed of 0 or
// below keeps 343, whereas a Doppler factor of 0 is accepted and a negative one falls back to 1.
// NaN makes the master gain 0, yet leaves the Doppler factor at 1.
TEST_F(AudioConfiguration, LineTable) {
    const struct {
        std::vector<std::string> values;
        // The stored and the applied gain part above 4: a line with 5 stores 5, but
        // AppliedSceneGain returns 4.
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
        // Log and settings are both wiped per row; otherwise messages of the previous row would
        // reach the checks below, and a value missing from the line would show the previous row's
        // number instead of its default.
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
        // What the audio system reads: the same three values, marked applied.
        const Audio::SceneVoiceSettings& a = Audio::SceneVoiceSettings::Storage();
        EXPECT_TRUE(a.applied) << c.info;
        EXPECT_EQ(int32_t(a.audibleVoices), c.voices) << c.info;
        EXPECT_EQ(a.speedOfSound, c.c) << c.info;
        EXPECT_EQ(a.dopplerFactor, c.doppler) << c.info;
        std::vector<std::string> infos;
        // The level tag with its space is seven characters; cutting them off leaves the two
        // leading blanks that belong to the message.
        for (const std::string& m : QvTest::LogMessages())
            if (m.rfind("[INFO]   AudioConfiguration", 0) == 0) infos.push_back(m.substr(7));
        EXPECT_EQ(infos, std::vector<std::string>{c.info});
    }
    // Reset has to undo both copies, the scene's settings and the ones the audio system reads,
    // including their flags.
    SceneAudioSettings::Reset();
    const SceneAudioSettings& s = SceneAudioSettings::Storage();
    EXPECT_EQ(s.masterGain, 1.0f);
    EXPECT_EQ(s.audibleVoices, 64);
    EXPECT_EQ(s.speedOfSound, 343.0f);
    EXPECT_EQ(s.dopplerFactor, 1.0f);
    EXPECT_FALSE(s.setByScene);
    EXPECT_FALSE(Audio::SceneVoiceSettings::Storage().applied);
    EXPECT_EQ(Audio::SceneVoiceSettings::Storage().audibleVoices, 64u);
    EXPECT_EQ(Audio::AppliedSceneGain(), 1.0f);
}

TEST(FlatTerrainFloorTest, HeightIsKeptWithinTheFloorRange) {
    // The range is 66 to 4090, both ends included. NaN compares false with either limit, so it
    // needs a row of its own; it ends at the lower limit.
    const struct { float in, stored; } cases[] = {{10, 66}, {5000, 4090}, {80, 80}, {66, 66}, {4090, 4090},
                                                  {-INFINITY, 66}, {INFINITY, 4090}, {NAN, 66}};
    for (const auto& c : cases) {
        FlatTerrain::SetFloor(1, c.in);
        EXPECT_EQ(FlatTerrain::Floor().height, c.stored) << c.in;
        EXPECT_EQ(FlatTerrain::Floor().enabled, 1);
    }
    // Switching the floor off still stores the height that came with it.
    FlatTerrain::SetFloor(0, 100);
    EXPECT_EQ(FlatTerrain::Floor().enabled, 0);
    EXPECT_EQ(FlatTerrain::Floor().height, 100.0f);
}

// Each lookup writes the uuid to the next slot and returns that slot's address, so a test can tell
// from the pointer which lookup and which call answered. The handles point at integers, not at
// real assets, so the code under test must not dereference them. There are four slots of each
// kind, so one object can serve four lookups per kind.
struct FakeAssets : SceneAssetSource {
    // Distinct non-null handles that tell which lookup answered and with which uuid.
    uint64_t shaders[4]{}, textures[4]{}, arrays[4]{};
    int s = 0, t = 0, a = 0;
    Texture* TextureByUuid(uint64_t u) override { textures[t] = u; return reinterpret_cast<Texture*>(&textures[t++]); }
    Shader* ShaderByUuid(uint64_t u) override { shaders[s] = u; return reinterpret_cast<Shader*>(&shaders[s++]); }
    Texture2DArray* TextureArrayByUuid(uint64_t u) override {
        arrays[a] = u;
        return reinterpret_cast<Texture2DArray*>(&arrays[a++]);
    }
};

// Keeps blanks and empty fields: "1a, 2b" gives "1a" and " 2b", "a,,b" gives three fields, and an
// empty string gives one empty field. The parsers take fields that are already split, so this has
// to pass them on untouched.
std::vector<std::string> SceneConfigSplit(const std::string& raw) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = raw.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(raw.substr(start, comma - start));
    out.push_back(raw.substr(start));
    return out;
}

// Returns the warnings in log order with the seven characters of the level tag removed.
std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] ", 0) == 0) out.push_back(m.substr(7));
    return out;
}

class VoxelLines : public QvTest::TempDirTest {};

TEST_F(VoxelLines, DefaultsAndTheFaceLayerTable) {
    const VoxelTerrainConfiguration d;
    // The first index is k, the second the face f. Rows 1 and 6 are the ones whose faces differ:
    // row 1 has layer 0 on face 2 and layer 2 on face 3, and row 6 has layer 6 on both of these.
    const uint8_t rows[9][6] = {{255, 255, 255, 255, 255, 255}, {1, 1, 0, 2, 1, 1}, {2, 2, 2, 2, 2, 2},
                                {3, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5},
                                {7, 7, 6, 6, 7, 7}, {8, 8, 8, 8, 8, 8}, {255, 255, 255, 255, 255, 255}};
    for (int k = 0; k < 9; ++k)
        for (int f = 0; f < 6; ++f) EXPECT_EQ(d.faceLayers[k][f], rows[k][f]) << k << "," << f;
    EXPECT_EQ(d.shader, nullptr);
    EXPECT_EQ(d.texture, nullptr);
    EXPECT_EQ(d.textureArray, nullptr);
    EXPECT_EQ(d.terrainHeight, 256);
    EXPECT_EQ(d.columnRadius, 4);
    EXPECT_EQ(d.chunkSize, 32);
    EXPECT_EQ(d.viewRadius, 448);
    EXPECT_EQ(d.unloadMargin, 3);
    EXPECT_EQ(d.maxSpawnsPerTick, 128);
    EXPECT_EQ(d.maxColumnsPerTick, 96);
    EXPECT_EQ(d.maxUnloadsPerTick, 48);
}

TEST_F(VoxelLines, LinesSetTheActiveRecordAndSeedTheGenerator) {
    FakeAssets assets;
    // The fields are shader and texture uuid in hexadecimal, column radius, chunk size, terrain
    // height and an optional seed. Blanks after the commas are accepted, and without a seed the
    // generator starts from 5489.
    Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit("1a, 2b, 6, 40, 128"), false, assets);
    // This is a reference, so the later parses in this test show through it.
    const VoxelTerrainConfiguration& c = VoxelTerrainConfiguration::Storage();
    EXPECT_TRUE(VoxelTerrainConfiguration::Declared());
    EXPECT_EQ(c.shader, reinterpret_cast<Shader*>(&assets.shaders[0]));
    EXPECT_EQ(assets.shaders[0], 0x1aull);
    EXPECT_EQ(c.texture, reinterpret_cast<Texture*>(&assets.textures[0]));
    EXPECT_EQ(assets.textures[0], 0x2bull);
    EXPECT_EQ(c.textureArray, nullptr);
    EXPECT_EQ(c.columnRadius, 6);
    EXPECT_EQ(c.chunkSize, 40);  // warned and kept
    EXPECT_EQ(c.terrainHeight, 128);
    EXPECT_EQ(c.faceLayers[1][3], 2);
    // 40 leaves 8 when divided by 16, which gives the warning.
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Chunk size is not divisable by 16 without residuals."});
    EXPECT_EQ(Terrain::Voxel::NextTerrainRandom(), 3499211612u);  // MT19937 seeded with 5489

    // The sizes are narrowed before the check: 288 - 256 = 32 is a multiple of 16 and raises no
    // warning, and 70000 - 65536 = 4464. The texture uuid 0 gives a null handle, which must come
    // from the parser, since the fake never returns null.
    Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit("1a,0,4,288,70000,7"), false, assets);
    EXPECT_EQ(c.chunkSize, 32);         // low 8 bits of 288
    EXPECT_EQ(c.terrainHeight, 4464);  // low 16 bits of 70000
    EXPECT_EQ(c.texture, nullptr);
    std::mt19937 seven(7);
    EXPECT_EQ(Terrain::Voxel::NextTerrainRandom(), seven());

    // With the array flag set, the second uuid is looked up as a texture array and the plain
    // texture stays null.
    Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit("1a,3c,4,16,256"), true, assets);
    EXPECT_EQ(c.texture, nullptr);
    EXPECT_EQ(c.textureArray, reinterpret_cast<Texture2DArray*>(&assets.arrays[0]));
    EXPECT_EQ(assets.arrays[0], 0x3cull);
    EXPECT_EQ(c.chunkSize, 16);
    EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(VoxelLines, BothFormsStoreTheirHandleTheDefaultsAndTheLastBlock) {
    const struct {
        const char* line;
        bool array;
        uint8_t chunk;
        bool warns;
    } cases[] = {{"1a,2b,5,24,96", false, 24, true}, {"1a,3c,6,32,128", true, 32, false},
                 {"1a,2b,7,48,64", false, 48, false}, {"1a,3c,2,24,32", true, 24, true}};
    for (const auto& c : cases) {
        // A fresh log for each row lets the expected list hold this row's warning alone.
        Detail::ResetLogForTesting();
        std::filesystem::remove("quorvane.log");
        FakeAssets assets;
        // A scene that changed the record before: the block rewrites it whole.
        VoxelTerrainConfiguration::Storage().viewRadius = 7;
        VoxelTerrainConfiguration::Storage().faceLayers[2][0] = 99;
        // The other form is parsed first with chunk size 16, so it fills the opposite handle
        // without a warning; the second line must then clear that handle as well as set its own.
        Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit("1a,2b,1,16,16"), !c.array, assets);
        Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit(c.line), c.array, assets);  // the last block wins
        const VoxelTerrainConfiguration& r = *VoxelTerrainConfiguration::Active();
        EXPECT_EQ(r.texture == nullptr, c.array) << c.line;
        EXPECT_EQ(r.textureArray == nullptr, !c.array) << c.line;
        EXPECT_EQ(r.chunkSize, c.chunk) << c.line;
        const VoxelTerrainConfiguration d;
        EXPECT_EQ(std::memcmp(r.faceLayers, d.faceLayers, sizeof d.faceLayers), 0) << c.line;
        EXPECT_EQ(r.viewRadius, 448) << c.line;
        EXPECT_EQ(r.unloadMargin, 3) << c.line;
        EXPECT_EQ(r.maxSpawnsPerTick, 128) << c.line;
        EXPECT_EQ(r.maxColumnsPerTick, 96) << c.line;
        EXPECT_EQ(r.maxUnloadsPerTick, 48) << c.line;
        std::vector<std::string> want;
        if (c.warns) want.push_back("Chunk size is not divisable by 16 without residuals.");
        EXPECT_EQ(Warnings(), want) << c.line;
    }
    // Clearing the flag makes Active return null without touching the record; 24 is the chunk size
    // of the last row.
    VoxelTerrainConfiguration::Declared() = false;
    EXPECT_EQ(VoxelTerrainConfiguration::Active(), nullptr);
    EXPECT_EQ(VoxelTerrainConfiguration::Storage().chunkSize, 24) << "the record keeps its values";
}

TEST_F(VoxelLines, MalformedLinesLeaveThePreviousRecord) {
    FakeAssets assets;
    Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit("1a,2b,5,16,96,11"), false, assets);
    // This has to be a copy, because Storage is the object that a refused line might change.
    const VoxelTerrainConfiguration before = VoxelTerrainConfiguration::Storage();
    EXPECT_EQ(Terrain::Voxel::NextTerrainRandom(), std::mt19937(11)());
    // In order: height missing, radius a word, height with a fraction, chunk size 0, chunk size
    // 256 whose low 8 bits are 0, seed not a number, radius negative. A line is refused as a
    // whole, even when the bad field is the last one.
    const struct { const char* raw; bool array; } cases[] = {
        {"1a,2b,5,16", false}, {"1a,2b,five,16,96", false}, {"1a,2b,5,16,9.5", false}, {"1a,2b,5,0,96", false},
        {"1a,2b,5,256,96", true}, {"1a,2b,5,16,96,x", false}, {"1a,2b,-5,16,96", false},
    };
    // The log is not cleared between rows, so the expected list grows in step with it; the
    // accepted line before the loop has chunk size 16 and adds no warning.
    std::vector<std::string> want;
    for (const auto& c : cases) {
        Scene::ParseVoxelTerrainConfiguration(SceneConfigSplit(c.raw), c.array, assets);
        want.push_back(std::string("-") + (c.array ? "VoxelTerrainConfigurationArray" : "VoxelTerrainConfiguration") +
                       ": '" + c.raw + "' is malformed -- line ignored");
        const VoxelTerrainConfiguration& now = VoxelTerrainConfiguration::Storage();
        EXPECT_TRUE(now.shader == before.shader && now.texture == before.texture &&
                    now.textureArray == before.textureArray && now.columnRadius == 5 && now.chunkSize == 16 &&
                    now.terrainHeight == 96 && std::memcmp(now.faceLayers, before.faceLayers, sizeof now.faceLayers) == 0)
            << c.raw;
    }
    EXPECT_EQ(Warnings(), want);
    // The generator was not re-seeded by a refused line: it continues the seed-11 sequence.
    std::mt19937 eleven(11);
    // Skips the number that the check before the loop already drew.
    eleven();
    EXPECT_EQ(Terrain::Voxel::NextTerrainRandom(), eleven());
}

// BuildArray is called directly with null handles, which shows that building the record gives the
// warning even without a scene line. The remainder decides: 24 and 8 both leave 8, while 16 and 32
// leave 0.
TEST_F(VoxelLines, TextureArrayRecordWarnsOnChunkSizesOffSixteen) {
    const struct {
        uint8_t chunk;
        size_t warnings;
    } cases[] = {{24, 1}, {32, 0}, {16, 0}, {8, 1}};
    for (const auto& c : cases) {
        Detail::ResetLogForTesting();
        std::filesystem::remove("quorvane.log");
        const VoxelTerrainConfiguration r = VoxelTerrainConfiguration::BuildArray(nullptr, nullptr, 3, c.chunk, 96);
        EXPECT_EQ(r.chunkSize, c.chunk);  // kept either way
        EXPECT_EQ(r.viewRadius, 448);
        EXPECT_EQ(r.maxUnloadsPerTick, 48);
        EXPECT_EQ(Warnings().size(), c.warnings) << int(c.chunk);
    }
}

}  // namespace
}  // namespace Oskeldar::Quorvane
