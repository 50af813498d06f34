#pragma once
// The full-screen passes of the post chain and of the frame buffers' depth copy: each
// checks its inputs, picks its pipeline, writes its constants, binds its target and inputs
// and draws one triangle. Each returns false and records nothing when an argument, its
// pipeline, binding or constant buffer is missing. Main thread (the immediate context).
#include "graphics/RenderObjects.h"

#include <cstdint>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {

bool ResolveMsaaDepth(IDeviceContext* ctx, ITextureView* srcDepthMS, ITextureView* dstDsv, uint32_t w, uint32_t h);
bool RunPostPassthrough(IDeviceContext* ctx, ITextureView* src, ITextureView* dstRtv, uint32_t w, uint32_t h);
// params: 16 bytes into "PostParams CB"; variant 0 PostTonemap, 1 PostTonemapToBackbuffer.
// plain (variant 1 only): the caller's params ask for no operator, no grade and an exposure
// scale of 1, so the pass without them draws the same bytes. Its pipeline is made with the
// later post passes (after the first frame, PipelineStateCache.h), or at its first use when
// none are waiting; the general pipeline stands in until then and when it does not build.
bool RunPostTonemap(IDeviceContext* ctx, ITextureView* src, ITextureView* gradeLut, ITextureView* dstRtv, uint32_t w,
                    uint32_t h, uint32_t variant, const void* params, bool plain = false);
// Makes the plain output pipeline once (later calls do nothing); any thread that owns it.
void BuildPlainOutput();
// Plain output pipelines made since the last release (0 or 1), the passes drawn with one,
// and the release. A UNORM target is drawn through an sRGB twin of its size and format
// (made once per size) and copied into; the twins made and the copies since the release.
uint32_t PlainOutputBuilds();
uint32_t PlainOutputDraws();
uint32_t PlainOutputStagings();
uint32_t PlainOutputCopies();
void ReleasePlainOutput();
// params: 32 bytes into "SsaoParams CB"; variant 0 full, 1 half resolution.
bool RunSsaoApply(IDeviceContext* ctx, ITextureView* srcColor, ITextureView* aoTex, ITextureView* sceneDepth,
                  uint32_t variant, ITextureView* dstRtv, uint32_t w, uint32_t h, const void* params);
bool RunSmaaEdges(IDeviceContext* ctx, ITextureView* colorTex, ITextureView* dstRtv, uint32_t w, uint32_t h);
bool RunSmaaBlendWeights(IDeviceContext* ctx, ITextureView* edgesTex, ITextureView* dstRtv, uint32_t w, uint32_t h);
bool RunSmaaNeighborhoodBlend(IDeviceContext* ctx, ITextureView* colorTex, ITextureView* blendTex, ITextureView* dstRtv,
                              uint32_t w, uint32_t h);
bool RunCmaa2Resolve(IDeviceContext* ctx, ITextureView* aaColor, ITextureView* srcColor, ITextureView* dstRtv, uint32_t w,
                     uint32_t h);

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache
