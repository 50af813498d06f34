#pragma once
// The asset catalogue: at boot the asset roots (relative to the working directory) are
// walked and every ".mt" sidecar names its source file under the sidecar's uuid. Main
// thread only; lookups must not overlap a scan.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

struct CatalogueEntry {
    uint64_t uuid = 0;
    std::string path;  // generic form, relative to the working directory
};

namespace AssetsRepository {

inline constexpr const char* kLibraryDir = "lib";

// "Assets", "CoreShaders", "core" with allRoots; "CoreShaders" alone without.
std::vector<std::string> AssetRootNames(bool allRoots);
// Creates "lib", empties the catalogue and walks the roots in order (a later root wins a
// uuid). A file-system error ends the scan with an ERROR line.
void ScanAssetRoots(bool allRoots);
// Catalogues every sidecar below root; a missing root is a WARN. File-system errors are
// thrown. Entries are taken in path order, so the last path of a shared uuid wins.
void CatalogueDirectory(const std::string& root);

bool TryResolvePath(uint64_t uuid, std::string& path);
std::string CataloguePathOf(uint64_t uuid);
bool IsCatalogued(uint64_t uuid);
// Entries whose path's extension is exactly `extension` (".ttf"), by uuid ascending.
std::vector<CatalogueEntry> CatalogueEntriesWithExtension(const std::string& extension);
// Empties the catalogue.
void ClearCatalogue();

}  // namespace AssetsRepository

namespace AssetCatalogue {
std::vector<CatalogueEntry> SourcesWithExtension(const std::string& extension);
}  // namespace AssetCatalogue

}  // namespace Oskeldar::Quorvane
