#include "Net/Cache/HttpCache.h"

#include <algorithm>
#include <cstring>

#include "Net/Transport/Digest.h"

namespace Oskeldar::Brevanta::Fetch {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using Quorvane::Arena;
using Quorvane::RoundUpToPage;

namespace {

constexpr uint32_t kMaxEntriesLimit = 1048576;
constexpr uint64_t kHeadScratch = kMaxHeadBytes + kHeadHeaderSize;

}  // namespace

HttpCache::~HttpCache() {
    if (arena_) Arena::Release(arena_);
}

Result<std::unique_ptr<HttpCache>> HttpCache::Create(const HttpCacheConfig& config, const Quorvane::ArenaBackend* backend) {
    if (config.folder.empty() || config.max_entries == 0 || config.max_entries > kMaxEntriesLimit ||
        config.max_total == 0 || config.max_total < config.max_entry)
        return Fail(Error::CountOverBudget);
    std::unique_ptr<HttpCache> c(new HttpCache());
    c->config_ = config;
    Result<FixedPath> folder = JoinPath(config.folder, "");
    Result<FixedPath> index = JoinPath(config.folder, "index");
    Result<FixedPath> tmp = JoinPath(config.folder, "index.tmp");
    Result<FixedPath> longest = JoinPath(config.folder, "e0123456789abcdef.b");
    if (!folder || !index || !tmp || !longest) return Fail(Error::LengthOverBudget);
    // The folder as given (no separator added), so that entry paths join as documented.
    c->folder_ = FixedPath{};
    std::memcpy(c->folder_.text, config.folder.data(), config.folder.size());
    c->folder_.length = uint32_t(config.folder.size());
    c->config_.folder = c->folder_.View();
    c->index_ = *index;
    if (Status s = MakeDirectory(c->folder_.View()); !s) return Fail(s.code);

    const uint64_t page = Quorvane::SystemPageSize();
    const uint64_t indexBytes = RoundUpToPage(CacheIndexFileSize(config.max_entries));
    const uint64_t reserve = CacheIndexTable::kRowBytes * config.max_entries + 29 * page + indexBytes +
                             RoundUpToPage(kHeadScratch) + 4 * page;
    c->arena_ = Arena::Create(reserve, UINT64_MAX, backend, Quorvane::ArenaCache);
    if (!c->arena_) return Fail(Error::ArenaFull);
    if (!c->table_.Carve(c->arena_, config.max_entries)) return Fail(Error::ArenaFull);
    c->headScratch_ = static_cast<uint8_t*>(Arena::CarveRegion(c->arena_, kHeadScratch));
    c->indexBuffer_ = static_cast<uint8_t*>(Arena::CarveRegion(c->arena_, indexBytes));
    c->indexBufferCapacity_ = indexBytes;
    if (!c->headScratch_ || !c->indexBuffer_ || Arena::GrowRegion(c->arena_, c->headScratch_, 1, kHeadScratch, kHeadScratch) == 0)
        return Fail(Error::ArenaFull);

    // An unreadable or rejected index is an empty cache, never a failure.
    Result<uint64_t> size = QueryFileSize(c->index_.View());
    if (size && *size <= CacheIndexFileSize(config.max_entries) &&
        Arena::GrowRegion(c->arena_, c->indexBuffer_, 1, std::max<uint64_t>(*size, 1), indexBytes) != 0) {
        Result<uint64_t> read = ReadFileInto(c->index_.View(), std::span(c->indexBuffer_, size_t(indexBytes)));
        if (read && *read == *size) {
            const CacheIndexLimits limits{config.max_entries, config.max_total, config.max_entry, kMaxHeadBytes};
            c->loaded_ = ReadCacheIndex(std::span(c->indexBuffer_, size_t(*read)), limits, c->table_).IsOk();
        }
    }
    if (!c->loaded_) {
        c->table_.count = 0;
        c->table_.total_body = 0;
        c->table_.next_id = 1;
        c->table_.next_use = 1;
        std::memset(c->table_.salt, 0, 16);
    }
    const bool zeroSalt = std::all_of(c->table_.salt, c->table_.salt + 16, [](uint8_t b) { return b == 0; });
    if (!c->loaded_ || zeroSalt) {
        do {
            Net::RandomBytes(std::span(c->table_.salt, 16));
        } while (std::all_of(c->table_.salt, c->table_.salt + 16, [](uint8_t b) { return b == 0; }));
        c->dirty_ = c->loaded_;
    }
    c->Sweep();
    return c;
}

void HttpCache::Sweep() { deletionFailed_ = !SweepCacheFolder(folder_.View(), table_); }

FixedPath HttpCache::PathOf(uint64_t id, char kind) const {
    // Creation checked that the longest entry name fits.
    return EntryFilePath(folder_.View(), id, kind).value_or(FixedPath{});
}

CacheEntryFacts HttpCache::Facts(uint32_t row) const {
    CacheEntryFacts f;
    f.key = table_.key[row];
    f.id = table_.id[row];
    f.body_size = table_.body_size[row];
    f.status = table_.status[row];
    f.coding_count = table_.codings[row][3];
    std::memcpy(f.codings, table_.codings[row], 3);
    return f;
}

CacheLookupResult HttpCache::Use(uint32_t row, int64_t now) {
    const CachePolicy p = table_.Policy(row);
    CacheLookupResult r;
    r.id = table_.id[row];
    r.state = CacheVerdict(p, table_.request_time[row], table_.response_time[row], now);
    r.status = table_.status[row];
    r.body_size = table_.body_size[row];
    r.has_validator = p.Has(kCacheHasEtag) || p.Has(kCacheHasLastModified);
    table_.last_used[row] = now;
    table_.use_sequence[row] = table_.next_use++;
    touched_ = true;
    return r;
}

CacheLookupResult HttpCache::Lookup(const CacheKeyParts& key, std::span<const Http::FieldLine> requestFields, int64_t now) {
    const CacheDigest k = CacheKeyDigest(key.site, key.secure, key.url);
    uint32_t best = table_.count;
    for (uint32_t i = 0; i < table_.count; ++i) {
        if (table_.key[i] != k) continue;
        const std::string_view vary(table_.vary[i], table_.vary_length[i]);
        if (VaryDigest(vary, requestFields) != table_.vary_digest[i]) continue;
        if (best == table_.count || table_.response_time[i] > table_.response_time[best] ||
            (table_.response_time[i] == table_.response_time[best] && table_.id[i] > table_.id[best]))
            best = i;
    }
    if (best == table_.count) return CacheLookupResult{};
    return Use(best, now);
}

CacheLookupResult HttpCache::LookupById(uint64_t id, int64_t now) {
    const uint32_t row = table_.Find(id);
    if (row == table_.count || table_.vary_length[row] != 0) return CacheLookupResult{};
    return Use(row, now);
}

CacheLookupWithToken HttpCache::LookupByIdWithToken(uint64_t id, int64_t now) {
    CacheLookupWithToken out;
    out.result = LookupById(id, now);
    if (out.result.id == 0) return out;
    out.body_path = PathOf(id, 'b');
    out.token = EntryToken(Salt(), Facts(table_.Find(id)), out.body_path.View());
    return out;
}

CacheToken HttpCache::TokenOf(uint64_t id) const {
    const uint32_t row = table_.Find(id);
    if (row == table_.count) return CacheToken{};
    return EntryToken(Salt(), Facts(row), PathOf(id, 'b').View());
}

std::span<const uint8_t> HttpCache::CodingsOf(uint64_t id) const {
    const uint32_t row = table_.Find(id);
    if (row == table_.count) return {};
    return {table_.codings[row], table_.codings[row][3]};
}

Result<FixedPath> HttpCache::FindEntry(uint64_t id) const {
    const uint32_t row = table_.Find(id);
    if (row == table_.count) return Fail(Error::IndexOutOfTable);
    if (table_.codings[row][3] != 0) return Fail(Error::ContentCodingUnsupported);
    return PathOf(id, 'b');
}

Result<uint64_t> HttpCache::BodyFileSize(std::string_view path) const {
    for (uint32_t row = 0; row < table_.count; ++row)
        if (PathOf(table_.id[row], 'b').View() == path) return table_.body_size[row];
    return Fail(Error::IndexOutOfTable);
}

Result<MappedFile> HttpCache::MapBody(uint64_t id) const {
    const uint32_t row = table_.Find(id);
    if (row == table_.count) return Fail(Error::IndexOutOfTable);
    Result<MappedFile> m = MapFile(PathOf(id, 'b').View());
    if (!m) return m;
    if (m->size() != table_.body_size[row]) return Fail(Error::CacheEntryCorrupt);
    return m;
}

Result<std::span<const uint8_t>> HttpCache::ReadHead(uint64_t id, std::span<uint8_t> buffer) const {
    const uint32_t row = table_.Find(id);
    if (row == table_.count) return Fail(Error::IndexOutOfTable);
    Result<uint64_t> n = ReadFileInto(PathOf(id, 'h').View(), buffer);
    if (!n) return Fail(n.error() == Error::BufferTooSmall ? Error::CacheEntryCorrupt : n.error());
    return CheckHeadFile(buffer.first(size_t(*n)), id, table_.key[row], table_.head_length[row]);
}

void HttpCache::RemoveRow(uint32_t row) {
    const uint64_t id = table_.id[row];
    for (char kind : {'b', 'h'}) {
        const FixedPath p = PathOf(id, kind);
        // A file that was never written is no failure; one that stays is.
        if (!RemoveFile(p.View()) && PathExists(p.View())) deletionFailed_ = true;
    }
    table_.total_body -= table_.body_size[row];
    table_.MoveRow(table_.count - 1, row);
    --table_.count;
    dirty_ = true;
}

Result<uint64_t> HttpCache::Store(const CacheKeyParts& key, std::span<const Http::FieldLine> requestFields,
                                  const CachePolicy& policy, std::span<const uint8_t> head, std::span<const uint8_t> body,
                                  int64_t requestTime, int64_t responseTime, std::span<const uint8_t> codings) {
    // Vary names the index reader would refuse would cost every entry at the next start.
    if (!policy.IsStorable() || body.size() > config_.max_entry || !IsIndexableVaryNames(policy.VaryNames()) ||
        policy.vary_length > kMaxVaryNames)
        return Fail(Error::NotStorable);
    if (head.empty() || head.size() > kMaxHeadBytes) return Fail(Error::LengthOverBudget);
    if (codings.size() > 3) return Fail(Error::ContentCodingUnsupported);
    for (uint8_t c : codings)
        if (!IsStoredCoding(c)) return Fail(Error::ContentCodingUnsupported);

    const CacheDigest k = CacheKeyDigest(key.site, key.secure, key.url);
    const CacheDigest v = VaryDigest(policy.VaryNames(), requestFields);
    for (uint32_t i = 0; i < table_.count; ++i)
        if (table_.key[i] == k && table_.vary_digest[i] == v) {
            RemoveRow(i);
            break;
        }
    while (table_.count > 0 &&
           (table_.count == config_.max_entries || table_.total_body + body.size() > config_.max_total)) {
        uint32_t lru = 0;
        for (uint32_t i = 1; i < table_.count; ++i)
            if (table_.use_sequence[i] < table_.use_sequence[lru]) lru = i;
        RemoveRow(lru);
    }
    if (Status s = table_.Reserve(table_.count + 1); !s) return Fail(s.code);

    const uint32_t row = table_.count;
    const uint64_t id = table_.next_id++;
    table_.key[row] = k;
    table_.vary_digest[row] = v;
    table_.id[row] = id;
    table_.body_size[row] = body.size();
    std::memset(table_.codings[row], 0, 4);
    std::copy(codings.begin(), codings.end(), table_.codings[row]);
    table_.codings[row][3] = uint8_t(codings.size());
    table_.head_length[row] = uint32_t(head.size());
    table_.status[row] = policy.status;
    table_.SetFreshness(row, policy);
    table_.vary_length[row] = uint16_t(policy.vary_length);
    std::memset(table_.vary[row], 0, kMaxVaryNames);
    std::memcpy(table_.vary[row], policy.vary, policy.vary_length);
    table_.request_time[row] = requestTime;
    table_.response_time[row] = responseTime;
    table_.last_used[row] = responseTime;
    table_.use_sequence[row] = table_.next_use++;
    table_.total_body += body.size();
    ++table_.count;
    dirty_ = true;

    Status written = WriteWholeFile(PathOf(id, 'b').View(), body);
    if (written) {
        bytesWritten_ += body.size();
        Result<uint64_t> n = WriteHeadFile(id, k, head, std::span(headScratch_, size_t(kHeadScratch)));
        written = n ? WriteWholeFile(PathOf(id, 'h').View(), std::span(headScratch_, size_t(*n)))
                    : Status::Fail(n.error());
        if (written) bytesWritten_ += *n;
    }
    if (!written) {
        RemoveRow(table_.Find(id));
        return Fail(written.code);
    }
    return id;
}

Status HttpCache::Refresh(uint64_t id, const CachePolicy& policy, std::span<const uint8_t> head, int64_t requestTime,
                          int64_t responseTime, bool headUnchanged) {
    const uint32_t row = table_.Find(id);
    if (row == table_.count) return Status::Fail(Error::IndexOutOfTable);
    if (head.empty() || head.size() > kMaxHeadBytes) return Status::Fail(Error::LengthOverBudget);
    if (!headUnchanged) {
        Result<uint64_t> n = WriteHeadFile(id, table_.key[row], head, std::span(headScratch_, size_t(kHeadScratch)));
        Status s = n ? WriteWholeFile(PathOf(id, 'h').View(), std::span(headScratch_, size_t(*n))) : Status::Fail(n.error());
        if (!s) {
            RemoveRow(row);
            return s;
        }
        bytesWritten_ += *n;
        table_.head_length[row] = uint32_t(head.size());
    }
    table_.SetFreshness(row, policy);
    table_.request_time[row] = requestTime;
    table_.response_time[row] = responseTime;
    dirty_ = true;
    return Status::Ok();
}

bool HttpCache::SameEntry(uint64_t id, const CachePolicy& policy, std::span<const uint8_t> body,
                          std::span<const uint8_t> codings) const {
    const uint32_t row = table_.Find(id);
    if (row == table_.count || table_.status[row] != policy.status || table_.body_size[row] != body.size()) return false;
    if (std::string_view(table_.vary[row], table_.vary_length[row]) != policy.VaryNames()) return false;
    if (codings.size() != table_.codings[row][3] || !std::equal(codings.begin(), codings.end(), table_.codings[row]))
        return false;
    Result<MappedFile> m = MapFile(PathOf(id, 'b').View());
    return m && m->size() == body.size() && (body.empty() || std::memcmp(m->data(), body.data(), body.size()) == 0);
}

void HttpCache::Remove(uint64_t id) {
    const uint32_t row = table_.Find(id);
    if (row != table_.count) RemoveRow(row);
}

Status HttpCache::Save() {
    if (deletionFailed_) Sweep();
    const uint64_t size = CacheIndexFileSize(table_.count);
    if (Arena::GrowRegion(arena_, indexBuffer_, 1, size, indexBufferCapacity_) == 0) return Status::Fail(Error::ArenaFull);
    std::span<uint8_t> image(indexBuffer_, size_t(size));
    if (Status s = WriteCacheIndex(table_, image); !s) return s;
    // Flushed before the move: a crash right after Save must not leave an empty index.
    if (!ReplaceWholeFile(index_.View(), image)) return Status::Fail(Error::FileFailed);
    bytesWritten_ += size;
    dirty_ = false;
    touched_ = false;
    return Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Fetch
