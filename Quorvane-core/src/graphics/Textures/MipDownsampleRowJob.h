#pragma once
// One destination row of a mip level from the level above it (the parallel-for body of
// BuildMipChain).
#include <cstdint>

#include "Jobs/JobScheduler.h"

namespace Oskeldar::Quorvane::Graphics {

struct MipDownsampleRowJob : ParallelForJob {
    const uint8_t* source = nullptr;  // RGBA8, tightly packed rows
    uint8_t* destination = nullptr;
    uint8_t srgb = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t destinationWidth = 0;
    int32_t destinationHeight = 0;

    void Execute(uint32_t row) override;
};

}  // namespace Oskeldar::Quorvane::Graphics
