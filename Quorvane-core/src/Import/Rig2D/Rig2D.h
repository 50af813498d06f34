#pragma once
// 2D rigs: bones with sprite slots hung on them and animation clips over the bones, the
// checks that make a loaded rig usable, and the posing steps the rig animation runs each
// frame (sample a clip, cross-fade two poses, compose world poses, place the slots). Angles
// are 16-bit turn fractions that wrap; record scales are 8.8 fixed point, pose scales floats.
// The posing steps keep no state and allocate only when an output array grows.
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

struct Rig2DBone {
    uint16_t parent = 0xFFFF;  // 0xFFFF: a root
    float x = 0, y = 0;        // bind position in the parent's space
    uint16_t angle = 0;
    int16_t scaleX = 256, scaleY = 256;
    std::string name;
};

struct Rig2DSlot {
    uint16_t bone = 0;
    std::string textureUuid;  // hexadecimal text
    float x = 0, y = 0;       // offset in the bone's space
    uint16_t angle = 0;
    int16_t scaleX = 256, scaleY = 256;
    int16_t order = 0;
};

struct Rig2DPositionKey {
    uint16_t timeMs = 0;
    float x = 0, y = 0;
};
struct Rig2DRotationKey {
    uint16_t timeMs = 0;
    uint16_t angle = 0;
};
struct Rig2DScaleKey {
    uint16_t timeMs = 0;
    int16_t scaleX = 256, scaleY = 256;
};

struct Rig2DTrack {
    uint16_t bone = 0;
    std::vector<Rig2DPositionKey> positionKeys;
    std::vector<Rig2DRotationKey> rotationKeys;
    std::vector<Rig2DScaleKey> scaleKeys;
};

struct Rig2DClip {
    std::string name;
    uint16_t durationMs = 0;
    bool loop = true;
    std::vector<Rig2DTrack> tracks;
};

struct Rig2DBonePose {
    float x = 0, y = 0;
    uint16_t angle = 0;
    float scaleX = 1, scaleY = 1;
};

struct Rig2DSlotDraw {
    float x = 0, y = 0;
    uint16_t angle = 0;
    float scaleX = 1, scaleY = 1;
    int16_t order = 0;
};

// The rig animation columns of one entity, in column order.
struct Rig2DPlayback {
    uint16_t clip = 0;
    uint16_t time_ms = 0;
    uint16_t clip_prev = 0;
    uint16_t time_prev_ms = 0;
    uint16_t blend_ms = 0;     // cross-fade time elapsed
    uint16_t blend_total = 0;  // cross-fade length; 0 when none runs
};

struct Rig2D {
    std::vector<Rig2DBone> bones;
    std::vector<Rig2DSlot> slots;
    std::vector<Rig2DClip> clips;
    std::vector<uint32_t> slotTextures;  // one sprite texture id per slot, filled by the registry

    // The first fault's message in `error` when one is given.
    static bool Validate(const Rig2D& rig, std::string* error = nullptr);
    // The local pose at `timeMs`; the bind pose for a clip past the list or of zero length.
    static void SampleClip(const Rig2D& rig, uint32_t clip, uint32_t timeMs, std::vector<Rig2DBonePose>& out);
    // min(size of a, size of b) bones from a towards b by w (not clamped); out may be a or b.
    static void BlendPoses(const std::vector<Rig2DBonePose>& a, const std::vector<Rig2DBonePose>& b, float w,
                           std::vector<Rig2DBonePose>& out);
    static void ComposeWorld(const Rig2D& rig, const std::vector<Rig2DBonePose>& local,
                             std::vector<Rig2DBonePose>& world);
    static void BuildSlotDraws(const Rig2D& rig, const std::vector<Rig2DBonePose>& world,
                               std::vector<Rig2DSlotDraw>& draws);
    // Moves both clocks on by `elapsedMs` and returns the current clip's cross-fade weight.
    static float AdvanceClipTime(Rig2DPlayback& state, uint32_t elapsedMs, const Rig2D& rig);
};

// The rig text format: "key:value" lines ("qvrig", "bones", "slots", "clips", "bone",
// "slot", "clip", "track", "keypos", "keyrot", "keyscale").
namespace RigTextLoader {
// False with "cannot open <path>" or the text's fault; `out` changes only on success.
bool Load(const std::string& path, Rig2D& out, std::string* error = nullptr);
// The same over bytes already in memory.
bool LoadText(const std::string& text, Rig2D& out, std::string* error = nullptr);
}  // namespace RigTextLoader

}  // namespace Oskeldar::Quorvane
