// Images that give nothing, drawn as Chromium draws them: the alternative text behind a
// small broken-image icon, the icon alone, a framed box of the page's size with the icon,
// or nothing. The icon is this program's own drawing in panels: a pale page with a grey
// edge and a green hill.
#include "Html/NameTables.h"
#include "Translate/Emitter.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {
namespace {

std::uint16_t AltId() {
    static const std::uint16_t id = Html::AttributeNames::Id("alt").value_or(0);
    return id;
}

}  // namespace

bool Translator::ImageRowBroken(std::uint32_t e, bool* sourceGiven) const {
    if (sourceGiven) *sourceGiven = false;
    if (_imageRow.empty() || !_imageRows || Namespace(e) != 1 || !IsHtml(e, Html::ElementNames::kImg)) return false;
    const std::uint32_t row = _imageRow[e];
    const Compile::ImageRows& rows = *_imageRows;
    // Without a row the compile did not look at this img (a translation without images).
    if (row == kNoIndex || row >= rows.Size() || row >= rows.url.size()) return false;
    const bool given = !rows.url[row].empty();
    if (sourceGiven) *sourceGiven = given;
    // An image still on its way is an empty box of its size, not a broken one.
    return !given || (row < rows.failed.size() && rows.failed[row] == 1);
}

bool Translator::ImageRowPending(std::uint32_t e) const {
    if (_imageRow.empty() || !_imageRows || Namespace(e) != 1 || !IsHtml(e, Html::ElementNames::kImg)) return false;
    const std::uint32_t row = _imageRow[e];
    const Compile::ImageRows& rows = *_imageRows;
    return row != kNoIndex && row < rows.failed.size() && rows.failed[row] == 2;
}

std::uint8_t Translator::BrokenImageForm(std::uint32_t e) const {
    bool given = false;
    if (_innerLayout[e] == 4 || !ImageRowBroken(e, &given)) return kBrokenNone;
    if (_innerLayout[e] == 0) return kBrokenAlt;
    const Html::DomStorage* doc = _page->document.get();
    const std::uint32_t r = _node[e];
    bool altPresent = false, altEmpty = true;
    if (doc && AltId() != 0 && _nodes->pseudo[r] == 0) {
        const Html::AttributeLookup found = doc->FindAttribute(_nodes->node[r], AltId(), {});
        altPresent = found.found;
        altEmpty = !found.found || doc->AttributeValue(found.index).empty();
    }
    if (altPresent && altEmpty) return kBrokenNothing;
    if (!given) return altPresent ? kBrokenNone : kBrokenNothing;
    const Compile::ImageRows& rows = *_imageRows;
    const std::uint32_t row = _imageRow[e];
    const bool sized = row < rows.widthAttribute.size() && row < rows.heightAttribute.size() &&
                       rows.widthAttribute[row] >= 0 && rows.heightAttribute[row] >= 0;
    return sized ? kBrokenFramed : kBrokenIcon;
}

void UiDocEmitter::EmitBrokenIcon(std::uint32_t e) {
    Translator& t = t_;
    t._text.Append("panel ");
    WriteName("brokenicon", e);
    const std::uint8_t form = t.BrokenImageForm(e);
    // Before the alternative text its foot is two pixels under the text's baseline; inside
    // a frame it starts one pixel in from the border. Its pieces are placed in it.
    if (form == kBrokenAlt) t._text.Append(" inline=atomic ivalign=-2px position=relative");
    else t._text.Append(" position=relative");
    t._text.Append(" preset=top-left w=16 h=16 sizing=border");
    if (form == kBrokenFramed) t._text.Append(" ml=1 mt=1");
    t._text.Append(" bw=1 bc=0.576471,0.576471,0.576471,1 tint=0.854902,0.898039,0.976471,1 layout=flow");
}

void UiDocEmitter::EmitBrokenIconPiece(std::uint32_t e, std::uint32_t piece) {
    // A green hill in three steps, then the page's folded corner (its fold, the white
    // beyond it and the crease under it), a white cloud and
    // the tear down to the foot, in the icon's padding box.
    static constexpr std::string_view kNames[kBrokenIconPieces] = {"brokenhill", "brokenslope", "brokenknoll",
                                                                   "brokenfold", "brokencorner", "brokencrease",
                                                                   "brokencloud", "brokentear", "brokenrip",
                                                                   "brokenfoot"};
    static constexpr std::string_view kGreen = " tint=0.345098,0.682353,0.223529,1", kWhite = " tint=1,1,1,1",
                                  kFold = " tint=0.733333,0.733333,0.733333,1",
                                  kCrease = " tint=0.580392,0.580392,0.580392,1";
    struct Place {
        const char* box;
        bool green;
    };
    static constexpr Place kPlaces[kBrokenIconPieces] = {
        {" left=4 top=9 w=5 h=2", true},  {" left=1 top=11 w=7 h=3", true}, {" left=11 top=12 w=2 h=2", true},
        {" left=9 top=0 w=3 h=3", false},   {" left=11 top=-1 w=4 h=2", false}, {" left=10 top=3 w=5 h=1", false},
        {" left=3 top=3 w=4 h=2", false}, {" left=12 top=8 w=3 h=3", false},
        {" left=9 top=10 w=3 h=3", false},  {" left=7 top=13 w=3 h=2", false}};
    t_._text.Append("panel ");
    WriteName(kNames[piece], e);
    t_._text.Append(" position=absolute");
    t_._text.Append(kPlaces[piece].box);
    t_._text.Append(kPlaces[piece].green ? kGreen : piece == 3 ? kFold : piece == 5 ? kCrease : kWhite);
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
