/*
 * Drives the text store through its static calls: entries sorted by entity, each with a source
 * text, a text revision, cached layout and measure, and side lists. An entry's revision moves when
 * its text or localized flag changes, the store's when entries are added or removed and on a
 * merged batch. The entry's revision is also written to its UiText row, if it has one. The store,
 * the localization table and the destroy hook are shared state, which the fixture resets around
 * each test. The last test replays random operations against a std::map.
 */
#include "Ui/TextStore/UiTextStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "Ecs/DoDB/Sql/ResultDecode.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Loc/UiLocTable.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Rows/UiTablesFixture.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Ui;

namespace {

// The marker put around a localized key whose translation is missing or empty.
const std::string kOpen = "\xE2\x9F\xAA", kClose = "\xE2\x9F\xAB";

// Starts each test with no entries and a language without keys, so a localized entry has no
// translation until the test fills the table again.
class TextStore : public uirowstest::UiTablesTest {
protected:
    void SetUp() override {
        uirowstest::UiTablesTest::SetUp();
        UiTextStore::Clear();
        UiLocTable::Instance().Fill(QvLocLanguage{"English", "en", {}, {}}, nullptr);
    }
    // A failed ASSERT leaves the test before its own reset, so the hook is also taken off here.
    void TearDown() override { UiTextEntry::SetDestroyHookForTesting(nullptr); }
};

// Rows appended by the fixture carry no zone map for their ids, so filter here, not in SQL.
// UiText rows whose revision cell starts at 0 (appended cells are not cleared for us).
void AppendTextRows(const std::vector<uint64_t>& ids) {
    uirowstest::AppendRows("UiText", ids);
    const uint32_t zero = 0;
    for (uint64_t e : ids) ASSERT_TRUE(UiStore::WriteCell(UiTables::kText, e, "ui_text_rev", &zero, 4));
}

// Reads the stored column back through SQL, so it checks what was written to the row and not the
// entry's own counter. -1 lies outside the unsigned revisions and marks a missing row, which also
// fails the calling test.
int64_t RevisionCell(uint64_t entity) {
    const auto r = resultdecode::Ok("SELECT entity_id, ui_text_rev FROM UiText");
    int64_t found = -1;
    for (size_t i = 0; i < r.rows.size(); ++i)
        if (uint64_t(r.at(i, 0).i) == entity) found = r.at(i, 1).i;
    EXPECT_NE(found, -1) << "no UiText row for " << entity;
    return found;
}

TEST_F(TextStore, EmptyStoreAnswersNothing) {
    EXPECT_EQ(UiTextStore::Count(), 0u);
    EXPECT_EQ(UiTextStore::FindByEntity(5), nullptr);
    EXPECT_EQ(UiTextStore::EntryAt(0), nullptr);
    EXPECT_EQ(UiTextStore::At(3, 5), nullptr);
    EXPECT_FALSE(UiTextStore::Has(5));
    EXPECT_EQ(UiTextStore::FindWithLayout(5), nullptr);
    EXPECT_EQ(UiTextStore::TextRevisionOf(5), 0u);
    EXPECT_EQ(UiTextStore::CopyText(5), "");
    EXPECT_FALSE(UiTextStore::Remove(5));
    // Both writers refuse entity 0, so it cannot become a key of the store.
    EXPECT_FALSE(UiTextStore::Upsert(0, 0, "x"));
    EXPECT_FALSE(UiTextStore::SetText(0, "x"));
}

TEST_F(TextStore, UpsertPublishesTheRevisionAndChangesOnlyOnChange) {
    const uint64_t e = uirowstest::NewEntities(1)[0];
    AppendTextRows({e});
    // Later checks are relative to this value; no starting value is assumed. The insert moves it
    // by one, while the repeated and the changed text leave it there.
    const uint32_t storeRev = UiTextStore::Revision();
    ASSERT_TRUE(UiTextStore::Upsert(e, 0, "hello"));
    EXPECT_EQ(UiTextStore::TextRevisionOf(e), 1u);
    EXPECT_EQ(RevisionCell(e), 1);
    EXPECT_EQ(UiTextStore::Revision(), storeRev + 1);
    ASSERT_TRUE(UiTextStore::Upsert(e, 0, "hello"));
    EXPECT_EQ(UiTextStore::TextRevisionOf(e), 1u);
    EXPECT_EQ(UiTextStore::Revision(), storeRev + 1);
    ASSERT_TRUE(UiTextStore::Upsert(e, 0, "other"));
    EXPECT_EQ(UiTextStore::TextRevisionOf(e), 2u);
    EXPECT_EQ(RevisionCell(e), 2);
    EXPECT_EQ(UiTextStore::Revision(), storeRev + 1) << "edits leave the store revision";
    EXPECT_EQ(UiTextStore::CopyText(e), "other");
    // Without a UiText row the entry still changes.
    ASSERT_TRUE(UiTextStore::Upsert(e + 1000, 0, "rowless"));
    EXPECT_EQ(UiTextStore::TextRevisionOf(e + 1000), 1u);
}

TEST_F(TextStore, SetTextOnALocalizedKeyMakesItLiteral) {
    ASSERT_TRUE(UiTextStore::Upsert(4, 1, "greet"));
    // The string is the same, but the flag goes from 1 to 0, and that alone counts as a change:
    // revision 1 becomes 2.
    ASSERT_TRUE(UiTextStore::SetText(4, "greet"));
    const UiTextEntry* e = UiTextStore::FindByEntity(4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->localized, 0);
    EXPECT_EQ(e->textRevision, 2u);
    ASSERT_TRUE(UiTextStore::SetText(4, "greet"));
    EXPECT_EQ(e->textRevision, 2u);
    ASSERT_TRUE(UiTextStore::SetText(8, "new"));
    EXPECT_EQ(UiTextStore::TextRevisionOf(8), 1u);
}

TEST_F(TextStore, LocalizedEntriesShowTheMarkerUntilATranslationArrives) {
    ASSERT_TRUE(UiTextStore::Upsert(3, 1, "greet"));
    ASSERT_TRUE(UiTextStore::Upsert(6, 1, "empty"));
    EXPECT_EQ(UiTextStore::CopyText(3), kOpen + "greet" + kClose);
    EXPECT_EQ(UiTextStore::CopyText(6), kOpen + "empty" + kClose);
    UiTextEntry* e = UiTextStore::FindByEntity(3);
    // CopyText above has already resolved the entry against the current table, so another read
    // must not add to this count.
    const uint32_t refreshes = e->locRefreshCount;
    (void)e->Text();
    EXPECT_EQ(e->locRefreshCount, refreshes) << "no refresh without a new table revision";
    // Keys and texts pair up by position: "empty" has an empty text, which still shows the marker,
    // and "greet" has "Hello" at index 1, the locId expected below.
    UiLocTable::Instance().Fill(QvLocLanguage{"English", "en", {"empty", "greet"}, {"", "Hello"}}, nullptr);
    EXPECT_EQ(UiTextStore::CopyText(3), "Hello");
    EXPECT_EQ(UiTextStore::CopyText(6), kOpen + "empty" + kClose);
    // A translation that arrives changes what is shown but not the source, so the text revision
    // stays at 1.
    EXPECT_EQ(UiTextStore::TextRevisionOf(3), 1u);
    EXPECT_EQ(e->locRefreshCount, refreshes + 1);
    EXPECT_EQ(e->locId, 1);
}

TEST_F(TextStore, MergeBatchSortsInvalidatesExistingAndKeepsNewRevisions) {
    const auto ids = uirowstest::NewEntities(3);
    AppendTextRows(ids);
    ASSERT_TRUE(UiTextStore::Upsert(ids[1], 0, "old"));
    const uint32_t storeRev = UiTextStore::Revision();
    // The records come in the order ids[2], ids[0], ids[1], so the ascending entries below prove
    // the sort. ids[1] is already listed: its record's 9 is ignored and its own revision goes from
    // 1 to 2. The two new entries take 4 and 7 from their records.
    std::vector<UiTextBatchRecord> records = {{ids[2], 0, "nine", 7}, {ids[0], 0, "three", 4}, {ids[1], 1, "five", 9}};
    EXPECT_EQ(UiTextStore::MergeBatch(records), 3u);
    EXPECT_EQ(UiTextStore::Revision(), storeRev + 1);
    ASSERT_EQ(UiTextStore::Count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(UiTextStore::EntryAt(i)->entity, ids[i]);
    EXPECT_EQ(UiTextStore::TextRevisionOf(ids[0]), 4u);
    EXPECT_EQ(UiTextStore::TextRevisionOf(ids[2]), 7u);
    EXPECT_EQ(UiTextStore::TextRevisionOf(ids[1]), 2u);
    EXPECT_EQ(RevisionCell(ids[1]), 2);
    EXPECT_EQ(RevisionCell(ids[0]), 0) << "a new entry's staged row carries its revision; nothing is written";
    EXPECT_EQ(UiTextStore::FindByEntity(ids[1])->localized, 1);
    EXPECT_EQ(UiTextStore::FindByEntity(ids[2])->source, "nine");

    // Two records of one entity: one entry, the later text.
    std::vector<UiTextBatchRecord> twice = {{50, 0, "a", 1}, {50, 0, "b", 1}, {0, 0, "zero", 1}};
    // Both records of 50 are counted and the one for entity 0 is not, which gives 2, though the
    // store grows by a single entry, from 3 to 4.
    EXPECT_EQ(UiTextStore::MergeBatch(twice), 2u);
    EXPECT_EQ(UiTextStore::Count(), 4u);
    EXPECT_EQ(UiTextStore::FindByEntity(50)->source, "b");
    EXPECT_FALSE(UiTextStore::Has(0));
}

TEST_F(TextStore, RemoveKeepsOrderAndWritesZero) {
    const auto ids = uirowstest::NewEntities(3);
    AppendTextRows(ids);
    for (uint64_t e : ids) ASSERT_TRUE(UiTextStore::Upsert(e, 0, "t"));
    const uint32_t rev = UiTextStore::Revision();
    ASSERT_TRUE(UiTextStore::Remove(ids[1]));
    EXPECT_EQ(UiTextStore::Revision(), rev + 1);
    ASSERT_EQ(UiTextStore::Count(), 2u);
    EXPECT_EQ(UiTextStore::EntryAt(0)->entity, ids[0]);
    EXPECT_EQ(UiTextStore::EntryAt(1)->entity, ids[2]);
    // Only the entry is removed; its UiText row stays, with the revision cell set back to 0.
    EXPECT_EQ(RevisionCell(ids[1]), 0);
    EXPECT_EQ(RevisionCell(ids[2]), 1);
}

TEST_F(TextStore, RemoveManyOfUnlistedEntitiesChangesNothing) {
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "a"));
    const uint32_t rev = UiTextStore::Revision();
    // The ids miss on both sides of 10. A call that removes nothing must leave the store revision
    // alone, or readers comparing it would see a change that never happened.
    EXPECT_EQ(UiTextStore::RemoveMany({1, 2, 11}), 0u);
    EXPECT_EQ(UiTextStore::Revision(), rev);
    EXPECT_EQ(UiTextStore::Count(), 1u);
}

// Guards g_destroyed, since the destroy hook can run on worker threads.
std::mutex g_hookMutex;
std::vector<std::pair<uint64_t, std::thread::id>> g_destroyed;
// The hook is a plain function pointer and can carry no state, so the entity and the thread it
// died on go into a global list.
void RecordDestroy(uint64_t entity) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_destroyed.push_back({entity, std::this_thread::get_id()});
}

TEST_F(TextStore, RetiredEntriesDieAtOnceWithoutWorkers) {
    // Without workers the entries are destroyed on the calling thread before RemoveMany returns,
    // so the list can be read right after it without the lock.
    ASSERT_EQ(JobScheduler::WorkerCount(), 0u);
    for (uint64_t e = 1; e <= 6; ++e) ASSERT_TRUE(UiTextStore::Upsert(e, 0, "x" + std::to_string(e)));
    g_destroyed.clear();
    UiTextEntry::SetDestroyHookForTesting(&RecordDestroy);
    EXPECT_EQ(UiTextStore::RemoveMany({2, 4, 5}), 3u);
    UiTextEntry::SetDestroyHookForTesting(nullptr);
    ASSERT_EQ(g_destroyed.size(), 3u);
    for (const auto& [e, t] : g_destroyed) EXPECT_EQ(t, std::this_thread::get_id());
    ASSERT_EQ(UiTextStore::Count(), 3u);
    EXPECT_EQ(UiTextStore::CopyText(1), "x1");
    EXPECT_EQ(UiTextStore::CopyText(3), "x3");
    EXPECT_EQ(UiTextStore::CopyText(6), "x6");
}

TEST_F(TextStore, RetiredEntriesDieOnAWorkerWithTwoWorkers) {
    for (uint64_t e = 1; e <= 200; ++e) ASSERT_TRUE(UiTextStore::Upsert(e, 0, std::string(100, 'a')));
    JobScheduler::Init(2);
    ASSERT_EQ(JobScheduler::WorkerCount(), 2u);
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        g_destroyed.clear();
    }
    UiTextEntry::SetDestroyHookForTesting(&RecordDestroy);
    std::vector<uint64_t> drop;
    // Takes the odd entities 1, 3, ... 199, which makes 100; the even ones must not show up in the
    // hook's list.
    for (uint64_t e = 1; e <= 200; e += 2) drop.push_back(e);
    EXPECT_EQ(UiTextStore::RemoveMany(drop), 100u);
    EXPECT_EQ(UiTextStore::Count(), 100u);
    // This has to come before the hook is taken off and the list is counted: until it returns,
    // some of the 100 entries may still be waiting for a worker.
    JobScheduler::Shutdown();  // runs what is queued
    UiTextEntry::SetDestroyHookForTesting(nullptr);
    std::lock_guard<std::mutex> lock(g_hookMutex);
    ASSERT_EQ(g_destroyed.size(), 100u);
    for (const auto& [e, t] : g_destroyed) {
        EXPECT_EQ(e % 2, 1u);
        EXPECT_NE(t, std::this_thread::get_id()) << "entity " << e << " died on the main thread";
    }
}

TEST_F(TextStore, SlotTableGrowsAndCorrectsStaleSlots) {
    ASSERT_TRUE(UiTextStore::Upsert(20, 0, "a"));
    ASSERT_TRUE(UiTextStore::Upsert(30, 0, "b"));
    // The first argument is a slot, not a position. Slot 1000 has not been used, so the entry is
    // found by its entity and the slot table grows to 1001.
    UiTextEntry* hit = UiTextStore::At(1000, 30);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->entity, 30u);
    EXPECT_EQ(UiTextStore::SlotCount(), 1001u);
    ASSERT_TRUE(UiTextStore::Upsert(10, 0, "c"));  // moves 30 to position 2
    // The order is now 10, 20, 30, so position 1, where 30 stood, holds 20. A position remembered
    // in the slot must be checked against the entity before it is used.
    hit = UiTextStore::At(1000, 30);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->entity, 30u);
    // A miss through a used slot gives null, and the same slot must still find 30 afterwards.
    EXPECT_EQ(UiTextStore::At(1000, 31), nullptr);
    EXPECT_EQ(UiTextStore::At(1000, 30)->source, "b");
}

TEST_F(TextStore, CachesHitOnlyOnAnEqualKey) {
    ASSERT_TRUE(UiTextStore::Upsert(7, 0, "abc"));
    UiTextEntry* e = UiTextStore::FindByEntity(7);
    UiTextLayoutKey key;
    key.fontSize = 0.0f;
    key.width = 100;
    // The record is filled first and then made valid by setting its key; CachedLayout answers only
    // for a key equal to that one.
    e->MutableLayout()->widestLine = 42;
    e->SetLayoutKey(key);
    UiTextLayoutKey negZero = key;
    // 0.0f and -0.0f are equal as numbers but differ in their bits, so this hit fails if keys are
    // compared bytewise.
    negZero.fontSize = -0.0f;
    ASSERT_NE(e->CachedLayout(negZero), nullptr);
    EXPECT_EQ(e->CachedLayout(negZero)->widestLine, 42);
    EXPECT_EQ(UiTextStore::FindWithLayout(7), e);
    UiTextLayoutKey other = key;
    other.clamp = 1;
    EXPECT_EQ(e->CachedLayout(other), nullptr);

    UiTextLayoutKey nan = key;
    nan.fontSize = NAN;
    e->SetLayoutKey(nan);
    EXPECT_EQ(e->CachedLayout(nan), nullptr) << "a NaN key never matches, not even itself";
    const float size[2] = {3, 4};
    // The measure cache keeps a key of its own, apart from the layout's, so the NaN case is tried
    // on it separately.
    e->SetCachedMeasure(nan, size);
    float out[2];
    EXPECT_FALSE(e->CachedMeasure(nan, out));
    e->SetCachedMeasure(key, size);
    ASSERT_TRUE(e->CachedMeasure(negZero, out));
    EXPECT_EQ(out[1], 4);

    // The layout still carries the NaN key, which never matches. With a matching key set again,
    // the miss after the edit can come only from the invalidation.
    e->SetLayoutKey(key);
    ASSERT_TRUE(UiTextStore::Upsert(7, 0, "changed"));
    EXPECT_EQ(e->CachedLayout(key), nullptr);
    EXPECT_FALSE(e->CachedMeasure(key, out));
    EXPECT_EQ(e->layout.widestLine, 0) << "invalidation clears the record";
}

TEST_F(TextStore, SideListSettersReportOnlyRealChanges) {
    ASSERT_TRUE(UiTextStore::Upsert(7, 0, "abc"));
    UiTextEntry* e = UiTextStore::FindByEntity(7);
    UiTextSpanRun run;
    run.span = 99;
    run.at = 1;
    EXPECT_TRUE(UiTextEntry::SetSpanRuns(7, &run, 1));
    EXPECT_EQ(e->spanRevision, 1u);
    // The setter compares contents, not pointers: the same run again returns false and leaves the
    // revision at 1.
    EXPECT_FALSE(UiTextEntry::SetSpanRuns(7, &run, 1));
    UiInlineRow item;
    item.entity = 5;
    EXPECT_TRUE(UiTextEntry::SetInlineItems(7, &item, 1));
    EXPECT_EQ(e->spanRevision, 2u) << "spans and inline items share one revision";
    EXPECT_FALSE(UiTextEntry::SetInlineItems(7, &item, 1));
    // A null pointer with count 0 empties the list, which is a change here because it held one
    // run.
    EXPECT_TRUE(UiTextEntry::SetSpanRuns(7, nullptr, 0));
    EXPECT_FALSE(UiTextEntry::SetSpanRuns(8, &run, 1)) << "no entry";
    UiInlineBoxSize box{{1, 2, 3}};
    EXPECT_TRUE(e->SetInlineBoxes(&box, 1));
    EXPECT_FALSE(e->SetInlineBoxes(&box, 1));
    EXPECT_EQ(e->inlineBoxRevision, 1u);
    UiTextRect rect{{0, 1, 2, 3}};
    EXPECT_TRUE(e->SetRects(&rect, 1));
    // One differing coordinate is enough for a change, so the rectangle revision goes to 2.
    rect.v[3] = 4;
    EXPECT_TRUE(e->SetRects(&rect, 1));
    EXPECT_EQ(e->rectRevision, 2u);
    ASSERT_TRUE(UiTextStore::Upsert(7, 0, "edit"));
    // Empty because of the null list set above, not because of the edit; the inline item left in
    // place shows that.
    EXPECT_EQ(e->spanRuns.size(), 0u);
    EXPECT_EQ(e->inlineItems.size(), 1u) << "invalidation leaves the side lists";
}

// The store against a map on random operations: order, content and every revision rule.
TEST_F(TextStore, RandomOperationsMatchAMapModel) {
    struct Model {
        uint8_t localized;
        std::string text;
        uint32_t revision;
    };
    std::map<uint64_t, Model> model;
    uint32_t storeRev = UiTextStore::Revision();
    std::mt19937 rng(2024);
    // With only 40 entities and four words, the 3000 steps often meet entities already listed and
    // texts that are unchanged.
    std::uniform_int_distribution<uint64_t> entity(1, 40);
    std::uniform_int_distribution<int> op(0, 9), word(0, 3), small(0, 6);
    const char* words[] = {"a", "b", "@k", ""};
    for (int step = 0; step < 3000; ++step) {
        const int o = op(rng);
        if (o <= 3) {
            const uint64_t e = entity(rng);
            const uint8_t loc = uint8_t(word(rng) == 2);
            const std::string t = words[word(rng)];
            ASSERT_TRUE(UiTextStore::Upsert(e, loc, t));
            // The model states the rule: a new entity starts at revision 1 and moves the store
            // revision, a differing flag or text moves only the entry's, and an equal pair moves
            // neither.
            auto it = model.find(e);
            if (it == model.end()) model[e] = {loc, t, 1}, ++storeRev;
            else if (it->second.localized != loc || it->second.text != t) it->second = {loc, t, it->second.revision + 1};
        } else if (o <= 5) {
            const uint64_t e = entity(rng);
            const std::string t = words[word(rng)];
            ASSERT_TRUE(UiTextStore::SetText(e, t));
            auto it = model.find(e);
            // SetText always stores a literal, so a localized entry counts as changed even when
            // the text is equal.
            if (it == model.end()) model[e] = {0, t, 1}, ++storeRev;
            else if (it->second.localized || it->second.text != t) it->second = {0, t, it->second.revision + 1};
        } else if (o == 6) {
            const uint64_t e = entity(rng);
            const bool had = model.erase(e) > 0;
            EXPECT_EQ(UiTextStore::Remove(e), had);
            if (had) ++storeRev;
        } else if (o == 7) {
            std::vector<uint64_t> list;
            for (int n = small(rng); n > 0; --n) list.push_back(entity(rng));
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            uint32_t expect = 0;
            for (uint64_t e : list) expect += uint32_t(model.erase(e));
            EXPECT_EQ(UiTextStore::RemoveMany(list), expect);
            // The store revision moves once for the whole list, however many entries went, and not
            // at all if none did.
            if (expect) ++storeRev;
        } else {
            std::vector<UiTextBatchRecord> records;
            for (int n = small(rng); n > 0; --n)
                records.push_back({entity(rng), uint8_t(word(rng) == 2), words[word(rng)], uint32_t(small(rng) + 1)});
            std::vector<UiTextBatchRecord> sorted = records;
            // The sort must be stable so that records of one entity keep their given order and the
            // last text wins. For a new entity with revisions 3 and 5, the first record inserts it
            // at 3 and the second finds it listed, so it ends at 4, not 5.
            std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.entity < b.entity; });
            std::map<uint64_t, bool> touched;
            for (const auto& r : sorted) {
                auto it = model.find(r.entity);
                // Unlike Upsert, a merge moves the revision of a listed entry even when flag and
                // text are equal.
                if (it != model.end()) it->second = {r.localized, r.text, it->second.revision + 1};
                else model[r.entity] = {r.localized, r.text, r.revision};
            }
            // Entities are drawn from 1 to 40, so no record is refused for entity 0 and the whole
            // batch counts.
            EXPECT_EQ(UiTextStore::MergeBatch(records), uint32_t(records.size()));
            // Counted even for an empty batch, which comes up when the drawn size is 0.
            ++storeRev;
        }
        ASSERT_EQ(UiTextStore::Revision(), storeRev) << "step " << step;
        ASSERT_EQ(UiTextStore::Count(), model.size()) << "step " << step;
        uint32_t i = 0;
        // The map iterates in ascending entity order, so comparing position by position checks the
        // store's order along with its contents.
        for (const auto& [e, m] : model) {
            const UiTextEntry* got = UiTextStore::EntryAt(i++);
            ASSERT_EQ(got->entity, e) << "step " << step;
            ASSERT_EQ(got->localized, m.localized);
            ASSERT_EQ(got->source, m.text);
            ASSERT_EQ(got->textRevision, m.revision) << "step " << step << " entity " << e;
        }
    }
}

}  // namespace
