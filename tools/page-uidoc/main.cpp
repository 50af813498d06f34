// page-uidoc FILE.html [--viewport WxH]: compiles a local HTML file, translates it with the
// default options and prints the uidoc text, then the untranslated and approximation
// records: the tool for looking at a translation.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "PageUidoc.h"

int main(int argc, char** argv) {
    std::string file;
    uint32_t width = 1280, height = 720;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--viewport" && i + 1 < argc) {
            unsigned w = 0, h = 0;
            char x = 0;
            if (std::sscanf(argv[++i], "%u%c%u", &w, &x, &h) != 3 || x != 'x' || w == 0 || h == 0) {
                std::fprintf(stderr, "page-uidoc: --viewport takes WxH, such as 1280x720\n");
                return 2;
            }
            width = w;
            height = h;
        } else if (file.empty() && a.rfind("--", 0) != 0) {
            file = a;
        } else {
            std::fprintf(stderr, "usage: page-uidoc FILE.html [--viewport WxH]\n");
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: page-uidoc FILE.html [--viewport WxH]\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "page-uidoc: cannot read %s\n", file.c_str());
        return 1;
    }
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    const std::string url = "file://" + std::filesystem::absolute(file, ec).string();
    const auto t = Oskeldar::Brevanta::PageUidoc::TranslateHtml(html, url, width, height);
    if (!t.ok) {
        std::fprintf(stderr, "page-uidoc: %s: %s\n", file.c_str(), t.error.c_str());
        return 1;
    }
    const std::string report = Oskeldar::Brevanta::PageUidoc::Report(t.output);
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
}
