#pragma once
// One handler call over a group of rows, shared by both run systems: straight on FLOAT32
// columns when the rows are one run and the script has no component operations, otherwise
// through a lane buffer converted from and back into the columns. Operation lanes become
// pending component changes. Main thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptLaneBinding.h"

namespace Oskeldar::Quorvane {

struct ScriptPendingChange {
    uint64_t entityId = 0;
    std::string component;
    bool add = false;
    bool operator==(const ScriptPendingChange&) const = default;
};

// A run system's working buffers, reused from frame to frame.
struct ScriptRunBuffers {
    std::vector<float> laneBuffer;
    std::vector<float> gathered;  // the written lanes as gathered, to tell what the handler changed
    std::vector<uint64_t> slotAddresses;
    std::vector<ScriptPendingChange> pending;
};

// The call's result; true without a call for no rows. Only the entries of written lanes
// whose bits the handler changed go back to the columns, so rows it left alone keep their
// exact values even where an f32 cannot hold them.
bool ScriptRunHandler(ScriptAsset& asset, uint32_t handlerKind, const std::vector<ScriptLanePointer>& pointers,
                      const std::vector<uint8_t>& writtenFlags, const uint32_t* rows, uint32_t rowCount,
                      const std::vector<ScriptComponentOp>& ops, const uint64_t* entityIds,
                      const std::vector<std::string>& refusedComponents, ScriptRunBuffers& buffers);

}  // namespace Oskeldar::Quorvane
