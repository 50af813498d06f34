/*
 * Picks a pipeline type by comparing a mesh's vertex layout with reference layouts and the
 * material's shader name with known ones. Instanced drawing, shader-name routing and skinned
 * meshes have a resolver each, which returns true with the type in out, or false when its route
 * does not apply. Some combinations that are replaced or cannot be drawn are logged once, through
 * a process-wide flag or a set of keys.
 */
#include "Rendering/RenderPath/MaterialRouting.h"

#include "Host/Log.h"
#include "graphics/Mesh/Mesh.h"
#include "graphics/PipelineStateCache.h"
#include "graphics/Textures/Texture.h"
#include "graphics/VertexLayout.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace Oskeldar::Quorvane::Rendering {

using namespace Graphics;
namespace Psc = Graphics::PipelineStateCache;

namespace {

// Shared by all materials: after the first triplanar mismatch is logged, later ones are refused
// silently.
std::atomic<bool> g_triplanarWarned{false};

// Wraps the mesh's attributes in a VertexLayout so that they can be compared by hash; a null mesh
// matches nothing.
bool Matches(Mesh* mesh, const VertexLayout& reference) {
    if (!mesh) return false;
    VertexLayout layout;
    layout.attributes = mesh->Layout();
    return LayoutHashEquals(layout, reference);
}

bool NameIs(const char* name, const char* what) { return name && std::strcmp(name, what) == 0; }

}  // namespace

namespace MaterialRouting {

bool MatchesPackedLayout(Mesh* mesh) { return Matches(mesh, PackedTriplanarVertexLayout()); }
bool MatchesSplitLayout(Mesh* mesh) { return Matches(mesh, StandardMeshVertexLayout()); }
bool MatchesByteBlockLayout(Mesh* mesh) { return Matches(mesh, BlockDirectionalVertexLayout()); }

// Both semantics must be present: weights without indices, or the reverse, count as not skinned.
bool IsSkinned(Mesh* mesh) {
    if (!mesh) return false;
    bool weight = false, indices = false;
    for (const VertexAttribute& a : mesh->Layout()) {
        weight |= a.semantic == uint8_t(VertexSemantic::BlendWeight);
        indices |= a.semantic == uint8_t(VertexSemantic::BlendIndices);
    }
    return weight && indices;
}

bool ResolvePipelineType(Mesh* mesh, const RunMaterial& material, uint8_t materialClass, PipelineType& out) {
    // This route needs a 2D albedo that has a view, and an array texture rules it out even when
    // such an albedo is there too.
    if (!mesh || material.arrayView || !(material.albedo && material.albedo->view)) return false;
    const char* name = material.shader ? material.shader : "";
    if (std::strcmp(name, "TriplanarLit") == 0) {
        if (!MatchesPackedLayout(mesh)) return false;
        // This branch has a single type, so cutout (1) and blend (3) are refused instead of being
        // drawn with it.
        if (materialClass == 1 || materialClass == 3) return false;
        out = PipelineType::TriplanarLitInstanced;
        return true;
    }
    // A null or empty name goes on to the PBR family, as do the two names tested here; any other
    // name is refused.
    if (*name && std::strcmp(name, "PBRStandard") != 0 && std::strcmp(name, "AlbedoTexture") != 0) return false;
    if (!MatchesSplitLayout(mesh)) return false;
    out = materialClass == 1   ? PipelineType::PBRStandardCutoutInstanced
          : materialClass == 3 ? PipelineType::PBRStandardBlendInstanced
                               : PipelineType::PBRStandardInstanced;
    // out is already written here, so it has a meaning only when the result is true; a type
    // without a PSO gives false.
    return Psc::GetPSO(out) != nullptr;
}

bool RouteByShaderName(Mesh* mesh, const RunMaterial& material, uint8_t materialClass, PipelineType& out) {
    if (!material.shader) return false;
    PipelineType t{};
    if (!Psc::PipelineTypeForShader(material.shader, materialClass, t)) return false;
    // The layout matters for the two triplanar types alone; any other type found by name is
    // accepted without looking at the mesh.
    if (t != PipelineType::TriplanarLit && t != PipelineType::TriplanarLitBlend) {
        out = t;
        return true;
    }
    if (MatchesPackedLayout(mesh)) {
        out = t;
        return true;
    }
    // exchange returns the old value, so of several threads arriving together exactly one logs.
    // out stays untouched on this path.
    if (!g_triplanarWarned.exchange(true))
        LogWarn("[RenderingAPI] shader 'TriplanarLit' assigned to a mesh without the packed PosNormal(+matId) layout "
                "-- routing to the PBRStandard family instead (a float layout cannot feed uint matId; VUID 08733).");
    return false;
}

// Every skinned mesh gets the same type; the class, shader and texture tests below only log.
bool ResolveSkinned(Mesh* mesh, const RunMaterial& material, uint8_t materialClass, PipelineType& out) {
    if (!IsSkinned(mesh)) return false;
    // Leaves room for four causes per material: material 5 uses keys 20, 21 and 22. Widening
    // before the multiplication keeps large ids from wrapping at 32 bits.
    const uint64_t key = uint64_t(material.materialId) * 4;
    if (materialClass != 0 && materialClass != 2)
        SkinnedRouting::WarnOnce(key + 0,
                                 "skinned mesh with a Cutout/Blend material class renders through the OPAQUE "
                                 "PBRStandardSkinned PSO (no skinned cutout/blend variants in v1)");
    if (material.shader && *material.shader && !NameIs(material.shader, "PBRStandard") &&
        !NameIs(material.shader, "AlbedoTexture"))
        SkinnedRouting::WarnOnce(key + 1, std::string("skinned mesh material names shader '") + material.shader +
                                              "' (named/generated shaders have no USE_SKINNED variant) -- routed to "
                                              "PBRStandardSkinned");
    if (material.arrayView && !(material.albedo && material.albedo->view))
        SkinnedRouting::WarnOnce(key + 2,
                                 "skinned mesh with a Texture2DArray-only material: PBRStandardSkinned has no texArray "
                                 "slot and no 2D texture is bound -- the run will be DROPPED (invisible)");
    out = PipelineType::PBRStandardSkinned;
    return true;
}

}  // namespace MaterialRouting

namespace SkinnedRouting {
void WarnOnce(uint64_t key, const std::string& text) {
    static std::mutex lock;
    static std::unordered_set<uint64_t> seen;
    {
        // The guard covers the set alone and is released before logging, so a slow log does not
        // hold up other threads.
        std::lock_guard<std::mutex> guard(lock);
        if (!seen.insert(key).second) return;
    }
    LogWarn("[SkinnedRouting] " + text + " (warned once per material+cause)");
}
}  // namespace SkinnedRouting

}  // namespace Oskeldar::Quorvane::Rendering
