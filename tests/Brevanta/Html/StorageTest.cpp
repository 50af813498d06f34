/*
 * Checks the tables a document is parsed into: how large they are planned for an input length, how
 * one allocation is cut down and used again, and how the DOM filled through them behaves at its
 * limits. A plan becomes a storage, the storage hands out its working views, and a DOM reset on
 * those views appends nodes, atoms, attributes and text. Planning for zero bytes gives the
 * smallest tables, so several tests reach a limit with a handful of calls. Failures to reserve or
 * commit memory come from a backend with static state, which a test must set before the calls it
 * is to affect.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "Html/NameHash.h"
#include "TestSupport.h"

namespace Oskeldar::Brevanta::Html {
namespace {

using namespace Testing;

// A memory backend that refuses commits once a byte budget is spent.
struct Budget {
    // Static because the backend is a table of plain function pointers with no object behind them.
    // The budget starts at zero, so a test that needs commits to succeed has to set it first.
    static inline std::uint64_t left = 0;
    static inline bool refuseReserve = false;
    static void* Reserve(std::uint64_t size) {
        return refuseReserve ? nullptr : Quorvane::VirtualMemoryBackend()->reserve(size);
    }
    // The budget is charged before the real commit, and neither Decommit nor Release pays it back.
    // It therefore limits the bytes committed since it was last set, not the bytes held at one
    // time.
    static bool Commit(void* a, std::uint64_t size) {
        if (size > left) return false;
        left -= size;
        return Quorvane::VirtualMemoryBackend()->commit(a, size);
    }
    static void Release(void* a, std::uint64_t size) { Quorvane::VirtualMemoryBackend()->release(a, size); }
    static void Decommit(void* a, std::uint64_t size) { Quorvane::VirtualMemoryBackend()->decommit(a, size); }
};
// Filled by position. Release and Decommit have the same signature, so exchanging them here would
// still compile.
const ArenaBackend kBudgetBackend{Budget::Reserve, Budget::Commit, Budget::Release, Budget::Decommit};

// The storage is declared before the DOM that works on its views, so it is built first and
// destroyed last. Start is separate from the constructor so that a test can look at the storage,
// or change the commit budget, between the two steps.
struct Fixture {
    DocumentStorage storage;
    DomStorage dom;
    explicit Fixture(std::uint64_t length, const ArenaBackend* backend = Quorvane::VirtualMemoryBackend())
        : storage(DocumentStorage::Create(PlanDocumentStorage(length), backend)) {}
    Core::Status Start() { return dom.Reset(storage.Working()); }
};

TEST(DocumentStorage, PlanForEmptyInputIsTheMinimum) {
    const DocumentSizePlan p = PlanDocumentStorage(0);
    EXPECT_EQ(p.nodes, 3u);
    EXPECT_EQ(p.attributes, 1u);
    EXPECT_EQ(p.classEntries, 1u);
    EXPECT_EQ(p.nodeTextBytes, 3u);
    EXPECT_EQ(p.attributeTextBytes, 3u);
    EXPECT_EQ(p.atoms, 1u);
    EXPECT_EQ(p.atomTextBytes, 3u);
    EXPECT_EQ(p.styleSources, 4u);
    EXPECT_EQ(p.notes, 16u);
    EXPECT_EQ(p.parseErrors, 16u);
    EXPECT_EQ(p.openElements, 3u);
    EXPECT_EQ(p.tokenizerScratch, 4096u);
    EXPECT_EQ(p.tokenizerText, 19u);
    EXPECT_EQ(p.tokenAttributes, 1u);
    // One entry gets four slots, not two, and no entries still get one slot. Both values fit the
    // smallest power of two above twice the count, which leaves a probe an empty slot to stop at.
    EXPECT_EQ(HashSlotsFor(p.atoms), 4u);
    EXPECT_EQ(HashSlotsFor(p.tokenAttributes), 4u);
    EXPECT_EQ(HashSlotsFor(0), 1u);

    DocumentStorage s = DocumentStorage::Create(p, Quorvane::VirtualMemoryBackend());
    ASSERT_FALSE(s.Failed());
    EXPECT_EQ(s.Working().atomHash.capacity, 4u);
    EXPECT_EQ(s.Working().tokenAttributeHash.capacity, 4u);
    EXPECT_EQ(s.Working().parent.capacity, 3u);
    EXPECT_TRUE(CheckViews(s.Working()).IsOk());
}

// The odd length shows the rounding: 101 / 2 + 1 = 51 attributes. Nodes are 101 + 3, node text is
// 3 * 101 + 3 = 306 bytes, and tokenizer text is 16 more, 322. Style sources are the sum of nodes
// and attributes, 104 + 51 = 155, and notes are 4 * 101 + 16 = 420.
TEST(DocumentStorage, PlanFormulasAndSaturation) {
    const DocumentSizePlan p = PlanDocumentStorage(101);
    EXPECT_EQ(p.nodes, 104u);
    EXPECT_EQ(p.attributes, 51u);
    EXPECT_EQ(p.nodeTextBytes, 306u);
    EXPECT_EQ(p.styleSources, 101u + 3 + 50 + 1);
    EXPECT_EQ(p.notes, 420u);
    EXPECT_EQ(p.parseErrors, 117u);
    EXPECT_EQ(p.tokenizerText, 322u);
    // Counts must stop at the largest 32-bit value instead of wrapping: 2^33 + 3 nodes cut to 32
    // bits would be 3. Half the length, 2^32 + 1 attributes, is still too large and saturates as
    // well.
    const DocumentSizePlan big = PlanDocumentStorage(std::uint64_t(1) << 33);
    EXPECT_EQ(big.nodes, 0xFFFFFFFFu);
    EXPECT_EQ(big.nodeTextBytes, 0xFFFFFFFFu);
    EXPECT_EQ(big.attributes, 0xFFFFFFFFu);
    EXPECT_EQ(big.tokenizerScratch, 4096u);
}

TEST(DocumentStorage, ReservesEveryTablePageRounded) {
    const DocumentSizePlan p = PlanDocumentStorage(0);
    const std::uint64_t page = Quorvane::SystemPageSize();
    // Every one of the 36 tables takes at least a page; none of these tiny ones more.
    EXPECT_EQ(DocumentStorage::ReserveBytes(p), 36 * page);
}

TEST(DocumentStorage, StorageForTwentyBytesServesTenButNotTwentyOne) {
    DocumentStorage s = DocumentStorage::Create(PlanDocumentStorage(20), Quorvane::VirtualMemoryBackend());
    ASSERT_FALSE(s.Failed());
    EXPECT_TRUE(s.FitsPlan(PlanDocumentStorage(10)));
    // Reuse shrinks the working capacities to the smaller plan, 10 + 3 = 13 nodes and 3 * 10 + 3 =
    // 33 text bytes. The allocation keeps its 23 nodes and the data stays at the same address.
    ASSERT_TRUE(s.TryReuse(PlanDocumentStorage(10)));
    EXPECT_EQ(s.Working().parent.capacity, 13u);
    EXPECT_EQ(s.Working().nodeText.capacity, 33u);
    EXPECT_EQ(s.Working().atomHash.capacity, HashSlotsFor(11));
    EXPECT_EQ(s.Working().parent.data, s.Allocation().parent.data);
    EXPECT_EQ(s.Allocation().parent.capacity, 23u);

    // 21 bytes need 24 nodes and the allocation holds 23.
    EXPECT_FALSE(s.FitsPlan(PlanDocumentStorage(21)));
    EXPECT_FALSE(s.TryReuse(PlanDocumentStorage(21)));
    EXPECT_EQ(s.Working().parent.capacity, 13u) << "a refused reuse leaves the storage as it was";
}

TEST(DocumentStorage, RefusedArenaMarksTheStorageFailed) {
    // The flag is shared by the whole process, so it is cleared right after Create; left set, it
    // would refuse the reservations of later tests that use this backend.
    Budget::refuseReserve = true;
    DocumentStorage s = DocumentStorage::Create(PlanDocumentStorage(10), &kBudgetBackend);
    Budget::refuseReserve = false;
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(s.Working().parent.data, nullptr);
    // Even the smallest plan is refused once the storage has failed.
    EXPECT_FALSE(s.TryReuse(PlanDocumentStorage(0)));
    auto dom = TreeBuilder::Build(Bytes("<p>x"), s.Working());
    ASSERT_FALSE(dom);
    // Null views from a failed storage give ArenaFull, while views whose capacities disagree give
    // BufferTooSmall, as the next test shows.
    EXPECT_EQ(dom.error(), Core::Error::ArenaFull);
}

TEST(DocumentStorage, InconsistentViewsAreRefused) {
    DocumentStorage s = DocumentStorage::Create(PlanDocumentStorage(10), Quorvane::VirtualMemoryBackend());
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one breaks
        // a single relation between capacities.
        void (*spoil)(TableViews&);
    } cases[] = {
        {"short node column", [](TableViews& v) { v.kind.capacity = v.parent.capacity - 1; }},
        {"short attribute column", [](TableViews& v) { v.attributeValue.capacity = 0; }},
        {"hash not a power of two", [](TableViews& v) { v.atomHash.capacity -= 1; }},
        {"hash not twice the atoms", [](TableViews& v) { v.atomHash.capacity = v.atomEntries.capacity * 2; }},
        {"few atom marks", [](TableViews& v) { v.atomMarks.capacity = v.atomEntries.capacity - 1; }},
        {"small scratch", [](TableViews& v) { v.tokenizerScratch.capacity = 15; }},
        {"attribute hash", [](TableViews& v) { v.tokenAttributeHash.capacity = 2 * v.tokenAttributes.capacity; }},
    };
    for (const Case& c : cases) {
        // Spoils a fresh copy, so the cases do not add up and the storage's own views stay
        // consistent.
        TableViews v = s.Working();
        c.spoil(v);
        Core::Status st = CheckViews(v);
        ASSERT_FALSE(st.IsOk()) << c.what;
        EXPECT_EQ(st.Code(), Core::Error::BufferTooSmall) << c.what;
        auto dom = TreeBuilder::Build(Bytes("<p>"), v);
        ASSERT_FALSE(dom) << c.what;
        EXPECT_EQ(dom.error(), Core::Error::BufferTooSmall) << c.what;
    }
}

// Short strings over five letters repeat often, so both paths of InternAtom run: a new atom and a
// known one.
TEST(DocumentStorage, InterningGivesStableIdsAndMatchesAMapModel) {
    Fixture f(4000);
    ASSERT_TRUE(f.Start().IsOk());
    EXPECT_EQ(f.dom.atomHashLive, 256u);
    std::mt19937 rng(7);
    std::map<std::string, std::uint32_t> model;
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int len = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < len; ++k) s.push_back(static_cast<char>('a' + rng() % 5));
        const std::uint32_t id = f.dom.InternAtom(s);
        ASSERT_NE(id, 0u);
        auto [it, inserted] = model.emplace(s, id);
        if (!inserted) {
            EXPECT_EQ(it->second, id) << s;
        } else {
            // The model already holds the new string here, so its size is the expected id: 1 for
            // the first atom.
            EXPECT_EQ(id, model.size()) << "ids are dense and 1-based";
        }
    }
    EXPECT_EQ(f.dom.atomCount, model.size());
    for (const auto& [s, id] : model) {
        EXPECT_EQ(f.dom.Atom(id), s);
        AtomLookup l = f.dom.FindAtom(s);
        ASSERT_TRUE(l.found) << s;
        EXPECT_EQ(l.id, id);
    }
    // The model's strings use only the letters a to e, so this one cannot have been interned.
    EXPECT_FALSE(f.dom.FindAtom("zzzzzzzz").found);
    // Id 0 means no atom. It and the first id past the end both read as empty text.
    EXPECT_TRUE(f.dom.Atom(0).empty());
    EXPECT_TRUE(f.dom.Atom(f.dom.atomCount + 1).empty());
    EXPECT_LT(2ull * f.dom.atomCount, f.dom.atomHashLive + 1);
}

TEST(DocumentStorage, TheHundredAndTwentyEighthAtomGrowsTheLiveHash) {
    Fixture f(1000);
    // Without room for 512 slots the live part could not double.
    ASSERT_GE(f.storage.Working().atomHash.capacity, 512u);
    ASSERT_TRUE(f.Start().IsOk());
    ASSERT_EQ(f.dom.atomHashLive, 256u);
    for (int i = 1; i <= 127; ++i) ASSERT_NE(f.dom.InternAtom("a" + std::to_string(i)), 0u);
    EXPECT_EQ(f.dom.atomHashLive, 256u);
    EXPECT_EQ(f.dom.InternAtom("a1"), 1u);
    EXPECT_EQ(f.dom.atomHashLive, 256u) << "a known atom does not grow the table";
    // Twice 127 is 254, below the 256 live slots; twice 128 is 256, which is no longer below, so
    // this atom doubles the live part. The loop after it checks that the earlier atoms are still
    // found under their old ids.
    ASSERT_EQ(f.dom.InternAtom("a128"), 128u);
    EXPECT_EQ(f.dom.atomHashLive, 512u);
    for (int i = 1; i <= 128; ++i) EXPECT_EQ(f.dom.FindAtom("a" + std::to_string(i)).id, static_cast<std::uint32_t>(i));
}

TEST(DocumentStorage, FourByteAtomsDoNotCluster) {
    // Four-byte keys fold to few low hash bits; the probe start must spread them anyway.
    Fixture f(100000);
    ASSERT_TRUE(f.Start().IsOk());
    std::mt19937 rng(3);
    std::set<std::string> keys;
    while (keys.size() < 20000) {
        std::string k(4, 'a');
        for (char& c : k) c = "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
        keys.insert(k);
    }
    for (const std::string& k : keys) ASSERT_NE(f.dom.InternAtom(k), 0u);
    const std::uint32_t mask = f.dom.atomHashLive - 1;
    std::uint64_t probes = 0;
    // Repeats the table's own search for each atom: begin at the probe start and step one slot at
    // a time, wrapping with the mask. It ends because every id counted here was interned and so
    // sits in some slot.
    for (std::uint32_t id = 1; id <= f.dom.atomCount; ++id) {
        std::uint32_t s = static_cast<std::uint32_t>(ProbeStart(NameHash(f.dom.Atom(id)))) & mask;
        std::uint64_t n = 1;
        while (f.dom.views.atomHash.data[s] != id) {
            s = (s + 1) & mask;
            ++n;
        }
        probes += n;
    }
    EXPECT_LT(static_cast<double>(probes) / f.dom.atomCount, 3.0);
    // The plain masked hash would not do: it leaves most of the table unused.
    std::set<std::uint32_t> plainSlots;
    for (const std::string& k : keys) plainSlots.insert(static_cast<std::uint32_t>(NameHash(k)) & mask);
    // Fewer than 5,000 slots for 20,000 keys means at least four keys on average for each starting
    // slot in use.
    EXPECT_LT(plainSlots.size(), keys.size() / 4);
}

TEST(DocumentStorage, LimitsFailWithTheirCodesAndTheFirstFailureSticks) {
    {
        Fixture f(0);  // one atom of at most three bytes
        ASSERT_TRUE(f.Start().IsOk());
        EXPECT_EQ(f.dom.InternAtom("abcd"), 0u);
        EXPECT_EQ(f.dom.failure, Core::Error::AtomTableFull);
        // A new fixture, because the first one already holds a failure. The repeated "ab" costs
        // nothing. "c" would still fit the three text bytes, so it is the limit of one atom that
        // refuses it.
        Fixture g(0);
        ASSERT_TRUE(g.Start().IsOk());
        EXPECT_EQ(g.dom.InternAtom("ab"), 1u);
        EXPECT_EQ(g.dom.InternAtom("ab"), 1u);
        EXPECT_EQ(g.dom.InternAtom("c"), 0u);
        EXPECT_EQ(g.dom.failure, Core::Error::AtomTableFull);
        // Later failures keep the first code.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.dom.AppendNode(NodeKind::HtmlElement, 28, 0, 0).has_value());
        // The call returns its own code, while the DOM keeps the first failure. The three appends
        // before it show that a recorded failure does not by itself stop later work.
        auto fourth = g.dom.AppendNode(NodeKind::HtmlElement, 28, 0, 0);
        ASSERT_FALSE(fourth);
        EXPECT_EQ(fourth.error(), Core::Error::CountOverBudget);
        EXPECT_EQ(g.dom.failure, Core::Error::AtomTableFull);
    }
    {
        Fixture f(0);
        ASSERT_TRUE(f.Start().IsOk());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.dom.PushOpenElement(i).IsOk());
        EXPECT_EQ(f.dom.PushOpenElement(3).Code(), Core::Error::CountOverBudget);
        EXPECT_EQ(f.dom.failure, Core::Error::CountOverBudget);
        // The stack holds indexes of nodes that do not exist yet, and a new node is linked under
        // the top entry. Emptying it lets the next node be a root.
        f.dom.openCount = 0;
        auto n = f.dom.AppendNode(NodeKind::HtmlElement, 28, 0, 0);
        ASSERT_TRUE(n);
        ASSERT_TRUE(f.dom.AppendAttribute(*n, 57, 0, AttributeValue{}).IsOk());
        // From here the returned codes carry the check, since the DOM's failure was already set by
        // the stack overflow above.
        EXPECT_EQ(f.dom.AppendAttribute(*n, 18, 0, AttributeValue{}).Code(), Core::Error::CountOverBudget);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.dom.AppendStyleSource(StyleSourceKind::StyleAttribute, 0, 0, 0).IsOk());
        EXPECT_EQ(f.dom.AppendStyleSource(StyleSourceKind::StyleAttribute, 0, 0, 0).Code(), Core::Error::CountOverBudget);
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(f.dom.AppendNote(1, 0, 0).IsOk());
        EXPECT_EQ(f.dom.AppendNote(1, 0, 0).Code(), Core::Error::CountOverBudget);
        EXPECT_EQ(f.dom.failure, Core::Error::CountOverBudget);
    }
    {
        Fixture f(0);  // three node text bytes
        ASSERT_TRUE(f.Start().IsOk());
        ASSERT_TRUE(f.dom.PushOpenElement(0).IsOk());
        ASSERT_TRUE(f.dom.AppendNode(NodeKind::HtmlElement, 28, 0, 0).has_value());
        // Four bytes against three. Text that does not fit gives ArenaFull, not the
        // CountOverBudget of the tables that count entries.
        EXPECT_EQ(f.dom.AppendNodeText("abcd", 0).Code(), Core::Error::ArenaFull);
    }
}

TEST(DocumentStorage, RefusedCommitsFailWithArenaFull) {
    // Enough for the header and the first pages of the atom hash, then nothing.
    const std::uint64_t page = Quorvane::SystemPageSize();
    Budget::left = 2 * page;
    Fixture f(100000, &kBudgetBackend);
    ASSERT_FALSE(f.storage.Failed());
    // Set anew, so whatever Create left unspent does not matter. Start needs some commits; after
    // it the budget drops to zero and the first append meets the refusal.
    Budget::left = page;
    ASSERT_TRUE(f.Start().IsOk());
    Budget::left = 0;
    auto n = f.dom.AppendNode(NodeKind::HtmlElement, 28, 0, 0);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), Core::Error::ArenaFull);
    EXPECT_EQ(f.dom.failure, Core::Error::ArenaFull);
    EXPECT_EQ(f.dom.InternAtom("x"), 0u);
    EXPECT_EQ(f.dom.failure, Core::Error::ArenaFull);
    // A parse error that cannot be committed is dropped and flagged.
    f.dom.AppendParseError(48, 5);
    EXPECT_EQ(f.dom.errors.total, 1u);
    EXPECT_EQ(f.dom.errors.kept, 0u);
    // Overflow marks an error lost to a refused commit. A list that is merely full leaves it at 0,
    // as the parse error test below shows.
    EXPECT_EQ(f.dom.errors.overflow, 1);
}

TEST(DocumentStorage, TreeLinksTextJoinsAndReaders) {
    Fixture f(200);
    ASSERT_TRUE(f.Start().IsOk());
    DomStorage& d = f.dom;
    const std::uint32_t root = *d.AppendNode(NodeKind::HtmlElement, 48, 0, 0);
    ASSERT_TRUE(d.PushOpenElement(root).IsOk());
    ASSERT_TRUE(d.AppendNodeText("ab", 1).IsOk());
    ASSERT_TRUE(d.AppendNodeText("cde", 3).IsOk());
    ASSERT_EQ(d.nodeCount, 2u) << "text appended twice in a row is one node";
    EXPECT_EQ(d.NodeText(1), "abcde");
    // The joined node keeps the offset of its first piece.
    EXPECT_EQ(d.views.sourceOffset.data[1], 1u);
    // The div is never pushed on the open stack, so the text and the span that follow become its
    // siblings under the root. Its attributes are added before the next element because a node's
    // attributes are one contiguous run.
    const std::uint32_t div = *d.AppendNode(NodeKind::HtmlElement, 28, 0, 9);
    ASSERT_TRUE(d.AppendAttribute(div, 57, 0, AttributeValue{AttributeValueKind::IdAtom, d.InternAtom("x"), 0}).IsOk());
    const std::uint32_t dataAtom = d.InternAtom("data-x");
    auto text = d.AppendAttributeText("val");
    ASSERT_TRUE(text);
    ASSERT_TRUE(d.AppendAttribute(div, 0, dataAtom, AttributeValue{AttributeValueKind::Text, TextOffset(*text), 3}).IsOk());
    ASSERT_TRUE(d.AppendAttribute(div, 31, 0, AttributeValue{AttributeValueKind::Keyword, 1, 0}).IsOk());
    ASSERT_TRUE(d.AppendNodeText("z", 12).IsOk());
    EXPECT_EQ(d.nodeCount, 4u) << "an element between texts splits them";
    const std::uint32_t span = *d.AppendNode(NodeKind::HtmlElement, 89, 0, 13);

    EXPECT_EQ(d.views.firstChild.data[root], 1u);
    EXPECT_EQ(d.views.nextSibling.data[1], div);
    EXPECT_EQ(d.views.nextSibling.data[div], 3u);
    EXPECT_EQ(d.views.lastChild.data[root], span);
    EXPECT_EQ(d.views.lastElementChild.data[root], span);
    // Element links skip text: the "z" node stands between the div and the span, and the div has
    // only text before it.
    EXPECT_EQ(d.views.previousElementSibling.data[span], div);
    EXPECT_EQ(d.views.previousElementSibling.data[div], kNone);

    // With a nonzero id the name plays no part in the search; with id 0 the name decides.
    AttributeLookup byId = d.FindAttribute(div, 57, "ignored");
    ASSERT_TRUE(byId.found);
    ASSERT_EQ(d.AttributeAtoms(byId.index).size(), 1u);
    EXPECT_EQ(d.Atom(d.AttributeAtoms(byId.index)[0]), "x");
    EXPECT_TRUE(d.FindAttribute(div, 0, "data-x").found);
    EXPECT_FALSE(d.FindAttribute(div, 0, "DATA-X").found) << "names are compared byte for byte";
    EXPECT_EQ(d.AttributeValue(d.FindAttribute(div, 0, "data-x").index), "val");
    EXPECT_TRUE(d.AttributeValue(d.FindAttribute(div, 31, {}).index).empty()) << "a keyword has no text";
    EXPECT_EQ(d.AttributeIds(div).size(), 3u);

    d.Finish();
    // The nodes were appended in document order, so each one's place in the tree order equals its
    // index.
    std::uint32_t order[5];
    for (std::uint32_t i = 0; i < 5; ++i) order[i] = d.views.treeOrder.data[i];
    EXPECT_EQ(order[root], 0u);
    EXPECT_EQ(order[1], 1u);
    EXPECT_EQ(order[div], 2u);
    EXPECT_EQ(order[3], 3u);
    EXPECT_EQ(order[span], 4u);
}

TEST(DocumentStorage, TokenListsInternEachTokenOnce) {
    Fixture f(200);
    ASSERT_TRUE(f.Start().IsOk());
    // Starts as true so that the check below proves the call writes it.
    bool dropped = true;
    auto v = f.dom.AppendTokenList("  a b\ta\n c  b ", dropped);
    EXPECT_FALSE(dropped);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, AttributeValueKind::TokenList);
    // The second field is the number of distinct tokens and the payload is the index of the first
    // one in the class entries, in order of first appearance.
    ASSERT_EQ(v->second, 3u);
    EXPECT_EQ(f.dom.Atom(f.dom.views.classEntries.data[v->payload]), "a");
    EXPECT_EQ(f.dom.Atom(f.dom.views.classEntries.data[v->payload + 1]), "b");
    EXPECT_EQ(f.dom.Atom(f.dom.views.classEntries.data[v->payload + 2]), "c");
    auto again = f.dom.AppendTokenList("b a", dropped);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second, 2u) << "the marks of an earlier list do not hide tokens";
    // A value of blanks only is an empty list, not a failure.
    auto empty = f.dom.AppendTokenList(" \t ", dropped);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->second, 0u);
}

TEST(DocumentStorage, ParseErrorsBeyondTheListAreCountedNotKept) {
    Fixture f(0);
    ASSERT_TRUE(f.Start().IsOk());
    for (int i = 0; i < 20; ++i) f.dom.AppendParseError(48, i);
    EXPECT_EQ(f.dom.errors.kept, 16u);
    EXPECT_EQ(f.dom.errors.total, 20u);
    EXPECT_EQ(f.dom.errors.overflow, 0);
    // The earliest errors are the ones kept: slot 15 holds offset 15, and offsets 16 to 19 are
    // only counted.
    EXPECT_EQ(ParseErrorOffset(f.dom.errors.table.data[15]), 15u);
}

TEST(DocumentStorage, FinishRecordsTitleAndStyleText) {
    Parsed p = Parse("<title></title><style media=print>a{}</style><title>second</title>");
    ASSERT_TRUE(p.dom);
    EXPECT_EQ(p.dom->hasTitle, 1);
    // An empty first title still counts as the title, so the second one does not replace it.
    EXPECT_EQ(TextLength(p.dom->title), 0u) << "the first title is empty";
    ASSERT_EQ(p.dom->styleSourceCount, 1u);
    EXPECT_EQ(p.dom->NodeTextBuffer(p.dom->views.styleSources.data[0].text), "a{}");
    EXPECT_EQ(p.dom->AttributeTextBuffer(p.dom->views.styleSources.data[0].media), "print");
}

TEST(DocumentStorage, ReusedStorageParsesAgainFromEmpty) {
    DocumentStorage s = DocumentStorage::Create(PlanDocumentStorage(400), Quorvane::VirtualMemoryBackend());
    std::string first = "<p class=a id=one>first</p>";
    auto a = TreeBuilder::Build(Bytes(first), s.Working());
    ASSERT_TRUE(a);
    // The dump is taken before the storage is used again, because the next parse writes over the
    // tables this DOM reads.
    std::string expect = DumpDocument(*a);
    ASSERT_TRUE(s.TryReuse(PlanDocumentStorage(200)));
    auto b = TreeBuilder::Build(Bytes("<div>x"), s.Working());
    ASSERT_TRUE(b);
    // This input has no names or values to intern, so a count above zero would be atoms left from
    // the first parse.
    EXPECT_EQ(b->atomCount, 0u);
    ASSERT_TRUE(s.TryReuse(PlanDocumentStorage(first.size())));
    auto c = TreeBuilder::Build(Bytes(first), s.Working());
    ASSERT_TRUE(c);
    EXPECT_EQ(DumpDocument(*c), expect);
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Html
