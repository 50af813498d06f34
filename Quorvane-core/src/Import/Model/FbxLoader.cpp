/*
 * Parses an FBX file with assimp and flattens it into streams that hold one vertex per triangle
 * corner, with submeshes as ranges of the index list. Load drives everything: it scans text files
 * before assimp sees them, reads the materials first because submeshes refer to them by index,
 * then walks the node tree to learn which nodes place each mesh. Its corner loop filters meshes by
 * node name, bakes in each node's transform and mirrors Z, appending to all streams together so
 * that they stay parallel. For scenes with bones it also records each corner's source vertex,
 * which ReadSkinnedModel receives once the loop is done. The helpers share no state beyond the
 * model and the assimp scene, which lives only as long as the importer inside Load.
 */
#include "Import/Model/FbxLoader.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Import/Model/MeshMaterialImport.h"

namespace Oskeldar::Quorvane::Import {

namespace {

// A colour layer counts as white only if no channel is below this: 254/255 (about 0.9961) already
// counts as a colour, 1.0 does not.
constexpr float kWhite = 0.998039186f;

// Lowers ASCII letters only and independently of the locale; other bytes, UTF-8 sequences
// included, pass unchanged.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only the name is folded, so the suffix must be given in lower case, with n its length without
// the terminator. For "Rock_OC" and "_oc" the comparison starts at index 7 - 3 = 4. The size test
// comes first because name.size() - n would wrap for a shorter name.
bool EndsWithFolded(const std::string& name, const char* suffix, size_t n) {
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Fold(name[name.size() - n + i]) != suffix[i]) return false;
    return true;
}

// The names and the nodes that instance each mesh, in the order of a walk from the root.
void CollectInstancing(const aiNode* node, std::vector<std::vector<std::string>>& byMesh,
                       std::vector<std::vector<const aiNode*>>& nodes, int depth) {
    // The depth cap bounds the recursion; meshes referenced only below it count as having no
    // instance.
    if (!node || depth > 4096) return;
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
        if (node->mMeshes[i] < byMesh.size()) {
            // Both lists grow together, so entry k of one describes the same instance as entry k
            // of the other. A node that lists a mesh twice is recorded twice.
            byMesh[node->mMeshes[i]].push_back(node->mName.C_Str());
            nodes[node->mMeshes[i]].push_back(node);
        }
    for (unsigned i = 0; i < node->mNumChildren; ++i) CollectInstancing(node->mChildren[i], byMesh, nodes, depth + 1);
}

// Where one instance of a mesh lands: the node's world transform, the matrix its normals
// take (the inverse transpose) and whether it mirrors.
struct Placement {
    aiMatrix4x4 world;
    aiMatrix3x3 normals;
    // The defaults describe a mesh left where it is; Load uses them for skinned meshes and for
    // meshes that no node instances.
    bool identity = true;
    bool mirrors = false;
};

Placement PlacementOf(const aiMatrix4x4& world) {
    Placement p;
    p.world = world;
    p.identity = world.IsIdentity();
    aiMatrix3x3 linear(world);
    const float det = linear.Determinant();
    // A negative determinant means an odd number of flipped axes: scale (-1, 1, 1) gives -1 and
    // mirrors, while (-1, -1, 1) gives 1 and is only a rotation.
    p.mirrors = det < 0;
    // A flattened transform such as scale (1, 1, 0) has no inverse, so the normals matrix stays
    // the identity. For scale (2, 1, 1) the result is (0.5, 1, 1), which keeps normals
    // perpendicular to the stretched surface.
    if (det != 0 && std::isfinite(det)) p.normals = linear.Inverse().Transpose();
    return p;
}

// The first entry with the key decides: if it has no data or is of another type, the search ends
// with false. On false `out` keeps its value, which Load relies on when it tries a second key.
bool MetaNumber(const aiScene& scene, const char* key, double& out) {
    const aiMetadata* meta = scene.mMetaData;
    if (!meta) return false;
    for (unsigned i = 0; i < meta->mNumProperties; ++i) {
        if (std::string(meta->mKeys[i].C_Str()) != key) continue;
        const aiMetadataEntry& e = meta->mValues[i];
        if (!e.mData) return false;
        switch (e.mType) {
        case AI_DOUBLE: out = *static_cast<const double*>(e.mData); return true;
        case AI_FLOAT: out = *static_cast<const float*>(e.mData); return true;
        case AI_INT32: out = *static_cast<const int32_t*>(e.mData); return true;
        default: return false;
        }
    }
    return false;
}

struct Run {
    // -2 means that no run is open yet. It must differ from -1, which Load uses for faces without
    // a valid material and which does form a run.
    int material = -2;
    size_t first = 0;
};

// `count` is the index count at the moment of closing: a run begun at 6 and closed at 15 becomes a
// submesh of 9 indices from 6. An unopened or empty run adds nothing.
void CloseSubmeshRun(ImportedModel& model, const Run& run, size_t count) {
    if (run.material == -2 || count == run.first) return;
    model.submeshes.push_back({int32_t(run.first), int32_t(count - run.first), run.material});
}

// What assimp's decoder of an embedded image's text takes: the base64 alphabet, then at
// most two pads.
bool DecodableContent(std::string_view text) {
    // Once a pad is seen only another pad may follow, so "QQ==" passes while "QQ=A" and "Q==="
    // fail. The length is not checked.
    size_t pads = 0;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (c == '=') {
            if (++pads > 2) return false;
        } else if (!letter || pads != 0) {
            return false;
        }
    }
    return true;
}

// assimp 5.2 frees an embedded image's buffer twice when a string of a text file's
// Content value is no base64 it can decode, wherever the key stands: the offset of the
// first such string, or npos. Tokens as assimp splits them: blanks, commas and braces
// separate, a semicolon starts a comment, a token ending in a colon is a key whose data
// runs to the next key or brace.
size_t FirstUndecodableContent(std::string_view text) {
    // True while the scan is inside the data of a Content key; only then are strings tested.
    bool content = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ';') {
            // A comment without a line end runs to the end of the text. A semicolon inside quotes
            // never gets here, because the string branch consumes the whole literal.
            const size_t eol = text.find('\n', i);
            i = eol == std::string_view::npos ? text.size() : eol + 1;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            ++i;
        } else if (c == '{' || c == '}') {
            content = false;
            ++i;
        } else if (c == '"') {
            // An unterminated string extends to the end of the text and is still tested. The
            // offset returned is that of the opening quote.
            const size_t close = text.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            if (content && !DecodableContent(text.substr(i + 1, end - i - 1))) return i;
            i = end + 1;
        } else {
            const size_t start = i;
            while (i < text.size() && std::string_view(" \t\r\n,{};\"").find(text[i]) == std::string_view::npos) ++i;
            // The token is never empty, since every separator was handled by an earlier branch, so
            // back() is valid. A bare token without a final colon, such as a number, leaves
            // `content` as it was: in `Content: , "abc"` the string is still tested, after
            // `Filename:` it is not.
            const std::string_view token = text.substr(start, i - start);
            if (token.back() == ':') content = token == "Content:";
        }
    }
    return std::string_view::npos;
}

// Whether the file begins with the binary encoding's own header; any other file is read
// as text. Only the header is read.
bool IsBinaryFbx(const std::string& path) {
    static constexpr std::string_view kHeader = "Kaydara FBX Binary";
    char head[kHeader.size()] = {};
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened or is shorter than the header fails the read and counts as
    // text.
    return in.read(head, sizeof head) && std::string_view(head, sizeof head) == kHeader;
}

}  // namespace

std::string FbxLoader::ToString(const char* text) { return text ? std::string(text) : std::string(); }

aiMatrix4x4 FbxLoader::WorldOf(const aiNode* node) {
    aiMatrix4x4 world;
    // Each parent is multiplied on the left, so the node's own transform acts first: with a node
    // that scales by 2 under a parent that moves by (10, 0, 0), the point (1, 0, 0) lands at (12,
    // 0, 0). A null node gives the identity.
    for (int depth = 0; node && depth < 4096; node = node->mParent, ++depth) world = node->mTransformation * world;
    return world;
}

std::string FbxLoader::DirectoryOf(const std::string& path) {
    // Accepts both separators, whichever comes last. A bare file name gives an empty directory.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// One matching name is enough, and Load then skips the mesh for all its instances, including those
// under other names.
bool FbxLoader::IsShadowOrOccluderMesh(const std::vector<std::string>& nodeNames) {
    for (const std::string& n : nodeNames)
        if (EndsWithFolded(n, "_shadow", 7) || EndsWithFolded(n, "_oc", 3)) return true;
    return false;
}

// Finds "lod" and a digit anywhere in a name, in any case; the first name that has one decides.
// Only one digit is read, so "Rock_LOD2" gives 2 and "Rock_LOD12" gives 1. -1 means no level.
int FbxLoader::LodLevelOf(const std::vector<std::string>& nodeNames) {
    for (const std::string& n : nodeNames) {
        if (n.size() < 4) continue;
        for (size_t i = 0; i + 3 < n.size(); ++i)
            if (Fold(n[i]) == 'l' && Fold(n[i + 1]) == 'o' && Fold(n[i + 2]) == 'd' && n[i + 3] >= '0' && n[i + 3] <= '9')
                return n[i + 3] - '0';
    }
    return -1;
}

bool FbxLoader::FillTextureSlot(const std::string& slot, const std::string& rawPath, const std::string& relativePath,
                                const uint8_t* bytes, size_t byteCount, const std::string& declaredMime,
                                ImportedMaterial& out) {
    ImportedTextureSlot t;
    t.slot = slot;
    t.rawPath = rawPath;
    t.relativePath = relativePath;
    t.uvSet = 0;
    // Without bytes the slot is a reference to a file and needs at least one path; with bytes the
    // paths are kept but may be empty.
    if (!bytes || byteCount == 0) {
        t.source = TextureSource::FilePath;
        if (t.rawPath.empty() && t.relativePath.empty()) return false;
    } else {
        t.source = TextureSource::EmbeddedBytes;
        t.bytes.assign(bytes, bytes + byteCount);
        // The type found in the bytes outranks the declared one, which only fills in when sniffing
        // finds nothing.
        t.mime = MeshMaterialImport::SniffImageMime(bytes, byteCount);
        if (t.mime.empty()) t.mime = declaredMime;
        if (t.mime.empty()) {
            LogWarn("FbxLoader: material texture slot '" + slot + "' carries " + std::to_string(byteCount) +
                    " embedded byte(s) of an UNRECOGNISED image format; it will not be imported.");
            return false;
        }
    }
    out.textures.push_back(std::move(t));
    return true;
}

bool FbxLoader::ReadTextureSlot(const aiScene& scene, ImportedMaterial& out, const char* slot,
                                const aiMaterial& material, int textureType) {
    const aiTextureType type = static_cast<aiTextureType>(textureType);
    if (material.GetTextureCount(type) == 0) return false;
    aiString path;
    if (material.GetTexture(type, 0, &path) != AI_SUCCESS) return false;
    const std::string text = path.C_Str();
    const aiTexture* embedded = scene.GetEmbeddedTexture(path.C_Str());
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    // In assimp a height of 0 marks a compressed image file held in memory, with mWidth as its
    // size in bytes. A texture stored as raw texels has a height and is passed on by its path
    // alone.
    if (embedded && embedded->mHeight == 0 && embedded->pcData) {
        bytes = reinterpret_cast<const uint8_t*>(embedded->pcData);
        count = embedded->mWidth;
    }
    const bool absolute = MeshMaterialImport::IsAbsolutePath(text);
    // The path goes into exactly one of the two fields. No type is declared, so embedded bytes
    // that sniffing does not recognise give no slot.
    return FillTextureSlot(slot, absolute ? text : std::string(), absolute ? std::string() : text, bytes, count, {},
                           out);
}

ImportedMaterial FbxLoader::ReadMaterialSlots(const aiScene& scene, const aiMaterial& material) {
    ImportedMaterial m;
    aiString name;
    if (material.Get(AI_MATKEY_NAME, name) == AI_SUCCESS) m.name = name.C_Str();
    aiColor4D c;
    // The diffuse colour is asked for only when there is no base colour. Alpha is not taken over.
    if (material.Get(AI_MATKEY_BASE_COLOR, c) == AI_SUCCESS || material.Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) {
        m.baseColor[0] = c.r, m.baseColor[1] = c.g, m.baseColor[2] = c.b;
    }
    // Diffuse is tried only if the base colour texture gave no slot, so a material never gets two
    // albedo entries.
    if (!ReadTextureSlot(scene, m, "albedo", material, aiTextureType_BASE_COLOR))
        ReadTextureSlot(scene, m, "albedo", material, aiTextureType_DIFFUSE);
    ReadTextureSlot(scene, m, "normal", material, aiTextureType_NORMALS);
    ReadTextureSlot(scene, m, "roughness", material, aiTextureType_DIFFUSE_ROUGHNESS);
    ReadTextureSlot(scene, m, "metallic", material, aiTextureType_METALNESS);
    return m;
}

bool FbxLoader::Load(const char* path, ImportedModel& model, int lodLevel, const AnimImportSettings* settings) {
    const std::string source = ToString(path);
    // This has to run before ReadFile, as the parse itself is what fails on such text. A file that
    // cannot be read here goes on to ReadFile, whose error is then reported.
    if (std::string text; !IsBinaryFbx(source) && ReadWholeFile(source, text)) {
        if (const size_t bad = FirstUndecodableContent(text); bad != std::string_view::npos) {
            LogWarn("FbxLoader: failed to load '" + source + "': the embedded image text at byte " +
                    std::to_string(bad) + " is no base64");
            return false;
        }
    }
    Assimp::Importer importer;
    // With pivots preserved, assimp splits a node into a chain of helper nodes with names of their
    // own. Folding them into one transform keeps the mesh on the node whose name the shadow and
    // LOD tests look at.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // Left at its default: assimp 5.2's read-all-materials pass fails every file with
    // "expected at least 3 tokens: id, name and class tag", so only materials that a mesh
    // uses reach the list.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_ALL_MATERIALS, false);
    // Normals are generated only for meshes that have none. Points and lines survive
    // triangulation, hence the index count test in the face loop.
    const aiScene* scene = importer.ReadFile(source, aiProcess_Triangulate | aiProcess_GenSmoothNormals);
    if (!scene) {
        LogWarn("FbxLoader: failed to load '" + source + "': " + ToString(importer.GetErrorString()));
        return false;
    }

    // Cleared only after a successful parse, so the failures above leave the caller's model alone.
    // The corner loop also needs empty streams, because it numbers vertices from the index count.
    model.Clear();
    model.indexedBySource = false;
    model.sourceDir = DirectoryOf(source);
    double unit = 0;
    if (!MetaNumber(*scene, "OriginalUnitScaleFactor", unit)) MetaNumber(*scene, "UnitScaleFactor", unit);
    // A factor of 1 becomes 0.01 and 100 becomes 1.0. With neither key present `unit` is still 0
    // and the scale falls back to 1. The scale is stored here, not applied to the positions below.
    unit *= 0.01;
    model.unitScale = unit > 0 ? unit : 1.0;
    model.hasSourceUnits = true;

    for (unsigned i = 0; i < scene->mNumMaterials; ++i)
        if (scene->mMaterials[i]) model.materials.push_back(ReadMaterialSlots(*scene, *scene->mMaterials[i]));

    // Sized by mesh count so that both lists can be indexed by mesh number; a mesh without
    // instances has empty entries.
    std::vector<std::vector<std::string>> instancing(scene->mNumMeshes);
    std::vector<std::vector<const aiNode*>> instances(scene->mNumMeshes);
    CollectInstancing(scene->mRootNode, instancing, instances, 0);
    bool lodMode = false, skinned = false;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        if (scene->mMeshes[i] && scene->mMeshes[i]->mNumBones > 0) skinned = true;
    std::vector<SkinCorner> corners;
    // One mesh with a level in its node names puts the whole file in LOD mode. Meshes without a
    // level then count as -1 and are skipped for a requested level of 0 or more.
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        if (LodLevelOf(instancing[i]) >= 0) lodMode = true;

    bool hadUv = false, hadNormals = false, sawColor = false, allWhite = true;
    // Lives outside the mesh loop, so consecutive meshes with the same material share one submesh.
    Run run;
    for (unsigned mi = 0; mi < scene->mNumMeshes; ++mi) {
        const aiMesh* mesh = scene->mMeshes[mi];
        if (!mesh || IsShadowOrOccluderMesh(instancing[mi])) continue;
        if (lodMode && LodLevelOf(instancing[mi]) != lodLevel) continue;
        const bool hasUv = mesh->HasTextureCoords(0);
        const bool hasNormals = mesh->HasNormals();
        const bool hasColor = mesh->HasVertexColors(0);
        hadUv |= hasUv;
        hadNormals |= hasNormals;
        const int material = mesh->mMaterialIndex < model.materials.size() ? int(mesh->mMaterialIndex) : -1;
        // A static mesh once per node that instances it, where that node puts it (a mesh no
        // node names, at the origin); a skinned one as it is, its joints place it.
        std::vector<Placement> placements;
        if (mesh->mNumBones == 0)
            for (const aiNode* node : instances[mi]) placements.push_back(PlacementOf(WorldOf(node)));
        if (placements.empty()) placements.push_back(Placement{});
        for (const Placement& place : placements) {
            for (unsigned fi = 0; fi < mesh->mNumFaces; ++fi) {
                const aiFace& face = mesh->mFaces[fi];
                if (face.mNumIndices != 3 || !face.mIndices) continue;
                // All three indices are checked before the first corner is written, so a bad face
                // is dropped whole and never leaves a partial triangle in the streams.
                if (face.mIndices[0] >= mesh->mNumVertices || face.mIndices[1] >= mesh->mNumVertices ||
                    face.mIndices[2] >= mesh->mNumVertices)
                    continue;
                if (material != run.material) {
                    // Runs switch before the face's corners are appended, so the current index
                    // count is both the end of the old run and the start of the new one.
                    CloseSubmeshRun(model, run, model.indices.size());
                    run = {material, model.indices.size()};
                }
                // Corners 1 and 2 exchanged: the reversed winding that the mirror needs, unless the
                // node mirrors too.
                const unsigned order[3] = {0u, place.mirrors ? 1u : 2u, place.mirrors ? 2u : 1u};
                for (unsigned k : order) {
                    const unsigned v = face.mIndices[k];
                    const aiVector3D p = place.identity ? mesh->mVertices[v] : place.world * mesh->mVertices[v];
                    // Z is negated after the node's transform, so the mirror acts in scene space:
                    // a placed point (1, 2, 3) is stored as (1, 2, -3).
                    model.positions.insert(model.positions.end(), {p.x, p.y, -p.z});
                    if (hasNormals) {
                        aiVector3D n = mesh->mNormals[v];
                        if (!place.identity) {
                            // The inverse transpose changes lengths (a uniform scale of 2 halves a
                            // normal), so the result is normalised again. A zero or non-finite
                            // length is left undivided.
                            n = place.normals * n;
                            const float length = n.Length();
                            if (length > 0 && std::isfinite(length)) n /= length;
                        }
                        model.normals.insert(model.normals.end(), {n.x, n.y, -n.z});
                    } else {
                        // A placeholder keeps this stream at three floats per corner; the UV and
                        // colour branches fill in for the same reason.
                        model.normals.insert(model.normals.end(), {0.0f, 1.0f, 0.0f});
                    }
                    if (hasUv) {
                        const aiVector3D& t = mesh->mTextureCoords[0][v];
                        model.uvs.insert(model.uvs.end(), {t.x, t.y});
                    } else {
                        model.uvs.insert(model.uvs.end(), {0.0f, 0.0f});
                    }
                    if (hasColor) {
                        const aiColor4D& c = mesh->mColors[0][v];
                        sawColor = true;
                        // Alpha counts too: a white layer with one translucent corner is kept.
                        if (c.r < kWhite || c.g < kWhite || c.b < kWhite || c.a < kWhite) allWhite = false;
                        model.colors.insert(model.colors.end(), {c.r, c.g, c.b, c.a});
                    } else {
                        model.colors.insert(model.colors.end(), {1.0f, 1.0f, 1.0f, 1.0f});
                    }
                    // Recorded for static meshes as well once the scene has a skinned one, so
                    // entry i always describes output vertex i.
                    if (skinned) corners.push_back({mi, v});
                    // Corners are not shared, so each index is its own vertex number (0, 1, 2,
                    // ...) and a submesh's index range is its vertex range too.
                    model.indices.push_back(uint32_t(model.indices.size()));
                }
            }
        }
    }
    // The loop closes a run only when the material changes, so the last one is still open here.
    CloseSubmeshRun(model, run, model.indices.size());
    if (skinned && !ReadSkinnedModel(*scene, source, corners, model, settings)) return false;

    // Meshes without colours were filled with white, so the stream carries nothing unless some
    // real colour was seen.
    if (!sawColor || allWhite) model.colors.clear();
    // Also reached when the filters left nothing, for example level 3 asked of a static file that
    // has only levels 0 and 1.
    if (model.VertexCount() == 0) {
        LogWarn("FbxLoader: '" + source + "' contained no mesh geometry.");
        return false;
    }
    std::ostringstream summary;
    summary << "FbxLoader: '" << source << "' -> " << scene->mNumMeshes << " mesh(es), " << model.VertexCount()
            << " corner(s), " << model.TriangleCount() << " tris, " << model.materials.size() << " material(s), "
            << model.submeshes.size() << " submesh(es), unit=" << model.unitScale;
    if (sawColor) summary << (allWhite ? " (all-white color layer dropped)" : " (with vertex colors)");
    if (lodMode) summary << " [LOD FBX -> loaded level " << lodLevel << " only]";
    summary << ".";
    LogInfo(summary.str());
    if (skinned)
        LogInfo("  FbxLoader skin: " + std::to_string(model.skeleton.parents.size()) + " joint(s), " +
                std::to_string(model.clips.size()) + " clip(s).");
    // The normal and UV flags are set once a single loaded mesh has the stream; other meshes may
    // hold placeholders.
    LogInfo(std::string("  FbxLoader vtx layout: pos") + (hadNormals ? "+normal" : "") + (hadUv ? "+uv" : " (NO uv)") +
            (sawColor ? "+color" : " (NO color)") + ".");
    return true;
}

}  // namespace Oskeldar::Quorvane::Import
