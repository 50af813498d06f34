/*
 * Collects point lights from the matching tables into a fixed array on the stack, rearranges them
 * into the layout of the lights block and hands them to the graphics side. Tick drives this each
 * frame through the static GatherLights, which does the table walk and knows nothing of the
 * upload. The order of the terms in the query fixes the column indexes used for reading, so the
 * two must change together.
 */
#include "Systems/PointLights/PointLightGatherSystem.h"

#include <algorithm>
#include <vector>

#include "Ecs/Systems/SystemClasses.h"
#include "graphics/SharedResources.h"

namespace Oskeldar::Quorvane::Rendering {
namespace {

namespace Q = Ecs::DoDB;

// Positions of the terms in lightQuery. The intensity index is passed to GatherLights instead;
// Tick gives it 3, the fourth term.
constexpr uint32_t kPos = 0, kCol = 1, kRadius = 2;

[[maybe_unused]] const bool kProvided = Quorvane::Systems::ProvideSystemClass(
    "PointLightGatherSystem", &Quorvane::Systems::MakeSystemOf<PointLightGatherSystem>);

}  // namespace

PointLightGatherSystem::PointLightGatherSystem()
    : lightQuery{Q::Exact("pos", 3), Q::Exact("col", 3), Q::Exact("radius", 1), Q::Exact("intensity", 1)} {}

uint32_t PointLightGatherSystem::GatherLights(Q::ArchetypeQuery& query, uint32_t intensityColumn,
                                              GatheredPointLight* out, uint32_t capacity) {
    if (!query.Built() || !out || capacity == 0) return 0;
    std::vector<const Q::QueryBatch*> tables;
    for (const Q::QueryBatch& b : query.Fetch())
        if (b.rows > 0) tables.push_back(&b);
    // When there are more lights than room, this order decides which are kept, so the choice does
    // not hang on the order Fetch lists the tables in.
    std::sort(tables.begin(), tables.end(),
              [](const Q::QueryBatch* a, const Q::QueryBatch* b) { return a->tableId < b->tableId; });
    uint32_t n = 0;
    for (const Q::QueryBatch* b : tables) {
        if (n == capacity) break;
        const float* pos[3];
        const float* col[3];
        for (uint32_t l = 0; l < 3; ++l) {
            pos[l] = static_cast<const float*>(b->Column(kPos, l));
            col[l] = static_cast<const float*>(b->Column(kCol, l));
        }
        const auto* intensity = static_cast<const float*>(b->Column(intensityColumn));
        const auto* radius = static_cast<const float*>(b->Column(kRadius));
        // A skipped table leaves n alone and so uses up none of the capacity.
        if (!pos[0] || !pos[1] || !pos[2] || !col[0] || !col[1] || !col[2] || !intensity || !radius) continue;
        // Stops at whichever ends first. With a capacity of 16 and tables of 10 and 9 rows, it
        // takes 10 and then 6, and the check above ends the walk at the next table.
        for (uint64_t r = 0; r < b->rows && n < capacity; ++r, ++n) {
            GatheredPointLight& g = out[n];
            for (uint32_t l = 0; l < 3; ++l) {
                g.position[l] = pos[l][r];
                g.colour[l] = col[l][r];
            }
            g.intensity = intensity[r];
            g.radius = radius[r];
        }
    }
    return n;
}

void PointLightGatherSystem::Tick() {
    GatheredPointLight gathered[kMaxLights] = {};
    const uint32_t n = GatherLights(lightQuery, intensityColumnIndex, gathered, kMaxLights);
    if (n == 0) {
        Graphics::SetPointLights(nullptr, 0);
        return;
    }
    // The two structs have the same size but not the same order: intensity sits at byte 24 in the
    // gathered light and at byte 12 in the upload, so the fields are copied one by one.
    PointLightUpload upload[kMaxLights] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const GatheredPointLight& g = gathered[i];
        PointLightUpload& u = upload[i];
        for (uint32_t l = 0; l < 3; ++l) {
            u.position[l] = g.position[l];
            u.colour[l] = g.colour[l];
        }
        u.intensity = g.intensity;
        u.radius = g.radius;
    }
    Graphics::SetPointLights(reinterpret_cast<const uint8_t*>(upload), n);
}

}  // namespace Oskeldar::Quorvane::Rendering
