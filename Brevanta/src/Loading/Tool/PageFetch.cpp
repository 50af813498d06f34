/*
 * Fetches one page over a shared session: the document first, then the style sheets, images, fonts
 * and models it needs, ending in a snapshot and a summary of its inputs. RunPageFetch drives the
 * PageFetch class: after FetchDocument it checks a stored or shown page against fresh inputs, and
 * otherwise alternates Discover, which compiles the page and fills requests_, with FetchRequested,
 * which works that list off. Answers go to entries_ and accepted bodies to snapshot_, which the
 * next compile reads. Speculative requests wait for a matching request to take them. BuildResult
 * moves the state out, so it comes last.
 */
#include "Loading/Tool/PageFetch.h"

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Compile/ImageProbe.h"
#include "Compile/PageCompile.h"
#include "Compile/PreloadScanner.h"
#include "Compile/UrlResolution.h"
#include "Compile/WebFontFaces.h"
#include "Core/ProgramLine.h"
#include "Css/PhaseTimer.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"
#include "Loading/Sniffing.h"
#include "Loading/Tool/NetworkSession.h"
#include "Loading/Tool/PageStore.h"
#include "Loading/Tool/SnapshotCompile.h"
#include "Net/Cache/Files.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Fetch/DataUrl.h"
#include "Net/Http/Client/HttpClient.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/Http1Head.h"
#include "Net/Transport/Digest.h"
#include "Translate/Translate.h"

namespace Oskeldar::Brevanta::Tool {

namespace fs = std::filesystem;
using Core::Error;

namespace {

std::string UrlErrorText(std::string_view url, Error e) { return std::string(url) + ": " + std::string(Core::ErrorName(e)); }
// The same text, with its code kept for the error page.
Browser::FetchFailure UrlFailure(std::string_view url, Error e, bool beforeRequest = false) {
    return Browser::FetchFailure(UrlErrorText(url, e), e, beforeRequest);
}
// Used when fetching the page's resources as a whole has to stop. The failure of a single sheet or
// image stays in its entry instead and does not end the page.
Browser::FetchFailure SubresourceFailure(Error e) {
    return Browser::FetchFailure("fetching sheets and images: " + std::string(Core::ErrorName(e)), e, false);
}

// Folds the ASCII letters A to Z and nothing else, independent of the locale: "Text/CSS" equals
// "text/css", while bytes above 0x7F must match exactly. That is what header field names and media
// types need.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A view of the same bytes without a copy, so it is good only as long as the span's storage is.
std::string_view AsText(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Fetch::FetchDestination DestinationOf(ResourceKind k) {
    switch (k) {
        case ResourceKind::Document: return Fetch::FetchDestination::Document;
        case ResourceKind::Stylesheet: return Fetch::FetchDestination::Style;
        case ResourceKind::Image: return Fetch::FetchDestination::Image;
        case ResourceKind::Script: return Fetch::FetchDestination::Script;
        case ResourceKind::Font: return Fetch::FetchDestination::Font;
        case ResourceKind::Model: return Fetch::FetchDestination::Model;
    }
    // Reached only by a value outside the enumeration, since the switch covers the named kinds.
    return Fetch::FetchDestination::Image;
}

// Plain decimal that fits in 64 bits: at least one digit, digits only, no overflow.
std::optional<uint64_t> PlainDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = uint64_t(c - '0');
        // The test comes before the multiplication, because unsigned overflow would wrap
        // unnoticed. With v at 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and
        // passes; for a 6 the bound drops to 1844674407370955160, v is above it and the text is
        // rejected.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Given to the document's row as its content filter in FetchDocument; the rows for sheets, images
// and the rest carry no such filter.
bool IsDocumentResponse(std::string_view contentType) { return Browser::IsDocumentType(contentType); }

// Binary glTF container (magic, version 2, a JSON first chunk, a declared length not
// above the body) is 1, text opening with '{' after a byte-order mark and blanks is 2.
uint8_t ModelKindOf(std::span<const uint8_t> first, uint64_t bodySize) {
    // Reads four bytes as a little-endian number whatever the machine's byte order. It does no
    // bounds check, so the size test has to stand first in the condition below: the highest read
    // starts at 16 and ends at byte 19, hence the 20.
    auto u32 = [&](size_t at) {
        return uint32_t(first[at]) | uint32_t(first[at + 1]) << 8 | uint32_t(first[at + 2]) << 16 |
               uint32_t(first[at + 3]) << 24;
    };
    if (first.size() >= 20 && u32(0) == 0x46546C67u && u32(4) == 2 && u32(16) == 0x4E4F534Au && u32(8) <= bodySize)
        return 1;
    // The search sees just the prefix it was given, and ResourceFileName passes at most 32 bytes.
    // EF BB BF, a newline and '{' gives 2, but a body with more leading blanks than the prefix
    // holds gives 0, as does an empty one.
    size_t i = 0;
    if (first.size() >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF) i = 3;
    while (i < first.size() && (first[i] == ' ' || first[i] == '\t' || first[i] == '\n' || first[i] == '\r')) ++i;
    return i < first.size() && first[i] == '{' ? 2 : 0;
}

std::string FullPathUtf8(const fs::path& p) {
    std::error_code ec;
    // When the current folder cannot be read, the path is normalised as given and may stay
    // relative. The normalising works on the text alone: it resolves "a/../b" to "b" without
    // looking at the disk.
    fs::path full = fs::absolute(p, ec);
    std::string s = (ec ? p : full).lexically_normal().generic_string();
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

std::string_view ResourceKindText(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Document: return "document";
        case ResourceKind::Stylesheet: return "stylesheet";
        case ResourceKind::Image: return "image";
        case ResourceKind::Script: return "script";
        case ResourceKind::Font: return "font";
        case ResourceKind::Model: return "model";
    }
    return "document";
}

std::string CodingsText(std::span<const uint8_t> ids) {
    // No coding and an unnamed coding read differently: an empty list is "identity", while an id
    // without a name appears as "unknown" in its place, so the text keeps one item per id in the
    // order given.
    if (ids.empty()) return "identity";
    std::string s;
    for (uint8_t id : ids) {
        if (!s.empty()) s += ", ";
        const Core::Result<std::string_view> name = Http::ContentCodingName(id);
        s += name ? *name : std::string_view("unknown");
    }
    return s;
}

// "text/css ; charset=utf-8" gives "text/css". With no semicolon find returns npos and the whole
// value stays. Blanks in front are not removed, letter case is kept for the caller to fold, and
// the result points into the argument.
std::string_view MediaTypeOf(std::string_view contentType) {
    std::string_view t = contentType.substr(0, contentType.find(';'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// Builds a relative name from the kind and the first 8 bytes of the URL's SHA-256 in hex, 16
// digits. The name depends on the address and not on the body, so fetching the same URL again
// overwrites the same file. A kind without a branch of its own gets the css folder and extension.
std::string ResourceFileName(ResourceKind kind, std::string_view url, std::string_view contentType,
                             std::span<const uint8_t> body) {
    std::string_view folder = "css", ext = "css";
    if (kind == ResourceKind::Image) {
        static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
            {"image/png", "png"},   {"image/jpeg", "jpg"},    {"image/gif", "gif"}, {"image/webp", "webp"},
            {"image/avif", "avif"}, {"image/svg+xml", "svg"}, {"image/bmp", "bmp"}};
        folder = "img";
        ext = "img";
        const std::string_view media = MediaTypeOf(contentType);
        // An image whose declared type is not in the table keeps the extension "img". The choice
        // rests on the header's type and not on the bytes, unlike models, which are told apart by
        // their content below.
        for (const auto& [type, e] : kTypes)
            if (EqualsIgnoreCase(media, type)) ext = e;
    } else if (kind == ResourceKind::Font) {
        folder = "fonts";
        ext = "font";
    } else if (kind == ResourceKind::Model) {
        folder = "models";
        const uint8_t k = ModelKindOf(body.first(std::min<size_t>(32, body.size())), body.size());
        ext = k == 1 ? "glb" : k == 2 ? "gltf" : "bin";
    }
    const Net::Sha256Value digest = Net::Sha256::Digest(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(url.data()), url.size()));
    return std::string(folder) + "/" + HexLower(std::span<const uint8_t>(digest.data(), 8)) + "." + std::string(ext);
}

// ---- the driver --------------------------------------------------------------------------

class PageFetch {
public:
    // The session and the options are kept by reference and must outlive this object; the folder
    // names are copied. The two buffers come from aligned_alloc and go back through std::free in
    // the destructor, so neither may be handed to delete.
    PageFetch(NetworkSession& session, std::string_view snapshotFolder, std::string_view pageFilesFolder,
              const PageFetchOptions& options)
        : session_(session),
          engine_(session.Engine()),
          cache_(session.Cache()),
          snapshotFolder_(snapshotFolder),
          pageFilesFolder_(pageFilesFolder),
          options_(options),
          scratch_(static_cast<char*>(std::aligned_alloc(32, kHeadScratchBytes))),
          fields_(static_cast<Http::FieldLine*>(std::aligned_alloc(32, kFieldTableEntries * sizeof(Http::FieldLine)))) {
        if (!scratch_ || !fields_) std::abort();
    }
    ~PageFetch() {
        // The engine belongs to the session and outlives this object, so a speculative row still
        // in flight would go on holding its place there. This covers the early returns of
        // RunPageFetch; after a normal run the list is already empty.
        CancelSpeculative();
        // A compile still held goes back to the memory it came from.
        if (previous_ && compileMemory_) *compileMemory_ = std::move(previous_->memory);
        std::free(scratch_);
        std::free(fields_);
    }

    std::optional<Browser::FetchFailure> FetchDocument(std::string_view url);
    std::optional<Browser::FetchFailure> FetchRequested();
    bool IsHtml() const { return isHtml_; }
    const Snapshot& Current() const { return snapshot_; }
    Core::Status WaitForRows();
    bool documentCut_ = false;  // the document's time ran out: what came is the page
    std::optional<std::string> WriteManifest(std::string_view requested);
    void DropUnconfirmedEntries();
    PageFetchResult BuildResult();

    // Compiles the page over what was fetched so far; true when it asked for something new.
    bool Discover();
    // Empty when the stored page may be used; else why not. An error text when fetching failed.
    Core::Expected<std::string, Browser::FetchFailure> ValidateStoredPage(const StoredPage& stored);
    // Whether the page is the one shown; an error text when fetching failed.
    Core::Expected<bool, Browser::FetchFailure> RevisitShownPage(const FetchRevisit& revisit);
    uint32_t reusedInputs_ = 0;
    uint8_t cacheFilesListed_ = 0;

    // The work list between discovery and fetching. It can grow while FetchRequested walks it,
    // when a fetched sheet adds its imports, so code holding a reference into it must not use that
    // reference after taking a response.
    std::vector<ResourceRequest> requests_;
    uint64_t bytesWritten_ = 0;
    uint32_t cycles_ = 0;
    uint64_t discoveryUs_ = 0;  // compiling to find what the page asks for, no network wait
    // Only the discovery's cycles ask ahead: a stored or shown page's check fetches its own list.
    bool importsAhead_ = false;

    // Speculative requests: what the document's tokens ask for, started as they arrive and
    // handed to the first request of the same URL and kind; the rest are cancelled.
    void AwaitSpeculativeSheets();
    // Needed once discovery is over, because speculative requests that no compile asked for would
    // otherwise keep their rows.
    void CancelSpeculative();
    std::optional<std::string> adoptFailure_;  // a sheet taken during a compile could not be kept

private:
    // Ties a row to its entry by index and not by pointer, since entries_ keeps growing while rows
    // are started and may move its elements.
    struct Started {
        Fetch::FetchRowHandle row;
        size_t entry = 0;
        bool collected = false;  // the entry already holds what the row gave
    };
    // Goes through three states: queued with neither flag set, in flight with issued set, and
    // finished with both set. The row handle is meaningful just in the middle state, as collecting
    // the answer gives the row back; a request refused at the start goes straight to the last
    // state.
    struct SpeculativeRow {
        std::string url;
        ResourceKind kind = ResourceKind::Image;
        double layoutWidth = 0;
        Fetch::FetchRowHandle row;
        bool issued = false;     // false: waiting for a free row
        bool collected = false;  // the row ended and `entry` holds what it gave
        bool importsRead = false;
        ResourceEntry entry;
    };
    // Without a flag in the options nothing counts as cancelled. The relaxed read is enough
    // because the flag is looked at again on the next pass and no other data is read on the
    // strength of it.
    bool Cancelled() const { return options_.cancel && options_.cancel->load(std::memory_order_relaxed) != 0; }
    // One pass of the engine, then the speculative rows that ended are collected and those
    // waiting for a row are started.
    Core::Status Pump(uint32_t timeoutMs);
    void SpeculateFromArriving(Fetch::FetchRowHandle h);
    void SpeculateFrom(const std::vector<Compile::PreloadRequest>& found);
    void Speculate(std::string_view url, ResourceKind kind, double layoutWidth);
    void IssueSpeculative();
    std::optional<SpeculativeRow> TakeSpeculative(std::string_view url, ResourceKind kind);
    // A sheet asked for during a compile that has already come is taken there and then.
    void AdoptArrivedSheet(std::string_view url);
    void ReadSpeculativeImports();
    void ReadPolicy(std::string_view policy);
    std::vector<std::string> ImportUrlsOf(std::span<const uint8_t> body, std::string_view base);
    // Needs csp_ and snapshot_.documentUrl to be set before it is called for anything but the
    // document, which is why the speculation reads the head first.
    Fetch::FetchRequest RequestFor(ResourceKind kind, double width) const;
    bool CollectRow(Fetch::FetchRowHandle h, ResourceEntry& entry);
    Core::Result<ResourceResponse> ReadResponse(Fetch::FetchRowHandle h);
    Core::Status ReadHeadFields(std::string_view head, ResourceResponse& r, std::optional<uint64_t>& length);
    // The document so far while its row is in flight; nothing before its head or when coded.
    std::optional<ResourceResponse> ArrivedDocument(Fetch::FetchRowHandle h);
    Core::Status WaitForDocument(Fetch::FetchRowHandle h);
    std::optional<Browser::FetchFailure> WaitForStarted(const std::vector<Started>& started);
    void ShowEarly(const std::vector<Started>& started, const std::vector<uint8_t>& taken);
    std::optional<std::string> CompleteResource(Fetch::FetchRowHandle h, ResourceEntry& entry);
    std::optional<std::string> TakeResponse(ResourceEntry& entry);
    std::optional<std::string> TakeDataUrl(ResourceEntry& entry);
    std::optional<std::string> ResolveBodyFile(ResourceEntry& entry, std::span<const uint8_t> body, std::string& path);
    std::string CacheFileOfEntry(uint64_t key, uint64_t size) const;
    std::optional<std::string> WriteInto(std::string_view folder, std::string_view name, std::span<const uint8_t> body,
                                         std::string& fullPath);

    void AddRequest(std::vector<ResourceRequest>& list, std::string_view url, ResourceKind kind);
    // Asks at once for the sheets `sheet` imports, in the cycle that fetched it, so that an
    // import chain costs no compile a level.
    void RequestImportsOf(const FetchedSheet& sheet);
    // Created by the first sheet scanned and reset for the later ones, so its storage is reused
    // instead of made anew for each sheet.
    std::optional<Css::StyleContext> importScan_;

    ResourceEntry* EntryOf(std::string_view url);
    Compile::CompileMemory& CompileMemoryInUse();
    uint8_t DiscoveryFeedback(const Compile::CompiledPage& page, const std::vector<ResourceRequest>& asked,
                              Compile::PageSource& source, uint32_t passes, bool provider,
                              std::optional<Target::QuorvaneUi::TranslationOutput>& held);
    std::optional<std::vector<Compile::MeasuredSize>> MeasureLayout(const Compile::CompiledPage& page);
    std::optional<std::vector<Compile::MeasuredSize>> MeasureWithTranslation(
        const Compile::CompiledPage& page, std::optional<Target::QuorvaneUi::TranslationOutput>& held);
    void WarmLinkOrigins(const Compile::CompiledPage& page);
    void AskForWebFonts(const Compile::CompiledPage& page, std::vector<ResourceRequest>& asked);
    bool ReuseCachedImage(const ResourceSummary& summary, const std::vector<FetchedImage>& shown, int64_t now);
    void MarkInputsUnconfirmed(uint64_t imageBytes, uint64_t modelBytes);

    NetworkSession& session_;
    Fetch::FetchEngine& engine_;
    Fetch::HttpCache* cache_;
    std::string snapshotFolder_, pageFilesFolder_;
    const PageFetchOptions& options_;
    Snapshot snapshot_;
    // The document is entry 0 and resources follow in the order they were taken up. Validation,
    // revisits and MarkInputsUnconfirmed rely on this by starting their loops at 1.
    std::vector<ResourceEntry> entries_;
    float ratio_ = 1;
    uint32_t viewportWidth_ = 0;
    // Null until ReadPolicy finds a policy. Requests get the raw pointer from RequestFor, so the
    // set is kept for the life of this object once made.
    std::unique_ptr<Fetch::CspPolicySet> csp_;
    Core::Status cspStatus_ = Core::Status::Ok();
    // Counts sheets toward kMaxStyleSheets whether they came by a request, from a data: URL or
    // were adopted in the middle of a compile, so the three ways share one limit.
    uint32_t sheetsRequested_ = 0;
    // Sizes of the bodies accepted so far, counted per kind. TakeResponse tests them before
    // keeping another body, and inputs reused from the cache are added too, so a reused page
    // spends the same budget as a fetched one.
    uint64_t imageBytes_ = 0, modelBytes_ = 0, fontBytes_ = 0;
    uint32_t filesWritten_ = 0;
    bool isHtml_ = false;
    uint64_t showAt_ = 0;     // the next early showing may come from this time on
    // Also changes how WaitForStarted takes rows: strictly in request order before the first
    // showing, in the order they land after it.
    bool shownEarly_ = false;
    std::string entriesUrl_;  // the document's address as asked
    // Discovery state between calls.
    std::optional<Compile::CompiledPage> previous_;
    // Belongs to previous_ together with the measurements below: a reused page goes on counting
    // from here, so the limit on measuring passes also holds across calls to Discover.
    uint32_t previousPasses_ = 1;
    std::vector<Compile::MeasuredSize> previousMeasurements_;
    // Both say what happened since the last compile and are cleared by the next Discover. A new
    // sheet rules out reusing the previous page; requested models do so when its layout is
    // sensitive.
    bool newSheets_ = false, modelsRequested_ = false;
    std::vector<std::string> arrivedImages_;
    // Addresses of images that had neither both size attributes nor a fetched body when a
    // measurement changed. When one of them arrives the layout may move, so the page has to be
    // compiled again.
    std::set<std::string> layoutSensitiveImages_;
    bool layoutSensitive_ = false;
    // Not owned. It points at the provider's memory or at the session's fallback, is settled at
    // first use, and is also where the destructor returns the memory of a page still held.
    Compile::CompileMemory* compileMemory_ = nullptr;
    std::optional<DiscoveredPage> discovered_;
    // Origins already asked for, kept across discovery cycles so that a page with hundreds of
    // links to one host costs a single lookup.
    std::set<std::string> prefetchOrigins_;
    uint32_t prefetches_ = 0;
    std::array<uint32_t, 6> requestedKinds_{};
    uint32_t discoveryCompiles_ = 0;
    // policyRead_ makes the policy a one-time decision, and adopting_ is set while a sheet is
    // taken inside a running compile, to keep TakeResponse from queuing its imports.
    bool speculate_ = false, policyRead_ = false, adopting_ = false;
    std::optional<Compile::PreloadScanner> scanner_;
    std::vector<SpeculativeRow> speculative_;
    // Counts what speculative images brought, apart from imageBytes_, which grows only when a
    // request takes the image over. It serves to stop queuing further images.
    uint64_t speculativeImageBytes_ = 0;
    // Scratch room for the text of one response head, shared by the head readers. The next head
    // read may overwrite it, so values worth keeping are copied into strings first.
    char* scratch_;
    Http::FieldLine* fields_;
};

Fetch::FetchRequest PageFetch::RequestFor(ResourceKind kind, double width) const {
    Fetch::FetchRequest r;
    r.destination = DestinationOf(kind);
    r.mode = Fetch::RequestMode::NoCors;
    r.credentials = Fetch::kCredentialsInclude;
    r.devicePixelRatio = ratio_;
    r.viewportWidth = viewportWidth_;
    r.displayWidth = width;
    // A reload asks the server again for the document alone; its sheets and images are
    // used as the cache holds them.
    r.cacheMode = kind != ResourceKind::Document && options_.cacheMode == Fetch::CacheMode::Reload
                      ? Fetch::CacheMode::Normal
                      : options_.cacheMode;
    // The document request goes out without these, since its final address and its policy are
    // known only from its own response. A null csp_ means the page has no policy in force.
    if (kind != ResourceKind::Document) {
        r.initiator = snapshot_.documentUrl;
        r.csp = csp_.get();
    }
    return r;
}

Core::Status PageFetch::WaitForRows() {
    if (!options_.cancel) return engine_.RunFor(options_.pageBudgetUs);
    const uint64_t deadline = Net::SteadyClockMicros() + options_.pageBudgetUs;
    for (;;) {
        if (Cancelled()) return Core::Status::Fail(Error::TimedOut);
        const uint64_t now = Net::SteadyClockMicros();
        const uint64_t left = deadline > now ? deadline - now : 0;
        const Core::Status st = engine_.RunFor(std::min(left, kCancelSliceUs));
        if (!(st == Core::Status::Fail(Error::TimedOut)) || left <= kCancelSliceUs) return st;
    }
}

// Copies out of the row what has to survive it, because CollectRow gives the row back right
// afterwards. A head that cannot be read or parsed fails the whole response, even though the body
// is there.
Core::Result<ResourceResponse> PageFetch::ReadResponse(Fetch::FetchRowHandle h) {
    ResourceResponse r;
    r.finalUrl = std::string(engine_.Url(h));
    const std::span<const uint8_t> body = engine_.Body(h);
    r.body.assign(body.begin(), body.end());
    r.firstRowFlag = engine_.Refused(h) ? 1 : 0;
    r.partialBody = engine_.Truncated(h) ? 1 : 0;
    r.status = engine_.Status(h);
    const Core::Result<std::string_view> head = engine_.ResponseHead(h, std::span<char>(scratch_, kHeadScratchBytes));
    if (!head) return Core::Fail(head.error());
    std::optional<uint64_t> length;
    if (const Core::Status st = ReadHeadFields(*head, r, length); !st) return Core::Fail(st.code);
    const std::span<const uint8_t> codings = engine_.ContentCodings(h);
    r.contentCodings = CodingsText(codings);
    bool coded = false;
    for (uint8_t id : codings) coded |= id != 9;
    // Content-Length counts the bytes as sent. For a coded response, 1200 therefore becomes
    // encodedLength and decodedLength stays absent; for an uncoded one it is the other way round.
    // Both stay absent when the header is missing or is not a plain number.
    if (coded) r.encodedLength = length;
    else r.decodedLength = length;
    return r;
}

// Fills in just the three fields this program needs and leaves the rest of r alone. For a repeated
// Content-Type or Content-Length the last one counts, so a malformed later length clears an
// earlier good one.
Core::Status PageFetch::ReadHeadFields(std::string_view head, ResourceResponse& r, std::optional<uint64_t>& length) {
    const Core::Result<Http::Http1ResponseHead> parsed =
        Http::ParseHttp1ResponseHead(head, std::span<Http::FieldLine>(fields_, kFieldTableEntries));
    if (!parsed) return Core::Status::Fail(parsed.error());
    for (uint32_t i = 0; i < parsed->count; ++i) {
        const Http::FieldLine& f = fields_[i];
        if (EqualsIgnoreCase(f.name, "content-type")) {
            r.contentType = std::string(f.value);
        } else if (EqualsIgnoreCase(f.name, "content-length")) {
            length = PlainDecimal(f.value);
        } else if (EqualsIgnoreCase(f.name, "content-security-policy")) {
            // Policies sent in several headers are joined with a comma, which is how HTTP combines
            // repeated list fields, so ReadPolicy can hand them over as one header value.
            if (!r.contentSecurityPolicy.empty()) r.contentSecurityPolicy += ", ";
            r.contentSecurityPolicy += f.value;
        }
    }
    return Core::Status::Ok();
}

// Ends the life of a row: the result or the error goes into the entry and the row is given back on
// both paths. True means entry.response is set, which TakeResponse depends on; the handle must not
// be used again after this call.
bool PageFetch::CollectRow(Fetch::FetchRowHandle h, ResourceEntry& entry) {
    bool collected = false;
    if (engine_.State(h) == Fetch::FetchRowState::Done) {
        Core::Result<ResourceResponse> r = ReadResponse(h);
        if (r) {
            entry.status = r->status;
            entry.fetched = true;
            entry.bufferedBytes = engine_.ReceivedBytes(h);
            entry.bodySize = r->body.size();
            const uint8_t use = uint8_t(engine_.CacheUse(h));
            // Every cache use but the network's serves the body from the entry's file: a 304 too.
            entry.rowFacts = {uint8_t(use != 0), use, uint8_t(use != uint8_t(Fetch::CacheUse::Network) ? 1 : 0)};
            entry.response = std::move(*r);
            // A key of 0 stands for no cache entry in the code that reads it, such as
            // CacheFileOfEntry and BuildResult.
            entry.cacheKey = entry.cacheKeyCopy = engine_.CacheEntry(h);
            collected = true;
        } else {
            entry.error = r.error();
        }
    } else {
        // A failed row has no response to keep, but the directive that blocked it must be read
        // now, since the report belongs to the row that is about to be cancelled.
        entry.error = engine_.Error(h);
        if (entry.error == Error::CspViolation) entry.errorDetail = std::string(engine_.CspReport(h).directive_name);
    }
    // Has to come after the reads above: they copy the body, the head and the error out of the
    // row.
    engine_.Cancel(h);
    return collected;
}

// Returns the path that could not be written, without any wording, and nothing on success; callers
// put "cannot write " in front. The byte count and fullPath change only when the write succeeded.
std::optional<std::string> PageFetch::WriteInto(std::string_view folder, std::string_view name,
                                                std::span<const uint8_t> body, std::string& fullPath) {
    const fs::path p = fs::path(std::string(folder)) / fs::path(std::string(name));
    if (!WriteWholeFile(p.string(), body)) return p.string();
    bytesWritten_ += body.size();
    fullPath = FullPathUtf8(p);
    return std::nullopt;
}

// Fetches the document and sets up what later steps rely on: the snapshot's address and body,
// isHtml_, the policy and entry 0. A returned failure ends the page; a non-HTML document is a
// success with isHtml_ false, for which RunPageFetch skips discovery.
std::optional<Browser::FetchFailure> PageFetch::FetchDocument(std::string_view url) {
    showAt_ = Net::SteadyClockMicros() + options_.showAfterUs;
    entriesUrl_ = std::string(url);
    ratio_ = options_.viewport.device_pixel_ratio;
    viewportWidth_ = options_.viewport.width;
    // A scripted discovery asks for exactly what it lists.
    speculate_ = options_.speculate && !options_.discover;
    Fetch::FetchRequest request = RequestFor(ResourceKind::Document, 0);
    request.contentFilter = IsDocumentResponse;
    // Lets a body over the engine's limit come through cut instead of failing. The cut is accepted
    // for other content, while HTML cut this way is refused further down.
    request.allowTruncation = true;
    const Core::Result<Fetch::FetchRowHandle> row = engine_.StepRow(url, request);
    if (!row) return UrlFailure(url, row.error(), true);
    ResourceEntry entry;
    entry.url = std::string(url);
    entry.kind = ResourceKind::Document;
    entry.file = "document.html";
    Core::Status st = WaitForDocument(*row);
    // The wait reports success as soon as the row has ended, however it ended. An exchange that
    // ran into its own time limit is turned into the same status as our deadline, so both can keep
    // the part that arrived.
    if (st && engine_.State(*row) == Fetch::FetchRowState::Failed && engine_.Error(*row) == Error::TimedOut)
        st = Core::Status::Fail(Error::TimedOut);  // the exchange's own time ran out
    if (!st) {
        // A document still arriving when the time runs out is kept as far as it came.
        std::optional<ResourceResponse> arrived =
            st == Core::Status::Fail(Error::TimedOut) && !Cancelled() ? ArrivedDocument(*row) : std::nullopt;
        // Comes after ArrivedDocument has copied the partial body, because cancelling gives up the
        // row it was read from.
        engine_.Cancel(*row);
        if (Cancelled()) return std::string("stopped: the browser is closing");
        // With a head but no body byte there is nothing to show, so the time-out is reported as an
        // ordinary failure of this address.
        if (!arrived || arrived->body.empty()) return UrlFailure(url, st.code);
        arrived->finalUrl = std::string(url);
        arrived->partialBody = 1;
        entry.error = Error::TimedOut;
        entry.bodySize = arrived->body.size();
        entry.response = std::move(*arrived);
        documentCut_ = true;
    } else if (!CollectRow(*row, entry)) {
        return UrlFailure(url, entry.error);
    }
    // Refers into entry, so entry may be moved into entries_ only after the last use of r.
    const ResourceResponse& r = *entry.response;
    snapshot_.documentUrl = r.finalUrl;
    snapshot_.documentBody = r.body;
    snapshot_.contentType = r.contentType;
    snapshot_.firstRowFlag = r.firstRowFlag;
    snapshot_.partialBody = r.partialBody;
    snapshot_.decodedLength = r.decodedLength;
    snapshot_.encodedLength = r.encodedLength;
    snapshot_.contentSecurityPolicy = r.contentSecurityPolicy;
    isHtml_ = Browser::ClassifyDocument(r.contentType, AsText(r.body)).is_html;
    // HTML that hit the size limit is an error, whereas HTML cut by the clock is kept as the page.
    // documentCut_ is what separates the two, since partialBody is 1 for both.
    if (r.partialBody && isHtml_ && !documentCut_) return UrlFailure(url, Error::DecodedContentOverBudget);
    // Does nothing when the speculation already read the policy from the arriving head.
    ReadPolicy(r.contentSecurityPolicy);
    if (speculate_ && isHtml_) {
        // A document that came quickly may have ended before a pass saw part of it, in which case
        // no scanner exists yet. The true tells the scanner that this is the end of the document,
        // where the passes over an arriving one say false.
        if (!scanner_) scanner_.emplace(snapshot_.documentUrl, options_.viewport);
        SpeculateFrom(scanner_->Scan(snapshot_.documentBody, true));
    }
    if (!snapshotFolder_.empty()) {
        std::string full;
        if (auto failed = WriteInto(snapshotFolder_, "document.html", r.body, full)) return "cannot write " + *failed;
    }
    // Must stay the first entry added, as entry 0 is taken for the document from here on.
    entries_.push_back(std::move(entry));
    return std::nullopt;
}

void PageFetch::ReadPolicy(std::string_view policy) {
    // The policy is settled by the first call. A second reading would replace the set behind csp_,
    // whose raw pointer RequestFor may already have given to speculative requests.
    if (policyRead_) return;
    policyRead_ = true;
    if (policy.empty()) return;
    csp_ = std::make_unique<Fetch::CspPolicySet>();
    if (const Core::Status st = csp_->AddHeader(policy, 0); !st) {
        cspStatus_ = Core::Status::Fail(st.code);
        csp_.reset();
    }
}

// ---- speculative requests ----------------------------------------------------------------

Core::Status PageFetch::Pump(uint32_t timeoutMs) {
    const Core::Status st = engine_.Step(timeoutMs);
    // Collects before issuing, because each collected row is free again and the queued requests
    // can use it within the same pass.
    for (SpeculativeRow& s : speculative_) {
        if (!s.issued || s.collected || engine_.State(s.row) == Fetch::FetchRowState::InFlight) continue;
        s.entry.url = s.url;
        s.entry.kind = s.kind;
        s.entry.layoutWidth = s.layoutWidth;
        // The row goes back to the engine at once; its answer waits here for its request.
        (void)CollectRow(s.row, s.entry);
        s.collected = true;
        // A failed request has a body size of 0 and so does not use up the allowance for
        // speculative images.
        if (s.kind == ResourceKind::Image) speculativeImageBytes_ += s.entry.bodySize;
    }
    // Runs even when the step reported an error or a time-out; the status goes back to the caller,
    // who decides whether to go on.
    IssueSpeculative();
    return st;
}

// Called on each pass while the document is in flight. Until a head and at least one body byte are
// there, or while the content does not look like HTML, it does nothing and the next pass tries
// again; from then on the scanner is kept and only handed the longer body.
void PageFetch::SpeculateFromArriving(Fetch::FetchRowHandle h) {
    const Core::Result<Fetch::FetchEngine::ArrivedPart> part = engine_.Arrived(h, std::span<char>(scratch_, kHeadScratchBytes));
    if (!part || part->body.empty()) return;
    if (!scanner_) {
        ResourceResponse head;
        std::optional<uint64_t> length;
        if (!ReadHeadFields(part->head, head, length)) return;
        if (!Browser::ClassifyDocument(head.contentType, AsText(part->body)).is_html) return;
        // The document's address (after its redirects) and policy, which the requests name
        // and obey, are known from its head.
        const Http::RequestHandle request = engine_.ClientRequest(h);
        const std::string_view url = engine_.Client() && request != 0 ? engine_.Client()->Url(request) : std::string_view();
        // Without the address, relative links in the document could not be resolved, so no scanner
        // is made yet.
        if (url.empty()) return;
        snapshot_.documentUrl = std::string(url);
        // Must run before the first speculative request goes out, otherwise that request would be
        // sent without the page's policy.
        ReadPolicy(head.contentSecurityPolicy);
        scanner_.emplace(snapshot_.documentUrl, options_.viewport);
    }
    SpeculateFrom(scanner_->Scan(part->body, false));
}

void PageFetch::SpeculateFrom(const std::vector<Compile::PreloadRequest>& found) {
    for (const Compile::PreloadRequest& q : found)
        Speculate(q.url, q.kind == Compile::PreloadKind::Stylesheet ? ResourceKind::Stylesheet : ResourceKind::Image,
                  q.layoutWidth);
    IssueSpeculative();
}

// Only queues; IssueSpeculative starts the request when a row is spare. An address that already
// has an entry or is already queued is left alone, whatever its kind, so a URL found again in a
// longer part of the document costs nothing.
void PageFetch::Speculate(std::string_view url, ResourceKind kind, double layoutWidth) {
    // Other schemes and data: URLs are the discovery's: they cost no connection.
    if (!url.starts_with("http://") && !url.starts_with("https://")) return;
    if (EntryOf(url)) return;
    for (const SpeculativeRow& s : speculative_)
        if (s.url == url) return;
    // Looks at what has already arrived, not at what is in flight, so images queued earlier may
    // still take the total past the budget. TakeResponse applies the exact limit later.
    if (kind == ResourceKind::Image && speculativeImageBytes_ >= kImageBudget) return;
    SpeculativeRow s;
    s.url = std::string(url);
    s.kind = kind;
    s.layoutWidth = layoutWidth;
    speculative_.push_back(std::move(s));
}

// Sheets first, then in document order, while rows are spare for what the compile asks.
void PageFetch::IssueSpeculative() {
    // Pass 0 starts style sheets and pass 1 the images. Leaving both loops as soon as the spare
    // rows are reached means an image cannot overtake a sheet that is still waiting; the rest
    // stays queued for a later Pump.
    for (int pass = 0; pass < 2; ++pass)
        for (SpeculativeRow& s : speculative_) {
            if (s.issued || (pass == 0) != (s.kind == ResourceKind::Stylesheet)) continue;
            if (engine_.FreeRows() <= kSpareRows) return;
            const Core::Result<Fetch::FetchRowHandle> row = engine_.StepRow(s.url, RequestFor(s.kind, s.layoutWidth));
            // Set even when the start failed, so that a refused address is not tried again on each
            // pass.
            s.issued = true;
            if (row) {
                s.row = *row;
            } else {
                // Refused before any request (a policy, a bad address): its own request says so.
                s.entry.url = s.url;
                s.entry.kind = s.kind;
                s.entry.error = row.error();
                if (row.error() == Error::CspViolation)
                    s.entry.errorDetail = std::string(engine_.LastBlockedCsp().directive_name);
                s.collected = true;
            }
        }
}

// Takes the speculative request for a URL out of the list if it can serve this one. The caller
// gets it in flight or finished and has to check collected: the row of a finished one has already
// been given back and must not be waited for.
std::optional<PageFetch::SpeculativeRow> PageFetch::TakeSpeculative(std::string_view url, ResourceKind kind) {
    for (size_t i = 0; i < speculative_.size(); ++i) {
        if (speculative_[i].url != url) continue;
        if (!speculative_[i].issued) {
            // Still waiting for a row: the request made now is the only one.
            speculative_.erase(speculative_.begin() + ptrdiff_t(i));
            return std::nullopt;
        }
        // The same address asked for as another kind was sent with another destination, so its
        // answer is not used. It stays in the list until CancelSpeculative, and the caller makes
        // its own request.
        if (speculative_[i].kind != kind) return std::nullopt;
        SpeculativeRow s = std::move(speculative_[i]);
        speculative_.erase(speculative_.begin() + ptrdiff_t(i));
        return s;
    }
    return std::nullopt;
}

// Cancels what is in flight and nothing else: a queued request has no row, and the row of a
// collected one went back to the engine and may by now serve someone else. Clearing the list lets
// the destructor call this again without effect.
void PageFetch::CancelSpeculative() {
    for (const SpeculativeRow& s : speculative_)
        if (s.issued && !s.collected) engine_.Cancel(s.row);
    speculative_.clear();
}

// Finds the sheets a style sheet imports, as absolute addresses. Having no storage or failing to
// parse gives an empty list and no error, because the compile finds the imports on its own; this
// scan just gets them requested sooner.
std::vector<std::string> PageFetch::ImportUrlsOf(std::span<const uint8_t> body, std::string_view base) {
    std::vector<std::string> urls;
    if (!importScan_)
        importScan_ = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    else
        importScan_->Reset();
    if (!importScan_->HasStorage()) return urls;
    // A sheet that is no UTF-8 as it came is left to the compile, which decodes it first.
    const Core::Result<std::vector<Css::ImportDiscovery>> imports = Css::DiscoverImports(*importScan_, AsText(body));
    if (!imports) return urls;
    for (const Css::ImportDiscovery& rule : *imports) {
        if (rule.url.empty()) continue;
        const std::optional<std::string> url = Compile::ResolveUrl(base, rule.url);
        // The fragment is not part of a request, so "a.css#x" and "a.css" have to become the same
        // address or the sheet would be fetched twice.
        if (url) urls.emplace_back(Compile::StripUrlFragment(*url));
    }
    return urls;
}

void PageFetch::ReadSpeculativeImports() {
    for (size_t i = 0; i < speculative_.size(); ++i) {
        SpeculativeRow& s = speculative_[i];
        if (s.kind != ResourceKind::Stylesheet || !s.collected || s.importsRead) continue;
        // Marked before the response is looked at, so a sheet that failed or has the wrong type is
        // not examined again on the next pass.
        s.importsRead = true;
        const std::optional<ResourceResponse>& r = s.entry.response;
        if (!r || r->status < 200 || r->status > 299 || !EqualsIgnoreCase(MediaTypeOf(r->contentType), "text/css")) continue;
        // The addresses are collected first, because Speculate appends to speculative_ and may
        // move its elements; s and r are not to be used once the loop below has started. Relative
        // imports resolve against the sheet's address after redirects.
        const std::vector<std::string> urls = ImportUrlsOf(r->body, r->finalUrl);
        for (const std::string& url : urls) Speculate(url, ResourceKind::Stylesheet, 0);
    }
    IssueSpeculative();
}

// The sheets the document names, and the sheets they import, are waited for before the
// first compile, so that it sees them all (no longer than a page is shown without them);
// what the other requests can send without waiting goes out before it too.
void PageFetch::AwaitSpeculativeSheets() {
    const uint64_t start = Net::SteadyClockMicros();
    // With early showing the wait ends when the page would be shown anyway: if showAt_ is 300 ms
    // ahead it lasts at most 300 ms, and if showAt_ has passed the loop leaves at its first check.
    // Without early showing the whole page budget is the limit.
    const uint64_t until = options_.showEarly ? std::max(showAt_, start) : start + options_.pageBudgetUs;
    for (;;) {
        // Done at the start of each round, so that the imports of a sheet that has just landed are
        // queued before the check below decides that no sheet is outstanding.
        ReadSpeculativeImports();
        bool sheets = false;
        for (const SpeculativeRow& s : speculative_) sheets |= s.kind == ResourceKind::Stylesheet && !s.collected;
        const uint64_t now = Net::SteadyClockMicros();
        if (!sheets || Cancelled() || now >= until) break;
        // Waits in short slices of 1 to 5 ms: with 12,300 us left it asks for 5 ms, and with 300
        // us left the division gives 0, which is raised to 1 so that the loop does not spin.
        if (!Pump(uint32_t(std::clamp<uint64_t>((until - now) / 1000, 1, 5)))) return;
    }
    for (int pass = 0; pass < kSendPasses; ++pass)
        if (!Pump(0)) return;
}

// Called from the compile's sheet callback. It hands over a speculative sheet that has already
// finished, so the running compile can read it instead of asking for it and being repeated a cycle
// later. At the sheet limit it does nothing, and FetchRequested then records the sheet as skipped.
void PageFetch::AdoptArrivedSheet(std::string_view url) {
    if (sheetsRequested_ >= kMaxStyleSheets) return;
    for (size_t i = 0; i < speculative_.size(); ++i) {
        SpeculativeRow& s = speculative_[i];
        if (s.url != url || s.kind != ResourceKind::Stylesheet || !s.collected) continue;
        // Moved out before the erase, which destroys the element or moves its successors over it,
        // so s is dead after the next line.
        ResourceEntry entry = std::move(s.entry);
        speculative_.erase(speculative_.begin() + ptrdiff_t(i));
        ++sheetsRequested_;
        ++requestedKinds_[size_t(ResourceKind::Stylesheet)];
        entries_.push_back(std::move(entry));
        // A sheet that failed is still entered: AddRequest then finds the address and does not ask
        // for it a second time.
        if (!entries_.back().fetched) return;
        // The compile reads the sheet now: it is no news for the next one, and the compile
        // asks for its imports itself.
        const bool newSheets = newSheets_;
        // Stops TakeResponse from putting the imports into requests_, a list that Discover
        // replaces when it ends, after they had already been counted in requestedKinds_.
        adopting_ = true;
        // The compile's callback has no way to return a write error, so the first one is parked
        // here. RunPageFetch looks at it as soon as Discover returns and ends the fetch.
        if (auto failed = TakeResponse(entries_.back()); failed && !adoptFailure_) adoptFailure_ = std::move(failed);
        adopting_ = false;
        newSheets_ = newSheets;
        return;
    }
}

// Works through requests_ in batches: it starts as many rows as the engine has room for, waits for
// them, then goes on with the rest. A resource that fails leaves its error in its entry; the
// returned failure is for a file that cannot be written, a cancelled page or an engine that cannot
// go on.
std::optional<Browser::FetchFailure> PageFetch::FetchRequested() {
    size_t next = 0;
    // The size is read again in each round because WaitForStarted can append the imports of the
    // sheets it takes in. An import chain is thus followed to its end within one call.
    while (next < requests_.size()) {
        std::vector<Started> started;
        for (; next < requests_.size(); ++next) {
            const ResourceRequest& q = requests_[next];
            ResourceEntry entry;
            entry.url = q.url;
            entry.kind = q.kind;
            entry.layoutWidth = q.layoutWidth;
            // The skipped sheet still gets an entry, so it shows up in the results and AddRequest
            // does not ask for it again in the next cycle.
            if (q.kind == ResourceKind::Stylesheet && sheetsRequested_ >= kMaxStyleSheets) {
                entry.skipped = "over " + std::to_string(kMaxStyleSheets) + " style sheets";
                entries_.push_back(std::move(entry));
                continue;
            }
            if (Fetch::IsDataUrl(q.url)) {
                if (q.kind == ResourceKind::Stylesheet) ++sheetsRequested_;
                entries_.push_back(std::move(entry));
                // q must not be used after this call: taking a sheet can append its imports to
                // requests_ and move the requests.
                if (auto failed = TakeDataUrl(entries_.back())) return "cannot write " + *failed;
                continue;
            }
            if (std::optional<SpeculativeRow> early = TakeSpeculative(q.url, q.kind)) {
                if (q.kind == ResourceKind::Stylesheet) ++sheetsRequested_;
                if (early->collected) {
                    // The speculative request used the width found by scanning the tokens; the
                    // entry records the one the compiled page gives.
                    early->entry.layoutWidth = q.layoutWidth;
                    entry = std::move(early->entry);
                }
                // The index is read before the entry is added and so names the place the entry is
                // about to take. A request already collected is listed too, so that its response
                // is taken in request order like the others.
                started.push_back(Started{early->row, entries_.size(), early->collected});
                entries_.push_back(std::move(entry));
                continue;
            }
            const Core::Result<Fetch::FetchRowHandle> row = engine_.StepRow(q.url, RequestFor(q.kind, q.layoutWidth));
            // The engine's table is full. The entry made above is dropped and next stays where it
            // is, so the same request is tried again once the started rows have ended.
            if (!row && row.error() == Error::CountOverBudget) break;
            // A sheet counts toward the limit even when its start was refused. The full-table case
            // has left the loop by now, so a retried sheet is not counted twice.
            if (q.kind == ResourceKind::Stylesheet) ++sheetsRequested_;
            if (row) {
                started.push_back(Started{*row, entries_.size(), false});
            } else {
                entry.error = row.error();
                if (row.error() == Error::CspViolation)
                    entry.errorDetail = std::string(engine_.LastBlockedCsp().directive_name);
            }
            entries_.push_back(std::move(entry));
        }
        if (started.empty() && next < requests_.size()) {
            // Every row is busy with nothing of ours to wait for: the table cannot free up.
            return SubresourceFailure(Error::CountOverBudget);
        }
        if (auto failed = WaitForStarted(started)) return failed;
    }
    return std::nullopt;
}

// Builds a response from an unfinished row and leaves the row running. finalUrl stays empty and
// the caller fills in an address; a length, if the head gives one, is that of the whole document
// and not of the part that is here.
std::optional<ResourceResponse> PageFetch::ArrivedDocument(Fetch::FetchRowHandle h) {
    const Core::Result<Fetch::FetchEngine::ArrivedPart> part = engine_.Arrived(h, std::span<char>(scratch_, kHeadScratchBytes));
    if (!part) return std::nullopt;
    ResourceResponse r;
    std::optional<uint64_t> length;
    if (!ReadHeadFields(part->head, r, length)) return std::nullopt;
    r.body.assign(part->body.begin(), part->body.end());
    r.status = 200;
    r.contentCodings = "identity";
    r.decodedLength = length;
    return r;
}

// A document still arriving once the show budget has passed is shown as far as it came,
// and again as it grows.
Core::Status PageFetch::WaitForDocument(Fetch::FetchRowHandle h) {
    // Waits for the row to end, which is not the same as succeeding: Ok says merely that it is no
    // longer in flight, and FetchDocument then asks for its state. A cancelled page is reported as
    // timed out, so the caller has to check Cancelled() to tell the two apart.
    const uint64_t deadline = Net::SteadyClockMicros() + options_.pageBudgetUs;
    size_t shownBytes = 0;
    for (;;) {
        if (engine_.State(h) != Fetch::FetchRowState::InFlight) return Core::Status::Ok();
        if (Cancelled()) return Core::Status::Fail(Error::TimedOut);
        // Scanning before the wait below lets requests for sheets and images go out while the rest
        // of the document is still on its way.
        if (speculate_) SpeculateFromArriving(h);
        const uint64_t now = Net::SteadyClockMicros();
        if (now >= deadline) return Core::Status::Fail(Error::TimedOut);
        if (options_.showEarly && now >= showAt_) {
            if (std::optional<ResourceResponse> part = ArrivedDocument(h);
                part && part->body.size() > shownBytes &&
                Browser::ClassifyDocument(part->contentType, AsText(part->body)).is_html) {
                // Remembers the size last shown, so a document that has stalled is not shown again
                // unchanged.
                shownBytes = part->body.size();
                Snapshot shown;
                shown.documentUrl = entriesUrl_;
                shown.documentBody = std::move(part->body);
                shown.contentType = part->contentType;
                shown.partialBody = 1;
                shownEarly_ = true;
                options_.showEarly(shown);
                // Measured from the end of the showing and not its start, so a slow showing still
                // leaves a full pause in which data can arrive.
                showAt_ = Net::SteadyClockMicros() + kShowAgainUs;
            }
        }
        const uint64_t left = deadline - now;
        // The shortest of three waits: the rest of the budget, the normal slice and the time to
        // the next showing. A showing due in 2,700 us gives a step of 2 ms, and one due in 400 us
        // is raised to 1 ms, as a step of 0 would not wait at all.
        const uint64_t slice = std::min({left, kPumpSliceUs, options_.showEarly && showAt_ > now ? showAt_ - now : kPumpSliceUs});
        // One pass at a time: what arrived is scanned before the rest comes.
        const Core::Status st = Pump(uint32_t(std::max<uint64_t>(slice, 1000) / 1000));
        // A step that ran out of time with nothing to do is the normal case here and not an error;
        // the budget is checked at the top of the loop.
        if (!st && !(st == Core::Status::Fail(Error::TimedOut))) return st;
    }
}

// Rows are taken in as they end, so a page shown early holds every image that landed; a
// row still out when the budget runs out ends as timed out and the page goes on.
std::optional<Browser::FetchFailure> PageFetch::WaitForStarted(const std::vector<Started>& started) {
    // Runs beside started and marks the rows whose outcome is already in their entry. left counts
    // the others, and the wait is over when it reaches 0.
    std::vector<uint8_t> taken(started.size(), 0);
    size_t left = started.size();
    // Leaves out collected rows, whose handles went back to the engine when their answers were
    // read.
    const auto cancelRest = [&] {
        for (size_t i = 0; i < started.size(); ++i)
            if (!taken[i] && !started[i].collected) engine_.Cancel(started[i].row);
    };
    const uint64_t start = Net::SteadyClockMicros(), deadline = start + options_.pageBudgetUs;
    // Rows are given the show budget of their own too: a page whose compile took that long
    // is not shown only to be shown again a moment later.
    showAt_ = std::max(showAt_, start + options_.showAfterUs);
    bool landed = false;
    for (;;) {
        for (size_t i = 0; i < started.size(); ++i) {
            if (taken[i]) continue;
            // In request order, so the image budget falls the same way on every run; once
            // the page has been shown, whatever has come is taken for the next showing.
            if (!started[i].collected && engine_.State(started[i].row) == Fetch::FetchRowState::InFlight) {
                // Before the first showing an unfinished row holds back the ones behind it. Say
                // two images together exceed the budget: request order decides which one is
                // skipped, not which server answered faster.
                if (!shownEarly_) break;
                continue;
            }
            taken[i] = 1;
            --left;
            ResourceEntry& entry = entries_[started[i].entry];
            // Three cases: a speculative answer that arrived, one that failed and keeps its error
            // in the entry, and an ordinary row that is collected now. A value here means that a
            // file could not be written, which ends the page.
            const std::optional<std::string> failed =
                started[i].collected ? (entry.fetched ? TakeResponse(entry) : std::nullopt) : CompleteResource(started[i].row, entry);
            if (failed) {
                cancelRest();
                return "cannot write " + *failed;
            }
            // Set for images and sheets even when they failed, because a failed one is no longer
            // pending and the page can be drawn differently.
            landed |= entry.kind == ResourceKind::Image || entry.kind == ResourceKind::Stylesheet;
        }
        if (left == 0) return std::nullopt;
        if (Cancelled()) {
            cancelRest();
            return std::string("stopped: the browser is closing");
        }
        const uint64_t now = Net::SteadyClockMicros();
        if (now >= deadline) {
            for (size_t i = 0; i < started.size(); ++i) {
                if (taken[i]) continue;
                engine_.Cancel(started[i].row);
                entries_[started[i].entry].error = Error::TimedOut;
            }
            return std::nullopt;
        }
        // The first showing needs just the time to be up. Later ones also need something to have
        // landed since the last, or the same page would be drawn again.
        if (options_.showEarly && now >= showAt_ && (!shownEarly_ || landed)) {
            ShowEarly(started, taken);
            landed = false;
            showAt_ = Net::SteadyClockMicros() + kShowAgainUs;
        }
        const uint64_t slice = std::min({deadline - now, kPumpSliceUs,
                                         options_.showEarly && showAt_ > now ? showAt_ - now : kPumpSliceUs});
        const Core::Status st = Pump(uint32_t(std::max<uint64_t>(slice, 1000) / 1000));
        if (!st && !(st == Core::Status::Fail(Error::TimedOut))) {
            cancelRest();
            return SubresourceFailure(st.code);
        }
    }
}

// Works on a copy, since the fetch goes on changing snapshot_. Images still out are named in
// pendingImages, which lets the receiver tell an image that is coming from one that failed.
void PageFetch::ShowEarly(const std::vector<Started>& started, const std::vector<uint8_t>& taken) {
    Snapshot shown = snapshot_;
    for (size_t i = 0; i < started.size(); ++i) {
        const ResourceEntry& e = entries_[started[i].entry];
        if (!taken[i] && e.kind == ResourceKind::Image) shown.pendingImages.push_back(e.url);
    }
    // Images asked for by a later discovery pass are not known yet; the next show has them.
    shownEarly_ = true;
    options_.showEarly(shown);
}

// A failed fetch returns nothing here, like a success, because its error is already in the entry.
// The returned text is the path of a file that could not be written.
std::optional<std::string> PageFetch::CompleteResource(Fetch::FetchRowHandle h, ResourceEntry& entry) {
    if (!CollectRow(h, entry)) return std::nullopt;
    return TakeResponse(entry);
}

// A data: URL is its own response, read here without a row: a 200 with the URL's MIME type.
std::optional<std::string> PageFetch::TakeDataUrl(ResourceEntry& entry) {
    Core::Result<Fetch::DataUrlResponse> data = Fetch::ProcessDataUrl(entry.url, options_.dataUrlLimit);
    if (!data) {
        entry.error = data.error();
        if (data.error() == Error::DecodedContentOverBudget) {
            entry.errorDetail = "over the data: URL limit of " + std::to_string(options_.dataUrlLimit) + " bytes";
            // A broken image names its own reason when the load ends; other kinds say it here.
            if (entry.kind != ResourceKind::Image)
                Core::ProgramLine("a " + std::string(ResourceKindText(entry.kind)) + " given as a data: URL of " +
                                  std::to_string(entry.url.size()) + " characters is " + entry.errorDetail +
                                  ", so it is left out");
        }
        return std::nullopt;
    }
    ResourceResponse r;
    r.finalUrl = entry.url;
    r.contentType = std::move(data->mimeType);
    r.contentCodings = "identity";
    r.body = std::move(data->body);
    // Read after the body has been moved into r, so this is the decoded size; the same goes for
    // the sizes below, which must be taken before r itself is moved into the entry.
    r.decodedLength = r.body.size();
    r.status = 200;
    entry.status = 200;
    entry.fetched = true;
    entry.bodySize = entry.bufferedBytes = r.body.size();
    entry.response = std::move(r);
    return TakeResponse(entry);
}

// Decides what becomes of a response: skipped as over budget, kept on disk, or added to the
// snapshot the next compile reads. entry.response must be set, so call it only for a fetched
// entry. The returned text is the path of a failed write.
std::optional<std::string> PageFetch::TakeResponse(ResourceEntry& entry) {
    ResourceResponse& r = *entry.response;
    const bool ok = r.status >= 200 && r.status <= 299;
    const uint64_t size = r.body.size();
    // A body that brings the total exactly to the budget is still accepted. A skipped one does not
    // raise the total, so a smaller image later in the page may fit. The test runs before anything
    // is written, and responses outside 200 to 299 are not counted.
    if (ok && entry.kind == ResourceKind::Image && imageBytes_ + size > kImageBudget) {
        entry.skipped = "over " + std::to_string(kImageBudget) + " bytes";
    } else if (ok && entry.kind == ResourceKind::Model && modelBytes_ + size > options_.modelBudget) {
        entry.skipped = "over " + std::to_string(options_.modelBudget) + " bytes";
    } else if (ok && entry.kind == ResourceKind::Font && fontBytes_ + size > kFontBudget) {
        entry.skipped = "over " + std::to_string(kFontBudget) + " bytes";
    }
    if (!entry.skipped.empty()) {
        // Drops the body at once and makes the entry look unfetched; the text in skipped is what
        // remains to say why.
        entry.response.reset();
        entry.fetched = false;
        return std::nullopt;
    }
    entry.file = ResourceFileName(entry.kind, entry.url, r.contentType, r.body);
    std::string kept;
    // With a snapshot folder the body is written whatever its status, error pages included.
    // Without one, only good images, models and fonts need a file, and sheets are used from
    // memory.
    if (!snapshotFolder_.empty()) {
        if (auto failed = WriteInto(snapshotFolder_, entry.file, r.body, kept)) return failed;
    } else if (ok && (entry.kind == ResourceKind::Image || entry.kind == ResourceKind::Model ||
                      entry.kind == ResourceKind::Font)) {
        if (auto failed = ResolveBodyFile(entry, r.body, kept)) return failed;
    }
    // The entry keeps the status of an error response, but nothing reaches the snapshot, so the
    // page is compiled as if the resource were absent.
    if (!ok) return std::nullopt;
    if (entry.kind == ResourceKind::Image) {
        imageBytes_ += size;
        size_t keep = r.body.size();
        // The snapshot keeps just enough of an image to tell its size: a 300,000-byte JPEG whose
        // size can be read from the first 4096 bytes keeps those, else 65537 are tried, else the
        // whole body stays. SVG is kept whole, and so is a body no longer than the first probe.
        for (size_t probe : {size_t(4096), size_t(65537)}) {
            if (r.body.size() <= probe) break;
            const auto sniffed = Compile::ProbeImageSize(std::span<const uint8_t>(r.body.data(), probe));
            if (sniffed && sniffed->format != Compile::ProbedImageFormat::Svg) {
                keep = probe;
                break;
            }
        }
        snapshot_.images.push_back(
            FetchedImage{entry.url, kept, std::vector<uint8_t>(r.body.begin(), r.body.begin() + ptrdiff_t(keep))});
        arrivedImages_.push_back(entry.url);
    } else if (entry.kind == ResourceKind::Font) {
        // The engine loads a face from its file: one kept nowhere is not drawn.
        fontBytes_ += size;
        // A font with neither a cache file nor a page-files folder gets no path and stays out of
        // the snapshot, though its bytes have been counted.
        if (!kept.empty()) snapshot_.fonts.push_back(FetchedFont{entry.url, kept});
    } else if (entry.kind == ResourceKind::Model) {
        modelBytes_ += size;
        snapshot_.models.push_back(FetchedModel{
            entry.url, kept, std::vector<uint8_t>(r.body.begin(), r.body.begin() + ptrdiff_t(std::min<size_t>(32, size))),
            size});
    } else if (entry.kind == ResourceKind::Stylesheet && EqualsIgnoreCase(MediaTypeOf(r.contentType), "text/css")) {
        snapshot_.sheets.push_back(
            FetchedSheet{entry.url, r.finalUrl, r.body, std::string(Browser::ContentTypeCharset(r.contentType))});
        // Tells the next Discover that the previous compile is out of date. A sheet with another
        // media type does not get here, so it causes no new compile.
        newSheets_ = true;
        if (importsAhead_ && !adopting_) RequestImportsOf(snapshot_.sheets.back());
    }
    return std::nullopt;
}

// ---- resource discovery ------------------------------------------------------------------

ResourceEntry* PageFetch::EntryOf(std::string_view url) {
    // The pointer is good until entries_ next grows. Failed and skipped entries are found as well,
    // which is what keeps them from being requested again.
    for (ResourceEntry& e : entries_)
        if (e.url == url) return &e;
    return nullptr;
}

void PageFetch::AddRequest(std::vector<ResourceRequest>& list, std::string_view url, ResourceKind kind) {
    // Asks for an address once per page: one that has an entry is not fetched again even if it
    // failed, but it is confirmed, so DropUnconfirmedEntries keeps it. The comparison is by
    // address alone; the kind of the first request stands.
    if (ResourceEntry* e = EntryOf(url)) {
        e->unconfirmed = false;
        return;
    }
    for (const ResourceRequest& q : list)
        if (q.url == url) return;
    list.push_back(ResourceRequest{std::string(url), kind, 0});
}

void PageFetch::RequestImportsOf(const FetchedSheet& sheet) {
    for (const std::string& url : ImportUrlsOf(sheet.body, sheet.finalUrl)) {
        const size_t before = requests_.size();
        AddRequest(requests_, url, ResourceKind::Stylesheet);
        // AddRequest does not say whether it added something, so the size is compared; imports
        // already known are not counted as requests.
        if (requests_.size() > before) ++requestedKinds_[size_t(ResourceKind::Stylesheet)];
    }
}

Compile::CompileMemory& PageFetch::CompileMemoryInUse() {
    // Chosen once and kept, because a compiled page's memory has to go back to where it was taken
    // from. The provider in the options comes before the session's own fallback.
    if (!compileMemory_) compileMemory_ = options_.compileMemory ? &options_.compileMemory() : &session_.FallbackCompileMemory();
    return *compileMemory_;
}

// Translates the page just to learn the sizes of its containers, and throws the translation away.
// No value means the translation failed.
std::optional<std::vector<Compile::MeasuredSize>> PageFetch::MeasureLayout(const Compile::CompiledPage& page) {
    namespace QU = Target::QuorvaneUi;
    const Css::PhaseTimer timer(kTimingTranslation);
    auto r = QU::TranslatePage(page, options_.viewport, QU::DefaultOptions(), {});
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<std::vector<Compile::MeasuredSize>> PageFetch::MeasureWithTranslation(
    const Compile::CompiledPage& page, std::optional<Target::QuorvaneUi::TranslationOutput>& held) {
    namespace QU = Target::QuorvaneUi;
    const Css::PhaseTimer timer(kTimingTranslation);
    auto r = QU::TranslateInto(page, options_.viewport, QU::DefaultOptions(), {}, std::string());
    if (!r) return std::nullopt;
    // Copied and not moved out, because held takes the whole output on the next line and should
    // still contain its sizes.
    std::vector<Compile::MeasuredSize> list = r->containerSizes;
    held = std::move(*r);
    return list;
}

// Decides whether the page must be compiled again: 0 means it is settled, 1 means compile with the
// new measurements now in source, 2 means compile with the same ones but all variants. held is
// filled when the measuring translation may serve as the final one.
uint8_t PageFetch::DiscoveryFeedback(const Compile::CompiledPage& page, const std::vector<ResourceRequest>& asked,
                                     Compile::PageSource& source, uint32_t passes, bool provider,
                                     std::optional<Target::QuorvaneUi::TranslationOutput>& held) {
    // A translation from an earlier pass belongs to an older compile and must not be handed out
    // with this page.
    held.reset();
    const uint8_t answer = provider && asked.empty() && page.asksMeasuringTranslation ? 2 : 0;
    bool sheetAsked = false;
    for (const ResourceRequest& q : asked) sheetAsked |= q.kind == ResourceKind::Stylesheet;
    // Measuring is pointless while a sheet is still to come, as the sheet will change the layout.
    // passes starts at 1 and grows with each answer of 1, so measurements can cause at most two
    // further compiles and a layout that keeps changing its mind still ends.
    if (!page.dependsOnMeasurements || sheetAsked || passes >= 3) return answer;
    std::optional<std::vector<Compile::MeasuredSize>> list =
        !provider || page.asksMeasuringTranslation ? MeasureLayout(page) : MeasureWithTranslation(page, held);
    // A failed measurement counts as no change.
    if (!list || Compile::SameMeasurements(*list, source.measurements)) return answer;
    const Compile::ImageRows& images = page.images;
    for (size_t i = 0; i < images.Size(); ++i) {
        if (images.url[i].empty()) continue;
        // An image with both attributes keeps its box when its file arrives, and a loaded one has
        // already had its effect. What is left are the images whose arrival may change the sizes
        // just measured.
        const bool ownSize = images.widthAttribute[i] >= 0 && images.heightAttribute[i] >= 0;
        bool loaded = false;
        for (const FetchedImage& f : snapshot_.images) loaded |= f.url == images.url[i];
        if (!ownSize && !loaded) layoutSensitiveImages_.insert(images.url[i]);
    }
    if (!page.sizeDependent.empty()) layoutSensitive_ = true;
    source.measurements = std::move(*list);
    return 1;
}

// The file of each face the page's font-face rules declare: its first source the engine
// can load, as a browser fetches the first source it supports. Faces limited to some
// code points are drawn from installed faces only, so theirs are not asked for.
void PageFetch::AskForWebFonts(const Compile::CompiledPage& page, std::vector<ResourceRequest>& asked) {
    const Compile::WebFontFaces faces = Compile::CollectWebFontFaces(page, Compile::PageSource{});
    for (size_t i = 0; i < faces.Size(); ++i) {
        bool everything = faces.rangeCount[i] == 0;
        for (uint32_t r = 0; r < faces.rangeCount[i] && faces.firstRange[i] + r < faces.ranges.size(); ++r) {
            const uint64_t range = faces.ranges[faces.firstRange[i] + r];
            // A range holds its first code point in the low 32 bits and its last in the high 32,
            // so 0x0010FFFF00000000 runs from U+0000 to U+10FFFF. One such range is enough to make
            // the face count as unlimited, and so is having no range.
            everything = everything || (uint32_t(range) == 0 && uint32_t(range >> 32) >= 0x10FFFF);
        }
        if (!everything) continue;
        for (uint32_t k = 0; k < faces.sourceCount[i]; ++k) {
            const size_t at = size_t(faces.firstSource[i]) + k;
            if (at >= faces.sourceUrl.size()) break;
            // Local sources and formats the translation target cannot load are passed over, and
            // the search goes on with the face's next source.
            if (faces.sourceLocal[at] != 0) continue;
            if (!Target::QuorvaneUi::IsLoadableFontSource(faces.sourceFormat[at], faces.sourceUrl[at])) continue;
            const std::string_view url = faces.sourceUrl[at];
            if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("data:"))
                AddRequest(asked, url, ResourceKind::Font);
            // Stops at the first loadable source, even if its scheme was not one of the three
            // requested above, so a face asks for at most one file.
            break;
        }
    }
}

// Looks up the hosts that the page's links point to, so that following one can start sooner. It
// only adds DNS work, and neither a link it cannot resolve nor a refused lookup affects the page.
void PageFetch::WarmLinkOrigins(const Compile::CompiledPage& page) {
    if (!page.document) return;
    const Html::DomStorage& dom = *page.document;
    for (uint32_t n = 0; n < dom.nodeCount; ++n) {
        if (dom.views.kind.data[n] != uint8_t(Html::NodeKind::HtmlElement)) continue;
        const uint8_t id = dom.views.elementId.data[n];
        if (id != Html::ElementNames::kA && id != 4) continue;  // "a", "area"
        const Html::AttributeLookup href = dom.FindAttribute(n, Html::AttributeNames::kHref, "href");
        if (!href.found) continue;
        const std::optional<std::string> url = Compile::ResolveUrl(page.baseUrl, dom.AttributeValue(href.index));
        if (!url) continue;
        std::string_view u = *url;
        size_t scheme = 0;
        if (u.size() >= 8 && EqualsIgnoreCase(u.substr(0, 8), "https://")) scheme = 8;
        else if (u.size() >= 7 && EqualsIgnoreCase(u.substr(0, 7), "http://")) scheme = 7;
        if (scheme == 0) continue;
        const size_t slash = u.find('/', scheme);
        const std::string origin(u.substr(0, slash));
        if (prefetchOrigins_.count(origin)) continue;
        const Core::Result<bool> started = engine_.PrefetchDns(u);
        if (!started) return;  // this page's warming stops here
        // Recorded after a successful call, so an origin that was refused can be tried again in
        // the next discovery cycle.
        prefetchOrigins_.insert(origin);
        if (*started) ++prefetches_;
    }
}

// Compiles the page over the current snapshot and leaves in requests_ what it asked for and does
// not have yet. It may compile several times in one call until measurements and variants settle. A
// settled page that asks for nothing goes to discovered_ if there is a memory provider; otherwise
// it is kept in previous_ for the next call.
bool PageFetch::Discover() {
    const bool provider = bool(options_.compileMemory);
    const Compile::PageSource base = snapshot_.Source();
    std::vector<ResourceRequest> asked;
    uint32_t passes = 1;
    bool secondPass = false;

    Compile::PageSource source = base;
    source.SetViewport(options_.viewport);
    // The order matters: a sheet that has already arrived is adopted first, so AddRequest finds
    // its entry and does not ask for it, and the lookup that follows comes after the snapshot has
    // it. The callbacks hold references to locals, so source must not outlive this call.
    source.sheet = [this, &asked, inner = base.sheet](std::string_view url) {
        AdoptArrivedSheet(url);
        AddRequest(asked, url, ResourceKind::Stylesheet);
        return inner(url);
    };
    source.image = [this, &asked, inner = base.image](std::string_view url) {
        AddRequest(asked, url, ResourceKind::Image);
        return inner(url);
    };
    source.model = [this, &asked, inner = base.model](std::string_view url) {
        Compile::LoadedModel m = inner(url);
        if (ResourceEntry* e = EntryOf(url)) {
            e->unconfirmed = false;
            return m;
        }
        // An address without an entry is requested and reported to the compile with state 1,
        // unless the lookup gave state 2, which is passed on without a request.
        if (m.state != 2) {
            AddRequest(asked, url, ResourceKind::Model);
            m.state = 1;
        }
        return m;
    };
    // Evaluated during each compile and so sees the current values of asked, passes and
    // secondPass. Variants are not worked out without a provider or while a sheet is missing,
    // since that page will be compiled again; the first complete pass uses the limited set and
    // later ones use all.
    source.variants = [&] {
        bool sheetAsked = false;
        for (const ResourceRequest& q : asked) sheetAsked |= q.kind == ResourceKind::Stylesheet;
        if (!provider || sheetAsked) return Css::Variants::None;
        return passes == 1 && !secondPass ? Css::Variants::UntilSizeContainer : Css::Variants::All;
    };

    // The last compile can stand in for a new one when nothing that shapes its layout has changed.
    // New sheets rule that out, as does an arrived image whose size was unknown, or requested
    // models in a page that depends on sizes.
    bool reuse = previous_ && !newSheets_ && !(provider && previous_->asksMeasuringTranslation);
    if (reuse && layoutSensitive_ && modelsRequested_) reuse = false;
    for (const std::string& url : arrivedImages_)
        if (reuse && layoutSensitiveImages_.count(url)) reuse = false;
    // Moving out leaves the optional engaged around an emptied page, hence the reset on the next
    // line; without it the destructor would try to return memory from that page.
    std::optional<Compile::CompiledPage> working = std::move(previous_);
    previous_.reset();
    if (reuse) {
        passes = previousPasses_;
        source.measurements = previousMeasurements_;
    } else {
        // The notes on sensitive images describe the old layout and are gathered anew by the
        // compiles below.
        layoutSensitiveImages_.clear();
        layoutSensitive_ = false;
    }
    // Cleared before the compile, so that what the coming fetches set is news for the next call.
    // The tests above have already used the old values.
    newSheets_ = modelsRequested_ = false;
    arrivedImages_.clear();

    std::optional<Target::QuorvaneUi::TranslationOutput> held;
    for (bool first = true;; first = false) {
        // Each pass asks for everything it lacks, so requests of the pass before would be stale:
        // with new measurements the page may no longer want them.
        asked.clear();
        if (reuse && first) {
            // Runs the callbacks of a page that need not be compiled again, so that it can still
            // ask for what is missing.
            working->RecollectMedia(source);
        } else {
            ++discoveryCompiles_;
            Core::Result<Compile::CompiledPage> r = [&]() -> Core::Result<Compile::CompiledPage> {
                // A later pass starts from the parsed document it already has, so the HTML is
                // parsed once and only the compile is repeated.
                if (working) return Compile::CompileParsed(std::move(*working), source);
                Compile::CompileMemory& memory = CompileMemoryInUse();
                const Quorvane::ArenaBackend* backend = memory.backend;
                auto compiled = Compile::ParseAndCompile(snapshot_.documentBody, source, std::move(memory));
                memory.backend = backend;  // the owners moved into the compile; the root arena stays
                return compiled;
            }();
            // The page was moved into the compile above, so the emptied shell is dropped. If the
            // compile failed, working stays empty and the code after the loop is skipped.
            working.reset();
            // A failed compile is no failure of the fetch: what was asked so far is fetched.
            if (!r) break;
            working = std::move(*r);
        }
        const uint8_t answer = DiscoveryFeedback(*working, asked, source, passes, provider, held);
        if (answer == 0) break;
        // Asking for all variants is not a measuring pass and leaves passes alone. An answer of 1
        // clears secondPass, but since passes is then above 1, the next compile uses all variants
        // as well.
        if (answer == 2) {
            secondPass = true;
        } else {
            secondPass = false;
            ++passes;
        }
    }

    if (working) {
        // The width the page was laid out at, which later requests send along with the layout
        // width of each image.
        viewportWidth_ = working->viewport.width;
        for (ResourceRequest& q : asked) {
            // Example: width="320" gives 320; without it a sizes length of 500.5 gives 500.5; with
            // neither, the width of the compiled image counts. Negative values become 0, and the
            // first image with the address decides.
            q.layoutWidth = 0;
            const Compile::ImageRows& images = working->images;
            for (size_t i = 0; i < images.Size(); ++i)
                if (images.url[i] == q.url) {
                    // The width the page gives the image, else its sizes length, else its own.
                    const double width = images.widthAttribute[i] >= 0 ? double(images.widthAttribute[i])
                                         : images.sizes[i] >= 0      ? images.sizes[i]
                                                                     : double(images.width[i]);
                    q.layoutWidth = std::max(0.0, width);
                    break;
                }
        }
        WarmLinkOrigins(*working);
        // Must come before the test for an empty list: a page whose fonts are still missing is not
        // finished and needs another cycle.
        AskForWebFonts(*working, asked);
        if (asked.empty() && provider) {
            discovered_ = DiscoveredPage{std::move(*working), options_.viewport, passes, source.measurements,
                                         std::move(held)};
        } else {
            previous_ = std::move(*working);
            previousPasses_ = passes;
            previousMeasurements_ = source.measurements;
        }
    }
    // Replaces the list and does not add to it; the previous requests have been worked off by the
    // time Discover runs.
    requests_ = std::move(asked);
    for (const ResourceRequest& q : requests_) {
        ++requestedKinds_[size_t(q.kind)];
        modelsRequested_ |= q.kind == ResourceKind::Model;
    }
    return !requests_.empty();
}

// ---- reuse of stored and shown pages -----------------------------------------------------

void PageFetch::MarkInputsUnconfirmed(uint64_t imageBytes, uint64_t modelBytes) {
    // Used when a stored page turns out not to fit after its inputs were checked. The reused bytes
    // leave the budgets, clamped so they cannot go below 0, and the fetched entries stay but must
    // be asked for again by a compile, or DropUnconfirmedEntries removes them.
    imageBytes_ -= std::min(imageBytes_, imageBytes);
    modelBytes_ -= std::min(modelBytes_, modelBytes);
    for (size_t i = 1; i < entries_.size(); ++i) entries_[i].unconfirmed = true;
}

Core::Expected<std::string, Browser::FetchFailure> PageFetch::ValidateStoredPage(const StoredPage& stored) {
    using Failed = Core::Unexpected<Browser::FetchFailure>;
    // Compares a stored page with the world as it is now: fresh cache entries are accepted without
    // a request and the other inputs are fetched and compared. The document is checked first,
    // because if it changed there is no point in fetching the rest.
    if (stored.inputs.empty() || entries_.empty() ||
        !SameInput(stored.inputs[0], MakeInputRecord(entries_[0], snapshot_)))
        return std::string("the document changed");
    viewportWidth_ = stored.layoutWidth;
    const int64_t now = engine_.WallSeconds();
    CacheFileListing listing;
    std::string bodyFolder;
    if (cache_) {
        uint64_t cachedMedia = 0;
        for (size_t i = 1; i < stored.inputs.size(); ++i) {
            const StoredInput& in = stored.inputs[i];
            if (!IsImageOrModel(in) || !in.found || in.cacheKey == 0) continue;
            ++cachedMedia;
            // The folder of the first cached image or model stands for the body folder. Listing it
            // once answers the question for many files, where asking the disk for each would cost
            // a call per image.
            if (bodyFolder.empty()) bodyFolder = fs::path(std::string(in.second)).parent_path().string();
        }
        listing = ListCacheFiles(bodyFolder, 2 * uint64_t(cache_->Count()), cachedMedia);
        cacheFilesListed_ = listing.listed ? 1 : 0;
    }
    // Uses cache_ without a test, so it may be called only where the cache is known to exist, as
    // in the loop below.
    const auto sizeOf = [this](std::string_view path) -> std::optional<uint64_t> {
        const Core::Result<uint64_t> n = cache_->BodyFileSize(path);
        return n ? std::optional<uint64_t>(*n) : std::nullopt;
    };
    std::vector<size_t> reused, refetched;
    uint64_t imageBytes = 0, modelBytes = 0;
    requests_.clear();
    for (size_t i = 1; i < stored.inputs.size(); ++i) {
        const StoredInput& in = stored.inputs[i];
        // Zeros mean that no token was recorded for this input, so there is nothing to compare
        // with the cache and it has to be fetched.
        const bool validated = in.validators != std::array<uint8_t, 16>{};
        if (cache_ && in.found && in.cacheKey != 0 && validated) {
            // To be reused, the cache must still hold the very entry the page was built from: same
            // id, still fresh, same token. An image or model also needs its file to be at the
            // recorded path with the right size, because the page refers to that file.
            const Fetch::CacheLookupWithToken hit = cache_->LookupByIdWithToken(in.cacheKey, now);
            bool ok = hit.result.id == in.cacheKey && hit.result.state == Fetch::CacheState::Fresh &&
                      hit.token == in.validators;
            if (ok && IsImageOrModel(in))
                ok = hit.body_path.View() == in.second &&
                     CacheFileHolds(listing, bodyFolder, in.second, hit.result.body_size, sizeOf);
            if (ok) {
                reused.push_back(i);
                if (in.kind == ResourceKind::Image) imageBytes += hit.result.body_size;
                if (in.kind == ResourceKind::Model) modelBytes += hit.result.body_size;
                continue;
            }
        }
        const size_t before = requests_.size();
        AddRequest(requests_, in.address, in.kind);
        if (requests_.size() > before) {
            // The width is stored as the bits of a double, so copying them gives exactly the old
            // value and the request is made as it was the first time.
            std::memcpy(&requests_.back().layoutWidth, &in.layoutWidthBits, 8);
            refetched.push_back(i);
        }
    }
    imageBytes_ += imageBytes;
    modelBytes_ += modelBytes;
    // Marks where the new entries begin, so that the comparison below can match them to the
    // refetched inputs.
    const size_t firstFetched = entries_.size();
    if (auto failed = FetchRequested()) return Failed(std::move(*failed));
    requests_.clear();
    // AddRequest drops an address it already has, which shows up as a missing count: with 10
    // inputs, the document, 6 reused and 3 refetched make 10; had one address been there twice the
    // sum would be 9, and entries could no longer be matched by position.
    if (refetched.size() + reused.size() + 1 != stored.inputs.size()) {
        MarkInputsUnconfirmed(imageBytes, modelBytes);
        return std::string("its inputs are listed twice");
    }
    // Works by position, because FetchRequested adds one entry per request in list order. This
    // needs importsAhead_ to be false, or imports of fetched sheets would add entries nobody
    // recorded.
    for (size_t k = 0; k < refetched.size(); ++k) {
        const StoredInput& want = stored.inputs[refetched[k]];
        const size_t at = firstFetched + k;
        if (at >= entries_.size() || !SameInput(want, MakeInputRecord(entries_[at], snapshot_))) {
            MarkInputsUnconfirmed(imageBytes, modelBytes);
            return std::string(want.address) + " changed";
        }
    }
    // Reused inputs become entries only after the whole page was accepted. On rejection they have
    // none, so the discovery that follows requests them normally.
    for (size_t i : reused) {
        const StoredInput& in = stored.inputs[i];
        ResourceEntry e;
        e.url = std::string(in.address);
        e.kind = in.kind;
        e.status = in.status;
        e.fetched = true;
        e.error = Error::NoError;
        std::memcpy(&e.layoutWidth, &in.layoutWidthBits, 8);
        e.cacheKey = e.cacheKeyCopy = in.cacheKey;
        // Puts the 16 bytes back into two 64-bit numbers, lowest byte first: a group starting 01
        // 02 with zeros after it becomes 0x0201.
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 8; ++b) e.validators[size_t(w)] |= uint64_t(in.validators[size_t(w * 8 + b)]) << (8 * b);
        e.fromCacheFile = true;
        e.rowFacts[2] = 1;
        entries_.push_back(std::move(e));
    }
    reusedInputs_ = uint32_t(reused.size());
    return std::string();
}

bool PageFetch::ReuseCachedImage(const ResourceSummary& summary, const std::vector<FetchedImage>& shown, int64_t now) {
    // Takes over an image of the shown page without a request, provided its cache entry is still
    // fresh and still keeps the body at the path the shown page uses. False means the caller
    // should fetch it; nothing has been changed in that case.
    if (summary.kind != ResourceKind::Image || summary.cacheKey == 0 || !cache_) return false;
    const FetchedImage* image = nullptr;
    for (const FetchedImage& f : shown)
        if (f.url == summary.url) {
            image = &f;
            break;
        }
    const Fetch::CacheLookupWithToken hit = cache_->LookupByIdWithToken(summary.cacheKey, now);
    if (!image || hit.result.id != summary.cacheKey || hit.result.state != Fetch::CacheState::Fresh ||
        hit.body_path.View() != image->filePath)
        return false;
    ResourceEntry e;
    // Copies just the summary part of the entry; the response stays empty because no body was
    // read. The fields below then mark it as served from a cache file.
    static_cast<ResourceSummary&>(e) = summary;
    e.fromCacheFile = true;
    e.bufferedBytes = 0;
    e.rowFacts[2] = 1;
    entries_.push_back(std::move(e));
    snapshot_.images.push_back(*image);
    imageBytes_ += hit.result.body_size;
    return true;
}

Core::Expected<bool, Browser::FetchFailure> PageFetch::RevisitShownPage(const FetchRevisit& revisit) {
    using Failed = Core::Unexpected<Browser::FetchFailure>;
    // Answers whether a reload would give the page already on screen. A different document settles
    // it at once with false. What is fetched here stays in entries_ and snapshot_, so a discovery
    // that follows does not fetch it again.
    if (!revisit.snapshot || !revisit.summaries || revisit.summaryCount == 0 ||
        revisit.summaries[0].kind != ResourceKind::Document || !snapshot_.SameDocument(*revisit.snapshot))
        return false;
    viewportWidth_ = revisit.layoutWidth;
    const int64_t now = engine_.WallSeconds();
    requests_.clear();
    for (size_t i = 1; i < revisit.summaryCount; ++i) {
        const ResourceSummary& s = revisit.summaries[i];
        if (ReuseCachedImage(s, revisit.snapshot->images, now)) continue;
        const size_t before = requests_.size();
        AddRequest(requests_, s.url, s.kind);
        if (requests_.size() > before) requests_.back().layoutWidth = s.layoutWidth;
    }
    if (auto failed = FetchRequested()) return Failed(std::move(*failed));
    requests_.clear();
    // A page laid out again for a new window carries the image-list value; its inputs are
    // still the fetched ones, so the value is left out of the comparison.
    const uint64_t own = snapshot_.laidOutAgain;
    // Borrowed for the comparison and put back right after, whatever the outcome.
    snapshot_.laidOutAgain = revisit.snapshot->laidOutAgain;
    const bool same = snapshot_.SameAs(*revisit.snapshot);
    snapshot_.laidOutAgain = own;
    return same;
}

// ---- result assembly ---------------------------------------------------------------------

std::string PageFetch::CacheFileOfEntry(uint64_t key, uint64_t size) const {
    // Gives the path of the cached body, or an empty string when there is no cache, no key, no
    // such entry, or a file whose size differs from what was fetched. Empty is an answer here and
    // not an error.
    if (!cache_ || key == 0) return {};
    const Core::Result<Fetch::FixedPath> path = cache_->FindEntry(key);
    if (!path) return {};
    // The stored body must still be the body this fetch got.
    const Core::Result<uint64_t> onDisk = Fetch::FileSize(path->View());
    if (!onDisk || *onDisk != size) return {};
    return std::string(path->View());
}

std::optional<std::string> PageFetch::ResolveBodyFile(ResourceEntry& entry, std::span<const uint8_t> body,
                                                      std::string& path) {
    path = CacheFileOfEntry(entry.cacheKey, body.size());
    if (!path.empty()) {
        entry.fromCacheFile = true;
        return std::nullopt;
    }
    // With no cache file and no folder for page files the path stays empty and the call still
    // succeeds; the resource then has no file.
    if (pageFilesFolder_.empty()) return std::nullopt;
    if (auto failed = WriteInto(pageFilesFolder_, entry.file, body, path)) return failed;
    ++filesWritten_;
    return std::nullopt;
}

void PageFetch::DropUnconfirmedEntries() {
    // Copies the addresses, because the entries they come from are erased at the end while the
    // snapshot's lists are filtered by them. Without this step the results of a rejected stored
    // page would be passed on as inputs of the new one.
    std::set<std::string> marked;
    for (const ResourceEntry& e : entries_)
        if (e.unconfirmed) marked.insert(e.url);
    if (marked.empty()) return;
    auto gone = [&](const auto& x) { return marked.count(x.url) != 0; };
    std::erase_if(snapshot_.sheets, gone);
    std::erase_if(snapshot_.images, gone);
    std::erase_if(snapshot_.models, gone);
    std::erase_if(snapshot_.fonts, gone);
    std::erase_if(entries_, [](const ResourceEntry& e) { return e.unconfirmed; });
}

PageFetchResult PageFetch::BuildResult() {
    PageFetchResult result;
    // Fills in the cache tokens a stored page will later be checked against. Entries that have one
    // already, such as reused inputs, keep it, and those without a cache key have nothing to look
    // up.
    if (cache_ && options_.pageStoreOn) {
        for (ResourceEntry& e : entries_) {
            if (e.cacheKey == 0 || e.validators[0] != 0 || e.validators[1] != 0) continue;
            // Zeros when the cache no longer holds the entry.
            const Fetch::CacheToken token = cache_->TokenOf(e.cacheKey);
            std::memcpy(e.validators.data(), token.data(), 16);
        }
    }
    for (const ResourceEntry& e : entries_) result.summaries.push_back(static_cast<const ResourceSummary&>(e));
    // The snapshot and the discovered page are moved out, so this object cannot be used for
    // another step afterwards.
    result.snapshot = std::move(snapshot_);
    result.cspStatus = cspStatus_;
    result.bytesWritten = bytesWritten_;
    result.filesWritten = filesWritten_;
    result.cycles = cycles_;
    result.discovered = std::move(discovered_);
    result.requestedKinds = requestedKinds_;
    result.discoveryCompiles = discoveryCompiles_;
    result.discoveryUs = discoveryUs_;
    result.dnsPrefetches = prefetches_;
    result.reusedInputs = reusedInputs_;
    result.cacheFilesListed = cacheFilesListed_;
    result.documentCut = documentCut_;
    if (cache_) std::memcpy(result.cacheIdentity.data(), cache_->Salt().data(), 16);
    return result;
}

std::optional<std::string> PageFetch::WriteManifest(std::string_view requested) {
    // Without a snapshot folder there is no manifest, and that counts as success. It is written
    // after the unconfirmed entries are gone, so it lists what the page really used.
    if (snapshotFolder_.empty()) return std::nullopt;
    const fs::path folder = fs::path(snapshotFolder_).lexically_normal();
    const std::string site = folder.filename().string();
    // A date given in the options makes the manifest repeatable; otherwise it is the day the
    // system clock shows.
    std::string date(options_.date);
    if (date.empty()) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        date = CivilDateText(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    }
    const std::string text = ManifestText(site, requested, date, options_.userAgent, entries_);
    std::string full;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (auto failed = WriteInto(snapshotFolder_, "manifest.json", bytes, full)) return "cannot write " + *failed;
    return std::nullopt;
}

// The whole course of one page fetch. A stored page that still fits or a shown page that has not
// changed ends it without a compile; otherwise cycles of compiling and fetching run until nothing
// new is asked. Early returns are covered by the destructor, which cancels speculative rows and
// returns held compile memory.
PageFetchOutcome RunPageFetch(std::string_view url, NetworkSession& session, std::string_view snapshotFolder,
                              std::string_view pageFilesFolder, const PageFetchOptions& options) {
    using Text = Core::Unexpected<std::string>;
    using Failed = Core::Unexpected<Browser::FetchFailure>;
    (void)session.Engine().Step(0);
    // The session counts its writes across pages, so the difference at the end is this page's
    // share.
    const uint64_t storesBefore = session.BytesWritten();
    if (!snapshotFolder.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(std::string(snapshotFolder)), ec);
        if (ec || !fs::is_directory(fs::path(std::string(snapshotFolder)), ec))
            return Text("cannot create " + std::string(snapshotFolder));
        ClearSnapshotFolder(snapshotFolder);
    }
    PageFetch fetch(session, snapshotFolder, pageFilesFolder, options);
    if (auto failed = fetch.FetchDocument(url)) return Failed(std::move(*failed));
    std::optional<StoredPage> stored;
    std::string storeVerdict;
    uint64_t lookupUs = 0, validationUs = 0;
    bool unchanged = false;
    // The store is not consulted for a snapshot, for a revisit, which has its own check, or for a
    // document cut by the clock, whose partial body is no fair basis for a comparison.
    if (fetch.IsHtml() && options.pageStore && !options.revisit && snapshotFolder.empty() && !fetch.documentCut_) {
        const uint64_t t0 = Net::SteadyClockMicros();
        std::array<uint8_t, 16> identity{};
        // Stays zero without a cache. The stored page is looked up with this identity because its
        // inputs refer to entries of one particular cache.
        if (Fetch::HttpCache* cache = session.Cache()) std::memcpy(identity.data(), cache->Salt().data(), 16);
        stored = ReadStoredPage(*options.pageStore, url, options.viewport, identity);
        storeVerdict = std::string(StoredPageRejection(options.pageStore->lastRejection));
        const uint64_t t1 = Net::SteadyClockMicros();
        lookupUs = t1 - t0;
        if (stored) {
            Core::Expected<std::string, Browser::FetchFailure> reason = fetch.ValidateStoredPage(*stored);
            validationUs = Net::SteadyClockMicros() - t1;
            if (!reason) return Failed(std::move(reason.error()));
            // An empty reason means the page may be used. Otherwise the reason replaces the
            // store's own verdict, and dropping the page lets the discovery below run.
            if (!reason->empty()) {
                storeVerdict = std::move(*reason);
                stored.reset();
            }
        }
    }
    if (fetch.IsHtml() && options.revisit && !fetch.documentCut_) {
        Core::Expected<bool, Browser::FetchFailure> same = fetch.RevisitShownPage(*options.revisit);
        if (!same) return Failed(std::move(same.error()));
        unchanged = *same;
    }
    if (fetch.IsHtml() && !stored && !unchanged) {
        // Turned on only now, because the checks above match entries to recorded inputs by
        // position and must not have imports added to them. A scripted discovery lists its imports
        // itself.
        fetch.importsAhead_ = !options.discover;
        fetch.AwaitSpeculativeSheets();
        // The limit ends pages whose resources keep leading to new ones. They are then delivered
        // with what has been fetched, without an error.
        while (fetch.cycles_ < kMaxDiscoveryCycles) {
            fetch.requests_.clear();
            if (options.discover) {
                // A scripted discovery in place of compiling the page.
                std::vector<ResourceRequest> asked = options.discover(fetch.cycles_, fetch.Current());
                // A script may name an address twice, and AddRequest, which would filter that for
                // a compile, is not used on this path.
                std::set<std::string> seen;
                for (ResourceRequest& q : asked)
                    if (seen.insert(q.url).second) fetch.requests_.push_back(std::move(q));
            } else {
                const uint64_t compiling = Net::SteadyClockMicros();
                (void)fetch.Discover();
                fetch.discoveryUs_ += Net::SteadyClockMicros() - compiling;
                // Checked here because Discover cannot report a write error itself; going on would
                // give a page with a file missing.
                if (fetch.adoptFailure_) return Failed(Browser::FetchFailure("cannot write " + *fetch.adoptFailure_));
            }
            ++fetch.cycles_;
            if (fetch.requests_.empty()) break;
            if (auto failed = fetch.FetchRequested()) return Failed(std::move(*failed));
        }
    }
    // Whatever is still in the speculative list was never asked for by the page, so its rows are
    // released before the result is put together.
    fetch.CancelSpeculative();
    fetch.DropUnconfirmedEntries();
    if (auto failed = fetch.WriteManifest(url)) return Text(std::move(*failed));
    Fetch::FetchEngine& engine = session.Engine();
    const uint64_t settleStart = Net::SteadyClockMicros();
    // Gives the lookups started for links a limited time to finish, so that their answers are in
    // the resolver before the result is returned. Past the limit they are simply left running.
    while (engine.OwnResolver() && engine.OwnResolver()->PrefetchesInFlight() != 0 &&
           Net::SteadyClockMicros() - settleStart < options.dnsSettleLimitUs)
        (void)engine.Step(1);
    PageFetchResult result = fetch.BuildResult();
    // Added after BuildResult, which knows only the files this fetch wrote itself; the session's
    // stores and HTTP cache are counted separately.
    result.bytesWritten += session.BytesWritten() - storesBefore;
    result.stored = std::move(stored);
    result.storeVerdict = std::move(storeVerdict);
    result.storeLookupUs = lookupUs;
    result.validationUs = validationUs;
    result.unchanged = unchanged;
    return result;
}

}  // namespace Oskeldar::Brevanta::Tool
