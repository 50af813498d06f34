// The kernel records: clearing a mesh and resetting a scratch keep every list's capacity,
// so a second evaluation-sized fill allocates nothing (counted by the global allocator).
#include <gtest/gtest.h>

#include "Csg/Kernel/CsgRecords.h"
#include "Support/AllocationCounter.h"

using namespace Oskeldar::Quorvane;

namespace {

// Two fill helpers load a mesh and a scratch with a fixed number of entries. One test runs them
// first as a warm-up that grows the lists and then, after Clear and Reset, as the measured load,
// which must fit in what is already reserved. The other test pins status numbers and option
// defaults. The contents are filler, so only the counts matter.
void FillMesh(CsgMeshData& m, int n) {
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            m.positions.push_back(float(i));
            m.normals.push_back(0);
            m.indices.push_back(uint32_t(i));
        }
        m.uvs.push_back(0);
        m.uvs.push_back(1);
        // Rounds 0, 16, 32 and so on add an entry, so 5000 rounds give 313.
        if (i % 16 == 0) m.submeshes.push_back({uint32_t(i), 48, 0, 7});
    }
}

// Each round adds one polygon of three vertices, so n = 3000 leaves 9000 entries in vertexWelded.
// The constraints and face sources keep the address of solid, which must outlive their use.
void FillScratch(CsgKernelScratch& s, const CsgSolid& solid, int n) {
    const float p[3] = {1, 2, 3}, nrm[3] = {0, 0, 1}, uv[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        s.liveOperands.push_back(uint32_t(i));
        s.constraints.push_back({&solid, 1});
        s.subtractOperands.push_back(uint32_t(i));
        s.intersectOperands.push_back(uint32_t(i));
        s.cutPlanes.push_back({0, 0, 1, float(i)});
        s.faceSources.push_back({&solid, 2, 1});
        s.output.soup.AppendVertex(p, nrm, uv);
        s.output.soup.AppendVertex(p, nrm, uv);
        s.output.soup.AppendVertex(p, nrm, uv);
        s.output.soup.ClosePolygon();
        s.output.polygonPlanes.push_back({0, 0, 1, 0});
        for (int k = 0; k < 3; ++k) s.output.polygonNormals.push_back(0);
        s.output.polygonRoles.push_back(0);
        s.output.nextSameCentroid.push_back(0xFFFFFFFFu);
        s.output.lastByCentroid.push_back(uint32_t(i));
        for (int k = 0; k < 3; ++k) s.output.vertexWelded.push_back(uint32_t(i));
        s.output.faceFirstPolygon.push_back(uint32_t(i));
        s.output.faceOutlineOffset.push_back(uint32_t(i));
        for (int k = 0; k < 3; ++k) s.output.outlinePositions.push_back(0);
    }
}

}  // namespace

// Reordering the enumerators, or inserting one before the last, fails here.
TEST(CsgRecords, StatusValues) {
    EXPECT_EQ(uint8_t(CsgEvalStatus::Ok), 0);
    EXPECT_EQ(uint8_t(CsgEvalStatus::Empty), 1);
    EXPECT_EQ(uint8_t(CsgEvalStatus::BadReceiver), 2);
    EXPECT_EQ(uint8_t(CsgEvalStatus::TooComplex), 3);
    CsgEvalOptions o;
    EXPECT_EQ(o.submeshTag, 0);
    EXPECT_EQ(o.planarUvScale, 1.0f);
}

TEST(CsgRecords, ClearAndResetKeepCapacity) {
    CsgMeshData mesh;
    FillMesh(mesh, 5000);
    mesh.Clear();
    EXPECT_TRUE(mesh.positions.empty() && mesh.normals.empty() && mesh.uvs.empty() && mesh.indices.empty() &&
                mesh.submeshes.empty());
    CsgSolid solid;
    CsgKernelScratch scratch;
    FillScratch(scratch, solid, 3000);
    scratch.Reset();
    EXPECT_TRUE(scratch.liveOperands.empty() && scratch.constraints.empty() && scratch.cutPlanes.empty() &&
                scratch.faceSources.empty() && scratch.subtractOperands.empty() && scratch.intersectOperands.empty());
    EXPECT_EQ(scratch.output.soup.PolygonCount(), 0u);
    EXPECT_TRUE(scratch.output.vertexWelded.empty() && scratch.output.outlinePositions.empty());

    // Read after the checks above, so whatever they allocate is not counted.
    const uint64_t before = QvTest::AllocationCount();
    FillMesh(mesh, 5000);
    FillScratch(scratch, solid, 3000);
    EXPECT_EQ(QvTest::AllocationCount() - before, 0u) << "a refill after Clear/Reset allocated";
    // The sizes show that the refill really ran and began with empty lists: 5000 rounds of 3
    // indices make 15000, where leftovers would make 30000.
    EXPECT_EQ(mesh.indices.size(), 15000u);
    EXPECT_EQ(scratch.output.soup.PolygonCount(), 3000u);
}
