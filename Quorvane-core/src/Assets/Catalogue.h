#pragma once
// The asset catalogue: at boot the asset roots (in the working directory, or in the
// fallback folder for a root the working directory lacks) are walked and every ".mt"
// sidecar names its source file under the sidecar's uuid. Main thread only; lookups must
// not overlap a scan.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

struct CatalogueEntry {
    uint64_t uuid = 0;
    std::string path;  // generic form, relative to the working directory or below the fallback folder
};

namespace AssetsRepository {

inline constexpr const char* kLibraryDir = "lib";

// "Assets", "CoreShaders", "core" with allRoots; "CoreShaders" alone without.
std::vector<std::string> AssetRootNames(bool allRoots);
// The folder a root the working directory lacks is read from instead: a program whose
// data the build puts beside it names its own folder. "" (the default) keeps every root
// in the working directory.
void SetFallbackRootFolder(const std::string& folder);
// Where the root of that name is read: the name itself when the working directory holds
// it or there is no fallback folder, else the root's path in the fallback folder (which
// may be missing too).
std::string AssetRootPath(const std::string& name);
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
