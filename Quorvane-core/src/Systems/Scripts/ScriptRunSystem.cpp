#include "Systems/Scripts/ScriptRunSystem.h"

#include <algorithm>

#include "Ecs/ComponentDescriptor.h"
#include "Ecs/Composition.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Scripts/ScriptHost.h"
#include "Scripts/ScriptRegistry.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

[[maybe_unused]] const bool kProvided = ProvideSystemClass("ScriptRunSystem", &MakeSystemOf<ScriptRunSystem>);

constexpr uint32_t kOnStart = 0, kOnUpdate = 1;

// A script names components; the store works on their key columns.
const char* KeyColumnOf(const std::string& component) {
    const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(component);
    return d && d->keyColumn && *d->keyColumn ? d->keyColumn : nullptr;
}

}  // namespace

ScriptRunSystem::~ScriptRunSystem() {
    for (auto& asset : assets_)
        if (asset) ScriptAsset::ReleaseInstance(*asset);
}

void ScriptRunSystem::Tick() {
    ScriptHostInputs::Latch(GetDeltaTime());
    const std::vector<ScriptTable>& tables = tables_.Get();
    if (tables_.CatalogVersion() != catalogVersion_) {
        catalogVersion_ = tables_.CatalogVersion();
        cache_.clear();
    }
    bool anyGroup = false;
    for (uint32_t i = 0; i < tables.size(); ++i) {
        const ScriptTableView view = ScriptTableView::Open(tables[i].name);
        if (!view.scriptIds || view.rowCount == 0) continue;
        ScriptRowGroup::Collect(view.scriptIds, view.tags, 1, view.rowCount, groups_);
        if (groups_.empty()) continue;
        anyGroup = true;
        RunArchetype(tables[i], view, i);
    }
    if (!anyGroup && !nothingWarned_) {
        nothingWarned_ = true;
        LogWarn("[Script] the scene lists -ScriptRun but no entity carries a -Script: line, so there is nothing to run.");
    }
    ApplyPendingChanges();
}

void ScriptRunSystem::RunArchetype(const ScriptTable& table, const ScriptTableView& view, uint32_t tableIndex) {
    for (const ScriptRowGroup& group : groups_) {
        if (group.rows.empty()) continue;
        ScriptAsset* asset = ResolveAsset(group.scriptId);
        if (!asset) continue;
        const uint64_t key = (uint64_t(tableIndex) << 32) | group.scriptId;
        CacheEntry& entry = BindScript(table, view, key, group.scriptId, *asset, view.layoutEpoch);
        if (!entry.valid) continue;
        if (!ScriptLaneBinding::Acquire(view, entry.binding, pointers_, writtenFlags_, dirtyBitmaps_, missing_)) {
            if (!entry.acquireWarned) {
                entry.acquireWarned = true;
                LogWarn("[Script] `" + table.name + "." + missing_ +
                        "` was bound and could not be acquired this frame, so the rows carrying this script are "
                        "skipped. The column set changed under a cached binding.");
            }
            continue;
        }
        if (!entry.additionsTested) {
            entry.additionsTested = true;
            for (const ScriptComponentOp& op : asset->componentOps) {
                if (!op.add) continue;
                const char* column = KeyColumnOf(op.component);
                const uint8_t answer = column ? Ecs::Composition::ClassifyAttach(table.name.c_str(), column) : 0;
                if (answer == 2 || answer == 3) continue;
                if (std::find(entry.refusedComponents.begin(), entry.refusedComponents.end(), op.component) !=
                    entry.refusedComponents.end())
                    continue;
                entry.refusedComponents.push_back(op.component);
                LogWarn("[Script] script " + std::to_string(group.scriptId) + " adds `" + op.component + "` to `" +
                        table.name +
                        "`, and no archetype carries that combination. Under the Strict composition policy the "
                        "store ABORTS rather than minting one, so this add is skipped instead. Declare the "
                        "resulting archetype in the manifest, or run a build whose policy is Discover -- the "
                        "editor's is.");
            }
        }
        bool startRan = false;
        if (ScriptAsset::HasHandler(*asset, kOnStart)) {
            ScriptStartedSet::CollectUnstarted(started_, group, view.entityIds, startRows_);
            if (!startRows_.empty()) {
                startRan = true;
                ScriptRunHandler(*asset, kOnStart, pointers_, writtenFlags_, startRows_.data(),
                                 uint32_t(startRows_.size()), asset->componentOps, view.entityIds,
                                 entry.refusedComponents, buffers_);
            }
        }
        ScriptStartedSet::MarkStarted(started_, group, view.entityIds);
        const uint32_t rowCount = uint32_t(group.rows.size());
        if (ScriptAsset::HasHandler(*asset, kOnUpdate)) {
            ScriptRunHandler(*asset, kOnUpdate, pointers_, writtenFlags_, group.rows.data(), rowCount,
                             asset->componentOps, view.entityIds, entry.refusedComponents, buffers_);
            ScriptLaneBinding::MarkWritten(entry.binding, dirtyBitmaps_, view.tags, group.rows.data(), rowCount);
        } else if (startRan) {
            ScriptLaneBinding::MarkWritten(entry.binding, dirtyBitmaps_, view.tags, startRows_.data(),
                                           uint32_t(startRows_.size()));
        }
    }
}

ScriptRunSystem::CacheEntry& ScriptRunSystem::BindScript(const ScriptTable& table, const ScriptTableView& view,
                                                         uint64_t key, uint32_t scriptId, const ScriptAsset& asset,
                                                         uint64_t layoutEpoch) {
    CacheEntry& entry = cache_[key];
    if (entry.evaluated) {
        if (entry.valid || entry.binding.missingColumn.empty() || layoutEpoch == entry.layoutEpoch) return entry;
        entry.layoutEpoch = layoutEpoch;
        if (!view.handle.GetColumn(entry.binding.missingColumn.c_str()).data) return entry;
    }
    entry.layoutEpoch = layoutEpoch;
    entry.valid = false;
    entry.binding = {};
    if (table.columns.empty()) {
        entry.evaluated = false;
        return entry;
    }
    entry.evaluated = true;
    entry.binding = ScriptLaneBinding::Validate(asset.laneColumns, table.columns);
    entry.valid = entry.binding.error.empty();
    if (!entry.valid && !entry.warned) {
        entry.warned = true;
        LogWarn("[Script] script id " + std::to_string(scriptId) + " (" + ScriptRegistry::PathOf(scriptId) +
                ") is skipped: `" + table.name + "` " + entry.binding.error + ".");
    }
    return entry;
}

ScriptAsset* ScriptRunSystem::ResolveAsset(uint32_t scriptId) {
    if (scriptId == 0) return nullptr;
    if (assets_.size() < scriptId) assets_.resize(scriptId);
    if (loadAttempts_.size() < scriptId) loadAttempts_.resize(scriptId, false);
    const uint32_t slot = scriptId - 1;
    if (!loadAttempts_[slot]) {
        loadAttempts_[slot] = true;
        const std::string& path = ScriptRegistry::PathOf(scriptId);
        if (path.empty()) {
            LogWarn("[Script] script id " + std::to_string(scriptId) +
                    " names no asset path, so the entities carrying it run nothing.");
        } else {
            auto asset = std::make_unique<ScriptAsset>();
            if (ScriptAsset::CompileAndInstantiate(*asset, path)) assets_[slot] = std::move(asset);
        }
    }
    ScriptAsset* asset = assets_[slot].get();
    return asset && asset->instance != -1 ? asset : nullptr;
}

void ScriptRunSystem::ApplyPendingChanges() {
    for (const ScriptPendingChange& change : buffers_.pending) {
        const ComponentDescriptor* d = ComponentDescriptorRegistry::Find(change.component);
        if (!d || !d->keyColumn || !*d->keyColumn) continue;
        if (!change.add) {
            Ecs::Composition::DetachColumn(change.entityId, d->keyColumn);
            continue;
        }
        const std::vector<uint8_t> zeros(d->valueSize ? d->valueSize : 4, 0);
        Ecs::Composition::AttachColumn(change.entityId, d->keyColumn, zeros.data());
    }
    buffers_.pending.clear();
}

}  // namespace Oskeldar::Quorvane::Systems
