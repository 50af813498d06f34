/*
 * Each tick binds the mover tables, lists the rows that may have changed and sends each table down
 * one of three routes: the recompose kernel on workers or inline, or the scalar row code. A lone
 * table is also offered to an installed GPU composer, which can take over the matrices while the
 * kernel still does bounds and tags. Kernel work may outlive the tick, with a single process-wide
 * handle standing for it. The row list, sphere caches and cull bytes it reads must stay untouched
 * until WaitPendingRecompose has run, which is why new work begins with that wait.
 */
#include "Systems/WorldMatrix/WorldMatrixSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "Ecs/DoDB/Engine/KernelWrappers.h"
#include "Ecs/Systems/SystemClasses.h"
#include "Host/Log.h"
#include "Rendering/BatchRegistry.h"
#include "Rendering/GpuInstanceTable.h"
#include "Rendering/Registries/MeshRegistry.h"
#include "Rendering/WorldMatrices/GpuWMS.h"
#include "Systems/BlockBounds/BlockBounds.h"
#include "Systems/Motion/MotionSystems.h"
#include "graphics/Mesh/Mesh.h"

namespace Oskeldar::Quorvane::Systems {

namespace Q = Ecs::DoDB;
namespace Git = Rendering::GpuInstanceTable;

namespace {

// -1: not read yet.
int g_noKernel = -1;
int g_sync = -1;

// Only the variable's presence counts, so a value of 0 still switches the option on. The answer is
// kept, and later changes to the environment go unnoticed until the cache is reset to -1.
bool EnvSet(int& cached, const char* name) {
    if (cached < 0) cached = std::getenv(name) ? 1 : 0;
    return cached == 1;
}

// At most one recompose is in flight in the process, and a non-null handle is the only sign of it.
// Being a function static, it exists from the first call, whatever the order of static
// initialisation.
JobHandle& Pending() {
    static JobHandle handle;
    return handle;
}

GpuComposeFunction g_gpuCompose = nullptr;

std::unordered_set<std::string>& WarnedTables() {
    static std::unordered_set<std::string> tables;
    return tables;
}

// Masks the sign bit so that negative zero, 0x8000, counts as zero. Callers OR three lanes
// together and test once: the result is non-zero exactly when some lane has a bit set besides its
// sign.
bool HalfNonZero(uint16_t h) { return (h & 0x7FFFu) != 0; }

// The arguments come by value, so each chunk sets its own range without disturbing the others. For
// positions 4096 to 8192, a listed run passes list + 4096 with first row 0, while an all-rows run
// passes no list and first row 4096.
void RunKernel(DoDBRecomposeArgs a, const uint32_t* list, uint32_t begin, uint32_t end, bool allRows) {
    a.row_list = allRows ? nullptr : list + begin;
    a.count = end - begin;
    a.first_row = allRows ? int32_t(begin) : 0;
    RecomposeWorldMatricesJob(&a);
}

// The waited parallel body: the kernel or the scalar recompose over a chunk of positions.
struct RecomposeChunkJob final : ParallelForJob {
    WorldMatrixSystem* system = nullptr;
    // Reaches the private ScalarRows through a lambda made inside a member function, since this
    // struct has no access of its own.
    void (*scalar)(WorldMatrixSystem*, void*, uint32_t, uint32_t) = nullptr;
    void* frame = nullptr;
    DoDBRecomposeArgs args{};
    const uint32_t* list = nullptr;
    uint32_t count = 0, per = 1024;
    bool kernel = false, allRows = false;
    void Execute(uint32_t c) override {
        const uint32_t begin = c * per;
        // The last chunk is usually short: 5000 positions at 1024 each make five chunks, and chunk
        // 4 covers 4096 to 5000.
        if (begin >= count) return;
        const uint32_t end = std::min(count, begin + per);
        if (kernel) RunKernel(args, list, begin, end, allRows);
        else scalar(system, frame, begin, end);
    }
};

[[maybe_unused]] const bool kProvided = ProvideSystemClass("WorldMatrixSystem", &MakeSystemOf<WorldMatrixSystem>);

// Declared ahead of its body because the initialiser below needs its address.
void WaitForRecompose();
// Every other use of the dynamic instance table waits for an in-flight recompose first.
[[maybe_unused]] const bool kWaitInstalled = (Git::SetPendingWorkWait(&WaitForRecompose), true);

}  // namespace

CameraFrustumList& CameraFrustumList::Current() {
    static CameraFrustumList list;
    return list;
}

FrameCullRecord& FrameCullRecord::Current() {
    static FrameCullRecord record;
    return record;
}

uint32_t& LiveShadowRenderingSystems() {
    static uint32_t count = 0;
    return count;
}

void SetGpuComposeFunction(GpuComposeFunction compose) { g_gpuCompose = compose; }

// Bridges the offer to the store's own input type. Only pointers are copied, not cells, so the
// columns must stay put during the call. The dirty names and bitmaps keep their shared order of
// scale, position, rotation.
void InstallGpuWorldMatrixStore() {
    SetGpuComposeFunction([](const GpuComposeOffer& offer) {
        Rendering::GpuWmsComposeInput in;
        std::copy(offer.pos, offer.pos + 3, in.position);
        std::copy(offer.rot, offer.rot + 4, in.rotation);
        std::copy(offer.scale, offer.scale + 3, in.scale);
        in.table = offer.table;
        std::copy(offer.dirtyColumns, offer.dirtyColumns + 3, in.dirtyNames);
        std::copy(offer.dirtyBits, offer.dirtyBits + 3, in.dirtyBits);
        in.slots = offer.slots;
        in.rows = offer.rows;
        in.slotMask = offer.slotMask;
        in.slotCapacity = offer.slotCapacity;
        return Rendering::GpuWMS::TryCompose(in);
    });
}
GpuComposeFunction GetGpuComposeFunction() { return g_gpuCompose; }

// Stays true until WaitPendingRecompose releases the handle, even if the jobs have already
// finished.
bool RecomposeInFlight() { return Pending() != nullptr; }

namespace {
void WaitForRecompose() { WaitPendingRecompose(); }
}  // namespace

void WaitPendingRecompose() {
    JobHandle& pending = Pending();
    if (!pending) return;
    JobScheduler::Wait(pending);
    // Released before the upload, so that a wait made from within the upload finds nothing pending
    // and returns.
    pending.reset();
    // The jobs wrote the slots; only now may they go to the GPU.
    Git::UploadDirty();
}

void WarnMissingDirtyBases(const char* tableName) {
    const std::string table = tableName ? tableName : "(null)";
    // The name is recorded before the columns are checked, so a table that passes now is not
    // checked again either.
    if (!WarnedTables().insert(table).second) return;
    for (const char* column : {"sclh_0", "pos_0", "rot_0"}) {
        uint64_t rows = 0;
        // A null table name skips the lookup and warns for all three columns.
        if (tableName && Q::ArchetypeQuery::RequireWritableDirty(tableName, column, &rows)) continue;
        LogWarn(std::string("[#338] ") + table + "." + column +
                " has no dirty base -- the #173 upload gate for that group is" +
                " OFF and the whole column is re-sent every frame. Either the" +
                " manifest column does not say DIRTY, or the name here is the" +
                " logical compound rather than the expanded sub-column.");
    }
}

void WorldMatrixSystem::AsyncRecomposeJob::Execute(uint32_t chunk) {
    // A short last chunk is clamped to count, and a chunk that starts beyond it does nothing.
    const uint32_t begin = chunk * perJob;
    if (begin >= count) return;
    RunKernel(args, rowList, begin, std::min(count, begin + perJob), allRows != 0);
}

// The order of staticQuery_'s terms matters: Tick reads gpu_slot as column 1. The dynamic query
// forbids the static column, so no table matches both.
WorldMatrixSystem::WorldMatrixSystem()
    : dynamicQuery_{Q::Exact("pos", 3),      Q::Exact("rot", 4),      Q::Exact("sclh", 3), Q::Exact("entity_id", 1),
                    Q::Exact("sort_key", 1), Q::Exact("gpu_slot", 1), Q::Exact("bsr", 1),  Q::Forbid("static")},
      staticQuery_{Q::Present("static"), Q::Exact("gpu_slot", 1)},
      staticSlotReader_(&Git::ReadSlot) {}

// The jobs of an in-flight recompose read this system's row list.
WorldMatrixSystem::~WorldMatrixSystem() { WaitPendingRecompose(); }

void WorldMatrixSystem::Tick() {
    const std::vector<Q::QueryBatch>& batches = dynamicQuery_.Fetch();
    if (batches.empty()) return;
    // Must come before anything below is rebuilt: jobs still in flight hold pointers into the
    // sphere caches and the row list.
    WaitPendingRecompose();
    log_ = {};
    uint64_t total = 0;
    uint32_t withRows = 0;
    const Q::QueryBatch* largest = nullptr;
    for (const Q::QueryBatch& b : batches) {
        if (!b.tableName || !*b.tableName) continue;
        total += b.rows;
        if (b.rows) ++withRows;
        // The comparison is strict, so among tables of equal size the first one fetched stays the
        // largest.
        if (!largest || b.rows > largest->rows) largest = &b;
    }
    if (total == 0) return;
    // Sized for all movers before recomposeTable asks for the mirror pointer and its capacity.
    Git::EnsureDynamic(uint32_t(total));

    staticTables_.clear();
    for (const Q::QueryBatch& b : staticQuery_.Fetch())
        staticTables_.push_back({b.tableId, static_cast<const uint32_t*>(b.Column(1)), b.rows});

    // With no parent links the two caches are neither filled by WriteOutputs nor cleared here.
    const bool hierarchy = !Ecs::Hierarchy::IsEmpty();
    if (hierarchy) {
        recomposed_.clear();
        worldCache_.clear();
    }
    RefreshKeyCaches();

    // Bound in place and never moved: each frame's table handle borrows its name.
    frames_.clear();
    frames_.reserve(batches.size());
    for (const Q::QueryBatch& b : batches) {
        if (!b.tableName || !*b.tableName) continue;
        MoverFrame& f = frames_.emplace_back();
        // A table that lacks a required column or has no rows gives its place back and is left out
        // of this tick, including for parent lookups.
        if (!BindFrame(b, f)) {
            frames_.pop_back();
            continue;
        }
        f.isLargest = &b == largest;
    }
    log_.largest = largest ? largest->tableName : "";
    // withRows == 1 means a single named mover table has rows; only then may the GPU composer be
    // offered the work.
    for (MoverFrame& f : frames_) recomposeTable(f, f.isLargest, withRows == 1);
    // Runs last because children need the worlds of unparented rows from every table, not just
    // their own.
    if (hierarchy) HierarchyPass();
}

// Fails without pos, rot, sclh, entity_id, the extent columns or at least one row. The columns
// avh, vel, tags, parent, sort_key and gpu_slot are optional and stay null when absent, which
// later steps test for.
bool WorldMatrixSystem::BindFrame(const Q::QueryBatch& b, MoverFrame& f) {
    f.name = b.tableName;
    f.table = Q::TableHandle(f.name.c_str(), f.name.size());
    if (!f.table.Found()) return false;
    f.tableId = b.tableId;
    const Q::float3View p = f.table.GetFloat3("pos");
    const Q::float4View q = f.table.GetFloat4("rot");
    if (!p.x || !p.y || !p.z || !q.lane0 || !q.lane1 || !q.lane2 || !q.lane3) return false;
    f.pos[0] = p.x, f.pos[1] = p.y, f.pos[2] = p.z, f.posRows = p.rows;
    f.rot[0] = q.lane0, f.rot[1] = q.lane1, f.rot[2] = q.lane2, f.rot[3] = q.lane3, f.rotRows = q.rows;
    const char* sclh[3] = {"sclh_0", "sclh_1", "sclh_2"};
    const char* avh[3] = {"avh_0", "avh_1", "avh_2"};
    bool haveAvh = true;
    for (int l = 0; l < 3; ++l) {
        const Q::ColumnView s = f.table.GetColumn(sclh[l]);
        if (!s.data) return false;
        f.sclh[l] = static_cast<const uint16_t*>(s.data);
        f.sclhRows = s.rows;
        const Q::ColumnView a = f.table.GetColumn(avh[l]);
        f.avh[l] = static_cast<const uint16_t*>(a.data);
        f.avhRows = a.rows;
        haveAvh = haveAvh && a.data;
    }
    // A partial set is dropped, so testing avh[0] alone is enough everywhere else.
    if (!haveAvh) f.avh[0] = f.avh[1] = f.avh[2] = nullptr;
    const Q::float3View v = f.table.GetFloat3("vel");
    if (v.x && v.y && v.z) f.vel[0] = v.x, f.vel[1] = v.y, f.vel[2] = v.z, f.velRows = v.rows;
    f.bounds = BindBoundsColumns(f.table);
    // A column whose cell width differs from the expected one is treated as absent, so the casts
    // below do not read cells of another size.
    auto cells = [&](const char* name, uint32_t width, bool write) -> void* {
        const Q::ColumnView c = write ? f.table.GetColumnForWrite(name) : f.table.GetColumn(name);
        return c.data && c.width == width ? c.data : nullptr;
    };
    f.entityId = static_cast<const uint64_t*>(cells("entity_id", 8, false));
    // Opened for writing because recomposing a row clears its mover-dirty bit.
    f.tags = static_cast<uint64_t*>(cells("tags", 8, true));
    f.parent = static_cast<const uint64_t*>(cells("parent", 8, false));
    f.sortKey = static_cast<const uint16_t*>(cells("sort_key", 2, false));
    f.gpuSlot = static_cast<const uint32_t*>(cells("gpu_slot", 4, false));
    f.rows = p.rows;
    return f.entityId && f.rows != 0 && f.bounds.hasExtents;
}

// Indexed by sort key and rebuilt each tick. The radius of -1 set here stays on keys that do not
// decode or have no mesh, and WriteOutputs takes it as no sphere.
void WorldMatrixSystem::RefreshKeyCaches() {
    const uint32_t n = Rendering::BatchRegistry::BoundedCount();
    meshPerKey_.assign(n, nullptr);
    localSphere_.assign(n, DoDBBoundsSphere{0, 0, 0, -1});
    originSphere_.assign(n, DoDBBoundsSphere{-1, -1, -1, -1});
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t material = 0, meshId = 0;
        if (!Rendering::BatchRegistry::Decode(k, material, meshId)) continue;
        Graphics::Mesh* mesh = Rendering::MeshRegistry::Get(meshId);
        if (!mesh) continue;
        const Graphics::BoundingSphere s = Graphics::BoundingSphereFromAabb(mesh->bounds);
        meshPerKey_[k] = mesh;
        localSphere_[k] = {s.centre[0], s.centre[1], s.centre[2], s.radius};
        // The smallest sphere about the origin that still holds the mesh sphere: centre (3, 4, 0)
        // with radius 2 gives 5 + 2 = 7. Measured from the row's position, it covers the mesh
        // under any rotation.
        const float c = std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] + s.centre[2] * s.centre[2]);
        originSphere_[k] = {s.centre[0], s.centre[1], s.centre[2], c + s.radius};
    }
}

// True for a set mover-dirty tag, a non-zero avh lane or a non-zero velocity. Columns the table
// does not have add nothing.
bool WorldMatrixSystem::RowMoved(const MoverFrame& f, uint32_t r) const {
    if (f.tags && (f.tags[r] & Ecs::Hierarchy::kMoverDirtyTag)) return true;
    if (f.avh[0] && HalfNonZero(f.avh[0][r] | f.avh[1][r] | f.avh[2][r])) return true;
    // A NaN lane compares unequal to 0, so it counts as moving.
    return f.vel[0] && (f.vel[0][r] != 0.0f || f.vel[1][r] != 0.0f || f.vel[2][r] != 0.0f);
}

// Leaves either allRows set with an empty list or the chosen rows in rowList_, in ascending order.
// An empty list without allRows means there is nothing to do.
void WorldMatrixSystem::SelectRows(const MoverFrame& f, bool hierarchy, bool& allRows) {
    const uint32_t n = uint32_t(f.rows);
    auto parented = [&](uint32_t r) { return f.parent && f.parent[r] != 0; };
    if (f.avh[0] && f.tags) {
        // With a hierarchy allRows is never set here, because parented rows have to be filtered
        // out for HierarchyPass.
        if (!hierarchy) {
            bool every = true;
            for (uint32_t r = 0; r < n && every; ++r) every = HalfNonZero(f.avh[0][r] | f.avh[1][r] | f.avh[2][r]);
            if (every) {
                allRows = true;
                return;
            }
        }
        // One bit per row, rounded up to whole bytes: row 13 is bit 5 of byte 1.
        moving_.assign((n + 7) / 8, 0);
        uint32_t set = 0;
        for (uint32_t r = 0; r < n; ++r)
            if (RowMoved(f, r)) moving_[r / 8] |= uint8_t(1u << (r % 8)), ++set;
        if (!hierarchy && set == n) {
            allRows = true;
            return;
        }
        for (uint32_t r = 0; r < n; ++r)
            if ((moving_[r / 8] >> (r % 8) & 1) && !parented(r)) rowList_.push_back(r);
        return;
    }
    // Without a tags column nobody can flag a moved row, so every unparented row is listed.
    for (uint32_t r = 0; r < n; ++r)
        if ((!f.tags || RowMoved(f, r)) && !parented(r)) rowList_.push_back(r);
}

const uint8_t* WorldMatrixSystem::CullBlocks(const MoverFrame& f, bool hierarchy) {
    FrameCullRecord& record = FrameCullRecord::Current();
    // Rounded up, so 10000 rows make three blocks, the last one partly filled.
    const uint64_t blocks = (f.rows + kBlockRows - 1) / kBlockRows;
    if (record.table != f.name) record.pending.clear();
    record.table = f.name;
    record.culled = 0;
    record.blocks.assign(blocks, 0);
    // Resizing keeps the pending bytes of earlier ticks and gives new blocks 0. The blocks bytes,
    // in contrast, start again from 0 on every call.
    record.pending.resize(blocks, 0);
    record.anyPending = std::find(record.pending.begin(), record.pending.end(), 1) != record.pending.end();
    // The record has already been reset at this point, so its readers see no culled blocks on this
    // early exit or the next.
    if (hierarchy || LiveShadowRenderingSystems() > 0) return nullptr;
    const Q::BlockBoundsStore& store = Q::BlockBoundsRegistry::Instance().Find(f.name.c_str(), f.name.size());
    const CameraFrustumList& frusta = CameraFrustumList::Current();
    const uint32_t cameras = std::min(frusta.count, CameraFrustumList::kMaxCameras);
    // Block bounds made for another row count no longer describe these rows, and without a camera
    // there is nothing to test against; both cases recompose everything.
    if (store.blockCount != blocks || store.rowCount != f.rows || cameras == 0) return nullptr;
    for (uint64_t b = 0; b < blocks; ++b) {
        const float* lo = store.blocks.data() + 6 * b;
        const float* hi = lo + 3;
        float c[3], e[3];
        // The box as centre and half size, the form the plane test needs.
        for (int a = 0; a < 3; ++a) c[a] = (lo[a] + hi[a]) / 2, e[a] = (hi[a] - lo[a]) / 2;
        bool seen = false;
        for (uint32_t cam = 0; cam < cameras && !seen; ++cam) {
            bool inside = true;
            for (int p = 0; p < 6 && inside; ++p) {
                const float* n = frusta.planes[cam][p];
                // How far the box extends along the plane normal. For plane (1, 0, 0, 0) and x
                // from -5 to -1, the centre is -3 and the reach 2, giving -1: outside. For x from
                // -5 to 1 it is 3 - 2 = 1: kept.
                const float reach = std::fabs(n[0]) * e[0] + std::fabs(n[1]) * e[1] + std::fabs(n[2]) * e[2];
                // Written as a negated less-than so that a NaN bound or plane counts as inside and
                // the block is still recomposed.
                inside = !(reach + (n[0] * c[0] + n[1] * c[1] + n[2] * c[2] + n[3]) < 0.0f);
            }
            seen = inside;
        }
        // The pending byte is only ever set here; a block coming back into view does not clear it.
        if (!seen) record.blocks[b] = 1, record.pending[b] = 1, record.anyPending = true, ++record.culled;
    }
    return record.culled > 0 ? record.blocks.data() : nullptr;
}

void WorldMatrixSystem::recomposeTable(MoverFrame& f, bool isLargest, bool onlyTable) {
    // The previous table may still be in flight, and its jobs read rowList_ and inFlight_, which
    // are about to be overwritten.
    WaitPendingRecompose();
    const bool hierarchy = !Ecs::Hierarchy::IsEmpty();
    rowList_.clear();
    bool allRows = false;
    SelectRows(f, hierarchy, allRows);
    const uint32_t n = uint32_t(f.rows);
    const uint32_t count = allRows ? n : uint32_t(rowList_.size());
    ++log_.tables;
    log_.allRowTables += allRows ? 1 : 0;
    log_.listedRows += rowList_.size();
    const uint8_t* skip = isLargest ? CullBlocks(f, hierarchy) : nullptr;

    float* records = nullptr;
    uint32_t capacity = 0;
    const bool slots = Git::DynamicMirror(&records, nullptr, &capacity);
    // The kernel's arguments carry no parent column, so any hierarchy sends the table to the
    // scalar code. It also needs sort keys, slots, at least one cached sphere and a mirror to
    // write into.
    const bool kernel = !hierarchy && f.sortKey && f.gpuSlot && !localSphere_.empty() && slots &&
                        !EnvSet(g_noKernel, "QV_WMS_NO_KERNEL");
    // With centre columns the kernel writes centres, so it takes the mesh's own sphere; without
    // them the bounds are about the row's position and need the sphere about the origin.
    const bool centres = f.bounds.bsx && f.bounds.bsy && f.bounds.bsz;
    const std::vector<DoDBBoundsSphere>& spheres = centres ? localSphere_ : originSphere_;
    DoDBRecomposeArgs a{};
    bool accepted = false;
    if (kernel) {
        ++log_.kernelTables;
        a.pos_x = f.pos[0], a.pos_y = f.pos[1], a.pos_z = f.pos[2];
        a.rot_x = f.rot[0], a.rot_y = f.rot[1], a.rot_z = f.rot[2], a.rot_w = f.rot[3];
        a.scale_x = f.sclh[0], a.scale_y = f.sclh[1], a.scale_z = f.sclh[2];
        a.slot = f.gpuSlot;
        // Drops the top bit of the slot value before it is used as an index.
        a.slot_mask = 0x7FFFFFFFu;
        a.slot_capacity = capacity;
        a.page_skip = skip;
        a.matrices = records;
        if (centres) a.centre_x = f.bounds.bsx, a.centre_y = f.bounds.bsy, a.centre_z = f.bounds.bsz;
        a.radius = f.bounds.bsr, a.extent_x = f.bounds.bex, a.extent_y = f.bounds.bey, a.extent_z = f.bounds.bez;
        a.bounds_index = f.sortKey;
        a.bounds = spheres.data();
        a.bounds_count = uint32_t(spheres.size());
        // The kernel clears the mover-dirty bit itself, as WriteOutputs does for scalar rows.
        a.flag_words = f.tags;
        a.flag_clear = f.tags ? Ecs::Hierarchy::kMoverDirtyTag : 0;
        a.streaming = MoveByVelocitySystem::StreamsRows(n) ? 1 : 0;
        if (n > 0 && onlyTable) {
            WarnMissingDirtyBases(f.name.c_str());
            GpuComposeOffer offer;
            std::copy(f.pos, f.pos + 3, offer.pos);
            std::copy(f.rot, f.rot + 4, offer.rot);
            std::copy(f.sclh, f.sclh + 3, offer.scale);
            offer.table = f.name.c_str();
            for (int g = 0; g < 3; ++g) {
                uint64_t rows = 0;
                offer.dirtyBits[g] = reinterpret_cast<const uint64_t*>(
                    Q::ArchetypeQuery::RequireWritableDirty(f.name.c_str(), offer.dirtyColumns[g], &rows));
            }
            offer.slots = f.gpuSlot;
            offer.rows = n;
            offer.slotCapacity = capacity;
            ++log_.gpuOffers;
            accepted = g_gpuCompose && g_gpuCompose(offer);
            // Only the matrix output is withdrawn. The kernel still runs below, because the bounds
            // and the tags remain the CPU's work.
            if (accepted) a.matrices = nullptr, a.slot = nullptr;
        }
    }
    // Called for every table, also with false, so an accepted offer does not carry over to the
    // next one. It has to precede the dirty marks further down.
    Git::SetDirtySuppressed(accepted);

    const unsigned workers = JobScheduler::WorkerCount();
    if (!hierarchy && workers > 0 && count >= kBlockRows) {
        // Aims at about two chunks per worker plus one, but no chunk size under 1024. With 8
        // workers, 100000 rows give 5882 per chunk and 18 chunks; 5000 rows give 1024 per chunk
        // and 5 chunks.
        const uint32_t per = std::max(1024u, count / (2 * workers + 1));
        const uint32_t jobs = (count + per - 1) / per;
        ++log_.scheduledLoops;
        log_.lastJobs = jobs;
        // Only kernel work may outlive this call. The scalar code is always waited for, since its
        // chunks use the frame and the two chunk fields.
        if (kernel && !EnvSet(g_sync, "QV_WMS_SYNC")) {
            // Kept in a member because the jobs read it after this function has returned.
            inFlight_.args = a;
            inFlight_.rowList = allRows ? nullptr : rowList_.data();
            inFlight_.count = count;
            inFlight_.perJob = per;
            inFlight_.allRows = allRows ? 1 : 0;
            Pending() = JobScheduler::ScheduleParallelFor(inFlight_, jobs, 0);
            ++log_.inFlightLoops;
            // The upload waits for the jobs: WaitPendingRecompose flushes after its wait.
            Git::MarkDynamicDirty();
            MarkBoundsDirty(f, 0, f.rows);
            return;
        }
        RecomposeChunkJob job;
        job.system = this;
        // The two constants select direct mirror writes and no hierarchy bookkeeping, as chunks
        // running side by side require.
        job.scalar = [](WorldMatrixSystem* s, void* frame, uint32_t b, uint32_t e) {
            s->ScalarRows(*static_cast<MoverFrame*>(frame), b, e, s->chunkAllRows_, s->chunkSkip_, true, false);
        };
        // Handed over through members because the function pointer has no room for them. They are
        // set before scheduling and stay fixed until the wait ends.
        chunkAllRows_ = allRows;
        chunkSkip_ = skip;
        job.frame = &f;
        job.args = a;
        job.list = rowList_.data();
        job.count = count;
        job.per = per;
        job.kernel = kernel;
        job.allRows = allRows;
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, jobs, 0));
        Git::MarkDynamicDirty();
    } else if (kernel) {
        RunKernel(a, rowList_.data(), 0, count, allRows);
        if (count > 0) Git::MarkDynamicDirty();
    } else {
        // The one route that passes hierarchy on, so the rows written here seed recomposed_ and
        // worldCache_ for HierarchyPass.
        ScalarRows(f, 0, count, allRows, skip, false, hierarchy);
    }
    // Marks the whole table, however few rows were listed.
    if (count > 0) MarkBoundsDirty(f, 0, f.rows);
    Git::UploadDirty();
}

namespace Detail {
void ForgetWorldMatrixSettingsForTesting() {
    g_noKernel = -1;
    g_sync = -1;
    WarnedTables().clear();
}
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Systems

