#include "Css/SheetParser.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "Css/CssProperties.h"
#include "Css/CssVocabulary.h"
#include "Css/MediaQuery.h"
#include "Css/PhaseTimer.h"
#include "Css/RegisteredSyntax.h"
#include "Css/Selector.h"
#include "Css/Tokenizer.h"
#include "Css/UserAgentSheet.h"
#include "Css/ValueParser.h"
#include "Host/Arena.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using namespace TokenKindShort;

#define CSS_TRY(expr)                           \
    do {                                        \
        const Core::Status s_ = (expr);         \
        if (!s_.IsOk()) return s_;              \
    } while (0)

constexpr uint8_t kAtImport = 7, kAtLayer = 9, kAtMedia = 10, kAtSupports = 17, kAtContainer = 2, kAtCharset = 1,
                  kAtFontFace = 4, kAtKeyframes = 8, kAtProperty = 14;

struct MemoEntry {
    uint32_t keyOffset;
    uint32_t keyLength;
    uint32_t hash;
    uint32_t firstDeclaration;
    uint32_t declarationCount;
    uint16_t property;
    uint8_t important;
    uint8_t outcome;  // 0 parsed, 1 invalid value, 2 unrecognised property
    uint8_t reportKind;
};

struct DeclarationMemo {
    std::string_view text;
    uint32_t mask = 0;
    uint16_t slots[2048];
    MemoEntry entries[1024];
    uint32_t entryCount = 0;
};

struct ImportRecord {
    uint32_t atKeyword, url, mediaFirst, mediaEnd, layerKind, layerFirst, layerEnd, resume;
};

struct ImportCollector {
    ImportRecord records[kMaxImports];
    uint32_t count = 0;
    uint32_t position = 0;
};

struct PendingRun {
    uint32_t firstDeclaration;
    uint8_t recordEmpty;
};

uint64_t Span(uint32_t offset, uint32_t length) { return uint64_t(offset) | (uint64_t(length) << 32); }

// Layers by (parent, name) for one parse, so that finding a layer costs one probe instead
// of a walk over every layer (50,000 @layer blocks made that walk quadratic). Built from the
// context's layers on first use; each hit is checked against the table, so a layer a
// restore took away is never returned.
class LayerIndex {
public:
    Core::Result<uint32_t> FindOrAdd(StyleContext& ctx, std::string_view segment, uint32_t parentLayer) {
        CatchUp(ctx);
        const auto [b, e] = byKey_.equal_range(Key(segment, parentLayer));
        uint32_t found = 0;
        for (auto it = b; it != e; ++it) {
            const uint32_t id = it->second;
            if (id > ctx._layers.count) continue;
            const LayerRecord& r = ctx._layers[id - 1];
            if (!r.anonymous && r.parentLayer == parentLayer && ctx.TextAt(r.nameOffset, r.nameLength) == segment &&
                (found == 0 || id < found))
                found = id;
        }
        if (found) return found;
        const auto r = FindOrAddLayer(ctx, segment, parentLayer, false);
        if (r) CatchUp(ctx);
        return r;
    }

private:
    static uint64_t Key(std::string_view name, uint32_t parent) {
        return std::hash<std::string_view>{}(name) ^ (uint64_t(parent) * 0x9E3779B97F4A7C15ull);
    }
    void CatchUp(const StyleContext& ctx) {
        if (indexed_ > ctx._layers.count) {
            byKey_.clear();
            indexed_ = 0;
        }
        for (; indexed_ < ctx._layers.count; ++indexed_) {
            const LayerRecord& r = ctx._layers[indexed_];
            if (!r.anonymous) byKey_.emplace(Key(ctx.TextAt(r.nameOffset, r.nameLength), r.parentLayer), indexed_ + 1);
        }
    }
    std::unordered_multimap<uint64_t, uint32_t> byKey_;
    uint32_t indexed_ = 0;
};

// Upper bounds, counted on the bytes, of the layers and rules a sheet can add: for every
// "layer" (an @layer rule or a layer() function) one anonymous block plus one per name
// segment up to the end of its prelude, and a rule per "{". A parse that runs out of room
// asks for these at once, so that one grow of the context serves the whole sheet instead
// of a re-parse for every doubling.
struct SheetBounds {
    uint64_t layers = 0, rules = 0;
};

SheetBounds CountSheetBounds(std::string_view text) {
    SheetBounds b;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') ++b.rules;
        if ((c | 0x20) != 'l' || i + 5 > text.size() || !EqualsIgnoringAsciiCase(text.substr(i, 5), "layer")) continue;
        b.layers += 2;
        size_t j = i + 5;
        for (; j < text.size() && text[j] != ';' && text[j] != '{' && text[j] != ')' && text[j] != '}'; ++j)
            if (text[j] == '.' || text[j] == ',') ++b.layers;
        i = j - 1;
    }
    return b;
}

void AskForBounds(StyleContext& ctx, const SheetBounds& b) {
    auto ask = [](auto& table, uint64_t more) {
        const uint64_t need = uint64_t(table.count) + more;
        if (need > table.limit) table.demand = std::max(table.demand, need);
    };
    ask(ctx._layers, b.layers);
    ask(ctx._rules, b.rules);
}

class SheetParser {
public:
    SheetParser(StyleContext& c) : ctx(c) {}

    StyleContext& ctx;
    uint32_t sheet = 0;
    uint8_t origin = 1;
    std::string_view text;
    ImportCollector* importCollector = nullptr;
    DeclarationMemo* memo = nullptr;
    uint32_t layer = 0;
    LayerIndex layers;
    uint8_t memoFrozen = 0;
    uint8_t importsAllowed = 1;
    ParentRange parent{};
    uint32_t depth = 0;

    const CssToken& Tok(uint32_t i) const { return ctx._tokens.items[i]; }
    std::string_view Text(uint32_t i) const { return ctx.TokenText(i); }
    bool IsDelim(uint32_t i, char c) const { return Tok(i).kind == K::Delimiter && Tok(i).delimiter == uint8_t(c); }
    bool IsIdent(uint32_t i, std::string_view s) const {
        return Tok(i).kind == K::Ident && EqualsIgnoringAsciiCase(Text(i), s);
    }
    uint32_t Skip(uint32_t i, uint32_t end) const { return ctx.SkipWhitespace(i, end); }
    uint32_t Next(uint32_t i, uint32_t end) const { return std::min(ctx.NextComponent(i), end); }
    uint32_t EndOfInput() const { return ctx._tokens.count - 1; }
    uint32_t BlockClose(uint32_t open, uint32_t end) const {
        return std::min(BlockEnd(ctx._tokens, open, EndOfInput()), end);
    }
    void Report(uint8_t kind, uint32_t token, uint32_t detail, uint64_t extra = 0) {
        const uint32_t at = ctx._tokens.count ? Tok(std::min(token, EndOfInput())).start : 0;
        ctx.Report(kind, sheet, at, detail, extra);
    }
    // The first semicolon or {} block at this level from i, or end.
    uint32_t FindPreludeEnd(uint32_t i, uint32_t end) const {
        while (i < end && Tok(i).kind != K::Semicolon && Tok(i).kind != K::OpenCurly) i = Next(i, end);
        return i;
    }
    uint32_t FindBlock(uint32_t i, uint32_t end) const {
        while (i < end && Tok(i).kind != K::OpenCurly) i = Next(i, end);
        return i;
    }
    std::string_view Source(uint32_t first, uint32_t last) const {
        const uint32_t a = std::min<uint32_t>(Tok(first).start, uint32_t(text.size()));
        const uint32_t b = std::min<uint32_t>(Tok(last).end, uint32_t(text.size()));
        return b > a ? text.substr(a, b - a) : std::string_view();
    }

    Core::Status ParseRuleList(uint32_t first, uint32_t end, uint32_t condition, bool top);
    Core::Status ParseStyleRule(uint32_t p, uint32_t block, uint32_t end, uint32_t condition, uint32_t& next,
                                PendingRun* enclosing);
    Core::Status ParseNestedBlock(uint32_t first, uint32_t end, uint32_t condition, uint8_t recordEmpty);
    Core::Status FinishRule(PendingRun& run, uint32_t condition);
    Core::Result<uint32_t> ParseDeclarationBlock(uint32_t first, uint32_t end);
    Core::Status ParseDeclarationList(uint32_t first, uint32_t end);
    Core::Status ParseItem(uint32_t name, uint32_t valueEnd);
    Core::Status ParseDeclaration(uint32_t name, uint32_t end);
    Core::Status StoreByName(std::string_view name, uint32_t v, uint32_t ve, uint8_t important);
    Core::Result<bool> ParseQuirkyValue(uint16_t property, uint32_t v, uint32_t ve, uint8_t important);
    Core::Result<ParseResult> LegacyCheck(uint8_t which, uint32_t v, uint32_t ve);
    void MemoInsert(const MemoEntry& e);
    const MemoEntry* MemoLookup(std::string_view key, uint32_t hash, uint8_t important) const;
    Core::Status MemoReplay(const MemoEntry& e, uint32_t name);

    Core::Result<uint32_t> ParseAtRule(uint32_t a, uint32_t e, uint32_t condition);
    bool ParseImportPrelude(uint32_t a, uint32_t p, ImportRecord& out);
    void ReportUnhandledAtRule(uint32_t a);
    bool ParseLayerName(uint32_t& p, uint32_t end, uint32_t* segments, uint32_t& count);
    bool IsLayerNameList(uint32_t first, uint32_t end);
    Core::Result<uint32_t> ResolveTokens(const uint32_t* segments, uint32_t count, uint32_t parentLayer);
    Core::Status ParseLayerRule(uint32_t a, uint32_t preludeEnd, bool block, uint32_t blockClose, uint32_t condition);
    Core::Status ParseBlockContents(uint32_t open, uint32_t close, uint32_t condition);
    Core::Status ParseContainerRule(uint32_t a, uint32_t preludeEnd, uint32_t open, uint32_t close, uint32_t condition);

    // Font faces, keyframes and property registrations.
    struct FaceBuild {
        bool hasFamily = false;
        uint32_t familyOffset = 0, familyLength = 0;
        uint16_t weightMin = 400, weightMax = 400, style = 0;
        uint32_t firstSource = 0, firstRange = 0;
    };
    struct TextResult {
        bool valid;
        uint32_t offset, length;
    };
    Core::Status ParseFontFace(uint32_t a, uint32_t first, uint32_t end);
    Core::Status ParseFontFaceDescriptor(uint32_t name, uint32_t v, uint32_t ve, FaceBuild& face);
    Core::Result<TextResult> ParseFamilyName(uint32_t first, uint32_t end);
    Core::Result<std::optional<FontSourceRecord>> ParseFontSource(uint32_t first, uint32_t end);
    Core::Status ParseUnicodeRanges(uint32_t v, uint32_t ve, uint32_t firstRange);
    std::optional<uint16_t> ParseFontWeightValue(uint32_t token, bool whole) const;

    Core::Status ParseKeyframesRule(uint32_t a, uint32_t preludeEnd, uint32_t close);
    Core::Status ParseKeyframeRule(uint32_t first, uint32_t block, uint32_t close);
    uint32_t ParseKeyframeSelectors(uint32_t first, uint32_t end, uint16_t (&out)[32]) const;

    struct RegistrationBuild {
        PropertyRegistration record{};
        bool hasSyntax = false, hasInherits = false;
        uint32_t initialFirst = 0, initialEnd = 0;
    };
    Core::Status ParsePropertyRule(uint32_t a, uint32_t preludeEnd, uint32_t close, uint32_t condition);
    Core::Status ParsePropertyDescriptor(uint32_t name, uint32_t v, uint32_t ve, RegistrationBuild& reg);
    Core::Result<TextResult> ParseRegisteredValue(const RegistrationBuild& reg, uint32_t v, uint32_t ve);
    // Calls f(name, value first, value end) for every "ident :" item of a descriptor block.
    template <typename F>
    Core::Status ForEachDescriptor(uint32_t first, uint32_t end, F&& f);

    struct Supports {
        bool result;
        bool valid;
    };
    Core::Result<Supports> EvaluateSupports(uint32_t first, uint32_t end);
    Core::Result<Supports> EvaluateSupportsInParens(uint32_t token, uint32_t end);
    Core::Result<Supports> SupportsDeclaration(uint32_t name, uint32_t v, uint32_t ve);
};

// ---- rules ----

Core::Status SheetParser::ParseRuleList(uint32_t first, uint32_t end, uint32_t condition, bool top) {
    uint32_t p = first;
    while (p < end) {
        const CssToken& t = Tok(p);
        if (t.kind == K::Whitespace) {
            ++p;
            continue;
        }
        if (top && (t.kind == K::Cdo || t.kind == K::Cdc)) {
            ++p;
            continue;
        }
        if (top && importsAllowed) {
            bool keep = false;
            if (t.kind == K::AtKeyword) {
                const std::string_view n = Text(p);
                if (EqualsIgnoringAsciiCase(n, "import") || EqualsIgnoringAsciiCase(n, "charset")) keep = true;
                else if (EqualsIgnoringAsciiCase(n, "layer")) {
                    const uint32_t pe = FindPreludeEnd(p + 1, end);
                    keep = pe >= end || Tok(pe).kind == K::Semicolon;
                }
            }
            if (!keep) importsAllowed = 0;
        }
        if (importCollector && !importsAllowed) return Core::Status::Ok();
        if (t.kind == K::AtKeyword) {
            const auto next = ParseAtRule(p, end, condition);
            if (!next) return Core::Status::Fail(next.error());
            p = *next;
            continue;
        }
        const uint32_t block = FindBlock(p, end);
        if (block >= end) {
            Report(kReportSyntax, p, 0);
            return Core::Status::Ok();
        }
        uint32_t next = 0;
        CSS_TRY(ParseStyleRule(p, block, end, condition, next, nullptr));
        p = next;
    }
    return Core::Status::Ok();
}

Core::Status SheetParser::ParseStyleRule(uint32_t p, uint32_t block, uint32_t end, uint32_t condition, uint32_t& next,
                                         PendingRun* enclosing) {
    const uint32_t close = BlockClose(block, end);
    next = std::min(close + 1, end);
    uint32_t firstSelector = 0;
    SelectorStatus st;
    {
        const PhaseTimer timer(kTimingSelectorLists);
        st = ParseSelectorList(ctx, sheet, p, block, firstSelector, parent);
    }
    if (!st.ok) return Core::Status::Fail(Core::Error(st.value));
    if (!st.value) return Core::Status::Ok();
    if (enclosing) CSS_TRY(FinishRule(*enclosing, condition));
    const ParentRange saved = parent;
    parent = ParentRange{firstSelector, ctx._selectors.count - firstSelector, 1};
    ++depth;
    const Core::Status s = ParseNestedBlock(block + 1, close, condition, 1);
    --depth;
    parent = saved;
    if (enclosing) *enclosing = PendingRun{ctx._declarations.count, 0};
    return s;
}

Core::Status SheetParser::FinishRule(PendingRun& run, uint32_t condition) {
    const uint32_t count = ctx._declarations.count - run.firstDeclaration;
    if (count || run.recordEmpty) {
        RuleRecord r{};
        r.firstSelector = parent.firstSelector;
        r.selectorCount = parent.selectorCount;
        r.firstDeclaration = run.firstDeclaration;
        r.declarationCount = count;
        r.condition = condition;
        r.origin = origin;
        for (uint32_t i = 0; i < count; ++i) {
            const DeclarationRecord& d = ctx._declarations[run.firstDeclaration + i];
            if (IsGeneratedContentValue(d.property, d.value)) r.hasGeneratedContent = 1;
        }
        r.sheet = sheet;
        r.layer = layer;
        if (!ctx._rules.Append(r)) return Core::Status::Fail(Core::Error::ArenaFull);
    }
    run = PendingRun{ctx._declarations.count, 0};
    return Core::Status::Ok();
}

Core::Status SheetParser::ParseNestedBlock(uint32_t first, uint32_t end, uint32_t condition, uint8_t recordEmpty) {
    PendingRun run{ctx._declarations.count, recordEmpty};
    uint32_t p = first;
    while (true) {
        const auto q = ParseDeclarationBlock(p, end);
        if (!q) return Core::Status::Fail(q.error());
        p = *q;
        if (p >= end) return FinishRule(run, condition);
        if (Tok(p).kind == K::AtKeyword) {
            const uint32_t pe = FindPreludeEnd(p + 1, end);
            bool conditional = false;
            if (pe < end && Tok(pe).kind == K::OpenCurly) {
                const auto id = FindAtRuleStrippingWebkit(Text(p));
                conditional = id && (*id == kAtLayer || *id == kAtMedia || *id == kAtSupports);
            }
            if (conditional) CSS_TRY(FinishRule(run, condition));
            const auto next = ParseAtRule(p, end, condition);
            if (!next) return Core::Status::Fail(next.error());
            if (conditional) run = PendingRun{ctx._declarations.count, 0};
            p = *next;
            continue;
        }
        uint32_t i = p;
        while (i < end && Tok(i).kind != K::Semicolon && Tok(i).kind != K::OpenCurly) i = Next(i, end);
        if (i >= end) {
            Report(kReportSyntax, p, 0);
            p = end;
            continue;
        }
        if (Tok(i).kind == K::Semicolon) {
            Report(kReportSyntax, p, 0);
            p = i + 1;
            continue;
        }
        if (depth >= kMaxStyleRuleDepth) {
            Report(kReportDepth, p, 0);
            p = std::min(BlockClose(i, end) + 1, end);
            continue;
        }
        uint32_t next = 0;
        CSS_TRY(ParseStyleRule(p, i, end, condition, next, &run));
        p = next;
    }
}

// ---- declarations ----

Core::Result<uint32_t> SheetParser::ParseDeclarationBlock(uint32_t first, uint32_t end) {
    const PhaseTimer timer(kTimingDeclarationBlocks);
    uint32_t p = first;
    while (p < end) {
        const CssToken& t = Tok(p);
        if (t.kind == K::Whitespace || t.kind == K::Semicolon) {
            ++p;
            continue;
        }
        if (t.kind != K::Ident) return p;
        const std::string_view name = Text(p);
        uint32_t itemEnd, valueEnd;
        if (name.size() >= 2 && name[0] == '-' && name[1] == '-') {
            uint32_t i = p;
            while (i < end && Tok(i).kind != K::Semicolon) i = Next(i, end);
            itemEnd = i;
            valueEnd = i;
        } else {
            uint32_t i = p;
            while (i < end && Tok(i).kind != K::Semicolon && Tok(i).kind != K::OpenCurly) i = Next(i, end);
            if (i < end && Tok(i).kind == K::OpenCurly) {
                const uint32_t c = Skip(p + 1, end);
                const bool direct = c < end && Tok(c).kind == K::Colon && Skip(c + 1, end) == i;
                if (!direct) return p;
                itemEnd = BlockClose(i, end);
                valueEnd = std::min(itemEnd + 1, end);
            } else {
                itemEnd = i;
                valueEnd = i;
            }
        }
        if (const Core::Status s = ParseItem(p, valueEnd); !s.IsOk()) return Core::Fail(s.Code());
        p = std::min(itemEnd + 1, end);
    }
    return end;
}

Core::Status SheetParser::ParseItem(uint32_t name, uint32_t valueEnd) {
    const uint32_t before = ctx._declarations.count;
    CSS_TRY(ParseDeclaration(name, valueEnd));
    for (uint32_t i = before; i < ctx._declarations.count; ++i) ctx._declarations[i].sourceOffset = Tok(name).start;
    return Core::Status::Ok();
}

Core::Status SheetParser::ParseDeclarationList(uint32_t first, uint32_t end) {
    uint32_t p = first;
    while (p < end) {
        const CssToken& t = Tok(p);
        if (t.kind == K::Whitespace || t.kind == K::Semicolon) {
            ++p;
            continue;
        }
        uint32_t i = p;
        while (i < end && Tok(i).kind != K::Semicolon && Tok(i).kind != K::OpenCurly) i = Next(i, end);
        const bool hasBlock = i < end && Tok(i).kind == K::OpenCurly;
        const uint32_t itemEnd = hasBlock ? BlockClose(i, end) : i;
        if (t.kind == K::Ident) {
            CSS_TRY(ParseItem(p, hasBlock ? std::min(itemEnd + 1, end) : itemEnd));
        } else if (t.kind == K::AtKeyword) {
            ReportUnhandledAtRule(p);
        } else {
            Report(hasBlock ? kReportDepth : kReportSyntax, p, 0);
        }
        p = std::min(itemEnd + 1, end);
    }
    return Core::Status::Ok();
}

Core::Status SheetParser::ParseDeclaration(uint32_t n, uint32_t e) {
    const uint32_t colon = Skip(n + 1, e);
    if (colon >= e || Tok(colon).kind != K::Colon) {
        Report(kReportSyntax, n, 0);
        return Core::Status::Ok();
    }
    const uint32_t v = colon + 1;
    uint32_t ve = e;
    while (ve > v && Tok(ve - 1).kind == K::Whitespace) --ve;
    uint8_t important = 0;
    if (ve > v + 1 && IsIdent(ve - 1, "important")) {
        uint32_t b = ve - 1;
        while (b > v && Tok(b - 1).kind == K::Whitespace) --b;
        if (b > v && IsDelim(b - 1, '!')) {
            important = 1;
            ve = b - 1;
        }
    }
    const uint32_t valueEndForKey = ve;
    while (ve > v && Tok(ve - 1).kind == K::Whitespace) --ve;
    const std::string_view name = Text(n);
    if (name.size() >= 2 && name[0] == '-' && name[1] == '-') return StoreByName(name, v, ve, important);
    if (const uint8_t legacy = FindLegacyWebkitProperty(name)) {
        const auto check = LegacyCheck(legacy, v, ve);
        if (!check) return Core::Status::Fail(check.error());
        if (check->accepted) return StoreByName(name, v, ve, important);
        Report(check->outcome, n, 0, Span(Tok(n).textOffset, Tok(n).textLength));
        return Core::Status::Ok();
    }
    std::string_view key;
    uint32_t hash = 0;
    if (memo && valueEndForKey > n) {
        key = Source(n, valueEndForKey - 1);
        hash = DeclarationMemoHash(key);
        if (const MemoEntry* hit = MemoLookup(key, hash, important)) return MemoReplay(*hit, n);
    }
    MemoEntry entry{};
    if (memo) {
        entry.keyOffset = uint32_t(key.data() - text.data());
        entry.keyLength = uint32_t(key.size());
        entry.hash = hash;
        entry.important = important;
    }
    const auto property = FindPropertyWithAliases(name);
    if (!property) {
        Report(kReportUnknownProperty, n, 0, Span(Tok(n).textOffset, Tok(n).textLength));
        entry.outcome = 2;
        if (memo) MemoInsert(entry);
        return Core::Status::Ok();
    }
    entry.property = *property;
    if (ctx.ContainsVar(v, ve)) {
        const std::string_view raw = ve > v ? Source(Skip(v, ve), ve - 1) : std::string_view();
        const uint32_t textAt = ctx._text.count;
        char* dst = ctx._text.Extend(uint32_t(raw.size()));
        if (!dst && !raw.empty()) return Core::Status::Fail(Core::Error::ArenaFull);
        if (!raw.empty()) std::memcpy(dst, raw.data(), raw.size());
        const Core::Status s = ValueParser::DeclarePrepared(ctx, *property,
                                                            CssValue::Pending(*property, textAt, uint32_t(raw.size())),
                                                            important);
        if (!s.IsOk()) ctx._text.CutBack(textAt);
        return s;
    }
    const uint32_t before = ctx._declarations.count;
    // Made in place: a failure later overwritten draws GCC's false -Wmaybe-uninitialized at -O1.
    Core::Result<ParseResult> result = [&] {
        const PhaseTimer timer(kTimingPropertyValues);
        return ValueParser::ParseValue(ctx, *property, v, ve, important);
    }();
    if (!result) return Core::Status::Fail(result.error());
    if (!result->accepted && ctx.quirksMode && origin == 1) {
        const auto quirky = ParseQuirkyValue(*property, v, ve, important);
        if (!quirky) return Core::Status::Fail(quirky.error());
        if (*quirky) return Core::Status::Ok();
    }
    if (!result->accepted) {
        Report(result->outcome, n, *property);
        entry.outcome = 1;
        entry.reportKind = result->outcome;
    } else {
        entry.firstDeclaration = before;
        entry.declarationCount = ctx._declarations.count - before;
        for (uint32_t i = before; i < ctx._declarations.count; ++i) {
            const uint8_t k = uint8_t(ctx._declarations[i].value.kind);
            if (k == 4 || (k >= 10 && k <= 14) || k >= 68) return Core::Status::Ok();
        }
    }
    if (memo) MemoInsert(entry);
    return Core::Status::Ok();
}

// Quirks mode's two value quirks (the Quirks Mode standard), tried when the value is
// refused as written: a bare number in a length of the listed properties is taken in px
// (clip's rect() too), and 3 or 6 hex digits without "#" are a colour in the listed
// colour properties. The tokens are rewritten for the one parse and put back after.
Core::Result<bool> SheetParser::ParseQuirkyValue(uint16_t property, uint32_t v, uint32_t ve, uint8_t important) {
    static const auto lists = [] {
        struct Lists {
            std::vector<uint16_t> lengths, colors;
            uint16_t clip = 0;
        } l;
        for (const char* n : {"background-position", "border-spacing", "border-bottom-width", "border-left-width",
                              "border-right-width", "border-top-width", "border-width", "bottom", "clip", "font-size",
                              "height", "left", "letter-spacing", "margin", "margin-bottom", "margin-left",
                              "margin-right", "margin-top", "max-height", "max-width", "min-height", "min-width",
                              "padding", "padding-bottom", "padding-left", "padding-right", "padding-top", "right",
                              "text-indent", "top", "vertical-align", "width", "word-spacing"})
            if (const auto id = CssProperties::Find(n)) l.lengths.push_back(*id);
        for (const char* n : {"background-color", "border-bottom-color", "border-color", "border-left-color",
                              "border-right-color", "border-top-color", "color"})
            if (const auto id = CssProperties::Find(n)) l.colors.push_back(*id);
        l.clip = CssProperties::Find("clip").value_or(0);
        return l;
    }();
    const bool length = std::find(lists.lengths.begin(), lists.lengths.end(), property) != lists.lengths.end();
    const bool color = std::find(lists.colors.begin(), lists.colors.end(), property) != lists.colors.end();
    if ((!length && !color) || v >= ve) return false;
    std::vector<std::pair<uint32_t, CssToken>> saved;
    const uint32_t textAt = ctx._text.count;
    auto appendText = [&](std::string_view bytes) -> std::optional<uint32_t> {
        const uint32_t at = ctx._text.count;
        char* dst = ctx._text.Extend(uint32_t(bytes.size()));
        if (!dst) return std::nullopt;
        std::memcpy(dst, bytes.data(), bytes.size());
        return at;
    };
    auto isHex = [](std::string_view t) {
        return (t.size() == 3 || t.size() == 6) &&
               std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    if (color) {
        const uint32_t first = Skip(v, ve);
        if (first + 1 != ve) return false;
        const CssToken& t = Tok(first);
        std::string digits;
        if (t.kind == K::Ident) {
            digits = std::string(Text(first));
        } else if ((t.kind == K::Number || t.kind == K::Dimension) && t.integer && t.Number() >= 0 &&
                   Source(first, first).find_first_of("+-") == std::string_view::npos) {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(t.Number())).ptr;
            digits.assign(buffer, end);
            if (t.kind == K::Dimension) digits += Text(first);
            if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
        }
        if (!isHex(digits)) return false;
        const auto at = appendText(digits);
        if (!at) return Core::Fail(Core::Error::ArenaFull);
        saved.emplace_back(first, t);
        CssToken& w = ctx._tokens.items[first];
        w.kind = K::Hash;
        w.hashIsId = 0;
        w.textOffset = *at;
        w.textLength = uint32_t(digits.size());
    } else {
        const auto px = appendText("px");
        if (!px) return Core::Fail(Core::Error::ArenaFull);
        for (uint32_t i = v; i < ve;) {
            const CssToken& t = Tok(i);
            if (t.kind == K::Function && !(property == lists.clip && EqualsIgnoringAsciiCase(Text(i), "rect"))) {
                i = Next(i, ve);
                continue;
            }
            if (t.kind == K::Number) {
                saved.emplace_back(i, t);
                CssToken& w = ctx._tokens.items[i];
                w.kind = K::Dimension;
                w.textOffset = *px;
                w.textLength = 2;
            }
            ++i;
        }
        if (saved.empty()) {
            ctx._text.CutBack(textAt);
            return false;
        }
    }
    const auto result = ValueParser::ParseValue(ctx, property, v, ve, important);
    for (const auto& [i, t] : saved) ctx._tokens.items[i] = t;
    if (!result) return Core::Fail(result.error());
    if (!result->accepted) ctx._text.CutBack(textAt);
    return result->accepted;
}

Core::Status SheetParser::StoreByName(std::string_view name, uint32_t v, uint32_t ve, uint8_t important) {
    const uint32_t textAt = ctx._text.count, names = ctx._customNames.count;
    const auto index = ctx.InternCustomName(name);
    if (!index) return Core::Status::Fail(index.error());
    CssValue value{};
    const uint32_t s = Skip(v, ve);
    std::optional<CssValueKind> wide;
    if (s + 1 == ve && Tok(s).kind == K::Ident) {
        const std::string_view w = Text(s);
        if (EqualsIgnoringAsciiCase(w, "initial")) wide = CssValueKind::Initial;
        else if (EqualsIgnoringAsciiCase(w, "inherit")) wide = CssValueKind::Inherit;
        else if (EqualsIgnoringAsciiCase(w, "unset") || EqualsIgnoringAsciiCase(w, "revert") ||
                 EqualsIgnoringAsciiCase(w, "revert-layer"))
            wide = CssValueKind::Unset;
    }
    if (wide) {
        value = CssValue::Simple(*wide);
    } else {
        const std::string_view raw = s < ve ? Source(s, ve - 1) : std::string_view();
        const uint32_t at = ctx._text.count;
        char* dst = ctx._text.Extend(uint32_t(raw.size()));
        if (!dst && !raw.empty()) {
            ctx._customNames.CutBack(names);
            ctx._text.CutBack(textAt);
            return Core::Status::Fail(Core::Error::ArenaFull);
        }
        if (!raw.empty()) std::memcpy(dst, raw.data(), raw.size());
        value = CssValue::RawText(at, uint32_t(raw.size()));
    }
    if (!ctx._declarations.Append(DeclarationRecord{0, important, 0, value, *index + 1, 0xFFFFFFFFu})) {
        ctx._customNames.CutBack(names);
        ctx._text.CutBack(textAt);
        return Core::Status::Fail(Core::Error::ArenaFull);
    }
    return Core::Status::Ok();
}

Core::Result<ParseResult> SheetParser::LegacyCheck(uint8_t which, uint32_t v, uint32_t ve) {
    const uint32_t s = Skip(v, ve);
    if (s >= ve) return ParseResult{false, kOutcomeInvalid};
    if (s + 1 == ve && Tok(s).kind == K::Ident && CssWideKeywords::Is(Text(s))) return ParseResult{true, 0};
    if (ctx.ContainsVar(v, ve)) return ParseResult{true, 0};
    if (which == 1) {
        const StyleCheckpoint cp = ctx.Checkpoint();
        const auto r = ValueParser::ParseValue(ctx, *CssProperties::Find("line-clamp"), v, ve, 0);
        ctx.Restore(cp);
        return r;
    }
    if (s + 1 == ve && Tok(s).kind == K::Ident) {
        for (std::string_view w : {"horizontal", "vertical", "inline-axis", "block-axis"})
            if (EqualsIgnoringAsciiCase(Text(s), w)) return ParseResult{true, 0};
        return ParseResult{false, kOutcomeUnknownIdentifier};
    }
    return ParseResult{false, kOutcomeInvalid};
}

const MemoEntry* SheetParser::MemoLookup(std::string_view key, uint32_t hash, uint8_t important) const {
    for (uint32_t slot = hash & memo->mask, probes = 0; memo->slots[slot] && probes <= memo->mask;
         slot = (slot + 1) & memo->mask, ++probes) {
        const MemoEntry& e = memo->entries[memo->slots[slot] - 1];
        if (e.important == important && e.keyLength == key.size() && text.substr(e.keyOffset, e.keyLength) == key)
            return &e;
    }
    return nullptr;
}

void SheetParser::MemoInsert(const MemoEntry& e) {
    if (!memo || memoFrozen || memo->entryCount == (memo->mask + 1) / 2) return;
    uint32_t slot = e.hash & memo->mask;
    while (memo->slots[slot]) slot = (slot + 1) & memo->mask;
    memo->entries[memo->entryCount] = e;
    memo->slots[slot] = uint16_t(++memo->entryCount);
}

Core::Status SheetParser::MemoReplay(const MemoEntry& e, uint32_t n) {
    if (e.outcome == 1) {
        Report(e.reportKind, n, e.property);
    } else if (e.outcome == 2) {
        Report(kReportUnknownProperty, n, 0, Span(Tok(n).textOffset, Tok(n).textLength));
    } else {
        const uint32_t before = ctx._declarations.count;
        for (uint32_t i = 0; i < e.declarationCount; ++i) {
            DeclarationRecord d = ctx._declarations[e.firstDeclaration + i];
            d.customName = 0;
            d.sourceOffset = 0xFFFFFFFFu;
            if (!ctx._declarations.Append(d)) {
                ctx._declarations.CutBack(before);
                return Core::Status::Fail(Core::Error::ArenaFull);
            }
        }
    }
    return Core::Status::Ok();
}

// ---- at-rules ----

void SheetParser::ReportUnhandledAtRule(uint32_t a) {
    const auto id = CssAtRules::Find(Text(a));
    if (id) Report(kReportAtRule, a, *id);
    else Report(kReportAtRule, a, 0, Span(Tok(a).textOffset, Tok(a).textLength));
}

bool SheetParser::ParseImportPrelude(uint32_t a, uint32_t pe, ImportRecord& out) {
    out = ImportRecord{a, 0, 0, 0, 0, 0, 0, 0};
    uint32_t p = Skip(a + 1, pe);
    if (p >= pe) return false;
    if (Tok(p).kind == K::String || Tok(p).kind == K::Url) {
        if (Tok(p).textLength == 0) return false;
        out.url = p;
        ++p;
    } else if (Tok(p).kind == K::Function && EqualsIgnoringAsciiCase(Text(p), "url")) {
        const uint32_t close = BlockClose(p, pe);
        const uint32_t s = Skip(p + 1, close);
        if (s >= close || Tok(s).kind != K::String || Skip(s + 1, close) != close || Tok(s).textLength == 0) return false;
        out.url = s;
        p = Next(p, pe);
    } else {
        return false;
    }
    p = Skip(p, pe);
    if (p < pe && IsIdent(p, "layer")) {
        out.layerKind = 1;
        p = Skip(p + 1, pe);
    } else if (p < pe && Tok(p).kind == K::Function && EqualsIgnoringAsciiCase(Text(p), "layer")) {
        const uint32_t close = BlockClose(p, pe);
        uint32_t q = Skip(p + 1, close);
        uint32_t segments[64];
        uint32_t count = 0;
        const uint32_t nameFirst = q;
        if (!ParseLayerName(q, close, segments, count)) return false;
        const uint32_t nameEnd = q;
        if (Skip(q, close) != close) return false;
        out.layerKind = 2;
        out.layerFirst = nameFirst;
        out.layerEnd = nameEnd;
        p = Skip(Next(p, pe), pe);
    }
    for (uint32_t i = p; i < pe; i = Next(i, pe))
        if (Tok(i).kind == K::Function && EqualsIgnoringAsciiCase(Text(i), "supports")) return false;
    uint32_t me = pe;
    while (me > p && Tok(me - 1).kind == K::Whitespace) --me;
    out.mediaFirst = p;
    out.mediaEnd = me;
    return true;
}

// ident ('.' ident)*, no whitespace, no CSS-wide keyword; segment tokens out.
bool SheetParser::ParseLayerName(uint32_t& p, uint32_t end, uint32_t* segments, uint32_t& count) {
    count = 0;
    while (true) {
        if (p >= end || Tok(p).kind != K::Ident || CssWideKeywords::Is(Text(p))) return false;
        if (count == 64) return false;
        segments[count++] = p;
        ++p;
        if (p + 1 < end + 1 && p < end && IsDelim(p, '.')) {
            ++p;
            continue;
        }
        return true;
    }
}

bool SheetParser::IsLayerNameList(uint32_t first, uint32_t end) {
    uint32_t p = Skip(first, end);
    if (p >= end) return false;
    while (true) {
        uint32_t segments[64];
        uint32_t count = 0;
        if (!ParseLayerName(p, end, segments, count)) return false;
        p = Skip(p, end);
        if (p >= end) return true;
        if (Tok(p).kind != K::Comma) return false;
        p = Skip(p + 1, end);
        if (p >= end) return false;
    }
}

Core::Result<uint32_t> SheetParser::ResolveTokens(const uint32_t* segments, uint32_t count, uint32_t parentLayer) {
    uint32_t ref = parentLayer;
    for (uint32_t i = 0; i < count; ++i) {
        const auto r = layers.FindOrAdd(ctx, Text(segments[i]), ref);
        if (!r) return r;
        ref = *r;
    }
    return ref;
}

Core::Status SheetParser::ParseBlockContents(uint32_t open, uint32_t close, uint32_t condition) {
    if (parent.nested) return ParseNestedBlock(open + 1, close, condition, 0);
    return ParseRuleList(open + 1, close, condition, false);
}

Core::Status SheetParser::ParseLayerRule(uint32_t a, uint32_t pe, bool block, uint32_t close, uint32_t condition) {
    if (!block) {
        if (!IsLayerNameList(a + 1, pe)) {
            Report(kReportSyntax, a, kAtLayer);
            return Core::Status::Ok();
        }
        if (importCollector) return Core::Status::Ok();
        uint32_t p = Skip(a + 1, pe);
        while (p < pe) {
            uint32_t segments[64];
            uint32_t count = 0;
            ParseLayerName(p, pe, segments, count);
            const auto r = ResolveTokens(segments, count, layer);
            if (!r) return Core::Status::Fail(r.error());
            p = Skip(p, pe);
            if (p < pe) p = Skip(p + 1, pe);
        }
        return Core::Status::Ok();
    }
    uint32_t p = Skip(a + 1, pe);
    uint32_t target = 0;
    if (p >= pe) {
        LayerRecord r{0, 0, layer, 1};
        if (!ctx._layers.Append(r)) return Core::Status::Fail(Core::Error::ArenaFull);
        target = ctx._layers.count;
    } else {
        uint32_t segments[64];
        uint32_t count = 0;
        if (!ParseLayerName(p, pe, segments, count) || Skip(p, pe) != pe) {
            Report(kReportSyntax, a, kAtLayer);
            return Core::Status::Ok();
        }
        const auto r = ResolveTokens(segments, count, layer);
        if (!r) return Core::Status::Fail(r.error());
        target = *r;
    }
    const uint32_t saved = layer;
    layer = target;
    const Core::Status s = ParseBlockContents(pe, close, condition);
    layer = saved;
    return s;
}

Core::Status SheetParser::ParseContainerRule(uint32_t a, uint32_t pe, uint32_t open, uint32_t close,
                                             uint32_t condition) {
    uint32_t p = Skip(a + 1, pe);
    uint32_t nameOffset = 0, nameLength = 0;
    if (p < pe && Tok(p).kind == K::Ident && !IsIdent(p, "not") && !IsIdent(p, "and") && !IsIdent(p, "or") &&
        !IsIdent(p, "none")) {
        nameOffset = Tok(p).textOffset;
        nameLength = Tok(p).textLength;
        p = Skip(p + 1, pe);
    }
    bool comma = false;
    for (uint32_t i = p; i < pe; i = Next(i, pe))
        if (Tok(i).kind == K::Comma) comma = true;
    if (comma || (nameLength == 0 && p >= pe)) {
        Report(kReportInvalidMediaQuery, a, 0);
        return Core::Status::Ok();
    }
    const auto c = ParseContainerQueryList(ctx, sheet, p, pe, condition, nameOffset, nameLength);
    if (!c) return Core::Status::Fail(c.error());
    return ParseRuleList(open + 1, close, *c + 1, false);
}

Core::Result<uint32_t> SheetParser::ParseAtRule(uint32_t a, uint32_t e, uint32_t condition) {
    const uint32_t pe = FindPreludeEnd(a + 1, e);
    const bool block = pe < e && Tok(pe).kind == K::OpenCurly;
    const uint32_t close = block ? BlockClose(pe, e) : pe;
    const uint32_t next = block ? std::min(close + 1, e) : std::min(pe + 1, e);
    const std::string_view name = Text(a);
    if (!block && importsAllowed && EqualsIgnoringAsciiCase(name, "import") && !parent.nested) {
        ImportRecord rec;
        if (ParseImportPrelude(a, pe, rec)) {
            if (importCollector) {
                if (importCollector->count == kMaxImports) return Core::Fail(Core::Error::CountOverBudget);
                rec.resume = importCollector->position;
                importCollector->records[importCollector->count++] = rec;
                importCollector->position = next;
            }
            return next;
        }
    }
    if (EqualsIgnoringAsciiCase(name, "charset") && !block && !parent.nested && importsAllowed) return next;
    if (EqualsIgnoringAsciiCase(name, "layer") && !(parent.nested && !block)) {
        const Core::Status s = ParseLayerRule(a, pe, block, close, condition);
        if (!s.IsOk()) return Core::Fail(s.Code());
        return next;
    }
    const auto id = FindAtRuleStrippingWebkit(name);
    if (!block || !id || (parent.nested && *id != kAtMedia && *id != kAtSupports)) {
        ReportUnhandledAtRule(a);
        return next;
    }
    Core::Status s = Core::Status::Ok();
    switch (*id) {
        case kAtContainer: s = ParseContainerRule(a, pe, pe, close, condition); break;
        case kAtFontFace: s = ParseFontFace(a, pe + 1, close); break;
        case kAtKeyframes: s = ParseKeyframesRule(a, pe, close); break;
        case kAtProperty: s = ParsePropertyRule(a, pe, close, condition); break;
        case kAtMedia: {
            const auto c = ParseMediaQueryList(ctx, sheet, a + 1, pe, condition);
            if (!c) return Core::Fail(c.error());
            s = ParseBlockContents(pe, close, *c + 1);
            break;
        }
        case kAtSupports: {
            const auto r = EvaluateSupports(a + 1, pe);
            if (!r) return Core::Fail(r.error());
            if (!r->valid) Report(kReportSyntax, a, kAtSupports);
            else if (r->result) s = ParseBlockContents(pe, close, condition);
            break;
        }
        default: ReportUnhandledAtRule(a); break;
    }
    if (!s.IsOk()) return Core::Fail(s.Code());
    return next;
}

// ---- descriptor blocks ----

// Items end at a semicolon at this level or with a {} block; an item that is an ident,
// optional whitespace and a colon is a descriptor, its value trimmed of whitespace.
template <typename F>
Core::Status SheetParser::ForEachDescriptor(uint32_t first, uint32_t end, F&& f) {
    uint32_t p = first;
    while (p < end) {
        const K k = Tok(p).kind;
        if (k == K::Whitespace || k == K::Semicolon) {
            ++p;
            continue;
        }
        uint32_t i = p;
        while (i < end && Tok(i).kind != K::Semicolon && Tok(i).kind != K::OpenCurly) i = Next(i, end);
        uint32_t itemEnd = i;
        if (i < end && Tok(i).kind == K::OpenCurly) itemEnd = std::min(BlockClose(i, end) + 1, end);
        if (k == K::Ident) {
            const uint32_t colon = Skip(p + 1, itemEnd);
            if (colon < itemEnd && Tok(colon).kind == K::Colon) {
                const uint32_t v = Skip(colon + 1, itemEnd);
                uint32_t ve = itemEnd;
                while (ve > v && Tok(ve - 1).kind == K::Whitespace) --ve;
                CSS_TRY(f(p, v, ve));
            }
        }
        p = itemEnd < end && Tok(itemEnd).kind == K::Semicolon ? itemEnd + 1 : std::max(itemEnd, p + 1);
    }
    return Core::Status::Ok();
}

// ---- font faces ----

Core::Status SheetParser::ParseFontFace(uint32_t a, uint32_t first, uint32_t end) {
    static const uint16_t normal = CssKeywords::Find("normal").value_or(0);
    FaceBuild face;
    face.style = normal;
    face.firstSource = ctx._fontSources.count;
    face.firstRange = ctx._fontRanges.count;
    CSS_TRY(ForEachDescriptor(first, end, [&](uint32_t n, uint32_t v, uint32_t ve) {
        return ParseFontFaceDescriptor(n, v, ve, face);
    }));
    const uint32_t sources = ctx._fontSources.count - face.firstSource;
    const uint32_t ranges = ctx._fontRanges.count - face.firstRange;
    if (face.hasFamily && sources != 0) {
        FontFaceRecord r{};
        r.familyOffset = face.familyOffset;
        r.familyLength = face.familyLength;
        r.weightMin = face.weightMin;
        r.weightMax = face.weightMax;
        r.style = face.style;
        r.firstSource = face.firstSource;
        r.sourceCount = uint16_t(sources);
        r.sheet = sheet;
        r.firstRange = face.firstRange;
        r.rangeCount = uint16_t(ranges);
        if (!ctx._fontFaces.Append(r)) return Core::Status::Fail(Core::Error::ArenaFull);
        return Core::Status::Ok();
    }
    ctx._fontSources.CutBack(face.firstSource);
    ctx._fontRanges.CutBack(face.firstRange);
    Report(kReportSyntax, a, kAtFontFace);
    return Core::Status::Ok();
}

std::optional<uint16_t> SheetParser::ParseFontWeightValue(uint32_t t, bool whole) const {
    if (IsIdent(t, "normal")) return 400;
    if (IsIdent(t, "bold")) return 700;
    if (whole && IsIdent(t, "auto")) return 400;
    if (Tok(t).kind == K::Number && Tok(t).Number() >= 1 && Tok(t).Number() <= 1000) return uint16_t(Tok(t).Number());
    return std::nullopt;
}

Core::Status SheetParser::ParseFontFaceDescriptor(uint32_t n, uint32_t v, uint32_t ve, FaceBuild& face) {
    const std::string_view name = Text(n);
    if (EqualsIgnoringAsciiCase(name, "font-family")) {
        const auto r = ParseFamilyName(v, ve);
        if (!r) return Core::Status::Fail(r.error());
        if (r->valid) {
            face.hasFamily = true;
            face.familyOffset = r->offset;
            face.familyLength = r->length;
        }
    } else if (EqualsIgnoringAsciiCase(name, "src")) {
        ctx._fontSources.CutBack(face.firstSource);
        uint32_t p = v;
        while (p < ve) {
            uint32_t e = p;
            while (e < ve && Tok(e).kind != K::Comma) e = Next(e, ve);
            uint32_t s = Skip(p, e), t = e;
            while (t > s && Tok(t - 1).kind == K::Whitespace) --t;
            const auto src = ParseFontSource(s, t);
            if (!src) return Core::Status::Fail(src.error());
            if (*src && !ctx._fontSources.Append(**src)) return Core::Status::Fail(Core::Error::ArenaFull);
            p = e + 1;
        }
    } else if (EqualsIgnoringAsciiCase(name, "font-weight")) {
        uint32_t values[3];
        uint32_t count = 0;
        for (uint32_t p = v; p < ve; p = Skip(Next(p, ve), ve)) {
            if (count == 3) return Core::Status::Ok();
            values[count++] = p;
        }
        if (count == 0 || count > 2) return Core::Status::Ok();
        const auto w0 = ParseFontWeightValue(values[0], count == 1);
        const auto w1 = ParseFontWeightValue(values[count - 1], count == 1);
        if (!w0 || !w1) return Core::Status::Ok();
        face.weightMin = std::min(*w0, *w1);
        face.weightMax = std::max(*w0, *w1);
    } else if (EqualsIgnoringAsciiCase(name, "font-style")) {
        static const uint16_t normal = CssKeywords::Find("normal").value_or(0);
        static const uint16_t italic = CssKeywords::Find("italic").value_or(0);
        static const uint16_t oblique = CssKeywords::Find("oblique").value_or(0);
        if (v >= ve) return Core::Status::Ok();
        if (v + 1 == ve && (IsIdent(v, "normal") || IsIdent(v, "auto"))) face.style = normal;
        else if (v + 1 == ve && IsIdent(v, "italic")) face.style = italic;
        else if (IsIdent(v, "oblique")) face.style = oblique;
    } else if (EqualsIgnoringAsciiCase(name, "unicode-range")) {
        return ParseUnicodeRanges(v, ve, face.firstRange);
    }
    return Core::Status::Ok();
}

Core::Result<SheetParser::TextResult> SheetParser::ParseFamilyName(uint32_t first, uint32_t end) {
    first = Skip(first, end);
    while (end > first && Tok(end - 1).kind == K::Whitespace) --end;
    if (first >= end) return TextResult{false, 0, 0};
    if (first + 1 == end && Tok(first).kind == K::String) return TextResult{true, Tok(first).textOffset, Tok(first).textLength};
    uint32_t idents = 0;
    for (uint32_t p = first; p < end; ++p) {
        if (Tok(p).kind == K::Whitespace) continue;
        if (Tok(p).kind != K::Ident || CssWideKeywords::Is(Text(p))) return TextResult{false, 0, 0};
        ++idents;
    }
    if (idents == 1) return TextResult{true, Tok(first).textOffset, Tok(first).textLength};
    const uint32_t at = ctx._text.count;
    for (uint32_t p = first; p < end; ++p) {
        if (Tok(p).kind == K::Whitespace) continue;
        const uint32_t len = Tok(p).textLength + (p == first ? 0 : 1);
        char* dst = ctx._text.Extend(len);
        if (!dst) {
            ctx._text.CutBack(at);
            return Core::Fail(Core::Error::ArenaFull);
        }
        if (p != first) *dst++ = ' ';
        // The token's text lives earlier in the same table, which does not move.
        std::memcpy(dst, ctx._text.items + Tok(p).textOffset, Tok(p).textLength);
    }
    return TextResult{true, at, ctx._text.count - at};
}

Core::Result<std::optional<FontSourceRecord>> SheetParser::ParseFontSource(uint32_t first, uint32_t end) {
    if (first >= end) return std::optional<FontSourceRecord>();
    FontSourceRecord r{};
    uint32_t p = first;
    const CssToken& t = Tok(p);
    if (t.kind == K::Url) {
        r.locationOffset = t.textOffset;
        r.locationLength = t.textLength;
        ++p;
    } else if (t.kind == K::Function && EqualsIgnoringAsciiCase(Text(p), "url")) {
        const uint32_t close = BlockClose(p, end);
        const uint32_t s = Skip(p + 1, close);
        if (s >= close || Tok(s).kind != K::String || Skip(s + 1, close) != close) return std::optional<FontSourceRecord>();
        r.locationOffset = Tok(s).textOffset;
        r.locationLength = Tok(s).textLength;
        p = Next(p, end);
    } else if (t.kind == K::Function && EqualsIgnoringAsciiCase(Text(p), "local")) {
        const uint32_t close = BlockClose(p, end);
        if (Skip(Next(p, end), end) != end) return std::optional<FontSourceRecord>();
        const auto name = ParseFamilyName(p + 1, close);
        if (!name) return Core::Fail(name.error());
        if (!name->valid) return std::optional<FontSourceRecord>();
        r.locationOffset = name->offset;
        r.locationLength = name->length;
        r.isLocal = 1;
        return std::optional<FontSourceRecord>(r);
    } else {
        return std::optional<FontSourceRecord>();
    }
    for (p = Skip(p, end); p < end; p = Skip(Next(p, end), end)) {
        if (Tok(p).kind != K::Function) return std::optional<FontSourceRecord>();
        if (EqualsIgnoringAsciiCase(Text(p), "tech")) continue;
        if (!EqualsIgnoringAsciiCase(Text(p), "format")) return std::optional<FontSourceRecord>();
        const uint32_t close = BlockClose(p, end);
        const uint32_t s = Skip(p + 1, close);
        if (s >= close || (Tok(s).kind != K::String && Tok(s).kind != K::Ident) || Skip(s + 1, close) != close)
            return std::optional<FontSourceRecord>();
        r.formatOffset = Tok(s).textOffset;
        r.formatLength = Tok(s).textLength;
    }
    return std::optional<FontSourceRecord>(r);
}

namespace {
bool IsRangeSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// css-fonts-4 "unicode-range": U+ followed by hex digits with ? wildcards, or a
// hyphenated pair, in a comma-separated list. Scanned as characters: the tokenizer splits
// such text into idents, numbers and dimensions.
Core::Status SheetParser::ParseUnicodeRanges(uint32_t v, uint32_t ve, uint32_t firstRange) {
    const uint32_t before = ctx._fontRanges.count;
    const std::string_view s = ve > v ? Source(v, ve - 1) : std::string_view();
    size_t i = 0;
    bool ok = !s.empty();
    auto skip = [&] {
        while (i < s.size() && IsRangeSpace(s[i])) ++i;
    };
    while (ok) {
        skip();
        if (i + 1 >= s.size() || (s[i] != 'U' && s[i] != 'u') || s[i + 1] != '+') {
            ok = false;
            break;
        }
        i += 2;
        uint64_t first = 0, last = 0;
        uint32_t digits = 0, wildcards = 0;
        while (i < s.size() && digits < 6 && HexDigit(s[i]) >= 0) first = first * 16 + uint64_t(HexDigit(s[i++])), ++digits;
        last = first;
        while (i < s.size() && digits + wildcards < 6 && s[i] == '?') {
            first *= 16;
            last = last * 16 + 15;
            ++wildcards;
            ++i;
        }
        // "U+??" is a range of wildcards alone; no digits and no wildcards is not a range.
        if (digits + wildcards == 0 || (i < s.size() && (HexDigit(s[i]) >= 0 || s[i] == '?'))) {
            ok = false;
            break;
        }
        if (!wildcards && i < s.size() && s[i] == '-') {
            ++i;
            uint32_t d = 0;
            last = 0;
            while (i < s.size() && d < 6 && HexDigit(s[i]) >= 0) last = last * 16 + uint64_t(HexDigit(s[i++])), ++d;
            if (d == 0 || (i < s.size() && HexDigit(s[i]) >= 0)) {
                ok = false;
                break;
            }
        }
        if (first <= last && first <= 0x10FFFF) {
            if (!ctx._fontRanges.Append(UnicodeRangeRecord{uint32_t(first), uint32_t(std::min<uint64_t>(last, 0x10FFFF))})) {
                ctx._fontRanges.CutBack(before);
                return Core::Status::Fail(Core::Error::ArenaFull);
            }
        }
        skip();
        if (i >= s.size()) break;
        if (s[i] != ',') {
            ok = false;
            break;
        }
        ++i;
        skip();
        if (i >= s.size()) ok = false;
    }
    if (!ok) {
        ctx._fontRanges.CutBack(before);
        return Core::Status::Ok();
    }
    const uint32_t added = ctx._fontRanges.count - before;
    if (before != firstRange) {
        std::memmove(ctx._fontRanges.items + firstRange, ctx._fontRanges.items + before, added * sizeof(UnicodeRangeRecord));
        ctx._fontRanges.CutBack(firstRange + added);
    }
    return Core::Status::Ok();
}

// ---- keyframes ----

Core::Status SheetParser::ParseKeyframesRule(uint32_t a, uint32_t pe, uint32_t close) {
    const uint32_t p = Skip(a + 1, pe);
    const bool one = p < pe && Skip(p + 1, pe) == pe;
    const bool named = one && (Tok(p).kind == K::String ||
                               (Tok(p).kind == K::Ident && !IsIdent(p, "none") && !CssWideKeywords::Is(Text(p))));
    if (!named) {
        Report(kReportSyntax, a, kAtKeyframes);
        return Core::Status::Ok();
    }
    const uint32_t firstKeyframe = ctx._keyframes.count;
    for (uint32_t q = Skip(pe + 1, close); q < close; q = Skip(q, close)) {
        const uint32_t block = FindBlock(q, close);
        if (block >= close) {
            Report(kReportSyntax, q, kAtKeyframes);
            break;
        }
        const uint32_t blockClose = BlockClose(block, close);
        CSS_TRY(ParseKeyframeRule(q, block, blockClose));
        q = std::min(blockClose + 1, close);
    }
    const KeyframesRecord r{Tok(p).textOffset, Tok(p).textLength, firstKeyframe, ctx._keyframes.count - firstKeyframe, sheet};
    if (!ctx._keyframesRules.Append(r)) return Core::Status::Fail(Core::Error::ArenaFull);
    return Core::Status::Ok();
}

uint32_t SheetParser::ParseKeyframeSelectors(uint32_t first, uint32_t end, uint16_t (&out)[32]) const {
    uint32_t n = 0;
    uint32_t p = Skip(first, end);
    if (p >= end) return 0;
    while (true) {
        if (p >= end || n == 32) return 0;
        if (IsIdent(p, "from")) out[n++] = 0;
        else if (IsIdent(p, "to")) out[n++] = 65535;
        else if (Tok(p).kind == K::Percentage && Tok(p).Number() >= 0 && Tok(p).Number() <= 100)
            out[n++] = uint16_t(std::round(Tok(p).Number() / 100 * 65535));
        else return 0;
        p = Skip(p + 1, end);
        if (p >= end) return n;
        if (Tok(p).kind != K::Comma) return 0;
        p = Skip(p + 1, end);
    }
}

Core::Status SheetParser::ParseKeyframeRule(uint32_t first, uint32_t block, uint32_t close) {
    static const uint16_t timing = CssProperties::Find("animation-timing-function").value_or(0);
    uint16_t offsets[32];
    const uint32_t n = ParseKeyframeSelectors(first, block, offsets);
    if (n == 0) {
        Report(kReportSyntax, Skip(first, block), kAtKeyframes);
        return Core::Status::Ok();
    }
    const uint32_t before = ctx._declarations.count;
    // Filtering cuts declarations away, so no memo entry may point at them.
    memoFrozen = 1;
    const Core::Status s = ParseDeclarationList(block + 1, close);
    memoFrozen = 0;
    CSS_TRY(s);
    CssValue timingFunction{};
    uint32_t kept = before;
    for (uint32_t i = before; i < ctx._declarations.count; ++i) {
        const DeclarationRecord d = ctx._declarations[i];
        if (d.important) continue;
        if (d.property != 0 && d.property == timing) {
            timingFunction = d.value;
            continue;
        }
        if (d.property != 0 && CssProperties::Info(d.property).notAnimatable == kNotAnimatable) continue;
        ctx._declarations[kept++] = d;
    }
    ctx._declarations.CutBack(kept);
    for (uint32_t i = 0; i < n; ++i)
        if (!ctx._keyframes.Append(KeyframeRecord{offsets[i], timingFunction, before, kept - before}))
            return Core::Status::Fail(Core::Error::ArenaFull);
    return Core::Status::Ok();
}

// ---- property registrations ----

Core::Status SheetParser::ParsePropertyRule(uint32_t a, uint32_t pe, uint32_t close, uint32_t condition) {
    const uint32_t p = Skip(a + 1, pe);
    bool nameValid = false;
    uint8_t legacy = 0;
    if (p < pe && Skip(p + 1, pe) == pe && Tok(p).kind == K::Ident) {
        const std::string_view n = Text(p);
        legacy = origin == 0 ? FindLegacyWebkitProperty(n) : 0;
        nameValid = (n.size() > 2 && n[0] == '-' && n[1] == '-') || legacy;
    }
    const uint32_t components = ctx._syntaxComponents.count, textAt = ctx._text.count;
    RegistrationBuild reg;
    reg.record.firstSyntaxComponent = components;
    reg.record.condition = condition;
    reg.record.layer = layer;
    Core::Status s = ForEachDescriptor(pe + 1, close, [&](uint32_t n, uint32_t v, uint32_t ve) {
        return ParsePropertyDescriptor(n, v, ve, reg);
    });
    bool valid = s.IsOk() && nameValid && reg.hasSyntax && reg.hasInherits;
    if (valid && reg.record.hasInitialValue) {
        const auto r = ParseRegisteredValue(reg, reg.initialFirst, reg.initialEnd);
        if (!r) s = Core::Status::Fail(r.error());
        else if (!r->valid) valid = false;
        else {
            reg.record.initialOffset = r->offset;
            reg.record.initialLength = r->length;
        }
    } else if (valid && reg.record.syntaxComponentCount != 0) {
        valid = false;
    }
    if (s.IsOk() && valid) {
        const auto name = ctx.InternCustomName(Text(p));
        if (!name) s = Core::Status::Fail(name.error());
        else {
            reg.record.name = *name;
            if (!ctx._registrations.Append(reg.record)) s = Core::Status::Fail(Core::Error::ArenaFull);
        }
        if (s.IsOk() && legacy) {
            for (uint32_t i = 0; i < reg.record.syntaxComponentCount; ++i) {
                SyntaxComponent& c = ctx._syntaxComponents[components + i];
                c.caseInsensitive = 1;
                if (c.type == kSyntaxInteger) c.positiveInteger = 1;
            }
        }
        if (s.IsOk()) return s;
    }
    ctx._syntaxComponents.CutBack(components);
    ctx._text.CutBack(textAt);
    if (!s.IsOk()) return s;
    Report(kReportSyntax, a, kAtProperty);
    return Core::Status::Ok();
}

Core::Status SheetParser::ParsePropertyDescriptor(uint32_t n, uint32_t v, uint32_t ve, RegistrationBuild& reg) {
    const std::string_view name = Text(n);
    if (EqualsIgnoringAsciiCase(name, "syntax")) {
        if (v + 1 != ve || Tok(v).kind != K::String) return Core::Status::Ok();
        const uint32_t at = ctx._syntaxComponents.count;
        const auto r = ParseSyntaxDescriptor(ctx, Text(v));
        if (!r) return Core::Status::Fail(r.error());
        if (!r->valid) return Core::Status::Ok();
        const uint32_t first = reg.record.firstSyntaxComponent;
        if (at != first) {
            std::memmove(ctx._syntaxComponents.items + first, ctx._syntaxComponents.items + at,
                         r->components * sizeof(SyntaxComponent));
            ctx._syntaxComponents.CutBack(first + r->components);
        }
        reg.hasSyntax = true;
        reg.record.syntaxComponentCount = uint16_t(r->components);
    } else if (EqualsIgnoringAsciiCase(name, "inherits")) {
        if (v + 1 != ve || Tok(v).kind != K::Ident) return Core::Status::Ok();
        if (IsIdent(v, "true") || IsIdent(v, "false")) {
            reg.hasInherits = true;
            reg.record.inherits = IsIdent(v, "true");
        }
    } else if (EqualsIgnoringAsciiCase(name, "initial-value")) {
        uint32_t closers = 0, inside = 0;
        for (uint32_t i = v; i < ve; ++i) {
            const CssToken& t = Tok(i);
            if (t.kind == K::BadString || t.kind == K::BadUrl) return Core::Status::Ok();
            if (t.kind == K::CloseParen || t.kind == K::CloseSquare || t.kind == K::CloseCurly) ++closers;
            if ((t.kind == K::Function || t.kind == K::OpenParen || t.kind == K::OpenSquare || t.kind == K::OpenCurly) &&
                t.Match() > i && t.Match() < ve)
                ++inside;
        }
        if (closers != inside) return Core::Status::Ok();
        for (uint32_t i = v; i < ve; i = Next(i, ve))
            if (IsDelim(i, '!')) return Core::Status::Ok();
        reg.record.hasInitialValue = 1;
        reg.initialFirst = v;
        reg.initialEnd = ve;
    }
    return Core::Status::Ok();
}

Core::Result<SheetParser::TextResult> SheetParser::ParseRegisteredValue(const RegistrationBuild& reg, uint32_t v,
                                                                         uint32_t ve) {
    if (ctx.ContainsVar(v, ve)) return TextResult{false, 0, 0};
    const uint32_t at = ctx._text.count;
    if (reg.record.syntaxComponentCount) {
        const std::span<const SyntaxComponent> syntax(ctx._syntaxComponents.items + reg.record.firstSyntaxComponent,
                                                      reg.record.syntaxComponentCount);
        const SyntaxMatch m = MatchRegisteredSyntax(ctx, syntax, v, ve, text, ctx._text);
        if (!m.ok) return Core::Fail(Core::Error::ArenaFull);
        if (m.matched && !m.elementRelative && !m.rootRelative) return TextResult{true, at, ctx._text.count - at};
        ctx._text.CutBack(at);
        return TextResult{false, 0, 0};
    }
    if (v + 1 == ve && Tok(v).kind == K::Ident && CssWideKeywords::Is(Text(v))) return TextResult{false, 0, 0};
    const std::string_view raw = ve > v ? Source(v, ve - 1) : std::string_view();
    char* dst = ctx._text.Extend(uint32_t(raw.size()));
    if (!dst && !raw.empty()) return Core::Fail(Core::Error::ArenaFull);
    if (!raw.empty()) std::memcpy(dst, raw.data(), raw.size());
    return TextResult{true, at, uint32_t(raw.size())};
}

// ---- supports ----

Core::Result<SheetParser::Supports> SheetParser::EvaluateSupports(uint32_t first, uint32_t end) {
    uint32_t p = Skip(first, end);
    if (p >= end) return Supports{false, false};
    if (IsIdent(p, "not")) {
        p = Skip(p + 1, end);
        if (p >= end) return Supports{false, false};
        const auto r = EvaluateSupportsInParens(p, end);
        if (!r || !r->valid) return r;
        if (Skip(Next(p, end), end) < end) return Supports{false, false};
        return Supports{!r->result, true};
    }
    bool result = false;
    int op = 0;  // 1 and, 2 or
    bool firstOperand = true;
    while (true) {
        const auto r = EvaluateSupportsInParens(p, end);
        if (!r || !r->valid) return r;
        if (firstOperand) result = r->result;
        else result = op == 1 ? (result && r->result) : (result || r->result);
        firstOperand = false;
        p = Skip(Next(p, end), end);
        if (p >= end) return Supports{result, true};
        const int thisOp = IsIdent(p, "and") ? 1 : IsIdent(p, "or") ? 2 : 0;
        if (!thisOp || (op && thisOp != op)) return Supports{false, false};
        op = thisOp;
        p = Skip(p + 1, end);
        if (p >= end) return Supports{false, false};
    }
}

Core::Result<SheetParser::Supports> SheetParser::EvaluateSupportsInParens(uint32_t token, uint32_t end) {
    const CssToken& t = Tok(token);
    if (t.kind == K::Function) {
        if (!EqualsIgnoringAsciiCase(Text(token), "selector")) return Supports{false, true};
        const uint32_t close = BlockClose(token, end);
        const StyleCheckpoint cp = ctx.Checkpoint();
        uint32_t firstSelector = 0;
        const SelectorStatus st = ParseSelectorList(ctx, sheet, token + 1, close, firstSelector, ParentRange{});
        ctx.Restore(cp);
        if (!st.ok) return Core::Fail(Core::Error(st.value));
        return Supports{st.value == 1, true};
    }
    if (t.kind != K::OpenParen) return Supports{false, false};
    const uint32_t close = BlockClose(token, end);
    const uint32_t s = Skip(token + 1, close);
    if (s >= close || Tok(s).kind != K::Ident || IsIdent(s, "not")) {
        const auto r = EvaluateSupports(token + 1, close);
        if (!r) return r;
        return Supports{r->valid && r->result, true};
    }
    const uint32_t c = Skip(s + 1, close);
    if (c < close && Tok(c).kind == K::Colon) return SupportsDeclaration(s, c + 1, close);
    return Supports{false, true};
}

Core::Result<SheetParser::Supports> SheetParser::SupportsDeclaration(uint32_t name, uint32_t v, uint32_t ve) {
    const std::string_view n = Text(name);
    if (n.size() >= 2 && n[0] == '-' && n[1] == '-') return Supports{true, true};
    while (ve > v && Tok(ve - 1).kind == K::Whitespace) --ve;
    if (ve > v + 1 && IsIdent(ve - 1, "important")) {
        uint32_t b = ve - 1;
        while (b > v && Tok(b - 1).kind == K::Whitespace) --b;
        if (b > v && IsDelim(b - 1, '!')) ve = b - 1;
    }
    while (ve > v && Tok(ve - 1).kind == K::Whitespace) --ve;
    if (const uint8_t legacy = FindLegacyWebkitProperty(n)) {
        const auto r = LegacyCheck(legacy, v, ve);
        if (!r) return Core::Fail(r.error());
        return Supports{r->accepted, true};
    }
    const auto property = FindPropertyWithAliases(n);
    if (!property || Skip(v, ve) >= ve || *property == *CssProperties::Find("line-clamp")) return Supports{false, true};
    if (ctx.ContainsVar(v, ve)) return Supports{true, true};
    const StyleCheckpoint cp = ctx.Checkpoint();
    const auto r = ValueParser::ParseValue(ctx, *property, v, ve, 0);
    ctx.Restore(cp);
    if (!r) return Core::Fail(r.error());
    return Supports{r->accepted, true};
}

uint32_t MemoSlotsFor(size_t length) {
    uint32_t slots = 64;
    while (slots <= length / 2 && slots < 2048) slots <<= 1;
    return slots;
}

// Empties the tokens and tokenizes; on failure the context is back at `cp`.
Core::Status TokenizeEntry(StyleContext& ctx, std::string_view text, const StyleCheckpoint& cp) {
    ctx._tokens.Empty();
    const Core::Status s = Tokenize(text, ctx._tokens, ctx._text);
    if (!s.IsOk()) ctx.Rollback(cp);
    return s;
}

}  // namespace

uint32_t DeclarationMemoHash(std::string_view key) {
    constexpr uint64_t kM = 0xC2B2AE3D27D4EB4Full;
    uint64_t h = uint64_t(key.size()) * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        uint64_t w = 0;
        for (int b = 7; b >= 0; --b) w = (w << 8) | uint8_t(key[i + size_t(b)]);
        h = std::rotl((h ^ w) * kM, 29);
    }
    uint64_t t = 0;
    for (; i < key.size(); ++i) t = t * 256 + uint8_t(key[i]);
    return uint32_t(((h ^ t) * kM) >> 32);
}

std::string_view StripWebkitPrefix(std::string_view name) {
    if (name.size() > 8 && EqualsIgnoringAsciiCase(name.substr(0, 8), "-webkit-")) return name.substr(8);
    return name;
}

std::optional<uint8_t> FindAtRuleStrippingWebkit(std::string_view name) {
    if (const auto id = CssAtRules::Find(name)) return id;
    const std::string_view s = StripWebkitPrefix(name);
    if (s.size() != name.size()) return CssAtRules::Find(s);
    return std::nullopt;
}

uint8_t FindLegacyWebkitProperty(std::string_view name) {
    if (EqualsIgnoringAsciiCase(name, "-webkit-line-clamp")) return 1;
    if (EqualsIgnoringAsciiCase(name, "-webkit-box-orient")) return 2;
    return 0;
}

std::optional<uint16_t> FindPropertyWithAliases(std::string_view name) {
    if (const auto id = CssProperties::Find(name)) return id;
    static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
        {"grid-gap", "gap"}, {"grid-row-gap", "row-gap"}, {"grid-column-gap", "column-gap"}, {"word-wrap", "overflow-wrap"},
    };
    for (const auto& [alias, target] : kAliases)
        if (EqualsIgnoringAsciiCase(alias, name)) return CssProperties::Find(target);
    if (FindLegacyWebkitProperty(name)) return std::nullopt;
    const std::string_view s = StripWebkitPrefix(name);
    if (s.size() != name.size()) return CssProperties::Find(s);
    return std::nullopt;
}

bool IsGeneratedContentValue(uint16_t property, const CssValue& value) {
    static const uint16_t content = CssProperties::Find("content").value_or(0);
    static const uint16_t none = CssKeywords::Find("none").value_or(0);
    static const uint16_t normal = CssKeywords::Find("normal").value_or(0);
    if (property != content) return false;
    const bool plain = value.kind == CssValueKind::Keyword && value.aux == 0 && value.count == 0 && value.b == 0 &&
                       (value.a == none || value.a == normal);
    return !plain;
}

bool DeclarationsHaveGeneratedContent(std::span<const PropertyValuePair> pairs) {
    for (const PropertyValuePair& p : pairs)
        if (IsGeneratedContentValue(p.property, p.value)) return true;
    return false;
}

Core::Result<uint32_t> FindOrAddLayer(StyleContext& ctx, std::string_view segment, uint32_t parentLayer, bool search) {
    for (uint32_t i = 0; search && i < ctx._layers.count; ++i) {
        const LayerRecord& r = ctx._layers[i];
        if (!r.anonymous && r.parentLayer == parentLayer && ctx.TextAt(r.nameOffset, r.nameLength) == segment)
            return i + 1;
    }
    const uint32_t at = ctx._text.count;
    char* dst = ctx._text.Extend(uint32_t(segment.size()));
    if (!dst && !segment.empty()) return Core::Fail(Core::Error::ArenaFull);
    if (!segment.empty()) std::memcpy(dst, segment.data(), segment.size());
    if (!ctx._layers.Append(LayerRecord{at, uint32_t(segment.size()), parentLayer, 0})) {
        ctx._text.CutBack(at);
        return Core::Fail(Core::Error::ArenaFull);
    }
    return ctx._layers.count;
}

Core::Result<uint32_t> ResolveLayerName(StyleContext& ctx, std::string_view dotted, uint32_t parentLayer) {
    if (dotted.empty()) {
        if (!ctx._layers.Append(LayerRecord{0, 0, parentLayer, 1})) return Core::Fail(Core::Error::ArenaFull);
        return ctx._layers.count;
    }
    uint32_t ref = parentLayer;
    while (true) {
        const size_t dot = dotted.find('.');
        const auto r = FindOrAddLayer(ctx, dotted.substr(0, dot), ref);
        if (!r) return r;
        ref = *r;
        if (dot == std::string_view::npos) return ref;
        dotted.remove_prefix(dot + 1);
    }
}

Core::Result<uint32_t> ParseStyleSheet(StyleContext& ctx, std::string_view text, uint8_t origin, uint32_t condition,
                                       uint32_t layer) {
    if (uint64_t* timings = ThreadCompileTimings(); timings && origin == 1)
        timings[kTimingAuthorSheetBytes] += text.size();
    const StyleCheckpoint cp = ctx.Checkpoint();
    if (const Core::Status s = TokenizeEntry(ctx, text, cp); !s.IsOk()) {
        if (s.Code() == Core::Error::ArenaFull) AskForBounds(ctx, CountSheetBounds(text));
        return Core::Fail(s.Code());
    }
    const uint32_t sheet = ctx.SheetCounter();
    ctx.SetSheetCounter(sheet + 1);
    DeclarationMemo memoStorage;
    DeclarationMemo* memo = &memoStorage;
    memo->text = text;
    memo->mask = MemoSlotsFor(text.size()) - 1;
    std::memset(memo->slots, 0, sizeof memo->slots);
    SheetParser sp(ctx);
    sp.sheet = sheet;
    sp.origin = origin;
    sp.text = text;
    sp.memo = memo;
    sp.layer = layer;
    const Core::Status s = sp.ParseRuleList(0, ctx._tokens.count - 1, condition, true);
    if (!s.IsOk()) {
        ctx.Rollback(cp);
        if (s.Code() == Core::Error::ArenaFull) AskForBounds(ctx, CountSheetBounds(text));
        return Core::Fail(s.Code());
    }
    return sheet;
}

Core::Result<InlineRange> ParseInlineStyle(StyleContext& ctx, std::string_view text) {
    const StyleCheckpoint cp = ctx.Checkpoint();
    if (const Core::Status s = TokenizeEntry(ctx, text, cp); !s.IsOk()) return Core::Fail(s.Code());
    const uint32_t sheet = ctx.SheetCounter();
    ctx.SetSheetCounter(sheet + 1);
    SheetParser sp(ctx);
    sp.sheet = sheet;
    sp.origin = 1;
    sp.text = text;
    const uint32_t first = ctx._declarations.count;
    const Core::Status s = sp.ParseDeclarationList(0, ctx._tokens.count - 1);
    if (!s.IsOk()) {
        ctx.Rollback(cp);
        return Core::Fail(s.Code());
    }
    return InlineRange{first, ctx._declarations.count - first};
}

Core::Result<uint32_t> ParseMediaList(StyleContext& ctx, std::string_view text, uint32_t parentCondition) {
    const StyleCheckpoint cp = ctx.Checkpoint();
    if (const Core::Status s = TokenizeEntry(ctx, text, cp); !s.IsOk()) return Core::Fail(s.Code());
    const auto r = ParseMediaQueryList(ctx, ctx.SheetCounter(), 0, ctx._tokens.count - 1, parentCondition);
    if (!r) {
        ctx.Rollback(cp);
        return Core::Fail(r.error());
    }
    ctx._tokens.Empty();
    return *r + 1;
}

Core::Status ParseUserAgentSheet(StyleContext& ctx, bool quirks) {
    // One sheet either way, so author sheets keep their numbers.
    auto parse = [](std::string_view text) {
        auto* c = new StyleContext(StyleContext::Create(StyleLimits::Defaults(), Quorvane::VirtualMemoryBackend()));
        const auto r = ParseStyleSheet(*c, text, 0, 0, 0);
        if (!r) throw UserAgentSheetError(r.error());
        c->_tokens.Empty();
        return c;
    };
    if (quirks) {
        static StyleContext* uaQuirks = [&] {
            static const std::string text = std::string(UserAgentStyleSheet()) + std::string(QuirksModeStyleSheet());
            return parse(text);
        }();
        return StyleContext::CopyFrom(*uaQuirks, ctx);
    }
    static StyleContext* ua = parse(UserAgentStyleSheet());
    return StyleContext::CopyFrom(*ua, ctx);
}

Core::Result<std::vector<ImportDiscovery>> DiscoverImports(StyleContext& ctx, std::string_view text) {
    if (text.size() > kMaxCssTextBytes) return Core::Fail(Core::Error::LengthOverBudget);
    if (!IsValidUtf8(text)) return Core::Fail(Core::Error::InvalidUtf8);
    const PhaseTimer timer(kTimingImportDiscovery);
    std::vector<ImportDiscovery> out;
    // Quick test on the raw text: skip whitespace, comments, <!-- and -->.
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') ++i;
        else if (text.substr(i, 2) == "/*") {
            const size_t e = text.find("*/", i + 2);
            i = e == std::string_view::npos ? text.size() : e + 2;
        } else if (text.substr(i, 4) == "<!--") i += 4;
        else if (text.substr(i, 3) == "-->") i += 3;
        else break;
    }
    if (i >= text.size() || text[i] != '@') return out;
    size_t j = i + 1;
    auto nameByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               uint8_t(c) >= 0x80;
    };
    while (j < text.size() && nameByte(text[j])) ++j;
    const std::string_view name = text.substr(i + 1, j - i - 1);
    const bool cut = j < text.size() && (text[j] == '\\' || text[j] == '\0');
    if (!cut) {
        if (EqualsIgnoringAsciiCase(name, "layer")) {
            size_t k = j;
            while (k < text.size() && (nameByte(text[k]) || text[k] == ',' || text[k] == '.' || text[k] == ' ' ||
                                       text[k] == '\t' || text[k] == '\n' || text[k] == '\r' || text[k] == '\f'))
                ++k;
            if (k < text.size() && text[k] == '{') return out;
        } else if (!EqualsIgnoringAsciiCase(name, "import") && !EqualsIgnoringAsciiCase(name, "charset")) {
            return out;
        }
    }
    const StyleCheckpoint cp = ctx.Checkpoint();
    if (const Core::Status s = TokenizeEntry(ctx, text, cp); !s.IsOk()) return Core::Fail(s.Code());
    ImportCollector collector;
    SheetParser sp(ctx);
    sp.sheet = ctx.SheetCounter();
    sp.origin = 1;
    sp.text = text;
    sp.importCollector = &collector;
    const uint32_t end = ctx._tokens.count - 1;
    const Core::Status s = sp.ParseRuleList(0, end, 0, true);
    if (!s.IsOk()) {
        ctx.Rollback(cp);
        return Core::Fail(s.Code());
    }
    auto span = [&](uint32_t first, uint32_t last) {
        const std::string_view v = sp.Source(first, last);
        return TextSpan{v.data(), uint32_t(v.size())};
    };
    for (uint32_t r = 0; r < collector.count; ++r) {
        const ImportRecord& rec = collector.records[r];
        ImportDiscovery d;
        d.url = std::string(ctx.TokenText(rec.url));
        d.mediaText = rec.mediaEnd > rec.mediaFirst ? span(rec.mediaFirst, rec.mediaEnd - 1) : TextSpan{text.data(), 0};
        d.sourceOffset = ctx._tokens[rec.atKeyword].start;
        d.layerKind = uint8_t(rec.layerKind);
        d.layerName = rec.layerKind == 2 ? span(rec.layerFirst, rec.layerEnd - 1) : TextSpan{text.data(), 0};
        for (uint32_t p = rec.resume; p < rec.atKeyword; p = sp.Next(p, end)) {
            if (ctx._tokens[p].kind != K::AtKeyword || !EqualsIgnoringAsciiCase(ctx.TokenText(p), "layer")) continue;
            const uint32_t pe = sp.FindPreludeEnd(p + 1, end);
            if (pe < end && ctx._tokens[pe].kind == K::OpenCurly) {
                p = sp.BlockClose(pe, end);
                continue;
            }
            if (!sp.IsLayerNameList(p + 1, pe)) continue;
            uint32_t q = sp.Skip(p + 1, pe);
            while (q < pe) {
                uint32_t segments[64];
                uint32_t count = 0;
                const uint32_t start = q;
                sp.ParseLayerName(q, pe, segments, count);
                d.layerStatements.push_back(span(start, q - 1));
                q = sp.Skip(q, pe);
                if (q < pe) q = sp.Skip(q + 1, pe);
            }
        }
        out.push_back(std::move(d));
    }
    ctx.Rollback(cp);
    return out;
}

}  // namespace Oskeldar::Brevanta::Css
