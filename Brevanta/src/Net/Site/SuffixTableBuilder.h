#pragma once
// Builds a SuffixTable at run time from rule lines in the public suffix list's syntax
// ("co.uk", "*.ck", "!www.ck"), in the same layout the build's generator writes. For
// tests and tools that need a table of their own; the program uses the built-in tables.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Net/Site/SuffixTable.h"

namespace Oskeldar::Brevanta::Fetch {

struct SuffixTableStorage {
    std::string data;
    std::vector<std::uint32_t> blocks;
    SuffixTable table;
};

// Rules as in the public suffix list: a name, "*." + name or "!" + name.
void BuildSuffixTable(const std::vector<std::string_view>& rules, SuffixTableStorage& out);

}  // namespace Oskeldar::Brevanta::Fetch
