/*
 * Builds the node table of a document by running tokens through the HTML insertion modes. Build
 * readies the storage and the tokenizer, Run pulls tokens until the end-of-file token or a
 * failure, and ProcessToken sends each one to the HTML rules or to the foreign content rules. A
 * mode that can't consume a token changes mode_, sets reprocess_ and lets HtmlRules run the token
 * again. The stack of open elements lives in dom_, and openCounts_ and boundaries_ mirror it, so
 * stack changes go through Push, Pop and RemoveEntry. The tokenizer's text state and CDATA flag
 * depend on the tree and have to be set before the next token is pulled.
 */
#include "Html/TreeBuilder.h"
#include "Host/AsciiText.h"

#include "Html/DoctypeMode.h"

#include <array>
#include <cstring>
#include <memory>

#include "Html/NameHash.h"
#include "Html/TreeTables.h"

namespace Oskeldar::Brevanta::Html {

using namespace TreeTables;

namespace {

// Indexed by note code, so the order here has to match the numbering of the kNote constants.
constexpr std::string_view kNoteNames[kNoteCodeCount] = {
    "quirks", "unknown-element", "unsupported-attribute", "event-handler-dropped", "foreign-attribute",
    "script", "template", "table", "frameset-ignored", "formatting-misnested", "formatting-closed",
    "body-attributes-dropped", "declared-encoding",
};


bool IsTextSpace(unsigned char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

// A code past the table gives an empty view instead of reading out of bounds.
std::string_view NoteName(std::uint8_t code) noexcept { return code < kNoteCodeCount ? kNoteNames[code] : std::string_view(); }

// ---- driver ----

Core::Result<DomStorage> TreeBuilder::Build(std::span<const unsigned char> input, const TableViews& working,
                                            Options options) {
    // The builder lives on the heap for the length of this call; the finished storage is moved out
    // of it by Run, so the result doesn't depend on the builder.
    auto tb = std::make_unique<TreeBuilder>();
    // Reset comes before the tokenizer's Init, because Init takes its buffers from this storage.
    Core::Status reset = tb->dom_.Reset(working);
    if (!reset) return Core::Fail(reset.code);
    tb->input_ = input;
    tb->countsOut_ = options.formattingCounts;
    tb->documentEncoding_ = options.documentEncoding;
    tb->tokenizer_.Init(input, tb->dom_, Tokenizer::Options{options.fastRuns});
    return tb->Run();
}

// Ends on the end-of-file token or on the first failure. A tokenizer error returns at once, so in
// that case neither the counts nor the checks below the loop are reached.
Core::Result<DomStorage> TreeBuilder::Run() noexcept {
    while (!stop_ && Ok()) {
        Core::Result<HtmlToken> t = tokenizer_.NextToken();
        if (!t) return Core::Fail(t.error());
        ProcessToken(*t);
        if (t->type == HtmlTokenType::EndOfFile) stop_ = true;
    }
    // The counts are handed out before the failure checks, so a caller also gets them for a build
    // that stopped on a storage failure.
    if (countsOut_) *countsOut_ = counts_;
    // A recorded failure wins over an overflowed error list, which is reported as ArenaFull. Both
    // are tested before Finish so that it doesn't run on an incomplete table.
    if (dom_.hasFailure) return Core::Fail(dom_.failure);
    if (dom_.errors.overflow) return Core::Fail(Core::Error::ArenaFull);
    dom_.Finish();
    if (dom_.hasFailure) return Core::Fail(dom_.failure);  // the renumbering's scratch could not be committed
    // dom_ is a member, so it would not be moved implicitly; the explicit move hands the tables
    // over and leaves the builder's storage unusable for further tokens.
    return std::move(dom_);
}

// Notes are dropped once the build has failed, since they would be appended to the same storage.
void TreeBuilder::Note(std::uint8_t code, std::uint32_t position, std::uint32_t node) noexcept {
    if (Ok()) dom_.AppendNote(code, position, node);
}

// Works on a copy of the token so that a leading line feed can be cut off without touching the
// caller's token.
void TreeBuilder::ProcessToken(const HtmlToken& in) noexcept {
    HtmlToken t = in;
    // The flag lasts for one token, whatever its type, so a line feed is dropped only when it
    // comes directly next. Text "\nabc" at position 10 goes on as "abc" at position 11.
    if (ignoreLineFeed_) {
        ignoreLineFeed_ = false;
        if (t.type == HtmlTokenType::Character && t.nameLength > 0 && t.name[0] == '\n') {
            ++t.name;
            --t.nameLength;
            ++t.position;
        }
    }
    acknowledged_ = false;
    pos_ = t.position;
    // tag_ is refreshed for tags alone. During text, comment, doctype and end-of-file tokens it
    // still holds the previous tag, which is why the modes test for a start or end tag before they
    // trust the code.
    if (t.type == HtmlTokenType::StartTag || t.type == HtmlTokenType::EndTag) {
        tag_.name = t.Name();
        tag_.code = TagNames::Lookup(tag_.name);
        // Tag codes above kHtmlCount name tags without an element id of their own; they get id 0
        // and are stored by name.
        tag_.elementId = tag_.code <= ElementNames::kHtmlCount ? tag_.code : 0;
    }
    bool foreign = false;
    // With a non-HTML element on top the token is foreign unless an integration point takes it
    // back to the HTML rules. End-of-file skips this test, because the foreign rules would not act
    // on it.
    if (Depth() > 0 && !(TopClass() & TagClass::kHtml) && t.type != HtmlTokenType::EndOfFile) {
        const std::uint32_t cls = TopClass();
        const bool chars = t.type == HtmlTokenType::Character;
        const bool start = t.type == HtmlTokenType::StartTag;
        bool html = false;
        // Text and start tags inside a MathML text element are HTML, so a <b> in <mi> becomes an
        // HTML element; mglyph and malignmark are the two start tags that stay MathML there.
        if ((cls & TagClass::kMathMlTextIntegration) &&
            (chars || (start && tag_.name != "mglyph" && tag_.name != "malignmark")))
            html = true;
        else if ((cls & TagClass::kAnnotationXml) && start && tag_.name == "svg")
            html = true;
        else if ((cls & TagClass::kHtmlIntegration) && (chars || start))
            html = true;
        foreign = !html;
    }
    if (foreign)
        ForeignContent(t);
    else
        HtmlRules(t);
    // Runs after the token was handled, because acknowledged_ is set by the insertion of void
    // elements and of self-closing foreign elements. A slash nobody acknowledged, as in <div/>, is
    // reported and otherwise has no effect here.
    if (t.type == HtmlTokenType::StartTag && t.selfClosing && !acknowledged_)
        dom_.AppendParseError(kNonVoidHtmlElementStartTagWithTrailingSolidus, t.position);
    // Recomputed after each token, as the top of the stack may have changed; the tokenizer needs
    // the answer before it reads the next "<![CDATA[".
    tokenizer_.SetCdataAllowed(Depth() > 0 && !(TopClass() & TagClass::kHtml));
}

void TreeBuilder::HtmlRules(const HtmlToken& t) noexcept {
    // Text has its own loop, since one run can be split between several modes; the other tokens
    // are handled whole.
    if (t.type == HtmlTokenType::Character) {
        ProcessCharacters(t.Name(), t.position);
        return;
    }
    // Caps the passes at 32, so a token can't bounce between modes forever. A <p> as the very
    // first token needs six: Initial, BeforeHtml, BeforeHead, InHead, AfterHead and InBody.
    int guard = 0;
    do {
        reprocess_ = false;
        ProcessInMode(t);
    } while (reprocess_ && Ok() && ++guard < 32);
}

// ---- characters ----

void TreeBuilder::ProcessCharacters(std::string_view text, std::uint32_t position) noexcept {
    // These two modes take the whole run at once and differ in how they treat a NUL: body text
    // drops it, the Text mode puts U+FFFD in its place.
    if (mode_ == InsertionMode::InBody || mode_ == InsertionMode::Text) {
        const bool replace = mode_ == InsertionMode::Text;
        if (!replace && formattingCount_ != 0) {
            // Text directly in a table part is the standard's table text: blanks there are
            // inserted as they are, anything else after the formatting is rebuilt.
            const std::uint32_t cls = TopClass();
            const std::uint8_t top = static_cast<std::uint8_t>(cls & TagClass::kCodeMask);
            const bool tablePart = (cls & TagClass::kHtml) &&
                                   (top == ElementNames::kTable || top == ElementNames::kTbody ||
                                    top == ElementNames::kTfoot || top == ElementNames::kThead || top == ElementNames::kTr);
            // NULs don't count as content because they are dropped below; a run made of them must
            // not reopen formatting elements.
            bool content = false;
            for (char c : text)
                if (c != '\0' && !(tablePart && IsTextSpace(static_cast<unsigned char>(c)))) {
                    content = true;
                    break;
                }
            // Has to happen before the text is appended, so that the text lands inside the
            // reopened formatting elements.
            if (content) ReconstructFormatting();
        }
        // Cuts the run at NULs while keeping source positions exact. "ab\0cd" at position 10 is
        // appended as "ab" at 10 and "cd" at 13, with the error at 12.
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size() && Ok(); ++i) {
            if (text[i] != '\0') continue;
            dom_.AppendNodeText(text.substr(start, i - start), position + static_cast<std::uint32_t>(start));
            ParseError(position + static_cast<std::uint32_t>(i));
            if (replace) dom_.AppendNodeText("\xEF\xBF\xBD", position + static_cast<std::uint32_t>(i));
            start = i + 1;
        }
        if (Ok()) dom_.AppendNodeText(text.substr(start), position + static_cast<std::uint32_t>(start));
        return;
    }
    // In the other modes a run is taken apart: leading blanks are dropped or appended by the
    // current mode, and the first other character moves the mode forward without being consumed. "
    // hi" in Initial loses its two blanks, then builds html, head and body on the way to InBody,
    // where "hi" is appended at offset 2.
    while (!text.empty() && Ok()) {
        std::size_t w = 0;
        while (w < text.size() && IsTextSpace(static_cast<unsigned char>(text[w]))) ++w;
        switch (mode_) {
            // Before the head exists there is nowhere to put blanks, so they are skipped; the
            // position still advances past them below.
            case InsertionMode::Initial:
            case InsertionMode::BeforeHtml:
            case InsertionMode::BeforeHead:
                break;
            default:
                dom_.AppendNodeText(text.substr(0, w), position);
                break;
        }
        text.remove_prefix(w);
        position += static_cast<std::uint32_t>(w);
        if (text.empty()) return;
        switch (mode_) {
            case InsertionMode::InBody:
            case InsertionMode::Text:
                // The call enters the body branch at the top, which handles the rest of the run,
                // so the recursion is one level deep.
                ProcessCharacters(text, position);
                return;
            case InsertionMode::AfterBody:
            case InsertionMode::AfterAfterBody:
                ParseError(position);
                // Text after the body goes back into the body; the next turn of the loop then
                // takes the InBody case.
                mode_ = InsertionMode::InBody;
                break;
            default:
                AnythingElseForText(position);
                break;
        }
    }
}

// Takes one step of the mode chain for text that the current mode can't hold, the counterpart of
// the fallbacks in ProcessInMode. Implied elements get the position of the text that forced them,
// and the caller's loop repeats until InBody is reached.
void TreeBuilder::AnythingElseForText(std::uint32_t position) noexcept {
    switch (mode_) {
        case InsertionMode::Initial:
            // Content before a doctype puts the document in quirks mode. The flag is kept twice,
            // in the builder and in the storage that is returned, and the two are set together.
            Note(kNoteQuirks, position, kNone);
            quirks_ = true;
            dom_.quirks = 1;
            mode_ = InsertionMode::BeforeHtml;
            break;
        case InsertionMode::BeforeHtml:
            InsertImpliedElement(ElementNames::kHtml, position);
            mode_ = InsertionMode::BeforeHead;
            break;
        case InsertionMode::BeforeHead:
            // head_ is remembered because the AfterHead mode may have to put the head back on the
            // stack for late head content.
            head_ = InsertImpliedElement(ElementNames::kHead, position);
            mode_ = InsertionMode::InHead;
            break;
        case InsertionMode::InHead:
            PopUntilCode(ElementNames::kHead);
            mode_ = InsertionMode::AfterHead;
            break;
        case InsertionMode::InHeadNoscript:
            ParseError(position);
            Pop();
            mode_ = InsertionMode::InHead;
            break;
        case InsertionMode::AfterHead:
            InsertImpliedElement(ElementNames::kBody, position);
            mode_ = InsertionMode::InBody;
            break;
        default:
            mode_ = InsertionMode::InBody;
            break;
    }
}

// ---- modes ----

void TreeBuilder::ProcessInMode(const HtmlToken& t) noexcept {
    using T = HtmlTokenType;
    // Each case either consumes the token by returning, or changes the mode and sets reprocess_ so
    // that HtmlRules runs it again.
    const bool start = t.type == T::StartTag, end = t.type == T::EndTag;
    const std::uint8_t code = tag_.code;
    // Comments produce no node and don't affect the mode, so they leave before the dispatch.
    if (t.type == T::Comment) return;
    // These four end tags are treated like other content before the body: they create the missing
    // element and are run again. Other end tags are reported and dropped.
    auto endIsHeadBodyHtmlBr = [&] {
        return code == ElementNames::kHead || code == ElementNames::kBody || code == ElementNames::kHtml ||
               code == ElementNames::kBr;
    };
    switch (mode_) {
        case InsertionMode::Initial:
            if (t.type == T::Doctype) {
                DoctypeFields f;
                f.forceQuirks = t.forceQuirks;
                f.hasName = t.hasName;
                f.name = t.Name();
                f.hasPublicId = t.hasPublicId;
                f.publicId = std::string_view(reinterpret_cast<const char*>(t.publicId), t.publicIdLength);
                f.hasSystemId = t.hasSystemId;
                f.systemId = std::string_view(reinterpret_cast<const char*>(t.systemId), t.systemIdLength);
                // The doctype alone decides between quirks, limited quirks and neither; the token
                // itself adds no node here.
                const DocumentMode m = DoctypeDocumentMode(f);
                if (m == DocumentMode::Quirks) {
                    Note(kNoteQuirks, t.position, kNone);
                    quirks_ = true;
                    dom_.quirks = 1;
                }
                dom_.limitedQuirks = m == DocumentMode::LimitedQuirks;
                mode_ = InsertionMode::BeforeHtml;
                return;
            }
            // Anything but a doctype comes here: the document is in quirks mode and the token is
            // run again as if the doctype step were over.
            Note(kNoteQuirks, t.position, kNone);
            quirks_ = true;
            dom_.quirks = 1;
            mode_ = InsertionMode::BeforeHtml;
            reprocess_ = true;
            return;
        case InsertionMode::BeforeHtml:
            if (t.type == T::Doctype) return ParseError(t.position);
            if (start && code == ElementNames::kHtml) {
                InsertHtmlElement(t);
                mode_ = InsertionMode::BeforeHead;
                return;
            }
            if (end && !endIsHeadBodyHtmlBr()) return ParseError(t.position);
            InsertImpliedElement(ElementNames::kHtml, t.position);
            mode_ = InsertionMode::BeforeHead;
            reprocess_ = true;
            return;
        case InsertionMode::BeforeHead:
            if (t.type == T::Doctype) return ParseError(t.position);
            // The root already exists, so a further <html> is passed to the body rules and the
            // mode is left as it is, here and in the later modes.
            if (start && code == ElementNames::kHtml) return StartTagInBody(t);
            if (start && code == ElementNames::kHead) {
                head_ = InsertHtmlElement(t);
                mode_ = InsertionMode::InHead;
                return;
            }
            if (end && !endIsHeadBodyHtmlBr()) return ParseError(t.position);
            head_ = InsertImpliedElement(ElementNames::kHead, t.position);
            mode_ = InsertionMode::InHead;
            reprocess_ = true;
            return;
        case InsertionMode::InHead:
            return InHeadMode(t);
        case InsertionMode::InHeadNoscript:
            if (t.type == T::Doctype) return ParseError(t.position);
            if (start && code == ElementNames::kHtml) return StartTagInBody(t);
            // The few head elements allowed in a noscript. InHeadMode saves mode_ before it
            // switches to Text, so after a <style> the parser comes back to InHeadNoscript.
            if (start && (code == TagNames::kBasefont || code == TagNames::kBgsound || code == ElementNames::kLink ||
                          code == ElementNames::kMeta || code == TagNames::kNoframes || code == ElementNames::kStyle))
                return InHeadMode(t);
            if (start && (code == ElementNames::kHead || code == kNoscriptCode)) return ParseError(t.position);
            if (end && code == kNoscriptCode) {
                Pop();
                mode_ = InsertionMode::InHead;
                return;
            }
            // </br> is the one other end tag that gets past this line; it closes the noscript with
            // an error and is run again as head content.
            if (end && code != ElementNames::kBr) return ParseError(t.position);
            ParseError(t.position);
            Pop();
            mode_ = InsertionMode::InHead;
            reprocess_ = true;
            return;
        case InsertionMode::AfterHead:
            if (start && code == ElementNames::kHtml) return StartTagInBody(t);
            if (start && code == ElementNames::kBody) {
                InsertHtmlElement(t);
                mode_ = InsertionMode::InBody;
                return;
            }
            if (start && code == TagNames::kFrameset) return Note(kNoteFrameset, t.position, kNone);
            if (start && IsHeadContent(code)) {
                ParseError(t.position);
                // Without a head node there is nothing to reopen, so the token is dropped after
                // the error.
                if (head_ == kNone) return;
                // Head content after the head: what lands in it comes after nodes already
                // written under the html element, so the table is renumbered at the end.
                const std::uint32_t up = dom_.views.parent.data[head_];
                const std::uint32_t before = dom_.nodeCount;
                // The head goes back on the stack just for this token, so that InHeadMode inserts
                // into it. mode_ is still AfterHead, so a <title> saves that as the mode to return
                // to.
                Push(head_, TagClass::ForHtml(ElementNames::kHead));
                InHeadMode(t);
                // Renumbering is needed only if a node was added and the head is no longer the
                // last child of its parent, for example when blanks after </head> became a sibling
                // behind it.
                if (dom_.nodeCount != before && up != kNone && dom_.views.lastChild.data[up] != head_)
                    dom_.nodesMoved = true;
                // The head may no longer be on top: a <title> or <script> stays open above it
                // until its end tag. It is therefore looked up and taken out from the middle,
                // leaving the newer element open.
                for (std::uint32_t i = Depth(); i-- > 0;) {
                    if (EntryNode(i) == head_) {
                        RemoveEntry(i);
                        break;
                    }
                }
                return;
            }
            if ((start && code == ElementNames::kHead) || t.type == T::Doctype) return ParseError(t.position);
            if (end && code == ElementNames::kTemplate) return InHeadMode(t);
            if (end && !(code == ElementNames::kBody || code == ElementNames::kHtml || code == ElementNames::kBr))
                return ParseError(t.position);
            InsertImpliedElement(ElementNames::kBody, t.position);
            mode_ = InsertionMode::InBody;
            reprocess_ = true;
            return;
        case InsertionMode::InBody:
            if (start) return StartTagInBody(t);
            if (end) return EndTagInBody(t);
            if (t.type == T::EndOfFile) return;
            if (t.type == T::Doctype) return ParseError(t.position);
            return;
        case InsertionMode::Text:
            // Input ended inside a title, style or script: the element is closed and the
            // end-of-file token is run again in the mode that was active before.
            if (t.type == T::EndOfFile) {
                ParseError(t.position);
                Pop();
                mode_ = originalMode_;
                reprocess_ = true;
                return;
            }
            // Other tokens in this mode close the open text element; the name isn't compared here.
            Pop();
            mode_ = originalMode_;
            return;
        case InsertionMode::AfterBody:
        case InsertionMode::AfterAfterBody:
            if (start && code == ElementNames::kHtml) return StartTagInBody(t);
            // The first </html> moves on to AfterAfterBody; a second one falls through, is
            // reported and goes back to the body rules.
            if (mode_ == InsertionMode::AfterBody && end && code == ElementNames::kHtml) {
                mode_ = InsertionMode::AfterAfterBody;
                return;
            }
            if (t.type == T::EndOfFile) return;
            if (t.type == T::Doctype) return ParseError(t.position);
            ParseError(t.position);
            mode_ = InsertionMode::InBody;
            reprocess_ = true;
            return;
    }
}

// Also called from InHeadNoscript and AfterHead. Tokens it can handle return early; the rest reach
// the end, where the head is closed and the token is run again in AfterHead.
void TreeBuilder::InHeadMode(const HtmlToken& t) noexcept {
    using T = HtmlTokenType;
    const std::uint8_t code = tag_.code;
    if (t.type == T::Comment) return;
    if (t.type == T::Doctype) return ParseError(t.position);
    if (t.type == T::StartTag) {
        switch (code) {
            case ElementNames::kHtml: return StartTagInBody(t);
            case ElementNames::kBase: case TagNames::kBasefont: case TagNames::kBgsound: case ElementNames::kLink:
            case ElementNames::kMeta:
                return InsertVoid(t);
            case ElementNames::kTitle:
                InsertHtmlElement(t);
                SwitchTokenizer(kRcdata);
                // The old mode has to be saved before mode_ is overwritten, otherwise the Text
                // mode would return to itself.
                originalMode_ = mode_;
                mode_ = InsertionMode::Text;
                return;
            case TagNames::kNoframes: case ElementNames::kStyle:
                InsertHtmlElement(t);
                SwitchTokenizer(kRawtext);
                originalMode_ = mode_;
                mode_ = InsertionMode::Text;
                return;
            case ElementNames::kScript:
                InsertHtmlElement(t);
                SwitchTokenizer(kScriptData);
                originalMode_ = mode_;
                mode_ = InsertionMode::Text;
                return;
            case kNoscriptCode:
                InsertHtmlElement(t);
                mode_ = InsertionMode::InHeadNoscript;
                return;
            case ElementNames::kTemplate:
                InsertHtmlElement(t);
                // Template content is parsed with the body rules.
                mode_ = InsertionMode::InBody;
                return;
            case ElementNames::kHead: return ParseError(t.position);
            default: break;
        }
    } else if (t.type == T::EndTag) {
        if (code == ElementNames::kHead) {
            PopUntilCode(ElementNames::kHead);
            mode_ = InsertionMode::AfterHead;
            return;
        }
        // The end tag </template> has its own routine; body, html and br fall through to close the
        // head, and the remaining end tags are ignored with an error.
        if (code == ElementNames::kTemplate) return TemplateEndTag();
        if (code != ElementNames::kBody && code != ElementNames::kHtml && code != ElementNames::kBr)
            return ParseError(t.position);
    }
    PopUntilCode(ElementNames::kHead);
    mode_ = InsertionMode::AfterHead;
    reprocess_ = true;
}

// ---- foreign content ----

void TreeBuilder::ForeignContent(const HtmlToken& t) noexcept {
    using T = HtmlTokenType;
    // Text and doctypes are settled here, tags below. Unlike in the body, a NUL in foreign text is
    // kept as U+FFFD, three bytes in UTF-8, at the position of the NUL.
    switch (t.type) {
        case T::Character: {
            std::string_view text = t.Name();
            std::size_t start = 0;
            for (std::size_t i = 0; i < text.size() && Ok(); ++i) {
                if (text[i] != '\0') continue;
                dom_.AppendNodeText(text.substr(start, i - start), t.position + static_cast<std::uint32_t>(start));
                ParseError(t.position + static_cast<std::uint32_t>(i));
                dom_.AppendNodeText("\xEF\xBF\xBD", t.position + static_cast<std::uint32_t>(i));
                start = i + 1;
            }
            if (Ok()) dom_.AppendNodeText(text.substr(start), t.position + static_cast<std::uint32_t>(start));
            return;
        }
        case T::Comment: return;
        case T::Doctype: return ParseError(t.position);
        default: break;
    }
    // Some HTML tags end the foreign content. <font> does so only with a color, face or size
    // attribute: <font color=red> leaves the SVG, <font id=a> becomes an SVG element.
    bool breakout = false;
    if (t.type == T::StartTag) {
        breakout = IsForeignBreakout(tag_.code);
        if (!breakout && tag_.code == TagNames::kFont) {
            for (std::uint64_t i = 0; i < t.attributeCount; ++i) {
                std::string_view n(reinterpret_cast<const char*>(t.attributes[i].name), t.attributes[i].nameLength);
                if (n == "color" || n == "face" || n == "size") breakout = true;
            }
        }
    } else if (t.type == T::EndTag) {
        breakout = tag_.code == ElementNames::kBr || tag_.code == ElementNames::kP;
    }
    if (breakout) {
        ParseError(t.position);
        // Closes foreign elements down to the nearest HTML element or integration point, where the
        // tag can be handled as HTML. The integration point itself stays open.
        while (Depth() > 0 &&
               !(TopClass() & (TagClass::kHtml | TagClass::kMathMlTextIntegration | TagClass::kHtmlIntegration)))
            Pop();
        return HtmlRules(t);
    }
    if (t.type == T::StartTag) {
        // A child takes the namespace of the element it is put into: 3 for MathML, 2 for SVG.
        const std::uint8_t ns = dom_.views.kind.data[dom_.CurrentNode()];
        InsertForeignElement(ns == static_cast<std::uint8_t>(NodeKind::MathMlElement) ? 3 : 2, t);
        return;
    }
    if (t.type != T::EndTag) return;
    // A mismatch with the current element is reported but doesn't end the search. For </g> with
    // svg, g and path open, the error is followed by popping path and g. Case is ignored because
    // SVG names such as foreignObject are mixed case.
    if (!Quorvane::EqualsIgnoreAsciiCase(NodeName(dom_.CurrentNode()), tag_.name)) ParseError(t.position);
    for (std::uint32_t i = Depth(); i-- > 0;) {
        // Reaching an HTML element below the top means no foreign element matched, so the tag is
        // left to the HTML rules. The top entry is exempt from this test.
        if (i != Depth() - 1 && (EntryClass(i) & TagClass::kHtml)) return HtmlRules(t);
        if (!(EntryClass(i) & TagClass::kHtml) && Quorvane::EqualsIgnoreAsciiCase(NodeName(EntryNode(i)), tag_.name)) {
            PopUntilIndex(i);
            return;
        }
    }
}

// ---- insertion ----

std::uint32_t TreeBuilder::InsertHtmlElement(const HtmlToken& t) noexcept {
    if (!Ok()) return kNone;
    const std::uint8_t id = tag_.elementId;
    std::uint32_t atom = 0;
    // An element with id 0 has no entry in the name table, so its name is interned; NodeName falls
    // back to this atom. Ids from kModel upwards carry an atom as well.
    if (id == 0 || id >= ElementNames::kModel) {
        atom = dom_.InternAtom(tag_.name);
        if (!atom) return kNone;
    }
    auto node = dom_.AppendNode(NodeKind::HtmlElement, id, atom, t.position);
    if (!node) return kNone;
    // The attributes are written before OnElementInserted runs, and the element is opened last, so
    // a failure in either leaves it off the stack.
    ApplyAttributes(*node, t, NodeKind::HtmlElement, id);
    OnElementInserted(*node, id, t.position, tag_.name);
    if (!Ok()) return kNone;
    // Uses the tag code and not the element id, since tags with id 0 can still have a code of
    // their own that scope tests and end tags look for.
    Push(*node, TagClass::ForHtml(tag_.code));
    return *node;
}

// Inserts an element the source didn't spell out, with no attributes and no atom. It takes its
// name from the id and leaves tag_ alone, so the token that caused it can still be run again.
std::uint32_t TreeBuilder::InsertImpliedElement(std::uint8_t id, std::uint32_t position) noexcept {
    if (!Ok()) return kNone;
    auto node = dom_.AppendNode(NodeKind::HtmlElement, id, 0, position);
    if (!node) return kNone;
    OnElementInserted(*node, id, position, TagNames::Name(id));
    if (!Ok()) return kNone;
    Push(*node, TagClass::ForHtml(id));
    return *node;
}

void TreeBuilder::InsertVoid(const HtmlToken& t) noexcept {
    // A void element goes through the normal insertion and is closed at once, so later content
    // becomes its sibling and not its child.
    if (InsertHtmlElement(t) != kNone) Pop();
    acknowledged_ = true;
}

std::uint32_t TreeBuilder::InsertForeignElement(std::uint8_t ns, const HtmlToken& t) noexcept {
    if (!Ok()) return kNone;
    const NodeKind kind = ns == 3 ? NodeKind::MathMlElement : NodeKind::SvgElement;
    std::uint8_t id = 0;
    // The tokenizer's tag name is lowercase, so SVG needs a lookup of its own: "foreignobject" has
    // to find foreignObject. An unknown name keeps id 0 and is stored as an atom.
    auto found = ns == 3 ? ElementNames::Lookup(3, tag_.name) : ElementNames::LookupSvgLowercase(tag_.name);
    if (found) id = *found;
    std::uint32_t atom = 0;
    if (id == 0) {
        atom = dom_.InternAtom(tag_.name);
        if (!atom) return kNone;
    }
    auto node = dom_.AppendNode(kind, id, atom, t.position);
    if (!node) return kNone;
    ApplyAttributes(*node, t, kind, 0);
    // An SVG <style> is registered as a style source. This must follow ApplyAttributes, because
    // the media text is read back from the node's stored attributes.
    if (kind == NodeKind::SvgElement && id == ElementNames::kSvgStyle && Ok())
        dom_.AppendStyleSource(StyleSourceKind::StyleElement, *node, 0, RowText(*node, AttributeNames::kMedia));
    if (!Ok()) return kNone;
    Push(*node, ForeignFlags(kind, id, t));
    // In foreign content the slash really closes the element: <path/> is pushed and popped here,
    // and acknowledging it stops ProcessToken from reporting it.
    if (t.selfClosing) {
        Pop();
        acknowledged_ = true;
    }
    return *node;
}

// Works out the stack flags of a foreign element, which ProcessToken and the scope tests read
// later. A result of 0 is a plain foreign element: no boundary and no integration point.
std::uint32_t TreeBuilder::ForeignFlags(NodeKind kind, std::uint8_t id, const HtmlToken& t) const noexcept {
    using namespace TagClass;
    if (kind == NodeKind::MathMlElement) {
        // mi, mn, mo, ms, mtext
        if (id == 6 || id == 8 || id == 9 || id == 16 || id == 25) return kSpecial | kDefaultScope | kMathMlTextIntegration;
        // Id 2 is annotation-xml. It becomes an HTML integration point only when its encoding
        // attribute is text/html or application/xhtml+xml in any letter case; without that, an
        // <svg> start tag is what it hands to the HTML rules.
        if (id == 2) {
            std::uint32_t cls = kSpecial | kDefaultScope | kAnnotationXml;
            for (std::uint64_t i = 0; i < t.attributeCount; ++i) {
                const TokenAttribute& a = t.attributes[i];
                std::string_view n(reinterpret_cast<const char*>(a.name), a.nameLength);
                std::string_view v(reinterpret_cast<const char*>(a.value), a.valueLength);
                if (n == "encoding" && (Quorvane::EqualsIgnoreAsciiCase(v, "text/html") || Quorvane::EqualsIgnoreAsciiCase(v, "application/xhtml+xml"))) {
                    cls |= kHtmlIntegration;
                    break;
                }
            }
            return cls;
        }
        return 0;
    }
    // desc, foreignObject, title
    if (id == 8 || id == 36 || id == 60) return kSpecial | kDefaultScope | kHtmlIntegration;
    return 0;
}

// ---- the stack ----

bool TreeBuilder::Push(std::uint32_t node, std::uint32_t cls) noexcept {
    // An entry holds the node in the low 32 bits and its class in the high 32: node 5 with class
    // 0x10 is 0x0000001000000005. If the entry can't be stored, the counters below stay untouched.
    if (!dom_.PushOpenElement(std::uint64_t(node) | (std::uint64_t(cls) << 32))) return false;
    // Counted by tag code so that HasElementInScope and PopUntil can give up without walking the
    // stack. Pop and RemoveEntry have to undo this and the boundary count.
    ++openCounts_[cls & TagClass::kCodeMask];
    SetStackIndex(Depth() - 1);
    if (cls & TagClass::kDefaultScope) ++boundaries_;
    // Elements that fence off formatting get a marker here. Pop and RemoveEntry don't take it away
    // again.
    if ((cls & TagClass::kHtml) && (cls & TagClass::kMarker)) PushMarker();
    return true;
}

// Does nothing on an empty stack. The class and the node are read before openCount drops, since
// both are found through the current depth.
void TreeBuilder::Pop() noexcept {
    if (Depth() == 0) return;
    const std::uint32_t cls = TopClass();
    --openCounts_[cls & TagClass::kCodeMask];
    dom_.views.treeOrder.data[EntryNode(Depth() - 1)] = 0;
    --dom_.openCount;
    if (cls & TagClass::kDefaultScope) --boundaries_;
}

// Takes an entry out of any place in the stack. With five entries and index 2, two entries move
// down, and the new entries 2 and 3 get their stack index set again.
void TreeBuilder::RemoveEntry(std::uint32_t index) noexcept {
    if (index >= Depth()) return;
    const std::uint32_t cls = EntryClass(index);
    --openCounts_[cls & TagClass::kCodeMask];
    dom_.views.treeOrder.data[EntryNode(index)] = 0;
    std::uint64_t* e = dom_.views.openElements.data;
    // The length is worked out from the old depth, so this has to come before openCount is
    // lowered; the ranges overlap, hence memmove.
    std::memmove(e + index, e + index + 1, sizeof(std::uint64_t) * (Depth() - index - 1));
    --dom_.openCount;
    for (std::uint32_t i = index; i < Depth(); ++i) SetStackIndex(i);
    if (cls & TagClass::kDefaultScope) --boundaries_;
}

// The kHtml test keeps a foreign element from passing for the HTML element with the same code.
bool TreeBuilder::CurrentIsHtml(std::uint8_t code) const noexcept {
    const std::uint32_t cls = TopClass();
    return Depth() > 0 && (cls & TagClass::kHtml) && (cls & TagClass::kCodeMask) == code;
}

// Known elements get their name from the table for their kind, others from their interned atom.
// kNone, rows past the table and rows of kind 0 give an empty name.
std::string_view TreeBuilder::NodeName(std::uint32_t node) const noexcept {
    if (node == kNone || node >= dom_.nodeCount) return {};
    const std::uint8_t kind = dom_.views.kind.data[node];
    const std::uint8_t id = dom_.views.elementId.data[node];
    if (kind == 0) return {};
    if (id != 0) {
        auto n = ElementNames::Name(kind, id);
        if (n) return *n;
    }
    return dom_.Atom(dom_.views.nameAtom.data[node]);
}

bool TreeBuilder::Matches(std::uint32_t i, const TagMatcher& m) const noexcept {
    const std::uint32_t cls = EntryClass(i);
    if (!(cls & TagClass::kHtml) || (cls & TagClass::kCodeMask) != m.code) return false;
    // Code 0 is shared by the names without a code, so for these the bytes are compared too;
    // otherwise </x-a> would close an open <x-b>.
    if (m.code != 0) return true;
    const std::string_view n = NodeName(EntryNode(i));
    return n.size() == m.name.size() && BytesEqual(n.data(), m.name.data(), n.size());
}

bool TreeBuilder::HasElementInScope(const TagMatcher& m, Scope scope) const noexcept {
    // A count of zero proves the element isn't open. For code 0 a higher count proves little, as
    // it covers different names, and the walk decides.
    if (openCounts_[m.code] == 0) return false;
    std::uint32_t boundary = 0;
    switch (scope) {
        case kDefault: boundary = TagClass::kDefaultScope; break;
        case kListItem: boundary = TagClass::kDefaultScope | TagClass::kListItemScope; break;
        case kButton: boundary = TagClass::kDefaultScope | TagClass::kButtonScope; break;
        case kTable: boundary = TagClass::kTableScope; break;
    }
    for (std::uint32_t i = Depth(); i-- > 0;) {
        // The match is tested before the boundary, so an element that is itself a boundary can
        // still be found. With a button open inside a p, the p is in default scope but not in
        // button scope.
        if (Matches(i, m)) return true;
        if (EntryClass(i) & boundary) return false;
    }
    return false;
}

bool TreeBuilder::HasCodeInScope(std::uint8_t code, Scope scope) const noexcept {
    return HasElementInScope(TagMatcher{code, code <= ElementNames::kHtmlCount ? code : std::uint8_t(0), TagNames::Name(code)}, scope);
}

// Pops from the top while the end tag may be left out, and stops at a foreign element, at a name
// without a code or at the excepted one. The wider set counts only when thoroughly is set.
void TreeBuilder::GenerateImpliedEndTags(std::uint8_t except, bool thoroughly) noexcept {
    while (Depth() > 0) {
        const std::uint32_t cls = TopClass();
        if (!(cls & TagClass::kHtml)) return;
        const std::uint8_t code = static_cast<std::uint8_t>(cls & TagClass::kCodeMask);
        if (code == 0 || code == except) return;
        if (!(IsImpliedEnd(code) || (thoroughly && IsImpliedEndThorough(code)))) return;
        Pop();
    }
}

// The entry at index goes too. From depth 6 with index 3, entries 5, 4 and 3 are popped and the
// depth ends at 3.
void TreeBuilder::PopUntilIndex(std::uint32_t index) noexcept {
    while (Depth() > index) {
        const std::uint32_t top = Depth() - 1;
        // The entry at index is the one being closed on purpose, so a note is written just for
        // formatting elements above it that are closed along the way.
        if (top != index && (EntryClass(top) & TagClass::kHtml) &&
            IsFormatting(static_cast<std::uint8_t>(EntryClass(top) & TagClass::kCodeMask))) {
            const std::uint32_t node = EntryNode(top);
            Note(kNoteFormattingClosed, dom_.views.sourceOffset.data[node], node);
        }
        Pop();
    }
}

void TreeBuilder::PopAbove(std::uint32_t index) noexcept {
    // Like PopUntilIndex, but the entry at index stays open: from depth 6 with index 3, entries 5
    // and 4 are popped and four remain. Formatting elements among the popped ones are noted.
    if (Depth() > index + 1) {
        // Pop down to the entry just above index, noting formatting elements.
        while (Depth() > index + 1) {
            const std::uint32_t top = Depth() - 1;
            if ((EntryClass(top) & TagClass::kHtml) &&
                IsFormatting(static_cast<std::uint8_t>(EntryClass(top) & TagClass::kCodeMask))) {
                const std::uint32_t node = EntryNode(top);
                Note(kNoteFormattingClosed, dom_.views.sourceOffset.data[node], node);
            }
            Pop();
        }
    }
}

void TreeBuilder::PopUntil(const TagMatcher& m) noexcept {
    // With no match the stack is left as it is, so a caller may ask for an element that isn't
    // open. Otherwise the topmost match is closed with everything above it.
    if (openCounts_[m.code] == 0) return;
    for (std::uint32_t i = Depth(); i-- > 0;) {
        if (Matches(i, m)) {
            PopUntilIndex(i);
            return;
        }
    }
}

void TreeBuilder::PopUntilCode(std::uint8_t code) noexcept {
    PopUntil(TagMatcher{code, code, TagNames::Name(code)});
}

// Expects an open p. Elements with optional end tags are closed first; if the p still isn't on
// top, something was left open inside it, which is an error at the current token's position, and
// it is closed along with the p.
void TreeBuilder::ClosePElement() noexcept {
    GenerateImpliedEndTags(ElementNames::kP, false);
    if (!CurrentIsHtml(ElementNames::kP)) ParseError(pos_);
    PopUntilCode(ElementNames::kP);
}

void TreeBuilder::CloseP() noexcept {
    // The button scope keeps a p outside a button from being closed by content inside that button.
    if (HasCodeInScope(ElementNames::kP, kButton)) ClosePElement();
}

// Finds the innermost HTML element that matters to table parsing and returns its stack index, with
// its kind in cls. Foreign entries are skipped; with no such element the result is kNone and cls
// is 0.
std::uint32_t TreeBuilder::FindTableContext(std::uint8_t* cls) const noexcept {
    for (std::uint32_t i = Depth(); i-- > 0;) {
        const std::uint32_t c = EntryClass(i);
        if (!(c & TagClass::kHtml)) continue;
        const std::uint8_t k = TableContextClass(static_cast<std::uint8_t>(c & TagClass::kCodeMask));
        if (k != 0) {
            *cls = k;
            return i;
        }
    }
    *cls = 0;
    return kNone;
}

}  // namespace Oskeldar::Brevanta::Html
