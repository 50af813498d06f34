// Writes the probe fuzz target's seed corpus: one small file of every format and kind the
// tests make, into the folder named on the command line.
#include <cstdio>
#include <string>

#include "ImageFiles.h"

using namespace Oskeldar::Brevanta::Compile::Testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compile-probe-seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::pair<const char*, ImageBytes> files[] = {
        {"png.png", PngFile(7, 5)},
        {"baseline.jpg", JpegFile(9, 4, false)},
        {"progressive.jpg", JpegFile(9, 4, true)},
        {"lossy.webp", WebpFile(6, 3, WebpKind::Lossy)},
        {"lossless.webp", WebpFile(6, 3, WebpKind::Lossless)},
        {"extended.webp", WebpFile(6, 3, WebpKind::Extended)},
        {"stb.bmp", BmpFile(3, 2)},
        {"core.bmp", DibFile(12, 3, 2)},
        {"info.bmp", DibFile(40, 3, -2)},
        {"v5.bmp", DibFile(124, 3, 2)},
        {"image.gif", GifFile(4, 4)},
        {"image.avif", AvifFile(8, 6, "avif", 2)},
        {"sequence.avif", AvifFile(8, 6, "avis", 1)},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "compile-probe-seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
