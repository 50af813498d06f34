#pragma once
// Applying a parsed UI document to the UI tables: the entry (UiDoc::Apply), its result
// record and warnings, the per-declaration facts and shape that the row writers need,
// the rows of one declaration written onto one entity, and the resources (font faces,
// families, cameras, images, models, vector files, span targets) a document names.
//
// Main thread only, between frames. The facts may be computed in worker count + 1
// chunks on the job workers (DocFactsJob) and shaped in one background job
// (DocShapeJob); those jobs read the parsed document and write only the facts record
// they were given, and every caller waits for them before it reads a result.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "Ui/Documents/NamePlan.h"
#include "Ui/Documents/UiDoc.h"
#include "Ui/RichRows/UiInline.h"
#include "Ui/RichRows/UiTextSpans.h"
#include "Ui/Rows/UiStore.h"

namespace Oskeldar::Quorvane {
struct JobNode;
}

namespace Oskeldar::Quorvane::Ui {

struct UiElementValues;
struct UiTextValues;

// UiDocWarning (NamePlan.h): the 1-based line and the name of the declaration concerned,
// and the message.

// One captured element: every row and side-store value needed to re-create it. Parts are
// restored only when present; entities are referred to by handle.
struct UiCapturedElement {
    UiDocDecl rows;            // placement, text style, container, box blocks as read back
    uint64_t parent = 0;       // the element values' parent, as read
    std::string name;
    uint64_t tags = 0;
    uint64_t parentHandle = 0;
    bool hasText = false;
    bool hasContent = false;
    uint8_t localized = 0;
    std::string content;
    bool hasFlex = false, hasBox = false;
    bool hasViewport = false;
    uint64_t camera = 0;
    uint8_t rate = 1;
    bool hasSpan = false;
    UiTextSpanDesc span;
    uint64_t targetHandle = 0;
    bool hasInline = false;
    UiInlineDesc inlineItem;
    bool hasVector = false;
    uint8_t vectorFit = 5;
    std::shared_ptr<const UiVectorData> vector;
    std::string vectorSource;
    bool hasInput = false;
    uint8_t inputBits = 0;
    float inputColour[4] = {0, 0, 0, 1}, placeholderColour[4] = {0, 0, 0, 1};
    UiDocDecl inputStyle;
    bool hasInputStyle = false;
    std::string inputValue, placeholder;
    bool hasImage = false;
    uint8_t fit = 0;
    UiPosition fitpos;
    std::string imageSource;
    bool hasModel = false;
    uint8_t stage = 0, playback = 0;
    std::string modelSource;
    bool hasPaint = false;
    UiTransform2D transform;
    UiPosition origin;
    std::shared_ptr<const UiPaintData> paint;
};

struct UiDocCaptured {
    uint64_t handle = 0;
    bool isCanvas = false;
    UiDocCanvas canvas;
    std::string name;
    uint64_t canvasTags = 0;
    UiCapturedElement element;
};

struct UiDocApplyResult {
    bool ok = false;
    std::string message;   // the refusal; empty on success
    uint32_t line = 0;     // 1-based line the refusal concerns; 0 when none applies
    uint64_t canvas = 0;   // the canvas entity on success
    std::vector<std::string> spawnedNames, updatedNames, deletedNames;
    int32_t spawnedCount = 0;   // elements created, the canvas not counted
    uint32_t deletedCount = 0;  // elements removed
    std::vector<UiDocWarning> warnings;
    bool rolledBack = false;
    std::vector<UiDocCaptured> before;  // the canvas tree before the apply
    std::vector<UiDocCaptured> after;   // the tree as the apply left it (when asked for)
};

// ---- Facts and shape -------------------------------------------------------------------

namespace FactFlag {
inline constexpr uint8_t kSpan = 0x01, kInlineItem = 0x02, kInlineBox = 0x04, kParagraph = 0x08, kCanvas = 0x10;
}

// One entry per declaration (index = declaration index), for one apply.
struct UiDocFacts {
    std::vector<uint32_t> parent;       // the parser's parent index; the canvas's lies out of range
    std::vector<uint8_t> flags;         // FactFlag bits
    std::vector<uint32_t> pieceStart;   // offset of the text piece in its chunk's text
    std::vector<uint32_t> pieceLength;  // bytes
    std::vector<uint32_t> nameStart;    // offset of the name in its chunk's text, after the piece
    std::vector<uint32_t> nameLength;
    std::vector<uint64_t> nameHash;     // FNV-1a 64 of the name, 0 replaced by 1
    std::vector<std::string> chunkText; // one per chunk: pieces and names of its declarations in order
    uint32_t chunkSize = 1;             // declarations per chunk (the last may hold fewer)

    // Shape.
    std::vector<uint32_t> order;              // depth-first pre-order of every declaration
    std::vector<std::string> paragraphText;   // a paragraph's pieces, concatenated
    std::vector<uint8_t> hasParagraphText;    // 1 once a piece was appended
    std::vector<uint32_t> offset;             // a piece's offset in its paragraph; an inline box's range start
    std::vector<uint32_t> length;             // a piece's length; an inline box's range length
    std::vector<uint8_t> depth;               // 0 under the canvas (fresh path only)
    bool shapeOk = true;                      // false when some depth could not be assigned

    std::string_view Piece(uint32_t i) const;
    std::string_view Name(uint32_t i) const;
};

namespace UiDoc {

// "<program>: uidoc line <line>: <name>: <message>", as the browser prints a warning.
std::string PrintForm(std::string_view program, const UiDocWarning& warning);
// "[UiDoc] <asset>: line <line>: <name>: <message>", as the asset loader logs it.
std::string LogForm(std::string_view asset, const UiDocWarning& warning);
// Writes LogForm at level WARN.
void LogWarning(std::string_view asset, const UiDocWarning& warning);



// FNV-1a 64 (basis 0xcbf29ce484222325, prime 0x100000001b3); 0 becomes 1.
uint64_t NameHash(std::string_view name);
// The text piece a declaration contributes to its paragraph (see FactsRange).
std::string_view TextPiece(const UiDocDecl& decl);

void SizeFacts(UiDocFacts& facts, uint32_t declarations, uint32_t chunks);
// Chunk k: declarations k × size up to min(N, (k + 1) × size) − 1. Any thread; chunks are disjoint.
void FactsRange(const UiDocParse& doc, uint32_t chunk, UiDocFacts& facts);
// Worker count + 1 chunks on the job workers (inline without workers); waits for them.
void ComputeFactsParallel(const UiDocParse& doc, UiDocFacts& facts);
// One chunk on the calling thread, then pre-order, paragraphs and inline ranges; no depths.
void ComputeFacts(const UiDocParse& doc, UiDocFacts& facts);
// ComputeFactsParallel, then ShapeDocument in one job; an empty handle when it ran inline.
// The caller waits on the handle before it reads a shape result.
std::shared_ptr<JobNode> SubmitShape(const UiDocParse& doc, UiDocFacts& facts);
// Pre-order, paragraph assembly, inline ranges and depths.
void ShapeDocument(UiDocFacts& facts);
// Every index once, parents before children, siblings in index order; an index whose
// parent is out of range is a root. Linear: a counting sort by parent and an explicit stack.
std::vector<uint32_t> PreOrder(const std::vector<uint32_t>& parent);
void AssembleParagraphs(UiDocFacts& facts);
void ExtendInlineRanges(UiDocFacts& facts);

// ---- Element rows ----------------------------------------------------------------------

// The first of the sixteen presets whose anchors equal these within 0.0001, else -1.
int32_t PresetOfAnchors(const float anchorMin[2], const float anchorMax[2]);
// The declaration's element values for the entity that will hold it (0: none yet), with
// the sprite a model, vector or loaded image of that entity already draws.
UiElementValues ElementValues(const UiDocDecl& decl, uint64_t entity);
// The declaration's full text style as row values.
UiTextValues TextValues(const UiDocDecl& decl);
// Copies the style fields whose mask bits the declaration sets.
void ApplyDeclaredTextStyle(const UiDocDecl& decl, UiDocDecl& style);

// Camera, image and model checks, then WriteElementRows. Never refuses.
void WriteElement(uint64_t entity, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                  std::vector<UiDocWarning>& warnings);
// Brings the entity's component rows and side stores in line with the declaration.
void WriteElementRows(uint64_t entity, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                      std::vector<UiDocWarning>& warnings);
void WriteSpanRows(uint64_t entity, const UiDocParse& doc, uint32_t index, const UiDocFacts& facts,
                   std::vector<UiDocWarning>& warnings);
// One per {family, weight, italic} asked during an apply.
struct FamilyCacheEntry {
    std::string family;
    int16_t weight = 400;
    bool italic = false;
    int32_t fontId = 0;   // 0: unresolved
    std::string reason;
};

// The component tables of a kept element, in the bit order of its table mask.
inline constexpr UiTableName kKeptTables[] = {UiTables::kText,      UiTables::kFlex,     UiTables::kBox,
                                              UiTables::kTextSpan,  UiTables::kInline,   UiTables::kTextInput,
                                              UiTables::kViewport,  UiTables::kImage,    UiTables::kVector,
                                              UiTables::kModel,     UiTables::kPaint};
// The entity's mask over kKeptTables, by a search per table.
uint16_t KeptTablesOf(uint64_t entity);
// Whether the entity's rows and side stores already are what WriteElement would leave
// under `parent` (elements with media, paint, a viewport or a field are never said to
// be); `tables` is its mask over kKeptTables. Reads only; its warnings are the ones a
// write would give.
// `families` is the caller's cache of family requests across elements.
bool KeptElementHolds(uint64_t entity, uint64_t parent, uint16_t tables, const UiDocParse& doc, uint32_t index,
                      const UiDocFacts& facts, std::vector<FamilyCacheEntry>& families,
                      std::vector<UiDocWarning>& warnings);
// Whether a write of the element reaches the layout through dirty bits and its own node's
// mark alone: its inline, flex and text rows and the element cells without dirty bits
// already are what WriteElement would leave, side stores aside, and a box row it has is
// only rewritten in place. Reads only; gives no warnings.
bool KeptLayoutHolds(uint64_t entity, uint64_t parent, uint16_t tables, const UiDocParse& doc, uint32_t index,
                     const UiDocFacts& facts, std::vector<FamilyCacheEntry>& families);
void WriteTextInput(uint64_t entity, const UiDocDecl& decl, std::vector<UiDocWarning>& warnings);
void WriteVectorRows(uint64_t entity, const UiDocDecl& decl, std::vector<UiDocWarning>& warnings);
void WritePaintHas(uint64_t entity, const UiDocDecl& decl);

// ---- Resources -------------------------------------------------------------------------

// Hands the document's wanted code points to the font loader, then loads each fontface.
void LoadFontFaces(const UiDocParse& doc, std::vector<UiDocWarning>& warnings);
// True with the font id (1..255) when the declaration's family= resolves at the weight;
// else a warning, and fontId is left as it was.
bool ResolveFamily(const UiDocDecl& decl, uint16_t weight, uint8_t& fontId, std::vector<UiDocWarning>& warnings);
// The same through the per-apply cache: one loader request per {family, weight, italic}.
bool ResolveFamilyCached(const UiDocDecl& decl, uint16_t weight, uint8_t& fontId, std::vector<FamilyCacheEntry>& cache,
                         std::vector<UiDocWarning>& warnings);
// Requests made to the font loader's family lookup since the process started.
uint64_t FamilyRequests();
void CheckViewportCamera(const UiDocDecl& decl, std::vector<UiDocWarning>& warnings);
void CheckImage(const UiDocDecl& decl, std::vector<UiDocWarning>& warnings);
void CheckModel(const UiDocDecl& decl, std::vector<UiDocWarning>& warnings);
// The path data of the declaration's src file, or null with a warning.
std::shared_ptr<UiVectorData> LoadVectorFile(const UiDocDecl& decl, std::vector<UiDocWarning>& warnings);
// entities[i] is declaration i's entity (0: none).
void ResolveSpanTargets(const UiDocParse& doc, const std::vector<uint64_t>& entities,
                        std::vector<UiDocWarning>& warnings);

// ---- Capture and restore --------------------------------------------------------------

// The entity (a canvas or an element) and its descendants, breadth first, without the
// children of text inputs; the list is emptied first.
void CaptureCanvas(uint64_t entity, std::vector<UiDocCaptured>& snapshot);
UiCapturedElement CaptureElement(uint64_t entity);
// Replaces the live tree of `canvas` (0: none) by the snapshot. A record that cannot be
// restored is skipped with its WARN line and a warning, and so are its descendants.
void RestoreCanvas(uint64_t canvas, const std::vector<UiDocCaptured>& snapshot, std::vector<UiDocWarning>& warnings);
// The new entity, or 0 (with its WARN line in the warnings).
uint64_t RestoreCaptured(const UiDocCaptured& record, std::vector<UiDocWarning>& warnings);
void RestoreElementRows(uint64_t entity, const UiCapturedElement& element);
// Destroys the live entities the snapshot's handles point to, names and handles with them.
void DestroyCaptured(const std::vector<UiDocCaptured>& snapshot);

// ---- Reconcile by name -----------------------------------------------------------------

struct UiDocInventory {
    std::vector<UiDocSceneEntity> records;  // the canvas first, then its tree breadth first
    std::vector<uint64_t> entities;         // parallel to records
    std::vector<uint8_t> unnamed;           // parallel: listed under the fallback name
    std::unordered_map<std::string, uint64_t> byName;
};

// The registered name, or "Element" + the entity id.
std::string NameOrFallback(uint64_t entity);
UiDocInventory Inventory(uint64_t canvas, const std::string& canvasName);
uint64_t InventoryFind(const UiDocInventory& inventory, const std::string& name);
// The entity of an update or delete action: by its scene index when the plan gave one.
uint64_t InventoryEntity(const UiDocInventory& inventory, const UiDocNameAction& action);
// True (refused, with message and line in the result) when a spawn would take a name the
// registry already holds.
bool CheckForeignNames(const UiDocParse& doc, const UiDocNamePlan& plan, UiDocApplyResult& result);
// A new canvas entity with its row (tags 1) and name, queued for layout; 0 when refused.
uint64_t SpawnCanvas(const UiDocDecl& decl);
// Puts the tree back from the before snapshot and fills the refusal.
void RollBack(uint64_t canvas, UiDocApplyResult& result, std::string message, uint32_t line);

// ---- The entry -------------------------------------------------------------------------

UiDocApplyResult Apply(std::string_view text, bool capture, bool fresh);
UiDocApplyResult ApplyParsed(const UiDocParse& doc, bool capture, bool fresh);
// Asks the font loader for the document's wanted code points, its fontfaces and every
// {family, weight, italic} its text resolves, as an apply of it would, and writes no row:
// the faces load on the workers while the program goes on, and the apply finds them
// loaded or on their way. The number of family keys asked; 0 for a refused document.
uint32_t RequestFaces(std::string_view text);
// The common tail of a successful apply: span targets, hierarchy, layout mark, redraw.
// markCanvas false: the writes marked what they changed (the canvas row alone was written).
void FinishApply(const UiDocParse& doc, const std::vector<uint64_t>& entities, uint64_t canvas, bool capture,
                 UiDocApplyResult& result, bool markCanvas = true);

struct UiDocStage;
// c = max(1, min(workers + 1, ceil((N − 1) / 1024))) staging chunks for N declarations.
uint32_t PlanChunkCount(uint32_t declarations, uint32_t workers);
// Body of FreshChunkJob: stages the rows of chunk k's elements into the chunk's own stages.
void StageChunk(const UiDocParse& doc, UiDocStage& stage, uint32_t k);
// The rows of the new elements `spawn` (declaration indexes, parents first) staged as a
// fresh spawn stages them, their names registered in one batch and the rows committed in
// bulk; `ids` is the entity of every declaration. False when a name is held, a row cannot
// be staged or the commit is refused: then no name and no row of them is left.
bool SpawnStaged(const UiDocParse& doc, UiDocFacts&& facts, const std::vector<uint64_t>& ids,
                 const std::vector<uint32_t>& spawn, std::vector<UiDocWarning>& warnings);

// The two ways a document reaches the store. `canvas` is the live canvas of the
// document's name, or 0.
UiDocApplyResult SpawnFresh(const UiDocParse& doc, uint64_t canvas, bool capture, UiDocApplyResult result);
UiDocApplyResult Reconcile(const UiDocParse& doc, uint64_t canvas, bool capture, UiDocApplyResult result);

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
