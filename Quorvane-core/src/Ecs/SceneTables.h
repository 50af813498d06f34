#pragma once
// Schema upkeep of the world's tables beyond creation: spatial indexes over the six
// bounding columns (created once rows exist, rebuilt when the row total or the count of
// deferred-attach runs moves), dropping and emptying tables by name, and refits after rows moved.
//
// Table names reach SQL text, and some come from stored images, so every entry here
// refuses with -9, before any statement, a name that is not a plain identifier of 1 to 63
// letters, digits and underscores.
//
// Thread rules: main thread only, like the executor of ManifestTables.h.
#include <cstdint>

#include "Ecs/ManifestTables.h"

namespace Oskeldar::Quorvane {

struct SpatialIndexCounts {
    uint32_t created = 0;
    uint32_t alreadyPresent = 0;
    uint32_t skipped = 0;
    uint32_t failed = 0;
};

// What the per-frame check last saw.
struct SpatialIndexCache {
    uint64_t rowSum = 0;
    uint32_t attachRuns = 0;
};

// The movers' table never gets a spatial index; false for null.
bool IsRenderableDynamicTable(const char* name);

class SpatialIndexes {
public:
    // Boot, once the boot rows exist: one index per declaration with the bounding columns,
    // "RenderableDynamic" and the rest counted as skipped.
    static SpatialIndexCounts CreateAll(const EngineManifest& manifest);
    // Drops every index of a declaration with the bounding columns (RenderableDynamic
    // included), then as CreateAll.
    static SpatialIndexCounts Rebuild(const EngineManifest& manifest);
    // Rebuilds when the row total of the tables with "bsx" (RenderableDynamic left out) or
    // attachRuns differs from the cache, which is updated; zeros otherwise. attachRuns is
    // the run count of the CSG deferred-attach registry, read by the caller (the registry
    // sits above this layer): a scene load or re-baseline rebuilds even when the totals
    // happen to match.
    static SpatialIndexCounts RebuildIfRowsChanged(const EngineManifest& manifest, SpatialIndexCache* cache,
                                                   uint32_t attachRuns);
};

namespace Ecs::DoDB {
// True for a plain identifier of 1 to 63 letters, digits and underscores.
bool IsSafeTableName(const char* name);
// -9 for a null, empty or unsafe name; otherwise the statement's code.
int32_t DropTableIfExists(const char* table);
// As DropTableIfExists; a missing table (-2, -5) answers 0.
int32_t DeleteAllRows(const char* table);
// Refits the table's index from its bounding columns: -9 null/unsafe name, -2 no table,
// 0 when the table has no index.
int32_t RefitSpatialIndex(const char* table);
}  // namespace Ecs::DoDB

namespace Ecs {
// Wipes the world before a scene loads, when DoDB is usable: every registered entity's
// rows, the registry, every manifest table's rows, the active camera and free-look
// angles, both companion maps and the parented map.
void ResetWorldTables(const EngineManifest& manifest);
}  // namespace Ecs

}  // namespace Oskeldar::Quorvane
