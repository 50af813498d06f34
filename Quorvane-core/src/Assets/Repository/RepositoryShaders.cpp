/*
 * Shaders are handed out by uuid or by path, and each one loaded is registered so that a later ask
 * gets the same object. A uuid ask tries the records, the catalogued source and then the raw
 * library copy. A path ask takes the uuid from the sidecar, loads the source, and afterwards
 * writes whichever of the sidecar and the library copy is absent. The two lookups call each other,
 * and viaUuid decides whether the path lookup may go back to the uuid one.
 */
#include "AssetsRepository.h"

#include "Cooking.h"
#include "RecordSteps.h"
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/Sidecar.h"
#include "graphics/ShaderAsset.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"

#include <filesystem>
#include <memory>

namespace Oskeldar::Quorvane::Assets::AssetsRepository {
namespace {

bool ShadersExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

}  // namespace

template <> Shader* Get<Shader>(uint64_t uuid) {
    if (const auto it = Records().find(uuid); it != Records().end())
        return static_cast<Shader*>(OfType(it->second, AssetType::Shader));
    std::string source;
    // False keeps the path lookup from asking for this uuid again: it has no record yet, so the
    // two calls would go round without end.
    if (::Oskeldar::Quorvane::AssetsRepository::TryResolvePath(uuid, source)) return GetShaderByPath(source, false);
    const std::string raw = LibraryPathFor(uuid);
    if (ShadersExists(raw)) {
        Shader* shader = Shader::FromSourceWithUuid(raw, uuid).release();
        Register({{}, raw, AssetType::Shader, uuid, shader}, nullptr);
        return shader;
    }
    LogWarn("Invalid asset UUID " + FormatHex64(uuid));
    return nullptr;
}

Shader* GetShaderByPath(const std::string& path, bool viaUuid) {
    // Exact letter case: a shader graph's file must not be read as a shader.
    if (std::filesystem::path(path).extension().string() == ".qvshader") {
        LogError("Get<Shader>('" + path + "'): .qvshader assets must load via Get<ShaderGraphAsset>");
        return nullptr;
    }
    if (const auto it = RecordsByPath().find(path); it != RecordsByPath().end())
        return static_cast<Shader*>(OfType(it->second, AssetType::Shader));
    const std::string sidecar = path + ".mt";
    const bool hasSidecar = ShadersExists(sidecar);
    std::unique_ptr<Shader> made;
    if (hasSidecar) {
        const std::string uuidText = Sidecar::GetValue(Sidecar::ReadFile(sidecar), "uuid");
        const uint64_t uuid = ParseHexU64(uuidText);
        // Without uuid text the sidecar names no one asset (uuid 0 is anyone's).
        if (viaUuid && !uuidText.empty()) {
            if (Shader* byUuid = Get<Shader>(uuid)) {
                // The uuid lookup may have loaded the asset from somewhere other than this path,
                // so the path is tied to that record; emplace leaves an entry already there as it
                // is.
                if (const auto it = Records().find(uuid); it != Records().end())
                    RecordsByPath().emplace(path, it->second);
                return byUuid;
            }
        }
        if (viaUuid) ResolveSourceResidency(path, uuidText, 0, "");
        made = Shader::FromSourceWithUuid(path, uuid);
    } else {
        made = Shader::FromSource(path);
    }
    // The uuid is read back from the shader because FromSource, unlike the sidecar branch, is
    // given none.
    Shader* shader = made.release();
    const std::string raw = LibraryPathFor(shader->uuid);
    const AssetRecord record{path, raw, AssetType::Shader, shader->uuid, shader};
    Register(record, &path);
    if (!hasSidecar) WriteUuidSidecar(path, record);
    if (!ShadersExists(raw)) {
        // A project whose first asset is a shader has no library folder yet.
        std::error_code ec;
        std::filesystem::create_directories(kLibraryDir, ec);
        copyFileLogged(path, kLibraryDir, FormatHex64(shader->uuid));
    }
    return shader;
}

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
