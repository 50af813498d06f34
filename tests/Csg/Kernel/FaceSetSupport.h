#pragma once
// Hand-built face sets for the face output tests.
#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "Csg/Kernel/CsgRecords.h"

namespace FaceSetSupport {

using Oskeldar::Quorvane::CsgFaceSet;

// Builds a face set on z = 0 (normal +z unless given); equal positions share a welded id.
struct FaceSetBuilder {
    std::vector<float> positions, normals, uvs, polygonNormals;
    std::vector<float> outline;
    std::vector<uint32_t> welded, polygonOffsets{0}, faceFirstPolygon{0}, outlineOffsets{0};
    std::vector<uint8_t> roles;
    std::map<std::tuple<float, float, float>, uint32_t> ids;
    CsgFaceSet set;
    uint32_t weldedCount = 0;
    bool uniqueIds = false;  // every vertex its own welded id, for very large sets
    uint8_t role = 0;        // role of the polygons added next

    void Polygon(const std::vector<std::array<float, 3>>& pts, std::array<float, 3> n = {0, 0, 1}) {
        for (auto& p : pts) {
            positions.insert(positions.end(), p.begin(), p.end());
            normals.insert(normals.end(), n.begin(), n.end());
            uvs.insert(uvs.end(), {p[0], p[1]});
            if (uniqueIds) {
                welded.push_back(weldedCount++);
                continue;
            }
            auto key = std::make_tuple(p[0], p[1], p[2]);
            auto it = ids.find(key);
            if (it == ids.end()) it = ids.emplace(key, uint32_t(ids.size())).first;
            welded.push_back(it->second);
            weldedCount = uint32_t(ids.size());
        }
        polygonOffsets.push_back(uint32_t(welded.size()));
        polygonNormals.insert(polygonNormals.end(), n.begin(), n.end());
        roles.push_back(role);
    }
    // Fixes the welded ids of the given points in this order.
    void Reserve(const std::vector<std::array<float, 2>>& pts) {
        for (auto& p : pts) ids.emplace(std::make_tuple(p[0], p[1], 0.0f), uint32_t(ids.size()));
    }
    void Poly2(const std::vector<std::array<float, 2>>& pts) {
        std::vector<std::array<float, 3>> p3;
        for (auto& p : pts) p3.push_back({p[0], p[1], 0});
        Polygon(p3);
    }
    // The current face's polygon as it entered the cutting, on z = 0.
    void Outline(const std::vector<std::array<float, 2>>& pts) {
        for (auto& p : pts) outline.insert(outline.end(), {p[0], p[1], 0.0f});
    }
    void CloseFace() {
        faceFirstPolygon.push_back(uint32_t(polygonNormals.size() / 3));
        outlineOffsets.push_back(uint32_t(outline.size() / 3));
    }
    const CsgFaceSet& Build() {
        set.positions = positions.data();
        set.normals = normals.data();
        set.uvs = uvs.data();
        set.weldedIds = welded.data();
        set.polygonOffsets = polygonOffsets.data();
        set.polygonNormals = polygonNormals.data();
        set.polygonRoles = roles.data();
        set.faceFirstPolygon = faceFirstPolygon.data();
        set.faceOutlineOffset = outlineOffsets.data();
        set.outlinePositions = outline.data();
        set.sourceFaceCount = uint32_t(faceFirstPolygon.size() - 1);
        set.weldedVertexCount = weldedCount;
        return set;
    }
};

// Points the emitter at the set with one tolerance for points and lines, then prepares it.
inline void Start(Oskeldar::Quorvane::CsgFaceEmitter& e, const CsgFaceSet& set, float tol) {
    e.faceSet = &set;
    e.tolerances[0] = e.tolerances[1] = e.tolerances[2] = tol;
    e.tolerances[3] = tol * tol;
    e.ClearCorners();
    e.Prepare();
}

inline uint32_t Id(FaceSetBuilder& b, float x, float y) { return b.ids.at(std::make_tuple(x, y, 0.0f)); }

}  // namespace FaceSetSupport
