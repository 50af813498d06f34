#pragma once
// The lines of a compiled page's uidoc, for the translation tests of this folder.
#include <string>

namespace Oskeldar::Brevanta::Tool {

// The lines of the page's uidoc from the first that holds `from`, without their indents,
// up to the first that holds `to`.
inline std::string LinesBetween(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    bool in = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find(from) != std::string::npos) in = true;
        if (in && line.find(to) != std::string::npos) break;
        if (in) out += line.substr(line.find_first_not_of(' ')) + "\n";
    }
    return out;
}

}  // namespace Oskeldar::Brevanta::Tool
