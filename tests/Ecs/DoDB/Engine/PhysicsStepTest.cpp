// End to end over the real neighbours: boxes fall onto a static floor for 120 steps with
// the spatial index's overlap pairs as the broadphase, the box narrowphase, the gravity
// and damping entries, a plain contact projection and positional update written here,
// and contact islands each step; and a ten-box stack dropped onto a floor and held by the
// split contact solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Engine/MotionKernels.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

// Each step works on the same position and velocity columns through raw pointers, so none of them
// may be resized during the run. Contacts are found from the positions at the start of the step
// and are not recomputed while the projection moves the boxes.
TEST(PhysicsStep, BoxesFallOntoAFloorAndFormIslands) {
    // body 0: the floor; 1-3: a stack at x = 0; 4-5: a stack at x = 5
    std::vector<float> x{0, 0, 0.1f, -0.1f, 5, 5}, y{-1, 1, 2.5f, 4, 2, 3.5f};
    // These are half extents: the floor is 40 wide with its top at y = 0, and the boxes are 1 by
    // 1. In both stacks each box starts 0.5 above whatever is below it.
    std::vector<float> hx{20, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, hy{1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const uint32_t n = uint32_t(x.size());
    std::vector<float> cs(n, 1.0f), sn(n, 0.0f), zero(n, 0.0f);
    // Density 0 makes the floor's inverse mass 0, which is how the rest of the step recognises a
    // body that cannot be moved.
    std::vector<float> density{0, 1, 1, 1, 1, 1}, invMass(n), mass(n), invInertia(n);
    dodb_inv_mass_box(density.data(), hx.data(), hy.data(), n, invMass.data());
    // The inertia entry takes mass, not inverse mass. The floor's 0 is passed on as 0 instead of
    // being divided.
    for (uint32_t i = 0; i < n; ++i) mass[i] = invMass[i] > 0 ? 1.0f / invMass[i] : 0.0f;
    ASSERT_EQ(dodb_inv_inertia_box(mass.data(), hx.data(), hy.data(), n, invInertia.data()), 0);
    EXPECT_EQ(invMass[0], 0.0f);
    EXPECT_EQ(invInertia[0], 0.0f);
    std::vector<float> vx(n, 0), vy(n, 0), vz(n, 0), alive(n, 1.0f), damping(n, 0.1f);
    alive[0] = 0.0f;  // the floor takes no gravity
    float* vel[3] = {vx.data(), vy.data(), vz.data()};
    const float g[3] = {0.0f, -9.81f, 0.0f};
    const float dt = 1.0f / 60.0f;

    // Sized once for n bodies and rebuilt in place each step, since the boxes move.
    std::vector<uint8_t> index(dodb_spatial_bytes_bare(n));
    // Six bodies form at most 15 distinct pairs, so 64 entries leave room.
    std::vector<dodb_spatial_pair> overlap(64);
    std::vector<PhysicsContact2D> contacts(128);
    int firstTouch = -1, islandsMerged = 0;
    std::vector<IslandRecord> last;
    for (int step = 0; step < 120; ++step) {
        // Gravity comes before contact handling, so that the projection can cancel the downward
        // speed it adds to resting boxes. Applied afterwards, it would move them into the floor in
        // the same step.
        ASSERT_EQ(dodb_add_vec3(g, n, alive.data(), vel, dt), 0);
        ASSERT_EQ(dodb_apply_damping_per_row(n, alive.data(), vel, dt, damping.data()), 0);

        // broadphase: boxes widened a little so that resting boxes stay paired
        std::vector<float> lo[3], hi[3];
        for (int k = 0; k < 3; ++k) lo[k].resize(n), hi[k].resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            // With 0.02 on each side, two boxes up to 0.04 apart are still paired. The half
            // extents can be used directly because the boxes never rotate here.
            lo[0][i] = x[i] - hx[i] - 0.02f;
            hi[0][i] = x[i] + hx[i] + 0.02f;
            lo[1][i] = y[i] - hy[i] - 0.02f;
            hi[1][i] = y[i] + hy[i] + 0.02f;
            // All bounds are flat at z = 0, so the z axis never separates two boxes.
            lo[2][i] = hi[2][i] = 0.0f;
        }
        dodb_vec3_arrays mn{lo[0].data(), lo[1].data(), lo[2].data()}, mx{hi[0].data(), hi[1].data(), hi[2].data()};
        ASSERT_EQ(dodb_spatial_build(index.data(), index.size(), &mn, &mx, n), 0);
        uint32_t pairCount = 0;
        ASSERT_EQ(dodb_spatial_pairs_within(index.data(), n, overlap.data(), uint32_t(overlap.size()), &pairCount), 0);
        // Checked before the loop below reads that many entries.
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
        // After the first touch each later step must report a contact; losing all of them would
        // mean that the boxes bounce or slip out of the broadphase.
        if (firstTouch >= 0) {
            EXPECT_GT(made, 0u) << "step " << step;
        }

        // projection: remove approaching normal velocity, push out half the depth
        for (uint32_t c = 0; c < made; ++c) {
            const PhysicsContact2D& k = contacts[c];
            ASSERT_FALSE(std::isnan(k.depth) || std::isnan(k.normal[0]) || std::isnan(k.point[1]));
            uint32_t a = k.bodyA, b = k.bodyB;
            float w = invMass[a] + invMass[b];
            // Two immovable bodies give w = 0, and the shares below would divide by it.
            if (w <= 0) continue;
            float nx = k.normal[0], ny = k.normal[1];
            // Speed of a relative to b along the normal. Negative counts as approaching, and a is
            // pushed along +normal below, so the normal is taken to point from b to a.
            float vn = (vx[a] - vx[b]) * nx + (vy[a] - vy[b]) * ny;
            // Shares of the correction by inverse mass: two equal boxes take 0.5 each, while a box
            // on the floor takes 1 and the floor 0. As they add up to 1, the approaching speed is
            // removed exactly once.
            float sa = invMass[a] / w, sb = invMass[b] / w;
            if (vn < 0) {
                vx[a] -= vn * nx * sa, vy[a] -= vn * ny * sa;
                vx[b] += vn * nx * sb, vy[b] += vn * ny * sb;
            }
            // Two contacts of equal depth between the same boxes together push out the full depth.
            float push = 0.5f * k.depth;
            x[a] += push * nx * sa, y[a] += push * ny * sa;
            x[b] -= push * nx * sb, y[b] -= push * ny * sb;
        }
        // Moving after the projection means that only the corrected velocities reach the
        // positions.
        dodb_kernel_move_by_velocity_2d(x.data(), vx.data(), dt, n);
        dodb_kernel_move_by_velocity_2d(y.data(), vy.data(), dt, n);

        // The size depends on this step's number of contacts, hence a new buffer each time.
        std::vector<uint8_t> islands(dodb_islands_bytes(made, n));
        ASSERT_EQ(dodb_islands_build(contacts.data(), made, invMass.data(), invInertia.data(), n, islands.data(),
                                     islands.size()),
                  0);
        last.clear();
        IslandRecord rec;
        // Walks the islands by index until the getter returns non-zero.
        for (uint32_t k = 0; dodb_islands_get(islands.data(), k, &rec) == 0; ++k) {
            // Counts islands of more than one body summed over the steps, so a stack that stays
            // together is counted again each step.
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
    // Both stacks touch the floor, yet they remain separate islands and neither count includes it.
    // If the floor linked bodies, there would be a single island.
    EXPECT_EQ(last[0].firstBody, 1u);
    EXPECT_EQ(last[0].bodyCount, 3u);
    EXPECT_EQ(last[1].firstBody, 4u);
    EXPECT_EQ(last[1].bodyCount, 2u);
    // the floor stays put and the boxes rest on it, stacked
    EXPECT_EQ(y[0], -1.0f);
    // Ideal centres are 0.5, 1.5 and 2.5 above the floor's top at 0. The tolerance widens with
    // height because small overlaps add up through the stack.
    EXPECT_NEAR(y[1], 0.5f, 0.05f);
    EXPECT_NEAR(y[2], 1.5f, 0.1f);
    EXPECT_NEAR(y[3], 2.5f, 0.15f);
    EXPECT_NEAR(y[4], 0.5f, 0.05f);
    EXPECT_NEAR(y[5], 1.5f, 0.1f);
}

namespace {

// Ten unit boxes stacked on a static floor, stepped at 240 Hz with 8 substeps of the split
// solver (4 iterations) on the spatial index's pairs and the box narrowphase; impulses are
// carried between substeps by (pair, point) key. Returns the top box's height at 2 s and
// the largest drift from it over the next 10 s; slowest is every speed at 2 s.
struct StackRun {
    // fastest2s is the largest of |vx|, |vy| and |wz| over the ten boxes at the end of the second
    // second; height2s and drift follow the top box only.
    float height2s = 0, drift = 0, fastest2s = 0;
    // Also set when the index build, the pair query or the solver returns an error, so one flag
    // covers all early exits.
    bool nan = false;
    uint32_t substeps = 0;
};

// A substep runs gravity, broadphase, narrowphase, solver and integration in that order. The
// contact impulses kept in carried are the solver's starting point for the next substep.
StackRun TenBoxStack() {
    const uint32_t n = 11;
    std::vector<float> x(n, 0.0f), y(n), th(n, 0.0f), hx(n, 0.5f), hy(n, 0.5f), cs(n, 1.0f), sn(n, 0.0f);
    // The floor is 20 wide and its top lies at y = 0.
    hx[0] = 10.0f;
    y[0] = -0.5f;
    // dropped from small gaps
    for (uint32_t k = 1; k < n; ++k) y[k] = 0.55f + 1.05f * static_cast<float>(k - 1);
    std::vector<float> density(n, 1.0f), invMass(n), mass(n), invInertia(n), friction(n, 0.6f);
    density[0] = 0.0f;
    dodb_inv_mass_box(density.data(), hx.data(), hy.data(), n, invMass.data());
    for (uint32_t i = 0; i < n; ++i) mass[i] = invMass[i] > 0 ? 1.0f / invMass[i] : 0.0f;
    dodb_inv_inertia_box(mass.data(), hx.data(), hy.data(), n, invInertia.data());
    std::vector<float> vx(n, 0), vy(n, 0), vz(n, 0), wx(n, 0), wy(n, 0), wz(n, 0), pz(n, 0), alive(n, 1.0f);
    // Correction velocities written by the split solver. They move the bodies for one substep and
    // are kept apart from the real velocities.
    std::vector<float> sx(n, 0), sy(n, 0), sw(n, 0);
    alive[0] = 0.0f;
    float* vel[3] = {vx.data(), vy.data(), vz.data()};
    const float g[3] = {0.0f, -10.0f, 0.0f};
    // 1/1920 of a second per substep.
    const float h = 1.0f / 240.0f / 8.0f;
    std::vector<uint8_t> index(dodb_spatial_bytes_bare(n));
    std::vector<dodb_spatial_pair> overlap(128);
    std::vector<PhysicsContact2D> contacts(256);
    std::map<uint64_t, std::array<float, 3>> carried;
    StackRun out;
    for (int frame = 0; frame < 240 * 12; ++frame) {
        for (int sub = 0; sub < 8; ++sub, ++out.substeps) {
            dodb_add_vec3(g, n, alive.data(), vel, h);
            std::vector<float> lo[3], hi[3];
            for (int k = 0; k < 3; ++k) lo[k].assign(n, 0.0f), hi[k].assign(n, 0.0f);
            for (uint32_t i = 0; i < n; ++i) {
                // Half width of the upright box around a rotated one. A unit box turned by 45
                // degrees needs about 0.707 instead of 0.5.
                float ex = std::fabs(cs[i]) * hx[i] + std::fabs(sn[i]) * hy[i];
                float ey = std::fabs(sn[i]) * hx[i] + std::fabs(cs[i]) * hy[i];
                lo[0][i] = x[i] - ex - 0.02f, hi[0][i] = x[i] + ex + 0.02f;
                lo[1][i] = y[i] - ey - 0.02f, hi[1][i] = y[i] + ey + 0.02f;
            }
            dodb_vec3_arrays mn{lo[0].data(), lo[1].data(), lo[2].data()},
                mx{hi[0].data(), hi[1].data(), hi[2].data()};
            uint32_t pairCount = 0;
            if (dodb_spatial_build(index.data(), index.size(), &mn, &mx, n) != 0 ||
                dodb_spatial_pairs_within(index.data(), n, overlap.data(), uint32_t(overlap.size()), &pairCount) != 0) {
                // The comma operator sets the flag first and then returns the whole record.
                return out.nan = true, out;
            }
            std::vector<BroadphasePair2D> pairs;
            // Limited to the capacity of overlap, so a larger reported count cannot cause reads
            // past its end.
            for (uint32_t i = 0; i < std::min<uint32_t>(pairCount, 128); ++i)
                pairs.push_back({overlap[i].first, overlap[i].second});
            BoxColumns2D cols{x.data(), y.data(), hx.data(), hy.data(), cs.data(), sn.data()};
            uint32_t made = 0;
            dodb_contacts_box_box_2d(pairs.data(), uint32_t(pairs.size()), &cols, contacts.data(),
                                     uint32_t(contacts.size()), &made);
            made = std::min<uint32_t>(made, 256);
            // One normal, three tangent and one block value per contact, all starting at 0. A
            // contact with no carried entry therefore starts from zero impulse.
            std::vector<float> ln(made), lt(3 * made), lb(made);
            std::vector<uint64_t> keys(made);
            for (uint32_t c = 0; c < made; ++c) {
                // Is 1 when the previous contact belongs to the same two bodies. This relies on
                // contacts of a pair being adjacent and on there being at most two; a third would
                // get the second one's key.
                uint32_t q = c > 0 && contacts[c - 1].bodyA == contacts[c].bodyA &&
                             contacts[c - 1].bodyB == contacts[c].bodyB;
                // Body A, body B and the point bit packed into one number. The second contact of
                // bodies 1 and 2 gets ((1 << 32 | 2) << 1) | 1 = 0x200000005.
                keys[c] = ((uint64_t{contacts[c].bodyA} << 32 | contacts[c].bodyB) << 1) | q;
                auto it = carried.find(keys[c]);
                if (it != carried.end()) ln[c] = it->second[0], lt[3 * c] = it->second[1], lt[3 * c + 1] = it->second[2];
            }
            Vec3Columns pos{x.data(), y.data(), pz.data()}, v3{vx.data(), vy.data(), vz.data()},
                ang{wx.data(), wy.data(), wz.data()};
            float* split[3] = {sx.data(), sy.data(), sw.data()};
            // (the solver refuses null accumulator arrays even for no contacts)
            if (made > 0 && dodb_solver_iterate_block_per_entity_2d_split(contacts.data(), made, invMass.data(), invInertia.data(),
                                                              &pos, &v3, &ang, split, h, 4, 0.2f, 0.005f, 0.0005f,
                                                              friction.data(), ln.data(), lt.data(), lb.data(),
                                                              0) != 0) {
                return out.nan = true, out;
            }
            // Rebuilt from the current contacts only, so a contact that vanishes loses its
            // impulse. This has to come after the lookups above.
            carried.clear();
            for (uint32_t c = 0; c < made; ++c) carried[keys[c]] = {ln[c], lt[3 * c], lt[3 * c + 1]};
            for (uint32_t i = 0; i < n; ++i) {
                // Both velocities move the box, but only vx and vy persist, so pushing overlapping
                // boxes apart adds no lasting speed.
                x[i] += (vx[i] + sx[i]) * h;
                y[i] += (vy[i] + sy[i]) * h;
                th[i] += (wz[i] + sw[i]) * h;
                // Refreshed from the angle because the next substep's bounds and narrowphase read
                // the cosine and sine columns.
                cs[i] = std::cos(th[i]);
                sn[i] = std::sin(th[i]);
                // Reset after use, otherwise this correction would be applied again in the next
                // substep.
                sx[i] = sy[i] = sw[i] = 0.0f;
                out.nan = out.nan || std::isnan(x[i]) || std::isnan(y[i]) || std::isnan(vx[i]) || std::isnan(wz[i]);
            }
            if (out.nan) return out;
        }
        // Frame 479 completes two seconds at 240 frames per second.
        if (frame == 2 * 240 - 1) {
            out.height2s = y[n - 1];
            for (uint32_t i = 1; i < n; ++i)
                out.fastest2s = std::max({out.fastest2s, std::fabs(vx[i]), std::fabs(vy[i]), std::fabs(wz[i])});
        } else if (frame >= 2 * 240) {
            // Sampled once per frame, after its eighth substep.
            out.drift = std::max(out.drift, std::fabs(y[n - 1] - out.height2s));
        }
    }
    return out;
}

}  // namespace

// There is no fixture here, so the test resets the level itself. It uses only EXPECT checks, which
// do not return early, so the reset at the end is reached after a failed check.
TEST(PhysicsStep, TenBoxStackComesToRestAndStaysUpOnEachLevel) {
    for (int level : {-1, 0}) {
        dodb_cpu_force_level(level);
        StackRun r = TenBoxStack();
        EXPECT_FALSE(r.nan) << "level " << level;
        // A full run has 23040 substeps; fewer would mean that it returned early.
        EXPECT_EQ(r.substeps, 240u * 12u * 8u);
        EXPECT_LT(r.fastest2s, 1e-3f) << "level " << level;
        // The lowest centre is at 0.5 and nine more boxes lie above it, so the ideal height is
        // 9.5.
        EXPECT_NEAR(r.height2s, 9.5f, 0.1f) << "level " << level;
        EXPECT_LT(r.drift, 0.01f * r.height2s) << "level " << level;
    }
    dodb_cpu_force_level(-1);
}
