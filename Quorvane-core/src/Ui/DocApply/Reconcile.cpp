// Reconcile by name: an element whose name already exists under the canvas keeps its
// entity and has its rows rewritten, a new name gets a new entity, and a name the
// document no longer holds loses its entity. It refuses before it touches the store when
// the names do not fit; when the store refuses something later, the canvas tree is put
// back from the snapshot taken before the first change. Deletions come last, so a
// refused document never deletes. New names are staged and committed in bulk as a fresh
// spawn's elements are, after the kept ones are written. A kept element whose rows already
// hold its declaration is not written at all.
#include <algorithm>
#include <iterator>
#include <optional>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/DocValues.h"
#include "Ui/DocApply/UiDocApply.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/DocRows/UiRelease.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/FontLoad/FallbackChains.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/RichRows/UiRichRowsCommon.h"
#include "Ui/RowReads/UiRowReads.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

std::string NameOrFallback(uint64_t entity) {
    std::string name = EntityRegistry::Instance().NameOf(entity);
    return name.empty() ? "Element" + std::to_string(entity) : name;
}

UiDocInventory Inventory(uint64_t canvas, const std::string& canvasName) {
    UiDocInventory inv;
    if (canvas == 0) return inv;
    std::vector<uint64_t> tree;
    UiStore::CollectSubtree(canvas, tree);
    for (size_t i = 0; i < tree.size(); ++i) {
        const uint64_t e = tree[i];
        UiDocSceneEntity r;
        uint8_t unnamed = 0;
        if (i == 0) {
            r.name = canvasName;
            r.is_canvas = 1;
        } else {
            r.name = EntityRegistry::Instance().NameOf(e);
            if (r.name.empty()) {
                r.name = "Element" + std::to_string(e);
                unnamed = 1;
            }
            const uint64_t parent = UiStore::GetElementParent(e);
            r.parent_name = parent == 0 || parent == canvas ? canvasName : NameOrFallback(parent);
        }
        inv.byName.emplace(r.name, e);
        inv.records.push_back(std::move(r));
        inv.entities.push_back(e);
        inv.unnamed.push_back(unnamed);
    }
    return inv;
}

uint64_t InventoryFind(const UiDocInventory& inv, const std::string& name) {
    const auto it = inv.byName.find(name);
    return it == inv.byName.end() ? 0 : it->second;
}

uint64_t InventoryEntity(const UiDocInventory& inv, const UiDocNameAction& a) {
    if (a.scene >= 0 && size_t(a.scene) < inv.entities.size() && inv.records[size_t(a.scene)].name == a.name)
        return inv.entities[size_t(a.scene)];
    return InventoryFind(inv, a.name);
}

bool CheckForeignNames(const UiDocParse& doc, const UiDocNamePlan& plan, UiDocApplyResult& result) {
    for (const UiDocNameAction& a : plan.actions) {
        if (a.action != UiDocNameAction::kSpawn) continue;
        if (EntityRegistry::Instance().FindByName(a.name) == 0) continue;
        result.message = "'" + a.name + "' already names an entity in the scene that this canvas does not own";
        result.line = a.index >= 0 ? doc.declarations[size_t(a.index)].line : 0;
        return true;
    }
    return false;
}

uint64_t SpawnCanvas(const UiDocDecl& decl) {
    const uint64_t e = AllocateEntityId1();
    if (e == 0 || UiStore::SpawnCanvasRow(e, CanvasValues(decl.canvas), 1) < 0) return 0;
    EntityRegistry::Instance().SetName(e, decl.name);
    UiDirtyCanvases::Mark(e);
    return e;
}

void RollBack(uint64_t canvas, UiDocApplyResult& result, std::string message, uint32_t line) {
    RestoreCanvas(canvas, result.before, result.warnings);
    result.spawnedNames.clear();
    result.updatedNames.clear();
    result.deletedNames.clear();
    result.after.clear();
    result.spawnedCount = 0;
    result.deletedCount = 0;
    result.ok = false;
    result.canvas = 0;
    result.message = std::move(message);
    result.line = line;
    result.rolledBack = true;
}

constexpr uint32_t kDeclAhead = 2;

void Prefetch(const UiDocDecl& d) {
    const char* at = reinterpret_cast<const char*>(&d);
    for (size_t line = 0; line < sizeof d; line += 64) __builtin_prefetch(at + line);
}

UiDocApplyResult Reconcile(const UiDocParse& doc, uint64_t canvas, bool capture, UiDocApplyResult result) {
    const UiDocDecl& canvasDecl = doc.declarations[0];
    const UiDocInventory inventory = Inventory(canvas, canvasDecl.name);
    const UiDocNamePlan plan = ReconcileNames(doc.declarations, inventory.records);
    if (plan.refused) {
        result.message = plan.message;
        result.line = plan.line;
        return result;
    }
    result.warnings.insert(result.warnings.end(), plan.warnings.begin(), plan.warnings.end());
    // Entity ids are handed out in blocks, so a canvas's tree mostly spans a short range:
    // one pass over each table then says which rows its elements have, and keeps them for
    // the reads up to the first write (the paragraph cases the font loader is told, the
    // comparisons), which then search for none.
    UiStore::RowPresence presence;
    bool present = false;
    if (inventory.entities.size() > 1) {
        const auto [low, high] = std::minmax_element(inventory.entities.begin() + 1, inventory.entities.end());
        const uint64_t span = *high - *low + 1;
        UiTableName tables[std::size(kKeptTables) + 1];
        std::copy(std::begin(kKeptTables), std::end(kKeptTables), tables);
        tables[std::size(kKeptTables)] = UiTables::kElement;
        if (span <= 4 * inventory.entities.size() + 1024)
            present = presence.Build(*low, span, tables, uint32_t(std::size(tables)));
    }
    std::optional<UiStore::RowPresence::Use> rows;
    if (present) rows.emplace(presence);
    LoadFontFaces(doc, result.warnings);
    std::vector<uint32_t> words;
    for (const UiDocDecl& d : doc.declarations)
        if (d.has_text && FontFallback::MayNeedFallback(d.text.data(), d.text.size()))
            FontFallback::CollectCodepoints(d.text, words, LanguageBits(d.lang));
    if (!words.empty()) FontFallback::NoteMissingGlyphs(words.data(), words.size());
    if (CheckForeignNames(doc, plan, result)) return result;

    UiDocFacts facts;
    JobScheduler::Wait(SubmitShape(doc, facts));  // with the depths the staged spawn records

    // Kept elements are compared with their rows before anything is written: one that
    // already holds its declaration is skipped, and the snapshot a rollback needs is taken
    // only when something is going to change.
    std::vector<uint64_t> kept(doc.declarations.size(), 0);
    std::vector<uint8_t> holds(doc.declarations.size(), 0);
    // Kept elements whose write the layout sees through dirty bits (or not at all): their
    // writes measure only their own nodes again, not the whole canvas.
    std::vector<uint8_t> layoutHolds(doc.declarations.size(), 0);
    bool changes = canvas == 0 || !UiStore::CanvasRowHolds(canvas, canvasDecl.canvas);
    std::vector<FamilyCacheEntry> families;
    for (const UiDocNameAction& a : plan.actions) {
        if (a.action != UiDocNameAction::kUpdate) {
            changes = true;
            continue;
        }
        const uint32_t i = uint32_t(a.index);
        // A declaration is large and the comparison reads all over it: the next ones are
        // fetched while this one is compared.
        if (i + kDeclAhead < doc.declarations.size()) Prefetch(doc.declarations[i + kDeclAhead]);
        const UiDocDecl& d = doc.declarations[i];
        if (d.is_canvas) continue;
        const uint64_t e = InventoryEntity(inventory, a);
        kept[i] = e;
        const uint64_t parent = d.parent == 0 ? canvas : d.parent < i ? kept[d.parent] : 0;
        std::vector<UiDocWarning> seen;
        const uint16_t tables = e == 0 ? 0 : present ? presence.Of(e) : KeptTablesOf(e);
        // An element listed under its fallback name is given its name by the write.
        const bool named = a.scene >= 0 && size_t(a.scene) < inventory.unnamed.size() && !inventory.unnamed[size_t(a.scene)];
        if (e != 0 && named && KeptElementHolds(e, parent, tables, doc, i, facts, families, seen)) {
            holds[i] = 1;
            result.warnings.insert(result.warnings.end(), seen.begin(), seen.end());
        } else {
            changes = true;
            if (e != 0 && named) layoutHolds[i] = KeptLayoutHolds(e, parent, tables, doc, i, facts, families);
        }
    }
    rows.reset();  // writes follow
    bool captured = false;
    const auto snapshot = [&] {
        if (!captured && canvas != 0 && UiStore::HasUiCanvas(canvas)) CaptureCanvas(canvas, result.before);
        captured = true;
    };
    if (capture || changes) snapshot();

    std::vector<uint64_t> entities(doc.declarations.size(), 0);
    std::vector<uint64_t> doomed;
    std::vector<uint32_t> spawn;  // new elements: staged and committed in bulk after the walk
    bool createdCanvas = false;
    bool elementsWritten = false;

    for (const UiDocNameAction& a : plan.actions) {
        if (a.action == UiDocNameAction::kDelete) {
            if (const uint64_t e = InventoryEntity(inventory, a)) {
                doomed.push_back(e);
                result.deletedNames.push_back(a.name);
            }
            continue;
        }
        const uint32_t i = uint32_t(a.index);
        const UiDocDecl& d = doc.declarations[i];
        if (d.is_canvas) {
            if (canvas != 0) {
                if (!UiStore::CanvasRowHolds(canvas, d.canvas)) UiStore::WriteCanvasRow(canvas, d.canvas);
                result.updatedNames.push_back(d.name);
            } else {
                canvas = SpawnCanvas(d);
                if (canvas == 0) {
                    RollBack(0, result, "the store refused a UiCanvas row for '" + d.name + "'", d.line);
                    return result;
                }
                createdCanvas = true;
                result.spawnedNames.push_back(d.name);
            }
            entities[i] = canvas;
            continue;
        }
        const uint64_t parent = d.parent == 0 ? canvas : d.parent < i ? entities[d.parent] : 0;
        if (parent == 0) {
            snapshot();
            RollBack(canvas, result, "'" + d.name + "' has no live parent to attach to", d.line);
            return result;
        }
        uint64_t e = 0;
        std::optional<UiStore::NarrowLayoutMarks> narrow;
        if (a.action == UiDocNameAction::kUpdate && holds[i]) {
            entities[i] = kept[i];
            result.updatedNames.push_back(d.name);
            continue;
        }
        if (a.action == UiDocNameAction::kUpdate) {
            e = kept[i];
            if (e == 0 || !UiStore::HasUiElement(e)) {
                snapshot();
                RollBack(canvas, result, "'" + d.name + "' names an entity that is not a UiElement", d.line);
                return result;
            }
            if (!layoutHolds[i]) elementsWritten = true;
            narrow.emplace(layoutHolds[i] != 0);  // through WriteElement below
            if (UiStore::GetElementParent(e) != parent) UiStore::WriteElementColumn(e, "ui_parent", &parent, 8);
            UiDocDecl placement = d;
            placement.sprite = ElementValues(d, e).sprite;
            UiStore::WriteElementRow(e, placement);
            // An element listed under its fallback name keeps no name of its own until now.
            if (EntityRegistry::Instance().NameOf(e) != d.name) EntityRegistry::Instance().SetName(e, d.name);
            result.updatedNames.push_back(d.name);
        } else {
            e = AllocateEntityId1();
            if (e == 0) {
                snapshot();
                RollBack(canvas, result, "the store refused a UiElement row for '" + d.name + "'", d.line);
                return result;
            }
            result.spawnedNames.push_back(d.name);
            spawn.push_back(i);
            entities[i] = e;
            continue;
        }
        WriteElement(e, doc, i, facts, result.warnings);
        entities[i] = e;
    }
    if (!SpawnStaged(doc, std::move(facts), entities, spawn, result.warnings)) {
        const UiDocDecl& first = doc.declarations[spawn.front()];
        snapshot();
        RollBack(canvas, result, "the store refused a UiElement row for '" + first.name + "'", first.line);
        return result;
    }
    if (!doomed.empty()) UiStore::ReleaseEntities(doomed, false);
    result.spawnedCount = int32_t(result.spawnedNames.size()) - (createdCanvas ? 1 : 0);
    result.deletedCount = uint32_t(result.deletedNames.size());
    // A document that changed only its canvas row (a resized window's page) leaves the mark
    // to that row's writer, which knows whether the layout reads what changed.
    const bool structure = createdCanvas || elementsWritten || !spawn.empty() || !doomed.empty();
    FinishApply(doc, entities, canvas, capture, result, structure || !changes);
    return result;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
