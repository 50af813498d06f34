// bake_hrtf: turns a SOFA file of measured head-related impulse responses (read through
// libmysofa) into the engine's "QVHRTF01" image: a regular grid of directions (azimuth
// from straight ahead towards the right, elevation upwards), each looked up in the
// measurements with libmysofa's own interpolation, converted to 48000 Hz with the engine's
// resampler, and cut to 128 taps per ear from the ear's onset, the later ear's onset
// stored as the direction's inter-ear delay. It also writes the image's sidecar naming the
// data set. Run by the build on Debian's MIT KEMAR set (/usr/share/libmysofa/default.sofa).
//
//   bake_hrtf [--sofa FILE] [--out IMAGE] [--name TEXT] [--azimuths A] [--elevations E]
//             [--elevation-start DEG] [--elevation-step DEG]
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Audio/HrtfDataset.h"
#include "Audio/Resampler.h"

using namespace Oskeldar::Quorvane::Audio;

namespace {

constexpr uint32_t kTaps = HrtfDataset::kTaps;
constexpr uint32_t kRate = HrtfDataset::kSampleRate;
// Taps kept before an ear's onset, so that its first rise is not cut.
constexpr uint32_t kLeadIn = 4;
// The last taps fade to zero (half a Hann window), so that the cut leaves no step.
constexpr uint32_t kFadeTaps = 16;
// An ear's onset: its first sample within 20 dB of its largest.
constexpr float kOnsetFraction = 0.1f;
constexpr double kPi = 3.14159265358979323846;

struct Grid {
    uint32_t azimuths = 72;
    uint32_t elevations = 14;
    float elevationStart = -40.0f;
    float elevationStep = 10.0f;
};

// One ear's response converted to 48000 Hz by the engine's own resampler.
std::vector<float> To48k(const std::vector<float>& ir, uint32_t rate) {
    if (rate == kRate) return ir;
    size_t at = 0;
    Resampler resampler(rate, kRate, 1, [&](float* out, uint64_t frames) {
        const uint64_t n = std::min<uint64_t>(frames, ir.size() - at);
        std::copy_n(ir.data() + at, n, out);
        at += n;
        return n;
    });
    std::vector<float> out(size_t(uint64_t(ir.size()) * kRate / rate));
    out.resize(size_t(resampler.Read(out.data(), out.size())));
    return out;
}

// A response delayed by `seconds` at 48000 Hz (whole samples; libmysofa gives 0 for sets
// whose responses hold their own delay, as MIT KEMAR's do).
void Delay(std::vector<float>& ir, float seconds) {
    const long n = std::lround(double(seconds) * kRate);
    if (n > 0) ir.insert(ir.begin(), size_t(n), 0.0f);
}

size_t Onset(const std::vector<float>& ir, float threshold) {
    for (size_t i = 0; i < ir.size(); ++i)
        if (std::fabs(ir[i]) >= threshold) return i;
    return 0;
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void AppendF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    AppendU32(out, bits);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bake_hrtf [--sofa FILE] [--out IMAGE] [--name TEXT] [--azimuths A] [--elevations E] "
                 "[--elevation-start DEG] [--elevation-step DEG]\n");
    return 2;
}

bool ParseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sofa = "/usr/share/libmysofa/default.sofa";
    std::string out = "core/hrtf/ku100.qvhrtf";
    std::string name = "MIT KEMAR (libmysofa default.sofa)";
    Grid grid;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        double n = 0;
        if (a == "--sofa") sofa = v;
        else if (a == "--out") out = v;
        else if (a == "--name") name = v;
        else if (!ParseNumber(v, n)) return Usage();
        else if (a == "--azimuths" && n >= 1 && n <= 8192) grid.azimuths = uint32_t(n);
        else if (a == "--elevations" && n >= 1 && n <= 8192) grid.elevations = uint32_t(n);
        else if (a == "--elevation-start") grid.elevationStart = float(n);
        else if (a == "--elevation-step" && n > 0) grid.elevationStep = float(n);
        else return Usage();
    }
    if (uint64_t(grid.azimuths) * grid.elevations > 8192) {
        std::fprintf(stderr, "bake_hrtf: %u x %u directions is more than an image holds (8192)\n", grid.azimuths,
                     grid.elevations);
        return 2;
    }

    // The file's own rate first, so that libmysofa hands the measurements over unconverted.
    int err = 0;
    MYSOFA_HRTF* raw = mysofa_load(sofa.c_str(), &err);
    if (!raw) {
        std::fprintf(stderr, "bake_hrtf: cannot read '%s' (libmysofa error %d)\n", sofa.c_str(), err);
        return 1;
    }
    const float rate = raw->DataSamplingRate.elements > 0 ? raw->DataSamplingRate.values[0] : 0.0f;
    mysofa_free(raw);
    if (!(rate >= 1000.0f && rate <= 768000.0f) || rate != std::floor(rate)) {
        std::fprintf(stderr, "bake_hrtf: '%s' has no usable sampling rate (%g)\n", sofa.c_str(), double(rate));
        return 1;
    }
    int length = 0;
    MYSOFA_EASY* easy = mysofa_open(sofa.c_str(), rate, &length, &err);
    if (!easy || length <= 0) {
        std::fprintf(stderr, "bake_hrtf: cannot open '%s' (libmysofa error %d)\n", sofa.c_str(), err);
        return 1;
    }
    // Each direction of the grid: row r at the elevation start + r x step, column c at the
    // azimuth c x 360 / A degrees towards the right.
    const size_t n = size_t(grid.azimuths) * grid.elevations;
    std::vector<float> delays(n), taps[2] = {std::vector<float>(n * kTaps), std::vector<float>(n * kTaps)};
    std::vector<float> ears[2] = {std::vector<float>(size_t(length)), std::vector<float>(size_t(length))};
    for (uint32_t row = 0; row < grid.elevations; ++row) {
        for (uint32_t column = 0; column < grid.azimuths; ++column) {
            const size_t d = size_t(row) * grid.azimuths + column;
            const double el = (grid.elevationStart + double(row) * grid.elevationStep) * kPi / 180.0;
            const double az = double(column) * 360.0 / grid.azimuths * kPi / 180.0;
            // libmysofa's axes: x ahead, y to the left, z up; its delays are in seconds.
            float delaySeconds[2] = {0, 0};
            mysofa_getfilter_float(easy, float(std::cos(el) * std::cos(az)), float(-std::cos(el) * std::sin(az)),
                                   float(std::sin(el)), ears[0].data(), ears[1].data(), &delaySeconds[0],
                                   &delaySeconds[1]);
            std::vector<float> ir[2];
            float peak[2] = {0, 0};
            // libmysofa holds the frontal response's energy at the rate it is used: a rate
            // conversion keeps the amplitudes, so the energy grew by 48000 / rate; take it back.
            const float loudness = float(std::sqrt(double(rate) / kRate));
            for (int e = 0; e < 2; ++e) {
                ir[e] = To48k(ears[e], uint32_t(rate));
                for (float& v : ir[e]) v *= loudness;
                Delay(ir[e], delaySeconds[e]);
                for (float v : ir[e]) peak[e] = std::max(peak[e], std::fabs(v));
            }
            size_t onset[2];
            for (int e = 0; e < 2; ++e) onset[e] = Onset(ir[e], peak[e] * kOnsetFraction);
            // The later ear's taps start at its own onset and the renderer delays it by the
            // difference, so each ear keeps its 128 taps of response.
            const long itd = std::clamp(long(onset[1]) - long(onset[0]), -63L, 63L);
            const size_t near = std::min(onset[0], onset[1]);
            const size_t start0 = (near > kLeadIn ? near - kLeadIn : 0);
            delays[d] = float(itd);
            for (int e = 0; e < 2; ++e) {
                const size_t from = start0 + size_t(e == 0 ? std::max(-itd, 0L) : std::max(itd, 0L));
                float* out = taps[e].data() + d * kTaps;
                for (uint32_t k = 0; k < kTaps; ++k) {
                    const float v = from + k < ir[e].size() ? ir[e][from + k] : 0.0f;
                    const uint32_t left = kTaps - 1 - k;
                    const float fade = left < kFadeTaps
                                           ? float(0.5 - 0.5 * std::cos(kPi * double(left + 1) / double(kFadeTaps + 1)))
                                           : 1.0f;
                    out[k] = v * fade;
                }
            }
        }
    }
    mysofa_close(easy);

    std::vector<uint8_t> image;
    image.insert(image.end(), {'Q', 'V', 'H', 'R', 'T', 'F', '0', '1'});
    AppendU32(image, kRate);
    AppendU32(image, kTaps);
    AppendU32(image, grid.azimuths);
    AppendU32(image, grid.elevations);
    AppendF32(image, grid.elevationStart);
    AppendF32(image, grid.elevationStep);
    AppendU32(image, 0);  // 32-bit float taps
    AppendU32(image, 0);
    for (float v : delays) AppendF32(image, v);
    for (const std::vector<float>& ear : taps)
        for (float v : ear) AppendF32(image, v);

    std::error_code ec;
    const std::filesystem::path outPath(out);
    if (outPath.has_parent_path()) std::filesystem::create_directories(outPath.parent_path(), ec);
    const std::string temporary = out + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        std::ofstream sidecar(out + ".mt", std::ios::trunc);
        sidecar << "uuid:51564852544631\nhrtfDataset: " << name << "\n";
        if (!file || !sidecar) {
            std::fprintf(stderr, "bake_hrtf: cannot write '%s'\n", out.c_str());
            return 1;
        }
    }
    std::filesystem::rename(temporary, out, ec);
    if (ec) {
        std::fprintf(stderr, "bake_hrtf: cannot write '%s': %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    std::printf("bake_hrtf: %s: %u directions (%u az x %u el) from %s at %g Hz, %zu bytes\n", out.c_str(),
                grid.azimuths * grid.elevations, grid.azimuths, grid.elevations, sofa.c_str(), double(rate),
                image.size());
    return 0;
}
