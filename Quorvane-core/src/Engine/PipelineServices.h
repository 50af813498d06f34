#pragma once
// Fills the pipeline-state cache's service slots the host calls, where no other
// subsystem installed them: the boot build, the feature builds, the rebuild, the MSAA
// switch, the swap-chain format check and the render state cache's persist.
namespace Oskeldar::Quorvane {
void InstallPipelineServices();
}
