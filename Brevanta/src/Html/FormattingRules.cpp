// The list of active formatting elements of the HTML standard's tree construction: the
// inline elements (b, i, a, font, ...) that stay in effect after a block closes them, are
// rebuilt before the next text or inline element ("reconstructed"), and are re-parented
// by the adoption agency when their end tag is misnested (<b>1<p>2</b>3</p> gives
// b("1"), p(b("2"), "3")).
//
// The load is hostile input as much as real pages: every step is bounded. A walk over the
// list covers at most the 64 entries after its last marker; scope is a compare of two
// counts (the scope boundaries open now and when the element was pushed); a node's stack
// position is kept with the node. The adoption agency walks the stack between the
// formatting element and its furthest block, and every entry it passes leaves the stack
// except at most three clones; the furthest block's children move once into a new
// element, which no later run moves child by child. Clones and their attribute rows are
// made only while the rest of the input keeps room for all it could still need, so a
// hostile page never fails the parse.
#include <algorithm>
#include <cstring>

#include "Html/NameHash.h"
#include "Html/TreeBuilder.h"
#include "Html/TreeTables.h"

namespace Oskeldar::Brevanta::Html {

using namespace TreeTables;

namespace {

std::uint64_t Mix(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t x = (a ^ (b * detail::kHashK1)) * detail::kHashK2;
    return x ^ (x >> 31);
}

}  // namespace

// A digest of the tag and the attribute set, independent of attribute order: two
// entries are identical for the three-identical rule when their tags and digests agree.
std::uint64_t TreeBuilder::ElementDigest(std::uint32_t node, std::uint32_t style) const noexcept {
    const TableViews& v = dom_.views;
    std::uint64_t sum = 0;
    const std::uint32_t first = v.firstAttribute.data[node], count = v.attributeCount.data[node];
    for (std::uint32_t a = first; a < first + count; ++a) {
        const Html::AttributeValue& value = v.attributeValue.data[a];
        std::uint64_t x = Mix(Mix(v.attributeId.data[a], v.attributeNameAtom.data[a]), std::uint64_t(value.kind));
        switch (value.kind) {
            case AttributeValueKind::Text:
            case AttributeValueKind::Url: x = Mix(x, NameHash(dom_.AttributeValue(a))); break;
            case AttributeValueKind::TokenList:
                for (std::uint32_t atom : dom_.AttributeAtoms(a)) x = Mix(x, atom);
                break;
            default: x = Mix(x, std::uint64_t(value.payload) | (std::uint64_t(value.second) << 32)); break;
        }
        sum += x;
    }
    if (style != kNone)
        sum += Mix(AttributeNames::kStyle, NameHash(dom_.AttributeTextBuffer(v.styleSources.data[style].text)));
    return Mix(Mix(Mix(v.elementId.data[node], v.nameAtom.data[node]), sum), count);
}

std::uint32_t TreeBuilder::SegmentStart() const noexcept {
    std::uint32_t i = formattingCount_;
    while (i > 0 && formatting_[i - 1].node != kNone) --i;
    return i;
}

std::uint32_t TreeBuilder::FindFormatting(std::uint32_t node, bool wholeList) const noexcept {
    const std::uint32_t start = wholeList ? 0 : SegmentStart();
    for (std::uint32_t j = formattingCount_; j-- > start;)
        if (formatting_[j].node == node) return j;
    return kNone;
}

std::uint32_t TreeBuilder::FindFormattingByTag(const TagMatcher& m) const noexcept {
    const std::uint32_t start = SegmentStart();
    for (std::uint32_t j = formattingCount_; j-- > start;) {
        const std::uint32_t node = formatting_[j].node;
        if (m.elementId != 0 ? dom_.views.elementId.data[node] == m.elementId
                             : dom_.views.elementId.data[node] == 0 && NodeName(node) == m.name)
            return j;
    }
    return kNone;
}

void TreeBuilder::RemoveFormatting(std::uint32_t index) noexcept {
    if (index >= formattingCount_) return;
    std::memmove(formatting_ + index, formatting_ + index + 1, sizeof(FormattingEntry) * (formattingCount_ - index - 1));
    counts_.work += formattingCount_ - index;
    --formattingCount_;
}

void TreeBuilder::PushMarker() noexcept {
    if (markersDropped_ != 0 || formattingCount_ == kFormattingCapacity) {
        ++markersDropped_;
        return;
    }
    formatting_[formattingCount_++] = FormattingEntry{};
}

void TreeBuilder::ClearFormattingToMarker() noexcept {
    if (markersDropped_ != 0) {
        --markersDropped_;
        return;
    }
    while (formattingCount_ > 0) {
        ++counts_.work;
        if (formatting_[--formattingCount_].node == kNone) return;
    }
}

void TreeBuilder::PushFormatting(std::uint32_t node) noexcept {
    if (node == kNone || markersDropped_ != 0 || !Ok()) return;
    const TableViews& v = dom_.views;
    // The style attribute's source, if any, was the last one the element's attributes added.
    std::uint32_t style = kNone;
    if (dom_.styleSourceCount > 0) {
        const StyleSource& s = v.styleSources.data[dom_.styleSourceCount - 1];
        if (s.kind == StyleSourceKind::StyleAttribute && s.node == node) style = dom_.styleSourceCount - 1;
    }
    const std::uint64_t digest = ElementDigest(node, style);
    counts_.work += 1 + v.attributeCount.data[node];
    const std::uint32_t start = SegmentStart();
    std::uint32_t same = 0, earliest = kNone;
    for (std::uint32_t j = start; j < formattingCount_; ++j) {
        ++counts_.work;
        const std::uint32_t other = formatting_[j].node;
        if (formatting_[j].digest != digest || v.elementId.data[other] != v.elementId.data[node] ||
            v.nameAtom.data[other] != v.nameAtom.data[node])
            continue;
        if (same++ == 0) earliest = j;
    }
    if (same >= 3) RemoveFormatting(earliest);
    if (formattingCount_ - start >= kFormattingRun) RemoveFormatting(start);
    if (formattingCount_ == kFormattingCapacity) {
        if (formattingCount_ == start) return;
        RemoveFormatting(start);
    }
    formatting_[formattingCount_++] = FormattingEntry{node, boundaries_, style, digest};
}

bool TreeBuilder::RoomFor(std::uint32_t nodes, std::uint64_t rows, std::uint32_t styles) const noexcept {
    const TableViews& v = dom_.views;
    // What the rest of the input could still make: a node per two bytes (a byte of text and
    // a tag of three) and a few implied ones, an attribute row and a style source per two.
    const std::uint64_t rest = input_.size() - std::min<std::uint64_t>(pos_, input_.size());
    return std::uint64_t(dom_.nodeCount) + nodes + rest / 2 + 8 <= v.parent.capacity &&
           std::uint64_t(dom_.attributeCount) + rows + rest / 2 + 1 <= v.attributeOwner.capacity &&
           std::uint64_t(dom_.styleSourceCount) + styles + rest / 2 + 4 <= v.styleSources.capacity;
}

// A new element for the token the node was made for: its name, attribute rows and style
// attribute (attribute values and class lists are shared, never written again).
std::uint32_t TreeBuilder::CloneElement(std::uint32_t node, std::uint32_t style, std::uint32_t parent) noexcept {
    const TableViews& v = dom_.views;
    auto made = dom_.AppendNodeTo(parent, NodeKind::HtmlElement, v.elementId.data[node], v.nameAtom.data[node],
                                  v.sourceOffset.data[node]);
    if (!made) return kNone;
    const std::uint32_t clone = *made;
    const std::uint32_t first = v.firstAttribute.data[node], count = v.attributeCount.data[node];
    for (std::uint32_t a = first; a < first + count; ++a)
        if (!dom_.AppendAttribute(clone, v.attributeId.data[a], v.attributeNameAtom.data[a], v.attributeValue.data[a]))
            return kNone;
    v.classStart.data[clone] = v.classStart.data[node];
    v.classCount.data[clone] = v.classCount.data[node];
    v.idAtom.data[clone] = v.idAtom.data[node];
    if (style != kNone &&
        !dom_.AppendStyleSource(StyleSourceKind::StyleAttribute, clone, v.styleSources.data[style].text, 0))
        return kNone;
    counts_.work += 1 + count;
    return clone;
}

void TreeBuilder::ReconstructFormatting() noexcept {
    if (formattingCount_ == 0 || markersDropped_ != 0 || !Ok()) return;
    std::uint32_t i = formattingCount_ - 1;
    if (formatting_[i].node == kNone || StackIndex(formatting_[i].node) != kNone) return;
    while (i > 0 && formatting_[i - 1].node != kNone && StackIndex(formatting_[i - 1].node) == kNone) {
        --i;
        ++counts_.work;
    }
    for (; i < formattingCount_ && Ok(); ++i) {
        FormattingEntry& e = formatting_[i];
        if (!RoomFor(1, dom_.views.attributeCount.data[e.node], e.style != kNone)) {
            formattingCount_ = i;  // past the budget the rest are not rebuilt
            return;
        }
        const std::uint32_t clone = CloneElement(e.node, e.style, dom_.CurrentNode());
        if (clone == kNone) return;
        const std::uint8_t id = dom_.views.elementId.data[clone];
        if (!Push(clone, TagClass::ForHtml(id != 0 ? id : TagNames::Lookup(NodeName(clone))))) return;
        e.node = clone;
        e.scopes = boundaries_;
        if (e.style != kNone) e.style = dom_.styleSourceCount - 1;
    }
}

// An a start tag while an a is in the list after its last marker: the adoption agency
// for it, then that element leaves the list and the stack.
void TreeBuilder::AnchorStartTag() noexcept {
    const std::uint32_t j = FindFormattingByTag(tag_);
    if (j == kNone) return;
    ParseError(pos_);
    Note(kNoteMisnested, pos_, kNone);
    const std::uint32_t node = formatting_[j].node;
    AdoptionAgency();
    const std::uint32_t still = FindFormatting(node, true);
    if (still != kNone) RemoveFormatting(still);
    const std::uint32_t at = StackIndex(node);
    if (at != kNone) RemoveEntry(at);
}

bool TreeBuilder::AdoptionAgency() noexcept {
    // A closed cell or caption leaves the markers of objects inside it, so an element can
    // be on the list before its last marker: this test reads the whole list.
    if (Depth() > 0 && Matches(Depth() - 1, tag_) && FindFormatting(dom_.CurrentNode(), true) == kNone) {
        Pop();
        return true;
    }
    std::uint64_t* stack = dom_.views.openElements.data;
    for (int outer = 0; outer < 8 && Ok(); ++outer) {
        std::uint32_t feEntry = FindFormattingByTag(tag_);
        if (feEntry == kNone) return false;
        const FormattingEntry fe = formatting_[feEntry];
        const std::uint32_t at = StackIndex(fe.node);
        if (at == kNone) {
            ParseError(pos_);
            RemoveFormatting(feEntry);
            return true;
        }
        if (fe.scopes != boundaries_) {  // a scope boundary was opened above it
            ParseError(pos_);
            return true;
        }
        if (at != Depth() - 1) ParseError(pos_);
        std::uint32_t fb = kNone;
        for (std::uint32_t i = at + 1; i < Depth(); ++i) {
            ++counts_.work;
            if (EntryClass(i) & TagClass::kSpecial) {
                fb = i;
                break;
            }
        }
        if (fb == kNone) {
            PopUntilIndex(at);
            RemoveFormatting(feEntry);
            return true;
        }
        if (at == 0) return true;
        // Room for the clones this run makes: the new element and the listed ones among the
        // three nearest the furthest block.
        {
            std::uint32_t nodes = 1, styles = fe.style != kNone;
            std::uint64_t rows = dom_.views.attributeCount.data[fe.node];
            for (std::uint32_t i = fb - 1; i > at && i + 3 >= fb; --i) {
                const std::uint32_t entry = FindFormatting(EntryNode(i));
                if (entry == kNone) continue;
                ++nodes;
                rows += dom_.views.attributeCount.data[EntryNode(i)];
                styles += formatting_[entry].style != kNone;
            }
            if (!RoomFor(nodes, rows, styles)) return true;  // past the budget the end tag is ignored
        }
        const std::uint32_t common = EntryNode(at - 1);
        const std::uint64_t fbEntry = Entry(fb);
        const std::uint32_t fbNode = static_cast<std::uint32_t>(fbEntry);
        std::uint32_t bookmark = feEntry;  // the new element goes in before this entry
        std::uint64_t kept[3];             // stack entries that stay (clones), top first
        std::uint32_t keptCount = 0;
        std::uint32_t lastNode = fbNode;
        std::uint32_t inner = 0;
        for (std::uint32_t i = fb; i-- > at + 1 && Ok();) {
            ++inner;
            ++counts_.work;
            const std::uint32_t node = EntryNode(i);
            std::uint32_t entry = FindFormatting(node);
            if (inner == 4) ++counts_.longInnerLoops;
            if (inner > 3 && entry != kNone) {
                RemoveFormatting(entry);
                if (entry < bookmark) --bookmark;
                if (entry < feEntry) --feEntry;
                entry = kNone;
            }
            if (entry == kNone) {  // leaves the stack
                --openCounts_[EntryClass(i) & TagClass::kCodeMask];
                dom_.views.treeOrder.data[node] = 0;
                continue;
            }
            FormattingEntry& e = formatting_[entry];
            const std::uint32_t clone = CloneElement(node, e.style, kNone);
            if (clone == kNone) return true;
            dom_.views.treeOrder.data[node] = 0;
            e.node = clone;
            if (e.style != kNone) e.style = dom_.styleSourceCount - 1;
            kept[keptCount++] = std::uint64_t(clone) | (Entry(i) & 0xFFFFFFFF00000000ull);
            if (lastNode == fbNode) bookmark = entry + 1;
            counts_.work += dom_.AppendChild(clone, lastNode);
            lastNode = clone;
        }
        counts_.work += dom_.AppendChild(common, lastNode);
        const std::uint32_t made = CloneElement(fe.node, fe.style, kNone);
        if (made == kNone) return true;
        counts_.work += dom_.MoveChildren(fbNode, made);
        counts_.work += dom_.AppendChild(fbNode, made);
        // The list: the formatting element out, the new element in at the bookmark.
        RemoveFormatting(feEntry);
        if (feEntry < bookmark) --bookmark;
        std::memmove(formatting_ + bookmark + 1, formatting_ + bookmark,
                     sizeof(FormattingEntry) * (formattingCount_ - bookmark));
        formatting_[bookmark] =
            FormattingEntry{made, fe.scopes, fe.style != kNone ? dom_.styleSourceCount - 1 : kNone, fe.digest};
        ++formattingCount_;
        counts_.work += formattingCount_ - bookmark;
        // The stack, from the formatting element's place: the clones, the furthest block,
        // the new element, then what was above the furthest block.
        const std::uint64_t madeEntry = std::uint64_t(made) | (Entry(at) & 0xFFFFFFFF00000000ull);
        dom_.views.treeOrder.data[fe.node] = 0;
        const std::uint32_t rest = Depth() - fb - 1;
        const std::uint32_t restAt = at + keptCount + 2;
        if (restAt != fb + 1) std::memmove(stack + restAt, stack + fb + 1, sizeof(std::uint64_t) * rest);
        for (std::uint32_t k = 0; k < keptCount; ++k) stack[at + k] = kept[keptCount - 1 - k];
        stack[at + keptCount] = fbEntry;
        stack[at + keptCount + 1] = madeEntry;
        dom_.openCount = restAt + rest;
        const std::uint32_t renumberTo = restAt != fb + 1 ? Depth() : restAt;
        for (std::uint32_t i = at; i < renumberTo; ++i) SetStackIndex(i);
        counts_.work += renumberTo - at;
    }
    return true;
}

}  // namespace Oskeldar::Brevanta::Html
