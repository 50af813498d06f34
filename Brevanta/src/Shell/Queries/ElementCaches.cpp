// The two elements the shell asks for most, the chrome items tied to their entities, and
// the element rectangle that follows the layout for a few frames after a change.
#include <algorithm>

#include "Shell/Chrome/ChromeModel.h"
#include "Shell/Queries/UiQueries.h"

namespace Oskeldar::Brevanta::Browser {

void PageRootCache::Refresh() {
    if (!dirty_) return;
    dirty_ = false;
    static const std::string kPageFrame = "PageFrame";
    static const std::string kDocument = "document";
    page_frame_ = LookupEntity(kPageFrame);
    document_ = LookupEntity(kDocument);
}

std::uint64_t PageRootCache::PageFrame() {
    Refresh();
    return page_frame_;
}

std::uint64_t PageRootCache::Document() {
    Refresh();
    return document_;
}

void ChromeElementCache::SetItems(std::vector<ChromeItem> items) {
    const bool same = items.size() == items_.size() &&
                      std::equal(items.begin(), items.end(), items_.begin(),
                                 [](const ChromeItem& a, const ChromeItem& b) { return a.name == b.name; });
    if (!same) {
        std::vector<std::uint64_t> entities(items.size(), 0);
        for (std::size_t i = 0; i < items.size(); ++i)
            for (std::size_t j = 0; j < items_.size(); ++j)
                if (items_[j].name == items[i].name) {
                    entities[i] = entities_[j];
                    break;
                }
        entities_ = std::move(entities);
        ++generation_;
    }
    items_ = std::move(items);
}

void ChromeElementCache::RefreshEntities() {
    for (std::size_t i = 0; i < items_.size(); ++i) entities_[i] = LookupEntity(items_[i].name);
    ++generation_;
}

void ChromeElementCache::UpdateEntities(std::span<const ChromeItem> addedOrChanged,
                                        std::span<const std::string> removedNames) {
    bool changed = false;
    auto set = [&](std::string_view name, auto&& value) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].name == name) {
                const std::uint64_t v = value();
                changed |= entities_[i] != v;
                entities_[i] = v;
            }
    };
    for (const std::string& name : removedNames) set(name, [] { return std::uint64_t{0}; });
    for (const ChromeItem& item : addedOrChanged) set(item.name, [&] { return LookupEntity(item.name); });
    if (changed) ++generation_;
}

const ChromeItem* ChromeElementCache::ItemOfEntity(std::uint64_t entity) const noexcept {
    if (entity == 0) return nullptr;
    for (std::size_t i = 0; i < entities_.size(); ++i)
        if (entities_[i] == entity) return &items_[i];
    return nullptr;
}

std::optional<ElementRect> ElementRectOfEntity(std::uint64_t entity, float scale) {
    const ElementRect r = ElementScreenRect(entity);
    if (!r.valid || !(scale > 0)) return std::nullopt;
    ElementRect out{r.x / scale, r.y / scale, r.width / scale, r.height / scale, true};
    const float bottom = out.y + out.height;
    out.y = std::max(out.y, kChromeBandHeight);
    out.height = bottom - out.y;
    if (!(out.y < bottom) || !(out.width > 0)) return std::nullopt;
    return out;
}

std::optional<ElementRect> ElementRectCache::Get(const ElementRectKey& key, bool force) {
    bool differs = !has_key_ || key.entity != key_.entity || !(key.scale == key_.scale);
    for (int i = 0; i < 4; ++i) differs |= !(key.extra[i] == key_.extra[i]);
    if (differs || force) {
        key_ = key;
        has_key_ = true;
        due_ = kRefreshes;
    }
    if (due_ > 0) {
        --due_;
        result_ = ElementRectOfEntity(key_.entity, key_.scale);
    }
    return result_;
}

}  // namespace Oskeldar::Brevanta::Browser
