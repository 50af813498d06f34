#include "Html/Tokenizer.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Html/NameHash.h"

namespace Oskeldar::Brevanta::Html {
namespace {

constexpr std::int32_t kEof = -1;

enum Field : std::uint8_t { kNoField = 0, kNameField, kAttrNameField, kAttrValueField, kCommentField, kPublicField, kSystemField };

constexpr bool IsAlpha(std::int32_t c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsUpper(std::int32_t c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool TokenizerIsDigit(std::int32_t c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(std::int32_t c) noexcept { return IsAlpha(c) || TokenizerIsDigit(c); }
constexpr bool IsHex(std::int32_t c) noexcept { return TokenizerIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool IsSpace(std::int32_t c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr std::int32_t Lower(std::int32_t c) noexcept { return IsUpper(c) ? c + 32 : c; }

constexpr std::string_view kErrorNames[kParseErrorCodeCount] = {
    "abrupt-closing-of-empty-comment", "abrupt-doctype-public-identifier", "abrupt-doctype-system-identifier",
    "absence-of-digits-in-numeric-character-reference", "cdata-in-html-content",
    "character-reference-outside-unicode-range", "control-character-in-input-stream",
    "control-character-reference", "duplicate-attribute", "end-tag-with-attributes",
    "end-tag-with-trailing-solidus", "eof-before-tag-name", "eof-in-cdata", "eof-in-comment", "eof-in-doctype",
    "eof-in-script-html-comment-like-text", "eof-in-tag", "incorrectly-closed-comment",
    "incorrectly-opened-comment", "invalid-character-sequence-after-doctype-name",
    "invalid-first-character-of-tag-name", "missing-attribute-value", "missing-doctype-name",
    "missing-doctype-public-identifier", "missing-doctype-system-identifier", "missing-end-tag-name",
    "missing-quote-before-doctype-public-identifier", "missing-quote-before-doctype-system-identifier",
    "missing-semicolon-after-character-reference", "missing-whitespace-after-doctype-public-keyword",
    "missing-whitespace-after-doctype-system-keyword", "missing-whitespace-before-doctype-name",
    "missing-whitespace-between-attributes", "missing-whitespace-between-doctype-public-and-system-identifiers",
    "nested-comment", "noncharacter-character-reference", "noncharacter-in-input-stream",
    "non-void-html-element-start-tag-with-trailing-solidus", "null-character-reference",
    "surrogate-character-reference", "unexpected-character-after-doctype-system-identifier",
    "unexpected-character-in-attribute-name", "unexpected-character-in-unquoted-attribute-value",
    "unexpected-equals-sign-before-attribute-name", "unexpected-null-character",
    "unexpected-question-mark-instead-of-tag-name", "unexpected-solidus-in-tag",
    "unknown-named-character-reference", "tree-construction",
};

// ---- fast runs ----

enum RunKind : std::uint8_t {
    kNoRun, kRunTextAmpLt, kRunTextLt, kRunTextAll, kRunTextDashLt, kRunTagName, kRunAttrName,
    kRunValueDouble, kRunValueSingle, kRunValueUnquoted, kRunBogusComment, kRunComment, kRunKindCount,
};

struct RunSpec {
    const char* stops;  // besides controls and 0x7F
    bool field;
    std::uint8_t fieldId;
    bool tabs;   // TAB, LF and FF are copied
    bool lower;  // names are lower-cased while copied
};
constexpr RunSpec kRunSpecs[kRunKindCount] = {
    {"", false, 0, false, false},
    {"&<", false, 0, true, false},
    {"<", false, 0, true, false},
    {"", false, 0, true, false},
    {"-<", false, 0, true, false},
    {" />", true, kNameField, false, true},
    {" />=\"'<", true, kAttrNameField, false, true},
    {"\"&", true, kAttrValueField, true, false},
    {"'&", true, kAttrValueField, true, false},
    {" &>\"'<=`", true, kAttrValueField, false, false},
    {">", true, kCommentField, true, false},
    {"-<", true, kCommentField, true, false},
};

struct StopTable {
    bool stop[kRunKindCount][128];
};
constexpr StopTable MakeStopTable() {
    StopTable t{};
    for (int k = 0; k < kRunKindCount; ++k) {
        for (int b = 0; b < 128; ++b) {
            bool s = b < 0x20 || b == 0x7F;
            if (kRunSpecs[k].tabs && (b == '\t' || b == '\n' || b == '\f')) s = false;
            t.stop[k][b] = s;
        }
        for (const char* p = kRunSpecs[k].stops; *p; ++p) t.stop[k][static_cast<unsigned char>(*p)] = true;
    }
    return t;
}
constexpr StopTable kStops = MakeStopTable();

constexpr std::uint8_t RunKindOf(std::uint8_t state) noexcept {
    switch (state) {
        case kData: case kRcdata: return kRunTextAmpLt;
        case kRawtext: case kScriptData: return kRunTextLt;
        case kPlaintext: return kRunTextAll;
        case kScriptEscaped: case kScriptDoubleEscaped: return kRunTextDashLt;
        case kTagName: return kRunTagName;
        case kAttributeName: return kRunAttrName;
        case kAttributeValueDouble: return kRunValueDouble;
        case kAttributeValueSingle: return kRunValueSingle;
        case kAttributeValueUnquoted: return kRunValueUnquoted;
        case kBogusComment: return kRunBogusComment;
        case kComment: return kRunComment;
        default: return kNoRun;
    }
}

// Strict UTF-8 decode of a sequence starting with a byte >= 0x80: the code point and
// length of a valid sequence, or length 0 when it is not one.
struct Utf8 {
    std::uint32_t cp;
    std::uint32_t len;
};
inline Utf8 DecodeStrict(const unsigned char* p, std::uint64_t avail) noexcept {
    unsigned char b = p[0];
    if (b >= 0xC2 && b <= 0xDF) {
        if (avail >= 2 && (p[1] & 0xC0) == 0x80) return {std::uint32_t(b & 0x1F) << 6 | (p[1] & 0x3F), 2};
        return {0, 0};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        if (avail < 3) return {0, 0};
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return {0, 0};
        return {std::uint32_t(b & 0x0F) << 12 | std::uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (avail < 4) return {0, 0};
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return {0, 0};
        return {std::uint32_t(b & 0x07) << 18 | std::uint32_t(p[1] & 0x3F) << 12 | std::uint32_t(p[2] & 0x3F) << 6 |
                    (p[3] & 0x3F),
                4};
    }
    return {0, 0};
}

// Code points the ordinary step must see: it reports them, or replaces them.
constexpr bool NeedsStep(std::uint32_t cp) noexcept {
    return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE || cp == 0xFFFD;
}

#if defined(__SSE2__)
// The stop characters of each run kind as broadcast vectors, built once.
struct StopVectors {
    __m128i chars[kRunKindCount][8];
    int count[kRunKindCount];
    StopVectors() {
        for (int k = 0; k < kRunKindCount; ++k) {
            count[k] = 0;
            for (const char* s = kRunSpecs[k].stops; *s && count[k] < 8; ++s) chars[k][count[k]++] = _mm_set1_epi8(*s);
        }
    }
};
const StopVectors kStopVectors;

// Bit i set when byte i of the block must stop a run of this kind.
inline unsigned StopMask(const unsigned char* p, std::uint8_t kind) noexcept {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes >= 0x80 are negative and land here too, as they must.
    __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    if (kRunSpecs[kind].tabs) {
        __m128i t = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))));
        m = _mm_andnot_si128(t, m);
    }
    const __m128i* stops = kStopVectors.chars[kind];
    for (int i = 0, n = kStopVectors.count[kind]; i < n; ++i) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, stops[i]));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}
inline void CopyLower16(unsigned char* dst, const unsigned char* src) noexcept {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // 'A'..'Z' are 0x41..0x5A: (v - 0x41) signed < 26 after a bias
    __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8('A'));
    __m128i isUpper = _mm_cmplt_epi8(_mm_xor_si128(shifted, _mm_set1_epi8(char(0x80))), _mm_set1_epi8(char(0x80 + 26)));
    v = _mm_add_epi8(v, _mm_and_si128(isUpper, _mm_set1_epi8(0x20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}
#endif

}  // namespace

std::string_view ParseErrorName(std::uint8_t code) noexcept {
    return code < kParseErrorCodeCount ? kErrorNames[code] : std::string_view();
}

int EncodeUtf8(std::uint32_t cp, unsigned char* out) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// ---- set-up ----

void Tokenizer::Fail(Core::Error e) noexcept {
    if (!failed_) {
        failed_ = true;
        error_ = e;
    }
}

void Tokenizer::Init(std::span<const unsigned char> input, DomStorage& storage, Options options) noexcept {
    *this = Tokenizer{};
    storage_ = &storage;
    fastRuns_ = options.fastRuns;
    const TableViews& v = storage.views;
    arena_ = v.tokenizerArena;
    if (input.size() >= 0xFFFFFFFFull) {
        Fail(Core::Error::LengthOverBudget);
        return;
    }
    in_ = input.data();
    len_ = input.size();
    run_ = v.tokenizerScratch.data;
    runCapacity_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.tokenizerScratch.capacity, 0xFFFFFFFFull));
    text_ = v.tokenizerText.data;
    textCapacity_ = v.tokenizerText.capacity;
    attrs_ = v.tokenAttributes.data;
    attrCapacity_ = v.tokenAttributes.capacity;
    dupHash_ = v.tokenAttributeHash.data;
    dupReserved_ = v.tokenAttributeHash.capacity;
    if (runCapacity_ <= 15 || !run_) {
        Fail(Core::Error::BufferTooSmall);
        return;
    }
    if (dupReserved_ == 0 || (dupReserved_ & (dupReserved_ - 1)) != 0 || dupReserved_ <= 2 * attrCapacity_) {
        Fail(Core::Error::BufferTooSmall);
        return;
    }
    if (Arena::GrowRegion(arena_, run_, 1, runCapacity_, runCapacity_) < runCapacity_) {
        Fail(Core::Error::ArenaFull);
        return;
    }
    dupLive_ = std::min<std::uint64_t>(dupReserved_, 64);
    if (Arena::GrowRegion(arena_, dupHash_, 8, dupLive_, dupReserved_) < dupLive_) {
        Fail(Core::Error::ArenaFull);
        return;
    }
    std::memset(dupHash_, 0, 8 * dupLive_);
}

// ---- decoding ----

Tokenizer::Decoded Tokenizer::DecodeAt(std::uint64_t pos) const noexcept {
    if (pos >= len_) return {kEof, 0};
    const unsigned char b = in_[pos];
    if (b == 0x0D) return {0x0A, (pos + 1 < len_ && in_[pos + 1] == 0x0A) ? 2u : 1u};
    if (b < 0x80) return {b, 1};
    const std::uint64_t avail = len_ - pos;
    const unsigned char* p = in_ + pos;
    if (b >= 0xC2 && b <= 0xDF) {
        if (avail >= 2 && (p[1] & 0xC0) == 0x80) return {std::int32_t((b & 0x1F) << 6 | (p[1] & 0x3F)), 2};
        return {0xFFFD, 1};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        if (avail < 2 || p[1] < lo || p[1] > hi) return {0xFFFD, 1};
        if (avail < 3 || (p[2] & 0xC0) != 0x80) return {0xFFFD, 2};
        return {std::int32_t((b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        if (avail < 2 || p[1] < lo || p[1] > hi) return {0xFFFD, 1};
        if (avail < 3 || (p[2] & 0xC0) != 0x80) return {0xFFFD, 2};
        if (avail < 4 || (p[3] & 0xC0) != 0x80) return {0xFFFD, 3};
        return {std::int32_t((b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4};
    }
    return {0xFFFD, 1};
}

// ---- output helpers ----

void Tokenizer::Emit(std::uint32_t cp, std::uint32_t position) noexcept {
    if (runLen_ == 0) runStart_ = position;
    runLen_ += static_cast<std::uint32_t>(EncodeUtf8(cp, run_ + runLen_));
}

void Tokenizer::EmitAscii(const char* s, std::uint32_t position) noexcept {
    for (; *s; ++s, ++position) Emit(static_cast<unsigned char>(*s), position);
}

bool Tokenizer::EnsureText(std::uint64_t bytes) noexcept {
    if (textCapacity_ < fill_ || textCapacity_ - fill_ < bytes) {
        Fail(Core::Error::BufferTooSmall);
        return false;
    }
    const std::uint64_t want = fill_ + bytes;
    if (want > textCommitted_) {
        std::uint64_t got = Arena::GrowRegion(arena_, text_, 1, want, textCapacity_);
        if (got < want) {
            Fail(Core::Error::ArenaFull);
            return false;
        }
        textCommitted_ = got;
    }
    return true;
}

bool Tokenizer::AppendField(std::uint32_t cp) noexcept {
    if (!EnsureText(4)) return false;
    const int n = EncodeUtf8(cp, text_ + fill_);
    fill_ += n;
    switch (field_) {
        case kNameField: case kCommentField: token_.nameLength += n; break;
        case kAttrNameField: attrs_[attrCount_ - 1].nameLength += n; break;
        case kAttrValueField: attrs_[attrCount_ - 1].valueLength += n; break;
        case kPublicField: token_.publicIdLength += n; break;
        case kSystemField: token_.systemIdLength += n; break;
        default: break;
    }
    return true;
}

// ---- tokens ----

void Tokenizer::BeginTag(HtmlTokenType type) noexcept {
    fill_ = 0;
    token_ = HtmlToken{};
    token_.type = type;
    token_.position = static_cast<std::uint32_t>(tagStart_);
    token_.name = text_;
    nameStart_ = 0;
    field_ = kNameField;
    attrCount_ = 0;
    ++stamp_;
    dropLast_ = false;
}

void Tokenizer::BeginComment() noexcept {
    fill_ = 0;
    token_ = HtmlToken{};
    token_.type = HtmlTokenType::Comment;
    token_.position = static_cast<std::uint32_t>(tagStart_);
    token_.name = text_;
    nameStart_ = 0;
    field_ = kCommentField;
    ++stamp_;
}

void Tokenizer::BeginDoctype() noexcept {
    fill_ = 0;
    token_ = HtmlToken{};
    token_.type = HtmlTokenType::Doctype;
    token_.position = static_cast<std::uint32_t>(tagStart_);
    token_.name = text_;
    field_ = kNoField;
    ++stamp_;
}

void Tokenizer::StartAttribute() noexcept {
    if (dropLast_) {
        --attrCount_;
        dropLast_ = false;
    }
    if (attrCount_ >= attrCapacity_) {
        Fail(Core::Error::CountOverBudget);
        return;
    }
    const std::uint64_t want = attrCount_ + 1;
    if (want > attrCommitted_) {
        std::uint64_t got = Arena::GrowRegion(arena_, attrs_, sizeof(TokenAttribute), want, attrCapacity_);
        if (got < want) {
            Fail(Core::Error::ArenaFull);
            return;
        }
        attrCommitted_ = got;
    }
    TokenAttribute& a = attrs_[attrCount_++];
    a.name = text_ + fill_;
    a.nameLength = 0;
    a.value = text_ + fill_;
    a.valueLength = 0;
    a.position = static_cast<std::uint32_t>(cur_);
    field_ = kAttrNameField;
}

void Tokenizer::EndAttributeName() noexcept {
    if (attrCount_ == 0) return;
    const std::uint64_t count = attrCount_;
    if (count * 2 >= dupLive_) {
        std::uint64_t live = std::min(dupReserved_, dupLive_ * 2);
        if (Arena::GrowRegion(arena_, dupHash_, 8, live, dupReserved_) < live) {
            Fail(Core::Error::ArenaFull);
            return;
        }
        std::memset(dupHash_, 0, 8 * live);
        dupLive_ = live;
        const std::uint64_t mask = live - 1;
        for (std::uint64_t i = 0; i + 1 < count; ++i) {
            std::uint64_t s = ProbeStart(NameHash(attrs_[i].name, attrs_[i].nameLength)) & mask;
            while ((dupHash_[s] >> 32) == stamp_) s = (s + 1) & mask;
            dupHash_[s] = (std::uint64_t(stamp_) << 32) | i;
        }
    }
    const std::uint64_t mask = dupLive_ - 1;
    TokenAttribute& last = attrs_[count - 1];
    std::uint64_t s = ProbeStart(NameHash(last.name, last.nameLength)) & mask;
    for (;;) {
        const std::uint64_t slot = dupHash_[s];
        if ((slot >> 32) != stamp_) {
            dupHash_[s] = (std::uint64_t(stamp_) << 32) | (count - 1);
            break;
        }
        const TokenAttribute& other = attrs_[slot & 0xFFFFFFFFu];
        if (other.nameLength == last.nameLength && BytesEqual(other.name, last.name, last.nameLength)) {
            Error(kDuplicateAttribute, last.position);
            dropLast_ = true;
            break;
        }
        s = (s + 1) & mask;
    }
    last.value = text_ + fill_;
    last.valueLength = 0;
    field_ = kAttrValueField;
}

void Tokenizer::EmitTag() noexcept {
    if (dropLast_) {
        --attrCount_;
        dropLast_ = false;
    }
    token_.name = text_ + nameStart_;
    if (token_.type == HtmlTokenType::EndTag) {
        if (attrCount_ > 0) Error(kEndTagWithAttributes, token_.position);
        if (token_.selfClosing) Error(kEndTagWithTrailingSolidus, token_.position);
        attrCount_ = 0;
        token_.selfClosing = 0;
        token_.attributes = nullptr;
        token_.attributeCount = 0;
    } else {
        token_.attributes = attrs_;
        token_.attributeCount = attrCount_;
        lastStartTagLen_ = token_.nameLength;
        haveLastStartTag_ = true;
        if (token_.nameLength <= 16) std::memcpy(lastStartTag_, token_.name, token_.nameLength);
    }
    field_ = kNoField;
    tokenComplete_ = true;
}

void Tokenizer::EmitCurrent() noexcept {
    if (token_.type == HtmlTokenType::Comment) token_.name = text_ + nameStart_;
    field_ = kNoField;
    tokenComplete_ = true;
}

void Tokenizer::EmitEof() noexcept {
    if (tokenComplete_) {
        // A comment or DOCTYPE closed by the end of input goes out first.
        eof_ = true;
        return;
    }
    token_ = HtmlToken{};
    token_.type = HtmlTokenType::EndOfFile;
    token_.position = static_cast<std::uint32_t>(len_);
    eof_ = true;
    tokenComplete_ = true;
}

bool Tokenizer::AppropriateEndTag() const noexcept {
    if (!haveLastStartTag_ || lastStartTagLen_ > 16 || lastStartTagLen_ != token_.nameLength) return false;
    const unsigned char* n = text_ + nameStart_;
    for (std::uint64_t i = 0; i < lastStartTagLen_; ++i)
        if (Lower(n[i]) != lastStartTag_[i]) return false;
    return true;
}

void Tokenizer::LowerNameInPlace() noexcept {
    unsigned char* n = text_ + nameStart_;
    for (std::uint64_t i = 0; i < token_.nameLength; ++i) n[i] = static_cast<unsigned char>(Lower(n[i]));
}

void Tokenizer::RejectEndTagName(std::uint8_t textState) noexcept {
    EmitAscii("</", static_cast<std::uint32_t>(tagStart_));
    replay_ = true;
    replayIndex_ = 0;
    replayPosition_ = tagStart_ + 2;
    next_ = cur_;
    state_ = textState;
}

void Tokenizer::EndTagNameState(std::int32_t c, std::uint8_t textState) noexcept {
    if (IsSpace(c) || c == '/' || c == '>') {
        if (AppropriateEndTag()) {
            LowerNameInPlace();
            if (c == '/') {
                state_ = kSelfClosingStartTag;
            } else if (c == '>') {
                state_ = kData;
                EmitTag();
            } else {
                state_ = kBeforeAttributeName;
            }
            return;
        }
    } else if (IsAlpha(c)) {
        AppendField(static_cast<std::uint32_t>(c));
        return;
    }
    RejectEndTagName(textState);
}

bool Tokenizer::InAttributeValue() const noexcept {
    return returnState_ == kAttributeValueDouble || returnState_ == kAttributeValueSingle ||
           returnState_ == kAttributeValueUnquoted;
}

void Tokenizer::Flush(std::uint32_t cp) noexcept {
    if (InAttributeValue())
        AppendField(cp);
    else
        Emit(cp, static_cast<std::uint32_t>(refStart_));
}

void Tokenizer::CharacterReference(std::uint8_t returnState) noexcept {
    refStart_ = cur_;
    returnState_ = returnState;
    state_ = returnState;
    const std::uint32_t at = static_cast<std::uint32_t>(refStart_);
    if (next_ >= len_) {
        Flush('&');
        return;
    }
    const unsigned char b = in_[next_];
    if (b == '#') {
        ++next_;
        bool hex = false;
        unsigned char x = 0;
        if (next_ < len_ && (in_[next_] == 'x' || in_[next_] == 'X')) {
            hex = true;
            x = in_[next_];
            ++next_;
        }
        std::uint32_t value = 0, digits = 0;
        while (next_ < len_ && (hex ? IsHex(in_[next_]) : TokenizerIsDigit(in_[next_]))) {
            const unsigned char d = in_[next_];
            const std::uint32_t dv = TokenizerIsDigit(d) ? d - '0' : (Lower(d) - 'a' + 10);
            const std::uint64_t nv = std::uint64_t(value) * (hex ? 16 : 10) + dv;
            value = nv > 0x110000 ? 0x110000 : static_cast<std::uint32_t>(nv);
            ++next_;
            ++digits;
        }
        if (digits == 0) {
            Error(kAbsenceOfDigitsInNumericCharacterReference, at);
            Flush('&');
            Flush('#');
            if (hex) Flush(x);
            return;
        }
        if (next_ < len_ && in_[next_] == ';')
            ++next_;
        else
            Error(kMissingSemicolonAfterCharacterReference, at);
        if (value == 0) {
            Error(kNullCharacterReference, at);
            value = 0xFFFD;
        } else if (value > 0x10FFFF) {
            Error(kCharacterReferenceOutsideUnicodeRange, at);
            value = 0xFFFD;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            Error(kSurrogateCharacterReference, at);
            value = 0xFFFD;
        } else if ((value >= 0xFDD0 && value <= 0xFDEF) || (value & 0xFFFE) == 0xFFFE) {
            Error(kNoncharacterCharacterReference, at);
        } else if ((value >= 0x01 && value <= 0x08) || value == 0x0B || (value >= 0x0D && value <= 0x1F) ||
                   (value >= 0x7F && value <= 0x9F)) {
            Error(kControlCharacterReference, at);
            value = NumericReferenceRemap(value);
        }
        Flush(value);
        return;
    }
    if (IsAlnum(b)) {
        const std::uint64_t avail = std::min<std::uint64_t>(len_ - next_, NamedCharacterReferences::kLongestName);
        auto m = NamedCharacterReferences::LongestMatch(in_ + next_, avail);
        if (!m) {
            Flush('&');
            state_ = kAmbiguousAmpersand;
            return;
        }
        const std::uint64_t end = next_ + m->length;
        const bool semicolon = in_[end - 1] == ';';
        if (!semicolon && InAttributeValue() && end < len_ && (in_[end] == '=' || IsAlnum(in_[end]))) {
            Flush('&');
            for (std::uint64_t i = next_; i < end; ++i) Flush(in_[i]);
            next_ = end;
            return;
        }
        next_ = end;
        if (!semicolon) Error(kMissingSemicolonAfterCharacterReference, at);
        Flush(m->first);
        if (m->second) Flush(m->second);
        return;
    }
    Flush('&');
}

void Tokenizer::DoubleEscapeAppend(std::int32_t c) noexcept {
    if (escapeCount_ < 6) escapeBuf_[escapeCount_] = static_cast<unsigned char>(Lower(c));
    if (escapeCount_ < 7) ++escapeCount_;
}

bool Tokenizer::DoubleEscapeIsScript() const noexcept {
    return escapeCount_ == 6 && std::memcmp(escapeBuf_, "script", 6) == 0;
}

// ---- the driver ----

Core::Result<HtmlToken> Tokenizer::NextToken() noexcept {
    if (failed_) return Core::Fail(error_);
    if (tokenPending_) {
        tokenPending_ = false;
        return token_;
    }
    if (runHandedOut_) {
        runLen_ = 0;
        runHandedOut_ = false;
    }
    if (eof_) {
        HtmlToken t;
        t.type = HtmlTokenType::EndOfFile;
        t.position = static_cast<std::uint32_t>(len_);
        return t;
    }
    tokenComplete_ = false;
    auto characters = [this]() {
        HtmlToken t;
        t.type = HtmlTokenType::Character;
        t.position = runStart_;
        t.name = run_;
        t.nameLength = runLen_;
        runHandedOut_ = true;
        return t;
    };
    for (;;) {
        if (runLen_ > 0 && runCapacity_ - runLen_ < 8) return characters();
        Step();
        if (failed_) return Core::Fail(error_);
        if (tokenComplete_) break;
    }
    if (runLen_ > 0) {
        tokenPending_ = true;
        return characters();
    }
    return token_;
}

bool Tokenizer::Step() noexcept {
    if (replay_) {
        if (replayIndex_ < token_.nameLength) {
            Emit(text_[nameStart_ + replayIndex_], static_cast<std::uint32_t>(replayPosition_ + replayIndex_));
            ++replayIndex_;
            return true;
        }
        replay_ = false;
    }
    if (fastRuns_ && TryFastRun()) return true;
    const Decoded d = DecodeAt(next_);
    cur_ = next_;
    next_ += d.len;
    if (d.len != 0 && cur_ >= furthest_) {
        const std::int32_t c = d.cp;
        const std::uint32_t at = static_cast<std::uint32_t>(cur_);
        if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
            Error(kNoncharacterInInputStream, at);
        else if ((c >= 0x01 && c <= 0x1F && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c <= 0x9F))
            Error(kControlCharacterInInputStream, at);
        furthest_ = next_;
    }
    HandleState(d.cp);
    return !failed_;
}

bool Tokenizer::TryFastRun() noexcept {
    const std::uint8_t kind = RunKindOf(state_);
    if (kind == kNoRun || next_ >= len_) return false;
    const RunSpec& spec = kRunSpecs[kind];
    if (!spec.field) return FastText(nullptr, 0);
    return FastField(spec.fieldId, nullptr, 0, spec.tabs, spec.lower);
}

bool Tokenizer::FastText(const unsigned char*, int) noexcept {
    const std::uint8_t kind = RunKindOf(state_);
    const bool* stop = kStops.stop[kind];
    const std::uint32_t limit = runCapacity_ - 8;  // copy while the run holds at most this
    const std::uint64_t begin = next_;
    std::uint64_t pos = next_;
    std::uint64_t lastStart = pos;
    std::uint32_t n = runLen_;
    const std::uint32_t startLen = runLen_;
    while (pos < len_ && n <= limit) {
#if defined(__SSE2__)
        if (pos + 16 <= len_ && n + 15 <= limit) {
            unsigned m = StopMask(in_ + pos, kind);
            if (m == 0) {
                std::memcpy(run_ + n, in_ + pos, 16);
                lastStart = pos + 15;
                pos += 16;
                n += 16;
                continue;
            }
            unsigned k = static_cast<unsigned>(__builtin_ctz(m));
            if (k > 0) {
                std::memcpy(run_ + n, in_ + pos, k);
                lastStart = pos + k - 1;
                pos += k;
                n += k;
                continue;
            }
        }
#endif
        const unsigned char b = in_[pos];
        if (b < 0x80) {
            if (stop[b]) break;
            run_[n++] = b;
            lastStart = pos;
            ++pos;
            continue;
        }
        const Utf8 u = DecodeStrict(in_ + pos, len_ - pos);
        if (u.len == 0 || NeedsStep(u.cp)) break;
        std::memcpy(run_ + n, in_ + pos, u.len);
        n += u.len;
        lastStart = pos;
        pos += u.len;
    }
    if (pos == begin) return false;
    if (startLen == 0) runStart_ = static_cast<std::uint32_t>(begin);
    runLen_ = n;
    cur_ = lastStart;
    next_ = pos;
    if (furthest_ < next_) furthest_ = next_;
    return true;
}

bool Tokenizer::FastField(std::uint8_t fieldId, const unsigned char*, int, bool, bool lower) noexcept {
    if (field_ != fieldId) return false;
    const std::uint8_t kind = RunKindOf(state_);
    const bool* stop = kStops.stop[kind];
    if (textCapacity_ < fill_ + 4) return false;
    if (fill_ + 4 > textCommitted_) {
        std::uint64_t got = Arena::GrowRegion(arena_, text_, 1, fill_ + 4, textCapacity_);
        if (got < fill_ + 4) return false;
        textCommitted_ = got;
    }
    const std::uint64_t limit = textCommitted_ - 4;  // copy a code point only up to here
    const std::uint64_t begin = next_;
    std::uint64_t pos = next_;
    std::uint64_t lastStart = pos;
    std::uint64_t f = fill_;
    while (pos < len_) {
#if defined(__SSE2__)
        if (pos + 16 <= len_ && f + 16 <= limit) {
            unsigned m = StopMask(in_ + pos, kind);
            if (m == 0) {
                if (lower)
                    CopyLower16(text_ + f, in_ + pos);
                else
                    std::memcpy(text_ + f, in_ + pos, 16);
                lastStart = pos + 15;
                pos += 16;
                f += 16;
                continue;
            }
        }
#endif
        const unsigned char b = in_[pos];
        if (b < 0x80) {
            if (stop[b] || f + 1 > limit) break;
            text_[f++] = lower ? static_cast<unsigned char>(Lower(b)) : b;
            lastStart = pos;
            ++pos;
            continue;
        }
        const Utf8 u = DecodeStrict(in_ + pos, len_ - pos);
        if (u.len == 0 || NeedsStep(u.cp) || f + u.len > limit) break;
        std::memcpy(text_ + f, in_ + pos, u.len);
        f += u.len;
        lastStart = pos;
        pos += u.len;
    }
    if (pos == begin) return false;
    const std::uint64_t added = f - fill_;
    fill_ = f;
    switch (fieldId) {
        case kNameField: case kCommentField: token_.nameLength += added; break;
        case kAttrNameField: attrs_[attrCount_ - 1].nameLength += added; break;
        case kAttrValueField: attrs_[attrCount_ - 1].valueLength += added; break;
        default: break;
    }
    cur_ = lastStart;
    next_ = pos;
    if (furthest_ < next_) furthest_ = next_;
    return true;
}

// ---- the state machine ----

void Tokenizer::HandleState(std::int32_t c) noexcept {
    const std::uint32_t at = static_cast<std::uint32_t>(cur_);
    auto reconsume = [this](std::uint8_t s) {
        next_ = cur_;
        state_ = s;
    };
    auto startsWith = [this](const char* s, std::size_t n, bool fold) {
        if (len_ - next_ < n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char b = in_[next_ + i];
            if (fold) b = static_cast<unsigned char>(Lower(b));
            if (b != static_cast<unsigned char>(s[i])) return false;
        }
        return true;
    };
    switch (state_) {
        case kData:
            if (c == '&') return CharacterReference(kData);
            if (c == '<') { tagStart_ = cur_; state_ = kTagOpen; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0, at); return; }
            if (c == kEof) return EmitEof();
            return Emit(static_cast<std::uint32_t>(c), at);
        case kRcdata:
            if (c == '&') return CharacterReference(kRcdata);
            if (c == '<') { tagStart_ = cur_; state_ = kRcdataLessThan; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0xFFFD, at); return; }
            if (c == kEof) return EmitEof();
            return Emit(static_cast<std::uint32_t>(c), at);
        case kRawtext:
            if (c == '<') { tagStart_ = cur_; state_ = kRawtextLessThan; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0xFFFD, at); return; }
            if (c == kEof) return EmitEof();
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptData:
            if (c == '<') { tagStart_ = cur_; state_ = kScriptLessThan; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0xFFFD, at); return; }
            if (c == kEof) return EmitEof();
            return Emit(static_cast<std::uint32_t>(c), at);
        case kPlaintext:
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0xFFFD, at); return; }
            if (c == kEof) return EmitEof();
            return Emit(static_cast<std::uint32_t>(c), at);
        case kTagOpen:
            if (c == '!') {
                if (startsWith("--", 2, false)) {
                    next_ += 2;
                    BeginComment();
                    state_ = kCommentStart;
                } else if (startsWith("doctype", 7, true)) {
                    next_ += 7;
                    BeginDoctype();
                    state_ = kDoctype;
                } else if (startsWith("[CDATA[", 7, false)) {
                    const std::uint32_t where = static_cast<std::uint32_t>(next_);
                    next_ += 7;
                    if (cdataAllowed_) {
                        state_ = kCdataSection;
                    } else {
                        Error(kCdataInHtmlContent, where);
                        BeginComment();
                        for (const char* s = "[CDATA["; *s; ++s) AppendField(static_cast<unsigned char>(*s));
                        state_ = kBogusComment;
                    }
                } else {
                    Error(kIncorrectlyOpenedComment, static_cast<std::uint32_t>(next_));
                    BeginComment();
                    state_ = kBogusComment;
                }
                return;
            }
            if (c == '/') { state_ = kEndTagOpen; return; }
            if (IsAlpha(c)) { BeginTag(HtmlTokenType::StartTag); return reconsume(kTagName); }
            if (c == '?') {
                Error(kUnexpectedQuestionMarkInsteadOfTagName, at);
                BeginComment();
                return reconsume(kBogusComment);
            }
            if (c == kEof) {
                Error(kEofBeforeTagName, at);
                Emit('<', static_cast<std::uint32_t>(tagStart_));
                return EmitEof();
            }
            Error(kInvalidFirstCharacterOfTagName, at);
            Emit('<', static_cast<std::uint32_t>(tagStart_));
            return reconsume(kData);
        case kEndTagOpen:
            if (IsAlpha(c)) { BeginTag(HtmlTokenType::EndTag); return reconsume(kTagName); }
            if (c == '>') { Error(kMissingEndTagName, at); state_ = kData; return; }
            if (c == kEof) {
                Error(kEofBeforeTagName, at);
                EmitAscii("</", static_cast<std::uint32_t>(tagStart_));
                return EmitEof();
            }
            Error(kInvalidFirstCharacterOfTagName, at);
            BeginComment();
            return reconsume(kBogusComment);
        case kTagName:
            if (IsSpace(c)) { field_ = kNoField; state_ = kBeforeAttributeName; return; }
            if (c == '/') { field_ = kNoField; state_ = kSelfClosingStartTag; return; }
            if (c == '>') { state_ = kData; return EmitTag(); }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(Lower(c)));
            return;
        case kRcdataLessThan:
            if (c == '/') { state_ = kRcdataEndTagOpen; return; }
            Emit('<', static_cast<std::uint32_t>(tagStart_));
            return reconsume(kRcdata);
        case kRcdataEndTagOpen:
            if (IsAlpha(c)) { BeginTag(HtmlTokenType::EndTag); return reconsume(kRcdataEndTagName); }
            EmitAscii("</", static_cast<std::uint32_t>(tagStart_));
            return reconsume(kRcdata);
        case kRcdataEndTagName: return EndTagNameState(c, kRcdata);
        case kRawtextLessThan:
            if (c == '/') { state_ = kRawtextEndTagOpen; return; }
            Emit('<', static_cast<std::uint32_t>(tagStart_));
            return reconsume(kRawtext);
        case kRawtextEndTagOpen:
            if (IsAlpha(c)) { BeginTag(HtmlTokenType::EndTag); return reconsume(kRawtextEndTagName); }
            EmitAscii("</", static_cast<std::uint32_t>(tagStart_));
            return reconsume(kRawtext);
        case kRawtextEndTagName: return EndTagNameState(c, kRawtext);
        case kScriptLessThan:
            if (c == '/') { state_ = kScriptEndTagOpen; return; }
            if (c == '!') {
                state_ = kScriptEscapeStart;
                EmitAscii("<!", static_cast<std::uint32_t>(tagStart_));
                return;
            }
            Emit('<', static_cast<std::uint32_t>(tagStart_));
            return reconsume(kScriptData);
        case kScriptEndTagOpen:
            if (IsAlpha(c)) { BeginTag(HtmlTokenType::EndTag); return reconsume(kScriptEndTagName); }
            EmitAscii("</", static_cast<std::uint32_t>(tagStart_));
            return reconsume(kScriptData);
        case kScriptEndTagName: return EndTagNameState(c, kScriptData);
        case kScriptEscapeStart:
            if (c == '-') { state_ = kScriptEscapeStartDash; Emit('-', at); return; }
            return reconsume(kScriptData);
        case kScriptEscapeStartDash:
            if (c == '-') { state_ = kScriptEscapedDashDash; Emit('-', at); return; }
            return reconsume(kScriptData);
        case kScriptEscaped:
            if (c == '-') { state_ = kScriptEscapedDash; Emit('-', at); return; }
            if (c == '<') { tagStart_ = cur_; state_ = kScriptEscapedLessThan; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0xFFFD, at); return; }
            if (c == kEof) { Error(kEofInScriptHtmlCommentLikeText, at); return EmitEof(); }
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptEscapedDash:
            if (c == '-') { state_ = kScriptEscapedDashDash; Emit('-', at); return; }
            if (c == '<') { tagStart_ = cur_; state_ = kScriptEscapedLessThan; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); state_ = kScriptEscaped; Emit(0xFFFD, at); return; }
            if (c == kEof) { Error(kEofInScriptHtmlCommentLikeText, at); return EmitEof(); }
            state_ = kScriptEscaped;
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptEscapedDashDash:
            if (c == '-') { Emit('-', at); return; }
            if (c == '<') { tagStart_ = cur_; state_ = kScriptEscapedLessThan; return; }
            if (c == '>') { state_ = kScriptData; Emit('>', at); return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); state_ = kScriptEscaped; Emit(0xFFFD, at); return; }
            if (c == kEof) { Error(kEofInScriptHtmlCommentLikeText, at); return EmitEof(); }
            state_ = kScriptEscaped;
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptEscapedLessThan:
            if (c == '/') { state_ = kScriptEscapedEndTagOpen; return; }
            if (IsAlpha(c)) {
                escapeCount_ = 0;
                Emit('<', static_cast<std::uint32_t>(tagStart_));
                return reconsume(kScriptDoubleEscapeStart);
            }
            Emit('<', static_cast<std::uint32_t>(tagStart_));
            return reconsume(kScriptEscaped);
        case kScriptEscapedEndTagOpen:
            if (IsAlpha(c)) { BeginTag(HtmlTokenType::EndTag); return reconsume(kScriptEscapedEndTagName); }
            EmitAscii("</", static_cast<std::uint32_t>(tagStart_));
            return reconsume(kScriptEscaped);
        case kScriptEscapedEndTagName: return EndTagNameState(c, kScriptEscaped);
        case kScriptDoubleEscapeStart:
            if (IsSpace(c) || c == '/' || c == '>') {
                state_ = DoubleEscapeIsScript() ? kScriptDoubleEscaped : kScriptEscaped;
                return Emit(static_cast<std::uint32_t>(c), at);
            }
            if (IsAlpha(c)) { DoubleEscapeAppend(c); return Emit(static_cast<std::uint32_t>(c), at); }
            return reconsume(kScriptEscaped);
        case kScriptDoubleEscaped:
            if (c == '-') { state_ = kScriptDoubleEscapedDash; Emit('-', at); return; }
            if (c == '<') { state_ = kScriptDoubleEscapedLessThan; Emit('<', at); return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); Emit(0xFFFD, at); return; }
            if (c == kEof) { Error(kEofInScriptHtmlCommentLikeText, at); return EmitEof(); }
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptDoubleEscapedDash:
            if (c == '-') { state_ = kScriptDoubleEscapedDashDash; Emit('-', at); return; }
            if (c == '<') { state_ = kScriptDoubleEscapedLessThan; Emit('<', at); return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); state_ = kScriptDoubleEscaped; Emit(0xFFFD, at); return; }
            if (c == kEof) { Error(kEofInScriptHtmlCommentLikeText, at); return EmitEof(); }
            state_ = kScriptDoubleEscaped;
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptDoubleEscapedDashDash:
            if (c == '-') { Emit('-', at); return; }
            if (c == '<') { state_ = kScriptDoubleEscapedLessThan; Emit('<', at); return; }
            if (c == '>') { state_ = kScriptData; Emit('>', at); return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); state_ = kScriptDoubleEscaped; Emit(0xFFFD, at); return; }
            if (c == kEof) { Error(kEofInScriptHtmlCommentLikeText, at); return EmitEof(); }
            state_ = kScriptDoubleEscaped;
            return Emit(static_cast<std::uint32_t>(c), at);
        case kScriptDoubleEscapedLessThan:
            if (c == '/') { escapeCount_ = 0; state_ = kScriptDoubleEscapeEnd; Emit('/', at); return; }
            return reconsume(kScriptDoubleEscaped);
        case kScriptDoubleEscapeEnd:
            if (IsSpace(c) || c == '/' || c == '>') {
                state_ = DoubleEscapeIsScript() ? kScriptEscaped : kScriptDoubleEscaped;
                return Emit(static_cast<std::uint32_t>(c), at);
            }
            if (IsAlpha(c)) { DoubleEscapeAppend(c); return Emit(static_cast<std::uint32_t>(c), at); }
            return reconsume(kScriptDoubleEscaped);
        case kBeforeAttributeName:
            if (IsSpace(c)) return;
            if (c == '/' || c == '>' || c == kEof) return reconsume(kAfterAttributeName);
            if (c == '=') {
                Error(kUnexpectedEqualsSignBeforeAttributeName, at);
                StartAttribute();
                if (!failed_) AppendField('=');
                state_ = kAttributeName;
                return;
            }
            StartAttribute();
            return reconsume(kAttributeName);
        case kAttributeName:
            if (IsSpace(c) || c == '/' || c == '>' || c == kEof) {
                EndAttributeName();
                return reconsume(kAfterAttributeName);
            }
            if (c == '=') { EndAttributeName(); state_ = kBeforeAttributeValue; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == '"' || c == '\'' || c == '<') Error(kUnexpectedCharacterInAttributeName, at);
            AppendField(static_cast<std::uint32_t>(Lower(c)));
            return;
        case kAfterAttributeName:
            if (IsSpace(c)) return;
            if (c == '/') { state_ = kSelfClosingStartTag; return; }
            if (c == '=') { state_ = kBeforeAttributeValue; return; }
            if (c == '>') { state_ = kData; return EmitTag(); }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            StartAttribute();
            return reconsume(kAttributeName);
        case kBeforeAttributeValue:
            if (IsSpace(c)) return;
            if (c == '"') { field_ = kAttrValueField; state_ = kAttributeValueDouble; return; }
            if (c == '\'') { field_ = kAttrValueField; state_ = kAttributeValueSingle; return; }
            if (c == '>') { Error(kMissingAttributeValue, at); state_ = kData; return EmitTag(); }
            field_ = kAttrValueField;
            return reconsume(kAttributeValueUnquoted);
        case kAttributeValueDouble:
            if (c == '"') { state_ = kAfterAttributeValueQuoted; return; }
            if (c == '&') return CharacterReference(kAttributeValueDouble);
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(c));
            return;
        case kAttributeValueSingle:
            if (c == '\'') { state_ = kAfterAttributeValueQuoted; return; }
            if (c == '&') return CharacterReference(kAttributeValueSingle);
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(c));
            return;
        case kAttributeValueUnquoted:
            if (IsSpace(c)) { state_ = kBeforeAttributeName; return; }
            if (c == '&') return CharacterReference(kAttributeValueUnquoted);
            if (c == '>') { state_ = kData; return EmitTag(); }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`')
                Error(kUnexpectedCharacterInUnquotedAttributeValue, at);
            AppendField(static_cast<std::uint32_t>(c));
            return;
        case kAfterAttributeValueQuoted:
            if (IsSpace(c)) { state_ = kBeforeAttributeName; return; }
            if (c == '/') { state_ = kSelfClosingStartTag; return; }
            if (c == '>') { state_ = kData; return EmitTag(); }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            Error(kMissingWhitespaceBetweenAttributes, at);
            return reconsume(kBeforeAttributeName);
        case kSelfClosingStartTag:
            if (c == '>') { token_.selfClosing = 1; state_ = kData; return EmitTag(); }
            if (c == kEof) { Error(kEofInTag, at); return EmitEof(); }
            Error(kUnexpectedSolidusInTag, at - 1);  // the solidus before this code point
            return reconsume(kBeforeAttributeName);
        case kBogusComment:
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == kEof) { EmitCurrent(); return EmitEof(); }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            AppendField(static_cast<std::uint32_t>(c));
            return;
        case kCommentStart:
            if (c == '-') { state_ = kCommentStartDash; return; }
            if (c == '>') { Error(kAbruptClosingOfEmptyComment, at); state_ = kData; return EmitCurrent(); }
            return reconsume(kComment);
        case kCommentStartDash:
            if (c == '-') { state_ = kCommentEnd; return; }
            if (c == '>') { Error(kAbruptClosingOfEmptyComment, at); state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInComment, at); EmitCurrent(); return EmitEof(); }
            AppendField('-');
            return reconsume(kComment);
        case kComment:
            if (c == '<') { AppendField('<'); state_ = kCommentLessThan; return; }
            if (c == '-') { state_ = kCommentEndDash; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == kEof) { Error(kEofInComment, at); EmitCurrent(); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(c));
            return;
        case kCommentLessThan:
            if (c == '!') { AppendField('!'); state_ = kCommentLessThanBang; return; }
            if (c == '<') { AppendField('<'); return; }
            return reconsume(kComment);
        case kCommentLessThanBang:
            if (c == '-') { state_ = kCommentLessThanBangDash; return; }
            return reconsume(kComment);
        case kCommentLessThanBangDash:
            if (c == '-') { state_ = kCommentLessThanBangDashDash; return; }
            return reconsume(kCommentEndDash);
        case kCommentLessThanBangDashDash:
            if (c != '>' && c != kEof) Error(kNestedComment, at);
            return reconsume(kCommentEnd);
        case kCommentEndDash:
            if (c == '-') { state_ = kCommentEnd; return; }
            if (c == kEof) { Error(kEofInComment, at); EmitCurrent(); return EmitEof(); }
            AppendField('-');
            return reconsume(kComment);
        case kCommentEnd:
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == '!') { state_ = kCommentEndBang; return; }
            if (c == '-') { AppendField('-'); return; }
            if (c == kEof) { Error(kEofInComment, at); EmitCurrent(); return EmitEof(); }
            AppendField('-');
            AppendField('-');
            return reconsume(kComment);
        case kCommentEndBang:
            if (c == '-') { AppendField('-'); AppendField('-'); AppendField('!'); state_ = kCommentEndDash; return; }
            if (c == '>') { Error(kIncorrectlyClosedComment, at); state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInComment, at); EmitCurrent(); return EmitEof(); }
            AppendField('-');
            AppendField('-');
            AppendField('!');
            return reconsume(kComment);
        case kDoctype:
            if (IsSpace(c)) { state_ = kBeforeDoctypeName; return; }
            if (c == '>') return reconsume(kBeforeDoctypeName);
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            Error(kMissingWhitespaceBeforeDoctypeName, at);
            return reconsume(kBeforeDoctypeName);
        case kBeforeDoctypeName:
            if (IsSpace(c)) return;
            if (c == '>') { Error(kMissingDoctypeName, at); token_.forceQuirks = 1; state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            token_.hasName = 1;
            nameStart_ = fill_;
            token_.name = text_ + fill_;
            field_ = kNameField;
            if (c == 0) {
                Error(kUnexpectedNullCharacter, at);
                AppendField(0xFFFD);
            } else {
                AppendField(static_cast<std::uint32_t>(Lower(c)));
            }
            state_ = kDoctypeName;
            return;
        case kDoctypeName:
            if (IsSpace(c)) { field_ = kNoField; state_ = kAfterDoctypeName; return; }
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(Lower(c)));
            return;
        case kAfterDoctypeName: {
            if (IsSpace(c)) return;
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            // The keywords are matched on the raw bytes at the current position.
            auto keyword = [this](const char* k) {
                if (len_ - cur_ < 6) return false;
                for (int i = 0; i < 6; ++i)
                    if (Lower(in_[cur_ + i]) != k[i]) return false;
                return true;
            };
            if (keyword("public")) { next_ = cur_ + 6; state_ = kAfterDoctypePublicKeyword; return; }
            if (keyword("system")) { next_ = cur_ + 6; state_ = kAfterDoctypeSystemKeyword; return; }
            Error(kInvalidCharacterSequenceAfterDoctypeName, at);
            token_.forceQuirks = 1;
            return reconsume(kBogusDoctype);
        }
        case kAfterDoctypePublicKeyword:
        case kBeforeDoctypePublicId: {
            const bool afterKeyword = state_ == kAfterDoctypePublicKeyword;
            if (IsSpace(c)) { if (afterKeyword) state_ = kBeforeDoctypePublicId; return; }
            if (c == '"' || c == '\'') {
                if (afterKeyword) Error(kMissingWhitespaceAfterDoctypePublicKeyword, at);
                token_.hasPublicId = 1;
                token_.publicId = text_ + fill_;
                token_.publicIdLength = 0;
                field_ = kPublicField;
                state_ = c == '"' ? kDoctypePublicIdDouble : kDoctypePublicIdSingle;
                return;
            }
            if (c == '>') { Error(kMissingDoctypePublicIdentifier, at); token_.forceQuirks = 1; state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            Error(kMissingQuoteBeforeDoctypePublicIdentifier, at);
            token_.forceQuirks = 1;
            return reconsume(kBogusDoctype);
        }
        case kDoctypePublicIdDouble:
        case kDoctypePublicIdSingle: {
            const std::int32_t quote = state_ == kDoctypePublicIdDouble ? '"' : '\'';
            if (c == quote) { field_ = kNoField; state_ = kAfterDoctypePublicId; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == '>') { Error(kAbruptDoctypePublicIdentifier, at); token_.forceQuirks = 1; state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(c));
            return;
        }
        case kAfterDoctypePublicId:
        case kBetweenDoctypeIds: {
            const bool after = state_ == kAfterDoctypePublicId;
            if (IsSpace(c)) { if (after) state_ = kBetweenDoctypeIds; return; }
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == '"' || c == '\'') {
                if (after) Error(kMissingWhitespaceBetweenDoctypePublicAndSystemIdentifiers, at);
                token_.hasSystemId = 1;
                token_.systemId = text_ + fill_;
                token_.systemIdLength = 0;
                field_ = kSystemField;
                state_ = c == '"' ? kDoctypeSystemIdDouble : kDoctypeSystemIdSingle;
                return;
            }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            Error(kMissingQuoteBeforeDoctypeSystemIdentifier, at);
            token_.forceQuirks = 1;
            return reconsume(kBogusDoctype);
        }
        case kAfterDoctypeSystemKeyword:
        case kBeforeDoctypeSystemId: {
            const bool afterKeyword = state_ == kAfterDoctypeSystemKeyword;
            if (IsSpace(c)) { if (afterKeyword) state_ = kBeforeDoctypeSystemId; return; }
            if (c == '"' || c == '\'') {
                if (afterKeyword) Error(kMissingWhitespaceAfterDoctypeSystemKeyword, at);
                token_.hasSystemId = 1;
                token_.systemId = text_ + fill_;
                token_.systemIdLength = 0;
                field_ = kSystemField;
                state_ = c == '"' ? kDoctypeSystemIdDouble : kDoctypeSystemIdSingle;
                return;
            }
            if (c == '>') { Error(kMissingDoctypeSystemIdentifier, at); token_.forceQuirks = 1; state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            Error(kMissingQuoteBeforeDoctypeSystemIdentifier, at);
            token_.forceQuirks = 1;
            return reconsume(kBogusDoctype);
        }
        case kDoctypeSystemIdDouble:
        case kDoctypeSystemIdSingle: {
            const std::int32_t quote = state_ == kDoctypeSystemIdDouble ? '"' : '\'';
            if (c == quote) { field_ = kNoField; state_ = kAfterDoctypeSystemId; return; }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); AppendField(0xFFFD); return; }
            if (c == '>') { Error(kAbruptDoctypeSystemIdentifier, at); token_.forceQuirks = 1; state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            AppendField(static_cast<std::uint32_t>(c));
            return;
        }
        case kAfterDoctypeSystemId:
            if (IsSpace(c)) return;
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == kEof) { Error(kEofInDoctype, at); token_.forceQuirks = 1; EmitCurrent(); return EmitEof(); }
            Error(kUnexpectedCharacterAfterDoctypeSystemIdentifier, at);
            return reconsume(kBogusDoctype);
        case kBogusDoctype:
            if (c == '>') { state_ = kData; return EmitCurrent(); }
            if (c == 0) { Error(kUnexpectedNullCharacter, at); return; }
            if (c == kEof) { EmitCurrent(); return EmitEof(); }
            return;
        case kCdataSection:
            if (c == ']') { state_ = kCdataSectionBracket; return; }
            if (c == kEof) { Error(kEofInCdata, at); return EmitEof(); }
            return Emit(static_cast<std::uint32_t>(c), at);
        case kCdataSectionBracket:
            if (c == ']') { state_ = kCdataSectionEnd; return; }
            Emit(']', at - 1);
            return reconsume(kCdataSection);
        case kCdataSectionEnd:
            if (c == ']') { Emit(']', at - 2); return; }
            if (c == '>') { state_ = kData; return; }
            EmitAscii("]]", at - 2);
            return reconsume(kCdataSection);
        case kAmbiguousAmpersand:
            if (IsAlnum(c)) {
                if (InAttributeValue())
                    AppendField(static_cast<std::uint32_t>(c));
                else
                    Emit(static_cast<std::uint32_t>(c), at);
                return;
            }
            if (c == ';') Error(kUnknownNamedCharacterReference, static_cast<std::uint32_t>(refStart_));
            return reconsume(returnState_);
        default:
            return reconsume(kData);
    }
}

}  // namespace Oskeldar::Brevanta::Html
