/*
 * Turns one source model into cooked mesh data. BakeFromSource imports the model into local lists,
 * turns away sources a cook does not take, and passes views over those lists to BakeImported,
 * which packs the vertex bytes, copies the indices and settles the box. The views own nothing, so
 * the lists must outlive that call. Each false return comes before the first write to the output,
 * so a caller that gets false still holds what it passed in.
 */
#include "Import/Model/MeshBake.h"

#include "Host/Log.h"

#include <cstring>

namespace Oskeldar::Quorvane::Graphics {
namespace {

constexpr uint8_t kF32 = uint8_t(VertexFormat::Float32);

// An empty list passes, so the callers test for emptiness first.
bool OnlyStreamZero(const std::vector<VertexAttribute>& list) {
    for (const VertexAttribute& a : list)
        if (a.slot != 0) return false;
    return true;
}

// Positions, then normal and uv per vertex: the streams of the split upload.
std::vector<uint8_t> SplitBytes(const BakeStreams& s, uint32_t n) {
    // A vertex takes 32 bytes: 12 of position in the first block, then 12 of normal and 8 of uv in
    // the second. With n = 100 the second block starts at byte 1200, and vertex 2 has its normal
    // at 1240 and its uv at 1252.
    std::vector<uint8_t> out(size_t(n) * 32);
    std::memcpy(out.data(), s.positions.data(), size_t(n) * 12);
    uint8_t* attr = out.data() + size_t(n) * 12;
    // The copies trust n: the normals must hold 3n floats and the uvs 2n, which BakeImported
    // checks before it chooses this packing.
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(attr + size_t(i) * 20, s.normals.data() + size_t(i) * 3, 12);
        std::memcpy(attr + size_t(i) * 20 + 12, s.uvs.data() + size_t(i) * 2, 8);
    }
    return out;
}

}  // namespace

bool BakeImported(const std::string& path, const BakeStreams& s, const Import::MeshImportResult& report,
                  const std::vector<VertexAttribute>* layout, const VertexLayoutOverride* recipe,
                  CookedMeshData& out) {
    const uint32_t n = uint32_t(s.positions.size() / 3);
    MeshSourceStreams src;
    src.positions = s.positions;
    src.normals = s.normals;
    src.uvs = s.uvs;
    src.colours = s.colours;
    // An empty recipe falls through to the layout, but one that names another stream fails the
    // bake outright and the layout is not tried.
    if (recipe && !recipe->attributes.empty()) {
        if (!OnlyStreamZero(recipe->attributes)) return false;
        out.attributes = recipe->attributes;
        out.vertexBytes = PackWithBindings(*recipe, src, n);
    } else if (layout && !layout->empty()) {
        if (!OnlyStreamZero(*layout)) return false;
        out.attributes = *layout;
        out.vertexBytes = PackByAttributes(*layout, src, n);
    } else if (s.colours.empty() && s.uvs.size() == size_t(n) * 2 && s.normals.size() == size_t(n) * 3) {
        // The split form has no place for a colour and needs exactly one normal and one uv per
        // vertex; anything else takes the interleaved form below. The last two numbers of an entry
        // are its stream and its byte offset there.
        out.attributes = {{uint8_t(VertexSemantic::Position), kF32, 3, 0, 0},
                          {uint8_t(VertexSemantic::Normal), kF32, 3, 1, 0},
                          {uint8_t(VertexSemantic::TexCoord0), kF32, 2, 1, 12}};
        out.vertexBytes = SplitBytes(s, n);
    } else {
        out.attributes = InterleavedLayout();
        out.vertexBytes = PackInterleaved36(s.positions, s.uvs, s.normals, s.colours, n);
    }
    // The 32-bit list is filled in every case; the 16-bit one holds entries only when the report's
    // format is 2.
    out.indices32.assign(s.indices.begin(), s.indices.end());
    out.indices16 = report.indices16;
    out.indexFormat = report.indexFormat;
    out.vertexCount = n;
    // A box that no position extended still has its minimum at plus infinity and its maximum at
    // minus infinity, so comparing x alone finds it.
    const bool emptyBox = report.bounds[0] > report.bounds[3];
    if (!report.ok || emptyBox) {
        out.bounds = ComputeBounds(reinterpret_cast<const uint8_t*>(s.positions.data()), 12, n);
        LogWarn("Mesh::BakeFromSource: '" + path + "' came back without a pipeline-computed AABB (pipelineRan=" +
                (report.ok ? "1" : "0") +
                "). Recomputed locally -- but this means the loader route for this format did not run "
                "MeshImport::Run, so it also skipped welding, the import-scale bake and index narrowing.");
    } else {
        std::memcpy(out.bounds.min, report.bounds, 12);
        std::memcpy(out.bounds.max, report.bounds + 3, 12);
    }
    return true;
}

bool Mesh::BakeFromSource(const std::string& sourcePath, const std::vector<VertexAttribute>* layout,
                          const VertexLayoutOverride* override, CookedMeshData& out) {
    if (IsRedToPositionSource(sourcePath)) return false;
    std::vector<float> positions, uvs, normals, colours;
    std::vector<uint32_t> indices;
    Import::ImportedSkeleton skeleton;
    std::vector<Import::ImportedClip> clips;
    Import::MeshImportSkin weights;
    bool skinned = false;
    Import::MeshImportResult report;
    // The null settings make the import read them itself from the path.
    if (!Import::MeshImport::ImportForBake(sourcePath.c_str(), positions, indices, uvs, normals, &colours, skeleton,
                                           clips, weights, skinned, 0, &report, nullptr))
        return false;
    if (skinned) {
        // Said at each source load, the one place this model is offered for a cook.
        LogInfo("Mesh::BakeFromSource: not cooking '" + sourcePath + "' -- it is skinned (" +
                std::to_string(skeleton.jointNames.size()) + " joint(s), " + std::to_string(clips.size()) +
                " take(s)) and the cooked mesh image holds no skeleton, skin weights or takes, so it is imported "
                "from its source on every load.");
        return false;
    }
    // An import can succeed and still bring no vertex or no index, and there is nothing to cook
    // then.
    if (positions.size() < 3 || indices.empty()) return false;
    return BakeImported(sourcePath, {positions, uvs, normals, colours, indices}, report, layout, override, out);
}

}  // namespace Oskeldar::Quorvane::Graphics
