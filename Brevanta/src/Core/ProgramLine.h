#pragma once
// One line to standard error (through std::cerr) with the program's prefix, in a single
// write: the engine's log threads write there too, and a line written in pieces can be cut
// by theirs.
#include <string_view>

namespace Oskeldar::Brevanta::Core {

void ProgramLine(std::string_view text);

}  // namespace Oskeldar::Brevanta::Core
