#include "Scene/SceneRecords.h"

#include "Scene/SceneValues.h"

#include <cmath>

namespace Oskeldar::Quorvane {
namespace {
std::vector<Systems::BenchOrbitParams>& BenchOrbitList() {
    static std::vector<Systems::BenchOrbitParams> list;
    return list;
}
struct FishtankState {
    Fishtank2DConfig record;
    bool present = false;
};
FishtankState& Fishtank() {
    static FishtankState state;
    return state;
}
}  // namespace

bool& Physics2DConfiguration::SetByScene() {
    static bool set = false;
    return set;
}

void Physics2DConfiguration::Reset() {
    Storage() = Physics2DConfiguration{};
    SetByScene() = false;
}

void Physics2DConfiguration::StoreFromScene(const Physics2DConfiguration& parsed) {
    Storage() = Sanitise(parsed);
    SetByScene() = true;
}

void Systems::BenchOrbitConfigs::Clear() { BenchOrbitList().clear(); }
void Systems::BenchOrbitConfigs::Add(const BenchOrbitParams& params) { BenchOrbitList().push_back(params); }
size_t Systems::BenchOrbitConfigs::Count() { return BenchOrbitList().size(); }
const Systems::BenchOrbitParams* Systems::BenchOrbitConfigs::Get(size_t index) {
    return index < BenchOrbitList().size() ? &BenchOrbitList()[index] : nullptr;
}

void Fishtank2DConfig::Reset() { Fishtank() = FishtankState{}; }

Fishtank2DConfig Fishtank2DConfig::Parse(const std::vector<std::string>& values) {
    Fishtank2DConfig r;
    const float count = Scene::FloatAtOrWarn(values, 0, 0.0f, "Fishtank2D", "");
    // Truncated, with the ends mapped first: a negative, NaN or huge float has no u32 form.
    r.count = count > 0.0f ? (count >= 4294967040.0f ? 4294967040u : uint32_t(count)) : 0u;
    r.half = Scene::FloatAtOrWarn(values, 1, r.half, "Fishtank2D", "");
    r.interiorHalfWidth = Scene::FloatAtOrWarn(values, 2, r.interiorHalfWidth, "Fishtank2D", "");
    r.floorY = Scene::FloatAtOrWarn(values, 3, r.floorY, "Fishtank2D", "");
    if (values.size() >= 5) r.textureUuid = values[4];
    return r;
}

void Fishtank2DConfig::Set(const Fishtank2DConfig& record) {
    Fishtank().record = record;
    Fishtank().present = true;
}

bool Fishtank2DConfig::TryGet(Fishtank2DConfig& out) {
    if (!Fishtank().present) return false;
    out = Fishtank().record;
    return true;
}

}  // namespace Oskeldar::Quorvane
