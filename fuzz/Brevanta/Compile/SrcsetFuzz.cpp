// srcset and sizes text on arbitrary bytes: candidates are views into the srcset with
// densities that are numbers, the source size is a number, and the selected candidate is
// one of the parsed ones or the fallback.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Compile/ImageSelection.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Byte 0 picks the device pixel ratio; the rest is srcset, a NUL, then sizes.
    std::unique_ptr<char[]> copy(new char[size]);
    std::memcpy(copy.get(), data, size);
    const std::string_view all(copy.get() + 1, size - 1);
    const std::size_t nul = all.find('\0');
    const std::string_view srcset = all.substr(0, nul);
    const std::string_view sizes = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
    ImageEnvironment environment;
    environment.devicePixelRatio = 0.25 * (data[0] % 16);
    environment.viewportWidth = 1 + data[0] * 7;
    environment.mediaEvaluator = TextPredicate{[](void*, std::string_view text) { return text.size() % 2 == 0; }, nullptr};
    const auto inside = [&](std::string_view v, std::string_view in) {
        return v.empty() || (v.data() >= in.data() && v.data() + v.size() <= in.data() + in.size());
    };

    const double sourceSize = EvaluateSizes(sizes, environment);
    if (std::isnan(sourceSize)) std::abort();
    std::vector<SrcsetCandidate> out;
    ParseSrcset(srcset, static_cast<float>(std::fmin(std::fabs(sourceSize), 1e30)), out);
    for (const SrcsetCandidate& c : out)
        if (c.url.empty() || !inside(c.url, srcset) || std::isnan(c.density)) std::abort();

    const std::string_view src = "fallback.png";
    const auto chosen = SelectSrcsetCandidate(srcset, sizes, src, environment);
    if (chosen) {
        if (!(chosen->url.data() == src.data() || inside(chosen->url, srcset))) std::abort();
        if (std::isnan(chosen->density)) std::abort();
    }
    return 0;
}
