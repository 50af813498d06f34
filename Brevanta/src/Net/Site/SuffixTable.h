#pragma once
// Read-only name tables packed at build time: the public suffix list and the HSTS preload
// list. Names are stored back to front ("co.uk" as "ku.oc"), sorted by bytes and cut into
// front-coded blocks of 16 names; a lookup binary-searches the block index by each block's
// first name and decodes one block into a 256-byte scratch. No allocation, no start-up
// work. Safe to call from any thread (the tables are constant).
#include <cstdint>
#include <string_view>

namespace Oskeldar::Brevanta::Fetch {

// Entry: [shared prefix length][suffix length][suffix bytes][flags]; the first entry of a
// block shares nothing. `blocks` holds blockCount + 1 byte offsets into `data`.
struct SuffixTable {
    const char* data = nullptr;
    const std::uint32_t* blocks = nullptr;
    std::uint32_t blockCount = 0;
};

// Public suffix flags.
constexpr std::uint8_t kSuffixRule = 1;       // the name is a rule
constexpr std::uint8_t kSuffixWildcard = 2;   // "*." + name is a rule
constexpr std::uint8_t kSuffixException = 4;  // "!" + name is a rule
// HSTS preload flag.
constexpr std::uint8_t kPreloadIncludeSubdomains = 1;

struct SuffixLookup {
    std::uint8_t flags = 0;
    bool found = false;
};

// Exact, case-sensitive match of a reversed name (at most 256 bytes).
SuffixLookup SuffixTableLookup(const SuffixTable& table, std::string_view reversedName) noexcept;

// The tables compiled into the program.
const SuffixTable& PublicSuffixTable() noexcept;
const SuffixTable& HstsPreloadTable() noexcept;

}  // namespace Oskeldar::Brevanta::Fetch
