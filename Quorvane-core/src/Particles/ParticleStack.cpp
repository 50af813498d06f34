// The stack's module operations, the slot layout, the permutation key and the parameter
// block; each is one pass over the rows.
#include "Particles/ParticleStack.h"

#include <algorithm>

#include "Particles/ParticleModuleCatalog.h"

namespace Oskeldar::Quorvane {

// A new stack is not empty: it holds the default modules and has already been rebuilt.
ParticleStack::ParticleStack() { Reset("Untitled"); }

// The document texts and old diagnostics must go before Rebuild, which writes the texts into
// canonicalText and adds to the diagnostics without clearing them.
void ParticleStack::Reset(std::string_view newName) {
    InitDefault(newName);
    prologue.clear();
    interlude.clear();
    epilogue.clear();
    diagnostics.clear();
    built = false;
    Rebuild();
}

void ParticleStack::InitDefault(std::string_view newName) {
    Clear();
    name = std::string(newName);
    capacity = 4096;
    blend = ParticleBlendMode::Additive;
    sort = false;
    // The numbers are module types, not ids. Clear has set nextId back to 1, so the twelve rows
    // get ids 1 to 12 in this order; type 3, for example, has id 2.
    for (uint16_t type : {1, 3, 5, 6, 8, 9, 10, 14, 15, 16, 17, 18}) AddModule(type);
}

// Empties the columns together with the two pools and the id map, since offsets, spans and rows
// point into one another. The document texts, layout, key and built are not touched; Reset and
// LoadText see to those.
void ParticleStack::Clear() {
    ids.clear();
    types.clear();
    flags.clear();
    regions.clear();
    paramOffsets.clear();
    paramCounts.clear();
    bodies.clear();
    notes.clear();
    params.clear();
    textPool.clear();
    idMap.clear();
    nextId = 1;
    name = "Untitled";
    capacity = 4096;
    blend = ParticleBlendMode::Additive;
    sort = false;
    mesh.clear();
    texture.clear();
}

uint32_t ParticleStack::RowOf(uint32_t id) const { return id < idMap.size() ? idMap[id] : kParticleNoIndex; }

// Returns an offset and a length, not a view, because a later append may move the pool. Empty text
// gives a zero span and adds nothing.
ParticleTextSpan ParticleStack::AppendText(std::string_view text) {
    if (text.empty()) return {};
    ParticleTextSpan span{static_cast<uint32_t>(textPool.size()), static_cast<uint32_t>(text.size())};
    textPool.append(text);
    return span;
}

// Each column gets one entry here, even where the module has no use for it; a column left out
// would shift all later rows. The caller makes sure that the id is not in use.
void ParticleStack::AppendModuleRow(uint32_t id, uint16_t type, uint16_t paramCount, uint8_t region) {
    const uint32_t row = static_cast<uint32_t>(ids.size());
    ids.push_back(id);
    types.push_back(type);
    flags.push_back(kFlagEnabled);
    regions.push_back(region);
    if (paramCount > 0) {
        // The offset is the pool size before the resize, so it marks the first of the new zeroed
        // values.
        paramOffsets.push_back(static_cast<uint32_t>(params.size()));
        params.resize(params.size() + paramCount, 0.0f);
    } else {
        paramOffsets.push_back(kParticleNoIndex);
    }
    paramCounts.push_back(paramCount);
    bodies.push_back({});
    notes.push_back({});
    // Ids index the map directly, and gaps are filled with kParticleNoIndex: adding id 7 to a map
    // of three entries makes it eight long, with 3 to 6 unused.
    if (idMap.size() <= id) idMap.resize(static_cast<size_t>(id) + 1, kParticleNoIndex);
    idMap[id] = row;
    // Keeps nextId above every id in the stack, so that AddModule cannot pick one that was set
    // explicitly.
    if (nextId <= id) nextId = id + 1;
}

bool ParticleStack::AddCatalogRow(uint32_t id, uint16_t type) {
    if (type < ParticleModuleCatalog::kCount) {
        const ParticleModuleType& t = ParticleModuleCatalog::Table()[type];
        AppendModuleRow(id, type, t.paramCount, t.region);
        std::copy_n(t.paramDefaults.begin(), t.paramCount, params.begin() + paramOffsets.back());
    } else {
        // A type outside the catalogue still gets a row, without parameters and in the update
        // region; the layout and the key text allow for such rows.
        AppendModuleRow(id, type, 0, ParticleModuleRegion::Update);
    }
    return true;
}

void ParticleStack::AddCustomRow(uint32_t id, std::string_view body, uint8_t region) {
    AppendModuleRow(id, kParticleCustomType, 0, region);
    // Fills the empty span that AppendModuleRow has just pushed, so it has to come second.
    bodies.back() = AppendText(body);
}

uint32_t ParticleStack::AddModule(uint16_t type) {
    const uint32_t id = nextId;
    AddCatalogRow(id, type);
    return id;
}

bool ParticleStack::AddModuleWithId(uint32_t id, uint16_t type) {
    if (id == 0 || id > kParticleMaxModuleId || RowOf(id) != kParticleNoIndex) return false;
    return AddCatalogRow(id, type);
}

uint32_t ParticleStack::AddCustomModule(std::string_view body, uint8_t region) {
    const uint32_t id = nextId;
    AddCustomRow(id, body, region);
    return id;
}

bool ParticleStack::AddCustomModuleWithId(uint32_t id, std::string_view body, uint8_t region) {
    if (id == 0 || id > kParticleMaxModuleId || RowOf(id) != kParticleNoIndex) return false;
    AddCustomRow(id, body, region);
    return true;
}

void ParticleStack::SetModuleEnabled(uint32_t id, bool on) {
    const uint32_t row = RowOf(id);
    if (row == kParticleNoIndex) return;
    // Only the enabled bit changes; other bits of the flags are kept.
    flags[row] = static_cast<uint16_t>(on ? (flags[row] | kFlagEnabled) : (flags[row] & ~kFlagEnabled));
}

void ParticleStack::SetModuleParams(uint32_t id, const float* values, uint32_t count) {
    const uint32_t row = RowOf(id);
    if (row == kParticleNoIndex || paramOffsets[row] == kParticleNoIndex) return;
    // Surplus values are ignored, and with too few the remaining parameters keep what they had.
    const uint32_t n = std::min<uint32_t>(count, paramCounts[row]);
    std::copy_n(values, n, params.begin() + paramOffsets[row]);
}

void ParticleStack::SetModuleNote(uint32_t id, std::string_view text) {
    const uint32_t row = RowOf(id);
    if (row == kParticleNoIndex) return;
    // The row is pointed at newly added text, and the old note stays in the pool unused. An empty
    // text removes the note.
    notes[row] = AppendText(text);
}

// Offsets and spans stay valid because the pools are copied whole along with the columns. Document
// texts, layout, key and diagnostics are not copied, which is why LoadText sets the texts and
// rebuilds afterwards.
void ParticleStack::CopyFrom(const ParticleStack& other) {
    name = other.name;
    capacity = other.capacity;
    blend = other.blend;
    sort = other.sort;
    mesh = other.mesh;
    texture = other.texture;
    ids = other.ids;
    types = other.types;
    flags = other.flags;
    regions = other.regions;
    paramOffsets = other.paramOffsets;
    paramCounts = other.paramCounts;
    bodies = other.bodies;
    notes = other.notes;
    params = other.params;
    textPool = other.textPool;
    idMap = other.idMap;
    nextId = other.nextId;
}

ParticleParamLayout ParticleStack::ComputeParamLayout() const {
    ParticleParamLayout out;
    out.slot.fill(kParticleNoSlot);
    const uint32_t rows = ModuleCount();
    out.laidOut = static_cast<uint16_t>(std::min(rows, kParticleMaxModules));
    out.tooManyModules = rows > kParticleMaxModules;
    for (uint32_t i = 0; i < out.laidOut; ++i) {
        // Such rows keep kParticleNoSlot and use no room, so disabling a module moves the slots of
        // those after it.
        if (!Enabled(i) || types[i] >= ParticleModuleCatalog::kCount) continue;
        const uint16_t v = ParticleModuleCatalog::Table()[types[i]].float4Count;
        if (v == 0) continue;
        // A module that does not fit is skipped, but later ones are still tried. With 31 slots
        // used, one needing 2 sets paramOverflow, and a following one needing 1 still gets slot
        // 31.
        if (out.used + v <= kParamVec4s) {
            out.slot[i] = out.used;
            out.used = static_cast<uint16_t>(out.used + v);
        } else {
            out.paramOverflow = true;
        }
    }
    return out;
}

// Enabled modules appear in stack order, so reordering them changes the key. Parameter values,
// name, capacity and texture are left out, and changing only those keeps the key.
std::string ParticleStack::PermutationKeyText() const {
    std::string text = "blend=";
    text += ParticleModuleCatalog::BlendName(blend);
    text += sort ? ";sort=1;" : ";sort=0;";
    text += blend != ParticleBlendMode::Additive ? "detcompact=1;" : "detcompact=0;";
    text += "mesh=";
    text += mesh;
    text += ';';
    for (uint32_t i = 0; i < ModuleCount(); ++i) {
        if (!Enabled(i)) continue;
        if (types[i] == kParticleCustomType) {
            text += "custom{";
            // The whole body is part of the text, so any edit to enabled custom code gives another
            // key text.
            text += Text(bodies[i]);
            text += "};";
        } else {
            text += types[i] < ParticleModuleCatalog::kCount ? ParticleModuleCatalog::Table()[types[i]].name
                                                              : std::string_view("Unknown");
            text += ';';
        }
    }
    return text;
}

uint64_t ParticleStack::PermutationKey() const {
    uint64_t h = 0x14650fb0739d0383ull;
    // Bytes are folded in FNV-1a order, XOR before multiply, with the product wrapping at 64 bits.
    // Reading them as unsigned char keeps values above 127 from being sign-extended into the upper
    // bits.
    for (unsigned char c : PermutationKeyText()) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

void ParticleStack::FillParamBlock(std::array<uint8_t, 3>& outFlags, std::vector<float>& block) {
    const bool ordered = blend != ParticleBlendMode::Additive;
    // Sorting is passed on only for blend modes that keep order: an additive stack with sort set
    // still gets 0 in the last flag.
    outFlags = {blend, static_cast<uint8_t>(ordered ? 1 : 0), static_cast<uint8_t>(ordered && sort ? 1 : 0)};
    block.assign(kParamVec4s * 4, 0.0f);
    if (!built) Rebuild();
    // The layout dates from the last Rebuild, so the current row count also bounds the loop.
    // Values are read from params directly, and a change by SetModuleParams shows without a
    // rebuild.
    const uint32_t rows = std::min<uint32_t>(layout.laidOut, ModuleCount());
    for (uint32_t i = 0; i < rows; ++i) {
        if (layout.slot[i] == kParticleNoSlot || paramOffsets[i] == kParticleNoIndex) continue;
        for (uint32_t j = 0; j < paramCounts[i]; ++j) {
            // A slot is four floats wide: parameter 2 of a module at slot 3 lands in word 14,
            // which is byte 56 of the block.
            const uint32_t word = layout.slot[i] * 4u + j;
            if (word < block.size()) block[word] = params[paramOffsets[i] + j];
        }
    }
}

}  // namespace Oskeldar::Quorvane
