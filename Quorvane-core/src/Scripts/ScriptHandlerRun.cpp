/*
 * Runs one script handler over a set of rows by passing it the addresses of float lanes. If the
 * rows and lanes allow it, the addresses point straight into the columns; otherwise values are
 * gathered into a buffer, the handler runs on that, and changed values are written back while
 * flagged component operations are queued in buffers.pending.
 */
#include "Scripts/ScriptHandlerRun.h"

#include <algorithm>
#include <cstring>

namespace Oskeldar::Quorvane {

namespace {

bool ZeroCopy(const std::vector<ScriptLanePointer>& pointers, const uint32_t* rows, uint32_t rowCount,
              const std::vector<ScriptComponentOp>& ops) {
    // Compares the span with the count, so it relies on ascending rows without duplicates: 4, 5, 6
    // span 3. It also needs at least one row, which the caller has checked.
    if (!ops.empty() || rows[rowCount - 1] - rows[0] + 1 != rowCount) return false;
    return std::all_of(pointers.begin(), pointers.end(), [](const ScriptLanePointer& p) { return p.kind == 8; });
}

}  // namespace

bool ScriptRunHandler(ScriptAsset& asset, uint32_t handlerKind, const std::vector<ScriptLanePointer>& pointers,
                      const std::vector<uint8_t>& writtenFlags, const uint32_t* rows, uint32_t rowCount,
                      const std::vector<ScriptComponentOp>& ops, const uint64_t* entityIds,
                      const std::vector<std::string>& refusedComponents, ScriptRunBuffers& buffers) {
    if (rowCount == 0 || !rows) return true;
    std::vector<uint64_t>& slots = buffers.slotAddresses;
    slots.clear();
    if (ZeroCopy(pointers, rows, rowCount, ops)) {
        for (const ScriptLanePointer& p : pointers)
            slots.push_back(reinterpret_cast<uint64_t>(static_cast<float*>(p.data) + rows[0]));
        return ScriptAsset::CallHandler(asset, handlerKind, slots.data(), rowCount);
    }
    const uint32_t laneCount = uint32_t(pointers.size());
    std::vector<float>& lanes = buffers.laneBuffer;
    ScriptLaneBinding::Gather(pointers.data(), laneCount, rows, rowCount, lanes);
    lanes.resize(size_t(rowCount) * (laneCount + ops.size()), 0.0f);
    // resize zeroes only the elements it adds, so this clears operation lanes that may hold values
    // from an earlier run.
    std::fill(lanes.begin() + size_t(rowCount) * laneCount, lanes.end(), 0.0f);
    buffers.gathered.assign(lanes.begin(), lanes.begin() + size_t(rowCount) * laneCount);
    // Addresses are taken only now because the resize can move the buffer. With 3 rows and 2
    // lanes, the first operation lane starts at element 6.
    for (size_t k = 0; k < laneCount + ops.size(); ++k)
        slots.push_back(reinterpret_cast<uint64_t>(lanes.data() + k * rowCount));
    const bool ok = ScriptAsset::CallHandler(asset, handlerKind, slots.data(), rowCount);

    // Whatever the call returned, written lanes go back, but only the entries it changed.
    for (uint32_t k = 0; k < laneCount; ++k) {
        if (k >= writtenFlags.size() || !writtenFlags[k]) continue;
        const float* now = lanes.data() + size_t(k) * rowCount;
        const float* before = buffers.gathered.data() + size_t(k) * rowCount;
        // Comparing bytes leaves an unchanged NaN alone and still sees 0 turn into -0.
        for (uint32_t i = 0; i < rowCount; ++i)
            if (std::memcmp(&now[i], &before[i], sizeof(float)) != 0)
                ScriptLaneToColumn(pointers[k].data, pointers[k].kind, rows[i], now[i]);
    }
    for (size_t o = 0; o < ops.size(); ++o) {
        const float* lane = lanes.data() + (laneCount + o) * rowCount;
        const bool refused = std::find(refusedComponents.begin(), refusedComponents.end(), ops[o].component) !=
                             refusedComponents.end();
        for (uint32_t i = 0; i < rowCount; ++i) {
            if (lane[i] == 0.0f) continue;  // NaN compares unequal, so it counts as set
            // Entity 0 means there is none to act on, so such rows queue nothing.
            const uint64_t entity = entityIds ? entityIds[rows[i]] : 0;
            if (entity != 0 && !refused) buffers.pending.push_back({entity, ops[o].component, ops[o].add});
        }
    }
    return ok;
}

}  // namespace Oskeldar::Quorvane
