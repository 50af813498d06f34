#pragma once
// Shape buckets: textures of one width, height, format and mip count are copied into the
// layers of one 2D array texture, so draws with different textures share one binding on
// devices or routes without the bindless table. A placed texture is named by
// (bucket << 16) | layer; 0 means not in an array (layer 0 is never used). A texture that
// does not fit keeps its per-material binding. No lock: placement runs where the material
// registry and textures run, Flush on the thread of the immediate context; revisions are
// atomic so other threads can compare them.
#include <cstdint>
#include <memory>

namespace Oskeldar::Quorvane::Graphics {

struct Texture;
class ITextureView;
struct TextureArrayBucket;

// Who is told of layer changes: the material registry.
struct ArrayListener {
    void (*layerFreed)(uint32_t arrayId) = nullptr;
    void (*refreshLayers)() = nullptr;
};

struct ArrayShape {
    uint32_t width = 0, height = 0, format = 0, mipLevels = 0, bytesPerTexel = 4;
};

class TextureArrayTable {
public:
    static constexpr uint32_t kMaxBuckets = 16;
    static constexpr uint32_t kMaxLayers = 128;
    static constexpr uint64_t kByteBudget = 268435456;

    static TextureArrayTable& Instance();

    bool IsAvailable();
    // The texture-array route may be taken: the table is enabled and the route allows it.
    static bool IsActive();
    bool IsEnabled();
    int32_t EnableState() const;

    uint32_t Place(Texture* texture);
    void Forget(Texture* texture);
    void Refresh(Texture* texture);
    void Flush();
    void SetEnabled(bool enabled);
    uint32_t Revision() const;
    ITextureView* ArrayView(uint32_t bucket) const;
    bool IsLayerReady(uint32_t bucket, uint32_t layer) const;
    uint32_t TakeRetired(ITextureView** out, uint32_t maximum);

    bool GrowBucket(uint32_t bucket, uint32_t layer);
    bool CreateBucket(uint32_t bucket, bool reportFailure);
    // The shape probe: false for a missing view or texture, a block-compressed format
    // (warned once) or an empty shape.
    bool RefuseCompressed(Texture* texture, ArrayShape& shape);
    void LogFallback(const char* reason);

    uint32_t BucketCount() const;
    uint32_t LayerCapacity(uint32_t bucket) const;
    // Textures holding a layer of the bucket.
    uint32_t LayerCount(uint32_t bucket) const;
    // Bytes of `layers` slices of a shape, every mip level counted.
    static uint64_t BucketBytes(const ArrayShape& shape, uint32_t layers);

    // Drops every device reference before the device goes; placements stay, but no layer is
    // ready until the arrays are made and filled again.
    void ReleaseGpu();
    // Back to the state of first use, the listener and the enable decision kept: the
    // textures placed are gone with the device. Run by the device's teardown.
    void ForgetTextures();

    void SetListener(const ArrayListener& material);

    ~TextureArrayTable();

private:
    TextureArrayTable();
    struct State;
    std::unique_ptr<State> s_;
};

namespace Detail {
// Back to the state of first use (references released; the listener and the enable
// decision kept).
void ResetTextureArrayTableForTesting();
}

}  // namespace Oskeldar::Quorvane::Graphics
