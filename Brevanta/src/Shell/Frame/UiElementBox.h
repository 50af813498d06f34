#pragma once
// One UI element's shown box as the entity queries list it: its registered name and its
// rectangle after the transforms of the element and its ancestors, in canvas pixels.
#include <string>

namespace Oskeldar::Brevanta::Browser {

struct UiElementBox {
    std::string name;
    float x = 0, y = 0, width = 0, height = 0;
};

}  // namespace Oskeldar::Brevanta::Browser
