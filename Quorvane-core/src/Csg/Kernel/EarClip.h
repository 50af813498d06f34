#pragma once
// Ear clipping of one planar polygon with holes on 32-bit integer coordinates. Holes are
// bridged into the outer ring; above 80 vertices a z-order list narrows the ear test; with
// no ear left the ring is filtered, locally repaired, then split along a diagonal. Every
// orientation decision is exact; only the hole bridge search uses doubles.
//
// Thread rules: one triangulator per thread; it keeps its node storage between calls.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

struct EarClipPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct EarClipPolygon {
    std::vector<EarClipPoint> points;
    std::vector<uint32_t> ringOffsets;  // ringCount + 1 entries; ring 0 outer, the rest holes
    uint32_t ringCount = 0;
};

struct EarClipNode {
    uint32_t vertexIndex = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t prev = 0;
    uint32_t next = 0;
    uint32_t prevZ = 0;
    uint32_t nextZ = 0;
    int32_t z = -1;
    uint8_t steiner = 0;
};

class EarClipTriangulator {
public:
    static constexpr uint32_t kNull = 0xFFFFFFFFu;

    // Appends three vertex indices per triangle to `out`; returns the triangles appended.
    uint32_t Triangulate(const EarClipPolygon& polygon, std::vector<uint32_t>& out);

    bool Hashing() const { return hashing != 0; }
    // Nodes made by the last call (bridges and splits add copies).
    size_t NodeCount() const { return nodes.size(); }

    bool KeepCollinear = false;

private:
    std::vector<EarClipNode> nodes;
    std::vector<uint32_t> holeQueue;
    std::vector<uint32_t>* outIndices = nullptr;
    uint8_t hashing = 0;
    int64_t minX = 0;
    int64_t minY = 0;
    int64_t size = 0;

    EarClipNode& N(uint32_t i) { return nodes[i]; }
    int64_t Area(uint32_t p, uint32_t q, uint32_t r) const;
    uint32_t InsertNode(uint32_t vertexIndex, int32_t x, int32_t y, uint32_t last);
    void RemoveNode(uint32_t p);
    uint32_t LinkRing(const EarClipPolygon& polygon, uint32_t ring, bool outer);
    void ClipEars(uint32_t ear, int pass);
    bool IsEar(uint32_t ear) const;
    bool IsEarHashed(uint32_t ear) const;
    bool Blocks(uint32_t p, uint32_t a, uint32_t b, uint32_t c) const;
    int32_t ZOrder(int64_t x, int64_t y) const;
    void IndexCurve(uint32_t start);
    uint32_t SortLinked(uint32_t head);
    uint32_t Filter(uint32_t start, uint32_t end);
    uint32_t CureLocalIntersections(uint32_t start);
    void SplitEarcut(uint32_t start);
    uint32_t SplitPolygon(uint32_t a, uint32_t b);
    bool Intersects(uint32_t p1, uint32_t q1, uint32_t p2, uint32_t q2) const;
    bool LocallyInside(uint32_t a, uint32_t b) const;
    bool MiddleInside(uint32_t a, uint32_t b) const;
    bool IsValidDiagonal(uint32_t a, uint32_t b) const;
    bool CrossesRing(uint32_t a, uint32_t b) const;
    uint32_t EliminateHoles(const EarClipPolygon& polygon, uint32_t outer);
    uint32_t FindHoleBridge(uint32_t h, uint32_t outer) const;
    bool SameXY(uint32_t a, uint32_t b) const { return nodes[a].x == nodes[b].x && nodes[a].y == nodes[b].y; }
};

}  // namespace Oskeldar::Quorvane
