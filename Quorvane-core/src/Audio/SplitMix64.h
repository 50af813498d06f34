#pragma once
// One step of the SplitMix64 generator with the value as its state: a cheap, well-mixed hash
// for open-addressing tables keyed by ids and chunk keys.
#include <cstdint>

namespace Oskeldar::Quorvane::Audio {

inline uint64_t SplitMix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace Oskeldar::Quorvane::Audio
