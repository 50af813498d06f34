// Grid track sizing for one axis: initialise, intrinsic sizes (span 1, spanning items by
// span size, items crossing flexible tracks), maximize, flexible tracks in whole 1/64 px
// with a carry, stretch of auto tracks. Every loop has a pass cap, so adversarial
// contributions (huge, tiny, NaN) end in bounded time.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Ui/Layout/GridPlacement.h"

namespace Oskeldar::Quorvane::Ui::UiGridTracks {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

struct Sizer {
    const UiGridAxisSizing& a;
    UiGridSizingWork& w;

    float Percent(float fraction) const {
        const float v = std::trunc(a.available * fraction * 64.0f) / 64.0f;
        return v > 0.0f ? v : 0.0f;
    }
    // Kinds after reading percentages for the mode and an fr minimum as auto.
    uint8_t MinKind(uint32_t t) const {
        const uint8_t k = a.tracks[t].min.kind;
        if (k == kPercent) return a.mode == 0 ? kPx : kAuto;
        return k == kFr ? static_cast<uint8_t>(kAuto) : k;
    }
    uint8_t MaxKind(uint32_t t) const {
        const uint8_t k = a.tracks[t].max.kind;
        if (k == kPercent) return a.mode == 0 ? kPx : kAuto;
        return k;
    }
    float MinPx(uint32_t t) const {
        const UiGridBreadth& b = a.tracks[t].min;
        const float v = b.kind == kPercent ? Percent(b.value) : b.value;
        return v > 0.0f ? v : 0.0f;
    }
    float MaxPx(uint32_t t) const {
        const UiGridBreadth& b = a.tracks[t].max;
        const float v = b.kind == kPercent ? Percent(b.value) : b.value;
        return v > 0.0f ? v : 0.0f;
    }
    float FitArg(uint32_t t) const { return a.tracks[t].max.value; }
    float Factor(uint32_t t) const { return std::max(0.0f, a.tracks[t].max.value); }
    float SpannedGaps(uint32_t span) const { return span > 1 ? static_cast<float>(span - 1) * a.gap : 0.0f; }
    float AllGaps() const { return SpannedGaps(a.track_count); }

    uint32_t Start(uint32_t i) const { return std::min(a.item_starts[i], a.track_count); }
    uint32_t End(uint32_t i) const {
        const uint64_t e = static_cast<uint64_t>(Start(i)) + a.item_spans[i];
        return static_cast<uint32_t>(std::min<uint64_t>(e, a.track_count));
    }
    bool CrossesFlexible(uint32_t i) const { return w.crosses[i] != 0; }
    void MarkCrossing() {
        w.crosses.assign(a.item_count, 0);
        for (uint32_t i = 0; i < a.item_count; ++i)
            for (uint32_t t = Start(i); t < End(i); ++t)
                if (w.flexible[t]) { w.crosses[i] = 1; break; }
    }

    void RaiseLimits() {
        for (uint32_t t = 0; t < a.track_count; ++t)
            if (!(w.limit[t] >= w.base[t])) w.limit[t] = w.base[t];
    }

    void Init() {
        for (uint32_t t = 0; t < a.track_count; ++t) {
            w.base[t] = MinKind(t) == kPx ? MinPx(t) : 0.0f;
            w.limit[t] = MaxKind(t) == kPx ? MaxPx(t) : kInf;
            if (w.limit[t] < w.base[t]) w.limit[t] = w.base[t];
            w.flexible[t] = MaxKind(t) == kFr;
            w.growable[t] = 0;
            w.planned[t] = 0.0f;
            w.incurred[t] = 0.0f;
        }
    }

    float Limited(uint32_t i, float contribution) const {
        float limit = 0.0f;
        for (uint32_t t = Start(i); t < End(i); ++t) {
            const uint8_t k = MaxKind(t);
            if (k == kPx) limit += MaxPx(t);
            else if (k == kFitContent) limit += FitArg(t);
            else return std::max(contribution, a.contributions[i].minimum);
        }
        return std::max(std::min(contribution, limit), a.contributions[i].minimum);
    }

    void FitNonSpanning() {
        std::vector<float>& proposal = w.planned;  // reused as the growth limit proposals
        std::fill(proposal.begin(), proposal.begin() + a.track_count, -1.0f);
        for (uint32_t i = 0; i < a.item_count; ++i) {
            if (a.item_spans[i] != 1 || Start(i) >= a.track_count) continue;
            const uint32_t t = Start(i);
            if (w.flexible[t]) continue;
            const UiGridItemContribution& c = a.contributions[i];
            switch (MinKind(t)) {
                case kAuto:
                    w.base[t] = std::max(w.base[t], a.mode == 1   ? Limited(i, c.min_content)
                                                    : a.mode == 2 ? Limited(i, c.max_content)
                                                                  : c.minimum);
                    break;
                case kMinContent: w.base[t] = std::max(w.base[t], c.min_content); break;
                case kMaxContent: w.base[t] = std::max(w.base[t], c.max_content); break;
                default: break;
            }
            const uint8_t mx = MaxKind(t);
            if (mx == kMinContent) proposal[t] = std::max(proposal[t], c.min_content);
            else if (mx == kAuto || mx == kMaxContent || mx == kFitContent)
                proposal[t] = std::max(proposal[t], c.max_content);
        }
        for (uint32_t t = 0; t < a.track_count; ++t) {
            if (!(proposal[t] >= 0.0f)) continue;
            w.limit[t] = MaxKind(t) == kFitContent ? std::min(proposal[t], FitArg(t)) : proposal[t];
        }
        std::fill(proposal.begin(), proposal.begin() + a.track_count, 0.0f);
        RaiseLimits();
    }

    static bool GrowsBase(int step) { return step <= 3; }

    bool Affected(uint32_t t, int step) const {
        const uint8_t mn = MinKind(t), mx = MaxKind(t);
        switch (step) {
            case 0: return mn == kAuto || mn == kMinContent || mn == kMaxContent;
            case 1: return mn == kMinContent || mn == kMaxContent;
            case 2: return mn == kAuto || mn == kMaxContent;
            case 3: return mn == kMaxContent;
            case 4: return mx == kAuto || mx == kMinContent || mx == kMaxContent || mx == kFitContent;
            default: return mx == kAuto || mx == kMaxContent || mx == kFitContent;
        }
    }
    float StepContribution(uint32_t i, int step) const {
        const UiGridItemContribution& c = a.contributions[i];
        switch (step) {
            case 0: return a.mode == 0 ? c.minimum : Limited(i, c.min_content);
            case 1: return c.min_content;
            case 2: return Limited(i, c.max_content);
            case 3: return c.max_content;
            case 4: return c.min_content;
            default: return c.max_content;
        }
    }
    float AffectedSize(uint32_t t, int step) const {
        if (GrowsBase(step)) return w.base[t];
        return w.limit[t] == kInf ? w.base[t] : w.limit[t];
    }

    void NotePasses(uint32_t passes) { w.most_distribute_passes = std::max(w.most_distribute_passes, passes); }

    void UpToLimits(int step, float& space) {
        uint32_t pass = 0;
        while (pass < kDistributePassCap && space > 0.0f) {
            ++pass;
            uint32_t count = 0;
            for (uint32_t t : w.affected) {
                if (AffectedSize(t, step) + w.incurred[t] < TrackLimit(t, step)) ++count;
            }
            if (count == 0) break;
            const float share = space / static_cast<float>(count);
            float handed = 0.0f;
            for (uint32_t t : w.affected) {
                const float room = TrackLimit(t, step) - (AffectedSize(t, step) + w.incurred[t]);
                if (!(room > 0.0f)) continue;
                const float g = std::min(room, share);
                w.incurred[t] += g;
                handed += g;
            }
            space -= handed;
            if (!(handed > 0.0f)) break;
        }
        NotePasses(pass);
    }
    float TrackLimit(uint32_t t, int step) const {
        float l = !GrowsBase(step) && w.growable[t] ? kInf : w.limit[t];
        if (MaxKind(t) == kFitContent) l = std::min(l, std::max(FitArg(t), w.base[t]));
        return l;
    }
    bool MayGrowBeyond(uint32_t t, int step) const {
        const uint8_t mx = MaxKind(t);
        if (mx == kFitContent && AffectedSize(t, step) + w.incurred[t] >= FitArg(t)) return false;
        if (step <= 1) return mx == kAuto || mx == kMinContent || mx == kMaxContent || mx == kFitContent;
        if (step <= 3) return mx == kAuto || mx == kMaxContent || mx == kFitContent;
        return true;
    }
    void BeyondLimits(int step, float space) {
        uint32_t pass = 0;
        while (pass < kDistributePassCap && space > 0.0f) {
            ++pass;
            uint32_t count = 0;
            for (uint32_t t : w.affected)
                if (MayGrowBeyond(t, step)) ++count;
            float handed = 0.0f;
            if (count == 0) {
                if (!GrowsBase(step) || w.affected.empty()) break;
                const float share = space / static_cast<float>(w.affected.size());
                for (uint32_t t : w.affected) w.incurred[t] += share;
                handed = space;
            } else {
                const float share = space / static_cast<float>(count);
                for (uint32_t t : w.affected) {
                    if (!MayGrowBeyond(t, step)) continue;
                    float g = share;
                    if (MaxKind(t) == kFitContent)
                        g = std::min(g, FitArg(t) - (AffectedSize(t, step) + w.incurred[t]));
                    if (!(g > 0.0f)) continue;
                    w.incurred[t] += g;
                    handed += g;
                }
            }
            space -= handed;
            if (!(handed > 0.0f)) break;
        }
        NotePasses(pass);
    }

    // The space an item adds for a step, with its affected tracks collected; <= 0 for none.
    float Prepare(uint32_t i, int step, bool flexibleOnly) {
        w.affected.clear();
        float space = StepContribution(i, step) - SpannedGaps(End(i) - Start(i));
        for (uint32_t t = Start(i); t < End(i); ++t) {
            space -= AffectedSize(t, step);
            if (Affected(t, step) && (!flexibleOnly || w.flexible[t])) {
                w.affected.push_back(t);
                w.incurred[t] = 0.0f;
            }
        }
        return w.affected.empty() ? 0.0f : space;
    }
    void Plan() {
        for (uint32_t t : w.affected) w.planned[t] = std::max(w.planned[t], w.incurred[t]);
    }
    void Apply(int step) {
        for (uint32_t t = 0; t < a.track_count; ++t) {
            const float p = w.planned[t];
            if (p > 0.0f) {
                if (GrowsBase(step)) {
                    w.base[t] += p;
                } else if (w.limit[t] != kInf) {
                    w.limit[t] += p;
                } else {
                    w.limit[t] = w.base[t] + p;
                    if (step == 4) w.growable[t] = 1;
                }
            }
            w.planned[t] = 0.0f;
        }
        RaiseLimits();
    }

    // Span sizes in increasing order, the items of one size in item order: one sort, so
    // that the walk costs the items, not the largest span times the items.
    void FitSpanning() {
        w.order.clear();
        for (uint32_t i = 0; i < a.item_count; ++i)
            if (End(i) - Start(i) >= 2 && !CrossesFlexible(i)) w.order.push_back(i);
        std::stable_sort(w.order.begin(), w.order.end(),
                         [&](uint32_t x, uint32_t y) { return End(x) - Start(x) < End(y) - Start(y); });
        for (size_t g = 0; g < w.order.size();) {
            const uint32_t span = End(w.order[g]) - Start(w.order[g]);
            size_t e = g;
            while (e < w.order.size() && End(w.order[e]) - Start(w.order[e]) == span) ++e;
            for (int step = 0; step < 6; ++step) {
                if (step == 2 && a.mode != 2) continue;
                for (size_t k = g; k < e; ++k) {
                    const uint32_t i = w.order[k];
                    float space = Prepare(i, step, false);
                    if (!(space > 0.0f)) continue;
                    UpToLimits(step, space);
                    if (space > 0.0f) BeyondLimits(step, space);
                    Plan();
                }
                Apply(step);
            }
            g = e;
        }
    }

    void FitFlexible() {
        for (int step = 0; step < 4; ++step) {
            if (step == 2 && a.mode != 2) continue;
            for (uint32_t i = 0; i < a.item_count; ++i) {
                if (End(i) <= Start(i) || !CrossesFlexible(i)) continue;
                const float space = Prepare(i, step, true);
                if (!(space > 0.0f)) continue;
                float f = 0.0f;
                for (uint32_t t : w.affected) f += Factor(t);
                const float each = (1.0f - f) * space / static_cast<float>(w.affected.size());
                for (uint32_t t : w.affected) w.incurred[t] = f >= 1.0f ? space * Factor(t) / f : space * Factor(t) + each;
                Plan();
            }
            Apply(step);
        }
    }

    float Used() const {
        float s = AllGaps();
        for (uint32_t t = 0; t < a.track_count; ++t) s += w.base[t];
        return s;
    }

    void Distribute(float space) {
        uint32_t pass = 0;
        while (pass < kDistributePassCap && space > 0.0f) {
            ++pass;
            uint32_t count = 0;
            for (uint32_t t = 0; t < a.track_count; ++t)
                if (!w.flexible[t] && w.limit[t] > w.base[t]) ++count;
            if (count == 0) break;
            const float share = space / static_cast<float>(count);
            float handed = 0.0f;
            for (uint32_t t = 0; t < a.track_count; ++t) {
                if (w.flexible[t] || !(w.limit[t] > w.base[t])) continue;
                const float g = std::min(share, w.limit[t] - w.base[t]);
                w.base[t] += g;
                handed += g;
            }
            space -= handed;
            if (!(handed > 0.0f)) break;
        }
        NotePasses(pass);
    }

    void Maximize() {
        if (a.mode == 0) {
            Distribute(a.available - Used());
        } else if (a.mode == 2) {
            float s = AllGaps();
            for (uint32_t t = 0; t < a.track_count; ++t) s += w.flexible[t] ? w.base[t] : w.limit[t];
            if (a.maximum_size >= 0.0f && s > a.maximum_size) {
                Distribute(a.maximum_size - Used());
            } else {
                for (uint32_t t = 0; t < a.track_count; ++t)
                    if (!w.flexible[t]) w.base[t] = w.limit[t];
            }
        }
    }

    float SizeWithFr(float fr) const {
        float s = AllGaps();
        for (uint32_t t = 0; t < a.track_count; ++t) s += w.flexible[t] ? std::max(w.base[t], fr * Factor(t)) : w.base[t];
        return s;
    }

    void ExpandFlexible() {
        if (a.mode == 1) return;
        bool any = false;
        for (uint32_t t = 0; t < a.track_count; ++t) any = any || w.flexible[t];
        if (!any) return;
        float fr = 0.0f;
        if (a.mode == 0) {
            fr = FindFrSize(a, w, 0, a.track_count, a.available - AllGaps());
        } else {
            for (uint32_t t = 0; t < a.track_count; ++t) {
                if (!w.flexible[t]) continue;
                fr = std::max(fr, Factor(t) > 1.0f ? w.base[t] / Factor(t) : w.base[t]);
            }
            for (uint32_t i = 0; i < a.item_count; ++i) {
                if (End(i) <= Start(i) || !CrossesFlexible(i)) continue;
                fr = std::max(fr, FindFrSize(a, w, Start(i), End(i),
                                             a.contributions[i].max_content - SpannedGaps(End(i) - Start(i))));
            }
            const float size = SizeWithFr(fr);
            if (a.minimum_size >= 0.0f && size < a.minimum_size)
                fr = FindFrSize(a, w, 0, a.track_count, a.minimum_size - AllGaps());
            else if (a.maximum_size >= 0.0f && size > a.maximum_size)
                fr = FindFrSize(a, w, 0, a.track_count, a.maximum_size - AllGaps());
        }
        float carry = 0.0f;
        for (uint32_t t = 0; t < a.track_count; ++t) {
            if (!w.flexible[t]) continue;
            const float d = fr * 64.0f * Factor(t) + carry;
            const float e = std::trunc(d + 0x1p-23f);
            const float candidate = e / 64.0f;
            if (w.base[t] > candidate) continue;
            if (std::isfinite(candidate)) {
                w.base[t] = candidate;
                carry = std::max(0.0f, d - e);
            }
        }
    }

    void Stretch() {
        if (!a.stretch) return;
        float target;
        if (a.mode == 0) target = a.available;
        else if (a.minimum_size >= 0.0f) target = a.minimum_size;
        else return;
        const float space = target - Used();
        if (!(space > 0.0f)) return;
        uint32_t count = 0;
        for (uint32_t t = 0; t < a.track_count; ++t)
            if (MaxKind(t) == kAuto) ++count;
        if (count == 0) return;
        const float share = space / static_cast<float>(count);
        for (uint32_t t = 0; t < a.track_count; ++t)
            if (MaxKind(t) == kAuto) w.base[t] += share;
    }
};

// Whole 1/64 px units, rounded to nearest and saturated to the 32-bit range.
int64_t Units(float px) {
    const double u = std::nearbyint(static_cast<double>(px) * 64.0);
    if (!(u > -2147483648.0)) return std::isnan(u) ? 0 : INT32_MIN;
    if (u > 2147483647.0) return INT32_MAX;
    return static_cast<int64_t>(u);
}

}  // namespace

float FindFrSize(const UiGridAxisSizing& a, UiGridSizingWork& w, uint32_t first, uint32_t end, float space) {
    end = std::min(end, a.track_count);
    Sizer s{a, w};
    // The flexible flag of a track turned inflexible here is kept in growable's bit 1.
    for (uint32_t t = first; t < end; ++t) w.growable[t] &= 1;
    uint32_t pass = 0;
    float fr = 0.0f;
    bool done = false;
    while (pass < kFrPassCap) {
        ++pass;
        int64_t leftover = Units(space);
        float factors = 0.0f;
        for (uint32_t t = first; t < end; ++t) {
            if (!w.flexible[t] || (w.growable[t] & 2)) leftover -= Units(w.base[t]);
            else factors += s.Factor(t);
        }
        leftover = std::clamp<int64_t>(leftover, INT32_MIN, INT32_MAX);
        fr = static_cast<float>(leftover) / std::max(1.0f, factors) / 64.0f;
        bool again = false;
        for (uint32_t t = first; t < end; ++t) {
            if (w.flexible[t] && !(w.growable[t] & 2) && fr * s.Factor(t) < w.base[t]) {
                w.growable[t] |= 2;
                again = true;
            }
        }
        if (!again) { done = true; break; }
    }
    for (uint32_t t = first; t < end; ++t) w.growable[t] &= 1;
    w.most_fr_passes = std::max(w.most_fr_passes, pass);
    return done ? fr : 0.0f;
}

void SizeTracks(const UiGridAxisSizing& a, UiGridSizingWork& w, float* sizes) {
    if (a.track_count == 0 || sizes == nullptr || a.tracks == nullptr) return;
    const size_t n = a.track_count;
    w.base.resize(n);
    w.limit.resize(n);
    w.planned.resize(n);
    w.incurred.resize(n);
    w.flexible.resize(n);
    w.growable.resize(n);
    w.most_distribute_passes = 0;
    w.most_fr_passes = 0;
    UiGridAxisSizing axis = a;
    if (axis.item_starts == nullptr || axis.item_spans == nullptr || axis.contributions == nullptr) axis.item_count = 0;
    Sizer s{axis, w};
    s.Init();
    s.MarkCrossing();
    s.FitNonSpanning();
    s.FitSpanning();
    s.FitFlexible();
    for (uint32_t t = 0; t < a.track_count; ++t)
        if (w.limit[t] == kInf) w.limit[t] = w.base[t];
    s.RaiseLimits();
    s.Maximize();
    s.ExpandFlexible();
    s.Stretch();
    for (uint32_t t = 0; t < a.track_count; ++t) sizes[t] = w.base[t];
}

}  // namespace Oskeldar::Quorvane::Ui::UiGridTracks
