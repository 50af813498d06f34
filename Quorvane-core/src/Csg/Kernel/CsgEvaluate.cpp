// The mesh boolean over convex solids: every surviving face is cut by the distinct planes of
// the evaluation until no plane crosses a fragment, each fragment is kept or dropped by its
// centroid, coincident duplicates are found through a welded-centroid chain, and the kept
// set goes to the face output.
#include <algorithm>
#include <cmath>

#include "Csg/Kernel/CsgEvaluate.h"

namespace Oskeldar::Quorvane {

// The f32 nearest 0.9999: the parallel threshold for planes and boundary faces.
static constexpr float kParallel = 0.9999f;

void VertexWelder::WeldAll(PolygonSoup& soup, std::vector<uint32_t>& ids) {
    size_t n = soup.positions.size() / 3;
    ids.resize(n);
    for (size_t v = 0; v < n; ++v) {
        float* p = &soup.positions[3 * v];
        uint32_t w = Weld(p);
        ids[v] = w;
        const float* r = Point(w);
        p[0] = r[0], p[1] = r[1], p[2] = r[2];
    }
}

namespace CsgKernel {

namespace {

float Dot3(const CsgPlane& p, const float* f) { return p.nx * f[0] + p.ny * f[1] + p.nz * f[2]; }

bool AllOutside(const CsgPlane& pl, const float* pos, size_t count, float tolerance) {
    for (size_t v = 0; v < count; ++v)
        if (!(PlaneDistance(pl, pos + 3 * v) > tolerance)) return false;
    return true;
}

bool SamePlane(const CsgPlane& a, const CsgPlane& b, float ePlane) {
    return a.nx * b.nx + a.ny * b.ny + a.nz * b.nz > kParallel && std::fabs(a.d - b.d) <= ePlane;
}

}  // namespace

float MaxAbsCoordinate(const CsgSolid& solid) {
    float m = 0;
    for (float v : solid.positions) m = std::max(m, std::fabs(v));
    return m;
}

bool SolidsSeparated(const CsgSolid& a, const CsgSolid& b, float tolerance) {
    auto oneWay = [&](const CsgSolid& x, const CsgSolid& y) {
        if (x.facePlanes.empty()) return false;
        if (y.positions.empty()) return true;
        for (const CsgPlane& pl : x.facePlanes)
            if (AllOutside(pl, y.positions.data(), y.positions.size() / 3, tolerance)) return true;
        return false;
    };
    return oneWay(a, b) || oneWay(b, a);
}

bool FaceOutsideSolid(const CsgSolid& solid, uint32_t face, const CsgSolid& receiver, float tolerance) {
    if (receiver.facePlanes.empty()) return false;
    uint32_t v0 = solid.faceOffsets[face], v1 = solid.faceOffsets[face + 1];
    if (v1 == v0) return true;
    for (const CsgPlane& pl : receiver.facePlanes)
        if (AllOutside(pl, solid.positions.data() + 3 * size_t(v0), v1 - v0, tolerance)) return true;
    return false;
}

bool ClassifyFragment(const float c[3], const float f[3], const std::vector<CsgConstraint>& constraints, float x,
                      const float* vertices, uint32_t vertexCount) {
    for (const CsgConstraint& con : constraints) {
        bool outside = false;
        const CsgPlane* remembered = nullptr;
        float best = -1;
        for (const CsgPlane& pl : con.solid->facePlanes) {
            float l = PlaneDistance(pl, c);
            float hi = l;
            if (std::fabs(Dot3(pl, f)) <= kParallel)
                for (uint32_t v = 0; v < vertexCount; ++v) hi = std::max(hi, PlaneDistance(pl, vertices + 3 * size_t(v)));
            if (l > x || hi > x) {
                outside = true;
                break;
            }
            if (l >= -x) {
                float a = std::fabs(Dot3(pl, f));
                if (a > best) best = a, remembered = &pl;
            }
        }
        if (outside) {
            if (con.inside) return false;
            continue;
        }
        if (remembered && best > kParallel) {
            float s = Dot3(*remembered, f);
            if (con.inside ? s < 0 : s > 0) return false;
            continue;
        }
        if (!con.inside) return false;
    }
    return true;
}

bool OnFaceOfSolid(const float c[3], const float f[3], const CsgSolid& solid, bool flip, float x,
                   const float* vertices, uint32_t vertexCount) {
    bool onFace = false;
    for (const CsgPlane& pl : solid.facePlanes) {
        const float l = PlaneDistance(pl, c), a = Dot3(pl, f);
        if (l > x) return false;
        if (std::fabs(a) <= kParallel) {
            for (uint32_t v = 0; v < vertexCount; ++v)
                if (PlaneDistance(pl, vertices + 3 * size_t(v)) > x) return false;
        } else if (l >= -x && (flip ? -a : a) > kParallel) {
            onFace = true;
        }
    }
    return onFace;
}

void SplitEdgesAtNeighbourVertices(PolygonSoup& soup, uint32_t first, float weld, float onLine, PolygonSoup& copy) {
    const uint32_t count = soup.PolygonCount();
    if (count - first < 2) return;
    const uint32_t v0 = soup.offsets[first], vEnd = soup.offsets[count];
    // Candidates by x, so each edge looks only at vertices within its x range; each with
    // its coordinates beside it, so the scan reads one array straight through.
    struct Candidate {
        float x, y, z;
        uint32_t v;
    };
    std::vector<Candidate> byX(vEnd - v0);
    for (uint32_t v = v0; v < vEnd; ++v) {
        const float* r = &soup.positions[3 * size_t(v)];
        byX[v - v0] = {r[0], r[1], r[2], v};
    }
    std::sort(byX.begin(), byX.end(), [](const Candidate& l, const Candidate& r) { return l.x < r.x; });
    copy.Reset();
    std::vector<std::pair<double, uint32_t>> inner;
    for (uint32_t k = first; k < count; ++k) {
        const uint32_t a = soup.offsets[k], b = soup.offsets[k + 1];
        for (uint32_t i = a; i < b; ++i) {
            const uint32_t j = i + 1 == b ? a : i + 1;
            copy.AppendVertex(&soup.positions[3 * size_t(i)], &soup.normals[3 * size_t(i)], &soup.uvs[2 * size_t(i)]);
            const float *p = &soup.positions[3 * size_t(i)], *q = &soup.positions[3 * size_t(j)];
            double e[3], len2 = 0;
            for (int c = 0; c < 3; ++c) e[c] = double(q[c]) - p[c], len2 += e[c] * e[c];
            if (len2 <= double(weld) * weld * 4) continue;
            const double len = std::sqrt(len2), w = weld / len;
            const float lo = std::min(p[0], q[0]) - onLine, hi = std::max(p[0], q[0]) + onLine;
            // A vertex the test below keeps lies within onLine of the edge, so within its
            // bounds widened by onLine; twice that, and more than any rounding, skips only
            // vertices it would reject.
            const double margin = 2.0 * double(onLine) + 1e-6 * (len + double(onLine));
            const double loY = std::min(p[1], q[1]) - margin, hiY = std::max(p[1], q[1]) + margin;
            const double loZ = std::min(p[2], q[2]) - margin, hiZ = std::max(p[2], q[2]) + margin;
            uint32_t from = 0, to = uint32_t(byX.size());
            while (from < to) {
                uint32_t mid = from + (to - from) / 2;
                if (byX[mid].x < lo) from = mid + 1;
                else to = mid;
            }
            // (t, vertex) of the other polygons' vertices strictly inside this edge.
            inner.clear();
            for (uint32_t c0 = from; c0 < byX.size() && byX[c0].x <= hi; ++c0) {
                const Candidate& cand = byX[c0];
                if (!(double(cand.y) >= loY && double(cand.y) <= hiY && double(cand.z) >= loZ && double(cand.z) <= hiZ))
                    continue;
                const uint32_t v = cand.v;
                if (v >= a && v < b) continue;
                const float* r = &soup.positions[3 * size_t(v)];
                double d[3], t = 0;
                for (int c = 0; c < 3; ++c) d[c] = double(r[c]) - p[c], t += d[c] * e[c];
                t /= len2;
                if (t <= w || t >= 1 - w) continue;
                double off2 = 0;
                for (int c = 0; c < 3; ++c) off2 += (d[c] - t * e[c]) * (d[c] - t * e[c]);
                if (off2 <= double(onLine) * onLine) inner.push_back({t, v});
            }
            std::sort(inner.begin(), inner.end());
            double last = -1;
            const float *ni = &soup.normals[3 * size_t(i)], *nj = &soup.normals[3 * size_t(j)];
            const float *ui = &soup.uvs[2 * size_t(i)], *uj = &soup.uvs[2 * size_t(j)];
            for (const auto& [t, v] : inner) {
                if (t - last <= w) continue;  // the same point from two neighbours
                last = t;
                // The neighbour's position, so the two weld; this polygon's own normal and uv.
                const float ft = float(t);
                float n[3], uv[2];
                for (int c = 0; c < 3; ++c) n[c] = ni[c] + (nj[c] - ni[c]) * ft;
                for (int c = 0; c < 2; ++c) uv[c] = ui[c] + (uj[c] - ui[c]) * ft;
                const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (l > 1e-6f)
                    for (float& c : n) c /= l;
                else
                    std::copy(ni, ni + 3, n);
                copy.AppendVertex(&soup.positions[3 * size_t(v)], n, uv);
            }
        }
        copy.ClosePolygon();
    }
    soup.positions.resize(3 * size_t(v0));
    soup.normals.resize(3 * size_t(v0));
    soup.uvs.resize(2 * size_t(v0));
    soup.offsets.resize(first + 1);
    soup.centroids.resize(3 * size_t(first));
    soup.radii.resize(first);
    for (uint32_t k = 0; k < copy.PolygonCount(); ++k) {
        for (uint32_t v = copy.offsets[k]; v < copy.offsets[k + 1]; ++v)
            soup.AppendVertex(&copy.positions[3 * size_t(v)], &copy.normals[3 * size_t(v)], &copy.uvs[2 * size_t(v)]);
        soup.ClosePolygon();
    }
}

void CollapseShortEdges(PolygonSoup& soup, std::vector<uint32_t>& ids, const VertexWelder& welder, float limit,
                        std::vector<uint32_t>& root) {
    root.resize(welder.Count());
    for (uint32_t i = 0; i < root.size(); ++i) root[i] = i;
    auto find = [&](uint32_t i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    bool merged = false;
    for (uint32_t k = 0; k < soup.PolygonCount(); ++k) {
        const uint32_t a = soup.offsets[k], b = soup.offsets[k + 1];
        for (uint32_t i = a; i < b; ++i) {
            const uint32_t j = i + 1 == b ? a : i + 1;
            const float *p = &soup.positions[3 * size_t(i)], *q = &soup.positions[3 * size_t(j)];
            float d2 = 0;
            for (int c = 0; c < 3; ++c) d2 += (p[c] - q[c]) * (p[c] - q[c]);
            if (d2 >= limit * limit) continue;
            const uint32_t x = find(ids[i]), y = find(ids[j]);
            if (x != y) root[std::max(x, y)] = std::min(x, y), merged = true;
        }
    }
    if (!merged) return;
    for (size_t v = 0; v < ids.size(); ++v) {
        ids[v] = find(ids[v]);
        const float* r = welder.Point(ids[v]);
        std::copy(r, r + 3, &soup.positions[3 * v]);
    }
}

CsgEvalStatus Evaluate(const CsgSolid& receiver, const CsgOperand* operands, uint32_t count,
                       const CsgEvalOptions& options, CsgKernelScratch& s, CsgMeshData& out) {
    out.Clear();
    if (receiver.FaceCount() < 4) return CsgEvalStatus::BadReceiver;
    s.Reset();
    for (uint32_t i = 0; i < count; ++i)
        if (operands[i].solid && operands[i].solid->FaceCount() > 0) s.liveOperands.push_back(i);
    std::stable_sort(s.liveOperands.begin(), s.liveOperands.end(),
                     [&](uint32_t a, uint32_t b) { return operands[a].orderKey < operands[b].orderKey; });
    float r = MaxAbsCoordinate(receiver);
    s.constraints.push_back({&receiver, 1});
    float D = r;
    for (uint32_t i : s.liveOperands) {
        const CsgOperand& op = operands[i];
        float o = MaxAbsCoordinate(*op.solid);
        float t = std::max(o, r);
        if (!std::isfinite(t)) t = 1;
        float tolerance = std::max(t, 1.0f) * 1e-5f;
        if (SolidsSeparated(receiver, *op.solid, tolerance)) {
            if (op.op == 1) return CsgEvalStatus::Empty;
            continue;
        }
        D = std::max(D, o);
        s.constraints.push_back({op.solid, uint8_t(op.op == 1 ? 1 : 0)});
        (op.op == 1 ? s.intersectOperands : s.subtractOperands).push_back(i);
    }
    float scale = std::isfinite(D) ? std::max(D, 1.0f) : 1.0f;
    float ePlane = scale * 1e-5f, eWeld = scale * 4e-5f;
    const float tol[4] = {ePlane, eWeld, eWeld, eWeld * eWeld};
    for (uint32_t ci = 0; ci < s.constraints.size(); ++ci) {
        const CsgSolid& solid = *s.constraints[ci].solid;
        for (uint32_t f = 0; f < solid.FaceCount(); ++f) {
            if (FaceOutsideSolid(solid, f, receiver, ePlane)) continue;
            const CsgPlane& pl = solid.facePlanes[f];
            // Planes a fraction of a degree apart with close offsets (the facets of a brush
            // pressed thin) can part by far more than the tolerance across the face: one
            // cuts for both only where the face's corners lie on it.
            const float* corners = solid.positions.data() + 3 * size_t(solid.faceOffsets[f]);
            const uint32_t cornerCount = solid.faceOffsets[f + 1] - solid.faceOffsets[f];
            auto cutsForFace = [&](const CsgPlane& cut) {
                if (!SamePlane(cut, pl, ePlane)) return false;
                for (uint32_t v = 0; v < cornerCount; ++v)
                    if (!(std::fabs(PlaneDistance(cut, corners + 3 * size_t(v))) <= ePlane)) return false;
                return true;
            };
            uint32_t j = 0;
            while (j < s.cutPlanes.size() && !cutsForFace(s.cutPlanes[j])) ++j;
            if (j == s.cutPlanes.size()) s.cutPlanes.push_back(pl);
            s.ownerPairs.push_back({j, ci});
        }
    }
    std::sort(s.ownerPairs.begin(), s.ownerPairs.end());
    s.planeOwners.offsets.assign(s.cutPlanes.size() + 1, 0);
    s.planeOwners.owners.clear();
    for (const auto& [plane, con] : s.ownerPairs) {
        ++s.planeOwners.offsets[plane + 1];
        s.planeOwners.owners.push_back(con);
    }
    for (size_t i = 0; i < s.cutPlanes.size(); ++i) s.planeOwners.offsets[i + 1] += s.planeOwners.offsets[i];
    s.centroidWelder.Reset(eWeld);
    s.faceSources.push_back({&receiver, 0, 0});
    for (uint32_t i : s.intersectOperands) s.faceSources.push_back({operands[i].solid, 1, 0});
    for (uint32_t i : s.subtractOperands) s.faceSources.push_back({operands[i].solid, 2, 1});
    CsgOutputSoup& o = s.output;
    uint32_t sourceFaces = 0;
    for (const CsgFaceSource& src : s.faceSources) {
        const CsgSolid& solid = *src.solid;
        for (uint32_t f = 0; f < solid.FaceCount(); ++f) {
            if (FaceOutsideSolid(solid, f, receiver, ePlane)) continue;
            CsgPlane m = solid.facePlanes[f];
            if (src.flip) m = {-m.nx, -m.ny, -m.nz, -m.d};
            const float mn[3] = {m.nx, m.ny, m.nz};
            s.work.Reset();
            uint32_t v0 = solid.faceOffsets[f], v1 = solid.faceOffsets[f + 1];
            for (uint32_t k = 0; k < v1 - v0; ++k) {
                uint32_t v = src.flip ? v1 - 1 - k : v0 + k;
                s.work.AppendVertex(&solid.positions[3 * size_t(v)], src.flip ? mn : &solid.normals[3 * size_t(v)],
                                    &solid.uvs[2 * size_t(v)]);
            }
            s.work.ClosePolygon();
            if (!s.work.Fragment(s.cutPlanes, s.constraints, ePlane, s.splitter, s.workStack, s.kept, &s.planeOwners)) {
                out.Clear();
                return CsgEvalStatus::TooComplex;
            }
            uint32_t firstNew = o.soup.PolygonCount();
            for (uint32_t k : s.kept) {
                uint32_t a = s.work.offsets[k], b = s.work.offsets[k + 1];
                if (b - a < 3) continue;
                const float* c = &s.work.centroids[3 * size_t(k)];
                const float* fv = &s.work.positions[3 * size_t(a)];
                if (!ClassifyFragment(c, mn, s.constraints, ePlane, fv, b - a)) continue;
                // Coincident faces with one facing survive once, from the earliest source:
                // their fragments are cut differently, so their centroids need not weld.
                bool covered = false;
                for (const CsgFaceSource* e = s.faceSources.data(); e != &src && !covered; ++e)
                    covered = OnFaceOfSolid(c, mn, *e->solid, e->flip != 0, ePlane, fv, b - a);
                if (covered) continue;
                uint32_t w = s.centroidWelder.Weld(c);
                if (w >= o.lastByCentroid.size()) o.lastByCentroid.resize(w + 1, CsgFaceEmitter::kNone);
                bool duplicate = false;
                for (uint32_t p = o.lastByCentroid[w]; p != CsgFaceEmitter::kNone && !duplicate; p = o.nextSameCentroid[p])
                    duplicate = SamePlane(o.polygonPlanes[p], m, ePlane);
                if (duplicate) continue;
                uint32_t id = o.soup.PolygonCount();
                o.nextSameCentroid.push_back(o.lastByCentroid[w]);
                o.lastByCentroid[w] = id;
                o.polygonPlanes.push_back(m);
                for (uint32_t v = a; v < b; ++v)
                    o.soup.AppendVertex(&s.work.positions[3 * size_t(v)], &s.work.normals[3 * size_t(v)],
                                        &s.work.uvs[2 * size_t(v)]);
                o.soup.ClosePolygon();
                o.polygonNormals.insert(o.polygonNormals.end(), mn, mn + 3);
                o.polygonRoles.push_back(src.role);
            }
            if (o.soup.PolygonCount() > firstNew) {
                o.faceFirstPolygon.push_back(firstNew);
                o.faceOutlineOffset.push_back(uint32_t(o.outlinePositions.size() / 3));
                uint32_t e = s.work.offsets[1];
                o.outlinePositions.insert(o.outlinePositions.end(), s.work.positions.begin(),
                                          s.work.positions.begin() + 3 * size_t(e));
                ++sourceFaces;
            }
        }
    }
    o.faceFirstPolygon.push_back(o.soup.PolygonCount());
    o.faceOutlineOffset.push_back(uint32_t(o.outlinePositions.size() / 3));
    // Faces cut apart meet where their neighbours were cut too, but a plane crossing their
    // shared edge at a grazing angle puts the two split points up to ~1e-4 apart along it.
    SplitEdgesAtNeighbourVertices(o.soup, 0, eWeld, ePlane, s.edgeSplitCopy);
    // One corner reached through two faces' cuts can land two weld distances apart; the
    // polygon holding both then has an edge no longer than that.
    s.vertexWelder.Reset(eWeld);
    s.vertexWelder.WeldAll(o.soup, o.vertexWelded);
    CollapseShortEdges(o.soup, o.vertexWelded, s.vertexWelder, 2 * eWeld, s.weldRoots);
    // Welding and collapsing move points onto their representatives, which can bring a
    // vertex onto a neighbour's edge that the first split missed: split once more, then
    // weld again (the new vertices sit exactly on representatives).
    SplitEdgesAtNeighbourVertices(o.soup, 0, eWeld, ePlane, s.edgeSplitCopy);
    s.vertexWelder.Reset(eWeld);
    s.vertexWelder.WeldAll(o.soup, o.vertexWelded);
    CollapseShortEdges(o.soup, o.vertexWelded, s.vertexWelder, 2 * eWeld, s.weldRoots);
    CsgFaceSet set;
    set.positions = o.soup.positions.data();
    set.normals = o.soup.normals.data();
    set.uvs = o.soup.uvs.data();
    set.weldedIds = o.vertexWelded.data();
    set.polygonOffsets = o.soup.offsets.data();
    set.polygonNormals = o.polygonNormals.data();
    set.polygonRoles = o.polygonRoles.data();
    set.faceFirstPolygon = o.faceFirstPolygon.data();
    set.faceOutlineOffset = o.faceOutlineOffset.data();
    set.outlinePositions = o.outlinePositions.data();
    set.sourceFaceCount = sourceFaces;
    set.weldedVertexCount = s.vertexWelder.Count();
    return s.emitter.Emit(set, tol, options, out);
}

}  // namespace CsgKernel
}  // namespace Oskeldar::Quorvane
