#pragma once
// Process-wide services engine systems share: which camera row is the active game camera
// (cached across frames by its entity id, since rows move when others are deleted), its
// position and velocity for the audio listener, the free-look camera's angles, the
// bounding-volume columns of a table, the job entry of world-matrix recomposition and the
// listener latch's sample.
//
// Main thread only, except RecomposeWorldMatricesJob (any job worker, disjoint rows) and
// LatchListenerSample (the latch thread, on its own sample).
#include <cstdint>

#include "Ecs/DoDB/Engine/TableHandle.h"

struct DoDBRecomposeArgs;

namespace Oskeldar::Quorvane {

struct ActiveCamera {
    int32_t tableTag = 0;  // table of the game-camera batch
    int64_t row = -1;
};

struct ActiveCameraStateRecord {
    float pos[3] = {};
    float vel[3] = {};
    bool hasPos = false;
    bool hasVel = false;
};

struct FreeLookAngles {
    float pitch = 0;  // degrees, clamped to +-89 by the free-look system
    float yaw = 0;
    bool valid = false;
    uint8_t extra[3] = {};  // cleared on every set and reset
};

// First row of the game-camera batch whose tags have bit 0x100, kept while its row holds
// the same entity.
ActiveCamera FindActiveCamera();
int64_t ActiveCameraRow();
int64_t LastActiveCameraEntity();
// Caches the row with the entity now at it (none for -1 or a row outside the table).
void SetActiveCameraRow(int64_t row);
void SetLastActiveCameraEntity(int64_t entity);
bool TryGetActiveCameraPosition(float& x, float& y, float& z);
ActiveCameraStateRecord ActiveCameraState();

FreeLookAngles GetFreeLookAngles();
void SetFreeLookAngles(float pitch, float yaw);
void ResetFreeLookAngles();

// Writable views with dirty bitmaps; a missing column stays null. Without "bsy" or "bsz"
// the centre is unusable, so "bsx" is dropped too.
struct BoundsColumns {
    float* bsx = nullptr;
    float* bsy = nullptr;
    float* bsz = nullptr;
    uint16_t* bsr = nullptr;
    uint16_t* bex = nullptr;
    uint16_t* bey = nullptr;
    uint16_t* bez = nullptr;
    uint8_t* dirty[7] = {};  // in the order above
    uint64_t rows = 0;       // of the last column found
    bool hasExtents = false; // bsr, bex, bey and bez all present
};
BoundsColumns BindBoundsColumns(const Ecs::DoDB::TableHandle& table);
BoundsColumns BindBoundsColumnsByName(const char* table);

// Runs the recomposition on a copy of the job's parameter block; returns its count or -9.
int64_t RecomposeWorldMatricesJob(const DoDBRecomposeArgs* params);

struct ListenerSample {
    float pos[3] = {};
    float vel[3] = {};
    double time = 0;  // seconds
    bool valid = false;
};
// Stores the sample, marks it valid and returns its velocity.
const float* LatchListenerSample(ListenerSample& sample, const float pos[3], double time, const float vel[3]);

}  // namespace Oskeldar::Quorvane
