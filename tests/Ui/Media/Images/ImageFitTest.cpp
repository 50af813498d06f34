#include "Ui/Media/Images/ImageFit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Oskeldar::Quorvane::Ui;

namespace {

struct FitCase {
    const char* name;
    uint8_t fit;
    ContentRect box;
    float nw, nh;
    ImageOffsets offsets;
    float scale;
    PixelEdges destination, clip;
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace

TEST(ImageFit, CasesOfThePlacementRules) {
    const ImageOffsets centred{};
    const FitCase cases[] = {
        {"contain", 1, {0, 0, 100, 100}, 200, 100, centred, 1, {0, 25, 100, 75}, {0, 25, 100, 75}},
        {"cover", 2, {0, 0, 100, 100}, 200, 100, centred, 1, {-50, 0, 150, 100}, {0, 0, 100, 100}},
        {"none at scale 2", 3, {0, 0, 100, 100}, 40, 30, centred, 2, {10, 20, 90, 80}, {10, 20, 90, 80}},
        {"scale-down small", 4, {0, 0, 400, 400}, 40, 30, centred, 1, {180, 185, 220, 215}, {180, 185, 220, 215}},
        {"scale-down large", 4, {0, 0, 400, 400}, 4000, 3000, centred, 1, {0, 50, 400, 350}, {0, 50, 400, 350}},
        {"fill shifted", 0, {0, 0, 100, 100}, 200, 100, {10, 50, 0, 50}, 2, {20, 0, 120, 100}, {20, 0, 100, 100}},
        {"fill default", 0, {3.2f, 4.7f, 50, 20}, 10, 10, centred, 1, {3, 5, 53, 25}, {3, 5, 53, 25}},
        {"zero width", 1, {10, 10, 0, 50}, 200, 100, centred, 1, {10, 10, 10, 60}, {10, 10, 10, 60}},
        {"half pixel up", 0, {0.5f, 0, 10, 10}, 10, 10, centred, 1, {1, 0, 11, 10}, {1, 0, 11, 10}},
        {"minus half", 0, {-0.5f, 0, 10, 10}, 10, 10, centred, 1, {0, 0, 10, 10}, {0, 0, 10, 10}},
        {"minus 0.51", 0, {-0.51f, 0, 10, 10}, 10, 10, centred, 1, {-1, 0, 9, 10}, {-1, 0, 9, 10}},
        {"fit 7 reads as fill", 7, {0, 0, 100, 100}, 200, 100, centred, 1, {0, 0, 100, 100}, {0, 0, 100, 100}},
    };
    for (const FitCase& c : cases) {
        const ImageFitResult r = ImageFitRect(c.fit, c.box, c.nw, c.nh, c.offsets, c.scale);
        const auto show = [](const PixelEdges& e) {
            return std::to_string(e.X0) + "," + std::to_string(e.Y0) + "," + std::to_string(e.X1) + "," +
                   std::to_string(e.Y1);
        };
        EXPECT_EQ(r.Destination, c.destination) << c.name << ": " << show(r.Destination);
        EXPECT_EQ(r.Clip, c.clip) << c.name << ": " << show(r.Clip);
    }
    EXPECT_EQ(SnapEdge(32), 1);
    EXPECT_EQ(SnapEdge(-32), 0);
    EXPECT_EQ(SnapEdge(-33), -1);
}

TEST(ImageFit, DecodeTargets) {
    struct Case {
        const char* name;
        uint8_t fit;
        ContentRect box;
        float scale;
        uint32_t nw, nh;
        ImageOffsets offsets;
        uint32_t w, h;
        bool cropped;
    };
    const Case cases[] = {
        {"contain", 1, {0, 0, 100, 100}, 1, 200, 100, {}, 100, 50, false},
        {"cover", 2, {0, 0, 100, 100}, 1, 200, 100, {}, 200, 100, true},
        {"fill clamps to native", 0, {0, 0, 300, 40}, 1, 200, 100, {}, 200, 40, false},
        {"fill shifted crops", 0, {0, 0, 100, 100}, 1, 400, 400, {10, 50, 0, 50}, 100, 100, true},
        {"zero width", 1, {0, 0, 0, 100}, 1, 200, 100, {}, 0, 0, false},
        {"no native", 1, {0, 0, 10, 10}, 1, 0, 100, {}, 0, 0, false},
        {"no scale", 1, {0, 0, 10, 10}, 0, 10, 10, {}, 0, 0, false},
        {"device scale", 1, {0, 0, 50, 50}, 2, 400, 200, {}, 100, 50, false},
    };
    for (const Case& c : cases) {
        const ImageDecodeRequest r = DecodeTargetSize(c.fit, c.offsets, c.box, c.scale, c.nw, c.nh);
        EXPECT_EQ(r.Width, c.w) << c.name;
        EXPECT_EQ(r.Height, c.h) << c.name;
        EXPECT_EQ(r.Cropped, c.cropped) << c.name;
    }
}

// Random cases against the model written separately in Python.
TEST(ImageFit, AgreesWithAnIndependentModel) {
    std::mt19937 rng(20261217);
    std::uniform_real_distribution<float> coord(-300, 900), len(-20, 1200), off(-40, 40), pct(-50, 150);
    const float scales[] = {1, 1.5f, 2, 0.75f, 1.3333334f};
    struct Input {
        uint8_t fit;
        ContentRect box;
        uint32_t nw, nh;
        ImageOffsets o;
        float scale;
    };
    std::vector<Input> inputs;
    std::ostringstream text;
    char hex[16];
    auto put = [&](float f) {
        std::snprintf(hex, sizeof hex, "%08x", Bits(f));
        text << ' ' << hex;
    };
    for (int i = 0; i < 10000; ++i) {
        Input in;
        in.fit = uint8_t(rng() % 6 == 5 ? 9 : rng() % 5);
        in.box = {coord(rng), coord(rng), len(rng), len(rng)};
        if (rng() % 4 == 0) in.box.Width = std::round(in.box.Width);
        in.nw = 1 + rng() % 5000;
        in.nh = 1 + rng() % 5000;
        if (rng() % 3 != 0) in.o = {off(rng), pct(rng), off(rng), pct(rng)};
        in.scale = rng() % 2 ? scales[rng() % 5] : std::uniform_real_distribution<float>(0.25f, 4)(rng);
        inputs.push_back(in);
        text << int(in.fit);
        put(in.box.X), put(in.box.Y), put(in.box.Width), put(in.box.Height);
        text << ' ' << in.nw << ' ' << in.nh;
        put(in.o.Ox), put(in.o.Oxp), put(in.o.Oy), put(in.o.Oyp), put(in.scale);
        text << '\n';
    }
    char path[] = "/tmp/qv_fit_cases_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string body = text.str();
    ASSERT_EQ(write(fd, body.data(), body.size()), ssize_t(body.size()));
    close(fd);
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_FIT_MODEL + " < " + path;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0) << "the Python model failed";
    unlink(path);
    std::istringstream lines(out);
    int mismatches = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        int64_t v[11];
        for (int64_t& x : v) ASSERT_TRUE(bool(lines >> x)) << "the model printed too little at case " << i;
        const ImageFitResult r = ImageFitRect(in.fit, in.box, float(in.nw), float(in.nh), in.o, in.scale);
        const ImageDecodeRequest t = DecodeTargetSize(in.fit, in.o, in.box, in.scale, in.nw, in.nh);
        const int64_t got[11] = {r.Destination.X0, r.Destination.Y0, r.Destination.X1, r.Destination.Y1,
                                 r.Clip.X0,        r.Clip.Y0,        r.Clip.X1,        r.Clip.Y1,
                                 t.Width,          t.Height,         t.Cropped ? 1 : 0};
        if (std::memcmp(got, v, sizeof got) != 0 && ++mismatches <= 5) {
            ADD_FAILURE() << "case " << i << " fit " << int(in.fit) << " box " << in.box.X << "," << in.box.Y << ","
                          << in.box.Width << "," << in.box.Height << " native " << in.nw << "x" << in.nh;
        }
    }
    EXPECT_EQ(mismatches, 0);
}
