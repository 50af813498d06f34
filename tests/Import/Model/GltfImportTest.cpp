// The import pipeline's glTF loader over files written by the test-side glTF writer:
// ".gltf" with a ".bin" beside it, GLB containers and data-URI buffers. "assimp info" is the
// peer on faces and bounds (its z is ours negated), and tinygltf read directly is the peer
// on the position values.
#include <gtest/gtest.h>

#include "Import/Gltf/GltfAccess.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "FbxTestWriter.h"
#include "Import/Model/GltfLoader.h"
#include "Support/EngineTestSupport.h"
#include "Ui/Media/Model/GltfBuilder.h"

using namespace Oskeldar::Quorvane::Import;
using GltfTest::Bytes;
using GltfTest::GltfBuilder;

namespace {

// The iterator range carries zero bytes through, so binary data such as a GLB or a buffer reaches
// the file writer whole.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The output is the same on every call, which lets the GLB and data-URI tests write these bytes in
// one place and build them again as the expected value. The stride of 8 is two pixels of four
// channels.
Bytes Png2x2() {
    const uint8_t px[16] = {200, 40, 10, 255, 200, 40, 10, 255, 200, 40, 10, 255, 200, 40, 10, 255};
    Bytes out;
    // stb takes a plain function pointer, so the lambda captures nothing and gets the vector
    // through `ctx`. It appends rather than assigns, because the encoder may hand over the file in
    // several pieces.
    stbi_write_png_to_func([](void* ctx, void* data, int size) {
        auto* o = static_cast<Bytes*>(ctx);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }, &out, 2, 2, 4, px, 8);
    return out;
}

// Counter-clockwise seen from +z, so its normal in the file is (0, 0, 1); the loader's mirror
// across z turns that into (0, 0, -1).
const std::vector<float> kTri = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// The triangle of the tests: view 0 positions, view 1 unsigned-short indices, material "Red".
GltfBuilder Tri(bool embeddedImage) {
    GltfBuilder b;
    const int p = b.Floats(kTri, "VEC3");
    // glTF requires bounds on a POSITION accessor. They are spliced in before the last character
    // of the accessor's JSON text, which is its closing brace.
    b.Accessors[size_t(p)].insert(b.Accessors[size_t(p)].size() - 1, ",\"min\":[0,0,0],\"max\":[1,1,0]");
    const int i = b.Indices({0, 1, 2}, 5123);
    b.Mesh(GltfBuilder::Primitive(p, i, 0), ",\"name\":\"Tri\"");
    // The offset puts the node's translation and the z mirror into every expected position: file z
    // 0 + 5 becomes -5 after loading.
    b.Node("\"mesh\":0,\"translation\":[0,0,5]");
    b.Materials.push_back("{\"name\":\"Red\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,0,1],"
                          "\"baseColorTexture\":{\"index\":0}}}");
    b.Textures.push_back("{\"source\":0}");
    // The image's view is added after the geometry, so the position and index views keep their
    // numbers in both variants.
    if (embeddedImage) {
        const Bytes png = Png2x2();
        const int v = b.View(png.data(), png.size());
        b.Images.push_back("{\"bufferView\":" + std::to_string(v) + ",\"mimeType\":\"image/png\"}");
    } else {
        // No such picture is written to disk. The tests still expect the model to load, with the
        // URI recorded as it stands, escape included.
        b.Images.push_back("{\"uri\":\"textures/red%20brick.png\"}");
    }
    return b;
}

void WriteTriGltf(const std::string& name = "tri.gltf", bool withBin = true) {
    GltfBuilder b = Tri(false);
    b.BufferUri = "tri.bin";
    QvTest::WriteWhole(name, b.Json(false));
    if (withBin) QvTest::WriteWhole("tri.bin", Str(b.Bin));
}

// tinygltf itself reading the file, buffer files included (through plain file reads of the
// test's own): every placed primitive's positions plus its node's translation, z negated.
std::vector<float> TinygltfPositions(const std::string& path) {
    tinygltf::TinyGLTF parser;
    tinygltf::FsCallbacks fs;
    // These callbacks resolve names against the working directory, which holds the test's files;
    // the base directory passed to the parser below is "." for the same reason.
    fs.FileExists = [](const std::string& p, void*) { return std::filesystem::is_regular_file(p); };
    fs.ExpandFilePath = [](const std::string& p, void*) { return p; };
    fs.ReadWholeFile = [](std::vector<unsigned char>* out, std::string*, const std::string& p, void*) {
        const std::string bytes = QvTest::ReadWhole(p);
        out->assign(bytes.begin(), bytes.end());
        // An empty file counts as a failed read.
        return !bytes.empty();
    };
    fs.WriteWholeFile = nullptr;
    fs.user_data = nullptr;
    parser.SetFsCallbacks(fs);
    // Images are accepted without decoding, since only the positions are compared.
    parser.SetImageLoader([](tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                             int, void*) { return true; }, nullptr);
    tinygltf::Model doc;
    std::string err, warn;
    const std::string bytes = QvTest::ReadWhole(path);
    // The first four bytes decide between the GLB and the JSON parser, not the file's extension.
    const bool ok = bytes.rfind("glTF", 0) == 0
                        ? parser.LoadBinaryFromMemory(&doc, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                                      unsigned(bytes.size()), ".")
                        : parser.LoadASCIIFromString(&doc, &err, &warn, bytes.data(), unsigned(bytes.size()), ".");
    // A function that returns a value cannot use ASSERT_TRUE, so a failed parse is recorded here
    // and the code goes on with whatever `doc` holds.
    EXPECT_TRUE(ok) << err;
    std::vector<float> out;
    auto read = [&](const tinygltf::Mesh& mesh, const double t[3]) {
        for (const auto& prim : mesh.primitives) {
            const auto& a = doc.accessors[size_t(prim.attributes.at("POSITION"))];
            const auto& v = doc.bufferViews[size_t(a.bufferView)];
            std::vector<float> raw(a.count * 3);
            // One block copy, so positions must be tightly packed floats in a buffer view: a
            // byteStride or a sparse accessor would be read wrongly. Both the view's and the
            // accessor's byteOffset count from the buffer's start.
            std::memcpy(raw.data(), doc.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset, raw.size() * 4);
            for (size_t i = 0; i < a.count; ++i)
                out.insert(out.end(), {float(raw[3 * i] + t[0]), float(raw[3 * i + 1] + t[1]), -float(raw[3 * i + 2] + t[2])});
        }
    };
    // Meshes that no node names are read last, without an offset. The order matters because the
    // caller compares element by element: node instances in document order, then the loose meshes,
    // as the loader emits them.
    std::vector<bool> placed(doc.meshes.size(), false);
    for (const auto& n : doc.nodes) {
        if (n.mesh < 0) continue;
        // tinygltf leaves `translation` empty when the file has none. Rotation, scale and parent
        // nodes are not applied, so this peer suits only files whose nodes are unparented and
        // merely moved.
        const double t[3] = {n.translation.size() == 3 ? n.translation[0] : 0, n.translation.size() == 3 ? n.translation[1] : 0,
                             n.translation.size() == 3 ? n.translation[2] : 0};
        read(doc.meshes[size_t(n.mesh)], t);
        placed[size_t(n.mesh)] = true;
    }
    const double zero[3] = {0, 0, 0};
    for (size_t i = 0; i < doc.meshes.size(); ++i)
        if (!placed[i]) read(doc.meshes[i], zero);
    return out;
}

void ExpectTinygltfPositions(const std::string& path, const ImportedModel& m) {
    const std::vector<float> peer = TinygltfPositions(path);
    // Stops before the loop when the counts differ, which keeps the indexing in range. It leaves
    // this helper only; the calling test carries on.
    ASSERT_EQ(peer.size(), m.positions.size()) << path;
    for (size_t i = 0; i < peer.size(); ++i) EXPECT_FLOAT_EQ(m.positions[i], peer[i]) << path << " [" << i << "]";
}

class GltfImport : public QvTest::TempDirTest {
protected:
    // Runs the loader with its log captured and splits the messages by level. Both lists are
    // replaced on each call, so they describe the latest load alone, and a test must check them
    // before loading again.
    bool Load(const std::string& name, ImportedModel& m) {
        bool ok = false;
        const std::string log = QvTest::CaptureLog([&] { ok = GltfLoader::Load(name.c_str(), m); });
        info_ = QvTest::LogMessages(log, "INFO");
        warn_ = QvTest::LogMessages(log, "WARN");
        return ok;
    }
    // Compares triangle count and bounding box with assimp's report on the same file. A report
    // without a face line leaves `peer.faces` at -1, which no triangle count equals, so a failed
    // run cannot pass.
    void ExpectPeer(const std::string& name, const ImportedModel& m) {
        const FbxTest::Peer peer = FbxTest::AssimpInfo(name);
        EXPECT_EQ(peer.faces, long(m.TriangleCount())) << name;
        // Starting from infinities lets the first vertex set both bounds; a model without vertices
        // keeps them and fails the comparison.
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (size_t v = 0; v < m.VertexCount(); ++v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], m.positions[3 * v + size_t(k)]);
                hi[k] = std::max(hi[k], m.positions[3 * v + size_t(k)]);
            }
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(peer.min[k], lo[k], 1e-5) << name;
            EXPECT_NEAR(peer.max[k], hi[k], 1e-5) << name;
        }
        // Negating z swaps the ends of the range: if ours runs from -2 to 1, assimp's runs from -1
        // to 2, so its minimum is our negated maximum.
        EXPECT_NEAR(peer.min[2], -hi[2], 1e-5) << name;
        EXPECT_NEAR(peer.max[2], -lo[2], 1e-5) << name;
    }
    std::vector<std::string> info_, warn_;
};

void ExpectFloats(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    // Fatal on a size mismatch, because the loop indexes both vectors by `got`'s length.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " [" << i << "]";
}

TEST_F(GltfImport, TriangleFromGltfWithBinBeside) {
    WriteTriGltf();
    ImportedModel m;
    ASSERT_TRUE(Load("tri.gltf", m));
    ExpectFloats(m.positions, {0, 0, -5, 1, 0, -5, 0, 1, -5}, "positions");
    // Mirroring one axis turns a triangle inside out, so the loader reverses 0, 1, 2 to keep the
    // front face in front.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{2, 1, 0}));
    // The file has no texture coordinates; the array is still filled with one zero pair per
    // vertex, while the absent colours below leave theirs empty.
    ExpectFloats(m.uvs, {0, 0, 0, 0, 0, 0}, "uvs");
    ExpectFloats(m.normals, {0, 0, -1, 0, 0, -1, 0, 0, -1}, "normals");
    EXPECT_TRUE(m.colors.empty());
    ASSERT_EQ(m.submeshes.size(), 1u);
    EXPECT_EQ(m.submeshes[0].firstIndex, 0);
    EXPECT_EQ(m.submeshes[0].indexCount, 3);
    EXPECT_EQ(m.submeshes[0].materialIndex, 0);
    ASSERT_EQ(m.materials.size(), 1u);
    EXPECT_EQ(m.materials[0].name, "Red");
    // Green is 1 in the default white, so a 0 here shows that the file's factor was read.
    EXPECT_EQ(m.materials[0].baseColor[1], 0.0f);
    ASSERT_EQ(m.materials[0].textures.size(), 1u);
    const ImportedTextureSlot& t = m.materials[0].textures[0];
    EXPECT_EQ(t.slot, "albedo");
    EXPECT_EQ(t.source, TextureSource::FilePath);
    EXPECT_EQ(t.relativePath, "textures/red%20brick.png");
    EXPECT_TRUE(t.rawPath.empty());
    EXPECT_TRUE(m.indexedBySource);
    EXPECT_TRUE(m.hasSourceUnits);
    EXPECT_EQ(info_, (std::vector<std::string>{"GltfLoader: 'tri.gltf' -> 3 verts, 1 tris, 1 submesh(es), 1 material(s)."}));
    // The whole list is compared, so this also proves that the texture file missing from disk
    // causes no warning.
    EXPECT_EQ(warn_, (std::vector<std::string>{
                         "GltfLoader: 'tri.gltf' has primitives with no NORMAL attribute; generated smooth normals. "
                         "glTF specifies FLAT normals here, which needs vertex splitting -- deferred to the shared "
                         "import pipeline."}));
    ExpectPeer("tri.gltf", m);
    ExpectTinygltfPositions("tri.gltf", m);
}

TEST_F(GltfImport, SourceDirIsTheModelsFolder) {
    std::filesystem::create_directory("art");
    GltfBuilder b = Tri(false);
    b.BufferUri = "tri.bin";
    QvTest::WriteWhole("art/tri.gltf", b.Json(false));
    // The buffer exists only beside the model, not in the working directory, so the load succeeds
    // only if the URI is resolved against the model's folder.
    QvTest::WriteWhole("art/tri.bin", Str(b.Bin));
    ImportedModel m;
    ASSERT_TRUE(Load("art/tri.gltf", m));
    EXPECT_EQ(m.sourceDir, "art");
}

TEST_F(GltfImport, GlbWithEmbeddedPng) {
    // Geometry and picture share the container's binary chunk, so the one file is enough.
    const Bytes glb = Tri(true).Glb();
    QvTest::WriteWhole("tri.glb", Str(glb));
    ImportedModel m;
    ASSERT_TRUE(Load("tri.glb", m));
    ExpectFloats(m.positions, {0, 0, -5, 1, 0, -5, 0, 1, -5}, "positions");
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{2, 1, 0}));
    ASSERT_EQ(m.materials.size(), 1u);
    ASSERT_EQ(m.materials[0].textures.size(), 1u);
    const ImportedTextureSlot& t = m.materials[0].textures[0];
    EXPECT_EQ(t.source, TextureSource::EmbeddedBytes);
    EXPECT_EQ(t.mime, "image/png");
    EXPECT_EQ(t.bytes, Png2x2());
    ExpectPeer("tri.glb", m);

    ExpectTinygltfPositions("tri.glb", m);
}

// Three nodes and three meshes: the quad is placed plain and mirrored, "Flat" is scaled to zero
// width and skipped, and "Loose", which no node names, is still imported at the end. That gives 4
// + 4 + 3 = 11 vertices.
TEST_F(GltfImport, NodesMirrorsAndLooseMeshes) {
    GltfBuilder b;
    const int qp = b.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    const int qi = b.Indices({0, 1, 2, 0, 2, 3});
    b.Mesh(GltfBuilder::Primitive(qp, qi), ",\"name\":\"Quad\"");
    const int lp = b.Floats({5, 5, 5, 6, 5, 5, 5, 6, 5}, "VEC3");
    b.Mesh(GltfBuilder::Primitive(lp, -1), ",\"name\":\"Loose\"");
    b.Mesh(GltfBuilder::Primitive(lp, -1), ",\"name\":\"Flat\"");
    b.Node("\"mesh\":0");
    b.Node("\"mesh\":0,\"scale\":[1,1,-1],\"translation\":[3,0,0]");
    b.Node("\"mesh\":2,\"scale\":[0,1,1]");
    QvTest::WriteWhole("mirror.gltf", Str(b.DataUriGltf()));
    ImportedModel m;
    ASSERT_TRUE(Load("mirror.gltf", m));
    ASSERT_EQ(m.VertexCount(), 11u);
    // The plain quad's triangles are reversed for the z mirror. The second node's negative scale
    // mirrors once more, so the two cancel and its order stays, shifted by 4. The loose triangle
    // has no indices: it counts 0, 1, 2, is shifted by 8 and reversed to 10, 9, 8.
    EXPECT_EQ(m.indices, (std::vector<uint32_t>{2, 1, 0, 3, 2, 0, 4, 5, 6, 4, 6, 7, 10, 9, 8}));
    // Float 12 begins vertex 4, the mirrored quad's first, and float 24 begins vertex 8, the loose
    // triangle's first.
    ExpectFloats(std::vector<float>(m.positions.begin() + 12, m.positions.begin() + 15), {3, 0, 0}, "node 1");
    ExpectFloats(std::vector<float>(m.positions.begin() + 24, m.positions.end()), {5, 5, -5, 6, 5, -5, 5, 6, -5},
                 "loose");
    ASSERT_EQ(m.submeshes.size(), 3u);
    // Two quads of six indices come before it. The -1 below stands for a primitive without a
    // material.
    EXPECT_EQ(m.submeshes[2].firstIndex, 12);
    EXPECT_EQ(m.submeshes[2].materialIndex, -1);
    ASSERT_GE(warn_.size(), 1u);
    EXPECT_EQ(warn_[0], "GltfLoader: 'mirror.gltf' skipped 1 primitive(s) with non-triangle topology.");
    // The mirrored quad's generated normals face the other way than the plain one's, so both stay outward.
    EXPECT_NEAR(m.normals[2], -1.0f, 1e-6);
    // Element 14 is the z of vertex 4, the first of the mirrored quad.
    EXPECT_NEAR(m.normals[14], 1.0f, 1e-6);
}

TEST_F(GltfImport, AttributesMaterialsAndDataUris) {
    GltfBuilder b;
    const int p = b.Floats(kTri, "VEC3");
    const int n = b.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const int uv = b.Floats({0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, "VEC2");
    const uint8_t rgba[12] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const int c = b.Accessor(b.View(rgba, 12), 5121, 3, "VEC4", ",\"normalized\":true");
    // Two primitives in one mesh: the first brings normals, UVs and colours, the second only
    // positions, so the loader has to fill the gaps for vertices 3 to 5.
    b.Mesh(GltfBuilder::Primitive(p, -1, 0, n, uv, c) + "," + GltfBuilder::Primitive(p, -1, 1));
    const Bytes png = Png2x2();
    // Image 0 is a good PNG, image 1 has a type that is no known picture format, and image 2 holds
    // five base64 characters, a length that cannot be decoded.
    b.Images = {"{\"uri\":\"data:image/png;base64," + GltfTest::Base64(png.data(), png.size()) + "\"}",
                "{\"uri\":\"data:image/x-foo;base64,aGVsbG8h\"}", "{\"uri\":\"data:image/png;base64,abcde\"}"};
    b.Textures = {"{\"source\":0}", "{\"source\":1}", "{\"source\":2}"};
    b.Materials = {"{\"name\":\"Occ\",\"occlusionTexture\":{\"index\":0,\"texCoord\":1}}",
                   "{\"name\":\"Foo\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":1}}}",
                   "{\"name\":\"Bad\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":2}},"
                   "\"normalTexture\":{\"index\":0}}",
                   "{\"name\":\"Plain\",\"normalTexture\":{\"index\":0},\"metallicRoughnessTexture\":{\"index\":0}}"};
    QvTest::WriteWhole("attrs.gltf", Str(b.DataUriGltf()));
    ImportedModel m;
    ASSERT_TRUE(Load("attrs.gltf", m));
    // The v axis is flipped: 1 - 0.25 = 0.75, with u unchanged.
    ExpectFloats(std::vector<float>(m.uvs.begin(), m.uvs.begin() + 2), {0.25f, 0.75f}, "uv");
    ExpectFloats(std::vector<float>(m.normals.begin(), m.normals.begin() + 3), {0, 0, -1}, "file normal");
    // Normalized bytes become 255 / 255 = 1. Once one primitive has colours the array covers all
    // six vertices, and those without their own are white.
    ExpectFloats(m.colors, {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "colours");
    ASSERT_EQ(m.materials.size(), 4u);
    ASSERT_EQ(m.materials[0].textures.size(), 1u);
    EXPECT_EQ(m.materials[0].textures[0].slot, "occlusion");
    EXPECT_EQ(m.materials[0].textures[0].uvSet, 1);
    EXPECT_EQ(m.materials[0].textures[0].mime, "image/png");
    ASSERT_EQ(m.materials[1].textures.size(), 1u);
    // The declared type is passed on as it stands and the bytes are decoded regardless of it.
    EXPECT_EQ(m.materials[1].textures[0].mime, "image/x-foo");
    EXPECT_EQ(Str(m.materials[1].textures[0].bytes), "hello!");
    // The undecodable albedo image costs the material that slot alone; its normal map is kept and
    // the load succeeds.
    ASSERT_EQ(m.materials[2].textures.size(), 1u);
    EXPECT_EQ(m.materials[2].textures[0].slot, "normal");
    // In "Plain" the metallicRoughnessTexture sits directly in the material instead of inside
    // pbrMetallicRoughness, where glTF defines it, so it yields no slot. Without a colour factor
    // the base colour is white.
    ASSERT_EQ(m.materials[3].textures.size(), 1u);
    EXPECT_EQ(m.materials[3].textures[0].slot, "normal");
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.materials[3].baseColor[k], 1.0f);
    EXPECT_NE(std::find(warn_.begin(), warn_.end(),
                        "GltfLoader: material 'Bad' slot 'albedo' is an embedded image (data URI) whose bytes could "
                        "not be extracted."),
              warn_.end());
    // assimp refuses a whole file over one broken image, and one without nodes; its copy has
    // the good image there and an identity node.
    b.Images[2] = b.Images[0];
    b.Node("\"mesh\":0");
    QvTest::WriteWhole("attrs-peer.gltf", Str(b.DataUriGltf()));
    // `m` still comes from attrs.gltf. The added identity node moves nothing, so the repaired copy
    // has the same faces and bounds.
    ExpectPeer("attrs-peer.gltf", m);
    ExpectTinygltfPositions("attrs.gltf", m);
}

// One broken input: `write` is given `file` and creates it, and `warn` is the complete text of the
// single warning expected.
struct FaultCase {
    const char* file;
    std::function<void(const char*)> write;
    const char* warn;
};

// The buffer travels inside the JSON, so a case needs one file and leaves no .bin behind for a
// later case to find.
void WriteBuilder(const char* name, const GltfBuilder& b) { QvTest::WriteWhole(name, Str(b.DataUriGltf())); }

// Builds a triangle mesh with one property bent at a time. Positions go in first, which is why the
// warnings about bad values name accessor 0.
GltfBuilder TriWith(const std::vector<uint32_t>& indices, const std::string& primExtra = "", int mode = 4,
                    const std::string& indexViewExtra = "", const std::vector<float>& positions = kTri) {
    GltfBuilder b;
    const int p = b.Floats(positions, "VEC3");
    Bytes ib;
    // Indices are 32-bit little-endian with the upper two bytes fixed at zero, so values must stay
    // below 65536; 300 would become 44, 1, 0, 0.
    for (uint32_t x : indices) ib.insert(ib.end(), {uint8_t(x), uint8_t(x >> 8), 0, 0});
    const int i = b.Accessor(b.View(ib.data(), ib.size(), 4, indexViewExtra), 5125, indices.size(), "SCALAR");
    std::string prim = GltfBuilder::Primitive(p, i);
    // Takes off the primitive's closing brace so that the mode and the extra members can be
    // appended, then closes it again. Mode 4 is triangles, 1 is lines.
    prim.pop_back();
    prim += ",\"mode\":" + std::to_string(mode) + primExtra + "}";
    b.Mesh(prim, ",\"name\":\"Tri\"");
    b.Node("\"mesh\":0");
    return b;
}

TEST_F(GltfImport, FaultFilesLeaveTheModelUntouched) {
    // The cases share one folder. "tri.gltf" relies on no other case writing tri.bin, and
    // "absent.gltf" writes nothing at all. "short.glb" passes its length explicitly because its
    // zero bytes would end a C string; it declares 64 bytes (octal 100) but stops after the
    // 12-byte header.
    const std::vector<FaultCase> cases = {
        {"past.gltf", [](const char* f) { WriteBuilder(f, TriWith({0, 1, 3})); },
         "GltfLoader: mesh 'Tri' has an index past the end of its POSITION accessor"},
        {"four.gltf", [](const char* f) { WriteBuilder(f, TriWith({0, 1, 2, 0})); },
         "GltfLoader: mesh 'Tri' has a triangle primitive whose index count is not a multiple of 3"},
        {"draco.gltf",
         [](const char* f) { WriteBuilder(f, TriWith({0, 1, 2}, ",\"extensions\":{\"KHR_draco_mesh_compression\":{}}")); },
         "GltfLoader: mesh 'Tri' uses KHR_draco_mesh_compression, which this importer cannot decode"},
        {"meshopt.gltf",
         [](const char* f) { WriteBuilder(f, TriWith({0, 1, 2}, "", 4, ",\"extensions\":{\"EXT_meshopt_compression\":{}}")); },
         "GltfLoader: mesh 'Tri' index data uses EXT_meshopt_compression, which this importer cannot decode"},
        {"inf.gltf",
         [](const char* f) { WriteBuilder(f, TriWith({0, 1, 2}, "", 4, "", {0, 0, 0, HUGE_VALF, 0, 0, 0, 1, 0})); },
         "GltfLoader: mesh 'Tri' POSITION accessor 0 holds an infinite or NaN value"},
        {"nan.gltf",
         [](const char* f) { WriteBuilder(f, TriWith({0, 1, 2}, "", 4, "", {0, 0, 0, 1, 0, 0, 0, std::nanf(""), 0})); },
         "GltfLoader: mesh 'Tri' POSITION accessor 0 holds an infinite or NaN value"},
        {"tri.gltf", [](const char* f) { WriteTriGltf(f, false); },
         "GltfLoader: failed to load buffers for 'tri.gltf': file not found (or a referenced .bin/image is missing)"},
        {"lines.gltf", [](const char* f) { WriteBuilder(f, TriWith({0, 1, 2}, "", 1)); },
         "GltfLoader: 'lines.gltf' contained no triangle geometry (1 primitive(s) skipped: non-triangle topology or "
         "empty)"},
        {"syntax.gltf", [](const char* f) { QvTest::WriteWhole(f, "{\"asset\":{\"version\":\"2.0\"},"); },
         "GltfLoader: failed to parse 'syntax.gltf': invalid JSON"},
        {"old.gltf",
         [](const char* f) {
             GltfBuilder b = TriWith({0, 1, 2});
             b.Version = "1.0";
             WriteBuilder(f, b);
         },
         "GltfLoader: failed to parse 'old.gltf': legacy glTF 1.0 is not supported"},
        {"byte.gltf",
         [](const char* f) {
             GltfBuilder b = TriWith({0, 1, 2});
             // Offset 1 is not a multiple of a float's four bytes, which glTF demands of an
             // accessor. The JSON still parses, so the file gets as far as validation.
             b.Accessors[0].insert(b.Accessors[0].size() - 1, ",\"byteOffset\":1");
             WriteBuilder(f, b);
         },
         "GltfLoader: 'byte.gltf' failed glTF validation: invalid glTF"},
        {"short.glb", [](const char* f) { QvTest::WriteWhole(f, std::string("glTF\2\0\0\0\100\0\0\0", 12)); },
         "GltfLoader: failed to parse 'short.glb': data too short"},
        {"noise.gltf", [](const char* f) { QvTest::WriteWhole(f, "solid cube\n"); },
         "GltfLoader: failed to parse 'noise.gltf': unknown format"},
        {"absent.gltf", [](const char*) {},
         "GltfLoader: failed to parse 'absent.gltf': file not found (or a referenced .bin/image is missing)"},
    };
    for (const FaultCase& c : cases) {
        c.write(c.file);
        ImportedModel m;
        // Marker values that a failed load must leave alone: the caller's model may change only
        // once the whole file has been accepted.
        m.positions = {7, 8, 9};
        m.sourceDir = "kept";
        EXPECT_FALSE(Load(c.file, m)) << c.file;
        EXPECT_EQ(m.positions, (std::vector<float>{7, 8, 9})) << c.file;
        EXPECT_EQ(m.sourceDir, "kept") << c.file;
        // Comparing the full list also demands that a failure is reported exactly once.
        EXPECT_EQ(warn_, std::vector<std::string>{c.warn}) << c.file;
        EXPECT_TRUE(info_.empty()) << c.file;
    }
    ImportedModel m;
    // Called directly, since the fixture's Load takes a std::string and could not pass a null
    // path.
    EXPECT_FALSE(GltfLoader::Load(nullptr, m));
}

// A buffer uri may name only a regular file inside the model's folder.
TEST_F(GltfImport, BufferFilesStayInsideTheModelsFolder) {
    std::filesystem::create_directories("in/model");
    GltfBuilder b = Tri(false);
    // The outside copy holds the right bytes too, so a refusal below comes from where the file
    // lies and not from what is in it.
    QvTest::WriteWhole("in/outside.bin", Str(b.Bin));
    QvTest::WriteWhole("in/model/real.bin", Str(b.Bin));
    // Opening a pipe that has no writer would block the test, so the loader has to find out what
    // kind of file it is before opening it.
    ASSERT_EQ(::mkfifo("in/model/pipe.bin", 0600), 0);
    // The target is relative to the link's own folder, so it leads to in/outside.bin although the
    // link's name has no "..".
    std::filesystem::create_symlink("../outside.bin", "in/model/link.bin");
    // Climbing out directly, through a link and through a subfolder, a pipe, an absolute path, and
    // a scheme prefix on a name that would otherwise be accepted.
    const char* refused[] = {"../outside.bin", "link.bin", "pipe.bin", "file:real.bin", "/etc/hostname",
                             "sub/../../outside.bin"};
    for (const char* uri : refused) {
        b.BufferUri = uri;
        QvTest::WriteWhole("in/model/m.gltf", b.Json(false));
        ImportedModel m;
        // The counter is read before each load and only the difference is checked, so opens from
        // earlier loads do not matter.
        const uint64_t before = GltfLoader::FileOpens();
        EXPECT_FALSE(Load("in/model/m.gltf", m)) << uri;
        EXPECT_EQ(GltfLoader::FileOpens(), before + 1) << uri;  // the model file alone
        EXPECT_EQ(warn_, std::vector<std::string>{"GltfLoader: failed to load buffers for 'in/model/m.gltf': file not "
                                                  "found (or a referenced .bin/image is missing)"})
            << uri;
    }
    // The accepted counterpart: the same model and folder with a plain file name loads, so the
    // refusals above are due to the URIs.
    b.BufferUri = "real.bin";
    QvTest::WriteWhole("in/model/m.gltf", b.Json(false));
    ImportedModel m;
    EXPECT_TRUE(Load("in/model/m.gltf", m));
    // A buffer file longer than its declared length is read only that far.
    QvTest::WriteWhole("in/model/real.bin", Str(b.Bin) + std::string(4096, 'x'));
    EXPECT_TRUE(Load("in/model/m.gltf", m));
}

TEST(GltfLoaderNames, ResultWords) {
    using R = GltfLoader::Result;
    // Checked directly because the fault files above do not reach every result; running out of
    // memory, for one, has no file that provokes it.
    const std::pair<R, const char*> table[] = {
        {R::DataTooShort, "data too short"}, {R::UnknownFormat, "unknown format"}, {R::InvalidJson, "invalid JSON"},
        {R::InvalidGltf, "invalid glTF"}, {R::InvalidOptions, "invalid options"},
        {R::FileNotFound, "file not found (or a referenced .bin/image is missing)"}, {R::IoError, "I/O error"},
        {R::OutOfMemory, "out of memory"}, {R::LegacyGltf, "legacy glTF 1.0 is not supported"},
        {R::Unknown, "unknown error"}};
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two `const char*` would compare
    // addresses.
    for (const auto& [r, words] : table) EXPECT_STREQ(GltfLoader::ResultName(r), words);
}

}  // namespace
