// Script loads and handler calls with a real runtime: the compiled modules run in Node
// behind the runtime table, started once for the program and stopped at its end.
#include <gtest/gtest.h>

#include <filesystem>

#include "Scripts/ScriptAsset.h"
#include "Scripts/ScriptGraphCompiler.h"
#include "Scripts/ScriptHost.h"
#include "Support/EngineTestSupport.h"
#include "Support/NodeWasmRuntime.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// A graph that adds velocity times delta time to position in onUpdate and has an empty onStart.
// Its text fixes what the tests expect: two handlers, position written, velocity just read.
constexpr const char* kMover =
    "//!qvscript v1\n//! script name=Mover\n//! region graph\n"
    "//! node 1 OnStart pos=(60,330)\nexport function onStart(ctx) {\n}\n"
    "//! node 2 OnUpdate pos=(60,420)\nexport function onUpdate(ctx) {\n"
    "    //! node 3 GetPosition pos=(60,510)\n    const n3_value = ctx.getPosition();\n"
    "    //! node 4 GetVelocity pos=(60,600)\n    const n4_value = ctx.getVelocity();\n"
    "    //! node 5 DeltaTime pos=(60,690)\n    const n5_value = ctx.deltaTime();\n"
    "    //! node 6 ScaleVec3 pos=(60,780)\n    const n6_out = ctx.scaleVec3(n4_value, n5_value);\n"
    "    //! node 7 AddVec3 pos=(60,870)\n    const n7_out = ctx.addVec3(n3_value, n6_out);\n"
    "    //! node 8 SetPosition pos=(60,960)\n    ctx.setPosition(n7_out);\n}\n//! endregion\n";

// One runtime shared by the tests of the suite, owned by the suite's set-up and tear-down.
NodeWasmRuntime* gNode = nullptr;

class ScriptAssetRun : public TempDirTest {
protected:
    static void SetUpTestSuite() {
        gNode = new NodeWasmRuntime();
        // Start reports success as an empty string, so a failure shows its own reason in the
        // assertion.
        const std::string failure = gNode->Start();
        ASSERT_EQ(failure, "") << "the Node runtime would not start";
    }
    static void TearDownTestSuite() {
        gNode->Stop();
        delete gNode;
        gNode = nullptr;
    }
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories("scripts");
        WriteWhole("scripts/mover.qvscript", kMover);
        // The runtime outlives each test. A leftover reportNoExports would make the next load
        // fail, and old calls would spoil the count of recorded ones.
        gNode->reportNoExports = false;
        gNode->calls.clear();
    }
    std::vector<std::string> ScriptLines() {
        std::vector<std::string> out;
        for (const std::string& m : LogMessages())
            if (m.find("[Script]") != std::string::npos) out.push_back(m);
        return out;
    }
    // Compiles the same text separately, so the byte count expected in the log follows the
    // compiler and needs no fixed number. The options must give the same module as the load does,
    // hence memory64. EXPECT is used because ASSERT can't be used in a function that returns a
    // value.
    static size_t MoverModuleSize() {
        ScriptDocument doc;
        EXPECT_TRUE(ScriptAsset::ParseText(doc, kMover).ok);
        ScriptCompileOptions options;
        options.memory64 = true;
        return ScriptGraphCompiler::Compile(doc, options).module.size();
    }
};

TEST_F(ScriptAssetRun, MoverLoadsRunsAndIsReleased) {
    const uint32_t liveBefore = gNode->LiveInstances();
    ScriptLoadReport& report = ScriptLoadReport::Current();
    // A reference to the live report, with a copy of its state next to it: the counters run on
    // across tests, so they are compared as differences.
    const ScriptLoadReport before = report;
    {
        // The inner scope ends the asset's life before the last check, which then sees the
        // instance count back at its old value.
        ScriptAsset asset;
        ASSERT_TRUE(ScriptAsset::CompileAndInstantiate(asset, "scripts/mover.qvscript")) << report.lastMessage;
        EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"[INFO] [Script] scripts/mover.qvscript running: " +
                                                           std::to_string(MoverModuleSize()) +
                                                           " byte module, handlers onStart onUpdate"}));
        // Index 0 is onStart and 1 is onUpdate; the script defines no others, so 2 and 3 are
        // absent.
        EXPECT_TRUE(ScriptAsset::HasHandler(asset, 0));
        EXPECT_TRUE(ScriptAsset::HasHandler(asset, 1));
        EXPECT_FALSE(ScriptAsset::HasHandler(asset, 2));
        EXPECT_FALSE(ScriptAsset::HasHandler(asset, 3));
        EXPECT_EQ(report.runtimeName, "node");
        EXPECT_TRUE(report.instantiated);
        EXPECT_EQ(report.modulesRunning, before.modulesRunning + 1);
        EXPECT_EQ(gNode->LiveInstances(), liveBefore + 1);

        // Three rows of position and velocity, one f32 array per lane, in slot order.
        constexpr uint32_t kRows = 3;
        // The call takes one address per slot: one for each component operation plus one for each
        // lane of each column. Position and velocity bring three lanes each.
        uint32_t slotCount = uint32_t(asset.componentOps.size());
        for (const ScriptLaneColumn& c : asset.laneColumns) slotCount += c.laneCount;
        std::vector<std::vector<float>> slots(slotCount, std::vector<float>(kRows));
        for (uint32_t k = 0; k < slotCount; ++k)
            for (uint32_t r = 0; r < kRows; ++r) slots[k][r] = 0.5f * float(k + 1) - 1.25f * float(r) + 0.1f;
        // The handler writes into slots in place, so the starting values are kept to compute the
        // expected result.
        const std::vector<std::vector<float>> start = slots;
        std::vector<uint64_t> addresses;
        // These are raw addresses into the slot arrays, so none of the arrays may be resized until
        // the calls are done.
        for (auto& s : slots) addresses.push_back(reinterpret_cast<uint64_t>(s.data()));
        ScriptHostInputs::Latch(0.016666668f);
        // Read back from the latch, so the expected values use the same float the script gets.
        const float dt = ScriptHostInputs::Current().deltaTime;
        ASSERT_TRUE(ScriptAsset::CallHandler(asset, 1, addresses.data(), kRows)) << report.lastMessage;

        const ScriptLaneColumn* pos = nullptr;
        const ScriptLaneColumn* vel = nullptr;
        // Position is told from velocity by the written flag, as the script stores nothing but
        // position.
        for (const ScriptLaneColumn& c : asset.laneColumns) (c.written ? pos : vel) = &c;
        ASSERT_TRUE(pos && vel && pos->laneCount == 3 && vel->laneCount == 3);
        for (uint32_t lane = 0; lane < 3; ++lane) {
            for (uint32_t r = 0; r < kRows; ++r) {
                // Multiplied and added in two float steps like the ScaleVec3 and AddVec3 nodes,
                // because the comparison is exact and another way of rounding could differ in the
                // last bit.
                const float scaled = start[vel->firstSlot + lane][r] * dt;
                const float expected = start[pos->firstSlot + lane][r] + scaled;
                EXPECT_EQ(slots[pos->firstSlot + lane][r], expected) << lane << " " << r;
                EXPECT_EQ(slots[vel->firstSlot + lane][r], start[vel->firstSlot + lane][r]);
            }
        }
        // Two rows here against three before, so rowsPassed must grow by 5 and show that it counts
        // rows, not calls.
        ASSERT_TRUE(ScriptAsset::CallHandler(asset, 0, addresses.data(), 2));
        EXPECT_EQ(report.callsByKind[0], before.callsByKind[0] + 1);
        EXPECT_EQ(report.callsByKind[1], before.callsByKind[1] + 1);
        EXPECT_EQ(report.callsSucceeded, before.callsSucceeded + 2);
        EXPECT_EQ(report.rowsPassed, before.rowsPassed + kRows + 2);
        ASSERT_EQ(gNode->calls.size(), 2u);
        // The first recorded call is the onUpdate one, and its addresses arrived in unchanged
        // order.
        EXPECT_EQ(gNode->calls[0].addresses, addresses);

        // An index without a handler fails the call, counts as failed and leaves the same message
        // in both the report and the log.
        EXPECT_FALSE(ScriptAsset::CallHandler(asset, 7, addresses.data(), kRows));
        EXPECT_EQ(report.lastMessage, "unknown handler: the instance exports no handler 7");
        EXPECT_EQ(report.callsFailed, before.callsFailed + 1);
        EXPECT_EQ(ScriptLines().back(),
                  "[ERROR] [Script] scripts/mover.qvscript: unknown handler: the instance exports no handler 7");
    }
    EXPECT_EQ(gNode->LiveInstances(), liveBefore);
}

TEST_F(ScriptAssetRun, ModuleWithoutHandlersIsRefused) {
    // The script is the same valid one as before; the switch alone makes its module appear to
    // export nothing.
    gNode->reportNoExports = true;
    const uint32_t liveBefore = gNode->LiveInstances();
    ScriptAsset asset;
    EXPECT_FALSE(ScriptAsset::CompileAndInstantiate(asset, "scripts/mover.qvscript"));
    EXPECT_EQ(asset.instance, -1);
    // A refused module must not leave a running instance behind, and the asset's handle stays at
    // -1.
    EXPECT_EQ(gNode->LiveInstances(), liveBefore);
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"[ERROR] [Script] scripts/mover.qvscript: the module exports "
                                                       "no handler the engine calls, so nothing will ever run it"}));
    EXPECT_FALSE(ScriptAsset::HasHandler(asset, 1));
}

}  // namespace
