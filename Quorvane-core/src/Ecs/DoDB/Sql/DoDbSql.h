#pragma once
// DoDB's SQL front end: the tokenizer and its keyword tables, the statement parser and its
// node tree, and the statement-support routines (tree copies for the statement cache,
// literal and parameter binding). The executor walks the trees this layer builds.
#include <cstdint>

#include "Ecs/DoDB/DoDbCore.h"

extern "C" {

// ---------------------------------------------------------------------------------------
// Tokens

struct dodb_token {
    uint32_t kind;    // token kind; keywords carry their keyword number
    uint32_t start;   // byte offset in the text (see the tokenizer for the exact anchor)
    uint32_t length;  // bytes in the text, or of the unescaped copy in the string pool
    uint32_t flags;   // numbers: bit 0 leading '-', bit 1 integer overflowed 64 bits
    uint64_t value;   // integer, double bits, pool pointer or packed vector type
};
static_assert(sizeof(dodb_token) == 24, "4,096 tokens fill the 98,304-byte token area");

constexpr uint32_t kDoDbMaxTokens = 4096;
constexpr uint32_t kDoDbStringPoolBytes = 65536;

enum dodb_token_kind : uint32_t {
    DODB_TOK_END = 0,
    DODB_TOK_IDENT = 64, DODB_TOK_INTEGER = 65, DODB_TOK_DECIMAL = 66, DODB_TOK_STRING = 67,
    DODB_TOK_EQ = 80, DODB_TOK_NE = 81, DODB_TOK_LT = 82, DODB_TOK_LE = 83, DODB_TOK_GT = 84, DODB_TOK_GE = 85,
    DODB_TOK_LPAREN = 86, DODB_TOK_RPAREN = 87, DODB_TOK_COMMA = 88, DODB_TOK_STAR = 89,
    DODB_TOK_SEMICOLON = 90, DODB_TOK_DOT = 91,
    DODB_TOK_QUOTED_IDENT = 105, DODB_TOK_AMP = 116, DODB_TOK_VECTOR_TYPE = 119, DODB_TOK_PARAM = 133,
    DODB_TOK_PLUS = 135, DODB_TOK_MINUS = 136, DODB_TOK_SLASH = 137,
};

enum dodb_keyword : uint32_t {
    DODB_KW_SELECT = 1, DODB_KW_FROM = 2, DODB_KW_WHERE = 3, DODB_KW_INSERT = 4, DODB_KW_INTO = 5,
    DODB_KW_VALUES = 6, DODB_KW_CREATE = 7, DODB_KW_TABLE = 8, DODB_KW_DROP = 9, DODB_KW_UPDATE = 10,
    DODB_KW_SET = 11, DODB_KW_DELETE = 12, DODB_KW_BEGIN = 13, DODB_KW_COMMIT = 14, DODB_KW_ROLLBACK = 15,
    DODB_KW_AND = 16, DODB_KW_OR = 17, DODB_KW_NOT = 18, DODB_KW_ORDER = 19, DODB_KW_BY = 20,
    DODB_KW_LIMIT = 21, DODB_KW_GROUP = 22, DODB_KW_AS = 23, DODB_KW_NULL = 24,
    DODB_KW_INT = 25, DODB_KW_BIGINT = 26, DODB_KW_FLOAT = 27, DODB_KW_DOUBLE = 28, DODB_KW_BOOL = 29,
    DODB_KW_VARCHAR = 30, DODB_KW_BLOB = 31,
    DODB_KW_SUM = 32, DODB_KW_COUNT = 33, DODB_KW_MIN = 34, DODB_KW_MAX = 35, DODB_KW_AVG = 36,
    DODB_KW_INT8 = 40, DODB_KW_INT16 = 41, DODB_KW_INT32 = 42, DODB_KW_INT64 = 43,
    DODB_KW_UINT8 = 44, DODB_KW_UINT16 = 45, DODB_KW_UINT32 = 46, DODB_KW_UINT64 = 47,
    DODB_KW_FLOAT32 = 48, DODB_KW_FLOAT64 = 49, DODB_KW_TIMESTAMP = 50, DODB_KW_FLOAT16 = 51,
    DODB_KW_ZEROSIZE = 52,
    DODB_KW_JOIN = 92, DODB_KW_ON = 93, DODB_KW_EXPLAIN = 94, DODB_KW_ASC = 95, DODB_KW_DESC = 96,
    DODB_KW_COMPRESSED = 97, DODB_KW_LZ4 = 98, DODB_KW_OPTIMIZE = 99, DODB_KW_CHECK = 100,
    DODB_KW_BETWEEN = 101, DODB_KW_RANGE = 102, DODB_KW_IF = 103, DODB_KW_EXISTS = 104,
    DODB_KW_LIKE = 106, DODB_KW_INDEX = 107, DODB_KW_ALTER = 108, DODB_KW_RENAME = 109,
    DODB_KW_COLUMN = 110, DODB_KW_TO = 111, DODB_KW_ADD = 112, DODB_KW_CONSTRAINT = 113,
    DODB_KW_TYPE = 114, DODB_KW_UNIQUE = 115, DODB_KW_PRIMARY = 117, DODB_KW_KEY = 118,
    DODB_KW_SPATIAL = 120, DODB_KW_WITH = 121, DODB_KW_REFIT = 122, DODB_KW_MAT4 = 123,
    DODB_KW_AOS = 124, DODB_KW_HAVING = 125, DODB_KW_USING = 126, DODB_KW_BITMAP = 127,
    DODB_KW_HASH = 128, DODB_KW_ILIKE = 129, DODB_KW_TRUE = 130, DODB_KW_FALSE = 131,
    DODB_KW_DIRTY = 132, DODB_KW_IS = 134, DODB_KW_OFFSET = 138, DODB_KW_IDENTITY = 139,
    DODB_KW_GENERATED = 140, DODB_KW_ALWAYS = 141, DODB_KW_DEFAULT = 142, DODB_KW_REFERENCES = 143,
    DODB_KW_RESTRICT = 144, DODB_KW_CASCADE = 145,
};

struct dodb_keyword_entry {
    const char* word;
    uint32_t length;
    uint32_t number;
};
struct dodb_composite_entry {
    const char* word;
    uint32_t length;
    uint32_t lanes;
    uint32_t composite;
    uint32_t zero;
};
// 100 entries, then one with a null word.
extern const dodb_keyword_entry DoDbSqlKeywordTable[101];
// 12 entries, then one with a null word.
extern const dodb_composite_entry DoDbSqlCompositeTypeTable[13];

// Packed vector type: element kind in bits 0-7, lanes in 32-39, composite id in 40-47.
inline uint32_t dodb_vector_kind(uint64_t packed) { return uint32_t(packed & 0xFF); }
inline uint32_t dodb_vector_lanes(uint64_t packed) { return uint32_t((packed >> 32) & 0xFF); }
inline uint32_t dodb_vector_composite(uint64_t packed) { return uint32_t((packed >> 40) & 0xFF); }

// Tokenizes one statement into `tokens` (4,096 records). Returns the records written,
// the end record included, or -1 with the last error set (-5, -20, -36) or left as it was.
int64_t dodb_sql_tokenize(const char* text, uint64_t length, dodb_token* tokens);

// The parser's error state. Per thread: statements run on several threads at once, each
// with its own context, and one thread's failure must not show up in another's result.
int64_t dodb_sql_last_error(void);
void dodb_sql_set_last_error(int64_t code);
// Returns the pending code and clears it.
int64_t dodb_sql_take_error(void);
int64_t dodb_sql_error_position(void);
void dodb_sql_set_error_position(int64_t position);
// A message for the last failure ("" when none): set by the tokenizer and the parser where
// "parse error" would not say what is wrong.
const char* dodb_sql_error_message(void);
void dodb_sql_set_error_message(const char* text);

// ---------------------------------------------------------------------------------------
// Parse tree

enum dodb_node_kind : uint32_t {
    DODB_NODE_SELECT = 1, DODB_NODE_INSERT = 2, DODB_NODE_CREATE_TABLE = 3, DODB_NODE_DROP_TABLE = 4,
    DODB_NODE_DELETE = 5, DODB_NODE_UPDATE = 6, DODB_NODE_BEGIN = 7, DODB_NODE_COMMIT = 8,
    DODB_NODE_ROLLBACK = 9, DODB_NODE_NAME = 10, DODB_NODE_INTEGER = 11, DODB_NODE_DECIMAL = 12,
    DODB_NODE_STRING = 13, DODB_NODE_NULL = 14, DODB_NODE_CONDITION = 15, DODB_NODE_AGGREGATE = 17,
    DODB_NODE_STAR = 18, DODB_NODE_COLUMN_DEF = 19, DODB_NODE_ASSIGN = 20, DODB_NODE_JOIN = 21,
    DODB_NODE_EXPLAIN = 22, DODB_NODE_OPTIMIZE = 23, DODB_NODE_CREATE_INDEX = 24, DODB_NODE_DROP_INDEX = 25,
    DODB_NODE_ALTER_TABLE = 26, DODB_NODE_CREATE_SPATIAL = 27, DODB_NODE_DROP_SPATIAL = 28,
    DODB_NODE_REFIT_SPATIAL = 29, DODB_NODE_MAT4 = 30, DODB_NODE_PARAM = 31, DODB_NODE_ARITH = 32,
    DODB_NODE_ORDER_KEY = 33, DODB_NODE_TABLE_CONSTRAINT = 34, DODB_NODE_TUPLE = 35,
    DODB_NODE_ROW = 36,  // a further VALUES row of an INSERT: value = its value list
};

enum dodb_condition_op : uint32_t {
    DODB_OP_EQ = 0, DODB_OP_NE = 1, DODB_OP_LT = 2, DODB_OP_LE = 3, DODB_OP_GT = 4, DODB_OP_GE = 5,
    DODB_OP_LIKE = 6, DODB_OP_MASK_EQ = 7, DODB_OP_MASK_NE = 8, DODB_OP_ILIKE = 9,
    DODB_OP_IS_NULL = 10, DODB_OP_IS_NOT_NULL = 11, DODB_OP_AND = 16, DODB_OP_OR = 17,
    DODB_OP_BETWEEN = 101,  // a column definition's CHECK: a = low, b = high integer nodes
};

enum dodb_def_flag : uint64_t {
    DODB_DEF_LZ4 = 0x1, DODB_DEF_UNIQUE = 0x2, DODB_DEF_NOT_NULL = 0x4, DODB_DEF_AOS = 0x8,
    DODB_DEF_DIRTY = 0x10, DODB_DEF_IDENTITY = 0x40, DODB_DEF_DEFAULT = 0x80, DODB_DEF_REFERENCES = 0x100,
    DODB_DEF_ACTION_SHIFT = 9, DODB_DEF_LANE_SHIFT = 16, DODB_DEF_LANES_SHIFT = 24, DODB_DEF_COMPOSITE_SHIFT = 32,
};

struct alignas(64) SqlNode {
    uint32_t kind;
    uint32_t op;
    SqlNode* a;
    SqlNode* b;
    SqlNode* next;
    const char* name;
    uint32_t nameLength;
    int32_t n;
    uint64_t value;       // literal, flags word, or a child pointer (see dodb_node_value_child)
    const char* name2;    // qualifier or alias; for SELECT the further GROUP BY names (a list)
    uint32_t name2Length;
    SqlNode* extra;
    SqlNode* order;
    int32_t offset;
    const char* groupQualifier;  // SELECT: the qualifier of the first GROUP BY column
    uint32_t groupQualifierLength;
};

inline SqlNode* dodb_node_child(uint64_t value) { return reinterpret_cast<SqlNode*>(uintptr_t(value)); }
inline uint64_t dodb_node_bits(const void* p) { return uint64_t(uintptr_t(p)); }
inline SqlNode* dodb_select_group_rest(const SqlNode* s) {
    return reinterpret_cast<SqlNode*>(const_cast<char*>(s->name2));
}
// Nodes whose value field holds a child tree (WHERE or ON, first VALUES list).
bool dodb_node_value_is_tree(uint32_t kind);

// Parses tokens[0 .. count) of `text` into nodes taken from `arena`. Null on failure,
// with the last error at a specific code or 0 and the error position recorded.
SqlNode* dodb_sql_parse(const dodb_token* tokens, uint64_t count, const char* text, dodb_arena* arena);

// Deepest nesting of parentheses and conditions the parser follows; deeper input is a
// syntax error, so that hostile text cannot exhaust the stack.
constexpr uint32_t kDoDbMaxParseDepth = 200;

// Tokenizes and parses only. 0 when the text parses; else the pending code or -5, with
// {u32 line, u32 column, message} written when capacity >= 9.
int64_t dodb_check_syntax(const char* text, uint64_t length, void* errorRecord, uint64_t capacity);

// ---------------------------------------------------------------------------------------
// Statement support routines

int dodb_text_is_select(const char* text, uint64_t length);
// Byte strings equal under ASCII case folding (keywords, names, aliases).
bool dodb_ascii_equal_ci(const char* a, uint64_t n, const char* b, uint64_t m);
SqlNode* dodb_tree_copy(const SqlNode* node, dodb_arena* arena, int* error);
uint64_t dodb_tree_literal_count(const SqlNode* node);
struct dodb_extracted_literal {
    uint64_t value;
    uint64_t reserved;
};
void dodb_tree_bind_literals(SqlNode* node, const dodb_extracted_literal* literals, uint64_t count);

struct dodb_param {
    uint32_t kind;
    uint32_t zero;     // must be 0
    uint64_t value;
    uint64_t length;   // VARCHAR, BLOB
};
static_assert(sizeof(dodb_param) == 24, "typed parameters are 24 bytes");
int64_t dodb_bind_parameters(SqlNode* node, const dodb_param* params, uint64_t count);

int dodb_stmt_cache_trylock(void);
void dodb_stmt_cache_unlock(void);

}  // extern "C"
