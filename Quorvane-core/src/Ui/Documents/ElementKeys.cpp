// Element lines: the 155-key table, the order of work of one line, and the decoders of
// the placement, appearance, box model, container and scroll keys.
#include <array>
#include <cmath>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Documents/StyleValues.h"
#include "Ui/Documents/ValueReaders.h"
#include "Ui/Media/Images/ImageFit.h"

namespace Oskeldar::Quorvane::Ui {

const UiAnchorPreset UiAnchorPreset::kTable[16] = {
    {"top-left", 0, 0},       {"top-center", 1, 0},     {"top-right", 2, 0},       {"stretch-h-top", 3, 0},
    {"middle-left", 0, 1},    {"center", 1, 1},         {"middle-right", 2, 1},    {"stretch-h", 3, 1},
    {"bottom-left", 0, 2},    {"bottom-center", 1, 2},  {"bottom-right", 2, 2},    {"stretch-h-bottom", 3, 2},
    {"stretch-v-left", 0, 3}, {"stretch-v", 1, 3},      {"stretch-v-right", 2, 3}, {"stretch", 3, 3},
};

namespace {

void AxisRect(uint8_t code, float& lo, float& hi, float& pivot) {
    switch (code) {
        case 0: lo = 0.0f; hi = 0.0f; pivot = 0.0f; break;
        case 1: lo = 0.5f; hi = 0.5f; pivot = 0.5f; break;
        case 2: lo = 1.0f; hi = 1.0f; pivot = 1.0f; break;
        default: lo = 0.0f; hi = 1.0f; pivot = 0.5f; break;
    }
}

}  // namespace

void UiAnchorPreset::Rect(const UiAnchorPreset& p, float anchorMin[2], float anchorMax[2], float pivot[2]) {
    AxisRect(p.horizontal, anchorMin[0], anchorMax[0], pivot[0]);
    AxisRect(p.vertical, anchorMin[1], anchorMax[1], pivot[1]);
}

int32_t UiAnchorPreset::Find(const float anchorMin[2], const float anchorMax[2]) {
    for (int32_t i = 0; i < 16; ++i) {
        float lo[2], hi[2], pv[2];
        Rect(kTable[i], lo, hi, pv);
        if (std::fabs(lo[0] - anchorMin[0]) <= 0.0001f && std::fabs(lo[1] - anchorMin[1]) <= 0.0001f &&
            std::fabs(hi[0] - anchorMax[0]) <= 0.0001f && std::fabs(hi[1] - anchorMax[1]) <= 0.0001f)
            return i;
    }
    return -1;
}

void UiDocBox::Init() {
    box_flags = 0;
    box_pct = 0;
    for (int i = 0; i < 24; ++i) len[i] = UiBoxLen::kAuto;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 19, 20}) len[i] = 0;
    for (int i = 0; i < 4; ++i) {
        border_w[i] = 0;
        border_c[i] = 0xFF000000u;
    }
    shrink = 256;
    order = 0;
    aself = jself = 0;
    grid_col[0] = grid_col[1] = grid_row[0] = grid_row[1] = 0;
    aspect = 0.0f;
    contain = 0;
    columns = 0;
}

bool UiDocBox::Equals(const UiDocBox& o) const {
    if (box_flags != o.box_flags || box_pct != o.box_pct) return false;
    for (int i = 0; i < 24; ++i)
        if (len[i] != o.len[i]) return false;
    for (int i = 0; i < 4; ++i)
        if (border_w[i] != o.border_w[i] || border_c[i] != o.border_c[i]) return false;
    return shrink == o.shrink && order == o.order && aself == o.aself && jself == o.jself &&
           grid_col[0] == o.grid_col[0] && grid_col[1] == o.grid_col[1] && grid_row[0] == o.grid_row[0] &&
           grid_row[1] == o.grid_row[1] && aspect == o.aspect && contain == o.contain && columns == o.columns;
}

void UiDocContainer::Init() {
    layout = 0;
    for (uint8_t& p : pad) p = 0;
    gap_px[0] = gap_px[1] = 0;
    main = cross = 0;
    cols = 1;
    cellw = cellh = 0;
    flex_bits = 0;
    jcontent = aitems = acontent = jitems = 0;
    tracks = UiGridTrackSet{};
}

namespace UiDoc {

namespace {

constexpr std::array<std::string_view, 164> kElementNames = {
    "src", "fit", "fitpos", "viewbox", "vfit", "q", "stage", "autoplay", "loop", "preset", "anchors", "pivot", "x",
    "y", "w", "h", "minw", "maxw", "minh", "maxh", "vel", "rot", "z", "grow", "sprite", "tint", "flags", "slice",
    "corner", "shortcut", "hidden", "interactive", "script", "text", "wrap", "font", "size", "align", "valign",
    "tracking", "leading", "weight", "synth", "family", "italic", "lineheight", "ws", "tcase", "wbreak", "owrap", "lbreak",
    "wspacing", "indent", "clamp", "lang", "smooth", "tdir", "inline", "imargin", "iedge", "bedge", "bmargin", "ivalign",
    "ibaseline", "iws", "ilineheight", "ioffset", "itcase", "iface", "viewport", "cam", "rate", "layout", "gap", "gapx", "gapy", "pad",
    "main", "cross", "cols", "cellw", "cellh", "scroll", "scrollbar", "scrolldrag", "scrollx", "scrolly", "dir",
    "fwrap", "flow", "tlayout", "collapse", "jcontent", "aitems", "acontent", "jitems", "tcols", "trows", "autocols",
    "autorows", "ml", "mt", "mr", "mb", "pl", "pt", "pr", "pb", "bw", "bl", "bt", "br", "bb", "bc", "blc", "btc",
    "brc", "bbc", "sizing", "position", "flowroot", "float", "clear", "left", "top", "right", "bottom", "basis",
    "shrink", "order", "aself", "jself", "tpart", "gc", "gr", "aspect", "translate", "natw", "contain", "colcount",
    "colw", "colfill", "break", "bg", "bgsize", "bgpos", "bgrepeat", "bgorigin", "bgclip", "shadow", "tshadow",
    "clip", "transform", "origin", "bstyle", "bshade", "value", "placeholder", "selectonfocus", "mask", "color", "pcolor", "tile", "tilesize",
};

consteval int K(std::string_view name) {
    for (size_t i = 0; i < kElementNames.size(); ++i)
        if (kElementNames[i] == name) return static_cast<int>(i);
    throw "not an element key";
}

// Exact lookup of a key; -1 when it is not in the table.
int FindElementKey(std::string_view key) {
    // The table is small and keys are short: bucket by first character and length.
    struct Index {
        std::vector<int> buckets[128];
        Index() {
            for (size_t i = 0; i < kElementNames.size(); ++i)
                buckets[static_cast<unsigned char>(kElementNames[i][0]) & 127].push_back(static_cast<int>(i));
        }
    };
    static const Index index;
    if (key.empty() || static_cast<unsigned char>(key[0]) >= 128) return -1;
    for (int i : index.buckets[static_cast<unsigned char>(key[0])])
        if (kElementNames[static_cast<size_t>(i)] == key) return i;
    return -1;
}

const KeywordTable kLayout = {{"free", 0}, {"hstack", 1}, {"vstack", 2}, {"grid", 3},
                              {"flow", 4}, {"flex", 5},   {"tracks", 6}, {"table", 7}};
const KeywordTable kMainCross = {{"start", 0}, {"center", 1}, {"end", 2}, {"stretch", 3}, {"space-between", 4}};
const KeywordTable kDir = {{"row", 0}, {"row-reverse", 1}, {"column", 2}, {"column-reverse", 3}};
const KeywordTable kFwrap = {{"nowrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
const KeywordTable kFlow = {{"row", 0}, {"column", 1}, {"row-dense", 2}, {"column-dense", 3}};
const KeywordTable kTlayout = {{"auto", 0}, {"fixed", 1}};
const KeywordTable kContentAlign = {{"normal", 0},       {"start", 1},         {"end", 2},
                                    {"flex-start", 9},   {"flex-end", 10},     {"center", 3},
                                    {"stretch", 4},      {"space-between", 5}, {"space-around", 6},
                                    {"space-evenly", 7}, {"baseline", 8}};
const KeywordTable kScroll = {{"none", 0}, {"x", 1}, {"y", 2}, {"both", 3}};
const KeywordTable kScrollbar = {{"none", 0}, {"overlay", 4}};
const KeywordTable kSizing = {{"content", 0}, {"border", 1}};
const KeywordTable kPosition = {{"static", 0}, {"relative", 1}, {"absolute", 2}, {"fixed", 3}, {"sticky", 4}};
const KeywordTable kFloat = {{"none", 0}, {"left", 1}, {"right", 2}};
const KeywordTable kClear = {{"none", 0}, {"left", 1}, {"right", 2}, {"both", 3}};
const KeywordTable kTpart = {{"cell", 0}, {"row", 1}, {"group", 2}, {"caption", 3}, {"caption-bottom", 4}};
const KeywordTable kSelfAlign = {{"auto", 0},        {"start", 1},   {"end", 2},     {"flex-start", 9},
                                 {"flex-end", 10},   {"center", 3},  {"stretch", 4}, {"baseline", 8}};
const KeywordTable kContain = {{"none", 0}, {"size", 3}, {"inline-size", 1}};
const KeywordTable kColfill = {{"balance", 0}, {"auto", 1}};
const KeywordTable kBreak = {{"auto", 0}, {"avoid", 1}, {"whole", 2}};
const KeywordTable kFit = {{"fill", 0}, {"contain", 1}, {"cover", 2}, {"none", 3}, {"scale-down", 4}};
const KeywordTable kTile = {{"no-repeat", kImageRepeatOnce}, {"repeat", kImageRepeat},
                            {"space", kImageRepeatSpace}, {"round", kImageRepeatRound}};
const KeywordTable kStage = {{"none", 0}, {"orbit", 1}};

// Collected during the key loop; borders merge after it.
struct LineFacts {
    bool flags_given = false;
    bool hidden_given = false, interactive_given = false, viewport_given = false;
    uint8_t hidden = 0, interactive = 0, viewport = 0;
    UiDocElementFacts rule;
    UiDocStyleKeys style;
    bool bw_given = false, bc_given = false;
    uint16_t bw = 0;
    uint32_t bc = 0;
    bool side_w_given[4] = {}, side_c_given[4] = {};
    uint16_t side_w[4] = {};
    uint32_t side_c[4] = {};
};

template <typename T>
void SetBits(T& word, unsigned shift, unsigned width, unsigned value) {
    const unsigned mask = ((1u << width) - 1u) << shift;
    word = static_cast<T>((word & ~mask) | ((value << shift) & mask));
}

bool ReadU(std::string_view v, int64_t lo, int64_t hi, int64_t& out) { return ReadInteger(v, lo, hi, out); }

bool ReadNonPercent(std::string_view v, float& out) {
    bool pct = false;
    return ReadNumber(v, out, pct) && !pct;
}

enum class KeyResult { Accepted, Refused, Message };

// A single-line text: a line break cannot be typed into the one-line field.
bool IsOneLine(std::string_view v) { return v.find_first_of("\r\n") == std::string_view::npos; }

KeyResult DecodeKey(int code, const UiDocKeyValue& kv, UiDocDecl& d, LineFacts& f, UiDocError& error) {
    const std::string_view v = kv.value;
    int64_t n = 0;
    float x = 0.0f;
    uint8_t k = 0;
    auto ok = [](bool b) { return b ? KeyResult::Accepted : KeyResult::Refused; };
    switch (code) {
        // Placement and appearance.
        case K("preset"): return KeyResult::Accepted;
        case K("anchors"): {
            float a[4];
            if (!ReadNumberList(v, 4, a)) return KeyResult::Refused;
            d.anchor_min[0] = a[0];
            d.anchor_min[1] = a[1];
            d.anchor_max[0] = a[2];
            d.anchor_max[1] = a[3];
            d.preset = UiAnchorPreset::Find(d.anchor_min, d.anchor_max);
            return KeyResult::Accepted;
        }
        case K("pivot"): return ok(ReadNumberList(v, 2, d.pivot));
        case K("x"): case K("y"): {
            bool pct = false;
            if (!ReadNumber(v, x, pct)) return KeyResult::Refused;
            const int axis = code == K("x") ? 0 : 1;
            d.pos[axis] = x;
            SetBits(d.place_flags, static_cast<unsigned>(axis), 1, pct ? 1 : 0);
            return KeyResult::Accepted;
        }
        case K("w"): return ok(ReadSize(v, 0, d));
        case K("h"): return ok(ReadSize(v, 1, d));
        case K("minw"): return ok(ReadMinSize(v, UiBoxLen::kMinW, d.min_max_px[0], 1u << 1, d));
        case K("maxw"): return ok(ReadMaxSize(v, UiBoxLen::kMaxW, d.min_max_px[1], 1.0, d));
        case K("minh"): return ok(ReadMinSize(v, UiBoxLen::kMinH, d.min_max_px[2], 1u << 2, d));
        case K("maxh"): return ok(ReadMaxSize(v, UiBoxLen::kMaxH, d.min_max_px[3], 1.0, d));
        case K("vel"): return ok(ReadNumberList(v, 2, d.vel));
        case K("rot"): return ok(ReadNonPercent(v, d.rot));
        case K("z"):
            if (!ReadU(v, -32768, 32767, n)) return KeyResult::Refused;
            d.z = static_cast<int16_t>(n);
            return KeyResult::Accepted;
        case K("grow"):
            if (!ReadNonPercent(v, x) || x < 0.0f) return KeyResult::Refused;
            d.grow = x;
            return KeyResult::Accepted;
        case K("sprite"): case K("slice"): case K("shortcut"): case K("script"): {
            if (!ReadU(v, 0, 4294967295LL, n)) return KeyResult::Refused;
            const uint32_t u = static_cast<uint32_t>(n);
            if (code == K("sprite")) d.sprite = u;
            else if (code == K("slice")) d.slice = u;
            else if (code == K("shortcut")) d.shortcut = u;
            else d.script = u;
            return KeyResult::Accepted;
        }
        case K("tint"): return ok(ReadNumberList(v, 4, d.tint));
        case K("flags"):
            if (!ReadU(v, 0, 65535, n)) return KeyResult::Refused;
            d.flags = static_cast<uint16_t>(n);
            f.flags_given = true;
            return KeyResult::Accepted;
        case K("corner"):
            if (!ReadU(v, 0, 255, n)) return KeyResult::Refused;
            d.corner = static_cast<uint8_t>(n);
            return KeyResult::Accepted;
        case K("hidden"):
            if (!ReadBool(v, f.hidden)) return KeyResult::Refused;
            f.hidden_given = true;
            return KeyResult::Accepted;
        case K("interactive"):
            if (!ReadBool(v, f.interactive)) return KeyResult::Refused;
            f.interactive_given = true;
            return KeyResult::Accepted;

        // Containers.
        case K("layout"):
            if (!FindKeyword(v, kLayout, d.container.layout)) return KeyResult::Refused;
            d.container_given = 1;
            return KeyResult::Accepted;
        case K("gap"):
            if (!ReadGap(v, UiBoxLen::kGapX, d.container.gap_px[0], d) ||
                !ReadGap(v, UiBoxLen::kGapY, d.container.gap_px[1], d))
                return KeyResult::Refused;
            return KeyResult::Accepted;
        case K("gapx"): return ok(ReadGap(v, UiBoxLen::kGapX, d.container.gap_px[0], d));
        case K("gapy"): return ok(ReadGap(v, UiBoxLen::kGapY, d.container.gap_px[1], d));
        case K("pad"): {
            float p[4];
            if (!ReadNumberList(v, 4, p)) return KeyResult::Refused;
            for (float q : p)
                if (!(q >= 0.0f && q <= 255.0f) || q != std::trunc(q)) return KeyResult::Refused;
            for (int i = 0; i < 4; ++i) d.container.pad[i] = static_cast<uint8_t>(p[i]);
            d.container_given = 1;
            return KeyResult::Accepted;
        }
        case K("main"): case K("cross"):
            if (!FindKeyword(v, kMainCross, code == K("main") ? d.container.main : d.container.cross))
                return KeyResult::Refused;
            d.container_given = 1;
            return KeyResult::Accepted;
        case K("cols"):
            if (!ReadU(v, 1, 65535, n)) return KeyResult::Refused;
            d.container.cols = static_cast<uint16_t>(n);
            d.container_given = 1;
            return KeyResult::Accepted;
        case K("cellw"): case K("cellh"):
            if (!ReadU(v, 0, 65535, n)) return KeyResult::Refused;
            (code == K("cellw") ? d.container.cellw : d.container.cellh) = static_cast<uint16_t>(n);
            d.container_given = 1;
            return KeyResult::Accepted;
        case K("dir"): case K("fwrap"): case K("flow"): case K("tlayout"): {
            const KeywordTable& table = code == K("dir") ? kDir : code == K("fwrap") ? kFwrap : code == K("flow") ? kFlow : kTlayout;
            if (!FindKeyword(v, table, k)) return KeyResult::Refused;
            const unsigned shift = code == K("dir") ? 0 : code == K("fwrap") ? 2 : code == K("flow") ? 4 : 6;
            SetBits(d.container.flex_bits, shift, code == K("tlayout") ? 1 : 2, k);
            d.container_given = 1;
            return KeyResult::Accepted;
        }
        case K("collapse"):
            if (!ReadBool(v, k)) return KeyResult::Refused;
            SetBits(d.container.flex_bits, 7, 1, k);
            d.container_given = 1;
            return KeyResult::Accepted;
        case K("jcontent"): case K("aitems"): case K("acontent"): case K("jitems"): {
            uint8_t& field = code == K("jcontent") ? d.container.jcontent
                             : code == K("aitems") ? d.container.aitems
                             : code == K("acontent") ? d.container.acontent
                                                     : d.container.jitems;
            if (!FindKeyword(v, kContentAlign, field)) return KeyResult::Refused;
            d.container_given = 1;
            return KeyResult::Accepted;
        }
        case K("tcols"): case K("trows"): case K("autocols"): case K("autorows"): {
            const int list = code - K("tcols");
            std::string message;
            if (!UiGridTracks::Parse(v, list < 2, d.container.tracks.lists[list], message)) {
                error.message = kv.key + "= " + message;
                return KeyResult::Message;
            }
            d.container_given = 1;
            return KeyResult::Accepted;
        }
        case K("scroll"): case K("scrollbar"): case K("scrolldrag"): case K("scrollx"): case K("scrolly"):
            return ok(ValidateScrollKeys(kv.key, v, d.scroll, d.scroll_pos));

        // Box model.
        case K("ml"): case K("mt"): case K("mr"): case K("mb"):
            return ok(ReadEdge(v, code - K("ml"), {true, false, true}, d));
        case K("pl"): case K("pt"): case K("pr"): case K("pb"):
            if (!ReadEdge(v, UiBoxLen::kPadL + (code - K("pl")), {false, false, false}, d)) return KeyResult::Refused;
            f.rule.pad_or_border = true;
            return KeyResult::Accepted;
        case K("bw"):
            if (!ReadBorderWidth(v, f.bw)) return KeyResult::Refused;
            f.bw_given = true;
            f.rule.pad_or_border = true;
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("bl"): case K("bt"): case K("br"): case K("bb"): {
            const int side = code - K("bl");
            if (!ReadBorderWidth(v, f.side_w[side])) return KeyResult::Refused;
            f.side_w_given[side] = true;
            f.rule.pad_or_border = true;
            d.box_given = 1;
            return KeyResult::Accepted;
        }
        case K("bc"):
            if (!ReadPackedColour(v, f.bc)) return KeyResult::Refused;
            f.bc_given = true;
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("blc"): case K("btc"): case K("brc"): case K("bbc"): {
            const int side = code - K("blc");
            if (!ReadPackedColour(v, f.side_c[side])) return KeyResult::Refused;
            f.side_c_given[side] = true;
            d.box_given = 1;
            return KeyResult::Accepted;
        }
        case K("sizing"): case K("position"): case K("float"): case K("clear"): case K("tpart"): {
            const KeywordTable& table = code == K("sizing")     ? kSizing
                                        : code == K("position") ? kPosition
                                        : code == K("float")    ? kFloat
                                        : code == K("clear")    ? kClear
                                                                : kTpart;
            if (!FindKeyword(v, table, k)) return KeyResult::Refused;
            if (code == K("sizing")) SetBits(d.box.box_flags, 0, 1, k);
            else if (code == K("position")) SetBits(d.box.box_flags, 8, 3, k);
            else if (code == K("float")) SetBits(d.box.box_flags, 5, 2, k);
            else if (code == K("clear")) SetBits(d.box.box_flags, 14, 2, k);
            else SetBits(d.box.box_flags, 11, 3, k);
            d.box_given = 1;
            return KeyResult::Accepted;
        }
        case K("flowroot"):
            if (!ReadBool(v, k)) return KeyResult::Refused;
            SetBits(d.box.box_flags, 3, 1, k);
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("left"): case K("top"): case K("right"): case K("bottom"):
            return ok(ReadEdge(v, UiBoxLen::kInsetL + (code - K("left")), {true, false, true}, d));
        case K("basis"): return ok(ReadEdge(v, UiBoxLen::kBasis, {true, true, false}, d));
        case K("shrink"):
            if (!ReadNonPercent(v, x) || x < 0.0f) return KeyResult::Refused;
            d.box.shrink = static_cast<uint16_t>(std::round(std::min(static_cast<double>(x), 255.99609375) * 256.0));
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("order"):
            if (!ReadU(v, -32768, 32767, n)) return KeyResult::Refused;
            d.box.order = static_cast<int16_t>(n);
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("aself"): case K("jself"):
            if (!FindKeyword(v, kSelfAlign, code == K("aself") ? d.box.aself : d.box.jself)) return KeyResult::Refused;
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("gc"): case K("gr"):
            if (!ReadGridPlacement(v, code == K("gc") ? d.box.grid_col : d.box.grid_row)) return KeyResult::Refused;
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("aspect"): return ok(ReadAspect(v, d));
        case K("translate"): return ok(ReadTranslate(v, d));
        case K("natw"): {
            double px = 0.0;
            bool pct = false;
            if (!ReadDecimal(v, px, pct) || pct || px < 0.0) return KeyResult::Refused;
            const int32_t l = UiLength::FromPx(px);
            if (UiBoxLen::IsSaturated(l)) return KeyResult::Refused;
            d.box.len[UiBoxLen::kNaturalW] = l;
            d.box.box_pct &= ~(1u << UiBoxLen::kNaturalW);
            d.box_given = 1;
            return KeyResult::Accepted;
        }
        case K("contain"):
            if (!FindKeyword(v, kContain, d.box.contain)) return KeyResult::Refused;
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("colcount"):
            if (!ReadU(v, 1, 511, n)) return KeyResult::Refused;
            SetBits(d.box.columns, 21, 9, static_cast<unsigned>(n));
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("colw"): {
            double px = 0.0;
            bool pct = false;
            if (!ReadDecimal(v, px, pct) || pct || !(px > 0.0) || px > 2097151.0 / 64.0) return KeyResult::Refused;
            const int32_t l = UiLength::FromPx(px);
            if (UiBoxLen::IsSaturated(l)) return KeyResult::Refused;
            SetBits(d.box.columns, 0, 21, static_cast<unsigned>(l));
            d.box_given = 1;
            return KeyResult::Accepted;
        }
        case K("colfill"):
            if (!FindKeyword(v, kColfill, k)) return KeyResult::Refused;
            SetBits(d.box.columns, 31, 1, k);
            d.box_given = 1;
            return KeyResult::Accepted;
        case K("break"):
            if (!FindKeyword(v, kBreak, k)) return KeyResult::Refused;
            SetBits(d.box.box_flags, 7, 1, k == 1 ? 1 : 0);
            SetBits(d.box.columns, 30, 1, k == 2 ? 1 : 0);
            d.box_given = 1;
            return KeyResult::Accepted;

        // Media, viewport, input and model.
        case K("src"):
            if (v.empty()) return KeyResult::Refused;
            if (d.kind == static_cast<uint8_t>(UiElementKind::Vector)) {
                d.vector_src = kv.value;
            } else if (d.kind == static_cast<uint8_t>(UiElementKind::Model)) {
                d.model_src = kv.value;
                d.has_model_src = 1;
            } else {
                d.src = kv.value;
                d.has_src = 1;
            }
            return KeyResult::Accepted;
        case K("fit"):
            f.rule.fit_given = true;
            return ok(FindKeyword(v, kFit, d.fit));
        case K("tile"): {
            // One or two of the CSS repeat words: x then y.
            f.rule.fit_given = true;
            const std::vector<std::string> words = UiStyleParser::SplitList(UiStyleParser::Trim(v), ' ');
            uint8_t x = 0, y = 0;
            if (words.size() == 1 && words[0] == "repeat-x") {
                x = kImageRepeat;
            } else if (words.size() == 1 && words[0] == "repeat-y") {
                y = kImageRepeat;
            } else if (words.size() == 1 || words.size() == 2) {
                if (!FindKeyword(words[0], kTile, x) || !FindKeyword(words.back(), kTile, y)) return KeyResult::Refused;
            } else {
                return KeyResult::Refused;
            }
            d.tile = uint8_t(x | (y << 2));
            return KeyResult::Accepted;
        }
        case K("tilesize"): {
            // A background-size of lengths and percentages; cover and contain are fits.
            f.rule.fit_given = true;
            UiPaintLayer size;
            if (!UiStyleParser::ReadBgSize(UiStyleParser::Trim(v), size) || size.size_mode != 0) return KeyResult::Refused;
            d.tilesize = {size.width.px, size.width.pct, size.height.px, size.height.pct,
                          uint8_t((size.width_auto ? 0 : 1) | (size.height_auto ? 0 : 2))};
            return KeyResult::Accepted;
        }
        case K("fitpos"): {
            f.rule.fit_given = true;
            std::optional<UiPosition> p = UiStyleParser::ReadFitPosition(v);
            if (!p) return KeyResult::Refused;
            d.fitpos = *p;
            return KeyResult::Accepted;
        }
        case K("viewbox"): case K("vfit"): case K("q"):
            f.rule.vector_key = true;
            // Another kind's line is refused whole by the vector key rule.
            if (!d.vector) return KeyResult::Accepted;
            if (code == K("viewbox")) return ok(ReadViewBox(v, d.vector->viewbox));
            if (code == K("vfit")) return ok(ReadVectorFit(v, d.vfit));
            if (!ReadU(v, 1, 65536, n)) return KeyResult::Refused;
            d.vector->scale = static_cast<uint32_t>(n);
            return KeyResult::Accepted;
        case K("stage"):
            f.rule.model_key = true;
            return ok(FindKeyword(v, kStage, d.stage));
        case K("autoplay"): case K("loop"):
            f.rule.model_key = true;
            if (!ReadBool(v, k)) return KeyResult::Refused;
            SetBits(d.playback, code == K("autoplay") ? 0 : 1, 1, k);
            return KeyResult::Accepted;
        case K("viewport"):
            if (!ReadBool(v, f.viewport)) return KeyResult::Refused;
            f.viewport_given = true;
            return KeyResult::Accepted;
        case K("cam"):
            d.cam = kv.value;
            d.is_viewport = 1;
            return KeyResult::Accepted;
        case K("rate"):
            if (!ReadU(v, 0, 255, n)) return KeyResult::Refused;
            d.rate = static_cast<uint8_t>(n);
            d.is_viewport = 1;
            return KeyResult::Accepted;
        case K("value"): case K("placeholder"):
            f.rule.text_field_key = true;
            if (!IsOneLine(v)) return KeyResult::Refused;
            (code == K("value") ? d.value : d.placeholder) = kv.value;
            return KeyResult::Accepted;
        case K("selectonfocus"):
        case K("mask"):
            f.rule.text_field_key = true;
            if (!ReadBool(v, k)) return KeyResult::Refused;
            SetBits(d.input_bits, code == K("mask") ? 1 : 0, 1, k);
            return KeyResult::Accepted;
        case K("color"): case K("pcolor"):
            f.rule.text_field_key = true;
            return ok(ReadNumberList(v, 4, code == K("color") ? d.color : d.pcolor));

        // Style values: decoded after the loop in their fixed order.
        case K("bg"): case K("bgsize"): case K("bgpos"): case K("bgrepeat"): case K("bgorigin"): case K("bgclip"):
        case K("shadow"): case K("tshadow"): case K("clip"): case K("transform"): case K("origin"): case K("bstyle"):
        case K("bshade"):
            f.style.value[code - K("bg")] = &kv.value;
            f.style.any = true;
            return KeyResult::Accepted;

        default:
            if (code >= K("text") && code <= K("tdir")) return ok(ValidateTextKeys(kv, d, f.rule));
            if (code >= K("inline") && code <= K("iface")) return ok(ValidateInlineKeys(kv, d, f.rule.inline_keys));
            return KeyResult::Refused;
    }
}

static_assert(K("bstyle") - K("bg") == UiDocStyleKeys::kBorderStyle && K("bshade") - K("bg") == UiDocStyleKeys::kBorderShade && K("bgclip") - K("bg") == UiDocStyleKeys::kBgClip,
              "the style keys stand in the table in the order of their decoding");
static_assert(K("tdir") - K("text") == 23 && K("iface") - K("inline") == 11, "the text and inline keys are contiguous");

}  // namespace

const std::vector<std::string_view> kElementKeys(kElementNames.begin(), kElementNames.end());

std::string JoinKeyNames(const std::vector<std::string_view>& table) {
    std::string out;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i) out.push_back('|');
        out.append(table[i]);
    }
    return out;
}

const char* ElementKindName(uint8_t kind) {
    static const char* const kNames[] = {"panel", "button", "text", "image", "vector", "input", "model"};
    return kind < 7 ? kNames[kind] : "panel";
}

void PlacementDefaults(uint8_t kind, int32_t preset, UiDocDecl& d) {
    if (preset < 0 || preset >= 16) preset = kind == 0 ? 15 : 5;
    const UiAnchorPreset& p = UiAnchorPreset::kTable[preset];
    UiAnchorPreset::Rect(p, d.anchor_min, d.anchor_max, d.pivot);
    d.pos[0] = d.pos[1] = 0.0f;
    d.vel[0] = d.vel[1] = 0.0f;
    d.place_flags = 0;
    d.size_keywords = 0;
    for (uint16_t& m : d.min_max_px) m = 0;
    const uint8_t codes[2] = {p.horizontal, p.vertical};
    for (int axis = 0; axis < 2; ++axis) {
        float s = 0.0f;
        bool fraction = false;
        if (codes[axis] == 3) {
            s = -0.1f;
            fraction = true;
        } else if (kind == 0) {
            s = 0.9f;
            fraction = true;
        } else if (kind == 1) {
            s = axis == 0 ? 160.0f : 48.0f;
        } else if (kind == 2 || kind == 5) {
            s = axis == 0 ? 240.0f : 32.0f;
        } else {
            s = 128.0f;
        }
        d.size[axis] = s;
        if (fraction) d.place_flags |= static_cast<uint8_t>(4u << axis);
    }
    static constexpr float kTints[3][4] = {{0.16f, 0.17f, 0.19f, 0.9f}, {0.26f, 0.32f, 0.42f, 1.0f}, {1, 1, 1, 1}};
    const float* tint = kTints[kind == 0 ? 0 : kind == 1 ? 1 : 2];
    for (int i = 0; i < 4; ++i) d.tint[i] = tint[i];
    d.flags = kind == 0 ? 2 : kind == 1 ? 0x42 : kind == 5 ? 0x62 : 0;
    d.rot = 0.0f;
    d.z = 0;
    d.grow = 0.0f;
    d.sprite = 0;
    d.slice = 0;
    d.corner = 0;
    d.shortcut = 0;
    d.script = 0;
    d.scroll = 0;
    d.scroll_pos[0] = d.scroll_pos[1] = 0.0f;
}

bool ValidateScrollKeys(std::string_view key, std::string_view value, uint8_t& scroll, float offsets[2]) {
    uint8_t k = 0;
    if (key == "scroll") {
        if (!FindKeyword(value, kScroll, k)) return false;
        SetBits(scroll, 0, 2, k);
        return true;
    }
    if (key == "scrollbar") {
        if (!FindKeyword(value, kScrollbar, k)) return false;
        SetBits(scroll, 2, 1, k >> 2);
        return true;
    }
    if (key == "scrolldrag") {
        if (!ReadBool(value, k)) return false;
        SetBits(scroll, 3, 1, k);
        return true;
    }
    if (key == "scrollx" || key == "scrolly") {
        float v = 0.0f;
        if (!ReadNonPercent(value, v) || v < 0.0f) return false;
        offsets[key == "scrollx" ? 0 : 1] = v;
        return true;
    }
    return false;
}

bool ValidateElement(const UiDocLine& line, UiDocDecl& d, UiDocError& error) {
    auto refuse = [&](std::string message) {
        error.line = line.line;
        error.message = std::move(message);
        return false;
    };

    // Anchor preset first, wherever it stands on the line.
    int32_t preset = d.kind == 0 ? 15 : 5;
    for (const UiDocKeyValue& kv : line.pairs) {
        if (kv.key != "preset") continue;
        preset = -1;
        for (int32_t i = 0; i < 16; ++i)
            if (kv.value == UiAnchorPreset::kTable[i].name) preset = i;
        if (preset < 0) return refuse("preset= names no anchor preset: '" + kv.value + "'");
        break;
    }
    d.preset = preset;
    PlacementDefaults(d.kind, preset, d);

    if (d.kind == static_cast<uint8_t>(UiElementKind::Vector)) {
        d.is_vector = 1;
        d.vector = std::make_shared<UiVectorData>();
    } else {
        d.is_vector = 0;
        d.vector.reset();
    }

    d.is_input = d.kind == static_cast<uint8_t>(UiElementKind::Input) ? 1 : 0;
    if (d.is_input) {
        d.font = 0;
        d.size_px_int = 16;
        d.size_px_frac = 0;
        d.size_px = 0.0f;
        d.align = 0;
        d.valign = 1;
        d.wrap = 0;
        d.tracking = d.leading = 0.0f;
        d.weight = 400;
        d.no_synth = 0;
        d.line_height_kind = 0;
        d.line_height = 0.0f;
        d.ws = 3;
        d.tcase = d.wbreak = 0;
        d.wspacing = d.indent = 0.0f;
        d.clamp = d.smooth = d.tdir = 0;
    }

    LineFacts facts;
    for (const UiDocKeyValue& kv : line.pairs) {
        const int code = FindElementKey(kv.key);
        if (code < 0) {
            static const std::string kList = JoinKeyNames(kElementKeys);
            return refuse("unknown element key '" + kv.key + "'; expected one of " + kList);
        }
        switch (DecodeKey(code, kv, d, facts, error)) {
            case KeyResult::Accepted: break;
            case KeyResult::Refused: return refuse(kv.key + "= does not accept '" + kv.value + "'");
            case KeyResult::Message: error.line = line.line; return false;
        }
    }

    // Borders: a side's own key wins over bw= / bc=.
    for (int s = 0; s < 4; ++s) {
        if (facts.side_w_given[s]) d.box.border_w[s] = facts.side_w[s];
        else if (facts.bw_given) d.box.border_w[s] = facts.bw;
        if (facts.side_c_given[s]) d.box.border_c[s] = facts.side_c[s];
        else if (facts.bc_given) d.box.border_c[s] = facts.bc;
    }

    // Pictures sized as a share of their parent measure their content width.
    const bool picture = d.kind == 3 || d.kind == 4 || d.kind == 6;
    if (picture && d.box.len[UiBoxLen::kNaturalW] == UiBoxLen::kAuto) {
        const bool widthFraction = (d.size_keywords & 1) == 0 && (d.place_flags & 4) != 0;
        const int32_t maxw = d.box.len[UiBoxLen::kMaxW];
        const bool maxwPercent = d.box_given && (d.box.box_pct & (1u << UiBoxLen::kMaxW)) != 0 &&
                                 maxw != UiBoxLen::kAuto && maxw != UiBoxLen::kContent;
        if (widthFraction || maxwPercent) {
            d.box.len[UiBoxLen::kNaturalW] = UiBoxLen::kContent;
            d.box.box_pct &= ~(1u << UiBoxLen::kNaturalW);
            d.box_given = 1;
        }
    }

    auto checked = [&](bool passed) {
        if (!passed) error.line = line.line;
        return passed;
    };
    const UiDocElementFacts& rule = facts.rule;
    if (!checked(CheckBoxKeys(d, rule.pad_or_border, error))) return false;

    if (!facts.flags_given && d.stage == 1) d.flags |= 1u << 6;
    if (facts.hidden_given) SetBits(d.flags, 0, 1, facts.hidden);
    if (facts.interactive_given) SetBits(d.flags, 6, 1, facts.interactive);
    if (facts.viewport_given) d.is_viewport = facts.viewport;

    return checked((!facts.style.any || ValidateStyleKeys(facts.style, d, error)) &&
                   CheckImageKeys(d, rule.fit_given, error) && CheckVectorKeys(d, rule.vector_key, error) &&
                   CheckModelKeys(d, rule.model_key, error) && CheckInputKeys(d, rule.text_field_key, error) &&
                   CheckFontFace(d, rule.font_given, rule.italic_given, error) &&
                   CheckInlineKeys(d, rule.inline_keys, error));
}

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
