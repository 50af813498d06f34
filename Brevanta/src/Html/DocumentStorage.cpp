/*
 * Sizes, reserves and fills the tables that hold a parsed document. PlanDocumentStorage turns an
 * input length into capacities, DocumentStorage carves one arena into a region per table, and
 * DomStorage appends nodes, attributes, atoms and text to those regions, committing memory as the
 * counts grow. DomStorage::Reset has to accept the views before anything is written, and Finish
 * runs after the last append to number the tree and resolve the title and style texts. Tables
 * refer to each other by index or by offset and length, and the first failure is remembered in
 * DomStorage.
 */
#include "Html/DocumentStorage.h"

#include <algorithm>
#include <cstring>

#include "Html/NameHash.h"

namespace Oskeldar::Brevanta::Html {
namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

// Clamps instead of truncating: 2^32 becomes 0xFFFFFFFF, where a bare cast would give 0 and a
// table without room.
std::uint32_t Sat(std::uint64_t v) noexcept { return v > kU32Max ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// Visits the 36 tables in carving order with the plan capacity of each.
template <class Views, class F>
void ForEachTable(Views& v, const DocumentSizePlan& p, F&& f) {
    // The two hash tables have no plan field of their own; their slot counts follow from the
    // number of entries they index, which keeps them within the bounds CheckViews demands.
    const std::uint64_t atomSlots = HashSlotsFor(p.atoms);
    const std::uint64_t attrSlots = HashSlotsFor(p.tokenAttributes);
    f(v.parent, p.nodes);
    f(v.treeOrder, p.nodes);
    f(v.elementId, p.nodes);
    f(v.kind, p.nodes);
    f(v.nameAtom, p.nodes);
    f(v.text, p.nodes);
    f(v.firstChild, p.nodes);
    f(v.lastChild, p.nodes);
    f(v.nextSibling, p.nodes);
    f(v.previousElementSibling, p.nodes);
    f(v.lastElementChild, p.nodes);
    f(v.idAtom, p.nodes);
    f(v.classStart, p.nodes);
    f(v.classCount, p.nodes);
    f(v.firstAttribute, p.nodes);
    f(v.attributeCount, p.nodes);
    f(v.sourceOffset, p.nodes);
    f(v.attributeOwner, p.attributes);
    f(v.attributeId, p.attributes);
    f(v.attributeNameAtom, p.attributes);
    f(v.attributeValue, p.attributes);
    f(v.classEntries, p.classEntries);
    f(v.nodeText, p.nodeTextBytes);
    f(v.attributeText, p.attributeTextBytes);
    f(v.atomEntries, p.atoms);
    f(v.atomText, p.atomTextBytes);
    f(v.atomHash, atomSlots);
    f(v.atomMarks, p.atoms);
    f(v.styleSources, p.styleSources);
    f(v.notes, p.notes);
    f(v.parseErrors, p.parseErrors);
    f(v.openElements, p.openElements);
    f(v.tokenizerScratch, p.tokenizerScratch);
    f(v.tokenizerText, p.tokenizerText);
    f(v.tokenAttributes, p.tokenAttributes);
    f(v.tokenAttributeHash, attrSlots);
}

// v & (v - 1) clears the lowest set bit, so only a power of two leaves zero: 8 & 7 is 0, 12 & 11
// is 8. Zero would pass that test too and is excluded first.
bool IsPowerOfTwo(std::uint64_t v) noexcept { return v != 0 && (v & (v - 1)) == 0; }

// Vertical tab is not a separator here, so a token may contain it.
bool IsAsciiSpace(unsigned char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// Every capacity except the fixed scratch size grows linearly with the input length. For L = 10
// this gives 13 nodes, 6 attributes, 33 bytes of node text, 11 atoms, 19 style sources and 56
// notes. The constant terms keep each table non-empty for an empty input.
DocumentSizePlan PlanDocumentStorage(std::uint64_t L) noexcept {
    DocumentSizePlan p;
    // Lengths near 2^64 would overflow the products; everything saturates anyway.
    const std::uint64_t l = L > (std::uint64_t(1) << 40) ? (std::uint64_t(1) << 40) : L;
    // The clamp above does not change a result: at 2^40 even the smallest length-based term, l / 2
    // + 1, is far beyond 32 bits and saturates, and the largest, 4 * l + 16, still fits in 64
    // bits.
    p.nodes = Sat(l + 3);
    p.attributes = Sat(l / 2 + 1);
    p.classEntries = Sat(l / 2 + 1);
    p.nodeTextBytes = Sat(3 * l + 3);
    p.attributeTextBytes = Sat(3 * l + 3);
    p.atoms = Sat(l + 1);
    p.atomTextBytes = Sat(3 * l + 3);
    p.styleSources = Sat(l + 3 + l / 2 + 1);
    p.notes = Sat(4 * l + 16);
    p.parseErrors = Sat(l + 16);
    p.openElements = Sat(l + 3);
    p.tokenizerScratch = 4096;
    p.tokenizerText = Sat(3 * l + 19);
    p.tokenAttributes = Sat(l / 2 + 1);
    return p;
}

// Returns the smallest power of two above 2 * n, so that a slot can be picked with a mask and more
// than half of the slots stay empty. For n = 3 the loop wants 7 and returns 8; for n = 4 it wants
// 9 and returns 16.
std::uint64_t HashSlotsFor(std::uint64_t n) noexcept {
    if (n == 0) return 1;
    std::uint64_t want = 2 * n + 1, s = 1;
    while (s < want) s <<= 1;
    return s;
}

// ---- storage ----

std::uint64_t DocumentStorage::ReserveBytes(const DocumentSizePlan& plan) noexcept {
    std::uint64_t total = 0;
    // Only the element types of these views are used: sizeof does not evaluate its operand, so the
    // data pointers are not followed.
    TableViews dummy;
    ForEachTable(dummy, plan, [&](auto& view, std::uint64_t cap) {
        // Each table is rounded to whole pages by itself, because each becomes a region of its
        // own. Rounding only the final sum would reserve too little for many small tables.
        total += Quorvane::RoundUpToPage(sizeof(*view.data) * cap);
    });
    return total;
}

// Failure is reported in the returned object rather than by an exception: both sets of views carry
// the failed flag, which DomStorage::Reset turns into ArenaFull.
DocumentStorage DocumentStorage::Create(const DocumentSizePlan& plan, const ArenaBackend* backend) {
    DocumentStorage s;
    Arena* a = Arena::Create(ReserveBytes(plan), UINT64_MAX, backend, Quorvane::ArenaDocument);
    if (!a) {
        s.failed_ = 1;
        s.allocation_.failed = 1;
        s.working_.failed = 1;
        return s;
    }
    // The arena has to be owned before CarveTables runs, since that method takes it from arena_.
    s.arena_.reset(a);
    s.CarveTables(plan);
    // allocation_ keeps the full carved capacities for later FitsPlan checks, while working_ is
    // the copy that TryReuse may narrow.
    s.working_ = s.allocation_;
    return s;
}

// Walks the tables with the same visitor as ReserveBytes, so the regions requested here are the
// ones that were counted there.
void DocumentStorage::CarveTables(const DocumentSizePlan& plan) {
    Arena* a = arena_.get();
    ForEachTable(allocation_, plan, [&](auto& view, std::uint64_t cap) {
        using T = std::remove_reference_t<decltype(*view.data)>;
        void* region = Arena::CarveRegion(a, sizeof(T) * cap);
        // A region that could not be carved leaves a null pointer with zero capacity. The failed
        // flag stays 0 in that case, so the shortage shows up in a capacity check instead.
        if (region) {
            view.data = static_cast<T*>(region);
            view.capacity = cap;
        } else {
            view.data = nullptr;
            view.capacity = 0;
        }
    });
    allocation_.tokenizerArena = a;
    allocation_.treeArena = a;
    allocation_.failed = 0;
}

// Compares against allocation_, not working_, because working_ may have been narrowed to an
// earlier, smaller plan.
bool DocumentStorage::FitsPlan(const DocumentSizePlan& plan) const noexcept {
    if (!arena_) return false;
    bool fits = true;
    ForEachTable(allocation_, plan, [&](const auto& view, std::uint64_t cap) {
        if (view.capacity < cap) fits = false;
    });
    return fits;
}

// Prepares the existing regions for another document without touching their contents. When the
// plan does not fit, it returns false and changes nothing.
bool DocumentStorage::TryReuse(const DocumentSizePlan& plan) noexcept {
    if (!FitsPlan(plan)) return false;
    // Starting again from allocation_ undoes the narrowing of an earlier reuse. The capacities are
    // then cut to this plan, so the limits are those of a fresh allocation: 100 carved nodes
    // reused for a plan of 13 stop at 13.
    working_ = allocation_;
    ForEachTable(working_, plan, [&](auto& view, std::uint64_t cap) { view.capacity = cap; });
    return true;
}

// Only resets the descriptors; the arena and its regions stay with their owner.
void ClearViews(TableViews& views) noexcept { views = TableViews{}; }

// Checks the relations between tables that the writers rely on without testing them again. Text
// buffers and single tables are not compared here; their capacity is tested at each append.
Core::Status CheckViews(const TableViews& v) noexcept {
    using Core::Error;
    // AppendNodeTo tests the parent column alone against the node count, so every other node
    // column must be at least as long.
    const std::uint64_t n = v.parent.capacity;
    const std::uint64_t nodeCols[] = {v.treeOrder.capacity, v.elementId.capacity, v.kind.capacity,
                                      v.nameAtom.capacity, v.text.capacity, v.firstChild.capacity,
                                      v.lastChild.capacity, v.nextSibling.capacity,
                                      v.previousElementSibling.capacity, v.lastElementChild.capacity,
                                      v.idAtom.capacity, v.classStart.capacity, v.classCount.capacity,
                                      v.firstAttribute.capacity, v.attributeCount.capacity,
                                      v.sourceOffset.capacity};
    for (std::uint64_t c : nodeCols)
        if (c < n) return Core::Status::Fail(Error::BufferTooSmall);
    // attributeOwner plays the same part for attributes: AppendAttribute tests only its capacity.
    const std::uint64_t a = v.attributeOwner.capacity;
    if (v.attributeId.capacity < a || v.attributeNameAtom.capacity < a || v.attributeValue.capacity < a)
        return Core::Status::Fail(Error::BufferTooSmall);
    const std::uint64_t hash = v.atomHash.capacity;
    // The probing masks need a power of two, and the probe loops stop only at a match or an empty
    // slot, so the table must never fill up. With 4 atom entries, 8 slots are refused and 16 pass.
    if (!IsPowerOfTwo(hash) || hash <= 2 * v.atomEntries.capacity) return Core::Status::Fail(Error::BufferTooSmall);
    // InternAtom writes a mark for each atom under the same index as its entry.
    if (v.atomMarks.capacity < v.atomEntries.capacity) return Core::Status::Fail(Error::BufferTooSmall);
    if (v.tokenizerScratch.capacity < 16) return Core::Status::Fail(Error::BufferTooSmall);
    const std::uint64_t th = v.tokenAttributeHash.capacity;
    if (!IsPowerOfTwo(th) || th <= 2 * v.tokenAttributes.capacity) return Core::Status::Fail(Error::BufferTooSmall);
    return Core::Status::Ok();
}

// ---- DomStorage ----

Core::Status DomStorage::Fail(Core::Error e) noexcept {
    // Only the first error is stored, so later errors that follow from it do not hide the cause.
    // The returned status still carries the error of this call.
    if (!hasFailure) {
        hasFailure = true;
        failure = e;
    }
    return Core::Status::Fail(e);
}

// Makes at least want elements of a region usable. Sizes are in elements, not bytes, and committed
// is updated only on success, with the count the arena reports, which may exceed want and spare
// later calls. A null region, a request over capacity or a missing arena gives false; recording
// the error is left to the caller.
bool DomStorage::Grow(void* start, std::uint64_t elementSize, std::uint64_t want, std::uint64_t capacity,
                      std::uint64_t& committed) noexcept {
    if (want <= committed) return true;
    if (!start || want > capacity || !views.treeArena) return false;
    std::uint64_t got = Arena::GrowRegion(views.treeArena, start, elementSize, want, capacity);
    if (got < want) return false;
    committed = got;
    return true;
}

Core::Status DomStorage::Reset(const TableViews& v) noexcept {
    *this = DomStorage{};
    views = v;
    // Parse errors keep their own copy of the table and arena, as AppendParseError works on these
    // and not on views.
    errors.table = v.parseErrors;
    errors.arena = v.treeArena;
    // Tested before CheckViews so that a failed reservation is reported as ArenaFull and not as a
    // buffer that is too small.
    if (v.failed) return Fail(Core::Error::ArenaFull);
    Core::Status check = CheckViews(v);
    if (!check) return Fail(check.code);
    // The atom hash starts with at most 256 slots and grows with the atoms, so a small document
    // does not pay for clearing the full table. The minimum of two powers of two is again one,
    // which the masks need.
    std::uint32_t live = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.atomHash.capacity, 256));
    if (!Grow(v.atomHash.data, sizeof(std::uint32_t), live, v.atomHash.capacity, atomHashCommitted_))
        return Fail(Core::Error::ArenaFull);
    // Slot value 0 means empty, and a reused region may still hold atom ids of the previous
    // document.
    std::memset(v.atomHash.data, 0, sizeof(std::uint32_t) * live);
    // Set only after the slots are cleared; FindAtom and InternAtom take a zero count to mean that
    // there is no table.
    atomHashLive = live;
    return Core::Status::Ok();
}

// ---- readers ----

std::string_view DomStorage::Atom(std::uint32_t id) const noexcept {
    // Atom ids start at 1, so id 1 is entry 0 and id 0 stands for no atom. Unknown ids give an
    // empty view, which an interned empty string gives as well.
    if (id == 0 || id > atomCount) return {};
    TextRef r = views.atomEntries.data[id - 1];
    return std::string_view(reinterpret_cast<const char*>(views.atomText.data) + TextOffset(r), TextLength(r));
}

// Looks an atom up without adding it. Linear probing ends at the first empty slot; InternAtom
// keeps fewer than half of the live slots in use, so there is always one to reach.
AtomLookup DomStorage::FindAtom(std::string_view bytes) const noexcept {
    if (atomHashLive == 0) return {};
    const std::uint32_t mask = atomHashLive - 1;
    std::uint32_t s = static_cast<std::uint32_t>(ProbeStart(NameHash(bytes))) & mask;
    for (;;) {
        std::uint32_t id = views.atomHash.data[s];
        if (id == 0) return {};
        TextRef r = views.atomEntries.data[id - 1];
        if (TextLength(r) == bytes.size() &&
            BytesEqual(views.atomText.data + TextOffset(r), bytes.data(), bytes.size()))
            return {id, true};
        // The mask wraps the probe: with 256 slots, slot 255 is followed by slot 0.
        s = (s + 1) & mask;
    }
}

// Searches the node's run of attributes in one of two ways. A non-zero id is compared alone and
// name is ignored; with id 0 the name is compared byte for byte, and only against attributes
// stored with id 0. The first match wins.
AttributeLookup DomStorage::FindAttribute(std::uint32_t node, std::uint16_t id, std::string_view name) const noexcept {
    if (node >= nodeCount) return {};
    std::uint32_t first = views.firstAttribute.data[node];
    std::uint32_t count = views.attributeCount.data[node];
    for (std::uint32_t i = first; i < first + count; ++i) {
        if (id != 0) {
            if (views.attributeId.data[i] == id) return {i, true};
        } else if (views.attributeId.data[i] == 0) {
            std::string_view n = Atom(views.attributeNameAtom.data[i]);
            if (n.size() == name.size() && BytesEqual(n.data(), name.data(), n.size())) return {i, true};
        }
    }
    return {};
}

// Entry k of the span belongs to attribute firstAttribute + k, so a position found here leads to
// the other attribute columns.
std::span<const std::uint16_t> DomStorage::AttributeIds(std::uint32_t node) const noexcept {
    if (node >= nodeCount) return {};
    return {views.attributeId.data + views.firstAttribute.data[node], views.attributeCount.data[node]};
}

std::span<const std::uint32_t> DomStorage::ClassAtoms(std::uint32_t node) const noexcept {
    if (node >= nodeCount || views.classCount.data[node] == 0) return {};
    return {views.classEntries.data + views.classStart.data[node], views.classCount.data[node]};
}

std::string_view DomStorage::NodeTextBuffer(TextRef r) const noexcept {
    if (TextLength(r) == 0) return {};
    return std::string_view(reinterpret_cast<const char*>(views.nodeText.data) + TextOffset(r), TextLength(r));
}

std::string_view DomStorage::AttributeTextBuffer(TextRef r) const noexcept {
    if (TextLength(r) == 0) return {};
    return std::string_view(reinterpret_cast<const char*>(views.attributeText.data) + TextOffset(r), TextLength(r));
}

// Other kinds of node give an empty view, as does an index past the end, so an empty result does
// not prove that the node is a Text node.
std::string_view DomStorage::NodeText(std::uint32_t node) const noexcept {
    if (node >= nodeCount || views.kind.data[node] != static_cast<std::uint8_t>(NodeKind::Text)) return {};
    return NodeTextBuffer(views.text.data[node]);
}

std::string_view DomStorage::AttributeValue(std::uint32_t a) const noexcept {
    if (a >= attributeCount) return {};
    const Html::AttributeValue& v = views.attributeValue.data[a];
    // For these two kinds payload is an offset into attributeText and second a length. In other
    // kinds the same fields mean something else, so they must not be read as text.
    if (v.kind != AttributeValueKind::Text && v.kind != AttributeValueKind::Url) return {};
    return AttributeTextBuffer(MakeTextRef(v.payload, v.second));
}

// Gives token lists and single ids one common form. For a TokenList, payload is the first index in
// classEntries and second the count; for the two id kinds, payload is the atom itself and the span
// covers just that field.
std::span<const std::uint32_t> DomStorage::AttributeAtoms(std::uint32_t a) const noexcept {
    if (a >= attributeCount) return {};
    const Html::AttributeValue& v = views.attributeValue.data[a];
    if (v.kind == AttributeValueKind::TokenList) {
        if (v.second == 0) return {};
        return {views.classEntries.data + v.payload, v.second};
    }
    if (v.kind == AttributeValueKind::IdAtom || v.kind == AttributeValueKind::IdReference)
        return {&views.attributeValue.data[a].payload, 1};
    return {};
}

// The payload holds the bits of a float, and memcpy reads them without breaking the aliasing
// rules. The caller must pass a valid index of an attribute that holds a number, as neither is
// tested here.
float DomStorage::AttributeNumber(std::uint32_t a) const noexcept {
    float f;
    std::memcpy(&f, &views.attributeValue.data[a].payload, sizeof f);
    return f;
}

std::int32_t DomStorage::AttributeInteger(std::uint32_t a) const noexcept {
    return static_cast<std::int32_t>(views.attributeValue.data[a].payload);
}

// ---- writers ----

Core::Result<std::uint32_t> DomStorage::AppendNode(NodeKind kind, std::uint8_t elementId, std::uint32_t nameAtom,
                                                   std::uint32_t sourceOffset) noexcept {
    return AppendNodeTo(CurrentNode(), kind, elementId, nameAtom, sourceOffset);
}

// Adds a node and, unless parent is kNone, links it as that parent's last child. The result is the
// index of the new node. The count rises only after every column has room, so a failure leaves the
// existing nodes as they were.
Core::Result<std::uint32_t> DomStorage::AppendNodeTo(std::uint32_t parent, NodeKind kind, std::uint8_t elementId,
                                                     std::uint32_t nameAtom, std::uint32_t sourceOffset) noexcept {
    TableViews& v = views;
    if (nodeCount >= v.parent.capacity) return Core::Fail(Fail(Core::Error::CountOverBudget).code);
    const std::uint64_t want = std::uint64_t(nodeCount) + 1;
    if (want > nodeCommitted_) {
        // Commit every node column; what counts is the shortest of them.
        std::uint64_t shortest = UINT64_MAX;
        bool ok = true;
        // After one column fails, the remaining calls do nothing. nodeCommitted_ then keeps its
        // old value, and the next append asks for all columns again.
        auto grow = [&](auto& view) {
            if (!ok) return;
            std::uint64_t c = 0;
            using T = std::remove_reference_t<decltype(*view.data)>;
            if (!view.data) { ok = false; return; }
            std::uint64_t got = Arena::GrowRegion(v.treeArena, view.data, sizeof(T), want, view.capacity);
            if (got < want) { ok = false; return; }
            c = got;
            // Columns have elements of different sizes and so may be committed to different
            // lengths; only the rows present in all of them count.
            shortest = std::min(shortest, c);
        };
        grow(v.parent); grow(v.treeOrder); grow(v.elementId); grow(v.kind); grow(v.nameAtom); grow(v.text);
        grow(v.firstChild); grow(v.lastChild); grow(v.nextSibling); grow(v.previousElementSibling);
        grow(v.lastElementChild); grow(v.idAtom); grow(v.classStart); grow(v.classCount);
        grow(v.firstAttribute); grow(v.attributeCount); grow(v.sourceOffset);
        if (!ok) return Core::Fail(Fail(Core::Error::ArenaFull).code);
        nodeCommitted_ = shortest;
    }
    const std::uint32_t i = nodeCount++;
    // Every column is written, even with zero or kNone, because a reused region still holds the
    // rows of an earlier document.
    v.parent.data[i] = kNone;
    v.treeOrder.data[i] = 0;
    v.elementId.data[i] = elementId;
    v.kind.data[i] = static_cast<std::uint8_t>(kind);
    v.nameAtom.data[i] = nameAtom;
    v.text.data[i] = 0;
    v.firstChild.data[i] = kNone;
    v.lastChild.data[i] = kNone;
    v.nextSibling.data[i] = kNone;
    v.previousElementSibling.data[i] = kNone;
    v.lastElementChild.data[i] = kNone;
    v.idAtom.data[i] = 0;
    v.classStart.data[i] = 0;
    v.classCount.data[i] = 0;
    // The node's attribute run starts at the current end of the attribute table, so attributes
    // appended next fall into it without further bookkeeping.
    v.firstAttribute.data[i] = attributeCount;
    v.attributeCount.data[i] = 0;
    v.sourceOffset.data[i] = sourceOffset;
    if (parent != kNone) {
        // AppendChild raises nodesMoved on each call. Restoring the earlier value keeps a plain
        // append from forcing a renumbering, while a move that already happened stays recorded.
        const bool moved = nodesMoved;
        AppendChild(parent, i);
        nodesMoved = moved;  // a new last child keeps document order
    }
    return i;
}

// Makes node the last child of parent, detaching it first if it has a parent. Its own children
// come along, since their links are not touched. Returns the number of links DetachNode had to
// walk, 0 for an unattached node.
std::uint32_t DomStorage::AppendChild(std::uint32_t parent, std::uint32_t node) noexcept {
    TableViews& v = views;
    std::uint32_t steps = 0;
    if (v.parent.data[node] != kNone) steps = DetachNode(node);
    nodesMoved = true;
    v.parent.data[node] = parent;
    v.nextSibling.data[node] = kNone;
    if (v.lastChild.data[parent] == kNone)
        v.firstChild.data[parent] = node;
    else
        v.nextSibling.data[v.lastChild.data[parent]] = node;
    v.lastChild.data[parent] = node;
    // Any node that is not Text counts as an element in these links. A Text node keeps kNone in
    // previousElementSibling, which is why DetachNode cannot use that column for text.
    if (v.kind.data[node] != static_cast<std::uint8_t>(NodeKind::Text)) {
        // Read before the next line overwrites it; in the other order the node would become its
        // own previous sibling.
        v.previousElementSibling.data[node] = v.lastElementChild.data[parent];
        v.lastElementChild.data[parent] = node;
    }
    return steps;
}

// Unlinks node from its parent and leaves its subtree intact. Returns the number of sibling links
// followed, or 0 if it had no parent.
std::uint32_t DomStorage::DetachNode(std::uint32_t node) noexcept {
    TableViews& v = views;
    const std::uint32_t parent = v.parent.data[node];
    if (parent == kNone) return 0;
    nodesMoved = true;
    const bool element = v.kind.data[node] != static_cast<std::uint8_t>(NodeKind::Text);
    // The sibling list is singly linked: the previous sibling is found from the previous
    // element sibling over the text between (nodes are moved only by the adoption agency,
    // which moves elements that are almost always their parent's last child).
    std::uint32_t steps = 0, before = kNone;
    if (element) {
        before = v.previousElementSibling.data[node];
    }
    // With children E1, T1, T2, E2 and E2 to be detached, the walk starts at T1, takes 2 steps and
    // ends with before = T2. A Text node, or an element without an element before it, starts from
    // the first child.
    std::uint32_t at = before == kNone ? v.firstChild.data[parent] : v.nextSibling.data[before];
    while (at != node && at != kNone) {
        before = at;
        at = v.nextSibling.data[at];
        ++steps;
    }
    const std::uint32_t after = v.nextSibling.data[node];
    if (before == kNone)
        v.firstChild.data[parent] = after;
    else
        v.nextSibling.data[before] = after;
    // If node was the only child, before is kNone and the parent becomes empty at both ends.
    if (v.lastChild.data[parent] == node) v.lastChild.data[parent] = before;
    if (element) {
        // The next element behind node still names it as its previous element, so that link is
        // redirected past node. Text in between is skipped because it carries no such link.
        std::uint32_t next = after;
        while (next != kNone && v.kind.data[next] == static_cast<std::uint8_t>(NodeKind::Text)) {
            next = v.nextSibling.data[next];
            ++steps;
        }
        if (next != kNone) v.previousElementSibling.data[next] = v.previousElementSibling.data[node];
        if (v.lastElementChild.data[parent] == node)
            v.lastElementChild.data[parent] = v.previousElementSibling.data[node];
    }
    v.parent.data[node] = kNone;
    v.nextSibling.data[node] = kNone;
    v.previousElementSibling.data[node] = kNone;
    return steps;
}

// Splices the whole child list of from onto the end of to and returns the number of children
// moved. The nodes must differ: with the same node for both, the last child would be linked back
// to the first and the list would become a ring.
std::uint32_t DomStorage::MoveChildren(std::uint32_t from, std::uint32_t to) noexcept {
    TableViews& v = views;
    if (v.firstChild.data[from] == kNone) return 0;
    nodesMoved = true;
    std::uint32_t steps = 0;
    // Sibling links inside the list stay valid, so only the parent of each child changes.
    for (std::uint32_t c = v.firstChild.data[from]; c != kNone; c = v.nextSibling.data[c], ++steps)
        v.parent.data[c] = to;
    if (v.lastChild.data[to] == kNone) {
        v.firstChild.data[to] = v.firstChild.data[from];
    } else {
        v.nextSibling.data[v.lastChild.data[to]] = v.firstChild.data[from];
        // The first element moved follows the last element child already there.
        std::uint32_t c = v.firstChild.data[from];
        while (c != kNone && v.kind.data[c] == static_cast<std::uint8_t>(NodeKind::Text)) c = v.nextSibling.data[c];
        if (c != kNone) v.previousElementSibling.data[c] = v.lastElementChild.data[to];
    }
    // The old last child of to was needed above for the splice, so it is replaced only now.
    v.lastChild.data[to] = v.lastChild.data[from];
    // If only text was moved, the last element child of to remains the right one.
    if (v.lastElementChild.data[from] != kNone) v.lastElementChild.data[to] = v.lastElementChild.data[from];
    v.firstChild.data[from] = kNone;
    v.lastChild.data[from] = kNone;
    v.lastElementChild.data[from] = kNone;
    return steps;
}

// Writes at the end of the attribute table and raises the node's count, so the node's run must
// already end there. For a node whose run lies further back, MoveAttributesToEnd has to be called
// first, or the count would take in entries of other nodes.
Core::Status DomStorage::AppendAttribute(std::uint32_t node, std::uint16_t id, std::uint32_t nameAtom,
                                         Html::AttributeValue value) noexcept {
    TableViews& v = views;
    // The per-node count is stored in 16 bits, so a node stops at 65535 attributes instead of
    // wrapping to 0.
    if (attributeCount >= v.attributeOwner.capacity || node >= nodeCount || v.attributeCount.data[node] == 0xFFFF)
        return Fail(Core::Error::CountOverBudget);
    if (!GrowAttributes(std::uint64_t(attributeCount) + 1)) return Fail(Core::Error::ArenaFull);
    const std::uint32_t i = attributeCount++;
    v.attributeOwner.data[i] = node;
    v.attributeId.data[i] = id;
    v.attributeNameAtom.data[i] = nameAtom;
    v.attributeValue.data[i] = value;
    v.attributeCount.data[node] = static_cast<std::uint16_t>(v.attributeCount.data[node] + 1);
    return Core::Status::Ok();
}

bool DomStorage::GrowAttributes(std::uint64_t want) noexcept {
    if (want <= attributeCommitted_) return true;
    TableViews& v = views;
    // Starting from 0 makes each Grow ask the arena. The members change only when all four columns
    // succeed, and the shortest one decides how many rows are usable.
    std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    if (!Grow(v.attributeOwner.data, 4, want, v.attributeOwner.capacity, c0) ||
        !Grow(v.attributeId.data, 2, want, v.attributeId.capacity, c1) ||
        !Grow(v.attributeNameAtom.data, 4, want, v.attributeNameAtom.capacity, c2) ||
        !Grow(v.attributeValue.data, sizeof(Html::AttributeValue), want, v.attributeValue.capacity, c3))
        return false;
    attributeCommitted_ = std::min(std::min(c0, c1), std::min(c2, c3));
    return true;
}

// Makes a node's attributes the last run of the table so that more can be appended. With first =
// 2, count = 3 and 9 attributes in use, entries 2 to 4 are copied to 9 to 11, the run then starts
// at 9 and 12 entries are in use. The old entries are not reclaimed.
Core::Status DomStorage::MoveAttributesToEnd(std::uint32_t node) noexcept {
    TableViews& v = views;
    if (node >= nodeCount) return Fail(Core::Error::CountOverBudget);
    const std::uint32_t first = v.firstAttribute.data[node], count = v.attributeCount.data[node];
    if (first + count == attributeCount) return Core::Status::Ok();
    if (std::uint64_t(attributeCount) + count > v.attributeOwner.capacity) return Fail(Core::Error::CountOverBudget);
    if (!GrowAttributes(std::uint64_t(attributeCount) + count)) return Fail(Core::Error::ArenaFull);
    const std::uint32_t to = attributeCount;
    for (std::uint32_t k = 0; k < count; ++k) {
        v.attributeOwner.data[to + k] = node;
        v.attributeId.data[to + k] = v.attributeId.data[first + k];
        v.attributeNameAtom.data[to + k] = v.attributeNameAtom.data[first + k];
        v.attributeValue.data[to + k] = v.attributeValue.data[first + k];
        // Marks the abandoned entry as belonging to no node, so a scan over the owners does not
        // count the attribute twice.
        v.attributeOwner.data[first + k] = kNone;
    }
    attributeCount += count;
    v.firstAttribute.data[node] = to;
    return Core::Status::Ok();
}

// Clears the first liveSlots slots and enters every atom again, because a new mask changes the
// slot of most atoms. liveSlots must be a power of two above the atom count, otherwise the search
// for an empty slot would not end. If the memory cannot be committed, the old table stays as it
// was.
bool DomStorage::RebuildAtomHash(std::uint32_t liveSlots) noexcept {
    if (!Grow(views.atomHash.data, 4, liveSlots, views.atomHash.capacity, atomHashCommitted_)) return false;
    std::uint32_t* h = views.atomHash.data;
    std::memset(h, 0, sizeof(std::uint32_t) * liveSlots);
    const std::uint32_t mask = liveSlots - 1;
    // The stored atoms are all different, so finding an empty slot is enough and no text is
    // compared.
    for (std::uint32_t id = 1; id <= atomCount; ++id) {
        std::uint32_t s = static_cast<std::uint32_t>(ProbeStart(NameHash(Atom(id)))) & mask;
        while (h[s] != 0) s = (s + 1) & mask;
        h[s] = id;
    }
    atomHashLive = liveSlots;
    return true;
}

// Returns the id of the atom with these bytes, adding it if it is new, so equal strings share one
// id and can be compared as integers. A return of 0 means failure, with the reason recorded
// through Fail.
std::uint32_t DomStorage::InternAtom(std::string_view bytes) noexcept {
    if (atomHashLive == 0) {
        Fail(Core::Error::AtomTableFull);
        return 0;
    }
    const std::uint32_t mask = atomHashLive - 1;
    std::uint32_t s = static_cast<std::uint32_t>(ProbeStart(NameHash(bytes))) & mask;
    for (;;) {
        std::uint32_t id = views.atomHash.data[s];
        // The slot where the search stops is where the new atom belongs; s is used for it below.
        if (id == 0) break;
        TextRef r = views.atomEntries.data[id - 1];
        if (TextLength(r) == bytes.size() &&
            BytesEqual(views.atomText.data + TextOffset(r), bytes.data(), bytes.size()))
            return id;
        s = (s + 1) & mask;
    }
    // atomTextUsed never exceeds the capacity, so subtracting it cannot wrap, whereas adding the
    // length first could overflow.
    if (atomCount >= views.atomEntries.capacity || views.atomText.capacity - atomTextUsed < bytes.size()) {
        Fail(Core::Error::AtomTableFull);
        return 0;
    }
    const std::uint64_t want = std::uint64_t(atomCount) + 1;
    std::uint64_t textCommitted = atomTextCommitted_;
    if (want > atomCommitted_) {
        std::uint64_t c0 = 0, c1 = 0;
        if (!Grow(views.atomEntries.data, sizeof(TextRef), want, views.atomEntries.capacity, c0) ||
            !Grow(views.atomMarks.data, 4, want, views.atomMarks.capacity, c1)) {
            Fail(Core::Error::ArenaFull);
            return 0;
        }
        atomCommitted_ = std::min(c0, c1);
    }
    // The empty string is a valid atom but takes no text, so neither memory nor a copy from a
    // possibly null pointer is needed.
    if (!bytes.empty() && !Grow(views.atomText.data, 1, std::uint64_t(atomTextUsed) + bytes.size(),
                                views.atomText.capacity, textCommitted)) {
        Fail(Core::Error::ArenaFull);
        return 0;
    }
    atomTextCommitted_ = textCommitted;
    if (!bytes.empty()) std::memcpy(views.atomText.data + atomTextUsed, bytes.data(), bytes.size());
    views.atomEntries.data[atomCount] = MakeTextRef(atomTextUsed, static_cast<std::uint32_t>(bytes.size()));
    // A reused region may hold an old mark that equals a current list stamp, which would make
    // AppendTokenList skip the atom as a duplicate.
    views.atomMarks.data[atomCount] = 0;
    atomTextUsed += static_cast<std::uint32_t>(bytes.size());
    const std::uint32_t id = ++atomCount;
    // Keeps fewer than half of the live slots in use. With 256 slots, atom 127 goes straight into
    // its slot, while atom 128 gives 256 < 256, which is false, and the table is rebuilt with 512.
    if (2ull * id < atomHashLive) {
        views.atomHash.data[s] = id;
    } else {
        // CheckViews ensured more than twice as many slots as atom entries, so at full capacity
        // the test above holds for every atom and no further growth is needed.
        std::uint64_t grown = std::min<std::uint64_t>(views.atomHash.capacity, 2ull * atomHashLive);
        if (!RebuildAtomHash(static_cast<std::uint32_t>(grown))) {
            Fail(Core::Error::ArenaFull);
            return 0;
        }
    }
    return id;
}

// Adds character data to the current node, joining it to a Text node that is already its last
// child where possible. Empty input, or input without a current node, is accepted and has no
// effect.
Core::Status DomStorage::AppendNodeText(std::string_view bytes, std::uint32_t sourceOffset) noexcept {
    if (bytes.empty()) return Core::Status::Ok();
    const std::uint32_t current = CurrentNode();
    if (current == kNone) return Core::Status::Ok();
    if (views.nodeText.capacity - nodeTextUsed < bytes.size()) return Fail(Core::Error::ArenaFull);
    // Room for the bytes is secured before a node is created, so running out of text memory does
    // not leave an empty Text node behind.
    if (!Grow(views.nodeText.data, 1, std::uint64_t(nodeTextUsed) + bytes.size(), views.nodeText.capacity,
              nodeTextCommitted_))
        return Fail(Core::Error::ArenaFull);
    const std::uint32_t last = views.lastChild.data[current];
    if (last != kNone && views.kind.data[last] == static_cast<std::uint8_t>(NodeKind::Text)) {
        TextRef r = views.text.data[last];
        // A text can grow in place only while its bytes are the last in the buffer. With offset
        // 10, length 2 and 12 bytes used, two more bytes make its length 4; if other text was
        // stored since, a new node is started.
        if (TextOffset(r) + TextLength(r) == nodeTextUsed) {
            std::memcpy(views.nodeText.data + nodeTextUsed, bytes.data(), bytes.size());
            nodeTextUsed += static_cast<std::uint32_t>(bytes.size());
            views.text.data[last] = MakeTextRef(TextOffset(r), TextLength(r) + static_cast<std::uint32_t>(bytes.size()));
            return Core::Status::Ok();
        }
    }
    auto node = AppendNode(NodeKind::Text, 0, 0, sourceOffset);
    // AppendNode has already recorded the failure, so the error is only passed on.
    if (!node) return Core::Status::Fail(node.error());
    std::memcpy(views.nodeText.data + nodeTextUsed, bytes.data(), bytes.size());
    views.text.data[*node] = MakeTextRef(nodeTextUsed, static_cast<std::uint32_t>(bytes.size()));
    nodeTextUsed += static_cast<std::uint32_t>(bytes.size());
    return Core::Status::Ok();
}

Core::Result<TextRef> DomStorage::AppendAttributeText(std::string_view bytes) noexcept {
    // An empty value needs no memory; the reference has length 0, and AttributeTextBuffer answers
    // that without reading the buffer.
    if (bytes.empty()) return MakeTextRef(attributeTextUsed, 0);
    if (views.attributeText.capacity - attributeTextUsed < bytes.size())
        return Core::Fail(Fail(Core::Error::ArenaFull).code);
    if (!Grow(views.attributeText.data, 1, std::uint64_t(attributeTextUsed) + bytes.size(),
              views.attributeText.capacity, attributeTextCommitted_))
        return Core::Fail(Fail(Core::Error::ArenaFull).code);
    std::memcpy(views.attributeText.data + attributeTextUsed, bytes.data(), bytes.size());
    TextRef r = MakeTextRef(attributeTextUsed, static_cast<std::uint32_t>(bytes.size()));
    attributeTextUsed += static_cast<std::uint32_t>(bytes.size());
    return r;
}

// Splits value at ASCII whitespace into atoms and stores each distinct one once, in order of first
// appearance: "a b a" gives the atoms of a and b with count 2. The entries form one run, since
// nothing else is added to classEntries during the loop.
Core::Result<Html::AttributeValue> DomStorage::AppendTokenList(std::string_view value, bool& dropped) noexcept {
    dropped = false;
    // A new stamp for each list lets an atom's mark show whether this list already has it, without
    // clearing all marks in between.
    const std::uint32_t stamp = ++listStamp;
    const std::uint32_t first = classEntryCount;
    std::uint32_t count = 0;
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    while (i < value.size()) {
        while (i < value.size() && IsAsciiSpace(p[i])) ++i;
        std::size_t b = i;
        while (i < value.size() && !IsAsciiSpace(p[i])) ++i;
        // Reached after trailing whitespace, or when the value holds nothing else.
        if (i == b) break;
        std::uint32_t atom = InternAtom(value.substr(b, i - b));
        // InternAtom reports failure only as 0, so the error comes from the recorded one.
        if (atom == 0) return Core::Fail(failure);
        if (views.atomMarks.data[atom - 1] == stamp) continue;
        views.atomMarks.data[atom - 1] = stamp;
        // A list holds at most 65535 distinct tokens. One more sets dropped and ends the loop; the
        // tokens before it are kept and the call succeeds.
        if (count == 0xFFFF) {
            dropped = true;
            break;
        }
        if (classEntryCount >= views.classEntries.capacity) return Core::Fail(Fail(Core::Error::CountOverBudget).code);
        if (!Grow(views.classEntries.data, 4, std::uint64_t(classEntryCount) + 1, views.classEntries.capacity,
                  classCommitted_))
            return Core::Fail(Fail(Core::Error::ArenaFull).code);
        views.classEntries.data[classEntryCount++] = atom;
        ++count;
    }
    return Html::AttributeValue{AttributeValueKind::TokenList, count ? first : 0, count};
}

// Appends a copy of an existing run of entries and returns its start; the source run stays in
// place. A count of 0 returns 0 and uses no entries. The run at first must lie within the entries
// already in use.
Core::Result<std::uint32_t> DomStorage::CopyClassEntries(std::uint32_t first, std::uint32_t count) noexcept {
    if (count == 0) return 0u;
    if (views.classEntries.capacity - classEntryCount < count) return Core::Fail(Fail(Core::Error::CountOverBudget).code);
    if (!Grow(views.classEntries.data, 4, std::uint64_t(classEntryCount) + count, views.classEntries.capacity,
              classCommitted_))
        return Core::Fail(Fail(Core::Error::ArenaFull).code);
    std::memmove(views.classEntries.data + classEntryCount, views.classEntries.data + first, 4ull * count);
    std::uint32_t at = classEntryCount;
    classEntryCount += count;
    return at;
}

Core::Status DomStorage::AppendStyleSource(StyleSourceKind kind, std::uint32_t node, TextRef text,
                                           TextRef media) noexcept {
    if (styleSourceCount >= views.styleSources.capacity) return Fail(Core::Error::CountOverBudget);
    if (!Grow(views.styleSources.data, sizeof(StyleSource), std::uint64_t(styleSourceCount) + 1,
              views.styleSources.capacity, styleCommitted_))
        return Fail(Core::Error::ArenaFull);
    views.styleSources.data[styleSourceCount++] = StyleSource{kind, node, text, media};
    return Core::Status::Ok();
}

Core::Status DomStorage::AppendNote(std::uint8_t code, std::uint32_t offset, std::uint32_t node) noexcept {
    if (noteCount >= views.notes.capacity) return Fail(Core::Error::CountOverBudget);
    if (!Grow(views.notes.data, sizeof(ParseNote), std::uint64_t(noteCount) + 1, views.notes.capacity, noteCommitted_))
        return Fail(Core::Error::ArenaFull);
    views.notes.data[noteCount++] = ParseNote{code, offset, node};
    return Core::Status::Ok();
}

// Parse errors do not go through Fail, so running out of room for them does not stop the parse.
// total counts each error, while kept counts only those stored; a full table just stops storing,
// and overflow marks a failed commit.
void DomStorage::AppendParseError(std::uint8_t code, std::uint32_t offset) noexcept {
    ++errors.total;
    if (errors.kept >= errors.table.capacity) return;
    const std::uint64_t want = std::uint64_t(errors.kept) + 1;
    if (want > errors.committed) {
        std::uint64_t got = 0;
        if (errors.table.data && errors.arena)
            got = Arena::GrowRegion(errors.arena, errors.table.data, sizeof(ParseError), want, errors.table.capacity);
        if (got < want) {
            errors.overflow = 1;
            return;
        }
        errors.committed = got;
    }
    errors.table.data[errors.kept++] = MakeParseError(code, offset);
}

// The low 32 bits of an entry are a node index, which RenumberInTreeOrder rewrites; the high 32
// bits are carried along unchanged.
Core::Status DomStorage::PushOpenElement(std::uint64_t entry) noexcept {
    if (openCount >= views.openElements.capacity) return Fail(Core::Error::CountOverBudget);
    if (!Grow(views.openElements.data, 8, std::uint64_t(openCount) + 1, views.openElements.capacity, openCommitted_))
        return Fail(Core::Error::ArenaFull);
    views.openElements.data[openCount++] = entry;
    return Core::Status::Ok();
}

// Moved nodes leave the node table out of document order; the later stages read it as
// document order with a parent before its children, so the table is permuted by the
// tree order just numbered and every node reference renumbered. The tokenizer's attribute
// hash, done with once the input has ended and at least as long as the node table, holds
// the column being permuted.
bool DomStorage::RenumberInTreeOrder() noexcept {
    TableViews& v = views;
    const std::uint32_t n = nodeCount;
    if (n == 0) return true;
    std::uint64_t scratchCommitted = 0;
    // The hash is long enough under a plan for the same input: at length 5 there are 8 nodes, and
    // 3 token attributes give 8 slots.
    if (v.tokenAttributeHash.capacity < n ||
        !Grow(v.tokenAttributeHash.data, 8, n, v.tokenAttributeHash.capacity, scratchCommitted)) {
        Fail(Core::Error::ArenaFull);
        return false;
    }
    const std::uint32_t* to = v.treeOrder.data;
    // Indices that are not below n, such as kNone, pass through unchanged, so empty links stay
    // empty.
    auto map = [&](std::uint32_t node) { return node < n ? to[node] : node; };
    // Renumbering changes the values in a column and permuting changes their rows; both are
    // needed. If node 1 gets number 2, each link to 1 becomes 2 here, and row 1 itself moves to
    // row 2 below.
    for (auto* column : {v.parent.data, v.firstChild.data, v.lastChild.data, v.nextSibling.data,
                         v.previousElementSibling.data, v.lastElementChild.data})
        for (std::uint32_t i = 0; i < n; ++i) column[i] = map(column[i]);
    for (std::uint32_t a = 0; a < attributeCount; ++a) v.attributeOwner.data[a] = map(v.attributeOwner.data[a]);
    for (std::uint32_t s = 0; s < styleSourceCount; ++s) v.styleSources.data[s].node = map(v.styleSources.data[s].node);
    for (std::uint32_t s = 0; s < noteCount; ++s) v.notes.data[s].node = map(v.notes.data[s].node);
    for (std::uint32_t s = 0; s < openCount; ++s) {
        std::uint64_t& e = v.openElements.data[s];
        // Replaces only the node index in the low half of the entry.
        e = (e & 0xFFFFFFFF00000000ull) | map(static_cast<std::uint32_t>(e));
    }
    std::uint64_t* scratch = v.tokenAttributeHash.data;
    auto permute = [&](auto& view) {
        using T = std::remove_reference_t<decltype(*view.data)>;
        // Rows go through the scratch column because writing them in place would overwrite rows
        // not yet read. Its 64-bit slots are wide enough for every column, text references
        // included.
        for (std::uint32_t i = 0; i < n; ++i) scratch[to[i]] = static_cast<std::uint64_t>(view.data[i]);
        for (std::uint32_t i = 0; i < n; ++i) view.data[i] = static_cast<T>(scratch[i]);
    };
    permute(v.parent); permute(v.elementId); permute(v.kind); permute(v.nameAtom); permute(v.text);
    permute(v.firstChild); permute(v.lastChild); permute(v.nextSibling); permute(v.previousElementSibling);
    permute(v.lastElementChild); permute(v.idAtom); permute(v.classStart); permute(v.classCount);
    permute(v.firstAttribute); permute(v.attributeCount); permute(v.sourceOffset);
    // treeOrder is the mapping itself, read through the pointer named to, so it can be overwritten
    // only after the last column has been permuted.
    for (std::uint32_t i = 0; i < n; ++i) v.treeOrder.data[i] = i;
    nodesMoved = false;
    return true;
}

// Completes the tables after the last append: numbers the nodes, brings them into tree order if
// any were moved, then fills in the style texts and the title. If renumbering fails, it returns
// early with the failure recorded and leaves those texts unresolved.
void DomStorage::Finish() noexcept {
    TableViews& v = views;
    // Pre-order numbering, roots in node order, one running counter.
    std::uint32_t counter = 0;
    // Every node without a parent starts a tree, so detached subtrees get numbers too and
    // treeOrder covers each node.
    for (std::uint32_t root = 0; root < nodeCount; ++root) {
        if (v.parent.data[root] != kNone) continue;
        std::uint32_t n = root;
        // Walks the tree through its links, without recursion or a stack, so depth costs no extra
        // memory. If node 0 has children 1 and 3, and 1 has child 2, the walk goes down to 2,
        // climbs to 1, steps over to 3 and ends on climbing to the root.
        while (n != kNone) {
            v.treeOrder.data[n] = counter++;
            if (v.firstChild.data[n] != kNone) {
                n = v.firstChild.data[n];
                continue;
            }
            while (n != kNone && n != root && v.nextSibling.data[n] == kNone) n = v.parent.data[n];
            if (n == kNone || n == root) break;
            n = v.nextSibling.data[n];
        }
    }
    // Has to come before the lookups below, since it changes node indices and the rows they read.
    if (nodesMoved && !RenumberInTreeOrder()) return;
    for (std::uint32_t i = 0; i < styleSourceCount; ++i) {
        StyleSource& s = v.styleSources.data[i];
        if (s.kind != StyleSourceKind::StyleElement) continue;
        std::uint32_t child = s.node < nodeCount ? v.firstChild.data[s.node] : kNone;
        // Takes the text of the first child alone, and an empty reference if there is no child or
        // it is of another kind. Doing this at the end picks up text that AppendNodeText added
        // after the source was recorded.
        s.text = (child != kNone && v.kind.data[child] == 0) ? v.text.data[child] : 0;
    }
    // The first title in table order wins, and hasTitle is set even if it has no text. The test on
    // kind leaves out nodes that carry the same element id under a different kind.
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        if (v.kind.data[i] == static_cast<std::uint8_t>(NodeKind::HtmlElement) &&
            v.elementId.data[i] == ElementNames::kTitle) {
            std::uint32_t child = v.firstChild.data[i];
            title = (child != kNone && v.kind.data[child] == 0) ? v.text.data[child] : 0;
            hasTitle = 1;
            break;
        }
    }
}

}  // namespace Oskeldar::Brevanta::Html
