#pragma once
// World-matrix recomposition of mover tables and the squared-distance kernel.
//
// Every frame each moving row turns its position, rotation quaternion and half-float
// scale into a 3x4 world matrix at its GPU slot and refreshes its world bounds from the
// local sphere of its render batch. Runs of consecutive rows go eight at a time (AVX2 and
// F16C); everything else row by row. Every path computes a row's matrix, centre and
// radius with the same operations, so the result does not depend on which path ran:
// centre k = fma(lz, m_k2, fma(ly, m_k1, fma(lx, m_k0, p_k))), radius rounded up to a
// half float (never below the computed product).
//
// Any thread may call; calls over disjoint rows that map to distinct slots may run at once.
#include <cstdint>

extern "C" {

// Local bounding sphere of a render batch; a negative (or NaN) radius marks no bounds.
struct DoDBBoundsSphere {
    float cx, cy, cz, radius;
};

// Column pointers are bases indexed by absolute row.
struct DoDBRecomposeArgs {
    const float* pos_x;
    const float* pos_y;
    const float* pos_z;
    const float* rot_x;
    const float* rot_y;
    const float* rot_z;
    const float* rot_w;
    const uint16_t* scale_x;   // IEEE halves, always required
    const uint16_t* scale_y;
    const uint16_t* scale_z;
    const uint64_t* id_source; // optional, exactly when ids is given
    const uint32_t* slot;
    uint32_t slot_mask;
    uint32_t slot_capacity;    // records in matrices and ids
    const uint32_t* row_list;  // optional; null: entry i is row first_row + i
    uint64_t count;
    const uint8_t* page_skip;  // optional, one byte per 4096-row page, non-zero = skip
    float* matrices;           // optional, 12 floats per slot, 16-byte aligned with streaming
    uint32_t* ids;             // optional
    float* centre_x;           // optional
    float* centre_y;
    float* centre_z;
    uint16_t* radius;          // optional
    uint16_t* extent_x;
    uint16_t* extent_y;
    uint16_t* extent_z;
    const uint16_t* bounds_index;
    const DoDBBoundsSphere* bounds;
    uint32_t bounds_count;
    uint64_t* flag_words;      // optional, never with dirty_bits
    uint64_t flag_clear;
    int32_t first_row;
    uint32_t streaming;        // non-zero: contiguous eight-slot writes bypass the cache
    uint64_t* dirty_bits;      // optional, bit (row & 63) of word (row >> 6)
};

// Rows processed (page-skipped entries not counted), or -9 for refused arguments, in which
// case nothing is written.
int64_t dodb_world_matrix_recompose(const DoDBRecomposeArgs* args);

// Eight-row executors over rows first .. first + n - 1 (n a positive multiple of 8) of an
// accepted argument record; they need AVX2 and F16C and write no dirty marks.
void dodb_recompose_full_x8(const DoDBRecomposeArgs* args, uint32_t first, uint64_t n);
void dodb_recompose_bounds_x8(const DoDBRecomposeArgs* args, uint32_t first, uint64_t n);

// Parameter block of the eight-row kernel that also writes bound centres, for runs whose
// rows share one bounds sphere and whose slots are scattered.
struct DoDBRecomposeBlockArgs {
    const uint16_t* scale[3];
    const float* rot[4];
    const float* pos[3];
    float* matrices;
    uint32_t* ids;             // slot owners, may be null
    const uint32_t* slot;
    const uint64_t* id_source; // read only when ids is not null
    uint32_t slot_mask;
    uint32_t slot_capacity;
    uint32_t first_row;
    uint32_t count;            // a positive multiple of 8
    float* centre[3];
    uint16_t* radius[4];       // radius and the three extents
    float local_centre[3];
    float local_radius;
};
void dodb_kernel_recompose_world_matrices(const DoDBRecomposeBlockArgs* args);

// IEEE binary16 of v rounded toward +infinity (bit-equal to the processor's conversion
// with that rounding, NaNs included).
uint16_t dodb_f32_to_f16_up(float v);

// out[i] = fma(dz, dz, fma(dy, dy, dx * dx)) with d = lane - point; 16 lanes with
// AVX-512 (scalar tail), 8 lanes with AVX2 (masked tail), else one row at a time.
void dodb_kernel_distance_sq(float* out, const float* const* xyz, const float* point, uint64_t n);

// Paths taken by the calling thread's last dodb_world_matrix_recompose call, so tests can
// see the walk's choices.
struct DoDBRecomposePaths {
    uint64_t one_row;     // rows composed one at a time
    uint64_t eight_rows;  // rows handed to an eight-row executor
    uint32_t block_runs, full_runs, bounds_runs;
};
DoDBRecomposePaths dodb_recompose_last_paths(void);

}  // extern "C"
