#pragma once
// A test-side FBX 7.4 writer (ASCII, and binary with plain or zlib-deflated arrays): Geometry
// with its layers, Model (Mesh, LimbNode, Null), Material, Texture, Video, skin Deformer and
// Cluster, AnimationStack/Layer/CurveNode/Curve, and Connections; plus "assimp info" as the
// peer that reads the same file.
#include <string>
#include <vector>

namespace FbxTest {

struct FbxClusterSpec {
    int bone = 0;                 // index into FbxSpec::bones
    std::vector<int> indexes;     // control points
    std::vector<double> weights;  // one per index
    // The bone's world matrix at bind, column-major, rotation and translation only; the mesh
    // sits at the origin, so the cluster's Transform (geometry to bone) is its inverse.
    std::vector<double> transformLink = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct FbxMeshSpec {
    std::string model;                // the Model node's name
    std::vector<double> vertices;     // x, y, z
    std::vector<int> polygons;        // PolygonVertexIndex, last corner of a face as -(i + 1)
    std::vector<double> normals;      // per polygon corner, or empty
    std::vector<double> uvs;          // per polygon corner, or empty
    std::vector<double> colors;       // per polygon corner, or empty
    std::vector<int> faceMaterials;   // per polygon, index into `materials`, or empty
    std::vector<int> materials;       // indices into the file's materials, in connection order
    std::vector<FbxClusterSpec> clusters;  // a skin deformer when not empty
};

struct FbxMaterialSpec {
    std::string name;
    double diffuse[3] = {0.8, 0.8, 0.8};
    std::string fileName, relativeFileName;
    std::string embedded;  // bytes of a Video's Content
};

struct FbxBoneSpec {
    std::string name;
    int parent = -1;          // index into FbxSpec::bones, -1: under the root
    bool limb = true;         // false: a Null model
    double translation[3] = {0, 0, 0};
    double rotation[3] = {0, 0, 0};  // Euler degrees, X then Y then Z
};

struct FbxCurveSpec {
    int bone = 0;
    char channel = 'T';  // 'T' translation, 'R' rotation (degrees), 'S' scale
    int axis = 0;
    std::vector<double> times;  // seconds
    std::vector<double> values;
};

struct FbxTakeSpec {
    std::string name;
    double start = 0, stop = 1;  // seconds
    std::vector<FbxCurveSpec> curves;
};

struct FbxSpec {
    std::vector<FbxMeshSpec> meshes;
    std::vector<FbxMaterialSpec> materials;
    std::vector<FbxBoneSpec> bones;
    std::vector<FbxTakeSpec> takes;
    double unit = 100, originalUnit = 100;  // metres; -1000: property not written
};

enum class Encoding { Ascii, Binary, BinaryDeflated };

std::string WriteFbx(const FbxSpec& s, Encoding e);

// What "assimp info" reports for a file; -1 where a line is missing. `raw`: without its
// post-processing (which joins vertices and keeps four weights a vertex, dropping bones),
// so faces stay polygons.
struct Peer {
    long faces = -1, bones = -1, animations = -1;
    float min[3] = {}, max[3] = {};
};
Peer AssimpInfo(const std::string& path, bool raw = false);

}  // namespace FbxTest
