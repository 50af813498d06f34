#pragma once
// The reduced tree builder: tokens into the node tables of a DomStorage, with ten
// insertion modes, the standard's list of active formatting elements (its reconstruction
// and the adoption agency), no foster parenting, and table structure repaired by walking
// the stack of open elements. Where the tree departs from a full browser's it records a
// parse note.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Html/DocumentStorage.h"
#include "Html/Tokenizer.h"
#include "Net/Encodings/Encodings.h"

namespace Oskeldar::Brevanta::Html {

enum class InsertionMode : std::uint8_t {
    Initial = 0, BeforeHtml, BeforeHead, InHead, InHeadNoscript, AfterHead, InBody, Text, AfterBody, AfterAfterBody,
};

// Parse note codes.
enum NoteCode : std::uint8_t {
    kNoteQuirks = 0, kNoteUnknownElement = 1, kNoteUnsupportedAttribute = 2, kNoteEventHandlerDropped = 3,
    kNoteForeignAttribute = 4, kNoteScript = 5, kNoteTemplate = 6, kNoteTable = 7, kNoteFrameset = 8,
    kNoteMisnested = 9, kNoteFormattingClosed = 10, kNoteBodyAttributesDropped = 11, kNoteDeclaredEncoding = 12,
};
inline constexpr std::uint8_t kNoteCodeCount = 13;
std::string_view NoteName(std::uint8_t code) noexcept;

// Tag codes: 1..112 the HTML element ids, 113..137 the other names the rules know.
namespace TagNames {
inline constexpr std::uint8_t kCount = 137;
enum : std::uint8_t {
    kApplet = 113, kBasefont, kBgsound, kBig, kCenter, kDir, kFont, kFrame, kFrameset, kImage, kKeygen,
    kListing, kMarquee, kMath, kNobr, kNoembed, kNoframes, kParam, kPlaintext, kRb, kRtc, kStrike, kSvg,
    kTt, kXmp,
};
std::uint8_t Lookup(std::string_view lowerCaseName) noexcept;  // 0 for other names
std::string_view Name(std::uint8_t code) noexcept;
}  // namespace TagNames

// Bits of the class word kept in the high half of an open-element entry.
namespace TagClass {
inline constexpr std::uint32_t kCodeMask = 0xFF;
inline constexpr std::uint32_t kHtml = 1u << 8;
inline constexpr std::uint32_t kSpecial = 1u << 9;
inline constexpr std::uint32_t kDefaultScope = 1u << 10;
inline constexpr std::uint32_t kListItemScope = 1u << 11;
inline constexpr std::uint32_t kButtonScope = 1u << 12;
inline constexpr std::uint32_t kTableScope = 1u << 13;
inline constexpr std::uint32_t kMathMlTextIntegration = 1u << 14;
inline constexpr std::uint32_t kHtmlIntegration = 1u << 15;
inline constexpr std::uint32_t kAnnotationXml = 1u << 16;
inline constexpr std::uint32_t kMarker = 1u << 17;  // pushing it puts a marker on the formatting list
std::uint32_t ForHtml(std::uint8_t tagCode) noexcept;
}  // namespace TagClass

class TreeBuilder {
public:
    // What the formatting rules did in one parse (for tests).
    struct FormattingCounts {
        std::uint64_t work = 0;  // list entries, stack entries and siblings visited, nodes made and moved
        // Adoption agency runs that passed more than three elements between the formatting
        // element and its furthest block, where older tree builders (html5lib 1.1) stop.
        std::uint32_t longInnerLoops = 0;
    };
    struct Options {
        bool fastRuns = true;
        FormattingCounts* formattingCounts = nullptr;  // filled at the end of the parse when set
        // The encoding the input was decoded from: a meta declaring another one leaves a note.
        std::uint8_t documentEncoding = Encodings::kUtf8;
    };

    // Parses the input into the working tables; the document, or the first failure.
    static Core::Result<DomStorage> Build(std::span<const unsigned char> input, const TableViews& working,
                                          Options options);
    static Core::Result<DomStorage> Build(std::span<const unsigned char> input, const TableViews& working) {
        return Build(input, working, Options{});
    }

    // Records a declared encoding at most once (exposed for the meta rules and tests); one
    // other than the document's own leaves a note.
    void SetDeclaredEncoding(std::string_view label, std::uint32_t node) noexcept;

private:
    struct TagMatcher {
        std::uint8_t code = 0;
        std::uint8_t elementId = 0;
        std::string_view name;
    };
    enum Scope : std::uint8_t { kDefault = 0, kListItem, kButton, kTable };

    Core::Result<DomStorage> Run() noexcept;
    void ProcessToken(const HtmlToken& token) noexcept;
    void ProcessInMode(const HtmlToken& token) noexcept;
    void ProcessCharacters(std::string_view text, std::uint32_t position) noexcept;
    void AnythingElseForText(std::uint32_t position) noexcept;
    void ForeignContent(const HtmlToken& token) noexcept;
    void HtmlRules(const HtmlToken& token) noexcept;
    void InHeadMode(const HtmlToken& token) noexcept;
    void InHeadRules(const HtmlToken& token) noexcept;
    void StartTagInBody(const HtmlToken& token) noexcept;
    void EndTagInBody(const HtmlToken& token) noexcept;
    void TablePartStartTag(const HtmlToken& token) noexcept;
    void TableEndTag(const HtmlToken& token) noexcept;
    void TemplateEndTag() noexcept;
    void FormEndTag(const HtmlToken& token) noexcept;
    void AnyOtherEndTag() noexcept;
    void LiLoop(const HtmlToken& token, bool dd) noexcept;

    // The list of active formatting elements (FormattingRules.cpp).
    void PushFormatting(std::uint32_t node) noexcept;
    void PushMarker() noexcept;
    void ClearFormattingToMarker() noexcept;
    void RemoveFormatting(std::uint32_t index) noexcept;
    std::uint32_t SegmentStart() const noexcept;  // the first entry after the last marker
    // The entry of a node after the last marker (or anywhere), or kNone.
    std::uint32_t FindFormatting(std::uint32_t node, bool wholeList = false) const noexcept;
    std::uint32_t FindFormattingByTag(const TagMatcher& m) const noexcept;
    void ReconstructFormatting() noexcept;
    bool AdoptionAgency() noexcept;  // false: the end tag is any other end tag
    void AnchorStartTag() noexcept;
    // Whether clones of this many nodes, attribute rows and style sources leave room for all
    // the rest of the input could still need.
    bool RoomFor(std::uint32_t nodes, std::uint64_t rows, std::uint32_t styles) const noexcept;
    std::uint32_t CloneElement(std::uint32_t node, std::uint32_t style, std::uint32_t parent) noexcept;
    std::uint64_t ElementDigest(std::uint32_t node, std::uint32_t style) const noexcept;
    // The stack index of an open node, kNone when it is not open (kept in the node's
    // tree-order cell, which Finish fills only at the end).
    std::uint32_t StackIndex(std::uint32_t node) const noexcept {
        const std::uint32_t slot = dom_.views.treeOrder.data[node];
        return slot == 0 ? kNone : slot - 1;
    }
    void SetStackIndex(std::uint32_t i) noexcept { dom_.views.treeOrder.data[EntryNode(i)] = i + 1; }

    // Insertion.
    std::uint32_t InsertHtmlElement(const HtmlToken& token) noexcept;
    std::uint32_t InsertImpliedElement(std::uint8_t id, std::uint32_t position) noexcept;
    std::uint32_t InsertForeignElement(std::uint8_t ns, const HtmlToken& token) noexcept;
    void InsertVoid(const HtmlToken& token) noexcept;
    void ApplyAttributes(std::uint32_t node, const HtmlToken& token, NodeKind kind, std::uint8_t elementId,
                         bool onlyMissing = false) noexcept;
    // A later html or body start tag: the element takes each attribute it lacks.
    void AddMissingAttributes(std::uint32_t node, const HtmlToken& token) noexcept;
    bool HasAttribute(std::uint32_t node, std::string_view name, std::uint32_t info) const noexcept;
    void OnElementInserted(std::uint32_t node, std::uint8_t elementId, std::uint32_t position, std::string_view name) noexcept;
    Html::AttributeValue ParseAttributeValue(const AttributeNames::ValueTypeDescriptor& d, std::string_view value) noexcept;
    Html::AttributeValue TokenListCached(std::string_view value) noexcept;
    Html::AttributeValue TextValue(std::string_view value) noexcept;
    std::uint32_t ForeignFlags(NodeKind kind, std::uint8_t id, const HtmlToken& token) const noexcept;
    TextRef RowText(std::uint32_t node, std::uint16_t attributeId) const noexcept;

    // The stack.
    bool Push(std::uint32_t node, std::uint32_t cls) noexcept;
    void Pop() noexcept;
    std::uint64_t Entry(std::uint32_t i) const noexcept { return dom_.views.openElements.data[i]; }
    std::uint32_t EntryNode(std::uint32_t i) const noexcept { return static_cast<std::uint32_t>(Entry(i)); }
    std::uint32_t EntryClass(std::uint32_t i) const noexcept { return static_cast<std::uint32_t>(Entry(i) >> 32); }
    std::uint32_t Depth() const noexcept { return dom_.openCount; }
    std::uint32_t TopClass() const noexcept { return Depth() ? EntryClass(Depth() - 1) : 0; }
    bool CurrentIsHtml(std::uint8_t code) const noexcept;
    bool Matches(std::uint32_t i, const TagMatcher& m) const noexcept;
    bool HasElementInScope(const TagMatcher& m, Scope scope) const noexcept;
    bool HasCodeInScope(std::uint8_t code, Scope scope) const noexcept;
    bool IsOpen(std::uint8_t code) const noexcept { return openCounts_[code] != 0; }
    void GenerateImpliedEndTags(std::uint8_t except, bool thoroughly) noexcept;
    void PopUntil(const TagMatcher& m) noexcept;
    void PopUntilCode(std::uint8_t code) noexcept;
    void PopUntilIndex(std::uint32_t index) noexcept;  // pops the entry at index and above
    void PopAbove(std::uint32_t index) noexcept;       // pops the entries above index
    void RemoveEntry(std::uint32_t index) noexcept;
    void ClosePElement() noexcept;
    void CloseP() noexcept;
    std::uint32_t FindTableContext(std::uint8_t* cls) const noexcept;  // index, or kNone
    std::string_view NodeName(std::uint32_t node) const noexcept;

    void ParseError(std::uint32_t position) noexcept { dom_.AppendParseError(kTreeConstructionError, position); }
    void Note(std::uint8_t code, std::uint32_t position, std::uint32_t node) noexcept;
    bool Ok() const noexcept { return !dom_.hasFailure; }
    void SwitchTokenizer(std::uint8_t state) noexcept { tokenizer_.SetState(state); }

    DomStorage dom_;
    Tokenizer tokenizer_;
    std::span<const unsigned char> input_;
    TagMatcher tag_;
    std::uint32_t pos_ = 0;  // source position of the token being processed
    std::uint32_t openCounts_[256] = {};
    InsertionMode mode_ = InsertionMode::Initial;
    InsertionMode originalMode_ = InsertionMode::Initial;
    std::uint32_t head_ = kNone;
    std::uint32_t form_ = kNone;
    bool ignoreLineFeed_ = false;
    bool acknowledged_ = false;
    bool reprocess_ = false;
    bool stop_ = false;
    bool quirks_ = false;

    struct ListCacheSlot {
        std::uint64_t hash = 0;
        std::uint32_t length = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        bool used = false;
        unsigned char bytes[128];
    };
    ListCacheSlot listCache_[64];
    bool tokensDropped_ = false;  // the last token list parsed lost tokens past the 16-bit count

    // One entry of the list of active formatting elements; node kNone is a marker.
    struct FormattingEntry {
        std::uint32_t node = kNone;
        std::uint32_t scopes = 0;    // scope boundaries open when the element was pushed
        std::uint32_t style = kNone; // the style source of its style attribute
        std::uint64_t digest = 0;    // tag and attributes, for the three-identical rule
    };
    // Markers come with open cells, captions, objects and templates, so the list is as deep
    // as they nest; past the capacity markers are only counted and nothing else is kept.
    static constexpr std::uint32_t kFormattingCapacity = 1024;
    // Formatting elements kept after the last marker: the 65th drops the earliest, so every
    // step over the list is bounded (real pages nest a handful).
    static constexpr std::uint32_t kFormattingRun = 64;
    FormattingEntry formatting_[kFormattingCapacity];
    std::uint32_t formattingCount_ = 0;
    std::uint32_t markersDropped_ = 0;  // markers past the capacity, still open
    std::uint32_t boundaries_ = 0;      // stack entries with the default scope boundary bit
    FormattingCounts counts_;
    FormattingCounts* countsOut_ = nullptr;
    std::uint8_t documentEncoding_ = Encodings::kUtf8;
};

// The meta content-type rule: the label after "charset=" in a content value, if any.
std::optional<std::string_view> ExtractMetaCharset(std::string_view content) noexcept;
// The valid floating-point number syntax of HTML.
bool IsValidFloatingPoint(std::string_view value) noexcept;

}  // namespace Oskeldar::Brevanta::Html
