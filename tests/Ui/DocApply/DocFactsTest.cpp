// Document facts and shape: the pieces and paragraph texts of spans and inline items, the
// inline box ranges, depths, the pre-order against a recursive one on random trees, and
// the same results from 0, 1 and 7 job workers on a document of 65,535 declarations.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "Jobs/JobScheduler.h"
#include "Ui/DocApply/UiDocApply.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

UiDocParse Parsed(const std::string& text) {
    UiDocParse doc = UiDoc::Parse(text);
    EXPECT_TRUE(doc.ok) << doc.line << ": " << doc.message;
    return doc;
}

UiDocFacts Facts(const UiDocParse& doc) {
    UiDocFacts f;
    UiDoc::ComputeFacts(doc, f);
    return f;
}

uint32_t IndexOf(const UiDocParse& doc, const std::string& name) {
    for (uint32_t i = 0; i < doc.declarations.size(); ++i)
        if (doc.declarations[i].name == name) return i;
    ADD_FAILURE() << "no declaration " << name;
    return 0;
}

TEST(DocFacts, SpansFillTheirParagraphInOrder) {
    const UiDocParse doc = Parsed(
        "canvas c space=screen\n"
        "  text p\n"
        "    span s1 text=ab\n"
        "    span s2 text=cde\n"
        "  text q\n"
        "    span at text=@@x\n");
    const UiDocFacts f = Facts(doc);
    const uint32_t p = IndexOf(doc, "p"), s1 = IndexOf(doc, "s1"), s2 = IndexOf(doc, "s2");
    EXPECT_EQ(f.paragraphText[p], "abcde");
    EXPECT_EQ(f.hasParagraphText[p], 1);
    EXPECT_EQ(f.offset[s1], 0u);
    EXPECT_EQ(f.length[s1], 2u);
    EXPECT_EQ(f.offset[s2], 2u);
    EXPECT_EQ(f.length[s2], 3u);
    EXPECT_EQ(f.flags[s1], FactFlag::kSpan);
    EXPECT_EQ(f.flags[p], FactFlag::kParagraph);
    EXPECT_EQ(f.flags[0], FactFlag::kCanvas);
    // A leading "@" is written "@@": the span gives "@x".
    const uint32_t q = IndexOf(doc, "q"), at = IndexOf(doc, "at");
    EXPECT_EQ(f.paragraphText[q], "@x");
    EXPECT_EQ(f.length[at], 2u);
    // Names and their hashes.
    EXPECT_EQ(f.Name(s2), "s2");
    EXPECT_EQ(f.nameHash[s2], UiDoc::NameHash("s2"));
    EXPECT_EQ(UiDoc::NameHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(UiDoc::NameHash("a"), 0xaf63dc4c8601ec8cull);  // FNV-1a 64 of "a"
}

TEST(DocFacts, AtomicItemsAndNestedInlineBoxes) {
    const UiDocParse doc = Parsed(
        "canvas c space=screen\n"
        "  text p\n"
        "    span a text=abc\n"
        "    image pic inline=atomic\n"
        "    panel b1 inline=box\n"
        "      span x text=xyz\n"
        "      panel b2 inline=box\n"
        "        span y text=defg\n"
        "    span z text=!\n");
    const UiDocFacts f = Facts(doc);
    const uint32_t p = IndexOf(doc, "p"), pic = IndexOf(doc, "pic"), b1 = IndexOf(doc, "b1"), b2 = IndexOf(doc, "b2");
    EXPECT_EQ(f.paragraphText[p], "abc\xEF\xBF\xBCxyzdefg!");
    EXPECT_EQ(f.offset[pic], 3u);
    EXPECT_EQ(f.length[pic], 3u);
    EXPECT_EQ(f.flags[pic], FactFlag::kInlineItem);
    EXPECT_EQ(f.flags[b1], FactFlag::kInlineItem | FactFlag::kInlineBox);
    // The outer box covers both spans inside it (3 + 4 bytes), the inner one its own.
    EXPECT_EQ(f.offset[b1], 6u);
    EXPECT_EQ(f.length[b1], 7u);
    EXPECT_EQ(f.offset[b2], 9u);
    EXPECT_EQ(f.length[b2], 4u);
    EXPECT_EQ(f.offset[IndexOf(doc, "z")], 13u);
}

// Declarations built by hand for what the parser would refuse or never produce.
UiDocDecl Decl(const char* name, uint32_t parent) {
    UiDocDecl d;
    d.name = name;
    d.parent = parent;
    return d;
}

TEST(DocFacts, PiecesThatContributeNothing) {
    UiDocParse doc;
    UiDocDecl canvas = Decl("c", 0xFFFFFFFFu);
    canvas.is_canvas = 1;
    doc.declarations.push_back(canvas);
    doc.declarations.push_back(Decl("plain", 0));  // a panel without text keys
    UiDocDecl span = Decl("lost", 1);
    span.is_span = 1;
    span.has_text = 1;
    span.text = "hi";
    doc.declarations.push_back(span);
    UiDocDecl para = Decl("para", 0);
    para.kind = uint8_t(UiElementKind::Text);
    doc.declarations.push_back(para);
    UiDocDecl anchor = Decl("anchor", 3);
    anchor.is_inline = 1;
    anchor.inline_kind = 2;
    doc.declarations.push_back(anchor);
    const UiDocFacts f = Facts(doc);
    EXPECT_EQ(f.offset[2], 0u);
    EXPECT_EQ(f.length[2], 0u);
    EXPECT_EQ(f.hasParagraphText[1], 0);
    EXPECT_EQ(f.paragraphText[1], "");
    EXPECT_EQ(f.Piece(2), "hi");
    // An anchor holds a place in its paragraph but adds no bytes.
    EXPECT_EQ(f.hasParagraphText[3], 1);
    EXPECT_EQ(f.paragraphText[3], "");
    EXPECT_EQ(f.length[4], 0u);
}

TEST(DocFacts, DepthsFollowTheTree) {
    std::string text = "canvas c space=screen\n";
    for (int level = 0; level < 8; ++level)
        text += std::string(size_t(2 * (level + 1)), ' ') + "panel p" + std::to_string(level) + "\n";
    text += "  panel sibling\n";
    const UiDocParse doc = Parsed(text);
    UiDocFacts f;
    UiDoc::SizeFacts(f, uint32_t(doc.declarations.size()), 1);
    UiDoc::FactsRange(doc, 0, f);
    UiDoc::ShapeDocument(f);
    EXPECT_TRUE(f.shapeOk);
    for (int level = 0; level < 8; ++level) EXPECT_EQ(f.depth[IndexOf(doc, "p" + std::to_string(level))], level);
    EXPECT_EQ(f.depth[IndexOf(doc, "sibling")], 0);
    // A broken parent index leaves the depth 0 and the shape not ok.
    f.parent[IndexOf(doc, "sibling")] = 5000;
    UiDoc::ShapeDocument(f);
    EXPECT_FALSE(f.shapeOk);
}

std::vector<uint32_t> RecursivePreOrder(const std::vector<uint32_t>& parent) {
    const uint32_t n = uint32_t(parent.size());
    std::vector<std::vector<uint32_t>> children(n);
    for (uint32_t i = 0; i < n; ++i)
        if (parent[i] < n) children[parent[i]].push_back(i);
    std::vector<uint32_t> out;
    std::function<void(uint32_t)> visit = [&](uint32_t i) {
        out.push_back(i);
        for (uint32_t c : children[i]) visit(c);
    };
    for (uint32_t i = 0; i < n; ++i)
        if (parent[i] >= n) visit(i);
    return out;
}

TEST(DocFacts, PreOrderEqualsARecursiveWalkOnRandomTrees) {
    std::mt19937 rng(58);
    for (int tree = 0; tree < 10000; ++tree) {
        const uint32_t n = 1 + rng() % 120;
        std::vector<uint32_t> parent(n);
        for (uint32_t i = 0; i < n; ++i) {
            // Parents precede children, as the parser gives them; now and then another root.
            const bool root = i == 0 || rng() % 23 == 0;
            parent[i] = root ? (rng() % 2 ? 0xFFFFFFFFu : n + rng() % 7) : uint32_t(rng() % i);
        }
        ASSERT_EQ(UiDoc::PreOrder(parent), RecursivePreOrder(parent)) << "tree " << tree;
    }
}

// 65,535 declarations: paragraphs of spans, atomic items and nested inline boxes.
std::string LargeDocument() {
    std::string text = "canvas c space=screen\n";
    uint32_t count = 1, serial = 0;
    auto line = [&](int level, const std::string& body) {
        text += std::string(size_t(2 * level), ' ') + body + "\n";
        ++count;
    };
    while (count < 65535) {
        const std::string id = std::to_string(serial++);
        const uint32_t left = 65535 - count;
        if (left < 6) {
            line(1, "panel tail" + id);
            continue;
        }
        line(1, "text t" + id + " size=" + std::to_string(10 + serial % 9));
        line(2, "span a" + id + " text=w" + id);
        line(2, "panel b" + id + " inline=box");
        line(3, "span c" + id + " text=@@" + id);
        line(2, "image i" + id + " inline=atomic");
        line(2, "span d" + id + " text=\"é " + id + "\"");
    }
    return text;
}

struct Observed {
    std::vector<uint32_t> parent, pieceLength, nameLength, order, offset, length;
    std::vector<uint8_t> flags, has, depth;
    std::vector<uint64_t> hash;
    std::vector<std::string> pieces, names, paragraphs;
    bool shapeOk = false;
    bool operator==(const Observed&) const = default;
};

Observed Observe(const UiDocFacts& f) {
    Observed o{f.parent, f.pieceLength, f.nameLength, f.order, f.offset, f.length, f.flags, f.hasParagraphText,
               f.depth, f.nameHash, {}, {}, f.paragraphText, f.shapeOk};
    for (uint32_t i = 0; i < f.parent.size(); ++i) {
        o.pieces.emplace_back(f.Piece(i));
        o.names.emplace_back(f.Name(i));
    }
    return o;
}

TEST(DocFacts, WorkerCountsGiveIdenticalResults) {
    const UiDocParse doc = Parsed(LargeDocument());
    ASSERT_EQ(doc.declarations.size(), 65535u);
    std::vector<Observed> seen;
    for (uint32_t workers : {0u, 1u, 7u}) {
        if (workers) JobScheduler::Init(workers);
        ASSERT_EQ(JobScheduler::WorkerCount(), workers);
        UiDocFacts f;
        UiDoc::SizeFacts(f, 3, 2);  // stale sizes are replaced
        JobScheduler::Wait(UiDoc::SubmitShape(doc, f));
        EXPECT_EQ(f.chunkText.size(), workers + 1);
        seen.push_back(Observe(f));
        if (workers) JobScheduler::Shutdown();
    }
    EXPECT_TRUE(seen[0].shapeOk);
    EXPECT_EQ(seen[0].order.size(), 65535u);
    EXPECT_TRUE(seen[0] == seen[1]);
    EXPECT_TRUE(seen[0] == seen[2]);
    // The reconcile path computes the same facts on the calling thread, without depths.
    UiDocFacts single;
    UiDoc::ComputeFacts(doc, single);
    EXPECT_EQ(single.paragraphText, seen[0].paragraphs);
    EXPECT_EQ(single.offset, seen[0].offset);
    EXPECT_EQ(single.length, seen[0].length);
}

}  // namespace
