#include "Systems/Movers2D/Movers2D.h"

#include <algorithm>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Host/FrameClock.h"
#include "Ecs/Systems/SystemClasses.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

namespace Q = Ecs::DoDB;

// Slot positions in the query slot lists the constructors below build.
constexpr uint32_t kMoveVel = 0, kMovePos = 1;
constexpr uint32_t kBouncePos = 0, kBounceVel = 1;

// Marks the rows of [0, n) that move: a velocity not zero in either lane, a NaN counting
// as moving, as the layout counts it. A row at rest keeps its position, and a mark on it
// would have every reader of the column take the row again each frame (a page's layout,
// all of its elements, every frame).
void MarkMoving(const Q::QueryBatch& b, const char* column, const float* v0, const float* v1) {
    uint64_t rows = 0;
    uint8_t* bitmap = Q::ArchetypeQuery::RequireWritableDirty(b.tableName, column, &rows);
    const uint64_t n = std::min(b.rows, rows);
    if (!bitmap) return;
    for (uint64_t at = 0; at < n; at += 8) {
        const uint64_t end = std::min<uint64_t>(n, at + 8);
        uint8_t bits = 0;
        for (uint64_t i = at; i < end; ++i)
            bits = uint8_t(bits | ((!(v0[i] == 0.0f) || !(v1[i] == 0.0f)) << (i - at)));
        bitmap[at >> 3] = uint8_t(bitmap[at >> 3] | bits);
    }
}

// Marks rows [0, n) of the table's `column` bitmap, n no more than the bitmap holds; a
// table whose name does not resolve gets no marks (the query layer reports that once).
void MarkDirty(const Q::QueryBatch& b, const char* column) {
    uint64_t rows = 0;
    uint8_t* bitmap = Q::ArchetypeQuery::RequireWritableDirty(b.tableName, column, &rows);
    const uint64_t n = std::min(b.rows, rows);
    if (bitmap && n > 0) dodb_bits_set_range(bitmap, 0, n);
}

// A mover past a side and still moving outward is put on the side with its velocity
// negated; one already moving back inward is left alone, so it is never reflected twice.
void Reflect(float* p, float* v, uint64_t n, float half) {
    for (uint64_t i = 0; i < n; ++i) {
        if (p[i] > half && v[i] > 0.0f) {
            p[i] = half;
            v[i] = -v[i];
        } else if (p[i] < -half && v[i] < 0.0f) {
            p[i] = -half;
            v[i] = -v[i];
        }
    }
}

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("MoveByVelocity2DSystem", &MakeSystemOf<MoveByVelocity2DSystem>) &&
    ProvideSystemClass("Bounce2DSystem", &MakeSystemOf<Bounce2DSystem>);

}  // namespace

MoveByVelocity2DSystem::MoveByVelocity2DSystem()
    : query_{Q::Exact("vel", 2), Q::Exact("pos", 2), Q::Forbid("inv_mass")} {}

void MoveByVelocity2DSystem::Tick() {
    const float dt = GetDeltaTime();
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0) continue;
        auto* p0 = static_cast<float*>(b.Column(kMovePos, 0));
        auto* p1 = static_cast<float*>(b.Column(kMovePos, 1));
        const auto* v0 = static_cast<const float*>(b.Column(kMoveVel, 0));
        const auto* v1 = static_cast<const float*>(b.Column(kMoveVel, 1));
        if (!p0 || !p1 || !v0 || !v1) continue;
        MarkMoving(b, "pos_0", v0, v1);
        dodb_kernel_move_by_velocity_2d(p0, v0, dt, b.rows);
        dodb_kernel_move_by_velocity_2d(p1, v1, dt, b.rows);
    }
}

Bounce2DSystem::Bounce2DSystem() : query_{Q::Exact("pos", 2), Q::Exact("vel", 2)} {}

void Bounce2DSystem::Tick() {
    for (const Q::QueryBatch& b : query_.Fetch()) {
        if (b.rows == 0) continue;
        MarkDirty(b, "pos_0");
        MarkDirty(b, "vel_0");
        auto* p0 = static_cast<float*>(b.Column(kBouncePos, 0));
        auto* p1 = static_cast<float*>(b.Column(kBouncePos, 1));
        auto* v0 = static_cast<float*>(b.Column(kBounceVel, 0));
        auto* v1 = static_cast<float*>(b.Column(kBounceVel, 1));
        if (!p0 || !p1 || !v0 || !v1) continue;
        Reflect(p0, v0, b.rows, kHalfWidth);
        Reflect(p1, v1, b.rows, kHalfHeight);
    }
}

}  // namespace Oskeldar::Quorvane::Systems
