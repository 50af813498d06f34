// Resources a document names, each failure with its exact warning, its declaration's
// name and line: cameras, image sources, vector files, font faces and families (DejaVu
// Sans copied into a temporary folder; an empty system fonts folder), span targets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ApplyTestSupport.h"
#include "Ecs/EntityRegistry.h"
#include "Ui/DocApply/UiDocStates.h"
#include "Ui/Documents/VectorLines.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Media/Images/UiImageState.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/TextStore/UiTextStore.h"

using namespace docapplytest;
using noderowstest::CellOf;

namespace {

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

int g_vectorSets = 0;
bool g_lastVectorNull = false;

class Resources : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        FontRegistry::ResetForTesting();
        FontLoad::ResetForTesting();
        std::filesystem::create_directories(dir_ / "system");
        ::setenv("QUORVANE_SYSTEM_FONTS_DIR", (dir_ / "system").c_str(), 1);
        g_vectorSets = 0;
        UiDocStateSlots slots;
        slots.setVectorData = [](uint64_t, std::shared_ptr<const UiVectorData> data, const std::string&) {
            ++g_vectorSets;
            g_lastVectorNull = data == nullptr;
        };
        UiDoc::SetStateSlots(slots);
    }
    void TearDown() override {
        UiDoc::SetStateSlots(UiDocStateSlots{});
        ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
        FontLoad::ResetForTesting();
        FontRegistry::ResetForTesting();
        DocStoreTest::TearDown();
    }
};

TEST_F(Resources, CamerasImagesAndVectorFiles) {
    const std::string bad = File("bad.uivec", "# icon\npath d=\"M0 0 L1 1\"\npath d=M0,0 fill=nonsense\n");
    UiVectorData probe;
    std::string parseError;
    uint32_t parseLine = 0;
    ASSERT_FALSE(UiDoc::ParseVectorFile("# icon\npath d=\"M0 0 L1 1\"\npath d=M0,0 fill=nonsense\n", probe, parseError,
                                        parseLine));
    ASSERT_EQ(parseLine, 3u);
    const std::string missing = (dir_ / "missing.uivec").string();
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n"
                             "  panel view cam=nobody\n"
                             "  image rel src=pic.png\n"
                             "  image gone src=/nowhere/pic.png\n"
                             "  vector nofile src=" + missing + "\n"
                             "  vector broken src=" + bad + "\n"
                             "  vector device src=/dev/zero\n"));
    EXPECT_EQ(scene_.WarningsText(),
              "2 view: cam=nobody names no live entity, so this viewport adopts no camera\n"
              "3 rel: src='pic.png' is not an absolute path, so this image draws nothing\n"
              "4 gone: no file at '/nowhere/pic.png', so this image draws nothing\n"
              "5 nofile: no file at '" + missing + "', so this vector draws nothing\n"
              "6 broken: " + bad + " line 3: " + parseError + ", so this vector draws nothing\n"
              "7 device: no file at '/dev/zero', so this vector draws nothing\n");
    EXPECT_EQ(CellOf("UiViewport", scene_["view"], "ui_cam"), 0u);
    // Each element keeps its rows and its source.
    EXPECT_TRUE(HasRow("UiImage", scene_["rel"]));
    std::string source;
    ASSERT_TRUE(UiImageState::Instance().GetSource(scene_["rel"], source));
    EXPECT_EQ(source, "pic.png");
    EXPECT_TRUE(HasRow("UiVector", scene_["nofile"]));
    EXPECT_TRUE(HasRow("UiVector", scene_["broken"]));
    EXPECT_EQ(g_vectorSets, 3);
    EXPECT_TRUE(g_lastVectorNull);
}

TEST_F(Resources, FontFacesLoadFromLocalAbsolutePathsOnly) {
    const std::filesystem::path copy = dir_ / "DejaVuSans.ttf";
    std::filesystem::copy_file(kDejaVu, copy);
    const std::string unreadable = (dir_ / "none.ttf").string();
    std::string readReason;
    EXPECT_EQ(FontLoad::LoadDocumentFace(unreadable, "Probe", 400, false, "", "", readReason), 0u);
    ASSERT_FALSE(readReason.empty());
    const UiDocParse doc = UiDoc::Parse("canvas c space=screen\n"
                                        "  fontface f1 family=Relative src=fonts/a.ttf\n"
                                        "  fontface f2 family=Missing src=" + unreadable + "\n"
                                        "  fontface f3 family=Share src=//server/share/a.ttf\n"
                                        "  fontface f4 family=\"Page Sans\" src=" + copy.string() + "\n"
                                        "  text t text=Hi family=\"Page Sans\"\n");
    ASSERT_TRUE(doc.ok) << doc.line << ": " << doc.message;
    std::vector<UiDocWarning> warnings;
    UiDoc::LoadFontFaces(doc, warnings);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].line, 2u);
    EXPECT_EQ(warnings[0].name, doc.font_faces[0].name);
    EXPECT_EQ(warnings[0].message, "fontface Relative could not be loaded (src='fonts/a.ttf' is not an absolute path), "
                                   "so its family falls back to the system faces");
    EXPECT_EQ(warnings[1].message,
              "fontface Missing could not be loaded (" + readReason + "), so its family falls back to the system faces");
    EXPECT_EQ(warnings[2].message, "fontface Share could not be loaded (src='//server/share/a.ttf' is not an absolute "
                                   "path), so its family falls back to the system faces");
    const uint32_t face = FontLoad::FindDocumentFace("Page Sans", 400, false);
    EXPECT_NE(face, 0u);
    // The text's family resolves to the loaded face.
    uint8_t font = 0;
    std::vector<UiDocWarning> none;
    EXPECT_TRUE(UiDoc::ResolveFamily(doc.declarations.back(), 400, font, none));
    EXPECT_EQ(font, face);
    EXPECT_TRUE(none.empty());
}

TEST_F(Resources, AFailingFamilyWarnsPerDeclarationAndAsksTheLoaderOnce) {
    std::string text = "canvas c space=screen\n";
    for (int i = 0; i < 10; ++i) text += "  text t" + std::to_string(i) + " text=x family=Nowhere weight=600\n";
    const UiDocParse doc = UiDoc::Parse(text);
    ASSERT_TRUE(doc.ok) << doc.message;
    std::string reason;
    EXPECT_EQ(FontLoad::LoadSystemFamilyFace("Nowhere", 600, false, reason), 0u);
    ASSERT_FALSE(reason.empty());
    const std::string expected = "family=Nowhere could not be loaded (" + reason + "), so this text keeps its current font";

    std::vector<UiDoc::FamilyCacheEntry> cache;
    std::vector<UiDocWarning> warnings;
    const uint64_t asked = UiDoc::FamilyRequests();
    for (uint32_t i = 1; i <= 10; ++i) {
        uint8_t font = 7;
        EXPECT_FALSE(UiDoc::ResolveFamilyCached(doc.declarations[i], doc.declarations[i].weight, font, cache, warnings));
        EXPECT_EQ(font, 7);  // the current font stays
    }
    EXPECT_EQ(UiDoc::FamilyRequests() - asked, 1u);
    ASSERT_EQ(warnings.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(warnings[i].message, expected);
        EXPECT_EQ(warnings[i].name, "t" + std::to_string(i));
        EXPECT_EQ(warnings[i].line, i + 2);
    }
    // Another weight is another request; written rows keep the declared font.
    uint8_t font = 0;
    EXPECT_FALSE(UiDoc::ResolveFamilyCached(doc.declarations[1], 400, font, cache, warnings));
    EXPECT_EQ(UiDoc::FamilyRequests() - asked, 2u);
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t text=x font=3\n"));
    ASSERT_TRUE(scene_.Write("canvas c space=screen\n  text t text=x family=Nowhere\n"));
    EXPECT_EQ(CellOf("UiText", scene_["t"], "ui_font"), 3u);
    ASSERT_EQ(scene_.warnings.size(), 1u);
    EXPECT_EQ(scene_.warnings[0].message.rfind("family=Nowhere could not be loaded (", 0), 0u);
}

// A document's faces asked before its apply: one request per key its texts resolve, no
// row written; the apply then finds those faces and asks the loader for nothing new.
TEST_F(Resources, FacesAskedBeforeTheApplyAreTheOnesItResolves) {
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        std::filesystem::copy_file(std::string("/usr/share/fonts/truetype/dejavu/") + f, dir_ / "system" / f);
    const std::string text = "canvas page space=screen\n"
                             "  text a text=Plain family=\"DejaVu Sans\"\n"
                             "  text b text=Strong family=\"DejaVu Sans\" weight=700\n"
                             "  text c text=Again family=\"DejaVu Sans\"\n"
                             "  text d text=Lost family=Nowhere\n";
    int loads = 0;
    FontLoad::SetLoadStartHookForTesting([&](const std::string&) { ++loads; });
    const uint64_t asked = UiDoc::FamilyRequests();
    EXPECT_EQ(UiDoc::RequestFaces(text), 3u);
    EXPECT_EQ(UiDoc::FamilyRequests() - asked, 3u);
    EXPECT_EQ(loads, 2);  // the regular and the bold file; no face of Nowhere
    EXPECT_EQ(EntityRegistry::Instance().FindByName("a"), 0u) << "asking for faces made entities";
    std::string reason;
    const uint32_t regular = FontLoad::LoadSystemFamilyFace("DejaVu Sans", 400, false, reason);
    const uint32_t bold = FontLoad::LoadSystemFamilyFace("DejaVu Sans", 700, false, reason);
    ASSERT_NE(regular, 0u);
    ASSERT_NE(bold, 0u);
    EXPECT_NE(regular, bold);
    ASSERT_TRUE(scene_.Write(text));
    EXPECT_EQ(loads, 2) << "the apply loaded a face again";
    FontLoad::SetLoadStartHookForTesting(nullptr);
    EXPECT_EQ(CellOf("UiText", scene_["a"], "ui_font"), regular);
    EXPECT_EQ(CellOf("UiText", scene_["b"], "ui_font"), bold);
    EXPECT_EQ(CellOf("UiText", scene_["c"], "ui_font"), regular);
    // A document the parser refuses asks for nothing.
    const uint64_t before = UiDoc::FamilyRequests();
    EXPECT_EQ(UiDoc::RequestFaces("canvas c space=screen\n  text a text=x family=Other\n  text a text=y\n"), 0u);
    EXPECT_EQ(UiDoc::FamilyRequests(), before);
}

TEST_F(Resources, SpanTargetsResolveOnceEveryElementExists) {
    const UiDocParse doc = UiDoc::Parse("canvas c space=screen\n"
                                        "  text p\n"
                                        "    span early text=ab target=later\n"
                                        "    span lost text=cd target=ghost\n"
                                        "  panel later\n");
    ASSERT_TRUE(doc.ok) << doc.message;
    UiDocFacts facts;
    UiDoc::ComputeFacts(doc, facts);
    std::vector<uint64_t> entities(doc.declarations.size(), 0);
    for (uint32_t i = 0; i < entities.size(); ++i) entities[i] = AllocateEntityId1();
    ASSERT_GE(UiStore::SpawnCanvasRow(entities[0], UiDoc::CanvasValues(doc.declarations[0].canvas), 0), 0);
    std::vector<UiDocWarning> warnings;
    // Elements are written in document order; the target is not registered yet.
    for (uint32_t i = 1; i < entities.size(); ++i) {
        UiElementValues v = UiDoc::ElementValues(doc.declarations[i], entities[i]);
        v.parent = entities[doc.declarations[i].parent];
        ASSERT_GE(UiStore::SpawnElementRow(entities[i], v, 0), 0);
        UiDoc::WriteElement(entities[i], doc, i, facts, warnings);
        EntityRegistry::Instance().SetName(entities[i], doc.declarations[i].name);
    }
    UiTextSpanDesc span;
    ASSERT_TRUE(UiStore::ReadTextSpan(entities[2], span));
    EXPECT_EQ(span.target, 0u);
    UiDoc::ResolveSpanTargets(doc, entities, warnings);
    ASSERT_TRUE(UiStore::ReadTextSpan(entities[2], span));
    EXPECT_EQ(span.target, entities[4]);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].line, 4u);
    EXPECT_EQ(warnings[0].name, "lost");
    EXPECT_EQ(warnings[0].message, "target=ghost names no live entity, so this span's events land on the span itself");
}

}  // namespace
