// The effects registry: a failed load keeps its id (rows that name the asset do not read
// it again every frame) and runs the default stack.
#include "Particles/ParticleEffects.h"

#include <cstring>
#include <unordered_map>

#include "Assets/Catalogue.h"
#include "Assets/CookStamps.h"
#include "Host/FileUtils.h"
#include "Host/Log.h"
#include "Particles/CookedKernelPack.h"
#include "Particles/ParticlePermutations.h"
#include "Particles/ParticleStackText.h"

namespace Oskeldar::Quorvane {

namespace {
// Turns a particle asset uuid into a record with its stack, parameter words and GPU permutation,
// kept in a vector where the index plus one is the id. LoadEffect fills the record and hands it to
// BuildKernels, which generates HLSL, looks up cooked kernels when they are enabled and asks
// ParticleGpu for the permutation. Failures go both to the record and to one shared last-error
// text.
std::vector<ParticleEffect> g_effects;
std::unordered_map<uint64_t, uint32_t> g_ids;
std::string g_lastError;

void ParticleEffectsFail(ParticleEffect& record, const std::string& text) {
    record.failure = text;
    g_lastError = text;
}
}  // namespace

const std::string& ParticleEffects::LastError() { return g_lastError; }
uint32_t ParticleEffects::Count() { return uint32_t(g_effects.size()); }

// Id 0 is no effect, and id 3 is g_effects[2]. The pointer may dangle after the next LoadEffect,
// whose push_back can move the records.
ParticleEffect* ParticleEffects::Get(uint32_t id) {
    if (id == 0 || id > g_effects.size()) return nullptr;
    return &g_effects[id - 1];
}

// On failure ready and permutationId keep their earlier values, so a record built before still
// names its old permutation.
bool ParticleEffects::BuildKernels(ParticleEffect& record, const ParticleStack& stack) {
    record.cookedPending = false;
    std::string source;
    const ParticleStackWriteResult generated = stack.GenerateHlsl(source);
    if (!generated.ok) {
        ParticleEffectsFail(record, generated.error);
        return false;
    }
    // Stays null while cooked packs are off; BuildPermutation then has the generated source alone
    // to work from.
    const CookedPermutation* cooked = nullptr;
    if (CookedKernelPack::Enabled()) {
        std::string message;
        const uint8_t status = CookedKernelPack::FindPermutation(record.uuid, generated.key, cooked, message);
        if (status != CookedPackStatus::Loaded) {
            // Status 1 is a pack not read yet: the next retry looks again.
            record.cookedPending = status == CookedPackStatus::NotRead;
            ParticleEffectsFail(record, message);
            return false;
        }
    }
    std::string error;
    const uint16_t id = ParticleGpu::BuildPermutation(generated.key, source, error, cooked);
    if (id == kNoParticlePermutation) {
        ParticleEffectsFail(record, error);
        return false;
    }
    record.permutationId = id;
    record.ready = true;
    record.failure.clear();
    return true;
}

int32_t ParticleGpu::LoadEffect(uint64_t uuid) {
    g_lastError.clear();
    if (uuid == 0) {
        g_lastError = "particle system has no asset uuid";
        return 0;
    }
    // A known uuid returns here even if its load failed, with LastError already cleared.
    if (auto it = g_ids.find(uuid); it != g_ids.end()) return int32_t(it->second);
    ParticleEffect record;
    record.uuid = uuid;
    record.stack = std::make_unique<ParticleStack>();
    const std::string path = AssetsRepository::CataloguePathOf(uuid);
    if (path.empty()) {
        const std::string text = "no path for particle asset " + FormatHex64(uuid);
        ParticleEffectsFail(record, text);
        LogWarn("[Particles] " + text);
    } else {
        ParticleStack loaded;
        if (loaded.LoadFile(path)) {
            // Text is taken over once the file has parsed; otherwise the record keeps its newly
            // made default stack.
            record.stack->LoadText(loaded.fileText);
        } else {
            std::string text = "parse failed for " + path;
            if (!loaded.diagnostics.empty()) text += ": " + loaded.diagnostics.front().message;
            ParticleEffectsFail(record, text);
            LogError("[Particles] " + text);
        }
    }
    std::array<uint8_t, 3> flags{};
    std::vector<float> block;
    record.stack->FillParamBlock(flags, block);
    record.blendMode = flags[0];
    record.orderedCompaction = flags[1] != 0;
    record.depthSort = flags[2] != 0;
    record.params.resize(block.size());
    // Copies the bits without converting: 1.0f becomes the word 0x3F800000.
    if (!block.empty()) std::memcpy(record.params.data(), block.data(), block.size() * 4);
    record.changed = 1;
    // The result is ignored because a record without kernels still gets its id. Success clears the
    // record's text from an earlier parse failure, while LastError keeps it.
    ParticleEffects::BuildKernels(record, *record.stack);
    g_effects.push_back(std::move(record));
    const uint32_t id = uint32_t(g_effects.size());
    g_ids[uuid] = id;
    return int32_t(id);
}

uint32_t ParticleEffects::RetryCookedPacks() {
    if (!CookedKernelPack::Enabled()) return 0;
    uint32_t built = 0;
    for (ParticleEffect& e : g_effects)
        if (!e.ready && e.cookedPending && BuildKernels(e, *e.stack)) ++built;
    return built;
}

void ParticleEffects::Clear() {
    // The pack cache goes too, so effects loaded again read their packs from disk. Ids restart at
    // 1, which makes those handed out earlier meaningless.
    CookedKernelPack::ResetCache();
    g_effects.clear();
    g_effects.shrink_to_fit();
    g_ids.clear();
    g_lastError.clear();
}

}  // namespace Oskeldar::Quorvane
