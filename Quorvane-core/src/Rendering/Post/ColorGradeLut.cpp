/*
 * Keeps one process-wide blended grading table and re-uploads it only when its inputs change.
 * Upload is the entry point: it makes the texture if needed, fills slots A and B through Load,
 * mixes them on the CPU and writes the whole volume. Load falls back to the identity grade when a
 * strip is refused, so both slots hold a full table before the mix. S() holds the state the
 * functions share; Release returns it to the point where the next Upload starts afresh.
 */
#include "Rendering/Post/ColorGradeLut.h"

#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "graphics/FrameBuffer.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/SceneServices.h"
#include "graphics/Textures/TextureDecode.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace Oskeldar::Quorvane::Rendering::ColorGradeLut {

using namespace Graphics;

namespace {

// Release resets all of this except uploads and rejected, so the upload count and the once-only
// log record outlast a device. accounted is the byte count added to the GPU total and still to be
// taken off.
struct State {
    RefCntAutoPtr<ITexture> texture;
    RefCntAutoPtr<ITextureView> srv;
    uint64_t accounted = 0;
    Slot a, b;
    bool uploaded = false;
    std::string cachedA, cachedB;
    float cachedBlend = 0.0f;
    uint64_t uploads = 0;
    std::set<std::string> rejected;
};

State& S() {
    static State s;
    return s;
}

// NaN fails the comparison and becomes 0, so the blend compared and cached by Upload is a number
// in 0..1.
float Clamp01(float t) { return t > 0.0f ? std::min(t, 1.0f) : 0.0f; }

// A file-backed slot counts only while it has weight: at t = 0 only A matters, at t = 1 only B.
bool Active(const State& s, float t) { return (s.a.fromFile && t < 1.0f) || (s.b.fromFile && t > 0.0f); }

}  // namespace

bool CreateTexture() {
    State& s = S();
    if (s.texture) return true;
    IRenderDevice* dev = RenderDevice();
    if (!dev) return false;
    TextureDesc d;
    d.Name = "ColorGradeLut";
    d.Type = RESOURCE_DIM_TEX_3D;
    d.Width = kSide;
    d.Height = kSide;
    d.ArraySize = kSide;  // the depth of a 3D texture
    d.MipLevels = 1;
    d.SampleCount = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM;
    d.BindFlags = BIND_SHADER_RESOURCE;
    d.Usage = USAGE_DEFAULT;
    d.ImmediateContextMask = 1;
    dev->CreateTexture(d, nullptr, &s.texture);
    if (!s.texture) return false;
    s.srv = s.texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    if (!s.srv) {
        // Dropping the texture too makes the next call try again; otherwise the early return above
        // would report success with no view.
        s.texture.Release();
        return false;
    }
    s.accounted = kBytes;
    AddPostProcessingGpuBytes(int64_t(kBytes));
    // The render teardown releases the table with the pipeline cache's objects.
    ColourGrading::SetLutRelease(&Release);
    return true;
}

ITextureView* Srv() { return S().srv.RawPtr(); }

void FillIdentity(std::vector<uint8_t>& texels) {
    texels.assign(kBytes, 0);
    uint8_t v[kSide];
    // Adding 15 rounds to the nearest: step 16 gives 4095 / 31 = 132 (exact 131.6), and step 31
    // gives exactly 255.
    for (uint32_t i = 0; i < kSide; ++i) v[i] = uint8_t((255 * i + 15) / 31);
    for (uint32_t b = 0; b < kSide; ++b)
        for (uint32_t g = 0; g < kSide; ++g)
            for (uint32_t r = 0; r < kSide; ++r) {
                uint8_t* t = texels.data() + 4 * ((b * kSide + g) * kSide + r);
                t[0] = v[r];
                t[1] = v[g];
                t[2] = v[b];
                t[3] = 255;
            }
}

void Blend(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, float factor, std::vector<uint8_t>& out) {
    if (a.size() < kBytes || b.size() < kBytes) return;
    const float t = Clamp01(factor);
    out.resize(std::max<size_t>(out.size(), kBytes));
    // Adding 0.5 before truncation rounds to nearest: 10 and 20 at t = 0.25 give 12.5 + 0.5,
    // stored as 13.
    for (uint32_t i = 0; i < kBytes; ++i) out[i] = uint8_t(float(a[i]) * (1.0f - t) + float(b[i]) * t + 0.5f);
}

void Reject(Slot& slot, const std::string& path, const std::string& reason) {
    slot.lastError = reason;
    // The slot keeps its latest error on each call, but the log line appears once per path and
    // reason, even across Release.
    if (S().rejected.insert(path + "|" + reason).second)
        LogError("[Post] colour-grading LUT '" + path + "' rejected -- " + reason + "; the identity grade stays loaded");
}

bool DecodeStripBytes(Slot& slot, const std::string& path, const uint8_t* bytes, size_t size,
                      std::vector<uint8_t>& texels) {
    DecodedImage image;
    if (!image.DecodeBytes(bytes, size)) {
        Reject(slot, path, "the image could not be decoded");
        return false;
    }
    const uint32_t w = image.Width(), h = image.Height();
    const char* reason = nullptr;
    if (w == kStripHeight && h == kStripWidth)
        reason = "the strip is 32x1024 (vertical); this engine reads the 1024x32 horizontal form -- rotate it";
    else if (w != kStripWidth || h != kStripHeight)
        reason = "expected a 1024x32 RGBA strip (32 tiles of 32x32)";
    else if (!image.Pixels())
        reason = "the pixel payload is shorter than 1024x32x4 bytes";
    // Nothing is written to texels before this point, so a refused strip leaves them as they were.
    if (reason) {
        Reject(slot, path, std::string(reason) + " (got " + std::to_string(w) + "x" + std::to_string(h) + ")");
        return false;
    }
    texels.resize(kBytes);
    const uint8_t* px = image.Pixels();
    for (uint32_t b = 0; b < kSide; ++b)
        for (uint32_t g = 0; g < kSide; ++g)
            for (uint32_t r = 0; r < kSide; ++r) {
                // Texel (5, 2, 3) is read at byte 4 * (2 * 1024 + 96 + 5) = 8596 and stored at 4 *
                // ((3 * 32 + 2) * 32 + 5) = 12564.
                const uint8_t* src = px + 4 * (size_t(g) * kStripWidth + kSide * b + r);
                std::copy(src, src + 4, texels.data() + 4 * ((b * kSide + g) * kSide + r));
            }
    return true;
}

bool DecodeStrip(Slot& slot, const std::string& path, std::vector<uint8_t>& texels) {
    std::vector<uint8_t> bytes;
    if (!readAssetFile(path, bytes)) {
        Reject(slot, path, "the file could not be read");
        return false;
    }
    return DecodeStripBytes(slot, path, bytes.data(), bytes.size(), texels);
}

void Load(Slot& slot, const std::string& path) {
    // A refused path is remembered as well, so the file is not read again until the path changes
    // or Release clears the slot.
    if (path == slot.requestedPath && !slot.texels.empty()) return;
    slot.requestedPath = path;
    slot.lastError.clear();
    slot.texels.resize(kBytes, 0);
    if (!path.empty() && DecodeStrip(slot, path, slot.texels)) {
        slot.loadedName = path;
        slot.fromFile = true;
        return;
    }
    FillIdentity(slot.texels);
    slot.loadedName = "identity";
    slot.fromFile = false;
}

bool Upload(const std::string& pathA, const std::string& pathB, float blend) {
    State& s = S();
    if (!CreateTexture()) return false;
    const float t = Clamp01(blend);
    // cachedBlend is the blend last uploaded, not last requested, so a slow fade adds up until it
    // passes the tolerance and uploads.
    if (s.uploaded && pathA == s.cachedA && pathB == s.cachedB && std::fabs(s.cachedBlend - t) < kBlendTolerance)
        return Active(s, t);
    Load(s.a, pathA);
    Load(s.b, pathB);
    std::vector<uint8_t> out(kBytes, 0);
    Blend(s.a.texels, s.b.texels, t, out);
    IDeviceContext* ctx = ImmediateContext();
    if (!ctx || !s.texture) {
        Reject(s.a, pathA, "the 3D texture upload failed");
        return false;
    }
    Box box;
    box.MaxX = box.MaxY = box.MaxZ = kSide;
    TextureSubResData sub;
    sub.pData = out.data();
    sub.Stride = kSide * 4;
    sub.DepthStride = kSide * kSide * 4;
    ctx->UpdateTexture(s.texture, 0, 0, box, sub, RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                       RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    ++s.uploads;
    s.uploaded = true;
    // The cache keys change only after the texture was written, so a failed attempt is repeated by
    // the next call.
    s.cachedA = pathA;
    s.cachedB = pathB;
    s.cachedBlend = t;
    return Active(s, t);
}

void Release() {
    State& s = S();
    if (s.accounted) AddPostProcessingGpuBytes(-int64_t(s.accounted));
    s.accounted = 0;
    s.srv.Release();
    s.texture.Release();
    s.a = Slot{};
    s.b = Slot{};
    s.uploaded = false;
    s.cachedA.clear();
    s.cachedB.clear();
    s.cachedBlend = 0.0f;
}

const Slot& SlotA() { return S().a; }
const Slot& SlotB() { return S().b; }
uint64_t UploadCount() { return S().uploads; }

}  // namespace Oskeldar::Quorvane::Rendering::ColorGradeLut
