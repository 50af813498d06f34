#pragma once
// The repository's own tables: every asset it loaded, by uuid and by the path text a
// caller gave, with the type code that decides how teardown deletes it. This holds the
// textures, shaders, shader graphs, texture arrays, material files, import presets and the meshes and frame
// buffers made at run time. Main thread only; callers never delete what they receive.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace Oskeldar::Quorvane {
struct ImportPreset;
struct MaterialFile;
struct Shader;
struct ShaderGraphAsset;
struct Texture2DArray;
}  // namespace Oskeldar::Quorvane
namespace Oskeldar::Quorvane::Graphics {
struct CubemapTexture;
}

namespace Oskeldar::Quorvane::Assets::AssetsRepository {

// Codes 0, 2, 8, 9, 10 and 15 to 17 are valid but never deleted; above 17 is unknown.
enum class AssetType : uint8_t {
    Texture = 1,
    FrameBuffer = 3,
    Mesh = 4,
    Shader = 5,
    Scene = 6,
    MaterialFile = 7,
    Texture2DArray = 11,
    ShaderGraphAsset = 12,
    ImportPreset = 13,
    AudioClip = 14,
};

struct AssetRecord {
    std::string assetPath;
    std::string libraryPath;
    AssetType type = AssetType(0);
    uint64_t uuid = 0;
    void* object = nullptr;
};

// The first entry under a key stays.
std::unordered_map<uint64_t, AssetRecord>& Records();
std::unordered_map<std::string, AssetRecord>& RecordsByPath();

template <typename T> T* Get(uint64_t uuid);

// For the types whose objects are made in layers above this one (audio clips):
// the held object of the uuid when it has this type (a WARN and null for another type;
// found says whether records holds the uuid at all);
void* HeldObject(uint64_t uuid, AssetType type, bool& found);
// the road of the loaders that always look the sidecar's uuid up: reuse by path, adopt the
// uuid's record, else make(uuid, its text; a fresh one without sidecar), register and give
// a file without sidecar its sidecar;
void* LoadOnceByPath(const std::string& path, AssetType type,
                     const std::function<void*(uint64_t uuid, const std::string& uuidText)>& make);
// how Deconstruct deletes such an object, and what it resets once the tables are empty.
void SetTypeTeardown(AssetType type, void (*deleteObject)(void*), void (*afterClear)());
// From the library's raw copy, else the catalogued manifest; "Invalid asset UUID HEX"
// and null otherwise (nothing registered).
template <> Texture2DArray* Get<Texture2DArray>(uint64_t uuid);

// The catalogued source, else the library's raw copy; "Invalid asset UUID HEX" otherwise.
template <> Shader* Get<Shader>(uint64_t uuid);
// Null, with an ERROR and nothing kept, for a ".qvshader" path (a shader graph); the raw
// copy in the library is made when missing.
Shader* GetShaderByPath(const std::string& path, bool viaUuid);

// The catalogued ".qvshader" file; "Invalid asset UUID HEX" otherwise (no library copy).
template <> ShaderGraphAsset* Get<ShaderGraphAsset>(uint64_t uuid);
// Registered whether or not the graph parsed (the asset keeps its own diagnostics).
ShaderGraphAsset* LoadShaderGraphAsset(const std::string& path);

Texture2DArray* BuildTexture2DArrayFromManifest(const std::string& path, bool viaUuid);
// A material with the shader "PBRStandard" unless the file names one.
MaterialFile* GetMaterialByPath(const std::string& path);
ImportPreset* GetImportPresetByPath(const std::string& path);

// The single line "uuid:HEX" as the sidecar of the asset path.
void WriteUuidSidecar(const std::string& assetPath, const AssetRecord& record);

// The cube map of six catalogued face uuids, built once and kept for the process (a cube
// whose faces failed stays, without texture); null, nothing kept, for a face uuid 0 or
// one not catalogued.
Graphics::CubemapTexture* GetCubemap(const std::array<uint64_t, 6>& faceUuids);
bool ResolveCubemapFacePaths(const std::array<uint64_t, 6>& faceUuids, std::array<std::string, 6>& paths);

// Deletes every object of the types held here, then empties both tables; the cached cube
// maps lose their GPU objects (they would outlive the device) and keep their entries; the
// level-of-detail meshes are deleted and their table emptied.
void Deconstruct();

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
