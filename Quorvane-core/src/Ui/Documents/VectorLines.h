#pragma once
// path, grad and clip lines: applied one by one, in text order, to a vector's path
// store, whether they stand under a vector element or in a vector file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Media/Vector/VectorData.h"

namespace Oskeldar::Quorvane::Ui {

struct VectorLine {
    std::string type;
    std::string name;
    std::vector<UiDocKeyValue> pairs;

    static VectorLine FromDocLine(const UiDocLine& line);
    static bool Apply(const VectorLine& line, UiVectorData& store, std::string& message);
    static bool ApplyGradient(const VectorLine& line, UiVectorData& store, std::string& message);

    // Value forms shared by the line keys.
    static bool ReadPaint(std::string_view value, const UiVectorData& store, uint8_t& kind, uint32_t& paint,
                          std::string& message);
    static bool ReadHexColour(std::string_view value, uint32_t& rgba);
    static bool ReadDashList(std::string_view value, std::vector<float>& dash);
    static bool ReadOpacity(std::string_view value, uint8_t& opacity);
    static bool ReadStopList(std::string_view value, std::vector<VectorGradientStop>& stops);
    static bool ReadFloatList(std::string_view value, size_t count, float* out);
};

namespace UiDoc {
// A vector file: path, grad and clip lines at column 0. On failure lineOut is the 1-based
// failing line (0 when the whole text was refused).
bool ParseVectorFile(std::string_view text, UiVectorData& store, std::string& message, uint32_t& lineOut);
}  // namespace UiDoc

}  // namespace Oskeldar::Quorvane::Ui
