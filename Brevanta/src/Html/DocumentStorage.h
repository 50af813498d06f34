#pragma once
// A parsed HTML document as flat tables in one arena: nodes, attributes, class entries,
// interned names (atoms), the node and attribute text buffers, style sources, notes and
// parse errors, plus the tokenizer's and tree builder's working tables. Every table is
// reserved up front from the input length, so writers never move a table; pages are
// committed as the writers reach them and a writer that reaches a capacity fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Core/Status.h"
#include "Host/Arena.h"
#include "Html/NameTables.h"

namespace Oskeldar::Brevanta::Html {

using Quorvane::Arena;
using Quorvane::ArenaBackend;

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Offset in the low 32 bits, length in the high 32 bits; 0 is the empty text.
using TextRef = std::uint64_t;
constexpr TextRef MakeTextRef(std::uint32_t offset, std::uint32_t length) noexcept {
    return std::uint64_t(offset) | (std::uint64_t(length) << 32);
}
constexpr std::uint32_t TextOffset(TextRef r) noexcept { return static_cast<std::uint32_t>(r); }
constexpr std::uint32_t TextLength(TextRef r) noexcept { return static_cast<std::uint32_t>(r >> 32); }

struct AttributeValue {
    AttributeValueKind kind = AttributeValueKind::Text;
    std::uint32_t payload = 0;
    std::uint32_t second = 0;
};

enum class StyleSourceKind : std::uint8_t { StyleElement = 0, LinkStylesheet = 1, StyleAttribute = 2 };

struct StyleSource {
    StyleSourceKind kind = StyleSourceKind::StyleElement;
    std::uint32_t node = kNone;
    TextRef text = 0;
    TextRef media = 0;
};

struct ParseNote {
    std::uint8_t code = 0;
    std::uint32_t offset = 0;
    std::uint32_t node = kNone;
};

// Code in the low byte, source offset in the high 32 bits.
using ParseError = std::uint64_t;
constexpr ParseError MakeParseError(std::uint8_t code, std::uint32_t offset) noexcept {
    return std::uint64_t(code) | (std::uint64_t(offset) << 32);
}
constexpr std::uint8_t ParseErrorCode(ParseError e) noexcept { return static_cast<std::uint8_t>(e); }
constexpr std::uint32_t ParseErrorOffset(ParseError e) noexcept { return static_cast<std::uint32_t>(e >> 32); }

// One attribute of the tag token being built; the bytes live in the tokenizer's text table.
struct TokenAttribute {
    const unsigned char* name = nullptr;
    std::uint64_t nameLength = 0;
    const unsigned char* value = nullptr;
    std::uint64_t valueLength = 0;
    std::uint32_t position = 0;
};

template <class T>
struct TableView {
    T* data = nullptr;
    std::uint64_t capacity = 0;  // elements
};

// Capacities computed from the input length before the first byte is read.
struct DocumentSizePlan {
    std::uint32_t nodes = 0;
    std::uint32_t attributes = 0;
    std::uint32_t classEntries = 0;
    std::uint32_t nodeTextBytes = 0;
    std::uint32_t attributeTextBytes = 0;
    std::uint32_t atoms = 0;
    std::uint32_t atomTextBytes = 0;
    std::uint32_t styleSources = 0;
    std::uint32_t notes = 0;
    std::uint32_t parseErrors = 0;
    std::uint32_t openElements = 0;
    std::uint32_t tokenizerScratch = 0;
    std::uint32_t tokenizerText = 0;
    std::uint32_t tokenAttributes = 0;
};

DocumentSizePlan PlanDocumentStorage(std::uint64_t inputLength) noexcept;
// Slots of a hash table for n entries: the smallest power of two of at least 2n + 1
// (1 for n = 0), so the load never exceeds one half.
std::uint64_t HashSlotsFor(std::uint64_t n) noexcept;

inline constexpr int kTableCount = 36;

// The 36 table views, in the storage's carving order.
struct TableViews {
    TableView<std::uint32_t> parent;
    TableView<std::uint32_t> treeOrder;
    TableView<std::uint8_t> elementId;
    TableView<std::uint8_t> kind;
    TableView<std::uint32_t> nameAtom;
    TableView<TextRef> text;
    TableView<std::uint32_t> firstChild;
    TableView<std::uint32_t> lastChild;
    TableView<std::uint32_t> nextSibling;
    TableView<std::uint32_t> previousElementSibling;
    TableView<std::uint32_t> lastElementChild;
    TableView<std::uint32_t> idAtom;
    TableView<std::uint32_t> classStart;
    TableView<std::uint16_t> classCount;
    TableView<std::uint32_t> firstAttribute;
    TableView<std::uint16_t> attributeCount;
    TableView<std::uint32_t> sourceOffset;
    TableView<std::uint32_t> attributeOwner;
    TableView<std::uint16_t> attributeId;
    TableView<std::uint32_t> attributeNameAtom;
    TableView<AttributeValue> attributeValue;
    TableView<std::uint32_t> classEntries;
    TableView<unsigned char> nodeText;
    TableView<unsigned char> attributeText;
    TableView<TextRef> atomEntries;
    TableView<unsigned char> atomText;
    TableView<std::uint32_t> atomHash;
    TableView<std::uint32_t> atomMarks;
    TableView<StyleSource> styleSources;
    TableView<ParseNote> notes;
    TableView<ParseError> parseErrors;
    TableView<std::uint64_t> openElements;
    TableView<unsigned char> tokenizerScratch;
    TableView<unsigned char> tokenizerText;
    TableView<TokenAttribute> tokenAttributes;
    TableView<std::uint64_t> tokenAttributeHash;
    Arena* tokenizerArena = nullptr;
    Arena* treeArena = nullptr;
    std::uint8_t failed = 0;
};

// The storage of one arena, reusable across parses whose plan fits.
class DocumentStorage {
public:
    DocumentStorage() = default;
    DocumentStorage(DocumentStorage&&) noexcept = default;
    DocumentStorage& operator=(DocumentStorage&&) noexcept = default;

    // The sum over the tables of element size times capacity, each rounded up to pages.
    static std::uint64_t ReserveBytes(const DocumentSizePlan& plan) noexcept;
    // A storage whose arena could not be created has its failed flag set and no tables.
    static DocumentStorage Create(const DocumentSizePlan& plan, const ArenaBackend* backend);

    bool FitsPlan(const DocumentSizePlan& plan) const noexcept;
    // Lowers the working view to the plan when every table is large enough.
    bool TryReuse(const DocumentSizePlan& plan) noexcept;

    const TableViews& Working() const noexcept { return working_; }
    const TableViews& Allocation() const noexcept { return allocation_; }
    bool Failed() const noexcept { return failed_ != 0; }
    const Arena* GetArena() const noexcept { return arena_.get(); }

private:
    void CarveTables(const DocumentSizePlan& plan);

    std::unique_ptr<Arena, Quorvane::ArenaDeleter> arena_;
    TableViews allocation_;
    TableViews working_;
    std::uint8_t failed_ = 0;
};

// Resets a table-view record to all-empty views with the failed flag clear.
void ClearViews(TableViews& views) noexcept;
// The consistency checks run before the first token: BufferTooSmall when a column is
// shorter than its table, a hash table is not a power of two more than twice its
// companion table, the atom marks are fewer than the atoms or the scratch is under 16 bytes.
Core::Status CheckViews(const TableViews& views) noexcept;

struct AtomLookup {
    std::uint32_t id = 0;
    bool found = false;
};
struct AttributeLookup {
    std::uint32_t index = kNone;
    bool found = false;
};

// The record of one parsed document: the working views, the fill counts, the facts the
// later stages read without searching, and the parse error list. The writers are used
// by the tokenizer and the tree builder while a parse runs.
struct DomStorage {
    TableViews views;

    std::uint32_t nodeCount = 0;
    std::uint32_t attributeCount = 0;
    std::uint32_t classEntryCount = 0;
    std::uint32_t nodeTextUsed = 0;
    std::uint32_t attributeTextUsed = 0;
    std::uint32_t atomCount = 0;
    std::uint32_t atomTextUsed = 0;
    std::uint32_t atomHashLive = 0;
    std::uint32_t styleSourceCount = 0;
    std::uint32_t noteCount = 0;

    TextRef title = 0;
    TextRef lang = 0;
    std::uint8_t declaredEncoding = 0;  // the first meta's, as the tree builder records it
    // What the text was decoded from (0 when the tree builder was handed text) and where
    // that came from (an Html::EncodingSource).
    std::uint8_t encoding = 0;
    std::uint8_t encodingSource = 0;
    std::uint8_t limitedQuirks = 0;  // the DOCTYPE chose limited-quirks mode
    std::uint8_t quirks = 0;         // quirks mode (also given as a note), which the rendering follows
    TextRef viewportContent = 0;
    TextRef baseHref = 0;
    std::uint8_t hasTitle = 0;
    std::uint8_t hasLang = 0;
    std::uint8_t hasViewport = 0;
    std::uint8_t hasBaseHref = 0;

    struct ParseErrorList {
        TableView<ParseError> table;
        Arena* arena = nullptr;
        std::uint64_t committed = 0;
        std::uint32_t kept = 0;
        std::uint64_t total = 0;
        std::uint8_t overflow = 0;
    } errors;

    // Writer state.
    std::uint32_t openCount = 0;
    std::uint32_t listStamp = 0;
    bool nodesMoved = false;  // a node changed parent: Finish renumbers into document order
    bool hasFailure = false;
    Core::Error failure = Core::Error::NoError;

    // Resets a table-view record to all-empty views with the failed flag clear.
    static void Clear(TableViews& v) noexcept { ClearViews(v); }

    // Starts a parse on the views: counts and facts cleared, the live atom hash at
    // min(reserved, 256) slots, committed and zeroed.
    Core::Status Reset(const TableViews& v) noexcept;

    // ---- readers ----
    std::string_view Atom(std::uint32_t id) const noexcept;
    AtomLookup FindAtom(std::string_view bytes) const noexcept;
    AttributeLookup FindAttribute(std::uint32_t node, std::uint16_t id, std::string_view name) const noexcept;
    std::span<const std::uint16_t> AttributeIds(std::uint32_t node) const noexcept;
    std::span<const std::uint32_t> ClassAtoms(std::uint32_t node) const noexcept;
    std::string_view NodeText(std::uint32_t node) const noexcept;
    std::string_view AttributeValue(std::uint32_t attribute) const noexcept;
    std::span<const std::uint32_t> AttributeAtoms(std::uint32_t attribute) const noexcept;
    float AttributeNumber(std::uint32_t attribute) const noexcept;
    std::int32_t AttributeInteger(std::uint32_t attribute) const noexcept;
    std::string_view NodeTextBuffer(TextRef r) const noexcept;
    std::string_view AttributeTextBuffer(TextRef r) const noexcept;

    // ---- writers ----
    Core::Result<std::uint32_t> AppendNode(NodeKind kind, std::uint8_t elementId, std::uint32_t nameAtom,
                                           std::uint32_t sourceOffset) noexcept;
    // The same under a given parent; kNone makes a node outside the tree for AppendChild.
    Core::Result<std::uint32_t> AppendNodeTo(std::uint32_t parent, NodeKind kind, std::uint8_t elementId,
                                             std::uint32_t nameAtom, std::uint32_t sourceOffset) noexcept;
    // Moves for the adoption agency: a node leaves its parent, a node (with its subtree)
    // becomes a parent's last child, every child of one element moves to an empty other.
    // Each returns the sibling steps it walked (for the tree builder's work count). After
    // any move Finish renumbers the nodes into document order.
    std::uint32_t DetachNode(std::uint32_t node) noexcept;
    std::uint32_t AppendChild(std::uint32_t parent, std::uint32_t node) noexcept;
    std::uint32_t MoveChildren(std::uint32_t from, std::uint32_t to) noexcept;
    Core::Status AppendAttribute(std::uint32_t node, std::uint16_t id, std::uint32_t nameAtom,
                                 Html::AttributeValue value) noexcept;
    // Moves a node's attribute rows to the end of the table, so that rows appended for it
    // later stay contiguous with them; the old rows lose their owner.
    Core::Status MoveAttributesToEnd(std::uint32_t node) noexcept;
    std::uint32_t InternAtom(std::string_view bytes) noexcept;  // 0 on failure
    Core::Status AppendNodeText(std::string_view bytes, std::uint32_t sourceOffset) noexcept;
    Core::Result<TextRef> AppendAttributeText(std::string_view bytes) noexcept;
    // At most 65,535 distinct tokens are kept (the node's class count is 16-bit); the rest
    // are dropped and `dropped` says so.
    Core::Result<Html::AttributeValue> AppendTokenList(std::string_view value, bool& dropped) noexcept;
    // Appends a copy of count class entries starting at first; gives the new first index.
    Core::Result<std::uint32_t> CopyClassEntries(std::uint32_t first, std::uint32_t count) noexcept;
    Core::Status AppendStyleSource(StyleSourceKind kind, std::uint32_t node, TextRef text, TextRef media) noexcept;
    Core::Status AppendNote(std::uint8_t code, std::uint32_t offset, std::uint32_t node) noexcept;
    void AppendParseError(std::uint8_t code, std::uint32_t offset) noexcept;
    Core::Status PushOpenElement(std::uint64_t entry) noexcept;
    void Finish() noexcept;

    // The open element on top of the stack, kNone when the stack is empty.
    std::uint32_t CurrentNode() const noexcept {
        return openCount ? static_cast<std::uint32_t>(views.openElements.data[openCount - 1]) : kNone;
    }
    // Records the first failure and returns the code as a status.
    Core::Status Fail(Core::Error e) noexcept;

private:
    bool Grow(void* start, std::uint64_t elementSize, std::uint64_t want, std::uint64_t capacity,
              std::uint64_t& committed) noexcept;
    bool RebuildAtomHash(std::uint32_t liveSlots) noexcept;
    bool RenumberInTreeOrder() noexcept;
    bool GrowAttributes(std::uint64_t want) noexcept;

    std::uint64_t nodeCommitted_ = 0;
    std::uint64_t attributeCommitted_ = 0;
    std::uint64_t classCommitted_ = 0;
    std::uint64_t nodeTextCommitted_ = 0;
    std::uint64_t attributeTextCommitted_ = 0;
    std::uint64_t atomCommitted_ = 0;  // entries and marks
    std::uint64_t atomTextCommitted_ = 0;
    std::uint64_t atomHashCommitted_ = 0;
    std::uint64_t styleCommitted_ = 0;
    std::uint64_t noteCommitted_ = 0;
    std::uint64_t openCommitted_ = 0;
};

}  // namespace Oskeldar::Brevanta::Html
