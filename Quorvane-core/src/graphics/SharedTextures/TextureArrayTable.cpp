/*
 * Copies textures of equal shape into the layers of shared array textures, so that a bucket and
 * layer id can stand for a texture. Place finds or creates the bucket, reserves a layer and marks
 * it dirty, without touching the GPU. Flush later creates the arrays and copies the dirty layers
 * on the immediate context, then raises the revision and calls the listener. An id is given out
 * only for an uploaded layer, so callers ask again after a Flush. Forget and Refresh keep the
 * bookkeeping in step when a texture goes away or changes.
 */
#include "graphics/SharedTextures/TextureArrayTable.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/SlotTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Graphics {

// One array texture and its bookkeeping for one shape. sources, dirty and uploaded are indexed by
// layer and grown together by EnsureLayer. Layer 0 is never assigned, because SlotTable reserves
// it.
struct TextureArrayBucket {
    uint32_t width = 0, height = 0, format = 0, mipLevels = 0, bytesPerTexel = 4;
    SlotTable layers{TextureArrayTable::kMaxLayers};
    // Layers the array texture is created with. It grows as needed, while the capacity inside
    // layers is the fixed ceiling.
    uint32_t layerCapacity = 0;
    RefCntAutoPtr<ITexture> arrayTexture;
    RefCntAutoPtr<ITextureView> arrayView;
    std::vector<RefCntAutoPtr<ITexture>> sources;
    // The source still has to be copied. Independent of uploaded: a refreshed layer can be both,
    // and then shows its old pixels until the next Flush.
    std::vector<uint8_t> dirty;
    // The current array texture holds this layer's pixels; IsLayerReady reads it.
    std::vector<uint8_t> uploaded;
    uint8_t needsRecreate = 0;
    // Highest layer ever used plus one; freeing a layer does not lower it.
    uint32_t usedLayers = 0;
    uint32_t retryCount = 0;

    void EnsureLayer(uint32_t layer) {
        if (layer < sources.size()) return;
        sources.resize(size_t(layer) + 1);
        dirty.resize(size_t(layer) + 1, 0);
        uploaded.resize(size_t(layer) + 1, 0);
    }
    ArrayShape Shape() const { return {width, height, format, mipLevels, bytesPerTexel}; }
    // bytesPerTexel is left out because it is derived from the format.
    bool Matches(const ArrayShape& s) const {
        return width == s.width && height == s.height && format == s.format && mipLevels == s.mipLevels;
    }
};

struct TextureArrayTable::State {
    std::vector<TextureArrayBucket> buckets;
    std::unordered_map<const Texture*, uint32_t> bucketOf;
    std::atomic<uint32_t> revision{1};
    uint32_t fallbackReported = 0;
    uint32_t compressedReported = 0;
    uint8_t enabled = 0;
    // -1 until a device has been seen, then 1.
    std::atomic<int32_t> available{-1};
    // Views of replaced arrays, kept alive until TakeRetired passes them on.
    std::vector<RefCntAutoPtr<ITextureView>> retired;
    // References behind the raw pointers the last TakeRetired returned.
    std::vector<RefCntAutoPtr<ITextureView>> handedOut;
    ArrayListener material;
};

namespace {
// Bucket 2, layer 5 gives 0x20005. Assigned layers start at 1, so an id is never 0, even in bucket
// 0, and 0 can mean "none".
uint32_t Id(uint32_t bucket, uint32_t layer) { return bucket << 16 | layer; }
}  // namespace

TextureArrayTable::TextureArrayTable() : s_(std::make_unique<State>()) {}
TextureArrayTable::~TextureArrayTable() = default;

TextureArrayTable& TextureArrayTable::Instance() {
    static TextureArrayTable table;
    return table;
}

bool TextureArrayTable::IsAvailable() {
    if (s_->available.load(std::memory_order_relaxed) == 1) return true;
    // Only a positive answer is stored; without a device the next call asks again.
    if (!RenderDevice()) return false;
    s_->available.store(1, std::memory_order_relaxed);
    return true;
}

bool TextureArrayTable::IsActive() { return Instance().IsAvailable() && ArrayRouteAllowed(); }
bool TextureArrayTable::IsEnabled() { return IsAvailable(); }
int32_t TextureArrayTable::EnableState() const { return s_->available.load(std::memory_order_relaxed); }
uint32_t TextureArrayTable::Revision() const { return s_->revision.load(); }
uint32_t TextureArrayTable::BucketCount() const { return uint32_t(s_->buckets.size()); }
uint32_t TextureArrayTable::LayerCapacity(uint32_t b) const {
    return b < s_->buckets.size() ? s_->buckets[b].layerCapacity : 0;
}
uint32_t TextureArrayTable::LayerCount(uint32_t b) const {
    return b < s_->buckets.size() ? s_->buckets[b].layers.Allocated() : 0;
}
// Layers stay assigned, but their sources are dropped too, so a layer has nothing to copy from
// until Refresh stores a source again. needsRecreate makes the next enabled Flush build new
// arrays.
void TextureArrayTable::ReleaseGpu() {
    for (TextureArrayBucket& k : s_->buckets) {
        k.arrayTexture.Release();
        k.arrayView.Release();
        for (auto& src : k.sources) src.Release();
        for (auto& u : k.uploaded) u = 0;
        for (auto& d : k.dirty) d = 0;
        k.needsRecreate = 1;
    }
    s_->retired.clear();
    s_->handedOut.clear();
}

void TextureArrayTable::SetListener(const ArrayListener& material) { s_->material = material; }

ITextureView* TextureArrayTable::ArrayView(uint32_t b) const {
    return b < s_->buckets.size() ? s_->buckets[b].arrayView.RawPtr() : nullptr;
}

bool TextureArrayTable::IsLayerReady(uint32_t b, uint32_t layer) const {
    if (b >= s_->buckets.size()) return false;
    const TextureArrayBucket& k = s_->buckets[b];
    return layer < k.uploaded.size() && k.uploaded[layer] != 0;
}

// Sums the mip chain of one layer, then multiplies. 256x256 at 4 bytes with 2 mips is 262144 +
// 65536 = 327680 bytes a layer. Each side is held at 1 or more, so 8x2 at mip 2 counts as 2x1, and
// the 64-bit factor keeps the product from wrapping.
uint64_t TextureArrayTable::BucketBytes(const ArrayShape& s, uint32_t layers) {
    uint64_t slice = 0;
    for (uint32_t m = 0; m < s.mipLevels; ++m)
        slice += uint64_t(std::max(s.width >> m, 1u)) * std::max(s.height >> m, 1u) * s.bytesPerTexel;
    return slice * layers;
}

void TextureArrayTable::LogFallback(const char* reason) {
    // One warning per State, whichever reason comes first.
    if (s_->fallbackReported) return;
    s_->fallbackReported = 1;
    LogLine::BeginWarn() << "[TextureArrayTable] " << reason
                         << " -- affected materials keep their per-material texture bind (correct pixels, no set-pass "
                            "collapse). Raise the bucket/layer ceiling or the byte budget, or normalize texture sizes.";
}

// Returns true when the texture CAN be bucketed and shape has been filled in; false means
// compressed, without a view or texture, or with a zero dimension or mip count.
bool TextureArrayTable::RefuseCompressed(Texture* texture, ArrayShape& shape) {
    ITextureView* view = texture ? texture->view : nullptr;
    ITexture* tex = view ? view->GetTexture() : nullptr;
    if (!tex) return false;
    const TextureDesc& d = tex->GetDesc();
    const TextureFormatAttribs& fa = GetTextureFormatAttribs(d.Format);
    if (fa.ComponentType == COMPONENT_TYPE_COMPRESSED) {
        if (!s_->compressedReported) {
            s_->compressedReported = 1;
            LogLine::BeginWarn()
                << "[TextureArrayTable] a block-compressed texture cannot be bucketed yet -- the byte budget and the "
                   "layer copy both assume an uncompressed layout. It keeps its per-material texture bind (correct "
                   "pixels, no set-pass collapse); supporting it needs block-aware bytes AND block-aware mip "
                   "dimensions.";
        }
        return false;
    }
    shape.width = d.Width;
    shape.height = d.Height;
    shape.format = uint32_t(d.Format);
    shape.mipLevels = d.MipLevels;
    const uint32_t bpt = uint32_t(fa.ComponentSize) * fa.NumComponents;
    shape.bytesPerTexel = bpt ? bpt : 4;
    return shape.width && shape.height && shape.mipLevels;
}

// Raises only the planned capacity and marks the bucket; Flush creates the larger texture. On
// false nothing has changed, so the caller can simply give its layer back.
bool TextureArrayTable::GrowBucket(uint32_t b, uint32_t layer) {
    TextureArrayBucket& k = s_->buckets[b];
    const uint32_t need = std::max(k.usedLayers, layer + 1);
    if (k.layerCapacity >= need) return true;
    // Starts at 4 and grows by half: 4, 6, 9, 13. Each growth means a new texture and a full
    // recopy, so spare layers keep that rare.
    uint32_t n = k.layerCapacity < 4 ? 4 : k.layerCapacity + k.layerCapacity / 2;
    while (n < need) n = n + n / 2 + 1;
    n = std::min(n, kMaxLayers);
    // Reached when the clamp to kMaxLayers leaves too few layers.
    if (n < need) return false;
    uint64_t total = 0;
    // The budget covers all buckets together: this one at its proposed size, the others at their
    // present one.
    for (size_t i = 0; i < s_->buckets.size(); ++i)
        total += BucketBytes(s_->buckets[i].Shape(), i == b ? n : s_->buckets[i].layerCapacity);
    if (total > kByteBudget) {
        LogFallback("growing a shape bucket would exceed the 256 MB array-texture budget");
        return false;
    }
    k.layerCapacity = n;
    k.needsRecreate = 1;
    return true;
}

uint32_t TextureArrayTable::Place(Texture* texture) {
    static const bool forgetAtTeardown =
        (PipelineStateCache::AddTextureHolderRelease([] { Instance().ForgetTextures(); }), true);
    (void)forgetAtTeardown;
    State& s = *s_;
    if (!texture || !IsAvailable() || SelectedTextureRoute() == TextureRouteKind::PerMaterial) return 0;
    auto found = s.bucketOf.find(texture);
    if (found != s.bucketOf.end()) {
        const uint32_t b = found->second;
        // A texture that already has a layer is not placed twice; it gets 0 while the upload is
        // pending.
        if (const uint32_t layer = s.buckets[b].layers.Find(texture))
            return IsLayerReady(b, layer) ? Id(b, layer) : 0;
    }
    ArrayShape shape;
    if (!RefuseCompressed(texture, shape)) return 0;
    uint32_t b = 0;
    while (b < s.buckets.size() && !s.buckets[b].Matches(shape)) ++b;
    const bool created = b == s.buckets.size();
    if (created) {
        if (s.buckets.size() >= kMaxBuckets) {
            LogFallback("all 16 shape buckets are in use and this texture's width/height/format/mips matches none");
            return 0;
        }
        s.buckets.emplace_back();
        TextureArrayBucket& k = s.buckets.back();
        k.width = shape.width;
        k.height = shape.height;
        k.format = shape.format;
        k.mipLevels = shape.mipLevels;
        k.bytesPerTexel = shape.bytesPerTexel;
    }
    // Taken only after emplace_back, which may move the buckets and would leave an earlier
    // reference dangling.
    TextureArrayBucket& k = s.buckets[b];
    const uint32_t layer = k.layers.Allocate(texture);
    if (!layer) {
        LogFallback("a shape bucket hit its 128-layer ceiling");
        // A bucket made for this texture is dropped again, so a failure does not use up one of the
        // limited buckets. It is the last one, so no other index shifts.
        if (created) s.buckets.pop_back();
        return 0;
    }
    if (!GrowBucket(b, layer)) {
        k.layers.Release(texture);
        if (created) s.buckets.pop_back();
        return 0;
    }
    k.usedLayers = std::max(k.usedLayers, layer + 1);
    s.bucketOf[texture] = b;
    k.EnsureLayer(layer);
    // Holds a reference, so the source outlives the wait until Flush and can be recopied when the
    // array is rebuilt.
    k.sources[layer] = RefCntAutoPtr<ITexture>(texture->texture);
    k.dirty[layer] = 1;
    s.revision.fetch_add(1);
    // A layer just taken is not uploaded yet, so the first call yields 0 and the id comes after a
    // Flush.
    return IsLayerReady(b, layer) ? Id(b, layer) : 0;
}

bool TextureArrayTable::CreateBucket(uint32_t b, bool report) {
    IRenderDevice* device = RenderDevice();
    if (!device) return false;
    TextureArrayBucket& k = s_->buckets[b];
    TextureDesc d;
    d.Name = "TextureArrayTable bucket";
    d.Type = RESOURCE_DIM_TEX_2D_ARRAY;
    d.Width = k.width;
    d.Height = k.height;
    d.ArraySize = k.layerCapacity;
    d.Format = TEXTURE_FORMAT(k.format);
    d.MipLevels = k.mipLevels;
    d.SampleCount = 1;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.ImmediateContextMask = 1;
    RefCntAutoPtr<ITexture> created;
    // No initial data: the layers are filled by copies in Flush.
    device->CreateTexture(d, nullptr, &created);
    // The new texture is still a local here, so on failure the bucket keeps its old array and
    // view.
    if (!created) {
        if (report)
            LogLine::BeginError() << "[TextureArrayTable] CreateTexture failed for a " << k.width << "x" << k.height
                                  << " x" << k.layerCapacity << " array";
        return false;
    }
    // Bindings may still use the old view, so it is parked instead of released.
    if (k.arrayView) s_->retired.push_back(k.arrayView);
    k.arrayTexture = created;
    k.arrayView = RefCntAutoPtr<ITextureView>(created->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    // The new array starts without content: no layer is ready, and each one with a source must be
    // copied again.
    for (size_t i = 0; i < k.sources.size(); ++i) {
        k.uploaded[i] = 0;
        if (k.sources[i]) k.dirty[i] = 1;
    }
    return bool(k.arrayView);
}

// Does nothing until SetEnabled(true).
void TextureArrayTable::Flush() {
    State& s = *s_;
    if (!s.enabled || s.buckets.empty()) return;
    IDeviceContext* ctx = ImmediateContext();
    bool copied = false;
    for (uint32_t b = 0; b < s.buckets.size(); ++b) {
        TextureArrayBucket& k = s.buckets[b];
        if (k.needsRecreate) {
            k.needsRecreate = 0;
            // Only the first failure in a row is logged. The mark is set again below, so each
            // later Flush retries, and this bucket is skipped while the others go on.
            if (!CreateBucket(b, k.retryCount == 0)) {
                ++k.retryCount;
                k.needsRecreate = 1;
                continue;
            }
            k.retryCount = 0;
        }
        for (uint32_t layer = 0; layer < k.sources.size(); ++layer) {
            // A layer skipped for lack of a context or array keeps its dirty mark and waits for
            // the next Flush.
            if (!k.dirty[layer] || !ctx || !k.arrayTexture || !k.sources[layer]) continue;
            // CopyTexture moves one mip of one slice per call, so the whole chain is walked before
            // the layer counts as uploaded.
            for (uint32_t m = 0; m < k.mipLevels; ++m) {
                CopyTextureAttribs c;
                c.pSrcTexture = k.sources[layer];
                c.SrcMipLevel = m;
                c.SrcSlice = 0;
                c.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
                c.pDstTexture = k.arrayTexture;
                c.DstMipLevel = m;
                c.DstSlice = layer;
                c.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
                ctx->CopyTexture(c);
            }
            k.dirty[layer] = 0;
            k.uploaded[layer] = 1;
            copied = true;
        }
    }
    // Announced once, after all buckets, so the listener finds every layer of this pass ready.
    if (copied) {
        s.revision.fetch_add(1);
        if (s.material.refreshLayers) s.material.refreshLayers();
    }
}

void TextureArrayTable::SetEnabled(bool enabled) {
    State& s = *s_;
    if (uint8_t(enabled) == s.enabled) return;
    s.enabled = enabled ? 1 : 0;
    // Disabling only stops Flush; uploaded layers stay ready. Enabling rebuilds every array and
    // recopies every layer that has a source.
    if (!enabled) return;
    for (TextureArrayBucket& k : s.buckets) {
        k.needsRecreate = 1;
        for (size_t i = 0; i < k.sources.size(); ++i)
            if (k.sources[i]) k.dirty[i] = 1;
    }
}

// Frees the layer but never the bucket, because ids contain bucket indexes. The listener is called
// last, when the layer is already free.
void TextureArrayTable::Forget(Texture* texture) {
    State& s = *s_;
    if (!texture) return;
    auto it = s.bucketOf.find(texture);
    if (it == s.bucketOf.end()) return;
    const uint32_t b = it->second;
    TextureArrayBucket& k = s.buckets[b];
    const uint32_t layer = k.layers.Release(texture);
    s.bucketOf.erase(it);
    if (!layer) return;
    k.EnsureLayer(layer);
    k.sources[layer].Release();
    k.dirty[layer] = 0;
    k.uploaded[layer] = 0;
    s.revision.fetch_add(1);
    if (s.material.layerFreed) s.material.layerFreed(Id(b, layer));
}

void TextureArrayTable::Refresh(Texture* texture) {
    State& s = *s_;
    if (!texture) return;
    auto it = s.bucketOf.find(texture);
    if (it != s.bucketOf.end()) {
        const uint32_t b = it->second;
        ArrayShape shape;
        const bool probed = RefuseCompressed(texture, shape);
        TextureArrayBucket& k = s.buckets[b];
        // With an unchanged shape the texture keeps its layer and id.
        if (!probed || k.Matches(shape)) {
            if (const uint32_t layer = k.layers.Find(texture)) {
                k.EnsureLayer(layer);
                k.sources[layer] = RefCntAutoPtr<ITexture>(texture->texture);
                // uploaded is left as it is, so the id remains valid while the new pixels wait for
                // Flush.
                k.dirty[layer] = 1;
            }
            s.revision.fetch_add(1);
            return;
        }
        // Another shape needs another bucket: a texture going from 256x256 to 512x512 gives up its
        // layer here and is placed anew below.
        Forget(texture);
    }
    if (Place(texture) && s.material.refreshLayers) s.material.refreshLayers();
}

uint32_t TextureArrayTable::TakeRetired(ITextureView** out, uint32_t maximum) {
    State& s = *s_;
    // Ends the life of the views handed out by the previous call, even when out is null, so
    // callers must be done with those pointers by then.
    s.handedOut.clear();
    if (!out || maximum == 0) return 0;
    const uint32_t n = std::min<uint32_t>(maximum, uint32_t(s.retired.size()));
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = s.retired[i];
        s.handedOut.push_back(s.retired[i]);
    }
    // Oldest first: with 5 retired and a maximum of 2, two are returned and three wait for later
    // calls.
    s.retired.erase(s.retired.begin(), s.retired.begin() + n);
    return n;
}

void TextureArrayTable::ForgetTextures() {
    const ArrayListener m = s_->material;
    const int32_t decided = s_->available.load();
    const uint32_t revision = s_->revision.load();
    // Releases all textures and views with the old State. enabled falls back to 0 as well, so
    // Flush is idle until SetEnabled(true) is called again.
    s_ = std::make_unique<State>();
    s_->material = m;
    s_->available.store(decided);  // nothing sets the decision back
    s_->revision.store(revision + 1);  // what readers keyed on the old revision is stale
}

namespace Detail {
void ResetTextureArrayTableForTesting() { TextureArrayTable::Instance().ForgetTextures(); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
