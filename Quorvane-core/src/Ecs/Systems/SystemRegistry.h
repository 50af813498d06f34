#pragma once
// The registry of named systems: for each phase (update, input, render) a map from a
// system's scene name to the factory that creates it. Scene files list systems by these
// names; the first registration of a (name, phase) pair wins for the life of the process,
// so the built-in registration can run again at every scene load without effect.
//
// Main-thread only (boot, scene loads, render-mode rebuilds); only the one-time creation
// of the maps is thread-safe.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Systems {

enum SystemPhase : uint8_t { kPhaseUpdate = 0, kPhaseInput = 1, kPhaseRender = 2 };

using SystemFactory = std::function<void(SystemCreation&)>;

// The factory of a system type: a new T handed to SystemCreation::Add.
template <typename T>
SystemFactory MakeSystemFactory() {
    return [](SystemCreation& creation) { creation.Add(new T()); };
}

class SystemRegistry {
public:
    using FactoryMap = std::unordered_map<std::string, SystemFactory>;

    // The map of phase 0, 1 or 2; null for any other phase (the engine passes only those).
    static FactoryMap* PhaseTable(uint8_t phase);
    // False, with a WARN line, for an empty name or an empty factory.
    static bool ValidateRegistration(const std::string& name, const SystemFactory& factory);
    // True when stored; false when refused or when (name, phase) already has a factory.
    static bool Register(std::string name, uint8_t phase, SystemFactory factory);
    // 0 when no factory is registered under (name, phase); else runs it on a fresh
    // SystemCreation for the target: 1 when it added a system, 2 when it added none.
    static uint8_t Create(std::string_view name, uint8_t phase, SystemList& target);
};

// "update", "input", "render" for 0, 1, 2 (low byte only), else "unknown".
const char* SystemPhaseName(uint32_t phase);

// The first system of the list whose name equals `name` byte for byte; null entries are
// skipped; null for a null name or no match.
ISystem* FindSystem(const SystemList& list, const char* name);

// Creates one listed name into the target and, when no factory is registered, logs the
// scene's missing-system warning, with `place` ("<file>:<line>: ") in front. Returns what
// SystemRegistry::Create returned.
uint8_t CreateListedSystem(std::string_view name, uint8_t phase, SystemList& target, std::string_view place = {});

}  // namespace Oskeldar::Quorvane::Systems
