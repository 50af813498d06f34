#pragma once
// Welds points within a tolerance onto the first point stored near them. Points live in
// cubic cells of the tolerance's size; a query searches the 27 cells around it in a fixed
// order and returns the first match, so results depend on storage order, never on which
// candidate is nearest. Stored coordinates never move.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane {

struct PolygonSoup;

class VertexWelder {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    void Reset(float tolerance);
    uint32_t Weld(const float p[3]);
    // Welds every vertex of the soup in order: ids get the welded ids, positions the
    // representatives' coordinates.
    void WeldAll(PolygonSoup& soup, std::vector<uint32_t>& ids);

    uint32_t Count() const { return uint32_t(next.size()); }
    const float* Point(uint32_t i) const { return &points[size_t(i) * 3]; }

    // FNV-1a over the three cell coordinates as 32-bit words.
    static uint64_t CellKey(int32_t x, int32_t y, int32_t z);

private:
    float toleranceSquared = 0;
    float inverseCellSize = 1;
    std::vector<float> points;
    std::vector<uint32_t> next;
    // The occupied cells by key, open addressing: a slot is taken when its stamp is the
    // current one, so a reset empties the table without touching it.
    std::vector<uint64_t> slotKeys;
    std::vector<uint32_t> slotHeads, slotStamps;
    uint32_t stamp = 1;
    uint32_t taken = 0;

    int32_t Cell(float v) const;
    // The first point of the cell of `key`, or kNone.
    uint32_t Head(uint64_t key) const;
    void AddCell(uint64_t key, uint32_t head);
};

}  // namespace Oskeldar::Quorvane
