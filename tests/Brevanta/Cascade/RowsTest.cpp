#include "Cascade/Rows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/StyleContext.h"

using namespace Oskeldar::Brevanta::Css;
using Oskeldar::Brevanta::Core::Error;
using Oskeldar::Quorvane::VirtualMemoryBackend;

namespace {

class RowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = StyleContext::Create(StyleLimits::Defaults(), VirtualMemoryBackend());
        ASSERT_TRUE(context.HasStorage());
        memory.Create(CascadeLimits::ForDocument(10), VirtualMemoryBackend());
        ASSERT_NE(memory.Arena(), nullptr);
    }
    CssValue Text(CssValueKind kind, const std::string& s) {
        const uint32_t at = context._text.count;
        char* p = context._text.Extend(static_cast<uint32_t>(s.size()));
        EXPECT_TRUE(p != nullptr || s.empty());
        if (p) std::copy(s.begin(), s.end(), p);
        return CssValue::Make(kind, 0, 0, at, static_cast<uint32_t>(s.size()));
    }
    CssValue List(CssValueKind kind, const std::vector<CssValue>& items, uint32_t b = 0) {
        const uint32_t at = context._listValues.count;
        CssValue* p = context._listValues.Extend(static_cast<uint32_t>(items.size()));
        EXPECT_NE(p, nullptr);
        std::copy(items.begin(), items.end(), p);
        return CssValue::Make(kind, 0, static_cast<uint16_t>(items.size()), at, b);
    }
    std::string Json(CssValue v) {
        std::string s = "{\"k\":" + std::to_string(int(v.kind)) + ",\"x\":" + std::to_string(v.aux) +
                        ",\"n\":" + std::to_string(v.count) + ",\"a\":" + std::to_string(v.a) +
                        ",\"b\":" + std::to_string(v.b);
        if (v.kind == CssValueKind::String || v.kind == CssValueKind::Url || v.kind == CssValueKind::Identifier) {
            static const char* hex = "0123456789abcdef";
            s += ",\"t\":\"";
            for (uint32_t i = 0; i < v.b; ++i) {
                const unsigned char c = static_cast<unsigned char>(context._text.items[v.a + i]);
                s += hex[c >> 4];
                s += hex[c & 15];
            }
            s += "\"";
        }
        if (v.kind == CssValueKind::CalcSum || v.kind == CssValueKind::List || v.kind == CssValueKind::Function) {
            s += ",\"i\":[";
            for (uint32_t i = 0; i < v.count; ++i) s += (i ? "," : "") + Json(context._listValues.items[v.a + i]);
            s += "]";
        }
        return s + "}";
    }
    RowStore& Text3() { return memory.Output().text; }

    StyleContext context;
    CascadeMemory memory;
};

uint16_t RowsId(const char* name) {
    const auto id = CssProperties::Find(name);
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(0);
}

TEST_F(RowsTest, HashEntriesEqualsTheReferenceScript) {
    const CssValue calc = List(CssValueKind::CalcSum, {CssValue::Length(3, 10000), CssValue::Percentage(100000)});
    const CssValue nested = List(CssValueKind::List, {CssValue::Keyword(7), List(CssValueKind::List, {CssValue::Integer(-3)}), calc}, 0x55);
    const CssValue function = List(CssValueKind::Function, {Text(CssValueKind::String, "abc")}, 33);
    std::vector<std::vector<PropertyEntry>> lists = {
        {},
        {{1, CssValue::Keyword(12)}},
        {{2, CssValue::Length(1, -640)}, {9, CssValue::Color(0xff336699)}, {40, CssValue::Number(1.5f)}},
        {{3, CssValue::Simple(CssValueKind::Inherit)}, {4, CssValue::TimeMs(250)}, {5, CssValue::AngleDeg(-90.f)}},
        {{10, Text(CssValueKind::String, "")}},
        {{10, Text(CssValueKind::Identifier, "seven77")}},
        {{10, Text(CssValueKind::Url, "eight888")}},
        {{10, Text(CssValueKind::String, "nine99999")}},
        {{10, Text(CssValueKind::Identifier, "seventeen-bytes!!")}, {11, CssValue::Integer(4)}},
        {{20, nested}, {21, calc}, {22, function}},
        {{427, CssValue::Make(CssValueKind::Keyword, 0xAB, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)}},
        {{1, CssValue::Keyword(12), 1}, {2, CssValue::Length(1, -640)}},
    };
    const std::string path = ::testing::TempDir() + "cascade_entry_hash.txt";
    {
        std::ofstream out(path);
        for (const auto& list : lists) {
            out << "[";
            for (size_t i = 0; i < list.size(); ++i)
                out << (i ? "," : "") << "[" << list[i].property << "," << Json(list[i].value) << ","
                    << list[i].inherited << "]";
            out << "]\n";
        }
    }
    const std::string command = "python3 " CASCADE_TEST_DIR "/entry_hash.py < " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "python3 is missing";
    for (const auto& list : lists) {
        unsigned long expected = 0;
        ASSERT_EQ(fscanf(pipe, "%lu", &expected), 1) << "entry_hash.py gave no answer";
        EXPECT_EQ(HashEntries(context, list.data(), static_cast<uint32_t>(list.size())), expected) << list.size();
    }
    EXPECT_EQ(pclose(pipe), 0);
    std::remove(path.c_str());
}

TEST_F(RowsTest, InterningFindsEqualValuesWhereverTheyLie) {
    // The default style row is the empty list's, interned once per store.
    auto layoutDefault = memory.Output().DefaultStyleRow(1, context);
    ASSERT_TRUE(layoutDefault.has_value());
    EXPECT_EQ(memory.Output().layout.rows.count, 1u);
    EXPECT_EQ(*memory.Output().DefaultStyleRow(1, context), *layoutDefault);
    EXPECT_EQ(memory.Output().layout.Row(*layoutDefault).count, 0u);
    EXPECT_EQ(memory.Output().box.rows.count, 0u);
    RowStore& store = Text3();
    auto empty = store.Intern(nullptr, 0, context);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, 0u);
    EXPECT_EQ(store.Row(0).count, 0u);
    EXPECT_EQ(*store.Intern(nullptr, 0, context), 0u);

    const PropertyEntry a[] = {{5, Text(CssValueKind::String, "same text, 20 bytes")}};
    const PropertyEntry b[] = {{5, Text(CssValueKind::String, "same text, 20 bytes")}};
    ASSERT_NE(a[0].value.a, b[0].value.a);
    const uint32_t ra = *store.Intern(a, 1, context);
    EXPECT_EQ(*store.Intern(b, 1, context), ra);
    const PropertyEntry c[] = {{5, Text(CssValueKind::String, "same text, 20 byteS")}};
    EXPECT_NE(*store.Intern(c, 1, context), ra);
    // An inherited entry is not the same row as an own entry of the same value.
    const PropertyEntry taken[] = {{5, a[0].value, 1}};
    const uint32_t rt = *store.Intern(taken, 1, context);
    EXPECT_NE(rt, ra);
    EXPECT_EQ(store.Row(rt).items[0].inherited, 1);

    const CssValue l1 = List(CssValueKind::List, {CssValue::Keyword(3), Text(CssValueKind::Identifier, "x")});
    const CssValue l2 = List(CssValueKind::List, {CssValue::Keyword(3), Text(CssValueKind::Identifier, "x")});
    const CssValue l3 = List(CssValueKind::List, {CssValue::Keyword(3), Text(CssValueKind::Identifier, "y")});
    const PropertyEntry la[] = {{6, l1}}, lb[] = {{6, l2}}, lc[] = {{6, l3}};
    const uint32_t rl = *store.Intern(la, 1, context);
    EXPECT_EQ(*store.Intern(lb, 1, context), rl);
    EXPECT_NE(*store.Intern(lc, 1, context), rl);
    EXPECT_EQ(store.rows.count, 6u);
    EXPECT_EQ(store.entries.count, 5u);
}

TEST_F(RowsTest, EntriesFullInTheMiddleOfARowLeaveNoPartialRow) {
    CascadeLimits l = CascadeLimits::ForDocument(1);
    l.groupEntries = 10;
    memory.Create(l, VirtualMemoryBackend());
    RowStore& store = memory.Output().layout;
    std::vector<PropertyEntry> first, second;
    for (uint16_t p = 1; p <= 6; ++p) {
        first.push_back({p, CssValue::Integer(p)});
        second.push_back({p, CssValue::Integer(-p)});
    }
    ASSERT_TRUE(store.Intern(first.data(), 6, context).has_value());
    auto r = store.Intern(second.data(), 6, context);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error::ArenaFull);
    EXPECT_EQ(store.entries.count, 6u);
    EXPECT_EQ(store.entries.peak, 10u);
    EXPECT_EQ(store.entries.demand, 11u);
    EXPECT_EQ(store.rows.count, 1u);
    EXPECT_EQ(memory.OverflowName(), "CascadeOutput::_layout entries");
    // The first row is still found, the failed one was never entered.
    EXPECT_EQ(*store.Intern(first.data(), 6, context), 0u);
    EXPECT_EQ(store.index.count, 1u);
}

TEST_F(RowsTest, FullRowsTableAndFullIndexFailAndCutBack) {
    CascadeLimits l = CascadeLimits::ForDocument(1);
    l.groupRows = 2;
    memory.Create(l, VirtualMemoryBackend());
    RowStore& store = memory.Output().box;
    const PropertyEntry e[] = {{1, CssValue::Integer(1)}, {1, CssValue::Integer(2)}, {1, CssValue::Integer(3)}};
    ASSERT_TRUE(store.Intern(&e[0], 1, context).has_value());
    ASSERT_TRUE(store.Intern(&e[1], 1, context).has_value());
    auto r = store.Intern(&e[2], 1, context);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(store.entries.count, 2u);
    EXPECT_EQ(store.rows.demand, 3u);
    EXPECT_EQ(memory.OverflowName(), "CascadeOutput::_box rows");
}

struct InheritCase {
    const char* what;
    std::vector<PropertyEntry> parent;  // the parent's text row
    std::vector<PropertyEntry> own;     // the child's own list (kind 0 = initial)
    bool parentIsRoot;
    bool sharesParentRow;
    std::vector<PropertyEntry> expected;
};

TEST_F(RowsTest, ChildRowsFromParentRows) {
    const uint16_t color = RowsId("color"), fontSize = RowsId("font-size"), letter = RowsId("letter-spacing"),
                   word = RowsId("word-spacing");
    for (uint16_t p : {color, fontSize, letter, word}) {
        ASSERT_EQ(CssProperties::Info(p).group, 3) << p;
        ASSERT_TRUE(CssProperties::InheritedSet().Has(p)) << p;
    }
    uint16_t plain = 0;  // a text-group property that does not inherit, below color
    for (uint16_t p = 1; p <= 427 && !plain; ++p)
        if (CssProperties::Info(p).group == 3 && !CssProperties::InheritedSet().Has(p)) plain = p;
    ASSERT_NE(plain, 0);
    const CssValue red = CssValue::Color(0xff0000ff), blue = CssValue::Color(0xffff0000);
    const CssValue em2 = CssValue::Length(3, 20000), em1 = CssValue::Length(3, 10000);
    const CssValue rem2 = CssValue::Length(9, 20000), px10 = CssValue::Length(1, 640);
    const CssValue inherit = CssValue::Simple(CssValueKind::Inherit);
    const CssValue calc = List(CssValueKind::CalcSum, {em1, CssValue::Percentage(100000)});
    const CssValue ls = CssValue::Length(3, 1000);
    const CssValue none = CssValue::Simple(CssValueKind::None);
    auto sorted = [](std::vector<PropertyEntry> v) {
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.property < b.property; });
        return v;
    };
    const CssValue smaller = Text(CssValueKind::Identifier, "smaller"), larger = Text(CssValueKind::Identifier, "LARGER");
    // The third field: 1 where the entry was taken from the parent.
    const InheritCase cases[] = {
        {"inherited only: shared", {{color, red, 1}}, {}, false, true, {{color, red, 1}}},
        {"the parent's own value: a new row that marks it inherited", {{color, red}}, {}, false, false, {{color, red, 1}}},
        {"a non-inherited entry: a new row", sorted({{color, red, 1}, {plain, CssValue::Keyword(1)}}), {}, false, false,
         {{color, red, 1}}},
        {"font-size 2em gives 1em", {{fontSize, em2}}, {}, false, false, {{fontSize, em1, 1}}},
        {"font-size smaller gives 1em", {{fontSize, smaller}}, {}, false, false, {{fontSize, em1, 1}}},
        {"font-size larger gives 1em", {{fontSize, larger, 1}}, {}, false, false, {{fontSize, em1, 1}}},
        {"font-size 2rem under the root gives 1em", {{fontSize, rem2}}, {}, true, false, {{fontSize, em1, 1}}},
        {"font-size 2rem elsewhere stays", {{fontSize, rem2, 1}}, {}, false, true, {{fontSize, rem2, 1}}},
        {"font-size in px stays", {{fontSize, px10, 1}}, {}, true, true, {{fontSize, px10, 1}}},
        {"letter-spacing 0.1em becomes inherit", {{letter, ls}}, {}, false, false, {{letter, inherit, 1}}},
        {"word-spacing 0.1em becomes inherit", {{word, ls}}, {}, false, false, {{word, inherit, 1}}},
        {"letter-spacing calc(1em + 10%) stays", {{letter, calc, 1}}, {}, false, true, {{letter, calc, 1}}},
        {"own value wins", {{color, red}}, {{color, blue}}, false, false, {{color, blue}}},
        {"an own value equal to the parent's stays own", {{color, red, 1}}, {{color, red}}, false, false, {{color, red}}},
        {"own initial value removes the inherited one", {{color, red}, {fontSize, px10}}, {{color, none}}, false, false,
         {{fontSize, px10, 1}}},
        {"own entries merge in order", {{fontSize, px10}}, {{color, blue}, {word, ls}}, false, false,
         sorted({{color, blue}, {fontSize, px10, 1}, {word, ls}})},
    };
    for (const InheritCase& c : cases) {
        memory.ResetForDocument(10);
        RowStore& store = Text3();
        const uint32_t parentRow = *store.Intern(c.parent.data(), static_cast<uint32_t>(c.parent.size()), context);
        ListedValue merge[kCascadeProperties];
        auto r = ChooseGroupRow(store, context, c.own.data(), static_cast<uint32_t>(c.own.size()), &parentRow,
                                c.parentIsRoot, merge);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(*r == parentRow, c.sharesParentRow) << c.what;
        const EntrySpan row = store.Row(*r);
        ASSERT_EQ(row.count, c.expected.size()) << c.what;
        for (uint32_t i = 0; i < row.count; ++i) {
            EXPECT_EQ(row.items[i].property, c.expected[i].property) << c.what;
            EXPECT_TRUE(ValuesEqual(context, row.items[i].value, c.expected[i].value)) << c.what;
            EXPECT_EQ(row.items[i].inherited, c.expected[i].inherited) << c.what << " " << i;
        }
    }
    // Without a parent the empty list is interned like any row.
    memory.ResetForDocument(10);
    ListedValue merge[kCascadeProperties];
    auto root = ChooseGroupRow(Text3(), context, nullptr, 0, nullptr, false, merge);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(Text3().Row(*root).count, 0u);
}

TEST_F(RowsTest, FindCascadedLooksInTheGroupOfTheProperty) {
    const uint16_t color = RowsId("color"), display = RowsId("display");
    const uint32_t displayGroup = CssProperties::Info(display).group;
    ASSERT_NE(displayGroup, 3u);
    CascadeOutput& o = memory.Output();
    const PropertyEntry text[] = {{color, CssValue::Color(7)}};
    const PropertyEntry other[] = {{display, CssValue::Keyword(9)}};
    CascadeEntry e{};
    e.textRow = *o.text.Intern(text, 1, context);
    const uint32_t otherRow = *o.Group(displayGroup).Intern(other, 1, context);
    (displayGroup == 1 ? e.layoutRow : e.boxRow) = otherRow;
    ASSERT_NE(o.FindCascaded(e, color), nullptr);
    EXPECT_EQ(*o.FindCascaded(e, color), CssValue::Color(7));
    ASSERT_NE(o.FindCascaded(e, display), nullptr);
    EXPECT_EQ(*o.FindCascaded(e, display), CssValue::Keyword(9));
    EXPECT_EQ(o.FindCascaded(e, RowsId("font-size")), nullptr);
}

TEST_F(RowsTest, RandomInterningAgreesWithAMapOfCanonicalLists) {
    std::mt19937 rng(79);
    // Texts repeated at many offsets so that equal rows hold different words.
    const char* words[] = {"", "a", "serif", "sans-serif", "monospace-font", "0123456789abcdefX"};
    auto randomValue = [&](auto& self, int depth) -> CssValue {
        switch (rng() % (depth ? 5 : 7)) {
        case 0: return CssValue::Keyword(static_cast<uint16_t>(rng() % 4));
        case 1: return CssValue::Length(static_cast<uint8_t>(1 + rng() % 3), static_cast<int32_t>(rng() % 3) * 64);
        case 2: return CssValue::Color(rng() % 3);
        case 3: return Text(CssValueKind::Identifier, words[rng() % 6]);
        case 4: return Text(CssValueKind::String, words[rng() % 6]);
        case 5: {
            std::vector<CssValue> items(rng() % 3);
            for (auto& i : items) i = self(self, depth + 1);
            return List(CssValueKind::List, items);
        }
        default: return List(CssValueKind::CalcSum, {self(self, depth + 1), CssValue::Percentage(rng() % 2)});
        }
    };
    std::vector<std::vector<PropertyEntry>> pool;
    for (int i = 0; i < 400; ++i) {
        std::vector<PropertyEntry> list;
        uint16_t p = 0;
        for (uint32_t n = rng() % 4; n > 0; --n) {
            p = static_cast<uint16_t>(p + 1 + rng() % 3);
            list.push_back({p, randomValue(randomValue, 0)});
        }
        pool.push_back(list);
    }
    auto canonical = [&](const std::vector<PropertyEntry>& list) {
        std::string key;
        auto put = [&](auto& self, CssValue v) -> void {
            key += std::to_string(int(v.kind)) + ":" + std::to_string(v.aux) + ":" + std::to_string(v.count) + ":";
            if (v.kind == CssValueKind::Identifier || v.kind == CssValueKind::String) {
                key += std::string(context._text.items + v.a, v.b) + "|";
            } else if (v.kind == CssValueKind::List || v.kind == CssValueKind::CalcSum) {
                key += std::to_string(v.b) + "(";
                for (uint32_t i = 0; i < v.count; ++i) self(self, context._listValues.items[v.a + i]);
                key += ")";
            } else {
                key += std::to_string(v.a) + "," + std::to_string(v.b) + ";";
            }
        };
        for (const auto& e : list) {
            key += "#" + std::to_string(e.property) + "=";
            put(put, e.value);
        }
        return key;
    };
    std::vector<std::string> keys;
    for (const auto& list : pool) keys.push_back(canonical(list));
    std::map<std::string, uint32_t> expected;
    RowStore& store = memory.Output().layout;
    for (int i = 0; i < 100000; ++i) {
        const uint32_t pick = rng() % pool.size();
        auto r = store.Intern(pool[pick].data(), static_cast<uint32_t>(pool[pick].size()), context);
        ASSERT_TRUE(r.has_value());
        auto [it, inserted] = expected.emplace(keys[pick], *r);
        if (inserted) {
            ASSERT_EQ(*r, expected.size() - 1) << "a new list got an old row";
        } else {
            ASSERT_EQ(*r, it->second) << keys[pick];
        }
    }
    EXPECT_EQ(store.rows.count, expected.size());
    EXPECT_LT(expected.size(), pool.size());  // the pool held equal lists at other offsets
}

}  // namespace
