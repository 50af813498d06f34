#include "Ecs/CameraQueries.h"

#include <cstring>

namespace Oskeldar::Quorvane::Ecs {

using DoDB::ArchetypeQuery;
using DoDB::Exact;
using DoDB::Forbid;
using DoDB::QueryBatch;
using DoDB::QuerySlot;

namespace {

const char* const kViewMatrix[16] = {
    "view_matrix_0", "view_matrix_1", "view_matrix_2",  "view_matrix_3",  "view_matrix_4",  "view_matrix_5",
    "view_matrix_6", "view_matrix_7", "view_matrix_8",  "view_matrix_9",  "view_matrix_10", "view_matrix_11",
    "view_matrix_12", "view_matrix_13", "view_matrix_14", "view_matrix_15",
};

ArchetypeQuery Build(const CameraQueries::Slots& slots) { return ArchetypeQuery(slots.data(), uint32_t(slots.size())); }

template <typename T>
T Read(const void* column, uint64_t row) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(column) + row * sizeof(T), sizeof(T));
    return v;
}

// 2D slot order: pos(2) ortho_height viewport_w viewport_h clear_color(3) framebuffer_handle tags
void Fill2D(ArchetypeQuery& q, std::vector<Camera2DRecord>& out) {
    out.clear();
    if (!q.Built()) return;
    for (const QueryBatch& b : q.Fetch()) {
        const void* c[10] = {b.Column(0, 0), b.Column(0, 1), b.Column(1), b.Column(2), b.Column(3),
                             b.Column(4, 0), b.Column(4, 1), b.Column(4, 2), b.Column(5), b.Column(6)};
        bool complete = true;
        for (const void* p : c) complete = complete && p;
        if (!complete) continue;
        for (uint64_t r = 0; r < b.rows; ++r) {
            Camera2DRecord rec{};
            rec.pos[0] = Read<float>(c[0], r);
            rec.pos[1] = Read<float>(c[1], r);
            rec.orthoHeight = Read<float>(c[2], r);
            rec.viewportW = Read<float>(c[3], r);
            rec.viewportH = Read<float>(c[4], r);
            for (int i = 0; i < 3; ++i) rec.clearColor[i] = Read<float>(c[5 + i], r);
            rec.framebufferHandle = Read<uint64_t>(c[8], r);
            rec.tags = Read<uint64_t>(c[9], r);
            rec.tableId = b.tableId;
            rec.row = r;
            out.push_back(rec);
        }
    }
}

}  // namespace

CameraQueries::Slots CameraQueries::Camera2DColumns(bool excludeEditor) {
    Slots s = {Exact("pos", 2),        Exact("ortho_height", 1), Exact("viewport_w", 1),
               Exact("viewport_h", 1), Exact("clear_color", 3),  Exact("framebuffer_handle", 1),
               Exact("tags", 1)};
    if (excludeEditor) s.push_back(Forbid("editor_camera"));
    return s;
}

CameraQueries::Slots CameraQueries::Camera3DColumns(bool excludeEditor) {
    Slots s = {Exact("fov", 1), Exact("viewport_w", 1), Exact("viewport_h", 1), Exact("near_plane", 1),
               Exact("far_plane", 1)};
    for (const char* m : kViewMatrix) s.push_back(Exact(m, 1));
    s.push_back(Exact("clear_color", 3));
    s.push_back(Exact("framebuffer_handle", 1));
    s.push_back(Exact("tags", 1));
    s.push_back(excludeEditor ? Forbid("editor_camera") : DoDB::Optional("editor_camera", 1, true));
    return s;
}

CameraQueries::Slots CameraQueries::CameraTableColumns2D(bool requireEditor) {
    return {requireEditor ? Exact("editor_camera", 1) : Forbid("editor_camera"),
            Exact("pos", 2),
            Exact("ortho_height", 1),
            Exact("viewport_w", 1),
            Exact("viewport_h", 1),
            Exact("framebuffer_handle", 1)};
}

CameraQueries::Slots CameraQueries::CameraTableColumns3D(bool requireEditor) {
    Slots s = {requireEditor ? Exact("editor_camera", 1) : Forbid("editor_camera"), Exact("fov", 1),
               Exact("viewport_w", 1), Exact("viewport_h", 1)};
    for (const char* m : kViewMatrix) s.push_back(Exact(m, 1));
    s.push_back(Exact("clear_color", 3));
    s.push_back(Exact("framebuffer_handle", 1));
    return s;
}

void CameraQueries::FetchCamera2DRecords(ArchetypeQuery& query, std::vector<Camera2DRecord>& out) {
    Fill2D(query, out);
}

// 3D slot order: fov viewport_w viewport_h near far view_matrix_0..15 clear_color(3)
// framebuffer_handle tags editor_camera
void CameraQueries::FetchCamera3DRecords(ArchetypeQuery& q, std::vector<Camera3DRecord>& out) {
    out.clear();
    if (!q.Built()) return;
    for (const QueryBatch& b : q.Fetch()) {
        const void* scalar[5] = {b.Column(0), b.Column(1), b.Column(2), b.Column(3), b.Column(4)};
        const void* view[16];
        bool complete = true;
        for (const void* p : scalar) complete = complete && p;
        for (uint32_t i = 0; i < 16; ++i) complete = complete && (view[i] = b.Column(5 + i)) != nullptr;
        const void* clear[3] = {b.Column(21, 0), b.Column(21, 1), b.Column(21, 2)};
        for (const void* p : clear) complete = complete && p;
        const void* framebuffer = b.Column(22);
        const void* tags = b.Column(23);
        complete = complete && framebuffer && tags;
        if (!complete) continue;
        const void* editor = b.Column(24);
        for (uint64_t r = 0; r < b.rows; ++r) {
            Camera3DRecord rec{};
            rec.fov = Read<float>(scalar[0], r);
            rec.viewportW = Read<float>(scalar[1], r);
            rec.viewportH = Read<float>(scalar[2], r);
            rec.nearPlane = Read<float>(scalar[3], r);
            rec.farPlane = Read<float>(scalar[4], r);
            for (int i = 0; i < 16; ++i) rec.view[i] = Read<float>(view[i], r);
            for (int i = 0; i < 3; ++i) rec.clearColor[i] = Read<float>(clear[i], r);
            rec.framebufferHandle = Read<uint64_t>(framebuffer, r);
            rec.tags = Read<uint64_t>(tags, r);
            rec.hasEditorColumn = editor ? 1 : 0;
            rec.editorCamera = editor ? Read<uint8_t>(editor, r) : 0;
            out.push_back(rec);
        }
    }
}

const std::vector<Camera2DRecord>& CameraQueries::GameCameras2D() {
    static ArchetypeQuery query = Build(Camera2DColumns(true));
    static std::vector<Camera2DRecord> list;
    Fill2D(query, list);
    return list;
}

const std::vector<Camera2DRecord>& CameraQueries::AllCameras2D() {
    static ArchetypeQuery query = Build(Camera2DColumns(false));
    static std::vector<Camera2DRecord> list;
    Fill2D(query, list);
    return list;
}

const std::vector<Camera3DRecord>& CameraQueries::Cameras3D() {
    static ArchetypeQuery query = Build(Camera3DColumns(false));
    static std::vector<Camera3DRecord> list;
    FetchCamera3DRecords(query, list);
    return list;
}

ArchetypeQuery& CameraQueries::GameCamera3DQuery() {
    static ArchetypeQuery query{Exact("fov", 1), Exact("view_matrix_0", 1), Forbid("editor_camera")};
    return query;
}

uint64_t CameraQueries::GameCamera3DRowCount() {
    ArchetypeQuery& q = GameCamera3DQuery();
    if (!q.Built()) return 0;
    uint64_t total = 0;
    for (const QueryBatch& b : q.Fetch()) total += b.rows;
    return total;
}

std::vector<std::string> CameraQueries::GameCamera3DTableNames() {
    std::vector<std::string> names;
    ArchetypeQuery& q = GameCamera3DQuery();
    if (!q.Built()) return names;
    for (const QueryBatch& b : q.Fetch()) names.emplace_back(b.tableName);
    return names;
}

}  // namespace Oskeldar::Quorvane::Ecs
