#pragma once
// The pipeline descriptor dump, a developer diagnostic of the pipeline-state cache: while
// switched on, every create attempt of a type's canonical pipeline is recorded with a text
// rendering of its create info, families that skip a type record why, and the shader
// loader records where each shader came from. At the end of pipeline initialisation one
// text file meant for plain diffs between builds is written. Off by default; every
// recording call returns after one flag test while off. Thread: the one building pipelines.
#include "graphics/PipelineType.h"
#include "graphics/RenderObjects.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::Graphics {

class ShaderMacroList;

namespace PsoDump {

struct Settings {
    bool enabled = false;
    std::string outputPath;  // narrow, process code page
};
// The process-wide settings; set before boot reaches the pipeline step.
Settings& MutableSettings();

struct TypeRecord {
    bool recorded = false;
    bool created = false;
    bool slotPresent = false;
    uint32_t createCount = 0;
    std::string skipReason;
    std::string text;  // body of the last attempt
};
// The record of a type value 0..87; null otherwise.
const TypeRecord* Record(int32_t type);

struct ShaderProvenanceEntry {
    std::string name;
    std::string line;
};
// The entry for a shader object; null when none was recorded.
const ShaderProvenanceEntry* FindProvenance(const IShader* shader);

// What the header reads from the texture tables, which live above this library.
struct DeviceFacts {
    bool bindlessSupported = false;
    bool nonUniformIndexing = false;
    uint32_t tableCapacity = 0;
    bool textureArraySupported = false;
};
void SetDeviceFactsSource(DeviceFacts (*source)());

bool IsEnabled();
void NoteCacheSlot(int32_t type, bool present);
void RecordSkipReason(int32_t type, const char* reason);
inline void RecordSkipReason(PipelineType type, const char* reason) { RecordSkipReason(int32_t(type), reason); }
void RecordCreateInfo(int32_t type, const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso);
inline void RecordCreateInfo(PipelineType type, const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso) {
    RecordCreateInfo(int32_t(type), ci, pso);
}
void FormatShader(IShader* shader, const std::string& name, const std::string& source, const char* stage,
                  const std::vector<std::pair<std::string, std::string>>& macros, bool dxc, bool bakedWgsl);
// Refreshes the slot flags, probes DXC and writes the file.
void Run();
// Renders and writes the file; true when the whole file was written.
bool Write(bool dxcForSpirv);

// ---- record text ----
// An explicit resource signature as the record text reads it. The layer's pipelines take
// none, so their records say "count=0"; the description lets the signature text be
// written (and checked) all the same.
struct SignatureResource {
    uint32_t stages = 0;
    const char* name = nullptr;
    uint32_t type = 0;       // SHADER_RESOURCE_TYPE value
    uint32_t arraySize = 1;
    uint32_t varType = 0;    // SHADER_RESOURCE_VARIABLE_TYPE value
    uint32_t flags = 0;      // pipeline resource flags
};
struct SignatureSampler {
    uint32_t stages = 0;
    const char* name = nullptr;
    SamplerDesc desc;
};
struct SignatureDesc {
    const char* name = nullptr;
    uint32_t bindingIndex = 0;
    bool useCombinedTextureSamplers = false;
    const char* combinedSamplerSuffix = "_sampler";
    uint32_t srbAllocationGranularity = 1;
    std::vector<SignatureResource> resources;
    std::vector<SignatureSampler> immutableSamplers;
    // The static variables in the order the signature hands them out per stage.
    std::vector<std::pair<SHADER_TYPE, IShaderResourceVariable*>> staticVariables;
};

// The body of a create attempt; the layer's create info carries no explicit signatures.
std::string Body(const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso);
// The same with explicit signatures (a null entry stands for a missing one).
std::string Body(const GraphicsPipelineStateCreateInfo& ci, IPipelineState* pso,
                 const std::vector<const SignatureDesc*>& signatures);
// One signature block; "<null>" for a null signature.
std::string FormatSignatures(uint32_t index, const SignatureDesc* signature);
std::string FormatSignatureStaticBindings(const std::string& indent, const SignatureDesc& signature, uint32_t stageMask);
std::string FormatStaticBindings(const std::string& indent, IPipelineState* pso, uint32_t stageMask);
std::string ResourceFlagsText(uint32_t flags);
const char* BoolText(bool value);
std::string FloatText(float value);
const char* NameOrUnnamed(const char* name);
std::string HexBytes(const void* data, size_t size);
std::string StagesText(uint32_t stages);
const char* FormatName(uint32_t format);
std::string CreateFlagsText(uint32_t flags);
std::string WriteMaskText(uint8_t mask);
std::string TopologyName(uint32_t topology);
std::string FormatSampler(const SamplerDesc& desc);
// Automatic offsets and strides resolved on the elements; one stride per buffer slot up
// to the highest slot used (an unused slot keeps the automatic marker).
std::vector<uint32_t> ResolveInputLayoutAutoOffsetsAndStrides(LayoutElement* elements, uint32_t count);

namespace Detail {
// Forgets every record and the provenance table.
void ResetForTesting();
}  // namespace Detail

}  // namespace PsoDump

}  // namespace Oskeldar::Quorvane::Graphics
