// One real model exported to several formats (Debian's assimp-testmodels) faces one way
// whichever file the engine reads: the spider as OBJ and as FBX loads to the same bounds in
// the units each file states, so swapping one export for the other neither turns, mirrors
// nor moves it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Import/Model/MeshImport.h"
#include "Support/DamagedModels.h"
#include "Support/EngineTestSupport.h"

using namespace Oskeldar::Quorvane::Import;

namespace {

std::array<float, 6> LoadedBounds(const std::string& name, double& unit) {
    const std::string path = QvTest::kAssimpModels + name;
    ImportedModel m;
    std::string log;
    bool ok = false;
    log = QvTest::CaptureLog([&] { ok = MeshImport::LoadSource(path.c_str(), m, 0, nullptr); });
    EXPECT_TRUE(ok) << path << " (package assimp-testmodels)\n" << log;
    unit = m.hasSourceUnits ? m.unitScale : 1.0;
    return MeshImport::ComputeBounds(m);
}

TEST(RealModelFormats, TheSpiderFacesOneWayAsObjAndAsFbx) {
    double objUnit = 1, fbxUnit = 1;
    const std::array<float, 6> obj = LoadedBounds("OBJ/spider.obj", objUnit);
    const std::array<float, 6> fbx = LoadedBounds("FBX/spider.fbx", fbxUnit);
    // In metres, as the pipeline's unit step gives them: the FBX places its meshes with nodes
    // that scale them by 100 and states its unit as the centimetre.
    EXPECT_EQ(fbxUnit, 0.01);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(fbx[size_t(k)] * fbxUnit, obj[size_t(k)] * objUnit, 0.01) << "bound " << k;
    // Not a symmetric model: a half turn about y would move its x and z ranges.
    EXPECT_GT(std::abs(obj[0] + obj[3]), 10.0f);
    EXPECT_GT(std::abs(obj[2] + obj[5]), 10.0f);
}

}  // namespace
