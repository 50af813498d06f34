// The tree builder against html5lib (Debian's python3-html5lib, a tree builder written from
// the HTML standard, run as a separate program and never linked) on 200 real documents:
// Debian's PostgreSQL, Node.js and Git documentation (BR_ALL_TREES=1: all 1,476 pages).
// Both trees are written in one form (tests/Brevanta/Html/html5lib_tree.py describes it)
// and compared node by node.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

TEST(ReferenceTrees, RealDocumentsBuildHtml5libsTrees) {
    const std::vector<std::string> docs = Documents(std::getenv("BR_ALL_TREES") ? 100000 : 200);
    if (docs.size() < 200) GTEST_SKIP() << "the documentation packages are not installed (postgresql-doc-15, nodejs-doc, git-doc)";
    if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-html5lib is not installed";
    char dir[] = "/tmp/br-reference-trees-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string list = std::string(dir) + "/out.txt";
    std::string command = "/usr/bin/python3 " BR_HTML_TEST_SCRIPTS "/html5lib_tree.py";
    for (const std::string& d : docs) command += " '" + d + "'";
    command += " > " + list;
    ASSERT_EQ(std::system(command.c_str()), 0) << "html5lib_tree.py failed";
    std::map<std::string, std::vector<std::string>> reference;
    {
        std::ifstream in(list);
        std::vector<std::string>* current = nullptr;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#doc ", 0) == 0) current = &reference[line.substr(5)];
            else if (current) current->push_back(line);
        }
    }
    fs::remove_all(dir);
    ASSERT_EQ(reference.size(), docs.size());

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
    // 198 of the 200 on 2026-12-18: the rest reach a misnested formatting element, which the
    // tree builder closes instead of re-parenting (no adoption agency), or have a pre start
    // tag in a table cell, after which html5lib keeps the newline that the standard (and
    // Chromium) drop.
    if (docs.size() == 200) EXPECT_GE(identical, 198u);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
