/*
 * Follows locally applied changes until the server's answer is known, and reports what must be
 * written back when the guess was wrong. An ack rolls an intent back, settles it, or marks it to
 * wait until Advance brings the watermark to its commit LSN. Server writes are recorded per cell
 * in the meantime, and settling compares them with the speculative values. Intents and their cells
 * live in two groups of parallel vectors, linked by intent id, and an index must mean the same
 * entry throughout its group.
 */
#include "Sync/IntentTracker.h"

#include <cstddef>

namespace Oskeldar::Quorvane::Net {

void IntentTracker::ObserveServerWrite(const std::string& table, uint64_t entity, const std::string& column,
                                       const std::string& bytes, uint64_t lsn) {
    for (size_t i = 0; i < cell_entities_.size(); ++i) {
        if (cell_entities_[i] != entity || cell_columns_[i] != column || cell_tables_[i] != table) continue;
        // A write older than the one already seen is ignored, so late delivery cannot bring back a
        // stale value. With 40 observed, another write at 40 replaces the bytes and one at 39 does
        // not.
        if (lsn >= observed_lsns_[i]) {
            server_values_[i] = bytes;
            observed_lsns_[i] = lsn;
        }
        return;
    }
}

void IntentTracker::NoteFailure(uint64_t lsn, bool structural) {
    // Keeps the failure with the lowest LSN together with its structural flag; zero stands for no
    // failure yet. After 30, a failure at 50 changes nothing and one at 20 replaces both.
    if (first_failed_lsn_ != 0 && first_failed_lsn_ <= lsn) return;
    first_failed_lsn_ = lsn;
    first_failure_structural_ = structural;
}

bool IntentTracker::AnyAckedAtOrAfter(uint64_t lsn) const {
    for (size_t i = 0; i < intent_ids_.size(); ++i)
        if (acked_[i] && commit_lsns_[i] >= lsn) return true;
    return false;
}

bool IntentTracker::HasCells(uint64_t intent_id) const {
    for (uint64_t id : cell_intent_ids_)
        if (id == intent_id) return true;
    return false;
}

bool IntentTracker::Settle(size_t i, IntentOutcome& out) {
    const uint64_t id = intent_ids_[i];
    const uint64_t commit = commit_lsns_[i];
    bool lost = false;
    for (size_t c = 0; c < cell_intent_ids_.size(); ++c) {
        // A cell counts against the intent only if the server wrote it at or after the commit.
        // With commit 50, a differing value observed at 52 loses the race, while one observed at
        // 47 predates the commit and proves nothing.
        if (cell_intent_ids_[c] != id || observed_lsns_[c] < commit) continue;
        if (server_values_[c] == speculative_values_[c]) continue;
        out.writes.push_back({cell_tables_[c], cell_entities_[c], cell_columns_[c], server_values_[c]});
        lost = true;
    }
    // A race is counted once per intent, however many of its cells lost; the writes list has one
    // entry for each losing cell.
    if (lost) {
        ++out.lost_races;
        ++lost_races_;
    } else {
        ++out.confirmed_clean;
        ++confirmed_clean_;
    }
    RemoveIntent(i);
    return lost;
}

void IntentTracker::RollBack(size_t i, IntentOutcome& out) {
    const uint64_t id = intent_ids_[i];
    // Unlike Settle, this restores every cell of the intent without comparing values or LSNs,
    // since none of its changes stood.
    for (size_t c = 0; c < cell_intent_ids_.size(); ++c)
        if (cell_intent_ids_[c] == id)
            out.writes.push_back({cell_tables_[c], cell_entities_[c], cell_columns_[c], server_values_[c]});
    ++out.rolled_back;
    ++rolled_back_;
    // Comes last because the writes above are copied from the cells this call deletes.
    RemoveIntent(i);
}

void IntentTracker::RemoveIntent(size_t i) {
    const uint64_t id = intent_ids_[i];
    // Walking backwards makes the swap with the last entry work: whatever moves into the gap has a
    // higher index and was already examined, so it needs no second look. Cell order is not
    // preserved.
    for (size_t c = cell_intent_ids_.size(); c-- > 0;) {
        if (cell_intent_ids_[c] != id) continue;
        // The last entry moves into the gap.
        const size_t last = cell_intent_ids_.size() - 1;
        cell_tables_[c] = std::move(cell_tables_[last]);
        cell_entities_[c] = cell_entities_[last];
        cell_columns_[c] = std::move(cell_columns_[last]);
        server_values_[c] = std::move(server_values_[last]);
        speculative_values_[c] = std::move(speculative_values_[last]);
        cell_intent_ids_[c] = cell_intent_ids_[last];
        observed_lsns_[c] = observed_lsns_[last];
        cell_tables_.pop_back();
        cell_entities_.pop_back();
        cell_columns_.pop_back();
        server_values_.pop_back();
        speculative_values_.pop_back();
        cell_intent_ids_.pop_back();
        observed_lsns_.pop_back();
    }
    // Intents are erased in place, unlike cells, so the remaining ones keep their order and
    // Advance settles them in that order.
    intent_ids_.erase(intent_ids_.begin() + std::ptrdiff_t(i));
    commit_lsns_.erase(commit_lsns_.begin() + std::ptrdiff_t(i));
    acked_.erase(acked_.begin() + std::ptrdiff_t(i));
}

IntentOutcome IntentTracker::Advance(uint64_t lsn) {
    IntentOutcome out;
    // An older LSN does not pull the watermark back, but the loop still runs against the current
    // one.
    if (lsn > watermark_) watermark_ = lsn;
    for (size_t i = 0; i < intent_ids_.size();) {
        if (acked_[i] && commit_lsns_[i] <= watermark_)
            Settle(i, out);  // removes entry i
        else
            ++i;
    }
    return out;
}

IntentOutcome IntentTracker::OnAck(const IntentAck& ack) {
    IntentOutcome out;
    size_t i = 0;
    while (i < intent_ids_.size() && intent_ids_[i] != ack.intent_id) ++i;
    // A second ack for an intent that is already waiting is counted as unknown too, and changes
    // neither its commit LSN nor its cells.
    if (i == intent_ids_.size() || acked_[i]) {
        ++out.unknown_acks;
        ++unknown_acks_;
        return out;
    }
    if (ack.commit_code != 0) {
        // Remains set after later successes and after Reset, so it names the latest rejection
        // rather than the current state.
        last_rejection_code_ = ack.commit_code;
        RollBack(i, out);
        return out;
    }
    // Success without a commit LSN gives no point to wait for, so the intent is rolled back, but
    // the last rejection code is left alone.
    if (ack.commit_lsn == 0) {
        RollBack(i, out);
        return out;
    }
    acked_[i] = true;
    commit_lsns_[i] = ack.commit_lsn;
    // Waiting serves to let server writes up to the commit arrive for comparison. An intent
    // without cells has nothing to compare and settles at once, as does one whose commit the
    // watermark has already reached.
    if (watermark_ < ack.commit_lsn && HasCells(ack.intent_id)) return out;
    Settle(i, out);
    return out;
}

// Pending intents are dropped without producing any writes, so their speculative values are not
// undone here. The watermark takes the given LSN even if it is lower, and the running totals
// survive apart from the discarded count, which grows.
void IntentTracker::Reset(uint64_t lsn) {
    discarded_ += intent_ids_.size();
    intent_ids_.clear();
    commit_lsns_.clear();
    acked_.clear();
    cell_tables_.clear();
    cell_entities_.clear();
    cell_columns_.clear();
    server_values_.clear();
    speculative_values_.clear();
    cell_intent_ids_.clear();
    observed_lsns_.clear();
    watermark_ = lsn;
    first_failed_lsn_ = 0;
    first_failure_structural_ = false;
}

IntentTracker::DiscardCounts IntentTracker::DiscardAll(std::deque<UnsentIntent>& unsent, std::deque<IntentAck>& acks) {
    // The sizes are taken before the queues and vectors are cleared; afterwards they would read
    // zero.
    DiscardCounts counts{uint32_t(intent_ids_.size()), uint32_t(unsent.size()), uint32_t(acks.size())};
    unsent.clear();
    acks.clear();
    Reset(0);
    return counts;
}

IntentTracker::Stats IntentTracker::GetStats() const {
    Stats s;
    s.confirmed_clean = confirmed_clean_;
    s.lost_races = lost_races_;
    s.rolled_back = rolled_back_;
    s.discarded = discarded_;
    s.recording_counter_a = recording_counter_a_;
    s.unknown_acks = unknown_acks_;
    s.last_rejection_code = last_rejection_code_;
    s.recording_counter_b = recording_counter_b_;
    // The last two figures are current sizes, whereas the outcome counters above accumulate across
    // resets.
    s.pending_intents = uint32_t(intent_ids_.size());
    s.intent_cells = uint32_t(cell_intent_ids_.size());
    return s;
}

}  // namespace Oskeldar::Quorvane::Net
