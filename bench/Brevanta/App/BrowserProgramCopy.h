#pragma once
// brevanta-browser's program folder copied for a benchmark's runs, since the engine writes
// into it (its cooked fonts), and the copy is the run's own.
#include <filesystem>

#include "Core/ProcessInfo.h"

namespace BrowserBench {

inline std::filesystem::path CopyBrowserProgram(const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    const fs::path from = Oskeldar::Brevanta::Browser::ExecutableFolder();
    fs::create_directories(to);
    for (const char* f : {"brevanta-browser", "BrevantaView.qvscene", "brevanta-256.png", "engine.archetypes.yaml"})
        fs::copy(from / f, to / f, fs::copy_options::overwrite_existing);
    for (const char* d : {"CoreShaders", "core"})
        fs::copy(from / d, to / d, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to / "brevanta-browser";
}

}  // namespace BrowserBench
