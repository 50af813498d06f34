/*
 * Checks the reader of binary translation images. One image spelled out byte by byte fixes the
 * layout, and the test writer has to reproduce it, which ties the images of the other tests to
 * that layout. Those tests damage the writer's output in one place, or write strings that break a
 * rule, and compare the reader's exact message. A damaged image has to pass the checks made before
 * the one it aims at. The later tests call the index reader directly, watch the largest allocation
 * and read from disk.
 */
#include "Assets/QvLoc.h"
#include "Support/AllocationCounter.h"
#include "Support/EngineTestSupport.h"
#include "Support/QvLocWriter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Oskeldar::Quorvane;
using QvTest::QvLocSet32;
namespace F = QvTest::QvLocField;

namespace {

// The second text is empty on purpose. Edits further down use fixed offsets into this image, so
// changing a string here moves the bytes they aim at.
QvTest::QvLocSource Small() { return {"En", "en", {"k", "lm"}, {"v", ""}}; }

// Assembled by hand from the layout table: name "En" at 0, locale "en" at 4, key index
// (0, 1, 3) at 8, key blob "klm" at 20, text index (0, 1, 1) at 24, text blob "v" at 36;
// checksums worked out separately.
std::vector<uint8_t> HandImage() {
    std::vector<uint8_t> b{'Q', 'V', 'L', 'C'};
    // With the four magic bytes these fifteen words make a 64-byte header. Section offsets count
    // from its end, so key blob offset 20 is byte 84 of the file.
    for (uint32_t v : {1u, 2u, 0u, 2u, 4u, 2u, 8u, 20u, 3u, 24u, 36u, 1u, 0x67be3dd3u, 0xde785c71u, 0x866da867u})
        QvTest::QvLocPut32(b, v);
    // The length is passed because the padding zeros would otherwise end the string early.
    for (char c : std::string("En\0\0en\0\0", 8)) b.push_back(uint8_t(c));
    // An index holds one more offset than there are entries, and entry i runs from offset i up to
    // offset i + 1: "k" is [0, 1) and "lm" is [1, 3).
    for (uint32_t v : {0u, 1u, 3u}) QvTest::QvLocPut32(b, v);
    for (char c : std::string("klm\0", 4)) b.push_back(uint8_t(c));
    // Two equal offsets give the empty second text, so the blob is one byte long.
    for (uint32_t v : {0u, 1u, 1u}) QvTest::QvLocPut32(b, v);
    for (char c : std::string("v\0\0\0", 4)) b.push_back(uint8_t(c));
    return b;
}

bool ReadBytes(const std::vector<uint8_t>& bytes, QvLocImage& image, std::string& error) {
    return QvLoc::Read(bytes.data(), bytes.size(), image, error);
}

// The stored checksums made right again after an edit of the strings.
void Rehash(std::vector<uint8_t>& b, const QvTest::QvLocSource& s) {
    // The hashes come from s, not from the bytes in b, so s has to list the strings the edited
    // index now yields.
    QvLocSet32(b, F::kKeyHash, QvTest::QvLocFnv(s.keys));
    QvLocSet32(b, F::kTextHash, QvTest::QvLocFnv(s.texts));
}

// Writer and reader are both held against independent bytes, so a mistake shared by the two cannot
// hide.
TEST(QvLoc, WriterMatchesTheHandAssembledImage) {
    EXPECT_EQ(QvTest::WriteQvLoc(Small()), HandImage());
    QvLocImage image;
    std::string error;
    ASSERT_TRUE(ReadBytes(HandImage(), image, error)) << error;
    EXPECT_EQ(image.name, "En");
    EXPECT_EQ(image.locale, "en");
    EXPECT_EQ(image.keys, (std::vector<std::string>{"k", "lm"}));
    EXPECT_EQ(image.texts, (std::vector<std::string>{"v", ""}));
    EXPECT_EQ(image.keyHash, 0x67be3dd3u);
    EXPECT_EQ(image.identityHash, QvLoc::IdentityHash("En", "en"));
    EXPECT_EQ(QvLoc::ColumnHash({"k", "lm"}), 0x67be3dd3u);
    // No strings leave the 32-bit FNV starting value untouched.
    EXPECT_EQ(QvLoc::ColumnHash({}), 0x811C9DC5u);
}

TEST(QvLoc, ValidImages) {
    const QvTest::QvLocSource empty{"English", "en", {}, {}};
    std::vector<uint8_t> b = QvTest::WriteQvLoc(empty);
    QvLocImage image;
    std::string error;
    ASSERT_TRUE(ReadBytes(b, image, error)) << error;
    EXPECT_EQ(image.keyHash, 0x811C9DC5u);
    EXPECT_EQ(image.textHash, 0x811C9DC5u);
    // A 5-byte name puts the locale code at header-relative offset 8.
    const std::vector<uint8_t> five = QvTest::WriteQvLoc({"Hello", "en", {}, {}});
    // One byte is enough: the low byte of the stored word comes first and the offset is below 256.
    EXPECT_EQ(five[F::kLocaleOffset], 8);
    EXPECT_EQ(std::string(five.begin() + 64 + 8, five.begin() + 64 + 10), "en");
    EXPECT_TRUE(ReadBytes(five, image, error)) << error;
    b.insert(b.end(), {1, 2, 3, 4, 5});  // bytes past the last section do not matter
    EXPECT_TRUE(ReadBytes(b, image, error)) << error;
    // UTF-8 passes through; a key index whose first offset is 3 leaves 3 bytes to no key.
    QvTest::QvLocSource gap{"Deutsch", "de", {"abc", "abd"}, {"\xC3\xA4", "x"}};
    // The key blob "___abcabd" with the index starting at 3.
    QvTest::QvLocSource padded = gap;
    // Written normally the index is (0, 6, 9). Moving its first offset to 3 makes the first key
    // "abc" and leaves "___" to nobody; the second key stays at 6 to 9.
    padded.keys = {"___abc", "abd"};
    std::vector<uint8_t> g = QvTest::WriteQvLoc(padded);
    const uint32_t idx = 64 + 12;  // "Deutsch" 7 -> locale at 8, "de" -> index at 12
    QvLocSet32(g, idx, 3);
    // The stored key hash still covers "___abc", so without this step the image would be refused
    // for its hash.
    Rehash(g, gap);
    ASSERT_TRUE(ReadBytes(g, image, error)) << error;
    EXPECT_EQ(image.keys, gap.keys);
    EXPECT_EQ(image.texts[0], "\xC3\xA4");
}

TEST(QvLoc, EveryMessageOfTheReader) {
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // The source is written out, edit then changes the bytes, and message is the full text
    // expected. Without an edit the source strings are themselves what the reader must refuse.
    struct Case {
        const char* what;
        QvTest::QvLocSource source;
        Edit edit;
        std::string message;
    };
    const std::string layout =
        "section offsets disagree with the tightly-packed expected layout (the file was hand-edited or written by another writer)";
    // Small() is 104 bytes: key index at 64 + 8, key blob at 64 + 20, text index at 64 + 24, text
    // blob at 64 + 36. Setting the middle key offset at 64 + 12 to 4 overruns the 3-byte blob; (2,
    // 0, 3) falls at entry 1; (0, 1, 2) ends short of 3. Six bytes hold only part of the version,
    // which is reported as 0. In the key hash row "j" still sorts before "lm", so the order holds
    // and only the hash is wrong.
    const Case cases[] = {
        {"magic", Small(), [](auto& b) { b[0] = 'X'; }, "bad magic (not a QVLOC image)"},
        {"three bytes", Small(), [](auto& b) { b.resize(3); }, "bad magic (not a QVLOC image)"},
        {"six bytes", Small(), [](auto& b) { b.resize(6); }, "version 0 != expected 1"},
        {"version 2", Small(), [](auto& b) { QvLocSet32(b, F::kVersion, 2); }, "version 2 != expected 1"},
        {"header cut", Small(), [](auto& b) { b.resize(40); }, "truncated header"},
        {"entry cap", Small(), [](auto& b) { QvLocSet32(b, F::kEntryCount, 1048577); }, "entryCount 1048577 over the 1048576 cap"},
        {"name cap", Small(), [](auto& b) { QvLocSet32(b, F::kNameLength, 65); }, "language name length over the cap"},
        {"locale 0", Small(), [](auto& b) { QvLocSet32(b, F::kLocaleLength, 0); }, "locale code length 0 outside 1..32"},
        {"locale 33", Small(), [](auto& b) { QvLocSet32(b, F::kLocaleLength, 33); }, "locale code length 33 outside 1..32"},
        {"key blob cap", Small(), [](auto& b) { QvLocSet32(b, F::kKeyBlobSize, 67108865); },
         "a string column declares more than the 67108864 byte cap"},
        {"text blob cap", Small(), [](auto& b) { QvLocSet32(b, F::kTextBlobSize, 67108865); },
         "a string column declares more than the 67108864 byte cap"},
        {"locale offset 5", {"Hello", "en", {"k"}, {"v"}}, [](auto& b) { QvLocSet32(b, F::kLocaleOffset, 5); }, layout},
        {"key blob offset", Small(), [](auto& b) { QvLocSet32(b, F::kKeyBlobOffset, 24); }, layout},
        {"text index offset", Small(), [](auto& b) { QvLocSet32(b, F::kTextIndexOffset, 28); }, layout},
        {"one byte missing", Small(), [](auto& b) { b.pop_back(); }, "truncated image (header declares 104 bytes, file has 103)"},
        {"identity", Small(), [](auto& b) { b[64] = 'e'; }, "language identity hash disagrees with the stored name/locale"},
        {"key offset past blob", Small(), [](auto& b) { QvLocSet32(b, 64 + 12, 4); }, "key offset 4 reaches past the 3-byte blob"},
        {"key index down", Small(), [](auto& b) { QvLocSet32(b, 64 + 12, 0); QvLocSet32(b, 64 + 8, 2); },
         "key index is not ascending at entry 1"},
        {"key index end", Small(), [](auto& b) { QvLocSet32(b, 64 + 16, 2); }, "key index ends at 2, not the declared 3"},
        {"text offset past blob", Small(), [](auto& b) { QvLocSet32(b, 64 + 28, 2); },
         "translation offset 2 reaches past the 1-byte blob"},
        {"long translation", {"En", "en", {"k"}, {std::string(65537, 't')}}, nullptr,
         "translation entry 0 is 65537 bytes, over the 65536 cap"},
        {"long key", {"En", "en", {std::string(257, 'k')}, {"v"}}, nullptr, "key entry 0 is 257 bytes, over the 256 cap"},
        {"equal keys", {"En", "en", {"a", "a"}, {"1", "2"}}, nullptr, "keys are not strictly ascending at entry 1"},
        {"falling keys", {"En", "en", {"b", "a"}, {"1", "2"}}, nullptr, "keys are not strictly ascending at entry 1"},
        {"comma key", {"En", "en", {"b,c"}, {"1"}}, nullptr, "key at entry 0 is not well formed"},
        {"quote key", {"En", "en", {"a", "b\"c"}, {"1", "2"}}, nullptr, "key at entry 1 is not well formed"},
        {"control key", {"En", "en", {"a\x7f"}, {"1"}}, nullptr, "key at entry 0 is not well formed"},
        {"empty key", {"En", "en", {""}, {"1"}}, nullptr, "key at entry 0 is not well formed"},
        {"key hash", Small(), [](auto& b) { b[64 + 20] = 'j'; }, "key column hash disagrees with the stored keys"},
        {"text hash", Small(), [](auto& b) { b[64 + 36] = 'w'; }, "translation column hash disagrees with the stored text"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = QvTest::WriteQvLoc(c.source);
        // A nullptr edit makes an empty std::function, and calling one throws.
        if (c.edit) c.edit(b);
        QvLocImage image;
        std::string error;
        EXPECT_FALSE(ReadBytes(b, image, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
    QvLocImage image;
    std::string error;
    // The length is not zero, so the pointer itself has to be checked before a byte is read.
    EXPECT_FALSE(QvLoc::Read(nullptr, 10, image, error));
    EXPECT_EQ(error, "null buffer");
    // A byte above 0x7F is allowed in a key.
    EXPECT_TRUE(ReadBytes(QvTest::WriteQvLoc({"En", "en", {"\xC3\xA9"}, {"1"}}), image, error)) << error;
}

TEST(QvLoc, IndexReaderBoundsEveryRead) {
    std::vector<uint8_t> b;
    // One entry: offsets 0 and 2 take 8 bytes, and the blob starts right behind them.
    for (uint32_t v : {0u, 2u}) QvTest::QvLocPut32(b, v);
    b.push_back('a');
    std::vector<std::string> out;
    std::string error;
    // Six bytes cut the second offset in half.
    EXPECT_FALSE(QvLoc::ReadIndex(b.data(), 6, 0, "key", 1, 2, 256, out, error));
    EXPECT_EQ(error, "truncated key index");
    // Nine bytes hold the index but only one of the two blob bytes; the tenth, added next,
    // completes it.
    EXPECT_FALSE(QvLoc::ReadIndex(b.data(), b.size(), 0, "key", 1, 2, 256, out, error));
    EXPECT_EQ(error, "truncated key blob");
    b.push_back('b');
    ASSERT_TRUE(QvLoc::ReadIndex(b.data(), b.size(), 0, "key", 1, 2, 256, out, error)) << error;
    EXPECT_EQ(out, (std::vector<std::string>{"ab"}));
}

// A huge declared count on a tiny file is refused before anything the size of it is made.
TEST(QvLoc, CapsAreCheckedBeforeAnyAllocation) {
    std::vector<uint8_t> b = QvTest::WriteQvLoc(Small());
    b.resize(100);
    QvLocSet32(b, F::kEntryCount, 1048577);
    QvLocImage image;
    std::string error;
    // Reset after the image is built, so the writer's own allocations are not measured.
    QvTest::ResetLargestAllocation();
    EXPECT_FALSE(ReadBytes(b, image, error));
    EXPECT_LE(QvTest::LargestAllocation(), 64u * 1024u);
    EXPECT_EQ(error, "entryCount 1048577 over the 1048576 cap");
    // A consistent image that declares a million entries but holds only the header.
    std::vector<uint8_t> big = QvTest::WriteQvLoc({"En", "en", {}, {}});
    QvLocSet32(big, F::kEntryCount, 1048576);
    // 1048576 entries need 1048577 offsets of 4 bytes, behind the 8 bytes of name and locale. With
    // empty blobs the text index starts where the key blob does, and the text blob 4194308 bytes
    // later. The offsets then agree with the layout, and only the real file length shows that the
    // data is absent.
    QvLocSet32(big, F::kKeyBlobOffset, 8 + 4 * 1048577);
    QvLocSet32(big, F::kTextIndexOffset, 8 + 4 * 1048577);
    QvLocSet32(big, F::kTextBlobOffset, 8 + 8 * 1048577);
    QvTest::ResetLargestAllocation();
    EXPECT_FALSE(ReadBytes(big, image, error));
    EXPECT_LE(QvTest::LargestAllocation(), 64u * 1024u);
    EXPECT_EQ(error.rfind("truncated image (header declares ", 0), 0u) << error;
}

class QvLocFile : public QvTest::TempDirTest {};

TEST_F(QvLocFile, FileMessages) {
    QvLocImage image;
    std::string error;
    EXPECT_FALSE(QvLoc::ReadFile("none.qvloc", image, error));
    EXPECT_EQ(error, "cannot open none.qvloc");
    // A folder exists under the name but is no readable file; it has to give the same message as a
    // missing one.
    std::filesystem::create_directory("folder.qvloc");
    EXPECT_FALSE(QvLoc::ReadFile("folder.qvloc", image, error));
    EXPECT_EQ(error, "cannot open folder.qvloc");
    QvTest::WriteWhole("empty.qvloc", "");
    EXPECT_FALSE(QvLoc::ReadFile("empty.qvloc", image, error));
    EXPECT_EQ(error, "empty file empty.qvloc");
    const std::vector<uint8_t> bytes = HandImage();
    // Building the string from iterators keeps the zero bytes of the image.
    QvTest::WriteWhole("en.qvloc", std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(QvLoc::ReadFile("en.qvloc", image, error)) << error;
    EXPECT_EQ(image.texts[0], "v");
}

}  // namespace
