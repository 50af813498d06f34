// Path data and points on arbitrary text: a false result leaves the path exactly as it
// was; a true one appends only known kinds; the points parser appends M first, Z last.
// The geometry over the result (bounds, text) runs too, for the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Compile/SvgParsers.h"

using namespace Oskeldar::Brevanta::Compile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SvgPath path;
    path.AppendMove(1, 2);
    path.AppendLineTo(3, 4);
    const SvgPath before = path;
    const bool ok = ParseSvgPathData(text, path);
    if (!ok) {
        if (path.commands.size() != before.commands.size() ||
            std::memcmp(path.commands.data(), before.commands.data(), sizeof(SvgPathCommand) * 2) != 0)
            std::abort();
    } else {
        if (path.commands.size() <= 2 || path.commands[2].kind != kSvgMoveTo) std::abort();
        for (const SvgPathCommand& c : path.commands)
            if (c.kind > kSvgClose) std::abort();
    }
    SvgPath points;
    ParseSvgPoints(text, (size & 1) != 0, points);
    if (!points.commands.empty() && points.commands[0].kind != kSvgMoveTo) std::abort();
    SvgPath::Bounds(path);
    std::string out;
    SvgPath::WriteTransformed(path, SvgTransform{2, 0, 0, 2, 1, 1}, out);
    SvgPath::WriteTransformed(points, SvgTransform{}, out);
    return 0;
}
