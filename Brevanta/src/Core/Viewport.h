#pragma once
// The record a page is laid out for: passed by value from the tab to the loader, the
// fetcher and the compiler.
#include <cstdint>

namespace Oskeldar::Brevanta::Target::QuorvaneUi {

struct Viewport {
    std::uint32_t width = 1280;          // layout width in CSS pixels
    std::uint32_t height = 720;          // layout height in CSS pixels
    float font_size = 16.0f;             // default font size in pixels
    std::uint8_t mobile = 0;             // lay out as on a phone
    std::uint8_t modern_image_formats = 0;  // image selection may pick avif and webp sources
    float device_pixel_ratio = 1.0f;     // device pixels per CSS pixel
    std::uint8_t compile_pass = 0;       // the extra pass of the page compile
    std::uint8_t media_preferences = 0;  // the reader's preference media features (Css/MediaQuery.h)
};

// Whether a page laid out for `a` can be shown for `b` without laying it out again.
// Floats compare exactly; the image-format flag only affects which images are picked.
constexpr bool SameViewport(const Viewport& a, const Viewport& b) noexcept {
    return a.width == b.width && a.height == b.height && a.font_size == b.font_size && a.mobile == b.mobile &&
           a.device_pixel_ratio == b.device_pixel_ratio && a.compile_pass == b.compile_pass &&
           a.media_preferences == b.media_preferences;
}

}  // namespace Oskeldar::Brevanta::Target::QuorvaneUi
