/*
 * Fills a 2D tank with square sprites that each carry a dynamic physics body.
 * Fishtank2DSpawnSystem::Tick reads the scene's entry once and hands it to SpawnFishtank2D, which
 * derives one FishtankLayout2D and asks it for the size, colour and position of each index.
 * Everything about a body follows from its index, so the same entry gives the same tank. Physics
 * scratch has to be reserved before the first body is attached, and the loop stops at the first
 * failure.
 */
#include "Systems/Fishtank2D/Fishtank2D.h"

#include <algorithm>

#include "Assets/Repository/CatalogueTextures.h"
#include "Ecs/EntityIds.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "Physics/PhysicsColumns.h"
#include "Physics/PhysicsWorld2D.h"
#include "Scene/SceneRecords.h"
#include "Scene/SceneRows/Rows2D.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/Textures/WhiteTexture.h"

namespace Oskeldar::Quorvane::Systems {

namespace {

// Size factors and colours of the three body classes, by body index mod 3.
constexpr float kSizeFactor[3] = {0.757576f, 0.515152f, 1.0f};
constexpr float kColour[3][3] = {{0.92f, 0.55f, 0.24f}, {0.36f, 0.68f, 0.86f}, {0.72f, 0.38f, 0.66f}};

[[maybe_unused]] const bool kProvided =
    ProvideSystemClass("Fishtank2DSpawnSystem", &MakeSystemOf<Fishtank2DSpawnSystem>);

}  // namespace

// With an interior width, one pitch is kept free at each side and whole cells fill the rest: half
// 0.5 gives d 1.04, and interiorHalfWidth 10 gives a span of 17.92 and 17 columns. The free pitch
// also absorbs the quarter-pitch row shift. The result is at least 1, because Position and the row
// count divide by it.
FishtankLayout2D FishtankLayout2D::For(const Fishtank2DConfig& config) {
    FishtankLayout2D l;
    l.r = config.half > 0.0f ? config.half : 0.5f;
    l.d = 2.0f * l.r * 1.04f;
    if (config.interiorHalfWidth > 0.0f) {
        const float span = 2.0f * config.interiorHalfWidth - 2.0f * l.d;
        if (l.d >= span) {
            l.columns = 1;
        } else {
            const float fit = span / l.d;
            // A float at or above 2^32 cannot be converted to uint32_t, so huge fits stop at the
            // largest float below that.
            l.columns = fit >= 4294967040.0f ? 4294967040u : std::max(1u, uint32_t(fit));
        }
    } else {
        const uint64_t n = config.count == 0 ? 1 : config.count;
        // Without a width, take the smallest e with e * e >= 2n, which makes the pile about twice
        // as wide as high: 100 bodies give 15 columns and 7 rows. The 64-bit type keeps 2 * n from
        // wrapping.
        uint64_t e = 1;
        while (e * e < 2 * n) ++e;
        l.columns = uint32_t(e);
    }
    return l;
}

// With 17 columns and d 1.04, body 20 is in row 1, column 3: no shift, x = (3.5 - 8.5) * 1.04 =
// -5.2 and y = floorY + 1.664.
void FishtankLayout2D::Position(uint32_t i, float floorY, float out[2]) const {
    const uint32_t row = i / columns, column = i % columns;
    out[0] = (float(row % 3) - 1.0f) * (d * 0.25f) + (float(column) + 0.5f - float(columns) * 0.5f) * d;
    out[1] = (float(row) + 0.6f) * d + floorY;
}

float FishtankLayout2D::HalfSize(uint32_t i) const { return r * kSizeFactor[i % 3]; }

void FishtankLayout2D::Colour(uint32_t i, float out[4]) {
    for (int c = 0; c < 3; ++c) out[c] = kColour[i % 3][c];
    out[3] = 1.0f;
}

uint32_t SpawnFishtank2D(const Fishtank2DConfig& config) {
    const FishtankLayout2D layout = FishtankLayout2D::For(config);
    // Sprite 0 draws nothing: a tank without a texture takes the white texture's slot (one
    // per table, the table hands the same id back), so its bodies show their colours.
    const uint32_t slot = Ui::SpriteTextureTable::Register(
        config.textureUuid.empty() ? Graphics::WhiteMaterialTexture()
                                   : Assets::AssetsRepository::Get<Graphics::Texture>(ParseHexU64(config.textureUuid)));
    Physics2DWorld& world = Physics2DWorld::AcquireScratch();
    if (!Physics2DWorld::Reserve(world, PhysicsWorldCeilings2D::ForBodies(config.count))) {
        LogLine::BeginError() << "[Fishtank2D] could not reserve physics scratch for " << config.count
                              << " bodies; spawning none";
        return 0;
    }
    uint32_t spawned = 0;
    for (uint32_t i = 0; i < config.count; ++i) {
        uint64_t entity = 0;
        if (!TryAllocateEntityId(&entity)) break;
        const float h = layout.HalfSize(i);
        float colour[4];
        FishtankLayout2D::Colour(i, colour);
        float position[2];
        layout.Position(i, config.floorY, position);
        const float velocity[2] = {0.0f, 0.0f};
        const float size[2] = {2.0f * h, 2.0f * h};
        // The sprite takes the full side 2h, while the collider below takes h.
        if (Spawn2D::SpawnSprite2DDynamic(entity, position, velocity, 0.0f, size, 10, slot, colour, 1) < 0) break;
        Physics2DBodyDesc desc;
        desc.hasCollider = 1;
        desc.shape = 1;
        desc.size[0] = desc.size[1] = h;
        desc.hasBody = 1;
        // The mass equals the area of the square, so all three sizes have density 1.
        desc.mass = 4.0f * h * h;
        const Physics2DAttachResult attached = Physics2D::AttachBody(entity, desc);
        if (attached.refused || attached.code != 0) break;
        ++spawned;
    }
    // Rounds up to whole rows. This holds because the loop breaks instead of skipping, so the
    // counted bodies are indices 0 to spawned - 1.
    const uint32_t rows = (spawned + layout.columns - 1) / layout.columns;
    LogLine::BeginInfo() << "  Fishtank2D spawned " << spawned << " of " << config.count << " bodies in "
                         << layout.columns << " columns, fill height " << (float(rows) + 0.6f) * layout.d;
    return spawned;
}

void Fishtank2DSpawnSystem::Tick() {
    if (spawned) {
        enabled = false;
        return;
    }
    // Set before the entry is read, so a missing or empty entry is not tried again.
    spawned = 1;
    Fishtank2DConfig config;
    if (Fishtank2DConfig::TryGet(config) && config.count != 0) SpawnFishtank2D(config);
    enabled = false;
}

}  // namespace Oskeldar::Quorvane::Systems
