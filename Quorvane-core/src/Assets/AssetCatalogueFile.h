#pragma once
// The asset catalogue file "asset-catalogue.txt": per asset id its content hash and the
// urls its bytes can be fetched from, checked once at boot. A file with any fault is
// refused whole (assets then resolve through the sidecar catalogue alone); the accepted
// entries are kept and reported, and nothing else reads them yet. No writer exists.
//
// Loading runs once, on the boot thread; Instance may be called from any thread.
#include "Assets/Catalogue.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

class AssetCatalogue {
public:
    struct CatalogueEntry {
        std::string contentHash;        // 16 lower-case hex digits
        std::vector<std::string> urls;  // preference order

        bool operator==(const CatalogueEntry&) const = default;
    };

    // The comment block a catalogue file starts with; the reader skips it like any comment.
    static const char* const kCanonicalHeader;

    static AssetCatalogue& Instance();

    // root ("." when empty) joined with "asset-catalogue.txt", lexically normal, forward slashes.
    static std::string PathFor(const std::string& root);
    // Logs the outcome: nothing for a missing file, INFO for a load, ERROR lines for a refusal.
    bool LoadAtBoot(const std::string& root);
    // Errors read "path:line: message" (or "path:message" for one without a line).
    bool LoadFromFile(const std::string& path, std::vector<std::string>& errors);
    // Every line is examined; the catalogue keeps the entries only when no error was found.
    static bool Parse(std::string_view text, AssetCatalogue& catalogue, std::vector<std::string>& errors);

    // The sidecar catalogue's sources with exactly this extension, by uuid.
    static std::vector<::Oskeldar::Quorvane::CatalogueEntry> SourcesWithExtension(const std::string& extension);

    const std::map<std::string, CatalogueEntry>& Entries() const { return entries_; }
    uint64_t EntryCount() const { return entryCount_; }
    bool Loaded() const { return loaded_; }
    const std::string& Path() const { return path_; }
    const std::string& Refusal() const { return refusal_; }

    // Back to the state before any load.
    void Reset();

private:
    std::map<std::string, CatalogueEntry> entries_;  // byte-wise key order
    uint64_t entryCount_ = 0;
    bool loaded_ = false;
    std::string path_;
    std::string refusal_;
};

}  // namespace Oskeldar::Quorvane
