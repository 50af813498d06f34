/*
 * Draws a list of packets: binds the target, uploads the instance data, then walks the packets in
 * order and sends each down an indirect, an instanced or a per-slot path. The caller's scene
 * passes run once, before the first blend packet or at the end if there is none, unless the
 * instance upload fails. At the first blend packet the scene depth is either bound read-only or
 * copied, as BlendReadsLiveDepth decides. Both switches happen a single time, so blend packets are
 * expected after all others.
 */
#include "Rendering/RenderPath/PacketDraw.h"

#include "Rendering/GpuInstanceTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PipelineType.h"

#include <chrono>
#include <string>

namespace Oskeldar::Quorvane::Rendering::SortedRenderPath {

namespace {

uint32_t PageOf(const Graphics::Mesh* mesh) {
    return mesh && mesh->arenaPlacement.placed ? mesh->arenaPlacement.pageId : 0;
}

}  // namespace

bool BlendReadsLiveDepth(const Graphics::FrameBuffer* frameBuffer, const DrawPacket* packets, uint32_t count) {
    // Without a frame buffer, or with a multisampled one, live depth is not used.
    if (!frameBuffer || frameBuffer->samples > 1) return false;
    bool anyBlend = false;
    for (uint32_t i = 0; i < count; ++i) {
        const DrawPacket& p = packets[i];
        if (p.materialClass != kBlendClass) continue;
        anyBlend = true;
        // Array-texture packets pass whatever their shader. Any other blend packet must resolve to
        // one of the three types below, and a single one that does not sends the whole list to the
        // depth copy.
        if (p.material.arrayView) continue;
        Graphics::PipelineType t{};
        if (!p.material.shader ||
            !Graphics::PipelineStateCache::PipelineTypeForShader(p.material.shader, kBlendClass, t) ||
            (t != Graphics::PipelineType::BlockArrayBlend && t != Graphics::PipelineType::TriplanarLitBlend &&
             t != Graphics::PipelineType::WaterSmoothGPU))
            return false;
    }
    return anyBlend;
}

bool DrawPackets(DrawPacket* packets, uint32_t count, const PacketStreams& streams, const ScenePasses& passes,
                 PacketDrawStats* stats, const PacketTarget& target) {
    PacketDrawStats local;
    // With no stats requested the counters go to a local, so the code below need not test the
    // pointer.
    PacketDrawStats& s = stats ? *stats : local;
    s = {};
    Graphics::FrameBuffer* fb = target.frameBuffer;
    // Comes before the early return, so that an empty list still gets its target bound and cleared
    // for the scene passes.
    if (fb) {
        fb->BindSceneTargetsForUi();
        fb->ClearOncePerFrame(target.clearSrgb);
    }
    auto scenePasses = [&] {
        if (passes.draw) passes.draw(passes.user);
    };
    if (count == 0 || streams.visibleCount == 0) {
        scenePasses();
        return true;
    }
    // One 4-byte word per visible slot, for the slot list and the texture words alike: 100 slots
    // make 400 bytes.
    const uint32_t bytes = streams.visibleCount * 4u;
    const auto uploadStart = std::chrono::steady_clock::now();
    auto uploadDone = [&] {
        s.uploadNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                    uploadStart)
                                  .count());
    };
    if (!UploadInstanceRecs(streams.visibleSlots, bytes) ||
        (streams.routeWords && !UploadTexSlots(streams.texSlotWords, bytes))) {
        s.uploadFailed = true;
        uploadDone();
        return false;  // nothing, not even the scene passes: the frame keeps what it had
    }
    // A failed indirect upload does not end the draw: the packets lose their records and take the
    // instanced or per-slot path below.
    if (streams.indirectCount > 0 && !UploadIndirectArgs(streams.indirectRecords, streams.indirectCount))
        for (uint32_t i = 0; i < count; ++i) packets[i].indirectIndex = kNoIndirectRecord;
    uploadDone();

    const bool readOnly = BlendReadsLiveDepth(fb, packets, count);
    s.readOnlyDepth = readOnly;
    bool passesDrawn = false, pipelineBound = false, haveState = false, blendBound = false;
    uint32_t lastState = 0;
    // Binds the packet's instanced pipeline unless the bound one has its state word.
    auto bindInstanced = [&](const DrawPacket& p) {
        // A failed bind clears both flags, so the next packet with the same state word tries again
        // instead of drawing with nothing bound.
        if (pipelineBound && haveState && lastState == p.stateWord) return true;
        uint32_t binds = 0;
        pipelineBound = BindInstancedRun(p.mesh, p.material, p.materialClass, binds, p.stateWord);
        haveState = pipelineBound;
        lastState = p.stateWord;
        s.pipelineBinds += pipelineBound ? 1 : 0;
        return pipelineBound;
    };
    for (uint32_t i = 0; i < count;) {
        DrawPacket& p = packets[i];
        if (p.materialClass == kBlendClass && !passesDrawn) {
            scenePasses();
            passesDrawn = true;
            // The callback can bind pipelines of its own, so the next packet must not rely on the
            // earlier one.
            pipelineBound = false;
        }
        // Follows the scene passes, so that a depth copy includes what they wrote.
        if (p.materialClass == kBlendClass && fb && !blendBound) {
            if (readOnly) {
                fb->BindSceneTargetsReadOnlyDepth();
            } else {
                fb->CopySceneDepth();
                fb->BindSceneTargets();
                s.depthCopied = true;
            }
            blendBound = true;
            pipelineBound = false;
        }
        if (p.indirectIndex != kNoIndirectRecord) {
            uint32_t n = 1;
            // Records 5, 6 and 7 with the same state word and page become one call with n = 3; a
            // gap, another state or another page ends the run. The call is made with the first
            // packet's mesh, hence the page test.
            while (i + n < count) {
                const DrawPacket& q = packets[i + n];
                if (q.indirectIndex != packets[i + n - 1].indirectIndex + 1 || q.stateWord != p.stateWord ||
                    PageOf(q.mesh) != PageOf(p.mesh))
                    break;
                ++n;
            }
            if (bindInstanced(p)) {
                DrawIndirectRuns(p.mesh, p.indirectIndex, n);
                ++s.indirectCalls;
            } else {
                // One failed bind loses the whole merged run, so every packet in it is counted.
                s.skipped += n;
            }
            i += n;
            continue;
        }
        if (CanInstanceRun(p.mesh, p.material, p.materialClass)) {
            if (bindInstanced(p)) {
                DrawInstancedRun(p.mesh, p.firstSlot, p.slotCount);
                ++s.instancedCalls;
            } else {
                ++s.skipped;
            }
            ++i;
            continue;
        }
        // BindMaterialRun replaces the instanced pipeline, so the next instanced packet has to
        // bind again even if its state word is unchanged.
        pipelineBound = false;
        uint32_t binds = 0;
        Graphics::ITextureView* depth = nullptr;
        if (fb && p.materialClass == kBlendClass)
            depth = readOnly ? fb->depthSrv.RawPtr() : fb->sceneDepthCopySrv.RawPtr();
        // Blend packets with a frame buffer pass the depth view chosen above, the live one or the
        // copy; others pass null.
        if (BindMaterialRun(p.mesh, p.material, p.materialClass, binds, depth)) {
            ++s.pipelineBinds;
            // The second test stops at the end of visibleSlots when a packet's range reaches past
            // it: first slot 98 with 5 slots and 100 visible draws 98 and 99.
            for (uint32_t k = 0; k < p.slotCount && p.firstSlot + k < streams.visibleCount; ++k) {
                const uint32_t slot = streams.visibleSlots[p.firstSlot + k];
                float world[16];
                // An unreadable slot is left out without being counted in skipped, which counts
                // packets.
                if (!GpuInstanceTable::ReadSlot(slot, world)) continue;
                DrawSingle(p.mesh, world, GpuInstanceTable::EntityOfSlot(slot), 255, p.material.colour,
                           p.material.materialId);
                ++s.singleDraws;
            }
        } else {
            ++s.skipped;
        }
        ++i;
    }
    // Reached with no blend packet in the list, so the passes follow all the opaque draws.
    if (!passesDrawn) scenePasses();
    // Replaces the read-only binding so that later drawing does not inherit it.
    if (readOnly && blendBound) fb->BindSceneTargetsForUi();
    return true;
}

}  // namespace Oskeldar::Quorvane::Rendering::SortedRenderPath
