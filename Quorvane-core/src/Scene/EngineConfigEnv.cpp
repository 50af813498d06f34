#include "Scene/EngineConfigEnv.h"

#include "Scene/SceneValues.h"
#include "graphics/SceneMsaa.h"

namespace Oskeldar::Quorvane {
namespace {

struct NoSceneAssets final : SceneAssetSource {
    Texture* TextureByUuid(uint64_t) override { return nullptr; }
    Shader* ShaderByUuid(uint64_t) override { return nullptr; }
    TextureArray* TextureArrayByUuid(uint64_t) override { return nullptr; }
};

class EngineEnv final : public SceneConfigEnv {
public:
    uint32_t RequestMsaa(uint32_t count) override { return Graphics::RequestSceneMsaa(count); }
    uint32_t EffectiveMsaa() override { return Graphics::SceneSampleCount(); }
    void ApplyPostProcess(const PostProcessSettings& settings) override {
        CurrentPostProcessSettings() = settings;
        PostProcess::CancelTransition("the scene's -PostProcess: line was applied");
    }
    const void* AudioClipByUuid(uint64_t) override { return nullptr; }
    SceneAssetSource& Assets() override { return assets_; }

private:
    NoSceneAssets assets_;
};

}  // namespace

SceneConfigEnv& EngineSceneConfig() {
    static EngineEnv env;
    return env;
}

}  // namespace Oskeldar::Quorvane
