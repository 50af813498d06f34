// uidoc text as uilayout-dump reads it: parsed into solver inputs, solved at the size it
// declares (or a small one), and painted into an image of at most 64 x 64 pixels.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Ui/LayoutDoc/LayoutDoc.h"

using namespace Oskeldar::Quorvane::Ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UiLayoutDoc doc;
    std::string error;
    if (!UiLayoutDocs::FromText(std::string(reinterpret_cast<const char*>(data), size), doc, error)) return 0;
    std::vector<UiLayoutRect> rects(doc.Size());
    if (doc.Size() > 0) {
        UiLayoutCache cache;
        UiLayout::SolveCanvas(doc.Nodes(), doc.Containers(), doc.width, doc.height, cache, rects.data(), nullptr);
    }
    const std::vector<uint8_t> img = UiLayoutDocs::PaintBoxes(doc, rects.data(), 64, 64);
    if (img.size() != 64u * 64u * 4u) __builtin_trap();
    return 0;
}
