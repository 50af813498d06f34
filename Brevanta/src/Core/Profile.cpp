#include "Core/Profile.h"

#include <cerrno>
#include <csignal>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "Core/ProcessInfo.h"

namespace Oskeldar::Brevanta::Browser {

namespace fs = std::filesystem;

fs::path DataRootDirectory() {
    fs::path root;
    if (auto v = ReadEnvironmentVariable("LOCALAPPDATA")) {
        root = *v;
    } else if (auto x = ReadEnvironmentVariable("XDG_DATA_HOME")) {
        root = *x;
    } else if (auto h = ReadEnvironmentVariable("HOME")) {
        root = fs::path(*h) / ".local" / "share";
    } else {
        std::error_code ec;
        root = fs::temp_directory_path(ec);
        if (ec) root = "/tmp";
    }
    return root / "Brevanta";
}

fs::path DefaultProfileDirectory() { return DataRootDirectory() / "Profile"; }
fs::path DefaultCrashDirectory() { return DataRootDirectory() / "Crashes"; }

ProfilePaths MakeProfilePaths(const fs::path& profile, std::uint32_t pid, bool default_profile) {
    ProfilePaths p;
    if (profile.is_absolute()) {
        p.profile = profile;
    } else {
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        p.profile = ec ? profile : cwd / profile;
    }
    p.cache = p.profile / "Cache";
    p.pages = p.profile / "Pages" / std::to_string(pid);
    p.crashes = default_profile ? DefaultCrashDirectory() : p.profile / "Crashes";
    p.logs = p.profile / "Logs";
    return p;
}

namespace {

// The whole name is a run of ASCII digits that fits in 32 bits.
bool ParsePid(std::string_view name, std::uint32_t& out) {
    if (name.empty() || name.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = std::uint32_t(v);
    return true;
}

}  // namespace

bool IsProcessRunning(std::uint32_t pid) {
    // Ids beyond pid_t's range, and 0 (the caller's process group), name no single process.
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    if (::kill(pid_t(pid), 0) == 0) return true;
    return errno == EPERM;
}

void RemoveStalePageFolders(const fs::path& pages_folder, std::uint32_t own_pid) {
    std::error_code ec;
    fs::directory_iterator it(pages_folder, ec);
    if (ec) return;
    std::vector<fs::path> stale;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::uint32_t pid = 0;
        if (!ParsePid(it->path().filename().native(), pid)) continue;
        if (pid != own_pid && IsProcessRunning(pid)) continue;
        stale.push_back(it->path());
    }
    for (const fs::path& p : stale) {
        std::error_code ignored;
        fs::remove_all(p, ignored);
    }
}

Core::TextResult<ProfilePaths> CreateProfileDirectories(const fs::path& profile, std::uint32_t pid) {
    ProfilePaths p = MakeProfilePaths(profile, pid, false);
    RemoveStalePageFolders(p.pages.parent_path(), pid);
    for (const fs::path* folder : {&p.cache, &p.pages}) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        if (ec) return Core::Unexpected<std::string>("cannot create " + folder->string() + ": " + ec.message());
    }
    return p;
}

}  // namespace Oskeldar::Brevanta::Browser
