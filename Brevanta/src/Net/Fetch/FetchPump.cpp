// The fetch pump and response handling: pump passes, the HTTP client's callbacks, the
// site-state intake of response fields, completion with decoding and the integrity check,
// and the per-row accessors.
#include <cstring>

#include "Host/Arena.h"
#include "Host/AsciiText.h"
#include "Net/Cache/HttpCache.h"
#include "Net/Cookies/CookieJar.h"
#include "Net/Fetch/FetchRowData.h"
#include "Net/Hsts/HstsStore.h"
#include "Net/Http/CompactFieldBlock.h"
#include "Net/Http/ContentLength.h"
#include "Net/Quic/QuicConnections.h"
#include "Net/Http/Http1Head.h"
#include "Net/Site/Site.h"
#include "Net/Transport/Tls/SecureStream.h"

namespace Oskeldar::Brevanta::Fetch {

using Quorvane::Arena;
using Quorvane::EqualsIgnoreAsciiCase;

namespace {

constexpr uint64_t kDecodeChunk = 262144;
constexpr uint64_t kSinkChunk = 262144;
constexpr uint32_t kPassMs = 5;

// A list without entries counts as identity too, so a response without content-encoding takes the
// same path as one that names identity.
bool IdentityCoded(const ContentCodingList& list) {
    for (uint8_t i = 0; i < list.count; ++i)
        if (list.ids[i] != kCodingIdentityId) return false;
    return true;
}

bool HasPending(const FetchRowTable::Columns& c, uint32_t row) { return c.pending[row] != Core::Error::NoError; }
// The first error wins. When a failed CORS check makes TakeBody stop the transfer, the status that
// OnDone then brings does not replace the real cause.
void SetPending(FetchRowTable::Columns& c, uint32_t row, Core::Error e) {
    if (c.pending[row] == Core::Error::NoError) c.pending[row] = e;
}

}  // namespace

// Names are matched without their parameters, unknown ones are passed over, and repeated fields
// add up: "Sec-CH-DPR, Sec-CH-Width;x" gives 1 | 4 = 5. A result of 0 means either no accept-ch
// field or none with a known hint.
uint8_t ParseAcceptCh(std::span<const Http::FieldLine> fields) {
    uint8_t bits = 0;
    for (const Http::FieldLine& f : fields) {
        if (!EqualsIgnoreAsciiCase(f.name, "accept-ch")) continue;
        std::string_view rest = f.value;
        for (;;) {
            const size_t comma = rest.find(',');
            std::string_view piece = rest.substr(0, comma);
            piece = Quorvane::TrimSpaceTab(piece.substr(0, piece.find(';')));
            if (EqualsIgnoreAsciiCase(piece, "sec-ch-dpr")) bits |= kHintDpr;
            else if (EqualsIgnoreAsciiCase(piece, "sec-ch-viewport-width")) bits |= kHintViewportWidth;
            else if (EqualsIgnoreAsciiCase(piece, "sec-ch-width")) bits |= kHintWidth;
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    return bits;
}

// ---- pumping -----------------------------------------------------------------------------

Core::Status FetchEngine::Step(uint32_t timeoutMs) {
    // The client is flushed before the wait and again after the events, so that requests opened
    // between passes, and output caused by this pass, do not sit through a poll.
    client_->Flush();
    if (warmChain_) {
        warmChain_ = false;
        tls_.WarmChainEngineOnce();
    }
    auto polled = pump_->Poll(timeoutMs);
    if (!polled) return Core::Status::Fail(polled.error());
    if (*polled) {
        client_->OnPumpEvents(pump_->Events());
        if (ownResolver_) ownResolver_->OnPumpEvents(pump_->Events());
    }
    client_->Flush();
    // Rows are finished here and not in OnDone, because Complete may reopen the request or free
    // the row, which should not happen while the client is still inside a callback. Complete does
    // not clear the complete flag when a row ends, so the InFlight test is what keeps the row from
    // being completed twice.
    FetchRowTable::Columns& c = *rows_.columns;
    for (uint32_t row = 0; row < rows_.rows; ++row)
        if (c.state[row] == FetchRowState::InFlight && c.complete[row]) Complete(row);
    return Core::Status::Ok();
}

// Waits for background revalidations as well as for the caller's rows. Running out of budget
// cancels nothing: the rows stay in flight and a later call goes on with them. A budget of 0 fails
// at once if anything is active and succeeds otherwise.
Core::Status FetchEngine::RunFor(uint64_t budgetUs) {
    const uint64_t deadline = Net::SteadyClockMicros() + budgetUs;
    while (activeRows_ != 0 || activeRevalidations_ != 0) {
        if (Net::SteadyClockMicros() >= deadline) return Core::Status::Fail(Core::Error::TimedOut);
        if (Core::Status st = Step(kPassMs); !st) return st;
    }
    return Core::Status::Ok();
}

// ---- callbacks ---------------------------------------------------------------------------

void FetchEngine::OnResponseHead(uint64_t user, Http::RequestHandle h, const Http::ResponseHead& head) {
    const RowContext* ctx = reinterpret_cast<const RowContext*>(user);
    ctx->engine->TakeHead(ctx->row, h, head);
}

Core::Status FetchEngine::OnBodyData(uint64_t user, Http::RequestHandle, std::span<const uint8_t> data) {
    const RowContext* ctx = reinterpret_cast<const RowContext*>(user);
    return ctx->engine->TakeBody(ctx->row, data);
}

void FetchEngine::OnDone(uint64_t user, Http::RequestHandle, Core::Status status) {
    const RowContext* ctx = reinterpret_cast<const RowContext*>(user);
    FetchRowTable::Columns& c = *ctx->engine->rows_.columns;
    c.done[ctx->row] = Net::SteadyClockMicros();
    c.complete[ctx->row] = true;
    if (!status) SetPending(c, ctx->row, status.code);
}

void FetchEngine::OnRedirectResponse(uint64_t user, Http::RequestHandle, std::string_view url, const HttpUrlParts&,
                                     const Http::ResponseHead& head) {
    const RowContext* ctx = reinterpret_cast<const RowContext*>(user);
    ctx->engine->TakeRedirectResponse(ctx->row, url, head.fields);
}

Core::Status FetchEngine::OnRedirect(uint64_t user, Http::RequestHandle h, std::string_view url, std::string_view target,
                               const HttpUrlParts& targetParts) {
    const RowContext* ctx = reinterpret_cast<const RowContext*>(user);
    return ctx->engine->DecideRedirect(ctx->row, h, url, target, targetParts);
}

// Applies the cookies and HSTS policy of one response. It runs for redirect responses as well as
// for the final head, with the URL that sent the fields, so state set along a chain lands on the
// host that set it. A URL that cannot be split sets nothing.
void FetchEngine::IntakeFields(uint32_t row, std::string_view url, std::span<const Http::FieldLine> fields) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    auto parts = SplitHttpUrl(url);
    if (!parts) return;
    const int64_t now = WallSeconds();
    bool hstsSeen = false;
    for (const Http::FieldLine& l : fields) {
        if (config_.cookieJar && f.includeCookies && EqualsIgnoreAsciiCase(l.name, "set-cookie")) {
            CookieUrl cu{parts->host, parts->path,
                         uint8_t(IsPotentiallyTrustworthy(parts->https != 0, parts->host))};
            CookieContext cc;
            if (f.destination == FetchDestination::Document)
                cc = CookieContext{SiteOf(parts->host), parts->https, 1, 1, 1};
            else
                cc = CookieContext{std::string_view(f.cookieSite, f.cookieSiteLength), uint8_t(f.cookieSecure),
                                   uint8_t(!f.crossSite), 0, 1};
            (void)config_.cookieJar->SetCookie(cu, cc, l.value, now);
        } else if (!hstsSeen && EqualsIgnoreAsciiCase(l.name, "strict-transport-security")) {
            // Marked before the https test, so the first such field is the one that counts and
            // later duplicates are ignored.
            hstsSeen = true;
            // Only a secure response may set the host's policy.
            if (parts->https && config_.hstsStore) (void)config_.hstsStore->ProcessHeader(parts->host, l.value, now);
        }
    }
}

// Sets the row's response type as well as giving the verdict. Rows that are not tainted Cors have
// nothing to check and take their tainting as the type.
Core::Status FetchEngine::CheckCors(uint32_t row, std::span<const Http::FieldLine> fields) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    if (f.tainting != ResponseTainting::Cors) {
        f.responseType = uint8_t(f.tainting);
        return Core::Status::Ok();
    }
    // The shared line array is reused as storage for the views, so field lines read into it
    // earlier are lost. The static_assert ties the two sizes, since the array holds 512 lines and
    // the loop writes up to 512 views.
    ResponseFieldView* views = reinterpret_cast<ResponseFieldView*>(c.linesSecond.get());
    static_assert(sizeof(ResponseFieldView) == sizeof(Http::FieldLine));
    const size_t n = std::min<size_t>(fields.size(), 512);
    for (size_t i = 0; i < n; ++i) views[i] = ResponseFieldView{fields[i].name, fields[i].value};
    CorsRequest request;
    // Once a redirect chain has moved on from one foreign origin to another, DecideRedirect sets
    // taintedOrigin and the check is made against "null" instead of the initiator.
    request.origin = f.taintedOrigin ? std::string_view("null") : std::string_view(f.serializedInitiator, f.serializedLength);
    request.method = "GET";
    request.credentials = f.credentials;
    const Core::Status st = CheckCorsResponse(request, {views, n});
    f.responseType = st ? uint8_t(ResponseTainting::Cors) : kResponseTypeCorsFailed;
    return st;
}

// Takes what the row needs from the head while the client still holds the request: times, final
// URL, connection, site state, the CORS verdict and the stored head. Problems are left in pending
// instead of being returned, so TakeBody refuses the first body bytes and Complete reports the
// cause.
void FetchEngine::TakeHead(uint32_t row, Http::RequestHandle h, const Http::ResponseHead& head) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    c.head[row] = Net::SteadyClockMicros();
    f.responseWall = WallSeconds();
    c.sent[row] = client_->StartedAt(h);
    c.status[row] = head.status;
    c.redirects[row] = client_->RedirectCount(h);
    const std::string_view finalUrl = client_->Url(h);
    // Replaces the requested URL by the one that answered after redirects; the lines below read it
    // back from the row. Row 3, for example, begins at 3 x 8,192 = 24,576. An empty or oversized
    // URL leaves the earlier text standing.
    if (!finalUrl.empty() && finalUrl.size() <= kFetchUrlBytes) {
        CopyBytes(rows_.urls + uint64_t(row) * kFetchUrlBytes, finalUrl.data(), finalUrl.size());
        c.urlLength[row] = uint32_t(finalUrl.size());
    }
    const int32_t connection = client_->ConnectionOf(h);
    const bool quic = connection >= 0 && quic_ && client_->IsQuicConnection(uint32_t(connection));
    if (quic) {
        // QUIC has no connect of its own: the handshake is transport and TLS at once.
        const Net::QuicSlot& q = quic_->Slot(uint32_t(connection));
        // Four times per row, row 3 at indexes 12 to 15: bound, open started, connected,
        // established. Setting the middle two equal makes Timings report a connect time of 0 and
        // the whole handshake as tls.
        uint64_t* t = &c.connection[4 * uint64_t(row)];
        t[0] = q.boundAt;
        t[1] = t[2] = q.openStartedAt;
        t[3] = q.establishedAt;
        c.secure[row] = q.establishedAt != 0;
    } else if (connection >= 0)
        if (const Net::SecureStream* s = streams_->Secure(uint32_t(connection))) {
            uint64_t* t = &c.connection[4 * uint64_t(row)];
            t[0] = s->BoundAt();
            t[1] = s->OpenStartedAt();
            t[2] = s->ConnectedAt();
            t[3] = s->EstablishedAt();
            c.secure[row] = s->EstablishedAt() != 0;
        }
    // 0 HTTP/1.1, 1 HTTP/2, 2 HTTP/3.
    c.protocol[row] = quic ? 2 : client_->Http2StreamId(h) != 0 ? 1 : 0;
    const std::string_view url(rows_.urls + uint64_t(row) * kFetchUrlBytes, c.urlLength[row]);
    IntakeFields(row, url, head.fields);
    // The fields were taken in first, so cookies and HSTS policy count even when the CORS check
    // keeps the response from the page.
    if (Core::Status st = CheckCors(row, head.fields); !st) SetPending(c, row, st.code);

    // Only an answer to the row's own conditional request counts as a refresh. After a redirect
    // another URL has answered, so its 304 goes on as an ordinary response. The early return also
    // keeps the 304's own fields from being encoded over the row's head.
    if (f.conditional && head.status == 304 && c.redirects[row] == 0) {
        f.notModified = true;
        if (Core::Status st = MergeNotModified(row, head.fields); !st) SetPending(c, row, st.code);
        return;
    }
    auto parts = SplitHttpUrl(url);
    if (f.destination == FetchDestination::Document && parts && parts->https) TakeAcceptCh(row, head.fields);

    Http::EncoderContext context;
    context.drop = Http::UnkeptResponseFields();
    context.hasDropList = true;
    Http::SfValueStore scratch;
    c.workspace[2]->AttachStore(scratch);
    Http::TextWriter out{rows_.heads + uint64_t(row) * kFetchHeadBytes, kFetchHeadBytes, 0};
    if (Core::Status st = Http::EncodeResponseBlock(head.status, head.fields, context, scratch, out); !st) {
        c.pending[row] = st.code;
    } else {
        c.headLength[row] = uint32_t(out.used);
        auto codings = ParseContentEncoding(head.fields);
        if (codings)
            c.codings[row] = *codings;
        else
            c.pending[row] = codings.error();
    }
    // This early test holds for identity content alone, because content-length counts coded bytes
    // and says nothing about the decoded size that the limit applies to.
    if (f.sink.limit != 0 && !HasPending(c, row) && IdentityCoded(c.codings[row]))
        for (const Http::FieldLine& l : head.fields)
            if (EqualsIgnoreAsciiCase(l.name, "content-length"))
                if (auto length = Http::ParseContentLength(l.value); length && *length > f.sink.limit)
                    c.pending[row] = Core::Error::DecodedContentOverBudget;
    if (f.contentFilter) {
        std::string_view type;
        for (const Http::FieldLine& l : head.fields)
            if (EqualsIgnoreAsciiCase(l.name, "content-type")) type = l.value;
        // A missing content-type reaches the filter as an empty string. The pending error makes
        // TakeBody stop the transfer, yet Complete tests refused first and ends the row as Done
        // with an empty body, unless integrity metadata rules that out.
        if (!f.contentFilter(type) && !HasPending(c, row)) {
            f.refused = true;
            c.pending[row] = Core::Error::ResponseIncomplete;
        }
    }
}

void FetchEngine::TakeAcceptCh(uint32_t row, std::span<const Http::FieldLine> fields) {
    FetchRowTable::Columns& c = *rows_.columns;
    const std::string_view url(rows_.urls + uint64_t(row) * kFetchUrlBytes, c.urlLength[row]);
    auto parts = SplitHttpUrl(url);
    if (!parts) return;
    const uint8_t bits = ParseAcceptCh(fields);
    const Origin origin = OriginOrOpaque(*parts);
    const uint32_t n = std::min(c.hintCount, kClientHintOrigins);
    for (uint32_t i = 0; i < n; ++i)
        if (SameOrigin(c.hintOrigins[i], origin)) {
            // A known origin is overwritten even with 0, so a server can withdraw hints it asked
            // for before.
            c.hintBits[i] = bits;
            return;
        }
    if (bits == 0) return;
    // The table is a ring: the 17th origin, with hintCount at 16, goes to entry 0 and replaces the
    // oldest one. hintCount itself keeps counting, which is why the search above limits it to 16.
    const uint32_t at = c.hintCount % kClientHintOrigins;
    c.hintOrigins[at] = origin;
    c.hintBits[at] = bits;
    ++c.hintCount;
}

// Stores body bytes as they arrive, still coded; Complete decodes them once the whole body is in.
// An error returned here tells the client to stop the transfer.
Core::Status FetchEngine::TakeBody(uint32_t row, std::span<const uint8_t> data) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    if (HasPending(c, row)) return Core::Status::Fail(c.pending[row]);
    if (f.sink.write) return SinkBody(row, data);
    // What is taken is capped by room, so rawBytes does not pass the budget here. With a budget of
    // 16,777,216 and 16,777,000 bytes held, room is 216; of a 1,000-byte chunk, a row that allows
    // truncation keeps 216 and ends as truncated.
    const uint64_t room = rows_.bodyBudget - c.rawBytes[row];
    uint64_t take = data.size();
    if (take > room) {
        if (!f.allowTruncation)
            return Core::Status::Fail(c.codings[row].count ? Core::Error::LengthOverBudget : Core::Error::DecodedContentOverBudget);
        f.truncated = true;
        c.pending[row] = Core::Error::ResponseIncomplete;
        take = room;
    }
    if (take) {
        const uint64_t need = c.rawBytes[row] + take;
        if (need > c.rawCommitted[row]) {
            const uint64_t got = Arena::GrowRegion(c.bodyArena[row], c.raw[row], 1, need, rows_.bodyBudget);
            if (got < need) return Core::Status::Fail(Core::Error::ArenaFull);
            c.rawCommitted[row] = got;
        }
        CopyBytes(c.raw[row] + c.rawBytes[row], data.data(), take);
        c.rawBytes[row] = need;
    }
    return f.truncated ? Core::Status::Fail(Core::Error::ResponseIncomplete) : Core::Status::Ok();
}

Core::Status FetchEngine::SinkWrite(uint32_t row, std::span<const uint8_t> bytes) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    // Rebuilds the handle the caller holds: row 5 in generation 3 is 5 | (3 << 16) = 196,613.
    const FetchRowHandle h = row | (uint32_t(c.generation[row]) << 16);
    // With a limit set, sunk never exceeds it, so the subtraction cannot wrap. With a limit of
    // 1,000 and 900 already passed on, a piece of 250 sends 100 and then fails; a piece of exactly
    // 100 is within the limit.
    if (f.sink.limit != 0 && bytes.size() > f.sink.limit - f.sunk) {
        // What fits the limit still goes, as a cut download keeps what it had.
        const size_t fits = size_t(f.sink.limit - f.sunk);
        f.sunk = f.sink.limit;
        if (fits != 0)
            if (Core::Status st = f.sink.write(f.sink.context, h, bytes.first(fits)); !st) return st;
        return Core::Status::Fail(Core::Error::DecodedContentOverBudget);
    }
    f.sunk += bytes.size();
    return bytes.empty() ? Core::Status::Ok() : f.sink.write(f.sink.context, h, bytes);
}

Core::Status FetchEngine::SinkBody(uint32_t row, std::span<const uint8_t> data) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    f.wire += data.size();
    // With a cache, the bytes as they came are kept too while the whole body fits the row.
    if (f.sinkKeeps) {
        const uint64_t need = c.rawBytes[row] + data.size();
        // Once the body outgrows the budget the copy is given up for good, which rules out
        // caching; the sink goes on receiving.
        if (need > rows_.bodyBudget) {
            f.sinkKeeps = false;
        } else {
            if (need > c.rawCommitted[row]) {
                const uint64_t got = Arena::GrowRegion(c.bodyArena[row], c.raw[row], 1, need, rows_.bodyBudget);
                if (got < need) return Core::Status::Fail(Core::Error::ArenaFull);
                c.rawCommitted[row] = got;
            }
            CopyBytes(c.raw[row] + c.rawBytes[row], data.data(), data.size());
            c.rawBytes[row] = need;
        }
    }
    return IdentityCoded(c.codings[row]) ? SinkWrite(row, data) : SinkDecoded(row, data, false);
}

Core::Status FetchEngine::SinkDecoded(uint32_t row, std::span<const uint8_t> input, bool last) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    // Decoding starts with the first data, so a last call without a start means that no body came
    // and there is nothing to finish.
    if (!f.sinkDecoding) {
        if (last) return Core::Status::Ok();  // an empty body
        // Such a row has its own decoders, because its stream stays open across calls while other
        // rows decode. The engine's shared decoders are enough for DecodeBody, which runs a whole
        // body in one go.
        if (!f.sinkDecoders) {
            auto made = ContentDecoders::Create(rows_.backend);
            if (!made) return Core::Status::Fail(made.error());
            f.sinkDecoders = std::move(*made);
        }
        if (!c.sinkScratch) c.sinkScratch.reset(new uint8_t[kSinkChunk]);
        // Memory stays the same however far the body grows, so only the sink's limit counts.
        const DecoderBudgets budgets{UINT64_MAX, config_.ratioBudget, UINT64_MAX};
        if (Core::Status st = f.sinkDecoders->Begin(c.codings[row].Span(), DecoderOutputMode::Any, budgets); !st)
            return st;
        f.sinkDecoding = true;
    }
    ContentDecoders& d = *f.sinkDecoders;
    for (;;) {
        auto step = d.Decode(input, {c.sinkScratch.get(), size_t(kSinkChunk)});
        if (!step) return Core::Status::Fail(step.error());
        input = input.subspan(size_t(step->consumed));
        if (Core::Status st = SinkWrite(row, {c.sinkScratch.get(), size_t(step->produced)}); !st) return st;
        // No input taken and no output made means the decoder waits for more data, which the next
        // call brings. A finished stage with input left goes round again.
        if ((step->finished && input.empty()) || (step->consumed == 0 && step->produced == 0)) break;
    }
    return last ? d.Finish() : Core::Status::Ok();
}

// Passes a held body on in the same way as one from the network, limit included. 600,000 bytes go
// out as 262,144, 262,144 and 75,712.
Core::Status FetchEngine::SinkStored(uint32_t row) {
    const std::span<const uint8_t> body = HeldBody(row);
    for (size_t at = 0; at < body.size(); at += size_t(kSinkChunk))
        if (Core::Status st = SinkWrite(row, body.subspan(at, std::min<size_t>(body.size() - at, kSinkChunk))); !st)
            return st;
    return Core::Status::Ok();
}

void FetchEngine::TakeRedirectResponse(uint32_t row, std::string_view url, std::span<const Http::FieldLine> fields) {
    FetchRowTable::Columns& c = *rows_.columns;
    IntakeFields(row, url, fields);
    if (c.facts[row].tainting == ResponseTainting::Cors)
        if (Core::Status st = CheckCors(row, fields); !st) SetPending(c, row, st.code);
}

// Repeats the policy decisions for a redirect target, because a first URL that passed says nothing
// about the next. The order matters: the https upgrade is settled before origin, tainting and site
// are worked out, so these are judged on the URL that will be fetched.
Core::Status FetchEngine::DecideRedirect(uint32_t row, Http::RequestHandle h, std::string_view url, std::string_view target,
                                   const HttpUrlParts& targetParts) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    if (HasPending(c, row)) return Core::Status::Fail(c.pending[row]);
    const bool document = f.destination == FetchDestination::Document;
    const uint8_t policyClass = PolicyClassOf(f.destination);
    uint8_t mixed = kMixedFetch;
    if (!document) {
        MixedContentFlags flags;
        flags.page_secure = !f.initiator.opaque && f.initiator.https ? 1 : 0;
        if (f.csp) {
            flags.upgrade_insecure_requests = f.csp->UpgradesInsecureRequests() ? 1 : 0;
            flags.block_all_mixed_content = f.csp->BlocksAllMixedContent() ? 1 : 0;
        }
        mixed = MixedContentDecision(flags, policyClass, targetParts.https != 0, targetParts.host);
        if (mixed == kMixedBlock) return Core::Status::Fail(Core::Error::MixedContentBlocked);
    }
    bool upgrade = false;
    HttpUrlParts finalParts = targetParts;
    OutBuffer rewritten{rows_.columns->urlBuffers[1], kFetchUrlBytes, 0};
    if (!targetParts.https && (mixed == kMixedUpgrade || IsHstsHost(targetParts.host))) {
        upgrade = true;
        if (BuildHttpsUpgradeUrl(targetParts, rewritten))
            if (auto p = SplitHttpUrl(rewritten.View())) finalParts = *p;
    }
    if (f.csp && !document) {
        const CspDirective directive = CspDirectiveFor(policyClass);
        if (directive != kCspNoDirective) {
            // CSP sees the rewritten URL when the page's mixed-content rules caused the upgrade.
            // When HSTS alone did, it still sees the target as it was passed in.
            const std::string_view checked = mixed == kMixedUpgrade && rewritten.length ? rewritten.View() : target;
            CspViolationRecord report;
            const uint8_t verdict = f.csp->Check(directive, checked, f.initiator, report);
            if (verdict != 0) f.cspReport = report;
            if (verdict == 1) return Core::Status::Fail(Core::Error::CspViolation);
        }
    }
    const Origin targetOrigin = OriginOrOpaque(finalParts);
    auto currentParts = SplitHttpUrl(url);
    Origin current;
    current.opaque = 1;
    if (currentParts) current = OriginOrOpaque(*currentParts);
    ResponseTainting tainting = f.tainting;
    // A row stays Basic while it has been Basic so far and the target shares the initiator's
    // origin. A fetch from A that goes to B and back to A therefore ends as Cors or Opaque, not
    // Basic. Navigations are always Basic.
    if ((f.tainting == ResponseTainting::Basic && SameOrigin(f.initiator, targetOrigin)) ||
        f.mode == RequestMode::Navigate) {
        tainting = ResponseTainting::Basic;
    } else if (f.mode == RequestMode::SameOrigin) {
        return Core::Status::Fail(Core::Error::CorsModeNotSameOrigin);
    } else {
        tainting = f.mode == RequestMode::NoCors ? ResponseTainting::Opaque : ResponseTainting::Cors;
    }
    f.tainting = tainting;
    f.responseType = uint8_t(tainting);
    // From A to B the current origin is still the initiator's, so nothing happens. From B on to C
    // both comparisons fail, and later CORS checks use "null" as the origin.
    if (!SameOrigin(targetOrigin, current) && !SameOrigin(f.initiator, current)) f.taintedOrigin = true;
    // The site relation can only get worse along a chain: a detour through a foreign site stays
    // CrossSite after a return.
    const FetchSite site = FetchSite(std::max<uint8_t>(uint8_t(f.site), SiteRelation(f.initiator, targetOrigin)));
    if (!document && site != f.site) {
        f.site = site;
        // Destinations 1 to 5, three modes and three site relations fill slots 1 to 45. A
        // cross-site NoCors image gives 9 x 2 + 3 x 2 + 2 - 8 = 18. Slot 0 lies outside the
        // formula.
        f.slot = uint8_t(9 * uint32_t(f.destination) + 3 * std::min<uint32_t>(uint32_t(f.mode), 2) +
                         uint32_t(site) - 8);
        if (Core::Status st = EnsureFieldSlot(f.slot); !st) return st;
        client_->SetRequestFields(h, &c.slots[f.slot].record);
    }
    // The client reads a set code with success as "take the target over https".
    return upgrade ? Core::Status{Core::Error::Truncated, 1} : Core::Status::Ok();
}

// ---- completion --------------------------------------------------------------------------

Core::Status FetchEngine::DecodeBody(uint32_t row, std::span<const uint8_t> codings, std::span<const uint8_t> input) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    ContentDecoders& d = *decoders_->get();
    const DecoderBudgets budgets{config_.decodedBudget, config_.ratioBudget, config_.ratioGrace};
    if (Core::Status st = d.Begin(codings, DecoderOutputMode::Continuous, budgets); !st) return st;
    if (!c.decodedBuffer[row]) return Core::Status::Fail(Core::Error::ArenaFull);
    const uint64_t length = rows_.decodedBufferSize;
    uint64_t produced = 0;
    for (;;) {
        // The window stops at the budget, and once that is reached it shrinks to the single spare
        // byte. A body of exactly the budget can thus end normally, while a longer one runs into
        // the decoder's own budget error.
        const uint64_t chunk = produced >= length - 1 ? 1 : std::min(length - 1 - produced, kDecodeChunk);
        const uint64_t need = produced + chunk;
        if (need > c.decodedCommitted[row]) {
            const uint64_t got = Arena::GrowRegion(c.bodyArena[row], c.decodedBuffer[row], 1, need, length);
            if (got < need) return Core::Status::Fail(Core::Error::ArenaFull);
            c.decodedCommitted[row] = got;
        }
        auto step = d.Decode(input, {c.decodedBuffer[row] + produced, size_t(chunk)});
        if (!step) {
            if (step.error() == Core::Error::DecodedContentOverBudget && f.allowTruncation) {
                f.truncated = true;
                break;
            }
            return Core::Status::Fail(step.error());
        }
        input = input.subspan(size_t(step->consumed));
        produced += step->produced;
        // A finished stage with input left may still take it (a further gzip member).
        if ((step->finished && input.empty()) || (step->consumed == 0 && step->produced == 0)) break;
    }
    // A cut stream cannot end properly, so the error from Finish is ignored for truncated rows.
    const Core::Status finished = d.Finish();
    if (!finished && !f.truncated) return finished;
    c.bodyLength[row] = produced;
    c.decoded[row] = true;
    return Core::Status::Ok();
}

Core::Status FetchEngine::CheckRowIntegrity(uint32_t row) const {
    const FetchRowTable::Columns& c = *rows_.columns;
    const RowFacts& f = c.facts[row];
    if (f.integrity.count == 0) return Core::Status::Ok();
    // An opaque response must not reveal anything about its bytes, so integrity metadata on one
    // always fails, without a comparison.
    if (f.responseType == uint8_t(ResponseTainting::Opaque)) return Core::Status::Fail(Core::Error::IntegrityMismatch);
    const uint8_t* body = c.decoded[row] ? c.decodedBuffer[row] : f.mapped.data() ? f.mapped.data() : c.raw[row];
    return CheckIntegrity(f.integrity, {body, size_t(c.bodyLength[row])});
}

// Turns a row whose request has ended into Done or Failed. The order of the branches carries
// meaning: reopen comes before everything else, and refused and truncated rows are taken out
// before pending is read as a failure, as both can carry a pending error that is no failure of the
// row.
void FetchEngine::Complete(uint32_t row) {
    FetchRowTable::Columns& c = *rows_.columns;
    RowFacts& f = c.facts[row];
    auto fail = [&](Core::Error e) {
        c.state[row] = FetchRowState::Failed;
        c.error[row] = e;
    };
    if (f.reopen) {
        const Core::Status st = Reopen(row);
        if (st) return;  // the same row waits for its second answer
        fail(st.code);
    } else if (f.refused) {
        f.cacheEntry = 0;
        c.bodyLength[row] = 0;
        const Core::Status st = CheckRowIntegrity(row);
        if (st) c.state[row] = FetchRowState::Done;
        else fail(st.code);
    } else if (!f.truncated && HasPending(c, row)) {
        fail(c.pending[row]);
    } else if (f.notModified) {
        Core::Status st = FinishRefresh(row);
        if (st && f.sink.write) st = SinkStored(row);
        if (st) c.state[row] = FetchRowState::Done;
        else fail(st.code);
    } else if (f.sink.write) {
        const uint64_t begin = Net::SteadyClockMicros();
        const bool identity = IdentityCoded(c.codings[row]);
        // The empty last call has the decoder finish its stream, which SinkBody could not do
        // because it does not know which chunk is the last.
        Core::Status st = identity ? Core::Status::Ok() : SinkDecoded(row, {}, true);
        c.decodeDuration[row] = Net::SteadyClockMicros() - begin;
        // Only a whole body kept beside the sink goes to the cache, encoded as it came.
        c.bodyLength[row] = f.sinkKeeps && identity ? c.rawBytes[row] : 0;
        c.decoded[row] = !identity;
        if (st) {
            c.state[row] = FetchRowState::Done;
            if (f.sinkKeeps) StoreInCache(row);
        } else {
            fail(st.code);
        }
    } else {
        const uint64_t begin = Net::SteadyClockMicros();
        const ContentCodingList& list = c.codings[row];
        bool identity = true;
        for (uint8_t i = 0; i < list.count; ++i)
            if (list.ids[i] != kCodingIdentityId) identity = false;
        Core::Status st = Core::Status::Ok();
        if (identity) {
            c.bodyLength[row] = c.rawBytes[row];
        } else {
            st = DecodeBody(row, list.Span(), {c.raw[row], size_t(c.rawBytes[row])});
        }
        // Integrity covers the decoded bytes and is tested before StoreInCache, so a mismatching
        // body is not stored. Its time counts towards decodeDuration.
        if (st) st = CheckRowIntegrity(row);
        c.decodeDuration[row] = Net::SteadyClockMicros() - begin;
        if (st) {
            c.state[row] = FetchRowState::Done;
            StoreInCache(row);
        } else {
            fail(st.code);
        }
    }
    // A revalidation's row is freed at once, whether it ended well or not; other rows keep their
    // result for the accessors. The two counters are what RunFor waits on, so a row must leave
    // exactly one of them.
    if (f.revalidation) {
        --activeRevalidations_;
        FreeRow(row);
    } else {
        --activeRows_;
    }
}

// ---- accessors ---------------------------------------------------------------------------

FetchRowState FetchEngine::State(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? FetchRowState::Free : rows_.columns->state[row];
}

Core::Error FetchEngine::Error(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    if (row < 0) return Core::Error::IndexOutOfTable;
    return rows_.columns->state[row] == FetchRowState::Failed ? rows_.columns->error[row] : Core::Error::NoError;
}

uint16_t FetchEngine::Status(FetchRowHandle h) const {
    const int32_t row = HeadRow(h);
    return row < 0 ? 0 : rows_.columns->status[row];
}

std::string_view FetchEngine::Url(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    if (row < 0) return {};
    return {rows_.urls + uint64_t(row) * kFetchUrlBytes, rows_.columns->urlLength[row]};
}

std::span<const uint8_t> FetchEngine::Body(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    if (row < 0 || rows_.columns->facts[row].sink.write) return {};
    return HeldBody(uint32_t(row));
}

// A decoded body outranks its source; a mapped cache entry comes next, then the raw bytes, or
// nothing if no raw buffer exists.
std::span<const uint8_t> FetchEngine::HeldBody(uint32_t row) const {
    const FetchRowTable::Columns& c = *rows_.columns;
    if (c.decoded[row]) return {c.decodedBuffer[row], size_t(c.bodyLength[row])};
    if (c.facts[row].mapped.data()) return c.facts[row].mapped.Bytes();
    if (!c.raw[row]) return {};
    return {c.raw[row], size_t(c.bodyLength[row])};
}

// Goes by way of HTTP/1 text: the compact block becomes a record, the record is written into text,
// and the parser cuts that into lines. The result points into text and into the array chosen by
// workspace, so it lasts until either is reused; CheckCors writes to the array used for workspaces
// other than 0.
Core::Result<std::span<const Http::FieldLine>> FetchEngine::ReadStoredFields(std::span<const uint8_t> stored,
                                                                             uint32_t workspace, uint16_t& status,
                                                                             char* text, uint64_t capacity) {
    FetchRowTable::Columns& c = *rows_.columns;
    Http::ResponseRecord& record = c.records[workspace];
    record = Http::ResponseRecord{};
    c.workspace[workspace]->Attach(record.fields);
    if (Core::Status st = Http::DecodeResponseBlock(stored, record); !st) return Core::Fail(st.code);
    Http::TextWriter out{reinterpret_cast<uint8_t*>(text), capacity, 0};
    if (Core::Status st = Http::WriteHttp1ResponseHead(record, out); !st) return Core::Fail(st.code);
    Http::FieldLine* lines = workspace == 0 ? c.lines512.get() : c.linesSecond.get();
    auto head = Http::ParseHttp1ResponseHead(out.Text(), {lines, 512});
    if (!head) return Core::Fail(head.error());
    status = head->status;
    return std::span<const Http::FieldLine>(lines, head->count);
}

Core::Result<FetchEngine::ArrivedPart> FetchEngine::Arrived(FetchRowHandle h, std::span<char> buffer) {
    const int32_t row = Valid(h);
    if (row < 0) return Core::Fail(Core::Error::IndexOutOfTable);
    FetchRowTable::Columns& c = *rows_.columns;
    // A row that ran out of time keeps what it had, as one still in flight does.
    const bool timedOut = c.state[row] == FetchRowState::Failed && c.error[row] == Core::Error::TimedOut;
    if (c.state[row] != FetchRowState::InFlight && !timedOut) return Core::Fail(Core::Error::IndexOutOfTable);
    // A timed-out row has its own timeout as pending error, so pending disqualifies just the rows
    // still in flight.
    if (c.headLength[row] == 0 || c.status[row] < 200 || c.status[row] > 299 || (!timedOut && HasPending(c, row)))
        return Core::Fail(Core::Error::ResponseIncomplete);
    const ContentCodingList& list = c.codings[row];
    for (uint8_t i = 0; i < list.count; ++i)
        if (list.ids[i] != kCodingIdentityId) return Core::Fail(Core::Error::ResponseIncomplete);
    Core::Result<std::string_view> head = HeadText(uint32_t(row), buffer);
    if (!head) return Core::Fail(head.error());
    const uint8_t* raw = c.raw[row];
    return ArrivedPart{*head, raw ? std::span<const uint8_t>(raw, size_t(c.rawBytes[row])) : std::span<const uint8_t>()};
}

Core::Result<std::string_view> FetchEngine::ResponseHead(FetchRowHandle h, std::span<char> buffer) {
    const int32_t row = HeadRow(h);
    if (row < 0) return Core::Fail(Core::Error::IndexOutOfTable);
    return HeadText(uint32_t(row), buffer);
}

// Uses the shared record and workspace 1 as passing storage; the returned view points into the
// caller's buffer, so later calls with another buffer do not disturb it.
Core::Result<std::string_view> FetchEngine::HeadText(uint32_t row, std::span<char> buffer) {
    FetchRowTable::Columns& c = *rows_.columns;
    Http::ResponseRecord& record = c.records[1];
    record = Http::ResponseRecord{};
    c.workspace[1]->Attach(record.fields);
    const std::span<const uint8_t> stored(rows_.heads + uint64_t(row) * kFetchHeadBytes, c.headLength[row]);
    if (Core::Status st = Http::DecodeResponseBlock(stored, record); !st) return Core::Fail(st.code);
    Http::TextWriter out{reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), 0};
    if (Core::Status st = Http::WriteHttp1ResponseHead(record, out); !st) return Core::Fail(st.code);
    return out.Text();
}

std::span<const uint8_t> FetchEngine::ContentCodings(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    return row < 0 ? std::span<const uint8_t>() : rows_.columns->codings[row].Span();
}

uint64_t FetchEngine::ReceivedBytes(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    if (row < 0) return 0;
    const RowFacts& f = rows_.columns->facts[row];
    // rawBytes stops growing when a sink row gives up its copy, so such rows count what arrived in
    // wire.
    return f.sink.write ? f.wire : rows_.columns->rawBytes[row];
}

uint64_t FetchEngine::SunkBytes(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? 0 : rows_.columns->facts[row].sunk;
}

bool FetchEngine::Truncated(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    return row >= 0 && rows_.columns->facts[row].truncated;
}

bool FetchEngine::Refused(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    return row >= 0 && rows_.columns->facts[row].refused;
}

CacheUse FetchEngine::CacheUse(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? Fetch::CacheUse::Network : Fetch::CacheUse(rows_.columns->facts[row].cacheUse);
}

uint64_t FetchEngine::CacheEntry(FetchRowHandle h) const {
    const int32_t row = DoneRow(h);
    return row < 0 ? 0 : rows_.columns->facts[row].cacheEntry;
}

uint8_t FetchEngine::Protocol(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? 0 : rows_.columns->protocol[row];
}

bool FetchEngine::Multiplexed(FetchRowHandle h) const { return Protocol(h) != 0; }

uint8_t FetchEngine::ResponseType(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? 0 : rows_.columns->facts[row].responseType;
}

CspViolationRecord FetchEngine::CspReport(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? CspViolationRecord{} : rows_.columns->facts[row].cspReport;
}

Http::RequestHandle FetchEngine::ClientRequest(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? 0 : rows_.columns->request[row];
}

uint64_t FetchEngine::CallbackContext(FetchRowHandle h) const {
    const int32_t row = Valid(h);
    return row < 0 ? 0 : reinterpret_cast<uint64_t>(&rows_.columns->context[row]);
}

FetchTimings FetchEngine::Timings(FetchRowHandle h) const {
    FetchTimings t;
    const int32_t row = DoneRow(h);
    if (row < 0) return t;
    const FetchRowTable::Columns& c = *rows_.columns;
    const uint8_t use = c.facts[row].cacheUse;
    // Uses 1, 3 and 4 were answered from the cache, so there are no network times to give; 0 and 2
    // did go to the server.
    if (use != 0 && use != 2) return t;
    const uint64_t s = c.start[row], sent = c.sent[row], head = c.head[row], done = c.done[row];
    const uint64_t* k = &c.connection[4 * uint64_t(row)];
    // A connection bound before the row started was not set up for this row, so its setup costs
    // are not charged to it.
    t.reused = k[0] < s;
    if (!t.reused) {
        auto gap = [](uint64_t a, uint64_t b) { return b > a ? b - a : 0; };
        t.dns = gap(k[0], k[1]);
        t.connect = gap(k[1], k[2]);
        t.tls = c.secure[row] ? gap(k[2], k[3]) : 0;
    }
    const uint64_t out = head < sent ? head : std::max(sent, s);
    const uint64_t lead = out > s ? out - s : 0;
    // What is left before sending is time spent queued. With start 1,000, connection times 1,100,
    // 1,300, 1,600 and 2,100, sent 2,150, head 2,650, done 3,000 and decode 50 on a secure
    // connection: dns 200, connect 300, tls 500, lead 1,150, blocked 150, waiting 500, receive
    // 350, total 2,050.
    t.blocked = lead - std::min(lead, t.dns + t.connect + t.tls);
    t.waiting = head > out ? head - out : 0;
    t.receive = done > head ? done - head : 0;
    t.decode = c.decodeDuration[row];
    t.total = t.decode + (done > s ? done - s : 0);
    return t;
}

}  // namespace Oskeldar::Brevanta::Fetch
