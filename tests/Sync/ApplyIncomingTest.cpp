// One apply pass against the real store over DoDB: deltas in lsn order with the
// watermark, its gaps and first failure, the hole rule, server values recorded up to a
// failing cell, and acknowledgements that settle, lose a race or roll an intent back with
// their writes into DoDB. Intents are recorded by the test the way a recording side must
// (the old value as the server's, the written one as the intent's, written locally).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Sync/IntentRecorder.h"
#include "Sync/IntentTracker.h"
#include "Sync/SyncFixture.h"
#include "Sync/SyncStore.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Net;


namespace {

std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct SpecCell {
    uint64_t entity;
    const char* column;
    int32_t before;
    int32_t written;
};
struct Intent {
    uint64_t id;
    std::vector<SpecCell> cells;
};
struct Pass {
    std::vector<CellDelta> cells;
    std::vector<RowOpDelta> rows;
    std::vector<IntentAck> acks;
};
struct Value {
    uint64_t entity;
    const char* column;
    int32_t value;
};

CellDelta Cells(uint64_t lsn, std::vector<ReplicatedRow> rows) { return {lsn, std::move(rows)}; }
ReplicatedRow Row(uint64_t entity, std::vector<std::pair<const char*, std::string>> cells, const char* table = "T") {
    ReplicatedRow row{table, entity, {}};
    for (auto& [c, b] : cells) row.cells.push_back({c, b});
    return row;
}
RowOpDelta Upsert(uint64_t lsn, uint64_t entity, std::vector<std::pair<const char*, std::string>> cells,
                  const char* table = "T") {
    return {lsn, {RowOp{1, Row(entity, std::move(cells), table)}}};
}

class ApplyPass : public synctest::SyncStore {
protected:
    void SetUp() override {
        SyncStore::SetUp();
        synctest::MustSql("CREATE TABLE T (entity_id UINT64, hp INT, mp INT)");
        for (uint64_t e : {1, 2, 3}) scenerowstest::Insert("T", e, 3);
    }
    static int32_t At(uint64_t entity, const char* column) {
        return scenerowstest::CellOf<int32_t>("T", column, entity);
    }
};

TEST_F(ApplyPass, EveryCaseOfTheWatermarkTheHoleAndTheAcknowledgements) {
    const struct Case {
        const char* name;
        uint64_t baseline;  // the tracker's reset lsn
        std::vector<Intent> intents;
        std::vector<Pass> passes;  // the last one is checked
        std::vector<ApplyOutcome> outcomes;
        bool hole;
        uint64_t watermark;
        std::vector<uint32_t> counts;  // cell applied, cell failed, not confirming, row applied, row failed
        std::vector<uint64_t> stats;   // confirmed_clean, lost_races, rolled_back, unknown_acks, pending
        std::vector<Value> values;
        uint8_t last_rejection = 0;
    } cases[] = {
        {"a row delta above a gap", 3, {}, {{{}, {Upsert(5, 1, {{"hp", I32(5)}})}, {}}},
         {{2, 5, 0, 0, 0, "lsn 4 did not fully apply"}}, false, 3, {0, 0, 1, 1, 0}, {0, 0, 0, 0, 0}, {{1, "hp", 5}}},
        {"the gap with an intent acknowledged at 4 pending", 3, {{100, {{2, "hp", 0, 9}}}},
         {{{}, {Upsert(5, 1, {{"hp", I32(5)}})}, {{100, 0, 4}}}},
         {{2, 5, 0, 0, 0, "lsn 4 did not fully apply"}}, true, 3, {0, 0, 1, 1, 0}, {0, 0, 0, 0, 1}, {{2, "hp", 9}}},
        {"row operations first on an equal lsn", 3, {},
         {{{Cells(4, {Row(9, {{"mp", I32(44)}})})}, {Upsert(4, 9, {{"hp", I32(4)}})}, {}}},
         {}, false, 4, {1, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {{9, "hp", 4}, {9, "mp", 44}}},
        {"a structural failure with an intent acknowledged after it", 6, {{100, {{2, "hp", 0, 9}}}},
         {{{Cells(7, {Row(42, {{"hp", I32(1)}})}), Cells(8, {Row(1, {{"hp", I32(8)}})})}, {}, {{100, 0, 9}}}},
         {{0, 7, 0, 0, kCellEntityNotFound, "T#42"}, {2, 8, 0, 0, 0, "lsn 7 did not fully apply"}}, true, 6,
         {1, 1, 1, 0, 0}, {0, 0, 0, 0, 1}, {{1, "hp", 8}}},
        {"a size mismatch blocks but leaves no hole", 6, {{100, {{2, "hp", 0, 9}}}},
         {{{Cells(7, {Row(1, {{"hp", "xy"}})}), Cells(8, {Row(1, {{"hp", I32(8)}})})}, {}, {{100, 0, 9}}}},
         {{0, 7, 0, 0, kCellSizeMismatch, "T.hp"}, {2, 8, 0, 0, 0, "lsn 7 did not fully apply"}}, false, 6,
         {1, 1, 1, 0, 0}, {0, 0, 0, 0, 1}, {{1, "hp", 8}}},
        {"server values recorded only up to the failing cell", 0,
         {{100, {{1, "hp", 1, 50}, {1, "mp", 1, 50}, {2, "hp", 1, 50}, {2, "mp", 1, 50}, {3, "hp", 1, 50}, {3, "mp", 1, 50}}}},
         {{{Cells(1, {Row(1, {{"hp", I32(11)}, {"mp", I32(12)}}), Row(2, {{"hp", I32(21)}, {"mp", I32(22)}}),
                      Row(3, {{"hp", I32(31)}, {"nope", I32(0)}, {"mp", I32(33)}})})},
           {}, {{100, 5, 0}}}},
         {{0, 1, 0, 0, kCellColumnMissing, "T.nope"}, {5, 0, 100, 5, 0, ""}}, false, 0, {0, 1, 0, 0, 0},
         {0, 0, 1, 0, 0}, {{1, "hp", 11}, {1, "mp", 12}, {2, "hp", 21}, {2, "mp", 22}, {3, "hp", 31}, {3, "mp", 1}}, 5},
        {"a refusal writes the server values back", 0, {{100, {{1, "hp", 1, 50}, {2, "mp", 2, 60}}}},
         {{{}, {}, {{100, 3, 0}}}}, {{5, 0, 100, 3, 0, ""}}, false, 0, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0},
         {{1, "hp", 1}, {2, "mp", 2}}, 3},
        {"committed without an lsn is rolled back", 0, {{100, {{1, "hp", 1, 50}}}}, {{{}, {}, {{100, 0, 0}}}},
         {{5, 0, 100, 0, 0, ""}}, false, 0, {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {{1, "hp", 1}}},
        {"acknowledged above the watermark settles when its lsn confirms", 8, {{100, {{1, "hp", 1, 50}}}},
         {{{}, {}, {{100, 0, 10}}},
          {{Cells(9, {Row(2, {{"hp", I32(9)}})}), Cells(10, {Row(2, {{"hp", I32(10)}})})}, {}, {}}},
         {}, false, 10, {2, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {{1, "hp", 50}, {2, "hp", 10}}},
        {"the server overwrote the cell at the commit lsn", 4, {{100, {{1, "hp", 1, 50}}}},
         {{{Cells(5, {Row(1, {{"hp", I32(77)}})})}, {}, {{100, 0, 5}}}},
         {{4, 5, 100, 0, 0, ""}}, false, 5, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {{1, "hp", 77}}},
        {"three intents lose in one confirmation", 4,
         {{100, {{1, "hp", 1, 50}}}, {101, {{2, "hp", 1, 50}}}, {102, {{3, "hp", 1, 50}}}},
         {{{}, {}, {{100, 0, 5}, {101, 0, 5}, {102, 0, 5}}},
          {{Cells(5, {Row(1, {{"hp", I32(71)}}), Row(2, {{"hp", I32(72)}}), Row(3, {{"hp", I32(73)}})})}, {}, {}}},
         {{4, 5, 0, 0, 0, ""}}, false, 5, {1, 0, 0, 0, 0}, {0, 3, 0, 0, 0}, {{1, "hp", 71}, {2, "hp", 72}, {3, "hp", 73}}},
        {"a second acknowledgement of one intent", 10, {{100, {{1, "hp", 1, 50}}}},
         {{{}, {}, {{100, 0, 5}, {100, 0, 5}}}}, {{6, 0, 100, 0, 0, ""}}, false, 10, {0, 0, 0, 0, 0},
         {1, 0, 0, 1, 0}, {{1, "hp", 50}}},
        {"no intent recorded", 0, {}, {{{}, {}, {{1, 0, 3}, {2, 4, 0}}}},
         {{6, 0, 1, 0, 0, ""}, {6, 0, 2, 0, 0, ""}}, false, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 2, 0}, {}},
        {"a reconciliation write to an entity without its row", 0, {{100, {{42, "hp", 1, 50}}}},
         {{{}, {}, {{100, 1, 0}}}}, {{3, 0, 0, 0, kCellEntityNotFound, "T#42.hp"}, {5, 0, 100, 1, 0, ""}}, false, 0,
         {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, {}, 1},
        {"a failed row delta", 3, {}, {{{}, {Upsert(4, 5, {{"hp", I32(1)}}, "Nowhere")}, {}}},
         {{1, 4, 0, 0, 0, "TableMissing (Nowhere)"}}, false, 3, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISyncStore& store = DoDBSyncStore::Instance();
        // Entity 42 stays rowless; 9 appears only through a delta.
        synctest::MustSql("DELETE FROM T WHERE entity_id = 9");
        for (uint64_t e : {1, 2, 3})
            for (const char* col : {"hp", "mp"}) ASSERT_TRUE(store.WriteCell({"T", e, col, I32(0)}).ok);
        IntentTracker tracker;
        tracker.Reset(c.baseline);
        for (const Intent& intent : c.intents) {
            IntentRecorderForTests::Intent(tracker, intent.id);
            for (const SpecCell& s : intent.cells) {
                if (s.entity != 42) {
                    ASSERT_TRUE(store.WriteCell({"T", s.entity, s.column, I32(s.written)}).ok);
                }
                IntentRecorderForTests::Cell(tracker, intent.id, {"T", s.entity, s.column, I32(s.before)}, I32(s.written));
            }
        }
        ApplyReport report;
        for (const Pass& p : c.passes) report = ApplyIncoming(p.cells, p.rows, p.acks, tracker, store);
        ASSERT_EQ(report.outcomes.size(), c.outcomes.size());
        for (size_t i = 0; i < c.outcomes.size(); ++i) {
            const ApplyOutcome& got = report.outcomes[i];
            const ApplyOutcome& want = c.outcomes[i];
            EXPECT_EQ(got.kind, want.kind) << i;
            EXPECT_EQ(got.lsn, want.lsn) << i;
            EXPECT_EQ(got.intent_id, want.intent_id) << i;
            EXPECT_EQ(got.commit_code, want.commit_code) << i;
            EXPECT_EQ(got.store_error, want.store_error) << i;
            EXPECT_EQ(got.detail, want.detail) << i;
        }
        EXPECT_EQ(report.hole, c.hole);
        EXPECT_EQ(tracker.Watermark(), c.watermark);
        EXPECT_EQ((std::vector<uint32_t>{report.cell_deltas_applied, report.cell_deltas_failed,
                                         report.deltas_not_confirming, report.row_deltas_applied,
                                         report.row_deltas_failed}),
                  c.counts);
        const IntentTracker::Stats s = tracker.GetStats();
        EXPECT_EQ((std::vector<uint64_t>{s.confirmed_clean, s.lost_races, s.rolled_back, s.unknown_acks,
                                         s.pending_intents}),
                  c.stats);
        EXPECT_EQ(s.last_rejection_code, c.last_rejection);
        for (const Value& v : c.values) EXPECT_EQ(At(v.entity, v.column), v.value) << v.entity << "." << v.column;
    }
}

TEST_F(ApplyPass, ConfirmedLsnsAndTheirRowCounts) {
    IntentTracker tracker;
    tracker.Reset(3);
    const ApplyReport r = ApplyIncoming({Cells(5, {Row(1, {{"hp", I32(5)}})})},
                                        {Upsert(4, 7, {{"hp", I32(4)}}), Upsert(6, 1, {{"mp", I32(6)}})}, {}, tracker,
                                        DoDBSyncStore::Instance());
    EXPECT_TRUE(r.has_applied_lsn);
    EXPECT_EQ(r.applied_lsn, 6u);
    EXPECT_EQ(r.max_lsn, 6u);
    EXPECT_EQ(r.rows_inserted, 1u);
    EXPECT_EQ(r.rows_updated, 1u);
    EXPECT_EQ(tracker.Watermark(), 6u);
    EXPECT_TRUE(r.outcomes.empty());
    EXPECT_EQ(At(7, "hp"), 4);
}

TEST_F(ApplyPass, ResetAndDiscardAll) {
    IntentTracker tracker;
    for (uint64_t id : {1, 2, 3}) IntentRecorderForTests::Intent(tracker, id);
    IntentRecorderForTests::Cell(tracker, 2, {"T", 1, "hp", I32(1)}, I32(2));
    tracker.NoteFailure(9, true);
    tracker.Reset(12);
    IntentTracker::Stats s = tracker.GetStats();
    EXPECT_EQ(s.discarded, 3u);
    EXPECT_EQ(s.pending_intents, 0u);
    EXPECT_EQ(s.intent_cells, 0u);
    EXPECT_EQ(tracker.Watermark(), 12u);
    EXPECT_EQ(tracker.FirstFailedLsn(), 0u);

    IntentRecorderForTests::Intent(tracker, 4);
    IntentRecorderForTests::Intent(tracker, 5);
    std::deque<UnsentIntent> unsent(3);
    std::deque<IntentAck> acks{{4, 0, 13}};
    const IntentTracker::DiscardCounts d = tracker.DiscardAll(unsent, acks);
    EXPECT_EQ(d.pending_intents, 2u);
    EXPECT_EQ(d.unsent, 3u);
    EXPECT_EQ(d.acks, 1u);
    EXPECT_TRUE(unsent.empty());
    EXPECT_TRUE(acks.empty());
    EXPECT_EQ(tracker.Watermark(), 0u);
    EXPECT_EQ(tracker.GetStats().discarded, 5u);
}

}  // namespace
