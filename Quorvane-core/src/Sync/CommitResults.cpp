/*
 * Names commit codes, hands out entity ids from granted ranges, and removes credentials from text.
 * Ids flow from Grant into the shared reserve and out through Mint, which entity creation reaches
 * by way of the installed callback. Each reserve method takes the same mutex for its whole access
 * to ranges and counters. The redaction functions are independent of the reserve and build new
 * strings, leaving their input unchanged.
 */
#include "Sync/CommitResults.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Ecs/EntityIds.h"
#include "Sync/SyncSession.h"

namespace Oskeldar::Quorvane::Net {

const char* CommitResultName(uint8_t code) {
    static constexpr std::array<const char*, 10> kNames = {
        "Committed",    "UnknownTable", "UnknownEntity", "UnknownColumn", "BadCellSize",
        "Unauthorized", "RateLimited",  "InternalError", "EntityExists",  "EidNotGranted"};
    // The code is used directly as an index, so the order of names is the numbering of the codes.
    return code < kNames.size() ? kNames[code] : "RejectedUnknownCode";
}

GrantedIdReserve& GrantedIdReserve::Instance() {
    static GrantedIdReserve reserve;
    return reserve;
}

void GrantedIdReserve::Grant(uint64_t first, uint64_t end) {
    if (end <= first) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.push_back({first, end});
}

// Ids from one call are consecutive, because a request is never split over two ranges. With ranges
// of 3 and 10 ids, a request for 5 skips the first and takes from the second.
bool GrantedIdReserve::Mint(uint32_t count, uint64_t* first) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count == 0) return false;
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
        if (it->end - it->next < count) continue;  // too small now; kept for smaller requests
        // A null pointer is accepted, but the ids are spent all the same. For the range 100 to 110
        // and a count of 4, the caller gets 100 and the range continues at 104.
        if (first) *first = it->next;
        it->next += count;
        spent_ += count;
        // A used-up range is erased, which invalidates the iterator, so the function must return
        // without continuing the loop.
        if (it->next == it->end) ranges_.erase(it);
        return true;
    }
    ++refused_;
    return false;
}

GrantedIdReserve::Counts GrantedIdReserve::Read() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The unspent total is summed under the same lock as the counters, so the figures belong to
    // one moment.
    Counts counts{spent_, refused_, 0, ranges_.size()};
    for (const GrantedIdRange& r : ranges_) counts.unspent += r.end - r.next;
    return counts;
}

std::vector<GrantedIdRange> GrantedIdReserve::Ranges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_;
}

void GrantedIdReserve::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ranges_.clear();
    spent_ = refused_ = 0;
}

void InstallGrantedIdMint() { SetEntityIdGrantCallback(&SyncSession::GrantedIdMint); }
void RemoveGrantedIdMint() { ClearEntityIdGrantCallback(); }

namespace {

// The base64url alphabet plus the padding sign. The dot is left out because it separates the parts
// of a token.
bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '=';
}

// Quotes, angle brackets and white space end a value too, so a URL embedded in a sentence or in
// markup does not swallow the text after it.
bool IsValueDelimiter(char c) {
    switch (c) {
    case '&': case '#': case ' ': case '\t': case '\r': case '\n': case '"': case '\'': case '<': case '>':
        return true;
    default:
        return false;
    }
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool IsSensitiveKey(std::string_view key) {
    static constexpr std::array<std::string_view, 10> kKeys = {
        "token", "access_token", "accesstoken", "auth",          "authorization",
        "password", "pass",      "secret",      "refresh_token", "refreshtoken"};
    // The whole key must match, apart from ASCII case: "Token" is sensitive, "token_count" is not.
    return std::any_of(kKeys.begin(), kKeys.end(), [&](std::string_view k) { return SameIgnoringAsciiCase(k, key); });
}

// The length of the token run starting at position.
size_t TokenRun(const std::string& text, size_t position) {
    size_t end = position;
    while (end < text.size() && IsTokenChar(text[end])) ++end;
    return end - position;
}

}  // namespace

std::string RedactTokens(const std::string& text) {
    const size_t question = text.find('?');
    if (question == std::string::npos) return text;
    std::string out = text.substr(0, question + 1);
    size_t at = question + 1;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && !IsValueDelimiter(text[end])) ++end;
        const std::string_view field(text.data() + at, end - at);
        // The first equals sign splits key from value, so padding at the end of a value is
        // redacted with it. A field without one is copied as it stands.
        const size_t equals = field.find('=');
        if (equals != std::string_view::npos && IsSensitiveKey(field.substr(0, equals))) {
            out.append(field.substr(0, equals + 1));
            out += "<redacted>";
        } else {
            out.append(field);
        }
        if (end == text.size()) break;
        // The delimiter is copied through, so "?token=abc&x=1" becomes "?token=<redacted>&x=1".
        out += text[end];
        at = end + 1;
    }
    return out;
}

// A start may not follow a token character or a dot, so the scan never begins in the middle of a
// run or at a later part of a dotted chain.
bool IsTokenStart(const std::string& text, size_t position) {
    if (position >= text.size() || !IsTokenChar(text[position])) return false;
    if (position == 0) return true;
    const char before = text[position - 1];
    return !IsTokenChar(before) && before != '.';
}

std::string RedactJwtShapedTokens(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (IsTokenStart(text, at)) {
            const size_t a = TokenRun(text, at);
            size_t p = at + a;
            if (p < text.size() && text[p] == '.') {
                const size_t b = TokenRun(text, p + 1);
                p += 1 + b;
                // The minimum lengths spare ordinary dotted text: "1.2.3" stays, while
                // "ab.12345678.12345678" is replaced. The first part may have any length from one
                // up.
                if (b >= 8 && p < text.size() && text[p] == '.') {
                    const size_t c = TokenRun(text, p + 1);
                    if (c >= 8) {
                        out += "<redacted>";
                        // Scanning resumes after the third part, so nothing of the matched text
                        // reaches the output.
                        at = p + 1 + c;
                        continue;
                    }
                }
            }
        }
        out += text[at];
        ++at;
    }
    return out;
}

// The order keeps key names readable. The equals sign is a token character, so the second pass run
// first would take "token=" as part of the first run and replace the name along with the value.
std::string RedactForLog(const std::string& text) { return RedactJwtShapedTokens(RedactTokens(text)); }

bool SyncSession::GrantedIdMint(uint32_t count, uint64_t* first) {
    return GrantedIdReserve::Instance().Mint(count, first);
}

}  // namespace Oskeldar::Quorvane::Net
