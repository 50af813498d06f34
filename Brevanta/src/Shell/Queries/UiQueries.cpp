#include "Shell/Queries/UiQueries.h"

#include "Ecs/EntityRegistry.h"

namespace Oskeldar::Brevanta::Browser {

UiQueryCounters& UiQueryCounters::Instance() {
    static UiQueryCounters counters;
    return counters;
}

std::uint64_t LookupEntity(std::string_view name) {
    ++UiQueryCounters::Instance().entities_found;
    return Quorvane::EntityRegistry::Instance().FindByName(name);
}

std::string LookupEntityName(std::uint64_t entity) {
    ++UiQueryCounters::Instance().entity_names;
    return Quorvane::EntityRegistry::Instance().NameOf(entity);
}

}  // namespace Oskeldar::Brevanta::Browser
