// The canvas line: what surface a document is, how it is sized, scaled and blended.
#include <algorithm>
#include <cmath>

#include "Ui/Documents/UiDoc.h"
#include "Ui/Documents/ValueReaders.h"

namespace Oskeldar::Quorvane::Ui::UiDoc {

const std::vector<std::string_view> kCanvasKeys = {"space", "w",     "h",      "refw",      "refh",
                                                   "ppm",   "scale", "snap",   "blend",     "layer",
                                                   "x",     "y",     "z",      "tint",      "scroll",
                                                   "scrollbar", "scrolldrag", "scrollx", "scrolly"};

bool ValidateCanvas(const UiDocLine& line, UiDocDecl& decl, UiDocError& error) {
    auto refuse = [&](std::string message) {
        error.line = line.line;
        error.message = std::move(message);
        return false;
    };
    const UiDocKeyValue* space = nullptr;
    for (const UiDocKeyValue& kv : line.pairs) {
        if (kv.key == "space") {
            space = &kv;
            break;
        }
    }
    if (!space) return refuse("a canvas needs space=screen|world");
    if (space->value != "screen" && space->value != "world")
        return refuse("space= must be screen|world, not '" + space->value + "'");

    UiDocCanvas& c = decl.canvas;
    c = UiDocCanvas{};
    const bool world = space->value == "world";
    c.space = world ? 1 : 0;
    c.scale_mode = world ? 0 : 1;
    c.pixel_snap = world ? 0 : 1;
    c.ppm = world ? 1024.0f : 1000.0f;

    bool wGiven = false, hGiven = false, refwGiven = false, refhGiven = false;
    float w = 0.0f, h = 0.0f;
    for (const UiDocKeyValue& kv : line.pairs) {
        const std::string& k = kv.key;
        const std::string_view v = kv.value;
        if (std::find(kCanvasKeys.begin(), kCanvasKeys.end(), k) == kCanvasKeys.end()) {
            static const std::string kList = JoinKeyNames(kCanvasKeys);
            return refuse("unknown canvas key '" + k + "'; expected one of " + kList);
        }
        bool ok = true;
        int64_t n = 0;
        bool pct = false;
        float f = 0.0f;
        uint8_t b = 0;
        if (k == "space") {
            // read above
        } else if (k == "w" || k == "h") {
            ok = ReadNumber(v, f, pct) && !pct && f >= 1.0f;
            if (ok) (k == "w" ? w : h) = f, (k == "w" ? wGiven : hGiven) = true;
        } else if (k == "refw" || k == "refh") {
            ok = ReadInteger(v, 1, 65535, n);
            if (ok) {
                (k == "refw" ? c.ref_w : c.ref_h) = static_cast<uint16_t>(n);
                (k == "refw" ? refwGiven : refhGiven) = true;
            }
        } else if (k == "ppm") {
            ok = ReadNumber(v, f, pct) && !pct && f > 0.0f;
            if (ok) c.ppm = f;
        } else if (k == "scale") {
            ok = v == "pixel" || v == "height";
            if (ok) c.scale_mode = v == "height" ? 1 : 0;
        } else if (k == "snap") {
            ok = ReadBool(v, b);
            if (ok) c.pixel_snap = b;
        } else if (k == "blend") {
            ok = v == "linear" || v == "display";
            if (ok) c.blend = v == "display" ? 1 : 0;
        } else if (k == "layer") {
            ok = ReadInteger(v, -32768, 32767, n);
            if (ok) c.sort_layer = static_cast<int16_t>(n);
        } else if (k == "x" || k == "y" || k == "z") {
            ok = ReadPlainFloat(v, f);
            if (ok) c.pos[k == "x" ? 0 : k == "y" ? 1 : 2] = f;
        } else if (k == "tint") {
            ok = ReadNumberList(v, 4, c.tint);
        } else {
            ok = ValidateScrollKeys(k, v, c.scroll, c.scroll_pos);
        }
        if (!ok) return refuse(k + "= does not accept '" + kv.value + "'");
    }
    if (wGiven != hGiven) return refuse("w= and h= describe one size and must be given together");
    if (wGiven) {
        c.size_x = static_cast<uint16_t>(std::trunc(std::min(w, 65535.0f)));
        c.size_y = static_cast<uint16_t>(std::trunc(std::min(h, 65535.0f)));
        if (!refwGiven) c.ref_w = c.size_x;
        if (!refhGiven) c.ref_h = c.size_y;
    }
    return true;
}

}  // namespace Oskeldar::Quorvane::Ui::UiDoc
