#pragma once
// Entity names looked up in the engine's registry, counted so a run's report can show how
// many by-name and by-entity lookups it made. Main thread only, between engine frames.
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Brevanta::Browser {

struct UiQueryCounters {
    std::uint64_t entities_found = 0;  // lookups of an entity by name
    std::uint64_t entity_names = 0;    // lookups of a name by entity
    std::uint64_t shown_boxes = 0;     // single-element rectangle queries

    static UiQueryCounters& Instance();
};

// 0 when no entity has the name.
std::uint64_t LookupEntity(std::string_view name);
std::string LookupEntityName(std::uint64_t entity);

}  // namespace Oskeldar::Brevanta::Browser
