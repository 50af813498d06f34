/*
 * Finds or builds the mesh of a uuid or path and keeps one registered object for it. A uuid
 * request tries the records, a fresh cooked image, the source file and then the raw library copy;
 * a path request tries the path table, then the sidecar's uuid if asked to, then the source. A
 * source load also registers the mesh, writes a missing sidecar, imports materials and cooks into
 * the library, so the next run can take the shorter road. Meshes for higher levels of detail live
 * in a table of their own, outside the records.
 */
#include "RepositoryMeshes.h"

#include "Cooking.h"
#include "RecordSteps.h"
#include "RuntimeMeshes.h"
#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Sidecar.h"
#include "Assets/TakeClips.h"
#include "Assets/VertexLayoutText.h"
#include "graphics/Mesh/Mesh.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Import/Model/ImportedModel.h"
#include "Import/Model/MeshMaterialImport.h"

#include <filesystem>
#include <new>
#include <sstream>

namespace Oskeldar::Quorvane::Assets::AssetsRepository {
namespace {

namespace Catalogue = ::Oskeldar::Quorvane::AssetsRepository;
using Graphics::Mesh;
using Graphics::VertexAttribute;
using Graphics::VertexLayoutOverride;


// The error_code overload does not throw for file system errors; a path that cannot be examined
// counts as missing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) && !ec;
}

bool HasComponentSource(const VertexLayoutOverride& recipe) {
    for (const Graphics::ComponentBinding& b : recipe.bindings)
        if (b.kind == 1) return true;
    return false;
}

// The model sidecar's vertex layout list and pack recipe (a preset's, when the sidecar
// names one by uuid that has attributes).
struct MeshSettings {
    bool sidecar = false;
    std::string uuidText;
    std::vector<VertexAttribute> layout;
    VertexLayoutOverride recipe;
    // Says whether the recipe applies. When false, Recipe() gives null even though a recipe was
    // parsed, and only the layout list can shape the mesh.
    bool authored = false;

    // Layout and Recipe return pointers into this object, so it must outlive their use. Null means
    // that nothing was asked for.
    const std::vector<VertexAttribute>* Layout() const { return layout.empty() ? nullptr : &layout; }
    const VertexLayoutOverride* Recipe() const { return authored ? &recipe : nullptr; }
    std::string Salt() const { return MeshCookSalt(Layout(), Recipe()); }
};

MeshSettings ReadMeshSettings(const std::string& source) {
    MeshSettings s;
    const std::string sidecar = source + ".mt";
    s.sidecar = Exists(sidecar);
    if (!s.sidecar) return s;
    const SidecarTree tree = Sidecar::ReadFile(sidecar);
    s.uuidText = Sidecar::GetValue(tree, "uuid");
    s.layout = ReadVertexLayout(tree);
    s.recipe = VertexLayoutOverride::Parse(tree);
    const std::string preset = Sidecar::GetValue(tree, "importPreset");
    std::string presetPath;
    // A preset counts only if its uuid resolves, it loads and it has attributes; it then replaces
    // the sidecar's recipe as a whole. Otherwise the sidecar's own recipe stays.
    if (!preset.empty() && Catalogue::TryResolvePath(ParseHexU64(preset), presetPath)) {
        const ImportPreset* p = GetImportPresetByPath(presetPath);
        if (p && !p->vertexLayout.attributes.empty()) {
            s.recipe = p->vertexLayout;
            s.authored = true;
        }
    }
    if (!s.authored) s.authored = HasComponentSource(s.recipe) || s.recipe.normalizePositionToBounds;
    return s;
}

// In the 64-byte aligned storage the teardown frees.
template <typename... Args> Mesh* NewMesh(Args&&... args) {
    // Placement new does not free its storage when the constructor throws, hence the catch block,
    // which must release it with the same alignment.
    void* storage = ::operator new(sizeof(Mesh), std::align_val_t{alignof(Mesh)});
    try {
        return new (storage) Mesh(std::forward<Args>(args)...);
    } catch (...) {
        ::operator delete(storage, std::align_val_t{alignof(Mesh)});
        throw;
    }
}

// Stream output keeps the text short: 1 prints as "1", where std::to_string would give "1.000000".
std::string FloatText(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// The raw library copy holds the bytes only: say what the sidecar asked for that it lacks.
void WarnRawCopyLosses(uint64_t uuid, const std::string& source) {
    const std::string hex = FormatHex64(uuid);
    if (Exists(source + ".mt")) {
        const ImportSettings is = ImportSettings::ReadImportPreset(source);
        const auto& sc = is.importScale;
        if (sc[0] != 1.0f || sc[1] != 1.0f || sc[2] != 1.0f || !is.importUseSourceUnits || is.importWeld != 0 ||
            !is.importNarrowIndices)
            LogWarn("AssetsRepository: mesh " + hex + " loaded from the lib source-blob copy because its source '" +
                    source + "' is missing. That copy has no `.mt`, so the authored import settings (scale " +
                    FloatText(sc[0]) + "," + FloatText(sc[1]) + "," + FloatText(sc[2]) +
                    ") were NOT applied. Restore the source file or re-cook to get them back.");
        const VertexLayoutOverride recipe = VertexLayoutOverride::Parse(Sidecar::ReadFile(source + ".mt"));
        if (HasComponentSource(recipe) || recipe.normalizePositionToBounds)
            LogWarn("AssetsRepository: mesh " + hex + " authored a vertex-pack recipe, but its source '" + source +
                    "' is missing, so the recipe CANNOT be re-applied to the lib source-blob copy. Its "
                    "cross-channel packing is not in effect.");
    }
    const auto& overrides = Catalogue::VertexLayoutOverrides();
    if (const auto it = overrides.find(uuid); it != overrides.end() && !it->second.empty())
        LogWarn("Get<Mesh>(uuid=" + hex + "): .mt declares vertexLayout override but source .obj '" + source +
                "' is missing. Loaded mesh will use the lib-binary's canonical layout.");
}

std::unordered_map<uint64_t, Mesh*>& LodTable() {
    static std::unordered_map<uint64_t, Mesh*> table;
    return table;
}

}  // namespace

// Returns null for a uuid held under another type, without trying to load it as a mesh.
template <> Mesh* Get<Mesh>(uint64_t uuid) {
    if (const auto it = Records().find(uuid); it != Records().end())
        return static_cast<Mesh*>(OfType(it->second, AssetType::Mesh));
    std::string source;
    const bool catalogued = Catalogue::TryResolvePath(uuid, source);
    if (catalogued) {
        const MeshSettings settings = ReadMeshSettings(source);
        const std::string cooked = CookedMeshPath(uuid);
        // Checked with the settings as they are now, so an edited layout or recipe makes an older
        // cook stale and sends the load on to the source.
        if (AssetCooking::IsCookedFresh(cooked, source + ".mt", source, settings.Salt(), kMeshCookVersion)) {
            Mesh* mesh = NewMesh();
            std::string reason;
            if (mesh->LoadCookedFile(cooked, reason)) {
                mesh->uuid = uuid;
                // Registered by uuid alone, with no asset path; LoadMeshFromSource adds the path
                // entry when it came through the uuid.
                Register({{}, cooked, AssetType::Mesh, uuid, mesh}, nullptr);
                // The cook holds the geometry only: a primary material deleted since comes back.
                if (Import::MeshMaterialImport::ImportedMaterialGone(source) && Exists(source))
                    Import::MeshMaterialImport::Run(source);
                return mesh;
            }
            LogWarn("Get<Mesh>(uuid=" + FormatHex64(uuid) + "): cooked artifact failed to load (" + reason +
                    "); falling back to source.");
            // This mesh was not registered yet, so nothing else holds it and it has to be deleted
            // here.
            Detail::DeleteMesh(mesh);
        }
        // The false is essential: with true, the loader would ask Get for the same uuid, find no
        // record yet and come back here without end.
        if (Exists(source)) return LoadMeshFromSource(source, false);
    }
    const std::string raw = LibraryPathFor(uuid);
    if (Exists(raw)) {
        Mesh* mesh = NewMesh(raw, uuid, 0);
        Register({{}, raw, AssetType::Mesh, uuid, mesh}, nullptr);
        // The takes are matched with the catalogued model path, as the mesh itself was read from
        // the library name.
        if (mesh->takes && catalogued) ClipUuidsForTakes(mesh, source);
        if (catalogued) WarnRawCopyLosses(uuid, source);
        return mesh;
    }
    // Reached when neither the source nor a raw copy was found. The source loader still runs and,
    // if there is a sidecar, logs how the source stands.
    if (catalogued) return LoadMeshFromSource(source, false);
    LogWarn("Invalid asset UUID " + FormatHex64(uuid));
    return nullptr;
}

Mesh* LoadMeshFromSource(const std::string& path, bool viaUuid) {
    if (const auto it = RecordsByPath().find(path); it != RecordsByPath().end())
        return static_cast<Mesh*>(OfType(it->second, AssetType::Mesh));
    if (IsCookedMeshPath(path)) {
        uint64_t uuid = RandomU64();
        std::unique_ptr<Mesh> read = ReadCookedMesh(path, uuid);
        if (!read) return nullptr;
        // Two cooked files can carry the same uuid. The mesh registered first wins: the new one is
        // dropped and the path becomes another key to the held object. If the uuid belongs to
        // another type, the result is null and the path is not entered.
        const auto held = Records().find(uuid);
        if (held == Records().end()) {
            Mesh* mesh = read.release();
            Register({path, CookedMeshPath(uuid), AssetType::Mesh, uuid, mesh}, &path);
            return mesh;
        }
        read.reset();
        if (held->second.type != AssetType::Mesh) return nullptr;
        RecordsByPath().emplace(path, held->second);
        return static_cast<Mesh*>(held->second.object);
    }
    const MeshSettings settings = ReadMeshSettings(path);
    const uint64_t sidecarUuid = ParseHexU64(settings.uuidText);
    // A sidecar without uuid text names no one asset.
    if (settings.sidecar && viaUuid && !settings.uuidText.empty()) {
        if (Mesh* mesh = Get<Mesh>(sidecarUuid)) {
            // The mesh may have come from the raw copy, which lacks the sidecar's packing, so
            // without a fresh cook the recipe or, failing that, the layout is applied to it from
            // the source.
            if (!AssetCooking::IsCookedFresh(CookedMeshPath(sidecarUuid), path + ".mt", path, settings.Salt(),
                                             kMeshCookVersion)) {
                if (settings.authored)
                    (void)mesh->PackByRecipe(path, settings.recipe);
                else if (!settings.layout.empty())
                    (void)mesh->PackByLayout(path, settings.layout);
            }
            if (const auto it = Records().find(sidecarUuid); it != Records().end())
                RecordsByPath().emplace(path, it->second);
            return mesh;
        }
    }
    Mesh* mesh = nullptr;
    if (settings.sidecar) {
        ResolveSourceResidency(path, settings.uuidText, 0, "");
        if (settings.authored)
            mesh = NewMesh(path, sidecarUuid, settings.recipe);
        else if (!settings.layout.empty())
            mesh = NewMesh(path, sidecarUuid, settings.layout);
        else
            mesh = NewMesh(path, sidecarUuid, 0);
    } else {
        mesh = NewMesh(path);
    }
    // Read back from the mesh, because without a sidecar no uuid was passed to its constructor.
    const uint64_t uuid = mesh->uuid;
    const AssetRecord record{path, LibraryPathFor(uuid), AssetType::Mesh, uuid, mesh};
    // Registered before the steps below, so that a lookup of this uuid or path during them finds
    // this mesh instead of loading a second one. The sidecar comes before the cook, which adds its
    // stamp to it.
    Register(record, &path);
    if (!settings.sidecar) WriteUuidSidecar(path, record);
    ClipUuidsForTakes(mesh, path);
    // A model that gave no geometry has nothing to cook and no materials to take: each would
    // read the file again for the same refusal.
    if (mesh->VertexCount() > 0) {
        Import::MeshMaterialImport::Run(path);
        if (CookMeshToLibrary(uuid, path, settings.Layout(), settings.Recipe())) return mesh;
    }
    // The fallback when there is no geometry or the cook failed: the source bytes under the bare
    // hex name, where Get and GetLodMesh look for the raw copy.
    copyFileLogged(path, kLibraryDir, FormatHex64(uuid));
    return mesh;
}

Mesh* GetLodMesh(uint64_t uuid, int lod) {
    if (lod <= 0) return Get<Mesh>(uuid);
    // The level is mixed into the top byte: uuid 0x12 at level 2 gives 0x0200000000000012. Levels
    // 1 to 255 give distinct keys for one uuid.
    const uint64_t key = uuid ^ (uint64_t(int64_t(lod)) << 56);
    if (const auto it = LodTable().find(key); it != LodTable().end()) return it->second;
    // The raw library copy is preferred to the catalogued source. Failure stores nothing, so a
    // later call looks again.
    std::string source = LibraryPathFor(uuid);
    if (!Exists(source)) source = Catalogue::CataloguePathOf(uuid);
    if (source.empty() || !Exists(source)) {
        LogWarn("GetLodMesh: no source for uuid " + FormatHex64(uuid) + " lod " + std::to_string(lod));
        return nullptr;
    }
    Mesh* mesh = NewMesh(source, uuid, lod);
    LodTable().emplace(key, mesh);
    return mesh;
}

const std::unordered_map<uint64_t, Mesh*>& LodMeshes() { return LodTable(); }

void ClipUuidsForTakes(Mesh* mesh, const std::string& sourcePath) {
    // Does nothing for a null mesh or one without takes, so callers need not check first.
    if (mesh && mesh->takes) Catalogue::ClipUuidsForTakeList(*mesh->takes, mesh->uuid, sourcePath);
}

namespace Detail {
void ReleaseLodMeshes() {
    // The table owns these meshes; pointers from GetLodMesh end here, and clearing the table keeps
    // later calls from returning them.
    for (auto& [key, mesh] : LodTable()) DeleteMesh(mesh);
    LodTable().clear();
}
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Assets::AssetsRepository
