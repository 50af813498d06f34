#pragma once
// "UiScriptRun": the scripts of UI elements, every frame whether or not a play session is
// active. Like the script run system on the one table `UiElement`, plus `onUiEvent` for the
// elements whose `ui_events` byte is set this frame (the UI input system writes it earlier
// in the same frame). `tags` are only read: a writing script marks the canvases of the
// elements it ran on instead, so they are laid out again. Main thread; no jobs.
#include <cstdint>
#include <string>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Scripts/ScriptHandlerRun.h"
#include "Scripts/ScriptLaneBinding.h"
#include "Systems/Scripts/ScriptSystemParts.h"

namespace Oskeldar::Quorvane::Systems {

class UiScriptRunSystem final : public ISystem {
public:
    struct CacheEntry {
        ScriptLaneBinding binding;
        bool valid = false;
        bool warned = false;
        bool acquireWarned = false;
        uint64_t layoutEpoch = 0;
        bool evaluated = false;
        bool additionsTested = false;
        std::vector<std::string> refusedComponents;
    };

    void Tick() override;
    const char* GetName() const override { return "UiScriptRunSystem"; }
    bool IsUiSystem() const override { return true; }

    ScriptAsset* ResolveAsset(uint32_t scriptId);
    CacheEntry& BindScript(const Ecs::DoDB::TableHandle& table, uint32_t scriptId, const ScriptAsset& asset,
                           uint64_t layoutEpoch);

    const std::vector<ScriptRowGroup>& EventGroups() const { return eventGroups_; }

private:
    // Binds, acquires, tests the additions; false when the group is skipped.
    bool Prepare(const ScriptTableView& view, uint32_t scriptId, ScriptAsset& asset, CacheEntry*& entry);
    void MarkRan(const CacheEntry& entry, const uint64_t* canvases, const uint32_t* rows, uint32_t rowCount);

    ScriptAssetSlots assets_;
    std::vector<CacheEntry> cache_;  // script id - 1
    ScriptStartedMap started_;
    bool nothingWarned_ = false;
    ScriptRunBuffers buffers_;  // holds the pending component changes
    std::vector<ScriptRowGroup> groups_, eventGroups_;
    std::vector<uint32_t> startRows_;
    std::vector<ScriptLanePointer> pointers_;
    std::vector<uint8_t> writtenFlags_;
    std::vector<uint8_t*> dirtyBitmaps_;
    std::string missing_;
};

}  // namespace Oskeldar::Quorvane::Systems
