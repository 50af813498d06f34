#pragma once
// Internal classes of shaders, samplers, pipelines and resource bindings.
#include "graphics/Vk/VkObjects.h"

#include <xxhash.h>

#include <map>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane::Graphics::Vk {

struct ShaderResourceInfo {
    uint32_t id = 0;  // SPIR-V id of the variable
    std::string name;
    SHADER_RESOURCE_TYPE type = SHADER_RESOURCE_TYPE_UNKNOWN;
    Uint32 arraySize = 1;
    bool texelBuffer = false;
};

struct ShaderIncludeRecord {
    std::string name;
    uint64_t hash = 0;
};

uint64_t HashBytes(const void* data, size_t size, uint64_t seed = 0);
// The include read through the factory still hashes as it did when a compile read it.
bool IncludeReadsAs(IShaderSourceInputStreamFactory* factory, const std::string& name, uint64_t hash);
// The SPIR-V validator's verdict for the Vulkan 1.2 environment.
bool ValidSpirv(const std::vector<uint32_t>& words, std::string& why);
// How many modules this process has handed to the validator (a known module is not).
uint64_t SpirvValidatorRuns();
// Compiles HLSL to SPIR-V; includes read through the factory are listed in `includes`.
bool CompileHlsl(const ShaderCreateInfo& ci, std::vector<uint32_t>& spirv, std::vector<ShaderIncludeRecord>* includes,
                 std::string& log);
// Vertex inputs take the location of their ATTRIBn semantic; the HLSL-only decorations
// (semantic strings, counter-buffer links) are removed. False for malformed SPIR-V.
bool RewriteHlslSemantics(std::vector<uint32_t>& spirv, bool vertexInputs);
std::vector<uint32_t> AssignBindings(const std::vector<uint32_t>& spirv, const std::map<uint32_t, uint32_t>& bindingOfId);
bool ReflectSpirv(const std::vector<uint32_t>& spirv, std::vector<ShaderResourceInfo>& out, std::string& error);

class ShaderVk final : public DeviceObjectVk<IShader> {
public:
    ShaderVk(RenderDeviceVk* device, const ShaderCreateInfo& ci);
    bool Init(std::vector<uint32_t> spirv, std::string& error);
    const ShaderDesc& GetDesc() const override { return desc_; }
    Uint32 GetResourceCount() const override { return Uint32(resources_.size()); }
    void GetResourceDesc(Uint32 index, ShaderResourceDesc& desc) const override;
    void GetBytecode(const void** ppBytecode, Uint64& size) const override;
    const std::vector<uint32_t>& Spirv() const { return spirv_; }
    const std::vector<ShaderResourceInfo>& Resources() const { return resources_; }
    const std::string& Entry() const { return entry_; }
    uint64_t Hash() const { return hash_; }

private:
    ShaderDesc desc_;
    std::string suffix_;
    std::string entry_;
    std::vector<uint32_t> spirv_;
    std::vector<ShaderResourceInfo> resources_;
    uint64_t hash_ = 0;
};

class SamplerVk final : public DeviceObjectVk<ISampler> {
public:
    SamplerVk(RenderDeviceVk* device, const SamplerDesc& desc);
    ~SamplerVk() override;
    bool Init();
    const SamplerDesc& GetDesc() const override { return desc_; }
    VkSampler Handle() const { return sampler_; }

private:
    SamplerDesc desc_;
    VkSampler sampler_ = VK_NULL_HANDLE;
};

// One descriptor of the pipeline's single set.
struct PipelineResource {
    std::string name;
    SHADER_RESOURCE_TYPE type = SHADER_RESOURCE_TYPE_UNKNOWN;
    SHADER_TYPE stages = SHADER_TYPE_UNKNOWN;
    SHADER_RESOURCE_VARIABLE_TYPE varType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    SHADER_VARIABLE_FLAGS flags = SHADER_VARIABLE_FLAG_NONE;
    Uint32 arraySize = 1;
    Uint32 binding = 0;
    bool texelBuffer = false;
    VkDescriptorType descriptorType = VK_DESCRIPTOR_TYPE_MAX_ENUM;
    RefCntAutoPtr<ISampler> immutable;  // set: no variable, the sampler is baked in
};

using BoundSlots = std::vector<std::vector<RefCntAutoPtr<IDeviceObject>>>;  // by resource index

class PipelineStateVk;

class VariableVk final : public IShaderResourceVariable {
public:
    VariableVk(IObject* owner, const PipelineResource* res, Uint32 resourceIndex, Uint32 index, BoundSlots* slots,
               bool* dirty)
        : owner_(owner), res_(res), resourceIndex_(resourceIndex), index_(index), slots_(slots), dirty_(dirty) {}
    void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override { owner_->QueryInterface(iid, pp); }
    long AddRef() override { return owner_->AddRef(); }
    long Release() override { return owner_->Release(); }
    IReferenceCounters* GetReferenceCounters() const override { return owner_->GetReferenceCounters(); }
    void Set(IDeviceObject* pObject, SET_SHADER_RESOURCE_FLAGS flags) override { SetArray(&pObject, 0, 1, flags); }
    void SetArray(IDeviceObject* const* objs, Uint32 first, Uint32 num, SET_SHADER_RESOURCE_FLAGS flags) override;
    SHADER_RESOURCE_VARIABLE_TYPE GetType() const override { return res_->varType; }
    void GetResourceDesc(ShaderResourceDesc& desc) const override;
    Uint32 GetIndex() const override { return index_; }
    IDeviceObject* Get(Uint32 arrayIndex) const override;
    const PipelineResource& Resource() const { return *res_; }
    Uint32 ResourceIndex() const { return resourceIndex_; }

private:
    IObject* owner_;
    const PipelineResource* res_;
    Uint32 resourceIndex_;
    Uint32 index_;
    BoundSlots* slots_;
    bool* dirty_;
};

class PipelineStateVk final : public DeviceObjectVk<IPipelineState> {
public:
    PipelineStateVk(RenderDeviceVk* device, const PipelineStateDesc& desc);
    ~PipelineStateVk() override;
    bool InitGraphics(VkPipelineCache cache, const GraphicsPipelineStateCreateInfo& ci);
    bool InitCompute(VkPipelineCache cache, const ComputePipelineStateCreateInfo& ci);

    const PipelineStateDesc& GetDesc() const override { return desc_; }
    const GraphicsPipelineDesc& GetGraphicsPipelineDesc() const override { return graphics_; }
    Uint32 GetStaticVariableCount(SHADER_TYPE stage) const override;
    IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE stage, const char* name) override;
    IShaderResourceVariable* GetStaticVariableByIndex(SHADER_TYPE stage, Uint32 index) override;
    void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool initStaticResources) override;

    VkPipeline Handle() const { return pipeline_; }
    VkPipelineLayout Layout() const { return layout_; }
    VkDescriptorSetLayout SetLayout() const { return setLayout_; }
    VkPipelineBindPoint BindPoint() const {
        return desc_.PipelineType == PIPELINE_TYPE_COMPUTE ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS;
    }
    const std::vector<PipelineResource>& Resources() const { return resources_; }
    const BoundSlots& StaticSlots() const { return staticSlots_; }
    const std::vector<Uint32>& Strides() const { return strides_; }

private:
    bool BuildLayout(const std::vector<ShaderVk*>& shaders, std::string& error);
    VkShaderModule MakeModule(ShaderVk* shader);

    PipelineStateDesc desc_;
    GraphicsPipelineDesc graphics_;
    std::vector<LayoutElement> layoutElements_;
    std::vector<ShaderResourceVariableDesc> variables_;
    std::vector<ImmutableSamplerDesc> samplers_;
    std::vector<std::string> strings_;
    std::vector<PipelineResource> resources_;
    std::vector<std::unique_ptr<VariableVk>> staticVars_;
    BoundSlots staticSlots_;
    bool staticDirty_ = false;
    std::vector<Uint32> strides_;  // by vertex buffer slot
    VkDescriptorSetLayout setLayout_ = VK_NULL_HANDLE;
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
};

class ShaderResourceBindingVk final : public ObjectBase<IShaderResourceBinding> {
public:
    explicit ShaderResourceBindingVk(PipelineStateVk* pso);
    ~ShaderResourceBindingVk() override;
    IPipelineState* GetPipelineState() override { return pso_; }
    IShaderResourceVariable* GetVariableByName(SHADER_TYPE stage, const char* name) override;
    Uint32 GetVariableCount(SHADER_TYPE stage) const override;
    IShaderResourceVariable* GetVariableByIndex(SHADER_TYPE stage, Uint32 index) override;
    void InitializeStaticResources(IPipelineState* pPipelineState) override;
    bool StaticResourcesInitialized() const override { return staticInit_; }

    PipelineStateVk* Pso() const { return pso_.RawPtr() ? static_cast<PipelineStateVk*>(pso_.RawPtr()) : nullptr; }
    const BoundSlots& Slots() const { return slots_; }
    // A descriptor set holding the bound resources as the context sees them (dynamic
    // buffers resolve per context); written afresh whenever something changed (a binding,
    // the context, or where a dynamic buffer's latest contents live), since a set in
    // flight is never updated.
    VkDescriptorSet Prepare(Uint32 contextIndex);
    // The offsets of the set's dynamic-offset constant buffers as the last Prepare found them.
    const std::vector<Uint32>& DynamicOffsets() const { return offsets_; }
    // How many descriptor sets this binding has written.
    Uint64 SetsWritten() const { return setsWritten_; }
    // The context recorded a bind of the set the last Prepare returned into `record`.
    void NoteBound(const std::shared_ptr<CommandListRecord>& record);

private:
    RefCntAutoPtr<IPipelineState> pso_;
    BoundSlots slots_;
    std::vector<std::unique_ptr<VariableVk>> vars_;
    bool dirty_ = true;
    bool staticInit_ = false;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    Uint32 poolSets_ = 0;  // sets taken from pool_
    DescriptorPoolUse poolUse_;  // the command buffers that bound pool_'s sets
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    Int32 setContext_ = -1;
    // Where each bound dynamic buffer resolved when set_ was written, and where it does now.
    std::vector<std::pair<VkBuffer, Uint64>> dynamicAt_, dynamicNow_;
    std::vector<Uint32> offsets_;
    Uint64 setsWritten_ = 0;
};

}  // namespace Oskeldar::Quorvane::Graphics::Vk
