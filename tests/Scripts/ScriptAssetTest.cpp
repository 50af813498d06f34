/*
 * Checks script loading as far as it goes without a WebAssembly runtime, along with the path
 * registry and the latched inputs that scripts read. A load passes through reading, parsing,
 * compiling and instantiating, and each load test stops it at a different stage. It then compares
 * the exact log lines and the flags in the shared load report, which show how far the load came.
 * Registry, input and report are shared by the whole program, so tests clear them or compare
 * against values taken beforehand.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/ScriptHost.h"
#include "Scripts/ScriptRegistry.h"
#include "Scripts/WasmRuntime.h"
#include "Support/EngineTestSupport.h"
#include "graphics/Input/Input.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// Moves position by velocity times delta time. It has to parse and compile without a refusal, so
// that a failed load can be put down to instantiation.
constexpr const char* kScriptAssetMover =
    "//!qvscript v1\n//! script name=Mover\n//! region graph\n"
    "//! node 1 OnStart pos=(60,330)\nexport function onStart(ctx) {\n}\n"
    "//! node 2 OnUpdate pos=(60,420)\nexport function onUpdate(ctx) {\n"
    "    //! node 3 GetPosition pos=(60,510)\n    const n3_value = ctx.getPosition();\n"
    "    //! node 4 GetVelocity pos=(60,600)\n    const n4_value = ctx.getVelocity();\n"
    "    //! node 5 DeltaTime pos=(60,690)\n    const n5_value = ctx.deltaTime();\n"
    "    //! node 6 ScaleVec3 pos=(60,780)\n    const n6_out = ctx.scaleVec3(n4_value, n5_value);\n"
    "    //! node 7 AddVec3 pos=(60,870)\n    const n7_out = ctx.addVec3(n3_value, n6_out);\n"
    "    //! node 8 SetPosition pos=(60,960)\n    ctx.setPosition(n7_out);\n}\n//! endregion\n";

// Id 0 is kept for the empty path and real paths count up from 1. Interning a known path returns
// its old id.
TEST(ScriptRegistry, InternsPathsInFirstSeenOrder) {
    ScriptRegistry::Clear();
    EXPECT_EQ(ScriptRegistry::Intern(""), 0u);
    EXPECT_EQ(ScriptRegistry::Intern("scripts/a.qvscript"), 1u);
    EXPECT_EQ(ScriptRegistry::Intern("scripts/a.qvscript"), 1u);
    EXPECT_EQ(ScriptRegistry::Intern("scripts/b.qvscript"), 2u);
    // Paths are compared with case, so this is a third entry and not the first one again.
    EXPECT_EQ(ScriptRegistry::Intern("Scripts/a.qvscript"), 3u);
    EXPECT_EQ(ScriptRegistry::PathOf(2), "scripts/b.qvscript");
    EXPECT_EQ(ScriptRegistry::PathOf(3), "Scripts/a.qvscript");
    // Id 0 and an id beyond the last entry give a reference to the same empty string, so an
    // unknown id can be looked up without adding an entry.
    EXPECT_EQ(&ScriptRegistry::PathOf(0), &ScriptRegistry::PathOf(4));
    EXPECT_EQ(ScriptRegistry::PathOf(4), "");
    ScriptRegistry::Clear();
    EXPECT_EQ(ScriptRegistry::PathOf(1), "");
    // Clearing restarts the numbering: this path had id 2 before and now gets 1, so ids must not
    // be kept across a Clear.
    EXPECT_EQ(ScriptRegistry::Intern("scripts/b.qvscript"), 1u);
    // The base path is held apart from the interned ones and has its own clear.
    ScriptRegistry::SetBasePath("scripts/default.qvscript");
    EXPECT_EQ(ScriptRegistry::BasePath(), "scripts/default.qvscript");
    ScriptRegistry::ClearBasePath();
    EXPECT_EQ(ScriptRegistry::BasePath(), "");
    ScriptRegistry::Clear();
}

TEST(ScriptHostInputs, LatchRefreshesOnlyTheCompilersKeyCodes) {
    Graphics::ResetInjectedInput();
    Graphics::InjectKey(65, true);
    // Key 300 is pressed like 65 but isn't among the codes that are latched, so its entry stays 0.
    Graphics::InjectKey(300, true);
    ScriptHostInputs::Latch(0.25f);
    // Taken once as a reference; the second Latch below shows through it without another call to
    // Current.
    const ScriptHostInputs& in = ScriptHostInputs::Current();
    EXPECT_EQ(in.keys[65], 1);
    EXPECT_EQ(in.keys[300], 0);
    EXPECT_EQ(in.keys[66], 0);
    EXPECT_EQ(in.deltaTime, 0.25f);
    Graphics::InjectKey(65, false);
    ScriptHostInputs::Latch(0.5f);
    EXPECT_EQ(in.keys[65], 0);
    EXPECT_EQ(in.deltaTime, 0.5f);
    // Injected keys would otherwise still be held down for later tests.
    Graphics::ResetInjectedInput();
}

class ScriptLoad : public TempDirTest {
protected:
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteWhole(path, text);
    }
    // Keeps just the script lines of the log, so messages from other parts of the engine can't
    // upset the exact comparisons.
    std::vector<std::string> ScriptLines() {
        std::vector<std::string> out;
        for (const std::string& m : LogMessages())
            if (m.find("[Script]") != std::string::npos) out.push_back(m);
        return out;
    }
};

TEST_F(ScriptLoad, MissingFile) {
    ScriptAsset asset;
    EXPECT_FALSE(ScriptAsset::CompileAndInstantiate(asset, "scripts/x.qvscript"));
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"[ERROR] [Script] scripts/x.qvscript: no such script asset"}));
    // The report is shared between loads, so this also shows that a failed read doesn't keep a
    // true value from an earlier one.
    EXPECT_FALSE(ScriptLoadReport::Current().textRead);
    EXPECT_EQ(ScriptLoadReport::Current().lastMessage, "no such script asset");
}

TEST_F(ScriptLoad, OnlyTheFirstParseErrorIsReported) {
    // A stray brace at line 4, a duplicate id later, and a warning.
    Write("scripts/bad.qvscript",
          "//!qvscript v1\n//! script name=Bad\n//! region graph\n}\n"
          "//! node 1 OnStart\nexport function onStart(ctx) {\n    ctx.setPosition(n77_value);\n}\n"
          "//! node 1 OnUpdate\nexport function onUpdate(ctx) {\n}\n//! endregion\n");
    ScriptAsset asset;
    EXPECT_FALSE(ScriptAsset::CompileAndInstantiate(asset, "scripts/bad.qvscript"));
    // The whole list is compared, so a second line for the duplicate id or for the warning would
    // fail the test.
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{
                                 "[ERROR] [Script] scripts/bad.qvscript: line 4: '}' closes a block that was never opened"}));
    // The text was read and the load ended at parsing, so compiled must be false.
    EXPECT_TRUE(ScriptLoadReport::Current().textRead);
    EXPECT_FALSE(ScriptLoadReport::Current().compiled);
}

TEST_F(ScriptLoad, RefusedGraphWritesItsDiagnosticsThenTheRefusal) {
    const std::string text =
        "//!qvscript v1\n//! script name=Refused\n//! region graph\n"
        "//! node 1 OnStart\nexport function onStart(ctx) {\n    foo();\n"
        "    //! node 2 SetNumber component=NoSuchComponent\n    ctx.setNumber(\"NoSuchComponent\", 1);\n"
        "    bar();\n}\n//! endregion\n";
    Write("scripts/refused.qvscript", text);
    // The same text is compiled here directly, and the expected lines are built from its
    // diagnostics. The test thus checks how the load reports them and not their wording.
    ScriptDocument doc;
    ASSERT_TRUE(ScriptAsset::ParseText(doc, text).ok);
    ScriptCompileOptions options;
    options.memory64 = true;
    const ScriptCompileResult expected = ScriptGraphCompiler::Compile(doc, options);
    // Ties the count to the 2 written out in the refusal line below.
    ASSERT_EQ(expected.diagnostics.size(), 2u);
    std::vector<std::string> lines;
    for (const ScriptDiagnostic& d : expected.diagnostics)
        lines.push_back("[ERROR] [Script] scripts/refused.qvscript:" + std::to_string(d.line) + ": " + d.text);
    // Goes last: the load first lists each diagnostic with its script line and then sums up.
    lines.push_back("[ERROR] [Script] scripts/refused.qvscript: the compiler refused 2 node(s); no module was emitted");

    ScriptAsset asset;
    EXPECT_FALSE(ScriptAsset::CompileAndInstantiate(asset, "scripts/refused.qvscript"));
    EXPECT_EQ(ScriptLines(), lines);
    EXPECT_EQ(ScriptLoadReport::Current().diagnosticCount, 2u);
    EXPECT_EQ(ScriptLoadReport::Current().firstDiagnostic, expected.diagnostics[0].text);
}

TEST_F(ScriptLoad, CleanScriptStopsAtInstantiationInThisBuild) {
    Write("scripts/mover.qvscript", kScriptAssetMover);
    ScriptDocument doc;
    ASSERT_TRUE(ScriptAsset::ParseText(doc, kScriptAssetMover).ok);
    ScriptCompileOptions options;
    options.memory64 = true;
    // Proves that the script itself compiles and supplies the module size and lane columns to
    // compare with later.
    const ScriptCompileResult compiled = ScriptGraphCompiler::Compile(doc, options);
    ASSERT_TRUE(compiled.ok);

    // Copied as numbers before the load, because Current returns the shared report that the load
    // changes.
    const uint32_t running = ScriptLoadReport::Current().modulesRunning;
    const uint32_t messages = ScriptLoadReport::Current().messagesReported;
    ScriptAsset asset;
    EXPECT_FALSE(ScriptAsset::CompileAndInstantiate(asset, "scripts/mover.qvscript"));
    const std::string message = "the module would not instantiate -- no WebAssembly runtime on this platform -- "
                                "compiled scripts run in the web build";
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"[ERROR] [Script] scripts/mover.qvscript: " + message}));
    const ScriptLoadReport& r = ScriptLoadReport::Current();
    EXPECT_EQ(r.path, "scripts/mover.qvscript");
    EXPECT_EQ(r.runtimeName, "none");
    EXPECT_EQ(r.capabilities, (std::array<bool, 3>{false, false, true}));
    EXPECT_TRUE(r.textRead);
    // Compiled is true and instantiated false, which places the failure at the last stage.
    EXPECT_TRUE(r.compiled);
    EXPECT_FALSE(r.instantiated);
    EXPECT_EQ(r.moduleSize, compiled.module.size());
    EXPECT_EQ(r.lastMessage, message);
    EXPECT_EQ(r.modulesRunning, running);
    // The failed load adds exactly one message.
    EXPECT_EQ(r.messagesReported, messages + 1);
    EXPECT_EQ(asset.instance, -1);
    // What the compiler found stays in the asset even though nothing runs.
    EXPECT_EQ(asset.laneColumns, compiled.laneColumns);
    // The script does define onUpdate, yet without an instance the asset reports no handler, so
    // callers can rely on this check alone.
    EXPECT_FALSE(ScriptAsset::HasHandler(asset, 1));
}

}  // namespace
