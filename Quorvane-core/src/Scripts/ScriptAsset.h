#pragma once
// One loaded script of one run system: read, parsed, compiled and instantiated once, then
// kept as what the run systems need to call its handlers over rows: the column plan, the
// component operations, the instance and which handlers it exports. Every message goes
// through the load report. Main thread.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Scripts/ScriptGraph.h"
#include "ShaderGraph/GraphText/GraphText.h"

namespace Oskeldar::Quorvane {

class ScriptAsset {
public:
    ScriptAsset() = default;
    ScriptAsset(const ScriptAsset&) = delete;
    ScriptAsset& operator=(const ScriptAsset&) = delete;
    ~ScriptAsset() { ReleaseInstance(*this); }

    // Parses into the document's scratch graph; the graph, head, tail and name are replaced
    // only when the report is ok.
    static ParseReport ParseText(ScriptDocument& document, std::string_view text);
    // True when an instance runs with at least one handler.
    static bool CompileAndInstantiate(ScriptAsset& asset, const std::string& path);
    static bool HasHandler(const ScriptAsset& asset, uint32_t kind);
    // `slotAddresses`: one host address per slot (as the compiler numbers them).
    static bool CallHandler(ScriptAsset& asset, uint32_t kind, const uint64_t* slotAddresses, uint32_t rowCount);
    static void ReleaseInstance(ScriptAsset& asset);
    static bool ReadText(const std::string& path, std::string& text);

    std::vector<ScriptComponentOp> componentOps;
    int32_t instance = -1;
    std::vector<ScriptLaneColumn> laneColumns;
    std::array<bool, 3> handlers{};
};

}  // namespace Oskeldar::Quorvane
