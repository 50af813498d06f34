#include "Compile/ImageCollection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Cascade/CascadeMemory.h"
#include "Cascade/CascadeRun.h"
#include "Compile/Dimension.h"
#include "Compile/DomView.h"
#include "Compile/ImageProbe.h"
#include "Compile/ModelCollection.h"
#include "Compile/UrlResolution.h"
#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/PhaseTimer.h"
#include "Css/StyleContext.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

constexpr std::uint8_t kPictureElement = 73, kVideoElement = 110;
constexpr std::uint32_t kImagesSlot = 25;
constexpr int kMediaGrowAttempts = 8;

bool ImageCollectionIsHtml(const Html::DomStorage& d, std::uint32_t node, std::uint8_t id) {
    return node < d.nodeCount && d.views.kind.data[node] == static_cast<std::uint8_t>(Html::NodeKind::HtmlElement) &&
           d.views.elementId.data[node] == id;
}

std::uint32_t ImageCollectionOffsetOf(const Html::DomStorage& d, std::uint32_t node) {
    return node < d.nodeCount ? d.views.sourceOffset.data[node] : 0;
}

bool MediaTrampoline(void* memo, std::string_view text) { return static_cast<MediaMemo*>(memo)->Evaluate(text); }

struct Availability {
    std::string_view base;
    const PageSource* source;
};
bool AvailableTrampoline(void* c, std::string_view url) {
    const auto* a = static_cast<const Availability*>(c);
    const auto resolved = ResolveUrl(a->base, url);
    return resolved && a->source->available(StripUrlFragment(*resolved));
}

std::optional<std::string_view> NodeText(DomView& view, std::uint32_t node, std::string_view name) {
    if (node >= view.elementOf.size() || view.elementOf[node] == kNoElement) return std::nullopt;
    return view.Attribute(view.elementOf[node], DomView::AttributeId(name).value_or(0), name);
}

std::int32_t AttributeInteger(DomView& view, std::uint32_t node, std::string_view name) {
    if (node == kNoElement) return -1;
    const auto text = NodeText(view, node, name);
    if (!text) return -1;
    const auto value = ParseDimensionValue(std::string(*text));
    if (!value) return -1;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value->integer, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool MediaMemo::Evaluate(std::string_view text) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (entries[i].text.size() == text.size() && std::memcmp(entries[i].text.data(), text.data(), text.size()) == 0)
            return entries[i].result != 0;
    if (!context) return false;
    ++evaluations;
    // A failure for room is not an answer: grow the context and ask again, and never
    // remember what a failure gave.
    for (int attempt = 0; attempt < kMediaGrowAttempts; ++attempt) {
        const Core::Result<bool> r = Css::EvaluateMediaTextStatus(*context, text, viewport);
        if (r) {
            Entry& e = count < 16 ? entries[count++] : entries[nextVictim++ % 16];
            e = Entry{text, static_cast<std::uint8_t>(*r)};
            return *r;
        }
        if (!context->Grow(text.size())) break;
    }
    return false;
}

ImageEnvironment SelectionEnvironment(const CompiledPage& page, const PageSource& source, Css::StyleContext* context,
                                      MediaMemo& memo) {
    memo.context = context;
    memo.viewport = Css::ViewportValues{page.viewport.width, page.viewport.height, page.viewport.font_size,
                                        page.viewport.media_preferences};
    ImageEnvironment e;
    e.viewportWidth = page.viewport.width;
    e.viewportHeight = page.viewport.height;
    e.fontSize = page.viewport.font_size;
    e.devicePixelRatio = source.devicePixelRatio;
    e.modernImageTypes = source.modernImageTypes;
    e.mediaEvaluator = TextPredicate{&MediaTrampoline, &memo};
    return e;
}

std::vector<SelectedSource> SelectPictureSources(const CompiledPage& page, const PageSource& source, Css::StyleContext& context) {
    std::vector<SelectedSource> out;
    if (!page.view || !page.document) return out;
    const DomView& v = *page.view;
    const Html::DomStorage& d = *page.document;
    MediaMemo memo;
    std::optional<ImageEnvironment> environment;
    for (std::uint32_t e = 0; e < v.ElementCount(); ++e) {
        const std::uint32_t node = v.elements[e];
        if (!ImageCollectionIsHtml(d, node, Html::ElementNames::kImg) || !ImageCollectionIsHtml(d, d.views.parent.data[node], kPictureElement)) continue;
        if (!environment) environment = SelectionEnvironment(page, source, &context, memo);
        const auto choice = SelectImageSource(d, node, *environment);
        if (choice && choice->element != node) out.push_back(SelectedSource{e, choice->element});
    }
    return out;
}

ImageCollector::ImageCollector(CompiledPage& page, const PageSource& source, const Css::StyleContext* context,
                               const Css::CascadeOutput* output, const ImageEnvironment& environment)
    : page_(page), source_(source), baseUrl_(page.baseUrl), sheets_(page.sheets), images_(page.images),
      untranslated_(page.untranslated), environment_(environment), context_(context), output_(output) {}

void ImageCollector::Run() {
    const CompiledNodes& n = page_.nodes;
    const Html::DomStorage& d = *page_.document;
    DomView& v = *page_.view;
    // Rows under a model that loaded or is deferred are its fallback content.
    std::vector<std::uint8_t> passed(n.Size(), 0);
    for (std::uint32_t m = 0; m < page_.models.Size(); ++m)
        if (page_.models.state[m] != 0 && page_.models.row[m] < n.Size()) passed[page_.models.row[m]] = 1;
    for (std::uint32_t row = 0; row < n.Size(); ++row)
        if (n.parent[row] < row && passed[n.parent[row]]) passed[row] = 1;

    static const std::uint16_t backgroundImage = *Css::CssProperties::Find("background-image");
    static const std::uint16_t listStyleImage = *Css::CssProperties::Find("list-style-image");
    static const std::uint16_t content = *Css::CssProperties::Find("content");
    static const std::uint16_t display = *Css::CssProperties::Find("display");
    static const std::uint16_t listItem = Css::CssKeywords::Find("list-item").value_or(0);
    for (std::uint32_t row = 0; row < n.Size(); ++row) {
        // Rows under an object that shows its data are the fallback it does not show.
        if (n.parent[row] < row && passed[n.parent[row]]) passed[row] = 1;
        if (!n.rendered[row] || n.kind[row] == 0 || passed[row]) continue;
        const std::uint32_t node = n.node[row];
        if (n.pseudo[row] == 0 && ImageCollectionIsHtml(d, node, Html::ElementNames::kObject)) {
            const auto data = NodeText(v, node, "data");
            if (data && !data->empty()) {
                AddImage(row, 0, baseUrl_, *data, 1.0f, -1, kNoElement);
                if (images_.failed.back() != 1) passed[row] = 1;
            }
            continue;
        }
        if (n.pseudo[row] == 0 && ImageCollectionIsHtml(d, node, Html::ElementNames::kImg)) {
            // An img without a source keeps a row too: the translation draws it as a
            // broken image (its alternative text, or nothing).
            if (const auto c = SelectImageSource(d, node, environment_))
                AddImage(row, 0, baseUrl_, c->url, c->density, c->sizes, c->element);
            else
                AddImage(row, 0, baseUrl_, {}, 1.0f, -1, kNoElement);
        } else if (n.pseudo[row] == 0 && ImageCollectionIsHtml(d, node, kVideoElement)) {
            const auto poster = NodeText(v, node, "poster");
            if (poster && !poster->empty()) AddImage(row, 2, baseUrl_, *poster, 1.0f, -1, kNoElement);
        }
        if (!context_ || !output_ || node >= v.elementOf.size()) continue;
        const std::uint32_t element = v.elementOf[node];
        if (element == kNoElement) continue;
        const Css::CascadeEntry* entry = n.pseudo[row] ? Css::FindEntry(*output_, element, n.pseudo[row])
                                         : element < output_->entries.count ? &output_->entries.items[element]
                                                                            : nullptr;
        if (!entry) continue;
        // A list item's marker image (inherited by everything below a list: items only).
        if (n.pseudo[row] == 0) {
            const Css::ValueResult shown = Css::CascadedValue(*output_, *entry, display);
            bool item = shown.present && shown.value.kind == Css::CssValueKind::Keyword && shown.value.a == listItem;
            if (shown.present && shown.value.kind == Css::CssValueKind::List)
                for (std::uint32_t i = 0; i < shown.value.count; ++i) {
                    const Css::CssValue& k = context_->_listValues.items[shown.value.a + i];
                    item = item || (k.kind == Css::CssValueKind::Keyword && k.a == listItem);
                }
            const Css::ValueResult marker = item ? Css::CascadedValue(*output_, *entry, listStyleImage) : Css::ValueResult{};
            if (marker.present && marker.value.kind == Css::CssValueKind::Url)
                AddImage(row, 3, SheetBaseOf(marker.value.a), std::string_view(context_->_text.items + marker.value.a, marker.value.b),
                         1.0f, -1, kNoElement);
        }
        // A ::before or ::after whose content is one image is that image.
        if (n.pseudo[row] == 1 || n.pseudo[row] == 2) {
            const Css::ValueResult shown = Css::CascadedValue(*output_, *entry, content);
            if (shown.present && shown.value.kind == Css::CssValueKind::Url)
                AddImage(row, 4, SheetBaseOf(shown.value.a), std::string_view(context_->_text.items + shown.value.a, shown.value.b),
                         1.0f, -1, kNoElement);
        }
        const Css::ValueResult value = Css::CascadedValue(*output_, *entry, backgroundImage);
        if (!value.present) continue;
        const Css::CssValue* items = &value.value;
        std::uint32_t count = 1;
        if (value.value.kind == Css::CssValueKind::List) {
            items = context_->_listValues.items + value.value.a;
            count = value.value.count;
        }
        // One row per url layer, topmost first: the rows of a box follow one another.
        for (std::uint32_t i = 0; i < count; ++i) {
            const Css::CssValue* url = &items[i];
            if (url->kind != Css::CssValueKind::Url) continue;
            const std::string_view text(context_->_text.items + url->a, url->b);
            AddImage(row, 1, SheetBaseOf(url->a), text, 1.0f, -1, kNoElement);
        }
    }
}

std::string_view ImageCollector::SheetBaseOf(std::uint32_t textOffset) const {
    for (const SheetBase& s : sheets_)
        if (textOffset >= s.textStart && textOffset < s.textEnd) return s.baseUrl;
    return baseUrl_;
}

void ImageCollector::AddImage(std::uint32_t row, std::uint8_t kind, std::string_view base, std::string_view text,
                              float density, double sizes, std::uint32_t element) {
    const Html::DomStorage& d = *page_.document;
    DomView& v = *page_.view;
    const std::uint32_t node = page_.nodes.node[row];
    const std::optional<std::string> resolved = text.empty() ? std::nullopt : ResolveUrl(base, text);
    const std::uint32_t index = static_cast<std::uint32_t>(images_.Size());
    images_.row.push_back(row);
    images_.kind.push_back(kind);
    images_.url.emplace_back(resolved ? StripUrlFragment(*resolved) : text);
    images_.loaded.emplace_back();
    images_.format.push_back(0);
    images_.width.push_back(0);
    images_.height.push_back(0);
    images_.aspect.push_back(0);
    std::string alt;
    if (kind == 0)
        if (const auto a = NodeText(v, node, "alt")) alt = *a;
    images_.alt.push_back(std::move(alt));
    if (kind == 1 || kind >= 3) {
        images_.widthAttribute.push_back(-1);
        images_.heightAttribute.push_back(-1);
    } else {
        const DimensionSourceNodes s = v.DimensionSources(node, element);
        images_.widthAttribute.push_back(AttributeInteger(v, s.width, "width"));
        images_.heightAttribute.push_back(AttributeInteger(v, s.height, "height"));
    }
    images_.density.push_back(density);
    images_.sizes.push_back(sizes);
    images_.svgText.emplace_back();
    images_.failed.push_back(1);

    const Untranslated record{kFromResource, kImageNotLoaded, static_cast<std::int32_t>(node), -1, ImageCollectionOffsetOf(d, node),
                              static_cast<std::int32_t>(index)};
    if (text.empty()) return;
    std::optional<LoadedImage> image;
    if (resolved && source_.image) image = source_.image(images_.url[index]);
    if (!image) {
        if (resolved && source_.pending && source_.pending(images_.url[index])) {
            images_.failed[index] = 2;
            return;
        }
        untranslated_.push_back(record);
        return;
    }
    images_.loaded[index] = image->url;
    const auto probe = ProbeImageSize(image->bytes);
    if (!probe) {
        Untranslated r = record;
        r.code = kImageNotRecognised;
        untranslated_.push_back(r);
        return;
    }
    images_.failed[index] = 0;
    images_.format[index] = static_cast<std::uint8_t>(probe->format);
    images_.width[index] = probe->width;
    images_.height[index] = probe->height;
    images_.aspect[index] = probe->aspect;
    if (probe->format == ProbedImageFormat::Svg && image->bytes.size() <= kMaxSvgTextBytes)
        images_.svgText[index].assign(reinterpret_cast<const char*>(image->bytes.data()), image->bytes.size());
}

void CollectImages(CompiledPage& page, const PageSource& source, Css::StyleContext* context, const Css::CascadeOutput* output) {
    if (!page.document || !page.view) return;
    if (source.models) {
        CollectModels(page, source, page.baseUrl, page.models, page.untranslated);
        // A model that loaded is carried over: its document note is no longer true.
        std::uint32_t removed = 0;
        auto& u = page.untranslated;
        const auto loadedNode = [&](std::int32_t node) {
            for (std::uint32_t m = 0; m < page.models.Size(); ++m)
                if (page.models.state[m] == 2 && std::int32_t(page.nodes.node[page.models.row[m]]) == node) return true;
            return false;
        };
        const std::uint32_t end = std::min<std::uint32_t>(page.untranslatedNotesEnd, std::uint32_t(u.size()));
        std::uint32_t out = 0;
        for (std::uint32_t i = 0; i < u.size(); ++i) {
            const bool drop = i < end && u[i].source == kFromDocument && u[i].code == 1 && loadedNode(u[i].node);
            if (drop) ++removed;
            else u[out++] = u[i];
        }
        u.resize(out);
        page.untranslatedNotesEnd -= std::min(page.untranslatedNotesEnd, removed);
        page.untranslatedReportsEnd -= std::min(page.untranslatedReportsEnd, removed);
    }
    Css::PhaseTimer timer(kImagesSlot);
    MediaMemo memo;
    ImageEnvironment environment = SelectionEnvironment(page, source, context, memo);
    Availability availability{page.baseUrl, &source};
    if (source.available) environment.availability = TextPredicate{&AvailableTrampoline, &availability};
    ImageCollector(page, source, context, output, environment).Run();
}

void CollectImages(CompiledPage& page, const PageSource& source) {
    CollectImages(page, source, page.memory.styleContext.get(), page.memory.cascade ? &page.memory.cascade->Output() : nullptr);
}

void CompiledPage::RecollectMedia(const PageSource& source) {
    const std::uint32_t sheetsEnd = std::min<std::uint32_t>(untranslatedSheetsEnd, std::uint32_t(untranslated.size()));
    const std::uint32_t notesEnd = std::clamp<std::uint32_t>(untranslatedNotesEnd, sheetsEnd, std::uint32_t(untranslated.size()));
    const std::uint32_t reportsEnd = std::clamp<std::uint32_t>(untranslatedReportsEnd, notesEnd, std::uint32_t(untranslated.size()));
    // The document has not changed since its notes were made: they are appended as they were.
    const std::vector<Untranslated> notes(untranslated.begin() + sheetsEnd, untranslated.begin() + notesEnd);
    const std::vector<Untranslated> reports(untranslated.begin() + notesEnd, untranslated.begin() + reportsEnd);
    untranslated.resize(sheetsEnd);
    untranslated.insert(untranslated.end(), notes.begin(), notes.end());
    untranslatedNotesEnd = std::uint32_t(untranslated.size());
    untranslated.insert(untranslated.end(), reports.begin(), reports.end());
    untranslatedReportsEnd = std::uint32_t(untranslated.size());
    models = ModelRows{};
    images = ImageRows{};
    CollectImages(*this, source);
}

}  // namespace Oskeldar::Brevanta::Compile
