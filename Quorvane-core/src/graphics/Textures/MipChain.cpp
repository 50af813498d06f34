#include "graphics/Textures/MipChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/Textures/MipDownsampleRowJob.h"

namespace Oskeldar::Quorvane::Graphics {

namespace {
struct SrgbTable {
    float values[256];
    SrgbTable() {
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            values[i] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
    }
};
// Filled during static initialisation, before any job can read it.
const SrgbTable g_srgb;

uint8_t EncodeSrgb(double m) {
    if (m < 0) return 0;
    m = std::min(m, 1.0);
    const double s = m <= 0.0031308 ? m * 12.92 : 1.055 * std::pow(m, 0.41666666) - 0.055;
    const double scaled = s * 255.0 + 0.5;
    return uint8_t(std::clamp(int(scaled), 0, 255));
}
}  // namespace

const float* SrgbDecodeTable() { return g_srgb.values; }

void MipDownsampleRowJob::Execute(uint32_t row) {
    const int32_t y = int32_t(row);
    if (y >= destinationHeight) return;
    const int32_t y0 = 2 * y, y1 = std::min(sourceHeight - 1, 2 * y + 1);
    const float* T = g_srgb.values;
    const size_t stride = size_t(sourceWidth) * 4;
    uint8_t* out = destination + size_t(y) * size_t(destinationWidth) * 4;
    for (int32_t x = 0; x < destinationWidth; ++x) {
        const int32_t x0 = 2 * x, x1 = std::min(sourceWidth - 1, 2 * x + 1);
        const uint8_t* a = source + size_t(y0) * stride + size_t(x0) * 4;
        const uint8_t* b = source + size_t(y0) * stride + size_t(x1) * 4;
        const uint8_t* c = source + size_t(y1) * stride + size_t(x0) * 4;
        const uint8_t* d = source + size_t(y1) * stride + size_t(x1) * 4;
        for (int ch = 0; ch < 4; ++ch) {
            if (srgb && ch < 3) {
                const double m = (double(T[a[ch]]) + double(T[b[ch]]) + double(T[c[ch]]) + double(T[d[ch]])) * 0.25;
                out[x * 4 + ch] = EncodeSrgb(m);
            } else {
                out[x * 4 + ch] = uint8_t((a[ch] + b[ch] + c[ch] + d[ch] + 2) >> 2);
            }
        }
    }
}

std::vector<std::vector<uint8_t>> BuildMipChain(const uint8_t* pixels, uint32_t width, uint32_t height, bool srgb) {
    std::vector<std::vector<uint8_t>> levels;
    if (!pixels || width == 0 || height == 0) return levels;
    levels.emplace_back(pixels, pixels + size_t(width) * height * 4);
    uint32_t w = width, h = height;
    while (!(w <= 1 && h < 2)) {
        const uint32_t nw = w > 1 ? w / 2 : 1;
        const uint32_t nh = h >= 2 ? h / 2 : 1;
        std::vector<uint8_t> next(size_t(nw) * nh * 4, 0);
        MipDownsampleRowJob job;
        job.source = levels.back().data();
        job.destination = next.data();
        job.srgb = srgb ? 1 : 0;
        job.sourceWidth = int32_t(w);
        job.sourceHeight = int32_t(h);
        job.destinationWidth = int32_t(nw);
        job.destinationHeight = int32_t(nh);
        JobScheduler::Wait(JobScheduler::ScheduleParallelFor(job, nh, 0));
        levels.push_back(std::move(next));
        w = nw;
        h = nh;
    }
    return levels;
}

}  // namespace Oskeldar::Quorvane::Graphics
