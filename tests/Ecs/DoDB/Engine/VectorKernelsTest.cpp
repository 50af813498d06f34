// The vector-math kernels: every path (one row, 8 lanes, 16 lanes where the processor has
// them) gives the one-row path's bits on random columns whose lengths end in every kind of
// tail, writes nothing past its rows, and agrees with a plain double-precision model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/VectorKernels.h"

namespace VectorKernelCases {
namespace {

constexpr float kSentinel = 12345.0f;
constexpr uint64_t kSlack = 16;  // sentinel floats after every output

struct Io {
    uint64_t n = 0;
    std::vector<float> a[4], b[4], c[4];
    std::vector<float> mats, mats2, vecs;  // 16, 16 and 4 floats per row
    float t = 0.3f, dt = 0.016f;
};

using Outputs = std::vector<std::vector<float>>;
using Reference = std::vector<std::vector<double>>;

std::vector<float> Sentinels(uint64_t count) { return std::vector<float>(count + kSlack, kSentinel); }

const float* const* Triple(const std::vector<float>* lanes, const float* (&p)[4], int count = 3) {
    for (int k = 0; k < count; ++k) p[k] = lanes[k].data();
    return p;
}

Io RandomIo(uint64_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    Io io;
    io.n = n;
    for (int k = 0; k < 4; ++k) {
        io.a[k].resize(n);
        io.b[k].resize(n);
        io.c[k].resize(n);
        for (uint64_t i = 0; i < n; ++i) {
            io.a[k][i] = u(rng);
            io.b[k][i] = u(rng);
            io.c[k][i] = u(rng);
        }
    }
    // Unit quaternions in c (w first) for the rotation and the matrix composition.
    for (uint64_t i = 0; i < n; ++i) {
        double len = 0;
        for (int k = 0; k < 4; ++k) len += double(io.c[k][i]) * io.c[k][i];
        len = std::sqrt(len);
        for (int k = 0; k < 4; ++k) io.c[k][i] = float(io.c[k][i] / len);
    }
    io.mats.resize(16 * n);
    io.mats2.resize(16 * n);
    io.vecs.resize(4 * n);
    for (float& v : io.mats) v = u(rng);
    for (float& v : io.mats2) v = u(rng);
    for (float& v : io.vecs) v = u(rng);
    return io;
}

// Unit quaternions in a and b for the interpolations.
void NormalizeQuaternions(Io& io) {
    for (auto* q : {io.a, io.b})
        for (uint64_t i = 0; i < io.n; ++i) {
            double len = 0;
            for (int k = 0; k < 4; ++k) len += double(q[k][i]) * q[k][i];
            len = std::sqrt(len);
            for (int k = 0; k < 4; ++k) q[k][i] = float(q[k][i] / len);
        }
}

// Outputs of `lanes` columns of n rows each.
struct Out {
    std::vector<float> lane[4];
    float* p[4] = {};
    explicit Out(uint64_t n, int lanes) {
        for (int k = 0; k < lanes; ++k) {
            lane[k] = Sentinels(n);
            p[k] = lane[k].data();
        }
    }
    Outputs Take(int lanes) {
        Outputs o;
        for (int k = 0; k < lanes; ++k) o.push_back(lane[k]);
        return o;
    }
};

double D(float v) { return double(v); }

struct Case {
    const char* name;
    bool quaternionInputs;  // a and b normalised first
    std::function<Outputs(Io&)> run;
    std::function<Reference(const Io&)> reference;
    double tolerance;  // relative to 1 + |reference|
};

Reference PerRow(const Io& io, int lanes, const std::function<void(uint64_t, double*)>& row) {
    Reference r(lanes, std::vector<double>(io.n));
    double v[16];
    for (uint64_t i = 0; i < io.n; ++i) {
        row(i, v);
        for (int k = 0; k < lanes; ++k) r[k][i] = v[k];
    }
    return r;
}

double Dot(const double* a, const double* b, int n) {
    double s = 0;
    for (int k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
}

void ReadLanes(const std::vector<float>* lanes, uint64_t i, int count, double* out) {
    for (int k = 0; k < count; ++k) out[k] = D(lanes[k][i]);
}

void HamiltonProduct(const double* a, const double* b, double* o) {
    o[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    o[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    o[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    o[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// Rotation as q v q* with the conjugate.
void Rotate(const double* q, const double* v, double* o) {
    const double p[4] = {0, v[0], v[1], v[2]}, qc[4] = {q[0], -q[1], -q[2], -q[3]};
    double t[4], r[4];
    HamiltonProduct(q, p, t);
    HamiltonProduct(t, qc, r);
    for (int k = 0; k < 3; ++k) o[k] = r[k + 1];
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"distance_sq_pairs", false,
                     [](Io& io) {
                         Out o(io.n, 1);
                         const float *a[4], *b[4];
                         dodb_kernel_distance_sq_pairs(o.p[0], Triple(io.a, a), Triple(io.b, b), io.n);
                         return o.Take(1);
                     },
                     [](const Io& io) {
                         return PerRow(io, 1, [&](uint64_t i, double* v) {
                             double a[3], b[3];
                             ReadLanes(io.a, i, 3, a);
                             ReadLanes(io.b, i, 3, b);
                             const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
                             v[0] = Dot(d, d, 3);
                         });
                     },
                     1e-6});
    cases.push_back({"distance", false,
                     [](Io& io) {
                         Out o(io.n, 1);
                         const float *a[4], *b[4];
                         dodb_kernel_distance(o.p[0], Triple(io.a, a), Triple(io.b, b), io.n);
                         return o.Take(1);
                     },
                     [](const Io& io) {
                         return PerRow(io, 1, [&](uint64_t i, double* v) {
                             double a[3], b[3];
                             ReadLanes(io.a, i, 3, a);
                             ReadLanes(io.b, i, 3, b);
                             const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
                             v[0] = std::sqrt(Dot(d, d, 3));
                         });
                     },
                     1e-6});
    cases.push_back({"dot3", false,
                     [](Io& io) {
                         Out o(io.n, 1);
                         const float *a[4], *b[4];
                         dodb_kernel_dot3(o.p[0], Triple(io.a, a), Triple(io.b, b), io.n);
                         return o.Take(1);
                     },
                     [](const Io& io) {
                         return PerRow(io, 1, [&](uint64_t i, double* v) {
                             double a[3], b[3];
                             ReadLanes(io.a, i, 3, a);
                             ReadLanes(io.b, i, 3, b);
                             v[0] = Dot(a, b, 3);
                         });
                     },
                     1e-4});
    cases.push_back({"length3_sq", false,
                     [](Io& io) {
                         Out o(io.n, 1);
                         dodb_kernel_length3_sq(o.p[0], io.a[0].data(), io.a[1].data(), io.a[2].data(), io.n);
                         return o.Take(1);
                     },
                     [](const Io& io) {
                         return PerRow(io, 1, [&](uint64_t i, double* v) {
                             double a[3];
                             ReadLanes(io.a, i, 3, a);
                             v[0] = Dot(a, a, 3);
                         });
                     },
                     1e-6});
    cases.push_back({"length3", false,
                     [](Io& io) {
                         Out o(io.n, 1);
                         dodb_kernel_length3(o.p[0], io.a[0].data(), io.a[1].data(), io.a[2].data(), io.n);
                         return o.Take(1);
                     },
                     [](const Io& io) {
                         return PerRow(io, 1, [&](uint64_t i, double* v) {
                             double a[3];
                             ReadLanes(io.a, i, 3, a);
                             v[0] = std::sqrt(Dot(a, a, 3));
                         });
                     },
                     1e-6});
    cases.push_back({"normalize3", false,
                     [](Io& io) {
                         Out o(io.n, 3);
                         const float* a[4];
                         dodb_kernel_normalize3(o.p, Triple(io.a, a), io.n);
                         return o.Take(3);
                     },
                     [](const Io& io) {
                         return PerRow(io, 3, [&](uint64_t i, double* v) {
                             double a[3];
                             ReadLanes(io.a, i, 3, a);
                             const double len = std::sqrt(Dot(a, a, 3));
                             for (int k = 0; k < 3; ++k) v[k] = a[k] / len;
                         });
                     },
                     1e-6});
    cases.push_back({"cross3", false,
                     [](Io& io) {
                         Out o(io.n, 3);
                         const float *a[4], *b[4];
                         dodb_kernel_cross3(o.p, Triple(io.a, a), Triple(io.b, b), io.n);
                         return o.Take(3);
                     },
                     [](const Io& io) {
                         return PerRow(io, 3, [&](uint64_t i, double* v) {
                             double a[3], b[3];
                             ReadLanes(io.a, i, 3, a);
                             ReadLanes(io.b, i, 3, b);
                             v[0] = a[1] * b[2] - a[2] * b[1];
                             v[1] = a[2] * b[0] - a[0] * b[2];
                             v[2] = a[0] * b[1] - a[1] * b[0];
                         });
                     },
                     1e-4});
    cases.push_back({"lerp3", false,
                     [](Io& io) {
                         Out o(io.n, 3);
                         const float *a[4], *b[4];
                         dodb_kernel_lerp3(o.p, Triple(io.a, a), Triple(io.b, b), io.t, io.n);
                         return o.Take(3);
                     },
                     [](const Io& io) {
                         return PerRow(io, 3, [&](uint64_t i, double* v) {
                             for (int k = 0; k < 3; ++k) v[k] = D(io.a[k][i]) + (D(io.b[k][i]) - D(io.a[k][i])) * io.t;
                         });
                     },
                     1e-6});
    cases.push_back({"integrate_euler3", false,
                     [](Io& io) {
                         std::vector<float> p[3], v[3];
                         float *pp[3], *pv[3];
                         for (int k = 0; k < 3; ++k) {
                             p[k] = Sentinels(io.n);
                             v[k] = Sentinels(io.n);
                             std::copy(io.a[k].begin(), io.a[k].end(), p[k].begin());
                             std::copy(io.b[k].begin(), io.b[k].end(), v[k].begin());
                             pp[k] = p[k].data();
                             pv[k] = v[k].data();
                         }
                         const float* acc[4];
                         dodb_kernel_integrate_euler3(pp, pv, Triple(io.c, acc), io.dt, io.n);
                         return Outputs{p[0], p[1], p[2], v[0], v[1], v[2]};
                     },
                     [](const Io& io) {
                         return PerRow(io, 6, [&](uint64_t i, double* v) {
                             for (int k = 0; k < 3; ++k) {
                                 v[k] = D(io.a[k][i]) + D(io.b[k][i]) * io.dt;
                                 v[3 + k] = D(io.b[k][i]) + D(io.c[k][i]) * io.dt;
                             }
                         });
                     },
                     1e-6});
    cases.push_back({"quat_mul", false,
                     [](Io& io) {
                         Out o(io.n, 4);
                         const float *a[4], *b[4];
                         dodb_kernel_quat_mul(o.p, Triple(io.a, a, 4), Triple(io.b, b, 4), io.n);
                         return o.Take(4);
                     },
                     [](const Io& io) {
                         return PerRow(io, 4, [&](uint64_t i, double* v) {
                             double a[4], b[4];
                             ReadLanes(io.a, i, 4, a);
                             ReadLanes(io.b, i, 4, b);
                             HamiltonProduct(a, b, v);
                         });
                     },
                     1e-4});
    cases.push_back({"quat_normalize", false,
                     [](Io& io) {
                         Out o(io.n, 4);
                         const float* a[4];
                         dodb_kernel_quat_normalize(o.p, Triple(io.a, a, 4), io.n);
                         return o.Take(4);
                     },
                     [](const Io& io) {
                         return PerRow(io, 4, [&](uint64_t i, double* v) {
                             double a[4];
                             ReadLanes(io.a, i, 4, a);
                             const double len = std::sqrt(Dot(a, a, 4));
                             for (int k = 0; k < 4; ++k) v[k] = a[k] / len;
                         });
                     },
                     1e-6});
    cases.push_back({"quat_rotate3", false,
                     [](Io& io) {
                         Out o(io.n, 3);
                         const float *q[4], *v[4];
                         dodb_kernel_quat_rotate3(o.p, Triple(io.c, q, 4), Triple(io.a, v), io.n);
                         return o.Take(3);
                     },
                     [](const Io& io) {
                         return PerRow(io, 3, [&](uint64_t i, double* v) {
                             double q[4], a[3];
                             ReadLanes(io.c, i, 4, q);
                             ReadLanes(io.a, i, 3, a);
                             Rotate(q, a, v);
                         });
                     },
                     1e-4});
    cases.push_back({"quat_nlerp", true,
                     [](Io& io) {
                         Out o(io.n, 4);
                         const float *a[4], *b[4];
                         dodb_kernel_quat_nlerp(o.p, Triple(io.a, a, 4), Triple(io.b, b, 4), io.t, io.n);
                         return o.Take(4);
                     },
                     [](const Io& io) {
                         return PerRow(io, 4, [&](uint64_t i, double* v) {
                             double q[4];
                             for (int k = 0; k < 4; ++k) q[k] = D(io.a[k][i]) + (D(io.b[k][i]) - D(io.a[k][i])) * io.t;
                             const double len = std::sqrt(Dot(q, q, 4));
                             for (int k = 0; k < 4; ++k) v[k] = q[k] / len;
                         });
                     },
                     1e-6});
    // The polynomial arc-cosine and sine against the library's, along the shorter arc.
    cases.push_back({"quat_slerp", true,
                     [](Io& io) {
                         Out o(io.n, 4);
                         const float *a[4], *b[4];
                         dodb_kernel_quat_slerp(o.p, Triple(io.a, a, 4), Triple(io.b, b, 4), io.t, io.n);
                         return o.Take(4);
                     },
                     [](const Io& io) {
                         return PerRow(io, 4, [&](uint64_t i, double* v) {
                             double a[4], b[4];
                             ReadLanes(io.a, i, 4, a);
                             ReadLanes(io.b, i, 4, b);
                             double d = Dot(a, b, 4);
                             if (d < 0)
                                 for (double& x : b) x = -x;
                             d = std::min(std::fabs(d), 1.0);
                             const double theta = std::acos(d);
                             const double wa = std::sin((1 - io.t) * theta) / std::sin(theta);
                             const double wb = std::sin(io.t * theta) / std::sin(theta);
                             for (int k = 0; k < 4; ++k) v[k] = wa * a[k] + wb * b[k];
                         });
                     },
                     2e-5});
    cases.push_back({"compose_trs4x4", false,
                     [](Io& io) {
                         std::vector<float> m = Sentinels(16 * io.n);
                         const float *p[4], *q[4], *s[4];
                         dodb_kernel_compose_trs4x4(m.data(), Triple(io.a, p), Triple(io.c, q, 4), Triple(io.b, s),
                                                    io.n);
                         return Outputs{m};
                     },
                     [](const Io& io) {
                         Reference r(1, std::vector<double>(16 * io.n));
                         for (uint64_t i = 0; i < io.n; ++i) {
                             double q[4], s[3], p[3];
                             ReadLanes(io.c, i, 4, q);
                             ReadLanes(io.b, i, 3, s);
                             ReadLanes(io.a, i, 3, p);
                             const double w = q[0], x = q[1], y = q[2], z = q[3];
                             const double m[16] = {s[0] * (1 - 2 * (y * y + z * z)), s[0] * 2 * (x * y + z * w),
                                                   s[0] * 2 * (x * z - y * w), 0,
                                                   s[1] * 2 * (x * y - z * w), s[1] * (1 - 2 * (x * x + z * z)),
                                                   s[1] * 2 * (y * z + x * w), 0,
                                                   s[2] * 2 * (x * z + y * w), s[2] * 2 * (y * z - x * w),
                                                   s[2] * (1 - 2 * (x * x + y * y)), 0,
                                                   p[0], p[1], p[2], 1};
                             for (int k = 0; k < 16; ++k) r[0][16 * i + k] = m[k];
                         }
                         return r;
                     },
                     1e-4});
    cases.push_back({"mat4_mul_vec4", false,
                     [](Io& io) {
                         std::vector<float> o = Sentinels(4 * io.n);
                         dodb_kernel_mat4_mul_vec4(o.data(), io.mats.data(), io.vecs.data(), io.n);
                         return Outputs{o};
                     },
                     [](const Io& io) {
                         Reference r(1, std::vector<double>(4 * io.n));
                         for (uint64_t i = 0; i < io.n; ++i)
                             for (int c = 0; c < 4; ++c) {
                                 double s = 0;
                                 for (int k = 0; k < 4; ++k) s += D(io.vecs[4 * i + k]) * D(io.mats[16 * i + 4 * k + c]);
                                 r[0][4 * i + c] = s;
                             }
                         return r;
                     },
                     1e-4});
    cases.push_back({"transform_aabb", false,
                     [](Io& io) {
                         // Boxes from the smaller and larger of a and b per lane.
                         std::vector<float> mn[3], mx[3];
                         const float *pmn[3], *pmx[3];
                         for (int k = 0; k < 3; ++k) {
                             mn[k].resize(io.n);
                             mx[k].resize(io.n);
                             for (uint64_t i = 0; i < io.n; ++i) {
                                 mn[k][i] = std::min(io.a[k][i], io.b[k][i]);
                                 mx[k][i] = std::max(io.a[k][i], io.b[k][i]);
                             }
                             pmn[k] = mn[k].data();
                             pmx[k] = mx[k].data();
                         }
                         Out lo(io.n, 3), hi(io.n, 3);
                         dodb_kernel_transform_aabb(lo.p, hi.p, io.mats.data(), pmn, pmx, io.n);
                         Outputs o = lo.Take(3);
                         for (auto& l : hi.Take(3)) o.push_back(l);
                         return o;
                     },
                     [](const Io& io) {
                         // The corners' bounds under the matrix.
                         return PerRow(io, 6, [&](uint64_t i, double* v) {
                             const float* m = io.mats.data() + 16 * i;
                             for (int k = 0; k < 3; ++k) {
                                 v[k] = INFINITY;
                                 v[3 + k] = -INFINITY;
                             }
                             for (int corner = 0; corner < 8; ++corner) {
                                 double p[3];
                                 for (int k = 0; k < 3; ++k) {
                                     const double lo = std::min(io.a[k][i], io.b[k][i]);
                                     const double hi = std::max(io.a[k][i], io.b[k][i]);
                                     p[k] = (corner >> k) & 1 ? hi : lo;
                                 }
                                 for (int c = 0; c < 3; ++c) {
                                     const double w = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
                                     v[c] = std::min(v[c], w);
                                     v[3 + c] = std::max(v[3 + c], w);
                                 }
                             }
                         });
                     },
                     1e-4});
    for (auto* kernel : {&dodb_kernel_mat4_mul, &dodb_kernel_mat4_mul_wide, &dodb_kernel_mat4_mul_dp}) {
        const char* name = kernel == &dodb_kernel_mat4_mul        ? "mat4_mul"
                           : kernel == &dodb_kernel_mat4_mul_wide ? "mat4_mul_wide"
                                                                  : "mat4_mul_dp";
        cases.push_back({name, false,
                         [kernel](Io& io) {
                             std::vector<float> o = Sentinels(16 * io.n);
                             (*kernel)(o.data(), io.mats.data(), io.mats2.data(), io.n);
                             return Outputs{o};
                         },
                         [](const Io& io) {
                             // B * A with A = mats and B = mats2.
                             Reference r(1, std::vector<double>(16 * io.n));
                             for (uint64_t i = 0; i < io.n; ++i)
                                 for (int row = 0; row < 4; ++row)
                                     for (int c = 0; c < 4; ++c) {
                                         double s = 0;
                                         for (int k = 0; k < 4; ++k)
                                             s += D(io.mats2[16 * i + 4 * row + k]) * D(io.mats[16 * i + 4 * k + c]);
                                         r[0][16 * i + 4 * row + c] = s;
                                     }
                             return r;
                         },
                         1e-4});
    }
    return cases;
}

class VectorKernels : public ::testing::Test {
protected:
    void TearDown() override { dodb_cpu_force_level(-1); }
    // Every level this processor has: 0 one row, 1 eight lanes, 2 sixteen lanes.
    static std::vector<int> Levels() {
        dodb_detect_cpu_features();
        std::vector<int> out;
        for (int l = 0; l <= 2; ++l)
            if (dodb_cpu_force_level(l) == l) out.push_back(l);
        dodb_cpu_force_level(-1);
        return out;
    }
};

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Lengths with every tail: none, a masked tail, a 16-lane run with an 8-lane block.
constexpr uint64_t kVectorLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 21, 24, 31, 45, 100};

TEST_F(VectorKernels, EveryPathGivesTheOneRowBitsAndTheModelsAnswer) {
    const std::vector<int> levels = Levels();
    ASSERT_GE(levels.size(), 2u) << "this processor offers no 8-lane path to compare";
    for (const Case& c : Cases()) {
        for (uint64_t n : kVectorLengths) {
            Io io = RandomIo(n, n * 7919 + 3);
            if (c.quaternionInputs) NormalizeQuaternions(io);
            dodb_cpu_force_level(0);
            Io oneIo = io;
            const Outputs one = c.run(oneIo);
            const Reference model = c.reference(io);
            ASSERT_EQ(one.size(), model.size()) << c.name;
            for (size_t l = 0; l < one.size(); ++l) {
                const uint64_t rows = model[l].size();
                for (uint64_t i = 0; i < rows; ++i) {
                    const double want = model[l][i];
                    ASSERT_LE(std::fabs(one[l][i] - want), c.tolerance * (1 + std::fabs(want)))
                        << c.name << " n=" << n << " output " << l << " row " << i;
                }
                for (uint64_t i = rows; i < one[l].size(); ++i)
                    ASSERT_EQ(one[l][i], kSentinel) << c.name << " wrote past its rows (n=" << n << ")";
            }
            for (int level : levels) {
                if (level == 0) continue;
                dodb_cpu_force_level(level);
                Io vecIo = io;
                const Outputs vec = c.run(vecIo);
                ASSERT_EQ(vec.size(), one.size());
                for (size_t l = 0; l < vec.size(); ++l)
                    for (uint64_t i = 0; i < vec[l].size(); ++i)
                        ASSERT_TRUE(SameBits(vec[l][i], one[l][i]))
                            << c.name << " level " << level << " n=" << n << " output " << l << " row " << i << ": "
                            << vec[l][i] << " against one row's " << one[l][i];
            }
        }
    }
}

// A zero vector or quaternion normalises to NaN in every lane, on every path.
TEST_F(VectorKernels, ZeroVectorsNormaliseToNan) {
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        constexpr uint64_t n = 21;
        std::vector<float> zero(n, 0.0f);
        const float* in[4] = {zero.data(), zero.data(), zero.data(), zero.data()};
        Out o3(n, 3), o4(n, 4);
        dodb_kernel_normalize3(o3.p, in, n);
        dodb_kernel_quat_normalize(o4.p, in, n);
        for (uint64_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(o3.lane[k][i])) << level << " " << i;
            for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(o4.lane[k][i])) << level << " " << i;
        }
    }
}

TEST_F(VectorKernels, SlerpTakesTheShorterArcAndKeepsEqualInputs) {
    constexpr uint64_t n = 19;
    const float c = std::cos(0.25f * float(M_PI)), s = std::sin(0.25f * float(M_PI));
    std::vector<float> a[4], b[4], same[4];
    for (int k = 0; k < 4; ++k) {
        a[k].assign(n, k == 0 ? 1.0f : 0.0f);
        // 90 degrees about z, written as its negation: the shorter arc is still 90 degrees.
        b[k].assign(n, k == 0 ? -c : (k == 3 ? -s : 0.0f));
        same[k].assign(n, 0.5f);
    }
    const float *pa[4], *pb[4], *ps[4];
    for (int level : Levels()) {
        dodb_cpu_force_level(level);
        Out half(n, 4), equal(n, 4);
        dodb_kernel_quat_slerp(half.p, Triple(a, pa, 4), Triple(b, pb, 4), 0.5f, n);
        dodb_kernel_quat_slerp(equal.p, Triple(same, ps, 4), Triple(same, ps, 4), 0.7f, n);
        const float want[4] = {std::cos(float(M_PI) / 8), 0, 0, std::sin(float(M_PI) / 8)};
        for (uint64_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(half.lane[k][i], want[k], 2e-6) << level << " row " << i << " lane " << k;
                EXPECT_NEAR(equal.lane[k][i], 0.5f, 1e-6) << level << " row " << i << " lane " << k;
            }
    }
}

}  // namespace
}  // namespace VectorKernelCases
