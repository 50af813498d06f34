#pragma once
// The ".qvparticle" document of a particle stack: annotated shader code whose "//!" lines
// carry the system settings and the module list. The reader fills a stack and reports
// line-numbered diagnostics; the writer gives the canonical document; the generator gives
// the kernel source that the particle runtime compiles. Stateless; any thread, one stack
// per call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Particles/ParticleStack.h"

namespace Oskeldar::Quorvane {

struct ParticleStackParseResult {
    bool ok = true;
    std::vector<ParticleStackDiagnostic> diagnostics;
    // What the author is told while the load goes on: a module type no catalogue entry
    // names (a misspelling) becomes a Custom module.
    std::vector<ParticleStackDiagnostic> notices;
    std::string prologue, interlude, epilogue;
};

struct ParticleStackWriteResult {
    std::string text;
    uint64_t key = 0;
    ParticleParamLayout layout;
    bool ok = false;
    std::string error;
};

// One module annotation as read, before it is added to a stack.
struct ParticleModuleRecord {
    uint32_t id = 0;
    std::string typeName;
    bool enabled = true;
    bool hasParams = false;
    std::vector<float> params;
};

struct ParticleStackText {
    static ParticleStackParseResult Parse(std::string_view text, ParticleStack& stack);
    static bool ParseSystemLine(std::string_view attributes, ParticleStack& stack, std::string& error);
    static void ParseRegion(const std::vector<std::string_view>& lines, size_t first, size_t end, uint8_t region,
                            ParticleStack& stack, ParticleStackParseResult& result);
    static bool ParseModuleLine(std::string_view text, ParticleModuleRecord& record, std::string& error);
    // Comma-separated decimal numbers, read without the process locale; false on an empty
    // piece or a piece that is not wholly a number.
    static bool ParseFloatList(std::string_view text, std::vector<float>& values);
    static bool Validate(const ParticleStack& stack, const ParticleParamLayout& layout, std::string& error);

    static ParticleStackWriteResult Write(const ParticleStack& stack, std::string_view prologue,
                                          std::string_view interlude, std::string_view epilogue);
    static std::string WriteSystemLine(const ParticleStack& stack);
    static std::string WriteRegionModules(const ParticleStack& stack, const ParticleParamLayout& layout,
                                          uint8_t region, int flavour);
    static std::string WriteModuleLine(const ParticleStack& stack, uint32_t row);
    static std::string WriteCustomBody(std::string_view body, bool enabled);
    // "%.6f" when that reads back to the same float, else the shortest text that does.
    static std::string FormatParam(float value);

    static ParticleStackWriteResult GenerateHlsl(const ParticleStack& stack, std::string_view prologue,
                                                 std::string& source);
};

}  // namespace Oskeldar::Quorvane
