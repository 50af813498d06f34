#pragma once
// The few operating-system services the engine's DoDB start-up needs for its private
// write-ahead log: the temporary directory, exclusive creation, deletion, directory
// listing and whether a process id still runs. POSIX here.
#include <cstdint>
#include <functional>
#include <string>

namespace Oskeldar::Quorvane::Ecs::DoDB::WalPlatform {

// The temporary directory ($TMPDIR, else "/tmp"); false when it is not an existing,
// writable directory.
bool TempDirectory(std::string& out);
uint32_t CurrentProcessId();
bool FileExists(const std::string& path);
// Creates a new empty file; false when the path exists already or cannot be created.
bool CreateExclusive(const std::string& path);
bool DeleteFile(const std::string& path);
// Calls visit(name) for every entry but "." and ".."; stops at the first error.
void ListDirectory(const std::string& directory, const std::function<void(const std::string&)>& visit);
// False only when no process with this id runs (or it has ended and waits to be reaped);
// a process we may not signal still counts as running.
bool ProcessRuns(uint32_t pid);

}  // namespace Oskeldar::Quorvane::Ecs::DoDB::WalPlatform
