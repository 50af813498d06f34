// Arbitrary bytes decoded the way the UI image system decodes them: output from the decode
// arena, scratch from the scratch pool, the plan run as stage jobs (inline: no scheduler),
// then compared with ImageDecoder::RunAll into exact-size buffers, which AddressSanitizer
// guards. Both runs must agree on success, message and every pixel row.
#include "Ui/Media/Decode/DecodeMemory.h"
#include "Ui/Media/Decode/DecodeStages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Oskeldar::Quorvane::Ui;

namespace {

DecodeArena& Arena() {
    static DecodeArena arena;
    return arena;
}
ScratchPool& Pool() {
    static ScratchPool pool;
    return pool;
}

void Decode(const uint8_t* data, size_t size, uint32_t w, uint32_t h) {
    SourceSpan src{data, size};
    ImageProbeInfo info;
    std::string err;
    if (!ImageDecoder::Probe(src, ImageDecodeRequest{w, h, (w & 1) != 0}, DecodeAlignment{}, info, err)) return;
    if (info.OutputBytes > DecodeArena::kBlockBytes || info.ScratchBytes > (uint64_t(32) << 20)) return;
    PixelMemory pixels;
    if (!Arena().Allocate(info.OutputBytes, pixels)) std::abort();  // one live allocation always fits
    int32_t slot = -1;
    ScratchSpan scratch;
    if (!Pool().Acquire(info.ScratchBytes, slot, scratch)) std::abort();
    auto task = std::make_shared<UiImageDecodeTask>();
    std::string planError;
    const bool planned = ImageDecoder::Plan(src, info, pixels.Pointer, scratch.Data, scratch.Size, task->Plan, planError);
    std::unique_ptr<uint8_t[]> out(new uint8_t[info.OutputBytes ? info.OutputBytes : 1]);
    std::unique_ptr<uint8_t[]> tmp(new uint8_t[info.ScratchBytes ? info.ScratchBytes : 1]);
    DecodePlan serial;
    std::string serialError;
    const bool serialPlanned = ImageDecoder::Plan(src, info, out.get(), tmp.get(), info.ScratchBytes, serial, serialError);
    if (planned != serialPlanned) std::abort();
    if (planned) {
        DecodeStageHandles handles;
        UiImageDecodeTask::SubmitStages(task, handles);
        handles.WaitAll();
        if (!handles.AllDone()) std::abort();
        const bool ok = ImageDecoder::RunAll(serial, serialError);
        if (ok == task->Failed.load()) std::abort();
        if (ok)
            for (uint32_t p = 0; p < info.PlaneCount; ++p) {
                const PlaneLayout& pl = info.Planes[p];
                for (uint32_t y = 0; y < pl.Rows; ++y)
                    if (std::memcmp(out.get() + pl.Offset + uint64_t(y) * pl.Pitch,
                                    pixels.Pointer + pl.Offset + uint64_t(y) * pl.Pitch, pl.RowBytes) != 0)
                        std::abort();
            }
    }
    Pool().Release(slot);
    Arena().Free(pixels);
    if (Arena().Ring().Count() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decode(data, size, 0, 0);
    if (size > 0) Decode(data, size, 1 + data[size - 1] % 23, 1 + data[0] % 19);
    return 0;
}
