/*
 * Holds the script loading, the check of component additions and the applying of component changes
 * used by both script run systems. An asset slot is tried once and then answers from memory.
 * Additions are checked against a table before handlers run, and the changes those handlers
 * recorded are applied at the end of the tick, both by way of the key column that the component
 * registry gives.
 */
#include "Systems/Scripts/ScriptSystemParts.h"

#include <algorithm>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/Composition.h"
#include "Host/Log.h"
#include "Scripts/ScriptRegistry.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

// A script names components; the store works on their key columns.
const char* KeyColumnOf(const std::string& component) {
    const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(component);
    // An empty key column name counts as none, the same as an unknown component.
    return d && d->keyColumn && *d->keyColumn ? d->keyColumn : nullptr;
}

}  // namespace

ScriptAsset* ScriptAssetSlots::Resolve(uint32_t scriptId, const std::string& noPathWarning) {
    if (scriptId == 0) return nullptr;
    // Ids start at 1, so id 5 needs five slots and uses slot 4. Id 0 means no script and was
    // turned away above.
    if (assets_.size() < scriptId) assets_.resize(scriptId);
    if (attempts_.size() < scriptId) attempts_.resize(scriptId, false);
    const uint32_t slot = scriptId - 1;
    if (!attempts_[slot]) {
        // Set before loading, so that a missing path or a failed compile also counts as the one
        // attempt.
        attempts_[slot] = true;
        const std::string& path = ScriptRegistry::PathOf(scriptId);
        if (path.empty()) {
            LogWarn(noPathWarning);
        } else {
            auto asset = std::make_unique<ScriptAsset>();
            if (ScriptAsset::CompileAndInstantiate(*asset, path)) assets_[slot] = std::move(asset);
        }
    }
    ScriptAsset* asset = assets_[slot].get();
    // An asset whose instance is -1 is withheld, so callers need only test for null.
    return asset && asset->instance != -1 ? asset : nullptr;
}

void ScriptAssetSlots::ReleaseAll() {
    for (auto& asset : assets_)
        if (asset) ScriptAsset::ReleaseInstance(*asset);
}

void TestScriptAdditions(const ScriptAsset& asset, const std::string& table, uint32_t scriptId,
                         std::vector<std::string>& refused, const char* prefix, const char* tail) {
    for (const ScriptComponentOp& op : asset.componentOps) {
        if (!op.add) continue;
        const char* column = KeyColumnOf(op.component);
        // A component without a key column gets 0 and is refused like any combination the table
        // cannot take.
        const uint8_t answer = column ? Ecs::Composition::ClassifyAttach(table.c_str(), column) : 0;
        if (answer == 2 || answer == 3) continue;
        // A script that lists the same addition twice gets one entry and one warning.
        if (std::find(refused.begin(), refused.end(), op.component) != refused.end()) continue;
        refused.push_back(op.component);
        LogWarn(std::string(prefix) + "script " + std::to_string(scriptId) + " adds `" + op.component + "` to `" +
                table + "`, and no archetype carries that combination. Under the Strict composition policy the " +
                "store ABORTS rather than minting one, so this add is skipped instead. Declare the resulting " +
                "archetype in the manifest, or run a build whose policy is Discover" + tail);
    }
}

void ApplyScriptComponentChanges(std::vector<ScriptPendingChange>& pending) {
    for (const ScriptPendingChange& change : pending) {
        const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(change.component);
        if (!d || !d->keyColumn || !*d->keyColumn) continue;
        if (!change.add) {
            Ecs::Composition::DetachColumn(change.entityId, d->keyColumn);
            continue;
        }
        // The new column starts as zero bytes, 4 of them when the descriptor gives no size.
        // Refused components are not filtered here; that list goes to ScriptRunHandler.
        const std::vector<uint8_t> zeros(d->valueSize ? d->valueSize : 4, 0);
        Ecs::Composition::AttachColumn(change.entityId, d->keyColumn, zeros.data());
    }
    // Without this the same changes would be applied again on the next tick.
    pending.clear();
}

}  // namespace Oskeldar::Quorvane::Systems
