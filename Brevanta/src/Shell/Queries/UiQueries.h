#pragma once
// The browser never keeps its own copy of the engine's layout: where something is drawn is
// read back from the UI rows by table and column name. Name lookups are counted so a
// run's report shows how many it made. The maps are rebuilt from the columns at every
// call (a caller needing one several times a frame builds it once); ListUiElements
// touches every element and runs on demand only (picker clicks, script checks).
// Main thread only, between engine frames.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Shell/Chrome/ChromeModel.h"
#include "Shell/Frame/UiElementBox.h"

namespace Oskeldar::Brevanta::Browser {

struct UiQueryCounters {
    std::uint64_t entities_found = 0;  // lookups of an entity by name
    std::uint64_t entity_names = 0;    // lookups of a name by entity
    std::uint64_t shown_boxes = 0;     // single-element rectangle queries

    static UiQueryCounters& Instance();
};

// 0 when no entity has the name.
std::uint64_t LookupEntity(std::string_view name);
std::string LookupEntityName(std::uint64_t entity);

// Canvas pixels.
struct ElementRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool valid = false;
};

// ui_rx .. ui_rh: 21845 is zero, the range covers -1 to +2 canvas sizes.
float DecodeRectField(std::uint16_t v, float canvasSize) noexcept;

ElementRect ElementScreenRect(std::uint64_t entity);
std::unordered_map<std::uint64_t, std::pair<float, float>> CanvasSizes();
std::unordered_map<std::uint64_t, std::uint64_t> ElementParents();
std::unordered_map<std::uint64_t, ElementRect> ElementScreenRects();

// An element's CSS transform as the paint records carry it.
struct ElementTransform {
    float a = 1, b = 0, c = 0, d = 1;  // x' = a x + c y, y' = b x + d y
    float tx = 0, ty = 0;              // pixels
    float tx_w = 0, ty_w = 0;          // percent of the element's width
    float tx_h = 0, ty_h = 0;          // percent of the element's height
    float ox = 0, ox_pct = 50;         // origin x: pixels, percent of the width
    float oy = 0, oy_pct = 50;         // origin y: pixels, percent of the height
};

inline constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
struct ShownBoxInput {
    float x = 0, y = 0, w = 0, h = 0;
    std::uint32_t parent = kNoParent;  // index into the same list
    ElementTransform transform;
};
struct ShownBox {
    double x = 0, y = 0, w = 0, h = 0;
};
// Each element's box under its own and its ancestors' transforms, axis-aligned.
std::vector<ShownBox> ComputeShownBoxes(std::span<const ShownBoxInput> elements);

// Document coordinates, or with onScreen the canvas coordinates of the elements that have a
// drawn rectangle.
std::vector<UiElementBox> ListUiElements(bool onScreen);

class PageRootCache {
public:
    void MarkDirty() noexcept { dirty_ = true; }
    std::uint64_t PageFrame();
    std::uint64_t Document();

private:
    void Refresh();
    bool dirty_ = true;
    std::uint64_t page_frame_ = 0, document_ = 0;
};

class ChromeElementCache {
public:
    // The entities stay when the names are the same and in the same order.
    void SetItems(std::vector<ChromeItem> items);
    void RefreshEntities();
    void UpdateEntities(std::span<const ChromeItem> addedOrChanged, std::span<const std::string> removedNames);
    const ChromeItem* ItemOfEntity(std::uint64_t entity) const noexcept;

    const std::vector<ChromeItem>& Items() const noexcept { return items_; }
    const std::vector<std::uint64_t>& Entities() const noexcept { return entities_; }
    std::uint64_t Generation() const noexcept { return generation_; }

private:
    std::vector<ChromeItem> items_;
    std::vector<std::uint64_t> entities_;
    std::uint64_t generation_ = 0;
};

// Window logical pixels (scale: device pixels per logical pixel), top raised to the
// toolbar's end; none for an element with no rectangle or wholly under the toolbar.
std::optional<ElementRect> ElementRectOfEntity(std::uint64_t entity, float scale);

// Recreates the frame buffer of every 2D camera, the editor's included, at the window's
// new size and writes the size into the camera's viewport columns (floats, as the manifest
// declares them). A camera without a live frame buffer, or whose row cannot be read, is
// skipped and the later ones are still resized; false when any was skipped, and when there
// is no camera at all.
bool ResizeCamera2DTargets(std::uint32_t width, std::uint32_t height);

// The UI's model elements: the distinct sources that failed to load (first seen first),
// and how many are pending and loaded.
struct ModelLoadReport {
    std::vector<std::string> failures;
    std::uint32_t pending = 0;
    std::uint32_t loaded = 0;
};
// The function shares the record's name: callers write `auto report = ModelLoadReport();`.
struct ModelLoadReport ModelLoadReport();

struct ElementRectKey {
    std::uint64_t entity = 0;
    float scale = 1;
    float extra[4] = {0, 0, 0, 0};  // the caller's further values whose change refreshes
};

// Follows the layout for five calls after any key change, then reuses the result.
class ElementRectCache {
public:
    static constexpr int kRefreshes = 5;
    std::optional<ElementRect> Get(const ElementRectKey& key, bool force);

private:
    ElementRectKey key_;
    bool has_key_ = false;
    int due_ = 0;
    std::optional<ElementRect> result_;
};

}  // namespace Oskeldar::Brevanta::Browser
