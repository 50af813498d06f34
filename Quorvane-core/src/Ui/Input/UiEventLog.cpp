#include "Ui/Input/UiEventLog.h"

#include <deque>

#include "Ecs/EntityRegistry.h"
#include "Ui/Input/UiEventHandlers.h"

namespace Oskeldar::Quorvane::Ui {

UiEventLog& UiEventLog::Get() {
    static UiEventLog log;
    return log;
}

void UiEventLog::Push(const UiEventRecord& record) {
    if (record.entity == 0 || record.kind == 0) return;
    events.push_back(record);
}

void UiEventLog::Clear() {
    events.clear();
    deliveredMark = 0;
}

void UiEventLog::TakeNew(std::vector<UiEventRecord>& out) {
    if (deliveredMark > events.size()) deliveredMark = events.size();
    out.insert(out.end(), events.begin() + std::ptrdiff_t(deliveredMark), events.end());
    deliveredMark = events.size();
}

namespace UiEventHandlers {
namespace {

struct DispatchBuffer {
    std::vector<UiEventRecord> records;
    std::vector<uint32_t> ids;
};

struct DispatchState {
    uint32_t depth = 0;
    // One buffer a nesting depth; a deque keeps the outer ones in place as it grows.
    std::deque<DispatchBuffer> buffers;
};

DispatchState& State() {
    static DispatchState state;
    return state;
}

// The handler's current entity; a name that no longer names its cached id is looked up.
uint64_t Resolve(UiEventHandler& h) {
    if (h.entityName.empty()) return h.entity;
    const EntityRegistry& names = EntityRegistry::Instance();
    if (h.entity != 0 && names.NameOf(h.entity) == h.entityName) return h.entity;
    h.entity = names.FindByName(h.entityName);
    return h.entity;
}

}  // namespace

std::vector<UiEventHandler>& Registry() {
    static std::vector<UiEventHandler> registry;
    return registry;
}

uint32_t Dispatch() {
    DispatchState& s = State();
    const uint32_t d = s.depth++;
    if (s.buffers.size() <= d) s.buffers.emplace_back();
    DispatchBuffer& b = s.buffers[d];
    b.records.clear();
    b.ids.clear();
    uint32_t calls = 0;
    UiEventLog::Get().TakeNew(b.records);
    if (!b.records.empty()) {
        for (const UiEventHandler& h : Registry()) b.ids.push_back(h.id);
        for (const uint32_t id : b.ids) {
            // Looked up again: a callback may have changed the registry.
            std::vector<UiEventHandler>& registry = Registry();
            UiEventHandler* h = nullptr;
            for (UiEventHandler& candidate : registry)
                if (candidate.id == id) {
                    h = &candidate;
                    break;
                }
            if (!h) continue;
            const uint64_t entity = Resolve(*h);
            if (entity == 0 || !h->callback) continue;
            // A copy, so that the callback outlives a handler that removes itself.
            const std::shared_ptr<const std::function<void(const UiEventRecord&)>> callback = h->callback;
            const uint8_t mask = h->kindMask;
            for (const UiEventRecord& r : b.records) {
                if (r.entity != entity || (mask != 0 && (mask & r.kind) == 0)) continue;
                (*callback)(r);
                ++calls;
            }
        }
    }
    --s.depth;
    return calls;
}

}  // namespace UiEventHandlers
}  // namespace Oskeldar::Quorvane::Ui
