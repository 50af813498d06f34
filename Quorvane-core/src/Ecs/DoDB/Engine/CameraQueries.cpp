/*
 * Collects camera data from ECS tables through archetype queries, either as per-row records or as
 * raw column pointers into one table. The slot builders fix a term order, and the two collectors
 * read columns by those same numeric positions, so a query passed to a collector must have been
 * built from the matching slot list. The column lookups use their own queries, built on first use
 * and kept in function-local statics, with different term positions. The data paths call
 * EnsureRuntime before touching a query and return empty results when it fails. A process-wide
 * resolver, installed separately, turns frame buffer handles into pointers for the 3D collector.
 */
#include "Ecs/DoDB/Engine/CameraQueries.h"

#include <atomic>
#include <cstring>
#include <string>

#include "Ecs/DoDB/Engine/Runtime.h"

namespace Oskeldar::Quorvane::Ecs::DoDB::CameraQueries {

namespace {

// Atomic so that the resolver can be replaced while another thread is resolving a handle; null
// means no handle resolves.
std::atomic<FrameBufferResolver> g_resolver{nullptr};

const char* const kViewMatrix[16] = {"view_matrix_0",  "view_matrix_1",  "view_matrix_2",  "view_matrix_3",
                                     "view_matrix_4",  "view_matrix_5",  "view_matrix_6",  "view_matrix_7",
                                     "view_matrix_8",  "view_matrix_9",  "view_matrix_10", "view_matrix_11",
                                     "view_matrix_12", "view_matrix_13", "view_matrix_14", "view_matrix_15"};

// Copies four bytes unconverted, so the caller gets the stored bit pattern whatever the column's
// element type. Row 3 reads bytes 12 to 15. memcpy avoids alignment and aliasing problems.
uint32_t Bits32(const void* column, uint64_t row) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(column) + row * 4, 4);
    return v;
}

ArchetypeQuery& GameQuery() {
    static ArchetypeQuery q{QuerySlot{"entity_id", 1}, QuerySlot{"tags", 1}, Exact("pos", 3), QuerySlot{"fov", 1},
                            Forbid("editor_camera")};
    return q;
}

// The leading Forbid term takes position 0, so pos is term 1 and framebuffer_handle term 5, the
// indices CameraColumnsForTable uses.
ArchetypeQuery& Columns2DQuery() {
    static ArchetypeQuery q{Forbid("editor_camera"),    QuerySlot{"pos", 2},        QuerySlot{"ortho_height", 1},
                            QuerySlot{"viewport_w", 1}, QuerySlot{"viewport_h", 1}, QuerySlot{"framebuffer_handle", 1}};
    return q;
}

ArchetypeQuery& Columns3DQuery() {
    static ArchetypeQuery q = [] {
        std::vector<QuerySlot> s{Forbid("editor_camera"), QuerySlot{"fov", 1}, QuerySlot{"viewport_w", 1},
                                 QuerySlot{"viewport_h", 1}};
        // Sixteen one-lane terms follow the first four and fill positions 4 to 19, which puts
        // clear_color at 20 and framebuffer_handle at 21. GameCameraViewColumns depends on these
        // numbers.
        for (const char* m : kViewMatrix) s.push_back(QuerySlot{m, 1});
        s.push_back(QuerySlot{"clear_color", 3});
        s.push_back(QuerySlot{"framebuffer_handle", 1});
        return ArchetypeQuery(s.data(), uint32_t(s.size()));
    }();
    return q;
}

}  // namespace

// Collect2DCameras reads terms 0 to 6 in this order. The Forbid term goes last so that adding it
// shifts none of them.
std::vector<QuerySlot> Camera2DSlots(bool forbidEditor) {
    std::vector<QuerySlot> s{QuerySlot{"pos", 2},        QuerySlot{"ortho_height", 1}, QuerySlot{"viewport_w", 1},
                             QuerySlot{"viewport_h", 1}, QuerySlot{"clear_color", 3},  QuerySlot{"framebuffer_handle", 1},
                             QuerySlot{"tags", 1}};
    if (forbidEditor) s.push_back(Forbid("editor_camera"));
    return s;
}

// Terms 0 to 4 are the scalars, 5 to 20 the view matrix, 21 the clear color, 22 the handle and 23
// the tags. Inserting a slot means updating the indices in Collect3DCameras.
std::vector<QuerySlot> Camera3DSlots(bool forbidEditor) {
    std::vector<QuerySlot> s{QuerySlot{"fov", 1}, QuerySlot{"viewport_w", 1}, QuerySlot{"viewport_h", 1},
                             QuerySlot{"near_plane", 1}, QuerySlot{"far_plane", 1}};
    for (const char* m : kViewMatrix) s.push_back(QuerySlot{m, 1});
    s.push_back(QuerySlot{"clear_color", 3});
    s.push_back(QuerySlot{"framebuffer_handle", 1});
    s.push_back(QuerySlot{"tags", 1});
    // Position 24 is filled either way: forbidding drops editor cameras from the match, while the
    // optional term keeps them and lets the collector report the flag.
    s.push_back(forbidEditor ? Forbid("editor_camera") : Optional("editor_camera", 1));
    return s;
}

void SetFrameBufferResolver(FrameBufferResolver resolver) { g_resolver.store(resolver); }

// Handle 0 or a missing resolver gives null and not ready. A non-null frame can still come back
// with ready false, so callers must check both; ready itself may be null.
void* ResolveFrameBuffer(uint64_t handle, bool* ready) {
    bool ok = false;
    // Loaded once so that the null test and the call use the same pointer even if
    // SetFrameBufferResolver runs in between.
    FrameBufferResolver resolver = g_resolver.load();
    void* frame = handle != 0 && resolver ? resolver(handle, &ok) : nullptr;
    if (ready) *ready = frame != nullptr && ok;
    return frame;
}

// Expects sixteen consecutive terms starting at firstTerm; an absent column yields 0 for that
// element.
void ViewMatrixAtRow(const QueryBatch& batch, uint64_t row, uint32_t firstTerm, float out[16]) {
    for (uint32_t k = 0; k < 16; ++k) {
        const auto* c = static_cast<const float*>(batch.Column(firstTerm + k));
        out[k] = c ? c[row] : 0.0f;
    }
}

void Collect2DCameras(ArchetypeQuery& query, std::vector<Camera2DRecord>& out) {
    out.clear();
    if (!EnsureRuntime() || !query.Built()) return;
    for (const QueryBatch& b : query.Fetch()) {
        auto* p0 = static_cast<const float*>(b.Column(0, 0));
        auto* p1 = static_cast<const float*>(b.Column(0, 1));
        const void* ortho = b.Column(1);
        const void* vw = b.Column(2);
        const void* vh = b.Column(3);
        auto* cr = static_cast<const float*>(b.Column(4, 0));
        auto* cg = static_cast<const float*>(b.Column(4, 1));
        auto* cb = static_cast<const float*>(b.Column(4, 2));
        auto* fb = static_cast<const uint64_t*>(b.Column(5));
        auto* tags = static_cast<const uint64_t*>(b.Column(6));
        // A batch lacking one of these columns is skipped whole, tags included, unlike in the 3D
        // collector.
        if (!p0 || !p1 || !ortho || !vw || !vh || !cr || !cg || !cb || !fb || !tags || b.rows == 0) continue;
        for (uint64_t r = 0; r < b.rows; ++r) {
            Camera2DRecord c;
            c.posX = p0[r];
            c.posY = p1[r];
            c.orthoHeight = Bits32(ortho, r);
            c.viewportW = Bits32(vw, r);
            c.viewportH = Bits32(vh, r);
            c.clearR = cr[r];
            c.clearG = cg[r];
            c.clearB = cb[r];
            c.framebufferHandle = fb[r];
            c.tags = tags[r];
            c.tableId = b.tableId;
            c.row = r;
            out.push_back(c);
        }
    }
}

void Collect3DCameras(ArchetypeQuery& query, std::vector<Camera3DRecord>& out) {
    out.clear();
    if (!EnsureRuntime() || !query.Built()) return;
    for (const QueryBatch& b : query.Fetch()) {
        auto* fov = static_cast<const float*>(b.Column(0));
        const void* vw = b.Column(1);
        const void* vh = b.Column(2);
        const void* nearP = b.Column(3);
        const void* farP = b.Column(4);
        auto* cr = static_cast<const float*>(b.Column(21, 0));
        auto* cg = static_cast<const float*>(b.Column(21, 1));
        auto* cb = static_cast<const float*>(b.Column(21, 2));
        auto* fb = static_cast<const uint64_t*>(b.Column(22));
        auto* tags = static_cast<const uint64_t*>(b.Column(23));
        auto* editor = static_cast<const uint8_t*>(b.Column(24));
        if (!fov || !vw || !vh || !nearP || !farP || !cr || !cg || !cb || !fb || b.rows == 0) continue;
        for (uint64_t r = 0; r < b.rows; ++r) {
            bool ready = false;
            void* frame = ResolveFrameBuffer(fb[r], &ready);
            // A null frame does not skip the row: a camera with handle 0 is still recorded, with a
            // null frameBuffer.
            if (frame && !ready) continue;  // its frame buffer is not ready yet
            Camera3DRecord c;
            c.fov = fov[r];
            c.frameBuffer = frame;
            c.viewportW = Bits32(vw, r);
            c.viewportH = Bits32(vh, r);
            c.nearPlane = Bits32(nearP, r);
            c.farPlane = Bits32(farP, r);
            // The matrix starts at term 5 here because near_plane and far_plane precede it,
            // whereas Columns3DQuery starts it at 4.
            ViewMatrixAtRow(b, r, 5, c.view);
            c.clearR = cr[r];
            c.clearG = cg[r];
            c.clearB = cb[r];
            // Tags are optional here and default to 0.
            c.tags = tags ? tags[r] : 0;
            // Presence and value are kept apart, so a camera whose flag is 0 differs from one
            // without the column.
            c.hasEditorFlag = editor ? 1 : 0;
            c.editorFlag = editor ? editor[r] : 0;
            out.push_back(c);
        }
    }
}

GameCamera GameCameraQuery() {
    GameCamera g;
    if (!EnsureRuntime()) return g;
    ArchetypeQuery& q = GameQuery();
    if (!q.Built()) return g;
    const QueryBatch* best = nullptr;
    // The lowest table id wins, whatever order the batches arrive in: ids 9, 4, 7 select 4. best
    // points into the fetched range, which must outlive the loop.
    for (const QueryBatch& b : q.Fetch())
        if (!best || b.tableId < best->tableId) best = &b;
    if (!best || !best->Column(0) || !best->Column(1)) return g;
    g.entityId = static_cast<uint64_t*>(best->Column(0));
    g.tags = static_cast<uint64_t*>(best->Column(1));
    for (uint32_t l = 0; l < 3; ++l) g.pos[l] = static_cast<float*>(best->Column(2, l));
    // posRows drops to 0 when a position lane is missing, while rows keeps the table's count, so
    // position loops should be bounded by posRows.
    g.posRows = (g.pos[0] && g.pos[1] && g.pos[2]) ? best->rows : 0;
    g.rows = best->rows;
    g.tableId = best->tableId;
    return g;
}

Camera2DColumns CameraColumnsForTable(uint32_t tableId) {
    Camera2DColumns c;
    if (!EnsureRuntime()) return c;
    ArchetypeQuery& q = Columns2DQuery();
    if (!q.Built()) return c;
    for (const QueryBatch& b : q.Fetch()) {
        if (b.tableId != tableId) continue;
        c.pos0 = static_cast<float*>(b.Column(1, 0));
        c.pos1 = static_cast<float*>(b.Column(1, 1));
        c.orthoHeight = b.Column(2);
        c.viewportW = b.Column(3);
        c.viewportH = b.Column(4);
        c.framebufferHandle = static_cast<uint64_t*>(b.Column(5));
        c.rows = b.rows;
        // Pointers are filled in even when some are null; complete tells the caller whether the
        // whole set is usable.
        c.complete = (c.pos0 && c.pos1 && c.orthoHeight && c.viewportW && c.viewportH && c.framebufferHandle) ? 1 : 0;
        break;
    }
    return c;
}

uint8_t GameCameraViewColumns(GameCameraView& out) {
    // Reset first so that an early return leaves no pointers from a previous call.
    out = GameCameraView{};
    GameCamera g = GameCameraQuery();
    // A non-null entityId also implies that EnsureRuntime succeeded, so it is not called again.
    if (!g.entityId || !g.tags) return 0;
    ArchetypeQuery& q = Columns3DQuery();
    if (!q.Built()) return 0;
    for (const QueryBatch& b : q.Fetch()) {
        // Matching on the table id keeps these columns row-aligned with those GameCameraQuery
        // chose; if no batch matches, the pointers stay reset.
        if (b.tableId != g.tableId) continue;
        out.fov = static_cast<float*>(b.Column(1));
        out.viewportW = b.Column(2);
        out.viewportH = b.Column(3);
        for (uint32_t k = 0; k < 16; ++k) out.view[k] = static_cast<float*>(b.Column(4 + k));
        for (uint32_t l = 0; l < 3; ++l) out.clear[l] = static_cast<float*>(b.Column(20, l));
        out.framebufferHandle = static_cast<uint64_t*>(b.Column(21));
        out.rows = b.rows;
        out.tableId = b.tableId;
        out.complete = (out.fov && out.viewportW && out.viewportH && out.clear[0] && out.clear[1] && out.clear[2] &&
                        out.framebufferHandle && out.view[15])
                           ? 1
                           : 0;
        break;
    }
    return out.complete;
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB::CameraQueries
