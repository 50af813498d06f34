#pragma once
// "ScriptRun": every frame, the script handlers of every DoDB table whose rows carry a
// `script_id`. Each group of active rows sharing a script loads the script on first use,
// binds its lanes to the table's columns, runs `onStart` for rows new to the script and
// `onUpdate` for all, marks written rows, and at the end of the tick the components the
// scripts asked to add or remove are applied. Main thread; no jobs.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/Systems/ISystem.h"
#include "Scripts/ScriptHandlerRun.h"
#include "Scripts/ScriptLaneBinding.h"
#include "Systems/Scripts/ScriptSystemParts.h"

namespace Oskeldar::Quorvane::Systems {

class ScriptRunSystem final : public ISystem {
public:
    struct CacheEntry {
        ScriptLaneBinding binding;
        bool valid = false;
        bool additionsTested = false;
        std::vector<std::string> refusedComponents;
        bool warned = false;
        bool acquireWarned = false;
        uint64_t layoutEpoch = 0;
        bool evaluated = false;
    };

    ScriptRunSystem() = default;
    void Tick() override;
    const char* GetName() const override { return "ScriptRunSystem"; }
    bool IsUiSystem() const override { return false; }

    ScriptAsset* ResolveAsset(uint32_t scriptId);
    CacheEntry& BindScript(const ScriptTable& table, const ScriptTableView& view, uint64_t key, uint32_t scriptId,
                           const ScriptAsset& asset, uint64_t layoutEpoch);
    void RunArchetype(const ScriptTable& table, const ScriptTableView& view, uint32_t tableIndex);
    void ApplyPendingChanges();

    const ScriptStartedMap& Started() const { return started_; }

private:
    ScriptRunBuffers buffers_;  // holds the pending component changes
    ScriptAssetSlots assets_;  // released with the system
    ScriptStartedMap started_;
    bool nothingWarned_ = false;
    std::unordered_map<uint64_t, CacheEntry> cache_;
    uint64_t catalogVersion_ = 0;
    ScriptTableList tables_;
    std::vector<ScriptRowGroup> groups_;
    std::vector<uint32_t> startRows_;
    std::vector<ScriptLanePointer> pointers_;
    std::vector<uint8_t> writtenFlags_;
    std::vector<uint8_t*> dirtyBitmaps_;
    std::string missing_;
};

}  // namespace Oskeldar::Quorvane::Systems
