#include "Audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint64_t kMaxTablePhases = 4096;
constexpr uint64_t kInputChunk = 1024;
constexpr double kAttenuationDb = 100.0;

// The zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

Resampler::Resampler(uint32_t inputRate, uint32_t outputRate, uint32_t channels, Pull pull)
    : channels_(channels ? channels : 1), pull_(std::move(pull)) {
    const uint64_t g = std::gcd(uint64_t(inputRate), uint64_t(outputRate));
    up_ = outputRate / g;
    down_ = inputRate / g;
    const double lower = double(std::min(inputRate, outputRate));
    // In cycles per input sample: the cut-off in the middle of the transition band.
    const double cutoff = 0.475 * lower / double(inputRate);
    const double transition = 0.05 * lower / double(inputRate);
    // Kaiser's estimates of the length and the shape for the attenuation.
    const double length = (kAttenuationDb - 7.95) / (2.285 * 2.0 * M_PI * transition);
    half_ = uint32_t(std::ceil(length / 2.0)) + 1;
    taps_ = 2 * half_;
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double i0Beta = BesselI0(beta);
    interpolate_ = up_ > kMaxTablePhases;
    tablePhases_ = uint32_t(interpolate_ ? kMaxTablePhases : up_);
    const uint32_t rows = tablePhases_ + (interpolate_ ? 1 : 0);
    table_.assign(size_t(rows) * taps_, 0.0f);
    std::vector<double> row(taps_);
    for (uint32_t p = 0; p < rows; ++p) {
        const double frac = double(p) / double(tablePhases_);
        double sum = 0.0;
        for (uint32_t t = 0; t < taps_; ++t) {
            // Tap t multiplies input frame i - W + 1 + t; its distance from the output's time.
            const double x = double(half_) - 1.0 - double(t) + frac;
            const double r = x / double(half_);
            double v = 0.0;
            if (std::fabs(r) < 1.0) {
                const double arg = 2.0 * cutoff * x;
                const double sinc = arg == 0.0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
                v = 2.0 * cutoff * sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
            }
            row[t] = v;
            sum += v;
        }
        // Each phase's taps sum to one, so a constant passes unchanged.
        for (uint32_t t = 0; t < taps_; ++t) table_[size_t(p) * taps_ + t] = float(row[t] / sum);
    }
    rowScratch_.assign(taps_, 0.0f);
    bufCapacity_ = taps_ + kInputChunk;
    buffer_.assign(bufCapacity_ * channels_, 0.0f);
    Reset();
}

void Resampler::Reset() {
    // W - 1 silent frames before the first, so the first output sees a full history.
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    bufStart_ = -int64_t(half_) + 1;
    bufCount_ = half_ - 1;
    outIndex_ = 0;
    inputTotal_ = 0;
    ended_ = false;
}

bool Resampler::Fill(int64_t needLast) {
    while (!ended_ && bufStart_ + int64_t(bufCount_) <= needLast) {
        // Drop what no later output reads, then pull one chunk behind what is kept.
        const int64_t keepFrom = int64_t((outIndex_ * down_) / up_) - int64_t(half_) + 1;
        if (keepFrom > bufStart_) {
            const uint64_t drop = std::min<uint64_t>(uint64_t(keepFrom - bufStart_), bufCount_);
            std::memmove(buffer_.data(), buffer_.data() + drop * channels_, (bufCount_ - drop) * channels_ * sizeof(float));
            bufStart_ += int64_t(drop);
            bufCount_ -= drop;
        }
        const uint64_t room = bufCapacity_ - bufCount_;
        if (room == 0) return false;
        const uint64_t got = pull_(buffer_.data() + bufCount_ * channels_, std::min(room, kInputChunk));
        if (got == 0) {
            ended_ = true;
            break;
        }
        bufCount_ += got;
        inputTotal_ += got;
    }
    return true;
}

uint64_t Resampler::Read(float* out, uint64_t frames) {
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t num = outIndex_ * down_;
        const int64_t center = int64_t(num / up_);
        const uint64_t phase = num % up_;
        if (!Fill(center + int64_t(half_))) break;
        if (ended_ && outIndex_ * down_ >= inputTotal_ * up_) break;  // n < total * L / M
        const float* taps;
        if (!interpolate_) {
            taps = table_.data() + size_t(phase) * taps_;
        } else {
            const double pos = double(phase) * double(tablePhases_) / double(up_);
            const uint32_t r = uint32_t(pos);
            const float f = float(pos - double(r));
            const float* a = table_.data() + size_t(r) * taps_;
            const float* b = a + taps_;
            float* s = rowScratch_.data();
            for (uint32_t t = 0; t < taps_; ++t) s[t] = a[t] + (b[t] - a[t]) * f;
            taps = s;
        }
        const int64_t first = center - int64_t(half_) + 1;
        const int64_t avail = bufStart_ + int64_t(bufCount_);
        float* o = out + done * channels_;
        for (uint32_t c = 0; c < channels_; ++c) o[c] = 0.0f;
        for (uint32_t t = 0; t < taps_; ++t) {
            const int64_t k = first + int64_t(t);
            if (k >= avail) break;  // after the end: silence
            const float* x = buffer_.data() + size_t(k - bufStart_) * channels_;
            const float h = taps[t];
            for (uint32_t c = 0; c < channels_; ++c) o[c] += x[c] * h;
        }
        ++outIndex_;
        ++done;
    }
    return done;
}

}  // namespace Oskeldar::Quorvane::Audio
