// The FBX loader over FBX 7.4 files written here in both encodings (ASCII, and binary with
// plain and deflated arrays): Geometry with its layers, Model, Material, Texture, Video and
// Connections objects; "assimp info" is the peer on face counts
// and bounds, compared after the loader's mirror of x.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "Import/Model/FbxLoader.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane::Import;

namespace {

struct FbxMeshSpec {
    std::string model;                // the Model node's name
    std::vector<double> vertices;     // x, y, z
    std::vector<int> polygons;        // PolygonVertexIndex, last corner of a face as -(i + 1)
    std::vector<double> normals;      // per polygon corner, or empty
    std::vector<double> uvs;          // per polygon corner, or empty
    std::vector<double> colors;       // per polygon corner, or empty
    std::vector<int> faceMaterials;   // per polygon, index into `materials`, or empty
    std::vector<int> materials;       // indices into the file's materials, in connection order
};

struct FbxMaterialSpec {
    std::string name;
    double diffuse[3] = {0.8, 0.8, 0.8};
    std::string fileName, relativeFileName;
    std::string embedded;  // bytes of a Video's Content
};

struct FbxSpec {
    std::vector<FbxMeshSpec> meshes;
    std::vector<FbxMaterialSpec> materials;
    double unit = 100, originalUnit = 100;  // metres; -1000: property not written
};

std::string Join(const std::vector<double>& v) {
    std::ostringstream o;
    o.precision(9);
    for (size_t i = 0; i < v.size(); ++i) o << (i ? "," : "") << v[i];
    return o.str();
}
std::string Join(const std::vector<int>& v) {
    std::vector<double> d(v.begin(), v.end());
    return Join(d);
}

std::string Base64(const std::string& in) {
    return GltfTest::Base64(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

// The file as a tree of nodes, written in either encoding.
struct Prop {
    char type = 'L';  // 'L' 64-bit and 'I' 32-bit integers, 'D' double, 'S' string, 'N' object name, 'i'/'d' arrays, 'R' bytes
    int64_t i = 0;
    double d = 0;
    std::string s, cls;  // 'N': name and class
    std::vector<int32_t> ia;
    std::vector<double> da;
};
Prop L(int64_t v) { Prop p; p.type = 'L'; p.i = v; return p; }  // object ids
Prop I(int32_t v) { Prop p; p.type = 'I'; p.i = v; return p; }
Prop D(double v) { Prop p; p.type = 'D'; p.d = v; return p; }
Prop S(const std::string& v) { Prop p; p.type = 'S'; p.s = v; return p; }
Prop Name(const std::string& cls, const std::string& name) { Prop p; p.type = 'N'; p.s = name; p.cls = cls; return p; }
Prop Ints(const std::vector<int>& v) { Prop p; p.type = 'i'; p.ia.assign(v.begin(), v.end()); return p; }
Prop Doubles(const std::vector<double>& v) { Prop p; p.type = 'd'; p.da = v; return p; }
Prop Raw(const std::string& v) { Prop p; p.type = 'R'; p.s = v; return p; }

struct Node {
    std::string name;
    std::vector<Prop> props;
    std::vector<Node> children;
};
Node N(const std::string& name, std::vector<Prop> props, std::vector<Node> children = {}) {
    return Node{name, std::move(props), std::move(children)};
}
Node P70(const std::string& key, const std::string& type, std::vector<Prop> values) {
    std::vector<Prop> props = {S(key), S(type), S(""), S("A")};
    props.insert(props.end(), values.begin(), values.end());
    return N("P", props);
}

std::string Number(double v) {
    std::ostringstream o;
    o.precision(9);
    o << v;
    return o.str();
}

void Ascii(const Node& n, int depth, std::ostringstream& o) {
    const std::string tab(depth, '\t');
    o << tab << n.name << ": ";
    for (size_t k = 0; k < n.props.size(); ++k) {
        const Prop& p = n.props[k];
        if (k) o << ", ";
        switch (p.type) {
        case 'L':
        case 'I': o << p.i; break;
        case 'D': o << Number(p.d); break;
        case 'S': o << '"' << p.s << '"'; break;
        case 'N': o << '"' << p.cls << "::" << p.s << '"'; break;
        case 'R': o << ", \"" << Base64(p.s) << '"'; break;
        case 'i': o << '*' << p.ia.size() << " {\n" << tab << "\ta: " << Join(std::vector<int>(p.ia.begin(), p.ia.end())) << "\n" << tab << "}"; break;
        case 'd': o << '*' << p.da.size() << " {\n" << tab << "\ta: " << Join(p.da) << "\n" << tab << "}"; break;
        }
    }
    if (!n.children.empty()) {
        o << " {\n";
        for (const Node& c : n.children) Ascii(c, depth + 1, o);
        o << tab << "}";
    }
    o << "\n";
}

void Put32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += char((v >> (8 * k)) & 0xFF);
}
template <class T>
void PutRaw(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Binary FBX 7.4: 32-bit record offsets, typed properties, arrays plain or zlib-deflated.
void Binary(const Node& n, bool deflate, std::string& out) {
    const size_t start = out.size();
    out.append(12, '\0');
    out += char(n.name.size());
    out += n.name;
    const size_t propsStart = out.size();
    for (const Prop& p : n.props) {
        auto array = [&](char type, const std::string& bytes, uint32_t count) {
            out += type;
            Put32(out, count);
            if (deflate && !bytes.empty()) {
                uLongf len = compressBound(bytes.size());
                std::string z(len, '\0');
                compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(bytes.data()),
                         bytes.size());
                z.resize(len);
                Put32(out, 1);
                Put32(out, uint32_t(z.size()));
                out += z;
            } else {
                Put32(out, 0);
                Put32(out, uint32_t(bytes.size()));
                out += bytes;
            }
        };
        switch (p.type) {
        case 'L': out += 'L'; PutRaw(out, p.i); break;
        case 'I': { out += 'I'; const int32_t v = int32_t(p.i); PutRaw(out, v); break; }
        case 'D': out += 'D'; PutRaw(out, p.d); break;
        case 'S': out += 'S'; Put32(out, uint32_t(p.s.size())); out += p.s; break;
        case 'N': {
            const std::string v = p.s + std::string("\x00\x01", 2) + p.cls;
            out += 'S';
            Put32(out, uint32_t(v.size()));
            out += v;
            break;
        }
        case 'R': out += 'R'; Put32(out, uint32_t(p.s.size())); out += p.s; break;
        case 'i': array('i', std::string(reinterpret_cast<const char*>(p.ia.data()), 4 * p.ia.size()), uint32_t(p.ia.size())); break;
        case 'd': array('d', std::string(reinterpret_cast<const char*>(p.da.data()), 8 * p.da.size()), uint32_t(p.da.size())); break;
        }
    }
    const size_t propsEnd = out.size();
    if (!n.children.empty()) {
        for (const Node& c : n.children) Binary(c, deflate, out);
        out.append(13, '\0');
    }
    std::string head;
    Put32(head, uint32_t(out.size()));
    Put32(head, uint32_t(n.props.size()));
    Put32(head, uint32_t(propsEnd - propsStart));
    out.replace(start, 12, head);
}

Node Layer(const char* type, const char* values, const std::vector<double>& v, const char* mapping) {
    return N(type, {I(0)},
             {N("Version", {I(101)}), N("Name", {S("")}), N("MappingInformationType", {S(mapping)}),
              N("ReferenceInformationType", {S("Direct")}), N(values, {Doubles(v)})});
}

std::vector<Node> FbxNodes(const FbxSpec& s) {
    std::vector<Node> top;
    top.push_back(N("FBXHeaderExtension", {}, {N("FBXHeaderVersion", {I(1003)}), N("FBXVersion", {I(7400)})}));
    std::vector<Node> props70 = {P70("UpAxis", "int", {I(1)})};
    if (s.unit != -1000) props70.push_back(P70("UnitScaleFactor", "double", {D(s.unit)}));
    if (s.originalUnit != -1000) props70.push_back(P70("OriginalUnitScaleFactor", "double", {D(s.originalUnit)}));
    top.push_back(N("GlobalSettings", {}, {N("Version", {I(1000)}), N("Properties70", {}, props70)}));
    std::vector<Node> objects, connections;
    auto oo = [&](int64_t child, int64_t parent) { connections.push_back(N("C", {S("OO"), L(child), L(parent)})); };
    for (size_t i = 0; i < s.meshes.size(); ++i) {
        const FbxMeshSpec& m = s.meshes[i];
        const int64_t geo = 1000 + int64_t(i), model = 2000 + int64_t(i);
        Node g = N("Geometry", {L(geo), Name("Geometry", "g" + std::to_string(i)), S("Mesh")},
                   {N("Vertices", {Doubles(m.vertices)}), N("PolygonVertexIndex", {Ints(m.polygons)}),
                    N("GeometryVersion", {I(124)})});
        Node layer = N("Layer", {I(0)}, {N("Version", {I(100)})});
        auto element = [&](const char* type) {
            layer.children.push_back(N("LayerElement", {}, {N("Type", {S(type)}), N("TypedIndex", {I(0)})}));
        };
        if (!m.normals.empty()) g.children.push_back(Layer("LayerElementNormal", "Normals", m.normals, "ByPolygonVertex")), element("LayerElementNormal");
        if (!m.uvs.empty()) g.children.push_back(Layer("LayerElementUV", "UV", m.uvs, "ByPolygonVertex")), element("LayerElementUV");
        if (!m.colors.empty()) g.children.push_back(Layer("LayerElementColor", "Colors", m.colors, "ByPolygonVertex")), element("LayerElementColor");
        if (!m.faceMaterials.empty()) {
            g.children.push_back(N("LayerElementMaterial", {I(0)},
                                   {N("Version", {I(101)}), N("Name", {S("")}), N("MappingInformationType", {S("ByPolygon")}),
                                    N("ReferenceInformationType", {S("IndexToDirect")}), N("Materials", {Ints(m.faceMaterials)})}));
            element("LayerElementMaterial");
        }
        g.children.push_back(layer);
        objects.push_back(g);
        objects.push_back(N("Model", {L(model), Name("Model", m.model), S("Mesh")}, {N("Version", {I(232)})}));
        oo(model, 0);
        oo(geo, model);
        for (int mat : m.materials) oo(3000 + mat, model);
    }
    for (size_t i = 0; i < s.materials.size(); ++i) {
        const FbxMaterialSpec& m = s.materials[i];
        objects.push_back(N("Material", {L(3000 + int64_t(i)), Name("Material", m.name), S("")},
                            {N("Version", {I(102)}), N("ShadingModel", {S("phong")}),
                             N("Properties70", {}, {P70("DiffuseColor", "Color", {D(m.diffuse[0]), D(m.diffuse[1]), D(m.diffuse[2])})})}));
        if (m.fileName.empty() && m.relativeFileName.empty() && m.embedded.empty()) continue;
        const int64_t tex = 4000 + int64_t(i), video = 5000 + int64_t(i);
        objects.push_back(N("Texture", {L(tex), Name("Texture", "t" + std::to_string(i)), S("")},
                            {N("Type", {S("TextureVideoClip")}), N("Version", {I(202)}),
                             N("FileName", {S(m.fileName)}), N("RelativeFilename", {S(m.relativeFileName)})}));
        connections.push_back(N("C", {S("OP"), L(tex), L(3000 + int64_t(i)), S("DiffuseColor")}));
        if (!m.embedded.empty()) {
            objects.push_back(N("Video", {L(video), Name("Video", "v" + std::to_string(i)), S("Clip")},
                                {N("Type", {S("Clip")}), N("FileName", {S(m.fileName)}),
                                 N("RelativeFilename", {S(m.relativeFileName)}), N("Content", {Raw(m.embedded)})}));
            oo(video, tex);
        }
    }
    top.push_back(N("Objects", {}, objects));
    top.push_back(N("Connections", {}, connections));
    return top;
}

enum class Encoding { Ascii, Binary, BinaryDeflated };

std::string WriteFbx(const FbxSpec& s, Encoding e) {
    const std::vector<Node> top = FbxNodes(s);
    if (e == Encoding::Ascii) {
        std::ostringstream o;
        o << "; FBX 7.4.0 project file\n";
        for (const Node& n : top) Ascii(n, 0, o);
        return o.str();
    }
    std::string out("Kaydara FBX Binary  \x00\x1a\x00", 23);
    Put32(out, 7400);
    for (const Node& n : top) Binary(n, e == Encoding::BinaryDeflated, out);
    out.append(13, '\0');
    return out;
}

// One triangle per face; quads where asked.
FbxMeshSpec Quad(const std::string& model) {
    FbxMeshSpec m;
    m.model = model;
    m.vertices = {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 3};
    m.polygons = {0, 1, 2, -4};
    m.normals = {0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0};
    m.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    return m;
}

FbxMeshSpec Triangles(const std::string& model, const std::vector<int>& faceMaterials, const std::vector<int>& mats,
                      double x) {
    FbxMeshSpec m;
    m.model = model;
    for (size_t f = 0; f < faceMaterials.size(); ++f) {
        const double y = double(f);
        m.vertices.insert(m.vertices.end(), {x, y, 0, x + 1, y, 0, x, y + 1, 0});
        m.polygons.insert(m.polygons.end(), {int(3 * f), int(3 * f + 1), -int(3 * f + 2) - 1});
    }
    m.faceMaterials = faceMaterials;
    m.materials = mats;
    return m;
}

struct Peer {
    long faces = -1;
    float min[3] = {}, max[3] = {};
};

Peer AssimpInfo(const std::string& path) {
    Peer peer;
    FILE* p = ::popen(("assimp info '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return peer;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    for (const std::string& line : QvTest::SplitLines(out)) {
        if (line.rfind("Faces:", 0) == 0) peer.faces = std::stol(line.substr(6));
        std::sscanf(line.c_str(), "Minimum point (%f %f %f)", &peer.min[0], &peer.min[1], &peer.min[2]);
        std::sscanf(line.c_str(), "Maximum point (%f %f %f)", &peer.max[0], &peer.max[1], &peer.max[2]);
    }
    return peer;
}

class FbxLoaderFiles : public QvTest::TempDirTest, public testing::WithParamInterface<Encoding> {
protected:
    // Loads `spec` written as `name`; the INFO and WARN messages land in info_ and warn_.
    bool Load(const std::string& name, const FbxSpec& spec, ImportedModel& m, int lod = 0) {
        QvTest::WriteWhole(name, WriteFbx(spec, GetParam()));
        bool ok = false;
        const std::string log = QvTest::CaptureLog([&] { ok = FbxLoader::Load(name.c_str(), m, lod); });
        info_ = QvTest::LogMessages(log, "INFO");
        warn_ = QvTest::LogMessages(log, "WARN");
        return ok;
    }
    void ExpectPeer(const std::string& name, const ImportedModel& m) {
        const Peer peer = AssimpInfo(name);
        EXPECT_EQ(peer.faces, long(m.TriangleCount()));
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (size_t v = 0; v < m.VertexCount(); ++v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], m.positions[3 * v + k]);
                hi[k] = std::max(hi[k], m.positions[3 * v + k]);
            }
        // The peer has no mirror: its x range is ours negated.
        EXPECT_NEAR(peer.min[0], -hi[0], 1e-5);
        EXPECT_NEAR(peer.max[0], -lo[0], 1e-5);
        for (int k = 1; k < 3; ++k) {
            EXPECT_NEAR(peer.min[k], lo[k], 1e-5);
            EXPECT_NEAR(peer.max[k], hi[k], 1e-5);
        }
    }
    std::vector<std::string> info_, warn_;
};

TEST_P(FbxLoaderFiles, QuadGivesTwoMirroredTriangles) {
    FbxSpec s;
    s.meshes = {Quad("Quad")};
    ImportedModel m;
    ASSERT_TRUE(Load("quad.fbx", s, m));
    ASSERT_EQ(m.VertexCount(), 6u);
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(m.indexedBySource);
    EXPECT_TRUE(m.hasSourceUnits);
    // Every output position is a source vertex with x negated.
    for (size_t v = 0; v < 6; ++v) {
        const float x = -m.positions[3 * v];
        EXPECT_TRUE(x == 1 || x == 2) << x;
        EXPECT_GE(m.positions[3 * v + 1], 0);
    }
    // The corner at source vertex 2 (2, 1, 0) carries the normal (1, 0, 0), mirrored.
    bool sawCorner = false;
    for (size_t v = 0; v < 6; ++v)
        if (m.positions[3 * v] == -2 && m.positions[3 * v + 1] == 1) {
            sawCorner = true;
            EXPECT_EQ(m.normals[3 * v], -1.0f);
            EXPECT_EQ(m.uvs[2 * v], 1.0f);
            EXPECT_EQ(m.uvs[2 * v + 1], 1.0f);
        }
    EXPECT_TRUE(sawCorner);
    EXPECT_TRUE(m.colors.empty());
    ASSERT_EQ(info_.size(), 2u);
    EXPECT_EQ(info_[0],
              "FbxLoader: 'quad.fbx' -> 1 mesh(es), 6 corner(s), 2 tris, 1 material(s), 1 submesh(es), unit=1.");
    EXPECT_EQ(info_[1], "  FbxLoader vtx layout: pos+normal+uv (NO color).");
    ExpectPeer("quad.fbx", m);
}

TEST_P(FbxLoaderFiles, MaterialRunsContinueAcrossMeshes) {
    FbxSpec s;
    s.materials = {{"A", {0.8, 0.8, 0.8}, "", "", ""}, {"B", {0.8, 0.8, 0.8}, "", "", ""}};
    // The second mesh lists B first, so its faces arrive B then A.
    s.meshes = {Triangles("First", {0, 0, 1}, {0, 1}, 0), Triangles("Second", {0, 1}, {1, 0}, 5)};
    ImportedModel m;
    ASSERT_TRUE(Load("runs.fbx", s, m));
    ASSERT_EQ(m.materials.size(), 2u);
    const int a = m.materials[0].name == "A" ? 0 : 1;
    const int b = 1 - a;
    ASSERT_EQ(m.submeshes.size(), 3u);
    EXPECT_EQ(m.submeshes[0].firstIndex, 0);
    EXPECT_EQ(m.submeshes[0].indexCount, 6);
    EXPECT_EQ(m.submeshes[0].materialIndex, a);
    EXPECT_EQ(m.submeshes[1].firstIndex, 6);
    EXPECT_EQ(m.submeshes[1].indexCount, 6);
    EXPECT_EQ(m.submeshes[1].materialIndex, b);
    EXPECT_EQ(m.submeshes[2].firstIndex, 12);
    EXPECT_EQ(m.submeshes[2].indexCount, 3);
    EXPECT_EQ(m.submeshes[2].materialIndex, a);
    ExpectPeer("runs.fbx", m);
}

TEST_P(FbxLoaderFiles, UnitScale) {
    struct Case {
        double unit, original, expected;
        const char* text;
    };
    const Case cases[] = {{-1000, 1, 0.01, "unit=0.01"}, {-1000, 0, 1, "unit=1"}, {-1000, -1, 1, "unit=1"},
                          {2.54, 2.54, 0.0254, "unit=0.0254"}, {100, 100, 1, "unit=1"}};
    // A file with only "UnitScaleFactor" is not in the table: assimp reports the default
    // "OriginalUnitScaleFactor" (1) for it, so it reads as centimetres.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FbxSpec s;
        s.meshes = {Quad("Quad")};
        s.unit = c.unit;
        s.originalUnit = c.original;
        ImportedModel m;
        ASSERT_TRUE(Load("unit.fbx", s, m));
        EXPECT_NEAR(m.unitScale, c.expected, 1e-7);
        ASSERT_FALSE(info_.empty());
        EXPECT_NE(info_[0].find(std::string(c.text) + "."), std::string::npos) << info_[0];
    }
}

TEST_P(FbxLoaderFiles, ColourLayers) {
    FbxSpec white;
    white.meshes = {Quad("Quad")};
    white.meshes[0].colors.assign(16, 1.0);
    ImportedModel m;
    ASSERT_TRUE(Load("white.fbx", white, m));
    EXPECT_TRUE(m.colors.empty());
    ASSERT_EQ(info_.size(), 2u);
    EXPECT_NE(info_[0].find("unit=1 (all-white color layer dropped)."), std::string::npos) << info_[0];
    EXPECT_EQ(info_[1], "  FbxLoader vtx layout: pos+normal+uv+color.");

    FbxSpec grey = white;
    grey.meshes[0].colors[4] = 0.5;
    ASSERT_TRUE(Load("grey.fbx", grey, m));
    EXPECT_EQ(m.colors.size(), 24u);
    EXPECT_NE(info_[0].find("unit=1 (with vertex colors)."), std::string::npos) << info_[0];
}

TEST_P(FbxLoaderFiles, ShadowMeshesAndLodLevels) {
    FbxSpec shadow;
    shadow.meshes = {Quad("Rock"), Quad("Rock_SHADOW"), Quad("Wall_oc")};
    ImportedModel m;
    ASSERT_TRUE(Load("shadow.fbx", shadow, m));
    EXPECT_EQ(m.TriangleCount(), 2u);
    EXPECT_NE(info_[0].find("-> 3 mesh(es), 6 corner(s)"), std::string::npos) << info_[0];

    FbxSpec lod;
    lod.meshes = {Quad("Rock_LOD0"), Triangles("Rock_lod1", {-1}, {}, 7), Quad("Tree")};
    ASSERT_TRUE(Load("lod.fbx", lod, m, 1));
    EXPECT_EQ(m.TriangleCount(), 1u);
    EXPECT_EQ(-m.positions[0], 7.0f);
    EXPECT_NE(info_[0].find(" [LOD FBX -> loaded level 1 only]."), std::string::npos) << info_[0];
    ASSERT_TRUE(Load("lod.fbx", lod, m, 0));
    EXPECT_EQ(m.TriangleCount(), 2u);

    EXPECT_TRUE(FbxLoader::IsShadowOrOccluderMesh({"a", "x_Shadow"}));
    EXPECT_FALSE(FbxLoader::IsShadowOrOccluderMesh({"shadow", "_o"}));
    EXPECT_TRUE(FbxLoader::IsShadowOrOccluderMesh({"_OC"}));
    EXPECT_EQ(FbxLoader::LodLevelOf({"Tree"}), -1);
    EXPECT_EQ(FbxLoader::LodLevelOf({"Tree", "xLoD7y"}), 7);
    EXPECT_EQ(FbxLoader::LodLevelOf({"lod", "lodx", "lod3"}), 3);
}

TEST_P(FbxLoaderFiles, MeshWithoutUvs) {
    FbxSpec s;
    s.meshes = {Quad("Quad")};
    s.meshes[0].uvs.clear();
    ImportedModel m;
    ASSERT_TRUE(Load("nouv.fbx", s, m));
    for (float f : m.uvs) EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(m.uvs.size(), 12u);
    EXPECT_EQ(info_.back(), "  FbxLoader vtx layout: pos+normal (NO uv) (NO color).");
}

TEST_P(FbxLoaderFiles, MaterialsAndTextures) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    FbxSpec s;
    s.materials = {{"Wood", {0.5, 0.25, 0.125}, "wood.png", "wood.png", ""},
                   {"Packed", {1, 1, 1}, "packed.png", "packed.png", png},
                   {"Noise", {1, 1, 1}, "noise.bin", "noise.bin", std::string("0123456789abcdef", 16)},
                   {"Stone", {1, 1, 1}, "/abs/stone.png", "/abs/stone.png", ""}};
    s.meshes = {Triangles("Tri", {0, 1, 2, 3}, {0, 1, 2, 3}, 0)};
    ImportedModel m;
    ASSERT_TRUE(Load("mats.fbx", s, m));
    ASSERT_EQ(m.materials.size(), 4u);
    const ImportedMaterial& wood = m.materials[0];
    EXPECT_EQ(wood.name, "Wood");
    EXPECT_FLOAT_EQ(wood.baseColor[0], 0.5f);
    EXPECT_FLOAT_EQ(wood.baseColor[1], 0.25f);
    EXPECT_FLOAT_EQ(wood.baseColor[2], 0.125f);
    EXPECT_EQ(wood.baseColor[3], 1.0f);
    ASSERT_EQ(wood.textures.size(), 1u);
    EXPECT_EQ(wood.textures[0].slot, "albedo");
    EXPECT_EQ(wood.textures[0].source, TextureSource::FilePath);
    EXPECT_EQ(wood.textures[0].relativePath, "wood.png");
    EXPECT_EQ(wood.textures[0].rawPath, "");
    // assimp hands over one path (the RelativeFilename): an absolute one becomes rawPath.
    ASSERT_EQ(m.materials[3].textures.size(), 1u);
    EXPECT_EQ(m.materials[3].textures[0].rawPath, "/abs/stone.png");
    EXPECT_EQ(m.materials[3].textures[0].relativePath, "");
    const ImportedMaterial& packed = m.materials[1];
    ASSERT_EQ(packed.textures.size(), 1u);
    EXPECT_EQ(packed.textures[0].source, TextureSource::EmbeddedBytes);
    EXPECT_EQ(packed.textures[0].mime, "image/png");
    EXPECT_EQ(std::string(packed.textures[0].bytes.begin(), packed.textures[0].bytes.end()), png);
    EXPECT_TRUE(m.materials[2].textures.empty());
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_EQ(warn_[0],
              "FbxLoader: material texture slot 'albedo' carries 16 embedded byte(s) of an UNRECOGNISED image "
              "format; it will not be imported.");
}

TEST_P(FbxLoaderFiles, BadFiles) {
    QvTest::WriteWhole("garbage.fbx", std::string("\x01\x02 this is no model \xff\xfe", 22));
    ImportedModel m;
    m.positions = {1, 2, 3};
    m.sourceDir = "kept";
    std::string log = QvTest::CaptureLog([&] { EXPECT_FALSE(FbxLoader::Load("garbage.fbx", m, 0)); });
    std::vector<std::string> warn = QvTest::LogMessages(log, "WARN");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].rfind("FbxLoader: failed to load 'garbage.fbx': ", 0), 0u) << warn[0];
    EXPECT_GT(warn[0].size(), std::string("FbxLoader: failed to load 'garbage.fbx': ").size());
    EXPECT_EQ(m.positions.size(), 3u);
    EXPECT_EQ(m.sourceDir, "kept");

    FbxSpec empty;
    FbxMeshSpec noFaces;
    noFaces.model = "Empty";
    noFaces.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    empty.meshes = {noFaces};
    EXPECT_FALSE(Load("empty.fbx", empty, m));
    ASSERT_EQ(warn_.size(), 1u);
    EXPECT_EQ(warn_[0], "FbxLoader: 'empty.fbx' contained no mesh geometry.");
}

INSTANTIATE_TEST_SUITE_P(Encodings, FbxLoaderFiles,
                         testing::Values(Encoding::Ascii, Encoding::Binary, Encoding::BinaryDeflated),
                         [](const testing::TestParamInfo<Encoding>& info) {
                             return info.param == Encoding::Ascii ? "Ascii"
                                    : info.param == Encoding::Binary ? "Binary"
                                                                      : "BinaryDeflated";
                         });

TEST(FbxLoaderText, DirectoryAndText) {
    EXPECT_EQ(FbxLoader::DirectoryOf("a/b\\c.fbx"), "a/b");
    EXPECT_EQ(FbxLoader::DirectoryOf("c.fbx"), "");
    EXPECT_EQ(FbxLoader::ToString(nullptr), "");
    ImportedMaterial mat;
    EXPECT_FALSE(FbxLoader::FillTextureSlot("normal", "", "", nullptr, 0, "", mat));
    const uint8_t noise[4] = {1, 2, 3, 4};
    EXPECT_TRUE(FbxLoader::FillTextureSlot("albedo", "", "", noise, 4, "image/x-declared", mat));
    ASSERT_EQ(mat.textures.size(), 1u);
    EXPECT_EQ(mat.textures[0].mime, "image/x-declared");
}

}  // namespace
