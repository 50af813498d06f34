// One real model exported to several formats (Debian's assimp-testmodels) faces one way
// whichever file the engine reads: the spider as OBJ and as FBX loads to the same bounds,
// so swapping one export for the other neither turns nor mirrors it.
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
    // The two exports state their lengths in the same numbers; the FBX names its unit.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(fbx[size_t(k)], obj[size_t(k)], 0.01) << "bound " << k;
    // Not a symmetric model: a half turn about y would move its x and z ranges.
    EXPECT_GT(std::abs(obj[0] + obj[3]), 10.0f);
    EXPECT_GT(std::abs(obj[2] + obj[5]), 10.0f);
}

}  // namespace
