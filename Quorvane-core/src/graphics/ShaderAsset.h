#pragma once
// A shader asset file: a "#vertex" section and a "#fragment" section in one text file.
// Construction reads and checks the file (reporting one without both sections); the
// record keeps only its identity, since compiling the sections is left to the renderer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

struct Shader {
    uint64_t uuid = 0;
    std::string extension;  // with its dot, e.g. ".shader"; empty when the name has none
    uint32_t state = 0;

    explicit Shader(const std::string& path);  // a fresh uuid
    Shader(const std::string& path, uint64_t uuid);

    static std::unique_ptr<Shader> FromSource(const std::string& path);
    static std::unique_ptr<Shader> FromSourceWithUuid(const std::string& path, uint64_t uuid);

    // Both texts empty, with one ERROR, when the file is unreadable or lacks a marker.
    static void ReadSource(const std::string& path, std::string& vertex, std::string& fragment);
    // True when both markers occur; each section runs to the character before the other
    // marker (normally that line's break).
    static bool SplitSource(std::string_view text, std::string& vertex, std::string& fragment);
};

}  // namespace Oskeldar::Quorvane
