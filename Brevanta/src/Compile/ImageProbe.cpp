#include "Compile/ImageProbe.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "Core/LittleEndian.h"
#include "Host/AsciiText.h"

namespace Oskeldar::Brevanta::Compile {

using Core::Error;
using Core::Fail;
using Core::LoadBe;
using Core::LoadLe;

namespace {

constexpr std::uint32_t kMaxSide = 65535;
constexpr std::size_t kSvgWindow = 65536;  // bytes of an SVG examined
constexpr std::uint32_t kMaxItems = 256;   // JPEG segments, AVIF boxes, SVG prolog items

bool Match(ProbeBytes b, std::size_t at, std::string_view s) noexcept {
    return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

Core::Result<ImageSizeProbe> ProbePng(ProbeBytes b) noexcept {
    if (b.size() > 23 && LoadBe<std::uint32_t>(b.data() + 8) == 13 && Match(b, 12, "IHDR"))
        return MakeImageSizeProbe(ProbedImageFormat::Png, LoadBe<std::uint32_t>(b.data() + 16),
                                  LoadBe<std::uint32_t>(b.data() + 20));
    return Fail(b.size() > 23 ? Error::InvalidStructure : Error::Truncated);
}

Core::Result<ImageSizeProbe> ProbeBmp(ProbeBytes b) noexcept {
    if (b.size() < 18) return Fail(Error::Truncated);
    const std::uint32_t h = LoadLe<std::uint32_t>(b.data() + 14);
    if (h != 12 && h != 40 && h != 52 && h != 56 && h != 64 && h != 108 && h != 124)
        return Fail(Error::InvalidStructure);
    if (h == 12) {
        if (b.size() < 22) return Fail(Error::Truncated);
        return MakeImageSizeProbe(ProbedImageFormat::Bmp, LoadLe<std::uint16_t>(b.data() + 18),
                                  LoadLe<std::uint16_t>(b.data() + 20));
    }
    if (b.size() < 26) return Fail(Error::Truncated);
    const std::int32_t w = LoadLe<std::int32_t>(b.data() + 18);
    if (w < 0) return Fail(Error::InvalidStructure);
    // In 64 bits: the magnitude of INT32_MIN does not fit a 32-bit integer.
    const std::int64_t height = LoadLe<std::int32_t>(b.data() + 22);
    return MakeImageSizeProbe(ProbedImageFormat::Bmp, static_cast<std::uint32_t>(w),
                              static_cast<std::uint64_t>(height < 0 ? -height : height));
}

bool IsAvifBrand(ProbeBytes b) noexcept {
    if (b.size() < 8 || !Match(b, 4, "ftyp")) return false;
    const std::uint32_t s = LoadBe<std::uint32_t>(b.data());
    if (s < 8 || s > b.size()) return false;
    auto brand = [&](std::size_t at) { return at + 4 <= s && (Match(b, at, "avif") || Match(b, at, "avis")); };
    if (brand(8)) return true;
    for (std::size_t at = 16; at + 4 <= s; at += 4)
        if (brand(at)) return true;
    return false;
}

// ---- SVG ----

bool IsSvgSpace(std::uint8_t c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view TrimSvg(std::string_view s) noexcept {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSvgSpace(static_cast<std::uint8_t>(s[b]))) ++b;
    while (e > b && IsSvgSpace(static_cast<std::uint8_t>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The SVG number at the start of s: sign, digits, "." and digits, exponent. Length 0 when none.
std::size_t SvgNumberLength(std::string_view s) noexcept {
    auto digit = [&](std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    std::size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (digit(i)) ++i, ++digits;
    if (i < s.size() && s[i] == '.' && digit(i + 1)) {
        ++i;
        while (digit(i)) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (digit(j)) {
            while (digit(j)) ++j;
            i = j;
        }
    }
    return i;
}

double SvgNumberValue(std::string_view s) noexcept {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone out of range; overflow reads as infinity, underflow as 0.
        const std::size_t e = s.find_first_of("eE");
        const bool negativeExponent = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
        v = negativeExponent ? 0.0 : (s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    return v;
}

struct SvgUnit {
    std::string_view name;
    double factor;
    bool fontRelative;
};
// Absolute units at 96 px per inch.
constexpr SvgUnit kSvgUnits[] = {
    {"", 1, false},          {"px", 1, false},          {"in", 96, false},        {"cm", 96 / 2.54, false},
    {"mm", 96 / 25.4, false}, {"q", 96 / 101.6, false}, {"pt", 4.0 / 3.0, false}, {"pc", 16, false},
    {"em", 16, true},         {"rem", 16, true},
};

struct SvgLength {
    bool present = false;
    double value = 0;
    bool fontRelative = false;
};

SvgLength ImageProbeParseSvgLength(std::string_view text) noexcept {
    const std::string_view s = TrimSvg(text);
    const std::size_t n = SvgNumberLength(s);
    if (n == 0) return {};
    const std::string_view unit = s.substr(n);
    for (const SvgUnit& u : kSvgUnits) {
        if (!Quorvane::EqualsIgnoreAsciiCase(unit, u.name)) continue;
        const double v = SvgNumberValue(s.substr(0, n)) * u.factor;
        if (!(v > 0)) return {};
        return {true, v, u.fontRelative};
    }
    return {};
}

double ViewBoxRatio(std::string_view text) noexcept {
    std::string_view s = TrimSvg(text);
    double numbers[4];
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            std::size_t i = 0;
            bool comma = false;
            while (i < s.size() && (IsSvgSpace(static_cast<std::uint8_t>(s[i])) || (s[i] == ',' && !comma))) {
                if (s[i] == ',') comma = true;
                ++i;
            }
            if (i == 0) return 0;
            s.remove_prefix(i);
        }
        const std::size_t n = SvgNumberLength(s);
        if (n == 0) return 0;
        numbers[k] = SvgNumberValue(s.substr(0, n));
        s.remove_prefix(n);
    }
    if (!s.empty()) return 0;
    if (!(numbers[2] > 0) || !(numbers[3] > 0)) return 0;
    const double r = numbers[2] / numbers[3];
    return std::isfinite(r) && r > 0 ? r : 0;
}

class SvgReader {
public:
    explicit SvgReader(ProbeBytes bytes) noexcept
        : data_(bytes.data()), size_(bytes.size() < kSvgWindow ? bytes.size() : kSvgWindow),
          longer_(bytes.size() > kSvgWindow) {}

    Core::Result<ImageSizeProbe> Run() noexcept;

private:
    Error RanOut() const noexcept { return longer_ ? Error::LengthOverBudget : Error::Truncated; }
    bool AtEnd() const noexcept { return pos_ >= size_; }
    std::uint8_t Peek(std::size_t k = 0) const noexcept { return data_[pos_ + k]; }
    bool Has(std::string_view s) const noexcept {
        return size_ - pos_ >= s.size() && std::memcmp(data_ + pos_, s.data(), s.size()) == 0;
    }
    // The rest is shorter than s and a prefix of it.
    bool PartOf(std::string_view s) const noexcept {
        const std::size_t left = size_ - pos_;
        return left < s.size() && std::memcmp(data_ + pos_, s.data(), left) == 0;
    }
    void SkipSpace() noexcept {
        while (!AtEnd() && IsSvgSpace(Peek())) ++pos_;
    }
    bool SkipPast(std::string_view end) noexcept;
    bool SkipDoctype() noexcept;
    static bool IsNameEnd(std::uint8_t c) noexcept {
        return IsSvgSpace(c) || c == '=' || c == '/' || c == '<' || c == '>';
    }
    std::string_view Text(std::size_t from, std::size_t to) const noexcept {
        return std::string_view(reinterpret_cast<const char*>(data_) + from, to - from);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    bool longer_;
    std::size_t pos_ = 0;
};

bool SvgReader::SkipPast(std::string_view end) noexcept {
    for (; pos_ + end.size() <= size_; ++pos_) {
        if (std::memcmp(data_ + pos_, end.data(), end.size()) == 0) {
            pos_ += end.size();
            return true;
        }
    }
    pos_ = size_;
    return false;
}

bool SvgReader::SkipDoctype() noexcept {
    pos_ += 9;
    std::uint8_t quote = 0;
    bool subset = false;
    while (!AtEnd()) {
        const std::uint8_t c = Peek();
        if (quote) {
            if (c == quote) quote = 0;
            ++pos_;
        } else if (c == '"' || c == '\'') {
            quote = c;
            ++pos_;
        } else if (Has("<!--")) {
            pos_ += 4;
            if (!SkipPast("-->")) return false;
        } else if (c == '[') {
            subset = true;
            ++pos_;
        } else if (c == ']') {
            subset = false;
            ++pos_;
        } else if (c == '>' && !subset) {
            ++pos_;
            return true;
        } else {
            ++pos_;
        }
    }
    return false;
}

Core::Result<ImageSizeProbe> SvgReader::Run() noexcept {
    if (Has("\xEF\xBB\xBF")) pos_ += 3;
    SkipSpace();
    if (AtEnd()) return Fail(Error::NotInTable);
    std::uint32_t items = 0;
    for (;;) {
        SkipSpace();
        if (AtEnd()) return Fail(RanOut());
        if (Peek() != '<') return Fail(Error::NotInTable);
        const bool pi = Has("<?"), comment = Has("<!--"), doctype = Has("<!DOCTYPE");
        if (pi || comment || doctype) {
            if (++items >= kMaxItems) return Fail(Error::CountOverBudget);
            bool closed;
            if (pi) {
                pos_ += 2;
                closed = SkipPast("?>");
            } else if (comment) {
                pos_ += 4;
                closed = SkipPast("-->");
            } else {
                closed = SkipDoctype();
            }
            if (!closed) return Fail(RanOut());
            continue;
        }
        if (PartOf("<!--") || PartOf("<!DOCTYPE")) return Fail(RanOut());
        if (size_ - pos_ >= 2 && Peek(1) == '!') return Fail(Error::NotInTable);
        break;
    }
    ++pos_;  // "<"
    const std::size_t nameStart = pos_;
    while (!AtEnd() && !IsNameEnd(Peek())) ++pos_;
    const std::string_view name = Text(nameStart, pos_);
    if (AtEnd()) return Fail(std::string_view("svg").substr(0, name.size()) == name && name.size() <= 3
                                 ? RanOut() : Error::NotInTable);
    if (name != "svg" || !(IsSvgSpace(Peek()) || Peek() == '>' || Peek() == '/')) return Fail(Error::NotInTable);

    std::string_view values[3];  // width, height, viewBox
    bool seen[3] = {false, false, false};
    bool fontContext = false;
    for (;;) {
        SkipSpace();
        if (AtEnd()) return Fail(RanOut());
        if (Peek() == '>') break;
        if (Peek() == '/') {
            if (size_ - pos_ < 2) return Fail(RanOut());
            if (Peek(1) != '>') return Fail(Error::InvalidStructure);
            break;
        }
        const std::size_t a = pos_;
        while (!AtEnd() && !IsNameEnd(Peek())) ++pos_;
        const std::string_view attr = Text(a, pos_);
        if (attr.empty()) return Fail(Error::InvalidStructure);
        SkipSpace();
        if (AtEnd()) return Fail(RanOut());
        if (Peek() != '=') return Fail(Error::InvalidStructure);
        ++pos_;
        SkipSpace();
        if (AtEnd()) return Fail(RanOut());
        const std::uint8_t quote = Peek();
        if (quote != '"' && quote != '\'') return Fail(Error::InvalidStructure);
        const std::size_t v = ++pos_;
        while (!AtEnd() && Peek() != quote) ++pos_;
        if (AtEnd()) return Fail(RanOut());
        const std::string_view value = Text(v, pos_);
        ++pos_;
        if (AtEnd()) return Fail(RanOut());
        if (!(IsSvgSpace(Peek()) || Peek() == '>' || Peek() == '/')) return Fail(Error::InvalidStructure);
        const int slot = attr == "width" ? 0 : attr == "height" ? 1 : attr == "viewBox" ? 2 : -1;
        if (slot >= 0) {
            if (seen[slot]) return Fail(Error::InvalidStructure);
            seen[slot] = true;
            values[slot] = value;
        }
        if (attr == "style" || attr == "font-size") fontContext = true;
    }

    auto side = [&](int slot) {
        if (!seen[slot]) return SvgLength{};
        SvgLength l = ImageProbeParseSvgLength(values[slot]);
        if (l.present && l.fontRelative && fontContext) return SvgLength{};
        return l;
    };
    SvgLength w = side(0), h = side(1);
    double ratio = 0;
    if (w.present && h.present) ratio = w.value / h.value;
    else if (seen[2]) ratio = ViewBoxRatio(values[2]);
    if (!w.present && h.present && ratio != 0) w = {true, h.value * ratio, false};
    else if (!h.present && w.present && ratio != 0) h = {true, w.value / ratio, false};
    auto pixels = [](const SvgLength& l, std::uint32_t& out) {
        if (!l.present) return true;
        if (!(l.value <= kMaxSide)) return false;
        const double r = std::round(l.value);  // halves away from zero
        out = r < 1 ? 1u : static_cast<std::uint32_t>(r);
        return true;
    };
    ImageSizeProbe p;
    p.format = ProbedImageFormat::Svg;
    if (!pixels(w, p.width) || !pixels(h, p.height)) return Fail(Error::LengthOverBudget);
    p.aspect = std::isfinite(ratio) ? ratio : 0;
    return p;
}

}  // namespace

Core::Result<ImageSizeProbe> MakeImageSizeProbe(ProbedImageFormat format, std::uint64_t width,
                                                std::uint64_t height) noexcept {
    if (width == 0 || height == 0) return Fail(Error::InvalidStructure);
    if (width > kMaxSide || height > kMaxSide) return Fail(Error::LengthOverBudget);
    ImageSizeProbe p;
    p.format = format;
    p.width = static_cast<std::uint32_t>(width);
    p.height = static_cast<std::uint32_t>(height);
    p.aspect = static_cast<double>(width) / static_cast<double>(height);
    return p;
}

Core::Result<ImageSizeProbe> ProbeJpegSize(ProbeBytes b) noexcept {
    std::size_t pos = 2;
    std::uint32_t segments = 0;
    for (;;) {
        if (pos >= b.size()) return Fail(Error::Truncated);
        if (b[pos] != 0xFF) return Fail(Error::InvalidStructure);
        while (pos < b.size() && b[pos] == 0xFF) ++pos;
        if (pos >= b.size()) return Fail(Error::Truncated);
        const std::uint8_t marker = b[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            if (++segments >= kMaxItems) return Fail(Error::CountOverBudget);
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return Fail(Error::InvalidStructure);
        if (b.size() - pos < 2) return Fail(Error::Truncated);
        const std::uint16_t length = LoadBe<std::uint16_t>(b.data() + pos);
        if (length <= 1) return Fail(Error::InvalidStructure);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length < 7) return Fail(Error::InvalidStructure);
        if (length > b.size() - pos) return Fail(Error::Truncated);
        if (frame)
            return MakeImageSizeProbe(ProbedImageFormat::Jpeg, LoadBe<std::uint16_t>(b.data() + pos + 5),
                                      LoadBe<std::uint16_t>(b.data() + pos + 3));
        pos += length;
        if (++segments >= kMaxItems) return Fail(Error::CountOverBudget);
    }
}

Core::Result<ImageSizeProbe> ProbeWebpSize(ProbeBytes b) noexcept {
    if (b.size() < 16) return Fail(Error::Truncated);
    if (Match(b, 12, "VP8 ")) {
        if (b.size() < 30) return Fail(Error::Truncated);
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return Fail(Error::InvalidStructure);
        return MakeImageSizeProbe(ProbedImageFormat::WebP, LoadLe<std::uint16_t>(b.data() + 26) & 0x3FFF,
                                  LoadLe<std::uint16_t>(b.data() + 28) & 0x3FFF);
    }
    if (Match(b, 12, "VP8L")) {
        if (b.size() < 25) return Fail(Error::Truncated);
        if (b[20] != 0x2F) return Fail(Error::InvalidStructure);
        const std::uint32_t bits = LoadLe<std::uint32_t>(b.data() + 21);
        return MakeImageSizeProbe(ProbedImageFormat::WebP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (Match(b, 12, "VP8X")) {
        if (b.size() < 30) return Fail(Error::Truncated);
        auto le24 = [&](std::size_t at) { return std::uint64_t(b[at]) | std::uint64_t(b[at + 1]) << 8 | std::uint64_t(b[at + 2]) << 16; };
        return MakeImageSizeProbe(ProbedImageFormat::WebP, le24(24) + 1, le24(27) + 1);
    }
    return Fail(Error::InvalidStructure);
}

Core::Result<ImageSizeProbe> ProbeAvifSize(ProbeBytes b) noexcept {
    static constexpr std::string_view kPath[4] = {"meta", "iprp", "ipco", "ispe"};
    std::uint64_t begin = 0, end = b.size();
    std::uint32_t boxes = 0;
    for (int level = 0; level < 4; ++level) {
        std::uint64_t at = begin;
        if (at >= end) return Fail(Error::InvalidStructure);
        for (;;) {
            if (++boxes > kMaxItems) return Fail(Error::CountOverBudget);
            const std::uint64_t left = end - at;
            if (left < 8) return Fail(Error::Truncated);
            std::uint64_t size = LoadBe<std::uint32_t>(b.data() + at);
            std::uint64_t header = 8;
            if (size == 1) {
                if (left < 16) return Fail(Error::Truncated);
                size = LoadBe<std::uint64_t>(b.data() + at + 8);
                header = 16;
            } else if (size == 0) {
                size = left;
            }
            if (size < header) return Fail(Error::InvalidStructure);
            if (size > left) return Fail(Error::Truncated);
            if (Match(b, at + 4, kPath[level])) {
                begin = at + header;
                end = at + size;
                break;
            }
            at += size;
            if (at >= end) return Fail(Error::InvalidStructure);
        }
        if (level == 0 || level == 3) {
            if (end - begin < 4) return Fail(Error::Truncated);
            begin += 4;
        }
    }
    if (end - begin < 8) return Fail(Error::Truncated);
    return MakeImageSizeProbe(ProbedImageFormat::Avif, LoadBe<std::uint32_t>(b.data() + begin),
                              LoadBe<std::uint32_t>(b.data() + begin + 4));
}

Core::Result<ImageSizeProbe> ProbeSvgSize(ProbeBytes bytes) noexcept { return SvgReader(bytes).Run(); }

Core::Result<ImageSizeProbe> ProbeImageSize(ProbeBytes b) noexcept {
    if (Match(b, 0, "\x89PNG\r\n\x1A\n")) return ProbePng(b);
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return ProbeJpegSize(b);
    if (Match(b, 0, "GIF87a") || Match(b, 0, "GIF89a")) {
        if (b.size() <= 9) return Fail(Error::Truncated);
        return MakeImageSizeProbe(ProbedImageFormat::Gif, LoadLe<std::uint16_t>(b.data() + 6),
                                  LoadLe<std::uint16_t>(b.data() + 8));
    }
    if (Match(b, 0, "RIFF") && Match(b, 8, "WEBP")) return ProbeWebpSize(b);
    if (IsAvifBrand(b)) return ProbeAvifSize(b);
    if (Match(b, 0, "BM")) return ProbeBmp(b);
    return ProbeSvgSize(b);
}

}  // namespace Oskeldar::Brevanta::Compile
