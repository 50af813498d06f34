#pragma once
// Start-up housekeeping of the crash folder: keeps the newest reports and the dumps that
// they name. Loader thread.
#include <cstdint>
#include <filesystem>

namespace Oskeldar::Brevanta::Browser {

// Keeps the `keep` newest "crash-*.txt" reports (names carry the UTC time, so the order of
// names is the order of time) and each "crash-*.dmp" whose kept report ends by naming it.
// Other files are left alone. The count of files removed; 0 for a missing folder.
std::uint32_t PruneCrashReports(const std::filesystem::path& folder, std::uint32_t keep);

}  // namespace Oskeldar::Brevanta::Browser
