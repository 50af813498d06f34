#pragma once
// The records of the engine's text-input elements and the queue of what happened to them.
// The text-input system edits a record and queues an event; the browser mirrors the record
// and drives it (text, selection, focus). The store holds a handful of inputs; the queue
// at most 1024 events per frame, further ones are dropped and counted.
// Main thread only (the engine frame's thread), like the UI rows it stands beside.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/TextInput/UiTextEdit.h"

namespace Oskeldar::Quorvane::Ui {

struct UiTextInputRecord {
    std::string text;
    std::uint32_t caret = 0;   // byte offset, on a caret stop
    std::uint32_t anchor = 0;  // byte offset, on a caret stop
    std::uint32_t maxLength = kTextInputMaxLength;  // bytes of text at most
    bool focused = false;
    std::uint32_t revision = 0;
    bool republish = false;    // the record's columns are due to be written again
};

struct UiTextInputEvent {
    std::uint64_t entity = 0;
    std::uint8_t kind = 0;  // 0 text changed, 1 submitted, 2 escaped
    std::uint32_t revision = 0;
};

namespace UiTextInputState {

inline constexpr std::size_t kQueueLimit = 1024;

// The browser's side.
std::optional<UiTextInputRecord> Find(std::uint64_t entity);
// False when the entity has no record.
bool SetText(std::uint64_t entity, std::string_view text);
bool SetSelection(std::uint64_t entity, std::uint32_t caret, std::uint32_t anchor);
bool Focus(std::uint64_t entity);
void Blur(std::uint64_t entity);
std::size_t PendingEventCount();
std::size_t TakeEvents(std::vector<UiTextInputEvent>& out);
std::uint64_t DroppedEventCount();

// The text-input system's side: records come and go with their elements; typing replaces
// the selection and queues a text-changed event, Enter and Escape queue theirs.
void Attach(std::uint64_t entity);
void Detach(std::uint64_t entity);
bool Type(std::uint64_t entity, std::string_view text);
bool Submit(std::uint64_t entity);
bool Escape(std::uint64_t entity);
// The entity holding the keyboard focus, 0 when none.
std::uint64_t FocusedEntity();
// Forgets every record and event.
void Reset();

}  // namespace UiTextInputState

}  // namespace Oskeldar::Quorvane::Ui
