// Each drawable slot's soup, farthest first, through the GPU-mesh water pipeline with one
// indirect draw whose vertex count the arguments kernel wrote.
#include "Terrain/GpuWater/GpuWater.h"

#include <cstring>

#include "graphics/FrameUploads.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PipelineType.h"
#include "graphics/SharedResources.h"

namespace Oskeldar::Quorvane::Terrain::GpuWater {

namespace G = Graphics;
namespace Psc = Graphics::PipelineStateCache;

namespace Detail {
// Bytes 0 to 63 hold the world matrix, 64 to 67 the low 32 bits of the chunk's entity and 80 to 95
// a white colour; the rest stay zero from the memset. The matrix is for row vectors, so the
// chunk's origin sits in its last row and there is no rotation or scale.
void PerDrawBlock(const GpuWaterChunkSlot& s, uint8_t out[128]) {
    std::memset(out, 0, 128);
    const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, s.origin[0], s.origin[1], s.origin[2], 1};
    std::memcpy(out, world, 64);
    const uint32_t id = uint32_t(s.chunkEntity);
    std::memcpy(out + 64, &id, 4);
    const float colour[4] = {1, 1, 1, 1};
    std::memcpy(out + 80, colour, 16);
}

std::vector<uint32_t> DrawOrder(const float view[16]) {
    std::vector<uint32_t> order;
    std::vector<float> keys;
    for (uint32_t i = 0; i < GpuWaterChunkSlot::kSlotCount; ++i) {
        const GpuWaterChunkSlot& s = GpuWaterChunkSlots()[i];
        // A parked slot still draws its last soup, while a slot marked fresh this frame is left
        // out even when it has water.
        if (!(s.active || s.parked) || !s.hasWater || s.freshThisFrame) continue;
        // The sort point is the centre of the chunk's cube: origin 0 and resolution 32 give 16 on
        // each axis.
        const float h = 0.5f * float(s.resolution);
        const float c[3] = {s.origin[0] + h, s.origin[1] + h, s.origin[2] + h};
        // Row vectors: the third column of the matrix gives view depth.
        const float key = c[0] * view[2] + c[1] * view[6] + c[2] * view[10] + view[14];
        size_t at = order.size();
        order.push_back(i);
        keys.push_back(key);
        // Insertion sort, largest depth first: depths 5, 9, 7 end as 9, 7, 5. The strict
        // comparison leaves slots of equal depth in index order, so their order does not flicker
        // between frames.
        while (at > 0 && keys[at - 1] < key) {
            keys[at] = keys[at - 1];
            order[at] = order[at - 1];
            --at;
        }
        keys[at] = key;
        order[at] = i;
    }
    return order;
}
}  // namespace Detail

void Draw(const float view[16], G::ITextureView* sceneDepth) {
    G::IPipelineState* pso = Psc::GetPSO(G::PipelineType::WaterSmoothGPU);
    G::IShaderResourceBinding* srb = Psc::GetSRB(G::PipelineType::WaterSmoothGPU);
    G::IDeviceContext* ctx = G::ImmediateContext();
    if (!pso || !srb || !ctx) return;
    bool bound = false;
    for (uint32_t i : Detail::DrawOrder(view)) {
        const GpuWaterChunkSlot& s = GpuWaterChunkSlots()[i];
        G::IBuffer* soup = s.buffers[kSoup];
        G::IBuffer* args = s.buffers[kArgs];
        if (!soup || !args) continue;
        // The pipeline is set once, at the first slot that has both buffers, so a call with
        // nothing to draw leaves the context's state alone.
        if (!bound) ctx->SetPipelineState(pso), bound = true;
        uint8_t block[128];
        Detail::PerDrawBlock(s, block);
        Psc::WritePerDraw(block);
        if (G::IBuffer* perDraw = Psc::ConstantBuffer("PerDraw CB"))
            if (G::IShaderResourceVariable* v = srb->GetVariableByName(G::SHADER_TYPE_VERTEX, "PerDraw"))
                if (v->GetType() != G::SHADER_RESOURCE_VARIABLE_TYPE_STATIC) v->Set(perDraw);
        if (G::IShaderResourceVariable* v = srb->GetVariableByName(G::SHADER_TYPE_VERTEX, "GpuSoup"))
            v->Set(soup->GetDefaultView(G::BUFFER_VIEW_SHADER_RESOURCE));
        // Without a scene depth the far-plane stand-in: the variable must hold a view.
        if (G::IShaderResourceVariable* v = srb->GetVariableByName(G::SHADER_TYPE_PIXEL, "sceneDepth"))
            if (G::ITextureView* depth = sceneDepth ? sceneDepth : Psc::DummySceneDepth()) v->Set(depth);
        // The commit comes after the soup and depth views are set and is repeated per slot, since
        // each slot brings its own soup.
        ctx->CommitShaderResources(srb, G::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        G::DrawIndirectAttribs a;
        a.Flags = G::DRAW_FLAG_VERIFY_STATES;
        a.pAttribsBuffer = args;
        a.AttribsBufferStateTransitionMode = G::RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
        a.DrawArgsOffset = 0;
        a.DrawCount = 1;
        // Four 32-bit words, the same 16 bytes EnsureBuffers gives the arguments buffer.
        a.DrawArgsStride = 16;
        ctx->DrawIndirect(a);
    }
}

}  // namespace Oskeldar::Quorvane::Terrain::GpuWater
