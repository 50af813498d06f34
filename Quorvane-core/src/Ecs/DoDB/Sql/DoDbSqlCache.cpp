// Statement cache: the literal normaliser, the 512-entry table of cached trees and its
// counters.
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Ecs/DoDB/DoDbWal.h"

namespace {

// ---------------------------------------------------------------------------------------
// Normaliser

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// ASCII only. Bytes from 0x80 up are neither letters nor digits and end up in Symbol's default
// case.
inline bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsWordByte(uint8_t c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

// Setting bit 0x20 folds capitals and leaves digits alone, so "MAT4" matches "mat4". An underscore
// turns into 0x7F and matches no letter, so `lower` must consist of small letters and digits.
bool WordIs(const uint8_t* w, uint64_t n, const char* lower) {
    const uint64_t m = std::strlen(lower);
    if (n != m) return false;
    for (uint64_t i = 0; i < n; ++i)
        if (uint8_t(w[i] | 0x20) != uint8_t(lower[i])) return false;
    return true;
}

// What the previous token was, as far as the placement of numbers depends on it.
enum class Prev : uint8_t { Other, Limit, Offset, Amp };

// Longest decimal read through the tokenizer (its token array lives on the stack).
constexpr uint64_t kMaxDecimalText = 62;

// The tokenizer's value of the decimal text[0 .. n), or false when it refuses it.
bool DecimalValue(const char* text, uint64_t n, uint64_t* value) {
    // A longer decimal is refused, which makes the whole normalisation fail and keeps the token
    // array within its bounds.
    if (n > kMaxDecimalText) return false;
    dodb_token tokens[kMaxDecimalText + 2];
    // The tokenizer may set the last error. Saving and restoring it keeps this probe from changing
    // what the caller later reports.
    const int64_t saved = dodb_sql_last_error();
    const int64_t count = dodb_sql_tokenize(text, n, tokens);
    dodb_sql_set_last_error(saved);
    // Accepts the text when a single decimal token spans all n bytes; a token that stops early
    // fails the length test.
    if (count != 2 || tokens[0].kind != DODB_TOK_DECIMAL || tokens[0].length != n) return false;
    *value = tokens[0].value;
    return true;
}

// Turns a statement into a cache key by putting placeholders where numbers stood and collecting
// the numbers in order, so a = 5 and a = 7 share one key. Run picks a handler by the next byte;
// the handler moves i_ past its token and writes to out_. A handler that returns false ends the
// run with -1, and the output is then incomplete.
class Normaliser {
public:
    Normaliser(const uint8_t* s, uint64_t length, char* out, uint64_t capacity, dodb_extracted_literal* literals,
               uint32_t literalCapacity)
        : s_(s), length_(length), out_(out), capacity_(capacity), literals_(literals),
          literalCapacity_(literalCapacity) {}

    int64_t Run() {
        while (i_ < length_) {
            const uint8_t c = s_[i_];
            if (IsSpace(c)) {
                // White space is kept byte for byte, so the same statement with other spacing gets
                // another key.
                if (!Put(c)) return -1;
                ++i_;
            } else if (c == kDoDbPlaceholderInteger || c == kDoDbPlaceholderDecimal) {
                // Skipped by the tokenizer like white space; a placeholder in a key must
                // always stand for a number.
                if (!Put(' ')) return -1;
                ++i_;
            } else if (IsLetter(c) || c == '_') {
                if (!Word()) return -1;
            } else if (IsDigit(c) || (c == '-' && i_ + 1 < length_ && IsDigit(s_[i_ + 1]))) {
                // A '-' directly before a digit belongs to the number, so a-1 records -1.
                if (!Number()) return -1;
            } else if (c == '\'') {
                if (!Quoted('\'')) return -1;
                Token(Prev::Other);
            } else if (c == '"') {
                if (!Quoted('"')) return -1;
                Token(Prev::Other);
            } else {
                if (!Symbol(c)) return -1;
            }
        }
        // The literal count takes the low eight bits and the key length the rest: 2 literals and a
        // key of 20 bytes give 20 * 256 + 2 = 5122. The literal limit must therefore stay below
        // 256.
        return int64_t(count_) | int64_t(o_ << 8);
    }

private:
    const uint8_t* s_;
    uint64_t length_;
    char* out_;
    uint64_t capacity_;
    dodb_extracted_literal* literals_;
    uint32_t literalCapacity_;
    uint64_t i_ = 0;
    uint64_t o_ = 0;
    uint32_t count_ = 0;
    Prev prev_ = Prev::Other;
    bool having_ = false;   // numbers after HAVING are node fields or clause numbers
    bool tail_ = false;     // after the first ';' the parser reads nothing
    bool mat4_ = false;     // inside MAT4( ... ): the values go into a float array
    // In (flags & 4) = 0 the mask 4 sets 1, ')' sets 2 and '=' sets 3, so the closing 0 is copied
    // into the key and not recorded. Another token in between resets it to 0.
    uint8_t bitTest_ = 0;   // 1 after a mask, 2 after its ')', 3 after the '=' or '!='

    bool Put(uint8_t c) {
        if (o_ >= capacity_) return false;
        out_[o_++] = char(c);
        return true;
    }
    bool Copy(uint64_t from, uint64_t to) {
        // o_ does not exceed capacity_, so the subtraction cannot wrap, whereas adding the length
        // to o_ might.
        if (to - from > capacity_ - o_) return false;
        std::memcpy(out_ + o_, s_ + from, to - from);
        o_ += to - from;
        return true;
    }
    bool Record(uint64_t value, uint64_t isDouble) {
        // A full literal array fails the whole run; leaving the number in the key would put the
        // list out of step with the statement's literals.
        if (count_ >= literalCapacity_) return false;
        literals_[count_++] = dodb_extracted_literal{value, isDouble};
        return true;
    }
    // A token other than a number: the bit-test sequence only runs over its exact tokens.
    void Token(Prev kind, uint8_t bitTest = 0) {
        prev_ = kind;
        bitTest_ = bitTest;
    }

    bool Word() {
        const uint64_t start = i_;
        while (i_ < length_ && IsWordByte(s_[i_])) ++i_;
        // The word is copied as written, so SELECT and select give different keys although the
        // keyword tests below ignore case.
        if (!Copy(start, i_)) return false;
        const uint8_t* w = s_ + start;
        const uint64_t n = i_ - start;
        Prev kind = Prev::Other;
        if (WordIs(w, n, "limit")) kind = Prev::Limit;
        else if (WordIs(w, n, "offset")) kind = Prev::Offset;
        else if (WordIs(w, n, "having")) having_ = true;
        else if (WordIs(w, n, "mat4")) mat4_ = true;
        else if ((WordIs(w, n, "true") || WordIs(w, n, "false")) && !tail_ && !having_) {
            // An integer literal node whose value the key already fixes.
            if (!Record(n == 4 ? 1 : 0, 0)) return false;
        }
        Token(kind);
        return true;
    }

    bool Number() {
        const uint64_t start = i_;
        const bool negative = s_[i_] == '-';
        if (negative) ++i_;
        uint64_t integer = 0;
        bool overflow = false;
        bool decimal = false;
        while (i_ < length_ && IsDigit(s_[i_])) {
            const uint64_t d = s_[i_] - '0';
            uint64_t t;
            // On overflow `integer` goes on wrapping modulo 2^64 and the flag remembers it:
            // 18446744073709551616 leaves 0 with the flag set.
            if (__builtin_mul_overflow(integer, 10ull, &t) || __builtin_add_overflow(t, d, &t)) overflow = true;
            integer = integer * 10 + d;
            ++i_;
        }
        if (i_ < length_ && s_[i_] == '.') {
            decimal = true;
            ++i_;
            while (i_ < length_ && IsDigit(s_[i_])) ++i_;
        }
        if (i_ < length_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
            decimal = true;
            ++i_;
            if (i_ < length_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= length_ || !IsDigit(s_[i_])) return false;  // the tokenizer refuses the text
            while (i_ < length_ && IsDigit(s_[i_])) ++i_;
        }
        const uint64_t end = i_;

        // The state left by the preceding token must be read before Token resets it below.
        const bool mask = prev_ == Prev::Amp;
        const bool kept = tail_ || having_ || mat4_ || prev_ == Prev::Limit || prev_ == Prev::Offset ||
                          bitTest_ == 3;
        const uint8_t nextBitTest = mask ? 1 : 0;
        Token(Prev::Other, nextBitTest);
        // Copied without being recorded, so LIMIT 10 and LIMIT 20 are separate keys.
        if (kept) return Copy(start, end);

        // Negatives are stored in two's complement: -5 becomes 2^64 - 5, which is
        // 18446744073709551611.
        uint64_t value = negative ? uint64_t(0) - integer : integer;
        // The digit loop covers the integer part alone, so a decimal's value is taken from the
        // tokenizer, given the text with its sign.
        if (decimal && !DecimalValue(reinterpret_cast<const char*>(s_ + start), end - start, &value)) return false;
        if (mask || (!decimal && overflow)) {
            // A literal node whose value stays in the key: the mask of a bit test, and an
            // integer whose overflow flag the node carries.
            return Copy(start, end) && Record(value, decimal ? 1 : 0);
        }
        // The sign stays in the key although the value carries it too, so a = 5 and a = -5 do not
        // share a tree. The two placeholders likewise keep 1 and 1.0 apart.
        if (negative && !Put('-')) return false;
        return Put(decimal ? kDoDbPlaceholderDecimal : kDoDbPlaceholderInteger) && Record(value, decimal ? 1 : 0);
    }

    // A string or quoted name, copied through its closing quote (a doubled quote does not
    // close it); an unterminated one runs to the end of the text.
    bool Quoted(uint8_t quote) {
        const uint64_t start = i_;
        ++i_;
        while (i_ < length_) {
            if (s_[i_] == quote) {
                // In 'it''s' the two inner quotes are stepped over together and the last one ends
                // the string.
                if (i_ + 1 < length_ && s_[i_ + 1] == quote) {
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            ++i_;
        }
        // Strings are not extracted: a = 'x' and a = 'y' are different keys.
        return Copy(start, i_);
    }

    bool Symbol(uint8_t c) {
        uint64_t width = 1;
        // The 0 at the end of the text matches no second character, so a final '<' keeps width 1.
        const uint8_t next = i_ + 1 < length_ ? s_[i_ + 1] : 0;
        bool token = true;
        Prev kind = Prev::Other;
        uint8_t bitTest = 0;
        switch (c) {
            // Counts as part of a bit test only right after the mask's ')'; elsewhere it resets
            // the sequence. The two spellings of "not equal" below act alike.
            case '=': bitTest = bitTest_ == 2 ? 3 : 0; break;
            case '<':
                if (next == '>') {
                    width = 2;
                    bitTest = bitTest_ == 2 ? 3 : 0;
                } else if (next == '=') {
                    width = 2;
                }
                break;
            case '>': if (next == '=') width = 2; break;
            case '!':
                if (next == '=') {
                    width = 2;
                    bitTest = bitTest_ == 2 ? 3 : 0;
                }
                break;
            case ')':
                bitTest = bitTest_ == 1 ? 2 : 0;
                // The first ')' ends the matrix, whatever was opened inside it.
                mat4_ = false;
                break;
            case '&': kind = Prev::Amp; break;
            case ';': tail_ = true; break;
            case '(': case ',': case '*': case '.': case '?': case '+': case '-': case '/': break;
            default: token = false; break;  // skipped by the tokenizer: changes no state
        }
        if (!Copy(i_, i_ + width)) return false;
        i_ += width;
        // A byte that is no token still goes into the key but leaves prev_ and bitTest_ alone, so
        // it does not break a sequence around it.
        if (token) Token(kind, bitTest);
        return true;
    }
};

// ---------------------------------------------------------------------------------------
// Cache table

// An entry's contents, written once into the cache's arena before the entry points at
// it, so a lookup that runs beside an insertion or eviction reads one consistent record.
struct CacheRecord {
    const SqlNode* plan;
    uint32_t crc;
    uint32_t length;
    uint64_t version;
    // Not zero-terminated; `length` gives its size.
    const char* key;
    uint32_t literalCount;
};

// A null record marks an empty slot and ends a probe. `referenced` is the second-chance marker
// that lookups set and eviction clears.
struct CacheEntry {
    std::atomic<const CacheRecord*> record;
    std::atomic<uint8_t> referenced;
};

// Stays null until the first insertion, so lookups and statistics must allow for a missing table.
std::atomic<CacheEntry*> g_table{nullptr};
// One version for the whole table: an insertion under another one empties it first.
std::atomic<uint64_t> g_version{0};
uint32_t g_cursor = 0;  // changed under the lock only
std::atomic<uint32_t> g_enabled{1};
// Plain tallies that order no other data, hence the relaxed updates.
std::atomic<uint64_t> g_hits{0}, g_misses{0}, g_evictions{0}, g_insertions{0};

// The checksum and length sort out most candidates cheaply, and the byte comparison decides.
// Comparing lengths first also keeps memcmp inside the stored key.
bool Matches(const CacheRecord* r, uint32_t crc, const char* key, uint64_t length, uint64_t version) {
    return r->crc == crc && r->length == length && r->version == version && std::memcmp(r->key, key, length) == 0;
}

void EmptyAll(CacheEntry* table) {
    for (uint32_t i = 0; i < kDoDbStmtCacheSlots; ++i) {
        // Drops the pointers alone. The records stay in the arena, so a lookup that already loaded
        // one can finish reading it.
        table[i].record.store(nullptr, std::memory_order_release);
        table[i].referenced.store(0, std::memory_order_relaxed);
    }
    g_cursor = 0;
}

}  // namespace

extern "C" {

int64_t dodb_stmt_normalize(const char* text, uint64_t length, char* out, uint64_t outCapacity,
                            dodb_extracted_literal* literals, uint32_t literalCapacity) {
    // The key is never longer than the text, since a handler writes at most as many bytes as it
    // reads, so this test makes sure the output has room.
    if (!text || !out || length == 0 || length > outCapacity) return -1;
    // Without an array the capacity is zero, and a statement with a number to extract then fails.
    if (!literals) literalCapacity = 0;
    if (literalCapacity > kDoDbStmtLiteralMax) literalCapacity = kDoDbStmtLiteralMax;
    Normaliser n(reinterpret_cast<const uint8_t*>(text), length, out, outCapacity, literals, literalCapacity);
    return n.Run();
}

uint32_t dodb_crc32(const void* bytes, uint64_t length) {
    // The all-ones start and the final complement are the usual CRC-32 framing around the running
    // update.
    return ~dodb_crc32_update(0xFFFFFFFFu, bytes, length);
}

const SqlNode* dodb_stmt_cache_lookup(const char* key, uint64_t length, uint64_t catalogueVersion) {
    // A disabled cache counts neither a hit nor a miss.
    if (!g_enabled.load(std::memory_order_relaxed)) return nullptr;
    CacheEntry* table = g_table.load(std::memory_order_acquire);
    // A version mismatch is a miss without a probe. The outdated entries stay until the next
    // insertion or a clear empties the table.
    if (!table || !key || length == 0 || length > kDoDbStmtKeyMax ||
        catalogueVersion != g_version.load(std::memory_order_acquire)) {
        g_misses.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    const uint32_t crc = dodb_crc32(key, length);
    for (uint32_t p = 0; p < kDoDbStmtCacheSlots; ++p) {
        // Linear probing that wraps by mask, which needs a power of two. With 512 slots a checksum
        // of 1023 starts at slot 511 and goes on at slot 0.
        CacheEntry& e = table[(crc + p) & (kDoDbStmtCacheSlots - 1)];
        const CacheRecord* r = e.record.load(std::memory_order_acquire);
        // Insertion takes the first empty slot of its probe and EmptyAll clears the whole table,
        // so a key is not expected beyond a null.
        if (!r) break;
        if (Matches(r, crc, key, length, catalogueVersion)) {
            e.referenced.store(1, std::memory_order_relaxed);
            g_hits.fetch_add(1, std::memory_order_relaxed);
            return r->plan;
        }
    }
    g_misses.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

// Takes no lock itself and changes g_cursor, so the caller must hold the cache lock. Returns 1
// when the plan was stored, and 0 when it was already there, the cache is off or memory ran out. A
// given keyCopy is kept without copying, so it must live as long as the record.
int dodb_stmt_cache_insert(const char* key, uint64_t length, uint64_t catalogueVersion, const SqlNode* plan,
                           const char* keyCopy, uint32_t literalCount) {
    if (!g_enabled.load(std::memory_order_relaxed) || !plan || !key || length == 0 || length > kDoDbStmtKeyMax)
        return 0;
    CacheEntry* table = g_table.load(std::memory_order_acquire);
    if (!table) {
        // Zeroed: every record pointer null, every marker clear. Never freed: lookups
        // read it without a lock.
        table = static_cast<CacheEntry*>(std::calloc(kDoDbStmtCacheSlots, sizeof(CacheEntry)));
        if (!table) return 0;
        // Set before the table is published, so a lookup that sees the table also sees its
        // version.
        g_version.store(catalogueVersion, std::memory_order_release);
        g_cursor = 0;
        g_table.store(table, std::memory_order_release);
    }
    if (catalogueVersion != g_version.load(std::memory_order_relaxed)) {
        EmptyAll(table);
        g_version.store(catalogueVersion, std::memory_order_release);
    }

    const uint32_t crc = dodb_crc32(key, length);
    int64_t target = -1;
    for (uint32_t p = 0; p < kDoDbStmtCacheSlots; ++p) {
        const uint32_t at = (crc + p) & (kDoDbStmtCacheSlots - 1);
        const CacheRecord* r = table[at].record.load(std::memory_order_relaxed);
        if (!r) {
            target = at;
            break;
        }
        // The key is already cached, so the earlier plan stays and the new one is not taken.
        if (Matches(r, crc, key, length, catalogueVersion)) return 0;
    }

    dodb_arena* arena = dodb_stmt_cache_arena();
    if (!arena) return 0;
    auto* record = static_cast<CacheRecord*>(dodb_arena_alloc(arena, sizeof(CacheRecord), alignof(CacheRecord)));
    if (!record) return 0;
    if (!keyCopy) {
        char* copy = static_cast<char*>(dodb_arena_alloc(arena, length, 1));
        if (!copy) {
            // Without a key the record is useless, so it goes back to the arena.
            dodb_arena_free(arena, record, sizeof(CacheRecord));
            return 0;
        }
        std::memcpy(copy, key, length);
        keyCopy = copy;
    }
    *record = CacheRecord{plan, crc, uint32_t(length), catalogueVersion, keyCopy, literalCount};

    if (target < 0) {
        // Clock eviction: a referenced entry gets a second chance.
        uint32_t cleared = 0;
        // Reached when the probe met no empty slot. A first round can clear the marker of each
        // slot, so a second finds a victim unless lookups keep setting markers. The limit of two
        // rounds, 1024 clears for 512 slots, keeps this from going on without end.
        for (;;) {
            CacheEntry& e = table[g_cursor];
            if (e.referenced.load(std::memory_order_relaxed)) {
                e.referenced.store(0, std::memory_order_relaxed);
                g_cursor = (g_cursor + 1) & (kDoDbStmtCacheSlots - 1);
                if (++cleared >= 2 * kDoDbStmtCacheSlots) return 0;  // the record stays unused in the arena
                continue;
            }
            // A lookup that meets this null before the new record is in place stops there and
            // reports a miss.
            e.record.store(nullptr, std::memory_order_release);
            g_evictions.fetch_add(1, std::memory_order_relaxed);
            // The victim need not be near the key's own start: the table is full, so a probe from
            // there still gets to this slot.
            target = g_cursor;
            g_cursor = (g_cursor + 1) & (kDoDbStmtCacheSlots - 1);
            break;
        }
    }
    CacheEntry& e = table[target];
    // A new entry starts with its marker set, so the clock passes it over once before it can be
    // evicted.
    e.referenced.store(1, std::memory_order_relaxed);
    // The release store comes after the record is filled and pairs with the acquire load in the
    // lookup, which therefore sees complete contents.
    e.record.store(record, std::memory_order_release);
    g_insertions.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// Waits for the lock itself, unlike the insertion.
void dodb_stmt_cache_clear(void) {
    while (!dodb_stmt_cache_trylock()) std::this_thread::yield();
    const dodb_catalogue* catalogue = dodb_catalogue_get();
    if (CacheEntry* table = g_table.load(std::memory_order_acquire)) EmptyAll(table);
    g_cursor = 0;
    // Takes on the catalogue's current version, or 0 without a catalogue, so insertions under that
    // version do not empty the table again.
    g_version.store(catalogue ? catalogue->version : 0, std::memory_order_release);
    dodb_stmt_cache_unlock();
}

// The counters are read one after another, so under load they may not belong to the same instant.
void dodb_stmt_cache_stats(dodb_stmt_cache_counters* out) {
    if (!out) return;
    out->hits = g_hits.load(std::memory_order_relaxed);
    out->misses = g_misses.load(std::memory_order_relaxed);
    out->evictions = g_evictions.load(std::memory_order_relaxed);
    out->insertions = g_insertions.load(std::memory_order_relaxed);
}

// Counts occupied slots, including entries of an older version that have not been emptied yet.
uint32_t dodb_stmt_cache_entries(void) {
    CacheEntry* table = g_table.load(std::memory_order_acquire);
    if (!table) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < kDoDbStmtCacheSlots; ++i)
        if (table[i].record.load(std::memory_order_acquire)) ++n;
    return n;
}

// Switching off leaves the entries in place; after switching on again they can be found as long as
// the version still matches.
void dodb_stmt_cache_set_enabled(uint32_t enabled) { g_enabled.store(enabled ? 1 : 0, std::memory_order_relaxed); }
uint32_t dodb_stmt_cache_enabled(void) { return g_enabled.load(std::memory_order_relaxed); }

}  // extern "C"
