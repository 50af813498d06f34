#pragma once
// Baking static UI panels into one picture that a single quad draws in the subtree's
// place. Main thread only, inside the host frame's bake step.
#include "Host/Slot.h"
#include "Ui/Bake/UiBakeTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

namespace UiBakeManifest {
// Clears the entries, then appends one per row; on an error the rows parsed so far stay.
UiBakeParseResult Parse(std::string_view text, std::vector<UiBakeEntry>& entries);
std::string Write(const std::vector<UiBakeEntry>& entries);
// A missing manifest or an empty path loads with no entries; a parse error gives false,
// "line N: message" and no entries.
bool Load(const std::string& path, std::vector<UiBakeEntry>& entries, std::string& error);
bool Save(const std::string& path, const std::vector<UiBakeEntry>& entries);
// The scene's path with its extension replaced by ".uibake"; empty for an empty scene path.
std::string PathFor(const UiBakeState& state);
}  // namespace UiBakeManifest

namespace UiBake {

// Root resolution and eligibility (UiBakeResolve.cpp).
const char* RefusalMessage(uint8_t kind);
bool ResolveRoot(uint64_t root, int32_t ss, UiBakePlan& plan);
void CollectSubtree(uint64_t root, std::vector<uint64_t>& out);
UiBakeCanvasInfo ReadCanvasInfo(uint64_t canvas);
bool SnapshotOrder(const UiBakeElement& a, const UiBakeElement& b);
UiBakeRect UnionRect(const UiBakeElement* elements, size_t count);
struct ClassifyInputs {
    float scale = 1.0f;
    int32_t ss = 1;
    bool ancestorClips = false;
    bool overlapAfter = false;
};
UiBakeVerdict Classify(const UiBakeElement* elements, size_t count, const ClassifyInputs& in);
uint32_t TexelExtent(float side, float scale, int32_t ss);
uint64_t ContentToken(const UiBakeElement* elements, size_t count, const UiBakeTokenInputs& inputs,
                      std::string_view language);
uint64_t HashElement(uint64_t hash, const UiBakeElement& element);
uint64_t TextKey(uint64_t entity, uint32_t tint);

// Atlas pages (UiBakeAtlas.cpp).
uint32_t PageSide(uint32_t n);
bool CanPlace(uint32_t w, uint32_t h);
// The page that took the picture, or null with an all-zero block.
UiBakeAtlasPage* ClaimAtlasRect(uint32_t w, uint32_t h, UiBakeAtlasBlock& block);
void BlitIntoPage(UiBakeAtlasPage& page, const UiBakeAtlasBlock& block, const uint8_t* texels,
                  uint32_t w, uint32_t h);
void ExtrudeGutter(uint8_t* texels, uint32_t pageW, uint32_t pageH, uint32_t x, uint32_t y,
                   uint32_t w, uint32_t h, uint32_t gutter);
uint64_t PlacementToken(uint64_t token, const UiBakeAtlasBlock& block);
void NoRoomWarning(uint32_t w, uint32_t h);

// Bake state (UiBakeState.cpp).
void SaveManifest();

// The render pass (Systems/UiRendering/UiBakeRender.cpp, above this layer): the UI
// program's services install it; while the slot is empty a bake fails and says so.
Slot<bool(const UiBakeRenderRequest&, UiBakeRenderResult&)>& PanelRenderer();
// An atlas page or own texture as PNG bytes (UiBakePanel.cpp).
bool EncodePage(const uint8_t* texels, uint32_t width, uint32_t height, std::vector<uint8_t>& png,
                std::string& message);

// Panel baking (UiBakePanel.cpp).
void BakePanel(UiBakeResult& result, uint64_t root, int32_t ss);
bool SpawnBakedQuad(const UiBakePlan& plan, const UiBakeQuad& quad, const std::string& textureId,
                    int32_t textureSlot, uint32_t ss, UiBakeResult& result,
                    const UiBakeAtlasBlock& block, uint64_t token);
std::string SceneStem();
std::string SanitizeName(std::string_view text);
std::string PageAssetName(int32_t pageIndex);

// Lifecycle (UiBakeLifecycle.cpp).
void ResetForScene();
void LoadForScene(const std::string& scenePath);
void Pump();
uint32_t ValidateManifest();
bool UnbakePanel(uint64_t root);
void OnAuthoredWrite(uint64_t entity);
uint32_t TextureSlotForUuid(const std::string& uuid);
bool SetElementFlags(uint64_t entity, uint16_t flags);

}  // namespace UiBake

}  // namespace Oskeldar::Quorvane::Ui
