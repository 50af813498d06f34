#include "Ui/Fonts/FontLoad.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <stb/stb_image.h>

namespace Oskeldar::Quorvane::Ui::FontLoad {
namespace {

// Relaxed is enough: the slot is written before any load job is submitted.
std::atomic<Woff2DecodeFn> gWoff2{nullptr};

uint32_t FontLoadU16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t FontLoadU32(const uint8_t* p) { return FontLoadU16(p) << 16 | FontLoadU16(p + 2); }
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v >> 16);
    Put16(p + 2, v);
}

bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

}  // namespace

int SfntKind(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 4) return 0;
    const uint32_t tag = FontLoadU32(data);
    switch (tag) {
    case 0x00010000u:
    case 0x4F54544Fu:  // OTTO
    case 0x74727565u:  // true
        return 1;
    case 0x74746366u:  // ttcf
        return 2;
    case 0x774F4646u:  // wOFF
        return 3;
    case 0x774F4632u:  // wOF2
        return 4;
    default:
        return 0;
    }
}

void SetWoff2Decoder(Woff2DecodeFn decoder) { gWoff2.store(decoder, std::memory_order_relaxed); }

bool DecodeContainer(const uint8_t* data, size_t size, std::vector<uint8_t>& storage, FaceView& view, std::string& error) {
    view = {};
    if (size > kFaceBudget) return Fail(error, "the font file exceeds the face budget");
    switch (SfntKind(data, size)) {
    case 1:
    case 2:
        view = {data, size};
        return true;
    case 3:
        if (!DecodeWoff(data, size, storage, error)) return false;
        view = {storage.data(), storage.size()};
        return true;
    case 4: {
        Woff2DecodeFn decode = gWoff2.load(std::memory_order_relaxed);
        if (decode == nullptr) return Fail(error, "WOFF2 needs a decoder and none is registered (SetWoff2Decoder)");
        storage.clear();
        if (!decode(data, size, storage, error)) {
            storage.clear();
            return false;
        }
        if (SfntKind(storage.data(), storage.size()) != 1) {
            storage.clear();
            return Fail(error, "the WOFF2 decoder returned something other than an sfnt face");
        }
        // A decoder's output is held to the same budget as a WOFF's.
        if (storage.size() > kFaceBudget) {
            storage.clear();
            return Fail(error, "the decoded face would exceed the face budget");
        }
        view = {storage.data(), storage.size()};
        return true;
    }
    default:
        return Fail(error, "not a TrueType, OpenType, WOFF or WOFF2 face");
    }
}

// WOFF File Format 1.0 (W3C Recommendation), section 4: 20-byte entries from offset 44.
void ReadWoffDirectory(const uint8_t* data, uint32_t numTables, std::vector<WoffTable>& tables) {
    tables.resize(numTables);
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* e = data + 44 + 20ull * i;
        tables[i] = {FontLoadU32(e), FontLoadU32(e + 4), FontLoadU32(e + 8), FontLoadU32(e + 12), FontLoadU32(e + 16)};
    }
}

bool DecodeWoff(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (data == nullptr || size < 44 || FontLoadU32(data) != 0x774F4646u) return Fail(error, "not a WOFF file");
    const uint32_t numTables = FontLoadU16(data + 12);
    if (FontLoadU32(data + 8) != size || numTables < 1 || numTables > 256 || size < 44 + 20ull * numTables)
        return Fail(error, "WOFF header length or table count is inconsistent with the file");
    std::vector<WoffTable> tables;
    ReadWoffDirectory(data, numTables, tables);
    // 64-bit sums: 256 tables of up to 64 MiB each would wrap 32 bits.
    uint64_t total = 12 + 16ull * numTables;
    for (uint32_t i = 0; i < numTables; ++i) {
        const WoffTable& t = tables[i];
        if (t.offset > size || t.compLength > size - t.offset || t.compLength > t.origLength || t.origLength > kFaceBudget)
            return Fail(error, "WOFF table " + std::to_string(i) + " lies outside the file or grows past the face budget");
        total += (uint64_t(t.origLength) + 3) & ~uint64_t(3);
    }
    if (total > kFaceBudget) return Fail(error, "the decoded face would exceed the face budget");
    std::stable_sort(tables.begin(), tables.end(), [](const WoffTable& a, const WoffTable& b) { return a.tag < b.tag; });
    out.assign(size_t(total), 0);
    uint8_t* o = out.data();
    uint32_t e = 0;
    while ((2u << e) <= numTables) ++e;
    const uint32_t searchRange = 16u << e;
    Put32(o, FontLoadU32(data + 4));
    Put16(o + 4, numTables);
    Put16(o + 6, searchRange);
    Put16(o + 8, e);
    Put16(o + 10, 16 * numTables - searchRange);
    uint64_t at = 12 + 16ull * numTables;
    for (uint32_t i = 0; i < numTables; ++i) {
        const WoffTable& t = tables[i];
        uint8_t* rec = o + 12 + 16 * i;
        Put32(rec, t.tag);
        Put32(rec + 4, t.origChecksum);
        Put32(rec + 8, uint32_t(at));
        Put32(rec + 12, t.origLength);
        if (t.compLength == t.origLength) {
            if (t.origLength) std::memcpy(o + at, data + t.offset, t.origLength);
        } else {
            // Sizes are within the budget, so they fit stb_image's int arguments.
            const int got = stbi_zlib_decode_buffer(reinterpret_cast<char*>(o + at), int(t.origLength),
                                                    reinterpret_cast<const char*>(data + t.offset), int(t.compLength));
            if (got < 0 || uint32_t(got) != t.origLength) {
                out.clear();
                out.shrink_to_fit();
                return Fail(error, "a WOFF table does not inflate to its declared length");
            }
        }
        at += (uint64_t(t.origLength) + 3) & ~uint64_t(3);
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::FontLoad
