// Whole-column aggregates, bitmap walks, gathers, grouping and row sorting.
// GCC 12's AVX-512 headers trip its own uninitialised-value warnings in inlined code.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Ecs/DoDB/DoDbKernels.h"

namespace {

#define AVX2 __attribute__((target("avx2,popcnt")))
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt")))

template <typename T>
int64_t SumScalar(const T* v, uint64_t from, uint64_t n) {
    int64_t s = 0;
    for (uint64_t i = from; i < n; ++i) s = int64_t(uint64_t(s) + uint64_t(int64_t(v[i])));
    return s;
}

AVX2 int64_t Reduce64(__m256i acc) {
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    return int64_t(uint64_t(lanes[0]) + uint64_t(lanes[1]) + uint64_t(lanes[2]) + uint64_t(lanes[3]));
}
// 32-bit lane totals folded into 64-bit lanes (sign- or zero-extended).
AVX2 __m256i Fold32(__m256i acc64, __m256i acc32, bool isSigned) {
    const __m128i lo = _mm256_castsi256_si128(acc32), hi = _mm256_extracti128_si256(acc32, 1);
    if (isSigned)
        return _mm256_add_epi64(acc64, _mm256_add_epi64(_mm256_cvtepi32_epi64(lo), _mm256_cvtepi32_epi64(hi)));
    return _mm256_add_epi64(acc64, _mm256_add_epi64(_mm256_cvtepu32_epi64(lo), _mm256_cvtepu32_epi64(hi)));
}

// 8-bit: 32 values a step, widened to 32-bit lanes; folded before a lane can overflow.
AVX2 int64_t SumAvx2_8(const void* values, uint64_t n, bool isSigned) {
    const uint8_t* v = static_cast<const uint8_t*>(values);
    __m256i acc64 = _mm256_setzero_si256();
    uint64_t i = 0;
    const uint64_t end = n & ~uint64_t(31);
    while (i < end) {
        __m256i acc32 = _mm256_setzero_si256();
        const uint64_t blockEnd = std::min(end, i + (uint64_t(1) << 20));  // 4 values a lane a step
        for (; i < blockEnd; i += 32) {
            for (int q = 0; q < 4; ++q) {
                const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i + 8 * q));
                acc32 = _mm256_add_epi32(acc32, isSigned ? _mm256_cvtepi8_epi32(b) : _mm256_cvtepu8_epi32(b));
            }
        }
        acc64 = Fold32(acc64, acc32, isSigned);
    }
    const int64_t tail = isSigned ? SumScalar(reinterpret_cast<const int8_t*>(v), i, n) : SumScalar(v, i, n);
    return int64_t(uint64_t(Reduce64(acc64)) + uint64_t(tail));
}
AVX2 int64_t SumAvx2_16(const void* values, uint64_t n, bool isSigned) {
    const uint16_t* v = static_cast<const uint16_t*>(values);
    __m256i acc64 = _mm256_setzero_si256();
    uint64_t i = 0;
    const uint64_t end = n & ~uint64_t(15);
    while (i < end) {
        __m256i acc32 = _mm256_setzero_si256();
        const uint64_t blockEnd = std::min(end, i + (uint64_t(1) << 17));  // 2 values a lane a step
        for (; i < blockEnd; i += 16) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
            const __m128i lo = _mm256_castsi256_si128(x), hi = _mm256_extracti128_si256(x, 1);
            if (isSigned)
                acc32 = _mm256_add_epi32(acc32, _mm256_add_epi32(_mm256_cvtepi16_epi32(lo), _mm256_cvtepi16_epi32(hi)));
            else
                acc32 = _mm256_add_epi32(acc32, _mm256_add_epi32(_mm256_cvtepu16_epi32(lo), _mm256_cvtepu16_epi32(hi)));
        }
        acc64 = Fold32(acc64, acc32, isSigned);
    }
    const int64_t tail = isSigned ? SumScalar(reinterpret_cast<const int16_t*>(v), i, n) : SumScalar(v, i, n);
    return int64_t(uint64_t(Reduce64(acc64)) + uint64_t(tail));
}
AVX2 int64_t SumAvx2_32(const void* values, uint64_t n, bool isSigned) {
    const uint32_t* v = static_cast<const uint32_t*>(values);
    __m256i acc = _mm256_setzero_si256();
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        const __m128i lo = _mm256_castsi256_si128(x), hi = _mm256_extracti128_si256(x, 1);
        if (isSigned) acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_cvtepi32_epi64(lo), _mm256_cvtepi32_epi64(hi)));
        else acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_cvtepu32_epi64(lo), _mm256_cvtepu32_epi64(hi)));
    }
    const int64_t tail = isSigned ? SumScalar(reinterpret_cast<const int32_t*>(v), i, n) : SumScalar(v, i, n);
    return int64_t(uint64_t(Reduce64(acc)) + uint64_t(tail));
}
AVX2 int64_t SumAvx2_64(const int64_t* v, uint64_t n) {
    __m256i acc = _mm256_setzero_si256();
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        acc = _mm256_add_epi64(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)));
        acc = _mm256_add_epi64(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 4)));
    }
    return int64_t(uint64_t(Reduce64(acc)) + uint64_t(SumScalar(v, i, n)));
}
AVX2 int32_t MinMaxAvx2(const int32_t* v, uint64_t n, bool wantMax) {
    __m256i acc = _mm256_set1_epi32(wantMax ? int32_t(0x80000000u) : 0x7FFFFFFF);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        acc = wantMax ? _mm256_max_epi32(acc, x) : _mm256_min_epi32(acc, x);
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    int32_t r = lanes[0];
    for (int k = 1; k < 8; ++k) r = wantMax ? std::max(r, lanes[k]) : std::min(r, lanes[k]);
    for (; i < n; ++i) r = wantMax ? std::max(r, v[i]) : std::min(r, v[i]);
    return r;
}
int32_t MinMaxScalar(const int32_t* v, uint64_t n, bool wantMax) {
    int32_t r = wantMax ? int32_t(0x80000000u) : 0x7FFFFFFF;
    for (uint64_t i = 0; i < n; ++i) r = wantMax ? std::max(r, v[i]) : std::min(r, v[i]);
    return r;
}

// 512-bit forms: 16 lanes of 32 bits; 8- and 16-bit values widened to them.
// Lane totals wrap modulo 2^64, so they are added as unsigned values.
AVX512 int64_t Reduce512(__m512i acc) {
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, acc);
    uint64_t s = 0;
    for (uint64_t x : lanes) s += x;
    return int64_t(s);
}
AVX512 __m512i Fold512(__m512i acc64, __m512i acc32, bool isSigned) {
    const __m256i lo = _mm512_castsi512_si256(acc32), hi = _mm512_extracti64x4_epi64(acc32, 1);
    if (isSigned)
        return _mm512_add_epi64(acc64, _mm512_add_epi64(_mm512_cvtepi32_epi64(lo), _mm512_cvtepi32_epi64(hi)));
    return _mm512_add_epi64(acc64, _mm512_add_epi64(_mm512_cvtepu32_epi64(lo), _mm512_cvtepu32_epi64(hi)));
}
AVX512 int64_t SumAvx512_small(const void* values, uint64_t n, uint32_t width, bool isSigned) {
    const uint8_t* v = static_cast<const uint8_t*>(values);
    __m512i acc64 = _mm512_setzero_si512();
    uint64_t i = 0;
    const uint64_t end = n & ~uint64_t(15);
    while (i < end) {
        __m512i acc32 = _mm512_setzero_si512();
        const uint64_t blockEnd = std::min(end, i + (uint64_t(1) << 19));  // one value a lane a step
        for (; i < blockEnd; i += 16) {
            __m512i x;
            if (width == 1) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
                x = isSigned ? _mm512_cvtepi8_epi32(b) : _mm512_cvtepu8_epi32(b);
            } else {
                const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 2 * i));
                x = isSigned ? _mm512_cvtepi16_epi32(h) : _mm512_cvtepu16_epi32(h);
            }
            acc32 = _mm512_add_epi32(acc32, x);
        }
        acc64 = Fold512(acc64, acc32, isSigned);
    }
    int64_t tail;
    if (width == 1) tail = isSigned ? SumScalar(reinterpret_cast<const int8_t*>(v), i, n) : SumScalar(v, i, n);
    else tail = isSigned ? SumScalar(reinterpret_cast<const int16_t*>(v), i, n)
                         : SumScalar(reinterpret_cast<const uint16_t*>(v), i, n);
    return int64_t(uint64_t(Reduce512(acc64)) + uint64_t(tail));
}
AVX512 int64_t SumAvx512_32(const void* values, uint64_t n, bool isSigned) {
    const uint32_t* v = static_cast<const uint32_t*>(values);
    __m512i acc = _mm512_setzero_si512();
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i x = _mm512_loadu_si512(v + i);
        const __m256i lo = _mm512_castsi512_si256(x), hi = _mm512_extracti64x4_epi64(x, 1);
        if (isSigned) acc = _mm512_add_epi64(acc, _mm512_add_epi64(_mm512_cvtepi32_epi64(lo), _mm512_cvtepi32_epi64(hi)));
        else acc = _mm512_add_epi64(acc, _mm512_add_epi64(_mm512_cvtepu32_epi64(lo), _mm512_cvtepu32_epi64(hi)));
    }
    const int64_t tail = isSigned ? SumScalar(reinterpret_cast<const int32_t*>(v), i, n) : SumScalar(v, i, n);
    return int64_t(uint64_t(Reduce512(acc)) + uint64_t(tail));
}
AVX512 int64_t SumAvx512_64(const int64_t* v, uint64_t n) {
    __m512i acc = _mm512_setzero_si512();
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc = _mm512_add_epi64(acc, _mm512_loadu_si512(v + i));
        acc = _mm512_add_epi64(acc, _mm512_loadu_si512(v + i + 8));
    }
    return int64_t(uint64_t(Reduce512(acc)) + uint64_t(SumScalar(v, i, n)));
}
AVX512 int32_t MinMaxAvx512(const int32_t* v, uint64_t n, bool wantMax) {
    __m512i acc = _mm512_set1_epi32(wantMax ? int32_t(0x80000000u) : 0x7FFFFFFF);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i x = _mm512_loadu_si512(v + i);
        acc = wantMax ? _mm512_max_epi32(acc, x) : _mm512_min_epi32(acc, x);
    }
    int32_t r = wantMax ? _mm512_reduce_max_epi32(acc) : _mm512_reduce_min_epi32(acc);
    for (; i < n; ++i) r = wantMax ? std::max(r, v[i]) : std::min(r, v[i]);
    return r;
}

AVX512 uint64_t RowsAvx512(const uint8_t* bm, uint64_t n, uint32_t* rows, uint64_t* done) {
    uint64_t out = 0;
    const uint64_t end = n & ~uint64_t(15);
    const __m512i step = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    uint64_t c = 0;
    while (c < end) {
        if ((c & 63) == 0 && c + 64 <= end) {
            uint64_t w;
            std::memcpy(&w, bm + c / 8, 8);
            if (w == 0) {
                c += 64;
                continue;
            }
        }
        uint16_t chunk;
        std::memcpy(&chunk, bm + c / 8, 2);
        if (chunk) {
            const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(int32_t(c)), step);
            _mm512_mask_compressstoreu_epi32(rows + out, chunk, idx);
            out += uint64_t(_mm_popcnt_u32(chunk));
        }
        c += 16;
    }
    *done = end;
    return out;
}

AVX2 dodb_minmax32 MinMaxBothAvx2(const int32_t* v, uint64_t n) {
    __m256i lo = _mm256_set1_epi32(v[0]), hi = lo;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        lo = _mm256_min_epi32(lo, x);
        hi = _mm256_max_epi32(hi, x);
    }
    alignas(32) int32_t a[8], b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), hi);
    dodb_minmax32 r{a[0], b[0]};
    for (int k = 1; k < 8; ++k) {
        r.min = std::min(r.min, a[k]);
        r.max = std::max(r.max, b[k]);
    }
    for (; i < n; ++i) {
        r.min = std::min(r.min, v[i]);
        r.max = std::max(r.max, v[i]);
    }
    return r;
}

bool Have512() { return g_dodb_cpu.avx512 && g_dodb_cpu.avx512bw; }

std::atomic<uint32_t> g_failAllocations{0};

void* ScratchAlloc(uint64_t bytes) {
    uint32_t f = g_failAllocations.load();
    while (f > 0) {
        if (g_failAllocations.compare_exchange_weak(f, f - 1)) return nullptr;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void ScratchFree(void* p, uint64_t bytes) {
    if (p) munmap(p, bytes);
}

template <typename K, typename U>
int64_t RadixSort(const K* keys, uint32_t* rows, uint64_t count, int descending) {
    if (count < 2) return 0;
    const uint64_t bytes = (count * 4 + 4095) & ~uint64_t(4095);
    uint32_t* scratch = static_cast<uint32_t*>(ScratchAlloc(bytes));
    if (descending) std::reverse(rows, rows + count);
    constexpr U kSign = U(1) << (sizeof(U) * 8 - 1);
    if (!scratch) {
        // no scratch: a stable in-place sort instead, so the caller still gets sorted rows
        std::stable_sort(rows, rows + count, [&](uint32_t a, uint32_t b) {
            return (U(keys[a]) ^ kSign) < (U(keys[b]) ^ kSign);
        });
    } else {
        uint32_t* from = rows;
        uint32_t* to = scratch;
        for (unsigned pass = 0; pass < sizeof(U); ++pass) {
            uint64_t hist[256] = {};
            const unsigned shift = 8 * pass;
            for (uint64_t i = 0; i < count; ++i) ++hist[((U(keys[from[i]]) ^ kSign) >> shift) & 0xFF];
            uint64_t sum = 0;
            for (auto& h : hist) {
                const uint64_t c = h;
                h = sum;
                sum += c;
            }
            for (uint64_t i = 0; i < count; ++i) to[hist[((U(keys[from[i]]) ^ kSign) >> shift) & 0xFF]++] = from[i];
            std::swap(from, to);
        }
        ScratchFree(scratch, bytes);
    }
    if (descending) std::reverse(rows, rows + count);
    return 0;
}

struct Entry64 {
    uint64_t key;
    uint32_t row;
    bool operator<(const Entry64& o) const { return key != o.key ? key < o.key : row < o.row; }
};

template <typename E>
void SiftDown(E* h, uint64_t k, uint64_t i) {
    for (;;) {
        uint64_t l = 2 * i + 1, big = i;
        if (l < k && h[big] < h[l]) big = l;
        if (l + 1 < k && h[big] < h[l + 1]) big = l + 1;
        if (big == i) return;
        std::swap(h[i], h[big]);
        i = big;
    }
}

template <typename K, typename U>
void TopRows(const K* keys, uint32_t* rows, uint64_t count, int descending, uint64_t k) {
    if (k == 0) return;
    if (k >= count) {
        RadixSort<K, U>(keys, rows, count, descending);
        return;
    }
    const uint64_t bytes = (k * sizeof(Entry64) + 4095) & ~uint64_t(4095);
    Entry64* heap = static_cast<Entry64*>(ScratchAlloc(bytes));
    if (!heap) {
        RadixSort<K, U>(keys, rows, count, descending);
        return;
    }
    constexpr U kSign = U(1) << (sizeof(U) * 8 - 1);
    auto entry = [&](uint32_t row) {
        const U key = descending ? (U(keys[row]) ^ (kSign - 1)) : (U(keys[row]) ^ kSign);
        return Entry64{uint64_t(key), row};
    };
    for (uint64_t i = 0; i < k; ++i) heap[i] = entry(rows[i]);
    for (uint64_t i = k / 2; i-- > 0;) SiftDown(heap, k, i);
    for (uint64_t i = k; i < count; ++i) {
        const Entry64 e = entry(rows[i]);
        if (e < heap[0]) {
            heap[0] = e;
            SiftDown(heap, k, 0);
        }
    }
    for (uint64_t end = k; end > 1; --end) {
        std::swap(heap[0], heap[end - 1]);
        SiftDown(heap, end - 1, 0);
    }
    for (uint64_t i = 0; i < k; ++i) rows[i] = heap[i].row;
    ScratchFree(heap, bytes);
}

}  // namespace

extern "C" {

int64_t dodb_sum_i8(const int8_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_8(v, n, true) : SumScalar(v, 0, n); }
int64_t dodb_sum_u8(const uint8_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_8(v, n, false) : SumScalar(v, 0, n); }
int64_t dodb_sum_i16(const int16_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_16(v, n, true) : SumScalar(v, 0, n); }
int64_t dodb_sum_u16(const uint16_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_16(v, n, false) : SumScalar(v, 0, n); }
int64_t dodb_sum_i32(const int32_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_32(v, n, true) : SumScalar(v, 0, n); }
int64_t dodb_sum_u32(const uint32_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_32(v, n, false) : SumScalar(v, 0, n); }
int64_t dodb_sum_i64(const int64_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? SumAvx2_64(v, n) : SumScalar(v, 0, n); }
int32_t dodb_min_i32(const int32_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? MinMaxAvx2(v, n, false) : MinMaxScalar(v, n, false); }
int32_t dodb_max_i32(const int32_t* v, uint64_t n) { return g_dodb_cpu.avx2 ? MinMaxAvx2(v, n, true) : MinMaxScalar(v, n, true); }

int64_t dodb_sum_i8_avx512(const int8_t* v, uint64_t n) { return Have512() ? SumAvx512_small(v, n, 1, true) : dodb_sum_i8(v, n); }
int64_t dodb_sum_u8_avx512(const uint8_t* v, uint64_t n) { return Have512() ? SumAvx512_small(v, n, 1, false) : dodb_sum_u8(v, n); }
int64_t dodb_sum_i16_avx512(const int16_t* v, uint64_t n) { return Have512() ? SumAvx512_small(v, n, 2, true) : dodb_sum_i16(v, n); }
int64_t dodb_sum_u16_avx512(const uint16_t* v, uint64_t n) { return Have512() ? SumAvx512_small(v, n, 2, false) : dodb_sum_u16(v, n); }
int64_t dodb_sum_i32_avx512(const int32_t* v, uint64_t n) { return Have512() ? SumAvx512_32(v, n, true) : dodb_sum_i32(v, n); }
int64_t dodb_sum_u32_avx512(const uint32_t* v, uint64_t n) { return Have512() ? SumAvx512_32(v, n, false) : dodb_sum_u32(v, n); }
int64_t dodb_sum_i64_avx512(const int64_t* v, uint64_t n) { return Have512() ? SumAvx512_64(v, n) : dodb_sum_i64(v, n); }
int32_t dodb_min_i32_avx512(const int32_t* v, uint64_t n) { return Have512() ? MinMaxAvx512(v, n, false) : dodb_min_i32(v, n); }
int32_t dodb_max_i32_avx512(const int32_t* v, uint64_t n) { return Have512() ? MinMaxAvx512(v, n, true) : dodb_max_i32(v, n); }

uint64_t dodb_bitmap_count(const uint8_t* bitmap, uint64_t n) { return dodb_bitmap_popcount(bitmap, n); }

uint64_t dodb_bitmap_to_rows(const uint8_t* bm, uint64_t n, uint32_t* rows) {
    uint64_t out = 0;
    uint64_t r = 0;
    if (Have512()) {
        out = RowsAvx512(bm, n, rows, &r);
    } else {
        for (; r + 64 <= n; r += 64) {
            uint64_t w;
            std::memcpy(&w, bm + r / 8, 8);
            while (w) {
                rows[out++] = uint32_t(r + uint64_t(__builtin_ctzll(w)));
                w &= w - 1;
            }
        }
    }
    for (; r < n; ++r)
        if (dodb_bit_get(bm, r)) rows[out++] = uint32_t(r);
    return out;
}

uint64_t dodb_gather_u32(const uint32_t* values, const uint32_t* rows, uint64_t count, uint32_t* out) {
    for (uint64_t i = 0; i < count; ++i) out[i] = values[rows[i]];
    return count;
}

dodb_minmax32 dodb_minmax_i32(const int32_t* v, uint64_t n) {
    if (n == 0) return {0x7FFFFFFF, int32_t(0x80000000u)};
    if (n == 1) return {v[0], v[0]};
    if (g_dodb_cpu.avx2) return MinMaxBothAvx2(v, n);
    dodb_minmax32 r{v[0], v[0]};
    for (uint64_t i = 1; i < n; ++i) {
        r.min = std::min(r.min, v[i]);
        r.max = std::max(r.max, v[i]);
    }
    return r;
}

void dodb_group_dense(const int32_t* keys, const int32_t* values, uint64_t count, int32_t base,
                      dodb_dense_group* groups) {
    for (uint64_t i = 0; i < count; ++i) {
        dodb_dense_group& g = groups[int64_t(keys[i]) - int64_t(base)];
        g.count += 1;
        if (values) {
            const int64_t v = values[i];
            g.sum += v;
            if (g.count == 1) {
                g.min = g.max = v;
            } else {
                g.min = std::min(g.min, v);
                g.max = std::max(g.max, v);
            }
        }
    }
}

int64_t dodb_group_hashed(const int32_t* keys, const int32_t* values, uint64_t count, dodb_hashed_group* table,
                          uint32_t mask) {
    const uint64_t entries = uint64_t(mask) + 1;
    const unsigned shift = 32u - unsigned(__builtin_ctzll(entries));
    const bool prefetch = entries * sizeof(dodb_hashed_group) > 262144;
    auto slotOf = [&](int32_t key) {
        const uint32_t h = uint32_t(key) * 0x9E3779B9u;
        return (shift >= 32 ? 0u : (h >> shift)) & mask;
    };
    int64_t created = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (prefetch && i + 16 < count) __builtin_prefetch(&table[slotOf(keys[i + 16])]);
        const uint32_t key = uint32_t(keys[i]);
        uint32_t slot = slotOf(keys[i]);
        uint64_t probes = 0;
        while (table[slot].used && table[slot].key != key) {
            slot = (slot + 1) & mask;
            if (++probes >= entries) return DODB_E_GROUP_FIT;  // full: no room for a new key
        }
        dodb_hashed_group& g = table[slot];
        if (!g.used) {
            g.key = key;
            g.used = 1;
            g.count = 1;
            if (values) g.sum = g.min = g.max = values[i];
            ++created;
        } else {
            g.count += 1;
            if (values) {
                const int64_t v = values[i];
                g.sum += v;
                g.min = std::min(g.min, v);
                g.max = std::max(g.max, v);
            }
        }
    }
    return created;
}

int64_t dodb_sort_rows_i32(const int32_t* keys, uint32_t* rows, uint64_t count, int descending) {
    return RadixSort<int32_t, uint32_t>(keys, rows, count, descending);
}
int64_t dodb_sort_rows_i64(const int64_t* keys, uint32_t* rows, uint64_t count, int descending) {
    return RadixSort<int64_t, uint64_t>(keys, rows, count, descending);
}
void dodb_top_rows_i32(const int32_t* keys, uint32_t* rows, uint64_t count, int descending, uint64_t k) {
    TopRows<int32_t, uint32_t>(keys, rows, count, descending, k);
}
void dodb_top_rows_i64(const int64_t* keys, uint32_t* rows, uint64_t count, int descending, uint64_t k) {
    TopRows<int64_t, uint64_t>(keys, rows, count, descending, k);
}
void dodb_sort_fail_allocations(uint32_t count) { g_failAllocations.store(count); }

}  // extern "C"
