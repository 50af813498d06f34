// File helpers: path joining limits, mapping, reading into a buffer, folders, invalid
// UTF-8 paths, enumeration and the replacing move.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Net/Cache/Files.h"
#include "TempFolder.h"

namespace Oskeldar::Brevanta::Fetch {
namespace {

using Core::Error;
using Testing::ReadBytes;
using Testing::TempFolder;
using Testing::WriteBytes;
namespace fs = std::filesystem;

// Copies the characters into an owning vector, so the result stays valid after the argument is
// gone.
std::vector<uint8_t> Span(std::string_view s) { return {s.begin(), s.end()}; }

// The longest accepted result is 1023 characters: 1000 + separator + 22 fits, while a 23-character
// name makes 1024 and fails. A separator is added only after a non-empty folder that doesn't end
// in one, so 1023 characters with an empty name fail but 1022 plus "/" pass. An embedded NUL is
// refused with the same error as excess length; those strings are built with explicit sizes
// because a plain literal would stop at the NUL.
TEST(JoinPath, Cases) {
    struct Case {
        std::string folder, name;
        Error error;  // NoError: success
        std::string want;
    } cases[] = {
        {"C:\\cache\\", "index", Error::NoError, "C:\\cache\\index"},
        {"/tmp/cache/", "index", Error::NoError, "/tmp/cache/index"},
        {"/tmp/cache", "index", Error::NoError, "/tmp/cache/index"},
        {"", "index", Error::NoError, "index"},
        {"/tmp/cache", "", Error::NoError, "/tmp/cache/"},
        {std::string(1000, 'a'), std::string(22, 'b'), Error::NoError, std::string(1000, 'a') + "/" + std::string(22, 'b')},
        {std::string(1000, 'a'), std::string(23, 'b'), Error::LengthOverBudget, ""},
        {std::string(1023, 'a'), "", Error::LengthOverBudget, ""},
        {std::string(1022, 'a') + "/", "", Error::NoError, std::string(1022, 'a') + "/"},
        {std::string("a\0b", 3), "x", Error::LengthOverBudget, ""},
        {"a", std::string("x\0", 2), Error::LengthOverBudget, ""},
    };
    for (const Case& c : cases) {
        auto r = JoinPath(c.folder, c.name);
        if (c.error != Error::NoError) {
            ASSERT_FALSE(r.has_value()) << c.folder.size() << "+" << c.name.size();
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        // ASSERT, not EXPECT: the lines below dereference r, so the test must stop here if it is
        // empty.
        ASSERT_TRUE(r.has_value()) << c.folder.size() << "+" << c.name.size();
        EXPECT_EQ(r->View(), c.want);
        EXPECT_EQ(r->length, c.want.size());
        // Checks the whole rest of the buffer, not just the terminator at text[length], so no
        // stray bytes may follow the path.
        EXPECT_TRUE(std::all_of(r->text + r->length, r->text + kFixedPathBytes, [](char ch) { return ch == 0; }));
    }
}

TEST(Files, MapReadSizeWrite) {
    TempFolder t;
    ASSERT_FALSE(t.Path().empty());
    WriteBytes(t / "empty", {});
    // An empty file is a success with a null pointer and size 0, distinct from the error a folder
    // gives below. Callers must therefore test has_value(), not data().
    auto empty = MapFile(t / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->data(), nullptr);
    EXPECT_EQ(empty->size(), 0u);

    ASSERT_TRUE(WriteWholeFile(t / "ten", Span("0123456789")).IsOk());
    EXPECT_EQ(ReadBytes(t / "ten"), Span("0123456789"));
    uint8_t nine[9], ten[10], more[64];
    // Ten bytes don't fit in nine, and the call fails instead of returning a partial read. A
    // buffer of exactly ten is enough, and with a larger one the returned count tells how much of
    // it is filled.
    auto small = ReadFileInto(t / "ten", nine);
    ASSERT_FALSE(small.has_value());
    EXPECT_EQ(small.error(), Error::BufferTooSmall);
    auto fits = ReadFileInto(t / "ten", ten);
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(*fits, 10u);
    EXPECT_EQ(std::vector<uint8_t>(ten, ten + 10), Span("0123456789"));
    auto roomy = ReadFileInto(t / "ten", more);
    ASSERT_TRUE(roomy.has_value());
    EXPECT_EQ(*roomy, 10u);
    EXPECT_EQ(*FileSize(t / "ten"), 10u);
    EXPECT_EQ(*QueryFileSize(t / "ten"), 10u);
    auto view = MapFile(t / "ten");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(std::vector<uint8_t>(view->data(), view->data() + view->size()), Span("0123456789"));
    // Moving hands over the mapping: the source's data() turns null and the new object carries the
    // size.
    MappedFile moved = std::move(*view);
    EXPECT_EQ(view->data(), nullptr);
    EXPECT_EQ(moved.size(), 10u);

    // Truncation: a shorter rewrite leaves nothing of the old bytes.
    ASSERT_TRUE(WriteWholeFile(t / "ten", Span("ab")).IsOk());
    EXPECT_EQ(ReadBytes(t / "ten"), Span("ab"));

    fs::create_directory(t / "sub");
    // A folder and a missing path give the same error from both size functions, so callers can't
    // tell the two apart by it.
    for (auto r : {FileSize(t / "sub"), QueryFileSize(t / "sub"), FileSize(t / "missing"), QueryFileSize(t / "missing")}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), Error::FileFailed);
    }
    EXPECT_EQ(MapFile(t / "sub").error(), Error::FileFailed);
    EXPECT_EQ(ReadFileInto(t / "missing", more).error(), Error::FileFailed);
    // The parent folder "nope" doesn't exist, and writing doesn't create it.
    EXPECT_EQ(WriteWholeFile(t / "nope/file", Span("x")), Core::Status::Fail(Error::FileFailed));
    // True means a file was really removed, so repeating the call on the same path gives false.
    EXPECT_TRUE(RemoveFile(t / "ten"));
    EXPECT_FALSE(RemoveFile(t / "ten"));
    EXPECT_FALSE(RemoveFile(t / "sub"));  // a folder is no file
}

// MakeDirectory succeeds if the folder is already there, but creates one level only: with
// "missing" absent, "missing/c" fails and leaves no "missing" behind. A file already holding the
// name is a failure too.
TEST(Files, Folders) {
    TempFolder t;
    EXPECT_TRUE(MakeDirectory(t / "c").IsOk());
    EXPECT_TRUE(fs::is_directory(t / "c"));
    EXPECT_TRUE(MakeDirectory(t / "c").IsOk());
    EXPECT_EQ(MakeDirectory(t / "missing/c"), Core::Status::Fail(Error::FileFailed));
    EXPECT_FALSE(fs::exists(t / "missing"));
    WriteBytes(t / "file", {1});
    EXPECT_EQ(MakeDirectory(t / "file"), Core::Status::Fail(Error::FileFailed));
}

TEST(Files, InvalidUtf8TouchesNothing) {
    TempFolder t;
    WriteBytes(t / "ok", {1, 2, 3});
    // Four ways to break UTF-8: a lead byte with no continuation, bytes that never occur in it, an
    // encoded surrogate (U+D800) and an overlong form of "/".
    const std::string bad[] = {t / "\xC3", t / "\xFF\xFE", t / "\xED\xA0\x80", t / "\xC0\xAF"};
    uint8_t buffer[16];
    for (const std::string& p : bad) {
        EXPECT_EQ(MakeDirectory(p), Core::Status::Fail(Error::FileFailed));
        EXPECT_EQ(WriteWholeFile(p, Span("x")), Core::Status::Fail(Error::FileFailed));
        EXPECT_FALSE(RemoveFile(p));
        EXPECT_EQ(FileSize(p).error(), Error::FileFailed);
        EXPECT_EQ(QueryFileSize(p).error(), Error::FileFailed);
        EXPECT_EQ(MapFile(p).error(), Error::FileFailed);
        EXPECT_EQ(ReadFileInto(p, buffer).error(), Error::FileFailed);
        // The bad path is tried as source and as target, since either one must stop the move.
        EXPECT_EQ(ReplaceFile(t / "ok", p), Core::Status::Fail(Error::FileFailed));
        EXPECT_EQ(ReplaceFile(p, t / "ok"), Core::Status::Fail(Error::FileFailed));
        int calls = 0;
        // EnumerateFiles has no result to check, so the callback counts its calls through the
        // context pointer; zero shows that nothing was listed.
        EnumerateFiles(p, [](void* c, std::string_view) { ++*static_cast<int*>(c); }, &calls);
        EXPECT_EQ(calls, 0);
    }
    // Nothing was created, and "ok" is still where it was.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ok"});
    // Valid multi-byte names work.
    EXPECT_TRUE(WriteWholeFile(t / "caf\xC3\xA9", Span("x")).IsOk());
    EXPECT_EQ(*FileSize(t / "caf\xC3\xA9"), 1u);
}

// The entry's type decides, not its name: the folder "e2.h" is left out although it looks like a
// file. The callback gets bare names without the folder path, and a missing folder simply produces
// no calls.
TEST(Files, EnumerateSkipsFolders) {
    TempFolder t;
    WriteBytes(t / "a", {});
    WriteBytes(t / "e1f.b", {1});
    fs::create_directory(t / "folder");
    fs::create_directory(t / "e2.h");
    std::vector<std::string> names;
    EnumerateFiles(t.Path(), [](void* c, std::string_view n) { static_cast<std::vector<std::string>*>(c)->emplace_back(n); },
                   &names);
    // Sorted so that the check doesn't depend on the order in which the file system lists entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "e1f.b"}));
    names.clear();
    EnumerateFiles(t / "missing", [](void* c, std::string_view n) { static_cast<std::vector<std::string>*>(c)->emplace_back(n); },
                   &names);
    EXPECT_TRUE(names.empty());
}

// The view is mapped before the move, so it must go on showing the old bytes while a fresh read of
// the same path gets the new ones. New content is written to a second file and moved over the
// first; writing to "index" directly would not exercise this.
TEST(Files, ReplaceKeepsAnOpenViewIntact) {
    TempFolder t;
    ASSERT_TRUE(WriteWholeFile(t / "index", Span("old bytes")).IsOk());
    auto view = MapFile(t / "index");
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(WriteWholeFile(t / "index.tmp", Span("new bytes, longer")).IsOk());
    ASSERT_TRUE(ReplaceFile(t / "index.tmp", t / "index").IsOk());
    EXPECT_EQ(std::vector<uint8_t>(view->data(), view->data() + view->size()), Span("old bytes"));
    EXPECT_EQ(ReadBytes(t / "index"), Span("new bytes, longer"));
    EXPECT_FALSE(fs::exists(t / "index.tmp"));
    // The first move consumed the source, so a second one has nothing to move and fails.
    EXPECT_EQ(ReplaceFile(t / "index.tmp", t / "index"), Core::Status::Fail(Error::FileFailed));
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Fetch

namespace Oskeldar::Brevanta::Fetch {
namespace {

TEST(Files, PrefixAndCappedReads) {
    Testing::TempFolder dir;
    const std::string file = dir / "f.bin";
    std::vector<uint8_t> bytes(5000);
    // Neighbouring bytes differ and the pattern repeats only after 256 (byte 37 is 259 mod 256 =
    // 3), so a read from a slightly wrong offset would show up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    Testing::WriteBytes(file, bytes);
    fs::create_directory(dir / "sub");
    struct Case {
        uint64_t n;
        size_t want;
    } prefixes[] = {{8, 8}, {0, 0}, {5000, 5000}, {1u << 20, 5000}};
    // n is an upper limit on the bytes returned, while file_size is the full 5000 each time.
    // Asking for 0 still succeeds with no bytes, and asking for 1048576 returns the 5000 there
    // are.
    for (const Case& c : prefixes) {
        std::optional<FilePrefix> p = ReadFilePrefix(file, c.n);
        ASSERT_TRUE(p.has_value()) << c.n;
        EXPECT_EQ(p->file_size, 5000u);
        EXPECT_EQ(p->bytes, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.want))) << c.n;
    }
    EXPECT_FALSE(ReadFilePrefix(dir / "missing", 8).has_value());
    EXPECT_FALSE(ReadFilePrefix(dir / "sub", 8).has_value());
    EXPECT_FALSE(ReadFilePrefix(std::string("bad\xff", 4), 8).has_value());
    // Unlike the prefix read, this one is all or nothing: a limit equal to the size passes, and
    // one byte less gives no value instead of the first 4999 bytes.
    EXPECT_EQ(ReadFileWithin(file, 5000), bytes);
    EXPECT_FALSE(ReadFileWithin(file, 4999).has_value());
    EXPECT_FALSE(ReadFileWithin(dir / "missing", 1 << 20).has_value());
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Fetch
