// The statement entry: prepares the context, strips an EXPLAIN prefix, answers SELECT
// texts from the statement cache or parses them, binds parameters, dispatches on the
// statement kind, logs changing statements and funnels every outcome through one exit.
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/DoDB/DoDB.h"
#include "Ecs/DoDB/DoDbCompress.h"
#include "Ecs/DoDB/DoDbWal.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/DoDB/Sql/DoDbSqlCache.h"
#include "Ecs/DoDB/Sql/DoDbSqlExecutor.h"
#include "Ecs/DoDB/Sql/DoDbSqlExplain.h"
#include "Host/Log.h"

namespace {

constexpr uint64_t kNormalisedBytes = 4096;
constexpr uint64_t kMaxLiterals = 64;
// A statement record's payload travels in one log buffer of 64 KiB with a 32-byte head.
constexpr uint64_t kMaxLoggedText = kDoDbWalBuffer - 32;

bool ExecIsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool ChangesStore(uint32_t kind) {
    switch (kind) {
        case DODB_NODE_INSERT: case DODB_NODE_UPDATE: case DODB_NODE_DELETE: case DODB_NODE_CREATE_TABLE:
        case DODB_NODE_DROP_TABLE: case DODB_NODE_ALTER_TABLE: case DODB_NODE_CREATE_INDEX:
        case DODB_NODE_DROP_INDEX: case DODB_NODE_CREATE_SPATIAL: case DODB_NODE_DROP_SPATIAL:
        case DODB_NODE_REFIT_SPATIAL:
            return true;
        default:
            return false;
    }
}

bool TakesParameters(uint32_t kind) {
    return kind == DODB_NODE_SELECT || kind == DODB_NODE_INSERT || kind == DODB_NODE_UPDATE || kind == DODB_NODE_DELETE;
}

bool LoggingActive() { return dodb_wal_depth() == 0 && dodb_wal_is_open(); }

// A typed parameter as SQL literal text that the tokenizer reads back to the same value.
bool RenderParameter(const dodb_param& p, std::string* out) {
    char buf[64];
    switch (p.kind) {
        case DODB_INT8: case DODB_INT16: case DODB_INT: case DODB_BIGINT: case DODB_TIMESTAMP: {
            int64_t v = int64_t(p.value);
            if (p.kind == DODB_INT8) v = int8_t(p.value);
            if (p.kind == DODB_INT16) v = int16_t(p.value);
            if (p.kind == DODB_INT) v = int32_t(p.value);
            out->append(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
            return true;
        }
        case DODB_UINT8: case DODB_UINT16: case DODB_UINT32: case DODB_UINT64: {
            uint64_t v = p.value;
            if (p.kind == DODB_UINT8) v &= 0xFF;
            if (p.kind == DODB_UINT16) v &= 0xFFFF;
            if (p.kind == DODB_UINT32) v &= 0xFFFFFFFFull;
            out->append(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
            return true;
        }
        case DODB_BOOL: out->push_back(p.value ? '1' : '0'); return true;
        case DODB_FLOAT: case DODB_DOUBLE: {
            double d;
            if (p.kind == DODB_FLOAT) {
                float f;
                const uint32_t bits = uint32_t(p.value);
                std::memcpy(&f, &bits, 4);
                d = double(f);
            } else {
                std::memcpy(&d, &p.value, 8);
            }
            if (d != d || d - d != 0) return false;  // NaN and infinities have no literal
            const char* end = std::to_chars(buf, buf + sizeof(buf), d).ptr;
            const std::string_view s(buf, size_t(end - buf));
            out->append(s);
            if (s.find_first_of(".eE") == std::string_view::npos) out->append(".0");
            return true;
        }
        case DODB_VARCHAR: case DODB_BLOB: {
            const char* bytes = reinterpret_cast<const char*>(uintptr_t(p.value));
            if (p.length && !bytes) return false;
            out->push_back('\'');
            for (uint64_t i = 0; i < p.length; ++i) {
                if (bytes[i] == '\'') out->push_back('\'');
                out->push_back(bytes[i]);
            }
            out->push_back('\'');
            return true;
        }
        default: return false;
    }
}

// Byte offsets of a text's '?' markers; one past the parameter limit is enough to refuse.
struct Markers {
    uint32_t at[kMaxLiterals + 1];
    uint32_t count = 0;
};

void CollectMarkers(const dodb_token* tokens, Markers* m) {
    m->count = 0;
    for (const dodb_token* t = tokens; t->kind != DODB_TOK_END && m->count <= kMaxLiterals; ++t)
        if (t->kind == DODB_TOK_PARAM) m->at[m->count++] = t->start;
}

// The statement text with each '?' marker replaced by its value, so that replaying the
// log runs the statement as it ran here.
int64_t RenderLoggedText(const dodb_exec_state& st, const Markers& markers, std::string* out) {
    uint64_t from = 0;
    for (uint32_t marker = 0; marker < markers.count; ++marker) {
        if (marker >= st.paramCount) return DODB_E_PARAM_COUNT;
        const uint64_t at = markers.at[marker];
        out->append(st.text + from, at - from);
        if (!RenderParameter(st.params[marker], out)) return DODB_E_PARAM_KIND;
        from = at + 1;
    }
    out->append(st.text + from, st.length - from);
    return 0;
}

// Parameterised INSERT, UPDATE and DELETE texts are run again and again with new values
// (a prepared statement in a loop): the parse of the last few texts is kept, keyed by the
// exact text and the catalogue version, with the markers' offsets the log record needs.
// A kept tree is bound and run in place, under the cache's lock for the statement: its
// marker nodes are put back as parsed before each binding (nothing else in a tree changes
// while it runs). Trees live in an arena of their own, reset when it outgrows its bound.
constexpr uint32_t kParamCacheSlots = 8;
constexpr uint64_t kParamCacheArenaLimit = 4u << 20;

struct ParamEntry {
    std::string text;
    uint64_t version = 0;
    SqlNode* tree = nullptr;
    Markers markers;
    uint64_t lastUse = 0;
    uint32_t markerNodes = 0;
    SqlNode* marker[kMaxLiterals];  // the tree's '?' nodes, and each as parsed
    SqlNode parsed[kMaxLiterals];
};

struct ParamCache {
    std::mutex mutex;
    ParamEntry slots[kParamCacheSlots];
    dodb_arena* arena = nullptr;
    uint64_t clock = 0;
    uint64_t hits = 0;
    // an index change while the cache was held (by a statement it is nested in, or by
    // another thread): the next holder empties it
    std::atomic<bool> clearPending{false};
};

ParamCache& Params() {
    static ParamCache* c = new ParamCache();
    return *c;
}

// A statement nested in one that holds the cache runs without it.
thread_local bool t_paramHeld = false;

struct ParamHold {
    std::unique_lock<std::mutex> lock;
    void Release() {
        if (!lock.owns_lock()) return;
        t_paramHeld = false;
        lock.unlock();
    }
    ~ParamHold() { Release(); }
};

bool ParamCacheable(uint32_t kind) {
    return kind == DODB_NODE_INSERT || kind == DODB_NODE_UPDATE || kind == DODB_NODE_DELETE;
}

// The '?' nodes of a tree, along every link the tree copy follows; false past the limit
// or for a tree the copy treats specially (a SELECT inside).
bool FindMarkers(SqlNode* n, ParamEntry* e, uint32_t depth) {
    for (; n; n = n->next) {
        if (depth > 4 * kDoDbMaxParseDepth || n->kind == DODB_NODE_SELECT) return false;
        if (n->kind == DODB_NODE_PARAM) {
            if (e->markerNodes == kMaxLiterals) return false;
            e->marker[e->markerNodes] = n;
            e->parsed[e->markerNodes++] = *n;
        }
        if (!FindMarkers(n->a, e, depth + 1) || !FindMarkers(n->b, e, depth + 1) ||
            !FindMarkers(n->extra, e, depth + 1) || !FindMarkers(n->order, e, depth + 1))
            return false;
        if (dodb_node_value_is_tree(n->kind) && !FindMarkers(dodb_node_child(n->value), e, depth + 1)) return false;
    }
    return true;
}

void ParamCacheClear(ParamCache& c) {
    for (ParamEntry& e : c.slots) e.tree = nullptr;
    if (c.arena) dodb_arena_reset(c.arena);
    c.clearPending.store(false);
}

SqlNode* ParamCacheTake(const char* text, uint64_t length, uint64_t version, Markers* markers, ParamHold* hold) {
    if (t_paramHeld) return nullptr;
    ParamCache& c = Params();
    std::unique_lock<std::mutex> lock(c.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    if (c.clearPending.load()) ParamCacheClear(c);
    for (ParamEntry& e : c.slots) {
        if (!e.tree || e.version != version || e.text.size() != length || std::memcmp(e.text.data(), text, length) != 0)
            continue;
        for (uint32_t i = 0; i < e.markerNodes; ++i) *e.marker[i] = e.parsed[i];
        markers->count = e.markers.count;
        std::memcpy(markers->at, e.markers.at, sizeof(uint32_t) * e.markers.count);
        e.lastUse = ++c.clock;
        ++c.hits;
        hold->lock = std::move(lock);
        t_paramHeld = true;
        return e.tree;
    }
    return nullptr;
}

void ParamCachePut(const char* text, uint64_t length, uint64_t version, const SqlNode* tree, const Markers& markers) {
    if (t_paramHeld) return;
    ParamCache& c = Params();
    std::unique_lock<std::mutex> lock(c.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (!c.arena && !(c.arena = dodb_arena_create())) return;
    if (c.clearPending.load() || c.arena->bytesInUse > kParamCacheArenaLimit) ParamCacheClear(c);
    ParamEntry* slot = &c.slots[0];
    for (ParamEntry& e : c.slots) {
        if (!e.tree) {
            slot = &e;
            break;
        }
        if (e.lastUse < slot->lastUse) slot = &e;
    }
    int error = 0;
    SqlNode* copy = dodb_tree_copy(tree, c.arena, &error);
    slot->tree = nullptr;
    if (!copy || error) return;
    slot->markerNodes = 0;
    if (!FindMarkers(copy, slot, 0)) return;
    slot->text.assign(text, length);
    slot->version = version;
    slot->tree = copy;
    slot->markers = markers;
    slot->lastUse = ++c.clock;
}

// Evicted trees stay in the cache's arena; past this size the cache is emptied and its
// arena reused, so a stream of distinct statements cannot grow it without bound.
// Statements run one at a time, so no lookup holds a cached tree while this runs.
constexpr uint64_t kCacheArenaLimit = 32u << 20;

void BoundCacheArena(dodb_arena* arena) {
    if (arena->bytesInUse <= kCacheArenaLimit) return;
    dodb_stmt_cache_clear();
    dodb_arena_reset(arena);
}

int64_t ErrorExit(dodb_exec_state& st) {
    const int64_t code = dodb_sql_take_error();
    const char* message = dodb_sql_error_message();
    if (message[0] && (code == 0 || code == DODB_E_FAILED)) return dodb_exec_fail_message(&st, message);
    // -5 always comes with a message, so a reader never takes an older one for it
    if (code && code != DODB_E_FAILED) return dodb_exec_fail(&st, code);
    return dodb_exec_fail_message(&st, "parse error");
}

// The statements since BEGIN were applied as they ran (ROLLBACK undoes nothing), and
// their records wait in the log for this one sync. When it fails, whatever of them reached
// the file is cut off again and the tables are built anew from the log, so the session
// answers what a restart would: the store as it was at BEGIN, nothing acknowledged lost.
int64_t CloseTransaction(dodb_exec_state& st, bool commit) {
    const uint64_t start = dodb_wal_transaction_start();
    if (dodb_wal_depth() == 0 && dodb_wal_transaction_end() != 0) {
        const char* word = commit ? "COMMIT" : "ROLLBACK";
        const bool cut = dodb_wal_retract(start) == 0;
        const bool rebuilt = cut && dodb_store_reload() == 0;
        st.clearCache = true;
        if (rebuilt) {
            Oskeldar::Quorvane::LogError(std::string("[DoDB] the log ") + dodb_wal_path() + " could not be synced at " +
                                         word + "; the transaction was rolled back");
            return dodb_exec_fail_message(&st, commit ? "the log could not be synced at COMMIT; the transaction was "
                                                        "rolled back"
                                                      : "the log could not be synced at ROLLBACK; the transaction "
                                                        "was rolled back");
        }
        Oskeldar::Quorvane::LogError(std::string("[DoDB] the log ") + dodb_wal_path() + " could not be synced at " +
                                     word + " nor the transaction rolled back; restart the store from its log");
        return dodb_exec_fail_message(&st, "the log could not be synced and the transaction could not be rolled "
                                           "back; restart the store from its log");
    }
    return dodb_exec_transaction(&st, 0);
}

int64_t Dispatch(dodb_exec_state& st, const SqlNode* root) {
    switch (root->kind) {
        case DODB_NODE_CREATE_TABLE: return dodb_exec_create_table(&st, root);
        case DODB_NODE_DROP_TABLE: return dodb_exec_drop_table(&st, root);
        case DODB_NODE_INSERT: return dodb_exec_insert(&st, root);
        case DODB_NODE_SELECT: return dodb_exec_select(&st, root);
        case DODB_NODE_DELETE: return dodb_exec_delete(&st, root);
        case DODB_NODE_UPDATE: return dodb_exec_update(&st, root);
        case DODB_NODE_BEGIN:
            dodb_wal_transaction_begin();
            return dodb_exec_transaction(&st, dodb_next_transaction_id());
        case DODB_NODE_COMMIT:
        case DODB_NODE_ROLLBACK: return CloseTransaction(st, root->kind == DODB_NODE_COMMIT);
        case DODB_NODE_OPTIMIZE: return dodb_exec_optimize(&st, root);
        case DODB_NODE_CREATE_INDEX: return dodb_exec_create_index(&st, root);
        case DODB_NODE_DROP_INDEX: return dodb_exec_drop_index(&st, root);
        case DODB_NODE_CREATE_SPATIAL: return dodb_exec_create_spatial(&st, root);
        case DODB_NODE_DROP_SPATIAL: return dodb_exec_drop_spatial(&st, root);
        case DODB_NODE_REFIT_SPATIAL: return dodb_exec_refit_spatial(&st, root);
        case DODB_NODE_ALTER_TABLE: return dodb_exec_alter_table(&st, root);
        default: return dodb_exec_fail_message(&st, "parse error");
    }
}

// Steps up to the executor's result; the common exit follows in Execute.
int64_t ExecRun(dodb_exec_state& st, const char* text, uint64_t length) {
    dodb_context* ctx = st.context;
    dodb_plan_state& plan = ctx->plan;

    if (length && (text[0] == 'E' || text[0] == 'e' || ExecIsSpace(text[0]))) {
        int analyze = 0;
        const uint64_t skip = dodb_explain_prefix(text, length, &analyze);
        if (skip) {
            text += skip;
            length -= skip;
            plan.flags |= DODB_PLAN_EXPLAIN;
            if (analyze) dodb_statement_timer_start(ctx);
        }
    }
    st.text = text;
    st.length = length;

    // Statement cache: SELECT texts only.
    SqlNode* root = nullptr;
    // with the cache off a SELECT is neither normalised nor copied: nothing would keep it
    const bool select = dodb_stmt_cache_enabled() && dodb_text_is_select(text, length) != 0;
    char normalised[kNormalisedBytes];
    dodb_extracted_literal literals[kMaxLiterals];
    const char* key = text;
    uint64_t keyLength = length;
    uint64_t literalCount = 0;
    bool madeKey = false;
    const uint64_t version = dodb_catalogue_get()->version;
    if (select) {
        const int64_t r = dodb_sql_normalize(text, length, normalised, kNormalisedBytes, literals, kMaxLiterals);
        if (r >= 0) {
            literalCount = uint64_t(r) & 0xFF;
            keyLength = uint64_t(r) >> 8;
            key = normalised;
            madeKey = true;
        }
        if (keyLength <= kNormalisedBytes) {
            if (const SqlNode* cached = dodb_stmt_cache_lookup(key, keyLength, version)) {
                int error = 0;
                SqlNode* copy = dodb_tree_copy(cached, ctx->arena, &error);
                if (copy && !error && (!madeKey || dodb_tree_literal_count(copy) == literalCount)) {
                    if (madeKey) dodb_tree_bind_literals(copy, literals, literalCount);
                    root = copy;
                    st.fromCache = true;
                    plan.flags |= DODB_PLAN_FROM_CACHE;
                }
            }
        }
    }
    Markers markers;
    bool markersKnown = false;
    const bool parameterised = !select && st.paramCount && !(plan.flags & DODB_PLAN_EXPLAIN);
    ParamHold hold;
    if (!root && parameterised) {
        root = ParamCacheTake(text, length, version, &markers, &hold);
        if (root) {
            markersKnown = true;
            ctx->tokens[0].kind = DODB_TOK_END;  // a cached tree comes without tokens
        }
    } else if (root) {
        // A cached tree comes without tokens; only SELECTs are cached and they are not logged.
        ctx->tokens[0].kind = DODB_TOK_END;
    }
    if (!root) {
        const int64_t tokenCount = dodb_sql_tokenize(text, length, ctx->tokens);
        if (tokenCount < 0) return ErrorExit(st);
        root = dodb_sql_parse(ctx->tokens, uint64_t(tokenCount), text, ctx->arena);
        if (!root) return ErrorExit(st);
        CollectMarkers(ctx->tokens, &markers);
        markersKnown = true;
        if (parameterised && ParamCacheable(root->kind)) ParamCachePut(text, length, version, root, markers);
        dodb_arena* cacheArena = dodb_stmt_cache_arena();
        const bool cacheable = select && root->kind == DODB_NODE_SELECT && keyLength <= kNormalisedBytes && cacheArena;
        if (cacheable) BoundCacheArena(cacheArena);
        if (cacheable && dodb_stmt_cache_trylock()) {
            if (!madeKey || dodb_tree_literal_count(root) == literalCount) {
                int error = 0;
                SqlNode* copy = dodb_tree_copy(root, cacheArena, &error);
                if (copy && !error) dodb_stmt_cache_put(key, keyLength, version, copy, uint32_t(literalCount));
            }
            dodb_stmt_cache_unlock();
        }
    }

    if (root->kind == DODB_NODE_EXPLAIN) {
        if (plan.flags & DODB_PLAN_EXPLAIN) return dodb_exec_fail(&st, DODB_E_EXPLAIN);
        plan.flags |= DODB_PLAN_EXPLAIN;
        if (root->n == 1) dodb_statement_timer_start(ctx);
        root = root->a;
        if (!root) return dodb_exec_fail_message(&st, "parse error");
    }
    // EXPLAIN runs the statement, so it is only offered for statements that change nothing.
    if ((plan.flags & DODB_PLAN_EXPLAIN) && root->kind != DODB_NODE_SELECT) return dodb_exec_fail(&st, DODB_E_EXPLAIN);

    if (st.paramCount || std::memchr(text, '?', length)) {
        if (st.paramCount && !TakesParameters(root->kind)) return dodb_exec_fail(&st, DODB_E_PARAM_STATEMENT);
        const int64_t rc = dodb_bind_parameters(root, st.params, st.paramCount);
        if (rc) return dodb_exec_fail(&st, rc);
    }

    // The log record is made before the change, so that a statement the log cannot hold
    // is refused instead of being applied and lost at the next start.
    // kept between statements: a prepared INSERT in a loop allocates nothing here
    static thread_local std::string logged;
    logged.clear();
    const bool logging = ChangesStore(root->kind) && LoggingActive();
    if (logging) {
        if (st.paramCount) {
            if (!markersKnown) return dodb_exec_fail(&st, DODB_E_PARAM_STATEMENT);
            const int64_t rc = RenderLoggedText(st, markers, &logged);
            if (rc) return dodb_exec_fail(&st, rc);
        } else {
            logged.assign(text, length);
        }
        if (logged.size() > kMaxLoggedText) return dodb_exec_fail(&st, DODB_E_LOG_LIMIT);
    }

    // The record is written and synced before the change: a change the log cannot hold is
    // refused with the store as it was. A statement that then fails or changes nothing
    // takes its record back (were it left by a crash, replaying it changes nothing either).
    // Inside a transaction the record waits for the closing statement's sync.
    uint64_t mark = 0;
    if (logging) {
        mark = dodb_wal_mark();
        const bool deferred = dodb_wal_in_transaction();
        if (dodb_wal_log_statement(logged.data(), logged.size()) != 0 || (!deferred && dodb_wal_sync() != 0)) {
            dodb_wal_retract(mark);
            Oskeldar::Quorvane::LogError(std::string("[DoDB] the log record of a statement could not be written to ") +
                                         dodb_wal_path() + "; the statement was refused");
            return dodb_exec_fail(&st, DODB_E_LOG_WRITE);
        }
    }

    st.statement = root;
    if (root->kind == DODB_NODE_SELECT) st.planFound = dodb_plan_classify(root, &st.plan) != nullptr;
    const int64_t result = Dispatch(st, root);

    hold.Release();
    const bool failed = result < 0 || (result > 0 && st.out && st.out[0] == DODB_RESULT_ERROR);
    if (logging && (failed || !st.changed)) dodb_wal_retract(mark);
    if (st.clearCache) {
        dodb_stmt_cache_clear();
        ParamCache& c = Params();
        c.clearPending.store(true);
        if (!t_paramHeld) {
            std::unique_lock<std::mutex> lock(c.mutex, std::try_to_lock);
            if (lock.owns_lock()) ParamCacheClear(c);
        }
    }
    return result;
}

int64_t Execute(dodb_context* ctx, const char* text, uint64_t length, void* result, uint64_t capacity,
                uint64_t flags, const dodb_param* params, uint64_t paramCount) {
    if (!text && length) return DODB_E_INVALID;
    if (!result && capacity) return DODB_E_INVALID;
    if (!ctx) ctx = dodb_context_default();
    if (!ctx) return DODB_E_INTERNAL;

    dodb_exec_state st{};
    st.context = ctx;
    st.out = static_cast<uint8_t*>(result);
    st.capacity = capacity;
    st.flags = flags;
    st.params = params;
    st.paramCount = paramCount;

    dodb_exec_state* outer = dodb_exec_current();
    dodb_exec_set_current(&st);
    dodb_plan_state_reset(ctx);
    ctx->plan.valid = 1;
    dodb_arena_reset(ctx->arena);
    ctx->output = st.out;
    ctx->outputCapacity = capacity;
    dodb_sql_take_error();

    int64_t rc = ExecRun(st, text ? text : "", length);

    dodb_plan_state& plan = ctx->plan;
    if (rc > 0 && st.out[0] == DODB_RESULT_ERROR) rc = DODB_E_FAILED;
    if (rc >= 9 && plan.kind == 1 && (st.out[0] == DODB_RESULT_ROWS || st.out[0] == DODB_RESULT_COMPACT)) {
        uint32_t rows;
        std::memcpy(&rows, st.out + 5, 4);
        plan.resultRows = rows;
        if (plan.recordCount) {
            auto* last = reinterpret_cast<dodb_plan_step*>(plan.current);
            if (last && last->type == 13) {
                last->rowsOut = rows;
                last->op = st.out[0] == DODB_RESULT_ROWS ? 34 : 35;
            }
        }
    }
    if (plan.flags & DODB_PLAN_EXPLAIN) rc = dodb_statement_finish(&st, rc);
    dodb_unpin_columns();
    dodb_exec_set_current(outer);
    return rc;
}

int64_t CheckParams(const dodb_param* params, uint64_t count) {
    if (count > kMaxLiterals) return DODB_E_PARAM_LIMIT;
    if (count && !params) return DODB_E_INVALID;
    return 0;
}

int64_t ReplayStatement(const char* text, uint64_t length) {
    static thread_local uint8_t area[65536];
    return dodb_exec(text, length, area, sizeof(area));
}

struct InstallLogRunner {
    InstallLogRunner() { dodb_sql_install_log_runner(); }
} g_installLogRunner;

}  // namespace

extern "C" {

void dodb_sql_install_log_runner(void) { dodb_wal_set_statement_runner(ReplayStatement); }

uint64_t dodb_param_cache_hits(void) {
    ParamCache& c = Params();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.hits;
}

uint64_t dodb_transaction_counter(void) { return dodb_catalogue_get()->transactionCounter.load(); }

int64_t dodb_exec(const char* text, uint64_t length, void* result, uint64_t capacity) {
    return Execute(nullptr, text, length, result, capacity, 0, nullptr, 0);
}
int64_t dodb_exec_ctx(dodb_context* context, const char* text, uint64_t length, void* result, uint64_t capacity) {
    return Execute(context, text, length, result, capacity, 0, nullptr, 0);
}
int64_t dodb_exec_flags(const char* text, uint64_t length, void* result, uint64_t capacity, uint64_t flags) {
    return Execute(nullptr, text, length, result, capacity, flags, nullptr, 0);
}
int64_t dodb_exec_ctx_flags(dodb_context* context, const char* text, uint64_t length, void* result,
                            uint64_t capacity, uint64_t flags) {
    return Execute(context, text, length, result, capacity, flags, nullptr, 0);
}
int64_t dodb_exec_params(const char* text, uint64_t length, void* result, uint64_t capacity,
                         const dodb_param* params, uint64_t count) {
    if (const int64_t rc = CheckParams(params, count)) return rc;
    return Execute(nullptr, text, length, result, capacity, 0, params, count);
}
int64_t dodb_exec_ctx_params(dodb_context* context, const char* text, uint64_t length, void* result,
                             uint64_t capacity, const dodb_param* params, uint64_t count) {
    if (const int64_t rc = CheckParams(params, count)) return rc;
    return Execute(context, text, length, result, capacity, 0, params, count);
}
int64_t dodb_exec_unlogged(const char* text, uint64_t length, void* result, uint64_t capacity) {
    const uint64_t depth = dodb_wal_depth();
    dodb_wal_set_depth(depth + 1);
    const int64_t rc = dodb_exec(text, length, result, capacity);
    dodb_wal_set_depth(depth);
    return rc;
}

int32_t dodb_exec_table_statement(const char* text, uint64_t length, uint32_t capacity) {
    std::vector<uint8_t> out(capacity < 64 ? 64 : capacity);
    const int64_t rc = dodb_exec(text, length, out.data(), out.size());
    if (rc >= 0) return 0;
    static constexpr std::string_view kExists = "table already exists";
    uint16_t messageLength = 0;
    std::memcpy(&messageLength, out.data() + 1, 2);
    if (rc == DODB_E_FAILED && out[0] == 4 && messageLength == kExists.size() &&
        std::string_view(reinterpret_cast<const char*>(out.data() + 3), messageLength) == kExists)
        return DODB_E_INVALID;
    return rc < INT32_MIN ? INT32_MIN : int32_t(rc);
}

}  // extern "C"

