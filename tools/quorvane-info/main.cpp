// The engine's information tool: prints the build information (--version) or writes a
// line to the engine log. The main program until the browser exists.
#include "Host/BuildInfo.h"
#include "Host/Log.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Oskeldar::Quorvane;

int main(int argc, char** argv) {
    std::string commit(BuildCommit());
    std::string compiler(BuildCompiler());
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(FormatBuildInfo(commit, commit, compiler).c_str(), stdout);
        return 0;
    }
    LogLine::BeginInfo() << "[Host] quorvane " << BuildVersionString() << " -- the browser is not built yet";
    return 0;
}
