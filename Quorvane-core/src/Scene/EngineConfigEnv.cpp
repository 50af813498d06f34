#include "Scene/EngineConfigEnv.h"
#include "Audio/ClipLibrary.h"

#include "Assets/Repository/AssetsRepository.h"
#include "Assets/Repository/CatalogueTextures.h"
#include "Scene/SceneValues.h"
#include "graphics/SceneMsaa.h"

namespace Oskeldar::Quorvane {
namespace {

// The repository's lookups.
struct RepositoryAssets final : SceneAssetSource {
    Texture* TextureByUuid(uint64_t uuid) override { return Assets::AssetsRepository::Get<Graphics::Texture>(uuid); }
    Shader* ShaderByUuid(uint64_t uuid) override { return Assets::AssetsRepository::Get<Shader>(uuid); }
    Texture2DArray* TextureArrayByUuid(uint64_t uuid) override {
        return Assets::AssetsRepository::Get<Texture2DArray>(uuid);
    }
};

class EngineEnv final : public SceneConfigEnv {
public:
    uint32_t RequestMsaa(uint32_t count) override { return Graphics::RequestSceneMsaa(count); }
    uint32_t EffectiveMsaa() override { return Graphics::SceneSampleCount(); }
    void ApplyPostProcess(const PostProcessSettings& settings) override {
        CurrentPostProcessSettings() = settings;
        PostProcess::CancelTransition("the scene's -PostProcess: line was applied");
    }
    const void* AudioClipByUuid(uint64_t uuid) override { return Audio::ClipByUuid(uuid); }
    SceneAssetSource& Assets() override { return assets_; }

private:
    RepositoryAssets assets_;
};

}  // namespace

SceneConfigEnv& EngineSceneConfig() {
    static EngineEnv env;
    return env;
}

}  // namespace Oskeldar::Quorvane
