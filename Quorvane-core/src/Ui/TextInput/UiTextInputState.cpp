#include "Ui/TextInput/UiTextInputState.h"

#include <algorithm>
#include <unordered_map>

#include "Ui/TextInput/CaretStops.h"

namespace Oskeldar::Quorvane::Ui::UiTextInputState {

namespace {

struct Store {
    std::unordered_map<std::uint64_t, UiTextInputRecord> records;
    std::vector<UiTextInputEvent> queue;
    std::uint64_t dropped = 0;
    std::uint64_t focus = 0;
};

Store& TheStore() {
    static Store* store = new Store();  // lives to exit: no destruction order with other statics
    return *store;
}

UiTextInputRecord* Get(std::uint64_t entity) {
    auto& records = TheStore().records;
    auto it = records.find(entity);
    return it == records.end() ? nullptr : &it->second;
}

// Clamped to the text and moved back to a caret stop when inside a character or cluster.
std::uint32_t SnapToStop(const std::string& text, std::uint32_t offset) {
    const auto o = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
    return Grapheme::IsStop(text, o) ? o : Grapheme::Prev(text, o);
}

UiTextEdit EditOf(UiTextInputRecord& r) { return UiTextEdit{r.text, r.caret, r.anchor, r.maxLength}; }

void Queue(std::uint64_t entity, std::uint8_t kind, std::uint32_t revision) {
    Store& s = TheStore();
    if (s.queue.size() >= kQueueLimit) {
        ++s.dropped;
        return;
    }
    s.queue.push_back({entity, kind, revision});
}

}  // namespace

std::optional<UiTextInputRecord> Find(std::uint64_t entity) {
    const UiTextInputRecord* r = Get(entity);
    if (!r) return std::nullopt;
    UiTextInputRecord copy = *r;
    copy.focused = TheStore().focus == entity;
    return copy;
}

bool SetText(std::uint64_t entity, std::string_view text) {
    UiTextInputRecord* r = Get(entity);
    if (!r) return false;
    if (EditOf(*r).ReplaceAll(text)) ++r->revision;
    r->republish = true;
    return true;
}

bool SetSelection(std::uint64_t entity, std::uint32_t caret, std::uint32_t anchor) {
    UiTextInputRecord* r = Get(entity);
    if (!r) return false;
    r->caret = SnapToStop(r->text, caret);
    r->anchor = SnapToStop(r->text, anchor);
    r->republish = true;
    return true;
}

bool Focus(std::uint64_t entity) {
    if (!Get(entity)) return false;
    TheStore().focus = entity;
    return true;
}

void Blur(std::uint64_t entity) {
    if (TheStore().focus == entity) TheStore().focus = 0;
}

std::size_t PendingEventCount() { return TheStore().queue.size(); }

std::size_t TakeEvents(std::vector<UiTextInputEvent>& out) {
    auto& q = TheStore().queue;
    const std::size_t n = q.size();
    out.insert(out.end(), q.begin(), q.end());
    q.clear();
    return n;
}

std::uint64_t DroppedEventCount() { return TheStore().dropped; }

void Attach(std::uint64_t entity) {
    if (entity != 0) TheStore().records.try_emplace(entity);
}

void Detach(std::uint64_t entity) {
    TheStore().records.erase(entity);
    Blur(entity);
}

bool Type(std::uint64_t entity, std::string_view text) {
    UiTextInputRecord* r = Get(entity);
    if (!r) return false;
    if (!EditOf(*r).Insert(text)) return true;
    ++r->revision;
    r->republish = true;
    Queue(entity, 0, r->revision);
    return true;
}

bool Submit(std::uint64_t entity) {
    UiTextInputRecord* r = Get(entity);
    if (!r) return false;
    Queue(entity, 1, r->revision);
    return true;
}

bool Escape(std::uint64_t entity) {
    UiTextInputRecord* r = Get(entity);
    if (!r) return false;
    Queue(entity, 2, r->revision);
    return true;
}

std::uint64_t FocusedEntity() { return TheStore().focus; }

void Reset() {
    Store& s = TheStore();
    s.records.clear();
    s.queue.clear();
    s.dropped = 0;
    s.focus = 0;
}

}  // namespace Oskeldar::Quorvane::Ui::UiTextInputState
