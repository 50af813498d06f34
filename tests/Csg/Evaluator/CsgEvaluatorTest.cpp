// The evaluator over the overlap pass, with the scheduler absent (loops run inline), one
// worker and four: dispatch limits and round robin, operand hiding, what reaches the
// kernel, installs, hides, restores, stale and refused results, and a tick that never
// waits for its batch.
#include <algorithm>
#include <cmath>
#include <string>

#include "Csg/Kernel/CsgEvaluate.h"
#include "EvaluatorSupport.h"
#include "Support/EngineTestSupport.h"
#include "graphics/Mesh/HalfFloat.h"
#include "graphics/Mesh/Mesh.h"

using namespace csgtest;

namespace {

// A small box cut off the receiver's +x +y +z corner.
GMath::f32x3 CornerOf(float x) { return GMath::f32x3{x + 0.9f, 0.9f, 0.9f}; }
const GMath::f32x3 kSmall{0.5f, 0.5f, 0.5f};

}  // namespace

TEST_P(EvaluatorRows, SixDirtyReceiversGoFourAtATimeAndEmptiedOnesCountAgainstTheFour) {
    for (uint64_t r = 1; r <= 6; ++r) {
        Receiver(r, float(r) * 10, 0, 0);
        Operand(100 + r, 1, 0, CornerOf(float(r) * 10), kSmall);
    }
    Frame();
    EXPECT_EQ(Overlap::State().dirty, (std::vector<uint64_t>{5, 6})) << "four taken from the cursor";
    Csg::CsgSystem::Finish();
    std::vector<uint64_t> first = JobLog::Get().Order();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(Eval::State().slots.Size(), 4u);
    Frame();
    Csg::CsgSystem::Finish();
    EXPECT_TRUE(Overlap::State().dirty.empty());
    EXPECT_EQ(JobLog::Get().Order().size(), 6u);
    for (uint64_t r = 1; r <= 6; ++r) EXPECT_EQ(DrawnMesh(r), Eval::State().slots.csgMesh[Slot(r)]) << r;

    // Operands of 1 and 2 moved away, those of 3 to 6 moved a little: 1 and 2 are restored
    // without a job, and with them only 3 and 4 are evaluated in this dispatch.
    JobLog::Get().Clear();
    Place(101, 10, 50, 0);
    Place(102, 20, 50, 0);
    for (uint64_t r = 3; r <= 6; ++r) Place(100 + r, float(r) * 10 + 0.85f, 0.9f, 0.9f);
    Frame();
    Csg::CsgSystem::Finish();
    std::vector<uint64_t> second = JobLog::Get().Order();
    std::sort(second.begin(), second.end());
    EXPECT_EQ(second, (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(Overlap::State().dirty, (std::vector<uint64_t>{5, 6}));
    for (uint64_t r = 1; r <= 2; ++r) {
        EXPECT_EQ(DrawnMesh(r), PrimitiveMeshId(2, 2, 2)) << r;
        EXPECT_EQ(Eval::State().slots.applied[Slot(r)], 0) << r;
    }
}

TEST_P(EvaluatorRows, OperandsAreHiddenAndGetTheirDrawnStateBack) {
    Receiver(1, 0, 0, 0);
    Operand(2, 1, 0, CornerOf(0), kSmall);
    Operand(3, 3, 0, GMath::f32x3{-0.9f, 0.9f, 0.9f}, kSmall);  // op 3: hidden, never evaluated
    Operand(4, 1, 0, GMath::f32x3{0.9f, -0.9f, 0.9f}, kSmall);
    Ecs::DoDB::PushEntityTagBitToDoDB(4, 1, false);  // 4 was not drawn before
    Settle();
    EXPECT_FALSE(Drawn(2));
    EXPECT_FALSE(Drawn(3));
    EXPECT_FALSE(Drawn(4));
    EXPECT_TRUE(Drawn(1));
    uint32_t i = 0;
    ASSERT_TRUE(Overlap::IndexOfReceiver(1, i));
    EXPECT_EQ(Overlap::BrushCount(i), 3u) << "op 3 is listed as an operand";
    ASSERT_EQ(JobLog::Get().operands[1].size(), 2u) << "but reaches no evaluation";

    SetBrushCell<uint8_t>(2, "csg_op", 0);
    SetBrushCell<uint8_t>(4, "csg_op", 0);
    Frame();
    Csg::CsgSystem::Finish();
    EXPECT_TRUE(Drawn(2)) << "given back its drawn state";
    EXPECT_FALSE(Drawn(4)) << "given back its undrawn state";
    EXPECT_FALSE(Drawn(3));
    EXPECT_TRUE(Overlap::IndexOfReceiver(2, i));
    EXPECT_EQ(Eval::State().operands, std::vector<uint64_t>{3});
}

TEST_P(EvaluatorRows, TheKernelGetsOrderedKeysAMirroredScaleAndGivesTheDirectResult) {
    Receiver(1, 0, 0, 0);
    Operand(2, 1, 2, GMath::f32x3{1, 1, 0}, GMath::f32x3{1, 1, 1});
    Operand(3, 1, 1, GMath::f32x3{-1, 0, 1}, GMath::f32x3{1.5f, 0.5f, 1}, 0, GMath::f32x3{-1, 1, 1});
    Settle();
    JobLog& log = JobLog::Get();
    ASSERT_EQ(log.operands[1].size(), 2u);
    const CsgBrushDesc& a = log.operands[1][0];
    const CsgBrushDesc& b = log.operands[1][1];
    EXPECT_EQ(a.orderKey, (uint64_t(1) << 32) | 3) << "order 1 first";
    EXPECT_EQ(b.orderKey, (uint64_t(2) << 32) | 2);
    EXPECT_LT(a.orderKey, b.orderKey);
    EXPECT_EQ(a.transform.scale[0], -1.0f);
    EXPECT_EQ(a.transform.scale[1], 1.0f);
    EXPECT_EQ(a.transform.scale[2], 1.0f);
    EXPECT_NEAR(a.transform.rotation.w, 1.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(a.transform.rotation.x) + std::fabs(a.transform.rotation.y) +
                    std::fabs(a.transform.rotation.z), 0.0f, 1e-6f);
    EXPECT_EQ(a.transform.position[0], -1.0f);
    EXPECT_EQ(a.op, 0);
    EXPECT_EQ(a.csgSegments, 16);
    EXPECT_EQ(a.csgRings, 8);
    ASSERT_EQ(log.status[1], CsgEvalStatus::Ok);

    // The same brushes described by hand and evaluated directly.
    CsgBrushDesc receiver;
    receiver.primitive.size[0] = receiver.primitive.size[1] = receiver.primitive.size[2] = 2;
    CsgBrushDesc first;
    first.primitive.size[0] = 1.5f, first.primitive.size[1] = 0.5f, first.primitive.size[2] = 1;
    first.transform.position[0] = -1, first.transform.position[2] = 1;
    first.transform.scale[0] = -1;
    first.orderKey = (uint64_t(1) << 32) | 3;
    CsgBrushDesc second;
    second.transform.position[0] = 1, second.transform.position[1] = 1;
    second.orderKey = (uint64_t(2) << 32) | 2;
    CsgSolid rs, s0, s1;
    CsgKernel::BuildBrushMeshes(receiver, receiver.transform, rs);
    CsgKernel::BuildBrushMeshes(first, receiver.transform, s0);
    CsgKernel::BuildBrushMeshes(second, receiver.transform, s1);
    const CsgOperand ops[2] = {{&s0, 0, first.orderKey}, {&s1, 0, second.orderKey}};
    CsgKernelScratch scratch;
    CsgMeshData direct;
    ASSERT_EQ(CsgKernel::Evaluate(rs, ops, 2, CsgEvalOptions{0, 1.0f}, scratch, direct), CsgEvalStatus::Ok);
    const CsgMeshData& got = log.output[1];
    EXPECT_EQ(got.indices, direct.indices);
    ASSERT_EQ(got.positions.size(), direct.positions.size());
    EXPECT_EQ(std::memcmp(got.positions.data(), direct.positions.data(), got.positions.size() * 4), 0);
    EXPECT_EQ(std::memcmp(got.normals.data(), direct.normals.data(), got.normals.size() * 4), 0);
    EXPECT_EQ(std::memcmp(got.uvs.data(), direct.uvs.data(), got.uvs.size() * 4), 0);
}

TEST_P(EvaluatorRows, AMissingIntersectHidesTheReceiverUntilAResultOrARestore) {
    Receiver(1, 0, 0, 0, 1.0f);
    // A sphere whose box overlaps the cube's corner but which stays clear of the cube.
    Operand(2, 2, 0, GMath::f32x3{0.9f, 0.9f, 0.9f}, GMath::f32x3{1, 1, 1}, 1);
    const uint32_t before = SortKey(1);
    Settle();
    ASSERT_EQ(JobLog::Get().status[1], CsgEvalStatus::Empty);
    EXPECT_FALSE(Drawn(1));
    EXPECT_EQ(SortKey(1), before) << "the mesh stays";
    EXPECT_EQ(Eval::State().slots.hidden[Slot(1)], 1);
    EXPECT_EQ(Eval::State().slots.applied[Slot(1)], 0);

    Place(2, 0.3f, 0.3f, 0.3f);  // now it meets the cube
    Settle();
    ASSERT_EQ(JobLog::Get().status[1], CsgEvalStatus::Ok);
    EXPECT_TRUE(Drawn(1));
    EXPECT_EQ(DrawnMesh(1), Eval::State().slots.csgMesh[Slot(1)]);

    // Hidden again, then restored by losing the operand though never applied since.
    Place(2, 0.9f, 0.9f, 0.9f);
    Settle();
    EXPECT_FALSE(Drawn(1));
    Eval::State().slots.applied[Slot(1)] = 0;
    Place(2, 30, 0, 0);
    Settle();
    EXPECT_TRUE(Drawn(1)) << "a restore draws a hidden receiver again";
}

TEST_P(EvaluatorRows, SlotsKeepTheirMeshFollowTheStreamsAndRestore) {
    Receiver(1, 0, 0, 0);
    // A slab taking x > 0.25 off the receiver.
    Operand(2, 1, 0, GMath::f32x3{1.25f, 0, 0}, GMath::f32x3{2, 4, 4});
    const uint32_t base = DrawnMesh(1);
    Settle();
    const uint32_t k = Slot(1);
    const uint32_t csgId = Eval::State().slots.csgMesh[k];
    ASSERT_NE(csgId, 0u);
    Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(csgId);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(DrawnMesh(1), csgId);
    EXPECT_EQ(Eval::State().slots.baseMesh[k], base);
    EXPECT_FLOAT_EQ(mesh->bounds.max[0], 0.25f);
    EXPECT_FLOAT_EQ(Graphics::HalfToFloat(scenerowstest::CellOf<uint16_t>("RenderableDynamic", "bex", 1)), 0.625f);
    // One cooked record per submesh: first index, count, 255.
    const CsgMeshData& out = JobLog::Get().output[1];
    ASSERT_EQ(mesh->submeshes.size(), out.submeshes.size());
    for (size_t i = 0; i < out.submeshes.size(); ++i) {
        ASSERT_EQ(mesh->submeshes[i].size(), 9u);
        uint32_t firstIndex = 0, count = 0;
        std::memcpy(&firstIndex, mesh->submeshes[i].data(), 4);
        std::memcpy(&count, mesh->submeshes[i].data() + 4, 4);
        EXPECT_EQ(firstIndex, out.submeshes[i].firstIndex);
        EXPECT_EQ(count, out.submeshes[i].indexCount);
        EXPECT_EQ(mesh->submeshes[i][8], 255);
    }

    // A second install: the same mesh object, the sort key untouched, the box followed.
    const uint32_t key = SortKey(1);
    Place(2, 1.0f, 0, 0);
    Settle();
    EXPECT_EQ(Eval::State().slots.csgMesh[Slot(1)], csgId);
    EXPECT_EQ(Rendering::MeshRegistry::Get(csgId), mesh);
    EXPECT_EQ(SortKey(1), key);
    EXPECT_FLOAT_EQ(mesh->bounds.max[0], 0.0f);
    EXPECT_FLOAT_EQ(Graphics::HalfToFloat(scenerowstest::CellOf<uint16_t>("RenderableDynamic", "bex", 1)), 0.5f);

    // Losing the operand restores the primitive mesh; regaining it brings the CSG mesh back.
    Place(2, 30, 0, 0);
    Settle();
    EXPECT_EQ(DrawnMesh(1), base);
    Place(2, 1.25f, 0, 0);
    Settle();
    EXPECT_EQ(DrawnMesh(1), csgId);

    // A removed receiver gives its mesh id to the next receiver needing one; an id that no
    // longer resolves is dropped on the way.
    RemoveBrush(1);
    Settle();
    EXPECT_EQ(Eval::State().slots.Size(), 0u);
    ASSERT_EQ(Eval::State().recycled, std::vector<uint32_t>{csgId});
    Eval::State().recycled.push_back(60000);
    Receiver(5, 20, 0, 0);
    Operand(6, 1, 0, GMath::f32x3{21.25f, 0, 0}, GMath::f32x3{2, 4, 4});
    Settle();
    EXPECT_EQ(Eval::State().slots.csgMesh[Slot(5)], csgId);
    EXPECT_TRUE(Eval::State().recycled.empty());
}

TEST_P(EvaluatorRows, ARestoreAfterTheSizeChangedDrawsTheNewPrimitive) {
    Receiver(1, 0, 0, 0);
    Operand(2, 1, 0, CornerOf(0), kSmall);
    Settle();
    const uint32_t old = Eval::State().slots.baseMesh[Slot(1)];
    SetBrushCell<float>(1, "csg_size_0", 3.0f);
    Place(2, 30, 0, 0);
    Settle();
    const uint32_t wanted = PrimitiveMeshId(3, 2, 2);
    EXPECT_NE(wanted, old);
    EXPECT_EQ(DrawnMesh(1), wanted);
    EXPECT_EQ(Eval::State().slots.baseMesh[Slot(1)], wanted);
    EXPECT_EQ(Eval::State().slots.basePrimitive[Slot(1)].size[0], 3.0f);
}

TEST_P(EvaluatorRows, ARefusedEvaluationIsLoggedAndKeepsThePreviousMesh) {
    Receiver(1, 0, 0, 0);
    // Thin slabs crossing the top face both ways: too many pieces for one face.
    uint64_t e = 10;
    for (int i = 0; i < 40; ++i) {
        const float c = -0.975f + float(i) * 0.05f;
        Operand(e++, 1, 0, GMath::f32x3{c, 1, 0}, GMath::f32x3{0.01f, 0.5f, 3});
        Operand(e++, 1, 0, GMath::f32x3{0, 1, c}, GMath::f32x3{3, 0.5f, 0.01f});
    }
    const uint32_t key = SortKey(1);
    const std::string log = QvTest::CaptureLog([] { Settle(); });
    ASSERT_EQ(JobLog::Get().status[1], CsgEvalStatus::TooComplex);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"Csg: receiver 1 evaluation refused (status 3) -- keeping the previous mesh"});
    EXPECT_EQ(SortKey(1), key);
    EXPECT_TRUE(Drawn(1));
    EXPECT_FALSE(Overlap::IsDirty(1)) << "not queued again until a brush changes";
}

TEST_P(EvaluatorRows, ABrushTooThinForASolidIsNamedAndLeftOut) {
    Receiver(1, 0, 0, 0);
    // A sphere pressed to a ten-thousandth of its height (a thousandth still builds a solid,
    // its rim welded), and a box cut off the corner.
    Operand(2, 2, 0, GMath::f32x3{0, 0.5f, 0}, GMath::f32x3{1, 1, 1}, 1, GMath::f32x3{1, 0.0001f, 1});
    Operand(3, 1, 1, CornerOf(0.0f), kSmall);
    const std::string log = QvTest::CaptureLog([] { Settle(); });
    ASSERT_EQ(JobLog::Get().status[1], CsgEvalStatus::Ok);
    EXPECT_EQ(QvTest::LogMessages(log, "WARN"),
              std::vector<std::string>{"Csg: brush 2 on receiver 1 builds no solid (too thin for its 16 x 8 facets) -- "
                                       "left out of the evaluation"});
    EXPECT_FALSE(JobLog::Get().output[1].indices.empty()) << "the corner box still cuts";
}

TEST_P(EvaluatorRows, BrushesWithoutAWorldMatrixStayDirtyOrAreLeftOut) {
    AddBrush(1, 0, 0, 2.0f);  // a receiver with no mover row: no world matrix
    Operand(2, 1, 0, CornerOf(0), kSmall);
    Receiver(3, 10, 0, 0);
    Operand(4, 1, 0, CornerOf(10), kSmall);
    AddBrush(5, 1, 0, 0.5f);  // an operand without a matrix (at the origin)
    Frame();
    Csg::CsgSystem::Finish();
    Frame();
    Csg::CsgSystem::Finish();
    EXPECT_TRUE(Overlap::IsDirty(1)) << "a receiver that cannot be described waits";
    const std::vector<uint64_t> order = JobLog::Get().Order();
    EXPECT_EQ(std::count(order.begin(), order.end(), 1u), 0);
    EXPECT_EQ(std::count(order.begin(), order.end(), 3u), 1);
    // 5 sits at the origin, inside receiver 1's box only.
    uint32_t i = 0;
    ASSERT_TRUE(Overlap::IndexOfReceiver(1, i));
    EXPECT_EQ(Overlap::BrushCount(i), 2u);
    Place(1, 0, 0, 0);  // now it has one; 5 still has none and is left out
    Frame();
    Csg::CsgSystem::Finish();
    EXPECT_FALSE(Overlap::IsDirty(1));
    ASSERT_EQ(JobLog::Get().operands[1].size(), 1u);
    EXPECT_EQ(JobLog::Get().operands[1][0].orderKey, 2u);
}

TEST_P(EvaluatorRows, AHeldJobDoesNotStopTheFrameAndItsStaleResultIsRedone) {
    if (GetParam() == 0) GTEST_SKIP() << "inline loops finish inside the dispatch";
    Receiver(1, 0, 0, 0);
    Operand(2, 1, 0, CornerOf(0), kSmall);
    JobLog::Get().hold = true;
    Frame();
    ASSERT_TRUE(JobLog::Get().WaitForHeldJob());
    for (int i = 0; i < 5; ++i) Frame();  // returns although the batch is unfinished
    EXPECT_EQ(Eval::State().inFlight, 1);
    Place(1, 0.1f, 0, 0);  // moved while its job runs
    Frame();
    EXPECT_TRUE(Overlap::IsDirty(1));
    EXPECT_EQ(Eval::State().slots.Size(), 0u);
    JobLog::Get().Release();
    Csg::CsgSystem::Finish();  // waits and commits the stale result
    EXPECT_EQ(Eval::State().inFlight, 0);
    EXPECT_EQ(DrawnMesh(1), Eval::State().slots.csgMesh[Slot(1)]);
    EXPECT_TRUE(Overlap::IsDirty(1));
    Settle();
    EXPECT_EQ(JobLog::Get().Order(), (std::vector<uint64_t>{1, 1}));
    EXPECT_FALSE(Overlap::IsDirty(1));
}

TEST_P(EvaluatorRows, ManyMovingOperandsOverManyFrames) {
    if (GetParam() != 4) GTEST_SKIP() << "the concurrency run is for four workers";
    // 40 receivers in a row, three operands each, moving every frame.
    for (uint64_t r = 0; r < 40; ++r) {
        Receiver(1 + r, float(r) * 5, 0, 0);
        for (uint64_t j = 0; j < 3; ++j) Operand(100 + r * 3 + j, j == 2 ? 2 : 1, int32_t(j), CornerOf(float(r) * 5), kSmall);
    }
    // The operands' mover rows, found once: no row is added while the frames run, and the
    // position cells are written directly as a mover system writes them.
    std::vector<uint32_t> rows;
    for (uint64_t e = 100; e < 220; ++e) {
        uint32_t row = 0;
        ASSERT_TRUE(Ecs::DoDB::TryFindEntityRowInTable(e, "RenderableDynamic", &row));
        rows.push_back(row);
    }
    for (int frame = 0; frame < 200; ++frame) {
        float* pos[3] = {};
        static const char* const kLanes[3] = {"pos_0", "pos_1", "pos_2"};
        for (int k = 0; k < 3; ++k) {
            void* data = nullptr;
            dodb_rows_epoch epoch{};
            ASSERT_GE(dodb_column_get("RenderableDynamic", 17, kLanes[k], 5, &data, &epoch), 0);
            pos[k] = static_cast<float*>(data);
        }
        for (uint64_t r = 0; r < 40; ++r)
            for (uint64_t j = 0; j < 3; ++j) {
                const float t = float(frame + j * 7) * 0.05f;
                const uint32_t row = rows[r * 3 + j];
                pos[0][row] = float(r) * 5 + 0.9f * std::cos(t);
                pos[1][row] = 0.9f * std::sin(t);
                pos[2][row] = 0.9f - float(j) * 0.4f;
            }
        Frame();
    }
    Csg::CsgSystem::Finish();
    EXPECT_GT(JobLog::Get().Order().size(), 150u);
    for (uint64_t r = 0; r < 40; ++r) {
        uint32_t k = 0;
        if (Eval::State().slots.Find(1 + r, k) && Eval::State().slots.applied[k]) {
            EXPECT_EQ(DrawnMesh(1 + r), Eval::State().slots.csgMesh[k]);
        }
    }
    JobScheduler::Shutdown();
    EXPECT_EQ(Csg::LiveWorkerScratch(), Csg::CallingThreadHasScratch() ? 1u : 0u)
        << "every worker's scratch went with its thread";
    JobScheduler::Init(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Workers, EvaluatorRows, ::testing::Values(0u, 1u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Workers" + std::to_string(info.param);
                         });
