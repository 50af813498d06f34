// System font families in a test folder of DejaVu copies under the table's file names (the
// weight classes of some copies patched), a fontTools-made variable font with named
// instances 300, 400 and 700, and, through fontconfig, the installed Liberation faces.
#include "Ui/Fonts/SystemFonts.h"

#include <gtest/gtest.h>

#include "Support/FcMatch.h"
#include "Ui/Fonts/FontBytes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

using namespace Oskeldar::Quorvane::Ui;
using namespace Oskeldar::Quorvane::Ui::FontLoad;
using namespace FontBytes;

namespace {

const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// DejaVu face `source` copied as `name`, its OS/2 weight class set when `weight` is not 0.
void Copy(const std::string& dir, const std::string& name, const std::string& source, uint16_t weight = 0) {
    std::vector<uint8_t> f = ReadFile(kDejaVuDir + source);
    // Weight 0 means the copy keeps the source's own class. Otherwise the directory is searched
    // for OS/2, whose offset stands 8 bytes into its record, and the class is overwritten 4 bytes
    // into the table.
    if (weight) {
        for (uint32_t i = 0; i < U16(&f[4]); ++i)
            if (std::string(reinterpret_cast<const char*>(&f[12 + 16 * i]), 4) == "OS/2") Put16(f, U32(&f[12 + 16 * i + 8]) + 4, weight);
    }
    Write(dir + "/" + name, f);
}

class SystemFontsTest : public ::testing::Test {
protected:
    // Each test gets a folder of its own. Because the tests compare whole paths with dir_, a face
    // found in any other folder would fail them.
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qv-sysfonts-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        Copy(dir_, "arial.ttf", "DejaVuSans.ttf");
        Copy(dir_, "arialbd.ttf", "DejaVuSans-Bold.ttf");
        Copy(dir_, "ariali.ttf", "DejaVuSans-Oblique.ttf");
        Copy(dir_, "arialbi.ttf", "DejaVuSans-BoldOblique.ttf");
        Copy(dir_, "segoeui.ttf", "DejaVuSans.ttf");
        // Segoe UI gets an upright 400 and 600 but no italic, and Calibri a 300 and 400. These
        // gaps are what the weight and slant cases rely on.
        Copy(dir_, "seguisb.ttf", "DejaVuSans.ttf", 600);
        Copy(dir_, "calibril.ttf", "DejaVuSans.ttf", 300);
        Copy(dir_, "calibri.ttf", "DejaVuSans.ttf");
        const std::string cmd = std::string("/usr/bin/python3 ") + QV_MAKE_VARIABLE + " build '" + dir_ + "/CascadiaCode.ttf'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        ::setenv("QUORVANE_SYSTEM_FONTS_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
        // With an error code, remove_all reports a failure through ec and does not throw out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

TEST_F(SystemFontsTest, FamiliesChooseTheClosestFace) {
    struct Case {
        const char* family;
        uint16_t weight;
        bool italic;
        const char* file;
        const char* rowFamily;
        uint16_t chosenWeight;
    };
    // The family strings also cover how names are read: spaces and quotes around them are dropped,
    // letter case does not count, and a generic or alias such as "sans-serif" or "HELVETICA" leads
    // to the Arial row. For 900 italic the slant narrows the choice to the two italic files, of
    // which 700 is closer than 400.
    const Case cases[] = {
        {"sans-serif", 700, false, "arialbd.ttf", "Arial", 700},
        {"  \"Arial\" ", 400, true, "ariali.ttf", "Arial", 400},
        {"HELVETICA", 900, true, "arialbi.ttf", "Arial", 700},
        {"'Segoe UI'", 400, false, "segoeui.ttf", "Segoe UI", 400},
        {"Segoe UI", 500, false, "seguisb.ttf", "Segoe UI", 600},  // 200 against 201
        {"calibri", 300, false, "calibril.ttf", "Calibri", 300},   // 1 against 201
        {"Segoe UI", 500, true, "seguisb.ttf", "Segoe UI", 600},   // no italic face: all candidates
    };
    for (const Case& c : cases) {
        SystemFaceChoice choice;
        std::string error;
        ASSERT_TRUE(FindSystemFamily(SystemFontsDir(), c.family, c.weight, c.italic, choice, error)) << c.family << ": " << error;
        EXPECT_EQ(choice.path, dir_ + "/" + c.file) << c.family << " " << c.weight;
        EXPECT_EQ(choice.family, c.rowFamily);
        EXPECT_EQ(choice.weight, c.chosenWeight) << c.family << " " << c.weight;
        // A static face has no axis position to set, so wght stays 0 and the key is the bare path.
        EXPECT_EQ(choice.wght, 0.f);
        EXPECT_EQ(SystemFaceKey(choice), choice.path);
    }
}

TEST_F(SystemFontsTest, VariableFontInstancesAreStyles) {
    // One file gives three styles here, one for each named instance, and wght carries the axis
    // value that selects it.
    const std::vector<FaceStyle> styles = ReadFaceStyles(dir_ + "/CascadiaCode.ttf");
    ASSERT_EQ(styles.size(), 3u);
    const uint16_t weights[] = {300, 400, 700};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(styles[i].weight, weights[i]);
        EXPECT_EQ(styles[i].wght, float(weights[i]));
    }
    SystemFaceChoice choice;
    std::string error;
    ASSERT_TRUE(FindSystemFamily(SystemFontsDir(), "Cascadia Code", 650, false, choice, error)) << error;
    EXPECT_EQ(choice.weight, 700);  // heavier, 100 against 501 for 400
    // The key names the instance that was chosen, not the weight that was asked for. Requests for
    // 650 and 700 therefore end in the same key, which the second lookup confirms with another
    // spelling of the name.
    EXPECT_EQ(SystemFaceKey(choice), dir_ + "/CascadiaCode.ttf#wght=700");
    SystemFaceChoice again;
    ASSERT_TRUE(FindSystemFamily(SystemFontsDir(), "cascadia code", 700, false, again, error));
    EXPECT_EQ(SystemFaceKey(again), SystemFaceKey(choice));
    // A static face gives one style from its weight class, 0 read as 400.
    EXPECT_EQ(ReadFaceStyles(kDejaVuDir + "DejaVuSans-ExtraLight.ttf").at(0).weight, 200);
    Copy(dir_, "zero.ttf", "DejaVuSans.ttf", 0);
    EXPECT_EQ(ReadFaceStyles(dir_ + "/zero.ttf").at(0).weight, 400);
}

// The browser's loader thread chooses faces while its main thread measures the chrome's
// text: table families scanned from several threads at once, with fontconfig matching on
// others, give each thread the one scan's face.
TEST_F(SystemFontsTest, TableFamiliesChosenFromManyThreadsAtOnce) {
    const char* const families[] = {"Arial", "Segoe UI", "Calibri", "Cascadia Code"};
    constexpr int kThreads = 8;
    // Both vectors get their full size before a thread starts, so each thread writes to its own
    // element and nothing is reallocated under another one.
    std::vector<std::string> paths(kThreads);
    std::vector<const InstalledFamily*> installed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            SystemFaceChoice choice;
            std::string error;
            // With eight threads and four families, threads i and i + 4 ask for the same family
            // and may meet in its first scan. A failed lookup leaves the path empty, which the
            // comparison after the join reports.
            if (FindSystemFamily(dir_, families[i % 4], 400, false, choice, error)) paths[i] = choice.path;
            installed[i] = FindInstalledFamily(i % 2 ? "DejaVu Sans Mono" : "dejavu sans mono");
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        SystemFaceChoice choice;
        std::string error;
        ASSERT_TRUE(FindSystemFamily(dir_, families[i % 4], 400, false, choice, error)) << error;
        EXPECT_EQ(paths[i], choice.path) << families[i % 4];
        EXPECT_EQ(paths[i].rfind(dir_ + "/", 0), 0u) << paths[i];
        // The pointers are compared, not the names: both spellings must lead to the same record,
        // whichever thread asked first.
        EXPECT_EQ(installed[i], FindInstalledFamily("DejaVu Sans Mono"));
        EXPECT_NE(installed[i], nullptr);
    }
}

TEST_F(SystemFontsTest, FailuresAndTheCachedEmptyScan) {
    SystemFaceChoice choice;
    std::string error;
    EXPECT_FALSE(FindSystemFamily(SystemFontsDir(), "Comic Sans", 400, false, choice, error));
    // An unknown family is quoted as the caller wrote it, while a known one without files is
    // quoted by its table name. That is why the later request for "georgia" still reports
    // "Georgia".
    EXPECT_EQ(error, "font family \"Comic Sans\" is not a known system family");
    EXPECT_FALSE(FindSystemFamily(SystemFontsDir(), "Georgia", 400, false, choice, error));
    EXPECT_EQ(error, "font family \"Georgia\" has no face in " + dir_);
    // The empty scan is kept: files added later are not seen in this process.
    Copy(dir_, "georgia.ttf", "DejaVuSerif.ttf");
    // Emptied first, so that the message checked below must come from the second lookup and cannot
    // be left over from the first.
    error.clear();
    EXPECT_FALSE(FindSystemFamily(SystemFontsDir(), "georgia", 400, false, choice, error));
    EXPECT_EQ(error, "font family \"Georgia\" has no face in " + dir_);
}

TEST(SystemFontsDir, EnvironmentAndDebianFolder) {
    ::setenv("QUORVANE_SYSTEM_FONTS_DIR", "/tmp/fonts-here", 1);
    EXPECT_EQ(SystemFontsDir(), "/tmp/fonts-here");
    ::setenv("QUORVANE_SYSTEM_FONTS_DIR", "", 1);
    // An empty value counts as not set and gives the same default folder.
    EXPECT_EQ(SystemFontsDir(), "/usr/share/fonts");
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    EXPECT_EQ(SystemFontsDir(), "/usr/share/fonts");
}

// Without the variable, fontconfig names the files: Arial is Liberation Sans, as Chromium has it.
TEST(SystemFontsFontconfig, ArialIsLiberationSans) {
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    struct Case {
        const char* family;
        uint16_t weight;
        bool italic;
        const char* file;
    };
    // The generic "serif" has to reach Liberation Serif with weight and slant applied, just as a
    // named family does.
    for (const Case& c : {Case{"Arial", 400, false, "LiberationSans-Regular.ttf"}, Case{"Arial", 700, false, "LiberationSans-Bold.ttf"},
                          Case{"serif", 700, true, "LiberationSerif-BoldItalic.ttf"},
                          Case{"Courier New", 400, false, "LiberationMono-Regular.ttf"}}) {
        SystemFaceChoice choice;
        std::string error;
        ASSERT_TRUE(FindSystemFamily(SystemFontsDir(), c.family, c.weight, c.italic, choice, error)) << error;
        // Only the file name is compared, because the folder depends on where the system installs
        // its fonts. The path itself must still be absolute.
        EXPECT_EQ(std::filesystem::path(choice.path).filename(), c.file) << c.family << " " << c.weight;
        EXPECT_TRUE(std::filesystem::path(choice.path).is_absolute());
    }
}

// Fontconfig's configuration and font list are loaded once for the process (each load parses
// the whole configuration, 5 to 9 ms): the family files of the table's rows, the installed
// families and the code point lookups all use that one, from any thread.
TEST(SystemFontsFontconfig, TheConfigurationIsLoadedOnceForTheProcess) {
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    std::vector<std::vector<std::string>> files(6);
    std::vector<std::thread> threads;
    const char* const families[] = {"Liberation Sans", "DejaVu Sans", "Liberation Mono"};
    // Threads i and i + 3 ask for the same family, and all six may be the first to need the
    // configuration. Each stores its list in its own slot.
    for (int i = 0; i < 6; ++i) threads.emplace_back([&, i] { files[i] = FontconfigFamilyFiles(families[i % 3]); });
    for (std::thread& t : threads) t.join();
    EXPECT_NE(FindInstalledFamily("DejaVu Serif"), nullptr);
    std::string path, family;
    // This lookup and the one before it bring in the other two users of the configuration before
    // the loads are counted. If either loaded its own, the count would be above 1.
    EXPECT_TRUE(FindFaceForCodePoint('A', "", path, family));
    EXPECT_EQ(FontconfigConfigLoads(), 1u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(families[i % 3]);
        ASSERT_FALSE(files[i].empty());
        // For i from 3 to 5 this compares the later thread's list with that of the earlier thread
        // for the same family.
        EXPECT_EQ(files[i], files[i % 3]) << "the same answer from every thread";
        EXPECT_TRUE(std::is_sorted(files[i].begin(), files[i].end()));
    }
    // Compares the last path component as a whole, so "DejaVuSans.ttf" is not satisfied by
    // "DejaVuSans-Bold.ttf" or by a folder name.
    const auto has = [](const std::vector<std::string>& list, const char* name) {
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& f) { return std::filesystem::path(f).filename() == name; });
    };
    EXPECT_TRUE(has(files[0], "LiberationSans-Regular.ttf"));
    EXPECT_TRUE(has(files[1], "DejaVuSans.ttf"));
    EXPECT_TRUE(has(files[2], "LiberationMono-Regular.ttf"));
}

// Families outside the table are fontconfig's: a name counts when fontconfig matches it to
// itself or a strongly bound stand-in, a generic takes fontconfig's first choice, and a face
// is chosen as fc-match chooses it for the weight and slant.
TEST(SystemFontsFontconfig, InstalledFamiliesAsFcMatchFindsThem) {
    ::unsetenv("QUORVANE_SYSTEM_FONTS_DIR");
    const std::string sans = QvTest::FcMatch("DejaVu Sans");
    // Stops here if the fc-match tool gives no usable answer, since the checks below take its
    // output as the expected value.
    ASSERT_EQ(sans, "DejaVu Sans") << "fc-match did not run or DejaVu is not installed";
    for (const char* name : {"DejaVu Sans", "dejavu sans", " 'DejaVu Sans' ", "Liberation Mono", "DejaVu Serif"}) {
        const InstalledFamily* f = FindInstalledFamily(name);
        ASSERT_NE(f, nullptr) << name;
        // fc-match gets the name without its quotes and outer spaces, while FindInstalledFamily
        // gets it untouched and has to do that trimming itself.
        EXPECT_EQ(f->family, QvTest::FcMatch(std::string(TrimFamilyName(name)))) << name;
    }
    EXPECT_EQ(FindInstalledFamily("DejaVu Sans"), FindInstalledFamily("dejavu sans"));  // one record
    // A family fontconfig has only a weak default for is not installed.
    for (const char* name : {"Verdana", "No Such Family 42", ""})
        if (QvTest::FcList(name, "%{family}\n").empty()) {
            // Checked only where fc-list finds no such family, so a machine that does have one of
            // these fonts does not fail the test.
            EXPECT_EQ(FindInstalledFamily(name), nullptr) << name;
        }
    for (const char* generic : {"monospace", "sans-serif", "serif", "system-ui"}) {
        // The second argument marks the name as a generic. For those, fontconfig's first choice is
        // accepted although its family name differs from the one asked for.
        const InstalledFamily* f = FindInstalledFamily(generic, true);
        ASSERT_NE(f, nullptr) << generic;
        EXPECT_EQ(f->family, QvTest::FcMatch(generic)) << generic;
    }
    // Only the normal width's files (DejaVu Sans's condensed files share the family name).
    const InstalledFamily* dejavu = FindInstalledFamily("DejaVu Sans");
    const std::string normal = QvTest::FcList("DejaVu Sans:width=100", "%{file}\n");
    std::string sorted;
    {
        // The faces may come in any order, so their paths are sorted and joined with one newline
        // after each, the form in which they are compared with fc-list's output.
        std::vector<std::string> paths;
        for (const InstalledFace& face : dejavu->faces) paths.push_back(face.path);
        std::sort(paths.begin(), paths.end());
        for (const std::string& p : paths) sorted += p + "\n";
    }
    EXPECT_EQ(sorted, normal);
    // The ch ratio is the face's own "0" over its em, as FreeType reads it.
    FT_Library ft;
    ASSERT_EQ(FT_Init_FreeType(&ft), 0);
    for (const InstalledFace& face : FindInstalledFamily("monospace", true)->faces) {
        FT_Face f;
        ASSERT_EQ(FT_New_Face(ft, face.path.c_str(), 0, &f), 0) << face.path;
        ASSERT_EQ(FT_Load_Char(f, '0', FT_LOAD_NO_SCALE), 0);
        // Both numbers are in font units because of the unscaled load, so the size cancels out. An
        // advance of 1233 in an em of 2048, for example, gives about 0.602.
        EXPECT_FLOAT_EQ(face.chRatio, float(f->glyph->advance.x) / float(f->units_per_EM)) << face.path;
        FT_Done_Face(f);
    }
    // The x and cap heights are OS/2's where its version has them (Liberation's), else the
    // tops of the "x" and "H" outlines (DejaVu's tables are of version 1).
    std::size_t outlined = 0, tabled = 0;
    for (const char* family : {"monospace", "Liberation Sans", "DejaVu Sans"}) {
        const InstalledFamily* installed = FindInstalledFamily(family, std::string_view(family) == "monospace");
        // A family that is missing is passed over. The two counters checked after the loop make
        // sure that both ways of finding the heights were still met.
        if (!installed) continue;
        for (const InstalledFace& face : installed->faces) {
            FT_Face f;
            ASSERT_EQ(FT_New_Face(ft, face.path.c_str(), 0, &f), 0) << face.path;
            const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
            // The two height fields exist from version 2 of OS/2 on, so the version has to be
            // tested before they are read. An x height of 0 counts as not given.
            const bool tables = os2 && os2->version >= 2 && os2->sxHeight > 0;
            // Loads the glyph and returns the top of its box as a fraction of the em. It uses
            // EXPECT because a fatal assertion needs a function that returns void. Each load
            // replaces the face's current glyph, so the box is taken at once.
            const auto top = [&](char c) {
                EXPECT_EQ(FT_Load_Char(f, FT_ULong(c), FT_LOAD_NO_SCALE), 0) << face.path;
                FT_BBox box;
                FT_Outline_Get_CBox(&f->glyph->outline, &box);
                return float(box.yMax) / float(f->units_per_EM);
            };
            const float em = float(f->units_per_EM);
            EXPECT_EQ(face.outlineHeights, !tables) << face.path;
            EXPECT_FLOAT_EQ(face.xRatio, tables ? float(os2->sxHeight) / em : top('x')) << face.path;
            // The cap height is decided separately: a table with an x height but a cap height of 0
            // still falls back to the outline of "H". outlineHeights follows the x height alone.
            EXPECT_FLOAT_EQ(face.capRatio, tables && os2->sCapHeight > 0 ? float(os2->sCapHeight) / em : top('H'))
                << face.path;
            ++(tables ? tabled : outlined);
            FT_Done_Face(f);
        }
    }
    EXPECT_GT(outlined, 0u) << "no face without OS/2 heights was read";
    EXPECT_GT(tabled, 0u) << "no face with OS/2 heights was read";
    FT_Done_FreeType(ft);
    struct Case {
        const char* family;
        uint16_t weight;
        bool italic;
        const char* pattern;  // fc-match's pattern for the same choice
    };
    // Each pattern asks fc-match for the same style in its own words. Weight 800 is paired with
    // "bold", so both sides must settle on the same bold italic file.
    for (const Case& c : {Case{"DejaVu Sans", 400, false, "DejaVu Sans"}, Case{"DejaVu Sans", 700, false, "DejaVu Sans:bold"},
                          Case{"DejaVu Sans", 400, true, "DejaVu Sans:italic"},
                          Case{"DejaVu Sans", 800, true, "DejaVu Sans:bold:italic"},
                          Case{"DejaVu Sans Mono", 700, false, "DejaVu Sans Mono:bold"},
                          Case{"Liberation Sans", 700, true, "Liberation Sans:bold:italic"}}) {
        SystemFaceChoice choice;
        std::string error;
        ASSERT_TRUE(FindSystemFamily(SystemFontsDir(), c.family, c.weight, c.italic, choice, error)) << error;
        EXPECT_EQ(choice.path, QvTest::FcMatch(c.pattern, "%{file}")) << c.pattern;
        EXPECT_EQ(choice.family, QvTest::FcMatch(c.pattern)) << c.pattern;
    }
    // Looked up from many threads at once, every answer is the one record.
    std::vector<std::thread> threads;
    // One slot for each thread, filled before the join and compared by pointer after it.
    std::vector<const InstalledFamily*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = FindInstalledFamily(i % 2 ? "DejaVu Serif" : "dejavu serif"); });
    for (std::thread& t : threads) t.join();
    for (const InstalledFamily* f : seen) EXPECT_EQ(f, FindInstalledFamily("DejaVu Serif"));
}

TEST(SystemWeights, DistancesOrderCandidatesAsThePartsSay) {
    // The system distance: 2|w - c|, plus 1 off the preferred side (never at 400).
    struct D {
        uint32_t w, c, score;
    };
    // Only a weight strictly on the preferred side escapes the extra 1, so an exact match at 300
    // or 700 scores 1 and not 0. For 500, the weight 400 gives 2 * 100 + 1 = 201 and 600 gives
    // 200, so the heavier one wins. At 400 neither side is preferred, and 300 and 500 tie at 200.
    for (const D& d : {D{500, 400, 201}, D{500, 600, 200}, D{300, 300, 1}, D{300, 400, 201}, D{300, 200, 200},
                       D{400, 400, 0}, D{400, 300, 200}, D{400, 500, 200}, D{700, 700, 1}})
        EXPECT_EQ(SystemWeightDistance(d.w, d.c), d.score) << d.w << " " << d.c;
    // CSS order: below 400 lighter first; 400 to 500 up to 500, then lighter, then heavier;
    // above 500 heavier first, then lighter.
    const std::vector<uint32_t> weights = {100, 200, 300, 400, 450, 500, 600, 700, 800, 900};
    struct Order {
        uint32_t w;
        std::vector<uint32_t> order;
    };
    // 450 shows the middle rule: 500 comes before 400 although both are 50 away, and 600 waits
    // until all the lighter weights are used up.
    for (const Order& o : {Order{300, {300, 200, 100, 400, 450, 500, 600, 700, 800, 900}},
                           Order{450, {450, 500, 400, 300, 200, 100, 600, 700, 800, 900}},
                           Order{400, {400, 450, 500, 300, 200, 100, 600, 700, 800, 900}},
                           Order{600, {600, 700, 800, 900, 500, 450, 400, 300, 200, 100}}}) {
        // Sorting by the score tests the order it produces and leaves its actual values open. The
        // stable sort keeps tied weights in ascending order, which makes the outcome repeatable.
        std::vector<uint32_t> sorted = weights;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](uint32_t a, uint32_t b) { return CssWeightDistance(o.w, a) < CssWeightDistance(o.w, b); });
        EXPECT_EQ(sorted, o.order) << o.w;
    }
    // The first of equal scores stays; a slant is preferred over any weight.
    const std::vector<FaceStyle> styles = {{500, 0, 0}, {300, 0, 0}, {400, 1, 0}};
    // 500 and 300 both score 200 against 400, so the first in the list wins. The italic at index 2
    // has the exact weight and is still passed over, because an upright face was asked for.
    EXPECT_EQ(BestStyleMatch(styles, 400, false, SystemWeightDistance), 0);
    EXPECT_EQ(BestStyleMatch(styles, 400, true, SystemWeightDistance), 2);
    // With no styles there is no index to return, and -1 says so.
    EXPECT_EQ(BestStyleMatch({}, 400, false, SystemWeightDistance), -1);
}

TEST(ReadFaceStyles, OnlyWholeDirectoriesAndTablesInsideTheFile) {
    std::vector<uint8_t> good = ReadFile(kDejaVuDir + "DejaVuSans-Bold.ttf");
    auto styles = [](std::vector<uint8_t> f) {
        // This overload reads through a callback that gets an offset, a length and a buffer.
        // Returning false for a range beyond the end plays the part of a short file, so damaged
        // fonts can be tried without writing them to disk.
        return ReadFaceStyles(f.size(), [&](uint64_t off, uint64_t len, uint8_t* out) {
            if (off + len > f.size()) return false;
            std::copy(f.begin() + off, f.begin() + off + len, out);
            return true;
        });
    };
    // The untouched font must give its one style first. Otherwise the empty results below could
    // have a cause other than the damage.
    ASSERT_EQ(styles(good).size(), 1u);
    EXPECT_EQ(styles(good)[0].weight, 700);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> cut;
    };
    // A directory of 65 records needs 12 + 16 * 65 = 1052 bytes, which the font has, so that case
    // is not about a short directory. Cutting the file to 60 bytes leaves room for three records
    // while the header still announces more.
    const Case cases[] = {
        {"11 bytes", [](auto& f) { f.resize(11); }},
        {"no tables", [](auto& f) { Put16(f, 4, 0); }},
        {"65 tables", [](auto& f) { Put16(f, 4, 65); }},
        {"directory past the end", [](auto& f) { f.resize(12 + 16 * 3); }},
        {"head past the end",
         [](auto& f) {
             // Sets head's length to the size of the whole file. As the table starts after the
             // directory, its end then lies beyond the file.
             for (uint32_t i = 0; i < U16(&f[4]); ++i)
                 if (std::string(reinterpret_cast<const char*>(&f[12 + 16 * i]), 4) == "head") Put32(f, 12 + 16 * i + 12, uint32_t(f.size()));
         }},
        {"a collection", [](auto& f) { std::copy_n("ttcf\0\1\0\0", 8, f.begin()); }},
    };
    for (const Case& c : cases) {
        // Each case damages a new copy, so the cuts do not add up.
        std::vector<uint8_t> f = good;
        c.cut(f);
        EXPECT_TRUE(styles(f).empty()) << c.what;
    }
    EXPECT_TRUE(ReadFaceStyles("/nonexistent/face.ttf").empty());
    // A folder can be named like a file but holds no font, and the answer is an empty list here as
    // well.
    EXPECT_TRUE(ReadFaceStyles("/tmp").empty());
}

// Pure over a file: several threads read the same styles.
TEST(ReadFaceStyles, ConcurrentReadsAgree) {
    const std::string path = kDejaVuDir + "DejaVuSans-ExtraLight.ttf";
    std::vector<uint16_t> got(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) {
                auto s = ReadFaceStyles(path);
                // 0 stands for a read that did not give exactly one style, which the comparison
                // with 200 then catches.
                got[size_t(i)] = s.size() == 1 ? s[0].weight : 0;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, std::vector<uint16_t>(4, 200));
}

// Coverage against FreeType's cmap lookups of the same file.
TEST(CoveredCodepoints, MatchFreeTypeAndReportFailures) {
    const std::string path = kDejaVuDir + "DejaVuSans.ttf";
    std::vector<uint32_t> cps;
    std::string error;
    const char* charset = "ascii+u+2190-21FF+u+2600-26FF+u+4E00-4E0F+u+1F600-1F64F";
    // The charset string joins its parts with "+", the same sign that stands inside "u+2190-21FF",
    // so this call also depends on the parser telling the two apart.
    ASSERT_TRUE(CoveredCodepoints(path, charset, cps, error)) << error;
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0);
    std::vector<uint32_t> want;
    ParsedCharset parsed;
    ASSERT_TRUE(ParseCharset(charset, parsed, error));
    // Builds the expected list with the same parser but FreeType's own lookup, where index 0 means
    // the font has no glyph. Both ends of a range are included. The lists are compared element by
    // element, so order matters as well as content.
    for (auto [lo, hi] : parsed.ranges)
        for (uint32_t cp = lo; cp <= hi; ++cp)
            if (FT_Get_Char_Index(face, cp)) want.push_back(cp);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    EXPECT_EQ(cps, want);
    // binary_search needs ascending code points, which the order of the ranges in the charset
    // gives.
    EXPECT_TRUE(std::binary_search(cps.begin(), cps.end(), 0x2190u));
    EXPECT_FALSE(std::binary_search(cps.begin(), cps.end(), 0x4E00u));  // no CJK in DejaVu

    EXPECT_FALSE(CoveredCodepoints(path, "nonsense-set", cps, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CoveredCodepoints("/nonexistent/x.ttf", "ascii", cps, error));
    EXPECT_EQ(error, "cannot read /nonexistent/x.ttf");
    // The process id keeps two test runs on the same machine from sharing this file.
    const std::string junk = std::filesystem::temp_directory_path() / ("qv-junk-" + std::to_string(::getpid()) + ".ttf");
    Write(junk, std::vector<uint8_t>(100, 7));
    EXPECT_FALSE(CoveredCodepoints(junk, "ascii", cps, error));
    EXPECT_EQ(error, junk + ": stb_truetype could not parse the font");
    // cps was filled by the successful call above, so finding it empty shows that old results do
    // not survive the failures.
    EXPECT_TRUE(cps.empty());
    std::filesystem::remove(junk);
}

}  // namespace
