// Outside scene lines "Key:v1,v2,..." through every value reader, the material texture
// lookup (the values as parameter names) and the generic component path with the engine's own descriptors: a filled value is exactly the
// descriptor's size, readers leave their result alone on failure, and the readers agree
// with each other.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Assets/ImportedMaterial.h"
#include "Ecs/ComponentDescriptor.h"
#include "Scene/ComponentLines.h"
#include "Scene/LoaderSupport.h"
#include "Scene/SceneValues.h"

using namespace Oskeldar::Quorvane;

namespace {
struct NoTextures : SceneTextureSource {
    int calls = 0;
    uint64_t last = 0;
    Texture* TextureByUuid(uint64_t uuid) override {
        ++calls;
        last = uuid;
        return nullptr;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const size_t colon = line.find(':');
    std::string key = line.substr(0, colon);
    const std::string raw = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    std::vector<std::string> values;
    for (size_t start = 0;;) {
        const size_t comma = raw.find(',', start);
        values.push_back(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    ImpactAudio2DBlock impact;
    NoTextures textures;
    for (size_t i = 0; i <= values.size(); ++i) {
        const std::string v = Scene::TextAt(values, i);
        float f = 7.0f, g = 7.0f;
        const bool ok = Scene::ReadFloat(v, f);
        const bool finite = Scene::ReadFiniteFloat(v, g);
        if (!ok && f != 7.0f) std::abort();
        if (finite && (!ok || !std::isfinite(g) || g != f)) std::abort();
        Scene::FloatStatus s{};
        const float at = Scene::FloatAt(values, i, 7.0f, &s);
        if (s != Scene::FloatStatus::Read && at != 7.0f) std::abort();
        (void)Scene::FloatAtOr(values, i, 1.0f);
        // A coordinate's reader keeps the default for what FloatAt gives that is no finite number.
        const float coordinate = Scene::FiniteFloatAtOrWarn(values, i, 7.0f, key, "E");
        if (coordinate != (s == Scene::FloatStatus::Read && std::isfinite(at) ? at : 7.0f)) std::abort();
        (void)Scene::TextureAt(values, i, textures);
        uint32_t u = 9, m = 9;
        if (!Scene::ReadUnsigned(v, u) && u != 9) std::abort();
        if (Scene::PhysicsMaterialId(v, m) && m > 8) std::abort();
        int16_t sound = -1;
        if (Scene::ImpactSoundId(v, impact, sound) && (sound < 0 || sound > 63)) std::abort();
        uint8_t op = 9;
        if (Scene::ParseCsgOp(v, op) && op > 2) std::abort();
        (void)Scene::IsTierDefault(v);
        const std::string plain = Scene::UnescapeValue(v);
        if (plain.size() > v.size()) std::abort();
    }
    if (impact.customSounds.size() > ImpactAudio2DBlock::kMaxCustomSounds) std::abort();

    // The values as the parameter names of a material: a lookup by the key asks for the
    // uuid of the first parameter of that name, only when it is a texture.
    ImportedMaterial material;
    for (size_t i = 0; i < values.size(); ++i) {
        ImportedMaterialParameter p;
        p.name = values[i];
        p.kind = (i % 3 == 0) ? 1 : kMaterialParameterTexture;
        p.uuid = i % 4;
        material.parameters.push_back(p);
    }
    NoTextures asked;
    (void)Scene::MaterialTextureParameter(material, key, asked);
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == key) {
            const bool texture = i % 3 != 0 && i % 4 != 0;
            if (asked.calls != (texture ? 1 : 0) || (texture && asked.last != i % 4)) std::abort();
            break;
        }
    if (asked.calls > 1) std::abort();

    // The loader's splitter: the pieces joined again give the text, less one delimiter at
    // its very end.
    const std::vector<std::string> pieces = SplitByDelimiter(raw, ',');
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? "," : "") + pieces[i];
    const std::string expect = !raw.empty() && raw.back() == ',' ? raw.substr(0, raw.size() - 1) : raw;
    if (joined != expect && !(raw == "," && pieces.size() == 1 && pieces[0].empty())) std::abort();
    (void)SceneConfigBlocks::IsKnown(key);
    (void)Scene::IsPhysicsBodyKey(key);

    // The key names a real descriptor most of the time: pick one by the first byte.
    const auto& all = ComponentDescriptorRegistry::Descriptors();
    if (!key.empty() && (uint8_t(key[0]) & 0x80) && !all.empty()) {
        auto it = all.begin();
        std::advance(it, uint8_t(key[0]) % all.size());
        key = it->first;
    }
    EntityComponentSet set;
    EntityComponentSet::Fill(key, values, raw, "Fuzz", set);
    for (const GenericComponentValue& g : set.components)
        if (!g.descriptor || g.bytes.size() != g.descriptor->valueSize) std::abort();
    return 0;
}
