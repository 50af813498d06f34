#include "Ui/Layout/DeferredItems.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "Ui/Tables/UiMainThread.h"

namespace Oskeldar::Quorvane::Ui::UiDeferredItems {
namespace {

struct Queued {
    uint64_t item;
    Step step;
};

struct State {
    std::vector<Queued> queue;
    std::unordered_set<uint64_t> members;
    std::vector<Queued> running;  // kept between calls for its storage
};

State& DeferredState() {
    static State* s = new State();
    UiCheckMainThread("UiDeferredItems");
    return *s;
}

}  // namespace

bool Queue(uint64_t item, Step step) {
    State& s = DeferredState();
    if (step == nullptr || !s.members.insert(item).second) return false;
    s.queue.push_back({item, step});
    return true;
}

void Process() {
    State& s = DeferredState();
    if (s.queue.empty()) return;
    // Taken before running, so a step may queue work (its own item too) for the next frame.
    s.running.clear();
    std::swap(s.running, s.queue);
    s.members.clear();
    for (const Queued& q : s.running) q.step(q.item);
    s.running.clear();
}

uint32_t Count() { return static_cast<uint32_t>(DeferredState().queue.size()); }

void Clear() {
    State& s = DeferredState();
    s.queue.clear();
    s.members.clear();
}

}  // namespace Oskeldar::Quorvane::Ui::UiDeferredItems
