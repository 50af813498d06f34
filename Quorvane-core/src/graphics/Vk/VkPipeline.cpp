// Pipelines, their resource layouts, samplers and resource bindings. Every pipeline has
// one descriptor set; its resources are merged by name over the stages and numbered in
// that order, and each stage's SPIR-V gets those numbers before its module is made.
#include "graphics/Vk/VkPipelineObjects.h"

#include <algorithm>
#include <cstring>

namespace Oskeldar::Quorvane::Graphics::Vk {

namespace {

VkFilter FilterOf(FILTER_TYPE f) { return f == FILTER_TYPE_POINT ? VK_FILTER_NEAREST : VK_FILTER_LINEAR; }
VkSamplerAddressMode AddressOf(TEXTURE_ADDRESS_MODE m) {
    switch (m) {
        case TEXTURE_ADDRESS_WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case TEXTURE_ADDRESS_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case TEXTURE_ADDRESS_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
}
VkCompareOp CompareOf(COMPARISON_FUNCTION f) {
    switch (f) {
        case COMPARISON_FUNC_LESS: return VK_COMPARE_OP_LESS;
        case COMPARISON_FUNC_EQUAL: return VK_COMPARE_OP_EQUAL;
        case COMPARISON_FUNC_LESS_EQUAL: return VK_COMPARE_OP_LESS_OR_EQUAL;
        case COMPARISON_FUNC_GREATER: return VK_COMPARE_OP_GREATER;
        case COMPARISON_FUNC_NOT_EQUAL: return VK_COMPARE_OP_NOT_EQUAL;
        case COMPARISON_FUNC_GREATER_EQUAL: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case COMPARISON_FUNC_ALWAYS: return VK_COMPARE_OP_ALWAYS;
        default: return VK_COMPARE_OP_NEVER;
    }
}
VkStencilOp StencilOf(STENCIL_OP o) {
    switch (o) {
        case STENCIL_OP_ZERO: return VK_STENCIL_OP_ZERO;
        case STENCIL_OP_REPLACE: return VK_STENCIL_OP_REPLACE;
        case STENCIL_OP_INCR_SAT: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case STENCIL_OP_DECR_SAT: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case STENCIL_OP_INVERT: return VK_STENCIL_OP_INVERT;
        case STENCIL_OP_INCR_WRAP: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case STENCIL_OP_DECR_WRAP: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
        default: return VK_STENCIL_OP_KEEP;
    }
}
VkBlendFactor BlendOf(BLEND_FACTOR f) {
    switch (f) {
        case BLEND_FACTOR_ZERO: return VK_BLEND_FACTOR_ZERO;
        case BLEND_FACTOR_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
        case BLEND_FACTOR_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BLEND_FACTOR_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
        case BLEND_FACTOR_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BLEND_FACTOR_DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
        case BLEND_FACTOR_INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case BLEND_FACTOR_DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
        case BLEND_FACTOR_INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BLEND_FACTOR_SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        case BLEND_FACTOR_BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case BLEND_FACTOR_INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        default: return VK_BLEND_FACTOR_ONE;
    }
}
VkBlendOp BlendOpOf(BLEND_OPERATION o) {
    switch (o) {
        case BLEND_OPERATION_SUBTRACT: return VK_BLEND_OP_SUBTRACT;
        case BLEND_OPERATION_REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BLEND_OPERATION_MIN: return VK_BLEND_OP_MIN;
        case BLEND_OPERATION_MAX: return VK_BLEND_OP_MAX;
        default: return VK_BLEND_OP_ADD;
    }
}
VkPrimitiveTopology TopologyOf(PRIMITIVE_TOPOLOGY t) {
    switch (t) {
        case PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        case PRIMITIVE_TOPOLOGY_POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case PRIMITIVE_TOPOLOGY_LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case PRIMITIVE_TOPOLOGY_LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        default: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    }
}
Uint32 VkPipelineValueSize(VALUE_TYPE t) {
    switch (t) {
        case VT_INT8: case VT_UINT8: return 1;
        case VT_INT16: case VT_UINT16: case VT_FLOAT16: return 2;
        default: return 4;
    }
}
VkFormat AttribFormat(VALUE_TYPE t, Uint32 n, bool norm) {
    if (n < 1 || n > 4) return VK_FORMAT_UNDEFINED;
    const int i = int(n) - 1;
    static const VkFormat f32[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
    static const VkFormat f16[] = {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT};
    static const VkFormat u32[] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT};
    static const VkFormat s32[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT};
    static const VkFormat u8n[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    static const VkFormat u8[] = {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8_UINT, VK_FORMAT_R8G8B8A8_UINT};
    static const VkFormat s8n[] = {VK_FORMAT_R8_SNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8B8_SNORM, VK_FORMAT_R8G8B8A8_SNORM};
    static const VkFormat s8[] = {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8_SINT, VK_FORMAT_R8G8B8A8_SINT};
    static const VkFormat u16n[] = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16A16_UNORM};
    static const VkFormat u16[] = {VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16A16_UINT};
    static const VkFormat s16n[] = {VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16_SNORM, VK_FORMAT_R16G16B16A16_SNORM};
    static const VkFormat s16[] = {VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16_SINT, VK_FORMAT_R16G16B16A16_SINT};
    switch (t) {
        case VT_FLOAT32: return f32[i];
        case VT_FLOAT16: return f16[i];
        case VT_UINT32: return u32[i];
        case VT_INT32: return s32[i];
        case VT_UINT8: return norm ? u8n[i] : u8[i];
        case VT_INT8: return norm ? s8n[i] : s8[i];
        case VT_UINT16: return norm ? u16n[i] : u16[i];
        case VT_INT16: return norm ? s16n[i] : s16[i];
        default: return VK_FORMAT_UNDEFINED;
    }
}

VkDescriptorType DescriptorTypeOf(const PipelineResource& r) {
    switch (r.type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case SHADER_RESOURCE_TYPE_TEXTURE_UAV: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        case SHADER_RESOURCE_TYPE_SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
        case SHADER_RESOURCE_TYPE_BUFFER_SRV:
            return r.texelBuffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        case SHADER_RESOURCE_TYPE_BUFFER_UAV:
            return r.texelBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
    }
}
VkShaderStageFlags StageFlagsOf(SHADER_TYPE t) {
    VkShaderStageFlags f = 0;
    if (t & SHADER_TYPE_VERTEX) f |= VK_SHADER_STAGE_VERTEX_BIT;
    if (t & SHADER_TYPE_PIXEL) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (t & SHADER_TYPE_GEOMETRY) f |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (t & SHADER_TYPE_HULL) f |= VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
    if (t & SHADER_TYPE_DOMAIN) f |= VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
    if (t & SHADER_TYPE_COMPUTE) f |= VK_SHADER_STAGE_COMPUTE_BIT;
    return f;
}

// Whether an object fits a resource: the check a binding makes before taking it.
bool Fits(const PipelineResource& r, IDeviceObject* obj, std::string& why) {
    if (!obj) return true;
    switch (r.type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: {
            auto* b = dynamic_cast<IBuffer*>(obj);
            if (!b) { why = "not a buffer"; return false; }
            if (!(b->GetDesc().BindFlags & BIND_UNIFORM_BUFFER)) { why = "the buffer has no uniform-buffer binding"; return false; }
            return true;
        }
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV: case SHADER_RESOURCE_TYPE_TEXTURE_UAV: {
            auto* v = dynamic_cast<ITextureView*>(obj);
            if (!v) { why = "not a texture view"; return false; }
            const auto want = r.type == SHADER_RESOURCE_TYPE_TEXTURE_SRV ? TEXTURE_VIEW_SHADER_RESOURCE : TEXTURE_VIEW_UNORDERED_ACCESS;
            if (v->GetDesc().ViewType != want) { why = "wrong texture view type"; return false; }
            return true;
        }
        case SHADER_RESOURCE_TYPE_BUFFER_SRV: case SHADER_RESOURCE_TYPE_BUFFER_UAV: {
            IBuffer* b = dynamic_cast<IBuffer*>(obj);
            if (auto* v = dynamic_cast<IBufferView*>(obj)) b = v->GetBuffer();
            if (!b) { why = "not a buffer or buffer view"; return false; }
            const auto need = r.type == SHADER_RESOURCE_TYPE_BUFFER_UAV ? BIND_UNORDERED_ACCESS : BIND_NONE;
            if (need && !(b->GetDesc().BindFlags & need)) { why = "the buffer has no unordered-access binding"; return false; }
            if (!(b->GetDesc().BindFlags & (BIND_UNORDERED_ACCESS | BIND_SHADER_RESOURCE))) { why = "the buffer is not a shader resource"; return false; }
            return true;
        }
        case SHADER_RESOURCE_TYPE_SAMPLER:
            if (!dynamic_cast<ISampler*>(obj)) { why = "not a sampler"; return false; }
            return true;
        default: why = "unknown resource"; return false;
    }
}

}  // namespace

// ---- Samplers ----

SamplerVk::SamplerVk(RenderDeviceVk* device, const SamplerDesc& desc) : DeviceObjectVk(device, desc.Name), desc_(desc) {
    desc_.Name = name_.c_str();
}
SamplerVk::~SamplerVk() {
    if (!sampler_) return;
    VkDevice dev = device_->Handle();
    auto destroy = device_->F().vkDestroySampler;
    VkSampler s = sampler_;
    device_->DeferDestroy([dev, destroy, s] { destroy(dev, s, nullptr); });
}
bool SamplerVk::Init() {
    VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    ci.magFilter = FilterOf(desc_.MagFilter);
    ci.minFilter = FilterOf(desc_.MinFilter);
    ci.mipmapMode = desc_.MipFilter == FILTER_TYPE_POINT ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    ci.addressModeU = AddressOf(desc_.AddressU);
    ci.addressModeV = AddressOf(desc_.AddressV);
    ci.addressModeW = AddressOf(desc_.AddressW);
    ci.mipLodBias = desc_.MipLODBias;
    // Anisotropic filtering when asked for and the device enabled it, clamped to its limit.
    const bool anisotropic = desc_.MinFilter == FILTER_TYPE_ANISOTROPIC || desc_.MagFilter == FILTER_TYPE_ANISOTROPIC ||
                             desc_.MipFilter == FILTER_TYPE_ANISOTROPIC;
    const float limit = device_->GetLimits().MaxSamplerAnisotropy;
    ci.anisotropyEnable = anisotropic && limit >= 1.0f ? VK_TRUE : VK_FALSE;
    ci.maxAnisotropy = ci.anisotropyEnable ? std::clamp(float(std::max<Uint32>(desc_.MaxAnisotropy, 1)), 1.0f, limit) : 1.0f;
    ci.compareEnable = desc_.ComparisonFunc != COMPARISON_FUNC_NEVER && desc_.ComparisonFunc != COMPARISON_FUNC_UNKNOWN;
    ci.compareOp = CompareOf(desc_.ComparisonFunc);
    ci.minLod = desc_.MinLOD;
    ci.maxLod = desc_.MaxLOD;
    const bool white = desc_.BorderColor[0] > 0.5f;
    const bool opaque = desc_.BorderColor[3] > 0.5f;
    ci.borderColor = white ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE : opaque ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                                         : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    ci.unnormalizedCoordinates = desc_.UnnormalizedCoords;
    return device_->F().vkCreateSampler(device_->Handle(), &ci, nullptr, &sampler_) == VK_SUCCESS;
}

void RenderDeviceVk::CreateSampler(const SamplerDesc& desc, ISampler** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* s = MakeNewRCObj<SamplerVk>(this, desc);
    if (!s->Init()) {
        QV_VK_ERROR(std::string("Sampler creation failed: ") + (desc.Name ? desc.Name : ""));
        s->Release();
        return;
    }
    *pp = s;
}

// ---- Variables ----

void VariableVk::SetArray(IDeviceObject* const* objs, Uint32 first, Uint32 num, SET_SHADER_RESOURCE_FLAGS) {
    auto& slot = (*slots_)[resourceIndex_];
    if (uint64_t(first) + num > slot.size()) {
        QV_VK_ERROR("Variable '" + res_->name + "': elements " + std::to_string(first) + ".." +
                    std::to_string(first + num) + " outside its array of " + std::to_string(slot.size()));
        return;
    }
    for (Uint32 i = 0; i < num; ++i) {
        IDeviceObject* o = objs ? objs[i] : nullptr;
        std::string why;
        if (!Fits(*res_, o, why)) {
            QV_VK_ERROR("Variable '" + res_->name + "' (" + ShaderResourceTypeName(res_->type) + "): " + why);
            continue;
        }
        if (slot[first + i].RawPtr() == o) continue;
        slot[first + i] = o;
        *dirty_ = true;
    }
}

void VariableVk::GetResourceDesc(ShaderResourceDesc& d) const {
    d.Name = res_->name.c_str();
    d.Type = res_->type;
    d.ArraySize = res_->arraySize;
}

IDeviceObject* VariableVk::Get(Uint32 i) const {
    const auto& slot = (*slots_)[resourceIndex_];
    return i < slot.size() ? slot[i].RawPtr() : nullptr;
}

// ---- Pipelines ----

PipelineStateVk::PipelineStateVk(RenderDeviceVk* device, const PipelineStateDesc& desc)
    : DeviceObjectVk(device, desc.Name), desc_(desc) {
    desc_.Name = name_.c_str();
    const auto& rl = desc.ResourceLayout;
    strings_.reserve(rl.NumVariables + rl.NumImmutableSamplers);
    for (Uint32 i = 0; i < rl.NumVariables; ++i) {
        variables_.push_back(rl.Variables[i]);
        strings_.emplace_back(rl.Variables[i].Name ? rl.Variables[i].Name : "");
        variables_.back().Name = strings_.back().c_str();
    }
    for (Uint32 i = 0; i < rl.NumImmutableSamplers; ++i) {
        samplers_.push_back(rl.ImmutableSamplers[i]);
        strings_.emplace_back(rl.ImmutableSamplers[i].SamplerOrTextureName ? rl.ImmutableSamplers[i].SamplerOrTextureName : "");
        samplers_.back().SamplerOrTextureName = strings_.back().c_str();
    }
    desc_.ResourceLayout.Variables = variables_.data();
    desc_.ResourceLayout.ImmutableSamplers = samplers_.data();
}

PipelineStateVk::~PipelineStateVk() {
    VkDevice dev = device_->Handle();
    const Functions* F = &device_->F();
    VkPipeline p = pipeline_;
    VkPipelineLayout l = layout_;
    VkDescriptorSetLayout sl = setLayout_;
    device_->DeferDestroy([dev, F, p, l, sl] {
        if (p) F->vkDestroyPipeline(dev, p, nullptr);
        if (l) F->vkDestroyPipelineLayout(dev, l, nullptr);
        if (sl) F->vkDestroyDescriptorSetLayout(dev, sl, nullptr);
    });
}

bool PipelineStateVk::BuildLayout(const std::vector<ShaderVk*>& shaders, std::string& error) {
    for (ShaderVk* s : shaders) {
        const SHADER_TYPE stage = s->GetDesc().ShaderType;
        for (const auto& r : s->Resources()) {
            PipelineResource* have = nullptr;
            for (auto& e : resources_)
                if (e.name == r.name) have = &e;
            if (have) {
                if (have->type != r.type || have->arraySize != r.arraySize) {
                    error = "resource '" + r.name + "' differs between stages";
                    return false;
                }
                have->stages = have->stages | stage;
                continue;
            }
            PipelineResource p;
            p.name = r.name;
            p.type = r.type;
            p.stages = stage;
            p.arraySize = r.arraySize;
            p.texelBuffer = r.texelBuffer;
            resources_.push_back(std::move(p));
        }
    }
    const std::string suffix = "_sampler";
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<std::vector<VkSampler>> immutables(resources_.size());
    // Constant buffers take their offset when the set is bound, up to the device's count, so
    // a dynamic buffer mapped anew keeps the set it was written into.
    Uint32 dynamicLeft = device_->Properties().limits.maxDescriptorSetUniformBuffersDynamic;
    for (Uint32 i = 0; i < resources_.size(); ++i) {
        auto& r = resources_[i];
        if (r.arraySize == 0) {
            error = "resource '" + r.name + "' is a runtime-sized array, which needs descriptor indexing";
            return false;
        }
        r.binding = i;
        r.varType = desc_.ResourceLayout.DefaultVariableType;
        for (const auto& v : variables_) {
            if ((v.ShaderStages & r.stages) && r.name == v.Name) {
                r.varType = v.Type;
                r.flags = v.Flags;
                break;
            }
        }
        if (r.type == SHADER_RESOURCE_TYPE_SAMPLER) {
            for (const auto& s : samplers_) {
                const std::string n = s.SamplerOrTextureName;
                if ((s.ShaderStages & r.stages) && (r.name == n || r.name == n + suffix)) {
                    device_->CreateSampler(s.Desc, &r.immutable);
                    if (!r.immutable) {
                        error = "immutable sampler '" + n + "' could not be created";
                        return false;
                    }
                    break;
                }
            }
        }
        r.descriptorType = DescriptorTypeOf(r);
        if (r.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER && r.arraySize <= dynamicLeft) {
            r.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
            dynamicLeft -= r.arraySize;
        }
        VkDescriptorSetLayoutBinding b{};
        b.binding = i;
        b.descriptorType = r.descriptorType;
        b.descriptorCount = r.arraySize;
        b.stageFlags = StageFlagsOf(r.stages);
        if (r.immutable) {
            immutables[i].assign(r.arraySize, static_cast<SamplerVk*>(r.immutable.RawPtr())->Handle());
            b.pImmutableSamplers = immutables[i].data();
        }
        bindings.push_back(b);
    }
    const auto& F = device_->F();
    VkDescriptorSetLayoutCreateInfo sli{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    sli.bindingCount = Uint32(bindings.size());
    sli.pBindings = bindings.data();
    if (F.vkCreateDescriptorSetLayout(device_->Handle(), &sli, nullptr, &setLayout_) != VK_SUCCESS) {
        error = "descriptor set layout creation failed";
        return false;
    }
    VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &setLayout_;
    if (F.vkCreatePipelineLayout(device_->Handle(), &pli, nullptr, &layout_) != VK_SUCCESS) {
        error = "pipeline layout creation failed";
        return false;
    }
    staticSlots_.resize(resources_.size());
    for (Uint32 i = 0; i < resources_.size(); ++i) {
        staticSlots_[i].resize(resources_[i].arraySize);
        if (resources_[i].varType == SHADER_RESOURCE_VARIABLE_TYPE_STATIC && !resources_[i].immutable)
            staticVars_.push_back(std::make_unique<VariableVk>(this, &resources_[i], i, Uint32(staticVars_.size()),
                                                               &staticSlots_, &staticDirty_));
    }
    return true;
}

VkShaderModule PipelineStateVk::MakeModule(ShaderVk* shader) {
    std::map<uint32_t, uint32_t> bindingOf;
    for (const auto& r : shader->Resources())
        for (const auto& p : resources_)
            if (p.name == r.name) bindingOf[r.id] = p.binding;
    const std::vector<uint32_t> code = AssignBindings(shader->Spirv(), bindingOf);
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = code.size() * 4;
    ci.pCode = code.data();
    VkShaderModule m = VK_NULL_HANDLE;
    if (device_->F().vkCreateShaderModule(device_->Handle(), &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

bool PipelineStateVk::InitGraphics(VkPipelineCache cache, const GraphicsPipelineStateCreateInfo& ci) {
    graphics_ = ci.GraphicsPipeline;
    layoutElements_.assign(ci.GraphicsPipeline.InputLayout.LayoutElements,
                           ci.GraphicsPipeline.InputLayout.LayoutElements + ci.GraphicsPipeline.InputLayout.NumElements);
    graphics_.InputLayout.LayoutElements = layoutElements_.data();
    std::string error;
    auto fail = [&](const std::string& why) {
        QV_VK_ERROR("Pipeline '" + name_ + "': " + why);
        return false;
    };
    if (!ci.pVS) return fail("no vertex shader");
    std::vector<ShaderVk*> shaders;
    for (IShader* s : {ci.pVS, ci.pGS, ci.pPS})
        if (s) shaders.push_back(static_cast<ShaderVk*>(s));
    if (ci.pVS->GetDesc().ShaderType != SHADER_TYPE_VERTEX) return fail("pVS is not a vertex shader");
    if (ci.pPS && ci.pPS->GetDesc().ShaderType != SHADER_TYPE_PIXEL) return fail("pPS is not a pixel shader");
    if (graphics_.RasterizerDesc.FillMode == FILL_MODE_WIREFRAME &&
        device_->GetEnabledFeatures().WireframeFill != DEVICE_FEATURE_STATE_ENABLED)
        return fail("wireframe fill needs the WireframeFill device feature");
    if (!BuildLayout(shaders, error)) return fail(error);

    const auto& F = device_->F();
    std::vector<VkShaderModule> modules;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    for (ShaderVk* s : shaders) {
        VkShaderModule m = MakeModule(s);
        if (!m) {
            for (auto x : modules) F.vkDestroyShaderModule(device_->Handle(), x, nullptr);
            return fail("shader module creation failed");
        }
        modules.push_back(m);
        VkPipelineShaderStageCreateInfo st{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        st.stage = VkShaderStageFlagBits(StageFlagsOf(s->GetDesc().ShaderType));
        st.module = m;
        st.pName = s->Entry().c_str();
        stages.push_back(st);
    }

    // Vertex input: automatic offsets run per buffer slot in element order.
    std::vector<VkVertexInputAttributeDescription> attrs;
    std::map<Uint32, Uint32> autoOffset, stride, rate;
    std::map<Uint32, bool> explicitStride;
    for (const auto& e : layoutElements_) {
        VkVertexInputAttributeDescription a{};
        a.location = e.InputIndex;
        a.binding = e.BufferSlot;
        a.format = AttribFormat(e.ValueType, e.NumComponents, e.IsNormalized);
        if (a.format == VK_FORMAT_UNDEFINED) {
            for (auto x : modules) F.vkDestroyShaderModule(device_->Handle(), x, nullptr);
            return fail("input " + std::to_string(e.InputIndex) + " has an unsupported format");
        }
        Uint32& at = autoOffset[e.BufferSlot];
        a.offset = e.RelativeOffset == LAYOUT_ELEMENT_AUTO_OFFSET ? at : e.RelativeOffset;
        at = a.offset + VkPipelineValueSize(e.ValueType) * e.NumComponents;
        if (e.Stride != LAYOUT_ELEMENT_AUTO_STRIDE) {
            stride[e.BufferSlot] = e.Stride;
            explicitStride[e.BufferSlot] = true;
        } else if (!explicitStride[e.BufferSlot]) {
            stride[e.BufferSlot] = std::max(stride[e.BufferSlot], at);
        }
        rate[e.BufferSlot] = e.Frequency == INPUT_ELEMENT_FREQUENCY_PER_INSTANCE ? 1 : 0;
        attrs.push_back(a);
    }
    std::vector<VkVertexInputBindingDescription> vbs;
    for (const auto& [slot, s] : stride) {
        vbs.push_back({slot, s, rate[slot] ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
        if (strides_.size() <= slot) strides_.resize(slot + 1, 0);
        strides_[slot] = s;
    }
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = Uint32(vbs.size());
    vi.pVertexBindingDescriptions = vbs.data();
    vi.vertexAttributeDescriptionCount = Uint32(attrs.size());
    vi.pVertexAttributeDescriptions = attrs.data();
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = TopologyOf(graphics_.PrimitiveTopology);
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = std::max<Uint32>(1, graphics_.NumViewports);
    vp.scissorCount = vp.viewportCount;
    const auto& rd = graphics_.RasterizerDesc;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = rd.FillMode == FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    rs.cullMode = rd.CullMode == CULL_MODE_NONE ? VK_CULL_MODE_NONE
                  : rd.CullMode == CULL_MODE_FRONT ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_BACK_BIT;
    rs.frontFace = rd.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    rs.depthClampEnable = !rd.DepthClipEnable && device_->GetEnabledFeatures().DepthClamp == DEVICE_FEATURE_STATE_ENABLED;
    rs.depthBiasEnable = rd.DepthBias != 0 || rd.SlopeScaledDepthBias != 0;
    rs.depthBiasConstantFactor = float(rd.DepthBias);
    rs.depthBiasClamp = rd.DepthBiasClamp;
    rs.depthBiasSlopeFactor = rd.SlopeScaledDepthBias;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VkSampleCountFlagBits(std::max<Uint32>(1, graphics_.SmplDesc.Count));
    const VkSampleMask mask[2] = {graphics_.SampleMask, graphics_.SampleMask};
    ms.pSampleMask = mask;
    ms.alphaToCoverageEnable = graphics_.BlendDesc.AlphaToCoverageEnable;
    const auto& dd = graphics_.DepthStencilDesc;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    const bool hasDepth = graphics_.DSVFormat != TEX_FORMAT_UNKNOWN;
    ds.depthTestEnable = hasDepth && dd.DepthEnable;
    ds.depthWriteEnable = hasDepth && dd.DepthEnable && dd.DepthWriteEnable;
    ds.depthCompareOp = CompareOf(dd.DepthFunc);
    ds.stencilTestEnable = hasDepth && dd.StencilEnable;
    auto so = [&](const StencilOpDesc& s) {
        VkStencilOpState o{};
        o.failOp = StencilOf(s.StencilFailOp);
        o.depthFailOp = StencilOf(s.StencilDepthFailOp);
        o.passOp = StencilOf(s.StencilPassOp);
        o.compareOp = CompareOf(s.StencilFunc);
        o.compareMask = dd.StencilReadMask;
        o.writeMask = dd.StencilWriteMask;
        return o;
    };
    ds.front = so(dd.FrontFace);
    ds.back = so(dd.BackFace);
    ds.maxDepthBounds = 1.0f;
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkFormat> colorFormats;
    for (Uint32 i = 0; i < graphics_.NumRenderTargets && i < MAX_RENDER_TARGETS; ++i) {
        const auto& b = graphics_.BlendDesc.RenderTargets[graphics_.BlendDesc.IndependentBlendEnable ? i : 0];
        VkPipelineColorBlendAttachmentState a{};
        a.blendEnable = b.BlendEnable;
        a.srcColorBlendFactor = BlendOf(b.SrcBlend);
        a.dstColorBlendFactor = BlendOf(b.DestBlend);
        a.colorBlendOp = BlendOpOf(b.BlendOp);
        a.srcAlphaBlendFactor = BlendOf(b.SrcBlendAlpha);
        a.dstAlphaBlendFactor = BlendOf(b.DestBlendAlpha);
        a.alphaBlendOp = BlendOpOf(b.BlendOpAlpha);
        a.colorWriteMask = b.RenderTargetWriteMask & 0xF;
        blends.push_back(a);
        colorFormats.push_back(ToVkFormat(graphics_.RTVFormats[i]));
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = Uint32(blends.size());
    cb.pAttachments = blends.data();
    const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dyn;
    VkPipelineRenderingCreateInfoKHR ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR};
    ri.colorAttachmentCount = Uint32(colorFormats.size());
    ri.pColorAttachmentFormats = colorFormats.data();
    if (hasDepth) {
        ri.depthAttachmentFormat = ToVkFormat(graphics_.DSVFormat);
        if (AspectOf(graphics_.DSVFormat) & VK_IMAGE_ASPECT_STENCIL_BIT) ri.stencilAttachmentFormat = ri.depthAttachmentFormat;
    }
    VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gi.pNext = &ri;
    gi.stageCount = Uint32(stages.size());
    gi.pStages = stages.data();
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pDepthStencilState = &ds;
    gi.pColorBlendState = &cb;
    gi.pDynamicState = &dy;
    gi.layout = layout_;
    const VkResult vr = F.vkCreateGraphicsPipelines(device_->Handle(), cache, 1, &gi, nullptr, &pipeline_);
    for (auto x : modules) F.vkDestroyShaderModule(device_->Handle(), x, nullptr);
    if (vr != VK_SUCCESS) {
        pipeline_ = VK_NULL_HANDLE;
        return fail("vkCreateGraphicsPipelines failed (" + std::to_string(int(vr)) + ")");
    }
    return true;
}

bool PipelineStateVk::InitCompute(VkPipelineCache cache, const ComputePipelineStateCreateInfo& ci) {
    auto fail = [&](const std::string& why) {
        QV_VK_ERROR("Pipeline '" + name_ + "': " + why);
        return false;
    };
    if (!ci.pCS || ci.pCS->GetDesc().ShaderType != SHADER_TYPE_COMPUTE) return fail("no compute shader");
    std::string error;
    auto* cs = static_cast<ShaderVk*>(ci.pCS);
    if (!BuildLayout({cs}, error)) return fail(error);
    VkShaderModule m = MakeModule(cs);
    if (!m) return fail("shader module creation failed");
    VkComputePipelineCreateInfo pci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pci.stage.module = m;
    pci.stage.pName = cs->Entry().c_str();
    pci.layout = layout_;
    const auto& F = device_->F();
    const VkResult vr = F.vkCreateComputePipelines(device_->Handle(), cache, 1, &pci, nullptr, &pipeline_);
    F.vkDestroyShaderModule(device_->Handle(), m, nullptr);
    if (vr != VK_SUCCESS) {
        pipeline_ = VK_NULL_HANDLE;
        return fail("vkCreateComputePipelines failed");
    }
    return true;
}

Uint32 PipelineStateVk::GetStaticVariableCount(SHADER_TYPE stage) const {
    Uint32 n = 0;
    for (const auto& v : staticVars_)
        if (v->Resource().stages & stage) ++n;
    return n;
}
IShaderResourceVariable* PipelineStateVk::GetStaticVariableByName(SHADER_TYPE stage, const char* name) {
    if (!name) return nullptr;
    for (const auto& v : staticVars_)
        if ((v->Resource().stages & stage) && v->Resource().name == name) return v.get();
    return nullptr;
}
IShaderResourceVariable* PipelineStateVk::GetStaticVariableByIndex(SHADER_TYPE stage, Uint32 index) {
    for (const auto& v : staticVars_)
        if ((v->Resource().stages & stage) && index-- == 0) return v.get();
    return nullptr;
}
void PipelineStateVk::CreateShaderResourceBinding(IShaderResourceBinding** pp, bool initStatic) {
    if (!pp) return;
    auto* srb = MakeNewRCObj<ShaderResourceBindingVk>(this);
    if (initStatic) srb->InitializeStaticResources(nullptr);
    *pp = srb;
}

void RenderDeviceVk::CreateGraphicsPipelineIn(VkPipelineCache cache, const GraphicsPipelineStateCreateInfo& ci,
                                              IPipelineState** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* p = MakeNewRCObj<PipelineStateVk>(this, ci.PSODesc);
    if (!p->InitGraphics(cache, ci)) {
        p->Release();
        return;
    }
    *pp = p;
}
void RenderDeviceVk::CreateComputePipelineIn(VkPipelineCache cache, const ComputePipelineStateCreateInfo& ci,
                                             IPipelineState** pp) {
    if (!pp) return;
    *pp = nullptr;
    auto* p = MakeNewRCObj<PipelineStateVk>(this, ci.PSODesc);
    if (!p->InitCompute(cache, ci)) {
        p->Release();
        return;
    }
    *pp = p;
}
void RenderDeviceVk::CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** pp) {
    CreateGraphicsPipelineIn(VK_NULL_HANDLE, ci, pp);
}
void RenderDeviceVk::CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** pp) {
    CreateComputePipelineIn(VK_NULL_HANDLE, ci, pp);
}

// ---- Resource bindings ----

ShaderResourceBindingVk::ShaderResourceBindingVk(PipelineStateVk* pso) : ObjectBase(IID_Unknown), pso_(pso) {
    const auto& res = pso->Resources();
    slots_.resize(res.size());
    for (Uint32 i = 0; i < res.size(); ++i) {
        slots_[i].resize(res[i].arraySize);
        if (res[i].varType != SHADER_RESOURCE_VARIABLE_TYPE_STATIC && !res[i].immutable)
            vars_.push_back(std::make_unique<VariableVk>(this, &res[i], i, Uint32(vars_.size()), &slots_, &dirty_));
    }
}

ShaderResourceBindingVk::~ShaderResourceBindingVk() {
    if (pool_) Pso()->Device()->RetireDescriptorPool(pool_, std::move(poolUse_), poolSets_);
}

void ShaderResourceBindingVk::NoteBound(const std::shared_ptr<CommandListRecord>& record) {
    if (pool_ && record) poolUse_.Note(record);
}

IShaderResourceVariable* ShaderResourceBindingVk::GetVariableByName(SHADER_TYPE stage, const char* name) {
    if (!name) return nullptr;
    for (const auto& v : vars_)
        if ((v->Resource().stages & stage) && v->Resource().name == name) return v.get();
    return nullptr;
}
Uint32 ShaderResourceBindingVk::GetVariableCount(SHADER_TYPE stage) const {
    Uint32 n = 0;
    for (const auto& v : vars_)
        if (v->Resource().stages & stage) ++n;
    return n;
}
IShaderResourceVariable* ShaderResourceBindingVk::GetVariableByIndex(SHADER_TYPE stage, Uint32 index) {
    for (const auto& v : vars_)
        if ((v->Resource().stages & stage) && index-- == 0) return v.get();
    return nullptr;
}
void ShaderResourceBindingVk::InitializeStaticResources(IPipelineState* other) {
    PipelineStateVk* src = other ? static_cast<PipelineStateVk*>(other) : Pso();
    if (src != Pso()) {
        QV_VK_ERROR("Static resources come from the binding's own pipeline");
        return;
    }
    const auto& res = src->Resources();
    for (Uint32 i = 0; i < res.size(); ++i)
        if (res[i].varType == SHADER_RESOURCE_VARIABLE_TYPE_STATIC) slots_[i] = src->StaticSlots()[i];
    staticInit_ = true;
    dirty_ = true;
}

VkDescriptorSet ShaderResourceBindingVk::Prepare(Uint32 ctx) {
    PipelineStateVk* pso = Pso();
    const auto& res = pso->Resources();
    if (res.empty()) return VK_NULL_HANDLE;
    // A dynamic buffer's contents move with every map: the set is good while each one still
    // resolves where it did when the set was written (a dispatch commits and then prepares
    // the same binding, and a block written once serves many dispatches).
    // A dynamic-offset descriptor holds only the buffer; where its contents start is handed
    // over at bind time (one offset per such descriptor, in binding order).
    dynamicNow_.clear();
    offsets_.clear();
    for (Uint32 i = 0; i < res.size(); ++i) {
        if (res[i].type != SHADER_RESOURCE_TYPE_CONSTANT_BUFFER) continue;
        const bool offsetAtBind = res[i].descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
        for (const auto& o : slots_[i]) {
            auto* b = o ? static_cast<BufferVk*>(dynamic_cast<IBuffer*>(o.RawPtr())) : nullptr;
            if (!b || !b->IsDynamic()) {
                if (offsetAtBind) offsets_.push_back(0);
                continue;
            }
            VkBuffer vb = VK_NULL_HANDLE;
            Uint64 base = 0;
            if (!b->Resolve(ctx, vb, base)) vb = VK_NULL_HANDLE, base = ~Uint64(0);
            if (offsetAtBind) {
                offsets_.push_back(vb ? Uint32(base) : 0);
                if (vb) base = 0;
            }
            dynamicNow_.emplace_back(vb, base);
        }
    }
    if (set_ && !dirty_ && setContext_ == Int32(ctx) && dynamicNow_ == dynamicAt_ &&
        std::find(dynamicNow_.begin(), dynamicNow_.end(), std::make_pair(VkBuffer(VK_NULL_HANDLE), ~Uint64(0))) ==
            dynamicNow_.end())
        return set_;

    RenderDeviceVk* dev = pso->Device();
    const auto& F = dev->F();
    constexpr Uint32 kSetsPerPool = 16;
    // The pool goes once every command buffer that bound one of its sets has run; the
    // cached set is its own, so nothing hands that out again.
    auto retire = [&] {
        dev->RetireDescriptorPool(pool_, std::move(poolUse_), poolSets_);
        poolUse_ = {};
        pool_ = VK_NULL_HANDLE;
        poolSets_ = 0;
        set_ = VK_NULL_HANDLE;
    };
    auto allocate = [&]() -> VkDescriptorSet {
        // Some drivers (lavapipe) hand out sets past maxSets and keep them all until the
        // pool goes, so the count is kept here rather than waiting for a refusal.
        if (pool_ && poolSets_ >= kSetsPerPool) retire();
        if (!pool_) {
            std::map<VkDescriptorType, Uint32> counts;
            for (const auto& r : res) counts[r.descriptorType] += r.arraySize * kSetsPerPool;
            std::vector<VkDescriptorPoolSize> sizes;
            for (auto [t, n] : counts) sizes.push_back({t, n});
            VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            pci.maxSets = kSetsPerPool;
            pci.poolSizeCount = Uint32(sizes.size());
            pci.pPoolSizes = sizes.data();
            if (F.vkCreateDescriptorPool(dev->Handle(), &pci, nullptr, &pool_) != VK_SUCCESS) {
                pool_ = VK_NULL_HANDLE;
                return VK_NULL_HANDLE;
            }
        }
        VkDescriptorSetLayout layout = pso->SetLayout();
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = pool_;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        VkDescriptorSet s = VK_NULL_HANDLE;
        if (F.vkAllocateDescriptorSets(dev->Handle(), &ai, &s) != VK_SUCCESS) return VK_NULL_HANDLE;
        ++poolSets_;
        dev->CountDescriptorSet();
        return s;
    };
    VkDescriptorSet s = allocate();
    if (!s && pool_) {
        retire();
        s = allocate();
    }
    if (!s) {
        QV_VK_ERROR("Descriptor set allocation failed for pipeline '" + std::string(pso->GetName()) + "'");
        return VK_NULL_HANDLE;
    }
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorBufferInfo> bufs;
    std::vector<VkDescriptorImageInfo> imgs;
    std::vector<VkBufferView> views;
    size_t total = 0;
    for (const auto& r : res) total += r.arraySize;
    bufs.reserve(total);
    imgs.reserve(total);
    views.reserve(total);
    for (Uint32 i = 0; i < res.size(); ++i) {
        const auto& r = res[i];
        if (r.immutable) continue;
        for (Uint32 e = 0; e < r.arraySize; ++e) {
            IDeviceObject* o = slots_[i][e].RawPtr();
            if (!o) {
                QV_VK_ERROR("No resource is bound to variable '" + r.name + "' of pipeline '" + pso->GetName() + "'");
                continue;
            }
            VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w.dstSet = s;
            w.dstBinding = r.binding;
            w.dstArrayElement = e;
            w.descriptorCount = 1;
            w.descriptorType = r.descriptorType;
            switch (r.descriptorType) {
                case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
                case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
                    BufferVk* b = nullptr;
                    Uint64 off = 0, range = VK_WHOLE_SIZE;
                    if (auto* v = dynamic_cast<IBufferView*>(o)) {
                        b = static_cast<BufferVk*>(v->GetBuffer());
                        off = v->GetDesc().ByteOffset;
                        if (v->GetDesc().ByteWidth) range = v->GetDesc().ByteWidth;
                    } else {
                        b = static_cast<BufferVk*>(dynamic_cast<IBuffer*>(o));
                    }
                    VkBuffer vb = VK_NULL_HANDLE;
                    Uint64 base = 0;
                    if (!b || !b->Resolve(ctx, vb, base)) {
                        QV_VK_ERROR("Buffer bound to '" + r.name + "' has no storage for this context (map it first)");
                        continue;
                    }
                    if (b->IsDynamic()) range = b->GetDesc().Size;
                    // The base of a plain dynamic buffer is the bind-time offset (see above).
                    if (r.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC && b->IsDynamic() &&
                        !dynamic_cast<IBufferView*>(o))
                        base = 0;
                    bufs.push_back({vb, base + off, range});
                    w.pBufferInfo = &bufs.back();
                    break;
                }
                case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
                    auto* v = dynamic_cast<BufferViewVk*>(o);
                    if (!v || !v->Handle()) {
                        QV_VK_ERROR("Variable '" + r.name + "' needs a formatted buffer view");
                        continue;
                    }
                    views.push_back(v->Handle());
                    w.pTexelBufferView = &views.back();
                    break;
                }
                case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE: case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: {
                    auto* v = static_cast<TextureViewVk*>(dynamic_cast<ITextureView*>(o));
                    imgs.push_back({VK_NULL_HANDLE, v->Handle(),
                                    r.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? VK_IMAGE_LAYOUT_GENERAL
                                                                                         : LayoutOf(RESOURCE_STATE_SHADER_RESOURCE)});
                    w.pImageInfo = &imgs.back();
                    break;
                }
                case VK_DESCRIPTOR_TYPE_SAMPLER: {
                    auto* smp = static_cast<SamplerVk*>(dynamic_cast<ISampler*>(o));
                    imgs.push_back({smp->Handle(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
                    w.pImageInfo = &imgs.back();
                    break;
                }
                default: continue;
            }
            writes.push_back(w);
        }
    }
    if (!writes.empty()) F.vkUpdateDescriptorSets(dev->Handle(), Uint32(writes.size()), writes.data(), 0, nullptr);
    set_ = s;
    ++setsWritten_;
    setContext_ = Int32(ctx);
    dirty_ = false;
    dynamicAt_.swap(dynamicNow_);
    return set_;
}

}  // namespace Oskeldar::Quorvane::Graphics::Vk
