#pragma once
// The software occlusion culler. Once per frame the sorted-submission renderer hands it
// one OcclusionCamera per camera set; per camera set the culler collects occluders from
// the static render tables (explicit rows tagged as occluders, then large nearby rows),
// prepares the view's buffers, schedules the view's jobs (ending in FinishJob, which
// builds the max-depth pyramid and tests the frame's occludee boxes) and, when camera,
// candidates and depth size are unchanged since last frame, reuses last frame's raster.
// After the renderer's wait it hands out each camera set's test context and hidden boxes.
//
// Profile A rasterises the occluders per pixel (emit, band raster, seam fill, finish).
// Profile B rasterises into masked tiles in cascaded batches (bounded error).
//
// Main thread, except the jobs, which only write their own view.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ecs/DoDB/Engine/RenderQuery.h"
#include "Ecs/DoDB/Query/ArchetypeQuery.h"
#include "Jobs/JobScheduler.h"
#include "Rendering/Occlusion/DepthPyramid.h"
#include "Rendering/Occlusion/OccluderEmit.h"
#include "Rendering/Occlusion/OccluderMeshCache.h"
#include "Rendering/Occlusion/PixelRaster.h"
#include "Rendering/Occlusion/TileRaster.h"

namespace Oskeldar::Quorvane {

// The renderer fills a contiguous array of these: 64-byte aligned, 128 bytes apart.
struct alignas(64) OcclusionCamera {
    float matrix[16];  // view-projection, column-major; clip w is the view depth
    float position[3];
    float nearThreshold;
    uint8_t profile;  // 0 A, 1 B
    uint64_t handles[2];
    uint32_t requestedWidth, requestedHeight;  // 0: none
};
static_assert(sizeof(OcclusionCamera) == 128);

struct OccluderCandidate {
    const float* x;
    const float* y;
    const float* z;
    uint32_t vertexCount;
    uint32_t sourceIndexCount;
    const uint32_t* clusterFirst;
    const uint32_t* clusterTriangles;
    const float* clusterCentre;
    const float* clusterRadius;
    const float* clusterAxis;
    const float* clusterCone;
    uint32_t clusterCount;
    const uint16_t* indices;
    const int32_t* neighbours;
    uint32_t triangleCount;
    float world[16];  // row-major, fourth row (0, 0, 0, 1)
    uint16_t entityLow;
    float nearestDepth;
    float centreDepth;
    float radius;
    uint64_t entityId;
    float score;
    uint8_t hasBounds;
    float sphere[4];
    uint8_t lodMatched;

    static void TransformClusters(const OccluderCandidate& c, OccluderWorldClusters& out);
};

struct OccludeeSet {
    const char* name;
    uint64_t start;
    uint64_t count;
};

// The frame's chosen box set: a renderer table's name and boxes.
struct OccludeeBoxSet {
    const char* name = nullptr;
    const float* boxes = nullptr;
    uint64_t count = 0;
};

struct CollectionCounters {
    uint32_t explicitRows, autoRows, rejected, withoutBounds, tooSmall, disabled, overBudget, withoutTriangles,
        overMeshCap;
};

// Per camera set, the record of which occluders helped lately: an occluder idle for 30
// frames is disabled (collection skips it) until it proves useful as one of the two
// retests a frame, or the camera moves or turns; entries unseen for 600 frames are
// forgotten in a sweep one frame in 256.
struct OccluderUsefulness {
    struct Entry {
        uint64_t lastUseful = 0;
        uint64_t lastSeen = 0;
        uint8_t disabled = 0;
    };
    uint32_t idleFrames = 30;
    uint32_t retestsPerFrame = 2;
    uint32_t retestInterval = 30;
    float moveThreshold = 0.25f;  // squared distance
    float turnThreshold = 0.999f;
    uint64_t forgetAfter = 600;
    std::unordered_map<uint64_t, Entry> map;
    std::vector<uint64_t> keys;
    std::vector<uint64_t> retest;
    uint32_t disabledCount = 0;
    uint64_t cursor = 0;
    uint64_t frame = 0;
    uint64_t lastRetestFrame = 0;
    float position[3] = {};
    float direction[3] = {};
    uint8_t hasLastCamera = 0;

    OccluderUsefulness();
    void BeginFrame(uint64_t frameNumber, const float position[3], const float direction[3]);
    // The entry, inserted as fresh and useful now when absent; marks it seen this frame.
    Entry& Touch(uint64_t entityId);
    // True when collection skips the occluder: disabled and not retested this frame.
    bool Skips(uint64_t entityId);
    void Age();
    // After the frame's raster: bit k of useful (512 bits) says candidate k changed the depth.
    void Report(const std::vector<uint64_t>& entityIds, const uint64_t useful[8]);
};

struct OcclusionBatchTable {
    uint32_t count = 0;
    uint32_t begin[8] = {};
    uint32_t end[8] = {};
};

struct OcclusionView {
    uint64_t handles[2] = {};
    float rowMajor[16] = {};
    uint32_t width = 0, height = 0;
    uint8_t profile = 0;
    float aspect = 0;
    float columnMajor[16] = {};
    float nearThreshold = 2.0f;
    std::vector<OccluderCandidate> candidates;
    std::vector<float> occludeeBoxes;
    uint64_t occludeeCount = 0;
    std::vector<OccludeeSet> occludeeSets;
    std::vector<float> depth;
    // Profile A band buffers and the block pointing at them (null in profile B).
    std::vector<float> partialLayer;
    std::vector<uint8_t> pixelFlags;
    std::vector<uint16_t> occluderIds;
    std::vector<float> touchedLayer;
    void* layerPointers[4] = {};
    // Profile B tile buffers.
    uint32_t tileWidth = 0, tileHeight = 0, tilesPerRow = 0, tileRows = 0;
    std::vector<float> tileLayer1, tileLayer0;
    std::vector<uint32_t> tileMasks;
    std::vector<float> pyramidStorage;
    DepthPyramid pyramid{};
    OcclusionTestContext context;
    uint8_t contextReady = 0;
    float cameraPosition[3] = {};
    float planes[24] = {};
    std::vector<uint8_t> results;
    std::vector<float> hiddenBoxes;
    uint64_t hiddenCount = 0;
    uint32_t chunkCount = 4, bandCount = 8;
    std::vector<OcclusionBin> bins;
    std::vector<EmitScratch> emitScratch;
    // Statistics.
    uint32_t emitted[4] = {};
    uint32_t chunkCounters[9][4] = {};
    uint64_t emitTime[4] = {};
    uint64_t rasterTime[8] = {}, resolveTime[8] = {};
    std::vector<uint64_t> seamTime;
    std::vector<uint32_t> seamPixels, rasterPixelTotals;
    uint32_t rasterPixels[8] = {};
    std::vector<uint32_t> bandCandidatePixels, candidatePixels;
    uint64_t finishDuration = 0;
    JobHandle finishJob;
    uint64_t scheduleStamp = 0, completionLatency = 0, waitStall = 0;
    uint8_t scheduled = 0;
    uint64_t emittedTotal = 0;
    uint64_t occluderTriangles = 0;
    CollectionCounters counters{};
    OcclusionBatchTable batches;
    std::vector<uint8_t> skip;
    std::vector<float> sphereX, sphereY, sphereZ, sphereR, scores;
    std::vector<uint8_t> sphereHasBounds;
    std::vector<uint64_t> entityIds;
    DepthPyramid cascadePyramid{};
    OcclusionTestContext cascadeContext;
    uint32_t cascadeTested[32] = {}, cascadeHidden[32] = {};
    uint32_t lodPicked = 0;
    std::vector<std::vector<uint64_t>> bandUseful;  // 8 sets of 512 bits
    uint64_t usefulUnion[8] = {};
    // Last frame's record for reuse.
    float lastMatrix[16] = {};
    float lastPosition[3] = {};
    uint8_t positionValid = 0;
    uint64_t lastHash = 0;
    uint8_t recordValid = 0;
    uint8_t reused = 0;

    void PrepareCandidates();
    void PrepareBuffers(bool profileB);
    void ResetStats();
    void ResetTimers();
    void TakeOccludees(const OccludeeBoxSet& set);
    // Whether last frame's raster still stands: exact equality of the matrix and the
    // position (so -0.0 equals +0.0 and a NaN never matches) and the same candidate hash.
    bool MatchesLastFrame(const float position[3], uint64_t hash) const;
};

// The job graphs: profile A runs 4 emit chunks, 8 band rasters and 8 seam fills; profile B
// runs up to three batches of emit and tile raster with cascade tests between them, then
// 8 tile resolves. Both end in FinishJob.
struct EmitRangeJob : ParallelForJob {
    OcclusionView* view = nullptr;
    uint32_t first = 0, end = 0;
    uint8_t clearBins = 0;
    EmitRangeJob(OcclusionView* v, uint32_t f, uint32_t e, uint8_t clear) : view(v), first(f), end(e), clearBins(clear) {}
    void Execute(uint32_t chunk) override;
};
struct BandRasterJob : ParallelForJob {
    OcclusionView* view = nullptr;
    uint8_t clearTiles = 0;
    BandRasterJob(OcclusionView* v, uint8_t clear) : view(v), clearTiles(clear) {}
    void Execute(uint32_t band) override;
    void RasterTiles(uint32_t band);
};
struct BandResolveJob : ParallelForJob {
    OcclusionView* view = nullptr;
    explicit BandResolveJob(OcclusionView* v) : view(v) {}
    void Execute(uint32_t band) override;
};
// Marks next-batch candidates whose sphere lies behind every tile it covers.
struct CascadeTestJob : ParallelForJob {
    OcclusionView* view = nullptr;
    uint32_t first = 0, end = 0, batch = 0;
    CascadeTestJob(OcclusionView* v, uint32_t f, uint32_t e, uint32_t b) : view(v), first(f), end(e), batch(b) {}
    void Execute(uint32_t quarter) override;
};
struct SeamFillJob : ParallelForJob {
    OcclusionView* view = nullptr;
    explicit SeamFillJob(OcclusionView* v) : view(v) {}
    void Execute(uint32_t band) override;
};

// The view's last job: pyramid, test context, occludee results.
struct FinishJob : Jobs::Job {
    OcclusionView* view = nullptr;
    explicit FinishJob(OcclusionView* v) : view(v) {}
    void Execute() override;
};

// FNV-1a 64 over the count and, per candidate, its identity, triangles, world matrix and
// mesh storage: equal hashes mean the same occluders in the same places.
uint64_t CandidateListHash(const OccluderCandidate* candidates, uint64_t count);

class OcclusionCuller {
public:
    static constexpr uint32_t kMaxRows = 512;
    static constexpr uint32_t kMaxCandidates = 512;

    static OcclusionCuller& Instance();

    // Camera sets scheduled this frame.
    static uint32_t RunFrame(const OcclusionCamera* cameras, uint32_t count);
    // Null before the wait, at or past the active count, or when the context is not ready.
    static const OcclusionTestContext* GetTestContext(uint32_t i);
    static const float* FindOccludeeBoxes(uint32_t i, const char* name, uint64_t* outCount);
    // Once per frame: waits for every scheduled view's jobs, updates the usefulness records
    // from the useful-occluder bits, sums the views' counters and worker time, and hands
    // "SortedRS.OccluderRaster", "SortedRS.OccluderRasterWorkerSum" and
    // "SortedRS.OccluderRasterStall" (nanoseconds) to the publish hook. A second call in
    // the same frame does nothing.
    static void WaitAndPublish();
    // The statistics board lives above this layer; its owner installs the hook.
    using PublishHook = void (*)(const char* name, uint64_t value);
    static void SetPublishHook(PublishHook hook);
    struct FrameSums {
        uint64_t rasterNs = 0, workerNs = 0, stallNs = 0;
        uint32_t viewsWaited = 0;
        uint64_t candidates = 0, hiddenBoxes = 0, emittedTriangles = 0, rasterPixels = 0, cascadeTested = 0,
                 cascadeHidden = 0, lodPicked = 0, disabledOccluders = 0;
    };
    // The last wait's sums.
    const FrameSums& LastFrameSums() const { return sums_; }
    OccluderUsefulness* Usefulness(uint32_t i) { return i < usefulness_.size() ? &usefulness_[i] : nullptr; }

    // The names the sorted-submission renderer calls them by: the switch, the wait that
    // collects the frame's jobs, the scene profile, a camera set's test context and a
    // table's hidden boxes.
    static bool IsEnabled();
    static void RasterOccluders() { WaitAndPublish(); }
    static uint8_t ContentProfileFlag() { return SceneContentProfile(); }
    static const OcclusionTestContext* CameraResult(uint32_t i) { return GetTestContext(i); }
    static const float* TableData(uint32_t i, const char* table, uint64_t* blockCount) {
        return FindOccludeeBoxes(i, table, blockCount);
    }

    static void LogContentProfile(uint8_t profile);
    static void ResetContentProfile();
    static uint8_t SceneContentProfile();
    static void SetupFrame(OcclusionView& view, const OcclusionCamera& camera);
    static void ChooseDepthSize(uint8_t profile, float aspect, uint32_t requestedWidth, uint32_t requestedHeight,
                                uint32_t& width, uint32_t& height);
    static void FitPixelBudget(uint32_t& width, uint32_t& height, float aspect, uint32_t budget, uint32_t widthStep,
                               uint32_t heightStep);

    static uint32_t TriangleBudget();
    static uint32_t MeshTriangleCap();
    // Parse rule of the two triangle variables: leading decimal digits, > 0 clamped to
    // 100000000; anything else the default.
    static uint32_t ParseTriangleLimit(const char* text, uint32_t fallback);

    bool HarvestOccluders();
    bool AutoCandidates();
    bool BuildCandidate(uint16_t sortKey, uint32_t gpuSlot, const float cameraPosition[3], const LodSnapshot& lod,
                        float squaredDistance, const float viewDirection[3], float nearThreshold,
                        OccluderCandidate& out);
    uint64_t CollectExplicitOccluders(OcclusionView& view, const OcclusionCamera& camera, uint32_t rowCount,
                                      const LodSnapshot& lod,
                                      float pixelScale, const float viewDirection[3],
                                      OccluderUsefulness& usefulness);
    void SelectAutoCandidates(OcclusionView& view, const OcclusionCamera& camera, float pixelScale,
                              const float viewDirection[3],
                              const LodSnapshot& lod, OccluderUsefulness& usefulness, uint64_t& used);
    // Nearest view depth, then entity id; cut to 512.
    static void SortCandidates(std::vector<OccluderCandidate>& candidates);

    // Splits candidates [0, n) into up to `wanted` batches (at most 8) by running sums of
    // their costs against the fractions (one per batch); costs of 1e30 and above count 0,
    // and with no positive cost the split is even. Batch 0 reaches at least forcedEnd.
    static void SplitBatches(const float* costs, uint32_t n, const float* fractions, uint32_t wanted,
                             OcclusionBatchTable& out, uint32_t forcedEnd);
    // The cascade switch: off when the text starts with '0', 'n' or 'N'; on otherwise
    // (also unset or empty).
    static bool ParseCascadeSwitch(const char* text);
    // 'F' or 'f' first: 0.1, 0.3, 0.6; otherwise thirds.
    static void ParseBatchFractions(const char* text, float out[3]);
    // QUORVANE_OCCLUSION_CASCADE and QUORVANE_OCCLUSION_BATCH_FRACTIONS, read once.
    static bool CascadeEnabled();
    static const float* BatchFractions();

    static JobHandle ScheduleSerial(OcclusionView& view);
    static JobHandle ScheduleCascaded(OcclusionView& view);

    // State the tests look at.
    uint32_t ActiveCount() const { return activeCount_; }
    uint8_t Waited() const { return waited_; }
    OcclusionView* View(uint32_t i) const { return i < views_.size() ? views_[i].get() : nullptr; }
    size_t ViewCount() const { return views_.size(); }
    OccluderMeshCache& MeshCache() { return meshCache_; }
    bool HarvestReady() const { return harvestReady_; }
    bool AutoReady() const { return autoReady_; }
    bool AutoFailed() const { return autoFailed_; }

private:
    OcclusionCuller();
    // True when the static tables' matched names changed since the last call.
    bool RefreshTables();
    bool ExecuteHarvest(const float planes[24], uint32_t& rows);

    struct AlignedFree {
        void operator()(OcclusionView* v) const;
    };
    std::vector<std::unique_ptr<OcclusionView, AlignedFree>> views_;
    uint32_t activeCount_ = 0;
    uint8_t waited_ = 0;
    Ecs::DoDB::ArchetypeQuery staticTables_;
    std::vector<std::string> tableNames_;
    Ecs::DoDB::RenderQuery harvest_;
    bool harvestReady_ = false;
    std::vector<uint16_t> explicitKeys_;
    std::vector<uint32_t> explicitSlots_;
    std::vector<float> explicitDist_;
    OccluderMeshCache meshCache_;
    Ecs::DoDB::RenderQuery auto_;
    bool autoReady_ = false, autoFailed_ = false;
    std::vector<uint16_t> autoKeys_;
    std::vector<uint32_t> autoSlots_;
    std::vector<float> autoDist_;
    std::vector<OccluderUsefulness> usefulness_;
    FrameSums sums_;
    PublishHook publish_ = nullptr;
    struct Selection {
        uint32_t pending;
        float score;
        uint32_t triangles;
    };
    std::vector<OccluderCandidate> pending_;
    std::vector<Selection> selection_;
    std::vector<uint32_t> order_, picked_;
};

}  // namespace Oskeldar::Quorvane
