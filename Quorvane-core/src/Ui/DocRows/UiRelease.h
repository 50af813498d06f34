#pragma once
// Collecting a canvas's elements or an element's subtree, and releasing sets of UI
// entities from every UI table and UI side store. Main thread only; the scratch lists are
// process-wide and meaningful during one call.
#include <cstdint>
#include <vector>

#include "Ui/Rows/UiRowCache.h"

namespace Oskeldar::Quorvane::Ui {

struct UiParentRecord {
    uint64_t parent = 0;
    uint64_t row = 0;
    uint64_t entity = 0;
};

struct UiReleaseResult {
    uint32_t released = 0;
    uint64_t rowsRemoved = 0;
    uint32_t tablesCompacted = 0;
};

// The side stores that other parts of the UI own, reached through slots they fill when
// they start; an empty slot forgets nothing, since no such store exists then.
struct UiReleaseSlots {
    // True when the entity has a text input record: fills up to three auxiliary entities
    // (0 for none) and removes the record.
    bool (*takeTextInput)(uint64_t entity, uint64_t auxiliary[3]) = nullptr;
    // Each takes the released entities in ascending order.
    void (*forgetImages)(const std::vector<uint64_t>& ascending) = nullptr;
    void (*forgetVectors)(const std::vector<uint64_t>& ascending) = nullptr;
    void (*forgetModels)(const std::vector<uint64_t>& ascending) = nullptr;
    void (*forgetPaints)(const std::vector<uint64_t>& ascending) = nullptr;
};

namespace UiStore {

void SetReleaseSlots(const UiReleaseSlots& slots);

// Brings the hierarchy up to date, then every UiElement row of the canvas in row order.
void CollectCanvasElements(uint64_t canvas, std::vector<uint64_t>& out);
// The root, then its descendants breadth first through ui_parent; a text input's children
// are its own and are not followed; stops past row count + 1 entities (parent cycles).
void CollectSubtree(uint64_t root, std::vector<uint64_t>& out);
// Every row's {parent, row, entity}, sorted by parent, then row.
const std::vector<UiParentRecord>& SortedParentIndex(const uint64_t* entities, const uint64_t* parents, uint64_t rows);
// Ascending rows of the table whose entity_id is in `ascendingEntities`; false when the
// table is empty, has no entity_id column or no row matched.
bool CollectEntityRows(UiTableName table, const std::vector<uint64_t>& ascendingEntities, std::vector<uint32_t>& out);
// Removes the entities (and the auxiliary entities of text inputs among them) from the
// thirteen UI tables, the text store, the context table, the fragment table, the grid
// track table and the side stores; drops their names unless keepNames; releases their
// handles; marks the span and inline rows changed and bumps the hierarchy generation.
UiReleaseResult ReleaseEntities(const std::vector<uint64_t>& entities, bool keepNames);

}  // namespace UiStore
}  // namespace Oskeldar::Quorvane::Ui
