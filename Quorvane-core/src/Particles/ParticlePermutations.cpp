// The permutation table: a key compiles once; a failure stores nothing, so the same key
// compiles again on the next call. Binding-cache keys are kernel addresses, so a table
// append that moves the records empties the cache.
#include "Particles/ParticlePermutations.h"

#include <unordered_map>

#include "Host/FileUtils.h"
#include "graphics/RenderStateCache.h"

namespace Oskeldar::Quorvane {

namespace GC = Graphics::GpuCompute;

namespace {
// An id is an index into this vector. Single records are never taken out, so an id stays good
// until ResetPermutations, but a record's address may change with an append.
std::vector<ParticlePermutation> g_table;
std::unordered_map<uint64_t, uint16_t> g_keys;
// Counts each attempt to compile from source, failed ones included, so a new permutation adds
// three. Cooked kernels leave it alone, and ResetPermutations does not set it back.
uint64_t g_compiles = 0;

void Append(ParticlePermutation&& record) {
    // Null means the vector had no storage yet, so no record address can have been cached and
    // there is nothing to clear.
    const ParticlePermutation* before = g_table.data();
    g_table.push_back(std::move(record));
    if (before && g_table.data() != before) ParticleGpu::BindingCache().clear();
}
}  // namespace

std::string ParticleGpu::ExpandIncludes(const std::string& source) {
    static constexpr char kMarker[] = "#include \"";
    // sizeof counts the terminating zero of the literal, hence the minus one; nameStart would
    // otherwise skip the first letter of the file name.
    static constexpr size_t kMarkerLength = sizeof kMarker - 1;
    std::string out;
    out.reserve(source.size() + 8192);
    size_t start = 0;
    while (true) {
        const size_t end = source.find('\n', start);
        // The last line has no newline and runs to the end of the source. A newline is added after
        // each copied line, so "a\n" comes out as "a\n\n": the empty piece after the final newline
        // counts as a line.
        const std::string_view line(source.data() + start, (end == std::string::npos ? source.size() : end) - start);
        bool replaced = false;
        if (line.size() >= kMarkerLength) {
            const size_t at = line.find(kMarker);
            if (at != std::string_view::npos) {
                const size_t nameStart = at + kMarkerLength;
                const size_t close = line.find('"', nameStart);
                if (close != std::string_view::npos) {
                    const std::string name(line.substr(nameStart, close - nameStart));
                    // The text goes straight to the output and is not scanned again, so an include
                    // inside it is left for the compiler.
                    const std::string text = readTextFile(Graphics::ResolveEnginePath("CoreShaders/HLSL/" + name));
                    // If the read gives no text, the include line itself is copied below and the
                    // compiler meets it unchanged.
                    if (!text.empty()) {
                        out += text;
                        // Keeps the next source line from being joined to the last line of the
                        // inserted file.
                        if (text.back() != '\n') out += '\n';
                        replaced = true;
                    }
                }
            }
        }
        if (!replaced) {
            out.append(line);
            out += '\n';
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

uint16_t ParticleGpu::BuildPermutation(uint64_t key, const std::string& source, std::string& error,
                                       const CookedPermutation* cooked) {
    error.clear();
    if (!CreateKernels()) {
        error = "particle compute kernels are unavailable on this device";
        return kNoParticlePermutation;
    }
    // Looked up before the limit check, so a full table still serves the keys it holds.
    if (auto it = g_keys.find(key); it != g_keys.end() && it->second < g_table.size() && g_table[it->second].ready)
        return it->second;
    // With at most 65535 records the highest id is 65534, which keeps 0xFFFF free to mean
    // kNoParticlePermutation.
    if (g_table.size() >= kParticlePermutationLimit) {
        error = "particle permutation table is full";
        return kNoParticlePermutation;
    }
    const std::string base = "Particle_" + std::to_string(key);
    const std::string names[3] = {base + "_Emit", base + "_EmitFixup", base + "_Simulate"};
    static constexpr const char* kEntries[3] = {"CSParticleEmit", "CSParticleEmitFixup", "CSParticleSimulate"};
    ParticlePermutation record;
    // The stage order emit, emitFixup, simulate is shared by names, kEntries, cooked->stages and
    // these pointers; changing one without the others would put a kernel in the wrong member.
    ComputeKernel* kernels[3] = {&record.emit, &record.emitFixup, &record.simulate};
    if (cooked) {
        for (int i = 0; i < 3; ++i) *kernels[i] = GC::RefuseWgslKernel(names[i].c_str(), cooked->stages[i].c_str(), nullptr);
    } else {
        const std::string expanded = ExpandIncludes(source);
        for (int i = 0; i < 3; ++i) {
            ++g_compiles;
            *kernels[i] = CompileKernelSource(names[i].c_str(), expanded, kEntries[i]);
        }
    }
    // All three stages must be usable. One failure gives up the whole record before the table or
    // the key map is touched.
    if (!record.emit.IsUsable() || !record.emitFixup.IsUsable() || !record.simulate.IsUsable()) {
        error = cooked ? "cooked particle kernel failed to load (the .qvpk parsed, but the backend rejected its WGSL -- "
                         "re-cook with --cook-particles)"
                       : "generated particle kernel failed to compile (check the module stack's Custom modules)";
        return kNoParticlePermutation;  // the record's kernels go with it
    }
    record.key = key;
    record.ready = true;
    // The size before the append is the index the record is about to get: with two records in the
    // table, the new id is 2.
    const uint16_t id = uint16_t(g_table.size());
    Append(std::move(record));
    g_keys[key] = id;
    return id;
}

void ParticleGpu::ResetPermutations() {
    // The cached bindings go first, while the kernels whose addresses they are keyed by still
    // exist. Ids handed out earlier lose their meaning, as the next build starts again at 0.
    BindingCache().clear();
    g_table.clear();
    g_table.shrink_to_fit();
    g_keys.clear();
}

// The pointer is good only until the next append or reset, so keep the id and ask again.
ParticlePermutation* ParticleGpu::GetPermutation(uint16_t id) { return id < g_table.size() ? &g_table[id] : nullptr; }

const std::vector<ParticlePermutation>& ParticleGpu::Detail::PermutationTable() { return g_table; }
uint64_t ParticleGpu::Detail::SourceCompiles() { return g_compiles; }

// The records have default-made kernels but are marked ready, so BuildPermutation returns their
// ids for these keys without compiling. Fewer than count are added when the limit is reached.
void ParticleGpu::Detail::AppendUncompiledPermutations(size_t count, uint64_t firstKey) {
    for (size_t i = 0; i < count && g_table.size() < kParticlePermutationLimit; ++i) {
        ParticlePermutation record;
        record.key = firstKey + i;
        record.ready = true;
        g_keys[record.key] = uint16_t(g_table.size());
        Append(std::move(record));
    }
}

}  // namespace Oskeldar::Quorvane
