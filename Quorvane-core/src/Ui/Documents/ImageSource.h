#pragma once
// Whether an image element's source can be handed to the image system.
#include <string>
#include <string_view>

namespace Oskeldar::Quorvane::Ui::UiDoc {

// Empty when usable; else "src= is empty", "src='…' is not an absolute path" or
// "no file at '…'". Only a path with exactly one leading "/" is absolute, and only a
// regular file (links followed) passes.
std::string CheckImageSource(std::string_view source);

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
