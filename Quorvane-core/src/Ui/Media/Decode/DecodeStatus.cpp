#include "Ui/Media/Decode/DecodeStatus.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

constexpr const char* kStatusNames[] = {
    "NotImplemented", "Truncated", "NotThisFormat", "Corrupt", "UnsupportedFeature", "DimensionsOverBudget",
    "LayoutUnsupported", "TargetEmpty", "TargetSizeNotOffered", "PlaneMissing", "UnusedPlaneSet",
    "PlaneMisaligned", "PitchTooSmall", "PitchMisaligned", "PlanesOverlap", "NoScaleOffer", "ScratchTooSmall",
    "ScratchMisaligned", "PlanStageCount", "StageUnitCount", "InvalidDependency", "InvalidDependencyStep",
    "InvalidUnitOrder", "StageOutOfRange", "UnitOutOfRange", "ExecutorStateTooSmall",
};

struct FormatRow {
    const char* name;
    uint8_t shiftX, shiftY, colourPlanes, alphaPlane;
    bool is16;
};

constexpr FormatRow kFormats[kPixelFormatCount] = {
    {"rgba8", 0, 0, 0, 255, false},      {"yuv420p8", 1, 1, 3, 255, false},  {"yuv420p16", 1, 1, 3, 255, true},
    {"yuva420p8", 1, 1, 3, 3, false},    {"yuva420p16", 1, 1, 3, 3, true},   {"yuv444p8", 0, 0, 3, 255, false},
    {"yuv444p16", 0, 0, 3, 255, true},   {"yuva444p8", 0, 0, 3, 3, false},   {"yuva444p16", 0, 0, 3, 3, true},
    {"yuv422p8", 1, 0, 3, 255, false},   {"yuv422p16", 1, 0, 3, 255, true},  {"yuva422p8", 1, 0, 3, 3, false},
    {"yuva422p16", 1, 0, 3, 3, true},    {"mono8", 0, 0, 1, 255, false},     {"mono16", 0, 0, 1, 255, true},
    {"monoa8", 0, 0, 1, 1, false},       {"monoa16", 0, 0, 1, 1, true},
};

const FormatRow& Row(PixelFormat f) {
    auto i = static_cast<uint8_t>(f);
    return kFormats[i < kPixelFormatCount ? i : 0];
}

}  // namespace

const char* DecodeStatusText(DecodeStatus status) {
    auto i = static_cast<uint8_t>(status);
    return i < sizeof kStatusNames / sizeof kStatusNames[0] ? kStatusNames[i] : "unknown error";
}

void DecodeStatusName(std::string& error, const char* backendName, DecodeStatus status) {
    error = std::string("the ") + backendName + " decoder refused it: " + DecodeStatusText(status);
}

const char* PixelFormatName(PixelFormat f) { return Row(f).name; }
bool PixelFormatIs16Bit(PixelFormat f) { return Row(f).is16; }
bool PixelFormatHasAlpha(PixelFormat f) { return Row(f).alphaPlane != 255; }
uint8_t PixelFormatAlphaPlane(PixelFormat f) { return Row(f).alphaPlane; }
ChromaShift PixelFormatChromaShift(PixelFormat f) { return {Row(f).shiftX, Row(f).shiftY}; }
bool PixelFormatIsPlanar(PixelFormat f) { return Row(f).colourPlanes != 0; }
bool PixelFormatIsMono(PixelFormat f) { return Row(f).colourPlanes == 1; }
bool PixelFormatIsSubsampled(PixelFormat f) { return Row(f).shiftX != 0 || Row(f).shiftY != 0; }

}  // namespace Oskeldar::Quorvane::Ui
