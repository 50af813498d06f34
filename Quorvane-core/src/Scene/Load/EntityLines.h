#pragma once
// The "entities" block of a scene file: each entity node's lines and tags read into the
// staging records (SceneEntityDesc, Scene2DDesc and the audio, particle, reverb, tile-map
// and rig choices), then spawned in the loader's order; after all nodes the bone palettes,
// the parent links and the joints. What later subsystems own (meshes, shaders, audio,
// particles, tile maps, rigs, frame buffers) is reached through EntityServices, whose
// empty members answer none. Scene loading thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Ecs/Scene2DDesc.h"
#include "Ecs/SceneEntityDesc.h"

namespace Oskeldar::Quorvane {
struct SidecarTree;
struct TilemapCell;

struct AudioEmitterSpec {
    uint64_t entity = 0;
    float gain = 1.0f;
    float nearDistance = 1.0f;
    float farDistance = 40.0f;
    uint32_t flags = 2;  // bit 0 loop
    uint32_t clipId = 0;
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    uint64_t tags = kDefaultTagWord;
};

struct ReverbZoneSpec {
    uint64_t entity = 0;
    float values[4] = {10.0f, 2.0f, 0.35f, 20.0f};
    float position[3] = {0, 0, 0};
    uint64_t tags = kDefaultTagWord;
};

struct ParticleEmitterSpec {
    uint64_t entity = 0;
    float position[3] = {0, 0, 0};
    GMath::Quaternion rotation;
    uint64_t effect = 0;
    uint32_t capacity = 4096;
    float rate = 100.0f;
    uint32_t parameter = 0;  // defaults to the entity id's low 32 bits with bit 0 set
    uint64_t tags = kDefaultTagWord;
};

// A tile map as its document gives it: the grid size and the cells, already placed.
struct TilemapContent {
    uint32_t width = 0, height = 0;
    uint32_t filledCells = 0;
    std::vector<TilemapCell> cells;  // at most filledCells, in document order
    bool truncated = false;
};

struct EntityServices {
    std::function<Graphics::Mesh*(uint64_t uuid)> meshByUuid;
    std::function<const void*(uint64_t uuid)> shaderByUuid;
    std::function<const void*(uint64_t uuid)> generatedShaderByUuid;  // ".qvshader" assets
    std::function<Graphics::Texture*(uint64_t uuid)> textureByUuid;
    std::function<std::string(uint64_t uuid)> cataloguePath;  // empty: not catalogued
    // The new frame buffer's handle; 0 when none could be made.
    std::function<uint64_t(uint32_t width, uint32_t height)> createFrameBuffer;
    std::function<std::pair<uint32_t, uint32_t>()> windowSize;  // 0, 0 without a window
    std::function<bool()> defaultRenderProfile;                 // three-dimensional profile
    std::function<const void*(uint64_t uuid)> audioClipByUuid;
    // The sprite sheet of a texture asset: false when it has none.
    std::function<bool(uint64_t uuid, uint16_t& columns, uint16_t& rows, uint32_t& frames, float& fps)> spriteSheetOf;
    // The row's index, or a negative code when the store refused it.
    std::function<int64_t(const AudioEmitterSpec&)> declareEmitter;
    std::function<int64_t(const ReverbZoneSpec&)> declareReverbZone;
    std::function<int64_t(const ParticleEmitterSpec&)> declareParticles;  // the insertion's code
    std::function<uint32_t(uint64_t uuid)> loadRig;  // 0: no rig
    // False with the reader's error text when the document cannot be read.
    std::function<bool(const std::string& path, TilemapContent& out, std::string& error)> loadTilemap;
    // Told the name of each per-entity step as it runs (diagnostics).
    std::function<void(const char* step)> traceStep;
};
EntityServices& InstalledEntityServices();

namespace EntityLines {

// One entity node's lines and tags into the staging records.
struct Staged {
    SceneEntityDesc desc;
    Scene2DDesc desc2D;
    bool hasEmitter = false;
    AudioEmitterSpec emitter;
    bool hasReverb = false;
    ReverbZoneSpec reverb;
    bool hasParticles = false;
    ParticleEmitterSpec particles;
    std::string tilemap;
    uint32_t tilemapLine = 0;  // where the tile-map line stands, for its messages
    uint32_t rigId = 0;
    std::string parent;
    uint32_t parentLine = 0;
};
// The sprite texture slot of a texture asset (0 without one) and, for a sheet of more than
// one frame, its layout stored with the slot and its frame time in ms.
uint32_t SpriteSlotOf(uint64_t uuid, uint16_t& frameTimeMs);
// A tile map file into placed cells: each filled cell of a visible layer, its tile set's
// sprite slot and frame time.
bool LoadTilemapContent(const std::string& path, TilemapContent& out, std::string& error);
// Reads every line and tag of the node (no spawning); entity names the node in messages.
void Read(const SidecarTree& node, const std::string& entity, uint64_t id, Staged& out);
void ReadLines(const SidecarTree& node, const std::string& entity, uint64_t id, Staged& out);
void ApplyTags(const SidecarTree& node, Staged& out);

// The whole block in key order, then palettes, parents and joints. The number of nodes
// that got no identifier (reported once with the path).
uint32_t LoadAll(const SidecarTree& entities, const std::string& path);

}  // namespace EntityLines
}  // namespace Oskeldar::Quorvane
