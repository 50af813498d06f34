#pragma once
// Node-by-node comparison of two parse trees, and the rewriting of a normalised key back
// into a statement with other numbers. Shared by the statement-cache tests and the
// normaliser's fuzz target.
#include <cstring>
#include <string>

#include "Ecs/DoDB/Sql/DoDbSql.h"

namespace dodbtest {

inline bool SameText(const char* a, uint64_t n, const char* b, uint64_t m) {
    if (n != m) return false;
    return n == 0 || (a && b && std::memcmp(a, b, n) == 0);
}

// Empty when the trees are equal in every field the parser fills; else where they differ.
inline std::string TreeDifference(const SqlNode* x, const SqlNode* y, const std::string& path = "root",
                                  int depth = 0) {
    if (depth > 1000) return path + ": too deep";
    for (int i = 0; x || y; x = x->next, y = y->next, ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        if (!x || !y) return at + ": one list is longer";
        if (x->kind != y->kind || x->op != y->op || x->n != y->n || x->offset != y->offset)
            return at + ": kind/op/n/offset " + std::to_string(x->kind) + "/" + std::to_string(x->op) + "/" +
                   std::to_string(x->n) + "/" + std::to_string(x->offset) + " vs " + std::to_string(y->kind) + "/" +
                   std::to_string(y->op) + "/" + std::to_string(y->n) + "/" + std::to_string(y->offset);
        if (!SameText(x->name, x->nameLength, y->name, y->nameLength)) return at + ": name";
        std::string d;
        if (x->kind == DODB_NODE_SELECT) {
            d = TreeDifference(dodb_select_group_rest(x), dodb_select_group_rest(y), at + ".group", depth + 1);
        } else if (!SameText(x->name2, x->name2Length, y->name2, y->name2Length)) {
            return at + ": name2";
        }
        if (!d.empty()) return d;
        if (dodb_node_value_is_tree(x->kind)) {
            d = TreeDifference(dodb_node_child(x->value), dodb_node_child(y->value), at + ".value", depth + 1);
            if (!d.empty()) return d;
        } else if (x->kind == DODB_NODE_NAME || x->kind == DODB_NODE_AGGREGATE) {
            if ((x->value != 0) != (y->value != 0) ||
                (x->value && x->n > 0 &&
                 std::memcmp(dodb_node_child(x->value), dodb_node_child(y->value), uint64_t(x->n)) != 0))
                return at + ": alias";
        } else if (x->kind == DODB_NODE_MAT4) {
            if (std::memcmp(dodb_node_child(x->value), dodb_node_child(y->value), 64) != 0) return at + ": matrix";
        } else if (x->value != y->value) {
            return at + ": value " + std::to_string(x->value) + " vs " + std::to_string(y->value);
        }
        const SqlNode* xs[4] = {x->a, x->b, x->extra, x->order};
        const SqlNode* ys[4] = {y->a, y->b, y->extra, y->order};
        static const char* const kLabels[4] = {".a", ".b", ".extra", ".order"};
        for (int k = 0; k < 4; ++k) {
            d = TreeDifference(xs[k], ys[k], at + kLabels[k], depth + 1);
            if (!d.empty()) return d;
        }
    }
    return {};
}

// The key with its placeholders written as numbers again: integers as 7, decimals as
// 7.5e0 (an exponent, so that no letter after it can extend the number). Strings and
// quoted names are copied as they are (a doubled quote does not close them).
inline std::string RewriteKey(const std::string& key) {
    std::string text;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < key.size()) {
                if (key[j] == c) {
                    if (j + 1 < key.size() && key[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            const size_t end = j < key.size() ? j + 1 : j;
            text.append(key, i, end - i);
            i = end - 1;
        } else if (c == '\x01') {
            text += "7";
        } else if (c == '\x02') {
            text += "7.5e0";
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace dodbtest
