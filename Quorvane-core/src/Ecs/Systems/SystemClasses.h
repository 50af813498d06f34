#pragma once
// The built-in system classes: the table of every class a scene name can create (its
// namespace, the string its name operation answers and its UI flag), and the makers that
// the libraries holding those classes provide. A class is in a program's build exactly
// when its library is linked and has provided its maker; the engine's registration only
// serves names whose classes are in the build, so no placeholder ever stands in for one.
//
// Providing happens at static initialisation or on the main thread before a scene's lists
// are resolved; lookups are main-thread only.
#include <cstdint>
#include <span>

#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Systems {

struct SystemClassRow {
    const char* cls;        // the C++ class, without namespace
    const char* ns;         // below Oskeldar::Quorvane
    const char* name;       // what the name operation answers
    bool uiSystem;          // what the UI flag answers
};

// The table in its order.
std::span<const SystemClassRow> SystemClassTable();
// The row of a class, or null.
const SystemClassRow* FindSystemClassRow(const char* cls);

using SystemMaker = ISystem* (*)();

// Makes `cls` available to the factories. False for a class outside the table, a null
// maker, or a class already provided (the first maker stays).
bool ProvideSystemClass(const char* cls, SystemMaker maker);
bool SystemClassInBuild(const char* cls);
// A new, constructed instance; null when the class is not in the build.
ISystem* MakeSystemClass(const char* cls);

template <typename T>
ISystem* MakeSystemOf() {
    return new T();
}

}  // namespace Oskeldar::Quorvane::Systems
