/*
 * Decides whether a join may go ahead, strips local-only rows out of a table set, and describes
 * tables and a missing camera in readable form. The unsaved-work functions poll registered
 * callbacks, while JoinCheck judges a dirty flag and labels passed to it and polls nothing itself.
 * DropDontReplicateRows picks the rows to lose and hands them to RemoveRows column by column, so a
 * table's columns keep the same row numbering. The source list is the one piece of state that
 * outlives a call here.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Sync/SnapshotTableSet.h"
#include "Sync/SyncSession.h"

namespace Oskeldar::Quorvane::Net {

// The list is built on first use, so code that registers during static initialization in another
// source file still finds it constructed. Callers get the list itself, not a copy, and nothing
// here locks it.
std::vector<UnsavedWorkSource>& UnsavedWork::Sources() {
    static std::vector<UnsavedWorkSource> sources;
    return sources;
}

bool UnsavedWork::AnyDirty() {
    for (const UnsavedWorkSource& s : Sources())
        if (s.is_dirty && s.is_dirty()) return true;
    return false;
}

// Polls the callbacks afresh rather than reusing an AnyDirty result, so the two can disagree if
// work is saved or changed between the calls. A source without a callback counts as having nothing
// unsaved.
std::vector<std::string> UnsavedWork::DirtyLabels() {
    std::vector<std::string> labels;
    for (const UnsavedWorkSource& s : Sources())
        if (s.is_dirty && s.is_dirty()) labels.push_back(s.label);
    return labels;
}

std::string SyncSession::JoinRefusal(const std::vector<std::string>& labels, UnsavedWorkPolicy policy) {
    std::string text = policy == UnsavedWorkPolicy::SaveRequested
                           ? "join refused: a save was requested but this work is STILL unsaved, so the save did not take"
                           : "join refused: the loaded scene has unsaved work a join would discard";
    // The first label follows " -- " and later ones "; ", so labels A and B give "... -- A; B.
    // Save or discard, then reconnect." With no labels the sentence simply closes.
    for (size_t i = 0; i < labels.size(); ++i) text += (i == 0 ? " -- " : "; ") + labels[i];
    return text + ". Save or discard, then reconnect.";
}

JoinDecision SyncSession::JoinCheck(bool dirty, const std::vector<std::string>& labels, UnsavedWorkPolicy policy) {
    JoinDecision d;
    // The labels are recorded before the early return, so a join allowed under Discard still
    // reports which work it throws away.
    d.unsaved_labels = labels;
    if (!dirty || policy == UnsavedWorkPolicy::Discard) return d;
    d.refused = true;
    d.message = JoinRefusal(labels, policy);
    return d;
}

// True when the baseline applied at least one camera table and yet no camera row exists. If none
// of the applied names is a camera table, the result is false even with zero rows.
bool SyncSession::PlayCameraMissing(const std::vector<std::string>& applied, const std::vector<std::string>& camera_tables,
                                    uint64_t camera_rows) {
    if (camera_rows != 0) return false;
    for (const std::string& a : applied)
        if (std::find(camera_tables.begin(), camera_tables.end(), a) != camera_tables.end()) return true;
    return false;
}

// Builds the explanation text and tests nothing; the condition it describes is the one
// PlayCameraMissing evaluates.
std::string SyncSession::CheckPlayCamera() {
    return "The authored play camera (a table carrying `fov` and `view_matrix_0` without `editor_camera`)"
           " has 0 rows after the baseline -- the joined world has no AUTHORED camera, so the Simulation viewport "
           "renders nothing and its metrics.renderables / drawCalls read 0. It keeps presenting the last frame from "
           "before the join, which looks like a working scene that has frozen rather than one that stopped rendering "
           "-- check the counters, not the pixels. The Scene view IS unaffected: the editor's own viewpoint carries "
           "DontReplicate, so a peer's copy is dropped from the baseline before the apply and the local row is in an "
           "archetype the snapshot does not name. This is a fact about the world you joined, not damage the join did: "
           "the peer's scene has no camera to share. Author one (or reload a scene that has one, POST "
           "/scene/load?path=...).";
}

BaselineTableSummary SyncSession::Summarize(const TableSnapshot& table) {
    BaselineTableSummary s;
    s.name = table.name;
    s.rows = table.rows;
    for (size_t i = 0; i < table.columns.size() && i < 32; ++i) s.columns.push_back(table.columns[i].name);
    // Exactly 32 columns is a complete list; from 33 on, the names stop at 32 and this flag says
    // so.
    s.columns_truncated = table.columns.size() > 32;
    for (const ColumnSnapshot& c : table.columns) {
        if (c.name != "entity_id" || c.kind != 0) continue;
        if (c.elem_size == 8) {
            // The sample is bounded by the row count, by 8, and by the whole ids the payload
            // really holds, so a short payload is not read past its end. With 20 rows and 40
            // payload bytes, 5 ids are taken.
            const uint64_t n = std::min<uint64_t>({table.rows, 8, c.payload.size() / 8});
            for (uint64_t r = 0; r < n; ++r) {
                uint64_t id = 0;
                std::memcpy(&id, c.payload.data() + r * 8, 8);
                s.sample_entity_ids.push_back(id);
            }
        }
        // The search ends at the first fixed-size entity_id column, even if its width was not 8
        // and no ids were sampled.
        break;
    }
    return s;
}

// The rows must be ascending and free of duplicates, since both branches rely on that order, and
// new_rows must already be the old count less the removed ones.
void ColumnSnapshot::RemoveRows(ColumnSnapshot& column, const std::vector<uint32_t>& rows, uint64_t new_rows) {
    if (column.kind == 1) {
        std::vector<BlobEntry> kept;
        for (BlobEntry& e : column.entries) {
            const auto below = std::lower_bound(rows.begin(), rows.end(), e.row);
            if (below != rows.end() && *below == e.row) continue;
            // An entry moves down by the number of removed rows before it. With rows 1 and 3
            // removed, the entry for row 4 becomes row 2, while an entry for row 3 was skipped
            // above.
            e.row -= uint32_t(below - rows.begin());
            kept.push_back(std::move(e));
        }
        column.entries = std::move(kept);
    } else if (column.elem_size > 0) {
        std::vector<uint8_t> payload;
        size_t next = 0;
        for (uint64_t r = 0; r < column.rows; ++r) {
            if ((r + 1) * column.elem_size > column.payload.size()) break;
            // The next index walks the removal list in step with r, so one pass over the column is
            // enough and no search is needed.
            if (next < rows.size() && rows[next] == r) {
                ++next;
                continue;
            }
            const uint8_t* cell = column.payload.data() + r * column.elem_size;
            payload.insert(payload.end(), cell, cell + column.elem_size);
        }
        column.payload = std::move(payload);
    }
    column.rows = new_rows;
}

uint32_t SnapshotTableSet::DropDontReplicateRows(SnapshotTableSet& set) {
    uint32_t removed = 0;
    std::vector<TableSnapshot> kept;
    for (TableSnapshot& t : set.tables) {
        const bool editor = std::any_of(t.columns.begin(), t.columns.end(),
                                        [](const ColumnSnapshot& c) { return c.name == "editor_camera"; });
        // A table with an editor_camera column goes as a whole, whatever its tags say, and its
        // rows count as removed.
        if (editor) {
            removed += uint32_t(t.rows);
            continue;
        }
        const auto tags = std::find_if(t.columns.begin(), t.columns.end(),
                                       [](const ColumnSnapshot& c) { return c.name == "tags"; });
        // Without a tags column of the expected shape, covering every row, no row can be judged,
        // so the table is kept unchanged.
        if (tags == t.columns.end() || tags->kind != 0 || tags->col_type != 7 || tags->elem_size != 8 ||
            tags->payload.size() < t.rows * 8) {
            kept.push_back(std::move(t));
            continue;
        }
        // The row list is completed before RemoveRows runs, because that call also rewrites the
        // tags column being read here.
        std::vector<uint32_t> local;
        for (uint64_t r = 0; r < t.rows; ++r)
            if (tags->payload[r * 8] & 0x80) local.push_back(uint32_t(r));
        // This test has to come before the size comparison below: a table with zero rows has an
        // empty list too, and would otherwise match its row count and be dropped.
        if (local.empty()) {
            kept.push_back(std::move(t));
            continue;
        }
        removed += uint32_t(local.size());
        // A table whose rows are all local is left out altogether instead of being kept with zero
        // rows.
        if (local.size() == t.rows) continue;
        const uint64_t remaining = t.rows - local.size();
        for (ColumnSnapshot& c : t.columns) ColumnSnapshot::RemoveRows(c, local, remaining);
        t.rows = remaining;
        kept.push_back(std::move(t));
    }
    set.tables = std::move(kept);
    return removed;
}

}  // namespace Oskeldar::Quorvane::Net
