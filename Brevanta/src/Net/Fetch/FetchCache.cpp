// The fetch engine's use of the HTTP cache: the lookup when a row starts, serving a stored
// response, background revalidation, the 304 refresh and storing a completed response.
#include <cstring>

#include "Host/Arena.h"
#include "Host/AsciiText.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Fetch/FetchRowData.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/Http1Head.h"

namespace Oskeldar::Brevanta::Fetch {

using Quorvane::EqualsIgnoreAsciiCase;

std::span<const Http::FieldLine> FetchEngine::CacheRequestFields(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    const RowFacts& f = c.facts[row];
    const SlotControl& slot = c.slots[f.slot];
    uint32_t n = 0;
    for (uint32_t i = 0; i < slot.lineCount && n < 64; ++i) c.cacheFields[n++] = slot.lines[i];
    if (f.cookieLength && n < 64)
        c.cacheFields[n++] = {"cookie", {reinterpret_cast<const char*>(rows_.values + uint64_t(row) * kFetchValueBytes +
                                                                       kValueCookie),
                                         f.cookieLength}};
    for (uint8_t i = 0; i < f.hintCount && n < 64; ++i) c.cacheFields[n++] = f.hints[i];
    return {c.cacheFields, n};
}

Core::Result<bool> FetchEngine::TryCache(uint32_t row, FetchRowHandle, const FetchRequest& request) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    const std::string_view url(rows_.urls + uint64_t(row) * kFetchUrlBytes, c.urlLength[row]);
    auto parts = SplitHttpUrl(url);
    if (!parts) return Core::Fail(parts.error());
    (void)Compose(row, url, *parts);
    const CacheKeyParts key{{f.cookieSite, f.cookieSiteLength}, f.cookieSecure, url};
    const CacheLookupResult found = config_.httpCache->Lookup(key, CacheRequestFields(row), f.requestWall);
    const bool history = request.cacheMode == CacheMode::HistoryNavigation;
    const bool reload = request.cacheMode == CacheMode::Reload;
    if (found.id != 0 && !reload && (history || found.state != CacheState::Validate)) {
        const Fetch::CacheUse use = found.state == CacheState::Fresh ? Fetch::CacheUse::Fresh
                                    : history                        ? Fetch::CacheUse::StaleForHistory
                                                                     : Fetch::CacheUse::StaleRevalidating;
        bool release = false;
        const Core::Status served = ServeFromCache(row, found.id, use, release);
        if (served) {
            c.freeCount--;
            c.state[row] = FetchRowState::Done;
            if (use == Fetch::CacheUse::StaleRevalidating) SpawnRevalidation(row);
            return true;
        }
        if (release) {
            f.mapped.Clear();
            f.cacheUse = 0;
            return Core::Fail(served.code);
        }
        // The entry was unreadable and is gone: the network answers instead.
        f.cacheUse = 0;
        c.decoded[row] = false;
        c.bodyLength[row] = 0;
        c.headLength[row] = 0;
        c.codings[row] = ContentCodingList{};
    }
    f.cacheEntry = found.id;
    f.conditional = found.id != 0 && found.has_validator;
    return false;
}

Core::Status FetchEngine::ServeFromCache(uint32_t row, uint64_t entry, Fetch::CacheUse use, bool& releaseMapping) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    releaseMapping = false;
    uint16_t status = 0;
    Core::Status st = Core::Status::Ok();
    std::span<const Http::FieldLine> fields;
    auto stored = config_.httpCache->ReadHead(entry, {c.headScratch.get(), 65536});
    if (!stored) {
        st = Core::Status::Fail(stored.error());
    } else if (stored->size() > kFetchHeadBytes) {
        st = Core::Status::Fail(Core::Error::CacheEntryCorrupt);
    } else {
        CopyBytes(rows_.heads + uint64_t(row) * kFetchHeadBytes, stored->data(), stored->size());
        c.headLength[row] = uint32_t(stored->size());
        auto read = ReadStoredFields(*stored, 0, status, c.headText.get(), 131072);
        if (!read) {
            st = Core::Status::Fail(read.error());
        } else {
            fields = *read;
            auto codings = ParseContentEncoding(fields);
            if (!codings) st = Core::Status::Fail(codings.error());
            else c.codings[row] = *codings;
        }
    }
    if (st) st = LoadCachedBody(row, entry);
    if (!st) {
        config_.httpCache->Remove(entry);
        return st;
    }
    c.status[row] = status;
    f.cacheEntry = entry;
    f.cacheUse = uint8_t(use);
    c.sent[row] = c.head[row] = c.done[row] = c.start[row];
    if (Core::Status cors = CheckCors(row, fields); !cors) {
        releaseMapping = true;
        return cors;
    }
    if (Core::Status check = CheckRowIntegrity(row); !check) {
        releaseMapping = true;
        return check;
    }
    return Core::Status::Ok();
}

Core::Status FetchEngine::LoadCachedBody(uint32_t row, uint64_t entry) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    auto mapped = config_.httpCache->MapBody(entry);
    if (!mapped) return Core::Status::Fail(mapped.error());
    f.mapped = std::move(*mapped);
    const std::span<const uint8_t> codings = config_.httpCache->CodingsOf(entry);
    if (codings.empty()) {
        c.decoded[row] = false;
        c.bodyLength[row] = f.mapped.size();
        return Core::Status::Ok();
    }
    const bool truncation = f.allowTruncation;
    f.allowTruncation = false;
    uint8_t ids[kMaxContentCodings];
    const size_t n = std::min<size_t>(codings.size(), kMaxContentCodings);
    CopyBytes(ids, codings.data(), n);
    const Core::Status st = DecodeBody(row, {ids, n}, f.mapped.Bytes());
    f.allowTruncation = truncation;
    f.mapped.Clear();
    return st;
}

void FetchEngine::SpawnRevalidation(uint32_t served) {
    FetchRowTable::Columns& c = *rows_.columns;
    if (c.freeCount == 0) return;
    const uint32_t row = c.freeStack[c.freeCount - 1];
    if (!rows_.CommitRow(row)) return;
    rows_.ResetRow(row);
    const RowFacts& s = c.facts[served];
    RowFacts& f = c.facts[row];
    CopyBytes(rows_.urls + uint64_t(row) * kFetchUrlBytes, rows_.urls + uint64_t(served) * kFetchUrlBytes,
                c.urlLength[served]);
    c.urlLength[row] = c.urlLength[served];
    f.destination = s.destination;
    f.slot = s.slot;
    f.mode = s.mode;
    f.credentials = s.credentials;
    f.referrerPolicy = s.referrerPolicy;
    f.initiator = s.initiator;
    f.tainting = s.tainting;
    f.responseType = uint8_t(s.tainting);
    f.site = s.site;
    f.csp = s.csp;
    f.dpr = s.dpr;
    f.viewportWidth = s.viewportWidth;
    f.displayWidth = s.displayWidth;
    CopyBytes(f.serializedInitiator, s.serializedInitiator, sizeof f.serializedInitiator);
    f.serializedLength = s.serializedLength;
    const uint64_t from = uint64_t(served) * kFetchValueBytes + kValueReferrerSource;
    CopyBytes(rows_.values + uint64_t(row) * kFetchValueBytes + kValueReferrerSource, rows_.values + from,
                s.referrerSourceLength);
    f.referrerSourceLength = s.referrerSourceLength;
    CopyBytes(f.cookieSite, s.cookieSite, sizeof f.cookieSite);
    f.cookieSiteLength = s.cookieSiteLength;
    f.cookieSecure = s.cookieSecure;
    f.crossSite = s.crossSite;
    f.requestWall = WallSeconds();
    f.cacheEntry = s.cacheEntry;
    f.conditional = true;
    f.revalidation = true;
    if (!OpenRequest(row)) f.revalidation = false;
}

Core::Status FetchEngine::MergeNotModified(uint32_t row, std::span<const Http::FieldLine> fresh) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    auto stored = config_.httpCache ? config_.httpCache->ReadHead(f.cacheEntry, {c.headScratch.get(), 65536})
                                    : Core::Result<std::span<const uint8_t>>(Core::Fail(Core::Error::IndexOutOfTable));
    if (!stored) {
        // Another row's store may have evicted the entry since the request went out: the
        // server's 304 is right, so ask once more without validators.
        const Core::Error e = stored.error();
        if ((e == Core::Error::IndexOutOfTable || e == Core::Error::CacheEntryCorrupt) && !f.reopened) {
            f.reopen = true;
            return Core::Status::Ok();
        }
        return Core::Status::Fail(e);
    }
    uint16_t status = 0;
    auto fields = ReadStoredFields(*stored, 0, status, c.headText.get(), 131072);
    if (!fields) {
        if (!f.reopened) {
            f.reopen = true;
            return Core::Status::Ok();
        }
        return Core::Status::Fail(fields.error());
    }
    const uint32_t n = MergeRevalidatedFields(*fields, fresh, {c.lines1024.get(), 1024});
    const std::span<const Http::FieldLine> merged(c.lines1024.get(), n);
    c.status[row] = status;
    f.headUnchanged = SameStoredFields(*fields, merged);
    Http::EncoderContext context;
    context.drop = Http::UnkeptResponseFields();
    context.hasDropList = true;
    Http::SfValueStore scratch;
    c.workspace[2]->AttachStore(scratch);
    Http::TextWriter out{rows_.heads + uint64_t(row) * kFetchHeadBytes, kFetchHeadBytes, 0};
    if (Core::Status st = Http::EncodeResponseBlock(status, merged, context, scratch, out); !st) return st;
    c.headLength[row] = uint32_t(out.used);
    auto codings = ParseContentEncoding(merged);
    if (!codings) return Core::Status::Fail(codings.error());
    c.codings[row] = *codings;
    return Core::Status::Ok();
}

Core::Status FetchEngine::Reopen(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    f.reopen = false;
    f.reopened = true;
    f.conditional = false;
    f.notModified = false;
    f.cacheEntry = 0;
    f.ifNoneMatchLength = f.ifModifiedSinceLength = 0;
    c.pending[row] = Core::Error::NoError;
    c.complete[row] = false;
    c.status[row] = 0;
    c.headLength[row] = 0;
    c.codings[row] = ContentCodingList{};
    c.rawBytes[row] = c.bodyLength[row] = 0;
    c.decoded[row] = false;
    Http::HttpRequestSpec spec;
    spec.url = {rows_.urls + uint64_t(row) * kFetchUrlBytes, c.urlLength[row]};
    spec.fields = &c.slots[f.slot].record;
    spec.user = reinterpret_cast<uint64_t>(&c.context[row]);
    spec.callbacks.on_head = &FetchEngine::OnResponseHead;
    spec.callbacks.on_data = &FetchEngine::OnBodyData;
    spec.callbacks.on_complete = &FetchEngine::OnDone;
    spec.callbacks.fields_provider = &FetchEngine::ComposeRowFields;
    spec.callbacks.on_redirect = &FetchEngine::OnRedirectResponse;
    spec.callbacks.redirect_filter = &FetchEngine::OnRedirect;
    auto opened = client_->Open(spec);
    if (!opened) return Core::Status::Fail(opened.error());
    c.request[row] = *opened;
    return Core::Status::Ok();
}

Core::Status FetchEngine::FinishRefresh(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    uint16_t status = 0;
    const std::span<const uint8_t> head(rows_.heads + uint64_t(row) * kFetchHeadBytes, c.headLength[row]);
    auto fields = ReadStoredFields(head, 0, status, c.headText.get(), 131072);
    if (!fields) return Core::Status::Fail(fields.error());
    auto policy = ParseCachePolicy(status, *fields);
    if (!policy) return Core::Status::Fail(policy.error());
    if (Core::Status st = config_.httpCache->Refresh(f.cacheEntry, *policy, head, f.requestWall, f.responseWall,
                                               f.headUnchanged);
        !st)
        return st;
    if (Core::Status st = LoadCachedBody(row, f.cacheEntry); !st) return st;
    f.cacheUse = uint8_t(Fetch::CacheUse::Revalidated);
    return CheckRowIntegrity(row);
}

void FetchEngine::StoreInCache(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    const uint64_t previous = f.cacheEntry;
    f.cacheEntry = 0;
    if (!config_.httpCache || c.redirects[row] != 0 || f.truncated) return;
    uint16_t status = 0;
    const std::span<const uint8_t> head(rows_.heads + uint64_t(row) * kFetchHeadBytes, c.headLength[row]);
    auto fields = ReadStoredFields(head, 0, status, c.headText.get(), 131072);
    if (!fields) return;
    uint32_t n = 0;
    for (const Http::FieldLine& l : *fields)
        if (n < 1024 && !EqualsIgnoreAsciiCase(l.name, "set-cookie") && !EqualsIgnoreAsciiCase(l.name, "set-cookie2"))
            c.lines1024[n++] = l;
    const std::span<const Http::FieldLine> kept(c.lines1024.get(), n);
    Http::EncoderContext context;
    context.drop = Http::UnkeptResponseFields();
    context.hasDropList = true;
    Http::SfValueStore scratch;
    c.workspace[2]->AttachStore(scratch);
    Http::TextWriter out{c.rewriteScratch.get(), 65536, 0};
    if (!Http::EncodeResponseBlock(status, kept, context, scratch, out)) return;
    const std::span<const uint8_t> newHead(out.data, size_t(out.used));
    auto policy = ParseCachePolicy(status, kept);
    if (!policy) return;

    std::span<const uint8_t> body;
    uint8_t ids[kMaxContentCodings];
    size_t idCount = 0;
    const bool encodedKind = f.destination != FetchDestination::Image && f.destination != FetchDestination::Model;
    if (encodedKind && c.decoded[row]) {
        body = {c.raw[row], size_t(c.rawBytes[row])};
        for (uint8_t i = 0; i < c.codings[row].count; ++i)
            if (c.codings[row].ids[i] != kCodingIdentityId) ids[idCount++] = c.codings[row].ids[i];
    } else if (c.decoded[row]) {
        body = {c.decodedBuffer[row], size_t(c.bodyLength[row])};
    } else if (f.mapped.data()) {
        body = f.mapped.Bytes();
    } else {
        body = {c.raw[row], size_t(c.bodyLength[row])};
    }
    const std::span<const uint8_t> codings(ids, idCount);
    if (previous != 0 && config_.httpCache->SameEntry(previous, *policy, body, codings)) {
        auto old = config_.httpCache->ReadHead(previous, {c.headScratch.get(), 65536});
        if (!old) return;
        uint16_t oldStatus = 0;
        auto oldFields = ReadStoredFields(*old, 1, oldStatus, c.headText.get() + 131072, 131072);
        if (!oldFields) return;
        auto newFields = ReadStoredFields(newHead, 0, status, c.headText.get(), 131072);
        if (!newFields) return;
        const bool unchanged = SameStoredFields(*oldFields, *newFields);
        if (config_.httpCache->Refresh(previous, *policy, newHead, f.requestWall, f.responseWall, unchanged))
            f.cacheEntry = previous;
        return;
    }
    const std::string_view url(rows_.urls + uint64_t(row) * kFetchUrlBytes, c.urlLength[row]);
    const CacheKeyParts key{{f.cookieSite, f.cookieSiteLength}, f.cookieSecure, url};
    auto stored = config_.httpCache->Store(key, CacheRequestFields(row), *policy, newHead, body, f.requestWall,
                                           f.responseWall, codings);
    if (stored) f.cacheEntry = *stored;
}

}  // namespace Oskeldar::Brevanta::Fetch
