/*
 * Reads the text form of a tilemap into a TilemapDocument, changes its layers, tileset and cells,
 * and turns visible cells into sprites. ParseDocument takes the header lines in a fixed order and
 * fills the document through the public setters, so their limits and rotation rules hold for
 * parsed text too. A cell is one uint32_t: the tile index in the low 16 bits, the turns in bits 16
 * and 17, the mirror flag in the top byte. Successful setters raise revision.
 */
#include "Assets/Tilemap/TilemapDocument.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "Host/FileUtils.h"

namespace Oskeldar::Quorvane {
namespace {

// Bits 18 to 23 belong to neither mask, and SetCell clears them.
constexpr uint32_t kTurnBits = 0x00030000u;
// Any bit of the top byte counts as mirrored; CellToken sets only bit 24.
constexpr uint32_t kMirrorBits = 0xFF000000u;

// Thrown by the parse helpers and turned into the error text in TilemapDocument::Parse.
struct Fault {
    std::string message;
};

// The line is 1-based, so callers with a Lines index pass i + 1.
Fault At(size_t line, const std::string& message) { return {"line " + std::to_string(line) + ": " + message}; }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Views into the text, which outlives every parse step.
void Tokens(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && Blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !Blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
}

// Base 10 from the start of the token, a sign allowed, text after the digits ignored, no
// digits 0; saturates far past any range checked here.
int64_t LeadingInt(std::string_view t) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int64_t v = 0;
    // Clamping to 2^40 after each digit keeps the next v * 10 far from overflowing int64_t, while
    // the value still fails the callers' range checks.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = std::min<int64_t>(v * 10 + (t[i] - '0'), int64_t(1) << 40);
    return negative ? -v : v;
}

// from_chars takes no leading '+', so one is skipped here, except in "+-1", which has to fail.
// Text that does not parse leaves v at 0, which the caller's positive check rejects.
float LeadingFloat(std::string_view t) {
    size_t i = t.size() > 1 && t[0] == '+' && t[1] != '-' ? 1 : 0;
    float v = 0;
    std::from_chars(t.data() + i, t.data() + t.size(), v, std::chars_format::general);
    return v;
}

// "12r3m" is tile 12, three turns, mirrored: 0x0103000C. The order is fixed, so "12mr3" fails, and
// out is written only on success.
bool CellToken(std::string_view t, uint32_t& out) {
    if (t == ".") {
        out = TilemapDocument::kEmptyCell;
        return true;
    }
    size_t i = 0;
    uint32_t tile = 0;
    if (t.empty() || t[0] < '0' || t[0] > '9') return false;
    // Tested at each digit, so a long token cannot overflow tile, and kEmptyCell itself cannot be
    // spelled as a number.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        if ((tile = tile * 10 + uint32_t(t[i] - '0')) >= TilemapDocument::kEmptyCell) return false;
    uint32_t turns = 0;
    if (i < t.size() && t[i] == 'r') {
        if (++i >= t.size() || t[i] < '0' || t[i] > '3') return false;
        turns = uint32_t(t[i++] - '0');
    }
    bool mirror = false;
    if (i < t.size() && t[i] == 'm') mirror = true, ++i;
    if (i != t.size()) return false;
    out = tile | turns << 16 | (mirror ? 1u << 24 : 0u);
    return true;
}

// Holds offsets and a pointer to the caller's string, not a copy, so the string must outlive this
// object. A newline at the very end adds no extra line.
class Lines {
public:
    explicit Lines(const std::string& text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            size_t stop = end;
            while (stop > start && text[stop - 1] == '\r') --stop;
            spans_.push_back({start, stop - start});
            start = end + 1;
        }
        text_ = &text;
    }
    size_t Count() const { return spans_.size(); }
    std::string_view Line(size_t i) const { return std::string_view(*text_).substr(spans_[i].first, spans_[i].second); }
    // The next content line at or after i and its tokens; Count() when none is left.
    size_t NextContent(size_t i, std::vector<std::string_view>& tokens) const {
        for (; i < Count(); ++i) {
            Tokens(Line(i), tokens);
            // Only a '#' that starts the first token makes a comment line; further along it is
            // ordinary text.
            if (!tokens.empty() && tokens[0][0] != '#') return i;
        }
        return Count();
    }

private:
    std::vector<std::pair<size_t, size_t>> spans_;
    const std::string* text_ = nullptr;
};

void ReadLayerRows(const Lines& lines, size_t& i, TilemapDocument& doc, uint32_t layer, const std::string& name,
                   std::vector<std::string_view>& tokens) {
    // Rows must follow the layer line directly: comments are not skipped, and a blank line fails
    // as a row of 0 cells. i comes in on the layer line and leaves on the last row, so the caller
    // goes on at i + 1.
    for (uint32_t row = 0; row < doc.height; ++row) {
        if (++i >= lines.Count()) throw Fault{"truncated layer '" + name + "'"};
        Tokens(lines.Line(i), tokens);
        if (tokens.size() != doc.width)
            throw At(i + 1, "row has " + std::to_string(tokens.size()) + " cells, expected " + std::to_string(doc.width));
        for (uint32_t column = 0; column < doc.width; ++column) {
            const std::string_view t = tokens[column];
            uint32_t cell = 0;
            if (!CellToken(t, cell)) throw At(i + 1, "bad cell token '" + std::string(t) + "'");
            // Checked ahead of SetCell, so that a false from there can only mean the orientation;
            // layer, column and row are in range here.
            if ((cell & 0xFFFFu) != TilemapDocument::kEmptyCell && (cell & 0xFFFFu) >= doc.tileset.size())
                throw At(i + 1, "cell token '" + std::string(t) + "' names tileset index past the table");
            if (!doc.SetCell(layer, column, row, cell))
                throw At(i + 1, "cell token '" + std::string(t) + "' is an orientation its tile forbids");
        }
    }
}

TilemapDocument ParseDocument(const std::string& text) {
    const Lines lines(text);
    std::vector<std::string_view> tk;
    size_t i = lines.NextContent(0, tk);
    if (i == lines.Count()) throw Fault{"empty document"};
    if (tk.size() != 2 || tk[0] != "tilemap") throw At(i + 1, "expected `tilemap <version>`");
    if (tk[1] != "1") throw At(i + 1, "unsupported version '" + std::string(tk[1]) + "'");

    if ((i = lines.NextContent(i + 1, tk)) == lines.Count()) throw Fault{"missing `size`"};
    if (tk.size() != 3 || tk[0] != "size") throw At(i + 1, "expected `size <width> <height>`");
    // Kept as int64_t so that negative or huge numbers fail the range check instead of wrapping in
    // the cast to uint32_t.
    const int64_t w = LeadingInt(tk[1]), h = LeadingInt(tk[2]);
    if (w < 1 || w > TilemapDocument::kMaxSide || h < 1 || h > TilemapDocument::kMaxSide)
        throw At(i + 1, "size out of range");
    TilemapDocument doc = TilemapDocument::Create(uint32_t(w), uint32_t(h));
    if (doc.width == 0 || doc.layers.empty()) throw At(i + 1, "could not create document");

    if ((i = lines.NextContent(i + 1, tk)) == lines.Count()) throw Fault{"missing `cell`"};
    if (tk.size() != 2 || tk[0] != "cell") throw At(i + 1, "expected `cell <worldUnits>`");
    const float size = LeadingFloat(tk[1]);
    if (!(size > 0)) throw At(i + 1, "cell size must be positive");
    doc.SetCellSize(size);

    if ((i = lines.NextContent(i + 1, tk)) == lines.Count()) throw Fault{"missing `tileset`"};
    if (tk.size() != 2 || tk[0] != "tileset") throw At(i + 1, "expected `tileset <count>`");
    const int64_t count = LeadingInt(tk[1]);
    if (count < 0 || count > TilemapDocument::kMaxTiles) throw At(i + 1, "tileset count out of range");
    // The table has to be complete before the first layer, because each cell is checked against
    // its size and policies.
    for (int64_t j = 0; j < count; ++j) {
        if ((i = lines.NextContent(i + 1, tk)) == lines.Count()) throw Fault{"truncated tileset"};
        if (tk.size() != 3) throw At(i + 1, "expected `<index> <uuid> <policy>`");
        // An entry's index is its position in the table, so a gap, repeat or swap is an error.
        if (LeadingInt(tk[0]) != j) throw At(i + 1, "tileset entries must be in index order");
        TileRotationPolicy policy{};
        if (!TilemapDocument::ParseRotationPolicy(std::string(tk[2]), policy))
            throw At(i + 1, "unknown rotation policy '" + std::string(tk[2]) + "'");
        if (doc.AddTilesetEntry(std::string(tk[1]), policy) >= TilemapDocument::kMaxTiles)
            throw At(i + 1, "could not add tileset entry");
    }

    bool first = true;
    while ((i = lines.NextContent(i + 1, tk)) != lines.Count()) {
        if (tk.size() != 4 || tk[0] != "layer") throw At(i + 1, "expected `layer <name> <z> <visible>`");
        const int64_t z = LeadingInt(tk[2]);
        if (z < -32768 || z > 32767) throw At(i + 1, "layer z out of range");
        const std::string name(tk[1]);
        uint32_t layer = 0;
        // Create already made one layer, which the first layer line takes over. A text without
        // layer lines keeps the empty "Ground".
        if (first) {
            doc.layers[0].name = name;
            doc.layers[0].z = int16_t(z);
            first = false;
        } else if ((layer = doc.AddLayer(name, int16_t(z))) >= TilemapDocument::kMaxLayers) {
            throw At(i + 1, "too many layers");
        }
        // Only a leading integer counts: "1" shows the layer, "0" or a word hides it.
        doc.layers[layer].visible = LeadingInt(tk[3]) != 0;
        ReadLayerRows(lines, i, doc, layer, name, tk);
    }
    // The setters above raised revision, so the two are made equal for a document that was just
    // read.
    doc.savedRevision = doc.revision;
    return doc;
}

}  // namespace

// A side that is 0 or past kMaxSide gives back the default document, which ParseDocument detects
// by its width and layers.
TilemapDocument TilemapDocument::Create(uint32_t width, uint32_t height) {
    TilemapDocument doc;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return doc;
    doc.width = width;
    doc.height = height;
    doc.layers.push_back({"Ground", 0, true, std::vector<uint32_t>(size_t(width) * height, kEmptyCell)});
    return doc;
}

// kMaxLayers is the failure value, as valid indices lie below it. The new layer goes last, visible
// and with all cells empty.
uint32_t TilemapDocument::AddLayer(const std::string& name, int16_t z) {
    if (width == 0 || height == 0 || layers.empty() || layers.size() >= kMaxLayers) return kMaxLayers;
    layers.push_back({name, z, true, std::vector<uint32_t>(size_t(width) * height, kEmptyCell)});
    ++revision;
    return uint32_t(layers.size() - 1);
}

// kMaxTiles is the failure value. Entries are appended, so indices already stored in cells keep
// their meaning; a uuid given twice gets two indices.
uint32_t TilemapDocument::AddTilesetEntry(const std::string& uuid, TileRotationPolicy policy) {
    if (uuid.empty() || tileset.size() >= kMaxTiles) return kMaxTiles;
    tileset.push_back({uuid, policy});
    ++revision;
    return uint32_t(tileset.size() - 1);
}

void TilemapDocument::SetCellSize(float size) {
    // Written as a negation so that NaN is rejected along with 0 and negative sizes.
    if (!(size > 0)) return;
    cellSize = size;
    ++revision;
}

// An empty cell passes whatever its orientation bits; other cells need a table entry. If tile 5 is
// MirrorX, 0x01000005 is allowed and 0x00010005 is not.
bool TilemapDocument::CellAllowed(uint32_t cell) const {
    const uint32_t tile = cell & 0xFFFFu;
    if (tile == kEmptyCell) return true;
    if (tile >= tileset.size()) return false;
    const bool turned = (cell & kTurnBits) != 0, mirrored = (cell & kMirrorBits) != 0;
    switch (tileset[tile].policy) {
    case TileRotationPolicy::Any: return true;
    case TileRotationPolicy::MirrorX: return !turned;
    case TileRotationPolicy::Fixed: return !turned && !mirrored;
    }
    return false;
}

// On false neither the cell nor revision changes; a success raises revision even when the same
// value is stored again.
bool TilemapDocument::SetCell(uint32_t layer, uint32_t column, uint32_t row, uint32_t cell) {
    if (layer >= layers.size() || column >= width || row >= height || !CellAllowed(cell)) return false;
    // Stored in one normal form: an empty cell loses its orientation, and other cells lose bits 18
    // to 23, so 0x01FF0005 becomes 0x01030005.
    layers[layer].cells[size_t(row) * width + column] = (cell & 0xFFFFu) == kEmptyCell ? kEmptyCell : cell & ~0x00FC0000u;
    ++revision;
    return true;
}

// Words match exactly, in lower case; an unknown one leaves out as it was.
bool TilemapDocument::ParseRotationPolicy(const std::string& word, TileRotationPolicy& out) {
    if (word == "any") out = TileRotationPolicy::Any;
    else if (word == "mirrorx") out = TileRotationPolicy::MirrorX;
    else if (word == "fixed") out = TileRotationPolicy::Fixed;
    else return false;
    return true;
}

bool TilemapDocument::ParseCellToken(const std::string& t, uint32_t& out) { return CellToken(t, out); }

bool TilemapDocument::Parse(const std::string& text, TilemapDocument& out, std::string& error) {
    error.clear();
    try {
        // Assigned only after the whole text has parsed, so a fault leaves the caller's document
        // untouched.
        out = ParseDocument(text);
    } catch (const Fault& f) {
        error = f.message;
        return false;
    }
    return true;
}

bool TilemapDocument::LoadFile(const std::string& path, TilemapDocument& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readAssetFile(path, bytes)) {
        error = "cannot read '" + path + "'";
        return false;
    }
    // The document copies its names and uuids out of the text, so the temporary string may end
    // with this call.
    return Parse(std::string(bytes.begin(), bytes.end()), out, error);
}

// Skips hidden layers and empty cells as BuildCellSprites does, so the result serves as a capacity
// that holds every sprite.
uint32_t TilemapDocument::CountFilledCells(const TilemapDocument& doc) {
    if (doc.width == 0 || doc.height == 0) return 0;
    uint32_t n = 0;
    for (const TilemapLayer& l : doc.layers)
        if (l.visible)
            for (uint32_t c : l.cells) n += (c & 0xFFFFu) != kEmptyCell;
    return n;
}

uint32_t TilemapDocument::BuildCellSprites(const TilemapDocument& doc, float originX, float originY,
                                           TilemapCellSprite* sprites, uint32_t capacity, bool* truncated) {
    if (truncated) *truncated = false;
    if (doc.width == 0 || doc.height == 0 || doc.layers.empty()) return 0;
    // Without a buffer, truncated still tells whether there was anything to draw.
    if (sprites == nullptr || capacity == 0) {
        if (truncated) *truncated = CountFilledCells(doc) != 0;
        return 0;
    }
    uint32_t n = 0;
    const float size = doc.cellSize;
    // Sprites come out in layer order, not sorted by z; each carries its layer's z.
    for (const TilemapLayer& l : doc.layers) {
        if (!l.visible) continue;
        for (uint32_t row = 0; row < doc.height; ++row)
            for (uint32_t column = 0; column < doc.width; ++column) {
                const size_t at = size_t(row) * doc.width + column;
                if (at >= l.cells.size()) continue;
                const uint32_t cell = l.cells[at];
                if ((cell & 0xFFFFu) == kEmptyCell) continue;
                // Tested only when another filled cell turns up, so a buffer that fits exactly
                // does not count as truncated.
                if (n == capacity) {
                    if (truncated) *truncated = true;
                    return n;
                }
                TilemapCellSprite& s = sprites[n++];
                s.x = (float(column) + 0.5f) * size + originX;
                // Row 0 gets the highest y, and the half steps give cell centres: with height 3,
                // size 2 and origin 0, row 0 lies at y 5 and row 2 at y 1.
                s.y = (float(doc.height) - 0.5f - float(row)) * size + originY;
                // Spreads the four turn values evenly over the uint16_t range: 1 gives 16384 and 3
                // gives 49152, so the result always fits.
                s.rotation = uint16_t(((cell >> 16) & 3u) * 16384u);
                // Mirroring is carried by a negative x scale; the position stays the cell's
                // centre.
                s.scaleX = (cell & kMirrorBits) != 0 ? -size : size;
                s.scaleY = size;
                s.z = l.z;
                s.tile = uint16_t(cell & 0xFFFFu);
            }
    }
    return n;
}

}  // namespace Oskeldar::Quorvane
