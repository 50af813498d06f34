#include "Ui/GlyphPages/UiGlyphMaskPages.h"

#include <memory>

#include "Host/EngineServices.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"

namespace Oskeldar::Quorvane::Ui::UiGlyphMaskPages {
namespace {

using namespace Graphics;

struct State {
    std::vector<RefCntAutoPtr<ITexture>> table;
    std::vector<GlyphMaskUpload> pending;
    GlyphMaskSource source;
    uint32_t failCreations = 0;
};

State& S() {
    static State s;
    return s;
}

GlyphMaskSource Source() {
    GlyphMaskSource src = S().source;
    if (!src.TakeUploads) src.TakeUploads = &GlyphMaskPages::TakeUploads;
    if (!src.InUse) src.InUse = [](uint32_t page) { return GlyphMaskPages::InUse(page); };
    if (!src.Trim) src.Trim = &GlyphMasks::Trim;
    if (!src.Reset) src.Reset = &GlyphMasks::ResetAll;
    return src;
}

// A new page starts at its clear value: without it the rows no band has reached yet would
// be whatever the memory held.
RefCntAutoPtr<ITexture> MakePageTexture() {
    State& s = S();
    IRenderDevice* device = RenderDevice();
    if (!device) return {};
    if (s.failCreations) {
        --s.failCreations;
        return {};
    }
    TextureDesc d;
    d.Name = "UiGlyphMask page";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = GlyphMaskPages::kPageSize;
    d.Height = GlyphMaskPages::kPageSize;
    d.ArraySize = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.MipLevels = 1;
    d.SampleCount = 1;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.ImmediateContextMask = 1;
    const std::unique_ptr<uint8_t[]> zeros(new uint8_t[kPageBytes]());
    TextureSubResData sub;
    sub.pData = zeros.get();
    sub.Stride = GlyphMaskPages::kRowBytes;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    RefCntAutoPtr<ITexture> texture;
    device->CreateTexture(d, &data, &texture);
    return texture;
}

}  // namespace

ITexture* CreatePage(uint32_t page) {
    State& s = S();
    if (page == 0) return nullptr;
    if (s.table.size() < page) s.table.resize(page);
    RefCntAutoPtr<ITexture>& slot = s.table[page - 1];
    if (!slot) slot = MakePageTexture();
    return slot.RawPtr();
}

ITextureView* PageView(uint32_t page) {
    State& s = S();
    if (page == 0 || page > s.table.size() || !s.table[page - 1]) return nullptr;
    return s.table[page - 1]->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
}

uint64_t ReleaseIdle() {
    State& s = S();
    const GlyphMaskSource src = Source();
    uint64_t released = 0;
    for (size_t i = 0; i < s.table.size(); ++i) {
        if (!s.table[i] || src.InUse(uint32_t(i + 1))) continue;
        s.table[i].Release();
        released += kPageBytes;
    }
    // Bands held back for a page the store has since given up are stale.
    std::erase_if(s.pending, [&](const GlyphMaskUpload& u) { return !src.InUse(u.page); });
    return released;
}

void Upload() {
    State& s = S();
    ReleaseIdle();
    const GlyphMaskSource src = Source();
    std::vector<GlyphMaskUpload> fresh;
    src.TakeUploads(fresh);
    // Held-back bands go first, so a later band of the same rows still wins.
    for (GlyphMaskUpload& u : fresh) s.pending.push_back(std::move(u));
    IDeviceContext* context = ImmediateContext();
    std::vector<GlyphMaskUpload> kept;
    for (GlyphMaskUpload& u : s.pending) {
        const uint32_t end = uint32_t(u.y) + u.rows;
        if (u.page == 0 || u.rows == 0 || end > GlyphMaskPages::kPageSize ||
            u.texels.size() != size_t(u.rows) * GlyphMaskPages::kRowBytes)
            continue;  // a malformed band has nothing sound to write
        ITexture* texture = context ? CreatePage(u.page) : nullptr;
        if (!texture) {
            kept.push_back(std::move(u));
            continue;
        }
        Box box;
        box.MinX = 0;
        box.MaxX = GlyphMaskPages::kPageSize;
        box.MinY = u.y;
        box.MaxY = end;
        box.MinZ = 0;
        box.MaxZ = 1;
        TextureSubResData sub;
        sub.pData = u.texels.data();
        sub.Stride = GlyphMaskPages::kRowBytes;
        sub.DepthStride = 0;
        context->UpdateTexture(texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                               RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    s.pending.swap(kept);
}

uint64_t Trim() {
    Source().Trim();
    return ReleaseIdle();
}

void ReleaseAll() {
    State& s = S();
    s.table.clear();
    s.pending.clear();
    Source().Reset();
}

uint32_t SlotCount() { return uint32_t(S().table.size()); }

bool HasPage(uint32_t page) {
    const State& s = S();
    return page >= 1 && page <= s.table.size() && bool(s.table[page - 1]);
}

uint32_t PendingCount() { return uint32_t(S().pending.size()); }

void InstallServices() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    EngineServices& services = MutableEngineServices();
    services.releaseGlyphMaskPages = [] { return Trim(); };
    Slot<void()> previous = services.releaseSceneRendererGpu;
    services.releaseSceneRendererGpu = [previous] {
        ReleaseAll();
        if (previous) previous();
    };
}

void SetSourceForTesting(const GlyphMaskSource& source) { S().source = source; }

void FailCreationsForTesting(uint32_t count) { S().failCreations = count; }

}  // namespace Oskeldar::Quorvane::Ui::UiGlyphMaskPages
