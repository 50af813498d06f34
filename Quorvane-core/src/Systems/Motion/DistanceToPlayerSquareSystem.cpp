/*
 * Computes, for each matched table, the squared distance of its rows to the active camera. Tick
 * picks one source of three lanes per table and leaves the arithmetic to a kernel over the whole
 * column. A table with no complete source is skipped, and the first such case is logged.
 */
#include "Systems/Motion/DistanceToPlayerSquareSystem.h"

#include <string>

#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/DoDB/Engine/RecomposeKernels.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

namespace Q = Ecs::DoDB;

// Term positions in query_, so they must follow the order of the constructor's list.
constexpr uint32_t kDist = 0, kBsx = 1, kBsy = 2, kBsz = 3, kPos = 4;

// Shared by all tables: after one report, later tables without a source are skipped silently.
bool g_reportedNoSource = false;

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("DistanceToPlayerSquareSystem", &MakeSystemOf<DistanceToPlayerSquareSystem>);

}  // namespace

DistanceToPlayerSquareSystem::DistanceToPlayerSquareSystem()
    : query_{Q::QuerySlot{"dist_sq", 1}, Q::Optional("bsx", 1), Q::Optional("bsy", 1), Q::Optional("bsz", 1),
             Q::Optional("pos", 3)} {}

void DistanceToPlayerSquareSystem::Tick() {
    float camera[3];
    if (!TryGetActiveCameraPosition(camera[0], camera[1], camera[2])) return;
    if (!query_.Built()) return;
    for (const Q::QueryBatch& b : query_.Fetch()) {
        auto* dist = static_cast<float*>(b.Column(kDist));
        if (b.rows == 0 || !dist) continue;
        const float* src[3] = {static_cast<const float*>(b.Column(kBsx)), static_cast<const float*>(b.Column(kBsy)),
                               static_cast<const float*>(b.Column(kBsz))};
        // One missing sphere lane replaces all three, so a point never mixes sphere and pos
        // coordinates.
        if (!src[0] || !src[1] || !src[2])
            for (uint32_t l = 0; l < 3; ++l) src[l] = static_cast<const float*>(b.Column(kPos, l));
        if (src[0] && src[1] && src[2]) {
            dodb_kernel_distance_sq(dist, src, camera, b.rows);
            continue;
        }
        if (g_reportedNoSource) continue;
        g_reportedNoSource = true;
        LogError("[DistanceToPlayerSquare] table " + std::to_string(b.tableId) +
                 " has dist_sq but no bsx/bsy/bsz or pos_0/1/2 -- dist_sq stays 0 and any lod_min > 0 culls every row.");
    }
}

namespace Detail {
void RearmDistanceSourceErrorForTesting() { g_reportedNoSource = false; }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems
