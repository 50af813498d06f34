#include "Ui/FontLoad/FallbackChains.h"

#include "Host/Log.h"
#include "Host/Redraw.h"
#include "Host/ThreadFlags.h"
#include "Ui/FontLoad/RuntimeFonts.h"
#include "Ui/Fonts/Charset.h"
#include "Ui/Fonts/FontRegistry.h"
#include "Ui/Fonts/SystemFonts.h"
#include "Ui/Media/Keys/FontFallback.h"
#include "Ui/Text/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace Oskeldar::Quorvane::Ui {
namespace {

struct CodePointRange {
    uint32_t lo, hi;
};

#include "Ui/FontLoad/EmojiTables.inc"

// Invisible by nature: never drawn from a fallback face.
constexpr CodePointRange kIgnorable[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFFC},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

template <size_t N>
bool InRanges(const CodePointRange (&table)[N], uint32_t cp) {
    const CodePointRange* it =
        std::lower_bound(table, table + N, cp, [](const CodePointRange& r, uint32_t c) { return r.hi < c; });
    return it != table + N && it->lo <= cp;
}

bool IsModifier(uint32_t cp) {
    return (cp >= 0xFE0E && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F);
}

FontFallbackChain MakeChain(size_t index) {
    const FallbackChain& d = FontFallback::BuiltInChains()[index];
    FontFallbackChain c{d.family, d.charset, {}, {}, {}, {}, {}, {}, 0, 0, 0, {}, {}, false, false};
    ParsedCharset parsed;
    std::string error;
    if (FontLoad::ParseCharset(d.charset, parsed, error)) c.ranges = parsed.ranges;
    return c;
}

bool Contains(const std::vector<uint32_t>& sorted, uint32_t cp) { return std::binary_search(sorted.begin(), sorted.end(), cp); }

const FontFace* FaceWithKey(int32_t id, const std::string& key) {
    if (id <= 0) return nullptr;
    const FontFace* f = FontRegistry::Get(uint32_t(id));
    return f && f->sourceKey == key ? f : nullptr;
}

// Chains of the faces fontconfig picks, one per file, and the answer for each code point.
// The map and the queue are shared with layouts on workers; chains are made on the main
// thread only and never move.
struct FontconfigChains {
    std::mutex lock;
    std::unordered_map<uint32_t, FontFallbackChain*> byCodePoint;  // code point and language bits; null: no face has it
    std::unordered_set<uint32_t> pending;  // each code point once until the pump takes them
    std::deque<FontFallbackChain> chains;
    std::deque<std::string> families;
};

FontconfigChains& Fc() {
    static FontconfigChains f;
    return f;
}

// Faces a chain has moved past (neither its current nor its previous), released at the
// next font pump, where faces are replaced, rather than under a layout that may hold them.
// No layout of the registry's revision draws with one: the previous face draws only while
// the current one is pending, and the current one landing moved the revision.
std::vector<uint32_t>& RetiredFallbackFaces() {
    static std::vector<uint32_t> ids;
    return ids;
}

// The interned language tags; index 0 is no language.
struct Languages {
    std::mutex lock;
    std::vector<std::string> tags{std::string()};
};

Languages& Langs() {
    static Languages l;
    return l;
}

constexpr uint32_t kLanguageShift = 21, kLanguageMask = 0x1FF;

FontFallbackChain* ResolveByFontconfig(uint32_t cp, const std::string& language) {
    std::string path, family;
    if (!FontLoad::FindFaceForCodePoint(cp, language, path, family)) return nullptr;
    FontconfigChains& f = Fc();
    for (FontFallbackChain& c : f.chains)
        if (c.fontPath == path) return &c;
    const std::string& name = f.families.emplace_back(family.empty() ? path : family);
    FontFallbackChain c{name.c_str(), "", {}, path, {}, {}, {}, {}, 0, 0, 0, {}, {}, true, false};
    return &f.chains.emplace_back(std::move(c));
}

// The fontconfig chain of a code point in a language (the word's code point and language
// bits); off the main thread an unknown one is queued.
FontFallbackChain* FontconfigChainFor(uint32_t key) {
    FontconfigChains& f = Fc();
    {
        std::lock_guard<std::mutex> hold(f.lock);
        if (auto it = f.byCodePoint.find(key); it != f.byCodePoint.end()) return it->second;
        if (!IsMainThread()) {
            const bool first = f.pending.empty();
            f.pending.insert(key);
            if (first) RequestRedraw(Redraw::kBackgroundDone);
            return nullptr;
        }
    }
    FontFallbackChain* chain = ResolveByFontconfig(key & 0x1FFFFF, LanguageOfWord(key));
    std::lock_guard<std::mutex> hold(f.lock);
    f.byCodePoint.emplace(key, chain);
    return chain;
}

}  // namespace

uint32_t MarkPresentation(uint32_t cp, uint32_t next) {
    if (next == 0xFE0F) return cp | 0x80000000u;
    if (next == 0xFE0E) return cp | 0x40000000u;
    return cp;
}

bool IsEmojiPresentation(uint32_t cp) { return InRanges(kEmojiPresentationRanges, cp); }

uint32_t LanguageBits(std::string_view language) {
    if (language.empty()) return 0;
    std::string tag(language);
    for (char& ch : tag)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    Languages& l = Langs();
    std::lock_guard<std::mutex> hold(l.lock);
    for (size_t i = 1; i < l.tags.size(); ++i)
        if (l.tags[i] == tag) return uint32_t(i) << kLanguageShift;
    // Past the room the bits have, a language is weighed as none.
    if (l.tags.size() > kLanguageMask) return 0;
    l.tags.push_back(std::move(tag));
    return uint32_t(l.tags.size() - 1) << kLanguageShift;
}

std::string LanguageOfWord(uint32_t word) {
    const uint32_t index = (word >> kLanguageShift) & kLanguageMask;
    if (index == 0) return {};
    Languages& l = Langs();
    std::lock_guard<std::mutex> hold(l.lock);
    return index < l.tags.size() ? l.tags[index] : std::string();
}

namespace FontFallback {

FontFallbackChain& SymbolChain() {
    static FontFallbackChain chain = MakeChain(0);
    return chain;
}
FontFallbackChain& EmojiChain() {
    static FontFallbackChain chain = MakeChain(1);
    return chain;
}

bool CanFallBack(uint32_t cp) { return cp != 0xFFFD && !InRanges(kIgnorable, cp); }
bool InEmojiSet(uint32_t cp) { return InRanges(kEmojiSetRanges, cp); }

bool MayNeedFallback(const char* text, size_t length) {
    // The first UTF-8 byte of the lowest code point either chain covers.
    static const uint8_t threshold = [] {
        const uint32_t low = LowestFallbackCodePoint();
        return uint8_t(low < 0x80 ? low : low < 0x800 ? 0xC0 | (low >> 6) : low < 0x10000 ? 0xE0 | (low >> 12) : 0xF0 | (low >> 18));
    }();
    for (size_t i = 0; i < length; ++i)
        if (uint8_t(text[i]) >= threshold) return true;
    return false;
}

void CollectCodepoints(std::string_view text, std::vector<uint32_t>& out, uint32_t languageBits) {
    if (!MayNeedFallback(text.data(), text.size())) return;
    bool inEmoji = false, afterJoiner = false, previousHigh = false;
    for (size_t at = 0; at < text.size();) {
        const uint64_t d = DecodeUtf8(text, at);
        const uint32_t c = Utf8CodePoint(d);
        at += Utf8Length(d);
        if (inEmoji && afterJoiner) {
            afterJoiner = false;
            if (InEmojiSet(c)) continue;  // the joiner sequence goes on
        } else {
            afterJoiner = false;
        }
        if (inEmoji) {
            if (c == 0x200D) {
                afterJoiner = true;
                continue;
            }
            if (IsModifier(c)) continue;
        }
        if (previousHigh && c == 0xFE0F) {
            inEmoji = true;
            continue;
        }
        previousHigh = c >= 0x2000;
        inEmoji = previousHigh && IsEmojiPresentation(c);
        const uint32_t word =
            (at < text.size() ? MarkPresentation(c, Utf8CodePoint(DecodeUtf8(text, at))) : c) | languageBits;
        if (ChainFor(word, false)) out.push_back(word);
    }
}

void ResolveSystemFont(FontFallbackChain& chain) {
    if (chain.resolved || !IsMainThread()) return;
    chain.resolved = true;
    // Through fontconfig, a symbol family that is not installed is only fontconfig's default
    // face: its code points go to the face fontconfig picks for each, as Chromium's do. (The
    // emoji chain is Symbola by choice, colour bitmaps having no outlines to bake.)
    const char* env = std::getenv("QUORVANE_SYSTEM_FONTS_DIR");
    if (&chain == &SymbolChain() && !(env && *env) && !FontLoad::FindInstalledFamily(chain.family)) {
        chain.supported.clear();
        chain.standIn = true;
        return;
    }
    FontLoad::SystemFaceChoice choice;
    std::string error;
    std::vector<uint32_t> covered;
    if (FontLoad::FindSystemFamily(FontLoad::SystemFontsDir(), chain.family, 400, false, choice, error) &&
        FontLoad::CoveredCodepoints(choice.path, chain.charset, covered, error)) {
        chain.supported = std::move(covered);
        chain.fontPath = choice.path;
    } else {
        chain.supported.clear();
    }
}

FontFallbackChain* ChainFor(uint32_t word, bool askFontconfig) {
    const uint32_t c = word & 0x1FFFFF;
    // fontconfig's pick is per code point and language; the symbol and emoji chains are not.
    const uint32_t key = c | (word & (kLanguageMask << kLanguageShift));
    if (!CanFallBack(c)) return nullptr;
    const bool emojiFirst = !(word & 0x40000000u) && ((word & 0x80000000u) || IsEmojiPresentation(c));
    FontFallbackChain* order[] = {emojiFirst ? &EmojiChain() : &SymbolChain(), emojiFirst ? &SymbolChain() : &EmojiChain()};
    for (FontFallbackChain* chain : order) {
        // Text symbols without an installed symbol family: fontconfig's pick before the emoji chain.
        if (chain == &EmojiChain() && !emojiFirst && askFontconfig) {
            ResolveSystemFont(SymbolChain());
            if (SymbolChain().standIn)
                if (FontFallbackChain* picked = FontconfigChainFor(key)) return picked;
        }
        const bool inCharset = std::any_of(chain->ranges.begin(), chain->ranges.end(),
                                           [&](const auto& r) { return r.first <= c && c <= r.second; });
        if (!inCharset) continue;
        ResolveSystemFont(*chain);
        if (Contains(chain->supported, c)) return chain;
    }
    return askFontconfig ? FontconfigChainFor(key) : nullptr;
}

void ResolvePending() {
    if (!IsMainThread()) return;
    std::vector<uint32_t> words;
    {
        std::lock_guard<std::mutex> hold(Fc().lock);
        words.assign(Fc().pending.begin(), Fc().pending.end());
        Fc().pending.clear();
    }
    std::sort(words.begin(), words.end());
    // Also bakes what waited for a bake that has landed since.
    NoteMissingGlyphs(words.data(), words.size());
    std::vector<uint32_t> retired;
    retired.swap(RetiredFallbackFaces());
    for (uint32_t id : retired) FontLoad::ReleaseBakedFace(id);
}

size_t FontconfigChainCount() { return Fc().chains.size(); }

const FontFace* CurrentFace(const FontFallbackChain& chain) { return FaceWithKey(chain.currentId, chain.currentKey); }

int32_t FallbackFontId(uint32_t word) {
    FontFallbackChain* chain = ChainFor(word);
    if (!chain) return 0;
    const uint32_t c = word & 0x1FFFFF;
    const FontFace* current = CurrentFace(*chain);
    if (current && current->state == uint8_t(FaceState::Ready)) return Contains(chain->baked, c) ? chain->currentId : 0;
    const FontFace* previous = FaceWithKey(chain->previousId, chain->previousKey);
    if (previous && previous->state == uint8_t(FaceState::Ready) && Contains(chain->previousBaked, c)) return chain->previousId;
    return 0;
}

std::string CharsetText(const std::vector<uint32_t>& cps) {
    std::string out;
    for (size_t i = 0; i < cps.size();) {
        size_t j = i;
        while (j + 1 < cps.size() && cps[j + 1] == cps[j] + 1) ++j;
        if (!out.empty()) out += '+';
        out += "u+" + FontLoad::HexDigits(cps[i]);
        if (j > i) out += "-" + FontLoad::HexDigits(cps[j]);
        i = j + 1;
    }
    return out;
}

void RebuildFace(FontFallbackChain& chain) {
    const FontFace* current = CurrentFace(chain);
    // One bake at a time: what is asked for while one is in flight waits for it and goes
    // into the next, instead of abandoning it (each bake holds a copy of the font file, its
    // glyph tables and its atlas, and streamed text asks on almost every frame).
    if (current && current->state == uint8_t(FaceState::Pending)) return;
    const bool usable = current && current->state != uint8_t(FaceState::Failed);
    if (!usable) chain.baked.clear();
    std::vector<uint32_t> all;
    MergeCodePointLists(chain.baked, chain.wants, all);
    chain.wants.clear();
    if (all.size() == chain.baked.size() && usable) return;
    FontCharsetSpec spec;
    spec.charset = CharsetText(all);
    spec.atlasWidth = all.size() > 400 ? 2048 : 512;
    spec.ligatures = 0;
    ++chain.rebuilds;
    const std::string key = chain.fontPath + "#fallback" + std::to_string(chain.rebuilds);
    std::string error;
    const uint32_t id = FontLoad::BakeFromFile(chain.fontPath, chain.family, spec, key, error);
    if (!id) {
        LogLine::BeginWarn() << "[Ui] font fallback " << chain.family << " refused: " << error;
        chain.disabled = true;
        return;
    }
    if (current && current->state == uint8_t(FaceState::Ready)) {
        if (FaceWithKey(chain.previousId, chain.previousKey) && chain.previousId != chain.currentId)
            RetiredFallbackFaces().push_back(uint32_t(chain.previousId));
        chain.previousId = chain.currentId;
        chain.previousKey = chain.currentKey;
        chain.previousBaked = chain.baked;
    }
    chain.baked = std::move(all);
    chain.currentId = int32_t(id);
    chain.currentKey = key;
}

namespace {
uint32_t& HeldBakeCount() {
    static uint32_t held = 0;
    return held;
}
}  // namespace

HeldBakes::HeldBakes() {
    if (IsMainThread()) ++HeldBakeCount();
}

HeldBakes::~HeldBakes() {
    if (!IsMainThread() || HeldBakeCount() == 0) return;
    if (--HeldBakeCount() == 0) NoteMissingGlyphs(nullptr, 0);
}

void NoteMissingGlyphs(const uint32_t* words, size_t count) {
    if (!IsMainThread()) return;
    for (size_t i = 0; i < count; ++i) {
        FontFallbackChain* chain = ChainFor(words[i]);
        if (!chain) continue;
        const uint32_t c = words[i] & 0x1FFFFF;
        const FontFace* current = CurrentFace(*chain);
        if (current && current->state == uint8_t(FaceState::Failed)) chain->disabled = true;
        if (chain->disabled) continue;
        if (current && Contains(chain->baked, c)) continue;
        chain->wants.push_back(c);
    }
    if (HeldBakeCount() != 0) return;
    const auto rebuild = [](FontFallbackChain& chain) {
        if (chain.wants.empty() || chain.disabled) return;
        const FontFace* current = CurrentFace(chain);
        if (current && current->state == uint8_t(FaceState::Failed)) {
            chain.disabled = true;
            return;
        }
        std::sort(chain.wants.begin(), chain.wants.end());
        chain.wants.erase(std::unique(chain.wants.begin(), chain.wants.end()), chain.wants.end());
        RebuildFace(chain);
    };
    rebuild(SymbolChain());
    rebuild(EmojiChain());
    for (FontFallbackChain& chain : Fc().chains) rebuild(chain);
}

void ResetChainsForTesting() {
    RetiredFallbackFaces().clear();
    SymbolChain() = MakeChain(0);
    EmojiChain() = MakeChain(1);
    FontconfigChains& f = Fc();
    std::lock_guard<std::mutex> hold(f.lock);
    f.byCodePoint.clear();
    f.pending.clear();
    f.chains.clear();
    f.families.clear();
}

}  // namespace FontFallback
}  // namespace Oskeldar::Quorvane::Ui
