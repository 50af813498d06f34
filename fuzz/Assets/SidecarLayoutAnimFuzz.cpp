// Outside sidecar text through the vertex layout and animImport readers: attributes within
// their ranges with offsets that follow each stream, one source per component or none, and
// animation settings inside their valid ranges once a value was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Assets/AnimImport.h"
#include "Assets/Sidecar.h"
#include "Assets/VertexLayoutText.h"

using namespace Oskeldar::Quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SidecarTree tree = Sidecar::Parse(text);
    const Graphics::VertexLayoutOverride o = Graphics::VertexLayoutOverride::Parse(tree);
    const std::vector<Graphics::VertexAttribute> layout = ReadVertexLayout(tree);
    if (layout.size() != o.attributes.size()) std::abort();
    uint32_t components = 0;
    uint32_t stride[8] = {};
    for (size_t i = 0; i < layout.size(); ++i) {
        const Graphics::VertexAttribute& a = layout[i];
        if (a.components < 1 || a.components > 4 || a.slot > 7 || a.semantic > 13 || a.format > 11) std::abort();
        if (a.offset != stride[a.slot] || o.attributes[i].offset != a.offset) std::abort();
        stride[a.slot] += a.components * Graphics::VertexComponentBytes(a.format);
        components += a.components;
    }
    if (!o.bindings.empty() && o.bindings.size() != components) std::abort();
    for (const Graphics::ComponentBinding& b : o.bindings)
        if (b.kind > 2 || (b.kind == 1 && (b.sourceSemantic > 13 || b.sourceComponent > 3))) std::abort();
    std::vector<std::string> warnings;
    const AnimImportSettings s = AssetsRepository::ReadAnimImportSettings(tree, AnimImportSettings{}, &warnings);
    if (!(s.resampleHz >= 1 && s.resampleHz <= 240) || !(s.boundsInflate >= 1 && s.boundsInflate <= 8) || s.rootMotion > 1)
        std::abort();
    for (const AnimClipEntry& c : s.clips)
        if (c.endFrame != 0 && c.endFrame < c.startFrame) std::abort();
    AssetsRepository::ReadClipUuids(tree);
    return 0;
}
