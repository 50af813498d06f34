// Wanted code points of UI documents: text values and their "@" rules, the modes of
// paragraphs, inline boxes, spans and inputs (declared, or read from live rows), and the
// case variants each mode adds.
#include "Ui/DocText/WantedCodePoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Ecs/EntityRegistry.h"
#include "Ui/Text/CaseMap.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;
using uirowstest::AppendRows;
using uirowstest::NewEntities;

namespace {

using Wanted = uirowstest::UiTablesTest;

using Points = std::vector<uint32_t>;

UiDocDecl Decl(const char* name, uint32_t parent, uint8_t kind = 0) {
    UiDocDecl d;
    d.name = name;
    d.parent = parent;
    d.kind = kind;
    return d;
}

UiDocDecl Canvas() {
    UiDocDecl d = Decl("c", 0xFFFFFFFFu);
    d.is_canvas = 1;
    return d;
}

UiDocDecl Paragraph(const char* name, uint32_t parent, int tcase = -1) {
    UiDocDecl d = Decl(name, parent, uint8_t(UiElementKind::Text));
    if (tcase >= 0) {
        d.style_given = 1;
        d.style_mask |= 0x800;
        d.tcase = uint8_t(tcase);
    }
    return d;
}

UiDocDecl InlineBox(const char* name, uint32_t parent, int itcase = -1) {
    UiDocDecl d = Decl(name, parent);
    d.is_inline = 1;
    d.inline_kind = 0;
    d.itcase = itcase < 0 ? 0 : uint8_t(itcase + 1);
    return d;
}

UiDocDecl Span(const char* name, uint32_t parent, const char* text) {
    UiDocDecl d = Decl(name, parent);
    d.is_span = 1;
    d.has_text = 1;
    d.text = text;
    return d;
}

UiDocParse Doc(std::vector<UiDocDecl> decls) {
    UiDocParse p;
    p.ok = true;
    p.declarations = std::move(decls);
    return p;
}

std::string Utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s.push_back(char(c));
    } else if (c < 0x800) {
        s.push_back(char(0xC0 | (c >> 6)));
        s.push_back(char(0x80 | (c & 63)));
    } else if (c < 0x10000) {
        s.push_back(char(0xE0 | (c >> 12)));
        s.push_back(char(0x80 | ((c >> 6) & 63)));
        s.push_back(char(0x80 | (c & 63)));
    } else {
        s.push_back(char(0xF0 | (c >> 18)));
        s.push_back(char(0x80 | ((c >> 12) & 63)));
        s.push_back(char(0x80 | ((c >> 6) & 63)));
        s.push_back(char(0x80 | (c & 63)));
    }
    return s;
}

void ExpectSortedUnique(const Points& p) {
    for (size_t i = 1; i < p.size(); ++i) ASSERT_LT(p[i - 1], p[i]) << "at " << i;
}

// A live UiText row with ui_tcase for an entity named `name`.
uint64_t LiveTextRow(const char* name, uint8_t tcase) {
    const uint64_t e = NewEntities(1)[0];
    AppendRows("UiText", {e});
    EntityRegistry::Instance().SetName(e, name);
    EXPECT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_tcase", &tcase, 1));
    return e;
}

bool LocalizedGreeting(std::string_view key, std::string& text) {
    if (key != "greeting") return false;
    text = "Hi \xC3\x9F";
    return true;
}

bool LiveInputLower(std::string_view name, uint8_t& mode) {
    if (name != "field") return false;
    mode = 2;
    return true;
}

}  // namespace

TEST(TextValues, AtSignRules) {
    struct Case {
        const char* value;
        bool localized;
        const char* text;
    } cases[] = {{"@@x", false, "@x"}, {"@@", false, "@"},  {"@key", true, "key"}, {"@", true, ""},
                 {"plain", false, "plain"}, {"", false, ""}, {"a@b", false, "a@b"}};
    for (const Case& c : cases) {
        const UiDoc::DecodedText d = UiDoc::DecodeTextValue(c.value);
        EXPECT_EQ(d.localized, c.localized) << c.value;
        EXPECT_EQ(d.text, c.text) << c.value;
    }
}

TEST(TextValues, AddWantedTextMarksEachCodePointOncePerMode) {
    auto set = std::make_unique<UiWantedSet>();
    UiDoc::AddWantedText(*set, "aab\xC3\x9F", 0);
    EXPECT_EQ(set->list, (Points{'a', 'b', 0xDF}));
    UiDoc::AddWantedText(*set, "a", 0);
    EXPECT_EQ(set->list.size(), 3u) << "seen under mode 0 already";
    UiDoc::AddWantedText(*set, "\xC3\x9F", 1);
    EXPECT_EQ(set->list, (Points{'a', 'b', 0xDF, 0xDF, 'S', 'S'}));
    set->Clear();
    UiDoc::AddWantedText(*set, "\xCE\xA3", 2);  // capital sigma: both small forms
    EXPECT_EQ(set->list, (Points{0x3A3, 0x3C3, 0x3C2}));
    set->Clear();
    UiDoc::AddWantedText(*set, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 0);
    EXPECT_EQ(set->list, (Points{0x1F600, 0x1F600})) << "above the BMP nothing is skipped";
    set->Clear();
    UiDoc::AddWantedText(*set, "\xFF" "a", 3);
    EXPECT_EQ(set->list, (Points{0xFFFD, 0xFFFD, 'a', 'A'}));
    set->Clear();
    UiDoc::AddWantedText(*set, "x", 200);  // not a mode: nothing transformed
    EXPECT_EQ(set->list, (Points{'x'}));
}

TEST(TextValues, RandomTextsAgreeWithANaiveSet) {
    // Every code point with every variant its mode can give, without the per-mode marks.
    const uint32_t pool[] = {'a', 'Z', '1', ' ', 0xDF, 0x3A3, 0x3C2, 0x130, 0x131, 0x1C5, 0xFB03, 0x1F600, 0x10400, 0x4E00};
    uint64_t state = 88172645463325252ull;
    auto next = [&] { return state ^= state << 13, state ^= state >> 7, state ^= state << 17; };
    for (int round = 0; round < 200; ++round) {
        auto set = std::make_unique<UiWantedSet>();
        std::set<uint32_t> model;
        for (int t = 0; t < 5; ++t) {
            const uint8_t mode = uint8_t(next() % 4);
            std::string text;
            for (int i = int(next() % 12); i > 0; --i) {
                const uint32_t c = pool[next() % std::size(pool)];
                text += Utf8(c);
                model.insert(c);
                if (mode == 0) continue;
                for (const CaseContext& ctx : {CaseContext{}, CaseContext{0x61, 0x61, 0}}) {
                    const CaseResult r = CaseVariants(mode, c, ctx);
                    model.insert(r.codePoints, r.codePoints + r.count);
                }
            }
            UiDoc::AddWantedText(*set, text, mode);
        }
        Points got = set->list;
        std::sort(got.begin(), got.end());
        got.erase(std::unique(got.begin(), got.end()), got.end());
        ASSERT_EQ(got, Points(model.begin(), model.end())) << "round " << round;
    }
}

TEST_F(Wanted, ModesOfParagraphsInlineBoxesAndSpans) {
    //  0 canvas
    //  1   text p tcase=lowercase
    //  2     inline box outer itcase=uppercase
    //  3       inline box inner (no itcase)
    //  4         span s1 text=é
    //  5     span s2 text=Σ
    //  6   panel q (no text keys)
    //  7     span s3 text=ß          its nearest non-box ancestor holds no text: mode 0
    //  8   text u tcase=uppercase text=ß
    UiDocDecl upper = Paragraph("u", 0, 1);
    upper.has_text = 1;
    upper.text = "\xC3\x9F";
    const UiDocParse doc = Doc({Canvas(), Paragraph("p", 0, 2), InlineBox("outer", 1, 1), InlineBox("inner", 2),
                                Span("s1", 3, "\xC3\xA9"), Span("s2", 1, "\xCE\xA3"), Decl("q", 0),
                                Span("s3", 6, "\xC3\x9F"), upper});
    EXPECT_EQ(UiDoc::ParagraphOf(doc, 4), 1u);
    EXPECT_EQ(UiDoc::ParagraphOf(doc, 5), 1u);
    EXPECT_EQ(UiDoc::ParagraphOf(doc, 7), UiDoc::kNoParagraph);
    EXPECT_EQ(UiDoc::ParagraphOf(doc, 0), UiDoc::kNoParagraph);
    EXPECT_EQ(UiDoc::ParagraphOf(doc, 99), UiDoc::kNoParagraph);
    EXPECT_EQ(UiDoc::ParagraphCase(doc, 1), 2);
    EXPECT_EQ(UiDoc::ParagraphCase(doc, UiDoc::kNoParagraph), 0);

    const Points p = UiDoc::WantedCodePoints(doc);
    ExpectSortedUnique(p);
    const Points expected = {'S', 0xC9, 0xDF, 0xE9, 0x3A3, 0x3C2, 0x3C3};
    EXPECT_EQ(p, expected);
}

TEST_F(Wanted, ParsedTcaseAndItcaseKeysGiveTheSameModes) {
    const UiDocParse doc = UiDoc::Parse(
        "canvas c space=screen\n"
        "  text p tcase=lowercase\n"
        "    text outer inline=box itcase=uppercase\n"
        "      text inner inline=box\n"
        "        span s1 text=\"\xC3\xA9\"\n"
        "    span s2 text=\"\xCE\xA3\"\n"
        "  text u tcase=uppercase text=\"\xC3\x9F\"\n");
    ASSERT_TRUE(doc.ok) << doc.message << " (line " << doc.line << ")";
    EXPECT_EQ(UiDoc::ParagraphOf(doc, 4), 1u);
    EXPECT_EQ(UiDoc::ParagraphCase(doc, 1), 2);
    const Points p = UiDoc::WantedCodePoints(doc);
    ExpectSortedUnique(p);
    EXPECT_EQ(p, (Points{'S', 0xC9, 0xDF, 0xE9, 0x3A3, 0x3C2, 0x3C3}));
}

TEST_F(Wanted, AParagraphWithoutTcaseTakesTheModeOfItsLiveTextRow) {
    const UiDocParse doc = UiDoc::Parse("canvas c space=screen\n  text para\n    span s text=\"\xC3\x9F\"\n");
    ASSERT_TRUE(doc.ok) << doc.message;
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{0xDF})) << "no entity named 'para' yet";
    const uint64_t e = LiveTextRow("para", 1);
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{'S', 0xDF}));
    const uint8_t lower = 2;
    ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_tcase", &lower, 1));
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{0xDF}));
    EntityRegistry::Instance().Remove(e);
}

TEST_F(Wanted, InputsTakeTheirDeclaredModeElseTheLiveInputs) {
    UiDocDecl input = Decl("field", 0, uint8_t(UiElementKind::Input));
    input.is_input = 1;
    input.value = "\xCE\xA3";
    input.placeholder = "q";
    UiDocDecl declared = input;
    declared.name = "other";
    declared.style_mask = 0x800;
    declared.tcase = 1;
    declared.value = "\xC3\x9F";
    declared.placeholder = "";
    const UiDocParse doc = Doc({Canvas(), input, declared});
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{'S', 'q', 0xDF, 0x3A3}));
    UiDoc::SetLiveInputCaseLookup(&LiveInputLower);
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{'S', 'q', 0xDF, 0x3A3, 0x3C2, 0x3C3}));
    UiDoc::SetLiveInputCaseLookup(nullptr);
}

// A masked input draws bullets, whatever its value; an unmasked one never does.
TEST_F(Wanted, AMaskedInputWantsTheBullet) {
    UiDocDecl masked = Decl("secret", 0, uint8_t(UiElementKind::Input));
    masked.is_input = 1;
    masked.input_bits = 2;
    masked.value = "ab";
    UiDocDecl plain = masked;
    plain.name = "plain";
    plain.input_bits = 1;
    plain.value = "c";
    EXPECT_EQ(UiDoc::WantedCodePoints(Doc({Canvas(), masked, plain})), (Points{'a', 'b', 'c', 0x2022}));
    EXPECT_EQ(UiDoc::WantedCodePoints(Doc({Canvas(), plain})), (Points{'c'}));
    masked.value.clear();
    EXPECT_EQ(UiDoc::WantedCodePoints(Doc({Canvas(), masked})), (Points{0x2022})) << "typed later, still bullets";
}

TEST_F(Wanted, LocalisedTextsComeThroughTheLocalisationSlot) {
    UiDocDecl t = Paragraph("t", 0);
    t.has_text = 1;
    t.text = "@greeting";
    UiDocDecl literal = Paragraph("l", 0);
    literal.has_text = 1;
    literal.text = "@@z";
    const UiDocParse doc = Doc({Canvas(), t, literal});
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{'@', 'z'})) << "no localisation installed";
    UiDoc::SetLocalizedTextLookup(&LocalizedGreeting);
    EXPECT_EQ(UiDoc::WantedCodePoints(doc), (Points{' ', '@', 'H', 'i', 'z', 0xDF}));
    UiDoc::SetLocalizedTextLookup(nullptr);
}
