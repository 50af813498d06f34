#pragma once
// The scene's configuration lines (the "configs" block, applied in key order), the
// PostProcess line, the Physics2D line and the ImpactAudio2D rows, and the 2D body and
// joint entity lines. Readers never throw: a value that does not read keeps its default.
// Scene loading thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "Host/PostProcessSettings.h"
#include "Scene/LineServices.h"
#include "Scene/SceneRecords.h"

namespace Oskeldar::Quorvane {
struct SidecarTree;
class SceneAssetSource;

// What the configuration lines reach outside the scene records: the render device's
// sample count, the host's post-process record and the asset repository.
class SceneConfigEnv {
public:
    virtual ~SceneConfigEnv() = default;
    // RequestSceneMsaa's outcomes: 256 refused, 257 start value, 258 already active, 259 pending.
    virtual uint32_t RequestMsaa(uint32_t count) = 0;
    // The sample count of the current setup, after the device's limits.
    virtual uint32_t EffectiveMsaa() = 0;
    // Replaces the current settings and cancels a running transition.
    virtual void ApplyPostProcess(const PostProcessSettings& settings) = 0;
    virtual const void* AudioClipByUuid(uint64_t uuid) = 0;
    virtual SceneAssetSource& Assets() = 0;
};

namespace Scene {

// Tokens are the pieces of the value split at commas; tokens without "=" are skipped.
PostProcessSettings ParsePostProcess(const std::vector<std::string>& tokens);
// 64 when the tree's "configs" block has a PostProcess line whose aa is not off, else 0.
uint32_t PostProcessFeatureBit(const SidecarTree& tree);

// The Physics2D line's 22 positions read into a record, before StoreFromScene's
// post-processing.
Physics2DConfiguration ReadPhysics2D(const std::vector<std::string>& values);

// One ImpactAudio2D row; false when it is refused (the record may still be marked
// configured).
bool ParseImpactAudio2D(const std::vector<std::string>& row, ImpactAudio2DBlock& config);

// One Collider2D, PhysicsBody2D or PhysicsMaterialOverride2D line; false when refused.
// entity names the line in the not-a-number warnings.
bool Parse2DBodies(const std::string& key, const std::vector<std::string>& tokens, Body2DSpec& spec,
                   const std::string& entity = {});
bool ParseJoint2D(const std::vector<std::string>& tokens, Joint2DSpec& spec, const std::string& entity = {});

// The entity loop's use of the two: the line's value as written, refused with the
// malformed-line WARN. A key with nothing after its colon carries itself as value.
bool Read2DBodyLine(const std::string& key, const std::string& value, const std::string& entity, Body2DSpec& spec);
bool QueueJoint2DLine(uint64_t entity, const std::string& entityName, const std::string& value);
void ClearJointQueue();
// After all entities: each queued joint with its partner's id (0 when no entity has the
// name); logs and returns the count attached. The queue is emptied.
uint32_t AttachQueuedJoints();

// One child of "configs"; a name the loader does not read goes to SceneConfigBlocks.
void ApplyConfigLine(const std::string& name, const SidecarTree& node, SceneConfigEnv& env);
// Every child of "configs" in key order.
void ApplyConfigs(const SidecarTree& configs, SceneConfigEnv& env);
// What a scene load puts back before it reads the lines: the Physics2D record, the
// occlusion profile, the bench-orbit list, the fish tank, the scripts' base path and ids,
// the fog, the flat-terrain floor (off, 80) and the joint queue.
void ResetConfigLineRecords();

}  // namespace Scene
}  // namespace Oskeldar::Quorvane
