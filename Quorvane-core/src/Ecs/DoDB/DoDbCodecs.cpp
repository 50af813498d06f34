// Column codecs. Decoders treat their input as hostile: every length, offset and count is
// checked against both the source and the destination before a byte moves.
#include "Ecs/DoDB/DoDbCodecs.h"

#include <cstring>

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The LZ4 hash table lives on the caller's stack: compressions on several threads at once
// never share it.
constexpr uint32_t kHashEntries = 4096;
inline uint32_t Hash4(uint32_t v) { return (v * 2654435761u) >> 20; }

// Writes one sequence; false when it does not fit.
bool EmitSequence(uint8_t* dst, uint64_t capacity, uint64_t* out, const uint8_t* literals, uint64_t literalCount,
                  uint64_t offset, uint64_t match, bool last) {
    const uint64_t litExtra = literalCount >= 15 ? (literalCount - 15) / 255 + 1 : 0;
    const uint64_t matchExtra = (!last && match - 4 >= 15) ? (match - 4 - 15) / 255 + 1 : 0;
    const uint64_t need = 1 + litExtra + literalCount + (last ? 0 : 2 + matchExtra);
    if (*out + need > capacity) return false;
    uint8_t* p = dst + *out;
    const uint64_t litNibble = literalCount < 15 ? literalCount : 15;
    const uint64_t matchNibble = last ? 0 : (match - 4 < 15 ? match - 4 : 15);
    *p++ = uint8_t((litNibble << 4) | matchNibble);
    if (literalCount >= 15) {
        uint64_t rest = literalCount - 15;
        while (rest >= 255) { *p++ = 255; rest -= 255; }
        *p++ = uint8_t(rest);
    }
    if (literalCount) std::memcpy(p, literals, literalCount);
    p += literalCount;
    if (!last) {
        *p++ = uint8_t(offset);
        *p++ = uint8_t(offset >> 8);
        if (match - 4 >= 15) {
            uint64_t rest = match - 4 - 15;
            while (rest >= 255) { *p++ = 255; rest -= 255; }
            *p++ = uint8_t(rest);
        }
    }
    *out = uint64_t(p - dst);
    return true;
}

template <bool Fast>
int64_t Lz4Decode(const uint8_t* src, uint64_t length, uint8_t* dst, uint64_t capacity) {
    if (length == 0) return 0;
    uint64_t ip = 0, op = 0;
    auto readLength = [&](uint64_t base, uint64_t* out) -> bool {
        uint64_t len = base;
        if (base == 15) {
            for (;;) {
                if (ip >= length) return false;
                const uint8_t b = src[ip++];
                len += b;
                if (len > capacity) return false;  // also bounds the loop's growth
                if (b != 255) break;
            }
        }
        *out = len;
        return true;
    };
    for (;;) {
        if (ip >= length) return -1;
        const uint8_t token = src[ip++];
        uint64_t lit;
        if (!readLength(token >> 4, &lit)) return -1;
        if (lit > length - ip || lit > capacity - op) return -1;
        if (Fast && ip + lit + 16 <= length && op + lit + 16 <= capacity) {
            for (uint64_t k = 0; k < lit; k += 16) std::memcpy(dst + op + k, src + ip + k, 16);
        } else if (lit) {
            std::memcpy(dst + op, src + ip, lit);
        }
        ip += lit;
        op += lit;
        if (ip == length) return int64_t(op);
        if (length - ip < 2) return -1;
        const uint64_t offset = uint64_t(src[ip]) | (uint64_t(src[ip + 1]) << 8);
        ip += 2;
        if (offset == 0 || offset > op) return -1;
        uint64_t match;
        if (!readLength(token & 15u, &match)) return -1;
        match += 4;
        if (match > capacity - op) return -1;
        const uint8_t* from = dst + op - offset;
        if (Fast && offset >= 16 && op + match + 16 <= capacity) {
            for (uint64_t k = 0; k < match; k += 16) std::memcpy(dst + op + k, from + k, 16);
        } else {
            for (uint64_t k = 0; k < match; ++k) dst[op + k] = from[k];
        }
        op += match;
        if (ip == length) return -1;  // a block must end with literals
    }
}

void SetRange(uint8_t* bm, uint64_t n, uint64_t first, uint64_t count) {
    if (first >= n) return;
    uint64_t end = first + count;
    if (end > n || end < first) end = n;
    dodb_bits_set_range(bm, first, end);
}

bool RunMatches(int32_t v, int32_t c, int op) {
    const int64_t a = v, b = c;
    switch (op) {
        case 0: return a == b;
        case 2: return a < b;
        case 3: return a <= b;
        case 4: return a > b;
        case 5: return a >= b;
        default: return a != b;
    }
}

// Zone rules for a page: true when no row can match.
bool ZoneExcludes(const dodb_zone_entry& z, int32_t c, int op) {
    const int64_t lo = int64_t(z.min), hi = int64_t(z.max), k = c;
    switch (op) {
        case 0: return k < lo || k > hi;
        case 4: return hi <= k;
        case 5: return hi < k;
        case 2: return lo >= k;
        case 3: return lo > k;
        default: return false;
    }
}

}  // namespace

extern "C" {

int64_t dodb_lz4_compress(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    uint64_t out = 0;
    if (length <= 13) {
        if (!EmitSequence(dst, capacity, &out, src, length, 0, 0, true)) return -1;
        return int64_t(out);
    }
    uint32_t table[kHashEntries];
    std::memset(table, 0, sizeof(table));
    uint64_t anchor = 0;
    uint64_t p = 0;
    const uint64_t limit = length - 12;
    while (p < limit) {
        const uint32_t h = Hash4(Load32(src + p));
        const uint32_t entry = table[h];
        table[h] = uint32_t(p + 1);
        if (entry != 0) {
            const uint64_t q = entry - 1;
            if (p > q && p - q <= 65535 && Load32(src + q) == Load32(src + p)) {
                uint64_t match = 4;
                while (p + match < limit && src[q + match] == src[p + match]) ++match;
                if (!EmitSequence(dst, capacity, &out, src + anchor, p - anchor, p - q, match, false)) return -1;
                p += match;
                anchor = p;
                continue;
            }
        }
        ++p;
    }
    if (!EmitSequence(dst, capacity, &out, src + anchor, length - anchor, 0, 0, true)) return -1;
    return int64_t(out);
}

int64_t dodb_lz4_decompress(const void* src, uint64_t length, void* dst, uint64_t capacity) {
    return Lz4Decode<false>(static_cast<const uint8_t*>(src), length, static_cast<uint8_t*>(dst), capacity);
}
int64_t dodb_lz4_decompress_fast(const void* src, uint64_t length, void* dst, uint64_t capacity) {
    return Lz4Decode<true>(static_cast<const uint8_t*>(src), length, static_cast<uint8_t*>(dst), capacity);
}

int64_t dodb_rle_encode(const void* source, uint64_t length, void* destination, uint64_t capacity, int* sorted) {
    if (sorted) *sorted = 0;
    if (length % 4) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    const uint64_t n = length / 4;
    uint64_t out = 0;
    int isSorted = 1;
    bool havePrevious = false;
    int32_t previous = 0;
    uint64_t i = 0;
    while (i < n) {
        const int32_t v = int32_t(Load32(src + 4 * i));
        uint64_t j = i + 1;
        while (j < n && int32_t(Load32(src + 4 * j)) == v && j - i < 0xFFFFFFFFull) ++j;
        if (havePrevious && v < previous) isSorted = 0;
        if (out + 8 > capacity) return -1;
        Store32(dst + out, uint32_t(v));
        Store32(dst + out + 4, uint32_t(j - i));
        out += 8;
        previous = v;
        havePrevious = true;
        i = j;
    }
    if (sorted) *sorted = isSorted;
    return int64_t(out);
}

int64_t dodb_rle_decode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length % 8) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    uint64_t out = 0;
    for (uint64_t r = 0; r < length; r += 8) {
        const uint32_t v = Load32(src + r);
        const uint64_t count = Load32(src + r + 4);
        if (count == 0 || count > (capacity - out) / 4) return -1;
        for (uint64_t k = 0; k < count; ++k) Store32(dst + out + 4 * k, v);
        out += 4 * count;
    }
    return int64_t(out);
}

int dodb_rle_sum(const dodb_rle_run* runs, uint64_t runCount, int64_t* sum, uint64_t* count) {
    int64_t s = 0;
    uint64_t c = 0;
    for (uint64_t i = 0; i < runCount; ++i) {
        s = int64_t(uint64_t(s) + uint64_t(int64_t(runs[i].value) * int64_t(runs[i].count)));
        c += runs[i].count;
    }
    if (sum) *sum = s;
    if (count) *count = c;
    return 0;
}

void dodb_bitmap_set_range(uint8_t* bitmap, uint64_t n, uint64_t first, uint64_t count) {
    SetRange(bitmap, n, first, count);
}

uint64_t dodb_rle_filter(const dodb_rle_run* runs, uint64_t runCount, uint64_t n, int32_t c, int op, uint8_t* bm) {
    std::memset(bm, 0, (n + 7) / 8);
    bool nonDecreasing = true;
    for (uint64_t i = 1; i < runCount && nonDecreasing; ++i)
        if (runs[i].value < runs[i - 1].value) nonDecreasing = false;
    uint64_t set = 0;
    if (op >= 2 && op <= 5 && nonDecreasing) {
        uint64_t row = 0, first = 0, end = 0;
        bool inMatch = false;
        for (uint64_t i = 0; i < runCount && row < n; ++i) {
            const bool m = RunMatches(runs[i].value, c, op);
            if (m) {
                if (!inMatch) first = row;
                inMatch = true;
                end = row + runs[i].count;
            } else if (inMatch) {
                break;
            }
            row += runs[i].count;
        }
        if (inMatch) {
            if (end > n) end = n;
            SetRange(bm, n, first, end - first);
            set = end - first;
        }
        return set;
    }
    uint64_t row = 0;
    for (uint64_t i = 0; i < runCount && row < n; ++i) {
        if (RunMatches(runs[i].value, c, op)) {
            const uint64_t end = row + runs[i].count < n ? row + runs[i].count : n;
            SetRange(bm, n, row, end - row);
            set += end - row;
        }
        row += runs[i].count;
    }
    return set;
}

uint64_t dodb_rle_paged_filter(const dodb_column* column, const uint8_t* base, uint64_t n, int32_t c, int op,
                               uint8_t* bm) {
    std::memset(bm, 0, (n + 7) / 8);
    if (!column || !base || !column->pageTable) return 0;
    const dodb_page_entry* pages = static_cast<const dodb_page_entry*>(column->pageTable);
    const uint64_t pageCount = column->pageCount;
    auto runsOf = [&](uint64_t p, uint64_t* count) {
        *count = pages[p].encodedBytes / 8;
        return reinterpret_cast<const dodb_rle_run*>(base + pages[p].offset);
    };
    auto pageRows = [&](uint64_t p) {
        const uint64_t first = p * kDoDbPageRows;
        return first >= n ? 0 : (n - first < kDoDbPageRows ? n - first : kDoDbPageRows);
    };
    bool sortedPath = (column->flags & DODB_COL_SORTED) && op != 1 && op >= 0 && op <= 5;
    for (uint64_t p = 0; sortedPath && p < pageCount; ++p)
        if (pages[p].encodedBytes < 8 || (pages[p].rawBytes & kDoDbPageRaw)) sortedPath = false;
    if (sortedPath) {
        uint64_t opened[2] = {~uint64_t(0), ~uint64_t(0)};
        int openedCount = 0;
        auto boundary = [&](bool upper) -> uint64_t {
            auto before = [&](int32_t v) { return upper ? v <= c : v < c; };
            uint64_t lo = 0, hi = pageCount;
            while (lo < hi) {
                const uint64_t mid = (lo + hi) / 2;
                uint64_t runs;
                const dodb_rle_run* r = runsOf(mid, &runs);
                if (before(r[runs - 1].value)) lo = mid + 1;
                else hi = mid;
            }
            if (lo >= pageCount) return n;
            const uint64_t p = lo;
            bool seen = false;
            for (int i = 0; i < openedCount; ++i) seen = seen || opened[i] == p;
            if (!seen && openedCount < 2) opened[openedCount++] = p;
            uint64_t runs;
            const dodb_rle_run* r = runsOf(p, &runs);
            uint64_t a = 0, b = runs;
            while (a < b) {
                const uint64_t mid = (a + b) / 2;
                if (before(r[mid].value)) a = mid + 1;
                else b = mid;
            }
            const uint64_t k = a;
            const uint64_t rows = pageRows(p);
            uint64_t offset = 0;
            if (k <= runs - k) {
                for (uint64_t i = 0; i < k; ++i) offset += r[i].count;
                if (offset > rows) offset = rows;
            } else {
                uint64_t tail = 0;
                for (uint64_t i = k; i < runs; ++i) tail += r[i].count;
                offset = tail > rows ? 0 : rows - tail;
            }
            const uint64_t row = p * kDoDbPageRows + offset;
            return row < n ? row : n;
        };
        uint64_t first = 0, end = 0;
        switch (op) {
            case 2: end = boundary(false); break;
            case 3: end = boundary(true); break;
            case 4: first = boundary(true); end = n; break;
            case 5: first = boundary(false); end = n; break;
            default: first = boundary(false); end = boundary(true); break;
        }
        const uint64_t distinct = uint64_t(openedCount);
        dodb_zone_stats_add(pageCount > distinct ? pageCount - distinct : 0, 0);
        if (end <= first) return 0;
        SetRange(bm, n, first, end - first);
        return end - first;
    }
    uint64_t set = 0;
    uint64_t skipped = 0;
    for (uint64_t p = 0; p < pageCount; ++p) {
        const uint64_t start = p * kDoDbPageRows;
        if (start >= n) break;
        if (column->zoneMap && p < column->zonePages && ZoneExcludes(column->zoneMap[p], c, op)) {
            ++skipped;
            continue;
        }
        if (pages[p].rawBytes & kDoDbPageRaw) {
            const uint64_t rows = (pages[p].rawBytes & 0xFFFFu) / 4;
            const uint8_t* cells = base + pages[p].offset;
            for (uint64_t i = 0; i < rows && start + i < n; ++i) {
                if (RunMatches(int32_t(Load32(cells + 4 * i)), c, op)) {
                    dodb_bit_set(bm, start + i);
                    ++set;
                }
            }
            continue;
        }
        uint64_t runs;
        const dodb_rle_run* r = runsOf(p, &runs);
        uint64_t row = start;
        const uint64_t pageEnd = start + pageRows(p);
        for (uint64_t i = 0; i < runs && row < pageEnd; ++i) {
            const uint64_t end = row + r[i].count < pageEnd ? row + r[i].count : pageEnd;
            if (RunMatches(r[i].value, c, op)) {
                SetRange(bm, n, row, end - row);
                set += end - row;
            }
            row = end;
        }
    }
    dodb_zone_stats_add(skipped, 0);
    return set;
}

int64_t dodb_delta_encode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length % 4 || capacity < length) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    uint32_t previous = 0;
    for (uint64_t i = 0; i < length; i += 4) {
        const uint32_t v = Load32(src + i);
        Store32(dst + i, v - previous);
        previous = v;
    }
    return int64_t(length);
}

int64_t dodb_delta_decode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length % 4 || capacity < length) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    uint32_t value = 0;
    for (uint64_t i = 0; i < length; i += 4) {
        value += Load32(src + i);
        Store32(dst + i, value);
    }
    return int64_t(length);
}

int64_t dodb_delta_packed_encode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length % 4) return -1;
    if (length == 0) return 0;
    const uint64_t n = length / 4;
    if (n > 0xFFFFFFFFull) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    int32_t m = 0, M = 0;
    for (uint64_t i = 1; i < n; ++i) {
        const int32_t d = int32_t(Load32(src + 4 * i) - Load32(src + 4 * (i - 1)));
        if (i == 1 || d < m) m = d;
        if (i == 1 || d > M) M = d;
    }
    uint32_t w = 0;
    if (M != m) {
        const uint32_t range = uint32_t(M) - uint32_t(m);
        w = 32u - uint32_t(__builtin_clz(range));
    }
    const uint64_t size = 13 + ((n - 1) * w + 7) / 8;
    if (size > capacity) return -1;
    Store32(dst, uint32_t(n));
    Store32(dst + 4, Load32(src));
    Store32(dst + 8, uint32_t(m));
    dst[12] = uint8_t(w);
    uint64_t acc = 0;
    uint32_t bits = 0;
    uint64_t out = 13;
    const uint64_t fieldMask = w == 32 ? 0xFFFFFFFFull : ((uint64_t(1) << w) - 1);
    for (uint64_t i = 1; i < n && w; ++i) {
        const uint32_t d = Load32(src + 4 * i) - Load32(src + 4 * (i - 1));
        acc |= (uint64_t(d - uint32_t(m)) & fieldMask) << bits;
        bits += w;
        while (bits >= 8) {
            dst[out++] = uint8_t(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits) dst[out++] = uint8_t(acc);
    return int64_t(out);
}

int64_t dodb_delta_packed_decode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length == 0) return 0;
    if (length < 13) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    const uint64_t n = Load32(src);
    const uint32_t first = Load32(src + 4);
    const uint32_t m = Load32(src + 8);
    const uint32_t w = src[12];
    if (w > 32 || capacity / 4 < n) return -1;
    if (n == 0) return 0;
    const uint64_t need = 13 + ((n - 1) * w + 7) / 8;
    if (length < need) return -1;
    const uint64_t fieldMask = w == 32 ? 0xFFFFFFFFull : ((uint64_t(1) << w) - 1);
    uint32_t value = first;
    Store32(dst, value);
    uint64_t acc = 0;
    uint32_t bits = 0;
    uint64_t in = 13;
    for (uint64_t i = 1; i < n; ++i) {
        while (bits < w) {
            acc |= uint64_t(src[in++]) << bits;
            bits += 8;
        }
        const uint32_t field = uint32_t(acc & fieldMask);
        acc = w == 0 ? acc : (w >= 64 ? 0 : acc >> w);
        bits -= w;
        value += m + field;
        Store32(dst + 4 * i, value);
    }
    return int64_t(4 * n);
}

int64_t dodb_dict_encode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length % 4) return -1;
    if (length == 0) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    const uint64_t n = length / 4;
    // Dictionary first, at its place after the header (it is at most 256 KiB); the codes
    // follow once its size, and so the code width, is known.
    uint32_t d = 0;
    auto dictAt = [&](uint32_t i) { return Load32(dst + 4 + 4 * uint64_t(i)); };
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t v = Load32(src + 4 * i);
        uint32_t k = 0;
        while (k < d && dictAt(k) != v) ++k;
        if (k == d) {
            if (d == 65536) return -2;
            if (4 + 4 * uint64_t(d + 1) > capacity) return -1;
            Store32(dst + 4 + 4 * uint64_t(d), v);
            ++d;
        }
    }
    const uint64_t width = d <= 256 ? 1 : 2;
    const uint64_t size = 4 + 4 * uint64_t(d) + width * n;
    if (size > capacity) return -1;
    Store32(dst, d);
    uint8_t* codes = dst + 4 + 4 * uint64_t(d);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t v = Load32(src + 4 * i);
        uint32_t k = 0;
        while (dictAt(k) != v) ++k;
        if (width == 1) {
            codes[i] = uint8_t(k);
        } else {
            codes[2 * i] = uint8_t(k);
            codes[2 * i + 1] = uint8_t(k >> 8);
        }
    }
    return int64_t(size);
}

int64_t dodb_dict_decode(const void* source, uint64_t length, void* destination, uint64_t capacity) {
    if (length == 0) return 0;
    if (length < 4) return -1;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    uint8_t* dst = static_cast<uint8_t*>(destination);
    const uint64_t d = Load32(src);
    if (d == 0 || d > 65536) return -1;
    if (4 + 4 * d > length) return -1;
    const uint8_t* dict = src + 4;
    const uint8_t* codes = src + 4 + 4 * d;
    const uint64_t codeBytes = length - 4 - 4 * d;
    const uint64_t width = d <= 256 ? 1 : 2;
    if (width == 2 && codeBytes % 2) return -1;
    const uint64_t n = codeBytes / width;
    if (capacity / 4 < n) return -1;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t k = width == 1 ? codes[i] : (uint64_t(codes[2 * i]) | (uint64_t(codes[2 * i + 1]) << 8));
        if (k >= d) return -1;
        std::memcpy(dst + 4 * i, dict + 4 * k, 4);
    }
    return int64_t(4 * n);
}

uint32_t dodb_repeat_percent(const uint32_t* values, uint64_t count) {
    const uint64_t m = count < 65536 ? count : 65536;
    if (m < 2) return 0;
    uint64_t q = 0;
    for (uint64_t i = 1; i < m; ++i) q += values[i] == values[i - 1];
    return uint32_t(100 * q / (m - 1));
}

uint32_t dodb_small_delta_percent(const int32_t* values, uint64_t count) {
    const uint64_t m = count < 65536 ? count : 65536;
    if (m < 2) return 0;
    uint64_t q = 0;
    for (uint64_t i = 1; i < m; ++i) {
        const int64_t d = int64_t(values[i]) - int64_t(values[i - 1]);
        q += (d < 0 ? -d : d) < 65536;
    }
    return uint32_t(100 * q / (m - 1));
}

}  // extern "C"
