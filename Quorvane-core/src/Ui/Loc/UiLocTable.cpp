#include "Ui/Loc/UiLocTable.h"

#include <cstring>

#include "Host/Log.h"

namespace Oskeldar::Quorvane::Ui {

std::string MissingTranslationText(std::string_view key) {
    std::string out;
    out.reserve(key.size() + 6);
    out += "\xE2\x9F\xAA";  // U+27EA
    out.append(key.data(), key.size());
    out += "\xE2\x9F\xAB";  // U+27EB
    return out;
}

int CompareKeyBytes(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

UiLocTable& UiLocTable::Instance() {
    static UiLocTable* table = new UiLocTable();  // kept until exit
    return *table;
}

std::string_view UiLocTable::KeyAt(uint32_t index) const {
    if (index >= Count()) return {};
    return {pool_.data() + keyOffsets_[index], keyLengths_[index]};
}

std::string_view UiLocTable::TextAt(uint32_t index) const {
    if (index >= Count()) return {};
    return {pool_.data() + textOffsets_[index], textLengths_[index]};
}

std::string_view UiLocTable::AssetNameAt(uint32_t index) const {
    if (index >= AssetCount() || index >= assetNames_.size()) return {};
    return assetNames_[index];
}

int32_t UiLocTable::Find(std::string_view key) const {
    uint32_t lo = 0, hi = Count();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (CompareKeyBytes(KeyAt(mid), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= Count()) return -1;
    const std::string_view found = KeyAt(lo);
    if (found.size() != key.size() || (key.size() && std::memcmp(found.data(), key.data(), key.size()) != 0))
        return -1;
    return static_cast<int32_t>(lo);
}

std::string UiLocTable::Localize(std::string_view key) const {
    const int32_t index = Find(key);
    if (index >= 0) {
        const std::string_view text = TextAt(static_cast<uint32_t>(index));
        if (!text.empty()) return std::string(text);
    }
    return MissingTranslationText(key);
}

bool UiLocTable::CheckCounts(const QvLocLanguage& language, const char* name) {
    if (language.keys.size() == language.texts.size()) return true;
    LogError(std::string("[Loc] ") + name + ": " + std::to_string(language.keys.size()) + " keys against " +
             std::to_string(language.texts.size()) + " texts -- refused");
    return false;
}

UiLocFillCounts UiLocTable::Merge(const QvLocLanguage& english, const QvLocLanguage* active,
                                  std::vector<MergedEntry>& out) {
    out.clear();
    UiLocFillCounts counts;
    const size_t ne = english.keys.size();
    const size_t na = active ? active->keys.size() : 0;
    out.reserve(ne + na);
    size_t i = 0, j = 0;
    while (i < ne || j < na) {
        bool inE = false, inA = false;
        if (i < ne && j < na) {
            const int c = CompareKeyBytes(english.keys[i], active->keys[j]);
            inE = c <= 0;
            inA = c >= 0;
        } else {
            inE = i < ne;
            inA = !inE;
        }
        MergedEntry entry;
        entry.key = inE ? std::string_view(english.keys[i]) : std::string_view(active->keys[j]);
        const std::string_view activeText = inA ? std::string_view(active->texts[j]) : std::string_view();
        const std::string_view englishText = inE ? std::string_view(english.texts[i]) : std::string_view();
        if (!activeText.empty()) {
            entry.text = activeText;
            ++counts.translated;
        } else if (!englishText.empty()) {
            entry.text = englishText;
            if (active)
                ++counts.fellBackToEnglish;
            else
                ++counts.translated;
        } else {
            ++counts.emptyEverywhere;
        }
        if (inA && !inE) ++counts.onlyActive;
        out.push_back(entry);
        if (inE) ++i;
        if (inA) ++j;
    }
    counts.keys = static_cast<uint32_t>(out.size());
    return counts;
}

void UiLocTable::BuildPool(const std::vector<MergedEntry>& entries) {
    pool_.clear();
    keyOffsets_.clear();
    keyLengths_.clear();
    textOffsets_.clear();
    textLengths_.clear();
    size_t total = 0;
    for (const MergedEntry& e : entries) total += e.key.size() + e.text.size();
    pool_.reserve(total);
    keyOffsets_.reserve(entries.size());
    keyLengths_.reserve(entries.size());
    textOffsets_.reserve(entries.size());
    textLengths_.reserve(entries.size());
    for (const MergedEntry& e : entries) {
        keyOffsets_.push_back(static_cast<uint32_t>(pool_.size()));
        keyLengths_.push_back(static_cast<uint32_t>(e.key.size()));
        pool_.append(e.key.data(), e.key.size());
        textOffsets_.push_back(static_cast<uint32_t>(pool_.size()));
        textLengths_.push_back(static_cast<uint32_t>(e.text.size()));
        pool_.append(e.text.data(), e.text.size());
    }
}

UiLocFillCounts UiLocTable::Fill(const QvLocLanguage& english, const QvLocLanguage* active) {
    bool sound = CheckCounts(english, "en");
    if (active && !CheckCounts(*active, "active")) sound = false;
    std::vector<MergedEntry> merged;
    UiLocFillCounts counts;
    if (sound) counts = Merge(english, active, merged);
    // The views point into the inputs, never into the pool being rebuilt.
    BuildPool(merged);
    const QvLocLanguage& source = active ? *active : english;
    languageName_ = source.name;
    localeCode_ = source.localeCode;
    assetNames_.clear();
    assetIds_.clear();
    ++revision_;
    return counts;
}

}  // namespace Oskeldar::Quorvane::Ui

#include "Ui/DocText/WantedCodePoints.h"

namespace Oskeldar::Quorvane::Ui {

// A key always shows something: its text, or the bracketed key whose characters the
// document then needs as well.
bool LookUpLocalizedText(std::string_view key, std::string& text) {
    text = UiLocTable::Instance().Localize(key);
    return true;
}

void InstallLocalizedTextLookup() { UiDoc::SetLocalizedTextLookup(&LookUpLocalizedText); }

}  // namespace Oskeldar::Quorvane::Ui
