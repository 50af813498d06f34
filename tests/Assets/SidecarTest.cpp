/*
 * Checks how sidecar text becomes a SidecarTree and is written back, and how value tokens fill a
 * component's memory. The parse tests give short texts to Sidecar::Parse and look at keys, values,
 * items and line numbers; some pass the tree on to ToText and compare the result with the source.
 * An optional mode decides whether a line starting with a dash is an item or may be a key, as
 * scene text needs. The writer is also tested on a tree built by hand, and the filling on
 * descriptors made here. No state passes between tests.
 */
#include "Assets/Sidecar.h"
#include "Ecs/ComponentDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Oskeldar::Quorvane;

namespace {

bool IsBareRoot(const SidecarTree& t) { return t.value == "root" && t.children.empty() && t.items.empty(); }

TEST(SidecarParse, TextsWithoutLinesGiveTheBareRoot) {
    // An indented line at the start has no open block to belong to and is dropped, and so is a
    // line with neither colon nor dash.
    for (const char* text : {"", "# only a comment\n\n   \t\n  # indented comment\n", "   indented: 1\n  x:y\n",
                             "no colon no dash\n"}) {
        const SidecarTree t = Sidecar::Parse(text);
        EXPECT_TRUE(IsBareRoot(t)) << text;
        // A root with nothing below it is written as its bare value, without a line end.
        EXPECT_EQ(Sidecar::ToText(t), "root") << text;
    }
}

TEST(SidecarParse, ValuesAreVerbatim) {
    // A key with nothing after its colon gets its own name as value. A # starts a comment only
    // after a blank and outside quotes, so a#b stays whole, and the blank before a comment stays
    // in the value. A dash inside the key text restarts the key, making first-name into name. One
    // CR is taken off the line end, so the second of two survives. A repeated key keeps its last
    // value.
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"uuid:0011aabb", "uuid", "0011aabb"},
        {"uuid: 0011aabb\n", "uuid", " 0011aabb"},
        {"shader:\n", "shader", "shader"},
        {"key: value # note\n", "key", " value "},
        {"key: 'a #b'\n", "key", " 'a #b'"},
        {"key: \"a #b\"\n", "key", " \"a #b\""},
        {"key: a#b\n", "key", " a#b"},
        {"first-name: Ann\n", "name", " Ann"},
        {"name :x\n", "name ", "x"},
        {"a:1\na:2\n", "a", "2"},
        {"k:v\r\n", "k", "v"},
        {"k:v\r\r\n", "k", "v\r"},
    };
    for (const Case& c : cases) {
        const SidecarTree t = Sidecar::Parse(c.text);
        // Stops here if the key is absent, since at() would throw on the next line.
        ASSERT_EQ(t.children.count(c.key), 1u) << c.text;
        EXPECT_EQ(t.children.at(c.key).value, c.value) << c.text;
        EXPECT_EQ(t.children.size(), 1u) << c.text;
    }
}

// A line that begins with a dash is an item before any colon is looked for, so an item may
// hold colons and reads back as written; scene text keeps its dashed keys.
TEST(SidecarParse, DashFirstLinesAreItemsOutsideScenes) {
    const std::string text = "animImport:\n  -clip,rig:walk,0,48\n  -resampleHz,60\nlayers:\n  - C:/data/x.png\n";
    const SidecarTree t = Sidecar::Parse(text);
    const SidecarTree& anim = t.children.at("animImport");
    EXPECT_TRUE(anim.children.empty());
    ASSERT_EQ(anim.items.size(), 2u);
    EXPECT_EQ(anim.items[0].value, "clip,rig:walk,0,48");
    ASSERT_EQ(t.children.at("layers").items.size(), 1u);
    EXPECT_EQ(t.children.at("layers").items[0].value, " C:/data/x.png");
    // The blank after the dash is kept in the item's value, which is why the text comes back byte
    // for byte.
    EXPECT_EQ(Sidecar::ToText(t), text);
    const SidecarTree scene = Sidecar::Parse(text, nullptr, Sidecar::DashLines::Keys);
    // Read as keys, the line splits at its first colon: "clip,rig:walk,0,48" gives the key
    // "clip,rig" and the value "walk,0,48". The drive letter below is cut off its path in the same
    // way.
    EXPECT_EQ(scene.children.at("animImport").children.at("clip,rig").value, "walk,0,48");
    EXPECT_EQ(scene.children.at("layers").children.at(" C").value, "/data/x.png");
    // A dash inside the text before a colon still starts the key, in both readings.
    for (const Sidecar::DashLines d : {Sidecar::DashLines::Items, Sidecar::DashLines::Keys})
        EXPECT_EQ(Sidecar::GetValue(Sidecar::Parse("first-name: Ann\n", nullptr, d), "name"), " Ann");
}

TEST(SidecarParse, BlocksItemsAndTheWriterRoundTrip) {
    const std::string text = "a:\n  b:1\n  c:\n    - x\n";
    const SidecarTree t = Sidecar::Parse(text);
    const SidecarTree& a = t.children.at("a");
    // A key that opens a block carries its own name as value, like a key with an empty value.
    EXPECT_EQ(a.value, "a");
    EXPECT_EQ(a.children.at("b").value, "1");
    ASSERT_EQ(a.children.at("c").items.size(), 1u);
    EXPECT_EQ(a.children.at("c").items[0].value, " x");
    EXPECT_EQ(Sidecar::ToText(t), text);
    EXPECT_EQ(Sidecar::ToText(Sidecar::Parse(Sidecar::ToText(t))), text);
}

TEST(SidecarParse, LineEndsIndentsAndDroppedLines) {
    const std::string lf = "a:\n  b:1\n  c:2\nd:3\n";
    std::string crlf;
    for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(Sidecar::ToText(Sidecar::Parse(crlf)), Sidecar::ToText(Sidecar::Parse(lf)));
    // One tab is one column, like one blank.
    const SidecarTree tab = Sidecar::Parse("a:\n\tb:1\n c:2\n");
    // Tab and blank both put their line at column 1, so b and c are siblings in one block.
    EXPECT_EQ(tab.children.at("a").children.size(), 2u);
    // A deeper line under a key with a value, or under an item, is dropped.
    const SidecarTree dropped = Sidecar::Parse("scale: 2\n  deeper:1\n-item\n  under:1\nz:1\n");
    // Only scale and z become children; deeper and under must not surface at the root either.
    EXPECT_EQ(dropped.children.size(), 2u);
    EXPECT_EQ(dropped.children.at("scale").value, " 2");
    ASSERT_EQ(dropped.items.size(), 1u);
    EXPECT_TRUE(dropped.items[0].children.empty());
    // A line dedenting between two block levels is dropped; the outer block continues.
    const SidecarTree between = Sidecar::Parse("a:\n    b:1\n  c:2\nd:3\n");
    // b opens the block at column 4, and c at column 2 fits neither that block nor the root, so a
    // keeps one child.
    EXPECT_EQ(between.children.at("a").children.size(), 1u);
    EXPECT_EQ(between.children.at("d").value, "3");
}

// Each key and item keeps the line it stands on, counting blank, comment and dropped
// lines, CR LF ends and a last line without an end; a repeated key keeps its later line.
TEST(SidecarParse, NodesKeepTheirLineNumbers) {
    // The literals join into one text. In Keys mode "-Dashed:y" becomes a key, while "-first" and
    // "-second", having no colon, are still items.
    const SidecarTree t = Sidecar::Parse("# head\r\n"           // 1
                                         "a:1\r\n"              // 2
                                         "\r\n"                 // 3
                                         "block:\n"             // 4
                                         "  no colon no dash\n" // 5
                                         "  -first\n"           // 6
                                         "    # indented\n"     // 7
                                         "  -second\n"          // 8
                                         "a:2\n"                // 9
                                         "nest:\n"              // 10
                                         "  inner:x\n"          // 11
                                         "  -Dashed:y",         // 12, no line end
                                         nullptr, Sidecar::DashLines::Keys);
    // The root stands on no line and holds 0; real lines count from 1.
    EXPECT_EQ(t.line, 0u);
    EXPECT_EQ(t.children.at("a").line, 9u);
    EXPECT_EQ(t.children.at("a").value, "2");
    const SidecarTree& block = t.children.at("block");
    EXPECT_EQ(block.line, 4u);
    ASSERT_EQ(block.items.size(), 2u);
    EXPECT_EQ(block.items[0].line, 6u);
    EXPECT_EQ(block.items[1].line, 8u);
    EXPECT_EQ(t.children.at("nest").line, 10u);
    EXPECT_EQ(t.children.at("nest").children.at("inner").line, 11u);
    EXPECT_EQ(t.children.at("nest").children.at("Dashed").line, 12u);
}

TEST(SidecarWrite, ChildrenInByteOrderItemsOnlyWithoutChildren) {
    SidecarTree root;
    root.value = "root";
    root.Child("a").value = "2";
    // Added after "a" but written before it, as B is byte 0x42 and a is 0x61.
    root.Child("B").value = "1";
    // The root has children too, so this item must be missing from the text below.
    root.items.push_back(SidecarTree{{}, {}, "hidden"});
    SidecarTree& list = root.Child("list");
    list.items.push_back(SidecarTree{{}, {}, "one"});
    list.items.push_back(SidecarTree{{}, {}, "two"});
    EXPECT_EQ(Sidecar::ToText(root), "B:1\na:2\nlist:\n  -one\n  -two\n");
    // Depth 2 means four blanks of indent, and the key "list" itself is not written.
    EXPECT_EQ(Sidecar::ToTextAt(list, 2), "    -one\n    -two\n");
    EXPECT_EQ(Sidecar::GetValue(root, "a"), "2");
    EXPECT_EQ(Sidecar::GetValue(root, "missing"), "");
    // The lookup of an absent key must not have added it, as operator[] on a map would.
    EXPECT_EQ(root.children.count("missing"), 0u);
}

struct Three {
    float v[3];
};
// The field between the floats has a type that the filling passes over, so the second token has to
// land in b.
struct Two {
    float a;
    int32_t skipped;
    float b;
};

TEST(SidecarFill, ComponentValues) {
    const ComponentField threeFields[] = {{"p", ComponentFieldType::F32x3, 0, nullptr, nullptr}};
    const ComponentDescriptor three{"Three", "Three", nullptr, threeFields, 1, sizeof(Three), 0, 0};
    // The offsets 0, 4 and 8 are written by hand and must follow the layout of Two if that struct
    // changes.
    const ComponentField twoFields[] = {{"a", ComponentFieldType::F32, 0, nullptr, nullptr},
                                        {"s", ComponentFieldType::U32, 4, nullptr, nullptr},
                                        {"b", ComponentFieldType::F32, 8, nullptr, nullptr}};
    const ComponentDescriptor two{"Two", "Two", nullptr, twoFields, 3, sizeof(Two), 0, 0};
    const ComponentDescriptor none{"None", "None", nullptr, nullptr, 0, 1, 0, 0};

    Three t{};
    ASSERT_TRUE(Sidecar::FillComponentValues(three, {"1", "2", "3"}, &t));
    EXPECT_EQ(t.v[0], 1.0f);
    EXPECT_EQ(t.v[1], 2.0f);
    EXPECT_EQ(t.v[2], 3.0f);
    Three b{};
    // A single token is spread over all three floats of the field.
    ASSERT_TRUE(Sidecar::FillComponentValues(three, {"5"}, &b));
    EXPECT_EQ(b.v[0], 5.0f);
    EXPECT_EQ(b.v[2], 5.0f);
    Two w{};
    // A token that does not begin with a number makes the call fail; what w holds afterwards is
    // not checked.
    EXPECT_FALSE(Sidecar::FillComponentValues(two, {"1", "x"}, &w));
    EXPECT_FALSE(Sidecar::FillComponentValues(two, {"1"}, &w));  // more numeric fields than tokens
    Two ok{};
    // "1.5abc" counts as 1.5, its leading number. Two tokens are enough for three fields because
    // the U32 one takes none and keeps its 0.
    ASSERT_TRUE(Sidecar::FillComponentValues(two, {"1.5abc", "2"}, &ok));
    EXPECT_EQ(ok.a, 1.5f);
    EXPECT_EQ(ok.skipped, 0);
    EXPECT_EQ(ok.b, 2.0f);
    EXPECT_FALSE(Sidecar::FillComponentValues(two, {"", "2"}, &ok));
    // The last refusals: no tokens, no target, and a component without fields.
    EXPECT_FALSE(Sidecar::FillComponentValues(three, {}, &t));
    EXPECT_FALSE(Sidecar::FillComponentValues(three, {"1"}, nullptr));
    EXPECT_FALSE(Sidecar::FillComponentValues(none, {"1"}, &t));
}

}  // namespace
