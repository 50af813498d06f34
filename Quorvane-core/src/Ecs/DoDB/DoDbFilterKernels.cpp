// Compare-with-constant kernels into selection bitmaps, their zone-map page-skipping form,
// the 64-bit mask filters and the bitmap population count.
// GCC 12's AVX-512 headers trip its own uninitialised-value warnings in inlined code.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstring>

#include "Ecs/DoDB/DoDbKernels.h"

namespace {

int NormalCode(int code) { return (code == 0 || (code >= 2 && code <= 5)) ? code : 1; }

template <typename T>
inline bool Match(T v, T c, int code) {
    switch (code) {
        case 0: return v == c;
        case 2: return v < c;
        case 3: return v <= c;
        case 4: return v > c;
        case 5: return v >= c;
        default: return !(v == c);  // NaN on either side matches <>
    }
}

inline void PutBit(uint8_t* bitmap, uint64_t r, bool on) {
    // single bits go through a 32-bit access, so the bitmap carries 3 spare bytes
    uint32_t w;
    std::memcpy(&w, bitmap + (r >> 3), 4);
    const uint32_t bit = 1u << (r & 7);
    w = on ? (w | bit) : (w & ~bit);
    std::memcpy(bitmap + (r >> 3), &w, 4);
}

template <typename T>
uint32_t ScalarRows(const T* v, uint64_t from, uint64_t n, T c, int code, uint8_t* bitmap) {
    uint32_t count = 0;
    for (uint64_t r = from; r < n; ++r) {
        const bool m = Match(v[r], c, code);
        PutBit(bitmap, r, m);
        count += m;
    }
    return count;
}

template <typename T>
T ConstantAs(uint64_t c) {
    T t;
    std::memcpy(&t, &c, sizeof(T));  // low bytes on little-endian: the low bits
    return t;
}

uint32_t ScalarKernel(uint32_t kind, const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    code = NormalCode(code);
    switch (kind) {
        case DODB_INT8: return ScalarRows(static_cast<const int8_t*>(values), 0, n, ConstantAs<int8_t>(c), code, bm);
        case DODB_UINT8: return ScalarRows(static_cast<const uint8_t*>(values), 0, n, ConstantAs<uint8_t>(c), code, bm);
        case DODB_INT16: return ScalarRows(static_cast<const int16_t*>(values), 0, n, ConstantAs<int16_t>(c), code, bm);
        case DODB_UINT16:
            return ScalarRows(static_cast<const uint16_t*>(values), 0, n, ConstantAs<uint16_t>(c), code, bm);
        case DODB_INT: return ScalarRows(static_cast<const int32_t*>(values), 0, n, ConstantAs<int32_t>(c), code, bm);
        case DODB_UINT32:
            return ScalarRows(static_cast<const uint32_t*>(values), 0, n, ConstantAs<uint32_t>(c), code, bm);
        case DODB_BIGINT:
        case DODB_TIMESTAMP:
            return ScalarRows(static_cast<const int64_t*>(values), 0, n, ConstantAs<int64_t>(c), code, bm);
        case DODB_UINT64:
            return ScalarRows(static_cast<const uint64_t*>(values), 0, n, ConstantAs<uint64_t>(c), code, bm);
        case DODB_FLOAT: return ScalarRows(static_cast<const float*>(values), 0, n, ConstantAs<float>(c), code, bm);
        case DODB_DOUBLE: return ScalarRows(static_cast<const double*>(values), 0, n, ConstantAs<double>(c), code, bm);
        default: return 0;
    }
}

// ---------------------------------------------------------------------------------------
// 256-bit forms. Integer compares build = and > masks and combine them by code.

#define AVX2 __attribute__((target("avx2,popcnt")))

AVX2 inline __m256i Combine(__m256i gt, __m256i eq, int code) {
    const __m256i ones = _mm256_set1_epi32(-1);
    switch (code) {
        case 0: return eq;
        case 2: return _mm256_xor_si256(_mm256_or_si256(gt, eq), ones);
        case 3: return _mm256_xor_si256(gt, ones);
        case 4: return gt;
        case 5: return _mm256_or_si256(gt, eq);
        default: return _mm256_xor_si256(eq, ones);
    }
}

// 8-bit: 32 rows per step; unsigned by flipping the top bit.
AVX2 uint32_t Avx2I8(const int8_t* v, uint64_t n, int8_t c, int code, uint8_t* bm, bool isUnsigned) {
    const __m256i flip = _mm256_set1_epi8(isUnsigned ? int8_t(-128) : 0);
    const __m256i k = _mm256_xor_si256(_mm256_set1_epi8(c), flip);
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 32 <= n; r += 32) {
        const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + r)), flip);
        const uint32_t m = uint32_t(_mm256_movemask_epi8(Combine(_mm256_cmpgt_epi8(x, k), _mm256_cmpeq_epi8(x, k), code)));
        std::memcpy(bm + r / 8, &m, 4);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    if (isUnsigned)
        return count + ScalarRows(reinterpret_cast<const uint8_t*>(v), r, n, uint8_t(c), code, bm);
    return count + ScalarRows(v, r, n, c, code, bm);
}

// 16-bit: widened to 32-bit lanes, 8 rows per step.
AVX2 uint32_t Avx2I16(const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm, bool isUnsigned) {
    const int32_t wide = isUnsigned ? int32_t(uint16_t(c)) : int32_t(int16_t(c));
    const __m256i k = _mm256_set1_epi32(wide);
    const uint8_t* base = static_cast<const uint8_t*>(values);
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 8 <= n; r += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2 * r));
        const __m256i x = isUnsigned ? _mm256_cvtepu16_epi32(h) : _mm256_cvtepi16_epi32(h);
        const uint32_t m = uint32_t(
            _mm256_movemask_ps(_mm256_castsi256_ps(Combine(_mm256_cmpgt_epi32(x, k), _mm256_cmpeq_epi32(x, k), code))));
        bm[r / 8] = uint8_t(m);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    if (isUnsigned)
        return count + ScalarRows(static_cast<const uint16_t*>(values), r, n, uint16_t(c), code, bm);
    return count + ScalarRows(static_cast<const int16_t*>(values), r, n, int16_t(c), code, bm);
}

// 32-bit: four vectors, 32 rows per step.
AVX2 uint32_t Avx2I32(const int32_t* v, uint64_t n, int32_t c, int code, uint8_t* bm, bool isUnsigned) {
    const __m256i flip = _mm256_set1_epi32(isUnsigned ? int32_t(0x80000000u) : 0);
    const __m256i k = _mm256_xor_si256(_mm256_set1_epi32(c), flip);
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 32 <= n; r += 32) {
        uint32_t m = 0;
        for (int q = 0; q < 4; ++q) {
            const __m256i x =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + r + 8 * q)), flip);
            const __m256i s = Combine(_mm256_cmpgt_epi32(x, k), _mm256_cmpeq_epi32(x, k), code);
            m |= uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(s))) << (8 * q);
        }
        std::memcpy(bm + r / 8, &m, 4);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    if (isUnsigned)
        return count + ScalarRows(reinterpret_cast<const uint32_t*>(v), r, n, uint32_t(c), code, bm);
    return count + ScalarRows(v, r, n, c, code, bm);
}

// 64-bit: two vectors, 8 rows per step.
AVX2 uint32_t Avx2I64(const int64_t* v, uint64_t n, int64_t c, int code, uint8_t* bm, bool isUnsigned) {
    const __m256i flip = _mm256_set1_epi64x(isUnsigned ? int64_t(0x8000000000000000ull) : 0);
    const __m256i k = _mm256_xor_si256(_mm256_set1_epi64x(c), flip);
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 8 <= n; r += 8) {
        uint32_t m = 0;
        for (int q = 0; q < 2; ++q) {
            const __m256i x =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + r + 4 * q)), flip);
            const __m256i s = Combine(_mm256_cmpgt_epi64(x, k), _mm256_cmpeq_epi64(x, k), code);
            m |= uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(s))) << (4 * q);
        }
        bm[r / 8] = uint8_t(m);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    if (isUnsigned)
        return count + ScalarRows(reinterpret_cast<const uint64_t*>(v), r, n, uint64_t(c), code, bm);
    return count + ScalarRows(v, r, n, c, code, bm);
}

template <int P>
AVX2 uint32_t Avx2F32Loop(const float* v, uint64_t n, float c, uint8_t* bm, uint64_t* end) {
    const __m256 k = _mm256_set1_ps(c);
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 8 <= n; r += 8) {
        const uint32_t m = uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(v + r), k, P)));
        bm[r / 8] = uint8_t(m);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    *end = r;
    return count;
}
template <int P>
AVX2 uint32_t Avx2F64Loop(const double* v, uint64_t n, double c, uint8_t* bm, uint64_t* end) {
    const __m256d k = _mm256_set1_pd(c);
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 8 <= n; r += 8) {
        const uint32_t m = uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(v + r), k, P))) |
                           (uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(v + r + 4), k, P))) << 4);
        bm[r / 8] = uint8_t(m);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    *end = r;
    return count;
}

uint32_t Avx2Float(const float* v, uint64_t n, float c, int code, uint8_t* bm) {
    uint64_t r = 0;
    uint32_t count;
    switch (code) {
        case 0: count = Avx2F32Loop<_CMP_EQ_OQ>(v, n, c, bm, &r); break;
        case 2: count = Avx2F32Loop<_CMP_LT_OQ>(v, n, c, bm, &r); break;
        case 3: count = Avx2F32Loop<_CMP_LE_OQ>(v, n, c, bm, &r); break;
        case 4: count = Avx2F32Loop<_CMP_GT_OQ>(v, n, c, bm, &r); break;
        case 5: count = Avx2F32Loop<_CMP_GE_OQ>(v, n, c, bm, &r); break;
        default: count = Avx2F32Loop<_CMP_NEQ_UQ>(v, n, c, bm, &r); break;
    }
    return count + ScalarRows(v, r, n, c, code, bm);
}
uint32_t Avx2Double(const double* v, uint64_t n, double c, int code, uint8_t* bm) {
    uint64_t r = 0;
    uint32_t count;
    switch (code) {
        case 0: count = Avx2F64Loop<_CMP_EQ_OQ>(v, n, c, bm, &r); break;
        case 2: count = Avx2F64Loop<_CMP_LT_OQ>(v, n, c, bm, &r); break;
        case 3: count = Avx2F64Loop<_CMP_LE_OQ>(v, n, c, bm, &r); break;
        case 4: count = Avx2F64Loop<_CMP_GT_OQ>(v, n, c, bm, &r); break;
        case 5: count = Avx2F64Loop<_CMP_GE_OQ>(v, n, c, bm, &r); break;
        default: count = Avx2F64Loop<_CMP_NEQ_UQ>(v, n, c, bm, &r); break;
    }
    return count + ScalarRows(v, r, n, c, code, bm);
}

// ---------------------------------------------------------------------------------------
// 512-bit forms: compares in the element's own width into mask registers.

#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,popcnt")))

constexpr int IntPredicate(int code) {
    return code == 0 ? _MM_CMPINT_EQ : code == 2 ? _MM_CMPINT_LT : code == 3 ? _MM_CMPINT_LE
         : code == 4 ? _MM_CMPINT_NLE : code == 5 ? _MM_CMPINT_NLT : _MM_CMPINT_NE;
}
constexpr int FloatPredicate(int code) {
    return code == 0 ? _CMP_EQ_OQ : code == 2 ? _CMP_LT_OQ : code == 3 ? _CMP_LE_OQ
         : code == 4 ? _CMP_GT_OQ : code == 5 ? _CMP_GE_OQ : _CMP_NEQ_UQ;
}

template <int Code>
AVX512 uint32_t Avx512Loop(uint32_t kind, const void* values, uint64_t n, uint64_t c, uint8_t* bm, uint64_t* end) {
    constexpr int P = IntPredicate(Code);
    constexpr int F = FloatPredicate(Code);
    const uint8_t* base = static_cast<const uint8_t*>(values);
    uint32_t count = 0;
    uint64_t r = 0;
    switch (kind) {
        case DODB_INT8:
        case DODB_UINT8: {
            const __m512i k = _mm512_set1_epi8(int8_t(c));
            for (; r + 64 <= n; r += 64) {
                const __m512i x = _mm512_loadu_si512(base + r);
                const uint64_t m = kind == DODB_INT8 ? _mm512_cmp_epi8_mask(x, k, P) : _mm512_cmp_epu8_mask(x, k, P);
                std::memcpy(bm + r / 8, &m, 8);
                count += uint32_t(_mm_popcnt_u64(m));
            }
            break;
        }
        case DODB_INT16:
        case DODB_UINT16: {
            const __m512i k = _mm512_set1_epi16(int16_t(c));
            for (; r + 32 <= n; r += 32) {
                const __m512i x = _mm512_loadu_si512(base + 2 * r);
                const uint32_t m = kind == DODB_INT16 ? _mm512_cmp_epi16_mask(x, k, P) : _mm512_cmp_epu16_mask(x, k, P);
                std::memcpy(bm + r / 8, &m, 4);
                count += uint32_t(_mm_popcnt_u32(m));
            }
            break;
        }
        case DODB_INT:
        case DODB_UINT32: {
            const __m512i k = _mm512_set1_epi32(int32_t(c));
            for (; r + 16 <= n; r += 16) {
                const __m512i x = _mm512_loadu_si512(base + 4 * r);
                const uint16_t m = kind == DODB_INT ? _mm512_cmp_epi32_mask(x, k, P) : _mm512_cmp_epu32_mask(x, k, P);
                std::memcpy(bm + r / 8, &m, 2);
                count += uint32_t(_mm_popcnt_u32(m));
            }
            break;
        }
        case DODB_BIGINT:
        case DODB_TIMESTAMP:
        case DODB_UINT64: {
            const __m512i k = _mm512_set1_epi64(int64_t(c));
            const bool sgn = kind != DODB_UINT64;
            for (; r + 16 <= n; r += 16) {
                const __m512i x0 = _mm512_loadu_si512(base + 8 * r);
                const __m512i x1 = _mm512_loadu_si512(base + 8 * r + 64);
                const uint32_t m0 = sgn ? _mm512_cmp_epi64_mask(x0, k, P) : _mm512_cmp_epu64_mask(x0, k, P);
                const uint32_t m1 = sgn ? _mm512_cmp_epi64_mask(x1, k, P) : _mm512_cmp_epu64_mask(x1, k, P);
                const uint16_t m = uint16_t(m0 | (m1 << 8));
                std::memcpy(bm + r / 8, &m, 2);
                count += uint32_t(_mm_popcnt_u32(m));
            }
            break;
        }
        case DODB_FLOAT: {
            const __m512 k = _mm512_set1_ps(ConstantAs<float>(c));
            for (; r + 16 <= n; r += 16) {
                const uint16_t m = _mm512_cmp_ps_mask(_mm512_loadu_ps(base + 4 * r), k, F);
                std::memcpy(bm + r / 8, &m, 2);
                count += uint32_t(_mm_popcnt_u32(m));
            }
            break;
        }
        case DODB_DOUBLE: {
            const __m512d k = _mm512_set1_pd(ConstantAs<double>(c));
            for (; r + 8 <= n; r += 8) {
                const uint8_t m = _mm512_cmp_pd_mask(_mm512_loadu_pd(base + 8 * r), k, F);
                bm[r / 8] = m;
                count += uint32_t(_mm_popcnt_u32(m));
            }
            break;
        }
        default: break;
    }
    *end = r;
    return count;
}

template <typename T>
uint32_t TailAs(const void* values, uint64_t from, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    return ScalarRows(static_cast<const T*>(values), from, n, ConstantAs<T>(c), code, bm);
}
uint32_t Tail(uint32_t kind, const void* v, uint64_t from, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    switch (kind) {
        case DODB_INT8: return TailAs<int8_t>(v, from, n, c, code, bm);
        case DODB_UINT8: return TailAs<uint8_t>(v, from, n, c, code, bm);
        case DODB_INT16: return TailAs<int16_t>(v, from, n, c, code, bm);
        case DODB_UINT16: return TailAs<uint16_t>(v, from, n, c, code, bm);
        case DODB_INT: return TailAs<int32_t>(v, from, n, c, code, bm);
        case DODB_UINT32: return TailAs<uint32_t>(v, from, n, c, code, bm);
        case DODB_BIGINT: case DODB_TIMESTAMP: return TailAs<int64_t>(v, from, n, c, code, bm);
        case DODB_UINT64: return TailAs<uint64_t>(v, from, n, c, code, bm);
        case DODB_FLOAT: return TailAs<float>(v, from, n, c, code, bm);
        case DODB_DOUBLE: return TailAs<double>(v, from, n, c, code, bm);
        default: return 0;
    }
}

bool KernelKind(uint32_t kind) { return kind <= DODB_DOUBLE || kind == DODB_TIMESTAMP; }

template <bool Equal>
uint32_t MaskScalar(const uint64_t* v, uint64_t from, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    uint32_t count = 0;
    for (uint64_t r = from; r < n; ++r) {
        const bool m = ((v[r] & mask) == value) == Equal;
        PutBit(bm, r, m);
        count += m;
    }
    return count;
}

template <bool Equal>
AVX2 uint32_t MaskAvx2(const uint64_t* v, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    const __m256i mk = _mm256_set1_epi64x(int64_t(mask));
    const __m256i vk = _mm256_set1_epi64x(int64_t(value));
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 8 <= n; r += 8) {
        const __m256i a = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + r)), mk), vk);
        const __m256i b =
            _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + r + 4)), mk), vk);
        uint32_t m = uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(a))) |
                     (uint32_t(_mm256_movemask_pd(_mm256_castsi256_pd(b))) << 4);
        if (!Equal) m ^= 0xFFu;
        bm[r / 8] = uint8_t(m);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    return count + MaskScalar<Equal>(v, r, n, value, bm, mask);
}

template <bool Equal>
AVX512 uint32_t MaskAvx512(const uint64_t* v, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    const __m512i mk = _mm512_set1_epi64(int64_t(mask));
    const __m512i vk = _mm512_set1_epi64(int64_t(value));
    constexpr int P = Equal ? _MM_CMPINT_EQ : _MM_CMPINT_NE;
    uint32_t count = 0;
    uint64_t r = 0;
    for (; r + 16 <= n; r += 16) {
        const uint32_t a = _mm512_cmp_epi64_mask(_mm512_and_si512(_mm512_loadu_si512(v + r), mk), vk, P);
        const uint32_t b = _mm512_cmp_epi64_mask(_mm512_and_si512(_mm512_loadu_si512(v + r + 8), mk), vk, P);
        const uint16_t m = uint16_t(a | (b << 8));
        std::memcpy(bm + r / 8, &m, 2);
        count += uint32_t(_mm_popcnt_u32(m));
    }
    return count + MaskScalar<Equal>(v, r, n, value, bm, mask);
}

bool Have512() { return g_dodb_cpu.avx512 && g_dodb_cpu.avx512bw; }

}  // namespace

extern "C" {

uint32_t dodb_cmp_kernel_scalar(uint32_t kind, const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    if (n == 0 || !KernelKind(kind)) return 0;
    return ScalarKernel(kind, values, n, c, code, bm);
}

uint32_t dodb_cmp_kernel_avx2(uint32_t kind, const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    if (n == 0 || !KernelKind(kind)) return 0;
    if (!g_dodb_cpu.avx2) return ScalarKernel(kind, values, n, c, code, bm);
    code = NormalCode(code);
    switch (kind) {
        case DODB_INT8: return Avx2I8(static_cast<const int8_t*>(values), n, int8_t(c), code, bm, false);
        case DODB_UINT8: return Avx2I8(static_cast<const int8_t*>(values), n, int8_t(c), code, bm, true);
        case DODB_INT16: return Avx2I16(values, n, c, code, bm, false);
        case DODB_UINT16: return Avx2I16(values, n, c, code, bm, true);
        case DODB_INT: return Avx2I32(static_cast<const int32_t*>(values), n, int32_t(c), code, bm, false);
        case DODB_UINT32: return Avx2I32(static_cast<const int32_t*>(values), n, int32_t(c), code, bm, true);
        case DODB_BIGINT:
        case DODB_TIMESTAMP: return Avx2I64(static_cast<const int64_t*>(values), n, int64_t(c), code, bm, false);
        case DODB_UINT64: return Avx2I64(static_cast<const int64_t*>(values), n, int64_t(c), code, bm, true);
        case DODB_FLOAT: return Avx2Float(static_cast<const float*>(values), n, ConstantAs<float>(c), code, bm);
        case DODB_DOUBLE: return Avx2Double(static_cast<const double*>(values), n, ConstantAs<double>(c), code, bm);
        default: return 0;
    }
}

uint32_t dodb_cmp_kernel_avx512(uint32_t kind, const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    if (n == 0 || !KernelKind(kind)) return 0;
    if (!Have512()) return dodb_cmp_kernel_avx2(kind, values, n, c, code, bm);
    code = NormalCode(code);
    uint64_t r = 0;
    uint32_t count;
    switch (code) {
        case 0: count = Avx512Loop<0>(kind, values, n, c, bm, &r); break;
        case 2: count = Avx512Loop<2>(kind, values, n, c, bm, &r); break;
        case 3: count = Avx512Loop<3>(kind, values, n, c, bm, &r); break;
        case 4: count = Avx512Loop<4>(kind, values, n, c, bm, &r); break;
        case 5: count = Avx512Loop<5>(kind, values, n, c, bm, &r); break;
        default: count = Avx512Loop<1>(kind, values, n, c, bm, &r); break;
    }
    return count + Tail(kind, values, r, n, c, code, bm);
}

uint32_t dodb_cmp_kernel(uint32_t kind, const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm) {
    if (Have512()) return dodb_cmp_kernel_avx512(kind, values, n, c, code, bm);
    return dodb_cmp_kernel_avx2(kind, values, n, c, code, bm);
}

uint32_t dodb_cmp_zoned(uint32_t kind, const void* values, uint64_t n, uint64_t c, int code, uint8_t* bm,
                        const dodb_zone_entry* zone) {
    if (kind != DODB_INT && kind != DODB_UINT8 && kind != DODB_UINT16 && kind != DODB_UINT32 && kind != DODB_UINT64)
        return dodb_cmp_kernel(kind, values, n, c, code, bm);
    if (!zone) return dodb_cmp_kernel(kind, values, n, c, code, bm);
    code = NormalCode(code);
    const uint32_t width = dodb_kind_width(kind);
    const bool isSigned = kind == DODB_INT;
    // the constant in the element's width, widened for comparing against the zone entry
    uint64_t uc = 0;
    int64_t sc = 0;
    switch (kind) {
        case DODB_INT: sc = int32_t(c); break;
        case DODB_UINT8: uc = uint8_t(c); break;
        case DODB_UINT16: uc = uint16_t(c); break;
        case DODB_UINT32: uc = uint32_t(c); break;
        default: uc = c; break;
    }
    uint32_t total = 0;
    uint64_t skipped = 0;
    const uint64_t pages = (n + kDoDbPageRows - 1) / kDoDbPageRows;
    for (uint64_t p = 0; p < pages; ++p) {
        const uint64_t first = p * kDoDbPageRows;
        const uint64_t rows = (n - first) < kDoDbPageRows ? (n - first) : kDoDbPageRows;
        bool skip;
        if (isSigned) {
            const int64_t lo = int64_t(zone[p].min), hi = int64_t(zone[p].max);
            switch (code) {
                case 0: skip = sc < lo || sc > hi; break;
                case 4: skip = hi <= sc; break;
                case 5: skip = hi < sc; break;
                case 2: skip = lo >= sc; break;
                case 3: skip = lo > sc; break;
                default: skip = false; break;
            }
        } else {
            const uint64_t lo = zone[p].min, hi = zone[p].max;
            switch (code) {
                case 0: skip = uc < lo || uc > hi; break;
                case 4: skip = hi <= uc; break;
                case 5: skip = hi < uc; break;
                case 2: skip = lo >= uc; break;
                case 3: skip = lo > uc; break;
                default: skip = lo == hi && lo == uc; break;
            }
        }
        uint8_t* pageBits = bm + first / 8;
        if (skip) {
            std::memset(pageBits, 0, rows / 8);
            if (rows % 8) pageBits[rows / 8] = uint8_t(pageBits[rows / 8] & ~((1u << (rows % 8)) - 1));
            ++skipped;
            continue;
        }
        dodb_zone_stats_add(0, 1);
        total += dodb_cmp_kernel(kind, static_cast<const uint8_t*>(values) + first * width, rows, c, code, pageBits);
    }
    dodb_zone_stats_add(skipped, 0);
    return total;
}

uint32_t dodb_mask_filter_eq_avx2(const uint64_t* v, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    if (!g_dodb_cpu.avx2) return MaskScalar<true>(v, 0, n, value, bm, mask);
    return MaskAvx2<true>(v, n, value, bm, mask);
}
uint32_t dodb_mask_filter_ne_avx2(const uint64_t* v, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    if (!g_dodb_cpu.avx2) return MaskScalar<false>(v, 0, n, value, bm, mask);
    return MaskAvx2<false>(v, n, value, bm, mask);
}
uint32_t dodb_mask_filter_eq_avx512(const uint64_t* v, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    if (!g_dodb_cpu.avx512) return dodb_mask_filter_eq_avx2(v, n, value, bm, mask);
    return MaskAvx512<true>(v, n, value, bm, mask);
}
uint32_t dodb_mask_filter_ne_avx512(const uint64_t* v, uint64_t n, uint64_t value, uint8_t* bm, uint64_t mask) {
    if (!g_dodb_cpu.avx512) return dodb_mask_filter_ne_avx2(v, n, value, bm, mask);
    return MaskAvx512<false>(v, n, value, bm, mask);
}

uint64_t dodb_bitmap_popcount(const uint8_t* bitmap, uint64_t n) {
    const uint64_t words = (n + 63) / 64;
    uint64_t count = 0;
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, bitmap + 8 * i, 8);
        count += uint64_t(__builtin_popcountll(w));
    }
    return count;
}

}  // extern "C"
