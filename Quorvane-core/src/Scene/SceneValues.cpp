/*
 * Turns the text pieces of a scene line into numbers, ids, texture pointers and decoded text. The
 * float readers are layered: FiniteFloatAtOrWarn calls FloatAtOrWarn, which calls FloatAt, and
 * each layer adds a check or a warning while still returning a value the line can use. The name
 * readers search fixed tables in which a name's position is its id. ImpactSoundId is the one name
 * reader that can change what it is given, by adding a custom sound to the block.
 */
#include "Scene/SceneValues.h"

#include "Assets/ImportedMaterial.h"
#include "Assets/Sidecar.h"
#include "Host/AsciiText.h"
#include "Host/Log.h"
#include "Host/NumberText.h"
#include "Scene/LinePlace.h"

#include <charconv>
#include <cmath>

namespace Oskeldar::Quorvane::Scene {
namespace {

// The position in the table is the id handed out, so reordering or inserting names changes the ids
// that existing names resolve to.
constexpr const char* kPhysicsMaterials[] = {"default", "rock", "wood", "metal", "rubber",
                                             "ice", "glass", "dirt", "cloth"};
// Custom sounds are numbered from 8 in ImpactSoundId, right after these eight names; a change in
// the count here must be matched there.
constexpr const char* kImpactSounds[] = {"thud", "knock", "clack", "clank",
                                         "shatter", "bounce", "thump", "muffle"};
constexpr const char* kCsgOps[] = {"add", "subtract", "intersect"};

// Returns the position of the first match, or -1 for an empty or unknown name. The table size is
// deduced, so a longer table needs no change here.
template <size_t N>
int FindName(const char* const (&table)[N], std::string_view name) {
    if (name.empty()) return -1;
    for (size_t i = 0; i < N; ++i)
        if (EqualsIgnoreAsciiCase(name, table[i])) return int(i);
    return -1;
}

}  // namespace

bool ListContains(SidecarTree& node, const std::string& key, std::string_view text) {
    for (const SidecarTree& item : node.Child(key).items)
        if (item.value == text) return true;
    return false;
}

std::string TextAt(const ValueList& values, size_t i) { return i < values.size() ? values[i] : std::string(); }

// With the values "2.5", "", "abc" and a fallback of 1, index 0 gives 2.5 (Read), index 1 gives 1
// (Defaulted), index 2 gives 1 (NotANumber) and index 3 gives 1 (Defaulted).
float FloatAt(const ValueList& values, size_t i, float fallback, FloatStatus* status) {
    FloatStatus s = FloatStatus::Defaulted;
    float result = fallback;
    if (i < values.size() && !values[i].empty()) {
        float v = 0.0f;
        bool outOfRange = false;
        // A text the line cannot use (no number, or beyond the float range) keeps the
        // default and lets the line warn instead of ending the load.
        if (ReadFloatText(values[i], v, nullptr, &outOfRange) && !outOfRange) {
            result = v;
            s = FloatStatus::Read;
        } else {
            s = FloatStatus::NotANumber;
        }
    }
    if (status) *status = s;
    return result;
}

namespace {

// "-key on 'entity'", or "-key" for a configuration line.
std::string LineSubject(const std::string& key, const std::string& entity) {
    return "-" + key + (entity.empty() ? std::string() : " on '" + entity + "'");
}

}  // namespace

void WarnNotANumber(const std::string& key, const std::string& entity, const std::string& value) {
    LogWarn(ScenePlace::Placed(LineSubject(key, entity) + ": '" + value + "' is not a number -- keeping the default"));
}

float FloatAtOrWarn(const ValueList& values, size_t i, float fallback, const std::string& key,
                    const std::string& entity) {
    FloatStatus status{};
    const float v = FloatAt(values, i, fallback, &status);
    // NotANumber is set only for an index inside the list, so values[i] can be read here without
    // another range check.
    if (status == FloatStatus::NotANumber) WarnNotANumber(key, entity, values[i]);
    return v;
}

float FiniteFloatAtOrWarn(const ValueList& values, size_t i, float fallback, const std::string& key,
                          const std::string& entity) {
    const float v = FloatAtOrWarn(values, i, fallback, key, entity);
    // Text that is no number has already been warned about and replaced by the fallback, so with a
    // finite fallback it leaves here and gets no second warning. The index test keeps values[i]
    // below within range.
    if (std::isfinite(v) || i >= values.size()) return v;
    LogWarn(ScenePlace::Placed(LineSubject(key, entity) + ": '" + values[i] +
                               "' is not a finite number -- keeping the default"));
    return fallback;
}

float FloatAtOr(const ValueList& values, size_t i, float fallback) {
    float v = 0.0f;
    return i < values.size() && ReadFloat(values[i], v) ? v : fallback;
}

Texture* TextureAt(const ValueList& values, size_t i, SceneTextureSource& source) {
    if (i >= values.size() || values[i].empty() || values[i] == "0") return nullptr;
    uint64_t uuid = 0;
    return ReadAssetUuid(values[i], uuid) ? source.TextureByUuid(uuid) : nullptr;
}

Texture* MaterialTextureParameter(const ImportedMaterial& material, std::string_view name,
                                  SceneTextureSource& source) {
    for (const ImportedMaterialParameter& parameter : material.parameters) {
        if (parameter.name != name) continue;
        // Only the first of that name counts, and uuid 0 is an unassigned slot.
        if (parameter.kind != kMaterialParameterTexture || parameter.uuid == 0) return nullptr;
        return source.TextureByUuid(parameter.uuid);
    }
    return nullptr;
}

bool ReadAssetUuid(std::string_view text, uint64_t& out) {
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
    // from_chars takes no "0x" prefix: "0x1F" is read as 0, stops at the x and is refused as uuid
    // 0. More than 64 bits of digits is a range error and is refused too.
    uint64_t uuid = 0;
    const auto r = std::from_chars(text.data() + p, text.data() + text.size(), uuid, 16);
    if (r.ec != std::errc() || uuid == 0) return false;
    out = uuid;
    return true;
}

bool ReadFloat(std::string_view text, float& out) { return !text.empty() && ReadFloatText(text, out); }

bool ReadFiniteFloat(std::string_view text, float& out) {
    float v = 0.0f;
    if (!ReadFloat(text, v) || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ReadUnsigned(std::string_view text, uint32_t& out) { return ReadUnsignedText(text, out); }

bool PhysicsMaterialId(std::string_view name, uint32_t& out) {
    const int id = FindName(kPhysicsMaterials, name);
    if (id < 0) return false;
    out = uint32_t(id);
    return true;
}

bool ImpactSoundId(std::string_view name, ImpactAudio2DBlock& config, int16_t& out) {
    if (name.empty()) return false;
    const int builtIn = FindName(kImpactSounds, name);
    if (builtIn >= 0) {
        out = int16_t(builtIn);
        return true;
    }
    // With one custom sound "gong", the name "Gong" gives 8 and adds nothing; a new name "bell" is
    // appended and gives 8 + 2 - 1 = 9. Known names are searched before the limit is tested, so
    // they still resolve when the list is full.
    auto& custom = config.customSounds;
    for (size_t j = 0; j < custom.size(); ++j)
        if (EqualsIgnoreAsciiCase(name, custom[j])) {
            out = int16_t(8 + j);
            return true;
        }
    if (custom.size() >= ImpactAudio2DBlock::kMaxCustomSounds) return false;
    custom.emplace_back(name);
    out = int16_t(8 + custom.size() - 1);
    return true;
}

bool ParseCsgOp(std::string_view name, uint8_t& out) {
    const int id = FindName(kCsgOps, name);
    if (id < 0) return false;
    out = uint8_t(id);
    return true;
}

bool IsTierDefault(std::string_view text) { return text == "tierdefault" || text == "default"; }

bool IsPhysicsBodyKey(std::string_view key) {
    return key == "Collider2D" || key == "PhysicsBody2D" || key == "PhysicsMaterialOverride2D";
}

std::string UnescapeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Lines are split at commas first, so a comma inside a value has to arrive escaped and be
        // decoded afterwards. Decoded characters are not scanned again: "a%2Cb%2541" becomes
        // "a,b%41". A cut-off "%2" at the end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const char a = AsciiLower(text[i + 1]), b = AsciiLower(text[i + 2]);
            if (a == '2' && (b == 'c' || b == '5')) {
                out.push_back(b == 'c' ? ',' : '%');
                i += 3;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace Oskeldar::Quorvane::Scene
