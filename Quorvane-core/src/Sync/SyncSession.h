#pragma once
// The replication client's session: the entity-id grant callback over the granted
// reserve, and one row-operation delta of an apply pass.
#include <cstdint>

#include "Sync/IntentTracker.h"

namespace Oskeldar::Quorvane::Net {

struct SyncSession {
    // Any thread: ids from the granted reserve (see GrantedIdReserve::Mint).
    static bool GrantedIdMint(uint32_t count, uint64_t* first);
    // Main thread: applies delta through the store, counts it into report and, when it
    // applies cleanly, runs the confirmation check; hole_marker is the pass's lowest gap.
    static void ApplyDelta(const RowOpDelta& delta, IntentTracker& tracker, ISyncStore& store, ApplyReport& report,
                           uint64_t& hole_marker);
};

}  // namespace Oskeldar::Quorvane::Net
