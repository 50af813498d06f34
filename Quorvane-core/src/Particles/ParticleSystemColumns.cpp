/*
 * Reads and writes the particle system table one entity at a time, finding cells by column name.
 * AddRow creates the row with zeroed slots and counters, BindSlots and ReadSlots store and fetch
 * the slot ids, and AccumulateSpawn turns a spawn rate into whole particles per step.
 */
#include "Particles/ParticleSystemColumns.h"

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Particles/ParticlePool.h"

namespace Oskeldar::Quorvane::ParticleSystemColumns {

namespace {
constexpr const char* kTable = "ParticleSystem";

// The cell of the entity's row in `column`, or null when the row or the column is missing.
template <typename T>
T* Cell(uint64_t entity, const char* column) {
    // The row is looked up anew on each call, so no pointer is kept between calls. T must match
    // the column's element type, because the cast below is unchecked.
    uint32_t row = 0;
    if (!Ecs::DoDB::TryFindEntityRowInTable(entity, kTable, &row)) return nullptr;
    const Ecs::DoDB::ColumnView v = Ecs::DoDB::TableHandle::FromName(kTable).GetColumnForWrite(column);
    if (!v.data || row >= v.rows) return nullptr;
    return static_cast<T*>(v.data) + row;
}
}  // namespace

int64_t AddRow(uint64_t entity, const float position[3], const float rotation[4], uint64_t asset, uint32_t capacity,
               float spawnRate, uint32_t seed, uint64_t flags) {
    const uint16_t perm = 0;
    const uint32_t zero = 0;
    const float accum = 0.0f;
    const uint32_t cap = ClampParticleCapacity(capacity);
    // Values are matched to columns by position, so this order must follow the table's column
    // order. One zero serves several cells.
    const void* cells[18] = {&entity,      &position[0], &position[1], &position[2], &rotation[0], &rotation[1],
                             &rotation[2], &rotation[3], &asset,       &perm,        &zero,        &zero,
                             &cap,         &spawnRate,   &accum,       &zero,        &seed,        &flags};
    return Ecs::DoDB::InsertRow(kTable, cells);
}

// Carries the fraction between calls: at rate 100 and dt 0.016, the first call adds 1.6, returns 1
// and keeps 0.6; the next reaches 2.2 and returns 2.
uint32_t AccumulateSpawn(uint64_t entity, float dt, uint32_t& base) {
    base = 0;
    const float* rate = Cell<float>(entity, "spawn_rate");
    if (!rate) return 0;
    const float r = *rate;
    float* accum = Cell<float>(entity, "spawn_accum");
    if (!accum) return 0;
    uint32_t count = 0;
    if (r > 0.0f && dt > 0.0f) {
        float a = *accum + r * dt;
        // Caps one step at 65536 particles and drops the excess, so a long stall leaves no
        // backlog.
        if (a > 65536.0f) {
            count = 65536;
            a = 0.0f;
        } else if (a >= 1.0f) {
            count = uint32_t(a);
            a -= float(count);
        }
        *accum = a;
    }
    // Hands out the running total before this step's particles are added, so consecutive steps get
    // adjoining ranges.
    if (uint32_t* total = Cell<uint32_t>(entity, "spawn_base")) {
        base = *total;
        *total = base + count;  // wraps modulo 2^32
    }
    return count;
}

// On false, outputs read before the missing cell have already been overwritten.
bool ReadSlots(uint64_t entity, uint16_t& permId, uint32_t& systemSlot, uint32_t& poolId) {
    const uint16_t* p = Cell<uint16_t>(entity, "perm_id");
    if (!p) return false;
    permId = *p;
    const uint32_t* s = Cell<uint32_t>(entity, "system_slot");
    if (!s) return false;
    systemSlot = *s;
    const uint32_t* q = Cell<uint32_t>(entity, "pool_id");
    if (!q) return false;
    poolId = *q;
    return true;
}

// Cells are written one by one, so false can leave the earlier ones changed.
bool BindSlots(uint64_t entity, uint16_t permId, uint32_t systemSlot, uint32_t poolId) {
    uint16_t* p = Cell<uint16_t>(entity, "perm_id");
    if (!p) return false;
    *p = permId;
    uint32_t* s = Cell<uint32_t>(entity, "system_slot");
    if (!s) return false;
    *s = systemSlot;
    uint32_t* q = Cell<uint32_t>(entity, "pool_id");
    if (!q) return false;
    *q = poolId;
    return true;
}

}  // namespace Oskeldar::Quorvane::ParticleSystemColumns
