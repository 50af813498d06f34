#pragma once
// Turns the bytes of a font file (TrueType, OpenType, a collection, WOFF 1.0 or WOFF2) into
// one plain sfnt face. WOFF2 goes through a decoder the browser registers at start-up; the
// engine carries none. One face budget bounds the file and the decoded face alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ui::FontLoad {

constexpr uint64_t kFaceBudget = 67108864;  // 64 MiB, inclusive

// (file bytes, byte count, output face, output error text) -> true with a face in the vector.
using Woff2DecodeFn = bool (*)(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);

// 0 unknown, 1 a single sfnt face, 2 a collection ("ttcf"), 3 WOFF, 4 WOFF2.
int SfntKind(const uint8_t* data, size_t size);

struct FaceView {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The view points into `data` for plain faces and into `storage` for decoded ones.
// Thread-safe: touches only its arguments and reads the decoder slot.
bool DecodeContainer(const uint8_t* data, size_t size, std::vector<uint8_t>& storage, FaceView& view, std::string& error);

// Written once at start-up before any font loads; read without a lock afterwards.
void SetWoff2Decoder(Woff2DecodeFn decoder);

struct WoffTable {
    uint32_t tag = 0, offset = 0, compLength = 0, origLength = 0, origChecksum = 0;
};

// The directory of a WOFF whose header and table count have already been checked.
void ReadWoffDirectory(const uint8_t* data, uint32_t numTables, std::vector<WoffTable>& tables);

bool DecodeWoff(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error);

}  // namespace Oskeldar::Quorvane::Ui::FontLoad
