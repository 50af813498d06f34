#include "graphics/Textures/TerrainTextures.h"

#include "graphics/RenderObjects.h"
#include "graphics/RenderStateCache.h"
#include "graphics/SharedResources.h"
#include "graphics/Textures/Texture.h"

#include <memory>
#include <mutex>

namespace Oskeldar::Quorvane::Graphics::PipelineStateCache {

namespace {

constexpr const char* kFiles[4] = {"Assets/Textures/grass.png", "Assets/Textures/rock.png",
                                   "Assets/Textures/Sand 1.png", "Assets/Textures/dirt.png"};
constexpr const char* kVariables[4] = {"grassTex", "rockTex", "sandTex", "dirtTex"};

struct Terrain {
    std::mutex mutex;
    std::unique_ptr<Texture> textures[4];
};
Terrain& T() {
    static Terrain t;
    return t;
}

// Teardown runs this before the device goes, so the device objects do not outlive it.
void ReleaseTerrainTextures() {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (auto& t : T().textures) t.reset();
}

}  // namespace

Texture* TerrainTexture(int index) {
    const int slot = index >= 0 && index < 3 ? index : 3;
    std::lock_guard<std::mutex> lock(T().mutex);
    if (!T().textures[0]) {
        SetTerrainTextureRelease(&ReleaseTerrainTextures);
        for (int i = 0; i < 4; ++i) T().textures[i] = std::make_unique<Texture>(ResolveEnginePath(kFiles[i]));
    }
    return T().textures[slot].get();
}

void BindTerrainTextures(IShaderResourceBinding* srb) {
    if (!srb) return;
    for (int i = 0; i < 4; ++i) {
        IShaderResourceVariable* var = srb->GetVariableByName(SHADER_TYPE_PIXEL, kVariables[i]);
        if (var) var->Set(TerrainTexture(i)->view);
    }
}

namespace Detail {
void ResetTerrainTexturesForTesting() { ReleaseTerrainTextures(); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics::PipelineStateCache
