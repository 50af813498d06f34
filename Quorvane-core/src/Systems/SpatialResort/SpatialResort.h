#pragma once
// Re-sorts every row of the largest mover table (the frame cull record's) into Morton order
// of `pos` (6 bits an axis), so rows near in space share 4096-row blocks. Every fixed-width
// column moves with its rows, BOOL bits and validity bits too; all rows are marked dirty, the
// entity index and the zone maps follow the new order, and the dynamic GPU slots are
// renumbered when the rows fill them. A table with a variable-width column is refused.
// Main thread only, with no job using the table.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Ecs::DoDB {

struct ResortPlan {
    std::vector<std::string> permuted;  // fixed-width columns, catalogue order
    std::vector<uint32_t> widths;
    std::vector<std::string> unmoved;  // BOOL and ZEROSIZE
    std::string refused;               // the first variable-width column
    // Cached with the name and the catalogue version; the refusal is logged once per both.
    static const ResortPlan& For(const std::string& table);
};

// True when the table was re-sorted.
bool SpatialResort();

namespace ResortDetail {
void BuildMortonPermutation(const float* x, const float* y, const float* z, uint32_t n, std::vector<uint32_t>& keys,
                            std::vector<uint32_t>& counts, std::vector<uint32_t>& permutation);
void PermuteColumn(void* column, uint32_t width, const uint32_t* permutation, uint32_t n, std::vector<uint8_t>& scratch);
// The body over 4096-row ranges [begin, end): on the workers when there are any and more
// than three ranges, else in order here.
void ForChunks(uint32_t count, const std::function<void(uint32_t, uint32_t)>& body);
}  // namespace ResortDetail

}  // namespace Oskeldar::Quorvane::Ecs::DoDB
