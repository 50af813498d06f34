/*
 * Hands each registered texture an integer slot and keeps a matching array of views, which
 * BindToSrb writes to one shader variable in a single call. Register checks support and route,
 * makes sure the white fallback exists, then takes a slot and stores the view; Unregister undoes
 * that and tells the two listeners. The first support check that finds runtime arrays also sizes
 * the table to the device, which fixes the length of the bound array. Slots and views live in one
 * State object, so teardown can replace everything at once.
 */
#include "graphics/SharedTextures/BindlessTextureTable.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Host/Log.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderObjects.h"
#include "graphics/SharedResources.h"
#include "graphics/SharedTextures/SlotTable.h"
#include "graphics/TextureRoute.h"
#include "graphics/Textures/Texture.h"
#include "graphics/Vk/VkLoader.h"

namespace Oskeldar::Quorvane::Graphics {

namespace {
// Null or the address of g_answerCopy, so it doubles as the flag for "use test answers"; the copy
// frees the caller from keeping its struct alive.
const Detail::BindlessDeviceAnswers* g_answers = nullptr;
Detail::BindlessDeviceAnswers g_answerCopy;
std::string g_capText;
bool g_capTextSet = false;

// The environment is read and parsed once per process. A test text wins over it whenever one is
// set, even if it parses to 0 and so means no cap.
uint32_t CapOverride() {
    static const uint32_t fromEnv = ParseBindlessTableCap(std::getenv("QUORVANE_BINDLESS_TABLE_CAP"));
    return g_capTextSet ? ParseBindlessTableCap(g_capText.c_str()) : fromEnv;
}
}  // namespace

struct BindlessTextureTable::State {
    SlotTable slots{kMaxTextures};
    uint32_t exhaustionReported = 0;
    // -1 is undecided, 0 no, 1 yes. It stays -1 while there is no device, so an early call does
    // not settle the answer.
    int32_t supported = -1;
    uint8_t sized = 0;
    uint8_t nonUniformIndexing = 0;
    // Number of descriptors BindToSrb writes; SizeToDevice only ever lowers it.
    uint32_t tableCap = kMaxTextures;
    // Indexed by slot and grown on demand by WriteSlot, so it can be shorter than the slot table's
    // owners; readers check its size first.
    std::vector<RefCntAutoPtr<ITextureView>> views;
    RefCntAutoPtr<ITexture> dummyTexture;
    // Raw pointers for one SetArray call, kept between calls to reuse the allocation; the
    // references are held by views.
    std::vector<IDeviceObject*> bindScratch;
    SlotListener material, sprite;
};

uint32_t ParseBindlessTableCap(const char* text) {
    if (!text || !*text) return 0;
    uint32_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        const uint32_t digit = uint32_t(*p - '0');
        // Tested before multiplying, so the value cannot wrap: 429496729 followed by 5 gives
        // 4294967295 and passes, followed by 6 it returns 0.
        if (value > 429496729u || (value == 429496729u && digit > 5)) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// Rounds down to 1024 or 184 where it can and uses the exact number below that. A limit of 1040
// leaves 1024 and gives 1024; 1000 leaves 984 and gives 184; 100 gives 84. An override can only
// lower the result, and is rounded too: 500 under a large limit gives 184.
uint32_t BindlessCapacityFor(uint32_t limit, uint32_t capOverride) {
    // Leave room for the other sampled images a bindless stage declares.
    const uint32_t headroom = limit <= 32 ? limit : limit - 16;
    const uint32_t d = capOverride != 0 && capOverride < headroom ? capOverride : headroom;
    if (d >= 1024) return 1024;
    if (d >= 184) return 184;
    // At least 2, so that one usable slot remains beside the reserved slot 0, even for a limit of
    // 0.
    return d < 2 ? 2 : d;
}

BindlessTextureTable::BindlessTextureTable() : s_(std::make_unique<State>()) {}
BindlessTextureTable::~BindlessTextureTable() = default;

BindlessTextureTable& BindlessTextureTable::Instance() {
    static BindlessTextureTable table;
    return table;
}

bool BindlessTextureTable::IsSupported() {
    State& s = *s_;
    if (s.supported == -1) {
        IRenderDevice* device = RenderDevice();
        if (!device) return false;
        // Anything but an explicit "disabled" counts as support.
        const bool yes = g_answers ? g_answers->runtimeArrays
                                   : device->GetEnabledFeatures().ShaderResourceRuntimeArrays != DEVICE_FEATURE_STATE_DISABLED;
        s.supported = yes ? 1 : 0;
        if (yes) SizeToDevice();
    }
    return s.supported == 1;
}

bool BindlessTextureTable::IsActive() { return IsSupported() && BindlessRouteSelected(); }
bool BindlessTextureTable::NonUniformIndexing() { return IsSupported() && s_->nonUniformIndexing; }
uint32_t BindlessTextureTable::Capacity() {
    // Called for its side effect: the first successful check sizes the table. Without a device or
    // support the answer stays kMaxTextures.
    IsSupported();
    return s_->tableCap;
}
uint32_t BindlessTextureTable::Revision() const { return s_->slots.revision.load(); }
uint32_t BindlessTextureTable::SlotOf(const Texture* texture) const { return s_->slots.Find(texture); }
uint32_t BindlessTextureTable::SlotCapacity() const { return s_->slots.capacity; }
uint32_t BindlessTextureTable::RegisteredCount() const { return s_->slots.Allocated(); }

ITextureView* BindlessTextureTable::ViewAt(uint32_t slot) const {
    const State& s = *s_;
    if (slot < s.views.size() && s.views[slot]) return s.views[slot];
    return s.views.empty() ? nullptr : s.views[0].RawPtr();
}

// Slot numbers survive, but each slot reads as empty until Register or Refresh writes its view
// again; EnsureDummy builds a new white texture on the next need.
void BindlessTextureTable::ReleaseGpu() {
    s_->views.clear();
    s_->dummyTexture.Release();
    s_->bindScratch.clear();
}

void BindlessTextureTable::SetMaterialListener(const SlotListener& material) { s_->material = material; }
void BindlessTextureTable::SetSpriteListener(const SlotListener& sprite) { s_->sprite = sprite; }

void BindlessTextureTable::SizeToDevice() {
    State& s = *s_;
    IRenderDevice* device = RenderDevice();
    if (s.sized || !device) return;
    // Set before the queries, so an early return below is final for this State: the table keeps
    // kMaxTextures slots and non-uniform indexing stays off.
    s.sized = 1;
    uint32_t limit = 0;
    if (g_answers) {
        s.nonUniformIndexing = g_answers->nonUniform ? 1 : 0;
        limit = g_answers->sampledImageLimit;
    } else {
        IObject* raw = nullptr;
        device->QueryInterface(IID_RenderDeviceVk, &raw);
        RefCntAutoPtr<IObject> hold;
        // QueryInterface already added a reference; Attach takes it over without adding another,
        // and hold gives it back on every return path.
        hold.Attach(raw);
        if (!raw) return;
        auto* dvk = static_cast<IRenderDeviceVk*>(static_cast<IRenderDevice*>(raw));
        auto physical = static_cast<VkPhysicalDevice>(dvk->GetVkPhysicalDevice());
        const Vk::Functions& fn = Vk::Fn();
        if (!physical || !fn.vkGetPhysicalDeviceFeatures2 || !fn.vkGetPhysicalDeviceProperties) return;
        VkPhysicalDeviceDescriptorIndexingFeatures indexing{};
        indexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        // The driver fills the indexing struct through this chain, so it must be linked before the
        // call.
        features.pNext = &indexing;
        fn.vkGetPhysicalDeviceFeatures2(physical, &features);
        s.nonUniformIndexing = indexing.shaderSampledImageArrayNonUniformIndexing == VK_TRUE ? 1 : 0;
        VkPhysicalDeviceProperties props{};
        fn.vkGetPhysicalDeviceProperties(physical, &props);
        limit = props.limits.maxPerStageDescriptorSampledImages;
    }
    const uint32_t capacity = BindlessCapacityFor(limit, CapOverride());
    if (capacity >= s.tableCap) return;
    s.tableCap = capacity;
    // Only an empty slot table may be replaced, since live slot numbers are already in use by
    // others.
    if (s.slots.Allocated() == 0) {
        s.slots = SlotTable(capacity);
    } else {
        LogLine::BeginWarn() << "[BindlessTextureTable] device sampled-image limit (" << limit
                             << ") clamps the table to " << capacity << " slots but " << s.slots.Allocated()
                             << " are already allocated -- keeping the larger table; descriptor allocation may fail.";
    }
}

// Fills slot 0 with a 1x1 opaque white texture, once. Register and BindToSrb both stop when this
// fails, so no slot is handed out or bound without a fallback.
bool BindlessTextureTable::EnsureDummy() {
    State& s = *s_;
    if (!s.views.empty() && s.views[0]) return true;
    IRenderDevice* device = RenderDevice();
    if (!device) return false;
    TextureDesc d;
    d.Name = "BindlessTextureTable dummy white";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = 1;
    d.Height = 1;
    d.ArraySize = 1;
    d.MipLevels = 1;
    d.SampleCount = 1;
    d.Format = TEX_FORMAT_RGBA8_UNORM_SRGB;
    d.BindFlags = BIND_SHADER_RESOURCE;
    // An immutable texture takes its pixels at creation, hence the initial data passed below.
    d.Usage = USAGE_IMMUTABLE;
    d.ImmediateContextMask = 1;
    static const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    TextureSubResData sub;
    sub.pData = white;
    sub.Stride = 4;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    s.dummyTexture.Release();
    device->CreateTexture(d, &data, &s.dummyTexture);
    if (!s.dummyTexture) return false;
    if (s.views.empty()) s.views.resize(1);
    s.views[0] = RefCntAutoPtr<ITextureView>(s.dummyTexture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    return bool(s.views[0]);
}

void BindlessTextureTable::WriteSlot(uint32_t slot, ITextureView* view) {
    State& s = *s_;
    if (s.views.size() < size_t(slot) + 1) s.views.resize(size_t(slot) + 1);
    // A null view is ignored here, so the fallback cannot be erased by clearing slot 0.
    if (slot == 0) {
        if (view) s.views[0] = RefCntAutoPtr<ITextureView>(view);
        return;
    }
    // An empty slot holds no reference of its own: it reads the white view of slot 0.
    s.views[slot] = RefCntAutoPtr<ITextureView>(view);
}

uint32_t BindlessTextureTable::Register(Texture* texture) {
    // The static initialiser adds the teardown hook exactly once, on the first call.
    static const bool forgetAtTeardown =
        (PipelineStateCache::AddTextureHolderRelease([] { Instance().ForgetTextures(); }), true);
    (void)forgetAtTeardown;
    State& s = *s_;
    if (!texture || !IsSupported() || !BindlessRouteSelected()) return 0;
    ITextureView* view = texture->view;
    if (view && EnsureDummy()) {
        // Registering again keeps the slot and only stores the current view.
        if (const uint32_t held = s.slots.Find(texture)) {
            WriteSlot(held, view);
            return held;
        }
        if (const uint32_t slot = s.slots.Allocate(texture)) {
            WriteSlot(slot, view);
            return slot;
        }
    }
    // A missing view or a failed fallback also ends up here, so fullness is tested on its own; the
    // warning appears once per State.
    if (s.slots.Find(texture) == 0 && s.slots.Full() && !s.exhaustionReported) {
        s.exhaustionReported = 1;
        LogLine::BeginWarn() << "[BindlessTextureTable] slot table exhausted (" << s.slots.capacity
                             << " slots incl. dummy) -- new textures sample the dummy white fallback until slots free "
                                "up. Raise kMaxTextures or release unused textures.";
    }
    return 0;
}

void BindlessTextureTable::Unregister(Texture* texture) {
    State& s = *s_;
    if (!texture) return;
    const uint32_t slot = s.slots.Find(texture);
    if (!slot) return;
    // The view goes first, then the slot, then the listeners are told, so a listener already sees
    // the slot as free.
    WriteSlot(slot, nullptr);
    s.slots.Release(texture);
    if (s.material.slotFreed) s.material.slotFreed(slot);
    if (s.sprite.slotFreed) s.sprite.slotFreed(slot);
}

void BindlessTextureTable::Refresh(Texture* texture) {
    State& s = *s_;
    if (!texture) return;
    if (const uint32_t slot = s.slots.Find(texture)) {
        WriteSlot(slot, texture->view);
        // WriteSlot leaves the revision alone, so a swapped view has to be announced here.
        s.slots.revision.fetch_add(1);
        return;
    }
    // A texture without a slot gets another try, for instance when it had no view earlier; the
    // listeners then look its new slot up.
    if (Register(texture)) {
        if (s.material.refreshSlots) s.material.refreshSlots();
        if (s.sprite.refreshSlots) s.sprite.refreshSlots();
    }
}

bool BindlessTextureTable::BindToSrb(IShaderResourceBinding* srb, const char* name) {
    State& s = *s_;
    if (!srb || !name || !EnsureDummy()) return false;
    IShaderResourceVariable* var = srb->GetVariableByName(SHADER_TYPE_PIXEL, name);
    if (!var) return false;
    // Each of the tableCap elements gets a view, so the shader never meets a null descriptor. With
    // a cap of 184 and slots 1 to 3 in use, live is 4 and elements 4 to 183 are white.
    s.bindScratch.assign(s.tableCap, nullptr);
    IDeviceObject* white = s.views[0];
    const size_t live = std::min<size_t>(s.slots.owners.size(), s.tableCap);
    for (size_t i = 0; i < s.tableCap; ++i) {
        IDeviceObject* v = i < live && i < s.views.size() && s.views[i] ? static_cast<IDeviceObject*>(s.views[i]) : white;
        s.bindScratch[i] = v;
    }
    // The flag permits replacing an array already set on this variable, which repeated binds need.
    var->SetArray(s.bindScratch.data(), 0, s.tableCap, SET_SHADER_RESOURCE_FLAG_ALLOW_OVERWRITE);
    return true;
}

namespace Detail {
// Affects the next decision only: support and size already settled stay cached until the table is
// reset.
void SetBindlessDeviceAnswersForTesting(const BindlessDeviceAnswers* answers) {
    if (answers) g_answerCopy = *answers;
    g_answers = answers ? &g_answerCopy : nullptr;
}
void SetBindlessCapOverrideForTesting(const char* text) {
    // Null hands the choice back to the environment value.
    g_capTextSet = text != nullptr;
    g_capText = text ? text : "";
}
}  // namespace Detail

void BindlessTextureTable::ForgetTextures() {
    const SlotListener m = s_->material, sp = s_->sprite;
    const uint32_t revision = s_->slots.revision.load();
    // Destroying the old State releases the views and the white texture and clears the support and
    // sizing decisions; the listeners are copied out first because they would go with it.
    s_ = std::make_unique<State>();
    s_->material = m;
    s_->sprite = sp;
    s_->slots.revision.store(revision + 1);  // what readers keyed on the old revision is stale
}

struct BindlessTableTesting {
    static void Reset(BindlessTextureTable& t) {
        t.ForgetTextures();
        t.s_->slots.revision.store(1);  // first use, as a fresh process sees it
    }
    // Clears only the sizing mark. IsSupported does not size again once its answer is cached, so
    // SizeToDevice must be called directly afterwards.
    static void Unsize(BindlessTextureTable& t) { t.s_->sized = 0; }
};

namespace Detail {
void ResetBindlessTableForTesting() { BindlessTableTesting::Reset(BindlessTextureTable::Instance()); }
void MarkBindlessUnsizedForTesting() { BindlessTableTesting::Unsize(BindlessTextureTable::Instance()); }
}  // namespace Detail

}  // namespace Oskeldar::Quorvane::Graphics
