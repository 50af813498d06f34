// A reconcile compares each kept element with its rows before it writes anything: onto an
// unchanged canvas it writes no element cell and takes no snapshot, and after one edit it
// writes exactly the elements the edit reaches, leaving the rows a fresh spawn of the
// edited document would have; a row changed outside the document is written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "ApplyTestSupport.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiRowCache.h"

using namespace docapplytest;

namespace {

const std::string kBase =
    "canvas page space=screen\n"
    "  panel header layout=hstack gap=4 ml=8 mt=2\n"
    "    text title text=Hello size=20 tint=0,0,0,1\n"
    "    button go\n"
    "  panel body layout=flow w=auto h=auto pl=40\n"
    "    text para w=auto h=auto tint=0,0,0,1 ws=normal\n"
    "      span s1 text=\"Para one with \"\n"
    "      panel b1 inline=box flags=0\n"
    "        span s2 weight=700 text=bold\n"
    "      span s3 text=\" and a link\" target=go\n"
    "    text marker position=absolute right=100% top=0 mr=7 ws=pre text=\"* \"\n"
    "  image pic src=/nowhere/p.png w=10 h=10\n";

// The rows and texts without the text revision, which counts changes of a text and so is
// not the same after an edit as after a fresh spawn; the rows in one dump and not in the
// other, marked - and +.
std::vector<std::string> Differences(std::vector<std::string> a, std::vector<std::string> b) {
    for (auto* dump : {&a, &b}) {
        for (std::string& row : *dump) {
            const size_t at = row.find(" ui_text_rev=");
            if (at != std::string::npos) row.erase(at, row.find(' ', at + 1) - at);
        }
        std::sort(dump->begin(), dump->end());
    }
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    for (std::string& row : out) row = "- " + row;
    std::vector<std::string> added;
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    for (std::string& row : added) out.push_back("+ " + row);
    return out;
}

// Entities whose element cells were written, by name.
std::multiset<std::string>& Written() {
    static std::multiset<std::string> names;
    return names;
}

class ReconcileUnchanged : public DocStoreTest {
protected:
    void SetUp() override {
        DocStoreTest::SetUp();
        EntityHandles::Instance().Clear();
        UiDirtyCanvases::Clear();
        UiStore::SetAuthoredWriteNotice([](uint64_t e) { Written().insert(EntityRegistry::Instance().NameOf(e)); });
    }
    void TearDown() override {
        UiStore::SetAuthoredWriteNotice(nullptr);
        Written().clear();
        DocStoreTest::TearDown();
    }
    // The names written by one reconcile of `text`, each once.
    static std::set<std::string> Reconcile(const std::string& text, UiDocApplyResult* out = nullptr) {
        Written().clear();
        const UiDocApplyResult r = UiDoc::Apply(text, false, false);
        EXPECT_TRUE(r.ok) << r.message;
        if (out) *out = r;
        return {Written().begin(), Written().end()};
    }
};

TEST_F(ReconcileUnchanged, AnUnchangedCanvasIsComparedAndNotWritten) {
    const std::string text = kBase.substr(0, kBase.find("  image pic"));
    UiDocApplyResult r;
    Reconcile(text, &r);
    ASSERT_EQ(r.spawnedCount, 10);
    const std::vector<std::string> rows = NamedDump();
    EXPECT_EQ(Reconcile(text, &r), std::set<std::string>{});
    EXPECT_TRUE(r.before.empty());  // nothing changes, so no snapshot was needed
    EXPECT_EQ(r.updatedNames.size(), 11u);
    EXPECT_EQ(Differences(NamedDump(), rows), std::vector<std::string>{});
    // Asked for, the snapshot is still taken.
    EXPECT_EQ(UiDoc::Apply(text, true, false).before.size(), 11u);
    // An image element keeps a side store that a write refreshes, so it is always written.
    Reconcile(kBase, &r);
    EXPECT_EQ(Reconcile(kBase, &r), (std::set<std::string>{"pic"}));
    EXPECT_EQ(r.before.size(), 12u);
}

// Searches of the row index of the tables a kept element's comparison reads.
uint64_t KeptRowSearches() {
    uint64_t n = 0;
    for (UiTableName t : UiDoc::kKeptTables) n += UiRowCache::For(t)->searches;
    return n;
}

// The comparison reads the rows the one pass over each table found, and asks the font
// loader for each family once, not once per element. A paragraph of its own family with
// spans of another shows both the text rows and the span rows.
TEST_F(ReconcileUnchanged, AnUnchangedCanvasSearchesForNoRowAndAsksEachFamilyOnce) {
    std::string text = kBase.substr(0, kBase.find("  image pic"));
    for (int i = 0; i < 6; ++i) {
        const std::string id = std::to_string(i);
        text += "  text f" + id + " text=x family=Nowhere\n";
        text += "  text g" + id + " ws=normal family=Elsewhere\n    span gs" + id + " text=y family=Nowhere\n";
    }
    UiDocApplyResult r;
    Reconcile(text, &r);
    ASSERT_EQ(r.spawnedCount, 28);
    const uint64_t searched = KeptRowSearches();
    const uint64_t asked = UiDoc::FamilyRequests();
    EXPECT_EQ(Reconcile(text, &r), std::set<std::string>{});
    EXPECT_EQ(KeptRowSearches() - searched, 0u);
    // Nowhere at 400 for the texts and the spans, Elsewhere at 400.
    EXPECT_EQ(UiDoc::FamilyRequests() - asked, 2u);
    // Each element still warns as a write would.
    uint32_t warned = 0;
    for (const UiDocWarning& w : r.warnings) warned += w.message.find(" could not be loaded (") != std::string::npos;
    EXPECT_EQ(warned, 18u);
}

TEST_F(ReconcileUnchanged, AnEditWritesTheElementsItReachesAndNoOthers) {
    struct Case {
        const char* from;
        const char* to;
        std::set<std::string> written;
    };
    const Case cases[] = {
        {"text=Hello", "text=Howdy", {"title"}},
        {"size=20", "size=22", {"title"}},
        {"gap=4", "gap=6", {"header"}},
        {"layout=hstack", "layout=vstack", {"header"}},
        {"ml=8", "ml=9", {"header"}},
        {"pl=40", "pl=41", {"body"}},
        {"tint=0,0,0,1 ws", "tint=1,0,0,1 ws", {"para"}},
        {"weight=700", "weight=400", {"s2"}},
        // A longer span moves the spans and the inline box after it in the paragraph.
        {"text=bold", "text=bolder", {"para", "b1", "s2", "s3"}},
        {"target=go", "target=title", {"s3"}},
        {"right=100%", "right=90%", {"marker"}},
    };
    for (const Case& c : cases) {
        std::string edited = kBase;
        edited.replace(edited.find(c.from), std::strlen(c.from), c.to);
        Reconcile(kBase);
        std::set<std::string> want = c.written;
        want.insert("pic");
        EXPECT_EQ(Reconcile(edited), want) << c.from;
        const std::vector<std::string> reconciled = NamedDump();
        ASSERT_TRUE(UiDoc::Apply(edited, false, true).ok);
        EXPECT_EQ(Differences(reconciled, NamedDump()), std::vector<std::string>{}) << c.from;
    }
}

// The comparison is with the store, not with the last document: a row or text changed
// behind the document's back is written back, and only that element.
TEST_F(ReconcileUnchanged, ARowChangedOutsideTheDocumentIsWrittenBack) {
    struct Case {
        const char* what;
        const char* name;
        void (*change)(uint64_t entity);
    };
    const Case cases[] = {
        {"a scroll position", "body", [](uint64_t e) {
             const float xy[2] = {0, 40};
             UiStore::SetElementScroll(e, xy);
         }},
        {"a stacking order", "go", [](uint64_t e) { UiStore::SetElementZ(e, 3); }},
        {"a text", "title", [](uint64_t e) { UiTextStore::SetText(e, "changed"); }},
        {"a span row", "s1", [](uint64_t e) {
             UiTextSpanDesc span;
             ASSERT_TRUE(UiStore::ReadTextSpan(e, span));
             span.decoration = 1;
             UiStore::WriteTextSpan(e, span);
         }},
    };
    Reconcile(kBase);
    const std::vector<std::string> rows = NamedDump();
    for (const Case& c : cases) {
        c.change(EntityRegistry::Instance().FindByName(c.name));
        ASSERT_FALSE(Differences(NamedDump(), rows).empty()) << c.what;
        EXPECT_EQ(Reconcile(kBase), (std::set<std::string>{c.name, "pic"})) << c.what;
        EXPECT_EQ(Differences(NamedDump(), rows), std::vector<std::string>{}) << c.what;
    }
}

}  // namespace
