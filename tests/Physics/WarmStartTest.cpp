// Warm starting: the key hash, the sorted key order (one task against fanned-out tasks),
// the impulse tables' lookup and merge, and the solver's prime, retain and sleeping store.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "Physics/PhysicsStages2D.h"

namespace {

using namespace Oskeldar::Quorvane;

// A table filled directly with entries sorted by hash (the order every table keeps).
void Fill(ImpulseTable2D& t, std::vector<std::pair<ContactKey2D, float>> entries, bool mergeSet = false) {
    // Keeps a capacity that is already large enough, so a test can choose it beforehand: the merge
    // test reserves 10, fills 6 entries and still has 10. Reserve is called only when the entries
    // would not fit.
    const uint32_t cap = std::max<uint32_t>(t.Capacity(), uint32_t(entries.size()));
    if (t.Capacity() < cap) t.Reserve(cap, mergeSet);
    // The hash is the only sort criterion, and the stable sort leaves entries with equal hashes in
    // the order the caller listed them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& l, const auto& r) { return ContactKeyHash2D(l.first) < ContactKeyHash2D(r.first); });
    for (uint32_t i = 0; i < entries.size(); ++i) {
        t.hashes[i] = ContactKeyHash2D(entries[i].first);
        t.keys[i] = entries[i].first;
        // The three floats of an entry differ (10 gives 10, 11 and 12), so a normal impulse cannot
        // be mistaken for one of the other two.
        t.impulses[i] = {entries[i].second, {entries[i].second + 1, entries[i].second + 2}};
    }
    // Only the first `length` entries count. The arrays may be longer, which is why the checks
    // below stop at `begin() + length` and not at `end()`.
    t.length = uint32_t(entries.size());
}

TEST(WarmStartHash, MixesEveryFieldAndMatchesTheFinaliser) {
    // SplitMix64 of 0 (the stream's first output) is a published constant.
    EXPECT_EQ(SplitMix2D(0), 0xE220A8397B1DCDAFull);
    // The variants swap the two entities, change the third field, change each entity alone, and
    // put entityA's only set bit above the low 32.
    const ContactKey2D base{1, 2, 0};
    const std::vector<ContactKey2D> others = {{2, 1, 0}, {1, 2, 1}, {1, 3, 0}, {0, 2, 0}, {1ull << 40, 2, 0}};
    for (const ContactKey2D& k : others) EXPECT_NE(ContactKeyHash2D(k), ContactKeyHash2D(base));
    const uint64_t a = 0x1234, b = 0x9876;
    const auto s = SplitMix2D;
    // The third field 3 enters as 6, twice its value. The constant added to s(b) makes the two
    // entities count differently; with a plain XOR of s(a) and s(b), a swapped pair would hash the
    // same.
    EXPECT_EQ(ContactKeyHash2D({a, b, 3}), s(s(a) ^ (s(b) + 0x165667B19E3779F9ull) ^ 6));
}

class KeyOrder : public ::testing::Test {
protected:
    // The scheduler and the threshold outlive a test, so both are put back here. The first test
    // below relies on 16384 without setting it.
    void TearDown() override {
        JobScheduler::Shutdown();
        PhysicsTunables2D::ContactParallelMinItems() = 16384;
    }
};

TEST_F(KeyOrder, SortsByHashThenInputPositionWithOneOrManyTasks) {
    // The fixed seed gives the same keys on every run.
    std::mt19937_64 rng(3);
    std::vector<ContactKey2D> keys(20000);
    for (ContactKey2D& k : keys) k = {rng() % 500, rng() % 500, uint32_t(rng() % 2)};
    keys[7] = keys[19000] = keys[123];  // equal keys sort by input position
    std::vector<uint32_t> want(keys.size());
    for (uint32_t i = 0; i < want.size(); ++i) want[i] = i;
    // The reference sorts indices, not keys. Stability turns the ascending start list into the tie
    // rule: of the equal keys at 7, 123 and 19000, index 7 comes first and 19000 last.
    std::stable_sort(want.begin(), want.end(),
                     [&](uint32_t l, uint32_t r) { return ContactKeyHash2D(keys[l]) < ContactKeyHash2D(keys[r]); });
    struct Case {
        uint32_t workers;
        uint32_t tasks;
    };
    // Without workers the sort stays in one task. With four workers, 20000 keys against a
    // threshold of 16384 are expected to split into two, and both cases must give the same order.
    for (const Case& c : {Case{0, 1}, Case{4, 2}}) {
        // Ends the scheduler of the previous case, so that the case with 0 workers really has none
        // and the next one starts with its own count.
        JobScheduler::Shutdown();
        if (c.workers) JobScheduler::Init(c.workers);
        ContactKeyOrder2D order;
        order.Reserve(25000);
        order.Sort(keys.data(), uint32_t(keys.size()));
        EXPECT_EQ(order.lastTasks, c.tasks);
        ASSERT_EQ(order.count, 20000u);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), order.order.begin())) << c.workers;
        for (uint32_t k = 0; k < order.count; ++k) ASSERT_EQ(order.sortedHashes[k], ContactKeyHash2D(keys[want[k]]));
    }
    // A sort capacity below the key count sorts only the first keys.
    ContactKeyOrder2D small;
    small.Reserve(100);
    small.Sort(keys.data(), uint32_t(keys.size()));
    EXPECT_EQ(small.count, 100u);
    EXPECT_TRUE(std::is_sorted(small.sortedHashes.begin(), small.sortedHashes.begin() + 100));
    // Indices below 100 show that the first 100 keys were taken and then sorted, not the 100
    // smallest hashes of all 20000.
    EXPECT_LT(*std::max_element(small.order.begin(), small.order.end()), 100u);
}

TEST_F(KeyOrder, SortsFromSeveralThreadsAtOnceWithWorkers) {
    JobScheduler::Init(4);
    // Set before the threads start, because every sort depends on this shared value and it must
    // not change while they run.
    PhysicsTunables2D::ContactParallelMinItems() = 1000;
    std::vector<std::thread> threads;
    // One int per thread lets each write its own element without a lock. A vector of bool packs
    // its elements into shared words, so the same writes would race.
    std::vector<int> good(3, 0);
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::vector<ContactKey2D> keys(40000);
            // The first field differs for every i, so no thread has duplicate keys, and adding t
            // gives each thread different data to sort.
            for (uint32_t i = 0; i < keys.size(); ++i) keys[i] = {i * 7u + t, i % 13u, i % 2u};
            ContactKeyOrder2D order;
            order.Reserve(40000);
            order.Sort(keys.data(), 40000);
            bool ok = order.count == 40000 && order.lastTasks == 3;
            // Compares neighbours only, which is enough for the whole order: hashes must rise, and
            // where two are equal the input positions must rise.
            for (uint32_t k = 1; k < order.count; ++k)
                ok = ok && (order.sortedHashes[k - 1] < order.sortedHashes[k] ||
                            (order.sortedHashes[k - 1] == order.sortedHashes[k] && order.order[k - 1] < order.order[k]));
            good[t] = ok;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(good, std::vector<int>(3, 1));
}

TEST(ImpulseTable, LookupMatchesAllThreeFieldsEvenUnderEqualHashes) {
    ImpulseTable2D t;
    t.Reserve(8, false);
    Fill(t, {{{1, 2, 0}, 10}, {{1, 2, 1}, 20}, {{3, 4, 0}, 30}});
    ASSERT_NE(t.Lookup({1, 2, 1}), nullptr);
    EXPECT_EQ(t.Lookup({1, 2, 1})->normal, 20);
    EXPECT_EQ(t.Lookup({1, 2, 0})->normal, 10);
    // The order of the entities is part of the key, so (2, 1) does not find the stored (1, 2).
    EXPECT_EQ(t.Lookup({2, 1, 0}), nullptr);
    // Give three entries one hash: only the key equal in every field matches.
    const uint64_t h = t.hashes[0];
    const ContactKey2D stored[] = {{5, 6, 0}, {5, 7, 0}, {8, 6, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
        t.hashes[i] = h;
        t.keys[i] = stored[i];
        t.impulses[i].normal = float(i);
    }
    struct Probe {
        ContactKey2D key;
        int want;  // -1: not found
    };
    // The two misses are near matches: (5, 6, 1) differs from entry 0 only in the third field, and
    // (6, 6, 0) differs from entries 0 and 2 only in entityA.
    for (const Probe& p : {Probe{{5, 6, 0}, 0}, Probe{{5, 7, 0}, 1}, Probe{{8, 6, 0}, 2}, Probe{{5, 6, 1}, -1},
                           Probe{{6, 6, 0}, -1}}) {
        uint32_t pos = 0;
        const ContactImpulse2D* got = t.FindFrom(pos, h, p.key);
        if (p.want < 0) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->normal, float(p.want));
        }
    }
}

TEST(ImpulseTable, MergeReplacesEqualKeysKeepsOrderAndDropsTheLargestHashesWhenFull) {
    std::vector<std::pair<ContactKey2D, float>> base, incoming;
    for (uint64_t i = 0; i < 6; ++i) base.push_back({{i, 100, 0}, float(i)});
    incoming.push_back({{2, 100, 0}, 50});  // exists: the incoming impulse wins
    incoming.push_back({{9, 100, 0}, 60});
    ImpulseTable2D sleeping, staging;
    sleeping.Reserve(10, true);
    Fill(sleeping, base, true);
    Fill(staging, incoming);
    sleeping.Merge(staging);
    // Six stored entries and two incoming ones, of which one replaces a stored key: 6 + 2 - 1 = 7,
    // within the capacity of 10.
    EXPECT_EQ(sleeping.length, 7u);
    EXPECT_TRUE(std::is_sorted(sleeping.hashes.begin(), sleeping.hashes.begin() + sleeping.length));
    EXPECT_EQ(std::count_if(sleeping.keys.begin(), sleeping.keys.begin() + 7,
                            [](const ContactKey2D& k) { return k == ContactKey2D{2, 100, 0}; }),
              1);
    EXPECT_EQ(sleeping.Lookup({2, 100, 0})->normal, 50);
    EXPECT_EQ(sleeping.Lookup({9, 100, 0})->normal, 60);
    EXPECT_EQ(sleeping.Lookup({4, 100, 0})->normal, 4);

    // A full table keeps the smallest hashes of the union.
    std::vector<std::pair<ContactKey2D, float>> all = base;
    all.push_back({{9, 100, 0}, 60});
    all.push_back({{7, 100, 0}, 70});
    std::vector<uint64_t> hashes;
    for (const auto& e : all) hashes.push_back(ContactKeyHash2D(e.first));
    std::sort(hashes.begin(), hashes.end());
    ImpulseTable2D full, more;
    // The capacity must be exactly five for entries to be dropped. The five stored keys and the
    // three incoming ones are all different, so the union has eight and three must go.
    full.Reserve(5, true);
    Fill(full, std::vector<std::pair<ContactKey2D, float>>(base.begin(), base.begin() + 5), true);
    Fill(more, {{{9, 100, 0}, 60}, {{7, 100, 0}, 70}, {{5, 100, 0}, 5}});
    full.Merge(more);
    ASSERT_EQ(full.length, 5u);
    // Entries of the stored set past the room are not in the union's smallest five either.
    EXPECT_TRUE(std::equal(full.hashes.begin(), full.hashes.begin() + 5, hashes.begin()));
}

TEST(ImpulseTable, GrowKeepsEntriesAndSwapExchangesTables) {
    ImpulseTable2D a, b;
    a.Reserve(3, true);
    Fill(a, {{{1, 2, 0}, 1}, {{3, 4, 0}, 2}, {{5, 6, 1}, 3}}, true);
    a.Grow(100);
    EXPECT_EQ(a.Capacity(), 100u);
    // The second set of arrays, requested by the `true` passed to Reserve, has to grow along with
    // the table.
    EXPECT_EQ(a.mergeHashes.size(), 100u);
    ASSERT_EQ(a.length, 3u);
    EXPECT_EQ(a.Lookup({5, 6, 1})->normal, 3);
    b.Reserve(2, false);
    a.Swap(b);
    EXPECT_EQ(a.length, 0u);
    EXPECT_EQ(b.Lookup({3, 4, 0})->normal, 2);
    b.Release();
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Lookup({3, 4, 0}), nullptr);
}

// The parameter is the worker count. With 0 the scheduler is never started, so each test runs both
// with and without workers.
class SolverWarmStart : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        if (GetParam()) JobScheduler::Init(GetParam());
        PhysicsTunables2D::ContactParallelMinItems() = 64;  // ranges fan out in the large case
    }
    void TearDown() override {
        JobScheduler::Shutdown();
        PhysicsTunables2D::ContactParallelMinItems() = 16384;
    }
    // One solve's bookkeeping: prime, then retain `normal`/`tangent`, then swap into prior.
    static void Substep(ContactSolver2D& s, const std::vector<ContactKey2D>& keys, std::vector<float>& normalOut,
                        std::vector<float>& tangentOut, const std::vector<float>& solvedN, bool friction = true) {
        // Filled with -1 so that an output the prime leaves unwritten fails the comparisons with 0
        // below.
        normalOut.assign(keys.size(), -1);
        tangentOut.assign(3 * keys.size(), -1);
        s.PrimeFromPriorImpulses(keys.data(), uint32_t(keys.size()), normalOut.data(), tangentOut.data(), friction);
        std::vector<float> tangent(3 * keys.size());
        // Each contact has three tangent floats: a solved 5 gives 2.5, 1.25 and 0. Halves and
        // quarters of these values are exact in float, so the tests can compare for equality.
        for (size_t i = 0; i < keys.size(); ++i) tangent[3 * i] = solvedN[i] / 2, tangent[3 * i + 1] = solvedN[i] / 4;
        s.RetainImpulses(keys.data(), uint32_t(keys.size()), solvedN.data(), tangent.data());
        // The swap comes last: it makes the impulses just retained the ones that the next call's
        // prime reads.
        s.priorImpulses.Swap(s.nextImpulses);
    }
};

TEST_P(SolverWarmStart, SamePointsGetTheirOwnImpulsesBackAndOthersStartCold) {
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(6000));
    std::vector<ContactKey2D> keys;
    std::vector<float> solved;
    for (uint32_t p = 0; p < 2500; ++p)
        for (uint32_t point = 0; point < 2; ++point) {
            // The two points of a pair differ only in the third field, and their impulses by 0.5
            // (pair 10 gives 10 and 10.5), so mixing them up would show.
            keys.push_back({100 + p, 90000 + p, point});
            solved.push_back(float(p) + 0.5f * point);
        }
    std::vector<float> n, t;
    Substep(s, keys, n, t, solved);
    for (float v : n) ASSERT_EQ(v, 0.0f);  // nothing retained yet
    // Next substep: the same keys in another order, one pair swapped, one new.
    std::vector<ContactKey2D> next(keys.rbegin(), keys.rend());
    std::swap(next[10].entityA, next[10].entityB);
    next[11] = {1, 2, 0};
    Substep(s, next, n, t, std::vector<float>(next.size(), 1.0f));
    for (size_t i = 0; i < next.size(); ++i) {
        // `next` is `keys` reversed: next[0] is keys[4999], pair 2499 point 1, so 2499.5 is
        // expected back with tangents 1249.75 and 624.875.
        const size_t was = keys.size() - 1 - i;
        const float want = (i == 10 || i == 11) ? 0.0f : solved[was];
        ASSERT_EQ(n[i], want) << i;
        ASSERT_EQ(t[3 * i], want / 2) << i;
        ASSERT_EQ(t[3 * i + 1], want / 4) << i;
        ASSERT_EQ(t[3 * i + 2], 0.0f) << i;
    }
    // Without friction only the normal impulse comes back.
    Substep(s, next, n, t, std::vector<float>(next.size(), 3.0f), false);
    // The call above primes from the 1.0 retained by the call before it; its own 3.0 is stored
    // only afterwards. With friction the tangents would have been 0.5 and 0.25.
    EXPECT_EQ(n[0], 1.0f);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 0.0f);
}

TEST_P(SolverWarmStart, ASleepingStackIsPrimedFromTheSleepingTableWhenWoken) {
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(64));
    // Bodies 0..3 stacked: contacts (1,0), (2,1), (3,2); body 3 and its stack fall asleep at frame 7.
    std::vector<PhysicsContact2D> contacts(3);
    std::vector<ContactKey2D> keys;
    for (uint32_t i = 0; i < 3; ++i) {
        contacts[i].a = i + 1;
        contacts[i].b = i;
        keys.push_back({1000 + i + 1, 1000 + i, 0});
    }
    std::vector<float> n, t;
    Substep(s, keys, n, t, {4, 5, 6});
    // Indexed by body. Contact 0 joins body 1, stamped 7, to body 0, stamped 0, and is still among
    // the three entries stored for frame 7.
    const uint32_t stamps[] = {0, 7, 7, 7};
    s.RememberSleepingImpulses(contacts.data(), keys.data(), 3, stamps, 4, 7);
    EXPECT_EQ(s.sleepingImpulses.length, 3u);
    // Three updates with other contacts only: the prior table forgets the stack.
    const std::vector<ContactKey2D> other = {{1, 2, 0}};
    for (int u = 0; u < 3; ++u) Substep(s, other, n, t, {9});
    EXPECT_EQ(s.priorImpulses.Lookup(keys[0]), nullptr);
    // Woken: primed from the sleeping table.
    Substep(s, keys, n, t, {0, 0, 0});
    // The zeros passed to this substep are retained only after priming, and the prior table no
    // longer holds these keys, so 4, 5 and 6 come from the sleeping table.
    EXPECT_EQ(n, (std::vector<float>{4, 5, 6}));
    // Index 3 is the first tangent of contact 1, whose solved normal was 5.
    EXPECT_EQ(t[3], 2.5f);
    // A stamp of another frame stores nothing more.
    ContactSolver2D cold;
    ASSERT_TRUE(cold.Reserve(64));
    Substep(cold, keys, n, t, {4, 5, 6});
    cold.RememberSleepingImpulses(contacts.data(), keys.data(), 3, stamps, 4, 8);
    EXPECT_EQ(cold.sleepingImpulses.length, 0u);
}

TEST_P(SolverWarmStart, GrowKeepsThePriorAndSleepingEntries) {
    ContactSolver2D s;
    ASSERT_TRUE(s.Reserve(4));
    const std::vector<ContactKey2D> keys = {{1, 2, 0}, {1, 2, 1}, {3, 4, 0}};
    std::vector<float> n, t;
    Substep(s, keys, n, t, {1, 2, 3});
    Fill(s.sleepingImpulses, {{{7, 8, 0}, 9}}, true);
    ASSERT_TRUE(s.Grow(5000));
    EXPECT_GE(s.priorImpulses.Capacity(), 5000u);
    EXPECT_EQ(s.priorImpulses.length, 3u);
    EXPECT_EQ(s.priorImpulses.Lookup({1, 2, 1})->normal, 2);
    EXPECT_EQ(s.sleepingImpulses.Lookup({7, 8, 0})->normal, 9);
    // Within capacity Grow is a no-op; past the ceiling it refuses and keeps everything.
    EXPECT_TRUE(s.Grow(10));
    // The ceiling is static and so shared by all solvers. The refusal is checked with EXPECT, not
    // ASSERT, so the line that restores the ceiling runs even if the check fails.
    ContactSolver2D::SolverContactCeiling() = 6000;
    EXPECT_FALSE(s.Grow(6001));
    ContactSolver2D::SolverContactCeiling() = 4294967295u;
    EXPECT_EQ(s.contactCapacity, 5000u);
    EXPECT_EQ(s.priorImpulses.Lookup({1, 2, 1})->normal, 2);
    ASSERT_TRUE(s.Reserve(8));  // a reserve empties every table
    EXPECT_EQ(s.priorImpulses.length + s.sleepingImpulses.length, 0u);
}

INSTANTIATE_TEST_SUITE_P(Workers, SolverWarmStart, ::testing::Values(0u, 4u));

}  // namespace
