// The emitter and reverb zone rows over the engine's DoDB runtime (private write-ahead log),
// with tables made from the shipped archetype manifest's declarations (and one with a
// column taken out).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/AudioTables.h"
#include "AudioTableFixtures.h"
#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EngineManifest.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

using QvAudioTest::MakeFromManifest;

// Looks the table and column up by name on each call, so a check reads what the store holds and
// not the struct that was inserted. A missing column fails the test but still returns T{}, which
// alone could pass for an expected 0. The row is not range-checked, so it must exist.
template <typename T>
T Cell(const char* table, const char* column, uint64_t row) {
    const Ecs::DoDB::TableHandle h = Ecs::DoDB::TableHandle::FromName(table);
    const T* cells = h.Cells<T>(column);
    EXPECT_NE(cells, nullptr) << column;
    return cells ? cells[row] : T{};
}

struct Tables : ::testing::Test {
    void SetUp() override {
        // The engine's own start-up: a private log under the temporary directory.
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        // Two of the tests begin by checking what happens with no table, so nothing from an
        // earlier test may remain.
        dodbtest::FreshStore();
        // The column error is logged once and then remembered in static state; without this, an
        // earlier test could swallow the message another one waits for.
        AudioSystem::ResetBindingErrorForTesting();
    }
    void TearDown() override { dodbtest::FreshStore(); }
};

// Neighbouring scalar fields from clipId on get different values, so a cell written one column off
// shows up as a wrong number.
TEST_F(Tables, EmitterRowsReadBackInManifestOrder) {
    EmitterRowValues v;
    v.position[0] = 1;
    v.position[1] = 2;
    v.position[2] = 3;
    v.velocity[2] = 4;
    v.clipId = 9;
    v.gain = 0.5f;
    v.pitch = 1.25f;
    v.attMin = 2;
    v.attMax = 30;
    v.priority = 3;
    v.bus = 2;
    v.aflags = kEmitterPlay | kEmitterLoop;
    v.tags = 0x55;
    EXPECT_EQ(AudioSystem::InsertEmitterRow(0, v), -1);  // no table yet, and none needed
    MakeFromManifest("AudioEmitter");
    ASSERT_EQ(AudioSystem::InsertEmitterRow(77, v), 0);
    EXPECT_EQ(Cell<uint64_t>("AudioEmitter", "entity_id", 0), 77u);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "pos_1", 0), 2);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "vel_2", 0), 4);
    EXPECT_EQ(Cell<uint32_t>("AudioEmitter", "clip_id", 0), 9u);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "gain", 0), 0.5f);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "pitch", 0), 1.25f);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "att_min", 0), 2);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "att_max", 0), 30);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "priority", 0), 3);
    EXPECT_EQ(Cell<uint8_t>("AudioEmitter", "bus_id", 0), 2);
    // Play is 0x02 and loop is 0x01, so the pair reads back as 3.
    EXPECT_EQ(Cell<uint32_t>("AudioEmitter", "aflags", 0), 3u);
    // The test sets neither voice_id nor occl; a new row starts with both at 0.
    EXPECT_EQ(Cell<uint32_t>("AudioEmitter", "voice_id", 0), 0u);
    EXPECT_FLOAT_EQ(Cell<float>("AudioEmitter", "occl", 0), 0);
    EXPECT_EQ(Cell<uint64_t>("AudioEmitter", "tags", 0), 0x55u);

    EmitterColumns c;
    // ASSERT_TRUE leaves just the lambda when it fails, so the checks below still run.
    std::string log = QvTest::CaptureLog([&] { ASSERT_TRUE(AudioSystem::BindEmitterColumns(c)); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(c.count, 1u);
    EXPECT_FLOAT_EQ(c.pos[2][0], 3);
    EXPECT_EQ(c.entityId[0], 77u);
    // The bound columns point into the table itself, so a write through them is seen by a fresh
    // lookup. The value needs more than 16 bits.
    c.voiceId[0] = 0x10005;
    EXPECT_EQ(Cell<uint32_t>("AudioEmitter", "voice_id", 0), 0x10005u);
}

// An emitter plays when its clip is not 0, bit 0x02 is set and bit 0x04 is clear. So 0x06 (0x02
// with 0x04) is silent, while 0x0A (0x02 with 0x08) plays.
TEST_F(Tables, PlaysRule) {
    struct Case {
        uint32_t clip, flags;
        bool plays;
    } cases[] = {{1, 0x02, true}, {1, 0x03, true}, {0, 0x02, false}, {1, 0x06, false}, {1, 0x00, false}, {1, 0x0A, true}};
    for (const Case& k : cases) EXPECT_EQ(EmitterPlays(k.clip, k.flags), k.plays) << k.clip << " " << k.flags;
}

TEST_F(Tables, ZonesInRowOrderAndNoneWhenAColumnIsMissing) {
    // Starts with three stale records, so the empty check shows that a failed read clears the
    // vector.
    std::vector<ReverbZoneRecord> zones(3);
    EXPECT_EQ(AudioSystem::ReadReverbZones(zones), 0u);  // absent
    EXPECT_TRUE(zones.empty());
    MakeFromManifest("AudioReverbZone");
    EXPECT_EQ(AudioSystem::ReadReverbZones(zones), 0u);  // empty
    for (uint32_t i = 0; i < 3; ++i) {
        ReverbZoneRowValues z;
        z.position[0] = float(i);
        z.zoneRadius = 10 + float(i);
        z.rt60 = 1.5f;
        z.wet = 0.4f;
        z.predelayMs = 20 + float(i);
        ASSERT_EQ(AudioSystem::InsertReverbZoneRow(100 + i, z), int64_t(i));
    }
    // Id 0 is refused even though the table exists, and the read below still finds 3 rows.
    EXPECT_EQ(AudioSystem::InsertReverbZoneRow(0, ReverbZoneRowValues{}), -1);
    ASSERT_EQ(AudioSystem::ReadReverbZones(zones), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(zones[i].position[0], float(i));
        EXPECT_FLOAT_EQ(zones[i].radius, 10 + float(i));
        EXPECT_FLOAT_EQ(zones[i].predelayMs, 20 + float(i));
        EXPECT_FLOAT_EQ(zones[i].wet, 0.4f);
        EXPECT_EQ(zones[i].entityId, 100u + i);
    }
    dodbtest::FreshStore();
    MakeFromManifest("AudioReverbZone", "wet");
    const uint64_t e = 5, tags = 0;
    const float f = 1;
    // Eight cells: the id, six floats (position, radius and two of the three reverb values) and
    // the tags. With a row present, the 0 below comes from the missing column and not from an
    // empty table.
    dodbtest::PushRaw(dodb_find_table("AudioReverbZone", 15), {&e, &f, &f, &f, &f, &f, &f, &tags});
    EXPECT_EQ(AudioSystem::ReadReverbZones(zones), 0u);
}

TEST_F(Tables, AMissingEmitterColumnDisablesEmittersWithOneMessage) {
    EmitterColumns c;
    std::string log = QvTest::CaptureLog([&] { EXPECT_FALSE(AudioSystem::BindEmitterColumns(c)); });
    EXPECT_EQ(log, "");  // absent table: silent
    MakeFromManifest("AudioEmitter", "occl");
    log = QvTest::CaptureLog([&] {
        EXPECT_FALSE(AudioSystem::BindEmitterColumns(c));
        EXPECT_FALSE(AudioSystem::BindEmitterColumns(c));
    });
    const std::string line =
        "[ERROR] [Audio] AudioEmitter resolved but a column did not -- audio is disabled. Check the AudioEmitter "
        "column names against engine.archetypes.yaml.";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    // Searches again from one past the first hit: two failed binds must log one line.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    // A failed bind clears the columns that did resolve too, such as pos, so a caller never holds
    // a half-bound set.
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.pos[0], nullptr);
    EXPECT_EQ(c.voiceId, nullptr);
    EXPECT_EQ(c.occl, nullptr);
}

}  // namespace
