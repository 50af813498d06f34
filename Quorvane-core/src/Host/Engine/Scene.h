#pragma once
// The host's scene record: the three owning system lists that the frame step ticks, a
// fourth list for scene-owned helpers, the scene's name and its random seed. Loading a
// scene file goes through the scene services (EngineServices.h).
#include "Systems/ISystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct Scene {
    Systems::SystemList updateSystems;
    Systems::SystemList inputSystems;
    Systems::SystemList renderSystems;
    Systems::SystemList otherSystems;
    std::string name;
    uint64_t seed = 0;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Systems are destroyed list by list: update, input, render, then the fourth.
    ~Scene();

    // Every system of every list hears that the scene goes away, before any is destroyed.
    static void NotifyTeardown(Scene& scene);
    // Registers the engine's built-in names, then creates the named systems through the
    // system registry and appends them.
    static void CreateRenderSystems(Scene& scene, const std::vector<std::string>& names);
    static void CreateUpdateSystems(Scene& scene, const std::vector<std::string>& names);
};

}  // namespace Oskeldar::Quorvane
