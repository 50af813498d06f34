#pragma once
// The UI's keyboard: element shortcuts (a chord per element, the winner of a contested
// chord chosen by draw order and the conflict logged once), keyboard focus per canvas
// (a press focuses, Tab and Shift+Tab move, Escape clears, Enter, keypad Enter and Space
// activate) and the flag saying a focused text field owns the keyboard. Runs after the UI
// input system, whose ui_events of this tick it reads. Main thread only.
#include <cstdint>
#include <map>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Ui/Draw/UiDrawFrame.h"

namespace Oskeldar::Quorvane::Ui {

inline constexpr uint8_t kUiStateShortcutHeld = 0x08;

struct ShortcutClaim {
    uint64_t entity = 0;
    uint32_t chord = 0;
    uint64_t canvas = 0;
    int16_t sortLayer = 0;
    int16_t z = 0;
    uint8_t depth = 0;
    uint32_t row = 0;
};

struct ShortcutConflict {
    uint32_t chord = 0;  // low 20 bits
    uint64_t winner = 0;
    uint32_t claimants = 0;
};

struct ShortcutResolution {
    uint32_t claims = 0, winners = 0, conflicts = 0, contested = 0, losers = 0;
};

// Marks each claim that no rival with the same chord beats (canvas sort layer, canvas id,
// z, depth, entity, then the smaller row); the first `limit` contested winners are listed.
ShortcutResolution ResolveShortcutClaims(const ShortcutClaim* claims, uint32_t count, uint8_t* winners,
                                         ShortcutConflict* conflicts, uint32_t limit);

// The process-wide claim tables, cleared by the input rows' reset.
struct ShortcutTables {
    static constexpr uint32_t kMaxClaims = 256;
    static constexpr uint32_t kMaxConflicts = 32;
    ShortcutClaim claims[kMaxClaims];
    uint8_t winners[kMaxClaims] = {};
    uint32_t claimCount = 0;
    uint64_t claimsSeen = 0;  // stored or not
    ShortcutConflict conflicts[kMaxConflicts];
    uint32_t conflictCount = 0;
    ShortcutConflict reported[kMaxConflicts];
    uint32_t reportedCount = 0;
    bool reportedValid = false;
    uint64_t fired = 0;

    static ShortcutTables& Instance();
    static void Reset();
};

struct ShortcutCanvas {
    uint64_t canvas = 0;
    int16_t sortLayer = 0;
    uint64_t focused = 0;
    uint8_t screen = 0;
};

struct ShortcutList {
    std::vector<uint64_t> entity, tags;
    std::vector<uint16_t> rx, ry, rw, rh, flags, z, sortLayer;
    std::vector<uint8_t> state, depth, events;
    std::vector<UiScissor> clip;
    std::vector<uint32_t> shortcut, row;
    void Clear();
    size_t Size() const { return entity.size(); }
};

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Systems {

class UiShortcutSystem final : public ISystem {
public:
    struct Statistics {
        uint32_t claims = 0, contested = 0, activations = 0, focusChanges = 0, heldMarks = 0;
    };

    void Tick() override { TickOnce(); }
    // The frame step; the count of the focused-state pass.
    uint32_t TickOnce();
    const char* GetName() const override { return "UiShortcutSystem"; }
    bool IsUiSystem() const override { return true; }

    void ReportConflicts();
    void NavigateFocus(bool typing, bool textInputActive, uint32_t modifiers);
    void FocusPressed();
    void DropStaleFocus();
    void MarkHeldShortcuts(bool typing, uint32_t modifiers);

    const Statistics& Stats() const { return stats_; }
    const std::vector<Ui::ShortcutCanvas>& Canvases() const { return canvases_; }

private:
    void BuildCanvases();
    void BuildLists();
    bool Consumed(uint16_t key) const;
    bool Passes(const Ui::ShortcutClaim& claim, bool typing, uint32_t modifiers) const;

    std::vector<Ui::ShortcutCanvas> canvases_;
    std::map<uint64_t, Ui::ShortcutList> lists_;
    std::vector<uint16_t> consumed_;
    Statistics stats_;
};

}  // namespace Oskeldar::Quorvane::Systems
