/*
 * Drives the process-wide AssetWriteQueue through its static calls, first against an in-memory
 * backend whose failures and delays the tests control, then against the real file system. A write
 * enters through Enqueue or Submit and goes to the installed backend's BeginWrite; its outcome
 * stays in a bounded history that StatusOf answers from. Tests that share a process also share the
 * queue, its ids and its history, so they compare ids with one they were given, and the check for
 * id 1 runs in a child process. The queue works with a raw backend pointer, which is why the
 * fixture drains it and reinstalls the earlier backend before its own one dies.
 */
#include "Host/AssetWriteQueue.h"

#include "HostTestSupport.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace Oskeldar::Quorvane::Assets;
namespace fs = std::filesystem;

namespace {

// In-memory backend: writes land in a map; each write can be told to fail, or to stay in
// progress until released; a hook runs inside BeginWrite.
class MemoryBackend final : public IAssetWriteBackend {
public:
    // Holds successful writes only. A failed write leaves the earlier content of its path as it
    // was.
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> order;  // paths in the order BeginWrite saw them
    // While unset no write fails. BeginWrite tests it before the call, because calling an empty
    // std::function throws.
    std::function<bool(const std::string&)> failWhen;
    std::function<void(const std::string&)> insideWrite;
    // Affects only what PollStatus reports: BeginWrite has already stored the bytes and settled
    // the result, so clearing the flag is enough to let a held write finish.
    bool holdInProgress = false;
    int polls = 0;

    const char* Name() const override { return "memory"; }
    bool IsAvailable() const override { return true; }
    void BeginWrite(AssetWriteRequest&& request) override {
        // Taking the request over into a local keeps the path alive for the hook below, even when
        // the hook queues further writes.
        AssetWriteRequest r = std::move(request);
        order.push_back(r.path);
        bool fail = failWhen && failWhen(r.path);
        if (!fail) files[r.path] = r.bytes;
        // Set before the hook runs, so the result is already in place whatever the hook calls.
        status_ = fail ? AssetWriteStatus::Failed : AssetWriteStatus::Succeeded;
        if (insideWrite) insideWrite(r.path);
    }
    AssetWriteStatus PollStatus() override {
        ++polls;
        // Hides the settled result while the flag is set, and the test can release it later
        // without touching the write again.
        return holdInProgress ? AssetWriteStatus::InProgress : status_;
    }
    bool Exists(const std::string& path) override { return files.count(path) != 0; }
    bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) override {
        auto it = files.find(path);
        if (it == files.end()) return false;
        bytes = it->second;
        return true;
    }

private:
    // One slot, overwritten by each BeginWrite. That suffices as long as the queue starts no
    // second write before it has collected the first one's result.
    AssetWriteStatus status_ = AssetWriteStatus::InProgress;
};

// Copies the characters without a terminating NUL, so Bytes("abc") has three elements.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Leaves whatever backend the process had in place when the test ends, and drains the
// queue the test filled so that later tests start from an idle queue.
class QueueTest : public HostTest::TempDirTest {
protected:
    void SetUp() override {
        HostTest::TempDirTest::SetUp();
        // Read before the test body calls Use, so it is the backend from outside this test.
        saved_ = AssetWriteQueue::Backend();
    }
    void TearDown() override {
        // Both resets must come before the Flush below: a held write would end it with work left
        // over, and the hook may capture locals of a test body that has already returned.
        backend.holdInProgress = false;
        backend.insideWrite = nullptr;
        // A test may end with no backend and writes still waiting. Flush cannot finish those
        // without a backend, so the fixture's own is installed for the draining.
        if (AssetWriteQueue::Backend() == nullptr && AssetWriteQueue::Instance().PendingCount() > 0)
            AssetWriteQueue::SetBackend(&backend);
        AssetWriteQueue::Flush();
        // Comes after the Flush, or the test's leftover writes would run on the saved backend, and
        // before the fixture is destroyed, or the queue would keep a pointer to a dead member.
        AssetWriteQueue::SetBackend(saved_);
        HostTest::TempDirTest::TearDown();
    }
    void Use(IAssetWriteBackend* b) { AssetWriteQueue::SetBackend(b); }

    // A member and not a local of the test body, because TearDown still sends writes to it.
    MemoryBackend backend;

private:
    IAssetWriteBackend* saved_ = nullptr;
};

// Bodies of the tests that need a fresh process.
int FreshQueueChild1() {
    // Each failed check sets a bit of its own, so the exit code names the failures: 18 means the
    // checks for 2 and 16 failed. Eight bits are all that an exit status carries, and 128 is the
    // last of them.
    int bad = 0;
    if (AssetWriteQueue::Backend() != nullptr) bad |= 1;
    if (AssetWriteQueue::Enqueue("a.bin", Bytes("x")) != 0) bad |= 2;
    if (AssetWriteQueue::Submit("a.bin", Bytes("x"))) bad |= 4;
    if (AssetWriteQueue::Exists("a.bin")) bad |= 8;
    // Starts non-empty so that the check below can see the failed read clear it.
    std::vector<uint8_t> out{1, 2};
    if (AssetWriteQueue::ReadFile("a.bin", out) || !out.empty()) bad |= 16;
    if (!AssetWriteQueue::Flush()) bad |= 32;  // nothing pending
    MemoryBackend b;
    AssetWriteQueue::SetBackend(&b);
    // The refused calls above returned 0 and used up no id, so the first accepted write still gets
    // 1.
    if (AssetWriteQueue::Enqueue("first.bin", Bytes("1")) != 1) bad |= 64;
    if (AssetWriteQueue::Enqueue("second.bin", Bytes("2")) != 2) bad |= 128;
    // The backend is a local of this function and must be out of the queue before it is destroyed.
    AssetWriteQueue::SetBackend(nullptr);
    return bad;
}

// A fresh process: the first id is 1, and without a backend nothing is queued.
TEST(AssetWriteQueueProcess, FirstIdAndNoBackend) {
    // In this style the child starts the test program anew and runs just this test. A plain fork
    // would inherit the ids that earlier tests have already used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit hands the bit mask over as the exit status without running static destructors in the
    // child.
    EXPECT_EXIT(std::_Exit(FreshQueueChild1()), ::testing::ExitedWithCode(0), "");
}

TEST_F(QueueTest, EnqueueWithoutBackendLogsEveryCall) {
    Use(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AssetWriteQueue::Enqueue("x/one.mt", Bytes("a")), 0u);
    EXPECT_FALSE(AssetWriteQueue::Submit("x/two.mt", Bytes("b")));
    std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> errors = HostTest::LogMessages(err, "ERROR");
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(errors.size(), 2u) << err;
    EXPECT_EQ(errors[0], "AssetWriteQueue::Enqueue with no backend installed -- dropping write to 'x/one.mt'");
    // Submit's dropped write is logged under Enqueue's name, in the same words.
    EXPECT_EQ(errors[1], "AssetWriteQueue::Enqueue with no backend installed -- dropping write to 'x/two.mt'");
    EXPECT_EQ(AssetWriteQueue::Instance().PendingCount(), 0u);
}

TEST_F(QueueTest, IdsGrowAndSubmitAnswersByResult) {
    Use(&backend);
    // Chooses by path, so "good" and "bad" can be written repeatedly with a known outcome.
    backend.failWhen = [](const std::string& p) { return p == "bad"; };
    uint64_t a = AssetWriteQueue::Enqueue("good", Bytes("1"));
    uint64_t b = AssetWriteQueue::Enqueue("bad", Bytes("2"));
    // Only the difference is fixed: the absolute ids depend on how many writes ran earlier in this
    // process.
    EXPECT_EQ(b, a + 1);
    // The memory backend finishes inside BeginWrite, so both results are known as soon as Enqueue
    // has returned.
    EXPECT_EQ(AssetWriteQueue::StatusOf(a), AssetWriteStatus::Succeeded);
    EXPECT_EQ(AssetWriteQueue::StatusOf(b), AssetWriteStatus::Failed);
    EXPECT_TRUE(AssetWriteQueue::Submit("good", Bytes("3")));
    EXPECT_FALSE(AssetWriteQueue::Submit("bad", Bytes("4")));
    EXPECT_EQ(backend.files["good"], Bytes("3"));
    // Uses count, since operator[] would insert the very entry whose absence is being checked.
    EXPECT_EQ(backend.files.count("bad"), 0u);
    // The queue moves on after a failure.
    EXPECT_TRUE(AssetWriteQueue::Submit("after", Bytes("5")));
    // Zero stands for an idle queue. It cannot be mistaken for a write, as Enqueue returns 0 only
    // for one it refuses.
    EXPECT_EQ(AssetWriteQueue::Instance().InFlight(), 0u);
}

// Random mixes of succeeding and failing writes against a plain model of the bounded
// result history.
TEST_F(QueueTest, HistoryMatchesModel) {
    Use(&backend);
    // The fixed seed repeats the same mix in each run, with about one write in five failing.
    std::mt19937 rng(1234);
    std::deque<AssetWriteResult> model;
    std::map<std::string, bool> failing;
    backend.failWhen = [&](const std::string& p) { return failing[p]; };
    for (int i = 0; i < 700; ++i) {
        std::string path = "f" + std::to_string(i);
        bool fail = rng() % 5 == 0;
        // Must be set before Enqueue, which runs the write at once and so calls failWhen during
        // the call.
        failing[path] = fail;
        uint64_t id = AssetWriteQueue::Enqueue(path, Bytes(path));
        ASSERT_NE(id, 0u);
        model.push_back({id, !fail});
        // The model forgets its oldest result just as the queue should. With 256 kept, 700 writes
        // leave f444 to f699, and whatever earlier tests put into the history has been pushed out
        // as well.
        if (model.size() > AssetWriteQueue::kHistoryLimit) model.pop_front();
    }
    const auto& history = AssetWriteQueue::Instance().History();
    ASSERT_EQ(history.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(history[i].id, model[i].id);
        EXPECT_EQ(history[i].ok, model[i].ok);
    }
    // Ids are consecutive, so this is the write dropped last. Its outcome is no longer known, and
    // it is reported as Expired whether it succeeded or failed.
    EXPECT_EQ(AssetWriteQueue::StatusOf(model.front().id - 1), AssetWriteStatus::Expired);
}

TEST_F(QueueTest, ThreeHundredWritesKeepTheLast256) {
    Use(&backend);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(AssetWriteQueue::Enqueue("w" + std::to_string(i), Bytes("x")));
    const auto& history = AssetWriteQueue::Instance().History();
    ASSERT_EQ(history.size(), 256u);
    // 300 writes less the 256 kept makes 44, so ids[0] to ids[43] are gone and ids[44] is the
    // oldest left.
    EXPECT_EQ(history.front().id, ids[44]);
    EXPECT_EQ(history.back().id, ids[299]);
    // The two checks stand on either side of that boundary, where an off-by-one would show.
    EXPECT_EQ(AssetWriteQueue::StatusOf(ids[43]), AssetWriteStatus::Expired);
    EXPECT_EQ(AssetWriteQueue::StatusOf(ids[44]), AssetWriteStatus::Succeeded);
    // An expired write still counts as accepted.
    EXPECT_TRUE(AssetWriteQueue::Submit("last", Bytes("y")));
}

TEST_F(QueueTest, WriteInProgressStaysInFlight) {
    Use(&backend);
    backend.holdInProgress = true;
    uint64_t first = AssetWriteQueue::Enqueue("slow", Bytes("1"));
    // InFlight gives the id of the write the backend is working on.
    EXPECT_EQ(AssetWriteQueue::Instance().InFlight(), first);
    EXPECT_EQ(AssetWriteQueue::StatusOf(first), AssetWriteStatus::InProgress);
    // The outcome is not known yet, so true only means accepted.
    EXPECT_TRUE(AssetWriteQueue::Submit("next", Bytes("2")));  // queued behind it
    // The count covers waiting writes and leaves out the one in flight: "next" is counted, "slow"
    // is not.
    EXPECT_EQ(AssetWriteQueue::Instance().PendingCount(), 1u);
    // Submit returns no id, so the test relies on ids being consecutive.
    EXPECT_EQ(AssetWriteQueue::StatusOf(first + 1), AssetWriteStatus::InProgress);
    EXPECT_EQ(backend.order.size(), 1u);  // no second write started
    AssetWriteQueue::Pump();
    EXPECT_EQ(backend.order.size(), 1u);
    // Without that rule Flush would loop forever on a backend that never finishes.
    EXPECT_FALSE(AssetWriteQueue::Flush());  // a step without progress ends it
    backend.holdInProgress = false;
    // A single Pump collects the result of "slow", starts "next" and collects that one too.
    AssetWriteQueue::Pump();
    EXPECT_EQ(AssetWriteQueue::Instance().InFlight(), 0u);
    EXPECT_EQ(AssetWriteQueue::Instance().PendingCount(), 0u);
    EXPECT_EQ(backend.order, (std::vector<std::string>{"slow", "next"}));
    EXPECT_EQ(AssetWriteQueue::StatusOf(first + 1), AssetWriteStatus::Succeeded);
    EXPECT_TRUE(AssetWriteQueue::Flush());
}

TEST_F(QueueTest, FlushWithoutBackendReportsPending) {
    Use(&backend);
    backend.holdInProgress = true;
    // With the backend held, "a" is in flight and "b" waits behind it when the backend is taken
    // away.
    AssetWriteQueue::Enqueue("a", Bytes("1"));
    AssetWriteQueue::Enqueue("b", Bytes("2"));
    Use(nullptr);
    EXPECT_FALSE(AssetWriteQueue::Flush());
    AssetWriteQueue::Pump();  // nothing without a backend
    // Still "b" alone. "a" was handed over earlier and is not counted as pending.
    EXPECT_EQ(AssetWriteQueue::Instance().PendingCount(), 1u);
    // It has to be the same object, since that is where the result of "a" is polled. The order
    // checked below shows that "a" is not begun a second time.
    Use(&backend);
    backend.holdInProgress = false;
    EXPECT_TRUE(AssetWriteQueue::Flush());
    EXPECT_EQ(backend.order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(QueueTest, ReentrantSubmitRunsAfterCurrentWrite) {
    Use(&backend);
    // Both start at the opposite of the expected value, so a hook that never ran would fail the
    // checks.
    bool innerAccepted = false, flushInside = true;
    size_t pendingInside = 0;
    backend.insideWrite = [&](const std::string& path) {
        // The hook also fires for "inner". Without this test that write would submit itself again
        // and overwrite the recorded values.
        if (path != "outer") return;
        innerAccepted = AssetWriteQueue::Submit("inner", Bytes("i"));
        // Called from within BeginWrite, Flush cannot wait for the write it is part of, so it
        // returns false at once and leaves "inner" queued.
        flushInside = AssetWriteQueue::Flush();
        pendingInside = AssetWriteQueue::Instance().PendingCount();
    };
    EXPECT_TRUE(AssetWriteQueue::Submit("outer", Bytes("o")));
    EXPECT_TRUE(innerAccepted);
    EXPECT_FALSE(flushInside);  // busy
    EXPECT_EQ(pendingInside, 1u);
    EXPECT_EQ(backend.order, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(AssetWriteQueue::Instance().PendingCount(), 0u);
    EXPECT_TRUE(AssetWriteQueue::Flush());
}

TEST_F(QueueTest, ReadsAndExistsGoToBackend) {
    Use(&backend);
    backend.files["there"] = Bytes("abc");
    std::vector<uint8_t> out = Bytes("junk");
    EXPECT_TRUE(AssetWriteQueue::ReadFile("there", out));
    EXPECT_EQ(out, Bytes("abc"));
    out = Bytes("junk");
    EXPECT_FALSE(AssetWriteQueue::ReadFile("missing", out));
    // MemoryBackend does not touch the buffer on a miss, so it is the queue that empties it.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(AssetWriteQueue::Exists("there"));
    EXPECT_FALSE(AssetWriteQueue::Exists("missing"));
}

TEST_F(QueueTest, InstallNeverReplacesABackend) {
    Use(&backend);
    FileSystemWriteBackend::Install();
    EXPECT_EQ(AssetWriteQueue::Backend(), &backend);
    Use(nullptr);
    // Install fills an empty slot only, so the backend must be removed first for it to have an
    // effect.
    FileSystemWriteBackend::Install();
    IAssetWriteBackend* fsBackend = AssetWriteQueue::Backend();
    ASSERT_NE(fsBackend, nullptr);
    EXPECT_STREQ(fsBackend->Name(), "filesystem");
    EXPECT_TRUE(fsBackend->IsAvailable());
    FileSystemWriteBackend::Install();
    EXPECT_EQ(AssetWriteQueue::Backend(), fsBackend);
}

TEST_F(QueueTest, BackendUninstallsItselfWhenDestroyed) {
    {
        FileSystemWriteBackend local;
        // The queue now points at a local. Its destructor has to take it out again, or the pointer
        // would dangle after the block.
        Use(&local);
        EXPECT_EQ(AssetWriteQueue::Backend(), &local);
    }
    EXPECT_EQ(AssetWriteQueue::Backend(), nullptr);
    {
        FileSystemWriteBackend other;
        // `other` is destroyed without being the installed backend. Its destructor may clear the
        // slot only when it finds itself there.
        Use(&backend);
    }
    EXPECT_EQ(AssetWriteQueue::Backend(), &backend);
}

// ---- the file-system backend, on real files ----

class FileBackendTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        // Install leaves an existing backend alone, so the slot is emptied first to be sure these
        // tests write real files.
        Use(nullptr);
        FileSystemWriteBackend::Install();
    }
};

TEST_F(FileBackendTest, SubmitCreatesFoldersAndWrites) {
    std::vector<uint8_t> bytes;
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) bytes.push_back(uint8_t(rng()));
    // Guarantees a zero byte early in the data, which would cut the file short if the bytes were
    // handled as a C string.
    bytes[10] = 0;
    EXPECT_TRUE(AssetWriteQueue::Submit("deep/er/folder/file.bin", bytes));
    EXPECT_TRUE(fs::is_regular_file("deep/er/folder/file.bin"));
    std::vector<uint8_t> back;
    EXPECT_TRUE(AssetWriteQueue::ReadFile("deep/er/folder/file.bin", back));
    EXPECT_EQ(back, bytes);
    // A shorter write truncates.
    EXPECT_TRUE(AssetWriteQueue::Submit("deep/er/folder/file.bin", Bytes("short")));
    EXPECT_EQ(HostTest::ReadWhole("deep/er/folder/file.bin"), "short");
    // An absolute path, and a path with the other separator.
    std::string abs = (Dir() / "abs" / "x.txt").string();
    EXPECT_TRUE(AssetWriteQueue::Submit(abs, Bytes("A")));
    EXPECT_EQ(HostTest::ReadWhole(abs), "A");
    EXPECT_TRUE(AssetWriteQueue::Submit("win\\style\\y.txt", Bytes("W")));
    // A backslash is an ordinary character in a Linux file name. Unless the path is converted,
    // this would make one oddly named file and no folders.
    EXPECT_EQ(HostTest::ReadWhole("win/style/y.txt"), "W");
}

TEST_F(FileBackendTest, EmptyBufferTruncatesToZero) {
    HostTest::WriteWhole("e.bin", "previous content");
    // An empty buffer is a write like any other: the 16 old bytes must go.
    EXPECT_TRUE(AssetWriteQueue::Submit("e.bin", {}));
    EXPECT_EQ(fs::file_size("e.bin"), 0u);
    EXPECT_TRUE(AssetWriteQueue::Submit("new/empty.bin", {}));
    EXPECT_TRUE(fs::exists("new/empty.bin"));
    EXPECT_EQ(fs::file_size("new/empty.bin"), 0u);
    std::vector<uint8_t> back = Bytes("x");
    // True with an empty buffer is what tells an empty file from a failed read.
    EXPECT_TRUE(AssetWriteQueue::ReadFile("new/empty.bin", back));
    EXPECT_TRUE(back.empty());
}

TEST_F(FileBackendTest, ParentIsARegularFile) {
    HostTest::WriteWhole("plain", "file");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(AssetWriteQueue::Submit("plain/child.mt", Bytes("x")));
    std::vector<std::string> errors = HostTest::LogMessages(::testing::internal::GetCapturedStderr(), "ERROR");
    ASSERT_EQ(errors.size(), 1u);
    // The parent path exists, so there is no folder to create and the failure only appears when
    // the file is opened.
    EXPECT_EQ(errors[0], "Error opening file for writing: plain/child.mt");
}

TEST_F(FileBackendTest, FoldersCannotBeCreated) {
    HostTest::WriteWhole("plain", "file");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(AssetWriteQueue::Submit("plain/sub/child.mt", Bytes("x")));
    std::vector<std::string> errors = HostTest::LogMessages(::testing::internal::GetCapturedStderr(), "ERROR");
    // Exactly one error: after the folder step has failed, no second message about opening the
    // file may follow.
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 tests for a prefix. The reason after it comes from the system, so the
    // next line only checks that there is one.
    EXPECT_EQ(errors[0].rfind("FileSystemWriteBackend: could not create directory 'plain/sub': ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("FileSystemWriteBackend: could not create directory 'plain/sub': ").size());
    // The next write goes through.
    EXPECT_TRUE(AssetWriteQueue::Submit("ok/child.mt", Bytes("x")));
}

// Engine test programs boot side by side and rewrite the same sidecars: a reader must see
// one whole version, and a link, a read-only file and the folder's other names survive.
TEST_F(FileBackendTest, AReplacedFileIsNeverSeenInPart) {
    constexpr size_t kSize = 256 * 1024;
    const std::vector<uint8_t> a(kSize, 'a'), b(kSize, 'b');
    // The file exists before the reader starts, so it has a whole version to find from the
    // beginning.
    ASSERT_TRUE(FileSystemWriteBackend::WriteFile("shared.mt", a));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        std::vector<uint8_t> back;
        while (!done.load()) {
            // A failed read is tried again and counts neither as a read nor as torn.
            if (!AssetWriteQueue::ReadFile("shared.mt", back)) continue;
            reads.fetch_add(1);
            // The size alone would not do: the start of one version followed by the end of the
            // other has the right length too.
            const bool whole = back.size() == kSize && (back == a || back == b);
            if (!whole) torn.fetch_add(1);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            // The writers run in opposite phase: at i = 0 writer 0 writes b and writer 1 writes a,
            // so the content keeps changing.
            for (int i = 0; i < 150; ++i) EXPECT_TRUE(FileSystemWriteBackend::WriteFile("shared.mt", (i + w) % 2 ? a : b));
        });
    for (std::thread& t : writers) t.join();
    // The reader gets its turn however the writers were scheduled.
    const int before = reads.load();
    while (reads.load() < before + 3) std::this_thread::yield();
    // Set only after at least three further reads, so a count of zero torn reads cannot come from
    // a reader that never ran. The reader loops until it sees this, so it must precede the join.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir())) names.push_back(e.path().filename().string());
    // No helper file that a replacement may use on the way can be left in the folder.
    EXPECT_EQ(names, std::vector<std::string>{"shared.mt"});

    // A read-only file is replaced and stays read-only; a link keeps pointing at its file,
    // which gets the bytes.
    HostTest::WriteWhole("locked.mt", "old");
    fs::permissions("locked.mt", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_TRUE(AssetWriteQueue::Submit("locked.mt", Bytes("new")));
    EXPECT_EQ(HostTest::ReadWhole("locked.mt"), "new");
    EXPECT_EQ(fs::status("locked.mt").permissions() & fs::perms::owner_write, fs::perms::none);
    fs::create_directories("real");
    HostTest::WriteWhole("real/target.mt", "old");
    fs::create_symlink("real/target.mt", "alias.mt");
    EXPECT_TRUE(AssetWriteQueue::Submit("alias.mt", Bytes("through")));
    // Replacing the link itself would turn alias.mt into a plain file and leave the target with
    // its old bytes.
    EXPECT_TRUE(fs::is_symlink("alias.mt"));
    EXPECT_EQ(HostTest::ReadWhole("real/target.mt"), "through");
}

TEST_F(FileBackendTest, DirectoriesExistButDoNotRead) {
    fs::create_directories("dir/inner");
    EXPECT_TRUE(AssetWriteQueue::Exists("dir"));
    EXPECT_TRUE(AssetWriteQueue::Exists("dir/inner"));
    EXPECT_FALSE(AssetWriteQueue::Exists("dir/none"));
    std::vector<uint8_t> out = Bytes("junk");
    // A folder counts as existing but has no bytes to give, so the read fails and empties the
    // buffer.
    EXPECT_FALSE(AssetWriteQueue::ReadFile("dir", out));
    EXPECT_TRUE(out.empty());
    fs::create_symlink("nowhere", "dangling");
    EXPECT_FALSE(AssetWriteQueue::Exists("dangling"));  // links are followed
    fs::create_symlink("dir", "link");
    EXPECT_TRUE(AssetWriteQueue::Exists("link"));
}

// Works on the text alone. Either separator ends the parent, a run of them is dropped whole
// ("a//b" gives "a"), the root keeps its slash ("/c.txt" gives "/"), and the separators inside the
// parent stay as written.
TEST(FileSystemWriteBackendPaths, ParentOf) {
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"a/b/c.txt", "a/b"}, {"c.txt", ""},      {"/c.txt", "/"},   {"a\\b\\c.mt", "a\\b"},
        {"a//b", "a"},        {"a/\\b", "a"},     {"/x/y", "/x"},    {"", ""},
        {"dir/", "dir"},      {"Assets/x", "Assets"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileSystemWriteBackend::ParentOf(c.path), c.parent) << c.path;
}

}  // namespace
