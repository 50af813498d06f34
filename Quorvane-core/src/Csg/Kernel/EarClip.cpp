/*
 * Turns a polygon into index triples by linking its points into circular rings of nodes and
 * cutting corners off until two nodes remain. Nodes live in one vector and refer to each other by
 * index, so links survive reallocation, and a removed node stays in place with its own links
 * readable. Triangulate winds the rings, joins holes to the outer ring, measures the bounds that
 * ZOrder needs and then starts ClipEars. That method calls itself through Filter,
 * CureLocalIntersections and SplitEarcut whenever a full lap finds no ear. The orientation tests
 * rely on LinkRing having wound the outer ring counterclockwise (y up) and holes the other way.
 */
#include "Csg/Kernel/EarClip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Csg/Kernel/CsgGeom.h"

namespace Oskeldar::Quorvane {

using CsgGeom::ExactCross;

namespace {
int Sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Tests just the bounding box of p and r, so the answer means "on the segment" once the caller
// knows the three are collinear.
bool OnSegment(const EarClipNode& p, const EarClipNode& q, const EarClipNode& r) {
    return q.x <= std::max(p.x, r.x) && q.x >= std::min(p.x, r.x) && q.y <= std::max(p.y, r.y) &&
           q.y >= std::min(p.y, r.y);
}

// Border points count as inside, and a, b, c must run counterclockwise; the other order rejects
// interior points. Doubles are needed because one corner can be a fractional ray hit.
bool InTriangleD(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return (cx - px) * (ay - py) - (ax - px) * (cy - py) >= 0 && (ax - px) * (by - py) - (bx - px) * (ay - py) >= 0 &&
           (bx - px) * (cy - py) - (cx - px) * (by - py) >= 0;
}
}  // namespace

// Negative for a counterclockwise turn, positive for a clockwise one, zero when collinear: (0,0),
// (1,0), (0,1) gives 0 * -1 - 1 * 1 = -1. In these rings a convex corner is therefore below zero.
int64_t EarClipTriangulator::Area(uint32_t p, uint32_t q, uint32_t r) const {
    const EarClipNode &P = nodes[p], &Q = nodes[q], &R = nodes[r];
    return ExactCross(int64_t(Q.y) - P.y, int64_t(R.x) - Q.x, int64_t(Q.x) - P.x, int64_t(R.y) - Q.y);
}

// With last == kNull the node starts a new ring linked to itself; otherwise it goes in right after
// last.
uint32_t EarClipTriangulator::InsertNode(uint32_t vertexIndex, int32_t x, int32_t y, uint32_t last) {
    uint32_t i = uint32_t(nodes.size());
    EarClipNode n;
    n.vertexIndex = vertexIndex;
    n.x = x;
    n.y = y;
    n.prevZ = n.nextZ = kNull;
    if (last == kNull) {
        n.prev = n.next = i;
        nodes.push_back(n);
    } else {
        n.next = nodes[last].next;
        n.prev = last;
        nodes.push_back(n);
        // Must come before the next line: nodes[last].next still names the old successor here.
        nodes[nodes[last].next].prev = i;
        nodes[last].next = i;
    }
    return i;
}

// Unlinks p from its ring and, where present, from the z list. Its own prev and next stay as they
// were, and Filter reads them after the call.
void EarClipTriangulator::RemoveNode(uint32_t p) {
    EarClipNode& n = nodes[p];
    nodes[n.next].prev = n.prev;
    nodes[n.prev].next = n.next;
    if (n.prevZ != kNull) nodes[n.prevZ].nextZ = n.nextZ;
    if (n.nextZ != kNull) nodes[n.nextZ].prevZ = n.prevZ;
}

// Returns a node of the new ring, or kNull for an empty one. vertexIndex is the place in
// polygon.points, so emitted indices need no remapping.
uint32_t EarClipTriangulator::LinkRing(const EarClipPolygon& polygon, uint32_t ring, bool outer) {
    // Offsets come from the caller; a ring that reaches past the points is cut short.
    const size_t n = polygon.points.size();
    size_t begin = std::min<size_t>(polygon.ringOffsets[ring], n);
    size_t end = std::clamp<size_t>(polygon.ringOffsets[ring + 1], begin, n);
    size_t count = end - begin;
    if (count == 0) return kNull;
    const EarClipPoint* P = polygon.points.data() + begin;
    // 128-bit sum: exact terms reach 2^62 each, so an i64 sum could overflow.
    __int128 sum = 0;
    for (size_t i = 2; i < count; ++i)
        sum += ExactCross(int64_t(P[i - 1].x) - P[0].x, int64_t(P[i].y) - P[0].y, int64_t(P[i - 1].y) - P[0].y,
                          int64_t(P[i].x) - P[0].x);
    uint32_t last = kNull;
    // Points are linked in reverse when their winding is not the wanted one. A zero sum reverses
    // an outer ring and leaves a hole in its given order.
    if ((sum > 0) == outer) {
        for (size_t i = 0; i < count; ++i) last = InsertNode(uint32_t(begin + i), P[i].x, P[i].y, last);
    } else {
        for (size_t i = count; i-- > 0;) last = InsertNode(uint32_t(begin + i), P[i].x, P[i].y, last);
    }
    // Drops a last point that repeats the first. A one-point ring also lands here, but unlinking a
    // self-linked node changes nothing, so it comes back intact for EliminateHoles to recognise.
    if (SameXY(last, nodes[last].next)) {
        uint32_t next = nodes[last].next;
        RemoveNode(last);
        return next;
    }
    return last;
}

uint32_t EarClipTriangulator::Triangulate(const EarClipPolygon& polygon, std::vector<uint32_t>& out) {
    nodes.clear();
    holeQueue.clear();
    hashing = 0;
    outIndices = &out;
    const size_t noted = out.size();
    if (polygon.ringCount == 0 || polygon.ringOffsets.size() < size_t(polygon.ringCount) + 1) return 0;
    const auto& off = polygon.ringOffsets;
    if (off[1] <= off[0] || off[1] - off[0] <= 2) return 0;
    // Offsets that run backwards give 0, and the points present cap the rest, so a bad offset
    // cannot blow up the reservation.
    uint64_t total = off[polygon.ringCount] >= off[0] ? off[polygon.ringCount] - off[0] : 0;
    total = std::min<uint64_t>(total, polygon.points.size());
    nodes.reserve(total + total / 2 + 2 * uint64_t(polygon.ringCount) + 6);
    holeQueue.reserve(polygon.ringCount - 1);

    uint32_t outer = LinkRing(polygon, 0, true);
    // Equal neighbours mean one or two nodes, which enclose nothing.
    if (outer == kNull || nodes[outer].next == nodes[outer].prev) return 0;
    if (polygon.ringCount > 1) outer = EliminateHoles(polygon, outer);

    hashing = total > 80;
    // Bounds are taken after the holes are joined, so their nodes are included. One size serves
    // both axes and is the larger extent, which keeps scaled coordinates within 0 to 32767.
    if (hashing) {
        int64_t loX = nodes[outer].x, loY = nodes[outer].y, hiX = loX, hiY = loY;
        uint32_t p = outer;
        do {
            loX = std::min<int64_t>(loX, nodes[p].x);
            loY = std::min<int64_t>(loY, nodes[p].y);
            hiX = std::max<int64_t>(hiX, nodes[p].x);
            hiY = std::max<int64_t>(hiY, nodes[p].y);
            p = nodes[p].next;
        } while (p != outer);
        minX = loX;
        minY = loY;
        size = std::max(hiX - loX, hiY - loY);
    }
    ClipEars(outer, 0);
    outIndices = nullptr;
    return uint32_t((out.size() - noted) / 3);
}

// pass tells which remedies were already tried on this ring: 0 none, 1 filtered, 2 locally cured.
// The z list is built in pass 0 alone; later passes reuse it, since RemoveNode keeps it linked.
void EarClipTriangulator::ClipEars(uint32_t ear, int pass) {
    if (ear == kNull) return;
    if (pass == 0 && hashing) IndexCurve(ear);
    uint32_t stop = ear;
    while (nodes[ear].prev != nodes[ear].next) {
        uint32_t prev = nodes[ear].prev, next = nodes[ear].next;
        if (hashing ? IsEarHashed(ear) : IsEar(ear)) {
            outIndices->push_back(nodes[prev].vertexIndex);
            outIndices->push_back(nodes[ear].vertexIndex);
            outIndices->push_back(nodes[next].vertexIndex);
            RemoveNode(ear);
            // Skips past next rather than trying it at once, which spreads cuts around the ring
            // instead of fanning thin triangles from one corner. For a square 0 1 2 3 started at
            // 3, this emits 2 3 0, moves to 1 and emits 0 1 2. Resetting stop grants a fresh lap
            // after every cut.
            ear = stop = nodes[next].next;
            continue;
        }
        ear = next;
        if (ear == stop) {
            if (pass == 0) {
                ClipEars(Filter(ear, ear), 1);
            } else if (pass == 1) {
                ClipEars(CureLocalIntersections(Filter(ear, ear)), 2);
            } else {
                SplitEarcut(ear);
            }
            return;
        }
    }
}

// Whether p prevents cutting off triangle a, b, c: it lies inside or on the border and is not
// itself a convex corner. Convex nodes can be ignored, because if any part of the ring enters the
// triangle, a reflex node does too. The z walk can meet a and c, hence the first check.
bool EarClipTriangulator::Blocks(uint32_t p, uint32_t a, uint32_t b, uint32_t c) const {
    if (p == a || p == c) return false;
    const EarClipNode &P = nodes[p], &A = nodes[a], &B = nodes[b], &C = nodes[c];
    int64_t px = P.x, py = P.y;
    return ExactCross(C.x - px, A.y - py, A.x - px, C.y - py) >= 0 &&
           ExactCross(A.x - px, B.y - py, B.x - px, A.y - py) >= 0 &&
           ExactCross(B.x - px, C.y - py, C.x - px, B.y - py) >= 0 && Area(P.prev, p, P.next) >= 0;
}

bool EarClipTriangulator::IsEar(uint32_t ear) const {
    uint32_t a = nodes[ear].prev, c = nodes[ear].next;
    // A reflex or collinear corner is no ear.
    if (Area(a, ear, c) >= 0) return false;
    for (uint32_t p = nodes[c].next; p != a; p = nodes[p].next)
        if (Blocks(p, a, ear, c)) return false;
    return true;
}

bool EarClipTriangulator::IsEarHashed(uint32_t ear) const {
    uint32_t a = nodes[ear].prev, c = nodes[ear].next;
    if (Area(a, ear, c) >= 0) return false;
    const EarClipNode &A = nodes[a], &B = nodes[ear], &C = nodes[c];
    // Interleaved codes grow with both coordinates, so any point in the triangle's bounding box
    // has a code between those of the box's low and high corners. Nodes in that range may still
    // lie outside the box; Blocks decides.
    int32_t minZ = ZOrder(std::min({A.x, B.x, C.x}), std::min({A.y, B.y, C.y}));
    int32_t maxZ = ZOrder(std::max({A.x, B.x, C.x}), std::max({A.y, B.y, C.y}));
    uint32_t p = B.prevZ, n = B.nextZ;
    // Searches outwards both ways at once, as a blocking node is likely to be close in z order;
    // the two loops below finish whichever side is left.
    while (p != kNull && nodes[p].z >= minZ && n != kNull && nodes[n].z <= maxZ) {
        if (Blocks(p, a, ear, c)) return false;
        p = nodes[p].prevZ;
        if (Blocks(n, a, ear, c)) return false;
        n = nodes[n].nextZ;
    }
    for (; p != kNull && nodes[p].z >= minZ; p = nodes[p].prevZ)
        if (Blocks(p, a, ear, c)) return false;
    for (; n != kNull && nodes[n].z <= maxZ; n = nodes[n].nextZ)
        if (Blocks(n, a, ear, c)) return false;
    return true;
}

// Scales both coordinates to 15 bits and interleaves them, x in the even bits and y in the odd.
// Scaled x = 3 and y = 1 give 1 + 4 + 2 = 7. The result stays below 2^30, so it cannot collide
// with the -1 that marks a node without a code.
int32_t EarClipTriangulator::ZOrder(int64_t x, int64_t y) const {
    if (size <= 0) return 0;
    int64_t xs = (x - minX) * 32767 / size, ys = (y - minY) * 32767 / size;
    uint32_t z = 0;
    for (int i = 0; i < 16; ++i) {
        z |= uint32_t((xs >> i) & 1) << (2 * i);
        z |= uint32_t((ys >> i) & 1) << (2 * i + 1);
    }
    return int32_t(z);
}

void EarClipTriangulator::IndexCurve(uint32_t start) {
    uint32_t p = start;
    do {
        EarClipNode& n = nodes[p];
        // The code is kept for the whole call; copies made by SplitPolygon start at -1 and get
        // theirs when their piece is indexed.
        if (n.z == -1) n.z = ZOrder(n.x, n.y);
        n.prevZ = n.prev;
        n.nextZ = n.next;
        p = n.next;
    } while (p != start);
    // Opens the circle into a plain list. The tail must be cut first, while start's prevZ still
    // names it.
    nodes[nodes[start].prevZ].nextZ = kNull;
    nodes[start].prevZ = kNull;
    // The new head is not needed: ear tests walk outwards from the ear's own z links.
    SortLinked(start);
}

// Bottom-up merge sort on nextZ, restoring prevZ as it goes and needing no extra storage. Codes 5
// 2 9 1 become 2 5 1 9 with runs of one, then 1 2 5 9 with runs of two. A pass with a single merge
// has sorted everything. The list must not be empty.
uint32_t EarClipTriangulator::SortLinked(uint32_t list) {
    uint32_t runLength = 1, merges;
    do {
        uint32_t p = list, tail = kNull;
        list = kNull;
        merges = 0;
        while (p != kNull) {
            ++merges;
            uint32_t q = p, pSize = 0;
            for (uint32_t i = 0; i < runLength; ++i) {
                ++pSize;
                q = nodes[q].nextZ;
                if (q == kNull) break;
            }
            uint32_t qSize = runLength;
            while (pSize > 0 || (qSize > 0 && q != kNull)) {
                uint32_t e;
                if (pSize != 0 && (qSize == 0 || q == kNull || nodes[p].z <= nodes[q].z)) {
                    e = p;
                    p = nodes[p].nextZ;
                    --pSize;
                } else {
                    e = q;
                    q = nodes[q].nextZ;
                    --qSize;
                }
                if (tail != kNull) nodes[tail].nextZ = e;
                else list = e;
                nodes[e].prevZ = tail;
                tail = e;
            }
            p = q;
        }
        nodes[tail].nextZ = kNull;
        runLength *= 2;
    } while (merges > 1);
    return list;
}

// Removes repeated points and, unless KeepCollinear is set, collinear ones. With end equal to
// start it checks the whole ring; with end set to the next node it checks start alone unless
// something is removed. Use the returned node afterwards, as start may be gone.
uint32_t EarClipTriangulator::Filter(uint32_t start, uint32_t end) {
    if (start == kNull) return start;
    if (end == kNull) end = start;
    uint32_t p = start;
    bool again;
    do {
        again = false;
        const EarClipNode& n = nodes[p];
        if (!n.steiner && (SameXY(p, n.next) || (!KeepCollinear && Area(n.prev, p, n.next) == 0))) {
            RemoveNode(p);
            // A removal changes the predecessor's corner, so checking resumes there and goes on
            // for a full lap from it.
            p = end = nodes[p].prev;
            if (p == nodes[p].next) break;
            again = true;
        } else {
            p = n.next;
        }
    } while (again || p != end);
    return end;
}

// Where edge a-p crosses edge pn-b two steps later, emits a, p, b and drops p and pn, so a links
// straight to b and the crossing disappears.
uint32_t EarClipTriangulator::CureLocalIntersections(uint32_t start) {
    uint32_t p = start;
    do {
        uint32_t a = nodes[p].prev, pn = nodes[p].next, b = nodes[pn].next;
        if (!SameXY(a, b) && Intersects(a, p, pn, b) && LocallyInside(a, b) && LocallyInside(b, a)) {
            outIndices->push_back(nodes[a].vertexIndex);
            outIndices->push_back(nodes[p].vertexIndex);
            outIndices->push_back(nodes[b].vertexIndex);
            RemoveNode(p);
            RemoveNode(pn);
            p = start = b;
        }
        p = nodes[p].next;
    } while (p != start);
    return Filter(p, p);
}

// Tries node pairs until one diagonal holds, then clips both halves from pass 0 with new z lists.
// If none holds, the rest of the ring yields no triangles.
void EarClipTriangulator::SplitEarcut(uint32_t start) {
    uint32_t a = start;
    do {
        for (uint32_t b = nodes[nodes[a].next].next; b != nodes[a].prev; b = nodes[b].next) {
            if (nodes[a].vertexIndex != nodes[b].vertexIndex && IsValidDiagonal(a, b)) {
                uint32_t c = SplitPolygon(a, b);
                a = Filter(a, nodes[a].next);
                c = Filter(c, nodes[c].next);
                ClipEars(a, 0);
                ClipEars(c, 0);
                return;
            }
        }
        a = nodes[a].next;
    } while (a != start);
}

// Links a to b directly and joins copies of both the other way. Within one ring this makes two:
// for 0 to 5 with a = 0, b = 3, the rings are 0 3 4 5 and 6 1 2 7. Between two rings it makes one,
// which is how holes are bridged. Returns b's copy.
uint32_t EarClipTriangulator::SplitPolygon(uint32_t a, uint32_t b) {
    uint32_t a2 = uint32_t(nodes.size());
    uint32_t b2 = a2 + 1;
    // Copied to locals first, as push_back may move the nodes.
    EarClipNode ca, cb;
    ca.vertexIndex = nodes[a].vertexIndex;
    ca.x = nodes[a].x;
    ca.y = nodes[a].y;
    cb.vertexIndex = nodes[b].vertexIndex;
    cb.x = nodes[b].x;
    cb.y = nodes[b].y;
    ca.prevZ = ca.nextZ = cb.prevZ = cb.nextZ = kNull;
    nodes.push_back(ca);
    nodes.push_back(cb);
    uint32_t an = nodes[a].next, bp = nodes[b].prev;
    nodes[a].next = b;
    nodes[b].prev = a;
    nodes[a2].next = an;
    nodes[an].prev = a2;
    nodes[b2].next = a2;
    nodes[a2].prev = b2;
    nodes[bp].next = b2;
    nodes[b2].prev = bp;
    return b2;
}

// Touching counts as crossing. The first test compares sides by sign; the others catch an end
// point lying on the other segment, including collinear overlap.
bool EarClipTriangulator::Intersects(uint32_t p1, uint32_t q1, uint32_t p2, uint32_t q2) const {
    int o1 = Sign(Area(p1, q1, p2)), o2 = Sign(Area(p1, q1, q2));
    int o3 = Sign(Area(p2, q2, p1)), o4 = Sign(Area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && OnSegment(nodes[p1], nodes[p2], nodes[q1])) return true;
    if (o2 == 0 && OnSegment(nodes[p1], nodes[q2], nodes[q1])) return true;
    if (o3 == 0 && OnSegment(nodes[p2], nodes[p1], nodes[q2])) return true;
    if (o4 == 0 && OnSegment(nodes[p2], nodes[q1], nodes[q2])) return true;
    return false;
}

// Whether the direction from a to b starts inside the ring. At a convex corner b must lie between
// both edges, borders included; at any other it must be strictly inside of at least one.
bool EarClipTriangulator::LocallyInside(uint32_t a, uint32_t b) const {
    uint32_t ap = nodes[a].prev, an = nodes[a].next;
    if (Area(ap, a, an) < 0) return Area(a, b, an) >= 0 && Area(a, ap, b) >= 0;
    return Area(a, b, ap) < 0 || Area(a, an, b) < 0;
}

// Even-odd test of the midpoint of a and b. All coordinates are doubled so that the midpoint stays
// an integer.
bool EarClipTriangulator::MiddleInside(uint32_t a, uint32_t b) const {
    int64_t mx = int64_t(nodes[a].x) + nodes[b].x, my = int64_t(nodes[a].y) + nodes[b].y;
    bool inside = false;
    uint32_t p = a;
    do {
        const EarClipNode &P = nodes[p], &Q = nodes[P.next];
        if ((my < 2 * int64_t(P.y)) != (my < 2 * int64_t(Q.y)) && Q.y != P.y) {
            // The sign tells on which side of the edge the midpoint lies without dividing for the
            // crossing's x; it flips for falling edges, hence the two cases below.
            int64_t m = ExactCross(mx - 2 * int64_t(P.x), int64_t(Q.y) - P.y, int64_t(Q.x) - P.x, my - 2 * int64_t(P.y));
            if ((P.y < Q.y && m < 0) || (Q.y < P.y && m > 0)) inside = !inside;
        }
        p = P.next;
    } while (p != a);
    return inside;
}

bool EarClipTriangulator::CrossesRing(uint32_t a, uint32_t b) const {
    uint32_t va = nodes[a].vertexIndex, vb = nodes[b].vertexIndex;
    uint32_t p = a;
    do {
        uint32_t q = nodes[p].next;
        uint32_t vp = nodes[p].vertexIndex, vq = nodes[q].vertexIndex;
        // Edges at either end are skipped by vertex index rather than node, because bridge and
        // split copies share the position and would count as touching.
        if (vp != va && vq != va && vp != vb && vq != vb && Intersects(p, q, a, b)) return true;
        p = q;
    } while (p != a);
    return false;
}

bool EarClipTriangulator::IsValidDiagonal(uint32_t a, uint32_t b) const {
    const EarClipNode &A = nodes[a], &B = nodes[b];
    if (nodes[A.next].vertexIndex == B.vertexIndex || nodes[A.prev].vertexIndex == B.vertexIndex) return false;
    if (CrossesRing(a, b)) return false;
    if (LocallyInside(a, b) && LocallyInside(b, a) && MiddleInside(a, b) &&
        (Area(A.prev, a, B.prev) != 0 || Area(a, B.prev, b) != 0))
        return true;
    // Two nodes at one position may also be split apart where both corners are reflex, which
    // separates a ring that touches itself.
    return SameXY(a, b) && Area(A.prev, a, A.next) > 0 && Area(B.prev, b, B.next) > 0;
}

uint32_t EarClipTriangulator::EliminateHoles(const EarClipPolygon& polygon, uint32_t outer) {
    for (uint32_t r = 1; r < polygon.ringCount; ++r) {
        uint32_t list = LinkRing(polygon, r, false);
        if (list == kNull) continue;
        // A one-point hole has no area, so Filter would discard it as collinear; the flag keeps it
        // as a vertex of the triangulation.
        if (nodes[list].next == list) nodes[list].steiner = 1;
        uint32_t left = list, p = list;
        do {
            if (nodes[p].x < nodes[left].x || (nodes[p].x == nodes[left].x && nodes[p].y < nodes[left].y)) left = p;
            p = nodes[p].next;
        } while (p != list);
        holeQueue.push_back(left);
    }
    // Holes are joined from left to right, since a bridge is sought leftwards and may land on a
    // hole joined before.
    std::sort(holeQueue.begin(), holeQueue.end(), [this](uint32_t a, uint32_t b) {
        return nodes[a].x != nodes[b].x ? nodes[a].x < nodes[b].x : nodes[a].y < nodes[b].y;
    });
    for (uint32_t h : holeQueue) {
        uint32_t bridge = FindHoleBridge(h, outer);
        if (bridge == kNull) continue;
        uint32_t b2 = SplitPolygon(bridge, h);
        Filter(b2, nodes[b2].next);
        // Filter may remove the node that outer named, so the ring is held by what it returns.
        outer = Filter(bridge, nodes[bridge].next);
    }
    return outer;
}

// Finds the ring node to join to h, the hole's leftmost node, or kNull when no edge lies to its
// left. A ray to the left picks the nearest edge, then nodes that could obstruct the link to that
// edge's end are considered.
uint32_t EarClipTriangulator::FindHoleBridge(uint32_t h, uint32_t outer) const {
    const double hx = nodes[h].x, hy = nodes[h].y;
    double qx = -std::numeric_limits<double>::infinity();
    uint32_t m = kNull, p = outer;
    do {
        const EarClipNode &P = nodes[p], &Q = nodes[P.next];
        // Only falling edges count, as these have the ring's inside on their right, facing the
        // hole. For edge (2,4) to (0,0) and h = (5,1), x is -2 * -3 / -4 + 2 = 0.5, and the end
        // with the smaller x, (0,0), becomes m.
        if (hy <= P.y && hy >= Q.y && Q.y != P.y) {
            double x = (double(Q.x) - P.x) * (hy - P.y) / (double(Q.y) - P.y) + P.x;
            if (x <= hx && x > qx) {
                m = P.x < Q.x ? p : P.next;
                if (x == hx) return m;
                qx = x;
            }
        }
        p = P.next;
    } while (p != outer);
    if (m == kNull) return kNull;
    // m changes during the search, so the lap's end is remembered separately.
    const uint32_t stop = m;
    const double mx = nodes[m].x, my = nodes[m].y;
    double tanMin = std::numeric_limits<double>::infinity();
    p = m;
    do {
        const EarClipNode& P = nodes[p];
        // The triangle is h, the ray's hit and the first m; its corners are swapped by the side m
        // lies on to keep them counterclockwise. Of the nodes inside, the one at the smallest
        // angle to the ray wins, since no other can stand in its way; ties go to the one nearer h.
        if (hx >= P.x && P.x >= mx && hx != P.x &&
            InTriangleD(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, P.x, P.y)) {
            double tan = std::fabs(hy - P.y) / (hx - P.x);
            const EarClipNode& M = nodes[m];
            if (LocallyInside(p, h) &&
                (tan < tanMin ||
                 (tan == tanMin && (P.x > M.x || (P.x == M.x && Area(M.prev, m, P.prev) < 0 && Area(P.next, m, M.next) < 0))))) {
                m = p;
                tanMin = tan;
            }
        }
        p = P.next;
    } while (p != stop);
    return m;
}

}  // namespace Oskeldar::Quorvane
