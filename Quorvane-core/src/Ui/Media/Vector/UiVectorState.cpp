#include "Ui/Media/Vector/UiVectorState.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Log.h"
#include "Host/ScreenPixels.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Media/Vector/RasterSizing.h"
#include "Ui/Media/Vector/VectorData.h"
#include "Ui/Media/Vector/VectorHit.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableHandle;

// UiVectorState::Impl has members of these types, so they take its external linkage; a
// namespace of this file's own keeps their names apart, as an unnamed one did.
namespace UiVectorStateParts {

constexpr const char* kVector = "UiVector";

struct KeyHash {
    size_t operator()(const VectorRasterKey& k) const {
        uint64_t x = (uint64_t(k.width) << 8) ^ k.layout_width;
        x = (x << 12) ^ k.height;
        x = (x << 20) ^ k.aspect;
        x ^= k.layout_height;
        x ^= k.content;
        x *= 0x9e3779b97f4a7c15ull;
        return size_t(x ^ (x >> 32));
    }
};

struct VectorRasterEntry {
    uint8_t status = 0;
    uint32_t refs = 0;
    uint32_t slot = 0;
    void* texture = nullptr;
    std::string message;
    JobHandle job;
    std::shared_ptr<UiVectorState::RasterSlot> raster;
};

struct VectorDocEntry {
    std::shared_ptr<const UiVectorData> document;
    std::string source;
    uint32_t revision = 0;
    uint64_t hash = 0;
    std::vector<VectorHitShape> shapes;
};

struct VectorElementRecord {
    VectorRasterKey current, shown;
    float layout_width = 0, layout_height = 0;
    uint8_t aspect = 5;
    uint8_t state = 0;
    uint16_t width = 0, height = 0;
    uint8_t published = 0;
    int64_t element_row = -1, canvas_row = -1;
};

struct VectorRow {
    uint64_t entity = 0;
    uint8_t aspect = 5;
};

uint8_t Sanitise(uint8_t a) { return (a & 0x0F) < 10 ? uint8_t(a & 0x3F) : uint8_t(5); }

template <typename T> const T* Cells(const ColumnView& v) { return static_cast<const T*>(v.data); }

class UiVectorRasterJob : public Jobs::Job {
public:
    explicit UiVectorRasterJob(std::shared_ptr<UiVectorState::RasterSlot> slot) : slot_(std::move(slot)) {}
    void Execute() override {
        UiVectorState::RasterSlot& s = *slot_;
        s.input.store = s.document.get();
        s.success = UiRasterizer::RasterVector(s.input, s.output, s.message) ? 1 : 0;
    }

private:
    std::shared_ptr<UiVectorState::RasterSlot> slot_;
};

}  // namespace UiVectorStateParts
using namespace UiVectorStateParts;

struct UiVectorState::Impl {
    UiVectorTextureHooks hooks;
    std::unordered_map<VectorRasterKey, std::unique_ptr<VectorRasterEntry>, KeyHash> cache;
    std::vector<VectorRasterEntry*> inFlight;
    std::unordered_map<uint64_t, VectorDocEntry> documents;
    std::unordered_map<uint64_t, VectorElementRecord> elements;
    std::vector<VectorRow> rows;
    std::vector<uint64_t> sorted;
    std::vector<ImageDrawEntry> snaps;
    bool dirty = true;
    uint64_t rememberedRows = 0;
    uint32_t hierarchyGeneration = 0;
    uint32_t revision = 0, changes = 0;
    UiVectorCounters counters;

    struct Columns {
        ColumnView id, dx, dy, dw, dh, canvas, state;
        uint64_t rows = 0;
        bool bound = false;
        ColumnView cid, space, ch;
        uint64_t canvasRows = 0;
    } col;

    static int64_t CachedRow(int64_t& cached, UiTableName table, const ColumnView& ids, uint64_t rows, uint64_t entity) {
        return UiStore::CachedEntityRow(cached, table, Cells<uint64_t>(ids), rows, entity);
    }

    VectorRasterEntry* Find(const VectorRasterKey& k) {
        auto it = cache.find(k);
        return it == cache.end() ? nullptr : it->second.get();
    }

    void Fail(VectorRasterEntry& e, const std::string& message) {
        e.status = 2;
        e.message = message;
        LogLine::BeginWarn() << "[UiVector] a vector draws nothing: " << message;
    }

    bool Poll(VectorRasterEntry& e) {
        if (!e.raster) return false;
        if (e.job && !e.job->IsDone()) return false;
        if (e.job) JobScheduler::Wait(e.job);
        if (e.raster->success) {
            e.status = 1;
            if (hooks.CreateTexture) {
                void* texture = nullptr;
                const uint32_t slot = hooks.CreateTexture(e.raster->output, texture);
                if (slot != 0) {
                    e.slot = slot;
                    e.texture = texture;
                    ++revision;
                } else {
                    Fail(e, "the GPU refused the texture");
                }
            }
        } else {
            Fail(e, e.raster->message);
        }
        e.raster.reset();
        e.job.reset();
        return true;
    }

    void PollSlots() {
        size_t kept = 0;
        for (VectorRasterEntry* e : inFlight)
            if (!Poll(*e)) inFlight[kept++] = e;
        inFlight.resize(kept);
    }

    void ReleaseTexture(VectorRasterEntry& e) {
        if (e.slot == 0 && !e.texture) return;
        if (hooks.ReleaseTexture) hooks.ReleaseTexture(e.slot, e.texture);
        e.slot = 0;
        e.texture = nullptr;
    }

    void ReleaseRasterRef(const VectorRasterKey& k) {
        if (!k.HasSize()) return;
        auto it = cache.find(k);
        if (it == cache.end()) return;
        VectorRasterEntry& e = *it->second;
        if (e.refs >= 2) {
            --e.refs;
            return;
        }
        ReleaseTexture(e);
        if (e.raster) inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), &e), inFlight.end());
        cache.erase(it);
    }

    void SubmitRaster(VectorRasterEntry& e, const VectorRasterKey& k, const std::shared_ptr<const UiVectorData>& doc) {
        auto slot = std::make_shared<RasterSlot>();
        slot->input.aspect = 5;
        slot->document = doc;
        slot->input.pixel_width = k.width;
        slot->input.pixel_height = k.height;
        slot->input.aspect = k.aspect;
        slot->input.layout_width = double(k.layout_width) / 64.0;
        slot->input.layout_height = double(k.layout_height) / 64.0;
        e.raster = slot;
        e.job = JobScheduler::SubmitJobImpl(UiVectorRasterJob(slot), {}, AccessDecl{}, JobLane::Background);
        inFlight.push_back(&e);
        ++counters.rastersSubmitted;
    }

    void ScanRows(uint64_t n, const TableHandle& table) {
        ++counters.scans;
        dirty = false;
        rememberedRows = n;
        hierarchyGeneration = UiHierarchy::Generation();
        rows.clear();
        if (table.Found() && n > 0) {
            const ColumnView id = table.GetColumn("entity_id"), aspect = table.GetColumn("ui_vec_aspect");
            if (id.data)
                for (uint64_t i = 0; i < n; ++i)
                    rows.push_back({Cells<uint64_t>(id)[i], aspect.data ? Sanitise(Cells<uint8_t>(aspect)[i]) : uint8_t(5)});
        }
        sorted.clear();
        for (const VectorRow& r : rows) sorted.push_back(r.entity);
        std::sort(sorted.begin(), sorted.end());
        snaps.clear();
        for (const VectorRow& r : rows)
            if (r.aspect & 0x20) {
                ImageDrawEntry d;
                d.Entity = r.entity;
                snaps.push_back(d);
            }
        std::sort(snaps.begin(), snaps.end(), [](const ImageDrawEntry& a, const ImageDrawEntry& b) { return a.Entity < b.Entity; });
        auto present = [&](uint64_t e) { return std::binary_search(sorted.begin(), sorted.end(), e); };
        for (auto it = elements.begin(); it != elements.end();) {
            if (present(it->first)) {
                ++it;
                continue;
            }
            if (!(it->second.current == it->second.shown)) ReleaseRasterRef(it->second.current);
            ReleaseRasterRef(it->second.shown);
            it = elements.erase(it);
        }
        for (auto it = documents.begin(); it != documents.end();) it = present(it->first) ? std::next(it) : documents.erase(it);
        if (table.Found()) {
            DoDB::ConsumeDirty(kVector, "ui_vec_aspect");
            DoDB::ConsumeDirty(kVector, "ui_vec_rev");
        }
    }

    void BindColumns() {
        col = Columns{};
        const TableHandle el = TableHandle::FromName(UiTables::kElement.Text());
        if (el.Found()) {
            col.id = el.GetColumn("entity_id");
            col.dx = el.GetColumn("ui_dx");
            col.dy = el.GetColumn("ui_dy");
            col.dw = el.GetColumn("ui_dw");
            col.dh = el.GetColumn("ui_dh");
            col.canvas = el.GetColumn("ui_canvas");
            col.state = el.GetColumn("ui_state");
            col.rows = el.RowCount();
            col.bound = col.id.data && col.dx.data && col.dy.data && col.dw.data && col.dh.data && col.canvas.data &&
                        col.state.data;
        }
        const TableHandle cv = TableHandle::FromName(UiTables::kCanvas.Text());
        if (cv.Found()) {
            col.cid = cv.GetColumn("entity_id");
            col.space = cv.GetColumn("ui_space");
            col.ch = cv.GetColumn("ui_ch");
            col.canvasRows = cv.RowCount();
        }
    }

    VectorRasterKey ComputeRasterKey(const VectorRow& row, const VectorDocEntry* doc, VectorElementRecord& rec) {
        if (!doc || !doc->document || doc->document->PathCount() == 0 || !col.bound) return {};
        const int64_t r = CachedRow(rec.element_row, UiTables::kElement, col.id, col.rows, row.entity);
        if (r < 0) return {};
        const float dx = Cells<float>(col.dx)[r], dy = Cells<float>(col.dy)[r];
        const float dw = Cells<float>(col.dw)[r], dh = Cells<float>(col.dh)[r];
        rec.layout_width = dw;
        rec.layout_height = dh;
        rec.aspect = row.aspect;
        float c = 1;
        if (col.cid.data && col.space.data && col.ch.data) {
            const int64_t cr = CachedRow(rec.canvas_row, UiTables::kCanvas, col.cid, col.canvasRows,
                                         Cells<uint64_t>(col.canvas)[r]);
            const float screen = ScreenPixelHeight();
            if (cr >= 0 && Cells<uint8_t>(col.space)[cr] == 0 && Cells<uint16_t>(col.ch)[cr] != 0 && screen > 0)
                c = screen / float(Cells<uint16_t>(col.ch)[cr]);
        }
        VectorRasterKey k;
        k.content = doc->hash;
        k.aspect = row.aspect;
        if (!(row.aspect & 0x20)) {
            k.width = PixelSize(c * dw, rec.current.width);
            k.height = PixelSize(c * dh, rec.current.height);
        } else {
            const SnappedSize s = SnapPixelSize(c * dx, c * dy, c * dw, c * dh);
            k.width = s.width;
            k.height = s.height;
            k.layout_width = s.layout_width;
            k.layout_height = s.layout_height;
        }
        if (!k.HasSize()) return {};
        return k;
    }

    void Promote(VectorElementRecord& rec) {
        if (rec.current == rec.shown) return;
        const VectorRasterEntry* e = Find(rec.current);
        if (!rec.current.HasSize() || (e && e->status != 0)) {
            ReleaseRasterRef(rec.shown);
            rec.shown = rec.current;
        }
    }

    uint32_t UpdateElement(const VectorRow& row) {
        VectorElementRecord& rec = elements[row.entity];
        auto dit = documents.find(row.entity);
        const VectorDocEntry* doc = dit == documents.end() ? nullptr : &dit->second;
        // An element keeps its old raster on screen until the new one is ready or failed.
        Promote(rec);
        const VectorRasterKey key = ComputeRasterKey(row, doc, rec);
        bool hold = false;
        if (col.bound && rec.element_row >= 0 && uint64_t(rec.element_row) < col.rows &&
            Cells<uint64_t>(col.id)[rec.element_row] == row.entity)
            hold = (Cells<uint8_t>(col.state)[rec.element_row] & 0x80) != 0;
        if (!(key == rec.current)) {
            const VectorRasterEntry* ce = Find(rec.current);
            const bool throttle = !(rec.current == rec.shown) && !(key == rec.shown) && key.HasSize() &&
                                  key.content == rec.current.content && key.aspect == rec.current.aspect &&
                                  rec.current.HasSize() && ce && ce->status == 0;
            if (!throttle && !hold) {
                if (!(rec.current == rec.shown)) ReleaseRasterRef(rec.current);
                rec.current = key;
                if (!(key == rec.shown) && key.HasSize()) {
                    auto& slot = cache[key];
                    const bool created = !slot;
                    if (created) slot = std::make_unique<VectorRasterEntry>();
                    ++slot->refs;
                    if (created) SubmitRaster(*slot, key, doc->document);
                }
                Promote(rec);
            }
        }
        const VectorRasterEntry* se = Find(rec.shown);
        const bool ready = rec.shown.HasSize() && se && se->status == 1;
        uint8_t state = 0;
        if (ready) {
            state = 1;
        } else if (const VectorRasterEntry* ce = Find(rec.current)) {
            state = ce->status;
        } else {
            state = doc && doc->document ? 0 : 2;
        }
        const uint16_t rw = ready ? rec.shown.width : 0, rh = ready ? rec.shown.height : 0;
        if (!rec.published || state != rec.state || rw != rec.width || rh != rec.height) {
            UiStore::WriteCell(UiTables::kVector, row.entity, "ui_vec_rw", &rw, 2);
            UiStore::WriteCell(UiTables::kVector, row.entity, "ui_vec_rh", &rh, 2);
            UiStore::WriteCell(UiTables::kVector, row.entity, "ui_vec_st", &state, 1);
            rec.state = state;
            rec.width = rw;
            rec.height = rh;
            rec.published = 1;
        }
        if (!col.bound) return 0;
        const uint32_t sprite = ready ? se->slot : 0;
        uint32_t currentSprite = 0;
        if (UiStore::ReadCell(UiTables::kElement, row.entity, "ui_sprite", &currentSprite, 4) && currentSprite != sprite &&
            UiStore::WriteCellDirty(UiTables::kElement, row.entity, "ui_sprite", &sprite, 4))
            return 1;
        return 0;
    }

    uint32_t Update() {
        PollSlots();
        const TableHandle table = TableHandle::FromName(kVector);
        const uint64_t n = table.Found() ? table.RowCount() : 0;
        if (n == 0 && elements.empty() && inFlight.empty() && !dirty) return 0;
        if (dirty || n != rememberedRows || UiHierarchy::Generation() != hierarchyGeneration ||
            DoDB::AnyDirty(kVector, "ui_vec_aspect", n) || DoDB::AnyDirty(kVector, "ui_vec_rev", n))
            ScanRows(n, table);
        BindColumns();
        uint32_t rewritten = 0;
        for (const VectorRow& r : rows) rewritten += UpdateElement(r);
        return rewritten;
    }

    void ReleaseAll() {
        for (auto& [key, e] : cache) ReleaseTexture(*e);
        cache.clear();
        inFlight.clear();
        documents.clear();
        elements.clear();
        rows.clear();
        sorted.clear();
        snaps.clear();
        ++changes;
        dirty = true;
        rememberedRows = 0;
    }
};

UiVectorState& UiVectorState::Instance() {
    static UiVectorState state;
    return state;
}

UiVectorState::UiVectorState() : impl_(std::make_unique<Impl>()) {}
UiVectorState::~UiVectorState() = default;

void UiVectorState::Configure(const UiVectorTextureHooks& hooks) { impl_->hooks = hooks; }
const UiVectorTextureHooks& UiVectorState::TextureHooks() const { return impl_->hooks; }

void UiVectorState::SetData(uint64_t entity, std::shared_ptr<const UiVectorData> document, const std::string& source) {
    if (entity == 0) return;
    const uint64_t hash = document ? document->ContentHash() : 0;
    VectorDocEntry& d = impl_->documents[entity];
    if (d.revision != 0 && d.hash == hash && d.source == source && (!d.document) == (!document)) return;
    d.document = std::move(document);
    d.source = source;
    d.hash = hash;
    ++d.revision;
    d.shapes.clear();
    if (d.document) BuildVectorHitShapes(*d.document, d.shapes);
    UiStore::WriteCellIfChanged(UiTables::kVector, entity, "ui_vec_rev", &d.revision, 4);
    impl_->dirty = true;
    ++impl_->changes;
}

void UiVectorState::DropDocument(uint64_t entity) {
    if (impl_->documents.erase(entity) == 0) return;
    impl_->dirty = true;
    ++impl_->changes;
}

void UiVectorState::DropDocuments(const std::vector<uint64_t>& entities) {
    bool any = false;
    for (uint64_t e : entities) any = impl_->documents.erase(e) > 0 || any;
    if (!any) return;
    impl_->dirty = true;
    ++impl_->changes;
}

bool UiVectorState::GetDocument(uint64_t entity, std::shared_ptr<const UiVectorData>& document, std::string& source) const {
    auto it = impl_->documents.find(entity);
    if (it == impl_->documents.end()) return false;
    document = it->second.document;
    source = it->second.source;
    return true;
}

uint32_t UiVectorState::ShownTexture(uint64_t entity) const {
    auto it = impl_->elements.find(entity);
    if (it == impl_->elements.end()) return 0;
    const VectorRasterEntry* e = impl_->Find(it->second.shown);
    return e && e->status == 1 ? e->slot : 0;
}

uint32_t UiVectorState::Update() { return impl_->Update(); }

bool UiVectorState::HitTest(uint64_t entity, float u, float v) const {
    if (impl_->documents.empty()) return true;
    auto d = impl_->documents.find(entity);
    if (d == impl_->documents.end()) return true;
    if (!d->second.document) return false;
    auto r = impl_->elements.find(entity);
    if (r == impl_->elements.end() || !(r->second.layout_width > 0) || !(r->second.layout_height > 0)) return false;
    const VectorElementRecord& rec = r->second;
    const ViewTransform t = FitViewBox(d->second.document->viewbox, rec.aspect, rec.layout_width, rec.layout_height);
    const PolyPoint p{(u * rec.layout_width - t.tx) / t.sx, (v * rec.layout_height - t.ty) / t.sy};
    return VectorHitTest(d->second.shapes, p);
}

const ImageDrawEntry* UiVectorState::SnapEntries(uint32_t& count) const {
    count = uint32_t(impl_->snaps.size());
    return impl_->snaps.empty() ? nullptr : impl_->snaps.data();
}

void UiVectorState::AppendDrawList(UiImageDrawList& view) const {
    view.Second = SnapEntries(view.SecondCount);
}

uint32_t UiVectorState::Revision() const { return impl_->revision; }
uint32_t UiVectorState::PendingCount() const { return uint32_t(impl_->inFlight.size()); }
int32_t UiVectorState::TextureCount() const { return int32_t(impl_->cache.size()); }
uint32_t UiVectorState::ChangeCount() const { return impl_->changes; }
void UiVectorState::ReleaseAll() { impl_->ReleaseAll(); }
const UiVectorCounters& UiVectorState::Counters() const { return impl_->counters; }

bool UiVectorState::RasterOf(uint64_t entity, bool shown, VectorRasterInfo& out) const {
    auto it = impl_->elements.find(entity);
    if (it == impl_->elements.end()) return false;
    const VectorRasterKey& k = shown ? it->second.shown : it->second.current;
    const VectorRasterEntry* e = impl_->Find(k);
    if (!e) return false;
    out = {e->status, e->refs, e->slot, k, e->message};
    return true;
}

bool UiVectorState::CheckReferences(std::string& why) const {
    std::unordered_map<const VectorRasterEntry*, uint32_t> named;
    for (const auto& [entity, rec] : impl_->elements) {
        for (const VectorRasterKey* k : {&rec.current, &rec.shown}) {
            if (k == &rec.shown && rec.shown == rec.current) continue;
            if (!k->HasSize()) continue;
            const VectorRasterEntry* e = impl_->Find(*k);
            if (!e) {
                why = "element " + std::to_string(entity) + " names a raster that is not cached";
                return false;
            }
            ++named[e];
        }
    }
    for (const auto& [key, e] : impl_->cache) {
        if (named[e.get()] != e->refs) {
            why = "a raster has " + std::to_string(e->refs) + " references and " + std::to_string(named[e.get()]) +
                  " keys naming it";
            return false;
        }
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui
