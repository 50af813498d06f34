// Normalises arbitrary bytes as a statement-cache key into exact-size buffers. When the
// text also parses, the collected literals must line up with the tree's literal nodes,
// and the key written back with other numbers must share the key and parse to the cached
// tree with those numbers bound: the soundness the cache relies on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../../tests/Ecs/DoDB/Sql/SqlTreeCompare.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"

namespace {

struct Key {
    int64_t rc;
    std::string text;
    std::vector<dodb_extracted_literal> literals;
};

Key Normalise(const char* text, uint64_t length) {
    // Exact sizes, so that a write past the key buffer or the literal array is caught.
    std::vector<char> out(kDoDbStmtKeyMax);
    std::vector<dodb_extracted_literal> literals(kDoDbStmtLiteralMax);
    Key k{dodb_stmt_normalize(text, length, out.data(), out.size(), literals.data(), kDoDbStmtLiteralMax), {}, {}};
    if (k.rc < 0) return k;
    const uint64_t n = uint64_t(k.rc) >> 8;
    const uint32_t count = uint32_t(k.rc & 0xFF);
    if (n > length || n > out.size() || count > kDoDbStmtLiteralMax) __builtin_trap();
    k.text.assign(out.data(), n);
    k.literals.assign(literals.begin(), literals.begin() + count);
    return k;
}

SqlNode* Parse(const std::string& text, dodb_arena* arena) {
    static std::vector<dodb_token> tokens(kDoDbMaxTokens);
    const int64_t n = dodb_sql_tokenize(text.data(), text.size(), tokens.data());
    SqlNode* root = n < 0 ? nullptr : dodb_sql_parse(tokens.data(), uint64_t(n), text.data(), arena);
    dodb_sql_take_error();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static dodb_arena* arena = dodb_arena_create();
    dodb_arena_reset(arena);
    std::vector<char> text(data, data + size);
    const Key key = Normalise(text.data(), text.size());
    if (key.rc < 0 || !dodb_text_is_select(text.data(), text.size())) return 0;

    const std::string original(text.begin(), text.end());
    SqlNode* tree = Parse(original, arena);
    // Copied at once: the tokenizer's string pool is reused by the next tokenization.
    int error = 0;
    SqlNode* copy = tree ? dodb_tree_copy(tree, arena, &error) : nullptr;
    if (error) return 0;
    const std::string variantText = dodbtest::RewriteKey(key.text);
    const Key variant = Normalise(variantText.data(), variantText.size());
    if (variant.rc < 0) return 0;  // a rewritten decimal can make the text too long
    if (variant.text != key.text || variant.literals.size() != key.literals.size()) __builtin_trap();
    SqlNode* variantTree = Parse(variantText, arena);
    // Parsing must not depend on the values the key leaves out.
    if ((tree == nullptr) != (variantTree == nullptr)) __builtin_trap();
    if (!tree) return 0;
    if (dodb_tree_literal_count(copy) != key.literals.size()) __builtin_trap();

    SqlNode* bound = dodb_tree_copy(copy, arena, &error);
    if (error) return 0;
    dodb_tree_bind_literals(bound, key.literals.data(), key.literals.size());
    if (!dodbtest::TreeDifference(bound, copy).empty()) __builtin_trap();
    dodb_tree_bind_literals(bound, variant.literals.data(), variant.literals.size());
    if (!dodbtest::TreeDifference(bound, variantTree).empty()) __builtin_trap();
    return 0;
}
