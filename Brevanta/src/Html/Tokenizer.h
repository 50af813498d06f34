#pragma once
// The HTML tokenizer: the WHATWG tokenization state machine over UTF-8 input, pulled one
// token at a time by the tree builder. All buffers are tables of the document storage.
#include <cstdint>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Html/DocumentStorage.h"

namespace Oskeldar::Brevanta::Html {

enum class HtmlTokenType : std::uint8_t { Character = 0, StartTag = 1, EndTag = 2, Comment = 3, Doctype = 4, EndOfFile = 5 };

struct HtmlToken {
    HtmlTokenType type = HtmlTokenType::EndOfFile;
    std::uint32_t position = 0;
    const unsigned char* name = nullptr;  // text, tag name, comment data or DOCTYPE name
    std::uint64_t nameLength = 0;
    const TokenAttribute* attributes = nullptr;
    std::uint64_t attributeCount = 0;
    std::uint8_t selfClosing = 0;
    std::uint8_t hasName = 0;
    std::uint8_t hasPublicId = 0;
    std::uint8_t hasSystemId = 0;
    std::uint8_t forceQuirks = 0;
    const unsigned char* publicId = nullptr;
    std::uint64_t publicIdLength = 0;
    const unsigned char* systemId = nullptr;
    std::uint64_t systemIdLength = 0;

    std::string_view Name() const noexcept { return {reinterpret_cast<const char*>(name), nameLength}; }
};

// Tokenizer states, numbered as the tree builder and the tests refer to them.
enum TokenizerState : std::uint8_t {
    kData = 0, kRcdata, kRawtext, kScriptData, kPlaintext, kTagOpen, kEndTagOpen, kTagName,
    kRcdataLessThan, kRcdataEndTagOpen, kRcdataEndTagName, kRawtextLessThan, kRawtextEndTagOpen,
    kRawtextEndTagName, kScriptLessThan, kScriptEndTagOpen, kScriptEndTagName, kScriptEscapeStart,
    kScriptEscapeStartDash, kScriptEscaped, kScriptEscapedDash, kScriptEscapedDashDash,
    kScriptEscapedLessThan, kScriptEscapedEndTagOpen, kScriptEscapedEndTagName, kScriptDoubleEscapeStart,
    kScriptDoubleEscaped, kScriptDoubleEscapedDash, kScriptDoubleEscapedDashDash,
    kScriptDoubleEscapedLessThan, kScriptDoubleEscapeEnd, kBeforeAttributeName, kAttributeName,
    kAfterAttributeName, kBeforeAttributeValue, kAttributeValueDouble, kAttributeValueSingle,
    kAttributeValueUnquoted, kAfterAttributeValueQuoted, kSelfClosingStartTag, kBogusComment,
    kCommentStart, kCommentStartDash, kComment, kCommentLessThan, kCommentLessThanBang,
    kCommentLessThanBangDash, kCommentLessThanBangDashDash, kCommentEndDash, kCommentEnd,
    kCommentEndBang, kDoctype, kBeforeDoctypeName, kDoctypeName, kAfterDoctypeName,
    kAfterDoctypePublicKeyword, kBeforeDoctypePublicId, kDoctypePublicIdDouble, kDoctypePublicIdSingle,
    kAfterDoctypePublicId, kBetweenDoctypeIds, kAfterDoctypeSystemKeyword, kBeforeDoctypeSystemId,
    kDoctypeSystemIdDouble, kDoctypeSystemIdSingle, kAfterDoctypeSystemId, kBogusDoctype,
    kCdataSection, kCdataSectionBracket, kCdataSectionEnd, kAmbiguousAmpersand,
};

// Parse error codes 0..47 (the standard's, alphabetical) and 48 (tree construction).
enum ParseErrorCode : std::uint8_t {
    kAbruptClosingOfEmptyComment = 0, kAbruptDoctypePublicIdentifier, kAbruptDoctypeSystemIdentifier,
    kAbsenceOfDigitsInNumericCharacterReference, kCdataInHtmlContent, kCharacterReferenceOutsideUnicodeRange,
    kControlCharacterInInputStream, kControlCharacterReference, kDuplicateAttribute, kEndTagWithAttributes,
    kEndTagWithTrailingSolidus, kEofBeforeTagName, kEofInCdata, kEofInComment, kEofInDoctype,
    kEofInScriptHtmlCommentLikeText, kEofInTag, kIncorrectlyClosedComment, kIncorrectlyOpenedComment,
    kInvalidCharacterSequenceAfterDoctypeName, kInvalidFirstCharacterOfTagName, kMissingAttributeValue,
    kMissingDoctypeName, kMissingDoctypePublicIdentifier, kMissingDoctypeSystemIdentifier, kMissingEndTagName,
    kMissingQuoteBeforeDoctypePublicIdentifier, kMissingQuoteBeforeDoctypeSystemIdentifier,
    kMissingSemicolonAfterCharacterReference, kMissingWhitespaceAfterDoctypePublicKeyword,
    kMissingWhitespaceAfterDoctypeSystemKeyword, kMissingWhitespaceBeforeDoctypeName,
    kMissingWhitespaceBetweenAttributes, kMissingWhitespaceBetweenDoctypePublicAndSystemIdentifiers,
    kNestedComment, kNoncharacterCharacterReference, kNoncharacterInInputStream,
    kNonVoidHtmlElementStartTagWithTrailingSolidus, kNullCharacterReference, kSurrogateCharacterReference,
    kUnexpectedCharacterAfterDoctypeSystemIdentifier, kUnexpectedCharacterInAttributeName,
    kUnexpectedCharacterInUnquotedAttributeValue, kUnexpectedEqualsSignBeforeAttributeName,
    kUnexpectedNullCharacter, kUnexpectedQuestionMarkInsteadOfTagName, kUnexpectedSolidusInTag,
    kUnknownNamedCharacterReference, kTreeConstructionError,
};
inline constexpr std::uint8_t kParseErrorCodeCount = 49;
// "abrupt-closing-of-empty-comment" ... "unknown-named-character-reference", "tree-construction".
std::string_view ParseErrorName(std::uint8_t code) noexcept;

class Tokenizer {
public:
    struct Options {
        bool fastRuns = true;  // copy plain runs in bulk; never changes the output
    };

    // Fails the tokenizer (no exception) with LengthOverBudget for an input of 2^32 - 1
    // bytes or more, BufferTooSmall for unusable tables and ArenaFull when the first
    // pages cannot be committed. Errors go to the storage's parse error list.
    void Init(std::span<const unsigned char> input, DomStorage& storage, Options options) noexcept;
    void Init(std::span<const unsigned char> input, DomStorage& storage) noexcept { Init(input, storage, Options{}); }

    Core::Result<HtmlToken> NextToken() noexcept;

    // Set by the tree builder after a start tag (RCDATA, RAWTEXT, script data, PLAINTEXT).
    void SetState(std::uint8_t state) noexcept { state_ = state; }
    void SetCdataAllowed(bool allowed) noexcept { cdataAllowed_ = allowed; }
    std::uint8_t State() const noexcept { return state_; }
    bool Failed() const noexcept { return failed_; }
    Core::Error FailureCode() const noexcept { return error_; }

private:
    struct Decoded {
        std::int32_t cp;   // -1 at the end of input
        std::uint32_t len;
    };
    Decoded DecodeAt(std::uint64_t pos) const noexcept;
    bool Step() noexcept;
    bool TryFastRun() noexcept;
    bool FastText(const unsigned char* stops, int stopCount) noexcept;
    bool FastField(std::uint8_t field, const unsigned char* stops, int stopCount, bool allowTabs, bool lower) noexcept;
    void HandleState(std::int32_t c) noexcept;

    // Output helpers.
    void Emit(std::uint32_t cp, std::uint32_t position) noexcept;
    void EmitAscii(const char* s, std::uint32_t position) noexcept;
    bool AppendField(std::uint32_t cp) noexcept;  // false when the tokenizer failed
    bool EnsureText(std::uint64_t bytes) noexcept;
    void Error(std::uint8_t code, std::uint32_t position) noexcept { storage_->AppendParseError(code, position); }
    void Fail(Core::Error e) noexcept;

    void BeginTag(HtmlTokenType type) noexcept;
    void BeginComment() noexcept;
    void BeginDoctype() noexcept;
    void StartAttribute() noexcept;
    void EndAttributeName() noexcept;
    void EmitTag() noexcept;
    void EmitCurrent() noexcept;  // comment or doctype
    void EmitEof() noexcept;
    bool AppropriateEndTag() const noexcept;
    void LowerNameInPlace() noexcept;
    void RejectEndTagName(std::uint8_t textState) noexcept;
    void EndTagNameState(std::int32_t c, std::uint8_t textState) noexcept;
    void CharacterReference(std::uint8_t returnState) noexcept;
    bool InAttributeValue() const noexcept;
    void Flush(std::uint32_t cp) noexcept;
    void DoubleEscapeAppend(std::int32_t c) noexcept;
    bool DoubleEscapeIsScript() const noexcept;

    // Input.
    const unsigned char* in_ = nullptr;
    std::uint64_t len_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t cur_ = 0;
    std::uint64_t furthest_ = 0;
    std::uint64_t tagStart_ = 0;
    std::uint64_t refStart_ = 0;
    std::uint8_t state_ = kData;
    std::uint8_t returnState_ = kData;

    // Character run.
    unsigned char* run_ = nullptr;
    std::uint32_t runCapacity_ = 0;
    std::uint32_t runLen_ = 0;
    std::uint32_t runStart_ = 0;

    // Token text.
    unsigned char* text_ = nullptr;
    std::uint64_t textCapacity_ = 0;
    std::uint64_t textCommitted_ = 0;
    std::uint64_t fill_ = 0;

    // Current token; field starts are offsets in the token text.
    HtmlToken token_;
    std::uint64_t nameStart_ = 0;
    std::uint64_t publicStart_ = 0;
    std::uint64_t systemStart_ = 0;
    std::uint8_t field_ = 0;  // what AppendField writes to

    // Token attributes and the duplicate test.
    TokenAttribute* attrs_ = nullptr;
    std::uint64_t attrCapacity_ = 0;
    std::uint64_t attrCommitted_ = 0;
    std::uint64_t attrCount_ = 0;
    std::uint64_t* dupHash_ = nullptr;
    std::uint64_t dupReserved_ = 0;
    std::uint64_t dupLive_ = 0;
    std::uint32_t stamp_ = 0;
    bool dropLast_ = false;

    unsigned char lastStartTag_[16] = {};
    std::uint64_t lastStartTagLen_ = 0;
    bool haveLastStartTag_ = false;
    unsigned char escapeBuf_[6] = {};
    std::uint8_t escapeCount_ = 0;

    bool replay_ = false;
    std::uint64_t replayIndex_ = 0;
    std::uint64_t replayPosition_ = 0;

    bool runHandedOut_ = false;
    bool tokenPending_ = false;
    bool tokenComplete_ = false;
    bool eof_ = false;
    bool cdataAllowed_ = false;
    bool fastRuns_ = true;
    bool failed_ = false;
    Core::Error error_ = Core::Error::NoError;

    Arena* arena_ = nullptr;
    DomStorage* storage_ = nullptr;
};

// Appends the UTF-8 form of a code point (1 to 4 bytes); returns the count.
int EncodeUtf8(std::uint32_t cp, unsigned char* out) noexcept;

}  // namespace Oskeldar::Brevanta::Html
