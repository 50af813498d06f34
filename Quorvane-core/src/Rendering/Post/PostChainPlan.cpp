// Planning: the tier table, the settings resolution and the stage and resource lists.
#include "Rendering/Post/PostChain.h"

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/SceneMsaa.h"
#include "graphics/TextureRoute.h"

#include <algorithm>
#include <string>

namespace Oskeldar::Quorvane::Rendering {

namespace {

// Labels for one tier, read only by the announcement log and PlatformTierName. ResolveSettings
// works out the real defaults with its own conditions, so a changed default has to be edited in
// both places.
struct TierDefaults {
    const char* name;
    const char* aa;
    const char* ssao;
    const char* ao;
    const char* halfRes;
};

// Rows are indexed by the numeric tier value, so their order must follow the enum. Anything from 4
// up lands on the "?" row, which keeps the lookup in bounds.
const TierDefaults& DefaultsOf(uint8_t tier) {
    static const TierDefaults kTable[5] = {
        {"DesktopNative", "Auto", "High", "XeGtao", "0"},
        {"WebGpu", "Smaa", "Medium", "ClassicSsao", "0"},
        {"MobileTiler", "Off", "Off", "ClassicSsao", "1"},
        {"Xr", "Smaa", "Off", "ClassicSsao", "1"},
        {"?", "Off", "Off", "XeGtao", "0"},
    };
    return kTable[tier < 4 ? tier : 4];
}

// 0xFF stands for nothing announced yet, so the first tier passed to AnnounceTier gets logged.
uint8_t g_lastAnnouncedTier = 0xFF;

// Resource ids of the plan.
enum : uint8_t {
    kResPostScratch = 0,
    kResOutput = 1,
    kResSceneColour = 2,
    kResOutputScratch = 3,
    kResAoFinal = 4,
    kResAoScratch = 5,
    kResGtaoDepth = 6,
    kResGtaoTerm = 7,
    kResCmaaColour = 8,
    kResAaEdges = 9,
    kResSmaaWeights = 10,
    kResCmaaHeads = 11,
};

}  // namespace

const char* PlatformTierName(uint8_t tier) { return DefaultsOf(tier).name; }

// Call order is the stage order in the plan. Once kMaxStages is reached, further stages are
// dropped without a report, so the limit must grow with the longest chain.
void PostPlan::AddStage(PostStage stage) {
    if (stageCount < kMaxStages) stages[stageCount++] = uint8_t(stage);
}

// Same capacity rule as AddStage. Ids are not checked for duplicates here.
void PostPlan::AddResource(uint8_t id, uint8_t formatClass, uint8_t halfResFlag) {
    if (resourceCount < kMaxResources) resources[resourceCount++] = PostResourceEntry{id, formatClass, halfResFlag};
}

bool PostPlan::Has(PostStage stage) const {
    for (uint32_t i = 0; i < stageCount; ++i)
        if (stages[i] == uint8_t(stage)) return true;
    return false;
}

namespace PostChain {

PlatformTier ChooseTier() { return uint8_t(Graphics::GetRenderMode()) == 1 ? PlatformTier::Xr : PlatformTier::DesktopNative; }

void AnnounceTier(PlatformTier tier) {
    const uint8_t t = uint8_t(tier);
    // Repeated calls with an unchanged tier stay silent; switching away and back logs again.
    if (t == g_lastAnnouncedTier) return;
    g_lastAnnouncedTier = t;
    const TierDefaults& d = DefaultsOf(t);
    LogInfo(std::string("[Post] chain planning against tier ") + d.name + " (default aa=" + d.aa + ", ssao=" + d.ssao +
            ", ao=" + d.ao + ", ssaoHalfRes=" + d.halfRes + ")");
}

PostCaps BuildCaps() {
    PostCaps c;
    // Without a device, compute keeps the default from PostCaps.
    if (Graphics::IRenderDevice* dev = Graphics::RenderDevice())
        c.compute = dev->IsTextureFormatSupported(Graphics::TEX_FORMAT_R32_UINT, Graphics::BIND_UNORDERED_ACCESS, 1) ? 1 : 0;
    c.multisampled = Graphics::SceneSampleCount() > 1 ? 1 : 0;
    c.reserved = 0;
    c.hdr = Graphics::PostHdrEnabled() ? 1 : 0;
    return c;
}

// Overrides even an explicit request. It must run before ResolveSettings, because kAaOff passes
// through there untouched while a tier default or Auto would turn into a real technique.
PostProcessSettings ApplyAaFamilyGate(PostProcessSettings&& settings, bool aaFamilyBuilt) {
    if (!aaFamilyBuilt) settings.aa = kAaOff;
    return std::move(settings);
}

PostResolvedSettings ResolveSettings(const PostProcessSettings& s, PlatformTier tier, const PostCaps& caps) {
    const bool desktop = tier == PlatformTier::DesktopNative;
    const bool cmaaTier = desktop || tier == PlatformTier::Xr;
    const bool small = tier == PlatformTier::MobileTiler || tier == PlatformTier::Xr;
    PostResolvedSettings r;

    uint8_t aa = s.aa;
    // The order of these three steps matters: a tier default may yield Auto, and Auto must then
    // become a concrete technique. Desktop with compute goes from tier default to Auto to CMAA2;
    // without compute it ends at SMAA.
    if (aa == kAaTierDefault)
        aa = desktop ? kAaAuto : (tier == PlatformTier::WebGpu || tier == PlatformTier::Xr) ? kAaSmaa : kAaOff;
    if (aa == kAaAuto) aa = (caps.compute && cmaaTier) ? kAaCmaa2 : kAaSmaa;
    // Catches an explicit CMAA2 request on a tier or device that can't run it, and falls back to
    // SMAA.
    if (aa == kAaCmaa2 && (!caps.compute || !cmaaTier)) aa = kAaSmaa;
    r.aa = aa;

    uint8_t ssao = s.ssao;
    if (ssao == kSsaoTierDefault) ssao = desktop ? kSsaoHigh : tier == PlatformTier::WebGpu ? kSsaoMedium : kSsaoOff;
    r.ssao = ssao;

    uint8_t technique = s.aoTechnique;
    if (technique == kAoTierDefault)
        technique = (tier == PlatformTier::WebGpu || small) ? kAoClassicSsao : kAoXeGtao;
    r.technique = technique;

    // The setting has three states: 1 forces full resolution, 2 forces half, and other values
    // follow the tier. So 1 on MobileTiler gives 0, and 2 on DesktopNative gives 1.
    r.halfRes = s.ssaoHalfRes == 1 ? 0 : s.ssaoHalfRes == 2 ? 1 : (small ? 1 : 0);
    r.denoisePasses = std::min<uint8_t>(s.ssaoDenoise, 3);

    r.hdr = s.hdr;
    // With HDR off in the settings, the requested tonemap and exposure are ignored.
    if (s.hdr) {
        r.tonemap = s.tonemap == kTonemapTierDefault ? uint8_t(kTonemapPbrNeutral) : s.tonemap;
        r.ev = s.ev;
    } else {
        r.tonemap = kTonemapNone;
        r.ev = 0.0f;
    }
    // NaN compares false both ways: it becomes 0.
    r.lutBlend = s.lutBlend > 0.0f ? std::min(s.lutBlend, 1.0f) : 0.0f;
    // Depends on the device capability, not on s.hdr, so the output format can be an HDR class
    // while tonemapping is off.
    r.outputFormatClass = caps.hdr ? (small ? 6 : 5) : 1;
    return r;
}

PostPlan BuildPlan(const PostProcessSettings& s, PlatformTier tier, const PostCaps& caps) {
    PostPlan p;
    p.resolved = ResolveSettings(s, tier, caps);
    const PostResolvedSettings& r = p.resolved;
    if (caps.multisampled) p.AddStage(PostStage::MsaaResolve);
    // Passthrough and SSAO both need the post scratch; this flag keeps it from being listed twice.
    bool postScratchDeclared = false;
    // Passthrough adds a stage but doesn't end planning; the later stages are still considered.
    if (s.passthrough) {
        p.AddStage(PostStage::Passthrough);
        p.AddResource(kResPostScratch, 1, 0);
        postScratchDeclared = true;
    }
    if (r.ssao != kSsaoOff) {
        p.AddStage(PostStage::Ssao);
        p.AddResource(kResAoFinal, 7, r.halfRes);
        if (r.technique == kAoXeGtao) {
            p.AddResource(kResAoScratch, 7, r.halfRes);
            p.AddResource(kResGtaoDepth, 7, 0);
            p.AddResource(kResGtaoTerm, 8, r.halfRes);
            p.AddResource(kResGtaoTerm, 8, r.halfRes);
        } else if (r.technique == kAoClassicSsao) {
            p.AddResource(kResAoScratch, 7, r.halfRes);
        }
        if (!postScratchDeclared) p.AddResource(kResPostScratch, 1, 0);
    }
    // Output is planned unconditionally. With SSAO, grading and anti-aliasing on and no
    // multisampling or passthrough, the stages are Ssao, Output, Grade, AntiAlias.
    p.AddStage(PostStage::Output);
    if (caps.hdr) p.AddResource(kResOutput, r.outputFormatClass, 0);
    p.AddResource(kResSceneColour, 1, 0);
    if (s.grade) p.AddStage(PostStage::Grade);
    if (r.aa != kAaOff) {
        p.AddStage(PostStage::AntiAlias);
        if (r.aa == kAaCmaa2) {
            p.AddResource(kResCmaaColour, 8, 0);
            p.AddResource(kResAaEdges, 8, 0);
            p.AddResource(kResCmaaHeads, 8, 0);
        } else if (r.aa == kAaSmaa) {
            p.AddResource(kResAaEdges, 3, 0);
            p.AddResource(kResSmaaWeights, 2, 0);
        }
        p.AddResource(kResOutputScratch, 1, 0);
    }
    return p;
}

namespace Detail {
// Restores the initial state so that the next AnnounceTier call logs even for the same tier.
void ResetAnnouncedTierForTesting() { g_lastAnnouncedTier = 0xFF; }
}  // namespace Detail

}  // namespace PostChain
}  // namespace Oskeldar::Quorvane::Rendering
