// End to end over the real neighbours: boxes fall onto a static floor for 120 steps with
// the spatial index's overlap pairs as the broadphase, the box narrowphase, the gravity
// and damping entries, a plain contact projection and positional update written here,
// and contact islands each step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

TEST(PhysicsStep, BoxesFallOntoAFloorAndFormIslands) {
    // body 0: the floor; 1-3: a stack at x = 0; 4-5: a stack at x = 5
    std::vector<float> x{0, 0, 0.1f, -0.1f, 5, 5}, y{-1, 1, 2.5f, 4, 2, 3.5f};
    std::vector<float> hx{20, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, hy{1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const uint32_t n = uint32_t(x.size());
    std::vector<float> cs(n, 1.0f), sn(n, 0.0f), zero(n, 0.0f);
    std::vector<float> density{0, 1, 1, 1, 1, 1}, invMass(n), mass(n), invInertia(n);
    dodb_inv_mass_box(density.data(), hx.data(), hy.data(), n, invMass.data());
    for (uint32_t i = 0; i < n; ++i) mass[i] = invMass[i] > 0 ? 1.0f / invMass[i] : 0.0f;
    ASSERT_EQ(dodb_inv_inertia_box(mass.data(), hx.data(), hy.data(), n, invInertia.data()), 0);
    EXPECT_EQ(invMass[0], 0.0f);
    EXPECT_EQ(invInertia[0], 0.0f);
    std::vector<float> vx(n, 0), vy(n, 0), vz(n, 0), alive(n, 1.0f), damping(n, 0.1f);
    alive[0] = 0.0f;  // the floor takes no gravity
    float* vel[3] = {vx.data(), vy.data(), vz.data()};
    const float g[3] = {0.0f, -9.81f, 0.0f};
    const float dt = 1.0f / 60.0f;

    std::vector<uint8_t> index(dodb_spatial_bytes_bare(n));
    std::vector<dodb_spatial_pair> overlap(64);
    std::vector<PhysicsContact2D> contacts(128);
    int firstTouch = -1, islandsMerged = 0;
    std::vector<IslandRecord> last;
    for (int step = 0; step < 120; ++step) {
        ASSERT_EQ(dodb_add_vec3(g, n, alive.data(), vel, dt), 0);
        ASSERT_EQ(dodb_apply_damping_per_row(n, alive.data(), vel, dt, damping.data()), 0);

        // broadphase: boxes widened a little so that resting boxes stay paired
        std::vector<float> lo[3], hi[3];
        for (int k = 0; k < 3; ++k) lo[k].resize(n), hi[k].resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            lo[0][i] = x[i] - hx[i] - 0.02f;
            hi[0][i] = x[i] + hx[i] + 0.02f;
            lo[1][i] = y[i] - hy[i] - 0.02f;
            hi[1][i] = y[i] + hy[i] + 0.02f;
            lo[2][i] = hi[2][i] = 0.0f;
        }
        dodb_vec3_arrays mn{lo[0].data(), lo[1].data(), lo[2].data()}, mx{hi[0].data(), hi[1].data(), hi[2].data()};
        ASSERT_EQ(dodb_spatial_build(index.data(), index.size(), &mn, &mx, n), 0);
        uint32_t pairCount = 0;
        ASSERT_EQ(dodb_spatial_pairs_within(index.data(), n, overlap.data(), uint32_t(overlap.size()), &pairCount), 0);
        ASSERT_LE(pairCount, overlap.size());
        std::vector<BroadphasePair2D> pairs;
        for (uint32_t i = 0; i < pairCount; ++i) pairs.push_back({overlap[i].first, overlap[i].second});

        BoxColumns2D cols{x.data(), y.data(), hx.data(), hy.data(), cs.data(), sn.data()};
        uint32_t made = 0;
        ASSERT_EQ(dodb_contacts_box_box_2d(pairs.data(), uint32_t(pairs.size()), &cols, contacts.data(),
                                           uint32_t(contacts.size()), &made),
                  0);
        ASSERT_LE(made, contacts.size());
        if (made > 0 && firstTouch < 0) firstTouch = step;
        if (firstTouch >= 0) EXPECT_GT(made, 0u) << "step " << step;

        // projection: remove approaching normal velocity, push out half the depth
        for (uint32_t c = 0; c < made; ++c) {
            const PhysicsContact2D& k = contacts[c];
            ASSERT_FALSE(std::isnan(k.depth) || std::isnan(k.normal[0]) || std::isnan(k.point[1]));
            uint32_t a = k.bodyA, b = k.bodyB;
            float w = invMass[a] + invMass[b];
            if (w <= 0) continue;
            float nx = k.normal[0], ny = k.normal[1];
            float vn = (vx[a] - vx[b]) * nx + (vy[a] - vy[b]) * ny;
            float sa = invMass[a] / w, sb = invMass[b] / w;
            if (vn < 0) {
                vx[a] -= vn * nx * sa, vy[a] -= vn * ny * sa;
                vx[b] += vn * nx * sb, vy[b] += vn * ny * sb;
            }
            float push = 0.5f * k.depth;
            x[a] += push * nx * sa, y[a] += push * ny * sa;
            x[b] -= push * nx * sb, y[b] -= push * ny * sb;
        }
        dodb_kernel_move_by_velocity_2d(x.data(), vx.data(), dt, n);
        dodb_kernel_move_by_velocity_2d(y.data(), vy.data(), dt, n);

        std::vector<uint8_t> islands(dodb_islands_bytes(made, n));
        ASSERT_EQ(dodb_islands_build(contacts.data(), made, invMass.data(), invInertia.data(), n, islands.data(),
                                     islands.size()),
                  0);
        last.clear();
        IslandRecord rec;
        for (uint32_t k = 0; dodb_islands_get(islands.data(), k, &rec) == 0; ++k) {
            if (rec.bodyCount > 1) ++islandsMerged;
            last.push_back(rec);
        }
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_FALSE(std::isnan(x[i]) || std::isnan(y[i]) || std::isnan(vx[i]) || std::isnan(vy[i])) << step;
    }
    ASSERT_GE(firstTouch, 0);
    EXPECT_GT(islandsMerged, 0);
    // at rest: the two stacks, each one island of its touching boxes
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].firstBody, 1u);
    EXPECT_EQ(last[0].bodyCount, 3u);
    EXPECT_EQ(last[1].firstBody, 4u);
    EXPECT_EQ(last[1].bodyCount, 2u);
    // the floor stays put and the boxes rest on it, stacked
    EXPECT_EQ(y[0], -1.0f);
    EXPECT_NEAR(y[1], 0.5f, 0.05f);
    EXPECT_NEAR(y[2], 1.5f, 0.1f);
    EXPECT_NEAR(y[3], 2.5f, 0.15f);
    EXPECT_NEAR(y[4], 0.5f, 0.05f);
    EXPECT_NEAR(y[5], 1.5f, 0.1f);
}
