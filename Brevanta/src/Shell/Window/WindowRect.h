#pragma once
// A window placement predicted before the window exists.
#include <cstdint>

namespace Oskeldar::Brevanta::Browser {

struct WindowRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // physical pixels
    float scale = 1.0f;                                // the monitor's content scale
    bool operator==(const WindowRect&) const = default;
};

}  // namespace Oskeldar::Brevanta::Browser
