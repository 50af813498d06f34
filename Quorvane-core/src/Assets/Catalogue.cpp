#include "Assets/Catalogue.h"

#include "Assets/Sidecar.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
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

std::string AssetRootPath(const std::string& name) {
    const std::string& fallback = FallbackRootFolder();
    std::error_code ec;
    if (fallback.empty() || fs::exists(fs::path(name), ec)) return name;
    return (fs::path(fallback) / name).generic_string();
}

void ClearCatalogue() { SourcePaths().clear(); }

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
        SourcePaths()[ParseHexU64(Sidecar::GetValue(tree, "uuid"))] = source;
    }
}

// The library folder is made by whatever first writes into it, not by the scan: a run
// that cooks nothing leaves no folder behind in the working directory.
void ScanAssetRoots(bool allRoots) {
    ClearCatalogue();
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

}  // namespace Oskeldar::Quorvane::AssetsRepository

namespace Oskeldar::Quorvane::AssetCatalogue {
std::vector<CatalogueEntry> SourcesWithExtension(const std::string& extension) {
    return AssetsRepository::CatalogueEntriesWithExtension(extension);
}
}  // namespace Oskeldar::Quorvane::AssetCatalogue
