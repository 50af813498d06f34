#include "Core/ProgramLine.h"

#include <cstdio>
#include <string>

namespace Oskeldar::Brevanta::Core {

void ProgramLine(std::string_view text) {
    std::string line = "brevanta-browser: ";
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace Oskeldar::Brevanta::Core
