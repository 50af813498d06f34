#include "Net/Site/SuffixTableBuilder.h"

#include <algorithm>
#include <map>

namespace Oskeldar::Brevanta::Fetch {

void BuildSuffixTable(const std::vector<std::string_view>& rules, SuffixTableStorage& out) {
    constexpr std::size_t kBlockNames = 16;  // as gen_suffix_tables.py
    std::map<std::string, std::uint8_t> entries;
    for (std::string_view rule : rules) {
        std::uint8_t bit = kSuffixRule;
        if (!rule.empty() && rule[0] == '!') {
            rule.remove_prefix(1);
            bit = kSuffixException;
        } else if (rule.substr(0, 2) == "*.") {
            rule.remove_prefix(2);
            bit = kSuffixWildcard;
        }
        if (rule.empty() || rule.size() > 253) continue;
        std::string reversed(rule.rbegin(), rule.rend());
        entries[reversed] |= bit;
    }
    out.data.clear();
    out.blocks.clear();
    std::string prev;
    std::size_t i = 0;
    for (const auto& [name, flags] : entries) {
        if (i++ % kBlockNames == 0) {
            out.blocks.push_back(static_cast<std::uint32_t>(out.data.size()));
            prev.clear();
        }
        std::size_t shared = 0;
        while (shared < std::min(prev.size(), name.size()) && prev[shared] == name[shared]) ++shared;
        out.data += static_cast<char>(shared);
        out.data += static_cast<char>(name.size() - shared);
        out.data.append(name, shared);
        out.data += static_cast<char>(flags);
        prev = name;
    }
    out.blocks.push_back(static_cast<std::uint32_t>(out.data.size()));
    out.table = SuffixTable{out.data.data(), out.blocks.data(), static_cast<std::uint32_t>(out.blocks.size() - 1)};
}

}  // namespace Oskeldar::Brevanta::Fetch
