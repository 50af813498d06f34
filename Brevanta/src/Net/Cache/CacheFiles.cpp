#include "Net/Cache/CacheFiles.h"

#include <algorithm>
#include <cstring>

#include "Core/LittleEndian.h"

namespace Oskeldar::Brevanta::Fetch {

using Core::Error;
using Core::Fail;
using Core::Result;
using Core::Status;
using Quorvane::Arena;

namespace {

constexpr uint8_t kIndexMagic[4] = {'B', 'V', 'C', '1'};
constexpr uint8_t kHeadMagic[4] = {'B', 'V', 'H', '1'};

bool IsVaryByte(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || (c && std::strchr("!#$%&'*+-.^_`|~", c));
}

struct Column {
    void* start;
    uint64_t element;
};

}  // namespace

#define BR_CACHE_COLUMNS(X)                                                                                    \
    X(key) X(vary_digest) X(vary_length) X(vary) X(id) X(body_size) X(codings) X(head_length) X(status) X(flags) \
    X(max_age) X(stale_while_revalidate) X(date) X(expires) X(last_modified) X(age) X(request_time)            \
    X(response_time) X(last_used) X(use_sequence) X(scratch_id)

bool CacheIndexTable::Carve(Arena* a, uint32_t rows) {
    arena = a;
    capacity = rows;
#define BR_CARVE(name)                                                                                  \
    name = static_cast<decltype(name)>(Arena::CarveRegion(a, uint64_t(rows) * sizeof(*name)));           \
    if (!name) return false;
    BR_CACHE_COLUMNS(BR_CARVE)
#undef BR_CARVE
    return true;
}

Status CacheIndexTable::Reserve(uint32_t rows) {
    if (rows > capacity) return Status::Fail(Error::ArenaFull);
    if (rows == 0) return Status::Ok();
#define BR_GROW(name) \
    if (Arena::GrowRegion(arena, name, sizeof(*name), rows, capacity) == 0) return Status::Fail(Error::ArenaFull);
    BR_CACHE_COLUMNS(BR_GROW)
#undef BR_GROW
    return Status::Ok();
}

void CacheIndexTable::MoveRow(uint32_t from, uint32_t to) {
    if (from == to) return;
#define BR_MOVE(name) std::memcpy(&name[to], &name[from], sizeof(*name));
    BR_CACHE_COLUMNS(BR_MOVE)
#undef BR_MOVE
}

#undef BR_CACHE_COLUMNS

static_assert(sizeof(CacheDigest) * 2 + 2 + kMaxVaryNames + 4 + 4 + 2 + 4 + 8 * 9 + 8 * 4 ==
                  CacheIndexTable::kRowBytes,
              "one row of every column");

uint32_t CacheIndexTable::Find(uint64_t entryId) const {
    for (uint32_t i = 0; i < count; ++i)
        if (id[i] == entryId) return i;
    return count;
}

void CacheIndexTable::SetFreshness(uint32_t row, const CachePolicy& p) {
    flags[row] = p.flags & kCachePolicyFlagMask;
    max_age[row] = p.max_age;
    stale_while_revalidate[row] = p.stale_while_revalidate;
    date[row] = p.date;
    expires[row] = p.expires;
    last_modified[row] = p.last_modified;
    age[row] = p.age;
}

CachePolicy CacheIndexTable::Policy(uint32_t row) const {
    CachePolicy p;
    p.status = status[row];
    p.flags = flags[row];
    p.max_age = max_age[row];
    p.stale_while_revalidate = stale_while_revalidate[row];
    p.date = date[row];
    p.expires = expires[row];
    p.last_modified = last_modified[row];
    p.age = age[row];
    p.vary_length = vary_length[row];
    std::memcpy(p.vary, vary[row], kMaxVaryNames);
    return p;
}

void CacheIndexTable::SortIds() {
    std::copy(id, id + count, scratch_id);
    std::sort(scratch_id, scratch_id + count);
}

bool CacheIndexTable::HasSortedId(uint64_t entryId) const {
    return std::binary_search(scratch_id, scratch_id + count, entryId);
}

bool IsIndexableVaryNames(std::string_view names) {
    for (char c : names)
        if (!IsVaryByte(uint8_t(c))) return false;
    return true;
}

bool IsStoredCoding(uint8_t c) { return c == 2 || c == 6 || c == 8 || c == 12 || c == 13; }

uint64_t CacheIndexFileSize(uint64_t entries) { return kIndexRecordSize * entries + kIndexHeaderSize; }

Status ReadCacheIndex(std::span<const uint8_t> file, const CacheIndexLimits& limits, CacheIndexTable& t) {
    const Status corrupt = Status::Fail(Error::CacheEntryCorrupt);
    t.count = 0;
    t.total_body = 0;
    if (file.size() < kIndexHeaderSizeV2 || std::memcmp(file.data(), kIndexMagic, 4) != 0) return corrupt;
    const uint8_t* p = file.data();
    const uint32_t version = Core::LoadLe<uint32_t>(p + 4);
    if (version != 2 && version != 3) return corrupt;
    const uint64_t header = version == 3 ? kIndexHeaderSize : kIndexHeaderSizeV2;
    if (file.size() < header) return corrupt;
    const uint32_t count = Core::LoadLe<uint32_t>(p + 8);
    const uint64_t nextId = Core::LoadLe<uint64_t>(p + 12), nextUse = Core::LoadLe<uint64_t>(p + 20);
    if (nextId < 1 || nextId > kIndexCounterMax || nextUse < 1 || nextUse > kIndexCounterMax) return corrupt;
    uint8_t salt[16] = {};
    if (version == 3) {
        std::memcpy(salt, p + 28, 16);
        if (std::all_of(salt, salt + 16, [](uint8_t b) { return b == 0; })) return corrupt;
    }
    if (count > limits.max_entries || file.size() != header + uint64_t(kIndexRecordSize) * count) return corrupt;
    if (Status s = t.Reserve(count); !s) return s;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = p + header + uint64_t(kIndexRecordSize) * i;
        const uint16_t varyLength = Core::LoadLe<uint16_t>(r + 64);
        if (varyLength > kMaxVaryNames) return corrupt;
        for (uint32_t k = 0; k < varyLength; ++k)
            if (!IsVaryByte(r[66 + k])) return corrupt;
        const uint64_t id = Core::LoadLe<uint64_t>(r + 322), body = Core::LoadLe<uint64_t>(r + 330);
        const uint8_t codingCount = r[338];
        const uint32_t head = Core::LoadLe<uint32_t>(r + 342);
        const uint16_t status = Core::LoadLe<uint16_t>(r + 346);
        const uint32_t flags = Core::LoadLe<uint32_t>(r + 348);
        const uint64_t use = Core::LoadLe<uint64_t>(r + 424);
        if (id == 0 || id >= nextId || use >= nextUse || body > limits.max_entry) return corrupt;
        if (head < 1 || head > limits.max_head || status < 200 || status > 599 || flags > kCachePolicyFlagMask)
            return corrupt;
        if (codingCount > 3) return corrupt;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint8_t c = r[339 + k];
            if (k < codingCount ? !IsStoredCoding(c) : c != 0) return corrupt;
        }
        total += body;
        if (total > limits.max_total) return corrupt;
        std::memcpy(t.key[i].data(), r, 32);
        std::memcpy(t.vary_digest[i].data(), r + 32, 32);
        t.vary_length[i] = varyLength;
        std::memset(t.vary[i], 0, kMaxVaryNames);
        std::memcpy(t.vary[i], r + 66, varyLength);
        t.id[i] = id;
        t.body_size[i] = body;
        std::memcpy(t.codings[i], r + 339, 3);
        t.codings[i][3] = codingCount;
        t.head_length[i] = head;
        t.status[i] = status;
        t.flags[i] = flags;
        t.max_age[i] = Core::LoadLe<int64_t>(r + 352);
        t.stale_while_revalidate[i] = Core::LoadLe<int64_t>(r + 360);
        t.date[i] = Core::LoadLe<int64_t>(r + 368);
        t.expires[i] = Core::LoadLe<int64_t>(r + 376);
        t.last_modified[i] = Core::LoadLe<int64_t>(r + 384);
        t.age[i] = Core::LoadLe<int64_t>(r + 392);
        t.request_time[i] = Core::LoadLe<int64_t>(r + 400);
        t.response_time[i] = Core::LoadLe<int64_t>(r + 408);
        t.last_used[i] = Core::LoadLe<int64_t>(r + 416);
        t.use_sequence[i] = use;
        t.scratch_id[i] = id;
    }
    std::sort(t.scratch_id, t.scratch_id + count);
    for (uint32_t i = 1; i < count; ++i)
        if (t.scratch_id[i] == t.scratch_id[i - 1]) return corrupt;
    t.count = count;
    t.total_body = total;
    t.next_id = nextId;
    t.next_use = nextUse;
    std::memcpy(t.salt, salt, 16);
    return Status::Ok();
}

Status WriteCacheIndex(const CacheIndexTable& t, std::span<uint8_t> out) {
    const uint64_t size = CacheIndexFileSize(t.count);
    if (out.size() < size) return Status::Fail(Error::BufferTooSmall);
    uint8_t* p = out.data();
    std::memset(p, 0, size);
    std::memcpy(p, kIndexMagic, 4);
    Core::StoreLe<uint32_t>(p + 4, 3);
    Core::StoreLe<uint32_t>(p + 8, t.count);
    Core::StoreLe<uint64_t>(p + 12, t.next_id);
    Core::StoreLe<uint64_t>(p + 20, t.next_use);
    std::memcpy(p + 28, t.salt, 16);
    for (uint32_t i = 0; i < t.count; ++i) {
        uint8_t* r = p + kIndexHeaderSize + uint64_t(kIndexRecordSize) * i;
        std::memcpy(r, t.key[i].data(), 32);
        std::memcpy(r + 32, t.vary_digest[i].data(), 32);
        Core::StoreLe<uint16_t>(r + 64, t.vary_length[i]);
        std::memcpy(r + 66, t.vary[i], t.vary_length[i]);
        Core::StoreLe<uint64_t>(r + 322, t.id[i]);
        Core::StoreLe<uint64_t>(r + 330, t.body_size[i]);
        r[338] = t.codings[i][3];
        std::memcpy(r + 339, t.codings[i], 3);
        Core::StoreLe<uint32_t>(r + 342, t.head_length[i]);
        Core::StoreLe<uint16_t>(r + 346, t.status[i]);
        Core::StoreLe<uint32_t>(r + 348, t.flags[i]);
        Core::StoreLe<int64_t>(r + 352, t.max_age[i]);
        Core::StoreLe<int64_t>(r + 360, t.stale_while_revalidate[i]);
        Core::StoreLe<int64_t>(r + 368, t.date[i]);
        Core::StoreLe<int64_t>(r + 376, t.expires[i]);
        Core::StoreLe<int64_t>(r + 384, t.last_modified[i]);
        Core::StoreLe<int64_t>(r + 392, t.age[i]);
        Core::StoreLe<int64_t>(r + 400, t.request_time[i]);
        Core::StoreLe<int64_t>(r + 408, t.response_time[i]);
        Core::StoreLe<int64_t>(r + 416, t.last_used[i]);
        Core::StoreLe<uint64_t>(r + 424, t.use_sequence[i]);
    }
    return Status::Ok();
}

Result<uint64_t> WriteHeadFile(uint64_t id, const CacheDigest& key, std::span<const uint8_t> head, std::span<uint8_t> out) {
    const uint64_t size = kHeadHeaderSize + uint64_t(head.size());
    if (out.size() < size || head.size() > UINT32_MAX) return Fail(Error::BufferTooSmall);
    uint8_t* p = out.data();
    std::memcpy(p, kHeadMagic, 4);
    Core::StoreLe<uint64_t>(p + 4, id);
    std::memcpy(p + 12, key.data(), 32);
    Core::StoreLe<uint32_t>(p + 44, uint32_t(head.size()));
    if (!head.empty()) std::memcpy(p + kHeadHeaderSize, head.data(), head.size());
    return size;
}

Result<std::span<const uint8_t>> CheckHeadFile(std::span<const uint8_t> file, uint64_t id, const CacheDigest& key,
                                               uint32_t headLength) {
    if (file.size() != uint64_t(headLength) + kHeadHeaderSize || std::memcmp(file.data(), kHeadMagic, 4) != 0 ||
        Core::LoadLe<uint64_t>(file.data() + 4) != id || std::memcmp(file.data() + 12, key.data(), 32) != 0 ||
        Core::LoadLe<uint32_t>(file.data() + 44) != headLength)
        return Fail(Error::CacheEntryCorrupt);
    return file.subspan(kHeadHeaderSize);
}

Result<FixedPath> EntryFilePath(std::string_view folder, uint64_t id, char kind) {
    char name[20];
    size_t n = 0;
    name[n++] = 'e';
    char digits[16];
    size_t d = 0;
    do {
        digits[d++] = "0123456789abcdef"[id & 15];
        id >>= 4;
    } while (id);
    while (d) name[n++] = digits[--d];
    name[n++] = '.';
    name[n++] = kind;
    return JoinPath(folder, std::string_view(name, n));
}

uint64_t EntryFileId(std::string_view name) {
    if (name.size() < 4 || name.size() > 19 || name[0] != 'e') return 0;
    const char kind = name.back();
    if (name[name.size() - 2] != '.' || (kind != 'b' && kind != 'h')) return 0;
    uint64_t id = 0;
    for (size_t i = 1; i + 2 < name.size(); ++i) {
        const char c = name[i];
        uint64_t v;
        if (c >= '0' && c <= '9')
            v = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = uint64_t(c - 'a' + 10);
        else
            return 0;
        id = id << 4 | v;
    }
    // An id of 0 names no entry: the sweep deletes such a file like any stray one.
    return id == 0 ? ~uint64_t(0) : id;
}

bool SweepCacheFolder(std::string_view folder, CacheIndexTable& table) {
    table.SortIds();
    struct Context {
        std::string_view folder;
        CacheIndexTable* table;
        bool ok;
    } c{folder, &table, true};
    EnumerateFiles(
        folder,
        [](void* p, std::string_view name) {
            auto* c = static_cast<Context*>(p);
            const uint64_t id = EntryFileId(name);
            const bool stray = name == "index.tmp" || (id != 0 && !c->table->HasSortedId(id));
            if (!stray) return;
            Result<FixedPath> path = JoinPath(c->folder, name);
            if (!path || !RemoveFile(path->View())) c->ok = false;
        },
        &c);
    return c.ok;
}

}  // namespace Oskeldar::Brevanta::Fetch
