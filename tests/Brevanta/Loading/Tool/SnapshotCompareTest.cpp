// Snapshot equality: which changes leave the document the same and which make the whole
// snapshot differ.
#include <gtest/gtest.h>

#include <functional>

#include "Loading/Tool/PageFetch.h"

namespace Oskeldar::Brevanta::Tool {
namespace {

// Copies one byte per char up to the first null, so the 0x89 in "\x89PNG" stays one byte and the
// image gets four leading bytes.
std::vector<uint8_t> SnapshotCompareBytes(std::string_view s) { return {s.begin(), s.end()}; }

// The page that the cases below change. Its lists need at least one image, font and model and two
// sheets, since the changes index into them, and its content type and decoded length are set so
// that resetting them is a real change.
Snapshot SnapshotComparePage() {
    Snapshot s;
    s.documentUrl = "http://127.0.0.1:8080/page.html";
    s.documentBody = SnapshotCompareBytes("<link rel=stylesheet href=a.css><img src=i.png>");
    s.contentType = "text/html";
    s.decodedLength = 48;
    s.sheets = {{"http://127.0.0.1:8080/a.css", "http://127.0.0.1:8080/a.css", SnapshotCompareBytes("p{color:red}"), {}},
                {"http://127.0.0.1:8080/b.css", "http://127.0.0.1:8080/b2.css", SnapshotCompareBytes("b{}"), {}}};
    s.images = {{"http://127.0.0.1:8080/i.png", "img/1.png", SnapshotCompareBytes("\x89PNG")}};
    s.fonts = {{"http://127.0.0.1:8080/f.woff2", "fonts/f.woff2"}};
    s.models = {{"http://127.0.0.1:8080/m.glb", "models/m.glb", SnapshotCompareBytes("glTF"), 1000}};
    return s;
}

// The two snapshots are built by separate calls and share no buffers, so equality here means equal
// content, not the same object.
TEST(SnapshotCompare, EqualSnapshotsAndReorderedLists) {
    const Snapshot a = SnapshotComparePage();
    Snapshot b = SnapshotComparePage();
    EXPECT_TRUE(a.SameDocument(b));
    EXPECT_TRUE(a.SameAs(b));
    std::swap(b.sheets[0], b.sheets[1]);
    EXPECT_TRUE(a.SameAs(b)) << "entries are matched by URL, not by position";
}

TEST(SnapshotCompare, Changes) {
    struct Case {
        const char* name;
        std::function<void(Snapshot&)> change;
        // What SameDocument should answer after the change. SameAs has no column because it must
        // be false in each case: a changed sub-resource leaves the document the same but not the
        // whole snapshot.
        bool sameDocument;
    } cases[] = {
        {"one byte of a sheet", [](Snapshot& s) { s.sheets[1].body[0] ^= 1; }, true},
        {"final URL of a sheet", [](Snapshot& s) { s.sheets[1].finalUrl += "x"; }, true},
        {"an added image", [](Snapshot& s) { s.images.push_back({"http://127.0.0.1:8080/j.png", "img/2.png", {}}); }, true},
        {"leading bytes of an image", [](Snapshot& s) { s.images[0].leadingBytes.push_back(0); }, true},
        {"another file path of a model", [](Snapshot& s) { s.models[0].filePath = "models/n.glb"; }, true},
        {"model size", [](Snapshot& s) { s.models[0].size = 1001; }, true},
        {"model first bytes", [](Snapshot& s) { s.models[0].firstBytes[0] = 'G'; }, true},
        {"font file path", [](Snapshot& s) { s.fonts[0].filePath = "fonts/g.woff2"; }, true},
        {"font URL", [](Snapshot& s) { s.fonts[0].url += "?v=2"; }, true},
        {"image-list value", [](Snapshot& s) { s.laidOutAgain = 1; }, true},
        {"document URL", [](Snapshot& s) { s.documentUrl += "?"; }, false},
        {"document body", [](Snapshot& s) { s.documentBody.push_back(' '); }, false},
        {"content type absent", [](Snapshot& s) { s.contentType.reset(); }, false},
        {"partial body flag", [](Snapshot& s) { s.partialBody = 1; }, false},
        {"first row flag", [](Snapshot& s) { s.firstRowFlag = 1; }, false},
        {"decoded length", [](Snapshot& s) { s.decodedLength.reset(); }, false},
        {"encoded length", [](Snapshot& s) { s.encodedLength = 10; }, false},
    };
    const Snapshot base = SnapshotComparePage();
    for (const Case& c : cases) {
        // A new page for each case, so that changes don't add up and a failure points to the one
        // named.
        Snapshot s = SnapshotComparePage();
        c.change(s);
        EXPECT_EQ(base.SameDocument(s), c.sameDocument) << c.name;
        EXPECT_EQ(s.SameDocument(base), c.sameDocument) << c.name;
        // Asked from both sides because a one-sided walk could miss an addition: with "an added
        // image" the one image of base is still found in s, and the extra j.png shows up only when
        // starting from s.
        EXPECT_FALSE(base.SameAs(s)) << c.name;
        EXPECT_FALSE(s.SameAs(base)) << c.name;
    }
}

}  // namespace
}  // namespace Oskeldar::Brevanta::Tool
