/*
 * Turns the text of a model sidecar into vertex attributes and per-component sources, and checks
 * that the resulting layout is aligned. An entry is split at its commas, the first four pieces
 * become an attribute through the name tables, and StreamStrides gives it the next free offset in
 * its stream. ReadVertexLayout stops there, while VertexLayoutOverride::Parse also reads the
 * pieces after the fourth as sources. Both place attributes in the order written and skip rejected
 * entries, so they arrive at the same offsets for the same tree. Validate and ValidateStride work
 * on a finished attribute list and return at the first fault. The only state kept between calls is
 * the constant name tables.
 */
#include "Assets/VertexLayoutText.h"

#include "Assets/Sidecar.h"
#include "Host/AsciiText.h"
#include "Host/NumberText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace Oskeldar::Quorvane {
namespace {

// A name's position is its code: Position is 0, TexCoord0 is 4 and BlendIndices is 13. Inserting
// or reordering names changes the codes of those that follow.
const char* const kSemanticNames[] = {"Position",  "Normal",    "Tangent",   "Color",      "TexCoord0",
                                      "TexCoord1", "TexCoord2", "TexCoord3", "TexCoord4",  "TexCoord5",
                                      "TexCoord6", "TexCoord7", "BlendWeight", "BlendIndices"};
// Position is the code here too, Float32 0 to SInt32 11. Validate has that last code written out
// as its limit, so a longer list needs a change there as well.
const char* const kFormatNames[] = {"Float32", "Float16", "UNorm8", "SNorm8", "UNorm16", "SNorm16",
                                    "UInt8",   "SInt8",   "UInt16", "SInt16", "UInt32",  "SInt32"};

// A two-way lookup between codes and names. It must stay alive and unchanged once built, because
// `codes` points into the strings of `names` and Name hands out references to them.
struct NameTable {
    std::unordered_map<uint8_t, std::string> names;
    std::unordered_map<std::string_view, uint8_t> codes;  // views into `names`' strings

    template <size_t N>
    explicit NameTable(const char* const (&list)[N]) {
        for (size_t i = 0; i < N; ++i) names.emplace(uint8_t(i), list[i]);
        // Runs only after `names` is filled and takes its views from the stored strings. An
        // unordered_map keeps its elements in place when it rehashes, so the views stay valid.
        for (const auto& [code, name] : names) codes.emplace(std::string_view(name), code);
    }
    const std::string& Name(uint8_t code) const {
        // Static, because the function returns a reference and a local string would be gone by the
        // time the caller reads it.
        static const std::string unknown = "Unknown Enum Value";
        const auto it = names.find(code);
        return it == names.end() ? unknown : it->second;
    }
    bool Code(std::string_view text, uint8_t& code) const {
        const auto it = codes.find(text);
        if (it == codes.end()) return false;
        code = it->second;
        return true;
    }
};

// Function-local statics: the first use builds each table once, concurrent first callers wait.
const NameTable& Semantics() {
    static const NameTable table(kSemanticNames);
    return table;
}
const NameTable& Formats() {
    static const NameTable table(kFormatNames);
    return table;
}

// strtol's reading: white space skipped, trailing text ignored; no digits or out of range fails.
bool ReadLong(const std::string& text, long& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol does not reset errno on success, so an ERANGE left by an earlier call would otherwise
    // reject a good number.
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    out = v;
    return true;
}

// strtof's reading; a value beyond the float range is unreadable.
bool ReadNumber(std::string_view text, float& out) {
    bool outOfRange = false;
    float v = 0;
    if (!ReadFloatText(text, v, nullptr, &outOfRange) || outOfRange) return false;
    out = v;
    return true;
}

// Position letters and colour letters share the indices, so "y" and "G" both give 1. `index` is
// left alone for any other letter.
bool ComponentIndex(char c, uint8_t& index) {
    switch (c) {
    case 'x': case 'X': case 'r': case 'R': index = 0; return true;
    case 'y': case 'Y': case 'g': case 'G': index = 1; return true;
    case 'z': case 'Z': case 'b': case 'B': index = 2; return true;
    case 'w': case 'W': case 'a': case 'A': index = 3; return true;
    default: return false;
    }
}

// Needs at least three pieces; a missing fourth means stream 0. "Normal,SNorm8,4,1" gives semantic
// 1, format 3, four components and stream 1. `out` is written only after every check has passed,
// and its offset stays 0 until StreamStrides::Place sets it. A fourth piece that is present but
// empty, as in "Normal,SNorm8,4,,=1", rejects the entry.
bool AttributeFromPieces(const std::vector<std::string>& pieces, Graphics::VertexAttribute& out) {
    if (pieces.size() < 3) return false;
    uint8_t semantic = 0, format = 0;
    if (!ParseVertexSemantic(pieces[0], semantic) || !ParseVertexFormat(pieces[1], format)) return false;
    long components = 0;
    // The range is checked while the value is still a long; narrowed to uint8_t first, 257 would
    // pass as 1.
    if (!ReadLong(pieces[2], components) || components < 1 || components > 4) return false;
    long stream = 0;
    if (pieces.size() > 3 && (!ReadLong(pieces[3], stream) || stream < 0 || stream > 7)) return false;
    out = Graphics::VertexAttribute{semantic, format, uint8_t(components), uint8_t(stream), 0};
    return true;
}

// Each stream's stride so far, as VertexLayout::StreamStride sums it.
struct StreamStrides {
    std::array<uint32_t, 8> bytes{};
    // Attributes are packed without padding, in call order. After a Float32 x 3 the stream holds
    // 12 bytes, so an SNorm8 x 4 lands at offset 12 and the next one at 16. The slot must be below
    // 8, which AttributeFromPieces ensures.
    void Place(Graphics::VertexAttribute& a) {
        a.offset = bytes[a.slot];
        bytes[a.slot] += uint32_t(a.components) * Graphics::VertexComponentBytes(a.format);
    }
};

}  // namespace

const std::string& VertexSemanticName(uint8_t code) { return Semantics().Name(code); }
const std::string& VertexFormatName(uint8_t code) { return Formats().Name(code); }
bool ParseVertexSemantic(std::string_view text, uint8_t& code) { return Semantics().Code(text, code); }
bool ParseVertexFormat(std::string_view text, uint8_t& code) { return Formats().Code(text, code); }

std::vector<std::string> SplitCommaList(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (c == ',') {
            pieces.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next piece
            // is gathered.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // A last piece is kept only when it has text, which is why a trailing comma adds nothing while
    // an empty piece between two commas counts.
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

bool ParseVertexAttribute(std::string_view entry, Graphics::VertexAttribute& out) {
    return AttributeFromPieces(SplitCommaList(SkipSpaceTab(entry)), out);
}

// An empty text or "default" keeps the reset binding, "=" and a number gives a constant (kind 2),
// and a semantic with a component letter gives a source (kind 1) with optional scale and bias.
// "TexCoord0.x*-0.5+0.5" reads component 0 of TexCoord0 with scale -0.5 and bias 0.5.
bool ParseComponentSource(std::string_view text, Graphics::ComponentBinding& out) {
    out = Graphics::ComponentBinding{};
    text = SkipSpaceTab(text);
    if (text.empty() || text == "default") return true;
    if (text[0] == '=') {
        out.kind = 2;
        return ReadNumber(text.substr(1), out.constant);
    }
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
    if (!ParseVertexSemantic(text.substr(0, dot), out.sourceSemantic)) return false;
    if (!ComponentIndex(text[dot + 1], out.sourceComponent)) return false;
    // Set only once both the semantic and the letter are known, so a misspelt name leaves the kind
    // as the reset left it.
    out.kind = 1;
    out.scale = 1.0f;
    out.bias = 0.0f;
    const size_t letter = dot + 1;
    if (letter + 1 == text.size()) return true;
    const size_t star = text.find('*', letter + 1);
    if (star == std::string_view::npos) return true;
    const std::string_view factor = text.substr(star + 1);
    // The search starts at the second character so that a leading sign belongs to the scale: in
    // "-0.5+0.5" it finds the plus at index 4. The bias text keeps its own sign, so "2-1" gives
    // scale 2 and bias -1.
    const size_t sign = factor.size() > 1 ? factor.find_first_of("+-", 1) : std::string_view::npos;
    if (sign == std::string_view::npos) return ReadNumber(factor, out.scale);
    return ReadNumber(factor.substr(0, sign), out.scale) && ReadNumber(factor.substr(sign), out.bias);
}

std::vector<Graphics::VertexAttribute> ReadVertexLayout(const SidecarTree& tree) {
    std::vector<Graphics::VertexAttribute> out;
    const SidecarTree* layout = Sidecar::FindChild(tree, "vertexLayout");
    if (!layout) return out;
    StreamStrides strides;
    for (const SidecarTree& item : layout->items) {
        Graphics::VertexAttribute a;
        // A rejected item is dropped before Place, so it takes no bytes and later attributes close
        // up over it.
        if (!ParseVertexAttribute(item.value, a)) continue;
        strides.Place(a);
        out.push_back(a);
    }
    return out;
}

bool ReadAlwaysIncludeInBuild(const SidecarTree& tree) {
    const SidecarTree* key = Sidecar::FindChild(tree, "alwaysIncludeInBuild");
    if (!key) return false;
    std::string value = key->value;
    // Case is folded here, so "TRUE" counts; blanks are not skipped.
    for (char& c : value) c = AsciiLower(c);
    return value == "true" || value == "1";
}

bool IsLinearColorSpace(const SidecarTree& tree) {
    const SidecarTree* key = Sidecar::FindChild(tree, "colorSpace");
    return key && key->value == "linear";
}

bool IsLowerHex16(std::string_view text) {
    if (text.size() != 16) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace Oskeldar::Quorvane

namespace Oskeldar::Quorvane::Graphics {

VertexLayoutOverride VertexLayoutOverride::Parse(const SidecarTree& tree) {
    VertexLayoutOverride result;
    if (const SidecarTree* key = Sidecar::FindChild(tree, "normalizePositionToBounds")) {
        const std::string_view v = SkipSpaceTab(key->value);
        // Unlike ReadAlwaysIncludeInBuild this compares case as written, so "True" leaves the flag
        // unset.
        result.normalizePositionToBounds = v == "true" || v == "1";
    }
    const SidecarTree* layout = Sidecar::FindChild(tree, "vertexLayout");
    if (!layout) return result;
    StreamStrides strides;
    bool marked = false;
    for (const SidecarTree& item : layout->items) {
        const std::vector<std::string> pieces = SplitCommaList(SkipSpaceTab(item.value));
        VertexAttribute a;
        if (!AttributeFromPieces(pieces, a)) continue;
        strides.Place(a);
        result.attributes.push_back(a);
        // Adds one binding for each component, so `bindings` is a flat list in attribute order.
        // After a three-component Position, the bindings of the next attribute start at index 3.
        // Sources begin at the fifth piece: "TexCoord1,Float32,2,0,=1" makes component 0 the
        // constant 1, and component 1, having no piece, gets the default.
        for (uint32_t j = 0; j < a.components; ++j) {
            ComponentBinding source;
            if (j + 4 < pieces.size()) ParseComponentSource(pieces[j + 4], source);
            if (source.kind != 0) marked = true;
            result.bindings.push_back(source);
        }
    }
    // When no component names a source the list is emptied, so a reader must not index it by
    // component without checking for that.
    if (!marked) result.bindings.clear();
    return result;
}

// First checks each offset against the attribute's own component size, then each stream's stride
// against its largest component. A Float32 placed after an SNorm8 x 3 at offset 0 sits at 3 and
// fails the first check, as 3 % 4 is not 0.
VertexLayoutOverride::Check VertexLayoutOverride::Validate(const std::vector<VertexAttribute>& attributes) {
    for (const VertexAttribute& a : attributes) {
        // Codes without a format name are passed over before their size is used as a divisor.
        if (a.format > 11) continue;
        const uint32_t size = VertexComponentBytes(a.format);
        if (a.offset % size != 0)
            return {false, "Attribute '" + VertexSemanticName(a.semantic) + "' (" + VertexFormatName(a.format) +
                               ") at offset " + std::to_string(a.offset) + " in stream " + std::to_string(a.slot) +
                               " is not aligned to " + std::to_string(size) +
                               " bytes -- typically caused by a preceding attribute with an odd byte width (e.g. "
                               "SNorm8 x 3). Pad the previous attribute to a wider dimension."};
    }
    const VertexLayout layout{attributes};
    for (uint32_t s = 0; s < VertexLayout::StreamCount(layout); ++s) {
        // Starts at 1 so that the remainder below is defined even for a stream number no attribute
        // uses. A Float32 x 3 followed by an SNorm8 x 3 passes the offset check, but its stride of
        // 15 fails against 4.
        uint32_t largest = 1;
        for (const VertexAttribute& a : attributes)
            if (a.slot == s) largest = std::max(largest, VertexComponentBytes(a.format));
        const uint32_t stride = VertexLayout::StreamStride(layout, s);
        if (stride != 0 && stride % largest != 0)
            return {false, "Stream " + std::to_string(s) + " stride " + std::to_string(stride) + " is not aligned to " +
                               std::to_string(largest) +
                               " bytes (the largest component size in this stream). Add a final padding component "
                               "to round up."};
    }
    return {};
}

// A stricter rule than the stride check in Validate: a stream holding only a UInt8 x 3 passes
// there, since 3 % 1 is 0, but fails here because 3 is not a multiple of 4.
VertexLayoutOverride::Check VertexLayoutOverride::ValidateStride(const std::vector<VertexAttribute>& attributes) {
    const VertexLayout layout{attributes};
    for (uint32_t s = 0; s < VertexLayout::StreamCount(layout); ++s) {
        const uint32_t stride = VertexLayout::StreamStride(layout, s);
        if (stride % 4 != 0)
            return {false, "Stream " + std::to_string(s) + " stride " + std::to_string(stride) +
                               " is not a multiple of 4 -- WebGPU requires a 4-byte-aligned vertex-buffer array "
                               "stride. Pad an attribute to round it up."};
    }
    return {};
}

}  // namespace Oskeldar::Quorvane::Graphics
