#pragma once
// The evaluator on the real store, the job scheduler with 0, 1 or 4 workers and lavapipe
// (meshes are uploaded): receivers with a mover row, a primitive mesh in their sort key
// and the drawn bit; the evaluation jobs watched through the evaluator's hooks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "Assets/Repository/RuntimeMeshes.h"
#include "Csg/BrushOverlap.h"
#include "Csg/CsgEvaluator.h"
#include "Csg/CsgSystems.h"
#include "Csg/Overlap/BrushRowsSupport.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Scene/SceneRows/SceneRowsGpuFixture.h"
#include "graphics/Mesh/MeshBufferArena.h"

namespace csgtest {
using namespace Oskeldar::Quorvane;
namespace Overlap = Csg::BrushOverlap;
namespace Eval = Csg::CsgEvaluator;

// What the jobs saw, per receiver (the last evaluation) and in dispatch order.
struct JobLog {
    std::mutex mutex;
    std::vector<uint64_t> order;
    std::map<uint64_t, std::vector<CsgBrushDesc>> operands;
    std::map<uint64_t, CsgBrushDesc> receiver;
    std::map<uint64_t, CsgMeshData> output;
    std::map<uint64_t, CsgEvalStatus> status;
    // While hold is set, jobs wait at their start.
    std::condition_variable cv;
    bool hold = false;
    int waiting = 0;

    static JobLog& Get() {
        static JobLog log;
        return log;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        order.clear();
        operands.clear();
        receiver.clear();
        output.clear();
        status.clear();
        hold = false;
        waiting = 0;
    }
    static void Before(uint32_t, const Csg::CsgReceiverTask& task, const CsgBrushDesc* descriptions) {
        JobLog& log = Get();
        std::unique_lock<std::mutex> lock(log.mutex);
        log.order.push_back(task.entity);
        log.receiver[task.entity] = task.receiver;
        log.operands[task.entity].assign(descriptions + task.firstOperand,
                                         descriptions + task.firstOperand + task.operandCount);
        ++log.waiting;
        log.cv.notify_all();
        log.cv.wait(lock, [&] { return !log.hold; });
        --log.waiting;
    }
    static void After(uint32_t, const Csg::CsgReceiverTask& task) {
        JobLog& log = Get();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.output[task.entity] = task.output;
        log.status[task.entity] = task.status;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        cv.notify_all();
    }
    // Until a held job has started (a bounded wait on the job's own signal).
    bool WaitForHeldJob() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return waiting > 0; });
    }
    std::vector<uint64_t> Order() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

inline Rendering::PrimitiveKey KeyOf(float sx, float sy, float sz, uint8_t shape = 0) {
    Rendering::PrimitiveKey k;
    k.sizeX = sx, k.sizeY = sy, k.sizeZ = sz, k.shape = shape;
    return k;
}

class EvaluatorRows : public scenerowstest::GpuSceneRows, public ::testing::WithParamInterface<uint32_t> {
public:
    static void SetUpTestSuite() {
        StartDevice([] {
            Rendering::PrimitiveMeshCache::Clear();
            Assets::AssetsRepository::ReleaseRuntimeMeshes();
            scenerowstest::Git::ReleaseAll();
            Graphics::MeshBufferArena::ReleaseAllPages();
        });
    }
    static void TearDownTestSuite() { StopDevice(); }
    void SetUp() override {
        GpuSceneRows::SetUp();
        scenerowstest::ApplyEngineManifest();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        Overlap::Reset();
        Eval::Reset();
        JobLog::Get().Clear();
        Csg::JobHooks() = {&JobLog::Before, &JobLog::After};
        if (GetParam() > 0) JobScheduler::Init(GetParam());
    }
    void TearDown() override {
        JobLog::Get().Release();
        Csg::CsgSystem::Finish();
        if (GetParam() > 0) JobScheduler::Shutdown();
        Csg::JobHooks() = {};
        Eval::Reset();
        Overlap::Reset();
        Rendering::PrimitiveMeshCache::Clear();
        Assets::AssetsRepository::ReleaseRuntimeMeshes();
        Rendering::BatchRegistry::Clear();
        Rendering::MeshRegistry::Reset();
        GpuSceneRows::TearDown();
    }
    // A cube receiver drawing its primitive mesh.
    static void Receiver(uint64_t e, float x, float y, float z, float side = 2.0f) {
        AddBrush(e, 0, 0, side);
        Place(e, x, y, z);
        Graphics::Mesh* mesh = Rendering::PrimitiveMeshCache::GetOrCreate(KeyOf(side, side, side));
        ASSERT_NE(mesh, nullptr);
        const uint32_t key = Rendering::BatchRegistry::Intern(0, Rendering::MeshRegistry::IdOf(mesh), nullptr);
        Ecs::DoDB::PushEntitySortKeyToDoDB(e, uint16_t(key));
        Ecs::DoDB::PushEntityTagBitToDoDB(e, 1, true);
    }
    // An operand brush, drawn before CSG sees it.
    static void Operand(uint64_t e, uint8_t op, int32_t order, GMath::f32x3 at, GMath::f32x3 size, uint8_t shape = 0,
                        GMath::f32x3 scale = {1, 1, 1}) {
        AddBrush(e, op, order, size.x, size.y, size.z, shape);
        Place(e, at.x, at.y, at.z, scale);
        Ecs::DoDB::PushEntityTagBitToDoDB(e, 1, true);
    }
    static void Frame() {
        Overlap::Update();
        Eval::Update();
    }
    // Frames, each joined, until nothing is dirty or in flight.
    static void Settle() {
        for (int i = 0; i < 40; ++i) {
            Frame();
            Csg::CsgSystem::Finish();
            if (Overlap::State().dirty.empty() && !Eval::State().inFlight) return;
        }
        ADD_FAILURE() << "the evaluator did not settle";
    }
    static bool Drawn(uint64_t e) {
        uint64_t tags = 0;
        return Ecs::DoDB::TryReadEntityTagsFromDoDB(e, tags) && (tags & 2) != 0;
    }
    static uint32_t SortKey(uint64_t e) {
        uint32_t key = 0;
        EXPECT_TRUE(Ecs::DoDB::TryReadEntitySortKeyFromDoDB(e, key));
        return key;
    }
    // The mesh id the receiver's sort key names.
    static uint32_t DrawnMesh(uint64_t e) {
        uint32_t material = 0, mesh = 0;
        EXPECT_TRUE(Rendering::BatchRegistry::Decode(SortKey(e) & 0xFFFFu, material, mesh));
        return mesh;
    }
    static uint32_t Slot(uint64_t e) {
        uint32_t k = 0;
        EXPECT_TRUE(Eval::State().slots.Find(e, k)) << "no slot for " << e;
        return k;
    }
    static uint32_t PrimitiveMeshId(float sx, float sy, float sz) {
        return Rendering::MeshRegistry::IdOf(Rendering::PrimitiveMeshCache::GetOrCreate(KeyOf(sx, sy, sz)));
    }
};

}  // namespace csgtest
