#pragma once
// The engine system that makes UiTextInput elements editable: one record per row with its
// children, focus followed from the canvas, presses placing the caret (double click a word,
// triple click everything, drags extending), typed text and editing keys on the input that
// has the keyboard, clipboard copy, cut and paste, submit and escape notices, and the
// layout of the children with the caret blink and the redraw it asks for. Main thread
// only, after the shortcut system.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Ui/TextLayout/TextLayout.h"

namespace Oskeldar::Quorvane::Ui {

struct UiTextInputRecord;

struct UiTextInputCanvas {
    uint64_t canvas = 0;
    uint64_t focused = 0;
    float width = 0;
    int16_t sortLayer = 0;
    uint8_t world = 0;
};

struct UiTextInputContext {
    uint64_t canvas = 0;
    float elementX = 0;
    float elementWidth = 0;
    float leftInset = 2, rightInset = 2;
    float caretWidth = 1;
    uint8_t inputFlags = 0;
    uint32_t textColor = 0, placeholderColor = 0;
    uint8_t world = 0;
    uint8_t valid = 0;
};

// Prefix widths of a text under the text child's style; invalid without a usable UiText
// row or a ready face (widths 0).
struct UiTextMeasurer {
    const FontFace* face = nullptr;
    UiTextRowValues row;
    float lineHeight = 0;
    bool valid = false;

    static UiTextMeasurer Prepare(const UiTextInputRecord& record);
    float Width(std::string_view text) const;
};

// Prefix widths of one text at its caret stops within one layout: each width is measured
// once, and the searches for the visible slice start at a guessed stop, confirmed by the
// exact widths there and at its neighbour (the whole binary search when that fails).
// Widths grow with the stop index, so a confirmed guess is the search's own answer.
class UiPrefixWidths {
public:
    static constexpr size_t kNoHint = size_t(-1);
    struct Counts {
        uint32_t measures = 0, hits = 0, fallbacks = 0;
    };
    struct Entry {
        uint32_t bytes = 0;
        float width = 0;
    };
    struct Memo {
        Entry entries[32];
        uint32_t count = 0, next = 0;
    };

    UiPrefixWidths(const UiTextMeasurer& measurer, std::string_view text, const std::vector<uint32_t>& stops)
        : m_(measurer), text_(text), stops_(stops) {}
    // The width of the first `bytes` bytes (clamped to the text).
    float Bytes(size_t bytes);
    float At(size_t stop) { return Bytes(stops_[stop]); }
    // The last stop whose width is at most v, and the first whose width is at least v (the
    // first or last stop at the ends); hint is a guessed stop index or kNoHint.
    size_t LastAtMost(float v, size_t hint = kNoHint);
    size_t FirstAtLeast(float v, size_t hint = kNoHint);
    // The stop index at or after the byte offset (the last stop past the end).
    size_t StopAt(size_t bytes) const;
    const Counts& Tally() const { return counts_; }
    // The widths measured so far, and those of an earlier layout under the same measurer
    // whose text began with this one's first `sameBytes` bytes (only prefixes within them).
    const Memo& Kept() const { return memo_; }
    void Adopt(const Memo& earlier, size_t sameBytes);

private:
    void Keep(uint32_t bytes, float width);

    const UiTextMeasurer& m_;
    std::string_view text_;
    const std::vector<uint32_t>& stops_;
    Memo memo_;
    Counts counts_;
};

struct UiTextKeyResult {
    uint8_t handled = 0, changed = 0, moved = 0, submit = 0, escape = 0;
};

// The clipboard hooks; the defaults use the window's clipboard. An absent hook makes copy
// or paste do nothing.
struct UiTextInputClipboard {
    bool (*getText)(void* userData, std::string& out, uint16_t key, uint8_t modifiers) = nullptr;
    void (*setText)(void* userData, std::string_view text) = nullptr;
    void* userData = nullptr;

    static UiTextInputClipboard& Hooks();
    static UiTextInputClipboard Defaults();
};

inline constexpr float kCaretBlinkPeriod = 1.06f;
inline constexpr float kCaretShown = 0.53f;
inline constexpr uint32_t kSelectionColour = 51u | (133u << 8) | (255u << 16) | (102u << 24);

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Systems {

class UiTextInputSystem final : public ISystem {
public:
    struct Statistics {
        uint32_t layouts = 0, edits = 0;
        // Prefixes measured, widths reused within a layout, slice guesses that failed.
        uint32_t measures = 0, reused = 0, fallbacks = 0;
    };

    UiTextInputSystem();
    void Tick() override { TickOnce(); }
    // The frame step; whether a text input had the keyboard.
    bool TickOnce();
    void Start() override;
    const char* GetName() const override { return "UiTextInputSystem"; }
    bool IsUiSystem() const override { return true; }

    void GatherCanvases(std::vector<Ui::UiTextInputCanvas>& out) const;
    Ui::UiTextInputContext BuildContext(Ui::UiTextInputRecord& record, bool reconciledThisTick) const;
    void PointerPress(Ui::UiTextInputRecord& record, const Ui::UiTextInputContext& context, float x, float y);
    uint32_t CaretFromX(Ui::UiTextInputRecord& record, const Ui::UiTextInputContext& context, float x, bool wordMode);
    // The frame's text records [from, to) applied to the input with the keyboard.
    void ProcessKeyboard(Ui::UiTextInputRecord& record, size_t from = 0, size_t to = SIZE_MAX);
    // How many of the frame's text records were typed before its first button press.
    static size_t RecordsBeforeFirstPress();
    Ui::UiTextKeyResult ApplyKey(Ui::UiTextInputRecord& record, uint16_t key, uint8_t flags);
    // Returns the time to the next caret toggle, or a negative value for none.
    float BlinkStep(float delta);
    void UpdateVisuals(Ui::UiTextInputRecord& record, const Ui::UiTextInputContext& context);
    void Layout(Ui::UiTextInputRecord& record, const Ui::UiTextInputContext& context);
    // The shown slice of the text (or placeholder) whose caret stops are in stops_, with
    // widths from `widths` over that same source.
    void UpdateShownText(Ui::UiTextInputRecord& record, const Ui::UiTextInputContext& context, float W, float D,
                         Ui::UiPrefixWidths& widths);
    // What the input draws of its text: the text, or for a masked input (flag bit 2) one
    // bullet for each code point; valid until the next call.
    std::string_view DrawnText(const Ui::UiTextInputRecord& record, const Ui::UiTextInputContext& context);
    // How far a centred or right-aligned text of width `full` moves over in an inner width.
    static float AlignShift(const Ui::UiTextMeasurer& measurer, float inner, float full);
    // The byte offset in the drawn text of the text's byte offset `bytes`.
    static uint32_t DrawnOffset(std::string_view text, uint32_t bytes, bool masked);
    // Without guesses every slice search is the whole binary search and no width is carried
    // from the last layout (the results are the same).
    void SetSliceGuesses(bool on) { sliceGuesses_ = on; }

    uint64_t KeyboardInput() const { return keyboardInput_; }
    double Clock() const { return clock_; }
    const Statistics& Stats() const { return stats_; }

private:
    struct Snapshot {
        int64_t inputs = -1, elements = -1, boxes = -1;
        uint32_t generation = 0;
        int64_t records = -1;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() const;
    bool Reconcile();
    // The stop the slice's start (or end) search starts at: the last layout's, or kNoHint.
    size_t SliceGuess(const Ui::UiTextInputRecord& record, const Ui::UiPrefixWidths& widths, size_t sourceSize,
                      bool end) const;
    // Whether widths measured under `earlier` are this measurer's (same face, style and
    // font registry revision).
    static bool SameMeasure(const Ui::UiTextMeasurer& a, const Ui::UiTextMeasurer& b);
    static bool MoveHorizontal(Ui::UiTextInputRecord& record, bool right, uint8_t flags);

    double clock_ = 0;
    uint8_t prevDown_[3] = {};
    uint64_t pressTargets_[3] = {};
    uint32_t pressCount_ = 0;
    Snapshot snapshot_;
    std::vector<Ui::UiTextInputCanvas> canvases_;
    std::vector<Ui::UiTextInputContext> contexts_;
    std::vector<uint32_t> stops_;
    std::string pasteBuffer_;
    std::string mask_;
    bool keyboardMasked_ = false;  // the input with the keyboard hides its text: no copy or cut
    uint64_t keyboardInput_ = 0;
    bool keyboardInputMasked_ = false;  // keyboardMasked_ as the last frame left it for keyboardInput_
    bool focusSelectAll_ = false;
    bool sliceGuesses_ = true;
    // The last layout's widths, with its source and measurer: prefixes an edit left alone
    // keep their widths into the next layout.
    struct Carried {
        Ui::UiTextMeasurer measurer;
        uint32_t fontRevision = 0;
        std::string source;
        Ui::UiPrefixWidths::Memo memo;
    };
    Carried carried_;
    Statistics stats_;
};

}  // namespace Oskeldar::Quorvane::Systems
