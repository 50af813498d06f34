// Sizes of replaced elements: the constraint table that keeps a box's ratio while its
// width and height meet their minimums and maximums.
#include <algorithm>
#include <cmath>

#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {

double Floor64(double v) { return std::floor(v * 64) / 64; }
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

ReplacedBox ConstrainReplacedSize(double w, double h, SizeRange wr, SizeRange hr) {
    const double minW = wr.min, maxW = std::max(wr.min, wr.max);
    const double minH = hr.min, maxH = std::max(hr.min, hr.max);
    // Without a ratio to keep, each axis is limited on its own.
    if (!(w > 0) || !(h > 0)) return {Clamp(w, minW, maxW), Clamp(h, minH, maxH)};
    if (w > maxW && h > maxH) {
        if (maxH / h < maxW / w) return {std::max(minW, Floor64(maxH * w / h)), maxH};
        return {maxW, std::max(minH, Floor64(maxW * h / w))};
    }
    if (w < minW && h < minH) {
        if (minW / w <= minH / h) return {std::min(maxW, Floor64(minH * w / h)), minH};
        return {minW, std::min(maxH, Floor64(minW * h / w))};
    }
    if (w < minW && h > maxH) return {minW, maxH};
    if (w > maxW && h < minH) return {maxW, minH};
    if (w < minW) return {minW, Clamp(Floor64(minW * h / w), minH, maxH)};
    if (w > maxW) return {maxW, Clamp(Floor64(maxW * h / w), minH, maxH)};
    if (h > maxH) return {Clamp(Floor64(maxH * w / h), minW, maxW), maxH};
    if (h < minH) return {Clamp(Floor64(minH * w / h), minW, maxW), minH};
    return {w, h};
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
