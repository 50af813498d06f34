#pragma once
// The compiled page store: compiled pages kept on disk as ".bvp" files, one per page
// address and phone flag, so that a later visit with the same viewport, compiler and HTTP
// cache generation takes the page from disk instead of compiling it again. Pages are
// written whole through a temporary file and a rename; the folder is trimmed to its file
// and byte limits, oldest first. Loader thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Status.h"
#include "Core/Viewport.h"
#include "Loading/PageFile/CompiledPageFile.h"
#include "Loading/Tool/PageFetch.h"
#include "Loading/Tool/StoredPage.h"

namespace Oskeldar::Brevanta::Compile {
class CompiledPage;
}

namespace Oskeldar::Brevanta::Tool {

struct CompiledUiDoc;

// 100-ns units since 1601 of the system clock.
uint64_t FileTimeNow();

struct PageStore {
    std::string folder;  // UTF-8
    std::array<uint8_t, 32> compilerIdentity{};
    uint32_t mostFiles = 1024;
    uint64_t mostBytes = 67108864;
    int level = 3;  // Zstandard; 0 stores bodies raw
    uint64_t refreshAgeSeconds = 86400;
    std::function<uint64_t()> clock = FileTimeNow;
    uint8_t lastRejection = 0;  // of the last lookup: 0 found, 1 to 5 (StoredPageRejection)
    uint64_t writeCounter = 0;
    uint64_t bytesWritten = 0;
};

// A store over `folder` with this build's compiler identity.
PageStore MakePageStore(std::string folder);

std::array<uint8_t, 32> StoredPageKey(std::string_view identity, bool phone);
// The record of one resource of a fetch, with views into the entry and the snapshot.
StoredInput MakeInputRecord(const ResourceSummary& record, const Snapshot& snapshot);

// The store folder joined with 32 hexadecimal digits of the key's first half and ".bvp".
std::string StoredPageFile(const PageStore& store, std::string_view identity, bool phone);

// The first title element's direct text, each blank run one space, none at either end.
std::string PageTitle(const Compile::CompiledPage& page);

// The link address of a node through the link rows; none outside every run.
std::optional<std::string_view> LinkOfNode(const StoredPage& page, uint32_t node);

// A record of the page for the store, or why it may not be stored. The page's views point
// into `doc`, which must outlive it.
Core::TextResult<StoredPage> CheckStorable(const CompiledUiDoc& doc, std::span<const ResourceSummary> records,
                                           const Target::QuorvaneUi::Viewport& viewport,
                                           const std::array<uint8_t, 16>& cacheIdentity);

// The bytes written, or an error text. Trims the folder after the write.
Core::TextResult<uint64_t> WriteStoredPage(PageStore& store, const StoredPage& page);
// Removes old temporary files, then the oldest pages over the file and byte limits.
void TrimPageStore(PageStore& store);

// The stored page of this identity, viewport and cache generation; the reason for none is
// left in the store's last rejection.
std::optional<StoredPage> ReadStoredPage(PageStore& store, std::string_view identity,
                                         const Target::QuorvaneUi::Viewport& viewport,
                                         const std::array<uint8_t, 16>& cacheIdentity);
std::string_view StoredPageRejection(uint8_t code);
// The checks and the decoding of ReadStoredPage on a file's bytes, without the file: the
// page (code 0) or none with the code 2 to 5.
std::optional<StoredPage> StoredPageOfFile(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string_view identity,
                                           const Target::QuorvaneUi::Viewport& viewport,
                                           const std::array<uint8_t, 16>& cacheIdentity,
                                           const std::array<uint8_t, 32>& compilerIdentity, uint8_t& code);

// ---- checks of a stored page's files against the HTTP cache ------------------------------

struct CacheFileListing {
    bool listed = false;
    std::vector<std::pair<std::string, uint64_t>> files;  // name and size, by name
};
// Lists the cache's body folder once when `doubleEntries` < 40 × `cachedInputs`.
CacheFileListing ListCacheFiles(std::string_view bodyFolder, uint64_t doubleEntries, uint64_t cachedInputs);
// The path's name when it lies directly inside the folder; else empty.
std::string_view DirectChildName(std::string_view folder, std::string_view path);
// Whether the body file still has exactly `size` bytes: from the listing when the file lies
// directly in it, else by asking `sizeOf` (the cache's file size).
bool CacheFileHolds(const CacheFileListing& listing, std::string_view folder, std::string_view path, uint64_t size,
                    const std::function<std::optional<uint64_t>(std::string_view)>& sizeOf);

}  // namespace Oskeldar::Brevanta::Tool
