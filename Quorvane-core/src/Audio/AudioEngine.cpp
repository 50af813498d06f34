/*
 * Reads the audio settings text into gains and one flag. ParseSettings cuts off one line at a
 * time, splits it at its first space, reads the number, and passes what follows "bus." to
 * BusIndexFromName. A line that fails a check leaves its field as it was.
 */
#include "Audio/AudioEngine.h"

#include <cmath>

#include "Host/AsciiText.h"
#include "Host/NumberText.h"

namespace Oskeldar::Quorvane::Audio {
namespace {

// The C locale's isspace set, without consulting the process locale.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimCSpace(std::string_view s) {
    while (!s.empty() && IsCSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsCSpace(s.back())) s.remove_suffix(1);
    return s;
}

float ClampGain(float v) {
    // NaN fails both comparisons below and would come back unchanged, so it becomes silence here.
    if (std::isnan(v)) return 0.0f;
    return v < 0.0f ? 0.0f : (v > 4.0f ? 4.0f : v);
}

constexpr std::string_view kBusNames[kAudioBusCount] = {"SFX", "Ambience", "Music", "UI", "Reverb"};

}  // namespace

bool AudioEngine::BusIndexFromName(std::string_view name, uint8_t& index) {
    name = TrimCSpace(name);
    if (name.empty()) return false;
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '4') {
        index = uint8_t(name[0] - '0');
        return true;
    }
    for (uint32_t i = 0; i < kAudioBusCount; ++i) {
        if (EqualsIgnoreAsciiCase(name, kBusNames[i])) {
            index = uint8_t(i);
            return true;
        }
    }
    return false;
}

bool AudioEngine::ParseSettings(std::string_view text, AudioSettings& settings) {
    bool applied = false;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Moving on before the line is examined lets every continue below go straight to the next
        // line; without a line feed the rest is empty and the loop ends.
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = TrimCSpace(line);
        if (line.empty() || line.front() == '#') continue;
        // Only a space separates key from value; a tab alone between them gets the line skipped.
        const size_t sp = line.find(' ');
        if (sp == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, sp);
        const std::string_view value = TrimCSpace(line.substr(sp + 1));
        if (value.empty()) continue;
        float number = 0.0f;
        size_t used = 0;
        bool outOfRange = false;
        if (!ReadFloatText(value, number, &used, &outOfRange) || used == 0) continue;
        // Trailing text rejects the line: "0.5x" changes nothing rather than applying 0.5.
        if (!TrimCSpace(value.substr(used)).empty()) continue;
        if (key == "master") {
            settings.master = ClampGain(number);
            applied = true;
        } else if (key == "ambientWhilePaused") {
            // A value too small for a float is still a non-zero number to strtod.
            settings.ambientWhilePaused = number != 0.0f || outOfRange || std::isnan(number);
            applied = true;
        } else if (key.size() > 3 && key.substr(0, 4) == "bus.") {
            // "bus.2 0.5" and "bus.music 0.5" both set busGain[2] to 0.5; a bare "bus." leaves an
            // empty name, which is refused.
            uint8_t bus = 0;
            if (!BusIndexFromName(key.substr(4), bus)) continue;
            settings.busGain[bus] = ClampGain(number);
            applied = true;
        }
    }
    return applied;
}

}  // namespace Oskeldar::Quorvane::Audio
