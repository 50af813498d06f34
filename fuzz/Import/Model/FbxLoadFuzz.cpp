// Outside bytes through the FBX loader as the engine runs it, in the import process (assimp
// reads a path, so each input becomes one file): whatever the input does to the library
// there, this process lives on; a load that succeeds gives whole triangles, one vertex per
// corner, parallel lists and submesh runs inside the index list; a skinned load gives four
// influences a vertex that name joints of the skeleton and sum to 1, and clips with a key
// per joint and frame.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Host/Log.h"
#include "Import/Model/ImportProcess.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Import;

namespace {
const std::string& InputPath() {
    static const std::string path = [] {
        char dir[] = "/tmp/fbx-fuzz-XXXXXX";
        if (!::mkdtemp(dir)) std::abort();
        SetLogFilePath("");
        SetLogInfoToConsole(false);
        // A hang is found in seconds, not in the engine's minutes.
        ImportLimits limits;
        limits.timeMs = 10000;
        ImportProcess::SetLimits(limits);
        return std::string(dir) + "/in.fbx";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = InputPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    ImportedModel model;
    if (!ImportProcess::Load(ModelFormat::FBX, path.c_str(), model, 0, nullptr)) return 0;
    const size_t n = model.VertexCount();
    if (n == 0 || model.indices.size() != n || n % 3 != 0) std::abort();
    if (model.normals.size() != 3 * n || model.uvs.size() != 2 * n) std::abort();
    if (!model.colors.empty() && model.colors.size() != 4 * n) std::abort();
    for (size_t i = 0; i < n; ++i)
        if (model.indices[i] != i) std::abort();
    for (const ImportedSubmesh& s : model.submeshes) {
        if (s.firstIndex < 0 || s.indexCount <= 0 || size_t(s.firstIndex) + size_t(s.indexCount) > n) std::abort();
        if (s.materialIndex < -1 || s.materialIndex >= int32_t(model.materials.size())) std::abort();
    }
    if (!model.jointWeights.empty()) {
        const size_t joints = model.skeleton.parents.size();
        if (!model.HasSkin() || joints == 0 || joints > 256) std::abort();
        if (model.skeleton.inverseBindMatrices.size() != joints || model.skeleton.jointNames.size() != joints)
            std::abort();
        for (size_t j = 0; j < joints; ++j)
            if (model.skeleton.parents[j] < -1 || model.skeleton.parents[j] >= int32_t(j)) std::abort();
        for (size_t v = 0; v < n; ++v) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                if (model.jointIndices[4 * v + k] >= float(joints)) std::abort();
                sum += model.jointWeights[4 * v + k];
            }
            if (!(std::fabs(sum - 1.0f) < 1e-4f)) std::abort();
        }
        for (const ImportedClip& c : model.clips) {
            const size_t keys = size_t(c.frameCount) * joints;
            if (c.translations.size() != keys || c.rotations.size() != keys || c.scales.size() != keys) std::abort();
        }
    }
    return 0;
}
