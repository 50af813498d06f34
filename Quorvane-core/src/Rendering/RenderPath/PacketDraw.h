#pragma once
// One camera's draw of its packed batches through the sorted render path: the streams are
// uploaded, then the packets are issued in sort order, consecutive indirect packets of one
// state word and arena page as one multi-draw, other instanced packets as one instanced
// draw each, and the rest entity by entity through the per-material path. The scene
// passes that stand between the opaque classes and the blend class (sky, particles,
// world-space UI) are the caller's, called once at their place. Main thread only.
#include <cstdint>

#include "Rendering/RenderPath/SortedRenderPath.h"

namespace Oskeldar::Quorvane::Graphics {
class FrameBuffer;
}

namespace Oskeldar::Quorvane::Rendering {

inline constexpr uint32_t kNoIndirectRecord = 0xFFFFFFFFu;
inline constexpr uint8_t kBlendClass = 3;

struct DrawPacket {
    Graphics::Mesh* mesh = nullptr;
    RunMaterial material;
    uint8_t materialClass = 0;
    uint8_t pbrWordEligible = 0;  // the texture-slot word may carry the material id
    uint32_t firstSlot = 0, slotCount = 0;  // the range in the visible slots
    uint32_t materialKey = 0;
    uint32_t indirectIndex = kNoIndirectRecord;
    uint32_t stateWord = 0;  // the run flags the instanced bind takes
    uint32_t bindlessSlot = 0;
    uint32_t texArrayRef = 0;  // low 16 bits the layer reference, bits 16-19 the bucket
    uint32_t extraArrayRefs[4] = {0, 0, 0, 0};  // normal, metallic-roughness, occlusion, emissive
};

struct PacketStreams {
    const uint32_t* visibleSlots = nullptr;  // one gpu slot per visible instance
    uint32_t visibleCount = 0;
    const uint32_t* texSlotWords = nullptr;  // uploaded only when some route counted a packet
    bool routeWords = false;
    const void* indirectRecords = nullptr;  // 20 bytes each
    uint32_t indirectCount = 0;
};

// Called once per pass: before the first blend packet, else after the last packet.
struct ScenePasses {
    void (*draw)(void* user) = nullptr;
    void* user = nullptr;
};

// Where the pass draws: a frame buffer's scene targets (cleared once per frame), or, without
// one, the render targets the caller bound.
struct PacketTarget {
    Graphics::FrameBuffer* frameBuffer = nullptr;
    float clearSrgb[3] = {0, 0, 0};
};

struct PacketDrawStats {
    uint32_t pipelineBinds = 0;   // instanced binds and per-material binds
    uint32_t indirectCalls = 0;   // multi-draw groups
    uint32_t instancedCalls = 0;
    uint32_t singleDraws = 0;
    uint32_t skipped = 0;         // packets whose pipeline could not be bound
    bool uploadFailed = false;    // the instance or texture-slot stream was refused
    bool readOnlyDepth = false;   // the blend phase tested against the live depth, unwritten
    bool depthCopied = false;     // the blend phase read a copy of the scene depth
    uint64_t uploadNs = 0;        // spent in the stream uploads
};

namespace SortedRenderPath {

// `packets` may be changed only in their indirect index: a refused indirect upload draws
// every packet directly. False when nothing could be drawn (the streams were refused).
bool DrawPackets(DrawPacket* packets, uint32_t count, const PacketStreams& streams, const ScenePasses& passes,
                 PacketDrawStats* stats = nullptr, const PacketTarget& target = {});

// The blend phase may keep the live depth read-only: a single-sampled frame buffer and every
// blend packet drawn with an array texture or by a family that reads no depth copy.
bool BlendReadsLiveDepth(const Graphics::FrameBuffer* frameBuffer, const DrawPacket* packets, uint32_t count);

}  // namespace SortedRenderPath
}  // namespace Oskeldar::Quorvane::Rendering
