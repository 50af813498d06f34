#include "Compile/PreloadScanner.h"

#include "Compile/Dimension.h"
#include "Compile/HtmlSpace.h"
#include "Compile/ImageCollection.h"
#include "Compile/ImageSelection.h"
#include "Compile/UrlResolution.h"
#include "Css/MediaQuery.h"
#include "Css/SheetParser.h"
#include "Css/StyleContext.h"
#include "Html/DocumentStorage.h"
#include "Html/Tokenizer.h"
#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Compile {

namespace {

using Quorvane::EqualsIgnoreAsciiCase;

bool PreloadIsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (name == n) return true;
    return false;
}

// Start tags the head holds; any other one begins the body.
bool InHeadElement(std::string_view name) {
    return PreloadIsOneOf(name, {"html", "head", "base", "basefont", "bgsound", "link", "meta", "noframes", "script",
                                 "style", "template", "title", "noscript"});
}

// The HTML standard's start tags that end foreign content (tree construction, "in foreign
// content", a start tag named one of these).
bool EndsForeignContent(std::string_view name) {
    return PreloadIsOneOf(name, {"b",  "big",  "blockquote", "body", "br",   "center",  "code",  "dd",     "div",
                                 "dl", "dt",   "em",         "embed", "h1",  "h2",      "h3",    "h4",     "h5",
                                 "h6", "head", "hr",         "i",    "img",  "li",      "listing", "menu", "meta",
                                 "nobr", "ol", "p",          "pre",  "ruby", "s",       "small", "span",   "strong",
                                 "strike", "sub", "sup",     "table", "tt",  "u",       "ul",    "var"});
}

bool AsciiOnly(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool NotBlank(std::string_view s) {
    for (char c : s)
        if (!IsHtmlSpace(c)) return true;
    return false;
}

bool PreloadMedia(void* memo, std::string_view text) { return static_cast<MediaMemo*>(memo)->Evaluate(text); }

constexpr std::uint64_t kOpen = UINT64_MAX;  // the construct has not all come

// The tokenizer's white space once CR is read as LF.
bool PreloadSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }
bool PreloadAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct TagBounds {
    std::uint64_t nameEnd = 0;
    std::uint64_t end = kOpen;  // one past the '>'
};

// Where a tag whose name starts at `q` ends, by the HTML standard's tokenizer states from
// the tag name to the '>' that emits it (attribute names and values, quoted or not, the
// self-closing flag); character references never hold a quote, white space or '>'.
TagBounds FindTagEnd(std::string_view s, std::uint64_t q) {
    const std::uint64_t n = s.size();
    std::uint64_t i = q;
    while (i < n && !PreloadSpace(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    TagBounds b;
    b.nameEnd = i;
    enum { BeforeName, Name, AfterName, BeforeValue, Double, Single, Unquoted, AfterQuoted, SelfClosing } st = BeforeName;
    for (; i < n; ++i) {
        const char c = s[i];
        switch (st) {
            case BeforeName:
                if (PreloadSpace(c)) break;
                if (c == '/') st = SelfClosing;
                else if (c == '>') return b.end = i + 1, b;
                else st = Name;
                break;
            case Name:
                if (PreloadSpace(c)) st = AfterName;
                else if (c == '/') st = SelfClosing;
                else if (c == '>') return b.end = i + 1, b;
                else if (c == '=') st = BeforeValue;
                break;
            case AfterName:
                if (PreloadSpace(c)) break;
                if (c == '/') st = SelfClosing;
                else if (c == '=') st = BeforeValue;
                else if (c == '>') return b.end = i + 1, b;
                else st = Name;
                break;
            case BeforeValue:
                if (PreloadSpace(c)) break;
                if (c == '"') st = Double;
                else if (c == '\'') st = Single;
                else if (c == '>') return b.end = i + 1, b;
                else st = Unquoted;
                break;
            case Double:
            case Single: {
                // A quoted value runs to its quote, whatever it holds.
                const std::uint64_t q = s.find(st == Double ? '"' : '\'', i);
                if (q == std::string_view::npos) return b;
                i = q;
                st = AfterQuoted;
                break;
            }
            case Unquoted:
                if (PreloadSpace(c)) st = BeforeName;
                else if (c == '>') return b.end = i + 1, b;
                break;
            case AfterQuoted:
                if (PreloadSpace(c)) st = BeforeName;
                else if (c == '/') st = SelfClosing;
                else if (c == '>') return b.end = i + 1, b;
                else st = BeforeName, --i;  // read again as the start of a name
                break;
            case SelfClosing:
                if (c == '>') return b.end = i + 1, b;
                st = BeforeName, --i;
                break;
        }
    }
    return b;
}

// One past a comment begun at `at` ("<!--"): "-->" or "--!>" after any run of dashes, or
// the abrupt "<!-->" and "<!--->".
std::uint64_t CommentEnd(std::string_view s, std::uint64_t at) {
    const std::uint64_t n = s.size(), i = at + 4;
    if (i < n && s[i] == '>') return i + 1;
    if (i + 1 < n && s[i] == '-' && s[i + 1] == '>') return i + 2;
    for (std::uint64_t p = s.find("--", i); p != std::string_view::npos; p = s.find("--", p + 1)) {
        std::uint64_t k = p + 2;
        while (k < n && s[k] == '-') ++k;
        if (k >= n) return kOpen;
        if (s[k] == '>') return k + 1;
        if (s[k] == '!') {
            if (k + 1 >= n) return kOpen;
            if (s[k + 1] == '>') return k + 2;
        }
        p = k - 1;
    }
    return kOpen;
}

std::uint64_t PastFirst(std::string_view s, std::uint64_t from, std::string_view what) {
    const std::uint64_t p = s.find(what, from);
    return p == std::string_view::npos ? kOpen : p + what.size();
}

// Elements whose contents the tokenizer reads as text (scripting off: noscript is not one).
bool TextElement(std::string_view name) {
    return PreloadIsOneOf(name, {"style", "xmp", "iframe", "noembed", "noframes", "title", "textarea", "script", "plaintext"});
}

// A tag's name as noted: lower case, "?" for one with a byte the tokenizer replaces (NUL,
// bytes outside ASCII), which no name the scan acts on has.
std::string LowerName(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return "?";
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

// The names the scan acts on are short: a longer one is read as no name of these.
struct ShortName {
    char bytes[12];
    std::size_t size = 0;
    explicit ShortName(std::string_view s) {
        if (s.size() > sizeof bytes) return;
        for (char c : s) bytes[size++] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    std::string_view View() const { return {bytes, size}; }
};

}  // namespace

struct PreloadScanner::Tag {
    Html::HtmlToken token;
    std::optional<std::string_view> Value(std::string_view name) const {
        for (std::uint64_t i = 0; i < token.attributeCount; ++i) {
            const Html::TokenAttribute& a = token.attributes[i];
            if (std::string_view(reinterpret_cast<const char*>(a.name), a.nameLength) == name)
                return std::string_view(reinterpret_cast<const char*>(a.value), a.valueLength);
        }
        return std::nullopt;
    }
};

PreloadScanner::PreloadScanner(std::string documentUrl, const CompileViewport& viewport)
    : documentUrl_(std::move(documentUrl)), base_(documentUrl_), viewport_(viewport) {}
PreloadScanner::~PreloadScanner() = default;
PreloadScanner::PreloadScanner(PreloadScanner&&) noexcept = default;
PreloadScanner& PreloadScanner::operator=(PreloadScanner&&) noexcept = default;

std::vector<PreloadRequest> PreloadScanner::Scan(std::span<const std::uint8_t> arrived, bool complete) {
    std::vector<PreloadRequest> out;
    if (stopped_ || arrived.size() < scannedTo_) return out;
    const std::uint64_t fresh = arrived.size() - scannedTo_, again = scannedTo_ - pos_;
    // Reading again at most twice what is new keeps the whole scan linear in the bytes.
    if (!complete && (fresh == 0 || 2 * fresh < again)) return out;
    const std::string_view s(reinterpret_cast<const char*>(arrived.data()), arrived.size());
    if (scannedTo_ == 0) {
        if (s.size() < 2 && !complete) return out;
        // UTF-16 bytes are no tokens; the compile reads them.
        if (s.starts_with("\xFE\xFF") || s.starts_with("\xFF\xFE")) {
            stopped_ = true;
            return out;
        }
    }
    read_ += s.size() - pos_;
    while (pos_ < s.size() && !stopped_) {
        const std::uint64_t lt = s.find('<', pos_);
        const std::uint64_t textEnd = lt == std::string_view::npos ? s.size() : lt;
        if (headOpen_ && foreignDepth_ == 0 && NotBlank(s.substr(pos_, textEnd - pos_))) CloseHead(out);
        pos_ = textEnd;
        if (lt == std::string_view::npos) break;
        const std::uint64_t end = Construct(s, lt, complete, out);
        if (end == kOpen) break;
        pos_ = end;
    }
    scannedTo_ = s.size();
    if (complete || stopped_) {
        stopped_ = true;
        CloseHead(out);
    }
    return out;
}

std::uint64_t PreloadScanner::Construct(std::string_view s, std::uint64_t at, bool complete,
                                        std::vector<PreloadRequest>& out) {
    const std::uint64_t n = s.size();
    // What cannot end before the input does is dropped at its end, as the tokenizer does.
    const auto open = [&] { return complete ? n : kOpen; };
    if (at + 1 >= n) return open();
    const char c = s[at + 1];
    if (c == '!') {
        const std::string_view rest = s.substr(at);
        if (rest.starts_with("<!--")) return CommentEnd(s, at) == kOpen ? open() : CommentEnd(s, at);
        if (std::string_view("<!--").starts_with(rest)) return open();
        if (foreignDepth_ > 0) {
            if (rest.starts_with("<![CDATA[")) {
                const std::uint64_t e = PastFirst(s, at + 9, "]]>");
                return e == kOpen ? open() : e;
            }
            if (std::string_view("<![CDATA[").starts_with(rest)) return open();
        }
        const std::uint64_t e = PastFirst(s, at + 2, ">");  // a doctype or a bogus comment
        return e == kOpen ? open() : e;
    }
    if (c == '?') {
        const std::uint64_t e = PastFirst(s, at + 2, ">");
        return e == kOpen ? open() : e;
    }
    if (c == '/') {
        if (at + 2 >= n) return open();
        if (s[at + 2] == '>') return at + 3;
        if (!PreloadAlpha(s[at + 2])) {
            const std::uint64_t e = PastFirst(s, at + 2, ">");
            return e == kOpen ? open() : e;
        }
        const TagBounds b = FindTagEnd(s, at + 2);
        if (b.end == kOpen) return open();
        const std::string_view raw = s.substr(at + 2, b.nameEnd - at - 2);
        if (tagLog_) tagLog_->emplace_back(at, "/" + LowerName(raw));
        EndTag(s, at, ShortName(raw).View(), out);
        return b.end;
    }
    if (!PreloadAlpha(c)) {
        // A '<' that opens nothing is text, and text ends the head.
        if (foreignDepth_ == 0) CloseHead(out);
        return at + 1;
    }
    const TagBounds b = FindTagEnd(s, at + 1);
    if (b.end == kOpen) return open();
    const std::string_view raw = s.substr(at + 1, b.nameEnd - at - 1);
    const ShortName shortName(raw);
    const std::string_view name = shortName.View();
    if (foreignDepth_ == 0 && TextElement(name)) {
        // The element is one construct: nothing of it counts until its end tag has come.
        std::uint64_t contentEnd = n, end = n;
        if (name == "plaintext") {
            stopped_ = true;
        } else {
            const std::uint64_t close = TextElementEnd(s, at, b.end, name, name == "script");
            if (close == kOpen && !complete) return kOpen;
            if (close != kOpen) {
                contentEnd = close;
                end = FindTagEnd(s, close + 2).end;
            }
        }
        if (tagLog_) tagLog_->emplace_back(at, LowerName(raw));
        StartTag(s, at, b.end, name, out);
        if (name == "style") StyleImports(s.substr(b.end, contentEnd - b.end), out);
        if (contentEnd < n && tagLog_) tagLog_->emplace_back(contentEnd, "/" + std::string(name));
        return end;
    }
    if (tagLog_) tagLog_->emplace_back(at, LowerName(raw));
    StartTag(s, at, b.end, name, out);
    return b.end;
}

// The start of the end tag that closes a text element whose contents begin at `from`, or
// kOpen. A script whose text opens "<!--" is left to the tokenizer's escape states.
std::uint64_t PreloadScanner::TextElementEnd(std::string_view s, std::uint64_t tag, std::uint64_t from,
                                             std::string_view name, bool script) {
    const std::uint64_t n = s.size();
    for (std::uint64_t p = s.find("</", from); p != std::string_view::npos; p = s.find("</", p + 2)) {
        const std::uint64_t k = p + 2 + name.size();
        if (k >= n) return kOpen;
        if (!EqualsIgnoreAsciiCase(s.substr(p + 2, name.size()), name)) continue;
        if (!PreloadSpace(s[k]) && s[k] != '/' && s[k] != '>') continue;
        if (FindTagEnd(s, p + 2).end == kOpen) return kOpen;
        if (!script || s.substr(from, p - from).find("<!--") == std::string_view::npos) return p;
        break;
    }
    if (!script) return kOpen;
    // The script's own states, from the tokenizer: its start tag, so that its end tag is
    // the one that ends it, then its text.
    const std::string_view element = s.substr(tag);
    if (s.substr(from).find("</") == std::string_view::npos) return kOpen;
    const Html::DocumentSizePlan plan = Html::PlanDocumentStorage(element.size());
    if (element.size() > storagePlanned_ || !storage_ || storage_->Failed()) {
        storage_.reset();
        storagePlanned_ = std::max<std::uint64_t>(element.size(), 2 * storagePlanned_);
        storage_ = std::make_unique<Html::DocumentStorage>(
            Html::DocumentStorage::Create(Html::PlanDocumentStorage(storagePlanned_), Quorvane::VirtualMemoryBackend()));
    }
    if (!dom_) dom_ = std::make_unique<Html::DomStorage>();
    if (storage_->Failed() || !storage_->TryReuse(plan) || !dom_->Reset(storage_->Working())) return kOpen;
    Html::Tokenizer tokenizer;
    tokenizer.Init({reinterpret_cast<const unsigned char*>(element.data()), element.size()}, *dom_);
    const Core::Result<Html::HtmlToken> start = tokenizer.NextToken();
    if (!start || start->type != Html::HtmlTokenType::StartTag) return kOpen;
    tokenizer.SetState(Html::kScriptData);
    for (;;) {
        const Core::Result<Html::HtmlToken> t = tokenizer.NextToken();
        if (!t || t->type == Html::HtmlTokenType::EndOfFile) return kOpen;
        if (t->type != Html::HtmlTokenType::EndTag) continue;
        const std::uint64_t p = tag + t->position;
        return FindTagEnd(s, p + 2).end == kOpen ? kOpen : p;
    }
}

bool PreloadScanner::Tokenize(std::string_view tag, Tag& into) {
    const Html::DocumentSizePlan plan = Html::PlanDocumentStorage(tag.size());
    if (tag.size() > storagePlanned_ || !storage_ || storage_->Failed()) {
        storage_.reset();
        storagePlanned_ = std::max<std::uint64_t>({tag.size(), 2 * storagePlanned_, 4096});
        storage_ = std::make_unique<Html::DocumentStorage>(
            Html::DocumentStorage::Create(Html::PlanDocumentStorage(storagePlanned_), Quorvane::VirtualMemoryBackend()));
    }
    if (!dom_) dom_ = std::make_unique<Html::DomStorage>();
    if (storage_->Failed() || !storage_->TryReuse(plan) || !dom_->Reset(storage_->Working())) return false;
    Html::Tokenizer tokenizer;
    tokenizer.Init({reinterpret_cast<const unsigned char*>(tag.data()), tag.size()}, *dom_);
    const Core::Result<Html::HtmlToken> t = tokenizer.NextToken();
    if (!t || t->type != Html::HtmlTokenType::StartTag) return false;
    into.token = *t;
    return true;
}

void PreloadScanner::StartTag(std::string_view s, std::uint64_t at, std::uint64_t end, std::string_view name,
                              std::vector<PreloadRequest>& out) {
    const std::string_view text = s.substr(at, end - at);
    Tag t;
    if (foreignDepth_ > 0) {
        const bool font = name == "font" && Tokenize(text, t) &&
                          (t.Value("color") || t.Value("face") || t.Value("size"));
        if (!font && !EndsForeignContent(name)) {
            if ((name == "svg" || name == "math") && Tokenize(text, t) && !t.token.selfClosing) ++foreignDepth_;
            // An svg style is a sheet of the page too; its text is plain text, not raw.
            if (name == "style") foreignStyle_ = end;
            return;
        }
        foreignDepth_ = 0;
    }
    if (name == "svg" || name == "math") {
        if (Tokenize(text, t) && !t.token.selfClosing) ++foreignDepth_;
        CloseHead(out);
        return;
    }
    if (!InHeadElement(name)) CloseHead(out);
    if (name == "template") {
        ++templateDepth_;
    } else if (name == "picture") {
        inPicture_ = true;
        sources_.clear();
    } else if (name == "base") {
        // The first base with an href is the document's, wherever it stands.
        if (baseSeen_ || !Tokenize(text, t)) return;
        const auto href = t.Value("href");
        if (!href) return;
        baseSeen_ = true;
        base_ = ResolveUrl(documentUrl_, *href).value_or(documentUrl_);
        for (const Held& h : held_) Emit(h.reference, h.kind, h.layoutWidth, out);
        held_.clear();
    } else if (name == "link") {
        if (!Tokenize(text, t)) return;
        const auto rel = t.Value("rel");
        const auto href = t.Value("href");
        if (!rel || !href || t.Value("disabled")) return;
        bool sheet = false;
        for (std::string_view r = *rel; !r.empty();) {
            while (!r.empty() && IsHtmlSpace(r.front())) r.remove_prefix(1);
            std::size_t k = 0;
            while (k < r.size() && !IsHtmlSpace(r[k])) ++k;
            sheet = sheet || EqualsIgnoreAsciiCase(r.substr(0, k), "stylesheet");
            r.remove_prefix(k);
        }
        if (sheet) Ask(*href, PreloadKind::Stylesheet, 0, out);
    } else if (name == "source" && inPicture_) {
        if (!Tokenize(text, t)) return;
        const auto copy = [&](std::string_view n) -> std::optional<std::string> {
            const auto v = t.Value(n);
            return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
        };
        sources_.push_back(SourceCopy{copy("srcset"), copy("media"), copy("type"), copy("sizes")});
    } else if (name == "img") {
        // Images under a template are never drawn, so never asked for.
        if (templateDepth_ == 0 && Tokenize(text, t)) Image(t, out);
    } else if (name == "video") {
        if (templateDepth_ != 0 || !Tokenize(text, t)) return;
        if (const auto poster = t.Value("poster")) {
            const auto width = t.Value("width");
            const auto value = width ? ParseDimensionValue(*width) : std::nullopt;
            Ask(*poster, PreloadKind::Image, value ? double(value->integer) : 0, out);
        }
    }
}

void PreloadScanner::EndTag(std::string_view s, std::uint64_t at, std::string_view name, std::vector<PreloadRequest>& out) {
    if (foreignDepth_ > 0) {
        if (name == "svg" || name == "math") --foreignDepth_;
        else if (name == "br" || name == "p") foreignDepth_ = 0;
        if (name == "style" && foreignStyle_ != kOpen && foreignStyle_ <= at) {
            const std::string_view css = s.substr(foreignStyle_, at - foreignStyle_);
            if (css.find('<') == std::string_view::npos) StyleImports(css, out);
        }
        foreignStyle_ = kOpen;
        return;
    }
    if (name == "template" && templateDepth_ > 0) {
        --templateDepth_;
    } else if (name == "picture") {
        inPicture_ = false;
        sources_.clear();
    } else if (PreloadIsOneOf(name, {"head", "body", "html", "br"})) {
        CloseHead(out);
    }
}

void PreloadScanner::Image(const Tag& t, std::vector<PreloadRequest>& out) {
    const auto srcset = t.Value("srcset");
    const bool own = !inPicture_ || sources_.empty();
    // A phone's layout width comes from the page's viewport meta: only a plain src is sure.
    if (viewport_.mobile && (srcset || !own)) return;
    if (!css_)
        css_ = std::make_unique<Css::StyleContext>(
            Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend()));
    if (!css_->HasStorage()) return;
    css_->Reset();
    MediaMemo memo;
    memo.context = css_.get();
    memo.viewport =
        Css::ViewportValues{viewport_.width, viewport_.height, viewport_.font_size, viewport_.media_preferences};
    ImageEnvironment environment;
    environment.viewportWidth = viewport_.width;
    environment.viewportHeight = viewport_.height;
    environment.fontSize = viewport_.font_size;
    environment.devicePixelRatio = viewport_.device_pixel_ratio;
    environment.modernImageTypes = viewport_.modern_image_formats;
    environment.mediaEvaluator = TextPredicate{&PreloadMedia, &memo};
    std::vector<PictureSourceAttributes> sources;
    if (inPicture_)
        for (const SourceCopy& s : sources_) {
            const auto view = [](const std::optional<std::string>& v) {
                return v ? std::optional<std::string_view>(*v) : std::nullopt;
            };
            sources.push_back(PictureSourceAttributes{view(s.srcset), view(s.media), view(s.type), view(s.sizes), 0});
        }
    const auto choice = SelectImageSource(sources, ImgAttributes{t.Value("src"), srcset, t.Value("sizes"), 1}, environment);
    if (!choice) return;
    double width = choice->sizes >= 0 ? choice->sizes : 0;
    if (const auto w = t.Value("width"))
        if (const auto value = ParseDimensionValue(*w)) width = double(value->integer);
    Ask(choice->url, PreloadKind::Image, width, out);
}

void PreloadScanner::StyleImports(std::string_view css, std::vector<PreloadRequest>& out) {
    if (!css_)
        css_ = std::make_unique<Css::StyleContext>(
            Css::StyleContext::Create(Css::StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend()));
    if (!css_->HasStorage()) return;
    css_->Reset();
    const Core::Result<std::vector<Css::ImportDiscovery>> imports = Css::DiscoverImports(*css_, css);
    if (!imports) return;
    for (const Css::ImportDiscovery& rule : *imports) Ask(rule.url, PreloadKind::Stylesheet, 0, out);
}

void PreloadScanner::Ask(std::string_view reference, PreloadKind kind, double width, std::vector<PreloadRequest>& out) {
    if (!NotBlank(reference) || !AsciiOnly(reference)) return;
    if (headOpen_ && !baseSeen_) {
        held_.push_back(Held{std::string(reference), kind, width});
        return;
    }
    Emit(reference, kind, width, out);
}

void PreloadScanner::Emit(std::string_view reference, PreloadKind kind, double width, std::vector<PreloadRequest>& out) {
    const std::optional<std::string> resolved = ResolveUrl(base_, reference);
    if (!resolved) return;
    std::string url(StripUrlFragment(*resolved));
    if (!asked_.emplace(url, kind).second) return;
    out.push_back(PreloadRequest{std::move(url), kind, width});
}

void PreloadScanner::CloseHead(std::vector<PreloadRequest>& out) {
    if (!headOpen_) return;
    headOpen_ = false;
    for (const Held& h : held_) Emit(h.reference, h.kind, h.layoutWidth, out);
    held_.clear();
}

}  // namespace Oskeldar::Brevanta::Compile
