// HTML text to UI rows end to end: small pages through the real HTML parser, page
// compile, cascade and translator, then UiDoc::Parse and UiDoc::Apply on a real store,
// fresh and by reconcile; and page-uidoc on the same files printing the same texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../../Ui/DocApply/ApplyTestSupport.h"
#include "PageUidoc.h"
#include "Ui/TextStore/UiTextStore.h"
#include "Support/EngineTestSupport.h"

using namespace docapplytest;

namespace {

// A 1×1 opaque red PNG (signature, IHDR, IDAT, IEND with their CRCs).
const unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49,
    0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

struct Page {
    const char* what;
    const char* html;
    std::vector<std::string> texts;  // paragraph texts the text store must hold
};

const Page kPages[] = {
    {"headings", "<h1>Title</h1><h2>Sub</h2><h3>Small</h3>", {"Title", "Sub", "Small"}},
    {"inline markup", "<p>Some <b>bold</b>, <i>italic</i> and <a href=\"#x\">linked</a> text.</p>",
     {"Some bold, italic and linked text."}},
    {"ordered list", "<ol><li>one<li>two<li>three</ol>", {"one", "two", "three"}},
    {"table", "<table><tr><th>a<th>b<tr><td>1<td>2</table>", {"a", "b", "1", "2"}},
    {"flex row", "<div style=\"display:flex;gap:8px\"><div>a</div><div>b</div><div>c</div></div>", {"a", "b", "c"}},
    {"grid", "<div style=\"display:grid;grid-template-columns:1fr 2fr\"><div>a</div><div>b</div></div>", {"a", "b"}},
    {"image", "<p><img src=\"pic.png\" width=10 height=10 alt=pic></p>", {}},
    {"inline svg", "<svg width=20 height=20 viewBox=\"0 0 20 20\"><rect x=2 y=2 width=16 height=16 fill=red /></svg>",
     {}},
    {"form", "<form><input type=text placeholder=\"Your name\"><button>Go</button></form>", {"Go"}},
};

class PageToRows : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        std::ofstream(dir_ / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    }
    std::string PagePath(const Page& p) {
        const std::filesystem::path path = dir_ / (std::string(p.what) + ".html");
        if (!std::filesystem::exists(path)) QvTest::WriteWhole(path, p.html);
        return path.string();
    }
    static uint64_t ElementRows() { return noderowstest::TableHandle("UiElement", 9).RowCount(); }
};

TEST_F(PageToRows, EachPageTranslatesParsesAndApplies) {
    for (const Page& p : kPages) {
        SCOPED_TRACE(p.what);
        const auto t = Oskeldar::Brevanta::PageUidoc::TranslateHtml(p.html, "file://" + PagePath(p), 1280, 720);
        ASSERT_TRUE(t.ok) << t.error;
        const std::string& text = t.output.text;
        const UiDocParse doc = UiDoc::Parse(text);
        ASSERT_TRUE(doc.ok) << doc.line << ": " << doc.message << "\n" << text;
        ASSERT_GT(doc.declarations.size(), 1u);

        UiDocApplyResult r = UiDoc::Apply(text, false, true);
        ASSERT_TRUE(r.ok) << r.message << " at " << r.line;
        EXPECT_EQ(ElementRows(), doc.declarations.size() - 1);
        std::set<std::string> names;
        for (const UiDocDecl& d : doc.declarations) names.insert(d.name);
        for (const EntityNameEntry& e : EntityRegistry::Instance().Snapshot())
            EXPECT_TRUE(names.count(e.name)) << e.name;
        std::map<std::string, uint64_t> ids;
        for (const UiDocDecl& d : doc.declarations) ids[d.name] = EntityRegistry::Instance().FindByName(d.name);
        // Every paragraph's text reached the text store under one of the page's elements.
        std::multiset<std::string> held;
        for (const auto& [name, id] : ids)
            if (UiTextStore::Has(id)) held.insert(UiTextStore::CopyText(id));
        std::string heldList;
        for (const std::string& h : held) heldList += "[" + h + "] ";
        for (const std::string& want : p.texts) EXPECT_TRUE(held.count(want)) << want << " not among " << heldList;

        // The same text by reconcile: nothing spawned or deleted, every id kept.
        r = UiDoc::Apply(text, false, false);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.spawnedCount, 0);
        EXPECT_EQ(r.deletedCount, 0u);
        for (const auto& [name, id] : ids) EXPECT_EQ(EntityRegistry::Instance().FindByName(name), id) << name;

        // A second fresh apply reports the old elements as deleted.
        r = UiDoc::Apply(text, false, true);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.deletedCount, doc.declarations.size() - 1);
        EXPECT_EQ(ElementRows(), doc.declarations.size() - 1);

        // A reconcile onto an empty store gives the same rows as the fresh spawn.
        const std::vector<std::string> fresh = NamedDump();
        TearDown();
        SetUp();
        ASSERT_TRUE(UiDoc::Apply(text, false, false).ok);
        EXPECT_EQ(NamedDump(), fresh);

        TearDown();
        SetUp();
    }
}

TEST_F(PageToRows, PageUidocPrintsTheSameTexts) {
    for (const Page& p : kPages) {
        SCOPED_TRACE(p.what);
        const std::string path = PagePath(p);
        const auto t = Oskeldar::Brevanta::PageUidoc::TranslateHtml(p.html, "file://" + path, 800, 600);
        ASSERT_TRUE(t.ok) << t.error;
        const std::string command = std::string(QV_PAGE_UIDOC) + " '" + path + "' --viewport 800x600";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string printed;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(printed, Oskeldar::Brevanta::PageUidoc::Report(t.output));
        EXPECT_EQ(printed.compare(0, t.output.text.size(), t.output.text), 0);
    }
}

}  // namespace
