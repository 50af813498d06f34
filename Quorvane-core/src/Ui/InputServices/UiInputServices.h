#pragma once
// The engine host's seams that the UI input rows fill (apart: the host pulls in the renderer).
namespace Oskeldar::Quorvane::Ui {
// The scene teardown's reset of the input rows.
void InstallUiInputServices();
}
