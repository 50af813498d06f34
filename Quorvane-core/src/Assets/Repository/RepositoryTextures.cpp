/*
 * Textures are handed out by uuid or by path and registered once loaded. A uuid ask goes through
 * the records, a fresh cooked copy, the catalogued source and the raw library copy, in that order.
 * A path ask loads the source with the uuid and colour space of its sidecar, registers it, and
 * then cooks it to the library. The uuid lookup passes viaUuid as false to the path lookup, since
 * otherwise each would call the other without end.
 */
#include "CatalogueTextures.h"

#include "Cooking.h"
#include "RecordSteps.h"
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Sidecar.h"
#include "Assets/VertexLayoutText.h"
#include "graphics/Textures/Texture.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

#include <filesystem>
#include <memory>

namespace Oskeldar::Quorvane::Assets::AssetsRepository {
namespace {

namespace Catalogue = ::Oskeldar::Quorvane::AssetsRepository;

bool TexturesExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

// The flag and the pointer are separate answers: a record under the uuid ends the search in Get
// even if the pointer comes back null, so no second object is loaded for a uuid already taken.
Graphics::Texture* Held(uint64_t uuid, bool& found) {
    const auto it = Records().find(uuid);
    found = it != Records().end();
    return found ? static_cast<Graphics::Texture*>(OfType(it->second, AssetType::Texture)) : nullptr;
}

// The cooked copy when its stamp matches the source and the colour space; null (a WARN
// when the current copy does not read) otherwise.
Graphics::Texture* FromCookedCopy(uint64_t uuid, const std::string& source) {
    const std::string cooked = CookedTexturePath(uuid);
    // The colour space is part of the salt, so a copy cooked under "qvtex1" stops counting as
    // fresh once the catalogue calls the texture linear, and the lookup moves on to the source.
    const char* salt = Catalogue::TextureIsLinear(uuid) ? "qvtex1;linear" : "qvtex1";
    if (!AssetCooking::IsCookedFresh(cooked, source + ".mt", source, salt, 1)) return nullptr;
    auto texture = std::make_unique<Graphics::Texture>();
    std::string reason;
    if (!texture->LoadCookedFile(cooked, reason)) {
        LogWarn("Get<Texture>(uuid=" + FormatHex64(uuid) + "): cooked artifact failed to load (" + reason +
                "); falling back to source.");
        return nullptr;
    }
    texture->id = uuid;
    Graphics::Texture* out = texture.release();
    Register({{}, cooked, AssetType::Texture, uuid, out}, nullptr);
    return out;
}

}  // namespace

template <> Graphics::Texture* Get<Graphics::Texture>(uint64_t uuid) {
    bool found = false;
    if (Graphics::Texture* held = Held(uuid, found); found) return held;
    std::string source;
    const bool catalogued = Catalogue::TryResolvePath(uuid, source);
    if (catalogued) {
        if (Graphics::Texture* cooked = FromCookedCopy(uuid, source)) return cooked;
        if (TexturesExists(source)) return LoadTextureFromPath(source, false);
    }
    const std::string raw = LibraryPathFor(uuid);
    if (TexturesExists(raw)) {
        Graphics::Texture* texture =
            Graphics::TextureWithId(raw, uuid, Catalogue::TextureIsLinear(uuid) ? 0 : 1).release();
        Register({{}, raw, AssetType::Texture, uuid, texture}, nullptr);
        return texture;
    }
    // Neither file exists by now: a catalogued uuid still goes to the path load and gets whatever
    // that makes, while an uncatalogued one is reported as invalid.
    if (catalogued) return LoadTextureFromPath(source, false);
    LogWarn("Invalid asset UUID " + FormatHex64(uuid));
    return nullptr;
}

Graphics::Texture* LoadTextureFromPath(const std::string& path, bool viaUuid) {
    if (const auto it = RecordsByPath().find(path); it != RecordsByPath().end())
        return static_cast<Graphics::Texture*>(OfType(it->second, AssetType::Texture));
    const std::string sidecar = path + ".mt";
    const bool hasSidecar = TexturesExists(sidecar);
    std::unique_ptr<Graphics::Texture> made;
    if (hasSidecar) {
        const SidecarTree tree = Sidecar::ReadFile(sidecar);
        const std::string uuidText = Sidecar::GetValue(tree, "uuid");
        const uint64_t uuid = ParseHexU64(uuidText);
        // A sidecar without uuid text names no one asset: uuid 0 would hand out whichever
        // other uuid-less texture came first.
        if (viaUuid && !uuidText.empty()) {
            if (Graphics::Texture* byUuid = Get<Graphics::Texture>(uuid)) {
                // Get may have registered the texture from a cooked or raw copy, whose record has
                // no source path; the entry added here lets the next ask by path end at the first
                // lookup.
                if (const auto it = Records().find(uuid); it != Records().end()) RecordsByPath().emplace(path, it->second);
                return byUuid;
            }
        }
        ResolveSourceResidency(path, uuidText, 0, "");
        // TextureWithId takes 0 for linear and 1 otherwise. The sidecar just read decides here,
        // while the raw copy in Get goes by the catalogue.
        made = Graphics::TextureWithId(path, uuid, IsLinearColorSpace(tree) ? 0 : 1);
    } else {
        made = std::make_unique<Graphics::Texture>(path);
    }
    Graphics::Texture* texture = made.release();
    const uint64_t id = texture->id;
    const AssetRecord record{path, LibraryPathFor(id), AssetType::Texture, id, texture};
    Register(record, &path);
    if (!hasSidecar) WriteUuidSidecar(path, record);
    // Without a cooked copy the raw one lets a later run find the image when the source
    // has gone.
    if (!CookTextureToLibrary(id, path)) copyFileLogged(path, kLibraryDir, FormatHex64(id));
    return texture;
}

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
