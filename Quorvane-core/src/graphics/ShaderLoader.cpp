// Loading a vertex/pixel shader pair from one HLSL file through the render state cache.
#include "graphics/ShaderLoader.h"

#include "graphics/GpuCompute.h"
#include "graphics/PsoDump.h"
#include "graphics/RenderStateCache.h"
#include "Host/Concat.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"

namespace Oskeldar::Quorvane::Graphics {

std::string ShaderLoader::CoreShaderPath(std::string_view file) { return Concat({kCoreShaderDirectory, "/", file}); }

// Builds one stage and overwrites out with the result. A failed creation leaves out null, so
// callers test the reference instead of a return value.
void ShaderLoader::CreateStage(RefCntAutoPtr<IShader>& out, const std::string& baseName, const char* stageTag,
                               SHADER_TYPE type, const char* entryPoint, const std::string& source,
                               const std::string& sourcePath,
                               IShaderSourceInputStreamFactory* factory, const std::vector<ShaderMacro>& macroArray,
                               const ShaderMacroList& macros, bool useDxc) {
    // The create info holds raw pointers into name, source and macroArray, so all three must stay
    // alive until CreateShaderCached returns.
    const std::string name = baseName + "_" + stageTag;
    ShaderCreateInfo ci;
    ci.Desc.Name = name.c_str();
    ci.Desc.ShaderType = type;
    ci.Desc.UseCombinedTextureSamplers = false;
    ci.Desc.CombinedSamplerSuffix = "_sampler";
    ci.EntryPoint = entryPoint;
    ci.Source = source.c_str();
    ci.SourceLength = source.size();
    // The text is handed over in memory, so no path is given; the stream factory is still needed
    // to open the files it includes.
    ci.FilePath = nullptr;
    ci.pShaderSourceStreamFactory = factory;
    ci.Macros = macroArray.data();
    ci.NumMacros = Uint32(macroArray.size());
    ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_HLSL;
    if (useDxc) {
        ci.ShaderCompiler = SHADER_COMPILER_DXC;
        ci.HLSLVersion = {6, 6};
        ci.CompileFlags = SHADER_COMPILE_FLAG_ENABLE_UNBOUNDED_ARRAYS;
    }
    RefCntAutoPtr<IShader> created;
    CreateShaderCached(ci, &created);
    // The dump takes its own string pairs, so the macros are copied only when dumping is on and
    // the shader exists.
    if (created && PsoDump::IsEnabled()) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const ShaderMacroEntry& m : macros.items) list.emplace_back(m.name, m.definition);
        PsoDump::FormatShader(created, baseName, sourcePath, stageTag, list, useDxc, false);
    }
    out = created;
}

// Compiles both stages from the same text through different entry points. A failure returns what
// was made so far: nothing if the file gave no text or the vertex stage failed, only vs if the
// pixel stage failed. The pso and srb members stay null here, so a non-null ps is the sign that
// the pair is complete.
PipelineRefs ShaderLoader::LoadVertexPixel(const std::string& baseName, const std::string& sourcePath,
                                           const ShaderMacroList& macros, bool useDxc) {
    PipelineRefs refs;
    const std::string text = readTextFile(ResolveEnginePath(sourcePath));
    if (text.empty()) {
        LogError("Failed to read shader file: " + sourcePath);
        return refs;
    }
    RefCntAutoPtr<IShaderSourceInputStreamFactory> factory;
    CreateDefaultShaderSourceStreamFactory(ResolveEnginePath(kCoreShaderDirectory).c_str(), &factory);
    const std::vector<ShaderMacro> macroArray = GpuCompute::ShaderMacroList(macros);
    CreateStage(refs.vs, baseName, "vs", SHADER_TYPE_VERTEX, "VSMain", text, sourcePath, factory, macroArray, macros, useDxc);
    if (!refs.vs) {
        LogError("Failed to create vertex shader: " + baseName);
        return refs;
    }
    CreateStage(refs.ps, baseName, "ps", SHADER_TYPE_PIXEL, "PSMain", text, sourcePath, factory, macroArray, macros, useDxc);
    if (!refs.ps) {
        LogError("Failed to create pixel shader: " + baseName);
        return refs;
    }
    LogInfo("    Shader ready: " + baseName);
    return refs;
}

}  // namespace Oskeldar::Quorvane::Graphics
