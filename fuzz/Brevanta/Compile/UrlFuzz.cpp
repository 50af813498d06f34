// Resolves a reference against a base, both taken from the input (split at the first
// NUL byte): a result exists whenever the base has a scheme, it always has a lower-case
// scheme itself, and as an absolute reference it resolves against no base at all.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Compile/UrlResolution.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const std::string_view base = cut == std::string_view::npos ? all : all.substr(0, cut);
    const std::string_view reference = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    const auto r = ResolveUrl(base, reference);
    if (SplitUrlReference(base).scheme && !r) std::abort();
    if (!r) return 0;
    const auto scheme = SplitUrlReference(*r).scheme;
    if (!scheme) std::abort();
    for (char c : *scheme)
        if (c >= 'A' && c <= 'Z') std::abort();
    if (!ResolveUrl("", *r)) std::abort();
    return 0;
}
