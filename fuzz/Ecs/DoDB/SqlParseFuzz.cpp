// Tokenizes and parses arbitrary bytes as one statement; on success copies the tree and
// walks the support routines over it, so every node the parser builds is touched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Ecs/DoDB/Sql/DoDbSql.h"

namespace {

uint64_t Walk(const SqlNode* n, int depth) {
    uint64_t sum = 0;
    for (; n && depth < 10000; n = n->next) {
        sum += n->kind + n->nameLength;
        if (n->name && n->nameLength) sum += uint8_t(n->name[n->nameLength - 1]);
        sum += Walk(n->a, depth + 1) + Walk(n->b, depth + 1) + Walk(n->extra, depth + 1) + Walk(n->order, depth + 1);
        if (dodb_node_value_is_tree(n->kind)) sum += Walk(dodb_node_child(n->value), depth + 1);
        if (n->kind == DODB_NODE_SELECT) sum += Walk(dodb_select_group_rest(n), depth + 1);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<dodb_token> tokens(kDoDbMaxTokens);
    static dodb_arena* arena = dodb_arena_create();
    static dodb_arena* cache = dodb_arena_create();
    dodb_arena_reset(arena);
    dodb_arena_reset(cache);
    // an exact-size copy, so a read past the text is caught
    std::vector<char> text(data, data + size);
    const int64_t n = dodb_sql_tokenize(text.data(), text.size(), tokens.data());
    if (n < 0) return 0;
    SqlNode* root = dodb_sql_parse(tokens.data(), uint64_t(n), text.data(), arena);
    if (!root) return 0;
    int error = 0;
    SqlNode* copy = dodb_tree_copy(root, cache, &error);
    volatile uint64_t sink = Walk(root, 0) + Walk(copy, 0) + dodb_tree_literal_count(copy);
    (void)sink;
    dodb_param params[4];
    for (auto& p : params) p = dodb_param{DODB_INT, 0, 1, 0};
    dodb_bind_parameters(copy, params, 4);
    return 0;
}
