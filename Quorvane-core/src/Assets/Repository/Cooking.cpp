/*
 * Turns source meshes and textures into cooked images under the library folder and records in the
 * source's sidecar what each image was made from. A cook bakes or decodes the source, checks that
 * the result fits the image format, fills a QvMesh or QvTex whose byte fields point into the baked
 * buffers, and writes it out. The library cooks wrap these writers and stamp the sidecar only
 * after a successful write, so a failed cook leaves the old stamp alone. The stamp is built from
 * the source hash, a salt and a version, the same inputs the mesh loader later passes to its
 * freshness check.
 */
#include "Assets/Repository/Cooking.h"

#include "Assets/CookStamps.h"
#include "Assets/Sidecar.h"
#include "Assets/VertexLayoutText.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "graphics/Cooked/QvMesh.h"
#include "graphics/Cooked/QvTex.h"
#include "graphics/Textures/MipChain.h"
#include "graphics/Textures/TextureDecode.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace Oskeldar::Quorvane {

using Graphics::VertexAttribute;
using Graphics::VertexLayout;
using Graphics::VertexLayoutOverride;

namespace {

constexpr uint32_t kTextureCookVersion = 1;

// The sidecar beside the source, or a new tree holding the uuid.
SidecarTree SidecarOrNew(const std::string& sidecarPath, uint64_t uuid) {
    // An existing sidecar is returned as parsed, with its other settings; the uuid argument goes
    // only into a new tree.
    if (std::filesystem::exists(sidecarPath)) return Sidecar::Parse(readTextFile(sidecarPath));
    SidecarTree tree;
    tree.Child("uuid").value = FormatHex64(uuid);
    return tree;
}

// Writes the whole tree back with the new stamp in it, so the caller must pass the tree it read
// from the sidecar, or the other settings there are lost. Call it after the library file is in
// place.
void StampAndWrite(SidecarTree& tree, const std::string& sidecarPath, const std::string& sourcePath,
                   const std::string& salt, uint32_t version) {
    bool present = false;
    CookedHeader::Write(tree, AssetCooking::SourceHash(sourcePath, salt, present), version);
    writeAssetSidecarFileFromEnv(sidecarPath, Sidecar::ToText(tree), true);
}

}  // namespace

bool IsCookedMeshPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".qvmesh";
}

bool writeCookedQvmesh(const std::string& sourcePath, const std::vector<VertexAttribute>* layout,
                       const VertexLayoutOverride* override, const std::string& outputPath) {
    Graphics::CookedMeshData baked;
    if (!Graphics::Mesh::BakeFromSource(sourcePath, layout, override, baked)) return false;
    return writeBakedQvmesh(sourcePath, baked, outputPath);
}

// Both layout checks run before anything is computed or written, because the stride and offset
// arithmetic below relies on the attribute list. The meshlets are optional: a mesh without a
// usable position or without indices is still written, just without them.
bool writeBakedQvmesh(const std::string& sourcePath, const Graphics::CookedMeshData& baked,
                      const std::string& outputPath) {
    const VertexLayoutOverride::Check layoutCheck = VertexLayoutOverride::Validate(baked.attributes);
    if (!layoutCheck.ok) {
        LogLine::BeginWarn() << "writeCookedQvmesh: not cooking " << sourcePath << " -- layout invalid: "
                             << layoutCheck.message;
        return false;
    }
    const VertexLayoutOverride::Check strideCheck = VertexLayoutOverride::ValidateStride(baked.attributes);
    if (!strideCheck.ok) {
        LogLine::BeginWarn() << "writeCookedQvmesh: not cooking " << sourcePath << " -- " << strideCheck.message;
        return false;
    }
    QvMesh mesh;
    const VertexLayout list{baked.attributes};
    const auto position = std::find_if(baked.attributes.begin(), baked.attributes.end(),
                                       [](const VertexAttribute& a) { return a.semantic == 0; });
    if (position != baked.attributes.end() && position->format == 0 && position->components >= 3 &&
        !baked.indices32.empty()) {
        // The vertex streams lie one after another, each holding all its vertices. With 100
        // vertices, a stream 0 of stride 12 and the position in slot 1, the position stream starts
        // at byte 1200.
        uint64_t streamStart = 0;
        for (uint32_t s = 0; s < position->slot; ++s)
            streamStart += uint64_t(VertexLayout::StreamStride(list, s)) * baked.vertexCount;
        const uint32_t stride = VertexLayout::StreamStride(list, position->slot);
        // One past the last position byte read: the start of the last vertex plus three 4-byte
        // floats. For start 0, offset 0, stride 32 and 3 vertices this is 64 + 12 = 76. With no
        // vertices the subtraction wraps, which is why the count is tested first below.
        const uint64_t last = streamStart + position->offset + uint64_t(stride) * (baked.vertexCount - 1) + 12;
        // A record whose bytes do not hold its vertices gets no meshlets (its image will
        // not read back either).
        if (baked.vertexCount > 0 && last <= baked.vertexBytes.size()) {
            const float* positions =
                reinterpret_cast<const float*>(baked.vertexBytes.data() + streamStart + position->offset);
            if (!Graphics::MeshletBuilder::Build(positions, stride, baked.vertexCount, baked.indices32.data(),
                                                 uint32_t(baked.indices32.size()), mesh.meshlets))
                LogLine::BeginWarn() << "writeCookedQvmesh: meshlet build declined for " << sourcePath
                                     << " -- cooking without cluster payload.";
        }
    }
    mesh.attributes = baked.attributes;
    mesh.indexFormat = baked.indexFormat;
    mesh.vertexCount = baked.vertexCount;
    // The count comes from the 32-bit list whatever the index width, so that list must be filled
    // for 8-bit and 16-bit meshes too.
    mesh.indexCount = uint32_t(baked.indices32.size());
    std::copy(baked.bounds.min, baked.bounds.min + 3, mesh.bounds);
    std::copy(baked.bounds.max, baked.bounds.max + 3, mesh.bounds + 3);
    // Only a pointer is kept; baked has to stay alive and unchanged until WriteFile returns. The
    // same holds for the index bytes, which is why narrow is declared outside the branches.
    mesh.vertexBytes = baked.vertexBytes.data();
    mesh.vbBytes = uint32_t(baked.vertexBytes.size());
    // Index bytes in the record's width; 8-bit indices are narrowed from the u32 list so
    // that the image's size agrees with its width.
    std::vector<uint8_t> narrow;
    if (baked.indexFormat == 2) {
        mesh.indexBytes = reinterpret_cast<const uint8_t*>(baked.indices16.data());
        mesh.ibBytes = uint32_t(baked.indices16.size() * 2);
    } else if (baked.indexFormat == 1) {
        // Narrowing keeps the low byte alone, so a record of this width must hold no index above
        // 255; 300 would become 44.
        narrow.assign(baked.indices32.begin(), baked.indices32.end());
        mesh.indexBytes = narrow.data();
        mesh.ibBytes = uint32_t(narrow.size());
    } else {
        mesh.indexBytes = reinterpret_cast<const uint8_t*>(baked.indices32.data());
        mesh.ibBytes = uint32_t(baked.indices32.size() * 4);
    }
    return QvMesh::WriteFile(outputPath, mesh);
}

bool writeCookedQvtex(const std::string& sourcePath, const std::string& outputPath, bool srgb) {
    // The engine's decode: JPEG through TurboJPEG, the rest through stb_image, so that a
    // damaged JPEG source cannot have the cook read out of bounds.
    Graphics::DecodedImage image;
    if (!image.DecodeFile(sourcePath)) {
        const char* reason = stbi_failure_reason();
        LogLine::BeginWarn() << "writeCookedQvtex: not cooking " << sourcePath
                             << " -- decode failed: " << (reason ? reason : "not a decodable image");
        return false;
    }
    const uint32_t w = image.Width(), h = image.Height();
    // The upper limit is checked before the casts to uint16_t below, where a width of 65536 would
    // turn into 0.
    if (w < 1 || w > 65535 || h < 1 || h > 65535) {
        LogLine::BeginWarn() << "writeCookedQvtex: not cooking " << sourcePath << " -- dimensions " << w << "x" << h
                             << " exceed the u16 header fields";
        return false;
    }
    const std::vector<std::vector<uint8_t>> chain = Graphics::BuildMipChain(image.Pixels(), w, h, srgb);
    QvTex tex;
    tex.width = uint16_t(w);
    tex.height = uint16_t(h);
    tex.sRGB = srgb;
    // Each entry points at a level inside chain, which therefore has to outlive the write.
    for (const std::vector<uint8_t>& level : chain) tex.mips.push_back({level.data(), uint32_t(level.size())});
    return QvTex::WriteFile(outputPath, tex);
}

namespace Assets::AssetsRepository {

// The name without an extension is the raw copy of a source; the two cooked names append theirs to
// it, so all the forms of one asset share a stem.
std::string LibraryPathFor(uint64_t uuid) { return (std::filesystem::path(kLibraryDir) / FormatHex64(uuid)).string(); }
std::string CookedMeshPath(uint64_t uuid) { return LibraryPathFor(uuid) + ".qvmesh"; }
std::string CookedTexturePath(uint64_t uuid) { return LibraryPathFor(uuid) + ".qvtex"; }

std::unique_ptr<Graphics::Mesh> ReadCookedMesh(const std::string& path, uint64_t& uuidOut) {
    const std::string sidecarPath = path + ".mt";
    SidecarTree tree;
    if (std::filesystem::exists(sidecarPath)) tree = Sidecar::Parse(readTextFile(sidecarPath));
    const std::string uuidText = tree.Child("uuid").value;
    const uint64_t uuid = uuidText.empty() ? RandomU64() : ParseHexU64(uuidText);
    // Set before the load is tried, so the caller gets the uuid even when null is returned.
    uuidOut = uuid;
    auto mesh = std::make_unique<Graphics::Mesh>();
    std::string error;
    if (!mesh->LoadCookedFile(path, error)) {
        LogLine::BeginError() << "Get<Mesh>('" << path << "'): cooked mesh asset failed to load (" << error
                              << ") -- refusing to hand back an empty mesh";
        mesh->Reset();
        return nullptr;
    }
    mesh->uuid = uuid;
    createDirectoriesLogged(kLibraryDir);
    const std::filesystem::path copy(CookedMeshPath(uuid));
    // The uuid and stamp reach the sidecar only once the copy exists. Without that write a file
    // lacking a uuid would get another random one on its next load. A failed copy does not fail
    // the load: the mesh was read from the given path.
    if (copyFileLogged(path, copy.parent_path().string(), copy.filename().string())) {
        if (uuidText.empty()) tree.Child("uuid").value = FormatHex64(uuid);
        StampAndWrite(tree, sidecarPath, path, "", kMeshCookVersion);
    }
    return mesh;
}

// Mode matters differently on each side: 1 changes the line only for a file that exists, 2 only
// for one that does not. A missing file with mode 0 or 1 is an ERROR. The function only logs, so
// the caller goes on either way.
void ResolveSourceResidency(const std::string& sourcePath, const std::string& uuidText, int mode,
                            const std::string& note) {
    const std::string tail = sourcePath + " [" + FormatHex64(ParseHexU64(uuidText)) + "]";
    if (std::filesystem::exists(sourcePath)) {
        if (mode == 1)
            LogLine::BeginInfo() << note << ": " << tail;
        else
            LogLine::BeginWarn() << "Recreating asset from source, no library copy was loaded: " << tail;
    } else if (mode == 2) {
        LogLine::BeginInfo() << "Asset source is not resident, the loader will stream it: " << tail;
    } else {
        LogLine::BeginError() << "Asset source file is missing, so this asset cannot load: " << tail;
    }
}

bool CookTextureToLibrary(uint64_t uuid, const std::string& sourcePath) {
    const std::string sidecarPath = sourcePath + ".mt";
    SidecarTree tree = SidecarOrNew(sidecarPath, uuid);
    // The sidecar is read before the cook because its colour space decides how the mip chain is
    // built. It also goes into the salt, so that switching between linear and sRGB counts as a
    // change although the image file stays the same.
    const bool linear = IsLinearColorSpace(tree);
    createDirectoriesLogged(kLibraryDir);
    if (!writeCookedQvtex(sourcePath, CookedTexturePath(uuid), !linear)) return false;
    StampAndWrite(tree, sidecarPath, sourcePath, linear ? "qvtex1;linear" : "qvtex1", kTextureCookVersion);
    return true;
}

bool CookMeshToLibrary(uint64_t uuid, const std::string& sourcePath, const std::vector<VertexAttribute>* layout,
                       const VertexLayoutOverride* override) {
    createDirectoriesLogged(kLibraryDir);
    if (!writeCookedQvmesh(sourcePath, layout, override, CookedMeshPath(uuid))) return false;
    const std::string sidecarPath = sourcePath + ".mt";
    SidecarTree tree = SidecarOrNew(sidecarPath, uuid);
    // The salt is made from the same layout and recipe that were baked. MeshSettings::Salt builds
    // it the same way for the freshness check; if the two differed, a good cook would look stale.
    StampAndWrite(tree, sidecarPath, sourcePath, MeshCookSalt(layout, override), kMeshCookVersion);
    return true;
}

}  // namespace Assets::AssetsRepository
}  // namespace Oskeldar::Quorvane
