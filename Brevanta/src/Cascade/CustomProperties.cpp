// Custom properties: candidates, their order and resolution (references among one
// element's custom properties, cycles, the depth limit), token-level var() substitution,
// the substitution records with their index and memos, registered values, and the scope
// an element publishes for its children.
#include <algorithm>
#include <cstring>

#include "Cascade/CascadeRun.h"
#include "Cascade/CascadeScratch.h"
#include "Css/PhaseTimer.h"
#include "Css/RegisteredSyntax.h"
#include "Css/StyleContext.h"
#include "Css/Tokenizer.h"
#include "Css/ValueParser.h"

namespace Oskeldar::Brevanta::Css {
namespace {

using Core::Error;
using Core::Status;
using namespace Css::TokenKindShort;

constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kSeed = 0x243f6a8885a308d3ull;
constexpr uint32_t kFinal = 0x7f4a7c15u;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxDepth = 64;
constexpr uint8_t kReportRejectedValue = 11;
constexpr uint8_t kReportRelativeRegisteredValue = 4;

Status RegistryFull() { return Status::Fail(Error::ArenaFull); }
uint64_t Span(uint32_t offset, uint32_t length) { return uint64_t(offset) | (uint64_t(length) << 32); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool In(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
bool IsVarName(std::string_view t) {
    return t.size() == 3 && Lower(t[0]) == 'v' && Lower(t[1]) == 'a' && Lower(t[2]) == 'r';
}
bool HasVarCall(std::string_view t) {
    for (size_t i = 3; i < t.size(); ++i)
        if (t[i] == '(' && IsVarName(t.substr(i - 3, 3))) return true;
    return false;
}

// Equal values: both without a value, or both with the same bytes.
bool SameCustom(const StyleContext& c, bool hasA, uint32_t offA, uint32_t lenA, bool hasB, uint32_t offB, uint32_t lenB) {
    if (hasA != hasB) return false;
    return !hasA || c.TextAt(offA, lenA) == c.TextAt(offB, lenB);
}

}  // namespace

uint32_t HashKeyedText(uint64_t key, std::string_view text) {
    uint64_t x = (key ^ kSeed) * kMul;
    x ^= x >> 32;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);  // little-endian hosts only
        x = (x ^ w) * kMul;
        x ^= x >> 32;
    }
    uint64_t t = 0;
    for (size_t j = 0; i + j < text.size(); ++j) t |= uint64_t(uint8_t(text[i + j])) << (8 * j);
    return uint32_t(x ^ t) * kFinal;
}

bool CandidateLess(const CustomCandidate& a, const CustomCandidate& b) {
    if (a.name != b.name) return a.name < b.name;
    const bool ra = a.source == kNone, rb = b.source == kNone;
    if (ra != rb) return ra;
    if (a.precedence != b.precedence) return a.precedence < b.precedence;
    if (a.inlineStyle != b.inlineStyle) return a.inlineStyle < b.inlineStyle;
    if (a.layer != b.layer) return a.layer < b.layer;
    if (a.specificity != b.specificity) return a.specificity < b.specificity;
    return a.declaration < b.declaration;
}

namespace {

using C = CustomCandidate;

void InsertionSort(C* first, C* last) {
    for (C* i = first + 1; i < last; ++i) {
        C v = *i;
        C* j = i;
        for (; j > first && CandidateLess(v, *(j - 1)); --j) *j = *(j - 1);
        *j = v;
    }
}

void SiftDown(C* a, size_t at, size_t n) {
    for (;;) {
        size_t child = 2 * at + 1;
        if (child >= n) return;
        if (child + 1 < n && CandidateLess(a[child], a[child + 1])) ++child;
        if (!CandidateLess(a[at], a[child])) return;
        std::swap(a[at], a[child]);
        at = child;
    }
}
void HeapSort(C* first, C* last) {
    const size_t n = size_t(last - first);
    for (size_t i = n / 2; i-- > 0;) SiftDown(first, i, n);
    for (size_t end = n; end > 1; --end) {
        std::swap(first[0], first[end - 1]);
        SiftDown(first, 0, end - 1);
    }
}

const C& Median(const C& a, const C& b, const C& c) {
    if (CandidateLess(a, b)) return CandidateLess(b, c) ? b : (CandidateLess(a, c) ? c : a);
    return CandidateLess(a, c) ? a : (CandidateLess(b, c) ? c : b);
}

void IntroSort(C* first, C* last, size_t budget) {
    while (last - first > 32) {
        if (budget == 0) {
            HeapSort(first, last);
            return;
        }
        budget = budget * 3 / 4;
        const size_t n = size_t(last - first);
        C pivot;
        if (n > 41) {
            const size_t s = n / 8;
            const C& m1 = Median(first[0], first[s], first[2 * s]);
            const C& m2 = Median(first[n / 2 - s], first[n / 2], first[n / 2 + s]);
            const C& m3 = Median(first[n - 1 - 2 * s], first[n - 1 - s], first[n - 1]);
            pivot = Median(m1, m2, m3);
        } else {
            pivot = Median(first[0], first[n / 2], first[n - 1]);
        }
        // Three ways: below, equal, above the pivot.
        C* lt = first;
        C* i = first;
        C* gt = last;
        while (i < gt) {
            if (CandidateLess(*i, pivot)) std::swap(*lt++, *i++);
            else if (CandidateLess(pivot, *i)) std::swap(*i, *--gt);
            else ++i;
        }
        if (lt - first < last - gt) {
            IntroSort(first, lt, budget);
            first = gt;
        } else {
            IntroSort(gt, last, budget);
            last = lt;
        }
    }
    InsertionSort(first, last);
}

}  // namespace

void SortCustomCandidates(CustomCandidate* first, CustomCandidate* last) {
    if (last - first > 1) IntroSort(first, last, size_t(last - first));
}

const PropertyRegistration* RegistrationOf(const StyleContext& c, const CascadeOutput& o, uint32_t name) {
    if (name >= o.registrationIndex.count) return nullptr;
    const uint32_t r = o.registrationIndex.items[name];
    return r ? &c._registrations.items[r - 1] : nullptr;
}

Status IndexRegistrations(const StyleContext& c, CascadeOutput& o) {
    const uint32_t n = c._registrations.count ? c._customNames.count : 0;
    o.registrationIndex.count = 0;
    if (o.registrationCapacity < n || !o.substitutionIndex.slotLimit) return RegistryFull();
    if (n) std::memset(o.registrationIndex.items, 0, size_t(n) * 4);
    o.registrationIndex.count = n;
    auto order = [&](uint32_t layer) { return layer < o.layerOrder.count ? o.layerOrder.items[layer] : 0u; };
    for (uint32_t i = 0; i < c._registrations.count; ++i) {
        const PropertyRegistration& r = c._registrations.items[i];
        if (r.name >= n) continue;
        if (r.condition && !(r.condition <= o.mediaAnswers.count && o.bands.current < 64 &&
                             ((o.mediaAnswers.items[r.condition - 1] >> o.bands.current) & 1)))
            continue;
        const uint32_t have = o.registrationIndex.items[r.name];
        if (have && order(c._registrations.items[have - 1].layer) > order(r.layer)) continue;
        o.registrationIndex.items[r.name] = i + 1;
    }
    return Status::Ok();
}

CustomText FindCustomValue(const CascadeOutput& o, uint32_t scope, uint32_t name) {
    while (scope != 0 && scope <= o._customScopes.count) {
        const CustomScopeRecord& s = o._customScopes.items[scope - 1];
        uint32_t lo = 0, hi = s.valueCount;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (o._customValues.items[s.firstValue + mid].name < name) lo = mid + 1;
            else hi = mid;
        }
        if (lo < s.valueCount && o._customValues.items[s.firstValue + lo].name == name) {
            const CustomValueRecord& v = o._customValues.items[s.firstValue + lo];
            return v.valid ? CustomText{v.textOffset, v.textLength, 1, 1} : CustomText{0, 0, 1, 0};
        }
        scope = s.parent;
    }
    return CustomText{0, 0, 0, 0};
}

CustomText CustomValueOrInitial(const StyleContext& c, const CascadeOutput& o, uint32_t scope, uint32_t name) {
    const CustomText v = FindCustomValue(o, scope, name);
    if (v.found) return v;
    const PropertyRegistration* r = RegistrationOf(c, o, name);
    if (r && r->hasInitialValue) return CustomText{r->initialOffset, r->initialLength, 1, 1};
    return v;
}

CustomValueView CustomValueText(const StyleContext& c, const CascadeOutput& o, const CascadeEntry& entry, uint32_t name) {
    const CustomText v = CustomValueOrInitial(c, o, entry.customScope, name);
    if (!v.valid) return {{}, false};
    return {c.TextAt(v.offset, v.length), true};
}

void CascadeRun::MarkName(uint32_t name) {
    if (trackNames && (name >> 6) < output.customNameBits.count)
        output.customNameBits.items[name >> 6] |= uint64_t(1) << (name & 63);
}

int64_t CascadeRun::FindCandidate(uint32_t name) const {
    const CustomCandidate* c = output._customCandidates.items;
    uint32_t lo = 0, hi = output._customCandidates.count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (c[mid].name < name) lo = mid + 1;
        else hi = mid;
    }
    return lo < output._customCandidates.count && c[lo].name == name ? int64_t(lo) : -1;
}

Status CascadeRun::AddResetCandidates() {
    if (parentScope == 0 || parentScope > output._customScopes.count) return Status::Ok();
    const CustomScopeRecord& s = output._customScopes.items[parentScope - 1];
    if (!s.resettingValues) return Status::Ok();
    for (uint32_t i = 0; i < s.valueCount; ++i) {
        const CustomValueRecord& v = output._customValues.items[s.firstValue + i];
        if (!v.resetsInChildren) continue;
        if (!output._customCandidates.Append(CustomCandidate{v.name, 0, 0, 0, 0, 0, kNone, 0, 0, 0, kNone, kNone, kNone, 0, 0}))
            return RegistryFull();
    }
    return Status::Ok();
}

Core::Result<uint32_t> CascadeRun::CollectCustom() {
    ArenaTable<CustomCandidate>& cands = output._customCandidates;
    cands.CutBack(0);
    const StateSet empty{};
    const StateSet& list = stateList ? *stateList : empty;
    for (uint32_t r = 0; r < output._matches.count; ++r) {
        const MatchedRule& rule = output._matches.items[r];
        if (!StateSet::Satisfies(ConditionOf(output, rule), list) || band >= 64 || !((rule.bands >> band) & 1)) continue;
        for (uint32_t d = rule.firstDeclaration; d < rule.firstDeclaration + rule.declarationCount; ++d) {
            const DeclarationRecord& decl = context._declarations.items[d];
            if (!decl.customName) continue;
            const bool important = decl.important != 0;
            if (!cands.Append(CustomCandidate{decl.customName - 1, PrecedenceOf(rule.origin, important), rule.inlineStyle,
                                              important ? ~rule.layerOrder : rule.layerOrder, rule.specificity, d, d, 0, 0,
                                              0, kNone, kNone, kNone, 0, 0}))
                return Core::Fail(Error::ArenaFull);
        }
    }
    if (Status s = AddResetCandidates(); !s) return Core::Fail(s.Code());
    if (cands.count == 0) return parentScope;
    SortCustomCandidates(cands.items, cands.items + cands.count);
    // The last of each name wins.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < cands.count; ++i) {
        if (i + 1 < cands.count && cands.items[i + 1].name == cands.items[i].name) continue;
        cands.items[kept++] = cands.items[i];
    }
    cands.CutBack(kept);
    for (uint32_t i = 0; i < kept; ++i) MarkName(cands.items[i].name);
    stamp = 0;
    stackHead = kNone;
    for (uint32_t i = 0; i < kept; ++i)
        if (Status s = ResolveCandidate(i, 0); !s) return Core::Fail(s.Code());

    const CustomScopeRecord* parentRecord =
        parentScope && parentScope <= output._customScopes.count ? &output._customScopes.items[parentScope - 1] : nullptr;
    const bool parentResets = parentRecord && parentRecord->resettingValues;
    const uint32_t first = output._customValues.count;
    uint32_t resetting = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        const CustomCandidate& c = cands.items[i];
        const PropertyRegistration* r = RegistrationOf(context, output, c.name);
        bool d = false;
        if (r && !r->inherits) {
            d = !SameCustom(context, c.hasValue, c.textOffset, c.textLength, r->hasInitialValue, r->initialOffset,
                            r->initialLength);
            if (!parentResets) {
                if (d) {
                    if (!output._customValues.Append(CustomValueRecord{c.name, c.textOffset, c.textLength, c.hasValue, 1}))
                        return Core::Fail(Error::ArenaFull);
                    ++resetting;
                }
                continue;
            }
        }
        const CustomText inherited = CustomValueOrInitial(context, output, parentScope, c.name);
        const bool e = SameCustom(context, c.hasValue, c.textOffset, c.textLength, inherited.valid, inherited.offset,
                                  inherited.length);
        if (!d && e) continue;
        if (!output._customValues.Append(CustomValueRecord{c.name, c.textOffset, c.textLength, c.hasValue, uint8_t(d)}))
            return Core::Fail(Error::ArenaFull);
        resetting += d;
    }
    const uint32_t count = output._customValues.count - first;
    if (count == 0) return parentScope;
    if (!output._customScopes.Append(CustomScopeRecord{parentScope, first, count, resetting}))
        return Core::Fail(Error::ArenaFull);
    return output._customScopes.count;
}

void CascadeRun::RegisteredFallback(CustomCandidate& c, const PropertyRegistration* r) {
    CustomText v{0, 0, 0, 0};
    if (r && r->inherits) v = CustomValueOrInitial(context, output, parentScope, c.name);
    else if (r && r->hasInitialValue) v = CustomText{r->initialOffset, r->initialLength, 1, 1};
    c.hasValue = v.valid;
    c.textOffset = v.valid ? v.offset : 0;
    c.textLength = v.valid ? v.length : 0;
}

Status CascadeRun::ResolveCandidate(uint32_t index, uint32_t depth) {
    CustomCandidate* cands = output._customCandidates.items;
    if (cands[index].state != 0) return Status::Ok();
    cands[index].state = 2;
    const PropertyRegistration* r = RegistrationOf(context, output, cands[index].name);
    auto initial = [&](CustomCandidate& c) {
        const bool has = r && r->hasInitialValue;
        c.hasValue = has;
        c.textOffset = has ? r->initialOffset : 0;
        c.textLength = has ? r->initialLength : 0;
    };
    if (cands[index].source == kNone) {
        initial(cands[index]);
        return Status::Ok();
    }
    const CssValue v = context._declarations.items[cands[index].source].value;
    if (v.kind == CssValueKind::Initial || (v.kind == CssValueKind::Unset && r && !r->inherits)) {
        initial(cands[index]);
        return Status::Ok();
    }
    if (v.kind != CssValueKind::RawText) {
        const CustomText t = CustomValueOrInitial(context, output, parentScope, cands[index].name);
        cands[index].hasValue = t.valid;
        cands[index].textOffset = t.offset;
        cands[index].textLength = t.length;
        return Status::Ok();
    }
    const std::string_view text = context.TextAt(v.a, v.b);
    if (!HasVarCall(text)) {
        cands[index].hasValue = 1;
        cands[index].textOffset = v.a;
        cands[index].textLength = v.b;
        return ComputeRegisteredValue(index);
    }
    if (depth >= kMaxDepth) {
        cands[index].hasValue = 0;
        return ComputeRegisteredValue(index);
    }
    const uint32_t tokens = context._tokens.count, scratchText = output._scratchText.count;
    if (Status s = Tokenize(text, context._tokens, output._scratchText); !s) {
        if (s.Code() == Error::ArenaFull) return s;
        cands[index].hasValue = 0;  // a text the tokenizer refuses has no value
        return ComputeRegisteredValue(index);
    }
    const uint32_t end = context._tokens.count - 1;
    cands[index].state = 1;
    cands[index].visit = cands[index].lowLink = stamp++;
    cands[index].below = stackHead;
    stackHead = index;
    Status status = VisitReferences(index, tokens, end, depth);
    cands = output._customCandidates.items;
    bool resolved = false;
    if (status && cands[index].lowLink == cands[index].visit) {
        const bool cycle = stackHead != index || cands[index].inCycle;
        for (;;) {
            const uint32_t top = stackHead;
            CustomCandidate& m = cands[top];
            stackHead = m.below;
            m.state = 2;
            if (cycle) {
                const PropertyRegistration* mr = RegistrationOf(context, output, m.name);
                if (mr && mr->syntaxComponentCount) RegisteredFallback(m, mr);
                else m.hasValue = 0, m.textOffset = m.textLength = 0;
            }
            if (top == index) break;
        }
        if (!cycle) {
            status = ResolveCandidateText(index, tokens, end, text);
            resolved = status.IsOk();
        }
    }
    context._tokens.CutBack(tokens);
    output._scratchText.CutBack(scratchText);
    if (resolved) return ComputeRegisteredValue(index);
    return status;
}

Status CascadeRun::VisitReferences(uint32_t index, uint32_t first, uint32_t end, uint32_t depth) {
    for (uint32_t t = first; t < end; ++t) {
        const CssToken& tok = context._tokens.items[t];
        if (tok.kind != K::Function || !IsVarName({output._scratchText.items + tok.textOffset, tok.textLength})) continue;
        uint32_t n = t + 1;
        while (n < end && context._tokens.items[n].kind == K::Whitespace) ++n;
        if (n >= end || context._tokens.items[n].kind != K::Ident) continue;
        const std::string_view name(output._scratchText.items + context._tokens.items[n].textOffset,
                                    context._tokens.items[n].textLength);
        if (name.size() < 2 || name[0] != '-' || name[1] != '-') continue;
        const int64_t id = context.FindCustomName(name);
        if (id < 0) continue;
        const int64_t w = FindCandidate(uint32_t(id));
        if (w < 0) continue;
        CustomCandidate* cands = output._customCandidates.items;
        const bool wasOnStack = cands[w].state == 1;
        if (!wasOnStack)
            if (Status s = ResolveCandidate(uint32_t(w), depth + 1); !s) return s;
        cands = output._customCandidates.items;
        if (cands[w].state == 1)
            cands[index].lowLink = std::min(cands[index].lowLink, wasOnStack ? cands[w].visit : cands[w].lowLink);
        if (uint32_t(w) == index) cands[index].inCycle = 1;
    }
    return Status::Ok();
}

void CascadeRun::NoteReference(uint32_t name, const CustomText& value) {
    MarkName(name);
    if (!references) return;
    if (referenceCount == 4) {
        referencesIncomplete = referencesOverflowed = 1;
        return;
    }
    references[referenceCount++] = MemoReference{name, value.valid, value.offset, value.length};
}

int CascadeRun::Substitute(ArenaTable<char>& out, uint32_t start, uint32_t first, uint32_t end, std::string_view source) {
    const uint64_t limit = output.substitutionText.limit;
    const CssToken* tokens = context._tokens.items;
    // Appends bytes, with an empty comment first when the two sides would run together.
    auto append = [&](std::string_view text, bool boundaryRule) -> int {
        bool comment = false;
        if (boundaryRule && out.count > start && !text.empty()) {
            const char p = out.items[out.count - 1], q = text[0];
            comment = p == '\\' || !(IsSpace(p) || In(",;:([{", p) || IsSpace(q) || In(",;:)]}", q));
        }
        const uint64_t inserted = comment ? 4 : 0;
        if (uint64_t(out.count - start) + inserted + text.size() > limit) return 1;
        char* dst = out.Extend(uint32_t(inserted + text.size()));
        if (!dst && inserted + text.size()) return 2;
        if (comment) std::memcpy(dst, "/**/", 4);
        if (!text.empty()) std::memcpy(dst + inserted, text.data(), text.size());
        return 0;
    };
    auto tokenText = [&](uint32_t t) {
        return std::string_view(output._scratchText.items + tokens[t].textOffset, tokens[t].textLength);
    };
    auto skipSpace = [&](uint32_t t, uint32_t limitToken) {
        while (t < limitToken && tokens[t].kind == K::Whitespace) ++t;
        return t;
    };
    uint32_t previousEnd = kNone;
    for (uint32_t t = first; t < end; ++t) {
        if (tokens[t].kind == K::Function && IsVarName(tokenText(t))) {
            // A var( without a match after it (left open, or nested too deeply to be
            // matched) runs to the end of the range.
            const uint32_t match = tokens[t].Match();
            const uint32_t m = match > t && match < end ? match : end;
            const uint32_t n = skipSpace(t + 1, m);
            if (n >= m || tokens[n].kind != K::Ident) return 1;
            const std::string_view name = tokenText(n);
            if (name.size() < 2 || name[0] != '-' || name[1] != '-') return 1;
            const uint32_t after = skipSpace(n + 1, m);
            const bool fallback = after < m;
            if (fallback && tokens[after].kind != K::Comma) return 1;
            const int64_t id = context.FindCustomName(name);
            CustomText value{0, 0, 0, 0};
            int64_t candidate = -1;
            if (candidateMode && id >= 0) candidate = FindCandidate(uint32_t(id));
            if (candidate >= 0) {
                const CustomCandidate& c = output._customCandidates.items[candidate];
                value = CustomText{c.textOffset, c.textLength, 1, c.hasValue};
            } else if (id >= 0) {
                value = CustomValueOrInitial(context, output, lookupScope, uint32_t(id));
                NoteReference(uint32_t(id), value);
            } else if (references) {
                // A name no sheet declares: never found, whatever the scope.
                NoteReference(0xFFFFFFFFu, value);
            }
            if (value.valid) {
                boundary = 1;
                if (int r = append(context.TextAt(value.offset, value.length), true); r) return r;
            } else if (fallback) {
                uint32_t f = skipSpace(after + 1, m);
                uint32_t last = m;
                while (last > f && tokens[last - 1].kind == K::Whitespace) --last;
                boundary = 1;
                if (f < last)
                    if (int r = Substitute(out, start, f, last, source); r) return r;
            } else {
                return 1;
            }
            boundary = 1;
            previousEnd = m < end ? tokens[m].end : kNone;
            t = m;
            continue;
        }
        const uint32_t s = std::min<uint32_t>(tokens[t].start, uint32_t(source.size()));
        const uint32_t e = std::min<uint32_t>(tokens[t].end, uint32_t(source.size()));
        // A comment between two tokens is gone from the tokens; it still separates them.
        const bool gap = previousEnd != kNone && s != previousEnd;
        const bool rule = boundary || gap;
        boundary = 0;
        if (int r = append(source.substr(s, e - s), rule); r) return r;
        previousEnd = e;
    }
    return 0;
}

Status CascadeRun::ResolveCandidateText(uint32_t index, uint32_t first, uint32_t end, std::string_view text) {
    // Substituted into the scratch table first, so that a text already kept (or one the
    // budget refuses) costs the style context nothing.
    ArenaTable<char>& made = output.substitutionText;
    made.CutBack(0);
    candidateMode = 1;
    boundary = 0;
    lookupScope = parentScope;
    MemoReference* savedReferences = references;
    references = nullptr;
    const int r = Substitute(made, 0, first, end, text);
    references = savedReferences;
    candidateMode = 0;
    if (r == 2) return RegistryFull();
    CustomCandidate& c = output._customCandidates.items[index];
    c.hasValue = 0;
    c.textOffset = c.textLength = 0;
    if (r == 1) return Status::Ok();
    const std::string_view result(made.items, made.count);
    if (output.memoSwitches.textSharing) {
        const uint32_t chains[2] = {parentScope, stateList ? baseCustomScope : 0};
        for (uint32_t k = 0; k < 2; ++k) {
            if (!chains[k]) continue;
            const CustomText have = FindCustomValue(output, chains[k], c.name);
            if (have.valid && context.TextAt(have.offset, have.length) == result) {
                c.hasValue = 1;
                c.textOffset = have.offset;
                c.textLength = have.length;
                return Status::Ok();
            }
        }
    }
    auto kept = KeepSharedText(result);
    if (!kept) return Status::Fail(kept.error());
    if (*kept == kNone) return Status::Ok();  // the budget is spent: guaranteed-invalid
    CustomCandidate& after = output._customCandidates.items[index];
    after.hasValue = 1;
    after.textOffset = *kept;
    after.textLength = uint32_t(result.size());
    return Status::Ok();
}

namespace {

// The substitution record with the hash, key and text, or the empty slot where it goes.
struct Probe {
    uint32_t slot;
    uint32_t record;  // + 1, 0 = none
};
Probe ProbeSubstitution(const StyleContext& c, const CascadeOutput& o, uint32_t hash, uint64_t key, std::string_view text) {
    const ArenaHashIndex& index = o.substitutionIndex;
    if (index.capacity == 0) return {0, 0};
    const uint32_t mask = index.capacity - 1;
    for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t item = index.slots[slot];
        if (item == 0) return {slot, 0};
        const SubstitutionRecord& r = o._substitutions.items[item - 1];
        if (r.hash == hash && ((uint64_t(r.registration) << 16) | r.property) == key &&
            c.TextAt(r.textOffset, r.textLength) == text)
            return {slot, item};
    }
}

bool EnterSubstitution(CascadeOutput& o, uint32_t slot) {
    return o.substitutionIndex.Insert(slot, o._substitutions.count,
                                      [&](uint32_t i) { return o._substitutions.items[i].hash; });
}

// The key of the records that name kept custom-property texts: no property has it.
constexpr uint64_t kSharedTextKey = 0xFFFF;

}  // namespace

Core::Result<uint32_t> CascadeRun::KeepSharedText(std::string_view text) {
    const bool share = output.memoSwitches.textSharing;
    const uint32_t h = share ? HashKeyedText(kSharedTextKey, text) : 0;
    const Probe p = share ? ProbeSubstitution(context, output, h, kSharedTextKey, text) : Probe{0, 0};
    if (p.record) return output._substitutions.items[p.record - 1].textOffset;
    if (!output.AdmitCustomText(text.size())) return kNone;
    const uint32_t at = context._text.count;
    char* dst = context._text.Extend(uint32_t(text.size()));
    if (!dst && !text.empty()) return Core::Fail(Error::ArenaFull);
    if (!text.empty()) std::memcpy(dst, text.data(), text.size());
    if (!share) return at;
    if (!output._substitutions.Append(SubstitutionRecord{uint16_t(kSharedTextKey), 1, 0, at, uint32_t(text.size()), 0, 0, h, 0}) ||
        !EnterSubstitution(output, p.slot))
        return Core::Fail(Error::ArenaFull);
    return at;
}

Status CascadeRun::ComputeRegisteredValue(uint32_t index) {
    CustomCandidate& c = output._customCandidates.items[index];
    const PropertyRegistration* r = RegistrationOf(context, output, c.name);
    if (!r) return Status::Ok();
    if (!c.hasValue) {
        RegisteredFallback(c, r);
        return Status::Ok();
    }
    if (!r->syntaxComponentCount) return Status::Ok();
    const uint32_t number = uint32_t(r - context._registrations.items) + 1;
    const std::string_view text = context.TextAt(c.textOffset, c.textLength);
    const uint32_t keyHash = (number ^ HashKeyedText(0, text)) * kFinal;
    const Probe p = ProbeSubstitution(context, output, keyHash, uint64_t(number) << 16, text);
    uint32_t record = p.record;
    if (!record) {
        auto made = ParseRegisteredValue(*r, index, keyHash, number);
        if (!made) return Status::Fail(made.error());
        if (!EnterSubstitution(output, p.slot)) return RegistryFull();
        record = *made;
    }
    CustomCandidate& after = output._customCandidates.items[index];
    const SubstitutionRecord& s = output._substitutions.items[record - 1];
    if (s.kind != 0) {
        after.textOffset = s.first;
        after.textLength = s.count;
    } else {
        RegisteredFallback(after, r);
    }
    return Status::Ok();
}

Core::Result<uint32_t> CascadeRun::ParseRegisteredValue(const PropertyRegistration& r, uint32_t index, uint32_t hash,
                                                        uint32_t number) {
    const CustomCandidate c = output._customCandidates.items[index];
    const std::string_view text = context.TextAt(c.textOffset, c.textLength);
    const uint32_t tokens = context._tokens.count, textCount = context._text.count, scratch = output._scratchText.count;
    SyntaxMatch m{0, 0, 0, 1};
    const Status t = Tokenize(text, context._tokens, context._text);
    if (!t && t.Code() == Error::ArenaFull) return Core::Fail(Error::ArenaFull);
    if (t) {
        m = MatchRegisteredSyntax(context,
                                  std::span<const SyntaxComponent>(context._syntaxComponents.items + r.firstSyntaxComponent,
                                                                   r.syntaxComponentCount),
                                  tokens, context._tokens.count - 1, text, output._scratchText);
    }
    context._tokens.CutBack(tokens);
    context._text.CutBack(textCount);
    if (!m.ok) {
        output._scratchText.CutBack(scratch);
        return Core::Fail(Error::ArenaFull);
    }
    uint32_t computedAt = 0, computedLength = 0;
    if (m.matched) {
        computedLength = output._scratchText.count - scratch;
        computedAt = context._text.count;
        char* dst = context._text.Extend(computedLength);
        if (!dst && computedLength) {
            output._scratchText.CutBack(scratch);
            return Core::Fail(Error::ArenaFull);
        }
        if (computedLength) std::memcpy(dst, output._scratchText.items + scratch, computedLength);
    }
    output._scratchText.CutBack(scratch);
    const uint8_t relative = m.elementRelative || m.rootRelative;
    if (!m.matched || relative) {
        const uint32_t sheet = c.source == kNone ? kNone : SheetOfDeclaration(c.source);
        const uint32_t at = c.source == kNone ? kNone : context._declarations.items[c.source].sourceOffset;
        context.Report(m.matched ? kReportRelativeRegisteredValue : kReportRejectedValue, sheet, at, 0,
                       Span(c.textOffset, c.textLength));
    }
    if (!output._substitutions.Append(SubstitutionRecord{0, m.matched, uint8_t(m.matched ? 1 + relative : 0), c.textOffset,
                                                         c.textLength, computedAt, computedLength, hash, number}))
        return Core::Fail(Error::ArenaFull);
    return output._substitutions.count;
}

Core::Result<CascadeRun::Substituted> CascadeRun::SubstituteDeclaration(CssValue v, uint16_t property, uint32_t d) {
    const uint32_t names = context._customNames.count;
    DeclarationMemoEntry& memo = scratch.declarationMemo[d % 512];
    output.declarationMemoLookups += output.memoSwitches.declarationMemo;
    if (output.memoSwitches.declarationMemo && memo.declaration == d + 1 && memo.customNameCount == names) {
        bool reuse = memo.scopePresent && scopeKeyed && memo.scope == customScope;
        if (!reuse && memo.referencesComplete) {
            reuse = true;
            for (uint32_t i = 0; i < memo.referenceCount && reuse; ++i) {
                const MemoReference& ref = memo.references[i];
                const CustomText now = ref.name == 0xFFFFFFFFu ? CustomText{0, 0, 0, 0}
                                                                : CustomValueOrInitial(context, output, customScope, ref.name);
                reuse = now.valid == ref.found && (!now.valid || (now.offset == ref.textOffset && now.length == ref.textLength));
            }
        }
        if (reuse) {
            ++output.declarationMemoHits;
            for (uint32_t i = 0; i < memo.referenceCount; ++i)
                if (memo.references[i].name != 0xFFFFFFFFu) MarkName(memo.references[i].name);
            if (trackNames && !memo.notOverflowed) readTracked = 1;
            return Substituted{memo.value, memo.hasValue != 0};
        }
    }
    MemoReference refs[4] = {};
    references = refs;
    referenceCount = 0;
    referencesIncomplete = referencesOverflowed = 0;
    auto record = SubstituteCached(v, d);
    references = nullptr;
    if (!record) return Core::Fail(record.error());
    Substituted result{CssValue{}, false};
    const SubstitutionRecord& s = output._substitutions.items[*record - 1];
    if (s.valid)
        for (uint32_t i = s.first + s.count; i-- > s.first;)
            if (context._declarations.items[i].property == property) {
                result = Substituted{context._declarations.items[i].value, true};
                break;
            }
    if (output.memoSwitches.declarationMemo) {
        memo = DeclarationMemoEntry{};
        memo.declaration = d + 1;
        memo.customNameCount = names;
        memo.scope = scopeKeyed ? customScope : 0;
        memo.scopePresent = scopeKeyed;
        memo.referenceCount = referenceCount;
        memo.referencesComplete = !referencesIncomplete;
        memo.hasValue = result.found;
        memo.notOverflowed = !referencesOverflowed;
        memo.value = result.value;
        std::memcpy(memo.references, refs, sizeof(refs));
    }
    return result;
}

Core::Result<uint32_t> CascadeRun::SubstituteCached(CssValue v, uint32_t d) {
    const uint16_t p = uint16_t(v.count);
    const std::string_view text = context.TextAt(v.a, v.b);
    const uint32_t names = context._customNames.count;
    const uint32_t f = (HashKeyedText(p, text) ^ (scopeKeyed ? customScope : 0)) * kFinal;
    SubstitutionMemoEntry& slot = scratch.substitutionMemo[f % 256];
    const bool use = output.memoSwitches.substitutionMemo && scopeKeyed;
    output.substitutionMemoLookups += use;
    if (use && slot.record && slot.hash == f && slot.scope == customScope && slot.customNameCount == names &&
        slot.property == p && context.TextAt(slot.textOffset, slot.textLength) == text) {
        ++output.substitutionMemoHits;
        for (uint32_t i = 0; i < slot.referenceCount && references; ++i) {
            if (slot.names[i] != 0xFFFFFFFFu) MarkName(slot.names[i]);
            references[referenceCount++] = MemoReference{slot.names[i], 0, 0, 0};
        }
        referencesIncomplete = 1;
        referencesOverflowed = !slot.notOverflowed;
        if (trackNames && !slot.notOverflowed) readTracked = 1;
        return slot.record;
    }
    auto record = SubstitutePending(v, d);
    if (!record) return record;
    if (use) {
        SubstitutionMemoEntry e{};
        e.hash = f;
        e.scope = customScope;
        e.customNameCount = names;
        e.record = *record;
        e.textOffset = v.a;
        e.textLength = v.b;
        e.property = p;
        e.referenceCount = referenceCount;
        for (uint32_t i = 0; i < referenceCount; ++i) e.names[i] = references ? references[i].name : 0;
        e.notOverflowed = !referencesOverflowed;
        slot = e;
    }
    return record;
}

Core::Result<uint32_t> CascadeRun::SubstitutePending(CssValue v, uint32_t d) {
    const PhaseTimer timer(kTimingSubstitution);
    const uint16_t p = uint16_t(v.count);
    const std::string_view text = context.TextAt(v.a, v.b);
    const uint32_t tokens = context._tokens.count, scratchText = output._scratchText.count;
    int r = 1;
    output.substitutionText.CutBack(0);
    if (Status s = Tokenize(text, context._tokens, output._scratchText); s) {
        lookupScope = customScope;
        candidateMode = 0;
        boundary = 0;
        r = Substitute(output.substitutionText, 0, tokens, context._tokens.count - 1, text);
    } else if (s.Code() == Error::ArenaFull) {
        return Core::Fail(Error::ArenaFull);
    }
    context._tokens.CutBack(tokens);
    output._scratchText.CutBack(scratchText);
    if (r == 2) return Core::Fail(Error::ArenaFull);
    bool valid = r == 0;
    std::string_view key = valid ? std::string_view(output.substitutionText.items, output.substitutionText.count) : text;
    uint32_t h = HashKeyedText(p, key);
    Probe probe = ProbeSubstitution(context, output, h, p, key);
    if (probe.record) return probe.record;
    if (valid && !output.AdmitCustomText(key.size())) {
        // Past the budget: recorded as a failed substitution of the declared text.
        valid = false;
        key = text;
        h = HashKeyedText(p, key);
        probe = ProbeSubstitution(context, output, h, p, key);
        if (probe.record) return probe.record;
    }
    uint32_t at = v.a;  // a failed substitution's key is the declared text, kept already
    if (valid) {
        // The key's bytes move to the style context's text before they are recorded.
        at = context._text.count;
        char* dst = context._text.Extend(uint32_t(key.size()));
        if (!dst && !key.empty()) return Core::Fail(Error::ArenaFull);
        if (!key.empty()) std::memmove(dst, key.data(), key.size());
    }
    auto record = RecordSubstitution(p, at, uint32_t(key.size()), valid, d, h);
    if (!record) return record;
    if (!EnterSubstitution(output, probe.slot)) return Core::Fail(Error::ArenaFull);
    return record;
}

Core::Result<uint32_t> CascadeRun::RecordSubstitution(uint16_t p, uint32_t offset, uint32_t length, bool valid, uint32_t d,
                                                      uint32_t h) {
    const uint32_t declarations = context._declarations.count;
    bool accepted = false;
    uint8_t outcome = kReportRejectedValue;
    if (valid) {
        const uint32_t tokens = context._tokens.count;
        const Status t = Tokenize(context.TextAt(offset, length), context._tokens, context._text);
        if (!t && t.Code() == Error::ArenaFull) return Core::Fail(Error::ArenaFull);
        if (t) {
            auto parsed = ValueParser::ParseValue(context, p, tokens, context._tokens.count - 1, 0);
            context._tokens.CutBack(tokens);
            if (!parsed) return Core::Fail(parsed.error());
            accepted = parsed->accepted;
            if (!accepted) outcome = parsed->outcome;
        }
    }
    if (!accepted)
        context.Report(outcome, SheetOfDeclaration(d), context._declarations.items[d].sourceOffset, p, Span(offset, length));
    if (!output._substitutions.Append(SubstitutionRecord{p, uint8_t(accepted), 0, offset, length, declarations,
                                                         context._declarations.count - declarations, h, 0}))
        return Core::Fail(Error::ArenaFull);
    return output._substitutions.count;
}

}  // namespace Oskeldar::Brevanta::Css
