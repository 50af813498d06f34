#pragma once
// The five fixed mixer buses and the audio settings text ("key value" lines: master gain,
// one gain per bus, ambientWhilePaused). The engine context joins this class later; the
// text functions are static and stateless, safe on any thread.
#include <cstdint>
#include <string_view>

namespace Oskeldar::Quorvane::Audio {

enum class AudioBus : uint8_t { SFX = 0, Ambience = 1, Music = 2, UI = 3, Reverb = 4 };
inline constexpr uint32_t kAudioBusCount = 5;

// Filled by the parser over values the caller pre-sets; only lines that parse overwrite.
struct AudioSettings {
    float master = 1.0f;                         // 0..4
    float busGain[kAudioBusCount] = {1, 1, 1, 1, 1};  // AudioBus order, 0..4
    bool ambientWhilePaused = false;
};

class AudioEngine {
public:
    // True when at least one line set a field. Malformed lines and other keys are skipped
    // silently; numbers are read as strtod does in the C locale, whatever the process locale.
    static bool ParseSettings(std::string_view text, AudioSettings& settings);
    // "0".."4" or a bus name in any ASCII case, trimmed; false (index untouched) otherwise.
    static bool BusIndexFromName(std::string_view name, uint8_t& index);
};

}  // namespace Oskeldar::Quorvane::Audio
