#pragma once
// Small helpers shared by the query layer's files. Not a public header.
#include <cstdint>

#include "Ecs/DoDB/DoDB.h"

namespace Oskeldar::Quorvane::Ecs::DoDB::Detail {

// A column whose cells are stored compressed cannot be handed out or scanned in place.
inline bool ColumnUnavailable(const dodb_column& c) { return c.codec != 0; }

}  // namespace Oskeldar::Quorvane::Ecs::DoDB::Detail
