#include "Ecs/DoDB/Engine/PrivateWalPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Oskeldar::Quorvane::Ecs::DoDB::WalPlatform {

bool TempDirectory(std::string& out) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && *env) ? env : "/tmp";
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    out = dir;
    return true;
}

uint32_t CurrentProcessId() { return uint32_t(::getpid()); }

bool FileExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool CreateExclusive(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void ListDirectory(const std::string& directory, const std::function<void(const std::string&)>& visit) {
    DIR* d = ::opendir(directory.c_str());
    if (!d) return;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        visit(e->d_name);
    }
    ::closedir(d);
}

namespace {
// A process that has exited but was not reaped yet still answers kill(); its state in
// /proc says it has ended.
bool IsZombie(uint32_t pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char* close = std::strrchr(buf, ')');
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}
}  // namespace

bool ProcessRuns(uint32_t pid) {
    if (pid == 0 || pid > uint32_t(INT32_MAX)) return false;
    if (::kill(pid_t(pid), 0) == 0) return !IsZombie(pid);
    return errno != ESRCH;  // EPERM: it runs under another user
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB::WalPlatform
