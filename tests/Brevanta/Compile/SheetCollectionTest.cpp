#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "CompileTestSupport.h"
#include "Compile/SheetCollection.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Parse;

// A sheet loader over a map of URL to text that counts its calls per URL.
struct Sheets {
    std::map<std::string, std::string> texts;
    std::map<std::string, int> calls;

    PageSource Source() {
        PageSource s;
        s.url = "http://t/page.html";
        s.sheet = [this](std::string_view url) -> std::optional<LoadedSheet> {
            ++calls[std::string(url)];
            const auto it = texts.find(std::string(url));
            if (it == texts.end()) return std::nullopt;
            return LoadedSheet{it->second, it->first, {}};
        };
        return s;
    }
};

struct SheetCollectionCollected {
    CompiledPage page;
    Css::StyleContext context;
    Core::Status status;
};

SheetCollectionCollected Collect(const std::string& html, Sheets& sheets, const Css::StyleLimits& limits = Css::StyleLimits::Defaults(),
                  const Quorvane::ArenaBackend* backend = Quorvane::VirtualMemoryBackend(),
                  const std::function<void()>& beforeCollect = {}) {
    SheetCollectionCollected c{Parse(html), Css::StyleContext::Create(limits, backend), Core::Status::Ok()};
    EXPECT_TRUE(Css::ParseUserAgentSheet(c.context));
    if (beforeCollect) beforeCollect();
    const PageSource source = sheets.Source();
    SheetCollector collector(c.context, source, c.page);
    c.status = collector.Collect(*c.page.document, source.url);
    return c;
}

// The sheet number a loaded URL became, -1 when it did not load.
std::int32_t SheetOf(const SheetCollectionCollected& c, const std::string& url) {
    for (const SheetRequest& r : c.page.sheetRequests)
        if (r.url == url && r.sheet >= 0) return r.sheet;
    return -1;
}

TEST(SheetCollection, ImportCycleLoadsEachOnce) {
    Sheets s;
    s.texts["http://t/a.css"] = "@import 'b.css'; a { color: red }";
    s.texts["http://t/b.css"] = "@import url(a.css); b { color: blue }";
    SheetCollectionCollected c = Collect("<link rel=stylesheet href=a.css>", s);
    ASSERT_TRUE(c.status);
    EXPECT_EQ(s.calls["http://t/a.css"], 1);
    EXPECT_EQ(s.calls["http://t/b.css"], 1);
    ASSERT_EQ(c.page.sheetRequests.size(), 3u);
    EXPECT_EQ(c.page.sheetRequests[0].url, "http://t/a.css");
    EXPECT_EQ(c.page.sheetRequests[1].url, "http://t/b.css");
    EXPECT_EQ(c.page.sheetRequests[2].url, "http://t/a.css");
    EXPECT_EQ(c.page.sheetRequests[2].sheet, -1);
    const std::int32_t b = c.page.sheetRequests[1].sheet, a = c.page.sheetRequests[0].sheet;
    EXPECT_EQ(b, 1);  // imported sheets take numbers before the sheet importing them
    EXPECT_EQ(a, 2);
    ASSERT_EQ(c.page.untranslated.size(), 1u);
    const Untranslated& u = c.page.untranslated[0];
    EXPECT_EQ(u.source, kFromResource);
    EXPECT_EQ(u.code, kSheetNotLoaded);
    EXPECT_EQ(u.sheet, b);
    const std::uint32_t link = c.page.sheetRequests[0].owner;
    EXPECT_EQ(u.node, static_cast<std::int32_t>(link));
    EXPECT_EQ(c.page.sheetRequests[2].owner, static_cast<std::int32_t>(link));
    EXPECT_EQ(c.page.sheetOwners, (std::vector<std::int32_t>{-1, std::int32_t(link), std::int32_t(link)}));
    ASSERT_EQ(c.page.sheets.size(), 2u);
    EXPECT_EQ(c.page.sheets[0].baseUrl, "http://t/b.css");
    EXPECT_EQ(c.page.sheets[1].baseUrl, "http://t/a.css");
    EXPECT_LT(c.page.sheets[0].textStart, c.page.sheets[0].textEnd);
    EXPECT_LE(c.page.sheets[0].textEnd, c.page.sheets[1].textStart);
}

TEST(SheetCollection, NestingStopsAtSixteenImportingSheets) {
    Sheets s;
    for (int i = 0; i < 20; ++i)
        s.texts["http://t/s" + std::to_string(i) + ".css"] =
            "@import 's" + std::to_string(i + 1) + ".css'; p { margin: " + std::to_string(i) + "px }";
    SheetCollectionCollected c = Collect("<link rel=stylesheet href=s0.css>", s);
    ASSERT_TRUE(c.status);
    int loaded = 0;
    for (const SheetRequest& r : c.page.sheetRequests) loaded += r.sheet >= 0;
    EXPECT_EQ(loaded, 17);  // the link's sheet and 16 levels of imports
    EXPECT_EQ(c.page.sheetRequests.size(), 18u);
    EXPECT_EQ(c.page.sheetRequests.back().url, "http://t/s17.css");
    EXPECT_EQ(c.page.sheetRequests.back().sheet, -1);
    EXPECT_EQ(s.calls.count("http://t/s17.css"), 0u);
    EXPECT_EQ(c.context.SheetCounter(), 18u);  // with the user-agent sheet
}

TEST(SheetCollection, OnlyTheFirst256RequestsLoad) {
    Sheets s;
    std::string html;
    for (int i = 0; i < 300; ++i) {
        s.texts["http://t/l" + std::to_string(i) + ".css"] = "p { z-index: " + std::to_string(i) + " }";
        html += "<link rel=stylesheet href=l" + std::to_string(i) + ".css>";
    }
    SheetCollectionCollected c = Collect(html, s);
    ASSERT_TRUE(c.status);
    ASSERT_EQ(c.page.sheetRequests.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(c.page.sheetRequests[i].sheet >= 0, i < 256) << i;
    EXPECT_EQ(c.page.untranslated.size(), 44u);
    EXPECT_EQ(s.calls.size(), 256u);
}

TEST(SheetCollection, EmptyHrefAndEmptyStyle) {
    Sheets s;
    SheetCollectionCollected c = Collect("<link rel=stylesheet href=''><style></style><style media=''>p{color:red}</style>", s);
    ASSERT_TRUE(c.status);
    ASSERT_GE(c.page.sheetRequests.size(), 1u);
    EXPECT_EQ(c.page.sheetRequests[0].url, "");
    EXPECT_EQ(c.page.sheetRequests[0].sheet, -1);
    EXPECT_TRUE(s.calls.empty());
    ASSERT_EQ(c.page.sheets.size(), 2u);
    EXPECT_EQ(c.page.sheets[0].textStart, c.page.sheets[0].textEnd);
    EXPECT_EQ(c.page.sheets[0].baseUrl, "http://t/page.html");
    EXPECT_EQ(c.context.SheetCounter(), 3u);
    // An empty media attribute is no condition.
    const auto& rules = c.context._rules;
    bool found = false;
    for (std::uint64_t r = 0; r < rules.count; ++r)
        if (rules.items[r].sheet == 2) {
            found = true;
            EXPECT_EQ(rules.items[r].condition, 0u);
        }
    EXPECT_TRUE(found);
}

TEST(SheetCollection, ImportLayerAndMediaNest) {
    Sheets s;
    s.texts["http://t/outer.css"] = "@import 'inner.css' layer(a.b) screen; q { color: red }";
    s.texts["http://t/inner.css"] = "i { color: blue }";
    SheetCollectionCollected c = Collect("<link rel=stylesheet href=outer.css media=print>", s);
    ASSERT_TRUE(c.status);
    const std::int32_t inner = SheetOf(c, "http://t/inner.css"), outer = SheetOf(c, "http://t/outer.css");
    ASSERT_GE(inner, 0);
    ASSERT_GT(outer, inner);
    const auto& ctx = c.context;
    const Css::RuleRecord *innerRule = nullptr, *outerRule = nullptr;
    for (std::uint64_t r = 0; r < ctx._rules.count; ++r) {
        if (ctx._rules.items[r].sheet == std::uint32_t(inner)) innerRule = &ctx._rules.items[r];
        if (ctx._rules.items[r].sheet == std::uint32_t(outer)) outerRule = &ctx._rules.items[r];
    }
    ASSERT_TRUE(innerRule && outerRule);
    EXPECT_EQ(outerRule->layer, 0u);
    ASSERT_NE(innerRule->layer, 0u);
    const Css::LayerRecord& b = ctx._layers.items[innerRule->layer - 1];
    EXPECT_EQ(ctx.TextAt(b.nameOffset, b.nameLength), "b");
    ASSERT_NE(b.parentLayer, 0u);
    const Css::LayerRecord& a = ctx._layers.items[b.parentLayer - 1];
    EXPECT_EQ(ctx.TextAt(a.nameOffset, a.nameLength), "a");
    EXPECT_EQ(a.parentLayer, 0u);
    ASSERT_NE(outerRule->condition, 0u);
    ASSERT_NE(innerRule->condition, 0u);
    EXPECT_NE(innerRule->condition, outerRule->condition);
    EXPECT_EQ(ctx._mediaConditions.items[innerRule->condition - 1].enclosing, outerRule->condition);
}

TEST(SheetCollection, UnloadableLinkAndInvalidUtf8) {
    Sheets s;
    SheetCollectionCollected c = Collect("<link rel=stylesheet href=missing.css><style>p{}</style>", s);
    ASSERT_TRUE(c.status);
    ASSERT_EQ(c.page.untranslated.size(), 1u);
    EXPECT_EQ(c.page.untranslated[0].code, kSheetNotLoaded);
    EXPECT_EQ(c.page.untranslated[0].sheet, -1);
    EXPECT_EQ(s.calls["http://t/missing.css"], 1);

    Sheets bad;
    bad.texts["http://t/bad.css"] = "p { content: '\xFF' }";
    SheetCollectionCollected d = Collect("<link rel=stylesheet href=bad.css>", bad);
    EXPECT_FALSE(d.status);
    EXPECT_EQ(d.status.Code(), Core::Error::InvalidUtf8);
}

TEST(SheetCollection, OverBudgetSheetIsDroppedImportsStay) {
    Sheets s;
    std::string big = "@import 'small.css';\n";
    for (int i = 0; i < 400; ++i) big += ".c" + std::to_string(i) + " { color: red; margin: 1px }\n";
    s.texts["http://t/big.css"] = big;
    s.texts["http://t/small.css"] = ".s { color: blue }";
    Css::StyleLimits limits = Css::StyleLimits::Defaults();
    {
        // Room for the user-agent sheet's rules and a few more: the small sheet fits, the big one not.
        Css::StyleContext ua = Css::StyleContext::Create(limits, Quorvane::VirtualMemoryBackend());
        ASSERT_TRUE(Css::ParseUserAgentSheet(ua));
        limits.limit[Css::kRules] = static_cast<std::uint32_t>(ua._rules.count) + 20;
    }
    SheetCollectionCollected c = Collect("<link rel=stylesheet href=big.css><style>.after{color:green}</style>", s, limits,
                          Testing::TestBackend::Get(), [] { Testing::TestBackend::refuse = true; });
    Testing::TestBackend::refuse = false;
    ASSERT_TRUE(c.status) << Core::ErrorName(c.status.Code());
    EXPECT_GE(SheetOf(c, "http://t/small.css"), 1);
    EXPECT_EQ(SheetOf(c, "http://t/big.css"), -1);
    ASSERT_EQ(c.page.untranslated.size(), 1u);
    EXPECT_EQ(c.page.untranslated[0].code, kSheetOverBudget);
    EXPECT_EQ(c.page.sheets.size(), 2u);  // the small sheet and the style element

    // With a backend that can grow the context, the same page keeps every sheet.
    SheetCollectionCollected grown = Collect("<link rel=stylesheet href=big.css><style>.after{color:green}</style>", s, limits);
    ASSERT_TRUE(grown.status);
    EXPECT_GE(SheetOf(grown, "http://t/big.css"), 2);
    EXPECT_TRUE(grown.page.untranslated.empty());
    EXPECT_EQ(grown.page.sheets.size(), 3u);
    EXPECT_GT(grown.context.Limits().limit[Css::kRules], limits.limit[Css::kRules]);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
