#pragma once
// Hand-built AVIF box trees (no AV1 payload unless one is given) for the container rules.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QvAvifTrees {

using Bytes = std::vector<uint8_t>;

void BE(Bytes& b, uint64_t v, int bytes);
Bytes Box(const char* type, const Bytes& payload);
Bytes Full(uint8_t version, uint32_t flags);
Bytes Cat(std::initializer_list<Bytes> parts);

Bytes Ispe(uint32_t w, uint32_t h);
Bytes Av1c(uint8_t depth = 8, uint8_t chroma = 1);  // chroma code: 0 mono, 1 4:2:0, 2 4:2:2, 3 4:4:4, 4 y-only
Bytes Nclx(uint8_t primaries, uint8_t transfer, uint8_t matrix, bool full);
Bytes AuxAlpha();
Bytes Irot(uint8_t angle);
Bytes Imir(uint8_t axis);
Bytes Clap(uint32_t wN, uint32_t wD, uint32_t hN, uint32_t hD, int32_t xN, uint32_t xD, int32_t yN, uint32_t yD);

struct Item {
    uint32_t id;
    std::string type;
};
struct Assoc {
    uint32_t item;
    std::vector<std::pair<bool, uint16_t>> props;  // essential, 1-based index
};
struct Ref {
    std::string type;
    uint32_t from;
    std::vector<uint32_t> to;
};
struct Loc {
    uint32_t id;
    uint32_t method = 0;                          // 0: offsets into the mdat payload, 1: idat
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // offset, length
    bool rawBase = false;                         // base offset as given, not the mdat position
    uint64_t base = 0;
};

struct Tree {
    std::string major = "avif";
    std::vector<std::string> compatible = {"mif1", "miaf"};
    std::string handler = "pict";
    uint32_t primary = 1;
    bool withPitm = true;
    uint8_t infeVersion = 2;
    uint8_t ilocVersion = 1;
    bool wideIloc = false;  // 8-byte offsets, lengths and base offsets
    std::vector<Item> items;
    std::vector<Bytes> properties;
    std::vector<Assoc> assocs;
    bool wideAssoc = false;
    std::vector<Ref> refs;
    std::vector<Loc> locs;
    Bytes idat;
    Bytes mdat;
};

// One 4:2:0 8-bit av01 item of w x h whose 16 bytes lie in mdat.
Tree SingleItem(uint32_t w = 100, uint32_t h = 100);
// A rows x cols grid (item 1) of 4:2:0 tiles tw x th (items 2...), its description in idat.
Tree Grid(uint32_t rows, uint32_t cols, uint32_t tw, uint32_t th, uint32_t outW = 0, uint32_t outH = 0);
Bytes GridDescription(uint32_t rows, uint32_t cols, uint32_t w, uint32_t h);
Bytes Build(const Tree& t);

}  // namespace QvAvifTrees
