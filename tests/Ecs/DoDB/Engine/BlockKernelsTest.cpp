// The eight-lane block kernels of the split solver against a one-block-at-a-time model
// that walks the same plan, the per-contact list iteration against its own model, and the
// solver's vector path against its scalar passes on settling stacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <barrier>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "Support/AllocationCounter.h"

namespace {

// Random bodies and contacts of one or two points per pair, with stored impulses.
struct World {
    std::vector<PhysicsContact2D> c;
    // m and i act as inverse mass and inverse inertia, zero for a body that cannot move. sx, sy
    // and sw are the split velocities that bias mode 2 changes in place of vx, vy and w. ln and lb
    // hold one float per contact, the normal and bias impulses; lt holds three, the friction
    // impulse.
    std::vector<float> m, i, f, px, py, vx, vy, w, sx, sy, sw, ln, lb, lt;
    explicit World(uint32_t bodies, uint32_t seed) {
        // The same seed and body count give the same world again, which the main test uses to
        // rebuild its untouched input.
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (uint32_t b = 0; b < bodies; ++b) {
            bool fixed = gen() % 6 == 0;
            m.push_back(fixed ? 0.0f : 0.6f + 0.5f * u(gen));
            i.push_back(fixed ? 0.0f : 1.5f + u(gen));
            // About one body in seven has zero friction, so some pairs take the path without a
            // friction step.
            f.push_back(gen() % 7 == 0 ? 0.0f : 0.4f + 0.3f * u(gen));
            px.push_back(4.0f * u(gen));
            py.push_back(4.0f * u(gen));
            vx.push_back(u(gen));
            vy.push_back(u(gen));
            w.push_back(u(gen));
            sx.push_back(0.1f * u(gen));
            sy.push_back(0.1f * u(gen));
            sw.push_back(0.1f * u(gen));
        }
        uint32_t n = 150 + gen() % 400;
        while (c.size() < n) {
            uint32_t a = gen() % bodies, b = gen() % bodies;
            // A body never meets itself, and the same ordered pair is not drawn twice in a row.
            // Neighbouring contacts with equal bodies are therefore the points of one block, at
            // most two.
            if (a == b || (!c.empty() && c.back().bodyA == a && c.back().bodyB == b)) continue;
            uint32_t points = 1 + gen() % 2;
            float ang = 3.14159f * u(gen);
            for (uint32_t q = 0; q < points; ++q) {
                c.push_back({a, b, {std::cos(ang), std::sin(ang), 0.0f},
                             {px[a] + 0.4f * u(gen), py[a] + 0.4f * u(gen), 0.0f}, 0.012f * (u(gen) + 1.0f)});
                // A third of the stored normal impulses are negative, which a warm start has to
                // clamp to zero. The friction impulse below lies along the tangent, plus a little
                // x noise that gives it a normal part to be projected out.
                ln.push_back(gen() % 3 == 0 ? -0.1f : 0.3f * (u(gen) + 1.0f));
                lb.push_back(0.05f * (u(gen) + 1.0f));
                float t = gen() % 2 ? 0.4f * u(gen) : 0.0f;
                lt.insert(lt.end(), {t * -std::sin(ang) + 0.01f * u(gen), t * std::cos(ang), 0.0f});
            }
        }
    }
};

// Blocks of a plan in solve order, each once, with its step's number and deep mark.
struct Blk {
    uint32_t first, a, b, kind, step;
    bool marked;
};

// Follows the raw layout: a group header, then steps times recordsPerStep records, each stride
// bytes apart. memcpy reads them out of the byte buffer without asking for alignment. The result
// is a copy, so it stays usable after the plan is released.
std::vector<Blk> PlanOrder(const dodb_solver_plan& p) {
    std::vector<Blk> out;
    const unsigned char* at = p.batches;
    uint32_t stepNo = 0;
    for (uint32_t g = 0; g < p.groups; ++g) {
        SolverBatchGroup h;
        std::memcpy(&h, at, sizeof h);
        at += sizeof h;
        for (uint32_t s = 0; s < h.steps; ++s, ++stepNo) {
            // The set is new for each step: a first contact that shows up in several lanes or
            // records of one step gives a single block here, or the model would solve it twice.
            std::set<uint32_t> seen;
            bool marked = false;
            for (uint32_t r = 0; r < h.recordsPerStep; ++r) {
                SolverBatchRecord rec;
                std::memcpy(&rec, at + uint64_t{h.stride} * r, sizeof rec);
                // The top bit of the first lane of the step's first record marks the whole step.
                // It has to be masked off before the value serves as a contact index.
                if (r == 0) marked = (rec.firstContact[0] & 0x80000000u) != 0;
                for (int lane = 0; lane < 8; ++lane) {
                    uint32_t fc = rec.firstContact[lane] & 0x7FFFFFFFu;
                    if (seen.insert(fc).second) out.push_back({fc, rec.bodyA[lane], rec.bodyB[lane], h.kind, stepNo, marked});
                }
            }
            at += uint64_t{h.stride} * h.recordsPerStep;
        }
    }
    return out;
}

// The block rules, one block at a time, with accumulators kept per contact.
struct Model {
    // Works directly on the world's velocities, but keeps the impulses in an (normal), ab (bias)
    // and at (friction, three per contact) until Finish stores them. The calls must run in the
    // order Prepare, velocity passes, LoadBias, bias passes, Finish.
    World& wd;
    std::vector<Blk> order;
    float g, slop, d;
    std::vector<float> an, ab, at;
    // Geometric mean of the two friction values, for example 0.4 and 0.9 give 0.6; zero as soon as
    // either body has none.
    float Mu(const Blk& k) const {
        float p = wd.f[k.a] * wd.f[k.b];
        return p > 0.0f ? std::sqrt(p) : 0.0f;
    }
    struct Pt {
        float rax, ray, rbx, rby, nx, ny, rnA, rnB, kn;
    };
    // Arms from both body centres to the contact point, their cross products with the normal, and
    // kn, the speed change along the normal per unit of impulse. kn is zero when neither body can
    // move.
    Pt Geo(const Blk& k, uint32_t j) const {
        const PhysicsContact2D& c = wd.c[j];
        Pt p{c.point[0] - wd.px[k.a], c.point[1] - wd.py[k.a], c.point[0] - wd.px[k.b], c.point[1] - wd.py[k.b],
             c.normal[0], c.normal[1], 0, 0, 0};
        p.rnA = p.rax * p.ny - p.ray * p.nx;
        p.rnB = p.rbx * p.ny - p.rby * p.nx;
        // The brackets fix the order of the float additions. Results are compared bit for bit, so
        // regrouping a sum here or in the passes below could fail the test without changing the
        // mathematics.
        p.kn = ((wd.m[k.a] + wd.m[k.b]) + p.rnA * p.rnA * wd.i[k.a]) + p.rnB * p.rnB * wd.i[k.b];
        return p;
    }
    // Loads the stored impulses. A cold start stops there; a warm start also cleans them and
    // applies them to the velocities, block by block in plan order. The bias accumulators stay
    // zero, so friction in the velocity passes is limited by the normal impulse alone.
    void Prepare(bool warm) {
        an.assign(wd.c.size(), 0.0f);
        ab.assign(wd.c.size(), 0.0f);
        at.assign(3 * wd.c.size(), 0.0f);
        for (const Blk& k : order) {
            float mA = wd.m[k.a], mB = wd.m[k.b], iA = wd.i[k.a], iB = wd.i[k.b];
            for (uint32_t q = 0; q < k.kind; ++q) {
                uint32_t j = k.first + q;
                an[j] = wd.ln[j];
                for (int r = 0; r < 3; ++r) at[3 * j + r] = wd.lt[3 * j + r];
                if (!warm) continue;
                Pt p = Geo(k, j);
                if (an[j] < 0.0f) an[j] = 0.0f;
                float* T = &at[3 * j];
                // Without a normal impulse there can be no friction, so the stored tangent impulse
                // is dropped.
                if (!(an[j] > 0.0f)) T[0] = T[1] = T[2] = 0.0f;
                // Takes out the part of the friction impulse that points along the normal, since
                // the contact has turned away from the stored direction or the value carries
                // noise.
                float dd = (T[0] * p.nx + T[1] * p.ny) + T[2] * 0.0f;
                if (dd != 0.0f) {
                    T[0] = T[0] - dd * p.nx;
                    T[1] = T[1] - dd * p.ny;
                }
                // Cuts the friction impulse to the cone while keeping its direction: with friction
                // 0.5 and a normal impulse of 0.3 the limit is 0.15, so an impulse of length 0.3
                // is halved.
                float limit = Mu(k) * an[j];
                float sq = (T[0] * T[0] + T[1] * T[1]) + T[2] * T[2];
                if (sq > limit * limit) {
                    float s = limit / std::sqrt(sq);
                    for (int r = 0; r < 3; ++r) T[r] = T[r] * s;
                }
                // The cleaned values stay in the accumulators, but nothing is applied where there
                // is no impulse or neither body can respond.
                if (!(an[j] > 0.0f) || p.kn <= 0.0f) continue;
                float P[2] = {an[j] * p.nx, an[j] * p.ny};
                wd.vx[k.a] = wd.vx[k.a] + P[0] * mA;
                wd.vy[k.a] = wd.vy[k.a] + P[1] * mA;
                wd.vx[k.b] = wd.vx[k.b] - P[0] * mB;
                wd.vy[k.b] = wd.vy[k.b] - P[1] * mB;
                wd.w[k.a] = wd.w[k.a] + (an[j] * iA) * p.rnA;
                wd.w[k.b] = wd.w[k.b] - (an[j] * iB) * p.rnB;
                if (T[0] != 0.0f || T[1] != 0.0f || T[2] != 0.0f) {
                    wd.vx[k.a] = wd.vx[k.a] + T[0] * mA;
                    wd.vy[k.a] = wd.vy[k.a] + T[1] * mA;
                    wd.vx[k.b] = wd.vx[k.b] - T[0] * mB;
                    wd.vy[k.b] = wd.vy[k.b] - T[1] * mB;
                    wd.w[k.a] = wd.w[k.a] + (p.rax * T[1] - p.ray * T[0]) * iA;
                    wd.w[k.b] = wd.w[k.b] - (p.rbx * T[1] - p.rby * T[0]) * iB;
                }
            }
        }
    }
    // Replaces the zeros from Prepare with the stored bias impulses. It runs after the velocity
    // passes, because from here on they also count towards the friction limit.
    void LoadBias() {
        for (const Blk& k : order)
            for (uint32_t q = 0; q < k.kind; ++q) ab[k.first + q] = wd.lb[k.first + q];
    }
    // Mode 0 corrects the real velocities through an. Modes 1 and 2 add the penetration bias and
    // accumulate in ab; mode 1 still moves the real velocities, mode 2 the split ones. A block
    // solves its normal impulses first and then, outside mode 2, its friction.
    void Iterate(uint32_t mode) {
        float* vx = mode == 2 ? wd.sx.data() : wd.vx.data();
        float* vy = mode == 2 ? wd.sy.data() : wd.vy.data();
        float* w = mode == 2 ? wd.sw.data() : wd.w.data();
        std::vector<float>& acc = mode == 0 ? an : ab;
        for (const Blk& k : order) {
            // Bias passes visit marked steps only. A marked step can still hold shallow blocks,
            // which the deep test further down skips one by one.
            if (mode != 0 && !k.marked) continue;
            float mA = wd.m[k.a], mB = wd.m[k.b], iA = wd.i[k.a], iB = wd.i[k.b];
            // Velocity of body A minus that of body B at the contact point, spin included. It
            // reads the current columns, so a call after the normal impulses sees their effect.
            auto rel = [&](const Pt& p, float& x, float& y) {
                x = (vx[k.a] - w[k.a] * p.ray) - (vx[k.b] - w[k.b] * p.rby);
                y = (vy[k.a] + w[k.a] * p.rax) - (vy[k.b] + w[k.b] * p.rbx);
            };
            Pt p[2];
            float V[2], X[2], N[2];
            bool anyK = false, deep = false;
            for (uint32_t q = 0; q < k.kind; ++q) {
                uint32_t j = k.first + q;
                p[q] = Geo(k, j);
                float x, y;
                rel(p[q], x, y);
                V[q] = x * p[q].nx + y * p[q].ny;
                float over = wd.c[j].depth - slop;
                // g is negative, so depth beyond the slop makes the bodies look as if they
                // approached faster. With depth 0.05, slop 0.005 and g = -12 the added speed is
                // -0.54.
                if (mode != 0) V[q] = V[q] + (over > 0.0f ? over * g : 0.0f);
                X[q] = N[q] = acc[j];
                anyK = anyK || p[q].kn > 0.0f;
                // One point deeper than d is enough to bias the whole block, its shallower partner
                // included.
                deep = deep || wd.c[j].depth - d > 0.0f;
            }
            if (!anyK || (mode != 0 && !deep)) continue;
            // Solves one point by itself, with the accumulated impulse and not the step clamped at
            // zero. damp enlarges the divisor. A point with kn of zero keeps its old value.
            auto single = [&](uint32_t q, float damp) {
                if (p[q].kn > 0.0f) {
                    float t = X[q] + (-V[q]) / (p[q].kn + damp);
                    N[q] = t > 0.0f ? t : 0.0f;
                }
            };
            if (k.kind == 1) {
                single(0, 0.0f);
            } else {
                // Solves both points together for the impulses that bring both normal speeds to
                // zero. With K1 = K2 = 2, k12 = 1, no stored impulse and speeds of -3 each, det is
                // 3 and both results are 1, since 2 * 1 + 1 * 1 cancels the 3.
                float K1 = p[0].kn, K2 = p[1].kn, k12 = 0.0f;
                if (K1 > 0.0f && K2 > 0.0f)
                    k12 = ((p[0].nx * p[1].nx + p[0].ny * p[1].ny) * (mA + mB) + (p[0].rnA * p[1].rnA) * iA) +
                          (p[0].rnB * p[1].rnB) * iB;
                float det = K1 * K2 - k12 * k12;
                float b1 = V[0] - (K1 * X[0] + k12 * X[1]), b2 = V[1] - (k12 * X[0] + K2 * X[1]);
                // det can be zero, for instance with two equal points, and the division then gives
                // no usable number. The det > 0 test below rejects such a result before it is
                // stored.
                float s1 = (k12 * b2 - K2 * b1) / det, s2 = (k12 * b1 - K1 * b2) / det;
                if (det > 0.0f && K1 > 0.0f && K2 > 0.0f && s1 >= 0.0f && s2 >= 0.0f) {
                    N[0] = s1;
                    N[1] = s2;
                } else {
                    // Taken when the joint answer is negative at a point or cannot be formed. With
                    // the numbers above but speeds of -3 and 0 the joint answer is 2 and -1.
                    // Alone, each point divides by 2 + 1 and gives 1 and 0. The coupling damps the
                    // step because both changes land on the same two bodies.
                    single(0, k12 > 0.0f ? k12 : 0.0f);
                    single(1, k12 > 0.0f ? k12 : 0.0f);
                }
            }
            // Both points were solved from the same velocities, so their changes are summed first
            // and applied once. Writing after the first point would change the rounding and break
            // the bit comparison.
            float Px = 0, Py = 0, wa = 0, wb = 0;
            for (uint32_t q = 0; q < k.kind; ++q) {
                if (!(p[q].kn > 0.0f)) continue;
                acc[k.first + q] = N[q];
                float dl = N[q] - X[q];
                Px = Px + dl * p[q].nx;
                Py = Py + dl * p[q].ny;
                wa = wa + (dl * iA) * p[q].rnA;
                wb = wb + (dl * iB) * p[q].rnB;
            }
            vx[k.a] = vx[k.a] + Px * mA;
            vy[k.a] = vy[k.a] + Py * mA;
            vx[k.b] = vx[k.b] - Px * mB;
            vy[k.b] = vy[k.b] - Py * mB;
            w[k.a] = w[k.a] + wa;
            w[k.b] = w[k.b] - wb;
            float mu = Mu(k);
            // The split velocities get no friction, and a pair without friction has nothing more
            // to do.
            if (mode == 2 || mu <= 0.0f) continue;
            float tx[2], ty[2], len[2], rtA[2], rtB[2], kt[2], tot[2];
            bool fr[2] = {false, false};
            for (uint32_t q = 0; q < k.kind; ++q) {
                uint32_t j = k.first + q;
                // The friction limit uses normal and bias impulse together, as both press the
                // bodies against each other.
                tot[q] = an[j] + ab[j];
                float x, y;
                rel(p[q], x, y);
                float vn = x * p[q].nx + y * p[q].ny;
                float ux = x - vn * p[q].nx, uy = y - vn * p[q].ny;
                float sq = ux * ux + uy * uy;
                len[q] = std::sqrt(sq);
                // A length of zero makes these values infinite or NaN. They are computed all the
                // same, and the test of sq against 1e-12 keeps such a point out of the sliding
                // case.
                tx[q] = ux * (1.0f / len[q]);
                ty[q] = uy * (1.0f / len[q]);
                rtA[q] = p[q].rax * ty[q] - p[q].ray * tx[q];
                rtB[q] = p[q].rbx * ty[q] - p[q].rby * tx[q];
                kt[q] = (rtA[q] * rtA[q] * iA + (mA + mB)) + rtB[q] * rtB[q] * iB;
                fr[q] = !(kt[q] <= 0.0f) && !(sq <= 1e-12f) && !(tot[q] <= 0.0f) && p[q].kn > 0.0f;
            }
            // When both points slide, a positive coupling between them joins each divisor, as in
            // the damped normal solve, so that two simultaneous corrections do not overshoot.
            float cc = 0.0f;
            if (k.kind == 2 && fr[0] && fr[1]) {
                float kt12 =
                    ((tx[0] * tx[1] + ty[0] * ty[1]) * (mA + mB) + (rtA[0] * rtA[1]) * iA) + (rtB[0] * rtB[1]) * iB;
                cc = kt12 > 0.0f ? kt12 : 0.0f;
            }
            float Tx = 0, Ty = 0, ta = 0, tb = 0;
            for (uint32_t q = 0; q < k.kind; ++q) {
                float* T = &at[3 * (k.first + q)];
                bool zero = T[0] == 0.0f && T[1] == 0.0f && T[2] == 0.0f;
                float limit = mu * tot[q];
                float nx, ny;
                // The point is not sliding but still holds friction from before. Nothing is added;
                // the impulse is only scaled down if the limit has shrunk below its length, and to
                // zero when no normal impulse is left.
                if (!fr[q]) {
                    if (!(p[q].kn > 0.0f) || zero) continue;
                    float L = tot[q] > 0.0f ? limit : 0.0f;
                    float sq = (T[0] * T[0] + T[1] * T[1]) + T[2] * T[2];
                    if (!(sq > L * L)) continue;
                    float s = L / std::sqrt(sq);
                    nx = T[0] * s;
                    ny = T[1] * s;
                } else {
                    float lam = -len[q] / (kt[q] + cc);
                    // With no friction stored yet, the new impulse lies along the sliding
                    // direction, so clamping one number is enough. The general case below has to
                    // clamp a vector.
                    if (zero) {
                        float lc = std::min(std::max(lam, -limit), limit);
                        T[0] = lc * tx[q];
                        T[1] = lc * ty[q];
                        Tx = Tx + T[0];
                        Ty = Ty + T[1];
                        ta = ta + (lc * iA) * rtA[q];
                        tb = tb + (lc * iB) * rtB[q];
                        continue;
                    }
                    nx = T[0] + lam * tx[q];
                    ny = T[1] + lam * ty[q];
                    float sq = nx * nx + ny * ny;
                    // With friction 0.5 and a total normal impulse of 1 the limit is 0.5, so a sum
                    // of (0.6, 0.8) with length 1 is scaled to (0.3, 0.4).
                    if (sq > limit * limit) {
                        float s = limit / std::sqrt(sq);
                        nx = nx * s;
                        ny = ny * s;
                    }
                }
                // Only the difference from the old impulse reaches the velocities, because the old
                // part was applied in an earlier pass or by the warm start.
                float dx = nx - T[0], dy = ny - T[1];
                T[0] = nx;
                T[1] = ny;
                Tx = Tx + dx;
                Ty = Ty + dy;
                ta = ta + (p[q].rax * dy - p[q].ray * dx) * iA;
                tb = tb + (p[q].rbx * dy - p[q].rby * dx) * iB;
            }
            vx[k.a] = vx[k.a] + Tx * mA;
            vy[k.a] = vy[k.a] + Ty * mA;
            vx[k.b] = vx[k.b] - Tx * mB;
            vy[k.b] = vy[k.b] - Ty * mB;
            w[k.a] = w[k.a] + ta;
            w[k.b] = w[k.b] - tb;
        }
    }
    // Stores the accumulators through the plan's blocks, so a contact that is in no block keeps
    // the impulses it came with.
    void Finish() {
        for (const Blk& k : order)
            for (uint32_t q = 0; q < k.kind; ++q) {
                uint32_t j = k.first + q;
                wd.ln[j] = an[j];
                wd.lb[j] = ab[j];
                for (int r = 0; r < 3; ++r) wd.lt[3 * j + r] = at[3 * j + r];
            }
    }
};

// The initialiser is positional and must follow the field order of the context struct. It holds
// bare pointers into the world's vectors and the plan, so neither may be resized or released while
// kernels run. The mode starts at 0, the velocity pass.
dodb_block_solver_context Context(World& x, const dodb_solver_plan& plan, float g, float slop, float d) {
    return {x.c.data(),  x.m.data(),  x.i.data(),   x.f.data(),  x.px.data(), x.py.data(),
            x.vx.data(), x.vy.data(), x.w.data(),   x.ln.data(), x.lb.data(), x.lt.data(),
            plan.batches, plan.groups, g,           slop,        0u,          {x.sx.data(), x.sy.data(), x.sw.data()},
            d};
}

// Joins the nine columns that the passes may change into one list; positions, masses and contacts
// are input and are left out.
std::vector<float> All(const World& x) {
    std::vector<float> out;
    for (const auto* v : {&x.vx, &x.vy, &x.w, &x.sx, &x.sy, &x.sw, &x.ln, &x.lb, &x.lt})
        out.insert(out.end(), v->begin(), v->end());
    return out;
}

// Compares bit patterns, so +0 and -0 count as different while two identical NaNs count as equal.
// Differences are counted first to give one message per column and not one per element.
void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size());
    size_t bad = 0;
    for (size_t k = 0; k < a.size(); ++k) bad += std::memcmp(&a[k], &b[k], 4) != 0;
    EXPECT_EQ(bad, 0u) << what;
}

// Each case: warm or not, velocity passes, then bias passes in mode 1 or 2.
struct KernelCase {
    bool warm;
    uint32_t velocityPasses, biasMode, biasPasses;
};

TEST(BlockKernels, EqualTheBlockModelOnRandomPlans) {
    const KernelCase cases[] = {{true, 4, 2, 4}, {false, 2, 2, 3}, {true, 3, 1, 2}, {false, 1, 1, 1}};
    // g is 240 * -0.2 = -48. Random depths run from 0 to 0.024, so they fall on both sides of slop
    // and of the skip depth d.
    const float g = (1.0f / (1.0f / 240.0f)) * -0.2f, slop = 0.005f, d = 0.0055f;
    // the lane loops, then the AVX2 iteration where the processor has it
    for (int level : {0, 1}) {
    // The call returns the level that took effect, so a level that the processor lacks is passed
    // over.
    if (dodb_cpu_force_level(level) != level) continue;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        for (const KernelCase& kc : cases) {
            // Two equal worlds: the kernels change a, the model holds a reference to b. The plan
            // is built once from a and gives both sides the same block order, without which the
            // results could not match bit for bit.
            World a(60 + seed * 13, seed), b = a;
            dodb_solver_state st{a.c.data(), static_cast<uint32_t>(a.c.size()), a.m.data(), a.i.data()};
            dodb_solver_plan plan{};
            ASSERT_EQ(dodb_solver_plan_build(&st, d, &plan), 1);
            dodb_block_solver_context ctx = Context(a, plan, g, slop, d);
            Model model{b, PlanOrder(plan), g, slop, d, {}, {}, {}};
            if (kc.warm) {
                dodb_kernel_block_prepare_warm_2d(&ctx);
                model.Prepare(true);
            } else {
                dodb_kernel_block_prepare_2d(&ctx);
                model.Prepare(false);
            }
            for (uint32_t it = 0; it < kc.velocityPasses; ++it) {
                dodb_kernel_block_iterate_2d(&ctx);
                model.Iterate(0);
            }
            dodb_kernel_block_load_bias_2d(&ctx);
            model.LoadBias();
            // Set only after the velocity passes and the loading of the bias impulses; the same
            // iterate kernel then does the bias passes.
            ctx.mode = kc.biasMode;
            for (uint32_t it = 0; it < kc.biasPasses; ++it) {
                dodb_kernel_block_iterate_2d(&ctx);
                model.Iterate(kc.biasMode);
            }
            // The impulses come back to the world's columns here, so this must precede the
            // comparison. The plan goes last, as the context points into it.
            dodb_kernel_block_finish_2d(&ctx);
            model.Finish();
            dodb_solver_plan_release(&plan);
            ExpectSameBits(All(a), All(b), "kernels against the model");
            // the model is not a copy of its input: the passes moved something
            World untouched(60 + seed * 13, seed);
            EXPECT_NE(All(a), All(untouched));
        }
    }
    }
    // Ends the forced level, so that later tests in this process do not inherit it.
    dodb_cpu_force_level(-1);
}

// Body 0 static; a shallow contact on bodies 1-2 (level 1), a deep one on 2-3 (level 2):
// one group of two one-record steps, the first unmarked.
TEST(BlockKernels, DeepBlockInALaterStepOfTheGroupGetsItsBiasPass) {
    // The constructor only sizes the columns; the values that matter are overwritten below.
    // Friction keeps its random values, which have no effect as the single pass runs in mode 2.
    World x(4, 1);
    x.c.clear();
    x.m = {0.0f, 1.0f, 1.0f, 1.0f};
    x.i = {0.0f, 1.0f, 1.0f, 1.0f};
    x.px = {0.0f, 0.0f, 0.0f, 0.0f};
    x.py = {0.0f, 1.0f, 2.0f, 3.0f};
    x.vx = x.vy = x.w = x.sx = x.sy = x.sw = {0.0f, 0.0f, 0.0f, 0.0f};
    // Both contacts use body 2, so they cannot share a step. Depth 0.001 is below the skip depth
    // 0.0055 and 0.05 is above it, which leaves the first step unmarked and the second marked.
    x.c.push_back({2, 1, {0, 1, 0}, {0, 1.5f, 0}, 0.001f});
    x.c.push_back({3, 2, {0, 1, 0}, {0, 2.5f, 0}, 0.05f});
    x.ln = {0.0f, 0.0f};
    x.lb = {0.0f, 0.0f};
    x.lt.assign(6, 0.0f);
    const float slop = 0.005f, d = 0.0055f, g = (1.0f / (1.0f / 60.0f)) * -0.2f;
    dodb_solver_state st{x.c.data(), 2, x.m.data(), x.i.data()};
    dodb_solver_plan plan{};
    ASSERT_EQ(dodb_solver_plan_build(&st, d, &plan), 1);
    // Pins the layout that the test is about. If the two blocks were in separate groups, a kernel
    // that judged a whole group by its first step would go unnoticed.
    ASSERT_EQ(plan.groups, 1u);
    SolverBatchGroup h;
    std::memcpy(&h, plan.batches, sizeof h);
    ASSERT_EQ(h.steps, 2u);
    dodb_block_solver_context ctx = Context(x, plan, g, slop, d);
    dodb_kernel_block_prepare_warm_2d(&ctx);
    // g is 60 * -0.2 = -12 here. The bias accumulators start from zero, as no bias was loaded.
    ctx.mode = 2;
    dodb_kernel_block_iterate_2d(&ctx);
    dodb_kernel_block_finish_2d(&ctx);
    dodb_solver_plan_release(&plan);
    // bias (0.05 - 0.005) * -12 over K = 2 pushes bodies 3 and 2 apart in the split columns
    EXPECT_FLOAT_EQ(x.lb[1], 0.045f * 12.0f / 2.0f);
    // The shallow block got no bias. The zero speed checked at the end shows that mode 2 left the
    // real velocities alone.
    EXPECT_EQ(x.lb[0], 0.0f);
    EXPECT_GT(x.sy[3], 0.0f);
    EXPECT_LT(x.sy[2], 0.0f);
    EXPECT_EQ(x.vy[3], 0.0f);
}

// The list iteration against a per-contact model written from its rules.
TEST(BlockKernels, ListIterationEqualsItsModel) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const uint32_t bodies = 40;
        std::vector<float> m(bodies), inv(bodies), fr(bodies), pos[3], vel[3], ang[3];
        for (int q = 0; q < 3; ++q) pos[q].resize(bodies), vel[q].resize(bodies), ang[q].resize(bodies);
        for (uint32_t b = 0; b < bodies; ++b) {
            // Every seventh body, starting with body 0, is static, so some contacts join two
            // bodies that cannot move and must be skipped.
            m[b] = b % 7 == 0 ? 0.0f : 1.0f + 0.5f * u(gen);
            inv[b] = b % 7 == 0 ? 0.0f : 2.0f + u(gen);
            fr[b] = 0.5f + 0.4f * u(gen);
            for (int q = 0; q < 3; ++q) pos[q][b] = 3 * u(gen), vel[q][b] = u(gen), ang[q][b] = u(gen);
        }
        std::vector<PhysicsContact2D> c;
        for (int k = 0; k < 300; ++k) {
            uint32_t a = gen() % bodies, b = gen() % bodies;
            float n[3] = {u(gen), u(gen), u(gen)};
            float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            c.push_back({a, b, {n[0] / l, n[1] / l, n[2] / l}, {u(gen), u(gen), u(gen)}, 0.02f * (u(gen) + 1)});
        }
        std::vector<uint32_t> list;
        // 400 draws from 300 contacts must repeat some. A repeated contact is solved again on top
        // of the impulse it gathered the first time, so the order of the list matters.
        for (int k = 0; k < 400; ++k) list.push_back(gen() % 300);
        std::vector<float> ln(300);
        for (float& x : ln) x = 0.2f * (u(gen) + 1.0f);
        for (bool column : {false, true}) {
            // The kernel works in place, so the model's copies are taken before it runs. The
            // second round starts from the first round's results, with friction taken per body and
            // no longer the constant 0.3.
            std::vector<float> v2[3] = {vel[0], vel[1], vel[2]}, w2[3] = {ang[0], ang[1], ang[2]};
            auto ln2 = ln;
            dodb_solver_list_context ctx{c.data(), list.data(), m.data(), inv.data(),
                                         {pos[0].data(), pos[1].data(), pos[2].data()},
                                         {vel[0].data(), vel[1].data(), vel[2].data()},
                                         {ang[0].data(), ang[1].data(), ang[2].data()},
                                         ln.data(), 400u, -48.0f, 0.005f, 0.3f, column ? fr.data() : nullptr};
            dodb_kernel_solver_iterate_list(&ctx);
            // the model
            auto X = [](const float* a, const float* b, float* o) {
                o[0] = a[1] * b[2] - a[2] * b[1];
                o[1] = a[2] * b[0] - a[0] * b[2];
                o[2] = a[0] * b[1] - a[1] * b[0];
            };
            auto S = [](const float* a) { return (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]; };
            for (uint32_t j : list) {
                uint32_t a = c[j].bodyA, b = c[j].bodyB;
                float mA = m[a], mB = m[b], iA = inv[a], iB = inv[b];
                if (((mA + mB) + iA) + iB <= 0.0f) continue;
                float rA[3], rB[3];
                for (int q = 0; q < 3; ++q) rA[q] = c[j].point[q] - pos[q][a], rB[q] = c[j].point[q] - pos[q][b];
                auto vr = [&](float* o) {
                    float wa[3] = {w2[0][a], w2[1][a], w2[2][a]}, wb[3] = {w2[0][b], w2[1][b], w2[2][b]}, xa[3], xb[3];
                    X(wa, rA, xa);
                    X(wb, rB, xb);
                    for (int q = 0; q < 3; ++q) o[q] = (v2[q][a] + xa[q]) - (v2[q][b] + xb[q]);
                };
                // Adds an impulse along dir to A and takes it from B. A body that cannot move is
                // not written at all, since even adding a zero can turn -0 into +0 and fail the
                // bit comparison.
                auto push = [&](float dd, const float* dir, const float* ca, const float* cb) {
                    for (int q = 0; q < 3; ++q) {
                        if (mA != 0.0f || iA != 0.0f) v2[q][a] += dd * dir[q] * mA, w2[q][a] += dd * iA * ca[q];
                        if (mB != 0.0f || iB != 0.0f) v2[q][b] -= dd * dir[q] * mB, w2[q][b] -= dd * iB * cb[q];
                    }
                };
                const float* n = c[j].normal;
                float v[3], ca[3], cb[3];
                vr(v);
                X(rA, n, ca);
                X(rB, n, cb);
                float kk = ((mA + mB) + iA * S(ca)) + iB * S(cb);
                if (kk <= 0.0f) continue;
                float over = c[j].depth - 0.005f;
                // Only depth beyond 0.005 counts: a depth of 0.025 leaves 0.02 and adds -0.96 to
                // the normal speed, which makes the impulse larger.
                float lam = -(((v[0] * n[0] + v[1] * n[1]) + v[2] * n[2]) + (over > 0 ? over * -48.0f : 0.0f)) / kk;
                float old = ln2[j];
                // The running sum is clamped, not the step. With 0.1 stored and a step of -0.3 the
                // sum becomes 0 and the bodies receive -0.1.
                ln2[j] = std::max(0.0f, old + lam);
                push(ln2[j] - old, n, ca, cb);
                float mu = 0.3f;
                if (column) mu = fr[a] * fr[b] > 0 ? std::sqrt(fr[a] * fr[b]) : 0.0f;
                if (mu <= 0.0f || ln2[j] <= 0.0f) continue;
                // Read again, because the normal push has just changed both bodies and friction
                // has to act on the new sliding speed.
                vr(v);
                float vn = (v[0] * n[0] + v[1] * n[1]) + v[2] * n[2];
                float vt[3] = {v[0] - vn * n[0], v[1] - vn * n[1], v[2] - vn * n[2]};
                // Skips a contact that hardly slides, and keeps the division by the length below
                // away from zero.
                if (S(vt) <= 1e-12f) continue;
                float len = std::sqrt(S(vt));
                float t[3] = {vt[0] * (1 / len), vt[1] * (1 / len), vt[2] * (1 / len)}, ta[3], tb[3];
                X(rA, t, ta);
                X(rB, t, tb);
                float kt = ((mA + mB) + iA * S(ta)) + iB * S(tb);
                if (kt <= 0.0f) continue;
                // t points along the slide, so the impulse is negative. It stops the slide or ends
                // at the cone limit, whichever is smaller. No friction is stored, so a repeated
                // contact gets the full limit again.
                push(std::max(-len / kt, -mu * ln2[j]), t, ta, tb);
            }
            for (int q = 0; q < 3; ++q) {
                ExpectSameBits(vel[q], v2[q], "velocity");
                ExpectSameBits(ang[q], w2[q], "angular");
            }
            ExpectSameBits(ln, ln2, "normal impulses");
        }
    }
}

}  // namespace

namespace {

// Columns of two-box stacks on their own static floors, four contacts a column; the
// contacts are rebuilt from the positions every substep (corners linearised in the angle).
struct Stacks {
    uint32_t columns;
    std::vector<float> m, i, f, px, py, pz, vx, vy, vz, wx, wy, wz, th, sx, sy, sw;
    std::vector<PhysicsContact2D> c;
    std::vector<float> ln, lt, lb;
    explicit Stacks(uint32_t n) : columns(n) {
        uint32_t bodies = 3 * n;
        for (auto* v : {&m, &i, &f, &px, &py, &pz, &vx, &vy, &vz, &wx, &wy, &wz, &th, &sx, &sy, &sw})
            v->assign(bodies, 0.0f);
        for (uint32_t k = 0; k < n; ++k) {
            // Each column owns three bodies in a row: floor, lower box, upper box. Columns share
            // no body, so they cannot influence each other.
            uint32_t fl = 3 * k, b1 = fl + 1, b2 = fl + 2;
            for (uint32_t b : {fl, b1, b2}) px[b] = 3.0f * static_cast<float>(k), f[b] = 0.5f;
            py[fl] = -0.5f;
            // The floor's top is at y = 0 and the boxes reach 0.5 from their centres. Centres at
            // 0.48 and 1.46 therefore make both touching faces overlap by 0.02.
            py[b1] = 0.5f - 0.02f;
            py[b2] = 1.5f - 0.04f;
            m[b1] = m[b2] = 1.0f;
            i[b1] = i[b2] = 6.0f;
            // Upper boxes start with a sideways speed of 0 to 0.2, so friction has work to do in
            // four columns of five.
            vx[b2] = 0.05f * static_cast<float>(k % 5);
        }
        ln.assign(4 * n, 0.0f);
        lb.assign(4 * n, 0.0f);
        lt.assign(12 * n, 0.0f);
    }
    // Writes four contacts per column in a fixed order, floor pair first. Contact index and
    // impulse index thus agree from one substep to the next, which lets ln, lt and lb carry over.
    float Contacts() {
        c.clear();
        float deepest = 0.0f;
        for (uint32_t k = 0; k < columns; ++k) {
            uint32_t fl = 3 * k, b1 = fl + 1, b2 = fl + 2;
            for (float s : {-0.5f, 0.5f}) {
                // Depth of one bottom corner below the floor: a centre at 0.48 with no tilt gives
                // 0.02. A corner that has lifted is kept with depth 0 and not left out, since
                // dropping it would shift the indices of the stored impulses.
                float d = -(py[b1] - 0.5f + th[b1] * s);
                c.push_back({b1, fl, {0, 1, 0}, {px[b1] + s, 0.0f, 0}, d > 0.0f ? d : 0.0f});
            }
            for (float s : {-0.5f, 0.5f}) {
                float d = (py[b1] + 0.5f + th[b1] * s) - (py[b2] - 0.5f + th[b2] * s);
                c.push_back({b2, b1, {0, 1, 0}, {px[b2] + s, py[b1] + 0.5f, 0}, d > 0.0f ? d : 0.0f});
            }
        }
        for (const auto& k : c) deepest = std::max(deepest, k.depth);
        return deepest;
    }
    // One substep; returns the deepest penetration after it.
    float Step(float dt) {
        // Gravity goes in before the solve so that the contacts can cancel it in the same substep;
        // floors have zero inverse mass and are skipped.
        for (uint32_t b = 0; b < m.size(); ++b)
            if (m[b] > 0.0f) vy[b] += -10.0f * dt;
        Contacts();
        Vec3Columns pos{px.data(), py.data(), pz.data()}, vel{vx.data(), vy.data(), vz.data()},
            ang{wx.data(), wy.data(), wz.data()};
        float* split[3] = {sx.data(), sy.data(), sw.data()};
        EXPECT_EQ(dodb_solver_iterate_block_per_entity_2d_split(c.data(), static_cast<uint32_t>(c.size()), m.data(),
                                                                i.data(), &pos, &vel, &ang, split, dt, 4, 0.2f,
                                                                0.005f, 0.0005f, f.data(), ln.data(), lt.data(),
                                                                lb.data(), 0),
                  0);
        // The split velocity moves the positions once and is then cleared. Penetration is pushed
        // out that way without leaving speed behind in vx, vy and wz.
        for (uint32_t b = 0; b < m.size(); ++b) {
            px[b] += (vx[b] + sx[b]) * dt;
            py[b] += (vy[b] + sy[b]) * dt;
            th[b] += (wz[b] + sw[b]) * dt;
            sx[b] = sy[b] = sw[b] = 0.0f;
        }
        // Rebuilding also leaves c in line with the moved positions, not only the returned depth.
        return Contacts();
    }
};

TEST(BlockKernels, VectorAndScalarPathsSettleTheSameStacks) {
    // The forced level is ended before the skip as well, so that it does not outlast the test.
    if (dodb_cpu_force_level(1) < 1) {
        dodb_cpu_force_level(-1);
        GTEST_SKIP() << "no AVX2 on this processor: the vector path cannot be taken";
    }
    Stacks vec(500), sca(500);
    ASSERT_EQ(vec.Contacts() > 0.0f, true);
    ASSERT_EQ(vec.c.size(), 2000u);
    const float dt = 1.0f / 240.0f / 8.0f;
    std::vector<float> depthV, depthS;
    // Empties the kept buffers first, so a buffer found after the run must come from the vector
    // path.
    dodb_solver_scratch_release_all();
    for (int s = 0; s < 160; ++s) depthV.push_back(vec.Step(dt));
    // the vector path ran: it left its plan buffer in this thread's slot
    void* cached = dodb_solver_scratch_take();
    EXPECT_NE(cached, nullptr);
    // Taking the buffer removed it from the slot, so it has to be put back for the release below
    // to free it.
    dodb_solver_scratch_put(cached);
    dodb_cpu_force_level(0);
    dodb_solver_scratch_release_all();
    for (int s = 0; s < 160; ++s) depthS.push_back(sca.Step(dt));
    // An empty slot after the second run shows that the scalar path was taken: it used no plan
    // buffer.
    EXPECT_EQ(dodb_solver_scratch_take(), nullptr);
    dodb_cpu_force_level(-1);
    for (const Stacks* st : {&vec, &sca}) {
        for (size_t k = 0; k < st->c.size(); ++k) {
            uint32_t a = st->c[k].bodyA, b = st->c[k].bodyB;
            float mu = std::sqrt(st->f[a] * st->f[b]);
            EXPECT_GE(st->ln[k], 0.0f);
            // Friction must stay within the cone. The relative margin covers rounding and the
            // small absolute one covers contacts whose impulse is zero.
            EXPECT_LE(std::hypot(st->lt[3 * k], st->lt[3 * k + 1]), mu * st->ln[k] * (1.0f + 1e-4f) + 1e-7f);
        }
    }
    for (const auto* d : {&depthV, &depthS}) {
        // from 0.02 down to the skip depth (slop + margin), where the bias passes stop
        EXPECT_LT((*d)[20], 0.01f);
        EXPECT_LT(d->back(), 0.0056f);
        // Depth may not grow from one substep to the next beyond a small margin, which would catch
        // a stack that bounces or drifts.
        for (size_t k = 1; k < d->size(); ++k) EXPECT_LE((*d)[k], (*d)[k - 1] + 1e-4f) << k;
    }
    // The two paths need not agree bit for bit here; only the final velocities have to lie within
    // 0.001 of each other.
    float worst = 0.0f;
    for (size_t b = 0; b < vec.vx.size(); ++b)
        for (auto pr : {std::make_pair(&vec.vx, &sca.vx), std::make_pair(&vec.vy, &sca.vy),
                        std::make_pair(&vec.wz, &sca.wz)})
            worst = std::max(worst, std::fabs((*pr.first)[b] - (*pr.second)[b]));
    EXPECT_LT(worst, 1e-3f);
}

TEST(BlockKernels, TwoThreadsSolveTheirOwnStacksOnTheirOwnPlanBuffers) {
    if (dodb_cpu_force_level(1) < 1) {
        dodb_cpu_force_level(-1);
        GTEST_SKIP() << "no AVX2 on this processor: the vector path cannot be taken";
    }
    dodb_solver_scratch_release_all();
    void* seen[2] = {nullptr, nullptr};
    int sameBuffer[2] = {0, 0};
    // Starts above the accepted depth, so a thread that never stepped would fail the check.
    float deepest[2] = {1.0f, 1.0f};
    uint64_t news[2] = {0, 0};
    std::barrier sync(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &seen, &sameBuffer, &deepest, &news, &sync] {
            Stacks st(200 + 40 * t);
            for (int s = 0; s < 40; ++s) {
                // from the second step on neither thread allocates anything at all
                if (s == 1 || s == 39) {
                    sync.arrive_and_wait();
                    if (t == 0) news[s == 1 ? 0 : 1] = QvTest::AllocationCount();
                    sync.arrive_and_wait();
                }
                deepest[t] = st.Step(1.0f / 240.0f / 8.0f);
                // Looks into this thread's slot after each step and puts the buffer back. The same
                // pointer must appear in all 40 steps, the first included.
                void* b = dodb_solver_scratch_take();
                if (s == 0) seen[t] = b;
                sameBuffer[t] += b != nullptr && b == seen[t];
                dodb_solver_scratch_put(b);
            }
        });
    }
    for (auto& th : threads) th.join();
    dodb_cpu_force_level(-1);
    EXPECT_EQ(news[1], news[0]);
    EXPECT_NE(seen[0], seen[1]);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(sameBuffer[t], 40) << "thread " << t;
        EXPECT_LT(deepest[t], 0.0056f);
    }
    // The threads have ended, yet their buffers can still be released from here: two of 0x100000
    // each.
    EXPECT_EQ(dodb_solver_scratch_release_all(), 2 * 0x100000u);
}

// The 3D solver's contact geometry in its scalar and AVX2 forms, per contact and through
// the whole solve on the forced levels.
TEST(ContactGeometry3D, VectorFormsEqualTheScalarForms) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const uint32_t bodies = 30;
    std::vector<float> m(bodies), inv(bodies), fr(bodies), col[9];
    for (auto& c : col) c.resize(bodies);
    for (uint32_t b = 0; b < bodies; ++b) {
        m[b] = b == 0 ? 0.0f : 1.0f + 0.5f * u(gen);
        inv[b] = b == 0 ? 0.0f : 2.0f + u(gen);
        fr[b] = 0.5f + 0.3f * u(gen);
        for (auto& c : col) c[b] = 2.0f * u(gen);
    }
    std::vector<PhysicsContact2D> c;
    for (int k = 0; k < 200; ++k) {
        // Body A is never the static body 0, so each contact has at least one body that can move.
        // Skipped draws leave at most 200 contacts.
        uint32_t a = 1 + gen() % (bodies - 1), b = gen() % bodies;
        if (a == b || (!c.empty() && c.back().bodyA == a && c.back().bodyB == b)) continue;
        float n[3] = {u(gen), u(gen), u(gen)};
        float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        c.push_back({a, b, {n[0] / l, n[1] / l, n[2] / l}, {u(gen), u(gen), u(gen)}, 0.03f * (u(gen) + 1.0f)});
    }
    dodb_contact_context ctx{c.data(), {col[0].data(), col[1].data(), col[2].data()},
                             {col[3].data(), col[4].data(), col[5].data()},
                             {col[6].data(), col[7].data(), col[8].data()}};
    if (dodb_cpu_force_level(1) < 1) {
        dodb_cpu_force_level(-1);
        GTEST_SKIP() << "no AVX2 on this processor: the vector forms cannot run";
    }
    size_t moving = 0;
    for (uint32_t j = 0; j < c.size(); ++j) {
        // The outputs start with different fill values, so an element that either form leaves
        // unwritten shows up as a difference.
        std::vector<float> a(24, 7.0f), b(24, 9.0f), ta(16, 7.0f), tb(16, 9.0f);
        dodb_solver_contact_geometry_3d(&ctx, j, a.data());
        dodb_kernel_contact_geometry_3d(&ctx, j, b.data());
        ExpectSameBits(a, b, "geometry");
        dodb_solver_friction_axis_3d(&ctx, j, a.data(), ta.data());
        // Both axis forms read the geometry in a, so a mismatch here comes from the axis code and
        // not from an earlier step.
        dodb_kernel_friction_axis_3d(&ctx, j, a.data(), tb.data());
        ExpectSameBits(ta, tb, "friction axis");
        moving += ta[15] == 1.0f;
    }
    EXPECT_GT(moving, c.size() / 2);
    std::vector<float> out[2][7];
    for (int level : {0, 1}) {
        ASSERT_EQ(dodb_cpu_force_level(level), level);
        std::vector<float> v[9];
        // Each level solves from a fresh copy of the columns; the solver writes in place, and col
        // must stay unchanged for the last check.
        for (int k = 0; k < 9; ++k) v[k] = col[k];
        std::vector<float> ln(c.size(), 0.0f), lt(3 * c.size(), 0.0f), lb(c.size(), 0.0f);
        Vec3Columns pos{v[0].data(), v[1].data(), v[2].data()}, vel{v[3].data(), v[4].data(), v[5].data()},
            ang{v[6].data(), v[7].data(), v[8].data()};
        ASSERT_EQ(dodb_solver_iterate_block_per_entity(c.data(), uint32_t(c.size()), m.data(), inv.data(), &pos,
                                                       &vel, &ang, 1.0f / 120.0f, 4, 0.2f, 0.005f, fr.data(),
                                                       ln.data(), lt.data(), lb.data()),
                  0);
        // Entries 0 to 5 keep the linear and angular velocity columns, and entry 6 joins the
        // normal, friction and bias impulses.
        for (int k = 0; k < 6; ++k) out[level][k] = v[3 + k];
        out[level][6] = ln;
        out[level][6].insert(out[level][6].end(), lt.begin(), lt.end());
        out[level][6].insert(out[level][6].end(), lb.begin(), lb.end());
    }
    dodb_cpu_force_level(-1);
    for (int k = 0; k < 7; ++k) ExpectSameBits(out[0][k], out[1][k], "3D solve");
    // Guards against two equal results that come from a solve which changed nothing.
    EXPECT_NE(out[0][0], col[3]);
}

}  // namespace
