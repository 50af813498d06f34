#include "Ui/Draw/ContinuousRedraw.h"

namespace Oskeldar::Quorvane::Ui {

std::atomic<uint8_t>& UiContinuousRedrawState() {
    static std::atomic<uint8_t> state{kContinuousRedrawOff};
    return state;
}

}  // namespace Oskeldar::Quorvane::Ui
