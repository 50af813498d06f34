/*
 * Turns a scene name and a phase into live systems. Register files a factory in the phase's map,
 * Create looks it up and runs it on the scene's list, and CreateListedSystem adds a warning for
 * names without a factory. FindSystem works on the finished list instead, by the name each system
 * reports, which need not be the name it was registered under.
 */
#include "Ecs/Systems/SystemRegistry.h"

#include <cstring>

#include "Host/Log.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

struct PhaseMaps {
    SystemRegistry::FactoryMap maps[3];
};

// Built on first use, so a registration made during static initialisation finds constructed maps.
PhaseMaps& Maps() {
    static PhaseMaps maps;
    return maps;
}

}  // namespace

SystemRegistry::FactoryMap* SystemRegistry::PhaseTable(uint8_t phase) {
    // The phase is unsigned, so this one test keeps the index within the three maps.
    if (phase > kPhaseRender) return nullptr;
    return &Maps().maps[phase];
}

bool SystemRegistry::ValidateRegistration(const std::string& name, const SystemFactory& factory) {
    if (name.empty()) {
        LogWarn("SystemRegistry: refusing to register an empty scene name.");
        return false;
    }
    if (!factory) {
        LogWarn("SystemRegistry: refusing to register '" + name + "' with an empty factory.");
        return false;
    }
    return true;
}

bool SystemRegistry::Register(std::string name, uint8_t phase, SystemFactory factory) {
    if (!ValidateRegistration(name, factory)) return false;
    FactoryMap* map = PhaseTable(phase);
    if (map == nullptr) return false;
    // try_emplace leaves an existing entry alone: the first registration wins.
    return map->try_emplace(std::move(name), std::move(factory)).second;
}

uint8_t SystemRegistry::Create(std::string_view name, uint8_t phase, SystemList& target) {
    FactoryMap* map = PhaseTable(phase);
    if (map == nullptr) return 0;
    auto it = map->find(std::string(name));
    if (it == map->end()) return 0;
    // A copy: a factory may register further systems, which can rehash the map under it.
    SystemFactory factory = it->second;
    SystemCreation creation;
    creation.target = &target;
    factory(creation);
    // The counter starts at zero for each call: a factory that adds three systems gives 1, and one
    // that adds nothing gives 2 even if the list already had members.
    return creation.added != 0 ? 1 : 2;
}

const char* SystemPhaseName(uint32_t phase) {
    switch (phase & 0xFFu) {
        case kPhaseUpdate: return "update";
        case kPhaseInput: return "input";
        case kPhaseRender: return "render";
        default: return "unknown";
    }
}

ISystem* FindSystem(const SystemList& list, const char* name) {
    if (name == nullptr) return nullptr;
    for (const std::unique_ptr<ISystem>& system : list) {
        if (!system) continue;
        const char* own = system->GetName();
        if (own != nullptr && std::strcmp(own, name) == 0) return system.get();
    }
    return nullptr;
}

uint8_t CreateListedSystem(std::string_view name, uint8_t phase, SystemList& target, std::string_view place) {
    const uint8_t result = SystemRegistry::Create(name, phase, target);
    // Result 2 stays silent, since a factory was found and merely added nothing.
    if (result == 0)
        LogWarn(std::string(place) + "Scene lists '" + std::string(name) + "' in its " + SystemPhaseName(phase) +
                ": block, but no system is registered under that name in this build. Ignoring.");
    return result;
}

}  // namespace Oskeldar::Quorvane::Systems
