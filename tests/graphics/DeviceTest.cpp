// The render device on lavapipe: creation on its own thread with one deferred context per
// job worker, clears, buffers, fences, deferred command lists, read-back, screenshots,
// queries, the GPU profiler and refusals of bad descriptions.
#include "GraphicsTestSupport.h"

#include "graphics/DebugMessages.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/OffscreenSwapChain.h"
#include "graphics/TextureRoute.h"
#include "graphics/Vk/VkLoader.h"
#include "graphics/Vk/VkObjects.h"
#include "Jobs/JobScheduler.h"

#include <stb/stb_image.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using QvGfxTest::LogHas;

namespace {

RefCntAutoPtr<ITexture> MakeTexture(uint32_t w, uint32_t h, TEXTURE_FORMAT f, BIND_FLAGS bind, uint32_t samples = 1,
                                    const TextureData* data = nullptr) {
    TextureDesc d;
    d.Name = "test texture";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = w;
    d.Height = h;
    d.Format = f;
    d.BindFlags = bind;
    d.SampleCount = samples;
    RefCntAutoPtr<ITexture> t;
    RenderDevice()->CreateTexture(d, data, &t);
    return t;
}

RefCntAutoPtr<IBuffer> MakeBuffer(uint64_t size, USAGE usage, CPU_ACCESS_FLAGS cpu, const void* init = nullptr) {
    BufferDesc d;
    d.Name = "test buffer";
    d.Size = size;
    d.Usage = usage;
    d.CPUAccessFlags = cpu;
    d.BindFlags = usage == USAGE_DYNAMIC ? BIND_UNIFORM_BUFFER : BIND_NONE;
    BufferData bd{init, size};
    RefCntAutoPtr<IBuffer> b;
    RenderDevice()->CreateBuffer(d, init ? &bd : nullptr, &b);
    return b;
}

std::vector<uint8_t> ReadBufferBack(IBuffer* src, uint64_t size) {
    auto staging = MakeBuffer(size, USAGE_STAGING, CPU_ACCESS_READ);
    ImmediateContext()->CopyBuffer(src, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging, 0, size,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
    void* p = nullptr;
    ImmediateContext()->MapBuffer(staging, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
    std::vector<uint8_t> out(size);
    if (p) std::memcpy(out.data(), p, size);
    ImmediateContext()->UnmapBuffer(staging, MAP_READ);
    return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

void ExpectAllTexels(const std::vector<uint8_t>& bytes, const uint8_t expected[4], int tolerance) {
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(bytes.size() % 4, 0u);
    size_t bad = 0;
    for (size_t i = 0; i < bytes.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(bytes[i + c]) - int(expected[c])) > tolerance) ++bad;
    EXPECT_EQ(bad, 0u) << "first texel " << int(bytes[0]) << "," << int(bytes[1]) << "," << int(bytes[2]) << ","
                       << int(bytes[3]);
}

// Expected 8-bit value of a UNORM clear, computed here: round(c * 255).
uint8_t Unorm8(float c) { return uint8_t(std::lround(c * 255.0f)); }

class GpuTest : public QvGfxTest::ScratchDirTest {
public:
    static void SetUpTestSuite() {
        JobScheduler::Init(3);
        SetRenderProfile(0);
        GraphicsDevice::BeginCreatingDevice();
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        JoinDeviceTask();
    }
    static void TearDownTestSuite() {
        GpuProfiler::Reset();
        GraphicsDevice::Shutdown();
        JobScheduler::Shutdown();
    }
    void SetUp() override {
        QvGfxTest::ScratchDirTest::SetUp();
        ASSERT_NE(RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
    }
};

TEST_F(GpuTest, DeviceHasOneDeferredContextPerWorkerAndAnOffscreenSwapChain) {
    EXPECT_EQ(JobScheduler::WorkerCount(), 3u);
    ASSERT_EQ(DeferredContextCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(DeferredContext(i), nullptr);
        EXPECT_TRUE(DeferredContext(i)->IsDeferred());
    }
    EXPECT_EQ(DeferredContext(3), nullptr);
    EXPECT_FALSE(ImmediateContext()->IsDeferred());
    EXPECT_TRUE(IsOffscreen());
    ASSERT_NE(CurrentSwapChain(), nullptr);
    EXPECT_EQ(CurrentSwapChain()->GetDesc().Width, 64u);
    EXPECT_EQ(CurrentSwapChain()->GetDesc().BufferCount, 1u);
    EXPECT_NE(CurrentSwapChain()->GetDepthBufferDSV(), nullptr);
    IObject* sc = nullptr;
    CurrentSwapChain()->QueryInterface(IID_SwapChain, &sc);
    EXPECT_EQ(sc, static_cast<IObject*>(CurrentSwapChain()));
    if (sc) sc->Release();
    IObject* other = nullptr;
    CurrentSwapChain()->QueryInterface(IID_RenderDeviceVk, &other);
    EXPECT_EQ(other, nullptr);
}

TEST_F(GpuTest, ClearedTargetReadsBackAsTheClearColour) {
    auto tex = MakeTexture(64, 64, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    ASSERT_TRUE(tex);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    ITextureView* rtv = tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    ImmediateContext()->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->ClearRenderTarget(rtv, colour, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), tex, "t", 4);
    ASSERT_EQ(r.error, nullptr) << r.error;
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.height, 64u);
    const uint8_t want[4] = {64, 128, 191, 255};
    ExpectAllTexels(r.bytes, want, 1);
    // A second clear of part of the work: the last clear wins everywhere.
    const float other[4] = {1, 0, 0, 0};
    ImmediateContext()->ClearRenderTarget(rtv, other, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), tex, "t", 4);
    const uint8_t red[4] = {255, 0, 0, 0};
    ExpectAllTexels(r.bytes, red, 0);
}

TEST_F(GpuTest, TwoDiscardsOfOneDynamicBufferInAFrameKeepTheirData) {
    auto dyn = MakeBuffer(256, USAGE_DYNAMIC, CPU_ACCESS_WRITE);
    auto dst = MakeBuffer(512, USAGE_DEFAULT, CPU_ACCESS_NONE);
    ASSERT_TRUE(dyn && dst);
    auto a = RandomBytes(256, 1), b = RandomBytes(256, 2);
    void* p = nullptr;
    ImmediateContext()->MapBuffer(dyn, MAP_WRITE, MAP_FLAG_DISCARD, p);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, a.data(), 256);
    ImmediateContext()->UnmapBuffer(dyn, MAP_WRITE);
    ImmediateContext()->CopyBuffer(dyn, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, dst, 0, 256,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    void* q = nullptr;
    ImmediateContext()->MapBuffer(dyn, MAP_WRITE, MAP_FLAG_DISCARD, q);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(p, q);
    std::memcpy(q, b.data(), 256);
    ImmediateContext()->UnmapBuffer(dyn, MAP_WRITE);
    ImmediateContext()->CopyBuffer(dyn, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, dst, 256, 256,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    auto got = ReadBufferBack(dst, 512);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + 256));
    // A dynamic buffer is mapped for writing with discard only.
    void* none = reinterpret_cast<void*>(1);
    ImmediateContext()->MapBuffer(dyn, MAP_READ, MAP_FLAG_DISCARD, none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(GpuTest, UpdatesAndCopiesMatchAByteModel) {
    // Random updates of a default buffer against a plain byte vector.
    const size_t n = 4096;
    std::vector<uint8_t> model = RandomBytes(n, 7);
    auto buf = MakeBuffer(n, USAGE_DEFAULT, CPU_ACCESS_NONE, model.data());
    auto copy = MakeBuffer(n, USAGE_DEFAULT, CPU_ACCESS_NONE);
    ASSERT_TRUE(buf && copy);
    std::mt19937 rng(9);
    for (int i = 0; i < 40; ++i) {
        size_t off = rng() % n, len = 1 + rng() % (n - off);
        auto data = RandomBytes(len, 100 + i);
        ImmediateContext()->UpdateBuffer(buf, off, len, data.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        std::copy(data.begin(), data.end(), model.begin() + off);
        if (i % 10 == 9) ImmediateContext()->Flush();
    }
    // Copy overlapping halves into another buffer.
    ImmediateContext()->CopyBuffer(buf, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, copy, 1000, 3000,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->CopyBuffer(buf, 3000, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, copy, 0, 1000,
                                   RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    std::vector<uint8_t> copyModel(n);
    std::copy(model.begin(), model.begin() + 3000, copyModel.begin() + 1000);
    std::copy(model.begin() + 3000, model.begin() + 4000, copyModel.begin());
    EXPECT_EQ(ReadBufferBack(buf, n), model);
    auto gotCopy = ReadBufferBack(copy, n);
    EXPECT_TRUE(std::equal(copyModel.begin(), copyModel.begin() + 4000, gotCopy.begin()));
    // Out-of-range updates are refused and change nothing.
    auto junk = RandomBytes(16, 3);
    ImmediateContext()->UpdateBuffer(buf, n - 8, 16, junk.data(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    EXPECT_EQ(ReadBufferBack(buf, n), model);
}

TEST_F(GpuTest, StateTransitionsViewsAndNoOverwriteMaps) {
    auto tex = MakeTexture(8, 8, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->GetState(), RESOURCE_STATE_UNDEFINED);
    StateTransitionDesc b;
    b.pResource = tex;
    b.NewState = RESOURCE_STATE_SHADER_RESOURCE;
    ImmediateContext()->TransitionResourceStates(1, &b);
    EXPECT_EQ(tex->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
    b.NewState = RESOURCE_STATE_COPY_SOURCE;
    b.UpdateResourceState = false;
    ImmediateContext()->TransitionResourceStates(1, &b);
    EXPECT_EQ(tex->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
    tex->SetState(RESOURCE_STATE_COPY_SOURCE);  // the caller now tracks it
    // Clearing through a view and reading back still works after the transitions.
    const float c[4] = {0, 0, 1, 1};
    ImmediateContext()->ClearRenderTarget(tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    std::vector<uint8_t> got;
    uint32_t w, h;
    ASSERT_TRUE(GpuReadback::ReadTexelRows(tex, 4, got, w, h));
    const uint8_t blue[4] = {0, 0, 255, 255};
    ExpectAllTexels(got, blue, 0);

    // Views: defaults by bind flags, extra views keep their texture alive.
    EXPECT_NE(tex->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), nullptr);
    EXPECT_EQ(tex->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL), nullptr);
    EXPECT_EQ(tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET)->GetTexture(), tex.RawPtr());
    TextureViewDesc vd;
    vd.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    vd.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
    RefCntAutoPtr<ITextureView> view;
    tex->CreateView(vd, &view);
    ASSERT_TRUE(view);
    ITexture* raw = tex.RawPtr();
    tex.Release();
    EXPECT_EQ(view->GetTexture(), raw);
    EXPECT_EQ(view->GetTexture()->GetDesc().Width, 8u);
    view.Release();

    // Formatted buffer views, and view ranges checked against the buffer.
    BufferDesc bd;
    bd.Name = "texels";
    bd.Size = 256;
    bd.BindFlags = BIND_SHADER_RESOURCE;
    bd.Mode = BUFFER_MODE_FORMATTED;
    bd.ElementByteStride = 4;
    RefCntAutoPtr<IBuffer> buf;
    RenderDevice()->CreateBuffer(bd, nullptr, &buf);
    ASSERT_TRUE(buf);
    BufferViewDesc bvd;
    bvd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
    bvd.Format = TEX_FORMAT_R32_FLOAT;
    bvd.ByteOffset = 64;
    bvd.ByteWidth = 128;
    RefCntAutoPtr<IBufferView> bv;
    buf->CreateView(bvd, &bv);
    ASSERT_TRUE(bv);
    EXPECT_EQ(bv->GetBuffer(), buf.RawPtr());
    bvd.ByteWidth = 256;  // past the end
    RefCntAutoPtr<IBufferView> bad;
    ::testing::internal::CaptureStderr();
    buf->CreateView(bvd, &bad);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(bad);

    // No-overwrite maps write into the region the last discard gave.
    auto dyn = MakeBuffer(64, USAGE_DYNAMIC, CPU_ACCESS_WRITE);
    void* p1 = nullptr;
    void* p2 = nullptr;
    ImmediateContext()->MapBuffer(dyn, MAP_WRITE, MAP_FLAG_DISCARD, p1);
    ImmediateContext()->MapBuffer(dyn, MAP_WRITE, MAP_FLAG_NO_OVERWRITE, p2);
    EXPECT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);
    // Viewports and scissors without a pipeline are only state.
    Viewport vp;
    vp.Width = 8;
    vp.Height = 8;
    ImmediateContext()->SetViewports(1, &vp, 8, 8);
    Rect r{0, 0, 8, 8};
    ImmediateContext()->SetScissorRects(1, &r, 8, 8);
    ImmediateContext()->Flush();
}

TEST_F(GpuTest, FencesCountOneThenTwo) {
    FenceDesc fd;
    fd.Name = "count";
    RefCntAutoPtr<IFence> fence;
    RenderDevice()->CreateFence(fd, &fence);
    ASSERT_TRUE(fence);
    EXPECT_EQ(fence->GetCompletedValue(), 0u);
    ImmediateContext()->EnqueueSignal(fence, 1);
    ImmediateContext()->Flush();
    fence->Wait(1);
    EXPECT_EQ(fence->GetCompletedValue(), 1u);
    ImmediateContext()->EnqueueSignal(fence, 2);
    ImmediateContext()->DeviceWaitForFence(fence, 2);  // flushes the pending signal itself
    EXPECT_EQ(fence->GetCompletedValue(), 2u);

    // The offscreen present signals its own fence 1, 2, ... and returns after the GPU.
    auto* off = dynamic_cast<OffscreenSwapChain*>(CurrentSwapChain());
    ASSERT_NE(off, nullptr);
    const uint64_t before = off->FenceValue();
    off->Present(1);
    EXPECT_EQ(off->FenceValue(), before + 1);
    EXPECT_EQ(off->Fence()->GetCompletedValue(), before + 1);
    off->Present(0);
    EXPECT_EQ(off->FenceValue(), before + 2);
    EXPECT_EQ(off->Fence()->GetCompletedValue(), before + 2);
    // Resizes to zero or to the same size keep the targets.
    ITextureView* rtv = off->GetCurrentBackBufferRTV();
    off->Resize(0, 64, SURFACE_TRANSFORM_OPTIMAL);
    off->Resize(64, 64, SURFACE_TRANSFORM_OPTIMAL);
    EXPECT_EQ(off->GetCurrentBackBufferRTV(), rtv);
}

struct RecordClearJob : Jobs::Job {
    ITexture* target = nullptr;
    ICommandList** out = nullptr;
    uint32_t worker = 0;
    void Execute() override {
        IDeviceContext* ctx = DeferredContext(worker);
        ctx->Begin(0);
        const float c[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        ctx->ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                               RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->FinishCommandList(out);
    }
};

TEST_F(GpuTest, DeferredContextRecordedOnAWorkerRunsOnTheImmediateContext) {
    auto tex = MakeTexture(32, 32, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    ASSERT_TRUE(tex);
    const float black[4] = {0, 0, 0, 0};
    ImmediateContext()->ClearRenderTarget(tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), black,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->Flush();
    for (uint32_t worker = 0; worker < 3; ++worker) {
        ICommandList* list = nullptr;
        RecordClearJob job;
        job.target = tex;
        job.out = &list;
        job.worker = worker;
        std::thread::id mainId = std::this_thread::get_id();
        (void)mainId;
        JobHandle h = JobScheduler::SubmitJobImpl(job);
        JobScheduler::Wait(h);
        ASSERT_NE(list, nullptr);
        // Nothing has run yet: the texture is still black.
        ReadbackResult before = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), tex, "t", 4);
        const uint8_t zero[4] = {0, 0, 0, 0};
        if (worker == 0) ExpectAllTexels(before.bytes, zero, 0);
        ImmediateContext()->ExecuteCommandLists(1, &list);
        list->Release();
        ReadbackResult after = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), tex, "t", 4);
        const uint8_t green[4] = {0, 255, 0, 255};
        ExpectAllTexels(after.bytes, green, 0);
        ImmediateContext()->ClearRenderTarget(tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), black,
                                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
}

struct CreateWithDataJob : Jobs::Job {
    std::vector<uint8_t> bytes;
    RefCntAutoPtr<IBuffer>* out = nullptr;
    RefCntAutoPtr<ITexture>* tex = nullptr;
    void Execute() override {
        *out = MakeBuffer(bytes.size(), USAGE_DEFAULT, CPU_ACCESS_NONE, bytes.data());
        TextureSubResData sub{bytes.data(), 16 * 4, 0};
        TextureData data{&sub, 1};
        *tex = MakeTexture(16, 16, TEX_FORMAT_RGBA8_UNORM, BIND_SHADER_RESOURCE, 1, &data);
    }
};

TEST_F(GpuTest, ResourcesWithInitialDataAreMadeOnWorkersWhileTheMainThreadRecords) {
    std::vector<RefCntAutoPtr<IBuffer>> buffers(6);
    std::vector<RefCntAutoPtr<ITexture>> textures(6);
    std::vector<JobHandle> jobs;
    for (int i = 0; i < 6; ++i) {
        CreateWithDataJob job;
        job.bytes = RandomBytes(16 * 16 * 4, 300 + i);
        job.out = std::addressof(buffers[i]);
        job.tex = std::addressof(textures[i]);
        jobs.push_back(JobScheduler::SubmitJobImpl(job));
    }
    auto target = MakeTexture(64, 64, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    for (int i = 0; i < 50; ++i) {
        const float c[4] = {float(i) / 50.0f, 0, 0, 1};
        ImmediateContext()->ClearRenderTarget(target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        if (i % 5 == 0) ImmediateContext()->Flush();
    }
    for (auto& j : jobs) JobScheduler::Wait(j);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(buffers[i] && textures[i]);
        auto want = RandomBytes(16 * 16 * 4, 300 + i);
        EXPECT_EQ(ReadBufferBack(buffers[i], want.size()), want) << i;
        std::vector<uint8_t> got;
        uint32_t w, h;
        ASSERT_TRUE(GpuReadback::ReadTexelRows(textures[i], 4, got, w, h));
        EXPECT_EQ(got, want) << i;
    }
}

// Work queued ahead of an upload is held by a gate only the test opens: making a texture
// and a buffer with data must return while it is still held, and once it opens both read
// back their data and the staging is given back.
TEST_F(GpuTest, ResourcesWithDataAreMadeWhileEarlierQueuedWorkIsHeld) {
    auto* dev = static_cast<Vk::RenderDeviceVk*>(RenderDevice());
    const auto& F = dev->F();
    ASSERT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
    VkSemaphoreTypeCreateInfo tci{};
    tci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    tci.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    sci.pNext = &tci;
    VkSemaphore gate = VK_NULL_HANDLE;
    ASSERT_EQ(F.vkCreateSemaphore(dev->Handle(), &sci, nullptr, &gate), VK_SUCCESS);
    Uint64 held = 0;
    {
        std::lock_guard<std::mutex> q(dev->QueueMutex());
        held = dev->TakeSubmitValue();
        const uint64_t one = 1;
        const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        VkTimelineSemaphoreSubmitInfo tsi{};
        tsi.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        tsi.waitSemaphoreValueCount = 1;
        tsi.pWaitSemaphoreValues = &one;
        tsi.signalSemaphoreValueCount = 1;
        tsi.pSignalSemaphoreValues = &held;
        VkSemaphore timeline = dev->Timeline();
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.pNext = &tsi;
        si.waitSemaphoreCount = 1;
        si.pWaitSemaphores = &gate;
        si.pWaitDstStageMask = &stage;
        si.signalSemaphoreCount = 1;
        si.pSignalSemaphores = &timeline;
        ASSERT_EQ(F.vkQueueSubmit(dev->Queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    }
    auto openGate = [&] {
        VkSemaphoreSignalInfo ssi{};
        ssi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
        ssi.semaphore = gate;
        ssi.value = 1;
        F.vkSignalSemaphore(dev->Handle(), &ssi);
    };
    const auto texels = RandomBytes(9 * 5 * 4, 41), bytes = RandomBytes(300, 42);
    RefCntAutoPtr<ITexture> tex;
    RefCntAutoPtr<IBuffer> buf;
    std::mutex m;
    std::condition_variable cv;
    bool made = false;
    Uint64 completedWhenMade = 0;
    std::thread maker([&] {
        TextureSubResData sub{texels.data(), 9 * 4, 0};
        TextureData data{&sub, 1};
        tex = MakeTexture(9, 5, TEX_FORMAT_RGBA8_UNORM, BIND_SHADER_RESOURCE, 1, &data);
        buf = MakeBuffer(bytes.size(), USAGE_DEFAULT, CPU_ACCESS_NONE, bytes.data());
        const Uint64 c = dev->CompletedValue();
        std::lock_guard<std::mutex> l(m);
        completedWhenMade = c;
        made = true;
        cv.notify_all();
    });
    {
        // A maker that waits for the queue never returns on its own: the bound only keeps
        // such a fault from hanging the program.
        std::unique_lock<std::mutex> l(m);
        EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return made; }))
            << "making resources with data waited for work queued before it";
    }
    openGate();
    maker.join();
    EXPECT_LT(completedWhenMade, held);
    ASSERT_TRUE(tex && buf);
    EXPECT_EQ(ReadBufferBack(buf, bytes.size()), bytes);
    std::vector<uint8_t> got;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(GpuReadback::ReadTexelRows(tex, 4, got, w, h));
    EXPECT_EQ(got, texels);
    // The device's own timeline, not a fence beside it: what the staging is freed by.
    VkSemaphore timeline = dev->Timeline();
    const uint64_t last = dev->NextSubmitValue() - 1;
    VkSemaphoreWaitInfo wi{};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &timeline;
    wi.pValues = &last;
    ASSERT_EQ(F.vkWaitSemaphores(dev->Handle(), &wi, UINT64_MAX), VK_SUCCESS);
    dev->ReleaseStaleResources(false);
    EXPECT_EQ(dev->UploadsInFlight(), 0u);
    F.vkDestroySemaphore(dev->Handle(), gate, nullptr);
}

TEST_F(GpuTest, BadDescriptionsGiveNullObjectsAndAnError) {
    const uint64_t errors0 = GetDebugMessageStats().errors.load();
    struct Case {
        TEXTURE_FORMAT format;
        uint32_t w, h, samples;
        BIND_FLAGS bind;
    } cases[] = {
        {TEX_FORMAT_RGB10A2_TYPELESS, 8, 8, 1, BIND_SHADER_RESOURCE},
        {TEX_FORMAT_UNKNOWN, 8, 8, 1, BIND_SHADER_RESOURCE},
        {TEX_FORMAT_RGBA8_UNORM, 8, 8, 3, BIND_RENDER_TARGET},
        {TEX_FORMAT_RGBA8_UNORM, 8, 8, 128, BIND_RENDER_TARGET},
        {TEX_FORMAT_RGBA8_UNORM, 0, 8, 1, BIND_RENDER_TARGET},
        {TEX_FORMAT_BC1_UNORM, 8, 8, 1, BIND_RENDER_TARGET},
        {TEX_FORMAT_R8_UNORM, 8, 8, 1, BIND_DEPTH_STENCIL},
    };
    ::testing::internal::CaptureStderr();
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_FALSE(MakeTexture(c.w, c.h, c.format, c.bind, c.samples)) << n;
        ++n;
    }
    EXPECT_FALSE(MakeBuffer(0, USAGE_DEFAULT, CPU_ACCESS_NONE));
    EXPECT_FALSE(MakeBuffer(64, USAGE_DYNAMIC, CPU_ACCESS_NONE));
    EXPECT_FALSE(MakeBuffer(64, USAGE_IMMUTABLE, CPU_ACCESS_NONE));
    QueryDesc qd;
    qd.Type = QUERY_TYPE_OCCLUSION;
    RefCntAutoPtr<IQuery> q;
    RenderDevice()->CreateQuery(qd, &q);
    EXPECT_FALSE(q);
    // Calls with null objects are harmless.
    ImmediateContext()->ClearRenderTarget(nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->CopyTexture(CopyTextureAttribs{});
    ImmediateContext()->UpdateBuffer(nullptr, 0, 4, "abcd", RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(GetDebugMessageStats().errors.load() - errors0, uint64_t(std::size(cases)) + 4);
    EXPECT_NE(err.find("Diligent Engine: ERROR: Texture 'test texture'"), std::string::npos) << err;
    // The device still works.
    auto ok = MakeTexture(8, 8, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    EXPECT_TRUE(ok);
}

TEST_F(GpuTest, ReadbackSwapsBgraAndRefusesWhatItCannotRead) {
    const uint8_t bgra[4] = {1, 2, 3, 4};
    TextureSubResData sub{bgra, 4, 0};
    TextureData data{&sub, 1};
    auto tex = MakeTexture(1, 1, TEX_FORMAT_BGRA8_UNORM, BIND_SHADER_RESOURCE, 1, &data);
    ASSERT_TRUE(tex);
    ReadbackResult r = GpuReadback::ToStraightRgba8(RenderDevice(), ImmediateContext(), tex, "bgra");
    ASSERT_EQ(r.error, nullptr) << r.error;
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{3, 2, 1, 4}));

    const uint64_t counter = GpuReadback::FenceCounter();
    auto ms = MakeTexture(16, 16, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET, 4);
    ASSERT_TRUE(ms);
    std::vector<uint8_t> out{9, 9};
    uint32_t w = 5, h = 5;
    EXPECT_FALSE(GpuReadback::ReadTexelRows(ms, 4, out, w, h));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    auto hdr = MakeTexture(4, 4, TEX_FORMAT_RGBA16_FLOAT, BIND_RENDER_TARGET);
    ASSERT_TRUE(hdr);
    r = GpuReadback::ToStraightRgba8(RenderDevice(), ImmediateContext(), hdr, "hdr");
    ASSERT_NE(r.error, nullptr);
    EXPECT_STREQ(r.error, "the texture is neither RGBA8 nor BGRA8, so its bytes are no colour's four channels");
    EXPECT_EQ(GpuReadback::FenceCounter(), counter);  // refused before any GPU work
    r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), nullptr, "none", 4);
    EXPECT_STREQ(r.error, "no render device, immediate context or source texture");
    const char* e = nullptr;
    EXPECT_FALSE(GpuReadback::WaitIdleFence(nullptr, &e));
    EXPECT_STREQ(e, "no immediate context");

    // Texel rows of a 16-bit float texture, and two readbacks signal consecutive values.
    EXPECT_TRUE(GpuReadback::ReadTexelRows(hdr, 8, out, w, h));
    EXPECT_EQ(out.size(), 4u * 4u * 8u);
    EXPECT_EQ(GpuReadback::FenceCounter(), counter + 1);
    EXPECT_TRUE(GpuReadback::ReadTexelRows(hdr, 8, out, w, h));
    EXPECT_EQ(GpuReadback::FenceCounter(), counter + 2);
}

TEST_F(GpuTest, UploadedTexelsReadBackInPlace) {
    // A 13x7 texture (odd row length) filled from random rows with a padded stride.
    const uint32_t w = 13, h = 7, stride = w * 4 + 12;
    auto src = RandomBytes(size_t(stride) * h, 11);
    TextureSubResData sub{src.data(), stride, 0};
    TextureData data{&sub, 1};
    auto tex = MakeTexture(w, h, TEX_FORMAT_RGBA8_UNORM, BIND_SHADER_RESOURCE, 1, &data);
    ASSERT_TRUE(tex);
    std::vector<uint8_t> out;
    uint32_t ow = 0, oh = 0;
    ASSERT_TRUE(GpuReadback::ReadTexelRows(tex, 4, out, ow, oh));
    ASSERT_EQ(out.size(), size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        EXPECT_TRUE(std::equal(out.begin() + y * w * 4, out.begin() + (y + 1) * w * 4, src.begin() + y * stride)) << y;
    // A partial texture copy moves exactly the box.
    auto dst = MakeTexture(w, h, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    const float zero[4] = {0, 0, 0, 0};
    ImmediateContext()->ClearRenderTarget(dst->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), zero,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Box box{2, 6, 1, 4, 0, 1};
    CopyTextureAttribs ca;
    ca.pSrcTexture = tex;
    ca.pSrcBox = &box;
    ca.pDstTexture = dst;
    ca.DstX = 5;
    ca.DstY = 2;
    ImmediateContext()->CopyTexture(ca);
    std::vector<uint8_t> got;
    ASSERT_TRUE(GpuReadback::ReadTexelRows(dst, 4, got, ow, oh));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                uint8_t want = 0;
                if (x >= 5 && x < 9 && y >= 2 && y < 5) want = src[(y - 2 + 1) * stride + (x - 5 + 2) * 4 + c];
                ASSERT_EQ(got[(y * w + x) * 4 + c], want) << x << "," << y;
            }
}

TEST_F(GpuTest, MultisampledTargetResolves) {
#ifdef __SANITIZE_ADDRESS__
    // lavapipe's multisample clear and resolve run shaders its JIT compiles, and the JIT
    // code leaves two allocations that the leak checker reports from an unknown module.
    GTEST_SKIP() << "the software driver's multisample path leaks inside the driver";
#endif
    auto ms = MakeTexture(16, 16, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET, 4);
    auto one = MakeTexture(16, 16, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    ASSERT_TRUE(ms && one);
    const float c[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    ImmediateContext()->ClearRenderTarget(ms->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ResolveTextureSubresourceAttribs ra;
    ImmediateContext()->ResolveTextureSubresource(ms, one, ra);
    std::vector<uint8_t> got;
    uint32_t w, h;
    ASSERT_TRUE(GpuReadback::ReadTexelRows(one, 4, got, w, h));
    const uint8_t want[4] = {Unorm8(0.2f), Unorm8(0.4f), Unorm8(0.6f), Unorm8(0.8f)};
    ExpectAllTexels(got, want, 1);
}

TEST_F(GpuTest, ScreenshotOfTheOffscreenBackBuffer) {
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    BeginBackBufferFrame(colour);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(CaptureScreenshot("shot.png"));
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(LogHas("[INFO] Screenshot saved: shot.png (64x64)"));
    EXPECT_NE(printed.find("Screenshot saved: shot.png (64x64)"), std::string::npos);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load("shot.png", &w, &h, &n, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    std::vector<uint8_t> bytes(px, px + size_t(w) * h * 4);
    stbi_image_free(px);
    const uint8_t want[4] = {Unorm8(0.25f), Unorm8(0.5f), Unorm8(0.75f), 255};
    ExpectAllTexels(bytes, want, 1);
    // A target that cannot be written is an ERROR naming the path and the system's reason,
    // and an existing folder in its place is left alone.
    std::filesystem::create_directory("taken");
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"no-such-dir/shot.png", "[ERROR] [Screenshot] could not write 'no-such-dir/shot.png': No such file or directory"},
        {"taken", "[ERROR] [Screenshot] could not write 'taken': Is a directory"},
        {"", "[ERROR] [Screenshot] could not write '': no file name"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(CaptureScreenshot(c.path));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.line), std::string::npos) << c.path;
        EXPECT_TRUE(LogHas(c.line)) << c.path;
    }
    EXPECT_TRUE(std::filesystem::is_directory("taken"));
    CurrentSwapChain()->Present(1);
}

TEST_F(GpuTest, PngEncodingRoundTrips) {
    auto px = RandomBytes(5 * 3 * 4, 21);
    std::vector<uint8_t> png;
    ASSERT_TRUE(GpuReadback::EncodeRgba8Png(px.data(), 5, 3, png));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    int w2, h2, n;
    unsigned char* back = stbi_load_from_memory(png.data(), int(png.size()), &w2, &h2, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w2, 5);
    EXPECT_EQ(h2, 3);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), back));
    stbi_image_free(back);
    EXPECT_FALSE(GpuReadback::EncodeRgba8Png(nullptr, 5, 3, png));
    EXPECT_TRUE(png.empty());
    EXPECT_FALSE(GpuReadback::EncodeRgba8Png(px.data(), 0, 3, png));

    // Rows apart by more than their width, and more compressed bytes than the first
    // output block holds: the rows read are the picture's, the stream is whole.
    const uint32_t w = 301, h = 257, stride = w * 4 + 12;
    auto padded = RandomBytes(size_t(stride) * h, 22);
    ASSERT_TRUE(EncodePngToMemory(padded.data(), w, h, stride, png));
    back = stbi_load_from_memory(png.data(), int(png.size()), &w2, &h2, &n, 4);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w2, int(w));
    EXPECT_EQ(h2, int(h));
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(back + size_t(y) * w * 4, padded.data() + size_t(y) * stride, size_t(w) * 4), 0) << y;
    stbi_image_free(back);
    EXPECT_FALSE(EncodePngToMemory(padded.data(), w, h, w * 4 - 1, png));
}

TEST_F(GpuTest, DurationQueryAndGpuProfiler) {
    QueryDesc qd;
    qd.Type = QUERY_TYPE_DURATION;
    RefCntAutoPtr<IQuery> q;
    RenderDevice()->CreateQuery(qd, &q);
    ASSERT_TRUE(q);
    QueryDataDuration d;
    EXPECT_FALSE(q->GetData(&d, sizeof(d)));  // never begun
    auto tex = MakeTexture(64, 64, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    ImmediateContext()->BeginQuery(q);
    const float c[4] = {1, 1, 1, 1};
    ImmediateContext()->ClearRenderTarget(tex->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ImmediateContext()->EndQuery(q);
    ASSERT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
    ASSERT_TRUE(q->GetData(&d, sizeof(d), true));
    EXPECT_GT(d.Frequency, 0u);
    EXPECT_FALSE(q->GetData(&d, sizeof(d)));  // invalidated by the read

    GpuProfiler::CreateQueries(RenderDevice());
    GpuProfiler& p = GpuProfiler::Instance();
    uint64_t resolved0, tooEarly0, lost0, staleOpen0, staleEnded0;
    {
        std::lock_guard<std::mutex> g(p.lock);
        ASSERT_TRUE(p.created);
        resolved0 = p.statResolved;
        tooEarly0 = p.statTooEarly;
        lost0 = p.statLostAfterFence;
        staleOpen0 = p.statStaleOpen;
        staleEnded0 = p.statStaleEnded;
        // Slot 0: a measured zone for a frame the frame profiler never recorded.
        p.slotFrame[0] = 1'000'000;
        p.slotZone[0] = 3;
        p.slotBeginFrame[0] = p.pollFrame;
        ImmediateContext()->BeginQuery(p.queries[0]);
        ImmediateContext()->EndQuery(p.queries[0]);
        p.slotEnded[0] = 1;
        // Slot 1: opened, never ended.
        p.slotFrame[1] = 7;
        p.slotBeginFrame[1] = p.pollFrame;
        // Slot 2: ended but its query holds nothing, and its submit fence has passed.
        p.slotFrame[2] = 7;
        p.slotEnded[2] = 1;
        p.slotBeginFrame[2] = p.pollFrame;
        p.slotFenceValue[2] = 1;
        // Slot 3: ended, no data, no fence value: dropped after 8 polls.
        p.slotFrame[3] = 7;
        p.slotEnded[3] = 1;
        p.slotBeginFrame[3] = p.pollFrame;
        ImmediateContext()->EnqueueSignal(p.fence, 1);
    }
    ASSERT_TRUE(GpuReadback::WaitIdleFence(ImmediateContext(), nullptr));
    const uint32_t gen1 = p.slotGeneration[1];
    GpuProfiler::Poll();
    EXPECT_EQ(p.statResolved, resolved0 + 1);
    EXPECT_EQ(p.statTooEarly, tooEarly0 + 1);
    EXPECT_EQ(p.slotFrame[0], -1);
    EXPECT_EQ(p.statLostAfterFence, lost0 + 1);
    EXPECT_EQ(p.slotFrame[2], -1);
    for (int i = 2; i <= 7; ++i) GpuProfiler::Poll();
    EXPECT_EQ(p.slotFrame[1], 7);  // 7 polls: still waiting
    EXPECT_EQ(p.slotFrame[3], 7);
    GpuProfiler::Poll();
    EXPECT_EQ(p.slotFrame[1], -1);
    EXPECT_EQ(p.slotGeneration[1], gen1 + 1);
    EXPECT_EQ(p.statStaleOpen, staleOpen0 + 1);
    EXPECT_EQ(p.slotFrame[3], -1);
    EXPECT_EQ(p.statStaleEnded, staleEnded0 + 1);
    EXPECT_EQ(Profiler::GpuCollectHook(), &GpuProfiler::Poll);
    GpuProfiler::Reset();
    EXPECT_EQ(Profiler::GpuCollectHook(), nullptr);
    GpuProfiler::Poll();  // harmless without a pool
}

TEST_F(GpuTest, VulkanMessagesReachTheCallback) {
    // A message injected at the Vulkan level travels the same road as a validation layer's.
    IObject* raw = nullptr;
    RenderDevice()->QueryInterface(IID_RenderDeviceVk, &raw);
    ASSERT_NE(raw, nullptr);
    auto* vk = static_cast<IRenderDeviceVk*>(static_cast<IRenderDevice*>(raw));
    auto submit = Vk::Fn().vkSubmitDebugUtilsMessageEXT;
    if (!submit) {
        raw->Release();
        GTEST_SKIP() << "VK_EXT_debug_utils is not offered by the loader";
    }
    const uint64_t errors0 = GetDebugMessageStats().errors.load();
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessageIdName = "VUID-test-routing";
    data.pMessage = "probe through the messenger";
    ::testing::internal::CaptureStderr();
    submit(static_cast<VkInstance>(vk->GetVkInstance()), VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data);
    data.pMessage = "VUID-vkQueueSubmit-pCommandBuffers lost";
    submit(static_cast<VkInstance>(vk->GetVkInstance()), VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data);
    std::string err = ::testing::internal::GetCapturedStderr();
    raw->Release();
    EXPECT_EQ(err, "Diligent Engine: ERROR: VUID-test-routing: probe through the messenger\n");
    EXPECT_EQ(GetDebugMessageStats().errors.load(), errors0 + 1);
}

TEST_F(GpuTest, ValidationLayerMessagesReachTheCallback) {
    // Only where the Khronos validation layer is installed (Debian: vulkan-validationlayers).
    auto& fn = Vk::Fn();
    uint32_t count = 0;
    fn.vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    fn.vkEnumerateInstanceLayerProperties(&count, layers.data());
    bool present = false;
    for (const auto& l : layers)
        if (std::string(l.layerName) == "VK_LAYER_KHRONOS_validation") present = true;
    if (!present) GTEST_SKIP() << "VK_LAYER_KHRONOS_validation is not installed";
    EngineVkCreateInfo ci;
    ci.EnableValidation = true;
    IRenderDevice* dev = nullptr;
    IDeviceContext* ctx = nullptr;
    GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &dev, &ctx);
    ASSERT_NE(dev, nullptr);
    const uint64_t errors0 = GetDebugMessageStats().errors.load();
    // A zero-sized buffer made behind the layer's back is invalid usage it reports.
    IObject* raw = nullptr;
    dev->QueryInterface(IID_RenderDeviceVk, &raw);
    auto* vk = static_cast<IRenderDeviceVk*>(static_cast<IRenderDevice*>(raw));
    Vk::Functions table;
    Vk::LoadDeviceFunctions(static_cast<VkDevice>(vk->GetVkDevice()), table);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 0;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    ::testing::internal::CaptureStderr();
    table.vkCreateBuffer(static_cast<VkDevice>(vk->GetVkDevice()), &bci, nullptr, &b);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (b) table.vkDestroyBuffer(static_cast<VkDevice>(vk->GetVkDevice()), b, nullptr);
    raw->Release();
    ctx->Release();
    dev->Release();
    EXPECT_GT(GetDebugMessageStats().errors.load(), errors0);
    EXPECT_NE(err.find("Diligent Engine: ERROR: "), std::string::npos) << err;
}

TEST_F(GpuTest, ZZ_ShutdownReleasesEverythingAndANewDeviceGetsANewReadbackFence) {
    auto tex = MakeTexture(4, 4, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    std::vector<uint8_t> out;
    uint32_t w, h;
    ASSERT_TRUE(GpuReadback::ReadTexelRows(tex, 4, out, w, h));
    EXPECT_GE(GpuReadback::FenceCounter(), 1u);
    tex.Release();
    ::unsetenv("QUORVANE_VK_VALIDATION_FINALIZE");
    GraphicsDevice::Shutdown();
    EXPECT_EQ(RenderDevice(), nullptr);
    EXPECT_EQ(ImmediateContext(), nullptr);
    EXPECT_EQ(CurrentSwapChain(), nullptr);
    EXPECT_EQ(DeferredContextCount(), 0u);
    EXPECT_EQ(QvGfxTest::LogMessages().size(), 0u);  // quiet without the finalize switch
    ::setenv("QUORVANE_VK_VALIDATION_FINALIZE", "", 1);
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 32, 32);  // made on this thread
    ASSERT_NE(RenderDevice(), nullptr);
    tex = MakeTexture(4, 4, TEX_FORMAT_RGBA8_UNORM, BIND_RENDER_TARGET);
    ASSERT_TRUE(GpuReadback::ReadTexelRows(tex, 4, out, w, h));
    EXPECT_EQ(GpuReadback::FenceCounter(), 1u);
    tex.Release();
    GraphicsDevice::Shutdown();
    ::unsetenv("QUORVANE_VK_VALIDATION_FINALIZE");
    bool summary = false;
    for (const auto& m : QvGfxTest::LogMessages())
        if (m.rfind("[INFO] [VulkanValidationFinal] vulkanErrors=", 0) == 0) summary = true;
    EXPECT_TRUE(summary);
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);  // for the suite's teardown
}

}  // namespace
