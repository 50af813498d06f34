// A lit 10,000-box grid on the software Vulkan driver for the render-path benches: the
// device, the lit families, one box mesh, a white albedo, one instance slot per box, a
// thousand indirect commands of ten, an offscreen target, and the read-back coverage
// check every bench runs before it times anything.
#pragma once

#include "Jobs/JobScheduler.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Ibl/EnvironmentIBL.h"
#include "Rendering/RenderPath/RenderServices.h"
#include "Rendering/RenderPath/SortedRenderPath.h"
#include "graphics/GpuReadback.h"
#include "graphics/GraphicsDevice.h"
#include "Rendering/MaterialBindings/MaterialBindings.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SceneMsaa.h"
#include "Rendering/ScenePipelines/ScenePipelines.h"
#include "graphics/SharedResources.h"
#include "graphics/FrameUploads.h"
#include "graphics/RenderStateCache.h"
#include "graphics/Textures/Texture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace BoxGridBench {

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Git = Oskeldar::Quorvane::Rendering::GpuInstanceTable;
namespace Srp = Oskeldar::Quorvane::Rendering::SortedRenderPath;

// Width and height of the target, the viewport and the scissor. EveryBoxDrawn turns clip positions
// into pixels with the same number, so they must stay equal.
inline constexpr uint32_t kSize = 400;
inline constexpr uint32_t kGrid = 100;  // 100 x 100 boxes
// Boxes are 0.03 wide, so a gap of 0.02 is left between neighbours. With the projection used here,
// 0.05 at depth 6 is about 3.5 pixels and a box about 2, so one box cannot cover for a missing
// neighbour in the coverage check.
inline constexpr float kStep = 0.05f;
inline constexpr float kDepth = -6.0f;

// Row-vector perspective looking down -Z, clip depth -1 to 1.
inline void Perspective(float fovY, float n, float f, float out[16]) {
    // The same scale serves x and y, which is right only for a square target. The -1 in the third
    // row makes w = -z, so a point at z = -n lands on clip depth -1 and one at z = -f on 1.
    const float y = 1.0f / std::tan(fovY * 0.5f);
    const float m[16] = {y, 0, 0, 0, 0, y, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    std::copy(m, m + 16, out);
}

// The constructor does all the setup, and a bench must test `ok` before it draws. A checked frame
// is then Begin, the bench's own draws, End, Coverage and EveryBoxDrawn, in that order.
struct BoxGrid {
    // `name` names the temporary folder and the targets; `extra` runs after the boxes'
    // slots are made and before their records are uploaded, and its answer joins `ok`.
    explicit BoxGrid(const std::string& name, const std::function<bool(BoxGrid&)>& extra = {}) {
        const std::string root = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
        std::string tmpl = "/tmp/qv-" + name + "-bench-XXXXXX";
        // A name such as "sorted path" gives /tmp/qv-sorted-path-bench-XXXXXX. mkdtemp then writes
        // over the six X's in place, which is why the string is not const.
        for (char& c : tmpl)
            if (c == ' ') c = '-';
        dir = ::mkdtemp(tmpl.data());
        std::filesystem::current_path(dir);
        JobScheduler::Init(2);
        SetRenderProfile(0);
        SetEngineRootDirectory(root);
        GraphicsDevice::CreateSwapChainForWindow(NativeWindow{}, 64, 64);
        ConfigureRenderStartup();
        Psc::CreateConstantBuffers();
        InstallSceneFamilies();
        Psc::BuildFamilies(kFeatureLit3D);
        ok = Psc::GetPSO(PipelineType::PBRStandardInstanced) && Psc::GetPSO(PipelineType::PBRStandard);
        // Leaving here keeps the mesh, the albedo and both targets null, so Begin and Coverage
        // must not be called when `ok` is false.
        if (!ok) return;
        Psc::UploadMaterialParams(0);
        // The identity view puts the camera at the origin, so world positions are also view
        // positions. EveryBoxDrawn relies on this and applies the projection alone.
        float proj[16], view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Perspective(0.9f, 0.1f, 100.0f, proj);
        std::copy(proj, proj + 16, projection);
        Rendering::CameraMatrices::Upload(view, proj);
        const float toward[3] = {0.3f, 0.5f, 0.8f}, sun[3] = {1, 1, 1};
        Rendering::FrameConstants::WriteSunAndTime(toward, sun);
        float shadows[80] = {};
        // Four identity matrices, one after the other: k * 5 steps along the diagonal of a 4 x 4
        // matrix. The last 16 floats stay zero.
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) shadows[c * 16 + k * 5] = 1;
        Psc::WriteShadows(shadows);
        // A 0.03 box, 24 vertices.
        std::vector<float> pos, nrm, uv;
        std::vector<uint32_t> idx;
        const float nn[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int f = 0; f < 6; ++f) {
            const float* d = nn[f];
            // u is the x axis for the y and z faces and the z axis for the x faces, so it is never
            // parallel to the normal. v is the cross product of d and u, which makes u x v = d and
            // gives all six faces the same winding seen from outside.
            float u[3] = {d[1] != 0 || d[2] != 0 ? 1.0f : 0.0f, 0, d[0] != 0 ? 1.0f : 0.0f};
            const float v[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
            const uint32_t base = uint32_t(pos.size() / 3);
            const float cs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : cs) {
                // Each corner is the face centre plus or minus u and v, scaled to half the box's
                // side. Faces share no vertices, so each keeps its own flat normal.
                for (int k = 0; k < 3; ++k) pos.push_back(0.015f * (d[k] + c[0] * u[k] + c[1] * v[k]));
                nrm.insert(nrm.end(), d, d + 3);
                uv.insert(uv.end(), {0.5f, 0.5f});
            }
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + i);
        }
        box = std::make_unique<Mesh>();
        box->SetSplitStreams(pos, uv, idx, nrm);
        const uint8_t white[4 * 16] = {220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255,
                                       220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255,
                                       220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255,
                                       220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255, 220, 220, 220, 255};
        albedo = std::make_unique<Texture>();
        Texture::MipSpan span{white, sizeof white};
        albedo->CreateCooked(4, 4, 0, &span, 1);
        // A plain pointer: `albedo` keeps ownership and must live as long as the material is drawn
        // with.
        material.albedo = albedo.get();
        Git::EnsureDynamic(1);
        for (uint32_t j = 0; j < kGrid; ++j)
            for (uint32_t i = 0; i < kGrid; ++i) {
                // Subtracting 49.5 centres the grid on the view axis: i = 0 gives x = -2.475 and i
                // = 99 gives 2.475. The number after the matrix runs from 1 to 10,000, so no box
                // has 0.
                const Rendering::GpuInstance rec{
                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, (float(i) - 49.5f) * kStep, (float(j) - 49.5f) * kStep, kDepth, 1},
                    i + j * kGrid + 1};
                slots.push_back(Git::AllocateSlot(1, &rec));
                worlds.insert(worlds.end(), rec.matrix, rec.matrix + 16);
            }
        Git::UploadDirty();
        if (extra) ok = extra(*this) && ok;
        // Sized from `slots` after `extra` has run, so entries it appended get a zero too.
        std::vector<uint32_t> zeros(slots.size(), 0);
        ok = Srp::UploadInstanceRecs(slots.data(), uint32_t(slots.size() * 4)) &&
             Srp::UploadTexSlots(zeros.data(), uint32_t(zeros.size() * 4));
        // 1,000 commands of 10 instances each.
        for (uint32_t c = 0; c < 1000; ++c)
            commands.insert(commands.end(), {box->indexCount, 10, box->arenaPlacement.firstIndex,
                                             box->arenaPlacement.baseVertex, c * 10});
        // The last argument counts commands, where the two uploads above take bytes. Command c
        // starts at instance c * 10, so the last one draws 9990 to 9999 and the grid is covered
        // exactly once.
        ok = ok && Srp::UploadIndirectArgs(commands.data(), 1000);
        TextureDesc d;
        // The description holds only a pointer to its name, so both strings need to outlive the
        // CreateTexture calls.
        const std::string targetName = name + " bench target", depthName = name + " bench depth";
        d.Name = targetName.c_str();
        d.Type = RESOURCE_DIM_TEX_2D;
        d.Width = kSize;
        d.Height = kSize;
        // Formats and sample count come from the pipeline, because a pipeline can only draw into
        // targets that match it. The depth texture reuses `d` and so keeps the same size and
        // sample count.
        IPipelineState* pso = Psc::GetPSO(PipelineType::PBRStandardInstanced);
        d.Format = pso->GetGraphicsPipelineDesc().RTVFormats[0];
        d.SampleCount = pso->GetGraphicsPipelineDesc().SmplDesc.Count;
        d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
        RenderDevice()->CreateTexture(d, nullptr, &colour);
        d.Name = depthName.c_str();
        d.Format = pso->GetGraphicsPipelineDesc().DSVFormat;
        d.BindFlags = BIND_DEPTH_STENCIL;
        RenderDevice()->CreateTexture(d, nullptr, &depth);
        ok = ok && colour && depth;
    }
    void Begin() {
        IDeviceContext* ctx = ImmediateContext();
        ITextureView* rtv = colour->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
        ITextureView* dsv = depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL);
        ctx->SetRenderTargets(1, &rtv, dsv, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // Alpha must start at 0, since Coverage tells drawn pixels from background by alpha alone.
        const float clear[4] = {0, 0, 0, 0};
        ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        ctx->ClearDepthStencil(dsv, CLEAR_DEPTH_FLAG, 1.0f, 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Viewport vp;
        vp.Width = float(kSize);
        vp.Height = float(kSize);
        ctx->SetViewports(1, &vp, kSize, kSize);
        Rect r{0, 0, int32_t(kSize), int32_t(kSize)};
        ctx->SetScissorRects(1, &r, kSize, kSize);
    }
    // Unbinds the target, submits the work and blocks until the GPU has finished, so a clock
    // stopped after this call includes the GPU's time.
    void End() {
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        ImmediateContext()->Flush();
        ImmediateContext()->WaitForIdle();
    }
    // Coverage of each pixel (alpha above one half).
    std::vector<uint8_t> Coverage() {
        ReadbackResult r = GpuReadback::ReadTexture(RenderDevice(), ImmediateContext(), colour, "bench read",
                                                    colour->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT ? 8 : 4);
        const uint32_t px = colour->GetDesc().Format == TEX_FORMAT_RGBA16_FLOAT ? 8 : 4;
        std::vector<uint8_t> out(size_t(kSize) * kSize, 0);
        // A short or failed read gives an empty result, which EveryBoxDrawn counts as a failure.
        if (r.bytes.size() < out.size() * px) return {};
        for (size_t i = 0; i < out.size(); ++i) {
            // For half floats, byte 7 is the high byte of alpha and the mask drops its sign. 0.5
            // is 0x3800 and 1.0 is 0x3C00, so comparing that byte with 0x38 is enough.
            if (px == 4) out[i] = r.bytes[i * 4 + 3] > 128;
            else out[i] = (r.bytes[i * 8 + 7] & 0x7F) >= 0x38;  // half alpha >= 0.5
        }
        return out;
    }
    // Every box centre covered.
    bool EveryBoxDrawn(const std::vector<uint8_t>& cov, uint32_t count) const {
        if (cov.empty()) return false;
        // `count` may not exceed the number of matrices in `worlds`, and each centre has to
        // project inside the target, as the pixel index is used as it is.
        for (uint32_t n = 0; n < count; ++n) {
            const float x = worlds[n * 16 + 12], y = worlds[n * 16 + 13], z = worlds[n * 16 + 14];
            const float cx = x * projection[0], cy = y * projection[5], w = -z;
            // Rows run downwards, so y is flipped. Box 0 at (-2.475, -2.475) has x / w of about
            // -0.854, which gives column 29 and row 370.
            const uint32_t ix = uint32_t((cx / w * 0.5f + 0.5f) * kSize), iy = uint32_t((0.5f - cy / w * 0.5f) * kSize);
            if (!cov[size_t(iy) * kSize + ix]) return false;
        }
        return true;
    }

    bool ok = false;
    std::filesystem::path dir;
    std::unique_ptr<Mesh> box;
    std::unique_ptr<Texture> albedo;
    Rendering::RunMaterial material;
    std::vector<uint32_t> slots;
    // Sixteen floats per box in the order of `slots`, with the translation at 12 to 14.
    std::vector<float> worlds;
    // Five words per command: index count, instance count, first index, base vertex, first
    // instance.
    std::vector<uint32_t> commands;
    float projection[16] = {};
    RefCntAutoPtr<ITexture> colour, depth;
};

}  // namespace BoxGridBench
