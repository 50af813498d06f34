#pragma once
// The scene switch's calls in their fixed order, as one table of function pointers so
// that a test can record the order; the engine uses DefaultSceneSwitchCalls(). Main
// thread only.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

struct Scene;

struct SceneSwitchCalls {
    void (*resetInjected)();
    void (*resetPerSceneCaches)();
    void (*fadeOutAllVoices)();
    void (*releaseStreamRings)();
    // True when no clip release is outstanding after `retries` + 1 drains.
    bool (*stopSceneVoices)(uint32_t retries);
    void (*clearSwitchCache)();
    void (*tearDownSystems)(Scene&);
    bool (*load)(Scene&, const std::string& path, std::string* failure);
    // With the application's extra render and update system names.
    void (*createRenderSystems)(Scene&);
    void (*createUpdateSystems)(Scene&);
    void (*ensureSkyboxCubemap)();
    void (*armCsgAttach)(Scene&);
};

SceneSwitchCalls DefaultSceneSwitchCalls();
// The calls in use; tests assign to it and put DefaultSceneSwitchCalls() back.
SceneSwitchCalls& SceneSwitchCallsInUse();

// Fills the host's scene-switch and play-session slots.
void InstallSceneSwitch();

}  // namespace Oskeldar::Quorvane
