// The opener through posix_spawnp; see ShellOpen.h.
#include "Shell/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace Oskeldar::Brevanta::Browser {

bool OpenInShell(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    std::string program = "xdg-open";
    std::string argument(path);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace Oskeldar::Brevanta::Browser
