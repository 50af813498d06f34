#include "Compile/ImageSelection.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <limits>

#include "Compile/HtmlSpace.h"
#include "Host/AsciiText.h"
#include "Html/DocumentStorage.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Compile {
namespace {

using Quorvane::EqualsIgnoreAsciiCase;

constexpr std::uint8_t kPictureId = 73, kSourceId = 88;
constexpr std::uint16_t kMediaId = 79, kSizesId = 115, kSrcId = 119, kSrcsetId = 122, kTypeId = 131;

bool ImageSelectionIsDigit(char c) { return c >= '0' && c <= '9'; }


// Out-of-range doubles become infinities rather than an undefined conversion.
float ToFloat(double v) {
    if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

std::optional<double> ToDouble(std::string_view s) {
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Digits, optionally "." and digits (one digit at least), then an optional exponent.
std::optional<double> SrcsetNumber(std::string_view s) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && ImageSelectionIsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && ImageSelectionIsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < s.size() && ImageSelectionIsDigit(s[i])) ++i;
        if (i == start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return ToDouble(s);
}

bool DigitsOnly(std::string_view s) {
    return std::all_of(s.begin(), s.end(), ImageSelectionIsDigit);
}

struct Descriptors {
    std::optional<double> density, width;
    bool error = false;
};

void Evaluate(std::string_view token, Descriptors& d) {
    const char last = token.back();
    const std::string_view number = token.substr(0, token.size() - 1);
    const auto value = SrcsetNumber(number);
    const bool fresh = !d.density && !d.width;
    if (last == 'x' && value && fresh) {
        d.density = *value;
    } else if (last == 'w' && DigitsOnly(number) && value && *value > 0 && fresh) {
        d.width = *value;
    } else if (!(last == 'h' && DigitsOnly(number) && value)) {
        d.error = true;
    }
}

// Calls f(url, descriptors) for every candidate, valid or not.
template <typename F>
void ReadSrcset(std::string_view s, F&& f) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (true) {
        while (i < n && (IsHtmlSpace(s[i]) || s[i] == ',')) ++i;
        if (i >= n) return;
        const std::size_t start = i;
        while (i < n && !IsHtmlSpace(s[i])) ++i;
        std::string_view url = s.substr(start, i - start);
        Descriptors d;
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',') url.remove_suffix(1);
        } else {
            int depth = 0;
            std::size_t token = i;
            bool ended = false;
            for (; i < n; ++i) {
                const char c = s[i];
                if (depth == 0 && (IsHtmlSpace(c) || c == ',')) {
                    if (i > token) Evaluate(s.substr(token, i - token), d);
                    token = i + 1;
                    if (c == ',') {
                        ++i;
                        ended = true;
                        break;
                    }
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')' && depth > 0) {
                    --depth;
                }
            }
            if (!ended && token < n) Evaluate(s.substr(token), d);
        }
        f(url, d);
    }
}

float DensityOf(const Descriptors& d, float sourceSize) {
    // An infinite source size would make an infinite width NaN; the largest float keeps the order.
    if (d.width) return ToFloat(*d.width) / std::min(sourceSize, FLT_MAX);
    if (d.density) return ToFloat(*d.density);
    return 1;
}

bool LooksLikeMediaCondition(std::string_view condition) {
    std::string_view c = TrimHtmlSpace(condition);
    if (c.size() > 3 && EqualsIgnoreAsciiCase(c.substr(0, 3), "not") && IsHtmlSpace(c[3])) c = TrimHtmlSpace(c.substr(3));
    return !c.empty() && c.front() == '(';
}

std::optional<std::string_view> Attribute(const Html::DomStorage& document, std::uint32_t node, std::uint16_t id) {
    const Html::AttributeLookup a = document.FindAttribute(node, id, {});
    if (!a.found) return std::nullopt;
    return document.AttributeValue(a.index);
}

bool IsHtmlElement(const Html::DomStorage& document, std::uint32_t node, std::uint8_t id) {
    return node < document.nodeCount &&
           document.views.kind.data[node] == static_cast<std::uint8_t>(Html::NodeKind::HtmlElement) &&
           document.views.elementId.data[node] == id;
}

std::string_view TypeEssence(std::string_view type) {
    const std::size_t semicolon = type.find(';');
    return TrimHtmlSpace(semicolon == std::string_view::npos ? type : type.substr(0, semicolon));
}

}  // namespace

void ParseSrcset(std::string_view srcset, float sourceSize, std::vector<SrcsetCandidate>& out) {
    ReadSrcset(srcset, [&](std::string_view url, const Descriptors& d) {
        if (!d.error) out.push_back(SrcsetCandidate{url, DensityOf(d, sourceSize)});
    });
}

std::optional<SrcsetCandidate> SelectSrcsetCandidate(std::string_view srcset, std::string_view sizes, std::string_view src,
                                                     const ImageEnvironment& environment) {
    bool hasWidth = false;
    ReadSrcset(srcset, [&](std::string_view, const Descriptors& d) { hasWidth = hasWidth || (!d.error && d.width); });
    const float sourceSize = hasWidth ? ToFloat(EvaluateSizes(sizes, environment)) : 1.0f;
    const bool offerSrc = !src.empty() && !hasWidth;

    const float target = ToFloat(environment.devicePixelRatio);
    std::optional<SrcsetCandidate> lower, upper;
    float mostAvailable = -std::numeric_limits<float>::infinity();
    auto offer = [&](SrcsetCandidate c) {
        if (c.density < target) {
            if (!lower || c.density > lower->density) lower = c;
        } else if (!upper || c.density < upper->density) {
            upper = c;
        }
        if (IsCandidateAvailable(c.url, environment)) mostAvailable = std::max(mostAvailable, c.density);
    };
    ReadSrcset(srcset, [&](std::string_view url, const Descriptors& d) {
        if (!d.error) offer(SrcsetCandidate{url, DensityOf(d, sourceSize)});
    });
    if (offerSrc) offer(SrcsetCandidate{src, 1});

    SrcsetCandidate chosen;
    if (lower && upper) {
        // The geometric mean in 32-bit floats: the threshold a double computation moves.
        const float mean = std::sqrt(lower->density * upper->density);
        chosen = target <= 1 || mean <= target ? *upper : *lower;
    } else if (lower || upper) {
        chosen = lower ? *lower : *upper;
    } else {
        return std::nullopt;
    }
    if (chosen.density >= mostAvailable) return chosen;

    std::vector<SrcsetCandidate> all;
    ParseSrcset(srcset, sourceSize, all);
    if (offerSrc) all.push_back(SrcsetCandidate{src, 1});
    std::stable_sort(all.begin(), all.end(), [](const SrcsetCandidate& a, const SrcsetCandidate& b) { return a.density < b.density; });
    SrcsetCandidate result = chosen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0 && all[i].density == all[i - 1].density) continue;
        if (all[i].density > chosen.density && IsCandidateAvailable(all[i].url, environment)) result = all[i];
    }
    return result;
}

bool IsCandidateAvailable(std::string_view url, const ImageEnvironment& environment) {
    if (url.size() >= 5 && EqualsIgnoreAsciiCase(url.substr(0, 5), "data:")) return true;
    return environment.availability && environment.availability(url);
}

double EvaluateSizes(std::string_view sizes, const ImageEnvironment& environment) {
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i <= sizes.size(); ++i) {
        const bool end = i == sizes.size();
        if (!end) {
            const char c = sizes[i];
            if (c == '(') ++depth;
            else if (c == ')' && depth > 0) --depth;
            if (c != ',' || depth != 0) continue;
        }
        const std::string_view entry = TrimHtmlSpace(sizes.substr(start, i - start));
        start = i + 1;
        std::size_t tokenStart = 0;
        for (std::size_t k = entry.size(); k > 0; --k)
            if (IsHtmlSpace(entry[k - 1]) || entry[k - 1] == ')') {
                tokenStart = k;
                break;
            }
        const std::string_view condition = entry.substr(0, tokenStart);
        const auto size = ParseSizesLength(entry.substr(tokenStart), environment);
        if (!size) continue;
        if (TrimHtmlSpace(condition).empty()) return *size;
        if (!LooksLikeMediaCondition(condition)) continue;
        if (!environment.mediaEvaluator || environment.mediaEvaluator(condition)) return *size;
    }
    return environment.viewportWidth;
}

std::optional<double> ParseSizesLength(std::string_view text, const ImageEnvironment& environment) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::size_t i = 0;
    while (i < s.size() && ImageSelectionIsDigit(s[i])) ++i;
    if (i + 1 < s.size() && s[i] == '.' && ImageSelectionIsDigit(s[i + 1])) {
        i += 2;
        while (i < s.size() && ImageSelectionIsDigit(s[i])) ++i;
    }
    if (i == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && ImageSelectionIsDigit(s[k])) {
            while (k < s.size() && ImageSelectionIsDigit(s[k])) ++k;
            i = k;
        }
    }
    const auto value = ToDouble(s.substr(0, i));
    if (!value) return std::nullopt;
    std::string_view unit = s.substr(i);
    if (unit.empty()) return *value == 0 ? std::optional<double>(0.0) : std::nullopt;
    static constexpr struct {
        std::string_view name;
        double factor;
    } kAbsolute[] = {{"px", 1},
                     {"in", 96},
                     {"cm", 37.79527559055118},
                     {"mm", 3.7795275590551185},
                     {"q", 0.9448818897637796},
                     {"pt", 1.3333333333333333},
                     {"pc", 16}};
    for (const auto& u : kAbsolute)
        if (EqualsIgnoreAsciiCase(unit, u.name)) return *value * u.factor;
    if (EqualsIgnoreAsciiCase(unit, "em") || EqualsIgnoreAsciiCase(unit, "rem")) return *value * environment.fontSize;
    if (unit.size() > 2) {
        const char first = Quorvane::AsciiLower(unit.front());
        if (first == 'd' || first == 'l' || first == 's') unit.remove_prefix(1);
    }
    const double w = environment.viewportWidth, h = environment.viewportHeight;
    double dimension;
    if (EqualsIgnoreAsciiCase(unit, "vw") || EqualsIgnoreAsciiCase(unit, "vi")) dimension = w;
    else if (EqualsIgnoreAsciiCase(unit, "vh") || EqualsIgnoreAsciiCase(unit, "vb")) dimension = h;
    else if (EqualsIgnoreAsciiCase(unit, "vmin")) dimension = std::min(w, h);
    else if (EqualsIgnoreAsciiCase(unit, "vmax")) dimension = std::max(w, h);
    else return std::nullopt;
    return *value * dimension / 100;
}

bool IsSupportedImageType(std::string_view type) noexcept {
    static constexpr std::string_view kTypes[] = {
        "image/apng", "image/avif", "image/bmp",    "image/gif",     "image/jpeg",
        "image/jpg",  "image/pjpeg", "image/png",   "image/svg+xml", "image/vnd.microsoft.icon",
        "image/webp", "image/x-icon", "image/x-png", "image/x-xbitmap"};
    const std::string_view t = TypeEssence(type);
    if (t.empty()) return true;
    for (std::string_view known : kTypes)
        if (EqualsIgnoreAsciiCase(t, known)) return true;
    return false;
}

int ImageTypeRank(std::string_view type) noexcept {
    const std::string_view t = TypeEssence(type);
    if (EqualsIgnoreAsciiCase(t, "image/avif")) return 0;
    if (EqualsIgnoreAsciiCase(t, "image/webp")) return 1;
    return 2;
}

std::optional<ImageSourceChoice> SelectImageSource(std::span<const PictureSourceAttributes> sources,
                                                   const ImgAttributes& img, const ImageEnvironment& environment) {
    const bool modern = environment.modernImageTypes != 0;
    std::optional<ImageSourceChoice> chosen;
    int chosenRank = 0;
    std::string_view chosenMedia;
    for (const PictureSourceAttributes& s : sources) {
        if (chosen && chosenRank == 0) break;
        if (!s.srcset || s.srcset->empty()) continue;
        const std::string_view mediaText = s.media.value_or(std::string_view());
        const std::string_view media = TrimHtmlSpace(mediaText);
        if (chosen && !EqualsIgnoreAsciiCase(media, chosenMedia)) continue;
        const std::string_view type = s.type.value_or(std::string_view());
        if (!IsSupportedImageType(type)) continue;
        if (!modern && ImageTypeRank(type) != 2) continue;
        if (!media.empty() && environment.mediaEvaluator && !environment.mediaEvaluator(mediaText)) continue;
        const auto candidate = SelectSrcsetCandidate(*s.srcset, s.sizes.value_or(std::string_view()), {}, environment);
        if (!candidate) continue;
        const int rank = modern ? ImageTypeRank(type) : 0;
        if (chosen && rank >= chosenRank) continue;
        chosen = ImageSourceChoice{candidate->url, candidate->density, s.sizes ? EvaluateSizes(*s.sizes, environment) : -1,
                                   s.element};
        chosenRank = rank;
        chosenMedia = media;
    }
    if (chosen) return chosen;
    const std::string_view src = TrimHtmlSpace(img.src.value_or(std::string_view()));
    const auto candidate = SelectSrcsetCandidate(img.srcset.value_or(std::string_view()),
                                                 img.sizes.value_or(std::string_view()), src, environment);
    if (!candidate) return std::nullopt;
    return ImageSourceChoice{candidate->url, candidate->density, img.sizes ? EvaluateSizes(*img.sizes, environment) : -1,
                             img.element};
}

std::optional<ImageSourceChoice> SelectImageSource(const Html::DomStorage& document, std::uint32_t img,
                                                   const ImageEnvironment& environment) {
    if (img >= document.nodeCount) return std::nullopt;
    std::vector<PictureSourceAttributes> sources;
    const std::uint32_t parent = document.views.parent.data[img];
    if (IsHtmlElement(document, parent, kPictureId)) {
        for (std::uint32_t child = document.views.firstChild.data[parent];
             child != Html::kNone && child < document.nodeCount && child != img;
             child = document.views.nextSibling.data[child]) {
            if (!IsHtmlElement(document, child, kSourceId)) continue;
            sources.push_back(PictureSourceAttributes{Attribute(document, child, kSrcsetId), Attribute(document, child, kMediaId),
                                                      Attribute(document, child, kTypeId), Attribute(document, child, kSizesId),
                                                      child});
        }
    }
    return SelectImageSource(sources, ImgAttributes{Attribute(document, img, kSrcId), Attribute(document, img, kSrcsetId),
                                                    Attribute(document, img, kSizesId), img},
                             environment);
}

}  // namespace Oskeldar::Brevanta::Compile
