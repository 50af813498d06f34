/*
 * Takes a script from its asset path to a running wasm instance, then forwards handler calls to
 * it. CompileAndInstantiate reads, parses, compiles and instantiates in that order, stopping at
 * the first stage that fails and leaving the reason in the current load report. The instance
 * handle, with -1 for none, ties the methods together: loading sets it, CallHandler uses it and
 * ReleaseInstance gives it back. The load report is shared state that calls also update with their
 * counts.
 */
#include "Scripts/ScriptAsset.h"

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/ScriptGraphText.h"
#include "Scripts/ScriptHost.h"
#include "Scripts/WasmRuntime.h"

namespace Oskeldar::Quorvane {

ParseReport ScriptAsset::ParseText(ScriptDocument& document, std::string_view text) {
    std::string head, tail, name;
    std::vector<uint32_t> nodeLines;
    // The pieces go into locals and the graph into scratch, so a failed parse leaves the
    // document's last good contents in place. Scratch is copied rather than moved, so it still
    // holds the parsed graph afterwards.
    ParseReport report = ScriptGraphText::Parse(text, document.scratch, &head, &tail, &name, &nodeLines);
    if (!report.ok) return report;
    document.nodeLines = std::move(nodeLines);
    document.graph = document.scratch;
    document.head = std::move(head);
    document.tail = std::move(tail);
    document.name = std::move(name);
    return report;
}

bool ScriptAsset::ReadText(const std::string& path, std::string& text) {
    std::vector<uint8_t> bytes;
    if (!readAssetFile(path, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool ScriptAsset::CompileAndInstantiate(ScriptAsset& asset, const std::string& path) {
    // The old instance goes before anything is read, so a failed reload leaves the asset with no
    // instance rather than with the previous script running.
    ReleaseInstance(asset);
    ScriptLoadReport& report = ScriptLoadReport::Current();
    report.Begin(path);
    std::string text;
    if (!ReadText(path, text)) {
        report.Report("no such script asset");
        return false;
    }
    report.textRead = true;
    ScriptDocument document;
    const ParseReport parsed = ParseText(document, text);
    if (!parsed.ok) {
        if (parsed.errors.empty())
            report.Report("the script text does not parse");
        else
            report.Report("line " + std::to_string(parsed.errors[0].line) + ": " + parsed.errors[0].message);
        return false;
    }
    const WasmRuntimeHooks& runtime = WasmRuntime::Hooks();
    ScriptCompileOptions options;
    // The module imports its memory, and wasm refuses to link an import whose shared flag or index
    // width differs from the memory supplied, so these options must come from the runtime itself.
    options.sharedMemory = runtime.sharedMemory;
    options.memory64 = runtime.memory64;
    options.maximumPages = runtime.maximumPages;
    ScriptCompileResult result = ScriptGraphCompiler::Compile(document, options);
    report.diagnosticCount = uint32_t(result.diagnostics.size());
    if (!result.diagnostics.empty()) report.firstDiagnostic = result.diagnostics[0].text;
    // Each diagnostic is logged with its line, while the report keeps the count and the text of
    // the first.
    for (const ScriptDiagnostic& d : result.diagnostics)
        LogError("[Script] " + path + ":" + std::to_string(d.line) + ": " + d.text);
    if (!result.ok) {
        if (!result.error.empty())
            report.Report(result.error);
        else
            report.Report("the compiler refused " + std::to_string(result.diagnostics.size()) +
                          " node(s); no module was emitted");
        return false;
    }
    report.compiled = true;
    report.moduleSize = uint32_t(result.module.size());
    asset.laneColumns = std::move(result.laneColumns);
    asset.componentOps = std::move(result.componentOps);
    std::string error;
    asset.instance = WasmRuntime::Instantiate(result.module.data(), result.module.size(), &ScriptHostInputs::Current(),
                                              error);
    if (asset.instance == -1) {
        report.Report("the module would not instantiate -- " + error);
        return false;
    }
    report.instantiated = true;
    std::string list;
    // The three kinds are the runtime's export indices 0 to 2, the same numbering that HasHandler
    // and CallHandler take.
    for (uint32_t kind = 0; kind < 3; ++kind) {
        asset.handlers[kind] = WasmRuntime::HasExport(asset.instance, kind);
        if (asset.handlers[kind]) list += " " + std::string(WasmRuntime::ExportName(kind));
    }
    report.handlers = asset.handlers;
    if (list.empty()) {
        report.Report("the module exports no handler the engine calls, so nothing will ever run it");
        ReleaseInstance(asset);  // a failed load keeps no instance
        return false;
    }
    ++report.modulesRunning;
    LogInfo("[Script] " + path + " running: " + std::to_string(result.module.size()) + " byte module, handlers" + list);
    return true;
}

bool ScriptAsset::HasHandler(const ScriptAsset& asset, uint32_t kind) { return kind < 3 && asset.handlers[kind]; }

bool ScriptAsset::CallHandler(ScriptAsset& asset, uint32_t kind, const uint64_t* slotAddresses, uint32_t rowCount) {
    ScriptLoadReport& report = ScriptLoadReport::Current();
    std::string error;
    // Rows are added to the total only for a call that succeeded. The kind is not checked against
    // the handlers array here; HasHandler answers that beforehand.
    if (WasmRuntime::CallHandler(asset.instance, kind, slotAddresses, rowCount, error)) {
        ++report.callsByKind[kind == 0 ? 0 : kind == 2 ? 2 : 1];
        ++report.callsSucceeded;
        report.rowsPassed += rowCount;
        return true;
    }
    ++report.callsFailed;
    const std::string_view name = WasmRuntime::ExportName(kind);
    report.Report((name.empty() ? std::string("unknown handler") : std::string(name)) + ": " + error);
    return false;
}

void ScriptAsset::ReleaseInstance(ScriptAsset& asset) {
    // The handle is reset after the release, so calling this again, as the destructor may, does
    // nothing more. The column plan and component operations are left in place.
    if (asset.instance != -1) WasmRuntime::Release(asset.instance);
    asset.instance = -1;
    asset.handlers = {};
}

}  // namespace Oskeldar::Quorvane
