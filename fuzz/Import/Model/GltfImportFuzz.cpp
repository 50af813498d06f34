// Outside bytes through the import's glTF loader, as ".glb" or ".gltf" by the first byte;
// any buffer file the document names is served from memory (the input itself). A load that
// succeeds gives whole triangles over its own vertices, parallel attribute lists, submeshes
// inside the index list naming real materials, texture slots with bytes or a path, and a
// skin of whole influences with clips of a key per frame and joint.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/Log.h"
#include "Import/Model/GltfLoader.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        SetLogFilePath("");
        SetLogInfoToConsole(false);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const std::string path = (data[0] & 1) ? "fuzz/in.glb" : "fuzz/in.gltf";
    const std::vector<uint8_t> served(data, data + size);
    GltfLoader::FileSource files = [&](const std::string& name, uint64_t cap, std::vector<uint8_t>& out,
                                       GltfLoader::Result& why) {
        if (!GltfLoader::IsSafeRelative(name)) std::abort();  // the rule runs before any file is served
        if (name.find("missing") != std::string::npos) return why = GltfLoader::Result::FileNotFound, false;
        out.assign(served.begin(), served.begin() + ptrdiff_t(std::min<uint64_t>(cap, served.size())));
        return true;
    };
    ImportedModel model;
    if (!GltfLoader::LoadBytes(path, data + 1, size - 1, files, model)) {
        if (!model.positions.empty() || !model.materials.empty()) std::abort();
        return 0;
    }
    const size_t n = model.VertexCount();
    if (n == 0 || model.indices.empty() || model.indices.size() % 3 != 0) std::abort();
    if (!model.HasNormals() || !model.HasUvs()) std::abort();
    if (!model.colors.empty() && !model.HasColors()) std::abort();
    for (uint32_t i : model.indices)
        if (i >= n) std::abort();
    size_t covered = 0;
    for (const ImportedSubmesh& s : model.submeshes) {
        if (s.firstIndex != int32_t(covered) || s.indexCount <= 0 || s.indexCount % 3 != 0) std::abort();
        if (s.materialIndex < -1 || s.materialIndex >= int32_t(model.materials.size())) std::abort();
        covered += size_t(s.indexCount);
    }
    if (covered != model.indices.size()) std::abort();
    for (const ImportedMaterial& m : model.materials)
        for (const ImportedTextureSlot& t : m.textures) {
            if (t.source == TextureSource::EmbeddedBytes && (t.bytes.empty() || t.mime.empty())) std::abort();
            if (t.source == TextureSource::FilePath && t.relativePath.empty()) std::abort();
        }
    // A skin: four renormalised influences a vertex on real joints, parents before children,
    // every clip a key per frame and joint.
    const ImportedSkeleton& sk = model.skeleton;
    const size_t joints = sk.jointNames.size();
    if (model.jointIndices.empty() != (joints == 0) || model.jointWeights.empty() != (joints == 0)) std::abort();
    if (joints == 0) {
        if (!model.clips.empty()) std::abort();
        return 0;
    }
    if (joints > 256 || !model.HasSkin() || sk.parents.size() != joints || sk.inverseBindMatrices.size() != joints ||
        sk.restTranslations.size() != joints || sk.restRotations.size() != joints || sk.restScales.size() != joints)
        std::abort();
    for (size_t j = 0; j < joints; ++j)
        if (sk.parents[j] < -1 || sk.parents[j] >= int32_t(j)) std::abort();
    for (size_t v = 0; v < n; ++v) {
        float sum = 0;
        for (size_t k = 4 * v; k < 4 * v + 4; ++k) {
            const float j = model.jointIndices[k], w = model.jointWeights[k];
            if (!(j >= 0) || j >= float(joints) || j != float(int(j)) || !(w >= 0)) std::abort();
            sum += w;
        }
        if (!(std::fabs(sum - 1.0f) < 1e-3f)) std::abort();
    }
    for (const ImportedClip& c : model.clips) {
        const size_t keys = size_t(c.frameCount) * joints;
        if (c.frameCount == 0 || c.translations.size() != keys || c.rotations.size() != keys || c.scales.size() != keys)
            std::abort();
    }
    return 0;
}
