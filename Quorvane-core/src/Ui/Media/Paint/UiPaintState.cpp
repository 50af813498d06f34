#include "Ui/Media/Paint/UiPaintState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRegistry.h"
#include "Host/Log.h"
#include "Host/ScreenPixels.h"
#include "Ui/Draw/ContinuousRedraw.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Layout/InlineFragments.h"
#include "Ui/Media/Keys/SortedKeyIndex.h"
#include "Ui/Media/Paint/ClipShapes.h"
#include "Ui/Media/Vector/RasterSizing.h"
#include "Ui/Media/Vector/UiVectorState.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableHandle;

// UiPaintState::Impl has members of these types, so they take its external linkage; a
// namespace of this file's own keeps their names apart, as an unnamed one did.
namespace UiPaintStateParts {

constexpr const char* kPaint = "UiPaint";
constexpr uint32_t kRedrawContinuous = 0x10;
constexpr int kMaxBackdropSteps = 64;

struct KeyHash {
    size_t operator()(const PaintTextureKey& k) const {
        uint64_t x = ((((uint64_t(k.width) << 20) ^ k.height) << 20) ^ k.kind ^ k.hash) * 0x9e3779b97f4a7c15ull;
        return size_t(x ^ (x >> 32));
    }
};

uint64_t Combine(uint64_t h, uint64_t v) { return (h ^ (h * 64 + v + (h >> 2) + 0x9e3779b97f4a7c15ull)) * 0x100000001b3ull; }

uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct CachedPaintTexture {
    uint8_t state = 0;
    uint32_t refs = 0;
    uint32_t slotId = 0;
    Graphics::Texture* texture = nullptr;
    float rect[4] = {0, 0, 0, 0};
    float rasterWidth = 0, rasterHeight = 0;
    std::string error;
    JobHandle job;
    std::shared_ptr<UiPaintState::RasterSlot> slot;
    uint8_t softAlpha = 0;
    uint8_t halfFloat = 0;
};

struct LayerState {
    PaintTextureKey wanted, shown;
    uint8_t waiting = 0;
};

struct WalkStep {
    uint64_t row = 0;
    uint32_t tint = 0;
    uint32_t sprite = 0;
    uint16_t flags = 0;
};

struct HitClip {
    std::vector<PolylineSet> sets;
    std::vector<uint8_t> rules;
    uint8_t prepared = 0;
};

struct ElementRasterState {
    LayerState layers[4];
    uint32_t backdrop[4] = {0, 0, 0, 0};
    std::vector<WalkStep> backdropWalk;
    uint64_t backdropGeneration = 0;
    // stripBox: layer 0's box, a wrapped inline box's fragments end to end (else `box`).
    PaintBox box, boxSeen, stripBox, stripBoxSeen;
    float layerBounds[4][4] = {};
    uint32_t boundsRevision = 0;
    uint64_t clipHashSeen = 0;
    uint8_t boundsValid = 0;
    HitClip hitClip;
    std::shared_ptr<const UiVectorData> clipSource;
    uint8_t clipFit = 5;
    uint64_t clipHash = 0;
    uint8_t clipResolved = 0;
    uint8_t hidden = 0;
    uint8_t statusWritten = 0, status = 0;
    int64_t elementRow = -1, canvasRow = -1, boxRow = -1;
};

struct PaintRow {
    uint64_t entity = 0;
    uint64_t row = 0;
};

template <typename T> const T* Cells(const ColumnView& v) { return static_cast<const T*>(v.data); }

bool SameBox(const PaintBox& a, const PaintBox& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool KindPresent(const UiPaintData& d, int k) {
    switch (k) {
        case 0: return !d.layers.empty();
        case 1: return d.HasOuterShadow();
        case 2: return d.HasInsetShadow();
        default: return d.clip.kind != 0;
    }
}

class UiPaintRasterJob : public Jobs::Job {
public:
    explicit UiPaintRasterJob(std::shared_ptr<UiPaintState::RasterSlot> slot) : slot_(std::move(slot)) {}
    void Execute() override {
        UiPaintState::RasterSlot& s = *slot_;
        s.ok = UiRasterizer::RasterPaint(s.request, s.result, s.error) ? 1 : 0;
        if (!s.ok) return;
        const std::array<float, 4> crop = UiRasterizer::CropToVisible(s.request.Grid(), s.result);
        std::copy(crop.begin(), crop.end(), s.crop);
        s.softAlpha = UiRasterizer::HasSoftAlpha(s.result) ? 1 : 0;
    }

private:
    std::shared_ptr<UiPaintState::RasterSlot> slot_;
};

}  // namespace UiPaintStateParts
using namespace UiPaintStateParts;

struct UiPaintState::Impl {
    UiPaintGpuHooks hooks;
    std::unordered_map<PaintTextureKey, std::unique_ptr<CachedPaintTexture>, KeyHash> textureCache;
    std::vector<CachedPaintTexture*> inFlight;
    std::unordered_map<uint64_t, PaintEntry> paintData;
    std::unordered_map<uint64_t, ElementRasterState> rasterStates;
    std::vector<PaintRow> rows;
    std::vector<uint64_t> entities;
    std::vector<PaintRecord> records;
    std::vector<UiTextShadow> textShadows;
    std::vector<CanvasSize> canvasSizes;
    SortedKeyIndex elementIndex;
    bool elementIndexBuilt = false;
    uint64_t elementEpoch = 0;
    uint64_t elementRowCount = ~0ull;
    uint32_t hierarchyGeneration = 0;
    int32_t dataRevision = 0;
    uint32_t dataRevisionSeen = 0;
    uint64_t viewGeneration = 1;
    bool displayLayerWanted = false;
    bool forceRebuild = true;
    uint64_t paintRowCount = 0;
    uint32_t rebuildHierarchyGeneration = 0;
    uint32_t vectorGeneration = 0;
    UiPaintCounters counters;

    // Columns bound for one tick.
    struct Columns {
        uint64_t paintRows = 0;
        ColumnView x[14];
        bool transform = false, origin = false;
        ColumnView id, dw, dh, canvas, corner, parent, tint, flags, sprite, state;
        uint64_t elementRows = 0;
        bool element = false, walk = false;
        ColumnView cid, space, blend, tags, cw, ch;
        uint64_t canvasRows = 0;
        ColumnView bid, units, bd[4], pd[4];
        uint64_t boxRows = 0;
        bool box = false;
    } col;

    static int64_t CachedRow(int64_t& cached, UiTableName table, const ColumnView& ids, uint64_t rows, uint64_t entity) {
        return UiStore::CachedEntityRow(cached, table, Cells<uint64_t>(ids), rows, entity);
    }

    CachedPaintTexture* Find(const PaintTextureKey& k) {
        if (!k.HasSize()) return nullptr;
        auto it = textureCache.find(k);
        return it == textureCache.end() ? nullptr : it->second.get();
    }

    // --- cache entries ---

    void Fail(CachedPaintTexture& e, const std::string& reason) {
        e.state = 2;
        e.error = reason;
        LogLine::BeginWarn() << "[UiPaint] a paint raster draws nothing: " << reason;
    }

    bool PollSlot(CachedPaintTexture& e) {
        if (!e.slot) return false;
        if (e.job && !e.job->IsDone()) return false;
        if (e.job) JobScheduler::Wait(e.job);
        RasterSlot& s = *e.slot;
        if (s.ok) {
            e.state = 1;
            std::copy(s.crop, s.crop + 4, e.rect);
            e.softAlpha = s.softAlpha;
            e.halfFloat = s.result.rgba16f.empty() ? 0 : 1;
            if (hooks.createTexture) {
                Graphics::Texture* texture = nullptr;
                const uint32_t id = hooks.createTexture(s.result, texture);
                if (id != 0) {
                    e.slotId = id;
                    e.texture = texture;
                    ++counters.texturesUploaded;
                } else {
                    Fail(e, "the GPU refused the texture");
                }
            }
        } else {
            Fail(e, s.error);
        }
        e.slot.reset();
        e.job.reset();
        return true;
    }

    void ReleaseTexture(CachedPaintTexture& e) {
        if (e.slotId == 0 && !e.texture) return;
        if (hooks.releaseTexture) hooks.releaseTexture(e.slotId, e.texture);
        e.slotId = 0;
        e.texture = nullptr;
        ++counters.texturesReleased;
    }

    void Release(const PaintTextureKey& k) {
        if (!k.HasSize()) return;
        auto it = textureCache.find(k);
        if (it == textureCache.end()) return;
        CachedPaintTexture& e = *it->second;
        if (e.refs >= 2) {
            --e.refs;
            return;
        }
        ReleaseTexture(e);
        if (e.slot) inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), &e), inFlight.end());
        textureCache.erase(it);
    }

    void Submit(CachedPaintTexture& e, const PaintRasterRequest& request) {
        auto slot = std::make_shared<RasterSlot>();
        slot->request = request;
        e.slot = slot;
        std::copy(request.bounds, request.bounds + 4, e.rect);
        e.rasterWidth = request.box.width;
        e.rasterHeight = request.box.height;
        e.job = JobScheduler::SubmitJobImpl(UiPaintRasterJob(slot), {}, AccessDecl{}, JobLane::Background);
        inFlight.push_back(&e);
        ++counters.rastersSubmitted;
    }

    // --- the tick ---

    void BindColumns() {
        col = Columns{};
        const TableHandle paint = TableHandle::FromName(kPaint);
        if (paint.Found()) {
            static const char* const kX[14] = {"ui_xa",  "ui_xb",  "ui_xc",   "ui_xd",  "ui_xe",   "ui_xf",  "ui_xew",
                                               "ui_xfw", "ui_xeh", "ui_xfh", "ui_xox", "ui_xoxp", "ui_xoy", "ui_xoyp"};
            col.paintRows = paint.RowCount();
            col.transform = col.origin = true;
            for (int i = 0; i < 14; ++i) {
                col.x[i] = paint.GetColumn(kX[i]);
                (i < 10 ? col.transform : col.origin) &= col.x[i].data != nullptr;
            }
        }
        const TableHandle el = TableHandle::FromName(UiTables::kElement.Text());
        if (el.Found()) {
            col.id = el.GetColumn("entity_id");
            col.dw = el.GetColumn("ui_dw");
            col.dh = el.GetColumn("ui_dh");
            col.canvas = el.GetColumn("ui_canvas");
            col.corner = el.GetColumn("ui_corner");
            col.parent = el.GetColumn("ui_parent");
            col.tint = el.GetColumn("tint");
            col.flags = el.GetColumn("ui_flags");
            col.sprite = el.GetColumn("ui_sprite");
            col.state = el.GetColumn("ui_state");
            col.elementRows = el.RowCount();
            col.element = col.id.data && col.dw.data && col.dh.data && col.canvas.data && col.corner.data;
            col.walk = col.id.data && col.parent.data && col.tint.data && col.flags.data && col.sprite.data;
        }
        const TableHandle cv = TableHandle::FromName(UiTables::kCanvas.Text());
        if (cv.Found()) {
            col.cid = cv.GetColumn("entity_id");
            col.space = cv.GetColumn("ui_space");
            col.blend = cv.GetColumn("ui_blend");
            col.tags = cv.GetColumn("tags");
            col.cw = cv.GetColumn("ui_cw");
            col.ch = cv.GetColumn("ui_ch");
            col.canvasRows = cv.RowCount();
        }
        const TableHandle bx = TableHandle::FromName(UiTables::kBox.Text());
        if (bx.Found()) {
            static const char* const kBorders[4] = {"ui_bdl", "ui_bdt", "ui_bdr", "ui_bdb"};
            static const char* const kPads[4] = {"ui_pdl", "ui_pdt", "ui_pdr", "ui_pdb"};
            col.bid = bx.GetColumn("entity_id");
            col.units = bx.GetColumn("ui_bunits");
            col.box = col.bid.data && col.units.data;
            for (int s = 0; s < 4; ++s) {
                col.bd[s] = bx.GetColumn(kBorders[s]);
                col.pd[s] = bx.GetColumn(kPads[s]);
                col.box = col.box && col.bd[s].data && col.pd[s].data;
            }
            col.boxRows = bx.RowCount();
        }
    }

    void Rebuild(uint64_t n, const TableHandle& table) {
        forceRebuild = false;
        paintRowCount = n;
        rebuildHierarchyGeneration = UiHierarchy::Generation();
        ++counters.rebuildsThisTick;
        ++counters.rebuilds;
        rows.clear();
        if (table.Found()) {
            const ColumnView id = table.GetColumn("entity_id");
            if (id.data)
                for (uint64_t r = 0; r < n; ++r) rows.push_back({Cells<uint64_t>(id)[r], r});
        }
        std::sort(rows.begin(), rows.end(), [](const PaintRow& a, const PaintRow& b) {
            return a.entity != b.entity ? a.entity < b.entity : a.row < b.row;
        });
        entities.clear();
        for (const PaintRow& r : rows) entities.push_back(r.entity);
        auto present = [&](uint64_t e) { return std::binary_search(entities.begin(), entities.end(), e); };
        for (auto it = rasterStates.begin(); it != rasterStates.end();) {
            if (present(it->first)) {
                ++it;
                continue;
            }
            for (LayerState& l : it->second.layers) {
                if (!(l.wanted == l.shown)) Release(l.wanted);
                Release(l.shown);
            }
            it = rasterStates.erase(it);
        }
        for (auto it = paintData.begin(); it != paintData.end();) {
            if (present(it->first)) {
                ++it;
                continue;
            }
            it = paintData.erase(it);
            ++dataRevision;
        }
        for (auto& [e, rs] : rasterStates) rs.clipResolved = 0;
        if (table.Found()) {
            DoDB::ConsumeDirty(kPaint, "ui_paint_rev");
            DoDB::ConsumeDirty(kPaint, "ui_paint_has");
        }
    }

    bool DisplayLayerDemand() {
        if (!col.space.data || !col.blend.data) return false;
        for (uint64_t r = 0; r < col.canvasRows; ++r) {
            if (Cells<uint8_t>(col.space)[r] != 0 || Cells<uint8_t>(col.blend)[r] != 1) continue;
            if (col.tags.data && !(Cells<uint64_t>(col.tags)[r] & 1)) continue;
            std::atomic<uint8_t>& byte = UiContinuousRedrawState();
            if (byte.load() == 0 && hooks.requestDisplayLayer && hooks.requestDisplayLayer() &&
                byte.exchange(kContinuousRedrawRequested) != kContinuousRedrawRequested)
                JobScheduler::RequestRedraw(kRedrawContinuous);
            return byte.load() != 0;
        }
        return false;
    }

    int64_t CanvasRowOf(ElementRasterState& rs, int64_t elementRow) {
        if (!col.cid.data || !col.canvas.data || elementRow < 0) return -1;
        return CachedRow(rs.canvasRow, UiTables::kCanvas, col.cid, col.canvasRows, Cells<uint64_t>(col.canvas)[elementRow]);
    }

    bool ScreenCanvas(ElementRasterState& rs, int64_t elementRow) {
        if (!col.space.data) return false;
        const int64_t cr = CanvasRowOf(rs, elementRow);
        return cr >= 0 && Cells<uint8_t>(col.space)[cr] == 0;
    }

    std::optional<uint64_t> ElementRowOf(uint64_t entity) {
        if (!elementIndexBuilt) {
            elementIndex.Assign(Cells<uint64_t>(col.id), col.elementRows);
            elementIndexBuilt = true;
        }
        return elementIndex.Find(entity);
    }

    bool HasOwnBackgrounds(uint64_t entity) {
        auto it = paintData.find(entity);
        return it != paintData.end() && it->second.data && !it->second.data->layers.empty();
    }

    uint32_t Walk(int k, uint64_t entity, const UiPaintData& data, ElementRasterState& rs) {
        if (k == 3 || !col.walk || (k == 2 && !data.layers.empty())) return 0;
        const std::optional<uint64_t> self = ElementRowOf(entity);
        if (!self) return 0;
        int64_t canvasHint = rs.canvasRow;
        if (displayLayerWanted && col.canvas.data && col.space.data && col.cid.data) {
            const int64_t cr = CachedRow(canvasHint, UiTables::kCanvas, col.cid, col.canvasRows,
                                         Cells<uint64_t>(col.canvas)[*self]);
            if (cr >= 0 && Cells<uint8_t>(col.space)[cr] == 0) return 0;
        }
        std::optional<uint64_t> row = self;
        if (k == 1) {
            row = ElementRowOf(Cells<uint64_t>(col.parent)[*self]);
            if (!row) return 0;
        }
        std::vector<uint32_t> translucent;
        for (int step = 0; step < kMaxBackdropSteps; ++step) {
            const uint64_t r = *row;
            const uint64_t current = Cells<uint64_t>(col.id)[r];
            if (current != entity && HasOwnBackgrounds(current)) return 0;
            const uint32_t tint = Cells<uint32_t>(col.tint)[r], sprite = Cells<uint32_t>(col.sprite)[r];
            const uint16_t flags = Cells<uint16_t>(col.flags)[r];
            rs.backdropWalk.push_back({r, tint, sprite, flags});
            if (flags & 2) {
                const uint32_t alpha = tint >> 24;
                if (alpha == 255) return Composite(tint, translucent);
                if (alpha > 0) translucent.push_back(tint);
            } else if (sprite != 0) {
                return 0;
            }
            row = ElementRowOf(Cells<uint64_t>(col.parent)[r]);
            if (!row) return 0;
        }
        return 0;
    }

    // The opaque tint under the translucent ones, composited in linear light.
    static uint32_t Composite(uint32_t opaque, const std::vector<uint32_t>& translucent) {
        float c[3];
        for (int ch = 0; ch < 3; ++ch) c[ch] = UiRasterizer::SrgbToLinear(float((opaque >> (8 * ch)) & 0xFF) / 255.0f);
        for (size_t n = translucent.size(); n-- > 0;) {
            const uint32_t t = translucent[n];
            const float a = float(t >> 24) / 255.0f;
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = (1 - a) * c[ch] + a * UiRasterizer::SrgbToLinear(float((t >> (8 * ch)) & 0xFF) / 255.0f);
        }
        uint32_t out = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
            const float v = std::floor(UiRasterizer::LinearToSrgb(c[ch]) * 255.0f + 0.5f);
            out |= uint32_t(std::clamp(v, 0.0f, 255.0f)) << (8 * ch);
        }
        return out;
    }

    void BackdropWalks(uint64_t entity, const UiPaintData& data, ElementRasterState& rs) {
        if (rs.backdropGeneration == viewGeneration) {
            bool valid = true;
            for (const WalkStep& w : rs.backdropWalk) {
                if (!col.walk || w.row >= col.elementRows || Cells<uint32_t>(col.tint)[w.row] != w.tint ||
                    Cells<uint32_t>(col.sprite)[w.row] != w.sprite || Cells<uint16_t>(col.flags)[w.row] != w.flags) {
                    valid = false;
                    break;
                }
            }
            if (valid) return;
        }
        ++counters.backdropRecomputes;
        rs.backdropGeneration = viewGeneration;
        rs.backdropWalk.clear();
        for (int k = 0; k < 4; ++k) {
            rs.backdrop[k] = 0;
            if (KindPresent(data, k)) rs.backdrop[k] = Walk(k, entity, data, rs);
        }
    }

    uint64_t BoxHash(const PaintBox& b) const {
        uint64_t h = 0;
        for (float f : {b.border_left, b.padding_left, b.border_top, b.padding_top, b.border_right, b.padding_right,
                        b.border_bottom, b.padding_bottom, b.radius})
            h = Combine(h, FloatBits(f));
        return h;
    }

    uint64_t LayerKey(int k, const PaintEntry& entry, const ElementRasterState& rs) const {
        const uint64_t box = BoxHash(k == 0 ? rs.stripBox : rs.box);
        return Combine(Combine(entry.layerHash[k], box), k == 3 ? rs.clipHash : rs.backdrop[k]);
    }

    void Commit(ElementRasterState& rs, int k, bool block) {
        LayerState& l = rs.layers[k];
        if (l.shown == l.wanted) return;
        const CachedPaintTexture* w = Find(l.wanted);
        if (l.wanted.HasSize() && (!w || w->state == 0)) return;
        if (block && w && w->softAlpha) return;
        Release(l.shown);
        l.shown = l.wanted;
        l.waiting = 0;
    }

    uint8_t UpdateLayer(int k, const PaintEntry& entry, ElementRasterState& rs, float scale, bool blockSoft,
                        PaintRecord& record) {
        const bool block = blockSoft && k != 3;
        Commit(rs, k, block);
        LayerState& l = rs.layers[k];
        const bool unresolved = k == 3 && !rs.clipResolved;
        const bool hiddenBare = rs.hidden && !l.wanted.HasSize();
        const float* b = rs.layerBounds[k];
        PaintTextureKey next;
        if (b[2] > 0 && b[3] > 0 && !unresolved && !hiddenBare) {
            next = {LayerKey(k, entry, rs), PixelSize(b[2] * scale, l.wanted.width), PixelSize(b[3] * scale, l.wanted.height),
                    uint8_t(k)};
            if (!next.HasSize()) next = {};
        }
        const bool keepHidden = rs.hidden && l.wanted.HasSize();
        if (!(next == l.wanted)) {
            bool wait = false;
            if (!(l.wanted == l.shown) && !(next == l.shown) && next.HasSize() && next.hash == l.wanted.hash &&
                (l.shown.HasSize() || l.waiting) && l.wanted.HasSize()) {
                const CachedPaintTexture* w = Find(l.wanted);
                wait = w && w->state == 0;
            }
            if (!wait && !keepHidden) {
                if (!(l.wanted == l.shown)) Release(l.wanted);
                l.waiting = l.wanted.HasSize() && !l.shown.HasSize();
                l.wanted = next;
                if (!(next == l.shown) && next.HasSize()) {
                    PaintRasterRequest request;
                    request.kind = uint8_t(k);
                    request.paint = entry.data;
                    request.box = k == 0 ? rs.stripBox : rs.box;
                    request.clip_store = rs.clipSource;
                    request.clip_fit = rs.clipFit;
                    std::copy(b, b + 4, request.bounds);
                    request.width = next.width;
                    request.height = next.height;
                    request.backdrop = rs.backdrop[k];
                    auto& slot = textureCache[next];
                    const bool inserted = !slot;
                    if (inserted) slot = std::make_unique<CachedPaintTexture>();
                    ++slot->refs;
                    if (inserted) Submit(*slot, request);
                }
                Commit(rs, k, block);
            }
        }
        if (const CachedPaintTexture* s = Find(l.shown); s && s->state == 1)
            record.layers[k] = {s->slotId, s->rect[0], s->rect[1], s->rect[2], s->rect[3], s->rasterWidth, s->rasterHeight};
        if (!KindPresent(*entry.data, k)) return 1;
        if (unresolved) return 0;
        if (const CachedPaintTexture* w = Find(l.wanted)) return w->state;
        if (b[2] > 0 && b[3] > 0) return 0;
        return 1;
    }

    void ReadBox(ElementRasterState& rs, uint64_t entity) {
        rs.box.border_left = rs.box.border_top = rs.box.border_right = rs.box.border_bottom = 0;
        rs.box.padding_left = rs.box.padding_top = rs.box.padding_right = rs.box.padding_bottom = 0;
        if (!col.box) return;
        const int64_t r = CachedRow(rs.boxRow, UiTables::kBox, col.bid, col.boxRows, entity);
        if (r < 0) return;
        const uint32_t units = Cells<uint32_t>(col.units)[r];
        float* borders[4] = {&rs.box.border_left, &rs.box.border_top, &rs.box.border_right, &rs.box.border_bottom};
        float* pads[4] = {&rs.box.padding_left, &rs.box.padding_top, &rs.box.padding_right, &rs.box.padding_bottom};
        for (int s = 0; s < 4; ++s) {
            *borders[s] = float(Cells<uint16_t>(col.bd[s])[r]) / 64.0f;
            const int32_t pad = Cells<int32_t>(col.pd[s])[r];
            *pads[s] = (units & (16u << s)) || pad < -2147483646 ? 0.0f : float(pad) / 64.0f;
        }
    }

    void ResolveClip(ElementRasterState& rs, const UiPaintData& data) {
        if (rs.clipResolved) return;
        rs.clipSource.reset();
        rs.clipFit = 5;
        rs.clipHash = 0;
        if (data.clip.kind != 6) {
            rs.clipResolved = 1;
            return;
        }
        const uint64_t named = EntityRegistry::Instance().FindByName(data.clip.ref);
        std::shared_ptr<const UiVectorData> doc;
        std::string source;
        if (named == 0 || !UiVectorState::Instance().GetDocument(named, doc, source) || !doc) return;
        uint8_t fit = 5;
        if (!UiStore::ReadVectorAspect(named, fit)) fit = 5;
        rs.clipSource = std::move(doc);
        rs.clipFit = fit;
        rs.clipHash = Combine(rs.clipSource->ContentHash(), fit);
        rs.clipResolved = 1;
    }

    void LayerBounds(ElementRasterState& rs, const PaintEntry& entry) {
        if (rs.boundsValid && rs.boundsRevision == entry.revision && SameBox(rs.box, rs.boxSeen) &&
            SameBox(rs.stripBox, rs.stripBoxSeen) && rs.clipHash == rs.clipHashSeen)
            return;
        const UiPaintData& d = *entry.data;
        rs.hitClip = HitClip{};
        if (d.clip.kind != 0 &&
            UiRasterizer::BuildHitClip(d.clip, rs.box, rs.clipSource.get(), rs.clipFit, rs.hitClip.sets, rs.hitClip.rules))
            rs.hitClip.prepared = 1;
        std::fill(&rs.layerBounds[0][0], &rs.layerBounds[0][0] + 16, 0.0f);
        if (rs.hitClip.prepared) {
            const std::array<float, 4> c = UiRasterizer::ClipBounds(rs.hitClip.sets);
            std::copy(c.begin(), c.end(), rs.layerBounds[3]);
        }
        for (int k = 0; k < 3; ++k)
            if (KindPresent(d, k)) {
                const std::array<float, 4> b =
                    UiRasterizer::PaintLayerBounds(uint8_t(k), d, k == 0 ? rs.stripBox : rs.box, rs.clipSource.get(),
                                                   rs.clipFit);
                std::copy(b.begin(), b.end(), rs.layerBounds[k]);
            }
        rs.boxSeen = rs.box;
        rs.stripBoxSeen = rs.stripBox;
        rs.boundsRevision = entry.revision;
        rs.clipHashSeen = rs.clipHash;
        rs.boundsValid = 1;
    }

    void ProcessElement(const PaintRow& pr) {
        ElementRasterState& rs = rasterStates[pr.entity];
        PaintRecord record;
        record.entity = pr.entity;
        if (pr.row < col.paintRows && col.transform && col.origin) {
            float* f[14] = {&record.xa,  &record.xb,  &record.xc,  &record.xd,  &record.xe,   &record.xf,  &record.xew,
                            &record.xfw, &record.xeh, &record.xfh, &record.xox, &record.xoxp, &record.xoy, &record.xoyp};
            for (int i = 0; i < 14; ++i) *f[i] = Cells<float>(col.x[i])[pr.row];
        }
        const UiTransform2D transform{record.xa, record.xb, record.xc,  record.xd,  record.xe,
                                      record.xf, record.xew, record.xfw, record.xeh, record.xfh};
        uint8_t status = 1;
        auto entryIt = paintData.find(pr.entity);
        const PaintEntry* entry = entryIt == paintData.end() || !entryIt->second.data ? nullptr : &entryIt->second;
        const int64_t er = entry && col.element ? CachedRow(rs.elementRow, UiTables::kElement, col.id, col.elementRows, pr.entity)
                                                : -1;
        if (entry && er >= 0) {
            const UiPaintData& d = *entry->data;
            rs.hidden = col.state.data && (Cells<uint8_t>(col.state)[er] & 0x80) ? 1 : 0;
            rs.box.width = Cells<float>(col.dw)[er];
            rs.box.height = Cells<float>(col.dh)[er];
            rs.box.radius = float(Cells<uint8_t>(col.corner)[er]);
            ReadBox(rs, pr.entity);
            // A wrapped inline box's backgrounds are rastered over the strip its line
            // fragments make laid end to end, which the draw slices back into them; its
            // shadows and clip keep the element's box.
            rs.stripBox = rs.box;
            if (const UiInlineFragmentRecord* f = UiInlineFragments::Find(pr.entity); f && f->fragments.size() >= 8) {
                UiInlineStrip strip;
                for (size_t i = 0; i + 3 < f->fragments.size(); i += 4) strip.Add(f->fragments[i + 2], f->fragments[i + 3]);
                rs.stripBox.width = strip.width;
                rs.stripBox.height = strip.height;
            }
            ResolveClip(rs, d);
            LayerBounds(rs, *entry);
            BackdropWalks(pr.entity, d, rs);
            float scale = 1;
            if (col.space.data && col.ch.data) {
                const int64_t cr = CanvasRowOf(rs, er);
                if (cr >= 0 && Cells<uint8_t>(col.space)[cr] == 0 && Cells<uint16_t>(col.ch)[cr] != 0) {
                    const float screen = ScreenPixelHeight();
                    scale = screen > 0 ? screen / float(Cells<uint16_t>(col.ch)[cr]) : 1.0f;
                }
            }
            const bool blockSoft = UiContinuousRedrawState().load() != kContinuousRedrawDisplayLayer &&
                                   displayLayerWanted && ScreenCanvas(rs, er);
            for (int k = 0; k < 4; ++k) {
                const uint8_t s = UpdateLayer(k, *entry, rs, scale, blockSoft, record);
                status = (status == 2 || s == 2) ? 2 : (status == 1 && s == 1) ? 1 : 0;
            }
            record.flags = d.Flags(transform);
            std::copy(rs.layerBounds[3], rs.layerBounds[3] + 4, record.clipBounds);
            record.textShadowStart = uint32_t(textShadows.size());
            record.textShadowCount = uint32_t(d.text_shadows.size());
            textShadows.insert(textShadows.end(), d.text_shadows.begin(), d.text_shadows.end());
        } else {
            record.flags = transform == UiTransform2D{} ? 0 : 0x20;
        }
        if (!rs.statusWritten || status != rs.status) {
            rs.statusWritten = 1;
            rs.status = status;
            UiStore::WriteCell(UiTables::kPaint, pr.entity, "ui_paint_st", &status, 1);
        }
        records.push_back(record);
    }

    uint64_t Update() {
        counters.rebuildsThisTick = 0;
        elementIndexBuilt = false;
        size_t kept = 0;
        for (CachedPaintTexture* e : inFlight)
            if (!PollSlot(*e)) inFlight[kept++] = e;
        inFlight.resize(kept);
        const TableHandle table = TableHandle::FromName(kPaint);
        const uint64_t n = table.Found() ? table.RowCount() : 0;
        if (n == 0 && rasterStates.empty() && inFlight.empty() && !forceRebuild) {
            records.clear();
            textShadows.clear();
            canvasSizes.clear();
            return 0;
        }
        if (forceRebuild || n != paintRowCount || UiHierarchy::Generation() != rebuildHierarchyGeneration ||
            (table.Found() && (DoDB::AnyDirty(kPaint, "ui_paint_rev", n) || DoDB::AnyDirty(kPaint, "ui_paint_has", n))))
            Rebuild(n, table);
        const uint32_t vectors = UiVectorState::Instance().ChangeCount();
        if (vectors != vectorGeneration) {
            vectorGeneration = vectors;
            for (auto& [e, rs] : rasterStates) rs.clipResolved = 0;
        }
        records.clear();
        textShadows.clear();
        BindColumns();
        const bool wanted = DisplayLayerDemand();
        const uint64_t epoch = col.id.data ? col.id.epoch : 0;
        if (col.elementRows != elementRowCount || epoch != elementEpoch || UiHierarchy::Generation() != hierarchyGeneration ||
            uint32_t(dataRevision) != dataRevisionSeen || wanted != displayLayerWanted) {
            elementRowCount = col.elementRows;
            elementEpoch = epoch;
            hierarchyGeneration = UiHierarchy::Generation();
            dataRevisionSeen = uint32_t(dataRevision);
            displayLayerWanted = wanted;
            ++viewGeneration;
        }
        canvasSizes.clear();
        if (col.cid.data && col.cw.data && col.ch.data)
            for (uint64_t r = 0; r < col.canvasRows; ++r)
                canvasSizes.push_back({Cells<uint64_t>(col.cid)[r], float(Cells<uint16_t>(col.cw)[r]),
                                       float(Cells<uint16_t>(col.ch)[r])});
        for (const PaintRow& r : rows) ProcessElement(r);
        return records.size();
    }

    void ReleaseAll() {
        for (auto& [k, e] : textureCache) ReleaseTexture(*e);
        textureCache.clear();
        inFlight.clear();
        paintData.clear();
        rasterStates.clear();
        rows.clear();
        entities.clear();
        records.clear();
        textShadows.clear();
        canvasSizes.clear();
        paintRowCount = 0;
        forceRebuild = true;
        elementRowCount = ~0ull;
    }
};

UiPaintState& UiPaintState::Instance() {
    static UiPaintState state;
    return state;
}

UiPaintState::UiPaintState() : impl_(std::make_unique<Impl>()) {}
UiPaintState::~UiPaintState() = default;

void UiPaintState::SetGpuHooks(const UiPaintGpuHooks& hooks) { impl_->hooks = hooks; }
const UiPaintGpuHooks& UiPaintState::GpuHooks() const { return impl_->hooks; }

void UiPaintState::SetData(uint64_t entity, std::shared_ptr<const UiPaintData> data) {
    if (entity == 0) return;
    PaintEntry& e = impl_->paintData[entity];
    if (e.revision != 0 && (!e.data) == (!data) && (!data || e.data->Equals(*data))) return;
    e.data = std::move(data);
    ++e.revision;
    ++impl_->dataRevision;
    std::fill(e.layerHash, e.layerHash + 4, 0);
    if (e.data) {
        e.layerHash[0] = e.data->LayerHash();
        e.layerHash[1] = e.data->ShadowHash(0);
        e.layerHash[2] = e.data->ShadowHash(1);
        e.layerHash[3] = e.data->ClipHash();
    }
    if (auto it = impl_->rasterStates.find(entity); it != impl_->rasterStates.end()) {
        it->second.boundsValid = 0;
        it->second.clipResolved = 0;
    }
    UiStore::WriteCellIfChanged(UiTables::kPaint, entity, "ui_paint_rev", &e.revision, 4);
    impl_->forceRebuild = true;
}

void UiPaintState::Remove(uint64_t entity) {
    if (impl_->paintData.erase(entity) == 0) return;
    impl_->forceRebuild = true;
    ++impl_->dataRevision;
}

void UiPaintState::RemoveMany(const std::vector<uint64_t>& sortedEntities) {
    bool any = false;
    auto& map = impl_->paintData;
    if (map.size() < sortedEntities.size()) {
        for (auto it = map.begin(); it != map.end();) {
            if (std::binary_search(sortedEntities.begin(), sortedEntities.end(), it->first)) {
                it = map.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
    } else {
        for (uint64_t e : sortedEntities) any = map.erase(e) > 0 || any;
    }
    if (!any) return;
    impl_->forceRebuild = true;
    ++impl_->dataRevision;
}

const PaintEntry* UiPaintState::FindEntry(uint64_t entity) const {
    auto it = impl_->paintData.find(entity);
    return it == impl_->paintData.end() ? nullptr : &it->second;
}

bool UiPaintState::GetData(uint64_t entity, std::shared_ptr<const UiPaintData>& out) const {
    const PaintEntry* e = FindEntry(entity);
    if (!e) return false;
    out = e->data;
    return true;
}

uint64_t UiPaintState::Update() { return impl_->Update(); }

PaintDrawView UiPaintState::DrawView() const {
    if (impl_->records.empty()) return {};
    return {impl_->records.data(), impl_->records.size(), impl_->textShadows.data(), impl_->canvasSizes.data(),
            uint32_t(impl_->canvasSizes.size())};
}

uint32_t UiPaintState::PendingCount() const { return uint32_t(impl_->inFlight.size()); }
uint32_t UiPaintState::Revision() const { return uint32_t(impl_->counters.texturesUploaded); }
int32_t UiPaintState::TextureCount() const { return int32_t(impl_->textureCache.size()); }
void UiPaintState::ReleaseAll() { impl_->ReleaseAll(); }
const UiPaintCounters& UiPaintState::Counters() const { return impl_->counters; }

bool UiPaintState::HitTestClip(uint64_t entity, float x, float y) const {
    const PaintEntry* e = FindEntry(entity);
    if (!e || !e->data || e->data->clip.kind == 0) return true;
    auto it = impl_->rasterStates.find(entity);
    if (it == impl_->rasterStates.end() || !it->second.hitClip.prepared) return false;
    return UiRasterizer::ClipContains(it->second.hitClip.sets, it->second.hitClip.rules, x, y);
}

uint32_t UiPaintState::Backdrop(uint64_t entity, uint8_t kind) const {
    auto it = impl_->rasterStates.find(entity);
    return it == impl_->rasterStates.end() || kind > 3 ? 0 : it->second.backdrop[kind];
}

bool UiPaintState::TextureOf(uint64_t entity, uint8_t kind, bool shown, PaintTextureInfo& out) const {
    auto it = impl_->rasterStates.find(entity);
    if (it == impl_->rasterStates.end() || kind > 3) return false;
    const PaintTextureKey& k = shown ? it->second.layers[kind].shown : it->second.layers[kind].wanted;
    const CachedPaintTexture* e = impl_->Find(k);
    if (!e) return false;
    out = {e->state, e->refs, e->slotId, e->softAlpha, e->halfFloat, k, e->error};
    return true;
}

bool UiPaintState::CheckReferences(std::string& why) const {
    std::unordered_map<const CachedPaintTexture*, uint32_t> named;
    for (const auto& [entity, rs] : impl_->rasterStates)
        for (const LayerState& l : rs.layers)
            for (const PaintTextureKey* k : {&l.wanted, &l.shown}) {
                if (k == &l.shown && l.shown == l.wanted) continue;
                if (!k->HasSize()) continue;
                const CachedPaintTexture* e = impl_->Find(*k);
                if (!e) {
                    why = "element " + std::to_string(entity) + " names a texture that is not cached";
                    return false;
                }
                ++named[e];
            }
    for (const auto& [key, e] : impl_->textureCache)
        if (named[e.get()] != e->refs) {
            why = "a texture has " + std::to_string(e->refs) + " references and " + std::to_string(named[e.get()]) +
                  " keys naming it";
            return false;
        }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui
