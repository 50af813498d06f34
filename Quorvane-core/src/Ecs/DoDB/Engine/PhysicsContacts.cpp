#include <cfloat>
#include <cmath>
#include <cstring>

#include "Ecs/DoDB/Engine/PhysicsKernels.h"

// Narrowphase contact generation, contact islands and joints of the 2D physics. The
// narrowphase takes the broadphase's candidate pairs of one shape kind (the caller buckets
// them) and writes at most two contacts a pair; box pairs are screened 64 at a time by the
// separation kernel, then built one by one. Islands are a union-find over one step's
// contacts in a buffer sized once by the caller; joints are velocity impulses.

namespace {

struct V2 {
    float x, y;
};
inline float Dot2(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }

struct V3 {
    float x, y, z;
};

// Counts every contact, writes the first `capacity`.
struct Emitter {
    PhysicsContact2D* out;
    uint32_t capacity;
    uint64_t made = 0;
    void Emit(uint32_t a, uint32_t b, V3 n, V3 p, float depth) {
        if (made < capacity) {
            PhysicsContact2D& c = out[made];
            c.bodyA = a;
            c.bodyB = b;
            c.normal[0] = n.x;
            c.normal[1] = n.y;
            c.normal[2] = n.z;
            c.point[0] = p.x;
            c.point[1] = p.y;
            c.point[2] = p.z;
            c.depth = depth;
        }
        ++made;
    }
    uint32_t Count() const { return made > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(made); }
};

bool SphereColumnsOk(const SphereColumns* s) { return s && s->x && s->y && s->z && s->radius; }

// Quaternion (w, u) rotation: v + 2 u x (u x v + w v).
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline V3 Rotate(float w, V3 u, V3 v) {
    V3 c = Cross(u, v);
    V3 t{c.x + w * v.x, c.y + w * v.y, c.z + w * v.z};
    V3 k = Cross(u, t);
    return {v.x + 2.0f * k.x, v.y + 2.0f * k.y, v.z + 2.0f * k.z};
}

struct Box2 {
    V2 c, ax, ay;
    float hx, hy;
};

inline Box2 LoadBox(const BoxColumns2D* b, uint32_t i) {
    float c = b->cos[i], s = b->sin[i];
    return {{b->x[i], b->y[i]}, {c, s}, {-s, c}, b->hx[i], b->hy[i]};
}

inline float NoNegativeZero(float v) { return v == 0.0f ? 0.0f : v; }

// One overlapping box pair from its four separations.
void BoxPair(const BroadphasePair2D& pair, const BoxColumns2D* cols, const float* sep, Emitter& em) {
    Box2 A = LoadBox(cols, pair.bodyA), B = LoadBox(cols, pair.bodyB);
    bool aUsesY = sep[1] > sep[0], bUsesY = sep[3] > sep[2];
    float sa = aUsesY ? sep[1] : sep[0], sb = bUsesY ? sep[3] : sep[2];
    bool bRef = sb > 0.98f * sa + 0.001f;
    V2 d{B.c.x - A.c.x, B.c.y - A.c.y};
    V2 axis = bRef ? (bUsesY ? B.ay : B.ax) : (aUsesY ? A.ay : A.ax);
    float sign = Dot2(axis, d) >= 0.0f ? 1.0f : -1.0f;
    V2 n{axis.x * sign, axis.y * sign};
    if (bRef) n = {-n.x, -n.y};
    const Box2& R = bRef ? B : A;
    const Box2& I = bRef ? A : B;

    V2 tangent;
    float L, offset;
    if (std::fabs(Dot2(n, R.ax)) >= std::fabs(Dot2(n, R.ay))) {
        tangent = R.ay;
        L = R.hy;
        offset = R.hx;
    } else {
        tangent = R.ax;
        L = R.hx;
        offset = R.hy;
    }
    V2 ref{R.c.x + offset * n.x, R.c.y + offset * n.y};

    // Incident face: smallest n . outward normal, in the order +x, -x, +y, -y.
    float dx = Dot2(n, I.ax), dy = Dot2(n, I.ay);
    float best = dx < FLT_MAX ? dx : FLT_MAX;
    int face = 0;
    if (-dx < best) best = -dx, face = 1;
    if (dy < best) best = dy, face = 2;
    if (-dy < best) best = -dy, face = 3;
    V2 fn = face < 2 ? I.ax : I.ay;
    float fs = (face & 1) ? -1.0f : 1.0f, fh = face < 2 ? I.hx : I.hy;
    V2 ft = face < 2 ? I.ay : I.ax;
    float h = face < 2 ? I.hy : I.hx;
    V2 fc{I.c.x + (fs * fh) * fn.x, I.c.y + (fs * fh) * fn.y};
    V2 e1{fc.x - h * ft.x, fc.y - h * ft.y}, e2{fc.x + h * ft.x, fc.y + h * ft.y};

    float s1 = Dot2({e1.x - ref.x, e1.y - ref.y}, tangent);
    float s2 = Dot2({e2.x - ref.x, e2.y - ref.y}, tangent);
    if (s1 > s2) {
        std::swap(e1, e2);
        std::swap(s1, s2);
    }
    if (s2 < -L || s1 > L) return;
    float span = s2 - s1;
    float k = span > 1e-20f ? 1.0f / span : 0.0f;
    V2 p1 = e1, p2 = e2, de{e2.x - e1.x, e2.y - e1.y};
    if (s1 < -L) {
        float t = (-L - s1) * k;
        p1 = {e1.x + de.x * t, e1.y + de.y * t};
    }
    if (s2 > L) {
        float t = (L - s1) * k;
        p2 = {e1.x + de.x * t, e1.y + de.y * t};
    }
    V3 normal = bRef ? V3{n.x, n.y, 0.0f} : V3{-n.x, -n.y, 0.0f};
    V2 pts[2] = {p1, p2};
    int points = (p1.x == p2.x && p1.y == p2.y) ? 1 : 2;
    for (int i = 0; i < points; ++i) {
        float depth = -Dot2({pts[i].x - ref.x, pts[i].y - ref.y}, n);
        if (depth < 0.0f) continue;
        em.Emit(pair.bodyA, pair.bodyB, normal, {pts[i].x, pts[i].y, 0.0f}, NoNegativeZero(depth));
    }
}

// ---------------------------------------------------------------------------------------
// Islands

struct IslandEntry {
    uint32_t island, lo, hi, contact;
};
static_assert(sizeof(IslandEntry) == 16, "entry layout");

uint64_t ScratchOffset(uint32_t contacts) { return (20ull * contacts + 15) & ~uint64_t(7); }

inline uint32_t FindRoot(uint32_t* parent, uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

inline bool Before(const IslandEntry& a, const IslandEntry& b) {
    if (a.island != b.island) return a.island < b.island;
    if (a.lo != b.lo) return a.lo < b.lo;
    return a.hi < b.hi;
}

// Bottom-up merge sort, stable; the result ends in `a`.
void SortEntries(IslandEntry* a, IslandEntry* b, uint32_t n) {
    IslandEntry* src = a;
    IslandEntry* dst = b;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint64_t mid = lo + width < n ? lo + width : n;
            uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) dst[o++] = Before(src[j], src[i]) ? src[j++] : src[i++];
            while (i < mid) dst[o++] = src[i++];
            while (j < hi) dst[o++] = src[j++];
        }
        IslandEntry* t = src;
        src = dst;
        dst = t;
    }
    if (src != a) std::memcpy(a, src, size_t(n) * sizeof(IslandEntry));
}

// ---------------------------------------------------------------------------------------
// Joints

bool ColumnsOk(const Vec3Columns* c) { return c && c->x && c->y && c->z; }

struct JointAxis {
    V3 n;
    float L;
    float u;
};

inline JointAxis Axis(uint32_t a, uint32_t b, const Vec3Columns* p, const Vec3Columns* v) {
    V3 d{p->x[a] - p->x[b], p->y[a] - p->y[b], p->z[a] - p->z[b]};
    float q = (d.x * d.x + d.y * d.y) + d.z * d.z;
    JointAxis j;
    j.L = std::sqrt(q);
    if (j.L <= 0.000001f) {
        j.L = 0.0f;
        j.n = {1.0f, 0.0f, 0.0f};
    } else {
        j.n = {d.x / j.L, d.y / j.L, d.z / j.L};
    }
    V3 dv{v->x[a] - v->x[b], v->y[a] - v->y[b], v->z[a] - v->z[b]};
    j.u = (dv.x * j.n.x + dv.y * j.n.y) + dv.z * j.n.z;
    return j;
}

inline void Apply(uint32_t a, uint32_t b, const float* m, const Vec3Columns* v, V3 n, float lambda) {
    float ia = lambda * m[a], ib = lambda * m[b];
    v->x[a] = v->x[a] + ia * n.x;
    v->y[a] = v->y[a] + ia * n.y;
    v->z[a] = v->z[a] + ia * n.z;
    v->x[b] = v->x[b] - ib * n.x;
    v->y[b] = v->y[b] - ib * n.y;
    v->z[b] = v->z[b] - ib * n.z;
}

int64_t LinkJoints(const JointLink* joints, uint32_t count, const float* m, const Vec3Columns* p,
                   const Vec3Columns* v, float dt, uint32_t iterations, float beta, bool rope) {
    if (count == 0) return 0;
    if (!joints || !m || !ColumnsOk(p) || !ColumnsOk(v)) return -9;
    float h = dt > 0.0f ? 1.0f / dt : 0.0f;
    for (uint32_t it = 0; it < iterations; ++it)
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t a = joints[i].bodyA, b = joints[i].bodyB;
            float w = m[a] + m[b];
            if (w <= 0.0f) continue;
            JointAxis j = Axis(a, b, p, v);
            if (rope && (j.L <= 0.000001f || j.L < joints[i].rest)) continue;
            float lambda = -(j.u + ((j.L - joints[i].rest) * h) * beta) / w;
            if (rope && lambda > 0.0f) lambda = 0.0f;
            Apply(a, b, m, v, j.n, lambda);
        }
    return 0;
}

}  // namespace

extern "C" {

int64_t dodb_contacts_sphere_sphere(const BroadphasePair2D* pairs, uint32_t pairCount, const SphereColumns* s,
                                    PhysicsContact2D* contacts, uint32_t capacity, uint32_t* outCount) {
    if (!outCount) return -9;
    *outCount = 0;
    if (pairCount == 0) return 0;
    if (!pairs || !SphereColumnsOk(s) || !contacts) return -9;
    Emitter em{contacts, capacity};
    for (uint32_t i = 0; i < pairCount; ++i) {
        uint32_t a = pairs[i].bodyA, b = pairs[i].bodyB;
        V3 d{s->x[a] - s->x[b], s->y[a] - s->y[b], s->z[a] - s->z[b]};
        float q = (d.y * d.y + d.x * d.x) + d.z * d.z;
        float R = s->radius[a] + s->radius[b];
        if (q >= R * R) continue;
        float dist = std::sqrt(q);
        V3 n = dist > 0.000001f ? V3{d.x / dist, d.y / dist, d.z / dist} : V3{1.0f, 0.0f, 0.0f};
        float rb = s->radius[b];
        V3 p{s->x[b] + rb * n.x, s->y[b] + rb * n.y, s->z[b] + rb * n.z};
        em.Emit(a, b, n, p, R - dist);
    }
    *outCount = em.Count();
    return 0;
}

int64_t dodb_contacts_box_box_2d(const BroadphasePair2D* pairs, uint32_t pairCount, const BoxColumns2D* boxes,
                                 PhysicsContact2D* contacts, uint32_t capacity, uint32_t* outCount) {
    if (!outCount) return -9;
    *outCount = 0;
    if (pairCount == 0) return 0;
    if (!pairs || !boxes || !boxes->x || !boxes->y || !boxes->hx || !boxes->hy || !boxes->cos || !boxes->sin ||
        !contacts)
        return -9;
    Emitter em{contacts, capacity};
    float sep[64 * 4];
    for (uint32_t base = 0; base < pairCount; base += 64) {
        uint32_t n = pairCount - base < 64 ? pairCount - base : 64;
        dodb_kernel_box_separations_2d(pairs + base, n, boxes, sep);
        for (uint32_t i = 0; i < n; ++i) {
            const float* s = sep + size_t(i) * 4;
            if (s[0] > 0.0f || s[1] > 0.0f || s[2] > 0.0f || s[3] > 0.0f) continue;
            BoxPair(pairs[base + i], boxes, s, em);
        }
    }
    *outCount = em.Count();
    return 0;
}

int64_t dodb_contacts_sphere_box(const BroadphasePair2D* pairs, uint32_t pairCount, const SphereColumns* s,
                                 const BoxColumns3D* b, PhysicsContact2D* contacts, uint32_t capacity,
                                 uint32_t* outCount) {
    if (!outCount) return -9;
    *outCount = 0;
    if (pairCount == 0) return 0;
    if (!pairs || !SphereColumnsOk(s) || !b || !b->cx || !b->cy || !b->cz || !b->hx || !b->hy || !b->hz || !b->qw ||
        !b->qx || !b->qy || !b->qz || !contacts)
        return -9;
    Emitter em{contacts, capacity};
    for (uint32_t i = 0; i < pairCount; ++i) {
        uint32_t a = pairs[i].bodyA, k = pairs[i].bodyB;
        V3 cb{b->cx[k], b->cy[k], b->cz[k]};
        float w = b->qw[k];
        V3 u{b->qx[k], b->qy[k], b->qz[k]}, nu{-u.x, -u.y, -u.z};
        const float he[3] = {b->hx[k], b->hy[k], b->hz[k]};
        V3 d{s->x[a] - cb.x, s->y[a] - cb.y, s->z[a] - cb.z};
        V3 l = Rotate(w, nu, d);
        float lv[3] = {l.x, l.y, l.z}, c[3];
        for (int j = 0; j < 3; ++j) c[j] = lv[j] < -he[j] ? -he[j] : (lv[j] > he[j] ? he[j] : lv[j]);
        V3 g{lv[0] - c[0], lv[1] - c[1], lv[2] - c[2]};
        float q = (g.y * g.y + g.x * g.x) + g.z * g.z;
        float r = s->radius[a];
        if (q > 0.0f) {
            if (q >= r * r) continue;
            float root = std::sqrt(q);
            V3 n = Rotate(w, u, {g.x / root, g.y / root, g.z / root});
            V3 pc = Rotate(w, u, {c[0], c[1], c[2]});
            em.Emit(a, k, n, {cb.x + pc.x, cb.y + pc.y, cb.z + pc.z}, r - root);
            continue;
        }
        // Inside or on the box: the nearest face, earlier candidates winning ties.
        int axis = 0;
        float side = lv[0] < 0.0f ? -1.0f : 1.0f;
        float best = lv[0] < 0.0f ? he[0] + lv[0] : he[0] - lv[0];
        const float cand[4] = {he[1] - lv[1], lv[1] + he[1], he[2] - lv[2], lv[2] + he[2]};
        for (int j = 0; j < 4; ++j)
            if (cand[j] < best) {
                best = cand[j];
                axis = 1 + j / 2;
                side = (j & 1) ? -1.0f : 1.0f;
            }
        float unit[3] = {0.0f, 0.0f, 0.0f};
        unit[axis] = side;
        V3 n = Rotate(w, u, {unit[0], unit[1], unit[2]});
        lv[axis] = side * he[axis];
        V3 pf = Rotate(w, u, {lv[0], lv[1], lv[2]});
        em.Emit(a, k, n, {pf.x + cb.x, pf.y + cb.y, pf.z + cb.z}, best + r);
    }
    *outCount = em.Count();
    return 0;
}

uint64_t dodb_islands_bytes(uint32_t contacts, uint32_t bodies) {
    return ScratchOffset(contacts) + 8ull * bodies + 32ull * contacts;
}

int64_t dodb_islands_build(const PhysicsContact2D* contacts, uint32_t count, const float* invMass,
                           const float* invInertia, uint32_t bodies, void* buffer, uint64_t bytes) {
    if (!buffer || (!contacts && count)) return -9;
    if (bytes < dodb_islands_bytes(count, bodies)) return -10;
    uint8_t* base = static_cast<uint8_t*>(buffer);
    uint32_t* header = reinterpret_cast<uint32_t*>(base);
    header[0] = header[1] = 0;
    if (count == 0) return 0;
    uint32_t* parent = reinterpret_cast<uint32_t*>(base + ScratchOffset(count));
    uint32_t* number = parent + bodies;
    IslandEntry* entries = reinterpret_cast<IslandEntry*>(number + bodies);
    IslandEntry* spare = entries + count;
    std::memset(parent, 0xFF, 8ull * bodies);
    const uint32_t none = 0xFFFFFFFFu;
    auto dynamic = [&](uint32_t i) {
        return !invMass || !invInertia || invMass[i] != 0.0f || invInertia[i] != 0.0f;
    };

    uint32_t counted = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = contacts[i].bodyA, b = contacts[i].bodyB;
        if (a >= bodies || b >= bodies) return -9;
        bool da = dynamic(a), db = dynamic(b);
        if (da) {
            if (parent[a] == none) parent[a] = a;
            if (!db) {
                ++counted;
                continue;
            }
        } else if (!db) {
            continue;
        }
        if (parent[b] == none) parent[b] = b;
        if (da && db) {
            uint32_t ra = FindRoot(parent, a), rb = FindRoot(parent, b);
            if (ra < rb) parent[rb] = ra;
            else if (rb < ra) parent[ra] = rb;
        }
        ++counted;
    }
    if (counted == 0) return 0;

    uint32_t k = 0;
    for (uint32_t i = 0; i < bodies; ++i) {
        if (parent[i] == none) continue;
        uint32_t r = FindRoot(parent, i);
        if (number[r] == none) number[r] = k++;
    }
    IslandRecord* records = reinterpret_cast<IslandRecord*>(base + 8);
    for (uint32_t j = 0; j < k; ++j) records[j] = {0, 0, none, 0};
    for (uint32_t i = 0; i < bodies; ++i) {
        if (parent[i] == none) continue;
        IslandRecord& rec = records[number[FindRoot(parent, i)]];
        if (rec.bodyCount++ == 0) rec.firstBody = i;
    }

    uint32_t m = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = contacts[i].bodyA, b = contacts[i].bodyB;
        bool da = dynamic(a), db = dynamic(b);
        if (!da && !db) continue;
        uint32_t island = number[FindRoot(parent, da ? a : b)];
        entries[m++] = {island, a < b ? a : b, a < b ? b : a, i};
    }
    SortEntries(entries, spare, m);
    uint32_t* list = reinterpret_cast<uint32_t*>(base + 8 + 16ull * k);
    for (uint32_t i = 0; i < m; ++i) {
        IslandRecord& rec = records[entries[i].island];
        if (rec.contactCount++ == 0) rec.firstContact = i;
        list[i] = entries[i].contact;
    }
    header[0] = k;
    header[1] = m;
    return 0;
}

int64_t dodb_islands_get(const void* buffer, uint32_t island, IslandRecord* out) {
    if (!buffer || !out) return -9;
    const uint8_t* base = static_cast<const uint8_t*>(buffer);
    uint32_t k;
    std::memcpy(&k, base, 4);
    if (island >= k) return -20;
    std::memcpy(out, base + 8 + 16ull * island, sizeof(IslandRecord));
    return 0;
}

int64_t dodb_islands_constraints(const void* buffer, uint32_t* out, uint32_t capacity) {
    if (!buffer || !out) return -9;
    const uint8_t* base = static_cast<const uint8_t*>(buffer);
    uint32_t k, m;
    std::memcpy(&k, base, 4);
    std::memcpy(&m, base + 4, 4);
    if (capacity < m) return -10;
    std::memcpy(out, base + 8 + 16ull * k, 4ull * m);
    return int64_t(m);
}

int64_t dodb_joint_distance(const JointLink* joints, uint32_t count, const float* invMass,
                            const Vec3Columns* position, const Vec3Columns* velocity, float dt, uint32_t iterations,
                            float beta) {
    return LinkJoints(joints, count, invMass, position, velocity, dt, iterations, beta, false);
}

int64_t dodb_joint_rope(const JointLink* joints, uint32_t count, const float* invMass, const Vec3Columns* position,
                        const Vec3Columns* velocity, float dt, uint32_t iterations, float beta) {
    return LinkJoints(joints, count, invMass, position, velocity, dt, iterations, beta, true);
}

int64_t dodb_joint_spring(const JointSpring* joints, uint32_t count, const float* m, const Vec3Columns* p,
                          const Vec3Columns* v, float dt) {
    if (count == 0) return 0;
    if (!joints || !m || !ColumnsOk(p) || !ColumnsOk(v)) return -9;
    if (dt <= 0.0f) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = joints[i].bodyA, b = joints[i].bodyB;
        float w = m[a] + m[b];
        if (w <= 0.0f) continue;
        V3 d{p->x[a] - p->x[b], p->y[a] - p->y[b], p->z[a] - p->z[b]};
        float q = (d.x * d.x + d.y * d.y) + d.z * d.z;
        if (q <= 1e-12f) continue;
        float L = std::sqrt(q);
        V3 n{d.x / L, d.y / L, d.z / L};
        V3 dv{v->x[a] - v->x[b], v->y[a] - v->y[b], v->z[a] - v->z[b]};
        float u = (dv.x * n.x + dv.y * n.y) + dv.z * n.z;
        float lambda = ((L - joints[i].rest) * (-joints[i].stiffness) - u * joints[i].damping) * dt;
        Apply(a, b, m, v, n, lambda);
    }
    return 0;
}

}  // extern "C"
