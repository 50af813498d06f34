/*
 * Runs the scripts of UI elements, which all live in one table, in two passes over the same view.
 * The first runs onStart and onUpdate for each script's rows, the second runs onUiEvent for the
 * rows with events, and component changes from both are applied at the end. Prepare must succeed
 * before each group's handlers, since it fills the pointer vectors that all groups share. After a
 * handler has run, MarkRan marks the written rows and the canvases they belong to.
 */
#include "Systems/Scripts/UiScriptRunSystem.h"

#include <algorithm>

#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/FrameClock.h"
#include "Host/Log.h"
#include "Scripts/ScriptHost.h"
#include "Scripts/ScriptRegistry.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

[[maybe_unused]] const bool kScriptRunSystemProvided = ProvideSystemClass("UiScriptRunSystem", &MakeSystemOf<UiScriptRunSystem>);

constexpr uint32_t kScriptRunSystemOnStart = 0, kScriptRunSystemOnUpdate = 1, kOnUiEvent = 2;
const std::string kTable = "UiElement";

}  // namespace

void UiScriptRunSystem::Tick() {
    ScriptHostInputs::Latch(GetDeltaTime());
    ScriptTableView view;
    view.handle = Ecs::DoDB::TableHandle::FromName(kTable.c_str());
    // Leaving here or at the next check also skips the warning about having nothing to run.
    if (!view.handle.Found()) return;
    const Ecs::DoDB::ColumnView ids = view.handle.GetColumn("script_id");
    if (!ids.data || ids.rows == 0) return;
    view.scriptIds = static_cast<const uint32_t*>(ids.data);
    view.entityIds = static_cast<const uint64_t*>(view.handle.GetColumn("entity_id").data);
    // The canvas, tag and event columns are optional. Without ui_canvas no canvas is marked, and
    // without ui_events the second pass has no rows.
    const auto* canvases = static_cast<const uint64_t*>(view.handle.GetColumn("ui_canvas").data);
    const auto* tags = static_cast<const uint64_t*>(view.handle.GetColumn("tags").data);
    const auto* events = static_cast<const uint8_t*>(view.handle.GetColumn("ui_events").data);
    // The limit is applied in 64 bits before narrowing, so a large count cannot wrap. Rows past
    // kScriptMaxRows run no script.
    view.rowCount = uint32_t(std::min<uint64_t>(ids.rows, kScriptMaxRows));
    view.layoutEpoch = ids.epoch;

    ScriptRowGroup::Collect(view.scriptIds, tags, 1, view.rowCount, groups_);
    // Clears the rows but keeps the groups. This is needed even without an events column, or the
    // rows of an earlier frame would get their events again.
    for (ScriptRowGroup& g : eventGroups_) g.rows.clear();
    if (events) ScriptRowGroup::CollectUiEvents(view.scriptIds, events, 0xFF, tags, 1, view.rowCount, eventGroups_);
    if (groups_.empty() && !nothingWarned_) {
        nothingWarned_ = true;
        LogWarn("[UiScript] the scene lists -UiScriptRun but no UI element carries a -Script: line, so there is "
                "nothing to run.");
    }
    for (const ScriptRowGroup& group : groups_) {
        if (group.rows.empty()) continue;
        ScriptAsset* asset = ResolveAsset(group.scriptId);
        CacheEntry* entry = nullptr;
        // Prepare is reached only with a usable asset, and entry may be used only once it has
        // returned true.
        if (!asset || !Prepare(view, group.scriptId, *asset, entry)) continue;
        bool startRan = false;
        if (ScriptAsset::HasHandler(*asset, kScriptRunSystemOnStart)) {
            ScriptStartedSet::CollectUnstarted(started_, group, view.entityIds, startRows_);
            if (!startRows_.empty()) {
                startRan = true;
                ScriptRunHandler(*asset, kScriptRunSystemOnStart, pointers_, writtenFlags_, startRows_.data(),
                                 uint32_t(startRows_.size()), asset->componentOps, view.entityIds,
                                 entry->refusedComponents, buffers_);
            }
        }
        // Comes after the new rows were collected and applies to the whole group, whether or not
        // the script has onStart.
        ScriptStartedSet::MarkStarted(started_, group, view.entityIds);
        const uint32_t rowCount = uint32_t(group.rows.size());
        if (ScriptAsset::HasHandler(*asset, kScriptRunSystemOnUpdate)) {
            ScriptRunHandler(*asset, kScriptRunSystemOnUpdate, pointers_, writtenFlags_, group.rows.data(), rowCount,
                             asset->componentOps, view.entityIds, entry->refusedComponents, buffers_);
            // The start rows are among these, so one call covers both handlers; the branch below
            // marks just the new rows.
            MarkRan(*entry, canvases, group.rows.data(), rowCount);
        } else if (startRan) {
            MarkRan(*entry, canvases, startRows_.data(), uint32_t(startRows_.size()));
        }
    }
    // Events come after the start and update handlers of every script, not just of the same one.
    for (const ScriptRowGroup& group : eventGroups_) {
        if (group.rows.empty()) continue;
        ScriptAsset* asset = ResolveAsset(group.scriptId);
        // Tested before Prepare, so a script without onUiEvent costs no binding or column lookup
        // in this pass.
        if (!asset || !ScriptAsset::HasHandler(*asset, kOnUiEvent)) continue;
        CacheEntry* entry = nullptr;
        // Needed again even if the first pass prepared this script, because the shared vectors now
        // hold the columns of whichever script was prepared last.
        if (!Prepare(view, group.scriptId, *asset, entry)) continue;
        const uint32_t rowCount = uint32_t(group.rows.size());
        ScriptRunHandler(*asset, kOnUiEvent, pointers_, writtenFlags_, group.rows.data(), rowCount,
                         asset->componentOps, view.entityIds, entry->refusedComponents, buffers_);
        MarkRan(*entry, canvases, group.rows.data(), rowCount);
    }
    // Held back until both passes are over, because the view's pointers and row numbers must stay
    // good while handlers run.
    ApplyScriptComponentChanges(buffers_.pending);
}

// Binds the script, acquires its columns for this frame and, the first time that works, tests its
// component additions. The entry is set even when the result is false. It points into cache_, so
// it must not be kept across a call that can grow that vector.
bool UiScriptRunSystem::Prepare(const ScriptTableView& view, uint32_t scriptId, ScriptAsset& asset,
                                CacheEntry*& entry) {
    entry = &BindScript(view.handle, scriptId, asset, view.layoutEpoch);
    if (!entry->valid) return false;
    if (!ScriptLaneBinding::Acquire(view, entry->binding, pointers_, writtenFlags_, dirtyBitmaps_, missing_)) {
        // A failed acquire is tried again every frame but reported once per entry.
        if (!entry->acquireWarned) {
            entry->acquireWarned = true;
            LogWarn("[UiScript] `" + kTable + "." + missing_ +
                    "` was bound and could not be acquired this frame, so the elements carrying this script are "
                    "skipped.");
        }
        return false;
    }
    if (!entry->additionsTested) {
        entry->additionsTested = true;
        TestScriptAdditions(asset, kTable, scriptId, entry->refusedComponents, "[UiScript] ", ".");
    }
    return true;
}

void UiScriptRunSystem::MarkRan(const CacheEntry& entry, const uint64_t* canvases, const uint32_t* rows,
                                uint32_t rowCount) {
    ScriptLaneBinding::MarkWritten(entry.binding, dirtyBitmaps_, nullptr, rows, rowCount);  // tags stay as they are
    // A script that writes no fields cannot have changed how a canvas looks, so none is marked.
    if (!canvases || entry.binding.writtenFields.empty()) return;
    // Rows are indexes into the table, not positions in the list: rows 3 and 7 read canvases[3]
    // and canvases[7]. Two elements on one canvas mark it twice.
    for (uint32_t i = 0; i < rowCount; ++i) Ui::UiDirtyCanvases::Mark(canvases[rows[i]]);
}

// Caches by script id alone, as there is only one table. The id must be at least 1, which holds
// because Resolve returns null for 0 and the callers stop there.
UiScriptRunSystem::CacheEntry& UiScriptRunSystem::BindScript(const Ecs::DoDB::TableHandle& table, uint32_t scriptId,
                                                             const ScriptAsset& asset, uint64_t layoutEpoch) {
    if (cache_.size() < scriptId) cache_.resize(scriptId);
    CacheEntry& entry = cache_[scriptId - 1];
    if (entry.evaluated) {
        // A valid binding is returned whatever the epoch; lost columns show up in Acquire instead.
        // A failed one is retried only when a column was missing and the layout has changed since.
        if (entry.valid || entry.binding.missingColumn.empty() || layoutEpoch == entry.layoutEpoch) return entry;
        entry.layoutEpoch = layoutEpoch;
        // The column is still absent, so the earlier failure stands until the epoch moves again.
        if (!table.GetColumn(entry.binding.missingColumn.c_str()).data) return entry;
    }
    entry.layoutEpoch = layoutEpoch;
    entry.valid = false;
    entry.binding = {};
    // The tables are listed only when a binding has to be evaluated, not on each frame that finds
    // a settled entry.
    std::vector<Ecs::DoDB::ListedTable> listed = Ecs::DoDB::ListTables();
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [](const Ecs::DoDB::ListedTable& t) { return t.name == kTable; });
    if (it == listed.end()) {
        // The table is not in the list, so nothing was decided and the next call starts over.
        entry.evaluated = false;
        return entry;
    }
    entry.evaluated = true;
    entry.binding = ScriptLaneBinding::Validate(asset.laneColumns, it->columns);
    entry.valid = entry.binding.error.empty();
    // The flag is not reset by a new evaluation, which limits this to one warning per script.
    if (!entry.valid && !entry.warned) {
        entry.warned = true;
        LogWarn("[UiScript] script id " + std::to_string(scriptId) + " (" + ScriptRegistry::PathOf(scriptId) +
                ") is skipped: `" + kTable + "` " + entry.binding.error + ".");
    }
    return entry;
}

ScriptAsset* UiScriptRunSystem::ResolveAsset(uint32_t scriptId) {
    ScriptAsset* asset = assets_.Resolve(scriptId, "[UiScript] script id " + std::to_string(scriptId) +
                                                       " names no asset path, so the UI elements carrying it run "
                                                       "nothing.");
    // Makes room for the script's entry up front, so the resize in BindScript finds nothing to do
    // for this id.
    if (asset && cache_.size() < scriptId) cache_.resize(scriptId);
    return asset;
}

}  // namespace Oskeldar::Quorvane::Systems
