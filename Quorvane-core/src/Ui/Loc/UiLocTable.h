#pragma once
// The one localisation table of the process: keys in ascending unsigned-byte order (a key
// that is a prefix of another first), all keys and texts in one pool. Every fill replaces
// the whole table and bumps the revision; entry indexes hold only until the next fill, so
// readers keep an index together with the revision they found it under.
//
// Main thread only; no lock. Views into the pool must not be kept across a fill.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

// A loaded language as the localisation file reader gives it: keys strictly ascending in
// byte order, one text per key when the file is sound.
struct QvLocLanguage {
    std::string name;
    std::string localeCode;
    std::vector<std::string> keys;
    std::vector<std::string> texts;
};

struct UiLocFillCounts {
    uint32_t keys = 0;
    uint32_t translated = 0;
    uint32_t fellBackToEnglish = 0;
    uint32_t onlyActive = 0;
    uint32_t emptyEverywhere = 0;

    bool operator==(const UiLocFillCounts&) const = default;
};

// U+27EA, the key, U+27EB: how a key without a translation shows.
std::string MissingTranslationText(std::string_view key);

class UiLocTable {
public:
    static UiLocTable& Instance();

    int32_t Find(std::string_view key) const;
    uint32_t Count() const { return static_cast<uint32_t>(keyOffsets_.size()); }
    std::string_view KeyAt(uint32_t index) const;
    std::string_view TextAt(uint32_t index) const;
    uint32_t KeyOffsetAt(uint32_t index) const { return index < Count() ? keyOffsets_[index] : 0; }
    uint32_t TextOffsetAt(uint32_t index) const { return index < Count() ? textOffsets_[index] : 0; }
    uint32_t Revision() const { return revision_; }
    const std::string& LanguageName() const { return languageName_; }
    const std::string& LocaleCode() const { return localeCode_; }
    uint32_t AssetCount() const { return static_cast<uint32_t>(assetIds_.size()); }
    std::string_view AssetNameAt(uint32_t index) const;
    uint64_t AssetIdAt(uint32_t index) const { return index < AssetCount() ? assetIds_[index] : 0; }

    // The entry's text when present and not empty, else the bracketed key.
    std::string Localize(std::string_view key) const;

    // Replaces the whole table; `active` null when English itself is in force.
    UiLocFillCounts Fill(const QvLocLanguage& english, const QvLocLanguage* active);

    // Logs and refuses a language whose key and text counts differ.
    static bool CheckCounts(const QvLocLanguage& language, const char* name);

    struct MergedEntry {
        std::string_view key;
        std::string_view text;
    };
    // Sorted union of the two key lists with the text choice of a fill.
    static UiLocFillCounts Merge(const QvLocLanguage& english, const QvLocLanguage* active,
                                 std::vector<MergedEntry>& out);

private:
    void BuildPool(const std::vector<MergedEntry>& entries);

    std::string languageName_;
    std::string localeCode_;
    std::string pool_;
    std::vector<uint32_t> keyOffsets_;
    std::vector<uint32_t> keyLengths_;
    std::vector<uint32_t> textOffsets_;
    std::vector<uint32_t> textLengths_;
    std::vector<std::string> assetNames_;
    std::vector<uint64_t> assetIds_;
    uint32_t revision_ = 0;
};

// Unsigned bytes over the common length, then the shorter first.
int CompareKeyBytes(std::string_view a, std::string_view b);

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Ui {
// Points the document text's localised-text slot at this table (Localize of the key).
void InstallLocalizedTextLookup();
// The slot's function: always true, with Localize of the key.
bool LookUpLocalizedText(std::string_view key, std::string& text);
}  // namespace Oskeldar::Quorvane::Ui
