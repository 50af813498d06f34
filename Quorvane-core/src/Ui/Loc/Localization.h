#pragma once
// The UI language at boot: English from "Assets/Localization/en.qvloc", another language
// chosen from the environment laid over it key by key, the merge put into the UI
// localisation table and published as the DoDB tables "loc_strings" and "loc_assets".
// Boot thread only, before the UI reads the table; nothing is locked.
#include "Assets/QvLoc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

struct LanguageAsset {
    std::string code;
    std::string name;
    std::string path;  // forward slashes
};

namespace Localization {

inline constexpr const char* kFolder = "Assets/Localization";

// Once per process: true when a language is in the UI table (a filled table is left alone).
bool Load();
// `requested` empty: the environment's choice. True when the UI table was filled; a failed
// publish is logged and does not change the result.
bool Apply(const std::string& requested, std::string& error);
// QUORVANE_LOCALE, LC_ALL, LC_MESSAGES, LANG, then the C locale's name, then "en".
std::string PickLocale();
// Cut at the first "-", "_", ".", "@", lower-cased: "pt_BR.UTF-8" gives "pt".
std::string NormalizeLocale(std::string_view locale);
// The valid images directly in the folder, by code; an invalid one is a WARN line.
std::vector<LanguageAsset> ScanLanguages();
std::optional<LanguageAsset> MatchLanguage(const std::vector<LanguageAsset>& languages, const std::string& locale);
std::string PathForLocale(const std::string& code);
// On failure the error is the path, ": " and the reader's message.
bool LoadImage(const std::string& path, QvLocImage& image, std::string& error);
// Drops, creates and fills both tables from the UI table; false when DoDB is not usable or
// a statement fails.
bool PublishTables();
// FNV-1a 64 from 0x14650FB0739D0383, the key hash of both tables.
uint64_t KeyHash(std::string_view key);

}  // namespace Localization
}  // namespace Oskeldar::Quorvane
