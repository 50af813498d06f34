/*
 * Reads a model file and brings it into the form the mesh loads take. LoadSource picks a loader
 * through DetectFormat, and Run then has Process weld, scale, measure and narrow the same
 * ImportedModel in place, in that order, since each step works on what the one before left.
 * ImportToStreams and ImportForBake both go through Append, which calls Run and adds the result
 * behind whatever the caller's lists already hold. A load that fails or is refused returns before
 * those lists are touched.
 */
#include "Import/Model/MeshImport.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include "Host/Log.h"
#include "Import/Model/ImportProcess.h"
#include "Import/Model/ObjLoader.h"

namespace Oskeldar::Quorvane::Import {

namespace {

// Start value of an empty box: any ordinary number is below plus infinity and above minus
// infinity, so the first point sets both ends.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Returns 0 for a file that cannot be opened and the shorter count for a short one, so callers
// compare the count before they trust the buffer.
size_t ReadHead(const char* path, uint8_t* out, size_t want) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    const size_t got = std::fread(out, 1, want, f);
    std::fclose(f);
    return got;
}

// Triangle (a, b, c) becomes (a, c, b). Indices left over after the last full triple stay as they
// are.
void ReverseCorners(std::vector<uint32_t>& indices) {
    for (size_t t = 0; 3 * t + 2 < indices.size(); ++t) std::swap(indices[3 * t + 1], indices[3 * t + 2]);
}

// A mirror turns the faces inside out, so the caller must also reverse the corners.
void MirrorZ(ImportedModel& m) {
    for (size_t i = 2; i < m.positions.size(); i += 3) m.positions[i] = -m.positions[i];
    for (size_t i = 2; i < m.normals.size(); i += 3) m.normals[i] = -m.normals[i];
}

struct KeyHasher {
    size_t operator()(const WeldKey& k) const { return size_t(MeshImport::KeyHash(k)); }
};

// Welding works on raw bits: 0.0 and -0.0 count as different, while two NaNs with the same bits
// count as equal.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// A NaN coordinate is skipped for its own axis only, and the other two still extend the box.
void Extend(float b[6], const float p[3]) {
    for (int k = 0; k < 3; ++k) {
        if (std::isnan(p[k])) continue;
        if (p[k] <= b[k]) b[k] = p[k];
        if (std::isnan(b[3 + k]) || b[3 + k] <= p[k]) b[3 + k] = p[k];
    }
}

// Column-major 4 x 4 product a * b.
void MeshImportMul(const float* a, const float* b, float* out) {
    // The product is gathered in a local array, so out may be the same memory as a or b.
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    std::memcpy(out, r, sizeof r);
}

// Builds translation * rotation * scale, column-major, by multiplying each rotation column by its
// axis's scale. The quaternion must have unit length; it is not normalised here.
void MeshImportTrs(const ImportedVec3& t, const ImportedQuat& q, const ImportedVec3& s, float* m) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                          2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                          2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
    const float sc[3] = {s.x, s.y, s.z};
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = rot[c * 3 + row] * sc[c];
        m[c * 4 + 3] = 0;
    }
    m[12] = t.x, m[13] = t.y, m[14] = t.z, m[15] = 1;
}

// Pads `list` with `value` (per vertex) up to `vertices` entries.
void PadTo(std::vector<float>& list, size_t vertices, std::initializer_list<float> value) {
    while (list.size() < vertices * value.size()) list.insert(list.end(), value);
}

// Appends the model's attribute, or its defaults, whenever either side has one, so every
// list stays at its count per vertex.
void AppendAttribute(std::vector<float>& dst, const std::vector<float>& src, bool present, size_t base, size_t count,
                     std::initializer_list<float> fallback) {
    // While neither side has the attribute the list stays empty, which tells later code that it is
    // absent.
    if (dst.empty() && !present) return;
    // Vertices appended earlier without the attribute are filled in first. If 100 vertices had no
    // normals and this model has some, the list grows to 300 default floats before the new normals
    // follow, so the normal of vertex 100 lands at float 300.
    PadTo(dst, base, fallback);
    if (present) dst.insert(dst.end(), src.begin(), src.end());
    else PadTo(dst, base + count, fallback);
}

}  // namespace

bool WeldKey::operator==(const WeldKey& o) const {
    return count == o.count && std::memcmp(words, o.words, size_t(count) * 4) == 0;
}

// Folds in one word at a time by xor and multiply, so the order of the words matters. A collision
// costs time only, because operator== decides whether two vertices are the same.
uint64_t MeshImport::KeyHash(const WeldKey& key) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint8_t i = 0; i < key.count; ++i) h = (h ^ key.words[i]) * 0x100000001b3ull;
    return h;
}

// The order of the tests matters. An .fbx name is accepted without opening the file, and the FBX
// signatures are looked for before the glTF name is believed, so an FBX file named .glb still goes
// to the FBX loader. Whatever matches nothing, a null path included, is taken as OBJ.
ModelFormat MeshImport::DetectFormat(const char* path) {
    std::string ext;
    if (path) {
        const char* dot = std::strrchr(path, '.');
        // This is the last dot of the whole path, so "models.v2/chair" yields ".v2/chair", which
        // matches no known ending and leaves the decision to the bytes.
        if (dot)
            for (const char* p = dot; *p; ++p) ext.push_back(char(std::tolower(static_cast<unsigned char>(*p))));
    }
    if (ext == ".fbx") return ModelFormat::FBX;
    if (path) {
        uint8_t head[1024];
        if (ReadHead(path, head, 18) == 18 && std::memcmp(head, "Kaydara FBX Binary", 18) == 0) return ModelFormat::FBX;
        // The text form of FBX may open with comments, so its header name is searched for at every
        // offset of the first 1024 bytes. Writing the bound as i + 18 <= n keeps a file shorter
        // than 18 bytes from wrapping the unsigned count.
        const size_t n = ReadHead(path, head, sizeof head);
        for (size_t i = 0; i + 18 <= n; ++i)
            if (std::memcmp(head + i, "FBXHeaderExtension", 18) == 0) return ModelFormat::FBX;
    }
    if (ext == ".gltf" || ext == ".glb") return ModelFormat::glTF;
    if (path) {
        uint8_t head[4];
        if (ReadHead(path, head, 4) == 4 && std::memcmp(head, "glTF", 4) == 0) return ModelFormat::glTF;
    }
    return ModelFormat::OBJ;
}

bool MeshImport::LoadSource(const char* path, ImportedModel& model, int lodLevel, const AnimImportSettings* settings) {
    bool ok = false;
    const ModelFormat format = DetectFormat(path);
    switch (format) {
        // The outside libraries read in a process of their own, so a file that crashes one
        // costs its model alone.
        case ModelFormat::FBX:
        case ModelFormat::glTF: ok = ImportProcess::Load(format, path, model, lodLevel, settings); break;
        default:
            // The OBJ loader gets neither the LOD level nor the animation settings.
            ok = ObjLoader::Load(path, model);
            // An OBJ is right-handed with counter-clockwise faces, as read; mirroring Z
            // (the glTF loader's conversion) and swapping corners 1 and 2 keep them facing
            // out. The FBX and glTF loaders write their mirror with the swap already made.
            if (ok) {
                MirrorZ(model);
                ReverseCorners(model.indices);
            }
            break;
    }
    return ok;
}

// Merges vertices whose attributes all agree bit for bit and returns the new vertex count.
// Vertices are visited through the index list, so they are renumbered in order of first use and
// those no triangle names are dropped.
uint32_t MeshImport::Weld(ImportedModel& m) {
    const size_t n = m.VertexCount();
    if (n == 0) return 0;
    // Without indices the walk below would visit nothing and leave the model empty.
    if (m.indices.empty()) return uint32_t(n);
    const bool hasN = m.HasNormals(), hasT = m.HasUvs(), hasC = m.HasColors(), hasS = m.HasSkin();
    std::unordered_map<WeldKey, uint32_t, KeyHasher> table;
    table.reserve(n);
    table.max_load_factor(1.0f);
    // The new number is remembered per old vertex, so a key is built and hashed once however many
    // triangles share the vertex.
    std::vector<bool> seen(n, false);
    std::vector<uint32_t> remap(n, 0);
    std::vector<float> P, N, T, C, J, W;
    P.reserve(m.positions.size());
    if (hasN) N.reserve(m.normals.size());
    if (hasT) T.reserve(m.uvs.size());
    if (hasC) C.reserve(m.colors.size());
    if (hasS) J.reserve(m.jointIndices.size()), W.reserve(m.jointWeights.size());
    auto lookup = [&](uint32_t i) {
        if (seen[i]) return remap[i];
        // With every attribute present the key takes 3 + 3 + 2 + 4 + 8 = 20 words, exactly the
        // size of WeldKey::words. One more attribute needs a larger array.
        WeldKey k;
        auto put = [&](const std::vector<float>& list, size_t per) {
            for (size_t c = 0; c < per; ++c) k.words[k.count++] = Bits(list[per * i + c]);
        };
        put(m.positions, 3);
        if (hasN) put(m.normals, 3);
        if (hasT) put(m.uvs, 2);
        if (hasC) put(m.colors, 4);
        if (hasS) put(m.jointIndices, 4), put(m.jointWeights, 4);
        // The candidate number is the count of vertices kept so far: with 9 floats in P a new
        // vertex becomes number 3. For a key already in the table, emplace changes nothing and
        // hands back the earlier number.
        const auto [it, inserted] = table.emplace(k, uint32_t(P.size() / 3));
        if (inserted) {
            auto copy = [&](std::vector<float>& dst, const std::vector<float>& src, size_t per) {
                dst.insert(dst.end(), src.begin() + ptrdiff_t(per * i), src.begin() + ptrdiff_t(per * i + per));
            };
            copy(P, m.positions, 3);
            if (hasN) copy(N, m.normals, 3);
            if (hasT) copy(T, m.uvs, 2);
            if (hasC) copy(C, m.colors, 4);
            if (hasS) copy(J, m.jointIndices, 4), copy(W, m.jointWeights, 4);
        }
        seen[i] = true;
        remap[i] = it->second;
        return it->second;
    };
    // An index past the vertices becomes 0, which after the weld means the first vertex kept and
    // not necessarily the source's vertex 0.
    for (uint32_t& index : m.indices) index = index < n ? lookup(index) : 0;
    m.positions = std::move(P);
    m.normals = std::move(N);
    m.uvs = std::move(T);
    m.colors = std::move(C);
    if (hasS) m.jointIndices = std::move(J), m.jointWeights = std::move(W);
    return uint32_t(m.VertexCount());
}

// Returns true when the corners were reversed. A refusal is found only after positions and normals
// have been scaled, so a refused model is half converted and must be thrown away, as Run does.
bool MeshImport::ApplyScale(ImportedModel& m, const double s[3], bool& refused) {
    refused = false;
    if (s[0] == 1.0 && s[1] == 1.0 && s[2] == 1.0) return false;
    for (size_t i = 0; i < m.positions.size(); ++i) m.positions[i] = float(double(m.positions[i]) * s[i % 3]);
    // A uniform positive scale leaves the directions of the normals alone, so they are recomputed
    // only for other scales.
    const bool uniformPositive = s[0] == s[1] && s[1] == s[2] && s[0] > 0;
    if (!uniformPositive && m.HasNormals()) {
        for (size_t v = 0; v < m.VertexCount(); ++v) {
            double q[3];
            // Normals take the inverse of the scale so that they stay perpendicular to the
            // stretched surface. Under scale (2, 1, 1) the normal (0.6, 0.8, 0) becomes (0.3, 0.8,
            // 0), and about (0.351, 0.936, 0) once normalised. An axis with scale 0 is left
            // undivided to avoid a division by zero.
            for (int k = 0; k < 3; ++k) q[k] = s[k] == 0 ? m.normals[3 * v + size_t(k)] : m.normals[3 * v + size_t(k)] / s[k];
            const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            for (int k = 0; k < 3; ++k) m.normals[3 * v + size_t(k)] = float(len > 0 ? q[k] / len : q[k]);
        }
    }
    if (!m.skeleton.parents.empty()) {
        if (s[0] != s[1] || s[1] != s[2]) {
            refused = true;
        } else {
            // Under a uniform scale only lengths change. Scaling the translations of the rest
            // pose, the inverse bind matrices and the clips by one factor keeps the skinned result
            // in step with the scaled positions, while rotations and joint scales stay.
            const float f = float(s[0]);
            for (ImportedVec3& t : m.skeleton.restTranslations) t.x *= f, t.y *= f, t.z *= f;
            for (ImportedMatrix& b : m.skeleton.inverseBindMatrices) b.m[12] *= f, b.m[13] *= f, b.m[14] *= f;
            for (ImportedClip& c : m.clips)
                for (ImportedVec3& t : c.translations) t.x *= f, t.y *= f, t.z *= f;
        }
    }
    // A negative product means an odd number of mirrored axes. (-1, 1, 1) turns the faces inside
    // out; (-1, -1, 1) is a half turn and needs no swap.
    if (s[0] * s[1] * s[2] < 0) {
        ReverseCorners(m.indices);
        return true;
    }
    return false;
}

// Without vertices the box stays inverted, minimum above maximum, and BakeImported tests for that.
std::array<float, 6> MeshImport::ComputeBounds(const ImportedModel& m) {
    float b[6] = {kInf, kInf, kInf, -kInf, -kInf, -kInf};
    for (size_t v = 0; v < m.VertexCount(); ++v) Extend(b, &m.positions[3 * v]);
    return {b[0], b[1], b[2], b[3], b[4], b[5]};
}

// Estimates each clip's box by skinning a sample of the vertices at every stored frame. Poses
// between frames and the vertices skipped are not measured, so the box can be slightly small.
void MeshImport::ComputeClipBounds(ImportedModel& m) {
    const size_t n = m.VertexCount(), joints = m.skeleton.parents.size();
    if (m.jointWeights.empty() || joints == 0 || n == 0) return;
    // Keeps the sample near 64 vertices for large meshes: 1000 vertices give a stride of 15 and 67
    // samples. Below 128 vertices the stride is 1 and all are used.
    const size_t stride = n > 64 ? n / 64 : 1;
    const size_t influences = std::min(m.jointIndices.size(), m.jointWeights.size());
    std::vector<float> pose(16 * joints);
    for (ImportedClip& clip : m.clips) {
        // The box is reset before the key lists are checked, so a clip with too few keys keeps an
        // inverted box.
        for (int k = 0; k < 3; ++k) clip.bounds[k] = kInf, clip.bounds[3 + k] = -kInf;
        const size_t keys = size_t(clip.frameCount) * joints;
        if (clip.translations.size() < keys || clip.rotations.size() < keys || clip.scales.size() < keys) continue;
        for (uint32_t f = 0; f < clip.frameCount; ++f) {
            for (size_t j = 0; j < joints; ++j) {
                // Keys are stored joint by joint, with all frames of a joint together: in a clip
                // of 30 frames, joint 2 at frame 5 is entry 65.
                const size_t at = f + j * clip.frameCount;
                float local[16];
                MeshImportTrs(clip.translations[at], clip.rotations[at], clip.scales[at], local);
                const int32_t parent = m.skeleton.parents[j];
                // Poses are built in one pass, so a parent's matrix is ready only if the parent
                // comes earlier in the list. A joint whose parent is negative or not earlier is
                // posed as a root.
                if (parent >= 0 && size_t(parent) < j) MeshImportMul(&pose[16 * size_t(parent)], local, &pose[16 * j]);
                else std::memcpy(&pose[16 * j], local, sizeof local);
            }
            for (size_t v = 0; v < n; v += stride) {
                const float* p = &m.positions[3 * v];
                float out[3] = {0, 0, 0};
                for (size_t i = 4 * v; i < 4 * v + 4 && i < influences; ++i) {
                    const float w = m.jointWeights[i];
                    if (w == 0) continue;
                    // Rounds and masks the way ImportForBake does when it writes the joint as a
                    // byte, so the box is measured with the same joint.
                    const long J = std::lroundf(m.jointIndices[i]) & 0xFF;
                    if (size_t(J) >= joints || size_t(J) >= m.skeleton.inverseBindMatrices.size()) continue;
                    float skin[16];
                    // The inverse bind matrix takes the vertex into the joint's space, and the
                    // pose then carries it to where the joint is in this frame.
                    MeshImportMul(&pose[16 * size_t(J)], m.skeleton.inverseBindMatrices[size_t(J)].m, skin);
                    for (int k = 0; k < 3; ++k)
                        out[k] += w * (skin[k] * p[0] + skin[4 + k] * p[1] + skin[8 + k] * p[2] + skin[12 + k]);
                }
                Extend(clip.bounds, out);
            }
        }
    }
}

MeshImportResult MeshImport::Process(ImportedModel& m, const ImportSettings& settings) {
    MeshImportResult r;
    r.sourceVertexCount = uint32_t(m.VertexCount());
    r.triangleCount = uint32_t(m.indices.size() / 3);
    // Mode 1 never welds, mode 2 welds only a source that brought no index list of its own, and
    // any other value welds.
    const bool weld = settings.importWeld == 1 ? false : settings.importWeld == 2 ? !m.indexedBySource : true;
    if (weld) {
        Weld(m);
        r.welded = true;
    } else {
        // Without a weld an index past the vertices would reach the GPU; it becomes 0 as in the weld.
        const size_t n = m.VertexCount();
        for (uint32_t& i : m.indices)
            if (i >= n) i = 0;
    }
    double factor = 1.0;
    // The file's unit multiplies the import scale: importScale 2 with a unit scale of 0.01 gives
    // 0.02 on that axis.
    if (settings.importUseSourceUnits && m.hasSourceUnits && m.unitScale > 0) factor = m.unitScale;
    for (int k = 0; k < 3; ++k) r.scale[k] = double(settings.importScale[size_t(k)]) * factor;
    r.windingReversed = ApplyScale(m, r.scale, r.refused);
    const auto b = ComputeBounds(m);
    std::copy(b.begin(), b.end(), r.bounds);
    // Has to follow ApplyScale, since the positions, the rig and the clips must share one scale
    // when they are combined.
    ComputeClipBounds(m);
    r.vertexCount = uint32_t(m.VertexCount());
    r.indexFormat = 3;
    // At the limit of 65535 vertices the highest valid index is 65534, so the value 65535 stays
    // out of the 16-bit list. A mesh of 65536 vertices keeps 32-bit indices.
    if (settings.importNarrowIndices && r.vertexCount <= 65535) {
        r.indexFormat = 2;
        for (uint32_t i : m.indices)
            if (i > 65535) {
                r.indexOverflow = true;
                r.indexFormat = 3;
                break;
            }
        if (r.indexFormat == 2) r.indices16.assign(m.indices.begin(), m.indices.end());
    }
    // Says that the steps ran, and is set for a refused model too; a caller of Process must also
    // look at refused.
    r.ok = true;
    return r;
}

bool MeshImport::Run(const char* path, ImportedModel& model, MeshImportResult& result, int lodLevel,
                     const AnimImportSettings* settings) {
    const std::string p = path ? path : "";
    // Declared outside the block because settings may point to it during the load.
    AnimImportSettings read;
    if (!settings && path) {
        read = ImportSettings::ReadAnimImport(p);
        settings = &read;
    }
    if (!LoadSource(path, model, lodLevel, settings)) return false;
    const ImportSettings import = ImportSettings::ReadImportPreset(p);
    result = Process(model, import);
    {
        LogLine line = LogLine::BeginInfo();
        line << "MeshImport: '" << p << "' " << result.sourceVertexCount << " -> " << result.vertexCount << " verts ("
             << result.triangleCount << " tris), scale [" << result.scale[0] << ", " << result.scale[1] << ", "
             << result.scale[2] << "], indices " << (result.indexFormat == 2 ? "uint16" : "uint32")
             << (result.windingReversed ? ", winding reversed (mirroring scale)" : "") << ".";
    }
    if (result.refused) {
        std::ostringstream s;
        s << "MeshImport: '" << p << "' REFUSED: skinned, with a non-uniform import scale (" << result.scale[0] << ", "
          << result.scale[1] << ", " << result.scale[2]
          << "). An anisotropic scale does not commute with the joint rotations, so the rig cannot be baked. Make the "
             "asset's importScale uniform.";
        LogError(s.str());
        // Clearing drops the half-scaled model, while the result keeps its refused flag and scale
        // for the caller.
        model.Clear();
        return false;
    }
    return true;
}

namespace {

bool Append(const char* path, std::vector<float>& positions, std::vector<uint32_t>& indices, std::vector<float>& uvs,
            std::vector<float>& normals, std::vector<float>* colors, int lodLevel, MeshImportResult* result,
            const AnimImportSettings* settings, ImportedModel& m, size_t& base) {
    MeshImportResult r;
    if (!MeshImport::Run(path, m, r, lodLevel, settings)) return false;
    // Taken before the insert: this is the number the model's first vertex gets in the caller's
    // lists.
    base = positions.size() / 3;
    const size_t count = m.VertexCount();
    positions.insert(positions.end(), m.positions.begin(), m.positions.end());
    AppendAttribute(normals, m.normals, m.HasNormals(), base, count, {0.0f, 1.0f, 0.0f});
    AppendAttribute(uvs, m.uvs, m.HasUvs(), base, count, {0.0f, 0.0f});
    if (colors) AppendAttribute(*colors, m.colors, m.HasColors(), base, count, {1.0f, 1.0f, 1.0f, 1.0f});
    for (uint32_t i : m.indices) indices.push_back(i + uint32_t(base));
    if (result) {
        *result = std::move(r);
        // The 16-bit list holds the model's own numbering, without the base added, so it cannot be
        // used behind earlier vertices. The box and counts in the report still describe this model
        // alone.
        if (base != 0) result->indices16.clear(), result->indexFormat = 3;
    }
    return true;
}

}  // namespace

bool MeshImport::ImportToStreams(const char* path, std::vector<float>& positions, std::vector<uint32_t>& indices,
                                 std::vector<float>& uvs, std::vector<float>& normals, std::vector<float>* colors,
                                 int lodLevel, MeshImportResult* result) {
    ImportedModel m;
    size_t base = 0;
    return Append(path, positions, indices, uvs, normals, colors, lodLevel, result, nullptr, m, base);
}

// Appends like ImportToStreams and also hands over the rig. On failure skinned is left unset, and
// for an unskinned model the skeleton, clips and skin stay as the caller passed them, so test the
// return value first and then skinned.
bool MeshImport::ImportForBake(const char* path, std::vector<float>& positions, std::vector<uint32_t>& indices,
                               std::vector<float>& uvs, std::vector<float>& normals, std::vector<float>* colors,
                               ImportedSkeleton& skeleton, std::vector<ImportedClip>& clips, MeshImportSkin& skin,
                               bool& skinned, int lodLevel, MeshImportResult* result,
                               const AnimImportSettings* settings) {
    ImportedModel m;
    size_t base = 0;
    if (!Append(path, positions, indices, uvs, normals, colors, lodLevel, result, settings, m, base)) return false;
    skinned = false;
    // Weights without a skeleton, or a skeleton without weights, count as an unskinned model.
    if (m.jointWeights.empty() || m.skeleton.parents.empty()) return true;
    skinned = true;
    skeleton = std::move(m.skeleton);
    clips = std::move(m.clips);
    // Earlier vertices get joint 0 at full weight so the skin stays in step with the positions.
    const size_t n = std::min(m.jointIndices.size(), m.jointWeights.size());
    skin.jointIndices.assign(4 * base, 0);
    skin.jointWeights.clear();
    for (size_t v = 0; v < base; ++v) skin.jointWeights.insert(skin.jointWeights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    for (size_t i = 0; i < n; ++i) {
        skin.jointIndices.push_back(uint8_t(std::lroundf(m.jointIndices[i]) & 0xFF));
        skin.jointWeights.push_back(m.jointWeights[i]);
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Import
