#pragma once
// Scenes of boxes and circles for the contact colouring: a gathered scratch filled by hand
// (dynamic bodies in the awake tier, then static ones), touching pairs, and real contacts
// and keys from the narrowphase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Physics/Narrowphase2D.h"

namespace ColouringTest {

using namespace Oskeldar::Quorvane;

struct Body {
    bool box = true;
    float x = 0, y = 0, hx = 0.5f, hy = 0.5f, r = 0.5f;
    bool dynamic = true;
};

inline float ExtentOf(const Body& b) { return b.box ? std::sqrt(b.hx * b.hx + b.hy * b.hy) : b.r; }

struct ColouringScene {
    std::vector<Body> shapes;
    BodyScratch2D bodies;
    GatherTier2D awake, sleeping;
    std::vector<BroadphasePair2D> pairs;
    std::vector<PhysicsContact2D> contacts;
    std::vector<ContactKey2D> keys;

    // Dynamic bodies first: they form the awake tier (the last `sleepingCount` of them the
    // sleeping tier); the static ones follow.
    void Fill(uint32_t sleepingCount = 0) {
        std::stable_partition(shapes.begin(), shapes.end(), [](const Body& b) { return b.dynamic; });
        const uint32_t n = uint32_t(shapes.size());
        ASSERT_TRUE(bodies.Reserve(n));
        uint32_t dynamicCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const Body& s = shapes[i];
            bodies.shape[i] = s.box ? 1 : 0;
            bodies.posX[i] = bodies.centerX[i] = s.x;
            bodies.posY[i] = bodies.centerY[i] = s.y;
            bodies.radius[i] = s.box ? 0.5f : s.r;
            bodies.halfWidth[i] = s.box ? s.hx : s.r;
            bodies.halfHeight[i] = s.box ? s.hy : s.r;
            bodies.cosAngle[i] = 1.0f;
            bodies.quatW[i] = 1.0f;
            bodies.invMass[i] = s.dynamic ? 1.0f : 0.0f;
            bodies.entityId[i] = 9000 + 3 * uint64_t(i);
            dynamicCount += s.dynamic ? 1 : 0;
        }
        sleepingCount = std::min(sleepingCount, dynamicCount);
        awake = {0, dynamicCount - sleepingCount, dynamicCount - sleepingCount};
        sleeping = {dynamicCount - sleepingCount, sleepingCount, sleepingCount};
    }
    static bool Touch(const Body& l, const Body& r) {
        const float lx = l.box ? l.hx : l.r, ly = l.box ? l.hy : l.r;
        const float rx = r.box ? r.hx : r.r, ry = r.box ? r.hy : r.r;
        return std::fabs(l.x - r.x) < lx + rx && std::fabs(l.y - r.y) < ly + ry && (l.dynamic || r.dynamic);
    }
    void AllTouchingPairs() {
        pairs.clear();
        for (uint32_t i = 0; i < shapes.size(); ++i)
            for (uint32_t j = i + 1; j < shapes.size(); ++j)
                if (Touch(shapes[i], shapes[j])) pairs.push_back({i, j});
    }
    void Collide() {
        Narrowphase2D np;
        ASSERT_TRUE(np.Reserve(uint32_t(std::max<size_t>(pairs.size(), 1))));
        np.Run(bodies, pairs);
        contacts.assign(np.contacts.begin(), np.contacts.begin() + np.report.contacts);
        keys.assign(np.keys.begin(), np.keys.begin() + np.report.contacts);
    }
};

}  // namespace ColouringTest
