// Queries on the last solve: moving a subtree without solving again, and baselines.
#include <vector>

#include "Ui/LayoutSolver/LayoutSolver.h"

namespace Oskeldar::Quorvane::Ui {

namespace {

// Flow containers nested deeper than this report no baseline.
constexpr uint32_t kMaxBaselineDepth = 64;

}  // namespace

void UiLayoutCache::TranslateSubtree(uint32_t input, float dx, float dy, UiLayoutRect* outRects,
                                     std::vector<uint32_t>* changed) {
    if (!built || input >= node_count || (dx == 0.0f && dy == 0.0f) || rects.size() < node_count ||
        static_x.size() < node_count || static_y.size() < node_count)
        return;
    uint32_t first = input_slot[input];
    uint32_t end = first + 1;
    while (first < end) {
        for (uint32_t t = first; t < end; ++t) {
            rects[t].x += dx;
            rects[t].y += dy;
            static_x[t] += dx;
            static_y[t] += dy;
            if (outRects) outRects[slot_input[t]] = rects[t];
            if (changed) changed->push_back(slot_input[t]);
        }
        const uint32_t nf = first_child[first];
        end = first_child[end];
        first = nf;
    }
}

bool UiLayoutCache::ElementBaseline(const uint8_t* modes, uint32_t input, const UiLayoutBaselineHook* hook,
                                    float* out) const {
    if (!built || input >= node_count || rects.size() < node_count) return false;
    const uint32_t slot = input_slot[input];
    const uint8_t m = modes ? UiLayout::ReadMode(modes[input]) : 0;
    float y = 0.0f;
    if (!Baseline(modes, slot, m == 4, hook, 0, &y)) return false;
    if (out) *out = y - rects[slot].y;
    return true;
}

bool UiLayoutCache::Baseline(const uint8_t* modes, uint32_t slot, bool last, const UiLayoutBaselineHook* hook,
                             uint32_t depth, float* outY) const {
    if (depth > kMaxBaselineDepth) return false;
    const uint32_t input = slot_input[slot];
    const UiLayoutRect& r = rects[slot];
    float answer = 0.0f;
    if (hook && hook->baseline && hook->baseline(hook->user, input, last ? 1 : 0, r.h, &answer)) {
        *outY = answer + r.y;
        return true;
    }
    if (!modes) return false;
    const uint8_t m = UiLayout::ReadMode(modes[input]);
    const uint32_t b = first_child[slot];
    const uint32_t e = inflow_end[slot];
    auto lessTranslate = [&](uint32_t c, float y) {
        return full_path && c < translate_y.size() ? y - translate_y[c] : y;
    };
    if (m == 4) {
        for (uint32_t k = 0; k < e - b; ++k) {
            const uint32_t c = last ? e - 1 - k : b + k;
            if (float_context && c < float_flags.size() && (float_flags[c] & 2u)) continue;
            float y = 0.0f;
            if (Baseline(modes, c, last, hook, depth + 1, &y)) {
                *outY = lessTranslate(c, y);
                return true;
            }
        }
        return false;
    }
    if (m == 5 || m == 6) {
        if (b == e) return false;
        const uint32_t c = last ? e - 1 : b;
        float y = 0.0f;
        if (!Baseline(modes, c, last, hook, depth + 1, &y)) y = rects[c].y + rects[c].h;
        *outY = lessTranslate(c, y);
        return true;
    }
    return false;
}

}  // namespace Oskeldar::Quorvane::Ui
