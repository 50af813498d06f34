#pragma once
// The request fields every fetch sends, composed from a few facts about the request
// (destination, mode, site, activation, priority, accepted codings and languages, user
// agent) in one fixed order, and stored as a compact field block.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Net/Http/MessageRecords.h"

namespace Oskeldar::Brevanta::Http {

struct AcceptedLanguage {
    std::string_view tag;
    uint16_t weight = 1000;  // thousandths; 1000 is q=1
};

// All texts are views the caller keeps alive.
struct RequestFieldInputs {
    std::string_view method;
    std::string_view authority;         // may be empty
    std::string_view defaultAuthority;  // the authority that needs no Host field
    std::string_view target;
    uint8_t destination = 0;  // RequestDestination
    uint8_t mode = 0;         // fetch mode
    uint8_t site = 0;         // fetch site
    uint8_t userActivated = 0;
    uint8_t urgency = 3;
    uint8_t incremental = 0;
    std::span<const std::string_view> codings;  // in preference order
    std::span<const AcceptedLanguage> languages;
    std::string_view userAgent;  // may be empty
};

inline constexpr uint32_t kMaxComposedFields = 10;

// Names are constant lowercase texts; values lie in the caller's value writer.
struct ComposedFields {
    std::array<FieldLine, kMaxComposedFields> lines{};
    uint32_t count = 0;
    std::span<const FieldLine> Lines() const { return {lines.data(), count}; }
};

// On failure the value writer's used length is as it was and no lines are returned.
Core::Result<ComposedFields> ComposeRequestFields(const RequestFieldInputs& inputs, TextWriter& values);
// The composed lines and the request line's parts, appended to `block` as one compact
// field block; both writers are left as they were on failure.
Core::Status ComposeRequestBlock(const RequestFieldInputs& inputs, TextWriter& values, SfValueStore& scratch,
                                 TextWriter& block);

}  // namespace Oskeldar::Brevanta::Http
