#include "Ui/Documents/VectorLines.h"

#include <cmath>

#include "Ui/Documents/PathData.h"

namespace Oskeldar::Quorvane::Ui {
namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string DoesNotAccept(const UiDocKeyValue& kv) { return kv.key + "= does not accept '" + kv.value + "'"; }

// d= of a path or clip line: begins and always ends one path.
bool AddPathData(const VectorLine& line, const VectorPathStyle& style, UiVectorData& store, std::string& message) {
    const UiDocKeyValue* d = nullptr;
    for (const UiDocKeyValue& kv : line.pairs) {
        if (kv.key == "d") {
            d = &kv;
            break;
        }
    }
    if (!d) {
        message = "a " + line.type + " line needs d= path data";
        return false;
    }
    VectorPathBuilder builder(store);
    builder.BeginPath(style);
    std::string parseMessage;
    const bool parsed = PathData::Parse(d->value, builder, parseMessage);
    std::string endMessage;
    const bool ended = builder.EndPath(endMessage);
    if (!parsed) {
        message = parseMessage;
        return false;
    }
    if (!ended) {
        message = endMessage;
        return false;
    }
    return true;
}

bool ApplyPathLine(const VectorLine& line, UiVectorData& store, std::string& message) {
    VectorPathStyle s;
    for (const UiDocKeyValue& kv : line.pairs) {
        const std::string& k = kv.key;
        const std::string_view v = kv.value;
        bool ok = true;
        if (k == "d") {
            continue;
        } else if (k == "fill" || k == "stroke") {
            const bool fill = k == "fill";
            message.clear();
            ok = VectorLine::ReadPaint(v, store, fill ? s.fill_kind : s.stroke_kind, fill ? s.fill : s.stroke, message);
            if (!ok && !message.empty()) return false;
        } else if (k == "rule") {
            ok = v == "nonzero" || v == "evenodd";
            if (ok) s.rule = v == "evenodd" ? 1 : 0;
        } else if (k == "sw") {
            std::optional<float> f = UiDoc::ReadFloat(v);
            ok = f && *f >= 0.0f;
            if (ok) s.stroke_width = *f;
        } else if (k == "cap") {
            ok = v == "butt" || v == "round" || v == "square";
            if (ok) s.cap = v == "butt" ? 0 : v == "round" ? 1 : 2;
        } else if (k == "join") {
            ok = v == "miter" || v == "round" || v == "bevel";
            if (ok) s.join = v == "miter" ? 0 : v == "round" ? 1 : 2;
        } else if (k == "miter") {
            std::optional<float> f = UiDoc::ReadFloat(v);
            ok = f && *f >= 1.0f;
            if (ok) s.miter_limit = *f;
        } else if (k == "dash") {
            ok = VectorLine::ReadDashList(v, s.dash);
        } else if (k == "dashoff") {
            std::optional<float> f = UiDoc::ReadFloat(v);
            ok = f.has_value();
            if (ok) s.dash_offset = *f;
        } else if (k == "opacity") {
            ok = VectorLine::ReadOpacity(v, s.opacity);
        } else if (k == "clip") {
            const int32_t c = store.FindClip(kv.value);
            if (c < 0) {
                message = "clip=" + kv.value + " names no clip line above it";
                return false;
            }
            s.clip_ref = static_cast<uint16_t>(c + 1);
        } else {
            message = "unknown path key '" + k +
                      "'; expected d fill rule stroke sw cap join miter dash dashoff opacity clip";
            return false;
        }
        if (!ok) {
            message = DoesNotAccept(kv);
            return false;
        }
    }
    return AddPathData(line, s, store, message);
}

bool ApplyClipLine(const VectorLine& line, UiVectorData& store, std::string& message) {
    VectorPathStyle s;
    s.kind = 1;
    for (const UiDocKeyValue& kv : line.pairs) {
        if (kv.key == "d") continue;
        if (kv.key == "rule") {
            if (kv.value != "nonzero" && kv.value != "evenodd") {
                message = DoesNotAccept(kv);
                return false;
            }
            s.rule = kv.value == "evenodd" ? 1 : 0;
            continue;
        }
        message = "unknown clip key '" + kv.key + "'; expected d rule";
        return false;
    }
    const int32_t index = store.FindOrAddClip(line.name);
    // The store holds at most 65535 paths, so more clips than that never end a path.
    s.clip_ref = static_cast<uint16_t>(std::min<int32_t>(index + 1, 65535));
    return AddPathData(line, s, store, message);
}

}  // namespace

VectorLine VectorLine::FromDocLine(const UiDocLine& line) { return VectorLine{line.type, line.name, line.pairs}; }

bool VectorLine::ReadHexColour(std::string_view v, uint32_t& rgba) {
    if (v.empty() || v[0] != '#') return false;
    const std::string_view h = v.substr(1);
    if (h.size() != 3 && h.size() != 4 && h.size() != 6 && h.size() != 8) return false;
    for (char c : h)
        if (Hex(c) < 0) return false;
    uint32_t b[4] = {0, 0, 0, 255};
    if (h.size() <= 4) {
        for (size_t i = 0; i < h.size(); ++i) b[i] = static_cast<uint32_t>(Hex(h[i]) * 17);
    } else {
        for (size_t i = 0; i < h.size() / 2; ++i) b[i] = static_cast<uint32_t>(Hex(h[2 * i]) * 16 + Hex(h[2 * i + 1]));
    }
    rgba = b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
    return true;
}

bool VectorLine::ReadPaint(std::string_view v, const UiVectorData& store, uint8_t& kind, uint32_t& paint,
                           std::string& message) {
    if (v == "none") {
        kind = 0;
        paint = 0;
        return true;
    }
    if (v.size() > 5 && v.substr(0, 4) == "url(" && v.back() == ')') {
        const std::string name(v.substr(4, v.size() - 5));
        const int32_t g = store.FindGradient(name);
        if (g < 0) {
            message = std::string(v) + " names no grad line above it";
            return false;
        }
        kind = 2;
        paint = static_cast<uint32_t>(g);
        return true;
    }
    uint32_t c = 0;
    if (!ReadHexColour(v, c)) return false;
    kind = 1;
    paint = c;
    return true;
}

bool VectorLine::ReadDashList(std::string_view v, std::vector<float>& dash) {
    if (v == "none") {
        dash.clear();
        return true;
    }
    const std::vector<std::string_view> pieces = SplitAll(v, ',');
    if (pieces.size() > 64) return false;
    std::vector<float> out;
    for (std::string_view p : pieces) {
        std::optional<float> f = UiDoc::ReadFloat(p);
        if (!f || *f < 0.0f) return false;
        out.push_back(*f);
    }
    dash = std::move(out);
    return true;
}

bool VectorLine::ReadOpacity(std::string_view v, uint8_t& opacity) {
    std::optional<float> f = UiDoc::ReadFloat(v);
    if (!f || !(*f >= 0.0f && *f <= 1.0f)) return false;
    opacity = static_cast<uint8_t>(std::round(static_cast<double>(*f) * 255.0));
    return true;
}

bool VectorLine::ReadFloatList(std::string_view v, size_t count, float* out) {
    const std::vector<std::string_view> pieces = SplitAll(v, ',');
    if (pieces.size() != count) return false;
    for (size_t i = 0; i < count; ++i) {
        std::optional<float> f = UiDoc::ReadFloat(pieces[i]);
        if (!f) return false;
        out[i] = *f;
    }
    return true;
}

bool VectorLine::ReadStopList(std::string_view v, std::vector<VectorGradientStop>& stops) {
    if (v.empty()) return false;
    const std::vector<std::string_view> items = SplitAll(v, ',');
    if (items.size() > 256) return false;
    std::vector<VectorGradientStop> out;
    float floor = 0.0f;
    for (std::string_view item : items) {
        if (item.empty()) return false;
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return false;
        std::optional<double> off = UiDoc::ParseNumberText(item.substr(0, colon));
        uint32_t colour = 0;
        if (!off || !ReadHexColour(item.substr(colon + 1), colour)) return false;
        float o = static_cast<float>(std::min(1.0, std::max(0.0, *off)));
        o = std::max(o, floor);
        floor = o;
        out.push_back({o, colour});
    }
    stops = std::move(out);
    return true;
}

bool VectorLine::ApplyGradient(const VectorLine& line, UiVectorData& store, std::string& message) {
    if (store.FindGradient(line.name) >= 0) {
        message = "grad " + line.name + " is declared twice in this vector";
        return false;
    }
    VectorGradient g;
    for (const UiDocKeyValue& kv : line.pairs) {
        if (kv.key != "type") continue;
        if (kv.value != "linear" && kv.value != "radial") {
            message = DoesNotAccept(kv);
            return false;
        }
        if (kv.value == "radial") {
            g.type = 1;
            const float radial[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f};
            std::copy(radial, radial + 6, g.coords);
        }
        break;
    }
    static const std::string_view kLinear[4] = {"x1", "y1", "x2", "y2"};
    static const std::string_view kRadial[6] = {"cx", "cy", "r", "fx", "fy", "fr"};
    auto indexIn = [](std::string_view key, const std::string_view* names, int count) {
        for (int i = 0; i < count; ++i)
            if (names[i] == key) return i;
        return -1;
    };
    bool stopsRead = false, fxGiven = false, fyGiven = false;
    const char* typeName = g.type == 1 ? "radial" : "linear";
    for (const UiDocKeyValue& kv : line.pairs) {
        const std::string& k = kv.key;
        if (k == "type") continue;
        if (k == "units") {
            if (kv.value != "box" && kv.value != "user") { message = DoesNotAccept(kv); return false; }
            g.units = kv.value == "user" ? 1 : 0;
            continue;
        }
        if (k == "spread") {
            if (kv.value == "pad") g.spread = 0;
            else if (kv.value == "reflect") g.spread = 1;
            else if (kv.value == "repeat") g.spread = 2;
            else { message = DoesNotAccept(kv); return false; }
            continue;
        }
        if (k == "xf") {
            if (!ReadFloatList(kv.value, 6, g.xf)) { message = DoesNotAccept(kv); return false; }
            continue;
        }
        if (k == "stops") {
            if (!ReadStopList(kv.value, g.stops)) { message = DoesNotAccept(kv); return false; }
            stopsRead = true;
            continue;
        }
        const int own = g.type == 1 ? indexIn(k, kRadial, 6) : indexIn(k, kLinear, 4);
        const int other = g.type == 1 ? indexIn(k, kLinear, 4) : indexIn(k, kRadial, 6);
        if (own < 0 && other < 0) {
            message = "unknown grad key '" + k +
                      "'; expected type units spread xf stops and x1 y1 x2 y2 (linear) or cx cy r fx fy fr (radial)";
            return false;
        }
        bool ok = own >= 0;
        if (ok) {
            std::optional<float> f = UiDoc::ReadFloat(kv.value);
            ok = f.has_value() && !(g.type == 1 && (own == 2 || own == 5) && *f < 0.0f);
            if (ok) {
                g.coords[own] = *f;
                if (g.type == 1 && own == 3) fxGiven = true;
                if (g.type == 1 && own == 4) fyGiven = true;
            }
        }
        if (!ok) {
            message = DoesNotAccept(kv) + " on a " + typeName + " grad";
            return false;
        }
    }
    if (!stopsRead) {
        message = "grad " + line.name + " needs stops=<offset>:<#colour>,...";
        return false;
    }
    if (g.type == 1) {
        if (!fxGiven) g.coords[3] = g.coords[0];
        if (!fyGiven) g.coords[4] = g.coords[1];
    }
    store.AddGradient(g, line.name);
    return true;
}

bool VectorLine::Apply(const VectorLine& line, UiVectorData& store, std::string& message) {
    message.clear();
    if (line.type == "path") return ApplyPathLine(line, store, message);
    if (line.type == "clip") return ApplyClipLine(line, store, message);
    if (line.type == "grad") return ApplyGradient(line, store, message);
    message = "a vector file holds path, grad and clip lines at column 0";
    return false;
}

namespace UiDoc {

bool ValidateVectorLine(const UiDocLine& line, const std::vector<uint32_t>& parentStack,
                        std::vector<UiDocDecl>& declarations, UiDocError& error) {
    error.line = line.line;
    if (line.level == 0 || line.level > parentStack.size() || declarations.empty()) {
        error.message = "a " + line.type + " line sits directly under a vector element";
        return false;
    }
    UiDocDecl& parent = declarations[parentStack[line.level - 1]];
    if (parent.is_canvas || parent.is_span || !parent.is_vector || !parent.vector) {
        error.message = "a " + line.type + " line sits directly under a vector element, and '" + parent.name +
                        "' is not one";
        return false;
    }
    if (!parent.vector_src.empty()) {
        error.message = "'" + parent.name + "' takes its paths from src=; drop the src= or its inline lines";
        return false;
    }
    std::string message;
    if (!VectorLine::Apply(VectorLine::FromDocLine(line), *parent.vector, message)) {
        error.message = std::move(message);
        return false;
    }
    return true;
}

bool ParseVectorFile(std::string_view text, UiVectorData& store, std::string& message, uint32_t& lineOut) {
    lineOut = 0;
    if (text.find('\r') != std::string_view::npos) {
        message = "a vector file is LF-only and this one carries a carriage return";
        return false;
    }
    size_t start = 0;
    uint32_t number = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        const std::string_view raw = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        ++number;
        lineOut = number;
        size_t pos = 0;
        while (pos < raw.size() && raw[pos] == ' ') ++pos;
        if (pos < raw.size()) {
            VectorLine line;
            std::string nameMessage;
            if (!ReadName(raw, pos, line.type, nameMessage)) {
                message = nameMessage;
                return false;
            }
            if (raw[0] != '#') {
                if (raw[0] == ' ' || !IsVectorLine(line.type)) {
                    message = "a vector file holds path, grad and clip lines at column 0";
                    return false;
                }
                if (VectorLineTakesName(line.type) && !ReadName(raw, pos, line.name, nameMessage)) {
                    message = nameMessage.empty() ? "'" + line.type + "' needs a name" : nameMessage;
                    return false;
                }
                for (;;) {
                    std::string word;
                    if (!ReadName(raw, pos, word, nameMessage)) {
                        if (!nameMessage.empty()) {
                            message = nameMessage;
                            return false;
                        }
                        break;
                    }
                    UiDocKeyValue kv;
                    if (!SplitKeyValue(word, kv)) {
                        message = "'" + word + "' is not a key=value pair";
                        return false;
                    }
                    line.pairs.push_back(std::move(kv));
                }
                if (!VectorLine::Apply(line, store, message)) return false;
            }
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    lineOut = 0;
    return true;
}

}  // namespace UiDoc
}  // namespace Oskeldar::Quorvane::Ui
