#pragma once
// What the two script run systems share: the asset slots (one load attempt per script id),
// the test of a script's component additions against a table, and applying the pending
// component changes through the composition layer. Main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptHandlerRun.h"

namespace Oskeldar::Quorvane::Systems {

class ScriptAssetSlots {
public:
    ScriptAssetSlots() = default;
    ScriptAssetSlots(const ScriptAssetSlots&) = delete;
    ScriptAssetSlots& operator=(const ScriptAssetSlots&) = delete;
    ~ScriptAssetSlots() { ReleaseAll(); }

    // The running asset of the id, loaded on its first request; a failed load is never
    // retried. `noPathWarning` is logged once for an id the registry has no path for.
    ScriptAsset* Resolve(uint32_t scriptId, const std::string& noPathWarning);
    void ReleaseAll();

private:
    std::vector<std::unique_ptr<ScriptAsset>> assets_;  // slot n: script id n + 1
    std::vector<bool> attempts_;
};

// Appends to `refused` every added component the table can take neither as it is nor as
// another archetype, and logs `prefix` + "script <id> adds `C` to `T`" + `tail` for each.
void TestScriptAdditions(const ScriptAsset& asset, const std::string& table, uint32_t scriptId,
                         std::vector<std::string>& refused, const char* prefix, const char* tail);

// In recorded order; components the registry does not know are dropped. Empties the list.
void ApplyScriptComponentChanges(std::vector<ScriptPendingChange>& pending);

}  // namespace Oskeldar::Quorvane::Systems
