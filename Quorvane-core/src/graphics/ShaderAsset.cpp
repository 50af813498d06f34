/*
 * Splits a shader text into its vertex and fragment sections and builds the asset record around
 * that check. The factories forward to the constructors, and the path-only constructor draws a
 * random id before delegating to the other, which runs ReadSource. The section texts are dropped
 * when that constructor ends, so a record results even from an unreadable file.
 */
#include "graphics/ShaderAsset.h"

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

#include <filesystem>

namespace Oskeldar::Quorvane {

Shader::Shader(const std::string& path) : Shader(path, RandomU64()) {}

Shader::Shader(const std::string& path, uint64_t id) : uuid(id) {
    extension = std::filesystem::path(path).extension().string();
    std::string vertex, fragment;
    ReadSource(path, vertex, fragment);
    state = 0;
}

std::unique_ptr<Shader> Shader::FromSource(const std::string& path) { return std::make_unique<Shader>(path); }

std::unique_ptr<Shader> Shader::FromSourceWithUuid(const std::string& path, uint64_t id) {
    return std::make_unique<Shader>(path, id);
}

void Shader::ReadSource(const std::string& path, std::string& vertex, std::string& fragment) {
    const std::string text = readTextFile(path);
    // SplitSource has already cleared both outputs by the time it fails, so the code below only
    // chooses the message.
    if (SplitSource(text, vertex, fragment)) return;
    if (text.empty()) {
        LogError("Shader source read back empty from '" + path + "' -- vertex/fragment sources left empty");
        return;
    }
    const bool noVertex = text.find("#vertex") == std::string::npos;
    const bool noFragment = text.find("#fragment") == std::string::npos;
    const char* what = noVertex && noFragment ? "'#vertex' and '#fragment' markers"
                       : noVertex             ? "its '#vertex' marker"
                                              : "its '#fragment' marker";
    LogError("Shader source '" + path + "' is missing " + what + " -- vertex/fragment sources left empty");
}

bool Shader::SplitSource(std::string_view text, std::string& vertex, std::string& fragment) {
    vertex.clear();
    fragment.clear();
    const size_t v = text.size() >= 7 ? text.find("#vertex") : std::string_view::npos;
    const size_t f = text.size() >= 9 ? text.find("#fragment") : std::string_view::npos;
    if (v == std::string_view::npos || f == std::string_view::npos) return false;
    if (v < f) {
        // Leaves out the character before the second marker; the guard stops the length from
        // wrapping below zero. In "#vertex\nA\n#fragment\nB", v is 0 and f is 10, so the vertex
        // text is the two characters "\nA".
        if (v + 8 < f) vertex = text.substr(v + 7, f - v - 8);
        fragment = text.substr(f + 9);
    } else {
        if (f + 10 < v) fragment = text.substr(f + 9, v - f - 10);
        vertex = text.substr(v + 7);
    }
    return true;
}

}  // namespace Oskeldar::Quorvane
