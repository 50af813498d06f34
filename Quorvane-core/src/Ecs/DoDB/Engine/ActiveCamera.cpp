#include "Ecs/DoDB/Engine/ActiveCamera.h"

#include <cstring>

#include "Ecs/DoDB/Engine/CameraQueries.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"

namespace Oskeldar::Quorvane {
namespace {

constexpr uint64_t kActiveCameraTag = 0x100;

int64_t g_cachedRow = -1;
int64_t g_cachedEntity = -1;
int64_t g_lastActiveEntity = -1;
FreeLookAngles g_angles;

using Ecs::DoDB::ArchetypeQuery;
using Ecs::DoDB::QueryBatch;

ArchetypeQuery& ListenerQuery() {
    static ArchetypeQuery q{Ecs::DoDB::QuerySlot{"pos", 3}, Ecs::DoDB::Optional("vel", 3),
                            Ecs::DoDB::QuerySlot{"fov", 1}, Ecs::DoDB::Forbid("editor_camera")};
    return q;
}

}  // namespace

ActiveCamera FindActiveCamera() {
    Ecs::DoDB::CameraQueries::GameCamera g = Ecs::DoDB::CameraQueries::GameCameraQuery();
    if (!g.entityId || !g.tags || g.rows == 0) {
        g_cachedRow = g_cachedEntity = -1;
        return {0, -1};
    }
    const int32_t tag = int32_t(g.tableId);
    if (g_cachedEntity != -1 && g_cachedRow >= 0 && uint64_t(g_cachedRow) < g.rows &&
        int64_t(g.entityId[g_cachedRow]) == g_cachedEntity)
        return {tag, g_cachedRow};
    for (uint64_t r = 0; r < g.rows; ++r)
        if (g.tags[r] & kActiveCameraTag) {
            g_cachedRow = int64_t(r);
            g_cachedEntity = g_lastActiveEntity = int64_t(g.entityId[r]);
            return {tag, g_cachedRow};
        }
    g_cachedRow = g_cachedEntity = -1;
    return {tag, -1};
}

int64_t ActiveCameraRow() { return FindActiveCamera().row; }
int64_t LastActiveCameraEntity() { return g_lastActiveEntity; }

void SetActiveCameraRow(int64_t row) {
    g_cachedRow = row;
    g_cachedEntity = -1;
    if (row == -1) return;
    Ecs::DoDB::CameraQueries::GameCamera g = Ecs::DoDB::CameraQueries::GameCameraQuery();
    if (g.entityId && row >= 0 && uint64_t(row) < g.rows) g_cachedEntity = int64_t(g.entityId[row]);
}

void SetLastActiveCameraEntity(int64_t entity) { g_lastActiveEntity = entity; }

bool TryGetActiveCameraPosition(float& x, float& y, float& z) {
    ActiveCamera a = FindActiveCamera();
    if (a.row < 0) return false;
    Ecs::DoDB::CameraQueries::GameCamera g = Ecs::DoDB::CameraQueries::GameCameraQuery();
    if (uint64_t(a.row) >= g.posRows) return false;
    x = g.pos[0][a.row];
    y = g.pos[1][a.row];
    z = g.pos[2][a.row];
    return true;
}

ActiveCameraStateRecord ActiveCameraState() {
    ActiveCameraStateRecord s;
    ActiveCamera a = FindActiveCamera();
    if (a.row < 0) return s;
    ArchetypeQuery& q = ListenerQuery();
    if (!q.Built()) return s;
    for (const QueryBatch& b : q.Fetch()) {
        if (int32_t(b.tableId) != a.tableTag || uint64_t(a.row) >= b.rows) continue;
        float* lanes[3];
        if (b.Float3Column(0, lanes)) {
            for (int k = 0; k < 3; ++k) s.pos[k] = lanes[k][a.row];
            s.hasPos = true;
        }
        if (b.Float3Column(1, lanes)) {
            for (int k = 0; k < 3; ++k) s.vel[k] = lanes[k][a.row];
            s.hasVel = true;
        }
        break;
    }
    return s;
}

FreeLookAngles GetFreeLookAngles() { return g_angles; }
void SetFreeLookAngles(float pitch, float yaw) {
    g_angles = {};
    g_angles.pitch = pitch;
    g_angles.yaw = yaw;
    g_angles.valid = true;
}
void ResetFreeLookAngles() { g_angles = {}; }

BoundsColumns BindBoundsColumns(const Ecs::DoDB::TableHandle& table) {
    BoundsColumns c;
    static const char* const kNames[7] = {"bsx", "bsy", "bsz", "bsr", "bex", "bey", "bez"};
    void* data[7] = {};
    for (int k = 0; k < 7; ++k) {
        Ecs::DoDB::ColumnView v = table.GetColumnForWriteDirty(kNames[k], &c.dirty[k]);
        data[k] = v.data;
        if (v.data) c.rows = v.rows;
    }
    if (!data[1] || !data[2]) data[0] = nullptr, c.dirty[0] = nullptr;
    c.bsx = static_cast<float*>(data[0]);
    c.bsy = static_cast<float*>(data[1]);
    c.bsz = static_cast<float*>(data[2]);
    c.bsr = static_cast<uint16_t*>(data[3]);
    c.bex = static_cast<uint16_t*>(data[4]);
    c.bey = static_cast<uint16_t*>(data[5]);
    c.bez = static_cast<uint16_t*>(data[6]);
    c.hasExtents = c.bsr && c.bex && c.bey && c.bez;
    return c;
}

BoundsColumns BindBoundsColumnsByName(const char* table) {
    return BindBoundsColumns(Ecs::DoDB::TableHandle::FromName(table));
}

int64_t RecomposeWorldMatricesJob(const DoDBRecomposeArgs* params) {
    if (!params) return -9;
    const DoDBRecomposeArgs copy = *params;
    return dodb_world_matrix_recompose(&copy);
}

const float* LatchListenerSample(ListenerSample& sample, const float pos[3], double time, const float vel[3]) {
    std::memcpy(sample.pos, pos, sizeof sample.pos);
    std::memcpy(sample.vel, vel, sizeof sample.vel);
    sample.time = time;
    sample.valid = true;
    return sample.vel;
}

}  // namespace Oskeldar::Quorvane
