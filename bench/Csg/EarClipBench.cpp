// EarClipTriangulator against CGAL's constrained Delaunay triangulation (exact predicates,
// rings inserted as constraints, inside faces found by nesting level) on the same rings:
// a star-shaped ring of 10,000 vertices with 50 holes, and a convex 64-gon. Before timing,
// both must give n + 2h - 2 triangles whose doubled areas sum exactly to the polygon's.
// Also the build of a 16 x 8 sphere brush solid.
#include <benchmark/benchmark.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <random>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"
#include "Csg/Kernel/EarClip.h"

using namespace Oskeldar::Quorvane;

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
struct FaceInfo {
    int nesting = -1;
};
using Vb = CGAL::Triangulation_vertex_base_2<K>;
using Fbb = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbb>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;
using i128 = __int128;

void MarkFrom(CDT& cdt, CDT::Face_handle start, int level, std::list<CDT::Edge>& border) {
    if (start->info().nesting != -1) return;
    std::list<CDT::Face_handle> queue{start};
    while (!queue.empty()) {
        CDT::Face_handle f = queue.front();
        queue.pop_front();
        if (f->info().nesting != -1) continue;
        f->info().nesting = level;
        for (int i = 0; i < 3; ++i) {
            CDT::Face_handle n = f->neighbor(i);
            if (n->info().nesting != -1) continue;
            if (cdt.is_constrained(CDT::Edge(f, i))) border.push_back(CDT::Edge(f, i));
            else queue.push_back(n);
        }
    }
}

// Triangles inside the polygon (odd nesting) and their summed doubled area.
uint64_t CgalTriangulate(const EarClipPolygon& poly, i128* area) {
    CDT cdt;
    std::vector<K::Point_2> ring;
    for (uint32_t r = 0; r < poly.ringCount; ++r) {
        ring.clear();
        for (uint32_t i = poly.ringOffsets[r]; i < poly.ringOffsets[r + 1]; ++i)
            ring.emplace_back(poly.points[i].x, poly.points[i].y);
        cdt.insert_constraint(ring.begin(), ring.end(), true);
    }
    for (CDT::Face_handle f : cdt.all_face_handles()) f->info().nesting = -1;
    std::list<CDT::Edge> border;
    MarkFrom(cdt, cdt.infinite_face(), 0, border);
    while (!border.empty()) {
        CDT::Edge e = border.front();
        border.pop_front();
        CDT::Face_handle n = e.first->neighbor(e.second);
        if (n->info().nesting == -1) MarkFrom(cdt, n, e.first->info().nesting + 1, border);
    }
    uint64_t count = 0;
    i128 sum = 0;
    for (CDT::Face_handle f : cdt.finite_face_handles()) {
        if (f->info().nesting % 2 != 1) continue;
        ++count;
        if (area) {
            int64_t x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = std::llround(f->vertex(k)->point().x());
                y[k] = std::llround(f->vertex(k)->point().y());
            }
            i128 a = i128(x[1] - x[0]) * (y[2] - y[0]) - i128(y[1] - y[0]) * (x[2] - x[0]);
            sum += a < 0 ? -a : a;
        }
    }
    if (area) *area = sum;
    return count;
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

// Both triangulators must agree with the polygon before anything is timed.
const EarClipPolygon& Checked(const EarClipPolygon& poly) {
    const uint64_t holes = poly.ringCount - 1, want = poly.points.size() + 2 * holes - 2;
    i128 area = RingArea2(poly, 0);
    for (uint32_t r = 1; r < poly.ringCount; ++r) area -= RingArea2(poly, r);
    EarClipTriangulator tri;
    std::vector<uint32_t> out;
    const uint64_t ours = tri.Triangulate(poly, out);
    i128 oursArea = 0;
    for (size_t i = 0; i < out.size(); i += 3) {
        const EarClipPoint &a = poly.points[out[i]], &b = poly.points[out[i + 1]], &c = poly.points[out[i + 2]];
        oursArea += i128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - i128(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
    }
    i128 cgalArea = 0;
    const uint64_t theirs = CgalTriangulate(poly, &cgalArea);
    if (ours != want || theirs != want || oursArea != area || cgalArea != area) {
        std::fprintf(stderr, "triangulations disagree: ours %llu, CGAL %llu, want %llu; areas %s\n",
                     (unsigned long long)ours, (unsigned long long)theirs, (unsigned long long)want,
                     oursArea == area ? (cgalArea == area ? "equal" : "CGAL differs") : "ours differs");
        std::abort();
    }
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

void BM_Cgal(benchmark::State& state, const EarClipPolygon& poly) {
    for (auto _ : state) benchmark::DoNotOptimize(CgalTriangulate(poly, nullptr));
}

const EarClipPolygon& Star() {
    static const EarClipPolygon p = Checked(StarWithHoles());
    return p;
}
const EarClipPolygon& Convex() {
    static const EarClipPolygon p = Checked(Convex64());
    return p;
}

void BM_EarClipStar(benchmark::State& s) { BM_EarClip(s, Star()); }
void BM_CgalStar(benchmark::State& s) { BM_Cgal(s, Star()); }
void BM_EarClipConvex64(benchmark::State& s) { BM_EarClip(s, Convex()); }
void BM_CgalConvex64(benchmark::State& s) { BM_Cgal(s, Convex()); }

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

}  // namespace

BENCHMARK(BM_EarClipStar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CgalStar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EarClipConvex64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CgalConvex64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildSphereSolid)->Unit(benchmark::kMicrosecond);
