#include "Assets/QvLoc.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace Oskeldar::Quorvane::QvLoc {
namespace {

constexpr uint64_t Align4(uint64_t x) { return (x + 3) & ~uint64_t(3); }

uint32_t U32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The largest file the caps allow: bytes past it are never part of an image.
constexpr uint64_t kLargestImage = kHeaderBytes + Align4(kMaxNameBytes) + Align4(kMaxLocaleBytes) +
                                   2 * (4 * (uint64_t(kMaxEntries) + 1) + Align4(kMaxBlobBytes));

bool WellFormedKey(const std::string& key) {
    if (key.empty()) return false;
    for (const char ch : key) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == ',' || c == '"') return false;
    }
    return true;
}

void QvLocMix(uint32_t& h, const std::string& s) {
    for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
    h *= 0x01000193u;
}

struct Header {
    uint32_t entryCount, nameOffset, nameLength, localeOffset, localeLength, keyIndexOffset, keyBlobOffset, keyBlobSize,
        textIndexOffset, textBlobOffset, textBlobSize, keyColumnHash, textColumnHash, identityHash;
};

}  // namespace

uint32_t ColumnHash(const std::vector<std::string>& strings) {
    uint32_t h = kHashStart;
    for (const std::string& s : strings) QvLocMix(h, s);
    return h;
}

uint32_t IdentityHash(const std::string& name, const std::string& locale) {
    uint32_t h = kHashStart;
    QvLocMix(h, name);
    QvLocMix(h, locale);
    return h;
}

bool ReadIndex(const uint8_t* data, size_t size, size_t indexAt, const char* label, uint32_t count, uint32_t blobSize,
               uint32_t limit, std::vector<std::string>& out, std::string& error) {
    const std::string name(label);
    const uint64_t offsets = uint64_t(count) + 1;
    uint32_t previous = 0;
    for (uint64_t i = 0; i < offsets; ++i) {
        const uint64_t at = uint64_t(indexAt) + 4 * i;
        if (at > size || size - at < 4) {
            error = "truncated " + name + " index";
            return false;
        }
        const uint32_t offset = U32At(data + at);
        if (offset > blobSize) {
            error = name + " offset " + std::to_string(offset) + " reaches past the " + std::to_string(blobSize) + "-byte blob";
            return false;
        }
        if (i > 0 && offset < previous) {
            error = name + " index is not ascending at entry " + std::to_string(i);
            return false;
        }
        previous = offset;
    }
    if (previous != blobSize) {
        error = name + " index ends at " + std::to_string(previous) + ", not the declared " + std::to_string(blobSize);
        return false;
    }
    const uint64_t blobAt = uint64_t(indexAt) + 4 * offsets;
    if (blobAt > size || size - blobAt < blobSize) {
        error = "truncated " + name + " blob";
        return false;
    }
    out.clear();
    out.reserve(count);  // the index of count + 1 offsets lies in the buffer
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t from = U32At(data + indexAt + 4 * uint64_t(i));
        const uint32_t to = U32At(data + indexAt + 4 * (uint64_t(i) + 1));
        const uint32_t length = to - from;
        if (length > limit) {
            error = name + " entry " + std::to_string(i) + " is " + std::to_string(length) + " bytes, over the " +
                    std::to_string(limit) + " cap";
            return false;
        }
        out.emplace_back(reinterpret_cast<const char*>(data + blobAt + from), length);
    }
    return true;
}

bool Read(const uint8_t* data, size_t size, QvLocImage& image, std::string& error) {
    image = QvLocImage{};
    if (!data) {
        error = "null buffer";
        return false;
    }
    if (size < 4 || std::memcmp(data, "QVLC", 4) != 0) {
        error = "bad magic (not a QVLOC image)";
        return false;
    }
    const uint32_t version = size >= 8 ? U32At(data + 4) : 0;
    if (version != kVersion) {
        error = "version " + std::to_string(version) + " != expected " + std::to_string(kVersion);
        return false;
    }
    if (size < kHeaderBytes) {
        error = "truncated header";
        return false;
    }
    Header h{};
    uint32_t* fields[] = {&h.entryCount,      &h.nameOffset,     &h.nameLength,     &h.localeOffset, &h.localeLength,
                          &h.keyIndexOffset,  &h.keyBlobOffset,  &h.keyBlobSize,    &h.textIndexOffset,
                          &h.textBlobOffset,  &h.textBlobSize,   &h.keyColumnHash,  &h.textColumnHash,
                          &h.identityHash};
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = U32At(data + 8 + 4 * i);
    if (h.entryCount > kMaxEntries) {
        error = "entryCount " + std::to_string(h.entryCount) + " over the " + std::to_string(kMaxEntries) + " cap";
        return false;
    }
    if (h.nameLength > kMaxNameBytes) {
        error = "language name length over the cap";
        return false;
    }
    if (h.localeLength < 1 || h.localeLength > kMaxLocaleBytes) {
        error = "locale code length " + std::to_string(h.localeLength) + " outside 1.." + std::to_string(kMaxLocaleBytes);
        return false;
    }
    if (h.keyBlobSize > kMaxBlobBytes || h.textBlobSize > kMaxBlobBytes) {
        error = "a string column declares more than the " + std::to_string(kMaxBlobBytes) + " byte cap";
        return false;
    }
    const uint64_t indexBytes = 4 * (uint64_t(h.entryCount) + 1);
    if (h.nameOffset != 0 || h.localeOffset != Align4(h.nameLength) ||
        h.keyIndexOffset != Align4(uint64_t(h.localeOffset) + h.localeLength) ||
        h.keyBlobOffset != uint64_t(h.keyIndexOffset) + indexBytes ||
        h.textIndexOffset != Align4(uint64_t(h.keyBlobOffset) + h.keyBlobSize) ||
        h.textBlobOffset != uint64_t(h.textIndexOffset) + indexBytes) {
        error = "section offsets disagree with the tightly-packed expected layout (the file was hand-edited or written by "
                "another writer)";
        return false;
    }
    const uint64_t needed = kHeaderBytes + Align4(uint64_t(h.textBlobOffset) + h.textBlobSize);
    if (size < needed) {
        error = "truncated image (header declares " + std::to_string(needed) + " bytes, file has " + std::to_string(size) + ")";
        return false;
    }
    const uint8_t* body = data + kHeaderBytes;
    const size_t bodySize = size - kHeaderBytes;
    if (uint64_t(h.nameOffset) + h.nameLength > bodySize) {
        error = "truncated language name";
        return false;
    }
    image.name.assign(reinterpret_cast<const char*>(body + h.nameOffset), h.nameLength);
    if (uint64_t(h.localeOffset) + h.localeLength > bodySize) {
        error = "truncated locale code";
        return false;
    }
    image.locale.assign(reinterpret_cast<const char*>(body + h.localeOffset), h.localeLength);
    image.keyHash = h.keyColumnHash;
    image.textHash = h.textColumnHash;
    image.identityHash = h.identityHash;
    if (IdentityHash(image.name, image.locale) != h.identityHash) {
        error = "language identity hash disagrees with the stored name/locale";
        return false;
    }
    if (!ReadIndex(body, bodySize, h.keyIndexOffset, "key", h.entryCount, h.keyBlobSize, kMaxKeyBytes, image.keys, error))
        return false;
    if (!ReadIndex(body, bodySize, h.textIndexOffset, "translation", h.entryCount, h.textBlobSize, kMaxTextBytes,
                   image.texts, error))
        return false;
    for (size_t i = 0; i < image.keys.size(); ++i) {
        if (!WellFormedKey(image.keys[i])) {
            error = "key at entry " + std::to_string(i) + " is not well formed";
            return false;
        }
        // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
        if (i > 0 && !(image.keys[i - 1] < image.keys[i])) {
            error = "keys are not strictly ascending at entry " + std::to_string(i);
            return false;
        }
    }
    if (ColumnHash(image.keys) != h.keyColumnHash) {
        error = "key column hash disagrees with the stored keys";
        return false;
    }
    if (ColumnHash(image.texts) != h.textColumnHash) {
        error = "translation column hash disagrees with the stored text";
        return false;
    }
    return true;
}

bool ReadFile(const std::string& path, QvLocImage& image, std::string& error) {
    // A folder opens as a stream on Linux but has no bytes to read and no usable size.
    std::error_code ec;
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff end = in.tellg();
    if (end <= 0) {
        error = "empty file " + path;
        return false;
    }
    const uint64_t wanted = std::min<uint64_t>(uint64_t(end), kLargestImage);
    std::vector<uint8_t> bytes(static_cast<size_t>(wanted));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(wanted));
    if (uint64_t(in.gcount()) != wanted) {
        error = "short read on " + path;
        return false;
    }
    return Read(bytes.data(), bytes.size(), image, error);
}

}  // namespace Oskeldar::Quorvane::QvLoc
