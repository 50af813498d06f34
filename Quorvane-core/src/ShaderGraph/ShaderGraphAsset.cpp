#include "ShaderGraph/ShaderGraphAsset.h"

#include "ShaderGraph/ShaderGraphHlsl.h"
#include "ShaderGraph/ShaderGraphText.h"

namespace Oskeldar::Quorvane {

ParseReport ShaderGraphAsset::LoadFromText(std::string_view text) {
    ShaderDocumentParts parts;
    ParseReport report = ShaderGraphTextParser::Parse(text, scratchGraph, &parts);
    if (report.ok) {
        graph.CopyFrom(scratchGraph);
        prefix = std::move(parts.prefix);
        suffix = std::move(parts.suffix);
        name = std::move(parts.name);
        className = std::move(parts.className);
        templateName = std::move(parts.templateName);
    }
    return report;
}

std::string ShaderGraphAsset::Generate() const {
    const std::string region = ShaderGraphHlsl::Generate(graph);
    std::string out;
    out.reserve(prefix.size() + region.size() + suffix.size());
    out += prefix;
    out += region;
    out += suffix;
    return out;
}

}  // namespace Oskeldar::Quorvane
