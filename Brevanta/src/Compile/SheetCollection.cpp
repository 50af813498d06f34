#include "Compile/SheetCollection.h"

#include "Compile/UrlResolution.h"
#include "Css/SheetEncoding.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Compile {

using Core::Error;

namespace {
constexpr std::uint8_t kAuthorOrigin = 1;
constexpr std::uint32_t kDroppedReportsWord = 23;  // of a style checkpoint

bool IsBudgetCode(Error e) {
    return e == Error::LengthOverBudget || e == Error::CountOverBudget || e == Error::ArenaFull;
}
Core::Status ToStatus(Error e) { return Core::Status::Fail(e); }
}  // namespace

SheetCollector::SheetCollector(Css::StyleContext& context, const PageSource& source, CompiledPage& page)
    : context_(context), source_(source), page_(page) {
    page_.sheetOwners.assign(1, -1);
}

// Runs the operation; on ArenaFull or dropped reports grows the context and runs it again
// from the same checkpoint, until it fits or nothing can grow.
template <class Operation>
auto SheetCollector::WithGrowth(Operation&& operation, std::uint64_t hint) -> decltype(operation()) {
    for (;;) {
        const Css::StyleCheckpoint checkpoint = context_.Checkpoint();
        auto result = operation();
        const bool dropped = context_.DroppedReports() != checkpoint.words[kDroppedReportsWord];
        if (!dropped && (result.has_value() || result.error() != Error::ArenaFull)) return result;
        if (!context_.Grow(hint)) {
            context_.ClearDemand();
            return result;
        }
        context_.Rollback(checkpoint);
    }
}

void SheetCollector::AddRecord(std::uint8_t code, std::int32_t node, std::uint32_t offset) {
    Untranslated u;
    u.source = kFromResource;
    u.code = code;
    u.node = node;
    u.offset = offset;
    page_.untranslated.push_back(u);
}

std::optional<SheetCollector::Loaded> SheetCollector::LoadSheet(std::string_view base, std::string_view href,
                                                                std::int32_t owner) {
    std::optional<std::string> resolved;
    if (!href.empty()) resolved = ResolveUrl(base, href);
    std::string url = resolved ? std::string(StripUrlFragment(*resolved)) : std::string(href);
    page_.sheetRequests.push_back(SheetRequest{url, owner, -1});
    const std::uint32_t request = static_cast<std::uint32_t>(page_.sheetRequests.size() - 1);
    if (!resolved || !source_.sheet) return std::nullopt;
    for (const std::string& s : importStack_)
        if (s == url) return std::nullopt;
    if (importStack_.size() > kMaxImportDepth || page_.sheetRequests.size() > kMaxSheetRequests) return std::nullopt;
    std::optional<LoadedSheet> sheet = source_.sheet(url);
    if (!sheet) return std::nullopt;
    return Loaded{std::move(*sheet), request};
}

Core::Result<std::uint32_t> SheetCollector::MediaOf(const Html::DomStorage& document, const Html::StyleSource& s) {
    const std::string_view media = document.AttributeTextBuffer(s.media);
    if (media.empty()) return 0u;
    return WithGrowth([&] { return Css::ParseMediaList(context_, media, 0); }, media.size());
}

Core::Result<std::uint32_t> SheetCollector::ImportLayer(const Css::ImportDiscovery& rule, std::uint32_t layer) {
    for (const Css::TextSpan& name : rule.layerStatements) {
        const auto r = WithGrowth([&] { return Css::ResolveLayerName(context_, name.View(), layer); }, name.length);
        if (!r) return r;
    }
    if (rule.layerKind == 0) return layer;
    const std::string_view name = rule.layerKind == 2 ? rule.layerName.View() : std::string_view();
    return WithGrowth([&] { return Css::ResolveLayerName(context_, name, layer); }, name.size());
}

Core::Status SheetCollector::AddImportedSheet(const Loaded& loaded, std::int32_t owner, std::uint32_t media,
                                              std::uint32_t layer, std::uint8_t referrerEncoding) {
    std::string decoded;
    std::uint8_t encoding = 0;
    const std::string_view bytes = loaded.sheet.text;
    const std::string_view text =
        Css::SheetText({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, loaded.sheet.charset,
                       referrerEncoding, decoded, encoding);
    importStack_.push_back(page_.sheetRequests[loaded.request].url);
    const Core::Status s = AddSheet(text, loaded.sheet.url, owner, media, layer, encoding);
    importStack_.pop_back();
    if (s) page_.sheetRequests[loaded.request].sheet = static_cast<std::int32_t>(context_.SheetCounter()) - 1;
    return s;
}

Core::Status SheetCollector::AddSheet(std::string_view text, std::string_view base, std::int32_t owner,
                                      std::uint32_t media, std::uint32_t layer, std::uint8_t encoding) {
    auto imports = WithGrowth([&] { return Css::DiscoverImports(context_, text); }, text.size());
    if (!imports) return ToStatus(imports.error());
    std::vector<std::size_t> unloaded;  // records whose sheet field is this sheet's number
    for (const Css::ImportDiscovery& rule : *imports) {
        Core::Status s = Core::Status::Ok();
        const auto innerLayer = ImportLayer(rule, layer);
        if (!innerLayer) {
            s = ToStatus(innerLayer.error());
        } else if (auto loaded = LoadSheet(base, rule.url, owner); !loaded) {
            unloaded.push_back(page_.untranslated.size());
            AddRecord(kSheetNotLoaded, owner, rule.sourceOffset);
        } else {
            Core::Result<std::uint32_t> innerMedia = media;
            if (rule.mediaText.length != 0)
                innerMedia = WithGrowth([&] { return Css::ParseMediaList(context_, rule.mediaText.View(), media); },
                                        rule.mediaText.length);
            s = innerMedia ? AddImportedSheet(*loaded, owner, *innerMedia, *innerLayer, encoding)
                           : ToStatus(innerMedia.error());
        }
        if (!s) {
            if (!IsBudgetCode(s.Code())) return s;
            AddRecord(kSheetOverBudget, owner, rule.sourceOffset);
        }
    }
    const std::uint32_t textStart = static_cast<std::uint32_t>(context_._text.count);
    const auto sheet =
        WithGrowth([&] { return Css::ParseStyleSheet(context_, text, kAuthorOrigin, media, layer); }, text.size());
    if (!sheet) return ToStatus(sheet.error());
    page_.sheets.push_back(SheetBase{textStart, static_cast<std::uint32_t>(context_._text.count), std::string(base)});
    page_.sheetOwners.push_back(owner);
    for (std::size_t i : unloaded) page_.untranslated[i].sheet = static_cast<std::int32_t>(*sheet);
    return Core::Status::Ok();
}

Core::Status SheetCollector::Collect(const Html::DomStorage& document, std::string_view base) {
    const auto& v = document.views;
    const std::uint8_t encoding = document.encoding ? document.encoding : Encodings::kUtf8;
    for (std::uint32_t i = 0; i < document.styleSourceCount; ++i) {
        const Html::StyleSource& s = v.styleSources.data[i];
        const std::int32_t node = static_cast<std::int32_t>(s.node);
        const std::uint32_t offset = s.node < document.nodeCount ? v.sourceOffset.data[s.node] : 0;
        Core::Status status = Core::Status::Ok();
        if (s.kind == Html::StyleSourceKind::LinkStylesheet) {
            const auto loaded = LoadSheet(base, document.AttributeTextBuffer(s.text), node);
            if (!loaded) {
                AddRecord(kSheetNotLoaded, node, offset);
                continue;
            }
            const auto media = MediaOf(document, s);
            status = media ? AddImportedSheet(*loaded, node, *media, 0, encoding) : ToStatus(media.error());
        } else if (s.kind == Html::StyleSourceKind::StyleElement) {
            const auto media = MediaOf(document, s);
            status = media ? AddSheet(document.NodeTextBuffer(s.text), base, node, *media, 0, encoding)
                           : ToStatus(media.error());
        }
        if (!status) {
            if (!IsBudgetCode(status.Code())) return status;
            AddRecord(kSheetOverBudget, node, offset);
        }
    }
    return Core::Status::Ok();
}

}  // namespace Oskeldar::Brevanta::Compile
