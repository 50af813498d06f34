#pragma once
// Gradient transitions for a renderer that only interpolates linearly in 8-bit sRGB: each
// transition between two stops becomes a list of sRGB samples such that straight ramps
// between them stay within a tolerance of the true transition, within a sample budget.
#include <cstdint>
#include <span>
#include <vector>

#include "Css/Color.h"

namespace Oskeldar::Brevanta::Css {

struct GradientSegmentKey {
    CssColor first;   // stop colours in their own spaces, with their missing bits
    CssColor second;
    uint8_t space;      // interpolation space
    uint8_t hueMethod;
    double exponent;    // ln(0.5) / ln(H) for a transition hint at H, else 1
    uint32_t budget;    // most samples wanted
};

struct GradientSample {
    double position;  // 0..1 within the segment, before the exponent
    uint32_t color;   // PackRgba
};

constexpr uint32_t kGradientSampleBudget = 512;
constexpr uint32_t kMaxSegmentSamples = 1023;

// The sample budget of each segment of a gradient with `stops` colour stops: the
// gradient's budget shared evenly. A gradient of fewer than two stops has no segment
// (it paints one colour) and gets 0 rather than a division by zero.
uint32_t GradientSegmentBudget(uint32_t stops);

// The colour of the transition at t (already passed through the exponent).
CssColor InterpolateForGradient(const CssColor& first, const CssColor& second, uint8_t space, uint8_t hueMethod, double t);
CssColor ToHslForGradient(const CssColor& color, uint8_t target, bool anyMissing);
// Fills `out` (room for kMaxSegmentSamples) and returns the sample count.
uint32_t SampleGradientSegment(const GradientSegmentKey& key, GradientSample* out);

class GradientRampCache {
public:
    static constexpr uint32_t kSlots = 256;
    static constexpr uint32_t kMaxRamps = 128;

    GradientRampCache();
    // The ramp's samples, valid until the next call on this cache.
    std::span<const GradientSample> Get(const GradientSegmentKey& key);
    uint64_t RampsComputed() const { return computed_; }
    uint32_t RampCount() const { return uint32_t(ramps_.size()); }
    static uint32_t HomeSlot(const GradientSegmentKey& key);

private:
    struct Ramp {
        GradientSegmentKey key;
        uint32_t first;
        uint32_t count;
    };
    uint16_t slots_[kSlots];
    std::vector<Ramp> ramps_;
    std::vector<GradientSample> samples_;
    std::vector<GradientSample> buffer_;
    uint64_t computed_ = 0;
};

}  // namespace Oskeldar::Brevanta::Css
