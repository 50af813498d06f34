#include "Ui/Media/Images/UiImageState.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Log.h"
#include "Host/ScreenPixels.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Hierarchy/UiDirtyCanvases.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Media/Decode/DecodeStages.h"
#include "Ui/Media/Decode/SourceBytes.h"
#include "Ui/Media/Images/ImageFit.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableHandle;

// UiImageState::Impl has members of these types, so they take its external linkage; a
// namespace of this file's own keeps their names apart, as an unnamed one did.
namespace UiImageStateParts {

constexpr const char* kImage = "UiImage";  // DoDB name of UiTables::kImage

struct ProbeSlot {
    std::string Path;
    SourceBytes Bytes;
    ImageProbeInfo Info;
    std::string Failure;
    bool Ok = false;
};

class UiImageProbeJob : public Jobs::Job {
public:
    explicit UiImageProbeJob(std::shared_ptr<ProbeSlot> slot) : slot_(std::move(slot)) {}
    void Execute() override {
        ProbeSlot& s = *slot_;
        if (!s.Bytes.Open(s.Path, kUiImageSourceBudget, s.Failure)) return;
        std::string error;
        s.Ok = ImageDecoder::Probe(SourceSpan{s.Bytes.data(), s.Bytes.size()}, ImageDecodeRequest{0, 0, false},
                                   DecodeAlignment{16, 16}, s.Info, error);
        if (!s.Ok) s.Failure = "'" + s.Path + "': " + error;
    }

private:
    std::shared_ptr<ProbeSlot> slot_;
};

enum Phase : uint8_t { kIdle = 0, kProbing = 1, kProbed = 2, kDecoding = 3 };
enum TextureState : uint8_t { kNone = 0, kReady = 1, kFailed = 2 };

struct ImageSourceRecord {
    std::string Source;
    uint8_t State = kNone;
    uint32_t Users = 0;
    uint32_t TextureId = 0;
    uint32_t NativeWidth = 0, NativeHeight = 0, DecodedWidth = 0, DecodedHeight = 0;
    void* TextureData = nullptr;
    uint8_t Phase = kIdle;
    uint32_t WaitCount = 0;
    uint64_t WaitTick = 0;
    bool Idle = false, Degraded = false;
    uint32_t UpgradeCount = 0;
    JobHandle ProbeHandle;
    std::shared_ptr<ProbeSlot> Slot;
    std::shared_ptr<UiImageDecodeTask> Task;
    DecodeStageHandles Stages;
    ImageProbeInfo Info;
    PixelMemory Pixels;
    int32_t ScratchSlot = -1;
    uint32_t WantedWidth = 0, WantedHeight = 0;
    bool AllCrop = true, ZeroSizeUser = false, HasUsers = false, VisibleUser = false;
};

struct ImageElementRecord {
    std::string Source;
    ImageSourceRecord* Record = nullptr;
    uint8_t Fit = 0;
    ImageTileSize Tile;
    ImageOffsets Offsets;
    int64_t ElementRow = -1, CanvasRow = -1, BoxRow = -1;
    uint32_t BoxStamp = 0;
};

struct ImageRowRecord {
    uint64_t Entity = 0;
    uint8_t Fit = 0, Repeat = 0;
    ImageOffsets Offsets;
};

struct ImageSizeWatch {
    uint64_t Entity = 0;
    ImageElementRecord* Element = nullptr;
    float Dw = 0, Dh = 0;
};

struct SetSourceEntry {
    std::string Source;
    uint32_t Revision = 0;
    ImageTileSize Tile;
};

template <typename T> const T* Cells(const ColumnView& v) { return static_cast<const T*>(v.data); }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool AnyDirty(const char* column, uint64_t rows) { return DoDB::AnyDirty(kImage, column, rows); }

}  // namespace UiImageStateParts
using namespace UiImageStateParts;

struct UiImageState::Impl {
    UiImageState& self;
    std::unordered_map<std::string, std::unique_ptr<ImageSourceRecord>> sources;
    std::vector<ImageSourceRecord*> active;
    uint64_t idleCount = 0;
    int32_t cullGeneration = 0;
    std::unordered_map<uint64_t, SetSourceEntry> setSources;
    std::unordered_map<uint64_t, ImageElementRecord> elements;
    std::vector<ImageDrawEntry> drawList;
    std::vector<ImageElementRecord*> drawElements;
    int64_t boxRows = -1;
    uint64_t boxEpoch = 0;
    uint32_t boxStamp = 1;
    std::vector<ImageRowRecord> rows;
    std::vector<uint64_t> rowEntities;
    std::vector<ImageSizeWatch> watches;
    float screenHeight = 0;
    bool dirty = true;
    uint64_t rememberedRows = 0;
    int32_t hierarchyGeneration = 0;
    uint64_t tick = 0;

    // Columns bound for one tick.
    struct ElementColumns {
        TableHandle table;
        ColumnView id, dx, dy, dw, dh, canvas, state;
        uint64_t rows = 0;
        bool bound = false;  // entity_id, ui_dx, ui_dy, ui_dw, ui_dh, ui_canvas
    } el;
    struct CanvasColumns {
        TableHandle table;
        ColumnView id, space, ch;
        uint64_t rows = 0;
    } cv;
    struct BoxColumns {
        TableHandle table;
        ColumnView id, units, bd[4], pd[4];
        uint64_t rows = 0;
        bool bound = false;
    } bx;

    explicit Impl(UiImageState& s) : self(s) {}

    // --- rows ---

    static bool RowNames(const ColumnView& ids, uint64_t rows, int64_t row, uint64_t entity) {
        return row >= 0 && uint64_t(row) < rows && ids.data && Cells<uint64_t>(ids)[row] == entity;
    }

    static int64_t CachedRow(int64_t& cached, UiTableName table, const ColumnView& ids, uint64_t rows, uint64_t entity) {
        return UiStore::CachedEntityRow(cached, table, Cells<uint64_t>(ids), rows, entity);
    }

    void GatherElementRects() {
        el = ElementColumns{};
        el.table = TableHandle::FromName(UiTables::kElement.Text());
        if (el.table.Found()) {
            el.id = el.table.GetColumn("entity_id");
            el.dx = el.table.GetColumn("ui_dx");
            el.dy = el.table.GetColumn("ui_dy");
            el.dw = el.table.GetColumn("ui_dw");
            el.dh = el.table.GetColumn("ui_dh");
            el.canvas = el.table.GetColumn("ui_canvas");
            el.state = el.table.GetColumn("ui_state");
            el.rows = el.table.RowCount();
            el.bound = el.id.data && el.dx.data && el.dy.data && el.dw.data && el.dh.data && el.canvas.data;
        }
        cv = CanvasColumns{};
        cv.table = TableHandle::FromName(UiTables::kCanvas.Text());
        if (cv.table.Found()) {
            cv.id = cv.table.GetColumn("entity_id");
            cv.space = cv.table.GetColumn("ui_space");
            cv.ch = cv.table.GetColumn("ui_ch");
            cv.rows = cv.table.RowCount();
        }
    }

    void BindBoxColumns() {
        bx = BoxColumns{};
        bx.table = TableHandle::FromName(UiTables::kBox.Text());
        if (!bx.table.Found()) return;
        static const char* const kBorders[4] = {"ui_bdl", "ui_bdt", "ui_bdr", "ui_bdb"};
        static const char* const kPads[4] = {"ui_pdl", "ui_pdt", "ui_pdr", "ui_pdb"};
        bx.id = bx.table.GetColumn("entity_id");
        bx.units = bx.table.GetColumn("ui_bunits");
        bx.bound = bx.id.data && bx.units.data;
        for (int s = 0; s < 4; ++s) {
            bx.bd[s] = bx.table.GetColumn(kBorders[s]);
            bx.pd[s] = bx.table.GetColumn(kPads[s]);
            bx.bound = bx.bound && bx.bd[s].data && bx.pd[s].data;
        }
        bx.rows = bx.table.RowCount();
    }

    void NoteBoxTable() {
        if (!bx.table.Found()) return;
        const ColumnView any = bx.table.GetColumn("entity_id");
        const int64_t rowsNow = int64_t(bx.rows);
        if (rowsNow != boxRows || any.epoch != boxEpoch) {
            boxRows = rowsNow;
            boxEpoch = any.epoch;
            ++boxStamp;
        }
    }

    void ContentInsets(ImageElementRecord& e, uint64_t entity, float out[4]) {
        out[0] = out[1] = out[2] = out[3] = 0;
        if (!bx.bound) return;
        if (e.BoxStamp != boxStamp) {
            e.BoxStamp = boxStamp;
            e.BoxRow = -1;
        }
        const int64_t row = CachedRow(e.BoxRow, UiTables::kBox, bx.id, bx.rows, entity);
        if (row < 0) return;
        const uint32_t units = Cells<uint32_t>(bx.units)[row];
        for (int s = 0; s < 4; ++s) {
            const float border = float(Cells<uint16_t>(bx.bd[s])[row]) / 64.0f;
            const int32_t pad = Cells<int32_t>(bx.pd[s])[row];
            float padding = 0;
            const bool keyword = uint32_t(pad) == 0x80000000u || uint32_t(pad) == 0x80000001u;
            if (!(units & (1u << (4 + s))) && !keyword) padding = std::max(0.0f, float(pad) / 64.0f);
            out[s] = border + padding;
        }
    }

    ImageDecodeRequest PlaceElement(ImageElementRecord& e, uint64_t entity, uint32_t nativeW, uint32_t nativeH) {
        if (!el.bound) return {};
        const int64_t row = CachedRow(e.ElementRow, UiTables::kElement, el.id, el.rows, entity);
        if (row < 0) return {};
        ++self.counters_.ElementsPlaced;
        float scale = 1.0f;
        const float screen = ScreenPixelHeight();
        if (cv.space.data && cv.ch.data && cv.id.data && screen > 0) {
            const uint64_t canvas = Cells<uint64_t>(el.canvas)[row];
            const int64_t crow = CachedRow(e.CanvasRow, UiTables::kCanvas, cv.id, cv.rows, canvas);
            if (crow >= 0 && Cells<uint8_t>(cv.space)[crow] == 0 && Cells<uint16_t>(cv.ch)[crow] != 0)
                scale = screen / float(Cells<uint16_t>(cv.ch)[crow]);
        }
        float in[4];
        ContentInsets(e, entity, in);
        const float dw = Cells<float>(el.dw)[row], dh = Cells<float>(el.dh)[row];
        ContentRect box{Cells<float>(el.dx)[row] + in[0], Cells<float>(el.dy)[row] + in[1],
                        std::max(0.0f, dw - (in[0] + in[2])), std::max(0.0f, dh - (in[1] + in[3]))};
        return DecodeTargetSize(e.Fit, e.Offsets, box, scale, nativeW, nativeH);
    }

    bool ElementCulled(ImageElementRecord& e, uint64_t entity) {
        if (!el.state.data) return false;
        const int64_t row = CachedRow(e.ElementRow, UiTables::kElement, el.id, el.rows, entity);
        if (row < 0) return false;
        return (Cells<uint8_t>(el.state)[row] & 0x80) != 0;
    }

    // --- source records ---

    void SubmitProbe(ImageSourceRecord& r) {
        r.Slot = std::make_shared<ProbeSlot>();
        r.Slot->Path = r.Source;
        r.Phase = kProbing;
        r.WaitCount = 0;
        r.ProbeHandle = JobScheduler::SubmitJobImpl(UiImageProbeJob(r.Slot), {}, AccessDecl{}, JobLane::Background);
        active.push_back(&r);
        ++self.probesSubmitted_;
    }

    void ReleasePixelMemory(ImageSourceRecord& r) {
        if (!r.Pixels.Pointer || r.Pixels.Tag == 0) {
            r.Pixels = PixelMemory{};
            return;
        }
        if (self.hooks_.AcquireStaging) {
            if (self.hooks_.SubmitUpload) self.hooks_.SubmitUpload(r.Pixels);
        } else {
            self.arena_.Free(r.Pixels);
        }
        r.Pixels = PixelMemory{};
    }

    void ResetDecode(ImageSourceRecord& r) {
        if (r.Phase == kDecoding) r.Stages.WaitAll();
        r.Stages.Clear();
        r.Task.reset();
        ReleasePixelMemory(r);
        self.scratch_.Release(r.ScratchSlot);
        r.ScratchSlot = -1;
        r.Slot.reset();
        r.ProbeHandle.reset();
        r.Phase = kIdle;
    }

    void ReleaseTexture(ImageSourceRecord& r) {
        if (r.TextureId == 0 && !r.TextureData) return;
        if (self.hooks_.ReleaseTexture) self.hooks_.ReleaseTexture(r.TextureId, r.TextureData);
        r.TextureId = 0;
        r.TextureData = nullptr;
    }

    void ReportOutcome(ImageSourceRecord& r, const std::string& reason) {
        ResetDecode(r);
        if (r.State == kReady) {
            r.Degraded = true;
            LogLine::BeginWarn() << "[UiImage] '" << r.Source << "' keeps its smaller texture: " << reason;
        } else {
            r.State = kFailed;
            LogLine::BeginWarn() << "[UiImage] '" << r.Source << "' draws nothing: " << reason;
        }
    }

    void MarkReady(ImageSourceRecord& r, uint32_t id, void* data) {
        if (r.State == kReady) ReleaseTexture(r);
        r.State = kReady;
        r.NativeWidth = r.Info.Width;
        r.NativeHeight = r.Info.Height;
        r.DecodedWidth = r.Info.TargetWidth;
        r.DecodedHeight = r.Info.TargetHeight;
        r.TextureId = id;
        r.TextureData = data;
    }

    void ReleaseSource(const std::string& source) {
        auto it = sources.find(source);
        if (it == sources.end()) return;
        ImageSourceRecord& r = *it->second;
        if (r.Users > 1) {
            --r.Users;
            return;
        }
        const bool wasActive = r.Phase != kIdle || std::find(active.begin(), active.end(), &r) != active.end();
        ResetDecode(r);
        ReleaseTexture(r);
        if (wasActive) active.erase(std::remove(active.begin(), active.end(), &r), active.end());
        sources.erase(it);
    }

    ImageSourceRecord* Acquire(const std::string& source) {
        auto& slot = sources[source];
        if (!slot) {
            slot = std::make_unique<ImageSourceRecord>();
            slot->Source = source;
            slot->Users = 1;
            SubmitProbe(*slot);
        } else {
            ++slot->Users;
        }
        return slot.get();
    }

    // True when it reported a failure.
    bool StartDecode(ImageSourceRecord& r, const ImageDecodeRequest& target) {
        const SourceSpan span{r.Slot->Bytes.data(), r.Slot->Bytes.size()};
        std::string error;
        const DecodeAlignment alignment{self.hooks_.RowPitchAlignment, self.hooks_.PlaneOffsetAlignment};
        if (!ImageDecoder::Probe(span, target, alignment, r.Info, error)) {
            ReportOutcome(r, "'" + r.Source + "': " + error);
            return true;
        }
        if (self.hooks_.AcquireStaging) {
            if (!self.hooks_.AcquireStaging(r.Info.OutputBytes, r.Pixels)) {
                r.Pixels = PixelMemory{};
                return false;
            }
        } else {
            // Larger than the whole arena: no later pump can place it.
            if (r.Info.OutputBytes > DecodeArena::kBlockBytes) {
                ReportOutcome(r, "'" + r.Source + "': the decoded image takes " + std::to_string(r.Info.OutputBytes) +
                                     " bytes, over the " + std::to_string(DecodeArena::kBlockBytes) +
                                     "-byte decode arena");
                return true;
            }
            if (!self.arena_.Allocate(r.Info.OutputBytes, r.Pixels)) {
                r.Pixels = PixelMemory{};
                return false;
            }
        }
        ScratchSpan scratch;
        if (!self.scratch_.Acquire(r.Info.ScratchBytes, r.ScratchSlot, scratch)) {
            ReleasePixelMemory(r);
            r.ScratchSlot = -1;
            return false;
        }
        if (r.Info.ScratchBytes > self.scratch_.PeakRequest) self.scratch_.PeakRequest = r.Info.ScratchBytes;
        r.Task = std::make_shared<UiImageDecodeTask>();
        if (!ImageDecoder::Plan(span, r.Info, r.Pixels.Pointer, scratch.Data, scratch.Size, r.Task->Plan, error)) {
            ReportOutcome(r, "'" + r.Source + "': " + error);
            return true;
        }
        r.Phase = kDecoding;
        UiImageDecodeTask::SubmitStages(r.Task, r.Stages);
        return false;
    }

    bool CreateTexture(ImageSourceRecord& r) {
        if (!r.Stages.AllDone()) return false;
        r.Stages.WaitAll();
        if (r.Task && r.Task->Failed.load(std::memory_order_acquire)) {
            ReportOutcome(r, "'" + r.Source + "': " + r.Task->Error);
            return true;
        }
        if (self.hooks_.CreateTexture) {
            void* data = nullptr;
            const UiImageGpuRequest request{&r.Info, &r.Pixels};
            const uint32_t id = self.hooks_.CreateTexture(request, data);
            if (id == 0) {
                ReportOutcome(r, "the GPU refused the texture");
                return true;
            }
            MarkReady(r, id, data);
            ++self.texturesCreated_;
        } else {
            MarkReady(r, 0, nullptr);
        }
        ResetDecode(r);
        return true;
    }

    bool PumpSlots() {
        ++self.counters_.Pumps;
        bool changed = false;
        bool anyProbed = false;
        for (ImageSourceRecord* r : active) {
            if (r->Phase == kProbing && (!r->ProbeHandle || r->ProbeHandle->IsDone())) {
                JobScheduler::Wait(r->ProbeHandle);
                r->ProbeHandle.reset();
                if (r->Slot && r->Slot->Ok) {
                    r->Phase = kProbed;
                } else {
                    ReportOutcome(*r, r->Slot ? r->Slot->Failure : std::string("the probe went away"));
                    changed = true;
                }
            }
            anyProbed = anyProbed || r->Phase == kProbed;
        }
        if (anyProbed) {
            for (ImageSourceRecord* r : active) {
                if (r->Phase != kProbed) continue;
                r->WantedWidth = r->WantedHeight = 0;
                r->ZeroSizeUser = r->HasUsers = r->VisibleUser = false;
                r->AllCrop = true;
            }
            for (auto& [entity, e] : elements) {
                ImageSourceRecord* r = e.Record;
                if (!r || r->Phase != kProbed) continue;
                const ImageDecodeRequest t = PlaceElement(e, entity, r->Slot->Info.Width, r->Slot->Info.Height);
                r->HasUsers = true;
                if (t.Width == 0 || t.Height == 0) {
                    r->ZeroSizeUser = true;
                    r->VisibleUser = true;
                    continue;
                }
                r->VisibleUser = r->VisibleUser || !el.state.data || !ElementCulled(e, entity);
                r->WantedWidth = std::max(r->WantedWidth, t.Width);
                r->WantedHeight = std::max(r->WantedHeight, t.Height);
                r->AllCrop = r->AllCrop && t.Cropped;
            }
        }
        for (ImageSourceRecord* rp : active) {
            ImageSourceRecord& r = *rp;
            if (r.Phase == kProbed && r.HasUsers && !r.VisibleUser) {
                r.Idle = true;
            } else if (r.Phase == kProbed) {
                r.Idle = false;
                if ((r.WantedWidth == 0 || r.ZeroSizeUser) && r.WaitCount < 2) {
                    if (tick != r.WaitTick) {
                        ++r.WaitCount;
                        r.WaitTick = tick;
                    }
                } else {
                    ImageDecodeRequest target{r.WantedWidth, r.WantedHeight, r.AllCrop};
                    if (r.ZeroSizeUser) target = {};
                    if (r.UpgradeCount > 2 && target.Width != 0 && target.Height != 0) {
                        const uint32_t nw = r.Slot->Info.Width, nh = r.Slot->Info.Height;
                        const uint32_t s = ImageDecoder::HalvingLevels(nw, nh, target.Width, target.Height);
                        target = {ImageDecoder::ReducedSide(nw, s), ImageDecoder::ReducedSide(nh, s), false};
                    }
                    if (StartDecode(r, target)) changed = true;
                }
            }
            if (r.Phase == kDecoding && CreateTexture(r)) changed = true;
        }
        active.erase(std::remove_if(active.begin(), active.end(), [](ImageSourceRecord* r) { return r->Phase == kIdle; }),
                     active.end());
        idleCount = 0;
        for (ImageSourceRecord* r : active) idleCount += r->Phase == kProbed && r->Idle ? 1 : 0;
        cullGeneration = int32_t(UiCullGeneration::Get());
        return changed;
    }

    void WatchSizes() {
        watches.clear();
        screenHeight = ScreenPixelHeight();
        for (auto& [entity, e] : elements) {
            ImageSourceRecord* r = e.Record;
            if (!r || r->Phase != kIdle || r->State != kReady || r->Degraded) continue;
            if (r->DecodedWidth >= r->NativeWidth && r->DecodedHeight >= r->NativeHeight) continue;
            const ImageDecodeRequest t = PlaceElement(e, entity, r->NativeWidth, r->NativeHeight);
            if (t.Width > r->DecodedWidth + 1 || t.Height > r->DecodedHeight + 1) {
                ++r->UpgradeCount;
                SubmitProbe(*r);
                continue;
            }
            if (el.bound && RowNames(el.id, el.rows, e.ElementRow, entity))
                watches.push_back({entity, &e, Cells<float>(el.dw)[e.ElementRow], Cells<float>(el.dh)[e.ElementRow]});
        }
    }

    void ReadRows(const TableHandle& table) {
        rows.clear();
        if (!table.Found()) return;
        const ColumnView id = table.GetColumn("entity_id"), fit = table.GetColumn("ui_img_fit");
        if (!id.data || !fit.data) return;
        const ColumnView ox = table.GetColumn("ui_img_ox"), oxp = table.GetColumn("ui_img_oxp");
        const ColumnView oy = table.GetColumn("ui_img_oy"), oyp = table.GetColumn("ui_img_oyp");
        const uint64_t n = table.RowCount();
        rows.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            ImageRowRecord r;
            r.Entity = Cells<uint64_t>(id)[i];
            const uint8_t f = Cells<uint8_t>(fit)[i];
            r.Fit = ImageFitOf(f);
            r.Repeat = ImageRepeatOf(f);
            r.Offsets.Ox = ox.data ? Cells<float>(ox)[i] : 0.0f;
            r.Offsets.Oxp = oxp.data ? Cells<float>(oxp)[i] : 50.0f;
            r.Offsets.Oy = oy.data ? Cells<float>(oy)[i] : 0.0f;
            r.Offsets.Oyp = oyp.data ? Cells<float>(oyp)[i] : 50.0f;
            rows.push_back(r);
        }
        self.counters_.RowsWalked += n;
    }

    void ScanRows(const TableHandle& table, uint64_t rowCount) {
        ++self.counters_.FullPasses;
        dirty = false;
        rememberedRows = rowCount;
        hierarchyGeneration = int32_t(UiHierarchy::Generation());
        ReadRows(table);
        for (const ImageRowRecord& row : rows) {
            auto s = setSources.find(row.Entity);
            const std::string& source = s == setSources.end() ? std::string() : s->second.Source;
            ImageElementRecord& e = elements[row.Entity];
            e.Fit = row.Fit;
            e.Tile = s == setSources.end() ? ImageTileSize{} : s->second.Tile;
            e.Offsets = row.Offsets;
            if (e.Source == source) {
                if (e.Record || source.empty()) continue;
                e.Record = Acquire(source);
                continue;
            }
            ImageSourceRecord* next = source.empty() ? nullptr : Acquire(source);
            const std::string old = e.Source;
            if (!old.empty() && e.Record) ReleaseSource(old);
            e.Source = source;
            e.Record = next;
        }
        rowEntities.clear();
        for (const ImageRowRecord& row : rows) rowEntities.push_back(row.Entity);
        std::sort(rowEntities.begin(), rowEntities.end());
        auto listed = [&](uint64_t entity) { return std::binary_search(rowEntities.begin(), rowEntities.end(), entity); };
        for (auto it = elements.begin(); it != elements.end();) {
            if (listed(it->first)) {
                ++it;
                continue;
            }
            const std::string old = it->second.Source;
            const bool had = it->second.Record != nullptr;
            it = elements.erase(it);
            if (had && !old.empty()) ReleaseSource(old);
        }
        for (auto it = setSources.begin(); it != setSources.end();)
            it = listed(it->first) ? std::next(it) : setSources.erase(it);
    }

    void PublishElement(const ImageRowRecord& row) {
        auto it = elements.find(row.Entity);
        ImageElementRecord* e = it == elements.end() ? nullptr : &it->second;
        ImageSourceRecord* r = e ? e->Record : nullptr;
        uint8_t status = uint8_t(UiImageStatus::Failed);
        uint32_t w = 0, h = 0;
        if (r && r->State == kReady) {
            status = uint8_t(UiImageStatus::Ready);
            w = r->NativeWidth;
            h = r->NativeHeight;
        } else if (r) {
            status = r->State;
        }
        const uint16_t w16 = uint16_t(std::min<uint32_t>(w, 65535)), h16 = uint16_t(std::min<uint32_t>(h, 65535));
        UiStore::WriteCell(UiTables::kImage, row.Entity, "ui_img_w", &w16, 2);
        UiStore::WriteCell(UiTables::kImage, row.Entity, "ui_img_h", &h16, 2);
        UiStore::WriteCell(UiTables::kImage, row.Entity, "ui_img_st", &status, 1);
        uint32_t sprite = 0;
        if (status == uint8_t(UiImageStatus::Ready)) {
            ImageDrawEntry d;
            d.Entity = row.Entity;
            d.Fit = row.Fit;
            d.Repeat = row.Repeat;
            d.TileSize = e->Tile;
            d.NativeWidth = w16;
            d.NativeHeight = h16;
            d.Ox = row.Offsets.Ox;
            d.Oxp = row.Offsets.Oxp;
            d.Oy = row.Offsets.Oy;
            d.Oyp = row.Offsets.Oyp;
            drawList.push_back(d);
            sprite = r->TextureId;
        }
        uint32_t current = 0;
        if (UiStore::ReadCell(UiTables::kElement, row.Entity, "ui_sprite", &current, 4) && current != sprite)
            UiStore::WriteCellDirty(UiTables::kElement, row.Entity, "ui_sprite", &sprite, 4);
    }

    void RebuildDrawList(const TableHandle& table) {
        drawList.clear();
        for (const ImageRowRecord& row : rows) PublishElement(row);
        std::sort(drawList.begin(), drawList.end(),
                  [](const ImageDrawEntry& a, const ImageDrawEntry& b) { return int64_t(a.Entity) < int64_t(b.Entity); });
        drawElements.clear();
        for (const ImageDrawEntry& d : drawList) drawElements.push_back(&elements[d.Entity]);
        if (!table.Found()) return;
        for (const char* column : {"ui_img_fit", "ui_img_rev"}) {
            if (!DoDB::DirtyBits(kImage, column)) continue;
            const DoDB::DirtyScan scan = DoDB::ScanDirty(kImage, column);
            DoDB::ClearDirty(kImage, column, scan);
        }
    }

    // Step 5 of the tick: whether a watched element changed size.
    bool WatchedSizeChanged() {
        const TableHandle t = TableHandle::FromName(UiTables::kElement.Text());
        if (!t.Found()) return false;
        const ColumnView id = t.GetColumn("entity_id"), dw = t.GetColumn("ui_dw"), dh = t.GetColumn("ui_dh");
        if (!id.data || !dw.data || !dh.data) return false;
        const uint64_t n = t.RowCount();
        for (ImageSizeWatch& w : watches) {
            int64_t& cached = w.Element->ElementRow;
            const int64_t row = CachedRow(cached, UiTables::kElement, id, n, w.Entity);
            if (row < 0) return true;
            if (!SameBits(Cells<float>(dw)[row], w.Dw) || !SameBits(Cells<float>(dh)[row], w.Dh)) return true;
        }
        return false;
    }

    void Update() {
        ++tick;
        const TableHandle table = TableHandle::FromName(kImage);
        const uint64_t rowCount = table.Found() ? table.RowCount() : 0;
        if (rowCount == 0 && elements.empty() && active.empty() && !dirty) return;
        const bool full = dirty || rowCount != rememberedRows ||
                          int32_t(UiHierarchy::Generation()) != hierarchyGeneration ||
                          (table.Found() && (AnyDirty("ui_img_fit", rowCount) || AnyDirty("ui_img_rev", rowCount)));
        if (!full) {
            const bool activeWork = !active.empty() && (active.size() != idleCount ||
                                                        int32_t(UiCullGeneration::Get()) != cullGeneration);
            if (!activeWork) {
                if (watches.empty()) return;
                if (UiDirtyCanvases::Count() == 0 && ScreenPixelHeight() == screenHeight && !WatchedSizeChanged())
                    return;
            }
        }
        GatherElementRects();
        BindBoxColumns();
        NoteBoxTable();
        if (!full && !PumpSlots()) {
            WatchSizes();
            return;
        }
        ScanRows(table, rowCount);
        PumpSlots();
        WatchSizes();
        RebuildDrawList(table);
    }

    void ReleaseAll() {
        for (auto& [source, r] : sources) {
            ResetDecode(*r);
            ReleaseTexture(*r);
        }
        sources.clear();
        active.clear();
        idleCount = 0;
        setSources.clear();
        watches.clear();
        elements.clear();
        drawList.clear();
        drawElements.clear();
        self.scratch_.ReleaseAll();
        self.arena_.ResetRing();
        self.scratch_.PeakRequest = 0;
        rememberedRows = 0;
        dirty = true;
    }
};

UiImageState& UiImageState::Instance() {
    static UiImageState* state = new UiImageState();  // lives until exit, never destroyed
    return *state;
}

UiImageState::UiImageState() : impl_(std::make_unique<Impl>(*this)) {}
UiImageState::~UiImageState() = default;

void UiImageState::Configure(const UiImageGpuHooks& hooks) { hooks_ = hooks; }

void UiImageState::Update() { impl_->Update(); }

void UiImageState::SetSource(uint64_t entity, const std::string& source) {
    if (entity == 0) return;
    SetSourceEntry& s = impl_->setSources[entity];
    if (s.Revision != 0 && s.Source == source) return;
    s.Source = source;
    ++s.Revision;
    UiStore::WriteCellIfChanged(UiTables::kImage, entity, "ui_img_rev", &s.Revision, 4);
    impl_->dirty = true;
}

void UiImageState::SetTileSize(uint64_t entity, const ImageTileSize& size) {
    if (entity == 0) return;
    SetSourceEntry& s = impl_->setSources[entity];
    if (s.Tile == size) return;
    s.Tile = size;
    impl_->dirty = true;
}

bool UiImageState::GetSource(uint64_t entity, std::string& out) const {
    auto it = impl_->setSources.find(entity);
    if (it == impl_->setSources.end()) return false;
    out = it->second.Source;
    return true;
}

void UiImageState::ForgetElement(uint64_t entity) {
    if (impl_->setSources.erase(entity)) impl_->dirty = true;
}

void UiImageState::ForgetElements(const std::vector<uint64_t>& sorted) {
    auto& map = impl_->setSources;
    bool any = false;
    if (sorted.size() > map.size()) {
        for (auto it = map.begin(); it != map.end();) {
            if (std::binary_search(sorted.begin(), sorted.end(), it->first)) {
                it = map.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
    } else {
        for (uint64_t e : sorted) any = map.erase(e) != 0 || any;
    }
    if (any) impl_->dirty = true;
}

uint32_t UiImageState::SpriteForSource(const std::string& source) const {
    auto it = impl_->sources.find(source);
    return it != impl_->sources.end() && it->second->State == kReady ? it->second->TextureId : 0;
}

UiImageDrawList UiImageState::DrawList() {
    Impl& m = *impl_;
    if (!m.drawList.empty()) {
        m.BindBoxColumns();
        m.NoteBoxTable();
        for (size_t i = 0; i < m.drawList.size(); ++i) {
            float in[4];
            m.ContentInsets(*m.drawElements[i], m.drawList[i].Entity, in);
            ImageDrawEntry& d = m.drawList[i];
            d.InsetLeft = in[0];
            d.InsetTop = in[1];
            d.InsetRight = in[2];
            d.InsetBottom = in[3];
        }
    }
    return {m.drawList.data(), uint32_t(m.drawList.size())};
}

uint32_t UiImageState::PendingCount() const {
    uint32_t n = 0;
    for (const ImageSourceRecord* r : impl_->active) n += r->Phase == kProbed && r->Idle ? 0 : 1;
    return n;
}

void UiImageState::ReleaseAll() { impl_->ReleaseAll(); }

uint64_t UiImageState::TrimMemory() { return scratch_.Trim() + arena_.Trim(); }

int32_t UiImageState::SourceCount() const { return int32_t(impl_->sources.size()); }

}  // namespace Oskeldar::Quorvane::Ui
