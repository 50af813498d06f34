#pragma once
// One loaded ".qvshader" file: the parsed graph with the document text around its region, so
// that the file can be turned back into compilable text. A failed load changes nothing but
// the scratch graph. One thread at a time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ShaderGraph/GraphText/GraphText.h"
#include "ShaderGraph/ShaderGraph.h"
#include "Host/Startup.h"

namespace Oskeldar::Quorvane {

struct ShaderGraphAsset {
    uint64_t uuid = RandomU64();  // the repository puts the sidecar's uuid here
    ShaderGraph graph;
    std::string prefix;
    std::string suffix;
    std::string name;
    std::string className;
    std::string templateName;
    ShaderGraph scratchGraph;
    // Filled by the loader.
    std::string sourceText;
    bool parsed = false;
    std::vector<ParseDiagnostic> errors;
    std::vector<ParseDiagnostic> warnings;
    std::wstring path;
    std::filesystem::file_time_type fileTime{};
    bool fileTimeUnreadable = false;  // fileTime then holds the most negative count

    // The file's text (empty when it cannot be read) through LoadFromText, its result
    // kept in the fields above and returned.
    ParseReport LoadFromFile(const std::filesystem::path& file);
    ParseReport LoadFromText(std::string_view text);
    // prefix + region + suffix.
    std::string Generate() const;
};

}  // namespace Oskeldar::Quorvane
