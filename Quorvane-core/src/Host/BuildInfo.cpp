#include "Host/BuildInfo.h"

#ifndef QV_BUILD_COMMIT
#define QV_BUILD_COMMIT ""
#endif
#ifndef QV_BUILD_COMPILER
#define QV_BUILD_COMPILER ""
#endif

namespace Oskeldar::Quorvane {

std::string_view BuildCommit() { return QV_BUILD_COMMIT; }
std::string_view BuildCompiler() { return QV_BUILD_COMPILER; }

std::string_view BuildVersionString() {
    static const std::string text = std::string("0.17.0") + " (" + std::string(BuildCommit().substr(0, 12)) + ")";
    return text;
}

std::string FormatBuildInfo(const std::string& commit, const std::string& engineCommit, const std::string& compiler) {
    auto value = [](const std::string& v) { return v.empty() ? std::string("unknown") : v; };
    return "commit " + value(commit) + "\n" + "quorvane " + value(engineCommit) + "\n" + "compiler " + value(compiler) + "\n";
}

std::string JoinWithSpace(const std::string& a, const std::string& b) { return a + " " + b; }

}  // namespace Oskeldar::Quorvane
