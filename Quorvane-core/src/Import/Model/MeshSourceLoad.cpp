// The mesh loads that start from a source model: they sit with the import pipeline, which
// is above the graphics layer that declares them.
#include "Assets/CookStamps.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/Mesh/VertexPacking.h"
#include "Assets/MaterialFile.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Import/Model/MeshImport.h"

#include <cstring>
#include <memory>

namespace Oskeldar::Quorvane::Graphics {
namespace {

// One imported model with its report, kept together while a recipe or layout is packed from it.
struct Imported {
    std::vector<float> positions, uvs, normals, colours;
    std::vector<uint32_t> indices;
    Import::MeshImportResult report;
    uint32_t Count() const { return uint32_t(positions.size() / 3); }

    // A file that imports without vertices or indices counts as a failure, so the constructors
    // fall back as they do for an unreadable one.
    bool Load(const std::string& path) {
        return Import::MeshImport::ImportToStreams(path.c_str(), positions, indices, uvs, normals, &colours, 0,
                                                   &report) &&
               Count() > 0 && !indices.empty();
    }
    // The result only views this object's lists, so it must not outlive the object, and the lists
    // must not change while it is in use.
    MeshSourceStreams Streams() const {
        MeshSourceStreams s;
        s.positions = positions;
        s.normals = normals;
        s.uvs = uvs;
        s.colours = colours;
        return s;
    }
    // The import's 16-bit list when it narrowed every index, else the 32-bit one.
    void SetLayout(Mesh& mesh, const std::vector<VertexAttribute>& layout, const std::vector<uint8_t>& bytes) const {
        if (report.indexFormat == 2 && report.indices16.size() == indices.size())
            mesh.SetCustomLayout(layout, bytes.data(), Count(), report.indices16.data(),
                                 uint32_t(report.indices16.size()), 2);
        else
            mesh.SetCustomLayout(layout, bytes.data(), Count(), indices.data(), uint32_t(indices.size()), 3);
    }
};

// Only stream 0 is packed: a layout naming another stream would have the draw read bytes
// that were never uploaded.
bool MeshSourceLoadOnlyStreamZero(const std::vector<VertexAttribute>& list) {
    for (const VertexAttribute& a : list)
        if (a.slot != 0) return false;
    return true;
}

void WarnFallback(const char* what, const std::string& path, uint64_t uuid) {
    LogWarn(std::string("Mesh: ") + what + " load failed for " + path + " (uuid=" + FormatHex64(uuid) +
            "); falling back to default layout.");
}

}  // namespace

// Colours are not asked for, as the split streams take none. If the import fails, the mesh stays
// as the id constructor left it.
void Mesh::LoadDefault(const std::string& path) {
    std::vector<float> positions, uvs, normals;
    std::vector<uint32_t> indices;
    if (!Import::MeshImport::ImportToStreams(path.c_str(), positions, indices, uvs, normals, nullptr, 0, nullptr))
        return;
    SetSplitStreams(positions, uvs, indices, normals);
}

// Returns false before anything is set on the mesh, so the caller can still load the default
// layout into it. The recipe is checked ahead of the import, so an unusable one costs no file
// read.
bool Mesh::PackByRecipe(const std::string& path, const VertexLayoutOverride& recipe) {
    if (recipe.attributes.empty() || !MeshSourceLoadOnlyStreamZero(recipe.attributes)) return false;
    Imported in;
    if (!in.Load(path)) return false;
    in.SetLayout(*this, recipe.attributes, PackWithBindings(recipe, in.Streams(), in.Count()));
    // Summed for the log line alone: it adds up the attribute sizes, so gaps between offsets are
    // not counted.
    uint32_t bytes = 0;
    for (const VertexAttribute& a : recipe.attributes) bytes += VertexComponentBytes(a.format) * a.components;
    LogInfo("Mesh: '" + path + "' packed via RECIPE -> " + std::to_string(bytes) + " B/vertex, " +
            std::to_string(recipe.attributes.size()) + " attr(s), " + std::to_string(recipe.bindings.size()) +
            " binding(s), normalizeBounds=" + (recipe.normalizePositionToBounds ? "1" : "0") + ".");
    return true;
}

bool Mesh::PackByLayout(const std::string& path, const std::vector<VertexAttribute>& list) {
    Imported in;
    if (!in.Load(path)) return false;
    // Such a source is uploaded in its own form and the requested layout is ignored. That is why
    // this test comes before the stream check: a layout naming another stream does no harm here.
    if (IsRedToPositionSource(path)) {
        UploadNormalizedToBounds(in.positions, in.colours, in.indices);
        return true;
    }
    if (!MeshSourceLoadOnlyStreamZero(list)) return false;
    in.SetLayout(*this, list, PackByAttributes(list, in.Streams(), in.Count()));
    return true;
}

// An empty recipe simply asks for the default layout and gives no warning. A recipe that fails is
// logged, and LoadDefault then imports the file from the start, since PackByRecipe keeps nothing
// of its own import.
Mesh::Mesh(const std::string& path, uint64_t assetUuid, const VertexLayoutOverride& recipe) : Mesh(assetUuid) {
    if (recipe.attributes.empty()) {
        LoadDefault(path);
        return;
    }
    if (PackByRecipe(path, recipe)) return;
    WarnFallback("recipe", path, assetUuid);
    LoadDefault(path);
}

// Follows the same steps as the recipe constructor, with PackByLayout doing the packing.
Mesh::Mesh(const std::string& path, uint64_t assetUuid, const std::vector<VertexAttribute>& list) : Mesh(assetUuid) {
    if (list.empty()) {
        LoadDefault(path);
        return;
    }
    if (PackByLayout(path, list)) return;
    WarnFallback("layout", path, assetUuid);
    LoadDefault(path);
}

// All lists are per vertex and the count comes from the positions, so joints and weights need four
// entries for each of them. The indices go up as 32-bit whatever the vertex count.
void Mesh::SetSkinnedStreams(std::span<const float> positions, std::span<const float> normals,
                             std::span<const float> uvs, std::span<const uint8_t> joints,
                             std::span<const float> weights, std::span<const uint32_t> indices) {
    const uint32_t n = uint32_t(positions.size() / 3);
    // Bytes widened to floats come back unchanged through UInt8.
    const std::vector<float> jointFloats(joints.begin(), joints.end());
    MeshSourceStreams src;
    src.positions = positions;
    src.normals = normals;
    src.uvs = uvs;
    src.blendIndices = jointFloats;
    src.blendWeights = weights;
    // Should the call return its layout by value, binding the reference to the member keeps that
    // temporary alive until the function ends.
    const std::vector<VertexAttribute>& list = MakeSkinnedMeshInputLayout().attributes;
    const std::vector<uint8_t> bytes = PackByAttributes(list, src, n);
    SetCustomLayout(list, bytes.data(), n, indices.data(), uint32_t(indices.size()), 3);
}

// Loads a source with its rig if it has one. The settings are read here and passed on because the
// import and the bounds inflation both use them. A failed import returns without changing the
// mesh.
void Mesh::LoadSource(const std::string& path, int lod) {
    const AnimImportSettings settings = ImportSettings::ReadAnimImport(path);
    std::vector<float> positions, uvs, normals, colours;
    std::vector<uint32_t> indices;
    Import::ImportedSkeleton skeleton;
    std::vector<Import::ImportedClip> clips;
    Import::MeshImportSkin weights;
    bool skinned = false;
    // No report is requested, so the import's box and 16-bit indices are not available below and
    // the 32-bit list is used.
    if (!Import::MeshImport::ImportForBake(path.c_str(), positions, indices, uvs, normals, &colours, skeleton, clips,
                                           weights, skinned, lod, nullptr, &settings))
        return;
    if (!skinned) {
        UploadStatic(positions, uvs, normals, colours, indices, IsRedToPositionSource(path));
        return;
    }
    boundsInflate = settings.boundsInflate;
    UpdateBounds();
    SetSkinnedStreams(positions, normals, uvs, weights.jointIndices, weights.jointWeights, indices);
    auto next = std::make_unique<MeshSkin>();
    // The joint count has to be read before the next line moves the skeleton away.
    next->skeleton.jointCount = uint32_t(skeleton.jointNames.size());
    next->imported = std::make_shared<const Import::ImportedSkeleton>(std::move(skeleton));
    // The skin gets only each clip's name and box. This loop must run before the clips themselves
    // are moved into takes.
    for (const Import::ImportedClip& c : clips) {
        AnimationClip clip;
        clip.name = c.name;
        // The six floats are the minimum followed by the maximum, 12 bytes each.
        std::memcpy(clip.bounds.min, c.bounds, 12);
        std::memcpy(clip.bounds.max, c.bounds + 3, 12);
        next->clips.push_back(std::move(clip));
    }
    // Assigned once it is complete, so the mesh does not hold a partly filled skin.
    skin = std::move(next);
    if (!clips.empty()) takes = std::make_shared<std::vector<Import::ImportedClip>>(std::move(clips));
    // Called a second time because the skin and its clip boxes were not yet in place at the first
    // call.
    UpdateBounds();
}

// With no asset uuid given, the mesh gets a random id and the source is loaded at LOD 0.
Mesh::Mesh(const std::string& path) : Mesh(RandomU64()) { LoadSource(path, 0); }

Mesh::Mesh(const std::string& path, uint64_t assetUuid, int lod) : Mesh(assetUuid) { LoadSource(path, lod); }

}  // namespace Oskeldar::Quorvane::Graphics
