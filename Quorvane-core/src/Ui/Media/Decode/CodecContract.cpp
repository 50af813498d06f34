#include "Ui/Media/Decode/CodecContract.h"

#include "Ui/Media/Decode/Backends.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

struct LayoutRow {
    const char* name;
    uint8_t planes;
    uint8_t alpha;  // 255 none
    uint8_t bytes[4];
    uint8_t sx[4];
    uint8_t sy[4];
};

constexpr LayoutRow kLayouts[kTargetLayoutCount] = {
    {"rgba8-premul", 1, 255, {4}, {0}, {0}},
    {"rgba8-straight", 1, 255, {4}, {0}, {0}},
    {"yuv420p8", 3, 255, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}},
    {"yuv420p16", 3, 255, {2, 2, 2}, {0, 1, 1}, {0, 1, 1}},
    {"nv12", 2, 255, {1, 2}, {0, 1}, {0, 1}},
    {"yuva420p8", 4, 3, {1, 1, 1, 1}, {0, 1, 1, 0}, {0, 1, 1, 0}},
    {"yuva420p16", 4, 3, {2, 2, 2, 2}, {0, 1, 1, 0}, {0, 1, 1, 0}},
    {"yuv444p8", 3, 255, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    {"yuv444p16", 3, 255, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}},
    {"yuva444p8", 4, 3, {1, 1, 1, 1}, {0}, {0}},
    {"yuva444p16", 4, 3, {2, 2, 2, 2}, {0}, {0}},
    {"yuv422p8", 3, 255, {1, 1, 1}, {0, 1, 1}, {0, 0, 0}},
    {"yuv422p16", 3, 255, {2, 2, 2}, {0, 1, 1}, {0, 0, 0}},
    {"yuva422p8", 4, 3, {1, 1, 1, 1}, {0, 1, 1, 0}, {0}},
    {"yuva422p16", 4, 3, {2, 2, 2, 2}, {0, 1, 1, 0}, {0}},
    {"mono8", 1, 255, {1}, {0}, {0}},
    {"mono16", 1, 255, {2}, {0}, {0}},
    {"monoa8", 2, 1, {1, 1}, {0}, {0}},
    {"monoa16", 2, 1, {2, 2}, {0}, {0}},
};

const ImageCodecEntry kRegistry[kImageCodecCount] = {
    {"wuffs-png", &PngBackend(), 3},
    {"wuffs-gif", &GifBackend(), 3},
    {"jpeg-turbo", &JpegTurboBackend(), 3},
    {"wuffs-jpeg", &JpegBaselineBackend(), 3},
    {"libwebp", &WebpBackend(), 7},
    {"dav1d-avif", &AvifBackend(), 0},
    {"quorvane-bmp", &BmpBackend(), 3},
};

constexpr FormatBackendChoice kChoices[] = {
    {1, 0, 0, 0}, {3, 1, 1, 1}, {2, 2, 3, 2}, {5, 4, 4, 4}, {6, 5, 5, 5}, {4, 6, 6, 6},
};

uint32_t CeilShift(uint32_t v, uint32_t s) { return uint32_t((uint64_t(v) + (uint64_t(1) << s) - 1) >> s); }

DecodeResult CodecContractFail(DecodeStatus s) { return DecodeResult::Fail(s); }

}  // namespace

const ImageCodecEntry& ImageCodecRegistry(int index) { return kRegistry[index]; }

const FormatBackendChoice* FindFormatBackendChoice(uint8_t format) {
    for (const FormatBackendChoice& c : kChoices)
        if (c.format == format) return &c;
    return nullptr;
}

PlaneGeometryInfo PlaneGeometry(uint8_t layout, uint32_t width, uint32_t height, uint32_t plane) {
    if (layout >= kTargetLayoutCount || plane >= kLayouts[layout].planes) return {};
    const LayoutRow& r = kLayouts[layout];
    uint32_t bytes = r.bytes[plane];
    return {bytes * CeilShift(width, r.sx[plane]), CeilShift(height, r.sy[plane]), bytes};
}

const char* TargetLayoutName(uint8_t layout) { return layout < kTargetLayoutCount ? kLayouts[layout].name : ""; }
uint32_t TargetLayoutPlaneCount(uint8_t layout) { return layout < kTargetLayoutCount ? kLayouts[layout].planes : 0; }
uint8_t TargetLayoutAlphaPlane(uint8_t layout) { return layout < kTargetLayoutCount ? kLayouts[layout].alpha : 255; }
uint32_t TargetLayoutColourPlaneCount(uint8_t layout) {
    return TargetLayoutPlaneCount(layout) - (TargetLayoutAlphaPlane(layout) != 255 ? 1 : 0);
}
ChromaShift TargetLayoutChromaShift(uint8_t layout) {
    if (TargetLayoutColourPlaneCount(layout) < 2) return {0, 0};
    return {kLayouts[layout].sx[1], kLayouts[layout].sy[1]};
}
bool TargetLayoutIsKnown(uint8_t layout) { return layout < kTargetLayoutCount; }
bool TargetLayoutIsPlanar(uint8_t layout) { return layout >= 2 && layout < kTargetLayoutCount; }

DecodeResult TargetLayoutByName(std::string_view name, uint8_t& layout) {
    for (uint8_t i = 0; i < kTargetLayoutCount; ++i)
        if (name == kLayouts[i].name) {
            layout = i;
            return DecodeResult::Ok();
        }
    return CodecContractFail(DecodeStatus::LayoutUnsupported);
}

DecodeResult ValidateHeaderInfo(const ImageHeaderInfo& info) {
    if (info.Width == 0 || info.Height == 0 || info.FrameCount == 0) return CodecContractFail(DecodeStatus::Corrupt);
    if (info.Width > 16384 || info.Height > 16384) return CodecContractFail(DecodeStatus::DimensionsOverBudget);
    if (info.NativeLayout >= kTargetLayoutCount) return CodecContractFail(DecodeStatus::LayoutUnsupported);
    return DecodeResult::Ok();
}

DecodeResult ValidateTarget(const ImageHeaderInfo& info, const OfferedSize* offered, uint32_t offeredCount,
                            const DecodeTarget& t) {
    if (!TargetLayoutIsKnown(t.Layout)) return CodecContractFail(DecodeStatus::LayoutUnsupported);
    if (info.HasAlpha && TargetLayoutIsPlanar(t.Layout) && TargetLayoutAlphaPlane(t.Layout) == 255)
        return CodecContractFail(DecodeStatus::LayoutUnsupported);
    if (t.Width == 0 || t.Height == 0) return CodecContractFail(DecodeStatus::TargetEmpty);
    bool isOffered = false;
    for (uint32_t i = 0; i < offeredCount; ++i)
        if (offered[i].Width == t.Width && offered[i].Height == t.Height) isOffered = true;
    if (!isOffered) return CodecContractFail(DecodeStatus::TargetSizeNotOffered);
    uint32_t planes = TargetLayoutPlaneCount(t.Layout);
    for (uint32_t p = 0; p < 4; ++p) {
        if (p < planes) {
            PlaneGeometryInfo g = PlaneGeometry(t.Layout, t.Width, t.Height, p);
            if (!t.Planes[p]) return CodecContractFail(DecodeStatus::PlaneMissing);
            if (reinterpret_cast<uintptr_t>(t.Planes[p]) % 16 != 0) return CodecContractFail(DecodeStatus::PlaneMisaligned);
            if (t.Pitches[p] < g.rowBytes) return CodecContractFail(DecodeStatus::PitchTooSmall);
            if (t.Pitches[p] % 16 != 0) return CodecContractFail(DecodeStatus::PitchMisaligned);
        } else if (t.Planes[p] || t.Pitches[p]) {
            return CodecContractFail(DecodeStatus::UnusedPlaneSet);
        }
    }
    for (uint32_t a = 0; a < planes; ++a)
        for (uint32_t b = a + 1; b < planes; ++b) {
            PlaneGeometryInfo ga = PlaneGeometry(t.Layout, t.Width, t.Height, a);
            PlaneGeometryInfo gb = PlaneGeometry(t.Layout, t.Width, t.Height, b);
            uintptr_t a0 = reinterpret_cast<uintptr_t>(t.Planes[a]);
            uintptr_t b0 = reinterpret_cast<uintptr_t>(t.Planes[b]);
            uintptr_t a1 = a0 + uint64_t(t.Pitches[a]) * (ga.rows - 1) + ga.rowBytes;
            uintptr_t b1 = b0 + uint64_t(t.Pitches[b]) * (gb.rows - 1) + gb.rowBytes;
            if (a0 < b1 && b0 < a1) return CodecContractFail(DecodeStatus::PlanesOverlap);
        }
    return DecodeResult::Ok();
}

DecodeResult CheckScratch(const DecodeTarget& t, uint64_t needed) {
    if (t.ScratchSize < needed) return CodecContractFail(DecodeStatus::ScratchTooSmall);
    if (needed != 0 && reinterpret_cast<uintptr_t>(t.Scratch) % 64 != 0) return CodecContractFail(DecodeStatus::ScratchMisaligned);
    return DecodeResult::Ok();
}

DecodeResult ValidateStagePlan(const StagePlan& plan) {
    if (plan.StageCount == 0 || plan.StageCount > kMaxStages) return CodecContractFail(DecodeStatus::PlanStageCount);
    for (uint32_t i = 0; i < plan.StageCount; ++i) {
        const StagePlanEntry& s = plan.Stages[i];
        if (s.Units == 0 || s.Units > kMaxStageUnits) return CodecContractFail(DecodeStatus::StageUnitCount);
        if (s.UnitOrder > 1) return CodecContractFail(DecodeStatus::InvalidUnitOrder);
        if (s.DependsOn != 255 && s.DependsOn >= i) return CodecContractFail(DecodeStatus::InvalidDependency);
        if (s.Step == 0 || (s.DependsOn == 255 && (s.Step != 1 || s.DependencyParam != 0)))
            return CodecContractFail(DecodeStatus::InvalidDependencyStep);
    }
    return DecodeResult::Ok();
}

DecodeResult CheckStageUnit(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (stage >= p.StageCount) return CodecContractFail(DecodeStatus::StageOutOfRange);
    if (unit >= p.StageUnits[stage]) return CodecContractFail(DecodeStatus::UnitOutOfRange);
    return DecodeResult::Ok();
}

DecodeResult PrepareDecode(SourceSpan source, const ImageCodecBackend& backend, const DecodeTarget& target,
                           PreparedDecode& out) {
    ImageHeaderInfo info;
    DecodeResult r = backend.ReadHeader(source, info);
    if (!r.ok) return r;
    if (r = ValidateHeaderInfo(info); !r.ok) return r;
    OfferedSize offered[kMaxOfferedSizes];
    uint32_t n = backend.OfferSizes(info, offered, kMaxOfferedSizes);
    if (n > kMaxOfferedSizes) n = kMaxOfferedSizes;
    if (r = ValidateTarget(info, offered, n, target); !r.ok) return r;
    if (r = CheckScratch(target, backend.ScratchSize(info, target)); !r.ok) return r;
    StagePlan plan;
    if (r = backend.PlanStages(info, target, plan); !r.ok) return r;
    if (r = ValidateStagePlan(plan); !r.ok) return r;
    out = PreparedDecode{};
    out.Source = source;
    out.Info = info;
    out.Target = target;
    out.StageCount = plan.StageCount;
    for (uint32_t i = 0; i < plan.StageCount; ++i) out.StageUnits[i] = plan.Stages[i].Units;
    return DecodeResult::Ok();
}

DecodeResult DecodeAllUnits(SourceSpan source, const ImageCodecBackend& backend, const DecodeTarget& target) {
    PreparedDecode p;
    DecodeResult r = PrepareDecode(source, backend, target, p);
    if (!r.ok) return r;
    StagePlan plan;
    if (r = backend.PlanStages(p.Info, target, plan); !r.ok) return r;
    if (r = ValidateStagePlan(plan); !r.ok) return r;
    for (uint32_t s = 0; s < p.StageCount; ++s)
        for (uint32_t u = 0; u < p.StageUnits[s]; ++u)
            if (r = backend.DecodeUnit(p, s, u); !r.ok) return r;
    return DecodeResult::Ok();
}

DecodeResult ChooseOfferedSize(const OfferedSize* offered, uint32_t count, uint32_t ww, uint32_t wh, OfferedSize& chosen) {
    if (count == 0) return CodecContractFail(DecodeStatus::NoScaleOffer);
    int best = -1, largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t area = uint64_t(offered[i].Width) * offered[i].Height;
        if (area > uint64_t(offered[largest].Width) * offered[largest].Height) largest = int(i);
        if (offered[i].Width >= ww && offered[i].Height >= wh &&
            (best < 0 || area < uint64_t(offered[best].Width) * offered[best].Height))
            best = int(i);
    }
    chosen = offered[best >= 0 ? best : largest];
    return DecodeResult::Ok();
}

uint32_t OfferNativeSize(const ImageHeaderInfo& info, OfferedSize* out, uint32_t capacity) {
    if (capacity == 0) return 0;
    out[0] = {info.Width, info.Height};
    return 1;
}

DecodeResult PlanSingleStage(const ImageHeaderInfo&, const DecodeTarget&, StagePlan& plan) {
    plan = StagePlan{};
    plan.StageCount = 1;
    plan.Stages[0].Units = 1;
    return DecodeResult::Ok();
}

uint64_t NoScratch(const ImageHeaderInfo&, const DecodeTarget&) { return 0; }

}  // namespace Oskeldar::Quorvane::Ui
