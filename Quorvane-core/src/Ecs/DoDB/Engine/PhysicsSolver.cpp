/*
 * Turns a list of contact points into in-place changes of the bodies' velocity columns. Each entry
 * point checks its arguments; the two iterating ones then pack the caller's pointers into Solve or
 * Solve3 and run passes that walk the list block by block. A pass computes a new accumulated
 * impulse, stores it in the lambda arrays and applies only its difference from the old one. Later
 * contacts read the velocities that earlier ones wrote, so the order of contacts affects the
 * result. Warm start comes first, then normal and friction passes, then bias passes. Restitution
 * is a separate call that works from the current velocities and touches no accumulator.
 */
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/PhysicsKernels.h"

// The sequential-impulse contact solver of the 2D physics, scalar passes. Blocks of one or
// two contacts of one pair are solved together (a 2x2 block solve with a damped
// single-contact fallback); position correction runs as split impulses on separate
// pseudo-velocity buffers so resting stacks gain no energy from the bias.

namespace {

// Returned when an argument fails a check; success is 0.
constexpr int64_t kRefused = -9;

// The real or split velocity columns a pass works on.
struct Vel {
    // Columns indexed by body and updated in place: x and y are linear, w is the angular rate
    // about z. Passing the split buffers instead of the real ones is what keeps the bias out of
    // the real velocities.
    float* x;
    float* y;
    float* w;
};

// Lever arms, normal cross products, effective mass and relative normal velocity.
struct Point {
    // sA and sB are the z parts of rA x n and rB x n. K is the change of relative normal velocity
    // per unit of normal impulse, so an impulse of -vn / K brings vn to zero. Zero K means that no
    // normal impulse can move the pair.
    float rax, ray, rbx, rby, nx, ny, sA, sB, K, vn;
};

// Everything a planar pass needs besides the velocities. The pointers belong to the caller, except
// lever and mu, which Run2D may aim at its own stack arrays.
struct Solve {
    // Each contact's Point but vn, from positions and masses that hold through the call;
    // null: worked out at each use.
    const Point* lever;
    // Each block's friction coefficient at its first contact, alongside lever; null: at each use.
    const float* mu;
    const PhysicsContact2D* c;
    uint32_t count;
    // m and i are inverse mass and inverse inertia, px and py the positions and f the friction
    // coefficients, all indexed by body and not by contact.
    const float* m;
    const float* i;
    const float* px;
    const float* py;
    const float* f;
    // The accumulators, indexed by contact: ln holds the normal totals, lb the bias totals, and lt
    // three floats per contact forming a world-space friction vector. The stride stays three in
    // the planar passes although they use two of them.
    float* ln;
    float* lt;
    float* lb;
    // Bias velocity per unit of depth beyond slop, (1 / dt) * -beta. It is negative for a positive
    // beta, so a deep contact looks as if it were still approaching.
    float g;
    float slop;
    // Depth a contact must exceed for its block to get a bias pass, margin + slop. The bias itself
    // is still measured from slop alone.
    float d;
};

// The z part of a planar cross product, which is the torque of force b acting at lever arm a.
inline float PhysicsSolverCross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Two neighbours form a block only if they name the bodies in the same order; (1,2) followed by
// (2,1) gives two blocks of one. A run of three would be split 2 + 1, which ManifoldRunsOk rules
// out before the passes run.
inline uint32_t BlockSize(const PhysicsContact2D* c, uint32_t count, uint32_t j) {
    return (j + 1 < count && c[j + 1].bodyA == c[j].bodyA && c[j + 1].bodyB == c[j].bodyB) ? 2u : 1u;
}

// Geometric mean of the two coefficients: 0.5 and 0.08 give sqrt(0.04) = 0.2. A product that is
// zero, negative or NaN yields 0, so the square root never sees it and friction is skipped.
inline float Mu(const float* f, uint32_t a, uint32_t b) {
    float p = f[a] * f[b];
    return p > 0.0f ? std::sqrt(p) : 0.0f;
}

// The per-block helpers are inlined into the passes, whose calls to them took about a quarter
// of a coloured batch's solve; inlining moves no rounding (no contraction), so no bit.
[[gnu::always_inline]] inline Point Lever(const Solve& s, uint32_t j) {
    const PhysicsContact2D& c = s.c[j];
    uint32_t a = c.bodyA, b = c.bodyB;
    Point p;
    p.nx = c.normal[0];
    p.ny = c.normal[1];
    p.rax = c.point[0] - s.px[a];
    p.ray = c.point[1] - s.py[a];
    p.rbx = c.point[0] - s.px[b];
    p.rby = c.point[1] - s.py[b];
    p.sA = PhysicsSolverCross(p.rax, p.ray, p.nx, p.ny);
    p.sB = PhysicsSolverCross(p.rbx, p.rby, p.nx, p.ny);
    // Mass terms plus each arm's squared cross product times inverse inertia. With both inverse
    // masses 1, both inverse inertias 2, sA = 0.5 and sB = 0, K = 2 + 0.25 * 2 = 2.5.
    p.K = (s.m[b] + s.m[a]) + p.sA * p.sA * s.i[a] + p.sB * p.sB * s.i[b];
    p.vn = 0.0f;
    return p;
}

// Takes the fixed part from the table when there is one, and computes vn afresh from the
// velocities passed in. It therefore has to be called again after an impulse changes them.
[[gnu::always_inline]] inline Point Geometry(const Solve& s, const Vel& v, uint32_t j) {
    const PhysicsContact2D& c = s.c[j];
    uint32_t a = c.bodyA, b = c.bodyB;
    Point p = s.lever ? s.lever[j] : Lever(s, j);
    // Velocity of a body at the contact is v + w x r, in the plane (-w * ry, w * rx). The
    // difference is A minus B, so negative vn means approaching, and a positive impulse pushes A
    // along the normal and B against it.
    float dvx = (v.x[a] + -v.w[a] * p.ray) - (v.x[b] + -v.w[b] * p.rby);
    float dvy = (v.y[a] + v.w[a] * p.rax) - (v.y[b] + v.w[b] * p.rbx);
    p.vn = dvx * p.nx + dvy * p.ny;
    return p;
}

// Zero up to and including slop, so a small overlap is tolerated. With depth 0.03, slop 0.01 and g
// = -10 the result is -0.2.
inline float Bias(const Solve& s, uint32_t j) {
    float depth = s.c[j].depth;
    return depth > s.slop ? (depth - s.slop) * s.g : 0.0f;
}

// A body without inverse mass (or inertia) is not written at all: a static body shared by
// batches solved at once on several threads must see no store.
[[gnu::always_inline]] inline void ApplyLinear(const Solve& s, const Vel& v, uint32_t a, uint32_t b, float ix, float iy,
                                               float angA, float angB) {
    // B takes the opposite impulse. angA and angB are already r x impulse for each body's own arm,
    // so only the inverse inertia is applied here.
    if (s.m[a] != 0.0f) v.x[a] += s.m[a] * ix, v.y[a] += s.m[a] * iy;
    if (s.m[b] != 0.0f) v.x[b] -= s.m[b] * ix, v.y[b] -= s.m[b] * iy;
    if (s.i[a] != 0.0f) v.w[a] += s.i[a] * angA;
    if (s.i[b] != 0.0f) v.w[b] -= s.i[b] * angB;
}

// New normal totals of a block: the 2x2 solve when both contacts are live and it gives
// non-negative totals, else max(0, lambda - vn / (K + max(K12, 0))) per live contact.
// K12 is the coupling of two live contacts (0 otherwise).
[[gnu::always_inline]] inline void BlockTotals(uint32_t k, const float* K, float K12, const float* vn, const float* old,
                                               float* nw) {
    // Both contacts need a positive K here; otherwise K12 was left at 0 and the pair does not form
    // a usable 2x2 system.
    if (k == 2 && K[0] > 0.0f && K[1] > 0.0f) {
        float K11 = K[0], K22 = K[1];
        // Two contacts with the same arms and normal make the rows equal and det 0, which leaves
        // the system without a unique answer; the fallback below then handles the block.
        float det = K22 * K11 - K12 * K12;
        if (det > 0.0f) {
            // Taking out what the old totals already contributed turns the system into one for the
            // totals themselves. With K11 = K22 = 2, K12 = 1, old totals 0 and vn = -3 for both,
            // det is 3 and each total becomes (-3 + 6) / 3 = 1, which cancels both velocities.
            float b1 = vn[0] - (K11 * old[0] + K12 * old[1]);
            float b2 = vn[1] - (K12 * old[0] + K22 * old[1]);
            float x1 = (K12 * b2 - K22 * b1) / det;
            float x2 = (K12 * b1 - K11 * b2) / det;
            // A negative total would pull the bodies together. With the same matrix and vn = (-3,
            // 3) the solve gives 3 and -3, so it is discarded, and the fallback yields 3 / 3 = 1
            // and max(0, -1) = 0.
            if (x1 >= 0.0f && x2 >= 0.0f) {
                nw[0] = x1;
                nw[1] = x2;
                return;
            }
        }
    }
    // Both fallback updates start from the same velocities, so each would correct the full error
    // if they ignored one another. For K = 2, K12 = 2 and vn = -4 at both contacts, the damped
    // step is 4 / 4 = 1 each, and together they cancel the 4 exactly. Negative coupling adds no
    // damping.
    float damp = K12 > 0.0f ? K12 : 0.0f;
    for (uint32_t q = 0; q < k; ++q) {
        // A contact with no usable K keeps its old total, so the caller's difference is zero and
        // nothing is applied for it.
        nw[q] = old[q];
        if (!(K[q] > 0.0f)) continue;
        // The clamp acts on the running total and not on the step, so a later pass may take back
        // impulse that an earlier one gave too much of.
        float t = old[q] - vn[q] / (K[q] + damp);
        nw[q] = t > 0.0f ? t : 0.0f;
    }
}

// The normal rule on one block: lam are the accumulators (lambdaN or lambdaB), withBias
// adds the position bias to vn.
[[gnu::always_inline]] inline void NormalBlock(const Solve& s, const Vel& v, uint32_t j, uint32_t k, float* lam,
                                               bool withBias, Point* p) {
    uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
    float vn[2], old[2], nw[2];
    for (uint32_t q = 0; q < k; ++q) {
        p[q] = Geometry(s, v, j + q);
        vn[q] = withBias ? p[q].vn + Bias(s, j + q) : p[q].vn;
        old[q] = lam[j + q];
        nw[q] = old[q];
    }
    float K12 = 0.0f;
    // K12 is how much a unit impulse at one contact changes vn at the other. It stays 0 when
    // either contact has no effective mass, so a dead neighbour does not damp the live one.
    if (k == 2 && p[0].K > 0.0f && p[1].K > 0.0f)
        K12 = (s.m[b] + s.m[a]) * (p[0].nx * p[1].nx + p[0].ny * p[1].ny) + p[0].sA * p[1].sA * s.i[a] +
              p[0].sB * p[1].sB * s.i[b];
    float K[2] = {p[0].K, k == 2 ? p[1].K : 0.0f};
    BlockTotals(k, K, K12, vn, old, nw);
    float ix = 0.0f, iy = 0.0f, angA = 0.0f, angB = 0.0f;
    for (uint32_t q = 0; q < k; ++q) {
        // Only the change since the last pass reaches the velocities, because the old total is
        // already in them. The block's contributions are summed and applied in one store per
        // column.
        float dl = nw[q] - old[q];
        lam[j + q] = nw[q];
        ix += dl * p[q].nx;
        iy += dl * p[q].ny;
        angA += dl * p[q].sA;
        angB += dl * p[q].sB;
    }
    ApplyLinear(s, v, a, b, ix, iy, angA, angB);
}

// Must follow NormalBlock on the same block: the friction limit is mu times the normal total just
// written to ln, and p holds that call's geometry. Its vn is stale by now, so the relative
// velocity is measured again here.
[[gnu::always_inline]] inline void FrictionBlock(const Solve& s, const Vel& v, uint32_t j, uint32_t k, const Point* p,
                                                 float mu) {
    uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
    float mA = s.m[a], mB = s.m[b], iA = s.i[a], iB = s.i[b];
    bool has[2] = {false, false};
    float tx[2], ty[2], tA[2], tB[2], Kt[2], speed[2], F[2];
    for (uint32_t q = 0; q < k; ++q) {
        F[q] = s.ln[j + q];
        // A contact without a positive normal total gets no new friction, but the second loop may
        // still shrink what it has stored.
        if (!(p[q].K > 0.0f) || !(F[q] > 0.0f)) continue;
        float dvx = (v.x[a] + -v.w[a] * p[q].ray) - (v.x[b] + -v.w[b] * p[q].rby);
        float dvy = (v.y[a] + v.w[a] * p[q].rax) - (v.y[b] + v.w[b] * p[q].rbx);
        float dn = dvx * p[q].nx + dvy * p[q].ny;
        // Removing the normal part leaves the slip velocity, and its direction serves as the
        // friction axis. The axis can therefore differ between passes and between the two
        // contacts, which is why lt stores a vector instead of a length along one axis.
        float vtx = dvx - dn * p[q].nx;
        float vty = dvy - dn * p[q].ny;
        float sq = vtx * vtx + vty * vty;
        // Slip below about 1e-6 has no dependable direction and would be divided by a near-zero
        // speed. The negated test also skips NaN.
        if (!(sq > 1e-12f)) continue;
        speed[q] = std::sqrt(sq);
        tx[q] = vtx / speed[q];
        ty[q] = vty / speed[q];
        tA[q] = PhysicsSolverCross(p[q].rax, p[q].ray, tx[q], ty[q]);
        tB[q] = PhysicsSolverCross(p[q].rbx, p[q].rby, tx[q], ty[q]);
        Kt[q] = mA + mB + tA[q] * tA[q] * iA + tB[q] * tB[q] * iB;
        has[q] = Kt[q] > 0.0f;
    }
    float Kt12 = 0.0f;
    if (k == 2 && has[0] && has[1]) {
        // The same coupling as K12, taken along the two slip directions; opposed slips can make it
        // negative, and then it adds no damping.
        Kt12 = (mA + mB) * (tx[0] * tx[1] + ty[0] * ty[1]) + tA[0] * tA[1] * iA + tB[0] * tB[1] * iB;
    }
    float damp = Kt12 > 0.0f ? Kt12 : 0.0f;
    float ix = 0.0f, iy = 0.0f, angA = 0.0f, angB = 0.0f;
    for (uint32_t q = 0; q < k; ++q) {
        float* lt = s.lt + 3 * static_cast<uint64_t>(j + q);
        float nx, ny;
        if (!has[q]) {
            // a normal impulse that shrank this pass takes the stored friction back into its
            // cone, so no friction outlives the push that bounds it
            if (!(p[q].K > 0.0f) || (lt[0] == 0.0f && lt[1] == 0.0f)) continue;
            float L = F[q] > 0.0f ? mu * F[q] : 0.0f;
            float len = std::sqrt(lt[0] * lt[0] + lt[1] * lt[1]);
            if (!(len > L)) continue;
            float sc = L / len;
            nx = lt[0] * sc;
            ny = lt[1] * sc;
        } else {
        // The step that would stop the slip is negative along the slip axis, so it brakes A and
        // drags B. It is computed from the velocities read in the first loop, before either
        // contact's friction is applied.
        float delta = -speed[q] / (Kt[q] + damp);
        float L = mu * F[q];
        // With friction already stored, old and new may point in different directions, so they add
        // as vectors and the sum is scaled back to length L. For mu 0.5 and normal total 4, L is
        // 2; a sum of (3, 4) has length 5 and becomes (1.2, 1.6).
        if (lt[0] != 0.0f || lt[1] != 0.0f) {
            nx = lt[0] + delta * tx[q];
            ny = lt[1] + delta * ty[q];
            float len = std::sqrt(nx * nx + ny * ny);
            if (len > L) {
                float sc = L / len;
                nx = nx * sc;
                ny = ny * sc;
            }
        } else {
            // With nothing stored the result lies on the slip axis, so clamping one number is
            // enough: delta = -3 with L = 2 gives -2.
            float cl = delta < -L ? -L : (delta > L ? L : delta);
            nx = cl * tx[q];
            ny = cl * ty[q];
        }
        }
        // As with the normals, only the change of the stored vector is applied, and the torques
        // come from that change as well.
        float dx = nx - lt[0], dy = ny - lt[1];
        lt[0] = nx;
        lt[1] = ny;
        ix += dx;
        iy += dy;
        angA += PhysicsSolverCross(p[q].rax, p[q].ray, dx, dy);
        angB += PhysicsSolverCross(p[q].rbx, p[q].rby, dx, dy);
    }
    ApplyLinear(s, v, a, b, ix, iy, angA, angB);
}

// A block's contacts share their bodies, so testing the first one is enough. Nothing can move when
// all four inverse values are zero; a NaN sum fails the comparison and the block is still visited.
inline bool BlockStatic(const Solve& s, uint32_t j) {
    uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
    return s.m[a] + s.m[b] + s.i[a] + s.i[b] <= 0.0f;
}

// The warm start's clean-up: a negative normal impulse becomes 0, and a zero one drops its
// friction. False when nothing is left to apply.
bool WarmClean(float& ln, float* lt) {
    if (ln < 0.0f) ln = 0.0f;
    if (!(ln <= 0.0f)) return true;
    // The array is written only if something in it is nonzero, so an already clear contact gets no
    // store.
    if (lt[0] != 0.0f || lt[1] != 0.0f || lt[2] != 0.0f) lt[0] = lt[1] = lt[2] = 0.0f;
    return false;
}

// Applies the impulses kept from an earlier solve so the passes start near their answer. Contacts
// are taken singly, since this replays stored totals and solves nothing. It must run once, before
// the first velocity pass; a second run would add the same impulses to the velocities again.
void WarmStart(const Solve& s, const Vel& v) {
    for (uint32_t j = 0; j < s.count; ++j) {
        float* lt = s.lt + 3 * static_cast<uint64_t>(j);
        if (!WarmClean(s.ln[j], lt)) continue;
        float ln = s.ln[j];
        if (BlockStatic(s, j)) continue;
        Point p = Geometry(s, v, j);
        if (p.K <= 0.0f) continue;
        uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
        float tx = lt[0], ty = lt[1];
        bool friction = tx != 0.0f || ty != 0.0f;
        if (friction) {
            // The normal may have turned since the vector was stored, so its part along the
            // present normal is removed before the length is limited. For (3, 4) and normal (0,
            // 1), along is 4 and (3, 0) remains; a limit of 2 makes it (2, 0).
            float along = tx * p.nx + ty * p.ny;
            float cx = tx - along * p.nx, cy = ty - along * p.ny;
            float L = Mu(s.f, a, b) * ln;
            float len = std::sqrt(cx * cx + cy * cy);
            if (len > L) {
                float sc = L / len;
                cx = cx * sc;
                cy = cy * sc;
            }
            // The accumulator must equal what is applied below. If the trimmed vector were not
            // stored, later passes would take differences from an impulse the bodies never
            // received.
            if (cx != tx || cy != ty) {
                lt[0] = cx;
                lt[1] = cy;
            }
            tx = cx;
            ty = cy;
        }
        ApplyLinear(s, v, a, b, ln * p.nx, ln * p.ny, ln * p.sA, ln * p.sB);
        if (friction && (tx != 0.0f || ty != 0.0f)) {
            ApplyLinear(s, v, a, b, tx, ty, PhysicsSolverCross(p.rax, p.ray, tx, ty), PhysicsSolverCross(p.rbx, p.rby, tx, ty));
        }
    }
}

// Normal before friction, so that the friction limit follows this pass's normal total. A pair
// whose mu is 0 skips friction and leaves lt as it was.
[[gnu::always_inline]] inline void VelocityBlock(const Solve& s, const Vel& v, uint32_t j, uint32_t k) {
    Point p[2];
    NormalBlock(s, v, j, k, s.ln, false, p);
    float mu = s.mu ? s.mu[j] : Mu(s.f, s.c[j].bodyA, s.c[j].bodyB);
    if (mu > 0.0f) FrictionBlock(s, v, j, k, p, mu);
}

// One deep contact brings the whole block in, so that both are solved jointly; the shallower one
// gets whatever Bias returns for its own depth, possibly 0.
inline bool BlockDeep(const Solve& s, uint32_t j, uint32_t k) {
    return s.c[j].depth > s.d || (k == 2 && s.c[j + 1].depth > s.d);
}

void VelocityPass(const Solve& s, const Vel& v) {
    for (uint32_t j = 0; j < s.count;) {
        uint32_t k = BlockSize(s.c, s.count, j);
        if (!BlockStatic(s, j)) VelocityBlock(s, v, j, k);
        j += k;
    }
}

// The normal rule again, but on the split velocities and the lb accumulators, with vn measured
// from the split velocities too. Neither the real velocities nor ln are touched, and no friction
// is applied.
void SplitBiasPass(const Solve& s, const Vel& split) {
    for (uint32_t j = 0; j < s.count;) {
        uint32_t k = BlockSize(s.c, s.count, j);
        if (BlockDeep(s, j, k) && !BlockStatic(s, j)) {
            Point p[2];
            NormalBlock(s, split, j, k, s.lb, true, p);
        }
        j += k;
    }
}

// A block the passes visit: its first contact and size.
struct BlockAt {
    uint32_t j, k;
};

// The passes above over blocks listed once for the call, in the same order.
void VelocityPassListed(const Solve& s, const Vel& v, const BlockAt* blocks, uint32_t n) {
    for (uint32_t q = 0; q < n; ++q) VelocityBlock(s, v, blocks[q].j, blocks[q].k);
}

void SplitBiasPassListed(const Solve& s, const Vel& split, const BlockAt* blocks, uint32_t n) {
    for (uint32_t q = 0; q < n; ++q) {
        Point p[2];
        NormalBlock(s, split, blocks[q].j, blocks[q].k, s.lb, true, p);
    }
}

bool PhysicsSolverColumns(const Vec3Columns* c) { return c && c->x && c->y && c->z; }

// Refuses three consecutive contacts of one pair, since the block code has arrays for two. The
// same pair may appear again later in the list, after another pair.
bool ManifoldRunsOk(const PhysicsContact2D* c, uint32_t count) {
    for (uint32_t j = 2; j < count; ++j) {
        if (c[j].bodyA == c[j - 1].bodyA && c[j].bodyB == c[j - 1].bodyB && c[j].bodyA == c[j - 2].bodyA &&
            c[j].bodyB == c[j - 2].bodyB)
            return false;
    }
    return true;
}

}  // namespace

namespace {

// The eight-lane path over the batch plan; false (nothing written) when it does not apply.
bool RunBlocks(const Solve& s, const Vel& real, const Vel& split, uint32_t iterations, uint32_t continuation) {
    // Needs AVX2 and at least 128 contacts. A continued call also needs at least 4 iterations;
    // smaller jobs take the scalar passes.
    if (!g_dodb_cpu.avx2 || iterations < 1 || s.count < 128 || (continuation != 0 && iterations < 4)) return false;
    dodb_solver_state state{s.c, s.count, s.m, s.i};
    dodb_solver_plan plan;
    // No solver column has been changed at this point, so returning false lets Run2D start over
    // from the same input.
    if (!dodb_solver_plan_build(&state, s.d, &plan)) return false;
    if (continuation == 0) {
        // the whole set, so static-only blocks the kernels never visit are cleaned too
        for (uint32_t j = 0; j < s.count; ++j) {
            s.lb[j] = 0.0f;
            WarmClean(s.ln[j], s.lt + 3 * static_cast<uint64_t>(j));
        }
    }
    dodb_block_solver_context ctx{s.c,       s.m,       s.i,       s.f,          s.px,         s.py,    real.x,
                                  real.y,    real.w,    s.ln,      s.lb,         s.lt,         plan.batches,
                                  plan.groups, s.g,     s.slop,    0u,           {split.x, split.y, split.w},
                                  s.d};
    if (continuation == 0)
        dodb_kernel_block_prepare_warm_2d(&ctx);
    else
        dodb_kernel_block_prepare_2d(&ctx);
    for (uint32_t it = 0; it < iterations; ++it) dodb_kernel_block_iterate_2d(&ctx);
    // stored bias impulses join only now, so friction is bounded by the normal impulse alone
    if (continuation != 0) dodb_kernel_block_load_bias_2d(&ctx);
    if (s.g != 0.0f || std::isnan(s.g)) {
        // From here the same iterate kernel runs the bias passes, selected by mode. As in the
        // scalar path there are at most 8 of them, and none when g is 0.
        ctx.mode = 2;
        uint32_t passes = iterations < 8 ? iterations : 8;
        for (uint32_t it = 0; it < passes; ++it) dodb_kernel_block_iterate_2d(&ctx);
    }
    dodb_kernel_block_finish_2d(&ctx);
    // The context was built with the plan's batches and groups, so the plan is released only after
    // the last kernel call.
    dodb_solver_plan_release(&plan);
    return true;
}

// Tries the eight-lane path first, then runs warm start, velocity passes and bias passes in scalar
// form. With zero iterations a fresh call still clears lb and applies the warm start.
int64_t Run2D(const Solve& solve, const Vel& real, const Vel& split, uint32_t iterations, uint32_t continuation) {
    if (RunBlocks(solve, real, split, iterations, continuation)) return 0;
    // Every pass below meets each contact over the same positions and masses: the lever
    // arms, effective masses, friction coefficients and the blocks each pass visits of a
    // set the size of a coloured batch are worked out once, on the stack (the same
    // operations, so the same bits); a larger set's at each use.
    constexpr uint32_t kLevers = 128;
    Point levers[kLevers];
    float mus[kLevers];
    BlockAt moving[kLevers], deep[kLevers];
    uint32_t movingCount = 0, deepCount = 0;
    // Works on a copy, so the stack tables are attached to this call's Solve only and do not
    // outlive it.
    Solve s = solve;
    // A set of exactly 128 contacts qualifies for both paths and comes here only if RunBlocks
    // declined it. The bound also keeps the four arrays from overflowing, since no list can hold
    // more blocks than there are contacts.
    const bool listed = s.count <= kLevers;
    if (listed) {
        for (uint32_t j = 0; j < s.count; ++j) {
            // Covers single contacts, not just block starts, because Geometry looks up the second
            // contact of a block as well. Of mus, only the entry at each block's first contact is
            // read.
            levers[j] = Lever(s, j);
            mus[j] = Mu(s.f, s.c[j].bodyA, s.c[j].bodyB);
        }
        s.lever = levers;
        s.mu = mus;
        for (uint32_t j = 0; j < s.count;) {
            uint32_t k = BlockSize(s.c, s.count, j);
            if (!BlockStatic(s, j)) {
                moving[movingCount++] = {j, k};
                // Deep blocks are picked from the moving ones, so the bias list leaves out static
                // pairs. Depth is input that no pass changes, so the choice holds for the whole
                // call.
                if (BlockDeep(s, j, k)) deep[deepCount++] = {j, k};
            }
            j += k;
        }
    }
    // A continued call (1) keeps lb and skips the warm start, since the stored totals count as
    // already present in the velocities; applying them again would double them.
    if (continuation == 0) {
        for (uint32_t j = 0; j < s.count; ++j) s.lb[j] = 0.0f;
        WarmStart(s, real);
    }
    for (uint32_t it = 0; it < iterations; ++it) {
        if (listed) VelocityPassListed(s, real, moving, movingCount);
        else VelocityPass(s, real);
    }
    // g is 0 when dt is not positive or beta is 0, and the bias passes are then left out.
    // Otherwise their number is capped: 5 iterations give 5 passes, 20 give 8.
    if (s.g != 0.0f || std::isnan(s.g)) {
        uint32_t passes = iterations < 8 ? iterations : 8;
        for (uint32_t it = 0; it < passes; ++it) {
            if (listed) SplitBiasPassListed(s, split, deep, deepCount);
            else SplitBiasPass(s, split);
        }
    }
    return 0;
}

}  // namespace

extern "C" {

int64_t dodb_solver_iterate_block_per_entity_2d_split(const PhysicsContact2D* contacts, uint32_t count,
                                                      const float* invMass, const float* invInertia,
                                                      const Vec3Columns* position, const Vec3Columns* velocity,
                                                      const Vec3Columns* angular, float* const* split, float dt,
                                                      uint32_t iterations, float beta, float slop, float margin,
                                                      const float* friction, float* lambdaN, float* lambdaT,
                                                      float* lambdaB, uint32_t continuation) {
    // the checks run in this order, each refusal before anything is written
    if (continuation >= 2 || !split || !velocity || !angular || !(margin >= 0.0f)) return kRefused;
    // The split buffers must differ from one another and from the real columns they parallel, or
    // the bias would leak into the real velocities.
    for (int q = 0; q < 3; ++q) {
        float* b = split[q];
        if (!b || b == velocity->x || b == velocity->y || b == angular->z) return kRefused;
        for (int r = 0; r < q; ++r)
            if (split[r] == b) return kRefused;
    }
    if (!contacts || !invMass || !invInertia || !friction || !lambdaN || !lambdaT || !lambdaB) return kRefused;
    if (lambdaN == lambdaT || lambdaN == lambdaB || lambdaT == lambdaB) return kRefused;
    // An empty set succeeds only after the pointer checks above, but before the column members are
    // looked at.
    if (count == 0) return 0;
    if (!PhysicsSolverColumns(position) || !PhysicsSolverColumns(velocity) || !PhysicsSolverColumns(angular)) return kRefused;
    // Precondition of each pass below: a run of one pair is at most two contacts long.
    if (!ManifoldRunsOk(contacts, count)) return kRefused;
    for (uint32_t j = 0; j < count; ++j) {
        // The planar passes ignore z, so input with a z part is refused and not silently
        // flattened. Writing the test as a negated equality refuses NaN too. A nonzero third
        // friction component is refused for the same reason.
        if (!(contacts[j].normal[2] == 0.0f) || !(contacts[j].point[2] == 0.0f)) return kRefused;
        if (lambdaT[3 * static_cast<uint64_t>(j) + 2] != 0.0f) return kRefused;
    }
    // lever and mu start as null and Run2D fills them for small sets. For dt = 0.02 and beta =
    // 0.2, g is 50 * -0.2 = -10; a dt that is zero, negative or NaN gives 0 and so no bias.
    Solve s{nullptr, nullptr, contacts, count, invMass, invInertia, position->x, position->y, friction, lambdaN, lambdaT,
            lambdaB, dt > 0.0f ? (1.0f / dt) * -beta : 0.0f, slop, margin + slop};
    Vel real{velocity->x, velocity->y, angular->z};
    Vel sp{split[0], split[1], split[2]};
    return Run2D(s, real, sp, iterations, continuation);
}

// Makes approaching contacts bounce, one at a time, working in all three axes. It reads velocities
// as they stand at the call and writes them at once, so a later contact of the same bodies sees
// the bounce of an earlier one.
int64_t dodb_solver_restitution(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                                const float* invInertia, const Vec3Columns* position, const Vec3Columns* velocity,
                                const Vec3Columns* angular, const float* restitution, float fixedRestitution,
                                float threshold) {
    // An empty set returns before the pointers are checked, so null arrays are accepted with it.
    if (count == 0) return 0;
    if (!contacts || !invMass || !PhysicsSolverColumns(position) || !PhysicsSolverColumns(velocity)) return kRefused;
    // Rotation is optional: without inverse inertia or a full set of angular columns, the contact
    // is treated as acting on the centres and no angular column is read or written.
    bool angularTerms = invInertia && PhysicsSolverColumns(angular);
    // A zero, negative or NaN threshold becomes 0, so that every approaching contact qualifies.
    float limit = threshold > 0.0f ? threshold : 0.0f;
    for (uint32_t j = 0; j < count; ++j) {
        const PhysicsContact2D& c = contacts[j];
        uint32_t a = c.bodyA, b = c.bodyB;
        // The bouncier body decides: 0.2 and 0.6 give 0.6. Without the array the fixed value
        // applies, and in both cases a negative or NaN result counts as 0.
        float e = restitution ? (restitution[a] > restitution[b] ? restitution[a] : restitution[b]) : fixedRestitution;
        if (!(e > 0.0f)) e = 0.0f;
        float mA = invMass[a], mB = invMass[b];
        float iA = angularTerms ? invInertia[a] : 0.0f, iB = angularTerms ? invInertia[b] : 0.0f;
        float sum = angularTerms ? mA + mB + iA + iB : mA + mB;
        if (sum <= 0.0f) continue;
        float n[3] = {c.normal[0], c.normal[1], c.normal[2]};
        float rA[3], rB[3];
        const float* pc[3] = {position->x, position->y, position->z};
        for (int q = 0; q < 3; ++q) {
            rA[q] = c.point[q] - pc[q][a];
            rB[q] = c.point[q] - pc[q][b];
        }
        float vA[3] = {velocity->x[a], velocity->y[a], velocity->z[a]};
        float vB[3] = {velocity->x[b], velocity->y[b], velocity->z[b]};
        float cA[3] = {0, 0, 0}, cB[3] = {0, 0, 0};
        float K = mA + mB;
        if (angularTerms) {
            float wA[3] = {angular->x[a], angular->y[a], angular->z[a]};
            float wB[3] = {angular->x[b], angular->y[b], angular->z[b]};
            // Adds w x r, giving each body's velocity at the contact point instead of at its
            // centre.
            vA[0] += wA[1] * rA[2] - wA[2] * rA[1];
            vA[1] += wA[2] * rA[0] - wA[0] * rA[2];
            vA[2] += wA[0] * rA[1] - wA[1] * rA[0];
            vB[0] += wB[1] * rB[2] - wB[2] * rB[1];
            vB[1] += wB[2] * rB[0] - wB[0] * rB[2];
            vB[2] += wB[0] * rB[1] - wB[1] * rB[0];
            // r x n serves twice: its squared length goes into K, and later it turns the impulse
            // into a change of spin. One scalar inverse inertia is used for all axes.
            cA[0] = rA[1] * n[2] - rA[2] * n[1];
            cA[1] = rA[2] * n[0] - rA[0] * n[2];
            cA[2] = rA[0] * n[1] - rA[1] * n[0];
            cB[0] = rB[1] * n[2] - rB[2] * n[1];
            cB[1] = rB[2] * n[0] - rB[0] * n[2];
            cB[2] = rB[0] * n[1] - rB[1] * n[0];
            K = K + (cA[0] * cA[0] + cA[1] * cA[1] + cA[2] * cA[2]) * iA +
                (cB[0] * cB[0] + cB[1] * cB[1] + cB[2] * cB[2]) * iB;
        }
        float vn = (vA[0] - vB[0]) * n[0] + (vA[1] - vB[1]) * n[1] + (vA[2] - vB[2]) * n[2];
        // Separating, resting and slowly approaching contacts are left alone; for threshold 1, a
        // vn of -1 is skipped and -1.5 is handled.
        if (!(vn < -limit) || !(K > 0.0f)) continue;
        // Since an impulse lam changes vn by K * lam, this leaves -e * vn. With vn = -4, e = 0.5
        // and K = 2, lam is 3 and vn becomes -4 + 6 = 2. At e = 0 the approach is merely stopped.
        float lam = -(1.0f + e) * vn / K;
        float* vc[3] = {velocity->x, velocity->y, velocity->z};
        for (int q = 0; q < 3; ++q) {
            // As in the planar passes, a body with zero inverse mass or inertia gets no store.
            if (mA != 0.0f) vc[q][a] += lam * mA * n[q];
            if (mB != 0.0f) vc[q][b] -= lam * mB * n[q];
        }
        if (angularTerms) {
            float* wc[3] = {angular->x, angular->y, angular->z};
            for (int q = 0; q < 3; ++q) {
                if (iA != 0.0f) wc[q][a] += lam * iA * cA[q];
                if (iB != 0.0f) wc[q][b] -= lam * iB * cB[q];
            }
        }
    }
    return 0;
}

int64_t dodb_solver_restitution_per_entity(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                                           const float* invInertia, const Vec3Columns* position,
                                           const Vec3Columns* velocity, const Vec3Columns* angular,
                                           const float* restitution, float threshold) {
    // A null array would make the shared routine fall back to its fixed value, here 0, so it is
    // refused instead. With an empty set null is accepted.
    if (count != 0 && !restitution) return kRefused;
    return dodb_solver_restitution(contacts, count, invMass, invInertia, position, velocity, angular, restitution,
                                   0.0f, threshold);
}

}  // extern "C"

// ---------------------------------------------------------------------------------------
// The 3D form, on the contact preparation and tangent terms of the per-entity kernels.

namespace {

// Offsets in pre: rA at 0, rB at 4, rA x n at 8, rB x n at 12, vn at 16 and the two squared
// lengths at 17 and 18. The passes index it by these numbers.
struct P3 {
    float pre[24];  // rA, rB, rA x n, rB x n (x, y, z, 0), vn, |rA x n|^2, |rB x n|^2
    float n[3];
    float K;
};

// The 3D counterpart of Solve, without split buffers. v and w point to the same columns as ctx, so
// the geometry and friction routines see the velocities that Apply3 has updated.
struct Solve3 {
    const PhysicsContact2D* c;
    uint32_t count;
    const float* m;
    const float* i;
    const float* f;
    float* v[3];
    float* w[3];
    float* ln;
    float* lt;
    float* lb;
    float g, slop;
    dodb_contact_context ctx;
};

inline float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Cross3(const float* a, const float* b, float* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}

// Redone for each contact in each pass, as vn depends on velocities that change in between. The
// routine differs with AVX2, but both fill the layout that the code below reads.
P3 Prepare3(const Solve3& s, uint32_t j) {
    P3 p;
    if (g_dodb_cpu.avx2)
        dodb_kernel_contact_geometry_3d(&s.ctx, j, p.pre);
    else
        dodb_solver_contact_geometry_3d(&s.ctx, j, p.pre);
    const PhysicsContact2D& c = s.c[j];
    for (int q = 0; q < 3; ++q) p.n[q] = c.normal[q];
    p.K = (s.m[c.bodyB] + s.m[c.bodyA]) + p.pre[17] * s.i[c.bodyA] + p.pre[18] * s.i[c.bodyB];
    return p;
}

// lin: linear impulse on A (minus on B); angA, angB: the matching r x impulse terms.
void Apply3(const Solve3& s, uint32_t a, uint32_t b, const float* lin, const float* angA, const float* angB) {
    for (int q = 0; q < 3; ++q) {
        s.v[q][a] += s.m[a] * lin[q];
        s.v[q][b] -= s.m[b] * lin[q];
        s.w[q][a] += s.i[a] * angA[q];
        s.w[q][b] -= s.i[b] * angB[q];
    }
}

// NormalBlock with vector cross products: it measures both contacts, shares BlockTotals and
// applies one summed impulse. The bias here acts on the real velocities, since this form has no
// split buffers.
void Normal3(const Solve3& s, uint32_t j, uint32_t k, float* lam, bool withBias, P3* p) {
    uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
    float vn[2], old[2], nw[2];
    for (uint32_t q = 0; q < k; ++q) {
        p[q] = Prepare3(s, j + q);
        float depth = s.c[j + q].depth;
        float bias = withBias && depth > s.slop ? (depth - s.slop) * s.g : 0.0f;
        vn[q] = p[q].pre[16] + bias;
        old[q] = nw[q] = lam[j + q];
    }
    float K12 = 0.0f;
    if (k == 2 && p[0].K > 0.0f && p[1].K > 0.0f)
        K12 = (s.m[b] + s.m[a]) * Dot3(p[0].n, p[1].n) + Dot3(p[0].pre + 8, p[1].pre + 8) * s.i[a] +
              Dot3(p[0].pre + 12, p[1].pre + 12) * s.i[b];
    float K[2] = {p[0].K, k == 2 ? p[1].K : 0.0f};
    BlockTotals(k, K, K12, vn, old, nw);
    float lin[3] = {0, 0, 0}, angA[3] = {0, 0, 0}, angB[3] = {0, 0, 0};
    for (uint32_t q = 0; q < k; ++q) {
        float dl = nw[q] - old[q];
        lam[j + q] = nw[q];
        for (int r = 0; r < 3; ++r) {
            lin[r] += dl * p[q].n[r];
            angA[r] += dl * p[q].pre[8 + r];
            angB[r] += dl * p[q].pre[12 + r];
        }
    }
    Apply3(s, a, b, lin, angA, angB);
}

// Same order rule as the planar form: call it after Normal3 with the p that call filled. In a bias
// pass the limit includes lb, because those impulses press the bodies together in the real
// velocities too.
void Friction3(const Solve3& s, uint32_t j, uint32_t k, const P3* p, float mu, bool addBias) {
    uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
    float mA = s.m[a], mB = s.m[b], iA = s.i[a], iB = s.i[b];
    // As used below, tan holds the slip direction at 0, its cross products with rA and rB at 4 and
    // 8, the slip speed at 12, their squared lengths at 13 and 14, and at 15 a value that is 0
    // when there is no usable direction.
    float tan[2][16], Kt[2], F[2];
    bool has[2] = {false, false};
    for (uint32_t q = 0; q < k; ++q) {
        F[q] = addBias ? s.ln[j + q] + s.lb[j + q] : s.ln[j + q];
        if (!(p[q].K > 0.0f) || !(F[q] > 0.0f)) continue;
        if (g_dodb_cpu.avx2)
            dodb_kernel_friction_axis_3d(&s.ctx, j + q, p[q].pre, tan[q]);
        else
            dodb_solver_friction_axis_3d(&s.ctx, j + q, p[q].pre, tan[q]);
        if (tan[q][15] == 0.0f) continue;
        Kt[q] = mA + mB + tan[q][13] * iA + tan[q][14] * iB;
        has[q] = Kt[q] > 0.0f;
    }
    float Kt12 = 0.0f;
    if (k == 2 && has[0] && has[1])
        Kt12 = (mA + mB) * Dot3(tan[0], tan[1]) + Dot3(tan[0] + 4, tan[1] + 4) * iA + Dot3(tan[0] + 8, tan[1] + 8) * iB;
    float damp = Kt12 > 0.0f ? Kt12 : 0.0f;
    float lin[3] = {0, 0, 0}, angA[3] = {0, 0, 0}, angB[3] = {0, 0, 0};
    for (uint32_t q = 0; q < k; ++q) {
        float* lt = s.lt + 3 * static_cast<uint64_t>(j + q);
        float nwv[3];
        if (!has[q]) {
            // as in the planar form: stored friction shrinks back into a shrunken cone
            if (!(p[q].K > 0.0f) || (lt[0] == 0.0f && lt[1] == 0.0f && lt[2] == 0.0f)) continue;
            float L = F[q] > 0.0f ? mu * F[q] : 0.0f;
            float len = std::sqrt(Dot3(lt, lt));
            if (!(len > L)) continue;
            float sc = L / len;
            for (int r = 0; r < 3; ++r) nwv[r] = lt[r] * sc;
        } else if (lt[0] != 0.0f || lt[1] != 0.0f || lt[2] != 0.0f) {
            // Stored and new friction add as vectors, then the sum is cut to length L, as in
            // FrictionBlock.
            float delta = -tan[q][12] / (Kt[q] + damp);
            float L = mu * F[q];
            for (int r = 0; r < 3; ++r) nwv[r] = lt[r] + delta * tan[q][r];
            float len = std::sqrt(Dot3(nwv, nwv));
            if (len > L) {
                float sc = L / len;
                for (float& x : nwv) x = x * sc;
            }
        } else {
            float delta = -tan[q][12] / (Kt[q] + damp);
            float L = mu * F[q];
            float cl = delta < -L ? -L : (delta > L ? L : delta);
            for (int r = 0; r < 3; ++r) nwv[r] = cl * tan[q][r];
        }
        float d[3], ca[3], cb[3];
        for (int r = 0; r < 3; ++r) {
            // The change is taken before lt is overwritten; in the other order it would always be
            // zero.
            d[r] = nwv[r] - lt[r];
            lt[r] = nwv[r];
        }
        Cross3(p[q].pre, d, ca);
        Cross3(p[q].pre + 4, d, cb);
        for (int r = 0; r < 3; ++r) {
            lin[r] += d[r];
            angA[r] += ca[r];
            angB[r] += cb[r];
        }
    }
    Apply3(s, a, b, lin, angA, angB);
}

// The planar warm start with a three-part friction vector: clean, project onto the contact plane,
// limit to mu times the normal total, store, apply. Again it must run only once per solve.
void WarmStart3(const Solve3& s) {
    for (uint32_t j = 0; j < s.count; ++j) {
        float* lt = s.lt + 3 * static_cast<uint64_t>(j);
        if (!WarmClean(s.ln[j], lt)) continue;
        float ln = s.ln[j];
        uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
        if (s.m[a] + s.m[b] + s.i[a] + s.i[b] <= 0.0f) continue;
        P3 p = Prepare3(s, j);
        if (p.K <= 0.0f) continue;
        float t[3] = {lt[0], lt[1], lt[2]};
        bool friction = t[0] != 0.0f || t[1] != 0.0f || t[2] != 0.0f;
        if (friction) {
            float along = Dot3(t, p.n);
            float cvec[3];
            for (int r = 0; r < 3; ++r) cvec[r] = t[r] - along * p.n[r];
            float L = Mu(s.f, a, b) * ln, len = std::sqrt(Dot3(cvec, cvec));
            if (len > L) {
                float sc = L / len;
                for (float& x : cvec) x = x * sc;
            }
            // Stores the trimmed vector so that the accumulator matches the impulse applied below.
            for (int r = 0; r < 3; ++r) t[r] = lt[r] = cvec[r];
        }
        float lin[3], angA[3], angB[3];
        for (int r = 0; r < 3; ++r) {
            lin[r] = ln * p.n[r];
            angA[r] = ln * p.pre[8 + r];
            angB[r] = ln * p.pre[12 + r];
        }
        Apply3(s, a, b, lin, angA, angB);
        if (friction && (t[0] != 0.0f || t[1] != 0.0f || t[2] != 0.0f)) {
            Cross3(p.pre, t, angA);
            Cross3(p.pre + 4, t, angB);
            Apply3(s, a, b, t, angA, angB);
        }
    }
}

// One walk serves both kinds of pass; bias selects the accumulator, adds the depth term and widens
// the friction limit.
void Pass3(const Solve3& s, bool bias) {
    for (uint32_t j = 0; j < s.count;) {
        uint32_t k = BlockSize(s.c, s.count, j);
        uint32_t a = s.c[j].bodyA, b = s.c[j].bodyB;
        // Admits a NaN sum explicitly, because it would fail the comparison; the planar
        // BlockStatic test lets it through as well.
        bool visit = s.m[a] + s.m[b] + s.i[a] + s.i[b] > 0.0f ||
                     std::isnan(s.m[a] + s.m[b] + s.i[a] + s.i[b]);
        // The gate is slop itself, with no added margin, and again one deep contact is enough to
        // bring in the block.
        if (bias) visit = visit && (s.c[j].depth > s.slop || (k == 2 && s.c[j + 1].depth > s.slop));
        if (visit) {
            P3 p[2];
            Normal3(s, j, k, bias ? s.lb : s.ln, bias, p);
            float mu = Mu(s.f, a, b);
            if (mu > 0.0f) Friction3(s, j, k, p, mu, bias);
        }
        j += k;
    }
}

}  // namespace

extern "C" {

// Has no continuation flag: each call clears lambdaB and warm starts from lambdaN and lambdaT, so
// the caller has to keep those two matched to their contacts between calls.
int64_t dodb_solver_iterate_block_per_entity(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                                             const float* invInertia, const Vec3Columns* position,
                                             const Vec3Columns* velocity, const Vec3Columns* angular, float dt,
                                             uint32_t iterations, float beta, float slop, const float* friction,
                                             float* lambdaN, float* lambdaT, float* lambdaB) {
    if (!contacts || !invMass || !invInertia || !friction || !lambdaN || !lambdaT || !lambdaB) return kRefused;
    if (lambdaN == lambdaT || lambdaN == lambdaB || lambdaT == lambdaB) return kRefused;
    if (count == 0) return 0;
    if (!PhysicsSolverColumns(position) || !PhysicsSolverColumns(velocity) || !PhysicsSolverColumns(angular)) return kRefused;
    if (!ManifoldRunsOk(contacts, count)) return kRefused;
    // The velocity columns are passed twice, once for Apply3 to write and once inside ctx for the
    // geometry routines to read; both must name the same memory.
    Solve3 s{contacts, count, invMass, invInertia, friction, {velocity->x, velocity->y, velocity->z},
             {angular->x, angular->y, angular->z}, lambdaN, lambdaT, lambdaB,
             dt > 0.0f ? (1.0f / dt) * -beta : 0.0f, slop,
             {contacts, {position->x, position->y, position->z}, {velocity->x, velocity->y, velocity->z},
              {angular->x, angular->y, angular->z}}};
    for (uint32_t j = 0; j < count; ++j) lambdaB[j] = 0.0f;
    WarmStart3(s);
    // All plain passes come before the first bias pass, so lambdaB is still 0 while they run.
    for (uint32_t it = 0; it < iterations; ++it) Pass3(s, false);
    if (s.g != 0.0f || std::isnan(s.g)) {
        uint32_t passes = iterations < 8 ? iterations : 8;
        for (uint32_t it = 0; it < passes; ++it) Pass3(s, true);
    }
    return 0;
}

}  // extern "C"
