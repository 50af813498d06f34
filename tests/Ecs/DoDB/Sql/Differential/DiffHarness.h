/*
 * Turns statement pairs into pass or fail verdicts. A test builds one Harness, draws statements
 * from its seeded generator and hands each to Run, which executes both texts, reduces each reply
 * to an Outcome and compares the two. Values are compared under the column kinds DoDB reports,
 * because SQLite's outcome carries none. The DoDB store, the SQLite database and the statement log
 * build up across calls, so a statement's result depends on those before it. The first mismatch
 * writes the log to disk and stops further statements.
 */
#pragma once
// The differential harness: one statement description rendered in DoDB's dialect and in
// SQLite's, run in a fresh DoDB store (dodb_exec) and in an in-memory SQLite database, and
// the outcomes compared (error or success, changed-row counts, result rows). The
// dialect differences it translates are listed in DialectDifferences.h.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCCore.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/Differential/DialectDifferences.h"

namespace difftest {

// Seed and statement budget: DODB_DIFF_SEED (a number, or "random"), DODB_DIFF_STATEMENTS
// (statements per test; the fixed default keeps make test short).
inline uint64_t BaseSeed() {
    // Worked out once per process, so that with "random" each Harness, and the reproduce line
    // printed by Fail, sees the same drawn value.
    static const uint64_t seed = [] {
        const char* e = std::getenv("DODB_DIFF_SEED");
        if (e && std::strcmp(e, "random") == 0) return (uint64_t(std::random_device{}()) << 32) | uint64_t(std::random_device{}());
        // Base 0 lets the variable be decimal or 0x-prefixed hex; a leading 0 means octal. Unset
        // or empty gives the fixed default.
        return e && *e ? uint64_t(std::strtoull(e, nullptr, 0)) : uint64_t(20240611);
    }();
    return seed;
}
// The result is at least 1 when the variable is set: "0", a negative number or text such as "abc"
// (atoi gives 0) all run one statement.
inline int Budget(int byDefault) {
    const char* e = std::getenv("DODB_DIFF_STATEMENTS");
    return e && *e ? std::max(1, std::atoi(e)) : byDefault;
}

// One result value, normalised against the DoDB column kind of its place.
struct Value {
    int type = 0;  // 0 NULL, 1 integer, 2 real, 3 text
    int64_t i = 0;
    double d = 0;
    std::string s;
};

// What one engine answered. When ok is false only code and message carry meaning; changed and rows
// are read according to status and rowsValid.
struct Outcome {
    bool ok = false;
    int64_t code = 0;
    // 1 means a row set, 2 a changed-row count. DoDB sends it as the first reply byte; Sqlite()
    // picks the matching number itself.
    int status = 0;
    uint64_t changed = 0;
    bool rowsValid = false;
    bool cut = false;  // DoDB said fewer rows follow than were selected
    // Column kinds, filled by Decode and so left empty in SQLite outcomes.
    std::vector<uint8_t> kinds;
    std::vector<std::vector<Value>> rows;
    std::string message;
};

// A statement in both dialects and how its results are compared.
struct Stmt {
    std::string d, s;           // DoDB text, SQLite text ("" = DoDB only)
    bool query = false;
    // Zero-based positions in the output row, so a sort expression has to be selected as well
    // before it can be checked.
    std::vector<int> keys;      // output columns of the ORDER BY, in order
    // True promises that no two rows tie on the keys. With LIMIT or OFFSET, only then must both
    // engines return the same rows.
    bool total = false;         // the ORDER BY is a total order
    bool cut = false;           // LIMIT or OFFSET present
    std::string sFull;          // SQLite text without LIMIT/OFFSET for unordered cuts
    int64_t limit = -1, offset = 0;
};

// Gives both engines' versions of a value the same text. SQLite returns a FLOAT column as a
// double, so the value is first narrowed: 0.1 from SQLite and 0.1f from DoDB both print as
// 0.100000001.
inline std::string Canon(const Value& v, uint8_t kind) {
    char buf[64];
    switch (v.type) {
        case 0: return "NULL";
        case 3: return "'" + v.s + "'";
        default: break;
    }
    if (kind == DODB_FLOAT) {
        float f = float(v.type == 2 ? v.d : double(v.i));
        // -0.0 == 0 holds, so the assignment replaces it with +0; otherwise "%g" would print "-0"
        // against "0".
        if (f == 0) f = 0;  // -0: SQLite stores an integral REAL as an integer
        std::snprintf(buf, sizeof buf, "%.9g", double(f));
        return buf;
    }
    if (kind == DODB_DOUBLE) {
        double d = v.type == 2 ? v.d : double(v.i);
        if (d == 0) d = 0;  // -0
        std::snprintf(buf, sizeof buf, "%.12g", d);
        return buf;
    }
    // A real in a column DoDB calls non-floating keeps a prefix, so SQLite's 3.0 ("real:3") does
    // not pass for DoDB's integer 3 ("3").
    if (v.type == 2) {
        std::snprintf(buf, sizeof buf, "%.17g", v.d);
        return std::string("real:") + buf;
    }
    return std::to_string(v.i);
}

// Two DOUBLE results (sums and averages of decimals, added in another order) agree to
// 1e-9 of their size; everything else by its canonical text.
inline bool Near(const Value& x, const Value& y, uint8_t kind) {
    if (kind != DODB_DOUBLE || x.type == 0 || y.type == 0 || x.type == 3 || y.type == 3) return Canon(x, kind) == Canon(y, kind);
    const double a = x.type == 2 ? x.d : double(x.i), b = y.type == 2 ? y.d : double(y.i);
    // The tolerance is relative above magnitude 1 and a flat 1e-9 below it: around 1000000 the two
    // may differ by 0.001, around 0.5 by 1e-9.
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// A row's text with DOUBLE values at 6 digits: the order in which rows are paired.
inline std::string CoarseText(const std::vector<Value>& r, const std::vector<uint8_t>& kinds) {
    std::string out;
    for (size_t i = 0; i < r.size(); ++i) {
        const uint8_t k = i < kinds.size() ? kinds[i] : 2;
        // Rounding keeps noise in the last digits from changing the sort: 0.30000000000000004 and
        // 0.3 both become "0.3", so rows holding them land at the same place on both sides.
        if (k == DODB_DOUBLE && (r[i].type == 1 || r[i].type == 2)) {
            char buf[32];
            double d = r[i].type == 2 ? r[i].d : double(r[i].i);
            if (d == 0) d = 0;
            std::snprintf(buf, sizeof buf, "%.6g", d);
            out += std::string(buf) + ";";
        } else {
            out += Canon(r[i], k) + ";";
        }
    }
    return out;
}

// Takes both row lists by value because it may sort them. Pass sortFirst as false when the order
// itself is under test, as for ORDER BY keys, and true when only the set of rows counts.
inline bool NearRows(std::vector<std::vector<Value>> a, std::vector<std::vector<Value>> b,
                     const std::vector<uint8_t>& kinds, bool sortFirst) {
    if (a.size() != b.size()) return false;
    if (sortFirst) {
        auto by = [&](const std::vector<Value>& x, const std::vector<Value>& y) {
            return CoarseText(x, kinds) < CoarseText(y, kinds);
        };
        std::sort(a.begin(), a.end(), by);
        std::sort(b.begin(), b.end(), by);
    }
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (size_t c = 0; c < a[r].size(); ++c)
            if (!Near(a[r][c], b[r][c], c < kinds.size() ? kinds[c] : 2)) return false;
    }
    return true;
}

inline std::string RowText(const std::vector<Value>& r, const std::vector<uint8_t>& kinds) {
    std::string out = "(";
    // The fallback kind covers rows wider than kinds. Fail relies on it to print SQLite's rows
    // when DoDB failed and reported no kinds.
    for (size_t i = 0; i < r.size(); ++i) out += (i ? ", " : "") + Canon(r[i], i < kinds.size() ? kinds[i] : 2);
    return out + ")";
}

inline std::string Describe(const Outcome& o, const std::vector<uint8_t>& kinds) {
    if (!o.ok) return "error " + std::to_string(o.code) + (o.message.empty() ? "" : " (" + o.message + ")");
    if (!o.rowsValid) return o.status == 2 ? "changed " + std::to_string(o.changed) : "done";
    std::string out = std::to_string(o.rows.size()) + " rows";
    size_t n = 0;
    for (const auto& r : o.rows) {
        // The heading gives the full row count, but only the first 40 rows are printed.
        if (++n > 40) {
            out += "\n    ...";
            break;
        }
        out += "\n    " + RowText(r, kinds);
    }
    return out;
}

// Keep one alive at a time: the dodb_ calls take no store handle, so building a second Harness
// shuts down the store the first is using.
class Harness {
public:
    explicit Harness(const std::string& name, uint64_t salt) : name_(name) {
        // The salt gives each test its own stream from one base seed. The multiplier is odd, so
        // different salts cannot produce the same seed.
        seed_ = BaseSeed() ^ (salt * 0x9E3779B97F4A7C15ull);
        rng.seed(seed_);
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a string literal pointer.
        char tmpl[] = "/tmp/dodb-diff-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir_ = tmpl;
        const std::string wal = dir_ + "/diff.wal";
        // Clears whatever an earlier test in the process left behind. The loop below finds tables
        // through the catalogue slots, so it runs before the catalogue is reset, and the log path
        // points into the new, empty directory before dodb_init runs.
        dodb_shutdown();
        dodb_detect_cpu_features();
        dodb_store_arenas_ensure();
        dodb_catalogue* cat = dodb_catalogue_get();
        for (uint32_t i = 0; i < kDoDbMaxTables; ++i)
            if (cat->slots[i]) dodb_drop_table_record(cat->slots[i]);
        dodb_catalogue_reset();
        dodb_fk_reset();
        dodb_keys_reset_all();
        dodb_wal_set_path(wal.c_str(), wal.size());
        dodb_init();
        dodb_wal_suppress(1);  // statements need not reach the log here
        // The 8 MiB reply buffer is reused by each DoDb() call, which is why Decode copies values
        // out of it.
        buffer_.resize(8u << 20);
        sqlite3_open(":memory:", &db_);
        // SQLite's LIKE ignores ASCII case by default; with this on, 'a' LIKE 'A' is false.
        Sqlite("PRAGMA case_sensitive_like = ON");
    }
    ~Harness() {
        sqlite3_close(db_);
        dodb_shutdown();
        dodb_wal_set_path(nullptr, 0);
        dodb_cpu_force_level(-1);
        const std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }

    // Each draw moves the sequence on, so adding or reordering draws in a test changes every later
    // statement for the same seed. The standard distributions are implementation-defined, so a
    // seed repeats only with the same standard library.
    std::mt19937_64 rng;
    bool failed = false;
    uint64_t seed() const { return seed_; }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    int64_t Int64(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    // v must not be empty: the range would be 0 to -1, which the distribution does not allow. The
    // result refers into v, so v has to outlive it.
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[size_t(Int(0, int(v.size()) - 1))]; }

    // Runs text in DoDB only, without logging it. A negative return is the error code; otherwise
    // it is the reply length, passed to Decode as its limit.
    Outcome DoDb(const std::string& text) {
        Outcome o;
        const int64_t rc = dodb_exec(text.data(), text.size(), buffer_.data(), buffer_.size());
        const uint8_t* b = buffer_.data();
        if (rc < 0) {
            o.code = rc;
            // This error carries its own text: tag byte 4, a two-byte length, then that many
            // characters. memcpy is used because the length sits at an odd offset.
            if (rc == -5 && b[0] == 4) {
                uint16_t n;
                std::memcpy(&n, b + 1, 2);
                o.message.assign(reinterpret_cast<const char*>(b + 3), n);
            }
            return o;
        }
        o.ok = true;
        o.status = b[0];
        if (o.status == 2) std::memcpy(&o.changed, b + 1, 8);
        if (o.status == 1) Decode(b, uint64_t(rc), &o);
        return o;
    }

    Outcome Sqlite(const std::string& text) {
        Outcome o;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), int(text.size()), &st, nullptr) != SQLITE_OK) {
            o.code = -1;
            o.message = sqlite3_errmsg(db_);
            return o;
        }
        // Read-only alone is not enough: BEGIN is read-only too but has no columns, so both tests
        // are needed to recognise a row-returning statement.
        const bool reader = sqlite3_stmt_readonly(st) && sqlite3_column_count(st) > 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<Value> row(size_t(sqlite3_column_count(st)));
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                Value& v = row[size_t(c)];
                switch (sqlite3_column_type(st, c)) {
                    case SQLITE_INTEGER: v.type = 1, v.i = sqlite3_column_int64(st, c); break;
                    case SQLITE_FLOAT: v.type = 2, v.d = sqlite3_column_double(st, c); break;
                    case SQLITE_TEXT:
                        v.type = 3;
                        v.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                   size_t(sqlite3_column_bytes(st, c)));
                        break;
                    default: break;
                }
            }
            o.rows.push_back(std::move(row));
        }
        // Constraint errors appear while stepping, not at prepare. Rows gathered so far are
        // dropped, and the message is copied before finalize ends the statement.
        if (rc != SQLITE_DONE) {
            o.code = -1;
            o.message = sqlite3_errmsg(db_);
            o.rows.clear();
            sqlite3_finalize(st);
            return o;
        }
        sqlite3_finalize(st);
        o.ok = true;
        o.rowsValid = reader;
        o.status = reader ? 1 : 2;
        // SQLite keeps the count of the latest INSERT, UPDATE or DELETE, so after other statements
        // it is a leftover. Run reads it only when DoDB itself reports a changed-row count.
        o.changed = uint64_t(sqlite3_changes64(db_));
        return o;
    }

    // Runs a statement in both and compares; false (and one recorded failure) on a
    // difference.
    bool Run(const Stmt& st) {
        // After a mismatch the two databases may hold different data, so later comparisons would
        // mean nothing.
        if (failed) return false;
        ++count_;
        log_.push_back("DoDB:   " + st.d);
        if (!st.s.empty()) log_.push_back("SQLite: " + st.s);
        const Outcome d = DoDb(st.d);
        if (st.s.empty()) {
            if (!d.ok) return Fail(st, d, Outcome{}, "DoDB-only statement failed");
            return true;
        }
        const Outcome s = Sqlite(st.s);
        if (d.ok != s.ok) return Fail(st, d, s, "one side failed");
        // Both refusing the statement counts as agreement; error codes and messages are not
        // compared.
        if (!d.ok) return true;
        if (st.query) return CompareRows(st, d, s);
        if (d.status == 2 && d.changed != s.changed) return Fail(st, d, s, "changed-row counts differ");
        return true;
    }

    // A statement that only DoDB runs, with the outcome it must have.
    bool ExpectDoDb(const std::string& text, int64_t code) {
        // Neither this nor SqliteOnly adds to count_, so the statement number in a failure report
        // counts Run calls alone. A statement that succeeds here changes DoDB's data without
        // touching SQLite's.
        if (failed) return false;
        log_.push_back("DoDB:   " + text + "   (expect " + std::to_string(code) + ")");
        const Outcome d = DoDb(text);
        const int64_t got = d.ok ? 0 : d.code;
        if ((code == 0 && d.ok) || got == code) return true;
        Stmt st;
        st.d = text;
        return Fail(st, d, Outcome{}, "DoDB should answer " + std::to_string(code));
    }
    bool SqliteOnly(const std::string& text) {
        if (failed) return false;
        log_.push_back("SQLite: " + text);
        const Outcome s = Sqlite(text);
        if (s.ok) return true;
        Stmt st;
        st.s = text;
        return Fail(st, Outcome{}, s, "harness statement failed in SQLite");
    }
    sqlite3* db() { return db_; }
    void Note(const std::string& line) { log_.push_back("-- " + line); }

private:
    // Reads the reply layout: status byte, four-byte column word, four-byte row count, column
    // entries from offset 9, then the cells row by row.
    static void Decode(const uint8_t* b, uint64_t n, Outcome* o) {
        uint32_t cols, rows;
        std::memcpy(&cols, b + 1, 4);
        std::memcpy(&rows, b + 5, 4);
        // The column word also holds the cut flag, which must be masked off before the word is
        // used as a count.
        o->cut = (cols & kDoDbResultCut) != 0;
        cols &= ~kDoDbResultCut;
        uint64_t at = 9;
        for (uint32_t c = 0; c < cols; ++c) {
            o->kinds.push_back(b[at]);
            // Skips the kind byte, the length byte and that many further bytes: with a length of
            // 2, the next entry starts 4 bytes on.
            at += 2 + b[at + 1];
        }
        auto get = [&](void* out, int bytes) {
            std::memcpy(out, b + at, size_t(bytes));
            at += uint64_t(bytes);
        };
        for (uint32_t r = 0; r < rows && at <= n; ++r) {
            std::vector<Value> row(cols);
            for (uint32_t c = 0; c < cols; ++c) {
                Value& v = row[c];
                // Each cell starts with a marker byte; 1 means NULL and no value bytes follow. An
                // INT cell therefore takes 5 bytes, or 1 when NULL.
                if (b[at++] == 1) continue;
                const uint8_t k = o->kinds[c];
                v.type = 1;
                switch (k) {
                    case DODB_INT8: { int8_t x; get(&x, 1); v.i = x; break; }
                    case DODB_UINT8: case DODB_BOOL: { uint8_t x; get(&x, 1); v.i = x; break; }
                    case DODB_INT16: { int16_t x; get(&x, 2); v.i = x; break; }
                    case DODB_UINT16: { uint16_t x; get(&x, 2); v.i = x; break; }
                    case DODB_INT: { int32_t x; get(&x, 4); v.i = x; break; }
                    case DODB_UINT32: { uint32_t x; get(&x, 4); v.i = x; break; }
                    // All three are copied bit for bit into the signed field, so a UINT64 with its
                    // top bit set reads as negative.
                    case DODB_BIGINT: case DODB_UINT64: case DODB_TIMESTAMP: get(&v.i, 8); break;
                    case DODB_FLOAT: { float x; get(&x, 4); v.type = 2, v.d = x; break; }
                    case DODB_DOUBLE: v.type = 2, get(&v.d, 8); break;
                    case DODB_VARCHAR: {
                        uint16_t len;
                        get(&len, 2);
                        v.type = 3;
                        v.s.assign(reinterpret_cast<const char*>(b + at), len);
                        at += len;
                        break;
                    }
                    // The width of an unknown kind is not known, so nothing after it can be
                    // located. Returning here leaves rowsValid false, which CompareRows reports.
                    default: v.type = 3, v.s = "<kind " + std::to_string(k) + ">"; return;
                }
            }
            o->rows.push_back(std::move(row));
        }
        o->rowsValid = true;
    }

    bool CompareRows(const Stmt& st, const Outcome& d, const Outcome& s) {
        const std::vector<uint8_t>& k = d.kinds;
        if (!d.rowsValid) return Fail(st, d, s, "DoDB returned no row set");
        if (d.cut) return Fail(st, d, s, "DoDB cut its row set short");
        // Only a SQLite row shows its width, so an empty SQLite result skips this check.
        if (!s.rows.empty() && s.rows[0].size() != k.size()) return Fail(st, d, s, "column counts differ");
        auto texts = [&](const Outcome& o) {
            std::vector<std::string> t;
            for (const auto& r : o.rows) t.push_back(RowText(r, k));
            return t;
        };
        // Builds the sequence of key values in returned order. A difference in row count also
        // makes the sequences unequal.
        auto keySeq = [&](const Outcome& o) {
            std::vector<std::string> t;
            for (const auto& r : o.rows) {
                std::string line;
                for (int c : st.keys) line += Canon(r[size_t(c)], k[size_t(c)]) + ";";
                t.push_back(line);
            }
            return t;
        };
        auto keyRows = [&](const Outcome& o) {
            std::vector<std::vector<Value>> t;
            for (const auto& r : o.rows) {
                std::vector<Value> line;
                for (int c : st.keys) line.push_back(r[size_t(c)]);
                t.push_back(line);
            }
            return t;
        };
        std::vector<uint8_t> keyKinds;
        for (int c : st.keys) keyKinds.push_back(k[size_t(c)]);
        // Exact text is tried first; NearRows then forgives tiny DOUBLE differences while still
        // holding rows to their positions.
        if (!st.keys.empty() && keySeq(d) != keySeq(s) && !NearRows(keyRows(d), keyRows(s), keyKinds, false))
            return Fail(st, d, s, "ORDER BY key sequences differ");
        if (st.cut && st.keys.empty()) {
            // No order: the count, and every row one of the unlimited result's.
            const Outcome full = Sqlite(st.sFull);
            const int64_t total = int64_t(full.rows.size());
            // With 10 rows, offset 8 and limit 5, this gives min(2, 5) = 2. An offset past the end
            // gives 0, and a negative limit means no limit.
            const int64_t expect = std::min<int64_t>(std::max<int64_t>(total - st.offset, 0),
                                                     st.limit < 0 ? INT64_MAX : st.limit);
            if (int64_t(d.rows.size()) != expect) return Fail(st, d, s, "LIMIT/OFFSET row count differs");
            std::vector<std::string> pool = texts(full);
            std::sort(pool.begin(), pool.end());
            std::vector<std::string> got = texts(d);
            std::sort(got.begin(), got.end());
            // Both lists must be sorted for std::includes. It respects duplicates: a row returned
            // twice must occur at least twice in the full result.
            if (!std::includes(pool.begin(), pool.end(), got.begin(), got.end()))
                return Fail(st, d, s, "rows outside the unlimited result");
            return true;
        }
        // Ties at the cut may be settled either way: for keys 1, 2, 2 and LIMIT 2, each engine may
        // return a different row with key 2.
        if (st.cut && !st.total) return true;  // the key sequence decides
        std::vector<std::string> a = texts(d), b = texts(s);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        // Row order is ignored here, since rows with equal keys may come back in any order; the
        // key check above has already covered the ordering.
        if (a != b && !NearRows(d.rows, s.rows, k, true)) return Fail(st, d, s, "row multisets differ");
        return true;
    }

    // Returns false so that callers can report and leave in one statement.
    bool Fail(const Stmt& st, const Outcome& d, const Outcome& s, const std::string& why) {
        failed = true;
        // The path climbs out of dir_ into /tmp, so the log survives when the destructor deletes
        // the directory.
        const std::string path = dir_ + "/../dodb-diff-" + name_ + "-" + std::to_string(seed_) + ".log";
        std::ofstream f(path);
        for (const std::string& line : log_) f << line << "\n";
        // The base seed is the one to set when reproducing. The constructor mixes the salt in
        // again, so setting the test seed instead would give a different stream.
        ADD_FAILURE() << "differential mismatch (" << why << ") in " << name_ << ", statement " << count_
                      << "\n  reproduce: DODB_DIFF_SEED=" << BaseSeed() << " (test seed " << seed_ << ")"
                      << "\n  DoDB:   " << st.d << "\n  SQLite: " << st.s
                      << "\n  DoDB result:   " << Describe(d, d.kinds)
                      << "\n  SQLite result: " << Describe(s, d.kinds) << "\n  statement log: " << path;
        return false;
    }

    std::string name_, dir_;
    uint64_t seed_ = 0;
    uint64_t count_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<std::string> log_;
    sqlite3* db_ = nullptr;
};

}  // namespace difftest
