#include <cmath>
#include <cstring>

#include "Ecs/DoDB/Engine/PhysicsKernels.h"

// The block kernels of the split solver's vector path. Every lane is computed from the
// step's gathered velocities and scattered back in lane order (body A before body B);
// lanes that repeat a record's first block compute the same values and write them again.
// Each term is rounded on its own, so a scalar walk over the plan gives the same bits.

namespace {

constexpr uint32_t kMark = 0x80000000u;
constexpr uint32_t kHead = 24;   // floats of the record head
constexpr uint32_t kBody = 40;   // five body fields of eight lanes
constexpr uint32_t kPoint = 104; // thirteen point fields of eight lanes

enum BodyField { MA, MB, IA, IB, FR };
enum PointField { RAX, RAY, RBX, RBY, NX, NY, BIAS, MASK, LN, LB, LTX, LTY, LTZ };

struct Lane {
    float* rec;
    uint32_t lane;
    uint32_t kind;
    float& B(BodyField f) const { return rec[kHead + 8 * f + lane]; }
    float& P(uint32_t p, PointField f) const { return rec[kHead + kBody + kPoint * p + 8 * f + lane]; }
    uint32_t A() const { return reinterpret_cast<const uint32_t*>(rec)[lane]; }
    uint32_t Bb() const { return reinterpret_cast<const uint32_t*>(rec)[8 + lane]; }
    uint32_t Contact() const { return reinterpret_cast<const uint32_t*>(rec)[16 + lane] & ~kMark; }
};

struct V {
    float ax, ay, aw, bx, by, bw;
};

// An impulse (Px, Py) with angular terms wa, wb: added to A, taken from B.
inline void Push(V& v, float Px, float Py, float wa, float wb, float mA, float mB) {
    v.ax = v.ax + Px * mA;
    v.ay = v.ay + Py * mA;
    v.bx = v.bx - Px * mB;
    v.by = v.by - Py * mB;
    v.aw = v.aw + wa;
    v.bw = v.bw - wb;
}

inline float Max0(float x) { return x > 0.0f ? x : 0.0f; }

// Visits every step of the plan: f(records of the step, record count, kind).
template <typename F>
void Steps(const dodb_block_solver_context* c, F&& f) {
    unsigned char* at = c->batches;
    for (uint64_t g = 0; g < c->groups; ++g) {
        SolverBatchGroup h;
        std::memcpy(&h, at, sizeof h);
        at += sizeof h;
        for (uint32_t s = 0; s < h.steps; ++s) {
            f(at, h.recordsPerStep, h.kind, h.stride);
            at += uint64_t{h.stride} * h.recordsPerStep;
        }
    }
}

inline float Rn(float rx, float ry, float nx, float ny) { return rx * ny - ry * nx; }

inline float Kn(const Lane& l, uint32_t p) {
    float rnA = Rn(l.P(p, RAX), l.P(p, RAY), l.P(p, NX), l.P(p, NY));
    float rnB = Rn(l.P(p, RBX), l.P(p, RBY), l.P(p, NX), l.P(p, NY));
    return ((l.B(MA) + l.B(MB)) + rnA * rnA * l.B(IA)) + rnB * rnB * l.B(IB);
}

inline void Dv(const Lane& l, const V& v, uint32_t p, float& x, float& y) {
    x = (v.ax - v.aw * l.P(p, RAY)) - (v.bx - v.bw * l.P(p, RBY));
    y = (v.ay + v.aw * l.P(p, RAX)) - (v.by + v.bw * l.P(p, RBX));
}

void Prepare(dodb_block_solver_context* c, bool warm) {
    Steps(c, [&](unsigned char* recs, uint32_t n, uint32_t kind, uint32_t stride) {
        for (uint32_t r = 0; r < n; ++r) {
            float* rec = reinterpret_cast<float*>(recs + uint64_t{stride} * r);
            V vel[8];
            for (uint32_t q = 0; q < 8; ++q) {
                Lane l{rec, q, kind};
                uint32_t a = l.A(), b = l.Bb();
                vel[q] = {c->vx[a], c->vy[a], c->w[a], c->vx[b], c->vy[b], c->w[b]};
                l.B(MA) = c->invMass[a];
                l.B(MB) = c->invMass[b];
                l.B(IA) = c->invInertia[a];
                l.B(IB) = c->invInertia[b];
                float ff = c->friction[a] * c->friction[b];
                l.B(FR) = ff > 0.0f ? std::sqrt(ff) : 0.0f;
                for (uint32_t p = 0; p < kind; ++p) {
                    uint32_t j = l.Contact() + p;
                    const PhysicsContact2D& k = c->contacts[j];
                    l.P(p, NX) = k.normal[0];
                    l.P(p, NY) = k.normal[1];
                    l.P(p, RAX) = k.point[0] - c->px[a];
                    l.P(p, RAY) = k.point[1] - c->py[a];
                    l.P(p, RBX) = k.point[0] - c->px[b];
                    l.P(p, RBY) = k.point[1] - c->py[b];
                    float deep = k.depth - c->skipDepth;
                    uint32_t mask = deep > 0.0f ? 0xFFFFFFFFu : 0u;
                    std::memcpy(&l.P(p, MASK), &mask, 4);
                    float over = k.depth - c->slop;
                    l.P(p, BIAS) = over > 0.0f ? over * c->bias : 0.0f;
                    l.P(p, LN) = c->lambdaN[j];
                    l.P(p, LB) = 0.0f;
                    l.P(p, LTX) = c->lambdaT[3 * uint64_t{j}];
                    l.P(p, LTY) = c->lambdaT[3 * uint64_t{j} + 1];
                    l.P(p, LTZ) = c->lambdaT[3 * uint64_t{j} + 2];
                    if (!warm) continue;
                    V& v = vel[q];
                    float& ln = l.P(p, LN);
                    if (ln < 0.0f) ln = 0.0f;
                    float kn = Kn(l, p);
                    bool live = ln > 0.0f && !(kn <= 0.0f);
                    float& tx = l.P(p, LTX);
                    float& ty = l.P(p, LTY);
                    float& tz = l.P(p, LTZ);
                    if (!(ln > 0.0f) && (tx != 0.0f || ty != 0.0f || tz != 0.0f)) tx = ty = tz = 0.0f;
                    float nx = l.P(p, NX), ny = l.P(p, NY);
                    float d = (tx * nx + ty * ny) + tz * 0.0f;
                    if (d != 0.0f) {
                        tx = tx - d * nx;
                        ty = ty - d * ny;
                        tz = tz - d * 0.0f;
                    }
                    float limit = l.B(FR) * ln;
                    float sq = (tx * tx + ty * ty) + tz * tz;
                    if (sq > limit * limit) {
                        float s = limit / std::sqrt(sq);
                        tx = tx * s;
                        ty = ty * s;
                        tz = tz * s;
                    }
                    if (!live) continue;
                    float rnA = Rn(l.P(p, RAX), l.P(p, RAY), nx, ny);
                    float rnB = Rn(l.P(p, RBX), l.P(p, RBY), nx, ny);
                    Push(v, ln * nx, ln * ny, (ln * l.B(IA)) * rnA, (ln * l.B(IB)) * rnB, l.B(MA), l.B(MB));
                    if (tx != 0.0f || ty != 0.0f || tz != 0.0f)
                        Push(v, tx, ty, (l.P(p, RAX) * ty - l.P(p, RAY) * tx) * l.B(IA),
                             (l.P(p, RBX) * ty - l.P(p, RBY) * tx) * l.B(IB), l.B(MA), l.B(MB));
                }
            }
            if (!warm) continue;
            for (uint32_t q = 0; q < 8; ++q) {
                Lane l{rec, q, kind};
                uint32_t a = l.A(), b = l.Bb();
                c->vx[a] = vel[q].ax;
                c->vy[a] = vel[q].ay;
                c->w[a] = vel[q].aw;
                c->vx[b] = vel[q].bx;
                c->vy[b] = vel[q].by;
                c->w[b] = vel[q].bw;
            }
        }
    });
}

inline bool Masked(const Lane& l, uint32_t p) {
    uint32_t m;
    std::memcpy(&m, &l.P(p, MASK), 4);
    return m != 0;
}

// One lane of one iteration on the gathered velocities v.
void IterateLane(const Lane& l, V& v, uint32_t mode) {
    const uint32_t kind = l.kind;
    const float mA = l.B(MA), mB = l.B(MB), iA = l.B(IA), iB = l.B(IB);
    float kn[2], rnA[2], rnB[2], vn[2], x0[2], x[2];
    PointField acc = mode == 0 ? LN : LB;
    bool anyK = false, anyDeep = false;
    for (uint32_t p = 0; p < kind; ++p) {
        float nx = l.P(p, NX), ny = l.P(p, NY);
        rnA[p] = Rn(l.P(p, RAX), l.P(p, RAY), nx, ny);
        rnB[p] = Rn(l.P(p, RBX), l.P(p, RBY), nx, ny);
        kn[p] = ((mA + mB) + rnA[p] * rnA[p] * iA) + rnB[p] * rnB[p] * iB;
        float dx, dy;
        Dv(l, v, p, dx, dy);
        vn[p] = dx * nx + dy * ny;
        if (mode != 0) vn[p] = vn[p] + l.P(p, BIAS);
        x0[p] = x[p] = l.P(p, acc);
        anyK = anyK || kn[p] > 0.0f;
        anyDeep = anyDeep || Masked(l, p);
    }
    bool active = anyK && (mode == 0 || anyDeep);
    if (!active) return;
    if (kind == 1) {
        if (kn[0] > 0.0f) x[0] = Max0(x0[0] + (-vn[0]) / kn[0]);
    } else {
        bool both = kn[0] > 0.0f && kn[1] > 0.0f;
        float k12 = 0.0f;
        if (both)
            k12 = ((l.P(0, NX) * l.P(1, NX) + l.P(0, NY) * l.P(1, NY)) * (mA + mB) + (rnA[0] * rnA[1]) * iA) +
                  (rnB[0] * rnB[1]) * iB;
        float det = kn[0] * kn[1] - k12 * k12;
        float b1 = vn[0] - (kn[0] * x0[0] + k12 * x0[1]);
        float b2 = vn[1] - (k12 * x0[0] + kn[1] * x0[1]);
        float s1 = (k12 * b2 - kn[1] * b1) / det;
        float s2 = (k12 * b1 - kn[0] * b2) / det;
        if (det > 0.0f && both && s1 >= 0.0f && s2 >= 0.0f) {
            x[0] = s1;
            x[1] = s2;
        } else {
            float damp = Max0(k12);
            for (uint32_t p = 0; p < 2; ++p)
                if (kn[p] > 0.0f) x[p] = Max0(x0[p] + (-vn[p]) / (kn[p] + damp));
        }
    }
    float Px = 0.0f, Py = 0.0f, wa = 0.0f, wb = 0.0f;
    for (uint32_t p = 0; p < kind; ++p) {
        if (!(kn[p] > 0.0f)) continue;
        l.P(p, acc) = x[p];
        float d = x[p] - x0[p];
        Px = Px + d * l.P(p, NX);
        Py = Py + d * l.P(p, NY);
        wa = wa + (d * iA) * rnA[p];
        wb = wb + (d * iB) * rnB[p];
    }
    Push(v, Px, Py, wa, wb, mA, mB);
    if (mode == 2) return;

    const float fr = l.B(FR);
    if (fr <= 0.0f) return;
    float tx[2], ty[2], len[2], rtA[2], rtB[2], kt[2], total[2];
    bool takes[2] = {false, false};
    for (uint32_t p = 0; p < kind; ++p) {
        total[p] = l.P(p, LN) + l.P(p, LB);
        float dx, dy;
        Dv(l, v, p, dx, dy);
        float nx = l.P(p, NX), ny = l.P(p, NY);
        float vnn = dx * nx + dy * ny;
        float vtx = dx - vnn * nx, vty = dy - vnn * ny;
        float sq = vtx * vtx + vty * vty;
        len[p] = std::sqrt(sq);
        float inv = 1.0f / len[p];
        tx[p] = vtx * inv;
        ty[p] = vty * inv;
        rtA[p] = l.P(p, RAX) * ty[p] - l.P(p, RAY) * tx[p];
        rtB[p] = l.P(p, RBX) * ty[p] - l.P(p, RBY) * tx[p];
        kt[p] = (rtA[p] * rtA[p] * iA + (mA + mB)) + rtB[p] * rtB[p] * iB;
        takes[p] = !(kt[p] <= 0.0f) && !(sq <= 9.9999999600e-13f) && !(total[p] <= 0.0f) && kn[p] > 0.0f;
    }
    float cpl = 0.0f;
    if (kind == 2 && takes[0] && takes[1]) {
        float kt12 = ((tx[0] * tx[1] + ty[0] * ty[1]) * (mA + mB) + (rtA[0] * rtA[1]) * iA) + (rtB[0] * rtB[1]) * iB;
        cpl = Max0(kt12);
    }
    float Tx = 0.0f, Ty = 0.0f, ta = 0.0f, tb = 0.0f;
    for (uint32_t p = 0; p < kind; ++p) {
        float& lx = l.P(p, LTX);
        float& ly = l.P(p, LTY);
        float& lz = l.P(p, LTZ);
        bool zero = lx == 0.0f && ly == 0.0f && lz == 0.0f;
        float limit = fr * total[p];
        if (!takes[p]) {
            // a normal impulse that shrank takes its stored friction back into the cone
            if (!(kn[p] > 0.0f) || zero) continue;
            float L = total[p] > 0.0f ? limit : 0.0f;
            float sq = (lx * lx + ly * ly) + lz * lz;
            if (!(sq > L * L)) continue;
            float s = L / std::sqrt(sq);
            float nx = lx * s, ny = ly * s;
            float dx = nx - lx, dy = ny - ly;
            lx = nx;
            ly = ny;
            lz = lz * s;
            Tx = Tx + dx;
            Ty = Ty + dy;
            ta = ta + (l.P(p, RAX) * dy - l.P(p, RAY) * dx) * iA;
            tb = tb + (l.P(p, RBX) * dy - l.P(p, RBY) * dx) * iB;
            continue;
        }
        float lam = -len[p] / (kt[p] + cpl);
        float lc = lam < -limit ? -limit : (lam > limit ? limit : lam);
        if (zero) {
            float nx = lc * tx[p], ny = lc * ty[p];
            lx = nx;
            ly = ny;
            Tx = Tx + nx;
            Ty = Ty + ny;
            ta = ta + (lc * iA) * rtA[p];
            tb = tb + (lc * iB) * rtB[p];
            continue;
        }
        float nx = lx + lam * tx[p], ny = ly + lam * ty[p], nz = lz + lam * 0.0f;
        float sq = (nx * nx + ny * ny) + nz * nz;
        if (sq > limit * limit) {
            float s = limit / std::sqrt(sq);
            nx = nx * s;
            ny = ny * s;
            nz = nz * s;
        }
        float dx = nx - lx, dy = ny - ly;
        lx = nx;
        ly = ny;
        lz = nz;
        Tx = Tx + dx;
        Ty = Ty + dy;
        ta = ta + (l.P(p, RAX) * dy - l.P(p, RAY) * dx) * iA;
        tb = tb + (l.P(p, RBX) * dy - l.P(p, RBY) * dx) * iB;
    }
    Push(v, Tx, Ty, ta, tb, mA, mB);
}

}  // namespace

extern "C" {

void dodb_kernel_block_prepare_warm_2d(dodb_block_solver_context* ctx) { Prepare(ctx, true); }
void dodb_kernel_block_prepare_2d(dodb_block_solver_context* ctx) { Prepare(ctx, false); }

void dodb_kernel_block_load_bias_2d(dodb_block_solver_context* ctx) {
    Steps(ctx, [&](unsigned char* recs, uint32_t n, uint32_t kind, uint32_t stride) {
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t q = 0; q < 8; ++q) {
                Lane l{reinterpret_cast<float*>(recs + uint64_t{stride} * r), q, kind};
                for (uint32_t p = 0; p < kind; ++p) l.P(p, LB) = ctx->lambdaB[l.Contact() + p];
            }
    });
}

void dodb_kernel_block_iterate_2d(dodb_block_solver_context* ctx) {
    const uint32_t mode = ctx->mode;
    float* vx = mode == 2 ? ctx->split[0] : ctx->vx;
    float* vy = mode == 2 ? ctx->split[1] : ctx->vy;
    float* w = mode == 2 ? ctx->split[2] : ctx->w;
    Steps(ctx, [&](unsigned char* recs, uint32_t n, uint32_t kind, uint32_t stride) {
        // each step carries its own deep mark; an unmarked step has nothing to correct
        if (mode != 0 && !(reinterpret_cast<const uint32_t*>(recs)[16] & kMark)) return;
        V vel[16];
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t q = 0; q < 8; ++q) {
                Lane l{reinterpret_cast<float*>(recs + uint64_t{stride} * r), q, kind};
                uint32_t a = l.A(), b = l.Bb();
                vel[8 * r + q] = {vx[a], vy[a], w[a], vx[b], vy[b], w[b]};
            }
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t q = 0; q < 8; ++q)
                IterateLane({reinterpret_cast<float*>(recs + uint64_t{stride} * r), q, kind}, vel[8 * r + q], mode);
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t q = 0; q < 8; ++q) {
                Lane l{reinterpret_cast<float*>(recs + uint64_t{stride} * r), q, kind};
                const V& v = vel[8 * r + q];
                uint32_t a = l.A(), b = l.Bb();
                vx[a] = v.ax;
                vy[a] = v.ay;
                w[a] = v.aw;
                vx[b] = v.bx;
                vy[b] = v.by;
                w[b] = v.bw;
            }
    });
}

void dodb_kernel_block_finish_2d(dodb_block_solver_context* ctx) {
    Steps(ctx, [&](unsigned char* recs, uint32_t n, uint32_t kind, uint32_t stride) {
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t q = 0; q < 8; ++q) {
                Lane l{reinterpret_cast<float*>(recs + uint64_t{stride} * r), q, kind};
                for (uint32_t p = 0; p < kind; ++p) {
                    uint64_t j = l.Contact() + p;
                    ctx->lambdaN[j] = l.P(p, LN);
                    ctx->lambdaB[j] = l.P(p, LB);
                    ctx->lambdaT[3 * j] = l.P(p, LTX);
                    ctx->lambdaT[3 * j + 1] = l.P(p, LTY);
                    ctx->lambdaT[3 * j + 2] = l.P(p, LTZ);
                }
            }
    });
}

void dodb_kernel_solver_iterate_list(dodb_solver_list_context* ctx) {
    const dodb_solver_list_context& c = *ctx;
    auto cross = [](const float* a, const float* b, float* o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto sq = [](const float* a) { return (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]; };
    for (uint32_t k = 0; k < c.length; ++k) {
        uint32_t j = c.list[k];
        const PhysicsContact2D& ct = c.contacts[j];
        uint32_t a = ct.bodyA, b = ct.bodyB;
        float mA = c.invMass[a], mB = c.invMass[b], iA = c.invInertia[a], iB = c.invInertia[b];
        if (((mA + mB) + iA) + iB <= 0.0f) continue;
        bool movA = mA != 0.0f || iA != 0.0f, movB = mB != 0.0f || iB != 0.0f;
        float n[3] = {ct.normal[0], ct.normal[1], ct.normal[2]};
        float rA[3], rB[3];
        for (int q = 0; q < 3; ++q) {
            rA[q] = ct.point[q] - c.position[q][a];
            rB[q] = ct.point[q] - c.position[q][b];
        }
        auto relative = [&](float* vr) {
            float wA[3] = {c.angular[0][a], c.angular[1][a], c.angular[2][a]};
            float wB[3] = {c.angular[0][b], c.angular[1][b], c.angular[2][b]};
            float xa[3], xb[3];
            cross(wA, rA, xa);
            cross(wB, rB, xb);
            for (int q = 0; q < 3; ++q) vr[q] = (c.velocity[q][a] + xa[q]) - (c.velocity[q][b] + xb[q]);
        };
        auto apply = [&](float d, const float* dir, const float* cA, const float* cB) {
            for (int q = 0; q < 3; ++q) {
                if (movA) {
                    c.velocity[q][a] += d * dir[q] * mA;
                    c.angular[q][a] += d * iA * cA[q];
                }
                if (movB) {
                    c.velocity[q][b] -= d * dir[q] * mB;
                    c.angular[q][b] -= d * iB * cB[q];
                }
            }
        };
        float vr[3], cA[3], cB[3];
        relative(vr);
        float vn = (vr[0] * n[0] + vr[1] * n[1]) + vr[2] * n[2];
        cross(rA, n, cA);
        cross(rB, n, cB);
        float kk = ((mA + mB) + iA * sq(cA)) + iB * sq(cB);
        if (kk <= 0.0f) continue;
        float over = ct.depth - c.slop;
        float bias = over > 0.0f ? over * c.bias : 0.0f;
        float lam = -(vn + bias) / kk;
        float old = c.lambdaN[j];
        float nw = Max0(old + lam);
        c.lambdaN[j] = nw;
        apply(nw - old, n, cA, cB);

        float mu = c.friction;
        if (c.frictionColumn) {
            float ff = c.frictionColumn[a] * c.frictionColumn[b];
            mu = ff > 0.0f ? std::sqrt(ff) : 0.0f;
        }
        if (mu <= 0.0f || nw <= 0.0f) continue;
        relative(vr);
        float vrn = (vr[0] * n[0] + vr[1] * n[1]) + vr[2] * n[2];
        float vt[3] = {vr[0] - vrn * n[0], vr[1] - vrn * n[1], vr[2] - vrn * n[2]};
        float vt2 = sq(vt);
        if (vt2 <= 9.9999999600e-13f) continue;
        float len = std::sqrt(vt2), inv = 1.0f / len;
        float t[3] = {vt[0] * inv, vt[1] * inv, vt[2] * inv};
        float tA[3], tB[3];
        cross(rA, t, tA);
        cross(rB, t, tB);
        float kt = ((mA + mB) + iA * sq(tA)) + iB * sq(tB);
        if (kt <= 0.0f) continue;
        float lt = -len / kt;
        float floor = -mu * nw;
        apply(lt > floor ? lt : floor, t, tA, tB);
    }
}

}  // extern "C"
