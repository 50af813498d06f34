// Handler runs over rows of the real DoDB store with compiled modules running in Node: the
// in-place case on FLOAT32 columns, the gathered case, pending component changes and what a
// written UINT32 lane leaves on rows the handler did not touch, also after a failed call.
#include <gtest/gtest.h>

#include <filesystem>

#include "Ecs/DoDB/Engine/StoreFixture.h"
#include "ScriptNodeKinds.h"
#include "ScriptTestGraphs.h"
#include "Scripts/ScriptGraphText.h"
#include "Scripts/ScriptHandlerRun.h"
#include "Support/EngineTestSupport.h"
#include "Support/NodeWasmRuntime.h"

using namespace Oskeldar::Quorvane;
using namespace QvTest;

namespace {

// About 1/60 of a second. SetUp latches it, so ctx.deltaTime() yields the same value in each test.
constexpr float kScriptHandlerRunDelta = 0.016666668f;
// Shared by the whole suite so that Node starts once rather than per test. SetUpTestSuite creates
// it and TearDownTestSuite stops and deletes it.
NodeWasmRuntime* gScriptHandlerRunNode = nullptr;

// pos += vel * deltaTime.
void ScriptHandlerRunMover(ScriptGraph& g) {
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t pos = AddScriptNode(g, C::GetPosition), vel = AddScriptNode(g, C::GetVelocity);
    const uint32_t dt = AddScriptNode(g, C::DeltaTime);
    const uint32_t scale = AddScriptNode(g, C::ScaleVec3), add = AddScriptNode(g, C::AddVec3);
    const uint32_t set = AddScriptNode(g, C::SetPosition);
    g.ConnectData(vel, 0, scale, 0);
    g.ConnectData(dt, 0, scale, 1);
    g.ConnectData(pos, 0, add, 0);
    g.ConnectData(scale, 0, add, 1);
    g.ConnectData(add, 0, set, 0);
    // SetPosition is the single step on the exec path. The other nodes are values that run because
    // a data edge leads from them, directly or in turn, to this step.
    g.ConnectExec(ev, 0, set);
}

// if (100 > hp) { hp = deltaTime + 7; add Velocity when `withAdd` }
void SetBelowHundred(ScriptGraph& g, bool withAdd) {
    const uint32_t ev = AddScriptNode(g, C::OnUpdate);
    const uint32_t hp = AddScriptNode(g, C::GetNumber, "ScriptTestHealth");
    const uint32_t hundred = AddConstNumber(g, 100), seven = AddConstNumber(g, 7);
    const uint32_t gt = AddScriptNode(g, C::Greater), br = AddScriptNode(g, C::Branch);
    const uint32_t dt = AddScriptNode(g, C::DeltaTime), sum = AddScriptNode(g, C::AddNumber);
    const uint32_t set = AddScriptNode(g, C::SetNumber, "ScriptTestHealth");
    // The constant goes to input 0 and hp to input 1, which makes the test 100 > hp. A row with hp
    // 5 enters the arm, one with 4000000001 does not.
    g.ConnectData(hundred, 0, gt, 0);
    g.ConnectData(hp, 0, gt, 1);
    g.ConnectData(gt, 0, br, 0);
    // The sum is about 7.0167 with the latched delta, which an integer column stores as 7.
    g.ConnectData(dt, 0, sum, 0);
    g.ConnectData(seven, 0, sum, 1);
    g.ConnectData(sum, 0, set, 0);
    g.ConnectExec(ev, 0, br);
    g.ConnectExec(br, 0, set);
    // Hangs the operation behind the write inside the same arm, so a row that fails the comparison
    // requests no component either.
    if (withAdd) g.ConnectExec(set, 0, AddScriptNode(g, C::AddComponent, "Velocity"));
}

// Carries one test from graph to running handler: Load compiles the graph into an asset, Bind then
// fills the members from that asset and a table, and the test passes those members to
// ScriptRunHandler. Bind needs the asset's laneColumns, so Load has to come first.
class ScriptHandlerRun : public TempDirTest {
protected:
    static void SetUpTestSuite() {
        gScriptHandlerRunNode = new NodeWasmRuntime();
        ASSERT_EQ(gScriptHandlerRunNode->Start(), "") << "the Node runtime would not start";
    }
    static void TearDownTestSuite() {
        gScriptHandlerRunNode->Stop();
        delete gScriptHandlerRunNode;
        gScriptHandlerRunNode = nullptr;
    }
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(Ecs::DoDB::EnsureRuntime());
        // Tables are dropped before the test as well as after it, so leftovers cannot be mistaken
        // for the tables a test creates.
        enginetest::DropAll();
        // The runtime outlives a single test, so its call log is emptied here; the tests index
        // calls from 0 and check its size.
        gScriptHandlerRunNode->calls.clear();
        ScriptHostInputs::Latch(kScriptHandlerRunDelta);
    }
    // Undoes SetUp in reverse: tables first, the base fixture last.
    void TearDown() override {
        enginetest::DropAll();
        TempDirTest::TearDown();
    }

    // Goes through the printer and a file on disk, so the handler under test comes from printed
    // text rather than from the graph directly. A failing ASSERT leaves just this function, which
    // is why callers wrap it, and Bind, in ASSERT_NO_FATAL_FAILURE.
    void Load(ScriptAsset& asset, const ScriptGraph& graph) {
        std::filesystem::create_directories("scripts");
        const std::string text =
            "//!qvscript v1\n//! script name=Run\n" + ScriptGraphText::Print(graph).text;
        WriteWhole("scripts/run.qvscript", text);
        ASSERT_TRUE(ScriptAsset::CompileAndInstantiate(asset, "scripts/run.qvscript"))
            << ScriptLoadReport::Current().lastMessage << "\n" << text;
    }

    // Binds the asset to the table and acquires its columns.
    void Bind(const ScriptAsset& asset, const std::string& table) {
        tableName = table;  // the view's handle borrows the name
        ScriptTableList list;
        // Points into the storage of the local list, so it must not be kept beyond this function.
        // binding and view are what remain.
        const ScriptTable* found = nullptr;
        for (const ScriptTable& t : list.Get())
            if (t.name == table) found = &t;
        ASSERT_NE(found, nullptr);
        binding = ScriptLaneBinding::Validate(asset.laneColumns, found->columns);
        ASSERT_EQ(binding.error, "");
        // Opened with the member and not with the parameter, because the view is still used after
        // this function has returned.
        view = ScriptTableView::Open(tableName);
        std::string missing;
        ASSERT_TRUE(ScriptLaneBinding::Acquire(view, binding, pointers, written, dirty, missing)) << missing;
    }

    // Declared before view, so it is also destroyed after it.
    std::string tableName;
    ScriptLaneBinding binding;
    ScriptTableView view;
    std::vector<ScriptLanePointer> pointers;
    std::vector<uint8_t> written;
    std::vector<uint8_t*> dirty;
    ScriptRunBuffers buffers;
};

TEST_F(ScriptHandlerRun, ConsecutiveFloatRowsRunInPlaceOthersThroughTheLaneBuffer) {
    enginetest::Create("Movers", {{"script_id", DODB_UINT32}, {"pos", DODB_FLOAT, 0, 3}, {"vel", DODB_FLOAT, 0, 3}});
    enginetest::AddRows("Movers", 8);
    ScriptGraph g;
    ScriptHandlerRunMover(g);
    ScriptAsset asset;
    ASSERT_NO_FATAL_FAILURE(Load(asset, g));
    ASSERT_NO_FATAL_FAILURE(Bind(asset, "Movers"));
    ASSERT_EQ(pointers.size(), 6u);
    std::vector<float*> lanes;
    for (const ScriptLanePointer& p : pointers) lanes.push_back(static_cast<float*>(p.data));
    // Accepts either column order: if lane 0 is pos_0 the velocity lanes start at 3, otherwise
    // position starts at 3 and velocity at 0.
    const size_t pos = binding.lanes[0].column == "pos_0" ? 0 : 3, vel = 3 - pos;
    for (uint32_t r = 0; r < 8; ++r)
        for (size_t k = 0; k < 3; ++k) {
            // Gives each row and lane its own motion. Row 4 of pos_0 starts at 6.3 with velocity
            // -2, so one run should take it to about 6.267.
            lanes[pos + k][r] = 1.5f * float(r) - float(k) + 0.3f;
            lanes[vel + k][r] = 2.0f + float(k) * 0.7f - float(r);
        }
    // A copy is needed because the handler overwrites the columns it reads from.
    std::vector<std::vector<float>> start;
    for (float* l : lanes) start.emplace_back(l, l + 8);
    const float dt = ScriptHostInputs::Current().deltaTime;
    const auto moved = [&](size_t k, uint32_t r) { return start[pos + k][r] + start[vel + k][r] * dt; };

    // Rows 4 to 6 are consecutive, so the module can work on the columns themselves. The addresses
    // checked below are each column's start plus four floats, with no copy in between.
    const uint32_t run[3] = {4, 5, 6};
    ASSERT_TRUE(ScriptRunHandler(asset, 1, pointers, written, run, 3, asset.componentOps, nullptr, {}, buffers));
    ASSERT_EQ(gScriptHandlerRunNode->calls.size(), 1u);
    EXPECT_EQ(gScriptHandlerRunNode->calls[0].rows, 3u);
    ASSERT_EQ(gScriptHandlerRunNode->calls[0].addresses.size(), 6u);
    for (size_t k = 0; k < 6; ++k)
        EXPECT_EQ(gScriptHandlerRunNode->calls[0].addresses[k], reinterpret_cast<uint64_t>(lanes[k] + 4)) << "slot " << k;
    for (uint32_t r = 0; r < 8; ++r)
        for (size_t k = 0; k < 3; ++k) {
            // Rows on both sides of the run must keep their values, which would catch a wrong
            // start row or row count. Velocity is read but never written, so it must match
            // everywhere.
            const bool ran = r >= 4 && r <= 6;
            EXPECT_EQ(lanes[pos + k][r], ran ? moved(k, r) : start[pos + k][r]) << r << " " << k;
            EXPECT_EQ(lanes[vel + k][r], start[vel + k][r]);
        }

    // Puts the starting values back, since moved() computes from the snapshot and would not fit
    // rows already moved once.
    for (size_t k = 0; k < 6; ++k) std::copy(start[k].begin(), start[k].end(), lanes[k]);
    // Row 5 is missing, so the rows cannot be handed over as one stretch of a column.
    const uint32_t gaps[2] = {4, 6};
    ASSERT_TRUE(ScriptRunHandler(asset, 1, pointers, written, gaps, 2, asset.componentOps, nullptr, {}, buffers));
    ASSERT_EQ(gScriptHandlerRunNode->calls.size(), 2u);
    EXPECT_EQ(gScriptHandlerRunNode->calls[1].rows, 2u);
    for (size_t k = 0; k < 6; ++k) {
        // The buffer packs the lanes one after another, two floats per lane for two rows: lane 0
        // starts at offset 0 and lane 3 at offset 6.
        EXPECT_EQ(gScriptHandlerRunNode->calls[1].addresses[k], reinterpret_cast<uint64_t>(buffers.laneBuffer.data() + 2 * k));
        EXPECT_NE(gScriptHandlerRunNode->calls[1].addresses[k], reinterpret_cast<uint64_t>(lanes[k] + 4));
    }
    // Row 5 lies between the two rows that ran and must still hold its old value, so copying back
    // has to go row by row.
    for (uint32_t r = 0; r < 8; ++r)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(lanes[pos + k][r], (r == 4 || r == 6) ? moved(k, r) : start[pos + k][r]) << r << " " << k;

    const size_t before = gScriptHandlerRunNode->calls.size();
    EXPECT_TRUE(ScriptRunHandler(asset, 1, pointers, written, gaps, 0, asset.componentOps, nullptr, {}, buffers));
    EXPECT_EQ(gScriptHandlerRunNode->calls.size(), before) << "no rows, no call";
}

TEST_F(ScriptHandlerRun, UntouchedUint32RowsKeepTheirExactValuesAndOperationsBecomeChanges) {
    enginetest::Create("Vaults", {{"script_id", DODB_UINT32}, {"entity_id", DODB_UINT64}, {"hp", DODB_UINT32}});
    enginetest::AddRows("Vaults", 5);
    ScriptGraph g;
    SetBelowHundred(g, true);
    ScriptAsset asset;
    ASSERT_NO_FATAL_FAILURE(Load(asset, g));
    ASSERT_EQ(asset.componentOps.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(Bind(asset, "Vaults"));
    auto* hp = static_cast<uint32_t*>(pointers[0].data);
    auto* ids = static_cast<uint64_t*>(view.handle.GetColumnForWrite("entity_id").data);
    // 4000000001 has no exact float; the nearest is 4000000000. If the run wrote back rows whose
    // hp the handler left alone, rows 1 and 3 would lose that last unit. Values below 100 mark the
    // rows that do take the branch.
    const uint32_t startHp[5] = {5, 4000000001u, 60, 4000000001u, 9};
    // Row 0 gets entity 0, which stands for no entity.
    const uint64_t entities[5] = {0, 21, 22, 23, 24};
    for (int i = 0; i < 5; ++i) hp[i] = startHp[i], ids[i] = entities[i];
    view = ScriptTableView::Open(tableName);

    const uint32_t rows[5] = {0, 1, 2, 3, 4};
    ASSERT_TRUE(ScriptRunHandler(asset, 1, pointers, written, rows, 5, asset.componentOps, view.entityIds, {}, buffers));
    const uint32_t afterHp[5] = {7, 4000000001u, 7, 4000000001u, 7};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hp[i], afterHp[i]) << "row " << i;
    // Row 0 asked for Velocity too, but carries no entity.
    EXPECT_EQ(buffers.pending, (std::vector<ScriptPendingChange>{{22, "Velocity", true}, {24, "Velocity", true}}));

    // Emptied here so that any change found afterwards can come only from the second run.
    buffers.pending.clear();
    for (int i = 0; i < 5; ++i) hp[i] = startHp[i];
    ASSERT_TRUE(ScriptRunHandler(asset, 1, pointers, written, rows, 5, asset.componentOps, view.entityIds,
                                 {"Velocity"}, buffers));
    EXPECT_TRUE(buffers.pending.empty()) << "a refused component makes no change";

    for (int i = 0; i < 5; ++i) hp[i] = startHp[i];
    // Makes the module's call fail. The run must then report false, leave hp at 5 rather than 7 in
    // row 0, and queue no component change, so a failed call has no partial effect on the rows.
    ASSERT_TRUE(gScriptHandlerRunNode->PlantTrap(asset.instance));
    EXPECT_FALSE(ScriptRunHandler(asset, 1, pointers, written, rows, 5, asset.componentOps, view.entityIds, {},
                                  buffers));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(hp[i], startHp[i]) << "row " << i << " after the failed call";
    EXPECT_TRUE(buffers.pending.empty());
}

}  // namespace
