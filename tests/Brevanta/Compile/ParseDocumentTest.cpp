/*
 * Parses small generated documents into compile memory and checks what comes back: errors, reused
 * storage, timings, decoding, and the page's tables and defaults. Memory goes into a parse by move
 * and comes out again inside the result, so a test can hand it to the next parse and tell reuse by
 * the storage's address. The test backend's refusal flag and reservation counter, and the thread's
 * timing pointer, are shared state that outlives a single parse; the tests that touch them set
 * them just before the call and put the flag and pointer back before any assertion can return.
 */
#include <gtest/gtest.h>

#include <string>

#include "Cascade/CascadeMemory.h"
#include "CompileTestSupport.h"
#include "Css/PhaseTimer.h"
#include "Css/StyleContext.h"
#include "Html/HtmlDump.h"
#include "Loading/SpareMemory.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Testing::Bytes;
using Testing::Parse;
using Testing::TestBackend;

// The paragraph count sets the document's size, and with it how much storage a parse needs.
// Besides the paragraphs the tree gets html, head, title and body, so 3 paragraphs, numbered 0 to
// 2, make 7 elements.
std::string ParseDocumentDocument(std::size_t paragraphs) {
    std::string s = "<!DOCTYPE html><title>t</title><body>";
    for (std::size_t i = 0; i < paragraphs; ++i) s += "<p class=x>paragraph " + std::to_string(i) + "</p>";
    return s;
}

TEST(ParseDocument, RefusedStorageIsArenaFull) {
    TestBackend::refuse = true;
    std::string_view component;
    auto r = Html::ParseDocument(Bytes(ParseDocumentDocument(3)), CompileMemory(TestBackend::Get()), &component);
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // backend refusing memory to the tests that follow.
    TestBackend::refuse = false;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Core::Error::ArenaFull);
    EXPECT_EQ(component, "Html::DocumentStorage");
    // Without a place for the name nothing is written, and the code is the same.
    TestBackend::refuse = true;
    auto again = Html::ParseDocument(Bytes(ParseDocumentDocument(3)), CompileMemory(TestBackend::Get()));
    TestBackend::refuse = false;
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), Core::Error::ArenaFull);
}

TEST(ParseDocument, StorageIsReusedWhenLargeEnough) {
    // The sizes are far apart on purpose: 10 paragraphs must fit in the storage made for 2000, and
    // 20000 must not. Bringing them closer could let the last parse fit too, and the check for a
    // replacement would fail.
    const std::string large = ParseDocumentDocument(2000), small = ParseDocumentDocument(10), larger = ParseDocumentDocument(20000);
    // The counter is static, so reservations made by earlier tests have to be dropped first.
    TestBackend::reservations = 0;
    auto first = Html::ParseDocument(Bytes(large), CompileMemory(TestBackend::Get()));
    ASSERT_TRUE(first.has_value());
    // How many reservations one parse makes is left open; the later checks compare with this count
    // and not with a fixed number.
    const int afterFirst = TestBackend::reservations;
    EXPECT_GE(afterFirst, 1);
    // A bare pointer kept only to compare addresses. The storage stays owned by the memory, and
    // moving that memory passes on the same object.
    const Html::DocumentStorage* storage = first->memory.documentStorage.get();

    auto second = Html::ParseDocument(Bytes(small), std::move(first->memory));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(TestBackend::reservations, afterFirst);  // no new reservation
    EXPECT_EQ(second->memory.documentStorage.get(), storage);
    EXPECT_EQ(second->memory.backend, TestBackend::Get());
    EXPECT_FALSE(first->memory.documentStorage);  // moved out

    auto third = Html::ParseDocument(Bytes(larger), std::move(second->memory));
    ASSERT_TRUE(third.has_value());
    EXPECT_GT(TestBackend::reservations, afterFirst);  // replaced
    // 20000 paragraphs and the four elements around them give 20004, which shows the larger
    // document was parsed whole into the new storage.
    EXPECT_GT(third->view->ElementCount(), 20000u);
}

TEST(ParseDocument, TimesSlotsOneToThree) {
    std::uint64_t slots[Css::kCompileTimingSlots] = {};
    const std::string doc = ParseDocumentDocument(3000);
    // The parse writes its times through this per-thread pointer. It points at a local array, so
    // it must be null again before the test can return, or a later parse on the thread would write
    // into a dead stack frame.
    Css::ThreadCompileTimings() = slots;
    auto r = Html::ParseDocument(Bytes(doc), CompileMemory());
    Css::ThreadCompileTimings() = nullptr;
    ASSERT_TRUE(r.has_value());
    // Slots outside 1 to 3 must stay zero: a parse may not write into the places of other phases.
    for (std::uint32_t i = 0; i < Css::kCompileTimingSlots; ++i) {
        if (i >= 1 && i <= 3) EXPECT_GT(slots[i], 0u) << "slot " << i;
        else EXPECT_EQ(slots[i], 0u) << "slot " << i;
    }
    // The pointer is null during the second parse, so the values copied here must survive it
    // unchanged.
    const std::uint64_t before[4] = {slots[0], slots[1], slots[2], slots[3]};
    auto untimed = Html::ParseDocument(Bytes(doc), std::move(r->memory));
    ASSERT_TRUE(untimed.has_value());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(slots[i], before[i]);
}

// The text is decoded in the encoding the bytes chose, and the document records which
// and from where; a meta naming another encoding than the one read leaves note 12 only
// when it could not be followed.
TEST(ParseDocument, DecodesInTheEncodingTheBytesChoose) {
    // The doctype (15 bytes), the comment opening (4), the spaces (1100) and its end (3) put the
    // meta at offset 1122, past the 1024 bytes a prescan looks at. The three last bytes are
    // letters only in the right encoding: CF F0 E8 reads as "При" in windows-1251.
    const std::string late = "<!DOCTYPE html><!--" + std::string(1100, ' ') + "--><meta charset=windows-1251><p>\xCF\xF0\xE8";
    const struct {
        const char* what;
        // A std::string because the UTF-16 case holds zero bytes; its length, 10, is passed
        // explicitly, since a plain literal would end at the first zero.
        std::string bytes;
        const char* transport;
        const char* dump;
    } cases[] = {
        {"a meta in the first bytes", "<meta charset=iso-8859-1><p>caf\xE9\xA0\xA9 \x93q\x94", "",
         "html\n  head\n    meta charset=\"iso-8859-1\"\n  body\n    p\n      \"café\xC2\xA0© “q”\"\n"
         "facts: encoding=windows-1252 decoded=windows-1252 (prescan)\nnotes:\n  0 quirks\n"},
        {"the header beats the meta, which is noted", "<!DOCTYPE html><meta charset=windows-1252><p>\xB5\xE1", "ISO-8859-2",
         "html\n  head\n    meta charset=\"windows-1252\"\n  body\n    p\n      \"ľá\"\n"
         "facts: encoding=windows-1252 decoded=ISO-8859-2 (transport)\nnotes:\n  12 declared-encoding <meta>\n"},
        {"a meta past the prescan reads the document again", late, "",
         "html\n  head\n    meta charset=\"windows-1251\"\n  body\n    p\n      \"При\"\n"
         "facts: encoding=windows-1251 decoded=windows-1251 (reparse)\n"},
        {"nothing declared", "<!DOCTYPE html><p>\xE9", "",
         "html\n  head\n  body\n    p\n      \"é\"\nfacts: decoded=windows-1252 (default)\n"},
        {"a byte order mark", std::string("\xFF\xFE<\0p\0>\0\x2C\x67", 10), "windows-1252",
         "html\n  head\n  body\n    p\n      \"本\"\nfacts: decoded=UTF-16LE (byte order mark)\nnotes:\n  0 quirks\n"},
        {"the replacement encoding: one U+FFFD", "<meta charset=iso-2022-kr><p>text", "",
         "html\n  head\n  body\n    \"\xEF\xBF\xBD\"\nfacts: decoded=replacement (prescan)\nnotes:\n  0 quirks\n"},
        {"text the program made is UTF-8", "<!DOCTYPE html><meta charset=latin1><p>\xC3\xA9", "utf-8",
         "html\n  head\n    meta charset=\"latin1\"\n  body\n    p\n      \"é\"\n"
         "facts: encoding=windows-1252 decoded=UTF-8 (transport)\nnotes:\n  12 declared-encoding <meta>\n"},
    };
    for (const auto& c : cases) {
        auto r = Html::ParseDocument(Bytes(c.bytes), CompileMemory(), nullptr, c.transport);
        ASSERT_TRUE(r.has_value()) << c.what;
        std::string dump = Html::DumpDocument(*r->document, Html::DumpOptions{false, false});
        // Cuts off the parse errors, so the table states only tree, facts and notes. Where the
        // dump has no such section, find gives npos and the whole text is kept.
        dump = dump.substr(0, dump.find("errors:"));
        EXPECT_EQ(dump, c.dump) << c.what;
    }
}

TEST(CompiledPage, FreshPageDefaults) {
    CompiledPage page;
    EXPECT_EQ(page.memory.backend, Quorvane::VirtualMemoryBackend());
    EXPECT_FALSE(page.memory.documentStorage || page.memory.styleContext || page.memory.cascade);
    EXPECT_EQ(page.viewport.width, 1280u);
    EXPECT_EQ(page.viewport.height, 720u);
    EXPECT_EQ(page.viewport.font_size, 16.0f);
    EXPECT_EQ(page.viewport.mobile, 0);
    EXPECT_EQ(page.nodes.Size(), 0u);
    EXPECT_EQ(page.images.Size(), 0u);
    EXPECT_EQ(page.models.Size(), 0u);
    EXPECT_TRUE(page.untranslated.empty() && page.sheetRequests.empty() && page.sheets.empty());
    EXPECT_TRUE(page.baseUrl.empty() && page.generatedText.empty());
    // The three ends are unsigned marks into the untranslated list, so one comparison of their sum
    // covers them together.
    EXPECT_EQ(page.untranslatedSheetsEnd + page.untranslatedNotesEnd + page.untranslatedReportsEnd, 0u);
    PageSource source;
    EXPECT_EQ(source.viewport.width, 1280u);
    EXPECT_EQ(source.viewport.height, 720u);
    EXPECT_EQ(source.viewport.font_size, 16.0f);
    EXPECT_EQ(source.devicePixelRatio, 1.0);
    EXPECT_EQ(source.modernImageTypes, 0);
    EXPECT_EQ(source.models, 0);
    EXPECT_FALSE(source.sheet || source.image || source.model || source.available || source.font);

    // Parsing alone fills the document but not the node table, so the page has no rows although
    // the tree has nodes.
    CompiledPage parsed = Parse("<p>hello</p>");
    EXPECT_EQ(parsed.viewport.width, 1280u);
    EXPECT_EQ(parsed.nodes.Size(), 0u);
    EXPECT_TRUE(parsed.untranslated.empty());
}

// Appends a row to the node table.
void AddRow(CompiledPage& p, std::uint32_t node, std::uint8_t kind, std::uint8_t pseudo, Html::TextRef text) {
    // The table is a set of parallel columns, and a row is the same index in each. Every call must
    // push once to each column here, or later rows would mix values of different nodes.
    p.nodes.node.push_back(node);
    p.nodes.parent.push_back(Html::kNone);
    p.nodes.treeOrder.push_back(0);
    p.nodes.elementId.push_back(0);
    p.nodes.kind.push_back(kind);
    p.nodes.rendered.push_back(1);
    p.nodes.layoutRow.push_back(Html::kNone);
    p.nodes.boxRow.push_back(Html::kNone);
    p.nodes.textRow.push_back(Html::kNone);
    p.nodes.text.push_back(text);
    p.nodes.pseudo.push_back(pseudo);
}

TEST(CompiledPage, RowReaders) {
    CompiledPage page = Parse("<p id=a>hello</p>");
    const Html::DomStorage& d = *page.document;
    std::uint32_t textNode = Html::kNone, pNode = Html::kNone;
    for (std::uint32_t n = 0; n < d.nodeCount; ++n) {
        if (d.NodeText(n) == "hello") textNode = n;
        // Kind 1 marks an element and kind 0 text, the same values the rows below are given.
        if (d.views.kind.data[n] == 1 && d.views.elementId.data[n] == Html::ElementNames::kP) pNode = n;
    }
    ASSERT_NE(textNode, Html::kNone);
    page.generatedText = "generated!";
    // Rows by index: 0 is the paragraph, 1 its text, 2 a pseudo-element of the paragraph, 3 that
    // pseudo-element's text. The readers below are called with these numbers.
    AddRow(page, pNode, 1, 0, 0);
    AddRow(page, textNode, 0, 0, d.views.text.data[textNode]);
    AddRow(page, pNode, 1, 1, 0);
    // The same range in both buffers: a generated row must read generatedText.
    AddRow(page, pNode, 0, 1, d.views.text.data[textNode]);
    EXPECT_EQ(page.Text(1), "hello");
    // The reference carries an offset and a length, here 5 as for "hello". The offset must lie
    // within the 10 characters of generatedText, since substr throws beyond that; keep this in
    // mind when changing the parsed markup.
    EXPECT_EQ(page.Text(3), std::string("generated!").substr(Html::TextOffset(d.views.text.data[textNode]), 5));
    EXPECT_NE(page.Text(3), "hello");
    EXPECT_EQ(page.StyleIndex(2), 0u);
    EXPECT_EQ(page.StyleIndex(3), 0u);
    // Shifted by one so that 0 can mean no style of its own: element 3 would give 4.
    EXPECT_EQ(page.StyleIndex(0), page.view->elementOf[pNode] + 1);
    EXPECT_EQ(page.StyleIndex(1), 0u);  // a text row has no element
    EXPECT_EQ(page.CascadeEntry(0), nullptr);  // no cascade yet
    // The table ends at row 3; a row past the end reads as empty text.
    EXPECT_EQ(page.Text(99), "");
}

TEST(CompiledPage, ResetToParsedKeepsDocumentAndView) {
    CompiledPage page = Parse("<p>a</p><p>b</p><img src=x.png>");
    const std::uint32_t nodes = page.document->nodeCount, elements = page.view->ElementCount();
    const Html::DomStorage* document = page.document.get();
    // From here each part that the reset must clear gets some content, otherwise the checks for
    // emptiness would pass without proving anything.
    AddRow(page, 0, 1, 0, 0);
    page.untranslated.push_back(Untranslated{});
    page.untranslatedSheetsEnd = page.untranslatedNotesEnd = page.untranslatedReportsEnd = 1;
    page.sheetRequests.push_back({"u", 1, 0});
    page.sheets.push_back({0, 1, "b"});
    page.sheetOwners.push_back(3);
    page.images.row.push_back(0);
    page.models.row.push_back(0);
    page.generatedText = "g";
    page.baseUrl = "http://x/";
    page.viewportChanged = true;
    // This list lives inside the view, which survives the reset, so it has to be emptied
    // separately from the page's own tables.
    page.view->selectedSources.push_back({0, 0});

    CompiledPage reset = CompiledPage::ResetToParsed(std::move(page));
    ASSERT_TRUE(reset.document && reset.view);
    // The same address shows that the document was handed over, neither copied nor parsed again.
    EXPECT_EQ(reset.document.get(), document);
    EXPECT_EQ(reset.document->nodeCount, nodes);
    EXPECT_EQ(reset.view->ElementCount(), elements);
    EXPECT_TRUE(reset.memory.documentStorage);
    EXPECT_EQ(reset.nodes.Size(), 0u);
    EXPECT_TRUE(reset.untranslated.empty() && reset.sheetRequests.empty() && reset.sheets.empty() &&
                reset.sheetOwners.empty());
    EXPECT_EQ(reset.images.Size() + reset.models.Size(), 0u);
    EXPECT_TRUE(reset.generatedText.empty() && reset.baseUrl.empty());
    EXPECT_FALSE(reset.viewportChanged);
    EXPECT_EQ(reset.untranslatedReportsEnd, 0u);
    EXPECT_TRUE(reset.view->selectedSources.empty());
}

TEST(CompileMemory, MoveAssignmentReleasesTheTargetsParts) {
    // Live arenas are counted for a whole category, not per object, so the test compares with a
    // starting count and does not expect absolute numbers.
    const std::int64_t documentsBefore = Quorvane::ArenaCategoryStats(Quorvane::ArenaDocument).liveArenas;
    auto a = Html::ParseDocument(Bytes(ParseDocumentDocument(5)), CompileMemory());
    auto b = Html::ParseDocument(Bytes(ParseDocumentDocument(5)), CompileMemory());
    ASSERT_TRUE(a && b);
    // Gives the target a part that the source lacks. An assignment that only overwrote parts
    // present in the source would leave this cascade alive.
    a->memory.cascade = std::make_unique<Css::CascadeMemory>();
    a->memory.cascade->Create(Css::CascadeLimits::ForDocument(8), Quorvane::VirtualMemoryBackend());
    // Taken after the cascade was created, so its release shows as one less.
    const std::int64_t cascades = Quorvane::ArenaCategoryStats(Quorvane::ArenaCascade).liveArenas;
    EXPECT_EQ(Quorvane::ArenaCategoryStats(Quorvane::ArenaDocument).liveArenas, documentsBefore + 2);
    const Html::DocumentStorage* bStorage = b->memory.documentStorage.get();
    // The views into a's storage go with it; only the memory is compared here.
    a->document.reset();
    a->view.reset();
    a->memory = std::move(b->memory);
    // Two document arenas were live; the target's old one is gone and the other only changed
    // owner, which leaves one above the start.
    EXPECT_EQ(Quorvane::ArenaCategoryStats(Quorvane::ArenaDocument).liveArenas, documentsBefore + 1);
    EXPECT_EQ(a->memory.documentStorage.get(), bStorage);
    EXPECT_FALSE(a->memory.cascade);
    EXPECT_EQ(Quorvane::ArenaCategoryStats(Quorvane::ArenaCascade).liveArenas, cascades - 1);
    EXPECT_FALSE(b->memory.documentStorage || b->memory.styleContext || b->memory.cascade);
    // The same move into a target that owns nothing yet: there is no part to release, and the
    // storage must still arrive at its old address.
    CompileMemory fresh;
    fresh = std::move(a->memory);
    EXPECT_EQ(fresh.documentStorage.get(), bStorage);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile

namespace Oskeldar::Brevanta::Compile {
namespace {

// A tab lends its compile memory to each parse and gets it back, so the storage is reused.
TEST(CompileMemory, TabMemoryLendsItForReuse) {
    Browser::BasicTabMemory<CompileMemory> tab;
    auto first = Html::ParseDocument(Testing::Bytes(ParseDocumentDocument(500)), tab.TakeCompileMemory());
    ASSERT_TRUE(first.has_value());
    const Html::DocumentStorage* storage = first->memory.documentStorage.get();
    EXPECT_EQ(first->memory.backend, Quorvane::VirtualMemoryBackend());
    // Must come before the next take; without a returned spare the tab would have to make fresh
    // memory, and both the address and the count below would differ.
    tab.ReturnCompileMemory(std::move(first->memory));
    EXPECT_TRUE(tab.HasSpare());
    auto second = Html::ParseDocument(Testing::Bytes(ParseDocumentDocument(50)), tab.TakeCompileMemory());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->memory.documentStorage.get(), storage);
    // Only the first take found no spare. The second, for 50 paragraphs, got back the memory sized
    // for 500.
    EXPECT_EQ(tab.FreshCount(), 1u);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Compile
