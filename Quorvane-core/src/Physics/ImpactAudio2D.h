#pragma once
// Impact sounds of the 2D physics: the begun collision events of a frame mapped from their
// approach speed to a gain and pitch on a log scale, a profile picked from the pair of
// materials that met, a clip drawn from the profile's shuffle bag, and the loudest kept
// within a voice limit and a per-entity cooldown. The scene block that configures it, the
// process-wide state and the collection. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Physics/CollisionEvents2D.h"

namespace Oskeldar::Quorvane {

struct ImpactClipProfile {
    int16_t soundId = 0;
    std::vector<std::string> clips;  // clip uuid texts
};

struct ImpactMaterialPair {
    int32_t materialA = 0;
    int32_t materialB = 0;
    int16_t soundId = 0;
};

// The speed, gain, pitch, voice and distance settings: what the scene's rows give and what
// the installed configuration plays with.
struct ImpactAudio2DSettings {
    float minSpeed = 0.35f;
    float fullSpeed = 12.0f;
    float minGain = 0.05f;
    float maxGain = 1.0f;
    float slowPitch = 1.12f;
    float fastPitch = 0.88f;
    float cooldown = 0.075f;
    uint32_t maxVoices = 8;
    uint32_t seed = 0x9E3779B9u;
    float minDistance = 1.0f;
    float maxDistance = 40.0f;
    uint8_t bus = 0;
    uint8_t emitterVoices = 0;
};

// What the scene's -ImpactAudio2D rows give.
struct ImpactAudio2DBlock : ImpactAudio2DSettings {
    static constexpr size_t kMaxCustomSounds = 56;
    uint8_t configured = 0;  // 1 once any row was read
    std::vector<ImpactClipProfile> clipProfiles;
    std::vector<ImpactMaterialPair> materialPairs;
    std::vector<std::string> customSounds;  // ids 8 and up, in order of first use; at most 56
};

struct ImpactAudio2DCounts {
    uint32_t profilesClipped = 0;
    uint32_t profilesUnresolved = 0;
    uint32_t clipsUnresolved = 0;
    uint32_t pairsFellBack = 0;
    uint32_t pairsBuilt = 0;
    uint32_t pairsPastLimit = 0;
};

using ClipResolver = std::function<uint32_t(const std::string& clipToken)>;

struct ImpactProfile2D {
    std::vector<uint32_t> clips;  // 0 = none
    std::vector<uint32_t> bag;    // indices into clips
    uint64_t cursor = 0;
    int32_t lastDrawn = -1;
    uint32_t rng = 0x9E3779B9u;
};

struct ImpactRecord2D {
    uint64_t entityA = 0, entityB = 0;
    uint8_t staticA = 0, staticB = 0;
    uint32_t clipId = 0;
    uint16_t profileKey = 0;
    float point[3] = {0, 0, 0};
    float speed = 0;
    float gain = 0;
    float pitch = 1;
    float gainAgain = 0;
};

// A record's place in the loudest-first order.
struct ImpactOrderKey2D {
    float gain;
    uint32_t record;
    uint64_t entityA, entityB;
};

struct ImpactCounters2D {
    uint32_t considered = 0, notBegun = 0, notSolid = 0, tooSlow = 0, noProfile = 0, coolingDown = 0,
             overVoiceLimit = 0, selected = 0;
};

struct EntityHashFnv64 {
    size_t operator()(uint64_t id) const;
};

struct ImpactAudio2DConfig : ImpactAudio2DSettings {
    static constexpr uint32_t kMaterials = 32;
    static constexpr uint32_t kMaxProfiles = 64;


    uint16_t pairs[kMaterials][kMaterials] = {};
    std::vector<ImpactProfile2D> profiles;
    ImpactCounters2D counters;
    std::unordered_map<uint64_t, float, EntityHashFnv64> lastSound;

    // Work lists of the collection.
    std::vector<const CollisionEvent2D*> candidates;
    std::vector<float> speeds, gains, pitches;
    std::vector<uint8_t> audible;
    std::vector<ImpactRecord2D> records, selection;
    std::vector<ImpactOrderKey2D> order;

    static ImpactAudio2DConfig& Instance();
    // Fresh state with the default settings and the default pairs (their profiles untested).
    static void Reset();
    static ImpactAudio2DCounts Apply(const ImpactAudio2DBlock& block, const ClipResolver& resolver);
};

namespace ImpactAudio2D {
// The built-in pairs, as (material a, material b, profile key).
struct DefaultPair {
    uint8_t a, b;
    uint16_t key;
};
extern const DefaultPair kDefaultPairs[23];

// The profile's bag refilled (entries 0..n-1 when empty) and shuffled, cursor 0.
void Reshuffle(ImpactProfile2D& profile);
// The next clip index of the bag, reshuffling when it ran out; -1 without a bag.
int32_t Draw(ImpactProfile2D& profile);
uint32_t XorShift32(uint32_t& state);

// log2 by the mantissa polynomial.
float FastLog2(float s);
// gain, pitch and audible per speed; eight at a time then one by one.
void MapSpeeds(const ImpactAudio2DConfig& state, const float* speeds, size_t n, float* gains, float* pitches,
               uint8_t* audible);
void MapSpeedsScalar(const ImpactAudio2DConfig& state, const float* speeds, size_t n, float* gains,
                     float* pitches, uint8_t* audible);

const std::vector<ImpactRecord2D>& CollectImpacts(ImpactAudio2DConfig& state, const CollisionEvent2D* events,
                                                  size_t n, float now);
void PlayImpact(const ImpactAudio2DConfig& state, const std::vector<ImpactRecord2D>& selection);
}  // namespace ImpactAudio2D

}  // namespace Oskeldar::Quorvane
