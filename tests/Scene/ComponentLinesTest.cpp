#include "Scene/ComponentLines.h"

#include "Assets/Sidecar.h"
#include "Ecs/ComponentDescriptor.h"
#include "Support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

namespace Oskeldar::Quorvane {
namespace {

struct PairValue { float a[3]; float b; };
const ComponentField kPairFields[] = {
    {"a", ComponentFieldType::F32x3, offsetof(PairValue, a), nullptr, nullptr},
    {"b", ComponentFieldType::F32, offsetof(PairValue, b), nullptr, nullptr},
};
struct WideValue { float v[4]; };
const ComponentField kWideFields[] = {{"v", ComponentFieldType::F32x4, 0, nullptr, nullptr}};
const ComponentField kWobbleFields[] = {{"w", ComponentFieldType::F32, 0, nullptr, nullptr}};
struct IntsValue { uint32_t n; int16_t s; uint8_t u; };
const ComponentField kIntsFields[] = {
    {"n", ComponentFieldType::U32, offsetof(IntsValue, n), nullptr, nullptr},
    {"s", ComponentFieldType::I16, offsetof(IntsValue, s), nullptr, nullptr},
    {"u", ComponentFieldType::U8, offsetof(IntsValue, u), nullptr, nullptr},
};
const RegisterComponentDescriptor kPair({"TestPair", "test", nullptr, kPairFields, 2, sizeof(PairValue), 0, 0});
const RegisterComponentDescriptor kWide({"TestWide", "test", nullptr, kWideFields, 1, sizeof(WideValue), 0, 0});

std::vector<std::string> Split(const std::string& raw) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = raw.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(raw.substr(start, comma - start));
    out.push_back(raw.substr(start));
    return out;
}

// One line as the loader hands it over: key, split values, raw text, entity.
EntityComponentSet FillLine(const std::string& name, const std::string& raw, const std::string& entity = "Crate") {
    EntityComponentSet set;
    EntityComponentSet::Fill(name, Split(raw), raw, entity, set);
    return set;
}

template <typename T> T ValueOf(const EntityComponentSet& set) {
    T v{};
    EXPECT_EQ(set.components.size(), 1u);
    if (set.components.size() == 1) {
        EXPECT_EQ(set.components[0].bytes.size(), sizeof(T));
        std::memcpy(&v, set.components[0].bytes.data(), sizeof(T));
    }
    return v;
}

std::vector<std::string> SceneWarnings();

class ComponentLines : public QvTest::TempDirTest {};

TEST_F(ComponentLines, WorkedExampleOfAVectorAndAScalarField) {
    struct Case { const char* raw; bool ok; float a[3]; float b; };
    const Case cases[] = {
        {"1, 2", true, {1, 1, 1}, 2},       {"1, 2, 3, 4", true, {1, 2, 3}, 4}, {"5", false, {}, 0},
        {"1, 2, 3, 4, 5", true, {1, 2, 3}, 4}, {"2.5m,7", true, {2.5f, 2.5f, 2.5f}, 7},
        {"1,,3,4", false, {}, 0},          {"1,2,3,4,", true, {1, 2, 3}, 4},   {"0x1p3, -inf", true, {8, 8, 8}, -INFINITY},
        {"", false, {}, 0},                 {"a, b", false, {}, 0},
    };
    for (const Case& c : cases) {
        const EntityComponentSet set = FillLine("TestPair", c.raw);
        if (!c.ok) {
            EXPECT_TRUE(set.components.empty()) << c.raw;
            continue;
        }
        ASSERT_EQ(set.components.size(), 1u) << c.raw;
        EXPECT_EQ(set.components[0].descriptor, ComponentDescriptorRegistry::Find("TestPair"));
        const PairValue v = ValueOf<PairValue>(set);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(v.a[j], c.a[j]) << c.raw << " lane " << j;
        EXPECT_EQ(v.b, c.b) << c.raw;
    }
    const WideValue w = ValueOf<WideValue>(FillLine("TestWide", "0.5"));
    for (float lane : w.v) EXPECT_EQ(lane, 0.5f);
    const WideValue w2 = ValueOf<WideValue>(FillLine("TestWide", " 1,2,3,4"));
    EXPECT_EQ(w2.v[0], 1.0f);
    EXPECT_EQ(w2.v[3], 4.0f);
}

TEST_F(ComponentLines, RealEngineDescriptors) {
    // Collider2D: shape (u8) and the ids (u32) stay zero and take no value.
    ASSERT_NE(ComponentDescriptorRegistry::Find("Collider2D"), nullptr);
    const EntityComponentSet set = FillLine("Collider2D", "1, 2, 3, 4");
    ASSERT_EQ(set.components.size(), 1u);
    const auto& bytes = set.components[0].bytes;
    ASSERT_EQ(bytes.size(), 32u);
    float dims[2], offset[2];
    std::memcpy(dims, bytes.data() + 8, 8);
    std::memcpy(offset, bytes.data() + 16, 8);
    EXPECT_EQ(dims[0], 1.0f);
    EXPECT_EQ(dims[1], 2.0f);
    EXPECT_EQ(offset[0], 3.0f);
    EXPECT_EQ(offset[1], 4.0f);
    EXPECT_EQ(bytes[0], 0);
    for (size_t i = 24; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;

    const float* pos = nullptr;
    const EntityComponentSet p = FillLine("Position", "1.5, -2, 3e1");
    ASSERT_EQ(p.components.size(), 1u);
    pos = reinterpret_cast<const float*>(p.components[0].bytes.data());
    EXPECT_EQ(pos[0], 1.5f);
    EXPECT_EQ(pos[1], -2.0f);
    EXPECT_EQ(pos[2], 30.0f);
    EXPECT_TRUE(SceneWarnings().empty());
}

// The warned-names list lives for the process, so a repeated run of this test uses fresh
// short names (the first run uses the plain ones).
std::vector<std::string> SceneWarnings() {
    std::vector<std::string> out;
    for (const std::string& m : QvTest::LogMessages())
        if (m.rfind("[WARN] [Scene] -", 0) == 0) out.push_back(m);
    return out;
}

const char* Keep(const std::string& text) {
    static std::deque<std::string> kept;
    return kept.emplace_back(text).c_str();
}

TEST_F(ComponentLines, WarningsAreExactAndOncePerShortName) {
    static int run = 0;
    const std::string n = run++ == 0 ? "" : std::to_string(run);
    const std::string wobble = "Wobble" + n, typo = "Wobbel" + n, ints = "TestInts" + n;
    ComponentDescriptorRegistry::Register({Keep(wobble), "test", nullptr, kWobbleFields, 1, sizeof(float), 0, 0});
    ComponentDescriptorRegistry::Register({Keep(ints), "test", nullptr, kIntsFields, 3, sizeof(IntsValue), 0, 0});
    const bool realFirst = n.empty();  // the real descriptors warn in the first run only

    EXPECT_TRUE(FillLine(wobble, "a, b", "Crate").components.empty());
    EXPECT_TRUE(FillLine(wobble, "x", "Barrel").components.empty());  // second entity: silent
    EXPECT_TRUE(FillLine(typo, "1", "Crate").components.empty());
    EXPECT_TRUE(FillLine(typo, "1", "Lamp").components.empty());
    EXPECT_TRUE(FillLine("Occluder", "1, 2", "Wall").components.empty());  // a real tag
    EXPECT_TRUE(FillLine("EditorCamera", "1", "Cam").components.empty());  // real, integers only
    EXPECT_TRUE(FillLine(ints, "1, 2, 3", "Box").components.empty());
    std::vector<std::string> want = {
        "[WARN] [Scene] -" + wobble + ": could not be filled from 'a, b' -- check the value count and that each is a "
        "number (first seen on 'Crate')",
        "[WARN] [Scene] -" + typo + ": no component declares that short name -- check the spelling, or the component "
        "is not compiled into this build (first seen on 'Crate')",
    };
    if (realFirst) {
        want.push_back("[WARN] [Scene] -Occluder: is registered but declares no fields, so a value list has nothing to "
                       "fill -- a tag takes no `:values` (first seen on 'Wall')");
        want.push_back("[WARN] [Scene] -EditorCamera: could not be filled from '1' -- check the value count and that "
                       "each is a number (first seen on 'Cam')");
    }
    want.push_back("[WARN] [Scene] -" + ints + ": could not be filled from '1, 2, 3' -- check the value count and that "
                   "each is a number (first seen on 'Box')");
    EXPECT_EQ(SceneWarnings(), want);

    // The next scene load: the same problems on other entities stay silent.
    EXPECT_TRUE(FillLine(wobble, "q", "Other").components.empty());
    EXPECT_TRUE(FillLine(typo, "q", "Other").components.empty());
    EXPECT_TRUE(FillLine("Occluder", "", "Other").components.empty());
    Scene::WarnComponentOnce(ints, "again");
    EXPECT_EQ(SceneWarnings(), want);
    Scene::WarnComponentOnce("Fresh" + n, "first");
    Scene::WarnComponentOnce("Fresh" + n, "second");
    want.push_back("[WARN] [Scene] -Fresh" + n + ": first");
    EXPECT_EQ(SceneWarnings(), want);
}

TEST(EulerDegrees, YThenXThenZInSinglePrecision) {
    auto formula = [](float x, float y, float z) {
        const float k = 0.017453292f;
        uint32_t bits;
        std::memcpy(&bits, &k, 4);
        EXPECT_EQ(bits, 0x3C8EFA35u);
        const float sx = sinf(x * k * 0.5f), cx = cosf(x * k * 0.5f), sy = sinf(y * k * 0.5f),
                    cy = cosf(y * k * 0.5f), sz = sinf(z * k * 0.5f), cz = cosf(z * k * 0.5f);
        return Quaternion{cx * sy * sz + sx * cy * cz, cx * sy * cz - sx * cy * sz, cx * cy * sz - sx * sy * cz,
                          cx * cy * cz + sx * sy * sz};
    };
    // Qx * Qy * Qz, the order the engine does not use.
    auto xyz = [](float x, float y, float z) {
        const float k = 0.017453292f;
        const float sx = sinf(x * k * 0.5f), cx = cosf(x * k * 0.5f), sy = sinf(y * k * 0.5f),
                    cy = cosf(y * k * 0.5f), sz = sinf(z * k * 0.5f), cz = cosf(z * k * 0.5f);
        return Quaternion{sx * cy * cz + cx * sy * sz, cx * sy * cz - sx * cy * sz, cx * cy * sz + sx * sy * cz,
                          cx * cy * cz - sx * sy * sz};
    };
    const struct { float x, y, z; Quaternion q; } cases[] = {
        {0, 0, 0, {0, 0, 0, 1}},
        {0, 90, 0, {0, 0.7071f, 0, 0.7071f}},
        {90, 0, 0, {0.7071f, 0, 0, 0.7071f}},
        {30, 45, 60, {0.3919f, 0.2006f, 0.3604f, 0.8224f}},
    };
    for (const auto& c : cases) {
        const Quaternion q = Scene::EulerDegreesToQuaternion(c.x, c.y, c.z);
        const Quaternion f = formula(c.x, c.y, c.z);
        EXPECT_EQ(std::memcmp(&q, &f, sizeof q), 0) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(q.x, c.q.x, 1e-4f);
        EXPECT_NEAR(q.y, c.q.y, 1e-4f);
        EXPECT_NEAR(q.z, c.q.z, 1e-4f);
        EXPECT_NEAR(q.w, c.q.w, 1e-4f);
    }
    const Quaternion other = xyz(30, 45, 60);
    const Quaternion q = Scene::EulerDegreesToQuaternion(30, 45, 60);
    EXPECT_GT(std::fabs(other.x - q.x) + std::fabs(other.z - q.z) + std::fabs(other.w - q.w), 0.01f);
}

}  // namespace
}  // namespace Oskeldar::Quorvane
