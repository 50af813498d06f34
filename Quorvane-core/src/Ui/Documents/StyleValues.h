#pragma once
// Style values of element declarations (bg and its tile keys, shadow, tshadow, clip,
// transform, origin, fitpos): the value tokens, lengths, angles, positions and colours,
// the gradient functions, and the paint record they fill.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {

// px + pct / 100 × the reference length the consumer applies.
struct UiLengthPct {
    float px = 0.0f;
    float pct = 0.0f;
    bool operator==(const UiLengthPct&) const = default;
};

struct UiPosition {
    UiLengthPct x{0.0f, 50.0f};
    UiLengthPct y{0.0f, 50.0f};
    bool operator==(const UiPosition&) const = default;
};

// x' = a·x + c·y + e + ew·W/100 + eh·H/100, y' = b·x + d·y + f + fw·W/100 + fh·H/100.
struct UiTransform2D {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0, ew = 0, fw = 0, eh = 0, fh = 0;
    bool operator==(const UiTransform2D&) const = default;
    // A·B: applies B first, then A.
    static UiTransform2D Compose(const UiTransform2D& A, const UiTransform2D& B);
};

// R(p) = outer(inner(p)) for every box size; a list of functions folds left to right with
// the list so far as outer, so its last function meets the point first.
inline UiTransform2D ComposeElementTransform(const UiTransform2D& outer, const UiTransform2D& inner) {
    return UiTransform2D::Compose(outer, inner);
}

struct UiPaintLayer {
    uint8_t kind = 0;       // 0 linear, 1 radial, 2 conic
    uint8_t repeating = 0;
    uint8_t sides = 8;      // left 1, right 2, top 4, bottom 8; 0 with an angle
    float angle = 180.0f;
    uint8_t shape = 0;      // 0 ellipse, 1 circle
    uint8_t extent = 0;     // farthest-corner, closest-side, closest-corner, farthest-side, explicit
    UiLengthPct rx, ry;
    UiLengthPct cx{0.0f, 50.0f};
    UiLengthPct cy{0.0f, 50.0f};
    float from = 0.0f;
    uint32_t first_stop = 0;
    uint32_t stop_count = 0;
    uint8_t size_mode = 0;  // 0 sizes, 1 cover, 2 contain
    uint8_t width_auto = 1;
    uint8_t height_auto = 1;
    UiLengthPct width, height;
    UiLengthPct pos_x, pos_y;
    uint8_t repeat_x = 0;   // repeat, no-repeat, space, round
    uint8_t repeat_y = 0;
    uint8_t origin = 1;     // border-box, padding-box, content-box
    uint8_t clip = 0;
    bool operator==(const UiPaintLayer&) const = default;
};

struct UiPaintStop {
    uint32_t colour = 0;
    uint8_t kind = 0;  // 0 colour stop, 2 colour stop with a position, 3 hint
    UiLengthPct position;
    bool operator==(const UiPaintStop&) const = default;
};

struct UiBoxShadow {
    float x = 0, y = 0, blur = 0, spread = 0;
    uint32_t colour = 0xFF000000u;
    uint8_t inset = 0;
    bool operator==(const UiBoxShadow&) const = default;
};

struct UiTextShadow {
    float x = 0, y = 0, blur = 0;
    uint32_t colour = 0xFF000000u;
    bool operator==(const UiTextShadow&) const = default;
};

struct UiClipShape {
    uint8_t kind = 0;  // none, inset, circle, ellipse, polygon, path, url
    uint8_t box = 0;   // border-box, padding-box, content-box
    uint8_t fill_rule = 0;
    // 1 ("own"): the element's rounded corners, which clip neither its outer shadows nor,
    // unless it clips its content, its descendants.
    uint8_t own = 0;
    UiLengthPct inset[4];     // top, right, bottom, left
    UiLengthPct radius_x[4];  // top-left, top-right, bottom-right, bottom-left
    UiLengthPct radius_y[4];
    uint8_t rx_kind = 1, ry_kind = 1;  // 1 closest-side, 3 farthest-side, 4 explicit
    UiLengthPct rx, ry;
    UiLengthPct cx{0.0f, 50.0f};
    UiLengthPct cy{0.0f, 50.0f};
    std::vector<UiLengthPct> points;
    std::shared_ptr<const UiVectorData> path;
    std::string ref;
};

// The paint program of one element; immutable once handed over, then read from any thread.
struct UiPaintData {
    std::vector<UiPaintLayer> layers;
    std::vector<UiPaintStop> stops;  // a layer owns [first_stop, first_stop + stop_count)
    std::vector<UiBoxShadow> shadows;
    std::vector<UiTextShadow> text_shadows;
    UiClipShape clip;
    uint8_t border_style[4] = {};  // left, top, right, bottom: 0 solid, 1 dotted, 2 dashed, 3 double, 4 groove, 5 ridge
    uint32_t border_shade[4] = {};  // groove and ridge sides' inner halves, alpha in the top byte

    // Every field, floats as numbers (a NaN never equals), stop ranges stop by stop, clip
    // paths by store content.
    bool Equals(const UiPaintData& other) const;
    // 64-bit FNV-1a digests; they key in-process caches and are never stored.
    uint64_t LayerHash() const;
    uint64_t ShadowHash(uint8_t inset) const;
    uint64_t ClipHash() const;
    bool HasOuterShadow() const;
    bool HasInsetShadow() const;
    // Bits: 0 layers, 1 outer shadow, 2 inset shadow, 3 text shadows, 4 clip, 5 transform
    // other than the identity, 6 the clip is the element's own corners.
    uint8_t Flags(const UiTransform2D& transform) const;
};

namespace UiStyleParser {

using KeywordTable = std::vector<std::pair<std::string_view, int>>;

bool IsSpace(char c);
std::string Trim(std::string_view text);
std::string Unquote(std::string_view text);
std::string StripSpaces(std::string_view text);
// separator ',' or ' ' (any white space); quotes and parentheses protect separators.
std::vector<std::string> SplitList(std::string_view text, char separator);
std::vector<std::string> SplitArgs(std::string_view args);
struct KeywordSplit {
    std::vector<std::string> before, after;
    bool seen = false;
};
KeywordSplit SplitAtKeyword(const std::vector<std::string>& tokens, std::string_view keyword);
bool SplitCall(std::string_view token, std::string& name, std::string& args);
bool SplitNumberUnit(std::string_view token, double& number, std::string& unit);
std::optional<float> ReadPlainNumber(std::string_view token);
std::optional<float> ReadPxLength(std::string_view token);
std::optional<float> ReadScaleFactor(std::string_view token);
std::optional<float> ReadAngle(std::string_view token);
std::optional<UiLengthPct> ReadLength(std::string_view token);
std::optional<int> FindKeyword(std::string_view token, const KeywordTable& table);
bool ReadPositionKeyword(std::string_view token, UiLengthPct& value, bool& vertical);
std::optional<UiPosition> ReadPosition(const std::vector<std::string>& tokens);
std::optional<UiPosition> ReadFitPosition(std::string_view value);
std::optional<UiPosition> ReadOrigin(std::string_view value);
std::optional<uint32_t> ReadColour(std::string_view token);

// Gradients.
bool ReadGradient(std::string_view piece, UiPaintData& paint, std::string& message);
bool ReadLinearPrelude(std::string_view prelude, UiPaintLayer& layer);
bool ReadRadialPrelude(std::string_view prelude, UiPaintLayer& layer);
bool ReadConicPrelude(std::string_view prelude, UiPaintLayer& layer);
std::optional<UiLengthPct> ReadStopPosition(std::string_view token, bool conic);

// Background layers and tiles.
bool ReadBackgroundLayers(std::string_view value, UiPaintData& paint, std::string& message);
bool ApplyBgSize(std::string_view value, UiPaintData& paint, std::string& message);
bool ApplyBgPos(std::string_view value, UiPaintData& paint, std::string& message);
bool ApplyBgRepeat(std::string_view value, UiPaintData& paint, std::string& message);
bool ApplyBgBox(std::string_view value, int flag, UiPaintData& paint, std::string& message);
bool ReadBgSize(std::string_view item, UiPaintLayer& layer);
bool ReadBgRepeat(std::string_view item, UiPaintLayer& layer);

// Shadows.
bool ReadShadows(std::string_view value, UiPaintData& paint, std::string& message);
bool ReadTextShadows(std::string_view value, UiPaintData& paint, std::string& message);

// Clip shapes and transforms.
bool ReadClip(std::string_view value, UiClipShape& clip, std::string& message);
std::optional<int> ReadFillRule(std::string_view token);
bool ReadTransform(std::string_view value, UiTransform2D& transform, std::string& message);
std::optional<UiTransform2D> ReadTransformFunction(std::string_view name, const std::vector<std::string>& args);

}  // namespace UiStyleParser
}  // namespace Oskeldar::Quorvane::Ui
