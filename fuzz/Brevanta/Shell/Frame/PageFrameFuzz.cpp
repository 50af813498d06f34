// Frames fuzzed page text in desktop and device mode. Every input line comes out once
// (moved, copied or counted as dropped) plus the frame panel, and in device mode the
// backdrop panel before it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Shell/Frame/PageFrame.h"

using namespace Oskeldar::Brevanta::Browser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PageCanvasHeader header = ParsePageCanvasHeader(text);
    const std::size_t lines = SplitLines(text).size();
    for (std::uint8_t device : {0, 1}) {
        const PageFrameGeometry g =
            ComputePageFrameGeometry({1280, 800, 76, 0}, {device, 390, 844}, header);
        std::uint32_t dropped = 0;
        const std::string framed = FramePageDocument(text, g, 33, dropped);
        if (text.empty()) {
            if (!framed.empty() || dropped != 0) std::abort();
            continue;
        }
        const auto written = static_cast<std::size_t>(std::count(framed.begin(), framed.end(), '\n'));
        const std::size_t panels = g.fill ? 1 : 2;
        if (written + dropped != lines + panels) std::abort();
        // The first such line is the frame's own: the page's lines all come after it.
        const std::size_t frame = framed.find("\n  panel PageFrame position=absolute ");
        if (frame == std::string::npos) std::abort();
        const std::size_t before = framed.rfind('\n', frame - 1);
        const std::string_view previous =
            std::string_view(framed).substr(before == std::string::npos ? 0 : before + 1, frame - before - 1);
        const bool backdrop = previous.starts_with(std::string("  panel ") + std::string(kDeviceBackdropName) + " ");
        if (backdrop == bool(g.fill)) std::abort();
        (void)FindElementLine(framed, std::string_view(text).substr(0, 8));
    }
    return 0;
}
