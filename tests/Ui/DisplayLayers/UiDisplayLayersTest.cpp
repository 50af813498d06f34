// The UI display layers on lavapipe with the validation layer on: layers of frame buffers,
// their frame rules and pruning, and a composite whose pixels are compared with the blend
// computed on the CPU from the layer's own texels.
#include "Ui/DisplayLayers/UiDisplayLayers.h"

#include "UiLayerGpuFixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/UiPipelines/UiPipelines.h"

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using namespace Oskeldar::Quorvane::Ui;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Layers = Oskeldar::Quorvane::Ui::UiDisplayLayers;

// Takes display layers through their life within a frame number: Ensure prepares a layer for a
// frame buffer, Bind makes it the target for draws of that same frame, Composite blends it into
// the scene colour and uses it up, and Prune drops layers not ensured for the given frame. Entry
// exposes the bookkeeping, with pendingFrame showing whether a composite is still due. The layer
// list is global, and the fixture empties it around each test, so Entry(0) is the first layer a
// test ensures. The pixel tests read textures back before and after the composite and compare the
// bytes.
const std::string kRoot = QV_GRAPHICS_SHADER_ROOT;

// The sRGB decode for one channel in 0 to 1; a stored 128 is 0.502 and becomes about 0.216.
double ToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// The inverse of ToLinear. The clamp keeps a blend sum that rounding pushed slightly past 1 inside
// the range that can be stored.
double ToDisplay(double l) {
    l = std::clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// Gives four bytes per texel, or an empty vector when the readback fails, which callers can tell
// by the size.
std::vector<uint8_t> Read(ITexture* texture) {
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    // The texture may still be the bound render target, so it is unbound before the copy. No
    // target is bound afterwards: a caller that goes on drawing has to bind one again.
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    if (!GpuReadback::ReadTexelRows(texture, 4, out, w, h)) out.clear();
    return out;
}

// The colour is given in linear values and the sRGB view encodes it on the way in. The tests fill
// with 0 and 1 only, which encode to 0 and 255 exactly.
void Fill(FrameBuffer& fb, const float linear[4]) {
    ImmediateContext()->ClearRenderTarget(fb.sceneColorRtv, linear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

class UiDisplayLayersTest : public QvGpuTest::UiLayerGpuFixture {
public:
    void SetUp() override {
        UiLayerGpuFixture::SetUp();
        // The expected pixels are computed for an 8-bit sRGB target. A fatal failure in SetUp
        // keeps the test body from running on another format.
        ASSERT_EQ(SceneColorFormat(), TEX_FORMAT_RGBA8_UNORM_SRGB);
    }
};

// Supports and Ensure answer different questions: Supports refuses only the multisampled target
// here and accepts null, a missing colour view and zero size, while Ensure refuses all of these. A
// true from Supports is therefore no promise that a layer can be made.
TEST_F(UiDisplayLayersTest, TargetsThatCannotHaveALayerGetNone) {
    EXPECT_TRUE(Layers::Supports(nullptr));
    EXPECT_FALSE(Layers::Ensure(nullptr, 1));
    EXPECT_FALSE(Layers::Bind(nullptr, 1));
    EXPECT_FALSE(Layers::Composite(nullptr, 1, {0, 0, 4, 4}));

    FrameBuffer multisampled, colourless, empty, plain;
    multisampled.Create(32, 32, 4, true);
    // Makes sure that the refusal below comes from the four samples and not from a missing colour
    // view.
    ASSERT_TRUE(multisampled.sceneColorRtv);
    colourless.Create(32, 32, 1, false);  // no scene colour
    empty.Create(0, 0, 1, true);          // zero size: nothing is made
    plain.Create(32, 32, 1, true);
    struct Case {
        const char* what;
        FrameBuffer* fb;
        bool supports, ensure;
    } cases[] = {{"multisampled", &multisampled, false, false},
                 {"without a colour view", &colourless, true, false},
                 {"of zero size", &empty, true, false},
                 {"single-sampled", &plain, true, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(Layers::Supports(c.fb), c.supports) << c.what;
        EXPECT_EQ(Layers::Ensure(c.fb, 1), c.ensure) << c.what;
    }
    // The three refused targets must leave no entry behind, which also puts the plain one at index
    // 0.
    ASSERT_EQ(Layers::Count(), 1u);
    EXPECT_EQ(Layers::Entry(0).target, &plain);
    ITexture* t = Layers::Entry(0).texture;
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetDesc().Name, "UiDisplayLayer");
    // Not an sRGB format, unlike the scene colour: the layer stores display values as they are,
    // without conversion on write or read.
    EXPECT_EQ(t->GetDesc().Format, TEX_FORMAT_RGBA8_UNORM);
    EXPECT_EQ(t->GetDesc().SampleCount, 1u);
    // Both uses are needed, since the layer is drawn into first and sampled by the composite
    // later.
    EXPECT_EQ(t->GetDesc().BindFlags, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
    Layers::ReleaseBuffers();
}

TEST_F(UiDisplayLayersTest, OneTexturePerSizeAndAResizeKeepsThePlace) {
    FrameBuffer a, b;
    a.Create(32, 32, 1, true);
    b.Create(16, 24, 1, true);
    ASSERT_TRUE(Layers::Ensure(&a, 1));
    ASSERT_TRUE(Layers::Ensure(&b, 1));
    // Holding a reference keeps the first texture alive through the resize. Without it the new
    // texture could get the freed address, and the inequality check below could fail by chance.
    RefCntAutoPtr<ITexture> first(Layers::Entry(0).texture);
    ASSERT_TRUE(Layers::Ensure(&a, 1));
    EXPECT_EQ(Layers::Entry(0).texture, first.RawPtr()) << "same size: same texture";
    EXPECT_EQ(Layers::Entry(1).width, 16u);
    EXPECT_EQ(Layers::Entry(1).height, 24u);

    // The same FrameBuffer object gets a new size. Layers are matched by its address, so Ensure
    // must replace the texture within the existing entry and not add a third one.
    a.Create(48, 40, 1, true);
    ASSERT_TRUE(Layers::Ensure(&a, 2));
    ASSERT_EQ(Layers::Count(), 2u);
    EXPECT_EQ(Layers::Entry(0).target, &a) << "the entry keeps its place";
    EXPECT_NE(Layers::Entry(0).texture, first.RawPtr());
    EXPECT_EQ(Layers::Entry(0).width, 48u);
    EXPECT_EQ(Layers::Entry(0).height, 40u);
    EXPECT_EQ(Layers::Entry(0).texture->GetDesc().Width, 48u);
    EXPECT_EQ(Layers::Entry(1).target, &b);
}

// A layer belongs to the frame number it was ensured for. Calls with another number are refused
// and leave it pending, while a composite with the right number uses it up even when there is
// nothing to draw.
TEST_F(UiDisplayLayersTest, FrameRulesOfBindAndComposite) {
    FrameBuffer a;
    a.Create(32, 32, 1, true);
    ASSERT_TRUE(Layers::Ensure(&a, 5));
    EXPECT_TRUE(Layers::Bind(&a, 5));
    EXPECT_FALSE(Layers::Bind(&a, 6));
    EXPECT_FALSE(Layers::Composite(&a, 6, {0, 0, 8, 8})) << "another frame";
    EXPECT_EQ(Layers::Entry(0).pendingFrame, 5u) << "still prepared";
    // Rectangles are given as start and end corners: the first has no width, the second no height,
    // and the third ends at x = 2, before its start at 9.
    for (const UiDisplayRect empty : {UiDisplayRect{4, 4, 4, 10}, UiDisplayRect{4, 4, 10, 4}, UiDisplayRect{9, 0, 2, 8}}) {
        // The previous pass used the layer up; ensuring it again for the same frame makes it
        // pending once more.
        ASSERT_TRUE(Layers::Ensure(&a, 5));
        EXPECT_TRUE(Layers::Composite(&a, 5, empty)) << "an empty rectangle draws nothing";
        EXPECT_EQ(Layers::Entry(0).pendingFrame, Layers::kNoFrame);
        EXPECT_FALSE(Layers::Composite(&a, 5, {0, 0, 8, 8})) << "once per Ensure";
        EXPECT_FALSE(Layers::Bind(&a, 5)) << "nothing to bind after the composite";
    }
    // Compositing clears only pendingFrame; the frame the layer was ensured for stays recorded.
    EXPECT_EQ(Layers::Entry(0).ownerFrame, 5u);
}

TEST_F(UiDisplayLayersTest, PruneKeepsTheEnsuredInOrderAndReleaseStartsAfresh) {
    FrameBuffer a, b, c, d;
    for (FrameBuffer* fb : {&a, &b, &c, &d}) fb->Create(16, 16, 1, true);
    // One round first, so that what the context keeps after its first clear is counted.
    ASSERT_TRUE(Layers::Ensure(&a, 0));
    // Together with the flush, the wait and the stale release below, this brings the device to
    // rest. Destruction of released objects is deferred until the GPU is done with them, so a
    // count taken earlier could still include them.
    Layers::ReleaseBuffers();
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    RenderDevice()->ReleaseStaleResources(true);
    // The baseline holds the four frame buffers and no layers; the same sequence of calls comes
    // before the count it is compared with.
    const int64_t withTargets = LiveDeviceObjectCount();
    for (FrameBuffer* fb : {&a, &b, &c, &d}) ASSERT_TRUE(Layers::Ensure(fb, 1));
    // Ensured as d, then b, yet the entries must come out as b, d: the order is that of the first
    // Ensure. Layers a and c were last ensured for frame 1, so Prune(2) drops them.
    for (FrameBuffer* fb : {&d, &b}) ASSERT_TRUE(Layers::Ensure(fb, 2));
    Layers::Prune(2);
    ASSERT_EQ(Layers::Count(), 2u);
    EXPECT_EQ(Layers::Entry(0).target, &b);
    EXPECT_EQ(Layers::Entry(1).target, &d);
    // Pruning again for the same frame must change nothing.
    Layers::Prune(2);
    EXPECT_EQ(Layers::Count(), 2u);

    Layers::ReleaseBuffers();
    EXPECT_EQ(Layers::Count(), 0u);
    ImmediateContext()->Flush();
    ImmediateContext()->WaitForIdle();
    RenderDevice()->ReleaseStaleResources(true);
    EXPECT_EQ(LiveDeviceObjectCount(), withTargets) << "every layer texture released";
    // The list must be usable again after a full release, starting from index 0.
    ASSERT_TRUE(Layers::Ensure(&c, 3));
    ASSERT_EQ(Layers::Count(), 1u);
    EXPECT_EQ(Layers::Entry(0).target, &c);
    EXPECT_EQ(Layers::Entry(0).ownerFrame, 3u);
    EXPECT_NE(Layers::Entry(0).texture, nullptr);
}

// The layer is drawn with the display-layer variant of the screen UI pipeline (built by the
// display-layer build job) and composited over opaque blue inside {10, 10, 20, 20}.
TEST_F(UiDisplayLayersTest, CompositeBlendsTheLayerInsideTheRectangleOnly) {
    // The families are built first, then the layer variant as a separate job. Finish has to come
    // before the state check and the lookups, which need the completed pipeline.
    Psc::BuildFamilies(kFeatureScreenUi);
    ASSERT_TRUE(Psc::StartDisplayLayerBuild());
    Psc::FinishDisplayLayerBuild();
    ASSERT_EQ(Psc::DisplayLayerState(), 2);
    IPipelineState* layerPso = Psc::GetPSO(PipelineType::UiScreenDisplayLayer);
    IShaderResourceBinding* layerSrb = Psc::GetSRB(PipelineType::UiScreenDisplayLayer);
    ASSERT_TRUE(layerPso && layerSrb);

    constexpr uint32_t N = 32;
    FrameBuffer fb;
    fb.Create(N, N, 1, true);
    const float blue[4] = {0, 0, 1, 1};
    Fill(fb, blue);
    ASSERT_TRUE(Layers::Ensure(&fb, 9));

    // One quad over the whole canvas in half-transparent red (colour word red low).
    uint8_t record[40] = {};
    const uint16_t place[8] = {21845, 21845, 43690, 43690, 0, 0, 65535, 65535};  // x, y = 0; w, h = 1
    std::memcpy(record, place, 16);
    // The word is 0x800000FF: red 255 in the low byte and alpha 128 in the high byte, not
    // premultiplied. The layer check below expects red 128, so the multiplication happens in the
    // draw.
    const uint32_t red = 255u | (128u << 24);
    std::memcpy(record + 16, &red, 4);
    record[28] = record[29] = 128;
    BufferDesc bd;
    bd.Name = "test instances";
    bd.Size = sizeof(record);
    bd.BindFlags = BIND_VERTEX_BUFFER;
    bd.Usage = USAGE_IMMUTABLE;
    // An immutable buffer must get its contents at creation, hence the initial data; the same
    // holds for the texture below.
    BufferData data{record, sizeof(record)};
    RefCntAutoPtr<IBuffer> vb;
    RenderDevice()->CreateBuffer(bd, &data, &vb);
    // One white texel serves as both the sampled texture and the clip mask, so each gives the same
    // value at any coordinate.
    const uint8_t white[4] = {255, 255, 255, 255};
    TextureDesc td;
    td.Name = "test white";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 1;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    td.Usage = USAGE_IMMUTABLE;
    TextureSubResData sub{white, 4, 0};
    TextureData tdata{&sub, 1};
    RefCntAutoPtr<ITexture> whiteTex;
    RenderDevice()->CreateTexture(td, &tdata, &whiteTex);
    const float contexts[16] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(Psc::UploadPaintContexts(0, contexts, sizeof(contexts)));
    const float canvas[1][2] = {{float(N), float(N)}};
    const UiScreenCBData cb = MakeUiScreenCBData(float(N), float(N), canvas, 1);
    Psc::WriteUiScreenConstants(&cb);
    // The resources have to be set on the binding object before CommitShaderResources hands them
    // to the context.
    layerSrb->GetVariableByName(SHADER_TYPE_VERTEX, "uiPaintContexts")->Set(Psc::PaintContextBuffer(0));
    layerSrb->GetVariableByName(SHADER_TYPE_PIXEL, "texSampler")->Set(whiteTex->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    layerSrb->GetVariableByName(SHADER_TYPE_PIXEL, "clipMask")->Set(whiteTex->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    // From here on the layer is the render target, so the viewport and the draw below apply to it
    // and not to the scene colour.
    ASSERT_TRUE(Layers::Bind(&fb, 9));
    IDeviceContext* ctx = ImmediateContext();
    Viewport vp;
    vp.Width = vp.Height = float(N);
    ctx->SetViewports(1, &vp, N, N);
    ctx->SetPipelineState(layerPso);
    ctx->CommitShaderResources(layerSrb, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    IBuffer* vbs[] = {vb};
    const Uint64 offsets[] = {0};
    ctx->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, SET_VERTEX_BUFFERS_FLAG_RESET);
    DrawAttribs draw;
    draw.NumVertices = 4;
    draw.NumInstances = 1;
    ctx->Draw(draw);

    // Taken before the composite, because these texels are the input of the expected blend.
    const std::vector<uint8_t> layer = Read(Layers::Entry(0).texture);
    ASSERT_EQ(layer.size(), size_t(N) * N * 4);
    // The layer holds premultiplied display values of the red: (128, 0, 0, 128).
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(layer[(15 * N + 15) * 4 + k], (k == 0 || k == 3) ? 128 : 0, 1) << k;

    const std::vector<uint8_t> before = Read(fb.sceneColor);
    ASSERT_EQ(before.size(), size_t(N) * N * 4);
    // The readbacks unbound the target. Binding again works because the layer is still pending for
    // frame 9.
    ASSERT_TRUE(Layers::Bind(&fb, 9));  // the text pass would draw here
    ASSERT_TRUE(Layers::Composite(&fb, 9, {10, 10, 20, 20}));
    const std::vector<uint8_t> after = Read(fb.sceneColor);
    ASSERT_EQ(after.size(), before.size());
    uint32_t inside = 0;
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            const size_t i = (size_t(y) * N + x) * 4;
            // The end corner is exclusive, so the rectangle covers 10 to 19 on both axes, which
            // gives the 100 pixels counted below. Pixels outside must match byte for byte, without
            // the tolerance used inside.
            if (x < 10 || x >= 20 || y < 10 || y >= 20) {
                ASSERT_EQ(std::memcmp(&after[i], &before[i], 4), 0) << "outside " << x << "," << y;
                continue;
            }
            ++inside;
            // The composite's decode: un-premultiply, to linear, premultiply; then one /
            // one-minus-source-alpha over the target's linear value, stored as sRGB.
            const double a = layer[i + 3] / 255.0;
            // With layer (128, 0, 0, 128) over blue, a is 0.502. Red un-premultiplies to 1,
            // contributes 0.502 in linear and is stored as 188; blue keeps 0.498 of the target and
            // is stored as 187.
            for (int k = 0; k < 3; ++k) {
                // The minimum guards against a colour that rounding left slightly above its alpha,
                // and a texel with zero alpha skips the division and adds nothing.
                const double src = a > 0 ? ToLinear(std::min(layer[i + k] / 255.0 / a, 1.0)) * a : 0.0;
                const double dst = ToLinear(before[i + k] / 255.0);
                const double want = std::round(ToDisplay(src + dst * (1 - a)) * 255.0);
                ASSERT_NEAR(after[i + k], want, 1.0) << "channel " << k << " at " << x << "," << y;
            }
            // Alpha is blended without the sRGB curve: 0.502 + 1 * 0.498 gives 255 again over the
            // opaque target.
            ASSERT_NEAR(after[i + 3], std::round((a + (before[i + 3] / 255.0) * (1 - a)) * 255.0), 1.0);
        }
    EXPECT_EQ(inside, 100u);
    EXPECT_EQ(before[0], 0);
    EXPECT_EQ(before[2], 255);
    // Blending the stored display values directly would give 128, while the linear blend gives
    // 188, so this bound tells the two apart.
    EXPECT_GT(after[(15 * N + 15) * 4], 150) << "red shows through";
}

TEST_F(UiDisplayLayersTest, WithoutTheCompositePipelineTheLayerIsConsumedAndNothingDrawn) {
    // Holds because the fixture resets the pipeline cache before each test and no families are
    // built here. It is the precondition for the failure path below.
    ASSERT_EQ(Psc::GetPSO(PipelineType::UiDisplayLayerComposite), nullptr);
    FrameBuffer fb;
    fb.Create(16, 16, 1, true);
    const float blue[4] = {0, 0, 1, 1};
    Fill(fb, blue);
    ASSERT_TRUE(Layers::Ensure(&fb, 4));
    const float red[4] = {1, 0, 0, 1};
    // The layer is filled with opaque red, so a composite that drew anyway would visibly change
    // the blue target.
    ImmediateContext()->ClearRenderTarget(Layers::Entry(0).texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), red,
                                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const std::vector<uint8_t> before = Read(fb.sceneColor);
    // False here means that nothing was drawn, not that the layer is kept: unlike a call with the
    // wrong frame, this one clears the pending mark, so a second attempt needs a new Ensure.
    EXPECT_FALSE(Layers::Composite(&fb, 4, {0, 0, 16, 16}));
    EXPECT_EQ(Layers::Entry(0).pendingFrame, Layers::kNoFrame);
    EXPECT_FALSE(Layers::Bind(&fb, 4));
    EXPECT_EQ(Read(fb.sceneColor), before);
}

}  // namespace
