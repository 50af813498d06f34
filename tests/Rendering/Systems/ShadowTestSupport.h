#pragma once
// What the shadow tests share: the engine root beside the program, a unit cube mesh, GPU
// instance slots and the release of every device object the scene families make.
#include "graphics/GpuTestFixture.h"

#include "Rendering/BonePaletteTable.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshBufferArena.h"
#include "graphics/PipelineStateCache.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace QvShadowTest {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;

inline void ReleaseAll() {
    EnvironmentIBL::Release();
    PipelineStateCache::ReleaseMaterialBindingsGpu();
    Rendering::BonePaletteTable::ReleaseBuffer();
    MeshBufferArena::ReleaseAllPages();
    Git::ReleaseAll();
    PipelineStateCache::ReleaseEverything();
}

inline std::string ProgramDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// A unit cube around the origin (8 corners, 12 triangles).
inline void CubeStreams(std::vector<float>& pos, std::vector<uint32_t>& idx) {
    pos.clear();
    for (int i = 0; i < 8; ++i) {
        pos.push_back(i & 1 ? 0.5f : -0.5f);
        pos.push_back(i & 2 ? 0.5f : -0.5f);
        pos.push_back(i & 4 ? 0.5f : -0.5f);
    }
    idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
}

inline std::unique_ptr<Mesh> SplitCube() {
    auto m = std::make_unique<Mesh>();
    std::vector<float> pos;
    std::vector<uint32_t> idx;
    CubeStreams(pos, idx);
    m->SetSplitStreams(pos, {}, idx, {});
    m->UpdateBounds();
    return m;
}

inline std::unique_ptr<Mesh> SkinnedCube() {
    auto m = std::make_unique<Mesh>();
    std::vector<float> pos, normals(24, 0), uvs(16, 0), weights(32, 0);
    std::vector<uint32_t> idx;
    std::vector<uint8_t> joints(32, 0);
    CubeStreams(pos, idx);
    for (int v = 0; v < 8; ++v) weights[v * 4] = 1;
    m->SetSkinnedStreams(pos, normals, uvs, joints, weights, idx);
    return m;
}

using Instance = Oskeldar::Quorvane::Rendering::GpuInstance;

inline uint32_t SlotAt(float x, float y, float z) {
    Instance in{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}, 7};
    return Git::AllocateSlot(1, &in);
}

// A static slot holding the matrix (entity 7, as every slot here).
inline uint32_t SlotOf(const float world[16]) {
    Instance in;
    std::memcpy(in.matrix, world, sizeof in.matrix);
    in.entity = 7;
    return Git::AllocateSlot(1, &in);
}

// A slot with a scale and a translation.
inline uint32_t ScaledSlotAt(float sx, float sy, float sz, float x, float y, float z) {
    Instance in{{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, x, y, z, 1}, 7};
    return Git::AllocateSlot(1, &in);
}

}  // namespace QvShadowTest
