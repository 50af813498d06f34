/*
 * Packs panel pictures into a few large shared pages and writes their texels there. Each page has
 * its own skyline, a left-to-right list of nodes giving the first free row over each stretch of
 * columns. A caller claims a rectangle first, which raises the skyline and fills a block, then
 * blits into the returned page with that same block; the blit ends by repeating the picture's edge
 * into the gutter. The pages and the claimed count live in UiBakeState, which the scene lifecycle
 * also resets and adjusts.
 */
#include "Ui/Bake/UiBake.h"

#include "Host/Log.h"

#include <algorithm>
#include <cstring>

namespace Oskeldar::Quorvane::Ui {

namespace {

constexpr uint32_t kMaxPages = 4;
constexpr uint32_t kMinPageSide = 128;
constexpr uint32_t kMaxPageSide = 2048;
constexpr uint32_t kPageGutter = 1;
constexpr uint32_t kPackerSideLimit = 16384;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// The x and y are the corner of the padded rectangle, gutter included; index is the node the new
// level is inserted before.
struct Spot {
    bool found = false;
    size_t index = 0;
    uint32_t x = 0, y = 0;
};

// Steps 1 to 3 of a placement: the bottom-left node for a w by h picture.
Spot Search(const SkylinePacker& p, uint32_t w, uint32_t h) {
    Spot best;
    if (!p.valid || w == 0 || h == 0) return best;
    const uint64_t g2 = 2ull * p.gutter;
    // Bounding the padded size here also keeps the 32-bit w + 2 * gutter in Place from wrapping.
    if (uint64_t(w) + g2 > kPackerSideLimit || uint64_t(h) + g2 > kPackerSideLimit) return best;
    const uint64_t pw = uint64_t(w) + g2, ph = uint64_t(h) + g2;
    if (pw > p.width || ph > p.height) return best;
    uint64_t bestBottom = 0;
    for (size_t i = 0; i < p.skyline.size(); ++i) {
        const SkylinePacker::Node& node = p.skyline[i];
        if (uint64_t(node.x) + pw > p.width) continue;
        uint64_t y = 0, span = 0;
        bool fits = false;
        // The rectangle rests on the highest node beneath it. With nodes (x 0, y 22, width 32) and
        // (x 32, y 0, width 96), a padded width of 40 sits at y 22 when it starts at x 0, but at y
        // 0 when it starts at x 32.
        for (size_t j = i; j < p.skyline.size(); ++j) {
            y = std::max<uint64_t>(y, p.skyline[j].y);
            if (y + ph > p.height) break;
            span += p.skyline[j].width;
            if (span >= pw) {
                fits = true;
                break;
            }
        }
        if (!fits) continue;
        const uint64_t bottom = y + ph;
        // The lowest bottom edge wins, and the smaller x settles a tie, so the same sequence of
        // sizes gives the same layout.
        if (!best.found || bottom < bestBottom || (bottom == bestBottom && node.x < best.x)) {
            best.found = true;
            best.index = i;
            best.x = node.x;
            best.y = uint32_t(y);
            bestBottom = bottom;
        }
    }
    return best;
}

uint32_t PagesInUse(const UiBakeState& state) {
    // The claimed count can exceed the pages in memory: ValidateManifest raises it for pages known
    // just from the manifest. Both must count against the limit.
    return std::max<uint32_t>(state.pagesClaimed, uint32_t(std::min<size_t>(state.pages.size(), UINT32_MAX)));
}

// The block records the picture without its gutter, plus the page size, which AtlasRectBad later
// compares between entries of one page.
void FillBlock(UiBakeAtlasBlock& block, const UiBakeAtlasPage& page, const UiBakePlacement& at) {
    block.paged = true;
    block.pg = uint32_t(page.index);
    block.ax = at.x;
    block.ay = at.y;
    block.aw = at.w;
    block.ah = at.h;
    block.apw = page.width;
    block.aph = page.height;
}

// FNV-1a over the eight bytes of v, lowest byte first, so the result does not depend on the
// machine's byte order.
uint64_t MixU64(uint64_t hash, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (v >> (8 * i)) & 0xFFu;
        hash *= kFnvPrime;
    }
    return hash;
}

}  // namespace

// The skyline starts as one node at row 0 across the full width. A side of 3 is the least that
// leaves one texel inside a gutter of 1; an invalid packer finds room for nothing.
SkylinePacker::SkylinePacker(uint32_t w, uint32_t h, uint32_t g)
    : width(w), height(h), gutter(g), skyline{Node{0, 0, w}},
      valid(w >= 3 && w <= kPackerSideLimit && h >= 3 && h <= kPackerSideLimit) {}

bool SkylinePacker::Fits(uint32_t w, uint32_t h) const { return Search(*this, w, h).found; }

UiBakePlacement SkylinePacker::Place(uint32_t w, uint32_t h) {
    UiBakePlacement out;
    const Spot spot = Search(*this, w, h);
    if (!spot.found) return out;
    // The skyline reserves the padded size while the caller gets the inner rectangle. A 30x20
    // picture with gutter 1 in an empty page takes 32x22 at (0, 0) and is returned as 30x20 at (1,
    // 1).
    AddLevel(spot.index, spot.x, spot.y, w + 2 * gutter, h + 2 * gutter);
    out.placed = true;
    out.x = spot.x + gutter;
    out.y = spot.y + gutter;
    out.w = w;
    out.h = h;
    return out;
}

// Inserts the new level, then restores the skyline's rules: nodes do not overlap, and neighbours
// differ in height. Placing 32x22 at the corner of a 128-wide page turns (0, 0, 128) into (0, 22,
// 32) and (32, 0, 96), read as x, y, width.
void SkylinePacker::AddLevel(size_t index, uint32_t x, uint32_t y, uint32_t pw, uint32_t ph) {
    if (index > skyline.size()) return;
    skyline.insert(skyline.begin() + std::ptrdiff_t(index), Node{x, y + ph, pw});
    const uint64_t end = uint64_t(x) + pw;
    // Nodes wholly under the new level are erased; the first one that sticks out past its right
    // end is cut back to start there, and nothing beyond it can overlap.
    for (size_t j = index + 1; j < skyline.size() && skyline[j].x < end;) {
        Node& n = skyline[j];
        if (uint64_t(n.x) + n.width > end) {
            const uint32_t overlap = uint32_t(end - n.x);
            n.x += overlap;
            n.width -= overlap;
            break;
        }
        skyline.erase(skyline.begin() + std::ptrdiff_t(j));
    }
    // After a merge k stays put, because the next node has moved into its place and may have the
    // same height too.
    for (size_t k = 1; k < skyline.size();) {
        if (skyline[k].y == skyline[k - 1].y) {
            skyline[k - 1].width += skyline[k].width;
            skyline.erase(skyline.begin() + std::ptrdiff_t(k));
        } else {
            ++k;
        }
    }
}

namespace UiBake {

// Picks a power of two with room for about two such pictures per side, from 128 to 2048. For n =
// 100 the need is 204, giving 256; for n = 1100 the need of 2204 is capped at 2048, which still
// holds one.
uint32_t PageSide(uint32_t n) {
    const uint64_t need = 2ull * n + 4;
    if (need >= kMaxPageSide) return kMaxPageSide;
    uint32_t side = kMinPageSide;
    while (side < need) side *= 2;
    return side;
}

// Answers whether ClaimAtlasRect would succeed, by the same steps but without changing a page. The
// answer holds until the next claim.
bool CanPlace(uint32_t w, uint32_t h) {
    const UiBakeState& state = UiBakeState::Instance();
    for (const UiBakeAtlasPage& page : state.pages)
        if (page.packer.valid && page.packer.Fits(w, h)) return true;
    if (PagesInUse(state) >= kMaxPages) return false;
    return SkylinePacker(PageSide(w), PageSide(h), kPageGutter).Fits(w, h);
}

// Tries the pages in order and opens a new one when none has room. The returned pointer refers
// into state.pages, so it must not be kept across ResetForScene or LoadForScene, which clear them.
UiBakeAtlasPage* ClaimAtlasRect(uint32_t w, uint32_t h, UiBakeAtlasBlock& block) {
    block = UiBakeAtlasBlock{};
    UiBakeState& state = UiBakeState::Instance();
    for (UiBakeAtlasPage& page : state.pages) {
        const UiBakePlacement at = page.packer.Place(w, h);
        if (at.placed) {
            FillBlock(block, page, at);
            return &page;
        }
    }
    if (PagesInUse(state) >= kMaxPages) {
        NoRoomWarning(w, h);
        return nullptr;
    }
    UiBakeAtlasPage page;
    // The index comes from the claimed count, not from pages.size(): if the manifest kept panels
    // on page 1, the count is 2 and the first page opened in memory must be number 2.
    page.index = int32_t(state.pagesClaimed);
    page.packer = SkylinePacker(PageSide(w), PageSide(h), kPageGutter);
    page.width = page.packer.width;
    page.height = page.packer.height;
    const UiBakePlacement at = page.packer.Place(w, h);
    // The picture is tried before entries are erased or the count grows, so a refusal leaves the
    // state unchanged.
    if (!at.placed) {
        NoRoomWarning(w, h);
        return nullptr;
    }
    page.pixels.assign(size_t(page.width) * page.height * 4, 0);
    // A page that starts empty must not be presented by an older entry of the same index.
    std::vector<UiBakeEntry>& entries = state.entries;
    // Walking backwards keeps the indexes still to be visited valid while entries are erased.
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].block.paged && entries[i].block.pg == uint32_t(page.index))
            entries.erase(entries.begin() + std::ptrdiff_t(i));
    ++state.pagesClaimed;
    state.pages.push_back(std::move(page));
    UiBakeAtlasPage& added = state.pages.back();
    FillBlock(block, added, at);
    return &added;
}

// Clears the block with its gutter, copies the picture in, then fills the gutter. A null picture
// or one whose size differs from the block leaves the area zeroed, so no older texels remain
// there.
void BlitIntoPage(UiBakeAtlasPage& page, const UiBakeAtlasBlock& block, const uint8_t* texels, uint32_t w,
                  uint32_t h) {
    const uint64_t W = page.width, H = page.height;
    // Pixels that do not cover the page's size cannot be written safely.
    if (page.pixels.size() < W * H * 4) return;
    const int64_t g = page.packer.gutter;
    const int64_t x0 = std::max<int64_t>(0, int64_t(block.ax) - g);
    const int64_t x1 = std::min<int64_t>(int64_t(W), int64_t(block.ax) + block.aw + g);
    const int64_t y0 = std::max<int64_t>(0, int64_t(block.ay) - g);
    const int64_t y1 = std::min<int64_t>(int64_t(H), int64_t(block.ay) + block.ah + g);
    for (int64_t r = y0; r < y1 && x0 < x1; ++r)
        std::memset(page.pixels.data() + (uint64_t(r) * W + uint64_t(x0)) * 4, 0, size_t(x1 - x0) * 4);
    const bool inside = uint64_t(block.ax) + block.aw <= W && uint64_t(block.ay) + block.ah <= H;
    if (texels != nullptr && w == block.aw && h == block.ah && inside) {
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(page.pixels.data() + ((uint64_t(block.ay) + r) * W + block.ax) * 4,
                        texels + uint64_t(r) * w * 4, size_t(w) * 4);
    }
    // This must follow the copy, since the gutter is made from the picture's edge texels already
    // in the page.
    ExtrudeGutter(page.pixels.data(), page.width, page.height, block.ax, block.ay, block.aw, block.ah,
                  page.packer.gutter);
}

// Gives each gutter texel the value of the nearest picture texel, so a sample just past the edge
// reads the picture's own colour instead of a neighbour's. The gutter is clipped at the page
// border.
void ExtrudeGutter(uint8_t* texels, uint32_t pageW, uint32_t pageH, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                   uint32_t gutter) {
    if (texels == nullptr || gutter == 0 || w == 0 || h == 0) return;
    // A rectangle that starts outside the page has no edge texel inside it to repeat.
    if (x >= pageW || y >= pageH) return;
    const int64_t g = gutter;
    const int64_t rx = x, ry = y, rx1 = int64_t(x) + w, ry1 = int64_t(y) + h;
    const int64_t c0 = std::max<int64_t>(0, rx - g), c1 = std::min<int64_t>(pageW, rx1 + g);
    const int64_t r0 = std::max<int64_t>(0, ry - g), r1 = std::min<int64_t>(pageH, ry1 + g);
    for (int64_t r = r0; r < r1; ++r) {
        // Clamping row and column separately makes the corners repeat the corner texels. For a
        // picture at rows 1 to 20, row 0 copies row 1 and row 21 copies row 20.
        const int64_t sr = std::clamp(r, ry, ry1 - 1);
        for (int64_t c = c0; c < c1; ++c) {
            if (r >= ry && r < ry1 && c >= rx && c < rx1) continue;
            const int64_t sc = std::clamp(c, rx, rx1 - 1);
            std::memcpy(texels + (uint64_t(r) * pageW + uint64_t(c)) * 4,
                        texels + (uint64_t(sr) * pageW + uint64_t(sc)) * 4, 4);
        }
    }
}

// Mixes the placement into a content token, so a picture recorded at another spot or page size no
// longer matches. ValidateManifest repeats this calculation to check an entry; changing the field
// order would invalidate saved tokens.
uint64_t PlacementToken(uint64_t token, const UiBakeAtlasBlock& block) {
    uint64_t hash = MixU64(token, block.paged ? 1 : 0);
    if (!block.paged) return hash;
    for (uint32_t v : {block.pg, block.ax, block.ay, block.aw, block.ah, block.apw, block.aph}) hash = MixU64(hash, v);
    return hash;
}

void NoRoomWarning(uint32_t w, uint32_t h) {
    // The flag lasts for the whole process and is not reset with the scene, so the numbers logged
    // are those of the first refusal.
    static bool warned = false;
    if (warned) return;
    warned = true;
    LogLine::BeginWarn() << "[UiBake] no atlas page has room for a " << w << "x" << h << " panel ("
                         << PagesInUse(UiBakeState::Instance()) << " of " << kMaxPages
                         << " pages claimed, and a page is at most " << kMaxPageSide << " square); this panel "
                         << "falls back to its own texture, which costs a draw call "
                         << "per panel where bindless is unavailable.";
}

}  // namespace UiBake

}  // namespace Oskeldar::Quorvane::Ui
