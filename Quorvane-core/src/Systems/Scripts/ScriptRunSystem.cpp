/*
 * Runs world scripts table by table: rows are grouped by script id, each group's script is
 * resolved and bound to the table's columns, and its handlers run over the rows. Bindings are
 * cached per table and script, while the column pointers are acquired afresh for each group every
 * frame. The scratch vectors are members shared by all groups, so what they hold is good only for
 * the group being run. Component changes requested by handlers pile up in buffers_ and are applied
 * after the last table.
 */
#include "Systems/Scripts/ScriptRunSystem.h"

#include <algorithm>

#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Scripts/ScriptHost.h"
#include "Scripts/ScriptRegistry.h"
#include "Systems/Scripts/ScriptSystemParts.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

[[maybe_unused]] const bool kProvided = ProvideSystemClass("ScriptRunSystem", &MakeSystemOf<ScriptRunSystem>);

constexpr uint32_t kOnStart = 0, kOnUpdate = 1;

}  // namespace

void ScriptRunSystem::Tick() {
    ScriptHostInputs::Latch(GetDeltaTime());
    const std::vector<ScriptTable>& tables = tables_.Get();
    // Cache keys contain a table's position in the list, which may mean another table once the
    // catalog changes, so every binding is dropped. The warning flags go with them, so a warning
    // can appear again. started_ is kept, so onStart does not run a second time for known
    // entities.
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
    // Adding or removing components can change which table an entity lives in, so it waits until
    // no view, row index or column pointer of this tick is in use.
    ApplyPendingChanges();
}

void ScriptRunSystem::RunArchetype(const ScriptTable& table, const ScriptTableView& view, uint32_t tableIndex) {
    for (const ScriptRowGroup& group : groups_) {
        if (group.rows.empty()) continue;
        ScriptAsset* asset = ResolveAsset(group.scriptId);
        if (!asset) continue;
        // Table index in the high half, script id in the low half: table 2 with script 5 gives
        // 8589934597.
        const uint64_t key = (uint64_t(tableIndex) << 32) | group.scriptId;
        CacheEntry& entry = BindScript(table, view, key, group.scriptId, *asset, view.layoutEpoch);
        if (!entry.valid) continue;
        // Refills the shared pointer, flag and bitmap vectors for this group. A valid cached
        // binding is no proof that the columns can still be had, so a failure skips the group for
        // this frame and is tried again on the next, with one warning per cache entry.
        if (!ScriptLaneBinding::Acquire(view, entry.binding, pointers_, writtenFlags_, dirtyBitmaps_, missing_)) {
            if (!entry.acquireWarned) {
                entry.acquireWarned = true;
                LogWarn("[Script] `" + table.name + "." + missing_ +
                        "` was bound and could not be acquired this frame, so the rows carrying this script are "
                        "skipped. The column set changed under a cached binding.");
            }
            continue;
        }
        // Done once per cache entry, before any handler runs, because the handlers are given the
        // resulting list of refused components.
        if (!entry.additionsTested) {
            entry.additionsTested = true;
            TestScriptAdditions(*asset, table.name, group.scriptId, entry.refusedComponents, "[Script] ",
                                " -- the editor's is.");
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
        // Has to follow CollectUnstarted, which would otherwise find no new rows. It also runs for
        // scripts without onStart, so their rows count as started too.
        ScriptStartedSet::MarkStarted(started_, group, view.entityIds);
        const uint32_t rowCount = uint32_t(group.rows.size());
        if (ScriptAsset::HasHandler(*asset, kOnUpdate)) {
            ScriptRunHandler(*asset, kOnUpdate, pointers_, writtenFlags_, group.rows.data(), rowCount,
                             asset->componentOps, view.entityIds, entry.refusedComponents, buffers_);
            // The start rows are part of the group, so this one call covers the writes of both
            // handlers.
            ScriptLaneBinding::MarkWritten(entry.binding, dirtyBitmaps_, view.tags, group.rows.data(), rowCount);
        } else if (startRan) {
            // Without onUpdate only the new rows were touched: of 10 rows with 2 new ones, 2 are
            // marked.
            ScriptLaneBinding::MarkWritten(entry.binding, dirtyBitmaps_, view.tags, startRows_.data(),
                                           uint32_t(startRows_.size()));
        }
    }
}

// Returns the cached binding, evaluating it on first use. The caller must check valid, since a
// failed entry is returned as well.
ScriptRunSystem::CacheEntry& ScriptRunSystem::BindScript(const ScriptTable& table, const ScriptTableView& view,
                                                         uint64_t key, uint32_t scriptId, const ScriptAsset& asset,
                                                         uint64_t layoutEpoch) {
    CacheEntry& entry = cache_[key];
    if (entry.evaluated) {
        // A failed binding is looked at again only if it failed for a missing column and the
        // layout epoch has moved since the last look. Other failures stand until the cache is
        // cleared.
        if (entry.valid || entry.binding.missingColumn.empty() || layoutEpoch == entry.layoutEpoch) return entry;
        entry.layoutEpoch = layoutEpoch;
        // Still missing: the failure stands, and the epoch stored above prevents another probe
        // until the layout changes again.
        if (!view.handle.GetColumn(entry.binding.missingColumn.c_str()).data) return entry;
    }
    entry.layoutEpoch = layoutEpoch;
    entry.valid = false;
    entry.binding = {};
    // With no column list there is nothing to validate against. Leaving evaluated false makes the
    // next call try again, and no warning is logged.
    if (table.columns.empty()) {
        entry.evaluated = false;
        return entry;
    }
    entry.evaluated = true;
    entry.binding = ScriptLaneBinding::Validate(asset.laneColumns, table.columns);
    entry.valid = entry.binding.error.empty();
    // warned outlives a new evaluation, so a script that fails twice on the same entry is reported
    // once.
    if (!entry.valid && !entry.warned) {
        entry.warned = true;
        LogWarn("[Script] script id " + std::to_string(scriptId) + " (" + ScriptRegistry::PathOf(scriptId) +
                ") is skipped: `" + table.name + "` " + entry.binding.error + ".");
    }
    return entry;
}

ScriptAsset* ScriptRunSystem::ResolveAsset(uint32_t scriptId) {
    return assets_.Resolve(scriptId, "[Script] script id " + std::to_string(scriptId) +
                                         " names no asset path, so the entities carrying it run nothing.");
}

void ScriptRunSystem::ApplyPendingChanges() { ApplyScriptComponentChanges(buffers_.pending); }

}  // namespace Oskeldar::Quorvane::Systems
