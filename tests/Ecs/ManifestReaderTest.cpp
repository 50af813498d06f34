// The manifest grammar and document: every diagnostic text byte for byte, the document
// each construct yields, and a random round trip against a plain tree model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Ecs/EngineManifest.h"

using namespace Oskeldar::Quorvane;

namespace {

// A compact, order-preserving picture of a document.
std::string Describe(const EngineManifest& m) {
    std::string out = "v" + std::to_string(m.version);
    for (const TableDecl& t : m.archetypes) {
        out += " " + t.name + "[" + std::to_string(t.capacity) + (t.growth == GrowthPolicy::Fixed ? ",fixed" : "") + "]{";
        for (size_t i = 0; i < t.columns.size(); ++i) {
            const ColumnDecl& c = t.columns[i];
            out += (i ? "," : "") + c.name + ":" + EngineManifest::ColumnTypeName(c.type) + (c.aos ? "+aos" : "") +
                   (c.dirty ? "+dirty" : "");
        }
        out += "}";
    }
    for (const TagDecl& tag : m.tags)
        out += " #" + tag.name + "=" + std::to_string(tag.bit) + "/" + std::to_string(static_cast<int>(tag.scope));
    return out;
}

struct Read {
    EngineManifest manifest;
    std::vector<std::string> diagnostics;
};

Read ReadText(const std::string& text) {
    Read r;
    ManifestNode root = EngineManifest::ParseText(text, r.diagnostics);
    r.manifest = EngineManifest::BuildDocument(root, r.diagnostics);
    return r;
}

struct Case {
    const char* what;
    std::string text;
    std::string document;
    std::vector<std::string> diagnostics;
};

const std::string kA = "archetypes:\n  A:\n    columns:\n";

}  // namespace

TEST(ManifestReader, GrammarAndDocumentTable) {
    const std::vector<Case> cases = {
        {"empty file", "", "v1", {}},
        {"comments only", "# one\n   # two\n\t# tab then hash\n\n  \t \r\n", "v1", {}},
        {"every line indented", "  version: 2\n  archetypes:\n", "v1",
         {"unexpected indent at line 1", "unexpected indent at line 2"}},
        {"tab after blanks", "version: 4\n  \tarchetypes:\n", "v4", {"tab in indentation at line 2"}},
        {"tab first", "\tversion: 4\n", "v1", {"tab in indentation at line 1"}},
        {"value opens no block", "version: 2\n  deeper: x\n", "v2", {"unexpected indent at line 2"}},
        {"no blank after colon", "version:3\n", "v3", {}},
        {"version not a number", "version: 3a\n", "v1", {"version is not an integer: '3a'"}},
        {"version with sign", "version: +3\n", "v1", {"version is not an integer: '+3'"}},
        {"version without value ignored", "version:\n", "v1", {}},
        {"first version counts", "version: 5\nversion: 6\n", "v5", {}},
        {"missing colon", "just a line  \t\r\n", "v1", {"expected key:[value] at line 1: 'just a line'"}},
        {"missing colon keeps indentation", kA.substr(0, kA.size() - 13) + "    no colon here \r\n", "v1 A[4096]{}",
         {"expected key:[value] at line 3: '    no colon here'"}},
        {"CRLF and no final LF", "version: 7\r\narchetypes:\r\n  T:\r\n    columns:\r\n      entity_id: UINT64\r\n      "
                                 "p: f32",
         "v7 T[4096]{entity_id:UINT64,p:FLOAT32}", {}},
        {"types and modifiers", kA + "      entity_id: uint64\n      pos: vec3 dirty\n      rot: QUAT aos\n"
                                      "      both: vec4\t AOS   dirty  aos\n      d: double DIRTY\n",
         "v1 A[4096]{entity_id:UINT64,pos:VEC3+dirty,rot:QUATERNION+aos,both:VEC4+aos+dirty,d:FLOAT64+dirty}", {}},
        {"every spelling", kA + "      a: bool\n      b: U8\n      c: U16\n      d: U32\n      e: U64\n      f: I8\n"
                                 "      g: I16\n      h: I32\n      i: I64\n      j: F32\n      k: FLOAT\n      l: F64\n"
                                 "      m: F16\n      n: varchar\n      o: blob\n      p: timestamp\n      q: vec2\n"
                                 "      r: euler\n      s: box2d\n      t: box3d\n      u: circle\n      v: sphere\n"
                                 "      w: mat3\n      x: mat4\n      y: zerosize\n",
         "v1 A[4096]{a:BOOL,b:UINT8,c:UINT16,d:UINT32,e:UINT64,f:INT8,g:INT16,h:INT32,i:INT64,j:FLOAT32,k:FLOAT32,"
         "l:FLOAT64,m:FLOAT16,n:VARCHAR,o:BLOB,p:TIMESTAMP,q:VEC2,r:EULER,s:BOX2D,t:BOX3D,u:CIRCLE,v:SPHERE,w:MAT3,"
         "x:MAT4,y:ZEROSIZE}",
         {}},
        {"AOS on a scalar", kA + "      n: UInt32 aos\n      z: zerosize AOS\n", "v1 A[4096]{}",
         {"archetype 'A' column 'n' is AOS but type 'UInt32' is not a compound",
          "archetype 'A' column 'z' is AOS but type 'zerosize' is not a compound"}},
        {"trailing comment is a modifier", kA + "      c: VEC3 # position\n", "v1 A[4096]{}",
         {"archetype 'A' column 'c' has unknown modifier '#' (expected 'AOS' or 'DIRTY')"}},
        {"modifier quoted upper, later ones unread", kA + "      c: nosuch aos weird zzz\n", "v1 A[4096]{}",
         {"archetype 'A' column 'c' has unknown modifier 'WEIRD' (expected 'AOS' or 'DIRTY')"}},
        {"unknown type quoted as written", kA + "      c: vec5 dirty\n", "v1 A[4096]{}",
         {"archetype 'A' column 'c' unknown type 'vec5'"}},
        {"column with nested children", kA + "      c:\n        d: UINT8\n      e:\n", "v1 A[4096]{}",
         {"archetype 'A' column 'c' has nested children (expected scalar type)",
          "archetype 'A' column 'e' has nested children (expected scalar type)"}},
        {"value keeps colons and quotes", kA + "      'q': \"UINT8\"\n      r: a:b\n", "v1 A[4096]{}",
         {"archetype 'A' column ''q'' unknown type '\"UINT8\"'", "archetype 'A' column 'r' unknown type 'a:b'"}},
        {"same column twice", kA + "      c: UINT8\n      c: UINT16\n", "v1 A[4096]{c:UINT8,c:UINT16}", {}},
        {"first capacity counts", "archetypes:\n  A:\n    capacity: 10\n    capacity: 20\n", "v1 A[10]{}", {}},
        {"capacity refused", "archetypes:\n  A:\n    capacity: 12x\n  B:\n    capacity: -5\n  C:\n    capacity: 4294967296\n"
                             "  D:\n    capacity: 4294967295\n  E:\n    capacity:\n",
         "v1 A[4096]{} B[4096]{} C[4096]{} D[4294967295]{} E[4096]{}",
         {"archetype 'A' capacity is not an integer: '12x'", "archetype 'B' capacity is not an integer: '-5'",
          "archetype 'C' capacity is not an integer: '4294967296'"}},
        {"growth words", "archetypes:\n  A:\n    growth: Fixed\n  B:\n    growth: NONE\n  C:\n    growth: strict\n"
                         "  D:\n    growth: 2X\n  E:\n    growth: Double\n  F:\n    growth: triple\n",
         "v1 A[4096,fixed]{} B[4096,fixed]{} C[4096,fixed]{} D[4096]{} E[4096]{} F[4096]{}",
         {"archetype 'F' growth policy unknown: 'triple'"}},
        {"archetype with a value", "archetypes:\n  A: something\n  B:\n", "v1 A[4096]{} B[4096]{}", {}},
        {"archetypes with a value", "archetypes: none\n", "v1", {}},
        {"keys are case-sensitive and unknown ones ignored",
         "Archetypes:\n  X:\nother: 1\narchetypes:\n  A:\n    Columns:\n      c: UINT8\n    columns:\n      d: UINT8\n"
         "    note: ignored\n",
         "v1 A[4096]{d:UINT8}", {}},
        {"first archetypes block counts", "archetypes:\n  A:\narchetypes:\n  B:\n", "v1 A[4096]{}", {}},
        {"repeated archetypes all read", "archetypes:\n  A:\n  A:\n", "v1 A[4096]{} A[4096]{}", {}},
        {"comments between key and block", "archetypes:\n# c\n\n   # d\n  A:\n    # e\n    columns:\n  # f\n"
                                           "        c: UINT8\n",
         "v1 A[4096]{c:UINT8}", {}},
        {"empty value, next line not deeper", "archetypes:\nversion: 2\n", "v2", {}},
        {"block ends between levels", "archetypes:\n    A:\n  B:\n", "v1 A[4096]{}", {"unexpected indent at line 3"}},
        {"deeper line after leaf inside block", kA + "      c: UINT8\n        d: UINT8\n      e: UINT8\n",
         "v1 A[4096]{c:UINT8,e:UINT8}", {"unexpected indent at line 5"}},
        {"tags", "tags:\n  e:\n    bit: 3\n  g:\n    bit: 40\n  r:\n    bit: 50\n  rr:\n    bit: 40\n    scope: RunTime\n"
                 "  o:\n    bit: 2\n    scope: other\n  en:\n    bit: 60\n    scope: ENGINE\n  b15:\n    bit: 15\n"
                 "  b16:\n    bit: 16\n  b47:\n    bit: 47\n  b48:\n    bit: 48\n",
         "v1 #e=3/0 #g=40/1 #r=50/2 #rr=40/2 #o=2/1 #en=60/0 #b15=15/0 #b16=16/1 #b47=47/1 #b48=48/2", {}},
        {"tag bit problems", "tags:\n  big:\n    bit: 300\n  none:\n    scope: game\n  word:\n    bit: x\n  max:\n    bit: 255\n"
                             "  flat: 5\n",
         "v1 #big=255/2 #none=255/1 #word=255/2 #max=255/2 #flat=255/2",
         {"tag 'big' bit is not an integer: '300'", "tag 'none' missing 'bit'", "tag 'word' bit is not an integer: 'x'",
          "tag 'flat' missing 'bit'"}},
        {"line diagnostics come first", "archetypes:\n  A:\n    capacity: x\n\tbad\ntags:\n  t:\n",
         "v1 A[4096]{} #t=255/2",
         {"tab in indentation at line 4", "archetype 'A' capacity is not an integer: 'x'", "tag 't' missing 'bit'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = ReadText(c.text);
        EXPECT_EQ(Describe(r.manifest), c.document);
        EXPECT_EQ(r.diagnostics, c.diagnostics);
    }
}

TEST(ManifestReader, SplitAndTrim) {
    struct SplitCase {
        const char* text;
        bool ok;
        const char* key;
        const char* value;
    };
    const SplitCase cases[] = {
        {"a: b", true, "a", "b"},        {"a:b", true, "a", "b"},          {"a:", true, "a", ""},
        {" \ta \t:\t b c \t\r", true, "a", "b c"}, {"a: b: c", true, "a", "b: c"}, {"no colon", false, "", ""},
        {": v", true, "", "v"},          {"k:\r", true, "k", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        EngineManifest::KeyValue kv = EngineManifest::SplitKeyValue(c.text);
        EXPECT_EQ(kv.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(kv.key, c.key);
        EXPECT_EQ(kv.value, c.value);
        EXPECT_EQ(kv.valueEmpty, std::string(c.value).empty());
    }
    // A CR at the start is not trimmed, one at the end is.
    EXPECT_EQ(EngineManifest::Trim("\r a \r"), "\r a");
    EXPECT_EQ(EngineManifest::Trim(" \t "), "");
}

TEST(ManifestReader, TypeVocabulary) {
    const char* canonical[] = {"BOOL", "UINT8", "UINT16", "UINT32", "UINT64", "INT8", "INT16", "INT32", "INT64",
                               "FLOAT32", "FLOAT64", "FLOAT16", "VARCHAR", "BLOB", "TIMESTAMP", "VEC2", "VEC3", "VEC4",
                               "QUATERNION", "EULER", "BOX2D", "BOX3D", "CIRCLE", "SPHERE", "MAT3", "MAT4", "ZEROSIZE"};
    const char* words[] = {"BOOL", "UINT8", "UINT16", "UINT32", "UINT64", "INT8", "INT16", "INT32", "INT64",
                           "FLOAT32", "FLOAT64", "FLOAT16", "VARCHAR", "BLOB", "TIMESTAMP", "f32x2", "f32x3", "f32x4",
                           "f32x4", "f32x3", "f32x4", "f32x6", "f32x3", "f32x4", "f32x9", "f32x16", "ZEROSIZE"};
    for (uint32_t code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const uint8_t c = static_cast<uint8_t>(code);
        EXPECT_STREQ(EngineManifest::ColumnTypeName(c), code < 27 ? canonical[code] : "UNKNOWN");
        EXPECT_STREQ(EngineManifest::DoDBTypeWord(c), code < 27 ? words[code] : "FLOAT32");
        EXPECT_EQ(EngineManifest::IsCompoundType(c), code >= 15 && code <= 25);
        if (code < 27) {
            std::optional<ManifestColumnType> parsed = EngineManifest::ParseColumnType(canonical[code]);
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(static_cast<uint32_t>(*parsed), code);
        }
    }
    EXPECT_FALSE(EngineManifest::ParseColumnType("").has_value());
    EXPECT_FALSE(EngineManifest::ParseColumnType("VEC3 ").has_value());
    EXPECT_FALSE(EngineManifest::ParseColumnType("\xC4\xB1nt8").has_value());  // no Unicode case folding
}

namespace {

// ---- random round trip against a tree model ----
struct ModelNode {
    std::string key;
    std::string value;  // non-empty: a leaf
    std::vector<ModelNode> children;
};

std::string RandomWord(std::mt19937& rng, const char* alphabet) {
    const size_t n = std::strlen(alphabet);
    std::string s;
    const int len = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) s += alphabet[rng() % n];
    return s;
}

ModelNode RandomTree(std::mt19937& rng, int depth) {
    ModelNode node;
    node.key = RandomWord(rng, "abcXYZ_019-.");
    const int shape = static_cast<int>(rng() % 4);
    if (depth == 0 || shape == 0) {
        std::string v = RandomWord(rng, "ab:#'\" c9");
        while (!v.empty() && (v.back() == ' ')) v.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        node.value = v.empty() ? "v" : v;
    } else if (shape == 1) {
        // neither value nor children
    } else {
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) node.children.push_back(RandomTree(rng, depth - 1));
    }
    return node;
}

void Render(const ModelNode& node, size_t indent, std::mt19937& rng, std::string& out) {
    auto noise = [&] {
        switch (rng() % 6) {
            case 0: out += "\n"; break;
            case 1: out += std::string(rng() % 7, ' ') + "# note: x\n"; break;
            case 2: out += " \t \r\n"; break;
            default: break;
        }
    };
    noise();
    out += std::string(indent, ' ') + node.key + ":";
    if (!node.value.empty()) out += std::string(rng() % 3, ' ') + node.value + std::string(rng() % 2, '\t');
    out += (rng() % 3 == 0) ? "\r\n" : "\n";
    const size_t childIndent = indent + 1 + rng() % 4;
    for (const ModelNode& child : node.children) Render(child, childIndent, rng, out);
}

void Compare(const ModelNode& model, const std::string& key, const ManifestNode& parsed) {
    ASSERT_EQ(key, model.key);
    EXPECT_EQ(parsed.hasValue, !model.value.empty());
    EXPECT_EQ(parsed.value, model.value);
    ASSERT_EQ(parsed.children.size(), model.children.size());
    for (size_t i = 0; i < model.children.size(); ++i)
        Compare(model.children[i], parsed.children[i].key, parsed.children[i].node);
}

}  // namespace

TEST(ManifestReader, RandomTreesRoundTrip) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::vector<ModelNode> top;
        const int n = 1 + static_cast<int>(rng() % 5);
        std::string text;
        for (int i = 0; i < n; ++i) {
            top.push_back(RandomTree(rng, 5));
            Render(top.back(), 0, rng, text);
        }
        std::vector<std::string> diagnostics;
        ManifestNode root = EngineManifest::ParseText(text, diagnostics);
        EXPECT_TRUE(diagnostics.empty()) << diagnostics.front() << "\n" << text;
        ASSERT_EQ(root.children.size(), top.size()) << text;
        for (size_t i = 0; i < top.size(); ++i) Compare(top[i], root.children[i].key, root.children[i].node);
        if (HasFailure()) {
            ADD_FAILURE() << text;
            break;
        }
    }
}

TEST(ManifestReader, DeepNestingDoesNotExhaustTheStack) {
    // Each level one blank deeper: the reader keeps its open blocks on an explicit stack,
    // so the depth of hostile input is bounded by memory, not by the call stack.
    std::string text;
    const int levels = 5000;
    text.reserve(static_cast<size_t>(levels) * (levels / 2 + 4));
    for (int i = 0; i < levels; ++i) text += std::string(static_cast<size_t>(i), ' ') + "k:\n";
    text += std::string(levels, ' ') + "leaf: v\n";
    std::vector<std::string> diagnostics;
    ManifestNode root = EngineManifest::ParseText(text, diagnostics);
    EXPECT_TRUE(diagnostics.empty());
    const ManifestNode* node = &root;
    int depth = 0;
    while (!node->children.empty()) {
        node = &node->children.front().node;
        ++depth;
    }
    EXPECT_EQ(depth, levels + 1);
    EXPECT_EQ(node->value, "v");
}
