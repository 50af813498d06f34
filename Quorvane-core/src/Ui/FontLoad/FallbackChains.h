#pragma once
// Font fallback chains: symbols and emoji that the document's faces lack are drawn from two
// system families, a symbol chain and an emoji chain; any other code point a face lacks is
// drawn from the installed face fontconfig picks for it, one chain per face file. Each chain owns one run-time face that
// is rebaked, with a higher "#fallback" counter in its source key, whenever new code points
// are wanted, one bake at a time (what is wanted while one is in flight waits for the next);
// the baked set only grows, and the previous ready face keeps drawing its code points while
// the next one loads; a face older than that is released at the next font pump.
//
// Code point words: the low 21 bits are the code point; bit 31 means a following U+FE0F
// (emoji presentation), bit 30 a following U+FE0E (text presentation); bits 21-29 name the
// text's language (LanguageBits), which fontconfig weighs when it picks a face.
//
// Chain state is written on the main thread only (IsMainThread). MayNeedFallback,
// CanFallBack, IsEmojiPresentation and MarkPresentation may run on any thread; ChainFor and
// FallbackFontId off the main thread only read, and never resolve or bake: a code point no
// fontconfig chain has answered for yet is queued for the main thread's ResolvePending (the
// font pump) and a frame is asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Oskeldar::Quorvane::Ui {

struct FontFace;

uint32_t MarkPresentation(uint32_t codepoint, uint32_t next);

// The language bits of code point words for a language tag ("ja", "zh-TW"), 0 for none; tags
// are kept case-folded, the first 511 a process meets. Any thread.
uint32_t LanguageBits(std::string_view language);
// The tag of a word's language bits; empty for none.
std::string LanguageOfWord(uint32_t word);
// Emoji_Presentation of Unicode 16.0.
bool IsEmojiPresentation(uint32_t codepoint);

struct FontFallbackChain {
    const char* family;
    const char* charset;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // the charset, parsed once
    std::string fontPath;
    std::vector<uint32_t> supported;  // ascending: the charset's code points the font has
    std::vector<uint32_t> baked;      // ascending: what the current face was baked for
    std::vector<uint32_t> wants;      // asked for since the last rebuild
    std::string currentKey;
    int32_t currentId = 0;
    int32_t rebuilds = 0;
    int32_t previousId = 0;
    std::string previousKey;
    std::vector<uint32_t> previousBaked;
    bool resolved = false;
    bool disabled = false;
    bool standIn = false;  // the symbol family is not installed: the chain serves nothing
};

namespace FontFallback {

FontFallbackChain& SymbolChain();
FontFallbackChain& EmojiChain();

// False for the 19 ignorable ranges and U+FFFD.
bool CanFallBack(uint32_t codepoint);
// The Emoji property of Unicode 15.1 at or above U+2000.
bool InEmojiSet(uint32_t codepoint);

bool MayNeedFallback(const char* text, size_t length);
// Appends the words of the text that a chain serves, with the text's language bits.
void CollectCodepoints(std::string_view text, std::vector<uint32_t>& out, uint32_t languageBits = 0);
// The chain that draws the word's code point: the symbol and emoji chains, then (with
// `askFontconfig`) the face fontconfig picks.
FontFallbackChain* ChainFor(uint32_t word, bool askFontconfig = true);
// Main thread: resolves the code points layouts on workers queued and bakes them.
void ResolvePending();
// The fontconfig chains made so far (main thread).
size_t FontconfigChainCount();
void ResolveSystemFont(FontFallbackChain& chain);
const FontFace* CurrentFace(const FontFallbackChain& chain);
// The font id to draw the word's code point with; 0 when no fallback face can (yet).
int32_t FallbackFontId(uint32_t word);
void NoteMissingGlyphs(const uint32_t* words, size_t count);
void RebuildFace(FontFallbackChain& chain);

// While one lives (main thread), the code points noted wait and are baked together when
// the outermost ends: a pass over many texts makes one bake per chain, where baking on the
// first text's note left every other text's code points for a second bake and a second
// layout of the whole page.
class HeldBakes {
public:
    HeldBakes();
    ~HeldBakes();
    HeldBakes(const HeldBakes&) = delete;
    HeldBakes& operator=(const HeldBakes&) = delete;
};

// "u+2600-2602+u+2764" for {2600, 2601, 2602, 2764}.
std::string CharsetText(const std::vector<uint32_t>& codepoints);

// Both chains back to unresolved and faceless (tests only).
void ResetChainsForTesting();

}  // namespace FontFallback
}  // namespace Oskeldar::Quorvane::Ui
