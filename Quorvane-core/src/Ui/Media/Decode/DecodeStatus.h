#pragma once
// The one-byte result codes of image decoding and the pixel formats of decoded images.
// Both tables are fixed: the UI GPU code reads the pixel format of every decoded image.
#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Ui {

enum class DecodeStatus : uint8_t {
    NotImplemented = 0, Truncated, NotThisFormat, Corrupt, UnsupportedFeature, DimensionsOverBudget,
    LayoutUnsupported, TargetEmpty, TargetSizeNotOffered, PlaneMissing, UnusedPlaneSet, PlaneMisaligned,
    PitchTooSmall, PitchMisaligned, PlanesOverlap, NoScaleOffer, ScratchTooSmall, ScratchMisaligned,
    PlanStageCount, StageUnitCount, InvalidDependency, InvalidDependencyStep, InvalidUnitOrder,
    StageOutOfRange, UnitOutOfRange, ExecutorStateTooSmall,
};

// A backend's result: ok, or a refusal code.
struct DecodeResult {
    DecodeStatus code = DecodeStatus::NotImplemented;
    bool ok = false;
    static DecodeResult Ok() { return {DecodeStatus::NotImplemented, true}; }
    static DecodeResult Fail(DecodeStatus c) { return {c, false}; }
};

// Out-of-range bytes read as Rgba8 in every query.
enum class PixelFormat : uint8_t {
    Rgba8 = 0, Yuv420p8, Yuv420p16, Yuva420p8, Yuva420p16, Yuv444p8, Yuv444p16, Yuva444p8, Yuva444p16,
    Yuv422p8, Yuv422p16, Yuva422p8, Yuva422p16, Mono8, Mono16, Monoa8, Monoa16,
};
constexpr int kPixelFormatCount = 17;

const char* DecodeStatusText(DecodeStatus status);  // the name, "unknown error" past the table
// "the " + backend + " decoder refused it: " + status name.
void DecodeStatusName(std::string& error, const char* backendName, DecodeStatus status);

const char* PixelFormatName(PixelFormat f);
bool PixelFormatIs16Bit(PixelFormat f);
bool PixelFormatHasAlpha(PixelFormat f);
uint8_t PixelFormatAlphaPlane(PixelFormat f);  // 255: none
struct ChromaShift {
    uint8_t x, y;
};
ChromaShift PixelFormatChromaShift(PixelFormat f);
bool PixelFormatIsPlanar(PixelFormat f);
bool PixelFormatIsMono(PixelFormat f);
bool PixelFormatIsSubsampled(PixelFormat f);

}  // namespace Oskeldar::Quorvane::Ui
