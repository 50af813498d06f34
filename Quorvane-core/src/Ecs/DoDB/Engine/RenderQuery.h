#pragma once
// The engine's owning handle on one render query: chained setters describe it once, Build
// resolves it, and Execute runs it every frame. A handle made while DoDB is not usable
// holds no query: its setters do nothing and every result is -1. A table the query refuses
// drops out of everything drawn, culled or shadowed through it, so the first refusal of a
// handle is logged (once) with what the query still scans. One thread at a time.
#include <cstdint>
#include <string>

#include "Ecs/DoDB/Engine/RenderQueryEngine.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

class RenderQuery {
public:
    RenderQuery();
    ~RenderQuery();
    RenderQuery(RenderQuery&& other) noexcept;
    RenderQuery& operator=(RenderQuery&& other) noexcept;
    RenderQuery(const RenderQuery&) = delete;
    RenderQuery& operator=(const RenderQuery&) = delete;

    RenderQuery& From(const char* table);
    RenderQuery& Select(const char* column);
    RenderQuery& OrderBy(const char* column, uint32_t direction = 0);
    RenderQuery& CullByBounds();
    int64_t WhereMask(const char* column, uint64_t required, uint64_t excluded);
    int64_t Build();

    int64_t BindBlockBounds(const char* table, const float* boxes, uint64_t blockCount);
    int64_t SetKeyCount(uint32_t n);
    int64_t SetKeyRange(uint64_t start, uint64_t end);
    int64_t BindLodTable(const uint32_t* first, const uint8_t* levels, const void* kept0, uint32_t keyCount,
                         const uint16_t* thresholds, const uint64_t* kept1, const uint16_t* lodKeys, uint32_t kept2);

    int64_t Execute(const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount);
    int64_t ExecuteLod(const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount,
                       dodb_rq_group* groups, uint32_t groupCapacity, uint32_t* outGroups);
    int64_t ExecuteLodEx(const float* planes, void* const* outputs, uint32_t maxResults, uint32_t* outCount,
                         dodb_rq_group* groups, uint32_t groupCapacity, uint32_t* outGroups, uint32_t tasks);

    // Six planes {nx, ny, nz, d} from a column-major view-projection matrix.
    static void ExtractFrustumPlanes(const float* viewProjection, float* planes);

    bool HasContext() const { return context_ != nullptr; }
    uint32_t AcceptedTables() const { return accepted_; }
    uint32_t RefusedTables() const { return refused_; }
    int64_t FirstRefusalCode() const { return firstCode_; }
    // 0 none, 1 the table cap was full, 2 the name length was out of range, 3 other.
    uint32_t FirstRefusalReason() const { return firstReason_; }
    const std::string& FirstRefusedTable() const { return firstTable_; }
    bool RefusalLogged() const { return logged_; }

private:
    void ReportRefusal(const char* name, uint64_t length, int64_t code);
    void Reset();

    dodb_render_query* context_ = nullptr;
    uint32_t accepted_ = 0;
    uint32_t refused_ = 0;
    int64_t firstCode_ = 0;
    uint32_t firstReason_ = 0;
    std::string firstTable_;
    bool logged_ = false;
};

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
