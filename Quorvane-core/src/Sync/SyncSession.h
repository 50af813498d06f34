#pragma once
// The replication client's session: the entity-id grant callback over the granted
// reserve.
#include <cstdint>


namespace Oskeldar::Quorvane::Net {

struct SyncSession {
    // Any thread: ids from the granted reserve (see GrantedIdReserve::Mint).
    static bool GrantedIdMint(uint32_t count, uint64_t* first);
};

}  // namespace Oskeldar::Quorvane::Net
