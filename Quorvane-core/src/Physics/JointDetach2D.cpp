/*
 * Takes broken joints off their entities by removing the jnt_* columns one at a time, then reading
 * the entity's tables again to see what is really left. An entity counts as detached only once
 * jnt_kind is gone; one that still has it is logged as an error. The cached body tables are
 * dropped at the end, since removing a column changes which table holds the row.
 */
#include <string>

#include "Ecs/Composition.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"
#include "Physics/BodyTables.h"
#include "Physics/Joints2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {

bool ColumnStillPresent(uint64_t entity, const char* column) {
    bool present = false;
    Ecs::DoDB::ForEachEntityRow(entity, [&](const char* table, uint32_t) {
        if (!present && table && Ecs::DoDB::TableHandle::FromName(table).ColumnType(column).found) present = true;
    });
    return present;
}

// jnt_kind alone decides, the same column Joints2D::Gather picks its tables by.
bool EntityCarriesJointColumns(uint64_t entity) { return ColumnStillPresent(entity, "jnt_kind"); }

uint32_t DetachJoints2D(const std::vector<uint64_t>& ids) {
    // The reverse of the attach order, so every shape passed through is a declared one.
    static const char* const kReverse[] = {"jnt_break", "jnt_damp", "jnt_stiff", "jnt_rest", "jnt_partner", "jnt_kind"};
    constexpr uint32_t kColumns = 6;
    uint32_t detached = 0;
    bool anyRemoved = false;
    for (const uint64_t id : ids) {
        // Also passes over an id listed twice, whose joint is already gone the second time.
        if (!EntityCarriesJointColumns(id)) continue;
        uint32_t removed = 0;
        for (const char* column : kReverse) {
            Physics2D::Detail::Note(column);
            const int32_t rc = Ecs::Composition::DetachColumn(id, column);
            if (rc >= 0) {
                ++removed;
                continue;
            }
            // A refusal for a column the entity does not have is no error: a joint without
            // jnt_break still detaches.
            if (!ColumnStillPresent(id, column)) continue;
            LogLine line = LogLine::BeginError();
            line << "[Physics2D] entity " << id << ": removing joint column '" << column << "' failed, rc=" << rc;
            if (rc == -28)
                line << " (no target archetype under STRICT -- the shape MINUS this column is not declared in "
                        "engine.archetypes.yaml; the detach must walk the attach chain in REVERSE for the "
                        "intermediates to exist)";
        }
        anyRemoved = anyRemoved || removed > 0;
        if (EntityCarriesJointColumns(id)) {
            LogLine::BeginError() << "[Physics2D] entity " << id
                                  << " still carries joint columns after a detach that removed " << removed << " of "
                                  << kColumns
                                  << ". The row is now a half-joint the gather can only skip; the errors above name "
                                     "the columns that refused.";
            continue;
        }
        ++detached;
        LogLine::BeginInfo() << "[Physics2D] the joint on entity " << id
                             << " exceeded its break impulse and has detached. Both bodies keep simulating.";
    }
    // Done once after the whole list, and also when an entity was only partly detached, because
    // its row has changed table then too.
    if (anyRemoved) Physics2D::ForgetBodyTables();
    return detached;
}

}  // namespace Oskeldar::Quorvane
