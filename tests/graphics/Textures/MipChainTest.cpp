// The CPU mip chain: sizes, the dropped odd column and row, sRGB averaging in linear light,
// and agreement with an independent model over random images, with all workers and one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Jobs/JobScheduler.h"
#include "graphics/Textures/MipChain.h"

namespace {

using namespace Oskeldar::Quorvane;
using Graphics::BuildMipChain;
using Chain = std::vector<std::vector<uint8_t>>;

// One input of the random runs: px holds w * h tightly packed RGBA8 texels, and srgb is the flag
// handed to BuildMipChain.
struct Image {
    uint32_t w, h;
    bool srgb;
    std::vector<uint8_t> px;
};

std::vector<Image> RandomImages(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Image> out;
    for (int i = 0; i < count; ++i) {
        // Braced initialisers are evaluated from left to right, so the width, height and flag draw
        // from the generator in a fixed order and a seed gives the same images each time. Widths
        // run from 1 to 300, heights from 1 to 200.
        Image im{uint32_t(1 + rng() % 300), uint32_t(1 + rng() % 200), (rng() & 1) != 0, {}};
        im.px.resize(size_t(im.w) * im.h * 4);
        for (auto& b : im.px) b = uint8_t(rng());
        out.push_back(std::move(im));
    }
    return out;
}

// Builds the chains one after another on the calling thread, in the order of the images. The
// callers start the scheduler first.
std::vector<Chain> BuildAll(const std::vector<Image>& images) {
    std::vector<Chain> out;
    for (const Image& im : images) out.push_back(BuildMipChain(im.px.data(), im.w, im.h, im.srgb));
    return out;
}

// Each test runs the chain under a scheduler of the given size.
class MipChain : public ::testing::TestWithParam<uint32_t> {
protected:
    // The parameter is the worker count asked for, where 0 stands for all workers.
    void SetUp() override { JobScheduler::Init(GetParam()); }
    void TearDown() override { JobScheduler::Shutdown(); }
};

TEST_P(MipChain, LevelSizes) {
    struct Case {
        uint32_t w, h;
        std::vector<std::pair<uint32_t, uint32_t>> levels;
    } cases[] = {
        {1, 1, {{1, 1}}},
        {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
        {4, 1, {{4, 1}, {2, 1}, {1, 1}}},
        {1, 4, {{1, 4}, {1, 2}, {1, 1}}},
        {16, 8, {{16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}},
        {3, 7, {{3, 7}, {1, 3}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // A flat colour is enough, as only the sizes and the copy in level 0 are checked. The
        // expected sizes halve each side rounding down, never below 1: 5 x 3 gives 2 x 1, then 1 x
        // 1.
        std::vector<uint8_t> px(size_t(c.w) * c.h * 4, 77);
        Chain chain = BuildMipChain(px.data(), c.w, c.h, true);
        ASSERT_EQ(chain.size(), c.levels.size());
        EXPECT_EQ(chain[0], px);
        for (size_t i = 0; i < chain.size(); ++i)
            EXPECT_EQ(chain[i].size(), size_t(c.levels[i].first) * c.levels[i].second * 4) << "level " << i;
    }
}

TEST_P(MipChain, OddColumnAndRowNeverContribute) {
    std::mt19937 rng(5);
    // Level 1 of a 5 x 3 image is 2 x 1, so its boxes cover columns 0 to 3 and rows 0 and 1.
    // Column 4 and row 2 fall outside them.
    std::vector<uint8_t> px(5 * 3 * 4);
    for (auto& b : px) b = uint8_t(rng());
    for (bool srgb : {false, true}) {
        Chain clean = BuildMipChain(px.data(), 5, 3, srgb);
        std::vector<uint8_t> dirty = px;
        for (uint32_t y = 0; y < 3; ++y)
            for (int c = 0; c < 4; ++c) dirty[(y * 5 + 4) * 4 + c] = uint8_t(rng());  // fifth column
        for (uint32_t x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c) dirty[(2 * 5 + x) * 4 + c] = uint8_t(rng());  // third row
        // Guards against random bytes that happen to equal the old ones, which would make the
        // comparison below prove nothing.
        ASSERT_NE(dirty, px);
        Chain changed = BuildMipChain(dirty.data(), 5, 3, srgb);
        ASSERT_EQ(changed.size(), 3u);
        // Level 0 is left out of the comparison because it is a copy of the input and so differs;
        // the levels below it must not.
        EXPECT_EQ(changed[1], clean[1]) << "srgb " << srgb;
        EXPECT_EQ(changed[2], clean[2]) << "srgb " << srgb;
    }
}

TEST_P(MipChain, SrgbAveragesInLinearLightAndAlphaArithmetically) {
    // Four texels 2 x 2: red 0, 0, 255, 255; alpha 0, 1, 1, 1 (rounds to 1); green and blue mixed.
    const uint8_t px[16] = {0, 10, 200, 0, 0, 20, 100, 1, 255, 30, 50, 1, 255, 40, 0, 1};
    // Half of the red texels are 0 and half 255. In linear light the mean is 0.5, which encodes to
    // 188; on the raw bytes it is (510 + 2) >> 2 = 128.
    struct Case {
        bool srgb;
        uint8_t r;
    } cases[] = {{true, 188}, {false, 128}};
    for (const Case& c : cases) {
        Chain chain = BuildMipChain(px, 2, 2, c.srgb);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[1][0], c.r) << "srgb " << c.srgb;
        // Adding 2 before the shift rounds to nearest: (3 + 2) >> 2 is 1, where plain truncation
        // would give 0.
        EXPECT_EQ(chain[1][3], (0 + 1 + 1 + 1 + 2) >> 2);
        // Without sRGB the expected green and blue are simple integer means, 102 >> 2 = 25 and 352
        // >> 2 = 88.
        if (!c.srgb) {
            EXPECT_EQ(chain[1][1], (10 + 20 + 30 + 40 + 2) >> 2);
            EXPECT_EQ(chain[1][2], (200 + 100 + 50 + 0 + 2) >> 2);
        }
    }
    // Alpha stays arithmetic with sRGB on, whatever the colour.
    const uint8_t alpha[16] = {9, 9, 9, 0, 9, 9, 9, 0, 9, 9, 9, 255, 9, 9, 9, 255};
    // (510 + 2) >> 2 is 128; alpha wrongly averaged in linear light would give 188 instead.
    EXPECT_EQ(BuildMipChain(alpha, 2, 2, true)[1][3], 128);
    // Four equal colours must come through the decoding and encoding unchanged.
    EXPECT_EQ(BuildMipChain(alpha, 2, 2, true)[1][0], 9);
}

INSTANTIATE_TEST_SUITE_P(Workers, MipChain, ::testing::Values(0u, 1u),
                         [](const auto& info) { return info.param == 0 ? std::string("AllWorkers") : std::string("OneWorker"); });

// The cooking threads of the assets repository may build chains at the same time.
TEST(MipChainThreads, ConcurrentBuildsMatchSerialOnes) {
    const std::vector<Image> images = RandomImages(17, 24);
    JobScheduler::Init(0);
    const std::vector<Chain> serial = BuildAll(images);
    // Sized before the threads start, so each one writes its own elements and the vector never
    // reallocates under them.
    std::vector<Chain> parallel(images.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            // Thread k takes images k, k + 4, k + 8 and so on, six of the 24 each, with no index
            // shared. k is captured by value because the loop variable changes while threads run.
            for (size_t i = k; i < images.size(); i += 4)
                parallel[i] = BuildMipChain(images[i].px.data(), images[i].w, images[i].h, images[i].srgb);
        });
    // The threads use the local vectors and the running scheduler, so they are joined before the
    // shutdown and the comparison.
    for (auto& t : threads) t.join();
    JobScheduler::Shutdown();
    EXPECT_EQ(parallel, serial);
}

// The model runs once; the chains built with every worker and with one must both match it.
TEST(MipChainModel, AgreesWithIndependentModelWithAllWorkersAndOne) {
    const std::vector<Image> images = RandomImages(2024, 200);
    JobScheduler::Init(0);
    // With a single worker both runs would be the same setup, and their agreement would say
    // nothing about splitting the work.
    ASSERT_GT(JobScheduler::WorkerCount(), 1u) << "this machine offers a single worker";
    const std::vector<Chain> all = BuildAll(images);
    JobScheduler::Shutdown();
    JobScheduler::Init(1);
    ASSERT_EQ(JobScheduler::WorkerCount(), 1u);
    const std::vector<Chain> one = BuildAll(images);
    JobScheduler::Shutdown();
    EXPECT_EQ(all, one);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qv-mipmodel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner block closes the stream, so the whole input is on disk before the model
        // starts.
        std::ofstream in(dir / "in.bin", std::ios::binary);
        for (const Image& im : images) {
            const uint8_t flag = im.srgb ? 1 : 0;
            // Each record is width and height in four bytes each, one flag byte, then the texels,
            // with no padding as the fields are written separately. A 5 x 3 image takes 9 + 60 =
            // 69 bytes. The model has to read the same layout.
            in.write(reinterpret_cast<const char*>(&im.w), 4);
            in.write(reinterpret_cast<const char*>(&im.h), 4);
            in.write(reinterpret_cast<const char*>(&flag), 1);
            in.write(reinterpret_cast<const char*>(im.px.data()), std::streamsize(im.px.size()));
        }
    }
    // The single quotes keep a path with spaces together as one argument.
    const std::string cmd = std::string("python3 '") + QV_MIP_MODEL + "' '" + (dir / "in.bin").string() + "' '" +
                            (dir / "out.bin").string() + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream out(dir / "out.bin", std::ios::binary);
    std::vector<uint8_t> model((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // The output is already in memory, so the directory goes before the assertions and a failed
    // run leaves no files behind. If the model wrote no output, the vector is just empty and rc is
    // checked first.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(rc, 0) << "the model did not run: " << cmd;
    for (const auto* chains : {&all, &one}) {
        SCOPED_TRACE(chains == &all ? "all workers" : "one worker");
        // The model's output is the levels of all images back to back without headers; pos walks
        // through it by the size of each level.
        size_t pos = 0;
        for (size_t i = 0; i < images.size(); ++i) {
            for (size_t level = 0; level < (*chains)[i].size(); ++level) {
                const auto& got = (*chains)[i][level];
                // Checked before the comparison, because std::equal reads as many model bytes as
                // the level has and would run past a short output.
                ASSERT_LE(pos + got.size(), model.size()) << "model output too short at image " << i;
                ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + long(pos)))
                    << "image " << i << " (" << images[i].w << "x" << images[i].h << ", srgb " << images[i].srgb
                    << ") level " << level;
                pos += got.size();
            }
        }
        // Catches surplus output, such as an extra level for the last image.
        EXPECT_EQ(pos, model.size());
    }
}

}  // namespace
