// Compressed INT columns: pages of 4,096 rows, each encoded by one codec, a page table,
// decoding (with zone-map page skipping), the decoded-column pins and the C entries.
#include "Ecs/DoDB/DoDbCompress.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/DoDbCodecs.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

uint64_t RoundPage(uint64_t n) { return (n + 4095) & ~uint64_t(4095); }

bool ForeignKeyColumn(const dodb_table* t, uint32_t c) {
    return dodb_fk_column_referenced(t, c) != 0;
}

int64_t Encode(uint32_t codec, const uint8_t* src, uint64_t bytes, uint8_t* dst, uint64_t capacity, int* sorted) {
    *sorted = 0;
    switch (codec) {
        case DODB_CODEC_RLE: return dodb_rle_encode(src, bytes, dst, capacity, sorted);
        case DODB_CODEC_DELTA: return dodb_delta_encode(src, bytes, dst, capacity);
        case DODB_CODEC_DICT: return dodb_dict_encode(src, bytes, dst, capacity);
        case DODB_CODEC_DELTA_PACKED: return dodb_delta_packed_encode(src, bytes, dst, capacity);
        default: return dodb_lz4_compress(src, bytes, dst, capacity);
    }
}

// The pin table and its spin lock.
struct PinEntry {
    dodb_column* column;
    uint8_t* encoded;
    uint8_t* decoded;
    uint64_t size;  // bit 0: decoded partially
    uint64_t pins;
};
PinEntry g_pins[kDoDbMaxPins];
uint32_t g_pinEntries = 0;
std::atomic<uint64_t> g_pinLock{0};
uint64_t g_pinDecodes = 0;
uint64_t g_pagesSkipped = 0;

void Lock() {
    for (;;) {
        uint64_t expected = 0;
        if (g_pinLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
        while (g_pinLock.load(std::memory_order_relaxed)) _mm_pause();
    }
}
void Unlock() { g_pinLock.store(0, std::memory_order_release); }

// The pin list of the running statement: one per thread, as each thread runs its own
// statement context.
thread_local dodb_pin_list t_pinList{};

int64_t FindPin(const dodb_column* c) {
    for (uint32_t i = 0; i < g_pinEntries; ++i)
        if (g_pins[i].column == c) return i;
    return -1;
}

// Re-decodes an entry whose copy skipped pages, from its saved encoded bytes.
void DecodeFull(PinEntry& e) {
    dodb_column copy = *e.column;
    copy.data = e.encoded;
    copy.altPageData = nullptr;
    if (dodb_column_decode_pages(&copy, e.decoded, e.size & ~uint64_t(1), nullptr, 0) >= 0) e.size &= ~uint64_t(1);
}

void AddPin(uint32_t index) {
    if (t_pinList.count >= kDoDbMaxStatementPins) return;
    g_pins[index].pins += 1;
    t_pinList.entries[t_pinList.count++] = uint16_t(index);
    if (g_pins[index].size & 1) DecodeFull(g_pins[index]);
}

}  // namespace

extern "C" {

int dodb_codec_allowed(uint32_t kind, uint32_t codec) {
    return (codec == DODB_CODEC_NONE || codec == DODB_CODEC_AUTO || kind == DODB_INT) ? 1 : 0;
}

int64_t dodb_codec_requests(dodb_table* t, const dodb_codec_request* requests, uint32_t count, uint8_t out[64]) {
    std::memset(out, 0xFF, 64);
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t c = dodb_find_column(t, requests[i].name, requests[i].nameLength);
        if (c < 0) return DODB_E_NO_COLUMN;
        if (!dodb_codec_allowed(t->columns[c].kind, requests[i].codec)) return DODB_E_ENCODING;
        if (requests[i].codec != DODB_CODEC_NONE && ForeignKeyColumn(t, uint32_t(c))) return DODB_E_FK_UNAVAILABLE;
        out[c] = uint8_t(requests[i].codec);
    }
    return 0;
}

int64_t dodb_column_compress(dodb_table* t, uint32_t ci, uint32_t codec) {
    if (!t || ci >= t->columnCount) return DODB_E_INVALID;
    dodb_column* c = &t->columns[ci];
    if (ForeignKeyColumn(t, ci)) return DODB_E_FK_UNAVAILABLE;
    if (codec != DODB_CODEC_RLE && codec != DODB_CODEC_DELTA && codec != DODB_CODEC_DICT &&
        codec != DODB_CODEC_DELTA_PACKED)
        codec = DODB_CODEC_LZ4;
    const uint64_t rows = t->rows;
    if (rows == 0) {
        c->codec = uint8_t(codec);
        c->pageTable = nullptr;
        c->pageCount = 0;
        c->flags &= ~uint32_t(DODB_COL_SORTED);
        dodb_catalogue_bump();
        return 0;
    }
    const uint64_t pages = (rows + kDoDbPageRows - 1) / kDoDbPageRows;
    const uint64_t tableBytes = RoundPage(pages * sizeof(dodb_page_entry) > 4096 ? pages * sizeof(dodb_page_entry) : 4096);
    auto* table = static_cast<dodb_page_entry*>(dodb_sys_alloc(tableBytes));
    if (!table) return DODB_E_INTERNAL;
    const bool wide = codec == DODB_CODEC_RLE || codec == DODB_CODEC_DICT;
    const uint64_t blockBytes = RoundPage(rows * (wide ? 8 : 4) + 65536);
    uint8_t* block = static_cast<uint8_t*>(dodb_sys_alloc(blockBytes));
    if (!block) {
        dodb_sys_free(table);
        return DODB_E_FK_UNAVAILABLE;
    }
    uint64_t used = 0;
    bool sorted = codec == DODB_CODEC_RLE;
    int32_t previousLast = 0;
    for (uint64_t p = 0; p < pages; ++p) {
        const uint64_t first = p * kDoDbPageRows;
        const uint64_t n = rows - first < kDoDbPageRows ? rows - first : kDoDbPageRows;
        const uint64_t raw = n * 4;
        if (used + raw * (wide ? 2 : 1) + 64 > blockBytes) {
            dodb_sys_free(block);
            dodb_sys_free(table);
            return DODB_E_FK_UNAVAILABLE;
        }
        const uint8_t* src = c->data + first * 4;
        int pageSorted = 0;
        const int64_t e = Encode(codec, src, raw, block + used, blockBytes - used, &pageSorted);
        if (e < 0) {
            dodb_sys_free(block);
            dodb_sys_free(table);
            return e == -2 && codec == DODB_CODEC_DICT ? DODB_E_NO_TABLE : DODB_E_FK_UNAVAILABLE;
        }
        table[p] = dodb_page_entry{used, uint32_t(e), uint32_t(raw)};
        used += uint64_t(e);
        if (sorted) {
            int32_t firstValue, lastValue;
            std::memcpy(&firstValue, src, 4);
            std::memcpy(&lastValue, src + raw - 4, 4);
            if (!pageSorted || (p > 0 && firstValue < previousLast)) sorted = false;
            previousLast = lastValue;
        }
    }
    dodb_column_storage_free(c->data, c->storageBytes);
    if (c->fd >= 0) dodb_sys_close(c->fd);
    c->data = block;
    c->storageBytes = blockBytes;
    c->fd = -1;
    c->pageTable = table;
    c->pageCount = pages;
    c->codec = uint8_t(codec);
    c->flags &= ~uint32_t(DODB_COL_SORTED);
    if (sorted) c->flags |= DODB_COL_SORTED;
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_column_decode_pages(const dodb_column* c, void* destination, uint64_t capacity,
                                 const dodb_page_skip* skip, int fast) {
    if (!c || !c->pageTable) return c && c->pageCount == 0 ? 0 : -1;
    const uint8_t* src = static_cast<const uint8_t*>(c->altPageData ? c->altPageData : c->data);
    const auto* table = static_cast<const dodb_page_entry*>(c->pageTable);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t pos = 0;
    for (uint64_t p = 0; p < c->pageCount; ++p) {
        const dodb_page_entry& e = table[p];
        const uint64_t raw = e.rawBytes & 0xFFFFu;
        if (skip && skip->zone) {
            const int64_t lo = int64_t(skip->zone[p].min), hi = int64_t(skip->zone[p].max), k = skip->constant;
            bool skipPage = false;
            switch (skip->code) {
                case 4: skipPage = hi <= k; break;
                case 5: skipPage = hi < k; break;
                case 2: skipPage = lo >= k; break;
                case 3: skipPage = lo > k; break;
                case 0: skipPage = k < lo || k > hi; break;
                default: break;
            }
            if (skipPage) {
                ++g_pagesSkipped;
                pos += raw;
                continue;
            }
        }
        if (pos > capacity) return -1;
        const uint64_t room = capacity - pos;
        if (e.rawBytes & kDoDbPageRaw) {
            if (raw > room) return -1;
            std::memcpy(out + pos, src + e.offset, raw);
            pos += raw;
            continue;
        }
        // a page never produces more than its raw bytes
        const uint64_t limit = raw < room ? raw : room;
        int64_t got;
        switch (c->codec) {
            case DODB_CODEC_RLE: got = dodb_rle_decode(src + e.offset, e.encodedBytes, out + pos, limit); break;
            case DODB_CODEC_DELTA: got = dodb_delta_decode(src + e.offset, e.encodedBytes, out + pos, limit); break;
            case DODB_CODEC_DICT: got = dodb_dict_decode(src + e.offset, e.encodedBytes, out + pos, limit); break;
            case DODB_CODEC_DELTA_PACKED:
                got = dodb_delta_packed_decode(src + e.offset, e.encodedBytes, out + pos, limit);
                break;
            default:
                got = fast ? dodb_lz4_decompress_fast(src + e.offset, e.encodedBytes, out + pos, limit)
                           : dodb_lz4_decompress(src + e.offset, e.encodedBytes, out + pos, limit);
                break;
        }
        if (got < 0) return -1;
        pos += uint64_t(got);
    }
    return int64_t(pos);
}

int64_t dodb_column_decompress(dodb_column* c, dodb_table* t) {
    if (!c || !c->codec) return 0;
    if (!c->pageTable) {  // compressed while empty: the raw block was kept
        c->codec = 0;
        c->pageCount = 0;
        c->flags &= ~uint32_t(DODB_COL_SORTED);
        dodb_catalogue_bump();
        return 0;
    }
    uint64_t capacity = t && t->capacity ? t->capacity : 1024;
    const uint32_t width = c->width ? c->width : 4;
    dodb_column_storage st = dodb_column_storage_alloc(capacity, width);
    if (!st.data) return -1;
    if (c->pageCount && dodb_column_decode_pages(c, st.data, capacity * width, nullptr, 1) < 0) {
        dodb_column_storage_free(st.data, st.bytes);
        if (st.fd >= 0) dodb_sys_close(st.fd);
        return -1;
    }
    uint8_t* encoded = c->data;
    void* table = c->pageTable;
    c->data = st.data;
    c->storageBytes = st.bytes;
    c->fd = st.fd;
    c->codec = 0;
    c->flags &= ~uint32_t(DODB_COL_SORTED);
    c->pageTable = nullptr;
    c->pageCount = 0;
    if (encoded) dodb_sys_free(encoded);
    if (table) dodb_sys_free(table);
    dodb_catalogue_bump();
    return 0;
}

int64_t dodb_table_decompress_all(dodb_table* t) {
    if (!t) return DODB_E_INVALID;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        if (!t->columns[i].codec) continue;
        // a column pinned by a running statement is not swapped under its reader
        Lock();
        const bool pinned = FindPin(&t->columns[i]) >= 0;
        Unlock();
        if (pinned) return DODB_E_COMPRESSED;
        if (dodb_column_decompress(&t->columns[i], t) < 0) return DODB_E_INTERNAL;
    }
    return 0;
}

namespace {
int64_t CompressEntry(const char* table, uint64_t tableLength, const char* column, uint64_t columnLength,
                      uint32_t codec) {
    dodb_table* t = dodb_find_table(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    const int64_t ci = dodb_find_column(t, column, columnLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    dodb_column* c = &t->columns[ci];
    if (c->kind != DODB_INT) return DODB_E_KIND;
    if (c->codec) return 0;
    if (ForeignKeyColumn(t, uint32_t(ci))) return DODB_E_FK_UNAVAILABLE;
    c->flags = (c->flags & ~uint32_t(DODB_COL_CODEC_MASK)) | (uint32_t(DODB_COL_LZ4) << (codec - 1));
    int64_t rc = dodb_column_compress(t, uint32_t(ci), codec);
    t->layoutEpoch += 1;
    if (codec == DODB_CODEC_DICT) {
        if (rc == DODB_E_NO_TABLE) rc = 0;
        else if (rc < 0) rc = DODB_E_INTERNAL;
    }
    return rc;
}
}  // namespace

int64_t dodb_column_compress_lz4(const char* t, uint64_t tl, const char* c, uint64_t cl) {
    return CompressEntry(t, tl, c, cl, DODB_CODEC_LZ4);
}
int64_t dodb_column_compress_rle(const char* t, uint64_t tl, const char* c, uint64_t cl) {
    return CompressEntry(t, tl, c, cl, DODB_CODEC_RLE);
}
int64_t dodb_column_compress_delta(const char* t, uint64_t tl, const char* c, uint64_t cl) {
    return CompressEntry(t, tl, c, cl, DODB_CODEC_DELTA);
}
int64_t dodb_column_compress_delta_packed(const char* t, uint64_t tl, const char* c, uint64_t cl) {
    return CompressEntry(t, tl, c, cl, DODB_CODEC_DELTA_PACKED);
}
int64_t dodb_column_compress_dict(const char* t, uint64_t tl, const char* c, uint64_t cl) {
    return CompressEntry(t, tl, c, cl, DODB_CODEC_DICT);
}

int64_t dodb_table_compress(const char* name, uint64_t length) {
    dodb_table* t = dodb_find_table(name, length);
    if (!t) return DODB_E_NO_TABLE;
    for (uint32_t i = 0; i < t->columnCount; ++i) {
        dodb_column* c = &t->columns[i];
        if (c->kind != DODB_INT || c->codec || ForeignKeyColumn(t, i)) continue;
        const uint32_t requests = c->flags & DODB_COL_CODEC_MASK;
        if (requests) {
            uint32_t codec = DODB_CODEC_LZ4;
            if (requests & DODB_COL_RLE) codec = DODB_CODEC_RLE;
            else if (requests & DODB_COL_DELTA) codec = DODB_CODEC_DELTA;
            else if (requests & DODB_COL_DELTA_PACKED) codec = DODB_CODEC_DELTA_PACKED;
            else if (requests & DODB_COL_DICT) codec = DODB_CODEC_DICT;
            dodb_column_compress(t, i, codec);
            continue;
        }
        const auto* v = reinterpret_cast<const int32_t*>(c->data);
        if (dodb_repeat_percent(reinterpret_cast<const uint32_t*>(v), t->rows) >= 80) {
            dodb_column_compress(t, i, DODB_CODEC_RLE);
        } else if (dodb_small_delta_percent(v, t->rows) >= 80) {
            c->flags |= DODB_COL_DELTA_PACKED;
            dodb_column_compress(t, i, DODB_CODEC_DELTA_PACKED);
        }
    }
    t->layoutEpoch += 1;
    return 0;
}

int64_t dodb_column_compression_info(const char* table, uint64_t tableLength, const char* column,
                                     uint64_t columnLength, void* out32) {
    dodb_table* t = dodb_find_table(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    const int64_t ci = dodb_find_column(t, column, columnLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    const dodb_column& c = t->columns[ci];
    uint64_t words[4] = {c.codec, c.codec ? c.pageCount : 0, c.codec ? c.storageBytes : 0, t->rows};
    std::memcpy(out32, words, 32);
    return 0;
}

int64_t dodb_column_compressed_bytes(const char* table, uint64_t tableLength, const char* column,
                                     uint64_t columnLength) {
    dodb_table* t = dodb_find_table(table, tableLength);
    if (!t) return DODB_E_NO_TABLE;
    const int64_t ci = dodb_find_column(t, column, columnLength);
    if (ci < 0) return DODB_E_NO_COLUMN;
    const dodb_column& c = t->columns[ci];
    if (!c.codec || !c.pageTable) return 0;
    const auto* table2 = static_cast<const dodb_page_entry*>(c.pageTable);
    int64_t sum = 0;
    for (uint64_t p = 0; p < c.pageCount; ++p) sum += table2[p].encodedBytes;
    return sum;
}

dodb_pin_result dodb_pin_columns(int runAggregate, dodb_table* only, uint64_t mask, const dodb_page_skip* skip) {
    dodb_pin_result result{0, 0, 0};
    dodb_catalogue* cat = dodb_catalogue_get();
    Lock();
    for (uint32_t s = 0; s < kDoDbMaxTables; ++s) {
        dodb_table* t = cat->slots[s];
        if (!t || (only && t != only)) continue;
        for (uint32_t i = 0; i < t->columnCount && i < 64; ++i) {
            dodb_column* c = &t->columns[i];
            if (!c->codec || !((mask >> i) & 1)) continue;
            if (c->codec == DODB_CODEC_RLE && runAggregate) {
                ++result.leftEncoded;
                continue;
            }
            if (c->pageCount == 0) continue;
            const int64_t found = FindPin(c);
            if (found >= 0) {
                AddPin(uint32_t(found));
                continue;
            }
            if (t->rows == 0) continue;
            dodb_column copy = *c;
            Unlock();
            const uint64_t bytes = RoundPage(t->rows * 4 > 4096 ? t->rows * 4 : 4096);
            uint8_t* decoded = static_cast<uint8_t*>(dodb_sys_alloc(bytes));
            int64_t got = -1;
            if (decoded) got = dodb_column_decode_pages(&copy, decoded, bytes, skip, 1);
            Lock();
            if (got < 0) {
                if (decoded) dodb_sys_free(decoded);
                ++result.failed;
                continue;
            }
            const int64_t again = FindPin(c);
            if (again >= 0) {
                dodb_sys_free(decoded);
                AddPin(uint32_t(again));
                continue;
            }
            int64_t slot = -1;
            for (uint32_t k = 0; k < g_pinEntries; ++k)
                if (!g_pins[k].column) { slot = k; break; }
            if (slot < 0 && g_pinEntries < kDoDbMaxPins) slot = g_pinEntries++;
            if (slot < 0 || t_pinList.count >= kDoDbMaxStatementPins) {
                if (slot >= 0 && uint32_t(slot) == g_pinEntries - 1) --g_pinEntries;
                dodb_sys_free(decoded);
                ++result.failed;
                continue;
            }
            g_pins[slot] = PinEntry{c, c->data, decoded, bytes | (skip ? 1u : 0u), 1};
            t_pinList.entries[t_pinList.count++] = uint16_t(slot);
            ++g_pinDecodes;
            c->data = decoded;
            result.decodedBytes += uint64_t(got);
        }
    }
    Unlock();
    return result;
}

void dodb_unpin_columns(void) {
    if (t_pinList.count == 0) return;
    Lock();
    for (uint64_t k = t_pinList.count; k-- > 0;) {
        PinEntry& e = g_pins[t_pinList.entries[k]];
        if (!e.column || e.pins == 0) continue;
        if (--e.pins == 0) {
            e.column->data = e.encoded;
            dodb_sys_free(e.decoded);
            e = PinEntry{};
        }
    }
    t_pinList.count = 0;
    Unlock();
}

const uint8_t* dodb_rle_pages(const dodb_column* c) {
    const uint8_t* out = nullptr;
    Lock();
    const int64_t found = FindPin(c);
    if (found >= 0) out = g_pins[found].encoded;
    else if (c->codec == DODB_CODEC_RLE && !c->altPageData) out = c->data;
    Unlock();
    return out;
}

uint64_t dodb_pin_decode_count(void) { return g_pinDecodes; }
uint64_t dodb_pages_skipped_count(void) { return g_pagesSkipped; }
uint64_t dodb_statement_pin_count(void) { return t_pinList.count; }

}  // extern "C"
