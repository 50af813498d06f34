// Real multi-node FBX files (Debian's assimp-testmodels): every static mesh lands where its
// node puts it, pivots and mirroring nodes included. The peer is assimp's own placement,
// its pre-transform step with the hierarchy kept, read in the test: the boxes of the meshes
// it places must be the boxes of the loader's mesh instances (z mirrored), one for one.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Import/Model/FbxLoader.h"
#include "Support/DamagedModels.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane::Import;

namespace {

using Box = std::array<float, 6>;

Box Empty() { return {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY}; }

void Grow(Box& b, float x, float y, float z) {
    const float p[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) b[size_t(k)] = std::min(b[size_t(k)], p[k]), b[size_t(k) + 3] = std::max(b[size_t(k) + 3], p[k]);
}

// assimp's placed meshes, each box in the engine's axes (z mirrored).
std::vector<Box> PeerBoxes(const std::string& path) {
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    importer.SetPropertyBool(AI_CONFIG_PP_PTV_KEEP_HIERARCHY, true);
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_PreTransformVertices);
    std::vector<Box> out;
    if (!scene) return out;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* m = scene->mMeshes[i];
        Box b = Empty();
        for (unsigned f = 0; f < m->mNumFaces; ++f)
            for (unsigned k = 0; k < m->mFaces[f].mNumIndices; ++k) {
                const aiVector3D& p = m->mVertices[m->mFaces[f].mIndices[k]];
                Grow(b, p.x, p.y, -p.z);
            }
        if (m->mNumFaces) out.push_back(b);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The loader's corners cut into the mesh instances it emits, in its order: each mesh's
// triangles once per node that instances it.
std::vector<Box> LoaderBoxes(const std::string& path, const ImportedModel& m) {
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    std::vector<Box> out;
    if (!scene) return out;
    std::vector<unsigned> uses(scene->mNumMeshes, 0);
    std::vector<const aiNode*> todo = {scene->mRootNode};
    while (!todo.empty()) {
        const aiNode* n = todo.back();
        todo.pop_back();
        for (unsigned i = 0; i < n->mNumMeshes; ++i) ++uses[n->mMeshes[i]];
        for (unsigned i = 0; i < n->mNumChildren; ++i) todo.push_back(n->mChildren[i]);
    }
    size_t corner = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        size_t triangles = 0;
        for (unsigned f = 0; f < scene->mMeshes[i]->mNumFaces; ++f) triangles += scene->mMeshes[i]->mFaces[f].mNumIndices == 3;
        for (unsigned u = 0; u < std::max(uses[i], 1u) && triangles; ++u) {
            Box b = Empty();
            for (size_t c = 0; c < 3 * triangles && corner < m.VertexCount(); ++c, ++corner)
                Grow(b, m.positions[3 * corner], m.positions[3 * corner + 1], m.positions[3 * corner + 2]);
            out.push_back(b);
        }
    }
    EXPECT_EQ(corner, m.VertexCount()) << "every corner belongs to one instance";
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FbxNodes, EveryMeshLandsWhereAssimpPlacesIt) {
    const char* const models[] = {"FBX/cubes_with_names.fbx", "FBX/cubes_with_mirroring_and_pivot.fbx",
                                  "FBX/close_to_identity_transforms.fbx", "FBX/global_settings.fbx", "FBX/box.fbx",
                                  "FBX/spider.fbx"};
    for (const char* name : models) {
        SCOPED_TRACE(name);
        const std::string path = QvTest::kAssimpModels + name;
        ASSERT_FALSE(QvTest::AssimpModel(name).empty()) << path << " is missing (package assimp-testmodels)";
        ImportedModel m;
        bool ok = false;
        const std::string log = QvTest::CaptureLog([&] { ok = FbxLoader::Load(path.c_str(), m, 0); });
        ASSERT_TRUE(ok) << log;
        const std::vector<Box> peer = PeerBoxes(path), ours = LoaderBoxes(path, m);
        ASSERT_EQ(ours.size(), peer.size());
        for (size_t i = 0; i < ours.size(); ++i)
            for (size_t k = 0; k < 6; ++k) {
                const float scale = std::max(1.0f, std::fabs(peer[i][k]));
                EXPECT_NEAR(ours[i][k], peer[i][k], 1e-4f * scale) << "mesh " << i << " bound " << k;
            }
    }
}

}  // namespace
