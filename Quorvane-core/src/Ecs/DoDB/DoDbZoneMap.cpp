// Zone maps (per 4,096-row page the smallest and largest value of an INT, UINT8, UINT16
// or UINT64 column) and the fused SUM/MIN/MAX of an INT column over the rows where a
// filter INT column compares with a constant, skipping pages the zone map rules out.
// Each aggregate has an AVX2 (8 rows a step) and an AVX-512 (16 rows a step) body and a
// scalar form for processors without AVX2; all give identical results.
// GCC 12 reports the deliberately undefined upper halves inside the AVX-512 extract and
// widen intrinsics as uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <climits>
#include <cstring>
#include <immintrin.h>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Platform/DoDbSys.h"

namespace {

uint64_t g_zoneMapPagesSkipped = 0;
uint64_t g_pagesScanned = 0;

bool ZoneMapSignedKind(uint32_t kind) {
    return kind != DODB_UINT64;
}

int64_t ReadValue(const dodb_column* c, uint64_t r) {
    switch (c->kind) {
    case DODB_INT: {
        int32_t v;
        std::memcpy(&v, c->data + r * 4, 4);
        return v;
    }
    case DODB_UINT8: return c->data[r];
    case DODB_UINT16: {
        uint16_t v;
        std::memcpy(&v, c->data + r * 2, 2);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, c->data + r * 8, 8);
        return v;
    }
    }
}

dodb_zone_entry AllValues(uint32_t kind) {
    if (ZoneMapSignedKind(kind)) return dodb_zone_entry{uint64_t(INT64_MIN), uint64_t(INT64_MAX), 0, 0};
    return dodb_zone_entry{0, UINT64_MAX, 0, 0};
}

void Widen(dodb_zone_entry& e, uint32_t kind, int64_t v) {
    if (ZoneMapSignedKind(kind)) {
        if (v < int64_t(e.min)) e.min = uint64_t(v);
        if (v > int64_t(e.max)) e.max = uint64_t(v);
    } else {
        if (uint64_t(v) < e.min) e.min = uint64_t(v);
        if (uint64_t(v) > e.max) e.max = uint64_t(v);
    }
}

bool Compare(int32_t f, int32_t c, int op) {
    switch (op) {
    case 0: return f == c;
    case 1: return f != c;
    case 2: return f < c;
    case 3: return f <= c;
    case 4: return f > c;
    default: return f >= c;
    }
}

bool PageSkipped(const dodb_zone_entry& e, int32_t c, int op) {
    int64_t mn = int64_t(e.min), mx = int64_t(e.max), k = c;
    switch (op) {
    case 0: return k < mn || k > mx;
    case 2: return mn >= k;
    case 3: return mn > k;
    case 4: return mx <= k;
    case 5: return mx < k;
    default: return false;
    }
}

enum Agg { kSum, kMin, kMax };

struct Acc {
    int64_t sum = 0;
    int32_t mn = INT32_MAX;
    int32_t mx = INT32_MIN;
    uint64_t count = 0;
};

void ZoneMapScalarRows(const int32_t* v, const int32_t* f, uint64_t from, uint64_t to, int32_t c, int op, Acc& a) {
    for (uint64_t r = from; r < to; ++r) {
        if (!Compare(f[r], c, op)) continue;
        a.count += 1;
        a.sum += v[r];
        if (v[r] < a.mn) a.mn = v[r];
        if (v[r] > a.mx) a.mx = v[r];
    }
}

__attribute__((target("avx2"))) uint64_t Avx2Rows(const int32_t* v, const int32_t* f, uint64_t from, uint64_t to,
                                                   int32_t c, int op, Agg agg, Acc& a) {
    __m256i cv = _mm256_set1_epi32(c);
    __m256i ones = _mm256_set1_epi32(-1);
    __m256i sumLo = _mm256_setzero_si256(), sumHi = _mm256_setzero_si256();
    __m256i mnv = _mm256_set1_epi32(INT32_MAX), mxv = _mm256_set1_epi32(INT32_MIN);
    uint64_t r = from;
    for (; r + 8 <= to; r += 8) {
        __m256i fv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + r));
        __m256i m;
        switch (op) {
        case 0: m = _mm256_cmpeq_epi32(fv, cv); break;
        case 1: m = _mm256_xor_si256(_mm256_cmpeq_epi32(fv, cv), ones); break;
        case 2: m = _mm256_cmpgt_epi32(cv, fv); break;
        case 3: m = _mm256_xor_si256(_mm256_cmpgt_epi32(fv, cv), ones); break;
        case 4: m = _mm256_cmpgt_epi32(fv, cv); break;
        default: m = _mm256_xor_si256(_mm256_cmpgt_epi32(cv, fv), ones); break;
        }
        a.count += uint64_t(__builtin_popcount(uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(m)))));
        __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + r));
        if (agg == kSum) {
            __m256i x = _mm256_and_si256(vv, m);
            sumLo = _mm256_add_epi64(sumLo, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(x)));
            sumHi = _mm256_add_epi64(sumHi, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1)));
        } else if (agg == kMin) {
            mnv = _mm256_min_epi32(mnv, _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), vv, m));
        } else {
            mxv = _mm256_max_epi32(mxv, _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MIN), vv, m));
        }
    }
    alignas(32) int64_t s[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), _mm256_add_epi64(sumLo, sumHi));
    a.sum += s[0] + s[1] + s[2] + s[3];
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), mnv);
    for (int32_t x : lanes) a.mn = x < a.mn ? x : a.mn;
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), mxv);
    for (int32_t x : lanes) a.mx = x > a.mx ? x : a.mx;
    return r;
}

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) uint64_t Avx512Rows(
    const int32_t* v, const int32_t* f, uint64_t from, uint64_t to, int32_t c, int op, Agg agg, Acc& a) {
    __m512i cv = _mm512_set1_epi32(c);
    __m512i sum = _mm512_setzero_si512();
    __m512i mnv = _mm512_set1_epi32(INT32_MAX), mxv = _mm512_set1_epi32(INT32_MIN);
    uint64_t r = from;
    for (; r + 16 <= to; r += 16) {
        __m512i fv = _mm512_loadu_si512(f + r);
        __mmask16 m;
        switch (op) {
        case 0: m = _mm512_cmp_epi32_mask(fv, cv, _MM_CMPINT_EQ); break;
        case 1: m = _mm512_cmp_epi32_mask(fv, cv, _MM_CMPINT_NE); break;
        case 2: m = _mm512_cmp_epi32_mask(fv, cv, _MM_CMPINT_LT); break;
        case 3: m = _mm512_cmp_epi32_mask(fv, cv, _MM_CMPINT_LE); break;
        case 4: m = _mm512_cmp_epi32_mask(fv, cv, _MM_CMPINT_NLE); break;
        default: m = _mm512_cmp_epi32_mask(fv, cv, _MM_CMPINT_NLT); break;
        }
        a.count += uint64_t(__builtin_popcount(uint32_t(m)));
        __m512i vv = _mm512_loadu_si512(v + r);
        if (agg == kSum) {
            __m512i x = _mm512_maskz_mov_epi32(m, vv);
            sum = _mm512_add_epi64(sum, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(x)));
            sum = _mm512_add_epi64(sum, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(x, 1)));
        } else if (agg == kMin) {
            mnv = _mm512_mask_min_epi32(mnv, m, mnv, vv);
        } else {
            mxv = _mm512_mask_max_epi32(mxv, m, mxv, vv);
        }
    }
    alignas(64) int64_t s[8];
    _mm512_store_si512(s, sum);
    for (int64_t x : s) a.sum += x;
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, mnv);
    for (int32_t x : lanes) a.mn = x < a.mn ? x : a.mn;
    _mm512_store_si512(lanes, mxv);
    for (int32_t x : lanes) a.mx = x > a.mx ? x : a.mx;
    return r;
}

dodb_agg_result Run(Agg agg, const int32_t* v, uint64_t n, int32_t c, int op, const int32_t* f,
                    const dodb_zone_entry* zone, uint64_t zonePages) {
    dodb_agg_result empty{agg == kSum ? 0 : agg == kMin ? int64_t(INT32_MAX) : int64_t(INT32_MIN), 0};
    if (n == 0 || !v || !f) return empty;
    if (op < 0 || op > 5) return empty;
    int level = dodb_cpu_level();
    Acc a;
    uint64_t pages = (n + kDoDbPageRows - 1) / kDoDbPageRows;
    for (uint64_t p = 0; p < pages; ++p) {
        uint64_t from = p * kDoDbPageRows, to = from + kDoDbPageRows < n ? from + kDoDbPageRows : n;
        if (zone && p < zonePages) {
            if (PageSkipped(zone[p], c, op)) {
                ++g_zoneMapPagesSkipped;
                continue;
            }
        }
        if (zone) ++g_pagesScanned;
        uint64_t r = from;
        if (level == 2) r = Avx512Rows(v, f, from, to, c, op, agg, a);
        else if (level == 1) r = Avx2Rows(v, f, from, to, c, op, agg, a);
        ZoneMapScalarRows(v, f, r, to, c, op, a);
    }
    dodb_agg_result out{0, a.count};
    out.value = agg == kSum ? a.sum : agg == kMin ? int64_t(a.mn) : int64_t(a.mx);
    return out;
}

}  // namespace

extern "C" {

bool dodb_zone_kind(uint32_t kind) {
    return kind == DODB_INT || kind == DODB_UINT8 || kind == DODB_UINT16 || kind == DODB_UINT64;
}

void dodb_zone_map_free(dodb_column* c) {
    if (!c) return;
    if (c->zoneMap) dodb_sys_free(c->zoneMap);
    c->zoneMap = nullptr;
    c->zonePages = 0;
    c->zoneBytes = 0;
}

void dodb_zone_map_mark_stale(dodb_column* c) {
    if (c && c->zoneMap && dodb_zone_kind(c->kind)) c->zoneStale = 1;
}

const dodb_zone_entry* dodb_zone_map_current(dodb_column* c, uint64_t rows) {
    if (!c || !c->zoneMap || rows == 0) return nullptr;
    if (c->zoneStale) {
        dodb_zone_map_build(c, rows);
        if (!c->zoneMap) return nullptr;
    }
    const uint64_t pages = (rows + kDoDbPageRows - 1) / kDoDbPageRows;
    return c->zonePages >= pages ? c->zoneMap : nullptr;
}

uint64_t dodb_zone_map_build(dodb_column* c, uint64_t rows) {
    if (!c || !dodb_zone_kind(c->kind) || !c->data || c->codec) return 0;
    dodb_zone_map_free(c);
    c->zoneStale = 0;
    uint64_t pages = (rows + kDoDbPageRows - 1) / kDoDbPageRows;
    if (pages == 0) return 0;
    uint64_t bytes = (pages * sizeof(dodb_zone_entry) + 4095) & ~uint64_t(4095);
    auto* e = static_cast<dodb_zone_entry*>(dodb_sys_alloc(bytes));
    if (!e) return 0;
    bool sgn = ZoneMapSignedKind(c->kind);
    for (uint64_t p = 0; p < pages; ++p) {
        uint64_t from = p * kDoDbPageRows, to = from + kDoDbPageRows < rows ? from + kDoDbPageRows : rows;
        int64_t v0 = ReadValue(c, from);
        dodb_zone_entry z{uint64_t(v0), uint64_t(v0), 0, 0};
        if (sgn) {
            int64_t mn = v0, mx = v0;
            for (uint64_t r = from + 1; r < to; ++r) {
                int64_t v = ReadValue(c, r);
                mn = v < mn ? v : mn;
                mx = v > mx ? v : mx;
            }
            z.min = uint64_t(mn);
            z.max = uint64_t(mx);
        } else {
            for (uint64_t r = from + 1; r < to; ++r) Widen(z, c->kind, ReadValue(c, r));
        }
        e[p] = z;
    }
    c->zoneMap = e;
    c->zonePages = pages;
    c->zoneBytes = bytes;
    return pages;
}

void dodb_zone_map_note_value(dodb_column* c, uint64_t row, int64_t value, uint64_t tableRows) {
    if (!c || !dodb_zone_kind(c->kind) || !c->zoneMap) return;
    uint64_t p = row / kDoDbPageRows;
    if (p < c->zonePages) {
        Widen(c->zoneMap[p], c->kind, value);
        return;
    }
    uint64_t room = c->zoneBytes / sizeof(dodb_zone_entry);
    if (p < room) {
        for (uint64_t q = c->zonePages; q <= p; ++q) c->zoneMap[q] = AllValues(c->kind);
        c->zonePages = p + 1;
        if (row % kDoDbPageRows == 0) c->zoneMap[p] = dodb_zone_entry{uint64_t(value), uint64_t(value), 0, 0};
        return;
    }
    // the value is already stored at `row`, so a rebuild must cover it
    dodb_zone_map_build(c, tableRows > row ? tableRows : row + 1);
}

void dodb_zone_stats_reset(void) {
    g_zoneMapPagesSkipped = 0;
    g_pagesScanned = 0;
}

void dodb_zone_stats_add(uint64_t skipped, uint64_t scanned) {
    g_zoneMapPagesSkipped += skipped;
    g_pagesScanned += scanned;
}

uint64_t dodb_zone_pages_skipped(void) {
    return g_zoneMapPagesSkipped;
}

uint64_t dodb_zone_pages_scanned(void) {
    return g_pagesScanned;
}

dodb_agg_result dodb_filtered_sum_i32(const int32_t* v, uint64_t n, int32_t c, int op, const int32_t* f,
                                      const dodb_zone_entry* zone, uint64_t zonePages) {
    return Run(kSum, v, n, c, op, f, zone, zonePages);
}

dodb_agg_result dodb_filtered_min_i32(const int32_t* v, uint64_t n, int32_t c, int op, const int32_t* f,
                                      const dodb_zone_entry* zone, uint64_t zonePages) {
    return Run(kMin, v, n, c, op, f, zone, zonePages);
}

dodb_agg_result dodb_filtered_max_i32(const int32_t* v, uint64_t n, int32_t c, int op, const int32_t* f,
                                      const dodb_zone_entry* zone, uint64_t zonePages) {
    return Run(kMax, v, n, c, op, f, zone, zonePages);
}

}  // extern "C"
