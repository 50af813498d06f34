#pragma once
// The render targets one view of the scene draws into before it is composed onto the swap
// chain: the (possibly multisampled) scene colour and its resolve, the display-space
// output, depth with its views and a sampleable depth copy; and the post-processing
// working sets (anti-aliasing, SSAO, scratch copies) made on demand at the frame size and
// kept while the size and shape stay the same. Every live frame buffer is in a
// process-wide registry so an MSAA switch can recreate them. Main thread only.
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

struct AaWorkingSetDesc {
    uint8_t needWorkingColor = 0;
    uint8_t needEdges = 0;
    uint8_t needBlendWeights = 0;
    uint8_t needBlendItemHeads = 0;
    uint8_t needCmaaBuffers = 0;
    bool operator==(const AaWorkingSetDesc&) const = default;
};

struct SsaoWorkingSetDesc {
    uint8_t enabled = 0;
    uint8_t needScratch = 0;
    uint8_t needWorkingDepth = 0;
    int32_t aoTermCount = 0;  // at most 2 are made
    bool operator==(const SsaoWorkingSetDesc&) const = default;
};

// Bytes of all mips of a texture (array slices and samples not counted).
uint64_t TextureByteSize(const TextureDesc& desc);

// Process-wide byte counters of the working sets and the post chain.
uint64_t PostProcessingGpuBytes();
uint64_t SsaoGpuBytes();
uint64_t AaGpuBytes();
// The post chain's look-up tables count into the all-post counter.
void AddPostProcessingGpuBytes(int64_t delta);

class FrameBuffer {
public:
    FrameBuffer();
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    static const std::vector<FrameBuffer*>& Registry();
    // The live frame buffer a stored handle names, or null. Handles are serial numbers,
    // never addresses, so a row value written from outside cannot reach memory; 0 and a
    // released frame buffer's handle name none.
    static FrameBuffer* FromHandle(uint64_t handle);
    uint64_t Handle() const { return handle_; }
    // The camera queries' resolver: the frame buffer a camera row names, ready once it has
    // a scene colour.
    static void* ResolveCameraHandle(uint64_t handle, bool* ready);

    // sampleCount 0 follows the engine-wide count; any other value pins this frame buffer.
    void Create(uint32_t width, uint32_t height, uint32_t sampleCount, bool withScene);
    bool RecreateIfStale();
    void Release();

    void BindSceneTargets();
    void BindSceneTargetsReadOnlyDepth();
    void BindSceneTargetsForUi();
    // The colour is sRGB; the scene colour is cleared to its linear value.
    void Clear(const float srgb[3]);
    bool ClearOncePerFrame(const float srgb[3]);
    bool ResolveScene(IDeviceContext* context);
    void CopySceneDepth();

    bool EnsureAaWorkingSet(uint32_t width, uint32_t height, const AaWorkingSetDesc& desc);
    bool EnsureSsaoWorkingSet(uint32_t depthWidth, uint32_t depthHeight, uint32_t aoWidth, uint32_t aoHeight,
                              const SsaoWorkingSetDesc& desc);
    bool EnsureOutputScratch(IDeviceContext* context);
    bool EnsurePostScratch(IDeviceContext* context);
    bool CopyColorToScratch(IDeviceContext* context);
    bool CopySceneColorToPostScratch(IDeviceContext* context);
    void ReleaseAaWorkingSet();
    void ReleaseSsaoWorkingSet();

    uint64_t lastClearedFrame = 0;
    int32_t created = 0;
    uint32_t width = 0, height = 0;
    int32_t requestedSamples = 0;
    RefCntAutoPtr<ITexture> sceneColor;
    RefCntAutoPtr<ITextureView> sceneColorRtv, sceneColorSrv;
    RefCntAutoPtr<ITexture> output;
    RefCntAutoPtr<ITextureView> outputRtv, outputSrv;
    RefCntAutoPtr<ITexture> extraTarget;
    RefCntAutoPtr<ITextureView> extraTargetRtv;
    RefCntAutoPtr<ITexture> depth;
    RefCntAutoPtr<ITextureView> depthDsv, depthDsvReadOnly, depthSrv;
    RefCntAutoPtr<ITexture> sceneDepthCopy;
    RefCntAutoPtr<ITextureView> sceneDepthCopySrv, sceneDepthCopyDsv;
    RefCntAutoPtr<ITexture> postScratch;
    RefCntAutoPtr<ITextureView> postScratchSrv;
    RefCntAutoPtr<ITexture> outputScratch;
    RefCntAutoPtr<ITextureView> outputScratchSrv;
    RefCntAutoPtr<ITexture> sceneColorResolve;
    RefCntAutoPtr<ITextureView> sceneColorResolveRtv, sceneColorResolveSrv;
    int32_t samples = 0;
    uint64_t gpuBytes = 0;
    uint64_t postScratchBytes = 0, outputScratchBytes = 0;

    // SSAO working set.
    RefCntAutoPtr<ITexture> ssaoWorkingDepth;
    RefCntAutoPtr<ITextureView> ssaoWorkingDepthMipUavs[5];
    RefCntAutoPtr<ITextureView> ssaoWorkingDepthSrv, ssaoWorkingDepthMip0Srv;
    RefCntAutoPtr<ITexture> ssaoAoTerm[2];
    RefCntAutoPtr<ITextureView> ssaoAoTermUav[2], ssaoAoTermSrv[2];
    RefCntAutoPtr<ITexture> ssaoScratch;
    RefCntAutoPtr<ITextureView> ssaoScratchUav, ssaoScratchSrv;
    RefCntAutoPtr<ITexture> ssaoFinal;
    RefCntAutoPtr<ITextureView> ssaoFinalUav, ssaoFinalSrv;
    SsaoWorkingSetDesc ssaoDesc;
    uint32_t ssaoAoWidth = 0, ssaoAoHeight = 0, ssaoDepthWidth = 0, ssaoDepthHeight = 0;
    uint64_t ssaoBytes = 0;

    // Anti-aliasing working set.
    RefCntAutoPtr<ITexture> aaWorkingColor;
    RefCntAutoPtr<ITextureView> aaWorkingColorUav, aaWorkingColorSrv;
    RefCntAutoPtr<ITexture> aaEdges;
    RefCntAutoPtr<ITextureView> aaEdgesUav, aaEdgesRtv, aaEdgesSrv;
    RefCntAutoPtr<ITexture> aaBlendWeights;
    RefCntAutoPtr<ITextureView> aaBlendWeightsRtv, aaBlendWeightsSrv;
    RefCntAutoPtr<ITexture> aaBlendItemHeads;
    RefCntAutoPtr<ITextureView> aaBlendItemHeadsUav;
    RefCntAutoPtr<IBuffer> aaShapeCandidates, aaBlendItemList, aaBlendLocationList, aaControlBuffer, aaIndirectArgs;
    AaWorkingSetDesc aaDesc;
    uint32_t aaWidth = 0, aaHeight = 0;
    uint64_t aaBytes = 0;

private:
    uint64_t handle_ = 0;
    void ReleaseScratch();
};

}  // namespace Oskeldar::Quorvane::Graphics
