// Recursive-descent parser of DoDB's SQL dialect into SqlNode trees in the statement arena.
#include <cstdio>
#include <cstring>

#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Host/AsciiText.h"

// Turns a token array into an SqlNode tree by recursive descent: Run picks a statement method from
// the leading keyword, and lower methods consume tokens through one shared cursor and link nodes
// taken from the arena. Any failure throws ParseFailure, which dodb_sql_parse catches and turns
// into a null root plus an error position. Error codes and messages travel through the
// dodb_sql_set_* calls, so they must be set before the throw. dodb_check_syntax runs tokenizer and
// parser on a text and converts the failing offset into a line and column record.
extern "C" void dodb_sql_set_error_position(int64_t position);

namespace {

// Carries no data: the parser keeps the stopping token in stop_, and code and message are already
// stored by the time this is thrown. It must not leave dodb_sql_parse, which is called through a C
// interface.
struct ParseFailure {};

// Switches Value, Primary and RefuseForeignWord to the arithmetic grammar of UPDATE. Update sets
// it, but only dodb_sql_parse clears it, because a failure unwinds past Update; clearing it there
// on entry and on exit keeps one statement from changing how the next one on the thread is read.
thread_local bool t_updateExpressions = false;

// The range tests rely on the keyword values lying next to each other in the header, so a keyword
// inserted between two type keywords would be taken for a type here.
bool IsTypeKeyword(uint32_t k) {
    return (k >= DODB_KW_INT && k <= DODB_KW_BLOB) || (k >= DODB_KW_INT8 && k <= DODB_KW_ZEROSIZE) || k == DODB_KW_MAT4;
}
bool IsIntegerTypeKeyword(uint32_t k) {
    return k == DODB_KW_INT || k == DODB_KW_BIGINT || (k >= DODB_KW_INT8 && k <= DODB_KW_UINT64);
}
// The table is indexed by the element kind packed into a vector token, so its order has to match
// that numbering. A kind of 10 or more gives 0 rather than reading past the table.
uint32_t KeywordForElementKind(uint32_t kind) {
    static const uint32_t kMap[10] = {DODB_KW_INT8,   DODB_KW_INT16,  DODB_KW_INT32,  DODB_KW_INT64,   DODB_KW_UINT8,
                                      DODB_KW_UINT16, DODB_KW_UINT32, DODB_KW_UINT64, DODB_KW_FLOAT32, DODB_KW_FLOAT64};
    return kind < 10 ? kMap[kind] : 0;
}
// Picks a type from the bounds, trying narrow ones first and unsigned ones when nothing is
// negative. 0 to 300 fails the 255 test and gives UINT16; -1 to 200 fits no signed byte because
// 200 exceeds 127, so it gives INT16. The caller makes sure that lo is not above hi.
uint32_t KeywordForRange(int64_t lo, int64_t hi) {
    if (lo >= 0) {
        if (hi <= 255) return DODB_KW_UINT8;
        if (hi <= 65535) return DODB_KW_UINT16;
        if (hi <= 4294967295ll) return DODB_KW_UINT32;
        return DODB_KW_BIGINT;
    }
    if (lo >= -128 && hi <= 127) return DODB_KW_INT8;
    if (lo >= -32768 && hi <= 32767) return DODB_KW_INT16;
    if (lo >= -2147483648ll && hi <= 2147483647ll) return DODB_KW_INT;
    return DODB_KW_BIGINT;
}


class Parser {
public:
    // Nothing is copied: the tokens, the text and the arena must outlive the parse. The text and
    // any token string values must outlive the tree as well, since name nodes point straight into
    // them.
    Parser(const dodb_token* t, uint64_t count, const char* text, dodb_arena* arena)
        : t_(t), count_(count), text_(text), arena_(arena) {}

    SqlNode* Run() {
        SqlNode* root;
        // EXPLAIN is handled here and not in Statement, so it can wrap any one statement but not
        // another EXPLAIN. ANALYZE is an ordinary identifier to the tokenizer, hence the word
        // test; it sets n to 1.
        if (Is(DODB_KW_EXPLAIN)) {
            ++p_;
            root = New(DODB_NODE_EXPLAIN);
            if (IsWord("ANALYZE")) {
                ++p_;
                root->n = 1;
            }
            root->a = Statement();
        } else {
            root = Statement();
        }
        // Requires the statement to be complete, so leftover words after a valid beginning are an
        // error. Tokens behind the semicolon are not examined, which means one call yields one
        // statement.
        if (!Is(DODB_TOK_END) && !Is(DODB_TOK_SEMICOLON)) Fail();
        return root;
    }

    [[noreturn]] void Fail(int64_t code = 0) {
        // The cursor is saved as the error position, so callers fail before stepping over the
        // offending token. Without a code the stored error stays 0, which dodb_check_syntax reads
        // as a plain parse failure. Nodes built so far need no cleanup because the arena owns
        // them.
        stop_ = p_;
        if (code) dodb_sql_set_last_error(code);
        throw ParseFailure{};
    }
    uint64_t StopPosition() const {
        // Running out of input leaves the cursor at or beyond the last token, so the index is held
        // to count - 1: with 5 tokens and stop_ at 5, the start of token 4 is reported. The inner
        // test keeps count - 1 from wrapping when there are no tokens.
        uint64_t i = stop_ < count_ ? stop_ : (count_ ? count_ - 1 : 0);
        return count_ ? t_[i].start : 0;
    }

private:
    const dodb_token* t_;
    uint64_t count_;
    const char* text_;
    dodb_arena* arena_;
    uint64_t p_ = 0;
    // Index of the token at which Fail was called; dodb_sql_parse reads it through StopPosition
    // after the exception has unwound the parse.
    uint64_t stop_ = 0;
    // Current nesting of guarded calls, raised and lowered by DepthGuard so that deeply nested
    // input ends in a parse error before it can exhaust the call stack.
    uint32_t depth_ = 0;
    // Number of parameter markers met so far. Each PARAM node takes the old value as its index, so
    // markers are numbered from 0 in the order in which they are parsed.
    int32_t params_ = 0;

    struct DepthGuard {
        Parser* p;
        explicit DepthGuard(Parser* parser) : p(parser) {
            // If the limit is passed, the constructor throws and the destructor does not run,
            // which leaves depth_ one too high. That has no effect because the failure ends this
            // Parser's only run.
            if (++p->depth_ > kDoDbMaxParseDepth) p->Fail();
        }
        ~DepthGuard() { --p->depth_; }
    };

    // Positions beyond the array read as END, so lookahead such as Kind(1) and Kind(2) needs no
    // bounds check by the callers.
    uint32_t Kind(uint64_t ahead = 0) const { return p_ + ahead < count_ ? t_[p_ + ahead].kind : DODB_TOK_END; }
    bool Is(uint32_t k) const { return Kind() == k; }
    const dodb_token& Tok() const {
        // Past the end a zeroed token stands in, which lets callers read flags, length or value
        // without checking the cursor first.
        static const dodb_token kEnd{};
        return p_ < count_ ? t_[p_] : kEnd;
    }
    void Expect(uint32_t k) {
        if (!Is(k)) Fail();
        ++p_;
    }
    bool Accept(uint32_t k) {
        if (!Is(k)) return false;
        ++p_;
        return true;
    }
    // The token's text (pool copy for quoted identifiers and unescaped strings).
    const char* TextOf(const dodb_token& k) const {
        // For these two kinds a nonzero value is a pointer to the text with its quoting already
        // resolved; other tokens are read in place from the statement. Neither form is promised to
        // end in NUL, so the result must be used together with the token's length.
        if ((k.kind == DODB_TOK_QUOTED_IDENT || k.kind == DODB_TOK_STRING) && k.value)
            return reinterpret_cast<const char*>(uintptr_t(k.value));
        return text_ + k.start;
    }
    bool IsWord(const char* upper) const {
        const dodb_token& k = Tok();
        // Matches plain identifiers only. A word that has its own keyword kind never matches here
        // and must be tested with Is, and a quoted identifier does not count as a word either, so
        // a column quoted as "distinct" stays usable.
        if (k.kind != DODB_TOK_IDENT) return false;
        return dodb_ascii_equal_ci(TextOf(k), k.length, upper, std::strlen(upper));
    }

    SqlNode* New(uint32_t kind) {
        // The node is cleared after allocation, so unset links are null, which the list building
        // and the optional clauses depend on. Only offset starts at -1: a SELECT without OFFSET
        // can then be told from one with OFFSET 0.
        void* m = dodb_arena_alloc(arena_, sizeof(SqlNode), 64);
        if (!m) Fail();
        SqlNode* n = static_cast<SqlNode*>(m);
        std::memset(n, 0, sizeof(SqlNode));
        n->kind = kind;
        n->offset = -1;
        return n;
    }

    // Words the tokenizer reads as vector types are accepted as names too; only the place after a
    // column's name gives them their type meaning, in ColumnDefinition.
    static bool IsNameToken(uint32_t k) {
        return k == DODB_TOK_IDENT || k == DODB_TOK_QUOTED_IDENT || k == DODB_TOK_VECTOR_TYPE;
    }
    // A plain name: its text and length.
    void Name(const char** text, uint32_t* length) {
        if (!IsNameToken(Kind())) Fail();
        *text = TextOf(Tok());
        *length = Tok().length;
        ++p_;
    }
    SqlNode* NameNode() {
        SqlNode* n = New(DODB_NODE_NAME);
        Name(&n->name, &n->nameLength);
        return n;
    }
    SqlNode* QualifiedName() {
        SqlNode* n = NameNode();
        // The dot is taken only if a name follows, so for t.* it stays in place and Select can
        // refuse that form with a proper message. For t.c the node ends with name = c and name2 =
        // t: the first name moves into name2 before the second overwrites it.
        if (Is(DODB_TOK_DOT) && IsNameToken(Kind(1))) {
            ++p_;
            n->name2 = n->name;
            n->name2Length = n->nameLength;
            Name(&n->name, &n->nameLength);
        }
        return n;
    }
    // A table item with an optional alias, with or without AS.
    SqlNode* TableItem() {
        // Here name2 holds the alias, whereas in a QualifiedName node it holds the qualifier. Code
        // that reads a NAME node has to know which of the two made it; Unqualify depends on this
        // when it takes from->name2 as the alias.
        SqlNode* n = NameNode();
        if (Accept(DODB_KW_AS)) {
            RefuseJoinWordAsAlias();
            Name(&n->name2, &n->name2Length);
        } else if (IsNameToken(Kind())) {
            RefuseJoinWordAsAlias();
            Name(&n->name2, &n->name2Length);
        }
        return n;
    }
    // «FROM c LEFT JOIN o» read with LEFT as an alias would answer an inner join for an
    // outer one; only plain JOIN is offered, so these words are refused as aliases.
    void RefuseJoinWordAsAlias() {
        // A quoted identifier has another token kind and returns at once, so FROM c "left" is
        // still a legal alias.
        if (Kind() != DODB_TOK_IDENT) return;
        if (IsWord("UNION") || IsWord("INTERSECT") || IsWord("EXCEPT"))
            Refuse("compound SELECTs (UNION, INTERSECT, EXCEPT) are not part of this dialect");
        static const char* const kWords[] = {"LEFT", "RIGHT", "FULL", "INNER", "OUTER", "CROSS", "NATURAL"};
        const char* text = TextOf(Tok());
        const uint32_t length = Tok().length;
        for (const char* w : kWords) {
            if (!Oskeldar::Quorvane::EqualsIgnoreAsciiCase(w, std::string_view(text, length))) continue;
            char message[96];
            std::snprintf(message, sizeof message, "%s joins are not supported (only JOIN ... ON); %s is no alias", w, w);
            dodb_sql_set_error_message(message);
            // The message has to be set before the throw, and DODB_E_FAILED is the code under
            // which dodb_check_syntax shows a named message instead of the general one.
            Fail(DODB_E_FAILED);
        }
    }
    // A form this dialect leaves out: the error names it instead of a bare parse error.
    [[noreturn]] void Refuse(const char* message) {
        dodb_sql_set_error_message(message);
        Fail(DODB_E_FAILED);
    }
    bool IsWordAt(uint64_t ahead, const char* upper) const {
        if (Kind(ahead) != DODB_TOK_IDENT) return false;
        const dodb_token& k = t_[p_ + ahead];
        return dodb_ascii_equal_ci(TextOf(k), k.length, upper, std::strlen(upper));
    }
    // Words of other SQL dialects met where this one has no place for them.
    void RefuseForeignWord() {
        // Called after a value, and for a leading NOT before one, at places where the grammar
        // allows no such word. It returns quietly when nothing matches, so the caller goes on to
        // its own checks.
        if (Is(DODB_KW_NOT))
            Refuse("NOT is not part of this dialect; write the opposite comparison (<> for =, IS NOT NULL for IS NULL)");
        if (Is(DODB_KW_BETWEEN))
            Refuse("BETWEEN is not part of this dialect's conditions; write x >= low AND x <= high");
        if (IsWord("IN")) Refuse("IN lists are not part of this dialect; join the comparisons with OR");
        if (IsWord("GLOB") || IsWord("REGEXP") || IsWord("MATCH") || IsWord("ESCAPE"))
            Refuse("only LIKE and ILIKE match patterns in this dialect");
        if (IsWord("COLLATE")) Refuse("COLLATE is not part of this dialect");
        // Outside UPDATE, Value reads a single operand and leaves an operator behind, which is
        // caught here. Flag bit 1 marks a negative number, so «a -1» arrives as a name followed by
        // a signed integer with no operator token between them, and that counts as arithmetic too.
        if (!t_updateExpressions &&
            (Is(DODB_TOK_PLUS) || Is(DODB_TOK_MINUS) || Is(DODB_TOK_STAR) || Is(DODB_TOK_SLASH) ||
             ((Is(DODB_TOK_INTEGER) || Is(DODB_TOK_DECIMAL)) && (Tok().flags & 1u))))
            Refuse("arithmetic is part of UPDATE statements only in this dialect");
    }
    int64_t Integer(uint32_t* flags = nullptr) {
        if (!Is(DODB_TOK_INTEGER)) Fail();
        if (flags) *flags = Tok().flags;
        // Returns the token's 64 bits unchanged as a signed value and steps over it. A caller that
        // limits the range or the sign asks for the flags and checks them itself, as OFFSET does.
        return int64_t(t_[p_++].value);
    }

    SqlNode* Statement() {
        switch (Kind()) {
            case DODB_KW_SELECT: return Select();
            case DODB_KW_INSERT: return Insert();
            case DODB_KW_CREATE: return Create();
            case DODB_KW_DROP: return Drop();
            case DODB_KW_DELETE: return Delete();
            case DODB_KW_UPDATE: return Update();
            case DODB_KW_BEGIN: return TransactionWord(DODB_NODE_BEGIN);
            case DODB_KW_COMMIT: return TransactionWord(DODB_NODE_COMMIT);
            case DODB_KW_ROLLBACK: return TransactionWord(DODB_NODE_ROLLBACK);
            // Refuse does not return, so this case cannot run on into OPTIMIZE.
            case DODB_KW_WITH: Refuse("WITH (common table expressions) is not part of this dialect");
            case DODB_KW_OPTIMIZE: return Optimize();
            case DODB_KW_ALTER: return Alter();
            case DODB_KW_REFIT: {
                ++p_;
                Expect(DODB_KW_SPATIAL);
                Expect(DODB_KW_INDEX);
                Expect(DODB_KW_ON);
                SqlNode* n = New(DODB_NODE_REFIT_SPATIAL);
                n->b = NameNode();
                return n;
            }
            default: {
                static const char* const kWords[] = {"PRAGMA", "VACUUM", "REPLACE", "TRUNCATE", "UPSERT", "MERGE",
                                                     "ATTACH", "DETACH", "SAVEPOINT", "RELEASE", "END", "REINDEX",
                                                     "ANALYZE", "VALUES"};
                for (const char* w : kWords) {
                    // These words matter only as the first word of a statement; elsewhere they
                    // remain ordinary names. An opening word that is not listed ends in the plain
                    // parse error below.
                    if (!IsWord(w)) continue;
                    char message[96];
                    std::snprintf(message, sizeof message, "%s statements are not part of this dialect", w);
                    Refuse(message);
                }
                Fail();
            }
        }
    }
    SqlNode* TransactionWord(uint32_t kind) {
        ++p_;
        // Rejects forms such as BEGIN TRANSACTION by name. TO has its own keyword kind, so
        // IsNameToken does not cover ROLLBACK TO and it needs the second test.
        if (IsNameToken(Kind()) || Is(DODB_KW_TO))
            Refuse("BEGIN, COMMIT and ROLLBACK take no further words in this dialect");
        return New(kind);
    }

    // --- SELECT ---------------------------------------------------------------------

    SqlNode* Aggregate() {
        SqlNode* n = New(DODB_NODE_AGGREGATE);
        // The keyword itself becomes the op, so later steps compare op with DODB_KW_COUNT and its
        // neighbours, as the star check below does. The argument goes into a, either as a STAR
        // node or as a possibly qualified name.
        n->op = Kind();
        ++p_;
        Expect(DODB_TOK_LPAREN);
        if (IsWord("DISTINCT") || IsWord("ALL")) Refuse("DISTINCT and ALL inside an aggregate are not part of this dialect");
        if (Is(DODB_TOK_STAR)) {
            if (n->op != DODB_KW_COUNT) Refuse("only COUNT takes * in this dialect; SUM, MIN, MAX and AVG take a column");
            ++p_;
            n->a = New(DODB_NODE_STAR);
        } else if (IsNameToken(Kind())) {
            n->a = QualifiedName();
        } else {
            Refuse("an aggregate takes a column (or * for COUNT) in this dialect, not an expression");
        }
        if (!Is(DODB_TOK_RPAREN)) Refuse("an aggregate takes a column (or * for COUNT) in this dialect, not an expression");
        ++p_;
        return n;
    }
    static bool IsAggregateKeyword(uint32_t k) { return k >= DODB_KW_SUM && k <= DODB_KW_AVG; }

    SqlNode* Select() {
        ++p_;
        SqlNode* s = New(DODB_NODE_SELECT);
        // A row limit of -1 means that no LIMIT was given; 0 could not serve because LIMIT 0 is a
        // valid request.
        s->n = -1;
        // Remembered for the OFFSET check further down, which refuses OFFSET when the select list
        // aggregates even without GROUP BY.
        bool anyAggregate = false;
        if (IsWord("DISTINCT") || IsWord("ALL")) Refuse("SELECT DISTINCT and SELECT ALL are not part of this dialect");
        if (Accept(DODB_TOK_STAR)) {
            s->a = New(DODB_NODE_STAR);
        } else {
            // tail points at the link to be filled next, first s->a and then each item's next, so
            // items are appended in source order without a special case for the first one.
            SqlNode** tail = &s->a;
            do {
                SqlNode* item;
                if (IsAggregateKeyword(Kind())) {
                    item = Aggregate();
                    anyAggregate = true;
                } else if (IsNameToken(Kind()) && Kind(1) == DODB_TOK_LPAREN) {
                    RefuseFunction();
                } else if (IsNameToken(Kind())) {
                    item = QualifiedName();
                    if (Is(DODB_TOK_DOT) && Kind(1) == DODB_TOK_STAR)
                        Refuse("table.* is not part of this dialect; write * or name the columns");
                } else {
                    Refuse("expressions in the select list are not part of this dialect; name columns or aggregates");
                }
                // Looks for an operator or a signed number after a finished item, so that «SELECT
                // a + b» and «SELECT a -1» get a message about expressions and not a complaint
                // about a missing FROM.
                if (Is(DODB_TOK_PLUS) || Is(DODB_TOK_MINUS) || Is(DODB_TOK_STAR) || Is(DODB_TOK_SLASH) ||
                    ((Is(DODB_TOK_INTEGER) || Is(DODB_TOK_DECIMAL)) && (Tok().flags & 1u)))
                    Refuse("expressions in the select list are not part of this dialect; name columns or aggregates");
                if (IsNameToken(Kind()) && !Is(DODB_KW_FROM))
                    Refuse("a select item's alias needs AS in this dialect");
                if (Accept(DODB_KW_AS)) {
                    const char* alias;
                    uint32_t aliasLength;
                    Name(&alias, &aliasLength);
                    // The alias goes into value (text pointer) and n (length) because name2
                    // already holds the qualifier: in «t.c AS x» name is c, name2 is t and value
                    // points at x. In a select item, then, value is text and not a node to follow.
                    item->value = dodb_node_bits(alias);
                    item->n = int32_t(aliasLength);
                }
                *tail = item;
                tail = &item->next;
            } while (Accept(DODB_TOK_COMMA));
        }
        Expect(DODB_KW_FROM);
        if (Is(DODB_TOK_LPAREN)) Refuse("subqueries are not part of this dialect");
        SqlNode* from = TableItem();
        bool join = false;
        if (Is(DODB_TOK_COMMA))
            Refuse("a list of tables after FROM is not part of this dialect; write JOIN ... ON");
        // Joins lean to the left: «a JOIN b ON p JOIN c ON q» becomes a JOIN of (a JOIN b) with c.
        // Each JOIN node keeps its two sides in a and b and its ON condition in value.
        while (Accept(DODB_KW_JOIN)) {
            join = true;
            SqlNode* j = New(DODB_NODE_JOIN);
            j->a = from;
            j->b = TableItem();
            if (Is(DODB_KW_USING)) Refuse("JOIN ... USING is not part of this dialect; write JOIN ... ON");
            if (!Is(DODB_KW_ON)) Refuse("a JOIN needs ON in this dialect");
            ++p_;
            j->value = dodb_node_bits(Condition());
            from = j;
        }
        s->b = from;
        if (Accept(DODB_KW_WHERE)) s->value = dodb_node_bits(Condition());
        if (Is(DODB_KW_ORDER)) {
            // Sorting a join is refused before ORDER is stepped over, so the reported position is
            // the word ORDER itself.
            if (join) Fail(DODB_E_ORDER_BY);
            ++p_;
            Expect(DODB_KW_BY);
            SqlNode** tail = &s->order;
            int keys = 0;
            do {
                // Up to four keys are accepted; the fifth fails. The count is raised before the
                // key is read, so the error position is the start of that fifth key.
                if (++keys > 4) Fail(DODB_E_ORDER_BY);
                SqlNode* k = New(DODB_NODE_ORDER_KEY);
                if (IsAggregateKeyword(Kind())) Refuse("ORDER BY an aggregate needs GROUP BY in this dialect");
                OrderKeyName(k);
                k->op = Direction();
                // The SELECT node repeats the first key's direction in op (1 ascending, 2
                // descending), while every key also has its own in the list.
                if (keys == 1) s->op = k->op;
                *tail = k;
                tail = &k->next;
            } while (Accept(DODB_TOK_COMMA));
        }
        bool grouped = false;
        if (Accept(DODB_KW_GROUP)) {
            grouped = true;
            Expect(DODB_KW_BY);
            const SqlNode* first = GroupName();
            // The first grouping column lives in the SELECT node itself, and its qualifier goes to
            // groupQualifier because name2 is taken by the list of further columns. For «GROUP BY
            // t.a, b» name is a, groupQualifier is t and the rest list holds b.
            s->name = first->name;
            s->nameLength = first->nameLength;
            s->groupQualifier = first->name2;
            s->groupQualifierLength = first->name2Length;
            SqlNode* rest = nullptr;
            SqlNode** tail = &rest;
            while (Accept(DODB_TOK_COMMA)) {
                SqlNode* g = GroupName();
                *tail = g;
                tail = &g->next;
            }
            // Not text: name2 of a SELECT carries the head of the list of remaining grouping
            // columns, or null when there is only one. Readers should go through
            // dodb_select_group_rest, as Unqualify does.
            s->name2 = reinterpret_cast<const char*>(rest);
            if (Accept(DODB_KW_HAVING)) {
                SqlNode* h = New(DODB_NODE_CONDITION);
                if (Is(DODB_KW_AVG)) Refuse("HAVING does not take AVG in this dialect");
                if (!IsAggregateKeyword(Kind()))
                    Refuse("HAVING compares one aggregate (SUM, COUNT, MIN or MAX) with an integer in this dialect");
                h->a = Aggregate();
                // The comparison tokens from EQ to GE lie next to each other, so a range test
                // covers them and the difference from EQ gives the op, the same numbering that
                // ComparisonOp returns. LIKE and a non-integer right side are refused here.
                if (Kind() < DODB_TOK_EQ || Kind() > DODB_TOK_GE || Kind(1) != DODB_TOK_INTEGER)
                    Refuse("HAVING compares one aggregate (SUM, COUNT, MIN or MAX) with an integer in this dialect");
                h->op = Kind() - DODB_TOK_EQ;
                ++p_;
                h->value = uint64_t(Integer());
                if (Is(DODB_KW_AND) || Is(DODB_KW_OR)) Refuse("HAVING takes one comparison in this dialect");
                s->extra = h;
            }
            // Sorting of the grouped result takes one key, which may be an aggregate held in the
            // key's a. It is stored in s->next, apart from s->order, which holds keys written
            // before GROUP BY; op is set here only if there were none of those.
            if (Is(DODB_KW_ORDER)) {
                if (join) Fail(DODB_E_ORDER_BY);
                ++p_;
                Expect(DODB_KW_BY);
                SqlNode* k = New(DODB_NODE_ORDER_KEY);
                if (IsAggregateKeyword(Kind())) k->a = Aggregate();
                else OrderKeyName(k);
                k->op = Direction();
                if (Is(DODB_TOK_COMMA)) Fail(DODB_E_ORDER_BY);
                if (!s->order) s->op = k->op;
                s->next = k;
            }
        }
        bool haveLimit = false, haveOffset = false;
        // LIMIT and OFFSET may come in either order, each at most once. A repeated clause matches
        // neither branch, ends the loop and is then rejected by the end-of-statement check in Run.
        for (;;) {
            if (!haveLimit && Accept(DODB_KW_LIMIT)) {
                haveLimit = true;
                s->n = int32_t(uint32_t(uint64_t(Integer())));
            } else if (!haveOffset && Is(DODB_KW_OFFSET)) {
                ++p_;
                haveOffset = true;
                uint32_t flags = 0;
                const int64_t v = Integer(&flags);
                // The value is stored in 32 bits, so anything above 2147483647 is refused and not
                // cut down. Negative numbers are refused as well.
                if ((flags & 3u) || v < 0 || v > 2147483647) Fail();
                if (join || grouped || anyAggregate) {
                    // Integer has already moved past the number; stepping back makes the error
                    // position point at the offset value and not at whatever follows it.
                    --p_;
                    Fail(DODB_E_OFFSET);
                }
                s->offset = int32_t(v);
            } else {
                break;
            }
        }
        if (Is(DODB_KW_HAVING)) Refuse("HAVING needs GROUP BY in this dialect");
        if (IsWord("UNION") || IsWord("INTERSECT") || IsWord("EXCEPT"))
            Refuse("compound SELECTs (UNION, INTERSECT, EXCEPT) are not part of this dialect");
        if (IsWord("FOR") || IsWord("WINDOW")) Refuse("FOR and WINDOW clauses are not part of this dialect");
        // Runs only for a single table. With a join the qualifier decides which table a column
        // belongs to, so it has to stay.
        if (!join) Unqualify(s, from);
        return s;
    }
    // A GROUP BY column, maybe qualified; no expression.
    SqlNode* GroupName() {
        if (!IsNameToken(Kind())) Refuse("GROUP BY takes column names in this dialect, not expressions");
        SqlNode* g = QualifiedName();
        if (Is(DODB_TOK_LPAREN) || Is(DODB_TOK_PLUS) || Is(DODB_TOK_MINUS) || Is(DODB_TOK_STAR) || Is(DODB_TOK_SLASH))
            Refuse("GROUP BY takes column names in this dialect, not expressions");
        return g;
    }
    // An ORDER BY key: a column (maybe qualified by its table) or a select item's alias.
    void OrderKeyName(SqlNode* k) {
        if (!IsNameToken(Kind())) Refuse("ORDER BY takes column names or select-item aliases in this dialect");
        Name(&k->name, &k->nameLength);
        // Fills the given key in place with the same layout as QualifiedName: the column in name
        // and the qualifier in name2. An alias and a plain column look alike here; nothing in the
        // node tells them apart.
        if (Is(DODB_TOK_DOT) && IsNameToken(Kind(1))) {
            ++p_;
            k->name2 = k->name;
            k->name2Length = k->nameLength;
            Name(&k->name, &k->nameLength);
        }
        if (Is(DODB_TOK_LPAREN) || Is(DODB_TOK_PLUS) || Is(DODB_TOK_MINUS) || Is(DODB_TOK_STAR) || Is(DODB_TOK_SLASH))
            Refuse("ORDER BY takes column names or select-item aliases in this dialect");
        if (IsWord("NULLS") || IsWord("COLLATE")) Refuse("NULLS FIRST/LAST and COLLATE are not part of this dialect");
    }
    [[noreturn]] void RefuseFunction() {
        const dodb_token& k = Tok();
        char message[160];
        // At most 48 bytes of the name are printed, which leaves room for the fixed words in the
        // buffer. The precision is also needed because the token text has no terminating NUL of
        // its own.
        std::snprintf(message, sizeof message,
                      "%.*s(): functions other than COUNT, SUM, MIN, MAX and AVG are not part of this dialect",
                      int(k.length > 48 ? 48 : k.length), TextOf(k));
        Refuse(message);
    }

    // Over one table, a GROUP BY or ORDER BY column qualified by the table (or its alias) is
    // the bare column, so the qualifier is dropped and the grouping and sorting steps see one
    // form; any other qualifier names no column there. (The select list, WHERE and aggregate
    // arguments keep theirs: the column resolver reads them.)
    struct FromNames {
        const char* table;
        uint32_t tableLength;
        const char* alias;
        uint32_t aliasLength;
        // Accepts the alias as well as the table's own name, ignoring ASCII case: after «FROM
        // orders o» both o.id and orders.id are recognised. alias is null when none was written,
        // so it is tested before it is compared.
        bool Names(const char* q, uint32_t length) const {
            return (alias && dodb_ascii_equal_ci(alias, aliasLength, q, length)) ||
                   dodb_ascii_equal_ci(table, tableLength, q, length);
        }
    };
    void UnqualifyName(SqlNode* n, const FromNames& f, bool mustName) {
        // Unqualified names return here, and so does a sort key that holds an aggregate, since its
        // own name fields are empty.
        if (!n || !n->name2 || !n->name2Length) return;
        if (f.Names(n->name2, n->name2Length)) {
            n->name2 = nullptr;
            n->name2Length = 0;
            return;
        }
        if (!mustName) return;
        char message[192];
        std::snprintf(message, sizeof message, "no such column: %.*s.%.*s (%.*s is not the table of FROM)",
                      int(n->name2Length > 48 ? 48 : n->name2Length), n->name2,
                      int(n->nameLength > 48 ? 48 : n->nameLength), n->name,
                      int(n->name2Length > 48 ? 48 : n->name2Length), n->name2);
        Refuse(message);
    }
    void Unqualify(SqlNode* s, const SqlNode* from) {
        if (!from || from->kind != DODB_NODE_NAME) return;
        const FromNames f{from->name, from->nameLength, from->name2, from->name2Length};
        // The first grouping column is spread over fields of the SELECT node, so it is copied into
        // a temporary node to go through the same check as the others. If the qualifier is wrong,
        // the call throws and the fields below stay untouched.
        if (s->name && s->groupQualifier) {
            SqlNode g{};
            g.kind = DODB_NODE_NAME;
            g.name = s->name;
            g.nameLength = s->nameLength;
            g.name2 = s->groupQualifier;
            g.name2Length = s->groupQualifierLength;
            UnqualifyName(&g, f, true);
            s->groupQualifier = nullptr;
            s->groupQualifierLength = 0;
        }
        for (SqlNode* g = dodb_select_group_rest(s); g; g = g->next) UnqualifyName(g, f, true);
        for (SqlNode* k = s->order; k; k = k->next) UnqualifyName(k, f, true);
        if (s->next) UnqualifyName(s->next, f, true);
    }
    // Gives 2 for DESC and 1 for ASC or for no word at all, so 0 never comes from a parsed key.
    uint32_t Direction() {
        if (Accept(DODB_KW_DESC)) return 2;
        Accept(DODB_KW_ASC);
        return 1;
    }

    // --- Conditions and values -------------------------------------------------------

    static bool IsComparison(uint32_t k) {
        return (k >= DODB_TOK_EQ && k <= DODB_TOK_GE) || k == DODB_KW_LIKE || k == DODB_KW_ILIKE;
    }
    static uint32_t ComparisonOp(uint32_t k) {
        if (k == DODB_KW_LIKE) return DODB_OP_LIKE;
        if (k == DODB_KW_ILIKE) return DODB_OP_ILIKE;
        return k - DODB_TOK_EQ;
    }
    static bool IsConditionNode(const SqlNode* n) { return n && n->kind == DODB_NODE_CONDITION; }

    SqlNode* Condition() {
        // Guards the recursion that runs through parentheses back into Condition. Outside UPDATE
        // each nested pair uses two levels, one here and one in Primary.
        DepthGuard guard(this);
        SqlNode* left = Conjunction();
        // AND binds tighter because the operands of OR are whole conjunctions: «a = 1 OR b = 2 AND
        // c = 3» becomes OR(a = 1, AND(b = 2, c = 3)). Repeated ORs lean to the left.
        while (Accept(DODB_KW_OR)) {
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->op = DODB_OP_OR;
            c->a = left;
            c->b = Conjunction();
            left = c;
        }
        return left;
    }
    SqlNode* Conjunction() {
        SqlNode* left = Predicate(false);
        while (Accept(DODB_KW_AND)) {
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->op = DODB_OP_AND;
            c->a = left;
            c->b = Predicate(false);
            left = c;
        }
        return left;
    }
    // With allowValue (inside parentheses of an UPDATE expression) a value without a
    // comparison is returned as it is, so that «(x + 1) * 2» reads as arithmetic.
    SqlNode* Predicate(bool allowValue) {
        // Recognises «(flags & 4) = 4» by three tokens of lookahead, before Value could take the
        // parenthesis for a nested condition. The column goes into a, the mask into b and the
        // number compared with into value, here 4 and 4, with op DODB_OP_MASK_EQ.
        if (Is(DODB_TOK_LPAREN) && IsNameToken(Kind(1)) && Kind(2) == DODB_TOK_AMP) {
            ++p_;
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->a = NameNode();
            Expect(DODB_TOK_AMP);
            c->b = New(DODB_NODE_INTEGER);
            uint32_t flags = 0;
            c->b->value = uint64_t(Integer(&flags));
            c->b->n = int32_t(flags);
            Expect(DODB_TOK_RPAREN);
            if (Is(DODB_TOK_EQ)) c->op = DODB_OP_MASK_EQ;
            else if (Is(DODB_TOK_NE)) c->op = DODB_OP_MASK_NE;
            else Refuse("a bit-mask test compares with = or <> only in this dialect");
            ++p_;
            c->value = uint64_t(Integer());
            return c;
        }
        if (Is(DODB_KW_NOT)) RefuseForeignWord();
        if (IsWord("EXISTS") || Is(DODB_KW_EXISTS)) Refuse("subqueries are not part of this dialect");
        SqlNode* left = Value();
        // Gives words such as BETWEEN or IN after the left operand their own message before the
        // tests below would end in a plain parse error.
        RefuseForeignWord();
        if (IsComparison(Kind())) {
            if (IsConditionNode(left)) Refuse("a comparison cannot be an operand of another in this dialect");
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->op = ComparisonOp(Kind());
            ++p_;
            c->a = left;
            c->b = Value();
            RefuseForeignWord();
            // Stops chains such as «a = b = c» and a parenthesised condition used as an operand,
            // so the two sides of a comparison node are never conditions.
            if (IsConditionNode(c->b) || IsComparison(Kind()))
                Refuse("a comparison cannot be an operand of another in this dialect");
            return c;
        }
        if (Is(DODB_KW_IS)) {
            // Also rejects a parenthesised condition, a literal or a parameter in front of IS, so
            // the a of a null test is always a NAME node.
            if (left->kind != DODB_NODE_NAME) Refuse("IS NULL and IS NOT NULL take a column in this dialect");
            ++p_;
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->op = Accept(DODB_KW_NOT) ? DODB_OP_IS_NOT_NULL : DODB_OP_IS_NULL;
            Expect(DODB_KW_NULL);
            c->a = left;
            return c;
        }
        // A condition can come back from Value only through parentheses, as in «(a = 1 OR b = 2)»,
        // and it is complete as it stands. Anything else is a value with no comparison, which is
        // an error unless the caller asked for values.
        if (IsConditionNode(left)) return left;
        if (allowValue) return left;
        Fail();
    }

    SqlNode* Value() {
        // Outside UPDATE a value is one operand, and a following operator is left for
        // RefuseForeignWord to name.
        if (!t_updateExpressions) return Primary();
        DepthGuard guard(this);
        SqlNode* left = Term();
        for (;;) {
            uint32_t op = 0;
            if (Is(DODB_TOK_PLUS)) op = 1;
            else if (Is(DODB_TOK_MINUS)) op = 2;
            else if ((Is(DODB_TOK_INTEGER) || Is(DODB_TOK_DECIMAL)) && (Tok().flags & 1u)) op = 0;
            else break;
            if (IsConditionNode(left)) Fail();
            SqlNode* a = New(DODB_NODE_ARITH);
            if (op == 0) {
                a->op = 1;  // «x -1» adds the negative number
            } else {
                a->op = op;
                ++p_;
            }
            a->a = left;
            // The right side is a whole Term, so multiplication binds tighter: «a - b * 2» becomes
            // op 2 of a and (op 3 of b and 2). The loop then continues with that as the left side,
            // which makes «a - b - c» mean (a - b) - c.
            a->b = Term();
            // Parentheses in UPDATE may hold a condition, so both operands are checked; arithmetic
            // nodes never have a condition below them directly.
            if (IsConditionNode(a->b)) Fail();
            left = a;
        }
        return left;
    }
    SqlNode* Term() {
        SqlNode* left = Primary();
        while (Is(DODB_TOK_STAR) || Is(DODB_TOK_SLASH)) {
            if (IsConditionNode(left)) Fail();
            SqlNode* a = New(DODB_NODE_ARITH);
            // The ops 3 and 4 continue the numbering in Value, where 1 is plus and 2 is minus.
            a->op = Is(DODB_TOK_STAR) ? 3 : 4;
            ++p_;
            a->a = left;
            a->b = Primary();
            if (IsConditionNode(a->b)) Fail();
            left = a;
        }
        return left;
    }

    SqlNode* Literal() {
        const dodb_token& k = Tok();
        SqlNode* n;
        // Returns null and leaves the cursor alone when the token is no literal, so Primary can
        // try its other forms and DefaultConstraint can give its own error code. TRUE and FALSE
        // become the integers 1 and 0 and cannot be told from those later.
        switch (k.kind) {
            case DODB_TOK_INTEGER:
                n = New(DODB_NODE_INTEGER);
                n->value = k.value;
                n->n = int32_t(k.flags);
                break;
            case DODB_TOK_DECIMAL:
                n = New(DODB_NODE_DECIMAL);
                n->value = k.value;
                n->n = int32_t(k.flags);
                break;
            case DODB_TOK_STRING:
                n = New(DODB_NODE_STRING);
                n->name = TextOf(k);
                n->nameLength = k.length;
                break;
            case DODB_KW_NULL: n = New(DODB_NODE_NULL); break;
            case DODB_KW_TRUE:
            case DODB_KW_FALSE:
                n = New(DODB_NODE_INTEGER);
                n->value = k.kind == DODB_KW_TRUE ? 1 : 0;
                break;
            default: return nullptr;
        }
        ++p_;
        return n;
    }

    SqlNode* Primary() {
        // The order matters: a function call must be recognised before a plain name, and a
        // subquery before an ordinary parenthesis, or the more precise messages would not be
        // reached.
        if (SqlNode* lit = Literal()) return lit;
        if (Accept(DODB_TOK_PARAM)) {
            SqlNode* n = New(DODB_NODE_PARAM);
            n->n = params_++;
            return n;
        }
        if (IsWord("CASE") || IsWord("CAST")) Refuse("CASE and CAST expressions are not part of this dialect");
        if (IsNameToken(Kind()) && Kind(1) == DODB_TOK_LPAREN) RefuseFunction();
        if (IsNameToken(Kind())) return QualifiedName();
        if (Is(DODB_KW_MAT4)) return Mat4();
        if (IsAggregateKeyword(Kind()))
            Refuse("aggregates are not part of conditions in this dialect; use HAVING after GROUP BY");
        if (Is(DODB_TOK_LPAREN) && Kind(1) == DODB_KW_SELECT) Refuse("subqueries are not part of this dialect");
        if (Accept(DODB_TOK_LPAREN)) {
            DepthGuard guard(this);
            SqlNode* inner;
            if (t_updateExpressions) {
                // In UPDATE an opening parenthesis may start arithmetic or a condition, and which
                // one is known only after the first operand. Predicate(true) returns either; if it
                // is a condition, the AND/OR tail still has to be read before the closing
                // parenthesis.
                inner = Predicate(true);
                if (IsConditionNode(inner)) inner = ContinueCondition(inner);
            } else {
                inner = Condition();
            }
            Expect(DODB_TOK_RPAREN);
            return inner;
        }
        Fail();
    }
    // The AND/OR tail of a condition whose first predicate is already parsed.
    SqlNode* ContinueCondition(SqlNode* first) {
        SqlNode* left = first;
        // The ANDs are taken first and each OR then reads a full Conjunction, so precedence is the
        // same as in Condition although the first predicate was parsed by the caller. The two
        // loops must stay in this order.
        while (Accept(DODB_KW_AND)) {
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->op = DODB_OP_AND;
            c->a = left;
            c->b = Predicate(false);
            left = c;
        }
        while (Accept(DODB_KW_OR)) {
            SqlNode* c = New(DODB_NODE_CONDITION);
            c->op = DODB_OP_OR;
            c->a = left;
            c->b = Conjunction();
            left = c;
        }
        return left;
    }
    SqlNode* Mat4() {
        ++p_;
        Expect(DODB_TOK_LPAREN);
        // Sixteen 4-byte floats take the 64 bytes. The array lives in the arena like the nodes,
        // and the MAT4 node's value holds its address, not a node.
        float* values = static_cast<float*>(dodb_arena_alloc(arena_, 64, 16));
        if (!values) Fail();
        for (int i = 0; i < 16; ++i) {
            if (i) Expect(DODB_TOK_COMMA);
            const dodb_token& k = Tok();
            if (k.kind == DODB_TOK_INTEGER) {
                values[i] = float(int64_t(k.value));
            } else if (k.kind == DODB_TOK_DECIMAL) {
                double d;
                // A decimal token keeps the bit pattern of a double in its integer value field, so
                // the bits are copied; a cast would convert the number instead. The result is then
                // rounded to float.
                std::memcpy(&d, &k.value, 8);
                values[i] = float(d);
            } else {
                Fail();
            }
            ++p_;
        }
        Expect(DODB_TOK_RPAREN);
        SqlNode* n = New(DODB_NODE_MAT4);
        n->value = dodb_node_bits(values);
        return n;
    }

    // --- INSERT, DELETE, UPDATE -------------------------------------------------------

    SqlNode* InsertValue() {
        // A parenthesised list is a tuple for one column: (1, 2, 3) gives a TUPLE with n = 3 and
        // the values linked from a. A single value in parentheses is returned bare, so (5) and 5
        // produce the same node.
        if (Accept(DODB_TOK_LPAREN)) {
            SqlNode* first = nullptr;
            SqlNode** tail = &first;
            int32_t count = 0;
            do {
                SqlNode* v = InsertPrimary();
                *tail = v;
                tail = &v->next;
                ++count;
            } while (Accept(DODB_TOK_COMMA));
            Expect(DODB_TOK_RPAREN);
            if (count == 1) return first;
            SqlNode* tuple = New(DODB_NODE_TUPLE);
            tuple->a = first;
            tuple->n = count;
            return tuple;
        }
        return InsertPrimary();
    }
    SqlNode* InsertPrimary() {
        // Tuples do not nest. The check is needed because Primary would otherwise read the
        // parenthesis as the start of a condition.
        if (Is(DODB_TOK_LPAREN)) Fail();
        return Primary();
    }
    // Returns the values linked through next, one node for each column position; a tuple counts as
    // one node. At least one value is required, so () fails.
    SqlNode* ValueRow() {
        Expect(DODB_TOK_LPAREN);
        SqlNode* first = nullptr;
        SqlNode** tail = &first;
        do {
            SqlNode* v = InsertValue();
            *tail = v;
            tail = &v->next;
        } while (Accept(DODB_TOK_COMMA));
        Expect(DODB_TOK_RPAREN);
        return first;
    }
    SqlNode* Insert() {
        ++p_;
        Expect(DODB_KW_INTO);
        SqlNode* s = New(DODB_NODE_INSERT);
        s->b = NameNode();
        if (Accept(DODB_TOK_LPAREN)) {
            SqlNode** tail = &s->a;
            do {
                SqlNode* c = QualifiedName();
                *tail = c;
                tail = &c->next;
            } while (Accept(DODB_TOK_COMMA));
            Expect(DODB_TOK_RPAREN);
        }
        Expect(DODB_KW_VALUES);
        // The first row hangs directly from value, and only further rows get ROW nodes, linked
        // from extra. «VALUES (1), (2), (3)» has 1 in value and two ROW nodes, so code that walks
        // the rows has to start with value.
        s->value = dodb_node_bits(ValueRow());
        SqlNode** tail = &s->extra;
        while (Accept(DODB_TOK_COMMA)) {
            SqlNode* row = New(DODB_NODE_ROW);
            row->value = dodb_node_bits(ValueRow());
            *tail = row;
            tail = &row->next;
        }
        return s;
    }
    SqlNode* Delete() {
        ++p_;
        Expect(DODB_KW_FROM);
        SqlNode* s = New(DODB_NODE_DELETE);
        s->b = NameNode();
        // value stays 0 without WHERE, which later steps must read as no condition at all, meaning
        // every row.
        if (Accept(DODB_KW_WHERE)) s->value = dodb_node_bits(Condition());
        return s;
    }
    SqlNode* Update() {
        ++p_;
        // Set before the first expression and left on through WHERE, so arithmetic is also allowed
        // in the conditions of an UPDATE.
        t_updateExpressions = true;
        SqlNode* s = New(DODB_NODE_UPDATE);
        s->b = NameNode();
        Expect(DODB_KW_SET);
        SqlNode** tail = &s->a;
        do {
            SqlNode* a = New(DODB_NODE_ASSIGN);
            SqlNode* target = QualifiedName();
            // The target's name is copied into the ASSIGN node, whose a then holds the new value.
            // «SET t.c = c + 1» gives name c, name2 t and an ARITH node in a.
            a->name = target->name;
            a->nameLength = target->nameLength;
            a->name2 = target->name2;
            a->name2Length = target->name2Length;
            Expect(DODB_TOK_EQ);
            a->a = Value();
            // Value may return a parenthesised condition in UPDATE mode, and a condition is no
            // value that could be assigned.
            if (IsConditionNode(a->a)) Fail();
            *tail = a;
            tail = &a->next;
        } while (Accept(DODB_TOK_COMMA));
        if (Accept(DODB_KW_WHERE)) s->value = dodb_node_bits(Condition());
        return s;
    }

    // --- CREATE, DROP, ALTER, OPTIMIZE ------------------------------------------------

    bool IfNotExists() {
        // Once IF is seen the whole phrase is required, so «IF EXISTS» in a CREATE fails here and
        // is not read as a table name.
        if (!Is(DODB_KW_IF)) return false;
        ++p_;
        Expect(DODB_KW_NOT);
        Expect(DODB_KW_EXISTS);
        return true;
    }
    bool IfExists() {
        if (!Is(DODB_KW_IF)) return false;
        ++p_;
        Expect(DODB_KW_EXISTS);
        return true;
    }

    SqlNode* Create() {
        ++p_;
        if (Accept(DODB_KW_TABLE)) return CreateTable();
        if (Accept(DODB_KW_INDEX)) {
            SqlNode* s = New(DODB_NODE_CREATE_INDEX);
            // The index name is optional: ON in its place means an unnamed index, and value stays
            // 0. Otherwise value holds the address of a NAME node.
            if (!Is(DODB_KW_ON)) s->value = dodb_node_bits(NameNode());
            Expect(DODB_KW_ON);
            s->b = NameNode();
            Expect(DODB_TOK_LPAREN);
            s->a = NameNode();
            Expect(DODB_TOK_RPAREN);
            if (Accept(DODB_KW_USING)) {
                // n is 1 for a bitmap index and 0 for a hash index, which is also what a statement
                // without USING gets.
                if (Accept(DODB_KW_BITMAP)) s->n = 1;
                else Expect(DODB_KW_HASH);
            }
            return s;
        }
        if (Accept(DODB_KW_SPATIAL)) {
            Expect(DODB_KW_INDEX);
            SqlNode* s = New(DODB_NODE_CREATE_SPATIAL);
            if (!Is(DODB_KW_ON)) NameNode();  // the index name is not kept
            Expect(DODB_KW_ON);
            s->b = NameNode();
            Expect(DODB_TOK_LPAREN);
            SqlNode** tail = &s->a;
            // Exactly six columns are required, and they are linked in the order written, so their
            // position carries the meaning for later steps.
            for (int i = 0; i < 6; ++i) {
                if (i) Expect(DODB_TOK_COMMA);
                SqlNode* c = NameNode();
                *tail = c;
                tail = &c->next;
            }
            Expect(DODB_TOK_RPAREN);
            if (Accept(DODB_KW_WITH)) {
                Expect(DODB_TOK_LPAREN);
                Expect(DODB_KW_REFIT);
                Expect(DODB_TOK_EQ);
                // Without a WITH clause value keeps its 0 from New, so REBUILD is the default
                // refit mode. The words are plain identifiers, and the step past them follows once
                // below for all three.
                if (IsWord("MANUAL")) s->value = 1;
                else if (IsWord("REBUILD")) s->value = 0;
                else if (IsWord("INCREMENTAL")) s->value = 2;
                else Fail();
                ++p_;
                Expect(DODB_TOK_RPAREN);
            }
            return s;
        }
        Fail();
    }

    // The scalar type at the current token: its keyword, VARCHAR's ignored length taken.
    uint32_t ScalarType() {
        const uint32_t k = Kind();
        // Fails with its own code before moving on, so the position of the error is the unknown
        // type word.
        if (!IsTypeKeyword(k)) Fail(DODB_E_TYPE_KEYWORD);
        ++p_;
        if (k == DODB_KW_VARCHAR && Accept(DODB_TOK_LPAREN)) {
            // One token of whatever kind is taken as the length and dropped, so VARCHAR(20) and
            // VARCHAR give the same keyword. The END test keeps the cursor from stepping over the
            // end of the input.
            if (Is(DODB_TOK_END)) Fail();
            ++p_;
            Expect(DODB_TOK_RPAREN);
        }
        return k;
    }

    // CHECK '(' name BETWEEN int AND int ')' or RANGE '(' int ',' int ')'; every other
    // shape is -21. Narrows the declared type to the smallest kind holding the range.
    void RangeConstraint(SqlNode* def, bool isCheck) {
        ++p_;
        auto need = [&](uint32_t k) {
            if (!Accept(k)) Fail(DODB_E_CHECK_UNSUPPORTED);
        };
        auto integer = [&](int64_t* v) {
            if (!Is(DODB_TOK_INTEGER) || (Tok().flags & 2u)) Fail(DODB_E_CHECK_UNSUPPORTED);
            *v = int64_t(Tok().value);
            ++p_;
        };
        int64_t lo = 0, hi = 0;
        need(DODB_TOK_LPAREN);
        if (isCheck) {
            if (!IsNameToken(Kind())) Fail(DODB_E_CHECK_UNSUPPORTED);
            const dodb_token& k = Tok();
            // The constraint can only speak about the column being defined. A check that names
            // another column is refused with the unsupported code.
            if (!dodb_ascii_equal_ci(TextOf(k), k.length, def->name, def->nameLength)) Fail(DODB_E_CHECK_UNSUPPORTED);
            ++p_;
            need(DODB_KW_BETWEEN);
            integer(&lo);
            need(DODB_KW_AND);
            integer(&hi);
        } else {
            integer(&lo);
            need(DODB_TOK_COMMA);
            integer(&hi);
        }
        need(DODB_TOK_RPAREN);
        // The declared type is read from def->n, so the type must have been parsed before any
        // constraint. An empty range such as BETWEEN 10 AND 5 is refused as well.
        if (!IsIntegerTypeKeyword(uint32_t(def->n)) || lo > hi) Fail(DODB_E_CHECK_UNSUPPORTED);
        SqlNode* c = New(DODB_NODE_CONDITION);
        c->op = DODB_OP_BETWEEN;
        c->a = New(DODB_NODE_INTEGER);
        c->a->value = uint64_t(lo);
        c->a->n = lo < 0 ? 1 : 0;
        c->b = New(DODB_NODE_INTEGER);
        c->b->value = uint64_t(hi);
        c->b->n = hi < 0 ? 1 : 0;
        def->a = c;
        // The declared type is replaced, not only checked: «level INT CHECK (level BETWEEN 0 AND
        // 300)» leaves the column as UINT16 with the bounds 0 and 300 kept in def->a.
        def->n = int32_t(KeywordForRange(lo, hi));
    }

    void DefaultConstraint(SqlNode* def) {
        ++p_;
        SqlNode* lit = Literal();
        if (!lit) Fail(DODB_E_DEFAULT);
        // DEFAULT NULL is the same as having no default, so it clears the flag and the literal. It
        // thereby also cancels an earlier DEFAULT on the same column.
        if (lit->kind == DODB_NODE_NULL) {
            def->value &= ~uint64_t(DODB_DEF_DEFAULT);
            def->b = nullptr;
            return;
        }
        def->value |= DODB_DEF_DEFAULT;
        def->b = lit;
    }

    // One column definition; a vector type without AOS expands into lane definitions.
    // Returns the first definition and sets *last to the last one.
    SqlNode* ColumnDefinition(SqlNode** last) {
        SqlNode* def = New(DODB_NODE_COLUMN_DEF);
        Name(&def->name, &def->nameLength);
        if (Is(DODB_TOK_VECTOR_TYPE)) {
            const uint64_t packed = Tok().value;
            ++p_;
            const uint32_t lanes = dodb_vector_lanes(packed);
            const uint32_t composite = dodb_vector_composite(packed);
            def->n = int32_t(KeywordForElementKind(dodb_vector_kind(packed)));
            // Lane count, composite and options share one 64-bit value, each in its own bit field.
            // The lane number is left at 0 here, which is right for the first definition.
            uint64_t flags = (uint64_t(lanes) << DODB_DEF_LANES_SHIFT) | (uint64_t(composite) << DODB_DEF_COMPOSITE_SHIFT);
            for (;;) {
                if (Accept(DODB_KW_AOS)) {
                    if (composite) Fail();
                    flags |= DODB_DEF_AOS;
                } else if (Accept(DODB_KW_DIRTY)) {
                    flags |= DODB_DEF_DIRTY;
                } else {
                    break;
                }
            }
            def->value = flags;
            // With AOS the vector stays one column, so first and last are the same node.
            if (flags & DODB_DEF_AOS) {
                *last = def;
                return def;
            }
            SqlNode* first = def;
            SqlNode* prev = def;
            // Adds definitions for lanes 1 and up, the first one being lane 0. A 3-lane vector
            // gives three linked definitions that share name, element type and flags and differ
            // only in the lane number, which is how later steps tell them apart.
            for (uint32_t lane = 1; lane < lanes; ++lane) {
                SqlNode* d = New(DODB_NODE_COLUMN_DEF);
                d->name = def->name;
                d->nameLength = def->nameLength;
                d->n = def->n;
                d->value = flags | (uint64_t(lane) << DODB_DEF_LANE_SHIFT);
                prev->next = d;
                prev = d;
            }
            *last = prev;
            return first;
        }
        def->n = int32_t(ScalarType());
        // Constraints may come in any order. Inside the switch, continue goes on to the next
        // constraint, while default leaves the switch and reaches the break that ends the loop.
        for (;;) {
            switch (Kind()) {
                case DODB_KW_COMPRESSED: ++p_; Expect(DODB_KW_LZ4); def->value |= DODB_DEF_LZ4; continue;
                case DODB_KW_UNIQUE: ++p_; def->value |= DODB_DEF_UNIQUE; continue;
                case DODB_KW_NOT: ++p_; Expect(DODB_KW_NULL); def->value |= DODB_DEF_NOT_NULL; continue;
                case DODB_KW_PRIMARY:
                    ++p_;
                    Expect(DODB_KW_KEY);
                    // On a single column PRIMARY KEY is stored as UNIQUE plus NOT NULL, with no
                    // mark of its own.
                    def->value |= DODB_DEF_UNIQUE | DODB_DEF_NOT_NULL;
                    continue;
                case DODB_KW_DIRTY: ++p_; def->value |= DODB_DEF_DIRTY; continue;
                case DODB_KW_IDENTITY: ++p_; def->value |= DODB_DEF_IDENTITY; continue;
                case DODB_KW_GENERATED:
                    ++p_;
                    Expect(DODB_KW_ALWAYS);
                    Expect(DODB_KW_AS);
                    Expect(DODB_KW_IDENTITY);
                    def->value |= DODB_DEF_IDENTITY;
                    continue;
                case DODB_KW_DEFAULT: DefaultConstraint(def); continue;
                case DODB_KW_CHECK: RangeConstraint(def, true); continue;
                case DODB_KW_RANGE: RangeConstraint(def, false); continue;
                case DODB_KW_REFERENCES: {
                    ++p_;
                    Name(&def->name2, &def->name2Length);
                    Expect(DODB_TOK_LPAREN);
                    SqlNode* col = NameNode();
                    // The referenced table is in name2; the column's node goes into extra, and its
                    // name length is repeated in offset, which no longer means a row offset here.
                    def->extra = col;
                    def->offset = int32_t(col->nameLength);
                    Expect(DODB_TOK_RPAREN);
                    uint64_t action = 0;
                    if (Accept(DODB_KW_ON)) {
                        Expect(DODB_KW_DELETE);
                        if (Accept(DODB_KW_RESTRICT)) action = 0;
                        else if (Accept(DODB_KW_CASCADE)) action = 1;
                        else {
                            Expect(DODB_KW_SET);
                            Expect(DODB_KW_NULL);
                            action = 2;
                        }
                    }
                    // The old action bits are cleared first because OR alone would mix two
                    // actions: 1 from an earlier CASCADE and 2 from SET NULL would give 3.
                    // Restrict is 0 and is also the default.
                    def->value = (def->value & ~(uint64_t(3) << DODB_DEF_ACTION_SHIFT)) | DODB_DEF_REFERENCES |
                                 (action << DODB_DEF_ACTION_SHIFT);
                    continue;
                }
                default: break;
            }
            break;
        }
        *last = def;
        return def;
    }

    SqlNode* CreateTable() {
        SqlNode* s = New(DODB_NODE_CREATE_TABLE);
        s->n = IfNotExists() ? 1 : 0;
        s->b = NameNode();
        Expect(DODB_TOK_LPAREN);
        // Columns and table constraints may be mixed in the list but are collected in two chains:
        // definitions in a, constraints in value. The order within each chain is kept.
        SqlNode** defTail = &s->a;
        SqlNode* constraints = nullptr;
        SqlNode** conTail = &constraints;
        do {
            if (Is(DODB_KW_UNIQUE) || Is(DODB_KW_PRIMARY)) {
                SqlNode* c = New(DODB_NODE_TABLE_CONSTRAINT);
                if (Accept(DODB_KW_PRIMARY)) {
                    Expect(DODB_KW_KEY);
                    // Marks the constraint as the primary key; a plain UNIQUE leaves n at 0. Both
                    // keep their column names in a.
                    c->n = 1;
                } else {
                    ++p_;
                }
                Expect(DODB_TOK_LPAREN);
                SqlNode** tail = &c->a;
                do {
                    SqlNode* name = NameNode();
                    *tail = name;
                    tail = &name->next;
                } while (Accept(DODB_TOK_COMMA));
                Expect(DODB_TOK_RPAREN);
                *conTail = c;
                conTail = &c->next;
            } else {
                SqlNode* last = nullptr;
                *defTail = ColumnDefinition(&last);
                // One column may have produced several lane definitions, so the chain continues
                // from the last one. Continuing from the first would cut off the other lanes.
                defTail = &last->next;
            }
        } while (Accept(DODB_TOK_COMMA));
        Expect(DODB_TOK_RPAREN);
        s->value = dodb_node_bits(constraints);
        return s;
    }

    SqlNode* Drop() {
        ++p_;
        if (Accept(DODB_KW_TABLE)) {
            SqlNode* s = New(DODB_NODE_DROP_TABLE);
            s->n = IfExists() ? 1 : 0;
            s->b = NameNode();
            return s;
        }
        if (Accept(DODB_KW_INDEX)) {
            SqlNode* s = New(DODB_NODE_DROP_INDEX);
            s->n = IfExists() ? 1 : 0;
            if (!Is(DODB_KW_ON)) {
                s->value = dodb_node_bits(NameNode());
                // A name alone is enough to drop an index, and the end of the statement tells that
                // form from the other. If anything follows, the table and column must be given;
                // without a name they are required.
                if (Is(DODB_TOK_END) || Is(DODB_TOK_SEMICOLON)) return s;
            }
            Expect(DODB_KW_ON);
            s->b = NameNode();
            Expect(DODB_TOK_LPAREN);
            s->a = NameNode();
            Expect(DODB_TOK_RPAREN);
            return s;
        }
        if (Accept(DODB_KW_SPATIAL)) {
            Expect(DODB_KW_INDEX);
            SqlNode* s = New(DODB_NODE_DROP_SPATIAL);
            s->n = IfExists() ? 1 : 0;
            // The name is read and dropped, as in CREATE SPATIAL INDEX, so only the table
            // identifies the spatial index.
            if (!Is(DODB_KW_ON)) NameNode();
            Expect(DODB_KW_ON);
            s->b = NameNode();
            return s;
        }
        Fail();
    }

    // NONE LZ4 RLE DELTA DELTA_PACKED DICT AUTO -> request ids; anything else -58.
    int32_t Encoding() {
        const dodb_token& k = Tok();
        if (k.kind == DODB_TOK_END) Fail(DODB_E_ENCODING);
        const char* s = TextOf(k);
        static const struct { const char* word; int32_t id; } kEncodings[] = {
            {"NONE", 0}, {"LZ4", 1}, {"RLE", 2}, {"DELTA", 3}, {"DELTA_PACKED", 5}, {"DICT", 4}, {"AUTO", 6},
        };
        for (const auto& e : kEncodings) {
            // Words are compared as text because the token may be a keyword or an identifier. The
            // comparison includes the length, so DELTA does not match DELTA_PACKED and the order
            // of the table does not matter.
            if (dodb_ascii_equal_ci(s, k.length, e.word, std::strlen(e.word))) {
                ++p_;
                return e.id;
            }
        }
        Fail(DODB_E_ENCODING);
    }

    SqlNode* Optimize() {
        ++p_;
        Expect(DODB_KW_TABLE);
        SqlNode* s = New(DODB_NODE_OPTIMIZE);
        s->b = NameNode();
        if (Accept(DODB_TOK_LPAREN)) {
            SqlNode** tail = &s->a;
            do {
                SqlNode* c = NameNode();
                // The requested encoding id is kept in the column's NAME node. Without a column
                // list a stays null.
                c->n = Encoding();
                *tail = c;
                tail = &c->next;
            } while (Accept(DODB_TOK_COMMA));
            Expect(DODB_TOK_RPAREN);
        }
        return s;
    }

    SqlNode* Alter() {
        ++p_;
        Expect(DODB_KW_TABLE);
        SqlNode* s = New(DODB_NODE_ALTER_TABLE);
        s->b = NameNode();
        if (Accept(DODB_KW_RENAME)) {
            if (Accept(DODB_KW_TO)) {
                // n tells later steps which ALTER form was read: 1 renames the table, 2 renames a
                // column, 3 adds one, 4 drops one, 5 adds a check, 7 changes a type and 8 sets an
                // encoding. These numbers are shared with the code that carries out the statement.
                s->n = 1;
                s->a = NameNode();
                return s;
            }
            Expect(DODB_KW_COLUMN);
            s->n = 2;
            s->a = NameNode();
            Expect(DODB_KW_TO);
            // The two names form a short list: the old one first, the new one as its next.
            s->a->next = NameNode();
            return s;
        }
        if (Accept(DODB_KW_ADD)) {
            if (Accept(DODB_KW_COLUMN)) {
                s->n = 3;
                SqlNode* def = New(DODB_NODE_COLUMN_DEF);
                Name(&def->name, &def->nameLength);
                def->n = int32_t(ScalarType());
                // An added column takes a scalar type and at most a default. Other constraints are
                // left unread and then fail in Run as leftover words.
                if (Is(DODB_KW_DEFAULT)) DefaultConstraint(def);
                s->a = def;
                return s;
            }
            if (Accept(DODB_KW_CONSTRAINT)) {
                // A constraint name is stepped over and not stored, so it cannot be used to find
                // the check again.
                if (IsNameToken(Kind())) ++p_;
            }
            if (!Is(DODB_KW_CHECK)) Fail();
            ++p_;
            auto need = [&](uint32_t k) {
                if (!Accept(k)) Fail(DODB_E_CHECK_UNSUPPORTED);
            };
            need(DODB_TOK_LPAREN);
            if (!IsNameToken(Kind())) Fail(DODB_E_CHECK_UNSUPPORTED);
            s->n = 5;
            s->a = NameNode();
            need(DODB_KW_BETWEEN);
            if (!Is(DODB_TOK_INTEGER)) Fail(DODB_E_CHECK_UNSUPPORTED);
            // The lower bound goes into the statement's value and the upper one into the value of
            // the column's NAME node: «BETWEEN 1 AND 9» leaves 1 in s->value and 9 in s->a->value.
            s->value = Tok().value;
            ++p_;
            need(DODB_KW_AND);
            if (!Is(DODB_TOK_INTEGER)) Fail(DODB_E_CHECK_UNSUPPORTED);
            s->a->value = Tok().value;
            ++p_;
            need(DODB_TOK_RPAREN);
            return s;
        }
        if (Accept(DODB_KW_DROP)) {
            Expect(DODB_KW_COLUMN);
            s->n = 4;
            s->a = NameNode();
            return s;
        }
        Expect(DODB_KW_ALTER);
        Expect(DODB_KW_COLUMN);
        SqlNode* column = NameNode();
        if (Accept(DODB_KW_TYPE)) {
            s->n = 7;
            // The name is moved into a column definition so that the new type can sit in its n, as
            // in CREATE TABLE and ADD COLUMN.
            SqlNode* def = New(DODB_NODE_COLUMN_DEF);
            def->name = column->name;
            def->nameLength = column->nameLength;
            def->n = int32_t(ScalarType());
            s->a = def;
            return s;
        }
        Expect(DODB_KW_SET);
        Expect(DODB_KW_COMPRESSED);
        s->n = 8;
        column->n = Encoding();
        s->a = column;
        return s;
    }
};

}  // namespace

extern "C" {

// For these kinds the parser stores the address of another node in value, so a tree walk may
// follow it, after checking for 0 where a clause was left out. In an INTEGER node the same field
// is the number itself, and in a MAT4 node it is the address of floats.
bool dodb_node_value_is_tree(uint32_t kind) {
    return kind == DODB_NODE_SELECT || kind == DODB_NODE_JOIN || kind == DODB_NODE_DELETE ||
           kind == DODB_NODE_UPDATE || kind == DODB_NODE_INSERT || kind == DODB_NODE_ROW;
}

SqlNode* dodb_sql_parse(const dodb_token* tokens, uint64_t count, const char* text, dodb_arena* arena) {
    dodb_sql_set_last_error(0);
    // Old error state is cleared first, so that -1 afterwards means no token was blamed. A call
    // with missing tokens or arena returns null in exactly that state, with error code 0.
    dodb_sql_set_error_position(-1);
    t_updateExpressions = false;
    if (!tokens || count == 0 || !arena) return nullptr;
    Parser parser(tokens, count, text, arena);
    SqlNode* root = nullptr;
    try {
        root = parser.Run();
    } catch (const ParseFailure&) {
        // The parser object is declared outside the try block so that its stopping token can still
        // be read here.
        dodb_sql_set_error_position(int64_t(parser.StopPosition()));
        root = nullptr;
    }
    t_updateExpressions = false;
    return root;
}

int64_t dodb_check_syntax(const char* text, uint64_t length, void* errorRecord, uint64_t capacity) {
    // Each thread reuses one large buffer, which keeps it off the stack. The tree does not point
    // into it, only to the text and to token values, so the next call may overwrite it.
    static thread_local dodb_token tokens[kDoDbMaxTokens];
    dodb_store_arenas_ensure();
    dodb_arena* arena = dodb_statement_arena();
    // Trees from an earlier statement in this arena become invalid here; callers must have
    // finished with them before checking another text.
    if (arena) dodb_arena_reset(arena);
    auto writeRecord = [&](uint32_t line, uint32_t column, const char* message) {
        // The record is line in 4 bytes, column in 4 bytes, then text with its NUL, so 9 bytes are
        // the least that makes sense. A longer message is cut: with a capacity of 20 at most 11
        // bytes of text fit.
        if (!errorRecord || capacity < 9) return;
        uint8_t* out = static_cast<uint8_t*>(errorRecord);
        std::memcpy(out, &line, 4);
        std::memcpy(out + 4, &column, 4);
        uint64_t n = std::strlen(message);
        if (n > capacity - 9) n = capacity - 9;
        std::memcpy(out + 8, message, n);
        out[8 + n] = 0;
    };
    const int64_t count = dodb_sql_tokenize(text, length, tokens);
    if (count < 0) {
        const int64_t pending = dodb_sql_take_error();
        // A specific tokenizer error is returned by its code alone and the record is not written,
        // so callers should not read the record in that case.
        if (pending) return pending;
        writeRecord(1, 1, "parse error");
        return DODB_E_FAILED;
    }
    SqlNode* root = dodb_sql_parse(tokens, uint64_t(count), text, arena);
    if (root) return 0;
    int64_t code = dodb_sql_take_error();
    // A plain parse failure leaves the code at 0, which would look like success to the caller, so
    // it is replaced.
    if (code == 0) code = DODB_E_FAILED;
    uint32_t line = 1, column = 1;
    int64_t offset = dodb_sql_error_position();
    if (offset >= 0 && length > 0) {
        // Keeps the scan below inside the text when the reported start lies at its end, as can
        // happen when the input stops too early.
        if (uint64_t(offset) >= length) offset = int64_t(length - 1);
        for (int64_t i = 0; i < offset; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }
    const char* named = dodb_sql_error_message();
    writeRecord(line, column,
                code == DODB_E_CHECK_UNSUPPORTED ? "unsupported CHECK clause"
                : code == DODB_E_FAILED && named[0] ? named
                                                    : "parse error");
    return code;
}

}  // extern "C"
