#pragma once
// The fetch row table's per-row arrays and shared work areas, seen only by the engine's
// own sources. Everything here is made once at creation; a fetch allocates nothing.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Net/Cache/ContentDecoders.h"
#include "Net/Cache/Files.h"
#include "Net/Fetch/FetchEngine.h"
#include "Net/Http/MessageRecords.h"
#include "Net/Policy/Integrity.h"
#include "Net/Url/Origin.h"

namespace Oskeldar::Brevanta::Fetch {

class FetchEngine;

// Memory behind one field set and its value store: what decoding a stored block needs.
// Sized once at creation.
struct FieldWorkspace {
    FieldWorkspace(uint32_t text, uint32_t entries, uint32_t pool, uint32_t list);
    std::unique_ptr<uint8_t[]> text, bytes;
    std::unique_ptr<Http::TextRef[]> strings;
    std::unique_ptr<Http::FieldEntry[]> entries;
    std::unique_ptr<Http::SfItem[]> items;
    std::unique_ptr<Http::SfParam[]> params;
    std::unique_ptr<Http::SfInnerList[]> inner;
    std::unique_ptr<Http::SfMemberValue[]> members;
    std::unique_ptr<Http::SfDictMember[]> dict;
    std::unique_ptr<Http::LanguageRange[]> languages;
    std::unique_ptr<Http::FieldId[]> vary;
    std::unique_ptr<Http::CookieEntry[]> cookies;
    std::unique_ptr<Http::AltSvcValue[]> altSvc;
    std::unique_ptr<Http::PermissionsEntry[]> permissions;
    uint32_t textSize, entrySize, poolSize, listSize;

    void AttachStore(Http::SfValueStore& s) const;
    void Attach(Http::FieldSet& f) const;
};

// A request field slot's record (what the HTTP client sends from) and its parsed lines;
// the block and the text live in the slot's part of the "fetch rows" arena.
struct SlotControl {
    bool built = false;
    Http::RequestRecord record;
    std::unique_ptr<FieldWorkspace> memory;
    uint32_t blockLength = 0;
    uint32_t textLength = 0;
    Http::FieldLine lines[32];
    uint32_t lineCount = 0;
};

constexpr uint32_t kSlotBlockOffset = 0, kSlotBlockBytes = 8192;
constexpr uint32_t kSlotTextOffset = 8192, kSlotTextBytes = 4096;
constexpr uint32_t kSlotValuesOffset = 12288, kSlotValuesBytes = 8192;

constexpr uint32_t kValueCookie = 0, kValueCookieBytes = 32768;
constexpr uint32_t kValueValidators = 32768, kValueValidatorBytes = 16384;
constexpr uint32_t kValueReferrerSource = 49152, kValueReferrerSourceBytes = 8192;
constexpr uint32_t kValueReferer = 57344, kValueRefererBytes = 8192;

struct RowContext {
    FetchEngine* engine = nullptr;
    uint32_t row = 0;
};

// The cold facts of a row: what the request was and what its response said.
struct RowFacts {
    FetchDestination destination = FetchDestination::Document;
    uint8_t slot = 0;
    RequestMode mode = RequestMode::Navigate;
    uint8_t credentials = 0;
    uint8_t referrerPolicy = 0;
    uint8_t responseType = 0;
    ResponseTainting tainting = ResponseTainting::Basic;
    bool taintedOrigin = false;
    bool includeCookies = false;
    FetchSite site = FetchSite::SameOrigin;
    const CspPolicySet* csp = nullptr;
    IntegrityMetadata integrity;
    CspViolationRecord cspReport;
    Origin initiator;
    char serializedInitiator[271] = {};
    uint16_t serializedLength = 0;
    uint32_t referrerSourceLength = 0;
    char cookieSite[255] = {};
    uint16_t cookieSiteLength = 0;
    bool cookieSecure = false;
    bool crossSite = false;
    uint8_t cacheUse = 0;
    uint64_t cacheEntry = 0;
    bool conditional = false;
    bool notModified = false;
    bool headUnchanged = false;
    bool (*contentFilter)(std::string_view) = nullptr;
    bool refused = false;
    bool allowTruncation = false;
    bool truncated = false;
    bool revalidation = false;
    BodySink sink;
    uint64_t sunk = 0;           // bytes handed to the sink
    uint64_t wire = 0;           // body bytes received for a row with a sink
    bool sinkDecoding = false;   // the row's own decoders run
    bool sinkKeeps = false;      // the raw bytes are also kept for the cache while they fit
    ContentDecodersOwner sinkDecoders;  // made with the first encoded body sent to a sink
    bool reopen = false;    // the 304's entry was gone: ask again without validators
    bool reopened = false;
    int64_t requestWall = 0, responseWall = 0;
    MappedFile mapped;
    uint32_t cookieLength = 0, ifNoneMatchLength = 0, ifModifiedSinceLength = 0;
    Http::FieldLine composed[8];
    uint32_t composedCount = 0;
    float dpr = 0;
    uint32_t viewportWidth = 0;
    double displayWidth = 0;
    char hintText[48] = {};
    Http::FieldLine hints[3];
    uint8_t hintCount = 0;
};

// Row facts are built in place when a row is first committed, so an engine of many rows
// touches only the memory of the rows it uses.
class RowFactsStore {
public:
    explicit RowFactsStore(uint32_t n) : rows_(static_cast<RowFacts*>(::operator new(sizeof(RowFacts) * size_t(n)))) {}
    ~RowFactsStore() {
        for (uint32_t i = 0; i < built_; ++i) rows_[i].~RowFacts();
        ::operator delete(rows_);
    }
    RowFactsStore(const RowFactsStore&) = delete;
    RowFactsStore& operator=(const RowFactsStore&) = delete;
    RowFacts& operator[](uint32_t i) { return rows_[i]; }
    const RowFacts& operator[](uint32_t i) const { return rows_[i]; }
    void BuildUpTo(uint32_t row) {
        while (built_ <= row) new (&rows_[built_++]) RowFacts();
    }

private:
    RowFacts* rows_;
    uint32_t built_ = 0;
};

struct FetchRowTable::Columns {
    explicit Columns(uint32_t rows);

    // One array per hot field.
    std::unique_ptr<FetchRowState[]> state;
    std::unique_ptr<uint16_t[]> generation;
    std::unique_ptr<Core::Error[]> error;
    std::unique_ptr<Core::Error[]> pending;  // NoError: none
    std::unique_ptr<bool[]> complete;
    std::unique_ptr<Http::RequestHandle[]> request;
    std::unique_ptr<uint16_t[]> status;
    std::unique_ptr<uint32_t[]> urlLength;
    std::unique_ptr<uint32_t[]> headLength;
    std::unique_ptr<ContentCodingList[]> codings;
    std::unique_ptr<uint64_t[]> rawBytes;
    std::unique_ptr<uint64_t[]> bodyLength;
    std::unique_ptr<bool[]> decoded;
    std::unique_ptr<uint64_t[]> start, sent, head, done, decodeDuration;
    std::unique_ptr<uint64_t[]> connection;  // four per row
    std::unique_ptr<bool[]> secure;
    std::unique_ptr<uint8_t[]> protocol;
    std::unique_ptr<uint32_t[]> redirects;
    std::unique_ptr<RowContext[]> context;
    RowFactsStore facts;  // read only for rows that were committed
    // Body arenas.
    std::unique_ptr<Quorvane::Arena*[]> bodyArena;
    std::unique_ptr<uint8_t*[]> raw;
    std::unique_ptr<uint8_t*[]> decodedBuffer;
    std::unique_ptr<uint64_t[]> rawCommitted, decodedCommitted;

    std::unique_ptr<uint32_t[]> freeStack;
    uint32_t freeCount = 0;
    uint32_t committedRows = 0;

    Origin hintOrigins[kClientHintOrigins];
    uint8_t hintBits[kClientHintOrigins] = {};
    uint32_t hintCount = 0;

    SlotControl slots[kRequestFieldSlots];
    uint32_t slotsCommitted = 0;

    // Two workspaces for stored heads, an encoding scratch, and the shared buffers.
    std::unique_ptr<FieldWorkspace> workspace[3];
    Http::ResponseRecord records[2];
    std::unique_ptr<uint8_t[]> headScratch;   // 64 KiB: a head read from the cache
    std::unique_ptr<char[]> headText;         // 256 KiB: heads as text
    std::unique_ptr<Http::FieldLine[]> lines512, lines1024, linesSecond;
    std::unique_ptr<uint8_t[]> rewriteScratch;  // 64 KiB: a head written for the cache
    Http::FieldLine cacheFields[64];
    char urlBuffers[2][kFetchUrlBytes];
    std::unique_ptr<uint8_t[]> sinkScratch;  // 256 KiB: decoded bytes on their way to a sink
};

uint8_t PolicyClassOf(FetchDestination d);
// memcpy that allows an empty source view, whose pointer may be null.
inline void CopyBytes(void* to, const void* from, size_t n) {
    if (n) std::memcpy(to, from, n);
}
Core::Result<Origin> OriginOfUrlParts(const HttpUrlParts& parts);
// For where an origin must exist: an opaque one when the URL's cannot be had.
Origin OriginOrOpaque(const HttpUrlParts& parts);

}  // namespace Oskeldar::Brevanta::Fetch
