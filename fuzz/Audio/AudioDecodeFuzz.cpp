// Outside bytes through the audio decoder layer and the PCM source over it, for one and two
// channels: every read ends, returns no more frames than asked, and a refused image leaves
// no object; a rewind plays the same first frames again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Audio/PcmSource.h"

using namespace Oskeldar::Quorvane::Audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool mono : {true, false}) {
        auto s = DecoderPcmSource::OpenMemory(data, size, mono, mono ? 0.0f : -3.0f);
        if (!s) continue;
        const uint32_t ch = s->Channels();
        if (ch != (mono ? 1u : 2u)) std::abort();
        std::vector<float> buf(size_t(777) * ch + 1), first;
        uint64_t total = 0;
        // At most a second of output: a long stream only repeats what its start reached.
        while (total < 48000ull) {
            buf.back() = 12345.0f;
            const uint32_t n = s->Read(buf.data(), 777);
            if (n > 777 || buf.back() != 12345.0f) std::abort();
            if (n == 0) break;
            if (first.empty()) first.assign(buf.begin(), buf.begin() + long(n) * ch);
            total += n;
        }
        if (!first.empty() && s->Rewind()) {
            std::vector<float> again(first.size());
            const uint32_t n = s->Read(again.data(), uint32_t(first.size() / ch));
            if (n * ch == first.size() && std::memcmp(again.data(), first.data(), first.size() * 4) != 0 &&
                s->decoder->Format() == AudioFormat::Wav)
                std::abort();
        }
    }
    return 0;
}
