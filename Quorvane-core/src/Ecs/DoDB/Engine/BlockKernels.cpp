#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "Ecs/DoDB/DoDbCore.h"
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


// ---------------------------------------------------------------------------------------
// The AVX2 form of one record's iteration: the same operations in the same order on all
// eight lanes, with each lane's branches taken as masks, so its bits equal IterateLane's.

#define QV_AVX2 __attribute__((target("avx2")))

struct V8 {
    __m256 ax, ay, aw, bx, by, bw;
};

QV_AVX2 inline __m256 Ld(const float* rec, uint32_t at) { return _mm256_loadu_ps(rec + at); }
QV_AVX2 inline __m256 Gt0(__m256 x) { return _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ); }
QV_AVX2 inline __m256 NotLe(__m256 x, __m256 y) { return _mm256_cmp_ps(x, y, _CMP_NLE_UQ); }
QV_AVX2 inline __m256 Max08(__m256 x) { return _mm256_and_ps(x, Gt0(x)); }
QV_AVX2 inline __m256 Neg(__m256 x) { return _mm256_xor_ps(x, _mm256_set1_ps(-0.0f)); }
QV_AVX2 inline __m256 Sel(__m256 no, __m256 yes, __m256 m) { return _mm256_blendv_ps(no, yes, m); }
QV_AVX2 inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
QV_AVX2 inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
QV_AVX2 inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
QV_AVX2 inline __m256 Div(__m256 a, __m256 b) { return _mm256_div_ps(a, b); }
QV_AVX2 inline __m256 And(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
QV_AVX2 inline __m256 Or(__m256 a, __m256 b) { return _mm256_or_ps(a, b); }

inline uint32_t PointAt(uint32_t p, uint32_t f) { return kHead + kBody + kPoint * p + 8 * f; }

QV_AVX2 void Push8(V8& v, __m256 Px, __m256 Py, __m256 wa, __m256 wb, __m256 mA, __m256 mB, __m256 m) {
    v.ax = Sel(v.ax, Add(v.ax, Mul(Px, mA)), m);
    v.ay = Sel(v.ay, Add(v.ay, Mul(Py, mA)), m);
    v.bx = Sel(v.bx, Sub(v.bx, Mul(Px, mB)), m);
    v.by = Sel(v.by, Sub(v.by, Mul(Py, mB)), m);
    v.aw = Sel(v.aw, Add(v.aw, wa), m);
    v.bw = Sel(v.bw, Sub(v.bw, wb), m);
}

QV_AVX2 void Dv8(const float* rec, const V8& v, uint32_t p, __m256& x, __m256& y) {
    x = Sub(Sub(v.ax, Mul(v.aw, Ld(rec, PointAt(p, RAY)))), Sub(v.bx, Mul(v.bw, Ld(rec, PointAt(p, RBY)))));
    y = Sub(Add(v.ay, Mul(v.aw, Ld(rec, PointAt(p, RAX)))), Add(v.by, Mul(v.bw, Ld(rec, PointAt(p, RBX)))));
}

QV_AVX2 void Iterate8(float* rec, uint32_t kind, V8& v, uint32_t mode) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 mA = Ld(rec, kHead + 8 * MA), mB = Ld(rec, kHead + 8 * MB);
    const __m256 iA = Ld(rec, kHead + 8 * IA), iB = Ld(rec, kHead + 8 * IB);
    const __m256 mAB = Add(mA, mB);
    const uint32_t acc = mode == 0 ? LN : LB;
    __m256 kn[2], knPos[2], rnA[2], rnB[2], vn[2], x0[2], x[2], nx[2], ny[2];
    __m256 anyK = zero, anyDeep = zero;
    for (uint32_t p = 0; p < kind; ++p) {
        nx[p] = Ld(rec, PointAt(p, NX));
        ny[p] = Ld(rec, PointAt(p, NY));
        rnA[p] = Sub(Mul(Ld(rec, PointAt(p, RAX)), ny[p]), Mul(Ld(rec, PointAt(p, RAY)), nx[p]));
        rnB[p] = Sub(Mul(Ld(rec, PointAt(p, RBX)), ny[p]), Mul(Ld(rec, PointAt(p, RBY)), nx[p]));
        kn[p] = Add(Add(mAB, Mul(Mul(rnA[p], rnA[p]), iA)), Mul(Mul(rnB[p], rnB[p]), iB));
        knPos[p] = Gt0(kn[p]);
        __m256 dx, dy;
        Dv8(rec, v, p, dx, dy);
        vn[p] = Add(Mul(dx, nx[p]), Mul(dy, ny[p]));
        if (mode != 0) vn[p] = Add(vn[p], Ld(rec, PointAt(p, BIAS)));
        x0[p] = Ld(rec, PointAt(p, acc));
        anyK = Or(anyK, knPos[p]);
        anyDeep = Or(anyDeep, Ld(rec, PointAt(p, MASK)));
    }
    const __m256 active = mode == 0 ? anyK : And(anyK, anyDeep);
    if (_mm256_movemask_ps(active) == 0) return;
    if (kind == 1) {
        x[0] = Sel(x0[0], Max08(Add(x0[0], Div(Neg(vn[0]), kn[0]))), knPos[0]);
    } else {
        __m256 both = And(knPos[0], knPos[1]);
        __m256 k12 = Add(Add(Mul(Add(Mul(nx[0], nx[1]), Mul(ny[0], ny[1])), mAB), Mul(Mul(rnA[0], rnA[1]), iA)),
                         Mul(Mul(rnB[0], rnB[1]), iB));
        k12 = And(k12, both);
        __m256 det = Sub(Mul(kn[0], kn[1]), Mul(k12, k12));
        __m256 b1 = Sub(vn[0], Add(Mul(kn[0], x0[0]), Mul(k12, x0[1])));
        __m256 b2 = Sub(vn[1], Add(Mul(k12, x0[0]), Mul(kn[1], x0[1])));
        __m256 s1 = Div(Sub(Mul(k12, b2), Mul(kn[1], b1)), det);
        __m256 s2 = Div(Sub(Mul(k12, b1), Mul(kn[0], b2)), det);
        __m256 ok = And(And(Gt0(det), both), And(_mm256_cmp_ps(s1, zero, _CMP_GE_OQ), _mm256_cmp_ps(s2, zero, _CMP_GE_OQ)));
        __m256 damp = Max08(k12);
        for (uint32_t p = 0; p < 2; ++p) {
            __m256 single = Sel(x0[p], Max08(Add(x0[p], Div(Neg(vn[p]), Add(kn[p], damp)))), knPos[p]);
            x[p] = Sel(single, p == 0 ? s1 : s2, ok);
        }
    }
    __m256 Px = zero, Py = zero, wa = zero, wb = zero;
    for (uint32_t p = 0; p < kind; ++p) {
        __m256 m = And(active, knPos[p]);
        _mm256_storeu_ps(rec + PointAt(p, acc), Sel(x0[p], x[p], m));
        __m256 d = Sub(x[p], x0[p]);
        Px = Sel(Px, Add(Px, Mul(d, nx[p])), knPos[p]);
        Py = Sel(Py, Add(Py, Mul(d, ny[p])), knPos[p]);
        wa = Sel(wa, Add(wa, Mul(Mul(d, iA), rnA[p])), knPos[p]);
        wb = Sel(wb, Add(wb, Mul(Mul(d, iB), rnB[p])), knPos[p]);
    }
    Push8(v, Px, Py, wa, wb, mA, mB, active);
    if (mode == 2) return;

    const __m256 fr = Ld(rec, kHead + 8 * FR);
    const __m256 fl = And(active, NotLe(fr, zero));
    if (_mm256_movemask_ps(fl) == 0) return;
    __m256 tx[2], ty[2], len[2], rtA[2], rtB[2], kt[2], total[2], takes[2];
    for (uint32_t p = 0; p < kind; ++p) {
        total[p] = Add(Ld(rec, PointAt(p, LN)), Ld(rec, PointAt(p, LB)));
        __m256 dx, dy;
        Dv8(rec, v, p, dx, dy);
        __m256 vnn = Add(Mul(dx, nx[p]), Mul(dy, ny[p]));
        __m256 vtx = Sub(dx, Mul(vnn, nx[p])), vty = Sub(dy, Mul(vnn, ny[p]));
        __m256 sq = Add(Mul(vtx, vtx), Mul(vty, vty));
        len[p] = _mm256_sqrt_ps(sq);
        __m256 inv = Div(_mm256_set1_ps(1.0f), len[p]);
        tx[p] = Mul(vtx, inv);
        ty[p] = Mul(vty, inv);
        __m256 rax = Ld(rec, PointAt(p, RAX)), ray = Ld(rec, PointAt(p, RAY));
        __m256 rbx = Ld(rec, PointAt(p, RBX)), rby = Ld(rec, PointAt(p, RBY));
        rtA[p] = Sub(Mul(rax, ty[p]), Mul(ray, tx[p]));
        rtB[p] = Sub(Mul(rbx, ty[p]), Mul(rby, tx[p]));
        kt[p] = Add(Add(Mul(Mul(rtA[p], rtA[p]), iA), mAB), Mul(Mul(rtB[p], rtB[p]), iB));
        takes[p] = And(And(NotLe(kt[p], zero), NotLe(sq, _mm256_set1_ps(9.9999999600e-13f))),
                       And(NotLe(total[p], zero), knPos[p]));
    }
    __m256 cpl = zero;
    if (kind == 2) {
        __m256 kt12 = Add(Add(Mul(Add(Mul(tx[0], tx[1]), Mul(ty[0], ty[1])), mAB), Mul(Mul(rtA[0], rtA[1]), iA)),
                          Mul(Mul(rtB[0], rtB[1]), iB));
        cpl = And(Max08(kt12), And(takes[0], takes[1]));
    }
    __m256 Tx = zero, Ty = zero, ta = zero, tb = zero;
    for (uint32_t p = 0; p < kind; ++p) {
        __m256 lx = Ld(rec, PointAt(p, LTX)), ly = Ld(rec, PointAt(p, LTY)), lz = Ld(rec, PointAt(p, LTZ));
        __m256 rax = Ld(rec, PointAt(p, RAX)), ray = Ld(rec, PointAt(p, RAY));
        __m256 rbx = Ld(rec, PointAt(p, RBX)), rby = Ld(rec, PointAt(p, RBY));
        __m256 isZero = And(And(_mm256_cmp_ps(lx, zero, _CMP_EQ_OQ), _mm256_cmp_ps(ly, zero, _CMP_EQ_OQ)),
                            _mm256_cmp_ps(lz, zero, _CMP_EQ_OQ));
        __m256 limit = Mul(fr, total[p]);
        __m256 sqT = Add(Add(Mul(lx, lx), Mul(ly, ly)), Mul(lz, lz));
        // a shrunken cone takes the stored friction back
        __m256 L = And(limit, Gt0(total[p]));
        __m256 mend = _mm256_andnot_ps(Or(takes[p], isZero), And(knPos[p], _mm256_cmp_ps(sqT, Mul(L, L), _CMP_GT_OQ)));
        __m256 sm = Div(L, _mm256_sqrt_ps(sqT));
        __m256 mx = Mul(lx, sm), my = Mul(ly, sm), mz = Mul(lz, sm);
        // sliding from rest
        __m256 lam = Div(Neg(len[p]), Add(kt[p], cpl));
        __m256 lc = Sel(Sel(lam, limit, _mm256_cmp_ps(lam, limit, _CMP_GT_OQ)), Neg(limit),
                        _mm256_cmp_ps(lam, Neg(limit), _CMP_LT_OQ));
        __m256 fresh = And(takes[p], isZero);
        __m256 zx = Mul(lc, tx[p]), zy = Mul(lc, ty[p]);
        // adding to stored friction
        __m256 more = _mm256_andnot_ps(isZero, takes[p]);
        __m256 cx = Add(lx, Mul(lam, tx[p])), cy = Add(ly, Mul(lam, ty[p])), cz = Add(lz, Mul(lam, zero));
        __m256 sqC = Add(Add(Mul(cx, cx), Mul(cy, cy)), Mul(cz, cz));
        __m256 over = _mm256_cmp_ps(sqC, Mul(limit, limit), _CMP_GT_OQ);
        __m256 sc = Div(limit, _mm256_sqrt_ps(sqC));
        cx = Sel(cx, Mul(cx, sc), over);
        cy = Sel(cy, Mul(cy, sc), over);
        cz = Sel(cz, Mul(cz, sc), over);
        mend = And(mend, fl);
        fresh = And(fresh, fl);
        more = And(more, fl);
        __m256 crossing = Or(mend, more);
        __m256 nxv = Sel(mx, cx, more), nyv = Sel(my, cy, more), nzv = Sel(mz, cz, more);
        __m256 dx = Sub(nxv, lx), dy = Sub(nyv, ly);
        Tx = Sel(Tx, Add(Tx, dx), crossing);
        Ty = Sel(Ty, Add(Ty, dy), crossing);
        ta = Sel(ta, Add(ta, Mul(Sub(Mul(rax, dy), Mul(ray, dx)), iA)), crossing);
        tb = Sel(tb, Add(tb, Mul(Sub(Mul(rbx, dy), Mul(rby, dx)), iB)), crossing);
        Tx = Sel(Tx, Add(Tx, zx), fresh);
        Ty = Sel(Ty, Add(Ty, zy), fresh);
        ta = Sel(ta, Add(ta, Mul(Mul(lc, iA), rtA[p])), fresh);
        tb = Sel(tb, Add(tb, Mul(Mul(lc, iB), rtB[p])), fresh);
        _mm256_storeu_ps(rec + PointAt(p, LTX), Sel(Sel(lx, nxv, crossing), zx, fresh));
        _mm256_storeu_ps(rec + PointAt(p, LTY), Sel(Sel(ly, nyv, crossing), zy, fresh));
        _mm256_storeu_ps(rec + PointAt(p, LTZ), Sel(lz, nzv, crossing));
    }
    Push8(v, Tx, Ty, ta, tb, mA, mB, fl);
}

QV_AVX2 void IterateStep8(float* const* recs, uint32_t n, uint32_t kind, float* vx, float* vy, float* w,
                          uint32_t mode) {
    V8 vel[2];
    for (uint32_t r = 0; r < n; ++r) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recs[r]));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(recs[r] + 8));
        vel[r] = {_mm256_i32gather_ps(vx, a, 4), _mm256_i32gather_ps(vy, a, 4), _mm256_i32gather_ps(w, a, 4),
                  _mm256_i32gather_ps(vx, b, 4), _mm256_i32gather_ps(vy, b, 4), _mm256_i32gather_ps(w, b, 4)};
    }
    for (uint32_t r = 0; r < n; ++r) Iterate8(recs[r], kind, vel[r], mode);
    for (uint32_t r = 0; r < n; ++r) {
        alignas(32) float o[6][8];
        _mm256_store_ps(o[0], vel[r].ax);
        _mm256_store_ps(o[1], vel[r].ay);
        _mm256_store_ps(o[2], vel[r].aw);
        _mm256_store_ps(o[3], vel[r].bx);
        _mm256_store_ps(o[4], vel[r].by);
        _mm256_store_ps(o[5], vel[r].bw);
        const uint32_t* id = reinterpret_cast<const uint32_t*>(recs[r]);
        for (uint32_t q = 0; q < 8; ++q) {
            vx[id[q]] = o[0][q];
            vy[id[q]] = o[1][q];
            w[id[q]] = o[2][q];
            vx[id[8 + q]] = o[3][q];
            vy[id[8 + q]] = o[4][q];
            w[id[8 + q]] = o[5][q];
        }
    }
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
        if (g_dodb_cpu.avx2) {
            float* rows[2] = {reinterpret_cast<float*>(recs), reinterpret_cast<float*>(recs + stride)};
            IterateStep8(rows, n, kind, vx, vy, w, mode);
            return;
        }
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
