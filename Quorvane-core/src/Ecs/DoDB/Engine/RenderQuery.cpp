#include "Ecs/DoDB/Engine/RenderQuery.h"

#include <cstring>
#include <utility>

#include "Ecs/DoDB/DoDbSpatialTree.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

namespace {

constexpr uint32_t kTableCap = 16;
constexpr uint32_t kNameCap = 63;

uint64_t Length(const char* s) { return s ? std::strlen(s) : 0; }

const char* ReasonText(uint32_t reason) {
    switch (reason) {
        case 1: return "the per-query table cap is already full";
        case 2: return "the table name is too long for the query builder";
        case 3: return "the query builder refused the table";
        default: return "no table was refused";
    }
}

}  // namespace

RenderQuery::RenderQuery() {
    if (RuntimeReady()) context_ = dodb_render_query_create();
}

RenderQuery::~RenderQuery() { dodb_render_query_destroy(context_); }

RenderQuery::RenderQuery(RenderQuery&& other) noexcept
    : context_(other.context_),
      accepted_(other.accepted_),
      refused_(other.refused_),
      firstCode_(other.firstCode_),
      firstReason_(other.firstReason_),
      firstTable_(std::move(other.firstTable_)),
      logged_(other.logged_) {
    other.context_ = nullptr;
    other.Reset();
}

RenderQuery& RenderQuery::operator=(RenderQuery&& other) noexcept {
    if (this == &other) return *this;
    dodb_render_query_destroy(context_);
    context_ = other.context_;
    accepted_ = other.accepted_;
    refused_ = other.refused_;
    firstCode_ = other.firstCode_;
    firstReason_ = other.firstReason_;
    firstTable_ = std::move(other.firstTable_);
    logged_ = other.logged_;
    other.context_ = nullptr;
    other.Reset();
    return *this;
}

void RenderQuery::Reset() {
    accepted_ = 0;
    refused_ = 0;
    firstCode_ = 0;
    firstReason_ = 0;
    firstTable_.clear();
    logged_ = false;
}

void RenderQuery::ReportRefusal(const char* name, uint64_t length, int64_t code) {
    ++refused_;
    const uint32_t reason = length < 1 || length > kNameCap ? 2 : accepted_ >= kTableCap ? 1 : 3;
    if (firstReason_ == 0) {
        firstReason_ = reason;
        firstTable_.assign(name, size_t(length));
        firstCode_ = code;
    }
    if (logged_) return;
    logged_ = true;
    LogError("[#1267] RenderQuery::From REFUSED table '" + std::string(name, size_t(length)) +
             "' rc=" + std::to_string(code) + " -- " + ReasonText(reason) + ". This query scans only " +
             std::to_string(accepted_) + " table(s); every refused table is NOT drawn, culled or" +
             " shadowed. Caps: " + std::to_string(kTableCap) + " tables per query, " + std::to_string(kNameCap) +
             " chars per table name.");
}

RenderQuery& RenderQuery::From(const char* table) {
    const uint64_t n = Length(table);
    if (!context_ || n == 0) return *this;
    const int64_t rc = dodb_render_query_from(context_, table, n);
    if (rc < 0) ReportRefusal(table, n, rc);
    else ++accepted_;
    return *this;
}

RenderQuery& RenderQuery::Select(const char* column) {
    const uint64_t n = Length(column);
    if (context_ && n) dodb_render_query_select(context_, column, n);
    return *this;
}

RenderQuery& RenderQuery::OrderBy(const char* column, uint32_t direction) {
    const uint64_t n = Length(column);
    if (context_ && n) dodb_render_query_order_by(context_, column, n, direction);
    return *this;
}

RenderQuery& RenderQuery::CullByBounds() {
    if (context_) dodb_render_query_cull_by_bounds(context_);
    return *this;
}

int64_t RenderQuery::WhereMask(const char* column, uint64_t required, uint64_t excluded) {
    return context_ ? dodb_render_query_where_mask(context_, column, Length(column), required, excluded) : -1;
}

int64_t RenderQuery::Build() { return context_ ? dodb_render_query_build(context_) : -1; }

int64_t RenderQuery::BindBlockBounds(const char* table, const float* boxes, uint64_t blockCount) {
    return context_ ? dodb_render_query_bind_block_bounds(context_, table, Length(table), boxes, 4096, blockCount)
                    : -1;
}

int64_t RenderQuery::SetKeyCount(uint32_t n) { return context_ ? dodb_render_query_set_key_count(context_, n) : -1; }

int64_t RenderQuery::SetKeyRange(uint64_t start, uint64_t end) {
    return context_ ? dodb_render_query_set_key_range(context_, start, end) : -1;
}

int64_t RenderQuery::BindLodTable(const uint32_t* first, const uint8_t* levels, const void* kept0, uint32_t keyCount,
                                  const uint16_t* thresholds, const uint64_t* kept1, const uint16_t* lodKeys,
                                  uint32_t kept2) {
    return context_ ? dodb_render_query_bind_lod(context_, first, levels, kept0, keyCount, thresholds, kept1,
                                                 lodKeys, kept2)
                    : -1;
}

int64_t RenderQuery::Execute(const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount) {
    if (!context_ || !outputs || !outCount) return -1;
    return dodb_render_query_run(context_, planes, outputs, maxResults, outCount);
}

int64_t RenderQuery::ExecuteLod(const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount,
                                dodb_rq_group* groups, uint32_t groupCapacity, uint32_t* outGroups) {
    if (!context_ || !outputs || !outCount || !groups || !outGroups) return -1;
    return dodb_render_query_run_lod(context_, planes, outputs, maxResults, outCount, groups, groupCapacity,
                                     outGroups);
}

int64_t RenderQuery::ExecuteLodEx(const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount,
                                  dodb_rq_group* groups, uint32_t groupCapacity, uint32_t* outGroups,
                                  uint32_t tasks) {
    if (!context_ || !outputs || !outCount || !groups || !outGroups) return -1;
    return dodb_render_query_run_lod_ex(context_, planes, outputs, maxResults, outCount, groups, groupCapacity,
                                        outGroups, tasks);
}

void RenderQuery::ExtractFrustumPlanes(const float* viewProjection, float* planes) {
    if (viewProjection && planes) dodb_frustum_from_matrix(planes, viewProjection);
}

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
