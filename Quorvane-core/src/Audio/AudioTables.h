#pragma once
// The scene's sound sources and reverb zones as DoDB rows: "AudioEmitter" (one row per
// sounding entity) and "AudioReverbZone" (one row per spherical zone), in the column order
// of engine.archetypes.yaml. Main thread only.
#include <cstdint>
#include <vector>

#include "Audio/AcousticRayJob.h"
#include "Audio/Spatializer.h"
#include "Audio/StereoReverb.h"
#include "Audio/VoiceBudget.h"
#include "Ecs/Systems/ISystem.h"

namespace Oskeldar::Quorvane::Audio {

// aflags bits.
inline constexpr uint32_t kEmitterLoop = 0x01;
inline constexpr uint32_t kEmitterPlay = 0x02;
inline constexpr uint32_t kEmitterPaused = 0x04;
inline constexpr uint32_t kEmitterNoOcclusion = 0x08;
inline constexpr uint32_t kEmitterNoDoppler = 0x10;
inline constexpr uint32_t kEmitterPassThrough = 0x40;
inline constexpr uint32_t kEmitterOneShot = 0x80;

// A clip is set, play is set and paused is clear.
inline bool EmitterPlays(uint32_t clipId, uint32_t aflags) {
    return clipId != 0 && (aflags & (kEmitterPlay | kEmitterPaused)) == kEmitterPlay;
}

struct EmitterRowValues {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    uint32_t clipId = 0;
    float gain = 1;
    float pitch = 1;
    float attMin = 1;
    float attMax = 40;
    float priority = 1;
    uint8_t bus = 0;
    uint32_t aflags = 0;
    uint64_t tags = 0;
};

struct ReverbZoneRowValues {
    float position[3] = {0, 0, 0};
    float zoneRadius = 0;
    float rt60 = 0;
    float wet = 0;
    float predelayMs = 0;
    uint64_t tags = 0;
};

struct ReverbZoneRecord {
    float position[3] = {0, 0, 0};
    float radius = 0;
    float rt60 = 0;
    float wet = 0;
    float predelayMs = 0;
    uint64_t entityId = 0;
};

// The emitter table's columns for one frame; every pointer is null and count 0 when the
// table is absent or a column is missing.
struct EmitterColumns {
    uint64_t count = 0;
    const float* pos[3] = {nullptr, nullptr, nullptr};
    const float* vel[3] = {nullptr, nullptr, nullptr};
    const uint32_t* clipId = nullptr;
    const float* gain = nullptr;
    const float* pitch = nullptr;
    const float* attMin = nullptr;
    const float* attMax = nullptr;
    const float* priority = nullptr;
    const uint8_t* busId = nullptr;
    const uint32_t* aflags = nullptr;
    const uint64_t* entityId = nullptr;
    uint32_t* voiceId = nullptr;
    float* occl = nullptr;
};

// The engine system that turns emitter rows and pooled one-shots into voices each frame.
// Its frame step lives in the audio host library (Audio/AudioSystem.cpp).
class AudioSystem : public Systems::ISystem {
public:
    AudioSystem();
    ~AudioSystem() override;
    void Tick() override { Update(); }
    const char* GetName() const override { return "AudioSystem"; }
    bool IsUiSystem() const override { return false; }

    void Update();
    // The process-wide reset before a new scene's systems exist (the per-system notice stays empty).
    static void SceneTeardown();
    static bool RemoveOneShotRow(uint64_t entity);
    // The valid uploads among the keys' chunk rows, compacted in order into out (at most 8).
    static uint32_t ResolveChunkUploads(const ChunkKey* keys, uint32_t count, int32_t chunkSize, ChunkUpload* out);
    // The chunk cache of the last frame, for inspection.
    static const AcousticChunkCache& ChunkCache();

    // What the last update published, for inspection.
    uint32_t PublishedCount() const { return recordCount_; }
    const SpatialEmitter* Published() const { return records_; }

    // -1 for entity 0 (DoDB untouched), else InsertRow's row index or negative code.
    static int64_t InsertEmitterRow(uint64_t entity, const EmitterRowValues& values);
    static int64_t InsertReverbZoneRow(uint64_t entity, const ReverbZoneRowValues& values);
    // Cleared first; 0 when the table is absent, empty or lacks a column.
    static uint32_t ReadReverbZones(std::vector<ReverbZoneRecord>& out);
    // Binds "AudioEmitter"; a bound table with a missing column logs one ERROR per process.
    static bool BindEmitterColumns(EmitterColumns& out);
    static void ResetBindingErrorForTesting();

private:
    void ScanEmitters(const EmitterColumns& c, uint32_t n, float dt);
    void ScanPool(const float listener[3], float dt);
    void BuildVoiceList(const EmitterColumns& c, uint32_t n, float dt, const float listener[3]);
    void StopUnselected(const EmitterColumns& c, uint32_t n);
    void UpdateReverb(const float listener[3], float dt);
    // Changed chunks, the propagation grid's uploads, the occlusion rays of the selected
    // emitters and the underwater amounts, through one ray job.
    void TraceTerrain(const EmitterColumns& c, uint32_t n, const float listener[3], float dt);

    std::vector<uint64_t> finished_;
    std::vector<float> distances_;
    std::vector<VoiceCandidate> candidates_;
    std::vector<uint32_t> selection_;
    std::vector<uint8_t> selectedRow_;  // per row: picked this frame
    bool selectedSlot_[128] = {};
    uint64_t frame_ = 0;
    float time_ = 0;
    uint32_t budget_ = 64;
    uint64_t starts_ = 0, stops_ = 0, inaudible_ = 0;
    // The mixer's rendered frames when last seen to move, and the frame time since then.
    uint64_t mixerFramesSeen_ = 0;
    double mixerIdle_ = 0;
    SpatialEmitter records_[64];
    uint32_t recordCount_ = 0;
    // Process-wide in effect: only one system runs per scene; reset by the teardown.
    static inline float listenerUnderwater_ = 0;
    static inline ReverbSettings reverb_{};  // smoothed
    static inline EarlyReflectionSettings early_{};
    std::vector<ReverbZoneRecord> zones_;
    std::vector<AcousticRayRequest> requests_;
    std::vector<uint64_t> requestEntities_;
    std::vector<OcclusionResult> results_;
    std::vector<float> points_;  // three floats each
    std::vector<uint64_t> pointEntities_;
    // The listener's probes: four of the sphere's directions, then the six axes.
    ProbeSegment probes_[10];
    ProbeHit hits_[10];
    uint32_t probeCount_ = 0;
    uint32_t sphereIndex_[4] = {};
    uint8_t surfaceType_ = 0;
    bool above_ = false;
    float speed_ = 343;
    static inline bool haveListener_ = false;
    static inline float lastListener_[3] = {0, 0, 0};
    static inline bool lastAbove_ = false;
    ChunkUpload uploads_[8];
    uint32_t uploadResults_[8] = {};
    double clock_ = 0;
};

// The scene's AudioConfiguration values, set when the scene applies the block and
// cleared at every load (the scene layer sits above audio, so it hands them down).
struct SceneVoiceSettings {
    bool applied = false;
    uint32_t audibleVoices = 64;
    float speedOfSound = 343;
    float dopplerFactor = 1;
    static SceneVoiceSettings& Storage();
};

struct ImpactVoiceRequest {
    float velocity[3] = {0, 0, 0};
    float gain = 1;
    float pitch = 1;
    float attMin = 1;
    float attMax = 40;
    float priority = 1;
    uint8_t bus = 0;
    uint32_t flags = 0;
};

uint64_t StartImpactVoice(uint32_t clipId, const float position[3], const ImpactVoiceRequest& request);
uint64_t PlayImpactFallback(uint32_t clipId, const float position[3], const ImpactVoiceRequest& request);
bool IsOneShotEmitterRow(uint64_t entity);
void SetOneShotRowCount(uint32_t count);
void ResetOneShotCounters();
uint32_t OneShotRowCount();
uint64_t ImpactFallbackCount();
float CandidateScore(float priority, float gain, float distanceGain, float occlusion);

}  // namespace Oskeldar::Quorvane::Audio
