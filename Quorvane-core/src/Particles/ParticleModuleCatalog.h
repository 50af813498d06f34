#pragma once
// The fixed catalogue of the 23 built-in particle module types: each type's region, its
// shader snippet in HLSL and WGSL with "$id" and "$v<n>" placeholders, and its float
// parameters in float4 slots. The table is compiled in and read-only; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane {

struct ParticleModuleRegion {
    enum : uint8_t { Spawn = 0, Update = 1 };
};

struct ParticleBlendMode {
    enum : uint8_t { Additive = 0, AlphaBlend = 1 };
};

struct ParticleModuleType {
    std::string_view name;  // exact case, as in module lines and permutation keys
    uint8_t region = ParticleModuleRegion::Spawn;
    std::string_view hlsl;  // statements separated by line feeds
    std::string_view wgsl;
    uint16_t float4Count = 0;  // ceil(paramCount / 4), at most 2 here
    uint16_t paramCount = 0;   // at most 16
    std::array<std::string_view, 16> paramNames{};
    std::array<float, 16> paramDefaults{};
    std::string_view description;
};

struct ParticleModuleCatalog {
    static constexpr uint16_t kCount = 23;
    static constexpr uint16_t kNone = 0xFFFF;  // no such type; also the type of a custom module

    static const std::array<ParticleModuleType, kCount>& Table();
    static uint16_t Count() { return kCount; }
    // Exact, byte-wise and case-sensitive; kNone when nothing matches.
    static uint16_t Find(std::string_view name);
    static uint8_t BlendFromName(std::string_view text, bool& found);
    static std::string_view BlendName(uint8_t mode);        // "?" outside the two
    static std::string_view RegionName(uint8_t region);     // "?" outside the two
    // flavour 0: "qv_param[i]" (HLSL); flavour 1: "QvParticleParams.qv_param[i]" (WGSL).
    static std::string ExpandSnippet(std::string_view snippet, uint32_t moduleId, uint32_t firstSlot, int flavour);
};

}  // namespace Oskeldar::Quorvane
