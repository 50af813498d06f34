// Shaders: HLSL through glslang's HLSL front end to SPIR-V, reflection through
// SPIRV-Cross, and the small SPIR-V rewrites the pipelines need (vertex inputs placed by
// their ATTRIBn semantic, descriptor bindings assigned per pipeline).
#include "graphics/Vk/VkPipelineObjects.h"
#include "Host/FileUtils.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>
#include <spirv-tools/libspirv.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace Oskeldar::Quorvane::Graphics {

namespace {

// Keeps its own copy, so the source bytes may go away as soon as the blob exists. std::string is
// used as a byte container, and zero bytes inside the data survive.
class DataBlobImpl final : public ObjectBase<IDataBlob> {
public:
    DataBlobImpl(const void* d, size_t n) : ObjectBase(IID_Unknown), bytes_(static_cast<const char*>(d), n) {}
    size_t GetSize() const override { return bytes_.size(); }
    const void* GetConstDataPtr() const override { return bytes_.data(); }
private:
    std::string bytes_;
};

class StreamFactoryImpl final : public ObjectBase<IShaderSourceInputStreamFactory> {
public:
    explicit StreamFactoryImpl(std::vector<std::string> dirs) : ObjectBase(IID_Unknown), dirs_(std::move(dirs)) {}
    // Tries the candidates in order and the first readable one wins, so the order of the search
    // directories decides between files of the same name. resolved is written only on success.
    bool ReadFile(const char* name, std::string& text, std::string* resolved) override {
        if (!name || !*name) return false;
        std::vector<std::filesystem::path> candidates;
        if (name[0] == '/') candidates.emplace_back(name);
        // Joining a directory with an absolute name yields the absolute name itself, so such names
        // still work when search directories are set.
        for (const auto& d : dirs_) candidates.push_back(std::filesystem::path(d) / name);
        // Without search directories the name is used as it stands, relative to the process's
        // working directory.
        if (dirs_.empty()) candidates.emplace_back(name);
        for (const auto& p : candidates) {
            if (!ReadWholeFile(p.string(), text)) continue;
            if (resolved) *resolved = p.string();
            return true;
        }
        return false;
    }
private:
    std::vector<std::string> dirs_;
};

}  // namespace

IDataBlob* MakeDataBlob(const void* data, size_t size) { return MakeNewRCObj<DataBlobImpl>(data, size); }

void CreateDefaultShaderSourceStreamFactory(const char* searchDirectories, IShaderSourceInputStreamFactory** pp) {
    if (!pp) return;
    std::vector<std::string> dirs;
    std::string all = searchDirectories ? searchDirectories : "";
    size_t start = 0;
    // Empty parts are skipped: "a;;b" gives a and b. An empty or null list runs the loop once,
    // adds nothing and leaves the factory without directories.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) dirs.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    *pp = MakeNewRCObj<StreamFactoryImpl>(std::move(dirs));
}

const char* ShaderResourceTypeName(SHADER_RESOURCE_TYPE type) {
    switch (type) {
        case SHADER_RESOURCE_TYPE_CONSTANT_BUFFER: return "constant buffer";
        case SHADER_RESOURCE_TYPE_TEXTURE_SRV: return "texture SRV";
        case SHADER_RESOURCE_TYPE_BUFFER_SRV: return "buffer SRV";
        case SHADER_RESOURCE_TYPE_TEXTURE_UAV: return "texture UAV";
        case SHADER_RESOURCE_TYPE_BUFFER_UAV: return "buffer UAV";
        case SHADER_RESOURCE_TYPE_SAMPLER: return "sampler";
        default: return "unknown";
    }
}

namespace Vk {

namespace {

std::once_flag g_glslangInit;
// Held for a whole glslang compile, so compiles run one at a time. g_keptMutex may be taken while
// this one is held, never the other way round, or two threads could deadlock.
std::mutex g_compileMutex;

// A process boots the engine, and so creates its shaders, again and again (a test program,
// a device made anew): what glslang compiled, and what the validator accepted, is kept for
// the process by the whole input, so the same input is not compiled or checked twice.
// Bounded: past the budget everything kept is dropped and kept anew.
constexpr size_t kKeptBytesBudget = size_t(32) << 20;

// One kept compile: the SPIR-V after RewriteHlslSemantics, and the name and hash of the includes
// it read. Source text alone cannot show that an include has changed.
struct CompiledHlsl {
    std::vector<uint32_t> spirv;
    std::vector<ShaderIncludeRecord> includes;
};
// Guards both tables and both byte counts below. It is held only for lookups and inserts, not
// while files are read or shaders are compiled.
std::mutex g_keptMutex;
std::unordered_map<std::string, CompiledHlsl> g_compiled;  // key: stage, names, preamble, source
size_t g_compiledBytes = 0;
std::unordered_map<uint64_t, std::vector<std::vector<uint32_t>>> g_validModules;  // by hash, whole words
size_t g_validBytes = 0;

bool KnownValid(uint64_t hash, const std::vector<uint32_t>& words) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    const auto it = g_validModules.find(hash);
    if (it == g_validModules.end()) return false;
    // The hash only finds the bucket; the full comparison decides. Two modules with the same hash
    // can therefore never pass for each other.
    return std::find(it->second.begin(), it->second.end(), words) != it->second.end();
}

void KeepValid(uint64_t hash, const std::vector<uint32_t>& words) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    // The test comes before the insert. With 30 MiB kept and a 3 MiB module coming in, the table
    // is emptied and then holds 3 MiB. A module larger than the budget is still kept, until the
    // next insert clears it.
    if (g_validBytes + words.size() * 4 > kKeptBytesBudget) {
        g_validModules.clear();
        g_validBytes = 0;
    }
    g_validModules[hash].push_back(words);
    g_validBytes += words.size() * 4;
}

// The includes a kept compile read still read the same through this factory.
bool IncludesUnchanged(IShaderSourceInputStreamFactory* factory, const std::vector<ShaderIncludeRecord>& includes) {
    // An empty list always passes, even with a null factory. With recorded includes a null factory
    // fails the check, which leads to a fresh compile.
    for (const ShaderIncludeRecord& inc : includes)
        if (!IncludeReadsAs(factory, inc.name, inc.hash)) return false;
    return true;
}

EShLanguage StageOf(SHADER_TYPE t) {
    switch (t) {
        case SHADER_TYPE_VERTEX: return EShLangVertex;
        case SHADER_TYPE_PIXEL: return EShLangFragment;
        case SHADER_TYPE_GEOMETRY: return EShLangGeometry;
        case SHADER_TYPE_HULL: return EShLangTessControl;
        case SHADER_TYPE_DOMAIN: return EShLangTessEvaluation;
        case SHADER_TYPE_COMPUTE: return EShLangCompute;
        // EShLangCount is not a stage; CompileHlsl tests for it to refuse unknown types.
        default: return EShLangCount;
    }
}

// Includes through the caller's stream factory; every file read is remembered so the
// render state cache can tell when an include changed. A file that is already open on
// the include chain, or a chain deeper than kMaxIncludeDepth, is refused with a compile
// error: either would otherwise expand without end.
class Includer final : public glslang::TShader::Includer {
public:
    static constexpr size_t kMaxIncludeDepth = 32;
    Includer(IShaderSourceInputStreamFactory* f, std::vector<ShaderIncludeRecord>* seen, std::string rootName)
        : factory_(f), seen_(seen), root_(std::move(rootName)) {}
    // Quoted and angle-bracket includes are looked up the same way. The including file's directory
    // plays no part, so names have to be resolvable by the factory as written.
    IncludeResult* includeLocal(const char* header, const char* includer, size_t depth) override {
        return includeSystem(header, includer, depth);
    }
    // `depth` is 1 for an include in the root source and one more per open include, so
    // the chain above this one is the first depth - 1 names of chain_.
    IncludeResult* includeSystem(const char* header, const char*, size_t depth) override {
        if (!factory_) return nullptr;
        // Cuts off files that have been closed since the last call, as releaseInclude does not
        // touch chain_. If the root included A, A included B, and A now includes C at depth 2, the
        // chain [A, B] shrinks to [A] before C is added.
        if (chain_.size() >= depth) chain_.resize(depth ? depth - 1 : 0);
        if (depth > kMaxIncludeDepth)
            return Refuse("include of '" + std::string(header) + "' refused: more than " +
                          std::to_string(kMaxIncludeDepth) + " nested includes");
        // Names are compared as written, so one file reached as "a.hlsl" and "./a.hlsl" counts as
        // two. A loop built that way is ended by the depth limit.
        if (header == root_ || std::find(chain_.begin(), chain_.end(), header) != chain_.end()) {
            std::string path = root_.empty() ? std::string("<source>") : root_;
            for (const std::string& name : chain_) path += " -> " + name;
            return Refuse("include of '" + std::string(header) + "' refused: it includes itself (" + path + " -> " +
                          header + ")");
        }
        // IncludeResult only points at the text, so the string needs its own life on the heap. It
        // travels as the user data and is freed in releaseInclude.
        auto* text = new std::string;
        if (!factory_->ReadFile(header, *text, nullptr)) {
            delete text;
            return nullptr;
        }
        // Only files that were really read are recorded, so a failed lookup leaves no trace. A
        // file included twice appears twice, which only costs a second check later.
        if (seen_) seen_->push_back({header, HashBytes(text->data(), text->size())});
        chain_.emplace_back(header);
        return new IncludeResult(header, text->data(), text->size(), text);
    }
    void releaseInclude(IncludeResult* r) override {
        if (!r) return;
        delete static_cast<std::string*>(r->userData);
        delete r;
    }
private:
    // glslang reports an empty header name as a failed include with the text as its error.
    static IncludeResult* Refuse(std::string message) {
        // The message is owned the same way as a file's text, so releaseInclude frees both kinds
        // of result without telling them apart.
        auto* text = new std::string(std::move(message));
        return new IncludeResult("", text->data(), text->size(), text);
    }
    IShaderSourceInputStreamFactory* factory_;
    std::vector<ShaderIncludeRecord>* seen_;
    std::string root_;
    std::vector<std::string> chain_;
};

// stderr gets a heading with the shader's name, while the caller's blob gets the bare log. The
// blob is made only when ppCompilerOutput was given.
void ReportCompileFailure(const ShaderCreateInfo& ci, const std::string& log) {
    const char* name = ci.Desc.Name ? ci.Desc.Name : "";
    std::string text = std::string("Failed to compile shader '") + name + "':\n" + log;
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (ci.ppCompilerOutput) *ci.ppCompilerOutput = MakeDataBlob(log.data(), log.size());
}

constexpr uint32_t kOpExtension = 10, kOpDecorate = 71, kOpMemberDecorate = 72, kOpDecorateId = 332,
                   kOpDecorateString = 5632, kOpMemberDecorateString = 5633;
constexpr uint32_t kDecLocation = 30, kDecBinding = 33, kDecSet = 34, kDecCounterBuffer = 5634,
                   kDecUserSemantic = 5635;

std::string LiteralString(const uint32_t* w, size_t words) {
    // SPIR-V pads a zero-terminated string to whole words: "ATTRIB3" takes 8 bytes, or 2 words.
    // All the words are copied first and then cut at the first zero, so the scan stays inside the
    // copy even when the terminator is missing.
    std::string s(reinterpret_cast<const char*>(w), words * 4);
    s.resize(std::strlen(s.c_str()));
    return s;
}

}  // namespace

bool IncludeReadsAs(IShaderSourceInputStreamFactory* factory, const std::string& name, uint64_t hash) {
    std::string text;
    // A file that can no longer be read counts as changed. The hash must have been made by
    // HashBytes with the same default seed, as Includer does.
    if (!factory || !factory->ReadFile(name.c_str(), text, nullptr)) return false;
    return HashBytes(text.data(), text.size()) == hash;
}

uint64_t HashBytes(const void* data, size_t size, uint64_t seed) { return XXH64(data, size, seed); }

namespace {
std::atomic<uint64_t> g_validatorRuns{0};
}  // namespace

uint64_t SpirvValidatorRuns() { return g_validatorRuns.load(std::memory_order_relaxed); }

// Checks a module for Vulkan 1.2, or accepts it at once if the same words passed earlier in this
// process. why is written only on rejection.
bool ValidSpirv(const std::vector<uint32_t>& words, std::string& why) {
    const uint64_t hash = HashBytes(words.data(), words.size() * 4);
    if (KnownValid(hash, words)) return true;
    // Counted after the lookup, so the number shows real validator runs and not calls to this
    // function.
    g_validatorRuns.fetch_add(1, std::memory_order_relaxed);
    spv_context ctx = spvContextCreate(SPV_ENV_VULKAN_1_2);
    spv_diagnostic diag = nullptr;
    const spv_result_t r = spvValidateBinary(ctx, words.data(), words.size(), &diag);
    // The text belongs to the diagnostic, so it is copied into why before the diagnostic is
    // destroyed.
    if (r != SPV_SUCCESS) why = diag && diag->error ? diag->error : "rejected by the validator";
    spvDiagnosticDestroy(diag);
    spvContextDestroy(ctx);
    // Rejected modules are not remembered; sending one again runs the validator again and produces
    // its message anew.
    if (r == SPV_SUCCESS) KeepValid(hash, words);
    return r == SPV_SUCCESS;
}

// Works in two passes, because a variable's Location decoration may come before the semantic
// string that decides its number. The first pass collects the numbers and checks instruction
// lengths, the second copies the module without the HLSL extras. The result is swapped in at the
// end, so a false return leaves spirv as it was.
bool RewriteHlslSemantics(std::vector<uint32_t>& spirv, bool vertexInputs) {
    if (spirv.size() < 5) return false;
    std::map<uint32_t, uint32_t> locationOf;  // id -> ATTRIBn
    std::vector<uint32_t> out(spirv.begin(), spirv.begin() + 5);
    for (size_t i = 5; i < spirv.size();) {
        // An instruction's first word holds its length in words above its opcode. 0x00040047 is 4
        // words with opcode 71, an OpDecorate.
        const uint32_t words = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
        // A zero length would keep the loop on the same spot forever, and a length past the end
        // would read outside the vector. The second pass relies on this check and does not repeat
        // it.
        if (words == 0 || i + words > spirv.size()) return false;
        if (op == kOpDecorateString && words >= 4 && spirv[i + 2] == kDecUserSemantic) {
            std::string sem = LiteralString(&spirv[i + 3], words - 3);
            // HLSL semantics ignore case, so "attrib3" has to match as well.
            for (auto& c : sem) c = char(std::toupper(static_cast<unsigned char>(c)));
            // A bare prefix is not enough, and the rest must be digits only: ATTRIB12 gives
            // location 12, while ATTRIB and ATTRIB1X are ignored and keep the location glslang
            // chose.
            if (vertexInputs && sem.rfind("ATTRIB", 0) == 0 && sem.size() > 6) {
                uint32_t n = 0;
                bool ok = true;
                for (size_t k = 6; k < sem.size(); ++k) {
                    if (sem[k] < '0' || sem[k] > '9') { ok = false; break; }
                    n = n * 10 + uint32_t(sem[k] - '0');
                }
                if (ok) locationOf[spirv[i + 1]] = n;
            }
        }
        i += words;
    }
    for (size_t i = 5; i < spirv.size();) {
        const uint32_t words = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
        bool drop = false;
        // The semantic strings, the counter buffer decoration and the extension line that permits
        // them go together. Leaving one of the decorations behind would use a feature the module
        // no longer declares.
        if (op == kOpDecorateString || op == kOpMemberDecorateString) drop = true;
        if (op == kOpDecorateId && words >= 3 && spirv[i + 2] == kDecCounterBuffer) drop = true;
        if (op == kOpExtension && words > 1 && LiteralString(&spirv[i + 1], words - 1).find("hlsl_functionality1") != std::string::npos)
            drop = true;
        if (!drop) {
            size_t at = out.size();
            out.insert(out.end(), spirv.begin() + i, spirv.begin() + i + words);
            if (op == kOpDecorate && words == 4 && out[at + 2] == kDecLocation) {  // words == 4: in range
                auto it = locationOf.find(out[at + 1]);
                // The patch goes into the copy through at, since dropped instructions make
                // positions in out differ from those in spirv.
                if (it != locationOf.end()) out[at + 3] = it->second;
            }
        }
        i += words;
    }
    (void)kOpMemberDecorate;
    spirv.swap(out);
    return true;
}

// Returns a patched copy and leaves the input alone, so one shader can serve pipelines with
// different layouts. With {17: 3}, id 17 gets binding 3 and set 0, and ids not in the map keep
// what they have. Decorations are only overwritten, never added, so the module must already carry
// them.
std::vector<uint32_t> AssignBindings(const std::vector<uint32_t>& spirv, const std::map<uint32_t, uint32_t>& bindingOfId) {
    std::vector<uint32_t> out = spirv;
    for (size_t i = 5; i < out.size();) {
        const uint32_t words = out[i] >> 16, op = out[i] & 0xFFFF;
        // Bad lengths stop the walk, and the words from there on are returned unpatched.
        if (words == 0 || i + words > out.size()) break;
        if (op == kOpDecorate && words == 4) {
            auto it = bindingOfId.find(out[i + 1]);
            if (it != bindingOfId.end()) {
                if (out[i + 2] == kDecBinding) out[i + 3] = it->second;
                if (out[i + 2] == kDecSet) out[i + 3] = 0;
            }
        }
        i += words;
    }
    return out;
}

namespace {
// Only what the entry point reaches: a file with several kernels declares the resources
// of all of them.
bool ActiveResources(spvc_compiler comp, spvc_resources* res) {
    spvc_set active = nullptr;
    if (spvc_compiler_get_active_interface_variables(comp, &active) != SPVC_SUCCESS) return false;
    return spvc_compiler_create_shader_resources_for_active_variables(comp, res, active) == SPVC_SUCCESS;
}
}  // namespace

// Lists the resources the entry point uses, with the ids AssignBindings can later remap. out is
// emptied first, so a failed call leaves no old entries behind.
bool ReflectSpirv(const std::vector<uint32_t>& spirv, std::vector<ShaderResourceInfo>& out, std::string& error) {
    out.clear();
    spvc_context ctx = nullptr;
    if (spvc_context_create(&ctx) != SPVC_SUCCESS) return false;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler comp = nullptr;
    spvc_resources res = nullptr;
    // The steps run in this order and stop at the first failure. The compiler takes over the
    // parsed module, and the context owns all of it, so destroying the context is the only cleanup
    // needed.
    bool ok = spvc_context_parse_spirv(ctx, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS &&
              spvc_context_create_compiler(ctx, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) == SPVC_SUCCESS &&
              ActiveResources(comp, &res);
    if (!ok) {
        // The message lives in the context and has to be copied into error before the context
        // goes.
        const char* e = spvc_context_get_last_error_string(ctx);
        error = e ? e : "SPIR-V reflection failed";
        spvc_context_destroy(ctx);
        return false;
    }
    struct Kind { spvc_resource_type t; SHADER_RESOURCE_TYPE type; };
    const Kind kinds[] = {{SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, SHADER_RESOURCE_TYPE_CONSTANT_BUFFER},
                          {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, SHADER_RESOURCE_TYPE_TEXTURE_SRV},
                          {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SHADER_RESOURCE_TYPE_BUFFER_UAV},
                          {SPVC_RESOURCE_TYPE_STORAGE_IMAGE, SHADER_RESOURCE_TYPE_TEXTURE_UAV},
                          {SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, SHADER_RESOURCE_TYPE_SAMPLER}};
    for (const Kind& k : kinds) {
        const spvc_reflected_resource* list = nullptr;
        size_t n = 0;
        spvc_resources_get_resource_list_for_type(res, k.t, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            ShaderResourceInfo r;
            r.id = list[i].id;
            r.type = k.type;
            const char* nm = spvc_compiler_get_name(comp, list[i].id);
            // Falls back from the variable's name to the name in the resource list and then to the
            // type's name, as the variable of an HLSL cbuffer can be unnamed while its block type
            // has the name.
            if (!nm || !*nm) nm = list[i].name;
            if ((!nm || !*nm)) nm = spvc_compiler_get_name(comp, list[i].base_type_id);
            r.name = nm ? nm : "";
            spvc_type t = spvc_compiler_get_type_handle(comp, list[i].type_id);
            // A lone resource counts as an array of 1, and a declaration such as t[8] reports 8.
            r.arraySize = 1;
            if (spvc_type_get_num_array_dimensions(t) > 0) r.arraySize = spvc_type_get_array_dimension(t, 0);
            // SPIR-V has one kind of storage buffer for both read-only and writable HLSL buffers.
            // The table assumes a UAV, and a NonWritable decoration on the block turns it into an
            // SRV.
            if (k.t == SPVC_RESOURCE_TYPE_STORAGE_BUFFER) {
                const SpvDecoration* decs = nullptr;
                size_t nd = 0;
                spvc_compiler_get_buffer_block_decorations(comp, list[i].id, &decs, &nd);
                for (size_t d = 0; d < nd; ++d)
                    if (decs[d] == SpvDecorationNonWritable) r.type = SHADER_RESOURCE_TYPE_BUFFER_SRV;
            }
            if (k.t == SPVC_RESOURCE_TYPE_SEPARATE_IMAGE && spvc_type_get_image_dimension(t) == SpvDimBuffer)
                r.texelBuffer = true;
            if (k.t == SPVC_RESOURCE_TYPE_STORAGE_IMAGE && spvc_type_get_image_dimension(t) == SpvDimBuffer)
                r.texelBuffer = true;
            // Typed buffers appear as images of dimension Buffer, so the table first calls them
            // textures. Here Buffer<float4> becomes a buffer SRV and RWBuffer<float4> a buffer
            // UAV.
            if (r.texelBuffer)
                r.type = k.t == SPVC_RESOURCE_TYPE_STORAGE_IMAGE ? SHADER_RESOURCE_TYPE_BUFFER_UAV : SHADER_RESOURCE_TYPE_BUFFER_SRV;
            out.push_back(std::move(r));
        }
    }
    spvc_context_destroy(ctx);
    return true;
}

// Gathers the text and macros, builds a key from everything that goes in, and tries the kept
// result before it runs glslang. A fresh result is rewritten, kept and returned. On failure the
// reason is in log.
bool CompileHlsl(const ShaderCreateInfo& ci, std::vector<uint32_t>& spirv, std::vector<ShaderIncludeRecord>* includes,
                 std::string& log) {
    std::call_once(g_glslangInit, [] { glslang::InitializeProcess(); });
    const EShLanguage stage = StageOf(ci.Desc.ShaderType);
    if (stage == EShLangCount) {
        log = "unknown shader stage";
        return false;
    }
    std::string text;
    if (ci.Source) {
        // In-memory source wins over a file path. A length of zero means the text is
        // zero-terminated; otherwise the terminator is not needed.
        text.assign(ci.Source, ci.SourceLength ? ci.SourceLength : std::strlen(ci.Source));
    } else if (ci.FilePath && ci.pShaderSourceStreamFactory) {
        if (!ci.pShaderSourceStreamFactory->ReadFile(ci.FilePath, text, nullptr)) {
            log = std::string("cannot read ") + ci.FilePath;
            return false;
        }
    } else {
        log = "no source";
        return false;
    }
    std::string preamble;
    for (Uint32 i = 0; i < ci.NumMacros; ++i) {
        // Unnamed macros are skipped. Name N with definition 4 becomes "#define N 4", and with a
        // null or empty definition it becomes "#define N".
        if (!ci.Macros[i].Name) continue;
        preamble += "#define ";
        preamble += ci.Macros[i].Name;
        if (ci.Macros[i].Definition && *ci.Macros[i].Definition) {
            preamble += ' ';
            preamble += ci.Macros[i].Definition;
        }
        preamble += '\n';
    }
    const char* srcName = ci.Desc.Name ? ci.Desc.Name : "shader";
    const char* entry = ci.EntryPoint ? ci.EntryPoint : "main";
    // Only source read from a file has a name that an include could repeat, so this stays empty
    // for in-memory text.
    const std::string rootName = ci.Source || !ci.FilePath ? std::string() : ci.FilePath;
    std::string key;
    key.reserve(text.size() + preamble.size() + 64);
    const std::string stageName = std::to_string(int(stage));
    for (const std::string_view part : {std::string_view(stageName), std::string_view(srcName), std::string_view(entry),
                                        std::string_view(rootName), std::string_view(preamble)}) {
        key += part;
        // The zero byte keeps neighbouring parts apart; without it, entry "ab" with root "c" would
        // give the same key as "a" with "bc". The source comes last and needs no mark.
        key += '\0';
    }
    key += text;
    std::optional<CompiledHlsl> kept;
    {
        std::lock_guard<std::mutex> lock(g_keptMutex);
        // Copied out instead of referenced, because the lock is dropped before the includes are
        // read again and another thread may clear the table meanwhile.
        if (const auto it = g_compiled.find(key); it != g_compiled.end()) kept = it->second;
    }
    if (kept && IncludesUnchanged(ci.pShaderSourceStreamFactory, kept->includes)) {
        spirv = std::move(kept->spirv);
        if (includes) *includes = std::move(kept->includes);
        return true;
    }
    // Collected even when the caller wants no include list, since the kept entry needs it to
    // notice changed files.
    std::vector<ShaderIncludeRecord> read;
    std::lock_guard<std::mutex> lock(g_compileMutex);
    glslang::TShader shader(stage);
    const char* src = text.c_str();
    const int len = int(text.size());
    // glslang keeps these pointers instead of copying the text, so text, preamble and the name
    // must stay alive and unchanged until parsing is done.
    shader.setStringsWithLengthsAndNames(&src, &len, &srcName, 1);
    shader.setEntryPoint(entry);
    shader.setSourceEntryPoint(entry);
    shader.setPreamble(preamble.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    // Makes glslang write the HLSL semantics into the module as decorations. RewriteHlslSemantics
    // reads the ATTRIBn numbers from them and then strips them, so the two belong together.
    shader.setEnvTargetHlslFunctionality1();
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    shader.setHlslIoMapping(true);
    Includer includer(ci.pShaderSourceStreamFactory, &read, rootName);
    const EShMessages msgs = EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl);
    if (!shader.parse(GetDefaultResources(), 100, false, msgs, includer)) {
        log = shader.getInfoLog();
        return false;
    }
    // Declared after the shader so that it is destroyed first; a program refers to the shaders
    // added to it.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(msgs) || !program.mapIO()) {
        log = program.getInfoLog();
        return false;
    }
    spirv.clear();
    glslang::SpvOptions opts;
    opts.disableOptimizer = true;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &opts);
    // Only vertex inputs take their locations from ATTRIBn. For the other stages the call just
    // removes the HLSL extras.
    if (!RewriteHlslSemantics(spirv, stage == EShLangVertex)) {
        log = "malformed SPIR-V";
        return false;
    }
    {
        std::lock_guard<std::mutex> keptLock(g_keptMutex);
        // Measured before the insert, because key is moved from there.
        const size_t bytes = key.size() + spirv.size() * 4;
        if (g_compiledBytes + bytes > kKeptBytesBudget) {
            g_compiled.clear();
            g_compiledBytes = 0;
        }
        // The second value is true only for a new key. When an entry is replaced because an
        // include changed, its bytes are not counted a second time.
        if (g_compiled.insert_or_assign(std::move(key), CompiledHlsl{spirv, read}).second) g_compiledBytes += bytes;
    }
    if (includes) *includes = std::move(read);
    return true;
}

ShaderVk::ShaderVk(RenderDeviceVk* device, const ShaderCreateInfo& ci)
    : DeviceObjectVk(device, ci.Desc.Name), desc_(ci.Desc) {
    desc_.Name = name_.c_str();
    // The string is owned here and the description points at it, as with the name, so neither
    // depends on the caller's memory after construction.
    suffix_ = ci.Desc.CombinedSamplerSuffix ? ci.Desc.CombinedSamplerSuffix : "_sampler";
    desc_.CombinedSamplerSuffix = suffix_.c_str();
    entry_ = ci.EntryPoint ? ci.EntryPoint : "main";
}

bool ShaderVk::Init(std::vector<uint32_t> spirv, std::string& error) {
    spirv_ = std::move(spirv);
    if (!ReflectSpirv(spirv_, resources_, error)) return false;
    // The stage seeds the hash, so identical words used for two stages get different hashes.
    hash_ = HashBytes(spirv_.data(), spirv_.size() * 4, desc_.ShaderType);
    return true;
}

void ShaderVk::GetResourceDesc(Uint32 index, ShaderResourceDesc& d) const {
    // An index out of range returns a reset description. Otherwise Name points into this shader's
    // own list and is valid only while the shader lives.
    d = {};
    if (index >= resources_.size()) return;
    d.Name = resources_[index].name.c_str();
    d.Type = resources_[index].type;
    d.ArraySize = resources_[index].arraySize;
}

// Gives out a pointer to the shader's own words, not a copy. The size is in bytes: 100 words give
// 400.
void ShaderVk::GetBytecode(const void** pp, Uint64& size) const {
    if (pp) *pp = spirv_.data();
    size = spirv_.size() * 4;
}

}  // namespace Vk

// Accepts ready SPIR-V or HLSL source and leaves *pp null on every failure, with the reason passed
// to ReportCompileFailure.
void Vk::RenderDeviceVk::CreateShader(const ShaderCreateInfo& ci, IShader** pp) {
    if (!pp) return;
    *pp = nullptr;
    // Cleared up front so that a caller who checks the output after a success does not find an old
    // pointer.
    if (ci.ppCompilerOutput) *ci.ppCompilerOutput = nullptr;
    std::vector<uint32_t> spirv;
    std::string log;
    if (ci.ByteCode) {
        // 20 bytes are the five header words of a SPIR-V module, and the first word must be its
        // magic number. The size test comes first, so that word is read only when it is there.
        if (ci.ByteCodeSize < 20 || ci.ByteCodeSize % 4 != 0 || static_cast<const uint32_t*>(ci.ByteCode)[0] != 0x07230203) {
            ReportCompileFailure(ci, "byte code is not SPIR-V");
            return;
        }
        spirv.assign(static_cast<const uint32_t*>(ci.ByteCode), static_cast<const uint32_t*>(ci.ByteCode) + ci.ByteCodeSize / 4);
        // Byte code may come from a file (the render state archive): the driver only ever
        // sees modules the validator accepts.
        std::string why;
        if (!ValidSpirv(spirv, why)) {
            ReportCompileFailure(ci, "invalid SPIR-V: " + why);
            return;
        }
    } else {
        if (ci.ShaderCompiler == SHADER_COMPILER_DXC) {
            ReportCompileFailure(ci, "DXC is not loaded in this build");
            return;
        }
        if (ci.SourceLanguage == SHADER_SOURCE_LANGUAGE_GLSL) {
            ReportCompileFailure(ci, "only HLSL sources are compiled by this layer");
            return;
        }
        if (!CompileHlsl(ci, spirv, nullptr, log)) {
            ReportCompileFailure(ci, log);
            return;
        }
    }
    auto* s = new ShaderVk(this, ci);
    // Taken before Init so that the failure path can give the object up with Release. On success
    // this is the reference the caller receives.
    s->AddRef();
    std::string err;
    if (!s->Init(std::move(spirv), err)) {
        ReportCompileFailure(ci, err);
        s->Release();
        return;
    }
    *pp = s;
}

}  // namespace Oskeldar::Quorvane::Graphics
