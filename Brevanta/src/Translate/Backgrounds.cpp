// Background layers: the split of background-image around its url layer, the per-layer
// values of the sub-properties, the checks that the single image element can show the url
// layer, the background image line and the uniform corner of images.
#include <algorithm>
#include <cmath>

#include "Compile/SvgGeometry.h"
#include "Css/CssVocabulary.h"
#include "Css/StyleContext.h"
#include "Translate/Emitter.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

using Css::CssValueKind;

namespace {

// Splits an element's background layers into url layers, which become image or vector lines, and
// gradients, which become attributes of a line. The analysis step counts the layers, stores the
// layer count in _bgLayer and reports what cannot be shown; the emitter later reads that count, so
// analysis has to run first. Two indexes are in use: a url layer's rank among the urls, and its
// place in the whole list, by which the other background properties are looked up. Text is built
// in shared scratch buffers: number 1 collects attributes, number 2 holds the value being written.
struct BackgroundsIds {
    std::uint16_t image = PropertyId("background-image"), size = PropertyId("background-size"),
                  posX = PropertyId("background-position-x"), posY = PropertyId("background-position-y"),
                  repeat = PropertyId("background-repeat"), origin = PropertyId("background-origin"),
                  clip = PropertyId("background-clip");
    std::uint16_t autoWord = KeywordId("auto"), cover = KeywordId("cover"), contain = KeywordId("contain"),
                  borderBox = KeywordId("border-box"), paddingBox = KeywordId("padding-box"),
                  contentBox = KeywordId("content-box");
    std::uint16_t radius[4] = {PropertyId("border-top-left-radius"), PropertyId("border-top-right-radius"),
                               PropertyId("border-bottom-right-radius"), PropertyId("border-bottom-left-radius")};
};
const BackgroundsIds& BackgroundsId() {
    static const BackgroundsIds ids;
    return ids;
}

// A longhand a shorthand left at its initial value reads as the explicit initial.
bool IsUnset(const CssValue& v) { return v.kind == CssValueKind::None || v.kind == CssValueKind::Initial; }

bool IsAutoOrEmpty(const CssValue& v, std::uint16_t autoWord) {
    return IsUnset(v) || (v.kind == CssValueKind::Keyword && v.a == autoWord);
}


// A background-repeat value as the image line's tile bits: x in bits 0-1, y in bits 2-3,
// 0 no-repeat, 1 repeat, 2 space, 3 round.
std::uint8_t BackgroundTileBits(std::string_view repeat) {
    // A word that is not known reads as no-repeat.
    const auto word = [](std::string_view w) -> std::uint8_t {
        if (w == "repeat") return 1;
        if (w == "space") return 2;
        if (w == "round") return 3;
        return 0;
    };
    if (repeat == "repeat-x") return 1;
    if (repeat == "repeat-y") return 4;
    // A single word holds for both axes, since a missing gap makes substr take the whole text.
    // "repeat space" gives 1 and 2, so 1 | 2 << 2 = 9, and "round" gives 3 | 3 << 2 = 15.
    const std::size_t gap = repeat.find(' ');
    const std::uint8_t x = word(repeat.substr(0, gap));
    const std::uint8_t y = gap == std::string_view::npos ? x : word(repeat.substr(gap + 1));
    return std::uint8_t(x | (y << 2));
}

}  // namespace

// Says where the url layers lie and how many gradients fall above, between and below them. For
// gradient, url, gradient, with a row for the url, topImage and imageLayer are both 1, and upper
// and lower are 1 each. A value that is neither a list, a function nor a url leaves the count at
// 0.
BackgroundLayers Translator::AnalyseBackgroundLayers(std::uint32_t e) const {
    BackgroundLayers l;
    const CssValue v = Value(e, BackgroundsId().image);
    // A lone url is one layer as much as a lone gradient is.
    if (v.kind == CssValueKind::List) {
        l.list = ItemsOfValue(v);
        l.count = std::uint32_t(l.list.size());
    } else if (v.kind == CssValueKind::Function || v.kind == CssValueKind::Url) {
        l.single = v;
        l.count = 1;
    }
    const std::uint32_t images = _backgroundImageRow[e] != kNoIndex ? BackgroundImageCount(e) : 0;
    // The walk stops once it has met as many urls as there are image rows, so a url without a row
    // does not move imageLayer.
    for (std::uint32_t i = 0; i < l.count && l.images < images; ++i)
        if (l.Item(i).kind == CssValueKind::Url) {
            if (l.topImage < 0) l.topImage = std::int32_t(i);
            l.imageLayer = std::int32_t(i);
            ++l.images;
        }
    // Without a split, as on inline boxes and replaced media, every gradient counts as lower,
    // wherever it stands in the list.
    l.split = l.imageLayer >= 0 && _boxClass[e] != 2 && !IsReplacedMedia(e);
    for (std::uint32_t i = 0; i < l.count; ++i) {
        if (l.Item(i).kind != CssValueKind::Function) continue;
        if (l.split && std::int32_t(i) < l.topImage) ++l.upper;
        else if (l.split && std::int32_t(i) < l.imageLayer) ++l.between;
        else ++l.lower;
    }
    return l;
}

// An element's image rows lie next to each other, starting at its first one. The count grows while
// the next row has the same owner and kind 1, and stops at the number of urls: three urls with two
// such rows give 2. A valid first row gives at least 1.
std::uint32_t Translator::BackgroundImageCount(std::uint32_t e) const {
    const Compile::ImageRows* rows = _imageRows;
    const std::uint32_t first = _backgroundImageRow[e];
    if (!rows || first == kNoIndex || first >= rows->Size()) return 0;
    std::uint32_t urls = 0;
    const CssValue v = Value(e, BackgroundsId().image);
    if (v.kind == CssValueKind::Url) urls = 1;
    else if (v.kind == CssValueKind::List)
        for (const CssValue& item : ItemsOfValue(v)) urls += item.kind == CssValueKind::Url;
    std::uint32_t n = 1;
    while (n < urls && first + n < rows->Size() && rows->row[first + n] == rows->row[first] && rows->kind[first + n] == 1)
        ++n;
    return n;
}

// Turns a rank among the urls into a place in the whole list. The rank is lowered only when a url
// is met, since the kind is tested first: in gradient, url, gradient, url, rank 1 gives 3. A value
// that is no list, or a rank past the last url, gives 0.
std::uint32_t Translator::BackgroundUrlLayer(std::uint32_t e, std::uint32_t k) const {
    const CssValue v = Value(e, BackgroundsId().image);
    if (v.kind != CssValueKind::List) return 0;
    const std::span<const CssValue> items = ItemsOfValue(v);
    for (std::uint32_t i = 0; i < items.size(); ++i)
        if (items[i].kind == CssValueKind::Url && k-- == 0) return i;
    return 0;
}

// Picks one layer's value out of a property. A property with per-layer values is a list of lists;
// when some item is not a list, the whole value belongs to each layer alike, as a plain pair of
// sizes does.
CssValue Translator::LayerValue(std::uint32_t e, std::uint16_t p, std::uint32_t layer, std::uint32_t count) const {
    const CssValue v = Value(e, p);
    if (v.kind != CssValueKind::List || v.count == 0 || layer >= std::max(count, 1u)) return v;
    const std::span<const CssValue> items = ItemsOfValue(v);
    if (items.size() != v.count) return v;
    for (const CssValue& item : items)
        if (item.kind != CssValueKind::List) return v;
    // A list shorter than the images' repeats from its start; a longer one's tail is unused.
    const CssValue item = items[layer % items.size()];
    // A list of one item is unwrapped, so callers can compare a lone keyword or length directly.
    if (item.count == 1) {
        const std::span<const CssValue> one = ItemsOfValue(item);
        if (one.size() == 1) return one[0];
    }
    return item;
}

// Writes one layer's value as text: key 0 is the size, 1 and 2 the position on x and y, 3 the
// repeat, 4 the origin and 5 the clip. It appends to what the buffer holds and may have written
// part of a value before it returns false, so the caller has to discard the text then. An unset
// value is written as its CSS initial, which lets callers compare texts.
bool Translator::LayerText(std::uint32_t e, int key, CssValue v, ScratchText& out) {
    const BackgroundsIds& id = BackgroundsId();
    switch (key) {
    case 0: {
        // A lone value is viewed as a span of one over the parameter itself, which lives as long
        // as the loop that reads it.
        const std::span<const CssValue> items =
            v.kind == CssValueKind::List ? ItemsOfValue(v) : std::span<const CssValue>(&v, 1);
        if (items.empty()) {
            ScratchString::AppendText(out, "auto");
            return true;
        }
        bool first = true;
        for (const CssValue& item : items) {
            if (!first) out.push_back(' ');
            first = false;
            if (IsAutoOrEmpty(item, id.autoWord)) {
                ScratchString::AppendText(out, "auto");
            } else if (item.kind == CssValueKind::Keyword && (item.a == id.cover || item.a == id.contain)) {
                ScratchString::AppendText(out, Css::CssKeywords::Name(item.a));
            } else if (item.kind == CssValueKind::Keyword) {
                return false;
            } else {
                const ResolvedPct r = ResolveLengthPctNoted(e, id.size, item);
                if (!r.ok) return false;
                ScratchString::AppendLengthPct(out, r.px, r.fraction);
            }
        }
        return true;
    }
    case 1:
    case 2:
        if (IsUnset(v)) {
            out.push_back('0');
            return true;
        }
        return AppendPosition(e, key == 1 ? id.posX : id.posY, v, out);
    case 3: {
        if (IsUnset(v)) {
            ScratchString::AppendText(out, "repeat");
            return true;
        }
        const std::span<const CssValue> items =
            v.kind == CssValueKind::List ? ItemsOfValue(v) : std::span<const CssValue>(&v, 1);
        if (items.empty()) return false;
        bool first = true;
        for (const CssValue& item : items) {
            if (item.kind != CssValueKind::Keyword) return false;
            if (!first) out.push_back(' ');
            first = false;
            ScratchString::AppendText(out, Css::CssKeywords::Name(item.a));
        }
        return true;
    }
    case 4:
    case 5:
        if (IsUnset(v)) {
            ScratchString::AppendText(out, key == 4 ? "padding-box" : "border-box");
            return true;
        }
        if (v.kind != CssValueKind::Keyword || !(v.a == id.borderBox || v.a == id.paddingBox || v.a == id.contentBox))
            return false;
        ScratchString::AppendText(out, Css::CssKeywords::Name(v.a));
        return true;
    default:
        return false;
    }
}

// Packs three things into one byte: the fit in bits 0-2, the tile bits in bits 3-6, and bit 7 for
// a size given in lengths. Fit 1 is contain, 2 cover, 3 the image's own or given size, and 0 a
// size that could not be written. A size of 20px 10px with plain repeat gives 3 | 0x80 | 5 << 3 =
// 0xAB. Emission passes report as false, so nothing is reported twice.
std::uint8_t Translator::BackgroundImageMode(std::uint32_t e, std::uint32_t layer, std::uint32_t count, bool report,
                                             bool vector) {
    const BackgroundsIds& id = BackgroundsId();
    const CssValue size = LayerValue(e, id.size, layer, count);
    std::uint8_t mode = 0;
    bool autoSize = true, given = false;
    // This buffer is the shared one, so text that a caller holds in scratch buffer 2 is lost
    // across the call.
    ScratchText& s = _scratchText[2];
    if (size.kind == CssValueKind::Keyword && size.a == id.cover) mode = 2;
    else if (size.kind == CssValueKind::Keyword && size.a == id.contain) mode = 1;
    else if (!IsAutoOrEmpty(size, id.autoWord)) {
        // "auto auto" is the initial size written out.
        bool allAuto = size.kind == CssValueKind::List && size.count != 0;
        if (allAuto)
            for (const CssValue& item : ItemsOfValue(size)) allAuto = allAuto && IsAutoOrEmpty(item, id.autoWord);
        // Lengths and percentages are the tile's own size.
        s.clear();
        given = !allAuto && LayerText(e, 0, size, s);
        // A vector reads its lengths itself.
        if (!allAuto && !given && report && !vector) ReportUnsupportedValue(e, id.size, size);
        autoSize = allAuto || given;
    }
    // An image of its own (or its given) size sits where background-position puts it,
    // drawn once or tiled from there over the box.
    if (mode == 0 && autoSize) mode = 3;
    s.clear();
    std::uint8_t tile = 0;
    const bool repeatRead = LayerText(e, 3, LayerValue(e, id.repeat, layer, count), s);
    // A repeat that could not be read leaves the tile bits at 0, which is no-repeat.
    if (repeatRead) tile = BackgroundTileBits(std::string_view(s.data(), s.size()));
    if (given) mode |= 0x80;
    if (!report) return std::uint8_t(mode | (tile << 3));
    struct Check {
        int key;
        std::uint16_t property;
        std::string_view initial;
    };
    const Check checks[5] = {{1, id.posX, "0"},
                             {2, id.posY, "0"},
                             {3, id.repeat, "repeat"},
                             {4, id.origin, "padding-box"},
                             {5, id.clip, "border-box"}};
    // What is left must equal the initial value to go unreported. Position and repeat are passed
    // over when the image line can carry them itself; origin and clip have no such way out.
    for (const Check& c : checks) {
        if ((mode != 0 || vector) && (c.key == 1 || c.key == 2)) continue;  // the fit position places the image
        if (mode != 0 && c.key == 3 && repeatRead && !vector) continue;
        const CssValue v = LayerValue(e, c.property, layer, count);
        s.clear();
        const bool read = LayerText(e, c.key, v, s);
        const std::string_view text(s.data(), s.size());
        if (vector && c.key == 3) {
            // A vector is drawn once: only a cover, which fills the box, repeats alike.
            if (mode != 2 && (!read || (text != "no-repeat" && text != "no-repeat no-repeat")))
                ReportUnsupportedValue(e, c.property, v);
            continue;
        }
        if (!read || text != c.initial) ReportUnsupportedValue(e, c.property, v);
    }
    return std::uint8_t(mode | (tile << 3));
}

void Translator::AnalyseBackgroundImage(std::uint32_t e) {
    const BackgroundsIds& id = BackgroundsId();
    const BackgroundLayers l = AnalyseBackgroundLayers(e);
    if (l.images == 0) {
        // Dropping the row tells the later steps that this element has no image line to emit.
        _backgroundImageRow[e] = kNoIndex;
        return;
    }
    // Gradients between two url layers have no line of their own to be drawn on.
    if (l.between != 0) ReportWithDetail(e, id.image, Value(e, id.image), -1);
    // The second number counts gradients too, since the emitter needs it to repeat shorter
    // property lists over the layers.
    _bgLayer[e] = {std::uint32_t(l.topImage), l.count};
    // An SVG document is drawn as a vector, which its size and position place.
    for (std::uint32_t k = 0; k < l.images; ++k)
        BackgroundImageMode(e, BackgroundUrlLayer(e, k), l.count, true, _nested && !BackgroundNestedSource(e, k).empty());
}

void Translator::WriteBackgroundLayers(std::uint32_t e, const BackgroundLayers& l, int pass) {
    const BackgroundsIds& id = BackgroundsId();
    const CssValue image = Value(e, id.image);
    // An inline box draws its gradients on its own line, under its one picture if it has one.
    const bool inlineDrawn = pass == 0 && (_backgroundImageRow[e] == kNoIndex || InlineBoxImage(e));
    if ((pass == 0 && IsReplacedMedia(e)) || (_boxClass[e] == 2 && !inlineDrawn)) {
        ReportWithDetail(e, id.image, image, -1);
        return;
    }
    // CSS lists the topmost layer first: pass 1 takes the layers above the top url layer,
    // pass 0 those below the lowest.
    const std::uint32_t first = pass == 0 && l.split ? std::uint32_t(l.imageLayer + 1) : 0;
    const std::uint32_t last = pass == 0 ? l.count : std::uint32_t(std::max(l.topImage, 0));
    ScratchText& text = _scratchText[1];
    // The length is kept so that a failure can cut off the attributes written so far. A line then
    // carries either its gradients with their keys or none of them.
    const std::size_t before = text.size();
    ScratchText& s = _scratchText[2];
    s.clear();
    bool ok = true;
    for (std::uint32_t i = first; i < last && ok; ++i) {
        if (l.Item(i).kind != CssValueKind::Function) continue;
        if (!s.empty()) ScratchString::AppendText(s, ", ");
        ok = WriteGradient(e, l.Item(i), s);
    }
    if (ok && !s.empty()) ScratchString::AppendAttribute(text, "bg", s);
    if (ok) ok = WriteBackgroundKeys(e, l, pass, first, last);
    if (ok) return;
    text.resize(before);
    ReportWithDetail(e, id.image, image, -1);
}

// Writes the sub-properties that go with the gradients just listed, in the same order and with the
// same separators. A key is left out when each gradient has the initial value; when one differs,
// the others are written as well, so that entries and gradients stay matched. False makes the
// caller undo the whole set.
bool Translator::WriteBackgroundKeys(std::uint32_t e, const BackgroundLayers& l, int pass, std::uint32_t first,
                                     std::uint32_t last) {
    const BackgroundsIds& id = BackgroundsId();
    struct Key {
        std::string_view key;
        int text;
        std::uint16_t property;
        std::string_view initial;
    };
    const Key keys[5] = {{"bgsize", 0, id.size, "auto"},
                         {"bgpos", 1, id.posX, "0 0"},
                         {"bgrepeat", 3, id.repeat, "repeat"},
                         {"bgorigin", 4, id.origin, "padding-box"},
                         {"bgclip", 5, id.clip, "border-box"}};
    ScratchText& s = _scratchText[2];
    for (const Key& k : keys) {
        if (pass == 1 && k.text >= 4) break;  // the upper layers take the element's padding box
        s.clear();
        bool differs = false;
        for (std::uint32_t i = first; i < last; ++i) {
            if (l.Item(i).kind != CssValueKind::Function) continue;
            if (!s.empty()) ScratchString::AppendText(s, ", ");
            // Marks where this layer's text starts, so that the comparison with the initial value
            // leaves out earlier layers and the comma.
            const std::size_t at = s.size();
            // The canvas panel's content box is the root's box, the layers' positioning area;
            // they are painted over the whole panel.
            if (_canvasGradients && k.text >= 4) {
                ScratchString::AppendText(s, k.text == 4 ? "content-box" : "border-box");
                differs = differs || std::string_view(s).substr(at) != k.initial;
                continue;
            }
            if (!LayerText(e, k.text, LayerValue(e, k.property, i, l.count), s)) return false;
            // The position key holds both axes: x was written by the line above and y follows
            // after a space, which is why its initial reads "0 0".
            if (k.text == 1) {
                s.push_back(' ');
                if (!LayerText(e, 2, LayerValue(e, id.posY, i, l.count), s)) return false;
            }
            differs = differs || std::string_view(s).substr(at) != k.initial;
        }
        if (differs) ScratchString::AppendAttribute(_scratchText[1], k.key, s);
    }
    // The upper layers wrote no origin or clip, so it is checked instead whether leaving them out
    // changes the picture.
    return pass == 0 || CheckUpperLayerBoxes(e, l, first, last);
}

// The border box differs from the padding box only where there is a border, and the content box
// only where there is padding, so other cases pass in silence. A real difference is reported once
// per property, yet the result stays true and the gradients are kept. False is left for a value
// that is no known box.
bool Translator::CheckUpperLayerBoxes(std::uint32_t e, const BackgroundLayers& l, std::uint32_t first,
                                      std::uint32_t last) {
    const BackgroundsIds& id = BackgroundsId();
    bool bordered = false, padded = false;
    for (int side = 0; side < 4; ++side) {
        bordered = bordered || _borders[e][std::size_t(side)] != 0;
        const Length& p = _paddings[e].v[side];
        padded = padded || (p.kind == 2 && (p.px != 0 || p.fraction != 0));
    }
    for (const std::uint16_t property : {id.origin, id.clip}) {
        bool reported = false;
        for (std::uint32_t i = first; i < last; ++i) {
            if (l.Item(i).kind != CssValueKind::Function) continue;
            const CssValue v = LayerValue(e, property, i, l.count);
            std::uint16_t box = property == id.origin ? id.paddingBox : id.borderBox;
            if (!IsUnset(v)) {
                if (v.kind != CssValueKind::Keyword || !(v.a == id.borderBox || v.a == id.paddingBox || v.a == id.contentBox))
                    return false;
                box = std::uint16_t(v.a);
            }
            // The layer above the image is drawn over the element's padding box.
            if (!reported && ((box == id.borderBox && bordered) || (box == id.contentBox && padded))) {
                ReportWithDetail(e, property, Value(e, property), -1);
                reported = true;
            }
        }
    }
    return true;
}

// Gives one rounded radius for the four corners, 0 when none is set, and -1 when a single number
// cannot stand for them. Corners are compared as stored values, before lengths are resolved, so
// equal radii written in different units count as different.
std::int32_t Translator::UniformCornerRadius(std::uint32_t e) const {
    const BackgroundsIds& id = BackgroundsId();
    const CssValue v = Value(e, id.radius[0]);
    for (int i = 1; i < 4; ++i) {
        const CssValue w = Value(e, id.radius[i]);
        if (w.kind != v.kind || w.aux != v.aux || w.count != v.count || w.a != v.a || w.b != v.b) return -1;
    }
    if (IsUnset(v) || !_styles) return 0;
    const Resolved r = EvalLength(*_styles, v, ContextOf(e), Basis{});
    // Written as a negated comparison so that NaN fails it too. The range kept is 0 to 255.
    if (!r.ok || !(r.px <= 255) || r.px < 0) return -1;
    return std::int32_t(std::nearbyint(r.px));
}

void UiDocEmitter::WriteBackgroundName(std::uint32_t e, std::uint32_t k) {
    // The topmost layer keeps the plain name; the ones below it are numbered from 2.
    if (k == 0) {
        WriteInlineName("background", e);
    } else {
        const std::string prefix = "background-" + std::to_string(k + 1);
        WriteInlineName(prefix, e);
    }
}

// Emits a url layer that is an SVG document as a vector line. Position and size are resolved
// first, then one of two forms is written: a frame over the whole box with an alignment for
// contain and cover, or a frame with its own place and size.
void UiDocEmitter::EmitBackgroundVector(std::uint32_t e, std::uint32_t k, const NestedDocument& d) {
    Translator& t = t_;
    const BackgroundsIds& id = BackgroundsId();
    t._text.Append("vector ");
    WriteBackgroundName(e, k);
    t._text.Append(" position=absolute");
    const std::uint32_t count = t._bgLayer[e][1];
    // The rank among the urls becomes a place in the whole list, by which the layer's other
    // properties are found. A lone layer is place 0.
    const std::uint32_t layer = count > 1 ? t.BackgroundUrlLayer(e, k) : 0;
    const std::uint32_t row = t._backgroundImageRow[e] + k;
    const Compile::ImageRows& rows = *t._imageRows;
    const double natural[2] = {row < rows.width.size() ? double(rows.width[row]) : 0,
                               row < rows.height.size() ? double(rows.height[row]) : 0};
    // Both natural sides have to be known and positive, since either may serve as a divisor below.
    const bool sized = natural[0] > 0 && natural[1] > 0;
    // The box the document fits: its viewBox, else its natural size.
    double box[4] = {d.viewBox[0], d.viewBox[1], d.viewBox[2], d.viewBox[3]};
    if (!d.viewBoxFlag) {
        box[0] = box[1] = 0;
        box[2] = natural[0];
        box[3] = natural[1];
    }
    const std::uint16_t axisProperty[2] = {id.posX, id.posY};
    ResolvedPct pos[2];
    CssValue posValue[2];
    for (int a = 0; a < 2; ++a) {
        posValue[a] = t.LayerValue(e, axisProperty[a], layer, count);
        if (IsUnset(posValue[a])) continue;
        if (const auto r = t.ResolvePosition(e, axisProperty[a], posValue[a])) pos[a] = *r;
        else t.ReportUnsupportedValue(e, axisProperty[a], posValue[a]);
    }
    // Its size: the lengths background-size gives, else its natural size; each a length or
    // a fraction of the box.
    ResolvedPct size[2];
    bool given[2] = {false, false};
    const CssValue sizeValue = t.LayerValue(e, id.size, layer, count);
    // Contain (1) and cover (2) fit it; otherwise (0) lengths or its own size size it.
    std::uint8_t mode = t.BackgroundImageMode(e, layer, count, false, true) & 7;
    // Own size and unreadable size are treated alike from here on, because the lengths are worked
    // out below and not by the line's reader.
    if (mode == 3) mode = 0;
    if (mode == 0 && !IsAutoOrEmpty(sizeValue, id.autoWord)) {
        const std::span<const CssValue> items = sizeValue.kind == CssValueKind::List ? t.ItemsOfValue(sizeValue)
                                                                                     : std::span<const CssValue>(&sizeValue, 1);
        // The first item is the width and the second the height. A single length gives the width
        // alone, and the height then follows from the proportions.
        for (std::size_t a = 0; a < 2 && a < items.size(); ++a) {
            if (IsAutoOrEmpty(items[a], id.autoWord)) continue;
            const ResolvedPct r = t.ResolveLengthPctNoted(e, id.size, items[a]);
            if (!r.ok) continue;
            size[a] = r;
            given[a] = true;
        }
    }
    // Fills in the side that was not given. For a natural size of 40 by 20 and a width of 100, the
    // height is 100 * 20 / 40 = 50. A side given as a fraction cannot be scaled here, as the box
    // is not known, so the picture is fitted instead. The given flags stay as they are, so with
    // neither side set both take their natural length.
    for (int a = 0; a < 2; ++a) {
        if (given[a]) continue;
        const int o = 1 - a;
        if (sized && given[o] && size[o].fraction == 0) size[a].px = size[o].px * natural[a] / natural[o];
        else if (sized && !given[o]) size[a].px = natural[a];
        else if (mode == 0) mode = 1;  // no size of its own: fitted into the box
        size[a].ok = true;
    }
    std::string fit;
    if (mode == 1 || mode == 2) {
        // Contain and cover fill the box; the position picks the alignment.
        static constexpr std::string_view kAlign[3] = {"Min", "Mid", "Max"};
        int align[2] = {1, 1};
        for (int a = 0; a < 2; ++a) {
            const double f = pos[a].fraction;
            // Only 0, 50% and 100% have an alignment word; other positions fall to the middle and
            // are reported. Cover at 100% 0 gives "xMaxYMin slice".
            align[a] = f == 0 ? 0 : f == 1 ? 2 : 1;
            if (pos[a].px != 0 || (f != 0 && f != 0.5 && f != 1))
                t.ReportUnsupportedValue(e, axisProperty[a], posValue[a]);
        }
        fit = "x" + std::string(kAlign[align[0]]) + "Y" + std::string(kAlign[align[1]]) + (mode == 2 ? " slice" : "");
        t._text.Append(" left=0 top=0 w=100% h=100%");
    } else {
        static constexpr std::string_view kNear[2] = {"left", "top"}, kFar[2] = {"right", "bottom"};
        std::string shift;
        for (int a = 0; a < 2; ++a) {
            const double f = pos[a].fraction;
            std::string percent;
            if (f == 0) {
                AttrLength(kNear[a], pos[a].px);
            } else if (f == 1) {
                // The offset is measured from the far edge, so its sign turns: 100% less 10 pixels
                // becomes a distance of 10 from the right or bottom.
                AttrLength(kFar[a], -pos[a].px);
            } else {
                // A fraction of the free space: that much of the box less as much of itself.
                Compile::AppendCompactNumber(100 * f, percent);
                // Together with the shift this gives the CSS meaning of a percentage. In a box of
                // 200, a picture of 40 at 50% starts at 100 - 20 = 80, half of the 160 left free.
                Attr(kNear[a], percent + "%");
                if (pos[a].px != 0) t.ReportUnsupportedValue(e, axisProperty[a], posValue[a]);
            }
            if (a) shift.push_back(',');
            shift += percent.empty() ? std::string("0") : "-" + percent + "%";
        }
        if (shift != "0,0") Attr("translate", shift);
        for (int a = 0; a < 2; ++a) {
            const std::string_view key = a ? "h" : "w";
            // A size that mixes a fraction with pixels keeps the fraction and is reported.
            if (size[a].fraction != 0) {
                std::string percent;
                Compile::AppendCompactNumber(100 * size[a].fraction, percent);
                Attr(key, percent + "%");
                if (size[a].px != 0) t.ReportUnsupportedValue(e, id.size, sizeValue);
            } else {
                AttrLength(key, size[a].px);
            }
        }
        fit = d.aspectText.empty() ? std::string("xMidYMid") : d.aspectText;
    }
    if (t.CanvasTakesUrlLayers(e)) WriteCanvasLayersZ();
    else AttrBoxZ(e);
    WriteVectorFrame(box[2] > 0 && box[3] > 0, box, fit + " snapped");
    // What the nested document could not express is reported on the element that shows it.
    for (const auto& [reason, property] : d.untranslated) t.ReportUntranslated(reason, e, property, CssValue{});
    // The gradients above every url layer ride on the top one's line.
    if (k == 0) AppendExtraAttrs(e, 1);
}

// Tells whether a canvas image stays in place when its frame grows past the root's height.
// Vertical position and size have to be lengths or unset, since a percentage, cover or contain
// would change with the frame. Both sides of a size pair are checked.
bool Translator::CanvasUrlLayerRunsOn(std::uint32_t e, std::uint32_t k) const {
    const BackgroundsIds& id = BackgroundsId();
    const std::uint32_t count = _bgLayer[e][1];
    const std::uint32_t layer = count > 1 ? BackgroundUrlLayer(e, k) : 0;
    const CssValue y = LayerValue(e, id.posY, layer, count), size = LayerValue(e, id.size, layer, count);
    const auto length = [&](const CssValue& v) { return IsAutoOrEmpty(v, id.autoWord) || v.kind == CssValueKind::Length; };
    if (!length(y)) return false;
    if (size.kind != CssValueKind::List) return length(size);
    for (const CssValue& item : ItemsOfValue(size))
        if (!length(item)) return false;
    return true;
}

// An inline box can carry its picture on its own line when there is exactly one image, it is not
// fixed and it is no vector. Both WriteBackgroundLayers and the layer split depend on a class 2
// box being handled this way and not with a line for the picture.
bool Translator::InlineBoxImage(std::uint32_t e) const {
    if (_boxClass[e] != 2 || _backgroundImageRow[e] == kNoIndex) return false;
    const BackgroundLayers l = AnalyseBackgroundLayers(e);
    if (l.images != 1 || (_fixedBackground[e] & 2) || FindNestedBackground(e, 0)) return false;
    // The box's line holds one picture, its colour under it and its gradients all on one
    // side of it.
    bool above = false, below = false;
    for (std::uint32_t i = 0; i < l.count; ++i) {
        const CssValue item = l.Item(i);
        // A url without an image row is not counted in images, so the list itself is searched for
        // a second one.
        if (item.kind == CssValueKind::Url && std::int32_t(i) != l.imageLayer) return false;
        if (item.kind == CssValueKind::Function) (std::int32_t(i) < l.imageLayer ? above : below) = true;
    }
    return !(above && below);
}

// With no url layer imageLayer is -1, the loop does not start and the answer is false.
bool Translator::InlineGradientsOverImage(std::uint32_t e) const {
    const BackgroundLayers l = AnalyseBackgroundLayers(e);
    for (std::uint32_t i = 0; i < l.count && std::int32_t(i) < l.imageLayer; ++i)
        if (l.Item(i).kind == CssValueKind::Function) return true;
    return false;
}

void UiDocEmitter::EmitImage(std::uint32_t e, std::uint32_t k) {
    Translator& t = t_;
    // A nested document takes the vector path for the whole line, so nothing may be written before
    // this test.
    if (const NestedDocument* d = t.FindNestedBackground(e, k)) return EmitBackgroundVector(e, k, *d);
    t._text.Append("image ");
    WriteBackgroundName(e, k);
    const bool fixed = (t._fixedBackground[e] & 2) && t.UrlLayerIsFixed(e, k);
    t._text.Append(fixed ? " position=fixed left=0 top=0 w=100% h=100%" : " position=absolute left=0 top=0 w=100% h=100%");
    if (t.CanvasTakesUrlLayers(e)) {
        // The canvas's tiles run on below a root shorter than the window, from the root's
        // corner, where lengths alone place and size them.
        if (t.CanvasUrlLayerRunsOn(e, k)) AttrLength("minh", double(t._viewport->height));
        WriteCanvasLayersZ();
    } else {
        AttrBoxZ(e);
    }
    WriteBackgroundImageKeys(e, k);
}

// Writes the source, fit, position and tiling of a raster url layer. The mode comes from the same
// function as in the analysis, here without reports, so both steps judge the layer alike.
void UiDocEmitter::WriteBackgroundImageKeys(std::uint32_t e, std::uint32_t k) {
    Translator& t = t_;
    const BackgroundsIds& id = BackgroundsId();
    const std::uint32_t count = t._bgLayer[e][1];
    const std::uint32_t layer = count > 1 ? t.BackgroundUrlLayer(e, k) : 0;
    PositionPair pair;
    pair.xProperty = id.posX;
    pair.yProperty = id.posY;
    pair.x = t.LayerValue(e, id.posX, layer, count);
    pair.y = t.LayerValue(e, id.posY, layer, count);
    // An initial position is the top left corner.
    if (IsUnset(pair.x)) pair.x = CssValue::Length(Css::CssUnits::kPx, 0);
    if (IsUnset(pair.y)) pair.y = CssValue::Length(Css::CssUnits::kPx, 0);
    // The pair is marked as set even when both axes were unset, which is why those were first
    // turned into explicit zero lengths.
    pair.set = true;
    const std::uint8_t mode = t.BackgroundImageMode(e, layer, count, false, false);
    const bool source = WriteImageSource(e, t._backgroundImageRow[e] + k, mode & 7, id.image, pair);
    // Tiling is written only beside a source that was written, and tile bits of 0 need no key.
    if (const std::uint8_t tile = (mode >> 3) & 15; source && tile) {
        static constexpr std::string_view kWord[4] = {"no-repeat", "repeat", "space", "round"};
        std::string text(kWord[tile & 3]);
        // The second word is added when the axes differ. Bits 9 give "repeat space", and 1, from
        // repeat-x, gives "repeat no-repeat".
        if ((tile & 3) != (tile >> 2)) text.append(" ").append(kWord[tile >> 2]);
        Attr("tile", {});
        t._text.WriteValue(text);
    }
    ScratchText& s = t._scratchText[2];
    s.clear();
    // The buffer still held text from the mode call, so it is cleared before the size is written
    // into it. Bit 7 is set only for sizes in lengths or percentages, so cover, contain and auto
    // write no tile size.
    if ((mode & 0x80) && source && t.LayerText(e, 0, t.LayerValue(e, id.size, layer, count), s)) {
        Attr("tilesize", {});
        t._text.WriteValue(std::string_view(s.data(), s.size()));
    }
    // The gradients above every url layer ride on the top one's line.
    if (k == 0) AppendExtraAttrs(e, 1);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
