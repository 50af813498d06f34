// The audio settings text as one table of lines and the records they leave, run again under
// a process locale with a decimal comma; bus names by digit and in any case.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "Audio/AudioEngine.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

// Every row starts from a record pre-set to values no line of the table produces.
AudioSettings Preset() {
    AudioSettings s;
    s.master = 0.25f;
    for (float& g : s.busGain) g = 0.25f;
    s.ambientWhilePaused = false;
    return s;
}

// applied is true once at least one line of the text took effect, even if another was refused. The
// bus order is sfx, ambience, music, ui, reverb.
struct Row {
    const char* text;
    bool applied;
    float master;
    float bus[5];
    bool ambient;
};

// Marks a field the text must leave alone, so it has to equal the gain set in Preset.
constexpr float P = 0.25f;

// Gains are clamped to 0 through 4, with NaN taken as 0. Keys are case-sensitive but bus names are
// not, and a tab does not separate key from value though it may trail. For the flag any nonzero
// number is true, including NaN and 1e-60, which would become 0 if narrowed to float before the
// test. The last valid line wins, and a refused line leaves earlier values standing.
const Row kRows[] = {
    {"master 5", true, 4, {P, P, P, P, P}, false},
    {"master -1", true, 0, {P, P, P, P, P}, false},
    {"master nan", true, 0, {P, P, P, P, P}, false},
    {"master 0.5x", false, P, {P, P, P, P, P}, false},
    {"master", false, P, {P, P, P, P, P}, false},
    {"master ", false, P, {P, P, P, P, P}, false},
    {"master\t0.5", false, P, {P, P, P, P, P}, false},
    {"   # master 2", false, P, {P, P, P, P, P}, false},
    {"bus.Reverb 2", true, P, {P, P, P, P, 2}, false},
    {"bus.reverb 2", true, P, {P, P, P, P, 2}, false},
    {"bus.4 2", true, P, {P, P, P, P, 2}, false},
    {"bus.reverbs 2", false, P, {P, P, P, P, P}, false},
    {"bus. 2", false, P, {P, P, P, P, P}, false},
    {"bus.5 2", false, P, {P, P, P, P, P}, false},
    {"Master 2", false, P, {P, P, P, P, P}, false},
    {"ambientWhilePaused 1", true, P, {P, P, P, P, P}, true},
    {"ambientWhilePaused 0.001", true, P, {P, P, P, P, P}, true},
    {"ambientWhilePaused 1e-60", true, P, {P, P, P, P, P}, true},
    {"ambientWhilePaused nan", true, P, {P, P, P, P, P}, true},
    {"ambientWhilePaused 1\nambientWhilePaused 0", true, P, {P, P, P, P, P}, false},
    {"ambientWhilePaused yes", false, P, {P, P, P, P, P}, false},
    {"bus.music 0x1p-1", true, P, {P, P, 0.5f, P, P}, false},
    {"bus.MUSIC 3", true, P, {P, P, 3, P, P}, false},
    {"bus.2 3", true, P, {P, P, 3, P, P}, false},
    {"bus.sfx 1.5\nbus.ambience 2\nbus.ui 3.5", true, P, {1.5f, 2, P, 3.5f, P}, false},
    {"master inf", true, 4, {P, P, P, P, P}, false},
    {"master -inf", true, 0, {P, P, P, P, P}, false},
    {"master 1.5", true, 1.5f, {P, P, P, P, P}, false},
    {"master 1,5", false, P, {P, P, P, P, P}, false},
    {"  master   0.75  \t", true, 0.75f, {P, P, P, P, P}, false},
    {"master 1\r\nbus.UI 2\r\n", true, 1, {P, P, P, 2, P}, false},
    {"master 1\nbus.UI 2\n", true, 1, {P, P, P, 2, P}, false},
    {"master 1\nmaster 3", true, 3, {P, P, P, P, P}, false},
    {"master 3\nmaster oops", true, 3, {P, P, P, P, P}, false},
    {"volume 1\n\n#x\n", false, P, {P, P, P, P, P}, false},
    {"", false, P, {P, P, P, P, P}, false},
};

// The locale argument only labels failures; the caller must have set that locale already.
void CheckTable(const char* locale) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string("text \"") + row.text + "\" locale " + locale);
        // A fresh record per row keeps one row's values out of the next, and comparing every field
        // also catches writes to the wrong one.
        AudioSettings s = Preset();
        EXPECT_EQ(AudioEngine::ParseSettings(row.text, s), row.applied);
        EXPECT_FLOAT_EQ(s.master, row.master);
        for (int b = 0; b < 5; ++b) EXPECT_FLOAT_EQ(s.busGain[b], row.bus[b]) << "bus " << b;
        EXPECT_EQ(s.ambientWhilePaused, row.ambient);
    }
}

// A C program starts in the "C" locale, so nothing has to be set first.
TEST(AudioSettingsText, TableOfLines) { CheckTable("C"); }

TEST(AudioSettingsText, SameTableUnderADecimalCommaLocale) {
    // The name is copied because a later setlocale call may overwrite the returned string.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so leaving the test here needs no restore.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is not installed";
    // Under this locale strtod would accept 1,5 and stop at the point in 1.5, so those rows fail
    // if parsing follows the locale. The table uses EXPECT checks, so a mismatch still reaches the
    // restore below.
    CheckTable("de_DE.UTF-8");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(AudioSettingsText, CrLfTextParsesLikeLfText) {
    const std::string lf = "master 2\nbus.Music 0.5\n  # note\nambientWhilePaused 1\nbus.3 1.25\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    AudioSettings a = Preset(), b = Preset();
    EXPECT_TRUE(AudioEngine::ParseSettings(lf, a));
    EXPECT_TRUE(AudioEngine::ParseSettings(crlf, b));
    EXPECT_EQ(a.master, b.master);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.busGain[i], b.busGain[i]);
    EXPECT_EQ(a.ambientWhilePaused, b.ambientWhilePaused);
    // Agreement alone would also hold if both texts were ignored and both records kept their
    // presets, so the actual values are checked too.
    EXPECT_EQ(b.master, 2.0f);
    EXPECT_EQ(b.busGain[2], 0.5f);
    EXPECT_EQ(b.busGain[3], 1.25f);
    EXPECT_TRUE(b.ambientWhilePaused);
}

// Surrounding blanks are trimmed, then the name must be one digit from 0 to 4 or a whole bus name:
// 04, mus and Reverbs are all refused.
TEST(AudioSettingsText, BusNames) {
    struct Case {
        const char* name;
        bool found;
        uint8_t index;
    } cases[] = {
        {"0", true, 0}, {"4", true, 4},       {"5", false, 0},        {"sfx", true, 0},   {"AMBIENCE", true, 1},
        {"Music", true, 2}, {"uI", true, 3},  {" reverb\t", true, 4}, {"", false, 0},     {"  ", false, 0},
        {"04", false, 0}, {"Reverbs", false, 0}, {"mus", false, 0},
    };
    for (const Case& c : cases) {
        // 99 is no bus index, so finding it afterwards proves that a refused name left the output
        // unwritten. The index column of refused rows is not used.
        uint8_t index = 99;
        EXPECT_EQ(AudioEngine::BusIndexFromName(c.name, index), c.found) << c.name;
        EXPECT_EQ(index, c.found ? c.index : 99) << c.name;
    }
}

}  // namespace
