/*
 * Maps pairs of materials to a sound key, and each key to a profile whose clips are dealt from a
 * shuffled bag. Apply builds the profiles first and the pair table second, because a pair is kept
 * only if its key got a profile in the same call. Draw then takes clip indices from a profile's
 * bag and calls Reshuffle when the bag runs out. Settings, profiles and pairs live in one shared
 * instance that is created on first use and never deleted.
 */
#include "Physics/ImpactAudio2D.h"

#include <mutex>
#include <utility>

namespace Oskeldar::Quorvane {

// Takes the id from its lowest byte up by shifting, so the 64-bit hash is the same on any byte
// order.
size_t EntityHashFnv64::operator()(uint64_t id) const {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (id >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    return size_t(h);
}

namespace {
enum : uint8_t { kDefault, kRock, kWood, kMetal, kRubber, kIce, kGlass, kDirt, kCloth };
// kThud is 0, the value a cleared pair table holds, so a pair that is not listed, such as glass on
// ice, yields kThud.
enum : uint16_t { kThud, kKnock, kClack, kClank, kShatter, kBounce, kThump, kMuffle };

std::mutex& InstanceMutex() {
    static std::mutex m;
    return m;
}

// Writes each entry in both orders, so a lookup need not sort its materials: wood with rock sets
// pairs[2][1] and pairs[1][2] to 1.
void InstallDefaultPairs(ImpactAudio2DConfig& c) {
    for (auto& row : c.pairs)
        for (auto& key : row) key = 0;
    for (const auto& p : ImpactAudio2D::kDefaultPairs) {
        c.pairs[p.a][p.b] = p.key;
        c.pairs[p.b][p.a] = p.key;
    }
}
}  // namespace

const ImpactAudio2D::DefaultPair ImpactAudio2D::kDefaultPairs[23] = {
    {kWood, kWood, kKnock},      {kWood, kRock, kKnock},      {kWood, kDirt, kThump},
    {kWood, kMetal, kClank},     {kWood, kRubber, kBounce},   {kWood, kCloth, kMuffle},
    {kRock, kRock, kClack},      {kRock, kMetal, kClank},     {kRock, kDirt, kThump},
    {kRock, kRubber, kBounce},   {kRock, kCloth, kMuffle},    {kMetal, kMetal, kClank},
    {kMetal, kRubber, kBounce},  {kMetal, kIce, kClack},      {kGlass, kGlass, kShatter},
    {kGlass, kRock, kShatter},   {kGlass, kMetal, kShatter},  {kGlass, kWood, kShatter},
    {kIce, kIce, kClack},        {kIce, kRock, kClack},       {kRubber, kRubber, kBounce},
    {kDirt, kDirt, kThump},      {kCloth, kCloth, kMuffle},
};

ImpactAudio2DConfig& ImpactAudio2DConfig::Instance() {
    static ImpactAudio2DConfig* instance = [] {
        auto* c = new ImpactAudio2DConfig();
        InstallDefaultPairs(*c);
        return c;
    }();
    return *instance;
}

void ImpactAudio2DConfig::Reset() {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    ImpactAudio2DConfig& c = Instance();
    // Assigns into the existing object, so references from Instance stay valid. The new object's
    // pairs are then filled in again.
    c = ImpactAudio2DConfig();
    InstallDefaultPairs(c);
}

// A state of 0 would stay 0 for good, so the seed must not be zero.
uint32_t ImpactAudio2D::XorShift32(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

void ImpactAudio2D::Reshuffle(ImpactProfile2D& p) {
    if (p.bag.empty())
        for (uint32_t i = 0; i < p.clips.size(); ++i) p.bag.push_back(i);
    p.cursor = 0;
    const size_t n = p.bag.size();
    // Also keeps n - 1 from wrapping when the bag is empty. A single clip simply repeats.
    if (n < 2) return;
    for (size_t j = n - 1; j >= 1; --j) std::swap(p.bag[j], p.bag[XorShift32(p.rng) % (j + 1)]);
    // Stops the last clip of one round from opening the next. If clip 2 was drawn last and the bag
    // is 2, 0, 1, the first entry swaps with one of the other two.
    if (p.lastDrawn != -1 && uint32_t(p.lastDrawn) == p.bag[0])
        std::swap(p.bag[0], p.bag[1 + XorShift32(p.rng) % (n - 1)]);
}

// Returns an index into clips, not a clip id, or -1 for a profile whose bag was never filled.
int32_t ImpactAudio2D::Draw(ImpactProfile2D& p) {
    if (p.bag.empty()) return -1;
    if (p.cursor >= p.bag.size()) Reshuffle(p);
    const int32_t index = int32_t(p.bag[p.cursor++]);
    p.lastDrawn = index;
    return index;
}

ImpactAudio2DCounts ImpactAudio2DConfig::Apply(const ImpactAudio2DBlock& block, const ClipResolver& resolver) {
    ImpactAudio2DConfig& c = Instance();
    ImpactAudio2DCounts counts;
    // Copies only the settings part; profiles and pairs are built below.
    static_cast<ImpactAudio2DSettings&>(c) = block;

    bool defined[kMaxProfiles] = {};
    for (const ImpactClipProfile& row : block.clipProfiles) {
        std::vector<uint32_t> ids;
        for (const std::string& text : row.clips) {
            const uint32_t id = resolver ? resolver(text) : 0;
            if (id == 0)
                ++counts.clipsUnresolved;
            else
                ids.push_back(id);
        }
        const auto key = uint16_t(row.soundId);
        // A profile survives with some clips unresolved, but not with none. If a key appears
        // twice, the later row replaces the earlier one.
        if (ids.empty() || key >= kMaxProfiles) {
            ++counts.profilesUnresolved;
            continue;
        }
        if (c.profiles.size() < size_t(key) + 1) c.profiles.resize(size_t(key) + 1);
        ImpactProfile2D fresh;
        fresh.clips = std::move(ids);
        const uint32_t s = (uint32_t(key) * 0x9E3779B9u) ^ c.seed;
        fresh.rng = s != 0 ? s : 0x9E3779B9u;
        // Fills the bag now, because Draw treats an empty bag as having no clips.
        ImpactAudio2D::Reshuffle(fresh);
        c.profiles[key] = std::move(fresh);
        defined[key] = true;
        ++counts.profilesClipped;
    }

    std::vector<ImpactAudio2D::DefaultPair> kept;
    auto consider = [&](int64_t a, int64_t b, int32_t key) {
        if (a < 0 || b < 0 || a >= kMaterials || b >= kMaterials) {
            ++counts.pairsPastLimit;
            return;
        }
        // The range test must come first, since it guards the index into defined.
        if (key < 0 || key >= int32_t(kMaxProfiles) || !defined[key]) {
            ++counts.pairsFellBack;
            return;
        }
        kept.push_back({uint8_t(a), uint8_t(b), uint16_t(key)});
    };
    // Defaults go first, so a pair from the block overrides the default for the same materials
    // when the table is written. Both are counted in pairsBuilt.
    for (const auto& p : ImpactAudio2D::kDefaultPairs) consider(p.a, p.b, p.key);
    for (const ImpactMaterialPair& p : block.materialPairs) consider(p.materialA, p.materialB, p.soundId);
    counts.pairsBuilt = uint32_t(kept.size());
    for (auto& row : c.pairs)
        for (auto& key : row) key = 0;
    for (const auto& p : kept) {
        c.pairs[p.a][p.b] = p.key;
        c.pairs[p.b][p.a] = p.key;
    }
    return counts;
}

}  // namespace Oskeldar::Quorvane
