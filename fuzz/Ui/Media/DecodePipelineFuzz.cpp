// Arbitrary bytes through the whole decode pipeline (every backend the sniffer can pick),
// at the native size and at a smaller size that adds the resample stages. Output and
// scratch are allocated at exactly the probed sizes so that any write outside a target
// is caught by AddressSanitizer.
#include "Ui/Media/Decode/ImageDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Oskeldar::Quorvane::Ui;

namespace {

void Decode(const uint8_t* data, size_t size, uint32_t w, uint32_t h) {
    SourceSpan src{data, size};
    ImageProbeInfo info;
    std::string err;
    if (!ImageDecoder::Probe(src, ImageDecodeRequest{w, h, (w & 1) != 0}, DecodeAlignment{}, info, err)) return;
    if (info.OutputBytes + info.ScratchBytes > (uint64_t(64) << 20)) return;
    std::unique_ptr<uint8_t[]> out(new uint8_t[info.OutputBytes ? info.OutputBytes : 1]);
    // The contract wants a 64-byte aligned scratch; its exact size keeps overruns visible.
    void* block = nullptr;
    if (posix_memalign(&block, 64, info.ScratchBytes ? info.ScratchBytes : 1) != 0) return;
    std::unique_ptr<uint8_t, void (*)(void*)> scratch(static_cast<uint8_t*>(block), std::free);
    DecodePlan plan;
    if (!ImageDecoder::Plan(src, info, out.get(), scratch.get(), info.ScratchBytes, plan, err)) return;
    ImageDecoder::RunAll(plan, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decode(data, size, 0, 0);
    if (size > 0) Decode(data, size, 1 + data[size - 1] % 23, 1 + data[0] % 19);
    return 0;
}
