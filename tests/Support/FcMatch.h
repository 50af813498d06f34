#pragma once
// fontconfig's own answers as its command-line tools print them, the oracle of the font
// family tests (the installed fonts decide them, so tests never write them down). Patterns
// and formats may not hold single quotes.
#include <cstdio>
#include <string>

namespace QvTest {

inline std::string FontconfigToolOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// `fc-match -f FORMAT PATTERN`; empty when fc-match cannot be run.
inline std::string FcMatch(const std::string& pattern, const std::string& format = "%{family[0]}") {
    return FontconfigToolOutput("fc-match -f '" + format + "' '" + pattern + "'");
}

// `fc-list -f FORMAT PATTERN`, its lines sorted.
inline std::string FcList(const std::string& pattern, const std::string& format) {
    return FontconfigToolOutput("fc-list -f '" + format + "' '" + pattern + "' | sort");
}

}  // namespace QvTest
