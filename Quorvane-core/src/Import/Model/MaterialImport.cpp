// The first-load import of a model's materials and albedo textures into the project.
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Assets/MaterialFile.h"
#include "Assets/Sidecar.h"
#include "Host/Concat.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Import/Model/MeshImport.h"
#include "Import/Model/MeshMaterialImport.h"

namespace Oskeldar::Quorvane::Import {

namespace {

namespace fs = std::filesystem;
using M = MeshMaterialImport;
// Both folders are relative to the working directory, which InsideProjectAssets also uses to find
// the project's "Assets".
const char* const kTextures = "Assets/Textures";
const char* const kMaterials = "Assets/Materials";

// stb parses only the header here, so a pass means the format is recognised, not that the pixels
// were decoded. The size bound keeps the cast to int from overflowing.
bool IsImage(const std::vector<uint8_t>& b) {
    int w = 0, h = 0, c = 0;
    return !b.empty() && b.size() < size_t(INT32_MAX) && stbi_info_from_memory(b.data(), int(b.size()), &w, &h, &c) != 0;
}

// The path lies inside the project's own "Assets" folder once links and ".." are resolved.
bool InsideProjectAssets(const std::string& path) {
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist yet; any other file
    // system error counts as "not inside".
    const fs::path root = fs::weakly_canonical(fs::current_path(ec) / "Assets", ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    const fs::path rel = target.lexically_relative(root);
    // With root /p/Assets, /p/Assets/T/a.png gives "T/a.png" and passes, /p/Other/a.png gives
    // "../Other/a.png" and fails, and the root itself gives "." and fails.
    return !rel.empty() && *rel.begin() != ".." && rel.native() != ".";
}

// "<stem>_2<ext>", "<stem>_3<ext>" ... for the k-th free alternative.
std::string Numbered(const std::string& name, int k) {
    const size_t dot = name.find_last_of('.');
    // A name with no dot, or whose only dot is its first character, gets the number at the end, so
    // ".png" becomes ".png_2".
    if (dot == std::string::npos || dot == 0) return name + "_" + std::to_string(k);
    return name.substr(0, dot) + "_" + std::to_string(k) + name.substr(dot);
}

std::string Hex(uint64_t v) { return FormatHex64(v); }

// The sRGB encoding (IEC 61966-2-1) of a linear channel; material colours are written sRGB
// and decoded at draw time, while glTF states its base colour factor in linear light.
float LinearToSrgb(float v) {
    // Written as a negated test so that NaN also ends up as 0, along with zero and negative input.
    if (!(v > 0.0f)) return 0.0f;
    if (v >= 1.0f) return 1.0f;
    // Linear 0.5 takes the power branch and becomes about 0.735; the straight segment serves only
    // the darkest values.
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

// An empty side yields the other side unchanged, which lets ResolveTexturePath use "" for the
// source folder itself.
std::string M::JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + (a.back() == '/' || a.back() == '\\' ? "" : "/") + b;
}

std::string M::Basename(const std::string& p) {
    // Both separators count on every platform, because a model file may store Windows paths:
    // "C:\art\wood.png" gives "wood.png".
    const size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

bool M::FileExists(const std::string& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string M::MeshBaseName(const std::string& path) {
    const std::string base = Basename(path);
    const size_t dot = base.find_last_of('.');
    // Only the last extension goes, so "rock.lod.fbx" gives "rock.lod".
    return dot == std::string::npos ? base : base.substr(0, dot);
}

// Works byte by byte, so a multi-byte UTF-8 character turns into several underscores before the
// ends are trimmed. "Wood (old)" becomes "Wood__old_" and then "Wood__old".
std::string M::SanitizeName(const std::string& text, const std::string& fallback) {
    std::string s = text;
    for (char& c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) c = '_';
    }
    const size_t a = s.find_first_not_of('_');
    // Empty text and text with no usable character both land here, so the result is empty only if
    // the fallback is.
    if (a == std::string::npos) return fallback;
    const size_t b = s.find_last_not_of('_');
    return s.substr(a, b - a + 1);
}

const char* M::ResolutionName(TextureResolution r) {
    switch (r) {
        case TextureResolution::RawPath: return "raw path";
        case TextureResolution::RelativeToSource: return "relative to source";
        case TextureResolution::BasenameNearSource: return "basename near source";
        default: return "unresolved";
    }
}

std::string M::ExtensionForMime(const std::string& m) {
    if (m == "image/png") return ".png";
    if (m == "image/jpeg" || m == "image/jpg") return ".jpg";
    if (m == "image/bmp") return ".bmp";
    if (m == "image/tga" || m == "image/x-tga" || m == "image/x-targa") return ".tga";
    if (m == "image/gif") return ".gif";
    // An empty result tells ImportEmbeddedImage that the type cannot be imported.
    return {};
}

// Finds the first line that starts with the key and a colon at column zero; an indented key does
// not match. A missing file, a missing key and an empty value all come back as an empty string, so
// callers cannot tell them apart.
std::string SidecarKeyLine::Read(const std::string& sidecarPath, const std::string& key) {
    std::vector<uint8_t> bytes;
    if (!readAssetFile(sidecarPath, bytes)) return {};
    const std::string text(bytes.begin(), bytes.end()), head = key + ":";
    size_t at = 0;
    // `at` may equal the text size but not exceed it, since compare throws when its start lies
    // past the end. At the size itself nothing matches and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, head.size(), head) == 0 && end - at >= head.size()) {
            std::string v = text.substr(at + head.size(), end - at - head.size());
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
            const size_t lead = v.find_first_not_of(' ');
            return lead == std::string::npos ? std::string() : v.substr(lead);
        }
        at = end + 1;
    }
    return {};
}

// A new uuid is only returned, not stored. Without a stored one each call draws another, so the
// caller has to write the text it got.
std::string SidecarKeyLine::ReadUuidOrNew(const std::string& sidecarPath) {
    std::string v = Read(sidecarPath, "uuid");
    return v.empty() ? Hex(RandomU64()) : v;
}

uint64_t M::EnsureSidecarUuid(const std::string& assetPath) {
    const std::string sidecar = assetPath + ".mt";
    // Read once, then both written and parsed below, so the returned number is the one the sidecar
    // holds. An existing uuid is kept, which keeps references to the asset valid.
    const std::string text = SidecarKeyLine::ReadUuidOrNew(sidecar);
    if (!FileExists(sidecar)) {
        writeAssetSidecarFileFromEnv(sidecar, "uuid:" + text + "\n", true);
    } else if (SidecarKeyLine::Read(sidecar, "uuid").empty()) {
        // A sidecar without a uuid gains one, so the uuid the material names resolves.
        std::vector<uint8_t> bytes;
        readAssetFile(sidecar, bytes);
        std::string old(bytes.begin(), bytes.end());
        if (!old.empty() && old.back() != '\n') old += "\n";
        // The uuid line goes in front at column zero, where SidecarKeyLine::Read finds it, and the
        // old lines follow unchanged.
        writeAssetSidecarFileFromEnv(sidecar, "uuid:" + text + "\n" + old, true);
    }
    return ParseHexU64(text);
}

// Tries the most exact clue first and stops at the first existing file: the absolute raw path, the
// relative path, the raw path taken as relative, then the bare file name in usual folders.
std::pair<TextureResolution, std::string> M::ResolveTexturePath(const std::string& raw, const std::string& relative,
                                                                const std::string& folder) {
    if (raw.empty() && relative.empty()) return {TextureResolution::Unresolved, {}};
    const bool absolute = IsAbsolutePath(raw);
    if (absolute && FileExists(raw)) return {TextureResolution::RawPath, raw};
    if (!relative.empty() && FileExists(JoinPath(folder, relative)))
        return {TextureResolution::RelativeToSource, JoinPath(folder, relative)};
    // The comparison with `relative` avoids testing the same path twice.
    if (!raw.empty() && !absolute && raw != relative && FileExists(JoinPath(folder, raw)))
        return {TextureResolution::RelativeToSource, JoinPath(folder, raw)};
    // Raw "C:\art\wood.png" with folder "models/chair" is looked for as models/chair/wood.png,
    // then models/chair/textures/wood.png, and so on down the list.
    const std::string name = Basename(raw.empty() ? relative : raw);
    if (!name.empty()) {
        static const char* const kFolders[] = {"", "textures", "Textures", "tex", "maps", "Maps", "../textures", "../Textures"};
        for (const char* f : kFolders) {
            const std::string p = JoinPath(JoinPath(folder, f), name);
            if (FileExists(p)) return {TextureResolution::BasenameNearSource, p};
        }
    }
    return {TextureResolution::Unresolved, {}};
}

// Stores the bytes as they are, without re-encoding, and sets `assetPath` only on success. It does
// not check whether the name is taken; both callers do that before calling.
bool M::StoreTextureBytes(const std::string& name, const std::vector<uint8_t>& bytes, std::string& assetPath) {
    if (bytes.empty() || !IsImage(bytes)) return false;
    std::error_code ec;
    fs::create_directories(kTextures, ec);
    const std::string path = Concat({kTextures, "/", name});
    if (!writeAssetFile(path, bytes.data(), bytes.size())) return false;
    writeAssetFileMirrored(path);
    assetPath = path;
    return true;
}

bool M::CopyIntoProject(const std::string& resolved, std::string& assetPath) {
    // A texture already inside the project's Assets is used where it lies, so no second copy
    // appears under Assets/Textures.
    if (PathHasAssetsSegment(resolved) && InsideProjectAssets(resolved)) {
        assetPath = resolved;
        return true;
    }
    const std::string name = Basename(resolved);
    std::vector<uint8_t> bytes;
    if (!readAssetFile(resolved, bytes) || bytes.empty() || !IsImage(bytes)) return false;
    // A free name is stored, a taken name with equal bytes is reused, and a taken name with other
    // bytes moves on: if "wood.png" holds another image, "wood_2.png" is tried next. An existing
    // file that cannot be read counts as different.
    for (int k = 1;; ++k) {
        const std::string candidate = k == 1 ? name : Numbered(name, k);
        const std::string target = Concat({kTextures, "/", candidate});
        if (!FileExists(target)) return StoreTextureBytes(candidate, bytes, assetPath);
        std::vector<uint8_t> existing;
        if (readAssetFile(target, existing) && existing == bytes) {
            LogWarn("MeshMaterialImport: '" + target + "' already exists; REUSING it for '" + resolved +
                    "'. If those are different images, the second one is now rendering with the first one's pixels "
                    "-- rename one of them at the source.");
            assetPath = target;
            return true;
        }
    }
}

uint64_t M::ImportEmbeddedImage(const ImportedMaterial& material, const ImportedTextureSlot& slot,
                                const std::string& sourcePath) {
    // The type found in the bytes wins over the one the model file declares, which is used only
    // when the bytes are not recognised.
    std::string type = SniffImageMime(slot.bytes.data(), slot.bytes.size());
    if (type.empty()) type = slot.mime;
    const std::string ext = ExtensionForMime(type);
    const std::string where = "MeshMaterialImport: '" + sourcePath + "' material '" + material.name + "' slot '" + slot.slot + "' ";
    if (ext.empty()) {
        LogWarn(where + "carries an embedded image of type '" + (type.empty() ? "<unrecognised>" : type) +
                "', which this engine cannot decode (stb_image handles png/jpeg/bmp/tga/gif). Re-export that texture in "
                "a supported format; the mesh will import UNTEXTURED.");
        return 0;
    }
    // "chair.fbx" with material "Oak Wood", slot "albedo" and PNG bytes gives
    // "chair_Oak_Wood_albedo.png".
    const std::string name = SanitizeName(MeshBaseName(sourcePath), "Mesh") + "_" + SanitizeName(material.name, "Material") +
                             "_" + SanitizeName(slot.slot, "map") + ext;
    std::string path = Concat({kTextures, "/", name});
    // A file already at this path is used as it stands and the embedded bytes are not written over
    // it.
    if (!FileExists(path) && !StoreTextureBytes(name, slot.bytes, path)) {
        LogWarn(where + "carried " + std::to_string(slot.bytes.size()) +
                " embedded byte(s) but they could not be written to Assets/Textures; the mesh will import UNTEXTURED.");
        return 0;
    }
    const uint64_t uuid = EnsureSidecarUuid(path);
    LogLine::BeginInfo() << "MeshMaterialImport: embedded texture -> '" << path << "' uuid " << Hex(uuid) << " ("
                         << slot.bytes.size() << " B, " << type << ").";
    return uuid;
}

// Returns the texture asset's uuid, or 0 for "no texture". Each failure is logged and the import
// goes on, with WriteMaterial choosing the untextured shader for a 0.
uint64_t M::ImportTexture(const ImportedModel& model, const ImportedMaterial& material, const ImportedTextureSlot& slot,
                          const std::string& sourcePath) {
    const std::string where = "MeshMaterialImport: '" + sourcePath + "' material '" + material.name + "' slot '" + slot.slot + "' ";
    if (slot.source == TextureSource::EmbeddedBytes) {
        if (!slot.bytes.empty()) return ImportEmbeddedImage(material, slot, sourcePath);
        LogWarn(where + "is marked EmbeddedBytes but carries no bytes -- the front-end did not extract the image. UNTEXTURED.");
        return 0;
    }
    const auto [how, resolved] = ResolveTexturePath(slot.rawPath, slot.relativePath, model.sourceDir);
    if (how == TextureResolution::Unresolved) {
        LogWarn(where + "-- texture NOT FOUND. Tried raw '" + slot.rawPath + "', relative '" + slot.relativePath +
                "' and a basename '" + Basename(slot.rawPath.empty() ? slot.relativePath : slot.rawPath) +
                "' search under '" + model.sourceDir + "'. The mesh will import UNTEXTURED.");
        return 0;
    }
    std::string asset;
    if (!CopyIntoProject(resolved, asset)) {
        LogWarn("MeshMaterialImport: resolved '" + resolved + "' (" + ResolutionName(how) +
                ") but could not copy it into Assets/Textures; material '" + material.name + "' stays untextured.");
        return 0;
    }
    const uint64_t uuid = EnsureSidecarUuid(asset);
    LogLine::BeginInfo() << "MeshMaterialImport: texture '" << asset << "' -> uuid " << Hex(uuid) << " ("
                         << ResolutionName(how) << ").";
    return uuid;
}

// Appends one entry to `out` per material, in the order of model.materials. Run depends on that
// order when it uses a submesh's materialIndex as an index into the list.
size_t M::WriteMaterial(const ImportedModel& model, const std::string& sourcePath,
                        std::vector<std::pair<std::string, uint64_t>>& out) {
    if (model.materials.empty()) return 0;
    std::error_code ec;
    fs::create_directories(kMaterials, ec);
    const std::string mesh = SanitizeName(MeshBaseName(sourcePath), "Mesh");
    std::set<std::string> written;
    const bool linearColours = MeshImport::DetectFormat(sourcePath.c_str()) == ModelFormat::glTF;
    for (const ImportedMaterial& m : model.materials) {
        uint64_t texture = 0;
        for (const ImportedTextureSlot& s : m.textures) {
            // Only the first albedo slot is imported; the loop ends after it even when its import
            // returned 0, and other slots are ignored.
            if (s.slot != "albedo") continue;
            if (s.uvSet != 0)
                LogWarn("MeshMaterialImport: '" + sourcePath + "' material '" + m.name + "' albedo uses UV set " +
                        std::to_string(s.uvSet) +
                        "; the engine has only UV set 0, so it will be sampled with the WRONG coordinates.");
            texture = ImportTexture(model, m, s, sourcePath);
            break;
        }
        MaterialFile file;
        // The shader follows the import result, not the presence of a slot, so a material whose
        // texture failed still gets its plain tint.
        file.shader = texture ? "PBRStandard" : "SolidColor";
        if (texture) {
            MaterialProperty p;
            p.name = "albedo";
            p.kind = 4;
            p.texture = texture;
            file.properties.push_back(p);
        }
        MaterialProperty tint;
        tint.name = "tint";
        tint.kind = 3;
        for (int k = 0; k < 4; ++k) tint.values[size_t(k)] = m.baseColor[k];
        // Alpha is not a light value, so only the first three channels are converted and the
        // fourth stays as copied above.
        if (linearColours)
            for (int k = 0; k < 3; ++k) tint.values[size_t(k)] = LinearToSrgb(m.baseColor[k]);
        file.properties.push_back(tint);
        // Two materials whose names sanitise alike get their own files.
        const std::string base = Concat({kMaterials, "/", mesh, "_", SanitizeName(m.name, "Material"), ".mat"});
        std::string path = base;
        // `written` holds this call's paths only: "Oak A" and "Oak_A" get separate files, while a
        // file left by an earlier import is written over. Numbering starts from `base` each time,
        // giving _2 and _3 rather than _2_3.
        for (int k = 2; written.count(path); ++k) path = Numbered(base, k);
        written.insert(path);
        file.Save(path);
        writeAssetFileMirrored(path);
        // On a repeated import the sidecar beside the path is still there, so the material keeps
        // its earlier uuid.
        out.emplace_back(m.name, EnsureSidecarUuid(path));
    }
    try {
        // Runs after every material and its sidecar has been handled, so one pass covers them all.
        // A failure here is only logged, and the entries in `out` are still returned.
        AssetsRepository::CatalogueDirectory("Assets");
    } catch (const std::exception& e) {
        LogWarn(std::string("MeshMaterialImport: cataloguing Assets failed: ") + e.what());
    }
    return out.size();
}

// 0 stands for an empty path, a missing sidecar and a missing key alike; Run and
// ImportedMaterialGone read it as "not imported yet".
uint64_t M::ReadImportedMaterialUuid(const std::string& modelPath) {
    if (modelPath.empty()) return 0;
    const std::string v = SidecarKeyLine::Read(modelPath + ".mt", "importedMaterial");
    return v.empty() ? 0 : ParseHexU64(v);
}

bool M::WriteImportedMaterialKey(const std::string& modelPath, uint64_t uuid) {
    const std::string sidecar = modelPath + ".mt";
    const std::string text = FileExists(sidecar) ? readTextFile(sidecar) : std::string();
    // The whole sidecar is parsed and written back, so the new key joins the settings already
    // there instead of replacing them.
    SidecarTree tree = text.empty() ? SidecarTree{} : Sidecar::Parse(text);
    // A model without a uuid gets one in the same write.
    if (!tree.children.count("uuid")) tree.Child("uuid").value = SidecarKeyLine::ReadUuidOrNew(sidecar);
    tree.Child("importedMaterial").value = Hex(uuid);
    return writeAssetSidecarFileFromEnv(sidecar, Sidecar::ToText(tree), true);
}

// True only when a uuid is recorded and it either no longer resolves or resolves to a path with no
// file. A model that was never imported gives false.
bool M::ImportedMaterialGone(const std::string& modelPath) {
    const uint64_t uuid = ReadImportedMaterialUuid(modelPath);
    std::string path;
    return uuid != 0 && !(AssetsRepository::TryResolvePath(uuid, path) && FileExists(path));
}

void M::Run(const std::string& modelPath) {
    if (modelPath.empty()) return;
    // The recorded key marks the import as done, so later runs stop here without loading the
    // model, unless the material has since disappeared.
    if (const uint64_t done = ReadImportedMaterialUuid(modelPath); done != 0) {
        if (!ImportedMaterialGone(modelPath)) return;
        LogLine::BeginInfo() << "MeshMaterialImport: '" << modelPath << "' names material " << Hex(done)
                             << ", which is gone; importing its materials again.";
    }
    ImportedModel model;
    // A model that fails to load or has no materials leaves no key behind, so the next run loads
    // it again.
    if (!MeshImport::LoadSource(modelPath.c_str(), model, 0, nullptr) || model.materials.empty()) return;
    std::vector<std::pair<std::string, uint64_t>> list;
    if (WriteMaterial(model, modelPath, list) == 0) return;
    // The primary material is that of the first submesh. A materialIndex of -1, or one past the
    // list such as 5 with three materials, falls back to entry 0, which exists because the list is
    // not empty here.
    size_t primary = 0;
    if (!model.submeshes.empty() && model.submeshes[0].materialIndex > 0) primary = size_t(model.submeshes[0].materialIndex);
    if (primary >= list.size()) primary = 0;
    // Written last, so an import that ended earlier leaves no mark and is tried again.
    WriteImportedMaterialKey(modelPath, list[primary].second);
    LogLine::BeginInfo() << "MeshMaterialImport: '" << modelPath << "' -> " << list.size() << " material(s); primary '"
                         << list[primary].first << "' uuid " << Hex(list[primary].second) << ".";
}

}  // namespace Oskeldar::Quorvane::Import
