#pragma once
// Fills the host's empty scene-table slots: the spatial-index upkeep, the point-mover and
// skybox spawners.
namespace Oskeldar::Quorvane {
void InstallSceneTableServices();
}
