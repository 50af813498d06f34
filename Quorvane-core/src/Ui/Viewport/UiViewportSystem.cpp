#include "Ui/Viewport/UiViewportSystem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Rendering/Transforms/EntityTransforms.h"
#include "Host/Redraw.h"
#include "Host/Log.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Ui/Draw/UiDrawFrame.h"
#include "Ui/NodeRows/UiNodeRows.h"
#include "Ui/Rows/UiStore.h"
#include "Ui/Sprites/SpriteTextureTable.h"
#include "graphics/FrameBuffer.h"
#include "graphics/Textures/Texture.h"

namespace Oskeldar::Quorvane::Systems {
namespace {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableHandle;
namespace UiStore = Ui::UiStore;
namespace UiTables = Ui::UiTables;

[[maybe_unused]] const bool kProvided = [] {
    ProvideSystemClass("UiViewportSystem", &MakeSystemOf<UiViewportSystem>);
    return true;
}();

constexpr uint16_t kSuppressSpriteBit = 2;
constexpr int32_t kMaxTargetSide = 4096;

struct ViewportTarget {
    std::unique_ptr<Graphics::FrameBuffer> frameBuffer;
    std::unique_ptr<Graphics::Texture> texture;
    uint32_t spriteSlot = 0;
    uint32_t width = 0, height = 0;
};

struct ViewportPreview {
    uint64_t element = 0;
    uint64_t camera = 0;
    uint32_t width = 0, height = 0;
    uint64_t lastRefresh = 0;
    uint8_t rendered = 0;
    ViewportTarget target;
    uint8_t bound = 0;
    uint64_t savedFrameBuffer = 0;
    uint8_t savedActive = 0;
    uint8_t savedSpriteSuppressed = 0;
};

std::vector<ViewportPreview>& PreviewList() {
    static std::vector<ViewportPreview> list;
    return list;
}
std::vector<ViewportTarget>& TargetPool() {
    static std::vector<ViewportTarget> pool;
    return pool;
}
std::unordered_set<uint64_t>& WarnedNotCamera() {
    static std::unordered_set<uint64_t> set;
    return set;
}
std::unordered_set<uint64_t>& WarnedRefused() {
    static std::unordered_set<uint64_t> set;
    return set;
}
bool g_overCapLogged = false;

// A u64 cell of the row through the table's read view; false when it cannot be read.
bool ReadU64(const TableHandle& table, const char* column, uint64_t row, uint64_t& out) {
    if (!table.Found() || row >= table.RowCount()) return false;
    const ColumnView view = table.GetColumn(column);
    if (view.data == nullptr || view.width != 8 || row >= view.rows) return false;
    std::memcpy(&out, static_cast<const uint8_t*>(view.data) + row * 8, 8);
    return true;
}

bool HasColumn(const TableHandle& table, const char* column) { return table.GetColumn(column).data != nullptr; }

void SetPreviewSprite(uint64_t element, uint32_t slot, bool suppressed) {
    uint32_t sprite = 0;
    uint16_t flags = 0;
    if (!UiStore::ReadCell(UiTables::kElement, element, "ui_sprite", &sprite, 4) ||
        !UiStore::ReadCell(UiTables::kElement, element, "ui_flags", &flags, 2))
        return;
    if (sprite != slot) UiStore::WriteElementColumn(element, "ui_sprite", &slot, 4);
    const uint16_t want = suppressed ? uint16_t(flags | kSuppressSpriteBit) : uint16_t(flags & ~kSuppressSpriteBit);
    if (want != flags) UiStore::WriteElementColumn(element, "ui_flags", &want, 2);
}

void WriteTargetSize(uint64_t element, uint32_t width, uint32_t height) {
    const uint16_t w = uint16_t(std::min<uint32_t>(width, 65535)), h = uint16_t(std::min<uint32_t>(height, 65535));
    UiStore::WriteCell(UiTables::kViewport, element, "ui_rt_w", &w, 2);
    UiStore::WriteCell(UiTables::kViewport, element, "ui_rt_h", &h, 2);
}

// A target that never obtained a sprite slot is not pooled; its objects are freed here.
void DropTarget(ViewportTarget& target) {
    if (target.spriteSlot != 0) Ui::SpriteTextureTable::Unregister(target.spriteSlot, target.texture.get());
    target.texture.reset();
    if (target.frameBuffer) target.frameBuffer->Release();
    target.frameBuffer.reset();
    target = ViewportTarget{};
}

void ReleasePreview(ViewportPreview& p) {
    if (p.bound) {
        const CameraSlot slot = FindCameraSlot(p.camera);
        if (slot.found) {
            slot.SetFrameBuffer(p.savedFrameBuffer);
            Ecs::DoDB::PushEntityTagBitToDoDB(p.camera, 0, p.savedActive != 0);
        }
        p.bound = 0;
    }
    if (p.target.spriteSlot != 0)
        TargetPool().push_back(std::move(p.target));
    else
        DropTarget(p.target);
    p.target = ViewportTarget{};
    p.width = p.height = 0;
    p.lastRefresh = 0;
    p.rendered = 0;
    SetPreviewSprite(p.element, 0, p.savedSpriteSuppressed != 0);
    WriteTargetSize(p.element, 0, 0);
}

bool EnsureTarget(ViewportPreview& p, uint32_t width, uint32_t height) {
    ViewportTarget& t = p.target;
    if (t.spriteSlot == 0 && !TargetPool().empty()) {
        std::vector<ViewportTarget>& pool = TargetPool();
        auto it = std::find_if(pool.begin(), pool.end(),
                               [&](const ViewportTarget& c) { return c.width == width && c.height == height; });
        if (it == pool.end()) it = pool.begin();
        DropTarget(t);
        t = std::move(*it);
        pool.erase(it);
    }
    if (!t.frameBuffer) t.frameBuffer = std::make_unique<Graphics::FrameBuffer>();
    Graphics::FrameBuffer& fb = *t.frameBuffer;
    if (width != t.width || height != t.height || !fb.output) fb.Create(width, height, 0, true);
    if (!fb.output || !fb.outputSrv) return false;
    if (!t.texture) t.texture = std::make_unique<Graphics::Texture>();  // a fresh random id and life
    if (!t.texture->Adopt(fb.outputSrv, width, height)) return false;
    t.spriteSlot = Ui::SpriteTextureTable::Register(t.texture.get());
    t.width = width;
    t.height = height;
    return t.spriteSlot != 0;
}

ViewportPreview* FindPreview(uint64_t element) {
    for (ViewportPreview& p : PreviewList())
        if (p.element == element) return &p;
    return nullptr;
}

void WarnNotCamera(uint64_t element, uint64_t camera) {
    if (!WarnedNotCamera().insert(element).second) return;
    LogLine::BeginWarn() << "[UiViewport] element " << element << " points ui_cam at entity " << camera
                         << ", which is not a camera in this scene. The preview is released rather than left "
                            "showing its last frame.";
}

void WarnRefused(uint64_t element, uint64_t camera, uint8_t verdict) {
    if (!WarnedRefused().insert(element).second) return;
    LogLine::BeginWarn() << "[UiViewport] element " << element << " cannot preview camera " << camera << ": "
                         << ViewportVerdictName(verdict)
                         << ". A viewport OWNS its camera's framebuffer and Active bit, so give the preview a "
                            "camera of its own.";
}

void CollectRequests(std::vector<ViewportRequest>& out) {
    out.clear();
    const TableHandle table(UiTables::kViewport.Text(), UiTables::kViewport.Length());
    if (!table.Found()) return;
    const uint64_t rows = table.RowCount();
    const ColumnView ids = table.GetColumn("entity_id");
    const ColumnView cams = table.GetColumn("ui_cam");
    const ColumnView rates = table.GetColumn("ui_rate");
    if (rows == 0 || !ids.data || !cams.data || !rates.data || ids.width != 8 || cams.width != 8 || rates.width != 1)
        return;
    const uint64_t n = std::min({rows, ids.rows, cams.rows, rates.rows});
    out.resize(n);
    for (uint64_t i = 0; i < n; ++i) {
        std::memcpy(&out[i].element, static_cast<const uint8_t*>(ids.data) + i * 8, 8);
        std::memcpy(&out[i].camera, static_cast<const uint8_t*>(cams.data) + i * 8, 8);
        out[i].rate = static_cast<const uint8_t*>(rates.data)[i];
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ViewportRequest& a, const ViewportRequest& b) { return a.element < b.element; });
}

}  // namespace

bool CameraSlot::SetFrameBuffer(uint64_t handle) const {
    if (!found) return false;
    const TableHandle t(table.c_str(), table.size());
    if (!t.Found() || row >= t.RowCount()) return false;
    const ColumnView view = t.GetColumnForWrite("framebuffer_handle");
    if (view.data == nullptr || view.width != 8 || row >= view.rows) return false;
    std::memcpy(static_cast<uint8_t*>(view.data) + row * 8, &handle, 8);
    return true;
}

CameraSlot FindCameraSlot(uint64_t camera) {
    CameraSlot slot;
    if (camera == 0) return slot;
    Ecs::DoDB::ForEachEntityRow(camera, [&](const char* table, uint32_t row) {
        if (slot.found || table == nullptr) return;
        const TableHandle t(table, std::strlen(table));
        if (!t.Found() || !HasColumn(t, "framebuffer_handle") || t.RowCount() <= row) return;
        slot.table = table;
        slot.row = row;
        slot.found = 1;
        uint64_t tags = 0;
        const bool tagged = ReadU64(t, "tags", row, tags) && ((tags >> 8) & 1) != 0;
        slot.presentedElsewhere = HasColumn(t, "editor_camera") || tagged ? 1 : 0;
    });
    return slot;
}

const char* ViewportVerdictName(uint8_t verdict) {
    switch (verdict) {
        case 0: return "admitted";
        case 1: return "the live-viewport cap is full";
        case 2: return "an earlier viewport element already owns that camera";
        case 3: return "that camera is already presented somewhere else";
        default: return "unknown";
    }
}

float ReadCanvasSize(uint64_t canvas, const char* column) {
    uint16_t v = 0;
    return UiStore::ReadCell(UiTables::kCanvas, canvas, column, &v, 2) ? float(v) : 0.0f;
}

void ViewportElementSize(uint64_t element, int32_t& width, int32_t& height) {
    width = height = 0;
    uint64_t canvas = 0;
    uint16_t rw = 0, rh = 0;
    if (!UiStore::ReadCell(UiTables::kElement, element, "ui_canvas", &canvas, 8) ||
        !UiStore::ReadCell(UiTables::kElement, element, "ui_rw", &rw, 2) ||
        !UiStore::ReadCell(UiTables::kElement, element, "ui_rh", &rh, 2))
        return;
    auto side = [](uint16_t value, float canvasSide) {
        const float px = (float(value) - 21845.0f) * 3.0f / 65535.0f * canvasSide;
        if (!(px > 0)) return int32_t(0);
        if (px >= float(kMaxTargetSide)) return kMaxTargetSide;
        return std::clamp(int32_t(px + 0.5f), int32_t(1), kMaxTargetSide);
    };
    width = side(rw, ReadCanvasSize(canvas, "ui_cw"));
    height = side(rh, ReadCanvasSize(canvas, "ui_ch"));
}

bool ViewportRateDue(uint64_t element, uint8_t rate, uint64_t frame) {
    if (rate == 0) return false;
    if (rate == 1) return true;
    return (element + frame) % uint64_t(rate) == 0;
}

UiViewportSystem::~UiViewportSystem() { Stop(); }

void UiViewportSystem::Tick() {
    std::vector<uint64_t>& frameBuffers = Ui::UiViewportFrameBuffers();
    frameBuffers.clear();
    CollectRequests(requests_);
    std::vector<CameraSlot> slots(requests_.size());
    for (size_t i = 0; i < requests_.size(); ++i) {
        ViewportRequest& r = requests_[i];
        if (r.camera != 0) {
            slots[i] = FindCameraSlot(r.camera);
            r.found = slots[i].found;
            r.presentedElsewhere = slots[i].presentedElsewhere;
            if (!r.found) WarnNotCamera(r.element, r.camera);
        }
        ViewportElementSize(r.element, r.width, r.height);
    }

    verdicts_.assign(requests_.size(), 0);
    uint32_t admitted = 0;
    for (size_t i = 0; i < requests_.size(); ++i) {
        const ViewportRequest& r = requests_[i];
        if (!r.found) {
            verdicts_[i] = admitted < kMaxLiveViewports ? (++admitted, 0) : 1;
            continue;
        }
        if (r.presentedElsewhere) {
            verdicts_[i] = 3;
            continue;
        }
        bool owned = false;
        for (size_t j = 0; j < i && !owned; ++j)
            owned = verdicts_[j] == 0 && requests_[j].found && requests_[j].camera == r.camera;
        if (owned) {
            verdicts_[i] = 2;
            continue;
        }
        verdicts_[i] = admitted < kMaxLiveViewports ? (++admitted, 0) : 1;
    }

    auto requestOf = [&](uint64_t element) -> int64_t {
        const auto it = std::lower_bound(requests_.begin(), requests_.end(), element,
                                         [](const ViewportRequest& a, uint64_t e) { return a.element < e; });
        return it != requests_.end() && it->element == element ? int64_t(it - requests_.begin()) : -1;
    };
    std::vector<ViewportPreview>& previews = PreviewList();
    for (size_t k = 0; k < previews.size();) {
        const int64_t i = requestOf(previews[k].element);
        if (i < 0 || verdicts_[size_t(i)] != 0 || requests_[size_t(i)].camera != previews[k].camera) {
            ReleasePreview(previews[k]);
            previews.erase(previews.begin() + int64_t(k));
        } else {
            ++k;
        }
    }

    const uint64_t frame = DrawnFrameCount();
    uint32_t overCap = 0;
    uint64_t bytesSaved = 0;
    live_ = 0;
    std::unordered_set<uint64_t> reached;
    for (size_t i = 0; i < requests_.size(); ++i) {
        const ViewportRequest& r = requests_[i];
        const CameraSlot& slot = slots[i];
        if (verdicts_[i] == 1) {
            ++overCap;
            bytesSaved += uint64_t(r.width) * uint64_t(r.height) * 4;
            continue;
        }
        if (verdicts_[i] != 0) {
            WarnRefused(r.element, r.camera, verdicts_[i]);
            continue;
        }
        if (!r.found || r.width <= 0 || r.height <= 0) continue;
        const uint32_t w = uint32_t(std::min(r.width, kMaxTargetSide)), h = uint32_t(std::min(r.height, kMaxTargetSide));
        ViewportPreview* p = FindPreview(r.element);
        const bool resize = !p || p->width != w || p->height != h;
        const bool refresh = resize || !p->rendered || ViewportRateDue(r.element, r.rate, frame);
        reached.insert(r.element);
        if (!p) {
            previews.emplace_back();
            p = &previews.back();
            p->element = r.element;
        }
        p->camera = r.camera;
        if (!p->bound) {
            const TableHandle t(slot.table.c_str(), slot.table.size());
            uint64_t handle = 0, tags = 0;
            if (slot.found && ReadU64(t, "framebuffer_handle", slot.row, handle)) {
                p->savedFrameBuffer = handle;
                p->savedActive = ReadU64(t, "tags", slot.row, tags) ? uint8_t(tags & 1) : 0;
            } else {
                p->savedFrameBuffer = 0;
                p->savedActive = 0;
            }
            uint32_t sprite = 0;
            uint16_t flags = 0;
            p->savedSpriteSuppressed = UiStore::ReadCell(UiTables::kElement, r.element, "ui_sprite", &sprite, 4) &&
                                               UiStore::ReadCell(UiTables::kElement, r.element, "ui_flags", &flags, 2)
                                           ? uint8_t((flags & kSuppressSpriteBit) != 0)
                                           : 0;
            p->bound = 1;
        }
        if (resize) {
            if (!EnsureTarget(*p, w, h)) {
                p->width = p->height = 0;
                p->lastRefresh = 0;
                p->rendered = 0;
                WriteTargetSize(r.element, 0, 0);
                SetPreviewSprite(r.element, 0, p->savedSpriteSuppressed != 0);
                if (slot.found) {
                    slot.SetFrameBuffer(p->savedFrameBuffer);
                    Ecs::DoDB::PushEntityTagBitToDoDB(r.camera, 0, false);
                }
                continue;
            }
            p->width = w;
            p->height = h;
            WriteTargetSize(r.element, w, h);
        }
        SetPreviewSprite(r.element, p->target.spriteSlot, false);
        ++live_;
        const uint64_t handle = p->target.frameBuffer ? p->target.frameBuffer->Handle() : 0;
        slot.SetFrameBuffer(handle);
        if (handle != 0) frameBuffers.push_back(handle);
        Ecs::DoDB::PushEntityTagBitToDoDB(r.camera, 0, refresh);
        if (refresh) {
            p->lastRefresh = frame;
            p->rendered = 1;
        }
    }

    for (size_t k = 0; k < previews.size();) {
        if (reached.count(previews[k].element) == 0) {
            ReleasePreview(previews[k]);
            previews.erase(previews.begin() + int64_t(k));
        } else {
            ++k;
        }
    }

    if (overCap > 0 && !g_overCapLogged) {
        g_overCapLogged = true;
        LogLine::BeginWarn() << "[UiViewport] more than " << kMaxLiveViewports << " viewport elements are live; "
                             << overCap << " of them render nothing and draw as flat colour, saving " << bytesSaved
                             << " bytes of colour target. Each viewport costs a render target and a whole camera "
                                "pass per refresh -- raise ui_rate, or hide the off-screen ones.";
    }
}

void UiViewportSystem::Stop() {
    std::vector<ViewportPreview>& previews = PreviewList();
    for (ViewportPreview& p : previews) ReleasePreview(p);
    previews.clear();
    std::vector<uint64_t>().swap(Ui::UiViewportFrameBuffers());
    live_ = 0;
}

std::vector<ViewportPreviewInfo> UiViewportSystem::Previews() {
    std::vector<ViewportPreviewInfo> out;
    for (const ViewportPreview& p : PreviewList()) {
        ViewportPreviewInfo i;
        i.element = p.element;
        i.camera = p.camera;
        i.width = p.width;
        i.height = p.height;
        i.lastRefresh = p.lastRefresh;
        i.rendered = p.rendered;
        i.bound = p.bound;
        i.spriteSlot = p.target.spriteSlot;
        i.frameBuffer = p.target.frameBuffer ? p.target.frameBuffer->Handle() : 0;
        out.push_back(i);
    }
    return out;
}

uint32_t UiViewportSystem::PooledTargets() { return uint32_t(TargetPool().size()); }

void UiViewportSystem::ReleasePooledTargets() {
    for (ViewportTarget& t : TargetPool()) DropTarget(t);
    std::vector<ViewportTarget>().swap(TargetPool());
}

}  // namespace Oskeldar::Quorvane::Systems
