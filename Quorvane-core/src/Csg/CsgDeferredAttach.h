#pragma once
// Named callbacks run after every scene load and world re-baseline: the scene's CSG
// attach and the resets of the CSG systems' process-wide state. A handful of entries
// (one per name, never removed); every run calls all of them in registration order.
//
// Thread rules: main thread only (scene loading, the sync step); no lock.
#include <cstdint>
#include <functional>
#include <string>

namespace Oskeldar::Quorvane::CsgDeferredAttach {

struct Entry {
    std::string name;
    std::function<void()> callback;
};

// An empty callback is ignored; a known name (byte-wise) keeps its place and takes the new
// callback; a new name is appended.
void Queue(const std::string& name, std::function<void()> callback);
// Counts the run, then calls every entry of a copy of the list: a name queued by a
// callback joins the registry and first runs on the next call.
void RunPending();
// The calls of RunPending so far.
int32_t RunCount();

}  // namespace Oskeldar::Quorvane::CsgDeferredAttach
