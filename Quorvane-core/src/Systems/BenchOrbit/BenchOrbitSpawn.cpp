/*
 * Turns each BenchOrbit record into rows of the "RenderableDynamic" table that circle a common
 * centre. The instance values are a pure function of the record's seed and the instance index, so
 * a scalar path and an eight-wide path can produce them in any order and on any thread.
 * SpawnBenchOrbitBulk first settles meshes, materials and batch sort keys, then reserves rows and
 * ids, binds the column pointers, and lets job workers fill the generated columns while the
 * calling thread fills the constant ones. Both fills must be finished before the commit makes the
 * rows live, and the zone maps and the shared attractor follow only after a successful commit. The
 * system's Tick drives this once over the stored records.
 */
#include "Systems/BenchOrbit/BenchOrbitSpawn.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Engine/ActiveCamera.h"
#include "Ecs/EntityIds.h"
#include "Ecs/EntityRows.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/CpuFeatures.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MaterialRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/RenderableRows/RenderableRows.h"
#include "Scene/Load/SceneLoadSteps.h"
#include "Scene/SceneRecords.h"
#include "Systems/Motion/OrbitalMotionConfig.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/MeshTypes.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

// Registers the class while static objects are initialised; the variable exists for that side
// effect and its value is not read. The key used here, "BenchOrbitSpawnSystem", differs from the
// "BenchOrbitSpawn" that GetName returns.
[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("BenchOrbitSpawnSystem", &MakeSystemOf<BenchOrbitSpawnSystem>);

constexpr const char* kTable = "RenderableDynamic";
// Rows per fill job. It is a multiple of eight, so a full chunk goes entirely through the
// eight-wide path and only the last chunk can leave single rows over.
constexpr uint32_t kChunk = 16384;
constexpr uint64_t kTagMask = 0x803;
constexpr float kTwoPi = 6.2831855f;

// Null stands for CommitRowsNoZonemap; the choice is made at the moment of the commit. It is a
// plain global without synchronisation, so set it while no spawn is running.
int64_t (*g_commit)(const char*, uint64_t) = nullptr;

using Clock = std::chrono::steady_clock;

// The variant counts, 0 read as 1.
struct Variants {
    uint32_t meshes, materials, classes;
};
// Counts of at least 1 keep the modulos in the generators defined and the id and batch tables
// non-empty, which the uses of element 0 further down rely on.
Variants VariantsOf(const BenchOrbitParams& p) {
    return {p.meshVariants ? p.meshVariants : 1, p.materialVariants ? p.materialVariants : 1,
            p.classVariants ? p.classVariants : 1};
}

// Both multipliers are odd and each xor-shift can be undone, so the mapping is one to one on 32
// bits: different inputs never give the same output. Mix8 must keep the same shifts and constants.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Unit cube, faces +X, -X, +Y, -Y, +Z, -Z, four vertices each.
void InlineCube(std::vector<float>& pos, std::vector<float>& nrm, std::vector<float>& uv, std::vector<uint32_t>& idx) {
    // The corner order makes (v1 - v0) x (v2 - v0) point along the face normal on every face, so
    // all triangles wind the same way seen from outside. Reordering the corners of one face would
    // turn it inside out.
    static const float kCorners[6][4][3] = {
        {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}},
        {{-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}},
        {{-0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}},
        {{0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}},
        {{-0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}}};
    static const float kNormals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const float kUv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // Faces share no vertices, so each keeps a flat normal and its own full texture square: 24
    // vertices and 36 indices. Indices count from 4 * f, which expects the output vectors to be
    // empty on entry; face 2 gives 8, 9, 10, 8, 10, 11.
    for (uint32_t f = 0; f < 6; ++f) {
        for (int v = 0; v < 4; ++v) {
            pos.insert(pos.end(), kCorners[f][v], kCorners[f][v] + 3);
            nrm.insert(nrm.end(), kNormals[f], kNormals[f] + 3);
            uv.insert(uv.end(), kUv[v], kUv[v] + 2);
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(4 * f + i);
    }
}

// Writable cells of one column of the table; null when the column is missing.
template <typename T>
T* Column(const char* name) {
    // The cast at the end is unchecked, so T has to match the column's real cell type. The dirty
    // pointer and the epoch are required by the call but not used here.
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch epoch{};
    if (dodb_column_get_dirty(kTable, std::strlen(kTable), name, std::strlen(name), &data, &dirty, &epoch) < 0)
        return nullptr;
    return static_cast<T*>(data);
}

// Base pointers of the whole table, not of the new rows: the caller adds the first reserved row
// itself, and has to test the optional ones for null before doing so.
struct Columns {
    uint64_t* entity;
    float *pos[3], *rot[4], *vel[3];
    uint16_t *sclh[3], *avh[3];
    uint8_t* face;
    uint64_t *tags, *parent;
    uint32_t* depth;
    uint16_t* sortKey;
    uint32_t* gpuSlot;
    uint16_t *lodMin, *lodMax;
    float* distSq;
    uint16_t *bsr, *bex, *bey, *bez;

    // False when a column the rows cannot do without is missing, in any of its lanes (a
    // first lane alone is no proof of the others). The rest (`avh_*`, `face_idx`,
    // `parent`, `depth`, `lod_min`, `lod_max`) stay null when missing and are not written.
    bool Capture() {
        static const char* const kPos[3] = {"pos_0", "pos_1", "pos_2"};
        static const char* const kRot[4] = {"rot_0", "rot_1", "rot_2", "rot_3"};
        static const char* const kVel[3] = {"vel_0", "vel_1", "vel_2"};
        static const char* const kScl[3] = {"sclh_0", "sclh_1", "sclh_2"};
        static const char* const kAvh[3] = {"avh_0", "avh_1", "avh_2"};
        // In the lines below the lookup stands left of the && and ok right of it, so every column
        // is still looked up after an earlier one was missing. Swapping the operands would leave
        // later pointers unbound after the first miss.
        bool ok = (entity = Column<uint64_t>("entity_id")) != nullptr;
        for (int k = 0; k < 3; ++k) ok = (pos[k] = Column<float>(kPos[k])) && ok;
        for (int k = 0; k < 4; ++k) ok = (rot[k] = Column<float>(kRot[k])) && ok;
        for (int k = 0; k < 3; ++k) ok = (vel[k] = Column<float>(kVel[k])) && ok;
        for (int k = 0; k < 3; ++k) ok = (sclh[k] = Column<uint16_t>(kScl[k])) && ok;
        ok = (tags = Column<uint64_t>("tags")) && ok;
        ok = (sortKey = Column<uint16_t>("sort_key")) && ok;
        ok = (gpuSlot = Column<uint32_t>("gpu_slot")) && ok;
        ok = (distSq = Column<float>("dist_sq")) && ok;
        const BoundsColumns bounds = BindBoundsColumnsByName(kTable);
        bsr = bounds.bsr, bex = bounds.bex, bey = bounds.bey, bez = bounds.bez;
        ok = bounds.hasExtents && ok;
        for (int k = 0; k < 3; ++k) avh[k] = Column<uint16_t>(kAvh[k]);
        face = Column<uint8_t>("face_idx");
        parent = Column<uint64_t>("parent");
        depth = Column<uint32_t>("depth");
        lodMin = Column<uint16_t>("lod_min");
        lodMax = Column<uint16_t>("lod_max");
        return ok;
    }
};

double Ms(Clock::duration d) { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1e6; }

}  // namespace

// Each instance owns 16 consecutive inputs, so k must stay below 16 or it would run into the next
// instance: j = 2, k = 3 hashes 35, while j = 3 starts at 48. The sum is cut to 32 bits, so the
// values repeat after 2^28 instances. Streams 0 to 5 place and turn the instance, 6 to 8 pick its
// variants, 9 to 11 give its spin.
uint32_t BenchOrbitHash(uint64_t seed, uint64_t j, uint32_t k) {
    const uint32_t s = uint32_t(seed >> 32) ^ uint32_t(seed);
    return Mix(s ^ uint32_t(16 * j + k));
}

namespace {

// Sine and cosine: the argument less its nearest multiple of pi/2 (pi/2 in three parts, the
// first two short enough that q times them is exact), then Taylor series on [-pi/4, pi/4],
// whose first dropped terms are far below a float's last bit there. The eight-wide body
// below repeats every operation in the same order, so both give the same bits.
constexpr float kTwoOverPi = 0x1.45f306p-1f;
constexpr float kHalfPi1 = 0x1.92p+0f, kHalfPi2 = 0x1.fb4p-12f, kHalfPi3 = 0x1.4442d2p-24f;
constexpr float kS3 = -1.0f / 6, kS5 = 1.0f / 120, kS7 = -1.0f / 5040, kS9 = 1.0f / 362880;
constexpr float kC2 = -0.5f, kC4 = 1.0f / 24, kC6 = -1.0f / 720, kC8 = 1.0f / 40320, kC10 = -1.0f / 3628800;

// The low two bits of q tell which quarter turn was removed: an odd one swaps sine and cosine, and
// the sign tests restore the signs. For x = pi, q is 2 and r about 0, so sn is about 0 and cs
// about 1; nothing is swapped, quadrant & 2 negates the sine and (2 + 1) & 2 negates the cosine,
// giving 0 and -1. The generators pass angles from 0 to one turn, so q stays between 0 and 4.
void SinCos1(float x, float& sine, float& cosine) {
    const float q = std::floor(x * kTwoOverPi + 0.5f);
    float r = x - q * kHalfPi1;
    r = r - q * kHalfPi2;
    r = r - q * kHalfPi3;
    const float r2 = r * r;
    float ps = kS9;
    ps = ps * r2 + kS7;
    ps = ps * r2 + kS5;
    ps = ps * r2 + kS3;
    const float sn = r + r * r2 * ps;
    float pc = kC10;
    pc = pc * r2 + kC8;
    pc = pc * r2 + kC6;
    pc = pc * r2 + kC4;
    pc = pc * r2 + kC2;
    const float cs = 1.0f + r2 * pc;
    const int32_t quadrant = int32_t(q);
    const float a = (quadrant & 1) ? cs : sn, b = (quadrant & 1) ? sn : cs;
    sine = (quadrant & 2) ? -a : a;
    cosine = ((quadrant + 1) & 2) ? -b : b;
}

BenchOrbitInstance Generate1(const BenchOrbitParams& p, const Variants& v, uint64_t j) {
    float u[12];
    // The top 24 bits of the hash fit a float exactly, so u lies in [0, 1) and never reaches 1:
    // the largest value is 1 - 2^-24. Keeping all 32 bits would let the conversion round up to 1.
    for (uint32_t k = 0; k < 12; ++k) u[k] = float(BenchOrbitHash(p.seed, j, k) >> 8) * 0x1p-24f;
    BenchOrbitInstance o;
    float sa, ca, sb, cb;
    SinCos1(kTwoPi * u[1], sa, ca);
    SinCos1(kTwoPi * u[2], sb, cb);
    // Uniformly distributed random rotation from three uniform numbers. The squares add up to (1 -
    // u0) + u0 = 1, so the quaternion has unit length without being normalised.
    const float w = std::sqrt(1 - u[0]), z = std::sqrt(u[0]);
    o.rot[0] = w * sa;
    o.rot[1] = w * ca;
    o.rot[2] = z * sb;
    o.rot[3] = z * cb;
    // Interpolating the squared radius spreads instances evenly over the ring's area;
    // interpolating the radius itself would crowd the inner edge. With radii 10 and 20, u = 0.5
    // gives sqrt(100 + 0.5 * 300), about 15.8, rather than 15.
    const float inner2 = p.innerRadius * p.innerRadius, span = p.outerRadius * p.outerRadius - inner2;
    const float radius = std::sqrt(inner2 + u[3] * span);
    float sphi, cphi;
    SinCos1(kTwoPi * u[4], sphi, cphi);
    o.pos[0] = p.centre[0] + radius * cphi;
    o.pos[1] = p.centre[1] + (2 * u[5] - 1) * p.thickness / 2;
    o.pos[2] = p.centre[2] + radius * sphi;
    // Speed of a circular orbit under a pull of mu / radius^2, directed at right angles to the
    // radius in the XZ plane. With mu = 400 and radius = 100 it is 2. The height offset from the
    // centre is not part of this radius.
    const float speed = std::sqrt(p.mu / radius);
    o.vel[0] = -speed * sphi;
    o.vel[1] = 0;
    o.vel[2] = speed * cphi;
    // Without spin the cell is a plain 0; multiplying a negative factor by zero would give
    // negative zero, whose half-float bits differ. Generate8 makes the same distinction.
    for (int k = 0; k < 3; ++k) o.avh[k] = p.spin != 0 ? Graphics::FloatToHalf((2 * u[9 + k] - 1) * p.spin) : 0;
    o.meshIndex = BenchOrbitHash(p.seed, j, 6) % v.meshes;
    o.materialIndex = BenchOrbitHash(p.seed, j, 7) % v.materials;
    o.classIndex = std::min(BenchOrbitHash(p.seed, j, 8) % v.classes, v.classes - 1);
    return o;
}

// Mesh varies fastest, then material, then class, the same layout in which SpawnBenchOrbitBulk
// fills the table. With 2 classes, 3 materials and 4 meshes, class 1, material 2, mesh 3 is entry
// (1 * 3 + 2) * 4 + 3 = 23, the last of 24.
uint16_t SortKeyOf(const uint16_t* batches, const Variants& v, uint32_t mesh, uint32_t material, uint32_t cls) {
    return batches[(size_t(cls) * v.materials + material) * v.meshes + mesh];
}

// Lets single functions use these instructions without building the whole file for them, so they
// may run only after BenchOrbitWideAvailable has returned true. Fused multiply-add is not
// requested: it rounds once instead of twice and would break the bit match with the scalar path.
#define QV_WIDE __attribute__((target("avx2,f16c")))

QV_WIDE inline __m256 Set(float x) { return _mm256_set1_ps(x); }

QV_WIDE inline __m256i Mix8(__m256i x) {
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(int32_t(0x7FEB352Du)));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(int32_t(0x846CA68Bu)));
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
}

// Has to stay in step with SinCos1, operation by operation; even a regrouped product could change
// the last bit and make a row depend on which path produced it.
QV_WIDE inline void SinCos8(__m256 x, __m256& sine, __m256& cosine) {
    const __m256 q = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, Set(kTwoOverPi)), Set(0.5f)));
    __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(q, Set(kHalfPi1)));
    r = _mm256_sub_ps(r, _mm256_mul_ps(q, Set(kHalfPi2)));
    r = _mm256_sub_ps(r, _mm256_mul_ps(q, Set(kHalfPi3)));
    const __m256 r2 = _mm256_mul_ps(r, r);
    __m256 ps = Set(kS9);
    ps = _mm256_add_ps(_mm256_mul_ps(ps, r2), Set(kS7));
    ps = _mm256_add_ps(_mm256_mul_ps(ps, r2), Set(kS5));
    ps = _mm256_add_ps(_mm256_mul_ps(ps, r2), Set(kS3));
    const __m256 sn = _mm256_add_ps(r, _mm256_mul_ps(_mm256_mul_ps(r, r2), ps));
    __m256 pc = Set(kC10);
    pc = _mm256_add_ps(_mm256_mul_ps(pc, r2), Set(kC8));
    pc = _mm256_add_ps(_mm256_mul_ps(pc, r2), Set(kC6));
    pc = _mm256_add_ps(_mm256_mul_ps(pc, r2), Set(kC4));
    pc = _mm256_add_ps(_mm256_mul_ps(pc, r2), Set(kC2));
    const __m256 cs = _mm256_add_ps(Set(1.0f), _mm256_mul_ps(r2, pc));
    const __m256i quadrant = _mm256_cvttps_epi32(q);
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
    const __m256 odd = _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(quadrant, one), one));
    const __m256 a = _mm256_blendv_ps(sn, cs, odd), b = _mm256_blendv_ps(cs, sn, odd);
    // Moves bit 1 of the quadrant up to bit 31, the float sign bit, so the xor below negates
    // exactly the lanes that SinCos1 negates: 2 << 30 is 0x80000000.
    const __m256i flipS = _mm256_slli_epi32(_mm256_and_si256(quadrant, two), 30);
    const __m256i flipC = _mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(quadrant, one), two), 30);
    sine = _mm256_xor_ps(a, _mm256_castsi256_ps(flipS));
    cosine = _mm256_xor_ps(b, _mm256_castsi256_ps(flipC));
}

// Stream k of eight instances (`base`: 16 j of each lane).
QV_WIDE inline __m256i Hash8(uint32_t s, __m256i base, uint32_t k) {
    return Mix8(_mm256_xor_si256(_mm256_set1_epi32(int32_t(s)), _mm256_add_epi32(base, _mm256_set1_epi32(int32_t(k)))));
}
// After the shift the values are below 2^24, so the signed integer conversion is exact and never
// sees a negative number.
QV_WIDE inline __m256 Uniform8(uint32_t s, __m256i base, uint32_t k) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(Hash8(s, base, k), 8)), Set(0x1p-24f));
}

// Instances j .. j + 7, the formulas of Generate1 lane by lane.
QV_WIDE void Generate8(const BenchOrbitParams& p, const Variants& v, const uint16_t* batches,
                       const Detail::BenchOrbitTargets& out, uint32_t j) {
    const uint32_t s = uint32_t(p.seed >> 32) ^ uint32_t(p.seed);
    // Unsigned 32-bit wrap-around here equals the truncation in BenchOrbitHash. For j = 8 the
    // lanes hold 128, 144, up to 240.
    const __m256i base = _mm256_add_epi32(_mm256_set1_epi32(int32_t(16u * j)),
                                          _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112));
    const __m256 u0 = Uniform8(s, base, 0);
    __m256 sa, ca, sb, cb;
    SinCos8(_mm256_mul_ps(Set(kTwoPi), Uniform8(s, base, 1)), sa, ca);
    SinCos8(_mm256_mul_ps(Set(kTwoPi), Uniform8(s, base, 2)), sb, cb);
    const __m256 w = _mm256_sqrt_ps(_mm256_sub_ps(Set(1.0f), u0)), z = _mm256_sqrt_ps(u0);
    _mm256_storeu_ps(out.rot[0] + j, _mm256_mul_ps(w, sa));
    _mm256_storeu_ps(out.rot[1] + j, _mm256_mul_ps(w, ca));
    _mm256_storeu_ps(out.rot[2] + j, _mm256_mul_ps(z, sb));
    _mm256_storeu_ps(out.rot[3] + j, _mm256_mul_ps(z, cb));
    const float inner2 = p.innerRadius * p.innerRadius, span = p.outerRadius * p.outerRadius - inner2;
    const __m256 radius = _mm256_sqrt_ps(_mm256_add_ps(Set(inner2), _mm256_mul_ps(Uniform8(s, base, 3), Set(span))));
    __m256 sphi, cphi;
    SinCos8(_mm256_mul_ps(Set(kTwoPi), Uniform8(s, base, 4)), sphi, cphi);
    const __m256 height = _mm256_sub_ps(_mm256_mul_ps(Set(2.0f), Uniform8(s, base, 5)), Set(1.0f));
    _mm256_storeu_ps(out.pos[0] + j, _mm256_add_ps(Set(p.centre[0]), _mm256_mul_ps(radius, cphi)));
    // Multiplies by the thickness before halving, in the order of the scalar expression, so that
    // rounding agrees.
    _mm256_storeu_ps(out.pos[1] + j, _mm256_add_ps(Set(p.centre[1]),
                                                   _mm256_div_ps(_mm256_mul_ps(height, Set(p.thickness)), Set(2.0f))));
    _mm256_storeu_ps(out.pos[2] + j, _mm256_add_ps(Set(p.centre[2]), _mm256_mul_ps(radius, sphi)));
    const __m256 speed = _mm256_sqrt_ps(_mm256_div_ps(Set(p.mu), radius));
    // Flips the sign of the speed before the multiplication, as the scalar code does, so zeros
    // come out with the same sign too.
    _mm256_storeu_ps(out.vel[0] + j, _mm256_mul_ps(_mm256_xor_ps(speed, Set(-0.0f)), sphi));
    _mm256_storeu_ps(out.vel[1] + j, _mm256_setzero_ps());
    _mm256_storeu_ps(out.vel[2] + j, _mm256_mul_ps(speed, cphi));
    for (uint32_t k = 0; k < 3; ++k) {
        if (out.avh[k] == nullptr) continue;
        __m128i halves = _mm_setzero_si128();
        if (p.spin != 0) {
            const __m256 a = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(Set(2.0f), Uniform8(s, base, 9 + k)), Set(1.0f)), Set(p.spin));
            // The rounding mode has to give the same halves as Graphics::FloatToHalf, which the
            // scalar path uses for these cells.
            halves = _mm256_cvtps_ph(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.avh[k] + j), halves);
    }
    // AVX2 has no integer division, so the hashes are stored and the remainders and table lookups
    // are done lane by lane.
    alignas(32) uint32_t mesh[8], material[8], cls[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(mesh), Hash8(s, base, 6));
    _mm256_store_si256(reinterpret_cast<__m256i*>(material), Hash8(s, base, 7));
    _mm256_store_si256(reinterpret_cast<__m256i*>(cls), Hash8(s, base, 8));
    for (uint32_t l = 0; l < 8; ++l)
        out.sortKey[j + l] = SortKeyOf(batches, v, mesh[l] % v.meshes, material[l] % v.materials,
                                       std::min(cls[l] % v.classes, v.classes - 1));
}

template <typename T>
QV_WIDE inline __m256i AddLanes(__m256i a, __m256i b) {
    if constexpr (sizeof(T) == 1) return _mm256_add_epi8(a, b);
    else if constexpr (sizeof(T) == 2) return _mm256_add_epi16(a, b);
    else if constexpr (sizeof(T) == 4) return _mm256_add_epi32(a, b);
    else return _mm256_add_epi64(a, b);
}

// Computes in 64 bits and cuts to T, so the run wraps at T's width just as the lane additions in
// StreamRun do. It goes through integers, so a float value would lose its fraction.
template <typename T>
T RunValue(T value, T step, uint64_t i) {
    return T(uint64_t(value) + i * uint64_t(step));
}

// Cell i of the n cells from p := value + i * step in T's width (step 0: a constant):
// plain stores up to 32-byte alignment, then 32-byte non-temporal ones, then plain ones for
// the tail. The caller fences.
template <typename T>
QV_WIDE void StreamRun(T* p, uint64_t n, T value, T step) {
    constexpr uint32_t kLanes = 32 / sizeof(T);
    uint64_t i = 0;
    // Non-temporal stores need a 32-byte aligned address. If p never reaches one, this loop writes
    // the whole run and the result is the same.
    for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 31u) != 0; ++i) p[i] = RunValue(value, step, i);
    if (n - i >= kLanes) {
        alignas(32) T lanes[kLanes], steps[kLanes];
        // Every lane then advances by a full vector's worth of steps. For 64-bit cells with value
        // 1000 and step 1, reached at i = 0, the lanes start as 1000 to 1003 and each store adds
        // 4.
        for (uint32_t l = 0; l < kLanes; ++l) lanes[l] = RunValue(value, step, i + l), steps[l] = RunValue(T(0), step, kLanes);
        __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps));
        for (; n - i >= kLanes; i += kLanes) {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p + i), v);
            v = AddLanes<T>(v, d);
        }
    }
    for (; i < n; ++i) p[i] = RunValue(value, step, i);
}

// A missing column (null) is left alone.
template <typename T>
void FillRun(T* p, uint64_t n, T value, T step = 0) {
    if (p == nullptr) return;
    // Both branches leave the same values in the cells. The streamed ones are weakly ordered, so
    // the caller has to fence before other threads may rely on them.
    if (Detail::BenchOrbitWideAvailable()) return StreamRun(p, n, value, step);
    for (uint64_t i = 0; i < n; ++i) p[i] = RunValue(value, step, i);
}

using Word32 __attribute__((may_alias)) = uint32_t;

}  // namespace

// Computes one instance on its own, without a table or a spawn, with the same values the bulk fill
// writes for that index.
BenchOrbitInstance BenchOrbitInstanceOf(const BenchOrbitParams& params, uint64_t j) {
    return Generate1(params, VariantsOf(params), j);
}

// Both features are needed: the integer lanes use AVX2 and the spin cells are converted with F16C.
bool Detail::BenchOrbitWideAvailable() {
    return Cpu().avx2 && Cpu().f16c;
}

void Detail::BenchOrbitSinCos(float x, float& sine, float& cosine) { SinCos1(x, sine, cosine); }

// Writes nothing outside elements [from, to), so calls on disjoint ranges can run at the same time
// on the same targets. The result does not depend on how the range is split: 0 to 20 takes two
// steps of eight and then 16 to 19 singly, with the same bits as twenty single steps.
void Detail::FillBenchOrbitInstances(const BenchOrbitParams& params, const uint16_t* batches,
                                     const BenchOrbitTargets& out, uint32_t from, uint32_t to, bool wide) {
    const Variants v = VariantsOf(params);
    uint32_t j = from;
    if (wide && BenchOrbitWideAvailable())
        for (; j < to && to - j >= 8; j += 8) Generate8(params, v, batches, out, j);
    for (; j < to; ++j) {
        const BenchOrbitInstance o = Generate1(params, v, j);
        for (int k = 0; k < 3; ++k) {
            out.pos[k][j] = o.pos[k], out.vel[k][j] = o.vel[k];
            if (out.avh[k]) out.avh[k][j] = o.avh[k];
        }
        for (int k = 0; k < 4; ++k) out.rot[k][j] = o.rot[k];
        out.sortKey[j] = SortKeyOf(batches, v, o.meshIndex, o.materialIndex, o.classIndex);
    }
}

namespace {
std::map<std::string, std::unique_ptr<Graphics::Texture>>& TextureCache() {
    static std::map<std::string, std::unique_ptr<Graphics::Texture>> cache;
    return cache;
}
}  // namespace

Graphics::Texture* BenchTextureCache::Get(const std::string& path) {
    // The hook is registered when the cache is about to receive its first entry, and again if it
    // is refilled after having been cleared. Pointers handed out earlier are dead once the hook
    // has run.
    auto& cache = TextureCache();
    // The textures go before the device does, not at process exit after it.
    if (cache.empty()) Graphics::PipelineStateCache::AddTextureHolderRelease([] { TextureCache().clear(); });
    // Entries are owned through unique_ptr, so adding further paths does not move textures already
    // handed out.
    auto it = cache.find(path);
    if (it == cache.end()) it = cache.emplace(path, std::make_unique<Graphics::Texture>(path)).first;
    return it->second.get();
}

void Detail::SetBenchOrbitCommitForTesting(int64_t (*commit)(const char*, uint64_t)) { g_commit = commit; }

// Every failure returns before the commit, so 0 means that no row became live and the attractor
// was left as it was. The meshes, materials and sort keys come first because the workers only read
// them, and the keys can still move while batches are being added.
uint32_t SpawnBenchOrbitBulk(const BenchOrbitParams& params) {
    const Clock::time_point start = Clock::now();
    const BenchOrbitParams& r = params;
    const Variants v = VariantsOf(params);
    const uint32_t n = r.count;
    if (n == 0) return 0;
    // Meshes: the loaded one M times, or M cubes of their own.
    std::vector<uint32_t> meshIds;
    if (!r.meshUuid.empty()) {
        Graphics::Mesh* loaded = nullptr;
        // The loader may not be installed, in which case loaded stays null and the cubes take
        // over. A mesh without a registry id also ends in the cubes, as meshIds then stays empty.
        if (const auto& load = InstalledSceneMeshServices().meshByUuid) loaded = load(ParseHexU64(r.meshUuid));
        if (loaded == nullptr)
            LogError("[BenchOrbitBulk] mesh uuid '" + r.meshUuid + "' did not load -- falling back to the inline cube");
        else if (const uint32_t id = Rendering::MeshRegistry::IdOf(loaded); id != 0)
            meshIds.assign(v.meshes, id);
    }
    if (meshIds.empty()) {
        std::vector<float> pos, nrm, uv;
        std::vector<uint32_t> idx;
        InlineCube(pos, nrm, uv, idx);
        for (uint32_t m = 0; m < v.meshes; ++m) {
            Graphics::Mesh* cube = Assets::AssetsRepository::CreateRuntimeMesh();
            cube->SetSplitStreams(pos, uv, idx, nrm);
            meshIds.push_back(Rendering::MeshRegistry::IdOf(cube));
        }
    }
    // The default picture ships beside the programs: found from any working directory.
    const std::string texture =
        r.texturePath.empty() ? Graphics::ResolveEnginePath("Assets/Textures/foliage_cutout.png") : r.texturePath;
    std::vector<uint32_t> materialIds(v.materials);
    for (uint32_t& id : materialIds)
        id = Rendering::MaterialRegistry::Intern(nullptr, BenchTextureCache::Get(texture), nullptr, 1, 1, 1, 1, nullptr,
                                                 nullptr, nullptr, nullptr);
    // One sphere per mesh variant, with a default one where the registry has no mesh for the id.
    std::vector<Graphics::BoundingSphere> spheres;
    for (uint32_t id : meshIds) {
        const Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(id);
        spheres.push_back(mesh ? Graphics::BoundingSphereFromAabb(mesh->bounds) : Graphics::BoundingSphere{});
    }
    std::vector<uint16_t> batches(size_t(v.classes) * v.materials * v.meshes);
    for (uint32_t c = 0; c < v.classes; ++c)
        for (uint32_t k = 0; k < v.materials; ++k)
            for (uint32_t m = 0; m < v.meshes; ++m) {
                // The low four bits of class + classBase go to bits 28 to 31 and the material id
                // to bits 0 to 23. Class 1 with base 2 and material 5 gives 0x30000005.
                const uint32_t key = uint32_t(uint8_t(c + r.classBase)) << 28 | (materialIds[k] & 0xFFFFFFu);
                int32_t shift = -1;
                const size_t at = (size_t(c) * v.materials + k) * v.meshes + m;
                const uint16_t sortKey = uint16_t(Rendering::BatchRegistry::Intern(key, meshIds[m], &shift));
                if (shift >= 0) {
                    // Keys at or above the new pair's moved up by one: the stored rows', and
                    // the ones this table took earlier in the loop.
                    Ecs::DoDB::ShiftSortKeysFrom(uint32_t(shift));
                    // Entries after this one are not filled yet, so only the earlier ones need
                    // correcting. If the table holds 4 and 7 and the new pair takes 5, then 4
                    // stays, 7 becomes 8, and 5 is stored below.
                    for (size_t e = 0; e < at; ++e)
                        if (batches[e] >= uint32_t(shift)) ++batches[e];
                }
                batches[at] = sortKey;
            }

    const Clock::time_point reserveStart = Clock::now();
    // Returns the index of the first reserved row, or a negative code. The rows can be written
    // from here on but are not live until the commit.
    const int64_t first = Ecs::DoDB::ReserveRows(kTable, n);
    if (first < 0) {
        LogError("[BenchOrbitBulk] ReserveRows failed rc=" + std::to_string(first));
        return 0;
    }
    const Clock::duration reserveTime = Clock::now() - reserveStart;
    uint64_t firstId = 0;
    // One consecutive block of ids, since the entity column is written as a run from firstId in
    // steps of 1.
    if (!TryAllocateEntityIds(n, &firstId)) {
        LogError("[BenchOrbitBulk] no granted entity ids for " + std::to_string(n) + " rows -- spawning none");
        return 0;
    }
    // Bound after the reservation, so the pointers belong to the table as it stands with the new
    // rows reserved.
    Columns cols{};
    if (!cols.Capture()) {
        LogError("[BenchOrbitBulk] column capture failed -- aborting bulk spawn");
        return 0;
    }
    // The first sphere serves all rows because the mesh variants share one shape: either the same
    // loaded mesh repeated or identical cubes.
    const uint16_t radius = Graphics::FloatToHalfUp(spheres[0].radius * r.scale);
    const uint16_t lodMin = r.lodMin > 0 ? Graphics::FloatToHalfUp(r.lodMin) : 0;
    // 65504 is the largest finite half and 0x7C00 is half infinity, so an unset limit or one of
    // 65504 and above means no upper bound.
    const uint16_t lodMax = r.lodMax > 0 && r.lodMax < 65504 ? Graphics::FloatToHalfUp(r.lodMax) : 0x7C00;
    const uint16_t scale = Graphics::FloatToHalf(r.scale);

    const Clock::time_point fillStart = Clock::now();
    const uint64_t row0 = uint64_t(first);
    // Rounds up so that the remainder gets its own chunk: 40000 rows make 3 chunks, the last
    // covering 32768 to 39999.
    const uint32_t chunks = (n + kChunk - 1) / kChunk;
    Detail::BenchOrbitTargets targets{};
    for (int k = 0; k < 3; ++k) targets.pos[k] = cols.pos[k] + row0, targets.vel[k] = cols.vel[k] + row0;
    for (int k = 0; k < 4; ++k) targets.rot[k] = cols.rot[k] + row0;
    // A missing lane has to stay null; adding row0 to it would make a pointer that passes the null
    // test in the fill.
    for (int k = 0; k < 3; ++k) targets.avh[k] = cols.avh[k] ? cols.avh[k] + row0 : nullptr;
    targets.sortKey = cols.sortKey + row0;
    // The job captures locals by reference, batches and targets among them, so this function must
    // not return before the Wait below.
    const JobHandle fill = JobScheduler::ScheduleParallelForImpl(
        [&](uint32_t chunk) {
            const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(chunk + 1) * kChunk, n));
            Detail::FillBenchOrbitInstances(params, batches.data(), targets, chunk * kChunk, end, true);
        },
        chunks, 1, {}, {}, JobLane::Frame);
    // The constant columns, on this thread while the workers fill the generated ones.
    // Streaming stores: these cells are not read again before the commit.
    for (int k = 0; k < 3; ++k) FillRun(cols.sclh[k] + row0, n, scale);
    for (uint16_t* c : {cols.bsr, cols.bex, cols.bey, cols.bez}) FillRun(c + row0, n, radius);
    const auto at = [row0](auto* column) { return column ? column + row0 : nullptr; };
    FillRun(at(cols.lodMin), n, lodMin);
    FillRun(at(cols.lodMax), n, lodMax);
    FillRun(cols.tags + row0, n, kTagMask);
    FillRun(at(cols.parent), n, uint64_t(0));
    FillRun(at(cols.depth), n, uint32_t(0));
    // Written as integer bits because the run arithmetic works on integers; Word32 may alias other
    // types, which makes storing through the float column's memory legal.
    FillRun(reinterpret_cast<Word32*>(cols.distSq + row0), n, std::bit_cast<uint32_t>(0.0f));
    FillRun(at(cols.face), n, uint8_t(255));
    FillRun(cols.entity + row0, n, firstId, uint64_t(1));
    // Up to row 2^31 - 1 setting the top bit equals adding it, so the slots form a run of step 1.
    // Past that they do not: row 0x7FFFFFFF gives 0xFFFFFFFF and row 0x80000000 gives 0x80000000,
    // so such a range is written cell by cell.
    if (row0 + n <= 0x80000000u) {
        FillRun(cols.gpuSlot + row0, n, uint32_t(row0) | 0x80000000u, 1u);
    } else {
        for (uint32_t j = 0; j < n; ++j) cols.gpuSlot[row0 + j] = uint32_t(row0 + j) | 0x80000000u;
    }
    // Orders this thread's streaming stores before the commit that makes the rows visible. The
    // workers use ordinary stores, for which the Wait is enough.
    _mm_sfence();
    JobScheduler::Wait(fill);
    const Clock::duration fillTime = Clock::now() - fillStart;

    const Clock::time_point commitStart = Clock::now();
    const int64_t committed = (g_commit ? g_commit : &Ecs::DoDB::CommitRowsNoZonemap)(kTable, n);
    if (committed < 0) {
        // No row became live: no centre, attractor or summary for rows that do not exist.
        LogError("[BenchOrbitBulk] CommitRowsNoZonemap failed rc=" + std::to_string(committed));
        return 0;
    }
    // The commit left the zone maps alone, so they are rebuilt here, one column per work item, and
    // waited for before returning. This time counts towards the commit figure in the log.
    JobScheduler::Wait(JobScheduler::ScheduleParallelForImpl(
        [](uint32_t column) { Ecs::DoDB::RebuildColumnZonemap(kTable, column); }, 48, 1, {}, {}, JobLane::Frame));
    const Clock::duration commitTime = Clock::now() - commitStart;

    uint64_t centreId = 0;
    // Without a granted id the centre body is skipped, yet the orbiting rows stay and the count is
    // still returned.
    if (r.spawnCentreBody && TryAllocateEntityId(&centreId))
        SpawnRenderableEntity(centreId, {r.centre[0], r.centre[1], r.centre[2]}, {0, 0, 0, 1},
                              {r.centreScale, r.centreScale, r.centreScale}, meshIds[0], materialIds[0], 0, true, {}, 0,
                              1e30f, {});
    // One shared configuration, so with several records the last successful spawn decides the
    // attractor. Its strength is the same mu the orbital speeds were derived from; a different
    // value would make the orbits drift from circles. The minimum radius is at least 4: a
    // centreScale of 10 gives 10, a scale of 1 gives 4.
    OrbitalMotionConfig& attractor = OrbitalMotionConfig::Current();
    std::copy(r.centre, r.centre + 3, attractor.centre);
    attractor.strength = r.mu;
    attractor.minRadius = std::max(r.centreScale, 4.0f);
    attractor.enabled = true;

    const double total =
        double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()) / 1000.0;
    // Rows per millisecond equal thousands of rows per second, the unit in the log: 1000000 rows
    // in 50 ms is 20000 k/s. A total of zero falls back to n to avoid the division.
    const double rate = total > 0 ? double(n) / total : double(n);
    LogLine::BeginInfo()
        .AppendText("[BenchOrbitBulk] spawned ")
        .AppendString(std::to_string(n))
        .AppendText(" cubes in ")
        .AppendString(std::to_string(total))
        .AppendText(" ms (")
        .AppendString(std::to_string(rate))
        .AppendText(" k/s) -- reserve ")
        .AppendString(std::to_string(Ms(reserveTime)))
        .AppendText(" | fill ")
        .AppendString(std::to_string(Ms(fillTime)))
        .AppendText(" | commit ")
        .AppendString(std::to_string(Ms(commitTime)))
        .AppendText(" ms");
    return n;
}

// The flag is set before any record is handled, so a failed spawn is not tried again. A later tick
// with the flag still set only switches the system off; running again takes clearing spawned as
// well as enabling.
void BenchOrbitSpawnSystem::Tick() {
    if (spawned) {
        enabled = false;
        return;
    }
    spawned = 1;
    for (size_t i = 0; i < BenchOrbitConfigs::Count(); ++i) {
        BenchOrbitParams p;
        // Works on a copy, so nothing in the spawn depends on the stored record staying in place.
        // Null entries are passed over without ending the loop.
        if (const BenchOrbitParams* stored = BenchOrbitConfigs::Get(i)) p = *stored;
        else continue;
        if (p.count != 0) SpawnBenchOrbitBulk(p);
    }
    enabled = false;
}

}  // namespace Oskeldar::Quorvane::Systems
