#pragma once
// Camera queries: a camera is a DoDB row with a known set of columns. These are the
// column sets, as ArchetypeQuery slot lists, and the shared lazily built queries through
// which renderers, the UI and the shell find 2D and 3D cameras.
//
// Why two camera layers: this one is the typed view for scene-side code (every 4-byte
// cell read as a float, exact-arity slots, records a caller keeps). The DoDB engine
// layer (Ecs/DoDB/Engine/CameraQueries.h) sits below the ECS model, next to the store
// and the render device: it hands the render layer cells as stored bits and raw column
// pointers per table and asks the device whether a camera's frame buffer is ready. The
// column names are the same in both; a change to a camera's columns changes both.
//
// Thread rules: main thread only (the static queries and lists are shared).
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/DoDB/Query/ArchetypeQuery.h"

namespace Oskeldar::Quorvane::Ecs {

struct Camera2DRecord {
    float pos[2];
    float orthoHeight;
    float viewportW;
    float viewportH;
    float clearColor[3];
    uint64_t framebufferHandle;
    uint64_t tags;
    uint32_t tableId;
    uint64_t row;
};

struct Camera3DRecord {
    float fov;
    uint64_t framebufferHandle;
    float viewportW;
    float viewportH;
    float nearPlane;
    float farPlane;
    float view[16];
    float clearColor[3];
    uint64_t tags;
    uint8_t hasEditorColumn;
    uint8_t editorCamera;
};

class CameraQueries {
public:
    using Slots = std::vector<DoDB::QuerySlot>;
    static Slots Camera2DColumns(bool excludeEditor);
    static Slots Camera3DColumns(bool excludeEditor);
    static Slots CameraTableColumns2D(bool requireEditor);
    static Slots CameraTableColumns3D(bool requireEditor);

    static const std::vector<Camera2DRecord>& GameCameras2D();
    static const std::vector<Camera2DRecord>& AllCameras2D();
    static const std::vector<Camera3DRecord>& Cameras3D();
    static uint64_t GameCamera3DRowCount();
    static std::vector<std::string> GameCamera3DTableNames();
    static DoDB::ArchetypeQuery& GameCamera3DQuery();

    // The record fills behind the lists (query built from the matching column set).
    static void FetchCamera2DRecords(DoDB::ArchetypeQuery& query, std::vector<Camera2DRecord>& out);
    static void FetchCamera3DRecords(DoDB::ArchetypeQuery& query, std::vector<Camera3DRecord>& out);
};

}  // namespace Oskeldar::Quorvane::Ecs
