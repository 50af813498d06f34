#include "Ui/GlyphMasks/MaskPages.h"

#include <algorithm>
#include <cstring>

#include "Ui/GlyphMasks/MaskRaster.h"

namespace Oskeldar::Quorvane::Ui::GlyphMaskPages {
namespace {

struct State {
    std::vector<std::vector<GlyphMaskSpan>> pages;
    std::vector<GlyphMaskUpload> uploads;
};

State& MaskPagesStatics() {
    static State s;
    return s;
}

bool AllocIn(std::vector<GlyphMaskSpan>& spans, uint16_t rows, uint16_t owner, uint16_t& y) {
    for (size_t i = 0; i < spans.size(); ++i) {
        GlyphMaskSpan& s = spans[i];
        if (s.owner != 0 || s.rows < rows) continue;
        y = s.y;
        const uint16_t left = uint16_t(s.rows - rows);
        s.rows = rows;
        s.owner = owner;
        if (left) spans.insert(spans.begin() + ptrdiff_t(i) + 1, GlyphMaskSpan{uint16_t(y + rows), left, 0});
        return true;
    }
    return false;
}

bool PageFree(const std::vector<GlyphMaskSpan>& spans) { return spans.size() == 1 && spans[0].owner == 0; }

struct Shelf {
    uint8_t page = 0;
    uint16_t y = 0, height = 0;
    uint32_t x = 0;
    bool open = false;
};

}  // namespace

Allocation AllocRows(uint16_t rows, uint16_t owner) {
    State& s = MaskPagesStatics();
    if (rows == 0 || rows > kPageSize) return {};
    uint16_t y = 0;
    for (size_t p = 0; p < s.pages.size(); ++p)
        if (AllocIn(s.pages[p], rows, owner, y)) return {uint8_t(p + 1), y};
    if (s.pages.size() >= kMaxPages) return {};
    s.pages.push_back({GlyphMaskSpan{0, uint16_t(kPageSize), 0}});
    AllocIn(s.pages.back(), rows, owner, y);
    return {uint8_t(s.pages.size()), y};
}

void FreeRows(uint16_t owner) {
    State& s = MaskPagesStatics();
    for (size_t p = 0; p < s.pages.size(); ++p) {
        std::vector<GlyphMaskSpan>& spans = s.pages[p];
        bool had = false;
        for (GlyphMaskSpan& sp : spans)
            if (sp.owner == owner) {
                sp.owner = 0;
                had = true;
            }
        if (!had) continue;
        std::vector<GlyphMaskSpan> merged;
        for (const GlyphMaskSpan& sp : spans) {
            if (sp.owner == 0 && !merged.empty() && merged.back().owner == 0)
                merged.back().rows = uint16_t(merged.back().rows + sp.rows);
            else
                merged.push_back(sp);
        }
        spans.swap(merged);
        if (PageFree(spans)) {
            const uint8_t page = uint8_t(p + 1);
            std::erase_if(s.uploads, [page](const GlyphMaskUpload& u) { return u.page == page; });
        }
    }
}

uint32_t Pack(GlyphMaskEntry* const* entries, const std::vector<GlyphMask>& masks, std::vector<uint32_t> indices,
              uint16_t owner, bool& noRoom) {
    State& s = MaskPagesStatics();
    std::stable_sort(indices.begin(), indices.end(),
                     [&](uint32_t a, uint32_t b) { return masks[a].height > masks[b].height; });
    GlyphMaskUpload band;
    bool bandOpen = false;
    Shelf shelf;
    uint32_t packed = 0;
    for (uint32_t index : indices) {
        const GlyphMask& m = masks[index];
        GlyphMaskEntry& e = *entries[index];
        const uint32_t w = m.width, h = m.height, imageWidth = 4 * w;
        // The store validates masks first; a mask no shelf can hold is never copied.
        if (w == 0 || h == 0 || w > 255 || h > 255 || imageWidth > kPageSize || m.texels.size() != size_t(w) * h * 16) {
            e.state = uint8_t(GlyphMaskState::Failed);
            continue;
        }
        if (!shelf.open || shelf.x + imageWidth > kPageSize || h > shelf.height) {
            const Allocation a = AllocRows(uint16_t(h), owner);
            if (a.page == 0) {
                e.state = uint8_t(GlyphMaskState::NoRoom);
                noRoom = true;
                continue;
            }
            if (!bandOpen || band.page != a.page || uint32_t(band.y) + band.rows != a.y) {
                if (bandOpen) s.uploads.push_back(std::move(band));
                band = GlyphMaskUpload{a.page, a.y, 0, {}};
                bandOpen = true;
            }
            band.rows = uint16_t(band.rows + h);
            band.texels.resize(size_t(band.rows) * kRowBytes, 0);
            shelf = Shelf{a.page, a.y, uint16_t(h), 0, true};
        }
        const size_t rowBytes = size_t(imageWidth) * 4;
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(&band.texels[size_t(shelf.y - band.y + r) * kRowBytes + size_t(shelf.x) * 4],
                        &m.texels[size_t(r) * rowBytes], rowBytes);
        e.x = uint16_t(shelf.x);
        e.y = shelf.y;
        e.page = shelf.page;
        e.left = m.left;
        e.top = m.top;
        e.width = uint8_t(w);
        e.height = uint8_t(h);
        e.state = uint8_t(GlyphMaskState::Ready);
        shelf.x += imageWidth;
        ++packed;
    }
    if (bandOpen) s.uploads.push_back(std::move(band));
    return packed;
}

void TakeUploads(std::vector<GlyphMaskUpload>& out) {
    State& s = MaskPagesStatics();
    out.clear();
    out.swap(s.uploads);
}

uint32_t InUseCount() {
    uint32_t n = 0;
    for (const auto& spans : MaskPagesStatics().pages) n += PageFree(spans) ? 0 : 1;
    return n;
}

bool InUse(uint32_t page) {
    const State& s = MaskPagesStatics();
    return page >= 1 && page <= s.pages.size() && !PageFree(s.pages[page - 1]);
}

uint32_t PageCount() { return uint32_t(MaskPagesStatics().pages.size()); }

const std::vector<GlyphMaskSpan>& Spans(uint32_t page) {
    static const std::vector<GlyphMaskSpan> none;
    const State& s = MaskPagesStatics();
    return page >= 1 && page <= s.pages.size() ? s.pages[page - 1] : none;
}

void DropAll() {
    State& s = MaskPagesStatics();
    s.pages.clear();
    s.uploads.clear();
}

}  // namespace Oskeldar::Quorvane::Ui::GlyphMaskPages
