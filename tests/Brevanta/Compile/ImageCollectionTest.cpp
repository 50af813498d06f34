#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CompiledDocument.h"
#include "Compile/ImageCollection.h"
#include "Compile/ImageProbe.h"
#include "Css/MediaQuery.h"
#include "Css/PhaseTimer.h"
#include "ImageFiles.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

// An image loader over a map of URL to bytes; counts its calls.
struct Images {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::vector<std::string> asked;
    PageSource Source() {
        PageSource s;
        s.url = "https://example.test/dir/page.html";
        s.image = [this](std::string_view url) -> std::optional<LoadedImage> {
            asked.emplace_back(url);
            const auto it = files.find(std::string(url));
            if (it == files.end()) return std::nullopt;
            return LoadedImage{it->first + "?final", it->second};
        };
        return s;
    }
};

std::vector<std::uint8_t> Svg(std::size_t size) {
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"20\"><!--";
    const std::string end = "--></svg>";
    s.append(size - s.size() - end.size(), 'x');
    s += end;
    return {s.begin(), s.end()};
}

struct Collected {
    Testing::CompiledDocument doc;
    PageSource source;
    Collected(const std::string& html, const std::string& css, Images& images, const char* base = "https://example.test/dir/page.html")
        : doc(html, css), source(images.Source()) {
        EXPECT_TRUE(doc.status);
        doc.page.baseUrl = base;
        // The author sheet's text, as a linked sheet from another folder.
        doc.page.sheets.push_back(SheetBase{doc.sheetTextStart, doc.sheetTextEnd, "https://cdn.test/css/site.css"});
    }
    void Run() { CollectImages(doc.page, source, &doc.context, &doc.memory.Output()); }
    const ImageRows& Rows() const { return doc.page.images; }
    std::uint32_t RowOf(const char* id) const {
        const std::uint32_t node = doc.page.view->elements[Testing::ElementById(*doc.page.view, id)];
        for (std::uint32_t r = 0; r < doc.page.nodes.Size(); ++r)
            if (doc.page.nodes.node[r] == node && doc.page.nodes.pseudo[r] == 0) return r;
        ADD_FAILURE() << "no row for #" << id;
        return 0;
    }
};

TEST(ImageCollection, ImgVideoAndBackgroundRows) {
    Images images;
    images.files["https://example.test/dir/wide.png"] = Testing::PngFile(40, 20);
    images.files["https://example.test/dir/poster.png"] = Testing::PngFile(8, 8);
    images.files["https://cdn.test/css/bg.png"] = Testing::PngFile(3, 3);
    Collected c("<picture><source srcset='wide.png 2x' sizes=50vw width=40 height=20 media='(min-width: 10px)'>"
                "<img id=pic src=narrow.png alt='a picture' width=5 height=6></picture>"
                "<video id=v1 poster=''></video><video id=v2 poster=poster.png#t></video>"
                "<div id=two></div><div id=one></div><p id=styled style='background-image: url(inline.png)'></p>"
                "<p id=gen></p>",
                "#two { background-image: url(a.png), url(b.png) }\n"
                "#one { background-image: url(bg.png), linear-gradient(red, blue) }\n"
                "#gen::before { content: 'x'; background-image: url(before.png) }",
                images);
    c.source.devicePixelRatio = 2;
    c.Run();
    const ImageRows& r = c.Rows();
    ASSERT_EQ(r.Size(), 7u);
    // The picture's source: its URL, density, sizes and both integer dimensions.
    EXPECT_EQ(r.row[0], c.RowOf("pic"));
    EXPECT_EQ(r.kind[0], 0);
    EXPECT_EQ(r.url[0], "https://example.test/dir/wide.png");
    EXPECT_EQ(r.loaded[0], "https://example.test/dir/wide.png?final");
    EXPECT_EQ(r.format[0], std::uint8_t(ProbedImageFormat::Png));
    EXPECT_EQ(r.width[0], 40u);
    EXPECT_EQ(r.height[0], 20u);
    EXPECT_DOUBLE_EQ(r.aspect[0], 2);
    EXPECT_EQ(r.alt[0], "a picture");
    EXPECT_EQ(r.widthAttribute[0], 40);
    EXPECT_EQ(r.heightAttribute[0], 20);
    EXPECT_EQ(r.density[0], 2);
    EXPECT_DOUBLE_EQ(r.sizes[0], 640);  // 50vw of the page's 1280 px viewport
    // The poster without fragment; the empty poster has no row.
    EXPECT_EQ(r.row[1], c.RowOf("v2"));
    EXPECT_EQ(r.kind[1], 2);
    EXPECT_EQ(r.url[1], "https://example.test/dir/poster.png");
    EXPECT_EQ(r.density[1], 1);
    EXPECT_DOUBLE_EQ(r.sizes[1], -1);
    // Two URLs are two rows of one box, topmost first.
    EXPECT_EQ(r.row[2], c.RowOf("two"));
    EXPECT_EQ(r.row[3], c.RowOf("two"));
    EXPECT_EQ(r.kind[3], 1);
    EXPECT_EQ(r.url[2], "https://cdn.test/css/a.png");
    EXPECT_EQ(r.url[3], "https://cdn.test/css/b.png");
    // One URL beside a gradient, against the sheet's URL.
    EXPECT_EQ(r.row[4], c.RowOf("one"));
    EXPECT_EQ(r.kind[4], 1);
    EXPECT_EQ(r.url[4], "https://cdn.test/css/bg.png");
    EXPECT_EQ(r.widthAttribute[4], -1);
    // The style attribute's URL against the page's base.
    EXPECT_EQ(r.row[5], c.RowOf("styled"));
    EXPECT_EQ(r.url[5], "https://example.test/dir/inline.png");
    // The ::before background on the generated row.
    EXPECT_NE(r.row[6], c.RowOf("gen"));
    EXPECT_EQ(c.doc.page.nodes.pseudo[r.row[6]], 1);
    EXPECT_EQ(r.url[6], "https://cdn.test/css/before.png");
    // Images not loaded give code 1 with their row.
    std::vector<std::int32_t> notLoaded;
    for (const Untranslated& u : c.doc.page.untranslated) {
        EXPECT_EQ(u.source, kFromResource);
        EXPECT_EQ(u.code, kImageNotLoaded);
        notLoaded.push_back(u.index);
    }
    EXPECT_EQ(notLoaded, (std::vector<std::int32_t>{2, 3, 5, 6}));
}

// list-style-image is inherited by all below a list: only its items' markers take a row,
// resolved against the sheet that names it, with its document kept for the vector.
TEST(ImageCollection, MarkerImagesOfListItems) {
    Images images;
    images.files["https://cdn.test/css/m.svg"] = Svg(200);
    Collected c("<ul id=u><li id=a>a <span>b</span></li><li id=b style='display: block'>c</li><li id=c>d</li></ul>",
                "ul { list-style-image: url(m.svg) } #c { list-style-image: none }", images);
    c.Run();
    const ImageRows& r = c.Rows();
    ASSERT_EQ(r.Size(), 1u);
    EXPECT_EQ(r.kind[0], 3);
    EXPECT_EQ(r.row[0], c.RowOf("a"));
    EXPECT_EQ(r.url[0], "https://cdn.test/css/m.svg");
    EXPECT_EQ(r.failed[0], 0);
    EXPECT_EQ(r.svgText[0].size(), 200u);
    EXPECT_EQ(r.widthAttribute[0], -1);
}

// A ::before or ::after whose content is one url takes an image row; a url among other
// items does not.
TEST(ImageCollection, GeneratedContentImages) {
    Images images;
    images.files["https://cdn.test/css/t.svg"] = Svg(100);
    Collected c("<p id=a>x</p><p id=b>y</p>", "#a::before { content: url(t.svg) } #b::after { content: url(t.svg) 'z' }",
                images);
    c.Run();
    const ImageRows& r = c.Rows();
    ASSERT_EQ(r.Size(), 1u);
    EXPECT_EQ(r.kind[0], 4);
    EXPECT_EQ(c.doc.page.nodes.pseudo[r.row[0]], 1);
    EXPECT_EQ(r.url[0], "https://cdn.test/css/t.svg");
    EXPECT_EQ(r.svgText[0].size(), 100u);
}

TEST(ImageCollection, UnresolvableUnrecognisedAndSvgText) {
    Images images;
    images.files["https://example.test/big.svg"] = Svg(kMaxSvgTextBytes + 1);
    images.files["https://example.test/small.svg"] = Svg(kMaxSvgTextBytes);
    images.files["https://example.test/text.png"] = {'h', 'e', 'l', 'l', 'o'};
    {
        Collected c("<img id=a src=lost.png>", "", images, "");
        c.Run();
        ASSERT_EQ(c.Rows().Size(), 1u);
        EXPECT_EQ(c.Rows().url[0], "lost.png");  // kept as written
        EXPECT_TRUE(images.asked.empty());
        ASSERT_EQ(c.doc.page.untranslated.size(), 1u);
        EXPECT_EQ(c.doc.page.untranslated[0].code, kImageNotLoaded);
        EXPECT_EQ(c.doc.page.untranslated[0].index, 0);
    }
    Collected c("<img src=big.svg><img src=small.svg><img id=t src=text.png><video poster=small.svg></video>"
                "<div style='background-image: url(small.svg)'></div>",
                "", images, "https://example.test/");
    c.Run();
    const ImageRows& r = c.Rows();
    ASSERT_EQ(r.Size(), 5u);
    // A background's document is kept too: it is drawn as a vector.
    EXPECT_EQ(r.kind[4], 1);
    EXPECT_EQ(r.svgText[4].size(), kMaxSvgTextBytes);
    EXPECT_EQ(r.format[0], std::uint8_t(ProbedImageFormat::Svg));
    EXPECT_EQ(r.width[0], 10u);
    EXPECT_TRUE(r.svgText[0].empty());
    EXPECT_EQ(r.svgText[1].size(), kMaxSvgTextBytes);
    EXPECT_EQ(r.format[2], 0);
    EXPECT_EQ(r.loaded[2], "https://example.test/text.png?final");
    EXPECT_EQ(r.svgText[3].size(), kMaxSvgTextBytes);
    ASSERT_EQ(c.doc.page.untranslated.size(), 1u);
    EXPECT_EQ(c.doc.page.untranslated[0].code, kImageNotRecognised);
    EXPECT_EQ(c.doc.page.untranslated[0].index, 2);
    EXPECT_EQ(c.doc.page.untranslated[0].node, std::int32_t(c.doc.page.view->elements[Testing::ElementById(*c.doc.page.view, "t")]));
}

TEST(ImageCollection, ModelFallbackIsPassedOver) {
    Images images;
    Collected c("<model src=later.glb><img src=fallback.png></model><model src=gone.glb><img src=shown.png></model>", "", images,
                "https://example.test/");
    c.source.models = 1;
    c.source.model = [](std::string_view url) {
        LoadedModel m;
        if (url == "https://example.test/later.glb") m.state = 1;
        return m;
    };
    c.Run();
    ASSERT_EQ(c.doc.page.models.Size(), 2u);
    ASSERT_EQ(c.Rows().Size(), 1u);
    EXPECT_EQ(c.Rows().url[0], "https://example.test/shown.png");
}

TEST(ImageCollection, MediaMemoRotates) {
    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend());
    MediaMemo memo;
    memo.context = &context;
    memo.viewport = Css::ViewportValues{1000, 800, 16};
    std::vector<std::string> texts;
    for (int i = 0; i < 17; ++i) texts.push_back("(min-width: " + std::to_string(i * 100) + "px)");
    for (int i = 0; i < 17; ++i) EXPECT_EQ(memo.Evaluate(texts[size_t(i)]), i <= 10) << texts[size_t(i)];
    EXPECT_EQ(memo.evaluations, 17u);
    EXPECT_EQ(memo.entries[0].text, texts[16]);  // the 17th replaced the first
    EXPECT_TRUE(memo.Evaluate(texts[1]));
    EXPECT_EQ(memo.evaluations, 17u);  // a hit
    EXPECT_TRUE(memo.Evaluate(texts[0]));
    EXPECT_EQ(memo.evaluations, 18u);  // evaluated again
    EXPECT_EQ(memo.entries[1].text, texts[0]);
    EXPECT_FALSE(memo.Evaluate("(min-width"));  // does not parse: false, and remembered
    EXPECT_EQ(memo.evaluations, 19u);
    EXPECT_FALSE(memo.Evaluate("(min-width"));
    EXPECT_EQ(memo.evaluations, 19u);
}

// A context with no room for the media tables: the evaluation grows it instead of
// answering "no match".
TEST(ImageCollection, FullContextStillMatchesMedia) {
    Css::StyleContext context = Css::StyleContext::Create(Css::StyleLimits::Zero(), Quorvane::VirtualMemoryBackend());
    const Css::ViewportValues viewport{1000, 800, 16};
    ASSERT_FALSE(Css::EvaluateMediaTextStatus(context, "(min-width: 100px)", viewport).has_value());
    MediaMemo memo;
    memo.context = &context;
    memo.viewport = viewport;
    EXPECT_TRUE(memo.Evaluate("(min-width: 100px)"));
    EXPECT_FALSE(memo.Evaluate("(max-width: 100px)"));

    Images images;
    images.files["https://example.test/m.png"] = Testing::PngFile(2, 2);
    Collected c("<picture><source srcset=m.png media='(min-width: 100px)'><img id=i src=x.png></picture>", "", images,
                "https://example.test/");
    Css::StyleContext tiny = Css::StyleContext::Create(Css::StyleLimits::Zero(), Quorvane::VirtualMemoryBackend());
    const auto chosen = SelectPictureSources(c.doc.page, c.source, tiny);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].element, Testing::ElementById(*c.doc.page.view, "i"));
    CollectImages(c.doc.page, c.source, &tiny, &c.doc.memory.Output());
    ASSERT_EQ(c.Rows().Size(), 1u);
    EXPECT_EQ(c.Rows().url[0], "https://example.test/m.png");
}

TEST(ImageCollection, RecollectMediaRebuildsTheLastGroup) {
    Images images;
    Collected c("<img src=late.png><img src=early.png>", "", images, "https://example.test/");
    CompiledPage& page = c.doc.page;
    page.memory.styleContext = std::make_unique<Css::StyleContext>(std::move(c.doc.context));
    page.untranslated = {Untranslated{kFromResource, kSheetNotLoaded}, Untranslated{kFromDocument, 3},
                         Untranslated{kFromStyle, 4}};
    page.untranslatedSheetsEnd = 1;
    page.untranslatedNotesEnd = 2;
    page.untranslatedReportsEnd = 3;
    images.files["https://example.test/early.png"] = Testing::PngFile(1, 1);
    page.RecollectMedia(c.source);
    ASSERT_EQ(page.images.Size(), 2u);
    ASSERT_EQ(page.untranslated.size(), 4u);  // the late image is missing
    EXPECT_EQ(page.untranslated[3].code, kImageNotLoaded);
    images.files["https://example.test/late.png"] = Testing::PngFile(1, 1);
    page.RecollectMedia(c.source);
    ASSERT_EQ(page.images.Size(), 2u);
    EXPECT_EQ(page.images.format[0], std::uint8_t(ProbedImageFormat::Png));
    ASSERT_EQ(page.untranslated.size(), 3u);
    EXPECT_EQ(page.untranslated[0].code, kSheetNotLoaded);
    EXPECT_EQ(page.untranslated[1].source, kFromDocument);
    EXPECT_EQ(page.untranslated[2].source, kFromStyle);
    EXPECT_EQ(page.untranslatedNotesEnd, 2u);
    EXPECT_EQ(page.untranslatedReportsEnd, 3u);
}

TEST(ImageCollection, TimesSlotTwentyFive) {
    std::uint64_t slots[Css::kCompileTimingSlots] = {};
    Images images;
    Collected c("<img src=a.png>", "", images);
    Css::ThreadCompileTimings() = slots;
    c.Run();
    Css::ThreadCompileTimings() = nullptr;
    EXPECT_GT(slots[25], 0u);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
