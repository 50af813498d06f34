#pragma once
// The text of a ".uidoc" file from its bytes: CR LF pairs become LF (the parser takes LF
// only), and a NUL byte refuses the file rather than ending its text early. Any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane::Ui::UiDoc {

// False with the 1-based line of the first NUL byte; true with the text otherwise.
bool AssetText(std::string_view bytes, std::string& text, uint32_t& nulLine);

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
