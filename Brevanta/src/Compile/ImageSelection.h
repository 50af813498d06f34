#pragma once
// Which image an `img` fetches and at which density it is drawn: the `source` children of a
// `picture` (media, type and format preference), `srcset` candidates with their
// descriptors, `sizes` lists evaluated to a source size, and the density closest to the
// device pixel ratio, upgraded when a denser candidate is already at hand. Results are
// views into the attribute texts. No state lives between calls; loader thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace Oskeldar::Brevanta::Html {
struct DomStorage;
}

namespace Oskeldar::Brevanta::Compile {

// A predicate over a text with its own context, empty when `call` is null.
struct TextPredicate {
    bool (*call)(void* context, std::string_view text) = nullptr;
    void* context = nullptr;
    explicit operator bool() const noexcept { return call != nullptr; }
    bool operator()(std::string_view text) const { return call(context, text); }
};

struct ImageEnvironment {
    double viewportWidth = 1280;
    double viewportHeight = 720;
    double fontSize = 16;
    double devicePixelRatio = 1.0;
    std::uint8_t modernImageTypes = 0;
    TextPredicate mediaEvaluator;  // condition text -> holds
    TextPredicate availability;    // candidate URL text -> already at hand
};

struct SrcsetCandidate {
    std::string_view url;
    float density = 1;
};

struct ImageSourceChoice {
    std::string_view url;
    float density = 1;
    double sizes = -1;             // the chosen element's evaluated `sizes`, -1 without one
    std::uint32_t element = 0;     // node of the chosen `source`, or the img's node
};

std::optional<ImageSourceChoice> SelectImageSource(const Html::DomStorage& document, std::uint32_t img,
                                                   const ImageEnvironment& environment);
// The same choice over attribute values read elsewhere (a token's): the picture's `source`
// children before the img, in order, then the img; an absent attribute is nullopt.
struct PictureSourceAttributes {
    std::optional<std::string_view> srcset, media, type, sizes;
    std::uint32_t element = 0;
};
struct ImgAttributes {
    std::optional<std::string_view> src, srcset, sizes;
    std::uint32_t element = 0;
};
std::optional<ImageSourceChoice> SelectImageSource(std::span<const PictureSourceAttributes> sources,
                                                   const ImgAttributes& img, const ImageEnvironment& environment);
// An empty src means there is no fallback.
std::optional<SrcsetCandidate> SelectSrcsetCandidate(std::string_view srcset, std::string_view sizes, std::string_view src,
                                                     const ImageEnvironment& environment);
// Appends every valid candidate with its density.
void ParseSrcset(std::string_view srcset, float sourceSize, std::vector<SrcsetCandidate>& out);
// The source size in CSS pixels; the viewport width when no entry applies.
double EvaluateSizes(std::string_view sizes, const ImageEnvironment& environment);
std::optional<double> ParseSizesLength(std::string_view text, const ImageEnvironment& environment);
bool IsCandidateAvailable(std::string_view url, const ImageEnvironment& environment);
bool IsSupportedImageType(std::string_view type) noexcept;
// 0 AVIF, 1 WebP, 2 anything else (the empty type included).
int ImageTypeRank(std::string_view type) noexcept;

}  // namespace Oskeldar::Brevanta::Compile
