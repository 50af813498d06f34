// Fetch rows and request composition: the row table, the request field slots, StepRow's
// checks, the variable request fields of each exchange and the request's opening.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "Core/ProgramLine.h"
#include "Host/Arena.h"
#include "Host/AsciiText.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Fetch/FetchRowData.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/FieldVocabularies.h"
#include "Net/Http/Http1Head.h"
#include "Net/Http/RequestFields.h"
#include "Net/Site/Site.h"

namespace Oskeldar::Brevanta::Fetch {

using Quorvane::Arena;

// The buffers are allocated here and given bare to the attach calls below, so the workspace must
// outlive what it is attached to. textBytes sizes two separate buffers, one for field text and one
// for structured value bytes, and pool sizes the five structured value arrays.
FieldWorkspace::FieldWorkspace(uint32_t textBytes, uint32_t entryCount, uint32_t pool, uint32_t list)
    : text(new uint8_t[textBytes]), bytes(new uint8_t[textBytes]), strings(new Http::TextRef[entryCount]),
      entries(new Http::FieldEntry[entryCount]), items(new Http::SfItem[pool]), params(new Http::SfParam[pool]),
      inner(new Http::SfInnerList[pool]), members(new Http::SfMemberValue[pool]), dict(new Http::SfDictMember[pool]),
      languages(new Http::LanguageRange[list]), vary(new Http::FieldId[list]), cookies(new Http::CookieEntry[list]),
      altSvc(new Http::AltSvcValue[list]), permissions(new Http::PermissionsEntry[list]), textSize(textBytes),
      entrySize(entryCount), poolSize(pool), listSize(list) {}

// The store gets pointers and capacities with a used count of zero; nothing is copied or cleared.
// Attaching a second store to the same workspace therefore starts writing over the first one's
// values.
void FieldWorkspace::AttachStore(Http::SfValueStore& s) const {
    s.bytes = {bytes.get(), textSize, 0};
    s.items = {items.get(), poolSize, 0};
    s.params = {params.get(), poolSize, 0};
    s.innerLists = {inner.get(), poolSize, 0};
    s.listMembers = {members.get(), poolSize, 0};
    s.dictMembers = {dict.get(), poolSize, 0};
}

void FieldWorkspace::Attach(Http::FieldSet& f) const {
    // Assigning a fresh set first drops the counts of an earlier use, so reattaching starts empty.
    // The order matters, since a reset after the pointers were set would wipe them.
    f = Http::FieldSet{};
    f.text = text.get();
    f.textCapacity = textSize;
    f.strings = strings.get();
    f.stringCapacity = entrySize;
    f.entries = entries.get();
    f.entryCapacity = entrySize;
    AttachStore(f.values);
    f.languages = languages.get();
    f.languageCapacity = listSize;
    f.vary = vary.get();
    f.varyCapacity = listSize;
    f.cookies = cookies.get();
    f.cookieCapacity = listSize;
    f.altSvc = altSvc.get();
    f.altSvcCapacity = listSize;
    f.permissions = permissions.get();
    f.permissionsCapacity = listSize;
}

// Columns are sized once for n rows and not reallocated here, which lets OpenRequest hand out the
// address of a row's context as a callback cookie. The connection column holds four values per
// row, so row r owns entries 4r to 4r+3.
FetchRowTable::Columns::Columns(uint32_t n)
    : state(new FetchRowState[n]()), generation(new uint16_t[n]), error(new Core::Error[n]()),
      pending(new Core::Error[n]()), complete(new bool[n]()), request(new Http::RequestHandle[n]()),
      status(new uint16_t[n]()), urlLength(new uint32_t[n]()), headLength(new uint32_t[n]()),
      codings(new ContentCodingList[n]()), rawBytes(new uint64_t[n]()), bodyLength(new uint64_t[n]()),
      decoded(new bool[n]()), start(new uint64_t[n]()), sent(new uint64_t[n]()), head(new uint64_t[n]()),
      done(new uint64_t[n]()), decodeDuration(new uint64_t[n]()), connection(new uint64_t[4 * uint64_t(n)]()),
      secure(new bool[n]()), protocol(new uint8_t[n]()), redirects(new uint32_t[n]()), context(new RowContext[n]),
      facts(n), bodyArena(new Quorvane::Arena*[n]()), raw(new uint8_t*[n]()),
      decodedBuffer(new uint8_t*[n]()), rawCommitted(new uint64_t[n]()), decodedCommitted(new uint64_t[n]()),
      freeStack(new uint32_t[n]) {
    for (uint32_t i = 0; i < n; ++i) {
        // Generations start at 1 and FreeRow skips 0 on wrap, so the handle of row 0 is 0x10000
        // rather than 0, the value Valid refuses outright.
        generation[i] = 1;
        freeStack[i] = n - 1 - i;  // row 0 on top
    }
    freeCount = n;
    // Each request field slot owns a small workspace because its decoded record stays in use for
    // as long as the slot does. The larger workspaces below are shared scratch, so their contents
    // last only until the next user attaches.
    for (SlotControl& s : slots) s.memory = std::make_unique<FieldWorkspace>(4096, 64, 256, 16);
    for (auto& w : workspace) w = std::make_unique<FieldWorkspace>(65536, 1024, 4096, 256);
    headScratch.reset(new uint8_t[65536]);
    headText.reset(new char[262144]);
    lines512.reset(new Http::FieldLine[512]);
    lines1024.reset(new Http::FieldLine[1024]);
    linesSecond.reset(new Http::FieldLine[512]);
    rewriteScratch.reset(new uint8_t[65536]);
}

FetchRowTable::~FetchRowTable() {
    if (columns) {
        // Body arenas are reached through the columns, so they go before the columns are deleted.
        // Rows that never ran, or were emptied by ReleaseIdleRowMemory, have a null entry and are
        // skipped.
        for (uint32_t i = 0; i < rows; ++i)
            if (columns->bodyArena[i]) Arena::Release(columns->bodyArena[i]);
        delete columns;
    }
    if (arena) Arena::Release(arena);
}

// Makes sure a row has its URL, head and value areas, its facts and its body buffers. It can be
// repeated for a row that is already set up, and on false the row must not be used.
bool FetchRowTable::CommitRow(uint32_t row) {
    Columns& c = *columns;
    if (row >= c.committedRows) {
        if (!urls || !heads || !values) return false;
        const uint64_t want = uint64_t(row) + 1;
        const uint64_t a = Arena::GrowRegion(arena, urls, kFetchUrlBytes, want, rows);
        const uint64_t b = Arena::GrowRegion(arena, heads, kFetchHeadBytes, want, rows);
        const uint64_t v = Arena::GrowRegion(arena, values, kFetchValueBytes, want, rows);
        // A row is usable only if all three regions reach it, so the smallest count wins: with 64,
        // 32 and 16 rows committed, committedRows becomes 16 and row 20 is refused.
        c.committedRows = uint32_t(std::min(a, std::min(b, v)));
        if (row >= c.committedRows) return false;
    }
    c.facts.BuildUpTo(row);
    // The body arena outlives a single fetch: FreeRow leaves it in place, so a reused row skips
    // this block until ReleaseIdleRowMemory has cleared the pointer.
    if (!c.bodyArena[row]) {
        // The arena has to hold two regions, the raw bytes and the decoded bytes, each rounded to
        // whole pages, plus eight spare pages. With 4096-byte pages and a budget of 10000 bytes
        // that is 12288 + 12288 + 32768 = 57344 bytes.
        const uint64_t size = Quorvane::RoundUpToPage(bodyBudget + 1) + Quorvane::RoundUpToPage(bodyBudget) +
                              8 * Quorvane::SystemPageSize();
        Arena* a = Arena::Create(size, UINT64_MAX, backend, Quorvane::ArenaFetchRows);
        if (!a) return false;
        uint8_t* r = static_cast<uint8_t*>(Arena::CarveRegion(a, bodyBudget ? bodyBudget : 1));
        uint8_t* d = static_cast<uint8_t*>(Arena::CarveRegion(a, decodedBufferSize));
        if (!r) {
            Arena::Release(a);
            return false;
        }
        // The pointer is stored only after the raw region was carved, so a failed attempt leaves
        // the entry null and the next CommitRow starts over.
        c.bodyArena[row] = a;
        c.raw[row] = r;
        c.decodedBuffer[row] = d;
        c.rawCommitted[row] = c.decodedCommitted[row] = 0;
    }
    return true;
}

// Clears what the last fetch left in the row. State, generation, body buffers and their committed
// counts are left alone: the first two belong to the handle's life cycle, and the buffers are
// reused. StepRow writes the request's own facts, such as destination and mode, right after this
// call, so a new per-row field needs a reset here or an assignment there.
void FetchRowTable::ResetRow(uint32_t row) {
    Columns& c = *columns;
    c.error[row] = c.pending[row] = Core::Error::NoError;
    c.complete[row] = false;
    c.request[row] = 0;
    c.status[row] = 0;
    c.urlLength[row] = c.headLength[row] = 0;
    c.codings[row] = ContentCodingList{};
    c.rawBytes[row] = c.bodyLength[row] = 0;
    c.decoded[row] = false;
    c.sent[row] = c.head[row] = c.done[row] = c.decodeDuration[row] = 0;
    for (int k = 0; k < 4; ++k) c.connection[4 * uint64_t(row) + k] = 0;
    c.secure[row] = false;
    c.protocol[row] = 0;
    c.redirects[row] = 0;
    RowFacts& f = c.facts[row];
    f.mapped.Clear();
    f.responseType = 0;
    f.tainting = ResponseTainting::Basic;
    f.taintedOrigin = f.includeCookies = false;
    f.site = FetchSite::SameOrigin;
    f.csp = nullptr;
    f.crossSite = false;
    f.cacheUse = 0;
    f.cacheEntry = 0;
    f.conditional = f.notModified = f.headUnchanged = false;
    f.contentFilter = nullptr;
    f.refused = f.allowTruncation = f.truncated = f.revalidation = false;
    f.sink = BodySink{};
    f.sunk = f.wire = 0;
    f.sinkDecoding = f.sinkKeeps = false;
    f.reopen = f.reopened = false;
    f.requestWall = f.responseWall = 0;
    f.cookieLength = f.ifNoneMatchLength = f.ifModifiedSinceLength = 0;
    f.referrerSourceLength = 0;
    f.dpr = 0;
    f.viewportWidth = 0;
    f.displayWidth = 0;
    f.hintCount = 0;
    f.composedCount = 0;
    f.integrity = IntegrityMetadata{};
    f.cspReport = CspViolationRecord{};
    // Stamped last, so the time spent resetting the row doesn't count towards the fetch.
    c.start[row] = Net::SteadyClockMicros();
}

namespace {

// What a destination fixes about its request: the token and priority that go into the field slot,
// and the class that the mixed content and CSP checks work with.
struct DestinationFacts {
    Http::RequestDestination token;
    uint8_t urgency;
    bool incremental;
    uint8_t policyClass;
};

// Indexed directly by the FetchDestination value, so the entries must stay in the enumerator
// order. A new destination needs an entry here, a wider range check in StepRow and nine more slots
// in SlotFor's numbering.
constexpr DestinationFacts kDestinations[] = {
    {Http::RequestDestination::Document, 0, true, kPolicyNone},
    {Http::RequestDestination::Style, 0, false, kPolicyStyleSheet},
    {Http::RequestDestination::Image, 3, true, kPolicyImage},
    {Http::RequestDestination::Script, 1, false, kPolicyScript},
    {Http::RequestDestination::Font, 1, false, kPolicyFont},
    {Http::RequestDestination::Model, 3, false, kPolicyOther},
};

constexpr std::string_view kModeTokens[] = {"same-origin", "cors", "no-cors", "navigate"};
constexpr std::string_view kSiteTokens[] = {"same-origin", "same-site", "cross-site"};
constexpr std::string_view kCodings[] = {"gzip", "deflate", "br", "zstd"};
constexpr Http::AcceptedLanguage kLanguages[] = {{"en-US", 1000}, {"en", 900}};

// Slot 0 is for documents; each other destination has nine slots, three modes by three sites.
// Destination 3, mode 1 and site 2 give 27 + 3 + 2 - 8 = 24, and EnsureFieldSlot inverts that with
// k = 23: 23 / 9 + 1 = 3, (23 / 3) % 3 = 1 and 23 % 3 = 2. The two formulas must change together.
uint8_t SlotFor(FetchDestination d, RequestMode mode, FetchSite site) {
    if (d == FetchDestination::Document) return 0;
    // Without the clamp mode 3 would spill into the next destination's slots: destination 1, mode
    // 3, site 0 would give 10, which is already destination 2, mode 0, site 0.
    const uint32_t m = std::min<uint32_t>(uint32_t(mode), 2);
    return uint8_t(9 * uint32_t(d) + 3 * m + uint32_t(site) - 8);
}

}  // namespace

// The index is not checked here, so the destination must be in range already; StepRow rejects
// values past Model before it asks.
uint8_t PolicyClassOf(FetchDestination d) { return kDestinations[uint8_t(d)].policyClass; }

Core::Result<Origin> OriginOfUrlParts(const HttpUrlParts& parts) {
    // The host length is kept in one byte, so 255 is the longest that fits; 256 would wrap to 0
    // and read as an empty host.
    if (parts.host.size() >= 256) return Core::Fail(Core::Error::LengthOverBudget);
    Origin o;
    o.https = parts.https;
    o.opaque = 0;
    o.port = parts.port;
    // Hosts of split URLs are already lower-cased by normalisation.
    CopyBytes(o.host, parts.host.data(), parts.host.size());
    o.host_length = uint8_t(parts.host.size());
    return o;
}

// For callers that need an origin to compare and have no way to report an error. A host too long
// for an Origin becomes an opaque one instead of failing.
Origin OriginOrOpaque(const HttpUrlParts& parts) {
    auto o = OriginOfUrlParts(parts);
    if (o) return *o;
    Origin opaque;
    opaque.opaque = 1;
    return opaque;
}

// Builds, on first use, the fixed request fields shared by requests with the same destination,
// mode and site. They are composed as a compact block, decoded into the slot's record, written out
// as HTTP/1 text and parsed into lines, so the forms all come from one set of inputs. Later calls
// return at the built check.
Core::Status FetchEngine::EnsureFieldSlot(uint32_t slot) {
    FetchRowTable::Columns& c = *rows_.columns;
    if (slot >= kRequestFieldSlots || !rows_.slots) return Core::Status::Fail(Core::Error::ArenaFull);
    if (slot >= c.slotsCommitted) {
        // Slots are committed by count, so reaching slot 24 asks for 25. Slots below it may then
        // be committed without being built, which is why the two facts are tracked apart.
        const uint64_t got = Arena::GrowRegion(rows_.arena, rows_.slots, kRequestFieldSlotBytes, slot + 1,
                                               kRequestFieldSlots);
        if (got < slot + 1) return Core::Status::Fail(Core::Error::ArenaFull);
        c.slotsCommitted = uint32_t(got);
    }
    SlotControl& s = c.slots[slot];
    if (s.built) return Core::Status::Ok();
    uint8_t* base = rows_.slots + uint64_t(slot) * kRequestFieldSlotBytes;
    // An earlier attempt may have failed halfway, so the area is zeroed before the writers start
    // again at offset 0.
    std::memset(base, 0, kRequestFieldSlotBytes);

    Http::RequestFieldInputs in;
    in.method = "GET";
    in.target = "/";
    FetchDestination d = FetchDestination::Document;
    // These values stay for slot 0 alone. Site 3 lies past the end of kSiteTokens, so the lookup
    // below must test for it before it indexes the table.
    uint32_t mode = 3, site = 3;  // navigate; "none"
    if (slot > 0) {
        const uint32_t k = slot - 1;
        d = FetchDestination(k / 9 + 1);
        mode = (k / 3) % 3;
        site = k % 3;
    }
    in.destination = uint8_t(kDestinations[uint8_t(d)].token);
    auto modeNumber = Http::FetchModeByName(kModeTokens[mode]);
    auto siteNumber = Http::FetchSiteByName(site == 3 ? std::string_view("none") : kSiteTokens[site]);
    if (!modeNumber || !siteNumber) return Core::Status::Fail(Core::Error::InvalidStructure);
    in.mode = *modeNumber;
    in.site = *siteNumber;
    in.userActivated = slot == 0 ? 1 : 0;
    in.urgency = kDestinations[uint8_t(d)].urgency;
    in.incremental = kDestinations[uint8_t(d)].incremental ? 1 : 0;
    in.codings = kCodings;
    in.languages = kLanguages;
    in.userAgent = config_.userAgent;

    Http::TextWriter values{base + kSlotValuesOffset, kSlotValuesBytes, 0};
    Http::TextWriter block{base + kSlotBlockOffset, kSlotBlockBytes, 0};
    Http::SfValueStore scratch;
    // Composition needs its value store only during this call, so it borrows a shared workspace.
    // The decoded record must last and is attached to the slot's own memory instead.
    c.workspace[2]->AttachStore(scratch);
    if (Core::Status st = Http::ComposeRequestBlock(in, values, scratch, block); !st) return st;
    s.memory->Attach(s.record.fields);
    if (Core::Status st = Http::DecodeRequestBlock({block.data, size_t(block.used)}, s.record); !st) return st;
    Http::TextWriter text{base + kSlotTextOffset, kSlotTextBytes, 0};
    if (Core::Status st = Http::WriteHttp1RequestHead(s.record, text); !st) return st;
    const std::string_view all = text.Text();
    const size_t lineEnd = all.find("\r\n");
    if (lineEnd == std::string_view::npos) return Core::Status::Fail(Core::Error::InvalidStructure);
    // The field parser must not see the request line, so parsing starts after its line break. For
    // "GET / HTTP/1.1" the break is at 14 and the fields begin at 16.
    auto parsed = Http::ParseHttp1FieldBlock(all.substr(lineEnd + 2), s.lines);
    if (!parsed) return Core::Status::Fail(parsed.error());
    s.blockLength = uint32_t(block.used);
    s.textLength = uint32_t(text.used);
    s.lineCount = parsed->count;
    // Set last, so a failure at an earlier step leaves the slot unbuilt and the next request tries
    // again.
    s.built = true;
    return Core::Status::Ok();
}

// The text includes the request line written for the slot, not just the fields. A slot out of
// range or not yet built gives an empty view.
std::string_view FetchEngine::FieldSlotText(uint32_t slot) const {
    if (slot >= kRequestFieldSlots || !rows_.columns->slots[slot].built) return {};
    const char* base = reinterpret_cast<const char*>(rows_.slots + uint64_t(slot) * kRequestFieldSlotBytes);
    return {base + kSlotTextOffset, rows_.columns->slots[slot].textLength};
}

// Runs the refusals that need no row first, in a fixed order: limits, mixed content and upgrade,
// mode, CSP, integrity. Then it fills a row and either answers it from the cache or opens a
// request. An error return means the caller has no handle to release.
Core::Result<FetchRowHandle> FetchEngine::StepRow(std::string_view url, const FetchRequest& request) {
    FetchRowTable::Columns& c = *rows_.columns;
    if (c.freeCount == 0) return Core::Fail(Core::Error::CountOverBudget);
    if (url.size() > kFetchUrlBytes) return Core::Fail(Core::Error::LengthOverBudget);
    const bool document = request.destination == FetchDestination::Document;
    if (uint8_t(request.destination) > uint8_t(FetchDestination::Model) || uint8_t(request.mode) > 3)
        return Core::Fail(Core::Error::InvalidStructure);

    // The two URL buffers are shared by all rows. The views taken from them, rowUrl, cspUrl and
    // parts, hold until the next StepRow writes there, so the URL is copied into the row's own
    // area further down.
    OutBuffer first{c.urlBuffers[0], kFetchUrlBytes, 0};
    const Core::Status parsedUrl = ParseHttpUrl(nullptr, url, first);
    // A parse failure is held in parts and returned after the upgrade step, so the code between
    // must test parts before using it.
    Core::Result<HttpUrlParts> parts = Core::Fail(parsedUrl ? Core::Error::InvalidStructure : parsedUrl.code);
    if (parsedUrl) parts = SplitHttpUrl(first.View());

    bool haveInitiator = false;
    Origin initiator;
    // An initiator that is given but can't be parsed leaves haveInitiator false and ends up opaque
    // below. A missing one is different: the request then counts as coming from the origin of its
    // own URL, as a document does.
    if (!document && !request.initiator.empty()) {
        if (auto o = ParseOrigin(request.initiator)) {
            initiator = *o;
            haveInitiator = true;
        }
    } else if (parts) {
        if (auto o = OriginOfUrlParts(*parts)) {
            initiator = *o;
            haveInitiator = true;
        }
    }
    MixedContentFlags flags;
    flags.page_secure = haveInitiator && initiator.https ? 1 : 0;
    if (request.csp) {
        flags.upgrade_insecure_requests = request.csp->UpgradesInsecureRequests() ? 1 : 0;
        flags.block_all_mixed_content = request.csp->BlocksAllMixedContent() ? 1 : 0;
    }
    const uint8_t policyClass = PolicyClassOf(request.destination);
    std::string_view rowUrl = parts ? first.View() : std::string_view();
    std::string_view cspUrl = rowUrl;
    if (parts) {
        const bool hsts = !parts->https && IsHstsHost(parts->host);
        const uint8_t mixed = MixedContentDecision(flags, policyClass, parts->https != 0, parts->host);
        // The block verdict returns before the HSTS result is looked at, so a host known to HSTS
        // doesn't rescue a request that mixed content rules refuse.
        if (mixed == kMixedBlock) return Core::Fail(Core::Error::MixedContentBlocked);
        if (!parts->https && (hsts || mixed == kMixedUpgrade)) {
            OutBuffer second{c.urlBuffers[1], kFetchUrlBytes, 0};
            if (Core::Status st = BuildHttpsUpgradeUrl(*parts, second); !st) return Core::Fail(st.code);
            auto again = SplitHttpUrl(second.View());
            if (!again) return Core::Fail(again.error());
            rowUrl = second.View();
            // An upgrade that only HSTS asked for is invisible to the page's policy.
            if (mixed == kMixedUpgrade) cspUrl = rowUrl;
            // From here parts describes the https URL, so the target origin, the tainting and the
            // cookie site are worked out for the address that is really fetched.
            parts = again;
        }
    }
    if (!parts) return Core::Fail(parts.error());
    auto target = OriginOfUrlParts(*parts);
    if (!target) return Core::Fail(target.error());
    if (target->https) warmChain_ = true;

    if (!haveInitiator) {
        initiator = Origin{};
        initiator.opaque = 1;
    }
    const RequestMode mode = document ? RequestMode::Navigate : request.mode;
    // A document's site value is just a filler, since SlotFor sends documents to slot 0, whose
    // fields say "none". For the rest, the number from SiteRelation must match the order of
    // kSiteTokens.
    const FetchSite site = document ? FetchSite::SameOrigin : FetchSite(SiteRelation(initiator, *target));
    ResponseTainting tainting = ResponseTainting::Basic;
    // Navigations keep Basic tainting even across origins. Otherwise a cross-origin target fails
    // in same-origin mode, becomes Opaque in no-cors mode and Cors in cors mode, and the Cors case
    // is what later makes Compose send an origin field.
    if (!SameOrigin(initiator, *target) && mode != RequestMode::Navigate) {
        if (mode == RequestMode::SameOrigin) return Core::Fail(Core::Error::CorsModeNotSameOrigin);
        tainting = mode == RequestMode::NoCors ? ResponseTainting::Opaque : ResponseTainting::Cors;
    }
    CspViolationRecord report;
    if (request.csp) {
        const CspDirective directive = CspDirectiveFor(policyClass);
        if (directive != kCspNoDirective) {
            const uint8_t verdict = request.csp->Check(directive, cspUrl, initiator, report);
            // Only verdict 1 stops the fetch. As no row exists yet, the record is kept on the
            // engine; with other verdicts it moves into the row's facts.
            if (verdict == 1) {
                lastBlockedCsp_ = report;
                return Core::Fail(Core::Error::CspViolation);
            }
        }
    }
    IntegrityMetadata integrity;
    if (!request.integrity.empty()) {
        auto m = ParseIntegrityMetadata(request.integrity);
        if (!m) return Core::Fail(m.error());
        integrity = *m;
    }

    // The row is read from the top of the free stack but not taken. OpenRequest lowers freeCount
    // once the client has accepted the request, so a failure before that needs no undo: the row is
    // still Free and on the stack.
    const uint32_t row = c.freeStack[c.freeCount - 1];
    if (!rows_.CommitRow(row)) return Core::Fail(Core::Error::ArenaFull);
    rows_.ResetRow(row);
    RowFacts& f = c.facts[row];
    f.cspReport = report;
    char* urlArea = rows_.urls + uint64_t(row) * kFetchUrlBytes;
    CopyBytes(urlArea, rowUrl.data(), rowUrl.size());
    c.urlLength[row] = uint32_t(rowUrl.size());
    f.destination = request.destination;
    f.mode = mode;
    f.credentials = request.credentials;
    f.referrerPolicy = request.referrerPolicy;
    f.integrity = integrity;
    f.initiator = initiator;
    f.tainting = tainting;
    f.responseType = uint8_t(tainting);
    f.site = site;
    f.csp = request.csp;
    f.dpr = request.devicePixelRatio;
    f.viewportWidth = request.viewportWidth;
    f.displayWidth = request.displayWidth;
    f.contentFilter = request.contentFilter;
    // Truncation is allowed only when the body stays in the row; a request with a sink loses the
    // permission even if it asked for it.
    f.allowTruncation = request.allowTruncation && !request.sink;
    if (request.sink) {
        f.sink = *request.sink;
        f.sinkKeeps = config_.httpCache != nullptr;
    }
    OutBuffer serial{f.serializedInitiator, sizeof f.serializedInitiator, 0};
    f.serializedLength = SerializeOrigin(initiator, serial) ? uint16_t(serial.length) : 0;

    // Referrer source: a long one is cut to its origin and "/".
    uint8_t* values = rows_.values + uint64_t(row) * kFetchValueBytes;
    char* source = reinterpret_cast<char*>(values + kValueReferrerSource);
    const std::string_view referrer = request.referrer.empty() ? request.initiator : request.referrer;
    if (referrer.size() <= kValueReferrerSourceBytes) {
        CopyBytes(source, referrer.data(), referrer.size());
        f.referrerSourceLength = uint32_t(referrer.size());
    } else {
        size_t end = referrer.size();
        const size_t scheme = referrer.find("://");
        if (scheme != std::string_view::npos) {
            const size_t cut = referrer.find_first_of("/?#", scheme + 3);
            if (cut != std::string_view::npos) end = cut;
        }
        f.referrerSourceLength = 0;
        if (scheme != std::string_view::npos && end <= kValueReferrerSourceBytes) {
            if (auto o = ParseOrigin(referrer.substr(0, end))) {
                // One byte is held back from the serializer so that the closing slash always has
                // room.
                OutBuffer out{source, kValueReferrerSourceBytes - 1, 0};
                if (SerializeOrigin(*o, out)) {
                    source[out.length] = '/';
                    f.referrerSourceLength = uint32_t(out.length + 1);
                }
            }
        }
    }

    // Cookie site: the top-level site the request belongs to.
    const Origin& top = (!document && haveInitiator && !initiator.opaque) ? initiator : *target;
    const std::string_view cookieSite = top.opaque ? std::string_view() : SiteOf(top.Host());
    const size_t siteLength = std::min<size_t>(cookieSite.size(), sizeof f.cookieSite);
    CopyBytes(f.cookieSite, cookieSite.data(), siteLength);
    f.cookieSiteLength = uint16_t(siteLength);
    f.cookieSecure = top.https != 0;
    // This is the starting value. Compose can raise it when a later address leaves the site, but
    // doesn't lower it.
    f.crossSite = site == FetchSite::CrossSite;

    f.slot = SlotFor(request.destination, mode, site);
    // The slot has to be built before a request opens, because OpenRequest passes the client a
    // pointer to its record.
    if (Core::Status st = EnsureFieldSlot(f.slot); !st) return Core::Fail(st.code);
    f.requestWall = WallSeconds();

    // Row in the low 16 bits, generation in the high 16: row 5 in its second use is 0x20005. Valid
    // takes it apart the same way.
    const FetchRowHandle handle = row | (uint32_t(c.generation[row]) << 16);
    if (config_.httpCache) {
        auto served = TryCache(row, handle, request);
        if (!served) return Core::Fail(served.error());
        if (*served) {
            if (f.sink.write)
                if (Core::Status st = SinkStored(row); !st) {
                    c.state[row] = FetchRowState::Failed;
                    c.error[row] = st.code;
                }
            return handle;
        }
    }
    if (Core::Status st = OpenRequest(row); !st) return Core::Fail(st.code);
    return handle;
}

// Hands a prepared row to the HTTP client and marks it in flight. The URL, the facts and the field
// slot must be in place, since the client gets pointers to them. If the client refuses, the free
// stack, state and counters are unchanged.
Core::Status FetchEngine::OpenRequest(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    uint8_t* values = rows_.values + uint64_t(row) * kFetchValueBytes;
    // The validators are read afresh from the stored head. Should the entry be unreadable or have
    // neither one, conditional is cleared and the request goes out as a plain GET.
    if (f.conditional) {
        f.ifNoneMatchLength = f.ifModifiedSinceLength = 0;
        bool any = false;
        if (config_.httpCache) {
            auto stored = config_.httpCache->ReadHead(f.cacheEntry, {c.headScratch.get(), 65536});
            uint16_t status = 0;
            if (stored) {
                auto fields = ReadStoredFields(*stored, 0, status, c.headText.get(), 131072);
                if (fields) {
                    std::string_view etag, modified;
                    bool seenEtag = false, seenModified = false;
                    for (const Http::FieldLine& l : *fields) {
                        // The first field of each name wins, even if its value is empty; the seen
                        // flags keep later duplicates from replacing it.
                        if (!seenEtag && Quorvane::EqualsIgnoreAsciiCase(l.name, "etag")) etag = l.value, seenEtag = true;
                        if (!seenModified && Quorvane::EqualsIgnoreAsciiCase(l.name, "last-modified")) modified = l.value, seenModified = true;
                    }
                    char* out = reinterpret_cast<char*>(values + kValueValidators);
                    if (!etag.empty() && etag.size() <= 8192) {
                        CopyBytes(out, etag.data(), etag.size());
                        f.ifNoneMatchLength = uint32_t(etag.size());
                    }
                    if (!modified.empty() && modified.size() <= 8192) {
                        // The two validators lie back to back with no separator, so the first
                        // length is also the second's offset. A 5-byte etag puts the date at
                        // offset 5, and without an etag it starts at 0. Compose relies on the same
                        // layout.
                        CopyBytes(out + f.ifNoneMatchLength, modified.data(), modified.size());
                        f.ifModifiedSinceLength = uint32_t(modified.size());
                    }
                    any = f.ifNoneMatchLength || f.ifModifiedSinceLength;
                }
            }
        }
        f.conditional = any;
    }
    Http::HttpRequestSpec spec;
    spec.url = {rows_.urls + uint64_t(row) * kFetchUrlBytes, c.urlLength[row]};
    spec.method = "GET";
    spec.fields = &c.slots[f.slot].record;
    // The context's address is the callback cookie. ComposeRowFields casts it back and reads the
    // engine and row from it, so both must be filled in before the client can call.
    spec.user = reinterpret_cast<uint64_t>(&c.context[row]);
    spec.callbacks.on_head = &FetchEngine::OnResponseHead;
    spec.callbacks.on_data = &FetchEngine::OnBodyData;
    spec.callbacks.on_trailers = nullptr;
    spec.callbacks.on_complete = &FetchEngine::OnDone;
    spec.callbacks.fields_provider = &FetchEngine::ComposeRowFields;
    spec.callbacks.on_redirect = &FetchEngine::OnRedirectResponse;
    spec.callbacks.redirect_filter = &FetchEngine::OnRedirect;
    c.complete[row] = false;
    auto opened = client_->Open(spec);
    if (!opened) return Core::Status::Fail(opened.error());
    // This drops the top entry of the free stack, so row must still be the entry StepRow read
    // there. No other row may be taken or freed in between.
    c.freeCount--;
    c.request[row] = *opened;
    c.state[row] = FetchRowState::InFlight;
    // Background revalidations are counted apart from the caller's rows. Valid hides them from
    // handles, which is why Cancel can lower activeRows_ without asking which kind it has.
    if (f.revalidation)
        ++activeRevalidations_;
    else
        ++activeRows_;
    return Core::Status::Ok();
}

std::span<const Http::FieldLine> FetchEngine::ComposeRowFields(uint64_t user, Http::RequestHandle,
                                                              std::string_view url, const HttpUrlParts& parts) {
    const RowContext* ctx = reinterpret_cast<const RowContext*>(user);
    return ctx->engine->Compose(ctx->row, url, parts);
}

// Builds the fields that depend on the address being asked for, starting over on each call. The
// result views memory in the row and holds until the next call for that row. At most eight fields
// come out: cookie, three hints, two validators, origin and referer.
std::span<const Http::FieldLine> FetchEngine::Compose(uint32_t row, std::string_view url, const HttpUrlParts& parts) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    uint8_t* values = rows_.values + uint64_t(row) * kFetchValueBytes;
    const bool document = f.destination == FetchDestination::Document;
    f.composedCount = 0;
    const std::string_view cookieSite(f.cookieSite, f.cookieSiteLength);
    // The flag is sticky across redirects. A chain that goes from site A to B and back to A stays
    // cross-site on the last step, and the cookie context below reflects that.
    if (!document && !SameSite(parts.https != 0, parts.host, f.cookieSecure, cookieSite)) f.crossSite = true;
    // Include sends cookies wherever the request goes; same-origin credentials need Basic
    // tainting, so a request that became Cors or Opaque carries none.
    f.includeCookies = f.credentials == kCredentialsInclude ||
                       (f.credentials == kCredentialsSameOrigin && f.tainting == ResponseTainting::Basic);
    f.cookieLength = 0;
    if (config_.cookieJar && f.includeCookies) {
        CookieUrl cu{parts.host, parts.path, uint8_t(IsPotentiallyTrustworthy(parts.https != 0, parts.host))};
        CookieContext cc;
        if (document) {
            // A document is its own top-level site, so the site comes from the address of this
            // step and not from the one the row began with.
            cc = CookieContext{SiteOf(parts.host), parts.https, 1, 1, 1};
        } else {
            cc = CookieContext{cookieSite, uint8_t(f.cookieSecure), uint8_t(!f.crossSite), 0, 1};
        }
        OutBuffer out{reinterpret_cast<char*>(values + kValueCookie), kValueCookieBytes, 0};
        // Too many cookies never fail the request: whole cookies are left out until the
        // field fits, and the user is told once for this request.
        uint32_t leftOut = 0;
        const uint32_t wrote = config_.cookieJar->CookieHeaderWithin(cu, cc, WallSeconds(), out, leftOut);
        if (leftOut > 0)
            Core::ProgramLine("left out " + std::to_string(leftOut) + (leftOut == 1 ? " cookie" : " cookies") +
                              " for " + std::string(parts.host) + ": the cookie field would pass " +
                              std::to_string(kValueCookieBytes / 1024) + " KiB");
        if (wrote > 0) {
            f.cookieLength = uint32_t(out.length);
            f.composed[f.composedCount++] = {"cookie", out.View()};
        }
    }

    // Client hints, granted by the origin's last accept-ch on a document.
    f.hintCount = 0;
    const Origin here = OriginOrOpaque(parts);
    const bool sameOrigin = document || SameOrigin(here, f.initiator);
    uint8_t bits = 0;
    // Hints go out over https alone, and for subresources only to the initiator's own origin. If
    // an origin is listed twice, the later entry decides, as the loop doesn't stop at a match.
    if (parts.https && sameOrigin) {
        const uint32_t n = std::min(c.hintCount, kClientHintOrigins);
        for (uint32_t i = 0; i < n; ++i)
            if (SameOrigin(c.hintOrigins[i], here)) bits = c.hintBits[i];
    }
    // Each hint gets its own 16 bytes of hintText, so earlier views stay intact while later ones
    // are written. A value that doesn't fit returns 0 and is left out; the count doesn't move, and
    // the next hint reuses the piece.
    auto hint = [&](std::string_view name, auto write) {
        char* slot = f.hintText + 16 * f.hintCount;
        const size_t n = write(slot, slot + 16);
        if (n == 0) return;
        f.hints[f.hintCount++] = {name, std::string_view(slot, n)};
    };
    if ((bits & kHintDpr) && f.dpr > 0)
        hint("sec-ch-dpr", [&](char* a, char* b) {
            auto r = std::to_chars(a, b, f.dpr);
            return r.ec == std::errc() ? size_t(r.ptr - a) : 0;
        });
    if ((bits & kHintViewportWidth) && f.viewportWidth != 0)
        hint("sec-ch-viewport-width", [&](char* a, char* b) {
            auto r = std::to_chars(a, b, f.viewportWidth);
            return r.ec == std::errc() ? size_t(r.ptr - a) : 0;
        });
    if (bits & kHintWidth) {
        const double width = f.displayWidth * (f.dpr > 0 ? double(f.dpr) : 1.0);
        // The width is in device pixels, rounded up: 101 at a ratio of 1.5 is 151.5 and is sent as
        // 152. The bound keeps the number to ten digits, well within the 16 bytes, and the
        // conversion to an integer in range.
        if (f.displayWidth > 0 && width < 1e9)
            hint("sec-ch-width", [&](char* a, char* b) {
                auto r = std::to_chars(a, b, uint64_t(std::ceil(width)));
                return r.ec == std::errc() ? size_t(r.ptr - a) : 0;
            });
    }
    for (uint8_t i = 0; i < f.hintCount; ++i) f.composed[f.composedCount++] = f.hints[i];

    // The validators belong to the stored response for the first address, so they are dropped once
    // a redirect has led elsewhere.
    if (f.conditional && client_->RedirectCount(c.request[row]) == 0) {
        const char* v = reinterpret_cast<const char*>(values + kValueValidators);
        if (f.ifNoneMatchLength) f.composed[f.composedCount++] = {"if-none-match", {v, f.ifNoneMatchLength}};
        if (f.ifModifiedSinceLength)
            f.composed[f.composedCount++] = {"if-modified-since", {v + f.ifNoneMatchLength, f.ifModifiedSinceLength}};
    }
    if (f.tainting == ResponseTainting::Cors)
        f.composed[f.composedCount++] = {
            "origin", f.taintedOrigin ? std::string_view("null") : std::string_view(f.serializedInitiator, f.serializedLength)};
    const std::string_view source(reinterpret_cast<const char*>(values + kValueReferrerSource), f.referrerSourceLength);
    OutBuffer refOut{reinterpret_cast<char*>(values + kValueReferer), kValueRefererBytes, 0};
    if (!source.empty())
        if (auto ref = ComputeReferrer(f.referrerPolicy, source, url, refOut); ref && !ref->empty())
            f.composed[f.composedCount++] = {"referer", *ref};
    return {f.composed, f.composedCount};
}

// Turns a handle into a row number, or -1 when it is zero, out of range, stale, free or a
// background revalidation. The generation check catches a handle kept after its row was freed and
// given to another fetch.
int32_t FetchEngine::Valid(FetchRowHandle h) const {
    const uint32_t row = h & 0xFFFF;
    if (h == 0 || row >= rows_.rows) return -1;
    const FetchRowTable::Columns& c = *rows_.columns;
    if (c.generation[row] != (h >> 16) || c.state[row] == FetchRowState::Free || c.facts[row].revalidation) return -1;
    return int32_t(row);
}

// A failed row gives -1 just like an unfinished one, so the caller must look at the row's state to
// tell them apart.
int32_t FetchEngine::DoneRow(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row >= 0 && rows_.columns->state[row] == FetchRowState::Done ? row : -1;
}

int32_t FetchEngine::HeadRow(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    if (row < 0) return -1;
    const FetchRowTable::Columns& c = *rows_.columns;
    if (c.state[row] == FetchRowState::Done) return row;
    // A row with a sink shows its head from the moment it came, as its body streams.
    const bool streaming = c.state[row] == FetchRowState::InFlight && c.facts[row].sink.write && c.headLength[row] != 0;
    return streaming ? row : -1;
}

// Must run once per use, since a second call would put the row on the free stack twice and two
// fetches would share it. It leaves the active counters to the caller and keeps the body arena for
// the next fetch, which takes this row first.
void FetchEngine::FreeRow(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    c.facts[row].mapped.Clear();
    c.state[row] = FetchRowState::Free;
    c.facts[row].revalidation = false;
    // Moving the generation on makes old handles stale. From 65535 it goes to 1, passing over 0 so
    // that no handle of row 0 can become 0.
    c.generation[row] = c.generation[row] == 65535 ? 1 : uint16_t(c.generation[row] + 1);
    c.freeStack[c.freeCount++] = row;
}

void FetchEngine::Cancel(FetchRowHandle h) {
    const int32_t row = Valid(h);
    if (row < 0) return;
    FetchRowTable::Columns& c = *rows_.columns;
    if (c.state[row] == FetchRowState::InFlight) {
        // The client is stopped before the row is freed, because its callbacks carry this row's
        // context, which the next fetch in the row will use too. Finished and failed rows skip
        // this and are simply released.
        client_->Cancel(c.request[row]);
        --activeRows_;
    }
    FreeRow(uint32_t(row));
}

// Gives back the body buffers of free rows and returns how many bytes were committed in them. The
// URL, head and value areas stay.
uint64_t FetchEngine::ReleaseIdleRowMemory() {
    FetchRowTable::Columns& c = *rows_.columns;
    uint64_t released = 0;
    for (uint32_t i = 0; i < rows_.rows; ++i) {
        if (c.state[i] != FetchRowState::Free || !c.bodyArena[i]) continue;
        released += c.bodyArena[i]->Committed();
        Arena::Release(c.bodyArena[i]);
        // The null pointer tells CommitRow to build a new arena on the row's next use. The buffer
        // pointers and committed counts described the old one, so they are cleared with it.
        c.bodyArena[i] = nullptr;
        c.raw[i] = c.decodedBuffer[i] = nullptr;
        c.facts[i].sinkDecoders.Reset();
        c.rawCommitted[i] = c.decodedCommitted[i] = 0;
    }
    return released;
}

uint32_t FetchEngine::FreeRows() const { return rows_.columns->freeCount; }
uint32_t FetchEngine::ClientHintOriginCount() const { return rows_.columns->hintCount; }
std::string_view FetchEngine::ClientHintOriginHost(uint32_t i) const {
    // The index is checked against the table's size, not against the count above, which Compose
    // also clamps to that size before it loops.
    return i < kClientHintOrigins ? rows_.columns->hintOrigins[i].Host() : std::string_view();
}
uint8_t FetchEngine::ClientHintBits(uint32_t i) const {
    return i < kClientHintOrigins ? rows_.columns->hintBits[i] : 0;
}

}  // namespace Oskeldar::Brevanta::Fetch
