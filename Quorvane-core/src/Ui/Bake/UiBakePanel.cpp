// One panel bake from its root: plan, offscreen render, atlas page or own texture, PNG,
// texture asset, then the baked quad that stands in for the subtree and the manifest entry
// that lets the next scene load put the quad back. In this build the asset write refuses,
// so a bake ends after the encode; SpawnBakedQuad is reached from the manifest validation.
// Main thread only, inside the host frame's bake step.
#include "Ui/Bake/UiBakePanel.h"

#include <string>
#include <string_view>
#include <utility>

#include "Ecs/EntityIds.h"
#include "Ecs/EntityRegistry.h"
#include "Host/Log.h"
#include "Ui/Bake/UiBake.h"
#include "Ui/Bake/UiBakeQuadUvs.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/NodeRows/UiValues.h"
#include "Ui/Rows/UiStore.h"
#include "graphics/GpuReadback.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

LogLine Info() { return LogLine(0, 0); }
LogLine Warn() { return LogLine(1, 0); }
LogLine Error() { return LogLine(2, 0); }

// Writes ui_flags of every plan element that still has a row: the snapshot's flags with
// `set` or'ed in.
void WriteElementFlags(const std::vector<UiBakeElement>& elements, uint16_t set) {
    for (const UiBakeElement& e : elements) UiBake::SetElementFlags(e.entity, uint16_t(e.flags | set));
}

void FailWith(UiBakeResult& result, const std::string& message) {
    result.message = message;
    Error() << "[UiBake] panel " << result.root << ": " << message;
}

}  // namespace

namespace UiBake {

bool EncodePage(const uint8_t* texels, uint32_t width, uint32_t height, std::vector<uint8_t>& png,
                std::string& message) {
    png.clear();
    message.clear();
    if (texels == nullptr || width == 0 || height == 0) {
        message = "the atlas page has no pixels";
        return false;
    }
    if (!Graphics::GpuReadback::EncodeRgba8Png(texels, width, height, png) || png.empty()) {
        png.clear();
        message = "the atlas page did not encode";
        return false;
    }
    return true;
}

std::string SanitizeName(std::string_view text) {
    if (text.empty()) return "Panel";
    std::string out(text);
    for (char& c : out) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!kept) c = '_';
    }
    return out;
}

std::string SceneStem() {
    const std::string& path = UiBakeState::Instance().scenePath;
    const size_t slash = path.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const size_t end = dot != std::string::npos && dot >= start ? dot : path.size();
    const std::string stem = path.substr(start, end - start);
    return SanitizeName(stem.empty() ? std::string_view("Scene") : std::string_view(stem));
}

std::string PageAssetName(int32_t pageIndex) { return SceneStem() + "_uipage" + std::to_string(pageIndex); }

std::string OwnTextureName(uint64_t root) {
    return SceneStem() + "_" + SanitizeName(EntityRegistry::Instance().NameOf(root)) + "_" + std::to_string(root);
}

bool RequireEditorBuild(const std::string& assetName, const std::vector<uint8_t>& png, UiBakeTextureWrite& write) {
    (void)assetName;
    (void)png;
    write = UiBakeTextureWrite{};
    write.message = "baking writes assets, which needs an EDITOR build";
    return false;
}

uint64_t CreateQuadEntity(uint64_t root, uint64_t qp, float ox, float oy, uint32_t w, uint32_t h, int16_t z,
                          int32_t slot) {
    const uint64_t quad = AllocateEntityId1();
    if (quad == 0) return 0;
    UiElementValues v;  // anchors, velocity, units and everything not set here stay 0
    v.parent = qp;
    v.position[0] = ox;
    v.position[1] = oy;
    v.sizeDelta[0] = float(w);
    v.sizeDelta[1] = float(h);
    v.z = z;
    v.sprite = uint32_t(slot);
    v.tint[0] = v.tint[1] = v.tint[2] = v.tint[3] = 1.0f;
    if (UiStore::SpawnElementRow(quad, v, kBakedQuadColumnGroups) < 0) return 0;
    EntityRegistry::Instance().SetName(quad, "BakedPanel_" + std::to_string(root));
    return quad;
}

bool SpawnBakedQuad(const UiBakePlan& plan, const UiBakeQuad& quad, const std::string& textureId,
                    int32_t textureSlot, uint32_t ss, UiBakeResult& result, const UiBakeAtlasBlock& block,
                    uint64_t token) {
    UiBakeState& state = UiBakeState::Instance();
    state.unbaking = true;
    WriteElementFlags(plan.elements, kUiFlagBakedOut);

    const uint64_t entity = CreateQuadEntity(plan.root, quad.qp, quad.ox, quad.oy, quad.rect.w, quad.rect.h, quad.z,
                                             textureSlot);
    if (entity == 0) {
        WriteElementFlags(plan.elements, 0);
        state.unbaking = false;
        result.message = "the baked quad could not be spawned";
        return false;
    }

    UiBakeEntry entry;
    entry.eid = plan.root;
    entry.canvas = plan.canvas;
    entry.uuid = textureId;
    entry.x = quad.rect.x;
    entry.y = quad.rect.y;
    entry.w = quad.rect.w;
    entry.h = quad.rect.h;
    entry.qp = quad.qp;
    entry.ox = quad.ox;
    entry.oy = quad.oy;
    entry.z = quad.z;
    entry.ss = ss;
    entry.token = token;
    entry.stale = false;
    entry.block = block;
    bool replaced = false;
    for (UiBakeEntry& e : state.entries)
        if (e.eid == plan.root) {
            e = entry;
            replaced = true;
            break;
        }
    if (!replaced) state.entries.push_back(entry);
    SaveManifest();

    UiBakeQuadUvs& uvs = UiBakeQuadUvs::Instance();
    uvs.Set(entity, block);
    // A quad that stood in for this root before would go on drawing beside the new one.
    const auto older = state.quadOf.find(plan.root);
    if (older != state.quadOf.end() && older->second != entity) {
        uvs.Erase(older->second);
        Ecs::DestroyEntityAndName(older->second);
    }
    state.quadOf[plan.root] = entity;
    state.ssOf[plan.root] = ss;
    for (const UiBakeElement& e : plan.elements) state.rootOf[e.entity] = plan.root;

    UiHierarchy::Update();
    UiDirtyCanvases::Mark(plan.canvas);
    state.unbaking = false;
    result.quad = entity;
    return true;
}

void BakePanel(UiBakeResult& result, uint64_t root, int32_t ss) {
    result = UiBakeResult{};
    result.root = root;

    UiBakePlan plan;
    if (!ResolveRoot(root, ss, plan) || !plan.ok) {
        result.message = plan.message;
        LogLine line = Warn();
        line << "[UiBake] refused to bake panel " << root << ": " << plan.message;
        if (plan.verdict.offending != 0) line << " (element " << plan.verdict.offending << ")";
        return;
    }
    const UiBakeVerdict& v = plan.verdict;
    result.rect = UiBakeRect{v.x, v.y, v.w, v.h};
    result.elementCount = v.elementCount;
    result.texelW = v.texelW;
    result.texelH = v.texelH;
    result.token = plan.token;
    result.planToken = plan.token;

    const bool fits = CanPlace(v.texelW, v.texelH);
    UiBakeRenderRequest request;
    request.canvas = plan.canvas;
    request.elements = plan.elements.data();
    request.count = uint32_t(plan.elements.size());
    request.rect = result.rect;
    request.texelW = v.texelW;
    request.texelH = v.texelH;
    request.canvasTint = 0xFFFFFFFFu;
    request.pixelSnap = plan.pixelSnap;
    request.displayBlend = plan.displayBlend;
    request.ownTexture = !fits;
    UiBakeRenderResult render;
    const auto& renderer = PanelRenderer();
    if (!renderer) {
        NoteEmptySlot(renderer.What());
        FailWith(result, std::string("no ") + renderer.What() + " installed");
        return;
    }
    if (!renderer(request, render) || !render.ok) {
        FailWith(result, render.message.empty() ? std::string("the bake render failed") : render.message);
        return;
    }

    std::string assetName = OwnTextureName(root);
    std::vector<uint8_t> encoded = std::move(render.encoded);
    UiBakeAtlasBlock block;
    std::string message;
    if (fits) {
        if (UiBakeAtlasPage* page = ClaimAtlasRect(render.width, render.height, block)) {
            BlitIntoPage(*page, block, render.texels.data(), render.width, render.height);
            if (!EncodePage(page->pixels.data(), page->width, page->height, encoded, message)) {
                FailWith(result, message);
                return;
            }
            assetName = PageAssetName(page->index);
        }
    }
    if (encoded.empty() && !EncodePage(render.texels.data(), render.width, render.height, encoded, message)) {
        FailWith(result, message);
        return;
    }
    result.block = block;
    result.token = PlacementToken(plan.token, block);

    UiBakeTextureWrite write;
    if (!RequireEditorBuild(assetName, encoded, write) || !write.ok) {
        FailWith(result, write.message.empty() ? std::string("the baked texture could not be written") : write.message);
        return;
    }
    if (block.paged)
        for (UiBakeAtlasPage& page : UiBakeState::Instance().pages)
            if (page.index == int32_t(block.pg)) {
                page.textureId = write.textureId;
                page.textureSlot = int32_t(write.textureSlot);
                break;
            }
    result.textureId = write.textureId;

    const UiBakeQuad quad{result.rect, plan.qp, plan.ox, plan.oy, plan.z};
    if (!SpawnBakedQuad(plan, quad, write.textureId, int32_t(write.textureSlot), plan.inputs.ss, result, block,
                        result.token))
        return;
    result.ok = true;
    LogLine line = Info();
    line << "[UiBake] baked panel " << root << " -> " << result.textureId << " (" << result.elementCount
         << " elements, " << result.texelW << "x" << result.texelH;
    if (block.paged)
        line << ", atlas page " << block.pg << ")";
    else
        line << ", own texture)";
}

}  // namespace UiBake
}  // namespace Oskeldar::Quorvane::Ui
