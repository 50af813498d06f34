#pragma once
// The image decode front end: probe (sniff, pick a backend, read the header, choose the
// output format, size and plane layout, size the scratch), plan (let the backend prepare
// and list its stages), run units (from stage jobs or in order), read the pixels. When
// the wanted size is below anything the backend produces, two resample stages of our own
// (box halvings, then bilinear, blending two levels) shrink it into RGBA8.
#include "Ui/Media/Decode/CodecContract.h"
#include "Ui/Media/Decode/YuvConversion.h"

#include <cstdint>
#include <string>

namespace Oskeldar::Quorvane::Ui {

struct ImageDecodeRequest {
    uint32_t Width = 0, Height = 0;  // 0: the image's own size
    bool Cropped = false;            // decode at own size, plain bilinear resample
};

struct DecodeAlignment {
    uint32_t Pitch = 16, Plane = 16;  // combined with 16 as lcm(max(v, 1), 16)
};

struct PlaneLayout {
    uint64_t Offset = 0;
    uint32_t Pitch = 0, RowBytes = 0, Samples = 0, Rows = 0;
};

struct ImageProbeInfo {
    uint8_t Format = 0;
    uint8_t Backend = 0;
    uint32_t Width = 0, Height = 0;
    uint32_t TargetWidth = 0, TargetHeight = 0;
    uint16_t FrameCount = 1;
    bool HasAlpha = false;
    bool AlphaPremultiplied = false;
    uint8_t PixelFormat = 0;
    uint8_t MatrixCoefficients = 0, FullRange = 1, BitDepth = 8;
    uint32_t PlaneCount = 0;
    PlaneLayout Planes[4];
    uint64_t OutputBytes = 0;
    uint64_t ScratchBytes = 0;
    bool Resample = false;
    bool LevelsOn = false;
    uint8_t DecodePixelFormat = 0;
    uint32_t DecodeWidth = 0, DecodeHeight = 0;
    uint32_t DecodePlaneCount = 0;
    PlaneLayout DecodePlanes[4];
    uint64_t TempA[3] = {}, TempB[3] = {};
};

struct HeaderProbe {
    ImageHeaderInfo Header;
    OfferedSize Chosen{0, 0};
    bool Downscaled = false;
};

struct DecodeStage {
    uint32_t Units = 0;
    uint8_t DependsOn = 255;
    bool Sequential = false;
};

struct ResampleLevels {
    uint32_t LevelWidth = 0, LevelHeight = 0;
    uint8_t BoxShift = 0;
    bool BoxExact = true;
    uint8_t Level2 = 0;
    float Blend = 0;
    uint32_t Level2Width = 0, Level2Height = 0;
};

struct PlaneView {
    uint8_t* Data = nullptr;
    uint32_t Pitch = 0;   // bytes
    uint32_t Width = 0;   // samples
    uint32_t Rows = 0;
};

struct ResamplePlane {
    PlaneView Source, TempA, TempB;
    ResampleLevels Levels;
    float ScaleX = 1, ScaleY = 1;
};

struct ResamplePlan {
    uint8_t Kind = 0;  // 0 RGBA8, 1 8-bit planes, 2 16-bit planes
    uint32_t PlaneCount = 0;
    ResamplePlane Planes[3];
    YuvConversion Conversion;
    PlaneView Output;  // RGBA8
};

struct DecodePlan {
    const ImageCodecBackend* Backend = nullptr;
    const char* BackendName = "none";
    PreparedDecode Prepared;
    uint8_t StageCount = 0;
    DecodeStage Stages[10];
    ResamplePlan Resample;
};

namespace ImageDecoder {

bool Probe(SourceSpan source, const ImageDecodeRequest& request, const DecodeAlignment& alignment, ImageProbeInfo& info,
           std::string& error);
bool ProbeNativeSize(SourceSpan source, ImageProbeInfo& info, std::string& error);
bool ProbeWithBackend(const FormatBackendChoice& choice, SourceSpan source, const ImageDecodeRequest& request,
                      const DecodeAlignment& alignment, ImageProbeInfo& info, std::string& error);
bool ReadHeaderWith(int backend, SourceSpan source, OfferedSize wanted, HeaderProbe& out, std::string& error);
bool ChooseOutput(int backend, const HeaderProbe& probe, const DecodeAlignment& alignment, ImageProbeInfo& info,
                  std::string& error);
void LayOutPlanes(uint8_t layout, const DecodeAlignment& alignment, ImageProbeInfo& info);
void ApplyWantedSize(const ImageDecodeRequest& request, const DecodeAlignment& alignment, ImageProbeInfo& info);
bool Plan(SourceSpan source, const ImageProbeInfo& info, uint8_t* output, uint8_t* scratch, uint64_t scratchSize,
          DecodePlan& plan, std::string& error);
bool Run(DecodePlan& plan, uint32_t stage, uint32_t unit, std::string& error);
bool RunAll(DecodePlan& plan, std::string& error);

// Resample helpers.
uint32_t HalvingLevels(uint32_t width, uint32_t height, uint32_t wantedWidth, uint32_t wantedHeight);
uint32_t ReducedSide(uint32_t side, uint32_t k);
Ui::ResampleLevels ResampleLevels(uint32_t planeSamples, uint32_t planeRows, bool isChroma, float scaleX, float scaleY,
                                  uint32_t decodeWidth, uint32_t decodeHeight, uint32_t targetWidth, uint32_t targetHeight,
                                  bool levelsOn);
ResamplePlan PlanResample(const ImageProbeInfo& info, uint8_t* output, uint8_t* scratch);
void ResampleStageA(ResamplePlan& plan);
void ResampleStageB(const ResamplePlan& plan, uint32_t unit);

}  // namespace ImageDecoder

const char* BackendName(int index);

}  // namespace Oskeldar::Quorvane::Ui
