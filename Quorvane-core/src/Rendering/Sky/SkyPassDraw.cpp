/*
 * Draws the current sky as a single vertex-only draw and tells the environment lighting what it
 * can capture. Draw and SkySourceForIbl both look up the sky kind by its current name, and a kind
 * that needs a cube map gets it from SkyboxRow, which reads the entity tables. A procedural kind
 * depends on the day/night state, which PublishSkyConfig computes and UpdateSkyConstants writes to
 * the constants. Draw does not write that state itself, so UpdateSkyConstants has to run earlier
 * in the frame.
 */
#include "Rendering/Sky/SkyPassDraw.h"

#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/PipelineType.h"
#include "graphics/SkySettings.h"
#include "graphics/Textures/Cubemap.h"

#include <algorithm>
#include <memory>

namespace Oskeldar::Quorvane::Graphics::SkyPass {

namespace {
namespace DoDB = Ecs::DoDB;

// Handed out by reference so that a reset empties the holder and the next SkyboxRow builds a new
// query.
std::unique_ptr<DoDB::ArchetypeQuery>& SkyboxQuery() {
    static std::unique_ptr<DoDB::ArchetypeQuery> q;
    return q;
}
TEXTURE_FORMAT ViewFormat(ITextureView* v) {
    return v->GetDesc().Format != TEX_FORMAT_UNKNOWN ? v->GetDesc().Format : v->GetTexture()->GetDesc().Format;
}

// The sky pipelines are built for the scene colour's format and sample count; a back buffer
// of another format (HDR scene colour) or count (MSAA) cannot take them.
bool Compatible(IPipelineState* pso, ITextureView* rtv, ITextureView* dsv) {
    const GraphicsPipelineDesc& g = pso->GetGraphicsPipelineDesc();
    // Counts 0 and 1 both mean one sample, so they compare as equal.
    const uint32_t samples = std::max<uint32_t>(rtv->GetTexture()->GetDesc().SampleCount, 1);
    if (ViewFormat(rtv) != g.RTVFormats[0] || samples != std::max<uint32_t>(g.SmplDesc.Count, 1)) return false;
    // Without a depth view only a pipeline that declares no depth format fits.
    return dsv ? ViewFormat(dsv) == g.DSVFormat : g.DSVFormat == TEX_FORMAT_UNKNOWN;
}

}  // namespace

// The first row with both columns decides alone: if its id is 0 or unknown the result is null,
// even when a later row names a usable cube map. The returned pointer holds no reference of its
// own.
ITextureView* SkyboxRow() {
    std::unique_ptr<DoDB::ArchetypeQuery>& q = SkyboxQuery();
    if (!q) q = std::make_unique<DoDB::ArchetypeQuery>(std::initializer_list<DoDB::QuerySlot>{
            DoDB::Exact("shader_id", 1), DoDB::Exact("cubemap_id", 1)});
    for (const DoDB::QueryBatch& b : q->Fetch()) {
        if (b.rows == 0) continue;
        const void* shader = b.Column(0);
        const auto* cube = static_cast<const uint32_t*>(b.Column(1));
        if (!shader || !cube) continue;
        // The cube map is named by cubemap_id; shader_id names the shader only.
        if (cube[0] == 0) return nullptr;
        const CubemapTexture* t = CubemapBindings::Find(cube[0]).second;
        return t && t->texture && t->view ? t->view.RawPtr() : nullptr;
    }
    return nullptr;
}

void Draw(FrameBuffer* target, const float view[16], const float projection[16]) {
    const SkyKind* kind = SkyKindRegistry::Find(CurrentSkyName());
    if (!kind) return;
    ITextureView* cube = nullptr;
    // A cube map sky without its cube map draws nothing and leaves the target as the geometry pass
    // left it.
    if (kind->needsCubemap && !(cube = SkyboxRow())) return;
    CreateVertexBuffer();
    Rendering::CameraMatrices::Upload(view, projection);
    const auto type = PipelineType(kind->pipelineType);
    IPipelineState* pso = PipelineStateCache::GetPSO(type);
    IShaderResourceBinding* srb = kind->needsCubemap ? CubemapSrb(pso, cube) : PipelineStateCache::GetSRB(type);
    IBuffer* vb = VertexBuffer();
    IDeviceContext* ctx = ImmediateContext();
    if (!pso || !srb || !vb || !ctx) return;
    ITextureView* rtv = nullptr;
    ITextureView* dsv = nullptr;
    if (target) {
        rtv = target->sceneColorRtv;
        dsv = target->depthDsv;
    } else if (ISwapChain* sc = CurrentSwapChain()) {
        rtv = sc->GetCurrentBackBufferRTV();
        dsv = sc->GetDepthBufferDSV();
    }
    // Tested before any target is bound, so a mismatch leaves the context's targets alone.
    if (!rtv || !Compatible(pso, rtv, dsv)) return;
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->SetPipelineState(pso);
    IBuffer* buffers[] = {vb};
    const uint64_t offsets[] = {0};
    // The reset flag also unbinds the vertex streams that earlier mesh draws left in other slots.
    ctx->SetVertexBuffers(0, 1, buffers, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                          SET_VERTEX_BUFFERS_FLAG_RESET);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    da.NumVertices = kVertexCount;
    da.NumInstances = 1;
    ctx->Draw(da);
}

int32_t SkySourceForIbl(ITextureView** view) {
    // Cleared first, so that results 0 and 1 never leave an old pointer with the caller.
    if (view) *view = nullptr;
    const SkyKind* kind = SkyKindRegistry::Find(CurrentSkyName());
    if (!kind) return 0;
    if (kind->needsCubemap) {
        ITextureView* cube = SkyboxRow();
        if (!cube) return 0;
        if (view) *view = cube;
        return 2;
    }
    return kind->procedural ? 1 : 0;
}

namespace Detail {
void ResetSkyboxQueryForTesting() { SkyboxQuery().reset(); }
}  // namespace Detail

namespace {
bool ProceduralSky() {
    const SkyKind* kind = SkyKindRegistry::Find(CurrentSkyName());
    return kind != nullptr && kind->procedural;
}
}  // namespace

const SkyDayNightConfig& PublishSkyConfig() {
    if (ProceduralSky()) SkyDayNightConfig::Current() = SkyDayNightConfig::Compute(Graphics::SkyDayNightSettings());
    return SkyDayNightConfig::Current();
}

void UpdateSkyConstants() {
    // For any other kind the constants keep what was last written.
    if (ProceduralSky()) Rendering::FrameConstants::WriteSky(PublishSkyConfig());
}

}  // namespace Oskeldar::Quorvane::Graphics::SkyPass
