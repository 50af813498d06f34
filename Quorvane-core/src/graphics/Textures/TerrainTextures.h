#pragma once
// The four terrain pictures the terrain pipelines sample, loaded together on first use
// from the engine root and bound by name; released with the other shared resources.
namespace Oskeldar::Quorvane::Graphics {
struct Texture;
class IShaderResourceBinding;

namespace PipelineStateCache {
// 0 grass, 1 rock, 2 sand, any other index dirt. A file that cannot be loaded gives a
// texture without a view.
Texture* TerrainTexture(int index);
// Sets "grassTex", "rockTex", "sandTex" and "dirtTex" where the SRB has them in the pixel
// stage; a texture without a view binds null. A null SRB is left alone.
void BindTerrainTextures(IShaderResourceBinding* srb);

namespace Detail {
// Drop the loaded textures so that the next call loads the files again.
void ResetTerrainTexturesForTesting();
}
}  // namespace PipelineStateCache
}  // namespace Oskeldar::Quorvane::Graphics
