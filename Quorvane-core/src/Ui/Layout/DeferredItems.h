#pragma once
// UI items whose work waits for the next render: each is queued once (a second queue of a
// queued item changes nothing) and run in queue order by the frame's render step, which
// then empties the queue. While the queue holds anything the frame is drawn whole.
// Main thread only.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui::UiDeferredItems {

using Step = void (*)(uint64_t item);

// False when the item is already queued or the step is null.
bool Queue(uint64_t item, Step step);
// Runs every queued item's step in queue order; items a step queues wait for the next call.
void Process();
uint32_t Count();
// Drops the queue without running it (a scene load: its items belong to the old scene).
void Clear();

}  // namespace Oskeldar::Quorvane::Ui::UiDeferredItems
