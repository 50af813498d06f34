// The ".qvscript" reader: the head checks, then the region in two phases. Phase 1 turns
// body lines into statement records, Custom block records and brace events; phase 2 builds
// the graph from them in text order, resolves references and checks the whole. Every line
// is read and every finding reported; only the region locator ends a parse early.
#include <cstdio>

#include "Scripts/ScriptGraphText.h"

namespace Oskeldar::Quorvane {
namespace {

using GraphParserC = ScriptNodeCatalog;
// Marks an absent node in the block frames; node ids start at 1 and stay far from this value.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A run of source text kept as one Custom node. Phase 1 fills all but nodeId, which CustomEvent
// sets once the graph has given or accepted an id. The line is that of the annotation, or of the
// first body line when there is none.
struct ScriptCustomRecord {
    uint32_t line = 0;
    bool hasId = false;
    uint32_t id = 0;
    float x = 0, y = 0;
    bool hasPosition = false;
    std::string comment, body;
    std::vector<ScriptCustomOutput> outputs;
    std::vector<std::string> references;
    uint32_t nodeId = 0;
};

// One matched statement, waiting for phase 2 to make its node. annotationAttribute is a view and
// not a copy, so the text behind it has to outlive both phases.
struct ScriptStatementRecord {
    uint32_t line = 0;
    uint32_t id = 0;  // 0: a fresh id
    uint16_t typeIndex = 0;
    ScriptStatementShape shape = ScriptStatementShape::None;
    float x = 0, y = 0;
    bool hasPosition = false;
    std::string_view annotationAttribute;
    std::string comment;
    ScriptHoleValues holes;
    uint32_t nodeId = 0;
};

// Keeps statements, Custom blocks and braces in one text order, though their records sit in
// separate vectors. The index points into statements_ or customs_ according to kind and is unused
// for the three brace kinds.
struct ScriptRegionEvent {
    enum : uint8_t { kStatement = 0, kCustom = 1, kOpen = 2, kElse = 3, kClose = 4 };
    uint8_t kind = kStatement;
    uint32_t index = 0;
    uint32_t line = 0;
};

// One open block during phase 2. The next exec node hangs on last, or on the owner's ownerPin
// while last is kNone; with neither, it starts a chain of its own. thenArm and branch let a
// following "} else {" find the branch it belongs to.
struct ScriptBlockFrame {
    uint32_t owner = kNone;
    uint8_t ownerPin = 0;
    uint32_t last = kNone;
    bool lastIsBranch = false;
    bool thenArm = false;
    uint32_t branch = kNone;
    uint32_t line = 0;
};

struct ScriptSymbol {
    std::string identifier;
    uint32_t node = 0;
    uint8_t pin = 0;
};

// An input that names another node's output. It is held back until all events are processed, so a
// statement may refer to one further down.
struct ScriptPendingReference {
    uint32_t line = 0, node = 0;
    uint8_t pin = 0;
    std::string_view identifier, pinName;
};

struct ScriptCustomReference {
    uint32_t line = 0, node = 0;
    std::string identifier;
};

// printf into a buffer of `size` bytes, so the text is cut at size - 1 characters.
template <size_t size, typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[size];
    std::snprintf(buffer, size, format, args...);
    return buffer;
}

class ScriptRegionReader {
public:
    ScriptRegionReader(std::string_view text, const RegionBounds& bounds, ScriptGraph& graph, ParseReport& report)
        : text_(text), bounds_(bounds), g_(graph), errors_(report.errors), warnings_(report.warnings) {}

    // Phase 2 needs the complete records: it must know the ids stated anywhere in the region
    // before it hands out a fresh one.
    void Run() {
        PhaseOne();
        PhaseTwo();
    }
    // Moves the table out, so call it once and after Run.
    std::vector<uint32_t> TakeNodeLines() { return std::move(firstLine_); }

private:
    void Error(uint32_t line, std::string text) { errors_.push_back({line, std::move(text)}); }
    void Warn(uint32_t line, std::string text) { warnings_.push_back({line, std::move(text)}); }

    // Resets block_ completely, including id and position, so a caller sets those fields after
    // this call and not before. A waiting comment goes to the block.
    void OpenCustomBlock(uint32_t line) {
        block_ = ScriptCustomRecord();
        block_.line = line;
        block_.comment = GraphTextMarkers::TakePendingComment(comment_);
        open_ = true;
        depth_ = 0;
    }

    // Lines are joined with a bare '\n' and lose their '\r', so CRLF and LF sources give the same
    // body. Because the separator depends on a non-empty body, blank lines ahead of the first text
    // leave no trace.
    void AppendBodyLine(std::string_view raw) {
        if (!block_.body.empty()) block_.body += '\n';
        while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        block_.body.append(raw);
    }

    // Does nothing when no block is open, so callers need not test first. Outputs and references
    // are scanned from the final body, after indentation and trailing breaks are gone.
    void CloseCustomBlock() {
        if (!open_) return;
        ScriptGraphText::DedentBody(block_.body);
        // Blank lines before the next directive space the text out; kept in the body, the
        // printer's last one would be lost on every reading.
        while (!block_.body.empty() && block_.body.back() == '\n') block_.body.pop_back();
        ScriptGraphText::ScanCustomBody(block_.body, block_.outputs, block_.references);
        // The index is taken before the push, so it names the record about to be added.
        events_.push_back({ScriptRegionEvent::kCustom, uint32_t(customs_.size()), block_.line});
        customs_.push_back(std::move(block_));
        open_ = false;
        depth_ = 0;
    }

    // An annotation must be used by the next statement. This reports one that meets a directive, a
    // lone brace or the region's end instead.
    void FlushAnnotation() {
        if (!pending_) return;
        Error(annotation_.line, "orphaned annotation: no conforming statement follows");
        pending_ = false;
    }

    void AddStatement(uint32_t line, ScriptStatementMatch& m, const ScriptAnnotation* a) {
        if (m.trailingComment) Warn(line, "trailing comment on a statement line is dropped on regeneration");
        ScriptStatementRecord s;
        s.line = line;
        s.typeIndex = m.typeIndex;
        s.shape = m.shape;
        if (a) {
            s.id = a->id;
            s.x = a->x;
            s.y = a->y;
            s.hasPosition = a->hasPosition;
            s.annotationAttribute = a->attribute;
        } else {
            // Without an annotation, the id in a value's declared identifier is kept: a
            // declaration carrying id 7 stays node 7, so uses of that identifier still resolve.
            // Other shapes have no id to read and get a fresh one in phase 2.
            s.id = m.shape == ScriptStatementShape::ValueDeclaration && m.hasId ? m.id : 0;
        }
        s.comment = GraphTextMarkers::TakePendingComment(comment_);
        s.holes = std::move(m.holes);
        events_.push_back({ScriptRegionEvent::kStatement, uint32_t(statements_.size()), line});
        statements_.push_back(std::move(s));
    }

    // Sorts a line that is neither blank, comment, directive nor lone brace. With no annotation
    // waiting, anything unmatched starts a Custom block. With one waiting, a line of no known
    // shape is an error but is still kept as a block, while an id or type conflict is an error
    // that adds no node.
    void StatementLine(std::string_view raw, std::string_view trimmed, uint32_t line) {
        ScriptStatementMatch m = ScriptGraphText::MatchStatement(raw, pending_ ? annotation_.typeIndex : kCustomNodeType);
        if (!pending_) {
            if (m.matched) {
                AddStatement(line, m, nullptr);
            } else {
                OpenCustomBlock(line);
                // Has to follow OpenCustomBlock, which zeroes the depth. A first line such as
                // "while (x) {" starts the body at depth 1, so its own closing brace stays inside.
                depth_ = ScriptGraphText::BraceDelta(trimmed);
                AppendBodyLine(raw);
            }
            return;
        }
        // The annotation is used up whichever way the line turns out, so one mistake is not
        // reported again as an orphan. annotation_ itself keeps its contents for the code below.
        pending_ = false;
        if (m.shape == ScriptStatementShape::None) {
            Error(annotation_.line, "orphaned annotation: the next line is not a statement");
            OpenCustomBlock(line);
            AppendBodyLine(raw);
            depth_ = ScriptGraphText::BraceDelta(trimmed);
        } else if (m.shape == ScriptStatementShape::ValueDeclaration && m.hasId && m.id != annotation_.id) {
            Error(line, Format<192>("annotation id %u (line %u) does not match statement identifier '%.*s' (line %u) "
                                    "-- renaming a node's identifier is delete + recreate, not a rename",
                                    annotation_.id, annotation_.line, int(m.declaredIdentifier.size()),
                                    m.declaredIdentifier.data(), line));
        } else if (m.matched) {
            AddStatement(line, m, &annotation_);
        } else {
            Error(line, "statement does not match the annotated type '" +
                            std::string(GraphParserC::Get(annotation_.typeIndex).name) + "': " + m.error);
        }
    }

    void PhaseOne() {
        const std::string_view body = text_.substr(bounds_.bodyStart, bounds_.endLineStart - bounds_.bodyStart);
        // Starts on the marker's own line; the increment comes before any use, so the first body
        // line is regionLine + 1.
        uint32_t line = bounds_.regionLine;
        for (size_t at = 0; at < body.size();) {
            const size_t lf = body.find('\n', at);
            const size_t stop = lf == std::string_view::npos ? body.size() : lf;
            const std::string_view raw = body.substr(at, stop - at);
            // For a last line without a break this steps one past the end, which the loop
            // condition also accepts as finished.
            at = stop + 1;
            ++line;
            const std::string_view trimmed = GraphTextMarkers::TrimLine(raw);
            if (trimmed.empty()) {
                // Blank lines belong to an open body. Elsewhere they are skipped and leave a
                // waiting annotation or comment in place.
                if (open_) AppendBodyLine(raw);
                continue;
            }
            const bool directive = trimmed.substr(0, 3) == "//!";
            if (open_ && !directive) {
                // A line that closes, at any point, a block the Custom body did not open (such as
                // the "} else {" after a Custom node ending a then arm) ends the body.
                int32_t lowest = 0;
                const int32_t d = ScriptGraphText::BraceDelta(trimmed, &lowest);
                // The lowest point within the line matters, not its net change. "} else {" nets 0
                // but dips to -1: at depth 0 the sum is -1 and the body ends, while at depth 1 the
                // sum is 0 and the line belongs to the body. Plain "//" lines in an open block
                // also come this way and become body text.
                if (depth_ + lowest >= 0) {
                    depth_ += d;
                    AppendBodyLine(raw);
                    continue;
                }
                // The same line then goes on to the tests below, so the brace that ended the body
                // still becomes a region event.
                CloseCustomBlock();
            }
            if (directive) {
                // A directive ends an open body at any brace depth. Closing and flushing come
                // before the parse, so they happen even when the new annotation is malformed.
                CloseCustomBlock();
                FlushAnnotation();
                ScriptAnnotation a;
                std::string error;
                if (!ScriptGraphText::ParseAnnotation(trimmed.substr(3), line, a, error, &warnings_)) {
                    Error(line, error);
                } else if (a.custom) {
                    OpenCustomBlock(line);
                    block_.hasId = true;
                    block_.id = a.id;
                    block_.x = a.x;
                    block_.y = a.y;
                    block_.hasPosition = a.hasPosition;
                } else {
                    annotation_ = a;
                    pending_ = true;
                }
            } else if (trimmed.substr(0, 2) == "//") {
                // A comment does not flush a waiting annotation, so it may stand between the
                // annotation and its statement.
                GraphTextMarkers::AddPendingComment(comment_, trimmed, line);
            } else if (trimmed == "}" || trimmed == "} else {" || trimmed == "{") {
                // Only a brace alone on its line, or exactly "} else {", becomes a structural
                // event. A waiting comment is left for the next statement or Custom block.
                FlushAnnotation();
                const uint8_t kind = trimmed == "}" ? ScriptRegionEvent::kClose
                                     : trimmed == "{" ? ScriptRegionEvent::kOpen
                                                      : ScriptRegionEvent::kElse;
                events_.push_back({kind, 0, line});
            } else {
                StatementLine(raw, trimmed, line);
            }
        }
        // The region's end acts like a directive: it ends an open body and exposes an annotation
        // that nothing followed.
        CloseCustomBlock();
        FlushAnnotation();
        if (!comment_.text.empty())
            Warn(comment_.firstLine, "trailing comment with no following statement is dropped");
    }

    // Wires a node after the previous one in the innermost block. A branch continues from exec
    // output 2, other nodes from output 0: if branch 4 is followed by statement 9, the edge is (4,
    // 2) to 9, while the first statement in its then arm hangs on (4, 0).
    void AttachToChain(uint32_t node, bool isBranch) {
        ScriptBlockFrame& f = stack_.back();
        if (f.last == kNone) {
            if (f.owner != kNone) g_.ConnectExec(f.owner, f.ownerPin, node);
        } else {
            g_.ConnectExec(f.last, f.lastIsBranch ? 2 : 0, node);
        }
        // Updated even when no edge was made, so statements outside any handler still chain to one
        // another.
        f.last = node;
        f.lastIsBranch = isBranch;
    }

    void ReportDuplicateId(uint32_t id, uint32_t line) {
        const uint32_t first = id < firstLine_.size() ? firstLine_[id] : 0;
        Error(line, Format<96>("duplicate node id %u (first declared at line %u)", id, first));
    }

    const ScriptSymbol* LookupSymbol(std::string_view identifier) const {
        for (const ScriptSymbol& s : symbols_)
            if (s.identifier == identifier) return &s;
        return nullptr;
    }

    // Keeps the first line noted for an id; ReportDuplicateId quotes it when the id turns up
    // again.
    void NoteFirstLine(uint32_t id, uint32_t line) {
        if (id < firstLine_.size() && firstLine_[id] == 0) firstLine_[id] = line;
    }

    void Position(bool has, float x, float y, float& outX, float& outY) {
        if (has) {
            outX = x;
            outY = y;
        } else {
            AutoLayout(autoCounter_, outX, outY);
        }
    }

    // True when some record in the region states this id itself, including records whose events
    // are still to come.
    bool ClaimedByRecord(uint32_t id) const {
        for (const ScriptStatementRecord& s : statements_)
            if (s.id == id) return true;
        for (const ScriptCustomRecord& r : customs_)
            if (r.hasId && r.id == id) return true;
        return false;
    }

    // Makes the node first and attaches it last. An id over the limit or already taken drops the
    // whole block with an error, before pins, symbols or exec edges exist for it.
    void CustomEvent(ScriptCustomRecord& r) {
        if (r.hasId && GraphTextMarkers::CheckIdLimit(r.id, r.line, errors_)) return;
        float x = 0, y = 0;
        Position(r.hasPosition, r.x, r.y, x, y);
        if (r.hasId) {
            if (!g_.AddCustomNodeWithId(r.id, x, y, r.body)) {
                ReportDuplicateId(r.id, r.line);
                return;
            }
            r.nodeId = r.id;
        } else {
            uint32_t chosen = 0;
            for (const ScriptCustomOutput& o : r.outputs) {
                // A block without an id tries to take the id found in one of its own outputs, so
                // that references to that output keep resolving: a body declaring an output of
                // node 12 becomes node 12. The id must be in range, unused in the graph and not
                // stated by another record, or that record would later fail as a duplicate.
                if (o.id >= 1 && o.id <= kMaxNodeId && g_.IndexOf(o.id) == kNoIndex && !ClaimedByRecord(o.id)) {
                    chosen = o.id;
                    break;
                }
            }
            if (chosen != 0 && g_.AddCustomNodeWithId(chosen, x, y, r.body))
                r.nodeId = chosen;
            else
                r.nodeId = g_.AddCustomNode(x, y, r.body);
        }
        NoteFirstLine(r.nodeId, r.line);
        if (!r.comment.empty()) g_.SetComment(r.nodeId, r.comment);
        Warn(r.line, "statements the node vocabulary cannot express are preserved as a Custom node -- the graph "
                     "round-trips them but cannot be compiled until they are replaced");
        uint8_t j = 0;
        for (const ScriptCustomOutput& o : r.outputs) {
            // Only outputs that carry the node's own id become pins and symbols. j counts just
            // those, so the symbol's pin number matches the order of declaration.
            if (o.id != r.nodeId) continue;
            g_.AddCustomPin(r.nodeId, ScriptGraph::kPinOutput, ScriptPinType::Number, o.pin);
            symbols_.push_back({o.identifier, r.nodeId, j++});
        }
        // Held back like statement references, because the named node may not exist yet.
        for (const std::string& reference : r.references) customRefs_.push_back({r.line, r.nodeId, reference});
        AttachToChain(r.nodeId, false);
    }

    // Builds one catalogue node from its record: node, parameters, attribute, comment, inputs,
    // then the step its kind calls for. References wait for the end of phase 2, whereas literals
    // are stored at once.
    void StatementEvent(ScriptStatementRecord& s) {
        const ScriptNodeType& t = GraphParserC::Get(s.typeIndex);
        if (GraphTextMarkers::CheckIdLimit(s.id, s.line, errors_)) return;
        float x = 0, y = 0;
        Position(s.hasPosition, s.x, s.y, x, y);
        if (s.id != 0) {
            if (!g_.AddNodeWithId(s.id, s.typeIndex, x, y, t.paramCount)) {
                ReportDuplicateId(s.id, s.line);
                return;
            }
            s.nodeId = s.id;
        } else {
            s.nodeId = g_.AddNode(s.typeIndex, x, y, t.paramCount);
        }
        const uint32_t node = s.nodeId;
        NoteFirstLine(node, s.line);
        if (t.paramCount > 0) g_.SetParams(node, s.holes.params.data(), 4);
        if (!t.attributeName.empty()) {
            std::string_view attribute = s.holes.attribute;
            if (!s.annotationAttribute.empty()) {
                attribute = s.annotationAttribute;
                // The attribute may be given twice as long as both agree. If the annotation says
                // "A" and the literal says "B", an error is recorded and the attribute stays
                // unset, so neither side wins.
                if (!s.holes.attribute.empty() && s.holes.attribute != s.annotationAttribute) {
                    Error(s.line, "annotation " + std::string(t.attributeName) +
                                      "= disagrees with the statement's string literal");
                    attribute = {};
                }
            }
            if (!attribute.empty()) g_.SetAttribute(node, attribute);
        }
        if (!s.comment.empty()) g_.SetComment(node, s.comment);
        // The second bound keeps k inside the four-element input arrays.
        for (uint8_t k = 0; k < t.inputCount && k < 4; ++k) {
            const ScriptHoleInput& in = s.holes.inputs[k];
            if (!in.present || in.isUnconnected) continue;
            if (in.isReference)
                pendingRefs_.push_back({s.line, node, k, in.reference, t.inputNames[k]});
            else if (!in.literal.empty())
                g_.SetInlineLiteral(node, k, in.literal);
        }
        switch (t.kind) {
            case ScriptNodeKind::Value:
                // Value nodes join no exec chain; they are reachable only through this identifier.
                // Node 5 with output name "out" is found as "n5_out", with the id the node finally
                // received.
                symbols_.push_back({"n" + std::to_string(node) + "_" + std::string(t.outputName), node, 0});
                break;
            case ScriptNodeKind::Statement: AttachToChain(node, false); break;
            case ScriptNodeKind::Branch: {
                // The branch must be attached before its frame is pushed. AttachToChain works on
                // the top frame, so the other order would wire the branch to its own then output.
                AttachToChain(node, true);
                ScriptBlockFrame f;
                f.owner = node;
                f.thenArm = true;
                f.branch = node;
                f.line = s.line;
                stack_.push_back(f);
                break;
            }
            case ScriptNodeKind::Event: {
                if (stack_.size() > 1) Error(s.line, "event handlers must be declared at the top level of the region");
                // The frame is pushed even after the nesting error, so the handler's closing brace
                // still has a block to close.
                ScriptBlockFrame f;
                f.owner = node;
                f.line = s.line;
                stack_.push_back(f);
                break;
            }
        }
    }

    // Works in a fixed order: reserve ids, replay the events, close what is left open, connect
    // data, then check the finished graph. Data edges need the full symbol list, and the cycle
    // check needs the edges.
    void PhaseTwo() {
        uint32_t largest = 0;
        for (const ScriptStatementRecord& s : statements_) GraphTextMarkers::NoteMentionedId(largest, s.id);
        for (const ScriptCustomRecord& r : customs_) {
            if (r.hasId) GraphTextMarkers::NoteMentionedId(largest, r.id);
            for (const ScriptCustomOutput& o : r.outputs) GraphTextMarkers::NoteMentionedId(largest, o.id);
        }
        // Fresh ids start above the largest id mentioned in the region: with 3 and 12 in the text
        // the next is 13, so an unnumbered statement cannot take an id that a later line states.
        if (largest >= g_.nextId) g_.nextId = largest + 1;
        firstLine_.assign(size_t(largest) + 2, 0);
        // The bottom frame stands for the region's top level. It has no owner, and the size tests
        // below keep it from being popped.
        stack_.assign(1, ScriptBlockFrame());

        for (const ScriptRegionEvent& e : events_) {
            switch (e.kind) {
                case ScriptRegionEvent::kCustom: CustomEvent(customs_[e.index]); break;
                case ScriptRegionEvent::kOpen: {
                    // A bare block has no owner, so its statements start a separate chain, and the
                    // surrounding chain resumes after it.
                    ScriptBlockFrame f;
                    f.line = e.line;
                    stack_.push_back(f);
                    break;
                }
                case ScriptRegionEvent::kElse:
                    // The then frame is replaced, not stacked, so a single "}" ends the whole
                    // branch. The new frame hangs on exec output 1 and has thenArm false, which
                    // makes a second "} else {" an error. The enclosing frame still has the branch
                    // as last, so what follows continues from output 2.
                    if (stack_.size() > 1 && stack_.back().thenArm) {
                        ScriptBlockFrame f;
                        f.owner = stack_.back().branch;
                        f.ownerPin = 1;
                        f.line = e.line;
                        stack_.back() = f;
                    } else {
                        Error(e.line, "'} else {' does not close the 'then' arm of a branch");
                    }
                    break;
                case ScriptRegionEvent::kClose:
                    if (stack_.size() > 1)
                        stack_.pop_back();
                    else
                        Error(e.line, "'}' closes a block that was never opened");
                    break;
                default: StatementEvent(statements_[e.index]); break;
            }
        }
        const uint32_t endLine = bounds_.endLine;
        // Reports the innermost open block first, each with the line that opened it.
        while (stack_.size() > 1) {
            Error(endLine, Format<96>("block opened at line %u is never closed", stack_.back().line));
            stack_.pop_back();
        }
        // An unresolved name costs only its edge and a warning, so the parse can still succeed.
        for (const ScriptPendingReference& r : pendingRefs_) {
            if (const ScriptSymbol* s = LookupSymbol(r.identifier)) {
                g_.ConnectData(s->node, s->pin, r.node, r.pin);
            } else {
                const std::string pinName(r.pinName);
                Warn(r.line, Format<192>("'%.*s' resolves to no node output -- input '%s' left unconnected",
                                         int(r.identifier.size()), r.identifier.data(), pinName.c_str()));
            }
        }
        uint32_t counter = 0, previous = kNone;
        for (const ScriptCustomReference& r : customRefs_) {
            // CustomEvent queues a block's references together, so a change of node marks the next
            // block and restarts its pin numbers. Only resolved names take a pin: of a, missing,
            // b, the first gets pin 0 and the last pin 1.
            if (r.node != previous) counter = 0;
            previous = r.node;
            if (const ScriptSymbol* s = LookupSymbol(r.identifier)) {
                g_.AddCustomPin(r.node, ScriptGraph::kPinInput, ScriptPinType::Number, r.identifier);
                g_.ConnectData(s->node, s->pin, r.node, uint8_t(counter));
                ++counter;
            } else {
                Warn(r.line, "custom block references '" + r.identifier +
                                 "' which resolves to no node output -- left as plain text");
            }
        }
        CheckEvents(endLine);
        CheckCycles(endLine);
    }

    // Counts the nodes that were really added, so a statement refused earlier for its id does not
    // count as a handler.
    void CheckEvents(uint32_t endLine) {
        bool any = false;
        for (uint16_t type = 0; type < GraphParserC::kCount; ++type) {
            if (GraphParserC::Get(type).kind != ScriptNodeKind::Event) continue;
            uint32_t count = 0;
            for (uint16_t t : g_.nodeTypes) count += t == type;
            any = any || count > 0;
            if (count > 1)
                Error(endLine, "event '" + std::string(GraphParserC::Get(type).name) +
                                   "' is declared more than once (one handler per event)");
        }
        if (!any) Error(endLine, "region declares no event handler -- a script with no trigger can never run");
    }

    // Removes nodes with no unresolved data input over and over, releasing the nodes they feed.
    // Whatever remains lies on a data cycle or depends on one: with edges 1 to 2, 2 to 3, 3 to 2
    // and 3 to 4, only node 1 goes, and 2, 3 and 4 are named. Exec edges play no part.
    void CheckCycles(uint32_t endLine) {
        const uint32_t n = g_.NodeCount();
        std::vector<uint32_t> incoming(n, 0);
        // Counts edges, not distinct sources. A node feeding two pins of another adds 2 here and
        // takes both off again when it is removed.
        for (uint32_t d : g_.dataDestinationIds)
            if (const uint32_t i = g_.IndexOf(d); i != kNoIndex) ++incoming[i];
        std::vector<uint8_t> removed(n, 0);
        for (bool progress = true; progress;) {
            progress = false;
            for (uint32_t i = 0; i < n; ++i) {
                if (removed[i] || incoming[i] != 0) continue;
                removed[i] = 1;
                progress = true;
                for (size_t e = 0; e < g_.dataSourceIds.size(); ++e) {
                    if (g_.dataSourceIds[e] != g_.nodeIds[i]) continue;
                    const uint32_t d = g_.IndexOf(g_.dataDestinationIds[e]);
                    if (d != kNoIndex && incoming[d] > 0) --incoming[d];
                }
            }
        }
        std::string ids;
        uint32_t line = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (removed[i]) continue;
            const uint32_t id = g_.nodeIds[i];
            if (!ids.empty()) ids += ", ";
            ids += std::to_string(id);
            // The error is placed at the first remaining node whose line is known, or at the end
            // marker if there is none.
            if (line == 0 && id < firstLine_.size()) line = firstLine_[id];
        }
        if (!ids.empty()) Error(line != 0 ? line : endLine, "cyclic references between nodes " + ids);
    }

    std::string_view text_;
    // Held by reference, like the graph and both diagnostic lists, so the caller's objects must
    // outlive the reader.
    const RegionBounds& bounds_;
    ScriptGraph& g_;
    std::vector<ParseDiagnostic>& errors_;
    std::vector<ParseDiagnostic>& warnings_;

    PendingComment comment_;
    // annotation_ is meaningful only while this is set, as block_ is only while open_ is set. The
    // two flags are never set together: a directive clears both first, and StatementLine drops the
    // annotation before opening a block.
    bool pending_ = false;
    ScriptAnnotation annotation_;
    bool open_ = false;
    int32_t depth_ = 0;
    ScriptCustomRecord block_;
    std::vector<ScriptCustomRecord> customs_;
    std::vector<ScriptStatementRecord> statements_;
    std::vector<ScriptRegionEvent> events_;
    std::vector<ScriptBlockFrame> stack_;
    std::vector<ScriptSymbol> symbols_;
    std::vector<ScriptPendingReference> pendingRefs_;
    std::vector<ScriptCustomReference> customRefs_;
    // Indexed by node id, with 0 for no known line.
    std::vector<uint32_t> firstLine_;
    uint32_t autoCounter_ = 0;
};

}  // namespace

// The graph is cleared before the region is looked for, so old content is gone even on failure.
// With errors it may hold a partly built graph, and nodeLines stays empty; callers must test ok.
// Warnings do not affect ok.
ParseReport ScriptGraphText::ParseRegion(std::string_view text, ScriptGraph& graph, std::vector<uint32_t>* nodeLines) {
    ParseReport report;
    graph.Clear();
    if (nodeLines) nodeLines->clear();
    RegionBounds bounds;
    if (!GraphTextMarkers::FindRegion(text, bounds, report.errors)) return report;
    ScriptRegionReader reader(text, bounds, graph, report);
    reader.Run();
    report.ok = report.errors.empty();
    if (report.ok && nodeLines) *nodeLines = reader.TakeNodeLines();
    return report;
}

// Checks the lines above the region, then leaves the rest to ParseRegion. Head errors do not stop
// the region from being read, so both sets are reported together. head, tail and name are written
// only on success and otherwise keep their old values; the graph is changed either way.
ParseReport ScriptGraphText::Parse(std::string_view text, ScriptGraph& graph, std::string* head, std::string* tail,
                                   std::string* name, std::vector<uint32_t>* nodeLines) {
    ParseReport report;
    graph.Clear();
    RegionBounds bounds;
    if (!GraphTextMarkers::FindRegion(text, bounds, report.errors)) return report;
    bool magic = false, header = false;
    std::string_view headerName;
    LineCursor cursor(text.substr(0, bounds.regionLineStart));
    std::string_view line;
    uint32_t number = 0;
    std::vector<ScriptToken> t;
    while (cursor.Next(line, number) && number < bounds.regionLine) {
        const std::string_view trimmed = GraphTextMarkers::TrimLine(line);
        if (number == 1) {
            magic = trimmed.size() >= 11 && trimmed.substr(0, 11) == "//!qvscript";
            continue;
        }
        if (trimmed.size() < 10 || trimmed.substr(0, 10) != "//! script") continue;
        header = true;
        if (!Tokenize(trimmed.substr(3), t)) continue;
        // Looks for key, "=", value triples after the leading word, moving one token at a time
        // past anything else. For "script name=Door" there are 4 tokens, so i = 1 just fits and
        // gives "Door". If name appears twice, the later value wins.
        for (size_t i = 1; i + 3 <= t.size();) {
            const bool pair = t[i].kind == ScriptTokenKind::Identifier && t[i + 1].kind == ScriptTokenKind::Punct &&
                              t[i + 1].text == "=" &&
                              (t[i + 2].kind == ScriptTokenKind::Identifier || t[i + 2].kind == ScriptTokenKind::Number);
            if (!pair) {
                ++i;
                continue;
            }
            if (t[i].text == "name") headerName = t[i + 2].text;
            i += 3;
        }
    }
    if (!magic) report.errors.push_back({1, "missing '//!qvscript v1' magic on line 1"});
    if (!header) report.errors.push_back({1, "missing '//! script name=...' header above the region"});
    if (header && headerName.empty()) report.errors.push_back({1, "'//! script' header is missing name="});
    // The region gets its own report, so its findings are appended after those about the head.
    ParseReport region = ParseRegion(text, graph, nodeLines);
    report.errors.insert(report.errors.end(), region.errors.begin(), region.errors.end());
    report.warnings.insert(report.warnings.end(), region.warnings.begin(), region.warnings.end());
    report.ok = report.errors.empty();
    // ParseRegion may have filled the table for a sound region while a head error still fails the
    // whole parse.
    if (!report.ok && nodeLines) nodeLines->clear();
    if (report.ok) {
        if (head) *head = std::string(text.substr(0, bounds.regionLineStart));
        if (tail) *tail = std::string(text.substr(bounds.afterEnd));
        if (name) *name = std::string(headerName);
    }
    return report;
}

}  // namespace Oskeldar::Quorvane
