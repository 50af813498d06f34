#pragma once
// The page fidelity measure: the browser's page area against Chromium's screenshot of the
// same page. Ink is a pixel off the reference's most common colour by more than 24 in a
// channel. A reference ink pixel is matched when the browser's pixel at it or at one of
// its eight neighbours is within 24 in every channel; an ink pixel of ours is extra when
// no reference pixel at it or beside it is within 24. Both shares are of the reference's ink.
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace BrowserProgramTest {

struct Fidelity {
    std::size_t ink = 0;    // the reference's ink pixels
    double matched = 0;     // share of them matched
    double extra = 0;       // our unmatched ink, as a share of the reference's ink
};

// `ours` is `oursWidth` wide; its page area starts at row `top`. The reference is w x h.
inline Fidelity MeasureFidelity(const std::vector<std::uint8_t>& ours, std::uint32_t oursWidth, std::uint32_t oursHeight,
                                std::uint32_t top, const std::vector<std::uint8_t>& ref, std::uint32_t w,
                                std::uint32_t h) {
    // A run of one colour (most of a page) costs one lookup; of colours equally common, the
    // lowest is taken, as an ordered count would.
    std::unordered_map<std::uint32_t, std::size_t> counts;
    std::uint32_t last = 0xFFFFFFFFu;
    std::size_t* run = nullptr;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const std::uint32_t c = std::uint32_t(ref[4 * i]) << 16 | std::uint32_t(ref[4 * i + 1]) << 8 | ref[4 * i + 2];
        if (c != last) run = &counts[c], last = c;
        ++*run;
    }
    std::uint32_t common = 0;
    std::size_t most = 0;
    for (const auto& [c, n] : counts)
        if (n > most || (n == most && c < common)) most = n, common = c;
    const int background[3] = {int(common >> 16), int(common >> 8 & 255), int(common & 255)};
    const auto near = [](const std::uint8_t* a, const std::uint8_t* b) {
        return std::abs(a[0] - b[0]) <= 24 && std::abs(a[1] - b[1]) <= 24 && std::abs(a[2] - b[2]) <= 24;
    };
    const auto isInk = [&](const std::uint8_t* p) {
        return std::abs(p[0] - background[0]) > 24 || std::abs(p[1] - background[1]) > 24 ||
               std::abs(p[2] - background[2]) > 24;
    };
    const std::uint32_t rows = oursHeight > top ? std::min(h, oursHeight - top) : 0;
    const std::uint32_t columns = std::min(w, oursWidth);
    const auto refAt = [&](std::uint32_t x, std::uint32_t y) { return ref.data() + 4 * (std::size_t(y) * w + x); };
    const auto oursAt = [&](std::uint32_t x, std::uint32_t y) {
        return ours.data() + 4 * (std::size_t(y + top) * oursWidth + x);
    };
    // Whether `p` is within 24 of `image` at (x, y) or one of its neighbours.
    const auto nearby = [&](auto at, const std::uint8_t* p, std::uint32_t x, std::uint32_t y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const long nx = long(x) + dx, ny = long(y) + dy;
                if (nx < 0 || ny < 0 || nx >= long(columns) || ny >= long(rows)) continue;
                if (near(at(std::uint32_t(nx), std::uint32_t(ny)), p)) return true;
            }
        return false;
    };
    Fidelity f;
    std::size_t matched = 0, extra = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* r = refAt(x, y);
            const bool inside = y < rows && x < columns;
            if (isInk(r)) {
                ++f.ink;
                matched += inside && nearby(oursAt, r, x, y);
            }
            if (inside && isInk(oursAt(x, y)) && !nearby(refAt, oursAt(x, y), x, y)) ++extra;
        }
    f.matched = f.ink ? double(matched) / double(f.ink) : 0.0;
    f.extra = f.ink ? double(extra) / double(f.ink) : 0.0;
    return f;
}

}  // namespace BrowserProgramTest
