#pragma once
// The host's note of the active game camera (its row and entity, -1 for none) and the
// free-look camera's angles. Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane {

struct FreeLookAngles {
    float pitch = 0;
    float yaw = 0;
    bool valid = false;
};

int64_t ActiveCameraRow();
int64_t LastActiveCameraEntity();
// Forgets the entity with the row: a row names another entity once rows move.
void SetActiveCameraRow(int64_t row);
void SetLastActiveCameraEntity(int64_t entity);

FreeLookAngles GetFreeLookAngles();
void SetFreeLookAngles(float pitch, float yaw);
void ResetFreeLookAngles();

}  // namespace Oskeldar::Quorvane
