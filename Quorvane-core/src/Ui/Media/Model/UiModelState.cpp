/*
 * Keeps the models that UI elements display: each distinct source text gets one shared record,
 * loaded in the background, and shown elements get a pose, a camera and a target to draw into.
 * SetSource stores a text and marks the state dirty; the next Update rescans the rows, measures
 * the elements, moves loads along, advances clips and rebuilds the draw list. The caller then
 * takes DrawList, draws, and calls EndFrame so that the same pictures are not listed again.
 * Elements point straight at source records, so a record may go only when its user count runs out
 * or the elements go with it.
 */
#include "Ui/Media/Model/UiModelState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>

#include "Ecs/DoDB/DirtyColumns.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Host/Log.h"
#include "Host/ScreenPixels.h"
#include "Jobs/JobScheduler.h"
#include "Ui/Hierarchy/UiHierarchy.h"
#include "Ui/Input/UiInputRows.h"
#include "Ui/Media/Decode/SourceBytes.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane::Ui {

using Ecs::DoDB::ColumnView;
using Ecs::DoDB::TableHandle;

// UiModelState::Impl has members of these types, so they take its external linkage; a
// namespace of this file's own keeps their names apart, as an unnamed one did.
namespace UiModelStateParts {

constexpr const char* kModel = "UiModel";
constexpr uint32_t kRedrawPlaying = 16;
constexpr uint32_t kRedrawOrbit = 32;
constexpr uint32_t kMaxTargetSide = 2048;
// A change in one of these makes Update rescan. Time, play and the orbit columns are left out
// because they are read from the row on every tick, so a playing clip does not cause a full scan.
const char* const kDirtyColumns[3] = {"ui_mdl_stage", "ui_mdl_flags", "ui_mdl_rev"};

// Shared by a load job and its UiModelSource. Path and Limits are filled before the job is
// submitted; the job then writes Model, Message and Ok, and PollLoads reads them once the job is
// done, which is why no lock is needed.
struct LoadSlot {
    std::string Path;
    UiModelLimits Limits;
    UiModelData Model;
    std::string Message;
    uint8_t Ok = 0;
};

class UiModelLoadJob : public Jobs::Job {
public:
    explicit UiModelLoadJob(std::shared_ptr<LoadSlot> slot) : slot_(std::move(slot)) {}
    // Works on the slot alone, not on UiModelState's tables. An early return leaves Ok at 0 with
    // the reason in Message, which PollLoads hands to FailLoad.
    void Execute() override {
        LoadSlot& s = *slot_;
        s.Message = UiModelState::ValidateSource(s.Path);
        if (!s.Message.empty()) return;
        SourceBytes bytes;
        if (!bytes.Open(s.Path, kUiModelSourceBudget, s.Message)) return;
        std::string error;
        s.Ok = UiModelImport::Import(bytes.data(), bytes.size(), s.Limits, s.Model, error) ? 1 : 0;
        if (!s.Ok) s.Message = "'" + s.Path + "': " + error;
    }

private:
    std::shared_ptr<LoadSlot> slot_;
};

// The usual path is kQueued, kLoading, kFinished. A refused source goes straight to kFinished, and
// Trim puts a loaded one back to kIdle until an on-screen element asks for it again.
enum LoadState : uint8_t { kIdle = 0, kQueued = 1, kLoading = 2, kFinished = 3 };
enum Result : uint8_t { kNone = 0, kLoaded = 1, kFailed = 2 };

// Owned by the sources map and shared by Users elements. Wanted is what lets a queued load start,
// and WantedSize is the largest pixel side asked for so far, from which StartLoad picks the
// texture cap.
struct UiModelSource {
    std::string Source;
    uint8_t Result = kNone;
    std::string Message;
    uint32_t Users = 0;
    uint8_t LoadState = kQueued;
    float WantedSize = 0;
    uint8_t Wanted = 0;
    JobHandle Job;
    std::shared_ptr<LoadSlot> Slot;
    std::unique_ptr<UiModelData> Model;
    uint64_t GpuModel = 0, GpuBytes = 0, CpuBytes = 0;
    uint32_t Revision = 0;
};

// The inputs from which PrepareElement computes pose, camera and draw items. While the key stays
// the same, those results are reused and the target keeps its picture.
struct CacheKey {
    uint32_t Revision = 0, Width = 0, Height = 0;
    float Aspect = 0, Yaw = 0, Pitch = 0, Zoom = 0, Time = 0;
};

// Compares bits instead of values, so a NaN matches the same NaN and does not look like a change
// on every tick. The price is that 0.0 and -0.0 count as different.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameKey(const CacheKey& a, const CacheKey& b) {
    return a.Revision == b.Revision && a.Width == b.Width && a.Height == b.Height && SameBits(a.Aspect, b.Aspect) &&
           SameBits(a.Yaw, b.Yaw) && SameBits(a.Pitch, b.Pitch) && SameBits(a.Zoom, b.Zoom) && SameBits(a.Time, b.Time);
}

// State of one entity between ticks. Width and Height are layout units, PixelWidth and PixelHeight
// the size wanted, TargetWidth and TargetHeight the size held. The row fields are hints for
// CachedEntityRow, and the Published fields repeat what was last written to the model row.
struct alignas(64) UiModelElement {
    std::string Source;
    UiModelSource* Record = nullptr;
    uint8_t Stage = 0, Flags = 0;
    int64_t ElementRow = -1, CanvasRow = -1, ModelRow = -1;
    UiModelOrbit Orbit;
    float Time = 0;
    uint8_t Play = 0;
    float Width = 0, Height = 0;
    uint32_t PixelWidth = 0, PixelHeight = 0;
    uint8_t OnScreen = 0, Shown = 0, ModelRowRead = 0;
    uint64_t Target = 0;
    uint32_t TargetId = 0, TargetWidth = 0, TargetHeight = 0;
    UiModelPose Pose;
    UiModelMatrices World;
    UiModelCamera Camera{};
    UiModelDrawItems Items;
    CacheKey Key;
    uint8_t CacheValid = 0, ToDraw = 0;
    uint8_t Published = 0, PublishedState = 0;
    float PublishedDuration = 0;
    uint32_t PublishedWidth = 0, PublishedHeight = 0;
};

struct UiModelRow {
    uint64_t Entity = 0;
    uint8_t Stage = 0, Flags = 0;
};

// Kept apart from UiModelElement because a text can be set before a scan has created the element.
// Revision 0 means it has not been set yet.
struct StoredSource {
    std::string Source;
    uint32_t Revision = 0;
};

// What one pointer is dragging, with Entity 0 for nothing. LastX and LastY hold the previous
// position, so each step applies only the difference.
struct DragSlot {
    uint64_t Entity = 0;
    float LastX = 0, LastY = 0;
};

template <typename T> const T* Cells(const ColumnView& v) { return static_cast<const T*>(v.data); }

float FirstClipDuration(const UiModelData& m) { return m.Clips.empty() ? 0.0f : m.Clips[0].Duration; }

// Counts vertices, indices and texture pixels: 1000 vertices with 3000 16-bit indices give 32000 +
// 6000 = 38000 bytes, plus the textures. Nodes and clips are not included.
uint64_t CpuBytesOf(const UiModelData& m) {
    uint64_t n = 32ull * m.Vertices.size() + 2ull * m.Indices16.size() + 4ull * m.Indices32.size();
    for (const UiModelTexture& t : m.Textures) n += t.PixelBytes;
    return n;
}

}  // namespace UiModelStateParts
using namespace UiModelStateParts;

// The maps hold elements and sources by unique_ptr, so raw pointers in Record, pending and
// drawList survive a rehash. Erasing an entry does invalidate them.
struct UiModelState::Impl {
    UiModelState& self;
    std::unordered_map<std::string, std::unique_ptr<UiModelSource>> sources;
    std::vector<UiModelSource*> pending;
    std::unordered_map<uint64_t, StoredSource> stored;
    std::unordered_map<uint64_t, std::unique_ptr<UiModelElement>> elements;
    std::vector<UiModelRow> rows;
    std::vector<uint64_t> sortedEntities;
    std::vector<UiModelDrawRecord> drawList;
    DragSlot drags[3];
    bool dirty = true;
    uint64_t rowsSeen = 0;
    uint32_t generationSeen = 0;

    // Columns bound for one tick.
    struct Columns {
        TableHandle elTable, cvTable, mdTable;
        ColumnView elId, dw, dh, canvas, state, flags, sprite;
        ColumnView cvId, space, ch;
        ColumnView mdId, yaw, pitch, zoom, play, time;
        uint64_t elRows = 0, cvRows = 0, mdRows = 0;
        bool elBound = false, cvBound = false, mdBound = false;
    } c;

    explicit Impl(UiModelState& s) : self(s) {}

    // Starts from an empty Columns, so a table that has gone leaves its bound flag false instead
    // of old pointers. The sprite column is not part of elBound; TickElement checks it on its own,
    // and measuring works without it.
    void BindColumns() {
        c = Columns{};
        c.elTable = TableHandle::FromName(UiTables::kElement.Text());
        if (c.elTable.Found()) {
            c.elId = c.elTable.GetColumn("entity_id");
            c.dw = c.elTable.GetColumn("ui_dw");
            c.dh = c.elTable.GetColumn("ui_dh");
            c.canvas = c.elTable.GetColumn("ui_canvas");
            c.state = c.elTable.GetColumn("ui_state");
            c.flags = c.elTable.GetColumn("ui_flags");
            c.sprite = c.elTable.GetColumn("ui_sprite");
            c.elRows = c.elTable.RowCount();
            c.elBound = c.elId.data && c.dw.data && c.dh.data && c.canvas.data && c.state.data && c.flags.data;
        }
        c.cvTable = TableHandle::FromName(UiTables::kCanvas.Text());
        if (c.cvTable.Found()) {
            c.cvId = c.cvTable.GetColumn("entity_id");
            c.space = c.cvTable.GetColumn("ui_space");
            c.ch = c.cvTable.GetColumn("ui_ch");
            c.cvRows = c.cvTable.RowCount();
            c.cvBound = c.cvId.data && c.space.data && c.ch.data;
        }
        c.mdTable = TableHandle::FromName(kModel);
        if (c.mdTable.Found()) {
            c.mdId = c.mdTable.GetColumn("entity_id");
            c.yaw = c.mdTable.GetColumn("ui_mdl_yaw");
            c.pitch = c.mdTable.GetColumn("ui_mdl_pitch");
            c.zoom = c.mdTable.GetColumn("ui_mdl_zoom");
            c.play = c.mdTable.GetColumn("ui_mdl_play");
            c.time = c.mdTable.GetColumn("ui_mdl_time");
            c.mdRows = c.mdTable.RowCount();
            c.mdBound = c.mdId.data && c.yaw.data && c.pitch.data && c.zoom.data && c.play.data && c.time.data;
        }
    }

    // --- targets and sources ---

    void ReleaseTarget(UiModelElement& e) {
        // Either value alone marks a live target. Clearing CacheValid below matters: with an
        // unchanged key PrepareElement would otherwise return early and a new target would not be
        // drawn.
        if ((e.TargetId != 0 || e.Target != 0) && self.hooks_.ReleaseTarget) self.hooks_.ReleaseTarget(e.TargetId, e.Target);
        e.Target = 0;
        e.TargetId = 0;
        e.TargetWidth = e.TargetHeight = 0;
        e.CacheValid = 0;
        e.ToDraw = 0;
    }

    void FreeGpuModel(UiModelSource& r) {
        if (r.GpuModel != 0 && self.hooks_.ReleaseModel) self.hooks_.ReleaseModel(r.GpuModel);
        r.GpuModel = 0;
        r.GpuBytes = 0;
    }

    // A running job keeps its own reference to the slot and finishes into it unseen.
    void DropLoad(UiModelSource& r) {
        r.Job.reset();
        r.Slot.reset();
    }

    // Callers set LoadState to kFinished first, so a failed source is not tried again while its
    // record lives. TickElement then publishes the failure and releases the targets of its
    // elements.
    void FailLoad(UiModelSource& r, const std::string& message) {
        r.Result = kFailed;
        r.Message = message;
        FreeGpuModel(r);
        r.Model.reset();
        LogLine::BeginWarn() << "[UiModel] '" << r.Source << "' draws nothing: " << message;
    }

    // Moves the model out of the slot, so the job must have ended. Without an upload hook the
    // source still counts as loaded, but GpuModel stays 0 and no draw record is made. A hook that
    // returns 0 turns the load into a failure.
    void FinishLoad(UiModelSource& r) {
        FreeGpuModel(r);
        r.Model = std::make_unique<UiModelData>(std::move(r.Slot->Model));
        r.CpuBytes = CpuBytesOf(*r.Model);
        r.Result = kLoaded;
        r.Message.clear();
        // Part of the cache key, so a pose computed from an earlier load of this source is not
        // reused.
        ++r.Revision;
        if (self.hooks_.UploadModel) {
            uint64_t bytes = 0;
            r.GpuModel = self.hooks_.UploadModel(r.Model.get(), bytes);
            r.GpuBytes = r.GpuModel ? bytes : 0;
            if (r.GpuModel == 0) FailLoad(r, "the GPU refused the model");
        }
    }

    // Puts a source in line, or fails it at once when the hooks carry a refusal text. The search
    // keeps a source from standing in pending twice. Loading starts only when PollLoads finds
    // Wanted set.
    void Enqueue(UiModelSource& r) {
        if (self.hooks_.RefusalText) {
            r.LoadState = kFinished;
            FailLoad(r, self.hooks_.RefusalText);
            return;
        }
        r.LoadState = kQueued;
        r.Result = kNone;
        r.Message.clear();
        if (std::find(pending.begin(), pending.end(), &r) == pending.end()) pending.push_back(&r);
    }

    void StartLoad(UiModelSource& r) {
        r.Slot = std::make_shared<LoadSlot>();
        r.Slot->Path = r.Source;
        if (r.WantedSize > 0) {
            uint32_t cap = 2048;
            // Takes the smallest step at least twice the wanted side: 300 pixels need 600 and get
            // 1024. Above 1024 pixels no step reaches the double, and 2048 stands.
            for (uint32_t side : {256u, 512u, 1024u, 2048u})
                if (float(side) >= 2.0f * r.WantedSize) {
                    cap = side;
                    break;
                }
            r.Slot->Limits.TextureSideCap = cap;
        }
        r.LoadState = kLoading;
        r.Job = JobScheduler::SubmitJobImpl(UiModelLoadJob(r.Slot), {}, AccessDecl{}, JobLane::Background);
        ++self.loadsStarted_;
    }

    // Starts wanted loads and collects finished ones, closing the gaps in place: entries still
    // waiting move down to keep, which never passes i, and the tail is cut at the end.
    void PollLoads() {
        size_t keep = 0;
        for (size_t i = 0; i < pending.size(); ++i) {
            UiModelSource& r = *pending[i];
            // A source that no on-screen element has asked for stays queued and costs no file
            // read.
            if (r.LoadState == kQueued && r.Wanted) StartLoad(r);
            if (r.LoadState == kLoading && (!r.Job || r.Job->IsDone())) {
                JobScheduler::Wait(r.Job);
                r.Job.reset();
                r.LoadState = kFinished;
                if (r.Slot && r.Slot->Ok)
                    FinishLoad(r);
                else
                    FailLoad(r, r.Slot ? r.Slot->Message : std::string("the load went away"));
                r.Slot.reset();
                continue;
            }
            pending[keep++] = &r;
        }
        pending.resize(keep);
    }

    // Gives back one user. The last one takes the record with it, including its GPU model and any
    // load under way, so the caller must not use its Record pointer afterwards.
    void ReleaseSourceRef(const std::string& text) {
        auto it = sources.find(text);
        if (it == sources.end()) return;
        UiModelSource& r = *it->second;
        if (r.Users > 1) {
            --r.Users;
            return;
        }
        DropLoad(r);
        FreeGpuModel(r);
        // pending holds raw pointers, so the entry has to leave before the record is destroyed.
        pending.erase(std::remove(pending.begin(), pending.end(), &r), pending.end());
        sources.erase(it);
    }

    // --- rows ---

    void ReadRows(const TableHandle& table) {
        // A missing table or column leaves rows empty, which Scan treats as no elements and so
        // releases them all. Stage is set only by a cell of exactly 1, and flags keep their low
        // two bits, so 7 becomes 3.
        rows.clear();
        if (!table.Found()) return;
        const ColumnView id = table.GetColumn("entity_id"), stage = table.GetColumn("ui_mdl_stage"),
                         flags = table.GetColumn("ui_mdl_flags");
        if (!id.data || !stage.data || !flags.data) return;
        const uint64_t n = table.RowCount();
        rows.reserve(n);
        for (uint64_t i = 0; i < n; ++i)
            rows.push_back({Cells<uint64_t>(id)[i], uint8_t(Cells<uint8_t>(stage)[i] == 1 ? 1 : 0),
                            uint8_t(Cells<uint8_t>(flags)[i] & 3)});
    }

    // Brings elements, sources and stored texts in line with the model table. The first loop adds
    // and updates, the later ones remove what has no row any more. Row count and generation are
    // noted so that Update can tell when to come here again.
    void Scan(const TableHandle& table, uint64_t rowCount) {
        dirty = false;
        rowsSeen = rowCount;
        generationSeen = UiHierarchy::Generation();
        ReadRows(table);
        for (const UiModelRow& row : rows) {
            auto s = stored.find(row.Entity);
            const std::string text = s == stored.end() ? std::string() : s->second.Source;
            auto& slot = elements[row.Entity];
            if (!slot) slot = std::make_unique<UiModelElement>();
            UiModelElement& e = *slot;
            e.Stage = row.Stage;
            e.Flags = row.Flags;
            // With an unchanged text the element keeps its target, its cached pose and its one
            // count in Users. Counting it again would keep the record alive after its last element
            // had gone.
            if ((e.Source == text && e.Record) || (text.empty() && e.Source.empty())) continue;
            UiModelSource* next = nullptr;
            if (!text.empty()) {
                auto& r = sources[text];
                const bool created = !r;
                if (created) {
                    r = std::make_unique<UiModelSource>();
                    r->Source = text;
                }
                ++r->Users;
                // Only a new record is queued here. An existing one is already queued, loading or
                // finished, or it is idle and Update queues it when it is needed.
                if (created) Enqueue(*r);
                next = r.get();
            }
            if (e.Record) ReleaseSourceRef(std::string(e.Source));
            // Needed even at an equal size. Two sources can both be at Revision 1, so the key
            // could match; clearing the cache here makes the new model draw.
            ReleaseTarget(e);
            e.Source = text;
            e.Record = next;
        }
        sortedEntities.clear();
        for (const UiModelRow& row : rows) sortedEntities.push_back(row.Entity);
        std::sort(sortedEntities.begin(), sortedEntities.end());
        auto listed = [&](uint64_t entity) {
            return std::binary_search(sortedEntities.begin(), sortedEntities.end(), entity);
        };
        for (auto it = elements.begin(); it != elements.end();) {
            if (listed(it->first)) {
                ++it;
                continue;
            }
            ReleaseTarget(*it->second);
            // Text and flag are copied because erase destroys the element before its source
            // reference is given back.
            const std::string old = it->second->Source;
            const bool had = it->second->Record != nullptr;
            it = elements.erase(it);
            if (had) ReleaseSourceRef(old);
        }
        // A text whose entity has no model row is dropped, so a source set ahead of its row is
        // lost if a scan comes in between.
        for (auto it = stored.begin(); it != stored.end();) it = listed(it->first) ? std::next(it) : stored.erase(it);
        for (DragSlot& d : drags)
            if (d.Entity != 0 && !elements.count(d.Entity)) d = DragSlot{};
        if (table.Found())
            for (const char* column : kDirtyColumns) {
                // Bits left set would make the next Update scan again.
                if (!DoDB::DirtyBits(kModel, column)) continue;
                const DoDB::DirtyScan scan = DoDB::ScanDirty(kModel, column);
                DoDB::ClearDirty(kModel, column, scan);
            }
    }

    // --- per element ---

    void MeasureElement(UiModelElement& e, uint64_t entity) {
        // Cleared first, so an element missing from the element table counts as off screen: it
        // asks for no load, its clip stands still, and Trim may take its target.
        e.OnScreen = e.Shown = 0;
        e.PixelWidth = e.PixelHeight = 0;
        if (!c.elBound) return;
        const int64_t row = UiStore::CachedEntityRow(e.ElementRow, UiTables::kElement, Cells<uint64_t>(c.elId),
                                                     c.elRows, entity);
        if (row < 0) return;
        e.Width = Cells<float>(c.dw)[row];
        e.Height = Cells<float>(c.dh)[row];
        float s = 1.0f;
        if (c.cvBound) {
            const uint64_t canvas = Cells<uint64_t>(c.canvas)[row];
            const int64_t crow =
                UiStore::CachedEntityRow(e.CanvasRow, UiTables::kCanvas, Cells<uint64_t>(c.cvId), c.cvRows, canvas);
            // Scales only for space 0 with a nonzero height: ui_ch 1080 on a screen 2160 pixels
            // high gives 2, so an element 300 wide gets 600 pixels. Otherwise the factor stays 1.
            if (crow >= 0 && Cells<uint8_t>(c.space)[crow] == 0 && Cells<uint16_t>(c.ch)[crow] != 0) {
                const float screen = ScreenPixelHeight();
                s = screen > 0 ? screen / float(Cells<uint16_t>(c.ch)[crow]) : 1.0f;
            }
        }
        // Taking off 0.001 keeps float noise from adding a pixel: 200.0004 becomes 200, while
        // 200.4 becomes 201. Sizes that are not finite or fall below 1 leave both pixel sides at
        // 0.
        const double w = std::ceil(double(e.Width) * s - 0.001), h = std::ceil(double(e.Height) * s - 0.001);
        if (std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1) {
            // One factor for both sides keeps the shape: 4096 by 1024 becomes 2048 by 512. The
            // floor of 1 saves the short side of a very thin element, as 8000 by 1 would round to
            // 0.
            const double k = std::min(1.0, double(kMaxTargetSide) / std::max(w, h));
            e.PixelWidth = uint32_t(std::max(1l, std::lround(k * w)));
            e.PixelHeight = uint32_t(std::max(1l, std::lround(k * h)));
        }
        const uint16_t flags = Cells<uint16_t>(c.flags)[row];
        const uint8_t state = Cells<uint8_t>(c.state)[row];
        // OnScreen is enough to request a load and to be spared by Trim. Shown also needs state
        // bit 0x20 clear, and only then does the clip advance and the target get created or
        // resized.
        e.OnScreen = e.PixelWidth && e.PixelHeight && !(flags & 0x81) && !(state & 0x90) ? 1 : 0;
        e.Shown = e.OnScreen && !(state & 0x20) ? 1 : 0;
    }

    int64_t ModelRow(UiModelElement& e, uint64_t entity) {
        if (!c.mdBound) return -1;
        return UiStore::CachedEntityRow(e.ModelRow, UiTables::kModel, Cells<uint64_t>(c.mdId), c.mdRows, entity);
    }

    // Brings the row's values into range: the orbit is clamped, and a negative or non-finite time
    // becomes 0. When there is no row it returns false and the earlier values stay in the element.
    bool ReadElementOrbit(UiModelElement& e, uint64_t entity) {
        const int64_t row = ModelRow(e, entity);
        if (row < 0) return false;
        e.Orbit = ClampOrbit({Cells<float>(c.yaw)[row], Cells<float>(c.pitch)[row], Cells<float>(c.zoom)[row]});
        e.Play = Cells<uint8_t>(c.play)[row] != 0 ? 1 : 0;
        const float t = Cells<float>(c.time)[row];
        e.Time = std::isfinite(t) ? std::max(0.0f, t) : 0.0f;
        return true;
    }

    // Advances the clip, fits the target to the pixel size and publishes the outcome. Returns true
    // only when the element's sprite cell was written, which is what Update counts.
    bool TickElement(UiModelElement& e, uint64_t entity, float dt) {
        UiModelSource* r = e.Record;
        const uint8_t st = r ? r->Result : uint8_t(kFailed);
        const bool ready = st == kLoaded && r && r->Model;
        float duration = 0;
        if (ready) {
            const UiModelData& m = *r->Model;
            if (e.Shown && e.ModelRowRead) {
                if (e.Play && !m.Clips.empty()) {
                    const float d = m.Clips[0].Duration;
                    const float before = e.Time;
                    bool playing = true;
                    float t = 0;
                    // A clip without length stops at time 0; this also keeps fmod from dividing by
                    // zero.
                    if (d <= 0) {
                        playing = false;
                    } else {
                        t = std::max(0.0f, dt) + e.Time;
                        // For a clip of 2 seconds at 1.9 with dt 0.3, t is 2.2: with flag 2 it
                        // wraps to 0.2, without it the time rests at 2 and play is cleared in the
                        // row.
                        if (t >= d) {
                            if (e.Flags & 2)
                                t = std::fmod(t, d);
                            else {
                                playing = false;
                                t = d;
                            }
                        }
                    }
                    if (!SameBits(t, before)) UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_time", &t, 4);
                    if (!playing) {
                        const uint8_t zero = 0;
                        UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_play", &zero, 1);
                    }
                    e.Play = playing ? 1 : 0;
                    e.Time = t;
                    if (playing) JobScheduler::RequestRedraw(kRedrawPlaying);
                }
                const bool same = e.TargetWidth == e.PixelWidth && e.TargetHeight == e.PixelHeight;
                if (self.hooks_.CreateTarget) {
                    // A target is kept only at the exact size, since each change of pixel size
                    // needs a new one. The old one is released first.
                    if (!(same && e.TargetId != 0)) {
                        ReleaseTarget(e);
                        uint64_t handle = 0;
                        const uint32_t id = self.hooks_.CreateTarget(e.PixelWidth, e.PixelHeight, handle);
                        // When no id comes back, TargetId and the target sizes stay 0, so creation
                        // is tried again on the next shown tick and PrepareElement passes over the
                        // element.
                        if (id != 0) {
                            e.TargetId = id;
                            e.Target = handle;
                            e.TargetWidth = e.PixelWidth;
                            e.TargetHeight = e.PixelHeight;
                        } else {
                            e.Target = 0;
                        }
                    }
                } else if (!same) {
                    // Without a target hook the size is still recorded, so it is published and
                    // pose and camera are computed, but the sprite stays 0.
                    e.TargetWidth = e.PixelWidth;
                    e.TargetHeight = e.PixelHeight;
                    e.CacheValid = 0;
                }
            }
            duration = FirstClipDuration(m);
        } else {
            ReleaseTarget(e);
        }
        // The four cells are written together, and only when one of their values differs from the
        // last publication.
        if (!e.Published || e.PublishedState != st || !SameBits(e.PublishedDuration, duration) ||
            e.PublishedWidth != e.TargetWidth || e.PublishedHeight != e.TargetHeight) {
            const uint16_t w = uint16_t(std::min<uint32_t>(e.TargetWidth, 65535));
            const uint16_t h = uint16_t(std::min<uint32_t>(e.TargetHeight, 65535));
            UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_st", &st, 1);
            UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_dur", &duration, 4);
            UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_rw", &w, 2);
            UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_rh", &h, 2);
            e.Published = 1;
            e.PublishedState = st;
            e.PublishedDuration = duration;
            e.PublishedWidth = e.TargetWidth;
            e.PublishedHeight = e.TargetHeight;
        }
        const uint32_t sprite = ready ? e.TargetId : 0;
        // The cached row may be -1 or now belong to another entity, so it is checked before the
        // sprite cell is read through it.
        if (!c.elId.data || !c.sprite.data || e.ElementRow < 0 || uint64_t(e.ElementRow) >= c.elRows ||
            Cells<uint64_t>(c.elId)[e.ElementRow] != entity)
            return false;
        if (Cells<uint32_t>(c.sprite)[e.ElementRow] == sprite) return false;
        return UiStore::WriteCellDirty(UiTables::kElement, entity, "ui_sprite", &sprite, 4);
    }

    // Recomputes pose, camera and draw items when the key has changed. It skips elements that are
    // hidden, not loaded or without a target size.
    void PrepareElement(UiModelElement& e, uint64_t entity) {
        UiModelSource* r = e.Record;
        if (!r || r->Result != kLoaded || !r->Model || !e.Shown || e.TargetWidth == 0 || e.TargetHeight == 0) return;
        // Read again, because a drag or wheel step may have written the orbit after Update last
        // read the row.
        if (!ReadElementOrbit(e, entity)) return;
        const UiModelData& m = *r->Model;
        CacheKey key;
        key.Revision = r->Revision;
        key.Width = e.TargetWidth;
        key.Height = e.TargetHeight;
        key.Aspect = e.Height != 0 ? e.Width / e.Height : 0.0f;
        key.Yaw = e.Orbit.Yaw;
        key.Pitch = e.Orbit.Pitch;
        key.Zoom = e.Orbit.Zoom;
        // Held at the end of the clip, so with a clip of 2 seconds the times 5 and 6 both give 2
        // and cause no new drawing.
        key.Time = m.Clips.empty() ? 0.0f : std::min(m.Clips[0].Duration, e.Time);
        if (e.CacheValid && SameKey(key, e.Key)) return;
        m.EvaluatePose(m.Clips.empty() ? -1 : 0, key.Time, e.Pose, e.World);
        UiModelCamera::Compute(e.Camera, m.BoundsMin, m.BoundsMax, key.Aspect, e.Orbit.Yaw, e.Orbit.Pitch,
                               e.Orbit.Zoom);
        m.BuildDrawItems(e.World, e.Camera.View, e.Items);
        e.Key = key;
        e.CacheValid = 1;
        // A draw needs both a target and an uploaded model. The mark stays until EndFrame or until
        // the target is released.
        if (e.Target != 0 && r->GpuModel != 0) e.ToDraw = 1;
    }

    void RebuildDrawList() {
        drawList.clear();
        if (elements.empty()) return;
        // Bound afresh because DrawList also leads here outside Update, when the columns from the
        // last tick may be out of date.
        BindColumns();
        for (auto& [entity, slot] : elements) {
            UiModelElement& e = *slot;
            PrepareElement(e, entity);
            // Looks at the mark, not at whether the key just changed, so a second call before
            // EndFrame still lists the element.
            if (!e.ToDraw) continue;
            UiModelDrawRecord d;
            d.Entity = entity;
            d.GpuModel = e.Record->GpuModel;
            d.Target = e.Target;
            d.TargetWidth = e.TargetWidth;
            d.TargetHeight = e.TargetHeight;
            d.Model = e.Record->Model.get();
            d.Items = &e.Items;
            d.World = &e.World;
            d.Camera = &e.Camera;
            drawList.push_back(d);
        }
        // The map has no fixed order; sorting by entity gives a stable one.
        std::sort(drawList.begin(), drawList.end(),
                  [](const UiModelDrawRecord& a, const UiModelDrawRecord& b) { return a.Entity < b.Entity; });
    }

    // The order matters: measuring sets Wanted and WantedSize before PollLoads starts a load, and
    // ticking comes after it, so a model that has just finished gets its target and draw record in
    // the same call.
    uint32_t Update(float dt) {
        const TableHandle table = TableHandle::FromName(kModel);
        const uint64_t rowCount = table.Found() ? table.RowCount() : 0;
        // Remaining elements keep this from returning early, so when the table empties or vanishes
        // the scan below still releases them.
        if (rowCount == 0 && elements.empty() && pending.empty() && !dirty) return 0;
        bool rescan = dirty || rowCount != rowsSeen || UiHierarchy::Generation() != generationSeen;
        if (!rescan && table.Found())
            for (const char* column : kDirtyColumns) rescan = rescan || DoDB::AnyDirty(kModel, column, rowCount);
        if (rescan) Scan(table, rowCount);
        BindColumns();
        for (auto& [entity, slot] : elements) {
            UiModelElement& e = *slot;
            MeasureElement(e, entity);
            e.ModelRowRead = ReadElementOrbit(e, entity) ? 1 : 0;
            UiModelSource* r = e.Record;
            if (!r || !e.OnScreen) continue;
            // Reloads a model that Trim dropped. Being queued here, it is also marked as wanted
            // just below and can start in this same tick.
            if (r->LoadState == kIdle) Enqueue(*r);
            if (r->LoadState == kQueued) {
                r->Wanted = 1;
                // Elements that share a source raise the size together, so the texture cap suits
                // the largest of them.
                r->WantedSize = std::max(r->WantedSize, float(std::max(e.PixelWidth, e.PixelHeight)));
            }
        }
        PollLoads();
        uint32_t writes = 0;
        for (auto& [entity, slot] : elements) writes += TickElement(*slot, entity, dt) ? 1 : 0;
        RebuildDrawList();
        return writes;
    }

    UiModelElement* Find(uint64_t entity) const {
        auto it = elements.find(entity);
        return it == elements.end() ? nullptr : it->second.get();
    }
};

UiModelState& UiModelState::Instance() {
    static UiModelState* state = new UiModelState();  // lives until exit, never destroyed
    return *state;
}

UiModelState::UiModelState() : impl_(std::make_unique<Impl>(*this)) {}
UiModelState::~UiModelState() = default;

// The hooks are read at each use, and nothing made through earlier ones is released here, so they
// belong in place before the first Update.
void UiModelState::Configure(const UiModelGpuHooks& hooks) { hooks_ = hooks; }

uint32_t UiModelState::Update(float dt) { return impl_->Update(dt); }

// Only records the text; the element takes it over at the next scan. Setting the same text again
// does nothing, but a fresh entry has Revision 0 and so is not mistaken for unchanged.
void UiModelState::SetSource(uint64_t entity, const std::string& source) {
    if (entity == 0) return;
    StoredSource& s = impl_->stored[entity];
    if (s.Revision != 0 && s.Source == source) return;
    s.Source = source;
    ++s.Revision;
    UiStore::WriteCellIfChanged(UiTables::kModel, entity, "ui_mdl_rev", &s.Revision, 4);
    // Set directly, so the rescan does not depend on the cell write having an effect.
    impl_->dirty = true;
}

// The element, its target and its source reference stay until the next scan finds the text gone.
void UiModelState::ForgetElement(uint64_t entity) {
    if (impl_->stored.erase(entity)) impl_->dirty = true;
}

void UiModelState::ForgetElements(const std::vector<uint64_t>& sorted) {
    bool any = false;
    // The erase stands before the "or", since the other way round the first hit would skip all
    // later ones. The order of the list plays no part.
    for (uint64_t e : sorted) any = impl_->stored.erase(e) != 0 || any;
    if (any) impl_->dirty = true;
}

bool UiModelState::GetSource(uint64_t entity, std::string& out) const {
    auto it = impl_->stored.find(entity);
    if (it == impl_->stored.end()) return false;
    out = it->second.Source;
    return true;
}

uint32_t UiModelState::TargetId(uint64_t entity) const {
    const UiModelElement* e = impl_->Find(entity);
    return e ? e->TargetId : 0;
}

// Returns an empty string when the path is usable. It touches no members, so the load job can call
// it from its own thread. stat follows links, so a link to a regular file passes, while a
// directory is reported as no file.
std::string UiModelState::ValidateSource(const std::string& path) {
    if (path.empty()) return "src= is empty";
    // Paths on this platform have no root name; absolute means rooted at "/".
    if (path[0] != '/') return "src='" + path + "' is not an absolute path";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "no file at '" + path + "'";
    return {};
}

// The result points into drawList and the elements, so it must be used before the next Update,
// DrawList, EndFrame, Trim or ReleaseAll.
UiModelDrawList UiModelState::DrawList() {
    impl_->RebuildDrawList();
    return {impl_->drawList.data(), uint32_t(impl_->drawList.size())};
}

// Looks each entity up again instead of keeping element pointers, so one that has gone is simply
// passed over.
void UiModelState::EndFrame() {
    for (const UiModelDrawRecord& d : impl_->drawList)
        if (UiModelElement* e = impl_->Find(d.Entity)) e->ToDraw = 0;
    impl_->drawList.clear();
}

bool UiModelState::StageElement(uint64_t entity) const {
    const UiModelElement* e = impl_->Find(entity);
    return e && e->Stage;
}

// Reads single cells by name, since input arrives outside Update, where the bound columns may be
// stale. On failure out is left untouched.
bool UiModelState::ReadOrbit(uint64_t entity, UiModelOrbit& out) const {
    float v[3];
    const char* const names[3] = {"ui_mdl_yaw", "ui_mdl_pitch", "ui_mdl_zoom"};
    for (int i = 0; i < 3; ++i)
        if (!UiStore::ReadCell(UiTables::kModel, entity, names[i], &v[i], 4)) return false;
    out = ClampOrbit({v[0], v[1], v[2]});
    return true;
}

bool UiModelState::WriteOrbit(uint64_t entity, const UiModelOrbit& orbit) {
    const UiModelOrbit o = ClampOrbit(orbit);
    bool ok = UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_yaw", &o.Yaw, 4);
    // The write stands before "&& ok", so the later cells are still written when an earlier one
    // fails.
    ok = UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_pitch", &o.Pitch, 4) && ok;
    ok = UiStore::WriteCell(UiTables::kModel, entity, "ui_mdl_zoom", &o.Zoom, 4) && ok;
    if (!ok) return false;
    JobScheduler::RequestRedraw(kRedrawOrbit);
    return true;
}

// Handles one step of one pointer and returns true while it holds an element. A drag begins only
// on a press over a stage element, so a held pointer that slides onto one later does not grab it.
bool UiModelState::Drag(uint8_t source, const UiModelPointer& p, bool press) {
    if (source >= 3) return false;
    DragSlot& slot = impl_->drags[source];
    if (!p.Held) {
        slot = DragSlot{};
        return false;
    }
    if (press) {
        slot = DragSlot{};
        if (p.HasPosition && StageElement(p.Entity)) {
            slot = DragSlot{p.Entity, p.X, p.Y};
            return true;
        }
        return false;
    }
    if (slot.Entity == 0) return false;
    // The element can lose its stage setting or vanish in mid-drag, which ends the drag.
    if (!StageElement(slot.Entity)) {
        slot = DragSlot{};
        return false;
    }
    // A step without a position keeps the hold, and the next one with a position moves on from the
    // last known point.
    if (!p.HasPosition) return true;
    const float dx = p.X - slot.LastX, dy = p.Y - slot.LastY;
    slot.LastX = p.X;
    slot.LastY = p.Y;
    if (dx == 0 && dy == 0) return true;
    UiModelOrbit o;
    if (!ReadOrbit(slot.Entity, o)) return true;
    float dw = 0, dh = 0;
    if (UiStore::ReadCell(UiTables::kElement, slot.Entity, "ui_dw", &dw, 4) &&
        UiStore::ReadCell(UiTables::kElement, slot.Entity, "ui_dh", &dh, 4) && dw > 0 && dh > 0) {
        // A drag across the full width or height turns by half a circle: 50 units on an element
        // 200 wide change the yaw by 0.785.
        o.Yaw -= dx / dw * 3.1415927f;
        o.Pitch += dy / dh * 3.1415927f;
        WriteOrbit(slot.Entity, o);
    }
    return true;
}

// Each step scales the zoom by 1.1, so from 1.0 two steps give 1.21 before clamping, and one step
// back gives about 0.91.
bool UiModelState::Wheel(const UiModelWheelPointer& p, float steps) {
    if (steps == 0 || !p.Valid || !StageElement(p.Entity)) return false;
    UiModelOrbit o;
    if (!ReadOrbit(p.Entity, o)) return false;
    UiModelOrbit next = o;
    next.Zoom = o.Zoom * std::pow(1.1f, steps);
    // Compared after clamping, so a wheel step at the zoom limit writes nothing and returns false.
    if (SameBits(ClampOrbit(next).Zoom, ClampOrbit(o).Zoom)) return false;
    return WriteOrbit(p.Entity, next);
}

// Frees targets and models that no on-screen element uses, going by the last Update, and returns
// the freed bytes. Targets count 4 bytes a pixel, so 512 by 256 adds 524288.
uint64_t UiModelState::Trim() {
    Impl& m = *impl_;
    uint64_t freed = 0;
    for (auto& [entity, slot] : m.elements) {
        UiModelElement& e = *slot;
        if (e.OnScreen || (e.TargetId == 0 && e.Target == 0)) continue;
        freed += uint64_t(e.TargetWidth) * e.TargetHeight * 4;
        m.ReleaseTarget(e);
        const uint32_t zero = 0;
        // Written at once, so the element does not go on naming a released target until its next
        // tick.
        UiStore::WriteCellDirty(UiTables::kElement, entity, "ui_sprite", &zero, 4);
    }
    for (auto& [text, r] : m.sources) {
        if (r->LoadState != kFinished || r->Result != kLoaded) continue;
        bool used = false;
        for (auto& [entity, slot] : m.elements) used = used || (slot->Record == r.get() && slot->OnScreen);
        if (used) continue;
        freed += r->GpuBytes;
        m.FreeGpuModel(*r);
        r->Model.reset();
        // The record itself stays because elements still point to it. Idle means that Update
        // queues it when one comes on screen, and the cleared size lets the texture cap be chosen
        // anew.
        r->Result = kNone;
        r->LoadState = kIdle;
        r->WantedSize = 0;
        r->Wanted = 0;
    }
    // The records point at models that may just have been freed.
    m.drawList.clear();
    if (hooks_.TrimGpu) freed += hooks_.TrimGpu();
    return freed;
}

// Drops everything, the stored texts included, so SetSource has to be called again before an
// element displays a model. Targets and GPU models go first, while their handles can still be
// reached.
void UiModelState::ReleaseAll() {
    Impl& m = *impl_;
    for (auto& [entity, slot] : m.elements) m.ReleaseTarget(*slot);
    for (auto& [text, r] : m.sources) {
        m.DropLoad(*r);
        m.FreeGpuModel(*r);
    }
    m.elements.clear();
    m.sources.clear();
    m.pending.clear();
    m.stored.clear();
    m.rows.clear();
    m.sortedEntities.clear();
    m.drawList.clear();
    for (DragSlot& d : m.drags) d = DragSlot{};
    m.dirty = true;
    m.rowsSeen = 0;
}

// Leaves out queued sources that nothing on screen has asked for. They would not start by
// themselves, and a caller waiting for zero would wait forever.
uint32_t UiModelState::PendingCount() const {
    uint32_t n = 0;
    for (const UiModelSource* r : impl_->pending) n += r->LoadState == kLoading || r->Wanted ? 1 : 0;
    return n;
}

bool UiModelState::DescribeElement(uint64_t entity, UiModelDescription& out) const {
    const UiModelElement* e = impl_->Find(entity);
    if (!e) return false;
    out = UiModelDescription{};
    // An element without a source is reported as failed, matching the state TickElement publishes.
    // The record's own state and message replace this when there is one.
    out.State = uint8_t(UiModelStatus::Failed);
    out.Source = e->Source;
    out.Message = "the element names no src";
    out.Yaw = e->Orbit.Yaw;
    out.Pitch = e->Orbit.Pitch;
    out.Zoom = e->Orbit.Zoom;
    out.Time = e->Time;
    out.Play = e->Play;
    out.Shown = e->Shown;
    out.TargetId = e->TargetId;
    out.TargetWidth = e->TargetWidth;
    out.TargetHeight = e->TargetHeight;
    if (const UiModelSource* r = e->Record) {
        out.State = r->Result;
        out.Message = r->Message;
        out.Users = r->Users;
        out.CpuBytes = r->CpuBytes;
        out.GpuBytes = r->GpuBytes;
        if (const UiModelData* m = r->Model.get()) {
            out.Vertices = m->VertexCount;
            out.Triangles = m->IndexCount / 3;
            out.Primitives = uint32_t(m->Primitives.size());
            out.Materials = uint32_t(m->Materials.size());
            out.Textures = uint32_t(m->Textures.size());
            out.FailedTextures = m->FailedTextures;
            out.Nodes = uint32_t(m->Nodes.size());
            out.Clips = uint32_t(m->Clips.size());
            out.SkinnedMeshNodes = m->SkinnedMeshNodes;
            out.MorphWeightMeshes = m->MorphWeightMeshes;
            out.Duration = FirstClipDuration(*m);
        }
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui

namespace Oskeldar::Quorvane::Ui::UiModel {

bool ModelWheelZoom(const SharedPointerRecord& pointer0, float wheelYSum) {
    return UiModelState::Instance().Wheel({pointer0.present, pointer0.hovered}, wheelYSum);
}

// The hovered entity counts only on the press; later steps go on turning the element taken then,
// even when the pointer has left it.
bool ModelOrbitDrag(uint8_t pointerIndex, const SharedPointerRecord& pointer, bool pressEdge) {
    const UiModelPointer p{pointer.present, pointer.x, pointer.y, pointer.hovered, uint8_t(pointer.wasDown != 0 ? 1 : 0)};
    return UiModelState::Instance().Drag(pointerIndex, p, pressEdge);
}

}  // namespace Oskeldar::Quorvane::Ui::UiModel
