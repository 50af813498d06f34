/*
 * Runs one device for a whole test suite and gives the tests ways to look at its work: message
 * counts, read-backs, drawn views, image files and recorded table notices. StartDevice has to come
 * first and StopDevice last; between them SetUp notes the message counts and TearDown fails the
 * test if Vulkan has spoken since. SampleView builds a pipeline and its binding and hands them to
 * DrawFullScreen, which draws and reads the target back. Counts, events and the open-file list are
 * shared by the whole process, so tests compare differences or clear them first.
 */
#include "TextureTestSupport.h"

#include "Host/FileUtils.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "Jobs/JobScheduler.h"
#include "graphics/DebugMessages.h"
#include "graphics/GpuReadback.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"
#include "graphics/Textures/TextureTables.h"

namespace QvTexTest {

namespace {
// Messages can arrive on other threads than the test's, so the counts and the text are touched
// only under this lock.
std::mutex g_lock;
MessageCounts g_counts;

void Capture(DEBUG_MESSAGE_SEVERITY severity, const char* message, const char* function, const char* file, int line) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // A message without a function name counts as Vulkan's own, whatever its severity, so even
        // a warning fails a test. The layer's own messages count only from error upwards.
        if (!function) {
            ++g_counts.vulkan;
            g_counts.lastVulkan = message ? message : "";
        } else if (severity >= DEBUG_MESSAGE_SEVERITY_ERROR) {
            ++g_counts.layerErrors;
        }
    }
    // Passed on after the lock is released, so a further message raised in there cannot deadlock
    // on g_lock.
    VulkanDebugCallback(severity, message, function, file, line);
}
}  // namespace

MessageCounts Messages() {
    // Returns a copy made under the lock, so the counts and the last text belong together.
    std::lock_guard<std::mutex> lock(g_lock);
    return g_counts;
}

namespace {
std::filesystem::path g_suiteDir, g_suiteOld;
}

// The device lives and shuts down in a folder of its own: shutdown writes its pipeline
// cache into the current directory.
void StartDevice(uint32_t workers) {
    g_suiteOld = std::filesystem::current_path();
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/qvtex-suite-XXXXXX";
    g_suiteDir = ::mkdtemp(pattern);
    std::filesystem::current_path(g_suiteDir);
    ::setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    // The variable set above is read when the Vulkan instance is created, so it has to be in place
    // before the device is begun.
    JobScheduler::Init(workers);
    SetRenderProfile(0);
    SetEngineRootDirectory(QV_GRAPHICS_SHADER_ROOT);
    GraphicsDevice::BeginCreatingDevice();
    GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
    JoinDeviceTask();
    // Installed last, so messages from the start-up itself are not counted here.
    SetDebugMessageCallback(Capture);
}

void StopDevice() {
    // Entered again, so that the cache written by the shutdown lands in the folder removed below.
    std::filesystem::current_path(g_suiteDir);
    GraphicsDevice::Shutdown();
    JobScheduler::Shutdown();
    std::filesystem::current_path(g_suiteOld);
    // With an error code, a failed clean-up does not throw.
    std::error_code ec;
    std::filesystem::remove_all(g_suiteDir, ec);
}

void GpuTextureTest::SetUp() {
    QvTest::ScratchDirTest::SetUp();
    // A failure here skips the test body but not TearDown, which is why that one checks the
    // context for null.
    ASSERT_NE(RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
    TextureTables::Reset();
    Events().clear();
    // Taken last. The counts are never set back, so a test is judged by what is added after this
    // point.
    before_ = Messages();
}

void GpuTextureTest::TearDown() {
    if (ImmediateContext()) {
        // Work still running could raise messages later; finishing it brings them in before the
        // counts are compared.
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
    }
    TextureTables::Reset();
    const MessageCounts after = Messages();
    EXPECT_EQ(after.vulkan, before_.vulkan) << "Vulkan message: " << after.lastVulkan;
    QvTest::ScratchDirTest::TearDown();
}

void WarmReadback() {
    TextureDesc d;
    d.Name = "warm-up";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = d.Height = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> texture;
    RenderDevice()->CreateTexture(d, nullptr, &texture);
    ReadLevel(texture, 0, 4);
}

// The caller's bytesPerTexel must match the texture's format, as it is not checked against it.
std::vector<uint8_t> ReadLevel(ITexture* texture, uint32_t mip, uint32_t bytesPerTexel, uint32_t slice) {
    if (!texture) return {};
    const TextureDesc& sd = texture->GetDesc();
    // Small sides stop at 1: a 16 x 8 texture at mip 4 is 1 x 1, although 8 >> 4 is 0.
    const uint32_t w = std::max<uint32_t>(1, sd.Width >> mip), h = std::max<uint32_t>(1, sd.Height >> mip);
    TextureDesc td;
    td.Name = "level read-back";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = w;
    td.Height = h;
    td.Format = sd.Format;
    td.Usage = USAGE_STAGING;
    td.CPUAccessFlags = CPU_ACCESS_READ;
    RefCntAutoPtr<ITexture> staging;
    RenderDevice()->CreateTexture(td, nullptr, &staging);
    if (!staging) return {};
    CopyTextureAttribs copy;
    copy.pSrcTexture = texture;
    copy.SrcMipLevel = mip;
    copy.SrcSlice = slice;
    copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    copy.pDstTexture = staging;
    copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    ImmediateContext()->CopyTexture(copy);
    // The copy must be finished here, because the mapping below is told not to wait.
    if (!GpuReadback::WaitIdleFence(ImmediateContext(), nullptr)) return {};
    MappedTextureSubresource mapped;
    ImmediateContext()->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, mapped);
    if (!mapped.pData) return {};
    std::vector<uint8_t> out(size_t(w) * h * bytesPerTexel);
    // Mapped rows may be padded: 12 bytes of R8 texels can lie 256 bytes apart. Copying row by row
    // drops the padding.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(out.data() + size_t(y) * w * bytesPerTexel, static_cast<const uint8_t*>(mapped.pData) + y * mapped.Stride,
                    size_t(w) * bytesPerTexel);
    ImmediateContext()->UnmapTextureSubresource(staging, 0, 0);
    return out;
}

std::vector<uint8_t> DrawFullScreen(IPipelineState* pso, IShaderResourceBinding* srb, uint32_t w, uint32_t h,
                                    TEXTURE_FORMAT format) {
    if (!pso || !srb) return {};
    TextureDesc td;
    td.Name = "full-screen target";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = w;
    td.Height = h;
    td.Format = format;
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> target;
    RenderDevice()->CreateTexture(td, nullptr, &target);
    if (!target) return {};
    ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    IDeviceContext* ctx = ImmediateContext();
    ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Pixels the draw does not cover stay zero and so show up in a comparison.
    const float clear[4] = {0, 0, 0, 0};
    ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ctx->SetPipelineState(pso);
    ctx->CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs da;
    da.NumVertices = 3;
    ctx->Draw(da);
    ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ctx, target, "full-screen read-back", 4);
    // Unbinds the target, so the context does not hold on to it after the return.
    ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    return r.error ? std::vector<uint8_t>{} : r.bytes;
}

std::vector<uint8_t> SampleView(ITextureView* view, uint32_t w, uint32_t h) {
    PipelineRefs refs = ShaderLoader::LoadVertexPixel("Textured", "CoreShaders/HLSL/TexturedFullScreen.hlsl", {}, false);
    if (!refs.vs || !refs.ps || !view) return {};
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = "sample view";
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    ci.GraphicsPipeline.NumRenderTargets = 1;
    ci.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    ci.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    // Without culling, the winding of the triangle does not matter.
    ci.GraphicsPipeline.RasterizerDesc.CullMode = CULL_MODE_NONE;
    ci.pVS = refs.vs;
    ci.pPS = refs.ps;
    RefCntAutoPtr<IPipelineState> pso;
    RenderDevice()->CreateGraphicsPipelineState(ci, &pso);
    if (!pso) return {};
    RefCntAutoPtr<IShaderResourceBinding> srb;
    pso->CreateShaderResourceBinding(&srb, true);
    const float tint[4] = {1, 1, 1, 1};
    BufferDesc bd;
    bd.Name = "tint";
    bd.Size = sizeof(tint);
    bd.BindFlags = BIND_UNIFORM_BUFFER;
    bd.Usage = USAGE_IMMUTABLE;
    BufferData data{tint, sizeof(tint)};
    RefCntAutoPtr<IBuffer> cb;
    RenderDevice()->CreateBuffer(bd, &data, &cb);
    SamplerDesc sd;
    // Point filtering keeps neighbouring texels from mixing, so a target of the view's size shows
    // one texel per pixel.
    sd.MinFilter = sd.MagFilter = sd.MipFilter = FILTER_TYPE_POINT;
    RefCntAutoPtr<ISampler> sampler;
    RenderDevice()->CreateSampler(sd, &sampler);
    if (!cb || !sampler) return {};
    srb->GetVariableByName(SHADER_TYPE_PIXEL, "TintConstants")->Set(cb);
    srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Texture")->Set(view);
    srb->GetVariableByName(SHADER_TYPE_PIXEL, "g_Texture_sampler")->Set(sampler);
    return DrawFullScreen(pso, srb, w, h, TEX_FORMAT_RGBA8_UNORM);
}

bool WritePng(const std::string& path, uint32_t w, uint32_t h, int channels, int bitDepth, const void* data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // An error in a later libpng call jumps back to this line and takes the same clean-up.
    // Destroying also accepts null structs.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bitDepth, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bitDepth == 16) png_set_swap(png);  // the rows given are little-endian 16-bit
    // For example 24 texels of four 16-bit channels make 192 bytes.
    const size_t row = size_t(w) * channels * (bitDepth / 8);
    for (uint32_t y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(static_cast<const uint8_t*>(data) + y * row));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing writes out the buffered rest, so a full disk may only show here.
    return std::fclose(f) == 0;
}

bool WriteJpeg(const std::string& path, uint32_t w, uint32_t h, const uint8_t* rgb) {
    tjhandle tj = tjInitCompress();
    if (!tj) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // TurboJPEG allocates the output itself, hence tjFree below. Pitch 0 means rows without
    // padding; full-resolution colour and quality 95 keep the loss small.
    const int rc = tjCompress2(tj, rgb, int(w), 0, int(h), TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0);
    tjDestroy(tj);
    if (rc != 0) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(jpeg, 1, size, f) == size;
    if (f) std::fclose(f);
    tjFree(jpeg);
    return ok;
}

std::vector<TableEvent>& Events() {
    static std::vector<TableEvent> events;
    return events;
}

void InstallCountingTables() {
    // Each hook only records its name and texture. They stay installed until the next Reset, in
    // TearDown at the latest.
    TextureTableHooks hooks;
    hooks.bindlessRegister = [](Texture* t) -> uint32_t {
        Events().push_back({"bindless-register", t});
        return 0;
    };
    hooks.bindlessRefresh = [](Texture* t) { Events().push_back({"bindless-refresh", t}); };
    hooks.bindlessUnregister = [](Texture* t) { Events().push_back({"bindless-unregister", t}); };
    hooks.arrayRefresh = [](Texture* t) { Events().push_back({"array-refresh", t}); };
    hooks.arrayForget = [](Texture* t) { Events().push_back({"array-forget", t}); };
    hooks.swapQueueForget = [](Texture* t) { Events().push_back({"swap-forget", t}); };
    TextureTables::Install(hooks);
}

std::vector<std::string> Names(const std::vector<TableEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.what);
    return out;
}

namespace {
std::vector<std::string>* g_opens = nullptr;
void NoteOpen(const std::string& path) {
    if (g_opens) g_opens->push_back(path);
}
}  // namespace

FileOpens::FileOpens() {
    // The pointer is set before the observer starts and cleared after it stops. Only one object
    // can record at a time, since they share g_opens.
    g_opens = &paths_;
    Oskeldar::Quorvane::SetFileOpenObserver(&NoteOpen);
}

FileOpens::~FileOpens() {
    Oskeldar::Quorvane::SetFileOpenObserver(nullptr);
    g_opens = nullptr;
}

}  // namespace QvTexTest
