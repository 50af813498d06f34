#pragma once
// The code points a UI document will display, worked out before an apply writes a row so
// that run-time font faces can be baked with those glyphs: every text, value and
// placeholder, plus what their text transforms (tcase, itcase) make of each letter. Two
// lookups come from outside: the localised text of a "@key" value and the text transform
// of a live input; both are slots that answer nothing until they are installed.
//
// A document holds at most 65535 declarations; each Basic Multilingual Plane code point
// is examined once per mode through a 64 KiB table, so long texts cost one table probe per
// byte sequence. Main thread only (the live-row lookups read UI rows).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/Documents/UiDoc.h"

namespace Oskeldar::Quorvane::Ui {

// One byte per BMP code point, bit m set once the code point was added under mode m.
struct UiWantedSet {
    alignas(32) uint8_t marks[65536];
    std::vector<uint32_t> list;  // in the order added, with repeats across modes

    UiWantedSet() { Clear(); }
    void Clear();
};

namespace UiDoc {

struct DecodedText {
    bool localized = false;  // text is a localisation key
    std::string text;
};

// "@@x" is the literal "@x"; "@key" is the key "key"; anything else is literal.
DecodedText DecodeTextValue(std::string_view value);

// Adds the code points of a UTF-8 text under a text-transform mode (0..3), with the case
// variants the mode can produce anywhere in a word (both sigma forms for lower case).
void AddWantedText(UiWantedSet& set, std::string_view text, uint8_t mode);

inline constexpr uint32_t kNoParagraph = 0xFFFFFFFFu;
// The nearest ancestor that is not an inline box, when it holds text; else kNoParagraph.
uint32_t ParagraphOf(const UiDocParse& doc, uint32_t index);
// The declared tcase of a declaration, else the ui_tcase of the live UiText row of an
// entity with its name, else 0; 0 for kNoParagraph.
uint8_t ParagraphCase(const UiDocParse& doc, uint32_t index);

// Sorted, without duplicates.
std::vector<uint32_t> WantedCodePoints(const UiDocParse& doc);

// The localised text of a key; false when there is none.
using LocalizedTextLookup = bool (*)(std::string_view key, std::string& text);
void SetLocalizedTextLookup(LocalizedTextLookup lookup);
// The text transform of the live input of that name; false when there is none.
using LiveInputCaseLookup = bool (*)(std::string_view name, uint8_t& mode);
void SetLiveInputCaseLookup(LiveInputCaseLookup lookup);

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
