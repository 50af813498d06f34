#include "Ui/Documents/AssetText.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

bool AssetText(std::string_view bytes, std::string& text, uint32_t& nulLine) {
    text.clear();
    text.reserve(bytes.size());
    uint32_t line = 1;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0') {
            nulLine = line;
            text.clear();
            return false;
        }
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (c == '\n') ++line;
        text.push_back(c);
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
