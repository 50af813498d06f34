#pragma once
// CSG brush rows: one row of the DoDB table "CsgBrush" per brush entity, naming its CSG
// operation, its order among a receiver's operands and its procedural primitive, with
// the seven bounds columns the overlap pass rewrites every frame. A world holds tens to
// a few thousand brushes, so lookups by entity are linear scans of entity_id.
//
// Column views are valid only for the frame they were bound in: any row insertion may
// move the table's storage.
//
// Thread rules: main thread only (scene loading, the CSG systems' ticks, the sync step);
// the hook has no lock.
#include <cstdint>

#include "Assets/Primitives/PrimitiveMeshes.h"

namespace Oskeldar::Quorvane {

// One brush as read from its row.
struct CsgBrushRecord {
    uint64_t entity = 0;
    uint8_t op = 0;     // 0 add (a receiver), 1 subtract, 2 intersect
    int32_t order = 0;  // smaller first among a receiver's operands
    Assets::PrimitiveDesc primitive;
};

// Read-only views of entity_id .. csg_rings and the row count.
struct CsgBrushColumns {
    const uint64_t* entity = nullptr;
    const uint8_t* op = nullptr;
    const int32_t* order = nullptr;
    const uint8_t* shape = nullptr;
    const float* size[3] = {};
    const uint16_t* segments = nullptr;
    const uint16_t* rings = nullptr;
    uint64_t rows = 0;

    // False when the table or any of the nine columns is missing (out is then cleared).
    static bool Bind(CsgBrushColumns& out);
    Assets::PrimitiveDesc ReadDesc(uint32_t row) const;
};

// Writable views of the seven bounds columns and the row count.
struct CsgBrushBoundsColumns {
    float* centre[3] = {};        // bsx, bsy, bsz
    uint16_t* radius = nullptr;   // bsr, f16
    uint16_t* extent[3] = {};     // bex, bey, bez, f16
    uint64_t rows = 0;

    static bool Bind(CsgBrushBoundsColumns& out);
    // The world box's corners in the render rows' encoding (centre f32; radius x 1.0001
    // and half extents as halves rounded toward +infinity). A row past the count is ignored.
    void Write(uint32_t row, const float min[3], const float max[3]) const;
};

// Called after every brush row added (the scene points it at its CSG attach); empty at
// start.
extern void (*CsgBrushAddedHook)();

namespace CsgBrush {
// The table's row count; 0 when the table does not exist.
uint64_t TableExists();
// The first row whose entity_id is the entity; false for a missing or empty table.
bool FindRow(uint64_t entity, uint32_t& row);
// The record from the entity's first row; false (out untouched) when the columns cannot be
// bound or no row matches.
bool Read(uint64_t entity, CsgBrushRecord& out);
// Adds the entity's row with the primitive sanitised and zero bounds, then calls the hook.
// False without a word for entity 0 or an entity that has a row; false with an ERROR when
// the store refuses the row.
bool Attach(const CsgBrushRecord& record);
// Sets CsgBrushAddedHook; null empties it.
void SetCreatedHook(void (*hook)());
}  // namespace CsgBrush

}  // namespace Oskeldar::Quorvane
