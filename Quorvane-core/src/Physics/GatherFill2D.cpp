// The slot fill from table rows, the range bounds, the velocity write-back and the
// hand-over of split velocities to the pending-correction store.
#include <algorithm>
#include <bit>
#include <cmath>

#include "Ecs/DoDB/Engine/PhysicsKernels.h"
#include "Jobs/JobScheduler.h"
#include "Physics/BodyTables.h"
#include "Physics/Gather2D.h"
#include "Physics/PhysicsJobs2D.h"
#include "Physics/PhysicsStages2D.h"

namespace Oskeldar::Quorvane {
namespace {

PhysicsMaterial2D g_materials[32];

// Runs one row chunk per index. Each item writes its own counter, and the rows write to the slots
// they map to, so no lock is needed as long as no two rows share a slot.
struct FillJob : ParallelForJob {
    Gather2D* gather = nullptr;
    const FillItem2D* items = nullptr;
    uint32_t* filled = nullptr;
    void Execute(uint32_t i) override {
        const FillItem2D& item = items[i];
        filled[i] = gather->FillRowRange(gather->sources[item.source], item.source, item.firstRow, item.endRow);
    }
};

}  // namespace

void PhysicsMaterials2D::Reset() {
    Physics2D::Detail::Note("materials.reset");
    for (PhysicsMaterial2D& m : g_materials) m = PhysicsMaterial2D{};
}
// Returns the live array. An edit reaches a body when FillRowRange next writes its slot, since
// friction and restitution are copied there.
PhysicsMaterial2D* PhysicsMaterials2D::Table() { return g_materials; }

// Needs the slot map and the flags from MarkUnchangedRanges to be final, because both decide which
// slots are written. rowsFilled counts slots really written, not rows visited.
void Gather2D::FillRows() {
    sourceSkipped.assign(sources.size(), 0);
    const bool sleepingSame = !sleepingUnchanged.empty() && sleepingUnchanged[0];
    if (sleepingSame)
        for (size_t a = 0; a < sources.size(); ++a) {
            const GatherSource2D& s = sources[a];
            // When the first sleeping range is unchanged, a source with no awake rows has nothing
            // to write. For example, 10 rows with 8 sleeping and 2 excluded are skipped without
            // visiting them one by one.
            if (s.kind == 0 && s.rows > 0 && s.rows == s.sleepingRows + s.excludedRows) sourceSkipped[a] = 1;
        }
    rowsFilled = 0;
    uint64_t total = 0;
    for (const GatherSource2D& s : sources) total += s.rows;
    if (total == 0) return;
    if (JobScheduler::WorkerCount() != 0 && total >= PhysicsTunables2D::GatherParallelMinRows()) {
        fillItems.clear();
        // At least 1, or the row loop below would never advance. A source of 2500 rows with a
        // chunk of 1024 becomes 0 to 1024, 1024 to 2048 and 2048 to 2500.
        const uint32_t chunk = std::max(1u, PhysicsTunables2D::GatherFillChunkRows());
        for (uint32_t a = 0; a < sources.size(); ++a) {
            if (sourceSkipped[a]) continue;
            for (uint32_t r = 0; r < sources[a].rows; r += chunk)
                fillItems.push_back({a, r, std::min(sources[a].rows, r + chunk)});
        }
        report.fillItems = uint32_t(fillItems.size());
        if (fillItems.empty()) return;
        FillJob job;
        job.gather = this;
        job.items = fillItems.data();
        fillItemSlots.assign(fillItems.size(), 0);
        job.filled = fillItemSlots.data();
        AccessDecl access = Physics::MakeGatherAccess();
        Physics::Dispatch(job, uint32_t(fillItems.size()), PhysicsTunables2D::GatherGrain(), access);
        // The counters are summed after the dispatch, so the jobs never write to a shared total.
        for (const uint32_t n : fillItemSlots) rowsFilled += n;
        return;
    }
    for (uint32_t a = 0; a < sources.size(); ++a)
        if (!sourceSkipped[a]) {
            rowsFilled += FillRowRange(sources[a], a, 0, sources[a].rows);
        }
}

// Writes the scratch slots for rows first to end, exclusive, of one source. Optional columns that
// are absent get a default, and the function returns how many slots it wrote.
uint32_t Gather2D::FillRowRange(const GatherSource2D& s, uint32_t a, uint32_t first, uint32_t end) {
    BodyScratch2D& b = scratch;
    uint32_t filled = 0;
    const float kAngle = std::bit_cast<float>(0x38C90FDBu);
    for (uint32_t r = first; r < end; ++r) {
        const int32_t mapped = s.rowMap ? s.rowMap[r] : -1;
        // A negative entry has no slot. An unchanged slot keeps the values of an earlier fill, so
        // its columns must not be touched.
        if (mapped < 0 || slotUnchanged[uint32_t(mapped)]) continue;
        const uint32_t i = uint32_t(mapped);
        ++filled;
        const float px = s.pos.x[r], py = s.pos.y[r];
        const float theta = s.rot ? float(s.rot[r]) * kAngle : 0.0f;
        const bool dims = s.colDim.Both(), offs = s.colOff.Both();
        // FoldRow hashes these same fallbacks for missing columns. Change a default here and there
        // together, or a signature will no longer describe what was filled.
        const float dx = dims ? s.colDim.x[r] : 0.5f, dy = dims ? s.colDim.y[r] : 0.5f;
        const float ox = offs ? s.colOff.x[r] : 0.0f, oy = offs ? s.colOff.y[r] : 0.0f;
        const uint8_t shape = s.colType[r];
        const float c = std::cos(theta), sn = std::sin(theta);
        // The collider offset is in body space, so it is turned by the body's angle before it is
        // added to the position.
        const float cx = px + ox * c - oy * sn, cy = py + ox * sn + oy * c;
        float ex = dx, ey = dx;
        if (shape == 1) {
            // A turned box needs the projection of both half sizes on each axis. With dx 2 and dy
            // 1 at a quarter turn, ex becomes 1 and ey 2. Any shape other than 1 is treated as a
            // circle with radius dx.
            ex = std::fabs(dy * sn) + std::fabs(dx * c);
            ey = std::fabs(dx * sn) + std::fabs(dy * c);
        }
        const float minX = cx - ex, minY = cy - ey, maxX = cx + ex, maxY = cy + ey;
        b.posX[i] = px;
        b.posY[i] = py;
        b.posZ[i] = 0.0f;
        const bool vel = s.vel.Both();
        // The gathered copy starts equal to the working velocity. ScatterVelocities later writes
        // back only the difference between the two.
        b.velX[i] = b.gatheredVelX[i] = vel ? s.vel.x[r] : 0.0f;
        b.velY[i] = b.gatheredVelY[i] = vel ? s.vel.y[r] : 0.0f;
        b.velZ[i] = 0.0f;
        b.angVelZ[i] = b.gatheredAngVel[i] = s.angVel ? s.angVel[r] : 0.0f;
        const bool asleep = s.asleep && s.asleep[r] != 0;
        // A sleeping body gets an inverse mass of 0, which also keeps its inverse inertia at 0
        // below.
        const float invMass = (asleep || !s.invMass) ? 0.0f : s.invMass[r];
        b.invMass[i] = invMass;
        float inertia = 0.0f;
        const bool fixed = s.bodyFlags && (s.bodyFlags[r] & 2u);
        if (invMass > 0.0f && !fixed && s.rot) {
            const float m = 1.0f / invMass;
            if (shape == 1)
                dodb_inv_inertia_box(&m, &dx, &dy, 1, &inertia);
            else
                dodb_inv_inertia_circle(&m, &dx, 1, &inertia);
            const float d2 = ox * ox + oy * oy;
            // Moves the inertia from the collider's centre to the body's origin, in inverse form:
            // 1 / (I + m * d2). With an inverse inertia of 0.5, m 2 and d2 1, the result is 0.5 /
            // 2 = 0.25, which matches I = 2 + 2.
            if (inertia > 0.0f && d2 > 0.0f) inertia = inertia / (1.0f + inertia * m * d2);
        }
        b.invInertia[i] = inertia;
        float f = s.ovrFriction ? s.ovrFriction[r] : -1.0f;
        float e = s.ovrRestitution ? s.ovrRestitution[r] : -1.0f;
        const uint32_t k = s.colMat && s.colMat[r] < 32 ? s.colMat[r] : 0;
        // Written as a negated test so that NaN falls back to the material as well as the negative
        // value that means no override.
        if (!(f >= 0.0f)) f = g_materials[k].friction;
        if (!(e >= 0.0f)) e = g_materials[k].restitution;
        b.friction[i] = f;
        b.restitution[i] = e;
        b.shape[i] = shape;
        b.radius[i] = shape == 1 ? 0.0f : dx;
        b.halfWidth[i] = shape == 1 ? dx : 0.0f;
        b.halfHeight[i] = shape == 1 ? dy : 0.0f;
        b.auxLane[i] = shape == 1 ? BodyScratch2D::BoxHalfDepth(dx, dy) : BodyScratch2D::kBoxHalfDepth;
        b.cosAngle[i] = c;
        b.sinAngle[i] = sn;
        // Half angles, because this is the quaternion of a turn about the z axis; the x and y
        // parts would be zero.
        b.quatW[i] = std::cos(theta * 0.5f);
        b.quatZ[i] = std::sin(theta * 0.5f);
        b.aabbMinX[i] = minX;
        b.aabbMinY[i] = minY;
        b.aabbMaxX[i] = maxX;
        b.aabbMaxY[i] = maxY;
        b.centerX[i] = cx;
        b.centerY[i] = cy;
        b.centerZ[i] = 0.0f;
        // Derived from the stored bounds rather than from ex, so the half extent agrees with the
        // box even where adding a large position has rounded it.
        b.halfExtentX[i] = Physics2D::HalfUp((maxX - minX) * 0.5f);
        b.halfExtentY[i] = Physics2D::HalfUp((maxY - minY) * 0.5f);
        // The way back from slot to table row. Both scatter functions depend on these two columns,
        // which is why FoldRow puts source and row into the full signature.
        b.sourceIndex[i] = a;
        b.sourceRow[i] = r;
        b.entityId[i] = s.entityIds ? s.entityIds[r] : 0;
        b.bodyFlags[i] = s.bodyFlags ? s.bodyFlags[r] : 0;
        b.materialId[i] = s.colMat ? s.colMat[r] : 0;
        b.colliderFlags[i] = s.colFlags ? s.colFlags[r] : 0;
    }
    return filled;
}

// Must run after FillRows, since it reads the boxes written there. A range that is empty or holds
// only NaN boxes ends with hasBounds 0 and zeroed bounds.
void Gather2D::ComputeRangeBounds() {
    const auto bound = [&](std::vector<GatherRange2D>& ranges, const std::vector<uint8_t>& unchanged) {
        for (size_t k = 0; k < ranges.size(); ++k) {
            // MarkUnchangedRanges has already copied the earlier bounds into such a range.
            if (k < unchanged.size() && unchanged[k]) continue;
            GatherRange2D& g = ranges[k];
            g.minX = g.minY = g.maxX = g.maxY = 0.0f;
            g.hasBounds = 0;
            for (uint32_t i = g.first; i < g.first + g.count; ++i) {
                // A NaN bound pairs with nothing; as the first body it would poison the range's
                // bounds and hide every other body of the range from the cell overlap test.
                if (std::isnan(scratch.aabbMinX[i]) || std::isnan(scratch.aabbMinY[i]) ||
                    std::isnan(scratch.aabbMaxX[i]) || std::isnan(scratch.aabbMaxY[i]))
                    continue;
                // The first usable body sets the bounds directly. Starting from the zeros would
                // pull the origin in: a body spanning 10 to 11 would give 0 to 11.
                if (!g.hasBounds) {
                    g.minX = scratch.aabbMinX[i];
                    g.minY = scratch.aabbMinY[i];
                    g.maxX = scratch.aabbMaxX[i];
                    g.maxY = scratch.aabbMaxY[i];
                    g.hasBounds = 1;
                    continue;
                }
                g.minX = std::min(g.minX, scratch.aabbMinX[i]);
                g.minY = std::min(g.minY, scratch.aabbMinY[i]);
                g.maxX = std::max(g.maxX, scratch.aabbMaxX[i]);
                g.maxY = std::max(g.maxY, scratch.aabbMaxY[i]);
            }
        }
    };
    bound(awakeRanges, awakeUnchanged);
    bound(sleepingRanges, sleepingUnchanged);
    bound(staticRanges, staticUnchanged);
}

// Adds the change since the gather instead of overwriting, so a value written to the table in
// between survives. If 3 was gathered, the slot now holds 5 and the table 4, the row ends at 6.
void Gather2D::ScatterVelocities() {
    Physics2D::Detail::Note("gather.scatter-velocities");
    const BodyScratch2D& b = scratch;
    for (uint32_t i = awakeTier.first; i < awakeTier.first + awakeTier.count; ++i) {
        const float dvx = b.velX[i] - b.gatheredVelX[i];
        const float dvy = b.velY[i] - b.gatheredVelY[i];
        const float dw = b.angVelZ[i] - b.gatheredAngVel[i];
        if (dvx == 0.0f && dvy == 0.0f && dw == 0.0f) continue;
        if (b.sourceIndex[i] >= sources.size()) continue;
        const GatherSource2D& s = sources[b.sourceIndex[i]];
        const uint32_t r = b.sourceRow[i];
        // Source and row are checked against the current sources before the table is written,
        // which keeps a stale link from writing out of range.
        if (r >= s.rows) continue;
        if (s.velWrite[0] && s.velWrite[1]) {
            s.velWrite[0][r] += dvx;
            s.velWrite[1][r] += dvy;
        }
        if (s.angVelWrite) s.angVelWrite[r] += dw;
    }
}

void Gather2D::ScatterPositionCorrections(const uint64_t* resting, uint32_t restingCount) {
    Physics2D::Detail::Note("gather.scatter-corrections");
    // Cleared first, so a body without a split velocity this time keeps no correction from an
    // earlier call, and the additions below start from zero.
    Physics2D::ZeroAllPendingCorrections();
    const BodyScratch2D& b = scratch;
    std::vector<Physics2D::PendingCorrections*>& records = scatterRecords_;
    records.assign(sources.size(), nullptr);
    for (uint32_t i = awakeTier.first; i < awakeTier.first + awakeTier.count; ++i) {
        if (b.splitVelX[i] == 0.0f && b.splitVelY[i] == 0.0f && b.splitAngVel[i] == 0.0f) continue;
        // The resting list is indexed by slot and holds entity ids. Comparing the id keeps an
        // entry recorded for another body in that slot from suppressing this one.
        if (resting && i < restingCount && resting[i] == b.entityId[i]) continue;
        const uint32_t a = b.sourceIndex[i], r = b.sourceRow[i];
        if (a >= sources.size() || r >= sources[a].rows) continue;
        // Looked up once per source, and only when the source has a correction to store.
        if (!records[a]) records[a] = &Physics2D::PendingCorrectionsFor(sources[a].name, sources[a].rows);
        records[a]->vx[r] += b.splitVelX[i];
        records[a]->vy[r] += b.splitVelY[i];
        records[a]->w[r] += b.splitAngVel[i];
        records[a]->pending = 1;
    }
}

}  // namespace Oskeldar::Quorvane
