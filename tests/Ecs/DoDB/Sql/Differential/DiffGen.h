/*
 * Draws random tables, rows and statements and writes each statement twice, once for DoDB and once
 * for SQLite, from the same random choices. A Table is the generator's own picture of the schema:
 * the statement builders read it to choose columns and literals, and the schema changes update it,
 * so the same object has to be passed on from call to call. Builders such as Select or Insert
 * return a Stmt for the caller to run, while Create, CompareTable and the schema changes run
 * theirs through the Harness and return its verdict. Randomness comes from the Harness too. Column
 * 0 of a table made by RandomTable is the id, and the code relies on that in many places.
 */
#pragma once
// Random schemas, data and statements for the differential harness, each rendered in
// both dialects (DialectDifferences.h says where and why the texts differ).
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Ecs/DoDB/Sql/Differential/DiffHarness.h"

namespace difftest {

// The flags steer what is generated later: an indexed or unique column gets no NULL from Update
// and is passed over by DROP COLUMN and by the type change, and a NOT NULL column gets a NULL from
// Insert just as a planted failure.
struct Col {
    std::string name;
    uint32_t kind = DODB_INT;
    bool notNull = false, unique = false, hasDefault = false;
    // 0 means no index; a column has at most one, since CreateIndex skips those already marked.
    int index = 0;  // 1 hash, 2 bitmap
    // Valid while index is not 0; DropIndex resets the number and leaves the old name here.
    std::string indexName{};
    bool runs = false;  // INSERTs give the same value to every row of a statement
};

// cols lists the columns in DoDB's order. cols[0] is the id: Insert fills it from nextId, and
// Update, the column changes and the planted failures start at position 1, so ids stay distinct.
struct Table {
    std::string name;
    std::vector<Col> cols;
    // Moves on while an INSERT is being written, before anyone knows whether it succeeds. A
    // refused statement therefore leaves a gap, and no id is handed out twice.
    int64_t nextId = 1;
    // Set to false by AlterType and not set back to true afterwards. While it is false, Select
    // writes no * and Insert names its columns.
    bool sameOrder = true;  // SQLite's column order is DoDB's
    // Gives the position in cols, or -1 when no column has the name.
    int Find(const std::string& n) const {
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].name == n) return int(i);
        return -1;
    }
};

using Pair = std::pair<std::string, std::string>;  // DoDB text, SQLite text

// TIMESTAMP counts as numeric here through IntegerKind; BOOL and VARCHAR do not.
inline bool Numeric(uint32_t k) { return IntegerKind(k) || k == DODB_FLOAT || k == DODB_DOUBLE; }
// A range test on the kind numbers, so it depends on the order in which the DODB_ constants are
// numbered.
inline bool Sortable(uint32_t k) { return k != DODB_BLOB && k <= DODB_TIMESTAMP; }

// Holds a reference to the Harness, which has to outlive the generator. Both draw from the same
// random state, so adding or removing one draw changes everything generated after it.
class Gen {
public:
    explicit Gen(Harness& h) : h(h) {}
    Harness& h;
    // One counter for all prefixes: Fresh("ix") and then Fresh("a") give ix1 and a2, so a number
    // is not used twice by one Gen.
    int names = 0;

    std::string Fresh(const char* prefix) { return prefix + std::to_string(++names); }

    // Of 100 draws about 8 are edges of the range or 0, 10 are spread over the whole range, and
    // the other 82 are small: -25 to 40 for signed kinds, 0 to 60 for unsigned ones. The small
    // values repeat often, which gives equality tests, groups and joins something to match. For
    // INT8 the edges are -128, 127, -127, 126 and 0.
    int64_t IntValue(uint32_t kind) {
        const KindInfo& k = Kind(kind);
        const int r = h.Int(0, 99);
        if (r < 8) {
            const int64_t edges[] = {k.lo, k.hi, k.lo + 1, k.hi - 1, 0};
            return edges[h.Int(0, 4)];
        }
        if (r < 18) return h.Int64(k.lo, k.hi);
        return std::clamp<int64_t>(k.lo < 0 ? h.Int(-25, 40) : h.Int(0, 60), k.lo, k.hi);
    }
    // No text holds a quote, '%' or '_', so callers put it between quotes or into a LIKE pattern
    // without escaping. The number-like entries feed the change from VARCHAR to integers: "-7"
    // becomes NULL in an unsigned column, "x12" becomes NULL in any integer column, and "99999" is
    // cut to 159 in a UINT8. Upper and lower case are mixed so that LIKE and ILIKE can differ.
    std::string Text() {
        static const std::vector<std::string> pool = {
            "a", "ab", "abc", "b", "B", "Ab", "ba", "bab", "AB", "", "12", "-7", "+5", "x12", "99999", "0",
            "abcabcabcabcabcabcabcabcab", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbba", "Abcabcabcabcabcabcabcabc"};
        if (h.Chance(0.7)) return h.Pick(pool);
        std::string s;
        const int n = h.Int(1, 5);
        for (int i = 0; i < n; ++i) s += "abAB"[h.Int(0, 3)];
        return s;
    }
    // k / 1024 written out exactly: a FLOAT and a REAL hold the same value, off the quarters.
    static std::string FloatExact(int k) {
        // Ten decimals are enough because 1/1024 is 0.0009765625. Literal passes at most 400000 in
        // size, which needs fewer than the 24 bits a float holds exactly.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.10f", k / 1024.0);
        return buf;
    }
    // A decimal of up to 12 significant digits (0.1, -3.14159, 123456.789): no binary
    // fraction, read correctly rounded by both.
    std::string Decimal() {
        int64_t divisor = 1;
        // Dividing by 1 up to 10^8 varies the number of digits; without it nearly every number
        // would have eleven or twelve.
        for (int i = h.Int(0, 8); i > 0; --i) divisor *= 10;
        const int64_t digits = h.Int64(-999999999999LL, 999999999999LL) / divisor;
        const int scale = h.Int(1, 7);
        std::string m = std::to_string(digits < 0 ? -digits : digits);
        // Pads so that at least one digit stands before the point. With digits 5 and scale 3, "5"
        // becomes "0005" and then "0.005". Digits 0 gives "0.0" or longer, without a minus sign.
        if (m.size() <= size_t(scale)) m.insert(0, size_t(scale) + 1 - m.size(), '0');
        m.insert(m.size() - size_t(scale), ".");
        return (digits < 0 ? "-" : "") + m;
    }
    // Literal calls this with quarters between -40 and 40, which three decimals write exactly. The
    // point is always there, so the literal reads as a decimal one, as a comparison with FLOAT or
    // DOUBLE needs.
    static std::string Real(double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", v);
        return buf;
    }
    // A literal of the column's kind; NULL only when allowed.
    Pair Literal(const Col& c, bool allowNull, bool where = false) {
        // The value fits the column's kind. NULL needs both the caller's permission and a nullable
        // column, and then comes up in 12 of 100 draws. Callers that write conditions pass
        // allowNull as false, since a comparison with NULL matches no row.
        if (allowNull && !c.notNull && h.Chance(0.12)) return {"NULL", "NULL"};
        switch (c.kind) {
            case DODB_FLOAT: case DODB_DOUBLE: {
                if (h.Chance(0.5)) {
                    const std::string v = Real(h.Int(-160, 160) * 0.25);
                    return {v, v};
                }
                const std::string v = c.kind == DODB_FLOAT ? FloatExact(h.Int(-400000, 400000)) : Decimal();
                return {v, v};
            }
            case DODB_BOOL: {
                // In conditions a BOOL is sometimes written as a number; in INSERT, SET and
                // DEFAULT it is written as a keyword.
                if (where && h.Chance(0.3)) {
                    const std::string v = h.Chance(0.5) ? "1" : "0";
                    return {v, v};
                }
                return h.Chance(0.5) ? Pair{"TRUE", "TRUE"} : Pair{"FALSE", "FALSE"};
            }
            case DODB_VARCHAR: {
                const std::string v = "'" + Text() + "'";
                return {v, v};
            }
            default: {
                const std::string v = std::to_string(IntValue(c.kind));
                return {v, v};
            }
        }
    }

    // ------------------------------------------------------------------ schemas
    Col RandomCol(const std::string& name, bool allowUnique) {
        // INT and VARCHAR stand in the list twice, so each is drawn 2 times in 15 and any other
        // kind once in 15.
        static const uint32_t kinds[] = {DODB_INT8,   DODB_INT16,  DODB_INT,    DODB_BIGINT, DODB_UINT8,
                                         DODB_UINT16, DODB_UINT32, DODB_UINT64, DODB_FLOAT,  DODB_DOUBLE,
                                         DODB_BOOL,   DODB_VARCHAR, DODB_TIMESTAMP, DODB_INT, DODB_VARCHAR};
        Col c;
        c.name = name;
        c.kind = kinds[h.Int(0, int(std::size(kinds)) - 1)];
        c.notNull = h.Chance(0.15);
        // The draw for UNIQUE is made last, after the caller's permission and the kind have
        // allowed it.
        c.unique = allowUnique && (IntegerKind(c.kind) || c.kind == DODB_VARCHAR) && h.Chance(0.15);
        // A unique column gets no default: Insert may leave a column out, and two rows taking the
        // same default would collide.
        c.hasDefault = !c.unique && h.Chance(0.12);
        return c;
    }
    // Draws a new value at every call and keeps both texts in defaults_. Call it once per column
    // and read the other dialect's text from defaults_; a second call would give the two engines
    // different defaults. The copy marked NOT NULL keeps NULL out of the default.
    std::string DefaultText(const Col& c, bool dodb) {
        Col plain = c;
        plain.notNull = true;
        Pair p = Literal(plain, false);
        defaults_[c.name] = p;
        return dodb ? p.first : p.second;
    }
    // Both texts grow in step, column by column, so the engines start with the same column order.
    // The constraints are written alike; the types and range checks differ.
    bool Create(Table& t) {
        std::string d = "CREATE TABLE " + t.name + " (", s = d;
        for (size_t i = 0; i < t.cols.size(); ++i) {
            const Col& c = t.cols[i];
            std::string dd = c.name + " " + Kind(c.kind).dodbType, sd = SqliteColumnDef(c.name, c.kind);
            if (c.notNull) dd += " NOT NULL", sd += " NOT NULL";
            if (c.unique) dd += " UNIQUE", sd += " UNIQUE";
            if (c.hasDefault) {
                const std::string dv = DefaultText(c, true);
                // Read straight after DefaultText has stored it. The map is keyed by the column's
                // name alone, and another table's c0 would overwrite the entry.
                dd += " DEFAULT " + dv, sd += " DEFAULT " + defaults_[c.name].second;
            }
            d += (i ? ", " : "") + dd;
            s += (i ? ", " : "") + sd;
        }
        Stmt st;
        st.d = d + ")";
        st.s = s + ") STRICT";
        return h.Run(st);
    }
    // Makes the description only; Create sends it to the engines. The result has the id plus
    // `extra` columns named c0, c1 and so on. Update and RENAME COLUMN need at least one column
    // beside the id.
    Table RandomTable(const std::string& name, int extra, bool allowUnique = true) {
        Table t;
        t.name = name;
        Col id;
        id.name = "id";
        id.kind = h.Chance(0.5) ? DODB_INT : DODB_BIGINT;
        id.notNull = true;
        t.cols.push_back(id);
        for (int i = 0; i < extra; ++i) t.cols.push_back(RandomCol("c" + std::to_string(i), allowUnique));
        return t;
    }

    // ------------------------------------------------------------------ conditions
    // One leaf on column c. `top` allows LIKE/ILIKE in change statements.
    Pair Leaf(const Table& t, bool eligible, bool top, const std::string& qual = "") {
        // `eligible` stands for a condition that UPDATE and DELETE accept; it rules out comparing
        // two columns and, unless `top` is set, LIKE and ILIKE. A column of any kind may be
        // picked, the id included.
        const Col& c = t.cols[size_t(h.Int(0, int(t.cols.size()) - 1))];
        const std::string name = qual.empty() ? c.name : qual + "." + c.name;
        if (h.Chance(0.1)) {
            const std::string w = name + (h.Chance(0.5) ? " IS NULL" : " IS NOT NULL");
            return {w, w};
        }
        if (c.kind == DODB_VARCHAR) {
            const int r = h.Int(0, 9);
            // Of ten draws on a text column, 0 and 1 ask for LIKE and 2 for ILIKE. Where patterns
            // are not allowed, these draws go on to the plain comparison below.
            if (r < 3 && (!eligible || top)) {
                std::string body = Text();
                // With an empty body the last form would be '%%', which is not one of the pattern
                // shapes DoDB takes.
                if (body.empty()) body = "a";
                std::string pat;
                switch (h.Int(0, 3)) {
                    case 0: pat = "%"; break;
                    case 1: pat = body + "%"; break;
                    case 2: pat = "%" + body; break;
                    default: pat = "%" + body + "%"; break;
                }
                pat = "'" + pat + "'";
                if (r == 2) return {name + " ILIKE " + pat, SqliteIlike(name, pat)};
                return {name + " LIKE " + pat, name + " LIKE " + pat};
            }
            // texts order bytewise in both (SQLite's BINARY collation), against a literal or,
            // outside UPDATE and DELETE, against a text column of the same row
            const char* op = h.Pick(std::vector<const char*>{"=", "<>", "!=", "<", "<=", ">", ">="});
            // Holds at least c itself, so the index drawn below is valid. c can be compared with
            // itself; that is true or false for a text and NULL for a NULL, in both engines.
            std::vector<const Col*> texts;
            for (const Col& o : t.cols)
                if (o.kind == DODB_VARCHAR) texts.push_back(&o);
            if (!eligible && h.Chance(0.3)) {
                const Col& o = *texts[size_t(h.Int(0, int(texts.size()) - 1))];
                const std::string other = qual.empty() ? o.name : qual + "." + o.name;
                return {name + " " + op + " " + other, name + " " + op + " " + other};
            }
            const std::string lit = Literal(c, false, true).first;
            return {name + " " + op + " " + lit, name + " " + op + " " + lit};
        }
        const char* op = h.Pick(std::vector<const char*>{"=", "<>", "!=", "<", "<=", ">", ">="});
        const Pair lit = Literal(c, false, true);
        return {name + " " + op + " " + lit.first, name + " " + op + " " + lit.second};
    }
    Pair Where(const Table& t, bool eligible, int depth = 0, const std::string& qual = "") {
        // Depth 2 always ends in a leaf, so a condition has at most four. `top` is true at depth 0
        // only: LIKE can thus appear in an UPDATE or DELETE as the whole condition, but not below
        // an AND or OR.
        if (depth >= 2 || h.Chance(depth == 0 ? 0.45 : 0.6)) return Leaf(t, eligible, depth == 0, qual);
        const Pair a = Where(t, eligible, depth + 1, qual), b = Where(t, eligible, depth + 1, qual);
        const char* op = h.Chance(0.5) ? " AND " : " OR ";
        // Without parentheses the text may group otherwise than the recursion did: "p OR q" joined
        // to "r" by AND reads as p OR (q AND r). That does no harm, as both texts have the same
        // shape.
        const bool paren = h.Chance(0.5);
        auto wrap = [&](const std::string& x) { return paren ? "(" + x + ")" : x; };
        return {wrap(a.first) + op + wrap(b.first), wrap(a.second) + op + wrap(b.second)};
    }

    // ------------------------------------------------------------------ queries
    std::string ColumnList(const Table& t) {
        std::string out;
        for (size_t i = 0; i < t.cols.size(); ++i) out += (i ? ", " : "") + t.cols[i].name;
        return out;
    }
    // Names the columns instead of writing *, so it still lines up values after a type change has
    // moved a column in SQLite.
    bool CompareTable(const Table& t) {
        Stmt st;
        st.query = true;
        st.d = "SELECT " + ColumnList(t) + " FROM " + t.name;
        st.s = st.d;
        return h.Run(st);
    }

    // Chooses output columns, then condition, sort keys and the cut, and writes the texts at the
    // end. `out` and `alias` run in parallel: alias[i] belongs to out[i], so each push to one goes
    // with a push to the other.
    Stmt Select(const Table& t) {
        Stmt st;
        st.query = true;
        std::vector<int> out;  // table column per output column
        std::vector<std::string> alias;
        // With * the engines list columns in their own order, so it is used while both orders
        // agree.
        bool star = t.sameOrder && h.Chance(0.15);
        if (star) {
            for (size_t i = 0; i < t.cols.size(); ++i) out.push_back(int(i)), alias.push_back("");
        } else {
            std::vector<int> all(t.cols.size());
            for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
            std::shuffle(all.begin(), all.end(), h.rng);
            const int n = h.Int(1, std::min<int>(5, int(all.size())));
            for (int i = 0; i < n; ++i) out.push_back(all[size_t(i)]), alias.push_back(h.Chance(0.2) ? "z" + std::to_string(i) : "");
        }
        Pair where;
        if (h.Chance(0.75)) where = Where(t, false);
        std::vector<std::pair<int, bool>> keys;  // output position, DESC
        std::string order;
        if (h.Chance(0.45)) {
            const int n = h.Int(1, 4);
            std::vector<int> cand;
            for (size_t i = 0; i < t.cols.size(); ++i)
                if (Sortable(t.cols[i].kind)) cand.push_back(int(i));
            std::shuffle(cand.begin(), cand.end(), h.rng);
            for (int i = 0; i < n && i < int(cand.size()); ++i) {
                // A sort column missing from the select list is added to it, because st.keys
                // refers to positions in the output and the key values have to be there to be
                // compared.
                int pos = int(std::find(out.begin(), out.end(), cand[size_t(i)]) - out.begin());
                if (pos == int(out.size())) {
                    if (star) continue;
                    out.push_back(cand[size_t(i)]), alias.push_back("");
                }
                keys.push_back({pos, h.Chance(0.4)});
            }
            // Adding the id as last key makes the order total, since no two rows share an id, and
            // st.total records that.
            if (!keys.empty() && keys.size() < 4 && h.Chance(0.5)) {
                int pos = int(std::find(out.begin(), out.end(), 0) - out.begin());
                bool seen = false;
                for (auto& k : keys) seen |= k.first == pos;
                if (!seen) {
                    if (pos == int(out.size())) {
                        if (!star) out.push_back(0), alias.push_back("");
                    }
                    // pos was taken before the push, so it now points at the column just added.
                    if (pos < int(out.size())) keys.push_back({pos, h.Chance(0.5)}), st.total = true;
                }
            }
            for (size_t i = 0; i < keys.size(); ++i) {
                const int pos = keys[i].first;
                // An aliased column is sorted by its alias, any other by its name.
                const std::string nm = alias[size_t(pos)].empty() ? t.cols[size_t(out[size_t(pos)])].name : alias[size_t(pos)];
                order += (i ? ", " : "") + nm;
                if (keys[i].second) order += " DESC";
                else if (h.Chance(0.3)) order += " ASC";
                st.keys.push_back(pos);
            }
        }
        std::string items;
        if (star) items = "*";
        else
            for (size_t i = 0; i < out.size(); ++i)
                items += (i ? ", " : "") + t.cols[size_t(out[i])].name + (alias[i].empty() ? "" : " AS " + alias[i]);
        std::string d = "SELECT " + items + " FROM " + t.name, s = d;
        if (!where.first.empty()) d += " WHERE " + where.first, s += " WHERE " + where.second;
        // Taken before ORDER BY and LIMIT are added: the full set of rows from which a cut result
        // must come.
        st.sFull = s;
        if (!order.empty()) d += " ORDER BY " + order, s += " ORDER BY " + order;
        if (h.Chance(0.3)) {
            st.cut = true;
            // OFFSET is forced when LIMIT was not drawn, so at least one of them is present.
            const bool lim = h.Chance(0.8), off = !lim || h.Chance(0.4);
            if (lim) st.limit = h.Int(0, 12);
            if (off) st.offset = h.Int(0, 10);
            std::string dl = lim ? " LIMIT " + std::to_string(st.limit) : "";
            std::string dof = off ? " OFFSET " + std::to_string(st.offset) : "";
            // DoDB gets the two clauses in either order.
            d += h.Chance(0.5) ? dl + dof : dof + dl;
            // SQLite has no OFFSET without a LIMIT, so LIMIT is written each time. If none was
            // drawn, the number is the one st.limit has by default.
            s += " LIMIT " + std::to_string(st.limit) + dof;
        }
        st.d = d;
        st.s = s;
        return st;
    }

    std::string Agg(const Table& t, const char* fn, bool numericOnly, int* col) {
        std::vector<int> cand;
        for (size_t i = 0; i < t.cols.size(); ++i)
            if (!numericOnly || Numeric(t.cols[i].kind)) cand.push_back(int(i));
        // The empty text tells RandomAgg to draw again; *col is not touched then.
        if (cand.empty()) return "";
        *col = h.Pick(cand);
        return std::string(fn) + "(" + t.cols[size_t(*col)].name + ")";
    }
    // With `unique` set, a function already in *fns is drawn again, for up to eight tries. COUNT
    // takes * half of the time and otherwise a column of any kind, whereas the other functions
    // take numeric columns.
    std::string RandomAgg(const Table& t, std::set<std::string>* fns, bool unique) {
        static const std::vector<const char*> f = {"COUNT", "SUM", "MIN", "MAX", "AVG"};
        for (int tries = 0; tries < 8; ++tries) {
            const char* fn = h.Pick(f);
            if (unique && fns->count(fn)) continue;
            int col = -1;
            std::string a = std::string(fn) == "COUNT" && h.Chance(0.5) ? "COUNT(*)" : Agg(t, fn, std::string(fn) != "COUNT", &col);
            if (a.empty()) continue;
            fns->insert(fn);
            return a;
        }
        return "COUNT(*)";
    }
    // Without GROUP BY the result is a single row, so no keys or cut are set, and a function may
    // appear more than once.
    Stmt Aggregate(const Table& t) {
        Stmt st;
        st.query = true;
        std::set<std::string> fns;
        const int n = h.Int(1, 4);
        std::string items;
        for (int i = 0; i < n; ++i) items += (i ? ", " : "") + RandomAgg(t, &fns, false);
        std::string d = "SELECT " + items + " FROM " + t.name, s = d;
        if (h.Chance(0.6)) {
            const Pair w = Where(t, false);
            d += " WHERE " + w.first, s += " WHERE " + w.second;
        }
        st.d = d, st.s = s;
        return st;
    }
    // The select list is the group columns and then the aggregates, which is the order DoDB
    // outputs. FLOAT and DOUBLE columns are left out as group keys.
    Stmt GroupBy(const Table& t) {
        Stmt st;
        st.query = true;
        std::vector<int> cand;
        for (size_t i = 0; i < t.cols.size(); ++i)
            if (t.cols[i].kind != DODB_FLOAT && t.cols[i].kind != DODB_DOUBLE) cand.push_back(int(i));
        std::shuffle(cand.begin(), cand.end(), h.rng);
        const int groups = h.Chance(0.75) ? 1 : 2;
        std::vector<std::string> g;
        for (int i = 0; i < groups && i < int(cand.size()); ++i) g.push_back(t.cols[size_t(cand[size_t(i)])].name);
        const bool orderByAgg = h.Chance(0.3);
        std::set<std::string> fns;
        std::vector<std::string> aggs;
        const int n = h.Int(1, 3);
        // One use per function, because an ORDER BY on an aggregate finds it by the function.
        for (int i = 0; i < n; ++i) aggs.push_back(RandomAgg(t, &fns, true));
        std::string items, gl;
        for (size_t i = 0; i < g.size(); ++i) items += (i ? ", " : "") + g[i], gl += (i ? ", " : "") + g[i];
        for (const std::string& a : aggs) items += ", " + a;
        std::string d = "SELECT " + items + " FROM " + t.name, s = d;
        if (h.Chance(0.4)) {
            const Pair w = Where(t, false);
            d += " WHERE " + w.first, s += " WHERE " + w.second;
        }
        d += " GROUP BY " + gl, s += " GROUP BY " + gl;
        if (h.Chance(0.3)) {
            std::string ha;
            // HAVING does not take AVG, so an AVG is thrown away and drawn again; after five of
            // them the query simply has no HAVING. The aggregate here need not be in the select
            // list, hence the separate, empty set.
            for (int tries = 0; tries < 5 && ha.empty(); ++tries) {
                std::set<std::string> none;
                ha = RandomAgg(t, &none, false);
                if (ha.rfind("AVG", 0) == 0) ha.clear();
            }
            if (!ha.empty()) {
                const char* op = h.Pick(std::vector<const char*>{"=", "<>", "!=", "<", "<=", ">", ">="});
                const std::string v = std::to_string(h.Int(-3, 40));
                d += " HAVING " + ha + " " + op + " " + v, s += " HAVING " + ha + " " + op + " " + v;
            }
        }
        if (h.Chance(0.4)) {
            int pos;
            std::string item;
            // Aggregates follow the group columns in the output: with two group columns, the
            // second aggregate is at position 3.
            if (orderByAgg) pos = int(g.size()) + h.Int(0, int(aggs.size()) - 1), item = aggs[size_t(pos) - g.size()];
            else pos = 0, item = g[0];
            // DoDB refuses a grouped ORDER BY on a VARCHAR column (-4).
            if (!orderByAgg && t.cols[size_t(t.Find(g[0]))].kind == DODB_VARCHAR) item.clear();
            if (!item.empty()) {
                const bool desc = h.Chance(0.5);
                d += " ORDER BY " + item + (desc ? " DESC" : ""), s += " ORDER BY " + item + (desc ? " DESC" : "");
                st.keys.push_back(pos);
                // A single group column has a different value in each group, so sorting by it
                // fixes the whole order. With two group columns or an aggregate as key, ties are
                // possible.
                st.total = !orderByAgg && g.size() == 1;
            }
        }
        // Unlike in Select, this text keeps its ORDER BY; only the LIMIT is missing. No OFFSET is
        // generated, since DoDB refuses it after GROUP BY.
        st.sFull = s;
        if (h.Chance(0.25)) {
            st.cut = true;
            st.limit = h.Int(0, 6);
            d += " LIMIT " + std::to_string(st.limit), s += " LIMIT " + std::to_string(st.limit);
        }
        st.d = d, st.s = s;
        return st;
    }

    // ------------------------------------------------------------------ changes
    Stmt Insert(Table& t, bool allowFailure = true) {
        const int n = h.Int(1, 6);
        std::vector<int> cols;
        const bool list = !t.sameOrder || h.Chance(0.5);  // SQLite's order moved
        // With a column list, the id and NOT NULL columns are always named and the rest in 6 of 10
        // cases. A column left out takes its default or NULL.
        for (size_t i = 0; i < t.cols.size(); ++i)
            if (!list || i == 0 || t.cols[i].notNull || h.Chance(0.6)) cols.push_back(int(i));
        std::vector<std::vector<Pair>> rows(static_cast<size_t>(n));
        std::vector<Pair> runs(t.cols.size());
        // One value per column for the whole statement, used for the columns marked `runs`.
        for (size_t i = 0; i < t.cols.size(); ++i) runs[i] = Literal(t.cols[i], false);
        for (auto& r : rows)
            for (int c : cols) {
                const Col& col = t.cols[size_t(c)];
                if (c == 0) r.push_back({std::to_string(t.nextId), std::to_string(t.nextId)}), ++t.nextId;
                else r.push_back(col.runs ? runs[size_t(c)] : Literal(col, true));
            }
        // Plants at most one bad value, in a column other than the id, so that refused statements
        // are tried as well. If the chosen column offers no way to fail, the INSERT stays as it
        // was.
        if (allowFailure && h.Chance(0.15) && cols.size() > 1) {
            auto& r = rows[size_t(h.Int(0, n - 1))];
            const int at = h.Int(1, int(cols.size()) - 1);
            const Col& col = t.cols[size_t(cols[size_t(at)])];
            if (col.notNull) r[size_t(at)] = {"NULL", "NULL"};
            else if (col.kind <= DODB_UINT32 && col.kind != DODB_BIGINT) {
                const KindInfo& k = Kind(col.kind);
                // One step outside the range: 128 or -129 for INT8, 256 or -1 for UINT8. BIGINT
                // and UINT64 are excluded because the range in Kind() is narrower there than
                // DoDB's own, so SQLite alone would refuse the value.
                const std::string v = std::to_string(h.Chance(0.5) ? k.hi + 1 : k.lo - 1);
                r[size_t(at)] = {v, v};
            } else if (col.unique && n > 1) {
                // Copies the value of another row, row 1 if the bad row is row 0 and row 0
                // otherwise; n > 1 makes sure it exists. A copied NULL is no duplicate, since
                // UNIQUE admits any number of them.
                r[size_t(at)] = rows[size_t(&r == &rows[0] ? 1 : 0)][size_t(at)];
            }
        }
        std::string head = "INSERT INTO " + t.name;
        if (list) {
            head += " (";
            for (size_t i = 0; i < cols.size(); ++i) head += (i ? ", " : "") + t.cols[size_t(cols[i])].name;
            head += ")";
        }
        std::string d = head + " VALUES ", s = d;
        for (size_t i = 0; i < rows.size(); ++i) {
            d += i ? ", (" : "(", s += i ? ", (" : "(";
            for (size_t j = 0; j < rows[i].size(); ++j) d += (j ? ", " : "") + rows[i][j].first, s += (j ? ", " : "") + rows[i][j].second;
            d += ")", s += ")";
        }
        Stmt st;
        st.d = d, st.s = s;
        return st;
    }
    Stmt Update(const Table& t) {
        std::string set, sset;
        const int n = h.Int(1, 3);
        std::set<int> used;
        for (int i = 0; i < n; ++i) {
            // Starts at 1, so an UPDATE leaves the ids alone; the table needs a second column for
            // this draw.
            const int c = h.Int(1, int(t.cols.size()) - 1);
            // A column drawn twice is set once. The first draw always gets in, so the SET list is
            // not empty.
            if (!used.insert(c).second) continue;
            const Col& col = t.cols[size_t(c)];
            const Pair v = Literal(col, col.index == 0 && !col.unique);  // -48 otherwise
            set += (set.empty() ? "" : ", ") + col.name + " = " + v.first;
            sset += (sset.empty() ? "" : ", ") + col.name + " = " + v.second;
        }
        std::string d = "UPDATE " + t.name + " SET " + set, s = "UPDATE " + t.name + " SET " + sset;
        if (h.Chance(0.85)) {
            const Pair w = Where(t, true);
            d += " WHERE " + w.first, s += " WHERE " + w.second;
        }
        Stmt st;
        st.d = d, st.s = s;
        return st;
    }
    Stmt Delete(const Table& t) {
        std::string d = "DELETE FROM " + t.name, s = d;
        // In 3 of 100 cases there is no WHERE and the table is emptied; nextId goes on from where
        // it was.
        if (h.Chance(0.97)) {
            const Pair w = Where(t, true);
            d += " WHERE " + w.first, s += " WHERE " + w.second;
        }
        Stmt st;
        st.d = d, st.s = s;
        return st;
    }

    // ------------------------------------------------------------------ schema changes
    bool CreateIndex(Table& t, int kind) {
        // `kind` is 1 for a hash index; any other value means bitmap, which covers fewer kinds of
        // column.
        std::vector<int> cand;
        for (size_t i = 0; i < t.cols.size(); ++i) {
            const Col& c = t.cols[i];
            if (c.index || c.unique) continue;
            const bool hashOk = IntegerKind(c.kind) || c.kind == DODB_VARCHAR;
            const bool bitmapOk = c.kind == DODB_INT || c.kind == DODB_VARCHAR || c.kind == DODB_INT8 ||
                                  c.kind == DODB_UINT8 || c.kind == DODB_INT16 || c.kind == DODB_UINT16;
            if (kind == 1 ? hashOk : bitmapOk) cand.push_back(int(i));
        }
        // Having no suitable column counts as success, so true does not prove that an index was
        // made.
        if (cand.empty()) return true;
        Col& c = t.cols[size_t(h.Pick(cand))];
        // The description changes before the statement runs and is not put back if Run returns
        // false. The same goes for DropIndex and the changes in Alter, but not for AlterType.
        c.index = kind;
        c.indexName = Fresh("ix");
        Stmt st;
        st.d = "CREATE INDEX " + c.indexName + " ON " + t.name + " (" + c.name + ")" + (kind == 1 ? " USING HASH" : " USING BITMAP");
        st.s = "CREATE INDEX " + c.indexName + " ON " + t.name + " (" + c.name + ")";
        return h.Run(st);
    }
    // Drops one index per call, that of the first indexed column, and returns true if there is
    // none.
    bool DropIndex(Table& t) {
        for (Col& c : t.cols)
            if (c.index) {
                Stmt st;
                st.d = st.s = "DROP INDEX " + c.indexName;
                c.index = 0;
                return h.Run(st);
            }
        return true;
    }
    bool Optimize(const Table& t) {
        Stmt st;
        // st.s stays empty, as SQLite has no such statement.
        st.d = "OPTIMIZE TABLE " + t.name;
        return h.Run(st);
    }
    bool Alter(Table& t, std::vector<std::string>* tableNames = nullptr) {
        // Forms 0 and 1 have a size condition. When it fails, no other branch matches and the call
        // ends in AlterType, like form 4: a table of 12 columns gets no more, and one of 3 loses
        // none.
        const int form = h.Int(0, 4);
        Stmt st;
        if (form == 0 && t.cols.size() < 12) {  // ADD COLUMN
            Col c = RandomCol(Fresh("a"), false);
            // SQLite cannot add a NOT NULL column without a default, nor a UNIQUE one, hence the
            // false passed to RandomCol.
            c.notNull = false;
            std::string dd = "ALTER TABLE " + t.name + " ADD COLUMN " + c.name + " " + Kind(c.kind).dodbType;
            std::string sd = "ALTER TABLE " + t.name + " ADD COLUMN " + SqliteColumnDef(c.name, c.kind);
            if (c.hasDefault) {
                const std::string v = DefaultText(c, true);
                dd += " DEFAULT " + v, sd += " DEFAULT " + defaults_[c.name].second;
            }
            t.cols.push_back(c);
            st.d = dd, st.s = sd;
            return h.Run(st);
        }
        if (form == 1 && t.cols.size() > 3) {  // DROP COLUMN
            // The id at position 0 is kept out, and so are indexed and unique columns, which
            // SQLite refuses to drop.
            std::vector<int> cand;
            for (size_t i = 1; i < t.cols.size(); ++i)
                if (!t.cols[i].index && !t.cols[i].unique) cand.push_back(int(i));
            if (cand.empty()) return true;
            const int i = h.Pick(cand);
            st.d = st.s = "ALTER TABLE " + t.name + " DROP COLUMN " + t.cols[size_t(i)].name;
            t.cols.erase(t.cols.begin() + i);
            return h.Run(st);
        }
        if (form == 2) {  // RENAME COLUMN
            const int i = h.Int(1, int(t.cols.size()) - 1);
            const std::string nn = Fresh("r");
            st.d = st.s = "ALTER TABLE " + t.name + " RENAME COLUMN " + t.cols[size_t(i)].name + " TO " + nn;
            t.cols[size_t(i)].name = nn;
            return h.Run(st);
        }
        if (form == 3) {  // RENAME TO
            const std::string nn = Fresh("tr");
            st.d = st.s = "ALTER TABLE " + t.name + " RENAME TO " + nn;
            // Done before t.name changes, as the caller's entry is found by the old name.
            if (tableNames)
                for (auto& n : *tableNames)
                    if (n == t.name) n = nn;
            t.name = nn;
            return h.Run(st);
        }
        return AlterType(t);
    }
    // DoDB gets one ALTER statement; in SQLite the column is rebuilt. The values are read and
    // converted first, then DoDB is altered, and then SQLite adds a column, fills it, drops the
    // old one and renames the new one. The Table is updated at the end, once all of that has
    // worked.
    bool AlterType(Table& t) {
        static const uint32_t kinds[] = {DODB_INT8,   DODB_INT16,  DODB_INT,    DODB_BIGINT, DODB_UINT8,  DODB_UINT16,
                                         DODB_UINT32, DODB_UINT64, DODB_FLOAT, DODB_DOUBLE, DODB_VARCHAR};
        std::vector<std::pair<int, uint32_t>> cand;
        for (size_t i = 1; i < t.cols.size(); ++i) {
            const Col& c = t.cols[i];
            // The new SQLite column is defined by type and range check alone, so NOT NULL or
            // DEFAULT would be lost; indexed and unique columns cannot be dropped.
            if (c.index || c.unique || c.notNull || c.hasDefault) continue;
            for (uint32_t k : kinds)
                if (AlterSupported(c.kind, k)) cand.push_back({int(i), k});
        }
        if (cand.empty()) return true;
        const auto [i, to] = h.Pick(cand);
        Col& c = t.cols[size_t(i)];
        const uint32_t from = c.kind;
        // Rows are found again by SQLite's rowid, which is not the id column: id is declared
        // without PRIMARY KEY.
        std::vector<std::pair<int64_t, Cell>> cells;
        sqlite3_stmt* q = nullptr;
        const std::string sel = "SELECT rowid, " + c.name + " FROM " + t.name;
        sqlite3_prepare_v2(h.db(), sel.c_str(), -1, &q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW) {
            Cell cell;
            // A Cell starts out as NULL, so the default branch has nothing to do.
            switch (sqlite3_column_type(q, 1)) {
                case SQLITE_INTEGER: cell.null = false, cell.i = sqlite3_column_int64(q, 1); break;
                case SQLITE_FLOAT: cell.null = false, cell.isReal = true, cell.d = sqlite3_column_double(q, 1); break;
                case SQLITE_TEXT:
                    cell.null = false, cell.isText = true;
                    cell.s = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
                    break;
                default: break;
            }
            cells.push_back({sqlite3_column_int64(q, 0), ConvertForAlter(cell, from, to)});
        }
        sqlite3_finalize(q);
        // A converted value outside the range the harness keeps for the target (UINT64 up to
        // 2^40, BIGINT up to 10^15) would leave the two stores apart: no ALTER then.
        const KindInfo& target = Kind(to);
        // No statement has run yet, so returning here leaves both stores and the Table as they
        // were.
        for (const auto& cell : cells) {
            const Cell& v = cell.second;
            if (target.integer && !v.null && !v.isText && !v.isReal && (v.i < target.lo || v.i > target.hi))
                return true;
        }
        Stmt st;
        st.d = "ALTER TABLE " + t.name + " ALTER COLUMN " + c.name + " TYPE " + Kind(to).dodbType;
        h.Note("ALTER COLUMN TYPE " + std::string(Kind(from).dodbType) + " -> " + Kind(to).dodbType +
               " rebuilt in SQLite from converted values");
        if (!h.Run(st)) return false;
        // SQLite: a new column filled with the converted values replaces the old one.
        const std::string tmp = c.name + "_new";
        if (!h.SqliteOnly("ALTER TABLE " + t.name + " ADD COLUMN " + SqliteColumnDef(tmp, to))) return false;
        const std::string upd = "UPDATE " + t.name + " SET " + tmp + " = ? WHERE rowid = ?";
        sqlite3_prepare_v2(h.db(), upd.c_str(), -1, &q, nullptr);
        for (const auto& [rowid, v] : cells) {
            if (v.null) sqlite3_bind_null(q, 1);
            else if (v.isText) sqlite3_bind_text(q, 1, v.s.c_str(), int(v.s.size()), SQLITE_TRANSIENT);
            else if (v.isReal) sqlite3_bind_double(q, 1, v.d);
            else sqlite3_bind_int64(q, 1, v.i);
            sqlite3_bind_int64(q, 2, rowid);
            const int rc = sqlite3_step(q);
            // Without the reset the next bind would be refused. rc is kept from the step before
            // it.
            sqlite3_reset(q);
            if (rc != SQLITE_DONE) {
                h.Note("converted value refused by SQLite: " + std::string(sqlite3_errmsg(h.db())));
                h.SqliteOnly("SELECT raise_error_in_harness()");
                sqlite3_finalize(q);
                return false;
            }
        }
        sqlite3_finalize(q);
        // The old column goes first, as the rename would otherwise meet a name still in use.
        if (!h.SqliteOnly("ALTER TABLE " + t.name + " DROP COLUMN " + c.name)) return false;
        if (!h.SqliteOnly("ALTER TABLE " + t.name + " RENAME COLUMN " + tmp + " TO " + c.name)) return false;
        // The rebuilt column is last in SQLite. Changing c0 in id, c0, c1 leaves SQLite with id,
        // c1, c0; if the column was last already, the order does not change.
        if (size_t(i) + 1 != t.cols.size()) t.sameOrder = false;
        c.kind = to;
        c.runs = false;
        return true;
    }

private:
    // The last default drawn for each column name, in both dialects. It carries the text from
    // DefaultText to its caller and is not kept in step with renames or drops.
    std::map<std::string, Pair> defaults_;
};

}  // namespace difftest
