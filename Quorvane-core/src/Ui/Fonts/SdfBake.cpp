#include "Ui/Fonts/SdfBake.h"

#include "Host/FileUtils.h"
#include "Ui/Fonts/SfntCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

// The bake's own copy of stb_truetype, internal to this file. The packaged library stops
// the process on its internal asserts (a composite placed by matching points, a CFF index
// read out of order), which a hostile face reaches; every read it makes is checked
// against the buffer beforehand (SfntCheck) or by its own bounded cursors, so here an
// assert only marks a face it draws wrongly, never one it reads out of range.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#define STBTT_assert(x) ((void)0)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_truetype.h>
#include <xxhash.h>
#pragma GCC diagnostic pop

namespace Oskeldar::Quorvane::Ui::SdfBake {
namespace {

using std::to_string;

constexpr float kSdfBakeS88Min = -128.0f;
constexpr float kSdfBakeS88Max = 127.99609375f;

std::string Fixed6(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

uint16_t RangeFixed(float range) {
    float x = range * 256.0f + 0.5f;
    if (!(x > 0.0f)) return 0;
    if (x >= 65535.0f) return 65535;
    return uint16_t(x);
}

bool SdfBakeInS88(double v) { return v >= kSdfBakeS88Min && v <= kSdfBakeS88Max; }

uint32_t Quantize(int64_t value, int64_t size) {
    int64_t q = (value * 65535 + size / 2) / size;
    return uint32_t(std::min<int64_t>(q, 65535));
}

void ReleaseFields(std::vector<BakedGlyph>& records) {
    for (BakedGlyph& g : records) {
        if (!g.field) continue;
        if (g.stbField) stbtt_FreeSDF(g.field, nullptr);
        else std::free(g.field);
        g.field = nullptr;
    }
}

// Frees every record's texels and the face whatever the outcome of the bake.
struct BakeScope {
    std::vector<BakedGlyph>& records;
    ~BakeScope() { ReleaseFields(records); }
};

// stb_truetype's distance field reads the point before every line and curve, so an outline
// must open with a move, and it walks as many vertices as the shape says it has. TrueType
// contours always open with a move; a CFF shape must also hold the vertices the check counted.
bool ShapeAsCounted(const stbtt_fontinfo& info, const SfntCheck::Face& face, uint32_t glyph) {
    stbtt_vertex* v = nullptr;
    const int n = stbtt_GetGlyphShape(&info, int(glyph), &v);
    bool ok = n <= 0 || v[0].type == STBTT_vmove;
    if (face.cffLength) ok = ok && glyph < face.cffVertices.size() && uint32_t(std::max(n, 0)) == face.cffVertices[glyph];
    stbtt_FreeShape(&info, v);
    return ok;
}

// The distance field of one glyph, texel for texel the bytes stb_truetype's own field gives.
// That one takes, for every texel, each edge's candidate points (a line's end and foot, a
// curve's end and the roots of its distance cubic), keeps the nearest, and skips a curve
// whose box lies farther than the best so far; its winding walks every edge again. Here the
// candidates are computed with the same float operations, but only for edges whose box can
// still hold the nearest one (per 8x8 block, then per texel), and the winding of a row is
// solved once for the row. Skipping a curve changes stb_truetype's answer only when the
// nearest candidate is a curve's that its box test would have refused: such texels are
// walked again edge by edge in its order.
constexpr float kFieldFar = 999999.0f;  // stb_truetype's starting distance
constexpr int kFieldBlock = 8;
// Candidate points computed in float stray from their edge's box by a few units in the last
// place of the largest coordinate; the bound allows a hundred times that.
constexpr double kFieldSlack = 1e-5;

struct FieldEdge {
    bool curve = false;
    float x0 = 0, y0 = 0;  // the edge's own vertex, px, y down
    float x1 = 0, y1 = 0;  // line: the vertex before; curve: the control point
    float x2 = 0, y2 = 0;  // curve: the vertex before
    float inv = 0;         // line: 1 / length (0: no candidates); curve: 1 / |x0 - 2 x1 + x2|^2 (0: quadratic)
    float ax = 0, ay = 0, bx = 0, by = 0, k3 = 0, k2 = 0;  // curve terms that do not depend on the texel
    float bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;              // box
    int32_t index = 0;
};

// One edge the winding ray of a row crosses (or may: a curve's hits still depend on x).
struct RowCrossing {
    float xmin = 0;        // the texel's x must lie past this
    float at = 0;          // line: x of the crossing; curve: x of its first point
    float t1[2] = {}, t2[2] = {};
    int8_t dir[2] = {};
    int8_t hits = 0;       // -1: a line
};

struct FieldScratch {
    std::vector<FieldEdge> edges;
    std::vector<RowCrossing> row;
    std::vector<std::pair<double, int32_t>> block;  // box gap to the block, edge
    std::vector<double> gap2;
    std::vector<uint8_t> inside;  // per texel: the winding is not zero
};

inline void KeepNearer(float& best, float c) {
    if (c < best) best = c;
}

float LineNearest(const FieldEdge& e, float sx, float sy) {
    float best = INFINITY;
    float dist2 = (e.x0 - sx) * (e.x0 - sx) + (e.y0 - sy) * (e.y0 - sy);
    KeepNearer(best, (float)STBTT_sqrt(dist2));
    float dist = (float)STBTT_fabs((e.x1 - e.x0) * (e.y0 - sy) - (e.y1 - e.y0) * (e.x0 - sx)) * e.inv;
    float dx = e.x1 - e.x0, dy = e.y1 - e.y0;
    float px = e.x0 - sx, py = e.y0 - sy;
    float t = -(px * dx + py * dy) / (dx * dx + dy * dy);
    if (t >= 0.0f && t <= 1.0f) KeepNearer(best, dist);
    return best;
}

float CurveNearest(const FieldEdge& e, float sx, float sy) {
    float mx = e.x0 - sx, my = e.y0 - sy;
    float res[3] = {0.f, 0.f, 0.f};
    int num = 0;
    if (e.inv == 0.0) {
        float a = e.k3;
        float b = e.k2 + (mx * e.bx + my * e.by);
        float c = mx * e.ax + my * e.ay;
        if (a == 0.0) {
            if (b != 0.0) res[num++] = -c / b;
        } else {
            float discriminant = b * b - 4 * a * c;
            if (!(discriminant < 0)) {
                float root = (float)STBTT_sqrt(discriminant);
                res[0] = (-b - root) / (2 * a);
                res[1] = (-b + root) / (2 * a);
                num = 2;
            }
        }
    } else {
        float b = e.k3 * e.inv;
        float c = (e.k2 + (mx * e.bx + my * e.by)) * e.inv;
        float d = (mx * e.ax + my * e.ay) * e.inv;
        num = stbtt__solve_cubic(b, c, d, res);
    }
    float best = INFINITY;
    float dist2 = (e.x0 - sx) * (e.x0 - sx) + (e.y0 - sy) * (e.y0 - sy);
    KeepNearer(best, (float)STBTT_sqrt(dist2));
    for (int k = 0; k < num; ++k) {
        if (!(res[k] >= 0.0f && res[k] <= 1.0f)) continue;
        float t = res[k], it = 1.0f - t;
        float px = it * it * e.x0 + 2 * t * it * e.x1 + t * t * e.x2;
        float py = it * it * e.y0 + 2 * t * it * e.y1 + t * t * e.y2;
        dist2 = (px - sx) * (px - sx) + (py - sy) * (py - sy);
        KeepNearer(best, (float)STBTT_sqrt(dist2));
    }
    return best;
}

// stb_truetype's box test that lets a curve be solved at all.
bool CurveInReach(const FieldEdge& e, float sx, float sy, float m) {
    return sx > e.bx0 - m && sx < e.bx1 + m && sy > e.by0 - m && sy < e.by1 + m;
}

inline double BoxGap2(const FieldEdge& e, double lx, double ly, double hx, double hy) {
    double dx = 0, dy = 0;
    if (double(e.bx0) > hx) dx = double(e.bx0) - hx;
    else if (lx > double(e.bx1)) dx = lx - double(e.bx1);
    if (double(e.by0) > hy) dy = double(e.by0) - hy;
    else if (ly > double(e.by1)) dy = ly - double(e.by1);
    return dx * dx + dy * dy;
}

bool BeyondReach(double gap2, float best, double slack) {
    double r = double(best) + slack;
    return gap2 > r * r;
}

// A vertex pair (or a curve that is one) crossing the row's ray, as stb_truetype tests it.
void AddRowLine(std::vector<RowCrossing>& row, float y, const stbtt_vertex& a, const stbtt_vertex& b) {
    int x0 = (int)a.x, y0 = (int)a.y;
    int x1 = (int)b.x, y1 = (int)b.y;
    if (!(y > STBTT_min(y0, y1) && y < STBTT_max(y0, y1))) return;
    RowCrossing c;
    c.xmin = float(STBTT_min(x0, x1));
    c.at = (y - y0) / (y1 - y0) * (x1 - x0) + x0;
    c.dir[0] = int8_t((y0 < y1) ? 1 : -1);
    c.hits = -1;
    row.push_back(c);
}

void AddRowCurve(std::vector<RowCrossing>& row, float y, const stbtt_vertex& prev, const stbtt_vertex& v) {
    int x0 = (int)prev.x, y0 = (int)prev.y;
    int x1 = (int)v.cx, y1 = (int)v.cy;
    int x2 = (int)v.x, y2 = (int)v.y;
    int ax = STBTT_min(x0, STBTT_min(x1, x2)), ay = STBTT_min(y0, STBTT_min(y1, y2));
    int by = STBTT_max(y0, STBTT_max(y1, y2));
    if (!(y > ay && y < by)) return;
    float q0[2] = {(float)x0, (float)y0}, q1[2] = {(float)x1, (float)y1}, q2[2] = {(float)x2, (float)y2};
    if ((q0[0] == q1[0] && q0[1] == q1[1]) || (q1[0] == q2[0] && q1[1] == q2[1])) {
        AddRowLine(row, y, prev, v);
        return;
    }
    // The ray runs along +x from (x, y); its intersections depend on y alone, the hit's side on x.
    const float ray[2] = {1, 0};
    float q0perp = q0[1] * ray[0] - q0[0] * ray[1];
    float q1perp = q1[1] * ray[0] - q1[0] * ray[1];
    float q2perp = q2[1] * ray[0] - q2[0] * ray[1];
    float roperp = y * ray[0] - 1.0f * ray[1];
    float a = q0perp - 2 * q1perp + q2perp;
    float b = q1perp - q0perp;
    float c = q0perp - roperp;
    float s0 = 0., s1 = 0.;
    int num = 0;
    if (a != 0.0) {
        float discr = b * b - a * c;
        if (discr > 0.0) {
            float rcpna = -1 / a;
            float d = (float)STBTT_sqrt(discr);
            s0 = (b + d) * rcpna;
            s1 = (b - d) * rcpna;
            if (s0 >= 0.0 && s0 <= 1.0) num = 1;
            if (d > 0.0 && s1 >= 0.0 && s1 <= 1.0) {
                if (num == 0) s0 = s1;
                ++num;
            }
        }
    } else {
        s0 = c / (-2 * b);
        if (s0 >= 0.0 && s0 <= 1.0) num = 1;
    }
    if (num == 0) return;
    float q10d = q1[0] - q0[0], q20d = q2[0] - q0[0];
    RowCrossing r;
    r.xmin = float(ax);
    r.at = q0[0];
    r.hits = int8_t(num);
    const float ss[2] = {s0, s1};
    for (int k = 0; k < num; ++k) {
        r.t1[k] = ss[k] * (2.0f - 2.0f * ss[k]) * q10d;
        r.t2[k] = ss[k] * ss[k] * q20d;
        r.dir[k] = int8_t((a * ss[k] + b) < 0 ? -1 : 1);
    }
    row.push_back(r);
}

int RowWinding(const std::vector<RowCrossing>& row, float x, uint64_t& tests) {
    int winding = 0;
    tests += row.size();
    for (const RowCrossing& c : row) {
        if (!(x > c.xmin)) continue;
        if (c.hits < 0) {
            if (c.at < x) winding += c.dir[0];
            continue;
        }
        for (int k = 0; k < c.hits; ++k)
            if ((c.at - x) + c.t1[k] + c.t2[k] < 0) winding += c.dir[k];
    }
    return winding;
}

// Null with the box left at zero for an empty glyph, as stb_truetype's field.
uint8_t* PrunedField(const stbtt_fontinfo& info, float scale, int glyph, int padding, float pixelDistScale, int& w, int& h,
                     int& xoff, int& yoff, FieldScratch& scratch, SdfFieldWork& work) {
    if (scale == 0) return nullptr;
    int ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBitmapBoxSubpixel(&info, glyph, scale, scale, 0.0f, 0.0f, &ix0, &iy0, &ix1, &iy1);
    if (ix0 == ix1 || iy0 == iy1) return nullptr;
    stbtt_vertex* verts = nullptr;
    const int n = stbtt_GetGlyphShape(&info, glyph, &verts);
    if (n > 0 && verts[0].type != STBTT_vmove) {
        // stb_truetype reads before the first vertex here; its own field gives what it gives.
        stbtt_FreeShape(&info, verts);
        return stbtt_GetGlyphSDF(&info, scale, glyph, padding, kOnEdge, pixelDistScale, &w, &h, &xoff, &yoff);
    }
    ix0 -= padding;
    iy0 -= padding;
    ix1 += padding;
    iy1 += padding;
    w = ix1 - ix0;
    h = iy1 - iy0;
    xoff = ix0;
    yoff = iy0;
    auto* data = static_cast<uint8_t*>(STBTT_malloc(size_t(w) * size_t(h), info.userdata));
    if (!data) {
        stbtt_FreeShape(&info, verts);
        return nullptr;
    }
    const float scaleX = scale, scaleY = -scale;

    std::vector<FieldEdge>& edges = scratch.edges;
    edges.clear();
    float reach = 0;
    for (int i = 1; i < n; ++i) {
        const stbtt_vertex& v = verts[i];
        const stbtt_vertex& p = verts[i - 1];
        FieldEdge e;
        e.index = i;
        e.x0 = v.x * scaleX;
        e.y0 = v.y * scaleY;
        if (v.type == STBTT_vline) {
            e.x1 = p.x * scaleX;
            e.y1 = p.y * scaleY;
            float dist = (float)STBTT_sqrt((e.x1 - e.x0) * (e.x1 - e.x0) + (e.y1 - e.y0) * (e.y1 - e.y0));
            e.inv = (dist == 0) ? 0.0f : 1.0f / dist;
            if (e.inv == 0.0f) continue;  // a point: stb_truetype takes nothing from it
            e.bx0 = STBTT_min(e.x0, e.x1);
            e.by0 = STBTT_min(e.y0, e.y1);
            e.bx1 = STBTT_max(e.x0, e.x1);
            e.by1 = STBTT_max(e.y0, e.y1);
        } else if (v.type == STBTT_vcurve) {
            e.curve = true;
            e.x2 = p.x * scaleX;
            e.y2 = p.y * scaleY;
            e.x1 = v.cx * scaleX;
            e.y1 = v.cy * scaleY;
            float bx = e.x0 - 2 * e.x1 + e.x2, by = e.y0 - 2 * e.y1 + e.y2;
            float len2 = bx * bx + by * by;
            e.inv = len2 != 0.0f ? 1.0f / (bx * bx + by * by) : 0.0f;
            e.ax = e.x1 - e.x0;
            e.ay = e.y1 - e.y0;
            e.bx = bx;
            e.by = by;
            e.k3 = 3 * (e.ax * e.bx + e.ay * e.by);
            e.k2 = 2 * (e.ax * e.ax + e.ay * e.ay);
            e.bx0 = STBTT_min(STBTT_min(e.x0, e.x1), e.x2);
            e.by0 = STBTT_min(STBTT_min(e.y0, e.y1), e.y2);
            e.bx1 = STBTT_max(STBTT_max(e.x0, e.x1), e.x2);
            e.by1 = STBTT_max(STBTT_max(e.y0, e.y1), e.y2);
        } else {
            continue;  // moves, and cubics, which stb_truetype's field leaves out
        }
        for (float c : {e.x0, e.y0, e.x1, e.y1, e.x2, e.y2}) reach = std::max(reach, std::fabs(c));
        edges.push_back(e);
    }
    for (int c : {ix0, iy0, ix1, iy1}) reach = std::max(reach, std::fabs(float(c)) + 1.0f);
    const double slack = kFieldSlack * (1.0 + double(reach));
    // Past this distance a texel's byte is 0 outside and 255 inside whatever the distance is.
    const float saturated = float((std::max(kOnEdge, 255 - kOnEdge) + 1) / double(pixelDistScale));

    std::vector<std::pair<double, int32_t>>& block = scratch.block;
    std::vector<double>& gap2 = scratch.gap2;
    std::vector<RowCrossing>& row = scratch.row;
    std::vector<uint8_t>& inside = scratch.inside;
    inside.assign(size_t(w) * size_t(h), 0);
    for (int y = iy0; y < iy1; ++y) {
        const float sy = (float)y + 0.5f;
        float yg = sy / scaleY;
        // stb_truetype keeps the ray off the shape's vertices.
        float yFrac = (float)STBTT_fmod(yg, 1.0f);
        if (yFrac < 0.01f) yg += 0.01f;
        else if (yFrac > 0.99f) yg -= 0.01f;
        row.clear();
        for (int i = 0; i < n; ++i) {
            if (verts[i].type == STBTT_vline) AddRowLine(row, yg, verts[i - 1], verts[i]);
            else if (verts[i].type == STBTT_vcurve) AddRowCurve(row, yg, verts[i - 1], verts[i]);
        }
        for (int x = ix0; x < ix1; ++x)
            inside[size_t(y - iy0) * size_t(w) + size_t(x - ix0)] =
                RowWinding(row, ((float)x + 0.5f) / scaleX, work.crossings) != 0;
    }
    for (int by = iy0; by < iy1; by += kFieldBlock) {
        const int byEnd = std::min(by + kFieldBlock, iy1);
        for (int bx = ix0; bx < ix1; bx += kFieldBlock) {
            const int bxEnd = std::min(bx + kFieldBlock, ix1);
            // The block's texel centres; every texel's nearest candidate is no farther than
            // the farthest centre from any edge's own vertex.
            const double lx = bx + 0.5, hx = bxEnd - 0.5, ly = by + 0.5, hy = byEnd - 0.5;
            double ub = kFieldFar;
            for (const FieldEdge& e : edges) {
                double dx = std::max(std::fabs(e.x0 - lx), std::fabs(e.x0 - hx));
                double dy = std::max(std::fabs(e.y0 - ly), std::fabs(e.y0 - hy));
                ub = std::min(ub, std::sqrt(dx * dx + dy * dy));
            }
            const double keep = ub + 2.0 * slack;
            // Nearest boxes first, so that a texel stops at the first box past its bound.
            block.clear();
            for (size_t k = 0; k < edges.size(); ++k) {
                const double g2 = BoxGap2(edges[k], lx, ly, hx, hy);
                if (g2 <= keep * keep) block.emplace_back(std::sqrt(g2), int32_t(k));
            }
            std::sort(block.begin(), block.end());
            work.edgeTests += edges.size();
            const bool blockSaturated = block.empty() || block[0].first - slack > double(saturated);
            gap2.resize(block.size());
            for (int y = by; y < byEnd; ++y) {
                const float sy = (float)y + 0.5f;
                int hint = -1;
                for (int x = bx; x < bxEnd; ++x) {
                    const float sx = (float)x + 0.5f;
                    const size_t at = size_t(y - iy0) * size_t(w) + size_t(x - ix0);
                    const bool in = inside[at] != 0;
                    uint8_t& out = data[at];
                    ++work.texels;
                    if (blockSaturated) {
                        out = in ? 255 : 0;
                        continue;
                    }
                    // Every edge's own vertex is one of its candidates, so the nearest of
                    // them bounds the answer before any curve is solved.
                    // Every edge's own vertex is one of its candidates and lies in its box, so
                    // the vertices of the nearer boxes bound the answer before any curve is solved.
                    float endD2 = INFINITY;
                    double near2 = INFINITY;
                    size_t measured = 0;
                    for (; measured < block.size(); ++measured) {
                        if (block[measured].first > std::min(double(std::sqrt(endD2)), double(saturated)) + slack) break;
                        const FieldEdge& e = edges[size_t(block[measured].second)];
                        KeepNearer(endD2, (e.x0 - sx) * (e.x0 - sx) + (e.y0 - sy) * (e.y0 - sy));
                        gap2[measured] = BoxGap2(e, sx, sy, sx, sy);
                        near2 = std::min(near2, gap2[measured]);
                    }
                    work.edgeTests += measured;
                    if (measured < block.size()) near2 = std::min(near2, block[measured].first * block[measured].first);
                    if (std::sqrt(near2) - slack > double(saturated)) {
                        out = in ? 255 : 0;
                        continue;
                    }
                    float best = kFieldFar;
                    bool settled = true;  // a nearest candidate stb_truetype also reaches
                    auto consider = [&](int k) {
                        const FieldEdge& e = edges[size_t(block[size_t(k)].second)];
                        ++work.edgeDistances;
                        const float c = e.curve ? CurveNearest(e, sx, sy) : LineNearest(e, sx, sy);
                        if (c < best) {
                            best = c;
                            hint = k;
                            settled = !e.curve || CurveInReach(e, sx, sy, c);
                        } else if (c == best && !settled) {
                            settled = !e.curve || CurveInReach(e, sx, sy, c);
                        }
                    };
                    const float bound = std::min({kFieldFar, (float)STBTT_sqrt(endD2), saturated});
                    const int first = hint;
                    if (first >= 0) consider(first);
                    for (int k = 0; k < int(block.size()); ++k) {
                        if (block[size_t(k)].first - slack > double(std::min(best, bound))) break;
                        if (size_t(k) >= measured) {
                            gap2[size_t(k)] = BoxGap2(edges[size_t(block[size_t(k)].second)], sx, sy, sx, sy);
                            ++work.edgeTests;
                        }
                        if (k != first && !BeyondReach(gap2[size_t(k)], std::min(best, bound), slack)) consider(k);
                    }
                    if (!(best < saturated)) {
                        out = in ? 255 : 0;
                        continue;
                    }
                    if (!settled) {
                        // Walk every edge in stb_truetype's order with its box test.
                        ++work.fallbackTexels;
                        best = kFieldFar;
                        for (const FieldEdge& e : edges) {
                            ++work.edgeTests;
                            if (BeyondReach(BoxGap2(e, sx, sy, sx, sy), best, slack)) continue;
                            if (e.curve && !CurveInReach(e, sx, sy, best)) continue;
                            ++work.edgeDistances;
                            KeepNearer(best, e.curve ? CurveNearest(e, sx, sy) : LineNearest(e, sx, sy));
                        }
                    }
                    float m = in ? best : -best;
                    float val = kOnEdge + pixelDistScale * m;
                    if (val < 0) val = 0;
                    else if (val > 255) val = 255;
                    out = (unsigned char)val;
                }
            }
        }
    }
    stbtt_FreeShape(&info, verts);
    return data;
}

// Fields rendered in this process, by the face's bytes, the glyph and what shapes a field.
// A face grown by a few code points, or a fallback face baked again with more, then
// searches only its new glyphs.
struct FieldKey {
    XXH128_hash_t bytes{};
    uint64_t size = 0;
    uint32_t glyph = 0, scaleBits = 0, rangeBits = 0;
    uint8_t padding = 0, perTexel = 0;
    bool operator<(const FieldKey& o) const {
        return std::tie(bytes.high64, bytes.low64, size, glyph, scaleBits, rangeBits, padding, perTexel) <
               std::tie(o.bytes.high64, o.bytes.low64, o.size, o.glyph, o.scaleBits, o.rangeBits, o.padding, o.perTexel);
    }
};

struct KeptField {
    int32_t width = 0, height = 0, left = 0, top = 0;
    std::vector<uint8_t> texels;
};

struct FieldStore {
    std::mutex lock;
    std::map<FieldKey, KeptField> fields;
    size_t bytes = 0;
};

FieldStore& Fields() {
    static FieldStore store;
    return store;
}

// What the store may hold before it starts over: a few thousand glyphs at the run-time size.
constexpr size_t kKeptFieldBytes = 16u << 20;

uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool TakeKeptField(const FieldKey& key, BakedGlyph& g) {
    FieldStore& store = Fields();
    std::lock_guard<std::mutex> hold(store.lock);
    auto it = store.fields.find(key);
    if (it == store.fields.end()) return false;
    const KeptField& k = it->second;
    auto* f = static_cast<uint8_t*>(std::malloc(std::max<size_t>(k.texels.size(), 1)));
    if (!f) return false;
    if (!k.texels.empty()) std::memcpy(f, k.texels.data(), k.texels.size());
    g.field = f;
    g.stbField = false;
    g.width = k.width;
    g.height = k.height;
    g.left = k.left;
    g.top = k.top;
    return true;
}

void KeepField(const FieldKey& key, const BakedGlyph& g) {
    FieldStore& store = Fields();
    const size_t n = size_t(g.width) * size_t(g.height);
    std::lock_guard<std::mutex> hold(store.lock);
    if (store.bytes + n > kKeptFieldBytes) {
        store.fields.clear();
        store.bytes = 0;
    }
    KeptField k{g.width, g.height, g.left, g.top, std::vector<uint8_t>(g.field, g.field + n)};
    if (store.fields.emplace(key, std::move(k)).second) store.bytes += n;
}

bool RenderGlyph(const stbtt_fontinfo& info, const SfntCheck::Face& face, float scale, const SdfBakeSettings& s,
                 BakedGlyph& g, bool forceField, FieldScratch& scratch, SdfFieldWork& work, std::string& error,
                 const FieldKey* kept) {
    bool wanted = forceField || s.wantedCodepoints.empty() ||
                  std::binary_search(s.wantedCodepoints.begin(), s.wantedCodepoints.end(), g.codepoint);
    if (wanted && kept && TakeKeptField(*kept, g)) {
        ++work.reusedFields;
        return true;
    }
    if (wanted) {
        if (info.cff.size > 0 && !ShapeAsCounted(info, face, g.glyphIndex)) {
            error = "glyph " + to_string(g.glyphIndex) + "'s outline is not the one its charstring was checked to draw";
            return false;
        }
        int w = 0, h = 0, xo = 0, yo = 0;
        const float pixelDistScale = 255.0f / s.distanceRange;
        unsigned char* f = s.perTexelSearch ? stbtt_GetGlyphSDF(&info, scale, int(g.glyphIndex), s.sdfPadding, kOnEdge,
                                                                pixelDistScale, &w, &h, &xo, &yo)
                                            : PrunedField(info, scale, int(g.glyphIndex), s.sdfPadding, pixelDistScale, w, h,
                                                          xo, yo, scratch, work);
        if (f) {
            g.field = f;
            g.stbField = true;
            g.width = w;
            g.height = h;
            g.left = xo;
            g.top = yo;
            if (kept) KeepField(*kept, g);
        }
        return true;
    }
    int x0, y0, x1, y1;
    if (scale == 0.0f) return true;
    stbtt_GetGlyphBitmapBox(&info, int(g.glyphIndex), scale, scale, &x0, &y0, &x1, &y1);
    if (x0 == x1 || y0 == y1) return true;
    int p = s.sdfPadding;
    g.left = x0 - p;
    g.top = y0 - p;
    g.width = x1 - x0 + 2 * p;
    g.height = y1 - y0 + 2 * p;
    return true;
}

// A cmap may name glyphs the face does not have; those code points count as absent.
int FindGlyph(const stbtt_fontinfo& info, const SfntCheck::Face& face, uint32_t cp) {
    int glyph = stbtt_FindGlyphIndex(&info, int(cp));
    return glyph > 0 && uint32_t(glyph) < face.numGlyphs ? glyph : 0;
}

// stb_truetype converts the scaled glyph box to int and allocates its area; a box the 8.8
// metrics would refuse anyway is refused before either happens.
bool BoxFits(const stbtt_fontinfo& info, float scale, const SdfBakeSettings& s, const BakedGlyph& g, std::string& error) {
    constexpr double kFar = 1024.0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!stbtt_GetGlyphBox(&info, int(g.glyphIndex), &x0, &y0, &x1, &y1)) return true;
    for (int v : {x0, y0, x1, y1})
        if (std::fabs(double(v) * scale) > kFar) {
            BakedGlyph far = g;
            far.left = int32_t(kFar) * 2;
            return SdfBake::CheckGlyphMetrics(far, error);
        }
    return true;
}

// stb_truetype sizes its CFF cursors as if the table ran on for 512 MiB; each is cut back
// to the table so that no charstring or subroutine read leaves it.
void BoundCffCursors(stbtt_fontinfo& info, const uint8_t* table, uint32_t length) {
    const uint8_t* end = table + length;
    info.cff.size = int(length);
    for (stbtt__buf* b : {&info.charstrings, &info.gsubrs, &info.subrs, &info.fontdicts, &info.fdselect}) {
        if (!b->data || b->size <= 0) continue;
        if (b->data < table || b->data > end) {
            b->size = 0;
            continue;
        }
        b->size = int(std::min<int64_t>(b->size, end - b->data));
        b->cursor = std::min(b->cursor, b->size);
    }
}

float RectDistance(float px, float py, float l, float t, float r, float b) {
    float ex = std::max(px - r, l - px);
    float ey = std::max(py - b, t - py);
    if (ex > 0.0f || ey > 0.0f) {
        float a = std::max(ex, 0.0f), c = std::max(ey, 0.0f);
        return std::sqrt(a * a + c * c);
    }
    return std::max(ex, ey);
}

}  // namespace

std::string BakeKey(const SdfBakeSettings& s) {
    ParsedCharset parsed;
    std::string err;
    std::string charset = FontLoad::ParseCharset(s.charset, parsed, err) ? parsed.text : s.charset;
    std::string key = "qvfont2;px=" + to_string(s.bakePx) + ";pad=" + to_string(s.sdfPadding) +
                      ";range=" + to_string(RangeFixed(s.distanceRange)) + ";page=" + to_string(s.atlasWidth) +
                      ";edge=" + to_string(kOnEdge) + ";gutter=" + to_string(kGutter) + ";packer=shelf1" +
                      ";charset=" + charset;
    if (s.emScale) key += ";em=1";
    return key;
}

bool CheckRangeAgainstPadding(const SdfBakeSettings& s, std::string& error) {
    if (s.distanceRange <= 2.0f * s.sdfPadding + 0.001f) return true;
    error = "sdfPadding " + to_string(s.sdfPadding) + " covers only " + Fixed6(2.0 * s.sdfPadding) +
            " px, less than the requested distanceRange " + Fixed6(s.distanceRange) +
            " -- raise the padding or lower the range";
    return false;
}

std::vector<uint32_t> ExpandCharset(const ParsedCharset& charset) {
    std::vector<uint32_t> cps;
    for (const auto& [lo, hi] : charset.ranges)
        for (uint64_t c = lo; c <= hi; ++c) cps.push_back(uint32_t(c));
    return cps;
}

bool CheckGlyphMetrics(const BakedGlyph& g, std::string& error) {
    if (SdfBakeInS88(g.advance) && SdfBakeInS88(g.left) && SdfBakeInS88(g.top) && SdfBakeInS88(double(g.left) + g.width) &&
        SdfBakeInS88(double(g.top) + g.height))
        return true;
    error = "glyph U+" + FontLoad::HexDigits(g.codepoint) +
            " has metrics outside the container's 8.8 fixed range -- the bake size is too large";
    return false;
}

bool PackShelves(std::vector<BakedGlyph>& records, int W, int& height, std::string& error, bool includeBoxOnly) {
    int x = 1, y = 1, shelf = 0;
    for (BakedGlyph& g : records) {
        if (g.width < 1 || g.height < 1) continue;
        if (!g.field && !includeBoxOnly) continue;
        if (W < g.width + 2) {
            error = "glyph U+" + FontLoad::HexDigits(g.codepoint) + " is " + to_string(g.width) + " px wide, wider than the " +
                    to_string(W) + " px atlas page";
            return false;
        }
        if (x + g.width + 1 > W) {
            x = 1;
            y = y + shelf + 1;
            shelf = 0;
        }
        g.x = x;
        g.y = y;
        shelf = std::max(shelf, g.height);
        x += g.width + 1;
    }
    int64_t h = int64_t(y) + shelf + 1;
    h = (h + 3) / 4 * 4;
    height = int(h);
    if (h > kMaxAtlasSide) {
        error = "the packed atlas needs " + to_string(h) + " rows, over the " + to_string(kMaxAtlasSide) + " cap";
        return false;
    }
    return true;
}

namespace {
bool PackDoubling(std::vector<BakedGlyph>& records, int startWidth, int& width, int& height, std::string& error,
                  bool includeBoxOnly) {
    int w = startWidth;
    for (;;) {
        int h = 0;
        if (PackShelves(records, w, h, error, includeBoxOnly)) {
            width = w;
            height = h;
            return true;
        }
        if (h <= kMaxAtlasSide) return false;  // a cell wider than the page: doubling is no help
        if (w * 2 > kMaxAtlasSide) return false;
        w *= 2;
    }
}
}  // namespace

bool PackGrowing(std::vector<BakedGlyph>& records, int startWidth, int& width, int& height, std::string& error) {
    return PackDoubling(records, startWidth, width, height, error, false);
}

bool PackWanted(std::vector<BakedGlyph>& records, int startWidth, std::vector<float>& exactUvs, int& width, int& height,
                std::string& error) {
    int fw = 0, fh = 0;
    if (!PackDoubling(records, startWidth, fw, fh, error, true)) return false;
    std::vector<std::pair<int32_t, int32_t>> full(records.size());
    for (size_t i = 0; i < records.size(); ++i) full[i] = {records[i].x, records[i].y};
    if (!PackGrowing(records, startWidth, width, height, error)) return false;
    exactUvs.assign(records.size() * 4, 0.0f);
    const double W = width, H = height;
    for (size_t j = 0; j < records.size(); ++j) {
        const BakedGlyph& g = records[j];
        if (!g.field || g.width < 1 || g.height < 1) continue;
        auto [fx, fy] = full[j];
        auto edge = [](int64_t fv, int64_t n, int64_t real) {
            float q = float(Quantize(fv, n)) / 65535.0f;
            return double(q) * double(n) - double(fv) + double(real);
        };
        exactUvs[4 * j + 0] = float(edge(fx, fw, g.x) / W);
        exactUvs[4 * j + 1] = float(edge(fy, fh, g.y) / H);
        exactUvs[4 * j + 2] = float(edge(fx + g.width, fw, g.x + g.width) / W);
        exactUvs[4 * j + 3] = float(edge(fy + g.height, fh, g.y + g.height) / H);
    }
    return true;
}

bool SynthesizeReplacement(BakedGlyph& g, float ascenderPx, const SdfBakeSettings& s) {
    const float P = s.sdfPadding;
    const float H = std::max(0.68f * ascenderPx, 4.0f);
    const float W = std::max(0.62f * H, 3.0f);
    const float T = std::max(0.1f * H, 1.0f);
    // A face's ascender can claim any height; a box the 8.8 metrics cannot hold is not drawn.
    if (!(H <= 1024.0f)) {
        g.width = g.height = 0;
        g.left = g.top = 0;
        return false;
    }
    const int wi = int(W), hi = int(H);
    g.glyphIndex = 0;
    g.width = 2 * s.sdfPadding + wi;
    g.height = 2 * s.sdfPadding + hi;
    g.left = -int(s.sdfPadding);
    g.top = -(hi + int(s.sdfPadding));
    g.advance = W + 2.0f * T;
    auto* f = static_cast<uint8_t*>(std::malloc(size_t(g.width) * size_t(g.height)));
    if (!f) {
        g.width = g.height = 0;
        g.left = g.top = 0;
        return false;
    }
    const float scale = 255.0f / s.distanceRange;
    for (int row = 0; row < g.height; ++row)
        for (int col = 0; col < g.width; ++col) {
            float px = col + 0.5f, py = row + 0.5f;
            float o = RectDistance(px, py, P, P, P + W, P + H);
            float i = RectDistance(px, py, P + T, P + T, P + W - T, P + H - T);
            float v = 128.0f + scale * std::min(i, -o);
            f[size_t(row) * g.width + col] = uint8_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
        }
    g.field = f;
    g.stbField = false;
    return true;
}

namespace {

bool BakeOpened(const uint8_t* data, uint64_t size, const SdfBakeSettings& s, SdfBakeResult& result, std::string& error,
                const stbtt_fontinfo* openedInfo, const SfntCheck::Face* openedFace) {
    result = SdfBakeResult{};
    if (!data || size == 0) {
        error = "empty font buffer";
        return false;
    }
    if (s.bakePx == 0) {
        error = "bakePx 0";
        return false;
    }
    if (!(s.distanceRange > 0.0f)) {
        error = "distanceRange must be positive";
        return false;
    }
    if (!CheckRangeAgainstPadding(s, error)) return false;
    if (!FontLoad::ParseCharset(s.charset, result.parsedCharset, error)) return false;

    stbtt_fontinfo info;
    SfntCheck::Face checked;
    if (openedInfo && openedFace) {
        info = *openedInfo;
    } else {
        std::string why;
        if (!SfntCheck::Check(data, size, checked, why) || !stbtt_InitFont(&info, data, int(checked.faceOffset))) {
            error = "stb_truetype could not parse the font";
            return false;
        }
        if (checked.cffLength) BoundCffCursors(info, data + checked.cffOffset, checked.cffLength);
    }
    const SfntCheck::Face& face = openedFace ? *openedFace : checked;
    for (uint32_t id : s.extraGlyphIds)
        if (id >= face.numGlyphs) {
            error = "extra glyph " + to_string(id) + " is past the face's " + to_string(face.numGlyphs) + " glyphs";
            return false;
        }
    const float scale = s.emScale ? stbtt_ScaleForMappingEmToPixels(&info, s.bakePx) : stbtt_ScaleForPixelHeight(&info, s.bakePx);
    if (!std::isfinite(scale) || !(scale > 0.0f)) {
        error = "stb_truetype could not parse the font";
        return false;
    }
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);

    std::vector<uint32_t> cps = ExpandCharset(result.parsedCharset);
    if (s.probeKerning && cps.size() > kKerningProbeCap) {
        error = "charset selects " + to_string(cps.size()) + " codepoints, past the " + to_string(kKerningProbeCap) +
                " cap the pairwise kerning probe can serve -- teach the cook the kern-table walk before raising it";
        return false;
    }
    std::vector<BakedGlyph> records;
    BakeScope scope{records};
    FieldScratch scratch;
    records.reserve(cps.size() + s.extraGlyphIds.size() + 1);
    FieldKey kept;
    if (s.reuseFields) {
        kept.bytes = XXH3_128bits(data, size_t(size));
        kept.size = size;
        kept.scaleBits = FloatBits(scale);
        kept.rangeBits = FloatBits(s.distanceRange);
        kept.padding = s.sdfPadding;
        kept.perTexel = s.perTexelSearch ? 1 : 0;
    }
    auto addGlyph = [&](uint32_t cp, int glyph, bool force) {
        BakedGlyph g;
        g.codepoint = cp;
        g.glyphIndex = uint32_t(glyph);
        int adv = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&info, glyph, &adv, &lsb);
        g.advance = float(adv) * scale;
        if (!BoxFits(info, scale, s, g, error)) return false;
        kept.glyph = uint32_t(glyph);
        if (!RenderGlyph(info, face, scale, s, g, force, scratch, result.work, error, s.reuseFields ? &kept : nullptr))
            return false;
        records.push_back(g);
        return true;
    };
    bool haveReplacement = false;
    for (uint32_t cp : cps) {
        int glyph = FindGlyph(info, face, cp);
        if (glyph == 0) continue;
        if (!addGlyph(cp, glyph, false)) return false;
        if (cp == 0xFFFD) haveReplacement = true;
    }
    for (uint32_t id : s.extraGlyphIds)
        if (!addGlyph(s.extraCodepointBase + id, int(id), false)) return false;
    if (records.empty()) {
        error = "the font carries none of the charset's codepoints";
        return false;
    }
    if (!haveReplacement) {
        int glyph = FindGlyph(info, face, 0xFFFD);
        if (glyph != 0) {
            if (!addGlyph(0xFFFD, glyph, true)) return false;
        } else {
            BakedGlyph g;
            g.codepoint = 0xFFFD;
            SynthesizeReplacement(g, float(ascent) * scale, s);
            records.push_back(g);
        }
        if (!records.back().field) {
            error = "could not produce a U+FFFD replacement glyph";
            return false;
        }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const BakedGlyph& a, const BakedGlyph& b) { return a.codepoint < b.codepoint; });
    for (const BakedGlyph& g : records)
        if (!CheckGlyphMetrics(g, error)) return false;

    int width = 0, height = 0;
    bool packed = s.wantedCodepoints.empty() ? PackGrowing(records, s.atlasWidth, width, height, error)
                                             : PackWanted(records, s.atlasWidth, result.exactUvs, width, height, error);
    if (!packed) return false;

    result.pixels.assign(size_t(width) * size_t(height), 0);
    for (const BakedGlyph& g : records) {
        if (!g.field || g.width < 1 || g.height < 1) continue;
        for (int r = 0; r < g.height; ++r)
            std::memcpy(&result.pixels[size_t(g.y + r) * width + g.x], g.field + size_t(r) * g.width, size_t(g.width));
    }

    QvFont& f = result.font;
    f.fieldMode = FieldMode::Sdf8;
    f.atlasWidth = uint16_t(width);
    f.atlasHeight = uint16_t(height);
    f.distanceRange = s.distanceRange;
    f.bakePx = s.bakePx;
    f.ascent = float(ascent) * scale;
    f.descent = float(descent) * scale;
    f.lineGap = float(lineGap) * scale;
    f.charsetKey = result.parsedCharset.text;
    f.charsetKeyHash = 0;
    f.glyphs.reserve(records.size());
    for (const BakedGlyph& g : records) {
        QvFontGlyph q{};
        q.codepoint = g.codepoint;
        q.advance = QvFont::ToFixed88(g.advance);
        if (g.width >= 1 && g.height >= 1) {
            q.left = QvFont::ToFixed88(float(g.left));
            q.top = QvFont::ToFixed88(float(g.top));
            q.right = QvFont::ToFixed88(float(g.left + g.width));
            q.bottom = QvFont::ToFixed88(float(g.top + g.height));
            if (g.field) {
                q.u0 = uint16_t(Quantize(g.x, width));
                q.v0 = uint16_t(Quantize(g.y, height));
                q.u1 = uint16_t(Quantize(g.x + g.width, width));
                q.v1 = uint16_t(Quantize(g.y + g.height, height));
            }
        }
        f.glyphs.push_back(q);
    }
    if (s.probeKerning) {
        for (const BakedGlyph& a : records)
            for (const BakedGlyph& b : records) {
                int k = stbtt_GetGlyphKernAdvance(&info, int(a.glyphIndex), int(b.glyphIndex));
                if (k == 0) continue;
                float px = float(k) * scale;
                if (!SdfBakeInS88(px)) {
                    error = "kern pair (U+" + FontLoad::HexDigits(a.codepoint) + ", U+" + FontLoad::HexDigits(b.codepoint) +
                            ") is " + Fixed6(px) + " px, outside the container's 8.8 fixed range";
                    return false;
                }
                int16_t adj = QvFont::ToFixed88(px);
                if (adj == 0) continue;
                f.kerning.push_back(QvFontKern{a.codepoint, b.codepoint, adj, 0});
            }
    }
    f.atlas = result.pixels.data();
    f.atlasByteCount = result.pixels.size();
    return true;
}

}  // namespace

void ForgetReusedFields() {
    FieldStore& store = Fields();
    std::lock_guard<std::mutex> hold(store.lock);
    store.fields.clear();
    store.bytes = 0;
}

bool Bake(const uint8_t* data, uint64_t size, const SdfBakeSettings& s, SdfBakeResult& result, std::string& error) {
    return BakeOpened(data, size, s, result, error, nullptr, nullptr);
}

struct GlyphLookup::State {
    stbtt_fontinfo info{};
    SfntCheck::Face face;
    bool open = false;
    const uint8_t* data = nullptr;  // the bytes the check passed over
    uint64_t size = 0;
};

bool Bake(const uint8_t* data, uint64_t size, const SdfBakeSettings& s, SdfBakeResult& result, std::string& error,
          const GlyphLookup& opened) {
    const GlyphLookup::State& o = *opened.s_;
    const bool same = o.open && data && o.data == data && o.size == size;
    return BakeOpened(data, size, s, result, error, same ? &o.info : nullptr, same ? &o.face : nullptr);
}

GlyphLookup::GlyphLookup() : s_(new State) {}
GlyphLookup::~GlyphLookup() { delete s_; }

bool GlyphLookup::Open(const uint8_t* data, uint64_t size, std::string& error) {
    s_->open = false;
    std::string why;
    if (!data || !SfntCheck::Check(data, size, s_->face, why)) {
        error = "the font's tables are malformed: " + why;
        return false;
    }
    if (!stbtt_InitFont(&s_->info, data, int(s_->face.faceOffset))) {
        error = "stb_truetype could not parse the font";
        return false;
    }
    if (s_->face.cffLength) BoundCffCursors(s_->info, data + s_->face.cffOffset, s_->face.cffLength);
    s_->open = true;
    s_->data = data;
    s_->size = size;
    return true;
}

uint32_t GlyphLookup::Index(uint32_t cp) const { return s_->open ? uint32_t(FindGlyph(s_->info, s_->face, cp)) : 0; }
uint32_t GlyphLookup::GlyphCount() const { return s_->open ? s_->face.numGlyphs : 0; }

bool GlyphLookup::Box(uint32_t glyph, int& x0, int& y0, int& x1, int& y1) const {
    x0 = y0 = x1 = y1 = 0;
    if (!s_->open || glyph >= s_->face.numGlyphs) return false;
    return stbtt_GetGlyphBox(&s_->info, int(glyph), &x0, &y0, &x1, &y1) != 0;
}

int GlyphLookup::Advance(uint32_t glyph) const {
    if (!s_->open || glyph >= s_->face.numGlyphs) return 0;
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&s_->info, int(glyph), &advance, &lsb);
    return advance;
}

bool MappedCodepoints(const uint8_t* data, uint64_t size, const ParsedCharset& charset, std::vector<uint32_t>& out) {
    out.clear();
    GlyphLookup lookup;
    std::string error;
    if (!lookup.Open(data, size, error)) return false;
    for (auto [lo, hi] : charset.ranges)
        for (uint64_t cp = lo; cp <= hi; ++cp)
            if (lookup.Index(uint32_t(cp)) != 0) out.push_back(uint32_t(cp));
    return true;
}

bool BakeFile(const std::string& path, const SdfBakeSettings& s, SdfBakeResult& result, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        error = "cannot open " + path;
        return false;
    }
    if (bytes.empty()) {
        error = "empty file " + path;
        return false;
    }
    return Bake(bytes.data(), bytes.size(), s, result, error);
}

}  // namespace Oskeldar::Quorvane::Ui::SdfBake
