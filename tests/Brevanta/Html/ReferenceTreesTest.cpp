// The tree builder against html5lib (Debian's python3-html5lib, a tree builder written from
// the HTML standard, run as a separate program and never linked) on 200 real documents:
// Debian's PostgreSQL, Node.js and Git documentation (BR_ALL_TREES=1: all 1,476 pages).
// Both trees are written in one form (tests/Brevanta/Html/html5lib_tree.py describes it)
// and compared node by node. The same comparison checks a table of misnested formatting
// (which also runs without html5lib) and random misnested markup (BR_TREE_SEED picks
// another set of 400 documents).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Html/NameTables.h"
#include "TestSupport.h"

namespace Oskeldar::Brevanta::Html {
namespace {

namespace fs = std::filesystem;

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string Name(const DomStorage& d, std::uint32_t node) {
    const std::uint8_t id = d.views.elementId.data[node];
    if (id != 0)
        if (const auto n = ElementNames::Name(d.views.kind.data[node], id)) return std::string(*n);
    return std::string(d.Atom(d.views.nameAtom.data[node]));
}

// Our tree in the reference's form: a pre-order walk without a stack, adjacent text
// siblings joined into one run.
std::vector<std::string> OurTree(const DomStorage& d) {
    std::vector<std::string> out;
    const auto& v = d.views;
    std::vector<std::int64_t> index(d.nodeCount, -1);
    // A style attribute is kept as a style source, not among the node's attributes.
    std::vector<bool> styled(d.nodeCount, false);
    for (std::uint32_t s = 0; s < d.styleSourceCount; ++s)
        if (v.styleSources.data[s].kind == StyleSourceKind::StyleAttribute && v.styleSources.data[s].node < d.nodeCount)
            styled[v.styleSources.data[s].node] = true;
    std::int64_t elements = 0;
    std::uint32_t node = d.nodeCount ? 0 : kNone, lastText = kNone;
    while (node != kNone) {
        const std::uint32_t up = v.parent.data[node];
        const std::string parent = std::to_string(up == kNone ? -1 : index[up]);
        const bool text = v.kind.data[node] == static_cast<std::uint8_t>(NodeKind::Text);
        if (text) {
            const std::string_view t = d.NodeText(node);
            if (lastText != kNone && v.nextSibling.data[lastText] == node && !out.empty()) out.back() += Escape(t);
            else if (!t.empty()) out.push_back("T " + parent + " " + Escape(t));
            if (!t.empty() || (lastText != kNone && v.nextSibling.data[lastText] == node)) lastText = node;
        } else {
            index[node] = elements++;
            std::vector<std::string> names;
            const std::uint32_t first = v.firstAttribute.data[node];
            for (std::uint32_t a = first; a < first + v.attributeCount.data[node]; ++a) {
                const std::uint16_t id = v.attributeId.data[a];
                std::string n(id ? AttributeNames::NameOf(id) : d.Atom(v.attributeNameAtom.data[a]));
                // html5lib names a foreign element's prefixed attribute by its local name only.
                const bool foreign = v.kind.data[node] != static_cast<std::uint8_t>(NodeKind::HtmlElement);
                if (const std::size_t colon = n.find(':'); foreign && colon != std::string::npos) n = n.substr(colon + 1);
                names.push_back(n);
            }
            if (styled[node]) names.push_back("style");
            std::sort(names.begin(), names.end());
            std::string joined;
            for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
            out.push_back("E " + parent + " " + Name(d, node) + " " + joined);
        }
        if (!text && v.firstChild.data[node] != kNone) {
            node = v.firstChild.data[node];
            continue;
        }
        while (node != kNone && v.nextSibling.data[node] == kNone) node = v.parent.data[node];
        if (node != kNone) node = v.nextSibling.data[node];
    }
    return out;
}

// Every HTML page of the three documentation packages, sorted, thinned evenly to `count`.
std::vector<std::string> Documents(std::size_t count) {
    std::vector<std::string> all;
    for (const char* root : {"/usr/share/doc/postgresql-doc-15/html", "/usr/share/doc/nodejs/api",
                             "/usr/share/doc/git-doc"}) {
        std::error_code ec;
        std::vector<std::string> one;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".html" && it->is_regular_file()) one.push_back(it->path().string());
        std::sort(one.begin(), one.end());
        const std::size_t take = std::min(one.size(), count / 3 + 2);
        for (std::size_t i = 0; i < take; ++i) all.push_back(one[i * one.size() / take]);
    }
    if (all.size() > count) all.resize(count);
    return all;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HaveHtml5lib() { return std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") == 0; }

// html5lib's trees of the given documents, in order (each written to a file first).
std::vector<std::vector<std::string>> Html5libTrees(const std::vector<std::string>& documents) {
    char dir[] = "/tmp/br-reference-trees-XXXXXX";
    if (!mkdtemp(dir)) return {};
    std::string command = "/usr/bin/python3 " BR_HTML_TEST_SCRIPTS "/html5lib_tree.py";
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string path = std::string(dir) + "/" + std::to_string(i) + ".html";
        std::ofstream(path, std::ios::binary) << documents[i];
        command += " " + path;
    }
    const std::string list = std::string(dir) + "/out.txt";
    command += " > " + list;
    std::vector<std::vector<std::string>> out;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#doc ", 0) == 0) out.emplace_back();
            else if (!out.empty()) out.back().push_back(line);
        }
    }
    fs::remove_all(dir);
    return out;
}

std::string ReferenceTreesJoined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Misnested formatting, each with the tree the standard's tree construction gives it
// (the standard's own examples first), in html5lib_tree.py's form after the body line
// (elements numbered from html, 0; body is 2).
struct FormattingCase {
    const char* input;
    const char* tree;
    // html5lib 1.1 builds another tree: it keeps an older inner loop of the adoption
    // agency, and inserts blanks in a cell without rebuilding the formatting first.
    bool html5libDiffers = false;
};
const FormattingCase kFormattingCases[] = {
    // The standard's adoption agency examples.
    {"<b>1<p>2</b>3</p>",
     "E 2 b \nT 3 1\nE 2 p \nE 4 b \nT 5 2\nT 4 3\n"},
    {"<b>1<i>2</b>3</i>",
     "E 2 b \nT 3 1\nE 3 i \nT 4 2\nE 2 i \nT 5 3\n"},
    {"<p>1<b>2<i>3</b>4</i>5</p>",
     "E 2 p \nT 3 1\nE 3 b \nT 4 2\nE 4 i \nT 5 3\nE 3 i \nT 6 4\nT 3 5\n"},
    // An anchor inside an anchor: the first is closed and re-opened around the block.
    {"<a href=1>x<em>y<a href=2>z</a></em></a>",
     "E 2 a href\nT 3 x\nE 3 em \nT 4 y\nE 2 em \nE 5 a href\nT 6 z\n"},
    {"<a>1<div>2<a>3</a>4</div>5",
     "E 2 a \nT 3 1\nE 2 div \nE 4 a \nT 5 2\nE 4 a \nT 6 3\nT 4 4\nT 2 5\n"},
    // A paragraph closed over its formatting: the text after it is formatted again.
    {"<p><b>x</p>text",
     "E 2 p \nE 3 b \nT 4 x\nE 2 b \nT 5 text\n"},
    {"<p><b class=k><i>x</p><p>y",
     "E 2 p \nE 3 b class\nE 4 i \nT 5 x\nE 2 p \nE 6 b class\nE 7 i \nT 8 y\n"},
    // At most three identical elements are kept.
    {"<p><b><b><b><b>x</p>y",
     "E 2 p \nE 3 b \nE 4 b \nE 5 b \nE 6 b \nT 7 x\nE 2 b \nE 8 b \nE 9 b \nT 10 y\n"},
    // More than three formatting elements between the element and its furthest block.
    {"<b><i><u><s><em><div>x</b>y",
     "E 2 b \nE 3 i \nE 4 u \nE 5 s \nE 6 em \nE 2 u \nE 8 s \nE 9 em \nE 10 div \nE 11 b \nT 12 x\nT 11 y\n"},
    // The fourth of them leaves the list and the stack, so its end tag finds nothing.
    {"<b><i><u><s><em><div>x</b>y</i>z",
     "E 2 b \nE 3 i \nE 4 u \nE 5 s \nE 6 em \nE 2 u \nE 8 s \nE 9 em \nE 10 div \nE 11 b \nT 12 x\nT 11 yz\n", true},
    // nobr inside nobr.
    {"<nobr>1<nobr>2",
     "E 2 nobr \nT 3 1\nE 2 nobr \nT 4 2\n"},
    // A cell is a marker: formatting does not leak into the next cell or out of the table.
    {"<table><tr><td><b>x</td><td>y</td></tr></table>z",
     "E 2 table \nE 3 tbody \nE 4 tr \nE 5 td \nE 6 b \nT 7 x\nE 5 td \nT 8 y\nT 2 z\n"},
    {"<b>1<table><tr><td>2</b>3</td></tr></table>4",
     "E 2 b \nT 3 1\nE 3 table \nE 4 tbody \nE 5 tr \nE 6 td \nT 7 23\nT 3 4\n"},
    // Blanks in a table are table text; formatting closed before it is not rebuilt there.
    {"<p><b>x</p><table> <tr><td>y</td></tr></table>z",
     "E 2 p \nE 3 b \nT 4 x\nE 2 table \nT 5  \nE 5 tbody \nE 6 tr \nE 7 td \nT 8 y\nE 2 b \nT 9 z\n"},
    // Blanks in a cell are body text: the formatting is rebuilt for them.
    {"<table><tr><td><div><code></div> x",
     "E 2 table \nE 3 tbody \nE 4 tr \nE 5 td \nE 6 div \nE 7 code \nE 6 code \nT 9  x\n", true},
    // object is a marker too.
    {"<b>1<object>2</b>3</object>4",
     "E 2 b \nT 3 1\nE 3 object \nT 4 23\nT 3 4\n"},
    // A style attribute and an id travel with the clones.
    {"<p><b id=q style=color:red>x</p>y",
     "E 2 p \nE 3 b id,style\nT 4 x\nE 2 b id,style\nT 5 y\n"},
};

// The body of a listing: the lines after the body element, parents counted from html.
std::string BodyOf(const std::vector<std::string>& tree) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (i >= 3) lines.push_back(tree[i]);  // html, head, body
    return ReferenceTreesJoined(lines);
}

TEST(ReferenceTrees, MisnestedFormattingBuildsTheStandardsTrees) {
    std::vector<std::string> inputs;
    for (const FormattingCase& c : kFormattingCases) {
        const std::string html = std::string("<!DOCTYPE html>") + c.input;
        inputs.push_back(html);
        Testing::Parsed p = Testing::Parse(html);
        ASSERT_TRUE(p.dom.has_value()) << c.input;
        EXPECT_EQ(BodyOf(OurTree(*p.dom)), c.tree) << c.input;
    }
    // The expectations are html5lib's trees where it is installed.
    if (!HaveHtml5lib()) return;
    const auto theirs = Html5libTrees(inputs);
    ASSERT_EQ(theirs.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (!kFormattingCases[i].html5libDiffers) {
            EXPECT_EQ(BodyOf(theirs[i]), kFormattingCases[i].tree) << inputs[i];
        }
}

// Random misnested markup against html5lib: formatting and anchors (with and without
// attributes), blocks that close them, markers (cells, objects) and implied end tags.
// Tables come whole and text never lands directly in one, where foster parenting (which
// this tree builder does not do) would move it; text never starts with a blank, which
// html5lib would insert in a cell without rebuilding the formatting.
TEST(ReferenceTrees, RandomMisnestedMarkupBuildsHtml5libsTrees) {
    if (!HaveHtml5lib()) GTEST_SKIP() << "python3-html5lib is not installed";
    const char* pieces[] = {
        "<b>", "</b>", "<i>", "</i>", "<a href=x>", "<a>", "</a>", "<em>", "</em>", "<font color=red>", "</font>",
        "<nobr>", "</nobr>", "<b class=c>", "<u>", "</u>", "<s>", "<strong>", "</strong>", "<code>", "</code>",
        "<p>", "</p>", "<div>", "</div>", "<span>", "</span>", "<ul>", "<li>", "</li>", "</ul>", "<h1>", "</h2>",
        "<blockquote>", "</blockquote>", "<br>", "<img>", "<hr>", "<object>", "</object>", "<pre>", "</pre>",
        "<b style=x>", "<table><tr><td>", "</td><td>", "</table>", "x", "y ", "z\n",
    };
    std::mt19937 random(static_cast<std::uint32_t>(std::getenv("BR_TREE_SEED") ? std::atoi(std::getenv("BR_TREE_SEED")) : 7));
    std::vector<std::string> inputs;
    for (int d = 0; d < 400; ++d) {
        std::string html = "<!DOCTYPE html>";
        const int length = 4 + static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) html += pieces[random() % std::size(pieces)];
        inputs.push_back(html);
    }
    const auto theirs = Html5libTrees(inputs);
    ASSERT_EQ(theirs.size(), inputs.size());
    std::size_t differing = 0, older = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        TreeBuilder::FormattingCounts counts;
        Testing::Parsed p = Testing::Parse(inputs[i], true, &counts);
        ASSERT_TRUE(p.dom.has_value()) << inputs[i];
        // Where the adoption agency passed more than three elements, html5lib keeps the
        // older inner loop's tree; the case table holds the standard's.
        if (counts.longInnerLoops != 0) {
            ++older;
            continue;
        }
        const std::string ours = ReferenceTreesJoined(OurTree(*p.dom)), reference = ReferenceTreesJoined(theirs[i]);
        if (ours == reference) continue;
        if (++differing <= 5) ADD_FAILURE() << inputs[i] << "\nours:\n" << ours << "html5lib:\n" << reference;
    }
    std::printf("%zu of %zu random documents left out for html5lib's older inner loop\n", older, inputs.size());
    EXPECT_EQ(differing, 0u) << "of " << inputs.size() << " random documents";
    EXPECT_LT(older, inputs.size() / 4) << "documents left out for html5lib's older inner loop";
}

TEST(ReferenceTrees, RealDocumentsBuildHtml5libsTrees) {
    const std::vector<std::string> docs = Documents(std::getenv("BR_ALL_TREES") ? 100000 : 200);
    if (docs.size() < 200) GTEST_SKIP() << "the documentation packages are not installed (postgresql-doc-15, nodejs-doc, git-doc)";
    if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-html5lib is not installed";
    // html5lib's trees of the same files are kept for a repeated run in this process: the
    // pure-Python parse is most of the case's time and its answer cannot change.
    static std::vector<std::string> referencedDocs;
    static std::map<std::string, std::vector<std::string>> reference;
    if (referencedDocs != docs) {
        referencedDocs.clear();
        reference.clear();
        char dir[] = "/tmp/br-reference-trees-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string list = std::string(dir) + "/out.txt";
        std::string command = "/usr/bin/python3 " BR_HTML_TEST_SCRIPTS "/html5lib_tree.py";
        for (const std::string& d : docs) command += " '" + d + "'";
        command += " > " + list;
        const int status = std::system(command.c_str());
        {
            std::ifstream in(list);
            std::vector<std::string>* current = nullptr;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("#doc ", 0) == 0) current = &reference[line.substr(5)];
                else if (current) current->push_back(line);
            }
        }
        fs::remove_all(dir);
        ASSERT_EQ(status, 0) << "html5lib_tree.py failed";
        ASSERT_EQ(reference.size(), docs.size());
        referencedDocs = docs;
    }

    std::size_t identical = 0, moved = 0, elements = 0;
    std::vector<std::string> differences;
    for (const std::string& path : docs) {
        const std::string html = ReadFile(path);
        Testing::Parsed p = Testing::Parse(html);
        ASSERT_TRUE(p.dom.has_value()) << path << ": " << Core::ErrorName(p.dom.error());
        const std::vector<std::string> ours = OurTree(*p.dom), &theirs = reference[path];
        if (ours == theirs) {
            ++identical;
            continue;
        }
        // The first differing node, and the elements that sit under another parent.
        std::size_t at = 0;
        while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
        std::vector<std::string> ourElements, theirElements;
        for (const auto& l : ours) if (l[0] == 'E') ourElements.push_back(l);
        for (const auto& l : theirs) if (l[0] == 'E') theirElements.push_back(l);
        std::size_t here = 0;
        if (ourElements.size() == theirElements.size())
            for (std::size_t i = 0; i < ourElements.size(); ++i) {
                std::istringstream a(ourElements[i]), b(theirElements[i]);
                std::string ka, kb, pa, pb, na, nb;
                a >> ka >> pa >> na;
                b >> kb >> pb >> nb;
                here += na == nb && pa != pb;
            }
        moved += here;
        elements += theirElements.size();
        differences.push_back(path + ": node " + std::to_string(at) + " ours \"" +
                              (at < ours.size() ? ours[at] : "(end)").substr(0, 120) + "\" html5lib \"" +
                              (at < theirs.size() ? theirs[at] : "(end)").substr(0, 120) + "\"" +
                              (ourElements.size() != theirElements.size()
                                   ? ", " + std::to_string(ourElements.size()) + " elements against " +
                                         std::to_string(theirElements.size())
                                   : ", " + std::to_string(here) + " elements under another parent"));
    }
    std::printf("%zu of %zu documents build html5lib's tree node for node\n", identical, docs.size());
    for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
    EXPECT_EQ(moved, 0u) << moved << " elements under another parent in the differing documents";
    // 199 of the 200 (1,465 of all 1,476) on 2026-12-19: the rest have a pre start tag in a
    // table cell, after which html5lib keeps the newline that the standard (and Chromium)
    // drop.
    if (docs.size() == 200) {
        EXPECT_GE(identical, 199u);
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
