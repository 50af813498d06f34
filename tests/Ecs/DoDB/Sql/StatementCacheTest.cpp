// The statement cache: normalised keys, the soundness of reusing a tree for another text
// with the same key, and the 512-entry table with its counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"
#include "Ecs/DoDB/Sql/SqlTreeCompare.h"

namespace {

struct Normalised {
    int64_t rc = -1;
    std::string key;
    std::vector<dodb_extracted_literal> literals;
};

Normalised Normalise(const std::string& text, uint64_t capacity = kDoDbStmtKeyMax, uint32_t literalCapacity = 64) {
    Normalised n;
    std::vector<char> out(capacity + 16, '\x7f');
    std::vector<dodb_extracted_literal> lits(literalCapacity + 4, dodb_extracted_literal{0xABABABABu, 0xABu});
    // an exact-size copy of the text, so reads past its end are caught by the sanitizers
    std::vector<char> in(text.begin(), text.end());
    n.rc = dodb_stmt_normalize(in.data(), in.size(), out.data(), capacity, lits.data(), literalCapacity);
    for (uint64_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], '\x7f') << "wrote past the key buffer";
    for (uint32_t i = literalCapacity; i < lits.size(); ++i) EXPECT_EQ(lits[i].value, 0xABABABABu) << "past literals";
    if (n.rc < 0) return n;
    n.key.assign(out.data(), uint64_t(n.rc) >> 8);
    n.literals.assign(lits.begin(), lits.begin() + (n.rc & 0xFF));
    return n;
}

uint64_t StatementCacheBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
dodb_extracted_literal I(int64_t v) { return {uint64_t(v), 0}; }
dodb_extracted_literal D(double v) { return {StatementCacheBits(v), 1}; }

const std::string kP = "\x01";  // integer placeholder
const std::string kQ = "\x02";  // decimal placeholder

struct NormCase {
    std::string text;
    std::string key;
    std::vector<dodb_extracted_literal> literals;
};

TEST(DoDbStmtNormalize, Keys) {
    const std::string s = "SELECT * FROM t WHERE ";
    const std::vector<NormCase> cases = {
        {s + "x = 5", s + "x = " + kP, {I(5)}},
        {s + "x = 17", s + "x = " + kP, {I(17)}},
        {s + "x = -5", s + "x = -" + kP, {I(-5)}},
        {s + "x=-5", s + "x=-" + kP, {I(-5)}},
        {s + "a-1 = b", s + "a-" + kP + " = b", {I(-1)}},
        {s + "x - 1 = b", s + "x - " + kP + " = b", {I(1)}},
        {s + "x = 2.50", s + "x = " + kQ, {D(2.5)}},
        {s + "x = -0.25", s + "x = -" + kQ, {D(-0.25)}},
        {s + "x = 3.", s + "x = " + kQ, {D(3.0)}},
        {s + "x = .5", s + "x = ." + kP, {I(5)}},
        {s + "x = 1e5", s + "x = " + kQ, {D(100000.0)}},
        {s + "x = 2E-3", s + "x = " + kQ, {D(0.002)}},
        {s + "x = 1.5e+2", s + "x = " + kQ, {D(150.0)}},
        {s + "x = 12abc", s + "x = " + kP + "abc", {I(12)}},
        {s + "x1 = 5 AND y_2 = 6", s + "x1 = " + kP + " AND y_2 = " + kP, {I(5), I(6)}},
        {s + "\"col 5\" = 5", s + "\"col 5\" = " + kP, {I(5)}},
        {s + "\"a\"\"7\" = 5", s + "\"a\"\"7\" = " + kP, {I(5)}},
        {s + "name = 'a5''b'", s + "name = 'a5''b'", {}},
        {s + "name = 'x\x01y'", s + "name = 'x\x01y'", {}},
        {s + "x = 1 LIMIT 10", s + "x = " + kP + " LIMIT 10", {I(1)}},
        {s + "x = 1 limit\n10 OFFSET 20", s + "x = " + kP + " limit\n10 OFFSET 20", {I(1)}},
        {s + "x = 1 LIMIT -3", s + "x = " + kP + " LIMIT -3", {I(1)}},
        {s + "(f & 4) = 4", s + "(f & 4) = 4", {I(4)}},
        {s + "(f&4)<>4", s + "(f&4)<>4", {I(4)}},
        {s + "(f & 4) != 4 AND x = 2", s + "(f & 4) != 4 AND x = " + kP, {I(4), I(2)}},
        {s + "(f & 4) > 4", s + "(f & 4) > " + kP, {I(4), I(4)}},
        {s + "(f & 4) <= 4", s + "(f & 4) <= " + kP, {I(4), I(4)}},
        {s + "b = TRUE AND c = false", s + "b = TRUE AND c = false", {I(1), I(0)}},
        {s + "x = 99999999999999999999", s + "x = 99999999999999999999", {I(int64_t(7766279631452241919ull))}},
        {s + "x = -9223372036854775808", s + "x = -" + kP, {I(INT64_MIN)}},
        {s + "m = MAT4(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1.5) AND x = 3",
         s + "m = MAT4(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1.5) AND x = " + kP, {I(3)}},
        {s + "x = 5; 7 TRUE", s + "x = " + kP + "; 7 TRUE", {I(5)}},
        {s + "x = \x01", s + "x =  ", {}},
        {s + "x = #5", s + "x = #" + kP, {I(5)}},
        {"SELECT COUNT(*) FROM t GROUP BY g HAVING COUNT(*) > 3 LIMIT 5",
         "SELECT COUNT(*) FROM t GROUP BY g HAVING COUNT(*) > 3 LIMIT 5", {}},
        {"SELECT a FROM t JOIN u ON t.k = u.k WHERE u.v > 10",
         "SELECT a FROM t JOIN u ON t.k = u.k WHERE u.v > " + kP, {I(10)}},
        {"SELECT * FROM t1 WHERE x2 = 0", "SELECT * FROM t1 WHERE x2 = " + kP, {I(0)}},
    };
    for (const NormCase& c : cases) {
        const Normalised n = Normalise(c.text);
        ASSERT_GE(n.rc, 0) << c.text;
        EXPECT_EQ(n.key, c.key) << c.text;
        ASSERT_EQ(n.literals.size(), c.literals.size()) << c.text;
        for (size_t i = 0; i < c.literals.size(); ++i) {
            EXPECT_EQ(n.literals[i].value, c.literals[i].value) << c.text << " literal " << i;
            EXPECT_EQ(n.literals[i].reserved, c.literals[i].reserved) << c.text << " literal " << i;
        }
    }
}

TEST(DoDbStmtNormalize, Failures) {
    const std::string s = "SELECT * FROM t WHERE x = ";
    EXPECT_EQ(Normalise("").rc, -1);
    EXPECT_EQ(Normalise(s + "1e").rc, -1);         // the tokenizer refuses it too
    EXPECT_EQ(Normalise(s + "1e+ ").rc, -1);
    EXPECT_EQ(Normalise(s + "1e400").rc, -1);      // beyond a double
    EXPECT_EQ(Normalise(s + "0." + std::string(70, '1')).rc, -1);  // too long to read safely
    // Kept numbers are not read: a LIMIT stays in the key verbatim.
    EXPECT_GE(Normalise("SELECT * FROM t LIMIT 1e400").rc, 0);

    std::string many = "SELECT * FROM t WHERE x = 0";
    for (int i = 1; i < 64; ++i) many += " OR x = " + std::to_string(i);
    const Normalised ok = Normalise(many);
    ASSERT_GE(ok.rc, 0);
    EXPECT_EQ(ok.rc & 0xFF, 64);
    EXPECT_EQ(Normalise(many + " OR x = 64").rc, -1);  // 65 literals
    EXPECT_EQ(Normalise(many, kDoDbStmtKeyMax, 63).rc, -1);
    EXPECT_EQ(Normalise(s + "5", kDoDbStmtKeyMax, 0).rc, -1);

    std::string long4096 = "SELECT * FROM t WHERE x = 1 ";
    long4096.resize(4096, ' ');
    EXPECT_GE(Normalise(long4096).rc, 0);
    EXPECT_EQ(Normalise(long4096 + " ").rc, -1);  // 4,097 bytes
    EXPECT_EQ(Normalise(s + "5", 10).rc, -1);     // longer than the output

    char out[8];
    dodb_extracted_literal lit[2];
    EXPECT_EQ(dodb_stmt_normalize(nullptr, 3, out, 8, lit, 2), -1);
    EXPECT_EQ(dodb_stmt_normalize("x", 1, nullptr, 8, lit, 2), -1);
    EXPECT_EQ(dodb_stmt_normalize("x = 1", 5, out, 8, nullptr, 2), -1);  // no room for the literal
    EXPECT_EQ(dodb_stmt_normalize("x = y", 5, out, 8, nullptr, 2), int64_t(5) << 8);
}

TEST(DoDbStmtNormalize, LeavesTheParserErrorStateAlone) {
    dodb_sql_set_last_error(-47);
    EXPECT_GE(Normalise("SELECT * FROM t WHERE x = 2.5").rc, 0);
    EXPECT_EQ(Normalise("SELECT * FROM t WHERE x = 1e999").rc, -1);
    EXPECT_EQ(dodb_sql_last_error(), -47);
    dodb_sql_set_last_error(0);
}

// ---------------------------------------------------------------------------------------
// Reusing a tree: the cached tree with another text's literals bound must be that text's
// own tree.

class StatementCacheParsed {
public:
    StatementCacheParsed() : arena_(dodb_arena_create()), tokens_(kDoDbMaxTokens) {}
    ~StatementCacheParsed() { dodb_arena_destroy(arena_); }
    SqlNode* Parse(const std::string& text) {
        text_.push_back(text);
        const std::string& t = text_.back();
        const int64_t n = dodb_sql_tokenize(t.data(), t.size(), tokens_.data());
        if (n < 0) {
            dodb_sql_take_error();
            return nullptr;
        }
        SqlNode* root = dodb_sql_parse(tokens_.data(), uint64_t(n), t.data(), arena_);
        dodb_sql_take_error();
        return root;
    }
    dodb_arena* Arena() { return arena_; }

private:
    dodb_arena* arena_;
    std::vector<dodb_token> tokens_;
    std::vector<std::string> text_;
};

::testing::AssertionResult SameTree(const SqlNode* x, const SqlNode* y) {
    const std::string d = dodbtest::TreeDifference(x, y);
    if (d.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << d;
}

// What the entry does on a hit: copy the tree cached for `first` and bind `second`'s
// literals. When both texts share a key, that must equal `second`'s own tree.
void ExpectReuseSound(const std::string& first, const std::string& second, bool expectShared) {
    const Normalised a = Normalise(first), b = Normalise(second);
    ASSERT_GE(a.rc, 0) << first;
    ASSERT_GE(b.rc, 0) << second;
    const bool shared = a.key == b.key;
    EXPECT_EQ(shared, expectShared) << first << " | " << second;
    StatementCacheParsed p;
    SqlNode* ta = p.Parse(first);
    ASSERT_NE(ta, nullptr) << first;
    // Copied at once, as the entry does: the tokenizer's string pool is reused.
    int error = 0;
    SqlNode* copy = dodb_tree_copy(ta, p.Arena(), &error);
    ASSERT_EQ(error, 0);
    SqlNode* tb = p.Parse(second);
    ASSERT_NE(tb, nullptr) << second;
    // The entry caches only when the counts agree: they must, or nothing is ever cached.
    EXPECT_EQ(dodb_tree_literal_count(ta), a.literals.size()) << first;
    EXPECT_EQ(dodb_tree_literal_count(tb), b.literals.size()) << second;
    if (!shared) return;
    ASSERT_EQ(a.literals.size(), b.literals.size());
    dodb_tree_bind_literals(copy, b.literals.data(), b.literals.size());
    EXPECT_TRUE(SameTree(copy, tb)) << first << " | " << second;
}

struct Pair {
    std::string first, second;
    bool shared;
};

TEST(DoDbStmtNormalize, NearIdenticalStatementsNeverShareAWrongTree) {
    const std::string s = "SELECT * FROM t WHERE ";
    const std::vector<Pair> pairs = {
        {s + "x = 5", s + "x = 17", true},
        {s + "x = 5 AND y = 2.5", s + "x = 6 AND y = 3.75", true},
        {s + "x = 5", s + "x = -5", false},        // the negative flag of the node
        {s + "x = 5", s + "x = 5.0", false},       // integer and decimal nodes
        {s + "x = 1e5", s + "x = 2e5", true},
        {s + "x = 1e5", s + "x = 1", false},
        {s + "x = -2.5", s + "x = -7.25", true},
        {s + "x > 1 LIMIT 10", s + "x > 1 LIMIT 20", false},
        {s + "x > 1 LIMIT 10", s + "x > 2 LIMIT 10", true},
        {s + "x > 1 OFFSET 3", s + "x > 1 OFFSET 4", false},
        {s + "(f & 4) = 4", s + "(f & 8) = 4", false},
        {s + "(f & 4) = 4", s + "(f & 4) = 8", false},
        {s + "(f & 4) = 4 OFFSET 5", s + "(f & 4) = 4 OFFSET 7", false},
        {s + "(f & 4) = 4 AND x = 1", s + "(f & 4) = 4 AND x = 2", true},
        {s + "b = TRUE OFFSET 3", s + "b = TRUE OFFSET 9", false},
        {s + "b = TRUE", s + "b = FALSE", false},
        {s + "b = TRUE AND x = 1", s + "b = TRUE AND x = 9", true},
        {s + "x = 99999999999999999999", s + "x = 99999999999999999998", false},
        {s + "x = 9223372036854775807", s + "x = 18446744073709551615", true},
        {s + "m = MAT4(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)", s + "m = MAT4(2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)", false},
        {s + "name = 'a'", s + "name = 'b'", false},
        {s + "x = 5 OR (y < 3 AND z >= 4)", s + "x = 6 OR (y < 8 AND z >= 9)", true},
        {s + "x = 1; 5", s + "x = 1; 6", false},
        {s + "x = 1; 5", s + "x = 2; 5", true},
        {"SELECT g, COUNT(*) FROM t WHERE x = 1 GROUP BY g HAVING COUNT(*) > 3",
         "SELECT g, COUNT(*) FROM t WHERE x = 1 GROUP BY g HAVING COUNT(*) > 4", false},
        {"SELECT g, COUNT(*) FROM t WHERE x = 1 GROUP BY g HAVING COUNT(*) > 3",
         "SELECT g, COUNT(*) FROM t WHERE x = 2 GROUP BY g HAVING COUNT(*) > 3", true},
        {"SELECT a.x FROM t a JOIN u b ON a.k = b.k WHERE b.v > 10 AND a.w = 1.5",
         "SELECT a.x FROM t a JOIN u b ON a.k = b.k WHERE b.v > 11 AND a.w = 2.5", true},
        {"SELECT * FROM t WHERE x = 1 ORDER BY y DESC LIMIT 3 OFFSET 2",
         "SELECT * FROM t WHERE x = 4 ORDER BY y DESC LIMIT 3 OFFSET 2", true},
        {"SELECT * FROM t WHERE x = 1 ORDER BY y DESC LIMIT 3 OFFSET 2",
         "SELECT * FROM t WHERE x = 1 ORDER BY y DESC LIMIT 3 OFFSET 1", false},
        {s + "x = ? AND y = 5", s + "x = ? AND y = 6", true},
    };
    for (const Pair& p : pairs) ExpectReuseSound(p.first, p.second, p.shared);
}

// Any text that parses, rewritten from its own key with other numbers, shares the key and
// the tree (with the new literals).
TEST(DoDbStmtNormalize, KeyRewrittenWithOtherNumbersParsesToTheBoundTree) {
    const std::vector<std::string> texts = {
        "SELECT * FROM t WHERE x = 5 AND y = -2.5e3 OR z <> 1",
        "SELECT a, b AS bee FROM t WHERE (f & 12) = 4 AND c = -1 LIMIT 7",
        "SELECT * FROM t WHERE b = TRUE AND x >= 10 ORDER BY x LIMIT 2 OFFSET 1",
        "SELECT COUNT(*), SUM(v) FROM t WHERE k < 100 GROUP BY g, h HAVING SUM(v) >= 5",
        "SELECT * FROM t JOIN u ON t.a = u.a WHERE u.q = 0.125",
        "SELECT * FROM t WHERE name LIKE 'x%' AND n IS NOT NULL AND v = 3",
    };
    for (const std::string& text : texts) {
        const Normalised n = Normalise(text);
        ASSERT_GE(n.rc, 0) << text;
        const std::string variant = dodbtest::RewriteKey(n.key);
        ExpectReuseSound(text, variant, true);
    }
}

// ---------------------------------------------------------------------------------------
// The cache table

const SqlNode* Plan(int i) {
    static SqlNode nodes[1100];
    return &nodes[i];
}

class DoDbStmtCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dodb_store_arenas_ensure(), 0);
        dodb_stmt_cache_set_enabled(1);
        dodb_stmt_cache_clear();
        version_ = dodb_catalogue_get()->version;
        dodb_stmt_cache_stats(&base_);
    }
    void TearDown() override {
        dodb_stmt_cache_set_enabled(1);
        dodb_stmt_cache_clear();
    }
    dodb_stmt_cache_counters Delta() {
        dodb_stmt_cache_counters now;
        dodb_stmt_cache_stats(&now);
        return {now.hits - base_.hits, now.misses - base_.misses, now.evictions - base_.evictions,
                now.insertions - base_.insertions};
    }
    const SqlNode* Look(const std::string& key, uint64_t version) {
        return dodb_stmt_cache_lookup(key.data(), key.size(), version);
    }
    int Put(const std::string& key, uint64_t version, const SqlNode* plan) {
        EXPECT_EQ(dodb_stmt_cache_trylock(), 1);
        const int r = dodb_stmt_cache_put(key.data(), key.size(), version, plan, 0);
        dodb_stmt_cache_unlock();
        return r;
    }
    static std::string Key(int i) { return "SELECT * FROM t WHERE k" + std::to_string(i) + " = \x01"; }
    uint64_t version_ = 0;
    dodb_stmt_cache_counters base_{};
};

TEST(DoDbCrc32, StandardCheckValue) {
    EXPECT_EQ(dodb_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(dodb_crc32("", 0), 0u);
    EXPECT_EQ(dodb_crc32("a", 1), 0xE8B7BE43u);
}

TEST_F(DoDbStmtCache, HitMissAndCounters) {
    EXPECT_EQ(Look(Key(1), version_), nullptr);
    EXPECT_EQ(Put(Key(1), version_, Plan(1)), 1);
    EXPECT_EQ(Put(Key(1), version_, Plan(2)), 0);  // present: unchanged
    EXPECT_EQ(Look(Key(1), version_), Plan(1));
    EXPECT_EQ(Look(Key(1), version_), Plan(1));
    EXPECT_EQ(Look(Key(2), version_), nullptr);
    EXPECT_EQ(dodb_stmt_cache_entries(), 1u);
    const auto d = Delta();
    EXPECT_EQ(d.hits, 2u);
    EXPECT_EQ(d.misses, 2u);
    EXPECT_EQ(d.insertions, 1u);
    EXPECT_EQ(d.evictions, 0u);
}

TEST_F(DoDbStmtCache, KeyCopyOutlivesTheCallersText) {
    std::string key = Key(3);
    EXPECT_EQ(Put(key, version_, Plan(3)), 1);
    const std::string same = key;
    std::fill(key.begin(), key.end(), 'z');
    EXPECT_EQ(Look(same, version_), Plan(3));
    EXPECT_EQ(Look(key, version_), nullptr);
}

TEST_F(DoDbStmtCache, CatalogueVersionChange) {
    EXPECT_EQ(Put(Key(1), version_, Plan(1)), 1);
    EXPECT_EQ(Look(Key(1), version_ + 1), nullptr);  // another version misses
    EXPECT_EQ(Look(Key(1), version_), Plan(1));
    // The first insertion under a new version empties the table.
    EXPECT_EQ(Put(Key(2), version_ + 1, Plan(2)), 1);
    EXPECT_EQ(dodb_stmt_cache_entries(), 1u);
    EXPECT_EQ(Look(Key(1), version_), nullptr);
    EXPECT_EQ(Look(Key(1), version_ + 1), nullptr);
    EXPECT_EQ(Look(Key(2), version_ + 1), Plan(2));
    // Clearing adopts the catalogue's current version again.
    dodb_stmt_cache_clear();
    EXPECT_EQ(dodb_stmt_cache_entries(), 0u);
    EXPECT_EQ(Look(Key(2), version_ + 1), nullptr);
    EXPECT_EQ(Put(Key(2), version_, Plan(2)), 1);
    EXPECT_EQ(Look(Key(2), version_), Plan(2));
}

TEST_F(DoDbStmtCache, EqualCrcDifferentTextIsNoHit) {
    // Forge a second key of the same length and CRC: four chosen bytes steer the
    // register to any value (each table entry's top byte is unique).
    uint32_t table[256], inverse[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
        inverse[c >> 24] = i;
    }
    const std::string a = "SELECT * FROM t WHERE a = 1234";
    std::string b = "SELECT * FROM t WHERE b = ";
    uint32_t reg = ~dodb_crc32(a.data(), a.size());
    uint8_t index[4];
    for (int i = 3; i >= 0; --i) {
        index[i] = uint8_t(inverse[reg >> 24]);
        reg = (reg ^ table[index[i]]) << 8;
    }
    uint32_t cur = 0xFFFFFFFFu;
    for (unsigned char ch : b) cur = table[(cur ^ ch) & 0xFF] ^ (cur >> 8);
    for (int i = 0; i < 4; ++i) {
        b.push_back(char((cur ^ index[i]) & 0xFF));
        cur = table[index[i]] ^ (cur >> 8);
    }
    ASSERT_EQ(dodb_crc32(a.data(), a.size()), dodb_crc32(b.data(), b.size()));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(Put(a, version_, Plan(10)), 1);
    EXPECT_EQ(Look(b, version_), nullptr);
    EXPECT_EQ(Put(b, version_, Plan(11)), 1);
    EXPECT_EQ(Look(a, version_), Plan(10));
    EXPECT_EQ(Look(b, version_), Plan(11));
}

TEST_F(DoDbStmtCache, RefusedArguments) {
    EXPECT_EQ(Put("", version_, Plan(1)), 0);
    EXPECT_EQ(Put(Key(1), version_, nullptr), 0);
    const std::string big(4097, 'x');
    EXPECT_EQ(Put(big, version_, Plan(1)), 0);
    EXPECT_EQ(Look(big, version_), nullptr);
    const std::string max(4096, 'y');
    EXPECT_EQ(Put(max, version_, Plan(2)), 1);
    EXPECT_EQ(Look(max, version_), Plan(2));
    EXPECT_EQ(dodb_stmt_cache_lookup(nullptr, 4, version_), nullptr);
    const auto d = Delta();
    EXPECT_EQ(d.insertions, 1u);
    EXPECT_EQ(d.misses, 2u);
}

TEST_F(DoDbStmtCache, DisabledFindsAndCountsNothing) {
    EXPECT_EQ(Put(Key(1), version_, Plan(1)), 1);
    dodb_stmt_cache_set_enabled(0);
    EXPECT_EQ(Look(Key(1), version_), nullptr);
    EXPECT_EQ(Put(Key(2), version_, Plan(2)), 0);
    const auto d = Delta();
    EXPECT_EQ(d.hits + d.misses, 0u);
    EXPECT_EQ(d.insertions, 1u);
    dodb_stmt_cache_set_enabled(1);
    EXPECT_EQ(Look(Key(1), version_), Plan(1));
    EXPECT_EQ(Look(Key(2), version_), nullptr);
}

// With the cache off a SELECT's tree is not copied into the cache's arena only to be
// dropped: the arena stays as it was however many statements run; turned on, it grows.
TEST_F(DoDbStmtCache, OffCopiesNoTrees) {
    uint8_t out[4096];
    const std::string create = "CREATE TABLE coff (a INT, b INT)";
    ASSERT_GT(dodb_exec(create.data(), create.size(), out, sizeof out), 0);
    dodb_arena* arena = dodb_stmt_cache_arena();
    ASSERT_NE(arena, nullptr);
    dodb_stmt_cache_set_enabled(0);
    const uint64_t before = arena->bytesInUse;
    for (int i = 0; i < 200; ++i) {
        const std::string q = "SELECT a FROM coff WHERE b = " + std::to_string(i) + " AND a > " + std::to_string(i % 7);
        ASSERT_GT(dodb_exec(q.data(), q.size(), out, sizeof out), 0) << q;
    }
    EXPECT_EQ(arena->bytesInUse, before);
    EXPECT_EQ(dodb_stmt_cache_entries(), 0u);
    dodb_stmt_cache_set_enabled(1);
    const std::string q = "SELECT a FROM coff WHERE b = 1";
    ASSERT_GT(dodb_exec(q.data(), q.size(), out, sizeof out), 0);
    EXPECT_GT(arena->bytesInUse, before);
    const std::string drop = "DROP TABLE coff";
    dodb_exec(drop.data(), drop.size(), out, sizeof out);
}

TEST_F(DoDbStmtCache, ClockReplacementGivesReferencedEntriesASecondChance) {
    for (int i = 0; i < 512; ++i) ASSERT_EQ(Put(Key(i), version_, Plan(i)), 1) << i;
    EXPECT_EQ(dodb_stmt_cache_entries(), 512u);
    EXPECT_EQ(Delta().evictions, 0u);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(Look(Key(i), version_), Plan(i)) << i;

    // Full: the sweep clears every marker, then evicts one entry for the newcomer.
    EXPECT_EQ(Put(Key(1000), version_, Plan(1000)), 1);
    EXPECT_EQ(Delta().evictions, 1u);
    EXPECT_EQ(dodb_stmt_cache_entries(), 512u);
    EXPECT_EQ(Look(Key(1000), version_), Plan(1000));
    int gone = -1;
    for (int i = 0; i < 512; ++i)
        if (!Look(Key(i), version_)) {
            EXPECT_EQ(gone, -1) << "only one entry is evicted";
            gone = i;
        }
    ASSERT_NE(gone, -1);

    // Again from empty: the same entry goes first, the newcomer keeps its marker and all
    // others lose theirs. Referencing every entry but one makes that one the next victim.
    dodb_stmt_cache_clear();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(Put(Key(i), version_, Plan(i)), 1);
    ASSERT_EQ(Put(Key(1000), version_, Plan(1000)), 1);
    const int victim = gone == 0 ? 1 : 0;
    for (int i = 0; i < 512; ++i)
        if (i != victim && i != gone) {
            ASSERT_NE(Look(Key(i), version_), nullptr) << i;
        }
    const uint64_t before = Delta().evictions;
    ASSERT_EQ(Put(Key(1001), version_, Plan(1001)), 1);
    EXPECT_EQ(Delta().evictions, before + 1);
    EXPECT_EQ(Look(Key(victim), version_), nullptr);
    EXPECT_EQ(Look(Key(gone), version_), nullptr);
    EXPECT_EQ(Look(Key(1001), version_), Plan(1001));
    EXPECT_EQ(Look(Key(1000), version_), Plan(1000));
    for (int i = 0; i < 512; ++i)
        if (i != victim && i != gone) {
            EXPECT_EQ(Look(Key(i), version_), Plan(i)) << i;
        }
}

}  // namespace
