#include "Host/ActiveCamera.h"

namespace Oskeldar::Quorvane {
namespace {
int64_t g_row = -1;
int64_t g_entity = -1;
FreeLookAngles g_angles;
}  // namespace

int64_t ActiveCameraRow() { return g_row; }
int64_t LastActiveCameraEntity() { return g_entity; }
void SetActiveCameraRow(int64_t row) {
    g_row = row;
    g_entity = -1;
}
void SetLastActiveCameraEntity(int64_t entity) { g_entity = entity; }

FreeLookAngles GetFreeLookAngles() { return g_angles; }
void SetFreeLookAngles(float pitch, float yaw) { g_angles = {pitch, yaw, true}; }
void ResetFreeLookAngles() { g_angles = {}; }

}  // namespace Oskeldar::Quorvane
