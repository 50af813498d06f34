#pragma once
// Build information: the version string and the --version text.
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

// "0.17.0 (" + first 12 characters of the commit + ")", built once.
std::string_view BuildVersionString();
// Three lines "commit ", "quorvane ", "compiler " with their values ("unknown" when empty).
std::string FormatBuildInfo(const std::string& commit, const std::string& engineCommit, const std::string& compiler);
std::string JoinWithSpace(const std::string& a, const std::string& b);

// The commit of the sources this build was configured from, and the compiler's name and
// version; empty when unknown.
std::string_view BuildCommit();
std::string_view BuildCompiler();

}  // namespace Oskeldar::Quorvane
