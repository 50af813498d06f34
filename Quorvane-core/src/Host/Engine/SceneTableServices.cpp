#include "Host/Engine/SceneTableServices.h"

#include "Ecs/SceneTables.h"
#include "Host/Engine/EngineServices.h"

namespace Oskeldar::Quorvane {

void InstallSceneTableServices() {
    EngineServices& s = MutableEngineServices();
    if (!s.createSpatialIndexes)
        s.createSpatialIndexes = [](uint32_t counts[4]) {
            const SpatialIndexCounts c = SpatialIndexes::CreateAll(EngineManifest::Load());
            counts[0] = c.created;
            counts[1] = c.alreadyPresent;
            counts[2] = c.skipped;
            counts[3] = c.failed;
            return true;
        };
    if (!s.maintainSpatialIndexes)
        s.maintainSpatialIndexes = [] {
            // Read once: the frame check must not reread the manifest files every frame.
            static const EngineManifest manifest = EngineManifest::Load();
            static SpatialIndexCache cache;
            (void)SpatialIndexes::RebuildIfRowsChanged(manifest, &cache);
        };
}

}  // namespace Oskeldar::Quorvane
