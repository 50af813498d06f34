// Test components for the refusal kinds the engine's catalogue lacks, and a one-lane
// quantity for the Get/SetNumber runs.
#include "Ecs/ComponentDescriptor.h"

namespace Oskeldar::Quorvane {
namespace {

using T = ComponentFieldType;

// The second field starts at 4, right after the four bytes of first, and its three floats end at
// 16, the number kPairD passes. Change a type or offset here and that number must follow.
constexpr ComponentField kPair[] = {
    {"first", T::F32, 0, "pair_first", nullptr},
    {"second", T::F32x3, 4, "pair_second", nullptr},
};
constexpr ComponentField kAsset[] = {{"script", T::U32, 0, "script_ref", ".qvscript"}};
// The two entries differ: loose is a plain F32 with a null fourth value, while opaque has a name
// there but a type cast from 9.
constexpr ComponentField kNoStore[] = {
    {"loose", T::F32, 0, nullptr, nullptr},
    {"opaque", static_cast<T>(9), 4, "opaque_col", nullptr},
};
constexpr ComponentField kSpan[] = {{"value", T::F32x3, 0, nullptr, nullptr}};
constexpr ComponentField kHealth[] = {{"hp", T::F32, 0, "hp", nullptr}};

// The pointer to a field array carries no length, so the count beside it must match the array. The
// arrays have static storage, so the pointers stay valid after start-up.
const RegisterComponentDescriptor kPairD({"ScriptTestPair", "", "pair_first", kPair, 2, 16, 0, 0});
const RegisterComponentDescriptor kAssetD({"ScriptTestAsset", "", "script_ref", kAsset, 1, 4, 0, 0});
const RegisterComponentDescriptor kNoStoreD({"ScriptTestNoStore", "", nullptr, kNoStore, 2, 8, 0, 0});
const RegisterComponentDescriptor kSpanD({"ScriptTestSpan", "", "span_x", kSpan, 1, 12, 0, 0});
const RegisterComponentInfo kSpanI("ScriptTestSpan", "", "span_x", 1, 0);
const RegisterComponentDescriptor kTagD({"ScriptTestTag", "", nullptr, nullptr, 0, 1, 0, 0});
const RegisterComponentDescriptor kHealthD({"ScriptTestHealth", "", "hp", kHealth, 1, 4, 0, 0});

}  // namespace
}  // namespace Oskeldar::Quorvane
