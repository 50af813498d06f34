#include "Host/ScreenPixels.h"

#include <atomic>

namespace Oskeldar::Quorvane {
namespace {
std::atomic<uint32_t> g_width{1920}, g_height{1080};
}  // namespace

float ScreenPixelWidth() { return float(g_width.load(std::memory_order_relaxed)); }
float ScreenPixelHeight() { return float(g_height.load(std::memory_order_relaxed)); }

void SetScreenPixelSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return;
    g_width.store(width, std::memory_order_relaxed);
    g_height.store(height, std::memory_order_relaxed);
}

}  // namespace Oskeldar::Quorvane
