/*
 * Keeps a shader document as a parsed graph plus the text before and after its region, and joins
 * the three again on request. Parsing goes into the scratch graph, and the live graph and texts
 * are replaced only when the report is ok.
 */
#include "ShaderGraph/ShaderGraphAsset.h"

#include "ShaderGraph/ShaderGraphHlsl.h"
#include "ShaderGraph/ShaderGraphText.h"
#include "Host/FileUtils.h"

#include <limits>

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

ParseReport ShaderGraphAsset::LoadFromFile(const std::filesystem::path& file) {
    path = file.wstring();
    sourceText = readTextFile(file.string());
    ParseReport report = LoadFromText(sourceText);
    // These fields describe the latest attempt, even a failed one, while the graph may still be
    // that of an earlier success.
    parsed = report.ok;
    errors = report.errors;
    warnings = report.warnings;
    std::error_code ec;
    const std::filesystem::file_time_type t = std::filesystem::last_write_time(file, ec);
    fileTimeUnreadable = bool(ec);
    // An unreadable time becomes the lowest count, so it sorts before ordinary file times.
    fileTime = ec ? std::filesystem::file_time_type(
                        std::filesystem::file_time_type::duration(std::numeric_limits<int64_t>::min()))
                  : t;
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
