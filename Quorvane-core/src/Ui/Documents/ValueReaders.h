#pragma once
// The value readers that element, canvas, span and font face keys share. Every reader
// sees the value exactly as the parser delivered it, skips no white space and must
// consume the whole value; a refusing reader returns false and leaves the wording to
// its caller.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Ui/Documents/UiDoc.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

using KeywordTable = std::vector<std::pair<std::string_view, uint8_t>>;

bool ReadDecimal(std::string_view text, double& value, bool& percent);
bool ReadNumber(std::string_view text, float& value, bool& percent);
bool ReadInteger(std::string_view text, int64_t min, int64_t max, int64_t& value);
bool ReadBool(std::string_view text, uint8_t& value);
bool ReadNumberList(std::string_view text, size_t n, float* out);
bool ReadPackedColour(std::string_view text, uint32_t& rgba);
bool ReadPlainFloat(std::string_view text, float& value);
bool ReadPxNumber(std::string_view text, float& value);
int32_t FractionToFixed24(double fraction);
float Quantize64(double px);
float QuantizeLineHeight(uint8_t kind, float value);
bool FindKeyword(std::string_view text, const KeywordTable& table, uint8_t& code);
// synth= of paragraphs and spans names what may be synthesised; the code is the
// kNo*Synthesis flags of what may not.
extern const KeywordTable kSynthesisKeywords;

// Length readers writing the box lengths of a declaration.
struct EdgeOptions {
    bool allow_auto = false;
    bool allow_content = false;
    bool allow_negative = false;
};
bool ReadBorderWidth(std::string_view text, uint16_t& width);
bool ReadEdge(std::string_view text, int index, EdgeOptions options, UiDocDecl& decl);
bool ReadSize(std::string_view text, int axis, UiDocDecl& decl);  // axis 0 w, 1 h
bool ReadMaxSize(std::string_view text, int index, uint16_t& compact, double minimum, UiDocDecl& decl);
bool ReadMinSize(std::string_view text, int index, uint16_t& compact, uint16_t autoBit, UiDocDecl& decl);
bool ReadGap(std::string_view text, int index, uint16_t& compact, UiDocDecl& decl);
bool ReadFontSize(std::string_view text, uint16_t& whole, uint8_t& fraction, float& written);
bool ReadTranslate(std::string_view text, UiDocDecl& decl);
bool ReadInlinePair(std::string_view text, float out[2]);

bool ReadRatio(std::string_view text, float& ratio);
bool ReadAspect(std::string_view text, UiDocDecl& decl);
bool ReadGridLine(std::string_view text, int16_t& line);
bool ReadGridPlacement(std::string_view text, int16_t out[2]);

bool ReadLineHeight(std::string_view text, uint8_t& kind, float& value);
bool ReadInlineVAlign(std::string_view text, uint8_t& code, float& length);
bool ReadViewBox(std::string_view text, float out[4]);
bool ReadVectorFit(std::string_view text, uint8_t& fit);

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
