/*
 * Collects buffer bytes in Bin and glTF objects as JSON strings, then joins them into a file. The
 * adders append and return the new index, which callers pass on: View to Accessor, accessors to
 * Primitive, its text to Mesh, the mesh number to a Node body. Json joins the strings only at
 * output, so a test may edit them in between. Glb and DataUriGltf differ in whether the bytes
 * follow the JSON as a chunk or sit inside it as base64.
 */
#include "GltfBuilder.h"

#include <charconv>
#include <cstring>

namespace GltfTest {

std::string Num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string Base64(const uint8_t* d, size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit letters. Missing bytes count as zero and
        // their letters become '='. With n = 5 the second group starts at 3 and has two bytes, so
        // it ends in one '='.
        uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < n ? uint32_t(d[i + 1]) << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
        s += a[v >> 18 & 63];
        s += a[v >> 12 & 63];
        s += i + 1 < n ? a[v >> 6 & 63] : '=';
        s += i + 2 < n ? a[v & 63] : '=';
    }
    return s;
}

// Padding goes in before the offset is taken, so it lies outside the new view: if Bin holds 53
// bytes, the view starts at 56. The align must not be 0, and extra begins with its own comma.
int GltfBuilder::View(const void* data, size_t size, size_t align, const std::string& extra) {
    while (Bin.size() % align) Bin.push_back(0);
    size_t offset = Bin.size();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    Bin.insert(Bin.end(), p, p + size);
    BufferViews.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                          ",\"byteLength\":" + std::to_string(size) + extra + "}");
    return int(BufferViews.size() - 1);
}

int GltfBuilder::Accessor(int view, int componentType, size_t count, const char* type, const std::string& extra) {
    std::string s = "{";
    if (view >= 0) s += "\"bufferView\":" + std::to_string(view) + ",";
    s += "\"componentType\":" + std::to_string(componentType) + ",\"count\":" + std::to_string(count) + ",\"type\":\"" +
         type + "\"" + extra + "}";
    Accessors.push_back(s);
    return int(Accessors.size() - 1);
}

int GltfBuilder::Floats(const std::vector<float>& v, const char* type) {
    // The accessor's count is in elements, so 9 floats as VEC3 give 3. A type other than the three
    // named here counts as four floats.
    size_t comps = std::strcmp(type, "SCALAR") == 0 ? 1 : std::strcmp(type, "VEC2") == 0 ? 2 : std::strcmp(type, "VEC3") == 0 ? 3 : 4;
    int view = View(v.data(), v.size() * 4);
    return Accessor(view, 5126, v.size() / comps, type);
}

int GltfBuilder::Indices(const std::vector<uint32_t>& v, int componentType) {
    Bytes b;
    // Bytes go out low first, whatever the host's order. Values are cut to the width: 256 as 5121
    // is stored as 0.
    for (uint32_t x : v) {
        if (componentType == 5121) b.push_back(uint8_t(x));
        else if (componentType == 5123) b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8)});
        else b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
    }
    int view = View(b.data(), b.size());
    return Accessor(view, componentType, v.size(), "SCALAR");
}

std::string GltfBuilder::Primitive(int position, int indices, int material, int normal, int uv, int color) {
    std::string s = "{\"attributes\":{\"POSITION\":" + std::to_string(position);
    if (normal >= 0) s += ",\"NORMAL\":" + std::to_string(normal);
    if (uv >= 0) s += ",\"TEXCOORD_0\":" + std::to_string(uv);
    if (color >= 0) s += ",\"COLOR_0\":" + std::to_string(color);
    s += "}";
    if (indices >= 0) s += ",\"indices\":" + std::to_string(indices);
    if (material >= 0) s += ",\"material\":" + std::to_string(material);
    return s + "}";
}

int GltfBuilder::Mesh(const std::string& primitives, const std::string& extra) {
    Meshes.push_back("{\"primitives\":[" + primitives + "]" + extra + "}");
    return int(Meshes.size() - 1);
}

int GltfBuilder::Node(const std::string& body) {
    Nodes.push_back("{" + body + "}");
    return int(Nodes.size() - 1);
}

int GltfBuilder::TriangleMesh(const std::vector<float>& positions, const std::vector<uint32_t>& indices, int material) {
    // Positions go first, so in an empty builder they take view and accessor 0 and the indices
    // take 1. Tests edit those entries by number.
    int p = Floats(positions, "VEC3");
    int i = indices.empty() ? -1 : Indices(indices);
    return Mesh(Primitive(p, i, material));
}

static std::string List(const char* name, const std::vector<std::string>& items) {
    if (items.empty()) return "";
    std::string s = "\"" + std::string(name) + "\":[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "],";
}

std::string GltfBuilder::Json(bool withBinChunk) const {
    std::string s = "{\"asset\":{\"version\":\"" + Version + "\"}," + TopExtra;
    if (!Bin.empty() || !BufferUri.empty()) {
        std::string uri = BufferUri;
        if (uri.empty() && !withBinChunk) uri = "data:application/octet-stream;base64," + Base64(Bin.data(), Bin.size());
        s += "\"buffers\":[{\"byteLength\":" + std::to_string(int64_t(Bin.size()) + ByteLengthDelta);
        if (!uri.empty()) s += ",\"uri\":\"" + uri + "\"";
        s += "}],";
    }
    s += List("bufferViews", BufferViews) + List("accessors", Accessors) + List("meshes", Meshes) +
         List("nodes", Nodes) + List("materials", Materials) + List("textures", Textures) + List("images", Images) +
         List("animations", Animations);
    if (!Scenes.empty()) s += List("scenes", Scenes);
    else if (!Nodes.empty()) {
        // Without given scenes every node becomes a root, so a test with child nodes supplies
        // Scenes itself.
        std::string roots;
        for (size_t i = 0; i < Nodes.size(); ++i) roots += (roots.empty() ? "" : ",") + std::to_string(i);
        s += "\"scenes\":[{\"nodes\":[" + roots + "]}],";
    }
    if (!Scene.empty()) s += "\"scene\":" + Scene + ",";
    // Each part ends in a comma and the asset member is always written, so the last character is a
    // comma to drop. TopExtra has to keep to this too.
    s.pop_back();
    return s + "}";
}

static void GltfPut32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

Bytes GltfBuilder::Glb() const {
    // A set BufferUri is named in the JSON, but the bytes of Bin still follow as a chunk.
    std::string json = Json(BufferUri.empty());
    while (json.size() % 4) json += ' ';
    Bytes bin = Bin;
    while (bin.size() % 4) bin.push_back(0);
    Bytes out;
    GltfPut32(out, 0x46546C67u);
    GltfPut32(out, 2);
    // The total counts the 12-byte header, 8 bytes before each chunk and the padded chunks: JSON
    // of 400 and Bin of 48 give 12 + 8 + 400 + 8 + 48 = 476.
    GltfPut32(out, uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    GltfPut32(out, uint32_t(json.size()));
    GltfPut32(out, 0x4E4F534Au);
    out.insert(out.end(), json.begin(), json.end());
    if (!bin.empty()) {
        GltfPut32(out, uint32_t(bin.size()));
        GltfPut32(out, 0x004E4942u);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

Bytes GltfBuilder::DataUriGltf() const {
    std::string json = Json(false);
    return Bytes(json.begin(), json.end());
}

}  // namespace GltfTest
