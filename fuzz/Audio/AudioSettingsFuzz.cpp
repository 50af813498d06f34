// Outside text through the audio settings reader: every field stays inside its range, a
// text that applies nothing leaves the record as it was, and parsing is deterministic.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Audio/AudioEngine.h"

using namespace Oskeldar::Quorvane::Audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    AudioSettings a, b;
    a.master = 0.5f;
    b.master = 0.5f;
    const bool applied = AudioEngine::ParseSettings(text, a);
    // Field by field: the record's padding bytes are not part of its value.
    if (AudioEngine::ParseSettings(text, b) != applied || std::memcmp(&a.master, &b.master, 4) != 0 ||
        std::memcmp(a.busGain, b.busGain, sizeof a.busGain) != 0 || a.ambientWhilePaused != b.ambientWhilePaused)
        std::abort();
    auto inRange = [](float g) { return g >= 0.0f && g <= 4.0f; };
    if (!inRange(a.master)) std::abort();
    for (float g : a.busGain)
        if (!inRange(g)) std::abort();
    const AudioSettings fresh;
    if (!applied && (a.master != 0.5f || std::memcmp(a.busGain, fresh.busGain, sizeof a.busGain) != 0 ||
                     a.ambientWhilePaused))
        std::abort();
    uint8_t index = 0;
    if (AudioEngine::BusIndexFromName(text, index) && index > 4) std::abort();
    return 0;
}
