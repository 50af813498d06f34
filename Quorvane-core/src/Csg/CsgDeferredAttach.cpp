/*
 * Keeps a process-wide list of named callbacks and runs them in the order their names were first
 * queued.
 */
#include "Csg/CsgDeferredAttach.h"

#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::CsgDeferredAttach {
namespace {

struct Registry {
    std::vector<Entry> entries;
    int32_t runs = 0;
};

// Built on first use, so Queue also works while other static objects are still being constructed.
Registry& Instance() {
    static Registry registry;
    return registry;
}

}  // namespace

void Queue(const std::string& name, std::function<void()> callback) {
    if (!callback) return;
    for (Entry& e : Instance().entries)
        if (e.name == name) {
            e.callback = std::move(callback);
            return;
        }
    Instance().entries.push_back({name, std::move(callback)});
}

void RunPending() {
    Registry& r = Instance();
    ++r.runs;
    const std::vector<Entry> run = r.entries;
    for (const Entry& e : run) e.callback();
}

int32_t RunCount() { return Instance().runs; }

}  // namespace Oskeldar::Quorvane::CsgDeferredAttach
