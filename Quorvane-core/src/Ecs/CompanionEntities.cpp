#include "Ecs/CompanionEntities.h"

namespace Oskeldar::Quorvane::Ecs::CompanionEntity {

SingleMap& Map() {
    static SingleMap map;
    return map;
}

SlotsMap& SlotMap() {
    static SlotsMap map;
    return map;
}

void Clear() { Map().clear(); }
void ClearSlots() { SlotMap().clear(); }

}  // namespace Oskeldar::Quorvane::Ecs::CompanionEntity
