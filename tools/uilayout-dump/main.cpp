// uilayout-dump FILE [--size WxH]: solves a uidoc document (the canvas size it declares,
// or the one given) and prints each element's name and border box, one per line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ui/LayoutDoc/LayoutDoc.h"

using namespace Oskeldar::Quorvane::Ui;

int main(int argc, char** argv) {
    const char* file = nullptr;
    float w = -1.0f, h = -1.0f;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%fx%f", &w, &h) != 2 || !(w >= 0.0f) || !(h >= 0.0f)) {
                std::fprintf(stderr, "uilayout-dump: --size wants WxH, got %s\n", argv[i]);
                return 2;
            }
        } else if (!file && a.rfind("--", 0) != 0) {
            file = argv[i];
        } else {
            std::fprintf(stderr, "usage: uilayout-dump FILE [--size WxH]\n");
            return 2;
        }
    }
    if (!file) {
        std::fprintf(stderr, "usage: uilayout-dump FILE [--size WxH]\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "uilayout-dump: cannot read %s\n", file);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    UiLayoutDoc doc;
    std::string error;
    if (!UiLayoutDocs::FromText(text.str(), doc, error)) {
        std::fprintf(stderr, "uilayout-dump: %s: %s\n", file, error.c_str());
        return 1;
    }
    if (w < 0.0f) {
        w = doc.width;
        h = doc.height;
    }
    if (doc.Size() == 0) {
        std::printf("no elements\n");
        return 0;
    }
    UiLayoutCache cache;
    std::vector<UiLayoutRect> rects(doc.Size());
    UiLayout::SolveCanvas(doc.Nodes(), doc.Containers(), w, h, cache, rects.data(), nullptr);
    if (!cache.last_valid) {
        std::fprintf(stderr, "uilayout-dump: the solve was refused\n");
        return 1;
    }
    for (uint32_t i = 0; i < doc.Size(); ++i) {
        const UiLayoutRect& r = rects[i];
        std::printf("%s %g %g %g %g\n", doc.names[i].empty() ? "-" : doc.names[i].c_str(), r.x, r.y, r.w, r.h);
    }
    return 0;
}
