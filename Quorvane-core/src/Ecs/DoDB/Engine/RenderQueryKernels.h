#pragma once
// The pieces that run inside a render query: frustum culling of rows eight at a time
// (bound spheres refined by their boxes, or boxes by their positive vertices, with an
// optional distance window), compaction of the visible rows into key/index records, and a
// stable radix sort of those records. A query runs these per 4096-row block of each source
// table every frame, so they stay allocation-free.
//
// Every vector path gives the bits of the scalar form. Any thread; the caller owns every
// buffer passed.
#include <cstdint>

extern "C" {

// Columns are indexed by absolute row; the mask by (row - first_row) / 8.
struct DoDBCullParams {
    const float* planes;          // six (a, b, c, d); inside when a*x + b*y + c*z + d >= 0
    const float* centre[3];       // null centre[0]: box mode
    const uint16_t* radius;       // halves
    const uint16_t* extent[3];    // halves
    const float* pv_x[6];         // box mode: per plane the min or max x column along its normal
    const float* pv_y[6];
    const float* pv_z[6];
    float abs_normals[18];        // per plane |a|, |b|, |c|
    uint64_t first_row;
    uint64_t count;               // the kernel handles count rounded down to a multiple of 8
    uint8_t* mask_out;            // bit i of byte k: row first_row + 8k + i visible
    const float* distance;        // squared camera distances, may be null
    const uint16_t* lod_min;      // halves, may be null (no distance window)
    const uint16_t* lod_max;
    float camera[3];
    uint32_t compute_distances;   // non-zero: distances from the centres and the camera
};

// Whole groups of eight; needs AVX2 and F16C (16 lanes with AVX-512 when distances are
// not computed).
void dodb_kernel_cull_blocks(const DoDBCullParams* params);
// All count rows: the kernel on the whole groups when the store's flags allow, the rest
// (and everything below AVX2) in scalar code; the last byte's bits past count are 0.
void dodb_render_query_cull(const DoDBCullParams* params);

struct DoDBKeyIndex {
    int64_t key;
    uint64_t index;
};

struct DoDBCompactParams {
    const uint8_t* visibility;  // one byte per row, non-zero = visible
    uint64_t rows;
    const void* keys;           // may be null (key 0)
    uint64_t key_width;         // 1, 2, 4 or 8 (sign-extended); 0 without keys
    uint64_t index_tag;         // or-ed into every index
    DoDBKeyIndex* out;
    uint32_t* emitted;          // first free record, updated
    uint32_t capacity;
};
// 0 when every visible row was emitted, 1 when the capacity stopped it.
int32_t dodb_kernel_compact_visible(const DoDBCompactParams* params);

struct DoDBSortParams {
    DoDBKeyIndex* records;
    DoDBKeyIndex* scratch;  // as many records
    uint32_t count;
    uint32_t ascending;     // zero: descending
};
// Stable, eight byte passes; the result ends in records.
void dodb_kernel_radix_sort_keys(const DoDBSortParams* params);

}  // extern "C"
