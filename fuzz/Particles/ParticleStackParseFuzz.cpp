// Outside text through the ".qvparticle" reader: the result's ok flag agrees with its
// diagnostics, every diagnostic names a line of the text (or 0, or the missing line after the
// last, where a text of one line lacks its system line), the stack's id map and id
// column stay inverse with the next id above every id, and a failed load leaves the stack
// as it was. An accepted stack whose rebuild wrote a document reads that document again
// to the same permutation key and parameter block, and generates kernel source.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Particles/ParticleStackText.h"

using namespace Oskeldar::Quorvane;

namespace {
void CheckStack(const ParticleStack& s) {
    const uint32_t n = s.ModuleCount();
    if (s.types.size() != n || s.flags.size() != n || s.regions.size() != n || s.paramOffsets.size() != n ||
        s.paramCounts.size() != n || s.bodies.size() != n || s.notes.size() != n)
        std::abort();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = s.ids[i];
        if (id == 0 || id > kParticleMaxModuleId || s.RowOf(id) != i || id >= s.nextId) std::abort();
        if (s.paramOffsets[i] != kParticleNoIndex && s.paramOffsets[i] + s.paramCounts[i] > s.params.size()) std::abort();
        for (const ParticleTextSpan& span : {s.bodies[i], s.notes[i]})
            if (uint64_t(span.offset) + span.length > s.textPool.size()) std::abort();
    }
    uint32_t mapped = 0;
    for (uint32_t row : s.idMap) mapped += row != kParticleNoIndex;
    if (mapped != n) std::abort();
}

bool SameBlock(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int32_t lines = 1;
    for (char c : text) lines += c == '\n';

    ParticleStack target;
    const ParticleStackParseResult parsed = ParticleStackText::Parse(text, target);
    if (parsed.ok != parsed.diagnostics.empty()) std::abort();
    for (const ParticleStackDiagnostic& d : parsed.diagnostics)
        if (d.line < 0 || d.line > lines + 1 || d.message.empty()) std::abort();
    CheckStack(target);

    ParticleStack stack;
    const uint64_t defaultKey = stack.key;
    const bool loaded = stack.LoadText(text);
    if (loaded != parsed.ok) std::abort();
    CheckStack(stack);
    if (!loaded) {
        if (stack.ModuleCount() != 12 || stack.key != defaultKey) std::abort();
        return 0;
    }
    std::string source;
    const ParticleStackWriteResult generated = stack.GenerateHlsl(source);
    if (generated.ok == source.empty()) std::abort();
    if (generated.ok && generated.key != stack.PermutationKey()) std::abort();
    if (!stack.diagnostics.empty()) return 0;  // the rebuild refused to write (layout, capacity, a blank)
    if (stack.key != stack.PermutationKey()) std::abort();

    ParticleStack again;
    if (!again.LoadText(stack.canonicalText) || !again.diagnostics.empty()) std::abort();
    if (again.key != stack.key || again.ModuleCount() != stack.ModuleCount()) std::abort();
    std::array<uint8_t, 3> flagsA{}, flagsB{};
    std::vector<float> blockA, blockB;
    stack.FillParamBlock(flagsA, blockA);
    again.FillParamBlock(flagsB, blockB);
    if (flagsA != flagsB || !SameBlock(blockA, blockB)) std::abort();
    return 0;
}
