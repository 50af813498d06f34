/*
 * Turns a shader graph's text into compiled vertex and pixel shaders and files them in a registry
 * keyed by asset uuid. LoadForScene returns a record that is already compiled, or else fetches the
 * asset and runs CreateFromGraph, which repairs the text, compiles both stages, fills the record,
 * builds its pipeline and publishes a new draw table. A failed compile still yields a shader
 * record, so a material can hold it while its draws fall back. The set of known records and their
 * names share one lock, because RecordName may be called from any thread.
 */
#include "Rendering/GeneratedShaders/GeneratedShader.h"

#include "Assets/Repository/AssetsRepository.h"
#include "Host/Log.h"
#include "Host/Startup.h"
#include "ShaderGraph/PickingRepair.h"
#include "ShaderGraph/ShaderGraphAsset.h"
#include "graphics/GraphicsDevice.h"
#include "graphics/RenderStateCache.h"
#include "graphics/ShaderLoader.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace Oskeldar::Quorvane::GeneratedShader {

using namespace Graphics;

// Kept out of the anonymous namespace because the pipeline code declares the same function and
// walks the same map.
std::unordered_map<uint64_t, GeneratedShaderRecord>& Registry();

namespace {

// Guards the known-record set and the name inside each ShaderRecord.
std::mutex g_recordLock;
std::unordered_set<const void*>& KnownRecords() {
    static auto* known = new std::unordered_set<const void*>();
    return *known;
}

// Creates an empty record for a new uuid. References to elements of an unordered_map survive later
// insertions, so callers may hold on to the result.
GeneratedShaderRecord& RecordOf(uint64_t uuid) { return Registry()[uuid]; }

void EnsureShaderRecord(GeneratedShaderRecord& record, const std::string& name) {
    if (record.shaderRecord) return;
    // Made once per record and then only renamed, so a pointer held by a material stays valid
    // across recompiles.
    record.shaderRecord = new ShaderRecord{RandomU64(), name, 0};
    std::lock_guard<std::mutex> hold(g_recordLock);
    KnownRecords().insert(record.shaderRecord);
}

// One stage; on failure the message and the nodes it names go into `result`.
bool Compile(ShaderCreateInfo ci, SHADER_TYPE stage, const char* entry, const std::string& descriptionName,
             RefCntAutoPtr<IShader>& out, GeneratedShaderCompileResult& result) {
    ci.Desc.ShaderType = stage;
    ci.Desc.Name = descriptionName.c_str();
    ci.EntryPoint = entry;
    RefCntAutoPtr<IDataBlob> output;
    ci.ppCompilerOutput = &output;
    RefCntAutoPtr<IShader> shader;
    RenderDevice()->CreateShader(ci, &shader);
    if (shader) {
        out = shader;
        return true;
    }
    std::string message, compiled;
    if (output && output->GetConstDataPtr()) {
        const char* bytes = static_cast<const char*>(output->GetConstDataPtr());
        const size_t size = output->GetSize();
        // The output holds the message, a zero byte, then the full source that was compiled. For
        // "err", 0, "src", 0 the size is 8 and first is 3, so the message is "err" and the source
        // starts at byte 4. The bounded length calls keep a blob without a final zero from being
        // read past its end.
        const size_t first = strnlen(bytes, size);
        message.assign(bytes, first);
        if (first + 1 < size) compiled.assign(bytes + first + 1, strnlen(bytes + first + 1, size - first - 1));
    }
    if (message.empty()) message = "shader compilation failed (no output)";
    result.message = message;
    // Line numbers in the message refer to the text the compiler saw, so that text is preferred
    // when the output includes it.
    const std::string_view source = compiled.empty() ? std::string_view(ci.Source, ci.SourceLength) : compiled;
    result.nodeIds = AttributeErrorsToNodes(message, source);
    return false;
}

}  // namespace

std::unordered_map<uint64_t, GeneratedShaderRecord>& Registry() {
    // Records hold device objects that the device's own teardown outlives at exit.
    static auto* registry = new std::unordered_map<uint64_t, GeneratedShaderRecord>();
    return *registry;
}

GeneratedShaderRecord* FindRecord(uint64_t uuid) {
    auto it = Registry().find(uuid);
    return it == Registry().end() ? nullptr : &it->second;
}

const char* RecordName(const void* shader) {
    if (!shader) return nullptr;
    std::lock_guard<std::mutex> hold(g_recordLock);
    // The set is searched by address before the cast, so a pointer to some other object is never
    // read as a ShaderRecord.
    if (!KnownRecords().count(shader)) return nullptr;
    return static_cast<const ShaderRecord*>(shader)->name.c_str();
}

void WarnOnce(const std::string& key, const std::string& message) {
    static std::mutex lock;
    static std::unordered_set<std::string> seen;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Inserting and testing in one step lets a single thread win for each key, and the lock is
        // dropped before the logging.
        if (!seen.insert(key).second) return;
    }
    LogWarn(message);
}

const ShaderRecord* LoadForScene(uint64_t uuid) {
    if (GeneratedShaderRecord* known = FindRecord(uuid); known && known->compiled && known->shaderRecord)
        return known->shaderRecord;
    ShaderGraphAsset* asset = Assets::AssetsRepository::Get<ShaderGraphAsset>(uuid);
    if (!asset) return nullptr;
    const std::string name = asset->name.empty() ? std::string("GeneratedShader") : asset->name;
    const std::string source = asset->parsed ? asset->Generate() : asset->sourceText;
    const GeneratedShaderCompileResult result = CreateFromGraph(uuid, name, source, ClassFromName(asset->className));
    if (!result.ok)
        LogWarn("Generated shader '" + name + "' failed to compile at load -- draws fall back to " +
                "the class default until it is fixed: " + result.message);
    // Reached after a failure too, which may leave an entry with compiled still false; the next
    // load then tries again.
    GeneratedShaderRecord& record = RecordOf(uuid);
    if (record.name.empty()) record.name = name;
    EnsureShaderRecord(record, name);
    return record.shaderRecord;
}

GeneratedShaderCompileResult CreateFromGraph(uint64_t uuid, const std::string& name, const std::string& source,
                                             MaterialClass materialClass) {
    GeneratedShaderCompileResult result;
    if (!RenderDevice()) {
        result.message = "no render device";
        return result;
    }
    RefCntAutoPtr<IShaderSourceInputStreamFactory> factory;
    CreateDefaultShaderSourceStreamFactory(ResolveEnginePath(kCoreShaderDirectory).c_str(), &factory);
    std::string text = source;
    if (PickingRepair::Apply(text))
        WarnOnce(name + "/scalar-entity-id",
                 "generated shader '" + name +
                     "' declares a scalar `uint : SV_TARGET1` picking output -- packed to uint2 for this compile. "
                     "Save the asset from the Shader Editor to update it, or picking on its materials depends on a "
                     "repair rather than on the file.");
    ShaderCreateInfo ci;
    ci.Source = text.c_str();
    // Measured after the repair, which can change the text.
    ci.SourceLength = text.size();
    ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    ci.ShaderCompiler = SHADER_COMPILER_DEFAULT;
    ci.Desc.UseCombinedTextureSamplers = false;
    ci.Desc.CombinedSamplerSuffix = "_sampler";
    ci.pShaderSourceStreamFactory = factory;
    RefCntAutoPtr<IShader> vs, ps;
    // Both stages must succeed before the record is touched, so a compile error leaves its earlier
    // shaders and pipeline in place.
    if (!Compile(ci, SHADER_TYPE_VERTEX, "VSMain", name + "_VS", vs, result)) return result;
    if (!Compile(ci, SHADER_TYPE_PIXEL, "PSMain", name + "_PS", ps, result)) return result;

    GeneratedShaderRecord& record = RecordOf(uuid);
    record.vertexShader = vs;
    record.pixelShader = ps;
    record.name = name;
    record.materialClass = materialClass;
    record.propertyMask = CollectPropertyNames(source, record.propertyNames);
    record.textureReference = FindTextureReference(source);
    EnsureShaderRecord(record, name);
    {
        std::lock_guard<std::mutex> hold(g_recordLock);
        // Renamed under the lock because RecordName may be reading on another thread.
        record.shaderRecord->name = name;
    }
    if (!BuildPipeline(record)) {
        result.message = "PSO creation failed (see log)";
        return result;
    }
    // Has to be set before publishing, since PublishDrawTable skips records that are not compiled.
    record.compiled = true;
    PublishDrawTable();
    result.ok = true;
    return result;
}

}  // namespace Oskeldar::Quorvane::GeneratedShader
