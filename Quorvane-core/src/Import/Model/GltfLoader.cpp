/*
 * Loads a glTF or GLB document into an ImportedModel, mirrored across Z. Load reads the file and
 * hands it to LoadBytes, which runs four steps in order: ParseAndLoad edits the JSON and lets
 * tinygltf fetch buffers through the callbacks here, Validate checks the indices and ranges,
 * Reader turns primitives into flat arrays in a Work record, and FillModel moves that record into
 * the result. Later steps index without checking because Validate has passed. Helpers report
 * failure by throwing Fail, which LoadBytes logs, and the model is touched only at the end.
 */
#include "Import/Model/GltfLoader.h"

#include "Import/Gltf/GltfAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "Host/Log.h"
#include "Import/Gltf/GltfModelLoader.h"
#include "Import/Model/FbxLoader.h"
#include "Import/Model/GltfSkin.h"

namespace Oskeldar::Quorvane::Import {

namespace {

using Json = nlohmann::json;
using R = GltfLoader::Result;

// Counts the files ReadRegular has opened, for FileOpens to report. It orders no other data, so
// relaxed access is enough.
std::atomic<uint64_t> g_opens{0};

using GltfSkin::LocalOf;
using GltfSkin::Mat4;
using GltfSkin::Mul;

// Matrices are column-major, so m[0], m[4] and m[8] form the first row, along which this expands.
// Primitive uses the sign to tell whether a placement mirrors, and the size to tell whether it
// collapses.
double Det3(const Mat4& a) {
    const double* m = a.m;
    return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) + m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// The inverse transpose of the upper-left 3 x 3, row-major: cofactors over the determinant.
void NormalMatrix(const Mat4& a, double det, double out[9]) {
    auto e = [&](int row, int col) { return a.m[col * 4 + row]; };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Stepping the indices cyclically gives each cofactor its sign without a separate plus
            // and minus pattern. The caller must have ruled out a determinant near zero.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            out[r * 3 + c] = (e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1)) / det;
        }
}

// Searching backwards from position 0 tests only the start of the string and never scans the rest.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
// Call only after IsBase64Char has accepted the character: whatever matches no test comes out as
// 63.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
}

// The runtime loader's rule: length a multiple of 4, every decoded character in the alphabet.
bool DecodeBase64(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.empty() || text.size() % 4 != 0) return false;
    // Decoding stops once this many bytes exist, so characters after that point are not looked at.
    const uint64_t size = GltfModelLoader::Base64Size(text.data(), text.size());
    out.reserve(size_t(size));
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size() && out.size() < size; ++i) {
        if (!IsBase64Char(text[i])) return out.clear(), false;
        acc = (acc << 6) | uint32_t(Base64Value(text[i]));
        bits += 6;
        // Bits gather until a byte is complete: after two characters 12 are held, one byte goes
        // out and 4 remain. Older bits left in `acc` are cut off by the cast.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out.size() == size;
}

std::string PercentDecode(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        // Both hex digits must be present, so stoi cannot throw, and an incomplete escape such as
        // the end of "100%" is copied as it is. The text is decoded once: "%2520" becomes "%20".
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
            r.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

// One image as the file writes it; tinygltf is never shown a uri.
struct RawImage {
    // Holds the uri as written in the document, before ParseAndLoad replaces it. A bufferView of
    // -1 means the image names none.
    std::string uri, mimeType;
    int bufferView = -1;
};

// State shared by the tinygltf callbacks through their user pointer. It lives in ParseAndLoad for
// the length of the parse and only borrows the file source, which may be empty, in which case
// buffers come from disk.
struct Context {
    std::string folder;
    const GltfLoader::FileSource* files = nullptr;
    std::map<std::string, uint64_t> byteLengths;  // by percent-decoded uri
    // Largest length that a file-backed buffer declares; it caps a read whose name is not found in
    // byteLengths.
    uint64_t maxByteLength = 0;
    // Keeps the first failure, so a later consequence does not hide the cause.
    R failure = R::Success;
};

// Drops one leading "./", so the name tinygltf asks for can match a key of byteLengths.
std::string Relative(const std::string& path) { return StartsWith(path, "./") ? path.substr(2) : path; }

bool ReadRegular(const std::string& full, uint64_t cap, std::vector<uint8_t>& out, R& why) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer. The regular-file test
    // comes after it, on the descriptor itself, so it describes the very file that is read.
    const int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return why = R::FileNotFound, false;
    g_opens.fetch_add(1, std::memory_order_relaxed);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return why = R::FileNotFound, false;
    }
    // The size is settled here as the smaller of the cap and the current length. A file that turns
    // out shorter is an IoError, and bytes added later are not read.
    const uint64_t want = std::min<uint64_t>(cap, uint64_t(st.st_size));
    out.resize(size_t(want));
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, out.data() + got, size_t(want - got));
        // A signal can interrupt the read before any data arrives, and then it is simply tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != want) return why = R::IoError, false;
    return true;
}

// Resolves symbolic links before comparing, which the purely textual IsSafeRelative cannot do.
// With base /m, a target /m/tex/a.bin gives "tex/a.bin" and is accepted, while /n/a.bin gives
// "../n/a.bin" and is refused. The folder itself is refused too.
bool InsideFolder(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(folder.empty() ? "." : folder), ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(base / name, ec);
    if (ec) return false;
    const auto rel = target.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel.native() != ".";
}

bool CbExists(const std::string& path, void* user) {
    auto* ctx = static_cast<Context*>(user);
    const std::string name = Relative(path);
    bool ok = GltfLoader::IsSafeRelative(name);
    // With a file source only the name is judged here; whether the data exists shows when CbRead
    // asks for it.
    if (ok && !*ctx->files) {
        const std::string full = ctx->folder.empty() ? name : ctx->folder + "/" + name;
        struct stat st {};
        ok = InsideFolder(ctx->folder, name) && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!ok && ctx->failure == R::Success) ctx->failure = R::FileNotFound;
    return ok;
}
// Returns the path unchanged, so "~" and environment variables in a uri are not expanded.
std::string CbExpand(const std::string& path, void*) { return path; }
bool CbRead(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    auto* ctx = static_cast<Context*>(user);
    const std::string name = Relative(path);
    const auto it = ctx->byteLengths.find(name);
    // A uri written as "./a.bin" is keyed with its prefix, so the shortened name misses and the
    // larger cap applies.
    const uint64_t cap = it != ctx->byteLengths.end() ? it->second : ctx->maxByteLength;
    R why = R::IoError;
    bool ok = false;
    if (GltfLoader::IsSafeRelative(name)) {
        if (*ctx->files) {
            ok = (*ctx->files)(name, cap, *out, why);
            // A source may hand back more than was asked for; trimming gives it the same limit as
            // a read from disk.
            if (ok && out->size() > cap) out->resize(size_t(cap));
        } else {
            ok = InsideFolder(ctx->folder, name) &&
                 ReadRegular(ctx->folder.empty() ? name : ctx->folder + "/" + name, cap, *out, why);
            // A name that leads out of the folder never reaches ReadRegular, so its reason is set
            // here to read as a missing file.
            if (!InsideFolder(ctx->folder, name)) why = R::FileNotFound;
        }
    } else {
        why = R::FileNotFound;
    }
    if (!ok) {
        if (ctx->failure == R::Success) ctx->failure = why;
        if (err) *err += "buffer file not read";
    }
    return ok;
}
bool CbWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "no file is written";
    return false;
}
// Reports success without decoding, so an image format tinygltf cannot read does not fail the
// load. Reader::Material fetches the encoded bytes itself.
bool CbImage(tinygltf::Image* image, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    image->image.clear();
    image->as_is = true;
    return true;
}

}  // namespace

namespace {

// Thrown by the parse and read steps and caught in LoadBytes, which logs the message once.
struct Fail {
    std::string message;
};

// The working record; copied into the model only when everything succeeded.
struct Work {
    // Per vertex these hold 3, 3, 2 and 4 floats. Each vertex adds to all four, so they stay
    // parallel even where a primitive lacks an attribute.
    std::vector<float> positions, normals, uvs, colors;
    std::vector<uint32_t> indices;
    std::vector<ImportedSubmesh> submeshes;
    std::vector<ImportedMaterial> materials;
    std::string sourceDir, message;
    // Primitives left out because they are not triangle lists, have no positions, or sit under a
    // transform with no volume.
    uint32_t skipped = 0;
    bool hadColors = false, missingNormals = false;
    // With a skin: four joints and weights per vertex, the skeleton and its clips.
    bool skinned = false;
    std::vector<float> joints, weights;
    ImportedSkeleton skeleton;
    std::vector<ImportedClip> clips;
};

// The three side lists are gathered from the JSON before tinygltf parses it, and are indexed like
// the model's images, materials and buffers.
struct Doc {
    tinygltf::Model model;
    std::vector<RawImage> images;
    // Records whether a material really wrote its metallic-roughness block, since tinygltf's
    // struct holds default values either way.
    std::vector<bool> hasPbr;
    std::vector<uint64_t> bufferLengths;  // each buffer's declared "byteLength"
};

// The sign is tested before the cast, so -1, tinygltf's mark for an absent reference, is out of
// range rather than huge.
bool Bounded(int index, size_t size) { return index >= 0 && size_t(index) < size; }

// Splits the bytes into the document text and the GLB binary chunk.
R SplitContainer(const uint8_t* bytes, size_t size, bool& glb, std::string& json, std::vector<uint8_t>& bin) {
    glb = size >= 4 && std::memcmp(bytes, "glTF", 4) == 0;
    if (!glb) {
        // Skipping whitespace and a byte order mark only serves to find the opening brace; the
        // text handed on still starts at the first byte.
        size_t i = 0;
        while (i < size && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
        if (i + 3 <= size && bytes[i] == 0xEF && bytes[i + 1] == 0xBB && bytes[i + 2] == 0xBF) i += 3;
        if (i >= size || bytes[i] != '{') return R::UnknownFormat;
        json.assign(reinterpret_cast<const char*>(bytes), size);
        return R::Success;
    }
    // Assembles the value byte by byte, so neither host byte order nor alignment matters. The
    // caller must know that four bytes are there.
    auto le32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    // 20 bytes are the 12-byte file header plus the 8-byte header of the first chunk.
    if (size < 20) return R::DataTooShort;
    if (le32(4) != 2) return R::UnknownFormat;
    // Widened to 64 bits so that adding 20 to a length near the 32-bit limit cannot wrap past the
    // test. Bytes after the declared total are ignored.
    const uint64_t total = le32(8), jsonLen = le32(12);
    if (total > size || total < 20 + jsonLen) return R::DataTooShort;
    if (le32(16) != 0x4E4F534Au) return R::InvalidGltf;
    json.assign(reinterpret_cast<const char*>(bytes + 20), size_t(jsonLen));
    const uint64_t at = 20 + jsonLen;
    // With 100 bytes of JSON the second chunk header starts at 120 and needs 8 more bytes. A
    // missing chunk, or one of another type, leaves `bin` empty without an error.
    if (at + 8 <= total) {
        const uint64_t binLen = le32(size_t(at));
        if (at + 8 + binLen > total) return R::DataTooShort;
        if (le32(size_t(at + 4)) == 0x004E4942u) bin.assign(bytes + at + 8, bytes + at + 8 + binLen);
    }
    return R::Success;
}

// Low byte first, the order le32 reads.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// Parses, rewrites image uris out of tinygltf's sight, and lets tinygltf load the buffers.
void ParseAndLoad(const std::string& path, const uint8_t* bytes, size_t size, const GltfLoader::FileSource& files,
                  Doc& doc) {
    bool glb = false;
    std::string text;
    std::vector<uint8_t> bin;
    R r = SplitContainer(bytes, size, glb, text, bin);
    if (r != R::Success) throw Fail{"failed to parse '" + path + "': " + GltfLoader::ResultName(r)};
    // Parses without exceptions; a syntax error comes back as a discarded value instead.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) throw Fail{"failed to parse '" + path + "': invalid JSON"};
    auto invalid = [&] { return Fail{"failed to parse '" + path + "': invalid glTF"}; };
    if (!j.is_object()) throw invalid();
    const auto asset = j.find("asset");
    if (asset != j.end() && asset->is_object()) {
        // Caught before tinygltf sees the document, so the user reads a specific message instead
        // of "invalid glTF".
        const auto v = asset->find("version");
        if (v != asset->end() && v->is_string() && StartsWith(v->get<std::string>(), "1."))
            throw Fail{"failed to parse '" + path + "': legacy glTF 1.0 is not supported"};
    }
    Context ctx;
    ctx.folder = FbxLoader::DirectoryOf(path);
    ctx.files = &files;
    if (auto images = j.find("images"); images != j.end() && images->is_array()) {
        for (auto& im : *images) {
            RawImage raw;
            if (im.is_object()) {
                if (auto u = im.find("uri"); u != im.end() && u->is_string()) {
                    raw.uri = u->get<std::string>();
                    *u = "image";  // kept as an external name: tinygltf reads nothing for it
                }
                if (auto m = im.find("mimeType"); m != im.end() && m->is_string()) raw.mimeType = m->get<std::string>();
                if (auto b = im.find("bufferView"); b != im.end() && b->is_number_integer()) raw.bufferView = b->get<int>();
            }
            // An entry is added even when the element is not an object, so positions keep matching
            // the document's image numbers.
            doc.images.push_back(std::move(raw));
        }
    }
    if (auto buffers = j.find("buffers"); buffers != j.end() && buffers->is_array()) {
        for (auto& b : *buffers) {
            // A missing or unsuitable length stays 0, which Validate later refuses.
            uint64_t length = 0;
            if (b.is_object())
                if (auto l = b.find("byteLength"); l != b.end() && l->is_number_unsigned()) length = l->get<uint64_t>();
            doc.bufferLengths.push_back(length);
            if (!b.is_object()) continue;
            auto u = b.find("uri");
            if (u == b.end() || !u->is_string()) continue;
            const std::string uri = u->get<std::string>();
            const size_t comma = uri.find(',');
            if (StartsWith(uri, "data:")) {
                // ";base64" is 7 characters and must stand directly before the comma; testing the
                // comma's position first keeps the subtraction from wrapping. The declared media
                // type is swapped for one that tinygltf accepts for buffers, and the payload is
                // unchanged.
                if (comma != std::string::npos && comma >= 7 && uri.compare(comma - 7, 7, ";base64") == 0)
                    *u = "data:application/octet-stream;base64," + uri.substr(comma + 1);
                continue;
            }
            const std::string decoded = PercentDecode(uri);
            // Two buffers may name the same file, so the longer need sets the cap: 100 and 400
            // bytes give 400.
            ctx.byteLengths[decoded] = std::max(ctx.byteLengths[decoded], length);
            ctx.maxByteLength = std::max(ctx.maxByteLength, length);
        }
    }
    if (auto ms = j.find("materials"); ms != j.end() && ms->is_array())
        for (auto& m : *ms) doc.hasPbr.push_back(m.is_object() && m.contains("pbrMetallicRoughness"));

    const std::string rewritten = j.dump();
    tinygltf::TinyGLTF parser;
    parser.SetFsCallbacks({&CbExists, &CbExpand, &CbRead, &CbWrite, &ctx});
    // Must be set before loading, so that the images whose uri was replaced above are not decoded.
    parser.SetImageLoader(&CbImage, nullptr);
    parser.SetStoreOriginalJSONForExtrasAndExtensions(false);
    std::string err, warn;
    bool ok;
    if (glb) {
        // The edited JSON has a new length, so the container is built again. These 12 bytes are
        // its header, whose total is filled in once both chunks are appended.
        std::vector<uint8_t> out(12);
        std::memcpy(out.data(), "glTF", 4);
        // GLB chunks are aligned to 4 bytes. The JSON is padded with spaces, which leave its
        // meaning alone, and the binary chunk with zeros.
        std::string chunk = rewritten;
        while (chunk.size() % 4) chunk.push_back(' ');
        Put32(out, uint32_t(chunk.size()));
        Put32(out, 0x4E4F534Au);
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (!bin.empty()) {
            while (bin.size() % 4) bin.push_back(0);
            Put32(out, uint32_t(bin.size()));
            Put32(out, 0x004E4942u);
            out.insert(out.end(), bin.begin(), bin.end());
        }
        const uint32_t total = uint32_t(out.size());
        std::memcpy(out.data() + 4, "\x02\0\0\0", 4);
        for (int i = 0; i < 4; ++i) out[size_t(8 + i)] = uint8_t(total >> (8 * i));
        ok = parser.LoadBinaryFromMemory(&doc.model, &err, &warn, out.data(), total, "", tinygltf::REQUIRE_VERSION);
    } else {
        // The base folder is passed as empty, so the callbacks receive names as the document gives
        // them and add the folder themselves.
        ok = parser.LoadASCIIFromString(&doc.model, &err, &warn, rewritten.data(), unsigned(rewritten.size()), "",
                                        tinygltf::REQUIRE_VERSION);
    }
    if (ok) return;
    // A failure noted by a callback says more than tinygltf's text, so it is reported first.
    if (ctx.failure != R::Success)
        throw Fail{"failed to load buffers for '" + path + "': " + GltfLoader::ResultName(ctx.failure)};
    // Buffer trouble that no callback recorded is recognised by the wording of tinygltf's message,
    // so this test depends on that wording.
    if (err.find("in Buffer") != std::string::npos)
        throw Fail{"failed to load buffers for '" + path + "': " + GltfLoader::ResultName(R::IoError)};
    throw invalid();
}

// Checks what Reader later indexes without testing: references between objects, byte ranges, and a
// node graph in which each node has at most one parent and no cycles.
bool Validate(const Doc& d) {
    const tinygltf::Model& m = d.model;
    if (d.bufferLengths.size() != m.buffers.size()) return false;
    // Data shorter than declared fails here, which also catches a buffer file that was cut off.
    for (size_t i = 0; i < m.buffers.size(); ++i)
        if (m.buffers[i].data.size() < d.bufferLengths[i] || d.bufferLengths[i] == 0) return false;
    for (const auto& v : m.bufferViews) {
        if (!Bounded(v.buffer, m.buffers.size())) return false;
        const uint64_t size = m.buffers[size_t(v.buffer)].data.size();
        // The subtraction is only reached when the offset fits, so it cannot wrap as a sum of
        // offset and length could.
        if (v.byteOffset > size || v.byteLength > size - v.byteOffset) return false;
        // A stride of 0 means the elements are tightly packed.
        if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252)) return false;
    }
    for (const auto& a : m.accessors) {
        if (a.sparse.isSparse || !Bounded(a.bufferView, m.bufferViews.size())) return false;
        const auto& v = m.bufferViews[size_t(a.bufferView)];
        const uint64_t element = GltfAccess::ElementSize(a.type, a.componentType);
        if (element == 0 || a.count == 0) return false;
        const uint64_t stride = GltfAccess::Stride(a, v);
        // The last element needs only its own size, not a full stride: 3 elements of 12 bytes at
        // stride 16 need 2 * 16 + 12 = 44 bytes.
        const uint64_t need = uint64_t(a.byteOffset) + stride * uint64_t(a.count - 1) + element;
        // The cap on the count keeps a product that wrapped round from passing as a small need.
        if (a.count > (uint64_t(1) << 40) || need > v.byteLength) return false;
    }
    auto accessor = [&](int i, std::initializer_list<int> types) {
        if (!Bounded(i, m.accessors.size())) return false;
        for (int t : types)
            if (m.accessors[size_t(i)].type == t) return true;
        return false;
    };
    for (const auto& mesh : m.meshes)
        for (const auto& p : mesh.primitives) {
            if (p.indices >= 0) {
                if (!accessor(p.indices, {TINYGLTF_TYPE_SCALAR})) return false;
                const int c = m.accessors[size_t(p.indices)].componentType;
                if (c != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && c != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                    c != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
                    return false;
            }
            if (p.material >= 0 && !Bounded(p.material, m.materials.size())) return false;
            // Names not listed below only need a valid accessor number. Joint and weight types are
            // judged in Primitive, where a mismatch binds the vertices to joint 0 instead of
            // failing the file.
            for (const auto& [name, index] : p.attributes) {
                if (!Bounded(index, m.accessors.size())) return false;
                if (name == "POSITION" || name == "NORMAL") {
                    if (!accessor(index, {TINYGLTF_TYPE_VEC3})) return false;
                } else if (name == "TEXCOORD_0") {
                    if (!accessor(index, {TINYGLTF_TYPE_VEC2})) return false;
                } else if (name == "COLOR_0" && !accessor(index, {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4})) {
                    return false;
                }
            }
        }
    for (const auto& t : m.textures)
        if (t.source >= 0 && !Bounded(t.source, m.images.size())) return false;
    // Material slices the buffer by this view without testing it again.
    for (const auto& im : d.images)
        if (im.bufferView >= 0 && !Bounded(im.bufferView, m.bufferViews.size())) return false;
    std::vector<int> parent(m.nodes.size(), -1);
    for (size_t n = 0; n < m.nodes.size(); ++n) {
        if (m.nodes[n].mesh >= 0 && !Bounded(m.nodes[n].mesh, m.meshes.size())) return false;
        for (int c : m.nodes[n].children) {
            // A child that already has a parent is refused, so the climb from a node to its root
            // in Meshes has exactly one path.
            if (!Bounded(c, m.nodes.size()) || parent[size_t(c)] != -1 || size_t(c) == n) return false;
            parent[size_t(c)] = int(n);
        }
    }
    for (size_t n = 0; n < m.nodes.size(); ++n) {  // a walk longer than the node count is a cycle
        size_t steps = 0;
        for (int p = parent[n]; p != -1; p = parent[size_t(p)])
            if (++steps > m.nodes.size()) return false;
    }
    return true;
}

}  // namespace

namespace {

// Turns a validated Doc into the Work record, both of which it borrows. Meshes is the entry point
// and calls the others; ChooseSkin must come before the first Primitive, because the skinned flag
// decides whether vertices get joint data.
struct Reader {
    const Doc& d;
    Work& w;

    bool Compressed(const tinygltf::ExtensionMap& e, const char* name) const { return e.count(name) != 0; }

    void Material(size_t index) {
        const tinygltf::Material& src = d.model.materials[index];
        ImportedMaterial out;
        out.name = src.name;
        const bool pbr = index < d.hasPbr.size() && d.hasPbr[index];
        // A factor without exactly four components leaves the material's default colour in place.
        if (pbr && src.pbrMetallicRoughness.baseColorFactor.size() == 4)
            for (int k = 0; k < 4; ++k) out.baseColor[k] = float(src.pbrMetallicRoughness.baseColorFactor[size_t(k)]);
        // Base colour and metallic-roughness count only if the document wrote that block; the
        // other three slots stand outside it.
        const struct {
            const char* slot;
            int texture, texCoord;
            bool used;
        } refs[5] = {
            {"albedo", src.pbrMetallicRoughness.baseColorTexture.index, src.pbrMetallicRoughness.baseColorTexture.texCoord, pbr},
            {"normal", src.normalTexture.index, src.normalTexture.texCoord, true},
            {"metallic", src.pbrMetallicRoughness.metallicRoughnessTexture.index,
             src.pbrMetallicRoughness.metallicRoughnessTexture.texCoord, pbr},
            {"occlusion", src.occlusionTexture.index, src.occlusionTexture.texCoord, true},
            {"emissive", src.emissiveTexture.index, src.emissiveTexture.texCoord, true},
        };
        for (const auto& r : refs) {
            if (!r.used || !Bounded(r.texture, d.model.textures.size())) continue;
            const int source = d.model.textures[size_t(r.texture)].source;
            if (!Bounded(source, d.images.size())) continue;
            const RawImage& im = d.images[size_t(source)];
            std::vector<uint8_t> bytes;
            std::string mime = im.mimeType;
            const char* kind = nullptr;
            // A buffer view takes precedence over a uri, and a data uri is told from an external
            // file by its prefix.
            if (im.bufferView >= 0) {
                kind = "GLB buffer view";
                const auto& v = d.model.bufferViews[size_t(im.bufferView)];
                const auto& data = d.model.buffers[size_t(v.buffer)].data;
                bytes.assign(data.begin() + ptrdiff_t(v.byteOffset), data.begin() + ptrdiff_t(v.byteOffset + v.byteLength));
            } else if (StartsWith(im.uri, "data:")) {
                kind = "data URI";
                const size_t comma = im.uri.find(','), semi = im.uri.find(';');
                if (mime.empty()) {
                    // "data:" is 5 characters, so in "data:image/png;base64,..." the semicolon is
                    // at 14 and substr(5, 9) yields "image/png". The image's own mimeType wins
                    // when it has one.
                    if (semi != std::string::npos && (comma == std::string::npos || semi < comma)) mime = im.uri.substr(5, semi - 5);
                    else if (comma != std::string::npos) mime = im.uri.substr(5, comma - 5);
                }
                // The result is not tested: a character outside the alphabet leaves `bytes` empty,
                // and the warning below covers that.
                if (comma != std::string::npos) DecodeBase64(std::string_view(im.uri).substr(comma + 1), bytes);
            } else if (!im.uri.empty()) {
                // An external image is passed on by its uri and not opened here. A true result is
                // taken to mean that a texture was appended, so back() is the new one.
                if (FbxLoader::FillTextureSlot(r.slot, {}, im.uri, nullptr, 0, {}, out))
                    out.textures.back().uvSet = r.texCoord;
                continue;
            } else {
                continue;
            }
            if (bytes.empty()) {
                LogWarn("GltfLoader: material '" + out.name + "' slot '" + r.slot + "' is an embedded image (" + kind +
                        ") whose bytes could not be extracted.");
                continue;
            }
            if (FbxLoader::FillTextureSlot(r.slot, {}, {}, bytes.data(), bytes.size(), mime, out))
                out.textures.back().uvSet = r.texCoord;
        }
        // One material is added per source material, even when its textures failed, so the
        // material numbers in submeshes stay right.
        w.materials.push_back(std::move(out));
    }

    const tinygltf::Accessor* Attribute(const tinygltf::Primitive& p, const char* name) const {
        const auto it = p.attributes.find(name);
        return it == p.attributes.end() ? nullptr : &d.model.accessors[size_t(it->second)];
    }

    // Vertex v's four influences, renormalised; none at all (a static placement, or a
    // skinned vertex of zero weights) binds it wholly to joint 0.
    void Influences(const std::vector<float>& J, const std::vector<float>& Wt, const std::vector<int32_t>* skinToJoint,
                    size_t v) {
        // Slots that are dropped keep joint 0 and weight 0, so if none survives, setting the first
        // weight alone binds the vertex to joint 0.
        float joints[4] = {0, 0, 0, 0}, weights[4] = {0, 0, 0, 0}, sum = 0;
        if (!J.empty())
            for (int k = 0; k < 4; ++k) {
                const float j = J[4 * v + size_t(k)], wk = Wt[4 * v + size_t(k)];
                // The tests are written in the negative so that NaN fails them too. The range is
                // checked before the joint value is cast to an index.
                if (!(wk > 0) || !(j >= 0) || j >= float(skinToJoint->size())) continue;
                const int32_t mapped = (*skinToJoint)[size_t(j)];
                // A negative entry marks a skin slot with no joint in the skeleton.
                if (mapped < 0) continue;
                joints[k] = float(mapped);
                weights[k] = wk;
                sum += wk;
            }
        if (sum > 0) {
            // If one slot was dropped and 0.5 and 0.25 remain, they become 2/3 and 1/3.
            for (float& wk : weights) wk /= sum;
        } else {
            weights[0] = 1.0f;
        }
        w.joints.insert(w.joints.end(), joints, joints + 4);
        w.weights.insert(w.weights.end(), weights, weights + 4);
    }

    // skinToJoint: the primitive's node is skinned by the model's skin (JOINTS_0 values to
    // joint numbers); null for a static placement.
    void Primitive(const tinygltf::Primitive& p, const Mat4& M, double det, const std::string& mesh,
                   const std::vector<int32_t>* skinToJoint) {
        // Other topologies are counted and left out, and the rest of the file still loads.
        if (p.mode != TINYGLTF_MODE_TRIANGLES) return void(++w.skipped);
        if (Compressed(p.extensions, "KHR_draco_mesh_compression"))
            throw Fail{"mesh '" + mesh + "' uses KHR_draco_mesh_compression, which this importer cannot decode"};
        // The bytes behind such a view are encoded, so they would read as nonsense. All accessors
        // of the primitive are tested before any of them is read.
        auto meshopt = [&](int accessor, const std::string& what) {
            const auto& a = d.model.accessors[size_t(accessor)];
            if (Compressed(d.model.bufferViews[size_t(a.bufferView)].extensions, "EXT_meshopt_compression"))
                throw Fail{"mesh '" + mesh + "' " + what + " uses EXT_meshopt_compression, which this importer cannot decode"};
        };
        if (p.indices >= 0) meshopt(p.indices, "index data");
        for (const auto& [name, index] : p.attributes) meshopt(index, name.empty() ? "attribute" : name);
        const tinygltf::Accessor* pos = Attribute(p, "POSITION");
        // NormalMatrix divides by this determinant, and a placement flattened to zero volume has
        // no usable normals.
        if (!pos || pos->count == 0 || std::fabs(det) < 1e-20) return void(++w.skipped);
        const tinygltf::Accessor *nrm = Attribute(p, "NORMAL"), *uv = Attribute(p, "TEXCOORD_0"),
                                 *col = Attribute(p, "COLOR_0");
        // `first` is where this primitive's vertices start in the shared arrays; its local indices
        // are shifted by that amount.
        const size_t n = pos->count, first = w.positions.size() / 3;
        std::vector<float> P(n * 3), N, T, C;
        auto read = [&](const tinygltf::Accessor* a, int comps, std::vector<float>& out) {
            out.resize(n * size_t(comps));
            // A longer attribute is accepted and its surplus ignored; only one shorter than the
            // positions fails.
            if (a->count < n || !GltfAccess::ReadFloats(d.model, *a, comps, n, out.data()))
                throw Fail{"mesh '" + mesh + "' has an attribute shorter than its POSITION accessor"};
        };
        read(pos, 3, P);
        if (!GltfAccess::AllFinite(P.data(), P.size()))
            throw Fail{"mesh '" + mesh + "' POSITION accessor " + std::to_string(p.attributes.at("POSITION")) +
                       " holds an infinite or NaN value"};
        if (nrm) read(nrm, 3, N);
        if (uv) read(uv, 2, T);
        const int colComps = col ? (col->type == TINYGLTF_TYPE_VEC3 ? 3 : 4) : 0;
        if (col) read(col, colComps, C);
        const tinygltf::Accessor *jnt = skinToJoint ? Attribute(p, "JOINTS_0") : nullptr,
                                 *wgt = skinToJoint ? Attribute(p, "WEIGHTS_0") : nullptr;
        std::vector<float> J, Wt;
        // Both accessors must be present with four components. Otherwise the arrays stay empty,
        // and Influences binds every vertex to joint 0.
        if (jnt && wgt && jnt->type == TINYGLTF_TYPE_VEC4 && wgt->type == TINYGLTF_TYPE_VEC4) {
            read(jnt, 4, J);
            read(wgt, 4, Wt);
        }
        double nm[9];
        NormalMatrix(M, det, nm);
        for (size_t v = 0; v < n; ++v) {
            const double x = P[3 * v], y = P[3 * v + 1], z = P[3 * v + 2];
            // Column-major, with the translation in m[12] to m[14]. The Z mirror comes after
            // placement, as the minus sign on wz below.
            const double wx = M.m[0] * x + M.m[4] * y + M.m[8] * z + M.m[12];
            const double wy = M.m[1] * x + M.m[5] * y + M.m[9] * z + M.m[13];
            const double wz = M.m[2] * x + M.m[6] * y + M.m[10] * z + M.m[14];
            w.positions.insert(w.positions.end(), {float(wx), float(wy), float(-wz)});
            if (nrm) {
                double o[3];
                // Normals go through the inverse transpose, so that they stay perpendicular under
                // uneven scale, and are mirrored in z like the positions. One that is too short to
                // normalise becomes straight up.
                for (int r = 0; r < 3; ++r) o[r] = nm[r * 3] * N[3 * v] + nm[r * 3 + 1] * N[3 * v + 1] + nm[r * 3 + 2] * N[3 * v + 2];
                const double len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
                if (len > 1e-20) w.normals.insert(w.normals.end(), {float(o[0] / len), float(o[1] / len), float(-o[2] / len)});
                else w.normals.insert(w.normals.end(), {0.0f, 1.0f, -0.0f});
            } else {
                // Zeros here are the start of the sums that the face normals are added to further
                // down.
                w.normals.insert(w.normals.end(), {0.0f, 0.0f, 0.0f});
            }
            // V is flipped, so 0.25 becomes 0.75.
            if (uv) w.uvs.insert(w.uvs.end(), {T[2 * v], 1.0f - T[2 * v + 1]});
            else w.uvs.insert(w.uvs.end(), {0.0f, 0.0f});
            if (col) w.colors.insert(w.colors.end(), {C[size_t(colComps) * v], C[size_t(colComps) * v + 1],
                                                      C[size_t(colComps) * v + 2], colComps == 4 ? C[4 * v + 3] : 1.0f});
            else w.colors.insert(w.colors.end(), {1.0f, 1.0f, 1.0f, 1.0f});
            // Once the model is skinned, every vertex gets influences, those of static placements
            // too, so the joint arrays keep the length of the positions.
            if (w.skinned) Influences(J, Wt, skinToJoint, v);
        }
        if (col) w.hadColors = true;
        std::vector<uint32_t> idx;
        if (p.indices >= 0) {
            const auto& a = d.model.accessors[size_t(p.indices)];
            idx.resize(a.count);
            if (!GltfAccess::ReadIndices(d.model, a, a.count, idx.data()))
                throw Fail{"mesh '" + mesh + "' has an index past the end of its POSITION accessor"};
        } else {
            // Without an index accessor the vertices are used in order, three to a triangle.
            idx.resize(n);
            for (size_t i = 0; i < n; ++i) idx[i] = uint32_t(i);
        }
        if (idx.size() % 3 != 0)
            throw Fail{"mesh '" + mesh + "' has a triangle primitive whose index count is not a multiple of 3"};
        const size_t firstIndex = w.indices.size();
        // Mirroring across Z reverses the winding, so a normal placement has its order swapped
        // back: 0, 1, 2 with base 10 becomes 12, 11, 10. A placement with a negative determinant
        // has already reversed it once, so its order stays 10, 11, 12.
        const bool keeps = det > 0;
        for (size_t t = 0; t < idx.size(); t += 3) {
            // Tested before the base is added; afterwards a bad index could land in another
            // primitive's vertices unnoticed.
            if (idx[t] >= n || idx[t + 1] >= n || idx[t + 2] >= n)
                throw Fail{"mesh '" + mesh + "' has an index past the end of its POSITION accessor"};
            const uint32_t b = uint32_t(first);
            if (keeps) w.indices.insert(w.indices.end(), {idx[t + 2] + b, idx[t + 1] + b, idx[t] + b});
            else w.indices.insert(w.indices.end(), {idx[t] + b, idx[t + 1] + b, idx[t + 2] + b});
        }
        w.submeshes.push_back({int32_t(firstIndex), int32_t(w.indices.size() - firstIndex), p.material >= 0 ? p.material : -1});
        if (nrm) return;
        w.missingNormals = true;
        // Works on the mirrored positions and the final winding, so the normals agree with the
        // triangles as stored. The cross product is not normalised, so larger triangles weigh more
        // in the sum.
        for (size_t t = firstIndex; t < w.indices.size(); t += 3) {
            const float* A = &w.positions[3 * size_t(w.indices[t])];
            const float* B = &w.positions[3 * size_t(w.indices[t + 1])];
            const float* Cc = &w.positions[3 * size_t(w.indices[t + 2])];
            const float e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, e2[3] = {Cc[0] - A[0], Cc[1] - A[1], Cc[2] - A[2]};
            const float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c) w.normals[3 * size_t(w.indices[t + size_t(k)]) + size_t(c)] += f[c];
        }
        for (size_t v = first; v < first + n; ++v) {
            float* q = &w.normals[3 * v];
            const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            // A vertex that no triangle uses, or whose face normals cancel out, gets the up
            // direction instead of a division by zero.
            if (len > 1e-20f) q[0] /= len, q[1] /= len, q[2] /= len;
            else q[0] = 0, q[1] = 1, q[2] = 0;
        }
    }

    // The skin of the first mesh node that names one; the model's skinned vertices follow it.
    int ChooseSkin(const std::string& path, std::vector<int>& jointNodes, std::vector<int32_t>& skinToJoint) {
        const auto& m = d.model;
        for (const auto& node : m.nodes) {
            if (node.mesh < 0 || node.skin < 0) continue;
            std::string why;
            if (GltfSkin::ReadSkeleton(m, node.skin, w.skeleton, jointNodes, skinToJoint, why)) return node.skin;
            LogWarn("GltfLoader: '" + path + "' " + why + "; its meshes load unskinned.");
            // Removes whatever a failed ReadSkeleton may have left behind. Later skins are not
            // tried, and the whole model loads as static.
            w.skeleton.Clear();
            return -1;
        }
        return -1;
    }

    // Drives the conversion: materials, skin choice, placed meshes, unplaced meshes, then clips.
    // Throws Fail if no triangles result.
    void Meshes(const std::string& path, const AnimImportSettings& settings) {
        const auto& m = d.model;
        w.materials.reserve(m.materials.size());
        for (size_t i = 0; i < m.materials.size(); ++i) Material(i);
        std::vector<int> jointNodes;
        std::vector<int32_t> skinToJoint;
        const int skin = ChooseSkin(path, jointNodes, skinToJoint);
        w.skinned = skin >= 0;
        // Validate has already shown that each node has one parent at most and no cycles, so the
        // climb below ends.
        std::vector<int> parent(m.nodes.size(), -1);
        for (size_t n = 0; n < m.nodes.size(); ++n)
            for (int c : m.nodes[n].children) parent[size_t(c)] = int(n);
        std::vector<bool> placed(m.meshes.size(), false);
        for (size_t n = 0; n < m.nodes.size(); ++n) {
            if (m.nodes[n].mesh < 0) continue;
            const auto& mesh = m.meshes[size_t(m.nodes[n].mesh)];
            placed[size_t(m.nodes[n].mesh)] = true;
            // A skinned mesh is placed by its joints alone; its node's transform is ignored.
            if (w.skinned && m.nodes[n].skin == skin) {
                // The identity and determinant 1 stand in for the ignored node transform. A node
                // that names a different skin takes the static path below.
                for (const auto& p : mesh.primitives) Primitive(p, Mat4{}, 1.0, mesh.name, &skinToJoint);
                continue;
            }
            std::vector<int> chain;
            // Collected from the node up to its root, then multiplied in reverse, so that the
            // root's transform is applied last to a point.
            for (int p = int(n); p != -1; p = parent[size_t(p)]) chain.push_back(p);
            Mat4 world;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) world = Mul(world, LocalOf(m.nodes[size_t(*it)]));
            const double det = Det3(world);
            for (const auto& p : mesh.primitives) Primitive(p, world, det, mesh.name, nullptr);
        }
        // Meshes that no node places are still imported, untransformed and without a skin.
        for (size_t i = 0; i < m.meshes.size(); ++i)
            if (!placed[i])
                for (const auto& p : m.meshes[i].primitives) Primitive(p, Mat4{}, 1.0, m.meshes[i].name, nullptr);
        // If no primitive had colours, the array holds nothing but the white filler and is
        // dropped.
        if (!w.hadColors) w.colors.clear();
        if (w.skinned) {
            // Root motion is removed after sampling, since it edits the sampled keys.
            GltfSkin::SampleClips(m, jointNodes, settings, w.clips);
            FbxLoader::StripRootMotion(settings, w.skeleton, w.clips);
            FbxLoader::ApplyClipFlags(settings, w.clips);
        }
        if (w.indices.empty()) {
            std::string msg = "'" + path + "' contained no triangle geometry";
            if (w.skipped)
                msg += " (" + std::to_string(w.skipped) + " primitive(s) skipped: non-triangle topology or empty)";
            throw Fail{msg};
        }
        LogLine::BeginInfo() << "GltfLoader: '" << path << "' -> " << w.positions.size() / 3 << " verts, "
                             << w.indices.size() / 3 << " tris, " << w.submeshes.size() << " submesh(es), "
                             << w.materials.size() << " material(s).";
        if (w.skipped)
            LogWarn("GltfLoader: '" + path + "' skipped " + std::to_string(w.skipped) +
                    " primitive(s) with non-triangle topology.");
        if (w.missingNormals)
            LogWarn("GltfLoader: '" + path +
                    "' has primitives with no NORMAL attribute; generated smooth normals. glTF specifies FLAT normals "
                    "here, which needs vertex splitting -- deferred to the shared import pipeline.");
    }
};

// Runs only after everything else has succeeded, so a failed load leaves the caller's model as it
// was. The record is moved from and must not be used afterwards.
void FillModel(Work& w, ImportedModel& model) {
    model.Clear();
    model.positions = std::move(w.positions);
    model.normals = std::move(w.normals);
    model.uvs = std::move(w.uvs);
    model.colors = std::move(w.colors);
    model.indices = std::move(w.indices);
    model.submeshes = std::move(w.submeshes);
    model.materials = std::move(w.materials);
    model.indexedBySource = true;
    // glTF fixes its unit of length as the metre, so the scale is a constant and not read from the
    // document.
    model.unitScale = 1.0;
    model.hasSourceUnits = true;
    model.sourceDir = std::move(w.sourceDir);
    if (!w.skinned) return;
    model.jointIndices = std::move(w.joints);
    model.jointWeights = std::move(w.weights);
    model.skeleton = std::move(w.skeleton);
    model.clips = std::move(w.clips);
}

}  // namespace

// Judges the text alone, without touching the disk: "a/../b.bin" stays within the folder and
// passes, "a/../../b.bin" climbs out and does not. Links on disk are left to InsideFolder.
bool GltfLoader::IsSafeRelative(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos) return false;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) return false;  // a scheme or a drive letter
    const auto norm = std::filesystem::path(name).lexically_normal();
    // "a/.." reduces to the folder itself, which is no file name.
    return !norm.empty() && *norm.begin() != ".." && norm.native() != ".";
}

uint64_t GltfLoader::FileOpens() { return g_opens.load(std::memory_order_relaxed); }

const char* GltfLoader::ResultName(Result r) {
    switch (r) {
        case R::DataTooShort: return "data too short";
        case R::UnknownFormat: return "unknown format";
        case R::InvalidJson: return "invalid JSON";
        case R::InvalidGltf: return "invalid glTF";
        case R::InvalidOptions: return "invalid options";
        case R::FileNotFound: return "file not found (or a referenced .bin/image is missing)";
        case R::IoError: return "I/O error";
        case R::OutOfMemory: return "out of memory";
        case R::LegacyGltf: return "legacy glTF 1.0 is not supported";
        default: return "unknown error";
    }
}

// Parses a document already in memory; `path` only supplies the folder for relative names and the
// text of messages. Fail and running out of memory both end as one warning and a false result.
bool GltfLoader::LoadBytes(const std::string& path, const uint8_t* bytes, size_t size, const FileSource& files,
                           ImportedModel& model, const AnimImportSettings* settings) {
    try {
        Doc doc;
        ParseAndLoad(path, bytes, size, files, doc);
        if (!Validate(doc)) throw Fail{"'" + path + "' failed glTF validation: invalid glTF"};
        Work w;
        w.sourceDir = FbxLoader::DirectoryOf(path);
        // Kept in a named local because Meshes takes the settings by reference.
        const AnimImportSettings defaults;
        Reader{doc, w}.Meshes(path, settings ? *settings : defaults);
        FillModel(w, model);
        return true;
    } catch (const Fail& f) {
        LogWarn("GltfLoader: " + f.message);
    } catch (const std::bad_alloc&) {
        LogWarn("GltfLoader: failed to parse '" + path + "': out of memory");
    }
    return false;
}

bool GltfLoader::Load(const char* path, ImportedModel& model, const AnimImportSettings* settings) {
    if (!path) return false;  // "null file path", not logged
    const std::string p = path;
    std::vector<uint8_t> bytes;
    R why = R::IoError;
    if (!ReadRegular(p, UINT32_MAX, bytes, why)) {
        LogWarn("GltfLoader: failed to parse '" + p + "': " + ResultName(why));
        return false;
    }
    // The empty file source makes the callbacks read buffers from the folder of `path`.
    return LoadBytes(p, bytes.data(), bytes.size(), FileSource{}, model, settings);
}

}  // namespace Oskeldar::Quorvane::Import
