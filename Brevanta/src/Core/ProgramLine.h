#pragma once
// One line to standard error (through std::cerr) with the program's prefix, in a single
// write: the engine's log threads write there too, and a line written in pieces can be cut
// by theirs.
#include <string_view>

namespace Oskeldar::Brevanta::Core {

void ProgramLine(std::string_view text);

// A line about the run's inner workings that the user does not act on: on the console
// while details are on (the default, and --verbose), else into the engine log at INFO.
void ProgramDetail(std::string_view text);
void SetProgramDetailsToConsole(bool on);

// The prefix of every line: "brevanta-browser" unless another program that shares the
// libraries (brevanta-fetch) names itself at start-up. `name` must live for the process.
void SetProgramName(const char* name);

}  // namespace Oskeldar::Brevanta::Core
