#pragma once
// Reader of ".qvloc" localisation images: a 64-byte header, then the language name, the
// locale code, the key index and blob and the translation index and blob, tightly packed
// on 4-byte boundaries, with FNV-1a checksums over the identity and both columns. The
// reader refuses any image another layout or a hand edit produced. Every read is checked
// against the buffer first and every size against its cap before anything is allocated.
// Stateless; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct QvLocImage {
    std::string name;
    std::string locale;
    std::vector<std::string> keys;   // strictly ascending bytes
    std::vector<std::string> texts;  // one per key
    uint32_t keyHash = 0;            // the checksums as stored
    uint32_t textHash = 0;
    uint32_t identityHash = 0;
};

namespace QvLoc {

inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kHeaderBytes = 64;
inline constexpr uint32_t kMaxEntries = 1048576;
inline constexpr uint32_t kMaxNameBytes = 64;
inline constexpr uint32_t kMaxLocaleBytes = 32;
inline constexpr uint32_t kMaxBlobBytes = 67108864;
inline constexpr uint32_t kMaxKeyBytes = 256;
inline constexpr uint32_t kMaxTextBytes = 65536;
inline constexpr uint32_t kHashStart = 0x811C9DC5u;

// False with one message in `error`; the image may then be partly filled.
bool Read(const uint8_t* data, size_t size, QvLocImage& image, std::string& error);
bool ReadFile(const std::string& path, QvLocImage& image, std::string& error);
// One index of count + 1 offsets at `indexAt` and the blob right after it.
bool ReadIndex(const uint8_t* data, size_t size, size_t indexAt, const char* label, uint32_t count, uint32_t blobSize,
               uint32_t limit, std::vector<std::string>& out, std::string& error);

// FNV-1a from 0x811C9DC5 over the strings, one extra multiply after each.
uint32_t ColumnHash(const std::vector<std::string>& strings);
uint32_t IdentityHash(const std::string& name, const std::string& locale);

}  // namespace QvLoc
}  // namespace Oskeldar::Quorvane
