#pragma once
// One entity's transform, tags, sort key and bounds written into, and read back from,
// every DoDB row it owns, whichever tables those are. Each call locates the entity's rows
// afresh and resolves columns by name per row: it serves single entities (a pointer, a
// controller, an adopted row), not bulk updates, which the systems do column-wise.
//
// A row whose table lacks a column is passed over in silence. Pushes act on every row;
// a TryRead fills its out-parameter from the first row that supplies every lane it needs
// and returns true, otherwise it returns false and leaves the out-parameter alone.
//
// The world matrix is no column: it lives in the GPU instance table at the row's gpu_slot.
//
// Thread rules: main thread (systems, scene loading, replication adoption), no locks; the
// static queries and the reported-name list are built on first use.
#include <cstdint>
#include <string>

#include "Host/GMath.h"

namespace Oskeldar::Quorvane::Ecs::DoDB {

constexpr uint64_t kMoverDirtyTag = 0x800;

// Each lane, then the world matrix recomposed (when the entity has a mover row).
void PushEntityPositionToDoDB(uint64_t entity, const GMath::f32x3& position);
void PushEntityRotationToDoDB(uint64_t entity, const GMath::Quaternion& rotation);
// scale_0..2 as f32 and sclh_0..2 as halves (nearest, ties to even), then recomposed.
void PushEntityScaleToDoDB(uint64_t entity, const GMath::f32x3& scale);
void PushEntitySortKeyToDoDB(uint64_t entity, uint16_t key);
// Sets or clears bit (index & 63) of tags.
void PushEntityTagBitToDoDB(uint64_t entity, uint8_t bit, bool on);
// True when at least one row was written; a column of another width is refused.
bool PushEntityU16ToDoDB(uint64_t entity, const char* column, uint16_t value);
bool PushEntityU32ToDoDB(uint64_t entity, const char* column, uint32_t value);
// The seven bounds cells of a world box, one encoding for render rows and brush rows:
// centre as f32, sphere radius (x 1.0001) and half extents as halves rounded toward
// +infinity, so the stored volume never shrinks below the true one.
struct EncodedWorldBox {
    float centre[3] = {};  // bsx, bsy, bsz
    uint16_t radius = 0;   // bsr
    uint16_t extent[3] = {};  // bex, bey, bez
};
EncodedWorldBox EncodeWorldBox(const GMath::f32x3& min, const GMath::f32x3& max);
// The encoded box into every row of the entity.
void PushEntityWorldAabbToDoDB(uint64_t entity, const GMath::f32x3& min, const GMath::f32x3& max);
// Into the instance slot of every row that has a gpu_slot.
void PushEntityWorldMatrixToDoDB(uint64_t entity, const GMath::f32m4x4& world);

bool TryReadEntityPositionFromDoDB(uint64_t entity, GMath::f32x3& out);
bool TryReadEntityRotationFromDoDB(uint64_t entity, GMath::Quaternion& out);
// scale_0..2, else the halves sclh_0..2 of the same row.
bool TryReadEntityScaleFromDoDB(uint64_t entity, GMath::f32x3& out);
bool TryReadEntitySortKeyFromDoDB(uint64_t entity, uint32_t& out);
bool TryReadEntityTagsFromDoDB(uint64_t entity, uint64_t& out);
bool TryReadEntityU16FromDoDB(uint64_t entity, const char* column, uint16_t& out);
bool TryReadEntityWorldMatrixFromDoDB(uint64_t entity, GMath::f32m4x4& out);

// Writes the three lanes named by `columns` (a null name is skipped) of one row.
void WriteF32x3Cells(const char* table, uint32_t row, const char* const columns[3], const GMath::f32x3& value);

// Position, rotation and scale (defaults 0, identity, 1) composed, pushed and returned.
GMath::f32m4x4 ComposeEntityWorldMatrix(uint64_t entity);
// Marks the mover row; when there is one, as ComposeEntityWorldMatrix.
void RecomposeEntityWorldMatrix(uint64_t entity);
// Sets MoverDirtyTag on the first mover row (pos as exactly three lanes, sort_key, tags)
// in query order; true when a row was marked. Only one row is marked.
bool MarkEntityMoverDirty(uint64_t entity);

// The cell of `column` at `row` of `table` as a T, or null: no table, column or row, or a
// column width other than sizeof(T) (width 0, unknown to the schema, is accepted).
// Instances for uint16_t, uint32_t and float.
template <typename T>
T* TypedCell(const char* column, const char* table, uint32_t row);
// Logs the first refusal of each table and column once: "[#1212] REFUSED generic access ...".
void CheckGenericAccessWidth(const char* table, const char* column, uint32_t columnWidth, uint32_t typeWidth);
// "table.column", a null part written as "?".
std::string QualifiedColumnName(const char* table, const char* column);

// Called by code that replaces or moves rows. Nothing here fills these caches (every call
// locates rows afresh), so they stay empty; the hooks are cheap and safe at any time.
void ClearBridgeMap();
void ClearSwitchCache();
void ClearLoadCache();
void ForgetLoadCacheEntry(uint64_t entity);
void ClearPlayCache();

}  // namespace Oskeldar::Quorvane::Ecs::DoDB

namespace Oskeldar::Quorvane::PlaySession {
// The process-wide play flag: false at start; cleared on every scene switch.
bool IsActive();
void ClearActive();
// The driver of a session (an editor's Play and Stop, or a test) sets it.
void SetActive(bool on);
}  // namespace Oskeldar::Quorvane::PlaySession
