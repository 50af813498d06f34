/*
 * Turns a list of named slots into DoDB query handles, and on each Fetch into one row of column
 * pointers per matching table. Build registers lane names as components and requires or forbids
 * them on handle 0, while an optional slot gets a handle of its own. Fetch matches the handles,
 * joins optional matches to the main ones by table id, and resolves table names through a column
 * probe. Batches point into the query's own pointer and name lists and back at the query itself,
 * so fetching again or moving the query ends their use.
 */
#include "Ecs/DoDB/Query/ArchetypeQuery.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "Ecs/DoDB/Query/DoDbQuery.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {

// Bounds the retries in ResolveTable and RefreshMatches when the match count keeps outgrowing the
// buffer just sized for it.
constexpr uint32_t kAttempts = 4;

// Shape 5 has three lanes like shape 3. A value above 5 yields 0, so such a slot binds no columns
// and does not count as required data in Build.
uint32_t ShapeLanes(uint8_t shape) {
    if (shape == 5) return 3;
    return shape <= 4 ? shape : 0;
}

// name + "_" + number into out; false past 63 characters.
bool LaneName(const char* name, uint32_t number, char out[64]) {
    // The cap at 64 stops the scan on an overlong name, and the length test below then rejects it.
    const size_t n = strnlen(name, 64);
    char digits[12];
    int k = 0;
    // Digits come out lowest first and are reversed when copied: "Pos" and 12 gives '2', '1', then
    // "Pos_12". The do-while lets 0 still produce one digit.
    do {
        digits[k++] = char('0' + number % 10);
        number /= 10;
    } while (number);
    // One byte of the 64 is kept for the terminator: a 61-character name with a one-digit number
    // makes 63 and fits, one of 62 does not.
    if (n + 1 + size_t(k) > 63) return false;
    std::memcpy(out, name, n);
    out[n] = '_';
    for (int i = 0; i < k; ++i) out[n + 1 + size_t(i)] = digits[k - 1 - i];
    out[n + 1 + size_t(k)] = 0;
    return true;
}

bool Contains(const std::vector<uint32_t>& list, uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Process-wide latch, so a missing table name is logged once and not on each write.
std::atomic<uint32_t> g_dirtyWithoutName{0};

}  // namespace

// The row is flat, with slots laid end to end: after a three-lane slot 0, lane 0 of slot 1 is
// row[3]. Forbidden and presence-only slots have no lanes, so they give null here.
void* QueryBatch::Column(uint32_t slot, uint32_t lane) const {
    if (!query || !row || slot >= query->Bindings().size()) return nullptr;
    const SlotBinding& b = query->Bindings()[slot];
    if (lane >= b.laneCount) return nullptr;
    return row[b.firstColumn + lane];
}

// Stops at the first missing lane and leaves the later entries of out unset, so out is usable only
// on true.
bool QueryBatch::Float3Column(uint32_t slot, float* out[3]) const {
    for (uint32_t i = 0; i < 3; ++i) {
        out[i] = static_cast<float*>(Column(slot, i));
        if (!out[i]) return false;
    }
    return true;
}

// Fills all four entries even when some are null. A table with no rows also returns 0, so 0 alone
// does not prove that a lane is missing.
uint64_t QueryBatch::Float4Column(uint32_t slot, float* out[4]) const {
    bool all = true;
    for (uint32_t i = 0; i < 4; ++i) {
        out[i] = static_cast<float*>(Column(slot, i));
        all = all && out[i];
    }
    return all ? rows : 0;
}

ArchetypeQuery::ArchetypeQuery(const QuerySlot* slots, uint32_t count) { Build(slots, count); }

ArchetypeQuery::ArchetypeQuery(std::initializer_list<QuerySlot> slots) {
    Build(slots.begin(), uint32_t(slots.size()));
}

// The default member initialisers run first, so the assignment finds a null cache_ and frees
// nothing.
ArchetypeQuery::ArchetypeQuery(ArchetypeQuery&& other) noexcept { *this = std::move(other); }

ArchetypeQuery& ArchetypeQuery::operator=(ArchetypeQuery&& other) noexcept {
    if (this == &other) return *this;
    FreeMatchCache();
    bindings_ = std::move(other.bindings_);
    pointers_ = std::move(other.pointers_);
    cache_ = other.cache_;
    laneTotal_ = other.laneTotal_;
    built_ = other.built_;
    std::memcpy(probeName_, other.probeName_, sizeof(probeName_));
    other.cache_ = nullptr;
    other.built_ = false;
    other.laneTotal_ = 0;
    other.bindings_.clear();
    other.pointers_.clear();
    // Batches on both sides hold the address of the query that fetched them, so neither list may
    // survive the move.
    batches_.clear();
    other.batches_.clear();
    return *this;
}

ArchetypeQuery::~ArchetypeQuery() { FreeMatchCache(); }

void ArchetypeQuery::FreeMatchCache() {
    if (!cache_) return;
    for (Handle& h : cache_->handles) dodb_query_destroy(h.handle);
    if (cache_->probe) dodb_column_probe_destroy(cache_->probe);
    delete cache_;
    cache_ = nullptr;
}

// Build returns right after a report with built_ still false, which is what makes Fetch return
// nothing.
void ArchetypeQuery::ReportBuildFailure(const char* reason, const char* name) {
    LogError(std::string("[DoDB] ArchetypeQuery could not be built: ") + reason + " ('" + (name ? name : "(null)") +
             "'). The query is INERT -- every Fetch returns nothing and the systems built on it stop acting, "
             "silently. See quorvane#325.");
}

// Gives the component's position in this handle's required list. Fetch uses that position to index
// a match record's data array, so the list must grow in the same order as the successful
// dodb_query_require calls.
bool ArchetypeQuery::AddRequired(uint32_t index, const char* name, uint32_t* outPosition) {
    Handle& h = cache_->handles[index];
    const uint32_t id = dodb_component_register(name);
    if (id == 0) {
        ReportBuildFailure("component registry refused the name (over DODB_MAX_COMPONENTS, or longer than 63 chars)",
                           name);
        return false;
    }
    // Two slots may name the same column: the second shares the first one's position and uses up
    // no further requirement.
    auto it = std::find(h.required.begin(), h.required.end(), id);
    if (it != h.required.end()) {
        *outPosition = uint32_t(it - h.required.begin());
        return true;
    }
    if (Contains(h.forbidden, id)) {
        ReportBuildFailure((std::string("the component set is contradictory -- this is required by one slot and "
                                        "excluded by another (check the exact-arity rule: a Vec2 slot forbids ") +
                            name + "_2)")
                               .c_str(),
                           name);
        return false;
    }
    if (dodb_query_require(h.handle, id) < 0) {
        ReportBuildFailure("the handle refused the component (over 32 required)", name);
        return false;
    }
    // Recorded only once the handle has accepted it, since an extra entry would shift each later
    // position.
    h.required.push_back(id);
    *outPosition = uint32_t(h.required.size() - 1);
    return true;
}

bool ArchetypeQuery::AddForbidden(uint32_t index, const char* name) {
    Handle& h = cache_->handles[index];
    const uint32_t id = dodb_component_register(name);
    if (id == 0) {
        ReportBuildFailure("component registry refused the name (over DODB_MAX_COMPONENTS, or longer than 63 chars)",
                           name);
        return false;
    }
    if (Contains(h.forbidden, id)) return true;
    if (Contains(h.required, id)) {
        ReportBuildFailure((std::string("the component set is contradictory -- this is excluded by one slot and "
                                        "required by another (check the exact-arity rule: a Vec2 slot forbids ") +
                            name + "_2)")
                               .c_str(),
                           name);
        return false;
    }
    if (dodb_query_forbid(h.handle, id) < 0) {
        ReportBuildFailure("the handle refused the component (over 32 forbidden)", name);
        return false;
    }
    h.forbidden.push_back(id);
    return true;
}

void ArchetypeQuery::Build(const QuerySlot* slots, uint32_t count) {
    FreeMatchCache();
    built_ = false;
    laneTotal_ = 0;
    probeName_[0] = 0;
    cache_ = new MatchCache();
    cache_->handles.emplace_back();
    cache_->handles[0].handle = dodb_query_create();
    if (!cache_->handles[0].handle) {
        ReportBuildFailure("dodb_query_create returned NULL (OOM)", "");
        return;
    }
    // One binding per slot, including those without lanes, keeps Column's slot numbers equal to
    // the caller's list order.
    bindings_.assign(count, SlotBinding{});
    uint32_t total = 0;
    bool requiredData = false;
    for (uint32_t s = 0; s < count; ++s) {
        const QuerySlot& slot = slots[s];
        if (!slot.name || !slot.name[0]) {
            ReportBuildFailure("a slot has an empty name", slot.name);
            return;
        }
        SlotBinding& b = bindings_[s];
        b.shape = slot.shape;
        b.firstColumn = total;
        // Tested first, so forbidden wins over presenceOnly and optional when several flags are
        // set.
        if (slot.forbidden) {
            if (!AddForbidden(0, slot.name)) return;
            continue;
        }
        // Narrows the match by the bare slot name and adds no lanes, so such a slot alone does not
        // satisfy the required-data check at the end.
        if (slot.presenceOnly) {
            uint32_t ignored = 0;
            if (!AddRequired(0, slot.name, &ignored)) return;
            continue;
        }
        uint32_t handle = 0;
        // Requiring these lanes on handle 0 would drop the tables that lack them. A separate
        // handle lets the table match while its optional pointers stay null.
        if (slot.optional) {
            dodb_query_handle* h = dodb_query_create();
            if (!h) {
                ReportBuildFailure("dodb_query_create returned NULL for an optional slot's handle (OOM)", slot.name);
                return;
            }
            cache_->handles.emplace_back();
            cache_->handles.back().handle = h;
            handle = uint32_t(cache_->handles.size() - 1);
        }
        b.handle = handle;
        const uint32_t lanes = ShapeLanes(slot.shape);
        b.laneCount = lanes;
        for (uint32_t i = 0; i < lanes; ++i) {
            char lane[64];
            // A scalar column carries the bare name; other shapes use suffixes, so "Pos" with
            // shape 3 needs Pos_0, Pos_1 and Pos_2.
            if (slot.shape == 1) {
                const size_t n = strnlen(slot.name, 64);
                if (n == 0 || n >= 64) {
                    ReportBuildFailure("the sub-column name does not fit DoDB's 63-char column-name field", slot.name);
                    return;
                }
                std::memcpy(lane, slot.name, n + 1);
            } else if (!LaneName(slot.name, i, lane)) {
                ReportBuildFailure("the sub-column name does not fit DoDB's 63-char column-name field", slot.name);
                return;
            }
            // Despite the field's name, laneIds receives positions in the handle's required list,
            // not component ids.
            if (!AddRequired(handle, lane, &b.laneIds[i])) return;
            // The first lane of the first non-optional data slot is a column that each main match
            // must have, which makes it fit for finding their table names.
            if (i == 0 && !slot.optional && probeName_[0] == 0) std::memcpy(probeName_, lane, sizeof(lane));
        }
        // Forbids the next lane up: three lanes of "Pos" exclude Pos_3, and a scalar excludes
        // name_0. For an optional slot this goes on its own handle, so a wider table still matches
        // but leaves the slot null.
        if (slot.exactArity) {
            char exclusion[64];
            if (!LaneName(slot.name, slot.shape == 1 ? 0 : lanes, exclusion)) {
                ReportBuildFailure("the exact-arity exclusion name does not fit DoDB's 63-char column-name field",
                                   slot.name);
                return;
            }
            if (!AddForbidden(handle, exclusion)) return;
        }
        total += lanes;
        if (!slot.optional && lanes > 0) requiredData = true;
    }
    const std::vector<uint32_t>& mainForbidden = cache_->handles[0].forbidden;
    for (size_t h = 1; h < cache_->handles.size(); ++h)
        for (uint32_t id : cache_->handles[h].required)
            if (Contains(mainForbidden, id)) {
                ReportBuildFailure("an optional slot requires a component the required set excludes, so it could "
                                   "never bind",
                                   dodb_component_name(id));
                return;
            }
    if (!requiredData) {
        ReportBuildFailure("the component set has no REQUIRED data slot", "");
        return;
    }
    // Set only on success, so a failed build reports zero lanes.
    laneTotal_ = total;
    if (probeName_[0]) cache_->probe = dodb_column_probe_create(probeName_, strnlen(probeName_, 64));
    built_ = true;
}

// Only the first h.matched records are current; the vector keeps its size between calls. With room
// for 8 and 11 matches, the first pass reports 11 and the second runs with 11. Failure leaves
// matched at 0, so old records are not read.
uint32_t ArchetypeQuery::ResolveTable(Handle& h) {
    h.matched = 0;
    uint32_t capacity = std::max<uint32_t>(8, uint32_t(h.records.size()));
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        if (h.records.size() < capacity) h.records.resize(capacity);
        uint32_t total = 0;
        if (dodb_query_match(h.handle, reinterpret_cast<dodb_query_match_record*>(h.records.data()), capacity,
                             &total) < 0)
            return 0;
        if (total <= capacity) {
            h.matched = total;
            return total;
        }
        capacity = total;
    }
    return 0;
}

void ArchetypeQuery::RefreshMatches() {
    MatchCache& c = *cache_;
    if (!c.probe) return;
    // Read before probing: if the catalogue changes meanwhile, the older version is stored and the
    // next call rebuilds the names.
    const uint64_t version = dodb_catalog();
    if (c.namesValid && c.namesVersion == version) return;
    // Names are dropped before the probe runs, so a failed probe leaves the list empty and invalid
    // and the next Fetch tries again.
    c.names.clear();
    c.namesValid = false;
    uint32_t capacity = std::max<uint32_t>(8, uint32_t(c.probeEntries.size()));
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        if (c.probeEntries.size() < capacity) c.probeEntries.resize(capacity);
        uint32_t total = 0;
        if (dodb_column_probe_match(c.probe, reinterpret_cast<dodb_table_column_entry*>(c.probeEntries.data()),
                                    capacity, &total) < 0)
            return;
        if (total <= capacity) {
            for (uint32_t i = 0; i < total; ++i) {
                TableName pair{};
                pair.table = c.probeEntries[i].slot;
                const auto* table = static_cast<const dodb_table*>(c.probeEntries[i].table);
                // Copies 63 bytes into a zeroed 64-byte field, which keeps the name terminated.
                if (table) std::memcpy(pair.name, table->name, 63);
                c.names.push_back(pair);
            }
            c.namesVersion = version;
            c.namesValid = true;
            return;
        }
        capacity = total;
    }
}

const char* ArchetypeQuery::NameOfTable(uint32_t table) const {
    for (const TableName& p : cache_->names)
        if (p.table == table) return p.name;
    return "";
}

// Reads the first three pointers of the row as floats whatever slots they belong to, so the
// position must be listed first. A null lane ends the search with false and does not move on to
// the next table.
bool ArchetypeQuery::FirstRowPosition(ArchetypeQuery& query, float out[3]) {
    if (!query.Built()) return false;
    for (const QueryBatch& b : query.Fetch()) {
        if (b.rows == 0 || !b.row || query.LaneTotal() < 3) continue;
        for (int l = 0; l < 3; ++l) {
            const float* lane = static_cast<const float*>(b.row[l]);
            if (!lane) return false;
            out[l] = lane[0];
        }
        return true;
    }
    return false;
}

const std::vector<QueryBatch>& ArchetypeQuery::Fetch() {
    batches_.clear();
    if (!built_ || !cache_) {
        LogError("[DoDB] Fetch() on an ArchetypeQuery that failed to build. It returns nothing, every frame, so "
                 "whatever system owns it is doing nothing at all. The reason was logged when the query was "
                 "constructed -- look for the earlier '[DoDB] ArchetypeQuery could not be built' line. See "
                 "quorvane#325.");
        return batches_;
    }
    Handle& main = cache_->handles[0];
    const uint32_t m = ResolveTable(main);
    if (m == 0) return batches_;
    // Results are ignored on purpose: a failed optional match has matched 0 and its columns read
    // as absent.
    for (size_t h = 1; h < cache_->handles.size(); ++h) ResolveTable(cache_->handles[h]);
    RefreshMatches();
    // Sized once, before any batch takes an address in it. With 3 tables and 4 lanes it holds 12
    // pointers, and table 2 starts at 8. The null fill is what an absent optional slot shows.
    pointers_.assign(size_t(m) * laneTotal_, nullptr);
    batches_.resize(m);
    for (uint32_t d = 0; d < m; ++d) {
        const MatchRecord& rec = main.records[d];
        void** row = pointers_.data() + size_t(d) * laneTotal_;
        for (const SlotBinding& b : bindings_) {
            if (b.laneCount == 0) continue;
            void* const* data = nullptr;
            if (b.handle == 0) {
                data = rec.data;
            } else {
                const Handle& opt = cache_->handles[b.handle];
                // Optional matches form their own list, so they are paired by table id and not by
                // index.
                for (uint32_t k = 0; k < opt.matched; ++k)
                    if (opt.records[k].table == rec.table) {
                        data = opt.records[k].data;
                        break;
                    }
            }
            if (!data) continue;
            for (uint32_t i = 0; i < b.laneCount; ++i) row[b.firstColumn + i] = data[b.laneIds[i]];
        }
        batches_[d] = QueryBatch{this, row, rec.table, rec.rows, NameOfTable(rec.table)};
    }
    return batches_;
}

// Rows are zeroed up front, so each null return also reports 0 rows. An empty table name is what
// NameOfTable yields for an unresolved table, and it is refused before any lookup.
uint8_t* ArchetypeQuery::RequireWritableDirty(const char* tableName, const char* columnName, uint64_t* outRows) {
    if (outRows) *outRows = 0;
    if (!tableName || !tableName[0]) {
        if (g_dirtyWithoutName.exchange(1) == 0)
            LogError(std::string("[#1147] a query match asked to WRITE `") + (columnName ? columnName : "?") +
                     "` has no resolved table name, so its dirty base cannot be acquired and the write would land "
                     "unmarked. The archetype name probe failed; rows written through this match are invisible to "
                     "TakeDirtyRows until it resolves.");
        return nullptr;
    }
    if (!columnName || !columnName[0]) return nullptr;
    void* data = nullptr;
    uint8_t* dirty = nullptr;
    dodb_rows_epoch re{};
    if (dodb_column_get_dirty(tableName, std::strlen(tableName), columnName, std::strlen(columnName), &data, &dirty,
                              &re) < 0 ||
        !dirty)
        return nullptr;
    if (outRows) *outRows = re.rows;
    return dirty;
}

namespace Detail {
void ResetDirtyWithoutNameReportForTesting() { g_dirtyWithoutName.store(0); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
