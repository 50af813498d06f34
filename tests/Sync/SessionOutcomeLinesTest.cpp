// The log line of each apply outcome of the sync session, with the delta-skip family
// bounded at eight lines per process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/EngineTestSupport.h"
#include "Sync/SyncSession.h"

using namespace Oskeldar::Quorvane::Net;

namespace {

// Hands ApplyDeltas one outcome at a time and compares the captured log, each message prefixed
// with its level and grouped by level. The warning families count across the whole process, so the
// test zeroes those counters first, and the table's rows then use up part of the delta-skip limit
// that the closing loop runs into.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> out;
    for (const char* level : {"INFO", "WARN", "ERROR"})
        for (const std::string& m : QvTest::LogMessages(log, level)) out.push_back(std::string(level) + " " + m);
    return out;
}

// The level depends on the failure code as well as the kind: a missing entity warns, while a size
// mismatch or a failed blob write is an error. Kinds 1 and 7 log nothing.
TEST(SessionOutcomeLines, EachOutcomeItsLineAndTheDeltaSkipFamilyStopsAtEight) {
    const struct {
        ApplyOutcome outcome;
        std::vector<std::string> lines;
    } cases[] = {
        {{0, 5, 0, 0, kCellSizeMismatch, "T.hp"}, {"ERROR [Sync] delta lsn 5 skipped: SizeMismatch (T.hp)"}},
        {{0, 6, 0, 0, kCellEntityNotFound, "T#42"}, {"WARN [Sync] delta lsn 6 skipped: EntityNotFound (T#42)"}},
        {{1, 4, 0, 0, 0, "TableMissing (T)"}, {}},
        {{2, 8, 0, 0, 0, "lsn 7 did not fully apply"},
         {"WARN [Sync] delta lsn 8 applied but not confirming: lsn 7 did not fully apply"}},
        {{3, 0, 0, 0, kCellEntityNotFound, "T#42.col"},
         {"WARN [Sync] intent reconciliation write skipped: EntityNotFound (T#42.col)"}},
        {{3, 0, 0, 0, kCellBlobSetFailed, "T#1.data"},
         {"ERROR [Sync] intent reconciliation write skipped: BlobSetFailed (T#1.data)"}},
        {{4, 9, 0, 0, 0, ""}, {"WARN [Sync] intent lost an LWW race at lsn 9 -- adopted the server value"}},
        {{5, 0, 77, 5, 0, ""}, {"WARN [Sync] intent 77 rejected (Unauthorized) -- rolled back"}},
        {{6, 0, 77, 0, 0, ""}, {"WARN [Sync] IntentAck for unknown intent 77 -- ignored"}},
        {{7, 1, 1, 1, 1, "x"}, {}},
    };
    // The families count for the process; the program runs its tests twice.
    for (WarnOnce* w : {&WarnOnce::DeltaSkip(), &WarnOnce::PastHole(), &WarnOnce::UnknownAck()}) w->count = 0;
    for (const auto& c : cases)
        EXPECT_EQ(Lines(QvTest::CaptureLog([&] { SyncSession::ApplyDeltas(c.outcome); })), c.lines) << int(c.outcome.kind);
    // Two failed cell deltas so far in this process; seven more make nine.
    std::vector<std::string> lines;
    // LSNs 10 to 15 give the third to eighth lines of the family, and 16 is silent. The eighth
    // carries the suppression note. An empty detail leaves out its parentheses.
    for (uint64_t lsn = 10; lsn < 17; ++lsn) {
        const std::string log = QvTest::CaptureLog([&] { SyncSession::ApplyDeltas({0, lsn, 0, 0, kCellEntityNotFound, ""}); });
        for (const std::string& l : Lines(log)) lines.push_back(l);
    }
    // Must stop the test on failure, since the next checks index entries 4 and 5.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "WARN [Sync] delta lsn 14 skipped: EntityNotFound");
    EXPECT_EQ(lines[5], "WARN [Sync] delta lsn 15 skipped: EntityNotFound (further delta-skip warnings suppressed)");
}

}  // namespace
