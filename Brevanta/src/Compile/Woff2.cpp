// WOFF2 decoding. The format's structures (UIntBase128, 255UInt16, the known table tags,
// the transformed glyf streams with the triplet point encoding, the hmtx transform flags)
// follow the W3C Recommendation "WOFF File Format 2.0"; multi-byte fields are big-endian.
//
// Memory plan: one arena, each region carved once and committed as a file needs it; the
// output region is committed to the planned size before anything is written, and every
// write is checked against that plan, so it never moves and never overflows.
#include "Compile/Woff2.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Host/Arena.h"
#include "Net/Cache/ContentDecoders.h"

namespace Oskeldar::Brevanta::Compile {

using Core::Error;
using Core::Fail;
using Core::Result;
using Quorvane::Arena;

namespace {

constexpr uint32_t Tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
constexpr uint32_t kTagGlyf = Tag('g', 'l', 'y', 'f');
constexpr uint32_t kTagLoca = Tag('l', 'o', 'c', 'a');
constexpr uint32_t kTagHmtx = Tag('h', 'm', 't', 'x');
constexpr uint32_t kTagHead = Tag('h', 'e', 'a', 'd');
constexpr uint32_t kTagHhea = Tag('h', 'h', 'e', 'a');
constexpr uint32_t kTagTtcf = Tag('t', 't', 'c', 'f');
constexpr uint32_t kSignature = Tag('w', 'O', 'F', '2');

// The known table tags of the table directory, by the flags byte's index 0..62 (WOFF 2.0,
// "Table Directory"); index 63 means an explicit tag follows.
constexpr uint32_t kKnownTags[63] = {
    Tag('c', 'm', 'a', 'p'), Tag('h', 'e', 'a', 'd'), Tag('h', 'h', 'e', 'a'), Tag('h', 'm', 't', 'x'),
    Tag('m', 'a', 'x', 'p'), Tag('n', 'a', 'm', 'e'), Tag('O', 'S', '/', '2'), Tag('p', 'o', 's', 't'),
    Tag('c', 'v', 't', ' '), Tag('f', 'p', 'g', 'm'), Tag('g', 'l', 'y', 'f'), Tag('l', 'o', 'c', 'a'),
    Tag('p', 'r', 'e', 'p'), Tag('C', 'F', 'F', ' '), Tag('V', 'O', 'R', 'G'), Tag('E', 'B', 'D', 'T'),
    Tag('E', 'B', 'L', 'C'), Tag('g', 'a', 's', 'p'), Tag('h', 'd', 'm', 'x'), Tag('k', 'e', 'r', 'n'),
    Tag('L', 'T', 'S', 'H'), Tag('P', 'C', 'L', 'T'), Tag('V', 'D', 'M', 'X'), Tag('v', 'h', 'e', 'a'),
    Tag('v', 'm', 't', 'x'), Tag('B', 'A', 'S', 'E'), Tag('G', 'D', 'E', 'F'), Tag('G', 'P', 'O', 'S'),
    Tag('G', 'S', 'U', 'B'), Tag('E', 'B', 'S', 'C'), Tag('J', 'S', 'T', 'F'), Tag('M', 'A', 'T', 'H'),
    Tag('C', 'B', 'D', 'T'), Tag('C', 'B', 'L', 'C'), Tag('C', 'O', 'L', 'R'), Tag('C', 'P', 'A', 'L'),
    Tag('S', 'V', 'G', ' '), Tag('s', 'b', 'i', 'x'), Tag('a', 'c', 'n', 't'), Tag('a', 'v', 'a', 'r'),
    Tag('b', 'd', 'a', 't'), Tag('b', 'l', 'o', 'c'), Tag('b', 's', 'l', 'n'), Tag('c', 'v', 'a', 'r'),
    Tag('f', 'd', 's', 'c'), Tag('f', 'e', 'a', 't'), Tag('f', 'm', 't', 'x'), Tag('f', 'v', 'a', 'r'),
    Tag('g', 'v', 'a', 'r'), Tag('h', 's', 't', 'y'), Tag('j', 'u', 's', 't'), Tag('l', 'c', 'a', 'r'),
    Tag('m', 'o', 'r', 't'), Tag('m', 'o', 'r', 'x'), Tag('o', 'p', 'b', 'd'), Tag('p', 'r', 'o', 'p'),
    Tag('t', 'r', 'a', 'k'), Tag('Z', 'a', 'p', 'f'), Tag('S', 'i', 'l', 'f'), Tag('G', 'l', 'a', 't'),
    Tag('G', 'l', 'o', 'c'), Tag('F', 'e', 'a', 't'), Tag('S', 'i', 'l', 'l'),
};

constexpr uint32_t kMaxTables = 4096;
constexpr uint32_t kMaxIndices = 4194304;
constexpr uint32_t kMaxFonts = 1024;
constexpr uint32_t kMaxGlyphOffsets = 65536;
constexpr uint32_t kMaxGlyphs = 65535;
constexpr uint32_t kMaxPoints = 65536;  // of one simple glyph
constexpr uint32_t kMaxHmtxLength = 262140;
constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;  // the OpenType whole-font checksum
constexpr uint64_t kMiB = 1048576;

// Composite glyph flags (OpenType glyf).
constexpr uint16_t kArgsAreWords = 0x0001, kHaveScale = 0x0008, kMoreComponents = 0x0020, kHaveXYScale = 0x0040,
                   kHaveTwoByTwo = 0x0080, kHaveInstructions = 0x0100;

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint64_t Round4(uint64_t v) { return (v + 3) & ~uint64_t(3); }

// Sum of big-endian 32-bit words over a 4-aligned span.
uint32_t Checksum(const uint8_t* p, uint64_t length) {
    uint32_t sum = 0;
    for (uint64_t i = 0; i + 4 <= length; i += 4) sum += Be32(p + i);
    return sum;
}

// A bounded reader over one stream; every read checks that the bytes are there.
struct Reader {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;

    uint64_t Left() const { return size - pos; }
    bool Skip(uint64_t n) {
        if (n > Left()) return false;
        pos += n;
        return true;
    }
    bool U8(uint8_t& v) {
        if (Left() < 1) return false;
        v = data[pos++];
        return true;
    }
    bool U16(uint16_t& v) {
        if (Left() < 2) return false;
        v = Be16(data + pos);
        pos += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (Left() < 4) return false;
        v = Be32(data + pos);
        pos += 4;
        return true;
    }
    const uint8_t* Take(uint64_t n) {
        if (n > Left()) return nullptr;
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    }
    // UIntBase128 (WOFF 2.0, "Data types"): at most five bytes, no leading zero digit,
    // no value past 32 bits.
    Error Base128(uint32_t& v) {
        uint32_t acc = 0;
        for (int i = 0; i < 5; ++i) {
            uint8_t b;
            if (!U8(b)) return Error::Truncated;
            if (i == 0 && b == 0x80) return Error::NonMinimalVarint;
            if (acc & 0xFE000000) return Error::VarintOutOfRange;
            acc = acc << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                v = acc;
                return Error::NoError;  // success
            }
        }
        return Error::VarintOutOfRange;
    }
    // 255UInt16 (WOFF 2.0, "Data types"): 253 a word follows, 254 one byte plus 506,
    // 255 one byte plus 253, else the byte itself.
    bool Read255(uint32_t& v) {
        uint8_t code;
        if (!U8(code)) return false;
        if (code == 253) {
            uint16_t w;
            if (!U16(w)) return false;
            v = w;
        } else if (code == 254 || code == 255) {
            uint8_t b;
            if (!U8(b)) return false;
            v = uint32_t(b) + (code == 254 ? 506u : 253u);
        } else {
            v = code;
        }
        return true;
    }
};

constexpr Error kOk = Error::NoError;  // the Base128 reader's "no error"

}  // namespace

struct Woff2DecoderState {
    Woff2Limits limits;
    Arena* arena = nullptr;
    Fetch::ContentDecodersOwner decoders;

    Woff2TableEntry* tables = nullptr;
    uint16_t* indices = nullptr;
    Woff2FontEntry* fonts = nullptr;
    uint8_t* stream = nullptr;
    uint8_t* out = nullptr;
    uint32_t* glyphOffsets = nullptr;
    int16_t* xMins = nullptr;
    int32_t* deltaX = nullptr;
    int32_t* deltaY = nullptr;
    uint64_t streamCapacity = 0;  // M + 1
    uint64_t outCapacity = 0;     // 6 M + 2 MiB

    // Session.
    std::span<const uint8_t> input;
    uint32_t flavor = 0;
    uint32_t tableCount = 0;
    uint32_t compressedSize = 0;
    uint32_t metaOffset = 0, metaLength = 0, privOffset = 0, privLength = 0;
    uint32_t collectionVersion = 0;
    uint32_t fontCount = 0;
    uint32_t indexCount = 0;
    uint64_t streamTotal = 0;
    uint64_t planned = 0;  // bytes of output the plan allows
    uint64_t pos = 0;      // output write position
    bool collection = false;
    uint64_t dataStart = 0;  // of the compressed block in the input
    // The glyf table rebuilt last, for the hmtx rebuild.
    uint32_t lastGlyf = Woff2FontEntry::kAbsent;
    uint32_t lastGlyphCount = 0;

    template <class T>
    bool Commit(T* region, uint64_t count, uint64_t maximum) {
        if (!region) return false;
        if (count == 0) return true;
        return Arena::GrowRegion(arena, region, sizeof(T), count, maximum) >= count;
    }
    bool Room(uint64_t n) const { return n <= planned - pos; }

    Result<std::span<const uint8_t>> Decode(std::span<const uint8_t> in);
    Error ReadHeader();
    Error ReadTableDirectory(Reader& r);
    Error ReadCollection(Reader& r);
    Error CheckFontTables(Woff2FontEntry& font);
    Error CheckPlacement(uint64_t directoryEnd);
    Error Decompress();
    Error PlanOutput();
    Error WriteHeaders();
    Error RebuildFont(Woff2FontEntry& font);
    Error RebuildGlyf(Woff2TableEntry& glyf, Woff2TableEntry& loca, uint32_t& glyphCount);
    Error RebuildHmtx(Woff2TableEntry& hmtx, uint32_t glyphCount, uint32_t hMetrics);
    Error CopyTable(Woff2TableEntry& t);
    void FinishTable(Woff2TableEntry& t, uint64_t start, uint64_t length);
};

Result<Woff2Decoder*> Woff2Decoder::Create(const Woff2Limits& requested, const Quorvane::ArenaBackend* backend) {
    Woff2Limits limits;
    limits.maxInput = std::min(requested.maxInput, limits.maxInput);
    limits.maxOutput = std::min(requested.maxOutput, limits.maxOutput);
    limits.maxRatio = std::min(requested.maxRatio, limits.maxRatio);
    const uint64_t m = limits.maxOutput;
    using Quorvane::RoundUpToPage;
    const uint64_t sizes[] = {
        RoundUpToPage(sizeof(Woff2Decoder) + sizeof(Woff2DecoderState) + 64),
        RoundUpToPage(kMaxTables * sizeof(Woff2TableEntry)),
        RoundUpToPage(uint64_t(kMaxIndices) * 2),
        RoundUpToPage(kMaxFonts * sizeof(Woff2FontEntry)),
        RoundUpToPage(m + 1),
        RoundUpToPage(6 * m + 2 * kMiB),
        RoundUpToPage(kMaxGlyphOffsets * 4),
        RoundUpToPage(kMaxGlyphs * 2),
        RoundUpToPage(kMaxPoints * 4),
        RoundUpToPage(kMaxPoints * 4),
    };
    uint64_t reserve = 0;
    for (uint64_t s : sizes) reserve += s;
    Arena* a = Arena::Create(reserve, UINT64_MAX, backend, Quorvane::ArenaDecoders);
    if (!a) return Fail(Error::ArenaFull);
    void* record = Arena::CarveRegion(a, sizes[0]);
    if (!record || Arena::GrowRegion(a, record, sizes[0], 1, 1) == 0) {
        Arena::Release(a);
        return Fail(Error::ArenaFull);
    }
    auto* decoder = new (record) Woff2Decoder();
    auto* s = new (static_cast<uint8_t*>(record) + ((sizeof(Woff2Decoder) + 15) & ~size_t(15))) Woff2DecoderState();
    decoder->state_ = s;
    s->limits = limits;
    s->arena = a;
    s->tables = static_cast<Woff2TableEntry*>(Arena::CarveRegion(a, sizes[1]));
    s->indices = static_cast<uint16_t*>(Arena::CarveRegion(a, sizes[2]));
    s->fonts = static_cast<Woff2FontEntry*>(Arena::CarveRegion(a, sizes[3]));
    s->stream = static_cast<uint8_t*>(Arena::CarveRegion(a, sizes[4]));
    s->out = static_cast<uint8_t*>(Arena::CarveRegion(a, sizes[5]));
    s->glyphOffsets = static_cast<uint32_t*>(Arena::CarveRegion(a, sizes[6]));
    s->xMins = static_cast<int16_t*>(Arena::CarveRegion(a, sizes[7]));
    s->deltaX = static_cast<int32_t*>(Arena::CarveRegion(a, sizes[8]));
    s->deltaY = static_cast<int32_t*>(Arena::CarveRegion(a, sizes[9]));
    s->streamCapacity = m + 1;
    s->outCapacity = 6 * m + 2 * kMiB;
    Result<Fetch::ContentDecodersOwner> d = Fetch::ContentDecoders::Create(backend);
    if (!d) {
        Destroy(decoder);
        return Fail(d.error());
    }
    s->decoders = std::move(*d);
    return decoder;
}

void Woff2Decoder::Destroy(Woff2Decoder* decoder) {
    if (!decoder) return;
    Woff2DecoderState* s = decoder->state_;
    Arena* a = s->arena;
    s->~Woff2DecoderState();  // releases the content decoders
    Arena::Release(a);
}

Result<std::span<const uint8_t>> Woff2Decoder::Decode(std::span<const uint8_t> input) { return state_->Decode(input); }

Result<std::span<const uint8_t>> Woff2DecoderState::Decode(std::span<const uint8_t> in) {
    input = in;
    flavor = tableCount = compressedSize = metaOffset = metaLength = privOffset = privLength = 0;
    collectionVersion = fontCount = indexCount = 0;
    streamTotal = planned = pos = 0;
    collection = false;
    lastGlyf = Woff2FontEntry::kAbsent;
    lastGlyphCount = 0;

    Error e = ReadHeader();
    if (e != kOk) return Fail(e);
    Reader r{in.data(), in.size(), 48};
    if ((e = ReadTableDirectory(r)) != kOk) return Fail(e);
    if ((e = ReadCollection(r)) != kOk) return Fail(e);
    for (uint32_t f = 0; f < fontCount; ++f)
        if ((e = CheckFontTables(fonts[f])) != kOk) return Fail(e);
    if ((e = CheckPlacement(r.pos)) != kOk) return Fail(e);
    // The decompressed stream may be at most maxRatio times the file.
    if (uint64_t(in.size()) * limits.maxRatio < streamTotal) return Fail(Error::ContentRatioOverBudget);
    if ((e = Decompress()) != kOk) return Fail(e);
    if ((e = PlanOutput()) != kOk) return Fail(e);
    if ((e = WriteHeaders()) != kOk) return Fail(e);
    for (uint32_t f = 0; f < fontCount; ++f)
        if ((e = RebuildFont(fonts[f])) != kOk) return Fail(e);
    if (pos > limits.maxOutput) return Fail(Error::LengthOverBudget);
    return std::span<const uint8_t>(out, pos);
}

Error Woff2DecoderState::ReadHeader() {
    const uint8_t* p = input.data();
    const uint64_t n = input.size();
    if (n > limits.maxInput) return Error::LengthOverBudget;
    if (n < 48) return Error::Truncated;
    if (Be32(p) != kSignature) return Error::Woff2Signature;
    flavor = Be32(p + 4);
    const uint32_t length = Be32(p + 8);
    tableCount = Be16(p + 12);
    if (length != n || tableCount == 0) return Error::Woff2Header;
    if (tableCount > kMaxTables) return Error::CountOverBudget;
    compressedSize = Be32(p + 20);
    metaOffset = Be32(p + 28);
    metaLength = Be32(p + 32);
    privOffset = Be32(p + 40);
    privLength = Be32(p + 44);
    if (metaOffset != 0 && (metaOffset >= n || metaLength > n - metaOffset)) return Error::Woff2Header;
    if (privOffset != 0 && (privOffset >= n || privLength > n - privOffset)) return Error::Woff2Header;
    return kOk;
}

Error Woff2DecoderState::ReadTableDirectory(Reader& r) {
    if (!Commit(tables, tableCount, kMaxTables)) return Error::ArenaFull;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < tableCount; ++i) {
        Woff2TableEntry& t = tables[i];
        t = Woff2TableEntry{};
        uint8_t flags;
        if (!r.U8(flags)) return Error::Truncated;
        const uint32_t index = flags & 0x3F;
        const uint32_t version = flags >> 6;
        if (index == 63) {
            if (!r.U32(t.tag)) return Error::Truncated;
        } else {
            t.tag = kKnownTags[index];
        }
        Error e = r.Base128(t.originalLength);
        if (e != kOk) return e;
        // Transform versions: glyf and loca are transformed at 0 and plain at 3, hmtx
        // plain at 0 and transformed at 1, every other table plain at 0.
        if (t.tag == kTagGlyf || t.tag == kTagLoca) {
            if (version != 0 && version != 3) return Error::Woff2Directory;
            t.transformed = version == 0;
        } else if (t.tag == kTagHmtx) {
            if (version > 1) return Error::Woff2Directory;
            t.transformed = version == 1;
        } else if (version != 0) {
            return Error::Woff2Directory;
        }
        t.streamLength = t.originalLength;
        if (t.transformed) {
            if ((e = r.Base128(t.streamLength)) != kOk) return e;
            if (t.tag == kTagLoca && t.streamLength != 0) return Error::Woff2Directory;
            if (t.tag == kTagHmtx && t.originalLength > kMaxHmtxLength) return Error::Woff2Hmtx;
        }
        t.streamOffset = uint32_t(sum);
        sum += t.streamLength;
        if (sum > limits.maxOutput) return Error::LengthOverBudget;
    }
    if (sum == 0) return Error::Woff2Directory;
    streamTotal = sum;
    return kOk;
}

Error Woff2DecoderState::ReadCollection(Reader& r) {
    if (flavor != kTagTtcf) {
        collection = false;
        fontCount = 1;
        indexCount = tableCount;
        if (!Commit(fonts, 1, kMaxFonts) || !Commit(indices, tableCount, kMaxIndices)) return Error::ArenaFull;
        for (uint32_t i = 0; i < tableCount; ++i) indices[i] = uint16_t(i);
        fonts[0] = Woff2FontEntry{};
        fonts[0].flavor = flavor;
        fonts[0].tableCount = tableCount;
        return kOk;
    }
    collection = true;
    if (!r.U32(collectionVersion)) return Error::Truncated;
    if (collectionVersion != 0x00010000 && collectionVersion != 0x00020000) return Error::Woff2Collection;
    uint32_t count;
    if (!r.Read255(count)) return Error::Truncated;
    if (count == 0) return Error::Woff2Collection;
    if (count > kMaxFonts) return Error::CountOverBudget;
    if (!Commit(fonts, count, kMaxFonts)) return Error::ArenaFull;
    fontCount = count;
    for (uint32_t f = 0; f < count; ++f) {
        Woff2FontEntry& font = fonts[f];
        font = Woff2FontEntry{};
        uint32_t n;
        if (!r.Read255(n)) return Error::Truncated;
        if (n == 0 || n > tableCount) return Error::Woff2Collection;
        if (!r.U32(font.flavor)) return Error::Truncated;
        font.firstIndex = indexCount;
        font.tableCount = n;
        if (uint64_t(indexCount) + n > kMaxIndices) return Error::CountOverBudget;
        if (!Commit(indices, uint64_t(indexCount) + n, kMaxIndices)) return Error::ArenaFull;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t index;
            if (!r.Read255(index)) return Error::Truncated;
            if (index >= tableCount) return Error::IndexOutOfTable;
            indices[indexCount++] = uint16_t(index);
        }
    }
    return kOk;
}

Error Woff2DecoderState::CheckFontTables(Woff2FontEntry& font) {
    uint16_t* list = indices + font.firstIndex;
    const Woff2TableEntry* t = tables;
    // Stable, so that a plain font's directory order survives among equal tags until the
    // duplicate check below refuses them.
    std::stable_sort(list, list + font.tableCount, [t](uint16_t a, uint16_t b) { return t[a].tag < t[b].tag; });
    for (uint32_t k = 0; k < font.tableCount; ++k) {
        const uint32_t i = list[k];
        if (k > 0 && t[list[k - 1]].tag == t[i].tag) return Error::Woff2Directory;
        if (t[i].tag == kTagHead) {
            if (t[i].streamLength < 12) return Error::Woff2Directory;
            font.head = i;
        } else if (t[i].tag == kTagHhea) {
            if (t[i].streamLength < 36) return Error::Woff2Directory;
        } else if (t[i].tag == kTagGlyf) {
            font.glyf = i;
        } else if (t[i].tag == kTagLoca) {
            font.loca = i;
        }
    }
    const bool hasGlyf = font.glyf != Woff2FontEntry::kAbsent, hasLoca = font.loca != Woff2FontEntry::kAbsent;
    if (hasGlyf != hasLoca) return Error::Woff2Directory;
    if (hasGlyf) {
        if (collection ? font.loca != font.glyf + 1 : font.loca < font.glyf) return Error::Woff2Directory;
        if (t[font.glyf].transformed != t[font.loca].transformed) return Error::Woff2Directory;
    }
    return kOk;
}

Error Woff2DecoderState::CheckPlacement(uint64_t directoryEnd) {
    const uint64_t n = input.size();
    dataStart = directoryEnd;
    const uint64_t end = directoryEnd + compressedSize;
    // The compressed block ends inside the file; it is padded to 4 only when another
    // block follows it.
    if (end > n) return Error::Truncated;
    uint64_t last = end;
    if (metaOffset != 0) {
        if (Round4(end) > n) return Error::Truncated;
        if (metaOffset != Round4(end)) return Error::Woff2Header;
        last = uint64_t(metaOffset) + metaLength;
    }
    if (privOffset != 0) {
        if (Round4(last) > n) return Error::Truncated;
        if (privOffset != Round4(last)) return Error::Woff2Header;
        last = uint64_t(privOffset) + privLength;
    }
    if (Round4(last) != Round4(n)) return Error::Woff2Header;
    return kOk;
}

Error Woff2DecoderState::Decompress() {
    if (!Commit(stream, streamTotal + 1, streamCapacity)) return Error::ArenaFull;
    Fetch::ContentDecoders& d = *decoders;
    const uint8_t br[1] = {Fetch::kCodingBr};
    Fetch::DecoderBudgets budgets{streamTotal, UINT64_MAX, 0};
    Core::Status st = d.Begin(br, Fetch::DecoderOutputMode::FixedBuffer, budgets);
    if (!st) return st.Code();
    Result<Fetch::DecodeProgress> p =
        d.Decode(input.subspan(dataStart, compressedSize), std::span<uint8_t>(stream, streamTotal + 1));
    if (!p) return p.error();
    if (!p->finished || p->produced != streamTotal) return Error::Truncated;
    return kOk;
}

Error Woff2DecoderState::PlanOutput() {
    uint64_t header = collection ? (collectionVersion == 0x00020000 ? 24 : 12) + 4 * uint64_t(fontCount) : 0;
    for (uint32_t f = 0; f < fontCount; ++f) header += 12 + 16 * uint64_t(fonts[f].tableCount);
    for (uint32_t i = 0; i < tableCount; ++i) tables[i].sized = tables[i].written = 0;
    uint64_t plain = header, estimates = 0;
    for (uint32_t f = 0; f < fontCount; ++f) {
        const Woff2FontEntry& font = fonts[f];
        for (uint32_t k = 0; k < font.tableCount; ++k) {
            Woff2TableEntry& t = tables[indices[font.firstIndex + k]];
            if (t.sized) continue;
            t.sized = 1;
            if (!(t.tag == kTagGlyf && t.transformed)) {
                plain += Round4(t.originalLength);
                continue;
            }
            // The transformed glyf header (WOFF 2.0, "Transformed glyf table format"):
            // reserved, optionFlags, numGlyphs, indexFormat, then seven stream sizes.
            if (t.streamLength < 36) return Error::Truncated;
            const uint8_t* h = stream + t.streamOffset;
            const uint32_t options = Be16(h + 2), glyphs = Be16(h + 4), indexFormat = Be16(h + 6);
            const Woff2TableEntry& loca = tables[font.loca];
            if (uint64_t(loca.originalLength) != (uint64_t(glyphs) + 1) * (indexFormat ? 4 : 2)) return Error::Woff2Glyf;
            uint64_t sizes[7], all = 36;
            for (int s = 0; s < 7; ++s) all += sizes[s] = Be32(h + 8 + 4 * s);
            if (options & 1) all += (uint64_t(glyphs) + 7) / 8;
            if (all > t.streamLength) return Error::Truncated;
            if (sizes[5] < (uint64_t(glyphs) + 31) / 32 * 4) return Error::Truncated;
            if (sizes[0] < 2 * uint64_t(glyphs)) return Error::Truncated;
            estimates += 5 * (3 * uint64_t(glyphs) + sizes[2]) + 2 * sizes[1] + sizes[4] + sizes[6];
        }
    }
    if (plain > limits.maxOutput || plain + estimates > outCapacity) return Error::LengthOverBudget;
    planned = plain + estimates;
    if (!Commit(out, planned, outCapacity)) return Error::ArenaFull;
    return kOk;
}

Error Woff2DecoderState::WriteHeaders() {
    uint64_t at = 0;
    if (collection) {
        const uint64_t top = (collectionVersion == 0x00020000 ? 24 : 12) + 4 * uint64_t(fontCount);
        Put32(out, kTagTtcf);
        Put32(out + 4, collectionVersion);
        Put32(out + 8, fontCount);
        std::memset(out + 12, 0, top - 12);
        at = top;
        for (uint32_t f = 0; f < fontCount; ++f) {
            Put32(out + 12 + 4 * f, uint32_t(at));
            at += 12 + 16 * uint64_t(fonts[f].tableCount);
        }
        at = top;
    }
    for (uint32_t f = 0; f < fontCount; ++f) {
        Woff2FontEntry& font = fonts[f];
        const uint32_t n = font.tableCount;
        uint32_t power = 1, log = 0;
        while (power * 2 <= n) {
            power *= 2;
            ++log;
        }
        uint8_t* p = out + at;
        font.outputOffset = uint32_t(at);
        Put32(p, font.flavor);
        Put16(p + 4, n);
        Put16(p + 6, 16 * power);
        Put16(p + 8, log);
        Put16(p + 10, 16 * n - 16 * power);
        const uint16_t* sorted = indices + font.firstIndex;
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* rec = p + 12 + 16 * k;
            Put32(rec, tables[sorted[k]].tag);
            std::memset(rec + 4, 0, 12);
        }
        at += 12 + 16 * uint64_t(n);
    }
    pos = at;
    return kOk;
}

void Woff2DecoderState::FinishTable(Woff2TableEntry& t, uint64_t start, uint64_t length) {
    const uint64_t padded = Round4(length);
    std::memset(out + start + length, 0, padded - length);
    t.outputOffset = uint32_t(start);
    t.outputLength = uint32_t(length);
    t.checksum = Checksum(out + start, padded);
    t.written = 1;
    pos = start + padded;
}

Error Woff2DecoderState::CopyTable(Woff2TableEntry& t) {
    if (!Room(Round4(t.originalLength))) return Error::LengthOverBudget;
    const uint64_t start = pos;
    std::memcpy(out + start, stream + t.streamOffset, t.originalLength);
    if (t.tag == kTagHead) std::memset(out + start + 8, 0, 4);  // checkSumAdjustment, set after the font
    FinishTable(t, start, t.originalLength);
    return kOk;
}

Error Woff2DecoderState::RebuildFont(Woff2FontEntry& font) {
    const uint16_t* sorted = indices + font.firstIndex;
    uint32_t glyphCount = 0, hMetrics = 0;
    for (uint32_t k = 0; k < font.tableCount; ++k) {
        // A plain font in directory order (its sorted list is a permutation of 0..n-1).
        const uint32_t i = collection ? sorted[k] : k;
        Woff2TableEntry& t = tables[i];
        if (t.tag == kTagHhea) hMetrics = Be16(stream + t.streamOffset + 34);
        if (t.tag == kTagGlyf && t.written) glyphCount = lastGlyf == i ? lastGlyphCount : 0;
        if (t.written) continue;
        Error e = kOk;
        if (t.tag == kTagGlyf && t.transformed) {
            e = RebuildGlyf(t, tables[font.loca], glyphCount);
            lastGlyf = i;
            lastGlyphCount = glyphCount;
        } else if (t.tag == kTagLoca && t.transformed) {
            e = Error::Woff2Directory;  // rebuilt with its glyf, which comes first
        } else if (t.tag == kTagHmtx && t.transformed) {
            e = RebuildHmtx(t, glyphCount, hMetrics);
        } else {
            e = CopyTable(t);
        }
        if (e != kOk) return e;
    }
    // Records in tag order, then the font's checkSumAdjustment.
    uint8_t* p = out + font.outputOffset;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < font.tableCount; ++k) {
        Woff2TableEntry& t = tables[sorted[k]];
        uint8_t* rec = p + 12 + 16 * k;
        Put32(rec + 4, t.checksum);
        Put32(rec + 8, t.outputOffset);
        Put32(rec + 12, t.outputLength);
        t.recordPosition = uint32_t(rec - out);
        sum += t.checksum;
    }
    sum += Checksum(p, 12 + 16 * uint64_t(font.tableCount));
    if (font.head != Woff2FontEntry::kAbsent) Put32(out + tables[font.head].outputOffset + 8, kChecksumMagic - sum);
    return kOk;
}

// Rebuilds glyf and its loca from the seven streams (WOFF 2.0, "Decoding of the combined
// glyf and loca tables").
Error Woff2DecoderState::RebuildGlyf(Woff2TableEntry& glyf, Woff2TableEntry& loca, uint32_t& glyphCount) {
    const uint8_t* h = stream + glyf.streamOffset;
    const uint32_t options = Be16(h + 2), glyphs = Be16(h + 4), indexFormat = Be16(h + 6);
    Reader streams[7];
    uint64_t at = 36;
    for (int s = 0; s < 7; ++s) {
        const uint32_t size = Be32(h + 8 + 4 * s);
        streams[s] = Reader{h + at, size, 0};
        at += size;
    }
    Reader& contours = streams[0];
    Reader& points = streams[1];
    Reader& flagStream = streams[2];
    Reader& glyphStream = streams[3];
    Reader& composite = streams[4];
    Reader& bbox = streams[5];
    Reader& instructions = streams[6];
    const uint8_t* overlap = (options & 1) ? h + at : nullptr;
    const uint8_t* bboxBitmap = bbox.Take((uint64_t(glyphs) + 31) / 32 * 4);
    if (!bboxBitmap) return Error::Truncated;

    const uint64_t deltaCount = std::min<uint64_t>(flagStream.size, kMaxPoints);
    if (!Commit(glyphOffsets, uint64_t(glyphs) + 1, kMaxGlyphOffsets) || !Commit(xMins, glyphs, kMaxGlyphs) ||
        !Commit(deltaX, deltaCount, kMaxPoints) || !Commit(deltaY, deltaCount, kMaxPoints))
        return Error::ArenaFull;

    const uint64_t start = pos;
    for (uint32_t g = 0; g < glyphs; ++g) {
        glyphOffsets[g] = uint32_t(pos - start);
        uint16_t count;
        if (!contours.U16(count)) return Error::Truncated;
        const bool hasBox = bboxBitmap[g >> 3] & (0x80 >> (g & 7));
        const uint64_t glyphStart = pos;
        if (count == 0) {
            if (hasBox) return Error::Woff2Glyf;
            xMins[g] = 0;
            continue;
        }
        if (count == 0xFFFF) {
            if (!hasBox) return Error::Woff2Glyf;
            const uint8_t* box = bbox.Take(8);
            if (!box) return Error::Truncated;
            if (!Room(10)) return Error::LengthOverBudget;
            Put16(out + pos, 0xFFFF);
            std::memcpy(out + pos + 2, box, 8);
            pos += 10;
            bool instructed = false;
            uint16_t flags;
            do {
                if (!composite.U16(flags)) return Error::Truncated;
                uint64_t size = (flags & kArgsAreWords) ? 6 : 4;
                if (flags & kHaveScale) size += 2;
                else if (flags & kHaveXYScale) size += 4;
                else if (flags & kHaveTwoByTwo) size += 8;
                const uint8_t* body = composite.Take(size);
                if (!body) return Error::Truncated;
                if (!Room(2 + size)) return Error::LengthOverBudget;
                Put16(out + pos, flags);
                std::memcpy(out + pos + 2, body, size);
                pos += 2 + size;
                instructed |= (flags & kHaveInstructions) != 0;
            } while (flags & kMoreComponents);
            if (instructed) {
                uint32_t length;
                if (!glyphStream.Read255(length)) return Error::Truncated;
                const uint8_t* code = instructions.Take(length);
                if (!code) return Error::Truncated;
                if (!Room(2 + uint64_t(length))) return Error::LengthOverBudget;
                Put16(out + pos, length);
                std::memcpy(out + pos + 2, code, length);
                pos += 2 + uint64_t(length);
            }
        } else {
            // A simple glyph: header and end points first, the box filled in afterwards.
            const uint64_t headerSize = 10 + 2 * uint64_t(count);
            if (!Room(headerSize)) return Error::LengthOverBudget;
            uint32_t total = 0;
            for (uint32_t c = 0; c < count; ++c) {
                uint32_t n;
                if (!points.Read255(n)) return Error::Truncated;
                total += n;
                if (total > kMaxPoints) return Error::Woff2Glyf;
                Put16(out + pos + 10 + 2 * c, total - 1);
            }
            const uint8_t* flags = flagStream.Take(total);
            if (!flags) return Error::Truncated;
            // Triplet encoding (WOFF 2.0, "Triplet Encoding"): the flag's low seven bits
            // choose how many glyph-stream bytes follow and how they split into dx and dy;
            // the top bit clear means on-curve.
            int32_t x = 0, y = 0, xMin = 0, yMin = 0, xMax = 0, yMax = 0;
            for (uint32_t j = 0; j < total; ++j) {
                const uint32_t f = flags[j] & 0x7F;
                int32_t dx, dy;
                if (f < 10) {
                    uint8_t b;
                    if (!glyphStream.U8(b)) return Error::Truncated;
                    dx = 0;
                    dy = int32_t((f & 14) << 7) + b;
                    if (!(f & 1)) dy = -dy;
                } else if (f < 20) {
                    uint8_t b;
                    if (!glyphStream.U8(b)) return Error::Truncated;
                    dx = int32_t(((f - 10) & 14) << 7) + b;
                    if (!(f & 1)) dx = -dx;
                    dy = 0;
                } else if (f < 84) {
                    uint8_t b;
                    if (!glyphStream.U8(b)) return Error::Truncated;
                    const uint32_t v = f - 20;
                    dx = 1 + int32_t(v & 0x30) + (b >> 4);
                    dy = 1 + int32_t((v & 0x0C) << 2) + (b & 0x0F);
                    if (!(v & 1)) dx = -dx;
                    if (!(v & 2)) dy = -dy;
                } else if (f < 120) {
                    const uint8_t* b = glyphStream.Take(2);
                    if (!b) return Error::Truncated;
                    const uint32_t v = f - 84;
                    dx = 1 + int32_t((v / 12) << 8) + b[0];
                    dy = 1 + int32_t(((v % 12) >> 2) << 8) + b[1];
                    if (!(v & 1)) dx = -dx;
                    if (!(v & 2)) dy = -dy;
                } else if (f < 124) {
                    const uint8_t* b = glyphStream.Take(3);
                    if (!b) return Error::Truncated;
                    dx = int32_t(b[0] << 4) + (b[1] >> 4);
                    dy = int32_t((b[1] & 0x0F) << 8) + b[2];
                    if (!(f & 1)) dx = -dx;
                    if (!(f & 2)) dy = -dy;
                } else {
                    const uint8_t* b = glyphStream.Take(4);
                    if (!b) return Error::Truncated;
                    dx = int32_t(b[0] << 8) + b[1];
                    dy = int32_t(b[2] << 8) + b[3];
                    if (!(f & 1)) dx = -dx;
                    if (!(f & 2)) dy = -dy;
                }
                deltaX[j] = dx;
                deltaY[j] = dy;
                x += dx;
                y += dy;
                if (j == 0) {
                    xMin = xMax = x;
                    yMin = yMax = y;
                } else {
                    xMin = std::min(xMin, x);
                    xMax = std::max(xMax, x);
                    yMin = std::min(yMin, y);
                    yMax = std::max(yMax, y);
                }
            }
            uint32_t length;
            if (!glyphStream.Read255(length)) return Error::Truncated;
            const uint8_t* code = instructions.Take(length);
            if (!code) return Error::Truncated;
            uint8_t* g0 = out + pos;
            Put16(g0, count);
            if (hasBox) {
                const uint8_t* box = bbox.Take(8);
                if (!box) return Error::Truncated;
                std::memcpy(g0 + 2, box, 8);
            } else {
                Put16(g0 + 2, uint32_t(xMin));
                Put16(g0 + 4, uint32_t(yMin));
                Put16(g0 + 6, uint32_t(xMax));
                Put16(g0 + 8, uint32_t(yMax));
            }
            pos += headerSize;
            if (!Room(2 + uint64_t(length))) return Error::LengthOverBudget;
            Put16(out + pos, length);
            std::memcpy(out + pos + 2, code, length);
            pos += 2 + uint64_t(length);
            // Flags with repeats, then the x and y arrays.
            const bool overlapped = overlap && (overlap[g >> 3] & (0x80 >> (g & 7)));
            uint64_t lastFlag = 0, countAt = 0;
            uint32_t repeats = 0;
            int previous = -1;
            for (uint32_t j = 0; j < total; ++j) {
                uint8_t f = (flags[j] & 0x80) ? 0 : 0x01;
                if (j == 0 && overlapped) f |= 0x40;
                const int32_t dx = deltaX[j], dy = deltaY[j];
                if (dx == 0) f |= 0x10;
                else if (dx >= -255 && dx <= 255) f |= dx > 0 ? 0x12 : 0x02;
                if (dy == 0) f |= 0x20;
                else if (dy >= -255 && dy <= 255) f |= dy > 0 ? 0x24 : 0x04;
                if (f == previous && repeats < 255) {
                    if (repeats == 0) {
                        if (!Room(1)) return Error::LengthOverBudget;
                        out[lastFlag] |= 0x08;
                        countAt = pos++;
                    }
                    out[countAt] = uint8_t(++repeats);
                } else {
                    if (!Room(1)) return Error::LengthOverBudget;
                    lastFlag = pos;
                    out[pos++] = f;
                    previous = f;
                    repeats = 0;
                }
            }
            for (int axis = 0; axis < 2; ++axis) {
                const int32_t* d = axis == 0 ? deltaX : deltaY;
                for (uint32_t j = 0; j < total; ++j) {
                    const int32_t v = d[j];
                    if (v == 0) continue;
                    if (v >= -255 && v <= 255) {
                        if (!Room(1)) return Error::LengthOverBudget;
                        out[pos++] = uint8_t(v < 0 ? -v : v);
                    } else {
                        if (!Room(2)) return Error::LengthOverBudget;
                        Put16(out + pos, uint32_t(v));
                        pos += 2;
                    }
                }
            }
        }
        xMins[g] = int16_t(Be16(out + glyphStart + 2));
        const uint64_t padded = Round4(pos - glyphStart) + glyphStart;
        if (!Room(padded - pos)) return Error::LengthOverBudget;
        std::memset(out + pos, 0, padded - pos);
        pos = padded;
    }
    const uint64_t glyfLength = pos - start;
    glyphOffsets[glyphs] = uint32_t(glyfLength);
    if (!indexFormat && glyfLength > 131070) return Error::Woff2Glyf;
    FinishTable(glyf, start, glyfLength);
    const uint64_t locaStart = pos;
    if (!Room(Round4(loca.originalLength))) return Error::LengthOverBudget;
    for (uint32_t g = 0; g <= glyphs; ++g) {
        if (indexFormat) Put32(out + pos + 4 * uint64_t(g), glyphOffsets[g]);
        else Put16(out + pos + 2 * uint64_t(g), glyphOffsets[g] / 2);
    }
    FinishTable(loca, locaStart, loca.originalLength);
    glyphCount = glyphs;
    return kOk;
}

// The hmtx transform (WOFF 2.0, "Transformed hmtx table format"): flags bit 0 means the
// lsb array is absent, bit 1 the leftSideBearing array; both are then the glyphs' xMin.
Error Woff2DecoderState::RebuildHmtx(Woff2TableEntry& hmtx, uint32_t glyphs, uint32_t hMetrics) {
    Reader r{stream + hmtx.streamOffset, hmtx.streamLength, 0};
    uint8_t flags;
    if (!r.U8(flags)) return Error::Truncated;
    if (flags > 3 || (flags & 3) == 0 || hMetrics == 0 || glyphs < hMetrics ||
        hmtx.originalLength != 2 * uint64_t(glyphs) + 2 * uint64_t(hMetrics))
        return Error::Woff2Hmtx;
    const uint64_t need = 2 * uint64_t(hMetrics) + ((flags & 1) ? 0 : 2 * uint64_t(hMetrics)) +
                          ((flags & 2) ? 0 : 2 * uint64_t(glyphs - hMetrics));
    if (r.Left() < need) return Error::Truncated;
    if (!Room(Round4(hmtx.originalLength))) return Error::LengthOverBudget;
    const uint8_t* advances = r.Take(2 * uint64_t(hMetrics));
    const uint8_t* lsbs = (flags & 1) ? nullptr : r.Take(2 * uint64_t(hMetrics));
    const uint8_t* rest = (flags & 2) ? nullptr : r.Take(2 * uint64_t(glyphs - hMetrics));
    const uint64_t start = pos;
    uint8_t* p = out + start;
    for (uint32_t i = 0; i < hMetrics; ++i) {
        std::memcpy(p + 4 * uint64_t(i), advances + 2 * uint64_t(i), 2);
        if (lsbs) std::memcpy(p + 4 * uint64_t(i) + 2, lsbs + 2 * uint64_t(i), 2);
        else Put16(p + 4 * uint64_t(i) + 2, uint16_t(xMins[i]));
    }
    p += 4 * uint64_t(hMetrics);
    for (uint32_t i = 0; i < glyphs - hMetrics; ++i) {
        if (rest) std::memcpy(p + 2 * uint64_t(i), rest + 2 * uint64_t(i), 2);
        else Put16(p + 2 * uint64_t(i), uint16_t(xMins[hMetrics + i]));
    }
    FinishTable(hmtx, start, hmtx.originalLength);
    return kOk;
}

bool Woff2DecodeCallback(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    Result<Woff2Decoder*> d = Woff2Decoder::Create(Woff2Limits{}, Quorvane::VirtualMemoryBackend());
    if (!d) {
        error = Core::ErrorText("WOFF2: ", d.error());
        return false;
    }
    Result<std::span<const uint8_t>> r = (*d)->Decode(std::span<const uint8_t>(data, size));
    if (r) out.assign(r->begin(), r->end());
    else error = Core::ErrorText("WOFF2: ", r.error());
    Woff2Decoder::Destroy(*d);
    return bool(r);
}

}  // namespace Oskeldar::Brevanta::Compile
