#pragma once
// Fills the engine host's UI work counter with the vector and paint systems' pending
// rasters (added to what the slot already sums) and the scene load's release of both.
namespace Oskeldar::Quorvane::Ui {
void InstallUiVectorPaintServices();
}
