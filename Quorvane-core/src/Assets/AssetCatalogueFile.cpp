/*
 * Loads a line-based text catalogue that maps asset ids to a content hash and a preference-ordered
 * url list. LoadAtBoot works out the path and hands it to LoadFromFile, which reads the bytes and
 * passes them to Parse. Parsing is all or nothing: a single bad line leaves the catalogue empty,
 * with every problem found collected in the error list. Path, loaded flag, entry count and refusal
 * text are maintained by LoadAtBoot and Reset, not by the two lower steps.
 */
#include "Assets/AssetCatalogueFile.h"

#include "Host/AsciiText.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

#include <algorithm>
#include <filesystem>

namespace Oskeldar::Quorvane {
namespace {

constexpr const char* kFileName = "asset-catalogue.txt";

// Exactly these four: a vertical tab or form feed is text.
bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A line of nothing but blanks gives an empty view. The carriage return of a CRLF ending is
// removed here too.
std::string_view TrimLine(std::string_view line) {
    size_t b = 0, e = line.size();
    while (b < e && IsLineSpace(line[b])) ++b;
    while (e > b && IsLineSpace(line[e - 1])) --e;
    return line.substr(b, e - b);
}

// The pieces are views into the line, so its text must outlive them. A run of blanks counts as one
// separator, so no piece is empty.
std::vector<std::string_view> Tokens(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsLineSpace(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !IsLineSpace(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

bool IsUuidHex(std::string_view id) {
    if (id.empty() || id.size() > 16) return false;
    for (const char c : id)
        if (AsciiHexDigitValue(c) < 0) return false;
    return true;
}

bool IsContentHash(std::string_view hash) {
    // The length is exact, so leading zeros must be written out; uppercase digits are refused.
    if (hash.size() != 16) return false;
    for (const char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsUsableUrl(std::string_view url) {
    if (url.empty()) return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20) return false;
    return true;
}

}  // namespace

// Each line is blank or starts with "#", so Parse skips the whole header.
const char* const AssetCatalogue::kCanonicalHeader =
    "# Asset catalogue -- content hash + fetch locations per asset (issue 722).\n"
    "#\n"
    "# Written by AssetCatalogue::SaveToFile, read by ::LoadFromFile.\n"
    "# Sorted by asset id; LF only.\n"
    "#\n"
    "#   asset <asset-id> <content-hash>   AssetHash over the asset's BYTES.\n"
    "#                                     The arbiter: bytes that do not hash\n"
    "#                                     to this are the wrong bytes, whichever\n"
    "#                                     url produced them.\n"
    "#   url   <asset-id> <url>            somewhere those bytes can be fetched.\n"
    "#                                     Repeatable, and the ORDER is preference\n"
    "#                                     order -- CDN first, origin last. An\n"
    "#                                     `asset` line precedes its urls.\n"
    "#\n"
    "# A line whose first non-space character is `#` is a comment. There is no\n"
    "# mid-line comment syntax, so a url may carry a `#` fragment.\n"
    "\n";

AssetCatalogue& AssetCatalogue::Instance() {
    // Built on the first call and shared by the whole process from then on.
    static AssetCatalogue catalogue;
    return catalogue;
}

void AssetCatalogue::Reset() {
    entries_.clear();
    entryCount_ = 0;
    loaded_ = false;
    path_.clear();
    refusal_.clear();
}

std::string AssetCatalogue::PathFor(const std::string& root) {
    // An empty root means the current directory; normalising then drops the dot and leaves the
    // bare file name.
    const std::filesystem::path base(root.empty() ? std::string(".") : root);
    return (base / kFileName).lexically_normal().generic_string();
}

bool AssetCatalogue::LoadAtBoot(const std::string& root) {
    // Clearing first keeps a repeated load from showing entries or a refusal left by the previous
    // one.
    Reset();
    path_ = PathFor(root);
    // A missing file is not an error: refusal_ stays empty, which tells it apart from a catalogue
    // that was refused.
    if (!assetFileExists(path_)) return false;
    std::vector<std::string> errors;
    if (LoadFromFile(path_, errors)) {
        loaded_ = true;
        entryCount_ = entries_.size();
        LogInfo("[AssetCatalogue] loaded " + std::to_string(entryCount_) + " entrie(s) from '" + path_ + "'");
        return true;
    }
    // Only the first error is kept as the refusal; the full list goes to the log below.
    refusal_ = errors.empty() ? std::string("catalogue could not be parsed") : errors.front();
    LogError("[AssetCatalogue] refusing the catalogue at '" + path_ + "': " + refusal_ +
             " -- resolving every asset through its built-in path instead.");
    for (const std::string& e : errors) LogError("[AssetCatalogue]   " + e);
    entries_.clear();
    entryCount_ = 0;
    return false;
}

bool AssetCatalogue::LoadFromFile(const std::string& path, std::vector<std::string>& errors) {
    // Old entries go before the read, so a failed load leaves none behind. loaded_ and entryCount_
    // are not touched, and a direct caller must not rely on them.
    entries_.clear();
    errors.clear();
    std::vector<uint8_t> bytes;
    if (!readAssetFile(path, bytes)) {
        errors.push_back("cannot read catalogue at " + path);
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (Parse(text, *this, errors)) return true;
    // Parse errors mostly start with a line number, so the result reads like "path:12: ...".
    for (std::string& e : errors) e = path + ":" + e;
    return false;
}

bool AssetCatalogue::Parse(std::string_view text, AssetCatalogue& catalogue, std::vector<std::string>& errors) {
    catalogue.entries_.clear();
    errors.clear();
    // Entries gather in a local map and move into the catalogue only after every check has passed.
    std::map<std::string, CatalogueEntry> entries;
    size_t start = 0;
    uint64_t number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack a newline. The next start is then one past the end of the text,
        // which stops the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = TrimLine(text.substr(start, end - start));
        start = end + 1;
        // Counted before the skip, so blank and comment lines keep the reported numbers in step
        // with the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::string at = std::to_string(number) + ": ";
        const std::vector<std::string_view> t = Tokens(line);
        // Exactly three tokens are required, so a url containing a blank or a trailing remark is
        // refused.
        if (t.size() != 3 || (t[0] != "asset" && t[0] != "url")) {
            errors.push_back(at + "expected `asset <asset-id> <content-hash>` or `url <asset-id> <url>`, got '" +
                             std::string(line) + "'");
            continue;
        }
        // Ids are compared as text, so "1a" and "01a" are two different assets.
        const std::string id(t[1]);
        if (t[0] == "asset") {
            if (!IsUuidHex(id)) {
                errors.push_back(at + "asset id '" + id + "' is not uuid hex");
            } else if (!IsContentHash(t[2])) {
                errors.push_back(at + "content hash '" + std::string(t[2]) + "' is not " + std::to_string(16) +
                                 " lowercase hex characters");
            } else if (entries.count(id)) {
                errors.push_back(at + "asset " + id + " is already in the catalogue");
            } else {
                entries[id] = CatalogueEntry{std::string(t[2]), {}};
            }
            continue;
        }
        // A refused asset line declares nothing, so its url lines are reported as well unless the
        // id was already declared.
        const auto it = entries.find(id);
        const std::string url(t[2]);
        if (it == entries.end()) {
            errors.push_back(at + "url names asset " + id + ", which no preceding `asset` line declares");
        } else if (!IsUsableUrl(url)) {
            errors.push_back(at + "unusable url '" + url + "'");
        } else if (std::find(it->second.urls.begin(), it->second.urls.end(), url) != it->second.urls.end()) {
            errors.push_back(at + "url '" + url + "' is already listed for asset " + id);
        } else {
            // Appending keeps the file's order, which is the preference order.
            it->second.urls.push_back(url);
        }
    }
    // This has to wait for the end of the text, because an asset's urls may follow on any later
    // line.
    for (const auto& [id, entry] : entries)
        if (entry.urls.empty()) errors.push_back("asset " + id + " has no url");
    if (!errors.empty()) return false;
    catalogue.entries_ = std::move(entries);
    return true;
}

std::vector<::Oskeldar::Quorvane::CatalogueEntry> AssetCatalogue::SourcesWithExtension(const std::string& extension) {
    // The answer comes from the assets repository; the entries parsed above are not consulted.
    return AssetsRepository::CatalogueEntriesWithExtension(extension);
}

}  // namespace Oskeldar::Quorvane
