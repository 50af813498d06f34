/*
 * Keeps a two-way mapping between script paths and ids, a vector for id to path and a hash map for
 * path to id, in one function-local static that also holds the base path.
 */
#include "Scripts/ScriptRegistry.h"

#include <unordered_map>
#include <vector>

namespace Oskeldar::Quorvane {
namespace {

struct RegistryState {
    std::vector<std::string> paths;
    std::unordered_map<std::string, uint32_t> index;
    std::string base;
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

}  // namespace

uint32_t ScriptRegistry::Intern(const std::string& path) {
    if (path.empty()) return 0;
    RegistryState& s = State();
    // The proposed id is the count before the push plus one: with two paths stored, a new one gets
    // 3 and lands at paths[2]. For a known path emplace changes nothing and the old id is
    // returned.
    const auto [it, added] = s.index.emplace(path, uint32_t(s.paths.size() + 1));
    if (added) s.paths.push_back(path);
    return it->second;
}

const std::string& ScriptRegistry::PathOf(uint32_t id) {
    static const std::string empty;
    const RegistryState& s = State();
    return id == 0 || id > s.paths.size() ? empty : s.paths[id - 1];
}

void ScriptRegistry::Clear() {
    State().paths.clear();
    State().index.clear();
}

void ScriptRegistry::ClearBasePath() { State().base.clear(); }
void ScriptRegistry::SetBasePath(const std::string& path) { State().base = path; }
std::string ScriptRegistry::BasePath() { return State().base; }

}  // namespace Oskeldar::Quorvane
