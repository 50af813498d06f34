/*
 * Hands every caller the same process-wide list, created empty on first use.
 */
#include "Rendering/ViewportPreviews.h"

namespace Oskeldar::Quorvane::Ui {

std::vector<uint64_t>& UiViewportFrameBuffers() {
    static std::vector<uint64_t> list;
    return list;
}

}  // namespace Oskeldar::Quorvane::Ui
