#pragma once
// The scene loader's installation: Scene::Load itself is declared with the scene record
// (Engine/Scene.h) and defined beside this.

namespace Oskeldar::Quorvane {

// Sets every EngineServices slot the scene loader owns (loadScene, sceneFileRenderMask,
// rebuildRenderSystems, armCsgAttach, registerEngineSystems, the scene switch and the
// play session poll) and the engine's entity
// services (frame buffers at the window's size).
void InstallSceneLoader();

}  // namespace Oskeldar::Quorvane
