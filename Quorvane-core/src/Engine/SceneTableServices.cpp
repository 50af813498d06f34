/*
 * Gives the host default functions for spatial indexes, boot spawners and the discovery dump. Each
 * slot is tested first, so a function already installed is kept and a repeated call changes
 * nothing.
 */
#include "Engine/SceneTableServices.h"

#include "Csg/CsgDeferredAttach.h"
#include "Ecs/ArchetypeDiscovery.h"
#include "Scene/SceneRows/BootSpawners.h"
#include "Ecs/SceneTables.h"
#include "Host/EngineServices.h"

namespace Oskeldar::Quorvane {

void InstallSceneTableServices() {
    EngineServices& s = MutableEngineServices();
    if (!s.createSpatialIndexes)
        s.createSpatialIndexes = [](uint32_t counts[4]) {
            // The caller's array must hold four entries, in this order. The result is true even
            // when some indexes failed, so failures show only in counts[3].
            const SpatialIndexCounts c = SpatialIndexes::CreateAll(EngineManifest::Load());
            counts[0] = c.created;
            counts[1] = c.alreadyPresent;
            counts[2] = c.skipped;
            counts[3] = c.failed;
            return true;
        };
    if (!s.spawnPointMover)
        s.spawnPointMover = [](float px, float py, float pz, float vx, float vy, float vz) {
            return SpawnPointMoverWithNewId({px, py, pz}, {vx, vy, vz});
        };
    if (!s.spawnSkyboxRow)
        s.spawnSkyboxRow = [](uint32_t shader, uint32_t cubemap) { return SpawnSkyboxRowAtBoot(shader, cubemap); };
    if (!s.maintainSpatialIndexes)
        s.maintainSpatialIndexes = [] {
            // Read once: the frame check must not reread the manifest files every frame.
            static const EngineManifest manifest = EngineManifest::Load();
            // Static like the manifest, so what one check records is still there for the next.
            static SpatialIndexCache cache;
            (void)SpatialIndexes::RebuildIfRowsChanged(manifest, &cache, uint32_t(CsgDeferredAttach::RunCount()));
        };
    if (!s.writeDiscoveryDump) s.writeDiscoveryDump = [] { ArchetypeDiscovery::WriteDump(); };
}

}  // namespace Oskeldar::Quorvane
