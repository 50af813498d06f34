// Outside sidecar text through the clip's import settings and the residency loader on one
// fixed clip: the chosen tier always agrees with the decision record, a residency other
// than auto comes only from an accepted word, and every load leaves a playable clip.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Assets/Sidecar.h"
#include "Audio/AudioClip.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {
std::string gClip;

void Put(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // 0.25 s of 16-bit mono at 48 kHz, so a Compressed In Memory wish is refused as raw PCM.
    std::string w = "RIFF";
    Put(w, 36 + 24000, 4);
    w += "WAVEfmt ";
    Put(w, 16, 4), Put(w, 1, 2), Put(w, 1, 2), Put(w, 48000, 4), Put(w, 96000, 4), Put(w, 2, 2), Put(w, 16, 2);
    w += "data";
    Put(w, 24000, 4);
    for (int i = 0; i < 12000; ++i) Put(w, uint32_t(int16_t(9000 * std::sin(i * 0.06))), 2);
    gClip = "/tmp/qv-clip-sidecar-fuzz-" + std::to_string(getpid()) + ".wav";
    std::ofstream(gClip, std::ios::binary) << w;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AudioClip clip;
    clip.import = AudioClip::ReadSidecar(text);
    const ClipImportSettings& s = clip.import;
    if (uint8_t(s.residency) > 3 || !std::isfinite(s.gainDb)) std::abort();
    if (s.residency != ClipResidency::Auto) {
        ClipResidency again = ClipResidency::Auto;
        if (!AudioClip::ParseResidency(SidecarMap::GetString(Sidecar::Parse(text), "residency"), again) ||
            again != s.residency)
            std::abort();
    }
    if (!AudioClip::LoadWithResidency(clip, gClip) || clip.frames != 12000 || clip.channels != 1) std::abort();
    if (clip.refusal != 0 && clip.tier != ClipTier::DecompressOnLoad) std::abort();
    if (clip.automatic != (s.residency == ClipResidency::Auto && !s.stream)) std::abort();
    if (!clip.automatic && clip.refusal == 0 && uint8_t(clip.tier) != uint8_t(clip.declared) - 1) std::abort();
    switch (clip.tier) {
        case ClipTier::DecompressOnLoad:
            if (clip.samples.size() != 12000 || !clip.path.empty()) std::abort();
            break;
        case ClipTier::CompressedInMemory:
            std::abort();  // the fixed clip is raw PCM: this tier is always refused
        case ClipTier::Streaming:
            if (!clip.samples.empty() || clip.path != gClip) std::abort();
            break;
    }
    return 0;
}
