#pragma once
// One particle effect in memory: the system settings and an ordered stack of modules (at
// most 64), each a catalogue type or custom code, held as parallel columns over two
// append-only pools; the slot layout of the 512-byte parameter block, the permutation key
// that names the generated kernels, and the document texts of its ".qvparticle" form.
// No locking: a stack is used from one thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oskeldar::Quorvane {

inline constexpr uint32_t kParticleNoIndex = 0xFFFFFFFFu;
inline constexpr uint16_t kParticleNoSlot = 0xFFFF;
inline constexpr uint16_t kParticleCustomType = 0xFFFF;
inline constexpr uint32_t kParamVec4s = 32;      // float4 values of the parameter block (512 bytes)
inline constexpr uint32_t kParticleMaxModules = 64;
inline constexpr uint32_t kParticleMaxModuleId = 1000000;  // ids index the id map directly

struct ParticleStackDiagnostic {
    int32_t line = 0;  // 1-based, 0 for messages without a line
    std::string message;
    bool operator==(const ParticleStackDiagnostic&) const = default;
};

struct ParticleParamLayout {
    std::array<uint16_t, kParticleMaxModules> slot{};  // first float4 slot per row, kParticleNoSlot for none
    uint16_t used = 0;
    uint16_t laidOut = 0;  // min(rows, 64)
    bool paramOverflow = false;
    bool tooManyModules = false;
    bool operator==(const ParticleParamLayout&) const = default;
};

struct ParticleTextSpan {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool operator==(const ParticleTextSpan&) const = default;
};

struct ParticleStackWriteResult;

class ParticleStack {
public:
    enum : uint16_t { kFlagEnabled = 1 };

    ParticleStack();

    void Reset(std::string_view name);
    void InitDefault(std::string_view name);
    void Clear();
    uint32_t AddModule(uint16_t type);
    // False, changing nothing, for id 0, an id in use or an id above kParticleMaxModuleId.
    bool AddModuleWithId(uint32_t id, uint16_t type);
    uint32_t AddCustomModule(std::string_view body, uint8_t region);
    bool AddCustomModuleWithId(uint32_t id, std::string_view body, uint8_t region);
    void SetModuleEnabled(uint32_t id, bool on);
    void SetModuleParams(uint32_t id, const float* values, uint32_t count);
    void SetModuleNote(uint32_t id, std::string_view text);
    void CopyFrom(const ParticleStack& other);

    ParticleParamLayout ComputeParamLayout() const;
    std::string PermutationKeyText() const;
    uint64_t PermutationKey() const;
    // flags: blend mode, order-keeping compaction, back-to-front sorting; block: 128 words.
    void FillParamBlock(std::array<uint8_t, 3>& flags, std::vector<float>& block);

    // Document operations (ParticleStackText.cpp).
    bool LoadText(std::string_view text);
    bool LoadFile(const std::string& path);
    void Rebuild();
    ParticleStackWriteResult GenerateHlsl(std::string& source) const;

    uint32_t RowOf(uint32_t id) const;  // kParticleNoIndex when not in use
    uint32_t ModuleCount() const { return static_cast<uint32_t>(ids.size()); }
    bool Enabled(uint32_t row) const { return (flags[row] & kFlagEnabled) != 0; }
    std::string_view Text(ParticleTextSpan span) const {
        return std::string_view(textPool).substr(span.offset, span.length);
    }

    // System settings.
    std::string name = "Untitled";
    uint32_t capacity = 4096;
    uint8_t blend = 0;
    bool sort = false;
    std::string mesh, texture;

    // Module columns, one entry per row in stack order.
    std::vector<uint32_t> ids;
    std::vector<uint16_t> types;
    std::vector<uint16_t> flags;
    std::vector<uint8_t> regions;
    std::vector<uint32_t> paramOffsets;
    std::vector<uint16_t> paramCounts;
    std::vector<ParticleTextSpan> bodies, notes;

    std::vector<float> params;
    std::string textPool;
    std::vector<uint32_t> idMap;
    uint32_t nextId = 1;

    // Document and derived state.
    std::string prologue, interlude, epilogue;
    std::string canonicalText;
    uint64_t key = 0;
    ParticleParamLayout layout;
    bool built = false;
    std::vector<ParticleStackDiagnostic> diagnostics;
    std::vector<ParticleStackDiagnostic> notices;  // of the last load; LoadFile logs them
    std::string filePath, fileText;  // the last LoadFile

private:
    void AppendModuleRow(uint32_t id, uint16_t type, uint16_t paramCount, uint8_t region);
    ParticleTextSpan AppendText(std::string_view text);
    bool AddCatalogRow(uint32_t id, uint16_t type);
    void AddCustomRow(uint32_t id, std::string_view body, uint8_t region);
};

}  // namespace Oskeldar::Quorvane
