#include "Compile/ModelCollection.h"

#include <cstring>

#include "Compile/DomView.h"
#include "Compile/UrlResolution.h"
#include "Core/LittleEndian.h"
#include "Compile/HtmlSpace.h"
#include "Host/AsciiText.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {

using Core::Error;
using Core::Fail;

namespace {

constexpr std::uint8_t kSourceElement = 88;



Html::AttributeLookup FindNamed(const Html::DomStorage& document, std::uint32_t node, std::string_view name) {
    const auto id = Html::AttributeNames::Id(name);
    return document.FindAttribute(node, id ? *id : 0, name);
}

std::optional<std::string_view> ModelCollectionText(const Html::DomStorage& document, std::uint32_t node, std::string_view name) {
    const Html::AttributeLookup a = FindNamed(document, node, name);
    if (!a.found) return std::nullopt;
    return document.AttributeValue(a.index);
}

std::uint32_t ModelCollectionOffsetOf(const Html::DomStorage& document, std::uint32_t node) {
    return node < document.nodeCount ? document.views.sourceOffset.data[node] : 0;
}

}  // namespace

ModelCollector::ModelCollector(CompiledPage& page, const PageSource& source, std::string_view baseUrl, ModelRows& models,
                               std::vector<Untranslated>& untranslated)
    : page_(page), source_(source), baseUrl_(baseUrl), models_(models), untranslated_(untranslated) {}

void ModelCollector::Run() {
    const CompiledNodes& n = page_.nodes;
    std::vector<std::uint8_t> marked(n.Size(), 0);
    for (std::uint32_t row = 0; row < n.Size(); ++row) {
        const std::uint32_t parent = n.parent[row];
        if (parent < row && marked[parent]) {
            marked[row] = 1;
            continue;
        }
        if (!n.rendered[row] || n.kind[row] != static_cast<std::uint8_t>(Html::NodeKind::HtmlElement) ||
            n.elementId[row] != Html::ElementNames::kModel || n.pseudo[row] != 0)
            continue;
        AddModel(row);
        if (models_.state.back() != 0) marked[row] = 1;
    }
}

void ModelCollector::AddModel(std::uint32_t row) {
    const Html::DomStorage& document = *page_.document;
    const std::uint32_t node = page_.nodes.node[row];
    const std::uint32_t m = static_cast<std::uint32_t>(models_.Size());
    models_.row.push_back(row);
    models_.state.push_back(0);
    models_.data.emplace_back();
    models_.loaded.emplace_back();
    models_.format.push_back(0);
    models_.size.push_back(0);
    models_.orbit.push_back(Quorvane::EqualsIgnoreAsciiCase(ModelCollectionText(document, node, "stagemode").value_or(""), "orbit"));
    models_.autoplay.push_back(FindNamed(document, node, "autoplay").found);
    models_.loop.push_back(FindNamed(document, node, "loop").found);
    models_.firstAttempt.push_back(static_cast<std::uint32_t>(models_.attemptUrl.size()));
    models_.attempts.push_back(0);
    if (FindNamed(document, node, "environmentmap").found)
        untranslated_.push_back(Untranslated{kFromResource, kModelEnvironmentMap, static_cast<std::int32_t>(node), -1,
                                             ModelCollectionOffsetOf(document, node), static_cast<std::int32_t>(m)});
    for (const ModelSource& s : ModelSources(document, node))
        if (TryModelSource(m, s)) break;
}

bool ModelCollector::TryModelSource(std::uint32_t m, const ModelSource& source) {
    const std::optional<std::string> resolved = source.src.empty() ? std::nullopt : ResolveUrl(baseUrl_, source.src);
    if (!resolved) {
        RecordAttempt(m, source, 0, source.src);
        return false;
    }
    const std::string url(StripUrlFragment(*resolved));
    if (!IsModelType(source.type)) {
        RecordAttempt(m, source, 1, url);
        return false;
    }
    const LoadedModel loaded = source_.model ? source_.model(url) : LoadedModel{};
    if (loaded.state == 1) {
        models_.state[m] = 1;
        return true;
    }
    if (loaded.state == 2) {
        const auto format = ProbeModel(loaded.bytes, loaded.byteCount);
        if (!format) {
            RecordAttempt(m, source, 3, url);
            return false;
        }
        models_.state[m] = 2;
        models_.data[m].assign(reinterpret_cast<const char*>(loaded.bytes.data()), loaded.bytes.size());
        models_.loaded[m] = loaded.url;
        models_.format[m] = *format;
        models_.size[m] = loaded.byteCount;
        return true;
    }
    RecordAttempt(m, source, 2, url);
    return false;
}

void ModelCollector::RecordAttempt(std::uint32_t m, const ModelSource& source, std::uint8_t reason, std::string_view text) {
    models_.attemptUrl.emplace_back(text);
    models_.attemptType.emplace_back(source.type);
    models_.attemptReason.push_back(reason);
    ++models_.attempts[m];
    if (reason == 0) return;
    static constexpr std::uint8_t kCodes[] = {0, kModelTypeNotSupported, kModelNotLoaded, kModelNotRecognised};
    untranslated_.push_back(Untranslated{kFromResource, kCodes[reason], static_cast<std::int32_t>(source.node), -1,
                                         ModelCollectionOffsetOf(*page_.document, source.node), static_cast<std::int32_t>(m)});
}

void CollectModels(CompiledPage& page, const PageSource& source, std::string_view baseUrl, ModelRows& models,
                   std::vector<Untranslated>& untranslated) {
    ModelCollector(page, source, baseUrl, models, untranslated).Run();
}

std::vector<ModelSource> ModelSources(const Html::DomStorage& document, std::uint32_t node) {
    std::vector<ModelSource> out;
    if (node >= document.nodeCount) return out;
    if (const auto src = ModelCollectionText(document, node, "src")) {
        out.push_back(ModelSource{node, *src, {}});
        return out;
    }
    for (std::uint32_t c = document.views.firstChild.data[node]; c != Html::kNone && c < document.nodeCount;
         c = document.views.nextSibling.data[c]) {
        if (document.views.kind.data[c] != static_cast<std::uint8_t>(Html::NodeKind::HtmlElement) ||
            document.views.elementId.data[c] != kSourceElement)
            continue;
        if (const auto src = ModelCollectionText(document, c, "src")) out.push_back(ModelSource{c, *src, ModelCollectionText(document, c, "type").value_or("")});
    }
    return out;
}

bool IsModelType(std::string_view type) noexcept {
    const std::size_t semicolon = type.find(';');
    const std::string_view t = TrimHtmlSpace(semicolon == std::string_view::npos ? type : type.substr(0, semicolon));
    return t.empty() || Quorvane::EqualsIgnoreAsciiCase(t, "model/gltf-binary") || Quorvane::EqualsIgnoreAsciiCase(t, "model/gltf+json");
}

Core::Result<std::uint8_t> ProbeModel(std::span<const std::uint8_t> b, std::uint64_t count) noexcept {
    if (b.size() >= 4 && std::memcmp(b.data(), "glTF", 4) == 0) {
        if (b.size() < 20) return Fail(Error::Truncated);
        const std::uint32_t version = Core::LoadLe<std::uint32_t>(b.data() + 4);
        const std::uint32_t total = Core::LoadLe<std::uint32_t>(b.data() + 8);
        const std::uint32_t chunk = Core::LoadLe<std::uint32_t>(b.data() + 12);
        if (version == 2 && std::memcmp(b.data() + 16, "JSON", 4) == 0 && total >= 20 && total - 20 >= chunk)
            return count < total ? Core::Result<std::uint8_t>(Fail(Error::Truncated)) : Core::Result<std::uint8_t>(kModelBinary);
        return Fail(Error::NotInTable);
    }
    std::size_t i = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
    if (i == b.size()) return Fail(Error::Truncated);
    if (b[i] == '{') return kModelJson;
    return Fail(Error::NotInTable);
}

std::string_view StageModeName(std::uint8_t orbit) noexcept { return orbit == 1 ? "orbit" : "none"; }

}  // namespace Oskeldar::Brevanta::Compile
