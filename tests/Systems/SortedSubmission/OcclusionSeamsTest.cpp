// The renderer's occlusion hooks as installed: the camera record's conversion, and the
// per-draw box, sphere and meshlet tests against a real test context over a depth buffer
// whose left half is a wall at view depth 5 (right half empty); the block-bounds stores
// mirrored into the culler's occludee tables.
#include "Systems/SortedSubmission/OcclusionSeams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Rendering/Occlusion/OcclusionServices.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/SortedSubmission/RendererSeams.h"

using namespace Oskeldar::Quorvane;
namespace Rs = Oskeldar::Quorvane::Rendering::Systems;

namespace {

// The 64 x 36 target splits at column 32: columns 0 to 31 hold the wall, 32 to 63 stay empty. The
// cases below pick their positions against that edge.
constexpr uint32_t W = 64, H = 36;
constexpr float kNear = 0.1f, kFar = 100.0f;

// The renderer's projection (row vectors, identity view): clip w is the view depth.
void Projection(float out[16]) {
    // The elements left at zero matter as much as those set: with out[15] zero and out[11] one,
    // clip w is exactly z, which DepthAt relies on when it divides by z.
    std::memset(out, 0, 16 * sizeof(float));
    const float c = 1.0f / std::tan(0.5f * 1.0471976f);
    // c is the cotangent of half of 60 degrees, about 1.732. The x scale is shrunk by H / W to
    // about 0.974, so a point is on screen while |x| * 0.974 <= z.
    out[0] = c * float(H) / float(W);
    out[5] = c;
    out[10] = (kFar + kNear) / (kFar - kNear);
    out[11] = 1;
    out[14] = 2 * kNear * kFar / (kNear - kFar);
}
// Depth after the perspective divide, taken from the same matrix the context is built with so both
// agree. It runs from -1 at kNear to 1 at kFar and grows with distance: z = 5 gives about 0.962, z
// = 10 about 0.982.
float DepthAt(float z) {
    float m[16];
    Projection(m);
    return (m[10] * z + m[14]) / z;
}

// Owns the depth image, the pyramid's storage and the test context together. Init and Build
// receive raw pointers into these members, so a Wall has to outlive each use of its context and
// should not be copied or moved.
struct Wall {
    std::vector<float> depth, storage;
    DepthPyramid pyramid{};
    OcclusionTestContext context;
    // The image starts at 1, the far plane's depth, so whatever the loop does not overwrite hides
    // nothing nearer than that.
    Wall() : depth(size_t(W) * H, 1.0f), storage(DepthPyramid::StorageSize(W, H)) {
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W / 2; ++x) depth[size_t(y) * W + x] = DepthAt(5);
        EXPECT_TRUE(DepthPyramid::Init(pyramid, depth.data(), W, H, storage.data()));
        // The coarser levels are derived from the depth image, so this has to follow both the wall
        // loop and Init, and come before the context is used.
        DepthPyramid::BuildLevels(pyramid);
        float m[16];
        Projection(m);
        // The near threshold is 0.1 + 2 = 2.1 in view depth. Shapes that come closer than this are
        // expected not to project at all.
        OcclusionTestContext::Build(context, &pyramid, m, kNear + 2);
    }
};

TEST(OcclusionSeams, CameraRecordBecomesTheCullersTable) {
    struct Case {
        int32_t width, height;
        uint32_t wantW, wantH;
    };
    // A size that is zero or negative in either direction must zero both: -5 x 100 becomes 0 x 0,
    // not 0 x 100. The 1 x 1 case pins the smallest size that passes unchanged.
    const Case cases[] = {{320, 200, 320, 200}, {-5, 100, 0, 0}, {640, 0, 0, 0}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        Rs::OcclusionCamera cam;
        // Sixteen different values, each exact in a float, so the byte comparison below notices a
        // transposed or shifted matrix.
        for (int i = 0; i < 16; ++i) cam.viewProjection[i] = float(i) + 0.5f;
        cam.position[0] = 1, cam.position[1] = -2, cam.position[2] = 3;
        cam.nearPlus2 = 2.25f;
        cam.contentProfile = 1;
        int depthResource = 0;
        cam.depth = &depthResource;
        // A made-up address: the test only compares its numeric value in handles[1], and nothing
        // here may dereference it.
        cam.frameBuffer = reinterpret_cast<Oskeldar::Quorvane::Graphics::FrameBuffer*>(uintptr_t(0x1000));
        cam.width = c.width;
        cam.height = c.height;
        const OcclusionCamera o = Rs::CullerCameraOf(cam);
        EXPECT_EQ(std::memcmp(o.matrix, cam.viewProjection, sizeof o.matrix), 0);
        EXPECT_EQ(o.position[0], 1);
        EXPECT_EQ(o.position[1], -2);
        EXPECT_EQ(o.position[2], 3);
        EXPECT_EQ(o.nearThreshold, 2.25f);
        EXPECT_EQ(o.profile, 1);
        EXPECT_EQ(o.handles[0], uint64_t(reinterpret_cast<uintptr_t>(&depthResource)));
        EXPECT_EQ(o.handles[1], 0x1000u);
        EXPECT_EQ(o.requestedWidth, c.wantW) << c.width << "x" << c.height;
        EXPECT_EQ(o.requestedHeight, c.wantH) << c.width << "x" << c.height;
    }
}

TEST(OcclusionSeams, DrawTestsThroughTheInstalledHooks) {
    const Rs::RendererSeams& s = Rs::RendererSeams::Installed();
    // Checked with ASSERT because the tests below call straight through these hooks; an empty one
    // has to stop the test first.
    ASSERT_TRUE(s.occlusionEnabled && s.occlusionRunFrame && s.occlusionCameraResult && s.occlusionTableData);
    ASSERT_TRUE(s.projectBox && s.projectSphere && s.rectOccluded && s.meshletTestWorthwhile && s.allMeshletsOccluded);
    const Wall wall;
    const void* result = &wall.context;
    struct Case {
        const char* name;
        float centre[3], half[3];
        bool projects, hidden;
    };
    // Worked for the first box: its right edge is at most 0.974 * -1.5 / 10.5 = -0.139, about
    // column 27.5, left of the edge at 32, and its front at z = 9.5 lies behind the wall at 5. The
    // near-threshold box starts at z = 1, inside 2.1.
    const Case cases[] = {
        {"behind the wall", {-2, 0, 10}, {0.5f, 0.5f, 0.5f}, true, true},
        {"negative half extents are extents", {-2, 0, 10}, {-0.5f, 0.5f, -0.5f}, true, true},
        {"beside the wall", {2, 0, 10}, {0.5f, 0.5f, 0.5f}, true, false},
        {"in front of the wall", {-2, 0, 3}, {0.5f, 0.5f, 0.5f}, true, false},
        {"across the wall's edge", {0, 0, 10}, {0.5f, 0.5f, 0.5f}, true, false},
        {"reaching the near threshold", {-0.5f, 0, 1.5f}, {0.5f, 0.5f, 0.5f}, false, false},
        {"off the screen", {-40, 0, 10}, {0.5f, 0.5f, 0.5f}, false, false},
    };
    for (const Case& c : cases) {
        float rect[5] = {};
        const bool projects = s.projectBox(result, c.centre, c.half, rect);
        EXPECT_EQ(projects, c.projects) << c.name;
        if (projects) {
            // The rectangle is read only after a successful projection; on false the test makes no
            // assumption about its contents.
            EXPECT_EQ(s.rectOccluded(result, rect), c.hidden) << c.name;
        }
        // The sphere around the box answers the same.
        const float r = std::sqrt(3.0f) * std::fabs(c.half[1]);
        // The radius uses one half extent, so a new case needs all three equal in magnitude. For
        // 0.5 it is 0.866, and the sphere in front of the wall reaches z = 2.134, barely clear of
        // the 2.1 threshold.
        float srect[5] = {};
        const bool sphere = s.projectSphere(result, c.centre, r, srect);
        EXPECT_EQ(sphere, c.projects) << c.name;
        if (sphere) {
            EXPECT_EQ(s.rectOccluded(result, srect), c.hidden) << c.name;
        }
    }
    // Without a result nothing projects or is hidden.
    float rect[5] = {};
    const float centre[3] = {-2, 0, 10}, half[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_FALSE(s.projectBox(nullptr, centre, half, rect));
    EXPECT_FALSE(s.projectSphere(nullptr, centre, 1, rect));
    // Refills the rectangle with one that lies behind the wall, so the false that follows comes
    // from the null result and not from a bad rectangle.
    ASSERT_TRUE(s.projectBox(result, centre, half, rect));
    EXPECT_FALSE(s.rectOccluded(nullptr, rect));
}

TEST(OcclusionSeams, RectanglesThatNoProjectionMakesAreNeverHidden) {
    const Rs::RendererSeams& s = Rs::RendererSeams::Installed();
    const Wall wall;
    const float nan = std::nanf("");
    // A rectangle well inside the wall, hidden as given, then spoiled one way at a time.
    const float good[5] = {4, 4, 12, 12, 0.99f};
    ASSERT_TRUE(s.rectOccluded(&wall.context, good));
    const struct {
        int field;
        float value;
    } spoils[] = {{0, -1}, {1, nan}, {2, 12.5f}, {0, 13}, {3, 3}, {2, 3e7f}, {4, nan}};
    for (const auto& sp : spoils) {
        float r[5];
        std::memcpy(r, good, sizeof r);
        r[sp.field] = sp.value;
        EXPECT_FALSE(s.rectOccluded(&wall.context, r)) << sp.field << " " << sp.value;
    }
    // A projection's rectangle survives the round trip.
    ProjectedRect p;
    p.x0 = 3, p.y0 = 5, p.x1 = 9, p.y1 = 11, p.nearestDepth = 0.75f;
    float r[5];
    Rs::RectOf(p, r);
    const ProjectedRect back = Rs::ProjectedRectOf(r);
    EXPECT_EQ(back.x0, 3u);
    EXPECT_EQ(back.y0, 5u);
    EXPECT_EQ(back.x1, 9u);
    EXPECT_EQ(back.y1, 11u);
    EXPECT_EQ(back.nearestDepth, 0.75f);
    EXPECT_FALSE(back.offScreen);
}

TEST(OcclusionSeams, MeshletSpheres) {
    const Rs::RendererSeams& s = Rs::RendererSeams::Installed();
    const Wall wall;
    // The first two spheres sit behind the wall; the third, at x = 2, falls in the empty half.
    // Passing a count of 2 or 3 therefore decides whether every meshlet is hidden.
    const float x[3] = {-3, -2, 2}, y[3] = {0, 0.5f, 0}, z[3] = {10, 12, 10}, r[3] = {0.3f, 0.3f, 0.3f};
    // Starts at a value no call should return, which shows that the hook writes the count itself;
    // with a null result it must write 0.
    uint32_t tested = 99;
    EXPECT_TRUE(s.allMeshletsOccluded(&wall.context, x, y, z, r, 2, tested));
    EXPECT_EQ(tested, 2u);
    EXPECT_FALSE(s.allMeshletsOccluded(&wall.context, x, y, z, r, 3, tested));
    EXPECT_EQ(tested, 3u);
    EXPECT_FALSE(s.allMeshletsOccluded(nullptr, x, y, z, r, 2, tested));
    EXPECT_EQ(tested, 0u);
    // Worth testing: enough meshlets, a small enough parameter and a rectangle of 16 pixels.
    const float big[5] = {0, 0, 3, 3, 0.9f}, small[5] = {0, 0, 2, 2, 0.9f};
    EXPECT_TRUE(s.meshletTestWorthwhile(&wall.context, big, 8, 0.5f));
    EXPECT_FALSE(s.meshletTestWorthwhile(&wall.context, small, 8, 0.5f));
    EXPECT_FALSE(s.meshletTestWorthwhile(&wall.context, big, 7, 0.5f));
    EXPECT_FALSE(s.meshletTestWorthwhile(&wall.context, big, 8, 0.8f));
    EXPECT_FALSE(s.meshletTestWorthwhile(nullptr, big, 8, 0.5f));
}

// Returns the address of the registry's own entry, or null when the name is absent. Clearing the
// registry ends its validity.
const RenderTableEntry* EntryNamed(const std::string& name) {
    for (const RenderTableEntry& e : RenderTableRegistry::Entries())
        if (e.tableName == name) return &e;
    return nullptr;
}

TEST(OcclusionSeams, BlockBoundsBecomeTheOccludeeTables) {
    namespace Db = Oskeldar::Quorvane::Ecs::DoDB;
    auto& blocks = Db::BlockBoundsRegistry::Instance();
    // The registry is shared by the whole process, so it is emptied before and after to keep
    // entries from leaking between tests.
    RenderTableRegistry::Entries().clear();
    Db::BlockBoundsRegistry::Entry& a = blocks.FindOrAdd("SeamTableA");
    a.store.tableName = "SeamTableA";
    // A box takes six floats, so these 15 hold two boxes with three left over. The published count
    // is the smaller of 3 and 2, and only the first 12 floats are copied.
    a.store.blocks = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 9, 9, 9};  // two blocks and a stray tail
    a.store.blockCount = 3;  // more than the boxes hold: only whole boxes count
    a.store.rowCount = 5000;
    a.eligible = 1;
    Db::BlockBoundsRegistry::Entry& b = blocks.FindOrAdd("SeamTableB");
    b.store.tableName = "SeamTableB";
    b.store.blocks = {4, 4, 4, 5, 5, 5};
    b.store.blockCount = 1;
    b.store.rowCount = 10;
    b.eligible = 0;
    Rs::PublishOccludeeTables();
    const RenderTableEntry* ea = EntryNamed("SeamTableA");
    const RenderTableEntry* eb = EntryNamed("SeamTableB");
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(ea->boxCount, 2u);
    EXPECT_EQ(ea->boxes, std::vector<float>(a.store.blocks.begin(), a.store.blocks.begin() + 12));
    EXPECT_EQ(ea->sizeValue, 5000u);
    EXPECT_EQ(ea->usable, 1);
    EXPECT_EQ(eb->boxCount, 1u);
    EXPECT_EQ(eb->usable, 0);
    // Next frame the store changed in place: the same entry follows it.
    a.store.blocks = {0, 0, 0, 2, 2, 2};
    a.store.blockCount = 1;
    a.store.rowCount = 7;
    Rs::PublishOccludeeTables();
    // Republishing must update the entry in place; the checks through ea below depend on its
    // address staying the same.
    EXPECT_EQ(EntryNamed("SeamTableA"), ea);
    EXPECT_EQ(ea->boxCount, 1u);
    EXPECT_EQ(ea->boxes, a.store.blocks);
    EXPECT_EQ(ea->sizeValue, 7u);
    // A table whose store is gone stays listed but is no longer usable.
    auto& entries = blocks.Entries();
    // Removes only this test's two stores and leaves other tables alone. erase returns the
    // following iterator, so adjacent matches are not skipped. The references a and b are not used
    // after this.
    for (auto it = entries.begin(); it != entries.end();)
        it = (*it)->tableName == "SeamTableA" || (*it)->tableName == "SeamTableB" ? entries.erase(it) : it + 1;
    Rs::PublishOccludeeTables();
    ASSERT_NE(EntryNamed("SeamTableA"), nullptr);
    EXPECT_EQ(EntryNamed("SeamTableA")->usable, 0);
    RenderTableRegistry::Entries().clear();
}

}  // namespace
