#pragma once
// Records intents into a tracker the way a recording side must (nothing in the engine
// records them): a pending entry with commit lsn 0, and per written cell the old value as
// the server's and the written one as the intent's.
#include <string>

#include "Sync/IntentTracker.h"

namespace Oskeldar::Quorvane::Net {
struct IntentRecorderForTests {
    static void Intent(IntentTracker& t, uint64_t id) {
        t.intent_ids_.push_back(id);
        t.commit_lsns_.push_back(0);
        t.acked_.push_back(false);
    }
    static void Cell(IntentTracker& t, uint64_t id, const CellWrite& before, const std::string& written) {
        t.cell_tables_.push_back(before.table);
        t.cell_entities_.push_back(before.entity);
        t.cell_columns_.push_back(before.column);
        t.server_values_.push_back(before.bytes);
        t.speculative_values_.push_back(written);
        t.cell_intent_ids_.push_back(id);
        t.observed_lsns_.push_back(0);
    }
};
}  // namespace Oskeldar::Quorvane::Net
