#pragma once
// The plain records the kernel stages and the evaluation system exchange: operands and
// options in, status and mesh out, and the per-worker scratch that keeps every buffer's
// capacity from one evaluation to the next.
//
// Thread rules: a scratch belongs to one worker thread; a mesh to one evaluation task.
#include <array>
#include <cstdint>
#include <vector>

#include "Csg/Kernel/BrushSolid.h"
#include "Csg/Kernel/EarClip.h"
#include "Csg/Kernel/PolygonSoup.h"
#include "Csg/Kernel/VertexWelder.h"

namespace Oskeldar::Quorvane {

struct CsgOperand {
    const CsgSolid* solid = nullptr;
    uint8_t op = 0;  // 0 subtract, 1 intersect
    uint64_t orderKey = 0;
};

struct CsgEvalOptions {
    uint16_t submeshTag = 0;
    float planarUvScale = 1.0f;
};

enum class CsgEvalStatus : uint8_t { Ok = 0, Empty = 1, BadReceiver = 2, TooComplex = 3 };

struct CsgFaceSource {
    const CsgSolid* solid = nullptr;
    uint8_t role = 0;  // 0 receiver, 1 intersect, 2 subtract
    uint8_t flip = 0;  // 1 for subtract
};

// The cut result of every face, with the per-polygon and per-vertex records the face output reads.
struct CsgOutputSoup {
    PolygonSoup soup;
    std::vector<CsgPlane> polygonPlanes;
    std::vector<float> polygonNormals;      // xyz per polygon
    std::vector<uint8_t> polygonRoles;
    std::vector<uint32_t> nextSameCentroid;  // all-ones for none
    std::vector<uint32_t> lastByCentroid;    // per welded centroid
    std::vector<uint32_t> vertexWelded;      // per vertex
    std::vector<uint32_t> faceFirstPolygon;  // per contributing face, plus a closing entry
    std::vector<uint32_t> faceOutlineOffset; // likewise
    std::vector<float> outlinePositions;     // xyz

    void Clear();
};

// A view of the output soup, valid during the evaluation that filled it.
struct CsgFaceSet {
    const float* positions = nullptr;
    const float* normals = nullptr;
    const float* uvs = nullptr;
    const uint32_t* weldedIds = nullptr;
    const uint32_t* polygonOffsets = nullptr;
    const float* polygonNormals = nullptr;
    const uint8_t* polygonRoles = nullptr;
    const uint32_t* faceFirstPolygon = nullptr;
    const uint32_t* faceOutlineOffset = nullptr;
    const float* outlinePositions = nullptr;
    uint32_t sourceFaceCount = 0;
    uint32_t weldedVertexCount = 0;
};

struct CsgSubmesh {
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    uint8_t role = 0;  // 0 receiver, 1 intersect, 2 subtract face
    uint16_t tag = 0;
};

struct CsgMeshData {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;  // counter-clockwise seen from outside
    std::vector<CsgSubmesh> submeshes;

    void Clear();
};

// Flips edges of a face's triangles until no needle triangle (height over its longest edge
// at most the tolerance) remains.
struct SliverFixer {
    struct Edge {
        uint64_t key = 0;
        uint32_t triangle = 0;
    };
    const float* positions = nullptr;  // xyz per local vertex
    std::vector<uint32_t>* triangles = nullptr;
    float normal[3] = {0, 0, 0};
    float tolerance = 0;
    std::vector<Edge> edges;
    std::vector<uint8_t> flipped;

    bool Run(const float* positions, std::vector<uint32_t>& triangles, const float normal[3], float tolerance);
    bool TryFlip(uint32_t triangle);
};

// The face output's state; the stages that trace outlines and triangulate faces fill it.
struct CsgFaceEmitter {
    const CsgFaceSet* faceSet = nullptr;
    float tolerances[4] = {0, 0, 0, 0};  // ePlane, eWeld, eWeld, eWeld²
    const CsgEvalOptions* options = nullptr;
    // Outline loops and corners.
    std::vector<uint32_t> fragmentRing;
    std::vector<uint32_t> edgeList;        // soup from, soup to per edge
    std::vector<uint64_t> edgeKeys;        // open addressing, 0 empty
    std::vector<uint32_t> boundaryEdges;   // welded from, welded to, soup from, soup to
    std::vector<uint8_t> visited;
    std::vector<uint32_t> loopVertices;
    std::vector<uint32_t> loopOffsets;
    std::vector<uint32_t> firstLoop;
    std::vector<uint8_t> fallbackFlags;
    std::vector<uint8_t> cornerFlags;
    std::vector<uint32_t> cornerRing;
    // Projection, rings, clipping and emission.
    std::vector<EarClipPoint> projected;
    std::vector<uint32_t> ringOffsets;
    std::vector<int64_t> ringAreas;
    std::vector<uint32_t> holeOwners;  // kNone for outer rings
    EarClipPolygon clip;
    std::vector<uint32_t> emitRing;
    std::vector<uint32_t> emitWelded;
    std::vector<float> emitPositions;
    std::vector<uint32_t> triangles;
    std::vector<uint64_t> validationTable;
    SliverFixer sliverFixer;
    EarClipTriangulator triangulator;
    // A triangle's corner position bits, the smallest first, the other two in order.
    struct CancelKey {
        std::array<uint32_t, 9> bits;
        bool forward = false;
        uint32_t triangle = 0;
    };
    std::vector<CancelKey> cancelKeys;
    std::vector<uint8_t> cancelled;
    std::vector<std::array<uint32_t, 3>> fillTrial, fillBest;

    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr size_t kMaxIndices = 3145728;

    // The submesh being filled in the current pass.
    struct OpenSubmesh {
        uint32_t firstIndex = 0;
        uint8_t role = 0;
        uint8_t open = 0;
    };
    uint32_t lastPasses = 0;  // passes of the last emission
    bool cornersAdded = false;  // a fragment's emission flagged new corners

    // Emits every face of the set into `out`, restarting while faces fall back to fragments.
    CsgEvalStatus Emit(const CsgFaceSet& set, const float tolerances[4], const CsgEvalOptions& options,
                       CsgMeshData& out);
    int Pass(CsgMeshData& out);  // 0 done, 1 restart, 2 past the index cap
    bool EmitMergedFace(uint32_t face, OpenSubmesh& open, CsgMeshData& out);
    void EmitFragments(uint32_t face, OpenSubmesh& open, CsgMeshData& out);
    // Whether the face's corner rings enclose its fragments' area up to the line tolerance
    // along its loops: a spike whose tip came out as two close points is straight at each
    // of them, and its corners alone would cut it off.
    bool RingsKeepFragmentArea(uint32_t face, const float* normal) const;
    // Flags as corners the two points of each tip the fragment ring's corners would cut off
    // (both straight within the tolerance, bending seen past each other); sets cornersAdded.
    void FlagSplitTips();
    // Emits the convex emit ring as a fan from a point inside it when some such point gives
    // a least height over longest edge above `beat` (a thin fragment with a straight side of
    // close corners, where every corner's fan keeps one next to an edge); false otherwise.
    bool EmitInnerPointFan(uint32_t face, const float* normal, double beat, OpenSubmesh& open, CsgMeshData& out);
    void AppendPolygon(uint32_t face, OpenSubmesh& open, CsgMeshData& out);
    // Removes pairs of triangles over the same three points wound opposite ways (zero-width
    // flaps where two faces' slivers meet): each pair's edges pair up among themselves.
    void DropCancellingTriangles(CsgMeshData& out);
    // Removes sliver triangles (height within the weld distance) whose three edges are each
    // used more often than their reverse: a flap folded over its neighbours, whose edges
    // then pair up. Then slivers with two such edges: with the sliver across the third
    // when that one has two such edges too (a flap of two), else alone, leaving a slit for
    // CloseSliverHoles.
    void DropSurplusSlivers(CsgMeshData& out);
    // Compacts out the triangles marked in `cancelled`, submesh ranges recomputed and empty
    // submeshes dropped.
    void RemoveMarkedTriangles(CsgMeshData& out);
    // The least height over longest edge among the current triangles of the emit ring.
    double FlattestHeight() const;
    // Closes loops of open edges (each used once, its reverse never) narrower than `width`
    // (area over half perimeter): the slit two faces leave where they compute one corner
    // at points a little more than the weld distance apart.
    // A loop's fill keeps its diagonals `clearance` off the loop's other vertices where it can.
    void CloseSliverHoles(CsgMeshData& out, float width, float clearance);
    // One round of that: splits triangles at loop vertices inside their open edges when
    // `split` (true when it did), else fills the loops.
    bool SliverHoleRound(CsgMeshData& out, float width, float clearance, bool split);
    // Splits both triangles of an edge paired once each way at the output vertices lying
    // inside it (off its line by under a tenth of the weld distance, more than the weld
    // distance from its ends) where one of them is a sliver: a closed pocket of zero volume
    // can hide such a corner.
    // Returns whether it split any.
    bool SplitEdgesAtInnerVertices(CsgMeshData& out);
    // Where two sheets touch along an edge (used twice each way: parts meeting within the
    // weld distance), moves the middle of the two triangles bounding the narrowest wedge
    // round it a fifth of the weld distance into that wedge (the next narrowest where that
    // point comes as close to another of their edges), splitting both there, so each
    // sheet's edges pair up on their own. Two of the four within a milliradian of each
    // other may swap places to make the directions alternate round the edge. Returns whether
    // it split any; `unpaired` is set when some edge was used more often than its reverse.
    bool SeparateTouchingSheets(CsgMeshData& out, bool& unpaired);
    // Triangles (indices into `ring`) filling one such loop: of the fans and the zips
    // joining the loop's two sides, the least area among those whose diagonals keep clear.
    const std::vector<std::array<uint32_t, 3>>& FillTriangles(const CsgMeshData& out, const std::vector<uint32_t>& ring,
                                                              float clearance);

    // Sizes the corner flags to the face set's welded vertices, all clear.
    void ClearCorners();
    void Prepare();
    bool TraceFaceLoops(uint32_t face);
    uint32_t FragmentRing(uint32_t polygon);
    bool BoundaryEdges();
    bool TraceLoops(const float normal[3]);
    uint32_t NextLoopEdge(uint32_t edge, const float normal[3]) const;  // kNone for none
    bool IsCorner(uint32_t p, uint32_t v, uint32_t s) const;
    void MarkLoopCorners(uint32_t face);
    void MarkFragmentCorners(uint32_t face);
    bool CornerRings(uint32_t face);
    const float* FaceNormal(uint32_t face) const;
    // Triangulation of the corner rings; each fills the emit ring and local triangles.
    bool ProjectRings(const float normal[3]);
    bool ClassifyRings();
    void FanTriangles(uint32_t count);
    bool UncutFan(uint32_t face, const float normal[3]);
    void AppendClipRing(uint32_t ring);
    bool Triangulate(uint32_t outerRing, const float normal[3]);
    bool FixSlivers(const float normal[3]);
    uint32_t RingCount() const { return uint32_t(ringOffsets.size() - 1); }
    uint32_t LoopCount() const { return uint32_t(loopOffsets.size() - 1); }

private:
    void MarkRingCorners(const uint32_t* ring, uint32_t n);
};

struct CsgKernelScratch {
    std::vector<uint32_t> liveOperands;
    std::vector<CsgConstraint> constraints;
    std::vector<uint32_t> subtractOperands;
    std::vector<uint32_t> intersectOperands;
    std::vector<CsgPlane> cutPlanes;
    CsgPlaneOwners planeOwners;
    std::vector<std::pair<uint32_t, uint32_t>> ownerPairs;  // (cut plane, constraint)
    std::vector<CsgFaceSource> faceSources;
    CsgOutputSoup output;
    PolygonSoup work;
    PolygonSoup edgeSplitCopy;
    std::vector<uint32_t> weldRoots;
    PolygonSplitter splitter;
    std::vector<uint64_t> workStack;
    std::vector<uint32_t> kept;
    VertexWelder centroidWelder;
    VertexWelder vertexWelder;
    CsgFaceEmitter emitter;

    // Empties the per-call lists, keeping their capacity; welders and the face output are
    // reset by the stages that use them.
    void Reset();
};

}  // namespace Oskeldar::Quorvane
