#pragma once
// UI documents ("uidoc"): the line-oriented text in which the engine receives one UI
// canvas. UiDoc::Parse checks the grammar and the tree rules and, line by line, the key
// tables decode every value into one declaration record; the first fault refuses the
// whole document with one message and one line number.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/Documents/StyleValues.h"
#include "Ui/Media/Images/ImageFit.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Layout/GridTracks.h"

namespace Oskeldar::Quorvane::Ui {

enum class UiElementKind : uint8_t { Panel = 0, Button = 1, Text = 2, Image = 3, Vector = 4, Input = 5, Model = 6 };

// Box lengths: int32 in 1/64 px, or a fraction with 2^24 = 100 % when the length's
// percent bit is set; four reserved values.
namespace UiBoxLen {
inline constexpr int32_t kAuto = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t kContent = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t kSatHigh = 0x7FFFFFFF;
inline constexpr int32_t kSatLow = static_cast<int32_t>(0x80000002u);
inline bool IsSaturated(int32_t v) { return v == kSatHigh || v == kSatLow; }
// Indices of UiDocBox::len.
enum : int {
    kMarginL = 0, kMarginT, kMarginR, kMarginB,
    kPadL = 4, kPadT, kPadR, kPadB,
    kInsetL = 8, kInsetT, kInsetR, kInsetB,
    kBasis = 12, kWidth = 13, kHeight = 14,
    kMinW = 15, kMaxW = 16, kMinH = 17, kMaxH = 18,
    kTranslateX = 19, kTranslateY = 20, kGapX = 21, kGapY = 22, kNaturalW = 23,
};
}  // namespace UiBoxLen

namespace UiLength {
// floor(px × 64 + 0.5) with saturation at both ends.
int32_t FromPx(double px);
}  // namespace UiLength

struct UiDocError {
    uint32_t line = 0;
    std::string message;
};

struct UiDocKeyValue {
    std::string key;
    std::string value;
};

struct UiDocLine {
    uint32_t level = 0;
    uint32_t line = 0;
    std::string type;
    std::string name;
    std::vector<UiDocKeyValue> pairs;
};

struct UiDocBox {
    uint16_t box_flags = 0;
    uint32_t box_pct = 0;
    int32_t len[24] = {};
    uint16_t border_w[4] = {};
    uint32_t border_c[4] = {};
    uint16_t shrink = 256;
    int16_t order = 0;
    uint8_t aself = 0, jself = 0;
    int16_t grid_col[2] = {0, 0};
    int16_t grid_row[2] = {0, 0};
    float aspect = 0.0f;
    uint8_t contain = 0;
    uint32_t columns = 0;

    UiDocBox() { Init(); }
    void Init();
    // Field by field; aspect as a number.
    bool Equals(const UiDocBox& other) const;
};

struct UiDocContainer {
    uint8_t layout = 0;  // free, hstack, vstack, grid, flow, flex, tracks, table
    uint8_t pad[4] = {};
    uint16_t gap_px[2] = {};
    uint8_t main = 0, cross = 0;
    uint16_t cols = 1;
    uint16_t cellw = 0, cellh = 0;
    uint8_t flex_bits = 0;
    uint8_t jcontent = 0, aitems = 0, acontent = 0, jitems = 0;
    UiGridTrackSet tracks;  // tcols, trows, autocols, autorows

    UiDocContainer() { Init(); }
    void Init();
};

struct UiDocCanvas {
    uint8_t space = 0;  // 0 screen, 1 world
    int16_t sort_layer = 0;
    uint16_t ref_w = 1920, ref_h = 1080;
    uint8_t scale_mode = 1;
    uint8_t pixel_snap = 1;
    uint8_t blend = 0;  // 0 linear, 1 display
    uint16_t size_x = 1024, size_y = 768;
    float ppm = 1000.0f;
    float pos[3] = {0, 0, 0};
    float rot[4] = {0, 0, 0, 1};
    uint64_t follow = 0;
    float follow_offset[3] = {0, 0, 0};
    float tint[4] = {1, 1, 1, 1};
    uint8_t scroll = 0;
    float scroll_pos[2] = {0, 0};
};

struct UiDocSpanStyle {
    uint8_t given = 0;  // bit 0 face, 1 size, 2 tint, 3 tracking, 4 weight, 5 synthesis
    uint8_t font = 0;
    uint16_t size_px = 16;
    float tint[4] = {1, 1, 1, 1};
    float tracking = 0.0f;
    uint8_t deco = 0;
    uint16_t weight = 400;
    uint8_t no_synth = 0;  // kNoWeightSynthesis | kNoStyleSynthesis
    uint8_t size_frac = 0;
    float size_written = 0.0f;
    uint8_t valign = 0;
    float vshift = 0.0f;
    std::string target;
};

struct UiDocFontFace {
    std::string name;
    std::string family;
    std::string src;
    uint16_t weight = 400;
    uint8_t italic = 0;
    uint32_t line = 0;
};

struct UiDocDecl {
    // Head.
    uint8_t is_canvas = 0;
    std::string name;
    uint8_t kind = 0;
    uint32_t parent = 0xFFFFFFFFu;
    uint32_t line = 0;
    uint8_t is_span = 0;

    // Anchor and placement block.
    int32_t preset = -1;
    float anchor_min[2] = {0, 0};
    float anchor_max[2] = {0, 0};
    float pos[2] = {0, 0};
    float vel[2] = {0, 0};
    float size[2] = {100, 100};
    uint8_t place_flags = 0;    // bit 0 x, 1 y, 2 w, 3 h are fractions
    uint8_t size_keywords = 0;  // bit 0 w auto, bit 1 h auto, bits 2-3 / 4-5 content keywords
    uint16_t min_max_px[4] = {0, 0, 0, 0};
    float pivot[2] = {0.5f, 0.5f};
    float rot = 0.0f;
    int16_t z = 0;
    float grow = 0.0f;
    uint32_t sprite = 0;
    float tint[4] = {1, 1, 1, 1};
    uint16_t flags = 0;
    uint32_t slice = 0;
    uint8_t corner = 0;
    uint32_t shortcut = 0;
    uint32_t script = 0;
    uint8_t scroll = 0;
    float scroll_pos[2] = {0, 0};

    // Container block.
    uint8_t container_given = 0;
    UiDocContainer container;

    // Box block.
    uint8_t box_given = 0;
    UiDocBox box;

    // Text block.
    uint8_t has_text = 0;
    std::string text;
    uint8_t style_given = 0;
    uint32_t style_mask = 0;
    uint8_t font = 0;
    uint16_t size_px_int = 16;  // sizes up to 65534 px: a signed field would turn them negative
    uint8_t size_px_frac = 0;
    float size_px = 0.0f;
    uint8_t align = 0, valign = 0, wrap = 1;
    float tracking = 0.0f, leading = 0.0f;
    uint16_t weight = 400;
    uint8_t no_synth = 0;  // kNoWeightSynthesis | kNoStyleSynthesis
    uint8_t line_height_kind = 0;
    float line_height = 0.0f;
    uint8_t ws = 0, tcase = 0;
    // Line breaking, the ui_twbrk byte: bits 0-2 wbreak=, bits 3-4 owrap=, bits 5-7 lbreak=.
    uint8_t wbreak = 0;
    float wspacing = 0.0f, indent = 0.0f;
    uint8_t clamp = 0, smooth = 0;
    uint8_t tdir = 0;  // the paragraphs' base direction: 0 left to right, 1 right to left
    std::string family;
    uint8_t italic = 0;
    std::string lang;  // the text's language tag, for font fallback

    // Inline block.
    uint8_t is_inline = 0;
    uint8_t inline_kind = 0;  // box, atomic, anchor, anchor-block
    float imargin[2] = {0, 0};
    float iedge[2] = {0, 0};
    float bedge[2] = {0, 0};
    uint8_t ivalign = 0;
    float ivalign_len = 0.0f;
    float ibaseline = -1.0f;
    uint8_t iws = 0;
    uint8_t iline_height_kind = 0;
    float iline_height = 0.0f;
    float ioffset[2] = {0, 0};
    uint8_t itcase = 0;
    uint8_t iface = 0;

    // Viewport block.
    uint8_t is_viewport = 0;
    uint8_t rate = 1;
    std::string cam;

    // Media, style, input and model blocks.
    uint8_t has_src = 0;
    std::string src;
    uint8_t fit = 0;
    uint8_t tile = 0;  // repeat of x in bits 0-1, y in bits 2-3 (ImageFit.h)
    ImageTileSize tilesize;
    UiPosition fitpos;
    uint8_t is_vector = 0;
    std::string vector_src;
    uint8_t vfit = 5;
    std::shared_ptr<UiVectorData> vector;
    uint8_t has_paint = 0;
    UiTransform2D transform;
    UiPosition origin;
    std::shared_ptr<UiPaintData> paint;
    uint8_t is_input = 0;
    uint8_t input_bits = 0;
    float color[4] = {0, 0, 0, 1};
    float pcolor[4] = {0.4588f, 0.4588f, 0.4588f, 1};
    std::string value;
    std::string placeholder;
    uint8_t has_model_src = 0;
    std::string model_src;
    uint8_t stage = 0;
    uint8_t playback = 0;

    // Canvas and span blocks.
    UiDocCanvas canvas;
    UiDocSpanStyle span;
};

struct UiDocParse {
    bool ok = false;
    uint32_t line = 0;
    std::string message;
    std::vector<UiDocDecl> declarations;
    std::vector<UiDocFontFace> font_faces;
};

// The 16 anchor presets; horizontal and vertical codes 0 start, 1 centre, 2 end, 3 stretch.
struct UiAnchorPreset {
    const char* name;
    uint8_t horizontal;
    uint8_t vertical;

    static const UiAnchorPreset kTable[16];
    // First preset whose four anchors lie within 0.0001 of the given ones; -1 when none.
    static int32_t Find(const float anchorMin[2], const float anchorMax[2]);
    static void Rect(const UiAnchorPreset& preset, float anchorMin[2], float anchorMax[2], float pivot[2]);
};

// What an element line's keys noted for the rules that join keys.
struct UiDocInlineKeyRecord {
    bool any = false;          // any inline key except inline= itself
    bool box_only = false;     // iedge, bedge, iws, ilineheight, itcase, iface
    bool atomic_only = false;  // bmargin, ibaseline
    bool ioffset = false;
    std::string last;          // the last inline key's name as written
};

struct UiDocElementFacts {
    bool pad_or_border = false;
    bool fit_given = false;       // fit or fitpos
    bool vector_key = false;      // viewbox, vfit, q
    bool model_key = false;       // stage, autoplay, loop
    bool text_field_key = false;  // value, placeholder, selectonfocus, mask, color, pcolor
    bool font_given = false, italic_given = false;
    UiDocInlineKeyRecord inline_keys;
};

// The style keys of one line, kept undecoded until the key loop ends (the last token of
// each key); they are decoded in this fixed order.
struct UiDocStyleKeys {
    enum : int {
        kBg, kBgSize, kBgPos, kBgRepeat, kBgOrigin, kBgClip, kShadow, kTShadow, kClip, kTransform, kOrigin, kBorderStyle,
        kBorderShade, kCount
    };
    const std::string* value[kCount] = {};
    bool any = false;
};

namespace UiDoc {

UiDocParse Parse(std::string_view text);

bool ReadName(std::string_view line, size_t& pos, std::string& name, std::string& message);
bool SplitKeyValue(std::string_view token, UiDocKeyValue& pair);
bool ElementKind(std::string_view type, uint8_t& kind);
const char* ElementKindName(uint8_t kind);
bool IsVectorLine(std::string_view type);
bool VectorLineTakesName(std::string_view type);

bool ValidateCanvas(const UiDocLine& line, UiDocDecl& decl, UiDocError& error);
bool ValidateElement(const UiDocLine& line, UiDocDecl& decl, UiDocError& error);
bool ValidateSpan(const UiDocLine& line, UiDocDecl& decl, UiDocError& error);
bool ValidateFontFace(const UiDocLine& line, UiDocFontFace& face, UiDocError& error);
bool ValidateVectorLine(const UiDocLine& line, const std::vector<uint32_t>& parentStack,
                        std::vector<UiDocDecl>& declarations, UiDocError& error);
bool ValidateScrollKeys(std::string_view key, std::string_view value, uint8_t& scroll, float offsets[2]);
bool CheckParentTakesChildren(const UiDocDecl& parent, uint32_t line, UiDocError& error);
bool CheckInlinePlacement(const std::vector<UiDocDecl>& declarations, const UiDocDecl& decl, UiDocError& error);
bool CheckFontFace(const UiDocDecl& decl, bool fontGiven, bool italicGiven, UiDocError& error);

// Key groups of element lines; each returns false when the value does not fit its form.
bool ValidateTextKeys(const UiDocKeyValue& kv, UiDocDecl& decl, UiDocElementFacts& facts);
bool ValidateInlineKeys(const UiDocKeyValue& kv, UiDocDecl& decl, UiDocInlineKeyRecord& record);
bool ValidateStyleKeys(const UiDocStyleKeys& keys, UiDocDecl& decl, UiDocError& error);

// Rules across the keys of one element line, in the order ValidateElement runs them.
// CheckBoxKeys holds the four that run before the flag merges.
bool CheckBoxKeys(const UiDocDecl& decl, bool padOrBorder, UiDocError& error);
bool CheckImageKeys(const UiDocDecl& decl, bool fitGiven, UiDocError& error);
bool CheckVectorKeys(const UiDocDecl& decl, bool vectorKeyGiven, UiDocError& error);
bool CheckModelKeys(const UiDocDecl& decl, bool modelKeyGiven, UiDocError& error);
bool CheckInputKeys(const UiDocDecl& decl, bool textFieldKeyGiven, UiDocError& error);
bool CheckInlineKeys(const UiDocDecl& decl, const UiDocInlineKeyRecord& record, UiDocError& error);
bool CheckAnchoredItem(const UiDocDecl& decl, const UiDocInlineKeyRecord& record, UiDocError& error);

// The placement block of a kind under an anchor preset (16 or more: the kind's default).
void PlacementDefaults(uint8_t kind, int32_t preset, UiDocDecl& decl);

struct SplitText {
    bool is_key = false;
    std::string text;
};
SplitText SplitTextValue(std::string_view value);

// Key tables.
extern const std::vector<std::string_view> kElementKeys;  // 164 names in table order
extern const std::vector<std::string_view> kCanvasKeys;   // 19
extern const std::vector<std::string_view> kSpanKeys;     // 12
extern const std::vector<std::string_view> kFontFaceKeys; // 4
std::string JoinKeyNames(const std::vector<std::string_view>& table);

inline constexpr uint32_t kMaxDeclarations = 65535;
inline constexpr uint32_t kMaxDepth = 64;

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
