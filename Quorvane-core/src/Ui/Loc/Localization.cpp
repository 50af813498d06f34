#include "Ui/Loc/Localization.h"

#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/EngineManifest.h"
#include "Ecs/EntityRows.h"
#include "Ecs/SceneTables.h"
#include "Host/AsciiText.h"
#include "Host/Concat.h"
#include "Host/Log.h"
#include "Ui/Loc/UiLocTable.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace Oskeldar::Quorvane::Localization {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

Ui::QvLocLanguage AsLanguage(QvLocImage&& image) {
    return Ui::QvLocLanguage{std::move(image.name), std::move(image.locale), std::move(image.keys), std::move(image.texts)};
}

bool Usable(const std::string& normal) { return !normal.empty() && normal != "c" && normal != "posix"; }

TableDecl StringsDecl() {
    TableDecl d;
    d.name = "loc_strings";
    d.capacity = 1024;
    d.columns = {{"key_hash", ManifestColumnType::UInt64}, {"key_off", ManifestColumnType::UInt32},
                 {"key_len", ManifestColumnType::UInt32}, {"text_off", ManifestColumnType::UInt32},
                 {"text_len", ManifestColumnType::UInt32}};
    return d;
}

TableDecl AssetsDecl() {
    TableDecl d;
    d.name = "loc_assets";
    d.capacity = 256;
    d.columns = {{"key_hash", ManifestColumnType::UInt64}, {"key_off", ManifestColumnType::UInt32},
                 {"key_len", ManifestColumnType::UInt32}, {"uuid", ManifestColumnType::UInt64}};
    return d;
}

void FillAndPublish(const Ui::QvLocLanguage& english, const Ui::QvLocLanguage* active, const std::string& code) {
    const Ui::UiLocFillCounts counts = Ui::UiLocTable::Instance().Fill(english, active);
    if (active)
        LogInfo("[Loc] " + code + ": " + std::to_string(counts.keys) + " keys, " + std::to_string(counts.translated) +
                " translated, " + std::to_string(counts.fellBackToEnglish) + " fell back to English, " +
                std::to_string(counts.emptyEverywhere) + " empty everywhere.");
    // The table is filled either way; say so when SQL will not see it.
    if (!PublishTables())
        LogWarn("[Loc] could not publish the tables loc_strings and loc_assets; the UI table is filled but SQL sees no "
                "localisation");
}

}  // namespace

uint64_t KeyHash(std::string_view key) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}

std::string NormalizeLocale(std::string_view locale) {
    const size_t cut = locale.find_first_of("-_.@");
    return Lower(locale.substr(0, cut));
}

std::string PickLocale() {
    for (const char* name : {"QUORVANE_LOCALE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        const std::string normal = NormalizeLocale(v);
        if (Usable(normal)) return normal;
    }
    if (const char* current = std::setlocale(LC_ALL, nullptr)) {
        const std::string normal = NormalizeLocale(current);
        if (Usable(normal)) return normal;
    }
    return "en";
}

std::string PathForLocale(const std::string& code) { return Concat({kFolder, "/", code, ".qvloc"}); }

bool LoadImage(const std::string& path, QvLocImage& image, std::string& error) {
    std::string message;
    if (QvLoc::ReadFile(path, image, message)) return true;
    error = path + ": " + message;
    return false;
}

std::vector<LanguageAsset> ScanLanguages() {
    std::vector<LanguageAsset> out;
    std::error_code ec;
    if (!fs::is_directory(kFolder, ec)) return out;
    std::vector<std::string> files;
    for (fs::directory_iterator it(kFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->path().extension() != ".qvloc") continue;
        files.push_back(it->path().generic_string());
    }
    std::sort(files.begin(), files.end());  // the same refusal order on every machine
    for (const std::string& path : files) {
        QvLocImage image;
        std::string message;
        if (!QvLoc::ReadFile(path, image, message)) {
            LogWarn("[Loc] " + path + " refused: " + message);
            continue;
        }
        out.push_back({image.locale, image.name, path});
    }
    std::stable_sort(out.begin(), out.end(), [](const LanguageAsset& a, const LanguageAsset& b) { return a.code < b.code; });
    return out;
}

std::optional<LanguageAsset> MatchLanguage(const std::vector<LanguageAsset>& languages, const std::string& locale) {
    for (const LanguageAsset& l : languages)
        if (EqualsIgnoreAsciiCase(l.code, locale)) return l;
    const std::string normal = NormalizeLocale(locale);
    for (const LanguageAsset& l : languages)
        if (NormalizeLocale(l.code) == normal) return l;
    for (const LanguageAsset& l : languages)
        if (EqualsIgnoreAsciiCase(l.code, "en")) return l;
    return std::nullopt;
}

bool PublishTables() {
    if (!Ecs::DoDB::RuntimeReady()) return false;
    Ecs::DoDB::DropTableIfExists("loc_strings");
    Ecs::DoDB::DropTableIfExists("loc_assets");
    if (StringsDecl().Create() < 0 || AssetsDecl().Create() < 0) return false;
    const Ui::UiLocTable& table = Ui::UiLocTable::Instance();
    for (uint32_t i = 0; i < table.Count(); ++i) {
        const std::string_view key = table.KeyAt(i);
        const uint64_t hash = KeyHash(key);
        const uint32_t keyOff = table.KeyOffsetAt(i), keyLen = uint32_t(key.size());
        const uint32_t textOff = table.TextOffsetAt(i), textLen = uint32_t(table.TextAt(i).size());
        const void* cells[] = {&hash, &keyOff, &keyLen, &textOff, &textLen};
        if (Ecs::DoDB::InsertRow("loc_strings", cells) < 0) return false;
    }
    uint32_t running = 0;
    for (uint32_t i = 0; i < table.AssetCount(); ++i) {
        const std::string_view key = table.AssetNameAt(i);
        const uint64_t hash = KeyHash(key), uuid = table.AssetIdAt(i);
        const uint32_t keyLen = uint32_t(key.size());
        const void* cells[] = {&hash, &running, &keyLen, &uuid};
        if (Ecs::DoDB::InsertRow("loc_assets", cells) < 0) return false;
        running += keyLen;
    }
    return true;
}

bool Apply(const std::string& requested, std::string& error) {
    QvLocImage englishImage;
    if (!LoadImage(PathForLocale("en"), englishImage, error)) return false;
    const Ui::QvLocLanguage english = AsLanguage(std::move(englishImage));
    const std::string locale = requested.empty() ? PickLocale() : requested;
    if (EqualsIgnoreAsciiCase(locale, "en")) {
        FillAndPublish(english, nullptr, "en");
        return true;
    }
    const std::optional<LanguageAsset> match = MatchLanguage(ScanLanguages(), locale);
    if (!match || EqualsIgnoreAsciiCase(match->code, "en")) {
        LogInfo("[Loc] no asset for '" + locale + "' -- using English.");
        FillAndPublish(english, nullptr, "en");
        return true;
    }
    QvLocImage translationImage;
    if (!LoadImage(match->path, translationImage, error)) return false;
    const Ui::QvLocLanguage translation = AsLanguage(std::move(translationImage));
    FillAndPublish(english, &translation, match->code);
    return true;
}

bool Load() {
    if (Ui::UiLocTable::Instance().Count() > 0) return true;
    std::string error;
    if (Apply("", error)) return true;
    const std::string line = "[Loc] no language loaded (" + error + ") -- every @key renders its placeholder.";
    // A program that ships no language folder expects none: said quietly, as other
    // expected absences are; a folder without a usable English image is a fault.
    std::error_code ec;
    if (fs::is_directory(kFolder, ec)) LogWarn(line);
    else LogInfo(line);
    return false;
}

}  // namespace Oskeldar::Quorvane::Localization
