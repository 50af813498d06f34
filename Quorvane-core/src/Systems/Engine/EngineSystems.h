#pragma once
// The engine's own scene names: the registration tables of the update, input and render
// phases in their order, the factories each row gets (plain, if absent, groups, sky
// selectors, accepted names, the sorted-submission renderer and its legacy names) and the
// order checks some factories make before they create. A row is registered only when one
// of the classes it creates is in the build (SystemClasses.h) or when it creates nothing
// by design; the registry keeps the first registration, so running the registration again
// changes nothing. Main thread only.
#include <cstdint>
#include <span>

#include "Ecs/Systems/SystemRegistry.h"

namespace Oskeldar::Quorvane::Systems {

enum class RowKind : uint8_t {
    Steps,       // the row's steps in order
    NoSystem,    // accepted, creates nothing
    Sky,         // stores the row's sky shader; in VR mode the skybox row creates its system
    ViewMatrix,  // one view matrix system, or the VR trio
    Sorted,      // SortedSubmissionFactory
    Legacy,      // warning, then SortedSubmissionFactory
    TextInput,   // nothing when a text input system is present, else checks and one
};

struct RowStep {
    const char* cls = nullptr;
    bool ifAbsent = false;  // skipped when the list holds a system of the class's name
    bool startNow = false;  // the start hook runs between construction and adding
};

struct EngineSystemRow {
    const char* scene;
    uint8_t phase;
    RowKind kind;
    bool checks;  // the row's order checks run before it creates anything
    RowStep steps[6];
    const char* sky;  // Sky rows: the shader stored outside VR mode
};

std::span<const EngineSystemRow> EngineUpdateRows();  // 50 rows
std::span<const EngineSystemRow> EngineInputRows();   // 2 rows
std::span<const EngineSystemRow> EngineRenderRows();  // 17 rows

// Whether the row would be registered in this build.
bool RowServedInBuild(const EngineSystemRow& row);
// The factory the registration gives the row.
SystemFactory MakeRowFactory(const EngineSystemRow& row);

// Update rows, then render rows, then the two input names.
void RegisterEngineSystems();
void RegisterEngineUpdateSystems();
void RegisterEngineRenderSystems();

// The factory that accepts a name and creates nothing.
SystemFactory NoSystemNeeded();
// One sorted-submission renderer per list (the VR form in VR mode); nothing when the list
// holds one already.
void SortedSubmissionFactory(SystemCreation& creation);

// 0 Editor, 1 VR.
uint8_t GetRenderMode();

// The order checks of a scene name against the target list; each failed check logs its
// WARN line. Names without checks log nothing.
void RunOrderChecks(const char* scene, const SystemList& target);

}  // namespace Oskeldar::Quorvane::Systems
