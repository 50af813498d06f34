#pragma once
// A test-side writer of ".qvloc" localisation images (the system has none): the packed
// layout, section order and three FNV-1a checksums the reader requires, so tests can make
// valid images and edit them into broken ones. Its output is checked byte for byte against
// an image assembled by hand (tests/Assets/QvLocTest.cpp).
#include <cstdint>
#include <string>
#include <vector>

namespace QvTest {

struct QvLocSource {
    std::string name;
    std::string locale;
    std::vector<std::string> keys;   // the caller keeps them ascending
    std::vector<std::string> texts;  // one per key
};

inline uint32_t QvLocFnv(const std::vector<std::string>& strings) {
    uint32_t h = 0x811C9DC5u;
    for (const std::string& s : strings) {
        for (const unsigned char c : s) h = (h ^ c) * 0x01000193u;
        h *= 0x01000193u;
    }
    return h;
}

inline void QvLocPut32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void QvLocSet32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t QvLocAlign4(uint32_t x) { return (x + 3) & ~3u; }

inline std::vector<uint8_t> WriteQvLoc(const QvLocSource& src) {
    const uint32_t n = uint32_t(src.keys.size());
    std::string keyBlob, textBlob;
    std::vector<uint32_t> keyIndex{0}, textIndex{0};
    for (const std::string& k : src.keys) keyIndex.push_back(uint32_t((keyBlob += k).size()));
    for (const std::string& t : src.texts) textIndex.push_back(uint32_t((textBlob += t).size()));
    const uint32_t nameLen = uint32_t(src.name.size()), localeLen = uint32_t(src.locale.size());
    const uint32_t localeOff = QvLocAlign4(nameLen);
    const uint32_t keyIndexOff = QvLocAlign4(localeOff + localeLen);
    const uint32_t keyBlobOff = keyIndexOff + 4 * (n + 1);
    const uint32_t textIndexOff = QvLocAlign4(keyBlobOff + uint32_t(keyBlob.size()));
    const uint32_t textBlobOff = textIndexOff + 4 * (uint32_t(src.texts.size()) + 1);
    std::vector<uint8_t> out{'Q', 'V', 'L', 'C'};
    for (uint32_t v : {1u, n, 0u, nameLen, localeOff, localeLen, keyIndexOff, keyBlobOff, uint32_t(keyBlob.size()),
                       textIndexOff, textBlobOff, uint32_t(textBlob.size()), QvLocFnv(src.keys), QvLocFnv(src.texts),
                       QvLocFnv({src.name, src.locale})})
        QvLocPut32(out, v);
    const auto pad = [&out] {
        while (out.size() % 4) out.push_back(0);
    };
    out.insert(out.end(), src.name.begin(), src.name.end());
    pad();
    out.insert(out.end(), src.locale.begin(), src.locale.end());
    pad();
    for (uint32_t v : keyIndex) QvLocPut32(out, v);
    out.insert(out.end(), keyBlob.begin(), keyBlob.end());
    pad();
    for (uint32_t v : textIndex) QvLocPut32(out, v);
    out.insert(out.end(), textBlob.begin(), textBlob.end());
    pad();
    return out;
}

// Header field offsets (from the file start) for edits.
namespace QvLocField {
inline constexpr size_t kVersion = 4, kEntryCount = 8, kNameLength = 16, kLocaleOffset = 20, kLocaleLength = 24,
                        kKeyIndexOffset = 28, kKeyBlobOffset = 32, kKeyBlobSize = 36, kTextIndexOffset = 40,
                        kTextBlobOffset = 44, kTextBlobSize = 48, kKeyHash = 52, kTextHash = 56, kIdentityHash = 60;
}

}  // namespace QvTest
