#pragma once
// The spatial index: an eight-wide bounding-volume tree over axis-aligned boxes, kept in
// one caller-owned buffer with no pointers in it (only item numbers and node numbers), so
// a buffer can be moved or copied whole.
//
// Two forms. The bare form (no header) is built once from n items and can only be
// refitted. The slotted form starts with a 256-byte header (magic 0xD0DB3271) and keeps
// its leaves in 32-entry item blocks with parent links, so single items can be appended,
// removed and updated. Every reading call accepts either form.
//
// Item numbers stay below 2^29. Boxes are inclusive. No call locks or allocates; calls
// that only read may run together on one index, nothing may read while a call writes it.
#include <cstdint>

extern "C" {

struct dodb_table;

// Three arrays indexed by item number, in the order x, y, z.
struct dodb_vec3_arrays {
    const float* x;
    const float* y;
    const float* z;
};
struct dodb_half3_arrays {   // IEEE 754 half-precision bit patterns
    const uint16_t* x;
    const uint16_t* y;
    const uint16_t* z;
};

// Where the builder and the maintenance calls read item boxes. Layout 0: a = minima,
// b = maxima (floats). Layout 1: a = centres (floats), b = half extents (halves).
struct dodb_spatial_source {
    const void* a[3];
    const void* b[3];
    uint32_t layout;
};

struct dodb_spatial_pair {
    uint32_t first;
    uint32_t second;
};

constexpr uint32_t kDoDbSpatialMagic = 0xD0DB3271u;
constexpr uint32_t kDoDbSpatialNone = 0xFFFFFFFFu;

uint64_t dodb_spatial_bytes_bare(uint64_t items);     // 256 for 0
uint64_t dodb_spatial_bytes(uint64_t capacity);       // 0 when out of range

// 0; -9 null buffer or record; -10 short buffer (nothing written), or a bare tree whose
// node ranges ran out above a 255-item leaf, or a slotted tree out of nodes or blocks
// (the root, or the slotted header, is then cleared).
int64_t dodb_spatial_build(void* buffer, uint64_t length, const dodb_vec3_arrays* minimum,
                           const dodb_vec3_arrays* maximum, uint64_t items);
int64_t dodb_spatial_build_half(void* buffer, uint64_t length, const dodb_vec3_arrays* centre,
                                const dodb_half3_arrays* half, uint64_t items);
// The bare build with a smaller node capacity than its size formula gives (1 to that
// capacity): the same procedure, for exercising subtrees whose node ranges run out.
int64_t dodb_spatial_build_nodes(void* buffer, uint64_t length, const dodb_vec3_arrays* minimum,
                                 const dodb_vec3_arrays* maximum, uint64_t items, uint64_t nodeCapacity);
int64_t dodb_spatial_index_build(void* buffer, uint64_t length, const dodb_vec3_arrays* minimum,
                                 const dodb_vec3_arrays* maximum, uint64_t items, uint64_t capacity);
int64_t dodb_spatial_index_build_half(void* buffer, uint64_t length, const dodb_vec3_arrays* centre,
                                      const dodb_half3_arrays* half, uint64_t items, uint64_t capacity);

// Six planes {nx, ny, nz, d} from a column-major view-projection matrix (-w <= z <= w).
void dodb_frustum_from_matrix(float* planes, const float* matrix);
// One byte per item: 1 inside or touching all six planes. 0, or -9.
int64_t dodb_spatial_cull(uint8_t* visibility, const void* index, const float* planes, uint64_t items);
// Candidate pairs: items of overlapping leaves, in the slotted form only those whose
// coarse boxes (kept per item, rounded outward) overlap too; every overlapping pair is
// among them. Records past the capacity are counted only; the count saturates at
// 0xFFFFFFFF.
int64_t dodb_spatial_pairs_between(const void* indexA, uint64_t itemsA, const void* indexB, uint64_t itemsB,
                                   dodb_spatial_pair* pairs, uint32_t capacity, uint32_t* count);
int64_t dodb_spatial_pairs_within(const void* index, uint64_t items, dodb_spatial_pair* pairs, uint32_t capacity,
                                  uint32_t* count);
int64_t dodb_spatial_refit(void* index, const dodb_vec3_arrays* minimum, const dodb_vec3_arrays* maximum,
                           uint64_t items);
int64_t dodb_spatial_refit_half(void* index, const dodb_vec3_arrays* centre, const dodb_half3_arrays* half,
                                uint64_t items);

// Slotted form only. `items` is the item count after the change. An update moves an
// item whose box left its leaf's box to the leaf it fits best (the whole index is built
// again when no node or block is left for that).
int64_t dodb_spatial_index_append(const dodb_spatial_source* source, void* index, uint64_t items, uint32_t item);
int64_t dodb_spatial_index_remove(const dodb_spatial_source* source, void* index, uint64_t items, uint32_t item);
int64_t dodb_spatial_index_update(const dodb_spatial_source* source, void* index, uint64_t items,
                                  const uint32_t* list, uint64_t count);

// Table hooks: 0 without a kept (mode 2) index; -9 when a spatial column is missing.
int64_t dodb_table_spatial_on_append(dodb_table* table, uint64_t row);
// Called after the last row's cells moved into `row`.
int64_t dodb_table_spatial_on_remove(dodb_table* table, uint64_t row);
int64_t dodb_table_spatial_on_update(dodb_table* table, const uint32_t* rows, uint64_t count);

// After a hook failed on a kept tree: rebuilds it, and drops it when that fails too.
void dodb_table_spatial_after_row_hook(dodb_table* table, int64_t hookResult);

// Whole trees built since the process started (bare and slotted, successful or not).
uint64_t dodb_spatial_build_count(void);
// Nested walks started because a fixed walk stack was full.
uint64_t dodb_spatial_nested_walks(void);

// The operations table the store installs at start-up.
struct dodb_spatial_tree_ops;
const dodb_spatial_tree_ops* dodb_spatial_tree_default_ops(void);

}  // extern "C"
