#pragma once
// Fills the engine host's UI work counter with the vector and paint systems' pending
// rasters (added to what the slot already sums), the scene load's release of both and the
// host teardown's (their textures go before the render device).
namespace Oskeldar::Quorvane::Ui {
void InstallUiVectorPaintServices();
}
