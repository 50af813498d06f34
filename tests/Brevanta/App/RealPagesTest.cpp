// Screenshot runs of real documentation pages no one in the project wrote (Debian's
// postgresql-doc-15, nodejs-doc, git-doc, debian-reference-ja, docbook-xsl-doc-html,
// db5.3-doc (these two in ISO-8859-1 and windows-1252), libstdc++-12-doc, diffutils-doc,
// gnu-standards, rust-doc, python-django-doc and sphinx-doc HTML trees, and nine
// translations of the debian-handbook), served on
// loopback by nginx: every page settles, the run ends in time with its picture written, a
// settled window draws nothing more, and the trees' fidelity pages are scored against
// Chromium's rendering by the page fidelity measure. Beside them, a page of many scripts
// draws the same picture twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "BrowserProgramFixture.h"
#include "PageFidelity.h"
#include "Shell/Chrome/ChromeModel.h"
#include "Support/ChromiumReference.h"
#include "Support/LoopbackPeers.h"
#include "Support/PngRead.h"

namespace {

using namespace BrowserProgramTest;
namespace fs = std::filesystem;

constexpr const char* kDocRoot = "/usr/share/doc";

// Five pages of each tree, drawn by the browser and by Chromium at the same size. Each
// page's score is printed (the README's fidelity table); the floor is the mean measured
// over the three trees (49.7 % with DejaVu as the generic faces, 45.9 % with Noto) less a
// margin, since a loaded machine may leave a late image or font unpainted, and each
// tree's mean is held to it or to the tree's own floor.
constexpr double kMeanMatchedFloor = 0.40;
constexpr double kMeanExtraCeiling = 0.65;

// Pages of each tree with style sheets, long tables, code blocks, inline SVG and images,
// and five of each scored against Chromium; the mean matched share of the five is held to
// the tree's floor.
struct DocTree {
    const char* name;
    std::vector<const char*> pages, fidelity;
    double matchedFloor = kMeanMatchedFloor;  // the tree's mean matched ink, at least
};

void PrintTo(const DocTree& tree, std::ostream* os) { *os << tree.name; }

// The same three pages of one translation of Debian's handbook (the contents, the preface
// and apt-get), each page settling and scored.
DocTree Handbook(const char* language, double matchedFloor) {
    static std::deque<std::string> held;  // the names and paths the tree points into
    std::string name = std::string("handbook_") + language;
    std::replace(name.begin(), name.end(), '-', '_');
    DocTree tree{held.emplace_back(std::move(name)).c_str(), {}, {}, matchedFloor};
    for (const char* page : {"index.html", "preface.html", "sect.apt-get.html"})
        tree.fidelity.push_back(held.emplace_back(std::string("debian-handbook/html/") + language + "/" + page).c_str());
    tree.pages = tree.fidelity;
    return tree;
}

const DocTree kTrees[] = {
    // DocBook's XHTML 1.0 Transitional pages in limited-quirks mode: 96.2 % matched (70.3 %
    // while option terms of code spans took the block's strut, synopses stood 4ex in at half
    // an em for want of the monospace face's x height, and table borders without a colour
    // were drawn in light greys; 49.9 % on sql-select and 55.9 % on app-psql).
    {"postgresql",
     {"postgresql-doc-15/html/index.html", "postgresql-doc-15/html/sql-select.html",
      "postgresql-doc-15/html/app-psql.html", "postgresql-doc-15/html/datatype-numeric.html",
      "postgresql-doc-15/html/functions-string.html", "postgresql-doc-15/html/progress-reporting.html",
      "postgresql-doc-15/html/runtime-config-wal.html"},
     {"postgresql-doc-15/html/index.html", "postgresql-doc-15/html/sql-select.html",
      "postgresql-doc-15/html/app-psql.html", "postgresql-doc-15/html/datatype-numeric.html",
      "postgresql-doc-15/html/functions-string.html"},
     0.93},
    {"nodejs",
     {"nodejs/api/index.html", "nodejs/api/fs.html", "nodejs/api/dgram.html", "nodejs/api/assert.html",
      "nodejs/api/util.html", "nodejs/api/zlib.html", "nodejs/api/worker_threads.html"},
     {"nodejs/api/index.html", "nodejs/api/fs.html", "nodejs/api/dgram.html", "nodejs/api/assert.html",
      "nodejs/api/util.html"}},
    {"git",
     {"git-doc/git-commit.html", "git-doc/user-manual.html", "git-doc/git-rebase.html", "git-doc/gitglossary.html",
      "git-doc/MyFirstContribution.html", "git-doc/git-log.html"},
     {"git-doc/git-commit.html", "git-doc/user-manual.html", "git-doc/git-rebase.html", "git-doc/gitglossary.html",
      "git-doc/git-log.html"}},
    // Japanese prose without spaces between words, in paragraphs that wrap between characters:
    // 93.9 % matched, 8.2 % extra (72.9 % and 43.6 % when lines broke at spaces only, 78.4 %
    // while headings were drawn regular for want of a bold face).
    {"debian_reference_ja",
     {"debian-reference-ja/docs/index.ja.html", "debian-reference-ja/docs/pr01.ja.html",
      "debian-reference-ja/docs/ch01.ja.html", "debian-reference-ja/docs/ch02.ja.html",
      "debian-reference-ja/docs/ch03.ja.html"},
     {"debian-reference-ja/docs/index.ja.html", "debian-reference-ja/docs/pr01.ja.html",
      "debian-reference-ja/docs/ch01.ja.html", "debian-reference-ja/docs/ch02.ja.html",
      "debian-reference-ja/docs/ch03.ja.html"},
     0.90},
    {"docbook",
     {"docbook-xsl-doc-html/doc/index.html", "docbook-xsl-doc-html/doc/html/index.html",
      "docbook-xsl-doc-html/doc/html/chunker.output.encoding.html", "docbook-xsl-doc-html/doc/pi/index.html",
      "docbook-xsl-doc-html/doc/slides/index.html"},
     {"docbook-xsl-doc-html/doc/index.html", "docbook-xsl-doc-html/doc/html/index.html",
      "docbook-xsl-doc-html/doc/html/chunker.output.encoding.html", "docbook-xsl-doc-html/doc/pi/index.html",
      "docbook-xsl-doc-html/doc/slides/index.html"},
     0.90},
    // Its index is an HTML 4.0 Transitional page in quirks mode (96.9 % matched once its
    // first heading drops its top margin there too); the tree's mean is 83.4 %.
    {"db5",
     {"db5.3-doc/index.html", "db5.3-doc/api_reference/C/dbopen.html", "db5.3-doc/gsg/C/CoreDbUsage.html",
      "db5.3-doc/programmer_reference/am_conf.html", "db5.3-doc/gsg_txn/C/index.html"},
     {"db5.3-doc/index.html", "db5.3-doc/api_reference/C/dbopen.html", "db5.3-doc/gsg/C/CoreDbUsage.html",
      "db5.3-doc/programmer_reference/am_conf.html", "db5.3-doc/gsg_txn/C/index.html"},
     0.80},
    // Doxygen's XHTML 1.0 Transitional pages and DocBook's manual pages of libstdc++: 94.0 %
    // matched. Its source index is an HTML 4.0 Transitional page in quirks mode (97.0 %; 5.8 %
    // while its first heading kept the top margin quirks mode takes away).
    {"libstdcxx",
     {"gcc-12-base/libstdc++/index.html", "gcc-12-base/libstdc++/user/index.html",
      "gcc-12-base/libstdc++/user/a01400.html", "gcc-12-base/libstdc++/user/a01400_source.html",
      "gcc-12-base/libstdc++/manual/status.html"},
     {"gcc-12-base/libstdc++/index.html", "gcc-12-base/libstdc++/user/index.html",
      "gcc-12-base/libstdc++/user/a01400.html", "gcc-12-base/libstdc++/user/a01400_source.html",
      "gcc-12-base/libstdc++/manual/status.html"},
     0.90},
    // Texinfo's HTML 4.01 Transitional pages; Shortcomings.html is a renamed node's stub whose
    // refresh leads on to its section of Projects.html. 95.5 % matched (94.6 % while the
    // option terms of Invoking-diff took the block's strut).
    {"diffutils",
     {"diffutils/index.html", "diffutils/Overview.html", "diffutils/Invoking-diff.html",
      "diffutils/Shortcomings.html", "diffutils/Comparison.html"},
     {"diffutils/index.html", "diffutils/Overview.html", "diffutils/Invoking-diff.html",
      "diffutils/Projects.html", "diffutils/Comparison.html"},
     0.92},
    // The two texinfo manuals, of one page each: 96.9 % matched.
    {"gnu_standards",
     {"gnu-standards/standards.html", "gnu-standards/maintain.html"},
     {"gnu-standards/standards.html", "gnu-standards/maintain.html"},
     0.92},
    // Debian's handbook in right-to-left, CJK, Cyrillic, Greek and Latin scripts, each floor
    // the tree's measured mean less a few points. Arabic 91.6 % and Persian 92.8 % (77-82 %
    // while the lam-alef of the fallback face was drawn apart and the corner ribbon, wider
    // than its square, began at the square's left edge); Japanese 94.9 %, Simplified Chinese
    // 92.9 %.
    Handbook("ar-MA", 0.88),
    Handbook("fa-IR", 0.89),
    Handbook("ja-JP", 0.91),
    Handbook("zh-CN", 0.89),
    Handbook("zh-TW", 0.88),
    Handbook("ko-KR", 0.86),
    Handbook("ru-RU", 0.91),
    Handbook("el-GR", 0.91),
    Handbook("en-US", 0.91),
    // rustdoc's API pages (flex and grid layouts, custom properties, inline SVG icons, web
    // fonts, themes linked disabled, a search bar hidden by noscript's sheet) and mdBook's
    // books (code blocks in a body sized in rem): 93.1 % matched (19.0 % and 40.6 % on the
    // API pages while their web fonts went unfetched, their disabled themes applied and the
    // reference ran with scripting on).
    {"rust",
     {"rust-doc/html/std/index.html", "rust-doc/html/std/vec/struct.Vec.html",
      "rust-doc/html/book/ch03-02-data-types.html", "rust-doc/html/book/index.html",
      "rust-doc/html/reference/tokens.html"},
     {"rust-doc/html/std/index.html", "rust-doc/html/std/vec/struct.Vec.html",
      "rust-doc/html/book/ch03-02-data-types.html", "rust-doc/html/book/index.html",
      "rust-doc/html/reference/tokens.html"},
     0.89},
    // Sphinx's pages: a navigation bar and a search form floated beside a body of capped
    // width. Django's theme: 97.3 % matched.
    {"django",
     {"python-django-doc/html/index.html", "python-django-doc/html/ref/models/fields.html",
      "python-django-doc/html/ref/templates/builtins.html", "python-django-doc/html/search.html",
      "python-django-doc/html/topics/db/queries.html"},
     {"python-django-doc/html/index.html", "python-django-doc/html/ref/models/fields.html",
      "python-django-doc/html/ref/templates/builtins.html", "python-django-doc/html/search.html",
      "python-django-doc/html/topics/db/queries.html"},
     0.93},
    // Its theme names Helvetica after Segoe UI: 97.3 % matched once Helvetica is drawn as
    // Arial, as Chromium draws it (75.4 % with fontconfig's Nimbus Sans and its taller lines).
    {"sphinx",
     {"sphinx-doc/html/index.html", "sphinx-doc/html/usage/configuration.html",
      "sphinx-doc/html/usage/restructuredtext/directives.html", "sphinx-doc/html/search.html",
      "sphinx-doc/html/tutorial/index.html"},
     {"sphinx-doc/html/index.html", "sphinx-doc/html/usage/configuration.html",
      "sphinx-doc/html/usage/restructuredtext/directives.html", "sphinx-doc/html/search.html",
      "sphinx-doc/html/tutorial/index.html"},
     0.93},
};

// One screenshot run of a page in a fresh profile, with its picture.
struct PageShot {
    Outcome o;
    std::string png;  // the file's bytes, empty when none was written
    std::vector<std::uint8_t> rgba;
    std::uint32_t w = 0, h = 0;
};

class RealPages : public BrowserProgram {
protected:
    void Serve() {
        for (const char* tree : {"postgresql-doc-15/html", "nodejs/api", "git-doc", "debian-reference-ja/docs",
                                 "docbook-xsl-doc-html/doc", "db5.3-doc", "gcc-12-base/libstdc++", "diffutils",
                                 "gnu-standards", "rust-doc/html", "python-django-doc/html", "sphinx-doc/html"})
            if (!fs::is_directory(fs::path(kDocRoot) / tree))
                GTEST_SKIP() << kDocRoot << "/" << tree << " is missing (tools/install-deps.sh installs it)";
        ServeFolder(kDocRoot);
    }
};

// The cases of one tree's pages. A page's screenshot run is made once per run of the
// suite: the cases that judge the same run of a page (settling in time, fidelity) share it.
// GoogleTest deals the shards in the order the cases are registered, whatever the shuffle:
// the tree cases come after the plain ones, each case's trees in turn, so with as many
// shards as trees a tree's two cases fall in one shard (see the CMakeLists).
class RealPageTree : public RealPages, public ::testing::WithParamInterface<DocTree> {
protected:
    static void SetUpTestSuite() { shots_ = new std::map<std::string, PageShot>; }
    static void TearDownTestSuite() {
        delete shots_;
        shots_ = nullptr;
    }
    const PageShot& ScreenshotOf(const char* page) {
        if (const auto found = shots_->find(page); found != shots_->end()) return found->second;
        PageShot& s = (*shots_)[page];
        const fs::path shot = dir_ / "shot.png";
        const fs::path profile = dir_ / "profile";
        std::error_code ec;
        fs::remove_all(profile, ec);
        fs::remove(shot, ec);
        s.o = Run({served_ + page, "--window", "1280x800", "--frames", "61", "--screenshot", shot.string(),
                   "--profile", profile.string()});
        if (fs::exists(shot)) {
            s.png = QvTest::ReadWhole(shot.string());
            if (!QvTest::ReadPngRgba(shot.string(), s.rgba, s.w, s.h)) s.rgba.clear();
        }
        fs::remove(shot, ec);
        return s;
    }
    static std::map<std::string, PageShot>* shots_;
};

std::map<std::string, PageShot>* RealPageTree::shots_ = nullptr;

// Each page, in a fresh profile: exit 0 without the "still in flight" give-up that a page
// that never settles runs into, and a 1280 x 800 picture with the page drawn in it. How fast
// it settles is the visual bench's to measure: a wall-clock bound here failed on a loaded
// machine (52 s for a page that takes 5 s alone).
TEST_P(RealPageTree, EveryPageSettlesAndIsWrittenInTime) {
    Serve();
    if (served_.empty()) return;
    for (const char* page : GetParam().pages) {
        if (!fs::exists(fs::path(kDocRoot) / page))
            GTEST_SKIP() << kDocRoot << "/" << page << " is missing (tools/install-deps.sh installs it)";
        const PageShot& s = ScreenshotOf(page);
        const Outcome& o = s.o;
        EXPECT_EQ(o.status, 0) << page << "\n" << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
        EXPECT_EQ(o.err.find("loads still in flight"), std::string::npos) << page;
        ASSERT_FALSE(s.rgba.empty()) << page << ": no picture written";
        ASSERT_TRUE(s.w == 1280 && s.h == 800) << page << ": " << s.w << "x" << s.h;
        // Text on the light page area below the toolbar: dark or coloured (link) pixels.
        const std::vector<std::uint8_t>& rgba = s.rgba;
        std::size_t inked = 0;
        for (std::size_t i = std::size_t(76) * 1280 * 4; i < rgba.size(); i += 4)
            inked += rgba[i] < 128 || rgba[i + 1] < 128 || rgba[i + 2] < 128;
        EXPECT_GT(inked, std::size_t(1000)) << page << ": the page area holds no text";
    }
}

// Node.js's all-in-one API page holds about 119,000 elements: it is shown up to the
// budget, says so once, and its first screen is drawn as the other Node.js pages are. The
// notice stays up through the whole countdown and changes none of its frames, which go
// undrawn as a settled page's do.
TEST_F(RealPages, APagePastTheBudgetIsShownWithTheNoticeOnce) {
    Serve();
    if (served_.empty()) return;
    const char* page = "nodejs/api/all.html";
    const fs::path reference = dir_ / "chromium.png";
    const QvTest::ChromiumShot chromium = QvTest::ChromiumReferenceShot(kDocRoot, page, 1280, 724, reference.string());
    if (chromium.missing) GTEST_SKIP() << chromium.failure;
    ASSERT_TRUE(chromium.ok) << chromium.failure;
    std::vector<std::uint8_t> ref;
    std::uint32_t rw = 0, rh = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(reference.string(), ref, rw, rh));
    const fs::path shot = dir_ / "shot.png";
    const Outcome o = Run({served_ + page, "--window", "1280x800", "--frames", "61", "--screenshot", shot.string(),
                           "--profile", (dir_ / "profile").string(), "--verbose"});
    ASSERT_EQ(o.status, 0) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
    static const std::regex drew_line("brevanta-browser: drew ([0-9]+) of 61 frames after the loads settled\n");
    std::smatch drew;
    ASSERT_TRUE(std::regex_search(o.err, drew, drew_line)) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
    EXPECT_LE(std::stoi(drew[1]), 12) << "countdown frames drawn while the notice is up";
    EXPECT_EQ(o.err.find("did not translate"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("refused this page"), std::string::npos) << o.err;
    const std::string notice = " elements past the first 65,535 are not drawn";
    const std::size_t at = o.err.find(notice);
    ASSERT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(notice, at + 1), std::string::npos) << "said more than once";
    std::vector<std::uint8_t> ours;
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), ours, w, h));
    const Fidelity f = MeasureFidelity(ours, w, h, 76, ref, rw, rh);
    std::printf("%s: %zu ink pixels, %.1f %% matched, %.1f %% extra\n", page, f.ink, 100 * f.matched, 100 * f.extra);
    // The other Node.js pages score about 85 % / 16 %, their font family being the difference.
    EXPECT_GE(f.matched, 0.80);
    EXPECT_LE(f.extra, 0.25);
}

TEST_P(RealPageTree, FidelityAgainstChromium) {
    Serve();
    if (served_.empty()) return;
    double matched = 0, extra = 0, worst = 1;
    const std::vector<const char*>& pages = GetParam().fidelity;
    for (const char* page : pages) {
        if (!fs::exists(fs::path(kDocRoot) / page))
            GTEST_SKIP() << kDocRoot << "/" << page << " is missing (tools/install-deps.sh installs it)";
        const fs::path reference = dir_ / "chromium.png";
        const QvTest::ChromiumShot chromium = QvTest::ChromiumReferenceShot(kDocRoot, page, 1280, 724, reference.string());
        if (chromium.missing) GTEST_SKIP() << chromium.failure;
        ASSERT_TRUE(chromium.ok) << page << ": " << chromium.failure;
        std::vector<std::uint8_t> ref;
        std::uint32_t rw = 0, rh = 0;
        ASSERT_TRUE(QvTest::ReadPngRgba(reference.string(), ref, rw, rh)) << page;
        ASSERT_TRUE(rw == 1280 && rh == 724) << page << ": " << rw << "x" << rh;

        const PageShot& s = ScreenshotOf(page);
        const Outcome& o = s.o;
        ASSERT_EQ(o.status, 0) << page << "\n" << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
        ASSERT_FALSE(s.rgba.empty()) << page << ": no picture written";
        ASSERT_TRUE(s.w == 1280 && s.h == 800) << page << ": " << s.w << "x" << s.h;
        const std::vector<std::uint8_t>& ours = s.rgba;
        const std::uint32_t w = s.w, h = s.h;
        if (const char* keep = std::getenv("BR_KEEP_FIDELITY")) {
            const fs::path into = fs::path(keep) / fs::path(page).parent_path();
            fs::create_directories(into);
            const std::string name = fs::path(page).stem().string();
            fs::copy_file(reference, into / (name + ".chromium.png"), fs::copy_options::overwrite_existing);
            std::ofstream(into / (name + ".ours.png"), std::ios::binary) << s.png;
        }
        const Fidelity f = MeasureFidelity(ours, w, h, 76, ref, rw, rh);
        std::printf("%s: %zu ink pixels, %.1f %% matched, %.1f %% extra\n", page, f.ink, 100 * f.matched,
                    100 * f.extra);
        EXPECT_GT(f.ink, 2000u) << page << ": the reference drew next to nothing";
        matched += f.matched;
        extra += f.extra;
        worst = std::min(worst, f.matched);
        std::error_code ec;
        fs::remove(reference, ec);
    }
    const double n = double(pages.size());
    std::printf("%s mean: %.1f %% matched (least %.1f %%), %.1f %% extra\n", GetParam().name, 100 * matched / n,
                100 * worst, 100 * extra / n);
    EXPECT_GE(matched / n, GetParam().matchedFloor);
    EXPECT_LE(extra / n, kMeanExtraCeiling);
}

// A few of the pages in a window, each left alone for 5 s once loaded: after its first
// sleep in the idle wait the window draws no frame (the script's expect-idle counts the
// engine's drawn frames). The step's own 30 s time-out bounds a window that never idles.
TEST_F(RealPages, ASettledWindowDrawsNothing) {
    Serve();
    if (served_.empty()) return;
    for (const char* page : {"postgresql-doc-15/html/sql-select.html", "nodejs/api/fs.html", "git-doc/git-commit.html",
                             "git-doc/user-manual.html", "nodejs/api/index.html"}) {
        const fs::path script = dir_ / "idle.txt";
        std::ofstream(script, std::ios::binary) << "type-address " << served_ << page << "\nwait-load\nexpect-idle 5000\n";
        const fs::path profile = dir_ / "profile";
        std::error_code ec;
        fs::remove_all(profile, ec);
        const Outcome o = Run({"--window", "1280x800", "--profile", profile.string(), "--script", script.string()});
        const std::string tail = o.err.substr(o.err.size() > 2500 ? o.err.size() - 2500 : 0);
        EXPECT_EQ(o.status, 0) << page << "\n" << tail;
        EXPECT_NE(o.err.find("PASS 0 frames drawn in "), std::string::npos) << page << "\n" << tail;
        // Nor any between the page settling and the window's first sleep.
        EXPECT_NE(o.err.find(" ms after the window went idle, 0 after the page settled before it\n"), std::string::npos)
            << page << "\n" << tail;
        EXPECT_NE(o.err.find(" 0 failed, 3 of 3 steps run\n"), std::string::npos)
            << page << "\n" << tail;
    }
}

// Text in many scripts and sizes (glyph masks, distance fields, fallback faces, bold and
// italic) under a title of narrow letters too long for its tab.
constexpr const char* kManyScriptsPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8">
<title>lilies, little tilted lilacs, ill-fitting frills: Ελληνικά, Русский, עברית, العربية, 中文 and 日本語</title>
<style>body { font-family: sans-serif; margin: 16px; } h1 { font-size: 72px; margin: 4px 0; }
p { margin: 3px 0; } .serif { font-family: serif; } .mono { font-family: monospace; font-size: 13px; }</style>
</head><body>
<h1>Glyphs über Ångström</h1>
<p>The quick brown fox jumps over the lazy dog. 0123456789 — “quotes” ‘single’ … ½ ¼ € £ ¥ © ® ™</p>
<p class="serif">Pack my box with five dozen liquor jugs. Ünïcödé àéîõü ßøæœ ĀĒĪŌŪ ŁŃŚŹŻ</p>
<p>Ελληνικά: Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Русский: Съешь же ещё этих мягких французских булок.</p>
<p>עברית: דג סקרן שט בים מאוכזב ולפתע מצא חברה. العربية: نص حكيم له سر قاطع وذو شأن عظيم.</p>
<p>हिन्दी: ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश करने वाले विष्णुवतार भगवान श्रीराम।</p>
<p>ไทย: เป็นมนุษย์สุดประเสริฐเลิศคุณค่า 中文：我能吞下玻璃而不伤身体。 日本語：いろはにほへと カタカナ 漢字</p>
<p>Հայերեն: Բել դղյակի ձախ ժամն օֆ ազգությանը։ ქართული: სწრაფი ყავისფერი მელა</p>
<p>Symbols: ← ↑ → ↓ ↔ ⇒ ∀ ∃ ∈ ∑ ∏ √ ∞ ≈ ≠ ≤ ≥ ⊂ ⊃ ∩ ∪ ★ ☆ ♠ ♣ ♥ ♦ ☺ ☂ ✓ ✗ ⌘ ⏎</p>
<p class="mono">int main(void) { return printf("%d\n", 42) &gt; 0 ? 0 : 1; } // ≠ → ✓</p>
<p style="font-size:11px">Small: the quick brown fox jumps over the lazy dog ÀÉÎÕÜ Ελληνικά Русский 中文 ไทย</p>
<p style="font-size:20px"><b>Bold</b> <i>italic</i> <b><i>both</i></b> Ελληνικά Русский العربية</p>
<p style="font-size:96px">Ag€ 字</p>
</body></html>
)";

// The same page gives the same picture run after run: two screenshot runs of it, each in a
// fresh profile, write the same pixels. Glyph masks land on their pages in the order their
// raster jobs finish, and the tab's title may come in before or after its face: neither may
// show in the picture. The title is fitted by its face's widths, so its ink runs to within a
// glyph of its room's end, where the fixed estimate of the face not yet in (6.48 px a code
// point, twice these letters' widths) stops it about 60 px short.
TEST_F(RealPages, APageOfManyScriptsDrawsTheSamePictureTwice) {
    using namespace Oskeldar::Brevanta::Browser;
    ChromeModel model;
    model.width = 1280;
    model.height = 800;
    model.tabs = {{"title", 0}};
    const std::vector<ChromeItem> items = LayOutChrome(model);
    const ChromeItem* tab = FindChromeItemByName(items, ChromeItemName(ChromeItemKind::Tab, 0));
    ASSERT_NE(tab, nullptr);
    // The title's room, as the tab writes it.
    const int room_left = int(tab->x) + 34, room_right = int(tab->x + tab->w) - 28;
    const fs::path site = dir_ / "site";
    fs::create_directories(site);
    std::ofstream(site / "scripts.html", std::ios::binary) << kManyScriptsPage;
    ServeFolder(site.string());
    if (served_.empty()) return;
    std::vector<std::uint8_t> pictures[2];
    for (std::vector<std::uint8_t>& rgba : pictures) {
        const fs::path shot = dir_ / "shot.png", profile = dir_ / "profile";
        std::error_code ec;
        fs::remove_all(profile, ec);
        fs::remove(shot, ec);
        const Outcome o = Run({served_ + "scripts.html", "--window", "1280x800", "--frames", "61", "--screenshot",
                               shot.string(), "--profile", profile.string()});
        ASSERT_EQ(o.status, 0) << o.err.substr(o.err.size() > 2000 ? o.err.size() - 2000 : 0);
        std::uint32_t w = 0, h = 0;
        ASSERT_TRUE(QvTest::ReadPngRgba(shot.string(), rgba, w, h));
        ASSERT_TRUE(w == 1280 && h == 800) << w << "x" << h;
        std::size_t inked = 0;
        for (std::size_t i = std::size_t(76) * 1280 * 4; i < rgba.size(); i += 4)
            inked += rgba[i] < 128 || rgba[i + 1] < 128 || rgba[i + 2] < 128;
        EXPECT_GT(inked, std::size_t(20000)) << "the page area holds next to no text";
        // The title's light ink on the dark tab.
        int last = -1;
        for (int y = int(tab->y); y < int(tab->y + tab->h); ++y)
            for (int x = room_left; x < room_right; ++x)
                if (rgba[(std::size_t(y) * w + std::size_t(x)) * 4 + 1] > 128) last = std::max(last, x);
        EXPECT_GE(last, room_right - 16) << "the title's ink ends at " << last << " in its room "
                                         << room_left << " to " << room_right;
    }
    std::size_t differing = 0;
    int most = 0;
    std::uint32_t top = 800, bottom = 0;
    for (std::size_t i = 0; i < pictures[0].size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(pictures[0][i + c]) - int(pictures[1][i + c])));
        if (d == 0) continue;
        ++differing;
        most = std::max(most, d);
        top = std::min(top, std::uint32_t(i / 4 / 1280));
        bottom = std::max(bottom, std::uint32_t(i / 4 / 1280));
    }
    EXPECT_EQ(differing, 0u) << "by up to " << most << " a channel, in rows " << top << " to " << bottom;
}

INSTANTIATE_TEST_SUITE_P(Trees, RealPageTree, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<DocTree>& info) { return std::string(info.param.name); });

}  // namespace
