// The glTF loader over tinygltf. tinygltf parses the container and the document; the
// loader owns the acceptance rules, caps, checks and conversions. tinygltf is built with
// no file system and no image decoder, and its callbacks are replaced: any file request
// is refused and counted, image bytes are kept undecoded.
#define TINYGLTF_IMPLEMENTATION
#include "Import/Gltf/GltfAccess.h"

#include "Import/Gltf/GltfModelLoader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Oskeldar::Quorvane::Import {
namespace {

// Process-wide count of refused file requests, shared by every load and never reset. Relaxed order
// is enough because the number guards no other data; it only has to lose no increments when loads
// run on several threads.
std::atomic<uint64_t> g_fileRequests{0};

bool RefuseExists(const std::string&, void*) {
    g_fileRequests.fetch_add(1, std::memory_order_relaxed);
    return false;
}
std::string KeepPath(const std::string& path, void*) { return path; }
// Leaves the output vector untouched and appends to the error text, so messages already gathered
// by the parser are kept. The return of false is what makes the parser treat the file as
// unreadable.
bool RefuseRead(std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
    g_fileRequests.fetch_add(1, std::memory_order_relaxed);
    if (err) *err += "no file is read";
    return false;
}
bool RefuseWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    g_fileRequests.fetch_add(1, std::memory_order_relaxed);
    if (err) *err += "no file is written";
    return false;
}

// Keeps a data-URI image's bytes as they are; an image in a buffer view is read later,
// from checked offsets.
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes,
                    int size, void*) {
    // Image bytes can reach the result by two routes. With a buffer view the vector stays empty
    // here and Extract takes the bytes from the view; without one, the bytes are copied now. A
    // null pointer or zero size leaves the vector empty too, which Extract later treats as an
    // unusable image while the rest of the file still loads.
    image->image.clear();
    if (image->bufferView < 0 && bytes && size > 0) image->image.assign(bytes, bytes + size);
    image->as_is = true;
    // Returning true even when no bytes were kept lets parsing go on; a false here would report a
    // failed image to the parser.
    return true;
}

using Json = nlohmann::json;

struct Fail {
    std::string Message;
};

// Leaves out '=' on purpose. Precheck tests just the characters that the declared bytes need, and
// padding lies after those: for "QQ==" with one declared byte, two characters are tested and both
// are letters.
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A data URI with ";base64" right before its first ','; payload after it.
bool SplitBase64Uri(const std::string& uri, std::string_view& payload) {
    if (uri.compare(0, 5, "data:") != 0) return false;
    size_t comma = uri.find(',');
    // The seven characters before the comma must be ";base64". In "data:;base64,QUJD" the comma is
    // at 12, the compare starts at 5 and the payload is "QUJD". In "data:,abc" the comma is at 5,
    // and the test against 7 stops the subtraction from wrapping below zero.
    if (comma == std::string::npos || comma < 7 || uri.compare(comma - 7, 7, ";base64") != 0) return false;
    payload = std::string_view(uri).substr(comma + 1);
    return true;
}

// The names a file may list under extensionsRequired; Precheck refuses any other one by name.
// Adding an entry here is a promise that the code below handles it, as UnpackFloats does for
// quantised attributes and TextureImage for WebP sources.
const std::vector<std::string> kDecodableExtensions = {"KHR_texture_transform", "KHR_mesh_quantization",
                                                       "KHR_materials_unlit", "KHR_materials_emissive_strength",
                                                       "EXT_texture_webp"};

// What Precheck learns about the input, read later by Load and by Loader::Extract. JsonBytes
// points into the caller's bytes and owns nothing. BinOffset counts from the start of the caller's
// bytes, and still does so when Rewritten is what the parser gets, so image offsets derived from
// it fit the caller's data and not the rewritten copy.
struct Container {
    bool Binary = false;
    const uint8_t* JsonBytes = nullptr;
    size_t JsonSize = 0;
    uint64_t BinOffset = 0, BinSize = 0;
    bool HasBin = false;
    // The bytes handed to the parser when some data URI had to be rewritten, else empty.
    std::vector<uint8_t> Rewritten;
};

// The media types whose data URIs the parser decodes itself; it would take any other one
// for a file name.
bool ParserDecodes(const std::string& uri) {
    static const char* const kPrefixes[] = {"data:application/octet-stream;base64,", "data:image/jpeg;base64,",
                                            "data:image/png;base64,", "data:image/bmp;base64,", "data:image/gif;base64,",
                                            "data:text/plain;base64,", "data:application/gltf-buffer;base64,"};
    for (const char* p : kPrefixes)
        if (uri.compare(0, std::strlen(p), p) == 0) return true;
    return false;
}

// Gives every base64 data URI a media type the parser decodes, so that none of them can be
// read as a path; the payload stays as it is.
bool NormaliseDataUris(Json& doc) {
    // Tells the caller whether a rewrite took place; if it stays false the parser gets the
    // caller's own bytes and no copy of the document is made.
    bool changed = false;
    for (const char* list : {"buffers", "images"}) {
        auto items = doc.find(list);
        // A missing or oddly typed list is passed over rather than reported, since this step only
        // rewrites strings; the same holds for odd items and URIs below.
        if (items == doc.end() || !items->is_array()) continue;
        for (Json& item : *items) {
            if (!item.is_object()) continue;
            auto uri = item.find("uri");
            std::string_view payload;
            if (uri == item.end() || !uri->is_string()) continue;
            const std::string& text = uri->get_ref<const std::string&>();
            // Both text and payload refer to the string about to be replaced. The new value is
            // built in full from a copy of the payload before it is assigned, and neither may be
            // used after that.
            if (!SplitBase64Uri(text, payload) || ParserDecodes(text)) continue;
            *uri = "data:application/octet-stream;base64," + std::string(payload);
            changed = true;
        }
    }
    return changed;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    // Writes the lowest byte first whatever the host's byte order, so 2 becomes 02 00 00 00. Le32
    // is the inverse.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter. The caller must have made sure that four bytes are there.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The container and the document's first checks, before tinygltf sees the bytes.
bool Precheck(const uint8_t* bytes, size_t size, Container& c, std::string& error) {
    auto notGltf = [&](const char* why) {
        error = std::string("not a glTF 2.0 file: ") + why;
        return false;
    };
    if (size >= 4 && std::memcmp(bytes, "glTF", 4) == 0) {
        c.Binary = true;
        // Twenty bytes are the 12-byte file header plus the 8-byte header of the first chunk; the
        // reads up to offset 19 below depend on this test.
        if (size < 20) return notGltf("data too short");
        uint32_t version = Le32(bytes + 4), length = Le32(bytes + 8);
        if (version == 1) return notGltf("glTF 1.0 is not supported");
        if (version != 2) return notGltf("unknown format");
        // From here on the declared length is the limit, not size. Extra bytes after it are
        // tolerated, while a length beyond the data is refused.
        if (length > size || length < 20) return notGltf("data too short");
        uint32_t jsonLength = Le32(bytes + 12);
        // The first chunk has to be the JSON one: the constant is the text "JSON" read as a
        // little-endian number.
        if (Le32(bytes + 16) != 0x4E4F534Au) return notGltf("unknown format");
        // Comparing with what is left after the 20 header bytes, in 64 bits, keeps a huge chunk
        // length from wrapping round and passing. The test on length above guarantees that the
        // subtraction does not go below zero.
        if (uint64_t(jsonLength) > uint64_t(length) - 20) return notGltf("data too short");
        c.JsonBytes = bytes + 20;
        c.JsonSize = jsonLength;
        uint64_t next = 20ull + jsonLength;
        // The binary chunk is optional. With fewer than 8 bytes left, or with a second chunk of
        // another type, HasBin stays false and the file goes on as one without binary data.
        if (next + 8 <= length) {
            uint32_t binLength = Le32(bytes + next);
            if (Le32(bytes + next + 4) == 0x004E4942u) {
                if (uint64_t(binLength) > uint64_t(length) - next - 8) return notGltf("data too short");
                c.HasBin = true;
                c.BinOffset = next + 8;
                c.BinSize = binLength;
            }
        }
    } else {
        c.JsonBytes = bytes;
        c.JsonSize = size;
    }
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value and
    // is handled like the other refusals.
    Json doc = Json::parse(c.JsonBytes, c.JsonBytes + c.JsonSize, nullptr, false);
    if (doc.is_discarded()) return notGltf("invalid JSON");
    if (!doc.is_object()) return notGltf("invalid glTF");
    auto asset = doc.find("asset");
    if (asset == doc.end() || !asset->is_object()) return notGltf("invalid glTF");
    auto version = asset->find("version");
    if (version == asset->end() || !version->is_string()) return notGltf("invalid glTF");
    const std::string& v = version->get_ref<const std::string&>();
    // A leading "1" gets its own message before the general test. Any "2.x" passes; an empty
    // string or a bare "2" is refused as invalid.
    if (v.compare(0, 1, "1") == 0) return notGltf("glTF 1.0 is not supported");
    if (v.compare(0, 2, "2.") != 0) return notGltf("invalid glTF");

    if (auto req = doc.find("extensionsRequired"); req != doc.end() && req->is_array()) {
        for (const Json& name : *req) {
            if (!name.is_string()) return notGltf("invalid glTF");
            const std::string& n = name.get_ref<const std::string&>();
            // Just extensionsRequired decides. An unknown extension that a file merely uses does
            // not stop the load here.
            if (std::find(kDecodableExtensions.begin(), kDecodableExtensions.end(), n) == kDecodableExtensions.end()) {
                error = "the file requires " + n + ", which this loader cannot decode";
                return false;
            }
        }
    }
    auto buffers = doc.find("buffers");
    if (buffers != doc.end() && buffers->is_array()) {
        // External sources first: no buffer loads while any of them names a file.
        for (const Json& b : *buffers) {
            if (!b.is_object()) return notGltf("invalid glTF");
            auto uri = b.find("uri");
            if (uri == b.end()) {
                // Only a GLB has a chunk for a buffer without a source; the parser would look
                // for a file for it otherwise.
                if (!c.Binary) {
                    error = "the file's buffers cannot be read: unreadable";
                    return false;
                }
                continue;
            }
            std::string_view payload;
            // The same message covers a URI that is not a string, a path and a data URI without
            // base64.
            if (!uri->is_string() || !SplitBase64Uri(uri->get_ref<const std::string&>(), payload)) {
                error = "the file references an external buffer; only a self-contained GLB or data URIs load here";
                return false;
            }
        }
    }
    // An image named by a path is never read (the parser is built without external images):
    // it keeps no bytes, so the materials that use it simply have no texture there.
    if (auto images = doc.find("images"); images != doc.end() && images->is_array()) {
        for (const Json& img : *images) {
            if (!img.is_object()) return notGltf("invalid glTF");
            auto uri = img.find("uri");
            if (uri != img.end() && !uri->is_string()) return notGltf("invalid glTF");
        }
    }
    if (buffers != doc.end() && buffers->is_array()) {
        // The first pass over the buffers has proved that each item is an object and that each uri
        // present is a splittable base64 string, so this pass can use them without testing again.
        for (const Json& b : *buffers) {
            auto uri = b.find("uri");
            if (uri == b.end()) continue;
            std::string_view payload;
            SplitBase64Uri(uri->get_ref<const std::string&>(), payload);
            auto lengthIt = b.find("byteLength");
            if (lengthIt == b.end() || !lengthIt->is_number_unsigned()) return notGltf("invalid glTF");
            uint64_t declared = lengthIt->get<uint64_t>();
            // Declared may be smaller than what the payload holds, but not larger. The test also
            // bounds declared by the payload length, so the multiplication by 4 below cannot
            // overflow.
            if (GltfModelLoader::Base64Size(payload.data(), payload.size()) < declared) {
                error = "a buffer declares more bytes than its data URI holds";
                return false;
            }
            // The decoder consumes just the characters the declared bytes need.
            uint64_t needed = (declared * 4 + 2) / 3;
            for (uint64_t i = 0; i < needed && i < payload.size(); ++i)
                if (!IsBase64Char(payload[i])) {
                    error = "the file's buffers cannot be read: unreadable";
                    return false;
                }
        }
    }
    // Runs last, after every check on the original text. A plain JSON document is replaced by its
    // new text alone; a GLB has to be put together again, because its chunk and file lengths
    // change with the text.
    if (NormaliseDataUris(doc)) {
        std::string json = doc.dump();
        if (!c.Binary) {
            c.Rewritten.assign(json.begin(), json.end());
        } else {
            while (json.size() % 4) json += ' ';
            // Chunk header, data and padding up to a multiple of 4. A BinSize of 5 gives 8 + 5 + 3
            // = 16; a BinSize of 8 gives 16 with no padding, which is what the outer remainder is
            // for.
            uint64_t binChunk = c.HasBin ? 8 + c.BinSize + (4 - c.BinSize % 4) % 4 : 0;
            uint64_t total = 20 + json.size() + binChunk;
            // The header's length field has 32 bits, so a larger total could not be written down.
            if (total > UINT32_MAX) return notGltf("data too short");
            std::vector<uint8_t>& out = c.Rewritten;
            out.reserve(size_t(total));
            Put32(out, 0x46546C67u);
            Put32(out, 2);
            Put32(out, uint32_t(total));
            Put32(out, uint32_t(json.size()));
            Put32(out, 0x4E4F534Au);
            out.insert(out.end(), json.begin(), json.end());
            if (c.HasBin) {
                // The chunk length written here includes the padding, matching the total in the
                // header.
                Put32(out, uint32_t(binChunk - 8));
                Put32(out, 0x004E4942u);
                out.insert(out.end(), bytes + c.BinOffset, bytes + c.BinOffset + c.BinSize);
                // The final resize appends the zero bytes that pad the binary chunk; the data
                // itself has been copied already.
                out.resize(size_t(total), 0);
            }
        }
    }
    return true;
}

// Bytes of one element, matrix columns padded to 4 bytes as glTF lays them out.
uint64_t ElementSize(int type, int componentType) {
    int comps = tinygltf::GetNumComponentsInType(uint32_t(type));
    int size = tinygltf::GetComponentSizeInBytes(uint32_t(componentType));
    if (comps <= 0 || size <= 0) return 0;
    // These are the cases where a column is not already a multiple of 4 bytes. A 3x3 matrix of
    // bytes takes 3 columns of 4, so 12 and not 9; one of 16-bit values takes 3 columns of 8, so
    // 24 and not 18.
    if (type == TINYGLTF_TYPE_MAT2 && size == 1) return 8;
    if (type == TINYGLTF_TYPE_MAT3 && size == 1) return 12;
    if (type == TINYGLTF_TYPE_MAT3 && size == 2) return 24;
    return uint64_t(comps) * uint64_t(size);
}

// A byteStride of 0 means that elements follow each other without gaps, so the step is the element
// size.
uint64_t Stride(const tinygltf::Accessor& a, const tinygltf::BufferView& v) {
    return v.byteStride ? uint64_t(v.byteStride) : ElementSize(a.type, a.componentType);
}

bool HasExtension(const tinygltf::ExtensionMap& map, const char* name) { return map.find(name) != map.end(); }

// Proves that every accessor with a view and a count stays inside its view, and every view inside
// its loaded buffer. UnpackFloats, UnpackIndices and Extract do pointer arithmetic on the strength
// of this and do not check the ranges again, so it has to run before any of them.
bool CheckViewsAndAccessors(const tinygltf::Model& m, std::string& error) {
    for (size_t i = 0; i < m.bufferViews.size(); ++i) {
        const auto& v = m.bufferViews[i];
        if (HasExtension(v.extensions, "EXT_meshopt_compression")) {
            error = "the file uses EXT_meshopt_compression, which this loader cannot decode";
            return false;
        }
        bool ok = v.buffer >= 0 && size_t(v.buffer) < m.buffers.size();
        if (ok) {
            uint64_t size = m.buffers[size_t(v.buffer)].data.size();
            // Written as a subtraction after the offset test, so that offset plus length cannot
            // wrap. A buffer with no loaded bytes passes here; what needs its bytes is refused
            // further on, accessors below and images in Extract.
            if (size > 0 && (v.byteOffset > size || v.byteLength > size - v.byteOffset)) ok = false;
        }
        if (!ok) {
            error = "buffer view " + std::to_string(i) + " reaches past its buffer";
            return false;
        }
    }
    for (size_t i = 0; i < m.accessors.size(); ++i) {
        const auto& a = m.accessors[i];
        if (a.sparse.isSparse) {
            error = "accessor " + std::to_string(i) + " is sparse, which this loader refuses";
            return false;
        }
        // An accessor without a view or without elements has nothing to check. The loader tests
        // for both again wherever it picks an accessor to read.
        if (a.bufferView < 0 || a.count == 0) continue;
        auto past = [&] {
            error = "accessor " + std::to_string(i) + " reaches past its buffer view";
            return false;
        };
        if (size_t(a.bufferView) >= m.bufferViews.size()) return past();
        const auto& v = m.bufferViews[size_t(a.bufferView)];
        uint64_t element = ElementSize(a.type, a.componentType);
        if (element == 0) return past();
        uint64_t bufferSize = m.buffers[size_t(v.buffer)].data.size();
        if (bufferSize == 0) return past();
        uint64_t offset = a.byteOffset, length = v.byteLength;
        if (offset > length || length - offset < element) return past();
        if (a.count > 1) {
            uint64_t stride = Stride(a, v);
            if (stride == 0) return past();
            // The last element needs only its own bytes, not a full stride. With length 48, offset
            // 0, element 12 and stride 12, room is 36, so 3 steps fit: a count of 4 passes and 5
            // is refused. Dividing instead of multiplying keeps a huge count from overflowing.
            uint64_t room = length - offset - element;
            if (uint64_t(a.count - 1) > room / stride) return past();
        }
    }
    // A second pass, so that a range error anywhere in the file is reported before an alignment
    // error. It also relies on the first pass having refused unknown component types, whose size
    // would be no valid divisor here.
    for (size_t i = 0; i < m.accessors.size(); ++i) {
        const auto& a = m.accessors[i];
        if (a.bufferView < 0 || a.count == 0) continue;
        const auto& v = m.bufferViews[size_t(a.bufferView)];
        uint64_t component = uint64_t(tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType)));
        // Offsets inside the buffer count, not where the caller's bytes happen to lie.
        if ((v.byteOffset + a.byteOffset) % component != 0 || Stride(a, v) % component != 0) {
            error = "accessor " + std::to_string(i) + " is not aligned to its component type";
            return false;
        }
    }
    return true;
}

// References between the document's objects, which the loader follows below.
bool ValidateReferences(const tinygltf::Model& m, std::string& error) {
    auto accessorOk = [&](int i) { return i >= 0 && size_t(i) < m.accessors.size(); };
    bool ok = true;
    for (const auto& t : m.textures) ok &= t.source < int(m.images.size());
    for (const auto& img : m.images) ok &= img.bufferView < int(m.bufferViews.size());
    for (const auto& mesh : m.meshes)
        for (const auto& p : mesh.primitives) {
            for (const auto& [name, index] : p.attributes) ok &= accessorOk(index);
            ok &= p.indices < 0 || accessorOk(p.indices);
        }
    for (const auto& n : m.nodes) {
        ok &= n.mesh < int(m.meshes.size());
        for (int c : n.children) ok &= c >= 0 && size_t(c) < m.nodes.size();
        // Transforms are either absent or of exact length, because Nodes copies as many values as
        // the vectors hold into fixed arrays.
        ok &= n.translation.empty() || n.translation.size() == 3;
        ok &= n.rotation.empty() || n.rotation.size() == 4;
        ok &= n.scale.empty() || n.scale.size() == 3;
        ok &= n.matrix.empty() || n.matrix.size() == 16;
    }
    for (const auto& s : m.scenes)
        for (int r : s.nodes) ok &= r >= 0 && size_t(r) < m.nodes.size();
    ok &= m.defaultScene < int(m.scenes.size());
    for (const auto& anim : m.animations) {
        for (const auto& c : anim.channels) {
            ok &= c.sampler < int(anim.samplers.size());
            ok &= c.target_node < int(m.nodes.size());
        }
        for (const auto& s : anim.samplers) ok &= accessorOk(s.input) && accessorOk(s.output);
    }
    if (!ok) error = "the file is not valid glTF: invalid glTF";
    return ok;
}

// Unpacks `count` elements of `comps` components as floats (normalised integers converted).
bool UnpackFloats(const tinygltf::Model& m, const tinygltf::Accessor& a, int comps, size_t count, float* out) {
    if (a.bufferView < 0 || a.count < count || tinygltf::GetNumComponentsInType(uint32_t(a.type)) != comps) return false;
    const auto& v = m.bufferViews[size_t(a.bufferView)];
    const auto& data = m.buffers[size_t(v.buffer)].data;
    if (data.empty()) return false;
    const uint8_t* base = data.data() + v.byteOffset + a.byteOffset;
    uint64_t stride = Stride(a, v);
    int csize = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
    // The fast path is for floats without gaps only. Interleaved floats have a larger stride and
    // take the loop.
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && stride == uint64_t(comps) * 4) {
        std::memcpy(out, base, count * size_t(comps) * 4);  // tightly packed: one copy
        return true;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = base + i * stride;
        for (int c = 0; c < comps; ++c) {
            const uint8_t* p = e + size_t(c) * size_t(csize);
            float f;
            switch (a.componentType) {
                // Values wider than a byte are copied with memcpy because the parsed bytes are a
                // plain byte array, and reading them through a typed pointer would not be valid.
                case TINYGLTF_COMPONENT_TYPE_FLOAT: std::memcpy(&f, p, 4); break;
                case TINYGLTF_COMPONENT_TYPE_BYTE: {
                    int8_t x = int8_t(*p);
                    // The negative range has one more step than the positive one: -128 / 127 is
                    // about -1.008, so the result is held at -1. The 16-bit case below does the
                    // same for -32768.
                    f = a.normalized ? std::max(float(x) / 127.0f, -1.0f) : float(x);
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: f = a.normalized ? float(*p) / 255.0f : float(*p); break;
                case TINYGLTF_COMPONENT_TYPE_SHORT: {
                    int16_t x;
                    std::memcpy(&x, p, 2);
                    f = a.normalized ? std::max(float(x) / 32767.0f, -1.0f) : float(x);
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                    uint16_t x;
                    std::memcpy(&x, p, 2);
                    f = a.normalized ? float(x) / 65535.0f : float(x);
                    break;
                }
                case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                    uint32_t x;
                    std::memcpy(&x, p, 4);
                    f = float(x);
                    break;
                }
                default: return false;
            }
            out[i * size_t(comps) + size_t(c)] = f;
        }
    }
    return true;
}

// Stricter than UnpackFloats: the count must match exactly and the type must be scalar. Only the
// three unsigned component types are taken and widened to 32 bits. Whether the values lie within
// the vertices is left to the caller.
bool UnpackIndices(const tinygltf::Model& m, const tinygltf::Accessor& a, size_t count, uint32_t* out) {
    if (a.bufferView < 0 || a.count != count || a.type != TINYGLTF_TYPE_SCALAR) return false;
    const auto& v = m.bufferViews[size_t(a.bufferView)];
    const auto& data = m.buffers[size_t(v.buffer)].data;
    if (data.empty()) return false;
    const uint8_t* base = data.data() + v.byteOffset + a.byteOffset;
    uint64_t stride = Stride(a, v);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = base + i * stride;
        switch (a.componentType) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out[i] = *p; break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                uint16_t x;
                std::memcpy(&x, p, 2);
                out[i] = x;
                break;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: std::memcpy(&out[i], p, 4); break;
            default: return false;
        }
    }
    return true;
}

// For extension values, whose types the parser does not check: a missing or non-numeric value
// turns into the fallback.
double Number(const tinygltf::Value& v, double fallback) { return v.IsNumber() ? v.GetNumberAsDouble() : fallback; }

// The defaults are the identity transform, so parts that the extension omits have no effect.
// Present tells Primitive whether the texture coordinates need any work.
struct TextureTransform {
    bool Present = false;
    float Offset[2] = {0, 0}, Rotation = 0, Scale[2] = {1, 1};
};

// Converts the checked document into Out, step by step. Materials must come before Meshes, because
// Primitive applies Transforms, and Nodes before Animations, which needs NodeMap. ImageIndex has
// to be sized by the caller beforehand. A step that returns false leaves its reason in Error and
// Out half filled. Load sets the first four members by position, so their order matters.
struct Loader {
    const tinygltf::Model& M;
    const UiModelLimits& Limits;
    const Container& C;
    GltfModelResult& Out;
    std::vector<int32_t> ImageIndex{};  // file image -> result image, -1 not yet
    std::vector<TextureTransform> Transforms{};
    std::string Error{};

    // Puts a file image into the result the first time a material asks for it and returns its
    // index there, or -1 if there is none to give. Images that no material uses never get in, and
    // one shared by several textures is stored once.
    int32_t Extract(int file) {
        if (ImageIndex[size_t(file)] >= 0) return ImageIndex[size_t(file)];
        // The value -2 marks an image that was tried and could not be used, so it is not tried
        // again.
        if (ImageIndex[size_t(file)] == -2) return -1;
        // Reaching the cap is not an error; the texture is just dropped. Images extracted earlier
        // are still found, since the lookup comes first.
        if (Out.Images.size() >= Limits.MaxImages) return -1;
        const auto& img = M.images[size_t(file)];
        GltfModelImage rec;
        bool ok = false;
        if (img.bufferView >= 0) {
            const auto& v = M.bufferViews[size_t(img.bufferView)];
            const auto& b = M.buffers[size_t(v.buffer)];
            if (!HasExtension(v.extensions, "EXT_meshopt_compression") && !b.data.empty() && v.byteLength >= 1) {
                ok = true;
                // An image in the GLB's own binary chunk is recorded as a range of the caller's
                // bytes instead of being copied. With BinOffset 1000 and a view offset of 64,
                // Offset becomes 1064. Buffers that came from a data URI exist only in the parsed
                // document, so their bytes have to be copied out.
                if (C.Binary && C.HasBin && b.uri.empty() && v.byteOffset + v.byteLength <= C.BinSize) {
                    rec.Offset = C.BinOffset + v.byteOffset;
                    rec.Size = v.byteLength;
                } else {
                    rec.Bytes.assign(b.data.begin() + ptrdiff_t(v.byteOffset),
                                     b.data.begin() + ptrdiff_t(v.byteOffset + v.byteLength));
                }
            }
        } else if (!img.image.empty()) {
            std::string_view payload;
            // Bytes are taken if the parser recorded no URI or if the recorded one is itself a
            // base64 data URI; a path does not qualify.
            if (SplitBase64Uri(img.uri.empty() ? std::string() : img.uri, payload) || img.uri.empty()) {
                rec.Bytes = img.image;
                ok = true;
            }
        }
        if (!ok) {
            ImageIndex[size_t(file)] = -2;
            return -1;
        }
        Out.Images.push_back(std::move(rec));
        ImageIndex[size_t(file)] = int32_t(Out.Images.size() - 1);
        return ImageIndex[size_t(file)];
    }

    int32_t TextureImage(int texture, int texCoord) {
        // Just the first texture coordinate set is unpacked in Primitive, so a texture that asks
        // for another set is dropped rather than shown with the wrong coordinates.
        if (texture < 0 || size_t(texture) >= M.textures.size() || texCoord != 0) return -1;
        const auto& t = M.textures[size_t(texture)];
        int source = t.source;
        // The WebP source is a fallback for textures with no core source. Its index comes from
        // extension data that ValidateReferences does not look at, hence the range test below.
        if (source < 0) {
            auto webp = t.extensions.find("EXT_texture_webp");
            if (webp != t.extensions.end() && webp->second.Has("source"))
                source = int(Number(webp->second.Get("source"), -1));
        }
        if (source < 0 || size_t(source) >= M.images.size()) return -1;
        return Extract(source);
    }

    bool Materials() {
        if (M.materials.size() > Limits.MaxMaterials) {
            Error = "the file holds more materials than this loader takes";
            return false;
        }
        // Sized up front with one entry per file material, so that Primitive can index it by the
        // file's own material number.
        Transforms.assign(M.materials.size(), {});
        for (size_t i = 0; i < M.materials.size(); ++i) {
            const auto& src = M.materials[i];
            GltfModelMaterial mat;
            const auto& pbr = src.pbrMetallicRoughness;
            // Missing components count as 1, while a missing emissive factor below counts as 0, so
            // a material without factors is white and does not glow.
            for (int c = 0; c < 4; ++c) mat.BaseColor[c] = c < int(pbr.baseColorFactor.size()) ? float(pbr.baseColorFactor[size_t(c)]) : 1.0f;
            // The strength is multiplied into the factor and not stored apart: a factor of 0.5
            // with strength 4 gives 2, and values above 1 are kept.
            double strength = 1;
            if (auto e = src.extensions.find("KHR_materials_emissive_strength"); e != src.extensions.end())
                strength = Number(e->second.Get("emissiveStrength"), 1);
            for (int c = 0; c < 3; ++c)
                mat.Emissive[c] = float((c < int(src.emissiveFactor.size()) ? src.emissiveFactor[size_t(c)] : 0.0) * strength);
            mat.Metallic = float(pbr.metallicFactor);
            mat.Roughness = float(pbr.roughnessFactor);
            mat.NormalScale = src.normalTexture.index >= 0 ? float(src.normalTexture.scale) : 1.0f;
            mat.OcclusionStrength = src.occlusionTexture.index >= 0 ? float(src.occlusionTexture.strength) : 1.0f;
            mat.AlphaCutoff = float(src.alphaCutoff);
            // Any mode other than MASK or BLEND is treated as opaque, 0.
            mat.AlphaMode = src.alphaMode == "MASK" ? 1 : src.alphaMode == "BLEND" ? 2 : 0;
            mat.DoubleSided = src.doubleSided ? 1 : 0;
            mat.Unlit = HasExtension(src.extensions, "KHR_materials_unlit") ? 1 : 0;
            mat.Images[0] = TextureImage(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord);
            mat.Images[1] = TextureImage(pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord);
            mat.Images[2] = TextureImage(src.normalTexture.index, src.normalTexture.texCoord);
            mat.Images[3] = TextureImage(src.occlusionTexture.index, src.occlusionTexture.texCoord);
            mat.Images[4] = TextureImage(src.emissiveTexture.index, src.emissiveTexture.texCoord);
            float floats[11] = {mat.BaseColor[0], mat.BaseColor[1], mat.BaseColor[2], mat.BaseColor[3], mat.Emissive[0],
                                mat.Emissive[1],  mat.Emissive[2],  mat.Metallic,   mat.Roughness,   mat.NormalScale,
                                mat.OcclusionStrength};
            // The test runs on the converted floats rather than the file's doubles, so a factor
            // that turns infinite in the narrowing, or in the product with the strength, is caught
            // as well.
            if (!GltfAccess::AllFinite(floats, 11) || !std::isfinite(mat.AlphaCutoff)) {
                Error = "material " + std::to_string(i) + " holds a non-finite factor";
                return false;
            }
            // A vertex has one set of coordinates in the result, so a material can have one
            // transform. The first texture in this order that carries one wins and applies to all
            // of them. The order differs from that of mat.Images, and indices below must follow
            // the same order as refs.
            const tinygltf::ExtensionMap* refs[5] = {&pbr.baseColorTexture.extensions, &src.normalTexture.extensions,
                                                     &pbr.metallicRoughnessTexture.extensions,
                                                     &src.occlusionTexture.extensions, &src.emissiveTexture.extensions};
            int indices[5] = {pbr.baseColorTexture.index, src.normalTexture.index, pbr.metallicRoughnessTexture.index,
                              src.occlusionTexture.index, src.emissiveTexture.index};
            for (int r = 0; r < 5; ++r) {
                if (indices[r] < 0) continue;
                auto t = refs[r]->find("KHR_texture_transform");
                if (t == refs[r]->end()) continue;
                TextureTransform& tt = Transforms[i];
                tt.Present = true;
                const auto& v = t->second;
                if (v.Has("offset") && v.Get("offset").IsArray() && v.Get("offset").ArrayLen() == 2)
                    for (int k = 0; k < 2; ++k) tt.Offset[k] = float(Number(v.Get("offset").Get(k), 0));
                tt.Rotation = float(Number(v.Get("rotation"), 0));
                if (v.Has("scale") && v.Get("scale").IsArray() && v.Get("scale").ArrayLen() == 2)
                    for (int k = 0; k < 2; ++k) tt.Scale[k] = float(Number(v.Get("scale").Get(k), 1));
                break;
            }
            Out.Materials.push_back(mat);
        }
        return true;
    }

    // Returns null for an absent attribute. The index needs no test because ValidateReferences has
    // covered every attribute.
    const tinygltf::Accessor* Attribute(const tinygltf::Primitive& p, const char* name) {
        auto it = p.attributes.find(name);
        return it == p.attributes.end() ? nullptr : &M.accessors[size_t(it->second)];
    }

    // Appends one triangle primitive to the shared arrays. Returning true without appending means
    // it was skipped, as for lines, points or missing positions; false ends the whole load.
    // Positions and indices have to be right, while bad normals, texture coordinates or colours
    // fall back to defaults.
    bool Primitive(const tinygltf::Primitive& p) {
        if (HasExtension(p.extensions, "KHR_draco_mesh_compression")) {
            Error = "a mesh uses KHR_draco_mesh_compression, which this loader cannot decode";
            return false;
        }
        const tinygltf::Accessor* pos = Attribute(p, "POSITION");
        if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != -1) return true;
        if (!pos || pos->type != TINYGLTF_TYPE_VEC3 || pos->count == 0 || pos->bufferView < 0) return true;
        size_t count = pos->count;
        size_t first = Out.Positions.size() / 3;
        // The first half of the test keeps the subtraction in the second from wrapping. With a
        // limit of 100 and 70 vertices held, a count of 30 passes and 31 is refused.
        if (count > Limits.MaxVertices || first > Limits.MaxVertices - count) {
            Error = "the file holds more vertices than this loader takes";
            return false;
        }
        if (Out.Primitives.size() >= Limits.MaxPrimitives) {
            Error = "the file holds more primitives than this loader takes";
            return false;
        }
        // All four arrays grow together, so one vertex number fits each of them. The fill values
        // stand wherever the file gives nothing: zero coordinates and opaque white. The pointers
        // taken below stay valid because none of these arrays grows again in this call.
        Out.Positions.resize((first + count) * 3);
        Out.Normals.resize((first + count) * 3, 0.0f);
        Out.Uvs.resize((first + count) * 2, 0.0f);
        Out.Colors.resize((first + count) * 4, 255);
        float* positions = Out.Positions.data() + first * 3;
        if (!UnpackFloats(M, *pos, 3, count, positions) || !GltfAccess::AllFinite(positions, count * 3)) {
            Error = "a mesh's positions cannot be read or are not finite";
            return false;
        }
        // Indices.
        size_t indexCount = p.indices >= 0 ? M.accessors[size_t(p.indices)].count : count;
        if (indexCount % 3 != 0) {
            Error = "a triangle list's index count is not a multiple of 3";
            return false;
        }
        size_t firstIndex = Out.Indices.size();
        if (firstIndex > Limits.MaxIndices || indexCount > Limits.MaxIndices - firstIndex) {
            Error = "the file holds more indices than this loader takes";
            return false;
        }
        Out.Indices.resize(firstIndex + indexCount);
        uint32_t* indices = Out.Indices.data() + firstIndex;
        if (p.indices < 0) {
            // Indices count from the primitive's own first vertex, not from the start of
            // Out.Positions; the record pushed at the end carries first for that purpose.
            for (size_t i = 0; i < indexCount; ++i) indices[i] = uint32_t(i);
        } else {
            const auto& a = M.accessors[size_t(p.indices)];
            if (a.count == 0 || a.bufferView < 0 || !UnpackIndices(M, a, indexCount, indices)) {
                Error = "a mesh's indices cannot be read";
                return false;
            }
            // Checked before the normals are computed, since that step uses the indices to address
            // positions and normals directly.
            for (size_t i = 0; i < indexCount; ++i)
                if (indices[i] >= count) {
                    Error = "a mesh index points past its vertices";
                    return false;
                }
        }
        // Normals: the file's, else smooth ones from the faces.
        float* normals = Out.Normals.data() + first * 3;
        const tinygltf::Accessor* nrm = Attribute(p, "NORMAL");
        bool haveNormals = nrm && nrm->type == TINYGLTF_TYPE_VEC3 && nrm->count > 0 && nrm->bufferView >= 0 &&
                           UnpackFloats(M, *nrm, 3, count, normals) && GltfAccess::AllFinite(normals, count * 3);
        if (!haveNormals) {
            // A failed or non-finite read may have left values behind, and the sums below have to
            // start from zero.
            std::fill(normals, normals + count * 3, 0.0f);
            for (size_t t = 0; t + 2 < indexCount; t += 3) {
                const float* a = positions + size_t(indices[t]) * 3;
                const float* b = positions + size_t(indices[t + 1]) * 3;
                const float* c = positions + size_t(indices[t + 2]) * 3;
                float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                // The cross product is left unnormalised, so its length is twice the triangle's
                // area and larger faces weigh more. Edges (2,0,0) and (0,1,0) give (0,0,2) for an
                // area of 1. Each of the three corners receives it, so smoothing happens only
                // where triangles share an index.
                float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                for (int k = 0; k < 3; ++k)
                    for (int d = 0; d < 3; ++d) normals[size_t(indices[t + size_t(k)]) * 3 + size_t(d)] += n[d];
            }
            for (size_t i = 0; i < count; ++i) {
                float* n = normals + i * 3;
                float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                // Vertices with no triangle, or whose faces cancel out, have no direction and get
                // straight up. The negated comparison also catches NaN, which would pass a plain
                // "less than".
                if (!(len > 1e-20f) || !std::isfinite(len)) {
                    n[0] = 0, n[1] = 1, n[2] = 0;
                } else {
                    n[0] /= len, n[1] /= len, n[2] /= len;
                }
            }
        }
        // Texture coordinates, with the material's transform.
        float* uvs = Out.Uvs.data() + first * 2;
        const tinygltf::Accessor* uv = Attribute(p, "TEXCOORD_0");
        if (uv && uv->type == TINYGLTF_TYPE_VEC2 && uv->count > 0 && uv->bufferView >= 0) {
            if (UnpackFloats(M, *uv, 2, count, uvs) && GltfAccess::AllFinite(uvs, count * 2)) {
                if (p.material >= 0 && size_t(p.material) < Transforms.size() && Transforms[size_t(p.material)].Present) {
                    const TextureTransform& t = Transforms[size_t(p.material)];
                    // Scale first, then rotation, then offset. With no rotation, scale 2 and
                    // offset 0.5, a u of 0.25 becomes 1. With a quarter turn and scale 1, (1, 0)
                    // becomes (0, 1) before the offset.
                    float cr = std::cos(t.Rotation), sr = std::sin(t.Rotation);
                    for (size_t i = 0; i < count; ++i) {
                        // Both inputs are read before either is overwritten, as each output
                        // depends on both.
                        float u = uvs[i * 2], v = uvs[i * 2 + 1];
                        uvs[i * 2] = cr * t.Scale[0] * u - sr * t.Scale[1] * v + t.Offset[0];
                        uvs[i * 2 + 1] = sr * t.Scale[0] * u + cr * t.Scale[1] * v + t.Offset[1];
                    }
                }
            } else {
                std::fill(uvs, uvs + count * 2, 0.0f);
            }
        }
        // Vertex colours.
        const tinygltf::Accessor* col = Attribute(p, "COLOR_0");
        if (col && (col->type == TINYGLTF_TYPE_VEC3 || col->type == TINYGLTF_TYPE_VEC4) && col->count > 0 &&
            col->bufferView >= 0) {
            // With three components the alpha byte is not written and keeps the 255 from the
            // resize.
            int comps = col->type == TINYGLTF_TYPE_VEC3 ? 3 : 4;
            std::vector<float> values(count * size_t(comps));
            if (UnpackFloats(M, *col, comps, count, values.data())) {
                uint8_t* colors = Out.Colors.data() + first * 4;
                for (size_t i = 0; i < count; ++i)
                    for (int c = 0; c < comps; ++c) {
                        // Unlike the other attributes, colours are repaired value by value: NaN
                        // becomes 255 and infinities are clamped. Adding 0.5 before truncating
                        // rounds to the nearest step, so 0.5 gives 127.5 + 0.5 = 128.
                        float v = values[i * size_t(comps) + size_t(c)];
                        colors[i * 4 + size_t(c)] =
                            std::isnan(v) ? 255 : uint8_t(std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f));
                    }
                HadColors = true;
            }
        }
        Out.Primitives.push_back({uint32_t(first), uint32_t(count), uint32_t(firstIndex), uint32_t(indexCount),
                                  int32_t(p.material)});
        return true;
    }
    // Set once any primitive delivers colours; Meshes uses it to decide whether the colour array
    // is kept at all.
    bool HadColors = false;

    // Pushes one range for every file mesh, even one whose primitives were all skipped, so that
    // the mesh numbers copied by Nodes still point to the right entry.
    bool Meshes() {
        for (const auto& mesh : M.meshes) {
            GltfModelMesh range{uint32_t(Out.Primitives.size()), 0};
            for (const auto& p : mesh.primitives)
                if (!Primitive(p)) return false;
            range.PrimitiveCount = uint32_t(Out.Primitives.size()) - range.FirstPrimitive;
            Out.Meshes.push_back(range);
            if (!mesh.weights.empty()) ++Out.MorphTargetMeshes;
        }
        // If no primitive had colours, the array holds nothing but the white filler and is
        // dropped. If just one had them, the whole array stays, with white for the others.
        if (!HadColors) Out.Colors.clear();
        if (Out.Indices.empty()) {
            Error = "the file holds no triangle geometry";
            return false;
        }
        return true;
    }

    std::vector<int32_t> NodeMap{};  // file node -> position

    // Reorders the nodes so that a parent always stands before its children, and records the new
    // places in NodeMap. A consumer can then work out world transforms in one forward pass.
    bool Nodes() {
        size_t n = M.nodes.size();
        if (n > Limits.MaxNodes) {
            Error = "the file holds more nodes than this loader takes";
            return false;
        }
        std::vector<int32_t> parent(n, -1);
        for (size_t i = 0; i < n; ++i)
            for (int c : M.nodes[i].children) {
                // A node may have one parent at most and may not be its own child. A child listed
                // twice is refused here as well.
                if (parent[size_t(c)] >= 0 || size_t(c) == i) {
                    Error = "the file is not valid glTF: invalid glTF";
                    return false;
                }
                parent[size_t(c)] = int32_t(i);
            }
        std::vector<uint32_t> depth(n, 0);
        for (size_t i = 0; i < n; ++i) {
            uint32_t d = 0;
            // Counts the steps up to the root. A chain without a loop has at most n - 1 of them,
            // so passing n proves a cycle, and the bound on d is what ends the walk in that case.
            for (int32_t p = parent[i]; p >= 0 && d <= n; p = parent[size_t(p)]) ++d;
            if (d > n) {  // a cycle
                Error = "the file is not valid glTF: invalid glTF";
                return false;
            }
            depth[i] = d;
        }
        std::vector<uint32_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
        // Sorting by depth puts parents first, and the stable sort keeps file order within a
        // depth. If node 0 is a child of 2, and 1 and 2 are roots, the order is 1, 2, 0 and
        // NodeMap is 2, 0, 1.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return depth[a] < depth[b]; });
        NodeMap.assign(n, -1);
        for (size_t k = 0; k < n; ++k) NodeMap[order[k]] = int32_t(k);
        // The default scene, else the first one. A file without scenes counts all its nodes as in
        // the scene.
        int scene = M.defaultScene >= 0 ? M.defaultScene : (M.scenes.empty() ? -1 : 0);
        std::vector<uint8_t> mark(n, scene < 0 ? 1 : 0);
        if (scene >= 0)
            for (int r : M.scenes[size_t(scene)].nodes) mark[size_t(r)] = 1;
        Out.Nodes.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const auto& src = M.nodes[order[k]];
            UiModelNode& node = Out.Nodes[k];
            int32_t p = parent[order[k]];
            node.Parent = p < 0 ? -1 : NodeMap[size_t(p)];
            node.Mesh = src.mesh;
            // A root takes its mark from the scene's list and a child copies its parent's value.
            // That works in one pass because the parent has a lower position and is already filled
            // in.
            node.InScene = p < 0 ? mark[order[k]] : Out.Nodes[size_t(node.Parent)].InScene;
            for (size_t c = 0; c < src.translation.size(); ++c) node.Translation[c] = float(src.translation[c]);
            for (size_t c = 0; c < src.rotation.size(); ++c) node.Rotation[c] = float(src.rotation[c]);
            for (size_t c = 0; c < src.scale.size(); ++c) node.Scale[c] = float(src.scale[c]);
            if (!src.matrix.empty()) {
                node.HasMatrix = 1;
                for (size_t c = 0; c < 16; ++c) node.Matrix[c] = float(src.matrix[c]);
            }
            if (!GltfAccess::AllFinite(node.Translation, 3) || !GltfAccess::AllFinite(node.Rotation, 4) ||
                !GltfAccess::AllFinite(node.Scale, 3) || !GltfAccess::AllFinite(node.Matrix, 16)) {
                Error = "a node holds a non-finite transform";
                return false;
            }
            if (src.mesh >= 0 && src.skin >= 0) ++Out.SkinnedMeshNodes;
        }
        return true;
    }

    // Has no failure result: a channel that cannot be used is skipped and the model loads without
    // it. All tests on a channel come before the first write to Out, so a skipped one leaves no
    // stray keys behind.
    void Animations() {
        std::vector<float> times, values;
        for (const auto& anim : M.animations) {
            UiModelClip clip{anim.name, uint32_t(Out.Channels.size()), 0, 0};
            for (const auto& ch : anim.channels) {
                // The cap counts channels over all clips. A clip cut short by it keeps the
                // channels it already has.
                if (Out.Channels.size() >= Limits.MaxChannels) break;
                if (ch.target_node < 0 || ch.sampler < 0) continue;
                uint8_t path;
                if (ch.target_path == "translation") path = 0;
                else if (ch.target_path == "rotation") path = 1;
                else if (ch.target_path == "scale") path = 2;
                else continue;
                const auto& s = anim.samplers[size_t(ch.sampler)];
                const auto& in = M.accessors[size_t(s.input)];
                const auto& out = M.accessors[size_t(s.output)];
                // Anything other than STEP or CUBICSPLINE counts as linear, 1.
                uint8_t interp = s.interpolation == "STEP" ? 0 : s.interpolation == "CUBICSPLINE" ? 2 : 1;
                if (in.type != TINYGLTF_TYPE_SCALAR || in.count == 0 || in.bufferView < 0) continue;
                int comps = path == 1 ? 4 : 3;
                if (out.type != (path == 1 ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3) || out.count == 0 ||
                    out.bufferView < 0)
                    continue;
                size_t keys = in.count;
                // A cubic spline stores three elements per key: in-tangent, value and out-tangent.
                // Four rotation keys thus need 12 elements, or 48 floats, and with their 4 times
                // they add 52 to the key budget.
                size_t elements = interp == 2 ? keys * 3 : keys;
                if (out.count != elements) continue;
                uint64_t adds = uint64_t(keys) + uint64_t(elements) * uint64_t(comps);
                uint64_t held = uint64_t(Out.KeyTimes.size()) + uint64_t(Out.KeyValues.size());
                // Times and values share one budget over all clips. A channel that would exceed it
                // is skipped, and a smaller one after it may still fit.
                if (held > Limits.MaxKeyFloats || adds > Limits.MaxKeyFloats - held) continue;
                times.resize(keys);
                values.resize(elements * size_t(comps));
                if (!UnpackFloats(M, in, 1, keys, times.data()) || !UnpackFloats(M, out, comps, elements, values.data()))
                    continue;
                if (!GltfAccess::AllFinite(times.data(), keys) || !GltfAccess::AllFinite(values.data(), values.size()) ||
                    times[0] < 0)
                    continue;
                bool sorted = true;
                // Equal neighbouring times are accepted, falling ones are not. Together with the
                // test that the first time is not negative, this puts all times at zero or above
                // and makes the last one the largest, which the duration relies on.
                for (size_t k = 1; k < keys; ++k) sorted &= times[k] >= times[k - 1];
                if (!sorted) continue;
                UiModelChannel rec;
                // Channels refer to the reordered nodes. Nodes has given every file node a
                // position, so the entry is not -1 here.
                rec.Node = uint32_t(NodeMap[size_t(ch.target_node)]);
                rec.Path = path;
                rec.Interpolation = interp;
                rec.FirstKey = uint32_t(Out.KeyTimes.size());
                rec.KeyCount = uint32_t(keys);
                rec.FirstValue = uint32_t(Out.KeyValues.size());
                Out.KeyTimes.insert(Out.KeyTimes.end(), times.begin(), times.end());
                Out.KeyValues.insert(Out.KeyValues.end(), values.begin(), values.end());
                Out.Channels.push_back(rec);
                clip.Duration = std::max(clip.Duration, times[keys - 1]);
                ++clip.ChannelCount;
            }
            // A clip with no usable channel is dropped. It has added nothing to Out.Channels, so
            // the first channel number of the next clip is still right.
            if (clip.ChannelCount > 0) Out.Clips.push_back(std::move(clip));
        }
    }
};

}  // namespace

// Gives other code the same conversion the loader uses. The accessor has to have passed the same
// range checks, since no offsets are tested here.
bool GltfAccess::ReadFloats(const tinygltf::Model& m, const tinygltf::Accessor& a, int comps, size_t count, float* out) {
    return UnpackFloats(m, a, comps, count, out);
}
bool GltfAccess::ReadIndices(const tinygltf::Model& m, const tinygltf::Accessor& a, size_t count, uint32_t* out) {
    return UnpackIndices(m, a, count, out);
}
uint64_t GltfAccess::Stride(const tinygltf::Accessor& a, const tinygltf::BufferView& v) {
    // The qualified name is needed: inside this member a plain Stride would find the member
    // itself. ElementSize below is written this way for the same reason.
    return ::Oskeldar::Quorvane::Import::Stride(a, v);
}
// True for an empty range.
bool GltfAccess::AllFinite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

uint64_t GltfAccess::ElementSize(int type, int componentType) {
    return ::Oskeldar::Quorvane::Import::ElementSize(type, componentType);
}

// The decoded size going by length and padding alone; the characters are not checked. Eight
// characters ending in "==" give 6 - 2 = 4. The count is signed because a short payload such as
// "==" would come out at -2, which is returned as 0.
uint64_t GltfModelLoader::Base64Size(const char* payload, size_t length) {
    int64_t size = int64_t(length / 4) * 3;
    if (length >= 1 && payload[length - 1] == '=') --size;
    if (length >= 2 && payload[length - 2] == '=') --size;
    return size < 0 ? 0 : uint64_t(size);
}

uint64_t GltfModelLoader::FileRequests() { return g_fileRequests.load(std::memory_order_relaxed); }

// Checks come in order of dependence: Precheck on raw bytes, then the parser, then ranges and
// references in the parsed document, and only then the conversion that trusts them. On failure
// model is empty and error holds one message; on success error is empty.
bool GltfModelLoader::Load(const uint8_t* bytes, size_t size, const UiModelLimits& limits, GltfModelResult& model,
                           std::string& error) {
    model = GltfModelResult{};
    error.clear();
    // Resets the model on every failure, so the caller never sees the part that Loader had already
    // written. The message is taken by value, which lets the callers hand over strings they no
    // longer need.
    auto fail = [&](std::string message) {
        model = GltfModelResult{};
        error = std::move(message);
        return false;
    };
    if (!bytes || size == 0) return fail("the file is empty");
    Container container;
    std::string message;
    if (!Precheck(bytes, size, container, message)) return fail(std::move(message));

    tinygltf::TinyGLTF parser;
    // Has to be set before parsing: these callbacks are what keeps the parser from the disk,
    // together with the empty base directory passed below.
    parser.SetFsCallbacks({&RefuseExists, &KeepPath, &RefuseRead, &RefuseWrite, nullptr});
    parser.SetImageLoader(&KeepImageBytes, nullptr);
    parser.SetStoreOriginalJSONForExtrasAndExtensions(false);
    tinygltf::Model doc;
    std::string err, warn;
    const uint8_t* parseBytes = container.Rewritten.empty() ? bytes : container.Rewritten.data();
    size_t parseSize = container.Rewritten.empty() ? size : container.Rewritten.size();
    // The parser takes the size as a 32-bit unsigned number, and a larger one would be cut off
    // silently by the cast.
    if (parseSize > UINT32_MAX) return fail("not a glTF 2.0 file: data too short");
    bool parsed = container.Binary
                      ? parser.LoadBinaryFromMemory(&doc, &err, &warn, parseBytes, unsigned(parseSize), "",
                                                    tinygltf::REQUIRE_VERSION)
                      : parser.LoadASCIIFromString(&doc, &err, &warn, reinterpret_cast<const char*>(parseBytes),
                                                   unsigned(parseSize), "", tinygltf::REQUIRE_VERSION);
    // The parser's own error and warning texts are not passed on; the caller gets one fixed
    // message.
    if (!parsed) return fail("the file is not valid glTF: invalid glTF");
    if (!CheckViewsAndAccessors(doc, message)) return fail(std::move(message));
    if (!ValidateReferences(doc, message)) return fail(std::move(message));

    // Loader holds references to all four objects and writes straight into the caller's model, so
    // they have to outlive it, as they do within this call.
    Loader loader{doc, limits, container, model};
    loader.ImageIndex.assign(doc.images.size(), -1);
    if (!loader.Materials() || !loader.Meshes() || !loader.Nodes()) return fail(std::move(loader.Error));
    loader.Animations();
    return true;
}

}  // namespace Oskeldar::Quorvane::Import
