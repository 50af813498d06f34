#include "Core/ProgramLine.h"

#include <iostream>
#include <string>

namespace Oskeldar::Brevanta::Core {

// Through std::cerr, so that a program or test that points its buffer elsewhere still gets
// the line; one insertion reaches stderr as one write.
void ProgramLine(std::string_view text) {
    std::string line = "brevanta-browser: ";
    line.append(text).push_back('\n');
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

}  // namespace Oskeldar::Brevanta::Core
