#include "Assets/Catalogue.h"

#include "Assets/Sidecar.h"
#include "Assets/VertexLayoutText.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Host/NumberText.h"
#include "Host/Startup.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace fs = std::filesystem;

namespace Oskeldar::Quorvane::AssetsRepository {
namespace {

std::string& FallbackRootFolder() {
    static std::string folder;
    return folder;
}

std::unordered_map<uint64_t, std::string>& SourcePaths() {
    static std::unordered_map<uint64_t, std::string> table;
    return table;
}
std::unordered_set<uint64_t>& AlwaysIncludedSet() {
    static std::unordered_set<uint64_t> table;
    return table;
}
std::unordered_set<uint64_t>& LinearSet() {
    static std::unordered_set<uint64_t> table;
    return table;
}
std::unordered_map<uint64_t, SpriteSheet>& SpriteSheets() {
    static std::unordered_map<uint64_t, SpriteSheet> table;
    return table;
}
std::unordered_map<uint64_t, std::vector<Graphics::VertexAttribute>>& LayoutOverrides() {
    static std::unordered_map<uint64_t, std::vector<Graphics::VertexAttribute>> table;
    return table;
}
std::unordered_map<uint64_t, AnimImportSettings>& AnimSettings() {
    static std::unordered_map<uint64_t, AnimImportSettings> table;
    return table;
}

// What the walk records of one sidecar besides its source path.
void CatalogueSidecar(const std::string& sidecar, const SidecarTree& tree, uint64_t uuid) {
    if (ReadAlwaysIncludeInBuild(tree)) AlwaysIncludedSet().insert(uuid);
    LinearSet().erase(uuid);
    if (IsLinearColorSpace(tree)) LinearSet().insert(uuid);
    const auto atlas = tree.children.find("atlas");
    SpriteSheet sheet;
    if (atlas != tree.children.end() && ParseAtlasValue(atlas->second.value, sheet)) SpriteSheets()[uuid] = sheet;
    std::vector<Graphics::VertexAttribute> layout = ReadVertexLayout(tree);
    if (!layout.empty()) LayoutOverrides()[uuid] = std::move(layout);
    AnimSettings().erase(uuid);
    std::vector<std::string> warnings;
    AnimImportSettings settings = ReadAnimImportSettings(tree, AnimImportSettings{}, &warnings);
    for (const std::string& w : warnings) LogWarn("animImport: " + sidecar + ": " + w);
    if (settings.DiffersFromDefaults()) AnimSettings()[uuid] = std::move(settings);
}

// The text from the last "." of the file name; "." and ".." have none.
std::string NameExtension(const std::string& name) {
    if (name == "." || name == "..") return {};
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

std::vector<std::string> AssetRootNames(bool allRoots) {
    if (allRoots) return {"Assets", "CoreShaders", "core"};
    return {"CoreShaders"};
}

void SetFallbackRootFolder(const std::string& folder) { FallbackRootFolder() = folder; }

std::string AssetRootPath(const std::string& name) { return AssetFilePath(name); }

std::string AssetFilePath(const std::string& path) {
    const std::string& fallback = FallbackRootFolder();
    std::error_code ec;
    if (fallback.empty() || fs::exists(fs::path(path), ec)) return path;
    return (fs::path(fallback) / path).generic_string();
}

std::string RootedAssetPath(const std::string& path) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0) return path;
    const std::string first = path.substr(0, slash);
    for (const std::string& root : AssetRootNames(true))
        if (root == first) return AssetRootPath(root) + path.substr(slash);
    return path;
}

void ClearCatalogue() {
    SourcePaths().clear();
    AlwaysIncludedSet().clear();
    LinearSet().clear();
    SpriteSheets().clear();
    LayoutOverrides().clear();
    AnimSettings().clear();
}

void CatalogueDirectory(const std::string& root) {
    if (!fs::exists(fs::path(root))) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        LogWarn("Asset path does not exist: " + root + " (cwd: " + cwd.string() + ")");
        return;
    }
    std::vector<std::string> sidecars;
    const fs::path rootPath(root);
    for (fs::recursive_directory_iterator it(rootPath), end; it != end; ++it) {
        if (!it->is_regular_file()) continue;
        if (NameExtension(it->path().filename().string()) != ".mt") continue;
        sidecars.push_back(it->path().generic_string());
    }
    std::sort(sidecars.begin(), sidecars.end());
    for (const std::string& sidecar : sidecars) {
        const std::string source = sidecar.substr(0, sidecar.rfind('.'));
        const SidecarTree tree = Sidecar::Parse(readTextFile(sidecar));
        const uint64_t uuid = ParseHexU64(Sidecar::GetValue(tree, "uuid"));
        SourcePaths()[uuid] = source;
        CatalogueSidecar(sidecar, tree, uuid);
    }
}

// The library folder is made by whatever first writes into it, not by the scan: a run
// that cooks nothing leaves no folder behind in the working directory.
void ScanAssetRoots(bool allRoots) {
    SourcePaths().clear();
    AlwaysIncludedSet().clear();
    LinearSet().clear();
    AnimSettings().clear();
    try {
        for (const std::string& root : AssetRootNames(allRoots)) CatalogueDirectory(AssetRootPath(root));
    } catch (const fs::filesystem_error& e) {
        LogError(std::string("Error: ") + e.what());
    }
}

bool TryResolvePath(uint64_t uuid, std::string& path) {
    const auto it = SourcePaths().find(uuid);
    if (it == SourcePaths().end()) return false;
    path = it->second;
    return true;
}

std::string CataloguePathOf(uint64_t uuid) {
    std::string path;
    TryResolvePath(uuid, path);
    return path;
}

bool IsCatalogued(uint64_t uuid) { return SourcePaths().count(uuid) != 0; }

std::vector<CatalogueEntry> CatalogueEntriesWithExtension(const std::string& extension) {
    std::vector<CatalogueEntry> out;
    for (const auto& [uuid, path] : SourcePaths())
        if (fs::path(path).extension().string() == extension) out.push_back({uuid, path});
    std::sort(out.begin(), out.end(), [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.uuid < b.uuid; });
    return out;
}

bool SpriteSheetOf(uint64_t uuid, SpriteSheet& out) {
    const auto it = SpriteSheets().find(uuid);
    if (it == SpriteSheets().end()) return false;
    out = it->second;
    return true;
}

bool TextureIsLinear(uint64_t uuid) {
    const auto it = SourcePaths().find(uuid);
    if (it != SourcePaths().end()) {
        const std::string sidecar = it->second + ".mt";
        std::error_code ec;
        if (fs::exists(fs::path(sidecar), ec)) return IsLinearColorSpace(Sidecar::Parse(readTextFile(sidecar)));
    }
    return LinearSet().count(uuid) != 0;
}

AnimImportSettings AnimImportSettingsOf(uint64_t uuid) {
    const auto it = AnimSettings().find(uuid);
    return it == AnimSettings().end() ? AnimImportSettings{} : it->second;
}

const std::unordered_set<uint64_t>& AlwaysIncluded() { return AlwaysIncludedSet(); }
const std::unordered_set<uint64_t>& LinearTextures() { return LinearSet(); }
const std::unordered_map<uint64_t, std::vector<Graphics::VertexAttribute>>& VertexLayoutOverrides() {
    return LayoutOverrides();
}

}  // namespace Oskeldar::Quorvane::AssetsRepository

namespace Oskeldar::Quorvane {
namespace {

bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void SkipScanSpace(std::string_view text, size_t& at) {
    while (at < text.size() && IsScanSpace(text[at])) ++at;
}

// "%u": white space, an optional sign, decimal digits. A value past 65535 (or a negative
// one, which %u would wrap) is refused here rather than converted.
bool ScanSheetNumber(std::string_view text, size_t& at, uint16_t& out) {
    SkipScanSpace(text, at);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t first = at;
    uint32_t value = 0;
    bool tooLarge = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (!tooLarge) value = value * 10 + uint32_t(text[at] - '0');
        if (value > 65535) tooLarge = true;
        ++at;
    }
    if (at == first || tooLarge || (negative && value != 0)) return false;
    out = uint16_t(value);
    return true;
}

bool ScanComma(std::string_view text, size_t& at) {
    SkipScanSpace(text, at);
    if (at >= text.size() || text[at] != ',') return false;
    ++at;
    return true;
}

}  // namespace

bool ParseAtlasValue(std::string_view text, SpriteSheet& out) {
    size_t at = 0;
    SpriteSheet sheet;
    if (!ScanSheetNumber(text, at, sheet.columns) || !ScanComma(text, at) || !ScanSheetNumber(text, at, sheet.rows) ||
        !ScanComma(text, at) || !ScanSheetNumber(text, at, sheet.frames) || !ScanComma(text, at))
        return false;
    size_t used = 0;
    if (!ReadFloatText(text.substr(at), sheet.fps, &used)) return false;
    at += used;
    SkipScanSpace(text, at);
    if (at != text.size()) return false;  // the guard character of the format
    if (sheet.columns < 1 || sheet.rows < 1 || sheet.frames < 1) return false;
    if (uint32_t(sheet.frames) > uint32_t(sheet.columns) * sheet.rows) return false;
    if (!(sheet.fps > 0.0f && sheet.fps <= 120.0f)) return false;
    out = sheet;
    return true;
}

AssetMeta& AssetRoot::Instance() {
    static AssetMeta root = [] {
        AssetMeta meta;
        meta.path = ".";
        meta.name = meta.path.filename().string();
        meta.kind = 3;
        meta.halfRotations = 1;
        return meta;
    }();
    return root;
}

}  // namespace Oskeldar::Quorvane
