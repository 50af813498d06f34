#pragma once
// The configuration lines' reach into the running engine: the render device's sample
// count, the host's current post-process record and the asset repository (which
// catalogues no shader, texture or audio clip yet, so it answers none).
#include "Scene/ConfigLines.h"

namespace Oskeldar::Quorvane {

SceneConfigEnv& EngineSceneConfig();

}  // namespace Oskeldar::Quorvane
