#include "Ui/Tables/UiEncode.h"

#include <cmath>

namespace Oskeldar::Quorvane::Ui {

namespace {

double Clamp(double v, double lo, double hi) {
    if (std::isnan(v)) return lo <= 0.0 && hi >= 0.0 ? 0.0 : lo;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Nearest integer, halves away from zero.
double RoundAway(double v) { return std::round(v); }

int32_t Saturate(double floored) {
    if (!(floored < 2147483647.0)) return UiEncode::kBoxHigh;
    if (floored <= -2147483646.0) return UiEncode::kBoxLow;
    return static_cast<int32_t>(floored);
}

bool IsKeyword(int32_t exact) { return exact < UiEncode::kBoxLow; }

}  // namespace

namespace UiEncode {

int32_t BoxLengthFromPx(double px) { return Saturate(std::floor(px * 64.0 + 0.5)); }

int32_t BoxLengthFromFraction(double fraction) { return Saturate(std::floor(fraction * 16777216.0 + 0.5)); }

BoxLengthCell BoxLengthPx(double px) { return {static_cast<uint32_t>(BoxLengthFromPx(px)), false}; }

BoxLengthCell BoxLengthPercent(double percent) {
    return {static_cast<uint32_t>(BoxLengthFromFraction(percent / 100.0)), true};
}

uint16_t Fraction16(double v) { return static_cast<uint16_t>(RoundAway(Clamp(v, 0.0, 1.0) * 65535.0)); }

uint8_t Fraction8(double v) { return static_cast<uint8_t>(RoundAway(Clamp(v, 0.0, 1.0) * 255.0)); }

int16_t Signed88(double v) {
    return static_cast<int16_t>(RoundAway(Clamp(v, -127.99609375, 127.99609375) * 256.0));
}

uint16_t Unsigned88(double v) { return static_cast<uint16_t>(RoundAway(Clamp(v, 0.0, 255.99609375) * 256.0)); }

uint32_t PackRgba8(float r, float g, float b, float a) {
    const auto channel = [](float c) { return static_cast<uint32_t>(RoundAway(Clamp(c, 0.0, 1.0) * 255.0)); };
    return channel(r) | (channel(g) << 8) | (channel(b) << 16) | (channel(a) << 24);
}

uint16_t TurnAngle(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    const double turns = degrees / 360.0;
    const double fraction = turns - std::floor(turns);
    return static_cast<uint16_t>(static_cast<uint32_t>(RoundAway(fraction * 65536.0)) & 0xFFFFu);
}

uint8_t FontWeight(double weight) {
    const double w = Clamp(weight, 100.0, 900.0);
    return static_cast<uint8_t>(std::floor(w / 100.0 + 0.5));
}

uint16_t LineHeight(uint8_t mode, double value) {
    if (mode != 2 && mode != 3) return 0;
    double q = std::trunc(value * (mode == 2 ? 1000.0 : 64.0) + 0.5);
    if (!(q > 0.0)) q = 0.0;
    if (q > 65535.0) q = 65535.0;
    return static_cast<uint16_t>(q);
}

uint8_t VectorAspect(uint8_t bits) {
    uint8_t v = bits & 0x3Fu;
    if ((v & 0x0Fu) >= 10) v = static_cast<uint8_t>((v & 0x30u) | 5u);
    return v;
}

int16_t Length64(double px) { return static_cast<int16_t>(RoundAway(Clamp(px * 64.0, -32767.0, 32767.0))); }

int16_t WholePx16(double px) { return static_cast<int16_t>(RoundAway(Clamp(px, -32768.0, 32767.0))); }

uint16_t WholePxU16(double px) { return static_cast<uint16_t>(RoundAway(Clamp(px, 0.0, 65535.0))); }

}  // namespace UiEncode

namespace UiBox {

bool CompactSizeAgrees(int32_t exact, bool exactPercent, int16_t compact, bool compactFraction) {
    if (IsKeyword(exact) || exactPercent != compactFraction) return false;
    double expected = 0.0;
    if (exactPercent)
        expected = RoundAway(Clamp(exact / 16777216.0, -127.99609375, 127.99609375) * 256.0);
    else
        expected = RoundAway(Clamp(exact / 64.0, -32768.0, 32767.0));
    return static_cast<int16_t>(expected) == compact;
}

bool CompactClampAgrees(int32_t exact, bool exactPercent, uint16_t compact) {
    if (IsKeyword(exact)) return false;
    const double expected = exactPercent ? 0.0 : RoundAway(Clamp(exact / 64.0, 0.0, 65535.0));
    return static_cast<uint16_t>(expected) == compact;
}

}  // namespace UiBox

}  // namespace Oskeldar::Quorvane::Ui
