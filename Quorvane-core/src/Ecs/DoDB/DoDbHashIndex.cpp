// Hash indexes. One control byte per slot (0xFF empty, 0x80 deleted, else the low 7 bits
// of the key's CRC-32C); slots are grouped by 16, 32 or 64 and a whole group's control
// bytes are compared with the tag at once (SSE2, AVX2, AVX-512BW, or a byte loop when the
// vector paths are switched off) before any key is read. Text keys store the text's hash;
// candidates are confirmed against the text in the row's cell.
#include <cstring>
#include <immintrin.h>
#include <nmmintrin.h>
#include <type_traits>

#include "Ecs/DoDB/DoDbIndex.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

constexpr uint8_t kEmpty = 0xFF;
constexpr uint8_t kDeleted = 0x80;

uint64_t RoundPow2(uint64_t n) {
    uint64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

uint64_t Match16Scalar(const uint8_t* c, uint32_t width, uint8_t b) {
    uint64_t m = 0;
    for (uint32_t i = 0; i < width; ++i)
        if (c[i] == b) m |= uint64_t(1) << i;
    return m;
}

uint64_t Match16Sse2(const uint8_t* c, uint8_t b) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(b))))) & 0xFFFFu;
}

__attribute__((target("avx2"))) uint64_t Match32Avx2(const uint8_t* c, uint8_t b) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(b)))));
}

__attribute__((target("avx512f,avx512bw"))) uint64_t Match64Avx512(const uint8_t* c, uint8_t b) {
    __m512i v = _mm512_loadu_si512(c);
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(b)));
}

inline uint64_t HashIndexMatch(const uint8_t* c, uint32_t width, uint8_t b) {
    int level = dodb_cpu_level();
    if (width == 16) return level >= 1 ? Match16Sse2(c, b) : Match16Scalar(c, 16, b);
    if (width == 32) return level >= 1 ? Match32Avx2(c, b) : Match16Scalar(c, 32, b);
    return level >= 2 ? Match64Avx512(c, b) : Match16Scalar(c, 64, b);
}

__attribute__((target("sse4.2"))) uint32_t Crc32cU32(uint32_t k) {
    return _mm_crc32_u32(0xFFFFFFFFu, k);
}
__attribute__((target("sse4.2"))) uint32_t Crc32cU64(uint64_t k) {
    return uint32_t(_mm_crc32_u64(0xFFFFFFFFu, k));
}
__attribute__((target("sse4.2"))) uint32_t Crc32cBytes(const uint8_t* p, uint64_t n) {
    uint32_t h = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < n; ++i) h = _mm_crc32_u8(h, p[i]);
    return h;
}

// Software CRC-32C (Castagnoli, reflected 0x82F63B78) for processors without SSE4.2.
uint32_t SoftCrc(uint32_t h, const uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        h ^= p[i];
        for (int k = 0; k < 8; ++k) h = (h >> 1) ^ (0x82F63B78u & (0u - (h & 1u)));
    }
    return h;
}

uint32_t Width(const DoDbHashIndex* x) {
    return (x->flags & DODB_HASH_GROUP64) ? 64 : (x->flags & DODB_HASH_GROUP32) ? 32 : 16;
}

uint32_t KeyHash(const DoDbHashIndex* x, uint64_t key) {
    return x->keyKind == DODB_KEY_U64 ? dodb_crc32c_u64(key) : dodb_crc32c_u32(uint32_t(key));
}

uint64_t KeyAt(const DoDbHashIndex* x, uint64_t slot) {
    if (x->keyKind == DODB_KEY_U64) return static_cast<const uint64_t*>(x->keys)[slot];
    return static_cast<const uint32_t*>(x->keys)[slot];
}

void SetKey(DoDbHashIndex* x, uint64_t slot, uint64_t key) {
    if (x->keyKind == DODB_KEY_U64) static_cast<uint64_t*>(x->keys)[slot] = key;
    else static_cast<uint32_t*>(x->keys)[slot] = uint32_t(key);
}

struct HashIndexProbe {
    const void* cells;  // text indexes: the column's cells
    const void* text;
    uint32_t length;
};

bool SameKey(const DoDbHashIndex* x, uint64_t slot, uint64_t key, const HashIndexProbe& p) {
    if (KeyAt(x, slot) != (x->keyKind == DODB_KEY_U32 || x->keyKind == DODB_KEY_TEXT ? uint64_t(uint32_t(key)) : key))
        return false;
    if (x->keyKind != DODB_KEY_TEXT) return true;
    const uint8_t* cell = static_cast<const uint8_t*>(p.cells) + uint64_t(x->rows[slot]) * 32;
    return dodb_text_cell_equals(cell, p.text, p.length) != 0;
}

// Slot of the key, or -1.
int64_t FindSlot(const DoDbHashIndex* x, uint32_t h, uint64_t key, const HashIndexProbe& p) {
    if (!x || !x->control || x->capacity == 0) return -1;
    uint32_t w = Width(x);
    uint8_t tag = uint8_t(h & 0x7F);
    uint64_t g = (h >> 7) & x->groupMask;
    for (uint64_t n = 0; n <= x->groupMask; ++n) {
        const uint8_t* c = x->control + g * w;
        uint64_t m = HashIndexMatch(c, w, tag);
        while (m) {
            uint32_t i = uint32_t(__builtin_ctzll(m));
            m &= m - 1;
            uint64_t slot = g * w + i;
            if (SameKey(x, slot, key, p)) return int64_t(slot);
        }
        if (HashIndexMatch(c, w, kEmpty)) return -1;
        g = (g + 1) & x->groupMask;
    }
    return -1;
}

// First empty or deleted slot along the key's probe sequence (for placing rehashed keys).
uint64_t FreeSlot(const DoDbHashIndex* x, uint32_t h) {
    uint32_t w = Width(x);
    uint64_t g = (h >> 7) & x->groupMask;
    for (;;) {
        const uint8_t* c = x->control + g * w;
        uint64_t m = HashIndexMatch(c, w, kEmpty) | HashIndexMatch(c, w, kDeleted);
        if (m) return g * w + uint64_t(__builtin_ctzll(m));
        g = (g + 1) & x->groupMask;
    }
}

int HashIndexGrow(DoDbHashIndex* x, const void* cells) {
    DoDbHashIndex n{};
    n.flags = x->flags & (DODB_HASH_GROUP32 | DODB_HASH_GROUP64);
    n.keyKind = x->keyKind;
    if (dodb_hash_index_init(x->capacity * 2, &n) != 0) return -1;
    n.keyKind = x->keyKind;
    for (uint64_t s = 0; s < x->capacity; ++s) {
        uint8_t c = x->control[s];
        if (c == kEmpty || c == kDeleted) continue;
        uint64_t key = KeyAt(x, s);
        uint32_t h = x->keyKind == DODB_KEY_TEXT ? uint32_t(key) : KeyHash(x, key);
        uint64_t slot = FreeSlot(&n, h);
        n.control[slot] = c;
        SetKey(&n, slot, key);
        n.rows[slot] = x->rows[s];
        n.count += 1;
    }
    n.flags = (n.flags & ~uint32_t(DODB_HASH_UNIQUE)) | (x->flags & DODB_HASH_UNIQUE);
    std::memcpy(n.trailing, x->trailing, sizeof(n.trailing));
    dodb_hash_index_free(x);
    *x = n;
    return 0;
}

int Insert(DoDbHashIndex* x, uint32_t h, uint64_t key, const HashIndexProbe& p, uint32_t row) {
    if (!x || !x->control) return -1;
    if (8 * (uint64_t(x->count) + x->tombstones + 1) >= 7 * x->capacity)
        if (HashIndexGrow(x, p.cells) != 0) return -1;
    uint32_t w = Width(x);
    uint8_t tag = uint8_t(h & 0x7F);
    uint64_t g = (h >> 7) & x->groupMask;
    int64_t remembered = -1;
    for (;;) {
        const uint8_t* c = x->control + g * w;
        uint64_t m = HashIndexMatch(c, w, tag);
        while (m) {
            uint32_t i = uint32_t(__builtin_ctzll(m));
            m &= m - 1;
            uint64_t slot = g * w + i;
            if (SameKey(x, slot, key, p)) {
                x->rows[slot] = row;
                x->flags &= ~uint32_t(DODB_HASH_UNIQUE);
                return 0;
            }
        }
        uint64_t empty = HashIndexMatch(c, w, kEmpty);
        if (remembered < 0) {
            uint64_t freeMask = empty | HashIndexMatch(c, w, kDeleted);
            if (freeMask) remembered = int64_t(g * w + uint64_t(__builtin_ctzll(freeMask)));
        }
        if (empty) break;
        g = (g + 1) & x->groupMask;
    }
    uint64_t slot = uint64_t(remembered);
    if (x->control[slot] == kDeleted) x->tombstones -= 1;
    x->control[slot] = tag;
    SetKey(x, slot, x->keyKind == DODB_KEY_TEXT ? h : key);
    x->rows[slot] = row;
    x->count += 1;
    return 0;
}

int64_t Remove(DoDbHashIndex* x, uint32_t h, uint64_t key, const HashIndexProbe& p, int64_t onlyRow) {
    int64_t slot = FindSlot(x, h, key, p);
    if (slot < 0) return -1;
    uint32_t row = x->rows[slot];
    if (onlyRow >= 0 && row != uint32_t(onlyRow)) return -1;
    x->control[slot] = kDeleted;
    x->count -= 1;
    x->tombstones += 1;
    return row;
}

template <typename T>
int BuildNumeric(DoDbHashIndex* x, const T* values, uint64_t rows, bool isSigned, uint8_t keyKind) {
    if (!x) return -1;
    uint64_t cap = RoundPow2(rows * 2 > 32 ? rows * 2 : 32);
    if ((x->flags & DODB_HASH_GROUP64) && cap < 64) cap = 64;
    x->keyKind = keyKind;
    if (dodb_hash_index_init(cap, x) != 0) return -1;
    x->keyKind = keyKind;
    for (uint64_t r = 0; r < rows; ++r) {
        uint64_t key;
        if constexpr (sizeof(T) == 8) key = values[r];
        else if (isSigned) key = uint32_t(int32_t(typename std::make_signed<T>::type(values[r])));
        else key = uint32_t(values[r]);
        int rc = keyKind == DODB_KEY_U64 ? dodb_hash_index_insert_u64(x, key, uint32_t(r))
                                         : dodb_hash_index_insert_u32(x, uint32_t(key), uint32_t(r));
        if (rc != 0) {
            dodb_hash_index_free(x);
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

uint32_t dodb_crc32c_u32(uint32_t key) {
    if (g_dodb_cpu.sse42) return Crc32cU32(key);
    uint8_t b[4];
    std::memcpy(b, &key, 4);
    return SoftCrc(0xFFFFFFFFu, b, 4);
}

uint32_t dodb_crc32c_u64(uint64_t key) {
    if (g_dodb_cpu.sse42) return Crc32cU64(key);
    uint8_t b[8];
    std::memcpy(b, &key, 8);
    return SoftCrc(0xFFFFFFFFu, b, 8);
}

uint32_t dodb_text_hash(const void* bytes, uint64_t length) {
    if (length == 0) return 0xFFFFFFFFu;
    auto* p = static_cast<const uint8_t*>(bytes);
    return g_dodb_cpu.sse42 ? Crc32cBytes(p, length) : SoftCrc(0xFFFFFFFFu, p, length);
}

uint32_t dodb_hash_index_group_width(const DoDbHashIndex* x) {
    return Width(x);
}

int dodb_hash_index_init(uint64_t capacity, DoDbHashIndex* x) {
    if (!x) return -1;
    uint32_t flags = x->flags & (DODB_HASH_GROUP32 | DODB_HASH_GROUP64);
    uint8_t keyKind = x->keyKind;
    uint32_t w = (flags & DODB_HASH_GROUP64) ? 64 : (flags & DODB_HASH_GROUP32) ? 32 : 16;
    if (capacity < 32 || (capacity & (capacity - 1)) || capacity < w) {
        *x = DoDbHashIndex{};
        return -1;
    }
    uint64_t keyWidth = keyKind == DODB_KEY_U64 ? 8 : 4;
    auto* control = static_cast<uint8_t*>(dodb_sys_alloc(capacity + w));
    void* keys = dodb_sys_alloc(capacity * keyWidth);
    auto* rows = static_cast<uint32_t*>(dodb_sys_alloc(capacity * 4));
    if (!control || !keys || !rows) {
        if (control) dodb_sys_free(control);
        if (keys) dodb_sys_free(keys);
        if (rows) dodb_sys_free(rows);
        *x = DoDbHashIndex{};
        return -1;
    }
    std::memset(control, kEmpty, capacity + w);
    x->control = control;
    x->keys = keys;
    x->rows = rows;
    x->capacity = capacity;
    x->slotMask = capacity - 1;
    x->groupMask = capacity / w - 1;
    x->count = 0;
    x->tombstones = 0;
    x->flags = flags | DODB_HASH_UNIQUE;
    x->keyKind = keyKind;
    x->controlBytes = capacity + w;
    x->keyBytes = capacity * keyWidth;
    x->rowBytes = capacity * 4;
    return 0;
}

void dodb_hash_index_free(DoDbHashIndex* x) {
    if (!x) return;
    if (x->control) dodb_sys_free(x->control);
    if (x->keys) dodb_sys_free(x->keys);
    if (x->rows) dodb_sys_free(x->rows);
    *x = DoDbHashIndex{};
}

int dodb_hash_index_build_u32(DoDbHashIndex* x, const uint32_t* values, uint64_t rows) {
    if (!x) return -1;
    x->flags &= ~uint32_t(DODB_HASH_GROUP32 | DODB_HASH_GROUP64);
    if (g_dodb_cpu.avx512 && rows >= 4000000) x->flags |= DODB_HASH_GROUP64;
    else if (g_dodb_cpu.avx2) x->flags |= DODB_HASH_GROUP32;
    return BuildNumeric(x, values, rows, false, DODB_KEY_U32);
}

int dodb_hash_index_build_u16(DoDbHashIndex* x, const uint16_t* values, uint64_t rows, int isSigned) {
    return BuildNumeric(x, values, rows, isSigned != 0, DODB_KEY_U32);
}

int dodb_hash_index_build_u8(DoDbHashIndex* x, const uint8_t* values, uint64_t rows, int isSigned) {
    return BuildNumeric(x, values, rows, isSigned != 0, DODB_KEY_U32);
}

int dodb_hash_index_build_u64(DoDbHashIndex* x, const uint64_t* values, uint64_t rows) {
    return BuildNumeric(x, values, rows, false, DODB_KEY_U64);
}

int dodb_hash_index_build_text(DoDbHashIndex* x, const void* cells, uint64_t rows) {
    if (!x) return -1;
    uint64_t cap = RoundPow2(rows * 2 > 32 ? rows * 2 : 32);
    x->keyKind = DODB_KEY_TEXT;
    if (dodb_hash_index_init(cap, x) != 0) return -1;
    x->keyKind = DODB_KEY_TEXT;
    for (uint64_t r = 0; r < rows; ++r) {
        uint32_t len = 0;
        const uint8_t* t = dodb_text_cell_bytes(static_cast<const uint8_t*>(cells) + r * 32, &len);
        dodb_hash_index_insert_text(x, cells, t, len, uint32_t(r));
    }
    return 0;
}

int dodb_hash_index_insert_u32(DoDbHashIndex* x, uint32_t key, uint32_t row) {
    return Insert(x, dodb_crc32c_u32(key), key, HashIndexProbe{}, row);
}

int dodb_hash_index_insert_u64(DoDbHashIndex* x, uint64_t key, uint32_t row) {
    return Insert(x, dodb_crc32c_u64(key), key, HashIndexProbe{}, row);
}

int dodb_hash_index_insert_text(DoDbHashIndex* x, const void* cells, const void* key, uint32_t length, uint32_t row) {
    uint32_t h = dodb_text_hash(key, length);
    return Insert(x, h, h, HashIndexProbe{cells, key, length}, row);
}

int64_t dodb_hash_index_remove_u32(DoDbHashIndex* x, uint32_t key) {
    return Remove(x, dodb_crc32c_u32(key), key, HashIndexProbe{}, -1);
}

int64_t dodb_hash_index_remove_u64(DoDbHashIndex* x, uint64_t key) {
    return Remove(x, dodb_crc32c_u64(key), key, HashIndexProbe{}, -1);
}

int64_t dodb_hash_index_remove_text(DoDbHashIndex* x, const void* cells, const void* key, uint32_t length) {
    uint32_t h = dodb_text_hash(key, length);
    return Remove(x, h, h, HashIndexProbe{cells, key, length}, -1);
}

int64_t dodb_hash_index_find_u32(const DoDbHashIndex* x, uint32_t key) {
    int64_t s = FindSlot(x, dodb_crc32c_u32(key), key, HashIndexProbe{});
    return s < 0 ? -1 : int64_t(int32_t(x->rows[s]));
}

int64_t dodb_hash_index_find_u64(const DoDbHashIndex* x, uint64_t key) {
    int64_t s = FindSlot(x, dodb_crc32c_u64(key), key, HashIndexProbe{});
    return s < 0 ? -1 : int64_t(int32_t(x->rows[s]));
}

int64_t dodb_hash_index_find_text(const DoDbHashIndex* x, const void* cells, const void* key, uint32_t length) {
    uint32_t h = dodb_text_hash(key, length);
    int64_t s = FindSlot(x, h, h, HashIndexProbe{cells, key, length});
    return s < 0 ? -1 : int64_t(int32_t(x->rows[s]));
}

int dodb_hash_index_find_many_u32(const DoDbHashIndex* x, const uint32_t* keys, uint64_t count, uint32_t* out) {
    if (!x || !keys || !out) return -1;
    uint32_t w = Width(x);
    for (uint64_t i = 0; i < count; ++i) {
        if (i + 3 < count && x->control) {
            uint32_t h = dodb_crc32c_u32(keys[i + 3]);
            uint64_t g = (h >> 7) & x->groupMask;
            __builtin_prefetch(x->control + g * w);
            __builtin_prefetch(static_cast<const uint32_t*>(x->keys) + g * w);
        }
        int64_t r = dodb_hash_index_find_u32(x, keys[i]);
        out[i] = r < 0 ? 0xFFFFFFFFu : uint32_t(r);
    }
    return 0;
}

int dodb_hash_index_find_many_u64(const DoDbHashIndex* x, const uint64_t* keys, uint64_t count, uint32_t* out) {
    if (!x || !keys || !out) return -1;
    uint32_t w = Width(x);
    for (uint64_t i = 0; i < count; ++i) {
        if (i + 1 < count && x->control) {
            uint32_t h = dodb_crc32c_u64(keys[i + 1]);
            __builtin_prefetch(x->control + ((h >> 7) & x->groupMask) * w);
        }
        int64_t r = dodb_hash_index_find_u64(x, keys[i]);
        out[i] = r < 0 ? 0xFFFFFFFFu : uint32_t(r);
    }
    return 0;
}

int64_t dodb_hash_index_remove_row(DoDbHashIndex* x, const void* cells, uint64_t key, const void* text,
                                   uint32_t length, uint32_t row) {
    if (!x) return -1;
    if (x->keyKind == DODB_KEY_TEXT) {
        uint32_t h = dodb_text_hash(text, length);
        return Remove(x, h, h, HashIndexProbe{cells, text, length}, row);
    }
    return Remove(x, KeyHash(x, key), key, HashIndexProbe{}, row);
}

int64_t dodb_hash_index_renumber(DoDbHashIndex* x, const void* cells, uint64_t key, const void* text,
                                 uint32_t length, uint32_t oldRow, uint32_t newRow) {
    if (!x) return -1;
    int64_t slot;
    if (x->keyKind == DODB_KEY_TEXT) {
        uint32_t h = dodb_text_hash(text, length);
        slot = FindSlot(x, h, h, HashIndexProbe{cells, text, length});
    } else {
        slot = FindSlot(x, KeyHash(x, key), key, HashIndexProbe{});
    }
    if (slot < 0 || x->rows[slot] != oldRow) return -1;
    x->rows[slot] = newRow;
    return 0;
}

int dodb_hash_index_answers(const DoDbHashIndex* x) {
    return x && x->control && (x->flags & DODB_HASH_UNIQUE) ? 1 : 0;
}

int dodb_hash_key_kind(uint32_t kind) {
    switch (kind) {
    case DODB_INT8: case DODB_UINT8: case DODB_INT16: case DODB_UINT16: case DODB_INT: case DODB_UINT32:
        return DODB_KEY_U32;
    case DODB_BIGINT: case DODB_UINT64: case DODB_TIMESTAMP:
        return DODB_KEY_U64;
    case DODB_VARCHAR:
        return DODB_KEY_TEXT;
    default:
        return -1;
    }
}

uint64_t dodb_column_hash_key(const dodb_column* c, const void* cell) {
    auto* p = static_cast<const uint8_t*>(cell);
    switch (c->kind) {
    case DODB_INT8: return uint32_t(int32_t(int8_t(p[0])));
    case DODB_UINT8: return p[0];
    case DODB_INT16: { int16_t v; std::memcpy(&v, p, 2); return uint32_t(int32_t(v)); }
    case DODB_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case DODB_INT: case DODB_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

DoDbHashIndex* dodb_hash_index_build_column(const dodb_column* c, uint64_t rows) {
    if (!c || dodb_hash_key_kind(c->kind) < 0 || (rows && !c->data)) return nullptr;
    auto* x = static_cast<DoDbHashIndex*>(dodb_sys_alloc(sizeof(DoDbHashIndex)));
    if (!x) return nullptr;
    int rc = -1;
    switch (c->kind) {
    case DODB_INT8: case DODB_UINT8: rc = dodb_hash_index_build_u8(x, c->data, rows, c->kind == DODB_INT8); break;
    case DODB_INT16: case DODB_UINT16:
        rc = dodb_hash_index_build_u16(x, reinterpret_cast<const uint16_t*>(c->data), rows, c->kind == DODB_INT16);
        break;
    case DODB_INT: case DODB_UINT32: rc = dodb_hash_index_build_u32(x, reinterpret_cast<const uint32_t*>(c->data), rows); break;
    case DODB_VARCHAR: rc = dodb_hash_index_build_text(x, c->data, rows); break;
    default: rc = dodb_hash_index_build_u64(x, reinterpret_cast<const uint64_t*>(c->data), rows); break;
    }
    if (rc != 0) {
        dodb_sys_free(x);
        return nullptr;
    }
    return x;
}

void dodb_hash_index_destroy(DoDbHashIndex* x) {
    if (!x) return;
    dodb_hash_index_free(x);
    dodb_sys_free(x);
}

}  // extern "C"
