// The engine cannot lay out a block inside an inline box; such an inline box becomes a
// block without box decorations, reported when the change shows.
#include "Html/NameTables.h"
#include "Translate/Translator.h"

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

namespace {

// Turns inline boxes that hold in-flow blocks into plain blocks, and settles which ancestor
// contains each positioned element. PromoteBlockInInline walks the table backwards, clears the
// box's decorations and sizes, and lets AdoptBlockChild rescue a child's percentage height. Blank
// tells whether a text leaves anything to see under a white-space mode. ResolveContainingBlocks
// reads the box classes that promotion changes, so the order of the two passes affects its result.
bool Blank(std::string_view text, std::uint8_t ws) {
    if (ws == 2 || ws == 3) return text.empty();
    for (char c : text) {
        if (c == '\n' && ws == 4) return false;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
    }
    return true;
}

}  // namespace

// Returns false when a block child has a percentage height that cannot be kept. The promoted box
// has an automatic height by now, so such a percentage would have nothing to refer to.
bool Translator::AdoptBlockChild(std::uint32_t p) {
    std::uint32_t blocks = 0, last = kNoIndex;
    bool othersInvisible = true;
    const std::uint8_t ws = _textStyle[p].whiteSpace;
    const auto children = Children(p);
    for (std::uint32_t c : children) {
        if (_position[c] == 3 || _position[c] == 4 || _boxClass[c] == 0) continue;
        switch (_boxClass[c]) {
        case 1:
            ++blocks;
            last = c;
            break;
        case 2: {
            bool visible = HasInlineEdges(c) || IsHtml(c, Html::ElementNames::kImg);
            // The inline child's own edges were tested above, so its children are asked directly,
            // starting one level down.
            for (std::uint32_t k : Children(c)) visible = visible || HasVisibleInlineContent(k, 1);
            othersInvisible = othersInvisible && !visible;
            break;
        }
        case 4:
            othersInvisible = othersInvisible && Blank(TextOf(c), ws);
            break;
        default:
            othersInvisible = false;
        }
    }
    if (children.empty()) return true;
    // The height can move up only if one block is all there is to see; a second block or visible
    // text would have to share it.
    const bool single = blocks == 1 && othersInvisible;
    for (std::uint32_t c : children) {
        if (_boxClass[c] != 1 || _position[c] == 3 || _position[c] == 4) continue;
        if (_height[c].kind != 2 || _height[c].fraction == 0) continue;
        if (!single) return false;
        // The percentage moves to the parent and the child fills it: a child of 50% leaves the
        // parent at 50% and the child at 100%.
        _height[p] = _height[last];
        _height[last] = Length{2, 0, 1.0};
        return true;
    }
    return true;
}

void Translator::PromoteBlockInInline() {
    // Going backwards handles later entries first, so an inner box that has just become a block
    // makes its inline parent qualify in the same pass.
    for (std::uint32_t i = Count(); i-- > 0;) {
        const std::uint32_t p = i;
        if (_boxClass[p] != 2) continue;
        bool hasBlock = false;
        for (std::uint32_t c : Children(p))
            hasBlock = hasBlock || (_boxClass[c] == 1 && _position[c] != 3 && _position[c] != 4);
        if (!hasBlock) continue;
        _boxClass[p] = 1;
        _flags[p] |= 0x40;
        // This has to be read before the loop below sets the edges to zero.
        bool invisible = !HasInlineEdges(p) && !_tint[p].set && _backgroundImageRow[p] == kNoIndex;
        if (invisible) {
            bool content = false;
            for (std::uint32_t c : Children(p)) content = content || HasVisibleInlineContent(c, 0);
            const std::uint32_t up = _parent[p];
            const bool sameText = up != kNoIndex && _fontSize[p] == _fontSize[up] &&
                                  _lineHeightPx[p] == _lineHeightPx[up] &&
                                  _textStyle[p].align == _textStyle[up].align &&
                                  _textStyle[p].whiteSpace == _textStyle[up].whiteSpace;
            // The change cannot be seen if the box has no visible content, or if its font size,
            // line height, alignment and white space match the parent's.
            invisible = !content || sameText;
        }
        Length zero{2, 0, 0}, autoLength{1, 0, 0}, none{};
        for (int s = 0; s < 4; ++s) {
            _margins[p].v[s] = zero;
            _paddings[p].v[s] = zero;
            _borders[p][s] = 0;
            _minMax[p].v[s] = none;
        }
        _width[p] = autoLength;
        _height[p] = autoLength;
        _clips[p] = 0;
        _scrollBits[p] = 0;
        // AdoptBlockChild stands first because it also moves heights; behind the other test it
        // could be skipped. It must also follow the reset of the height, which would overwrite its
        // result.
        if (!AdoptBlockChild(p) || !invisible) ReportUntranslated(2, p, 0, CssValue{});
    }
}

void Translator::ResolveContainingBlocks() {
    const std::uint32_t n = Count();
    // Per element: 0 undecided, 1 does not contain positioned descendants by itself, 2 does.
    Column<std::uint8_t> contains(&_arena);
    contains.assign(n, 0);
    const auto containsItself = [&](std::uint32_t a) {
        // The answer is kept per ancestor, since many positioned elements can share the same
        // chain.
        if (contains[a] == 0) {
            // Layout or paint containment (mask 0xC) counts only on a box that is not inline.
            const bool own = (_flags[a] & 0x8) || (_boxClass[a] != 2 && (Containment(a) & 0xC));
            contains[a] = own ? 2 : 1;
        }
        return contains[a] == 2;
    };
    const std::uint16_t position = PropertyId("position");
    for (std::uint32_t e = 0; e < n; ++e) {
        if (Namespace(e) == 0 || (_position[e] != 3 && _position[e] != 4)) continue;
        const bool fixed = _position[e] == 4;
        bool positionedBetween = false;
        for (std::uint32_t a = _parent[e]; a != kNoIndex; a = _parent[a]) {
            if (containsItself(a)) {
                if (_position[a] == 0) _flags[a] |= 0x10;
                if (fixed) {
                    // Inside such a container a fixed element no longer follows the viewport, so
                    // it is treated as absolute.
                    _position[e] = 3;
                    // As an absolute element it would attach to the nearer positioned ancestor
                    // instead of the container, hence the report.
                    if (positionedBetween) ReportUnsupported(e, position);
                }
                break;
            }
            if (_position[a] != 0) {
                // An absolute element stops at its first positioned ancestor; a fixed one looks
                // further up and only remembers having passed it.
                if (!fixed) break;
                positionedBetween = true;
            }
        }
    }
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
