#include "Ui/Layout/GridTracks.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cmath>

namespace Oskeldar::Quorvane::Ui::UiGridTracks {
namespace {

struct Cursor {
    std::string_view text;
    size_t pos = 0;
    bool AtEnd() const { return pos >= text.size(); }
    char Peek() const { return pos < text.size() ? text[pos] : '\0'; }
    void SkipSpaces() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    std::string Rest() const { return std::string(text.substr(pos < text.size() ? pos : text.size())); }
};

bool ContinuesWord(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A keyword matches only as a whole word: "autox" and "auto-fill" are not "auto".
bool TakeKeyword(Cursor& c, std::string_view word) {
    if (c.text.substr(c.pos, word.size()) != word) return false;
    const size_t after = c.pos + word.size();
    if (after < c.text.size() && ContinuesWord(c.text[after])) return false;
    c.pos = after;
    return true;
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// digits [. digits] | . digits; no sign, no exponent; must convert to a finite float.
bool TakeNumber(Cursor& c, float& value) {
    const size_t start = c.pos;
    size_t p = c.pos;
    size_t digits = 0;
    while (p < c.text.size() && IsDigit(c.text[p])) { ++p; ++digits; }
    if (p < c.text.size() && c.text[p] == '.') {
        ++p;
        while (p < c.text.size() && IsDigit(c.text[p])) { ++p; ++digits; }
    }
    if (digits == 0) return false;
    // from_chars does not take "5." with its point: convert what it takes and check
    // that only a trailing point is left over.
    float v = 0.0f;
    const char* first = c.text.data() + start;
    const char* last = c.text.data() + p;
    std::from_chars_result r = std::from_chars(first, last, v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) return false;
    if (r.ec != std::errc()) {
        if (*first != '.') return false;
        // ".5": prefix a zero so that the fixed format takes it.
        std::string tmp = "0" + std::string(first, last);
        r = std::from_chars(tmp.data(), tmp.data() + tmp.size(), v, std::chars_format::fixed);
        if (r.ec != std::errc()) return false;
    } else if (r.ptr != last && !(r.ptr + 1 == last && *r.ptr == '.')) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    value = v;
    c.pos = p;
    return true;
}

bool ParseBreadth(Cursor& c, UiGridBreadth& out) {
    out = UiGridBreadth{};
    if (TakeKeyword(c, "auto")) { out.kind = kAuto; return true; }
    if (TakeKeyword(c, "min-content")) { out.kind = kMinContent; return true; }
    if (TakeKeyword(c, "max-content")) { out.kind = kMaxContent; return true; }
    float v = 0.0f;
    if (!TakeNumber(c, v)) return false;
    if (c.text.substr(c.pos, 2) == "fr") {
        c.pos += 2;
        out.kind = kFr;
        out.value = v;
    } else if (c.Peek() == '%') {
        c.pos += 1;
        out.kind = kPercent;
        out.value = v / 100.0f;
    } else {
        if (c.text.substr(c.pos, 2) == "px") c.pos += 2;
        out.kind = kPx;
        out.value = v;
    }
    return true;
}

bool ParseTrackSize(Cursor& c, UiGridTrack& out, std::string& message) {
    if (TakeKeyword(c, "minmax")) {
        c.SkipSpaces();
        if (c.Peek() != '(') { message = "minmax needs '('"; return false; }
        ++c.pos;
        UiGridBreadth lo, hi;
        c.SkipSpaces();
        bool ok = ParseBreadth(c, lo);
        if (ok) { c.SkipSpaces(); ok = c.Peek() == ','; if (ok) ++c.pos; }
        if (ok) { c.SkipSpaces(); ok = ParseBreadth(c, hi); }
        if (ok) { c.SkipSpaces(); ok = c.Peek() == ')'; if (ok) ++c.pos; }
        if (!ok) { message = "minmax(min, max) is malformed"; return false; }
        if (lo.kind == kFr) { message = "a flexible fr size cannot be the minimum of minmax()"; return false; }
        out.min = lo;
        out.max = hi;
        return true;
    }
    if (TakeKeyword(c, "fit-content")) {
        UiGridBreadth limit;
        c.SkipSpaces();
        bool ok = c.Peek() == '(';
        if (ok) { ++c.pos; c.SkipSpaces(); ok = ParseBreadth(c, limit) && limit.kind == kPx; }
        if (ok) { c.SkipSpaces(); ok = c.Peek() == ')'; if (ok) ++c.pos; }
        if (!ok) { message = "fit-content(N) takes one length in px"; return false; }
        out.min = UiGridBreadth{};
        out.max = UiGridBreadth{kFitContent, limit.value};
        return true;
    }
    const size_t start = c.pos;
    UiGridBreadth b;
    if (!ParseBreadth(c, b)) {
        c.pos = start;
        message = "expected a track size at '" + c.Rest() + "'";
        return false;
    }
    if (b.kind == kFr) {
        out.min = UiGridBreadth{};
        out.max = b;
    } else {
        out.min = b;
        out.max = b;
    }
    return true;
}

bool IsFixed(const UiGridTrack& t) {
    return t.min.kind == kPx || t.min.kind == kPercent || t.max.kind == kPx || t.max.kind == kPercent;
}

size_t GridTracksCount(const UiGridTrackList& l) { return l.tracks.size() + l.auto_tracks.size(); }

const std::string& LimitMessage() {
    static const std::string m = "a track list holds at most " + std::to_string(kMaxTracks) + " tracks";
    return m;
}

bool ParseRepeat(Cursor& c, bool allowAuto, UiGridTrackList& out, std::string& message) {
    c.SkipSpaces();
    if (c.Peek() != '(') { message = "repeat needs '('"; return false; }
    ++c.pos;
    c.SkipSpaces();
    bool isAuto = false;
    uint8_t autoKind = 0;
    uint32_t count = 0;
    if (TakeKeyword(c, "auto-fill")) {
        isAuto = true;
    } else if (TakeKeyword(c, "auto-fit")) {
        isAuto = true;
        autoKind = 1;
    } else {
        float n = 0.0f;
        if (!TakeNumber(c, n) || n < 1.0f || n != std::floor(n)) {
            message = "repeat() takes a positive count, auto-fill or auto-fit";
            return false;
        }
        count = n > static_cast<float>(kMaxTracks) ? kMaxTracks : static_cast<uint32_t>(n);
    }
    c.SkipSpaces();
    if (c.Peek() != ',') { message = "repeat(count, tracks) needs a comma"; return false; }
    ++c.pos;
    std::vector<UiGridTrack> tracks;
    for (;;) {
        c.SkipSpaces();
        if (c.AtEnd()) { message = "repeat( is not closed"; return false; }
        if (c.Peek() == ')') {
            if (tracks.empty()) { message = "repeat() lists no track"; return false; }
            ++c.pos;
            break;
        }
        UiGridTrack t;
        if (!ParseTrackSize(c, t, message)) return false;
        tracks.push_back(t);
        // A repeat longer than the whole list may be cannot pass the limit below.
        if (tracks.size() > kMaxTracks) { message = LimitMessage(); return false; }
    }
    if (isAuto) {
        if (!allowAuto || out.auto_position >= 0) {
            message = "a track list holds at most one auto-fill or auto-fit repeat";
            return false;
        }
        for (const UiGridTrack& t : tracks) {
            if (!IsFixed(t)) { message = "an auto-fill or auto-fit repeat needs fixed track sizes"; return false; }
        }
        out.auto_position = static_cast<int32_t>(out.tracks.size());
        out.auto_tracks = std::move(tracks);
        out.auto_kind = autoKind;
        return true;
    }
    // The list would pass the limit anyway; refuse before growing it count times.
    if (GridTracksCount(out) + static_cast<size_t>(count) * tracks.size() > kMaxTracks) {
        message = LimitMessage();
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) out.tracks.insert(out.tracks.end(), tracks.begin(), tracks.end());
    return true;
}

}  // namespace

bool Parse(std::string_view text, bool allowAutoRepeat, UiGridTrackList& out, std::string& message) {
    out = UiGridTrackList{};
    Cursor c{text, 0};
    for (;;) {
        c.SkipSpaces();
        if (c.AtEnd()) break;
        if (TakeKeyword(c, "repeat")) {
            if (!ParseRepeat(c, allowAutoRepeat, out, message)) return false;
        } else {
            UiGridTrack t;
            if (!ParseTrackSize(c, t, message)) return false;
            out.tracks.push_back(t);
        }
        if (GridTracksCount(out) > kMaxTracks) { message = LimitMessage(); return false; }
    }
    if (out.tracks.empty() && out.auto_tracks.empty()) {
        message = "the track list is empty";
        return false;
    }
    return true;
}

float FixedSize(const UiGridTrack& track, float referenceSize) {
    auto resolve = [referenceSize](float fraction) {
        return std::trunc(referenceSize * fraction * 64.0f) / 64.0f;
    };
    const UiGridBreadth& mn = track.min;
    const UiGridBreadth& mx = track.max;
    if (mx.kind == kPx || mx.kind == kPercent) {
        float r = mx.kind == kPx ? mx.value : resolve(mx.value);
        if (mn.kind == kPx) r = std::max(r, mn.value);
        else if (mn.kind == kPercent) r = std::max(r, resolve(mn.value));
        return r;
    }
    if (mn.kind == kPx) return mn.value;
    if (mn.kind == kPercent) return resolve(mn.value);
    return 0.0f;
}

void Expand(const UiGridTrackList& list, bool definite, float size, float gap, UiGridExpandedTracks& out,
            float minimumSize) {
    out = UiGridExpandedTracks{};
    if (list.auto_position < 0 || list.auto_tracks.empty()) {
        out.tracks = list.tracks;
        return;
    }
    const size_t n = list.tracks.size();
    const size_t r = list.auto_tracks.size();
    const size_t h = std::min(n, static_cast<size_t>(list.auto_position));
    uint32_t k = 1;
    float reference = 0.0f;
    bool roundUp = false;
    bool haveReference = false;
    if (definite) {
        reference = size;
        haveReference = true;
    } else if (minimumSize > 0.0f) {
        reference = minimumSize;
        roundUp = true;
        haveReference = true;
    }
    if (haveReference) {
        float t = 0.0f;
        for (const UiGridTrack& tr : list.tracks) t += FixedSize(tr, reference);
        float u = 0.0f;
        for (const UiGridTrack& tr : list.auto_tracks) u += FixedSize(tr, reference);
        const float f = static_cast<float>(r) * gap + u;
        if (f > 0.0f) {
            const float x = (reference - t - (static_cast<float>(n) - 1.0f) * gap) / f;
            const float xr = roundUp ? std::ceil(x) : std::floor(x);
            if (xr >= 1.0f) {
                const size_t room = n >= kMaxTracks ? 0 : (kMaxTracks - n) / r;
                const uint32_t cap = static_cast<uint32_t>(std::max<size_t>(1, room));
                k = xr >= static_cast<float>(cap) ? cap : static_cast<uint32_t>(xr);
            }
        }
    }
    out.tracks.reserve(n + k * r);
    out.tracks.insert(out.tracks.end(), list.tracks.begin(), list.tracks.begin() + static_cast<std::ptrdiff_t>(h));
    for (uint32_t i = 0; i < k; ++i) out.tracks.insert(out.tracks.end(), list.auto_tracks.begin(), list.auto_tracks.end());
    out.tracks.insert(out.tracks.end(), list.tracks.begin() + static_cast<std::ptrdiff_t>(h), list.tracks.end());
    out.first_repeated = static_cast<uint32_t>(h);
    out.repeated_count = static_cast<uint32_t>(k * r);
    out.auto_kind = list.auto_kind;
}

}  // namespace Oskeldar::Quorvane::Ui::UiGridTracks
