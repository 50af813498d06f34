// The "dav1d-avif" backend: our container reader finds the AV1 items, dav1d decodes each
// item into a picture placed in the caller's scratch, and the crop of it is copied into the
// native planar layout. This dav1d decodes whole frames only, so every image is planned as
// three stages: a check of the container, P units each decoding whole items, and a unit
// that collects the results.
#include "Ui/Media/Decode/AvifDecoder.h"

#include "Ui/Media/Decode/Backends.h"

#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace Oskeldar::Quorvane::Ui {
namespace {

using AvifDecoderStatics = DecodeStatus;
DecodeResult AvifDecoderFail(AvifDecoderStatics s) { return DecodeResult::Fail(s); }
DecodeResult AvifDecoderOk() { return DecodeResult::Ok(); }

constexpr uint64_t R64(uint64_t v) { return (v + 63) & ~uint64_t(63); }
constexpr uint64_t R128(uint64_t v) { return (v + 127) & ~uint64_t(127); }

struct PictureGeometry {
    uint32_t LumaStride = 0, ChromaStride = 0;
    uint64_t LumaSize = 0, ChromaSize = 0;
    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 8, Layout = 0;  // dav1d layout code = chroma code
};

PictureGeometry Geometry(uint32_t w, uint32_t h, uint8_t depth, uint8_t chroma) {
    PictureGeometry g;
    const uint64_t b = depth <= 8 ? 1 : 2;
    g.LumaStride = uint32_t(b * R128(w));
    g.LumaSize = uint64_t(g.LumaStride) * R128(h) + 64;
    if (chroma != 0) {
        g.ChromaStride = uint32_t(chroma == 3 ? b * R128(w) : b * R128(w) / 2);
        g.ChromaSize = uint64_t(g.ChromaStride) * (chroma == 1 ? R128(h) / 2 : R128(h)) + 64;
    }
    g.Width = w;
    g.Height = h;
    g.BitDepth = depth;
    g.Layout = chroma;
    return g;
}
uint64_t SlotBytes(const PictureGeometry& g) { return R64(g.LumaSize) + 2 * R64(g.ChromaSize); }

struct TileDecoder {
    Dav1dContext* Instance = nullptr;
    PictureGeometry Geometry;
    uint8_t* Area = nullptr;
    uint64_t AreaSize = 0, SlotSize = 0;
    uint32_t Handed = 0, Limit = 1;
    bool LimitHit = false;
    uint32_t Item = 0;
    bool Failed = false;
    DecodeStatus Status = DecodeStatus::NotImplemented;
};

uint8_t ColourChroma(uint8_t layout) {
    const ChromaShift c = TargetLayoutChromaShift(layout);
    if (TargetLayoutColourPlaneCount(layout) < 2) return 0;
    return c.x ? (c.y ? 1 : 2) : 3;
}

struct Shape {
    AvifPrivateFields f;
    uint8_t chroma = 0;
    uint32_t items = 0, decoders = 0;
    PictureGeometry colour, alpha;
    uint64_t slot = 0, pictureArea = 0, head = 0, region = 0, dataArea = 0;
};

Shape ShapeOf(const ImageHeaderInfo& info) {
    Shape s;
    s.f = UnpackAvifPrivate(info.BackendPrivate);
    s.chroma = ColourChroma(info.NativeLayout);
    s.items = s.f.TileCount * (info.HasAlpha ? 2 : 1);
    s.decoders = std::min<uint32_t>(s.items, 8);
    s.colour = Geometry(s.f.TileWidth, s.f.TileHeight, info.BitDepth, s.chroma);
    s.alpha = Geometry(s.f.TileWidth, s.f.TileHeight, info.BitDepth, s.f.AlphaChroma);
    s.slot = std::max(SlotBytes(s.colour), info.HasAlpha ? SlotBytes(s.alpha) : 0);
    s.pictureArea = s.slot * s.f.Layers;
    s.head = R64(sizeof(AvifContainer) + uint64_t(s.decoders) * sizeof(TileDecoder));
    // dav1d takes its own memory from the general heap (it has no memory hooks), so a region
    // holds only the picture area.
    s.region = R64(s.pictureArea);
    s.dataArea = s.f.DataUnits << 16;
    return s;
}

// Multi-extent items are concatenated into the data area in item order, each at 64 bytes.
uint64_t DataAreaOffset(const AvifContainer& c, uint32_t item, bool hasAlpha) {
    uint64_t at = 0;
    const uint32_t items = c.TileCount * (hasAlpha ? 2 : 1);
    for (uint32_t i = 0; i < items && i < item; ++i) {
        const AvifExtentRef& r = i < c.TileCount ? c.Colour[i] : c.Alpha[i - c.TileCount];
        if (r.Count < 2) continue;
        uint64_t n = 0;
        for (uint32_t e = 0; e < r.Count; ++e) n += c.Extents[r.First + e].Length;
        at += R64(n);
    }
    return at;
}

DecodeResult ProbeInto(SourceSpan s, AvifContainer& c, ImageHeaderInfo& info) {
    DecodeResult r = ReadAvifContainer(s, c);
    info = c.Info;
    if (!r.ok) return r;
    const AvifExtent& first = c.Extents[c.Colour[0].First];
    uint32_t layers = AvifLayerCount(s.data + first.Offset, first.Length, c.OperatingPoint, c.Layer);
    if (c.Info.HasAlpha) {
        const AvifExtent& a = c.Extents[c.Alpha[0].First];
        layers = std::max(layers, AvifLayerCount(s.data + a.Offset, a.Length, 0, 0xFFFF));
    }
    const uint64_t dataBytes = DataAreaOffset(c, ~0u, c.Info.HasAlpha);  // past the last item: the total
    AvifPrivateFields f{c.TileWidth, c.TileHeight, c.TileCount, layers, c.AlphaChroma, 0};
    r = PackAvifPrivate(f, dataBytes, info.BackendPrivate);
    c.Info = info;
    return r;
}

DecodeResult ProbeAvif(SourceSpan s, ImageHeaderInfo& info) {
    AvifContainer c;
    return ProbeInto(s, c, info);
}

uint64_t ScratchSizeAvif(const ImageHeaderInfo& info, const DecodeTarget&) {
    const Shape s = ShapeOf(info);
    const uint64_t regions = uint64_t(s.decoders) * s.region;
    if (s.region != 0 && regions / s.region != s.decoders) return ~uint64_t(0);
    uint64_t total = s.head + regions;
    if (total < regions || total + R64(s.dataArea) < total) return ~uint64_t(0);
    return total + R64(s.dataArea);
}

DecodeResult PlanAvif(const ImageHeaderInfo& info, const DecodeTarget&, StagePlan& plan) {
    const Shape s = ShapeOf(info);
    plan = StagePlan{};
    plan.StageCount = 3;
    plan.Stages[0] = {1, 255, 0, 1, 0};
    plan.Stages[1] = {s.decoders, 0, 0, 1, 0};
    plan.Stages[2] = {1, 1, 0, s.decoders, 0};
    return AvifDecoderOk();
}

int AllocPicture(Dav1dPicture* pic, void* cookie) {
    TileDecoder& d = *static_cast<TileDecoder*>(cookie);
    const PictureGeometry& g = d.Geometry;
    if (int(pic->p.layout) != int(g.Layout) || pic->p.w < 1 || pic->p.h < 1 || uint32_t(pic->p.w) > g.Width ||
        uint32_t(pic->p.h) > g.Height || pic->p.bpc != g.BitDepth)
        return DAV1D_ERR(EINVAL);
    if (d.Limit < 2 && (uint32_t(pic->p.w) != g.Width || uint32_t(pic->p.h) != g.Height)) return DAV1D_ERR(EINVAL);
    if (d.Handed >= d.Limit) {
        d.LimitHit = true;
        return DAV1D_ERR(ENOMEM);
    }
    uint8_t* slot = d.Area + uint64_t(d.Handed) * d.SlotSize;
    pic->data[0] = slot;
    pic->data[1] = g.Layout ? slot + R64(g.LumaSize) : nullptr;
    pic->data[2] = g.Layout ? slot + R64(R64(g.LumaSize) + g.ChromaSize) : nullptr;
    pic->stride[0] = g.LumaStride;
    pic->stride[1] = g.ChromaStride;
    pic->allocator_data = nullptr;
    ++d.Handed;
    return 0;
}
void ReleasePicture(Dav1dPicture*, void*) {}  // the slots belong to the scratch
void ReleaseNothing(const uint8_t*, void*) {}

DecodeStatus MapDav1d(int err) {
    if (err == DAV1D_ERR(EAGAIN)) return AvifDecoderStatics::Truncated;
    if (err == DAV1D_ERR(ENOMEM)) return AvifDecoderStatics::ScratchTooSmall;
    if (err == DAV1D_ERR(ENOPROTOOPT)) return AvifDecoderStatics::UnsupportedFeature;
    return AvifDecoderStatics::Corrupt;
}

// The part of one decoded tile inside the crop, into the target planes, clipped to both.
void CopyTile(const AvifContainer& c, const DecodeTarget& t, const Dav1dPicture& pic, uint32_t tile, bool alpha) {
    const uint32_t col = tile % c.Columns, row = tile / c.Columns;
    const uint64_t tx = uint64_t(c.TileWidth) * col, ty = uint64_t(c.TileHeight) * row;
    const uint64_t x0 = std::max<uint64_t>(tx, c.CropX), y0 = std::max<uint64_t>(ty, c.CropY);
    const uint64_t x1 = std::min<uint64_t>(tx + uint32_t(pic.p.w), uint64_t(c.CropX) + c.CropWidth);
    const uint64_t y1 = std::min<uint64_t>(ty + uint32_t(pic.p.h), uint64_t(c.CropY) + c.CropHeight);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t b = pic.p.bpc > 8 ? 2 : 1;
    const ChromaShift cs = TargetLayoutChromaShift(t.Layout);
    struct Job {
        uint32_t plane, source, sx, sy;
    } jobs[3];
    uint32_t n = 0;
    if (alpha) {
        jobs[n++] = {TargetLayoutAlphaPlane(t.Layout), 0, 0, 0};
    } else {
        jobs[n++] = {0, 0, 0, 0};
        if (TargetLayoutColourPlaneCount(t.Layout) > 1 && pic.data[1] && pic.data[2]) {
            jobs[n++] = {1, 1, cs.x, cs.y};
            jobs[n++] = {2, 2, cs.x, cs.y};
        }
    }
    for (uint32_t j = 0; j < n; ++j) {
        const Job& job = jobs[j];
        if (job.plane >= 4 || !t.Planes[job.plane] || !pic.data[job.source]) continue;
        const PlaneGeometryInfo pg = PlaneGeometry(t.Layout, t.Width, t.Height, job.plane);
        const uint64_t sx = job.sx, sy = job.sy;
        const uint64_t cx0 = x0 >> sx, cy0 = y0 >> sy;
        const uint64_t cx1 = (x1 + (uint64_t(1) << sx) - 1) >> sx, cy1 = (y1 + (uint64_t(1) << sy) - 1) >> sy;
        const uint64_t srcW = (uint64_t(uint32_t(pic.p.w)) + (uint64_t(1) << sx) - 1) >> sx;
        const uint64_t srcH = (uint64_t(uint32_t(pic.p.h)) + (uint64_t(1) << sy) - 1) >> sy;
        const uint64_t ptx = tx >> sx, pty = ty >> sy, ccx = uint64_t(c.CropX) >> sx, ccy = uint64_t(c.CropY) >> sy;
        const ptrdiff_t stride = pic.stride[job.source == 0 ? 0 : 1];
        for (uint64_t y = cy0; y < cy1; ++y) {
            if (y - pty >= srcH || y - ccy >= pg.rows) break;
            uint64_t xs = cx0, xe = cx1;
            xe = std::min(xe, ptx + srcW);
            xe = std::min(xe, ccx + pg.rowBytes / b);
            if (xs >= xe) continue;
            const uint8_t* src = static_cast<const uint8_t*>(pic.data[job.source]) + (y - pty) * stride + (xs - ptx) * b;
            uint8_t* dst = t.Planes[job.plane] + (y - ccy) * t.Pitches[job.plane] + (xs - ccx) * b;
            std::memcpy(dst, src, size_t((xe - xs) * b));
        }
    }
}

// Decodes one item in its decoder record and copies its tile; the status of the first fault.
DecodeResult DecodeItem(const PreparedDecode& p, const AvifContainer& c, const Shape& s, TileDecoder& d,
                        uint32_t item, uint8_t* dataArea) {
    const bool alpha = item >= c.TileCount;
    const uint32_t tile = alpha ? item - c.TileCount : item;
    const AvifExtentRef& ref = alpha ? c.Alpha[tile] : c.Colour[tile];
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    if (ref.Count == 1) {
        bytes = p.Source.data + c.Extents[ref.First].Offset;
        length = c.Extents[ref.First].Length;
    } else {
        uint8_t* at = dataArea + DataAreaOffset(c, item, p.Info.HasAlpha);
        for (uint32_t e = 0; e < ref.Count; ++e) {
            const AvifExtent& x = c.Extents[ref.First + e];
            std::memcpy(at + length, p.Source.data + x.Offset, size_t(x.Length));
            length += x.Length;
        }
        bytes = at;
    }
    d.Geometry = alpha ? s.alpha : s.colour;
    d.Handed = 0;
    d.LimitHit = false;
    d.Limit = s.f.Layers;
    d.Item = item;

    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.apply_grain = 0;
    settings.operating_point = alpha ? 0 : c.OperatingPoint;
    const bool layered = !alpha && c.Layer != 0xFFFF;
    settings.all_layers = layered ? 1 : 0;
    settings.frame_size_limit = c.TileWidth * c.TileHeight;
    settings.allocator.cookie = &d;
    settings.allocator.alloc_picture_callback = AllocPicture;
    settings.allocator.release_picture_callback = ReleasePicture;
    settings.logger.cookie = nullptr;
    settings.logger.callback = nullptr;
    if (dav1d_open(&d.Instance, &settings) < 0 || !d.Instance) return AvifDecoderFail(AvifDecoderStatics::ScratchTooSmall);
    Dav1dData data{};
    if (dav1d_data_wrap(&data, bytes, size_t(length), ReleaseNothing, nullptr) < 0) {
        dav1d_close(&d.Instance);
        return AvifDecoderFail(AvifDecoderStatics::ScratchTooSmall);
    }
    DecodeResult result = AvifDecoderFail(AvifDecoderStatics::Corrupt);
    Dav1dPicture pic{};
    bool done = false;
    // Each round either hands data over or takes a picture; a still image needs a few.
    for (uint32_t round = 0; round < 3 * s.f.Layers + 8 && !done; ++round) {
        if (data.sz > 0) {
            int rc = dav1d_send_data(d.Instance, &data);
            if (rc < 0 && rc != DAV1D_ERR(EAGAIN)) {
                result = AvifDecoderFail(MapDav1d(rc));
                break;
            }
        }
        int rc = dav1d_get_picture(d.Instance, &pic);
        if (rc == DAV1D_ERR(EAGAIN)) {
            if (data.sz == 0) {
                result = AvifDecoderFail(d.LimitHit ? AvifDecoderStatics::Corrupt : AvifDecoderStatics::Truncated);
                break;
            }
            continue;
        }
        if (rc < 0) {
            result = AvifDecoderFail(d.LimitHit ? AvifDecoderStatics::Corrupt : MapDav1d(rc));
            break;
        }
        if (layered && (!pic.frame_hdr || pic.frame_hdr->spatial_id != c.Layer)) {
            dav1d_picture_unref(&pic);
            continue;
        }
        if (uint32_t(pic.p.w) != c.TileWidth || uint32_t(pic.p.h) != c.TileHeight || pic.p.bpc != p.Info.BitDepth) {
            result = AvifDecoderFail(AvifDecoderStatics::Corrupt);
        } else {
            CopyTile(c, p.Target, pic, tile, alpha);
            result = AvifDecoderOk();
        }
        dav1d_picture_unref(&pic);
        done = true;
    }
    dav1d_data_unref(&data);
    dav1d_close(&d.Instance);
    return result;
}

DecodeResult DecodeAvif(const PreparedDecode& p, uint32_t stage, uint32_t unit) {
    if (DecodeResult r = CheckStageUnit(p, stage, unit); !r.ok) return r;
    const DecodeTarget& t = p.Target;
    if (t.Layout != p.Info.NativeLayout) return AvifDecoderFail(AvifDecoderStatics::LayoutUnsupported);
    const Shape s = ShapeOf(p.Info);
    if (!t.Scratch || t.ScratchSize < ScratchSizeAvif(p.Info, t)) return AvifDecoderFail(AvifDecoderStatics::ScratchTooSmall);
    auto* container = reinterpret_cast<AvifContainer*>(t.Scratch);
    auto* records = reinterpret_cast<TileDecoder*>(t.Scratch + sizeof(AvifContainer));
    uint8_t* regions = t.Scratch + s.head;
    uint8_t* dataArea = regions + uint64_t(s.decoders) * s.region;
    if (stage == 0) {
        new (container) AvifContainer;
        ImageHeaderInfo again;
        DecodeResult r = ProbeInto(p.Source, *container, again);
        if (!r.ok) return AvifDecoderFail(AvifDecoderStatics::Corrupt);
        if (again.Width != p.Info.Width || again.Height != p.Info.Height || again.NativeLayout != p.Info.NativeLayout ||
            again.HasAlpha != p.Info.HasAlpha || again.BitDepth != p.Info.BitDepth ||
            again.BackendPrivate != p.Info.BackendPrivate)
            return AvifDecoderFail(AvifDecoderStatics::Corrupt);
        for (uint32_t j = 0; j < s.decoders; ++j) new (&records[j]) TileDecoder;
        return AvifDecoderOk();
    }
    if (stage == 1) {
        TileDecoder& d = records[unit];
        d.Area = regions + uint64_t(unit) * s.region;
        d.AreaSize = s.pictureArea;
        d.SlotSize = s.slot;
        uint32_t items[kAvifMaxTiles * 2];
        const uint32_t n = AvifUnitItems(s.items, s.decoders, unit, items);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t item = items[k];
            DecodeResult r = DecodeItem(p, *container, s, d, item, dataArea);
            if (!r.ok) {
                d.Failed = true;
                d.Item = item;
                d.Status = r.code;
                break;
            }
        }
        return AvifDecoderOk();
    }
    const TileDecoder* worst = nullptr;
    for (uint32_t j = 0; j < s.decoders; ++j)
        if (records[j].Failed && (!worst || records[j].Item < worst->Item)) worst = &records[j];
    return worst ? AvifDecoderFail(worst->Status) : AvifDecoderOk();
}

DecodeResult DecodeAllAvif(SourceSpan s, const DecodeTarget& t);
const ImageCodecBackend kAvif{ProbeAvif, OfferNativeSize, ScratchSizeAvif, DecodeAllAvif, PlanAvif, DecodeAvif};
DecodeResult DecodeAllAvif(SourceSpan s, const DecodeTarget& t) { return DecodeAllUnits(s, kAvif, t); }

}  // namespace

uint32_t AvifLayerCount(const uint8_t* data, uint64_t size, uint8_t operatingPoint, uint16_t layer) {
    Dav1dSequenceHeader seq;
    if (!data || size == 0 || dav1d_parse_sequence_header(&seq, data, size_t(size)) < 0) return 1;
    const int op = operatingPoint < seq.num_operating_points ? operatingPoint : 0;
    uint32_t spatial = (uint32_t(seq.operating_points[op].idc) >> 8) & 15;
    if (layer <= 3) spatial &= (2u << layer) - 1;
    const uint32_t n = uint32_t(__builtin_popcount(spatial));
    return n ? n : 1;
}

uint32_t AvifUnitItems(uint32_t items, uint32_t decoders, uint32_t unit, uint32_t* out) {
    uint32_t n = 0;
    if (decoders == 0) return 0;
    for (uint32_t item = unit; item < items; item += decoders) out[n++] = item;
    return n;
}

DecodeResult PackAvifPrivate(const AvifPrivateFields& f, uint64_t dataAreaBytes, uint64_t& out) {
    const uint64_t units = (dataAreaBytes + 0xFFFF) >> 16;
    if (dataAreaBytes > UINT64_MAX - 0xFFFF || units >= (uint64_t(1) << 24)) return AvifDecoderFail(AvifDecoderStatics::UnsupportedFeature);
    if (f.TileWidth < 1 || f.TileWidth > 16384 || f.TileHeight < 1 || f.TileHeight > 16384 || f.TileCount < 1 ||
        f.TileCount > 256 || f.Layers < 1 || f.Layers > 4 || f.AlphaChroma > 3)
        return AvifDecoderFail(AvifDecoderStatics::Corrupt);
    out = uint64_t(f.TileWidth - 1) | uint64_t(f.TileHeight - 1) << 14 | uint64_t(f.TileCount - 1) << 28 |
          uint64_t(f.Layers - 1) << 36 | uint64_t(f.AlphaChroma) << 38 | units << 40;
    return AvifDecoderOk();
}

AvifPrivateFields UnpackAvifPrivate(uint64_t v) {
    AvifPrivateFields f;
    f.TileWidth = uint32_t(v & 0x3FFF) + 1;
    f.TileHeight = uint32_t((v >> 14) & 0x3FFF) + 1;
    f.TileCount = uint32_t((v >> 28) & 0xFF) + 1;
    f.Layers = uint32_t((v >> 36) & 3) + 1;
    f.AlphaChroma = uint8_t((v >> 38) & 3);
    f.DataUnits = v >> 40;
    return f;
}

const ImageCodecBackend& AvifBackend() { return kAvif; }

}  // namespace Oskeldar::Quorvane::Ui
