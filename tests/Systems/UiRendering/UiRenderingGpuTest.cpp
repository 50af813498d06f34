// The screen pass and the text pass's layer composite on lavapipe with the validation
// layer on, over hand-built draw frames: the element quads' pixels, the damage scissor
// leaving the rest of the target bit-identical, batches outside the damage, zero-size
// targets, and the display-layer path matching the direct one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Ui/DisplayLayers/UiLayerGpuFixture.h"

#include "Rendering/RenderPath/SortedRenderPath.h"
#include "Systems/UiRendering/UiRenderTargets.h"
#include "Systems/UiRendering/UiScreenRendering.h"
#include "Ui/DisplayLayers/UiDisplayLayers.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/FrameUploads.h"
#include "graphics/GpuReadback.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"
#include "graphics/UiPipelines/UiPipelines.h"
#include "Ui/Draw/UiGlyphQuads.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/MaskPages.h"
#include "Ui/GlyphMasks/MaskRaster.h"
#include "Ui/GlyphPages/UiGlyphMaskPages.h"
#include "UiTestFace.h"

namespace {
using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Graphics;
using Rendering::Systems::UiScreenRenderingSystem;
using Rendering::Systems::UiTextRenderingSystem;
namespace Psc = Oskeldar::Quorvane::Graphics::PipelineStateCache;
namespace Layers = Oskeldar::Quorvane::Ui::UiDisplayLayers;

const std::string kRoot = QV_GRAPHICS_SHADER_ROOT;
// Quarter fractions fall on whole pixels at this size: 0.25 is x = 16 and y = 12, and 0.75 is x =
// 48 and y = 36. The pixel checks rely on these exact edges, so another size would move their
// sample points.
constexpr uint32_t kW = 64, kH = 48;

// Red goes in the lowest byte, which on a little-endian machine is the byte order of an RGBA8
// texel in memory. At can therefore copy four bytes and compare them with this value directly.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// An untextured quad in canvas fractions.
Ui::UiInstance Quad(float x, float y, float w, float h, uint32_t colour) {
    // Zero-initialising leaves the flags and the paint context at 0, so the quad is plain and uses
    // context 0 unless a test sets them. The end coordinates of 65535 span the full texture range.
    Ui::UiInstance q{};
    q.x = Ui::PackUiPosition(x);
    q.y = Ui::PackUiPosition(y);
    q.w = Ui::PackUiPosition(w);
    q.h = Ui::PackUiPosition(h);
    q.u1 = q.v1 = 65535;
    q.colour = colour;
    return q;
}

// The render targets are unbound first, so the colour texture is no longer bound for output when
// it is read back. A failed readback returns an empty vector, and At does no bounds check, so the
// size should be asserted before pixels are looked up.
std::vector<uint8_t> Read(FrameBuffer& fb) {
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
    if (!GpuReadback::ReadTexelRows(fb.sceneColor, 4, out, w, h)) out.clear();
    return out;
}

// The row stride is fixed at kW texels, so this suits only readbacks of the kW x kH target. Tests
// on other sizes bring their own lookup.
uint32_t At(const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
    uint32_t v = 0;
    std::memcpy(&v, &px[(y * kW + x) * 4], 4);
    return v;
}

// Compares red, green and blue only. Alpha is left out, so a check against an opaque colour says
// nothing about the alpha the target holds.
void ExpectNear(uint32_t got, uint32_t want, int tol, const std::string& where) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int((got >> (8 * c)) & 255), int((want >> (8 * c)) & 255), tol) << where << " channel " << c;
}

class UiRenderingGpuTest : public QvGpuTest::UiLayerGpuFixture {
public:
    // Builds the screen UI family but neither the display-layer nor the mask pipelines. Tests that
    // need those create them, and one test depends on the mask pipelines being absent.
    void SetUp() override {
        UiLayerGpuFixture::SetUp();
        Psc::BuildFamilies(kFeatureScreenUi);
        ASSERT_NE(Psc::GetPSO(PipelineType::UiScreen), nullptr);
        // The display layers are shared state outside the fixture, so they are dropped here to let
        // a test count them from zero.
        Layers::ReleaseBuffers();
        fb_.Create(kW, kH, 1, true);
        ASSERT_TRUE(fb_.sceneColorRtv);
        // Tests read black as "nothing was drawn here", so the target has to start from a known
        // clear.
        const float black[4] = {0, 0, 0, 1};
        ImmediateContext()->ClearRenderTarget(fb_.sceneColorRtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
    void TearDown() override {
        // The extraction is a shared instance whose frame holds the handle of fb_. It is emptied
        // before fb_ is released, so no later pass can follow a handle to a dead frame buffer.
        Ui::UiDrawExtraction::Instance().Invalidate();
        Ui::UiDrawExtraction::Instance().Current().Clear();
        Layers::ReleaseBuffers();  // before the frame buffer they belong to
        fb_.Release();
        UiLayerGpuFixture::TearDown();
    }

    // Starts a frame of one canvas the target's size and one target: our frame buffer.
    Ui::UiDrawFrame& NewFrame(Ui::UiDamage damage = {}) { return NewFrameOn(fb_, kW, kH, damage); }
    // The same on another target, w x h.
    Ui::UiDrawFrame& NewFrameOn(FrameBuffer& target, uint32_t w, uint32_t h, Ui::UiDamage damage = {}) {
        Ui::UiDrawExtraction& ex = Ui::UiDrawExtraction::Instance();
        // Each frame gets a new number, so the passes never see two frames as the same one. The
        // display-layer test compares frame_ with the number its layer records.
        ex.BeginFrame(++frame_);
        // The passes read the damage from the extraction and not from the draw frame, so it is
        // stored here. The default damage lets the whole target be drawn.
        ex.storedDamage = damage;
        Ui::UiDrawFrame& f = ex.Current();
        Ui::UiScreenCanvas canvas;
        canvas.width = float(w);
        canvas.height = float(h);
        // Quad positions are fractions of this canvas. Since it has the target's size, a fraction
        // times the target size gives the pixel.
        f.canvases.push_back(canvas);
        f.renderTargets.push_back({target.Handle(), 0, w, h});
        return f;
    }
    // Adds a batch with the default texture and clip mask. Tests that want others change
    // f.batches.back() straight after the call.
    static void Batch(Ui::UiDrawFrame& f, uint32_t first, uint32_t count, Ui::UiScissor r = {}) {
        Ui::UiInstanceBatch b;
        b.first = first;
        b.count = count;
        b.scissor = r;
        f.batches.push_back(b);
    }

    FrameBuffer fb_;
    uint64_t frame_ = 1000;
};

const uint32_t kPanel = Rgba(40, 90, 200), kBox = Rgba(230, 180, 20), kOther = Rgba(10, 200, 120);

TEST_F(UiRenderingGpuTest, ElementQuadsLandOnTheirPixelsAndDamageLeavesTheRestAlone) {
    UiScreenRenderingSystem screen;
    Ui::UiDrawFrame& f = NewFrame();
    f.instances = {Quad(0, 0, 1, 1, kPanel), Quad(0.25f, 0.25f, 0.5f, 0.5f, kBox)};
    Batch(f, 0, 2);
    screen.Tick();
    // Draws are counted per batch, not per quad: both quads sit in one batch, so this is 1.
    EXPECT_EQ(screen.LastDraws(), 1u);
    const std::vector<uint8_t> first = Read(fb_);
    ASSERT_EQ(first.size(), size_t(kW) * kH * 4);
    ExpectNear(At(first, 2, 2), kPanel, 1, "panel corner");
    ExpectNear(At(first, kW - 1, kH - 1), kPanel, 1, "panel far corner");
    ExpectNear(At(first, kW / 2, kH / 2), kBox, 1, "box centre");
    // The box starts at 0.25 * 64 = 16 and 0.25 * 48 = 12 and ends at 48 and 36. The start edge
    // belongs to it and the end edge does not, so (16, 12) is box while (15, 12) and (48, 36) are
    // panel.
    ExpectNear(At(first, 16, 12), kBox, 1, "box's first pixel");
    ExpectNear(At(first, 15, 12), kPanel, 1, "left of the box");
    ExpectNear(At(first, 48, 36), kPanel, 1, "past the box");

    // The panel turns another colour; only the damaged left half is drawn again.
    Ui::UiDrawFrame& g = NewFrame({1, 0, 0, 32, kH});
    // The full-size panel is submitted again in its new colour, so the damage scissor alone keeps
    // the right half as it was.
    g.instances = {Quad(0, 0, 1, 1, kOther), Quad(0.25f, 0.25f, 0.5f, 0.5f, kBox)};
    Batch(g, 0, 2);
    screen.Tick();
    const std::vector<uint8_t> second = Read(fb_);
    ASSERT_EQ(second.size(), first.size());
    // Counts exact differences with no tolerance, because pixels outside the damage must not be
    // touched at all, not even redrawn to a near value.
    uint32_t changedOutside = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 32; x < kW; ++x) changedOutside += At(second, x, y) != At(first, x, y);
    EXPECT_EQ(changedOutside, 0u) << "pixels outside the damage changed";
    ExpectNear(At(second, 2, 2), kOther, 1, "damaged panel");
    ExpectNear(At(second, 40, 2), kPanel, 0, "undamaged panel");
    ExpectNear(At(second, 20, 20), kBox, 1, "box inside the damage");
}

TEST_F(UiRenderingGpuTest, BatchesOutsideTheDamageAndZeroSizeTargetsDrawNothing) {
    UiScreenRenderingSystem screen;
    Ui::UiDrawFrame& f = NewFrame({1, 0, 0, 16, 16});
    f.instances = {Quad(0, 0, 1, 1, kPanel), Quad(0.5f, 0.5f, 0.5f, 0.5f, kBox)};
    Batch(f, 0, 1, {0.5f, 0.5f, 1, 1});  // outside the damage: no draw
    // With an equal rectangle the command list holds no second clip command. The suppression set
    // by the first batch's empty scissor therefore has to last until a new rectangle arrives. Here
    // 0.5 * 64 = 32 lies beyond the damage's edge at 16.
    Batch(f, 1, 1, {0.5f, 0.5f, 1, 1});  // same rectangle, still suppressed
    screen.Tick();
    EXPECT_EQ(screen.LastDraws(), 0u);
    const std::vector<uint8_t> px = Read(fb_);
    ExpectNear(At(px, 50, 40), Rgba(0, 0, 0), 0, "nothing drawn");

    FrameBuffer none;  // never created: size 0
    // A new system is used because the earlier one still holds the command list of its last tick.
    // An empty list here shows that the tick ended before building one.
    UiScreenRenderingSystem fresh;
    Ui::UiDrawFrame& g = NewFrame();
    // Replaces the target that NewFrame added. The handle is the frame buffer's address as an
    // integer, so the object has to outlive the tick.
    g.renderTargets = {{uint64_t(uintptr_t(&none)), 0, 0, 0}};
    g.instances = {Quad(0, 0, 1, 1, kPanel)};
    Batch(g, 0, 1);
    fresh.Tick();
    EXPECT_EQ(fresh.LastDraws(), 0u);
    EXPECT_TRUE(fresh.Commands().empty()) << "a zero-size target is left before anything is built or bound";
}

TEST_F(UiRenderingGpuTest, AMissingTextureStopsDrawsUntilTheNextGoodTexture) {
    UiScreenRenderingSystem screen;
    Ui::UiDrawFrame& f = NewFrame();
    // Four columns of 16 px, one quad and one batch each, so the samples at x = 8, 24, 40 and 56
    // hit the column centres and tell which batches drew.
    f.instances = {Quad(0, 0, 0.25f, 1, kPanel), Quad(0.25f, 0, 0.25f, 1, kBox), Quad(0.5f, 0, 0.25f, 1, kOther),
                   Quad(0.75f, 0, 0.25f, 1, kBox)};
    Batch(f, 0, 1);
    Batch(f, 1, 1);
    f.batches.back().texture = 999;  // no such sprite slot
    Batch(f, 2, 1);
    f.batches.back().texture = 999;
    Batch(f, 3, 1);
    // This batch keeps the default texture that let the first one draw, so only its clip mask
    // fails to resolve. That alone must be enough to leave it out.
    f.batches.back().clipMask = 999;  // no such clip mask
    screen.Tick();
    EXPECT_EQ(screen.LastDraws(), 1u);
    const std::vector<uint8_t> px = Read(fb_);
    ExpectNear(At(px, 8, 20), kPanel, 1, "the batch with the white stand-in");
    for (uint32_t x : {24u, 40u, 56u}) ExpectNear(At(px, x, 20), Rgba(0, 0, 0), 0, "a batch without its texture");
}

TEST_F(UiRenderingGpuTest, TheDisplayLayerPathMatchesTheDirectFrameAndCompositesOnlyTheDamage) {
    // SetUp built only the direct pipelines. The layer path needs its own screen pipeline and the
    // composite pipeline, so both are created and checked before the first tick.
    Psc::CreateUiScreen(true);
    Psc::CreateUiDisplayLayerComposite();
    ASSERT_NE(Psc::GetPSO(PipelineType::UiScreenDisplayLayer), nullptr);
    ASSERT_NE(Psc::GetPSO(PipelineType::UiDisplayLayerComposite), nullptr);
    UiScreenRenderingSystem screen;
    UiTextRenderingSystem text;
    Ui::UiDrawFrame& f = NewFrame();
    f.instances = {Quad(0, 0, 1, 1, kPanel), Quad(0.25f, 0.25f, 0.5f, 0.5f, kBox)};
    Batch(f, 0, 2);
    screen.Tick();
    text.Tick();
    // The reference picture: the same quads drawn straight to the target with no layer in between.
    const std::vector<uint8_t> direct = Read(fb_);

    const float black[4] = {0, 0, 0, 1};
    // Clears away the reference picture. Without this, pixels outside the damage would hold the
    // old panel and a composite that spilled over could not be told from it.
    ImmediateContext()->ClearRenderTarget(fb_.sceneColorRtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Ui::UiDrawFrame& g = NewFrame({1, 0, 0, 40, 30});
    // With the flag set, the screen pass draws into a display layer and the target stays as it was
    // until the text pass composites.
    g.displayLayerFlag = true;
    g.instances = {Quad(0, 0, 1, 1, kPanel), Quad(0.25f, 0.25f, 0.5f, 0.5f, kBox)};
    Batch(g, 0, 2);
    screen.Tick();
    EXPECT_EQ(screen.LastDraws(), 1u);
    ASSERT_EQ(Layers::Count(), 1u);
    text.Tick();  // no glyphs: composites the layer over the damage
    const std::vector<uint8_t> layered = Read(fb_);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            // The damage runs from 0, 0 to 40, 30 with its end edges left out. Inside it the
            // composite may be off by one step per channel because of the extra blend. Outside,
            // the colour must still be the exact black of the clear.
            const bool inside = x < 40 && y < 30;
            if (inside)
                ExpectNear(At(layered, x, y), At(direct, x, y), 1, "composited pixel");
            else
                ASSERT_EQ(At(layered, x, y) & 0xFFFFFFu, 0u) << "composite outside the damage at " << x << "," << y;
        }

    // No instances with layers on: the layer is made and cleared, nothing drawn; the text
    // pass composites the (transparent) layer, which leaves the target as it was.
    Ui::UiDrawFrame& e = NewFrame();
    e.displayLayerFlag = true;
    screen.Tick();
    EXPECT_EQ(screen.LastDraws(), 0u);
    EXPECT_EQ(Layers::Count(), 1u);
    // The layer has to carry the newest frame number, which shows that it was taken up again for
    // this frame although nothing was drawn into it.
    EXPECT_EQ(Layers::Entry(0).ownerFrame, frame_);
    text.Tick();
    // Compares the raw bytes, alpha included, so compositing a transparent layer must change
    // nothing whatever.
    EXPECT_EQ(Read(fb_), layered);
}

// ---- lean quad members ----

// An RGBA8 sprite texture registered in the sprite table; its id.
struct SpriteTexture {
    // Owns the texture while the sprite table is given a plain pointer to it, so the object has to
    // live for as long as draws may look up its id.
    std::unique_ptr<Graphics::Texture> texture = std::make_unique<Graphics::Texture>();
    // Stays 0 when the texture could not be created. Tests assert on it, and the destructor skips
    // the unregister call.
    uint32_t id = 0;
    SpriteTexture(uint16_t w, uint16_t h, bool srgb, const std::vector<uint8_t>& texels) {
        const Graphics::Texture::MipSpan span{texels.data(), texels.size()};
        if (texture->CreateCooked(w, h, srgb ? 1 : 0, &span, 1)) id = Ui::SpriteTextureTable::Register(texture.get());
    }
    ~SpriteTexture() {
        // The destructor body runs before the members are destroyed, so the table lets go of the
        // pointer while the texture still exists.
        if (id != 0) Ui::SpriteTextureTable::Unregister(id, texture.get());
    }
};

// Contexts 0 identity, 1 a box clip over x 0.1..0.6, y 0.2..0.9 and 2 a mask clip over
// x 0.3..0.95, y 0.05..0.7 (canvas fractions; the affine maps the box onto the unit square).
std::vector<float> LeanTestContexts() {
    // Each context is 16 floats, and these first 16 are context 0. A quad's context number counts
    // in such blocks, so the order of the clip calls below decides which number means which clip.
    std::vector<float> out = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
    const auto clip = [&](float kind, float x0, float y0, float x1, float y1) {
        const float sx = 1.0f / (x1 - x0), sy = 1.0f / (y1 - y0);
        // Maps the clip box onto 0..1 by a scale and an offset. For x from 0.1 to 0.6 the scale is
        // 1 / 0.5 = 2 and the offset -0.2, so 0.1 goes to 0 and 0.6 to 1. The kind in the seventh
        // float is 1 for a box and 2 for a mask.
        const float c[16] = {1, 0, 0, 1, 0, 0, kind, 0, sx, 0, 0, sy, -x0 * sx, -y0 * sy, 0, 0};
        out.insert(out.end(), c, c + 16);
    };
    clip(1, 0.1f, 0.2f, 0.6f, 0.9f);
    clip(2, 0.3f, 0.05f, 0.95f, 0.7f);
    return out;
}

// Batches that leave out the texture, the mask or both draw through the lean members the
// same bytes as through the general member, interleaved with general batches whose order
// the picture shows (overlapping translucent quads), on the direct target and the display
// layer; the quads per variant count where each batch went.
TEST_F(UiRenderingGpuTest, LeanQuadMembersDrawTheGeneralMembersBytesInThePaintersOrder) {
    using Rendering::Systems::UiQuadCounts;
    using Rendering::Systems::UiDrawCommand;
    namespace Rs = Rendering::Systems;
    Psc::CreateUiScreen(true);
    ASSERT_NE(Psc::GetPSO(PipelineType::UiScreenDisplayLayer), nullptr);
    constexpr uint32_t W = 96, H = 64;
    std::vector<uint8_t> image(8 * 8 * 4), mask(16 * 16 * 4);
    // The picture varies in each channel, and a third or so of its texels have alpha 140. What
    // lies beneath shows through those, so a wrong drawing order would change the pixels.
    for (uint32_t i = 0; i < 64; ++i) {
        image[i * 4 + 0] = uint8_t(i * 4);
        image[i * 4 + 1] = uint8_t(255 - i * 3);
        image[i * 4 + 2] = uint8_t((i * 37 + 11) & 255);
        image[i * 4 + 3] = uint8_t(i % 3 == 0 ? 140 : 255);
    }
    for (uint32_t i = 0; i < 256; ++i) {
        mask[i * 4 + 0] = mask[i * 4 + 1] = mask[i * 4 + 2] = 255;
        // A ramp that holds each alpha value once: the column gives 0 to 240 in steps of 16 and
        // the row adds 0 to 15, so the sum peaks at 255 and fits the byte.
        mask[i * 4 + 3] = uint8_t((i % 16) * 16 + i / 16);
    }
    const SpriteTexture picture(8, 8, true, image), clipMask(16, 16, false, mask);
    ASSERT_NE(picture.id, 0u);
    ASSERT_NE(clipMask.id, 0u);

    const auto quad = [](float x, float y, float w, float h, uint32_t colour, uint8_t flags = 0, uint16_t context = 0) {
        Ui::UiInstance q = Quad(x, y, w, h, colour);
        q.flags = flags;
        q.context = context;
        return q;
    };
    std::vector<Ui::UiInstance> quads;
    std::vector<Ui::UiInstanceBatch> batches;
    // The first index is taken before the quads are appended, so the batches cover the shared list
    // one after another without gaps. Appending in another order would change the painter's order
    // too.
    const auto batch = [&](std::vector<Ui::UiInstance> add, uint32_t texture, uint32_t clip, Ui::UiScissor r = {}) {
        Ui::UiInstanceBatch b;
        b.first = uint32_t(quads.size());
        b.count = uint32_t(add.size());
        b.texture = texture;
        b.clipMask = clip;
        b.scissor = r;
        quads.insert(quads.end(), add.begin(), add.end());
        batches.push_back(b);
    };
    Ui::UiInstance rounded = quad(0.05f, 0.1f, 0.5f, 0.6f, Rgba(200, 40, 90, 170), Ui::kUiInstanceRounded);
    rounded.corner = 9;
    Ui::UiInstance turned = quad(0.4f, 0.3f, 0.3f, 0.2f, Rgba(20, 220, 60, 200), Ui::kUiInstanceUnsnapped);
    turned.rotation = 5000;
    Ui::UiInstance sliced = quad(0.55f, 0.05f, 0.4f, 0.5f, Rgba(255, 255, 255, 230),
                                 Ui::kUiInstanceTextured | Ui::kUiInstanceNineSlice);
    for (uint8_t& v : sliced.slice) v = 2;
    Ui::UiInstance sub = quad(0.1f, 0.45f, 0.35f, 0.45f, Rgba(255, 200, 255, 255), Ui::kUiInstanceTextured);
    // 16384 and 49151 are about a quarter and three quarters of 65535, so the quad shows the
    // middle half of the picture.
    sub.u0 = sub.v0 = 16384;
    sub.u1 = sub.v1 = 49151;
    // Fills, a rounded box, a turned quad, a box-clipped quad, a quad marked textured that
    // binds the stand-in; pictures; fills under the mask; pictures under the mask; then
    // translucent fills over all of it, one batch under a scissor of its own.
    batch({quad(0, 0, 1, 1, Rgba(30, 60, 110)), rounded, turned, quad(0, 0, 1, 1, Rgba(250, 200, 0, 120), 0, 1),
           quad(0.7f, 0.6f, 0.25f, 0.3f, Rgba(90, 90, 240, 255), Ui::kUiInstanceTextured)},
          0, 0);
    batch({sliced, sub}, picture.id, 0);
    batch({quad(0.2f, 0, 0.8f, 0.8f, Rgba(240, 120, 30, 220), 0, 2), quad(0.5f, 0.5f, 0.5f, 0.5f, Rgba(0, 250, 250), 0, 2)},
          0, clipMask.id);
    batch({quad(0.25f, 0.1f, 0.7f, 0.5f, Rgba(255, 255, 255, 255), Ui::kUiInstanceTextured, 2)}, picture.id, clipMask.id);
    batch({quad(0.15f, 0.15f, 0.7f, 0.7f, Rgba(255, 255, 255, 90))}, 0, 0, {0.1f, 0.2f, 0.8f, 0.75f});
    batch({quad(0.3f, 0.35f, 0.5f, 0.6f, Rgba(10, 10, 10, 100)), quad(0, 0.8f, 1, 0.2f, Rgba(160, 0, 200, 180), 0, 1)}, 0, 0);
    // Quads per variant: 3 neither sample, 2 no mask, 1 no texture, 0 the general member.
    const uint32_t leanQuads[4] = {1, 2, 2, 8};

    // The quads and contexts are uploaded once and read by each draw below, so the lists being
    // compared work on the same data.
    ASSERT_TRUE(Rendering::SortedRenderPath::UploadInstanceRecs(quads.data(), uint32_t(quads.size() * sizeof(Ui::UiInstance))));
    const std::vector<float> contexts = LeanTestContexts();
    ASSERT_TRUE(Rs::UploadUiPaintContexts(0, true, contexts));
    std::vector<UiDrawCommand> lean;
    Rs::UiCommandBuilderState state;
    Rs::BuildUiCommands(batches.data(), batches.size(), state, lean);
    // The general list is a copy with the variants set to 0. The two lists then differ in nothing
    // but the pipeline member chosen, and a difference in pixels can only come from there.
    std::vector<UiDrawCommand> general = lean;
    for (UiDrawCommand& c : general) c.variant = 0;

    FrameBuffer direct;
    direct.Create(W, H, 1, true);
    ASSERT_TRUE(direct.sceneColorRtv);
    TextureDesc ld;
    ld.Name = "lean test layer";
    ld.Type = RESOURCE_DIM_TEX_2D;
    ld.Width = W;
    ld.Height = H;
    ld.Format = TEX_FORMAT_RGBA8_UNORM;
    ld.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> layer;
    RenderDevice()->CreateTexture(ld, nullptr, &layer);
    ASSERT_TRUE(layer);
    // Pairs each target with the pipeline types made for it. The display layer has types of its
    // own, so swapping the rows would bind a pipeline to the wrong kind of target.
    struct Case {
        const char* name;
        PipelineType textured, paint;
        ITexture* colour;
        ITextureView* rtv;
    } cases[] = {{"direct", PipelineType::UiScreen, PipelineType::UiScreenBindless, direct.sceneColor,
                  direct.sceneColorRtv},
                 {"display layer", PipelineType::UiScreenDisplayLayer, PipelineType::UiScreenBindlessDisplayLayer, layer,
                  layer->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET)}};
    // Builds the lean members up front, since the commands are executed directly here and no run
    // of frames asks for them. Three lean variants for each of two pipeline types make the 6
    // builds expected below.
    Psc::BuildLeanUiQuads(PipelineType::UiScreen);
    Psc::BuildLeanUiQuads(PipelineType::UiScreenDisplayLayer);
    EXPECT_EQ(Psc::LeanUiQuadBuilds(), 6u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto draw = [&](const std::vector<UiDrawCommand>& commands, UiQuadCounts& counts) {
            IDeviceContext* ctx = ImmediateContext();
            ITextureView* rtv = c.rtv;
            ctx->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            const float clear[4] = {0.05f, 0.1f, 0.02f, 1.0f};
            ctx->ClearRenderTarget(rtv, clear, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            // The commands run without the screen system's tick, so the viewport and the constants
            // have to be set by hand before they are executed.
            Rs::SetFullViewport(W, H);
            uint8_t constants[144];
            const float canvas[1][2] = {{float(W), float(H)}};
            Rs::MakeUiScreenConstants(W, H, canvas, 1, constants);
            Psc::WriteUiScreenConstants(constants);
            const uint32_t draws = Rs::ExecuteUiCommands(commands, W, H, {0, 0, int32_t(W), int32_t(H)}, c.textured,
                                                         c.paint, &counts);
            // The damage is the whole target and each batch has a non-empty scissor, so no draw
            // may be dropped. A missing draw would otherwise go unseen if both lists lost it.
            EXPECT_EQ(draws, batches.size());
            // Unbinds the target before the readback, as Read does for the fixture's own frame
            // buffer.
            ctx->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
            std::vector<uint8_t> px;
            uint32_t w = 0, h = 0;
            EXPECT_TRUE(GpuReadback::ReadTexelRows(c.colour, 4, px, w, h));
            EXPECT_EQ(w * h, W * H);
            return px;
        };
        UiQuadCounts viaGeneral, viaLean;
        const std::vector<uint8_t> want = draw(general, viaGeneral);
        const std::vector<uint8_t> got = draw(lean, viaLean);
        ASSERT_EQ(want.size(), size_t(W) * H * 4);
        ASSERT_EQ(got.size(), want.size());
        // Two equal pictures could also both be blank, so the distinct colours of the reference
        // are counted along with the differences.
        uint32_t differing = 0, distinct = 0;
        std::vector<uint32_t> seen;
        for (size_t i = 0; i < want.size(); i += 4) {
            differing += std::memcmp(&want[i], &got[i], 4) != 0;
            uint32_t v = 0;
            std::memcpy(&v, &want[i], 4);
            if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
        }
        distinct = uint32_t(seen.size());
        EXPECT_EQ(differing, 0u) << "pixels the lean members drew otherwise";
        // The frame is no flat fill: the mask's ramp and the picture's texels show.
        EXPECT_GT(distinct, 200u);
        // With its variants zeroed, the general list must count all 13 quads under variant 0 and
        // none elsewhere. Together with the lean counts, this shows that the comparison really
        // went through different members.
        EXPECT_EQ(viaGeneral.quads[0], uint32_t(quads.size()));
        for (uint32_t v = 1; v < 4; ++v) EXPECT_EQ(viaGeneral.quads[v], 0u) << "variant " << v;
        for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(viaLean.quads[v], leanQuads[v]) << "variant " << v;
    }
    direct.Release();
}

// The screen pass draws through the general member until enough frames asked for a lean
// one, then through the lean member, with the same picture.
TEST_F(UiRenderingGpuTest, AfterEnoughFramesTheScreenPassDrawsItsPlainBatchesThroughALeanMember) {
    UiScreenRenderingSystem screen;
    // Draws the same two quads each time. The box is translucent, so the pictures compared also
    // cover blending, not just opaque fills.
    const auto frame = [&] {
        Ui::UiDrawFrame& f = NewFrame();
        f.instances = {Quad(0, 0, 1, 1, kPanel), Quad(0.25f, 0.25f, 0.5f, 0.5f, Rgba(230, 180, 20, 140))};
        Batch(f, 0, 2);
        screen.Tick();
        return Read(fb_);
    };
    const std::vector<uint8_t> first = frame();
    ASSERT_EQ(first.size(), size_t(kW) * kH * 4);
    EXPECT_EQ(screen.LastQuads().quads[0], 2u);
    // The first frame above was request 1, so the loop from 2 brings the requests to
    // kLeanUiQuadPasses - 1, all still drawn by the general member. Were the constant 4, frames 1
    // to 3 would be general and frame 4 lean.
    for (uint32_t i = 2; i < Psc::kLeanUiQuadPasses; ++i) {
        EXPECT_EQ(frame(), first);
        EXPECT_EQ(screen.LastQuads().quads[0], 2u) << "frame " << i;
    }
    EXPECT_EQ(Psc::LeanUiQuadBuilds(), 0u);
    EXPECT_EQ(frame(), first);
    // The frame that reaches the limit builds the member and already draws with it, as the quad
    // counts below show. Only one is built because the batch asks for a single variant.
    EXPECT_EQ(Psc::LeanUiQuadBuilds(), 1u);
    EXPECT_EQ(screen.LastQuads().quads[0], 0u);
    EXPECT_EQ(screen.LastQuads().quads[Psc::kUiQuadUntextured | Psc::kUiQuadBoxClip], 2u);
}

// A 64 x 64 single-channel field of the square 16..48 as the distance-field bake writes it
// (128 + 255 / range x signed distance, range 8).
std::vector<uint8_t> SquareField() {
    std::vector<uint8_t> f(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Distances are taken at texel centres, hence the half. ex and ey are negative inside
            // the square and positive outside it.
            const double px = x + 0.5, py = y + 0.5;
            const double ex = std::max(px - 48, 16 - px), ey = std::max(py - 48, 16 - py);
            // Outside, the distance is the straight line to the square, so corners are rounded.
            // Inside, the larger of the two negative values is the distance to the nearest edge.
            const double out = (ex > 0 || ey > 0) ? std::hypot(std::max(ex, 0.0), std::max(ey, 0.0)) : std::max(ex, ey);
            // A centre half a texel inside the edge gives 128 + 15.9, stored as 143, and one half
            // a texel outside gives 112. The clamp has to come before the cast, because converting
            // an out-of-range double to a byte is undefined: the middle of the square would reach
            // about 622.
            f[y * 64 + x] = uint8_t(std::clamp(128.0 - 255.0 / 8.0 * out, 0.0, 255.0));
        }
    return f;
}

// A glyph box in target pixels; with the atlas above its square fills the middle half.
Ui::UiGlyphQuad Glyph(float x, float y, float size, uint32_t colour) {
    // The box covers the whole atlas, so the square at 16..48 of 64 lands a quarter of the size in
    // from each side. A box at x = 16, y = 8 of size 32 inks x 24..40 and y 16..32.
    Ui::UiGlyphQuad g{};
    g.x = Ui::PackUiPosition(x / kW);
    g.y = Ui::PackUiPosition(y / kH);
    g.w = Ui::PackUiPosition(size / kW);
    g.h = Ui::PackUiPosition(size / kH);
    g.u1 = g.v1 = 65535;
    g.colour = colour;
    return g;
}

// Mask page 0 makes it a distance-field run of the given font. Any other page makes it a mask run.
Ui::UiTextBatch TextRun(uint32_t font, uint32_t first, uint32_t count, uint32_t maskPage = 0) {
    Ui::UiTextBatch r;
    r.font = font;
    r.first = first;
    r.count = count;
    r.maskPage = maskPage;
    return r;
}

class UiTextRenderingGpuTest : public UiRenderingGpuTest {
public:
    void SetUp() override {
        UiRenderingGpuTest::SetUp();
        // The font registry is shared between tests, so it is emptied before faces are registered
        // and again in TearDown.
        Ui::FontRegistry::ResetForTesting();
        const std::vector<uint8_t> field = SquareField();
        atlas_ = std::make_unique<Graphics::Texture>();
        ASSERT_TRUE(atlas_->CreateR8(64, 64, field.data()));
        // Both faces use the same atlas and differ in range alone, so an extra constant write
        // between their runs can be traced to the range.
        fontA_ = Register(8.0f);
        fontB_ = Register(6.0f);
    }
    void TearDown() override {
        // The registry goes first because its faces refer to the atlas. The atlas is freed next,
        // and the base class takes down the rest last.
        Ui::FontRegistry::ResetForTesting();
        atlas_.reset();
        UiRenderingGpuTest::TearDown();
    }
    uint32_t Register(float range) {
        const uint32_t id = UiRenderingTest::RegisterAtlasFace(atlas_.get(), range);
        EXPECT_NE(id, 0u);
        return id;
    }
    // A panel under the text, drawn by the screen pass.
    Ui::UiDrawFrame& TextFrame(UiScreenRenderingSystem& screen) {
        Ui::UiDrawFrame& f = NewFrame();
        f.instances = {Quad(0, 0, 1, 1, kPanel)};
        Batch(f, 0, 1);
        // The panel is drawn before the caller adds any glyphs. The caller then fills the returned
        // frame and ticks the text pass, which lays its ink over the panel.
        screen.Tick();
        return f;
    }
    std::unique_ptr<Graphics::Texture> atlas_;
    uint32_t fontA_ = 0, fontB_ = 0;
};

const uint32_t kInk = Rgba(250, 250, 250);

TEST_F(UiTextRenderingGpuTest, GlyphRunsInkTheirSquareAndRewriteTheConstantsPerFaceRange) {
    UiScreenRenderingSystem screen;
    UiTextRenderingSystem text;
    Ui::UiDrawFrame& f = TextFrame(screen);
    f.glyphQuads = {Glyph(16, 8, 32, kInk)};
    f.textBatches = {TextRun(fontA_, 0, 1)};
    text.Tick();
    EXPECT_EQ(text.LastDraws(), 1u);
    EXPECT_EQ(text.LastConstantWrites(), 2u) << "the initial write, then the face's range";
    EXPECT_FALSE(text.GlyphMasksPresent());
    const std::vector<uint8_t> px = Read(fb_);
    // The square covers x 24..40 and y 16..32 of the target. (25, 17) is one pixel in from its
    // corner, while (18, 10) is inside the glyph box but outside the square, where the field must
    // give no ink.
    ExpectNear(At(px, 32, 24), kInk, 2, "inside the square");
    ExpectNear(At(px, 25, 17), kInk, 2, "just inside its corner");
    ExpectNear(At(px, 18, 10), kPanel, 1, "glyph box outside the square");
    ExpectNear(At(px, 4, 40), kPanel, 1, "outside the glyph box");

    // Two faces: two rewrites after the initial write; one face twice: one.
    Ui::UiDrawFrame& g = TextFrame(screen);
    g.glyphQuads = {Glyph(0, 0, 16, kInk), Glyph(32, 0, 16, kInk)};
    g.textBatches = {TextRun(fontA_, 0, 1), TextRun(fontB_, 1, 1)};
    text.Tick();
    EXPECT_EQ(text.LastDraws(), 2u);
    EXPECT_EQ(text.LastConstantWrites(), 3u);
    Ui::UiDrawFrame& h = TextFrame(screen);
    h.glyphQuads = {Glyph(0, 0, 16, kInk), Glyph(32, 0, 16, kInk)};
    h.textBatches = {TextRun(fontA_, 0, 1), TextRun(fontA_, 1, 1)};
    text.Tick();
    // A tick opens with its own initial write, so the range that the previous frame ended on does
    // not matter: one initial write and one for face A make 2.
    EXPECT_EQ(text.LastConstantWrites(), 2u);
}

// A box of a higher layer than the first run goes between the runs: it covers the glyph
// drawn before it, and the run after it lies on it.
TEST_F(UiTextRenderingGpuTest, ABoxBetweenTwoRunsCoversTheFirstAndLiesUnderTheSecond) {
    for (const bool interleaved : {false, true}) {
        UiScreenRenderingSystem screen;
        UiTextRenderingSystem text;
        Ui::UiDrawFrame& f = NewFrame();
        f.instances = {Quad(0, 0, 1, 1, kPanel), Quad(0.5f, 0, 0.5f, 1, kBox)};
        Batch(f, 0, 1);
        Batch(f, 1, 1, {0.5f, 0, 1, 1});
        // textBefore says how many text runs come before the batch. With 1 the screen pass leaves
        // the box to the text pass, which draws it between the two runs.
        f.batches[1].textBefore = interleaved ? 1 : 0;
        f.glyphQuads = {Glyph(16, 8, 32, kInk), Glyph(40, 20, 16, kInk)};
        f.textBatches = {TextRun(fontA_, 0, 1), TextRun(fontA_, 1, 1)};
        screen.Tick();
        text.Tick();
        // The box's draw moves from one pass to the other: screen 2 and text 2 become screen 1 and
        // text 3, and the sum stays at 4.
        EXPECT_EQ(screen.LastDraws(), interleaved ? 1u : 2u);
        EXPECT_EQ(text.LastDraws(), interleaved ? 3u : 2u);
        const std::vector<uint8_t> px = Read(fb_);
        ASSERT_EQ(px.size(), size_t(kW) * kH * 4);
        const std::string how = interleaved ? "interleaved: " : "boxes first: ";
        ExpectNear(At(px, 28, 24), kInk, 2, how + "the first glyph left of the box");
        // The first glyph's square spans x 24..40 and the box starts at x = 32. So x = 36 lies in
        // both and shows which was drawn last, while x = 28 is ink in either order.
        ExpectNear(At(px, 36, 24), interleaved ? kBox : kInk, 2, how + "the first glyph under the box");
        ExpectNear(At(px, 48, 28), kInk, 2, how + "the second glyph on the box");
        ExpectNear(At(px, 60, 44), kBox, 1, how + "the box");
        ExpectNear(At(px, 4, 44), kPanel, 1, how + "the panel");
    }
}

// The constant blocks as the passes left them: the target, the first eight of nine
// canvases, and for text the last face's distance range.
TEST_F(UiTextRenderingGpuTest, TheConstantBuffersHoldTheirByteImages) {
    UiScreenRenderingSystem screen;
    UiTextRenderingSystem text;
    Ui::UiDrawFrame& f = NewFrame();
    // Drops the canvas NewFrame added and puts in nine, one more than the constant block can hold,
    // so the ninth must not show up in it.
    f.canvases.clear();
    for (int i = 0; i < 9; ++i) {
        Ui::UiScreenCanvas c;
        c.width = 100.0f + float(i);
        c.height = 50.0f + float(i);
        f.canvases.push_back(c);
    }
    f.instances = {Quad(0, 0, 1, 1, kPanel)};
    Batch(f, 0, 1);
    f.glyphQuads = {Glyph(0, 0, 16, kInk), Glyph(32, 0, 16, kInk)};
    f.textBatches = {TextRun(fontA_, 0, 1), TextRun(fontB_, 1, 1)};
    screen.Tick();
    text.Tick();
    ImmediateContext()->Flush();
    // The passes' writes have to be finished on the GPU before the buffers are read, hence the
    // flush and the wait.
    ImmediateContext()->WaitForIdle();
    // The text block is the 144 byte screen block followed by four more floats, so one array of 40
    // serves for both comparisons. The entries not set here stay 0, which covers the padding of
    // the canvas slots.
    float want[40] = {float(kW), float(kH), 1.0f / kW, 1.0f / kH};
    for (int i = 0; i < 8; ++i) {
        want[4 + i * 4] = 100.0f + float(i);
        want[5 + i * 4] = 50.0f + float(i);
    }
    want[36] = 0.0f;
    want[37] = 1.0f;
    want[38] = 6.0f;  // the second face's range, written last
    want[39] = 0.0f;
    const std::vector<uint8_t> screenCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("UiScreen CB"), 0, 144);
    const std::vector<uint8_t> textCb = QvGpuTest::ReadBuffer(Psc::ConstantBuffer("UiTextScreen CB"), 0, 160);
    ASSERT_EQ(screenCb.size(), 144u);
    ASSERT_EQ(textCb.size(), 160u);
    EXPECT_EQ(std::memcmp(screenCb.data(), want, 144), 0) << "UiScreen CB";
    EXPECT_EQ(std::memcmp(textCb.data(), want, 160), 0) << "UiTextScreen CB";
}

TEST_F(UiTextRenderingGpuTest, MaskRunsWithoutMaskPipelinesAndFacesWithoutAtlasDrawNothing) {
    UiScreenRenderingSystem screen;
    UiTextRenderingSystem text;
    Ui::UiDrawFrame& f = TextFrame(screen);
    f.glyphQuads = {Glyph(16, 8, 32, kInk), Glyph(0, 0, 16, kInk), Glyph(40, 0, 16, kInk)};
    // Three runs with one reason each: the first names a mask page, the second is an ordinary run
    // of a registered face, and the third names a font nobody registered. Only the second can
    // draw.
    f.textBatches = {TextRun(fontA_, 0, 1, 1), TextRun(fontA_, 1, 1), TextRun(77, 2, 1)};
    text.Tick();
    // The flag reports that the frame holds mask runs even though they were skipped for want of a
    // pipeline.
    EXPECT_TRUE(text.GlyphMasksPresent());
    EXPECT_EQ(Psc::GetPSO(PipelineType::UiTextMaskKeep), nullptr);
    EXPECT_EQ(text.LastDraws(), 1u) << "only the distance-field run of a registered face";
    const std::vector<uint8_t> px = Read(fb_);
    // (32, 24) is the centre of the square the first glyph would have inked, so panel colour there
    // means the skipped run was not drawn as a distance field either.
    ExpectNear(At(px, 32, 24), kPanel, 1, "the skipped mask run left no ink");
    ExpectNear(At(px, 8, 8), kInk, 2, "the drawn run");
    ExpectNear(At(px, 48, 8), kPanel, 1, "the face without an atlas left no ink");
}

// A grey four-cell mask `w` x `h` whose every cell holds `coverage(x, y)`.
template <typename Coverage>
Ui::GlyphMask FourCellMask(uint16_t w, uint16_t h, int16_t top, Coverage coverage) {
    Ui::GlyphMask m;
    m.width = w;
    m.height = h;
    m.top = top;
    m.ok = 1;
    // Four cells of w x h texels at 4 bytes each, hence 16 bytes per mask texel.
    m.texels.resize(size_t(w) * h * 16);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t cell = 0; cell < 4; ++cell)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t v = coverage(x, y);
                // The four cells lie side by side, so a row is 4 * w texels long. With w = 6,
                // texel x = 3 of cell 2 in row 1 is 24 + 12 + 3 = 39, at byte 156.
                uint8_t* t = &m.texels[(size_t(y) * 4 * w + cell * w + x) * 4];
                t[0] = t[1] = t[2] = t[3] = v;
            }
    return m;
}

// Where the mask store puts a glyph on its page follows the order its faces' raster jobs
// finish in, which differs from run to run; what the glyph draws must not. One mask drawn
// from two places, packed tight between full-coverage masks and alone, at pens in all four
// quarter-pixel bins across a browser-wide canvas (where a glyph box's packed position lies
// up to 0.03 px off the pixel): both pictures are the same to the byte, and each glyph inks
// exactly its 4 x 5 covered texels, none of its empty border.
TEST_F(UiTextRenderingGpuTest, AMaskGlyphDrawsTheSameWhereverItsPageHoldsIt) {
    Psc::CreateUiTextMask();
    ASSERT_NE(Psc::GetPSO(PipelineType::UiTextMaskKeep), nullptr);
    ASSERT_NE(Psc::GetPSO(PipelineType::UiTextMaskAdd), nullptr);
    // The page store is shared, so it is emptied first. Both places tested are then expected on
    // page 1.
    Ui::GlyphMaskPages::DropAll();
    constexpr uint16_t kMaskW = 6, kMaskH = 7;
    // Columns 0 and 5 and rows 0 and 6 stay empty, which leaves 4 x 5 = 20 covered texels. Their
    // values run from 135 to 245 and no two are the same, so sampling a neighbouring texel changes
    // the picture.
    const Ui::GlyphMask glyph = FourCellMask(kMaskW, kMaskH, -6, [](uint32_t x, uint32_t y) -> uint8_t {
        return x >= 1 && x <= 4 && y >= 1 && y <= 5 ? uint8_t(100 + 30 * x + 5 * y) : 0;
    });
    // Full coverage right up to the edge: if the crowded glyph picked up anything from its
    // neighbours, its own empty border would be inked.
    const Ui::GlyphMask full = FourCellMask(kMaskW, kMaskH, -6, [](uint32_t, uint32_t) -> uint8_t { return 255; });
    bool noRoom = false;
    // Crowded: a shelf of full masks, the glyph between two more, another shelf below.
    Ui::GlyphMaskEntry above[3], beside[2], below[3], crowded, alone;
    auto pack = [&](std::vector<Ui::GlyphMaskEntry*> entries, uint16_t owner) {
        std::vector<Ui::GlyphMask> masks;
        std::vector<uint32_t> order;
        for (Ui::GlyphMaskEntry* e : entries) {
            // The address of the entry decides which mask it gets, so only the two entries under
            // test receive the glyph and the others are filled solid.
            masks.push_back(e == &crowded || e == &alone ? glyph : full);
            order.push_back(uint32_t(order.size()));
        }
        EXPECT_EQ(Ui::GlyphMaskPages::Pack(entries.data(), masks, order, owner, noRoom), entries.size());
    };
    pack({&above[0], &above[1], &above[2]}, 1);
    pack({&beside[0], &crowded, &beside[1]}, 2);
    pack({&below[0], &below[1], &below[2]}, 3);
    // Alone: past rows nobody wrote.
    ASSERT_NE(Ui::GlyphMaskPages::AllocRows(40, 4).page, 0);
    pack({&alone}, 5);
    ASSERT_FALSE(noRoom);
    ASSERT_EQ(crowded.page, 1);
    ASSERT_EQ(alone.page, 1);
    // The comparison means something only if the two places really differ, so both coordinates are
    // checked.
    ASSERT_NE(crowded.x, alone.x);
    ASSERT_NE(crowded.y, alone.y);

    constexpr uint32_t kWide = 1280, kTall = 24, kGlyphs = 64;
    constexpr float kBaseline = 12;
    FrameBuffer wide;
    wide.Create(kWide, kTall, 1, true);
    ASSERT_TRUE(wide.sceneColorRtv);
    // Pens are 19 px apart, which keeps the 6 px boxes and the ring checked around them from
    // overlapping. The last pen is near 1200.8 and still fits in 1280. i % 4 walks through the
    // quarter-pixel bins, and the drift of at most 0.063 stays below the 0.125 that would tip a
    // pen into the next bin.
    auto pen = [](uint32_t i) { return 3.0f + 19.0f * float(i) + 0.25f * float(i % 4) + 0.001f * float(i); };
    auto draw = [&](const Ui::GlyphMaskEntry& e) {
        const float panel[4] = {40 / 255.0f, 90 / 255.0f, 200 / 255.0f, 1};
        ImmediateContext()->ClearRenderTarget(wide.sceneColorRtv, panel, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        Ui::UiDrawFrame& f = NewFrameOn(wide, kWide, kTall);
        for (uint32_t i = 0; i < kGlyphs; ++i) {
            Ui::UiGlyphQuad q = Ui::WriteMaskGlyph(e, pen(i), 0, kBaseline, float(kWide), float(kTall));
            q.colour = kInk;
            f.glyphQuads.push_back(q);
        }
        // The run draws with font 0 because a mask run takes its texels from the page and needs no
        // registered face here.
        f.textBatches = {TextRun(0, 0, kGlyphs, e.page)};
        UiTextRenderingSystem text;
        text.Tick();
        // A mask run is drawn as a pair of passes, so one run counts as two draws.
        EXPECT_EQ(text.LastDraws(), 2u) << "the keep and add passes";
        std::vector<uint8_t> px;
        uint32_t w = 0, h = 0;
        ImmediateContext()->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
        EXPECT_TRUE(GpuReadback::ReadTexelRows(wide.sceneColor, 4, px, w, h));
        EXPECT_TRUE(w == kWide && h == kTall) << w << "x" << h;
        return px;
    };
    const std::vector<uint8_t> fromCrowded = draw(crowded);
    const std::vector<uint8_t> fromAlone = draw(alone);
    wide.Release();
    ASSERT_EQ(fromCrowded.size(), size_t(kWide) * kTall * 4);
    ASSERT_EQ(fromAlone.size(), fromCrowded.size());
    // At assumes rows of kW texels, so the wide target needs a lookup with its own stride. Alpha
    // is masked off.
    auto pixel = [](const std::vector<uint8_t>& px, uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, &px[(size_t(y) * kWide + x) * 4], 4);
        return v & 0xFFFFFFu;
    };
    // The glyphs start at row 6 and end well left of the last column, so this corner holds the
    // bare clear colour as the target stored it.
    const uint32_t panel = pixel(fromAlone, kWide - 1, 0);
    for (uint32_t i = 0; i < kGlyphs; ++i) {
        // The glyph's box: its pen's whole pixel, rows from the baseline up.
        const int32_t p = int32_t(std::floor(pen(i) * 4.0f + 0.5f));
        // p counts quarter pixels. For i = 1 the pen is 22.251, which rounds to 89 quarters: pixel
        // 22 from p >> 2 and bin 1 from p & 3. The top row is 12 - 6 = 6.
        const uint32_t left = uint32_t(p >> 2), top = uint32_t(kBaseline) - 6;
        uint32_t differing = 0, inked = 0;
        // The scan goes one pixel past the box on each side, so ink that leaks over its edge is
        // caught as well.
        for (uint32_t y = top - 1; y <= top + kMaskH; ++y)
            for (uint32_t x = left - 1; x <= left + kMaskW; ++x) {
                const uint32_t a = pixel(fromCrowded, x, y), b = pixel(fromAlone, x, y);
                differing += a != b;
                const bool covered = x >= left + 1 && x <= left + 4 && y >= top + 1 && y <= top + 5;
                inked += a != panel;
                if (!covered) {
                    EXPECT_EQ(a, panel) << "glyph " << i << " inked an empty texel at " << x << "," << y;
                }
            }
        EXPECT_EQ(differing, 0u) << "glyph " << i << " (bin " << (p & 3) << ") differs between its two page places";
        EXPECT_EQ(inked, 20u) << "glyph " << i;
    }
    // The loop looked only around the glyphs and ignored alpha. This compares the two pictures in
    // full.
    EXPECT_TRUE(fromCrowded == fromAlone);
    // The mask pages are shared state too, so both stores are emptied to keep the packed test
    // masks out of later tests.
    Ui::UiGlyphMaskPages::ReleaseAll();
    Ui::GlyphMaskPages::DropAll();
}

}  // namespace
