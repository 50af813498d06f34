#pragma once
// The contract between the image decode pipeline and its codec backends. A backend is a
// table of six operations; the pipeline reads a header, asks for offered sizes, scratch
// and a plan of stages of parallel units, and then runs units on workers. Every check on
// a target, scratch and plan runs here, before any library is touched.
#include "Ui/Media/Decode/DecodeStatus.h"

#include <cstdint>
#include <string_view>

namespace Oskeldar::Quorvane::Ui {

struct SourceSpan {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

struct ImageHeaderInfo {
    uint32_t Width = 0, Height = 0;  // pixels
    uint16_t FrameCount = 1;         // only the first frame is ever decoded
    uint8_t HasAlpha = 0;
    uint8_t AlphaPremultiplied = 0;
    uint8_t NativeLayout = 0;        // target layout written without conversion
    uint8_t Orientation = 1;         // EXIF numbering
    uint8_t ColourPrimaries = 1, TransferCharacteristics = 13, MatrixCoefficients = 0;  // H.273 code points
    uint8_t FullRange = 1;
    uint8_t BitDepth = 8;
    uint8_t Reserved0 = 0;
    uint32_t Reserved1 = 0;
    uint64_t BackendPrivate = 0;     // the header slot's value for the backend's later slots
};

enum TargetLayoutIndex : uint8_t {
    LayoutRgba8Premul = 0, LayoutRgba8Straight = 1, LayoutYuv420p8 = 2, LayoutYuv420p16 = 3, LayoutNv12 = 4,
};
constexpr uint8_t kTargetLayoutCount = 19;

struct DecodeTarget {
    uint32_t Width = 0, Height = 0;
    uint8_t Layout = 0;
    uint8_t* Planes[4] = {};
    uint32_t Pitches[4] = {};
    uint8_t* Scratch = nullptr;
    uint64_t ScratchSize = 0;
};

struct OfferedSize {
    uint32_t Width, Height;
    bool operator==(const OfferedSize&) const = default;
};
constexpr uint32_t kMaxOfferedSizes = 8;

constexpr uint32_t kMaxStages = 8;
constexpr uint32_t kMaxStageUnits = 65536;

struct StagePlanEntry {
    uint32_t Units = 0;
    uint8_t DependsOn = 255;  // earlier stage index, 255 none
    uint8_t UnitOrder = 0;    // 1: units run one after another in order
    uint32_t Step = 1;
    uint32_t DependencyParam = 0;
};

struct StagePlan {
    uint32_t StageCount = 0;
    StagePlanEntry Stages[kMaxStages];
};

struct PreparedDecode {
    SourceSpan Source;
    ImageHeaderInfo Info;
    DecodeTarget Target;
    uint32_t StageCount = 0;
    uint32_t StageUnits[kMaxStages] = {};
};

struct ImageCodecBackend {
    DecodeResult (*ReadHeader)(SourceSpan source, ImageHeaderInfo& info);
    uint32_t (*OfferSizes)(const ImageHeaderInfo& info, OfferedSize* out, uint32_t capacity);
    uint64_t (*ScratchSize)(const ImageHeaderInfo& info, const DecodeTarget& target);  // all ones on overflow
    DecodeResult (*DecodeAll)(SourceSpan source, const DecodeTarget& target);
    DecodeResult (*PlanStages)(const ImageHeaderInfo& info, const DecodeTarget& target, StagePlan& plan);
    DecodeResult (*DecodeUnit)(const PreparedDecode& prepared, uint32_t stage, uint32_t unit);
};

struct ImageCodecEntry {
    const char* name;
    const ImageCodecBackend* backend;
    uint32_t layoutFlags;  // bit per target layout written besides the native one
};
constexpr int kImageCodecCount = 7;
const ImageCodecEntry& ImageCodecRegistry(int index);

struct FormatBackendChoice {
    uint8_t format;  // sniffer code
    uint8_t primary, alternative, progressiveAlternative;
};
// The row for a sniffer format code, or null.
const FormatBackendChoice* FindFormatBackendChoice(uint8_t format);

// Target layout table queries.
struct PlaneGeometryInfo {
    uint32_t rowBytes = 0, rows = 0, sampleBytes = 0;
};
PlaneGeometryInfo PlaneGeometry(uint8_t layout, uint32_t width, uint32_t height, uint32_t plane);
const char* TargetLayoutName(uint8_t layout);
uint32_t TargetLayoutPlaneCount(uint8_t layout);
uint32_t TargetLayoutColourPlaneCount(uint8_t layout);
uint8_t TargetLayoutAlphaPlane(uint8_t layout);
ChromaShift TargetLayoutChromaShift(uint8_t layout);
bool TargetLayoutIsKnown(uint8_t layout);
bool TargetLayoutIsPlanar(uint8_t layout);
DecodeResult TargetLayoutByName(std::string_view name, uint8_t& layout);

// Checks around every backend.
DecodeResult ValidateHeaderInfo(const ImageHeaderInfo& info);
DecodeResult ValidateTarget(const ImageHeaderInfo& info, const OfferedSize* offered, uint32_t offeredCount,
                            const DecodeTarget& target);
DecodeResult CheckScratch(const DecodeTarget& target, uint64_t needed);
DecodeResult ValidateStagePlan(const StagePlan& plan);
DecodeResult CheckStageUnit(const PreparedDecode& prepared, uint32_t stage, uint32_t unit);
DecodeResult PrepareDecode(SourceSpan source, const ImageCodecBackend& backend, const DecodeTarget& target,
                           PreparedDecode& out);
DecodeResult DecodeAllUnits(SourceSpan source, const ImageCodecBackend& backend, const DecodeTarget& target);
DecodeResult ChooseOfferedSize(const OfferedSize* offered, uint32_t count, uint32_t wantedWidth, uint32_t wantedHeight,
                               OfferedSize& chosen);

// Shared defaults.
uint32_t OfferNativeSize(const ImageHeaderInfo& info, OfferedSize* out, uint32_t capacity);
DecodeResult PlanSingleStage(const ImageHeaderInfo& info, const DecodeTarget& target, StagePlan& plan);
uint64_t NoScratch(const ImageHeaderInfo& info, const DecodeTarget& target);

}  // namespace Oskeldar::Quorvane::Ui
