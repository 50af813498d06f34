// Column DEFAULT values and CHECK ranges: a literal of a statement becomes the column's
// default cell bits (or, for VARCHAR, a text in the catalogue arena); defaults are staged
// per column position while CREATE TABLE builds its table, and written into rows by
// ADD COLUMN's fill.
#include <cstring>
#include <immintrin.h>

#include "Ecs/DoDB/DoDbCore.h"

namespace {

struct Staged {
    uint64_t value;
    uint32_t length;
    uint32_t has;
};
Staged g_stage[kDoDbMaxColumns];

// Largest magnitudes accepted for non-negative / negative values, kinds INT8 .. UINT64.
constexpr uint64_t kPosMax[8] = {127, 32767, 2147483647, 9223372036854775807ull,
                                 255, 65535, 4294967295ull, 18446744073709551615ull};
constexpr uint64_t kNegMax[8] = {128, 32768, 2147483648ull, 9223372036854775808ull, 0, 0, 0, 0};

__attribute__((target("f16c"))) uint16_t HalfF16c(float v) {
    return uint16_t(_cvtss_sh(v, _MM_FROUND_TO_NEAREST_INT));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int Digits(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (!IsDigit(p[i])) return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int StoreInteger(dodb_column* col, int64_t value, bool negative, bool overflow) {
    if (overflow) return DODB_E_DEFAULT;
    uint32_t kind = col->kind;
    if (kind <= DODB_UINT64 || kind == DODB_TIMESTAMP) {
        uint32_t row = kind == DODB_TIMESTAMP ? DODB_BIGINT : kind;
        uint64_t mag = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
        if (mag > (negative ? kNegMax[row] : kPosMax[row])) return DODB_E_DEFAULT;
        if (col->hasCheck && (value < col->checkMin || value > col->checkMax)) return DODB_E_DEFAULT;
    }
    double asDouble = (!negative && uint64_t(value) >= (uint64_t(1) << 63)) ? double(uint64_t(value)) : double(value);
    switch (kind) {
    case DODB_FLOAT: {
        float f = float(asDouble);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        col->defaultValue = bits;
        break;
    }
    case DODB_DOUBLE: {
        uint64_t bits;
        std::memcpy(&bits, &asDouble, 8);
        col->defaultValue = bits;
        break;
    }
    case DODB_FLOAT16:
        if (!g_dodb_cpu.f16c) return DODB_E_DEFAULT;
        col->defaultValue = HalfF16c(float(asDouble));
        break;
    case DODB_VARCHAR:
    case DODB_BLOB:
    case DODB_MAT4:
        return DODB_E_DEFAULT;
    default:
        col->defaultValue = uint64_t(value);
        break;
    }
    col->defaultLength = 0;
    col->flags |= DODB_COL_HAS_DEFAULT;
    return 0;
}

}  // namespace

extern "C" {

uint16_t dodb_float_to_half_rne(float v) {
    return HalfF16c(v);
}

int dodb_parse_timestamp(const char* t, uint64_t n, int64_t* out) {
    if (!t || !out || n < 10) return -1;
    int y = Digits(t, 4), mo = Digits(t + 5, 2), d = Digits(t + 8, 2);
    if (y < 0 || mo < 0 || d < 0 || t[4] != '-' || t[7] != '-') return -1;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return -1;
    int h = 0, mi = 0, s = 0;
    int64_t micros = 0;
    if (n > 10) {
        if ((t[10] != ' ' && t[10] != 'T') || n < 19) return -1;
        h = Digits(t + 11, 2);
        mi = Digits(t + 14, 2);
        s = Digits(t + 17, 2);
        if (h < 0 || mi < 0 || s < 0 || t[13] != ':' || t[16] != ':') return -1;
        if (h > 23 || mi > 59 || s > 60) return -1;
        if (n > 19) {
            if (t[19] != '.' || n < 21) return -1;
            int64_t scale = 100000;
            for (uint64_t i = 20; i < n; ++i) {
                if (!IsDigit(t[i])) return -1;
                if (scale) {
                    micros += (t[i] - '0') * scale;
                    scale /= 10;
                }
            }
        }
    }
    int64_t days = DaysFromCivil(y, mo, d);
    *out = ((days * 86400 + h * 3600 + mi * 60 + s) * 1000000) + micros;
    return 0;
}

int dodb_default_from_literal(dodb_column* col, const dodb_literal* lit) {
    if (!col || !lit) return DODB_E_DEFAULT;
    switch (lit->kind) {
    case DODB_LIT_INTEGER:
        return StoreInteger(col, int64_t(lit->value), (lit->flags & DODB_LIT_NEGATIVE) != 0,
                            (lit->flags & DODB_LIT_OVERFLOW) != 0);
    case DODB_LIT_FLOAT: {
        double d;
        std::memcpy(&d, &lit->value, 8);
        if (col->kind == DODB_DOUBLE) {
            col->defaultValue = lit->value;
        } else if (col->kind == DODB_FLOAT) {
            float f = float(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            col->defaultValue = bits;
        } else if (col->kind == DODB_FLOAT16) {
            if (!g_dodb_cpu.f16c) return DODB_E_DEFAULT;
            col->defaultValue = HalfF16c(float(d));
        } else {
            return DODB_E_DEFAULT;
        }
        col->defaultLength = 0;
        col->flags |= DODB_COL_HAS_DEFAULT;
        return 0;
    }
    case DODB_LIT_STRING:
        if (col->kind == DODB_TIMESTAMP) {
            int64_t v;
            if (dodb_parse_timestamp(lit->text, lit->textLength, &v) != 0) return DODB_E_DEFAULT;
            return StoreInteger(col, v, v < 0, false);
        }
        if (col->kind == DODB_VARCHAR) {
            if (lit->textLength > 255) return DODB_E_DEFAULT;
            if (lit->textLength == 0) {
                col->defaultValue = 0;
                col->defaultLength = 0;
            } else {
                if (!lit->text) return DODB_E_DEFAULT;
                void* block = dodb_arena_alloc(dodb_catalog_arena(), lit->textLength, 8);
                if (!block) return DODB_E_INTERNAL;
                std::memcpy(block, lit->text, lit->textLength);
                col->defaultValue = uint64_t(reinterpret_cast<uintptr_t>(block));
                col->defaultLength = lit->textLength;
            }
            col->flags |= DODB_COL_HAS_DEFAULT;
            return 0;
        }
        return DODB_E_DEFAULT;
    case DODB_LIT_NULL:
        return 0;
    default:
        return DODB_E_DEFAULT;
    }
}

void dodb_default_release(dodb_column* col) {
    if (!col || !(col->flags & DODB_COL_HAS_DEFAULT)) return;
    if (col->kind == DODB_VARCHAR && col->defaultLength && col->defaultValue)
        dodb_arena_free(dodb_catalog_arena(), reinterpret_cast<void*>(uintptr_t(col->defaultValue)),
                        col->defaultLength);
    col->defaultValue = 0;
    col->defaultLength = 0;
    col->flags &= ~uint32_t(DODB_COL_HAS_DEFAULT);
}

void dodb_staged_defaults_clear(void) {
    for (auto& e : g_stage) {
        if (e.has && e.length && e.value)
            dodb_arena_free(dodb_catalog_arena(), reinterpret_cast<void*>(uintptr_t(e.value)), e.length);
        e = Staged{};
    }
}

int dodb_staged_default_set(uint32_t position, const dodb_column* scratch) {
    if (position >= kDoDbMaxColumns || !scratch) return DODB_E_INVALID;
    Staged& e = g_stage[position];
    e.value = scratch->defaultValue;
    e.length = scratch->defaultLength;
    e.has = (scratch->flags & DODB_COL_HAS_DEFAULT) ? 1 : 0;
    return 0;
}

void dodb_staged_defaults_apply(dodb_table* t) {
    if (!t) return;
    for (uint32_t i = 0; i < kDoDbMaxColumns; ++i) {
        Staged& e = g_stage[i];
        if (!e.has) continue;
        if (i < t->columnCount) {
            dodb_column& c = t->columns[i];
            c.defaultValue = e.value;
            c.defaultLength = e.length;
            c.flags |= DODB_COL_HAS_DEFAULT;
            e = Staged{};
        }
    }
    dodb_staged_defaults_clear();
}

int dodb_default_fill(dodb_column* col, uint64_t n) {
    if (!col || !(col->flags & DODB_COL_HAS_DEFAULT) || n == 0 || !col->data) return 0;
    if (col->kind == DODB_VARCHAR) {
        const void* text = reinterpret_cast<const void*>(uintptr_t(col->defaultValue));
        for (uint64_t r = 0; r < n; ++r) {
            uint8_t* cell = col->data + r * 32;
            if (col->defaultLength == 0) {
                std::memset(cell, 0, 32);
            } else if (dodb_text_cell_set(cell, text, col->defaultLength, dodb_cell_arena()) != 0) {
                return DODB_E_INTERNAL;
            }
        }
    } else if (col->width == 0) {
        if (col->defaultValue & 1) dodb_bits_set_range(col->data, 0, n);
        else
            for (uint64_t r = 0; r < n; ++r) dodb_bit_clear(col->data, r);
    } else if (col->width == 1 || col->width == 2 || col->width == 4 || col->width == 8) {
        uint64_t v = col->defaultValue;
        for (uint64_t r = 0; r < n; ++r) std::memcpy(col->data + r * col->width, &v, col->width);
    } else {
        return DODB_E_DEFAULT;
    }
    if (col->validity) {
        std::memset(col->validity, 0xFF, n / 8);
        if (n & 7) col->validity[n / 8] = uint8_t(col->validity[n / 8] | ((1u << (n & 7)) - 1u));
    }
    return 0;
}

// Exact: zeros, subnormals, infinities and NaNs included.
float dodb_half_to_float(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1Fu;
    uint32_t man = h & 0x3FFu;
    uint32_t bits;
    if (exp == 0x1F) {
        bits = sign | 0x7F800000u | (man << 13);
    } else if (exp != 0) {
        bits = sign | ((exp + 112) << 23) | (man << 13);
    } else if (man == 0) {
        bits = sign;
    } else {
        // subnormal: normalise the mantissa
        int e = -1;
        do {
            ++e;
            man <<= 1;
        } while ((man & 0x400u) == 0);
        bits = sign | (uint32_t(112 - e) << 23) | ((man & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // extern "C"
