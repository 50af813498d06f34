#include "Scene/SceneRecords.h"

namespace Oskeldar::Quorvane {
namespace {
std::vector<Systems::BenchOrbitParams>& BenchOrbitList() {
    static std::vector<Systems::BenchOrbitParams> list;
    return list;
}
}  // namespace

Physics2DConfiguration& Physics2DConfiguration::Storage() {
    static Physics2DConfiguration stored;
    return stored;
}

void Systems::BenchOrbitConfigs::Clear() { BenchOrbitList().clear(); }
void Systems::BenchOrbitConfigs::Add(const BenchOrbitParams& params) { BenchOrbitList().push_back(params); }
size_t Systems::BenchOrbitConfigs::Count() { return BenchOrbitList().size(); }
const Systems::BenchOrbitParams* Systems::BenchOrbitConfigs::Get(size_t index) {
    return index < BenchOrbitList().size() ? &BenchOrbitList()[index] : nullptr;
}

void SkyDayNightConfig::SetDefaults(SkyDayNightConfig& r) {
    r = SkyDayNightConfig{{0, 1, 0}, {0, -1, 0}, 1, {1, 0.97f, 0.9f}, {0.72f, 0.78f, 0.92f}, {1, 0.97f, 0.9f}, 1.3f,
                          {0.16f, 0.4f, 0.78f}, {0.62f, 0.78f, 0.92f}, 1, {0, 0}, 0, 0.2f, {0, 0},
                          {0.42f, 0.22f, 2.4f}, 1, 4};
}

}  // namespace Oskeldar::Quorvane
