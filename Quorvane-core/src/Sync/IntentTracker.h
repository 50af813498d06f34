#pragma once
// Deltas from the replication server applied in log-sequence order, and the client's
// speculative intents reconciled against them: the watermark says up to which lsn the
// stream has applied without a gap or a failure; an acknowledged intent settles once the
// watermark reaches its commit lsn (the server's value written back when it lost a
// last-writer-wins race), and a refused one is rolled back.
//
// Thread rules: main thread only; the tracker has no lock.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Sync/SyncStore.h"

namespace Oskeldar::Quorvane::Net {

struct IntentAck {
    uint64_t intent_id = 0;
    uint8_t commit_code = 0;  // 0 committed, any other a refusal
    uint64_t commit_lsn = 0;  // 0: none given
};

// An intent not yet sent; the transport takes it, the engine only discards it.
struct UnsentIntent {
    uint64_t transport_a = 0;
    uint64_t transport_b = 0;
    std::vector<ReplicatedRow> rows;
    std::vector<RowOp> ops;
};

struct IntentOutcome {
    uint32_t confirmed_clean = 0;
    uint32_t lost_races = 0;
    uint32_t rolled_back = 0;
    uint32_t unknown_acks = 0;
    std::vector<CellWrite> writes;  // reconciliation writes, in the order decided
};

class IntentTracker {
public:
    struct Stats {
        uint64_t confirmed_clean = 0;
        uint64_t lost_races = 0;
        uint64_t rolled_back = 0;
        uint64_t discarded = 0;
        uint64_t recording_counter_a = 0;
        uint64_t unknown_acks = 0;
        uint8_t last_rejection_code = 0;
        uint64_t recording_counter_b = 0;
        uint32_t pending_intents = 0;
        uint32_t intent_cells = 0;
    };
    struct DiscardCounts {
        uint32_t pending_intents = 0;
        uint32_t unsent = 0;
        uint32_t acks = 0;
    };

    void ObserveServerWrite(const std::string& table, uint64_t entity, const std::string& column,
                            const std::string& bytes, uint64_t lsn);
    void NoteFailure(uint64_t lsn, bool structural);
    bool AnyAckedAtOrAfter(uint64_t lsn) const;
    IntentOutcome Advance(uint64_t lsn);
    IntentOutcome OnAck(const IntentAck& ack);
    void Reset(uint64_t lsn);
    DiscardCounts DiscardAll(std::deque<UnsentIntent>& unsent, std::deque<IntentAck>& acks);
    Stats GetStats() const;

    uint64_t Watermark() const { return watermark_; }
    uint64_t FirstFailedLsn() const { return first_failed_lsn_; }
    bool FirstFailureStructural() const { return first_failure_structural_; }

private:
    // Nothing in the engine records intents; tests fill the tracker through this friend.
    friend struct IntentRecorderForTests;

    // Settles pending entry i (its cells' reconciliation writes into out); true when it lost.
    bool Settle(size_t i, IntentOutcome& out);
    void RollBack(size_t i, IntentOutcome& out);
    void RemoveIntent(size_t i);
    bool HasCells(uint64_t intent_id) const;

    std::vector<uint64_t> intent_ids_;
    std::vector<uint64_t> commit_lsns_;
    std::vector<bool> acked_;

    std::vector<std::string> cell_tables_;
    std::vector<uint64_t> cell_entities_;
    std::vector<std::string> cell_columns_;
    std::vector<std::string> server_values_;
    std::vector<std::string> speculative_values_;
    std::vector<uint64_t> cell_intent_ids_;
    std::vector<uint64_t> observed_lsns_;

    uint64_t watermark_ = 0;
    uint64_t first_failed_lsn_ = 0;
    bool first_failure_structural_ = false;

    uint64_t confirmed_clean_ = 0;
    uint64_t lost_races_ = 0;
    uint64_t rolled_back_ = 0;
    uint64_t discarded_ = 0;
    uint64_t unknown_acks_ = 0;
    uint64_t recording_counter_a_ = 0;
    uint64_t recording_counter_b_ = 0;
    uint8_t last_rejection_code_ = 0;
};

enum ApplyOutcomeKind : uint8_t {
    kOutcomeCellDeltaFailed = 0,
    kOutcomeRowDeltaFailed = 1,
    kOutcomeNotConfirming = 2,
    kOutcomeReconcileWriteFailed = 3,
    kOutcomeLostRace = 4,
    kOutcomeRolledBack = 5,
    kOutcomeUnknownAck = 6,
};

struct ApplyOutcome {
    uint8_t kind = 0;
    uint64_t lsn = 0;
    uint64_t intent_id = 0;
    uint8_t commit_code = 0;
    uint32_t store_error = 0;
    std::string detail;
};

struct ApplyReport {
    bool has_applied_lsn = false;
    uint64_t applied_lsn = 0;
    uint64_t max_lsn = 0;
    uint32_t cell_deltas_applied = 0;
    uint32_t cell_deltas_failed = 0;
    uint32_t deltas_not_confirming = 0;
    uint32_t row_deltas_applied = 0;
    uint32_t row_deltas_failed = 0;
    uint32_t rows_inserted = 0;
    uint32_t entities_deleted = 0;
    uint32_t rows_updated = 0;
    uint32_t deletes_of_absent = 0;
    uint32_t parents_linked = 0;
    uint32_t parent_cycles = 0;
    bool hole = false;
    std::vector<ApplyOutcome> outcomes;
};

// One processing pass: the deltas in lsn order (row operations first on equal lsns), then
// the acknowledgements.
ApplyReport ApplyIncoming(const std::vector<CellDelta>& cell_deltas, const std::vector<RowOpDelta>& row_deltas,
                          const std::vector<IntentAck>& acks, IntentTracker& tracker, ISyncStore& store);

}  // namespace Oskeldar::Quorvane::Net
