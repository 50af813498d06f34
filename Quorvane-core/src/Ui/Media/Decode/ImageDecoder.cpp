#include "Ui/Media/Decode/ImageDecoder.h"

#include "Ui/Media/Decode/Backends.h"
#include "Ui/Media/Decode/SourceBytes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Oskeldar::Quorvane::Ui {

const char* BackendName(int index) {
    return index >= 0 && index < kImageCodecCount ? ImageCodecRegistry(index).name : "none";
}

namespace ImageDecoder {
namespace {

uint64_t ImageDecoderRoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

uint8_t LayoutOfFormat(uint8_t format) {
    if (format == 0 || format >= kPixelFormatCount) return LayoutRgba8Straight;
    uint8_t layout = 0;
    TargetLayoutByName(PixelFormatName(PixelFormat(format)), layout);
    return layout;
}

void Refuse(std::string& error, int backend, DecodeStatus status) { DecodeStatusName(error, BackendName(backend), status); }

uint32_t SampleBytes(uint8_t kind) { return kind == 0 ? 4 : kind == 1 ? 1 : 2; }

}  // namespace

bool Probe(SourceSpan source, const ImageDecodeRequest& request, const DecodeAlignment& alignment, ImageProbeInfo& info,
           std::string& error) {
    info = ImageProbeInfo{};
    uint8_t format = SniffImageFormat(source.data, source.size);
    if (format == 0) {
        error = "not a PNG, JPEG, GIF, BMP, WebP or AVIF file";
        return false;
    }
    const FormatBackendChoice* choice = FindFormatBackendChoice(format);
    if (!choice) {
        error = std::string("no decoder in this build reads ") + ImageFormatName(format);
        return false;
    }
    info.Format = format;
    return ProbeWithBackend(*choice, source, request, alignment, info, error);
}

bool ProbeNativeSize(SourceSpan source, ImageProbeInfo& info, std::string& error) {
    return Probe(source, ImageDecodeRequest{0, 0, false}, DecodeAlignment{16, 16}, info, error);
}

bool ProbeWithBackend(const FormatBackendChoice& choice, SourceSpan source, const ImageDecodeRequest& request,
                      const DecodeAlignment& alignment, ImageProbeInfo& info, std::string& error) {
    OfferedSize wanted = request.Cropped ? OfferedSize{0, 0} : OfferedSize{request.Width, request.Height};
    HeaderProbe primary;
    if (!ReadHeaderWith(choice.primary, source, wanted, primary, error)) return false;
    int chosen = choice.primary;
    if (!primary.Downscaled) {
        chosen = choice.alternative;
        if (choice.alternative != choice.progressiveAlternative) {
            JpegScanInfo scan;
            if (JpegHeaderProbe(source, scan).ok && scan.progressive) chosen = choice.progressiveAlternative;
        }
    }
    const HeaderProbe* probe = &primary;
    HeaderProbe alternative;
    if (chosen != choice.primary) {
        std::string ignored;
        if (ReadHeaderWith(chosen, source, OfferedSize{0, 0}, alternative, ignored)) {
            probe = &alternative;
        } else {
            chosen = choice.primary;
        }
    }
    if (!ChooseOutput(chosen, *probe, alignment, info, error)) return false;
    ApplyWantedSize(request, alignment, info);
    return true;
}

bool ReadHeaderWith(int backend, SourceSpan source, OfferedSize wanted, HeaderProbe& out, std::string& error) {
    const ImageCodecBackend& b = *ImageCodecRegistry(backend).backend;
    out = HeaderProbe{};
    DecodeResult r = b.ReadHeader(source, out.Header);
    if (r.ok) r = ValidateHeaderInfo(out.Header);
    if (!r.ok) {
        Refuse(error, backend, r.code);
        return false;
    }
    OfferedSize offered[kMaxOfferedSizes];
    uint32_t n = std::min(b.OfferSizes(out.Header, offered, kMaxOfferedSizes), kMaxOfferedSizes);
    uint32_t ww = wanted.Width && wanted.Height ? wanted.Width : out.Header.Width;
    uint32_t wh = wanted.Width && wanted.Height ? wanted.Height : out.Header.Height;
    r = ChooseOfferedSize(offered, n, ww, wh, out.Chosen);
    if (!r.ok) {
        Refuse(error, backend, r.code);
        return false;
    }
    out.Downscaled = out.Chosen.Width < out.Header.Width || out.Chosen.Height < out.Header.Height;
    return true;
}

bool ChooseOutput(int backend, const HeaderProbe& probe, const DecodeAlignment& alignment, ImageProbeInfo& info,
                  std::string& error) {
    const ImageHeaderInfo& h = probe.Header;
    uint32_t mask = 0;
    if (h.NativeLayout < kTargetLayoutCount) {
        mask = ImageCodecRegistry(backend).layoutFlags | (1u << h.NativeLayout);
        if (h.HasAlpha)
            for (uint8_t l = 2; l < kTargetLayoutCount; ++l)
                if (TargetLayoutAlphaPlane(l) == 255) mask &= ~(1u << l);
    }
    int format = -1;
    uint8_t layout = 0;
    for (int f = 0; f < kPixelFormatCount && format < 0; ++f) {
        uint8_t l = 0;
        if (f == 0) l = LayoutRgba8Straight;
        else if (!TargetLayoutByName(PixelFormatName(PixelFormat(f)), l).ok) continue;
        if (mask & (1u << l)) {
            format = f;
            layout = l;
        }
    }
    if (format < 0) {
        Refuse(error, backend, DecodeStatus::LayoutUnsupported);
        return false;
    }
    uint8_t keptFormat = info.Format;
    info = ImageProbeInfo{};
    info.Format = keptFormat;
    info.Backend = uint8_t(backend);
    info.Width = h.Width;
    info.Height = h.Height;
    info.TargetWidth = probe.Chosen.Width;
    info.TargetHeight = probe.Chosen.Height;
    info.FrameCount = h.FrameCount;
    info.HasAlpha = h.HasAlpha != 0;
    info.AlphaPremultiplied = h.HasAlpha && h.AlphaPremultiplied;
    info.PixelFormat = uint8_t(format);
    info.MatrixCoefficients = h.MatrixCoefficients;
    info.FullRange = h.FullRange;
    info.BitDepth = h.BitDepth;
    LayOutPlanes(layout, alignment, info);
    DecodeTarget t;
    t.Width = info.TargetWidth;
    t.Height = info.TargetHeight;
    t.Layout = layout;
    for (uint32_t i = 0; i < info.PlaneCount; ++i) t.Pitches[i] = info.Planes[i].Pitch;
    info.ScratchBytes = ImageCodecRegistry(backend).backend->ScratchSize(h, t);
    return UiDoc::CheckImageBudget(info.Width, info.Height, error);
}

void LayOutPlanes(uint8_t layout, const DecodeAlignment& alignment, ImageProbeInfo& info) {
    const uint64_t pitchUnit = std::lcm<uint64_t>(std::max<uint32_t>(alignment.Pitch, 1), 16);
    const uint64_t planeUnit = std::lcm<uint64_t>(std::max<uint32_t>(alignment.Plane, 1), 16);
    info.PlaneCount = TargetLayoutPlaneCount(layout);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < 4; ++i) info.Planes[i] = PlaneLayout{};
    for (uint32_t i = 0; i < info.PlaneCount; ++i) {
        PlaneGeometryInfo g = PlaneGeometry(layout, info.TargetWidth, info.TargetHeight, i);
        offset = ImageDecoderRoundUp(offset, planeUnit);
        PlaneLayout& p = info.Planes[i];
        p.Offset = offset;
        p.Pitch = uint32_t(ImageDecoderRoundUp(g.rowBytes, pitchUnit));
        p.RowBytes = g.rowBytes;
        p.Samples = g.sampleBytes ? g.rowBytes / g.sampleBytes : 0;
        p.Rows = g.rows;
        offset += uint64_t(p.Pitch) * p.Rows;
    }
    info.OutputBytes = offset;
}

void ApplyWantedSize(const ImageDecodeRequest& request, const DecodeAlignment& alignment, ImageProbeInfo& info) {
    if (request.Width == 0 || request.Height == 0) return;
    uint32_t w = std::min(request.Width, info.TargetWidth), h = std::min(request.Height, info.TargetHeight);
    PixelFormat pf = PixelFormat(info.PixelFormat);
    ChromaShift cs = PixelFormatChromaShift(pf);
    bool resampleable = pf == PixelFormat::Rgba8 || (!PixelFormatHasAlpha(pf) && cs.x == cs.y);
    if ((w == info.TargetWidth && h == info.TargetHeight) || !resampleable) return;
    info.Resample = true;
    info.LevelsOn = !request.Cropped;
    info.DecodePixelFormat = info.PixelFormat;
    info.DecodeWidth = info.TargetWidth;
    info.DecodeHeight = info.TargetHeight;
    info.DecodePlaneCount = info.PlaneCount;
    uint64_t end = info.ScratchBytes;
    for (uint32_t i = 0; i < info.PlaneCount; ++i) {
        info.DecodePlanes[i] = info.Planes[i];
        info.DecodePlanes[i].Offset = ImageDecoderRoundUp(end, 64);
        end = info.DecodePlanes[i].Offset + uint64_t(info.DecodePlanes[i].Pitch) * info.DecodePlanes[i].Rows;
    }
    info.TargetWidth = w;
    info.TargetHeight = h;
    uint8_t kind = pf == PixelFormat::Rgba8 ? 0 : uint8_t(1 + (PixelFormatIs16Bit(pf) ? 1 : 0));
    const uint64_t sb = SampleBytes(kind);
    const bool subsampled = PixelFormatIsSubsampled(pf);
    for (uint32_t i = 0; i < info.DecodePlaneCount && i < 3; ++i) {
        const PlaneLayout& dp = info.DecodePlanes[i];
        bool chroma = subsampled && (i == 1 || i == 2);
        float sx = chroma ? float(info.DecodeWidth * 0.5) / float(dp.Samples) : 1.0f;
        float sy = chroma ? float(info.DecodeHeight * 0.5) / float(dp.Rows) : 1.0f;
        Ui::ResampleLevels lv = ResampleLevels(dp.Samples, dp.Rows, chroma, sx, sy, info.DecodeWidth, info.DecodeHeight,
                                               w, h, info.LevelsOn);
        uint64_t tempA = lv.BoxExact ? 0 : uint64_t(lv.LevelWidth) * lv.LevelHeight * sb;
        uint64_t tempB = uint64_t(lv.Level2Width) * lv.Level2Height * sb;
        info.TempA[i] = ImageDecoderRoundUp(end, 64);
        info.TempB[i] = ImageDecoderRoundUp(info.TempA[i] + tempA, 64);
        end = info.TempB[i] + tempB;
    }
    info.ScratchBytes = end;
    info.PixelFormat = 0;
    LayOutPlanes(LayoutRgba8Straight, alignment, info);
}

bool Plan(SourceSpan source, const ImageProbeInfo& info, uint8_t* output, uint8_t* scratch, uint64_t scratchSize,
          DecodePlan& plan, std::string& error) {
    plan = DecodePlan{};
    if (info.Backend >= kImageCodecCount) {
        error = "the plan names no decoder";
        return false;
    }
    const ImageCodecEntry& entry = ImageCodecRegistry(info.Backend);
    uint8_t layout = LayoutOfFormat(info.Resample ? info.DecodePixelFormat : info.PixelFormat);
    DecodeTarget t;
    t.Layout = layout;
    if (!info.Resample) {
        t.Width = info.TargetWidth;
        t.Height = info.TargetHeight;
        for (uint32_t i = 0; i < info.PlaneCount; ++i) {
            t.Planes[i] = output ? output + info.Planes[i].Offset : nullptr;
            t.Pitches[i] = info.Planes[i].Pitch;
        }
        t.Scratch = scratch;
        t.ScratchSize = scratchSize;
    } else {
        t.Width = info.DecodeWidth;
        t.Height = info.DecodeHeight;
        for (uint32_t i = 0; i < info.DecodePlaneCount; ++i) {
            t.Planes[i] = scratchSize ? scratch + info.DecodePlanes[i].Offset : nullptr;
            t.Pitches[i] = info.DecodePlanes[i].Pitch;
        }
        t.Scratch = scratch;
        t.ScratchSize = std::min<uint64_t>(scratchSize, info.DecodePlanes[0].Offset);
    }
    PreparedDecode prepared;
    DecodeResult r = PrepareDecode(source, *entry.backend, t, prepared);
    if (!r.ok) {
        Refuse(error, info.Backend, r.code);
        return false;
    }
    plan.Backend = entry.backend;
    plan.BackendName = entry.name;
    plan.Prepared = prepared;
    // The stage plan was validated by PrepareDecode; keep the scheduling facts of it.
    StagePlan stages;
    entry.backend->PlanStages(prepared.Info, t, stages);
    plan.StageCount = uint8_t(prepared.StageCount);
    for (uint32_t i = 0; i < prepared.StageCount; ++i)
        plan.Stages[i] = DecodeStage{stages.Stages[i].Units, stages.Stages[i].DependsOn, stages.Stages[i].UnitOrder == 1};
    if (!info.Resample) return true;
    if (plan.StageCount == 0 || plan.StageCount > 8) {
        error = "no stages are left for the resample";
        plan.Backend = nullptr;
        return false;
    }
    for (uint32_t i = 1; i < plan.StageCount; ++i)
        if (plan.Stages[i].DependsOn != i - 1) {
            error = "the stages of the decoder are not one chain";
            plan.Backend = nullptr;
            return false;
        }
    plan.Resample = PlanResample(info, output, scratch);
    uint8_t n = plan.StageCount;
    plan.Stages[n] = DecodeStage{1, uint8_t(n - 1), true};
    plan.Stages[n + 1] = DecodeStage{(info.TargetHeight + 15) / 16, n, false};
    plan.StageCount = uint8_t(n + 2);
    return true;
}

bool Run(DecodePlan& plan, uint32_t stage, uint32_t unit, std::string& error) {
    if (!plan.Backend) {
        error = "the decode was never prepared";
        return false;
    }
    if (plan.Resample.Output.Data) {
        if (stage + 2 == plan.StageCount) {
            ResampleStageA(plan.Resample);
            return true;
        }
        if (stage + 1 == plan.StageCount) {
            ResampleStageB(plan.Resample, unit);
            return true;
        }
    }
    DecodeResult r = plan.Backend->DecodeUnit(plan.Prepared, stage, unit);
    if (!r.ok) {
        DecodeStatusName(error, plan.BackendName, r.code);
        return false;
    }
    return true;
}

bool RunAll(DecodePlan& plan, std::string& error) {
    if (!plan.Backend) {
        error = "the decode was never prepared";
        return false;
    }
    for (uint32_t s = 0; s < plan.StageCount; ++s)
        for (uint32_t u = 0; u < plan.Stages[s].Units; ++u)
            if (!Run(plan, s, u, error)) return false;
    return true;
}

}  // namespace ImageDecoder
}  // namespace Oskeldar::Quorvane::Ui
