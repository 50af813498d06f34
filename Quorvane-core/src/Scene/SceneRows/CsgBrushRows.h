#pragma once
// CSG brush rows and the hooks around them: the row a scene entity's brush line writes,
// the hook told of every new brush, and the named callbacks run at each scene load. Main
// thread only.
#include <cstdint>

#include "Ecs/SceneEntityDesc.h"

namespace Oskeldar::Quorvane {

namespace CsgBrush {
// The entity's CSG brush row (operation, order, the primitive recipe); least form: the
// row is written, the brush system that reads it comes later. False when refused (logged).
bool Attach(uint64_t entity, uint8_t operation, uint32_t order, const PrimitiveRecipe& recipe);
// True when the CsgBrush table exists and holds a row.
bool TableExists();
// Called after every brush row written (the scene arms it to attach its CSG systems);
// null removes it.
void SetCreatedHook(void (*hook)());
}  // namespace CsgBrush

// Callbacks queued by name until the next run: the scene queues its CSG attach here so
// that brushes adopted between loads still get their systems.
namespace CsgDeferredAttach {
// A second callback under the same name replaces the first.
void Queue(const char* name, void (*callback)());
// Runs and removes every queued callback in queue order; the number run.
uint32_t RunPending();
uint32_t PendingCount();
}  // namespace CsgDeferredAttach

}  // namespace Oskeldar::Quorvane
