#pragma once
// Ecs::RowBuilder: an entity's row described column by column, spawned into the archetype
// table whose columns are exactly entity_id plus the builder's columns. No caller names
// the table; DoDB picks it (declared before minted, then the lowest table id).
//
// Thread rules: a builder belongs to the thread that fills it; spawning writes the store,
// so callers order spawns with other writers of the same tables.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/ComponentDescriptor.h"

namespace Oskeldar::Quorvane::Ecs {

enum class RowValueType : uint32_t {
    F32 = 0, F16 = 1, I16 = 2, U8 = 3, U16 = 4, U32 = 5, U64 = 6, Tag = 7,
};

class RowBuilder {
public:
    struct Column {
        std::string name;
        uint32_t kind;
        uint32_t lanes;
        uint64_t offset;
        uint64_t bytes;
    };

    bool SetColumn(const char* name, RowValueType type, uint32_t lanes, const void* values);
    bool SetColumn(const char* name, uint32_t type, uint32_t lanes, const void* values) {
        return SetColumn(name, static_cast<RowValueType>(type), lanes, values);
    }
    bool SetField(const char* column, ComponentFieldType type, const void* value);
    bool SetComponent(const ComponentDescriptor& descriptor, const void* value);

    uint32_t ColumnLaneTotal() const;
    uint32_t CountMatchingArchetypes() const;
    // DoDB's result: 0 or more with the row inserted, a negative code otherwise.
    int64_t SpawnByShape(uint64_t entity, uint32_t* outTable, uint32_t* outMatches) const;

    const std::vector<Column>& Columns() const { return columns_; }
    const std::vector<uint8_t>& Payload() const { return payload_; }
    void Clear() {
        columns_.clear();
        payload_.clear();
    }

private:
    std::vector<Column> columns_;
    std::vector<uint8_t> payload_;
};

namespace Detail {
// Test seam: forget which ambiguous column sets were warned about. Never called by the engine.
void ResetShapeSpawnWarningsForTesting();
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Ecs
