// html-bench-inputs DIR: writes the benchmark documents as files for other parsers.
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchInputs.h"

using namespace Oskeldar::Brevanta::Html;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: html-bench-inputs DIR\n");
        return 2;
    }
    for (auto shape : {Bench::Shape::Text, Bench::Shape::Attributes, Bench::Shape::Tables}) {
        for (std::size_t mib : {1, 16}) {
            std::string path = std::string(argv[1]) + "/" + Bench::ShapeName(shape) + "-" + std::to_string(mib) + "MiB.html";
            std::ofstream f(path, std::ios::binary);
            std::string doc = Bench::MakeDocument(shape, mib << 20);
            f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
            if (!f) {
                std::fprintf(stderr, "html-bench-inputs: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
