#pragma once
// Where a baked panel's picture lies on an atlas page, and the process-wide table of the
// page rectangles that the panels' quads sample, sorted by quad entity so that the draw
// extraction finds one by bisection without allocating. Main thread only.
#include <cstdint>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct UiBakeAtlasBlock {
    bool paged = false;
    uint32_t pg = 0;
    uint32_t ax = 0, ay = 0;    // top-left texel inside the page
    uint32_t aw = 0, ah = 0;    // picture size in texels
    uint32_t apw = 0, aph = 0;  // page size in texels
};

struct UiBakeQuadUv {
    uint64_t quad = 0;
    uint16_t u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // 0 the page's left or top edge, 65535 its far edge
};

class UiBakeQuadUvs {
public:
    static UiBakeQuadUvs& Instance();

    // Records or replaces the quad's rectangle; a block that is not paged removes it.
    void Set(uint64_t quad, const UiBakeAtlasBlock& block);
    // False when the quad had no record.
    bool Erase(uint64_t quad);
    // Null when the quad has no record.
    const UiBakeQuadUv* Find(uint64_t quad) const;
    void Clear() { records_.clear(); }

    const UiBakeQuadUv* Data() const { return records_.data(); }
    uint64_t Count() const { return records_.size(); }

private:
    std::vector<UiBakeQuadUv> records_;
};

}  // namespace Oskeldar::Quorvane::Ui
