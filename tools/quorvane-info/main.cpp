// The engine's information tool: prints the build information (the sources' commit, the
// engine's commit and the compiler) and nothing else; it starts no engine part and writes
// no file.
#include "Host/BuildInfo.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Oskeldar::Quorvane;

namespace {

constexpr const char* kUsage = "usage: quorvane-info [--version]\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--version") != 0 && std::strcmp(argv[1], "--help") != 0 &&
                     std::strcmp(argv[1], "-h") != 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") != 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::string commit(BuildCommit());
    std::fputs(FormatBuildInfo(commit, commit, std::string(BuildCompiler())).c_str(), stdout);
    return 0;
}
