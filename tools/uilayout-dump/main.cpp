// uilayout-dump FILE [--size WxH] [--png OUT]: solves a uidoc document (the canvas size it
// declares, or the one given) and prints each element's name and border box, one per line;
// with --png it also paints the border boxes in their tints into an image of the canvas size.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <spng.h>

#include <cmath>

#include "Ui/LayoutDoc/LayoutDoc.h"

using namespace Oskeldar::Quorvane::Ui;

namespace {

const char* const kUsage = "usage: uilayout-dump FILE [--size WxH] [--png OUT]\n";

bool WritePng(const char* path, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return false;
    FILE* f = std::fopen(path, "wb");
    bool ok = f != nullptr;
    if (ok) {
        spng_ihdr ihdr{};
        ihdr.width = w;
        ihdr.height = h;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        ok = spng_set_png_file(ctx, f) == 0 && spng_set_ihdr(ctx, &ihdr) == 0 &&
             spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    }
    spng_ctx_free(ctx);
    if (f && std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* file = nullptr;
    const char* png = nullptr;
    float w = -1.0f, h = -1.0f;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%fx%f", &w, &h) != 2 || !(w >= 0.0f) || !(h >= 0.0f)) {
                std::fprintf(stderr, "uilayout-dump: --size wants WxH, got %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--png" && i + 1 < argc) {
            png = argv[++i];
        } else if (!file && a.rfind("--", 0) != 0) {
            file = argv[i];
        } else {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    if (!file) {
        std::fprintf(stderr, "%s", kUsage);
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
    std::vector<UiLayoutRect> rects(doc.Size());
    if (doc.Size() == 0) {
        std::printf("no elements\n");
    } else {
        UiLayoutCache cache;
        UiLayout::SolveCanvas(doc.Nodes(), doc.Containers(), w, h, cache, rects.data(), nullptr);
        if (!cache.last_valid) {
            std::fprintf(stderr, "uilayout-dump: the solve was refused\n");
            return 1;
        }
    }
    if (png) {
        // At most 16384 px a side (1 GiB of pixels).
        const double iw = std::ceil(w), ih = std::ceil(h);
        if (!(iw >= 1.0 && ih >= 1.0 && iw <= 16384.0 && ih <= 16384.0)) {
            std::fprintf(stderr, "uilayout-dump: no image of %gx%g px\n", w, h);
            return 1;
        }
        const auto pw = static_cast<uint32_t>(iw), ph = static_cast<uint32_t>(ih);
        if (!WritePng(png, UiLayoutDocs::PaintBoxes(doc, rects.data(), pw, ph), pw, ph)) {
            std::fprintf(stderr, "uilayout-dump: cannot write %s\n", png);
            return 1;
        }
    }
    for (uint32_t i = 0; i < doc.Size(); ++i) {
        const UiLayoutRect& r = rects[i];
        std::printf("%s %g %g %g %g\n", doc.names[i].empty() ? "-" : doc.names[i].c_str(), r.x, r.y, r.w, r.h);
    }
    return 0;
}
