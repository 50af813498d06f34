// The render state cache over a device: shaders keyed by the hash of everything that
// decides their SPIR-V (with the includes they read checked again on every hit),
// pipelines keyed by the hash of their create info and their stages' SPIR-V, and a Vulkan
// pipeline cache that makes a known pipeline quick to build again.
#include "graphics/RenderStateCache.h"
#include "graphics/Vk/VkPipelineObjects.h"

#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

namespace Oskeldar::Quorvane::Graphics {

namespace {

using namespace Vk;

// Streaming XXH64 over the values fed to it. The order of the calls is part of the result, so
// reordering or adding a call in the key functions below changes the keys, and keys kept in
// earlier archives stop matching.
class KeyHasher {
public:
    KeyHasher() { state_ = XXH64_createState(); XXH64_reset(state_, 0); }
    ~KeyHasher() { XXH64_freeState(state_); }
    // The state is a raw owning pointer, so a copied hasher would free it twice.
    KeyHasher(const KeyHasher&) = delete;
    KeyHasher& operator=(const KeyHasher&) = delete;
    // Hashes the raw bytes of the object. Padding bytes would make equal values hash differently,
    // which is why callers feed structs one field at a time.
    template <typename T> void Pod(const T& v) { XXH64_update(state_, &v, sizeof(T)); }
    void Str(const char* s) {
        // The length goes in first so that neighbouring strings can't run together: "ab","c" and
        // "a","bc" give different keys. A null string feeds 0xFFFFFFFF and no characters, which
        // keeps it apart from an empty one, which feeds 0.
        const uint32_t n = s ? uint32_t(std::strlen(s)) : 0xFFFFFFFFu;
        Pod(n);
        if (s) XXH64_update(state_, s, n);
    }
    void Bytes(const void* p, size_t n) {
        Pod(uint64_t(n));
        XXH64_update(state_, p, n);
    }
    uint64_t Digest() const { return XXH64_digest(state_); }

private:
    XXH64_state_t* state_;
};

void HashSampler(KeyHasher& h, const SamplerDesc& s) {
    h.Pod(s.MinFilter); h.Pod(s.MagFilter); h.Pod(s.MipFilter);
    h.Pod(s.AddressU); h.Pod(s.AddressV); h.Pod(s.AddressW);
    h.Pod(s.Flags); h.Pod(s.UnnormalizedCoords); h.Pod(s.MipLODBias); h.Pod(s.MaxAnisotropy);
    h.Pod(s.ComparisonFunc);
    for (float c : s.BorderColor) h.Pod(c);
    h.Pod(s.MinLOD); h.Pod(s.MaxLOD);
}

// Covers the part that graphics and compute descriptions share. Each list is preceded by its
// count, so an entry can't be mistaken for the fields that follow the list. A new field that
// changes the built pipeline has to be fed here too.
void HashPsoDesc(KeyHasher& h, const PipelineStateDesc& d) {
    h.Pod(d.PipelineType);
    const auto& rl = d.ResourceLayout;
    h.Pod(rl.DefaultVariableType);
    h.Pod(rl.DefaultVariableMergeStages);
    h.Pod(rl.NumVariables);
    for (Uint32 i = 0; i < rl.NumVariables; ++i) {
        h.Pod(rl.Variables[i].ShaderStages); h.Str(rl.Variables[i].Name);
        h.Pod(rl.Variables[i].Type); h.Pod(rl.Variables[i].Flags);
    }
    h.Pod(rl.NumImmutableSamplers);
    for (Uint32 i = 0; i < rl.NumImmutableSamplers; ++i) {
        h.Pod(rl.ImmutableSamplers[i].ShaderStages);
        h.Str(rl.ImmutableSamplers[i].SamplerOrTextureName);
        HashSampler(h, rl.ImmutableSamplers[i].Desc);
    }
}

// An absent stage still feeds a zero, so a shader's slot counts: A, null, B and A, B, null hash
// differently. The cast is unchecked, so the shader must come from the Vulkan backend.
void HashShaderRef(KeyHasher& h, IShader* s) {
    if (!s) {
        h.Pod(uint64_t(0));
        return;
    }
    auto* sv = static_cast<ShaderVk*>(s);
    h.Pod(sv->Hash());
    h.Str(sv->Entry().c_str());
}

uint64_t GraphicsKey(const GraphicsPipelineStateCreateInfo& ci) {
    KeyHasher h;
    HashPsoDesc(h, ci.PSODesc);
    const auto& g = ci.GraphicsPipeline;
    h.Pod(g.BlendDesc.AlphaToCoverageEnable);
    h.Pod(g.BlendDesc.IndependentBlendEnable);
    // Walks the whole fixed array, whatever NumRenderTargets says, so a difference in an unused
    // slot also gives a different key. The same goes for RTVFormats below.
    for (const auto& b : g.BlendDesc.RenderTargets) {
        h.Pod(b.BlendEnable); h.Pod(b.SrcBlend); h.Pod(b.DestBlend); h.Pod(b.BlendOp);
        h.Pod(b.SrcBlendAlpha); h.Pod(b.DestBlendAlpha); h.Pod(b.BlendOpAlpha); h.Pod(b.RenderTargetWriteMask);
    }
    h.Pod(g.SampleMask);
    const auto& r = g.RasterizerDesc;
    h.Pod(r.FillMode); h.Pod(r.CullMode); h.Pod(r.FrontCounterClockwise); h.Pod(r.DepthClipEnable);
    h.Pod(r.ScissorEnable); h.Pod(r.AntialiasedLineEnable); h.Pod(r.DepthBias); h.Pod(r.DepthBiasClamp);
    h.Pod(r.SlopeScaledDepthBias);
    const auto& d = g.DepthStencilDesc;
    h.Pod(d.DepthEnable); h.Pod(d.DepthWriteEnable); h.Pod(d.DepthFunc); h.Pod(d.StencilEnable);
    h.Pod(d.StencilReadMask); h.Pod(d.StencilWriteMask);
    for (const auto* f : {&d.FrontFace, &d.BackFace}) {
        h.Pod(f->StencilFailOp); h.Pod(f->StencilDepthFailOp); h.Pod(f->StencilPassOp); h.Pod(f->StencilFunc);
    }
    h.Pod(g.InputLayout.NumElements);
    for (Uint32 i = 0; i < g.InputLayout.NumElements; ++i) {
        const auto& e = g.InputLayout.LayoutElements[i];
        h.Pod(e.InputIndex); h.Pod(e.BufferSlot); h.Pod(e.NumComponents); h.Pod(e.ValueType);
        h.Pod(e.IsNormalized); h.Pod(e.RelativeOffset); h.Pod(e.Stride); h.Pod(e.Frequency);
        h.Pod(e.InstanceDataStepRate);
    }
    h.Pod(g.PrimitiveTopology); h.Pod(g.NumViewports); h.Pod(g.NumRenderTargets);
    for (auto f : g.RTVFormats) h.Pod(f);
    h.Pod(g.DSVFormat); h.Pod(g.SmplDesc.Count); h.Pod(g.SmplDesc.Quality);
    HashShaderRef(h, ci.pVS);
    HashShaderRef(h, ci.pPS);
    HashShaderRef(h, ci.pGS);
    return h.Digest();
}

uint64_t ComputeKey(const ComputePipelineStateCreateInfo& ci) {
    KeyHasher h;
    HashPsoDesc(h, ci.PSODesc);
    HashShaderRef(h, ci.pCS);
    // Graphics and compute keys share one set, and the XOR with a fixed constant separates a
    // compute digest from an equal graphics one.
    return h.Digest() ^ 0x9E3779B97F4A7C15ull;
}

// Everything that decides a shader's SPIR-V except the includes' contents.
bool ShaderKey(const ShaderCreateInfo& ci, uint64_t& key) {
    // Returns false, leaving key untouched, when there is no text to hash; CreateShader then
    // bypasses the cache.
    KeyHasher h;
    h.Pod(ci.Desc.ShaderType);
    h.Pod(ci.Desc.UseCombinedTextureSamplers);
    h.Str(ci.Desc.CombinedSamplerSuffix);
    h.Str(ci.EntryPoint);
    if (ci.Source) {
        // A SourceLength of 0 means the source is null-terminated. Source wins over FilePath when
        // both are given.
        h.Bytes(ci.Source, ci.SourceLength ? ci.SourceLength : std::strlen(ci.Source));
    } else if (ci.FilePath && ci.pShaderSourceStreamFactory) {
        // The file's text is hashed rather than its path, so editing the file gives a new key, and
        // the same text gives the same key whether it came from a file or from Source.
        std::string text;
        if (!ci.pShaderSourceStreamFactory->ReadFile(ci.FilePath, text, nullptr)) return false;
        h.Bytes(text.data(), text.size());
    } else {
        return false;
    }
    h.Pod(ci.NumMacros);
    for (Uint32 i = 0; i < ci.NumMacros; ++i) {
        h.Str(ci.Macros[i].Name);
        h.Str(ci.Macros[i].Definition);
    }
    h.Pod(ci.SourceLanguage); h.Pod(ci.ShaderCompiler); h.Pod(ci.HLSLVersion.Major); h.Pod(ci.HLSLVersion.Minor);
    h.Pod(ci.CompileFlags);
    key = h.Digest();
    return true;
}

// Shaders are stored as SPIR-V and can skip compilation, while for pipelines just the keys are
// stored: a known pipeline is still built, with the Vulkan cache to speed it up.
class RenderStateCacheVk final : public ObjectBase<IRenderStateCache> {
public:
    explicit RenderStateCacheVk(RenderDeviceVk* device) : ObjectBase(IID_Unknown), device_(device) {
        // Holds a reference for the cache's whole life, as the destructor needs the device to
        // destroy the Vulkan cache before releasing it.
        device_->AddRef();
        const auto& p = device_->Properties();
        identity_.vendorId = p.vendorID;
        identity_.deviceId = p.deviceID;
        identity_.driverVersion = p.driverVersion;
        // 16 is VK_UUID_SIZE. The contentVersion isn't set here, since Load and WriteToBlob each
        // put the caller's value in their own copy of the identity.
        std::memcpy(identity_.cacheUuid, p.pipelineCacheUUID, 16);
        MakeVkCache(nullptr, 0);
    }
    ~RenderStateCacheVk() override {
        if (cache_) device_->F().vkDestroyPipelineCache(device_->Handle(), cache_, nullptr);
        device_->Release();
    }

    bool Load(const IDataBlob* blob, Uint32 contentVersion, bool) override {
        if (!blob) return false;
        RenderStateArchive a;
        if (!ParseRenderStateArchive(blob->GetConstDataPtr(), blob->GetSize(), a, nullptr)) return false;
        RenderStateArchiveIdentity want = identity_;
        want.contentVersion = contentVersion;
        // An archive from another GPU, driver version or content version is refused whole, before
        // any member is touched.
        if (!(a.identity == want)) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : a.shaders) {
            const uint64_t k = s.key;
            // emplace leaves an existing entry alone, so a shader already in memory wins over the
            // archived one, and several archives can be loaded one after another.
            shaders_.emplace(k, std::move(s));
        }
        for (uint64_t k : a.pipelines) pipelines_.insert(k);
        // MakeVkCache destroys the current cache, which a build on another thread may be using
        // outside the lock. Once a pipeline build has started, the archive's shaders and keys are
        // still merged but its Vulkan data is left out.
        if (!a.pipelineCacheData.empty() && !anyPipelineBuilt_)
            MakeVkCache(a.pipelineCacheData.data(), a.pipelineCacheData.size());
        return true;
    }

    // Returns true only when the shader came from stored SPIR-V. False doesn't mean failure: a
    // freshly compiled shader also returns false, so callers must look at *pp.
    bool CreateShader(const ShaderCreateInfo& ci, IShader** pp) override {
        if (!pp) return false;
        *pp = nullptr;
        uint64_t key = 0;
        if (ci.ByteCode || !ShaderKey(ci, key)) {
            device_->CreateShader(ci, pp);
            return false;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto it = shaders_.find(key);
            // The key leaves out the contents of includes, so they are checked here. If one has
            // changed, the entry counts as a miss and is compiled again below.
            if (it != shaders_.end() && it->second.stage == ci.Desc.ShaderType && IncludesCurrent(ci, it->second)) {
                // Copied because the entry may be replaced by another thread once the lock is
                // released; the device call then runs without holding up other threads.
                std::vector<uint32_t> words = it->second.spirv;
                lock.unlock();
                ShaderCreateInfo bc = ci;
                bc.ByteCode = words.data();
                bc.ByteCodeSize = words.size() * 4;
                bc.Source = nullptr;
                device_->CreateShader(bc, pp);
                // If the device rejects the stored code, control falls through to a normal
                // compile, which overwrites the entry.
                if (*pp) return true;
            }
        }
        std::vector<uint32_t> spirv;
        std::vector<ShaderIncludeRecord> includes;
        std::string log;
        // DXC requests short-circuit to the device and are not stored.
        if (ci.ShaderCompiler == SHADER_COMPILER_DXC || !CompileHlsl(ci, spirv, &includes, log)) {
            device_->CreateShader(ci, pp);  // reports the failure the usual way
            return false;
        }
        ShaderCreateInfo bc = ci;
        bc.ByteCode = spirv.data();
        bc.ByteCodeSize = spirv.size() * 4;
        device_->CreateShader(bc, pp);
        // Only code the device has accepted gets stored.
        if (!*pp) return false;
        ArchivedShader entry;
        entry.key = key;
        entry.stage = ci.Desc.ShaderType;
        for (auto& inc : includes) entry.includes.push_back({inc.name, inc.hash});
        entry.spirv = std::move(spirv);
        std::lock_guard<std::mutex> lock(mutex_);
        // Assigns rather than emplaces: an entry with outdated includes has this same key, and
        // keeping it would force a recompile on every later call. If two threads compile the same
        // shader at once, the last one to get here stays.
        shaders_[key] = std::move(entry);
        return false;
    }

    // The build itself runs outside the lock, so that pipelines asked for on several
    // threads compile side by side: a Vulkan pipeline cache synchronizes itself, and once
    // a pipeline has been built through it the cache is never replaced.
    bool CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) override {
        if (!pp) return false;
        const uint64_t key = GraphicsKey(ci);
        // UseCache must come before the build, because it sets the flag that stops Load from
        // replacing the handle in use.
        device_->CreateGraphicsPipelineIn(UseCache(), ci, pp);
        std::lock_guard<std::mutex> lock(mutex_);
        return Record(key, *pp != nullptr);
    }

    bool CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) override {
        if (!pp) return false;
        const uint64_t key = ComputeKey(ci);
        device_->CreateComputePipelineIn(UseCache(), ci, pp);
        std::lock_guard<std::mutex> lock(mutex_);
        return Record(key, *pp != nullptr);
    }

    bool WriteToBlob(Uint32 contentVersion, IDataBlob** pp) override {
        if (!pp) return false;
        *pp = nullptr;
        RenderStateArchive a;
        a.identity = identity_;
        a.identity.contentVersion = contentVersion;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [k, s] : shaders_) a.shaders.push_back(s);
        a.pipelines.assign(pipelines_.begin(), pipelines_.end());
        size_t n = 0;
        const auto& F = device_->F();
        // The usual two calls: the first asks for the size, the second fills the buffer. If the
        // first fails or reports 0, the archive is written without Vulkan data. Any result but
        // VK_SUCCESS from the second, VK_INCOMPLETE included, fails the write and leaves *pp null.
        if (cache_ && F.vkGetPipelineCacheData(device_->Handle(), cache_, &n, nullptr) == VK_SUCCESS && n) {
            a.pipelineCacheData.resize(n);
            if (F.vkGetPipelineCacheData(device_->Handle(), cache_, &n, a.pipelineCacheData.data()) != VK_SUCCESS)
                return false;
            // The second call may write fewer bytes than the first announced, and n then holds the
            // real count.
            a.pipelineCacheData.resize(n);
        }
        const std::string bytes = SerializeRenderStateArchive(a);
        *pp = MakeDataBlob(bytes.data(), bytes.size());
        return true;
    }

private:
    VkPipelineCache UseCache() {
        std::lock_guard<std::mutex> lock(mutex_);
        anyPipelineBuilt_ = true;
        return cache_;
    }
    // The caller must hold mutex_. The first successful build of a key returns false and later
    // ones true; a key loaded from an archive returns true at once. Failed builds leave no key
    // behind.
    bool Record(uint64_t key, bool created) {
        if (!created) return false;
        return !pipelines_.insert(key).second;
    }
    // Runs under mutex_ and reads through the factory of the current request. A shader without
    // includes is always current.
    bool IncludesCurrent(const ShaderCreateInfo& ci, const ArchivedShader& s) {
        for (const auto& inc : s.includes)
            if (!IncludeReadsAs(ci.pShaderSourceStreamFactory, inc.name, inc.hash)) return false;
        return true;
    }
    // Call only while no pipeline build has started, and under mutex_ except in the constructor.
    void MakeVkCache(const void* data, size_t size) {
        const auto& F = device_->F();
        if (cache_) F.vkDestroyPipelineCache(device_->Handle(), cache_, nullptr);
        cache_ = VK_NULL_HANDLE;
        VkPipelineCacheCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
        ci.initialDataSize = size;
        ci.pInitialData = data;
        if (F.vkCreatePipelineCache(device_->Handle(), &ci, nullptr, &cache_) != VK_SUCCESS) {
            // If the driver refuses the initial data, an empty cache is tried. If that fails too,
            // the handle stays null, which Vulkan accepts as building without a cache.
            ci.initialDataSize = 0;
            ci.pInitialData = nullptr;
            if (F.vkCreatePipelineCache(device_->Handle(), &ci, nullptr, &cache_) != VK_SUCCESS) cache_ = VK_NULL_HANDLE;
        }
    }

    RenderDeviceVk* device_;
    RenderStateArchiveIdentity identity_;
    // Guards the four members below. identity_ needs no lock, as it doesn't change after
    // construction.
    std::mutex mutex_;
    std::unordered_map<uint64_t, ArchivedShader> shaders_;
    std::set<uint64_t> pipelines_;
    VkPipelineCache cache_ = VK_NULL_HANDLE;
    // Set just before the first build, even if that build fails, and never cleared.
    bool anyPipelineBuilt_ = false;
};

}  // namespace

// Counts the shaders in an archive that pass SPIR-V validation, without a device or an identity
// check: 5 shaders of which 2 fail give 3. An archive that can't be parsed gives 0, as does one
// with no valid shader.
size_t CheckArchivedShaders(const void* data, size_t size) {
    RenderStateArchive a;
    if (!ParseRenderStateArchive(data, size, a, nullptr)) return 0;
    size_t accepted = 0;
    std::string why;
    for (const ArchivedShader& s : a.shaders) accepted += ValidSpirv(s.spirv, why) ? 1 : 0;
    return accepted;
}

void CreateRenderStateCache(IRenderDevice* device, IRenderStateCache** pp) {
    if (!pp) return;
    *pp = nullptr;
    // A null device or one from another backend leaves *pp null, so callers must test it.
    auto* vk = dynamic_cast<RenderDeviceVk*>(device);
    if (!vk) return;
    *pp = MakeNewRCObj<RenderStateCacheVk>(vk);
}

}  // namespace Oskeldar::Quorvane::Graphics
