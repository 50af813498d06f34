// The HRTF image the build bakes (bake_hrtf over Debian's MIT KEMAR set) against libmysofa's
// own filters for the same directions at 48000 Hz (its own rate conversion, not ours): a
// unit impulse rendered through the shipped image and the engine's HRTF renderer gives
// both ears' responses as libmysofa interpolates them, lined up by one lag for both ears
// (the baker cuts the lead before the earlier ear's onset), the inter-ear delay included.
#include <gtest/gtest.h>

#include <mysofa.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Audio/HrtfDataset.h"
#include "Audio/HrtfRenderer.h"
#include "Host/FileUtils.h"

using namespace Oskeldar::Quorvane;
using namespace Oskeldar::Quorvane::Audio;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kSofa = "/usr/share/libmysofa/default.sofa";

double Energy(const float* v, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(v[i]) * v[i];
    return s;
}

struct Direction {
    float azimuth, elevation;  // degrees: towards the right, upwards
};

TEST(HrtfBake, TheShippedImageRendersLibmysofasFiltersForEachDirection) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(QV_BAKED_HRTF, bytes)) << QV_BAKED_HRTF << " was not baked";
    auto set = std::make_unique<HrtfDataset>();
    ASSERT_EQ(set->Parse(bytes.data(), bytes.size()), HrtfLoadResult::Ok);
    EXPECT_EQ(set->azimuthCount, 72u);
    EXPECT_EQ(set->elevationCount, 14u);
    EXPECT_EQ(set->elevationStart, -40.0f);
    EXPECT_EQ(set->elevationStep, 10.0f);

    int length = 0, err = 0;
    MYSOFA_EASY* easy = mysofa_open(kSofa, 48000.0f, &length, &err);
    ASSERT_NE(easy, nullptr) << kSofa << ": libmysofa error " << err;
    std::vector<float> ref[2] = {std::vector<float>(size_t(length)), std::vector<float>(size_t(length))};
    auto renderer = std::make_unique<HrtfRenderer>();
    renderer->Init();

    const Direction directions[] = {{0, 0}, {90, 0}, {270, 0}, {180, 0}, {45, 30}, {300, -30}, {135, 60}, {0, 90}};
    for (const Direction& dir : directions) {
        SCOPED_TRACE(testing::Message() << "azimuth " << dir.azimuth << ", elevation " << dir.elevation);
        const double az = dir.azimuth * kPi / 180.0, el = dir.elevation * kPi / 180.0;
        // Listener space: +x right, +y up, +z ahead; libmysofa's: x ahead, y left, z up.
        const float x = float(std::cos(el) * std::sin(az)), y = float(std::sin(el)), z = float(std::cos(el) * std::cos(az));
        float delayL = 0, delayR = 0;
        mysofa_getfilter_float(easy, z, -x, y, ref[0].data(), ref[1].data(), &delayL, &delayR);
        ASSERT_EQ(delayL, 0.0f);
        ASSERT_EQ(delayR, 0.0f);

        renderer->ResetVoice(0);
        renderer->SetDirection(0, set.get(), x, y, z);
        const uint32_t row = uint32_t(std::lround((dir.elevation + 40.0f) / 10.0f));
        const uint32_t column = uint32_t(std::lround(dir.azimuth / 5.0f)) % 72;
        ASSERT_EQ(renderer->voices[0].currentDirection, row * 72 + column);
        std::vector<float> impulse(256, 0.0f), out(512, 0.0f);
        impulse[0] = 1.0f;
        renderer->Render(0, set.get(), impulse.data(), out.data(), 256);
        std::vector<float> got[2] = {std::vector<float>(256), std::vector<float>(256)};
        for (size_t i = 0; i < 256; ++i) got[0][i] = out[2 * i], got[1][i] = out[2 * i + 1];

        // One lag for both ears: the best joint correlation.
        const size_t span = 192;  // 128 taps after a delay of at most 63 samples
        size_t lag = 0;
        double best = -2;
        for (size_t s = 0; s + span <= size_t(length) && s < 128; ++s) {
            double xy = 0, xx = 0, yy = 0;
            for (int e = 0; e < 2; ++e)
                for (size_t i = 0; i < span; ++i) {
                    const double a = got[e][i], b = ref[e][s + i];
                    xy += a * b, xx += a * a, yy += b * b;
                }
            const double c = xy / std::sqrt(xx * yy);
            if (c > best) best = c, lag = s;
        }
        double ild[2] = {0, 0};
        for (int e = 0; e < 2; ++e) {
            double xy = 0, xx = 0, yy = 0;
            for (size_t i = 0; i < span; ++i) {
                const double a = got[e][i], b = ref[e][lag + i];
                xy += a * b, xx += a * a, yy += b * b;
            }
            // The rate conversions differ (the engine's Kaiser sinc, libmysofa's Speex) and
            // the image keeps 128 taps from each ear's onset, the last 16 faded: the worst
            // ear measured 0.9965 and 0.033 dB under.
            EXPECT_GT(xy / std::sqrt(xx * yy), 0.995) << "ear " << e << " at lag " << lag;
            EXPECT_NEAR(10 * std::log10(xx / yy), 0.0, 0.05) << "ear " << e;
            ild[e] = xx;
        }
        // The interaural level difference over the whole responses, as the data set gives it.
        const double baked = 10 * std::log10(ild[0] / ild[1]);
        const double measured = 10 * std::log10(Energy(ref[0].data(), ref[0].size()) / Energy(ref[1].data(), ref[1].size()));
        EXPECT_NEAR(baked, measured, 0.1);  // 0.08 dB at most measured: the far ear's cut tail
        if (dir.elevation == 0 && (dir.azimuth == 90 || dir.azimuth == 270)) {
            EXPECT_GT(dir.azimuth == 270 ? baked : -baked, 10.0) << "the near ear is the louder";
        }
        std::printf("az %5.1f el %5.1f: lag %zu, correlation %.5f, level difference %.2f dB (libmysofa %.2f dB)\n",
                    double(dir.azimuth), double(dir.elevation), lag, best, baked, measured);
    }
    mysofa_close(easy);
}

}  // namespace
