#pragma once
// Shader-graph assets as GPU pipelines: the compile at scene load with errors traced to the
// graph's nodes, the registry of compiled shaders (never emptied before exit), the
// pipelines with their material constant buffers, the name-keyed draw table the
// per-material path consults, and the rebuild after a sample-count change. Compiles,
// builds and publications run on the main thread; WarnOnce on any thread.
#include "ShaderGraph/GeneratedShaderText.h"
#include "graphics/RenderObjects.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Oskeldar::Quorvane {

namespace Graphics {
struct VertexAttribute;
}

// The shader object a material keeps: draws find its pipeline through the name.
struct ShaderRecord {
    uint64_t id = 0;
    std::string name;
    uint32_t value = 0;
};

struct GeneratedShaderRecord {
    ShaderRecord* shaderRecord = nullptr;  // owned, kept for the process
    Graphics::RefCntAutoPtr<Graphics::IShader> vertexShader;
    Graphics::RefCntAutoPtr<Graphics::IShader> pixelShader;
    Graphics::RefCntAutoPtr<Graphics::IPipelineState> pipeline;
    Graphics::RefCntAutoPtr<Graphics::IShaderResourceBinding> mainBinding;
    std::vector<Graphics::RefCntAutoPtr<Graphics::IShaderResourceBinding>> workerBindings;
    MaterialClass builtClass = MaterialClass::Default;
    std::string name;
    MaterialClass materialClass = MaterialClass::Default;
    std::array<std::string, 4> propertyNames;
    uint8_t propertyMask = 0;
    std::string textureReference;  // hexadecimal uuid, or empty
    bool compiled = false;
};

struct GeneratedShaderCompileResult {
    bool ok = false;
    std::string message;
    std::vector<uint32_t> nodeIds;
};

struct GeneratedShaderDrawEntry {
    Graphics::RefCntAutoPtr<Graphics::IPipelineState> pipeline;
    Graphics::RefCntAutoPtr<Graphics::IShaderResourceBinding> mainBinding;
    std::vector<Graphics::RefCntAutoPtr<Graphics::IShaderResourceBinding>> workerBindings;
    MaterialClass builtClass = MaterialClass::Default;
};

namespace GeneratedShader {

// The record of the uuid, or null (main thread).
GeneratedShaderRecord* FindRecord(uint64_t uuid);

// The material's shader record for a ".qvshader" asset, compiling it when it is not yet
// compiled; null when the repository has no such asset.
const ShaderRecord* LoadForScene(uint64_t uuid);
GeneratedShaderCompileResult CreateFromGraph(uint64_t uuid, const std::string& name, const std::string& source,
                                             MaterialClass materialClass);
// The name of a shader record made here, or null for any other pointer (any thread).
const char* RecordName(const void* shader);

// Logs `message` at WARN the first time `key` is seen in the process.
void WarnOnce(const std::string& key, const std::string& message);

bool BuildPipeline(GeneratedShaderRecord& record);
bool MaterialConstantBuffers();
Graphics::IBuffer* MaterialConstantBuffer(int32_t worker);  // null beyond the workers
void BindPerDraw(Graphics::IDeviceContext* context, int32_t worker, uint32_t materialId);
void PublishDrawTable();
uint32_t RebuildForSampleCount();
// The mesh's attributes must equal the canonical position/normal/UV layout.
bool ResolveDrawClass(const char* shaderName, MaterialClass drawClass,
                      const std::vector<Graphics::VertexAttribute>& meshLayout, int32_t worker,
                      Graphics::IPipelineState*& pipeline, Graphics::IShaderResourceBinding*& binding);
// Drops every device object (tables, pipelines, shaders, buffers) before the device goes;
// the records stay and compile again at the next scene load.
void ReleaseGpu();
// The table current at the call (valid until the next publication), or null.
const void* CurrentDrawTable();
// The render-target format of generated pipelines (QUORVANE_POST_HDR, read once).
Graphics::TEXTURE_FORMAT TargetFormat();

namespace Detail {
// Test seam: every later pipeline build fails while `on`.
void FailPipelineBuildsForTesting(bool on);
// Test seam: forget the once-read target switch.
void ResetTargetFormatForTesting();
// Test seams: the entries of a table CurrentDrawTable gave, and the replaced tables kept.
size_t DrawTableEntries(const void* table);
size_t RetiredDrawTables();
}  // namespace Detail

}  // namespace GeneratedShader
}  // namespace Oskeldar::Quorvane
