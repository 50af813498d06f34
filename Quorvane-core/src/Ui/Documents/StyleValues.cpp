/*
 * Parses CSS-style text into the plain values that the paint, clip and transform records hold.
 * Small splitters cut a value into list items, tokens and call arguments, scalar readers turn
 * tokens into numbers, lengths, angles and colours, and the property readers build on both.
 * Gradients append to one stop array shared by the layers of a UiPaintData, and each layer keeps
 * its own range in it. The background layers must be read first, because the size, position,
 * repeat and box readers modify the layers already present. Failure comes back as an empty
 * optional or false, with message text from the property-level readers.
 */
#include "Ui/Documents/StyleValues.h"
#include "Host/AsciiText.h"

#include <algorithm>
#include <cmath>

#include "Ui/Documents/PathData.h"

namespace Oskeldar::Quorvane::Ui {

// Matrix product A * B, so a point goes through B first and then through A. The ew, fw, eh and fh
// pairs are offsets that depend on the box, and A's linear part turns and scales them just as it
// does e and f. Leaving them out of the product would lose percentage translations inside a chain.
UiTransform2D UiTransform2D::Compose(const UiTransform2D& A, const UiTransform2D& B) {
    UiTransform2D r;
    r.a = A.a * B.a + A.c * B.b;
    r.b = A.b * B.a + A.d * B.b;
    r.c = A.a * B.c + A.c * B.d;
    r.d = A.b * B.c + A.d * B.d;
    r.e = A.a * B.e + A.c * B.f + A.e;
    r.f = A.b * B.e + A.d * B.f + A.f;
    r.ew = A.a * B.ew + A.c * B.fw + A.ew;
    r.fw = A.b * B.ew + A.d * B.fw + A.fw;
    r.eh = A.a * B.eh + A.c * B.fh + A.eh;
    r.fh = A.b * B.eh + A.d * B.fh + A.fh;
    return r;
}

namespace UiStyleParser {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

// Returns -1 for anything that is not a hex digit. ReadHexDigits tests for that before it casts to
// unsigned, where -1 would become a huge value.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// digits after '#': 3, 4, 6 or 8; RGBA8 with red in the lowest byte.
std::optional<uint32_t> ReadHexDigits(std::string_view h) {
    if (h.size() != 3 && h.size() != 4 && h.size() != 6 && h.size() != 8) return std::nullopt;
    // Alpha starts opaque, so the 3 and 6 digit forms need no special case.
    uint32_t bytes[4] = {0, 0, 0, 255};
    for (char c : h)
        if (HexValue(c) < 0) return std::nullopt;
    // In the short forms one digit stands for a doubled pair, and multiplying by 17 does the
    // doubling: 8 becomes 136, which is 0x88, and f becomes 255.
    if (h.size() <= 4) {
        for (size_t i = 0; i < h.size(); ++i) bytes[i] = static_cast<uint32_t>(HexValue(h[i]) * 17);
    } else {
        for (size_t i = 0; i < h.size() / 2; ++i)
            bytes[i] = static_cast<uint32_t>(HexValue(h[2 * i]) * 16 + HexValue(h[2 * i + 1]));
    }
    // For "ff0000" the bytes are 255, 0, 0, 255 and the result is 0xFF0000FF.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
}

// The hex text has no '#', so it can go straight to ReadHexDigits. Names must be lower case
// because ReadColour folds the token before comparing.
struct NamedColour {
    std::string_view name;
    std::string_view hex;
};
constexpr NamedColour kColourNames[] = {
    {"black", "000000"}, {"silver", "c0c0c0"}, {"gray", "808080"},   {"grey", "808080"},  {"white", "ffffff"},
    {"maroon", "800000"}, {"red", "ff0000"},   {"purple", "800080"}, {"fuchsia", "ff00ff"}, {"green", "008000"},
    {"lime", "00ff00"},  {"olive", "808000"},  {"yellow", "ffff00"}, {"navy", "000080"},  {"blue", "0000ff"},
    {"teal", "008080"},  {"aqua", "00ffff"},   {"orange", "ffa500"},
};

// These numbers are stored as they are in a layer's origin and clip and in a clip shape's box, so
// changing them changes the stored data.
const KeywordTable& BoxTable() {
    static const KeywordTable t = {{"border-box", 0}, {"padding-box", 1}, {"content-box", 2}};
    return t;
}
// ReadBgRepeat writes 0 and 1 by hand for repeat-x and repeat-y, so those two entries must keep
// their values.
const KeywordTable& RepeatTable() {
    static const KeywordTable t = {{"repeat", 0}, {"no-repeat", 1}, {"space", 2}, {"round", 3}};
    return t;
}

// Only the token is folded, so word has to be passed in lower case.
bool EqualsFolded(std::string_view token, std::string_view word) { return Lower(Trim(token)) == word; }

}  // namespace

// Trimming, stripping and whitespace splitting share this test, which keeps their idea of a blank
// the same.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is an own copy, so it stays valid after the source text is gone. Text made only of
// blanks gives an empty string.
std::string Trim(std::string_view t) {
    size_t b = 0, e = t.size();
    while (b < e && IsSpace(t[b])) ++b;
    while (e > b && IsSpace(t[e - 1])) --e;
    return std::string(t.substr(b, e - b));
}

// Removes one pair of matching quotes and keeps blanks inside them. A lone quote or a mismatched
// pair leaves the trimmed text as it is, and escapes are not interpreted.
std::string Unquote(std::string_view text) {
    std::string t = Trim(text);
    if (t.size() >= 2 && (t[0] == '\'' || t[0] == '"') && t.back() == t[0]) return t.substr(1, t.size() - 2);
    return t;
}

std::string StripSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!IsSpace(c)) out.push_back(c);
    return out;
}

// Cuts at separators that lie outside quotes and brackets, so "calc(1px + 2px) 5px" split on ' '
// gives two pieces. A ' ' separator means a run of any blanks and drops empty pieces. Other
// separators keep them: "a,,b" gives three pieces and an empty text gives one empty piece. Callers
// depend on a comma split having at least one element.
std::vector<std::string> SplitList(std::string_view text, char separator) {
    std::vector<std::string> out;
    const bool white = separator == ' ';
    char quote = 0;
    long depth = 0;
    size_t start = 0;
    // Pieces are cut from the text whole instead of gathered a character at a time.
    auto finish = [&](size_t end) {
        // In whitespace mode two blanks in a row produce an empty piece here, and dropping it is
        // what makes a run of blanks count as one separator.
        std::string t = Trim(text.substr(start, end - start));
        if (!(white && t.empty())) out.push_back(std::move(t));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes only the same quote character matters, so brackets and commas in quoted
        // path data do not disturb the depth count.
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && (white ? IsSpace(c) : c == separator)) {
            finish(i);
            start = i + 1;
        }
    }
    finish(text.size());
    return out;
}

// Accepts both "10px, 20px" and "10px 20px". Without a top-level comma the text is split again on
// blanks, which also turns empty arguments into an empty vector instead of one empty string.
std::vector<std::string> SplitArgs(std::string_view args) {
    std::vector<std::string> pieces = SplitList(args, ',');
    if (pieces.size() == 1) return SplitList(args, ' ');
    return pieces;
}

// Only the first match divides the list. A repeated keyword lands in after as an ordinary token,
// where the reader of that part has to deal with it. The keyword must be lower case, while the
// tokens keep their case.
KeywordSplit SplitAtKeyword(const std::vector<std::string>& tokens, std::string_view keyword) {
    KeywordSplit r;
    for (const std::string& t : tokens) {
        if (r.seen) {
            r.after.push_back(t);
        } else if (Lower(t) == keyword) {
            r.seen = true;
        } else {
            r.before.push_back(t);
        }
    }
    return r;
}

// Splits "rotate(45deg)" into "rotate" and "45deg". The name keeps its case, and both outputs are
// left untouched when the token is not a call.
bool SplitCall(std::string_view token, std::string& name, std::string& args) {
    if (token.empty()) return false;
    const size_t open = token.find('(');
    if (open == std::string_view::npos || open == 0 || token.back() != ')') return false;
    name = Trim(token.substr(0, open));
    // The last character is ')' and lies after the '(' at open, so the size is at least open + 2
    // and the subtraction cannot wrap around.
    args = std::string(token.substr(open + 1, token.size() - open - 2));
    return true;
}

// Scans the longest numeric prefix and hands back the rest, folded to lower case, as the unit, so
// "10PX" yields 10 and "px". The token must come in trimmed: a leading blank means no number is
// found, and a trailing one would become part of the unit. The outputs are written only on
// success.
bool SplitNumberUnit(std::string_view token, double& number, std::string& unit) {
    size_t n = 0;
    while (n < token.size()) {
        const char c = token[n];
        if ((c >= '0' && c <= '9') || c == '.' || ((c == '+' || c == '-') && n == 0)) ++n;
        else break;
    }
    // An 'e' counts as an exponent only if a digit follows it, with or without a sign. "1e3px"
    // therefore gives 1000 and "px", while "2em" gives 2 and "em".
    if (n < token.size() && (token[n] == 'e' || token[n] == 'E')) {
        size_t q = n + 1;
        if (q < token.size() && (token[q] == '+' || token[q] == '-')) ++q;
        if (q < token.size() && token[q] >= '0' && token[q] <= '9') {
            while (q < token.size() && token[q] >= '0' && token[q] <= '9') ++q;
            n = q;
        }
    }
    // Words such as "auto" stop here, which lets callers try this reader on a token before they
    // know what it is.
    if (n == 0) return false;
    std::optional<double> v = UiDoc::ParseNumberText(token.substr(0, n));
    if (!v) return false;
    number = *v;
    unit = Lower(token.substr(n));
    return true;
}

std::optional<float> ReadPlainNumber(std::string_view token) {
    double v = 0;
    std::string unit;
    if (!SplitNumberUnit(Trim(token), v, unit) || !unit.empty()) return std::nullopt;
    return static_cast<float>(v);
}

// Takes a bare number as pixels and refuses percentages, for places such as shadows where the
// result is a single float.
std::optional<float> ReadPxLength(std::string_view token) {
    double v = 0;
    std::string unit;
    if (!SplitNumberUnit(Trim(token), v, unit) || !(unit.empty() || unit == "px")) return std::nullopt;
    return static_cast<float>(v);
}

// A percentage becomes a fraction, so "50%" and "0.5" both give 0.5.
std::optional<float> ReadScaleFactor(std::string_view token) {
    double v = 0;
    std::string unit;
    if (!SplitNumberUnit(Trim(token), v, unit)) return std::nullopt;
    if (unit.empty()) return static_cast<float>(v);
    if (unit == "%") return static_cast<float>(v / 100.0);
    return std::nullopt;
}

// Normalises to degrees: "0.25turn" and "100grad" both give 90. The result is not wrapped, so
// "450deg" stays 450.
std::optional<float> ReadAngle(std::string_view token) {
    double v = 0;
    std::string unit;
    if (!SplitNumberUnit(Trim(token), v, unit)) return std::nullopt;
    if (unit == "deg") return static_cast<float>(v);
    if (unit == "turn") return static_cast<float>(v * 360.0);
    if (unit == "rad") return static_cast<float>(v * 180.0 / 3.141592653589793);
    if (unit == "grad") return static_cast<float>(v * 0.9);
    // Zero is the one angle accepted without a unit. Any other bare number is refused, which also
    // keeps "5" from passing as an angle.
    if (unit.empty() && v == 0.0) return 0.0f;
    return std::nullopt;
}

// Reads a length as a sum of pixels and percent kept apart, since the size that the percentage
// refers to is not known here. "calc(100% - 10px)" ends as pct 100 and px -10. Products, nested
// calls and other units fail.
std::optional<UiLengthPct> ReadLength(std::string_view token) {
    std::string text = Trim(token);
    std::string name, args;
    if (SplitCall(text, name, args)) {
        if (name != "calc") return std::nullopt;
        text = args;
    }
    // Removing blanks joins each sign to its number, so "100% - 10px" becomes "100%-10px" and the
    // second term can be parsed as "-10px".
    text = StripSpaces(text);
    if (text.empty()) return std::nullopt;
    UiLengthPct out;
    size_t begin = 0;
    while (begin < text.size()) {
        // The search for the end starts one past the beginning so that a term's own leading sign
        // does not end it at once.
        size_t end = begin + 1;
        while (end < text.size()) {
            const char c = text[end];
            // A sign right after 'e' belongs to an exponent, as in "1e-3px", and must not start a
            // new term.
            if ((c == '+' || c == '-') && text[end - 1] != 'e' && text[end - 1] != 'E') break;
            ++end;
        }
        double v = 0;
        std::string unit;
        if (!SplitNumberUnit(std::string_view(text).substr(begin, end - begin), v, unit)) return std::nullopt;
        if (unit == "%") out.pct += static_cast<float>(v);
        else if (unit.empty() || unit == "px") out.px += static_cast<float>(v);
        else return std::nullopt;
        begin = end;
    }
    return out;
}

// The match is exact and case-sensitive once the token is trimmed. An empty result means that the
// word is not in the table, which callers use to try another reading.
std::optional<int> FindKeyword(std::string_view token, const KeywordTable& table) {
    const std::string t = Trim(token);
    for (const auto& [name, value] : table)
        if (t == name) return value;
    return std::nullopt;
}

// Left, top, center, right and bottom become 0, 50 or 100 percent. "center" fits either axis but
// is reported as horizontal, so ReadPosition has to treat it specially. The outputs change only
// when a keyword matches.
bool ReadPositionKeyword(std::string_view token, UiLengthPct& value, bool& vertical) {
    const std::string t = Lower(Trim(token));
    float pct = 0;
    if (t == "left") { pct = 0; vertical = false; }
    else if (t == "right") { pct = 100; vertical = false; }
    else if (t == "center") { pct = 50; vertical = false; }
    else if (t == "top") { pct = 0; vertical = true; }
    else if (t == "bottom") { pct = 100; vertical = true; }
    else return false;
    value = {0.0f, pct};
    return true;
}

std::optional<UiPosition> ReadPosition(const std::vector<std::string>& tokens) {
    if (tokens.empty() || tokens.size() > 2) return std::nullopt;
    UiPosition p;
    if (tokens.size() == 1) {
        UiLengthPct v;
        bool vertical = false;
        // A single vertical keyword sets y and anything else sets x. The other axis keeps the
        // default of UiPosition.
        if (ReadPositionKeyword(tokens[0], v, vertical)) {
            (vertical ? p.y : p.x) = v;
        } else {
            std::optional<UiLengthPct> l = ReadLength(tokens[0]);
            if (!l) return std::nullopt;
            p.x = *l;
        }
        return p;
    }
    UiLengthPct v[2];
    bool keyword[2] = {false, false};
    bool vertical[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        if (ReadPositionKeyword(tokens[i], v[i], vertical[i])) {
            keyword[i] = true;
        } else {
            std::optional<UiLengthPct> l = ReadLength(tokens[i]);
            if (!l) return std::nullopt;
            v[i] = *l;
        }
    }
    // Words may come in either order, so the pair is swapped when the first is vertical or the
    // second is truly horizontal. "top left" and "center left" swap, the latter giving x 0 and y
    // 50. "10px center" must not swap although "center" is reported as horizontal, hence the extra
    // test.
    const bool swap = (keyword[0] && vertical[0]) || (keyword[1] && !vertical[1] && Trim(tokens[1]) != "center");
    p.x = swap ? v[1] : v[0];
    p.y = swap ? v[0] : v[1];
    return p;
}

std::optional<UiPosition> ReadFitPosition(std::string_view value) { return ReadPosition(SplitList(Trim(value), ' ')); }
std::optional<UiPosition> ReadOrigin(std::string_view value) { return ReadPosition(SplitList(Trim(value), ' ')); }

// Gives the same packing as ReadHexDigits, with red in the lowest byte. Hex digits, names and the
// rgb() forms are tried in turn, and an empty result also serves ReadGradient as the sign that a
// token is not a colour.
std::optional<uint32_t> ReadColour(std::string_view token) {
    const std::string t = Trim(token);
    if (t.empty()) return std::nullopt;
    if (t[0] == '#') return ReadHexDigits(std::string_view(t).substr(1));
    const std::string folded = Lower(t);
    // All four bytes are zero, so this is fully transparent black. The optional still holds a
    // value, which sets it apart from a failed read.
    if (folded == "transparent") return 0u;
    for (const NamedColour& n : kColourNames)
        if (folded == n.name) return ReadHexDigits(n.hex);
    std::string name, args;
    if (!SplitCall(t, name, args) || (name != "rgb" && name != "rgba")) return std::nullopt;
    // Turning commas and slashes into blanks lets one split handle both "255, 0, 0, 0.5" and "255
    // 0 0 / 50%".
    for (char& c : args)
        if (c == ',' || c == '/') c = ' ';
    const std::vector<std::string> parts = SplitList(args, ' ');
    if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
    uint32_t bytes[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < parts.size(); ++i) {
        double v = 0;
        std::string unit;
        if (!SplitNumberUnit(Trim(parts[i]), v, unit)) return std::nullopt;
        // Out-of-range values are clamped, not refused. A percentage covers the whole byte range
        // in any channel, a bare number runs to 255 for colour and to 1 for alpha. An alpha of
        // "50%" or "0.5" gives 127.5, which rounds to 128.
        double scaled = 0;
        if (unit == "%") scaled = std::min(std::max(v, 0.0), 100.0) / 100.0 * 255.0;
        else if (!unit.empty()) return std::nullopt;
        else if (i < 3) scaled = std::min(std::max(v, 0.0), 255.0) / 255.0 * 255.0;
        else scaled = std::min(std::max(v, 0.0), 1.0) * 255.0;
        bytes[i] = static_cast<uint32_t>(std::lround(scaled));
    }
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
}

// ---- Gradients ----

bool ReadLinearPrelude(std::string_view prelude, UiPaintLayer& layer) {
    const std::vector<std::string> tokens = SplitList(prelude, ' ');
    // A single token must be an angle. Clearing sides marks the angle as the direction in use.
    if (tokens.size() == 1) {
        std::optional<float> a = ReadAngle(tokens[0]);
        if (!a) return false;
        layer.angle = *a;
        layer.sides = 0;
        return true;
    }
    if (tokens.size() < 2 || tokens.size() > 3 || tokens[0] != "to") return false;
    // One bit per side: left 1, right 2, top 4, bottom 8. "to top right" gives 6.
    uint8_t sides = 0;
    for (size_t i = 1; i < tokens.size(); ++i) {
        uint8_t bit = 0;
        if (tokens[i] == "left") bit = 1;
        else if (tokens[i] == "right") bit = 2;
        else if (tokens[i] == "top") bit = 4;
        else if (tokens[i] == "bottom") bit = 8;
        else return false;
        // A repeated side such as "to left left" is refused here, so two words leave two different
        // bits set.
        if (sides & bit) return false;
        sides |= bit;
    }
    // Two sides must name a corner, one from each axis. "to left right" gives 3, has no vertical
    // bit and fails.
    if (tokens.size() == 3) {
        const bool vertical = (sides & 12) != 0 && (sides & 12) != 12;
        const bool horizontal = (sides & 3) != 0 && (sides & 3) != 3;
        if (!vertical || !horizontal) return false;
    }
    layer.sides = sides;
    return true;
}

namespace {

bool ReadAtPosition(const KeywordSplit& split, UiLengthPct& cx, UiLengthPct& cy) {
    // Without "at" the centre keeps the value the layer already has. With "at" and nothing after
    // it, ReadPosition gets an empty list and the read fails.
    if (!split.seen) return true;
    std::optional<UiPosition> p = ReadPosition(split.after);
    if (!p) return false;
    cx = p->x;
    cy = p->y;
    return true;
}

}  // namespace

// Reads shape, extent and size words in any order before "at". The layer may be partly written
// when this returns false, which does no harm in ReadGradient because it works on a local layer
// and stores it only on success.
bool ReadRadialPrelude(std::string_view prelude, UiPaintLayer& layer) {
    const KeywordSplit split = SplitAtKeyword(SplitList(prelude, ' '), "at");
    if (!ReadAtPosition(split, layer.cx, layer.cy)) return false;
    bool shapeGiven = false;
    std::vector<UiLengthPct> sizes;
    for (const std::string& raw : split.before) {
        const std::string t = Lower(raw);
        if (t == "circle" || t == "ellipse") {
            // At most one shape word is allowed, even if the same one is repeated.
            if (shapeGiven) return false;
            shapeGiven = true;
            layer.shape = t == "circle" ? 1 : 0;
        } else if (t == "farthest-corner") layer.extent = 0;
        else if (t == "closest-side") layer.extent = 1;
        else if (t == "closest-corner") layer.extent = 2;
        else if (t == "farthest-side") layer.extent = 3;
        else {
            std::optional<UiLengthPct> l = ReadLength(t);
            if (!l) return false;
            sizes.push_back(*l);
        }
    }
    if (sizes.empty()) return true;
    if (sizes.size() > 2) return false;
    // The number of sizes decides the shape: one radius means a circle (1), two mean an ellipse
    // (0). An explicit word has to agree, so "circle 10px 20px" and "ellipse 10px" fail, while
    // "10px" alone is a circle.
    const uint8_t implied = sizes.size() == 1 ? 1 : 0;
    if (shapeGiven && layer.shape != implied) return false;
    layer.shape = implied;
    // Extent 4 means explicit radii and replaces any extent keyword read before.
    layer.extent = 4;
    // With one size, front and back are the same element, so both radii become equal.
    layer.rx = sizes.front();
    layer.ry = sizes.back();
    return true;
}

// The part before "at" is either empty or exactly "from" and an angle, as in "from 45deg at 50%
// 50%".
bool ReadConicPrelude(std::string_view prelude, UiPaintLayer& layer) {
    const KeywordSplit split = SplitAtKeyword(SplitList(prelude, ' '), "at");
    if (!ReadAtPosition(split, layer.cx, layer.cy)) return false;
    if (split.before.empty()) return true;
    if (split.before.size() != 2 || split.before[0] != "from") return false;
    std::optional<float> a = ReadAngle(split.before[1]);
    if (!a) return false;
    layer.from = *a;
    return true;
}

std::optional<UiLengthPct> ReadStopPosition(std::string_view token, bool conic) {
    if (!conic) return ReadLength(token);
    // Conic stops are stored as a percentage of a full turn, and the factor is 100 / 360: 90deg
    // becomes 25 percent.
    if (std::optional<float> a = ReadAngle(token)) return UiLengthPct{0.0f, *a * 0.2777778f};
    std::optional<UiLengthPct> l = ReadLength(token);
    // Pixels have no meaning along a turn, so a length with a pixel part is refused for conic
    // gradients.
    if (!l || l->px != 0.0f) return std::nullopt;
    return l;
}

namespace {

bool ReadColourStops(const std::vector<std::string>& pieces, size_t first, bool conic, UiPaintData& paint,
                     UiPaintLayer& layer, std::string& message) {
    // Stops of all layers sit one after another in paint.stops. The layer remembers where its own
    // begin and, at the end, how many there are, so entries must not be inserted or removed in the
    // middle later.
    layer.first_stop = static_cast<uint32_t>(paint.stops.size());
    size_t colourPieces = 0;
    // Starting as true makes a hint before the first colour fail in the same way as two hints in a
    // row.
    bool afterHint = true;
    for (size_t i = first; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const std::vector<std::string> tokens = SplitList(piece, ' ');
        if (tokens.empty() || tokens.size() > 3) {
            message = "a colour stop is '<colour> [<position> [<position>]]': '" + piece + "'";
            return false;
        }
        std::optional<uint32_t> colour = ReadColour(tokens[0]);
        // A lone token that is not a colour can still be a hint, a bare position between two
        // colour stops. It is stored as kind 3 with an unused colour of 0.
        if (tokens.size() == 1 && !colour) {
            std::optional<UiLengthPct> pos = ReadStopPosition(tokens[0], conic);
            if (afterHint || !pos) {
                message = "'" + piece + "' is neither a colour stop nor a hint between two";
                return false;
            }
            paint.stops.push_back({0u, 3, *pos});
            afterHint = true;
            continue;
        }
        if (!colour) {
            message = "'" + tokens[0] + "' is not a colour";
            return false;
        }
        if (tokens.size() == 1) {
            // Kind 0 marks a colour without a position, and kind 2 below marks one with a
            // position.
            paint.stops.push_back({*colour, 0, {}});
        } else {
            // A stop with two positions is stored as two entries of the same colour, so "red 10%
            // 30%" gives red at 10 and red at 30, a solid band.
            for (size_t k = 1; k < tokens.size(); ++k) {
                std::optional<UiLengthPct> pos = ReadStopPosition(tokens[k], conic);
                if (!pos) {
                    message = "'" + tokens[k] + "' is not a stop position";
                    return false;
                }
                paint.stops.push_back({*colour, 2, *pos});
            }
        }
        // Counts written colour stops and not stored entries, so "red 0% 50%" alone does not pass
        // as two colours.
        ++colourPieces;
        afterHint = false;
    }
    layer.stop_count = static_cast<uint32_t>(paint.stops.size() - layer.first_stop);
    // The hint test looks at the last entry of the shared array. The count check before it makes
    // sure that this entry belongs to the current layer.
    if (colourPieces < 2 || (layer.stop_count > 0 && paint.stops.back().kind == 3)) {
        message = "a gradient needs two colour stops and cannot end on a hint";
        return false;
    }
    return true;
}

}  // namespace

// Appends one layer and its stops to paint. On failure no layer is added, but stops read so far
// can remain, and ReadBackgroundLayers clears them.
bool ReadGradient(std::string_view pieceIn, UiPaintData& paint, std::string& message) {
    const std::string piece = Trim(pieceIn);
    std::string name, args;
    if (!SplitCall(piece, name, args)) {
        message = "'" + piece + "' is not a gradient function";
        return false;
    }
    UiPaintLayer layer;
    static constexpr std::string_view kRepeating = "repeating-";
    // The prefix is cut off so that the three kinds are compared once for both the plain and the
    // repeating form. Later messages therefore show the name without it.
    if (name.compare(0, kRepeating.size(), kRepeating) == 0) {
        layer.repeating = 1;
        name.erase(0, kRepeating.size());
    }
    if (name == "linear-gradient") layer.kind = 0;
    else if (name == "radial-gradient") layer.kind = 1;
    else if (name == "conic-gradient") layer.kind = 2;
    else {
        message = "'" + name + "' is not linear-, radial- or conic-gradient()";
        return false;
    }
    // A comma split yields at least one piece, which makes the access to pieces[0] valid even for
    // empty arguments.
    const std::vector<std::string> pieces = SplitList(args, ',');
    size_t first = 0;
    const std::vector<std::string> firstTokens = SplitList(pieces[0], ' ');
    // The first piece is a prelude exactly when its first token is not a colour. In "to right,
    // red, blue" the word "to" fails as a colour, so the stops start at piece 1. In "red, blue"
    // they start at piece 0.
    if (!firstTokens.empty() && !ReadColour(firstTokens[0])) {
        bool ok = layer.kind == 0   ? ReadLinearPrelude(pieces[0], layer)
                  : layer.kind == 1 ? ReadRadialPrelude(pieces[0], layer)
                                    : ReadConicPrelude(pieces[0], layer);
        if (!ok) {
            message = "'" + pieces[0] + "' is not a valid " + name + "() prelude";
            return false;
        }
        first = 1;
    }
    if (!ReadColourStops(pieces, first, layer.kind == 2, paint, layer, message)) return false;
    paint.layers.push_back(layer);
    return true;
}

// ---- Background layers ----

bool ReadBackgroundLayers(std::string_view value, UiPaintData& paint, std::string& message) {
    // Old layers go away together with any size, position, repeat or box set on them, so the Apply
    // functions have to run after this one.
    paint.layers.clear();
    paint.stops.clear();
    const std::string v = Trim(value);
    if (Lower(v) == "none") return true;
    // Commas inside a gradient's brackets do not split, so each piece is one whole gradient and
    // the layers keep the order of the text.
    for (const std::string& piece : SplitList(v, ',')) {
        if (!ReadGradient(piece, paint, message)) {
            // One bad gradient drops the whole list. Clearing both arrays together keeps the
            // layers' stop ranges consistent with paint.stops.
            paint.layers.clear();
            paint.stops.clear();
            return false;
        }
    }
    return true;
}

bool ReadBgSize(std::string_view item, UiPaintLayer& layer) {
    const std::vector<std::string> tokens = SplitList(item, ' ');
    if (tokens.empty() || tokens.size() > 2) return false;
    // The target may carry an earlier size, so everything is reset before reading. Mode 0 uses the
    // two dimensions, 1 is cover and 2 is contain.
    layer.size_mode = 0;
    layer.width_auto = 1;
    layer.height_auto = 1;
    layer.width = {};
    layer.height = {};
    if (tokens.size() == 1 && tokens[0] == "cover") { layer.size_mode = 1; return true; }
    if (tokens.size() == 1 && tokens[0] == "contain") { layer.size_mode = 2; return true; }
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The auto flags already start at 1 and a length clears the flag of its own axis. "100px"
        // alone therefore fixes the width and leaves the height automatic.
        if (tokens[i] == "auto") continue;
        std::optional<UiLengthPct> l = ReadLength(tokens[i]);
        if (!l) return false;
        (i == 0 ? layer.width : layer.height) = *l;
        (i == 0 ? layer.width_auto : layer.height_auto) = 0;
    }
    return true;
}

bool ReadBgRepeat(std::string_view item, UiPaintLayer& layer) {
    const std::vector<std::string> tokens = SplitList(item, ' ');
    if (tokens.size() == 1) {
        // 0 and 1 are the codes for repeat and no-repeat from RepeatTable, so repeat-x repeats
        // across and not down.
        if (tokens[0] == "repeat-x") { layer.repeat_x = 0; layer.repeat_y = 1; return true; }
        if (tokens[0] == "repeat-y") { layer.repeat_x = 1; layer.repeat_y = 0; return true; }
        std::optional<int> k = FindKeyword(tokens[0], RepeatTable());
        if (!k) return false;
        layer.repeat_x = layer.repeat_y = static_cast<uint8_t>(*k);
        return true;
    }
    if (tokens.size() == 2) {
        std::optional<int> x = FindKeyword(tokens[0], RepeatTable());
        std::optional<int> y = FindKeyword(tokens[1], RepeatTable());
        if (!x || !y) return false;
        layer.repeat_x = static_cast<uint8_t>(*x);
        layer.repeat_y = static_cast<uint8_t>(*y);
        return true;
    }
    return false;
}

namespace {

// Shared by the four Apply functions. Each item is first read into a scratch layer, so a bad item
// returns false before a real layer is touched. Items are checked even if there are fewer layers
// than items, or none at all.
template <typename ReadItem>
bool ApplyTileList(std::string_view key, std::string_view value, UiPaintData& paint, std::string& message,
                   ReadItem read) {
    const std::vector<std::string> pieces = SplitList(value, ',');
    for (const std::string& piece : pieces) {
        UiPaintLayer scratch;
        if (!read(piece, scratch)) {
            message = std::string(key) + "= cannot read '" + piece + "'";
            return false;
        }
    }
    // A short list is repeated over the layers: with three layers, "a, b" gives a, b, a. Surplus
    // items are ignored. The result of read is not tested again because the same pieces passed
    // above, so a reader must depend on nothing but its piece.
    for (size_t i = 0; i < paint.layers.size(); ++i) read(pieces[i % pieces.size()], paint.layers[i]);
    return true;
}

}  // namespace

bool ApplyBgSize(std::string_view value, UiPaintData& paint, std::string& message) {
    return ApplyTileList("bgsize", value, paint, message, [](std::string_view p, UiPaintLayer& l) { return ReadBgSize(p, l); });
}

bool ApplyBgPos(std::string_view value, UiPaintData& paint, std::string& message) {
    return ApplyTileList("bgpos", value, paint, message, [](std::string_view p, UiPaintLayer& l) {
        // The layer is written only after both axes have been read, so x and y change together.
        std::optional<UiPosition> pos = ReadPosition(SplitList(p, ' '));
        if (!pos) return false;
        l.pos_x = pos->x;
        l.pos_y = pos->y;
        return true;
    });
}

bool ApplyBgRepeat(std::string_view value, UiPaintData& paint, std::string& message) {
    return ApplyTileList("bgrepeat", value, paint, message, [](std::string_view p, UiPaintLayer& l) { return ReadBgRepeat(p, l); });
}

// A flag of 0 selects the origin box and any other value the clip box. The flag also picks the key
// shown in the message.
bool ApplyBgBox(std::string_view value, int flag, UiPaintData& paint, std::string& message) {
    return ApplyTileList(flag == 0 ? "bgorigin" : "bgclip", value, paint, message, [flag](std::string_view p, UiPaintLayer& l) {
        std::optional<int> k = FindKeyword(p, BoxTable());
        if (!k) return false;
        (flag == 0 ? l.origin : l.clip) = static_cast<uint8_t>(*k);
        return true;
    });
}

// ---- Shadows ----

namespace {

// Collects the parts of one shadow before their meaning is fixed. The lengths are positional: x,
// y, blur, spread. An absent colour is later replaced by opaque black.
struct ShadowItem {
    bool inset = false;
    std::optional<uint32_t> colour;
    std::vector<float> lengths;
};

// The inset word and the colour may stand anywhere among the lengths, and only the lengths depend
// on their order. maxLengths is 4 for box shadows and 3 for text shadows, which is how a spread is
// refused for text.
bool ReadShadowTokens(const std::vector<std::string>& tokens, size_t maxLengths, ShadowItem& out) {
    for (const std::string& t : tokens) {
        if (EqualsFolded(t, "inset")) {
            if (out.inset) return false;
            out.inset = true;
        } else if (std::optional<float> l = ReadPxLength(t)) {
            if (out.lengths.size() >= maxLengths) return false;
            out.lengths.push_back(*l);
        } else if (std::optional<uint32_t> c = out.colour ? std::nullopt : ReadColour(t)) {
            // Reached for the first colour alone. Once one is set the condition above gives an
            // empty optional, so a second colour ends in the failure branch.
            out.colour = c;
        } else {
            return false;
        }
    }
    // Both offsets are required, while blur and spread are optional. Callers index lengths[0] and
    // lengths[1] on the strength of this check.
    return out.lengths.size() >= 2;
}

}  // namespace

bool ReadShadows(std::string_view value, UiPaintData& paint, std::string& message) {
    // The list is replaced, not extended, and it is cleared again on failure, so a false return
    // leaves no shadows behind.
    paint.shadows.clear();
    const std::string v = Trim(value);
    if (Lower(v) == "none") return true;
    for (const std::string& item : SplitList(v, ',')) {
        ShadowItem s;
        if (!ReadShadowTokens(SplitList(item, ' '), 4, s)) {
            message = "shadow= is '[inset] <x> <y> [<blur> [<spread>]] [<colour>]': '" + item + "'";
            paint.shadows.clear();
            return false;
        }
        UiBoxShadow r;
        r.x = s.lengths[0];
        r.y = s.lengths[1];
        r.blur = s.lengths.size() > 2 ? s.lengths[2] : 0.0f;
        r.spread = s.lengths.size() > 3 ? s.lengths[3] : 0.0f;
        // Only the blur has a lower limit. A negative spread is accepted.
        if (r.blur < 0.0f) {
            message = "a shadow blur cannot be negative: '" + item + "'";
            paint.shadows.clear();
            return false;
        }
        // Alpha is in the top byte, so this default is opaque black.
        r.colour = s.colour.value_or(0xFF000000u);
        r.inset = s.inset ? 1 : 0;
        paint.shadows.push_back(r);
    }
    return true;
}

bool ReadTextShadows(std::string_view value, UiPaintData& paint, std::string& message) {
    paint.text_shadows.clear();
    const std::string v = Trim(value);
    if (Lower(v) == "none") return true;
    for (const std::string& item : SplitList(v, ',')) {
        ShadowItem s;
        // Text shadows have no inset and no spread. These cases and a negative blur share one
        // message that shows the accepted form.
        const bool ok = ReadShadowTokens(SplitList(item, ' '), 3, s) && !s.inset &&
                        !(s.lengths.size() > 2 && s.lengths[2] < 0.0f);
        if (!ok) {
            message = "tshadow= is '<x> <y> [<blur>] [<colour>]': '" + item + "'";
            paint.text_shadows.clear();
            return false;
        }
        UiTextShadow r;
        r.x = s.lengths[0];
        r.y = s.lengths[1];
        r.blur = s.lengths.size() > 2 ? s.lengths[2] : 0.0f;
        r.colour = s.colour.value_or(0xFF000000u);
        paint.text_shadows.push_back(r);
    }
    return true;
}

// ---- Clip shapes ----

std::optional<int> ReadFillRule(std::string_view token) {
    // 0 and 1 are stored directly as a clip shape's fill_rule, for polygons and for paths.
    if (token == "nonzero") return 0;
    if (token == "evenodd") return 1;
    return std::nullopt;
}

namespace {

// Appends one to four lengths. The upper and lower limits matter to the switches on the size
// further on, whose default branch reads four elements.
bool ReadLengths(const std::vector<std::string>& tokens, std::vector<UiLengthPct>& out) {
    if (tokens.empty() || tokens.size() > 4) return false;
    for (const std::string& t : tokens) {
        std::optional<UiLengthPct> l = ReadLength(t);
        if (!l) return false;
        out.push_back(*l);
    }
    return true;
}

// CSS corner expansion: top-left, top-right, bottom-right, bottom-left.
void ExpandCorners(const std::vector<UiLengthPct>& v, UiLengthPct out[4]) {
    switch (v.size()) {
        case 1: out[0] = out[1] = out[2] = out[3] = v[0]; break;
        case 2: out[0] = out[2] = v[0]; out[1] = out[3] = v[1]; break;
        case 3: out[0] = v[0]; out[1] = out[3] = v[1]; out[2] = v[2]; break;
        // Reached with four values, as ReadLengths has refused an empty list and anything longer.
        default: out[0] = v[0]; out[1] = v[1]; out[2] = v[2]; out[3] = v[3]; break;
    }
}

// Reads "<edges> [round <radii> [/ <radii>]]". Missing edges are filled in as in CSS: with two
// values the first is top and bottom, the second right and left.
bool ReadInsetShape(std::string_view args, UiClipShape& clip) {
    const KeywordSplit split = SplitAtKeyword(SplitList(args, ' '), "round");
    std::vector<UiLengthPct> edges;
    if (!ReadLengths(split.before, edges)) return false;
    // top, right, bottom, left
    switch (edges.size()) {
        case 1: clip.inset[0] = clip.inset[1] = clip.inset[2] = clip.inset[3] = edges[0]; break;
        case 2: clip.inset[0] = clip.inset[2] = edges[0]; clip.inset[1] = clip.inset[3] = edges[1]; break;
        case 3: clip.inset[0] = edges[0]; clip.inset[1] = clip.inset[3] = edges[1]; clip.inset[2] = edges[2]; break;
        default: for (int i = 0; i < 4; ++i) clip.inset[i] = edges[static_cast<size_t>(i)]; break;
    }
    if (!split.seen) return true;
    std::vector<std::string> hTokens, vTokens;
    bool slash = false;
    for (const std::string& t : split.after) {
        // The slash has to be a token of its own, with blanks around it. A second slash is kept as
        // a token and then fails as a length.
        if (!slash && t == "/") { slash = true; continue; }
        (slash ? vTokens : hTokens).push_back(t);
    }
    std::vector<UiLengthPct> h, v;
    // An empty list fails here, so "round" must be followed by at least one radius.
    if (!ReadLengths(hTokens, h)) return false;
    if (slash && !ReadLengths(vTokens, v)) return false;
    ExpandCorners(h, clip.radius_x);
    // Without a slash the horizontal radii serve for both directions. "10px / 5px" gives corners
    // 10 wide and 5 high.
    ExpandCorners(slash ? v : h, clip.radius_y);
    return true;
}

bool ReadCircleEllipse(std::string_view args, bool ellipse, UiClipShape& clip) {
    const KeywordSplit split = SplitAtKeyword(SplitList(args, ' '), "at");
    if (split.seen) {
        if (split.after.empty() || split.after.size() > 2) return false;
        std::optional<UiPosition> p = ReadPosition(split.after);
        if (!p) return false;
        clip.cx = p->x;
        clip.cy = p->y;
    }
    if (split.before.empty()) return true;
    // Radii can be left out completely, but if given there must be one for a circle and two for an
    // ellipse.
    if (split.before.size() != (ellipse ? 2u : 1u)) return false;
    for (size_t i = 0; i < split.before.size(); ++i) {
        const std::string& t = split.before[i];
        // The kinds use the same codes as the extent of a radial gradient: 1 closest-side, 3
        // farthest-side, 4 an explicit length. A circle fills only the rx pair.
        uint8_t& kind = i == 0 ? clip.rx_kind : clip.ry_kind;
        UiLengthPct& r = i == 0 ? clip.rx : clip.ry;
        if (t == "closest-side") kind = 1;
        else if (t == "farthest-side") kind = 3;
        else if (std::optional<UiLengthPct> l = ReadLength(t)) { kind = 4; r = *l; }
        else return false;
    }
    return true;
}

bool ReadPolygon(std::string_view args, UiClipShape& clip) {
    const std::vector<std::string> pieces = SplitList(args, ',');
    size_t i = 0;
    if (!pieces.empty()) {
        // The fill rule is optional. If the first piece is not one, reading starts at piece 0 and
        // treats it as a point.
        if (std::optional<int> r = ReadFillRule(pieces[0])) {
            clip.fill_rule = static_cast<uint8_t>(*r);
            i = 1;
        }
    }
    for (; i < pieces.size(); ++i) {
        const std::vector<std::string> xy = SplitList(pieces[i], ' ');
        if (xy.size() != 2) return false;
        std::optional<UiLengthPct> x = ReadLength(xy[0]), y = ReadLength(xy[1]);
        if (!x || !y) return false;
        // Points are stored flat as x, y, x, y, so the array length is twice the number of points.
        clip.points.push_back(*x);
        clip.points.push_back(*y);
    }
    // Six lengths are three points, the least that encloses an area.
    return clip.points.size() >= 6;
}

// Takes path data with an optional fill rule before it, as in "evenodd, 'M0,0 L10,0 L10,10'". The
// quotes protect the commas in the data from the split. Some failures leave message empty, and
// ReadClip then supplies a general one.
bool ReadClipPath(std::string_view args, UiClipShape& clip, std::string& message) {
    const std::vector<std::string> pieces = SplitList(args, ',');
    if (pieces.empty() || pieces.size() > 2) return false;
    if (pieces.size() == 2) {
        std::optional<int> r = ReadFillRule(pieces[0]);
        if (!r) return false;
        clip.fill_rule = static_cast<uint8_t>(*r);
    }
    auto store = std::make_shared<UiVectorData>();
    VectorPathBuilder builder(*store);
    builder.BeginPath(VectorPathStyle{});
    std::string pathMessage;
    const bool parsed = PathData::Parse(Unquote(pieces.back()), builder, pathMessage);
    std::string endMessage;
    // EndPath runs even after a failed parse, so the BeginPath above has its counterpart. The
    // parse message is preferred, since it concerns the text itself.
    const bool ended = builder.EndPath(endMessage);
    if (!parsed) { message = pathMessage; return false; }
    if (!ended) { message = endMessage; return false; }
    // Ownership passes to the clip only after both steps succeed. Moving the pointer does not move
    // the data that the builder refers to.
    clip.path = std::move(store);
    return true;
}

}  // namespace

// Accepts one shape, at most one box keyword before or after it, and "own" somewhere after the
// shape. The clip is reset first, so "none" yields a default shape. A false return can leave it
// partly filled.
bool ReadClip(std::string_view value, UiClipShape& clip, std::string& message) {
    clip = UiClipShape{};
    const std::string v = Trim(value);
    if (Lower(v) == "none") return true;
    const std::vector<std::string> tokens = SplitList(v, ' ');
    if (tokens.empty()) { message = "clip= names no shape"; return false; }
    bool boxTaken = false, shapeRead = false;
    for (const std::string& token : tokens) {
        if (!boxTaken) {
            if (std::optional<int> b = FindKeyword(token, BoxTable())) {
                clip.box = static_cast<uint8_t>(*b);
                boxTaken = true;
                continue;
            }
        }
        // "own" counts once and only after a shape. Earlier or repeated, it falls through to the
        // error below.
        if (shapeRead && !clip.own && token == "own") {
            clip.own = 1;
            continue;
        }
        bool ok = false;
        std::string name, args;
        // An older text in message would otherwise hide the general error, which is set only when
        // message is empty.
        message.clear();
        // A second shape does not enter this branch, so ok stays false and the token is reported.
        if (!shapeRead && SplitCall(token, name, args)) {
            if (name == "inset") { clip.kind = 1; ok = ReadInsetShape(args, clip); }
            else if (name == "circle") { clip.kind = 2; ok = ReadCircleEllipse(args, false, clip); }
            else if (name == "ellipse") { clip.kind = 3; ok = ReadCircleEllipse(args, true, clip); }
            else if (name == "polygon") { clip.kind = 4; ok = ReadPolygon(args, clip); }
            else if (name == "path") { clip.kind = 5; ok = ReadClipPath(args, clip, message); }
            else if (name == "url") {
                clip.kind = 6;
                std::string ref = Unquote(args);
                // The leading '#' is optional: "url(#mask)" and "url(mask)" both store "mask". A
                // reference that is empty afterwards is refused.
                if (!ref.empty() && ref[0] == '#') ref.erase(0, 1);
                ok = !ref.empty();
                if (ok) clip.ref = std::move(ref);
            }
        }
        if (!ok) {
            if (message.empty()) message = "clip= cannot read '" + token + "'";
            return false;
        }
        shapeRead = true;
    }
    // A box keyword alone, such as "border-box", gets this far without a shape and is an error.
    if (!shapeRead) { message = "clip= names no shape"; return false; }
    return true;
}

// ---- Transforms ----

std::optional<UiTransform2D> ReadTransformFunction(std::string_view name, const std::vector<std::string>& args) {
    // Each function sets only the fields it affects, which relies on a default UiTransform2D being
    // the identity. When a later argument fails, the half-filled value is dropped.
    UiTransform2D t;
    const size_t n = args.size();
    // Requires the exact number of arguments, each a number without a unit, and writes them in the
    // order of the pointers.
    auto plain = [&](size_t count, float* const* dst) {
        if (n != count) return false;
        for (size_t i = 0; i < count; ++i) {
            std::optional<float> v = ReadPlainNumber(args[i]);
            if (!v) return false;
            *dst[i] = *v;
        }
        return true;
    };
    if (name == "matrix") {
        float* dst[] = {&t.a, &t.b, &t.c, &t.d, &t.e, &t.f};
        if (!plain(6, dst)) return std::nullopt;
        return t;
    }
    // Sets the box-dependent offsets directly, in the units that a percentage translation uses:
    // "boxshift(-50, 0, 0, -50)" equals "translate(-50%, -50%)".
    if (name == "boxshift") {
        float* dst[] = {&t.ew, &t.fw, &t.eh, &t.fh};
        if (!plain(4, dst)) return std::nullopt;
        return t;
    }
    if (name == "translate" || name == "translatex" || name == "translatey") {
        const bool pair = name == "translate";
        if (pair ? (n < 1 || n > 2) : n != 1) return std::nullopt;
        std::optional<UiLengthPct> first = ReadLength(args[0]);
        if (!first) return std::nullopt;
        if (name == "translatey") {
            // Pixels and percent stay apart. A vertical percentage goes to fh and a horizontal one
            // to ew, so each depends on its own dimension of the box.
            t.f = first->px;
            t.fh = first->pct;
            return t;
        }
        t.e = first->px;
        t.ew = first->pct;
        // With one argument the vertical offset stays at its default, so "translate(10px)" moves
        // along x alone.
        if (n == 2) {
            std::optional<UiLengthPct> second = ReadLength(args[1]);
            if (!second) return std::nullopt;
            t.f = second->px;
            t.fh = second->pct;
        }
        return t;
    }
    if (name == "scale" || name == "scalex" || name == "scaley") {
        const bool pair = name == "scale";
        if (pair ? (n < 1 || n > 2) : n != 1) return std::nullopt;
        std::optional<float> s0 = ReadScaleFactor(args[0]);
        if (!s0) return std::nullopt;
        if (name == "scalex") { t.a = *s0; return t; }
        if (name == "scaley") { t.d = *s0; return t; }
        // One factor scales both axes. A second replaces the vertical one, so "scale(2, 50%)"
        // gives 2 and 0.5.
        t.a = *s0;
        t.d = *s0;
        if (n == 2) {
            std::optional<float> s1 = ReadScaleFactor(args[1]);
            if (!s1) return std::nullopt;
            t.d = *s1;
        }
        return t;
    }
    if (name == "rotate") {
        if (n != 1) return std::nullopt;
        std::optional<float> a = ReadAngle(args[0]);
        if (!a) return std::nullopt;
        // Quarter turns take their sine and cosine from a table, because the cosine of a rounded
        // pi / 2 is a tiny number and not 0, which would leave a slight skew in the matrix.
        const double q = static_cast<double>(*a) / 90.0;
        double s = 0, c = 1;
        // The size limit keeps the cast to long long in range. Larger angles take the general
        // branch.
        if (q == std::floor(q) && std::fabs(q) < 1e9) {
            // The remainder of a negative number is negative in C++, so 4 is added before the
            // second remainder. For -90deg, q is -1 and k becomes 3, which gives sine -1 and
            // cosine 0.
            const long long k = ((static_cast<long long>(q) % 4) + 4) % 4;
            static constexpr double kSin[4] = {0, 1, 0, -1};
            static constexpr double kCos[4] = {1, 0, -1, 0};
            s = kSin[k];
            c = kCos[k];
        } else {
            const double r = static_cast<double>(*a) * 3.141592653589793 / 180.0;
            s = std::sin(r);
            c = std::cos(r);
        }
        t.a = static_cast<float>(c);
        t.b = static_cast<float>(s);
        t.c = static_cast<float>(-s);
        t.d = static_cast<float>(c);
        return t;
    }
    auto tangent = [](float deg) { return static_cast<float>(std::tan(static_cast<double>(deg) * 3.141592653589793 / 180.0)); };
    if (name == "skew") {
        if (n < 1 || n > 2) return std::nullopt;
        std::optional<float> x = ReadAngle(args[0]);
        if (!x) return std::nullopt;
        // The first angle shears x along y through c, and the second shears y along x through b.
        // With one angle b keeps its default.
        t.c = tangent(*x);
        if (n == 2) {
            std::optional<float> y = ReadAngle(args[1]);
            if (!y) return std::nullopt;
            t.b = tangent(*y);
        }
        return t;
    }
    if (name == "skewx" || name == "skewy") {
        if (n != 1) return std::nullopt;
        std::optional<float> x = ReadAngle(args[0]);
        if (!x) return std::nullopt;
        (name == "skewx" ? t.c : t.b) = tangent(*x);
        return t;
    }
    return std::nullopt;
}

bool ReadTransform(std::string_view value, UiTransform2D& transform, std::string& message) {
    transform = UiTransform2D{};
    const std::string v = Trim(value);
    if (Lower(v) == "none") return true;
    // Functions must be separated by blanks, while blanks inside brackets do not split. An empty
    // value gives no tokens and so leaves the default transform with a true result.
    for (const std::string& token : SplitList(v, ' ')) {
        std::string name, args;
        std::optional<UiTransform2D> fn;
        if (SplitCall(token, name, args)) fn = ReadTransformFunction(name, SplitArgs(args));
        // Covers both a token that is not a call and a function that refused its arguments. The
        // transform then still holds the functions composed before it.
        if (!fn) {
            message = "transform= cannot read '" + token + "'";
            return false;
        }
        // Each new function goes on the right, so the last one written acts on a point first, as
        // in CSS. "translate(10px) scale(2)" takes x = 1 to 12, and the opposite order takes it to
        // 22.
        transform = UiTransform2D::Compose(transform, *fn);
    }
    return true;
}

}  // namespace UiStyleParser
}  // namespace Oskeldar::Quorvane::Ui
