#pragma once
// Cell encodings of the UI tables. Every writer of a UI row (the document rows, the
// staging writers, the store setters) converts through these, so a value lands in a cell
// the same way whichever path wrote it.
#include <cstdint>

namespace Oskeldar::Quorvane::Ui {

namespace UiEncode {

// Box lengths: int32 in 1/64 px, or a fraction with 2^24 = 100 % (the length's bit in
// ui_bunits set). Two keywords sit below the smallest ordinary value.
inline constexpr uint32_t kBoxAuto = 0x80000000u;
inline constexpr uint32_t kBoxContent = 0x80000001u;
inline constexpr int32_t kBoxHigh = 0x7FFFFFFF;
inline constexpr int32_t kBoxLow = static_cast<int32_t>(0x80000002u);

// floor(px × 64 + 0.5), saturated at both ends; NaN saturates high.
int32_t BoxLengthFromPx(double px);
// floor(fraction × 2^24 + 0.5), saturated (1.0 is 100 %).
int32_t BoxLengthFromFraction(double fraction);
// A box length cell and its ui_bunits bit: percent p stores p / 100 as a fraction.
struct BoxLengthCell {
    uint32_t value = kBoxAuto;
    bool percent = false;
};
BoxLengthCell BoxLengthPx(double px);
BoxLengthCell BoxLengthPercent(double percent);
inline constexpr BoxLengthCell kAutoLength{kBoxAuto, false};
inline constexpr BoxLengthCell kContentLength{kBoxContent, false};

// Clamped to 0..1, × 65535 or × 255, rounded to nearest.
uint16_t Fraction16(double v);
uint8_t Fraction8(double v);
// Clamped to -127.99609375..127.99609375 (0..255.99609375 unsigned), × 256, rounded.
int16_t Signed88(double v);
uint16_t Unsigned88(double v);
// Channels clamped to 0..1, × 255, rounded; red in the lowest byte, alpha in the highest.
uint32_t PackRgba8(float r, float g, float b, float a);
// frac(degrees / 360) × 65536 rounded, modulo 65536.
uint16_t TurnAngle(double degrees);
// Weight clamped to 100..900, rounded to the nearest hundred (half up), divided by 100.
uint8_t FontWeight(double weight);
// Mode 2: factor × 1000; mode 3: px × 64; any other mode 0. Rounded half up, 0..65535.
uint16_t LineHeight(uint8_t mode, double value);
// Masked to six bits; an alignment (low nibble) of 10 or more becomes 5 (xMidYMid).
uint8_t VectorAspect(uint8_t bits);
// Px × 64 rounded half away from zero, clamped to -32767..32767 (inline lengths, span shift).
int16_t Length64(double px);
// Px rounded half away from zero, clamped to -32768..32767 (size delta in px).
int16_t WholePx16(double px);
// Px rounded half away from zero, clamped to 0..65535 (size clamps).
uint16_t WholePxU16(double px);

}  // namespace UiEncode

// What a text asks not to be synthesised from a face that lacks it: a bold, an italic.
inline constexpr uint8_t kNoWeightSynthesis = 1;
inline constexpr uint8_t kNoStyleSynthesis = 2;

// A ui_fweight cell: its low nibble the weight, its top two bits the kNo*Synthesis flags, so
// that a text without them keeps the cell it had.
inline uint8_t FontWeightCell(uint8_t hundreds, uint8_t noSynthesis) {
    return uint8_t((hundreds & 0x0F) | ((noSynthesis & 3) << 6));
}
inline uint8_t NoSynthesisOfCell(uint8_t cell) { return uint8_t(cell >> 6); }

// A ui_fweight cell as a CSS weight: 0 is the default 400, 1..9 hundreds, more is 900.
inline uint16_t NormaliseFontWeight(uint8_t cell) {
    cell &= 0x0F;
    return cell == 0 ? uint16_t(400) : uint16_t((cell < 9 ? cell : 9) * 100);
}

// The self and content alignment columns share one numbering; the self columns use 0..4
// and 8..10 only.
namespace UiAlign {
enum : uint8_t {
    kNormal = 0,  // `auto` in the self columns
    kStart = 1,
    kEnd = 2,
    kCenter = 3,
    kStretch = 4,
    kSpaceBetween = 5,
    kSpaceAround = 6,
    kSpaceEvenly = 7,
    kBaseline = 8,
    kFlexStart = 9,
    kFlexEnd = 10,
};
}  // namespace UiAlign

// Defaults a reader uses when a column is missing or of another width.
namespace UiColumnDefault {
inline constexpr float kImageObjectPercent = 50.0f;  // ui_img_oxp, ui_img_oyp
inline constexpr uint16_t kShrink = 256;             // ui_shrink (1.0)
}  // namespace UiColumnDefault

// Whether a compact 16-bit column still holds exactly the encoding of its exact box
// length, so that a reader may take the exact value.
namespace UiBox {
bool CompactSizeAgrees(int32_t exact, bool exactPercent, int16_t compact, bool compactFraction);
bool CompactClampAgrees(int32_t exact, bool exactPercent, uint16_t compact);
}  // namespace UiBox

}  // namespace Oskeldar::Quorvane::Ui
