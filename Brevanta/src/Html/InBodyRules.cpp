// The in-body start and end tag rules, and the repair of table structure by walking the
// stack of open elements to the nearest table context element. The list of active
// formatting elements these rules reconstruct and adopt from is FormattingRules.cpp.
#include "Html/TreeBuilder.h"
#include "Html/TreeTables.h"

namespace Oskeldar::Brevanta::Html {

using namespace TreeTables;

namespace {
// Relies on the six heading codes being consecutive. The code alone does not tell an HTML element
// from a foreign one, so callers test kHtml first.
constexpr bool IsHeading(std::uint8_t c) noexcept { return c >= ElementNames::kH1 && c <= ElementNames::kH6; }
}  // namespace

// Closes the list item that a new one replaces: an open li, or with dd set an open dd or dt, since
// either of these ends the other. The walk goes from the top of the stack down and stops at the
// first special element that can hold a list of its own. With ul, li, b open, a new li pops b and
// li with an error; with ul, li, ul open, the inner ul stops the walk and the outer li stays.
void TreeBuilder::LiLoop(const HtmlToken& t, bool dd) noexcept {
    for (std::uint32_t i = Depth(); i-- > 0;) {
        const std::uint32_t cls = EntryClass(i);
        const std::uint8_t code = static_cast<std::uint8_t>(cls & TagClass::kCodeMask);
        const bool html = cls & TagClass::kHtml;
        const bool hit = html && (dd ? (code == ElementNames::kDd || code == ElementNames::kDt) : code == ElementNames::kLi);
        if (hit) {
            // The code passed is the one found on the stack, not the new tag's, so implied end
            // tags leave that item for PopUntilCode. Whatever still lies above it was left
            // unclosed, hence the error test between the two calls.
            GenerateImpliedEndTags(code, false);
            if (!CurrentIsHtml(code)) ParseError(t.position);
            PopUntilCode(code);
            break;
        }
        // Address, div and p are special but do not shield an item, so in li, div a new li still
        // closes the outer li.
        if ((cls & TagClass::kSpecial) && !(html && (code == 3 /* address */ || code == ElementNames::kDiv ||
                                                      code == ElementNames::kP)))
            break;
    }
    // Runs on every way out of the loop, since a p can be open even when no item was found.
    CloseP();
}

// Picks the rule by the class of the tag's code. The name and code come from tag_ and the position
// and attributes from t, so both must describe the same token on entry. In many cases the order is
// the rule: close what the tag ends, reconstruct formatting, then insert.
void TreeBuilder::StartTagInBody(const HtmlToken& t) noexcept {
    const std::uint8_t code = tag_.code;
    switch (StartClass(code)) {
        case 0: {
            ParseError(t.position);
            if (t.attributeCount == 0 || IsOpen(ElementNames::kTemplate)) return;
            // html is the stack's first entry, body its second (a template keeps both tags out).
            const std::uint32_t at = code == ElementNames::kHtml ? 0 : 1;
            // A second html or body tag creates no node and can only add attributes to the
            // existing one. The entry is compared with the tag because index 1 need not hold a
            // body, and the stack may be shorter than that.
            if (Depth() > at && (EntryClass(at) & TagClass::kHtml) && (EntryClass(at) & TagClass::kCodeMask) == code)
                AddMissingAttributes(EntryNode(at), t);
            return;
        }
        case 1: return InHeadMode(t);
        case 2: return Note(kNoteFrameset, t.position, kNone);
        case 3: return ParseError(t.position);
        case 4:
            CloseP();
            InsertHtmlElement(t);
            return;
        case 5:
            CloseP();
            // Only the top of the stack is tested: h2 directly in h1 closes the h1, while h2
            // inside h1, b nests.
            if (Depth() > 0 && (TopClass() & TagClass::kHtml) && IsHeading(static_cast<std::uint8_t>(TopClass() & TagClass::kCodeMask))) {
                ParseError(t.position);
                Pop();
            }
            InsertHtmlElement(t);
            return;
        case 6:
            CloseP();
            InsertHtmlElement(t);
            // Set after the insertion, so that it applies to the token that follows the start tag.
            ignoreLineFeed_ = true;
            return;
        case 7: {
            const bool templateOpen = IsOpen(ElementNames::kTemplate);
            // form_ remembers the open form, and a second form tag is dropped while it is set.
            // Inside a template the field neither blocks a form nor records one, so forms there
            // leave the outer form's state alone.
            if (form_ != kNone && !templateOpen) return ParseError(t.position);
            CloseP();
            std::uint32_t node = InsertHtmlElement(t);
            if (!templateOpen) form_ = node;
            return;
        }
        case 8:
            LiLoop(t, false);
            InsertHtmlElement(t);
            return;
        case 9:
            LiLoop(t, true);
            InsertHtmlElement(t);
            return;
        case 10:
            CloseP();
            InsertHtmlElement(t);
            // The mode stays as it is, because the tokenizer does not leave the plaintext state:
            // all the remaining input is text inside this element.
            SwitchTokenizer(kPlaintext);
            return;
        case 11:
            // Buttons do not nest, so an open one is closed first. Reconstruction has to follow
            // that: with button, b open, the pop takes b along and the next call opens it again
            // outside the old button.
            if (HasCodeInScope(ElementNames::kButton, kDefault)) {
                ParseError(t.position);
                GenerateImpliedEndTags(0, false);
                PopUntilCode(ElementNames::kButton);
            }
            ReconstructFormatting();
            InsertHtmlElement(t);
            return;
        case 12:
            // An earlier a still in the formatting list must be dealt with before reconstruction,
            // which would otherwise open it again around the new one.
            if (code == ElementNames::kA) AnchorStartTag();
            ReconstructFormatting();
            // Here reconstruction comes before the test, because it can itself bring a nobr back
            // into scope. Closing that one changes the stack and the list, so formatting is
            // reconstructed a second time.
            if (code == TagNames::kNobr && HasCodeInScope(TagNames::kNobr, kDefault)) {
                ParseError(t.position);
                Note(kNoteMisnested, t.position, kNone);
                // A false result means the adoption steps leave the tag to the ordinary end tag
                // rule, as for a formatting end tag below.
                if (!AdoptionAgency()) AnyOtherEndTag();
                ReconstructFormatting();
            }
            // The list entry needs the node just created, so the push can only follow the
            // insertion.
            PushFormatting(InsertHtmlElement(t));
            return;
        case 13: {
            if (IsOpen(ElementNames::kTable)) {
                std::uint8_t cls = 0;
                FindTableContext(&cls);
                // Context classes 4 and up are the table itself and its colgroup, section and row.
                // A table tag there ends the open table, while in a cell or caption (2 and 3) it
                // nests.
                if (cls >= 4) {
                    ParseError(t.position);
                    PopUntilCode(ElementNames::kTable);
                }
            }
            // In quirks mode a p may contain a table, so it stays open.
            if (!quirks_) CloseP();
            std::uint32_t node = InsertHtmlElement(t);
            if (node != kNone) Note(kNoteTable, t.position, node);
            return;
        }
        case 14:
            ParseError(t.position);
            // The tag is rewritten to img before the insertion, while the attributes still come
            // from t.
            tag_ = TagMatcher{ElementNames::kImg, ElementNames::kImg, "img"};
            ReconstructFormatting();
            return InsertVoid(t);
        case 15:
            // These three elements carry no content of their own to format, so they do not reopen
            // formatting elements.
            if (code != TagNames::kParam && tag_.name != "source" && tag_.name != "track")
                ReconstructFormatting();
            return InsertVoid(t);
        case 16:
            CloseP();
            return InsertVoid(t);
        case 17:
            InsertHtmlElement(t);
            SwitchTokenizer(kRcdata);
            // originalMode_ must take the mode before Text overwrites it, or there would be
            // nothing to go back to when the text ends.
            originalMode_ = mode_;
            mode_ = InsertionMode::Text;
            ignoreLineFeed_ = true;
            return;
        case 18:
            CloseP();
            ReconstructFormatting();
            InsertHtmlElement(t);
            SwitchTokenizer(kRawtext);
            originalMode_ = mode_;
            mode_ = InsertionMode::Text;
            return;
        case 19:
            InsertHtmlElement(t);
            SwitchTokenizer(kRawtext);
            originalMode_ = mode_;
            mode_ = InsertionMode::Text;
            return;
        case 20:
            // Only an option on top of the stack is closed; one with another element open above it
            // stays.
            if (CurrentIsHtml(ElementNames::kOption)) Pop();
            ReconstructFormatting();
            InsertHtmlElement(t);
            return;
        case 21: {
            if (HasCodeInScope(kRubyCode, kDefault)) {
                const bool rpRt = code == kRpCode || code == kRtCode;
                // For rp and rt an open rtc is kept, so rt after ruby, rtc, rt lands in the same
                // rtc without an error. Other tags of this class pass 0 and close the rtc as well.
                GenerateImpliedEndTags(rpRt ? TagNames::kRtc : 0, false);
                const bool ok = CurrentIsHtml(kRubyCode) || (rpRt && CurrentIsHtml(TagNames::kRtc));
                if (!ok) ParseError(t.position);
            }
            InsertHtmlElement(t);
            return;
        }
        case 22:
            ReconstructFormatting();
            // These are the kind numbers that the tree listing prints as "math:" and "svg:".
            InsertForeignElement(code == TagNames::kMath ? 3 : 2, t);
            return;
        case 23:
            if (!IsOpen(ElementNames::kTable)) return ParseError(t.position);
            return TablePartStartTag(t);
        default:
            // Reopens formatting cut off by an earlier close: after <p><b>x</p>, a span first gets
            // a new b around it.
            ReconstructFormatting();
            InsertHtmlElement(t);
            return;
    }
}

// Brings the stack one layer nearer to a place where the tag fits, then looks again. A td straight
// after table takes three rounds: the table gets a tbody, the tbody a tr, and the tr takes the td.
// A col inside a cell takes five: close the cell, the row and the section, add a colgroup, insert.
// Each round that continues has to change the stack, or the loop would only spin until the guard
// ends it.
void TreeBuilder::TablePartStartTag(const HtmlToken& t) noexcept {
    const std::uint8_t code = tag_.code;
    const bool cell = code == ElementNames::kTd || code == ElementNames::kTh;
    for (int guard = 0; guard < 64 && Ok(); ++guard) {
        std::uint8_t cls = 0;
        const std::uint32_t at = FindTableContext(&cls);
        switch (cls) {
            case 0:
            case 1:
                // No enclosing table part needs repair here, so the tag goes in at the current
                // position. Only col is void and must not stay on the stack.
                if (code == ElementNames::kCol)
                    InsertVoid(t);
                else
                    InsertHtmlElement(t);
                return;
            case 2:
            case 3:
                GenerateImpliedEndTags(0, false);
                if (Depth() - 1 != at) ParseError(t.position);
                // PopUntilIndex removes the entry at this index too, while PopAbove in the later
                // cases keeps it. Opening a cell or caption put a marker in the formatting list,
                // so closing one must clear back to it, or formatting from inside would leak out.
                PopUntilIndex(at);
                ClearFormattingToMarker();
                continue;
            case 4:
                PopAbove(at);
                // A col belongs in the colgroup; any other part closes the colgroup and is tried
                // again against the table.
                if (code == ElementNames::kCol) return InsertVoid(t);
                Pop();
                continue;
            case 5:
                PopAbove(at);
                if (code == ElementNames::kCol) {
                    InsertImpliedElement(ElementNames::kColgroup, t.position);
                    continue;
                }
                // A cell or row needs a section first. What remains here, such as a caption,
                // colgroup or tbody, goes straight into the table.
                if (cell || code == ElementNames::kTr) {
                    InsertImpliedElement(ElementNames::kTbody, t.position);
                    continue;
                }
                InsertHtmlElement(t);
                return;
            case 6:
                PopAbove(at);
                if (code == ElementNames::kTr) {
                    InsertHtmlElement(t);
                    return;
                }
                // A missing tr is an error, unlike the missing tbody above, which is added
                // silently. The next round finds the new row and inserts the cell.
                if (cell) {
                    ParseError(t.position);
                    InsertImpliedElement(ElementNames::kTr, t.position);
                    continue;
                }
                Pop();
                continue;
            case 7:
                PopAbove(at);
                if (cell) {
                    InsertHtmlElement(t);
                    return;
                }
                Pop();
                continue;
            default:
                return;
        }
    }
}

// Chooses the rule for an end tag by its class. Most cases first look for the element within a
// scope and drop the tag with an error if it is not there, so a stray end tag cannot close
// anything beyond the scope's boundary.
void TreeBuilder::EndTagInBody(const HtmlToken& t) noexcept {
    const std::uint8_t code = tag_.code;
    switch (EndClass(code)) {
        case 0: return TemplateEndTag();
        case 1:
            if (!HasCodeInScope(ElementNames::kBody, kDefault)) return ParseError(t.position);
            mode_ = InsertionMode::AfterBody;
            // The html end tag is handled again in the new mode, whereas the body end tag is
            // finished here. Neither pops the stack, so late content can still find body open.
            if (code == ElementNames::kHtml) reprocess_ = true;
            return;
        case 2:
            if (!HasElementInScope(tag_, kDefault)) return ParseError(t.position);
            GenerateImpliedEndTags(0, false);
            if (!(Depth() > 0 && Matches(Depth() - 1, tag_))) ParseError(t.position);
            PopUntil(tag_);
            // Elements that put a marker in the formatting list on opening must clear back to it
            // on closing.
            if (TagClass::ForHtml(code) & TagClass::kMarker) ClearFormattingToMarker();
            return;
        case 3: return FormEndTag(t);
        case 4:
            // An end tag without an open p creates an empty p and closes it at once, so </p> alone
            // still leaves an element in the tree.
            if (!HasCodeInScope(ElementNames::kP, kButton)) {
                ParseError(t.position);
                InsertImpliedElement(ElementNames::kP, t.position);
            }
            ClosePElement();
            return;
        case 5:
            // List item scope ends at a nested list, so </li> inside ul, li, ul does not close the
            // outer li.
            if (!HasCodeInScope(ElementNames::kLi, kListItem)) return ParseError(t.position);
            GenerateImpliedEndTags(ElementNames::kLi, false);
            PopUntilCode(ElementNames::kLi);
            return;
        case 6:
            if (!HasElementInScope(tag_, kDefault)) return ParseError(t.position);
            GenerateImpliedEndTags(code, false);
            PopUntil(tag_);
            return;
        case 7: {
            std::uint32_t found = kNone;
            for (std::uint32_t i = Depth(); i-- > 0;) {
                const std::uint32_t cls = EntryClass(i);
                // Any heading end tag closes the nearest open heading, whatever its level: </h3>
                // closes an h1. The heading test comes before the scope test, which ends the
                // search at the first boundary.
                if ((cls & TagClass::kHtml) && IsHeading(static_cast<std::uint8_t>(cls & TagClass::kCodeMask))) {
                    found = i;
                    break;
                }
                if (cls & TagClass::kDefaultScope) break;
            }
            if (found == kNone) return ParseError(t.position);
            GenerateImpliedEndTags(0, false);
            PopUntilIndex(found);
            return;
        }
        case 8:
            if (!(Depth() > 0 && Matches(Depth() - 1, tag_))) Note(kNoteMisnested, t.position, kNone);
            if (!AdoptionAgency()) AnyOtherEndTag();
            return;
        case 9: {
            ParseError(t.position);
            // </br> acts as <br>. A new token is built so that attributes written on the end tag
            // are not carried over, and tag_ is replaced to match it.
            HtmlToken br;
            br.type = HtmlTokenType::StartTag;
            br.position = t.position;
            tag_ = TagMatcher{ElementNames::kBr, ElementNames::kBr, "br"};
            ReconstructFormatting();
            InsertVoid(br);
            return;
        }
        case 10:
            if (!IsOpen(ElementNames::kTable)) return ParseError(t.position);
            return TableEndTag(t);
        default:
            return AnyOtherEndTag();
    }
}

// Closes the nearest matching element unless a special one lies above it. With span, b open,
// </span> pops both with an error; with span, div open, the div stops the search and the tag is
// ignored. The match is tested first, so a special element can still be closed by its own end tag.
// Positions come from pos_, since callers pass no token.
void TreeBuilder::AnyOtherEndTag() noexcept {
    for (std::uint32_t i = Depth(); i-- > 0;) {
        if (Matches(i, tag_)) {
            GenerateImpliedEndTags(tag_.code, false);
            if (Depth() - 1 != i) ParseError(pos_);
            PopUntilIndex(i);
            return;
        }
        if (EntryClass(i) & TagClass::kSpecial) {
            ParseError(pos_);
            return;
        }
    }
}

void TreeBuilder::FormEndTag(const HtmlToken& t) noexcept {
    if (IsOpen(ElementNames::kTemplate)) {
        if (!HasElementInScope(tag_, kDefault)) return ParseError(t.position);
        GenerateImpliedEndTags(0, false);
        if (!CurrentIsHtml(ElementNames::kForm)) ParseError(t.position);
        PopUntil(tag_);
        return;
    }
    const std::uint32_t node = form_;
    // The field is cleared even if the form proves to be out of scope, so a later form tag is
    // accepted again.
    form_ = kNone;
    if (node == kNone) return ParseError(t.position);
    std::uint32_t at = kNone;
    for (std::uint32_t i = Depth(); i-- > 0;) {
        if (EntryNode(i) == node) {
            at = i;
            break;
        }
        if (EntryClass(i) & TagClass::kDefaultScope) break;
    }
    if (at == kNone) return ParseError(t.position);
    GenerateImpliedEndTags(0, false);
    if (dom_.CurrentNode() != node) ParseError(t.position);
    // Only the form's own entry is taken out, and elements above it stay open: after
    // <form><div></form>, text still goes into the div. The index stays valid because implied end
    // tags pop only from the top.
    RemoveEntry(at);
}

void TreeBuilder::TemplateEndTag() noexcept {
    if (!IsOpen(ElementNames::kTemplate)) return ParseError(pos_);
    // The second argument asks for the thorough form, which also closes table parts left open in
    // the template.
    GenerateImpliedEndTags(0, true);
    PopUntilCode(ElementNames::kTemplate);
    ClearFormattingToMarker();
    mode_ = InsertionMode::InBody;
    // The mode from before the template is not stored here but worked out from the nearest telling
    // HTML element: an open body or outer template gives InBody, head gives InHead, and html alone
    // gives AfterHead. Foreign entries are skipped because their codes could be mistaken for
    // these.
    for (std::uint32_t i = Depth(); i-- > 0;) {
        const std::uint32_t cls = EntryClass(i);
        if (!(cls & TagClass::kHtml)) continue;
        const std::uint8_t c = static_cast<std::uint8_t>(cls & TagClass::kCodeMask);
        if (c == ElementNames::kBody || c == ElementNames::kTemplate) {
            mode_ = InsertionMode::InBody;
            return;
        }
        if (c == ElementNames::kHead) {
            mode_ = InsertionMode::InHead;
            return;
        }
        if (c == ElementNames::kHtml) {
            mode_ = InsertionMode::AfterHead;
            return;
        }
    }
}

// Closes one layer a round until the tag meets its own element. </table> inside a cell takes four
// rounds: cell, row, section, table. A tag that cannot apply to the current context is dropped
// with an error.
void TreeBuilder::TableEndTag(const HtmlToken& t) noexcept {
    const std::uint8_t code = tag_.code;
    // Closing a cell or a caption clears the formatting list to its last marker.
    auto closeAt = [&](std::uint32_t at) {
        GenerateImpliedEndTags(0, false);
        if (Depth() - 1 != at) ParseError(t.position);
        PopUntilIndex(at);
        ClearFormattingToMarker();
    };
    for (int guard = 0; guard < 64 && Ok(); ++guard) {
        std::uint8_t cls = 0;
        const std::uint32_t at = FindTableContext(&cls);
        // The context's own code separates elements that share a class, such as td from th or
        // tbody from tfoot.
        const std::uint8_t here = at == kNone ? 0 : static_cast<std::uint8_t>(EntryClass(at) & TagClass::kCodeMask);
        switch (cls) {
            case 2:
                if (code == ElementNames::kTd || code == ElementNames::kTh) {
                    // The end tag has to match the kind of cell: </th> inside a td is an error and
                    // closes nothing.
                    if (code == here) return closeAt(at);
                    return ParseError(t.position);
                }
                if (code == ElementNames::kCaption || code == ElementNames::kColgroup) return ParseError(t.position);
                // Tested before the cell is closed, so </tfoot> in a cell of a tbody leaves that
                // cell open. When the element is in scope, the next round goes on from the row.
                if (HasElementInScope(tag_, kTable)) {
                    closeAt(at);
                    continue;
                }
                return ParseError(t.position);
            case 3:
                if (code == ElementNames::kCaption) return closeAt(at);
                if (code == ElementNames::kTable) {
                    closeAt(at);
                    continue;
                }
                return ParseError(t.position);
            case 4:
                // The colgroup is closed for any of these tags. Its own end tag is then done, and
                // the others are tried again against the table.
                PopUntilIndex(at);
                if (code == ElementNames::kColgroup) return;
                continue;
            case 5:
                if (code == ElementNames::kTable) return PopUntilIndex(at);
                return ParseError(t.position);
            case 6:
                if (code == ElementNames::kTable) {
                    PopUntilIndex(at);
                    continue;
                }
                if (code == here) return PopUntilIndex(at);
                return ParseError(t.position);
            case 7:
                if (code == ElementNames::kTr) return PopUntilIndex(at);
                if (code == ElementNames::kTable) {
                    PopUntilIndex(at);
                    continue;
                }
                // A section end tag closes the row only if that very section is open; the next
                // round then meets the section and pops it.
                if ((code == ElementNames::kTbody || code == ElementNames::kTfoot || code == ElementNames::kThead) &&
                    HasElementInScope(tag_, kTable)) {
                    PopUntilIndex(at);
                    continue;
                }
                return ParseError(t.position);
            default:
                return ParseError(t.position);
        }
    }
}

}  // namespace Oskeldar::Brevanta::Html
