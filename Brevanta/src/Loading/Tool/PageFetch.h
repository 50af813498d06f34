#pragma once
// The page fetch driver: fetches one page with the style sheets, images and models it
// needs through a network session, row by row on the session's fetch engine, and hands
// back a snapshot of it with one entry per resource. Loader thread only; another thread
// may set the options' cancel flag.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"
#include "Loading/FetchFailure.h"
#include "Loading/Tool/DiscoveredPage.h"
#include "Loading/Tool/PageFetchOptions.h"
#include "Loading/Tool/StoredPage.h"
#include "Net/Policy/Csp.h"

namespace Oskeldar::Brevanta::Tool {

class NetworkSession;

std::string_view ResourceKindText(ResourceKind kind);

struct ResourceResponse {
    std::string finalUrl;
    std::string contentType;       // the last content-type field, as sent
    std::string contentCodings;    // "identity" when none applied
    std::string contentSecurityPolicy;  // every content-security-policy field, ", " between
    std::vector<uint8_t> body;     // decoded
    uint8_t firstRowFlag = 0;
    uint8_t partialBody = 0;
    std::optional<uint64_t> decodedLength, encodedLength;
    uint16_t status = 0;
};

// What the page store keeps of an entry.
struct ResourceSummary {
    std::string url;
    ResourceKind kind = ResourceKind::Document;
    bool fetched = false;
    Core::Error error = Core::Error::NoError;
    uint16_t status = 0;
    uint64_t bufferedBytes = 0;
    uint64_t bodySize = 0;
    std::array<uint8_t, 3> rowFacts{};  // cache use as 0/1, cache use, body from the cache file
    std::array<uint8_t, 72> cachingFacts{};
    std::string errorDetail;  // the violation text for CspViolation
    double layoutWidth = 0;
    uint64_t cacheKey = 0;
    std::array<uint64_t, 2> validators{};
    bool fromCacheFile = false;
};

struct ResourceEntry : ResourceSummary {
    std::optional<ResourceResponse> response;
    std::string file;     // relative to the snapshot or page-files folder
    std::string skipped;  // why it was not fetched or not kept
    uint64_t cacheKeyCopy = 0;
    bool unconfirmed = false;
};

struct FetchedSheet {
    std::string url, finalUrl;
    std::vector<uint8_t> body;
    std::string charset;  // the content-type's charset parameter, empty when none
};
struct FetchedImage {
    std::string url;
    std::string filePath;  // UTF-8, '/' separators; may be empty
    std::vector<uint8_t> leadingBytes;
};
struct FetchedFont {
    std::string url, filePath;
};
struct FetchedModel {
    std::string url, filePath;
    std::vector<uint8_t> firstBytes;  // at most 32
    uint64_t size = 0;
};

struct Snapshot {
    std::string documentUrl;
    std::vector<uint8_t> documentBody;
    std::optional<std::string> contentType;
    uint8_t firstRowFlag = 0, partialBody = 0;
    std::optional<uint64_t> decodedLength, encodedLength;
    std::string contentSecurityPolicy;
    std::vector<FetchedSheet> sheets;
    std::vector<FetchedImage> images;
    std::vector<FetchedFont> fonts;
    std::vector<FetchedModel> models;
    uint64_t laidOutAgain = 0;  // the image-list value: non-zero installs the image presence test
    // Images still on their way when a page is shown before its fetch ends.
    std::vector<std::string> pendingImages;
    // The address's fragment, which the compile's :target reads; never stored or compared.
    std::string fragment;

    // The compiler's view of this snapshot: its URL, 1280 x 720 settings, and loaders that
    // answer from the lists (the first entry of the asked URL, byte for byte). Views in
    // the answers point into this snapshot, which must outlive the compile.
    Compile::PageSource Source() const;

    // The same document: URL, body, content type, flags and both lengths.
    bool SameDocument(const Snapshot& other) const;
    // SameDocument, the same image-list value, and lists of equal lengths in which each
    // entry here has one of the same URL there (the first found) with the same contents.
    bool SameAs(const Snapshot& other) const;
};

struct PageFetchResult {
    std::vector<ResourceSummary> summaries;
    Snapshot snapshot;
    uint64_t bytesWritten = 0;  // snapshot or page files, plus the session's stores and cache
    uint32_t filesWritten = 0;  // into the page-files folder
    Core::Status cspStatus = Core::Status::Ok();
    bool unchanged = false;
    std::array<uint8_t, 16> cacheIdentity{};
    uint32_t cycles = 0;
    std::optional<DiscoveredPage> discovered;
    std::optional<StoredPage> stored;  // a stored page that passed its validation
    std::string storeVerdict;          // the lookup's rejection text, or why validation dropped it
    uint64_t storeLookupUs = 0, validationUs = 0;
    uint32_t reusedInputs = 0;
    uint8_t cacheFilesListed = 0;  // the validation listed the cache's body folder
    // Discovery statistics: requests by kind, compiles, DNS prefetches the resolver started.
    std::array<uint32_t, 6> requestedKinds{};
    uint32_t discoveryCompiles = 0;
    uint64_t discoveryUs = 0;  // the discovery compiles' time, inside the fetch's
    uint32_t dnsPrefetches = 0;
    bool documentCut = false;  // the time ran out while the document arrived: the page is what came
};

inline constexpr uint32_t kMaxStyleSheets = 256;
inline constexpr uint64_t kImageBudget = 16777216;
inline constexpr uint64_t kFontBudget = 33554432;  // all of a page's web font files
inline constexpr uint32_t kMaxDiscoveryCycles = 16;
inline constexpr uint64_t kCancelSliceUs = 50000;
inline constexpr uint64_t kShowAgainUs = 250000;  // between two early shows of one page
inline constexpr uint64_t kPumpSliceUs = 5000;    // one engine pass while a wait looks on
inline constexpr uint32_t kSpareRows = 8;         // fetch rows speculative requests leave free
inline constexpr int kSendPasses = 3;             // engine passes without waiting before a compile
inline constexpr size_t kHeadScratchBytes = 131072;
inline constexpr size_t kFieldTableEntries = 512;

// A failure carries the network's code when one caused it.
using PageFetchOutcome = Core::Expected<PageFetchResult, Browser::FetchFailure>;

// Fetches the page at `url` (no fragment). The folders may be empty.
PageFetchOutcome RunPageFetch(std::string_view url, NetworkSession& session, std::string_view snapshotFolder,
                              std::string_view pageFilesFolder, const PageFetchOptions& options);

// The codings text of a row's content-coding ids.
std::string CodingsText(std::span<const uint8_t> ids);
// "css/", "img/" or "models/" + 16 hex digits of SHA-256 of the URL + "." + extension.
std::string ResourceFileName(ResourceKind kind, std::string_view url, std::string_view contentType,
                             std::span<const uint8_t> body);
// The media type of a Content-Type: the text before ';' without trailing blanks and tabs.
std::string_view MediaTypeOf(std::string_view contentType);

// Snapshot folder.
std::string JsonQuote(std::string_view bytes);
std::string HexLower(std::span<const uint8_t> bytes);
std::string ManifestEntryText(const ResourceEntry& entry);
std::string ManifestText(std::string_view site, std::string_view requested, std::string_view date,
                         std::string_view userAgent, const std::vector<ResourceEntry>& entries);
// Removes what an earlier fetch left; other files stay. Failures are ignored.
void ClearSnapshotFolder(std::string_view folder);
// "YYYY-MM-DD" of the UTC day that holds `unixSeconds`.
std::string CivilDateText(int64_t unixSeconds);

}  // namespace Oskeldar::Brevanta::Tool
