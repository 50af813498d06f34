// The UI systems ticked as a scene ticks them, on lavapipe with the validation layer, over
// the manifest's UI tables and real workers: an image element (PNG), a vector element and
// a paint element (gradient background and outer shadow) reach sprite textures through
// their systems' own start hooks and ticks, and their texels read back equal to the
// decoded pixels or to the CPU rasters made from the same request; the text shaping tick
// queues the glyph masks of what its pass just laid out, the drawn texts' without being asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "../../graphics/Textures/TextureTestSupport.h"
#include "Host/ScreenPixels.h"
#include "Host/ThreadFlags.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/FontBoot/FontBoot.h"
#include "Ui/FontLoad/PumpFonts.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/GlyphMasks/GlyphMasks.h"
#include "Ui/GlyphMasks/MaskRaster.h"
#include "Ui/ImageGpu/UiImageGpu.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/Media/MediaTestSupport.h"
#include "Ui/Media/Paint/PaintRaster.h"
#include "Ui/Media/Paint/UiPaintState.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorRaster.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "Ui/Systems/UiSystems.h"
#include "Ui/TextStore/UiTextStore.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/Textures/Texture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

// Fixture shared by the tests below. One graphics device serves the whole suite, while each test
// gets its own canvas entity and starts from emptied sprite, vector and paint stores. Those stores
// are singletons that outlive a test, so both SetUp and TearDown clear them.
class UiSystemsFrames : public uirowstest::UiTablesTest {
protected:
    static void SetUpTestSuite() {
        uirowstest::UiTablesTest::SetUpTestSuite();
        QvTexTest::StartDevice(2);
    }
    static void TearDownTestSuite() { QvTexTest::StopDevice(); }
    void SetUp() override {
        UiTablesTest::SetUp();
        ASSERT_NE(Graphics::RenderDevice(), nullptr) << "no Vulkan device (lavapipe expected)";
        ClaimMainThread();
        SetScreenPixelSize(1920, 1080);
        SpriteTextureTable::Reset();
        UiVectorState::Instance().ReleaseAll();
        UiPaintState::Instance().ReleaseAll();
        // The counts run on across the suite, so each test keeps its starting value and TearDown
        // compares against that. It is taken after the stores are emptied, which leaves messages
        // from that release out of this test's account.
        before_ = QvTexTest::Messages();
        canvas_ = NewEntities(1)[0];
        AppendRows("UiCanvas", {canvas_});
        // WriteCell takes an address and a byte count, so each local has the width that is passed
        // with it: 1 byte here, 2 for the canvas sizes.
        const uint8_t screen = 0;
        const uint16_t width = 1920, height = 1080;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_space", &screen, 1));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_cw", &width, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kCanvas, canvas_, "ui_ch", &height, 2));
    }
    // The order matters: textures are released first, then the context is flushed and waited on,
    // and only then are the Vulkan messages counted. Counting earlier could miss a message caused
    // by the test's last GPU work or by the release itself.
    void TearDown() override {
        UiImageGpu::ReleaseAll();
        UiImageState::Instance().Configure({});
        UiVectorState::Instance().ReleaseAll();
        UiPaintState::Instance().ReleaseAll();
        UiVectorState::Instance().Configure({});
        UiPaintState::Instance().SetGpuHooks({});
        SpriteTextureTable::Reset();
        Graphics::ImmediateContext()->Flush();
        Graphics::ImmediateContext()->WaitForIdle();
        EXPECT_EQ(QvTexTest::Messages().vulkan, before_.vulkan) << QvTexTest::Messages().lastVulkan;
    }
    // Makes an element on the fixture's canvas at the fixed position 10, 20 and returns its
    // entity. The caller chooses only the size, then appends the image, vector, paint or text row
    // to the same entity.
    uint64_t Element(float dw, float dh) {
        const uint64_t e = NewEntities(1)[0];
        AppendRows("UiElement", {e});
        const float dx = 10, dy = 20;
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
        // in a function that returns one. A failed write still fails the test, but the entity is
        // returned all the same.
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_canvas", &canvas_, 8));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dx", &dx, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dy", &dy, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dw", &dw, 4));
        EXPECT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_dh", &dh, 4));
        return e;
    }
    // T must have the column's own width, since sizeof v is the byte count handed to ReadCell.
    // When the read fails the test is marked failed and the caller goes on with whatever v holds,
    // which starts as zero.
    template <typename T>
    static T Get(UiTableName table, uint64_t e, const char* column) {
        T v{};
        EXPECT_TRUE(UiStore::ReadCell(table, e, column, &v, sizeof v)) << column;
        return v;
    }
    // The system is ticked before each check of done, because results from the workers reach the
    // tables through ticks on this thread. Sleeping without ticking would never complete the work.
    // Callers assert the result, so running out of time is a failure.
    static bool TickUntil(Systems::ISystem& system, const std::function<bool()>& done) {
        return QvTest::WaitFor([&] {
            system.Tick();
            return done();
        });
    }
    static Graphics::Texture* SpriteTexture(uint32_t slot) { return SpriteTextureTable::Texture(slot); }

    uint64_t canvas_ = 0;
    QvTexTest::MessageCounts before_;
};

TEST_F(UiSystemsFrames, AnImageElementReachesItsTextureThroughTheImageSystem) {
    // Neither side is a power of two, and a row is 29 * 4 = 116 bytes, so a mistake in row padding
    // during upload or readback would shift the rows and break the comparison of all 29 * 17 * 4 =
    // 1972 bytes.
    constexpr int W = 29, H = 17;
    const QvMediaTest::Bytes pixels = QvMediaTest::VaryingOpaqueRgba(W, H);
    const QvMediaTest::Bytes png = QvMediaTest::EncodePngWithLibpng(pixels, W, H);
    const std::string path = (std::filesystem::current_path() / "frames-image.png").string();  // the suite's folder
    QvTest::WriteWhole(path, std::string(png.begin(), png.end()));
    UiImageSystem system;
    system.Start();
    // The element has the image's own size, so display size and pixel size agree.
    const uint64_t e = Element(W, H);
    AppendRows("UiImage", {e});
    const float fifty = 50;
    const uint8_t fit = 0;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_oxp", &fifty, 4));
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kImage, e, "ui_img_oyp", &fifty, 4));
    ASSERT_TRUE(UiStore::WriteCellDirty(UiTables::kImage, e, "ui_img_fit", &fit, 1));
    // The source is set once the row and its cells exist, so the first tick that sees it finds a
    // complete element.
    UiImageState::Instance().SetSource(e, path);
    // The sprite slot is read only after the state has become 1; the checks below rely on the
    // texture being in place by then.
    ASSERT_TRUE(TickUntil(system, [&] { return Get<uint8_t>(UiTables::kImage, e, "ui_img_st") == 1; }));
    const uint32_t sprite = Get<uint32_t>(UiTables::kElement, e, "ui_sprite");
    ASSERT_NE(sprite, 0u);
    Graphics::Texture* texture = SpriteTexture(sprite);
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(texture->texture->GetDesc().Name, "UiImage");
    EXPECT_EQ(QvTexTest::ReadLevel(texture->texture, 0, 4), pixels) << "the decoded pixels byte for byte";
    UiImageState::Instance().ReleaseAll();
    // The slot is looked up again because the texture pointer taken above must not be used after
    // the release. An empty slot shows that the image state gave its sprite back.
    EXPECT_EQ(SpriteTexture(sprite), nullptr);
}

TEST_F(UiSystemsFrames, AVectorElementReachesItsTextureThroughTheVectorSystem) {
    auto doc = std::make_shared<UiVectorData>();
    std::string message;
    uint32_t line = 0;
    // Two overlapping translucent triangles: edges give partial coverage, the overlap blends.
    ASSERT_TRUE(UiDoc::ParseVectorFile("path d=M10,10L90,30L40,90Z fill=#f80c\npath d=M50,0L100,100L0,80Z fill=#08f8\n",
                                       *doc, message, line))
        << message;
    // Gives the viewbox the 100 by 100 extent that the path coordinates above are written in.
    doc->viewbox[2] = doc->viewbox[3] = 100;
    UiVectorSystem system;
    system.Start();
    const uint64_t e = Element(61, 47);
    // The same value goes into the element's column and into the CPU request below. If the two
    // differed, the rasters could place the drawing differently.
    const uint8_t aspect = 5;
    AppendRows("UiVector", {e});
    ASSERT_TRUE(UiStore::WriteCellDirty(UiTables::kVector, e, "ui_vec_aspect", &aspect, 1));
    UiVectorState::Instance().SetData(e, doc, "");
    ASSERT_TRUE(TickUntil(system, [&] { return Get<uint8_t>(UiTables::kVector, e, "ui_vec_st") == 1; }));
    const uint32_t sprite = Get<uint32_t>(UiTables::kElement, e, "ui_sprite");
    ASSERT_NE(sprite, 0u);
    Graphics::Texture* texture = SpriteTexture(sprite);
    ASSERT_NE(texture, nullptr);

    VectorRasterRequest request;
    // A plain pointer into doc, which stays alive in this scope until the raster is done.
    request.store = doc.get();
    // The raster size is read back from the element instead of being assumed to be 61 by 47, so
    // the CPU raster is made at the size the system chose.
    request.pixel_width = Get<uint16_t>(UiTables::kVector, e, "ui_vec_rw");
    request.pixel_height = Get<uint16_t>(UiTables::kVector, e, "ui_vec_rh");
    request.aspect = aspect;
    VectorRaster cpu;
    ASSERT_TRUE(UiRasterizer::RasterVector(request, cpu, message)) << message;
    // The sizes are compared before the bytes because the byte count alone cannot tell shapes
    // apart: 61 by 47 and 47 by 61 both take 11468 bytes.
    ASSERT_EQ(texture->texture->GetDesc().Width, cpu.width);
    ASSERT_EQ(texture->texture->GetDesc().Height, cpu.height);
    const std::vector<uint8_t> gpu = QvTexTest::ReadLevel(texture->texture, 0, 4);
    EXPECT_EQ(gpu, cpu.pixels) << "the texture holds the CPU raster byte for byte";
    std::set<uint8_t> alphas;
    // Alpha is the fourth byte of each RGBA texel, hence the start at 3 and the step of 4. The
    // fills have alpha 0xcc = 204 and 0x88 = 136, and their overlap blends to about 231; with the
    // empty 0 that is four values before any edge texel. Without this check two blank rasters
    // would also compare equal.
    for (size_t i = 3; i < gpu.size(); i += 4) alphas.insert(gpu[i]);
    EXPECT_GT(alphas.size(), 3u) << "empty, edge, single and overlapping coverage";
}

TEST_F(UiSystemsFrames, APaintElementReachesItsTexturesThroughThePaintSystem) {
    auto paint = std::make_shared<UiPaintData>();
    std::string message;
    ASSERT_TRUE(UiStyleParser::ReadBackgroundLayers("linear-gradient(45deg, rgba(255,0,0,0.8), rgba(0,0,255,0.3))", *paint,
                                                    message))
        << message;
    ASSERT_TRUE(UiStyleParser::ReadShadows("3px 4px 6px rgba(0,0,0,0.5)", *paint, message)) << message;
    UiVectorState::Instance().Configure({});
    UiPaintSystem system;
    system.Start();
    const uint64_t e = Element(53, 29);
    AppendRows("UiPaint", {e});
    const float one = 1, fifty = 50;
    for (const char* c : {"ui_xa", "ui_xd"}) ASSERT_TRUE(UiStore::WriteCell(UiTables::kPaint, e, c, &one, 4));
    for (const char* c : {"ui_xoxp", "ui_xoyp"}) ASSERT_TRUE(UiStore::WriteCell(UiTables::kPaint, e, c, &fifty, 4));
    UiPaintState::Instance().SetData(e, paint);
    ASSERT_TRUE(TickUntil(system, [&] { return Get<uint8_t>(UiTables::kPaint, e, "ui_paint_st") == 1; }));

    // One element owns a separate texture for each kind of paint, so both are looked up and
    // compared on their own.
    for (uint8_t kind : {uint8_t(kPaintBackgrounds), uint8_t(kPaintOuterShadows)}) {
        SCOPED_TRACE(int(kind));
        PaintTextureInfo info;
        ASSERT_TRUE(UiPaintState::Instance().TextureOf(e, kind, true, info));
        ASSERT_EQ(info.state, 1);
        Graphics::Texture* texture = SpriteTexture(info.slot);
        ASSERT_NE(texture, nullptr);

        PaintRasterRequest request;
        request.kind = kind;
        request.paint = paint;
        // Must repeat the size given to Element above, since the bounds are worked out from this
        // box.
        request.box.width = 53;
        request.box.height = 29;
        // The bounds depend on the kind: a background stays with the box, while a shadow offset by
        // 3 and 4 pixels with a blur of 6 reaches beyond it.
        const std::array<float, 4> b = UiRasterizer::PaintLayerBounds(kind, *paint, request.box, nullptr, 0);
        std::copy(b.begin(), b.end(), request.bounds);
        // The size comes from the key of the texture the system made, so both rasters use the same
        // grid. It is the size before cropping, which is why the texture is compared with cpu only
        // after the crop.
        request.width = info.key.width;
        request.height = info.key.height;
        UiRasterImage cpu;
        ASSERT_TRUE(UiRasterizer::RasterPaint(request, cpu, message)) << message;
        // The texture holds just the visible part of the raster, so the CPU image has to be
        // cropped the same way before sizes or texels can match.
        UiRasterizer::CropToVisible(request.Grid(), cpu);
        ASSERT_EQ(texture->texture->GetDesc().Width, cpu.width);
        ASSERT_EQ(texture->texture->GetDesc().Height, cpu.height);
        // The raster may be stored in either of two formats, and the pixels sit in a different
        // vector for each: 8 bytes a texel for half floats, 4 for RGBA8.
        if (info.halfFloat) {
            EXPECT_STREQ(texture->texture->GetDesc().Name, "Linear RGBA16F texture");
            const std::vector<uint8_t> gpu = QvTexTest::ReadLevel(texture->texture, 0, 8);
            // The vector holds 2-byte elements, so its length is doubled to get bytes. This must
            // hold before the memcmp, which reads gpu.size() bytes from both sides.
            ASSERT_EQ(gpu.size(), cpu.rgba16f.size() * 2);
            EXPECT_EQ(std::memcmp(gpu.data(), cpu.rgba16f.data(), gpu.size()), 0) << "half floats as rastered";
        } else {
            EXPECT_STREQ(texture->texture->GetDesc().Name, "QVTEX cooked texture");
            EXPECT_EQ(QvTexTest::ReadLevel(texture->texture, 0, 4), cpu.rgba8) << "RGBA8 as rastered";
        }
    }
}

// Stands in for the rasteriser only to see which glyphs were asked for; forwards to the real one.
std::mutex g_batchLock;
// Code points in the order they were asked for, repeats included. Raster jobs may append from
// worker threads, so it is read, cleared and extended only under g_batchLock.
std::vector<uint32_t> g_rastered;
bool RecordingRasterize(const FontSourceRef& source, const MaskRasterOptions& options, const uint32_t* cps,
                        uint32_t count, std::vector<GlyphMask>& masks, std::string& error) {
    {
        // The lock covers the copy alone, so jobs running side by side do not wait for each
        // other's rasterising. Recording comes first, which means a glyph counts as asked for even
        // if its raster then fails.
        std::lock_guard<std::mutex> l(g_batchLock);
        g_rastered.insert(g_rastered.end(), cps, cps + count);
    }
    return DirectWriteFonts::RasterizeGlyphs(source, options, cps, count, masks, error);
}

// A fresh glyph-mask store and text store, the raster jobs recorded.
void FreshRecordedMasks() {
    GlyphMasks::ResetForTesting();
    UiTextStore::Clear();
    GlyphMasks::SetRasterizeForTesting(&RecordingRasterize);
    std::lock_guard<std::mutex> l(g_batchLock);
    g_rastered.clear();
}

// DejaVu Sans loaded into a fresh font store, with fresh recorded masks.
uint32_t LoadRecordedMaskFace() {
    // Returns the face's id for the tests to write into ui_font. The load finishes in the
    // background, so the pump must run until idle before any text is shaped with the face.
    FontLoad::ResetForTesting();
    FontRegistry::ResetForTesting();
    FreshRecordedMasks();
    FontFaceRequest request;
    request.family = "Sans";
    const uint32_t font = FontLoad::LoadFaceFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false, request);
    EXPECT_TRUE(FontLoadTest::PumpFontsUntilIdle()) << "the face's load";
    return font;
}

void ForgetRecordedMaskFace() {
    // Puts the real rasteriser back before the stores are emptied, so later tests do not record
    // into g_rastered.
    GlyphMasks::SetRasterizeForTesting(nullptr);
    GlyphMasks::ResetForTesting();
    UiTextStore::Clear();
    FontLoad::ResetForTesting();
    FontRegistry::ResetForTesting();
}

// Pumps until every raster job asked for so far is accepted; the code points rastered.
std::set<uint32_t> RasteredOnceIdle() {
    // The wait's own result is dropped because the check after it tests the same condition and
    // names the failure. Pumping is part of the condition: finished jobs are accepted by Pump, so
    // the busy count would not fall without it.
    QvTest::WaitFor(
        [] {
            GlyphMasks::Pump();
            return GlyphMasks::BusySlots() == 0;
        },
        QvTest::kBackgroundDeadline, std::chrono::milliseconds(1));
    EXPECT_EQ(GlyphMasks::BusySlots(), 0u) << "raster jobs still out at the deadline";
    std::lock_guard<std::mutex> l(g_batchLock);
    // Returning a set hides the order of the jobs and any repeats, so callers compare which glyphs
    // were rastered and not how often.
    return std::set<uint32_t>(g_rastered.begin(), g_rastered.end());
}

// The glyphs of the entity's layout whose masks are queued or made (asked for, that is).
uint32_t GlyphsAskedFor(uint64_t entity) {
    const UiTextEntry* entry = UiTextStore::FindWithLayout(entity);
    // An entity without a layout counts as having asked for nothing.
    if (!entry) return 0;
    uint32_t n = 0;
    for (const GlyphQuad& q : entry->layout.quads) {
        // Both checks must come before the lookup: a negative glyph would turn into a huge index
        // when cast, and a run past the end would read outside runSizes.
        if (q.glyph < 0 || q.run >= entry->layout.runSizes.size()) continue;
        const GlyphMaskEntry* m = GlyphMasks::FindEntry(entry->layout.runSizes[q.run].maskFace, uint32_t(q.glyph));
        // Counts quads, not distinct glyphs, so a letter that appears twice in a text adds two.
        if (m && m->state != uint8_t(GlyphMaskState::None)) ++n;
    }
    return n;
}

TEST_F(UiSystemsFrames, TheShapingTickRequestsTheMasksOfWhatItsPassLaidOut) {
    ASSERT_TRUE(FontBoot::HasRenderDevice());
    const uint32_t font = LoadRecordedMaskFace();
    ASSERT_NE(FontRegistry::Find(font), nullptr);

    const uint64_t e = Element(400, 40);
    AppendRows("UiText", {e});
    // The column is one byte wide, so the face id has to be at most 255 to survive the cast.
    const uint8_t f = uint8_t(font);
    const uint16_t px = 14;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_font", &f, 1));
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_fpx", &px, 2));
    // Three different letters, so the number of quads and the number of distinct code points are
    // both 3.
    ASSERT_TRUE(UiTextStore::Upsert(e, 0, "kQz"));
    // The draw extraction asked for this paragraph's masks before it had a layout.
    GlyphMasks::QueueEntity(e);
    UiTextShapeSystem system;
    system.Tick();
    EXPECT_EQ(system.LastPass().shaped, 1u);
    EXPECT_EQ(RasteredOnceIdle(), (std::set<uint32_t>{'k', 'Q', 'z'})) << "the pump after the pass saw the new layout";
    ForgetRecordedMaskFace();
}

// Nothing asked for the masks before the tick: the pass itself asks for those of each drawn
// text it laid out, and the tick's pump has their raster job out before the tick returns (the
// layout solve runs after it), so the first frame's masks no longer wait for a draw extraction.
TEST_F(UiSystemsFrames, TheShapingPassAsksForTheMasksOfTheDrawnTextsItLaysOut) {
    ASSERT_TRUE(FontBoot::HasRenderDevice());
    struct Case {
        const char* what;
        uint16_t flags;
        uint32_t asked;  // texts
        uint32_t glyphs;  // of its three, asked for when the tick returns
        std::set<uint32_t> rastered;
    };
    // The second row shows that a flag being set is not in itself what stops the request. The last
    // three are still laid out but expect no masks, so a pass that asked for every text it shaped
    // would fail on them.
    const Case cases[] = {
        {"drawn", 0x00, 1, 3, {'k', 'Q', 'z'}},
        {"drawn, clipping its children", 0x20, 1, 3, {'k', 'Q', 'z'}},
        {"hidden", 0x01, 0, 0, {}},
        {"baked into a picture", 0x08, 0, 0, {}},
        {"baked out", 0x80, 0, 0, {}},
    };
    const uint32_t font = LoadRecordedMaskFace();
    ASSERT_NE(FontRegistry::Find(font), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loaded face is kept from case to case, but masks and texts start afresh. Otherwise
        // the glyphs made for the first case would still be there in the second, which would then
        // raster nothing, and texts of earlier cases could be shaped again.
        FreshRecordedMasks();
        const uint64_t e = Element(400, 40);
        AppendRows("UiText", {e});
        const uint8_t f = uint8_t(font);
        const uint16_t px = 14;
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kElement, e, "ui_flags", &c.flags, 2));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_font", &f, 1));
        ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_fpx", &px, 2));
        ASSERT_TRUE(UiTextStore::Upsert(e, 0, "kQz"));
        UiTextShapeSystem system;
        system.Tick();
        EXPECT_EQ(system.LastPass().shaped, 1u);
        EXPECT_EQ(system.LastPass().masksAsked, c.asked);
        // Has to run before RasteredOnceIdle, which pumps on its own and would hide a tick that
        // left its glyphs unqueued.
        EXPECT_EQ(GlyphsAskedFor(e), c.glyphs) << "queued by the tick's pump, or already made";
        EXPECT_EQ(RasteredOnceIdle(), c.rastered);
        // An unchanged text keeps its layout and asks for nothing again.
        system.Tick();
        EXPECT_EQ(system.LastPass().shaped, 0u);
        EXPECT_EQ(system.LastPass().masksAsked, 0u);
        // RasteredOnceIdle has already brought the count to zero, so a busy slot here could only
        // come from the second tick.
        EXPECT_EQ(GlyphMasks::BusySlots(), 0u);
    }
    ForgetRecordedMaskFace();
}

}  // namespace
