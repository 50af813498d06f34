#pragma once
// Camera rows read through archetype queries: collection of 2D and 3D camera records,
// the game camera's columns, and per-table camera column lookups. Pointers in the answers
// are valid until their table's layout epoch moves; callers collect again each frame.
//
// Why a second camera layer beside Ecs/CameraQueries.h: this one serves the render layer
// from below the ECS model (cells as stored bits, raw column pointers per table, the
// frame-buffer readiness probe); the ECS one gives scene-side code typed float records.
// The column names are the same in both.
//
// Thread rules: main thread only (the static queries are shared).
#include <cstdint>
#include <vector>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"

namespace Oskeldar::Quorvane::Ecs::DoDB::CameraQueries {

struct Camera2DRecord {
    float posX = 0, posY = 0;
    uint32_t orthoHeight = 0, viewportW = 0, viewportH = 0;  // bits as stored
    float clearR = 0, clearG = 0, clearB = 0;
    uint64_t framebufferHandle = 0;
    uint64_t tags = 0;
    uint32_t tableId = 0;
    uint64_t row = 0;
};

struct Camera3DRecord {
    float fov = 0;
    void* frameBuffer = nullptr;  // null: the default target
    uint32_t viewportW = 0, viewportH = 0, nearPlane = 0, farPlane = 0;  // bits as stored
    alignas(64) float view[16] = {};
    float clearR = 0, clearG = 0, clearB = 0;
    uint64_t tags = 0;
    uint8_t hasEditorFlag = 0;
    uint8_t editorFlag = 0;  // the editor_camera byte at the row (a UINT8 column)
};

struct GameCamera {
    uint64_t* entityId = nullptr;
    uint64_t* tags = nullptr;
    float* pos[3] = {};
    uint64_t posRows = 0;  // 0 unless all three lanes exist
    uint64_t rows = 0;
    uint32_t tableId = 0;
};

struct Camera2DColumns {
    float* pos0 = nullptr;
    float* pos1 = nullptr;
    void* orthoHeight = nullptr;
    void* viewportW = nullptr;
    void* viewportH = nullptr;
    uint64_t* framebufferHandle = nullptr;
    uint64_t rows = 0;
    uint8_t complete = 0;
};

struct GameCameraView {
    float* fov = nullptr;
    void* viewportW = nullptr;
    void* viewportH = nullptr;
    float* view[16] = {};
    float* clear[3] = {};
    uint64_t* framebufferHandle = nullptr;
    uint64_t rows = 0;
    uint32_t tableId = 0;
    uint8_t complete = 0;
};

// Term lists of the camera queries (the camera code builds its queries from these).
// 2D: pos(2), ortho_height, viewport_w, viewport_h, clear_color(3), framebuffer_handle,
// tags [, editor_camera forbidden].
std::vector<QuerySlot> Camera2DSlots(bool forbidEditor);
// 3D: fov, viewport_w, viewport_h, near_plane, far_plane, view_matrix_0..15,
// clear_color(3), framebuffer_handle, tags, editor_camera (forbidden or optional).
std::vector<QuerySlot> Camera3DSlots(bool forbidEditor);

// The frame buffer object a camera row's handle names and whether it is ready to draw
// into; installed by the render layer. The column is a plain number that SQL or a stored
// image can write, so it is never followed as an address: a handle the resolver does not
// know, and every handle while none is installed, names no frame buffer.
using FrameBufferResolver = void* (*)(uint64_t handle, bool* ready);
void SetFrameBufferResolver(FrameBufferResolver resolver);
// The resolved frame buffer, or null.
void* ResolveFrameBuffer(uint64_t handle, bool* ready = nullptr);

void Collect2DCameras(ArchetypeQuery& query, std::vector<Camera2DRecord>& out);
void Collect3DCameras(ArchetypeQuery& query, std::vector<Camera3DRecord>& out);
// The values of 16 consecutive single-column terms at the row (0 for a missing column).
void ViewMatrixAtRow(const QueryBatch& batch, uint64_t row, uint32_t firstTerm, float out[16]);

GameCamera GameCameraQuery();
Camera2DColumns CameraColumnsForTable(uint32_t tableId);
uint8_t GameCameraViewColumns(GameCameraView& out);

}  // namespace Oskeldar::Quorvane::Ecs::DoDB::CameraQueries
