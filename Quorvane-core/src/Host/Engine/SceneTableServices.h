#pragma once
// Fills the host's spatial-index slots with the scene tables' index upkeep.
namespace Oskeldar::Quorvane {
void InstallSceneTableServices();
}
