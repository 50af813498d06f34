/*
 * Keeps one record per text-input entity in a vector sorted by entity id, with a bounded queue of
 * notices beside it. Lookups share one binary search, so an insertion has to land in order. Calls
 * that change a record edit it, raise its dirty flags for the layout pass, then publish its
 * counters to the entity's UiTextInput row. Each record also holds the ids of three child
 * elements, which are spawned, styled and destroyed here. Focus and Blur hold no state of their
 * own and go through the entity's canvas.
 */
#include "Ui/TextInput/UiTextInputState.h"

#include <algorithm>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Ui/DocRows/UiDocRows.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/TextInput/CaretStops.h"
#include "Ui/TextStore/UiContextTable.h"
#include "Ui/TextStore/UiTextStore.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

struct Notices {
    std::vector<UiTextInputNotice> queue;
    std::uint64_t dropped = 0;
};

Notices& TheNotices() {
    static Notices* n = new Notices();  // lives to exit: no destruction order with other statics
    return *n;
}

std::vector<UiTextInputRecord>& TheRecords() {
    static auto* records = new std::vector<UiTextInputRecord>();
    return *records;
}

// Gives the first record whose entity is not below the given one: the match, or the place to
// insert it. With ids 3, 7 and 9, asking for 8 gives 9's record, so callers test both end() and
// equality.
std::vector<UiTextInputRecord>::iterator LowerBound(std::uint64_t entity) {
    auto& r = TheRecords();
    return std::lower_bound(r.begin(), r.end(), entity,
                            [](const UiTextInputRecord& a, std::uint64_t e) { return a.entity < e; });
}

// Clamped to the text and moved back to a caret stop when inside a character or cluster.
std::uint32_t SnapToStop(const std::string& text, std::uint32_t offset) {
    // Clamping comes first so that the stop search never sees an offset past the end: offset 9 in
    // a 5-byte text is tested as 5.
    const auto o = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
    return Grapheme::IsStop(text, o) ? o : Grapheme::Prev(text, o);
}

// Writes without comparing. The byte count comes from the type of the value, so changing a record
// field's type also changes how many bytes go to its column.
template <typename T>
bool WriteInputCell(std::uint64_t entity, const char* column, const T& value) {
    return UiStore::WriteCell(UiTables::kTextInput, entity, column, &value, sizeof(T));
}

// Takes the id by reference and zeroes it, so a second call does nothing. Entries in the text
// store and context table are dropped even when the element itself has already gone; only the
// entity's destruction depends on the element.
void DestroyChild(std::uint64_t& child) {
    if (child == 0) return;
    UiTextStore::Remove(child);
    UiContextTable::Instance().RemoveMany({child});
    if (UiStore::HasUiElement(child)) Ecs::DestroyEntityAndName(child);
    child = 0;
}

// A child element of the input with a transparent tint and the input's z; 0 when its row
// could not be written.
std::uint64_t MakeChild(std::uint64_t input, int16_t z, const float (&anchorMin)[2], const float (&anchorMax)[2],
                        uint8_t sizeMode, uint16_t flags, uint64_t tags) {
    UiElementValues v;
    v.parent = input;
    v.anchorMin[0] = anchorMin[0], v.anchorMin[1] = anchorMin[1];
    v.anchorMax[0] = anchorMax[0], v.anchorMax[1] = anchorMax[1];
    v.pivot[0] = 0.0f, v.pivot[1] = 0.5f;
    v.z = z;
    v.sizeMode = sizeMode;
    v.flags = flags;
    std::uint64_t id = 0;
    // An id of 0 stands for "no child" throughout the record, so it can't be used for an element.
    if (!TryAllocateEntityId(&id) || id == 0) return 0;
    return UiStore::SpawnElementRow(id, v, tags) >= 0 ? id : 0;
}

bool WriteChildTextStyle(std::uint64_t child, const UiDocDecl& style) {
    // A child without a UiText row gets one with default values first; a child that has one keeps
    // it and has the style written over it.
    if (!UiStore::HasUiText(child) && !UiStore::AddUiText(child, UiTextValues{})) return false;
    return UiStore::WriteTextRow(child, style);
}

}  // namespace

UiTextInputRecord::UiTextInputRecord() {
    text.reserve(64);
    shownText.reserve(64);
}

UiTextInputRecord::UiTextInputRecord(std::uint64_t e) : UiTextInputRecord() { entity = e; }

bool UiTextInputRecord::Publish() const {
    std::uint32_t rev = 0;
    // The read doubles as the test for the row. Comparing with the row's own revision, not a
    // remembered one, lets a newly added row catch up with an older record.
    if (!UiStore::ReadCell(UiTables::kTextInput, entity, "ui_in_rev", &rev, sizeof rev)) return false;
    if (rev != revision) UiStore::WriteCellIfChanged(UiTables::kTextInput, entity, "ui_in_rev", &revision, sizeof revision);
    WriteInputCell(entity, "ui_in_caret", caret);
    WriteInputCell(entity, "ui_in_anchor", anchor);
    WriteInputCell(entity, "ui_in_submits", submits);
    WriteInputCell(entity, "ui_in_escapes", escapes);
    WriteInputCell(entity, "ui_in_scx", scrollX);
    return true;
}

bool UiTextInputRecord::EnsureChildren() {
    const auto alive = [](std::uint64_t c) { return c != 0 && UiStore::HasUiElement(c); };
    // One missing child remakes all three, so they are spawned in the same order each time:
    // selection, text, caret.
    if (alive(selectionChild) && alive(textChild) && alive(caretChild)) return false;
    UiDocDecl style;
    // The style has to be read before DestroyChildren, which removes the text row holding it. If
    // the text child is the one that's missing, its replacement starts with a default style.
    const bool hadStyle = alive(textChild) && UiStore::ReadTextRow(textChild, style);
    DestroyChildren();
    int16_t z = 0;
    if (!UiStore::ReadCell(UiTables::kElement, entity, "ui_z", &z, sizeof z)) z = 0;
    const uint64_t tags = UiStore::ReadTags(UiTables::kElement, entity);
    constexpr float kLeftMiddle[2] = {0.0f, 0.5f};
    constexpr float kTopLeft[2] = {0.0f, 0.0f};
    constexpr float kBottomLeft[2] = {0.0f, 1.0f};
    // Plain tinted boxes (flag bit 1) and a text that sizes itself; none is interactive,
    // so presses reach the input.
    selectionChild = MakeChild(entity, z, kLeftMiddle, kLeftMiddle, 0, 2, tags);
    // Anchored from the top left to the bottom left corner, so the text spans the input's height,
    // unlike the two boxes anchored at its left middle.
    textChild = MakeChild(entity, z, kTopLeft, kBottomLeft, 1, 0, tags);
    caretChild = MakeChild(entity, z, kLeftMiddle, kLeftMiddle, 0, 2, tags);
    if (textChild != 0) WriteChildTextStyle(textChild, hadStyle ? style : UiDocDecl{});
    ++structureRevision;
    // The remembered positions and sizes described the old children. Resetting them makes the next
    // layout compare against starting values and write to the new elements.
    shownTextX = caretX = selectionX = selectionWidth = lineHeight = caretWidth = -1;
    textTint = 0, caretTint = 1, selectionTint = 1;
    // Also keeps the slice search from taking its first guess from the previous layout.
    visualsValid = 0;
    textDirty = visualDirty = 1;
    return true;
}

void UiTextInputRecord::DestroyChildren() {
    // Taken before the calls below, which zero the ids. The hierarchy is notified only if there
    // was a child to destroy.
    const bool any = selectionChild || textChild || caretChild;
    DestroyChild(selectionChild);
    DestroyChild(textChild);
    DestroyChild(caretChild);
    if (any) UiHierarchy::NoteParentWrite();
}

// ---------------------------------------------------------------------------------------

std::size_t UiTextInputNotices::Count() { return TheNotices().queue.size(); }

std::size_t UiTextInputNotices::TakeAll(std::vector<UiTextInputNotice>& out) {
    auto& q = TheNotices().queue;
    const std::size_t n = q.size();
    out.insert(out.end(), q.begin(), q.end());
    // Clearing a vector keeps its storage, so the room reserved by Push is used again.
    q.clear();
    return n;
}

void UiTextInputNotices::Push(const UiTextInputNotice& notice) {
    Notices& n = TheNotices();
    // Reserves the whole limit on the first push, so later pushes don't reallocate. At the limit
    // the new notice is the one dropped; those already queued stay.
    if (n.queue.capacity() < kLimit) n.queue.reserve(kLimit);
    if (n.queue.size() >= kLimit) {
        ++n.dropped;
        return;
    }
    n.queue.push_back(notice);
}

// Leaves the dropped count alone, so that total runs on across clears.
void UiTextInputNotices::Clear() { TheNotices().queue.clear(); }

std::uint64_t UiTextInputNotices::DroppedCount() { return TheNotices().dropped; }

// ---------------------------------------------------------------------------------------

namespace UiTextInputState {

std::vector<UiTextInputRecord>& Records() { return TheRecords(); }
std::size_t Count() { return TheRecords().size(); }

UiTextInputRecord* At(std::size_t index) { return index < TheRecords().size() ? &TheRecords()[index] : nullptr; }

UiTextInputRecord* Find(std::uint64_t entity) {
    auto it = LowerBound(entity);
    return it != TheRecords().end() && it->entity == entity ? &*it : nullptr;
}

UiTextInputRecord& FindOrCreate(std::uint64_t entity) {
    auto it = LowerBound(entity);
    if (it != TheRecords().end() && it->entity == entity) return *it;
    // Inserting at the lower bound keeps the order the search relies on. With ids 3 and 9, a new 7
    // goes before 9 and shifts it by one, so anything matched to records by index must be rebuilt.
    return *TheRecords().insert(it, UiTextInputRecord(entity));
}

bool Erase(std::uint64_t entity) {
    auto it = LowerBound(entity);
    if (it == TheRecords().end() || it->entity != entity) return false;
    TheRecords().erase(it);
    return true;
}

void Clear() { TheRecords().clear(); }

void Remove(std::uint64_t entity) {
    if (UiTextInputRecord* r = Find(entity)) {
        // The children go first because the record holds their ids, and Erase discards it. The
        // row's removal stands outside this branch so that a row without a record goes too.
        r->DestroyChildren();
        Erase(entity);
    }
    if (UiStore::HasUiTextInput(entity)) UiStore::RemoveUiTextInput(entity);
}

// Nothing is recorded for an entity without an element or whose row can't be added. An existing
// row has only its flags and two colours rewritten; a new one takes the settings whole.
bool Apply(std::uint64_t entity, const UiTextInputValues& settings, const UiDocDecl& style, std::string_view value,
           std::string_view placeholder) {
    if (!UiStore::HasUiElement(entity)) return false;
    if (UiStore::HasUiTextInput(entity)) {
        UiStore::WriteTextInputRow(entity, settings.flags, settings.textColour, settings.placeholderColour);
    } else if (!UiStore::AddUiTextInput(entity, settings)) {
        return false;
    }
    UiTextInputRecord& r = FindOrCreate(entity);
    // The revision moves only when the edit reports a change, so an apply that leaves the text
    // alone doesn't look like an edit to readers of the row.
    if (r.Edit().ReplaceAll(value)) ++r.revision;
    r.placeholder.assign(placeholder);
    // Must precede the style write, which needs a text child to write to.
    r.EnsureChildren();
    if (r.textChild != 0) WriteChildTextStyle(r.textChild, style);
    // Raised even when the children were kept, because the new style can change widths and line
    // height; the mismatch with the seen revision brings a new layout.
    ++r.structureRevision;
    r.textDirty = r.visualDirty = 1;
    r.Publish();
    return r.textChild != 0;
}

bool ReadTextStyle(std::uint64_t entity, UiDocDecl& style) {
    const UiTextInputRecord* r = Find(entity);
    if (!r || r->textChild == 0) return false;
    return UiStore::ReadTextRow(r->textChild, style);
}

bool GetText(std::uint64_t entity, std::string& out) {
    const UiTextInputRecord* r = Find(entity);
    if (!r) return false;
    out = r->text;
    return true;
}

bool GetPlaceholder(std::uint64_t entity, std::string& out) {
    const UiTextInputRecord* r = Find(entity);
    if (!r) return false;
    out = r->placeholder;
    return true;
}

// Queues no notice and leaves changePending alone, unlike an edit from the keyboard.
bool SetText(std::uint64_t entity, std::string_view text) {
    UiTextInputRecord* r = Find(entity);
    if (!r) return false;
    if (r->Edit().ReplaceAll(text)) ++r->revision;
    r->textDirty = r->visualDirty = 1;
    r->Publish();
    return true;
}

bool SetSelection(std::uint64_t entity, std::uint32_t caret, std::uint32_t anchor) {
    UiTextInputRecord* r = Find(entity);
    if (!r) return false;
    // Each end is snapped separately, so caret and anchor may meet. The text is unchanged, so
    // neither the revision nor textDirty is touched, and the zeroed blink time shows the caret at
    // once.
    r->caret = SnapToStop(r->text, caret);
    r->anchor = SnapToStop(r->text, anchor);
    r->blinkTime = 0;
    r->visualDirty = 1;
    r->Publish();
    return true;
}

bool Focus(std::uint64_t entity) {
    if (!Find(entity)) return false;
    std::uint64_t canvas = 0, focused = 0;
    if (!UiElements::CanvasOf(entity, canvas) || canvas == 0) return false;
    // An input that already has the focus returns here, without setting it again.
    if (UiFocus::Get(canvas, focused) && focused == entity) return true;
    return UiFocus::Set(canvas, entity);
}

bool Blur(std::uint64_t entity) {
    std::uint64_t canvas = 0, focused = 0;
    if (!UiElements::CanvasOf(entity, canvas) || canvas == 0) return false;
    // A canvas with no focus holds 0, so entity 0 would match it; the last test rules that out.
    if (!UiFocus::Get(canvas, focused) || focused != entity || entity == 0) return false;
    return UiFocus::Set(canvas, 0);
}

}  // namespace UiTextInputState

}  // namespace Oskeldar::Quorvane::Ui
