#pragma once
// Helpers of the predicate, column and scan tests: parse-tree nodes made by hand or by
// the parser, and a running statement whose table the row predicates read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Ecs/DoDB/DoDbTestUtil.h"
#include "Ecs/DoDB/Sql/DoDbSql.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"

namespace predtest {

class Nodes {
public:
    SqlNode* New(uint32_t kind) {
        pool_.emplace_back();
        SqlNode* n = &pool_.back();
        std::memset(static_cast<void*>(n), 0, sizeof(SqlNode));
        n->kind = kind;
        n->offset = -1;
        return n;
    }
    SqlNode* Name(const char* name, const char* qualifier = nullptr) {
        SqlNode* n = New(DODB_NODE_NAME);
        n->name = name;
        n->nameLength = uint32_t(std::strlen(name));
        if (qualifier) {
            n->name2 = qualifier;
            n->name2Length = uint32_t(std::strlen(qualifier));
        }
        return n;
    }
    // An integer literal as the tokenizer writes it: the bits and the minus-sign flag.
    SqlNode* Int(int64_t v) {
        SqlNode* n = New(DODB_NODE_INTEGER);
        n->value = uint64_t(v);
        n->n = v < 0 ? 1 : 0;
        return n;
    }
    SqlNode* UInt(uint64_t v) {
        SqlNode* n = New(DODB_NODE_INTEGER);
        n->value = v;
        return n;
    }
    SqlNode* Overflow(bool negative) {
        SqlNode* n = New(DODB_NODE_INTEGER);
        n->value = 12345;
        n->n = negative ? 3 : 2;
        return n;
    }
    SqlNode* Dec(double d) {
        SqlNode* n = New(DODB_NODE_DECIMAL);
        std::memcpy(&n->value, &d, 8);
        n->n = std::signbit(d) ? 1 : 0;
        return n;
    }
    SqlNode* Str(const char* s) {
        SqlNode* n = New(DODB_NODE_STRING);
        n->name = s;
        n->nameLength = uint32_t(std::strlen(s));
        return n;
    }
    SqlNode* Cond(uint32_t op, SqlNode* a, SqlNode* b = nullptr) {
        SqlNode* n = New(DODB_NODE_CONDITION);
        n->op = op;
        n->a = a;
        n->b = b;
        return n;
    }
    SqlNode* Arith(uint32_t op, SqlNode* a, SqlNode* b) {
        SqlNode* n = New(DODB_NODE_ARITH);
        n->op = op;
        n->a = a;
        n->b = b;
        return n;
    }

private:
    std::deque<SqlNode> pool_;
};

// Parses one statement (a tree in its own arena).
class Parser {
public:
    Parser() : arena_(dodb_arena_create()), tokens_(kDoDbMaxTokens) {}
    ~Parser() { dodb_arena_destroy(arena_); }
    const SqlNode* Parse(const std::string& text) {
        texts_.push_back(text);
        const std::string& t = texts_.back();
        const int64_t n = dodb_sql_tokenize(t.data(), t.size(), tokens_.data());
        if (n < 0) return nullptr;
        return dodb_sql_parse(tokens_.data(), uint64_t(n), t.data(), arena_);
    }
    // The WHERE condition of a SELECT or UPDATE.
    const SqlNode* Where(const std::string& text) {
        const SqlNode* s = Parse(text);
        return s ? dodb_node_child(s->value) : nullptr;
    }

private:
    dodb_arena* arena_;
    std::vector<dodb_token> tokens_;
    std::deque<std::string> texts_;
};

// Makes `state` the running statement for the scope's lifetime.
class Running {
public:
    explicit Running(dodb_table* table, const char* alias = nullptr) {
        state.table = table;
        state.scanKind = DODB_INT;
        if (alias) {
            state.tableAlias = alias;
            state.tableAliasLength = uint32_t(std::strlen(alias));
        }
        dodb_exec_set_current(&state);
    }
    ~Running() { dodb_exec_set_current(nullptr); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    dodb_exec_state state{};
};

}  // namespace predtest
