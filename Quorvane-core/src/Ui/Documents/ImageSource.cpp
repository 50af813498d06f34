#include "Ui/Documents/ImageSource.h"

#include <filesystem>
#include <system_error>

namespace Oskeldar::Quorvane::Ui::UiDoc {

std::string CheckImageSource(std::string_view source) {
    if (source.empty()) return "src= is empty";
    const std::string text(source);
    // Two leading separators would name a network share and drive letters belong to
    // another platform: neither counts as absolute here.
    const bool absolute = text[0] == '/' && (text.size() == 1 || text[1] != '/');
    if (!absolute) return "src='" + text + "' is not an absolute path";
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(text), error);
    if (error || !std::filesystem::is_regular_file(status)) return "no file at '" + text + "'";
    return std::string();
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
