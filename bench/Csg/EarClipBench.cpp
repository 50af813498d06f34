// EarClipTriangulator on a star-shaped ring of 10,000 vertices with 50 holes and on a convex
// 64-gon, the 64-gon also against a naive ear clipper written here (every ear tested against
// every remaining vertex, no z-order list). Before timing, each triangulation must give
// n + 2h - 2 triangles, all counter-clockwise, whose doubled areas sum exactly to the
// polygon's (128-bit integers). Also the build of a 16 x 8 sphere brush solid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"
#include "Csg/Kernel/CsgEvaluate.h"
#include "Csg/Kernel/EarClip.h"

using namespace Oskeldar::Quorvane;

namespace {

using i128 = __int128;

i128 Cross(const EarClipPoint& a, const EarClipPoint& b, const EarClipPoint& c) {
    return i128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - i128(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

// The plain reference: one counter-clockwise ring without holes, each candidate ear checked
// against every other remaining vertex (inside or on the triangle blocks it).
uint32_t NaiveEarClip(const EarClipPolygon& poly, std::vector<uint32_t>& live, std::vector<uint32_t>& out) {
    const std::vector<EarClipPoint>& p = poly.points;
    live.clear();
    for (uint32_t i = poly.ringOffsets[0]; i < poly.ringOffsets[1]; ++i) live.push_back(i);
    uint32_t made = 0;
    size_t i = 0, misses = 0;
    while (live.size() > 3 && misses < live.size()) {
        const size_t n = live.size();
        const uint32_t a = live[(i + n - 1) % n], b = live[i % n], c = live[(i + 1) % n];
        bool ear = Cross(p[a], p[b], p[c]) > 0;
        for (size_t k = 0; ear && k < n; ++k) {
            const uint32_t v = live[k];
            if (v == a || v == b || v == c) continue;
            ear = !(Cross(p[a], p[b], p[v]) >= 0 && Cross(p[b], p[c], p[v]) >= 0 && Cross(p[c], p[a], p[v]) >= 0);
        }
        if (!ear) {
            i = (i + 1) % n;
            ++misses;
            continue;
        }
        out.insert(out.end(), {a, b, c});
        ++made;
        live.erase(live.begin() + std::ptrdiff_t(i % n));
        i %= live.size();
        misses = 0;
    }
    if (live.size() == 3) {
        out.insert(out.end(), {live[0], live[1], live[2]});
        ++made;
    }
    return made;
}

i128 RingArea2(const EarClipPolygon& poly, uint32_t r) {
    i128 s = 0;
    const uint32_t b = poly.ringOffsets[r], e = poly.ringOffsets[r + 1];
    for (uint32_t i = b; i < e; ++i) {
        const EarClipPoint &p = poly.points[i], &q = poly.points[i + 1 < e ? i + 1 : b];
        s += i128(p.x) * q.y - i128(q.x) * p.y;
    }
    return s < 0 ? -s : s;
}

void AddRing(EarClipPolygon& poly, std::mt19937_64& rng, int n, double cx, double cy, double rMin, double rMax) {
    if (poly.ringOffsets.empty()) poly.ringOffsets.push_back(0);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < n; ++i) {
        double a = 6.283185307179586 * (i + 0.1 + 0.8 * u(rng)) / n, r = rMin + (rMax - rMin) * u(rng);
        poly.points.push_back({int32_t(std::llround(cx + r * std::cos(a))), int32_t(std::llround(cy + r * std::sin(a)))});
    }
    poly.ringOffsets.push_back(uint32_t(poly.points.size()));
    poly.ringCount++;
}

EarClipPolygon StarWithHoles() {
    std::mt19937_64 rng(0x5EED0010u);
    const double R = 1 << 20;
    EarClipPolygon poly;
    AddRing(poly, rng, 10000, 0, 0, 0.7 * R, R);
    for (int k = 0; k < 50; ++k) {
        double gx = (k % 7 - 3) * 0.1 * R, gy = (k / 7 - 3.5) * 0.1 * R;
        AddRing(poly, rng, 8, gx, gy, 0.01 * R, 0.04 * R);
    }
    return poly;
}

EarClipPolygon Convex64() {
    EarClipPolygon poly;
    poly.ringOffsets.push_back(0);
    for (int i = 0; i < 64; ++i) {
        double a = 6.283185307179586 * i / 64;
        poly.points.push_back({int32_t(std::llround(1e6 * std::cos(a))), int32_t(std::llround(1e6 * std::sin(a)))});
    }
    poly.ringOffsets.push_back(64);
    poly.ringCount = 1;
    return poly;
}

// A triangulation must cover the polygon exactly before anything is timed.
bool Covers(const EarClipPolygon& poly, uint64_t made, const std::vector<uint32_t>& out, const char* who) {
    const uint64_t holes = poly.ringCount - 1, want = poly.points.size() + 2 * holes - 2;
    i128 area = RingArea2(poly, 0);
    for (uint32_t r = 1; r < poly.ringCount; ++r) area -= RingArea2(poly, r);
    i128 sum = 0;
    uint64_t clockwise = 0;
    for (size_t i = 0; i + 2 < out.size(); i += 3) {
        const i128 a = Cross(poly.points[out[i]], poly.points[out[i + 1]], poly.points[out[i + 2]]);
        if (a <= 0) ++clockwise;
        sum += a;
    }
    if (made == want && out.size() == 3 * want && clockwise == 0 && sum == area) return true;
    std::fprintf(stderr, "%s: %llu triangles (want %llu), %llu not counter-clockwise, area %s\n", who,
                 (unsigned long long)made, (unsigned long long)want, (unsigned long long)clockwise,
                 sum == area ? "equal" : "differs");
    return false;
}

const EarClipPolygon& Checked(const EarClipPolygon& poly, bool naiveToo) {
    EarClipTriangulator tri;
    std::vector<uint32_t> out, live;
    bool ok = Covers(poly, tri.Triangulate(poly, out), out, "ear clipper");
    if (naiveToo) {
        out.clear();
        ok = Covers(poly, NaiveEarClip(poly, live, out), out, "naive ear clipper") && ok;
    }
    if (!ok) std::abort();
    return poly;
}

void BM_EarClip(benchmark::State& state, const EarClipPolygon& poly) {
    EarClipTriangulator tri;
    std::vector<uint32_t> out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(tri.Triangulate(poly, out));
    }
}

void BM_Naive(benchmark::State& state, const EarClipPolygon& poly) {
    std::vector<uint32_t> out, live;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(NaiveEarClip(poly, live, out));
    }
}

const EarClipPolygon& Star() {
    static const EarClipPolygon p = Checked(StarWithHoles(), false);
    return p;
}
const EarClipPolygon& Convex() {
    static const EarClipPolygon p = Checked(Convex64(), true);
    return p;
}

void BM_EarClipStar(benchmark::State& s) { BM_EarClip(s, Star()); }
void BM_EarClipConvex64(benchmark::State& s) { BM_EarClip(s, Convex()); }
void BM_NaiveConvex64(benchmark::State& s) { BM_Naive(s, Convex()); }

void BM_BuildSphereSolid(benchmark::State& state) {
    CsgBrushDesc d;
    d.primitive.shape = uint8_t(Assets::PrimitiveShape::Sphere);
    CsgSolid out;
    for (auto _ : state) {
        CsgKernel::BuildBrushMeshes(d, BrushTransform{}, out);
        benchmark::DoNotOptimize(out.positions.data());
    }
    if (out.FaceCount() != 128) state.SkipWithError("the sphere solid lost faces");
}

// One evaluation of a box receiver less a sphere and a cylinder, at full size or pressed
// to a 50th along one axis (the thin brushes' extra cut planes).
void BM_EvaluateBoxLessTwo(benchmark::State& state, float press) {
    auto build = [](Assets::PrimitiveShape shape, BrushTransform t) {
        CsgBrushDesc d;
        d.primitive.shape = uint8_t(shape);
        d.transform = t;
        CsgSolid s;
        CsgKernel::BuildBrushMeshes(d, BrushTransform{}, s);
        return s;
    };
    const CsgSolid receiver = build(Assets::PrimitiveShape::Cube, {});
    BrushTransform ts, tc;
    ts.position[0] = 0.4f, ts.position[1] = 0.1f;
    ts.rotation = {0.2f, 0.3f, 0.1f, 0.927f};
    ts.scale[1] = press;
    tc.position[0] = -0.35f, tc.position[2] = 0.2f;
    tc.rotation = {0.4f, -0.1f, 0.2f, 0.889f};
    tc.scale[2] = press;
    const CsgSolid sphere = build(Assets::PrimitiveShape::Sphere, ts), cylinder = build(Assets::PrimitiveShape::Cylinder, tc);
    const CsgOperand ops[2] = {{&sphere, 0, 1}, {&cylinder, 0, 2}};
    CsgKernelScratch scratch;
    CsgMeshData out;
    for (auto _ : state) {
        if (CsgKernel::Evaluate(receiver, ops, 2, {}, scratch, out) != CsgEvalStatus::Ok) {
            state.SkipWithError("the evaluation failed");
            break;
        }
        benchmark::DoNotOptimize(out.indices.data());
    }
}
void BM_EvaluateBoxLessTwo(benchmark::State& s) { BM_EvaluateBoxLessTwo(s, 1.0f); }
void BM_EvaluateBoxLessTwoThin(benchmark::State& s) { BM_EvaluateBoxLessTwo(s, 0.02f); }

}  // namespace

BENCHMARK(BM_EarClipStar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EarClipConvex64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NaiveConvex64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSphereSolid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateBoxLessTwo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateBoxLessTwoThin)->Unit(benchmark::kMicrosecond);
