// Text cells (32 bytes: u16 length, up to 22 bytes inline, else a pointer at byte 24 to
// a block of the cell arena) and the kernels that test a whole text column against a
// pattern into a selection bitmap. Inline texts are compared with 16-byte vector compares
// under a length mask prepared once per call; long texts byte by byte.
#include <cstring>
#include <immintrin.h>

#include "Ecs/DoDB/DoDbCore.h"
#include "Host/AsciiText.h"

namespace {

uint16_t CellLength(const uint8_t* cell) {
    uint16_t n;
    std::memcpy(&n, cell, 2);
    return n;
}

const uint8_t* CellPointer(const uint8_t* cell) {
    const uint8_t* p;
    std::memcpy(&p, cell + 24, 8);
    return p;
}

const uint8_t* CellText(const uint8_t* cell, uint32_t len) {
    return len <= kDoDbTextInline ? cell + 2 : CellPointer(cell);
}

enum Mode { kEq, kPrefix, kSuffix, kContains };

struct Pattern {
    const uint8_t* bytes;
    uint32_t length;
    __m128i first;  // first 16 bytes (zero padded)
    __m128i last;   // last 16 bytes for lengths 17..22
    uint32_t mask;  // movemask bits that must match for lengths up to 16
};

Pattern Prepare(const void* pattern, uint32_t length) {
    Pattern p{};
    p.bytes = static_cast<const uint8_t*>(pattern);
    p.length = length;
    alignas(16) uint8_t buf[16] = {};
    if (length <= 16) {
        if (length) std::memcpy(buf, p.bytes, length);
        p.first = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
        p.mask = length == 16 ? 0xFFFFu : ((1u << length) - 1u);
    } else if (length <= kDoDbTextInline) {
        p.first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.bytes));
        p.last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.bytes + length - 16));
        p.mask = 0xFFFFu;
    }
    return p;
}

// Text of an inline cell at offset o equals the pattern; `buf` holds the cell's 32 bytes
// followed by 16 zero bytes so every 16-byte load stays inside it.
inline bool MatchAt(const uint8_t* buf, uint32_t o, const Pattern& p) {
    const uint8_t* at = buf + 2 + o;
    if (p.length <= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        uint32_t m = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, p.first)));
        return (m & p.mask) == p.mask;
    }
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + p.length - 16));
    return _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, p.first), _mm_cmpeq_epi8(b, p.last))) == 0xFFFF;
}

bool ScalarMatch(const uint8_t* text, uint32_t len, const Pattern& p, Mode mode) {
    uint32_t L = p.length;
    switch (mode) {
    case kEq: return len == L && (L == 0 || std::memcmp(text, p.bytes, L) == 0);
    case kPrefix: return len >= L && (L == 0 || std::memcmp(text, p.bytes, L) == 0);
    case kSuffix: return len >= L && (L == 0 || std::memcmp(text + len - L, p.bytes, L) == 0);
    case kContains:
        if (L == 0) return true;
        if (len < L) return false;
        for (uint32_t o = 0; o + L <= len; ++o)
            if (text[o] == p.bytes[0] && std::memcmp(text + o, p.bytes, L) == 0) return true;
        return false;
    }
    return false;
}

bool VectorMatch(const uint8_t* cell, const Pattern& p, Mode mode) {
    uint32_t len = CellLength(cell);
    uint32_t L = p.length;
    if (len > kDoDbTextInline) return ScalarMatch(CellPointer(cell), len, p, mode);
    if (L == 0) return mode == kEq ? len == 0 : true;
    if (L > len) return false;
    if (mode == kEq && len != L) return false;
    alignas(16) uint8_t buf[48];
    _mm_store_si128(reinterpret_cast<__m128i*>(buf), _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell)));
    _mm_store_si128(reinterpret_cast<__m128i*>(buf + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell + 16)));
    _mm_store_si128(reinterpret_cast<__m128i*>(buf + 32), _mm_setzero_si128());
    switch (mode) {
    case kEq:
    case kPrefix: return MatchAt(buf, 0, p);
    case kSuffix: return MatchAt(buf, len - L, p);
    case kContains:
        for (uint32_t o = 0; o + L <= len; ++o)
            if (MatchAt(buf, o, p)) return true;
        return false;
    }
    return false;
}

uint64_t RunKernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* sel, Mode mode,
                   bool invert) {
    if (!sel) return 0;
    if (n && (!cells || (length && !pattern))) return 0;
    auto* c = static_cast<const uint8_t*>(cells);
    Pattern p = Prepare(pattern, length);
    // The vector form needs only SSE2, which every x86-64 has; the forced "no vector"
    // level takes the byte path so both stay tested.
    bool vector = dodb_cpu_level() > 0;
    uint64_t count = 0;
    uint8_t acc = 0;
    for (uint64_t r = 0; r < n; ++r) {
        const uint8_t* cell = c + r * 32;
        bool m;
        if (vector && length <= kDoDbTextInline) {
            m = VectorMatch(cell, p, mode);
        } else {
            uint32_t len = CellLength(cell);
            m = ScalarMatch(CellText(cell, len), len, p, mode);
        }
        if (invert) m = !m;
        count += m;
        acc = uint8_t(acc | (uint8_t(m) << (r & 7)));
        if ((r & 7) == 7) {
            sel[r >> 3] = acc;
            acc = 0;
        }
    }
    if (n & 7) sel[n >> 3] = acc;
    return count;
}

inline uint8_t Lower(uint8_t c) {
    return uint8_t(Oskeldar::Quorvane::AsciiLower(char(c)));
}

bool CiEqual(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

extern "C" {

int dodb_text_cell_set(void* cellv, const void* bytes, uint32_t length, dodb_arena* arena) {
    auto* cell = static_cast<uint8_t*>(cellv);
    if (!cell || length > 0xFFFFu || (length && !bytes)) return -1;
    uint16_t len16 = uint16_t(length);
    if (length <= kDoDbTextInline) {
        std::memcpy(cell, &len16, 2);
        if (length) std::memmove(cell + 2, bytes, length);
        std::memset(cell + 24, 0, 8);
        return 0;
    }
    void* block = dodb_arena_alloc(arena, length, 8);
    if (!block) return -1;
    std::memcpy(block, bytes, length);
    std::memcpy(cell, &len16, 2);
    std::memcpy(cell + 24, &block, 8);
    return 0;
}

const uint8_t* dodb_text_cell_bytes(const void* cellv, uint32_t* length) {
    auto* cell = static_cast<const uint8_t*>(cellv);
    uint32_t len = CellLength(cell);
    if (length) *length = len;
    return CellText(cell, len);
}

uint32_t dodb_text_cell_length(const void* cell) {
    return CellLength(static_cast<const uint8_t*>(cell));
}

void dodb_text_cell_clear(void* cell) {
    std::memset(cell, 0, 32);
}

int dodb_text_cell_copy(void* dst, const void* src, dodb_arena* arena) {
    uint32_t len = 0;
    const uint8_t* text = dodb_text_cell_bytes(src, &len);
    if (dst == src) return 0;
    return dodb_text_cell_set(dst, text, len, arena);
}

void dodb_text_cell_release(void* cellv, dodb_arena* arena) {
    auto* cell = static_cast<uint8_t*>(cellv);
    uint32_t len = CellLength(cell);
    if (len <= kDoDbTextInline || !arena) return;
    void* block = const_cast<uint8_t*>(CellPointer(cell));
    if (block) dodb_arena_free(arena, block, len);
}

int dodb_text_cell_equals(const void* cell, const void* bytes, uint32_t length) {
    uint32_t len = 0;
    const uint8_t* text = dodb_text_cell_bytes(cell, &len);
    if (len != length) return 0;
    return length == 0 || std::memcmp(text, bytes, length) == 0 ? 1 : 0;
}

uint64_t dodb_text_eq_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* sel) {
    return RunKernel(cells, n, pattern, length, sel, kEq, false);
}
uint64_t dodb_text_ne_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* sel) {
    return RunKernel(cells, n, pattern, length, sel, kEq, true);
}
uint64_t dodb_text_prefix_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* sel) {
    return RunKernel(cells, n, pattern, length, sel, kPrefix, false);
}
uint64_t dodb_text_suffix_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length, uint8_t* sel) {
    return RunKernel(cells, n, pattern, length, sel, kSuffix, false);
}
uint64_t dodb_text_contains_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t length,
                                   uint8_t* sel) {
    return RunKernel(cells, n, pattern, length, sel, kContains, false);
}

bool dodb_text_ci_equal(const void* a, const void* b, uint32_t length) {
    return CiEqual(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), length);
}

uint64_t dodb_text_ci_kernel(const void* cells, uint64_t n, const void* pattern, uint32_t L, uint8_t* sel, int mode) {
    if (!sel) return 0;
    if (n && (!cells || (L && !pattern))) return 0;
    auto* c = static_cast<const uint8_t*>(cells);
    auto* p = static_cast<const uint8_t*>(pattern);
    uint64_t count = 0;
    uint8_t acc = 0;
    for (uint64_t r = 0; r < n; ++r) {
        uint32_t len = 0;
        const uint8_t* t = dodb_text_cell_bytes(c + r * 32, &len);
        bool m = false;
        if (L == 0) {
            m = true;
        } else if (len >= L) {
            if (mode == 0) m = CiEqual(t, p, L);
            else if (mode == 1) m = CiEqual(t + len - L, p, L);
            else
                for (uint32_t o = 0; o + L <= len && !m; ++o) m = CiEqual(t + o, p, L);
        }
        count += m;
        acc = uint8_t(acc | (uint8_t(m) << (r & 7)));
        if ((r & 7) == 7) {
            sel[r >> 3] = acc;
            acc = 0;
        }
    }
    if (n & 7) sel[n >> 3] = acc;
    return count;
}

}  // extern "C"
