#include "AssetsRepository.h"

#include "Cooking.h"
#include "RecordSteps.h"
#include "RepositoryMeshes.h"
#include "RuntimeMeshes.h"
#include "Texture2DArray.h"
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Sidecar.h"
#include "graphics/ShaderAsset.h"
#include "ShaderGraph/ShaderGraphAsset.h"
#include "graphics/Textures/Cubemap.h"
#include "graphics/Textures/Texture.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Oskeldar::Quorvane::Assets::AssetsRepository {
namespace {

// `found` says whether the key was there at all, whatever its type.
template <typename T> T* ReuseByPath(const std::string& path, AssetType type, bool& found) {
    const auto it = RecordsByPath().find(path);
    found = it != RecordsByPath().end();
    return found ? static_cast<T*>(OfType(it->second, type)) : nullptr;
}

// The uuid's record entered under the path too, when records holds it.
template <typename T> T* Adopt(const std::string& path, uint64_t uuid, AssetType type, bool& found) {
    const auto it = Records().find(uuid);
    found = it != Records().end();
    if (!found) return nullptr;
    T* object = static_cast<T*>(OfType(it->second, type));
    if (object) RecordsByPath().emplace(path, it->second);
    return object;
}

struct SidecarUuid {
    bool exists = false;
    std::string text;  // the uuid key's value; empty without one
    uint64_t uuid = 0;
};

SidecarUuid ReadSidecarUuid(const std::string& path) {
    SidecarUuid s;
    const std::string sidecar = path + ".mt";
    std::error_code ec;
    s.exists = std::filesystem::exists(sidecar, ec) && !ec;
    if (!s.exists) return s;
    s.text = Sidecar::GetValue(Sidecar::ReadFile(sidecar), "uuid");
    s.uuid = ParseHexU64(s.text);
    return s;
}

// The shared road of the loaders that always look the sidecar's uuid up: reuse by path,
// adopt the uuid's record, else make the object, register it and give a sidecar to a
// file that had none. A sidecar without uuid text adopts nothing (its uuid 0 names no
// one asset).
template <typename T, typename Make>
T* LoadSmallAsset(const std::string& path, AssetType type, Make make) {
    bool found = false;
    if (T* reused = ReuseByPath<T>(path, type, found); found) return reused;
    const SidecarUuid side = ReadSidecarUuid(path);
    if (side.exists && !side.text.empty()) {
        if (T* adopted = Adopt<T>(path, side.uuid, type, found); found) return adopted;
    }
    const uint64_t uuid = side.exists ? side.uuid : RandomU64();
    T* object = make(uuid, side.exists ? side.text : FormatHex64(uuid));
    const AssetRecord record{path, {}, type, uuid, object};
    Register(record, &path);
    if (!side.exists) WriteUuidSidecar(path, record);
    return object;
}

struct TypeTeardown {
    void (*deleteObject)(void*) = nullptr;
    void (*afterClear)() = nullptr;
};

std::unordered_map<unsigned, TypeTeardown>& TypeTeardowns() {
    static std::unordered_map<unsigned, TypeTeardown> table;
    return table;
}

// The cache owns its cubes: they stay for the process (holders keep their pointers across
// a teardown, which only takes their GPU objects) and go with it at exit.
struct CubemapEntry {
    std::array<uint64_t, 6> faceUuids;
    std::unique_ptr<Graphics::CubemapTexture> cube;
};

std::unordered_map<uint64_t, std::vector<CubemapEntry>>& CubemapCache() {
    static std::unordered_map<uint64_t, std::vector<CubemapEntry>> cache;
    return cache;
}

uint64_t CubemapKey(const std::array<uint64_t, 6>& faces) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint64_t u : faces) h = (h ^ u) * 0x100000001b3ull;
    return h;
}

}  // namespace

void Register(const AssetRecord& record, const std::string* path) {
    Records().emplace(record.uuid, record);
    if (path) RecordsByPath().emplace(*path, record);
}

void* OfType(const AssetRecord& record, AssetType want) {
    if (record.type == want) return record.object;
    LogWarn("AssetsRepository: asset " + FormatHex64(record.uuid) + " is registered as type " +
            std::to_string(unsigned(record.type)) + ", not " + std::to_string(unsigned(want)) + "; returning nothing");
    return nullptr;
}

std::unordered_map<uint64_t, AssetRecord>& Records() {
    static std::unordered_map<uint64_t, AssetRecord> table;
    return table;
}

std::unordered_map<std::string, AssetRecord>& RecordsByPath() {
    static std::unordered_map<std::string, AssetRecord> table;
    return table;
}

void* HeldObject(uint64_t uuid, AssetType type, bool& found) {
    const auto it = Records().find(uuid);
    found = it != Records().end();
    return found ? OfType(it->second, type) : nullptr;
}

void* LoadOnceByPath(const std::string& path, AssetType type,
                     const std::function<void*(uint64_t uuid, const std::string& uuidText)>& make) {
    return LoadSmallAsset<void>(path, type, make);
}

void SetTypeTeardown(AssetType type, void (*deleteObject)(void*), void (*afterClear)()) {
    TypeTeardowns()[unsigned(type)] = {deleteObject, afterClear};
}

template <> Texture2DArray* Get<Texture2DArray>(uint64_t uuid) {
    if (const auto it = Records().find(uuid); it != Records().end())
        return static_cast<Texture2DArray*>(OfType(it->second, AssetType::Texture2DArray));
    const std::string raw = LibraryPathFor(uuid);
    std::error_code ec;
    if (std::filesystem::exists(raw, ec) && !ec) {
        Texture2DArray* array = Texture2DArray::FromManifestWithUuid(raw, uuid).release();
        Register({{}, raw, AssetType::Texture2DArray, uuid, array}, nullptr);
        return array;
    }
    std::string source;
    if (::Oskeldar::Quorvane::AssetsRepository::TryResolvePath(uuid, source))
        return BuildTexture2DArrayFromManifest(source, false);
    LogWarn("Invalid asset UUID " + FormatHex64(uuid));
    return nullptr;
}

Texture2DArray* BuildTexture2DArrayFromManifest(const std::string& path, bool viaUuid) {
    bool found = false;
    if (Texture2DArray* reused = ReuseByPath<Texture2DArray>(path, AssetType::Texture2DArray, found); found)
        return reused;
    const SidecarUuid side = ReadSidecarUuid(path);
    if (side.exists && viaUuid && !side.text.empty()) {
        if (Get<Texture2DArray>(side.uuid)) {
            if (Texture2DArray* adopted = Adopt<Texture2DArray>(path, side.uuid, AssetType::Texture2DArray, found))
                return adopted;
        }
    }
    std::unique_ptr<Texture2DArray> built;
    if (side.exists) {
        ResolveSourceResidency(path, side.text, 1,
                               "Building Texture2DArray from its source manifest (this type keeps no library copy)");
        built = Texture2DArray::FromManifestWithUuid(path, side.uuid);
    } else {
        built = Texture2DArray::FromManifest(path);
    }
    Texture2DArray* array = built.release();
    const AssetRecord record{path, {}, AssetType::Texture2DArray, array->uuid, array};
    Register(record, &path);
    if (!side.exists) WriteUuidSidecar(path, record);
    return array;
}

template <> ShaderGraphAsset* Get<ShaderGraphAsset>(uint64_t uuid) {
    if (const auto it = Records().find(uuid); it != Records().end())
        return static_cast<ShaderGraphAsset*>(OfType(it->second, AssetType::ShaderGraphAsset));
    std::string source;
    if (::Oskeldar::Quorvane::AssetsRepository::TryResolvePath(uuid, source)) return LoadShaderGraphAsset(source);
    LogWarn("Invalid asset UUID " + FormatHex64(uuid));
    return nullptr;
}

ShaderGraphAsset* LoadShaderGraphAsset(const std::string& path) {
    return LoadSmallAsset<ShaderGraphAsset>(path, AssetType::ShaderGraphAsset, [&](uint64_t uuid, const std::string&) {
        auto* asset = new ShaderGraphAsset();
        (void)asset->LoadFromFile(path);
        asset->uuid = uuid;
        return asset;
    });
}

MaterialFile* GetMaterialByPath(const std::string& path) {
    return LoadSmallAsset<MaterialFile>(path, AssetType::MaterialFile, [&](uint64_t, const std::string&) {
        auto* material = new MaterialFile();
        material->shader = "PBRStandard";
        material->Load(path);
        return material;
    });
}

ImportPreset* GetImportPresetByPath(const std::string& path) {
    return LoadSmallAsset<ImportPreset>(path, AssetType::ImportPreset, [&](uint64_t uuid, const std::string&) {
        auto* preset = new ImportPreset();
        preset->Load(path);
        preset->uuid = uuid;
        return preset;
    });
}

void WriteUuidSidecar(const std::string& assetPath, const AssetRecord& record) {
    SidecarTree tree;
    tree.Child("uuid").value = FormatHex64(record.uuid);
    writeAssetSidecarFileFromEnv(assetPath + ".mt", Sidecar::ToText(tree), true);
}

bool ResolveCubemapFacePaths(const std::array<uint64_t, 6>& faceUuids, std::array<std::string, 6>& paths) {
    for (size_t i = 0; i < 6; ++i) {
        if (faceUuids[i] == 0) return false;
        paths[i] = ::Oskeldar::Quorvane::AssetsRepository::CataloguePathOf(faceUuids[i]);
        if (paths[i].empty()) return false;
    }
    return true;
}

Graphics::CubemapTexture* GetCubemap(const std::array<uint64_t, 6>& faceUuids) {
    std::vector<CubemapEntry>& list = CubemapCache()[CubemapKey(faceUuids)];
    for (const CubemapEntry& e : list)
        if (e.faceUuids == faceUuids) return e.cube.get();
    std::array<std::string, 6> paths;
    if (!ResolveCubemapFacePaths(faceUuids, paths)) return nullptr;
    list.push_back({faceUuids, std::make_unique<Graphics::CubemapTexture>(paths)});
    return list.back().cube.get();
}

void Deconstruct() {
    // Two files whose sidecars share a uuid (none at all among them) share a key of the uuid
    // table, which keeps the first: the later objects are in the path table only, and go
    // from there.
    std::vector<const AssetRecord*> owned;
    std::unordered_set<const void*> seen;
    for (const auto& [key, record] : Records()) {
        owned.push_back(&record);
        seen.insert(record.object);
    }
    for (const auto& [path, record] : RecordsByPath())
        if (seen.insert(record.object).second) owned.push_back(&record);
    for (const AssetRecord* held : owned) {
        const AssetRecord& record = *held;
        if (!record.object) continue;
        const unsigned code = unsigned(record.type);
        switch (record.type) {
            case AssetType::Texture: delete static_cast<Graphics::Texture*>(record.object); break;
            case AssetType::FrameBuffer: Detail::DeleteFrameBuffer(record.object); break;
            case AssetType::Mesh: Detail::DeleteMesh(record.object); break;
            case AssetType::Shader: delete static_cast<Shader*>(record.object); break;
            case AssetType::MaterialFile: delete static_cast<MaterialFile*>(record.object); break;
            case AssetType::Texture2DArray: delete static_cast<Texture2DArray*>(record.object); break;
            case AssetType::ImportPreset: delete static_cast<ImportPreset*>(record.object); break;
            case AssetType::ShaderGraphAsset: delete static_cast<ShaderGraphAsset*>(record.object); break;
            default:
                if (const auto t = TypeTeardowns().find(code); t != TypeTeardowns().end() && t->second.deleteObject)
                    t->second.deleteObject(record.object);
                else if (code > 17)
                    LogError("AssetsRepository::Deconstruct: asset " + FormatHex64(record.uuid) + " has unknown type " +
                             std::to_string(code) + "; its handle is leaked rather than deleted through an unknown type");
                break;
        }
    }
    Records().clear();
    RecordsByPath().clear();
    for (const auto& [code, t] : TypeTeardowns())
        if (t.afterClear) t.afterClear();
    Detail::ForgetSharedMeshes();
    // The cached levels hold GPU buffers too, and the device goes right after this.
    Detail::ReleaseLodMeshes();
    for (auto& [key, list] : CubemapCache())
        for (CubemapEntry& e : list) e.cube->ReleaseGpu();
}

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
