/*
 * Decides which scratch slot each DoDB collider row gets, and drives the step that fills those
 * slots. Reserve has to succeed first: it sizes the lanes, row maps and hash once, and until then
 * a build returns an empty report. A build either reuses the saved layout or binds the tables
 * again, sorts rows into tiers and saves the result; then it marks unchanged ranges, fills rows
 * and computes bounds, in that order. The row maps written along the way are what
 * TryResolveGatherIndex later reads to turn an entity into a slot. The cell, hash and rounding
 * helpers keep no state, while the warning latches are shared by all gathers.
 */
#include "Physics/Gather2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Ecs/DoDB/DoDbCore.h"
#include "Ecs/DoDB/Engine/Catalog.h"
#include "Ecs/DoDB/Engine/Runtime.h"
#include "Ecs/DoDB/Engine/TableHandle.h"
#include "Ecs/EntityRows.h"
#include "Host/Log.h"
#include "Physics/BodyTables.h"
#include "Physics/Physics2DConfiguration.h"
#include "Physics/PhysicsStages2D.h"
#include "Physics/PhysicsWorld2D.h"

namespace Oskeldar::Quorvane {
namespace {

// Latches that let a warning through once: g_w1 for a refused velocity write pointer, g_w2 for
// turning bodies without a `rot` column. RearmWarnings clears them.
bool g_w1 = false, g_w2 = false;
// One latch per tier, indexed as ClampTier picks them: 0 awake, 1 sleeping, 2 static.
bool g_w4[3] = {false, false, false};

// Overwrites every element, not just the added ones, so a second reservation starts from the
// defaults. Allocation failure throws to the caller's handler.
template <typename T>
void Size(std::vector<T>& lane, uint32_t n, T value) {
    lane.assign(n, value);
}

}  // namespace

namespace Physics2D::Detail {
void RearmCellSortWarning();
}

// The one mutable set of tunables. The static accessors return references into it, so a write
// through any of them is seen by every later reader.
PhysicsTunables2D& PhysicsTunables2D::Instance() {
    static PhysicsTunables2D tunables;
    return tunables;
}

// Floors rather than truncates, so cells keep the same width across the origin: with size 32 and
// origin 0, v = -1 lands in cell -1 and v = 1 in cell 0. The subtraction is done in double to keep
// the precision a float difference would lose.
int32_t Physics2D::CellCoordinate(float v, float origin, float size) {
    const double c = std::floor((double(v) - double(origin)) / double(size));
    // NaN and out-of-range values are settled before the cast, because converting them to int32_t
    // is undefined. Far positions share the outermost cell.
    if (std::isnan(c)) return 0;
    if (c <= -2147483648.0) return INT32_MIN;
    if (c >= 2147483647.0) return INT32_MAX;
    return int32_t(c);
}

// Packs the x cell in the high half and the y cell in the low half. Adding 2^31 makes signed cell
// order match unsigned key order. With size 32 and origin 0, position (40, -1) is in cells 1 and
// -1, which become 0x80000001 and 0x7FFFFFFF, so the key is 0x800000017FFFFFFF.
uint64_t Physics2D::CellKey(float x, float y, float originX, float originY, float size) {
    // A zero, negative, NaN or infinite size puts every position under key 0, which amounts to a
    // single cell.
    if (!(size > 0.0f) || !std::isfinite(size)) return 0;
    const uint32_t cx = uint32_t(int64_t(CellCoordinate(x, originX, size)) + 2147483648ll);
    const uint32_t cy = uint32_t(int64_t(CellCoordinate(y, originY, size)) + 2147483648ll);
    return (uint64_t(cx) << 32) | cy;
}

// Rounds to nearest first and steps one value up only if that landed below v, so a stored extent
// is never smaller than the real one. 1.0001 rounds to 1.0 (0x3C00) and is raised to 0x3C01; 65510
// rounds to 65504 (0x7BFF) and is raised to infinity. NaN passes through.
uint16_t Physics2D::HalfUp(float v) {
    uint16_t h = dodb_float_to_half_rne(v);
    if (std::isnan(v)) return h;
    if (dodb_half_to_float(h) < v) {
        // Negative zero needs its own case: subtracting one from 0x8000 would give 0x7FFF, a NaN.
        // The next value up is the smallest positive subnormal.
        if (h == 0x8000) return 0x0001;
        // Negative bit patterns grow with magnitude, so moving toward +infinity means subtracting
        // one from them and adding one to the others.
        h = (h & 0x8000) ? uint16_t(h - 1) : uint16_t(h + 1);
    }
    return h;
}

// The SplitMix64 mixing steps. Each is invertible, so different keys never share a full hash; they
// can only meet after masking. Without the mixing, masking a cell key would use only low bits of
// the y cell and pile a whole row of cells onto one entry.
uint64_t Physics2D::HashKey(uint64_t key) {
    uint64_t z = key + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The result is a power of two, because probing wraps with a mask, and at least twice the ceiling,
// so half the entries stay empty and probes end. A ceiling of 8 gives 16, and 9 gives 32.
size_t KeyIndex2D::SizeFor(uint64_t ceiling) {
    size_t n = 16;
    while (n < 2 * ceiling) n <<= 1;
    return n;
}
bool KeyIndex2D::Reserve(uint64_t ceiling) {
    try {
        index.assign(SizeFor(ceiling), -1);
    } catch (const std::bad_alloc&) {
        // Leaves the index empty after a failure, so Find answers -1 instead of probing a table
        // sized for another ceiling.
        index.clear();
        index.shrink_to_fit();
        return false;
    }
    return true;
}
void KeyIndex2D::Clear() { std::fill(index.begin(), index.end(), -1); }
// Takes the first empty entry from the key's hash onward. It needs a reserved index with room
// left, otherwise the probe cannot end. It does not look for duplicates: a second entry for the
// same key would be hidden behind the first in Find, so look the key up before inserting.
void KeyIndex2D::Insert(uint64_t key, int32_t entry) {
    const size_t mask = index.size() - 1;
    size_t at = Physics2D::HashKey(key) & mask;
    while (index[at] >= 0) at = (at + 1) & mask;
    index[at] = entry;
}

// Gives every lane n elements, so one slot number addresses the same body in all of them. On false
// the lanes may be partly resized and the views not updated, so the scratch must not be used until
// a later call succeeds.
bool BodyScratch2D::Reserve(uint32_t n) {
    try {
        for (auto* lane : {&posX, &posY, &posZ, &velX, &velY, &velZ, &angVelZ, &angVelX, &angVelY, &invMass,
                           &invInertia, &friction, &restitution, &radius, &halfWidth, &halfHeight, &cosAngle,
                           &sinAngle, &quatX, &quatY, &quatZ, &aabbMinX, &aabbMinY, &aabbMaxX, &aabbMaxY, &centerX,
                           &centerY, &centerZ, &gatheredVelX, &gatheredVelY, &gatheredAngVel, &splitVelX, &splitVelY,
                           &splitAngVel})
            Size(*lane, n, 0.0f);
        // The planar bodies get a fixed z extent of half a unit each way, matched by the binary16
        // half extent below.
        Size(aabbMinZ, n, -0.5f);
        Size(aabbMaxZ, n, 0.5f);
        Size(auxLane, n, kBoxHalfDepth);
        // With x, y and z at zero, this makes each slot's default rotation the identity.
        Size(quatW, n, 1.0f);
        Size(shape, n, uint8_t(0));
        Size(halfExtentX, n, uint16_t(0));
        Size(halfExtentY, n, uint16_t(0));
        Size(halfExtentZ, n, Physics2D::HalfUp(0.5f));
        for (auto* lane : {&sourceIndex, &sourceRow, &bodyFlags, &materialId, &colliderFlags}) Size(*lane, n, 0u);
        Size(entityId, n, uint64_t(0));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // These are raw pointers into the lanes, so resizing a lane anywhere else would leave them
    // dangling. Several groups alias the same storage, such as the centers, and a write through
    // one shows in the others. The order inside each group is fixed; note that box3 takes the
    // quaternion with w first.
    views = Views{{centerX.data(), centerY.data(), centerZ.data()},
                  {halfExtentX.data(), halfExtentY.data(), halfExtentZ.data()},
                  {posX.data(), posY.data(), posZ.data(), velX.data(), velY.data(), velZ.data()},
                  {angVelX.data(), angVelY.data(), angVelZ.data()},
                  {splitVelX.data(), splitVelY.data(), splitAngVel.data()},
                  {centerX.data(), centerY.data(), centerZ.data()},
                  radius.data(),
                  {aabbMinX.data(), aabbMinY.data(), aabbMinZ.data(), aabbMaxX.data(), aabbMaxY.data(), aabbMaxZ.data()},
                  {centerX.data(), centerY.data(), halfWidth.data(), halfHeight.data(), cosAngle.data(), sinAngle.data()},
                  {centerX.data(), centerY.data(), centerZ.data(), halfWidth.data(), halfHeight.data(), auxLane.data(),
                   quatW.data(), quatX.data(), quatY.data(), quatZ.data()}};
    splitWritten = 1;
    return true;
}

// Skips three full-lane fills when nothing was written. Code that writes the split lanes must set
// splitWritten, or its values survive into the next use.
void BodyScratch2D::ClearSplitVelocities() {
    if (!splitWritten) return;
    std::fill(splitVelX.begin(), splitVelX.end(), 0.0f);
    std::fill(splitVelY.begin(), splitVelY.end(), 0.0f);
    std::fill(splitAngVel.begin(), splitAngVel.end(), 0.0f);
    splitWritten = 0;
}

bool Gather2D::Reserve(const PhysicsWorldCeilings2D& c) {
    Physics2D::Detail::Note("gather.reserve");
    // Dropped first and set again only at the end, so any early return leaves builds disabled.
    reserved_ = false;
    // Summed in 64 bits so that three large ceilings cannot wrap before the range check below.
    const uint64_t n = uint64_t(c.awakeBodies) + c.sleepingBodies + c.staticBodies;
    if (n == 0 || n > UINT32_MAX || Physics2D::Detail::Refused("gather.reserve")) return false;
    if (!scratch.Reserve(uint32_t(n))) return false;
    // The tiers lie back to back. Ceilings of 100, 50 and 200 start awake at 0, sleeping at 100
    // and static at 150, for 350 slots in all.
    awakeTier = {0, c.awakeBodies, 0};
    sleepingTier = {c.awakeBodies, c.sleepingBodies, 0};
    staticTier = {c.awakeBodies + c.sleepingBodies, c.staticBodies, 0};
    staticCellLimit_ = c.staticCells;
    // Sources hold pointers into the row maps that are reassigned below, so they cannot outlive
    // this call.
    sources.clear();
    for (auto* list : {&awakeRanges, &sleepingRanges, &staticRanges, &previousAwake, &previousSleeping, &previousStatic,
                       &savedAwake_, &savedSleeping_, &savedStatic_})
        list->clear();
    for (auto* flags : {&awakeUnchanged, &sleepingUnchanged, &staticUnchanged, &previousAwakeUnchanged,
                        &previousSleepingUnchanged, &previousStaticUnchanged})
        flags->clear();
    hasSavedLayout_ = false;
    // UINT64_MAX stands for no generation, so the next tracked build cannot match an older one.
    generation_ = UINT64_MAX;
    try {
        slotUnchanged.assign(n, 0);
        bodyRowMap_.assign(uint64_t(c.awakeBodies) + c.sleepingBodies, -1);
        foldChunks_.reserve(uint64_t(c.awakeBodies) + c.sleepingBodies + 1);
        lastFoldChunkRows.reserve(uint64_t(c.awakeBodies) + c.sleepingBodies + 1);
        staticRowMap_.assign(c.staticBodies, -1);
        staticKeys_.assign(c.staticBodies, 0);
        staticMembers_.assign(c.staticBodies, CellMember2D{});
        staticCells_.clear();
        // Room for the extreme case in which each static row has a cell to itself; the hash below
        // is sized the same way.
        staticCells_.reserve(c.staticBodies);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!staticHash_.Reserve(c.staticBodies)) return false;
    // The option is read at reservation, so the sort's buffers follow the value it has now. When
    // it is off they are emptied, and nothing from an earlier reservation remains.
    if (Physics2DConfiguration::Current().awakeCellSort) {
        if (!ReserveAwakeCellSort(c.awakeBodies)) return false;
    } else {
        awakeKeys_ = {};
        awakeCells_ = {};
        awakeCellList = {};
        awakeHash_ = {};
    }
    reserved_ = true;
    return true;
}

// Forgets the generation, so this build recomputes the sleep sums and the next tracked build does
// so too.
GatherReport2D Gather2D::BuildUntracked() {
    Physics2D::Detail::Note("gather.build-untracked");
    generation_ = UINT64_MAX;
    sameGeneration_ = false;
    return Build();
}

GatherReport2D Gather2D::BuildTracked(uint64_t generation) {
    Physics2D::Detail::Note("gather.build-tracked");
    // Compared before the new value is stored, or it would match itself. Two builds with
    // generation 7 make the second one "same", which lets AssignBodyTiers keep its sleep sums;
    // UINT64_MAX never matches, even when passed twice.
    sameGeneration_ = generation != UINT64_MAX && generation == generation_;
    generation_ = generation;
    return Build();
}

GatherReport2D Gather2D::Build() {
    if (!reserved_) return report = GatherReport2D{};
    uint64_t t = uint64_t(PhysicsPhaseClock::Start());
    // A reused layout skips table listing, binding and tier assignment. A rebuilt one is saved at
    // once as the candidate for the next reuse.
    if (!TryReuseLayout()) {
        BindArchetypeColumns();
        SaveLayout();
    }
    const uint64_t layout = uint64_t(PhysicsPhaseClock::Elapsed(int64_t(t)));
    t = uint64_t(PhysicsPhaseClock::Start());
    MarkUnchangedRanges();
    const uint64_t reuse = uint64_t(PhysicsPhaseClock::Elapsed(int64_t(t)));
    t = uint64_t(PhysicsPhaseClock::Start());
    FillRows();
    const uint64_t fill = uint64_t(PhysicsPhaseClock::Elapsed(int64_t(t)));
    t = uint64_t(PhysicsPhaseClock::Start());
    ComputeRangeBounds();
    // The times wait in locals until here because binding resets the whole report.
    report.layoutNs = layout;
    report.reuseNs = reuse;
    report.fillNs = fill;
    report.boundsNs = uint64_t(PhysicsPhaseClock::Elapsed(int64_t(t)));
    return report;
}

// Rebuilds sources, ranges and row maps from the current tables. If the runtime is not ready it
// stops with no sources and zero counts, after the last ranges have moved to the previous lists.
void Gather2D::BindArchetypeColumns() {
    sources.clear();
    // Swapping keeps the last build's ranges for comparison and recycles the older buffers'
    // capacity.
    previousAwake.swap(awakeRanges);
    previousSleeping.swap(sleepingRanges);
    previousStatic.swap(staticRanges);
    awakeRanges.clear();
    sleepingRanges.clear();
    staticRanges.clear();
    report = GatherReport2D{};
    awakeTier.count = sleepingTier.count = staticTier.count = 0;
    awakeCellList.clear();
    if (!Ecs::DoDB::RuntimeReady()) return;
    const Physics2DConfiguration& config = Physics2DConfiguration::Current();
    cellSize_ = config.gatherCellSize;
    originX_ = config.gatherOriginX;
    originY_ = config.gatherOriginY;
    // Names and rows only: the columns are bound by name below, and describing every table
    // each step cost more than the binding.
    // Most declared tables hold no rows: they are dropped before the sort, which orders the
    // rest as it would have (table names are unique).
    std::vector<Ecs::DoDB::TableRows> tables = Ecs::DoDB::ListTableRows();
    tables.erase(std::remove_if(tables.begin(), tables.end(), [](const auto& t) { return t.rows == 0; }), tables.end());
    // A fixed table order gives the same rows the same slots from build to build, whatever order
    // the listing returns.
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const Ecs::DoDB::TableRows& listed : tables) {
        GatherSource2D s;
        s.name = listed.name;
        const Ecs::DoDB::TableHandle h(s.name.c_str(), s.name.size());
        if (!h.Found()) continue;
        const Ecs::DoDB::ColumnView colType = h.GetColumn("col_type");
        const Ecs::DoDB::float2View pos = h.GetFloat2("pos");
        // Collider type and both position lanes are the minimum for a source; the columns bound
        // after this are optional and may stay null.
        if (!colType.data || !pos.lane0 || !pos.lane1) continue;
        s.colType = static_cast<const uint8_t*>(colType.data);
        s.pos = {pos.lane0, pos.lane1, pos.rows};
        const auto bindPair = [&](const char* field) {
            const Ecs::DoDB::float2View v = h.GetFloat2(field);
            return FloatPair2D{v.lane0, v.lane1, v.rows};
        };
        s.colDim = bindPair("col_dim");
        s.colOff = bindPair("col_off");
        s.vel = bindPair("vel");
        // Only a 16-bit `rot` is accepted; with any other type the source counts as having no
        // rotation.
        if (h.ColumnType("rot").kind == DODB_UINT16) s.rot = static_cast<const uint16_t*>(h.GetColumn("rot").data);
        s.invMass = static_cast<const float*>(h.GetColumn("inv_mass").data);
        // Both conditions are required: a body table without `inv_mass` is gathered as static.
        if (Physics2D::TableHasBodies(s.name.c_str()) && s.invMass) {
            s.kind = 0;
            s.angVel = static_cast<const float*>(h.GetColumn("ang_vel").data);
            s.bodyFlags = static_cast<const uint32_t*>(h.GetColumn("body_flags").data);
            s.asleep = static_cast<const uint8_t*>(h.GetColumn("asleep").data);
            const Ecs::DoDB::float2View w = h.GetFloat2ForWrite("vel");
            s.velWrite[0] = w.lane0;
            s.velWrite[1] = w.lane1;
            s.angVelWrite = s.angVel ? static_cast<float*>(h.GetColumnForWrite("ang_vel").data) : nullptr;
            // Counts as refused only when the read side resolved; a table that simply lacks the
            // column is not reported.
            const bool velRefused = s.vel.Both() && (!w.lane0 || !w.lane1);
            const bool angRefused = s.angVel && !s.angVelWrite;
            if ((velRefused || angRefused) && !g_w1) {
                g_w1 = true;
                LogLine::BeginError()
                    << "[Physics2D] DoDB refused a WRITE pointer for `" << s.name
                    << "`'s velocity while the read pointer resolved, so the scatter writes nothing back for every body "
                       "in this archetype -- and the solve still runs, so contacts, pairs, substeps and phaseMs all "
                       "stay healthy. A DIRTY-declared column is the reason it refuses; that column needs the "
                       "dirty-marking write path, not this one.";
            }
        } else {
            s.kind = 2;
            s.invMass = nullptr;
        }
        s.colMat = static_cast<const uint32_t*>(h.GetColumn("col_mat").data);
        s.colFlags = static_cast<const uint32_t*>(h.GetColumn("col_flags").data);
        s.ovrFriction = static_cast<const float*>(h.GetColumn("ovr_friction").data);
        s.ovrRestitution = static_cast<const float*>(h.GetColumn("ovr_restitution").data);
        s.ovrDensity = static_cast<const float*>(h.GetColumn("ovr_density").data);
        s.entityIds = static_cast<const uint64_t*>(h.GetColumn("entity_id").data);
        // Cut to the shortest of the table and its two required columns, so row indices stay
        // inside each: 500, 500 and 480 rows give 480. The last term keeps the count within 32
        // bits.
        s.rows = uint32_t(std::min<uint64_t>({h.RowCount(), colType.rows, pos.rows, UINT32_MAX}));
        // A source with its marker column always honours it: a disabled static collider
        // must be left out even in the first build, before any row was ever excluded.
        s.markerAware = s.kind == 2 ? s.colFlags != nullptr : s.asleep != nullptr;
        // Looks for one row that should turn: positive inverse mass without the fixed bit, or an
        // angular velocity other than zero, NaN included. The latch is tested first so the scan
        // stops costing anything once the warning is out.
        if (s.kind == 0 && !s.rot && !g_w2) {
            bool turns = false;
            for (uint32_t r = 0; r < s.rows && !turns; ++r) {
                const bool fixed = s.bodyFlags && (s.bodyFlags[r] & 2u);
                turns = (s.invMass[r] > 0.0f && !fixed) || (s.angVel && !(s.angVel[r] == 0.0f));
            }
            if (turns) {
                g_w2 = true;
                LogLine::BeginError()
                    << "[Physics2D] bodies in archetype '" << s.name
                    << "' (and possibly others) carry no `rot` column, so their orientation can neither be STORED nor "
                       "ADVANCED: they are simulated with zero angular inertia so they never roll or tip, and any "
                       "angular velocity they were authored with turns nothing. The 2D transform archetype that "
                       "carries `rot` is Sprite2DDynamic; PointMover2D does not. If that is what you meant, author "
                       "`fixedrotation` and leave the angular velocity at zero.";
            }
        }
        if (s.rows > 0) sources.push_back(std::move(s));
    }
    // Every row carrying a marker counts, including rows past a tier's cut (counted before
    // the tiers cut them), so that the integration stages never skip their exclusion tests
    // while such rows exist.
    int64_t excluded = 0;
    for (const GatherSource2D& s : sources)
        for (uint32_t r = 0; r < s.rows; ++r)
            excluded += s.kind == 0 ? (s.asleep && s.asleep[r] == 2) : (s.colFlags && (s.colFlags[r] & 2u) != 0);
    AssignBodyTiers();
    SortAwakeByCell();
    AssignStaticCells();
    // Saturates rather than wraps, so a huge count cannot turn negative.
    Physics2D::SetExcludedRowCount(int32_t(std::min<int64_t>(excluded, INT32_MAX)));
}

// Only reports; the caller has already left the rows out. The tier is told from its name: 'a'
// first is awake, 'l' second is sleeping, anything else static.
void Gather2D::ClampTier(const char* tier, uint32_t rows, uint32_t ceiling, uint32_t leftOut) {
    const int which = tier[0] == 'a' ? 0 : tier[1] == 'l' ? 1 : 2;
    if (g_w4[which]) return;
    g_w4[which] = true;
    LogLine::BeginError() << "[Physics2D] the " << tier << " gather ceiling is " << ceiling << " but the scene has "
                          << rows << " rows -- the excess is CLAMPED: " << leftOut
                          << (leftOut == 1 ? " body is" : " bodies are")
                          << " left out and do not collide. Raise the ceiling; the scratch is allocated once at world "
                             "init and never during a step.";
}

// Walks body rows in source order and hands out slots per tier; -1 means no slot. With ceilings of
// 2 awake and 2 sleeping, rows marked 0, 0, 0, 1 map to 0, 1, -1, 2, and the third row counts as
// clamped. A fifth row would exceed the four map entries and be cut before its marker is read.
void Gather2D::AssignBodyTiers() {
    uint32_t awake = 0, sleeping = 0;
    uint64_t total = 0;
    const uint64_t room0 = uint64_t(awakeTier.ceiling) + sleepingTier.ceiling;
    uint64_t sum0 = 0, sum1 = 0;
    for (uint32_t a = 0; a < sources.size(); ++a) {
        GatherSource2D& s = sources[a];
        ++report.sources;
        if (s.kind != 0) continue;
        // The shared row map has one entry per awake and sleeping slot, and excluded rows use
        // entries too. Cutting the source here keeps the writes below inside it. The cut rows are
        // all counted as awake, whatever their state.
        const uint64_t room = total < room0 ? room0 - total : 0;
        if (s.rows > room) {
            report.awakeClamped += uint32_t(s.rows - room);
            s.rows = uint32_t(room);
        }
        s.mapStart = uint32_t(total);
        s.firstIndex = awakeTier.first;
        s.rowMap = bodyRowMap_.data() + total;
        s.sleepingRows = s.excludedRows = 0;
        for (uint32_t r = 0; r < s.rows; ++r) {
            const uint8_t asleep = s.asleep ? s.asleep[r] : 0;
            // Marker 2 excludes the row from the gather without counting it as clamped; any other
            // nonzero value means sleeping.
            if (asleep == 2) {
                s.rowMap[r] = -1;
                ++s.excludedRows;
            } else if (asleep != 0) {
                if (sleeping < sleepingTier.ceiling) {
                    s.rowMap[r] = int32_t(sleepingTier.first + sleeping++);
                    ++s.sleepingRows;
                } else {
                    s.rowMap[r] = -1;
                    ++report.sleepingClamped;
                }
            } else if (awake < awakeTier.ceiling) {
                s.rowMap[r] = int32_t(awakeTier.first + awake++);
            } else {
                s.rowMap[r] = -1;
                ++report.awakeClamped;
            }
        }
        // Folds only sources that have sleeping rows, and skips the work when the generation is
        // unchanged. The sums are wrapping additions, so the order of the sources does not affect
        // them.
        if (s.sleepingRows > 0 && !sameGeneration_) {
            const SourceFold2D f = SleepFoldOfSource(a, s);
            sum0 += f.shapeSignature;
            sum1 += f.fullSignature;
        }
        total += s.rows;
    }
    // With an unchanged generation the local sums are zero because nothing was folded, and storing
    // them would wipe the valid ones.
    if (!sameGeneration_) {
        foldSum0_ = sum0;
        foldSum1_ = sum1;
    }
    awakeTier.count = report.awake = awake;
    sleepingTier.count = report.sleeping = sleeping;
    if (report.awakeClamped) ClampTier("awake", awake + report.awakeClamped, awakeTier.ceiling, report.awakeClamped);
    if (report.sleepingClamped) ClampTier("sleeping", sleeping + report.sleepingClamped, sleepingTier.ceiling, report.sleepingClamped);
    const auto mix = [](uint64_t x) {
        x *= 0x100000001B3ull;
        return x ^ (x >> 32);
    };
    if (awake) awakeRanges.push_back({awakeTier.first, awake, 0, 0, 0});
    if (sleeping) {
        // The scene epoch goes into the full signature only, so a new epoch changes that one even
        // when the sleeping rows are identical, while the shape signature stays put.
        const uint64_t q = mix(Physics2D::SceneEpoch() ^ 0x44BD2BD43771DC4Dull);
        sleepingRanges.push_back(
            {sleepingTier.first, sleeping, 0, mix(foldSum0_ ^ 0x44BD2BD43771DC4Dull), mix(q ^ foldSum1_)});
    }
}

// Looks up the slot from the latest layout. It returns false for entity 0, for tables that are not
// sources, and for rows that were cut, clamped or excluded; slot is then left untouched.
bool Gather2D::TryResolveGatherIndex(uint64_t entity, uint32_t& slot) const {
    if (entity == 0) return false;
    bool found = false;
    Ecs::DoDB::ForEachEntityRow(entity, [&](const char* table, uint32_t row) {
        if (found || table == nullptr) return;
        const size_t length = std::strlen(table);
        for (const GatherSource2D& s : sources) {
            if (s.name.size() != length || std::memcmp(s.name.data(), table, length) != 0) continue;
            if (row < s.rows && s.rowMap && s.rowMap[row] != -1) {
                slot = uint32_t(s.rowMap[row]);
                found = true;
            }
            // Table names are unique, so no later source can match once this one has, even if its
            // row has no slot.
            return;
        }
    });
    return found;
}

// Lets each warning be logged once more. The latches are not per instance, so this affects every
// gather.
void Gather2D::RearmWarnings() {
    Physics2D::Detail::Note("gather.rearm-warnings");
    g_w1 = g_w2 = false;
    Physics2D::Detail::RearmCellSortWarning();
    g_w4[0] = g_w4[1] = g_w4[2] = false;
}

}  // namespace Oskeldar::Quorvane
