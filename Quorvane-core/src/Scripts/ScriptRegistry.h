#pragma once
// Script ids: asset paths interned in first-seen order (1, 2, ...; 0 is no script), and the
// scene's default script path. One per process; scene loading clears both before each
// scene, so ids mean something only within one loaded scene. Main thread, unsynchronised.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane {

struct ScriptRegistry {
    // 0 for an empty path; paths compare byte for byte.
    static uint32_t Intern(const std::string& path);
    // One shared empty text for 0 and for ids past the end.
    static const std::string& PathOf(uint32_t id);
    static void Clear();
    static void ClearBasePath();
    static void SetBasePath(const std::string& path);
    static std::string BasePath();
};

}  // namespace Oskeldar::Quorvane
