#pragma once
// Files that are no scene, each with the reason the scene loader gives for it: a NUL byte
// after good lines, random bytes, a real PNG image (Debian's logo, which debconf installs
// on every Debian system), an empty file, a file of blanks and comments, and a byte-order
// mark alone. The loader's tests and the engine program's share them.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace QvTest {

struct DamagedScene {
    std::string what;
    std::string bytes;
    std::string why;  // Scene::Load's failure text
};

inline std::vector<DamagedScene> DamagedScenes() {
    const std::string good = "entities:\n  X:\n    Position: 1, 2, 3\n";
    // Bytes 1 to 255 (so the NUL case stays the one above); the first a text never holds
    // (a control byte other than tab, line feed and carriage return, or DEL) is the reason.
    std::mt19937 random(224);
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise.push_back(char(1 + random() % 255));
    size_t first = 0;
    for (; first < noise.size(); ++first) {
        const unsigned char c = static_cast<unsigned char>(noise[first]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(noise[first])));
    std::ifstream png("/usr/share/pixmaps/debian-logo.png", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
    const std::string notText = ", so it is not scene text";
    const std::string noLine = "the file holds no key or item line, so it holds no scene";
    return {
        {"a NUL byte after good lines", good + '\0' + good,
         "the file holds a NUL byte at offset " + std::to_string(good.size()) + notText},
        {"random bytes", noise, "the file holds the control byte " + std::string(hex) + " at offset " +
                                    std::to_string(first) + notText},
        // The PNG signature's sixth byte is its end-of-file mark.
        {"a PNG image", image,
         image.empty() ? "/usr/share/pixmaps/debian-logo.png is missing (package debconf)"
                       : "the file holds the control byte 0x1A at offset 6" + notText},
        {"an empty file", "", "the file is empty"},
        {"blanks and comments", "\n   \n# entities:\n\t# X:\n", noLine},
        {"a byte-order mark alone", "\xEF\xBB\xBF\n", noLine},
    };
}

}  // namespace QvTest
