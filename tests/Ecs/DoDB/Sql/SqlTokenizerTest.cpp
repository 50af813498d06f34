// Tokenizer: keyword table, vector types, numbers (decimal conversion checked against bit
// patterns computed by an independent script), strings, the token limit, skipped bytes,
// and literal values cross-checked with SQLite where both must round exactly.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSql.h"

namespace {

struct Tokens {
    std::vector<dodb_token> t = std::vector<dodb_token>(kDoDbMaxTokens);
    int64_t count = 0;
    std::string text;
    int64_t Run(const std::string& s) {
        text = s;
        dodb_sql_set_last_error(0);
        count = dodb_sql_tokenize(text.data(), text.size(), t.data());
        return count;
    }
    std::string Text(int i) const {
        const dodb_token& k = t[size_t(i)];
        if (k.value && (k.kind == DODB_TOK_STRING || k.kind == DODB_TOK_QUOTED_IDENT))
            return std::string(reinterpret_cast<const char*>(uintptr_t(k.value)), k.length);
        return text.substr(k.start, k.length);
    }
};

TEST(DoDbSqlTokenizer, KeywordTableHasItsHundredEntries) {
    int n = 0;
    while (DoDbSqlKeywordTable[n].word) {
        const auto& e = DoDbSqlKeywordTable[n];
        EXPECT_EQ(std::strlen(e.word), e.length) << e.word;
        ++n;
    }
    EXPECT_EQ(n, 100);
    // every word tokenizes to its number in any case
    Tokens tk;
    for (int i = 0; i < n; ++i) {
        std::string lower = DoDbSqlKeywordTable[i].word;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(tk.Run(lower), 2) << lower;
        EXPECT_EQ(tk.t[0].kind, DoDbSqlKeywordTable[i].number) << lower;
    }
    int composites = 0;
    while (DoDbSqlCompositeTypeTable[composites].word) ++composites;
    EXPECT_EQ(composites, 12);
}

TEST(DoDbSqlTokenizer, SimpleSelectAndSynonyms) {
    Tokens tk;
    ASSERT_EQ(tk.Run("select * from t"), 5);
    EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_KW_SELECT));
    EXPECT_EQ(tk.t[1].kind, uint32_t(DODB_TOK_STAR));
    EXPECT_EQ(tk.t[2].kind, uint32_t(DODB_KW_FROM));
    EXPECT_EQ(tk.t[3].kind, uint32_t(DODB_TOK_IDENT));
    EXPECT_EQ(tk.t[4].kind, uint32_t(DODB_TOK_END));
    EXPECT_EQ(tk.t[4].start, 15u);
    struct { const char* word; uint32_t kind; } cases[] = {
        {"Int8", 40}, {"int8", 40}, {"TINYINT", 40}, {"INTEGER", 25}, {"INT", 25},
        {"smallint", 41}, {"Boolean", 29}, {"zerosize", 52},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(tk.Run(c.word), 2);
        EXPECT_EQ(tk.t[0].kind, c.kind) << c.word;
    }
    // skipped bytes between tokens
    ASSERT_EQ(tk.Run("select#* from t"), 5);
    EXPECT_EQ(tk.t[1].kind, uint32_t(DODB_TOK_STAR));
    ASSERT_EQ(tk.Run("select %[]{}:^|~`\\ * from t"), 5);
}

// A byte of 0x80 or above outside quotes is refused where it stands: skipping it would
// make «ét» the name «t». Inside strings and quoted names it is kept.
TEST(DoDbSqlTokenizer, BytesAboveAsciiOnlyInQuotes) {
    struct { const char* text; int64_t count; int64_t position; } cases[] = {
        {"CREATE TABLE \xC3\xA9t (a INT)", -1, 13},
        {"SELECT a\x80 FROM t", -1, 8},
        {"SELECT * FROM t WHERE \xFF", -1, 22},
        {"SELECT '\xC3\xA9t' FROM t", 5, -1},
        {"SELECT \"\xC3\xA9t\" FROM t", 5, -1},
    };
    Tokens tk;
    for (const auto& c : cases) {
        dodb_sql_set_error_position(-1);
        EXPECT_EQ(tk.Run(c.text), c.count) << c.text;
        if (c.count >= 0) continue;
        EXPECT_EQ(dodb_sql_last_error(), -5) << c.text;
        EXPECT_EQ(dodb_sql_error_position(), c.position) << c.text;
        EXPECT_NE(std::string(dodb_sql_error_message()).find("offset " + std::to_string(c.position)), std::string::npos)
            << dodb_sql_error_message();
    }
}

// Statements run on several threads at once, each with its own context: one thread's
// refusal, its offset and its message never show up in another's.
TEST(DoDbSqlTokenizer, RefusalsStayOnTheirThread) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([k, &wrong] {
            Tokens tk;
            const std::string bad = std::string(size_t(k) + 7, 'a') + "\xC3\xA9";
            for (int i = 0; i < 2000; ++i) {
                const bool refuse = (i + k) % 2 == 0;
                const int64_t n = tk.Run(refuse ? bad : "SELECT a FROM t");
                if (refuse) {
                    if (n != -1 || dodb_sql_last_error() != -5 || dodb_sql_error_position() != k + 7 ||
                        std::string(dodb_sql_error_message()).find("offset " + std::to_string(k + 7)) ==
                            std::string::npos)
                        ++wrong;
                } else if (n != 5 || dodb_sql_error_message()[0] != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DoDbSqlTokenizer, VectorTypes) {
    Tokens tk;
    struct { const char* word; bool vector; uint32_t kind, lanes, composite; } cases[] = {
        {"f32x4", true, 8, 4, 0},   {"F32X4", true, 8, 4, 0},   {"i8x64", true, 0, 64, 0},
        {"U16x2", true, 5, 2, 0},   {"f64x1", true, 9, 1, 0},   {"u64x16", true, 7, 16, 0},
        {"vec3", true, 8, 3, 2},    {"Quaternion", true, 8, 4, 4}, {"MAT3", true, 8, 9, 12},
        {"F32x65", false, 0, 0, 0}, {"F32x0", false, 0, 0, 0},  {"F16x4", false, 0, 0, 0},
        {"INT8x4", false, 0, 0, 0}, {"x4", false, 0, 0, 0},     {"f32x", false, 0, 0, 0},
        {"f32x100", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(tk.Run(c.word), 2) << c.word;
        if (!c.vector) {
            EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_IDENT)) << c.word;
            EXPECT_EQ(tk.t[0].value, 0u);
            continue;
        }
        ASSERT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_VECTOR_TYPE)) << c.word;
        EXPECT_EQ(dodb_vector_kind(tk.t[0].value), c.kind) << c.word;
        EXPECT_EQ(dodb_vector_lanes(tk.t[0].value), c.lanes) << c.word;
        EXPECT_EQ(dodb_vector_composite(tk.t[0].value), c.composite) << c.word;
    }
}

TEST(DoDbSqlTokenizer, SignedIntegersAndOverflow) {
    Tokens tk;
    ASSERT_EQ(tk.Run("x-1"), 3);
    EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_IDENT));
    EXPECT_EQ(tk.t[1].kind, uint32_t(DODB_TOK_INTEGER));
    EXPECT_EQ(int64_t(tk.t[1].value), -1);
    EXPECT_EQ(tk.t[1].flags, 1u);
    EXPECT_EQ(tk.t[1].start, 1u);
    ASSERT_EQ(tk.Run("x - 1"), 4);
    EXPECT_EQ(tk.t[1].kind, uint32_t(DODB_TOK_MINUS));
    EXPECT_EQ(tk.t[2].value, 1u);
    EXPECT_EQ(tk.t[2].flags, 0u);
    ASSERT_EQ(tk.Run("18446744073709551616"), 2);
    EXPECT_EQ(tk.t[0].flags, 2u);
    EXPECT_EQ(tk.t[0].value, 0u);
    ASSERT_EQ(tk.Run("18446744073709551615"), 2);
    EXPECT_EQ(tk.t[0].flags, 0u);
    EXPECT_EQ(tk.t[0].value, ~uint64_t(0));
    ASSERT_EQ(tk.Run("-9223372036854775808"), 2);
    EXPECT_EQ(int64_t(tk.t[0].value), INT64_MIN);
    EXPECT_EQ(tk.t[0].flags, 1u);
}

TEST(DoDbSqlTokenizer, DecimalsFollowTheirConversion) {
    // Correctly rounded bits (from a separate script's float()); the range test keeps -20.
    const uint64_t kRange = ~uint64_t(0);
    struct { const char* text; uint64_t bits; } cases[] = {
        {"1.5", 0x3FF8000000000000}, {"0.1", 0x3FB999999999999A}, {"-2.5", 0xC004000000000000},
        {"3.14159", 0x400921F9F01B866E}, {"1e10", 0x4202A05F20000000}, {"1e22", 0x4480F0CF064DD592},
        {"1e23", 0x44B52D02C7E14AF6}, {"2.2250738585072014e-308", 0x0010000000000000},
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF}, {"1.8e308", kRange}, {"4.9e-324", 0x0000000000000001},
        {"2e-324", kRange}, {"1e-400", kRange}, {"123456789012345678901234567890.5", 0x45F8EE90FF6C373E},
        {"0.000001", 0x3EB0C6F7A0B5ED8D}, {"1e-5", 0x3EE4F8B588E368F1}, {"6.02214076e23", 0x44DFE185CA57C517},
        {"-0.0", 0x8000000000000000}, {"0.0", 0x0000000000000000}, {"1.", 0x3FF0000000000000},
        {"12345678901234567890123e-3", 0x43E56A95319D63E1}, {"9.999999999999999e307", 0x7FE1CCF385EBC89F},
        {"1e308", 0x7FE1CCF385EBC8A0}, {"1e-342", kRange}, {"5e-343", kRange}, {"1e999", kRange},
        // digits past the nineteenth still decide the rounding: exact halfway, and just past it
        {"1.00000000000000011102230246251565404236316680908203125", 0x3FF0000000000000},
        {"1.00000000000000011102230246251565404236316680908203126", 0x3FF0000000000001},
        {"117293.71428571429", 0x40FCA2DB6DB6DB6E}, {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
        {"2.4703282292062328e-324", 0x0000000000000001}, {"8.98846567431158e307", 0x7FE0000000000000},
        {"7.0e-10", 0x3E080D43DE9CC603}, {"0.3", 0x3FD3333333333333},
    };
    Tokens tk;
    for (const auto& c : cases) {
        const int64_t n = tk.Run(c.text);
        if (c.bits == kRange) {
            EXPECT_EQ(n, -1) << c.text;
            EXPECT_EQ(dodb_sql_last_error(), -20) << c.text;
            continue;
        }
        ASSERT_EQ(n, 2) << c.text;
        EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_DECIMAL)) << c.text;
        EXPECT_EQ(tk.t[0].value, c.bits) << c.text;
        EXPECT_EQ(tk.t[0].flags, c.text[0] == '-' ? 1u : 0u) << c.text;
    }
}

TEST(DoDbSqlTokenizer, MalformedExponentsAndSecondDot) {
    Tokens tk;
    for (const char* bad : {"1e", "1e+", "2.5E-", "select 1e from t"}) {
        EXPECT_EQ(tk.Run(bad), -1) << bad;
        EXPECT_EQ(dodb_sql_last_error(), -5) << bad;
    }
    ASSERT_EQ(tk.Run("1.5.2"), 4);
    EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_DECIMAL));
    EXPECT_EQ(tk.t[0].value, 0x3FF8000000000000u);
    EXPECT_EQ(tk.t[1].kind, uint32_t(DODB_TOK_DOT));
    EXPECT_EQ(tk.t[2].kind, uint32_t(DODB_TOK_INTEGER));
    EXPECT_EQ(tk.t[2].value, 2u);
}

TEST(DoDbSqlTokenizer, StringsAndQuotedIdentifiers) {
    Tokens tk;
    ASSERT_EQ(tk.Run("'it''s'"), 2);
    EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_STRING));
    EXPECT_EQ(tk.t[0].length, 4u);
    EXPECT_NE(tk.t[0].value, 0u);
    EXPECT_EQ(tk.Text(0), "it's");
    ASSERT_EQ(tk.Run("x = 'abc'"), 4);
    EXPECT_EQ(tk.t[2].value, 0u);
    EXPECT_EQ(tk.t[2].start, 5u);
    EXPECT_EQ(tk.t[2].length, 3u);
    ASSERT_EQ(tk.Run("''"), 2);
    EXPECT_EQ(tk.t[0].length, 0u);
    ASSERT_EQ(tk.Run("\"My \"\"Col\"\"\""), 2);
    EXPECT_EQ(tk.t[0].kind, uint32_t(DODB_TOK_QUOTED_IDENT));
    EXPECT_EQ(tk.t[0].start, 0u);
    EXPECT_EQ(tk.Text(0), "My \"Col\"");
    EXPECT_EQ(tk.Run("'open"), -1);
    EXPECT_EQ(dodb_sql_last_error(), -5);
    for (const char* bad : {"\"\"", "\"open", "a ! b"}) {
        EXPECT_EQ(tk.Run(bad), -1) << bad;
        EXPECT_EQ(dodb_sql_last_error(), 0) << bad;
    }
    // a copy beyond the pool fails with -5
    std::string big = "'" + std::string(70000, 'a') + "'''";
    EXPECT_EQ(tk.Run(big), -1);
    EXPECT_EQ(dodb_sql_last_error(), -5);
}

TEST(DoDbSqlTokenizer, Operators) {
    Tokens tk;
    ASSERT_EQ(tk.Run("= <> != < <= > >= ( ) , * ; . & ? + - /"), 19);
    const uint32_t kinds[] = {80, 81, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 116, 133, 135, 136, 137, 0};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(tk.t[size_t(i)].kind, kinds[i]) << i;
    EXPECT_EQ(tk.t[1].start, 3u);  // two-character operators sit at their second byte
}

TEST(DoDbSqlTokenizer, TokenLimit) {
    Tokens tk;
    std::string ok(4095, ',');
    EXPECT_EQ(tk.Run(ok), 4096);
    EXPECT_EQ(tk.Run(ok + ","), -1);
    EXPECT_EQ(dodb_sql_last_error(), -36);
}

// Literals with at most 15 significant digits and a small exponent are rounded exactly
// by both, so they must agree with SQLite bit for bit; so must 64-bit integers.
TEST(DoDbSqlTokenizer, LiteralsAgreeWithSqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::mt19937_64 rng(7);
    Tokens tk;
    for (int i = 0; i < 3000; ++i) {
        std::string lit;
        const bool integer = i % 3 == 0;
        if (integer) {
            lit = std::to_string(int64_t(rng()));
        } else {
            const int digits = 1 + int(rng() % 15);
            std::string m;
            for (int d = 0; d < digits; ++d) m += char((d == 0 ? 49 : 48) + rng() % (d == 0 ? 9 : 10));
            const int point = int(rng() % (digits + 1));
            lit = m.substr(0, size_t(point)) + "." + m.substr(size_t(point));
            if (point == 0) lit = "0" + lit;
            const int e = int(rng() % 23) - 11;
            lit += "e" + std::to_string(e);
            if (rng() & 1) lit = "-" + lit;
        }
        ASSERT_EQ(tk.Run(lit), 2) << lit;
        sqlite3_stmt* st = nullptr;
        const std::string q = "SELECT " + lit;
        ASSERT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK) << lit;
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        if (integer) {
            EXPECT_EQ(int64_t(tk.t[0].value), sqlite3_column_int64(st, 0)) << lit;
        } else {
            double d = sqlite3_column_double(st, 0);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            EXPECT_EQ(tk.t[0].value, bits) << lit;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

}  // namespace
