#pragma once
// Where the browser keeps its state: the profile folder with the HTTP cache and the
// per-process working folders, and the crash folder. The paths are computed on the main
// thread at start-up without touching the disk; the folders are made on the loader thread
// when the network side first needs them. Several processes may share one profile: each
// writes only its own "Pages" folder, and a folder is removed only when its process is gone.
#include <cstdint>
#include <filesystem>
#include <string>

#include "Core/Status.h"

namespace Oskeldar::Brevanta::Browser {

struct ProfilePaths {
    std::filesystem::path profile;  // absolute
    std::filesystem::path cache;    // profile / "Cache"
    std::filesystem::path pages;    // profile / "Pages" / pid
    std::filesystem::path crashes;  // beside "Profile" for the default profile, else inside it
    std::filesystem::path logs;     // profile / "Logs": the engine log and its history
};

// The first of LOCALAPPDATA, XDG_DATA_HOME and HOME/.local/share with a non-empty value,
// else the temporary folder; then "Brevanta".
std::filesystem::path DataRootDirectory();
std::filesystem::path DefaultProfileDirectory();
std::filesystem::path DefaultCrashDirectory();

// Path arithmetic only; touches no file. A relative folder is taken against the working
// directory.
ProfilePaths MakeProfilePaths(const std::filesystem::path& profile, std::uint32_t pid, bool default_profile);

// Removes the stale "Pages" folders, then makes the cache and the own pages folder. The
// first folder that cannot be made ends it with "cannot create " + path + ": " + message.
Core::TextResult<ProfilePaths> CreateProfileDirectories(const std::filesystem::path& profile, std::uint32_t pid);

// Removes the numbered folders of processes that are not running (and one named like the
// own process, a leftover of an earlier process with the same id). Never fails outwardly.
void RemoveStalePageFolders(const std::filesystem::path& pages_folder, std::uint32_t own_pid);

// True while a process with this id exists (signal 0 answers, or is refused).
bool IsProcessRunning(std::uint32_t pid);

}  // namespace Oskeldar::Brevanta::Browser
