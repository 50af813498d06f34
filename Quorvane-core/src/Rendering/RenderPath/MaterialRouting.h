#pragma once
// Which pipeline draws a batch: the instanced PBR and terrain types, the shader-name
// route of the per-material path (generated shaders: Rendering/GeneratedShaders) and the skinned route, with the once-only reports of
// combinations that cannot render as asked.
#include "Rendering/RenderPath/SortedRenderPath.h"

#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Rendering {

namespace MaterialRouting {
bool ResolvePipelineType(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass,
                         Graphics::PipelineType& out);
bool RouteByShaderName(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass,
                       Graphics::PipelineType& out);
bool ResolveSkinned(Graphics::Mesh* mesh, const RunMaterial& material, uint8_t materialClass,
                    Graphics::PipelineType& out);
bool IsSkinned(Graphics::Mesh* mesh);
bool MatchesPackedLayout(Graphics::Mesh* mesh);
bool MatchesSplitLayout(Graphics::Mesh* mesh);
bool MatchesByteBlockLayout(Graphics::Mesh* mesh);
}  // namespace MaterialRouting

namespace SkinnedRouting {
// Logs "[SkinnedRouting] <text> (warned once per material+cause)" the first time the key
// (material id x 4 + cause) is seen. Any thread.
void WarnOnce(uint64_t key, const std::string& text);
}  // namespace SkinnedRouting

}  // namespace Oskeldar::Quorvane::Rendering
