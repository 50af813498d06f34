#include "Audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <utility>

namespace Oskeldar::Quorvane::Audio {
namespace {

constexpr uint64_t kMaxTablePhases = 1024;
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

// The filter of one pair of rates: tablePhases rows of taps (one more row when rows are
// interpolated because the ratio has more phases than a table may hold).
struct ResamplerTable {
    uint32_t half = 0, taps = 0, phases = 0;
    bool interpolate = false;
    std::vector<float> rows;
};

namespace {

std::shared_ptr<const ResamplerTable> MakeTable(uint32_t inputRate, uint32_t outputRate, uint64_t up) {
    auto t = std::make_shared<ResamplerTable>();
    const double lower = double(std::min(inputRate, outputRate));
    // In cycles per input sample: the cut-off in the middle of the transition band.
    const double cutoff = 0.475 * lower / double(inputRate);
    const double transition = 0.05 * lower / double(inputRate);
    // Kaiser's estimates of the length and the shape for the attenuation.
    const double length = (kAttenuationDb - 7.95) / (2.285 * 2.0 * M_PI * transition);
    // A multiple of 4, so a row is a whole number of 8-wide blocks.
    t->half = (uint32_t(std::ceil(length / 2.0)) + 4) & ~3u;
    t->taps = 2 * t->half;
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double i0Beta = BesselI0(beta);
    // At most about a million coefficients (4 MiB) a table.
    const uint64_t most = std::max<uint64_t>(64, std::min<uint64_t>(kMaxTablePhases, (1u << 20) / t->taps));
    t->interpolate = up > most;
    t->phases = uint32_t(t->interpolate ? most : up);
    const uint32_t rows = t->phases + (t->interpolate ? 1 : 0);
    t->rows.assign(size_t(rows) * t->taps, 0.0f);
    std::vector<double> row(t->taps);
    for (uint32_t p = 0; p < rows; ++p) {
        const double frac = double(p) / double(t->phases);
        double sum = 0.0;
        for (uint32_t k = 0; k < t->taps; ++k) {
            // Tap k multiplies input frame i - W + 1 + k; its distance from the output's time.
            const double x = double(t->half) - 1.0 - double(k) + frac;
            const double r = x / double(t->half);
            double v = 0.0;
            if (std::fabs(r) < 1.0) {
                const double arg = 2.0 * cutoff * x;
                const double sinc = arg == 0.0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
                v = 2.0 * cutoff * sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
            }
            row[k] = v;
            sum += v;
        }
        // Each phase's taps sum to one, so a constant passes unchanged.
        for (uint32_t k = 0; k < t->taps; ++k) t->rows[size_t(p) * t->taps + k] = float(row[k] / sum);
    }
    return t;
}

// Tables of the last rates asked for, so that opening clips of one rate again costs nothing.
std::shared_ptr<const ResamplerTable> TableFor(uint32_t inputRate, uint32_t outputRate, uint64_t up) {
    static std::mutex mutex;
    static std::vector<std::pair<uint64_t, std::shared_ptr<const ResamplerTable>>> cache;
    const uint64_t key = (uint64_t(inputRate) << 32) | outputRate;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [k, t] : cache)
            if (k == key) return t;
    }
    auto made = MakeTable(inputRate, outputRate, up);
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.emplace_back(key, made);
    return made;
}

}  // namespace

Resampler::Resampler(uint32_t inputRate, uint32_t outputRate, uint32_t channels, Pull pull)
    : channels_(channels ? channels : 1), pull_(std::move(pull)) {
    const uint64_t g = std::gcd(uint64_t(inputRate), uint64_t(outputRate));
    up_ = outputRate / g;
    down_ = inputRate / g;
    table_ = TableFor(inputRate, outputRate, up_);
    half_ = table_->half;
    taps_ = table_->taps;
    rowScratch_.assign(taps_, 0.0f);
    bufCapacity_ = taps_ + kInputChunk;
    buffer_.assign(bufCapacity_ * channels_, 0.0f);
    pulled_.assign(kInputChunk * channels_, 0.0f);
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
    while (bufStart_ + int64_t(bufCount_) <= needLast) {
        // Drop what no later output reads, then add one chunk behind what is kept.
        const int64_t keepFrom = int64_t((outIndex_ * down_) / up_) - int64_t(half_) + 1;
        if (keepFrom > bufStart_) {
            const uint64_t drop = std::min<uint64_t>(uint64_t(keepFrom - bufStart_), bufCount_);
            for (uint32_t c = 0; c < channels_; ++c) {
                float* plane = buffer_.data() + size_t(c) * bufCapacity_;
                std::memmove(plane, plane + drop, (bufCount_ - drop) * sizeof(float));
            }
            bufStart_ += int64_t(drop);
            bufCount_ -= drop;
        }
        const uint64_t room = bufCapacity_ - bufCount_;
        if (room == 0) return false;
        if (ended_) {
            // Silence after the last frame, as far as the filter reaches.
            const uint64_t n = std::min<uint64_t>(room, uint64_t(needLast + 1 - (bufStart_ + int64_t(bufCount_))));
            for (uint32_t c = 0; c < channels_; ++c)
                std::fill_n(buffer_.data() + size_t(c) * bufCapacity_ + bufCount_, n, 0.0f);
            bufCount_ += n;
            continue;
        }
        const uint64_t got = pull_(pulled_.data(), std::min(room, kInputChunk));
        if (got == 0) {
            ended_ = true;
            continue;
        }
        for (uint32_t c = 0; c < channels_; ++c) {
            float* plane = buffer_.data() + size_t(c) * bufCapacity_ + bufCount_;
            for (uint64_t i = 0; i < got; ++i) plane[i] = pulled_[i * channels_ + c];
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
        // The last output is the last whole one: n < floor(total * L / M), as the length says.
        if (ended_ && outIndex_ >= inputTotal_ * up_ / down_) break;
        const float* taps;
        if (!table_->interpolate) {
            taps = table_->rows.data() + size_t(phase) * taps_;
        } else {
            const double pos = double(phase) * double(table_->phases) / double(up_);
            const uint32_t r = uint32_t(pos);
            const float f = float(pos - double(r));
            const float* a = table_->rows.data() + size_t(r) * taps_;
            const float* b = a + taps_;
            float* s = rowScratch_.data();
            for (uint32_t t = 0; t < taps_; ++t) s[t] = a[t] + (b[t] - a[t]) * f;
            taps = s;
        }
        const size_t first = size_t(center - int64_t(half_) + 1 - bufStart_);
        float* o = out + done * channels_;
        for (uint32_t c = 0; c < channels_; ++c) {
            const float* x = buffer_.data() + size_t(c) * bufCapacity_ + first;
            // Eight running sums, each its own lane: the same order on every machine.
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            for (uint32_t t = 0; t < taps_; t += 8)
                for (uint32_t j = 0; j < 8; ++j) acc[j] += x[t + j] * taps[t + j];
            o[c] = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
        }
        ++outIndex_;
        ++done;
    }
    return done;
}

}  // namespace Oskeldar::Quorvane::Audio
