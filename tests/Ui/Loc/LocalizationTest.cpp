#include "Ui/Loc/Localization.h"

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Sql/DoDbExec.h"
#include "Ecs/ManifestTables.h"
#include "Support/EngineTestSupport.h"
#include "Support/QvLocWriter.h"
#include "Ui/Loc/UiLocTable.h"
#include "../../Ecs/DoDB/Sql/ResultDecode.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace Oskeldar::Quorvane;
namespace fs = std::filesystem;

namespace {

void WriteImage(const std::string& file, const QvTest::QvLocSource& src) {
    fs::create_directories(Localization::kFolder);
    const std::vector<uint8_t> b = QvTest::WriteQvLoc(src);
    QvTest::WriteWhole(std::string(Localization::kFolder) + "/" + file, std::string(b.begin(), b.end()));
}

const QvTest::QvLocSource kEnglish{"English", "en", {"menu.quit", "menu.start", "only.en"}, {"Quit", "Start", "E"}};
const QvTest::QvLocSource kGerman{"Deutsch", "de", {"menu.start", "menu.zz", "only.en"}, {"Starten", "Z", ""}};

void EmptyTable() { Ui::UiLocTable::Instance().Fill(Ui::QvLocLanguage{}, nullptr); }

// The body's text in a forked child with exactly these locale variables set.
std::string InChild(const std::map<std::string, std::string>& env, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        for (const char* name : {"QUORVANE_LOCALE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const std::string out = body();
        if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
    return out;
}

void StartDatabase() {
    ASSERT_TRUE(Ecs::DoDB::RuntimeReady());
    InstallTableSqlExecutor({[] { return Ecs::DoDB::RuntimeReady(); }, [](std::string_view sql, uint32_t capacity) {
                                 return dodb_exec_table_statement(sql.data(), sql.size(), capacity);
                             }});
}

class LocalizationTest : public QvTest::TempDirTest {
protected:
    void SetUp() override {
        QvTest::TempDirTest::SetUp();
        EmptyTable();
    }
    void FreshLog() {
        Detail::ResetLogForTesting();
        fs::remove("quorvane.log");
    }
};

TEST_F(LocalizationTest, NormalFormsAndPaths) {
    EXPECT_EQ(Localization::NormalizeLocale("pt_BR.UTF-8"), "pt");
    EXPECT_EQ(Localization::NormalizeLocale("pt-BR"), "pt");
    EXPECT_EQ(Localization::NormalizeLocale("PT"), "pt");
    EXPECT_EQ(Localization::NormalizeLocale("sr@latin"), "sr");
    EXPECT_EQ(Localization::NormalizeLocale("_x"), "");
    EXPECT_EQ(Localization::PathForLocale("de"), "Assets/Localization/de.qvloc");
    EXPECT_EQ(Localization::KeyHash(""), 0x14650FB0739D0383ull);
}

TEST_F(LocalizationTest, LocaleFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string want;
    };
    const Case cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"QUORVANE_LOCALE", "FR"}, {"LANG", "de_DE"}}, "fr"},
        {{{"LC_ALL", "C"}, {"LANG", "es_ES"}}, "es"},
        {{{"LC_ALL", "POSIX"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "es_ES"}}, "it"},
        {{{"QUORVANE_LOCALE", ""}, {"LC_ALL", "nl_NL"}}, "nl"},
        {{{"QUORVANE_LOCALE", "_x"}, {"LANG", "sv_SE"}}, "sv"},
        {{}, "en"},  // the C locale of a program that never called setlocale
    };
    for (const Case& c : cases) EXPECT_EQ(InChild(c.env, [] { return Localization::PickLocale(); }), c.want);
    EXPECT_EQ(InChild({}, [] {
                  std::setlocale(LC_ALL, "C.UTF-8");
                  return Localization::PickLocale();
              }),
              "en");
}

TEST_F(LocalizationTest, ScanAndMatch) {
    WriteImage("en.qvloc", kEnglish);
    WriteImage("pt_PT.qvloc", {"Portugues", "pt_PT", {"a"}, {"x"}});
    WriteImage("pt-BR.qvloc", {"Brasil", "pt-BR", {"a"}, {"y"}});
    WriteImage("notes.txt", kGerman);
    WriteImage("upper.QVLOC", kGerman);
    fs::create_directories("Assets/Localization/sub.qvloc");
    auto broken = QvTest::WriteQvLoc(kGerman);
    broken[QvTest::QvLocField::kKeyHash] ^= 1;  // the stored key column checksum no longer holds
    QvTest::WriteWhole("Assets/Localization/de.qvloc", std::string(broken.begin(), broken.end()));
    std::vector<LanguageAsset> list = Localization::ScanLanguages();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].code, "en");
    EXPECT_EQ(list[1].code, "pt-BR");
    EXPECT_EQ(list[1].path, "Assets/Localization/pt-BR.qvloc");
    EXPECT_EQ(list[2].code, "pt_PT");
    EXPECT_EQ(QvTest::LogCount("[WARN] [Loc] Assets/Localization/de.qvloc refused: key column hash disagrees with the stored keys"), 1);
    EXPECT_EQ(Localization::MatchLanguage(list, "pt")->code, "pt-BR");
    EXPECT_EQ(Localization::MatchLanguage(list, "PT_pt")->code, "pt_PT");
    EXPECT_EQ(Localization::MatchLanguage(list, "xx")->code, "en");
    WriteImage("pt.qvloc", {"Portugues", "pt", {"a"}, {"z"}});
    list = Localization::ScanLanguages();
    EXPECT_EQ(Localization::MatchLanguage(list, "pt")->code, "pt");
    EXPECT_FALSE(Localization::MatchLanguage({}, "pt").has_value());
    fs::remove_all("Assets");
    EXPECT_TRUE(Localization::ScanLanguages().empty());
}

// A merge written independently of the table's: the union of both key lists.
TEST_F(LocalizationTest, TranslatedLoadAndItsTables) {
    StartDatabase();
    WriteImage("en.qvloc", kEnglish);
    WriteImage("de.qvloc", kGerman);
    std::string error;
    ASSERT_TRUE(Localization::Apply("de", error)) << error;
    const Ui::UiLocTable& table = Ui::UiLocTable::Instance();
    std::map<std::string, std::string> naive;
    for (size_t i = 0; i < kEnglish.keys.size(); ++i) naive[kEnglish.keys[i]] = kEnglish.texts[i];
    uint32_t translated = 0, empty = 0, fell = 0;
    std::map<std::string, std::string> german;
    for (size_t i = 0; i < kGerman.keys.size(); ++i) german[kGerman.keys[i]] = kGerman.texts[i];
    for (const auto& [k, v] : german) naive.emplace(k, "");
    for (auto& [k, v] : naive) {
        const auto g = german.find(k);
        if (g != german.end() && !g->second.empty()) {
            v = g->second;
            ++translated;
        } else if (!v.empty()) {
            ++fell;
        } else {
            ++empty;
        }
    }
    ASSERT_EQ(table.Count(), naive.size());
    EXPECT_EQ(translated + fell + empty, naive.size());
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Loc] de: " + std::to_string(naive.size()) + " keys, " + std::to_string(translated) +
                               " translated, " + std::to_string(fell) + " fell back to English, " + std::to_string(empty) +
                               " empty everywhere."));
    EXPECT_EQ(table.Localize("menu.start"), "Starten");
    EXPECT_EQ(table.LocaleCode(), "de");

    const auto rows = resultdecode::Ok("SELECT key_hash, key_off, key_len, text_off, text_len FROM loc_strings");
    ASSERT_EQ(rows.rows.size(), table.Count());
    std::string pool;  // the table's pool, rebuilt from its views in entry order
    for (uint32_t i = 0; i < table.Count(); ++i) pool += std::string(table.KeyAt(i)) + std::string(table.TextAt(i));
    std::map<std::string, std::string> fromSql;
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        const std::string key = pool.substr(size_t(rows.at(r, 1).u), size_t(rows.at(r, 2).u));
        const std::string text = pool.substr(size_t(rows.at(r, 3).u), size_t(rows.at(r, 4).u));
        uint64_t h = 0x14650FB0739D0383ull;
        for (const unsigned char c : key) h = (h ^ c) * 0x100000001B3ull;
        EXPECT_EQ(rows.at(r, 0).u, h) << key;
        fromSql[key] = text;
    }
    EXPECT_EQ(fromSql, naive);
    EXPECT_EQ(resultdecode::Ok("SELECT uuid FROM loc_assets").rows.size(), 0u);

    // English alone logs no summary; the tables are made again from scratch.
    FreshLog();
    ASSERT_TRUE(Localization::Apply("EN", error)) << error;
    EXPECT_TRUE(QvTest::LogMessages().empty());
    EXPECT_EQ(resultdecode::Ok("SELECT key_len FROM loc_strings").rows.size(), kEnglish.keys.size());
    ASSERT_TRUE(Localization::Apply("xx", error));
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Loc] no asset for 'xx' -- using English."));
    EXPECT_EQ(table.LocaleCode(), "en");
}

TEST_F(LocalizationTest, LoadOncePerProcessFromTheEnvironment) {
    StartDatabase();
    WriteImage("en.qvloc", kEnglish);
    WriteImage("de.qvloc", kGerman);
    const std::string out = InChild({{"LANG", "de_DE.UTF-8"}}, [] {
        const bool first = Localization::Load();
        fs::remove_all("Assets");  // a second load reads nothing
        const bool second = Localization::Load();
        return std::to_string(first) + std::to_string(second) + Ui::UiLocTable::Instance().LocaleCode();
    });
    EXPECT_EQ(out, "11de");
}

TEST_F(LocalizationTest, NoEnglishNoLanguage) {
    WriteImage("de.qvloc", kGerman);
    EXPECT_FALSE(Localization::Load());
    EXPECT_EQ(Ui::UiLocTable::Instance().Count(), 0u);
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Loc] no language loaded (Assets/Localization/en.qvloc: cannot open "
                               "Assets/Localization/en.qvloc) -- every @key renders its placeholder."));
    EXPECT_EQ(Ui::UiLocTable::Instance().Localize("menu.start"), Ui::MissingTranslationText("menu.start"));
    // Without the folder at all the same line is said at INFO.
    fs::remove_all("Assets");
    FreshLog();
    EXPECT_FALSE(Localization::Load());
    EXPECT_TRUE(QvTest::LogHas("[INFO] [Loc] no language loaded (Assets/Localization/en.qvloc: cannot open "
                               "Assets/Localization/en.qvloc) -- every @key renders its placeholder."));
    // A translation that changed after the scan fails the apply without filling the table.
    WriteImage("en.qvloc", kEnglish);
    std::string error;
    QvTest::WriteWhole("Assets/Localization/de.qvloc", "");
    EXPECT_TRUE(Localization::Apply("de", error));  // refused at scan time: English
    EXPECT_EQ(Ui::UiLocTable::Instance().LocaleCode(), "en");
}

// DoDB's start-up fails in a fresh process (this program run again for one case): the UI
// table is still filled and the failed publish is said.
TEST(LocalizationUnusableDatabase, ChildCase) {
    if (!std::getenv("QV_LOC_DODB_OFF_CHILD")) GTEST_SKIP() << "run by UnusableDatabaseStillFillsTheTable";
    Ecs::DoDB::Detail::ForceVectorUnitMissing(true);
    std::string error;
    ASSERT_TRUE(Localization::Apply("de", error)) << error;
    EXPECT_EQ(Ui::UiLocTable::Instance().Localize("menu.start"), "Starten");
}

TEST_F(LocalizationTest, UnusableDatabaseStillFillsTheTable) {
    WriteImage("en.qvloc", kEnglish);
    WriteImage("de.qvloc", kGerman);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "QV_LOC_DODB_OFF_CHILD=1 '" + self +
                                "' --gtest_filter=LocalizationUnusableDatabase.ChildCase > child.txt 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << QvTest::ReadWhole("child.txt");
    EXPECT_NE(QvTest::ReadWhole("child.txt").find("[  PASSED  ] 1 test"), std::string::npos);
    EXPECT_TRUE(QvTest::LogHas("[WARN] [Loc] could not publish the tables loc_strings and loc_assets; the UI table is "
                               "filled but SQL sees no localisation"));
}

}  // namespace
