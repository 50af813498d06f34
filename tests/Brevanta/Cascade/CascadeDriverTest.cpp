/*
 * Builds small element trees, cascades a style sheet over them and checks the tables the pass
 * leaves behind. Flat or a seeded generator makes the document, Prepare takes the sheet, Run does
 * the pass, and only then are entries, variants, bands, sharing records and generated entries read
 * from the harness. The early tests pin exact counts and row relations for hand-written sheets.
 * The two randomised ones go through ForEveryStateCall to compare two ways of reaching the same
 * rows. The last test also appends hint declarations straight to a style context, without a
 * cascade.
 */
#include <gtest/gtest.h>

#include <random>

#include "CascadeHarness.h"
#include "Cascade/Rows.h"

using namespace CascadeHarness;

namespace {

// Runs the document over the sheet and calls f(element, set, band) for every state set the
// driver collected for every element, at every band.
template <typename F>
void ForEveryStateCall(Harness& h, const std::string& sheet, F&& f) {
    // A failing ASSERT here returns from this helper only, not from the test that called it, which
    // is why callers look at HasFailure() after each round.
    ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(uint32_t(h.doc.elements.size()))).ok);
    // The band count belongs to the finished pass, so it is read after Run.
    const uint32_t bands = h.memory.Output().bands.count;
    for (int e = 0; e < int(h.doc.elements.size()); ++e) {
        // The sets are copied, so the loops below stay valid whatever f does to the harness.
        const std::vector<StateSet> sets = h.stateSets[size_t(e)];
        for (const StateSet& s : sets)
            for (uint32_t b = 0; b < bands; ++b) f(e, s, b);
    }
}

// Counts reports of one kind, but only those whose a and b are all ones and whose c is 4. A report
// of the same kind with another payload is left out, so an expected count covers this exact shape.
uint32_t Reports(const StyleContext& c, uint8_t kind) {
    uint32_t n = 0;
    for (const ReportRecord& r : c._reports)
        if (r.kind == kind && r.a == 0xFFFFFFFFu && r.b == 0xFFFFFFFFu && r.c == 4) ++n;
    return n;
}

// html > body > children of the given types.
Harness Flat(const std::vector<std::string>& types) {
    // Elements are numbered in the order they are added: html is 0, body is 1 and the given types
    // start at 2. Flat({"p", "span", "a"}) therefore makes five elements with the a at 4, and five
    // is what the caller passes to CascadeLimits::ForDocument.
    Harness h;
    const int html = h.doc.Add(-1, "html");
    const int body = h.doc.Add(html, "body");
    for (const std::string& t : types) h.doc.Add(body, t);
    return h;
}

}  // namespace

TEST(CascadeDriverTest, StateVariants) {
    Harness h = Flat({"p", "span", "a"});
    // The div rule matches nothing in this document and no rule names the a, so element 4 serves
    // as the entry without conditions.
    ASSERT_TRUE(h.Prepare({{1, "p:hover { color: red } span:not(:hover) { color: blue } div { color: green }"}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(5)).ok);
    const CascadeOutput& o = h.memory.Output();
    // No state conditions: no variants and empty masks.
    EXPECT_EQ(h.Entry(4).variantCount, 0u);
    EXPECT_EQ(h.Entry(4).variantBands, 0u);
    EXPECT_EQ(h.Entry(4).scopeVariantBands, 0u);
    // p:hover: a variant for {hover present on the p}.
    const CascadeEntry& p = h.Entry(2);
    ASSERT_EQ(p.variantCount, 1u);
    const VariantRecord& vp = o._variants.items[p.variantFirst];
    ASSERT_EQ(vp.set.count, 1);
    // A condition of kind 0 says that a state is present on an element; value is that element's
    // index, 2 for the p.
    EXPECT_EQ(vp.set.conditions[0].kind, 0);
    EXPECT_EQ(vp.set.conditions[0].state, kStateHover);
    EXPECT_EQ(vp.set.conditions[0].value, 2u);
    // The colour lives in the text row, so hovering has to select a different one.
    EXPECT_NE(vp.textRow, p.textRow);
    // A variant that depends on state alone counts for every band, so all 64 bits are set,
    // although this sheet has no width condition.
    EXPECT_EQ(p.variantBands, ~uint64_t(0));
    // span:not(:hover): blue in the base state; hovering takes it away.
    const CascadeEntry& span = h.Entry(3);
    // The base entry stands for no state present, so the negated rule already applies in it and
    // the colour is found there.
    ASSERT_NE(o.FindCascaded(span, *CssProperties::Find("color")), nullptr);
    ASSERT_EQ(span.variantCount, 1u);
    const VariantRecord& vs = o._variants.items[span.variantFirst];
    ASSERT_EQ(vs.set.count, 1);
    EXPECT_EQ(vs.set.conditions[0].kind, 0);
    EXPECT_EQ(vs.set.conditions[0].value, 3u);
    // With hover present the only matching rule drops out, which leaves a text row with no
    // declarations at all.
    EXPECT_EQ(o.text.Row(vs.textRow).count, 0u);
}

TEST(CascadeDriverTest, StateSetsFromRuleConditions) {
    struct C {
        const char* rule;
        size_t sets;  // besides the empty set
        uint8_t conditionKind;
    };
    // The third rule needs focus present and hover absent, and both states count towards the
    // collected sets: two sets besides the empty one, where the single-state rules give one each.
    const C cases[] = {
        {"p:not(:hover) { color: red }", 1, 2},
        {"p:hover { color: red }", 1, 0},
        {"p:focus:not(:hover) { color: red }", 2, 0},
    };
    for (const C& c : cases) {
        Harness h = Flat({"p"});
        ASSERT_TRUE(h.Prepare({{1, c.rule}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(3)).ok);
        ASSERT_EQ(h.stateSets[2].size(), c.sets + 1) << c.rule;
        // The empty set comes first for every element, so the loop below can start at 1.
        EXPECT_EQ(h.stateSets[2][0].count, 0) << c.rule;
        // Collected sets list states that are present. Even for :not(:hover) the set to try is the
        // one with hover in it, hence kind 0 and never the negated kind 2.
        for (size_t i = 1; i < h.stateSets[2].size(); ++i)
            for (uint32_t k = 0; k < h.stateSets[2][i].count; ++k) EXPECT_EQ(h.stateSets[2][i].conditions[k].kind, 0);
        // The rule's own condition set keeps the negation.
        const CascadeOutput& o = h.memory.Output();
        ASSERT_GT(o._matchConditions.count, 0u);
        // Only the first condition is compared. It is kind 2 for the rule that is a lone negation
        // and kind 0 for the two that list a positive state first.
        EXPECT_EQ(o._matchConditions.items[0].conditions[0].kind, c.conditionKind) << c.rule;
    }
}

TEST(CascadeDriverTest, AFifthConditionIsReportedOnceAndAgainOnASharingHit) {
    Harness h = Flat({"p", "p"});
    // Four states fill a condition set. The media rule adds a second band, and a variant for that
    // other band would need the band as its fifth condition.
    ASSERT_TRUE(h.Prepare({{1, "p:hover:active:focus:focus-visible { color: red } @media (min-width: 600px) { p { width: 1px } }"}},
                          false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
    EXPECT_EQ(h.memory.Output().bands.count, 2u);
    const SharingCounts counts = SharingCountsOf(h.memory.Output());
    // The second p reuses the first one's sharing record.
    EXPECT_EQ(counts.hits, 1u);
    // One report comes from computing the first p and one from the hit by the second, since a hit
    // makes its own variants and meets the same limit again.
    EXPECT_EQ(Reports(h.context, kReportVariantTooLarge), 2u);
    // The four-state variant of the current band is kept; the band copy was dropped.
    bool four = false;
    // Every variant of the first p is searched, so the test does not depend on where the
    // four-condition one is stored.
    for (uint32_t i = 0; i < h.Entry(2).variantCount; ++i)
        four = four || h.memory.Output()._variants.items[h.Entry(2).variantFirst + i].set.count == 4;
    EXPECT_TRUE(four);
}

TEST(CascadeDriverTest, WidthBandVariants) {
    Harness h = Flat({"p"});
    ASSERT_TRUE(h.Prepare({{1, "@media (min-width: 600px) { p { width: 1px } } @media (max-width: 900px) { p { height: 1px } }"}},
                          false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(3)).ok);
    const CascadeOutput& o = h.memory.Output();
    ASSERT_EQ(o.bands.count, 3u);
    // Band starts are in 1/64 px. min-width: 600px begins a band at 600 * 64 = 38400. max-width:
    // 900px still includes 900px itself, so the next band begins one unit later, at 900 * 64 + 1 =
    // 57601.
    EXPECT_EQ(o.bands.starts[0], 0);
    EXPECT_EQ(o.bands.starts[1], 38400);
    EXPECT_EQ(o.bands.starts[2], 57601);
    EXPECT_EQ(o.bands.current, 2u);
    const CascadeEntry& p = h.Entry(2);
    // The current band, 2, is what the base entry describes, so only bands 0 and 1 need variants.
    ASSERT_EQ(p.variantCount, 2u);
    // One bit for each band that has a variant: bits 0 and 1 give 3.
    EXPECT_EQ(p.variantBands, 3u);
    for (uint32_t i = 0; i < 2; ++i) {
        const VariantRecord& v = o._variants.items[p.variantFirst + i];
        ASSERT_EQ(v.set.count, 1);
        // Kind 1 is a width band condition and its value is the band index. The variants are
        // stored in band order, so variant i belongs to band i.
        EXPECT_EQ(v.set.conditions[0].kind, 1);
        EXPECT_EQ(v.set.conditions[0].value, i);
    }
    const uint16_t width = *CssProperties::Find("width"), height = *CssProperties::Find("height");
    const VariantRecord& band0 = o._variants.items[p.variantFirst];
    // FindCascaded takes an entry, so the variant's rows are wrapped in a temporary one with
    // everything else zero. The initialiser is positional: the layout, box and text rows must stay
    // the first three members, in that order.
    const CascadeEntry at0{band0.layoutRow, band0.boxRow, band0.textRow, 0, 0, 0, 0, 0, 0, 0};
    // Below 600px only the max-width rule matches, so band 0 has the height and no width. The base
    // entry, above 900px, is the exact opposite.
    EXPECT_EQ(o.FindCascaded(at0, width), nullptr);
    EXPECT_NE(o.FindCascaded(at0, height), nullptr);
    EXPECT_NE(o.FindCascaded(p, width), nullptr);
    EXPECT_EQ(o.FindCascaded(p, height), nullptr);
}

TEST(CascadeDriverTest, SharingCache) {
    {
        // Twenty paragraphs take indices 2 to 21. The first is computed and recorded, and the
        // other 19 are hits.
        Harness h = Flat(std::vector<std::string>(20, "p"));
        ASSERT_TRUE(h.Prepare({{1, "p { color: red } p:hover { color: blue }"}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(22)).ok);
        EXPECT_EQ(h.memory.Output().sharingRecords.count, 3u);  // html, body, the first p
        EXPECT_EQ(SharingCountsOf(h.memory.Output()).hits, 19u);
        // Shared entries carry their own copies of the variants, on their own element.
        for (int e = 2; e < 22; ++e) {
            EXPECT_EQ(h.Entry(e).textRow, h.Entry(2).textRow);
            ASSERT_EQ(h.Entry(e).variantCount, 1u);
            const VariantRecord& v = h.memory.Output()._variants.items[h.Entry(e).variantFirst];
            // The hover condition has to name the element that carries it: the copy for element 7
            // says 7, not 2. Copying the first p's variants unchanged would tie all twenty to the
            // hover state of element 2.
            EXPECT_EQ(v.set.conditions[0].value, uint32_t(e));
            EXPECT_EQ(v.textRow, h.memory.Output()._variants.items[h.Entry(2).variantFirst].textRow);
        }
    }
    {
        // A key that does not fit the key words means no sharing, never a failed pass:
        // the body's key is five words (the root marker and the root's four).
        Harness h = Flat({"p"});
        ASSERT_TRUE(h.Prepare({{1, ""}}, false));
        CascadeLimits l = CascadeLimits::ForDocument(3);
        // Five words would just hold the body's key alone, but html's key has already used some of
        // them, so the body is not recorded.
        l.sharingKeyWords = 5;
        const PassResult r = h.Run(l);
        ASSERT_TRUE(r.ok) << r.table;
        // Running out of key words must not trigger the grow-and-run-again path, only leave the
        // element without a record.
        EXPECT_EQ(r.retries, 0);
        EXPECT_EQ(h.memory.Output().sharingRecords.count, 1u);  // the html element only
    }
    // The first round gives every p an inline style, the second a width hint. Either one takes an
    // element out of sharing.
    for (int withHints = 0; withHints < 2; ++withHints) {
        Harness h = Flat(std::vector<std::string>(20, "p"));
        for (int e = 2; e < 22; ++e) {
            if (withHints) h.doc.elements[size_t(e)].hints = {{*CssProperties::Find("width"), 0, CssValue::Length(1, 64)}};
            else h.doc.elements[size_t(e)].style = "color: red";
        }
        ASSERT_TRUE(h.Prepare({{1, "p { color: blue }"}}, false));
        ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(22)).ok);
        EXPECT_EQ(SharingCountsOf(h.memory.Output()).hits, 0u);
        EXPECT_EQ(h.memory.Output().sharingRecords.count, 2u);  // html and body only
        // Only html and body consult the cache. The paragraphs neither look for a record nor leave
        // one, although all twenty carry identical styles.
        EXPECT_EQ(SharingCountsOf(h.memory.Output()).lookups, 2u);
    }
}

TEST(CascadeDriverTest, GeneratedEntriesAndVariantModes) {
    Harness h = Flat({"p", "div", "p"});
    // This is set before Prepare and Run, so that the pass sees it.
    h.generateAfter = true;
    const std::string sheet = "p:hover { color: red } div { container-type: size } "
                              "@container (min-width: 1px) { span { color: red } } p::marker { color: blue } "
                              "div::before { content: 'x' } p::after { color: green } p::before { content: none }";
    ASSERT_TRUE(h.Prepare({{1, sheet}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(5)).ok);
    const CascadeOutput& o = h.memory.Output();
    for (uint32_t e = 0; e < 5; ++e) {
        // Kind 3 has an entry on every element, html and body included, while kinds 1 and 2 depend
        // on generated content.
        ASSERT_NE(FindEntry(o, e, 3), nullptr) << e;
        // Only the div's ::before generates content; ::after without content does not.
        EXPECT_EQ(FindEntry(o, e, 1) != nullptr, e == 3) << e;
        EXPECT_EQ(FindEntry(o, e, 2), nullptr) << e;
    }
    // Five entries of kind 3 plus the div's ::before.
    ASSERT_EQ(o._generated.count, 6u);
    // Entries must be strictly ascending by element and then by kind, which also excludes
    // duplicates. The div's two have the keys 3 * 256 + 1 = 769 and 3 * 256 + 3 = 771.
    for (uint32_t i = 1; i < o._generated.count; ++i)
        EXPECT_LT(uint64_t(o._generated[i - 1].element) << 8 | o._generated[i - 1].kind,
                  uint64_t(o._generated[i].element) << 8 | o._generated[i].kind);
    const uint16_t content = *CssProperties::Find("content");
    // The declaration belongs to the ::before entry alone and must not leak into the div's own.
    EXPECT_NE(o.FindCascaded(*FindEntry(o, 3, 1), content), nullptr);
    EXPECT_EQ(o.FindCascaded(h.Entry(3), content), nullptr);
    // In the default mode both paragraphs get their hover variant, even though a size container
    // lies between them.
    EXPECT_EQ(h.Entry(2).variantCount, 1u);
    EXPECT_EQ(h.Entry(4).variantCount, 1u);

    // Mode 2: after the first size container, no more variants.
    Harness m = Flat({"p", "div", "p"});
    m.environment.variantMode = 2;
    ASSERT_TRUE(m.Prepare({{1, sheet}}, true));  // the div is a block box
    ASSERT_TRUE(m.Run(CascadeLimits::ForDocument(5)).ok);
    // The first p comes before the div in document order, so its variants are made before the
    // container is reached.
    EXPECT_GT(m.Entry(2).variantCount, 0u);
    // The second p shares the first one's cache record but gets no variants.
    EXPECT_EQ(m.Entry(4).variantCount, 0u);
    // The base rows are still shared; only the variants are left out, and the pass flag below
    // records that.
    EXPECT_EQ(m.Entry(4).textRow, m.Entry(2).textRow);
    EXPECT_TRUE(m.memory.Output().passFlags & kPassSkippedVariants);
    // Mode 1: none at all.
    Harness n = Flat({"p"});
    n.environment.variantMode = 1;
    ASSERT_TRUE(n.Prepare({{1, sheet}}, false));
    ASSERT_TRUE(n.Run(CascadeLimits::ForDocument(3)).ok);
    // The same p:hover rule gives a variant in the default mode, so the zero is due to the mode
    // and not to the sheet.
    EXPECT_EQ(n.Entry(2).variantCount, 0u);
}

// The entries against a straightforward driver: every collected state set at every band,
// computed in full without sharing or variants.
TEST(CascadeDriverTest, EntriesSelectWhatAFullComputationGives) {
    // The seed is fixed, so a failing round comes back when the same build is run again.
    std::mt19937 rng(131);
    const char* types[] = {"div", "p", "span"};
    const char* classes[] = {"a", "b", "c"};
    for (int round = 0; round < 8; ++round) {
        Harness h;
        h.doc.Add(-1, "html");
        // The parent is drawn from the indices below i, so it already exists and everything hangs
        // from html in one tree. Element 1 can only be a child of 0.
        for (int i = 1; i < 30; ++i)
            h.doc.Add(int(rng() % uint32_t(i)), types[rng() % 3], {classes[rng() % 3]});
        std::string sheet;
        for (int r = 0; r < 25; ++r) {
            std::string sel = std::string(rng() % 2 ? types[rng() % 3] : "") + "." + classes[rng() % 3];
            // The value 0 leaves the selector without a state. The value 4 puts a hovered ancestor
            // in front, so an element's rows can depend on the state of another element.
            const uint32_t state = rng() % 5;
            if (state == 1) sel += ":hover";
            if (state == 2) sel += ":focus";
            if (state == 3) sel += ":not(:hover)";
            if (state == 4) sel = "." + std::string(classes[rng() % 3]) + ":hover " + sel;
            std::string decl = std::string(rng() % 2 ? "color: " : "border-top-color: ") + (rng() % 2 ? "red" : "blue") +
                               "; width: " + std::to_string(rng() % 5) + "px";
            std::string rule = sel + " { " + decl + " }";
            // Up to seven bands, so that bands are grouped.
            if (rng() % 3 == 0) rule = "@media (min-width: " + std::to_string(300 + 200 * (rng() % 6)) + "px) { " + rule + " }";
            sheet += rule + "\n";
        }
        ForEveryStateCall(h, sheet, [&](int e, const StateSet& s, uint32_t b) {
            // Row numbers are compared, not declarations, so both ways have to end at the same
            // stored row and not merely at equal contents.
            const CascadeRows want = h.Reference(e, s, b);
            const CascadeRows got = h.Selected(e, s, b);
            // Each condition is written as (kind,state,value). The element's variants follow in
            // brackets, then both row triples as layout/box/text, so a failure can be traced
            // without a debugger.
            std::string detail;
            for (uint32_t k = 0; k < s.count; ++k)
                detail += " (" + std::to_string(s.conditions[k].kind) + "," + std::to_string(s.conditions[k].state) + "," + std::to_string(s.conditions[k].value) + ")";
            detail += " variants:";
            for (uint32_t k = 0; k < h.Entry(e).variantCount; ++k) {
                const VariantRecord& v = h.memory.Output()._variants.items[h.Entry(e).variantFirst + k];
                detail += " [";
                for (uint32_t j = 0; j < v.set.count; ++j)
                    detail += " (" + std::to_string(v.set.conditions[j].kind) + "," + std::to_string(v.set.conditions[j].state) + "," + std::to_string(v.set.conditions[j].value) + ")";
                detail += "]";
            }
            detail += " want " + std::to_string(want.layout) + "/" + std::to_string(want.box) + "/" + std::to_string(want.text) +
                      " got " + std::to_string(got.layout) + "/" + std::to_string(got.box) + "/" + std::to_string(got.text);
            EXPECT_TRUE(want.layout == got.layout && want.box == got.box && want.text == got.text)
                << "element " << e << " band " << b << detail;
        });
        // Stops after the first failing round, including one where the helper gave up before
        // making any call.
        if (HasFailure()) return;
    }
}

// Every state call gives the same rows through the fast path as through the full
// computation, over random state rules on random documents.
TEST(CascadeDriverTest, FastPathEqualsFullComputation) {
    std::mt19937 rng(1313);
    const char* types[] = {"div", "p", "span"};
    const char* classes[] = {"a", "b", "c"};
    // Plain color draws only from the first two values. currentcolor is left to border-top-color,
    // whose result then depends on the element's text colour.
    const char* values[] = {"red", "blue", "currentcolor"};
    uint32_t fastCalls = 0, calls = 0;
    for (int round = 0; round < 10; ++round) {
        Harness h;
        h.doc.Add(-1, "html");
        for (int i = 1; i < 30; ++i) h.doc.Add(int(rng() % uint32_t(i)), types[rng() % 3], {classes[rng() % 3]});
        std::string sheet;
        for (int r = 0; r < 30; ++r) {
            std::string sel = std::string(rng() % 2 ? types[rng() % 3] : "") + "." + classes[rng() % 3];
            // The values 0 and 5 both leave the selector without a state, so about a third of the
            // rules are unconditional.
            const uint32_t state = rng() % 6;
            if (state == 1) sel += ":hover";
            if (state == 2) sel += ":focus";
            if (state == 3) sel += ":not(:hover)";
            if (state == 4) sel += ":focus:not(:hover)";
            std::string decl;
            // Both declarations may set the same property, and about one in six is !important, so
            // order and importance within a rule are exercised too.
            for (int d = 0; d < 2; ++d) {
                switch (rng() % 5) {
                    case 0: decl += std::string("color: ") + values[rng() % 2]; break;
                    case 1: decl += std::string("border-top-color: ") + values[rng() % 3]; break;
                    case 2: decl += "width: " + std::to_string(rng() % 4) + "px"; break;
                    // An em font size depends on the inherited size, so nested elements do not
                    // simply reuse one value.
                    case 3: decl += "font-size: " + std::to_string(1 + rng() % 3) + "em"; break;
                    default: decl += std::string("display: ") + (rng() % 2 ? "block" : "inline"); break;
                }
                decl += rng() % 6 == 0 ? " !important; " : "; ";
            }
            std::string rule = sel + " { " + decl + "}";
            if (rng() % 5 == 0) rule = "@media (min-width: 800px) { " + rule + " }";
            sheet += rule + "\n";
        }
        ForEveryStateCall(h, sheet, [&](int e, const StateSet& s, uint32_t b) {
            bool fastTaken = false, fullTaken = false;
            const CascadeRows fast = h.StateRows(e, s, b, true, fastTaken);
            const CascadeRows full = h.StateRows(e, s, b, false, fullTaken);
            // The call that asks for the full computation must not report the fast path, or the
            // comparison would be between two fast results.
            EXPECT_FALSE(fullTaken);
            fastCalls += fastTaken;
            ++calls;
            // Groups 1, 2 and 3 are layout, box and text. They are checked one by one so that the
            // message names the group that differs.
            for (uint32_t g = 1; g <= 3; ++g) {
                const uint32_t rf = g == 1 ? fast.layout : g == 2 ? fast.box : fast.text;
                const uint32_t rr = g == 1 ? full.layout : g == 2 ? full.box : full.text;
                EXPECT_EQ(rf, rr) << "element " << e << " band " << b << " group " << g << "\n" << sheet;
            }
        });
        if (HasFailure()) return;
    }
    // Without this the test would also pass if every call fell back to the full computation. The
    // comparison is strict, so it fails as well when no call was made.
    EXPECT_GT(fastCalls, calls / 2);  // the fast path really ran
}

TEST(CascadeDriverTest, HintDeclarations) {
    StyleContext c = StyleContext::Create(StyleLimits::Defaults(), Oskeldar::Quorvane::VirtualMemoryBackend());
    const uint16_t width = *CssProperties::Find("width"), height = *CssProperties::Find("height"),
                   color = *CssProperties::Find("color"), margin = *CssProperties::Find("margin");
    // Each hint carries either a ready value or text to parse, followed by a source offset. The
    // offsets all differ, so each declaration can be traced to its hint.
    const PresentationalHint hints[] = {
        {width, {}, "10px", 7},
        {height, CssValue::Length(1, 128), {}, 8},
        {color, {}, "not a colour", 9},
        {margin, {}, "1px 2px", 10},
    };
    // The counts from before the call show what parsing leaves behind: the token table must return
    // to its old size, while the text table may grow.
    const uint32_t tokens = c._tokens.count, text = c._text.count;
    auto r = AppendHintDeclarations(c, hints, 4);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->first, 0u);
    ASSERT_EQ(r->count, 2u + 4u);  // width, height and the four margins; the colour is dropped
    EXPECT_EQ(c._declarations[0].property, width);
    // 10px is 640 in units of 1/64 px.
    EXPECT_EQ(c._declarations[0].value, CssValue::Length(1, 640));
    EXPECT_EQ(c._declarations[0].sourceOffset, 7u);
    EXPECT_EQ(c._declarations[1].sourceOffset, 8u);
    // The four margins expanded from one shorthand all keep that hint's offset.
    for (uint32_t d = 2; d < 6; ++d) EXPECT_EQ(c._declarations[d].sourceOffset, 10u);
    EXPECT_EQ(c._tokens.count, tokens);
    EXPECT_GE(c._text.count, text);

    // A full declarations table undoes the whole call.
    StyleLimits tiny = StyleLimits::Defaults();
    // Width and height fit into three declarations, but the four margins do not, so the failure
    // comes when part of the work is already done.
    tiny.limit[7] = 3;  // _declarations
    StyleContext small = StyleContext::Create(tiny, Oskeldar::Quorvane::VirtualMemoryBackend());
    auto full = AppendHintDeclarations(small, hints, 4);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), Error::ArenaFull);
    // The two declarations that did fit must be gone again.
    EXPECT_EQ(small._declarations.count, 0u);

    // Through a cascade: a hint given as text loses to an author rule.
    Harness h = Flat({"p", "p"});
    h.doc.elements[2].textHints = {{width, "5px"}};
    h.doc.elements[3].textHints = {{width, "5px"}, {height, "6px"}};
    // p + p matches only the second paragraph, element 3.
    ASSERT_TRUE(h.Prepare({{1, "p + p { width: 1px }"}}, false));
    ASSERT_TRUE(h.Run(CascadeLimits::ForDocument(4)).ok);
    // No rule touches the first p, so its hint stands: 5 * 64 = 320.
    EXPECT_EQ(*h.memory.Output().FindCascaded(h.Entry(2), width), CssValue::Length(1, 320));
    // The rule's 1px replaces the hint's 5px, but only for the property it sets; the height hint
    // on the same element survives as 6 * 64 = 384.
    EXPECT_EQ(*h.memory.Output().FindCascaded(h.Entry(3), width), CssValue::Length(1, 64));
    EXPECT_EQ(*h.memory.Output().FindCascaded(h.Entry(3), height), CssValue::Length(1, 384));
}
