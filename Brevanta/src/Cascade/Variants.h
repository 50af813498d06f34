#pragma once
// How much of the state and width variants a cascade pass computes; the cascade's
// StyleEnvironment::variantMode holds the same values.
#include <cstdint>

namespace Oskeldar::Brevanta::Css {

enum class Variants : std::uint8_t {
    All = 0,                 // every element's variants
    None = 1,                // base styles only
    UntilSizeContainer = 2,  // stop at the first size container a container condition may read
};

}  // namespace Oskeldar::Brevanta::Css
