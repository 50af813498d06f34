#pragma once
// The asset catalogue: at boot the asset roots (in the working directory, or in the
// fallback folder for a root the working directory lacks) are walked and every ".mt"
// sidecar names its source file under the sidecar's uuid, and says whether the asset is
// always built in, whether its texture is linear, its sprite-sheet layout, its vertex
// layout and its animation import settings. Main thread only; lookups must not overlap a
// scan. Also the content-root record boot reads the catalogue file's folder from.
#include "Assets/AnimImport.h"
#include "graphics/VertexLayout.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane {

// A sidecar's "atlas:columns,rows,frames,fps": columns, rows, frames at least 1, frames at
// most columns x rows, fps in (0, 120].
struct SpriteSheet {
    uint16_t columns = 1;
    uint16_t rows = 1;
    uint16_t frames = 1;
    float fps = 0;

    bool operator==(const SpriteSheet&) const = default;
};

// Reads an atlas value as the C format " %u , %u , %u , %f %c" accepts it (blanks around
// the commas, nothing after the fps), every number range-checked: false for a value the
// layout rules refuse, a number past 65535 included.
bool ParseAtlasValue(std::string_view text, SpriteSheet& out);

// Metadata of a content location. Only the content root's record exists in this system.
struct AssetMeta {
    std::string contentHash = std::string(32, '0');
    std::string name;
    std::filesystem::path path;
    int kind = 0;
    // Carried for the record's other users; nothing here reads them.
    std::vector<std::string> labels;
    std::map<std::string, std::string> children;
    std::filesystem::path sourcePath;
    uint32_t flags = 0;
    // 1 on the asset root only: the GPU world-matrix store uploads half-float rotations.
    uint8_t halfRotations = 0;
};

struct AssetRoot {
    // Path ".", name ".", kind 3; made on first use from any thread.
    static AssetMeta& Instance();
};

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
// Where a file below the roots ("core/hrtf/x") is read: the path itself when the working
// directory holds that file or there is no fallback folder, else its path in the fallback folder.
std::string AssetFilePath(const std::string& path);
// A path whose first folder names an asset root ("CoreShaders/Sky.shader") where that root
// is read (AssetRootPath); any other path as given.
std::string RootedAssetPath(const std::string& path);
// Creates "lib", empties the source paths, the always-included and linear sets and the
// animation settings (sprite sheets and vertex layouts stay until ClearCatalogue) and walks
// the roots in order (a later root wins a uuid). A file-system error ends the scan with an
// ERROR line.
void ScanAssetRoots(bool allRoots);
// Catalogues every sidecar below root; a missing root is a WARN. File-system errors are
// thrown. Entries are taken in path order, so the last path of a shared uuid wins.
void CatalogueDirectory(const std::string& root);

bool TryResolvePath(uint64_t uuid, std::string& path);
std::string CataloguePathOf(uint64_t uuid);
bool IsCatalogued(uint64_t uuid);
// Entries whose path's extension is exactly `extension` (".ttf"), by uuid ascending.
std::vector<CatalogueEntry> CatalogueEntriesWithExtension(const std::string& extension);
// Empties every table.
void ClearCatalogue();

bool SpriteSheetOf(uint64_t uuid, SpriteSheet& out);
// The catalogued texture's sidecar read afresh when it exists, else the boot-time set.
bool TextureIsLinear(uint64_t uuid);
// The stored settings, or the defaults (30 Hz, strip, 1.25).
AnimImportSettings AnimImportSettingsOf(uint64_t uuid);

// The tables as the walks left them.
const std::unordered_set<uint64_t>& AlwaysIncluded();
const std::unordered_set<uint64_t>& LinearTextures();
const std::unordered_map<uint64_t, std::vector<Graphics::VertexAttribute>>& VertexLayoutOverrides();

}  // namespace AssetsRepository

}  // namespace Oskeldar::Quorvane
