// Contact islands against a breadth-first search over random contact graphs, their cases
// and refusals; and the distance, rope and spring joints on hand-computed cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

namespace {

PhysicsContact2D Contact(uint32_t a, uint32_t b) { return {a, b, {0, 1, 0}, {0, 0, 0}, 0.01f}; }

// An island buffer from DoDB's page allocator.
struct IslandBuffer {
    uint64_t bytes;
    void* data;
    explicit IslandBuffer(uint64_t n) : bytes(n), data(dodb_mem_alloc(n ? n : 1)) {}
    ~IslandBuffer() { dodb_mem_free(data, bytes ? bytes : 1); }
};

struct Islands {
    std::vector<IslandRecord> records;
    std::vector<uint32_t> list;
};

Islands Read(const void* buffer) {
    Islands r;
    IslandRecord rec;
    for (uint32_t k = 0; dodb_islands_get(buffer, k, &rec) == 0; ++k) r.records.push_back(rec);
    std::vector<uint32_t> list(1 << 20);
    int64_t m = dodb_islands_constraints(buffer, list.data(), uint32_t(list.size()));
    EXPECT_GE(m, 0);
    list.resize(size_t(std::max<int64_t>(m, 0)));
    r.list = list;
    return r;
}

}  // namespace

TEST(Islands, Cases) {
    EXPECT_EQ(dodb_islands_bytes(3, 5), ((20u * 3 + 15) & ~7u) + 8u * 5 + 32u * 3);
    EXPECT_EQ(dodb_islands_bytes(0, 0), 8u);

    std::vector<PhysicsContact2D> c{Contact(0, 1), Contact(1, 2), Contact(3, 4)};
    std::vector<float> mass(5, 1.0f), inertia(5, 1.0f);
    IslandBuffer buf(dodb_islands_bytes(3, 5));
    ASSERT_EQ(dodb_islands_build(c.data(), 3, mass.data(), inertia.data(), 5, buf.data, buf.bytes), 0);
    Islands r = Read(buf.data);
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].firstBody, 0u);
    EXPECT_EQ(r.records[0].bodyCount, 3u);
    EXPECT_EQ(r.records[0].firstContact, 0u);
    EXPECT_EQ(r.records[0].contactCount, 2u);
    EXPECT_EQ(r.records[1].firstBody, 3u);
    EXPECT_EQ(r.records[1].bodyCount, 2u);
    EXPECT_EQ(r.records[1].firstContact, 2u);
    EXPECT_EQ(r.records[1].contactCount, 1u);
    EXPECT_EQ(r.list, (std::vector<uint32_t>{0, 1, 2}));
    IslandRecord rec;
    EXPECT_EQ(dodb_islands_get(buf.data, 2, &rec), -20);
    EXPECT_EQ(dodb_islands_get(buf.data, 0, nullptr), -9);
    EXPECT_EQ(dodb_islands_get(nullptr, 0, &rec), -9);
    uint32_t two[2];
    EXPECT_EQ(dodb_islands_constraints(buf.data, two, 2), -10);
    EXPECT_EQ(dodb_islands_constraints(buf.data, nullptr, 9), -9);

    // body 3 is static ground (and 0 is dynamic by inertia alone): 2 touching only the
    // ground is a one-body island listing that contact; static-static is ignored
    std::vector<float> m2{0.0f, 1.0f, 1.0f, 0.0f, 0.0f}, i2{1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    std::vector<PhysicsContact2D> g{Contact(3, 4), Contact(0, 1), Contact(2, 3), Contact(4, 3)};
    IslandBuffer b2(dodb_islands_bytes(4, 5));
    ASSERT_EQ(dodb_islands_build(g.data(), 4, m2.data(), i2.data(), 5, b2.data, b2.bytes), 0);
    r = Read(b2.data);
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(r.records[0].firstBody, 0u);
    EXPECT_EQ(r.records[0].bodyCount, 2u);
    EXPECT_EQ(r.records[1].firstBody, 2u);
    EXPECT_EQ(r.records[1].bodyCount, 1u);
    EXPECT_EQ(r.records[1].contactCount, 1u);
    EXPECT_EQ(r.list, (std::vector<uint32_t>{1, 2}));

    // only static-static contacts: k = m = 0
    std::vector<PhysicsContact2D> s{Contact(3, 4)};
    ASSERT_EQ(dodb_islands_build(s.data(), 1, m2.data(), i2.data(), 5, b2.data, b2.bytes), 0);
    EXPECT_EQ(dodb_islands_get(b2.data, 0, &rec), -20);
    EXPECT_EQ(dodb_islands_constraints(b2.data, two, 0), 0);

    // refusals
    std::vector<PhysicsContact2D> bad{Contact(0, 1), Contact(10, 2)};
    IslandBuffer b3(dodb_islands_bytes(2, 10));
    EXPECT_EQ(dodb_islands_build(bad.data(), 2, nullptr, nullptr, 10, b3.data, b3.bytes), -9);
    EXPECT_EQ(dodb_islands_build(c.data(), 3, nullptr, nullptr, 5, buf.data, buf.bytes - 1), -10);
    EXPECT_EQ(dodb_islands_build(c.data(), 3, nullptr, nullptr, 5, nullptr, buf.bytes), -9);
    EXPECT_EQ(dodb_islands_build(nullptr, 3, nullptr, nullptr, 5, buf.data, buf.bytes), -9);
    EXPECT_EQ(dodb_islands_build(nullptr, 0, nullptr, nullptr, 5, buf.data, buf.bytes), 0);
}

TEST(Islands, RandomGraphsAgreeWithABreadthFirstSearchFromSeveralThreads) {
    const uint32_t bodies = 10000;
    std::mt19937 gen(5);
    for (int round = 0; round < 3; ++round) {
        std::vector<float> mass(bodies), inertia(bodies);
        for (uint32_t i = 0; i < bodies; ++i) {
            uint32_t r = gen() % 10;
            mass[i] = r == 0 ? 0.0f : r == 1 ? std::nanf("") : 1.0f;
            inertia[i] = r == 0 ? 0.0f : (r == 2 ? 0.0f : 1.0f);
        }
        uint32_t count = 4000 + round * 4000;
        std::vector<PhysicsContact2D> c;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t a = gen() % bodies, b = (gen() % 4) ? (a + 1 + gen() % 30) % bodies : gen() % bodies;
            c.push_back(Contact(a, b));
            if (gen() % 8 == 0) c.push_back(Contact(a, b));  // a pair's second contact
        }
        count = uint32_t(c.size());

        // the model
        auto dynamic = [&](uint32_t i) { return mass[i] != 0.0f || inertia[i] != 0.0f; };
        std::vector<std::vector<uint32_t>> adj(bodies);
        std::vector<char> member(bodies, 0);
        for (const auto& k : c) {
            bool da = dynamic(k.bodyA), db = dynamic(k.bodyB);
            if (da) member[k.bodyA] = 1;
            if (db) member[k.bodyB] = 1;
            if (da && db) {
                adj[k.bodyA].push_back(k.bodyB);
                adj[k.bodyB].push_back(k.bodyA);
            }
        }
        std::vector<int64_t> island(bodies, -1);
        std::vector<std::vector<uint32_t>> members;
        for (uint32_t s = 0; s < bodies; ++s) {
            if (!member[s] || island[s] >= 0) continue;
            int64_t id = int64_t(members.size());
            members.emplace_back();
            std::queue<uint32_t> q;
            q.push(s);
            island[s] = id;
            while (!q.empty()) {
                uint32_t v = q.front();
                q.pop();
                members[size_t(id)].push_back(v);
                for (uint32_t w : adj[v])
                    if (island[w] < 0) island[w] = id, q.push(w);
            }
        }
        std::map<std::tuple<int64_t, uint32_t, uint32_t, uint32_t>, uint32_t> order;  // stable by contact number
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t a = c[i].bodyA, b = c[i].bodyB;
            if (!dynamic(a) && !dynamic(b)) continue;
            int64_t id = island[dynamic(a) ? a : b];
            order[{id, std::min(a, b), std::max(a, b), i}] = i;
        }
        std::vector<uint32_t> wantList;
        for (const auto& [key, i] : order) wantList.push_back(i);

        uint64_t bytes = dodb_islands_bytes(count, bodies);
        std::vector<Islands> got(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                IslandBuffer buf(bytes);
                ASSERT_EQ(dodb_islands_build(c.data(), count, mass.data(), inertia.data(), bodies, buf.data, bytes), 0);
                got[t] = Read(buf.data);
            });
        for (auto& t : threads) t.join();
        for (int t = 0; t < 4; ++t) {
            ASSERT_EQ(got[t].records.size(), members.size()) << round;
            ASSERT_EQ(got[t].list, wantList) << round;
            uint32_t slot = 0;
            for (size_t k = 0; k < members.size(); ++k) {
                const IslandRecord& r = got[t].records[k];
                auto lowest = *std::min_element(members[k].begin(), members[k].end());
                ASSERT_EQ(r.firstBody, lowest) << k;
                ASSERT_EQ(r.bodyCount, members[k].size()) << k;
                ASSERT_EQ(r.firstContact, slot) << k;
                slot += r.contactCount;
            }
            EXPECT_EQ(slot, wantList.size());
        }
        EXPECT_GT(members.size(), 10u);
    }
}

// ---------------------------------------------------------------------------------------
// Joints

namespace {

struct Pair {
    std::vector<float> m{1.0f, 1.0f, 1.0f};
    std::vector<float> p[3], v[3];
    Vec3Columns pos, vel;
    Pair(float ax, float bx) {
        for (auto& c : p) c.assign(3, 0.0f);
        for (auto& c : v) c.assign(3, 0.0f);
        p[0][0] = ax;  // body 0 is A
        p[0][1] = bx;
        pos = {p[0].data(), p[1].data(), p[2].data()};
        vel = {v[0].data(), v[1].data(), v[2].data()};
    }
};

}  // namespace

TEST(Joints, DistanceRopeAndSpringCases) {
    JointLink link{0, 1, 1.0f};
    {
        Pair s(2.0f, 0.0f);
        ASSERT_EQ(dodb_joint_distance(&link, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 1, 0.2f), 0);
        EXPECT_FLOAT_EQ(s.v[0][0], -1.0f);  // lambda = -1
        EXPECT_FLOAT_EQ(s.v[0][1], 1.0f);
        EXPECT_EQ(s.v[1][0], 0.0f);
    }
    {
        Pair s(2.0f, 0.0f);
        JointLink slack{0, 1, 3.0f};
        ASSERT_EQ(dodb_joint_rope(&slack, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 1, 0.2f), 0);
        EXPECT_EQ(s.v[0][0], 0.0f);
        EXPECT_EQ(s.v[0][1], 0.0f);
        ASSERT_EQ(dodb_joint_rope(&link, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 1, 0.2f), 0);
        EXPECT_FLOAT_EQ(s.v[0][0], -1.0f);
        EXPECT_FLOAT_EQ(s.v[0][1], 1.0f);
    }
    {
        // closing fast: the distance joint pushes (positive lambda), the rope does not
        Pair d(2.0f, 0.0f), r(2.0f, 0.0f);
        d.v[0][0] = r.v[0][0] = -20.0f;
        ASSERT_EQ(dodb_joint_distance(&link, 1, d.m.data(), &d.pos, &d.vel, 0.1f, 1, 0.2f), 0);
        ASSERT_EQ(dodb_joint_rope(&link, 1, r.m.data(), &r.pos, &r.vel, 0.1f, 1, 0.2f), 0);
        EXPECT_GT(d.v[0][0], -20.0f);
        EXPECT_EQ(r.v[0][0], -20.0f);
        EXPECT_EQ(r.v[0][1], 0.0f);
    }
    {
        // coincident bodies: pushed apart along x
        Pair s(0.0f, 0.0f);
        ASSERT_EQ(dodb_joint_distance(&link, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 1, 0.2f), 0);
        EXPECT_GT(s.v[0][0], 0.0f);
        EXPECT_LT(s.v[0][1], 0.0f);
        EXPECT_EQ(s.v[1][0], 0.0f);
    }
    {
        // spring: dt 0 changes nothing; a stretched spring pulls together
        Pair s(2.0f, 0.0f);
        JointSpring spring{0, 1, 1.0f, 10.0f, 0.5f};
        ASSERT_EQ(dodb_joint_spring(&spring, 1, s.m.data(), &s.pos, &s.vel, 0.0f), 0);
        EXPECT_EQ(s.v[0][0], 0.0f);
        ASSERT_EQ(dodb_joint_spring(&spring, 1, s.m.data(), &s.pos, &s.vel, 0.1f), 0);
        EXPECT_FLOAT_EQ(s.v[0][0], (1.0f * -10.0f) * 0.1f);
        EXPECT_FLOAT_EQ(s.v[0][1], 1.0f);
    }
    {
        // two static bodies are skipped by all three
        Pair s(2.0f, 0.0f);
        s.m.assign(3, 0.0f);
        JointSpring spring{0, 1, 1.0f, 10.0f, 0.5f};
        ASSERT_EQ(dodb_joint_distance(&link, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 4, 0.2f), 0);
        ASSERT_EQ(dodb_joint_rope(&link, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 4, 0.2f), 0);
        ASSERT_EQ(dodb_joint_spring(&spring, 1, s.m.data(), &s.pos, &s.vel, 0.1f), 0);
        for (auto& c : s.v)
            for (float x : c) EXPECT_EQ(x, 0.0f);
    }
    // refusals, and a count of 0 before any check
    Pair s(2.0f, 0.0f);
    Vec3Columns holed = s.pos;
    holed.z = nullptr;
    EXPECT_EQ(dodb_joint_distance(nullptr, 0, nullptr, nullptr, nullptr, 0.1f, 1, 0.2f), 0);
    EXPECT_EQ(dodb_joint_distance(nullptr, 1, s.m.data(), &s.pos, &s.vel, 0.1f, 1, 0.2f), -9);
    EXPECT_EQ(dodb_joint_rope(&link, 1, nullptr, &s.pos, &s.vel, 0.1f, 1, 0.2f), -9);
    EXPECT_EQ(dodb_joint_rope(&link, 1, s.m.data(), &holed, &s.vel, 0.1f, 1, 0.2f), -9);
    EXPECT_EQ(dodb_joint_spring(nullptr, 1, s.m.data(), &s.pos, &s.vel, 0.1f), -9);
    EXPECT_EQ(dodb_joint_spring(nullptr, 0, s.m.data(), &s.pos, &s.vel, 0.1f), 0);
}
