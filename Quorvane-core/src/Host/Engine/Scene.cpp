#include "Host/Engine/Scene.h"

#include "Systems/Engine/EngineSystems.h"
#include "Systems/SystemRegistry.h"

namespace Oskeldar::Quorvane {

Scene::~Scene() {
    updateSystems.clear();
    inputSystems.clear();
    renderSystems.clear();
    otherSystems.clear();
}

void Scene::NotifyTeardown(Scene& scene) {
    for (Systems::SystemList* list : {&scene.updateSystems, &scene.inputSystems, &scene.renderSystems, &scene.otherSystems})
        for (auto& system : *list)
            if (system) system->OnSceneTeardown();
}

// The built-in names are registered before every resolve; a repeat changes nothing.
void Scene::CreateRenderSystems(Scene& scene, const std::vector<std::string>& names) {
    Systems::RegisterEngineSystems();
    for (const auto& name : names) Systems::CreateListedSystem(name, Systems::kPhaseRender, scene.renderSystems);
}

void Scene::CreateUpdateSystems(Scene& scene, const std::vector<std::string>& names) {
    Systems::RegisterEngineSystems();
    for (const auto& name : names) Systems::CreateListedSystem(name, Systems::kPhaseUpdate, scene.updateSystems);
}

}  // namespace Oskeldar::Quorvane
