// The glTF loader over files the tests write by hand: every refusal with its message and
// an empty result, the caps, the conversions, and that no file is ever opened.
#include "GltfBuilder.h"
#include "OpenCounter.h"

#include "Import/Gltf/GltfModelLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace GltfTest;
using namespace Oskeldar::Quorvane::Import;

namespace {

// Counter-clockwise seen from +z, so the face normal is (0, 0, 1). As floats it takes 9 * 4 = 36
// bytes, the length the view cases below work with.
const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

// One node, one mesh, one material. View and accessor 0 hold the positions (bytes 0 to 35), view
// and accessor 1 the three 32-bit indices (36 to 47), so Bin is 48 bytes long. Tests change these
// strings by index and write offsets by hand, so a change of this layout breaks their numbers. The
// material may come after the mesh that names it, since the text is joined only at output.
GltfBuilder Base() {
    GltfBuilder b;
    int mesh = b.TriangleMesh(kTriangle, {0, 1, 2}, 0);
    b.Node("\"mesh\":" + std::to_string(mesh));
    b.Materials.push_back("{}");
    return b;
}

bool LoadBytes(const Bytes& bytes, GltfModelResult& out, std::string& error, const UiModelLimits& limits = {}) {
    return GltfModelLoader::Load(bytes.data(), bytes.size(), limits, out, error);
}

// The refusal table and the caps test pass a result that held data before the failed load, so
// there this proves that a refusal clears the arrays and does not merely leave them alone.
void ExpectEmpty(const GltfModelResult& r) {
    EXPECT_TRUE(r.Positions.empty() && r.Normals.empty() && r.Uvs.empty() && r.Indices.empty());
    EXPECT_TRUE(r.Primitives.empty() && r.Meshes.empty() && r.Nodes.empty() && r.Materials.empty());
    EXPECT_TRUE(r.Images.empty() && r.Clips.empty() && r.Channels.empty() && r.KeyTimes.empty());
}

// The file is a function, so each one is built only when its case runs, under that case's trace.
// The message is compared whole, not as a part.
struct RefusalCase {
    const char* name;
    std::function<Bytes()> file;
    std::string message;
};

}  // namespace

TEST(GltfLoader, BaseFileLoadsAsGlbAndAsDataUri) {
    // The same model goes through both containers, so the checks must hold whether the buffer
    // comes from the binary chunk or from base64 text.
    for (bool glb : {true, false}) {
        GltfBuilder b = Base();
        Bytes file = glb ? b.Glb() : b.DataUriGltf();
        GltfModelResult r;
        std::string error;
        ASSERT_TRUE(LoadBytes(file, r, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(r.Positions, kTriangle);
        EXPECT_EQ(r.Indices, (std::vector<uint32_t>{0, 1, 2}));
        ASSERT_EQ(r.Primitives.size(), 1u);
        EXPECT_EQ(r.Primitives[0].Material, 0);
        ASSERT_EQ(r.Nodes.size(), 1u);
        EXPECT_EQ(r.Nodes[0].InScene, 1);
        // No normals in the file: the smooth normal of the one face, +z.
        for (int v = 0; v < 3; ++v) EXPECT_FLOAT_EQ(r.Normals[size_t(v) * 3 + 2], 1.0f);
        EXPECT_TRUE(r.Colors.empty());
    }
}

TEST(GltfLoader, RefusalsGiveTheirMessageAndAnEmptyResult) {
    // Cases that change raw bytes rely on the GLB layout: byte 4 is the low byte of the version
    // word, and a file cut to 16 bytes ends inside the first chunk's header, which starts at 12.
    const std::vector<RefusalCase> cases = {
        {"not json", [] { std::string s = "hello, not a model"; return Bytes(s.begin(), s.end()); },
         "not a glTF 2.0 file: invalid JSON"},
        {"json without asset", [] { std::string s = "{\"meshes\":[]}"; return Bytes(s.begin(), s.end()); },
         "not a glTF 2.0 file: invalid glTF"},
        {"glTF 1.0", [] { GltfBuilder b = Base(); b.Version = "1.0"; return b.DataUriGltf(); },
         "not a glTF 2.0 file: glTF 1.0 is not supported"},
        {"GLB version 1", [] { Bytes f = Base().Glb(); f[4] = 1; return f; },
         "not a glTF 2.0 file: glTF 1.0 is not supported"},
        {"GLB cut short", [] { Bytes f = Base().Glb(); f.resize(16); return f; }, "not a glTF 2.0 file: data too short"},
        {"external buffer", [] { GltfBuilder b = Base(); b.BufferUri = "model.bin"; return b.DataUriGltf(); },
         "the file references an external buffer; only a self-contained GLB or data URIs load here"},
        {"plain data uri buffer",
         [] { GltfBuilder b = Base(); b.BufferUri = "data:application/octet-stream,AAAA"; return b.DataUriGltf(); },
         "the file references an external buffer; only a self-contained GLB or data URIs load here"},
        {"JSON buffer without a source",
         [] {
             // Cuts the whole uri member out of the finished text, from its leading comma to the
             // quote that closes the data URI. Base64 holds no quote, so the first one after
             // "data:" is the closing one. The buffer keeps only its byteLength.
             Bytes f = Base().DataUriGltf();
             std::string s(f.begin(), f.end());
             size_t at = s.find(",\"uri\":");
             s.erase(at, s.find('"', s.find("data:")) - at + 1);
             return Bytes(s.begin(), s.end());
         },
         "the file's buffers cannot be read: unreadable"},
        {"buffer longer than its data uri", [] { GltfBuilder b = Base(); b.ByteLengthDelta = 1; return b.DataUriGltf(); },
         "a buffer declares more bytes than its data URI holds"},
        {"required extension",
         [] {
             // The geometry itself is plain and uncompressed, so only the extensionsRequired list
             // can cause this refusal.
             GltfBuilder b = Base();
             b.TopExtra = "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],"
                          "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"],";
             return b.Glb();
         },
         "the file requires KHR_draco_mesh_compression, which this loader cannot decode"},
        {"draco primitive",
         [] {
             // Here the extension is listed as used but not as required, so the refusal has to
             // come from the primitive that carries it.
             GltfBuilder b = Base();
             b.TopExtra = "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],";
             b.Meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,"
                           "\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0,\"attributes\":{}}}}]}";
             return b.Glb();
         },
         "a mesh uses KHR_draco_mesh_compression, which this loader cannot decode"},
        {"meshopt view",
         [] {
             GltfBuilder b = Base();
             // Inserting at size() - 1 puts the new member just before the object's closing brace.
             // The sparse case below edits its accessor the same way.
             b.BufferViews[1].insert(b.BufferViews[1].size() - 1, ",\"extensions\":{\"EXT_meshopt_compression\":{}}");
             return b.Glb();
         },
         "the file uses EXT_meshopt_compression, which this loader cannot decode"},
        {"view past its buffer",
         [] {
             // Bin ends at 48 and this view at 44 + 8 = 52. No accessor uses it, so the views must
             // be checked on their own. Base has views 0 and 1, hence number 2 in the message.
             GltfBuilder b = Base();
             b.BufferViews.push_back("{\"buffer\":0,\"byteOffset\":44,\"byteLength\":8}");
             return b.Glb();
         },
         "buffer view 2 reaches past its buffer"},
        {"accessor one byte past its view",
         [] {
             GltfBuilder b = Base();
             // Stride 12, three elements: 24 + 12 = 36 bytes in a view of 35.
             b.BufferViews[0] = "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":35,\"byteStride\":12}";
             return b.Glb();
         },
         "accessor 0 reaches past its buffer view"},
        {"sparse accessor",
         [] {
             GltfBuilder b = Base();
             b.Accessors[0].insert(b.Accessors[0].size() - 1,
                                   ",\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":1,\"componentType\":5125},"
                                   "\"values\":{\"bufferView\":0}}");
             return b.Glb();
         },
         "accessor 0 is sparse, which this loader refuses"},
        {"misaligned accessor",
         [] {
             // Two bytes of padding and an align of 1 put the positions at offset 2, which is no
             // multiple of the 4-byte float. With the default align they would start at 4 and the
             // case would test nothing.
             GltfBuilder b;
             uint8_t pad[2] = {0, 0};
             b.View(pad, 2);
             int view = b.View(kTriangle.data(), 36, 1);
             int pos = b.Accessor(view, 5126, 3, "VEC3");
             b.Mesh(GltfBuilder::Primitive(pos, -1));
             b.Node("\"mesh\":0");
             return b.Glb();
         },
         "accessor 0 is not aligned to its component type"},
        {"index count not a multiple of 3",
         [] {
             // Four indices leave a remainder of 1 after one triangle. All of them are in range,
             // so the count is the only thing wrong.
             GltfBuilder b;
             b.TriangleMesh(kTriangle, {0, 1, 2, 0});
             b.Node("\"mesh\":0");
             return b.Glb();
         },
         "a triangle list's index count is not a multiple of 3"},
        {"seven vertices without indices",
         [] {
             // 21 floats are 7 vertices, and empty indices make TriangleMesh leave out the
             // "indices" member. The vertex count then stands in for the index count, and 7 leaves
             // a remainder of 1.
             GltfBuilder b;
             std::vector<float> p(21, 0.5f);
             b.TriangleMesh(p, {});
             b.Node("\"mesh\":0");
             return b.Glb();
         },
         "a triangle list's index count is not a multiple of 3"},
        {"index equal to the vertex count",
         [] {
             // Three vertices allow indices 0 to 2, so 3 is the smallest value out of range and
             // catches a check that is off by one.
             GltfBuilder b;
             b.TriangleMesh(kTriangle, {0, 1, 3});
             b.Node("\"mesh\":0");
             return b.Glb();
         },
         "a mesh index points past its vertices"},
        {"non-finite position",
         [] {
             // Element 4 is the y of the second vertex. The infinity travels as raw float bits in
             // the binary chunk, since JSON has no way to write one.
             GltfBuilder b;
             std::vector<float> p = kTriangle;
             p[4] = INFINITY;
             b.TriangleMesh(p, {0, 1, 2});
             b.Node("\"mesh\":0");
             return b.Glb();
         },
         "a mesh's positions cannot be read or are not finite"},
        {"non-finite transform",
         [] { GltfBuilder b = Base(); b.Nodes[0] = "{\"mesh\":0,\"translation\":[1e39,0,0]}"; return b.Glb(); },
         "a node holds a non-finite transform"},
        {"non-finite material factor",
         [] {
             // 1e39 is a valid JSON number but lies above the largest float, about 3.4e38, so it
             // turns non-finite as a float. The transform case above uses the same value. No
             // primitive uses material 1, yet it is refused, so unused materials are checked too.
             GltfBuilder b = Base();
             b.Materials.push_back("{\"pbrMetallicRoughness\":{\"metallicFactor\":1e39}}");
             return b.Glb();
         },
         "material 1 holds a non-finite factor"},
        {"lines only",
         [] {
             // Primitive() cannot write a mode, so the text is given by hand. The positions are
             // good; the file is refused because no triangles are left in it.
             GltfBuilder b;
             int p = b.Floats(kTriangle, "VEC3");
             b.Mesh("{\"attributes\":{\"POSITION\":" + std::to_string(p) + "},\"mode\":1}");
             b.Node("\"mesh\":0");
             return b.Glb();
         },
         "the file holds no triangle geometry"},
    };
    // Both the result and the error start with old content, so a load that fails without touching
    // them does not pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfModelResult r;
        r.Positions = {1, 2, 3};  // the load empties what was there
        std::string error = "stale";
        EXPECT_FALSE(LoadBytes(c.file(), r, error));
        EXPECT_EQ(error, c.message);
        ExpectEmpty(r);
    }
    GltfModelResult r;
    std::string error;
    // Calls Load directly because an empty Bytes need not give a null pointer, and this case wants
    // null and size 0 together.
    EXPECT_FALSE(GltfModelLoader::Load(nullptr, 0, {}, r, error));
    EXPECT_EQ(error, "the file is empty");
}

// The partner of the refusal case with a view of 35 bytes: together they fix the limit at exactly
// 36, so neither a stricter nor a looser check passes both.
TEST(GltfLoader, AccessorEndingExactlyAtItsViewLoads) {
    GltfBuilder b = Base();
    // Stride 12 and three elements: 24 + 12 = 36, the view's length.
    b.BufferViews[0] = "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":36,\"byteStride\":12}";
    GltfModelResult r;
    std::string error;
    EXPECT_TRUE(LoadBytes(b.Glb(), r, error)) << error;
}

TEST(GltfLoader, CapsRefuseAtOnePastAndLoadAtTheCap) {
    // One limit under test: set writes that limit alone, and atCap is the exact amount the shared
    // file holds, so the cap itself must load and one less must not.
    struct Cap {
        const char* name;
        std::function<void(UiModelLimits&, uint32_t)> set;
        uint32_t atCap;
        std::string message;
    };
    // Two meshes of one triangle each, two nodes, two materials.
    GltfBuilder b;
    // Each call adds its own positions and indices, so the file holds 6 vertices and 6 indices
    // although both meshes have the same shape.
    b.TriangleMesh(kTriangle, {0, 1, 2}, 0);
    b.TriangleMesh(kTriangle, {2, 1, 0}, 1);
    b.Node("\"mesh\":0");
    b.Node("\"mesh\":1");
    b.Materials = {"{}", "{}"};
    Bytes file = b.Glb();
    const std::vector<Cap> caps = {
        {"vertices", [](UiModelLimits& l, uint32_t v) { l.MaxVertices = v; }, 6,
         "the file holds more vertices than this loader takes"},
        {"indices", [](UiModelLimits& l, uint32_t v) { l.MaxIndices = v; }, 6,
         "the file holds more indices than this loader takes"},
        {"primitives", [](UiModelLimits& l, uint32_t v) { l.MaxPrimitives = v; }, 2,
         "the file holds more primitives than this loader takes"},
        {"nodes", [](UiModelLimits& l, uint32_t v) { l.MaxNodes = v; }, 2,
         "the file holds more nodes than this loader takes"},
        {"materials", [](UiModelLimits& l, uint32_t v) { l.MaxMaterials = v; }, 2,
         "the file holds more materials than this loader takes"},
    };
    for (const auto& c : caps) {
        SCOPED_TRACE(c.name);
        // Fresh limits for each case leave the other caps at their defaults, so a refusal can only
        // come from the one being set.
        UiModelLimits limits;
        c.set(limits, c.atCap);
        GltfModelResult r;
        std::string error;
        EXPECT_TRUE(LoadBytes(file, r, error, limits)) << error;
        // With 6 vertices, for example, a cap of 6 has just loaded and a cap of 5 must refuse. The
        // result still holds the first load here, so the check for emptiness has something to
        // find.
        c.set(limits, c.atCap - 1);
        EXPECT_FALSE(LoadBytes(file, r, error, limits));
        EXPECT_EQ(error, c.message);
        ExpectEmpty(r);
    }
}

namespace {

// Two animations over node 0: a clip of a translation and a rotation channel, and a clip
// whose channels are dropped for their own faults (weights path, negative time,
// decreasing times); the kept channel of the second gives its duration.
GltfBuilder Animated() {
    GltfBuilder b = Base();
    int t = b.Floats({0, 1, 2}, "SCALAR");
    int tv = b.Floats({0, 0, 0, 1, 0, 0, 2, 0, 0}, "VEC3");
    int r = b.Floats({0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1}, "VEC4");
    int neg = b.Floats({-0.1f, 1, 2}, "SCALAR");
    int dec = b.Floats({0, 2, 1}, "SCALAR");
    // Two keys, the last at 3.5, unlike the 2 of the other time lists, so the duration shows which
    // channel the second clip was built from.
    int late = b.Floats({0, 3.5f}, "SCALAR");
    int lateV = b.Floats({0, 0, 0, 0, 1, 0}, "VEC3");
    auto sampler = [](int in, int out, const char* interp) {
        return "{\"input\":" + std::to_string(in) + ",\"output\":" + std::to_string(out) + ",\"interpolation\":\"" +
               interp + "\"}";
    };
    // The number is the sampler's place within its own animation, not an accessor. The target is
    // always node 0, the only node Base makes.
    auto channel = [](int s, const char* path) {
        return "{\"sampler\":" + std::to_string(s) + ",\"target\":{\"node\":0,\"path\":\"" + path + "\"}}";
    };
    b.Animations.push_back("{\"name\":\"walk\",\"samplers\":[" + sampler(t, tv, "LINEAR") + "," + sampler(t, r, "STEP") +
                           "],\"channels\":[" + channel(0, "translation") + "," + channel(1, "rotation") + "]}");
    // Channel and sampler numbers match here: 0 has the negative time, 1 the decreasing times, 2
    // good data but the weights path, 3 no fault. Each dropped channel has one fault only, so each
    // rule is tested by itself.
    b.Animations.push_back("{\"samplers\":[" + sampler(neg, tv, "LINEAR") + "," + sampler(dec, tv, "LINEAR") + "," +
                           sampler(t, tv, "LINEAR") + "," + sampler(late, lateV, "LINEAR") + "],\"channels\":[" +
                           channel(0, "translation") + "," + channel(1, "scale") + "," + channel(2, "weights") + "," +
                           channel(3, "scale") + "]}");
    // The sampler is good, so the path alone is what drops this channel and leaves the animation
    // with nothing.
    b.Animations.push_back("{\"samplers\":[" + sampler(t, tv, "LINEAR") + "],\"channels\":[" + channel(0, "weights") + "]}");
    return b;
}

}  // namespace

TEST(GltfLoader, AnimationChannelsKeptDroppedAndCapped) {
    GltfModelResult r;
    std::string error;
    ASSERT_TRUE(LoadBytes(Animated().Glb(), r, error)) << error;
    ASSERT_EQ(r.Clips.size(), 2u);  // the weights-only animation makes no clip
    EXPECT_EQ(r.Clips[0].Name, "walk");
    EXPECT_EQ(r.Clips[0].ChannelCount, 2u);
    EXPECT_FLOAT_EQ(r.Clips[0].Duration, 2.0f);
    EXPECT_EQ(r.Clips[1].Name, "");
    // Three of the four channels are dropped without failing the load or taking the good one with
    // them.
    EXPECT_EQ(r.Clips[1].ChannelCount, 1u);
    EXPECT_FLOAT_EQ(r.Clips[1].Duration, 3.5f);
    ASSERT_EQ(r.Channels.size(), 3u);
    // The checks fix the codes: path 0 is translation, 1 rotation and 2 scale; interpolation 1 is
    // LINEAR and 0 is STEP.
    EXPECT_EQ(r.Channels[0].Path, 0);
    EXPECT_EQ(r.Channels[0].Interpolation, 1);
    EXPECT_EQ(r.Channels[1].Path, 1);
    EXPECT_EQ(r.Channels[1].Interpolation, 0);
    // The values of all channels share one array. The translation before it took 3 keys of 3
    // floats, so the rotation starts at 9.
    EXPECT_EQ(r.Channels[1].FirstValue, 9u);
    EXPECT_EQ(r.Channels[2].Path, 2);
    // 3 + 3 + 2 times: the two channels of "walk" read the same time accessor, yet each has its
    // own copy here.
    EXPECT_EQ(r.KeyTimes.size(), 8u);
    EXPECT_EQ(r.KeyValues.size(), 9u + 12u + 6u);

    UiModelLimits limits;
    // Unlike the caps on geometry, this one does not refuse the file: channels past it are
    // dropped. The second animation then has none left and makes no clip.
    limits.MaxChannels = 1;
    ASSERT_TRUE(LoadBytes(Animated().Glb(), r, error, limits)) << error;
    ASSERT_EQ(r.Channels.size(), 1u);
    ASSERT_EQ(r.Clips.size(), 1u);

    // The translation channel takes 3 + 9 floats; a float cap of 12 keeps it alone.
    limits = {};
    // The rotation would need 3 + 12 = 15 more floats and the last scale channel 2 + 6 = 8, so
    // neither fits once the translation has used up the 12.
    limits.MaxKeyFloats = 12;
    ASSERT_TRUE(LoadBytes(Animated().Glb(), r, error, limits)) << error;
    ASSERT_EQ(r.Channels.size(), 1u);
    EXPECT_EQ(r.Channels[0].Path, 0);
    EXPECT_EQ(r.KeyTimes.size() + r.KeyValues.size(), 12u);
}

TEST(GltfLoader, NodesComeParentsFirstAndSceneMarksFollowParents) {
    GltfBuilder b = Base();
    // File order [child of 2, root, child of 1], and a root outside the shown scene.
    b.Nodes = {"{\"mesh\":0,\"translation\":[3,0,0]}", "{\"children\":[2],\"translation\":[1,0,0]}",
               "{\"children\":[0],\"translation\":[2,0,0]}", "{\"mesh\":0}"};
    // The shown scene is the second one, so a loader that always took the first would mark the
    // wrong tree.
    b.Scenes = {"{\"nodes\":[3]}", "{\"nodes\":[1]}"};
    b.Scene = "1";
    GltfModelResult r;
    std::string error;
    ASSERT_TRUE(LoadBytes(b.Glb(), r, error)) << error;
    // The loaded order is file nodes 1, 3, 2, 0: both roots in file order, then the child, then
    // the grandchild. A single pass over the array can therefore compute each node from a parent
    // already done.
    ASSERT_EQ(r.Nodes.size(), 4u);
    EXPECT_FLOAT_EQ(r.Nodes[0].Translation[0], 1);  // the root
    EXPECT_EQ(r.Nodes[0].Parent, -1);
    EXPECT_EQ(r.Nodes[0].InScene, 1);
    EXPECT_EQ(r.Nodes[1].Parent, -1);  // the other root, file node 3
    EXPECT_EQ(r.Nodes[1].InScene, 0);
    EXPECT_FLOAT_EQ(r.Nodes[2].Translation[0], 2);
    // Parent counts in the loaded order, not the file's: the parent is file node 1, which now sits
    // at 0.
    EXPECT_EQ(r.Nodes[2].Parent, 0);
    EXPECT_EQ(r.Nodes[2].InScene, 1);
    EXPECT_FLOAT_EQ(r.Nodes[3].Translation[0], 3);
    EXPECT_EQ(r.Nodes[3].Parent, 2);
    // The grandchild is not listed in the scene. It is marked because its parent is, as the mark
    // passes down the tree.
    EXPECT_EQ(r.Nodes[3].InScene, 1);

    // With scenes but no "scene" the first is shown.
    b.Scene = "";
    // The first scene lists file node 3, loaded as node 1, so the two roots swap their marks.
    ASSERT_TRUE(LoadBytes(b.Glb(), r, error)) << error;
    EXPECT_EQ(r.Nodes[0].InScene, 0);
    EXPECT_EQ(r.Nodes[1].InScene, 1);
}

TEST(GltfLoader, ImagesExtractedOnceUnderTheirCapAndGlbImagesReferToTheInput) {
    GltfBuilder b = Base();
    const uint8_t img0[5] = {1, 2, 3, 4, 5}, img1[3] = {9, 8, 7};
    // Base already has views 0 and 1, so these are 2 and 3. The first image ends at an odd offset
    // and is followed by padding, which its size must leave out.
    int v0 = b.View(img0, 5), v1 = b.View(img1, 3);
    b.Images = {"{\"bufferView\":" + std::to_string(v0) + ",\"mimeType\":\"image/png\"}",
                "{\"bufferView\":" + std::to_string(v1) + ",\"mimeType\":\"image/png\"}",
                "{\"uri\":\"data:image/png;base64," + Base64(img1, 3) + "\"}"};
    b.Textures = {"{\"source\":0}", "{\"source\":1}", "{\"source\":2}"};
    // Material 0 uses image 2 only through texture coordinate set 1, while material 1 uses it
    // through the default set. Image 0 serves both, once as base colour and once as emissive.
    b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}},\"normalTexture\":{\"index\":1,"
                   "\"scale\":0.5},\"occlusionTexture\":{\"index\":2,\"texCoord\":1}}",
                   "{\"emissiveTexture\":{\"index\":0},\"occlusionTexture\":{\"index\":2,\"strength\":0.25}}"};
    Bytes file = b.Glb();
    GltfModelResult r;
    std::string error;
    ASSERT_TRUE(LoadBytes(file, r, error)) << error;
    ASSERT_EQ(r.Images.size(), 3u);
    // By these checks the slots are 0 for base colour, 2 for normal, 3 for occlusion and 4 for
    // emissive; -1 means no texture.
    EXPECT_EQ(r.Materials[0].Images[0], 0);
    EXPECT_EQ(r.Materials[0].Images[2], 1);
    EXPECT_EQ(r.Materials[0].Images[3], -1);  // texture coordinate set 1
    EXPECT_FLOAT_EQ(r.Materials[0].NormalScale, 0.5f);
    EXPECT_EQ(r.Materials[1].Images[4], 0);  // the same image, extracted once
    // Image 2 is still extracted, because this material's use of it counts even though the first
    // material's was dropped.
    EXPECT_EQ(r.Materials[1].Images[3], 2);
    EXPECT_FLOAT_EQ(r.Materials[1].OcclusionStrength, 0.25f);
    // An image in the GLB's own chunk is not copied. Offset and Size point into the file's bytes,
    // so whoever reads the image needs those bytes kept in memory.
    ASSERT_TRUE(r.Images[0].Bytes.empty());
    ASSERT_LE(r.Images[0].Offset + r.Images[0].Size, file.size());
    EXPECT_EQ(0, std::memcmp(file.data() + r.Images[0].Offset, img0, 5));
    // An image from a data URI has no raw bytes in the input to point at, so it carries its
    // decoded copy.
    EXPECT_EQ(r.Images[2].Bytes, Bytes(img1, img1 + 3));

    UiModelLimits limits;
    // The cap drops images and does not refuse the file. The first image taken stays usable from
    // both materials, and a slot whose image did not fit falls back to -1.
    limits.MaxImages = 1;
    ASSERT_TRUE(LoadBytes(file, r, error, limits)) << error;
    EXPECT_EQ(r.Images.size(), 1u);
    EXPECT_EQ(r.Materials[0].Images[2], -1);
    EXPECT_EQ(r.Materials[1].Images[4], 0);
}

TEST(GltfLoader, VertexStreamsConvertColoursAndTransformCoordinates) {
    GltfBuilder b;
    int p = b.Floats(kTriangle, "VEC3");
    int n = b.Floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    int uv = b.Floats({0, 0, 1, 0, 0, 1}, "VEC2");
    // The first colour tests the conversion: 1.2 is clamped to 255, -0.5 to 0, and 0.5 * 255 =
    // 127.5 is rounded to 128.
    int c = b.Floats({1.2f, -0.5f, 0.5f, 0, 0, 0, 1, 1, 1}, "VEC3");
    b.Mesh(GltfBuilder::Primitive(p, -1, 0, n, uv, c));
    b.Node("\"mesh\":0");
    b.Materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,\"extensions\":{"
                   "\"KHR_texture_transform\":{\"offset\":[0.5,0.25],\"scale\":[2,3]}}}}}"};
    // One byte is no real picture. The load still succeeds, so it does not depend on decoding the
    // image.
    const uint8_t img[1] = {0};
    b.Images = {"{\"bufferView\":" + std::to_string(b.View(img, 1)) + ",\"mimeType\":\"image/png\"}"};
    b.Textures = {"{\"source\":0}"};
    GltfModelResult r;
    std::string error;
    ASSERT_TRUE(LoadBytes(b.Glb(), r, error)) << error;
    // Three vertices with four bytes each: the file's three components are widened to four.
    ASSERT_EQ(r.Colors.size(), 12u);
    EXPECT_EQ(r.Colors[0], 255);
    EXPECT_EQ(r.Colors[1], 0);
    EXPECT_EQ(r.Colors[2], 128);
    EXPECT_EQ(r.Colors[3], 255);  // VEC3: alpha 255
    // The primitive has no indices, so the loader numbers the vertices in order.
    EXPECT_EQ(r.Indices, (std::vector<uint32_t>{0, 1, 2}));
    // (u, v) = (1, 0): (2 * 1 + 0.5, 0 + 0.25).
    EXPECT_FLOAT_EQ(r.Uvs[2], 2.5f);
    EXPECT_FLOAT_EQ(r.Uvs[3], 0.25f);
    // The v of the third vertex, (0, 1): 3 * 1 + 0.25.
    EXPECT_FLOAT_EQ(r.Uvs[5], 3.25f);
}

TEST(GltfLoader, DegenerateTriangleVerticesGetUpNormals) {
    GltfBuilder b;
    // The three points lie on the x axis, so the face has no area and its cross product is zero.
    // Scaling that to unit length would divide by zero, hence a fixed normal of +y.
    b.TriangleMesh({0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2});
    b.Node("\"mesh\":0");
    GltfModelResult r;
    std::string error;
    ASSERT_TRUE(LoadBytes(b.Glb(), r, error)) << error;
    for (int v = 0; v < 3; ++v) EXPECT_EQ(r.Normals[size_t(v) * 3 + 1], 1.0f);
}

TEST(GltfLoader, ExternalBufferBesideTheFileOpensNothing) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("gltf-loader-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        GltfBuilder b = Base();
        // Writes the very bytes the buffer needs, so a loader that did open the file would succeed
        // and fail this test. The temporary stream closes at the end of the statement, before the
        // load.
        std::ofstream(dir / "model.bin", std::ios::binary).write(reinterpret_cast<const char*>(b.Bin.data()), std::streamsize(b.Bin.size()));
    }
    GltfBuilder b = Base();
    b.BufferUri = "model.bin";
    Bytes file = b.DataUriGltf();
    fs::path before = fs::current_path();
    // The uri is a relative name, so it can only find the file from inside this directory.
    fs::current_path(dir);
    GltfModelResult r;
    std::string error;
    // The counts are taken before the load and compared after it, because other tests in the same
    // process may already have raised them.
    uint64_t opens = RefuseOpens::Count(), requests = GltfModelLoader::FileRequests();
    bool ok;
    {
        // The guard spans the load only, so the test's own file work stays outside it.
        RefuseOpens guard;
        ok = LoadBytes(file, r, error);
    }
    // Leaves the directory before removing it; later tests would otherwise run in one that no
    // longer exists.
    fs::current_path(before);
    fs::remove_all(dir);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "the file references an external buffer; only a self-contained GLB or data URIs load here");
    ExpectEmpty(r);
    EXPECT_EQ(RefuseOpens::Count(), opens);
    EXPECT_EQ(GltfModelLoader::FileRequests(), requests);
}

// An image named by a path is not read and refuses nothing: the model loads, in a GLB and
// with data-URI buffers, and the material has no texture there, even with the file beside it.
TEST(GltfLoader, ImageByPathLeavesTheMaterialWithoutTexture) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("gltf-image-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Real files with the PNG signature stand at both paths, so a missing texture cannot be put
    // down to a missing file.
    std::ofstream(dir / "texture.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
    fs::create_directories(dir / "textures");
    std::ofstream(dir / "textures" / "red.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    // A data URI without ";base64" is no embedded image either.
    for (const char* uri : {"texture.png", "textures/red.png", "data:image/png,abc"})
    for (const Bytes& file : [&] {
             GltfBuilder b = Base();
             b.Images.push_back(std::string("{\"uri\":\"") + uri + "\"}");
             b.Textures.push_back("{\"source\":0}");
             b.Materials[0] = "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}";
             // Both containers come back by value, and the loop keeps that vector alive until its
             // last pass.
             return std::vector<Bytes>{b.Glb(), b.DataUriGltf()};
         }()) {
        SCOPED_TRACE(uri);
        GltfModelResult r;
        std::string error;
        // Read anew for each file, so a change is reported under the uri that caused it.
        const uint64_t opens = RefuseOpens::Count(), requests = GltfModelLoader::FileRequests();
        bool ok;
        {
            RefuseOpens guard;
            ok = LoadBytes(file, r, error);
        }
        EXPECT_TRUE(ok) << error;
        ASSERT_EQ(r.Materials.size(), 1u);
        // The material remains and only its texture is gone, while the image list stays empty:
        // nothing is kept for the path, not even an empty entry.
        EXPECT_EQ(r.Materials[0].Images[0], -1);
        EXPECT_TRUE(r.Images.empty());
        EXPECT_EQ(r.Primitives.size(), 1u);
        EXPECT_EQ(RefuseOpens::Count(), opens);
        EXPECT_EQ(GltfModelLoader::FileRequests(), requests);
    }
    fs::current_path(before);
    fs::remove_all(dir);
}

TEST(GltfLoader, RefuseOpensCatchesAnOpen) {
    // The counter the test above relies on sees a real open.
    uint64_t opens = RefuseOpens::Count();
    {
        RefuseOpens guard;
        std::ifstream f("/etc/hostname");
        // This would also be false where the file does not exist, so the proof is the count below:
        // a refused open is still counted.
        EXPECT_FALSE(f.is_open());
    }
    EXPECT_GT(RefuseOpens::Count(), opens);
}

TEST(GltfLoader, Base64SizeRule) {
    // Each letter carries 6 bits and only whole bytes count: "AAA=" has 18 bits, so 2 bytes, and
    // five letters have 30 bits, so 3. Padding adds nothing, which leaves 0 for "==".
    EXPECT_EQ(GltfModelLoader::Base64Size("AAAA", 4), 3u);
    EXPECT_EQ(GltfModelLoader::Base64Size("AAA=", 4), 2u);
    EXPECT_EQ(GltfModelLoader::Base64Size("AA==", 4), 1u);
    EXPECT_EQ(GltfModelLoader::Base64Size("AAAAA", 5), 3u);
    EXPECT_EQ(GltfModelLoader::Base64Size("==", 2), 0u);
}

TEST(GltfLoader, DataUrisOfAnyMediaTypeDecodeAndOpenNothing) {
    // A base64 data URI whose media type the parsing layer does not know must not be
    // taken for a file name.
    for (bool glb : {false, true}) {
        SCOPED_TRACE(glb ? "GLB" : "JSON");
        GltfBuilder b = Base();
        // Four bytes encode to a full group and one ending in "==", so the decoded size has to
        // allow for padding.
        const uint8_t img[4] = {7, 7, 7, 7};
        b.Images = {"{\"uri\":\"data:image/x-unknown;base64," + Base64(img, 4) + "\"}"};
        b.Textures = {"{\"source\":0}"};
        b.Materials[0] = "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}";
        // Has to come after Bin is filled, as it encodes the bytes there and then. Without it the
        // builder would write its usual media type. The GLB pass keeps BufferUri empty, so there
        // only the image tests the odd type.
        if (!glb) b.BufferUri = "data:application/x-odd-stream;base64," + Base64(b.Bin.data(), b.Bin.size());
        Bytes file = glb ? b.Glb() : b.DataUriGltf();
        GltfModelResult r;
        std::string error;
        uint64_t opens = RefuseOpens::Count(), requests = GltfModelLoader::FileRequests();
        bool ok;
        {
            RefuseOpens guard;
            ok = LoadBytes(file, r, error);
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(r.Positions, kTriangle);
        ASSERT_EQ(r.Images.size(), 1u);
        EXPECT_EQ(r.Images[0].Bytes, Bytes(img, img + 4));
        // The load alone would not show a failed attempt to open the URI as a file name; the
        // unchanged counts do.
        EXPECT_EQ(RefuseOpens::Count(), opens);
        EXPECT_EQ(GltfModelLoader::FileRequests(), requests);
    }
}
